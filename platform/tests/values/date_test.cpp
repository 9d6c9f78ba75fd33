// DATE conversions: SystemTimeToVariantTime, VariantTimeToSystemTime, UDATEs and date texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "oleauto.h"
#include "value_test_util.h"
#include "wxp/scoped_bstr.h"

namespace {

// Fills in the fields without checking them, so that impossible dates can be built for the failure
// tests. Each number is cut to 16 bits, and wDayOfWeek stays 0.
SYSTEMTIME st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME t{};
  t.wYear = WORD(y);
  t.wMonth = WORD(mo);
  t.wDay = WORD(d);
  t.wHour = WORD(h);
  t.wMinute = WORD(mi);
  t.wSecond = WORD(s);
  t.wMilliseconds = WORD(ms);
  return t;
}

// day_of_week counts from Sunday as 0. It is compared only for the direction from DATE to fields,
// because st() does not set it.
struct DateCase {
  SYSTEMTIME fields;
  double date;
  int day_of_week;
};

// Both directions of the same correspondence.
TEST(Date, FieldsAndDatesCorrespond) {
  // The whole part of a DATE picks the day, and the fraction, without its sign, the time. So -1.25
  // is day -1 (1899-12-29) plus a quarter of a day, 6:00, and lies later than -1.0 although the
  // number is smaller.
  const DateCase cases[] = {
      {st(1899, 12, 30), 0.0, 6},
      {st(1899, 12, 30, 12), 0.5, 6},
      {st(1900, 1, 1), 2.0, 1},
      {st(1900, 1, 1, 12), 2.5, 1},
      {st(1900, 1, 2, 6), 3.25, 2},
      {st(1899, 12, 29), -1.0, 5},
      {st(1899, 12, 29, 6), -1.25, 5},   // negative days keep a positive time fraction
      {st(1899, 12, 28, 18), -2.75, 4},
      {st(1900, 2, 28), 60.0, 3},
      {st(1900, 3, 1), 61.0, 4},          // 1900 is no leap year
      {st(2000, 2, 29), 36585.0, 2},
      {st(2000, 1, 1), 36526.0, 6},
      {st(100, 1, 1), -657434.0, 5},
      {st(100, 1, 1, 12), -657434.5, 5},
      {st(9999, 12, 31), 2958465.0, 5},
      {st(9999, 12, 31, 18), 2958465.75, 5},
  };
  for (const auto &c : cases) {
    SYSTEMTIME in = c.fields;
    double d = 1234;
    ASSERT_TRUE(SystemTimeToVariantTime(&in, &d)) << c.date;
    EXPECT_DOUBLE_EQ(d, c.date);

    SYSTEMTIME out;
    // Filled with junk so that a field the function leaves unwritten, such as the milliseconds,
    // shows up as a wrong value.
    std::memset(&out, 0xAB, sizeof out);
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &out)) << c.date;
    EXPECT_EQ(out.wYear, c.fields.wYear) << c.date;
    EXPECT_EQ(out.wMonth, c.fields.wMonth) << c.date;
    EXPECT_EQ(out.wDay, c.fields.wDay) << c.date;
    EXPECT_EQ(out.wHour, c.fields.wHour) << c.date;
    EXPECT_EQ(out.wMinute, c.fields.wMinute) << c.date;
    EXPECT_EQ(out.wSecond, c.fields.wSecond) << c.date;
    EXPECT_EQ(out.wMilliseconds, 0) << c.date;
    EXPECT_EQ(out.wDayOfWeek, c.day_of_week) << c.date;
  }
}

