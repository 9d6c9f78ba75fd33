// Automation arithmetic: the VARIANT operators with their result types, currency and decimal
// arithmetic, rounding, comparison, number parsing and MS-DOS dates, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "oleauto.h"
#include "value_test_util.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"

namespace {

using wxtest::result_text;

using namespace wxtest::values;

using BinaryFn = HRESULT (*)(LPVARIANT, LPVARIANT, LPVARIANT);

struct BinaryCase {
  const char *name;
  BinaryFn fn;
  VARIANT a, b;
  HRESULT hr;
  const char *result;
};

TEST(VarOperators, BinaryResultsAndTypes) {
  const BinaryCase cases[] = {
      // Sums: the wider type, widening on overflow, texts concatenated, Null wins.
      {"add", VarAdd, I2(1), I2(2), S_OK, "VT_I2 3"},
      {"add", VarAdd, UI1(200), UI1(100), S_OK, "VT_I2 300"},
      {"add", VarAdd, I2(32767), I2(1), S_OK, "VT_I4 32768"},
      {"add", VarAdd, I4(2147483647), I4(1), S_OK, "VT_R8 2147483648"},
      {"add", VarAdd, I8(1), I4(2), S_OK, "VT_I8 3"},
      {"add", VarAdd, I4(1), R8(0.5), S_OK, "VT_R8 1.5"},
      {"add", VarAdd, I2(1), R4(0.5f), S_OK, "VT_R4 1.5"},
      {"add", VarAdd, I4(1), R4(0.5f), S_OK, "VT_R8 1.5"},
      {"add", VarAdd, Bool(true), Bool(true), S_OK, "VT_I2 -2"},
      {"add", VarAdd, Empty(), Empty(), S_OK, "VT_I2 0"},
      {"add", VarAdd, Empty(), I4(7), S_OK, "VT_I4 7"},
      {"add", VarAdd, Null(), I4(7), S_OK, "VT_NULL"},
      {"add", VarAdd, Str(u"ab"), Str(u"cd"), S_OK, "VT_BSTR \"abcd\""},
      {"add", VarAdd, Empty(), Str(u"x"), S_OK, "VT_BSTR \"x\""},
      {"add", VarAdd, Str(u"2"), I4(3), S_OK, "VT_R8 5"},
      {"add", VarAdd, Str(u"x"), I4(3), DISP_E_TYPEMISMATCH, ""},
      {"add", VarAdd, Date(1.0), I4(1), S_OK, "VT_DATE 2"},
      {"add", VarAdd, Cy(15000), I4(1), S_OK, "VT_CY 25000/10000"},
      {"add", VarAdd, Cy(15000), R8(1), S_OK, "VT_R8 2.5"},
      {"add", VarAdd, Dec(u"0.1"), R8(0.2), S_OK, "VT_DECIMAL 0.3"},
      {"add", VarAdd, Dec(u"1.5"), Dec(u"1.50"), S_OK, "VT_DECIMAL 3"},
      {"add", VarAdd, Err(), I4(1), DISP_E_TYPEMISMATCH, ""},
      {"sub", VarSub, I2(1), I2(3), S_OK, "VT_I2 -2"},
      {"sub", VarSub, UI1(1), UI1(3), S_OK, "VT_I2 -2"},
      {"sub", VarSub, Date(5.5), Date(1.25), S_OK, "VT_R8 4.25"},
      {"sub", VarSub, Str(u"5"), Str(u"2"), S_OK, "VT_R8 3"},
      {"mul", VarMul, I2(300), I2(300), S_OK, "VT_I4 90000"},
      {"mul", VarMul, Cy(15000), Cy(15000), S_OK, "VT_CY 22500/10000"},
      {"mul", VarMul, Dec(u"1.5"), Dec(u"2.0"), S_OK, "VT_DECIMAL 3"},
      {"mul", VarMul, Date(2), I4(2), S_OK, "VT_R8 4"},
      // Quotients are Double unless a Decimal or a Single with small integers takes part.
      {"div", VarDiv, I4(1), I4(4), S_OK, "VT_R8 0.25"},
      {"div", VarDiv, R4(1), I2(4), S_OK, "VT_R4 0.25"},
      {"div", VarDiv, Dec(u"1"), I4(3), S_OK, "VT_DECIMAL 0.3333333333333333333333333333"},
      {"div", VarDiv, I4(1), I4(0), DISP_E_DIVBYZERO, ""},
      {"div", VarDiv, I4(0), I4(0), DISP_E_OVERFLOW, ""},
      {"div", VarDiv, Null(), I4(0), S_OK, "VT_NULL"},
      // Integer division and remainder: operands rounded, the remainder takes the dividend's sign.
      {"idiv", VarIdiv, I4(7), I4(2), S_OK, "VT_I4 3"},
      {"idiv", VarIdiv, R8(7.5), I2(2), S_OK, "VT_I4 4"},
      {"idiv", VarIdiv, UI1(9), UI1(2), S_OK, "VT_UI1 4"},
      {"idiv", VarIdiv, I2(-7), I2(2), S_OK, "VT_I2 -3"},
      {"idiv", VarIdiv, I4(1), I4(0), DISP_E_DIVBYZERO, ""},
      {"mod", VarMod, I4(-7), I4(3), S_OK, "VT_I4 -1"},
      {"mod", VarMod, I8(10), I4(4), S_OK, "VT_I8 2"},
      {"mod", VarMod, Str(u"10"), I2(4), S_OK, "VT_I4 2"},
      {"pow", VarPow, I4(2), I4(10), S_OK, "VT_R8 1024"},
      {"pow", VarPow, Null(), I4(10), S_OK, "VT_NULL"},
      // Logic: Boolean with Boolean stays Boolean; Null decides only where it cannot matter.
      {"and", VarAnd, Bool(true), Bool(false), S_OK, "VT_BOOL 0"},
      {"and", VarAnd, I2(12), I2(10), S_OK, "VT_I2 8"},
      {"and", VarAnd, UI1(12), UI1(10), S_OK, "VT_UI1 8"},
      {"and", VarAnd, I4(12), R8(10.4), S_OK, "VT_I4 8"},
      {"and", VarAnd, Null(), Bool(false), S_OK, "VT_BOOL 0"},
      {"and", VarAnd, Null(), Bool(true), S_OK, "VT_NULL"},
      {"or", VarOr, Bool(false), Bool(true), S_OK, "VT_BOOL -1"},
      {"or", VarOr, Null(), Bool(true), S_OK, "VT_BOOL -1"},
      {"or", VarOr, Null(), I2(1), S_OK, "VT_NULL"},
      {"xor", VarXor, I2(12), I2(10), S_OK, "VT_I2 6"},
      {"xor", VarXor, Null(), Bool(true), S_OK, "VT_NULL"},
      {"eqv", VarEqv, Bool(true), Bool(true), S_OK, "VT_BOOL -1"},
      {"eqv", VarEqv, I2(0), I2(-1), S_OK, "VT_I2 0"},
      {"imp", VarImp, Bool(true), Bool(false), S_OK, "VT_BOOL 0"},
      {"imp", VarImp, Bool(false), Null(), S_OK, "VT_BOOL -1"},
      {"imp", VarImp, Null(), Bool(true), S_OK, "VT_BOOL -1"},
      {"imp", VarImp, Bool(true), Null(), S_OK, "VT_NULL"},
      // Concatenation: every value as its text, Null as the empty text.
      {"cat", VarCat, Str(u"a"), I4(1), S_OK, "VT_BSTR \"a1\""},
      {"cat", VarCat, Bool(true), Str(u"!"), S_OK, "VT_BSTR \"True!\""},
      {"cat", VarCat, Null(), Str(u"x"), S_OK, "VT_BSTR \"x\""},
      {"cat", VarCat, Null(), Null(), S_OK, "VT_NULL"},
      {"cat", VarCat, R8(1.5), Empty(), S_OK, "VT_BSTR \"1.5\""},
  };
  for (const auto &c : cases) {
    VARIANT a = c.a, b = c.b;
    VARIANT out = raw(VT_I2);
    V_I2(&out) = 0x5A5A;
    const HRESULT hr = c.fn(&a, &b, &out);
    const std::string what = std::string(c.name) + "(" + wxtest::variant_text(c.a) + ", " + wxtest::variant_text(c.b) + ")";
    EXPECT_EQ(hr, c.hr) << what;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result_text(out), c.result) << what;
      VariantClear(&out);
    }
  }
}

