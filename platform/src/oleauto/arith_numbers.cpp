// Currency, decimal and double arithmetic: VarCy*, VarDec*, VarR8Round, VarR8Pow, and the
// MS-DOS date conversions. Rounding is half to even.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "oleauto/var_internal.h"
#include "wxp/oleauto_arith.h"

namespace wxp::oa {
namespace {

// A 256-bit unsigned number: sums and products of decimal mantissas at a common scale.
struct U256 {
  uint64_t w[4] = {0, 0, 0, 0};  // least significant first
};

U256 u256(u128 v) {
  U256 r;
  r.w[0] = uint64_t(v);
  r.w[1] = uint64_t(v >> 64);
  return r;
}

// Schoolbook multiplication, one word at a time; a word product plus the carry always fits in 128
// bits. A carry out of w[3] is dropped, so the true product must stay below 2^256.
U256 mul_u64(const U256 &a, uint64_t m) {
  U256 r;
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = u128(a.w[i]) * m + carry;
    r.w[i] = uint64_t(t);
    carry = t >> 64;
  }
  return r;
}

// 10^19 is the largest power of ten a uint64_t holds, so larger ones are applied in steps: n = 28
// multiplies by 10^19 and then by 10^9.
U256 mul_pow10(U256 a, int n) {
  for (; n >= 19; n -= 19) a = mul_u64(a, 10000000000000000000ull);
  return n > 0 ? mul_u64(a, uint64_t(pow10(n))) : a;
}

// Multiplies a by each half of b and adds the partial products. hi belongs one word higher, so
// hi.w[i - 1] goes into r.w[i]; its top word is zero, because a 128-bit by 64-bit product fits in
// 192 bits.
U256 mul_u128(u128 a, u128 b) {
  U256 lo = mul_u64(u256(a), uint64_t(b));
  U256 hi = mul_u64(u256(a), uint64_t(b >> 64));
  U256 r = lo;
  unsigned __int128 carry = 0;
  for (int i = 1; i < 4; ++i) {
    u128 t = u128(r.w[i]) + hi.w[i - 1] + carry;
    r.w[i] = uint64_t(t);
    carry = t >> 64;
  }
  return r;
}

U256 add(const U256 &a, const U256 &b) {
  U256 r;
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = u128(a.w[i]) + b.w[i] + carry;
    r.w[i] = uint64_t(t);
    carry = t >> 64;
  }
  return r;
}

