// VarParseNumFromStr and VarNumFromParseNum: a number text read into its digits, and the digits
// turned into the smallest of the allowed types that holds the value.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/locale_table.h"
#include "oleauto/var_internal.h"
#include "wxp/oleauto_arith.h"
#include "wxp/utf.h"

namespace wxp::oa {
namespace {

bool is_blank(OLECHAR c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0xA0; }
bool is_digit(OLECHAR c) { return c >= u'0' && c <= u'9'; }

int hex_value(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The digits as ParsedNumber holds them.
ParsedNumber parsed_of(const NUMPARSE &np, const BYTE *dig) {
  ParsedNumber p;
  p.neg = (np.dwOutFlags & NUMPRS_NEG) != 0;
  for (int i = 0; i < np.cDig; ++i) p.digits += char('0' + dig[i]);
  // Zeros at both ends are stripped so that equal values get the same form: digits 0, 1, 2, 0 with
  // nPwr10 -1 become "12" with exp 0. Zero becomes an empty digit string with exp 0.
  size_t lead = p.digits.find_first_not_of('0');
  p.digits = lead == std::string::npos ? std::string() : p.digits.substr(lead);
  p.exp = np.nPwr10;
  while (!p.digits.empty() && p.digits.back() == '0') {
    p.digits.pop_back();
    ++p.exp;
  }
  if (p.digits.empty()) p.exp = 0;
  return p;
}

struct IntType {
  ULONG bit;
  VARTYPE vt;
  i128 lo, hi;
};
// The order is the preference: the first allowed type that holds the value wins, narrow before
// wide and signed before unsigned. With I1, UI1 and I2 allowed, 200 becomes a VT_UI1.
const IntType kIntTypes[] = {
    {VTBIT_I1, VT_I1, INT8_MIN, INT8_MAX},     {VTBIT_UI1, VT_UI1, 0, UINT8_MAX},
    {VTBIT_I2, VT_I2, INT16_MIN, INT16_MAX},   {VTBIT_UI2, VT_UI2, 0, UINT16_MAX},
    {VTBIT_I4, VT_I4, INT32_MIN, INT32_MAX},   {VTBIT_UI4, VT_UI4, 0, UINT32_MAX},
    {VTBIT_I8, VT_I8, INT64_MIN, INT64_MAX},   {VTBIT_UI8, VT_UI8, 0, UINT64_MAX},
};

// Narrows with plain casts, so the caller must have checked the range.
void put_integer(VARIANT *v, VARTYPE vt, i128 x) {
  switch (vt) {
    case VT_I1: V_I1(v) = CHAR(x); break;
    case VT_UI1: V_UI1(v) = BYTE(x); break;
    case VT_I2: V_I2(v) = SHORT(x); break;
    case VT_UI2: V_UI2(v) = USHORT(x); break;
    case VT_I4: V_I4(v) = LONG(x); break;
    case VT_UI4: V_UI4(v) = ULONG(x); break;
    case VT_I8: V_I8(v) = LONGLONG(x); break;
    default: V_UI8(v) = ULONGLONG(x); break;
  }
  V_VT(v) = vt;
}

}  // namespace
}  // namespace wxp::oa

using namespace wxp::oa;

// An optional part is accepted only if its flag is in dwInFlags, and is reported in dwOutFlags
// when present. cDig is the room in rgbDig on entry and the number of digits on success. On
// failure *pnumprs is untouched, though rgbDig may already hold digits.
HRESULT VarParseNumFromStr(LPCOLESTR strIn, LCID lcid, ULONG, NUMPARSE *pnumprs, BYTE *rgbDig) {
  if (!pnumprs || !rgbDig) return E_INVALIDARG;
  if (!strIn) return DISP_E_TYPEMISMATCH;
  const wxp::detail::LocaleData *loc = wxp::detail::find_locale(lcid);
  if (!loc) loc = wxp::detail::find_locale(LOCALE_USER_DEFAULT);
  const OLECHAR point = loc->decimal[0], group = loc->thousand[0];
  const ULONG in = pnumprs->dwInFlags;
  const int room = pnumprs->cDig;
  const size_t len = wxp::u16len(strIn);
  const OLECHAR *s = strIn, *end = strIn + len;
  ULONG out = 0;
  int count = 0, pwr10 = 0, shift = 0;
  bool any_digit = false, inexact = false;

  auto skip_blanks = [&](ULONG flag) {
    if (!(in & flag)) return;
    const OLECHAR *b = s;
    while (s < end && is_blank(*s)) ++s;
    if (s != b) out |= flag;
  };
  skip_blanks(NUMPRS_LEADING_WHITE);
  if (s < end && *s == u'+' && (in & NUMPRS_LEADING_PLUS)) {
    out |= NUMPRS_LEADING_PLUS;
    ++s;
  } else if (s < end && *s == u'-' && (in & NUMPRS_LEADING_MINUS)) {
    out |= NUMPRS_LEADING_MINUS | NUMPRS_NEG;
    ++s;
  } else if (s < end && *s == u'(' && (in & NUMPRS_PARENS)) {
    out |= NUMPRS_PARENS;
    ++s;
  }
  if (s < end && *s == u'$' && (in & NUMPRS_CURRENCY)) {
    out |= NUMPRS_CURRENCY;
    ++s;
  }
  // Tells whether the digit was stored, which the decimal loops use to adjust pwr10. Only a
  // nonzero digit without room makes the result inexact.
  auto keep = [&](int d) {
    if (count < room) {
      rgbDig[count++] = BYTE(d);
      return true;
    }
    if (d) inexact = true;
    return false;
  };
  if ((in & NUMPRS_HEX_OCT) && end - s >= 2 && *s == u'&') {
    const OLECHAR kind = s[1];
    const bool hex = kind == u'h' || kind == u'H';
    const bool oct = kind == u'o' || kind == u'O';
    if (hex || oct) {
      shift = hex ? 4 : 3;
      s += 2;
      out |= NUMPRS_HEX_OCT;
      for (; s < end; ++s) {
        const int d = hex_value(*s);
        if (d < 0 || d >= (1 << shift)) break;
        any_digit = true;
        if (count == 0 && d == 0) continue;
        keep(d);
      }
    }
  }
  if (!shift) {
    for (; s < end; ++s) {
      if (is_digit(*s)) {
        any_digit = true;
        const int d = *s - u'0';
        if (count == 0 && d == 0) continue;
        // Each integer digit without room is worth a power of ten: room for 3 and "12345" gives 1,
        // 2, 3 with pwr10 2 and NUMPRS_INEXACT.
        if (!keep(d)) ++pwr10;
      } else if (*s == group && (in & NUMPRS_THOUSANDS) && any_digit) {
        // Group lengths are not checked: with a comma as separator, "1,23" reads as 123.
        out |= NUMPRS_THOUSANDS;
      } else {
        break;
      }
    }
    if (s < end && *s == point && (in & NUMPRS_DECIMAL)) {
      out |= NUMPRS_DECIMAL;
      for (++s; s < end && is_digit(*s); ++s) {
        any_digit = true;
        const int d = *s - u'0';
        // Zeros before the first stored digit only move the point: "0.05" stores 5 with pwr10 -2.
        if (count == 0 && d == 0) {
          --pwr10;
          continue;
        }
        if (keep(d)) --pwr10;
      }
    }
    if (any_digit && s < end && (in & NUMPRS_EXPONENT) && (*s == u'e' || *s == u'E' || *s == u'd' || *s == u'D')) {
      // e reads ahead and s follows only once a digit is seen, so in "5e" the letter stays unread
      // and is left to the NUMPRS_USE_ALL check.
      const OLECHAR *e = s + 1;
      bool eneg = false;
      if (e < end && (*e == u'+' || *e == u'-')) eneg = *e++ == u'-';
      if (e < end && is_digit(*e)) {
        // Growth stops once exp has six digits, which keeps a long run of exponent digits from
        // overflowing.
        long exp = 0;
        for (; e < end && is_digit(*e); ++e)
          if (exp < 100000) exp = exp * 10 + (*e - u'0');
        pwr10 += int(eneg ? -exp : exp);
        out |= NUMPRS_EXPONENT;
        s = e;
      }
    }
  }
  if (!any_digit) return DISP_E_TYPEMISMATCH;
  if ((out & NUMPRS_PARENS)) {
    if (s < end && *s == u')') {
      ++s;
      out |= NUMPRS_NEG;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  // A trailing sign is looked at only if no leading sign or parenthesis was used, so "-5-" leaves
  // its last character unread.
  if (!(out & (NUMPRS_LEADING_PLUS | NUMPRS_LEADING_MINUS | NUMPRS_PARENS))) {
    if (s < end && *s == u'+' && (in & NUMPRS_TRAILING_PLUS)) {
      out |= NUMPRS_TRAILING_PLUS;
      ++s;
    } else if (s < end && *s == u'-' && (in & NUMPRS_TRAILING_MINUS)) {
      out |= NUMPRS_TRAILING_MINUS | NUMPRS_NEG;
      ++s;
    }
  }
  skip_blanks(NUMPRS_TRAILING_WHITE);
  if ((in & NUMPRS_USE_ALL) && s != end) return DISP_E_TYPEMISMATCH;
  // Trailing zeros of the digits become the power of ten; zero is the one digit 0.
  while (!shift && count > 0 && rgbDig[count - 1] == 0) {
    --count;
    ++pwr10;
  }
  // Leading zeros were never stored, so "0.00" arrives with count 0 and pwr10 -2, and both are
  // reset.
  if (count == 0) {
    if (room > 0) rgbDig[0] = 0;
    count = 1;
    pwr10 = 0;
  }
  if (inexact) out |= NUMPRS_INEXACT;
  pnumprs->cDig = count;
  pnumprs->dwOutFlags = out;
  pnumprs->cchUsed = int(s - strIn);
  pnumprs->nBaseShift = shift;
  pnumprs->nPwr10 = shift ? 0 : pwr10;
  return S_OK;
}

HRESULT VarNumFromParseNum(NUMPARSE *pnumprs, BYTE *rgbDig, ULONG dwVtBits, VARIANT *pvar) {
  if (!pnumprs || !rgbDig || !pvar) return E_INVALIDARG;
  const NUMPARSE &np = *pnumprs;
  const bool neg = (np.dwOutFlags & NUMPRS_NEG) != 0;
  if (np.nBaseShift) {
    // Hexadecimal and octal digits are bits: a value that fills a type's width reads as that
    // type's negative numbers (&HFFFF is the Integer -1).
    u128 bits = 0;
    for (int i = 0; i < np.cDig; ++i) {
      bits = (bits << np.nBaseShift) | rgbDig[i];
      if (bits >> 64) return DISP_E_OVERFLOW;
    }
    for (const IntType &t : kIntTypes) {
      if (!(dwVtBits & t.bit)) continue;
      const bool is_signed = t.lo < 0;
      // For a signed type this is the full unsigned range of its width, 32767 + 32768 = 65535 for
      // VT_I2. The bits 65535 then read as 65535 - 65536 = -1, and a minus sign in the text is
      // applied after that.
      const u128 width_max = u128(is_signed ? t.hi - t.lo : t.hi);
      if (bits > width_max) continue;
      i128 v = i128(bits);
      if (is_signed && v > t.hi) v -= width_max + 1;
      if (neg) v = -v;
      if (v < t.lo || v > t.hi) continue;
      put_integer(pvar, t.vt, v);
      return S_OK;
    }
    return DISP_E_OVERFLOW;
  }
  const ParsedNumber p = parsed_of(np, rgbDig);
  // Any number of 38 decimal digits fits in 128 bits, so m cannot overflow below.
  const bool integral = p.exp >= 0 && int(p.digits.size()) + p.exp <= 38;
  if (integral) {
    u128 m = 0;
    for (char c : p.digits) m = m * 10 + u128(c - '0');
    m *= pow10(p.exp);
    if (m <= u128(UINT64_MAX)) {
      const i128 v = neg ? -i128(m) : i128(m);
      for (const IntType &t : kIntTypes) {
        if ((dwVtBits & t.bit) && v >= t.lo && v <= t.hi) {
          put_integer(pvar, t.vt, v);
          return S_OK;
        }
      }
    }
  }
  // Reached by fractions and by integers that no allowed integer type holds. The order from here
  // is Single, Double, Currency, Decimal, so the last two are used only when the real types are
  // not allowed or do not fit.
  const double r = parsed_to_double(p);
  if ((dwVtBits & VTBIT_R4) && p.digits.size() <= 7 && std::fabs(r) <= FLT_MAX) {
    V_R4(pvar) = FLOAT(r);
    V_VT(pvar) = VT_R4;
    return S_OK;
  }
  if ((dwVtBits & VTBIT_R8) && std::isfinite(r)) {
    V_R8(pvar) = r;
    V_VT(pvar) = VT_R8;
    return S_OK;
  }
  Dec d;
  // Currency must hold the value exactly: more than four decimal places rule it out, and the value
  // passes on to Decimal if that is allowed.
  if ((dwVtBits & VTBIT_CY) && SUCCEEDED(parsed_to_dec(p, d)) && d.scale <= 4 && dec_rescale(d, 4) &&
      d.mant <= u128(INT64_MAX)) {
    V_CY(pvar).int64 = d.neg ? -LONGLONG(d.mant) : LONGLONG(d.mant);
    V_VT(pvar) = VT_CY;
    return S_OK;
  }
  if ((dwVtBits & VTBIT_DECIMAL) && SUCCEEDED(parsed_to_dec(p, d))) {
    dec_pack(d, V_DECIMAL(pvar));
    V_VT(pvar) = VT_DECIMAL;
    return S_OK;
  }
  return DISP_E_OVERFLOW;
}
