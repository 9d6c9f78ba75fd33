// CommandLineToArgvW, the C runtime's argv rules and argument quoting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "shellapi.h"
#include "windows.h"
#include "wxp/cmdline_util.h"
#include "wxp/utf.h"

using Args = std::vector<std::u16string>;

namespace {

Args command_line_to_argv(const char16_t *cmd) {
  int n = -1;
  LPWSTR *argv = CommandLineToArgvW(cmd, &n);
  EXPECT_NE(argv, nullptr);
  if (argv == nullptr) return {};
  Args out(argv, argv + n);
  EXPECT_EQ(argv[n], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
  return out;
}

struct SplitCase {
  const char16_t *cmd;
  Args shell;  // CommandLineToArgvW
  Args crt;    // the C runtime's argv
};

// Examples from the documented rules; `\` is doubled by the C++ literals.
const SplitCase kSplitCases[] = {
    {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}, {u"p", u"abc", u"d", u"e"}},
    {u"p a\\\\b d\"e f\"g h", {u"p", u"a\\\\b", u"de fg", u"h"}, {u"p", u"a\\\\b", u"de fg", u"h"}},
    {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}, {u"p", u"a\\\"b", u"c", u"d"}},
    {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}, {u"p", u"a\\\\b c", u"d", u"e"}},
    {u"program.exe \"hello there.txt\"", {u"program.exe", u"hello there.txt"}, {u"program.exe", u"hello there.txt"}},
    {u"program.exe \"C:\\Hello there.txt\"", {u"program.exe", u"C:\\Hello there.txt"},
     {u"program.exe", u"C:\\Hello there.txt"}},
    {u"program.exe \"hello\\\"there\"", {u"program.exe", u"hello\"there"}, {u"program.exe", u"hello\"there"}},
    {u"program.exe \"hello\\\\\"", {u"program.exe", u"hello\\"}, {u"program.exe", u"hello\\"}},
    // Backslashes not before a quote are literal, also at the end.
    {u"p \\\\\\\\ a\\", {u"p", u"\\\\\\\\", u"a\\"}, {u"p", u"\\\\\\\\", u"a\\"}},
    // Blanks and tabs separate; runs of them and trailing ones make no arguments.
    {u"p\ta  \t b  ", {u"p", u"a", u"b"}, {u"p", u"a", u"b"}},
    {u"p \"\" x", {u"p", u"", u"x"}, {u"p", u"", u"x"}},
    {u"p", {u"p"}, {u"p"}},
    // A doubled quote inside quotes: the two splitters differ.
    {u"p a\"b\"\" c d", {u"p", u"ab\"", u"c", u"d"}, {u"p", u"ab\" c d"}},
    {u"p \"a\"\"b c\"", {u"p", u"a\"b", u"c"}, {u"p", u"a\"b c"}},
    // The program name: no backslash processing, quotes group.
    {u"\"C:\\Program Files\\a.exe\" -x", {u"C:\\Program Files\\a.exe", u"-x"}, {u"C:\\Program Files\\a.exe", u"-x"}},
    {u"C:\\dir\\a\\\"b c", {u"C:\\dir\\a\\\"b", u"c"}, {u"C:\\dir\\a\\b c"}},
    {u"\"a b\"c d", {u"a b", u"c", u"d"}, {u"a bc", u"d"}},
    // A leading blank makes the program name empty.
    {u" -Xmx512m -Dx=1", {u"", u"-Xmx512m", u"-Dx=1"}, {u"", u"-Xmx512m", u"-Dx=1"}},
};

}  // namespace

TEST(CommandLine, SplitsByTheDocumentedRules) {
  for (const SplitCase &c : kSplitCases) {
    SCOPED_TRACE(wxp::utf16_to_utf8(c.cmd));
    EXPECT_EQ(command_line_to_argv(c.cmd), c.shell);
    EXPECT_EQ(wxp::split_command_line(c.cmd, true, wxp::ArgvRules::shell), c.shell);
    EXPECT_EQ(wxp::split_command_line(c.cmd, true, wxp::ArgvRules::crt), c.crt);
  }
}

TEST(CommandLine, WithoutProgramNameEveryTokenFollowsTheArgumentRules) {
  EXPECT_EQ(wxp::split_command_line(u"\"a b\\\\\" c\\\"d", false), (Args{u"a b\\", u"c\"d"}));
  EXPECT_EQ(wxp::split_command_line(u"   ", false), Args{});
  EXPECT_EQ(wxp::split_command_line(u"", true), Args{});
}

TEST(CommandLine, EmptyCommandLineGivesTheProgramPath) {
  char buf[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(len, 0);
  Args expected{wxp::utf8_to_utf16(std::string(buf, static_cast<size_t>(len)))};
  EXPECT_EQ(command_line_to_argv(u""), expected);
  EXPECT_EQ(command_line_to_argv(nullptr), expected);
}

TEST(CommandLine, NullCountIsRejected) {
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(QuoteArgument, RoundTripsThroughBothSplitters) {
  const char16_t *args[] = {u"",        u"a",        u"a b",      u"a\"b",    u"a\\",     u"a b\\",
                            u"\\\\\"", u"a\\\\b c", u"tab\there", u" ",       u"\"",      u"\"\"",
                            u"\\\"",   u"x\\\\",    u"new\nline", u"a\\\\\"\" \\"};
  for (const char16_t *a : args) {
    SCOPED_TRACE(wxp::utf16_to_utf8(a));
    std::u16string cmd = u"prog " + wxp::quote_argument(std::u16string_view(a)) + u" next";
    Args expected{u"prog", a, u"next"};
    EXPECT_EQ(wxp::split_command_line(cmd, true, wxp::ArgvRules::shell), expected);
    EXPECT_EQ(wxp::split_command_line(cmd, true, wxp::ArgvRules::crt), expected);
  }
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"},         {"C:\\dir\\", "C:\\dir\\"}, {"", "\"\""},
      {"a b", "\"a b\""},         {"a b\\", "\"a b\\\\\""},    {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (auto &c : cases) EXPECT_EQ(wxp::quote_argument(std::string_view(c.in)), c.out) << c.in;
}