using UnaryFn = HRESULT (*)(LPVARIANT, LPVARIANT);

struct UnaryCase {
  const char *name;
  UnaryFn fn;
  VARIANT in;
  HRESULT hr;
  const char *result;
};

HRESULT round2(LPVARIANT in, LPVARIANT out) { return VarRound(in, 2, out); }
HRESULT round0(LPVARIANT in, LPVARIANT out) { return VarRound(in, 0, out); }

TEST(VarOperators, UnaryResultsAndTypes) {
  const UnaryCase cases[] = {
      {"neg", VarNeg, I2(5), S_OK, "VT_I2 -5"},
      {"neg", VarNeg, I2(-32768), S_OK, "VT_I4 32768"},
      {"neg", VarNeg, UI1(5), S_OK, "VT_I2 -5"},
      {"neg", VarNeg, Bool(true), S_OK, "VT_I2 1"},
      {"neg", VarNeg, Empty(), S_OK, "VT_I4 0"},
      {"neg", VarNeg, Null(), S_OK, "VT_NULL"},
      {"neg", VarNeg, Cy(15000), S_OK, "VT_CY -15000/10000"},
      {"neg", VarNeg, Dec(u"2.5"), S_OK, "VT_DECIMAL -2.5"},
      {"neg", VarNeg, Str(u"2.5"), S_OK, "VT_R8 -2.5"},
      {"neg", VarNeg, Err(), DISP_E_TYPEMISMATCH, ""},
      {"abs", VarAbs, I4(-5), S_OK, "VT_I4 5"},
      {"abs", VarAbs, UI1(5), S_OK, "VT_UI1 5"},
      {"abs", VarAbs, R8(-1.5), S_OK, "VT_R8 1.5"},
      {"abs", VarAbs, Dec(u"-2.5"), S_OK, "VT_DECIMAL 2.5"},
      {"fix", VarFix, R8(-1.5), S_OK, "VT_R8 -1"},
      {"int", VarInt, R8(-1.5), S_OK, "VT_R8 -2"},
      {"fix", VarFix, Cy(-15000), S_OK, "VT_CY -10000/10000"},
      {"int", VarInt, Cy(-15000), S_OK, "VT_CY -20000/10000"},
      {"fix", VarFix, Dec(u"-2.7"), S_OK, "VT_DECIMAL -2"},
      {"int", VarInt, Dec(u"-2.7"), S_OK, "VT_DECIMAL -3"},
      {"int", VarInt, Date(1.75), S_OK, "VT_DATE 1"},
      {"int", VarInt, I2(3), S_OK, "VT_I2 3"},
      {"not", VarNot, Bool(true), S_OK, "VT_BOOL 0"},
      {"not", VarNot, I2(0), S_OK, "VT_I2 -1"},
      {"not", VarNot, UI1(0x0F), S_OK, "VT_UI1 240"},
      {"not", VarNot, R8(1.6), S_OK, "VT_I4 -3"},
      {"not", VarNot, Empty(), S_OK, "VT_I2 -1"},
      {"not", VarNot, Null(), S_OK, "VT_NULL"},
      // Rounding is half to even.
      {"round2", round2, R8(0.125), S_OK, "VT_R8 0.12"},
      {"round0", round0, R8(2.5), S_OK, "VT_R8 2"},
      {"round0", round0, R8(3.5), S_OK, "VT_R8 4"},
      {"round2", round2, Cy(12350), S_OK, "VT_CY 12400/10000"},
      {"round2", round2, Cy(12250), S_OK, "VT_CY 12200/10000"},
      {"round2", round2, Dec(u"1.005"), S_OK, "VT_DECIMAL 1"},
      {"round2", round2, Dec(u"1.015"), S_OK, "VT_DECIMAL 1.02"},
      {"round0", round0, I4(7), S_OK, "VT_I4 7"},
  };
  for (const auto &c : cases) {
    VARIANT in = c.in;
    VARIANT out = raw(VT_EMPTY);
    const HRESULT hr = c.fn(&in, &out);
    const std::string what = std::string(c.name) + "(" + wxtest::variant_text(c.in) + ")";
    EXPECT_EQ(hr, c.hr) << what;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result_text(out), c.result) << what;
      VariantClear(&out);
    }
  }
  VARIANT in = R8(1), out = raw(VT_EMPTY);
  EXPECT_EQ(VarRound(&in, -1, &out), E_INVALIDARG);
  EXPECT_EQ(VarNeg(&in, nullptr), E_INVALIDARG);
}

