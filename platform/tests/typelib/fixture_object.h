// A dual C++ object implementing the fixture's IDerived (and so IEverything), with IDispatch
// answered through its own type information.
#pragma once
#include <atomic>
#include <string>

#include "fixture_tlb.h"
#include "oleauto.h"

namespace wxtest {

class FixtureObject final : public IDerived {
 public:
  explicit FixtureObject(ITypeInfo *dispatch_info);
  ~FixtureObject();

  ULONG refs() const { return refs_; }
  LONG value = 0;
  IDispatch *target = nullptr;
  std::u16string last_call;  // what the last call saw, for checks of passed arguments

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTypeInfoCount(UINT *n) override;
  STDMETHODIMP GetTypeInfo(UINT i, LCID, ITypeInfo **ti) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *r, EXCEPINFO *e, UINT *a) override;

  STDMETHODIMP Add(LONG a, LONG b, LONG *sum) override;
  STDMETHODIMP Scalars(SHORT s, INT i, LONGLONG h, ULONG ul, USHORT us, BYTE by, CHAR c, FLOAT f, DOUBLE d,
                       DOUBLE *total) override;
  STDMETHODIMP Strings(BSTR a, BSTR b, BSTR *joined) override;
  STDMETHODIMP Variants(VARIANT v, VARIANT *copy) override;
  STDMETHODIMP Misc(VARIANT_BOOL flag, DATE when, CURRENCY money, DECIMAL dec, SCODE code, INT_PTR ip, INT_PTR lp,
                    BSTR *text) override;
  STDMETHODIMP Objects(IUnknown *unk, IDispatch *disp, IEverything *self, IEverything **out) override;
  STDMETHODIMP Arrays(SAFEARRAY *values, LONG *sum) override;
  STDMETHODIMP ByRef(LONG *counter, BSTR *text, DOUBLE *half) override;
  STDMETHODIMP Optional(LONG a, VARIANT b, LONG c, BSTR d, BSTR *text) override;
  STDMETHODIMP get_Value(LONG *v) override;
  STDMETHODIMP put_Value(LONG v) override;
  STDMETHODIMP get_Item(LONG index, BSTR *v) override;
  STDMETHODIMP putref_Target(IDispatch *t) override;
  STDMETHODIMP get_Target(IDispatch **t) override;
  STDMETHODIMP Fail(LONG code) override;
  STDMETHODIMP Enums(Colour c, Count n, Colour *out) override;
  STDMETHODIMP Secret() override { return S_OK; }
  STDMETHODIMP NoId(LONG *v) override;
  STDMETHODIMP get__NewEnum(IUnknown **e) override;
  STDMETHODIMP Unsigned(UINT ui, ULONGLONG uh, ULONGLONG *sum) override;
  STDMETHODIMP Extra(LONG *v) override;

 private:
  std::atomic<ULONG> refs_{1};
  ITypeInfo *info_;
};

}  // namespace wxtest