// Milliseconds are dropped, not rounded: 4:05:06.999 gives the same DATE as 4:05:06.
TEST(Date, SystemTimeIgnoresMillisecondsAndRejectsBadFields) {
  SYSTEMTIME with_ms = st(2001, 2, 3, 4, 5, 6, 999);
  SYSTEMTIME without = st(2001, 2, 3, 4, 5, 6, 0);
  double a, b;
  ASSERT_TRUE(SystemTimeToVariantTime(&with_ms, &a));
  ASSERT_TRUE(SystemTimeToVariantTime(&without, &b));
  EXPECT_EQ(a, b);

  // Day 32 is refused, while up to 31 a day would be repaired. Day 0 of January 100 fails because
  // the day before it lies below the range. Month 300 and day 0xFFFF catch checks that narrow or
  // sign-extend the field.
  const SYSTEMTIME bad[] = {
      st(10000, 1, 1), st(2001, 300, 1), st(2001, 0, 1), st(2001, 13, 1), st(100, 1, 0),
      st(2001, 1, 32), st(2001, 2, 0xFFFF), st(2001, 1, 1, 24), st(2001, 1, 1, 0, 60), st(2001, 1, 1, 0, 0, 60),
  };
  for (SYSTEMTIME t : bad) {
    double d = 42;
    EXPECT_FALSE(SystemTimeToVariantTime(&t, &d)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(d, 42) << "untouched on failure";
  }
}

// Windows repairs the day (only the day): up to 31 it counts on into the next month, and day 0
// is the last day of the previous month.
TEST(Date, SystemTimeAndUdateRepairTheDay) {
  // February 2001 has 28 days, so its day 31 becomes March 3. In the last row both repairs meet:
  // year 0 is read as 2000, and day 0 of its January is 1999-12-31.
  struct {
    SYSTEMTIME given, same_as;
  } cases[] = {
      {st(2001, 2, 29), st(2001, 3, 1)},
      {st(2001, 2, 31, 6), st(2001, 3, 3, 6)},
      {st(2000, 2, 30), st(2000, 3, 1)},
      {st(2001, 4, 31, 23, 59, 59), st(2001, 5, 1, 23, 59, 59)},
      {st(2001, 2, 0), st(2001, 1, 31)},
      {st(2000, 3, 0, 12), st(2000, 2, 29, 12)},
      {st(2001, 1, 0), st(2000, 12, 31)},
      {st(1899, 11, 31, 6), st(1899, 12, 1, 6)},  // before day 0: the fraction stays positive
      {st(100, 2, 0), st(100, 1, 31)},
      {st(9999, 11, 31), st(9999, 12, 1)},
      // Years below 100 are two-digit years.
      {st(90, 6, 1), st(1990, 6, 1)},
      {st(29, 6, 1), st(2029, 6, 1)},
      {st(0, 1, 0), st(1999, 12, 31)},
  };
  for (auto c : cases) {
    double got = 42, want = 0;
    // The wanted value comes from the same function given a valid date, which the correspondence
    // test checks against fixed numbers.
    ASSERT_TRUE(SystemTimeToVariantTime(&c.same_as, &want));
    EXPECT_TRUE(SystemTimeToVariantTime(&c.given, &got))
        << c.given.wYear << "-" << c.given.wMonth << "-" << c.given.wDay;
    EXPECT_EQ(got, want) << c.given.wYear << "-" << c.given.wMonth << "-" << c.given.wDay;
    UDATE u{};
    u.st = c.given;
    DATE from_udate = 42;
    // Both functions must repair in the same way, or a date would depend on the route it took.
    EXPECT_EQ(VarDateFromUdate(&u, 0, &from_udate), S_OK);
    EXPECT_EQ(from_udate, want);
  }
}

struct RoundCase {
  double date;
  SYSTEMTIME expect;
};

TEST(Date, VariantTimeRoundsToTheNearestSecond) {
  const double sec = 1.0 / 86400.0;
  const RoundCase cases[] = {
      {2.0 + 0.4 * sec, st(1900, 1, 1, 0, 0, 0)},
      {2.0 + 0.6 * sec, st(1900, 1, 1, 0, 0, 1)},
      {2.0 + 59.5001 * sec, st(1900, 1, 1, 0, 1, 0)},
      {3.0 - 0.2 * sec, st(1900, 1, 2, 0, 0, 0)},     // rounds into the next day
      {-1.0 - 0.9999999, st(1899, 12, 30, 0, 0, 0)},  // 1899-12-29 23:59:59.99 rounds forward
      {-1.0 - 0.5 * sec - 1e-9, st(1899, 12, 29, 0, 0, 1)},
  };
  for (const auto &c : cases) {
    SYSTEMTIME out;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &out)) << c.date;
    EXPECT_EQ(out.wYear, c.expect.wYear) << c.date;
    EXPECT_EQ(out.wMonth, c.expect.wMonth) << c.date;
    EXPECT_EQ(out.wDay, c.expect.wDay) << c.date;
    EXPECT_EQ(out.wHour, c.expect.wHour) << c.date;
    EXPECT_EQ(out.wMinute, c.expect.wMinute) << c.date;
    EXPECT_EQ(out.wSecond, c.expect.wSecond) << c.date;
  }
}

