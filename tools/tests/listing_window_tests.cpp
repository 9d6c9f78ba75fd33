// The listing window of Ostrel /l and Ventrel /l on a private X server with a window manager:
// where it opens, how its controls follow the client area, what it saves on close, and the
// console form when no window can be had. At 96 dots per inch 15 twips make one pixel.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_run.h"
#include "wx_test.h"
#include "x_desktop.h"

using namespace toolstest;
using wxtest::Geometry;
using wxtest::XDesktop;

namespace {

// Display numbers of the tests: one each, from 160 upward.
enum Display {
  kDefaults = 160, kMoved, kMaximized, kMinimized, kShrunk, kScrolled, kNoLibrary, kWarning, kOstrel, kSaveFails,
  kAbsurd
};

#define START_DESKTOP(desktop)                                                                   \
  if (!(desktop).ok()) GTEST_SKIP() << "no X server for windowed tests: " << (desktop).reason(); \
  ASSERT_FALSE((desktop).managerFailed()) << (desktop).reason()

const std::string kJvmsCaption = "Halvex Corvane Java/COM Bridge - Registered Java VMs";
const std::string kSettings = "SOFTWARE\\Halvex\\Wendax\\RegistryTool";
const std::string kLongOption =
    "-Djava.class.path=/opt/servers/a-rather-long-folder-name/and-another-one/lib/server.jar:/opt/wendax/lib/"
    "WendaxRT.jar:/the/end/of/the/line.jar";

void registerJvm() {
  ASSERT_EQ(run(ventrel(), {"/s", "MyJVM", "/usr/lib/jvm/libjvm.so", kLongOption}).status, 0);
}

// Settings as the window saved them: left, top, width, height, state; "-" for a missing one.
std::vector<std::string> settings() {
  std::vector<std::string> out;
  for (const char *name : {"MainLeft", "MainTop", "MainWidth", "MainHeight", "MainWindowState"})
    out.push_back(readSz(HKEY_CURRENT_USER, kSettings, name).value_or("-"));
  return out;
}

std::vector<std::string> twipsOf(const Geometry &frame, int state) {
  return {std::to_string(frame.x * 15), std::to_string(frame.y * 15), std::to_string(frame.width * 15),
          std::to_string(frame.height * 15), std::to_string(state)};
}

// A tool run in the background on the desktop.
std::pair<Geometry, Geometry> laidOut(int width, int height);

class ToolWindow {
 public:
  ToolWindow(const XDesktop &desktop, const std::string &program, const std::vector<std::string> &args,
             std::vector<std::string> env = {})
      : desktop_(desktop), out_(next(".out")), err_(next(".err")), process_(argv(program, args), withDisplay(env), out_, err_) {}

  const std::string &window() const { return window_; }
  bool waitFor(const std::string &caption) {
    window_ = desktop_.waitForWindow(caption);
    return !window_.empty();
  }
  int status(int timeoutMs = 10000) { return process_.wait(timeoutMs); }
  std::string out() const { return wxtest::readFile(out_); }
  std::string err() const { return wxtest::readFile(err_); }

  // The text box and the button: the window's child windows, larger one first.
  std::pair<Geometry, Geometry> controls() const {
    std::vector<Geometry> c = desktop_.children(window_);
    std::sort(c.begin(), c.end(), [](const Geometry &a, const Geometry &b) { return a.width * a.height > b.width * b.height; });
    if (c.size() < 2) return {};
    return {c[0], c[1]};
  }
  // Clicks OK where it stands once the window has laid its controls out for its present size
  // (after a resize or a change of state that takes a moment on a busy machine).
  void clickOk() const {
    for (int i = 0; i < 400; ++i) {
      const Geometry c = desktop_.client(window_);
      if (controls() == laidOut(c.width, c.height)) break;
      wxtest::pause(25);
    }
    const Geometry client = desktop_.client(window_);
    const Geometry button = controls().second;
    desktop_.run("xdotool mousemove --sync " + std::to_string(client.x + button.x + button.width / 2) + " " +
                 std::to_string(client.y + button.y + button.height / 2) + " click 1");
  }
  // Waits until the frame is where the window manager was asked to put it.
  bool waitFrame(const Geometry &expected) const {
    for (int i = 0; i < 400; ++i) {
      if (desktop_.frame(window_) == expected) return true;
      wxtest::pause(25);
    }
    return false;
  }
  bool waitState(const std::string &atom, bool present) const {
    for (int i = 0; i < 400; ++i) {
      if (desktop_.hasState(window_, atom) == present) return true;
      wxtest::pause(25);
    }
    return false;
  }

