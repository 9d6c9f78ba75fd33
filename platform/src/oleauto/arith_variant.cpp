// The VARIANT operators (VarAdd ... VarCmp), the text operators VarBstrCat and VarBstrCmp, and
// number parsing (VarParseNumFromStr, VarNumFromParseNum).
//
// Types of results: Decimal wins over everything, then Currency (Double when a real takes part),
// Date (in sums), Double, Single (with small integers only), then the widest integer (Byte <
// Integer < Long < LongLong; Boolean and Empty count as Integer). Integer results that do not fit
// widen: Byte to Integer to Long to Double.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "oleauto/var_internal.h"
#include "wxp/oleauto_arith.h"
#include "wxp/scoped_variant.h"

namespace wxp::oa {
namespace {

enum class K { Null, Empty, Bool, Int, R4, R8, Date, Cy, Dec, Str };

// One operand, read once: by-reference values followed, objects asked for their value.
struct Operand {
  // k tells which field holds the value: i for Bool and Int, r for R4, R8 and Date, cy for Cy, d
  // for Dec and s for Str. Empty reads as the integer 0.
  K k = K::Empty;
  int rank = 0;  // integers: 1 UI1, 2 I2, 3 I4, 4 I8 (Empty 0, Boolean 2)
  i128 i = 0;
  double r = 0;
  LONGLONG cy = 0;
  Dec d;
  // Borrowed and not freed through this pointer: it points into the caller's VARIANT or into hold,
  // and is invalid once that is cleared.
  BSTR s = nullptr;
  ScopedVariant hold;  // an object's value, which s may point into
};

// Turns a VARIANT into an Operand: the type is validated, a reference followed, an object replaced
// by its default property, and the type then reduced to a kind. Types the switch does not list
// give DISP_E_TYPEMISMATCH.
HRESULT load(const VARIANT *v, Operand &o) {
  if (!v) return E_INVALIDARG;
  HRESULT hr = validate_vt(V_VT(v));
  if (FAILED(hr)) return hr;
  VARIANT x;
  if (FAILED(hr = deref_shallow(v, x))) return hr == E_INVALIDARG ? DISP_E_TYPEMISMATCH : hr;
  if (V_VT(&x) == VT_DISPATCH) {
    IDispatch *disp = V_DISPATCH(&x);
    if (!disp) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // o.hold owns what the object returns, so a text in it lives as long as the operand. One level
    // is followed: a default value that is again an object is refused below.
    hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, o.hold.ptr(),
                      nullptr, nullptr);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    if (FAILED(deref_shallow(o.hold.get(), x)) || V_VT(&x) == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  }
  switch (V_VT(&x)) {
    case VT_EMPTY: o.k = K::Empty; break;
    case VT_NULL: o.k = K::Null; break;
    case VT_BOOL: o.k = K::Bool, o.rank = 2, o.i = V_BOOL(&x); break;
    case VT_UI1: o.k = K::Int, o.rank = 1, o.i = V_UI1(&x); break;
    // Types without a result type of their own take the rank of a signed type that holds their
    // whole range: VT_I1 counts as Integer, VT_UI2 as Long, VT_UI4 as LongLong.
    case VT_I1: o.k = K::Int, o.rank = 2, o.i = V_I1(&x); break;
    case VT_I2: o.k = K::Int, o.rank = 2, o.i = V_I2(&x); break;
    case VT_UI2: o.k = K::Int, o.rank = 3, o.i = V_UI2(&x); break;
    case VT_I4: o.k = K::Int, o.rank = 3, o.i = V_I4(&x); break;
    case VT_INT: o.k = K::Int, o.rank = 3, o.i = V_INT(&x); break;
    case VT_UI4: o.k = K::Int, o.rank = 4, o.i = V_UI4(&x); break;
    case VT_UINT: o.k = K::Int, o.rank = 4, o.i = V_UINT(&x); break;
    case VT_I8: o.k = K::Int, o.rank = 4, o.i = V_I8(&x); break;
    case VT_UI8:
      // Above INT64_MAX no integer rank fits, so the value joins the Decimal path.
      if (V_UI8(&x) > ULONGLONG(INT64_MAX)) {
        o.k = K::Dec;
        o.d = Dec{V_UI8(&x), 0, false};
      } else {
        o.k = K::Int, o.rank = 4, o.i = V_UI8(&x);
      }
      break;
    case VT_R4: o.k = K::R4, o.r = V_R4(&x); break;
    case VT_R8: o.k = K::R8, o.r = V_R8(&x); break;
    case VT_DATE: o.k = K::Date, o.r = V_DATE(&x); break;
    case VT_CY: o.k = K::Cy, o.cy = V_CY(&x).int64; break;
    case VT_DECIMAL:
      o.k = K::Dec;
      if (FAILED(dec_unpack(V_DECIMAL(&x), o.d))) return DISP_E_TYPEMISMATCH;
      break;
    case VT_BSTR: o.k = K::Str, o.s = V_BSTR(&x); break;
    default: return DISP_E_TYPEMISMATCH;  // errors, interfaces, records, arrays
  }
  return S_OK;
}

// A text operand becomes the Double it reads as.
HRESULT as_number(Operand &o) {
  if (o.k != K::Str) return S_OK;
  double v = 0;
  // A null BSTR reads as the empty text. Whatever error the conversion reports becomes
  // DISP_E_TYPEMISMATCH.
  HRESULT hr = VarR8FromStr(o.s ? o.s : u"", LOCALE_USER_DEFAULT, 0, &v);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  o.k = K::R8;
  o.r = v;
  return S_OK;
}

bool is_intlike(const Operand &o) { return o.k == K::Empty || o.k == K::Bool || o.k == K::Int; }
bool is_real(const Operand &o) { return o.k == K::R4 || o.k == K::R8 || o.k == K::Date; }

double as_double(const Operand &o) {
  switch (o.k) {
    case K::R4: case K::R8: case K::Date: return o.r;
    case K::Cy: return double(o.cy) / 10000.0;
    case K::Dec: return dec_to_double(o.d);
    default: return double(o.i);
  }
}

HRESULT as_dec(const Operand &o, Dec &out) {
  switch (o.k) {
    case K::R4: return dec_from_double(o.r, 7, out);
    case K::R8: case K::Date: return dec_from_double(o.r, 15, out);
    case K::Cy:
      out = Dec{u128(o.cy < 0 ? -i128(o.cy) : i128(o.cy)), 4, o.cy < 0};
      return S_OK;
    case K::Dec: out = o.d; return S_OK;
    default:
      out = Dec{u128(o.i < 0 ? -o.i : o.i), 0, o.i < 0};
      return S_OK;
  }
}

// The result counts units of 1/10000. Decimals have no case here; arith takes them on their own
// path before calling this.
HRESULT as_cy(const Operand &o, i128 &out) {
  if (is_real(o)) {
    const double x = o.r * 10000.0;
    // Written as a negated less-than so that NaN fails too. The bound lies a little above
    // INT64_MAX and only keeps the cast defined; put_cy makes the exact check.
    if (!(std::fabs(x) < 9.3e18)) return DISP_E_OVERFLOW;
    out = i128(std::nearbyint(x));
    return S_OK;
  }
  if (o.k == K::Cy) return out = o.cy, S_OK;
  out = o.i * 10000;
  return S_OK;
}

// An integer, rounded half to even.
HRESULT as_int(const Operand &o, i128 &out) {
  switch (o.k) {
    case K::R4: case K::R8: case K::Date: {
      // NaN fails this test as well, and the bound keeps the result inside LongLong.
      if (!(std::fabs(o.r) < 9.2e18)) return DISP_E_OVERFLOW;
      out = i128(r8_round(o.r, 0));
      return S_OK;
    }
    case K::Cy: out = cy_div_round(o.cy, 10000); return S_OK;
    case K::Dec: out = dec_to_integer(o.d); return S_OK;
    default: out = o.i; return S_OK;
  }
}

VARTYPE int_type(int rank) {
  switch (rank) {
    case 1: return VT_UI1;
    case 3: return VT_I4;
    case 4: return VT_I8;
    // Rank 0 lands here too, so Empty + Empty is an Integer 0.
    default: return VT_I2;
  }
}

void set_vt(VARIANT &v, VARTYPE vt) { V_VT(&v) = vt; }

// An integer of type vt, widened (to Double at the end) when it does not fit.
void put_int(VARIANT &res, VARTYPE vt, i128 v, bool widen_to_real = true) {
  // Each pass tries vt and moves to a wider type if the value does not fit: the Bytes 200 + 100 =
  // 300 become VT_I2, the Integers 30000 + 30000 = 60000 become VT_I4. Double takes whatever is
  // left.
  for (;;) {
    switch (vt) {
      case VT_UI1:
        if (v >= 0 && v <= 255) return V_UI1(&res) = BYTE(v), set_vt(res, VT_UI1);
        vt = VT_I2;
        break;
      case VT_I2:
        if (v >= INT16_MIN && v <= INT16_MAX) return V_I2(&res) = SHORT(v), set_vt(res, VT_I2);
        vt = VT_I4;
        break;
      case VT_I4:
        if (v >= INT32_MIN && v <= INT32_MAX) return V_I4(&res) = LONG(v), set_vt(res, VT_I4);
        // By default a Long that overflows goes straight to Double; int_division asks for LongLong
        // instead, to stay with integers.
        vt = widen_to_real ? VT_R8 : VT_I8;
        break;
      case VT_I8:
        if (v >= INT64_MIN && v <= INT64_MAX) return V_I8(&res) = LONGLONG(v), set_vt(res, VT_I8);
        vt = VT_R8;
        break;
      default:
        V_R8(&res) = double(v);
        set_vt(res, VT_R8);
        return;
    }
  }
}

// Infinity and NaN count as overflow. A Single beyond FLT_MAX is not an error: it ends in the last
// branch and is stored as a Double.
HRESULT put_real(VARIANT &res, VARTYPE vt, double v) {
  if (std::isnan(v) || std::isinf(v)) return DISP_E_OVERFLOW;
  if (vt == VT_R4 && std::fabs(v) <= FLT_MAX) {
    V_R4(&res) = FLOAT(v);
  } else if (vt == VT_DATE) {
    // The bounds lie one day out at each end and are exclusive, because the fraction of a date is
    // its time of day.
    if (!(v > DATE_MIN - 1.0 && v < DATE_MAX + 1.0)) return DISP_E_OVERFLOW;
    V_DATE(&res) = v;
  } else {
    V_R8(&res) = v;
    vt = VT_R8;
  }
  set_vt(res, vt);
  return S_OK;
}

HRESULT put_cy(VARIANT &res, i128 v) {
  if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
  V_CY(&res).int64 = LONGLONG(v);
  set_vt(res, VT_CY);
  return S_OK;
}

void put_dec(VARIANT &res, const Dec &d) {
  // Packed before the type is set: a DECIMAL covers the whole VARIANT, its type tag included.
  dec_pack(d, V_DECIMAL(&res));
  set_vt(res, VT_DECIMAL);
}

// Hands a result over: the destination may be an operand, whose old value is released.
HRESULT deliver(VARIANT &res, LPVARIANT out, const VARIANT *a, const VARIANT *b) {
  // Released only here, after the operands have been read for the last time. If out is not an
  // operand, its old contents are overwritten without being released. The byte copy moves
  // ownership to out, so res must not be cleared afterwards.
  if (out == a || out == b) VariantClear(out);
  std::memcpy(out, &res, sizeof res);
  return S_OK;
}

// arith passes these values to dec_binary as its op codes, so their order must not change.
enum Op { kAdd, kSub, kMul, kDiv };

int max_rank(const Operand &a, const Operand &b) { return a.rank > b.rank ? a.rank : b.rank; }
bool either(const Operand &a, const Operand &b, K k) { return a.k == k || b.k == k; }

// The branches run in order of precedence: Null, texts, Decimal, Currency, reals, integers, and
// each relies on the earlier ones having returned. Every failure returns before deliver, so result
// is untouched then.
HRESULT arith(Op op, LPVARIANT left, LPVARIANT right, LPVARIANT result) {
  if (!result) return E_INVALIDARG;
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(left, a)) || FAILED(hr = load(right, b))) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  // Null is settled before texts are read as numbers, so Null + "abc" is Null and not a type
  // mismatch.
  if (either(a, b, K::Null)) {
    set_vt(res, VT_NULL);
    return deliver(res, result, left, right);
  }
  // "2" + "3" is "23", but "2" + 3 goes on to become the Double 5. Empty + Empty contains no text
  // and is left to the integers.
  if (op == kAdd && (a.k == K::Str || a.k == K::Empty) && (b.k == K::Str || b.k == K::Empty) &&
      either(a, b, K::Str)) {
    // Texts concatenate; Empty is the empty text.
    BSTR joined = nullptr;
    if (FAILED(hr = VarBstrCat(a.k == K::Str ? a.s : nullptr, b.k == K::Str ? b.s : nullptr, &joined))) return hr;
    V_BSTR(&res) = joined;
    set_vt(res, VT_BSTR);
    return deliver(res, result, left, right);
  }
  if (FAILED(hr = as_number(a)) || FAILED(hr = as_number(b))) return hr;

