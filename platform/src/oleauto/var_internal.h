// Shared arithmetic of the automation value functions: 96-bit decimals, parsed number texts,
// calendar fields of DATEs. Internal to the platform library.
#pragma once
#include <string>

#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_variant.h"

namespace wxp::oa {

using u128 = unsigned __int128;
using i128 = __int128;

// 2^96: a decimal mantissa is below this.
inline constexpr u128 kDecLimit = u128(1) << 96;
inline constexpr int kDecMaxScale = 28;

u128 pow10(int n);  // n in 0..38

// A DECIMAL unpacked: value = (neg ? -1 : 1) * mant / 10^scale.
struct Dec {
  u128 mant = 0;
  int scale = 0;
  bool neg = false;
};

// E_INVALIDARG for a scale above 28 or sign bits other than DECIMAL_NEG.
HRESULT dec_unpack(const DECIMAL &in, Dec &out);
void dec_pack(const Dec &in, DECIMAL &out);

// Divides by 10^k rounding half to even.
u128 div_pow10_even(u128 v, int k);
// The decimal rounded half to even to an integer.
i128 dec_to_integer(const Dec &d);
double dec_to_double(const Dec &d);
// Brings a decimal to `scale` digits after the point, rounding half to even (scale may grow only
// while the mantissa fits). Returns false when it would not fit.
bool dec_rescale(Dec &d, int scale);
// Text with '.' and no grouping, trailing zeros of the fraction dropped.
std::u16string dec_to_text(const Dec &d);
int dec_compare(const Dec &a, const Dec &b);  // -1, 0, 1
// The 15 significant digits of a double, as Windows converts R8 to DECIMAL (7 for R4).
HRESULT dec_from_double(double v, int digits, Dec &out);

// A number text as the invariant locale writes it: blanks, sign, digits with ',' grouping in the
// integer part, '.', an exponent. value = (neg ? -1 : 1) * digits * 10^exp.
struct ParsedNumber {
  bool neg = false;
  std::string digits;  // without leading zeros; empty for zero
  int exp = 0;
};
// DISP_E_TYPEMISMATCH when the text is no number.
// `point` and `group` are the locale's decimal and thousands separators.
HRESULT parse_number(const OLECHAR *text, ParsedNumber &out, char16_t point = u'.', char16_t group = u',');
// DISP_E_OVERFLOW when the value lies beyond the DECIMAL range; digits beyond scale 28 or 29
// significant digits are rounded half to even.
HRESULT parsed_to_dec(const ParsedNumber &p, Dec &out);
double parsed_to_double(const ParsedNumber &p);

// Calendar fields of a DATE, rounded to the second.
struct DateFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int day_of_week = 0;  // 0 = Sunday
  int day_of_year = 0;  // 1 = January 1
};
bool date_to_fields(double date, DateFields &out);
// Strict: year 100..9999, real month and day, time fields in range.
bool fields_to_date(const DateFields &f, double &out);
// M/D/YYYY and h:mm:ss AM/PM, the parts chosen as Windows chooses them (VAR_DATEVALUEONLY,
// VAR_TIMEVALUEONLY honoured).
HRESULT date_to_text(double date, ULONG flags, std::u16string &out);
HRESULT text_to_date(const OLECHAR *text, double &out);

// Decimal arithmetic of the operators: op 0 add, 1 subtract, 2 multiply, 3 divide
// (DISP_E_OVERFLOW, DISP_E_DIVBYZERO).
HRESULT dec_binary(int op, const Dec &a, const Dec &b, Dec &out);
Dec dec_round_places(const Dec &d, int digits);
Dec dec_to_whole(const Dec &d, bool floor);  // toward zero, or toward minus infinity
double r8_round(double v, int digits);       // half to even
i128 cy_div_round(i128 v, i128 d);           // half to even, d > 0
i128 cy_floor_div(i128 v, i128 d);

// A new BSTR of an ASCII or UTF-16 text.
BSTR make_bstr(const std::u16string &s);
inline std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

}  // namespace wxp::oa

namespace wxp::oa {
// DISP_E_BADVARTYPE unless vt is a type a VARIANT may hold.
HRESULT validate_vt(VARTYPE vt);
// The value a by-reference VARIANT points at, as a shallow VARIANT that owns nothing; a VARIANT
// that is not by reference is returned as it is. E_INVALIDARG for a reference to a reference.
HRESULT deref_shallow(const VARIANT *src, VARIANT &out);
}  // namespace wxp::oa
