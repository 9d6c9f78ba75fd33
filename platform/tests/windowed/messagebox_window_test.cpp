// Message boxes as windows: each button set on a private X server, driven with the keyboard and
// the window manager, answered with the button pressed; and the console form whenever no window
// can be had.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wx_test.h"
#include "x_desktop.h"

namespace {

// Display numbers of the tests: 140 upward, one per test.
enum Display { kButtonSets = 140, kTextAndIcon, kConsoleForced, kTwoThreads };

#define START_DESKTOP(desktop)                                                                   \
  if (!(desktop).ok()) GTEST_SKIP() << "no X server for windowed tests: " << (desktop).reason(); \
  ASSERT_FALSE((desktop).managerFailed()) << (desktop).reason()

struct Box {
  UINT type;
  std::string caption;
  std::string text;  // "\\n" stands for CR LF
  bool ansi = false;  // through MessageBoxA
};

// Boxes shown by the helper program on the desktop, all at once.
class OpenBoxes {
 public:
  OpenBoxes(const wxtest::XDesktop &desktop, const std::vector<Box> &boxes)
      : out_(wxtest::scratch_dir() + "/boxes" + std::to_string(counter_) + ".out"),
        err_(wxtest::scratch_dir() + "/boxes" + std::to_string(counter_++) + ".err"),
        process_(arguments(boxes), {"DISPLAY=" + desktop.display(), "WAYLAND_DISPLAY=", "WENDAX_MESSAGEBOX="}, out_,
                 err_) {}
  // The lines "caption=answer" printed so far, once the program has ended (empty if it hangs).
  std::string answers(int timeoutMs = 10000) {
    if (process_.wait(timeoutMs) != 0) return {};
    return wxtest::readFile(out_);
  }
  // What the program (the toolkit's warnings included) wrote to standard error.
  std::string errors() const { return wxtest::readFile(err_); }

 private:
  static std::vector<std::string> arguments(const std::vector<Box> &boxes) {
    std::vector<std::string> argv{wxtest::test_bin() + "/wx_show_boxes"};
    for (const Box &b : boxes) {
      char type[16];
      std::snprintf(type, sizeof type, b.ansi ? "a%x" : "%x", b.type);
      argv.insert(argv.end(), {type, b.caption, b.text});
    }
    return argv;
  }
  static inline int counter_ = 0;
  std::string out_, err_;
  wxtest::BackgroundProcess process_;
};

// Presses keys in the box (after making it the active window), or closes it through the window
// manager ("close").
void press(const wxtest::XDesktop &desktop, const std::string &window, const std::string &keys) {
  if (keys == "close")
    desktop.run("wmctrl -i -c " + window);
  else
    desktop.run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
}

std::string answerLine(const std::string &caption, int answer) { return caption + "=" + std::to_string(answer) + "\n"; }

TEST(MessageBoxWindow, EachButtonSetAnswersTheButtonPressed) {
  wxtest::XDesktop desktop(kButtonSets);
  START_DESKTOP(desktop);
  struct Case {
    UINT type;
    const char *keys;  // "close": the window manager's close
    int answer;
    const char *screenshot;  // the first case of each set keeps a picture
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, "Return", IDOK, "msgbox-ok-information"},
      {MB_OK, "Escape", IDOK, nullptr},
      {MB_OK | MB_ICONEXCLAMATION, "close", IDOK, nullptr},
      {MB_OKCANCEL | MB_ICONQUESTION, "Return", IDOK, "msgbox-okcancel-question"},
      {MB_OKCANCEL | MB_DEFBUTTON2, "Return", IDCANCEL, nullptr},
      {MB_OKCANCEL, "Tab Return", IDCANCEL, nullptr},
      {MB_OKCANCEL, "Escape", IDCANCEL, nullptr},
      {MB_OKCANCEL, "close", IDCANCEL, nullptr},
      {MB_YESNO | MB_ICONEXCLAMATION, "Return", IDYES, "msgbox-yesno-warning"},
      {MB_YESNO | MB_DEFBUTTON2, "Return", IDNO, nullptr},
      // No Cancel: Escape does nothing and the box stays for the next key.
      {MB_YESNO | MB_DEFBUTTON2, "Escape Return", IDNO, nullptr},
      {MB_YESNOCANCEL | MB_ICONSTOP, "Tab Return", IDNO, "msgbox-yesnocancel-stop"},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, "Return", IDCANCEL, nullptr},
      {MB_YESNOCANCEL, "close", IDCANCEL, nullptr},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON2, "Return", IDRETRY, "msgbox-abortretryignore-error"},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "Return", IDIGNORE, nullptr},
      {MB_ABORTRETRYIGNORE, "Escape Return", IDABORT, nullptr},
      {MB_RETRYCANCEL, "Return", IDRETRY, "msgbox-retrycancel"},
      {MB_RETRYCANCEL, "Escape", IDCANCEL, nullptr},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, "Return", IDTRYAGAIN, "msgbox-canceltrycontinue"},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, "Return", IDCONTINUE, nullptr},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, "Escape", IDCANCEL, nullptr},
  };
  int index = 0;
  for (const Case &c : cases) {
    const std::string caption = "Box " + std::to_string(index++) + " - Halvex";
    OpenBoxes box(desktop, {{c.type, caption, "First line\\nsecond line\twith a TAB"}});
    const std::string window = desktop.waitForWindow(caption);
    ASSERT_FALSE(window.empty()) << "no window captioned " << caption;
    if (c.screenshot) {
      wxtest::pause(300);  // let it paint
      desktop.screenshot(c.screenshot);
    }
    press(desktop, window, c.keys);
    EXPECT_EQ(box.answers(), answerLine(caption, c.answer)) << std::hex << c.type << " " << c.keys;
  }
}