TEST(VarOperators, ResultInPlaceReleasesTheOldValue) {
  wxp::ScopedVariant v(u"ab");
  VARIANT tail = Str(u"cd");
  ASSERT_EQ(VarAdd(v.ptr(), &tail, v.ptr()), S_OK);  // the sanitizer run sees a leaked BSTR
  EXPECT_EQ(result_text(*v.get()), "VT_BSTR \"abcd\"");
  // Operands by reference are followed.
  LONG x = 4;
  VARIANT ref = raw(VT_BYREF | VT_I4);
  V_I4REF(&ref) = &x;
  VARIANT two = I4(2), out = raw(VT_EMPTY);
  ASSERT_EQ(VarMul(&ref, &two, &out), S_OK);
  EXPECT_EQ(result_text(out), "VT_I4 8");
}

struct CmpCase {
  VARIANT a, b;
  ULONG flags;
  HRESULT result;
};

TEST(VarCmp, OrdersValuesAndTexts) {
  const CmpCase cases[] = {
      {I4(1), I4(2), 0, VARCMP_LT},
      {I4(2), R8(2.0), 0, VARCMP_EQ},
      {Dec(u"2.5"), R8(2.4), 0, VARCMP_GT},
      {Cy(25000), Dec(u"2.5"), 0, VARCMP_EQ},
      {I8(INT64_MAX), I8(INT64_MAX - 1), 0, VARCMP_GT},
      {Null(), I4(1), 0, VARCMP_NULL},
      {Empty(), I4(0), 0, VARCMP_EQ},
      {Empty(), Str(u""), 0, VARCMP_EQ},
      {I4(99), Str(u"1"), 0, VARCMP_LT},  // a number is less than a text
      {Str(u"1"), I4(99), 0, VARCMP_GT},
      {Str(u"abc"), Str(u"abd"), 0, VARCMP_LT},
      {Str(u"abc"), Str(u"ABC"), 0, VARCMP_LT},
      {Str(u"abc"), Str(u"ABC"), NORM_IGNORECASE, VARCMP_EQ},
      {Str(u"a"), Str(u"B"), 0, VARCMP_LT},
      {Str(u"ab"), Str(u"a"), 0, VARCMP_GT},
      {Bool(true), I4(0), 0, VARCMP_LT},
  };
  for (const auto &c : cases) {
    VARIANT a = c.a, b = c.b;
    EXPECT_EQ(VarCmp(&a, &b, LOCALE_USER_DEFAULT, c.flags), c.result)
        << wxtest::variant_text(c.a) << " vs " << wxtest::variant_text(c.b);
  }
  VARIANT e = Err(), one = I4(1);
  EXPECT_EQ(VarCmp(&e, &one, 0, 0), DISP_E_TYPEMISMATCH);
}