  if (either(a, b, K::Dec)) {
    Dec x, y, r;
    if (FAILED(hr = as_dec(a, x)) || FAILED(hr = as_dec(b, y))) return hr;
    if (FAILED(hr = dec_binary(op, x, y, r))) return hr;
    put_dec(res, r);
    return deliver(res, result, left, right);
  }
  const bool any_real = is_real(a) || is_real(b);
  // Currency keeps its type with integers and dates; beside a Single or Double, and in every
  // division, it is computed as a Double below.
  if (either(a, b, K::Cy) && op != kDiv && !(any_real && !either(a, b, K::Date))) {
    i128 x, y;
    if (FAILED(hr = as_cy(a, x)) || FAILED(hr = as_cy(b, y))) return hr;
    i128 r = op == kAdd ? x + y : op == kSub ? x - y : cy_div_round(x * y, 10000);
    if (FAILED(hr = put_cy(res, r))) return hr;
    return deliver(res, result, left, right);
  }
  if (op == kDiv || any_real || either(a, b, K::Cy)) {
    VARTYPE vt = VT_R8;
    // A Single keeps its type beside another Single, a Byte, an Integer, a Boolean or Empty;
    // Single + Long is a Double.
    const bool small_ints = max_rank(a, b) <= 2;
    if (either(a, b, K::R4) && !either(a, b, K::R8) && !either(a, b, K::Date) && !either(a, b, K::Cy) && small_ints)
      vt = VT_R4;
    if (op == kDiv && !either(a, b, K::R4) && !any_real && !either(a, b, K::Cy)) vt = VT_R8;
    // A date plus or minus a number is a date; the difference of two dates is a Double number of
    // days.
    if ((op == kAdd || op == kSub) && either(a, b, K::Date) && !(op == kSub && a.k == K::Date && b.k == K::Date))
      vt = VT_DATE;
    const double x = as_double(a), y = as_double(b);
    double r;
    switch (op) {
      case kAdd: r = x + y; break;
      case kSub: r = x - y; break;
      case kMul: r = x * y; break;
      default:
        // Zero over zero reports overflow and other dividends report division by zero, the same
        // split as in dec_div.
        if (y == 0) return x == 0 ? DISP_E_OVERFLOW : DISP_E_DIVBYZERO;
        r = x / y;
        break;
    }
    if (FAILED(hr = put_real(res, vt, r))) return hr;
    return deliver(res, result, left, right);
  }
  // Integers.
  const i128 r = op == kAdd ? a.i + b.i : op == kSub ? a.i - b.i : a.i * b.i;
  put_int(res, int_type(max_rank(a, b)), r);
  return deliver(res, result, left, right);
}