int cmp(const U256 &a, const U256 &b) {
  for (int i = 3; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

U256 sub(const U256 &a, const U256 &b) {  // a >= b
  U256 r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t x = a.w[i] - b.w[i];
    uint64_t nb = (a.w[i] < b.w[i]) || (x < borrow);
    r.w[i] = x - borrow;
    borrow = nb;
  }
  return r;
}

int divmod10(U256 &a) {
  u128 rem = 0;
  for (int i = 3; i >= 0; --i) {
    u128 cur = (rem << 64) | a.w[i];
    a.w[i] = uint64_t(cur / 10);
    rem = cur % 10;
  }
  return int(rem);
}

bool below96(const U256 &a) { return a.w[3] == 0 && a.w[2] == 0 && (a.w[1] >> 32) == 0; }
bool is_odd(const U256 &a) { return a.w[0] & 1; }
u128 low128(const U256 &a) { return (u128(a.w[1]) << 64) | a.w[0]; }

// What lies below the last kept digit, in units of that digit.
enum Below { kExact, kUnderHalf, kHalf, kOverHalf };

// Removes the last digit and folds it into what was dropped before, so that a run of drops rounds
// only once. 2451 cut to 24 gives kUnderHalf for the 1, then kOverHalf for the 5, and rounds to
// 25; 2450 gives kExact, then kHalf, and stays at the even 24.
Below drop_digit(U256 &v, Below below) {
  const int d = divmod10(v);
  if (d > 5) return kOverHalf;
  if (d == 5) return below == kExact ? kHalf : kOverHalf;
  return (d == 0 && below == kExact) ? kExact : kUnderHalf;
}

bool round_up(const U256 &v, Below below) { return below == kOverHalf || (below == kHalf && is_odd(v)); }

// The decimal nearest to v / 10^scale that fits: a 96-bit mantissa and a scale of 28 at most.
HRESULT reduce(U256 v, int scale, Below below, bool neg, Dec &out) {
  // Digits are dropped until both limits hold, then one rounding step follows. Only fraction
  // digits may go, so a value still too wide at scale 0 is an overflow. out is written only on
  // success.
  for (;;) {
    while (scale > kDecMaxScale || !below96(v)) {
      if (scale == 0) return DISP_E_OVERFLOW;
      below = drop_digit(v, below);
      --scale;
    }
    if (round_up(v, below)) {
      v = add(v, u256(1));
      below = kExact;
      if (!below96(v)) continue;  // 10^n rounded up past 96 bits: one more digit goes
    }
    break;
  }
  out.mant = low128(v);
  out.scale = scale;
  out.neg = neg && out.mant != 0;
  return S_OK;
}

// Aligns both mantissas at the larger scale, exactly, and leaves rounding to reduce. With unlike
// signs the smaller magnitude is taken from the larger, which also gives the sign: 1.5 + -0.25 is
// 150 - 25 at scale 2, or 1.25.
HRESULT dec_add(const Dec &a, const Dec &b, Dec &out) {
  const int scale = a.scale > b.scale ? a.scale : b.scale;
  const U256 x = mul_pow10(u256(a.mant), scale - a.scale);
  const U256 y = mul_pow10(u256(b.mant), scale - b.scale);
  if (a.neg == b.neg) return reduce(add(x, y), scale, kExact, a.neg, out);
  const int c = cmp(x, y);
  if (c >= 0) return reduce(sub(x, y), scale, kExact, a.neg, out);
  return reduce(sub(y, x), scale, kExact, b.neg, out);
}

HRESULT dec_mul(const Dec &a, const Dec &b, Dec &out) {
  return reduce(mul_u128(a.mant, b.mant), a.scale + b.scale, kExact, a.neg != b.neg, out);
}

// Long division, one digit at a time while the quotient has room; trailing zeros dropped.
HRESULT dec_div(const Dec &a, const Dec &b, Dec &out) {
  if (b.mant == 0) return a.mant == 0 ? DISP_E_OVERFLOW : DISP_E_DIVBYZERO;
  u128 q = a.mant / b.mant, r = a.mant % b.mant;
  int scale = a.scale - b.scale;
  const bool neg = a.neg != b.neg;
  auto next_digit = [&]() {
    q = q * 10 + (r * 10) / b.mant;
    r = (r * 10) % b.mant;
    ++scale;
  };
  // A divisor with more places than the dividend starts with a negative scale, and digits must be
  // produced until it reaches 0. 6 / 0.25 starts as q = 0, r = 6, scale -2, then gives q = 2 and
  // finally q = 24 at scale 0.
  while (scale < 0) {
    if (q >= kDecLimit / 10) return DISP_E_OVERFLOW;
    next_digit();
  }
  while (r != 0 && scale < kDecMaxScale && q < kDecLimit / 10) next_digit();
  // The remainder stands for all further digits, so comparing its double with the divisor tells on
  // which side of half they fall.
  Below below = kExact;
  if (r != 0) {
    const u128 twice = r * 2;
    below = twice < b.mant ? kUnderHalf : twice == b.mant ? kHalf : kOverHalf;
  }
  if (q >= kDecLimit) return DISP_E_OVERFLOW;
  Dec d;
  HRESULT hr = reduce(u256(q), scale, below, neg, d);
  if (FAILED(hr)) return hr;
  while (d.scale > 0 && d.mant % 10 == 0) {
    d.mant /= 10;
    --d.scale;
  }
  out = d;
  return S_OK;
}

// Rounds to `digits` places (never adds places).
Dec dec_round_to(const Dec &d, int digits) {
  if (digits >= d.scale) return d;
  U256 v = u256(d.mant);
  Below below = kExact;
  // Digits are removed one by one but rounded once: 0.135 to two places drops the 5 from 135,
  // finds a tie on the odd 13 and gives 0.14. digits must not be negative, since it becomes the
  // scale.
  for (int i = d.scale; i > digits; --i) below = drop_digit(v, below);
  if (round_up(v, below)) v = add(v, u256(1));
  Dec r;
  r.mant = low128(v);  // rounding a 96-bit mantissa at a lower scale keeps it below 2^96
  r.scale = digits;
  r.neg = d.neg && r.mant != 0;
  return r;
}

// To an integer: toward zero (Fix) or toward minus infinity (Int).
Dec dec_integer(const Dec &d, bool floor) {
  Dec r;
  const u128 f = pow10(d.scale);
  r.mant = d.mant / f;
  // Dividing the magnitude truncates toward zero, so floor needs one more for a negative value
  // with a fraction: -2.5 gives -3 here and -2 for Fix.
  if (floor && d.neg && d.mant % f != 0) r.mant += 1;
  r.neg = d.neg && r.mant != 0;
  return r;
}

HRESULT unpack_both(const DECIMAL *a, const DECIMAL *b, Dec &x, Dec &y) {
  if (!a || !b) return E_INVALIDARG;
  if (FAILED(dec_unpack(*a, x)) || FAILED(dec_unpack(*b, y))) return E_INVALIDARG;
  return S_OK;
}

void pack_out(const Dec &d, DECIMAL *out) {
  dec_pack(d, *out);
  // A DECIMAL inside a VARIANT shares these two bytes with the type tag, so this helper is for
  // free-standing results.
  out->wReserved = 0;
}

// Currency values are 64-bit counts of 1/10000.
constexpr i128 kCyUnit = 10000;

// Callers compute in 128 bits, where sums and products of two 64-bit values cannot wrap, and the
// range is checked once here.
HRESULT cy_result(i128 v, LPCY out) {
  if (!out) return E_INVALIDARG;
  if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
  out->int64 = static_cast<LONGLONG>(v);
  return S_OK;
}

// v / d rounded half to even (d > 0).
i128 div_round_even(i128 v, i128 d) {
  // C++ division truncates toward zero, so a negative remainder is shifted to make q the floor and
  // r lie in [0, d). -25 / 10 becomes q = -3, r = 5, a tie on an odd q, and ends at -2.
  i128 q = v / d, r = v % d;
  if (r < 0) {
    r += d;
    q -= 1;
  }
  if (2 * r > d || (2 * r == d && (q & 1))) q += 1;
  return q;
}

i128 floor_div(i128 v, i128 d) {
  i128 q = v / d;
  if ((v % d) != 0 && v < 0) q -= 1;
  return q;
}

double round_half_even_double(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1.0;
  return f;
}

// A NaN would fall through to VARCMP_EQ, so callers must reject it first.
int compare_doubles(double a, double b) { return a < b ? VARCMP_LT : a > b ? VARCMP_GT : VARCMP_EQ; }

std::atomic<ULONG> g_conversion_locale_setting{0};

}  // namespace

