// DECIMAL arithmetic (96-bit mantissa, scale 0..28) and the number texts of the invariant locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "oleauto/var_internal.h"

namespace wxp::oa {

// Exact only for n up to 38: 10^38 still fits in 128 bits, while 10^39 would wrap silently. Zero
// or a negative n gives 1.
u128 pow10(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Rejects a scale above the maximum and any sign bit other than DECIMAL_NEG, leaving out
// untouched. A negative zero passes with neg set, so later code has to treat a zero mantissa as
// unsigned where that matters.
HRESULT dec_unpack(const DECIMAL &in, Dec &out) {
  if (in.scale > kDecMaxScale || (in.sign & ~DECIMAL_NEG) != 0) return E_INVALIDARG;
  out.mant = (u128(in.Hi32) << 64) | in.Lo64;
  out.scale = in.scale;
  out.neg = (in.sign & DECIMAL_NEG) != 0;
  return S_OK;
}

// The mantissa must already be below 2^96, since higher bits are cut off by the narrowing to Hi32.
void dec_pack(const Dec &in, DECIMAL &out) {
  // wReserved overlays the VARIANT's vt; the caller sets the type afterwards.
  out.Lo64 = static_cast<ULONGLONG>(in.mant);
  out.Hi32 = static_cast<ULONG>(in.mant >> 64);
  out.scale = static_cast<BYTE>(in.scale);
  out.sign = in.neg ? DECIMAL_NEG : 0;
}

u128 div_pow10_even(u128 v, int k) {
  if (k <= 0) return v;
  // 10^39 exceeds every 128-bit value by more than double, so the quotient rounds to 0 and pow10
  // never wraps here.
  if (k > 38) return 0;
  u128 d = pow10(k);
  u128 q = v / d, r = v % d;
  u128 half = d / 2;  // d is even for k >= 1
  // A tie goes to the even quotient: with k = 1, 25 gives 2 and 35 gives 4.
  if (r > half || (r == half && (q & 1))) ++q;
  return q;
}

// Rounds the magnitude before applying the sign, so negatives mirror positives: -2.5 becomes -2
// and -3.5 becomes -4.
i128 dec_to_integer(const Dec &d) {
  i128 m = static_cast<i128>(div_pow10_even(d.mant, d.scale));
  return d.neg ? -m : m;
}

double dec_to_double(const Dec &d) {
  long double v = static_cast<long double>(d.mant) / static_cast<long double>(pow10(d.scale));
  return static_cast<double>(d.neg ? -v : v);
}

// Lowering the scale rounds half to even and cannot fail. Raising it fails, with d unchanged, once
// the product passes 128 bits; a successful result may still exceed 96 bits, which matters before
// dec_pack.
bool dec_rescale(Dec &d, int scale) {
  if (scale < d.scale) {
    d.mant = div_pow10_even(d.mant, d.scale - scale);
  } else if (scale > d.scale) {
    u128 f = pow10(scale - d.scale);
    if (d.mant > ~u128(0) / f) return false;
    d.mant *= f;
  }
  d.scale = scale;
  return true;
}

namespace {

std::string u128_digits(u128 v) {
  if (v == 0) return "0";
  // A 128-bit value has at most 39 digits. They are produced lowest first and reversed at the end.
  char buf[48];
  int n = 0;
  while (v) {
    buf[n++] = char('0' + int(v % 10));
    v /= 10;
  }
  std::string s(buf, n);
  return std::string(s.rbegin(), s.rend());
}

bool is_blank(OLECHAR c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0xA0; }
bool is_digit(OLECHAR c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::u16string dec_to_text(const Dec &d) {
  std::string digits = u128_digits(d.mant);
  if (d.scale > 0) {
    // Pads so that a digit stands before the point: mantissa 5 at scale 2 becomes "005", then
    // "0.05".
    if (int(digits.size()) <= d.scale) digits.insert(0, std::string(d.scale + 1 - digits.size(), '0'));
    digits.insert(digits.size() - d.scale, ".");
    while (digits.back() == '0') digits.pop_back();
    // Trimming happens only after a point was inserted, so 2.00 becomes "2" but an integer 100
    // keeps its zeros.
    if (digits.back() == '.') digits.pop_back();
  }
  if (d.neg && d.mant != 0) digits.insert(0, "-");
  return widen(digits);
}

int dec_compare(const Dec &a, const Dec &b) {
  bool az = a.mant == 0, bz = b.mant == 0;
  if (az && bz) return 0;
  // A zero counts as non-negative whatever its sign flag.
  bool an = a.neg && !az, bn = b.neg && !bz;
  if (an != bn) return an ? -1 : 1;
  // Same sign: compare magnitudes at a common scale. A product that would overflow 128 bits is
  // larger than any 96-bit mantissa.
  int mag;
  u128 x = a.mant, y = b.mant;
  int k = a.scale - b.scale;
  if (k > 0) {
    // The operand with fewer decimals is scaled up: for 1.0 (mantissa 10, scale 1) against 1, y
    // becomes 10 and the two are equal.
    u128 f = pow10(k);
    mag = (y > ~u128(0) / f) ? -1 : (y *= f, x < y ? -1 : x > y ? 1 : 0);
  } else if (k < 0) {
    u128 f = pow10(-k);
    mag = (x > ~u128(0) / f) ? 1 : (x *= f, x < y ? -1 : x > y ? 1 : 0);
  } else {
    mag = x < y ? -1 : x > y ? 1 : 0;
  }
  return an ? -mag : mag;
}

// Goes through decimal text so that the result has the given count of significant digits, not the
// binary expansion: 0.1 at 15 digits becomes mantissa 1, scale 1. Both zeros give a plain zero.
HRESULT dec_from_double(double v, int digits, Dec &out) {
  if (!std::isfinite(v)) return DISP_E_OVERFLOW;
  if (v == 0) {
    out = Dec{};
    return S_OK;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  *res.ptr = 0;
  std::u16string text = widen(buf);
  ParsedNumber p;
  HRESULT hr = parse_number(text.c_str(), p);
  if (FAILED(hr)) return hr;
  return parsed_to_dec(p, out);
}

// Yields digits without leading or trailing zeros and an exponent, the value being digits *
// 10^exp. The whole text must be consumed, and out is written only on success.
HRESULT parse_number(const OLECHAR *text, ParsedNumber &out, char16_t point, char16_t group) {
  if (!text) return DISP_E_TYPEMISMATCH;
  const OLECHAR *p = text;
  while (is_blank(*p)) ++p;
  ParsedNumber r;
  if (*p == u'+' || *p == u'-') r.neg = *p++ == u'-';
  std::string digits;
  int frac = 0;
  bool any = false;
  // Group characters are skipped anywhere after the first digit without checking their spacing, so
  // "1,2,3" reads as 123.
  while (is_digit(*p) || (*p == group && any)) {
    if (*p != group) {
      digits += char(*p);
      any = true;
    }
    ++p;
  }
  if (*p == point) {
    ++p;
    while (is_digit(*p)) {
      digits += char(*p++);
      ++frac;
      any = true;
    }
  }
  if (!any) return DISP_E_TYPEMISMATCH;
  long exp = 0;
  if (*p == u'e' || *p == u'E' || *p == u'd' || *p == u'D') {
    ++p;
    bool eneg = false;
    if (*p == u'+' || *p == u'-') eneg = *p++ == u'-';
    if (!is_digit(*p)) return DISP_E_TYPEMISMATCH;
    while (is_digit(*p)) {
      // Stops growing once it reaches 100000, which prevents overflow while the remaining exponent
      // digits are still consumed.
      if (exp < 100000) exp = exp * 10 + (*p - u'0');
      ++p;
    }
    if (eneg) exp = -exp;
  }
  while (is_blank(*p)) ++p;
  if (*p) return DISP_E_TYPEMISMATCH;
  size_t lead = digits.find_first_not_of('0');
  digits = lead == std::string::npos ? std::string() : digits.substr(lead);
  // For "12.50e1" the digits are 1250 and exp is 1 - 2 = -1; dropping the trailing zero leaves 125
  // with exp 0.
  exp -= frac;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exp;
  }
  r.digits = digits;
  r.exp = digits.empty() ? 0 : int(exp);
  out = r;
  return S_OK;
}

HRESULT parsed_to_dec(const ParsedNumber &p, Dec &out) {
  Dec d;
  d.neg = p.neg;
  int n = int(p.digits.size());
  if (n == 0) {
    out = Dec{};
    return S_OK;
  }
  if (p.exp >= 0) {
    // n + exp is the count of integer digits. 2^96 has 29 digits, so a longer number cannot fit,
    // and 29 digits stay well within u128.
    if (n + p.exp > 29) return DISP_E_OVERFLOW;
    u128 m = 0;
    for (char c : p.digits) m = m * 10 + u128(c - '0');
    m *= pow10(p.exp);
    if (m >= kDecLimit) return DISP_E_OVERFLOW;
    d.mant = m;
    out = d;
    return S_OK;
  }
  int scale = -p.exp;
  // Starts with the fewest dropped digits that bring the scale within range and leave at most 29
  // digits. If the mantissa is still too large, the loop drops one more and rounds again from the
  // original digits, so no value is rounded twice.
  int drop = std::max({0, scale - kDecMaxScale, n - 29});
  for (;; ++drop) {
    if (drop > scale) return DISP_E_OVERFLOW;  // more than 29 integer digits
    int keep = n - drop;
    u128 m = 0;
    for (int i = 0; i < keep; ++i) m = m * 10 + u128(p.digits[i] - '0');
    // A negative keep means the value lies below a tenth of the last decimal place, so m stays 0.
    // With keep at 0 the first digit alone can still round up: 6e-29 becomes 1e-28.
    if (drop > 0 && keep >= 0) {
      // Half to even on the dropped digits (digits after the first dropped one decide "above").
      char first = p.digits[keep];
      bool rest = p.digits.find_first_not_of('0', size_t(keep) + 1) != std::string::npos;
      bool odd = keep > 0 && ((p.digits[keep - 1] - '0') & 1);
      if (first > '5' || (first == '5' && (rest || odd))) ++m;
    }
    if (m < kDecLimit) {
      d.mant = m;
      d.scale = scale - drop;
      out = d;
      return S_OK;
    }
  }
}

// A magnitude too large gives infinity, not an error, so callers needing a finite value must test
// for it.
double parsed_to_double(const ParsedNumber &p) {
  if (p.digits.empty()) return 0.0;
  std::string s = p.digits + "e" + std::to_string(p.exp);
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow from underflow by the magnitude's order.
    v = (p.exp + int(p.digits.size()) > 0) ? HUGE_VAL : 0.0;
  }
  return p.neg ? -v : v;
}

// The caller owns the result and releases it with SysFreeString. Passing the length keeps embedded
// null characters.
BSTR make_bstr(const std::u16string &s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

}  // namespace wxp::oa

using namespace wxp::oa;

HRESULT VarDecCmp(const DECIMAL *pdecLeft, const DECIMAL *pdecRight) {
  if (!pdecLeft || !pdecRight) return E_INVALIDARG;
  Dec a, b;
  if (FAILED(dec_unpack(*pdecLeft, a)) || FAILED(dec_unpack(*pdecRight, b))) return E_INVALIDARG;
  int c = dec_compare(a, b);
  // The ordering comes back as distinct success codes, so SUCCEEDED alone does not mean equal.
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarDecNeg(const DECIMAL *pdecIn, DECIMAL *pdecResult) {
  if (!pdecIn || !pdecResult) return E_INVALIDARG;
  // Only the sign bit changes; the other bits of the sign byte are kept as they are.
  *pdecResult = *pdecIn;
  pdecResult->sign = BYTE(pdecIn->sign ^ DECIMAL_NEG);
  // This field shares storage with a VARIANT's vt, so a result inside a VARIANT needs its type set
  // after the call.
  pdecResult->wReserved = 0;
  return S_OK;
}