// Integer division and remainder.
HRESULT int_division(bool mod, LPVARIANT left, LPVARIANT right, LPVARIANT result) {
  if (!result) return E_INVALIDARG;
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(left, a)) || FAILED(hr = load(right, b))) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  if (either(a, b, K::Null)) {
    set_vt(res, VT_NULL);
    return deliver(res, result, left, right);
  }
  if (FAILED(hr = as_number(a)) || FAILED(hr = as_number(b))) return hr;
  i128 x, y;
  // Both sides are rounded to integers first, half to even: 7.5 by 2 becomes 8 / 2 = 4, and a
  // divisor of 0.4 becomes 0 and fails below.
  if (FAILED(hr = as_int(a, x)) || FAILED(hr = as_int(b, y))) return hr;
  if (y == 0) return DISP_E_DIVBYZERO;
  // Operands that are not integers count as Long.
  const int rank = (is_intlike(a) ? a.rank : 3) > (is_intlike(b) ? b.rank : 3) ? (is_intlike(a) ? a.rank : 3)
                                                                               : (is_intlike(b) ? b.rank : 3);
  // Both operators truncate toward zero, so a remainder has the sign of the dividend: -7 Mod 3 is
  // -1.
  const i128 r = mod ? x % y : x / y;
  put_int(res, int_type(rank), r, false);
  // Double is the last resort of put_int: the lowest LongLong divided by -1 no longer fits and is
  // reported as overflow.
  if (V_VT(&res) == VT_R8) return DISP_E_OVERFLOW;
  return deliver(res, result, left, right);
}

