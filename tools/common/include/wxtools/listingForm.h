// listingForm: the listing window of the tools. Its layout and settings rules live here; the
// platform's text window shows it on a display, else the console form shows the caption and the
// listing on standard output and ends the tool.
#pragma once
#include <string_view>

#include "wxtools/toolUtil.h"

namespace wxtools {

// Twips. The design layout of the window's client area (7845 by 3195).
struct TwipRect {
  LONG left, top, width, height;
  bool operator==(const TwipRect &) const = default;
};

struct ListingLayout {
  TwipRect listingText{240, 240, 7335, 2415};
  TwipRect okCommand{3240, 2760, 1335, 375};
  bool operator==(const ListingLayout &) const = default;
};

// Moves the controls for a client area of clientWidth by clientHeight; sizes of 480 by 780 or
// less leave them where they were.
void resizeListing(ListingLayout &layout, LONG clientWidth, LONG clientHeight);

enum class WindowState : int { normal = 0, minimized = 1, maximized = 2 };

struct WindowPlacement {
  LONG left = 1000, top = 1000, width = 7965, height = 3600;
  WindowState state = WindowState::normal;
  bool operator==(const WindowPlacement &) const = default;
};

inline constexpr std::u16string_view kListingSection = u"RegistryTool";

// The window settings: read on load (defaults for anything missing or not a number), written on
// close (position and size only in the normal state, the state unless minimized).
WindowPlacement loadListingPlacement();
void saveListingPlacement(const WindowPlacement &placement);

// Puts the listing up under the caption "Halvex Corvane Java/COM Bridge - " + title. Windowed:
// reads the settings, shows the window and returns when the user has closed it, after saving the
// settings (a failed save raises). In console form: caption line and text on standard output,
// no settings read or written. Afterwards listingOpen() is true: the tool ends with status 0.
void initListing(std::u16string_view title, const Text &text);
bool listingOpen();

}  // namespace wxtools
