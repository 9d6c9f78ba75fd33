// Helpers of the value tests: readable printing of VARIANTs and DECIMALs in failures, and a fake
// object that counts its references and answers its value property.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "oleauto.h"
#include "wxp/scoped_bstr.h"
#include "wxp/utf.h"

namespace wxtest {

// Expects the type without its flag bits, since a case matches the bare number only. Returns null
// for a type not listed, and vt_text then prints the number.
inline const char *vt_name(VARTYPE base) {
  switch (base) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_I2: return "VT_I2";
    case VT_I4: return "VT_I4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_CY: return "VT_CY";
    case VT_DATE: return "VT_DATE";
    case VT_BSTR: return "VT_BSTR";
    case VT_DISPATCH: return "VT_DISPATCH";
    case VT_ERROR: return "VT_ERROR";
    case VT_BOOL: return "VT_BOOL";
    case VT_VARIANT: return "VT_VARIANT";
    case VT_UNKNOWN: return "VT_UNKNOWN";
    case VT_DECIMAL: return "VT_DECIMAL";
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_UI2: return "VT_UI2";
    case VT_UI4: return "VT_UI4";
    case VT_I8: return "VT_I8";
    case VT_UI8: return "VT_UI8";
    case VT_INT: return "VT_INT";
    case VT_UINT: return "VT_UINT";
    case VT_RECORD: return "VT_RECORD";
    default: return nullptr;
  }
}

// Flags come first and the base type last, so VT_BYREF | VT_I4 reads "VT_BYREF|VT_I4" and an
// unlisted base such as 15 reads "vt=15".
inline std::string vt_text(VARTYPE vt) {
  std::string s;
  if (vt & VT_BYREF) s += "VT_BYREF|";
  if (vt & VT_ARRAY) s += "VT_ARRAY|";
  if (vt & VT_VECTOR) s += "VT_VECTOR|";
  const char *n = vt_name(vt & VT_TYPEMASK);
  if (n) {
    s += n;
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "vt=%u", unsigned(vt & VT_TYPEMASK));
    s += buf;
  }
  return s;
}

// Prints the fields as stored instead of calling VarBstrFromDec, so a malformed decimal can be
// shown too and a failure message does not depend on the conversion being tested. The coefficient
// is hi * 2^64 + mid * 2^32 + lo.
inline std::string decimal_text(const DECIMAL &d) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{sign=0x%x scale=%u hi=%u mid=%u lo=%u}", unsigned(d.sign), unsigned(d.scale),
                unsigned(d.Hi32), unsigned(d.Mid32), unsigned(d.Lo32));
  return buf;
}

inline std::string bstr_text(BSTR b) {
  if (!b) return "null";
  std::u16string u(b, SysStringLen(b));
  std::string s = "\"";
  for (char16_t c : u) {
    if (c >= 0x20 && c < 0x7f) {
      s += char(c);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      s += buf;
    }
  }
  return s + "\"";
}

inline std::string variant_text(const VARIANT &v) {
  std::string s = vt_text(V_VT(&v));
  // Stays empty for types that carry no value or are not handled below, which then print as their
  // type name alone.
  char buf[64] = "";
  // References and arrays show the pointer and are not followed, as the target may be of any type
  // or already gone. This also leaves the switch below with types free of these two flags.
  if (V_VT(&v) & (VT_BYREF | VT_ARRAY)) {
    std::snprintf(buf, sizeof buf, " %p", V_BYREF(&v));
    return s + buf;
  }
  switch (V_VT(&v)) {
    case VT_I1: std::snprintf(buf, sizeof buf, " %d", int(V_I1(&v))); break;
    case VT_UI1: std::snprintf(buf, sizeof buf, " %u", unsigned(V_UI1(&v))); break;
    case VT_I2: std::snprintf(buf, sizeof buf, " %d", int(V_I2(&v))); break;
    case VT_UI2: std::snprintf(buf, sizeof buf, " %u", unsigned(V_UI2(&v))); break;
    case VT_BOOL: std::snprintf(buf, sizeof buf, " %d", int(V_BOOL(&v))); break;
    case VT_I4: case VT_INT: std::snprintf(buf, sizeof buf, " %d", int(V_I4(&v))); break;
    case VT_UI4: case VT_UINT: std::snprintf(buf, sizeof buf, " %u", unsigned(V_UI4(&v))); break;
    case VT_ERROR: std::snprintf(buf, sizeof buf, " 0x%08x", unsigned(V_ERROR(&v))); break;
    case VT_I8: std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(V_I8(&v))); break;
    case VT_UI8: std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(V_UI8(&v))); break;
    // Nine significant digits for a float, and seventeen for a double below, are enough to tell
    // any two different values apart.
    case VT_R4: std::snprintf(buf, sizeof buf, " %.9g", double(V_R4(&v))); break;
    case VT_R8: case VT_DATE: std::snprintf(buf, sizeof buf, " %.17g", V_R8(&v)); break;
    // Shown as the stored count of ten-thousandths, so 1.5 reads 15000/10000 and no digit is lost
    // to floating point.
    case VT_CY: std::snprintf(buf, sizeof buf, " %lld/10000", static_cast<long long>(V_CY(&v).int64)); break;
    // Returned directly because a string can be longer than buf.
    case VT_BSTR: return s + " " + bstr_text(V_BSTR(&v));
    case VT_DECIMAL: return s + " " + decimal_text(V_DECIMAL(&v));
    case VT_DISPATCH: case VT_UNKNOWN: std::snprintf(buf, sizeof buf, " %p", static_cast<void *>(V_UNKNOWN(&v))); break;
    default: break;
  }
  return s + buf;
}