// ---- logical operators ----

enum Logic { kAnd, kOr, kXor, kEqv, kImp };

VARTYPE logic_type(const Operand &a, const Operand &b) {
  // Only two Booleans give a Boolean, and only two Bytes give a Byte. Byte with Empty is lifted to
  // Integer, and operands that are not integers count as Long.
  if (a.k == K::Bool && b.k == K::Bool) return VT_BOOL;
  auto rank = [](const Operand &o) { return is_intlike(o) ? o.rank : 3; };
  const int ra = rank(a), rb = rank(b);
  const int r = ra > rb ? ra : rb;
  if (r == 1 && a.k != K::Empty && b.k != K::Empty) return VT_UI1;
  return int_type(r < 2 ? 2 : r);
}

// The casts cut v to the width of vt: for a Byte, ~5 is -6 and is stored as 250.
HRESULT put_bits(VARIANT &res, VARTYPE vt, i128 v) {
  switch (vt) {
    case VT_BOOL: V_BOOL(&res) = VARIANT_BOOL(v); break;
    case VT_UI1: V_UI1(&res) = BYTE(v); break;
    case VT_I2: V_I2(&res) = SHORT(v); break;
    case VT_I4: V_I4(&res) = LONG(v); break;
    default: V_I8(&res) = LONGLONG(v); break;
  }
  set_vt(res, vt);
  return S_OK;
}