TEST(Date, VariantTimeOutsideTheRangeFails) {
  const double sec = 1.0 / 86400.0;
  // The value a tenth of a second before 2958466 still lies within the last day, but rounds to a
  // midnight outside the range, so the range has to hold after rounding too.
  for (double d : {-657435.0, -657434.0 - 1.0, 2958466.0, 2958465.0 + 1.0 - 0.1 * sec, 1e300, double(NAN)}) {
    SYSTEMTIME out = st(1, 2, 3);
    EXPECT_FALSE(VariantTimeToSystemTime(d, &out)) << d;
    EXPECT_EQ(out.wYear, 1) << "untouched on failure";
  }
  SYSTEMTIME out;
  // The first day reaches down towards -657435, as its time is counted away from zero. 0.99999 of
  // a day is 86399.1 seconds, which rounds to 23:59:59.
  EXPECT_TRUE(VariantTimeToSystemTime(-657434.99999, &out)) << "the last second of 0100-01-01";
  EXPECT_EQ(out.wSecond, 59);
}

TEST(Date, UdateCarriesTheDayOfYear) {
  UDATE u;
  ASSERT_EQ(VarUdateFromDate(36585.75, 0, &u), S_OK);  // 2000-02-29 18:00
  EXPECT_EQ(u.st.wYear, 2000);
  // 31 days of January and 29 of February.
  EXPECT_EQ(u.wDayOfYear, 60);
  EXPECT_EQ(u.st.wHour, 18);
  DATE back = 0;
  ASSERT_EQ(VarDateFromUdate(&u, 0, &back), S_OK);
  EXPECT_DOUBLE_EQ(back, 36585.75);
  ASSERT_EQ(VarDateFromUdate(&u, VAR_DATEVALUEONLY, &back), S_OK);
  EXPECT_DOUBLE_EQ(back, 36585.0);
  u.st.wMonth = 13;
  // A month beyond 12 is an error; only days are repaired.
  EXPECT_EQ(VarDateFromUdate(&u, 0, &back), E_INVALIDARG);
  EXPECT_EQ(VarUdateFromDate(1e9, 0, &u), E_INVALIDARG);
}

struct TextCase {
  double date;
  ULONG flags;
  const char *text;
};