TEST(VarBstr, CatAndCmpTreatNullAsEmpty) {
  wxp::ScopedBstr a(u"ab"), b(u"cd");
  wxp::ScopedBstr out;
  ASSERT_EQ(VarBstrCat(a.get(), b.get(), out.receive()), S_OK);
  EXPECT_EQ(std::u16string(out.get()), u"abcd");
  ASSERT_EQ(VarBstrCat(nullptr, nullptr, out.receive()), S_OK);
  EXPECT_EQ(SysStringLen(out.get()), 0u);
  EXPECT_NE(out.get(), nullptr);
  EXPECT_EQ(VarBstrCat(a.get(), b.get(), nullptr), E_INVALIDARG);
  wxp::ScopedBstr empty(u"");
  EXPECT_EQ(VarBstrCmp(nullptr, empty.get(), 0, 0), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(nullptr, a.get(), 0, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(b.get(), a.get(), 0, 0), VARCMP_GT);
}

struct DecCase {
  char op;
  const char16_t *a, *b;
  HRESULT hr;
  const char *result;
};

TEST(VarDec, ArithmeticRoundsToTwentyEightPlaces) {
  const DecCase cases[] = {
      {'+', u"1.1", u"2.22", S_OK, "3.32"},
      {'+', u"79228162514264337593543950335", u"1", DISP_E_OVERFLOW, ""},
      {'+', u"79228162514264337593543950335", u"-1", S_OK, "79228162514264337593543950334"},
      {'+', u"0.0000000000000000000000000001", u"1", S_OK, "1.0000000000000000000000000001"},
      {'+', u"7922816251426433759354395033.5", u"0.05", S_OK, "7922816251426433759354395034"},  // no room for a place
      {'-', u"1", u"3", S_OK, "-2"},
      {'-', u"-1.5", u"-1.5", S_OK, "0"},
      {'*', u"1.5", u"-2", S_OK, "-3"},
      {'*', u"0.0000000000000001", u"0.0000000000000001", S_OK, "0"},
      {'*', u"0.00000000000001", u"0.000000000000015", S_OK, "0.0000000000000000000000000002"},
      {'*', u"79228162514264337593543950335", u"2", DISP_E_OVERFLOW, ""},
      {'*', u"7922816251426433759354395033.5", u"10", S_OK, "79228162514264337593543950335"},
      {'/', u"1", u"4", S_OK, "0.25"},
      {'/', u"2", u"3", S_OK, "0.6666666666666666666666666667"},
      {'/', u"10", u"0.001", S_OK, "10000"},
      {'/', u"1", u"0", DISP_E_DIVBYZERO, ""},
      {'/', u"79228162514264337593543950335", u"0.1", DISP_E_OVERFLOW, ""},
  };
  for (const auto &c : cases) {
    DECIMAL a, b, r;
    ASSERT_EQ(VarDecFromStr(c.a, 0, 0, &a), S_OK);
    ASSERT_EQ(VarDecFromStr(c.b, 0, 0, &b), S_OK);
    HRESULT hr = c.op == '+' ? VarDecAdd(&a, &b, &r) : c.op == '-' ? VarDecSub(&a, &b, &r)
               : c.op == '*' ? VarDecMul(&a, &b, &r) : VarDecDiv(&a, &b, &r);
    const std::string what = wxp::utf16_to_utf8(c.a) + " " + c.op + " " + wxp::utf16_to_utf8(c.b);
    EXPECT_EQ(hr, c.hr) << what;
    if (SUCCEEDED(hr)) {
      wxp::ScopedBstr s;
      ASSERT_EQ(VarBstrFromDec(&r, 0, 0, s.receive()), S_OK);
      EXPECT_EQ(wxtest::utf8(s.get()), c.result) << what;
    }
  }
  DECIMAL bad = wxtest::make_dec(29, false, 0, 1), one = wxtest::make_dec(0, false, 0, 1), r;
  EXPECT_EQ(VarDecAdd(&bad, &one, &r), E_INVALIDARG);
  EXPECT_EQ(VarDecMul(&one, &one, nullptr), E_INVALIDARG);
  DECIMAL half = wxtest::make_dec(1, true, 0, 25);  // -2.5
  ASSERT_EQ(VarDecRound(&half, 0, &r), S_OK);
  EXPECT_EQ(r.Lo64, 2u);
  ASSERT_EQ(VarDecAbs(&half, &r), S_OK);
  EXPECT_EQ(r.sign, 0);
  EXPECT_EQ(VarDecRound(&half, -1, &r), E_INVALIDARG);
  EXPECT_EQ(VarDecCmpR8(&half, -2.5), VARCMP_EQ);
  EXPECT_EQ(VarDecCmpR8(&half, 1e300), VARCMP_LT);
}

TEST(VarCy, ArithmeticAndOverflow) {
  auto cy = [](LONGLONG v) { CY c; c.int64 = v; return c; };
  CY r;
  ASSERT_EQ(VarCyAdd(cy(15000), cy(25000), &r), S_OK);
  EXPECT_EQ(r.int64, 40000);
  ASSERT_EQ(VarCySub(cy(15000), cy(25000), &r), S_OK);
  EXPECT_EQ(r.int64, -10000);
  ASSERT_EQ(VarCyMul(cy(15000), cy(15000), &r), S_OK);  // 1.5 * 1.5
  EXPECT_EQ(r.int64, 22500);
  ASSERT_EQ(VarCyMul(cy(1), cy(5000), &r), S_OK);  // 0.0001 * 0.5 to even
  EXPECT_EQ(r.int64, 0);
  ASSERT_EQ(VarCyMulI4(cy(15000), -3, &r), S_OK);
  EXPECT_EQ(r.int64, -45000);
  EXPECT_EQ(VarCyMulI8(cy(INT64_MAX / 2), 3, &r), DISP_E_OVERFLOW);
  EXPECT_EQ(VarCyAdd(cy(INT64_MAX), cy(1), &r), DISP_E_OVERFLOW);
  EXPECT_EQ(VarCyNeg(cy(INT64_MIN), &r), DISP_E_OVERFLOW);
  ASSERT_EQ(VarCyAbs(cy(-5), &r), S_OK);
  EXPECT_EQ(r.int64, 5);
  ASSERT_EQ(VarCyFix(cy(-15000), &r), S_OK);
  EXPECT_EQ(r.int64, -10000);
  ASSERT_EQ(VarCyInt(cy(-15000), &r), S_OK);
  EXPECT_EQ(r.int64, -20000);
  ASSERT_EQ(VarCyRound(cy(12345), 3, &r), S_OK);
  EXPECT_EQ(r.int64, 12340);
  ASSERT_EQ(VarCyRound(cy(12355), 3, &r), S_OK);
  EXPECT_EQ(r.int64, 12360);
  EXPECT_EQ(VarCyRound(cy(1), -1, &r), E_INVALIDARG);
  EXPECT_EQ(VarCyCmp(cy(1), cy(2)), VARCMP_LT);
  EXPECT_EQ(VarCyCmpR8(cy(15000), 1.5), VARCMP_EQ);
  EXPECT_EQ(VarCyAdd(cy(1), cy(1), nullptr), E_INVALIDARG);
}

TEST(VarR8, RoundAndPow) {
  const struct {
    double in;
    int digits;
    double out;
  } cases[] = {{2.5, 0, 2.0}, {3.5, 0, 4.0}, {-2.5, 0, -2.0}, {1.25, 1, 1.2}, {1.35, 1, 1.4}, {123.456, 2, 123.46}};
  for (const auto &c : cases) {
    double r = 0;
    ASSERT_EQ(VarR8Round(c.in, c.digits, &r), S_OK);
    EXPECT_DOUBLE_EQ(r, c.out) << c.in << " to " << c.digits;
  }
  double r;
  EXPECT_EQ(VarR8Round(1.0, -1, &r), E_INVALIDARG);
  ASSERT_EQ(VarR8Pow(2.0, 0.5, &r), S_OK);
  EXPECT_DOUBLE_EQ(r, std::sqrt(2.0));
  EXPECT_EQ(VarR4CmpR8(1.5f, 1.5), VARCMP_EQ);
}

struct ParseCase {
  const char16_t *text;
  ULONG in_flags;
  HRESULT hr;
  int digits;
  const char *dig;  // the digit values, one hexadecimal character each
  ULONG out_flags;
  int used;
  int shift;
  int pwr10;
};

TEST(VarParseNum, DigitsPowersAndFlags) {
  const ParseCase cases[] = {
      {u"123", NUMPRS_STD, S_OK, 3, "123", 0, 3, 0, 0},
      {u"100", NUMPRS_STD, S_OK, 1, "1", 0, 3, 0, 2},
      {u"0.05", NUMPRS_STD, S_OK, 1, "5", NUMPRS_DECIMAL, 4, 0, -2},
      {u" -1,234.5 ", NUMPRS_STD, S_OK, 5, "12345",
       NUMPRS_LEADING_WHITE | NUMPRS_LEADING_MINUS | NUMPRS_NEG | NUMPRS_THOUSANDS | NUMPRS_DECIMAL |
           NUMPRS_TRAILING_WHITE,
       10, 0, -1},
      {u"1.5e3", NUMPRS_STD, S_OK, 2, "15", NUMPRS_DECIMAL | NUMPRS_EXPONENT, 5, 0, 2},
      {u"(42)", NUMPRS_STD, S_OK, 2, "42", NUMPRS_PARENS | NUMPRS_NEG, 4, 0, 0},
      {u"42-", NUMPRS_STD, S_OK, 2, "42", NUMPRS_TRAILING_MINUS | NUMPRS_NEG, 3, 0, 0},
      {u"&HFF", NUMPRS_STD, S_OK, 2, "ff", NUMPRS_HEX_OCT, 4, 4, 0},
      {u"&O17", NUMPRS_STD, S_OK, 2, "17", NUMPRS_HEX_OCT, 4, 3, 0},
      {u"0", NUMPRS_STD, S_OK, 1, "0", 0, 1, 0, 0},
      {u"12abc", NUMPRS_STD & ~NUMPRS_USE_ALL, S_OK, 2, "12", 0, 2, 0, 0},
      {u"12abc", NUMPRS_STD, DISP_E_TYPEMISMATCH, 0, "", 0, 0, 0, 0},  // NUMPRS_STD has NUMPRS_USE_ALL
      {u" 12", 0, DISP_E_TYPEMISMATCH, 0, "", 0, 0, 0, 0},
      {u"-12", 0, DISP_E_TYPEMISMATCH, 0, "", 0, 0, 0, 0},
      {u"1.5", 0, S_OK, 1, "1", 0, 1, 0, 0},
      {u"abc", NUMPRS_STD, DISP_E_TYPEMISMATCH, 0, "", 0, 0, 0, 0},
      {u"", NUMPRS_STD, DISP_E_TYPEMISMATCH, 0, "", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const std::string what = wxp::utf16_to_utf8(c.text);
    NUMPARSE np{};
    np.cDig = 30;
    np.dwInFlags = c.in_flags;
    BYTE dig[30] = {};
    EXPECT_EQ(VarParseNumFromStr(c.text, LOCALE_USER_DEFAULT, 0, &np, dig), c.hr) << what;
    if (c.hr != S_OK) continue;
    ASSERT_EQ(np.cDig, c.digits) << what;
    for (int i = 0; i < np.cDig; ++i) {
      const char h = c.dig[i];
      EXPECT_EQ(dig[i], BYTE(h >= 'a' ? h - 'a' + 10 : h - '0')) << what << " digit " << i;
    }
    EXPECT_EQ(np.dwOutFlags, c.out_flags) << what;
    EXPECT_EQ(np.cchUsed, c.used) << what;
    EXPECT_EQ(np.nBaseShift, c.shift) << what;
    EXPECT_EQ(np.nPwr10, c.pwr10) << what;
  }
  // More digits than room: the power grows and the inexact flag tells.
  NUMPARSE np{};
  np.cDig = 3;
  np.dwInFlags = NUMPRS_STD;
  BYTE dig[3];
  ASSERT_EQ(VarParseNumFromStr(u"123456", 0, 0, &np, dig), S_OK);
  EXPECT_EQ(np.cDig, 3);
  EXPECT_EQ(np.nPwr10, 3);
  EXPECT_TRUE(np.dwOutFlags & NUMPRS_INEXACT);
  ASSERT_EQ(VarParseNumFromStr(u"1,5", 0x0407, 0, &np, dig), S_OK);
  EXPECT_EQ(np.nPwr10, -1) << "the locale's decimal comma";
  EXPECT_EQ(VarParseNumFromStr(u"1", 0, 0, nullptr, dig), E_INVALIDARG);
}

struct FromParseCase {
  const char16_t *text;
  ULONG bits;
  HRESULT hr;
  const char *result;
};

TEST(VarParseNum, ValuesTakeTheFirstTypeThatHoldsThem) {
  const ULONG ints = VTBIT_I2 | VTBIT_I4 | VTBIT_I8;
  const FromParseCase cases[] = {
      {u"100", VTBIT_UI1 | ints, S_OK, "VT_UI1 100"},
      {u"300", VTBIT_UI1 | ints, S_OK, "VT_I2 300"},
      {u"-5", VTBIT_UI1 | ints, S_OK, "VT_I2 -5"},
      {u"70000", ints, S_OK, "VT_I4 70000"},
      {u"5000000000", ints, S_OK, "VT_I8 5000000000"},
      {u"5000000000", VTBIT_I4, DISP_E_OVERFLOW, ""},
      {u"1.5", ints | VTBIT_R8, S_OK, "VT_R8 1.5"},
      {u"1.5", ints | VTBIT_CY, S_OK, "VT_CY 15000/10000"},
      {u"1.23456", VTBIT_CY | VTBIT_DECIMAL, S_OK, "VT_DECIMAL 1.23456"},
      {u"1.5e2", ints, S_OK, "VT_I2 150"},
      {u"&HFFFF", VTBIT_I2, S_OK, "VT_I2 -1"},
      {u"&HFFFF", VTBIT_I4, S_OK, "VT_I4 65535"},
      {u"&O777", VTBIT_I2, S_OK, "VT_I2 511"},
      {u"0.25", VTBIT_R4, S_OK, "VT_R4 0.25"},
  };
  for (const auto &c : cases) {
    const std::string what = wxp::utf16_to_utf8(c.text);
    NUMPARSE np{};
    np.cDig = 30;
    np.dwInFlags = NUMPRS_STD;
    BYTE dig[30];
    ASSERT_EQ(VarParseNumFromStr(c.text, 0, 0, &np, dig), S_OK) << what;
    VARIANT v = raw(VT_EMPTY);
    EXPECT_EQ(VarNumFromParseNum(&np, dig, c.bits, &v), c.hr) << what;
    if (c.hr == S_OK) {
      EXPECT_EQ(result_text(v), c.result) << what;
    }
  }
}

TEST(DosDateTime, BothWaysWithTwoSecondSteps) {
  const struct {
    USHORT date, time;
    double vt;
  } cases[] = {
      {USHORT((0 << 9) | (1 << 5) | 1), 0, 29221.0},                                            // 1980-01-01
      {USHORT((20 << 9) | (2 << 5) | 29), USHORT((13 << 11) | (30 << 5) | 15), 36585.0 + (13 * 3600 + 30 * 60 + 30) / 86400.0},
  };
  for (const auto &c : cases) {
    double v = 0;
    ASSERT_TRUE(DosDateTimeToVariantTime(c.date, c.time, &v));
    EXPECT_NEAR(v, c.vt, 1e-9);
    USHORT d = 0, t = 0;
    ASSERT_TRUE(VariantTimeToDosDateTime(c.vt, &d, &t));
    EXPECT_EQ(d, c.date);
    EXPECT_EQ(t, c.time);
  }
  double v = 0;
  EXPECT_FALSE(DosDateTimeToVariantTime(USHORT((0 << 9) | (13 << 5) | 1), 0, &v)) << "month 13";
  EXPECT_FALSE(DosDateTimeToVariantTime(USHORT((0 << 9) | (1 << 5) | 1), USHORT(24 << 11), &v)) << "hour 24";
  USHORT d, t;
  EXPECT_FALSE(VariantTimeToDosDateTime(0.0, &d, &t)) << "before 1980";
}

TEST(ConversionLocaleSetting, DefaultsToZeroAndKeepsWhatIsSet) {
  ULONG flags = 99;
  ASSERT_EQ(GetVarConversionLocaleSetting(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(SetVarConversionLocaleSetting(LOCALE_USE_NLS), S_OK);
  ASSERT_EQ(GetVarConversionLocaleSetting(&flags), S_OK);
  EXPECT_EQ(flags, ULONG(LOCALE_USE_NLS));
  EXPECT_EQ(SetVarConversionLocaleSetting(0x1234), E_INVALIDARG);
  ASSERT_EQ(SetVarConversionLocaleSetting(0), S_OK);
  EXPECT_EQ(GetVarConversionLocaleSetting(nullptr), E_INVALIDARG);
}

}  // namespace