 private:
  static std::string next(const char *suffix) {
    static int counter = 0;
    return wxtest::scratch_dir() + "/window" + std::to_string(counter++) + suffix;
  }
  static std::vector<std::string> argv(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> v{program};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
  std::vector<std::string> withDisplay(std::vector<std::string> env) const {
    env.insert(env.end(), {"DISPLAY=" + desktop_.display(), "WAYLAND_DISPLAY=", "WENDAX_MESSAGEBOX="});
    return env;
  }

  const XDesktop &desktop_;
  std::string out_, err_;
  wxtest::BackgroundProcess process_;
  std::string window_;
};

// The controls for a client area of width by height pixels, by the resize rule.
std::pair<Geometry, Geometry> laidOut(int width, int height) {
  const int buttonLeftTwips = (width * 15 - 1335) / 2;
  return {Geometry{16, 16, width - 32, height - 52},
          Geometry{static_cast<int>(std::lround(buttonLeftTwips / 15.0)), height - 29, 89, 25}};
}

// Waits (10 s at most, the window laying itself out on a busy machine) until the controls stand
// where the resize rule puts them for the client area, then checks them.
void expectControlsFollow(const ToolWindow &w, const XDesktop &desktop) {
  for (int i = 0; i < 400; ++i) {
    const Geometry client = desktop.client(w.window());
    if (w.controls() == laidOut(client.width, client.height)) break;
    wxtest::pause(25);
  }
  const Geometry client = desktop.client(w.window());
  const auto [text, button] = w.controls();
  const auto [expectedText, expectedButton] = laidOut(client.width, client.height);
  EXPECT_EQ(text, expectedText) << "text box for " << client.width << "x" << client.height;
  EXPECT_EQ(button, expectedButton) << "button for " << client.width << "x" << client.height;
}

TEST(ListingWindow, OpensAtTheDefaultsAndSavesThemOnOk) {
  XDesktop desktop(kDefaults);
  START_DESKTOP(desktop);
  registerJvm();
  ToolWindow w(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  // 1000, 1000 twips with 7965 by 3600: the outer frame.
  EXPECT_TRUE(w.waitFrame(Geometry{67, 67, 531, 240})) << "frame " << desktop.frame(w.window()).width;
  expectControlsFollow(w, desktop);
  wxtest::pause(200);
  desktop.screenshot("listing-ventrel");
  w.clickOk();
  EXPECT_EQ(w.status(), 0);
  EXPECT_EQ(w.out(), "");
  EXPECT_EQ(settings(), (std::vector<std::string>{"1000", "1000", "7965", "3600", "0"}));
}

TEST(ListingWindow, MovedAndResizedReopensWhereItWasLeft) {
  XDesktop desktop(kMoved);
  START_DESKTOP(desktop);
  registerJvm();
  Geometry left;
  {
    ToolWindow w(desktop, ventrel(), {"/l"});
    ASSERT_TRUE(w.waitFor(kJvmsCaption));
    desktop.run("wmctrl -i -r " + w.window() + " -e 0,150,120,700,400");
    for (int i = 0; i < 100 && desktop.client(w.window()).width != 700; ++i) wxtest::pause(25);
    left = desktop.frame(w.window());
    EXPECT_EQ(desktop.client(w.window()).width, 700);
    EXPECT_EQ(left.x, 150);
    expectControlsFollow(w, desktop);
    w.clickOk();
    ASSERT_EQ(w.status(), 0);
  }
  EXPECT_EQ(settings(), twipsOf(left, 0));
  // Reopened where it was left, and closed by the window manager this time: the same again.
  ToolWindow again(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(again.waitFor(kJvmsCaption));
  EXPECT_TRUE(again.waitFrame(left));
  expectControlsFollow(again, desktop);
  desktop.run("wmctrl -i -c " + again.window());
  ASSERT_EQ(again.status(), 0);
  EXPECT_EQ(settings(), twipsOf(left, 0));
}

TEST(ListingWindow, MaximizedReopensMaximizedAndRestoresTheLastNormalSize) {
  XDesktop desktop(kMaximized);
  START_DESKTOP(desktop);
  registerJvm();
  const std::vector<std::string> normal{"1500", "1200", "9000", "4500"};
  for (size_t i = 0; i < normal.size(); ++i)
    writeSz(HKEY_CURRENT_USER, kSettings, std::vector<std::string>{"MainLeft", "MainTop", "MainWidth", "MainHeight"}[i],
            normal[i]);
  const Geometry normalFrame{100, 80, 600, 300};
  {
    ToolWindow w(desktop, ventrel(), {"/l"});
    ASSERT_TRUE(w.waitFor(kJvmsCaption));
    EXPECT_TRUE(w.waitFrame(normalFrame));
    desktop.run("wmctrl -i -r " + w.window() + " -b add,maximized_vert,maximized_horz");
    ASSERT_TRUE(w.waitState("_NET_WM_STATE_MAXIMIZED_VERT", true));
    wxtest::pause(200);
    expectControlsFollow(w, desktop);
    w.clickOk();
    ASSERT_EQ(w.status(), 0);
  }
  // Only the state was saved.
  EXPECT_EQ(settings(), (std::vector<std::string>{"1500", "1200", "9000", "4500", "2"}));
  ToolWindow again(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(again.waitFor(kJvmsCaption));
  EXPECT_TRUE(again.waitState("_NET_WM_STATE_MAXIMIZED_VERT", true)) << "reopened maximized";
  wxtest::pause(200);
  desktop.screenshot("listing-maximized");
  desktop.run("wmctrl -i -r " + again.window() + " -b remove,maximized_vert,maximized_horz");
  ASSERT_TRUE(again.waitState("_NET_WM_STATE_MAXIMIZED_VERT", false));
  EXPECT_TRUE(again.waitFrame(normalFrame)) << "restored to the last normal size";
  again.clickOk();
  ASSERT_EQ(again.status(), 0);
  EXPECT_EQ(settings(), (std::vector<std::string>{"1500", "1200", "9000", "4500", "0"}));
}

TEST(ListingWindow, MinimizedSavesNothing) {
  XDesktop desktop(kMinimized);
  START_DESKTOP(desktop);
  registerJvm();
  ToolWindow w(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  desktop.run("xdotool windowminimize --sync " + w.window());
  ASSERT_TRUE(w.waitState("_NET_WM_STATE_HIDDEN", true));
  desktop.run("wmctrl -i -c " + w.window());
  EXPECT_EQ(w.status(), 0);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kSettings));
}

TEST(ListingWindow, ShrunkBelowTheMinimumLeavesTheControlsInPlace) {
  XDesktop desktop(kShrunk);
  START_DESKTOP(desktop);
  registerJvm();
  ToolWindow w(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  auto resize = [&](int width, int height) {
    desktop.run("xdotool windowsize --sync " + w.window() + " " + std::to_string(width) + " " + std::to_string(height));
    for (int i = 0; i < 100 && desktop.client(w.window()).width != width; ++i) wxtest::pause(25);
    wxtest::pause(100);
    return desktop.client(w.window());
  };
  const Geometry large = resize(600, 300);
  ASSERT_EQ(large.width, 600);
  expectControlsFollow(w, desktop);
  const auto placed = w.controls();
  // 31 pixels are 465 twips, 51 are 765: each below its minimum, alone and together.
  for (const auto &[width, height] : std::vector<std::pair<int, int>>{{31, 300}, {600, 51}, {31, 51}, {32, 52}}) {
    const Geometry small = resize(width, height);
    EXPECT_EQ(small.width, width);
    EXPECT_EQ(w.controls(), placed) << width << "x" << height;
  }
  // Just above both minimums (481 by 781 twips would need fractions of a pixel): the rule again.
  resize(400, 200);
  expectControlsFollow(w, desktop);
  wxtest::pause(200);
  desktop.screenshot("listing-resized");
  w.clickOk();
  EXPECT_EQ(w.status(), 0);
}

TEST(ListingWindow, LongLinesScrollSideways) {
  XDesktop desktop(kScrolled);
  START_DESKTOP(desktop);
  registerJvm();
  ToolWindow w(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  expectControlsFollow(w, desktop);
  wxtest::pause(200);  // let it paint
  const Geometry client = desktop.client(w.window());
  const Geometry text = w.controls().first;
  const std::string crop = std::to_string(text.width) + "x" + std::to_string(text.height) + "+" +
                           std::to_string(client.x + text.x) + "+" + std::to_string(client.y + text.y);
  const std::string before = wxtest::scratch_dir() + "/before.png", after = wxtest::scratch_dir() + "/after.png";
  desktop.run("import -window root -crop " + crop + " " + before);
  // Into the third line (the options), then to its end: the view moves sideways.
  desktop.run("xdotool mousemove --sync " + std::to_string(client.x + text.x + 40) + " " +
              std::to_string(client.y + text.y + 40) + " click 1 key --clearmodifiers End");
  // The repaint may take a while on a busy machine: look again for up to 5 s.
  wxtest::CommandResult diff;
  for (int i = 0; i < 20; ++i) {
    wxtest::pause(250);
    desktop.run("import -window root -crop " + crop + " " + after);
    diff = desktop.run("compare -metric AE " + before + " " + after + " null: 2>&1");
    if (std::atoi(diff.out.c_str()) > 100) break;
  }
  desktop.screenshot("listing-scrolled");
  EXPECT_GT(std::atoi(diff.out.c_str()), 100) << "pixels changed by scrolling: " << diff.out;
  w.clickOk();
  EXPECT_EQ(w.status(), 0);
}

TEST(ListingWindow, ConsoleFormWithoutADisplayOrWithoutTheWindowLibrary) {
  registerJvm();
  const std::string listing =
      box(kJvmsCaption, "MyJVM:\n    Dll Path: \t/usr/lib/jvm/libjvm.so\n    Options:  \t" + kLongOption);
  // No display: the console form, nothing read or saved.
  const ToolRun r = run(ventrel(), {"/l"}, RunOptions{"", {{"WENDAX_MESSAGEBOX", ""}}});
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kSettings));

  // A display, but an installation without the windowed forms' library.
  XDesktop desktop(kNoLibrary, false);
  START_DESKTOP(desktop);
  const std::string root = makeInstallation("no-window-library", {"Ventrel"}, true);
  const ToolRun bare = run(root + "/bin/Ventrel", {"/l"}, RunOptions{"", {{"DISPLAY", desktop.display()}, {"WENDAX_MESSAGEBOX", ""}}});
  EXPECT_EQ(bare.out, listing);
  EXPECT_EQ(bare.status, 0);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kSettings));
}

TEST(ListingWindow, ToolWarningIsAMessageBox) {
  XDesktop desktop(kWarning);
  START_DESKTOP(desktop);
  ToolWindow w(desktop, ventrel(), {"/x"});
  ASSERT_TRUE(w.waitFor("Halvex Corvane Java/COM Bridge - Register Java VM"));
  wxtest::pause(200);
  desktop.screenshot("tool-warning");
  desktop.run("xdotool windowactivate --sync " + w.window() + " key Return");
  EXPECT_EQ(w.status(), 1);
  // The usage is in the box; only the name of the unknown option goes to the terminal.
  EXPECT_EQ(w.out() + w.err(), unknownOption("Ventrel", "/x"));
}

TEST(ListingWindow, OstrelListsInTheWindow) {
  XDesktop desktop(kOstrel);
  START_DESKTOP(desktop);
  ASSERT_EQ(run(ostrel(), {"/s", "A.B", "{3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73}", "com.halvex.test.Cool", "MyJVM"}).status,
            0);
  ToolWindow w(desktop, ostrel(), {"/l"});
  ASSERT_TRUE(w.waitFor("Halvex Corvane Java/COM Bridge - Registered Java Classes"));
  wxtest::pause(200);
  desktop.screenshot("listing-ostrel");
  desktop.run("xdotool windowactivate --sync " + w.window() + " key Return");
  EXPECT_EQ(w.status(), 0);
  EXPECT_EQ(settings(), (std::vector<std::string>{"1000", "1000", "7965", "3600", "0"}));
}

TEST(ListingWindow, FailedSaveEndsWithTheErrorReport) {
  XDesktop desktop(kSaveFails);
  START_DESKTOP(desktop);
  registerJvm();
  ToolWindow w(desktop, ventrel(), {"/l"}, {"WENDAX_REGISTRY_READONLY=1"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  w.clickOk();
  // The failure of the first setting, as a warning box of the tool.
  const std::string report = desktop.waitForWindow("Halvex Corvane Java/COM Bridge - Register Java VM");
  ASSERT_FALSE(report.empty());
  wxtest::pause(200);
  desktop.screenshot("listing-save-failed");
  desktop.run("xdotool windowactivate --sync " + report + " key Return");
  EXPECT_EQ(w.status(), 5);  // ERROR_ACCESS_DENIED
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kSettings));
}

TEST(ListingWindow, SettingsOutOfAnyScreenStillOpenAWindow) {
  XDesktop desktop(kAbsurd);
  START_DESKTOP(desktop);
  registerJvm();
  writeSz(HKEY_CURRENT_USER, kSettings, "MainLeft", "-2147483648");
  writeSz(HKEY_CURRENT_USER, kSettings, "MainWidth", "2147483647");
  writeSz(HKEY_CURRENT_USER, kSettings, "MainHeight", "-3");
  writeSz(HKEY_CURRENT_USER, kSettings, "MainWindowState", "7");
  ToolWindow w(desktop, ventrel(), {"/l"});
  ASSERT_TRUE(w.waitFor(kJvmsCaption));
  desktop.run("wmctrl -i -c " + w.window());
  EXPECT_EQ(w.status(), 0);
  EXPECT_EQ(readSz(HKEY_CURRENT_USER, kSettings, "MainWindowState"), "0");
}

// A COM client that loads the runtime, or a program that only links the platform, gets no
// toolkit with it: the windowed forms' library comes in with the first window alone.
TEST(ListingWindow, TheRuntimeAndThePlatformPullNoToolkit) {
  HMODULE runtime = LoadLibraryA((wxtest::dist_bin() + "/libWendaxRT.so").c_str());
  ASSERT_NE(runtime, nullptr);
  for (const char *library : {"libgtk-3.so.0", "libgdk-3.so.0", "libwendaxui.so"}) {
    void *loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(loaded, nullptr) << library;
    if (loaded) dlclose(loaded);
  }
  FreeLibrary(runtime);
}

}  // namespace
