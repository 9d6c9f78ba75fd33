// Environment variables, expansion, the current directory, full path names, the temp folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "wx_test.h"

namespace fs = std::filesystem;

namespace {

TEST(Environment, GetSizesAndErrors) {
  ASSERT_TRUE(SetEnvironmentVariableA("WXT_VALUE", "hello"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"WXT_EMPTY", u""));
  char buffer[16];
  struct Case {
    const char *name;
    DWORD size;
    DWORD result;
    DWORD error;  // checked when result is 0
    const char *text;
  } cases[] = {
      {"WXT_VALUE", 16, 5, 0, "hello"},
      {"WXT_VALUE", 6, 5, 0, "hello"},
      {"WXT_VALUE", 5, 6, 0, nullptr},  // too small: the size needed with the terminator
      {"WXT_VALUE", 0, 6, 0, nullptr},
      {"WXT_EMPTY", 16, 0, ERROR_SUCCESS, ""},
      {"wxt_value", 16, 0, ERROR_ENVVAR_NOT_FOUND, nullptr},  // names are case-sensitive here
      {"WXT_MISSING", 16, 0, ERROR_ENVVAR_NOT_FOUND, nullptr},
  };
  for (const Case &c : cases) {
    SetLastError(12345);
    std::fill(buffer, buffer + sizeof buffer, 'x');
    EXPECT_EQ(GetEnvironmentVariableA(c.name, buffer, c.size), c.result) << c.name << " " << c.size;
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    if (c.text) {
      EXPECT_STREQ(buffer, c.text) << c.name;
    }
  }
  WCHAR wide[16];
  EXPECT_EQ(GetEnvironmentVariableW(u"WXT_VALUE", wide, 16), 5u);
  EXPECT_EQ(std::u16string(wide), u"hello");
  ASSERT_TRUE(SetEnvironmentVariableW(u"WXT_VALUE", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"WXT_VALUE", wide, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Environment, Expansion) {
  ASSERT_TRUE(SetEnvironmentVariableA("WXT_DIR", "/opt/wx"));
  ASSERT_TRUE(SetEnvironmentVariableA("WXT_MISSING", nullptr));
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"%WXT_DIR%/bin", "/opt/wx/bin"},
      {"a%WXT_DIR%b%WXT_DIR%", "a/opt/wxb/opt/wx"},
      {"%WXT_MISSING%/x", "%WXT_MISSING%/x"},
      {"100%", "100%"},
      {"%%WXT_DIR%", "%/opt/wx"},  // an empty reference; its closing % opens the next
      {"%WXT_MISSING%WXT_DIR%", "%WXT_MISSING/opt/wx"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    const DWORD needed = ExpandEnvironmentStringsA(c.in, nullptr, 0);
    EXPECT_EQ(needed, std::string(c.out).size() + 1) << c.in;
    EXPECT_EQ(ExpandEnvironmentStringsA(c.in, buffer, sizeof buffer), needed) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  WCHAR wide[32];
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%WXT_DIR%", wide, 32), 8u);
  EXPECT_EQ(std::u16string(wide), u"/opt/wx");
}

TEST(Paths, FullPathNames) {
  const std::string base = fs::canonical(wxtest::scratch_dir()).string();
  ASSERT_TRUE(SetCurrentDirectoryA(base.c_str()));
  struct Case {
    const char *in;
    std::string out;
    std::string file_part;  // empty: none
  } cases[] = {
      {"a.txt", base + "/a.txt", "a.txt"},
      {"./sub/../b.txt", base + "/b.txt", "b.txt"},
      {"/usr//lib/./x", "/usr/lib/x", "x"},
      {"/..", "/", ""},
      {"/../../etc", "/etc", "etc"},
      {"sub/", base + "/sub/", ""},
      {".", base, fs::path(base).filename().string()},
  };
  for (const Case &c : cases) {
    char buffer[MAX_PATH];
    char *file_part = reinterpret_cast<char *>(1);
    EXPECT_EQ(GetFullPathNameA(c.in, MAX_PATH, buffer, &file_part), c.out.size()) << c.in;
    EXPECT_EQ(std::string(buffer), c.out) << c.in;
    if (!c.file_part.empty()) {
      EXPECT_EQ(std::string(file_part), c.file_part) << c.in;
    } else {
      EXPECT_EQ(file_part, nullptr) << c.in;
    }
  }
  char small[4];
  EXPECT_EQ(GetFullPathNameA("/usr/lib", sizeof small, small, nullptr), 9u);  // needed, with terminator
  WCHAR wide[MAX_PATH];
  WCHAR *part = nullptr;
  EXPECT_EQ(GetFullPathNameW(u"/tmp/x/y", MAX_PATH, wide, &part), 8u);
  EXPECT_EQ(std::u16string(part), u"y");
  SetLastError(0);
  EXPECT_EQ(GetFullPathNameA("", MAX_PATH, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(Paths, CurrentDirectory) {
  const std::string base = fs::canonical(wxtest::scratch_dir()).string();
  fs::create_directories(base + "/inner");
  std::FILE *f = std::fopen((base + "/plain").c_str(), "w");
  std::fclose(f);
  ASSERT_TRUE(SetCurrentDirectoryW(std::u16string(base.begin(), base.end()).c_str()));
  ASSERT_TRUE(SetCurrentDirectoryA("inner"));
  char buffer[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), base.size() + 6);
  EXPECT_EQ(std::string(buffer), base + "/inner");
  EXPECT_EQ(GetCurrentDirectoryA(3, buffer), base.size() + 7);  // too small: size needed
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), base.size() + 7);
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {base + "/missing", ERROR_FILE_NOT_FOUND},
      {base + "/missing/deeper", ERROR_PATH_NOT_FOUND},
      {base + "/plain", ERROR_DIRECTORY},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryA(c.path.c_str())) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(Paths, TempPathEndsWithSeparator) {
  setenv("TMPDIR", "/var/tmp", 1);
  char buffer[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 9u);
  EXPECT_STREQ(buffer, "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 5u);
  EXPECT_STREQ(buffer, "/tmp/");
}

}  // namespace