// The value is (hi * 2^64 + lo64) / 10^scale, negated if neg is set: make_dec(1, true, 0, 25) is
// -2.5. Nothing is checked, which lets tests build a scale of 29 or a negative zero.
inline DECIMAL make_dec(BYTE scale, bool neg, ULONG hi, ULONGLONG lo64) {
  DECIMAL d;
  // Clears wReserved as well, which no assignment below touches.
  std::memset(&d, 0, sizeof d);
  d.scale = scale;
  d.sign = neg ? DECIMAL_NEG : 0;
  d.Hi32 = hi;
  d.Lo64 = lo64;
  return d;
}

// Passes the length along, so embedded NULs survive. Null becomes "<null>" and so differs from an
// empty string.
inline std::string utf8(BSTR b) { return b ? wxp::utf16_to_utf8(std::u16string(b, SysStringLen(b))) : "<null>"; }

// A readable form of a result; decimals are shown as their text.
inline std::string result_text(const VARIANT &v) {
  // Differs from variant_text for decimals only: those go through VarBstrFromDec, so equal values
  // at different scales, such as 1.5 and 1.50, give the same text.
  if (V_VT(&v) != VT_DECIMAL) return variant_text(v);
  BSTR s = nullptr;
  if (FAILED(VarBstrFromDec(&V_DECIMAL(&v), 0, 0, &s))) return "VT_DECIMAL <bad>";
  std::string text = "VT_DECIMAL " + utf8(s);
  SysFreeString(s);
  return text;
}

