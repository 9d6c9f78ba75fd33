// Message boxes in the console form: which stream, what text, which answer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "wx_test.h"

namespace {

// Runs f with standard output and standard error sent to files; returns both texts.
template <class F>
std::pair<std::string, std::string> capture(F f) {
  const std::string out_path = wxtest::scratch_dir() + "/out.txt";
  const std::string err_path = wxtest::scratch_dir() + "/err.txt";
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  std::FILE *out = std::fopen(out_path.c_str(), "w");
  std::FILE *err = std::fopen(err_path.c_str(), "w");
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  f();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::fclose(out);
  std::fclose(err);
  auto read = [](const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  return {read(out_path), read(err_path)};
}

// Without a display every box has the console form, and the windowed forms' library is never
// loaded.
void noDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WENDAX_MESSAGEBOX");
}

bool windowLibraryLoaded() {
  void *ui = dlopen("libwendaxui.so", RTLD_NOW | RTLD_NOLOAD);
  if (ui) dlclose(ui);
  return ui != nullptr;
}

TEST(ConsoleMessageBox, ConsoleForm) {
  noDisplay();
  struct Case {
    UINT type;
    bool to_stderr;
    int answer;
  } cases[] = {
      {MB_OK, false, IDOK},
      {MB_ICONINFORMATION, false, IDOK},
      {MB_ICONQUESTION | MB_YESNO, false, IDYES},
      {MB_ICONEXCLAMATION, true, IDOK},  // 0x30, the JVM hooks' style
      {MB_ICONWARNING | MB_OKCANCEL, true, IDOK},
      {MB_ICONSTOP, true, IDOK},  // 0x10
      {MB_ICONERROR | MB_YESNO | MB_DEFBUTTON2, true, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, false, IDCANCEL},
      {MB_RETRYCANCEL, false, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, false, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, false, IDCONTINUE},
  };
  for (const Case &c : cases) {
    int answer = 0;
    auto [out, err] = capture([&] { answer = MessageBoxA(nullptr, "line one\r\nline two", "Caption", c.type); });
    const std::string expected = "Caption\nline one\nline two\n";
    EXPECT_EQ(c.to_stderr ? err : out, expected) << std::hex << c.type;
    EXPECT_EQ(c.to_stderr ? out : err, "") << std::hex << c.type;
    EXPECT_EQ(answer, c.answer) << std::hex << c.type;
  }
  EXPECT_FALSE(windowLibraryLoaded());
}

TEST(ConsoleMessageBox, WideTextAndDefaults) {
  noDisplay();
  int answer = 0;
  auto [out, err] = capture([&] { answer = MessageBoxW(nullptr, u"Grüße\rzwei\ndrei", nullptr, MB_ICONINFORMATION); });
  EXPECT_EQ(out, "Error\nGrüße\nzwei\ndrei\n");  // a NULL caption is "Error"
  EXPECT_EQ(err, "");
  EXPECT_EQ(answer, IDOK);
  auto [out2, err2] = capture([&] { MessageBoxW(nullptr, nullptr, u"Only caption", MB_OK); });
  EXPECT_EQ(out2, "Only caption\n\n");
}

}  // namespace