// The operand as the bits of a logical value; reals must fit in a Long.
HRESULT logic_bits(Operand &o, i128 &v) {
  HRESULT hr = as_number(o);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = as_int(o, v))) return hr;
  // Integers skip this test because they may be LongLong.
  if (!is_intlike(o) && (v < INT32_MIN || v > INT32_MAX)) return DISP_E_OVERFLOW;
  return S_OK;
}

// All bits set in the operand's own type: True, 255, -1.
bool all_ones(const Operand &o, i128 v) { return o.k == K::Int && o.rank == 1 ? v == 255 : v == -1; }

HRESULT logic(Logic op, LPVARIANT left, LPVARIANT right, LPVARIANT result) {
  if (!result) return E_INVALIDARG;
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(left, a)) || FAILED(hr = load(right, b))) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  const bool na = a.k == K::Null, nb = b.k == K::Null;
  if (na || nb) {
    // Null is unknown: the result is known only where the other operand decides it.
    set_vt(res, VT_NULL);
    // The other operand is converted even when it cannot decide the result, so Null And "abc" is a
    // type mismatch. Xor and Eqv have no deciding value and stay Null.
    if (!(na && nb)) {
      Operand &o = na ? b : a;
      i128 v;
      if (FAILED(hr = logic_bits(o, v))) return hr;
      // A decided result takes the type the known operand would have on its own.
      const VARTYPE vt = logic_type(o, o);
      if (op == kAnd && v == 0) put_bits(res, vt, 0);
      if (op == kOr && all_ones(o, v)) put_bits(res, vt, v);
      if (op == kImp && nb && v == 0) put_bits(res, vt, -1);  // false implies anything
      if (op == kImp && na && all_ones(o, v)) put_bits(res, vt, v);
    }
    return deliver(res, result, left, right);
  }
  i128 x, y;
  if (FAILED(hr = logic_bits(a, x)) || FAILED(hr = logic_bits(b, y))) return hr;
  const VARTYPE vt = logic_type(a, b);
  i128 r;
  switch (op) {
    case kAnd: r = x & y; break;
    case kOr: r = x | y; break;
    case kXor: r = x ^ y; break;
    case kEqv: r = ~(x ^ y); break;
    // A bit of an implication is clear only where x has it set and y does not.
    default: r = ~x | y; break;
  }
  put_bits(res, vt, r);
  return deliver(res, result, left, right);
}

