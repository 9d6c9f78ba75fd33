// MultiByteToWideChar / WideCharToMultiByte: sizes, terminators, invalid input and bad arguments.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Converts with the size query first, as callers do; nullopt-like empty + error on failure.
struct Decoded {
  int size;
  std::u16string text;
  DWORD error;
};

Decoded to_wide(UINT cp, DWORD flags, const std::string &in, int length) {
  SetLastError(0);
  const int n = MultiByteToWideChar(cp, flags, in.data(), length, nullptr, 0);
  if (n == 0) return {0, u"", GetLastError()};
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, in.data(), length, out.data(), n), n);
  return {n, out, GetLastError()};
}

TEST(CodePage, MultiByteToWideCharTable) {
  struct Case {
    UINT cp;
    DWORD flags;
    std::string in;
    int length;  // -1: terminated
    int size;
    std::u16string out;
    DWORD error;
  } cases[] = {
      {CP_UTF8, 0, "abc", -1, 4, std::u16string(u"abc", 4), 0},  // the terminator counts
      {CP_UTF8, 0, "abc", 3, 3, u"abc", 0},
      {CP_ACP, 0, "Gr\xc3\xbc\xc3\x9f" "e", -1, 6, std::u16string(u"Grüße", 6), 0},
      {CP_THREAD_ACP, MB_PRECOMPOSED, "\xe2\x82\xac", 3, 1, u"€", 0},
      {CP_OEMCP, 0, "\xf0\x9f\x98\x80", 4, 2, u"\U0001F600", 0},  // a surrogate pair
      {CP_UTF8, 0, std::string("a\0b", 3), 3, 3, std::u16string(u"a\0b", 3), 0},  // embedded NUL kept
      // Invalid input: each maximal part of a sequence becomes one U+FFFD.
      {CP_UTF8, 0, "a\xff" "b", 3, 3, u"a\uFFFDb", 0},
      {CP_UTF8, 0, "\xe2\x82" "x", 3, 2, u"\uFFFDx", 0},      // truncated sequence
      {CP_UTF8, 0, "\xc0\xaf", 2, 2, u"\uFFFD\uFFFD", 0},     // overlong
      {CP_UTF8, 0, "\xed\xa0\x80", 3, 3, u"\uFFFD\uFFFD\uFFFD", 0},  // encoded surrogate
      {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, 0, u"", ERROR_NO_UNICODE_TRANSLATION},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "\xf4\x90\x80\x80", 4, 0, u"", ERROR_NO_UNICODE_TRANSLATION},
      {28591, 0, "\xe9\xff", 2, 2, u"éÿ", 0},
      // Bad arguments.
      {CP_UTF8, MB_PRECOMPOSED, "a", 1, 0, u"", ERROR_INVALID_FLAGS},  // CP_UTF8 takes no such flag
      {CP_UTF8, 0, "a", 0, 0, u"", ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "a", -2, 0, u"", ERROR_INVALID_PARAMETER},
      {CP_UTF7, 0, "a", 1, 0, u"", ERROR_INVALID_PARAMETER},
      {932, 0, "a", 1, 0, u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    const Decoded d = to_wide(c.cp, c.flags, c.in, c.length);
    EXPECT_EQ(d.size, c.size) << c.in;
    EXPECT_EQ(d.text, c.out) << c.in;
    if (c.size == 0) {
      EXPECT_EQ(d.error, c.error) << c.in;
    }
  }
}

TEST(CodePage, WideCharToMultiByteTable) {
  struct Case {
    UINT cp;
    DWORD flags;
    std::u16string in;
    int length;
    int size;
    std::string out;
    DWORD error;
  } cases[] = {
      {CP_UTF8, 0, u"abc", -1, 4, std::string("abc", 4), 0},
      {CP_ACP, 0, u"Grüße €", 7, 11, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", 0},
      {CP_UTF8, 0, u"\U0001F600", 2, 4, "\xf0\x9f\x98\x80", 0},
      {CP_UTF8, 0, std::u16string(u"x\xD800y", 3), 3, 5, "x\xef\xbf\xbdy", 0},  // lone surrogate
      {CP_UTF8, WC_ERR_INVALID_CHARS, std::u16string(u"\xDC00", 1), 1, 0, "", ERROR_NO_UNICODE_TRANSLATION},
      {28591, 0, u"é€", 2, 2, "\xe9?", 0},
      {CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, 0, "", ERROR_INVALID_FLAGS},
      {CP_UTF8, 0, u"a", 0, 0, "", ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    const int n = WideCharToMultiByte(c.cp, c.flags, c.in.data(), c.length, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(n, c.size) << c.out;
    if (n == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.out;
      continue;
    }
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.in.data(), c.length, out.data(), n, nullptr, nullptr), n);
    EXPECT_EQ(out, c.out);
  }
}

TEST(CodePage, BufferTooSmallAndDefaultCharacters) {
  WCHAR wide[3];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);  // needs 4 with the terminator
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"€", 1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // CP_UTF8 refuses the default-character arguments; the ANSI page (UTF-8 here) takes them.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", 1, narrow, 2, nullptr, &used), 1);
  EXPECT_FALSE(used);
  char out[4] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xD800", 2, out, 4, "#", &used), 2);
  EXPECT_TRUE(used);
  EXPECT_STREQ(out, "a#");
}

TEST(CodePage, StringHelpers) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA("abcd"), 4);
  struct Case {
    const char16_t *a, *b;
    int ordinal, ignore_case;  // sign of the comparison
  } cases[] = {
      {u"abc", u"abc", 0, 0},   {u"abc", u"ABC", 1, 0},    {u"abc", u"abd", -1, -1},
      {u"ab", u"abc", -1, -1},  {u"Grüße", u"GRÜSSE", 1, 1}, {u"ÄÖÜ", u"äöü", -1, 0},
      {u"Straße", u"straße", -1, 0},
  };
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(lstrcmpW(c.a, c.b)), c.ordinal);
    EXPECT_EQ(sign(lstrcmpiW(c.a, c.b)), c.ignore_case);
    EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, TRUE), CSTR_EQUAL + c.ignore_case);
  }
  WCHAR buffer[8];
  lstrcpyW(buffer, u"ab");
  lstrcatW(buffer, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  lstrcpynW(buffer, u"wxyz", 3);
  EXPECT_EQ(std::u16string(buffer), u"wx");
}

}  // namespace