// An IDispatch that counts references and answers DISPID_VALUE with a copy of `value`.
class FakeObject : public IDispatch {
 public:
  FakeObject() { VariantInit(&value); }
  ~FakeObject() { VariantClear(&value); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    // Setting dispatch to false makes this an object that knows IUnknown only, for tests of what
    // happens without IDispatch.
    if (IsEqualGUID(riid, IID_IUnknown) || (dispatch && IsEqualGUID(riid, IID_IDispatch))) {
      *ppv = static_cast<IDispatch *>(this);
      // The pointer handed out carries a reference of its own, which the caller has to release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                   EXCEPINFO *, UINT *) override {
    // The call is recorded before anything can fail, so tests can also inspect calls that were
    // answered with an error.
    ++invokes;
    last_dispid = id;
    last_flags = flags;
    // 99 marks a null params, which would otherwise look like a call with no arguments.
    last_args = params ? params->cArgs : 99;
    // A preset failure wins over the check of result and leaves result unwritten.
    if (invoke_result != S_OK) return invoke_result;
    if (!result) return E_INVALIDARG;
    // The caller gets a copy of its own and can clear it while the object keeps value for the next
    // call.
    return VariantCopy(result, &value);
  }

  // Starts at one for the test's own hold on the object; a test that finds 1 again at the end
  // knows that the references taken were given back.
  std::atomic<int> refs{1};
  bool dispatch = true;
  VARIANT value;
  HRESULT invoke_result = S_OK;
  int invokes = 0;
  // Differs from DISPID_VALUE, which is 0, so an Invoke that never came is not mistaken for one on
  // the value property.
  DISPID last_dispid = 12345;
  WORD last_flags = 0;
  UINT last_args = 0;
};


// VARIANTs of each type for tables of cases; they own nothing (texts are kept for the length of
// the test program).
namespace values {
// Zeroes the whole VARIANT, so pointers start null and two VARIANTs can be compared with memcmp.
// Any vt is accepted, invalid ones included.
inline VARIANT raw(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  V_VT(&v) = vt;
  return v;
}
inline VARIANT Empty() { return raw(VT_EMPTY); }
inline VARIANT Null() { return raw(VT_NULL); }
inline VARIANT I1(CHAR x) { VARIANT v = raw(VT_I1); V_I1(&v) = x; return v; }
inline VARIANT UI1(BYTE x) { VARIANT v = raw(VT_UI1); V_UI1(&v) = x; return v; }
inline VARIANT I2(SHORT x) { VARIANT v = raw(VT_I2); V_I2(&v) = x; return v; }
inline VARIANT I4(LONG x) { VARIANT v = raw(VT_I4); V_I4(&v) = x; return v; }
inline VARIANT UI4(ULONG x) { VARIANT v = raw(VT_UI4); V_UI4(&v) = x; return v; }
inline VARIANT UINT_(UINT x) { VARIANT v = raw(VT_UINT); V_UINT(&v) = x; return v; }
inline VARIANT I8(LONGLONG x) { VARIANT v = raw(VT_I8); V_I8(&v) = x; return v; }
inline VARIANT UI8(ULONGLONG x) { VARIANT v = raw(VT_UI8); V_UI8(&v) = x; return v; }
inline VARIANT R4(FLOAT x) { VARIANT v = raw(VT_R4); V_R4(&v) = x; return v; }
inline VARIANT R8(DOUBLE x) { VARIANT v = raw(VT_R8); V_R8(&v) = x; return v; }
inline VARIANT Date(DATE x) { VARIANT v = raw(VT_DATE); V_DATE(&v) = x; return v; }
inline VARIANT Cy(LONGLONG x) { VARIANT v = raw(VT_CY); V_CY(&v).int64 = x; return v; }
// VARIANT_TRUE is -1, not 1, so the bool is mapped and not simply assigned.
inline VARIANT Bool(bool x) { VARIANT v = raw(VT_BOOL); V_BOOL(&v) = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// DISP_E_PARAMNOTFOUND is the error code that stands for an omitted optional argument.
inline VARIANT Err() { VARIANT v = raw(VT_ERROR); V_ERROR(&v) = DISP_E_PARAMNOTFOUND; return v; }
inline VARIANT Dec(BYTE scale, bool neg, ULONGLONG lo) {
  VARIANT v = raw(VT_EMPTY);
  V_DECIMAL(&v) = make_dec(scale, neg, 0, lo);
  // Must follow the decimal: a DECIMAL fills the VARIANT from its start, and the zero wReserved
  // from make_dec would wipe out a type set earlier.
  V_VT(&v) = VT_DECIMAL;
  return v;
}
inline VARIANT Dec(const char16_t *text) {
  VARIANT v = raw(VT_EMPTY);
  // There is no other way to report a bad text from here, so the VARIANT gets a type that no good
  // row has.
  if (FAILED(VarDecFromStr(text, 0, 0, &V_DECIMAL(&v)))) return raw(VT_ILLEGAL);
  V_VT(&v) = VT_DECIMAL;
  return v;
}
inline VARIANT Str(const char16_t *s) {
  // Owns the strings until the program ends. A VARIANT returned here only borrows its BSTR and
  // must not be cleared, or the string would be freed twice.
  static std::vector<wxp::ScopedBstr> keep;
  keep.emplace_back(s);
  VARIANT v = raw(VT_BSTR);
  V_BSTR(&v) = keep.back().get();
  return v;
}
}  // namespace values

}  // namespace wxtest

// gtest prints VARIANTs and DECIMALs through these (found by argument-dependent lookup).
inline void PrintTo(const VARIANT &v, std::ostream *os) { *os << wxtest::variant_text(v); }
inline void PrintTo(const DECIMAL &d, std::ostream *os) { *os << wxtest::decimal_text(d); }