// ---- unary operators ----

enum Unary { kNeg, kAbs, kFix, kInt };

// A digits value of 0 or more means rounding, and op is then ignored; the default of -1 selects
// op.
HRESULT unary(Unary op, LPVARIANT in, LPVARIANT result, int digits = -1) {
  if (!result) return E_INVALIDARG;
  Operand a;
  HRESULT hr = load(in, a);
  if (FAILED(hr)) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  if (a.k == K::Null) {
    set_vt(res, VT_NULL);
    return deliver(res, result, in, nullptr);
  }
  if (FAILED(hr = as_number(a))) return hr;
  const bool round = digits >= 0;
  switch (a.k) {
    case K::Empty: case K::Bool: case K::Int: {
      // Rounding, Fix and Int leave an integer as it is. Booleans count as Integer here, so
      // negating True gives 1.
      i128 v = a.i;
      if (op == kNeg && !round) v = -v;
      if (op == kAbs && !round && v < 0) v = -v;
      // Bytes negate into Integer; Byte keeps its type for Abs and the others.
      VARTYPE vt = int_type(a.rank);
      if (a.k == K::Empty && op == kNeg && !round) vt = VT_I4;
      // Needed for 0: put_int widens only values that do not fit, so a negated Byte 0 would
      // otherwise stay a Byte.
      if (a.k == K::Int && a.rank == 1 && op == kNeg && !round) vt = VT_I2;
      put_int(res, vt, v);
      break;
    }
    case K::R4: case K::R8: case K::Date: {
      double v = a.r;
      if (round) v = r8_round(v, digits);
      else if (op == kNeg) v = -v;
      else if (op == kAbs) v = std::fabs(v);
      else if (op == kFix) v = std::trunc(v);
      else v = std::floor(v);
      if (FAILED(hr = put_real(res, a.k == K::R4 ? VT_R4 : a.k == K::Date ? VT_DATE : VT_R8, v))) return hr;
      break;
    }
    case K::Cy: {
      i128 v = a.cy;
      // Rounds to multiples of 10^(4 - digits) CY units, as VarCyRound does; from four places on
      // nothing is left to round.
      if (round) v = digits >= 4 ? v : cy_div_round(v, pow10(4 - digits)) * i128(pow10(4 - digits));
      else if (op == kNeg) v = -v;
      else if (op == kAbs) v = v < 0 ? -v : v;
      else if (op == kFix) v = v / 10000 * 10000;
      else v = cy_floor_div(v, 10000) * 10000;
      if (FAILED(hr = put_cy(res, v))) return hr;
      break;
    }
    case K::Dec: {
      // Negation clears the sign of a zero, so it does not produce a negative zero.
      Dec d = a.d;
      if (round) d = dec_round_places(d, digits);
      else if (op == kNeg) d.neg = !d.neg && d.mant != 0;
      else if (op == kAbs) d.neg = false;
      else d = dec_to_whole(d, op == kInt);
      put_dec(res, d);
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  return deliver(res, result, in, nullptr);
}

// ---- texts ----

OLECHAR fold(OLECHAR c) {
  // Lowers ASCII and Latin-1 capitals, which lie 32 below their small forms. 0xD7 is the
  // multiplication sign and has none. Other letters keep their case.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return OLECHAR(c + 32);
  return c;
}

// Texts in dictionary order: letters compare without case first; with case, a lower-case letter
// comes before its capital.
int compare_texts(const OLECHAR *a, UINT na, const OLECHAR *b, UINT nb, bool ignore_case) {
  const UINT n = na < nb ? na : nb;
  int case_order = 0;
  for (UINT i = 0; i < n; ++i) {
    const OLECHAR x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!case_order && a[i] != b[i]) case_order = a[i] > b[i] ? -1 : 1;  // 'a' (0x61) before 'A' (0x41)
  }
  // Length goes before case, so "A" sorts before "ab".
  if (na != nb) return na < nb ? -1 : 1;
  return ignore_case ? 0 : case_order;
}

}  // namespace
}  // namespace wxp::oa