// Shared with the VARIANT operators.
HRESULT dec_binary(int op, const Dec &a, const Dec &b, Dec &out) {
  // The codes match the order of Op in the VARIANT operators, where arith passes its enum straight
  // through: 0 adds, 1 subtracts, 2 multiplies, and any other value divides.
  switch (op) {
    case 0: return dec_add(a, b, out);
    case 1: {
      Dec nb = b;
      nb.neg = !b.neg;
      return dec_add(a, nb, out);
    }
    case 2: return dec_mul(a, b, out);
    default: return dec_div(a, b, out);
  }
}
Dec dec_round_places(const Dec &d, int digits) { return dec_round_to(d, digits); }
Dec dec_to_whole(const Dec &d, bool floor) { return dec_integer(d, floor); }
double r8_round(double v, int digits) {
  if (!std::isfinite(v)) return v;
  const double scale = std::pow(10.0, digits);
  const double scaled = v * scale;
  // With a huge v or many digits the scaled value overflows, and v is returned unrounded instead
  // of an infinity.
  if (!std::isfinite(scaled)) return v;
  return round_half_even_double(scaled) / scale;
}
i128 cy_div_round(i128 v, i128 d) { return div_round_even(v, d); }
i128 cy_floor_div(i128 v, i128 d) { return floor_div(v, d); }

}  // namespace wxp::oa

using namespace wxp::oa;

// ---- decimals ----------------------------------------------------------------------------------

namespace {

// result is written only after the operation succeeded, and the operands were unpacked into a and
// b first, so it may be the same DECIMAL as either operand.
HRESULT dec_api(int op, LPDECIMAL left, LPDECIMAL right, LPDECIMAL result) {
  Dec a, b, r;
  if (FAILED(unpack_both(left, right, a, b)) || !result) return E_INVALIDARG;
  const HRESULT hr = dec_binary(op, a, b, r);
  if (FAILED(hr)) return hr;
  pack_out(r, result);
  return S_OK;
}

}  // namespace