// The size of the box for a text and type, closed again with Return; the toolkit must not have
// complained.
wxtest::Geometry boxSize(const wxtest::XDesktop &desktop, const std::string &text, const std::string &caption,
                         UINT type, bool ansi = false) {
  OpenBoxes box(desktop, {{type, caption, text, ansi}});
  const std::string window = desktop.waitForWindow(caption);
  if (window.empty()) return {};
  const wxtest::Geometry g = desktop.client(window);
  press(desktop, window, "Return");
  EXPECT_EQ(box.answers(), answerLine(caption, IDOK));
  EXPECT_EQ(box.errors(), "") << caption;
  return g;
}

TEST(MessageBoxWindow, LineBreaksMakeLinesAndTheIconTakesRoom) {
  wxtest::XDesktop desktop(kTextAndIcon);
  START_DESKTOP(desktop);
  const wxtest::Geometry one = boxSize(desktop, "one line", "One", MB_OK);
  const wxtest::Geometry four = boxSize(desktop, "one line\\ntwo\\nthree\\nfour", "Four", MB_OK);
  const wxtest::Geometry icon = boxSize(desktop, "one line", "Icon", MB_OK | MB_ICONINFORMATION);
  // An ANSI text that is no UTF-8 still shows, with its stray byte replaced, on the same one line.
  const wxtest::Geometry ansi = boxSize(desktop, "caf\xe9 line", "Ansi", MB_OK, true);
  ASSERT_GT(one.height, 0);
  EXPECT_EQ(ansi.height, one.height);
  EXPECT_GE(four.height, one.height + 3 * 12) << "three more lines of text";
  EXPECT_GE(icon.width, one.width + 48) << "the information icon";
}

TEST(MessageBoxWindow, TwoThreadsHaveTwoBoxesAtOnce) {
  wxtest::XDesktop desktop(kTwoThreads);
  START_DESKTOP(desktop);
  OpenBoxes boxes(desktop, {{MB_YESNO, "First box", "first"}, {MB_OKCANCEL, "Second box", "second"}});
  const std::string first = desktop.waitForWindow("First box");
  const std::string second = desktop.waitForWindow("Second box");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  press(desktop, second, "Escape");
  // The first box is still open after the second was answered.
  ASSERT_TRUE(desktop.waitGone(second));
  EXPECT_FALSE(desktop.waitForWindow("First box", 2000).empty());
  press(desktop, first, "Tab Return");
  EXPECT_EQ(boxes.answers(), answerLine("Second box", IDCANCEL) + answerLine("First box", IDNO));
}

bool toolkitLoaded() {
  void *ui = dlopen("libwendaxui.so", RTLD_NOW | RTLD_NOLOAD);
  void *gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (ui) dlclose(ui);
  if (gtk) dlclose(gtk);
  return ui != nullptr || gtk != nullptr;
}

TEST(MessageBoxWindow, ConsoleWhenForcedEvenWithADisplay) {
  wxtest::XDesktop desktop(kConsoleForced, false);
  START_DESKTOP(desktop);
  setenv("DISPLAY", desktop.display().c_str(), 1);
  setenv("WENDAX_MESSAGEBOX", "console", 1);
  testing::internal::CaptureStdout();
  const int answer = MessageBoxW(nullptr, u"text", u"Forced", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Forced\ntext\n");
  EXPECT_EQ(answer, IDNO);
  EXPECT_FALSE(toolkitLoaded());
}

TEST(MessageBoxWindow, ConsoleWhenTheDisplayRefusesTheConnection) {
  // A display number with no server behind it.
  int number = 139;
  while (std::system(("test -e /tmp/.X11-unix/X" + std::to_string(number) + " -o -e /tmp/.X" +
                      std::to_string(number) + "-lock").c_str()) == 0)
    number += 100;
  setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
  unsetenv("WENDAX_MESSAGEBOX");
  for (int i = 0; i < 2; ++i) {  // the second box does not try again
    testing::internal::CaptureStdout();
    const int answer = MessageBoxA(nullptr, "no server", "Refused", MB_OKCANCEL | MB_DEFBUTTON2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Refused\nno server\n");
    EXPECT_EQ(answer, IDCANCEL);
  }
}

}  // namespace
