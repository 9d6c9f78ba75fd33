// FormatMessageA/W: the system table, buffers, languages, inserts and line widths.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "windows.h"

namespace {

constexpr DWORD kSystemFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text FormatMessageA gives for a system code through an allocated buffer, or "<none>"
// with the last error.
std::string system_text_a(DWORD id, DWORD lang = 0x400, DWORD *error = nullptr) {
  LPSTR text = nullptr;
  SetLastError(0);
  const DWORD n = FormatMessageA(kSystemFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, id, lang,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (error != nullptr) *error = GetLastError();
  if (n == 0) {
    EXPECT_EQ(text, nullptr);
    return "<none>";
  }
  std::string s(text);
  EXPECT_EQ(n, s.size());
  EXPECT_EQ(LocalFree(text), nullptr);
  return s;
}

std::u16string system_text_w(DWORD id) {
  LPWSTR text = nullptr;
  const DWORD n = FormatMessageW(kSystemFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, id, 0x400,
                                 reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0) return u"<none>";
  std::u16string s(text);
  EXPECT_EQ(n, s.size());
  LocalFree(text);
  return s;
}

TEST(FormatMessageSystem, KnownTextsAandW) {
  const struct {
    DWORD id;
    const char *text;
  } cases[] = {
      {DWORD(E_FAIL), "Unspecified error\r\n"},
      {DWORD(E_INVALIDARG), "The parameter is incorrect.\r\n"},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {DWORD(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "The system cannot find the file specified.\r\n"},
      {DWORD(DISP_E_EXCEPTION), "Exception occurred.\r\n"},
      {DWORD(REGDB_E_CLASSNOTREG), "Class not registered\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {DWORD(E_ACCESSDENIED), "Access is denied.\r\n"},
      {DWORD(E_OUTOFMEMORY), "Not enough memory resources are available to complete this operation.\r\n"},
      {DWORD(E_NOINTERFACE), "No such interface supported\r\n"},
      {DWORD(E_UNEXPECTED), "Catastrophic failure\r\n"},
      {DWORD(CO_E_CLASSSTRING), "Invalid class string\r\n"},
      {DWORD(DISP_E_BADINDEX), "Invalid index.\r\n"},
      {DWORD(DISP_E_ARRAYISLOCKED), "Memory is locked.\r\n"},
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {DWORD(S_FALSE), "Incorrect function.\r\n"},  // S_FALSE is Win32 code 1
      // Insert sequences of system texts stay as they are.
      {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(system_text_a(c.id), c.text) << std::hex << c.id;
    const std::string a(c.text);
    EXPECT_EQ(system_text_w(c.id), std::u16string(a.begin(), a.end())) << std::hex << c.id;
  }
}

TEST(FormatMessageSystem, UnknownCodesFail) {
  for (DWORD id : {0x80040200u, 0x80040201u, 0x8004FFFFu, 0x0000FFFFu, 0x800700FEu, 0xC0000005u}) {
    DWORD error = 0;
    EXPECT_EQ(system_text_a(id, 0, &error), "<none>") << std::hex << id;
    EXPECT_EQ(error, DWORD(ERROR_MR_MID_NOT_FOUND)) << std::hex << id;
    char buf[64] = "untouched";
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, id, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "untouched");
  }
}

TEST(FormatMessageSystem, Languages) {
  const struct {
    DWORD lang;
    bool found;
  } cases[] = {{0, true},       {0x400, true},  {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), true},
               {0x809, true},   {0x800, true},  {MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT), false},
               {0x40C, false},  {0x10409, false}};
  for (const auto &c : cases) {
    DWORD error = 0;
    const std::string text = system_text_a(DWORD(E_FAIL), c.lang, &error);
    if (c.found) {
      EXPECT_EQ(text, "Unspecified error\r\n") << std::hex << c.lang;
    } else {
      EXPECT_EQ(text, "<none>") << std::hex << c.lang;
      EXPECT_EQ(error, DWORD(ERROR_RESOURCE_LANG_NOT_FOUND)) << std::hex << c.lang;
    }
  }
}

TEST(FormatMessageBuffer, CallerBufferSizes) {
  const std::string expected = "Unspecified error\r\n";  // 19 characters
  const DWORD fits = DWORD(expected.size() + 1);
  for (DWORD size : {0u, 1u, fits - 1, fits, fits + 10}) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    SetLastError(0);
    const DWORD n = FormatMessageA(kSystemFlags, nullptr, DWORD(E_FAIL), 0, buf, size, nullptr);
    if (size < fits) {
      EXPECT_EQ(n, 0u) << size;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER)) << size;
    } else {
      EXPECT_EQ(n, expected.size()) << size;
      EXPECT_EQ(std::string(buf), expected);
    }
    char16_t wbuf[64];
    SetLastError(0);
    const DWORD wn = FormatMessageW(kSystemFlags, nullptr, DWORD(E_FAIL), 0, wbuf, size, nullptr);
    EXPECT_EQ(wn, size < fits ? 0u : expected.size()) << size;
    if (size < fits) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER)) << size;
    }
  }
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, DWORD(E_FAIL), 0, nullptr, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessageBuffer, AllocatedBufferHonoursMinimumSize) {
  LPWSTR text = nullptr;
  const DWORD n = FormatMessageW(0x1300, nullptr, DWORD(E_FAIL), 0x400, reinterpret_cast<LPWSTR>(&text), 256,
                                 nullptr);
  ASSERT_EQ(n, 19u);
  EXPECT_EQ(std::u16string(text), u"Unspecified error\r\n");
  EXPECT_GE(LocalSize(text), 256 * sizeof(char16_t));
  EXPECT_EQ(LocalFree(text), nullptr);
}

