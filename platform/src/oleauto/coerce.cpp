// Coercion between the automation scalar types: VariantChangeType(Ex) and the VarXxxFromYyy
// functions, which all go through one engine so that a value converts the same way on every path.
//
// Rules kept from Windows: numbers round half to even when they lose their fraction; a value
// outside the target's range gives DISP_E_OVERFLOW; a text that is no value of the target type,
// and a pair of types without a conversion, give DISP_E_TYPEMISMATCH; VARIANT_TRUE is -1 (and
// wraps to the all-ones value of the unsigned types); an object converts through its value
// property (DISPID_VALUE) unless VARIANT_NOVALUEPROP is given.
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/locale_table.h"
#include "oleauto/var_internal.h"
#include "wxp/oleauto_safearray.h"
#include "wxp/scoped_variant.h"

namespace wxp::oa {
namespace {

struct Mode {
  LCID lcid = LOCALE_USER_DEFAULT;
  bool novalueprop = false;
  bool alphabool = false;  // VT_BOOL to text as "True"/"False" instead of "-1"/"0"
  bool localbool = false;  // ... in the words of the locale, which texts may also use
  bool change_type = false;  // VariantChangeType: same-size integers keep their bits
  bool disp_fn = false;      // VarXxxFromDisp: a failing value property is a type mismatch
  ULONG var_flags = 0;     // VAR_* flags for dates
};

// The number and boolean conventions of the mode's locale (those of en-US for a locale the
// platform does not know).
const wxp::detail::LocaleData &locale_of(const Mode &m) {
  const wxp::detail::LocaleData *l = wxp::detail::find_locale(m.lcid);
  return l ? *l : *wxp::detail::find_locale(LOCALE_USER_DEFAULT);
}

HRESULT parse_in(const OLECHAR *text, const Mode &m, ParsedNumber &p) {
  const auto &l = locale_of(m);
  return parse_number(text, p, l.decimal[0], l.thousand[0]);
}

// A number text of the invariant form ('.' as the point) in the locale's form.
std::u16string localize(std::u16string s, const Mode &m) {
  const char16_t point = locale_of(m).decimal[0];
  if (point != u'.')
    for (char16_t &c : s)
      if (c == u'.') c = point;
  return s;
}

// A source value reduced to one of four numeric forms, or a text.
enum class Kind { Int, Real, Cy, Dec, Text };
struct Num {
  Kind kind = Kind::Int;
  VARTYPE from = VT_EMPTY;
  i128 i = 0;
  double r = 0;
  LONGLONG cy = 0;
  Dec d;
  const OLECHAR *text = nullptr;
};

HRESULT classify(const VARIANT &v, Num &n) {
  n.from = V_VT(&v);
  switch (V_VT(&v)) {
    case VT_EMPTY: n.i = 0; break;
    case VT_I1: n.i = V_I1(&v); break;
    case VT_UI1: n.i = V_UI1(&v); break;
    case VT_I2: n.i = V_I2(&v); break;
    case VT_UI2: n.i = V_UI2(&v); break;
    case VT_I4: n.i = V_I4(&v); break;
    case VT_UI4: n.i = V_UI4(&v); break;
    case VT_INT: n.i = V_INT(&v); break;
    case VT_UINT: n.i = V_UINT(&v); break;
    case VT_I8: n.i = V_I8(&v); break;
    case VT_UI8: n.i = V_UI8(&v); break;
    case VT_BOOL: n.i = V_BOOL(&v); break;
    case VT_R4: n.kind = Kind::Real; n.r = V_R4(&v); break;
    case VT_R8: n.kind = Kind::Real; n.r = V_R8(&v); break;
    case VT_DATE: n.kind = Kind::Real; n.r = V_DATE(&v); break;
    case VT_CY: n.kind = Kind::Cy; n.cy = V_CY(&v).int64; break;
    case VT_DECIMAL:
      n.kind = Kind::Dec;
      return dec_unpack(V_DECIMAL(&v), n.d);
    case VT_BSTR: n.kind = Kind::Text; n.text = V_BSTR(&v) ? V_BSTR(&v) : u""; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

i128 round_half_even(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1.0;
  return static_cast<i128>(f);
}

constexpr double kTwo127 = 1.7014118346046923e38;

HRESULT to_double(const Num &n, const Mode &m, double &out) {
  switch (n.kind) {
    case Kind::Int: out = static_cast<double>(n.i); break;
    case Kind::Real: out = n.r; break;
    case Kind::Cy: out = static_cast<double>(n.cy) / 10000.0; break;
    case Kind::Dec: out = dec_to_double(n.d); break;
    case Kind::Text: {
      ParsedNumber p;
      HRESULT hr = parse_in(n.text, m, p);
      if (FAILED(hr)) return hr;
      out = parsed_to_double(p);
      break;
    }
  }
  return std::isfinite(out) ? S_OK : DISP_E_OVERFLOW;
}

HRESULT to_dec(const Num &n, const Mode &m, Dec &out) {
  switch (n.kind) {
    case Kind::Int:
      out = Dec{static_cast<u128>(n.i < 0 ? -n.i : n.i), 0, n.i < 0};
      return S_OK;
    case Kind::Real: return dec_from_double(n.r, n.from == VT_R4 ? 7 : 15, out);
    case Kind::Cy:
      out = Dec{static_cast<u128>(n.cy < 0 ? -static_cast<i128>(n.cy) : n.cy), 4, n.cy < 0};
      return S_OK;
    case Kind::Dec: out = n.d; return S_OK;
    case Kind::Text: {
      ParsedNumber p;
      HRESULT hr = parse_in(n.text, m, p);
      if (FAILED(hr)) return hr;
      return parsed_to_dec(p, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// The value as an integer, rounded half to even. Currency and text go through DECIMAL.
HRESULT to_integer(const Num &n, const Mode &m, i128 &out) {
  switch (n.kind) {
    case Kind::Int: out = n.i; return S_OK;
    case Kind::Real:
      if (!(std::fabs(n.r) < kTwo127)) return DISP_E_OVERFLOW;
      out = round_half_even(n.r);
      return S_OK;
    case Kind::Cy:
    case Kind::Dec:
    case Kind::Text: {
      Dec d;
      HRESULT hr = to_dec(n, m, d);
      if (FAILED(hr)) return hr;
      out = dec_to_integer(d);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// The integers whose currency value Windows counts as out of range: 922337203685477 and beyond,
// at both ends, although the exact bounds would still fit.
constexpr i128 kCyIntegerLimit = 922337203685477;

HRESULT to_cy(const Num &n, const Mode &m, LONGLONG &out) {
  i128 v;
  if (n.kind == Kind::Int) {
    if (n.i >= kCyIntegerLimit || n.i <= -kCyIntegerLimit) return DISP_E_OVERFLOW;
    v = n.i * 10000;
  } else if (n.kind == Kind::Real) {
    double x = n.r * 10000.0;
    if (!(std::fabs(x) < kTwo127)) return DISP_E_OVERFLOW;
    v = round_half_even(x);
  } else if (n.kind == Kind::Cy) {
    v = n.cy;
  } else {
    Dec d;
    HRESULT hr = to_dec(n, m, d);
    if (FAILED(hr)) return hr;
    if (!dec_rescale(d, 4)) return DISP_E_OVERFLOW;
    v = d.neg ? -static_cast<i128>(d.mant) : static_cast<i128>(d.mant);
  }
  if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
  out = static_cast<LONGLONG>(v);
  return S_OK;
}

OLECHAR fold(OLECHAR c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return OLECHAR(c + 32);
  if (c == 0x0141) return 0x0142;  // Ł
  return c;
}

bool equals_ci(const std::u16string &s, std::u16string_view w) {
  if (s.size() != w.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (fold(s[i]) != fold(w[i])) return false;
  return true;
}

HRESULT to_bool(const Num &n, const Mode &m, bool &out) {
  switch (n.kind) {
    case Kind::Int: out = n.i != 0; return S_OK;
    case Kind::Real: out = n.r != 0; return S_OK;
    case Kind::Cy: out = n.cy != 0; return S_OK;
    case Kind::Dec: out = n.d.mant != 0; return S_OK;
    case Kind::Text: {
      std::u16string t(n.text);
      size_t b = t.find_first_not_of(u" \t"), e = t.find_last_not_of(u" \t");
      t = b == std::u16string::npos ? std::u16string() : t.substr(b, e - b + 1);
      if (equals_ci(t, u"true") || equals_ci(t, u"#true#")) return out = true, S_OK;
      if (equals_ci(t, u"false") || equals_ci(t, u"#false#")) return out = false, S_OK;
      if (m.localbool) {
        if (equals_ci(t, locale_of(m).true_word)) return out = true, S_OK;
        if (equals_ci(t, locale_of(m).false_word)) return out = false, S_OK;
      }
      ParsedNumber p;
      HRESULT hr = parse_in(n.text, m, p);
      if (FAILED(hr)) return hr;
      out = !p.digits.empty();
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

std::string format_real(double v, int digits) {
  if (v == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string s(buf, res.ptr);
  for (char &c : s)
    if (c == 'e') c = 'E';
  return s;
}

HRESULT to_text(const Num &n, const Mode &m, std::u16string &out) {
  switch (n.kind) {
    case Kind::Int:
      if (n.from == VT_EMPTY) {
        out.clear();
      } else if (n.from == VT_BOOL && m.localbool) {
        out = n.i ? locale_of(m).true_word : locale_of(m).false_word;
      } else if (n.from == VT_BOOL && m.alphabool) {
        out = n.i ? u"True" : u"False";
      } else {
        char buf[48];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(n.i));
        if (n.i > INT64_MAX) res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(n.i));
        out = widen(std::string(buf, res.ptr));
      }
      return S_OK;
    case Kind::Real:
      if (n.from == VT_DATE) return date_to_text(n.r, m.var_flags, out);
      out = localize(widen(format_real(n.r, n.from == VT_R4 ? 7 : 15)), m);
      return S_OK;
    case Kind::Cy:
    case Kind::Dec: {
      Dec d;
      HRESULT hr = to_dec(n, m, d);
      if (FAILED(hr)) return hr;
      out = localize(dec_to_text(d), m);
      return S_OK;
    }
    case Kind::Text: out = n.text; return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

int integer_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

HRESULT integer_result(const Num &n, VARTYPE vt, const Mode &m, VARIANT &res) {
  i128 v;
  HRESULT hr;
  if (vt == VT_I8 && n.kind == Kind::Cy && n.cy < 0 && n.cy % 10000 != 0) {
    // A negative currency with a fraction goes down to the next integer.
    v = n.cy / 10000 - 1;
  } else {
    hr = to_integer(n, m, v);
    if (FAILED(hr)) return hr;
  }
  bool is_unsigned = vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8;
  const int size = integer_size(vt);
  // A boolean wraps into I1; in VariantChangeType an integer of the same size keeps its bits
  // (I1 -1 is UI1 255, UINT 0xFFFFFFFF is I4 -1).
  const bool keep_bits = (n.from == VT_BOOL && vt == VT_I1) ||
                         (m.change_type && n.from != VT_BOOL && integer_size(n.from) == size);
  if (keep_bits) {
    const ULONGLONG bits = static_cast<ULONGLONG>(static_cast<LONGLONG>(v));
    switch (size) {
      case 1: res.bVal = static_cast<BYTE>(bits); break;
      case 2: res.uiVal = static_cast<USHORT>(bits); break;
      case 4: res.ulVal = static_cast<ULONG>(bits); break;
      default: res.ullVal = n.from == VT_UI8 ? static_cast<ULONGLONG>(v) : bits; break;
    }
    return S_OK;
  }
  if (is_unsigned && n.from == VT_BOOL) {
    // VARIANT_TRUE keeps its bits: 0xFF, 0xFFFF, 0xFFFFFFFF, ...
    res.ullVal = static_cast<ULONGLONG>(static_cast<LONGLONG>(v));
    switch (vt) {
      case VT_UI1: res.ullVal &= 0xFF; break;
      case VT_UI2: res.ullVal &= 0xFFFF; break;
      case VT_UI4: case VT_UINT: res.ullVal &= 0xFFFFFFFF; break;
      default: break;
    }
    return S_OK;
  }
  i128 lo, hi;
  switch (vt) {
    case VT_I1: lo = -128, hi = 127; break;
    case VT_UI1: lo = 0, hi = 255; break;
    case VT_I2: lo = -32768, hi = 32767; break;
    case VT_UI2: lo = 0, hi = 65535; break;
    case VT_I4: case VT_INT: lo = INT32_MIN, hi = INT32_MAX; break;
    case VT_UI4: case VT_UINT: lo = 0, hi = UINT32_MAX; break;
    case VT_I8: lo = INT64_MIN, hi = INT64_MAX; break;
    default: lo = 0, hi = UINT64_MAX; break;
  }
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  switch (vt) {
    case VT_I1: res.cVal = static_cast<CHAR>(v); break;
    case VT_UI1: res.bVal = static_cast<BYTE>(v); break;
    case VT_I2: res.iVal = static_cast<SHORT>(v); break;
    case VT_UI2: res.uiVal = static_cast<USHORT>(v); break;
    case VT_I4: case VT_INT: res.lVal = static_cast<LONG>(v); break;
    case VT_UI4: case VT_UINT: res.ulVal = static_cast<ULONG>(v); break;
    case VT_I8: res.llVal = static_cast<LONGLONG>(v); break;
    default: res.ullVal = static_cast<ULONGLONG>(v); break;
  }
  return S_OK;
}

// Converts a scalar source (not by reference, not an object) to the scalar type vt.
HRESULT scalar_result(const VARIANT &src, VARTYPE vt, const Mode &m, VARIANT &res) {
  Num n;
  HRESULT hr = classify(src, n);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8:
      return integer_result(n, vt, m, res);
    case VT_R4: {
      double d;
      hr = to_double(n, m, d);
      if (FAILED(hr)) return hr;
      if (std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      res.fltVal = static_cast<FLOAT>(d);
      return S_OK;
    }
    case VT_R8: return to_double(n, m, res.dblVal);
    case VT_DATE: {
      double d;
      if (n.kind == Kind::Text) {
        hr = text_to_date(n.text, d);
        // VAR_DATEVALUEONLY keeps the day, VAR_TIMEVALUEONLY the time of day.
        if (SUCCEEDED(hr) && (m.var_flags & VAR_DATEVALUEONLY)) d = std::trunc(d);
        if (SUCCEEDED(hr) && (m.var_flags & VAR_TIMEVALUEONLY)) d = std::fabs(d - std::trunc(d));
      } else {
        hr = to_double(n, m, d);
        if (SUCCEEDED(hr) && !(d > DATE_MIN - 1.0 && d < DATE_MAX + 1.0)) hr = DISP_E_OVERFLOW;
      }
      if (SUCCEEDED(hr)) res.date = d;
      return hr;
    }
    case VT_CY: return to_cy(n, m, res.cyVal.int64);
    case VT_DECIMAL: {
      Dec d;
      if (n.from == VT_BOOL && n.i) n.i = -1;  // any true value is -1
      hr = to_dec(n, m, d);
      if (FAILED(hr)) return hr;
      dec_pack(d, res.decVal);
      return S_OK;
    }
    case VT_BOOL: {
      bool b = false;
      hr = to_bool(n, m, b);
      if (SUCCEEDED(hr)) res.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      return hr;
    }
    case VT_BSTR: {
      std::u16string s;
      hr = to_text(n, m, s);
      if (FAILED(hr)) return hr;
      res.bstrVal = make_bstr(s);
      return res.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT coerce(const VARIANT *src_in, VARIANT &res, const Mode &m, VARTYPE vt);

// A text as the vector of its bytes, and back: the bytes of a one-dimensional array of VT_UI1
// are the bytes of the BSTR.
HRESULT bytes_from_bstr(BSTR text, VARIANT &res) {
  const UINT n = SysStringByteLen(text);
  SAFEARRAY *sa = SafeArrayCreateVector(VT_UI1, 0, n);
  if (!sa) return E_OUTOFMEMORY;
  if (n) std::memcpy(sa->pvData, text, n);
  res.parray = sa;
  V_VT(&res) = VT_ARRAY | VT_UI1;
  return S_OK;
}

HRESULT bstr_from_bytes(SAFEARRAY *sa, VARIANT &res) {
  if (!sa || SafeArrayGetDim(sa) != 1 || !sa->pvData) return DISP_E_TYPEMISMATCH;
  const ULONG n = sa->rgsabound[0].cElements;
  BSTR b = SysAllocStringByteLen(static_cast<LPCSTR>(sa->pvData), n);
  if (!b) return E_OUTOFMEMORY;
  res.bstrVal = b;
  V_VT(&res) = VT_BSTR;
  return S_OK;
}

// The object's value property, converted further without asking objects again.
HRESULT value_property(IDispatch *disp, VARIANT &res, const Mode &m, VARTYPE vt) {
  if (!disp || m.novalueprop) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Cleared on every path, also when the object wrote a value before failing.
  ScopedVariant value;
  HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, m.lcid, DISPATCH_PROPERTYGET, &none, value.ptr(), nullptr, nullptr);
  if (FAILED(hr)) return m.disp_fn ? DISP_E_TYPEMISMATCH : hr;
  Mode inner = m;
  inner.novalueprop = true;
  return coerce(value.get(), res, inner, vt);
}

// Computes the converted value into res (raw storage, owned by the caller on success).
HRESULT coerce(const VARIANT *src_in, VARIANT &res, const Mode &m, VARTYPE vt) {
  HRESULT hr = validate_vt(V_VT(src_in));
  if (FAILED(hr)) return hr;
  if (vt == VT_VARIANT) return DISP_E_TYPEMISMATCH;  // a type, but no value can have it
  if (FAILED(validate_vt(vt)) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  // A reference to a VARIANT that points nowhere has no value to convert.
  if (V_VT(src_in) == (VT_BYREF | VT_VARIANT) && !V_VARIANTREF(src_in)) return DISP_E_TYPEMISMATCH;
  VARIANT src;
  hr = deref_shallow(src_in, src);
  if (FAILED(hr)) return hr;
  VARTYPE from = V_VT(&src);
  std::memset(&res, 0, sizeof res);

  if (from == vt) {
    // The same type: a deep copy (res is already zeroed, that is VT_EMPTY, for VariantCopy).
    return VariantCopy(&res, &src);
  }
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    // Any scalar value may become Null; objects, errors, records and arrays may not.
    if ((from & VT_ARRAY) || from == VT_DISPATCH || from == VT_UNKNOWN || from == VT_ERROR || from == VT_RECORD)
      return DISP_E_TYPEMISMATCH;
    V_VT(&res) = VT_NULL;
    return S_OK;
  }
  if (vt == (VT_ARRAY | VT_UI1) && from == VT_BSTR) return bytes_from_bstr(V_BSTR(&src), res);
  if (vt == VT_BSTR && from == (VT_ARRAY | VT_UI1)) return bstr_from_bytes(V_ARRAY(&src), res);
  if ((vt & VT_ARRAY) || (from & VT_ARRAY) || from == VT_NULL || from == VT_ERROR || vt == VT_ERROR ||
      from == VT_RECORD || vt == VT_RECORD || (from & VT_BYREF))
    return DISP_E_TYPEMISMATCH;

  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (from == VT_EMPTY) {
      V_VT(&res) = vt;
      return S_OK;
    }
    if (from != VT_DISPATCH && from != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    IUnknown *p = V_UNKNOWN(&src);
    void *out = nullptr;
    if (p) {
      hr = p->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &out);
      if (FAILED(hr)) return hr;
    }
    res.punkVal = static_cast<IUnknown *>(out);
    V_VT(&res) = vt;
    return S_OK;
  }
  if (from == VT_DISPATCH) return value_property(V_DISPATCH(&src), res, m, vt);
  if (from == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  hr = scalar_result(src, vt, m, res);
  if (FAILED(hr)) {
    std::memset(&res, 0, sizeof res);
    return hr;
  }
  V_VT(&res) = vt;  // after the value: a DECIMAL's first word overlays the type
  return S_OK;
}

// ---- VarXxxFromYyy ----------------------------------------------------------------------------

VARIANT make_src(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  V_VT(&v) = vt;
  return v;
}

#define WXP_SRC(Name, Type, Vt, Field) \
  using In##Name = Type;               \
  inline VARIANT src_##Name(In##Name in) { VARIANT v = make_src(Vt); v.Field = in; return v; }
WXP_SRC(UI1, BYTE, VT_UI1, bVal)
WXP_SRC(I2, SHORT, VT_I2, iVal)
WXP_SRC(I4, LONG, VT_I4, lVal)
WXP_SRC(I8, LONG64, VT_I8, llVal)
WXP_SRC(R4, FLOAT, VT_R4, fltVal)
WXP_SRC(R8, DOUBLE, VT_R8, dblVal)
WXP_SRC(Date, DATE, VT_DATE, date)
WXP_SRC(Cy, CY, VT_CY, cyVal)
WXP_SRC(Bool, VARIANT_BOOL, VT_BOOL, boolVal)
WXP_SRC(I1, CHAR, VT_I1, cVal)
WXP_SRC(UI2, USHORT, VT_UI2, uiVal)
WXP_SRC(UI4, ULONG, VT_UI4, ulVal)
WXP_SRC(UI8, ULONG64, VT_UI8, ullVal)
#undef WXP_SRC
using InDec = const DECIMAL *;
inline VARIANT src_Dec(InDec in) {
  VARIANT v = make_src(VT_DECIMAL);
  if (!in) {
    V_VT(&v) = VT_ILLEGAL;  // rejected below with E_INVALIDARG
    return v;
  }
  v.decVal = *in;
  V_VT(&v) = VT_DECIMAL;
  return v;
}

#define WXP_TGT(Name, Type, Vt, Field)                   \
  struct Tgt##Name {                                     \
    using type = Type;                                   \
    static constexpr VARTYPE vt = Vt;                    \
    static void get(VARIANT &v, type *out) { *out = v.Field; } \
  };
WXP_TGT(UI1, BYTE, VT_UI1, bVal)
WXP_TGT(I2, SHORT, VT_I2, iVal)
WXP_TGT(I4, LONG, VT_I4, lVal)
WXP_TGT(I8, LONG64, VT_I8, llVal)
WXP_TGT(R4, FLOAT, VT_R4, fltVal)
WXP_TGT(R8, DOUBLE, VT_R8, dblVal)
WXP_TGT(Date, DATE, VT_DATE, date)
WXP_TGT(Cy, CY, VT_CY, cyVal)
WXP_TGT(Bool, VARIANT_BOOL, VT_BOOL, boolVal)
WXP_TGT(I1, CHAR, VT_I1, cVal)
WXP_TGT(UI2, USHORT, VT_UI2, uiVal)
WXP_TGT(UI4, ULONG, VT_UI4, ulVal)
WXP_TGT(UI8, ULONG64, VT_UI8, ullVal)
WXP_TGT(Bstr, BSTR, VT_BSTR, bstrVal)
#undef WXP_TGT
struct TgtDec {
  using type = DECIMAL;
  static constexpr VARTYPE vt = VT_DECIMAL;
  static void get(VARIANT &v, type *out) {
    *out = v.decVal;
    out->wReserved = 0;
  }
};

template <class Tgt>
HRESULT convert_to(const VARIANT &src, const Mode &m, typename Tgt::type *out) {
  if (!out || V_VT(&src) == VT_ILLEGAL) return E_INVALIDARG;
  VARIANT res;
  HRESULT hr = coerce(&src, res, m, Tgt::vt);
  if (FAILED(hr)) return hr;
  Tgt::get(res, out);  // the result's BSTR, if any, goes to the caller
  return S_OK;
}

Mode var_mode(LCID lcid, ULONG flags) {
  Mode m;
  m.lcid = lcid;
  m.alphabool = true;  // VarBstrFromBool writes "True" and "False"
  m.localbool = (flags & VAR_LOCALBOOL) != 0;
  m.var_flags = flags;
  return m;
}

Mode disp_mode(LCID lcid, ULONG flags) {
  Mode m = var_mode(lcid, flags);
  m.disp_fn = true;
  return m;
}

inline VARIANT src_Str(LPCOLESTR s) {
  VARIANT v = make_src(VT_BSTR);
  // Only read as a NUL-terminated text; never freed or measured as a BSTR.
  v.bstrVal = const_cast<BSTR>(s ? s : u"");
  return v;
}
inline VARIANT src_Disp(IDispatch *d) {
  VARIANT v = make_src(VT_DISPATCH);
  v.pdispVal = d;
  return v;
}

}  // namespace
}  // namespace wxp::oa

using namespace wxp::oa;

// A numeric source to a numeric target.
#define WXP_VAR_NUM(T, S) \
  HRESULT Var##T##From##S(In##S in, Tgt##T::type *pOut) { return convert_to<Tgt##T>(src_##S(in), var_mode(LOCALE_USER_DEFAULT, 0), pOut); }
#define WXP_VAR_STR(T) \
  HRESULT Var##T##FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, Tgt##T::type *pOut) { return convert_to<Tgt##T>(src_Str(strIn), var_mode(lcid, dwFlags), pOut); }
#define WXP_VAR_DISP(T) \
  HRESULT Var##T##FromDisp(IDispatch *pdispIn, LCID lcid, Tgt##T::type *pOut) { return convert_to<Tgt##T>(src_Disp(pdispIn), disp_mode(lcid, 0), pOut); }
#define WXP_VAR_BSTR(S) \
  HRESULT VarBstrFrom##S(In##S in, LCID lcid, ULONG dwFlags, BSTR *pOut) { return convert_to<TgtBstr>(src_##S(in), var_mode(lcid, dwFlags), pOut); }


#include "oleauto/var_pairs.inc"

HRESULT VarBstrFromDisp(IDispatch *pdispIn, LCID lcid, ULONG dwFlags, BSTR *pOut) {
  return convert_to<TgtBstr>(src_Disp(pdispIn), disp_mode(lcid, dwFlags), pOut);
}

// ---- VariantChangeType ------------------------------------------------------------------------

HRESULT VariantChangeTypeEx(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  Mode m;
  m.lcid = lcid;
  m.novalueprop = (wFlags & VARIANT_NOVALUEPROP) != 0;
  m.alphabool = (wFlags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0;
  m.localbool = (wFlags & VARIANT_LOCALBOOL) != 0;
  m.change_type = true;
  m.var_flags = (wFlags & VARIANT_LOCALBOOL) ? VAR_LOCALBOOL : 0;
  VARIANT res;
  HRESULT hr = coerce(pvarSrc, res, m, vt);
  if (FAILED(hr)) return hr;
  // The result is complete before the destination (which may be the source) is cleared.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&res);
    return hr;
  }
  std::memcpy(pvargDest, &res, sizeof res);
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