HRESULT VarDecAdd(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult) {
  return dec_api(0, pdecLeft, pdecRight, pdecResult);
}

HRESULT VarDecSub(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult) {
  return dec_api(1, pdecLeft, pdecRight, pdecResult);
}

HRESULT VarDecMul(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult) {
  return dec_api(2, pdecLeft, pdecRight, pdecResult);
}

HRESULT VarDecDiv(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult) {
  return dec_api(3, pdecLeft, pdecRight, pdecResult);
}

HRESULT VarDecAbs(LPDECIMAL pdecIn, LPDECIMAL pdecResult) {
  if (!pdecIn || !pdecResult) return E_INVALIDARG;
  *pdecResult = *pdecIn;
  pdecResult->sign = BYTE(pdecIn->sign & ~DECIMAL_NEG);
  pdecResult->wReserved = 0;
  return S_OK;
}

HRESULT VarDecFix(LPDECIMAL pdecIn, LPDECIMAL pdecResult) {
  Dec d;
  if (!pdecIn || !pdecResult || FAILED(dec_unpack(*pdecIn, d))) return E_INVALIDARG;
  pack_out(dec_integer(d, false), pdecResult);
  return S_OK;
}

HRESULT VarDecInt(LPDECIMAL pdecIn, LPDECIMAL pdecResult) {
  Dec d;
  if (!pdecIn || !pdecResult || FAILED(dec_unpack(*pdecIn, d))) return E_INVALIDARG;
  pack_out(dec_integer(d, true), pdecResult);
  return S_OK;
}

HRESULT VarDecRound(LPDECIMAL pdecIn, int cDecimals, LPDECIMAL pdecResult) {
  Dec d;
  if (!pdecIn || !pdecResult || cDecimals < 0 || FAILED(dec_unpack(*pdecIn, d))) return E_INVALIDARG;
  pack_out(dec_round_to(d, cDecimals), pdecResult);
  return S_OK;
}