DWORD format_va(char *buf, DWORD size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buf, size, &args);
  va_end(args);
  return n;
}

TEST(FormatMessageString, InsertsAndEscapes) {
  char buf[256];
  ASSERT_GT(format_va(buf, sizeof buf, "%2 then %1!d! and %3!04X!%%%n%ttab%0ignored", 42, "two", 0xbeef), 0u);
  EXPECT_STREQ(buf, "two then 42 and BEEF%\r\n\ttab");

  const DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>("x"), DWORD_PTR(-7), reinterpret_cast<DWORD_PTR>(u"wide")};
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 %2!d! %3!ls!.", 0, 0, buf,
                           sizeof buf, reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(array))),
            0u);
  EXPECT_STREQ(buf, "x -7 wide.");

  char16_t wbuf[64];
  const DWORD_PTR warray[] = {reinterpret_cast<DWORD_PTR>(u"W\u00e9"), reinterpret_cast<DWORD_PTR>("narrow")};
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1/%2!hs!", 0, 0, wbuf, 64,
                           reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(warray))),
            0u);
  EXPECT_EQ(std::u16string(wbuf), u"W\u00e9/narrow");

  // IGNORE_INSERTS passes the inserts through.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "%1 stays", 0, 0, buf,
                           sizeof buf, nullptr),
            0u);
  EXPECT_STREQ(buf, "%1 stays");
  // Inserts without arguments are an error.
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "%1", 0, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessageSystem, InsertsWhenNotIgnored) {
  char buf[128];
  // A text without inserts needs no arguments.
  ASSERT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_FAIL), 0x400, buf, sizeof buf, nullptr), 19u);
  EXPECT_STREQ(buf, "Unspecified error\r\n");
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("prog")};
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, ERROR_BAD_EXE_FORMAT,
                           0, buf, sizeof buf, reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(args))),
            0u);
  EXPECT_STREQ(buf, "prog is not a valid Win32 application.\r\n");
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, buf, sizeof buf, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessageString, MaximumWidth) {
  char buf[256];
  // The mask alone drops regular line breaks (each becomes a space) and makes none.
  ASSERT_GT(FormatMessageA(kSystemFlags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, DWORD(E_FAIL), 0, buf, sizeof buf,
                           nullptr),
            0u);
  EXPECT_STREQ(buf, "Unspecified error ");
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_MAX_WIDTH_MASK, "one\r\ntwo%nthree", 0, 0, buf,
                           sizeof buf, nullptr),
            0u);
  EXPECT_STREQ(buf, "one two\r\nthree");
  // A width breaks lines between words.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | 10, "aaa bbb ccc dddddddddddd e", 0, 0, buf, sizeof buf,
                           nullptr),
            0u);
  EXPECT_STREQ(buf, "aaa bbb\r\nccc\r\ndddddddddddd\r\ne");
}

// Every code of winerror.h has a text, except those that have none on Windows either.
TEST(FormatMessageSystem, CoversTheErrorHeader) {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("/tests/")) + "/include/winerror.h";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  // Codes of FACILITY_ITF belong to their interfaces and have no system text.
  const std::set<std::string> without_text = {"SELFREG_E_TYPELIB", "SELFREG_E_CLASS", "CONNECT_E_NOCONNECTION",
                                              "CONNECT_E_ADVISELIMIT", "CONNECT_E_CANNOTCONNECT", "CONNECT_E_OVERRIDDEN"};
  const std::regex win32(R"(^#define\s+((?:ERROR|NO_ERROR)\w*)\s+(\d+)L?\s*$)");
  const std::regex hresult(R"(^#define\s+(\w+)\s+_HRESULT_TYPEDEF_\(0x([0-9A-Fa-f]+)L?\)\s*$)");
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    DWORD id;
    if (std::regex_match(line, m, win32)) {
      id = DWORD(std::stoul(m[2].str()));
    } else if (std::regex_match(line, m, hresult)) {
      id = DWORD(std::stoul(m[2].str(), nullptr, 16));
    } else {
      continue;
    }
    if (without_text.count(m[1].str())) continue;
    ++checked;
    const std::string text = system_text_a(id);
    EXPECT_NE(text, "<none>") << m[1].str();
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << m[1].str();
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
