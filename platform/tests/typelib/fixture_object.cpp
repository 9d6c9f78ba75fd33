#define WXFIXTURELIB_DEFINE_GUIDS
#include "fixture_object.h"

#include <cstdio>
#include <string>

#include "wxp/utf.h"

namespace wxtest {

namespace {
std::u16string u(const std::string &s) { return wxp::utf8_to_utf16(s); }
BSTR bstr(const std::u16string &s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
std::u16string str(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u"<null>"; }
}  // namespace

FixtureObject::FixtureObject(ITypeInfo *dispatch_info) : info_(dispatch_info) { info_->AddRef(); }
FixtureObject::~FixtureObject() {
  if (target) target->Release();
  info_->Release();
}

STDMETHODIMP FixtureObject::QueryInterface(REFIID riid, void **ppv) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, IID_IEverything) ||
      IsEqualGUID(riid, IID_IDerived)) {
    *ppv = static_cast<IDerived *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FixtureObject::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP FixtureObject::GetTypeInfoCount(UINT *n) {
  *n = 1;
  return S_OK;
}
STDMETHODIMP FixtureObject::GetTypeInfo(UINT i, LCID, ITypeInfo **ti) {
  if (i) return DISP_E_BADINDEX;
  *ti = info_;
  info_->AddRef();
  return S_OK;
}
STDMETHODIMP FixtureObject::GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) {
  return DispGetIDsOfNames(info_, names, n, ids);
}
STDMETHODIMP FixtureObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *r, EXCEPINFO *e,
                                   UINT *a) {
  return DispInvoke(static_cast<IDerived *>(this), info_, id, flags, p, r, e, a);
}

STDMETHODIMP FixtureObject::Add(LONG a, LONG b, LONG *sum) {
  *sum = a + b;
  return S_OK;
}

STDMETHODIMP FixtureObject::Scalars(SHORT s, INT i, LONGLONG h, ULONG ul, USHORT us, BYTE by, CHAR c, FLOAT f,
                                    DOUBLE d, DOUBLE *total) {
  *total = s + i + static_cast<double>(h) + ul + us + by + c + f + d;
  return S_OK;
}

STDMETHODIMP FixtureObject::Strings(BSTR a, BSTR b, BSTR *joined) {
  *joined = bstr(str(a) + str(b));
  return S_OK;
}

STDMETHODIMP FixtureObject::Variants(VARIANT v, VARIANT *copy) {
  VariantInit(copy);
  return VariantCopy(copy, &v);
}

STDMETHODIMP FixtureObject::Misc(VARIANT_BOOL flag, DATE when, CURRENCY money, DECIMAL dec, SCODE code, INT_PTR ip,
                                 INT_PTR lp, BSTR *text) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "flag=%d when=%g money=%lld dec=%llu/%d code=%x ip=%lld lp=%lld", flag, when,
                static_cast<long long>(money.int64), static_cast<unsigned long long>(dec.Lo64), dec.scale,
                static_cast<unsigned>(code), static_cast<long long>(ip), static_cast<long long>(lp));
  *text = bstr(u(buf));
  return S_OK;
}

STDMETHODIMP FixtureObject::Objects(IUnknown *unk, IDispatch *disp, IEverything *self, IEverything **out) {
  last_call = std::u16string(u"unk=") + (unk ? u"set" : u"null") + u" disp=" + (disp ? u"set" : u"null") +
              u" self=" + (self == static_cast<IEverything *>(this) ? u"this" : self ? u"other" : u"null");
  *out = self;
  if (self) self->AddRef();
  return S_OK;
}

STDMETHODIMP FixtureObject::Arrays(SAFEARRAY *values, LONG *sum) {
  LONG *data = nullptr;
  HRESULT hr = SafeArrayAccessData(values, reinterpret_cast<void **>(&data));
  if (FAILED(hr)) return hr;
  LONG total = 0;
  for (ULONG i = 0; i < values->rgsabound[0].cElements; ++i) total += data[i];
  SafeArrayUnaccessData(values);
  *sum = total;
  return S_OK;
}

STDMETHODIMP FixtureObject::ByRef(LONG *counter, BSTR *text, DOUBLE *half) {
  *counter += 1;
  std::u16string t = str(*text) + u"!";
  SysFreeString(*text);
  *text = bstr(t);
  *half = *counter / 2.0;
  return S_OK;
}

STDMETHODIMP FixtureObject::Optional(LONG a, VARIANT b, LONG c, BSTR d, BSTR *text) {
  std::string bdesc = (b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND) ? "missing"
                      : b.vt == VT_I4                                      ? std::to_string(b.lVal)
                                                                           : "vt" + std::to_string(b.vt);
  *text = bstr(u("a=" + std::to_string(a) + " b=" + bdesc + " c=" + std::to_string(c) + " d=") + str(d));
  return S_OK;
}

STDMETHODIMP FixtureObject::get_Value(LONG *v) {
  *v = value;
  return S_OK;
}
STDMETHODIMP FixtureObject::put_Value(LONG v) {
  value = v;
  return S_OK;
}
STDMETHODIMP FixtureObject::get_Item(LONG index, BSTR *v) {
  *v = bstr(u("item" + std::to_string(index)));
  return S_OK;
}
STDMETHODIMP FixtureObject::putref_Target(IDispatch *t) {
  if (t) t->AddRef();
  if (target) target->Release();
  target = t;
  return S_OK;
}
STDMETHODIMP FixtureObject::get_Target(IDispatch **t) {
  *t = target;
  if (target) target->AddRef();
  return S_OK;
}

STDMETHODIMP FixtureObject::Fail(LONG code) {
  ICreateErrorInfo *cei = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&cei))) {
    cei->SetSource(const_cast<LPOLESTR>(u"FixtureSource"));
    std::u16string d = u("failed " + std::to_string(code));
    cei->SetDescription(d.data());
    IErrorInfo *ei = nullptr;
    if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&ei)))) {
      SetErrorInfo(0, ei);
      ei->Release();
    }
    cei->Release();
  }
  return static_cast<HRESULT>(code);
}

STDMETHODIMP FixtureObject::Enums(Colour c, Count n, Colour *out) {
  *out = static_cast<Colour>(c + n);
  return S_OK;
}
STDMETHODIMP FixtureObject::NoId(LONG *v) {
  *v = 42;
  return S_OK;
}
STDMETHODIMP FixtureObject::get__NewEnum(IUnknown **e) {
  *e = static_cast<IDerived *>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP FixtureObject::Unsigned(UINT ui, ULONGLONG uh, ULONGLONG *sum) {
  *sum = ui + uh;
  return S_OK;
}
STDMETHODIMP FixtureObject::Extra(LONG *v) {
  *v = 100;
  return S_OK;
}

}  // namespace wxtest