HRESULT VarDecCmpR8(LPDECIMAL pdecLeft, double dblRight) {
  if (!pdecLeft) return E_INVALIDARG;
  Dec a, b;
  if (FAILED(dec_unpack(*pdecLeft, a))) return E_INVALIDARG;
  HRESULT hr = dec_from_double(dblRight, 15, b);
  // A finite double that overflows the conversion lies beyond the whole decimal range, so its sign
  // alone settles the order.
  if (hr == DISP_E_OVERFLOW && std::isfinite(dblRight)) return dblRight > 0 ? VARCMP_LT : VARCMP_GT;
  if (FAILED(hr)) return hr;
  const int c = dec_compare(a, b);
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

// ---- currency ----------------------------------------------------------------------------------

HRESULT VarCyAdd(CY cyLeft, CY cyRight, LPCY pcyResult) { return cy_result(i128(cyLeft.int64) + cyRight.int64, pcyResult); }

HRESULT VarCySub(CY cyLeft, CY cyRight, LPCY pcyResult) { return cy_result(i128(cyLeft.int64) - cyRight.int64, pcyResult); }

HRESULT VarCyMul(CY cyLeft, CY cyRight, LPCY pcyResult) {
  // The raw product counts units of 1/10^8, so one factor of 10000 is divided out: 1.5 * 2.25 is
  // 15000 * 22500 = 337500000, which becomes 33750, or 3.375.
  return cy_result(div_round_even(i128(cyLeft.int64) * cyRight.int64, kCyUnit), pcyResult);
}

HRESULT VarCyMulI4(CY cyLeft, LONG lRight, LPCY pcyResult) { return cy_result(i128(cyLeft.int64) * lRight, pcyResult); }

HRESULT VarCyMulI8(CY cyLeft, LONG64 lRight, LPCY pcyResult) {
  return cy_result(i128(cyLeft.int64) * lRight, pcyResult);
}

HRESULT VarCyAbs(CY cyIn, LPCY pcyResult) {
  const i128 v = cyIn.int64;
  return cy_result(v < 0 ? -v : v, pcyResult);
}

HRESULT VarCyNeg(CY cyIn, LPCY pcyResult) { return cy_result(-i128(cyIn.int64), pcyResult); }

HRESULT VarCyFix(CY cyIn, LPCY pcyResult) { return cy_result(i128(cyIn.int64) / kCyUnit * kCyUnit, pcyResult); }

HRESULT VarCyInt(CY cyIn, LPCY pcyResult) { return cy_result(floor_div(cyIn.int64, kCyUnit) * kCyUnit, pcyResult); }

HRESULT VarCyRound(CY cyIn, int cDecimals, LPCY pcyResult) {
  if (cDecimals < 0) return E_INVALIDARG;
  if (cDecimals >= 4) return cy_result(cyIn.int64, pcyResult);
  // step is the worth of the last kept place in CY units: two places give 100, so 12350 is 123 and
  // a tie, and goes to 12400, or 1.24.
  const i128 step = pow10(4 - cDecimals);
  return cy_result(div_round_even(cyIn.int64, step) * step, pcyResult);
}

HRESULT VarCyCmp(CY cyLeft, CY cyRight) {
  return cyLeft.int64 < cyRight.int64 ? VARCMP_LT : cyLeft.int64 > cyRight.int64 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarCyCmpR8(CY cyLeft, double dblRight) {
  if (std::isnan(dblRight)) return E_INVALIDARG;
  return compare_doubles(double(cyLeft.int64) / 10000.0, dblRight);
}

// ---- doubles -----------------------------------------------------------------------------------

HRESULT VarR8Round(double dblIn, int cDecimals, double *pdblResult) {
  if (!pdblResult || cDecimals < 0) return E_INVALIDARG;
  *pdblResult = r8_round(dblIn, cDecimals);
  return S_OK;
}

// An infinity or NaN from std::pow is returned with S_OK, whereas VarPow turns it into
// DISP_E_OVERFLOW.
HRESULT VarR8Pow(double dblLeft, double dblRight, double *pdblResult) {
  if (!pdblResult) return E_INVALIDARG;
  *pdblResult = std::pow(dblLeft, dblRight);
  return S_OK;
}

HRESULT VarR4CmpR8(float fltLeft, double dblRight) {
  if (std::isnan(fltLeft) || std::isnan(dblRight)) return E_INVALIDARG;
  return compare_doubles(fltLeft, dblRight);
}

// ---- MS-DOS dates ------------------------------------------------------------------------------

INT DosDateTimeToVariantTime(USHORT wDosDate, USHORT wDosTime, DOUBLE *pvtime) {
  if (!pvtime) return FALSE;
  SYSTEMTIME st{};
  // The date word holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day. The
  // time word holds 5 bits of hour, 6 of minute and 5 of two-second steps: 0x6D2F is 13:41:30.
  st.wYear = WORD(1980 + (wDosDate >> 9));
  st.wMonth = WORD((wDosDate >> 5) & 0x0F);
  st.wDay = WORD(wDosDate & 0x1F);
  st.wHour = WORD(wDosTime >> 11);
  st.wMinute = WORD((wDosTime >> 5) & 0x3F);
  st.wSecond = WORD((wDosTime & 0x1F) * 2);
  // Two-second steps of 30 and 31 give 60 and 62 and are refused here. The upper limit of the day
  // is left to fields_to_date.
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
    return FALSE;
  DateFields f{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  double v;
  if (!fields_to_date(f, v)) return FALSE;
  *pvtime = v;
  return TRUE;
}

INT VariantTimeToDosDateTime(DOUBLE vtime, USHORT *pwDosDate, USHORT *pwDosTime) {
  if (!pwDosDate || !pwDosTime) return FALSE;
  DateFields f;
  // Years outside 1980 to 2107 do not fit the 7-bit field. An odd second loses one in the packing
  // below.
  if (!date_to_fields(vtime, f) || f.year < 1980 || f.year > 2107) return FALSE;
  *pwDosDate = USHORT(((f.year - 1980) << 9) | (f.month << 5) | f.day);
  *pwDosTime = USHORT((f.hour << 11) | (f.minute << 5) | (f.second / 2));
  return TRUE;
}

// ---- conversion locale setting -----------------------------------------------------------------

HRESULT GetVarConversionLocaleSetting(ULONG *dwFlags) {
  if (!dwFlags) return E_INVALIDARG;
  *dwFlags = g_conversion_locale_setting.load();
  return S_OK;
}

HRESULT SetVarConversionLocaleSetting(ULONG dwFlags) {
  if (dwFlags & ~ULONG(LOCALE_USE_NLS)) return E_INVALIDARG;
  g_conversion_locale_setting.store(dwFlags);
  return S_OK;
}
