// The listing window: layout and settings rules, and its console form.
#include "wxtools/listingForm.h"

#include <cstdio>
#include <cstdlib>

#include "wxtools/regUtil.h"

namespace wxtools {

namespace {
bool g_listingOpen = false;

LONG settingNumber(std::u16string_view name, LONG defaultValue) {
  const std::string text = u8(getToolSetting(kListingSection, name, decimal(defaultValue)));
  char *end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // A setting that is not a number counts as missing.
  if (text.empty() || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return defaultValue;
  return static_cast<LONG>(number);
}
}  // namespace

void resizeListing(ListingLayout &layout, LONG clientWidth, LONG clientHeight) {
  if (clientWidth <= 480 || clientHeight <= 780) return;
  layout.listingText = TwipRect{240, 240, clientWidth - 480, clientHeight - 780};
  const LONG buttonWidth = layout.okCommand.width;
  layout.okCommand.left = (clientWidth - buttonWidth) / 2;
  layout.okCommand.top = clientHeight - 435;
}

WindowPlacement loadListingPlacement() {
  const WindowPlacement defaults;
  WindowPlacement p;
  p.left = settingNumber(u"MainLeft", defaults.left);
  p.top = settingNumber(u"MainTop", defaults.top);
  p.width = settingNumber(u"MainWidth", defaults.width);
  p.height = settingNumber(u"MainHeight", defaults.height);
  const LONG state = settingNumber(u"MainWindowState", 0);
  p.state = state == 1 ? WindowState::minimized : state == 2 ? WindowState::maximized : WindowState::normal;
  return p;
}

void saveListingPlacement(const WindowPlacement &p) {
  if (p.state == WindowState::normal) {
    saveToolSetting(kListingSection, u"MainLeft", decimal(p.left));
    saveToolSetting(kListingSection, u"MainTop", decimal(p.top));
    saveToolSetting(kListingSection, u"MainWidth", decimal(p.width));
    saveToolSetting(kListingSection, u"MainHeight", decimal(p.height));
  }
  if (p.state != WindowState::minimized)
    saveToolSetting(kListingSection, u"MainWindowState", decimal(static_cast<int>(p.state)));
}

namespace {
TwipRect fromPlatform(const WXP_TWIPRECT &r) { return TwipRect{r.left, r.top, r.width, r.height}; }
WXP_TWIPRECT toPlatform(const TwipRect &r) { return WXP_TWIPRECT{r.left, r.top, r.width, r.height}; }

void CALLBACK layoutListing(void *context, LONG clientWidth, LONG clientHeight, WXP_TWIPRECT *textBox,
                            WXP_TWIPRECT *button) {
  ListingLayout layout{fromPlatform(*textBox), fromPlatform(*button)};
  resizeListing(layout, clientWidth, clientHeight);
  *textBox = toPlatform(layout.listingText);
  *button = toPlatform(layout.okCommand);
}

// The window: settings applied on load, shown until OK or close, settings saved on close. False
// when no window can be shown.
bool runListingWindow(const Text &caption, const Text &text) {
  const WindowPlacement loaded = loadListingPlacement();
  const ListingLayout design;
  WXP_TEXTWINDOW window{};
  window.caption = caption.c_str();
  window.text = text.c_str();
  window.buttonCaption = u"OK";
  window.placement = WXP_TWIPRECT{loaded.left, loaded.top, loaded.width, loaded.height};
  window.showState = static_cast<int>(loaded.state);
  window.textBox = toPlatform(design.listingText);
  window.button = toPlatform(design.okCommand);
  window.layout = layoutListing;
  if (!WxpRunTextWindow(&window)) return false;
  const WindowState state = window.showState == 1   ? WindowState::minimized
                            : window.showState == 2 ? WindowState::maximized
                                                    : WindowState::normal;
  saveListingPlacement(WindowPlacement{window.placement.left, window.placement.top, window.placement.width,
                                       window.placement.height, state});
  return true;
}
}  // namespace

void initListing(std::u16string_view title, const Text &text) {
  const Text caption = Text(kProductTitle) + u" - " + Text(title);
  g_listingOpen = true;
  if (runListingWindow(caption, text)) return;
  // Console form: the caption, then the listing with its CR LF breaks as line breaks. No window
  // stays open and no settings are read or written.
  std::string out = u8(caption);
  out += '\n';
  const std::string body = u8(text);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += '\n';
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

bool listingOpen() { return g_listingOpen; }

}  // namespace wxtools
