// DECIMAL conversions: rounding to integers, formatting, parsing, doubles and comparison.
#include <gtest/gtest.h>

#include <cmath>

#include "oleauto.h"
#include "value_test_util.h"
#include "wxp/scoped_bstr.h"

namespace {

using wxtest::make_dec;

// A decimal from a text, through the parser under test's sibling VarDecFromStr.
DECIMAL dec(const char16_t *text) {
  DECIMAL d;
  HRESULT hr = VarDecFromStr(text, 0, 0, &d);
  // This reports with EXPECT_EQ because ASSERT_EQ needs a function returning void, and this one
  // has to hand back the decimal.
  EXPECT_EQ(hr, S_OK) << wxp::utf16_to_utf8(text);
  return d;
}

// One row: the decimal given, the result expected and the LONG expected. On rows that fail, out is
// just a filler, since the loop then compares with its own marker.
struct I4Case {
  DECIMAL in;
  HRESULT hr;
  LONG out;
};

// Parity counts just for an exact half: 9.5 and 10.5 both give 10, while 2.51 lies above the half
// and gives 3. The range applies to the rounded value, so 2147483647.5 becomes 2147483648 and
// overflows, but -2147483648.5 becomes -2147483648 and still fits.
TEST(Decimal, I4FromDecRoundsHalfToEven) {
  // The largest LONG. The rows build kMax * 10 + digit at scale 1 to put a digit behind the point;
  // that product needs more than 32 bits, hence ULONGLONG.
  const ULONGLONG kMax = 2147483647ull;
  const I4Case cases[] = {
      {make_dec(1, false, 0, 95), S_OK, 10},        // 9.5
      {make_dec(1, false, 0, 105), S_OK, 10},       // 10.5
      {make_dec(1, true, 0, 25), S_OK, -2},         // -2.5
      {make_dec(1, true, 0, 35), S_OK, -4},         // -3.5
      {make_dec(2, false, 0, 251), S_OK, 3},        // 2.51
      {make_dec(2, false, 0, 1249), S_OK, 12},      // 12.49
      {make_dec(1, false, 0, 120), S_OK, 12},       // 12.0
      {make_dec(0, false, 0, kMax), S_OK, 2147483647},
      {make_dec(1, false, 0, kMax * 10 + 4), S_OK, 2147483647},   // 2147483647.4
      {make_dec(1, false, 0, kMax * 10 + 5), DISP_E_OVERFLOW, 0}, // 2147483647.5 rounds up
      {make_dec(1, true, 0, (kMax + 1) * 10 + 5), S_OK, INT32_MIN},     // -2147483648.5 to even
      {make_dec(0, true, 0, kMax + 2), DISP_E_OVERFLOW, 0},
      {make_dec(28, false, 0, 5), S_OK, 0},          // 5e-28
      {make_dec(0, false, 1, 0), DISP_E_OVERFLOW, 0},  // 2^64
      {make_dec(0, true, 0, 0), S_OK, 0},            // negative zero
  };
  for (const auto &c : cases) {
    // No row expects 77, so finding it after a failed call shows that the output was not written.
    LONG out = 77;
    EXPECT_EQ(VarI4FromDec(&c.in, &out), c.hr) << wxtest::decimal_text(c.in);
    EXPECT_EQ(out, c.hr == S_OK ? c.out : 77) << wxtest::decimal_text(c.in);
  }
}

TEST(Decimal, MalformedDecimalsAreInvalidArguments) {
  // A DECIMAL's scale runs from 0 to 28, so 29 is the first value out of range. make_dec stores it
  // unchecked.
  DECIMAL bad_scale = make_dec(29, false, 0, 1);
  DECIMAL bad_sign = make_dec(0, false, 0, 1);
  // A well-formed sign byte is 0 or DECIMAL_NEG; this is neither.
  bad_sign.sign = 0x01;
  LONG l;
  // Starts null, so the check after the refused call shows that no string was handed out that
  // would need freeing.
  BSTR b = nullptr;
  EXPECT_EQ(VarI4FromDec(&bad_scale, &l), E_INVALIDARG);
  EXPECT_EQ(VarI4FromDec(&bad_sign, &l), E_INVALIDARG);
  EXPECT_EQ(VarBstrFromDec(&bad_scale, 0, 0, &b), E_INVALIDARG);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(VarI4FromDec(nullptr, &l), E_INVALIDARG);
  DECIMAL ok = make_dec(0, false, 0, 1);
  EXPECT_EQ(VarI4FromDec(&ok, nullptr), E_INVALIDARG);
  // The well-formed operand comes first, so the refusal can come only from looking at the second
  // one as well.
  EXPECT_EQ(VarDecCmp(&ok, &bad_scale), E_INVALIDARG);
}

struct TextCase {
  DECIMAL in;
  const char *text;
};

// Zeros are cut after the point only: 1250 at scale 2 is 12.50 and prints as 12.5, and 100 at
// scale 2 is 1.00 and loses its point too. A zero with the sign set prints without the minus.
TEST(Decimal, BstrFromDecWritesPointNoGroupingNoTrailingZeros) {
  // With Hi32 and Lo64 all ones the coefficient is 2^96 - 1, the largest there is, with 29 digits.
  // Scale 28 puts the point after its first digit, scale 0 leaves it whole.
  const TextCase cases[] = {
      {make_dec(2, false, 0, 1234), "12.34"},
      {make_dec(1, true, 0, 5), "-0.5"},
      {make_dec(0, false, 0, 0), "0"},
      {make_dec(3, true, 0, 0), "0"},
      {make_dec(2, false, 0, 1250), "12.5"},
      {make_dec(2, false, 0, 100), "1"},
      {make_dec(0, false, 0, 1234567), "1234567"},
      {make_dec(28, false, 0, 1), "0.0000000000000000000000000001"},
      {make_dec(28, true, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull), "-7.9228162514264337593543950335"},
      {make_dec(0, false, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull), "79228162514264337593543950335"},
  };
  for (const auto &c : cases) {
    wxp::ScopedBstr out;
    ASSERT_EQ(VarBstrFromDec(&c.in, 0, LOCALE_NOUSEROVERRIDE, out.receive()), S_OK);
    EXPECT_EQ(wxtest::utf8(out.get()), c.text) << wxtest::decimal_text(c.in);
  }
}

// One row: a text, the result of parsing it and, for S_OK, what the decimal must look like.
// Failing rows carry a null back, which must not reach the comparison.
struct ParseCase {
  const char16_t *text;
  HRESULT hr;
  const char *back;  // VarBstrFromDec of the result
  // Scale of the parsed decimal itself, checked apart because the text form hides it: 1e-40 reads
  // back as "0" yet has scale 28.
  int scale;
};

TEST(Decimal, DecFromStrParsesAndRoundsToTheRange) {
  // An exponent moves the scale, which cannot go below 0: 25E-1 is 25 at scale 1, but 1.5e3
  // becomes 1500 at scale 0. Digits past the 28th place are rounded half to even, so 1.5e-28 gives
  // 2e-28, and a 5 dropped after an 8 leaves the 8.
  const ParseCase cases[] = {
      {u"12.34", S_OK, "12.34", 2},
      {u"  -0.5  ", S_OK, "-0.5", 1},
      {u"+7", S_OK, "7", 0},
      {u"1,234,567.5", S_OK, "1234567.5", 1},
      {u"1.5e3", S_OK, "1500", 0},
      {u"25E-1", S_OK, "2.5", 1},
      {u".5", S_OK, "0.5", 1},
      {u"79228162514264337593543950335", S_OK, "79228162514264337593543950335", 0},
      {u"79228162514264337593543950336", DISP_E_OVERFLOW, nullptr, 0},
      {u"1e29", DISP_E_OVERFLOW, nullptr, 0},
      // 30 significant digits: the last is rounded away, half to even.
      {u"1.23456789012345678901234567885", S_OK, "1.2345678901234567890123456788", 28},
      {u"0.00000000000000000000000000015", S_OK, "0.0000000000000000000000000002", 28},
      {u"1e-40", S_OK, "0", 28},
      {u"", DISP_E_TYPEMISMATCH, nullptr, 0},
      {u"abc", DISP_E_TYPEMISMATCH, nullptr, 0},
      {u"1.2.3", DISP_E_TYPEMISMATCH, nullptr, 0},
      {u"1e", DISP_E_TYPEMISMATCH, nullptr, 0},
      {u",5", DISP_E_TYPEMISMATCH, nullptr, 0},
  };
  for (const auto &c : cases) {
    // Recognisable contents: the 9 in Hi32 must still be there after a failed parse.
    DECIMAL d = make_dec(9, false, 9, 9);
    EXPECT_EQ(VarDecFromStr(c.text, 0, 0, &d), c.hr) << wxp::utf16_to_utf8(c.text);
    if (c.hr != S_OK) {
      EXPECT_EQ(d.Hi32, 9u) << "untouched on failure";
      continue;
    }
    EXPECT_EQ(d.scale, c.scale) << wxp::utf16_to_utf8(c.text);
    wxp::ScopedBstr back;
    ASSERT_EQ(VarBstrFromDec(&d, 0, 0, back.receive()), S_OK);
    EXPECT_EQ(wxtest::utf8(back.get()), c.back) << wxp::utf16_to_utf8(c.text);
  }
}

struct R8Case {
  double in;
  HRESULT hr;
  const char *text;
};

// The digits are counted from the first nonzero one, not from the point: 123456789012345678 keeps
// 123456789012346, rounded up by the 6 that follows, and is filled with zeros. 1e-30 is below the
// smallest step of 1e-28 and becomes 0 without an error, whereas 8e28 exceeds the maximum of about
// 7.92e28.
TEST(Decimal, DecFromR8KeepsFifteenSignificantDigits) {
  const R8Case cases[] = {
      {0.1, S_OK, "0.1"},
      {-2.5, S_OK, "-2.5"},
      {1.0 / 3.0, S_OK, "0.333333333333333"},
      {123456789012345678.0, S_OK, "123456789012346000"},
      {1e-30, S_OK, "0"},
      {0.0, S_OK, "0"},
      {7.9e28, S_OK, "79000000000000000000000000000"},
      {8e28, DISP_E_OVERFLOW, nullptr},
      {NAN, DISP_E_OVERFLOW, nullptr},
  };
  for (const auto &c : cases) {
    DECIMAL d;
    ASSERT_EQ(VarDecFromR8(c.in, &d), c.hr) << c.in;
    if (c.hr != S_OK) continue;
    wxp::ScopedBstr text;
    ASSERT_EQ(VarBstrFromDec(&d, 0, 0, text.receive()), S_OK);
    EXPECT_EQ(wxtest::utf8(text.get()), c.text) << c.in;
  }
}

TEST(Decimal, IntegersAndDoublesComeBack) {
  DECIMAL d;
  // INT32_MIN has the magnitude 2147483648, which no positive LONG can hold, so it tests both
  // directions where a plain 32-bit negation would overflow.
  ASSERT_EQ(VarDecFromI4(INT32_MIN, &d), S_OK);
  LONG l = 0;
  ASSERT_EQ(VarI4FromDec(&d, &l), S_OK);
  EXPECT_EQ(l, INT32_MIN);
  EXPECT_EQ(d.sign, DECIMAL_NEG);
  // In a VARIANT this field lies over the type field, so it is expected to be zero and not left as
  // found.
  EXPECT_EQ(d.wReserved, 0);

  double r = 0;
  // The result of dec() is a temporary whose address cannot be taken. Assigning it to d first
  // gives an object to point at, and the same form is used below.
  ASSERT_EQ(VarR8FromDec(&(d = dec(u"12.375")), &r), S_OK);
  EXPECT_DOUBLE_EQ(r, 12.375);
  ASSERT_EQ(VarR8FromDec(&(d = dec(u"-0.0000000000000000000000000001")), &r), S_OK);
  EXPECT_DOUBLE_EQ(r, -1e-28);

  CY cy;
  // A CY counts ten-thousandths: 1.23455 is 12345.5 of them and goes to the even 12346, 1.23445 is
  // 12344.5 and goes to 12344.
  ASSERT_EQ(VarCyFromDec(&(d = dec(u"1.23455")), &cy), S_OK);
  EXPECT_EQ(cy.int64, 12346) << "half to even at the fourth place";
  ASSERT_EQ(VarCyFromDec(&(d = dec(u"1.23445")), &cy), S_OK);
  EXPECT_EQ(cy.int64, 12344);
  // 1e18 would be 1e22 ten-thousandths, beyond the 64-bit limit of about 9.22e18.
  ASSERT_EQ(VarCyFromDec(&(d = dec(u"1e18")), &cy), DISP_E_OVERFLOW);
}

struct CmpCase {
  const char16_t *a, *b;
  HRESULT result;
};

TEST(Decimal, CompareAcrossScalesAndSigns) {
  // The last two rows have the same 96-bit coefficient at scales 0 and 28, so the scale alone
  // decides. Bringing them to one scale takes a factor of 10^28, far more than 96 bits can hold,
  // and both orders are tried.
  const CmpCase cases[] = {
      {u"1.50", u"1.5", VARCMP_EQ},
      {u"-0", u"0", VARCMP_EQ},
      {u"-1", u"0.5", VARCMP_LT},
      {u"-1", u"-2", VARCMP_GT},
      {u"0.0000000000000000000000000001", u"0", VARCMP_GT},
      {u"79228162514264337593543950335", u"7.9228162514264337593543950335", VARCMP_GT},
      {u"7.9228162514264337593543950335", u"79228162514264337593543950335", VARCMP_LT},
  };
  for (const auto &c : cases) {
    DECIMAL a = dec(c.a), b = dec(c.b);
    EXPECT_EQ(VarDecCmp(&a, &b), c.result) << wxp::utf16_to_utf8(c.a) << " vs " << wxp::utf16_to_utf8(c.b);
  }
  DECIMAL x = dec(u"2.5"), neg;
  ASSERT_EQ(VarDecNeg(&x, &neg), S_OK);
  EXPECT_EQ(VarDecCmp(&neg, &(x = dec(u"-2.5"))), VARCMP_EQ);
  // Only the sign bit flips, whatever else the sign byte holds.
  x = dec(u"1");
  // Every bit but the sign bit is set. Negation must give 0xFF; writing DECIMAL_NEG over the byte
  // would give 0x80 and lose the rest.
  x.sign = 0x7F;
  ASSERT_EQ(VarDecNeg(&x, &neg), S_OK);
  EXPECT_EQ(neg.sign, 0xFF);
  EXPECT_EQ(neg.Lo64, 1u);
}

}  // namespace