using namespace wxp::oa;

HRESULT VarAdd(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return arith(kAdd, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarSub(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return arith(kSub, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarMul(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return arith(kMul, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarDiv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return arith(kDiv, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarIdiv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return int_division(false, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarMod(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return int_division(true, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarAnd(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return logic(kAnd, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarOr(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return logic(kOr, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarXor(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return logic(kXor, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarEqv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return logic(kEqv, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarImp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  return logic(kImp, pvarLeft, pvarRight, pvarResult);
}
HRESULT VarNeg(LPVARIANT pvarIn, LPVARIANT pvarResult) { return unary(kNeg, pvarIn, pvarResult); }
HRESULT VarAbs(LPVARIANT pvarIn, LPVARIANT pvarResult) { return unary(kAbs, pvarIn, pvarResult); }
HRESULT VarFix(LPVARIANT pvarIn, LPVARIANT pvarResult) { return unary(kFix, pvarIn, pvarResult); }
HRESULT VarInt(LPVARIANT pvarIn, LPVARIANT pvarResult) { return unary(kInt, pvarIn, pvarResult); }
HRESULT VarRound(LPVARIANT pvarIn, int cDecimals, LPVARIANT pvarResult) {
  // unary takes a negative count as a request not to round, so it is refused here.
  if (cDecimals < 0) return E_INVALIDARG;
  return unary(kFix, pvarIn, pvarResult, cDecimals);
}

HRESULT VarNot(LPVARIANT pvarIn, LPVARIANT pvarResult) {
  if (!pvarResult) return E_INVALIDARG;
  Operand a;
  HRESULT hr = load(pvarIn, a);
  if (FAILED(hr)) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  if (a.k == K::Null) {
    V_VT(&res) = VT_NULL;
    return deliver(res, pvarResult, pvarIn, nullptr);
  }
  i128 v;
  if (FAILED(hr = logic_bits(a, v))) return hr;
  // The type is the operand's own, so a Boolean stays Boolean: True is -1, and ~-1 is 0, or False.
  put_bits(res, logic_type(a, a), ~v);
  return deliver(res, pvarResult, pvarIn, nullptr);
}

HRESULT VarPow(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  if (!pvarResult) return E_INVALIDARG;
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(pvarLeft, a)) || FAILED(hr = load(pvarRight, b))) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  if (either(a, b, K::Null)) {
    V_VT(&res) = VT_NULL;
    return deliver(res, pvarResult, pvarLeft, pvarRight);
  }
  if (FAILED(hr = as_number(a)) || FAILED(hr = as_number(b))) return hr;
  // The result is a Double whatever the operands, and put_real turns an infinity or NaN, such as
  // -1 to the power 0.5, into DISP_E_OVERFLOW.
  if (FAILED(hr = put_real(res, VT_R8, std::pow(as_double(a), as_double(b))))) return hr;
  return deliver(res, pvarResult, pvarLeft, pvarRight);
}

HRESULT VarCat(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult) {
  if (!pvarLeft || !pvarRight || !pvarResult) return E_INVALIDARG;
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(pvarLeft, a)) || FAILED(hr = load(pvarRight, b))) return hr;
  VARIANT res;
  std::memset(&res, 0, sizeof res);
  // Null is returned only if both sides are Null; one Null beside a value adds no text.
  if (a.k == K::Null && b.k == K::Null) {
    V_VT(&res) = VT_NULL;
    return deliver(res, pvarResult, pvarLeft, pvarRight);
  }
  // Each side as text (Null as the empty text, booleans as "True" and "False").
  wxp::ScopedVariant ta, tb;
  auto text_of = [](LPVARIANT v, const Operand &o, wxp::ScopedVariant &t) -> HRESULT {
    if (o.k == K::Null) return S_OK;
    return VariantChangeTypeEx(t.ptr(), v, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR);
  };
  if (FAILED(hr = text_of(pvarLeft, a, ta)) || FAILED(hr = text_of(pvarRight, b, tb))) return hr;
  BSTR joined = nullptr;
  // The converted texts belong to ta and tb and are freed on return. VarBstrCat copies them, so
  // joined does not depend on them.
  if (FAILED(hr = VarBstrCat(a.k == K::Null ? nullptr : V_BSTR(ta.get()), b.k == K::Null ? nullptr : V_BSTR(tb.get()),
                             &joined)))
    return hr;
  V_BSTR(&res) = joined;
  V_VT(&res) = VT_BSTR;
  return deliver(res, pvarResult, pvarLeft, pvarRight);
}

HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags) {
  Operand a, b;
  HRESULT hr;
  if (FAILED(hr = load(pvarLeft, a)) || FAILED(hr = load(pvarRight, b))) return hr;
  if (either(a, b, K::Null)) return VARCMP_NULL;
  const bool sa = a.k == K::Str, sb = b.k == K::Str;
  if (sa || sb) {
    if (sa && sb) return VarBstrCmp(a.s, b.s, lcid, dwFlags);
    const Operand &other = sa ? b : a;
    // The side that is Empty passes a null BSTR, which compares as the empty text.
    if (other.k == K::Empty) return VarBstrCmp(sa ? a.s : nullptr, sb ? b.s : nullptr, lcid, dwFlags);
    return sa ? VARCMP_GT : VARCMP_LT;  // a number is less than a text
  }
  int c;
  // Currency is compared as a Decimal too, so its four places stay exact against integers and
  // Decimals.
  if (either(a, b, K::Dec) || either(a, b, K::Cy)) {
    Dec x, y;
    if (FAILED(hr = as_dec(a, x)) || FAILED(hr = as_dec(b, y))) return hr;
    c = dec_compare(x, y);
  } else if (is_intlike(a) && is_intlike(b)) {
    c = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  } else {
    const double x = as_double(a), y = as_double(b);
    c = x < y ? -1 : x > y ? 1 : 0;
  }
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, LPBSTR pbstrResult) {
  if (!pbstrResult) return E_INVALIDARG;
  // Lengths come from the BSTR prefix, so embedded zero characters are kept and a null BSTR counts
  // as empty.
  const UINT na = SysStringLen(bstrLeft), nb = SysStringLen(bstrRight);
  // Tested by subtraction so that na + nb cannot wrap before the comparison.
  if (na > 0x7FFFFFFFu - nb) return E_OUTOFMEMORY;
  // The result is a new BSTR, also for two empty texts, and the caller must free it.
  BSTR r = SysAllocStringLen(nullptr, na + nb);
  if (!r) return E_OUTOFMEMORY;
  if (na) std::memcpy(r, bstrLeft, na * sizeof(OLECHAR));
  if (nb) std::memcpy(r + na, bstrRight, nb * sizeof(OLECHAR));
  *pbstrResult = r;
  return S_OK;
}

// The locale is not used: every LCID gives the order of compare_texts, and NORM_IGNORECASE is the
// only flag looked at.
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags) {
  const UINT na = SysStringLen(bstrLeft), nb = SysStringLen(bstrRight);
  const int c = compare_texts(bstrLeft ? bstrLeft : u"", na, bstrRight ? bstrRight : u"", nb,
                              (dwFlags & NORM_IGNORECASE) != 0);
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}