// A midnight is written as a date alone, and day 0 as a time alone; otherwise both appear. 0.0 is
// both at once and shows the time. The flags force one part, and years get no leading zeros.
TEST(Date, BstrFromDateWritesTheEnglishFormats) {
  const TextCase cases[] = {
      {0.0, 0, "12:00:00 AM"},
      {0.5, 0, "12:00:00 PM"},
      {0.75, 0, "6:00:00 PM"},
      {36526.0, 0, "1/1/2000"},
      {36526.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0, 0, "1/1/2000 1:04:05 PM"},
      {36526.25, VAR_DATEVALUEONLY, "1/1/2000"},
      {36526.25, VAR_TIMEVALUEONLY, "6:00:00 AM"},
      {-1.25, 0, "12/29/1899 6:00:00 AM"},
      {-657434.0, 0, "1/1/100"},
  };
  for (const auto &c : cases) {
    wxp::ScopedBstr out;
    ASSERT_EQ(VarBstrFromDate(c.date, 0, c.flags, out.receive()), S_OK) << c.date;
    EXPECT_EQ(wxtest::utf8(out.get()), c.text) << c.date;
  }
  BSTR none = nullptr;
  EXPECT_EQ(VarBstrFromDate(1e7, 0, 0, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

// For a text that fails, date is not used: the output must keep its earlier value.
struct ParseCase {
  const char16_t *text;
  HRESULT hr;
  double date;
};

TEST(Date, DateFromStrReadsDatesAndTimes) {
  const double sec = 1.0 / 86400.0;
  // Numbers that fit only one role decide the order. In "13-1-1970" 13 cannot be a month, so it is
  // the day; in "33-Jan" 33 cannot be a day, so it is the year 1933. Where both orders fit, the
  // month comes first: "1 2 1970" is January 2. 47045 is 13:04:05 in seconds.
  const ParseCase cases[] = {
      {u"1/1/2000", S_OK, 36526.0},
      {u"2000-01-01", S_OK, 36526.0},
      {u"2000/1/1 12:00", S_OK, 36526.5},
      {u"1/1/2000 1:04:05 PM", S_OK, 36526.0 + 47045 * sec},
      {u"12:00:00 AM", S_OK, 0.0},
      {u"6:30 pm", S_OK, 0.5 + 0.25 + 1800 * sec},
      {u"  12/29/1899 6:00  ", S_OK, -1.25},
      {u"1/1/29", S_OK, 47119.0},   // two-digit years below 30 are 20xx
      {u"1/1/30", S_OK, 10959.0},
      {u"January 2, 2000", S_OK, 36527.0},
      {u"jan 2 2000 6:00 AM", S_OK, 36527.25},
      {u"2 January 2000", S_OK, 36527.0},
      {u"2-Jan-2000", S_OK, 36527.0},
      {u"Sep 1, 99", S_OK, 36404.0},
      {u"Janu 2, 2000", DISP_E_TYPEMISMATCH, 0},
      {u"2-Jan 2000", DISP_E_TYPEMISMATCH, 0},
      {u"2/30/2000", DISP_E_TYPEMISMATCH, 0},
      {u"13:00 PM", DISP_E_TYPEMISMATCH, 0},
      {u"hello", DISP_E_TYPEMISMATCH, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2000 x", DISP_E_TYPEMISMATCH, 0},
      // Texts that end right after a name or a separator.
      {u"33-Jan", S_OK, 12055.0},  // month and two-digit year: January 1933
      {u"2-Jan-", DISP_E_TYPEMISMATCH, 0},
      {u"Jan", DISP_E_TYPEMISMATCH, 0},
      {u"1/", DISP_E_TYPEMISMATCH, 0},
      {u"12:", DISP_E_TYPEMISMATCH, 0},
      {u"1/1/2000 12:00 ", S_OK, 36526.5},
      // Hours with AM or PM, dates without a year or a day, other separators.
      {u"1 am", S_OK, 3600 * sec},
      {u"1 PM", S_OK, 13 * 3600 * sec},
      {u"00:00 pm", S_OK, 0.5},
      {u"12:30 am", S_OK, 1800 * sec},
      {u"January 1970", S_OK, 25569.0},
      {u"1/1970", S_OK, 25569.0},
      {u"1 2 1970", S_OK, 25570.0},
      {u"2 January, 1970", S_OK, 25570.0},
      {u"2/Jan/1970", S_OK, 25570.0},
      {u"13-1-1970", S_OK, 25581.0},
      {u"1970-1-13", S_OK, 25581.0},
      {u"1/2/1970 1:30:15 pm", S_OK, 25570.0 + (13 * 3600 + 30 * 60 + 15) * sec},
      {u"1/2-1970", DISP_E_TYPEMISMATCH, 0},
      {u"1/2/3/4", DISP_E_TYPEMISMATCH, 0},
      {u"5", DISP_E_TYPEMISMATCH, 0},
      {u"25:00", DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto &c : cases) {
    DATE d = 99;
    // An exact copy on the heap, so that reading past the terminator is caught.
    const size_t n = std::char_traits<char16_t>::length(c.text) + 1;
    std::unique_ptr<char16_t[]> text(new char16_t[n]);
    std::memcpy(text.get(), c.text, n * sizeof(char16_t));
    EXPECT_EQ(VarDateFromStr(text.get(), 0, 0, &d), c.hr) << wxp::utf16_to_utf8(c.text);
    // The tolerance is about a ten-thousandth of a second, enough for the rounding of the time
    // fractions. On failure the 99 stored above must remain.
    EXPECT_NEAR(d, c.hr == S_OK ? c.date : 99, 1e-9) << wxp::utf16_to_utf8(c.text);
  }
}

TEST(Date, DateFromStrKeepsTheDayOrTheTimeOnRequest) {
  DATE d = 0;
  ASSERT_EQ(VarDateFromStr(u"1/2/1970 6:00 PM", 0, VAR_DATEVALUEONLY, &d), S_OK);
  EXPECT_EQ(d, 25570.0);
  ASSERT_EQ(VarDateFromStr(u"1/2/1970 6:00 PM", 0, VAR_TIMEVALUEONLY, &d), S_OK);
  EXPECT_EQ(d, 0.75);
  ASSERT_EQ(VarDateFromStr(u"12/29/1899 6:00 AM", 0, VAR_TIMEVALUEONLY, &d), S_OK);
  // The full DATE would be -1.25; the time taken from it is a positive 0.25, not -0.25.
  EXPECT_EQ(d, 0.25);
}

TEST(Date, DateFromStrWithoutAYearTakesTheCurrentOne) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The second of January also tells the order of day and month: "1/2" read day first would be
  // February 1.
  SYSTEMTIME jan2 = st(now.wYear, 1, 2);
  double expected = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&jan2, &expected));
  for (const char16_t *text : {u"2 January", u"January 2", u"1/2", u"Jan-2"}) {
    DATE d = 0;
    EXPECT_EQ(VarDateFromStr(text, 0, 0, &d), S_OK) << wxp::utf16_to_utf8(text);
    EXPECT_EQ(d, expected) << wxp::utf16_to_utf8(text);
  }
}

}  // namespace
