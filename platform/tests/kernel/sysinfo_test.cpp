// System time, version, locale information and the process heap.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "windows.h"

namespace {

TEST(SystemTime, UtcMatchesTheClock) {
  SYSTEMTIME st;
  std::memset(&st, 0xAB, sizeof st);
  GetSystemTime(&st);
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(st.wYear, utc.tm_year + 1900);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LT(st.wMilliseconds, 1000);
  EXPECT_LT(st.wDayOfWeek, 7);
}

TEST(Version, SixPointTwo) {
  const DWORD v = GetVersion();
  EXPECT_EQ(LOBYTE(LOWORD(v)), 6);
  EXPECT_EQ(HIBYTE(LOWORD(v)), 2);
  EXPECT_EQ(HIWORD(v), 9200);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
}

struct LocaleCase {
  LCID lcid;
  LCTYPE type;
  const char16_t *text;
};

TEST(LocaleInfo, ItemsOfTheKnownLocales) {
  const LocaleCase cases[] = {
      {0x0409, LOCALE_SDECIMAL, u"."},       {0x0409, LOCALE_STHOUSAND, u","},
      {0x0407, LOCALE_SDECIMAL, u","},       {0x0407, LOCALE_STHOUSAND, u"."},
      {0x040C, LOCALE_SDECIMAL, u","},       {0x0C0A, LOCALE_SDECIMAL, u","},
      {0x0415, LOCALE_SDECIMAL, u","},       {0x0415, LOCALE_SNAME, u"pl-PL"},
      {LOCALE_USER_DEFAULT, LOCALE_SNAME, u"en-US"},
      {LOCALE_SYSTEM_DEFAULT, LOCALE_SISO639LANGNAME, u"en"},
      {0x0407, LOCALE_SISO3166CTRYNAME, u"DE"}, {0x0407, LOCALE_ILANGUAGE, u"0407"},
      {0x0409, LOCALE_SENGLANGUAGE, u"English"},
  };
  for (const auto &c : cases) {
    char16_t buf[32];
    const int n = GetLocaleInfoW(c.lcid, c.type, buf, 32);
    EXPECT_EQ(n, int(std::char_traits<char16_t>::length(c.text)) + 1) << std::hex << c.lcid << " " << c.type;
    EXPECT_EQ(std::u16string(buf), c.text) << std::hex << c.lcid << " " << c.type;
    EXPECT_EQ(GetLocaleInfoW(c.lcid, c.type, nullptr, 0), n);
  }
  char a[8];
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SDECIMAL, a, 8), 2);
  EXPECT_STREQ(a, ",");

  DWORD number = 0;
  EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&number), 2), 2);
  EXPECT_EQ(number, 0x0407u);

  char16_t small[1];
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SNAME, small, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoW(0x0409, 0x7777, small, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(0x0411, LOCALE_SNAME, small, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SNAME | LOCALE_RETURN_NUMBER, small, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
}

TEST(ProcessHeap, AllocatesZeroesResizesAndFrees) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  auto *p = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 64u);
  std::memset(p, 7, 64);
  p = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[63], 7);
  EXPECT_EQ(p[64], 0);
  EXPECT_EQ(p[4095], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 4096u);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 8192), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 16), p);
  EXPECT_EQ(HeapSize(heap, 0, p), 16u);
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  int not_a_heap;
  EXPECT_EQ(HeapAlloc(&not_a_heap, 0, 8), nullptr);
  EXPECT_FALSE(HeapFree(&not_a_heap, 0, nullptr));
}

}  // namespace
