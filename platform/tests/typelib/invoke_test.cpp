// Late-bound calls of a dual C++ object through CreateStdDispatch and ITypeInfo::Invoke.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "fixture_object.h"
#include "typelib_test_util.h"

// The generated declaration: IDL long is the 32-bit LONG, [out, retval] the last pointer.
static_assert(std::is_same_v<decltype(&IEverything::Add), HRESULT (STDMETHODCALLTYPE IEverything::*)(LONG, LONG, LONG *)>);
static_assert(sizeof(LONG) == 4);

namespace {

using namespace wxtest;
using wxp::ComPtr;

VARIANT vi4(LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; }
VARIANT vr8(double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; }
VARIANT vstr(const std::string &s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  std::u16string u = w(s);
  x.bstrVal = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
  return x;
}
VARIANT vmissing() { VARIANT x; VariantInit(&x); x.vt = VT_ERROR; x.scode = DISP_E_PARAMNOTFOUND; return x; }
template <class T>
VARIANT vof(VARTYPE vt, T v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  static_assert(sizeof(T) <= 16);
  std::memcpy(&x.llVal, &v, sizeof v);
  return x;
}

class LateBound : public ::testing::Test {
 protected:
  void SetUp() override {
    tl_ = load_fixture();
    ASSERT_TRUE(tl_);
    info_ = info_of(tl_.get(), IID_IDerived);
    ASSERT_TRUE(info_);
    obj_ = new FixtureObject(info_.get());
    ComPtr<IUnknown> unk;
    ASSERT_EQ(CreateStdDispatch(nullptr, static_cast<IDerived *>(obj_), info_.get(), unk.receive()), S_OK);
    ASSERT_EQ(unk->QueryInterface(IID_IDispatch, disp_.receive_void()), S_OK);
  }
  void TearDown() override {
    disp_.reset();
    if (obj_) {
      EXPECT_EQ(obj_->Release(), 0u);
    }
  }

  DISPID id(const char16_t *name) {
    std::u16string s = name;
    LPOLESTR names[] = {s.data()};
    DISPID d = DISPID_UNKNOWN;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &d), S_OK) << wxp::utf16_to_utf8(s);
    return d;
  }

  // Arguments in declaration order; they are handed over reversed, as DISPPARAMS wants them.
  HRESULT call(DISPID member, WORD flags, std::vector<VARIANT> args, VARIANT *result = nullptr,
               std::vector<DISPID> named = {}) {
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    // Named arguments come first in rgvarg, in the order of their ids.
    DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), named.empty() ? nullptr : named.data(),
                  static_cast<UINT>(rev.size()), static_cast<UINT>(named.size())};
    std::memset(&excep, 0, sizeof excep);
    arg_err = 12345;
    HRESULT hr = disp_->Invoke(member, IID_NULL, 0, flags, &dp, result, &excep, &arg_err);
    for (auto &v : rev) VariantClear(&v);
    return hr;
  }

  ComPtr<ITypeLib> tl_;
  ComPtr<ITypeInfo> info_;
  FixtureObject *obj_ = nullptr;
  ComPtr<IDispatch> disp_;
  EXCEPINFO excep{};
  UINT arg_err = 0;
};

struct ResultCase {
  const char *name;
  std::function<std::vector<VARIANT>()> args;
  VARTYPE vt;
  std::string expected;  // printed result
};

std::string print(const VARIANT &v) {
  VARIANT s;
  VariantInit(&s);
  if (v.vt == VT_BSTR) return n(v.bstrVal);
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return "vt" + std::to_string(v.vt);
  std::string out = n(s.bstrVal);
  VariantClear(&s);
  return out;
}

TEST_F(LateBound, EveryParameterAndResultType) {
  DECIMAL dec{};
  dec.Lo64 = 12345;
  dec.scale = 2;
  CY cy;
  cy.int64 = 15000;
  const ResultCase cases[] = {
      {"Add", [] { return std::vector<VARIANT>{vi4(2), vi4(40)}; }, VT_I4, "42"},
      // Coerced from other types: strings, doubles, shorts.
      {"Add", [] { return std::vector<VARIANT>{vstr("20"), vr8(3.0)}; }, VT_I4, "23"},
      {"Add",
       [] {
         static LONG five = 5;
         return std::vector<VARIANT>{vof<LONG *>(VT_BYREF | VT_I4, &five), vof<SHORT>(VT_I2, 1)};
       },
       VT_I4, "6"},
      {"Scalars",
       [] {
         return std::vector<VARIANT>{vof<SHORT>(VT_I2, 1), vof<INT>(VT_INT, 2), vof<LONGLONG>(VT_I8, 3),
                                     vof<ULONG>(VT_UI4, 4), vof<USHORT>(VT_UI2, 5), vof<BYTE>(VT_UI1, 6),
                                     vof<CHAR>(VT_I1, 7), vof<FLOAT>(VT_R4, 8.5f), vr8(9.25)};
       },
       VT_R8, "45.75"},
      {"Strings", [] { return std::vector<VARIANT>{vstr("ab"), vstr("cd")}; }, VT_BSTR, "abcd"},
      {"Strings", [] { return std::vector<VARIANT>{vi4(1), vr8(2.5)}; }, VT_BSTR, "12.5"},
      {"Variants", [] { return std::vector<VARIANT>{vstr("kept")}; }, VT_BSTR, "kept"},
      {"Misc",
       [dec, cy] {
         return std::vector<VARIANT>{vof<VARIANT_BOOL>(VT_BOOL, VARIANT_TRUE), vof<DATE>(VT_DATE, 2.5),
                                     vof<CY>(VT_CY, cy),   [dec] { VARIANT x; VariantInit(&x); x.decVal = dec; x.vt = VT_DECIMAL; return x; }(),
                                     vof<SCODE>(VT_ERROR, static_cast<SCODE>(0x80004005)), vof<LONGLONG>(VT_I8, -7),
                                     vi4(1 << 30)};
       },
       VT_BSTR, "flag=-1 when=2.5 money=15000 dec=12345/2 code=80004005 ip=-7 lp=1073741824"},
      {"Enums", [] { return std::vector<VARIANT>{vi4(Blue), vstr("1")}; }, VT_I4, "17"},
      {"NoId", [] { return std::vector<VARIANT>{}; }, VT_I4, "42"},
      {"Unsigned", [] { return std::vector<VARIANT>{vof<UINT>(VT_UINT, 4000000000u), vof<ULONGLONG>(VT_UI8, 1)}; }, VT_UI8,
       "4000000001"},
      {"Extra", [] { return std::vector<VARIANT>{}; }, VT_I4, "100"},
      {"Item", [] { return std::vector<VARIANT>{vi4(3)}; }, VT_BSTR, "item3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT r;
    VariantInit(&r);
    std::u16string name = w(c.name);
    ASSERT_EQ(call(id(name.c_str()), DISPATCH_METHOD | DISPATCH_PROPERTYGET, c.args(), &r), S_OK);
    EXPECT_EQ(r.vt, c.vt);
    EXPECT_EQ(print(r), c.expected);
    VariantClear(&r);
  }
}

TEST_F(LateBound, ObjectsAndArrays) {
  VARIANT r;
  VariantInit(&r);
  IDispatch *self = disp_.get();
  self->AddRef();
  VARIANT a = vof<IUnknown *>(VT_UNKNOWN, static_cast<IUnknown *>(static_cast<IDerived *>(obj_)));
  obj_->AddRef();
  VARIANT b = vof<IDispatch *>(VT_DISPATCH, self);
  VARIANT c = vof<IDispatch *>(VT_DISPATCH, static_cast<IDispatch *>(static_cast<IDerived *>(obj_)));
  obj_->AddRef();
  ASSERT_EQ(call(id(u"Objects"), DISPATCH_METHOD, {a, b, c}, &r), S_OK);
  EXPECT_EQ(obj_->last_call, u"unk=set disp=set self=this");
  ASSERT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, static_cast<IDispatch *>(static_cast<IDerived *>(obj_)));
  VariantClear(&r);
  ASSERT_EQ(call(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_UNKNOWN);
  EXPECT_EQ(r.punkVal, static_cast<IUnknown *>(static_cast<IDerived *>(obj_)));
  VariantClear(&r);

  SAFEARRAY *sa = SafeArrayCreateVector(VT_I4, 0, 4);
  ASSERT_NE(sa, nullptr);
  LONG *data = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void **>(&data));
  for (LONG i = 0; i < 4; ++i) data[i] = (i + 1) * 10;
  SafeArrayUnaccessData(sa);
  VARIANT arr = vof<SAFEARRAY *>(VT_ARRAY | VT_I4, sa);
  ASSERT_EQ(call(id(u"Arrays"), DISPATCH_METHOD, {arr}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 100);
}

TEST_F(LateBound, ByReferenceParametersAreUpdatedInPlace) {
  LONG counter = 4;
  BSTR text = SysAllocString(u"hi");
  DOUBLE half = 0;
  VARIANT args[3] = {vof<LONG *>(VT_BYREF | VT_I4, &counter), vof<BSTR *>(VT_BYREF | VT_BSTR, &text),
                     vof<DOUBLE *>(VT_BYREF | VT_R8, &half)};
  std::vector<VARIANT> rev = {args[2], args[1], args[0]};
  DISPPARAMS dp{rev.data(), nullptr, 3, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(disp_->Invoke(id(u"ByRef"), IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(n(text), "hi!");
  EXPECT_EQ(half, 2.5);
  EXPECT_EQ(r.vt, VT_EMPTY);
  SysFreeString(text);

  // A by-value argument where a reference is expected is a type mismatch at its position.
  VARIANT wrong[3] = {vi4(1), vof<BSTR *>(VT_BYREF | VT_BSTR, &text), vof<DOUBLE *>(VT_BYREF | VT_R8, &half)};
  std::vector<VARIANT> rev2 = {wrong[2], wrong[1], wrong[0]};
  DISPPARAMS dp2{rev2.data(), nullptr, 3, 0};
  UINT err = 99;
  EXPECT_EQ(disp_->Invoke(id(u"ByRef"), IID_NULL, 0, DISPATCH_METHOD, &dp2, &r, nullptr, &err), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(err, 2u);
}

TEST_F(LateBound, OptionalAndDefaultParameters) {
  struct Case {
    std::function<std::vector<VARIANT>()> args;
    std::string expected;
  };
  const Case cases[] = {
      {[] { return std::vector<VARIANT>{vi4(1)}; }, "a=1 b=missing c=7 d=dflt"},
      {[] { return std::vector<VARIANT>{vi4(1), vi4(2)}; }, "a=1 b=2 c=7 d=dflt"},
      {[] { return std::vector<VARIANT>{vi4(1), vmissing(), vmissing(), vstr("x")}; }, "a=1 b=missing c=7 d=x"},
      {[] { return std::vector<VARIANT>{vi4(1), vi4(2), vi4(3), vstr("y")}; }, "a=1 b=2 c=3 d=y"},
  };
  for (const auto &c : cases) {
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(call(id(u"Optional"), DISPATCH_METHOD, c.args(), &r), S_OK);
    EXPECT_EQ(n(r.bstrVal), c.expected);
    VariantClear(&r);
  }
  // Named arguments by parameter index.
  std::u16string m = u"Optional", pd = u"d", pa = u"a";
  LPOLESTR names[] = {m.data(), pd.data(), pa.data()};
  DISPID ids[3];
  ASSERT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  VARIANT r;
  VariantInit(&r);
  // rgvarg holds the named ones in order of rgdispidNamedArgs: d, then a.
  ASSERT_EQ(call(ids[0], DISPATCH_METHOD, {vi4(9), vstr("named")}, &r, {ids[1], ids[2]}), S_OK);
  EXPECT_EQ(n(r.bstrVal), "a=9 b=missing c=7 d=named");
  VariantClear(&r);
}

TEST_F(LateBound, PropertiesGetPutAndPutRef) {
  VARIANT r;
  VariantInit(&r);
  DISPID value = id(u"Value");
  ASSERT_EQ(call(value, DISPATCH_PROPERTYPUT, {vstr("77")}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
  EXPECT_EQ(obj_->value, 77);
  ASSERT_EQ(call(value, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 77);
  // A property get is not a put, and the put has no getter form for the method flag alone.
  EXPECT_EQ(call(id(u"Item"), DISPATCH_PROPERTYPUT, {vi4(1), vi4(2)}, nullptr, {DISPID_PROPERTYPUT}),
            DISP_E_MEMBERNOTFOUND);

  DISPID target = id(u"Target");
  IDispatch *d = disp_.get();
  d->AddRef();
  ASSERT_EQ(call(target, DISPATCH_PROPERTYPUTREF, {vof<IDispatch *>(VT_DISPATCH, d)}, nullptr, {DISPID_PROPERTYPUT}),
            S_OK);
  EXPECT_EQ(obj_->target, d);
  ASSERT_EQ(call(target, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, d);
  VariantClear(&r);
  obj_->putref_Target(nullptr);
}

TEST_F(LateBound, ErrorsAsWindowsReportsThem) {
  struct Case {
    const char16_t *member;
    WORD flags;
    std::function<std::vector<VARIANT>()> args;
    HRESULT expected;
    UINT arg_err;  // 12345: untouched
  };
  const Case cases[] = {
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vi4(1), vi4(2), vi4(3)}; }, DISP_E_BADPARAMCOUNT, 12345},
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vi4(1)}; }, DISP_E_PARAMNOTOPTIONAL, 12345},
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vi4(1), vmissing()}; }, DISP_E_PARAMNOTOPTIONAL, 12345},
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vi4(1), vstr("nan")}; }, DISP_E_TYPEMISMATCH, 0},
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vstr("x"), vi4(1)}; }, DISP_E_TYPEMISMATCH, 1},
      {u"Add", DISPATCH_METHOD, [] { return std::vector<VARIANT>{vr8(1e12), vi4(1)}; }, DISP_E_OVERFLOW, 1},
      {u"Value", DISPATCH_METHOD, [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND, 12345},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(wxp::utf16_to_utf8(c.member));
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(call(id(c.member), c.flags, c.args(), &r), c.expected);
    EXPECT_EQ(arg_err, c.arg_err);
  }
  EXPECT_EQ(call(4242, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  GUID other = IID_IDispatch;
  EXPECT_EQ(disp_->Invoke(1, other, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(LateBound, FailureBecomesExceptionWithTheCalleesErrorInfo) {
  ASSERT_EQ(call(id(u"Fail"), DISPATCH_METHOD, {vi4(static_cast<LONG>(0x80040201))}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, static_cast<SCODE>(0x80040201));
  EXPECT_EQ(n(excep.bstrSource), "FixtureSource");
  EXPECT_EQ(n(excep.bstrDescription), "failed -2147220991");
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

TEST_F(LateBound, ObjectsOwnIDispatchGoesThroughTypeInfoInvoke) {
  // The fixture object's IDispatch uses DispInvoke directly; the results agree.
  IDispatch *own = static_cast<IDerived *>(obj_);
  VARIANT args[2] = {vi4(5), vi4(6)};
  DISPPARAMS dp{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(own->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 11);
  UINT count = 0;
  ASSERT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> ti;
  ASSERT_EQ(disp_->GetTypeInfo(0, 0, ti.receive()), S_OK);
  EXPECT_EQ(ti.get(), info_.get());
  EXPECT_EQ(disp_->GetTypeInfo(1, 0, ti.receive()), DISP_E_BADINDEX);
}

// A library importing the fixture: the vtable of IMore continues IEverything's, so that its
// first own slot is the slot of IDerived::Extra on the fixture object.
TEST_F(LateBound, InterfacesDerivedAcrossLibrariesBindAndCallThroughBothLibraries) {
  ComPtr<ITypeLib> importer;
  std::u16string path = w(WX_IMPORTER_TLB);
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, importer.receive()), S_OK);
  GUID iid_more = {0x6F1C0D10, 0x2222, 0x4B1E, {0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
  ComPtr<ITypeInfo> more = info_of(importer.get(), iid_more);
  ASSERT_TRUE(more);
  HREFTYPE h;
  ComPtr<ITypeInfo> vtbl, base;
  ASSERT_EQ(more->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), S_OK);
  ASSERT_EQ(more->GetRefTypeInfo(h, vtbl.receive()), S_OK);
  ASSERT_EQ(vtbl->GetRefTypeOfImplType(0, &h), S_OK);
  ASSERT_EQ(vtbl->GetRefTypeInfo(h, base.receive()), S_OK);
  ComPtr<ITypeLib> owner;
  UINT index;
  ASSERT_EQ(base->GetContainingTypeLib(owner.receive(), &index), S_OK);
  EXPECT_EQ(owner.get(), tl_.get());  // the fixture library, loaded once
  FUNCDESC *fd = nullptr;
  ASSERT_EQ(vtbl->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->oVft, 27 * 8);
  vtbl->ReleaseFuncDesc(fd);
  // A parameter of a type that the imported library declares.
  ASSERT_EQ(vtbl->GetFuncDesc(1, &fd), S_OK);
  ASSERT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> colour;
  ASSERT_EQ(vtbl->GetRefTypeInfo(fd->lprgelemdescParam[0].tdesc.hreftype, colour.receive()), S_OK);
  vtbl->ReleaseFuncDesc(fd);
  TYPEATTR *ta = nullptr;
  ASSERT_EQ(colour->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_ENUM);
  colour->ReleaseTypeAttr(ta);

  ComPtr<IUnknown> unk;
  ASSERT_EQ(CreateStdDispatch(nullptr, static_cast<IDerived *>(obj_), more.get(), unk.receive()), S_OK);
  ComPtr<IDispatch> d;
  ASSERT_EQ(unk->QueryInterface(IID_IDispatch, d.receive_void()), S_OK);
  std::u16string add = u"add", more_name = u"More";
  LPOLESTR n1[] = {add.data()}, n2[] = {more_name.data()};
  DISPID add_id, more_id;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, n1, 1, 0, &add_id), S_OK);
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, n2, 1, 0, &more_id), S_OK);
  VARIANT args[2] = {vi4(30), vi4(12)};
  DISPPARAMS dp{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(d->Invoke(add_id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 42);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(d->Invoke(more_id, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 100);
}

// An outer object that counts its references and records what it was asked for.
struct Outer final : IUnknown {
  ULONG refs = 1;
  int queries = 0;
  STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
    ++queries;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(LateBound, AggregatedDispatchDelegatesIdentityToTheOuterObject) {
  Outer outer;
  IUnknown *inner = nullptr;
  ASSERT_EQ(CreateStdDispatch(&outer, static_cast<IDerived *>(obj_), info_.get(), &inner), S_OK);
  IDispatch *d = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference belongs to the outer object
  void *other = nullptr;
  EXPECT_EQ(d->QueryInterface(IID_IEverything, &other), E_NOINTERFACE);
  EXPECT_EQ(outer.queries, 1);
  VARIANT args[2] = {vi4(1), vi4(2)};
  DISPPARAMS dp{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 3);
  d->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);
}

TEST(DispCallFunc, CallsAVtableSlotWithMixedArguments) {
  struct Target {
    virtual HRESULT STDMETHODCALLTYPE First() { return E_FAIL; }
    virtual double STDMETHODCALLTYPE Mix(SHORT a, double b, LONGLONG c, FLOAT d) { return a + b + static_cast<double>(c) + d; }
  } t;
  VARTYPE vts[] = {VT_I2, VT_R8, VT_I8, VT_R4};
  VARIANT a = vof<SHORT>(VT_I2, 1), b = vr8(0.5), c = vof<LONGLONG>(VT_I8, 1LL << 40), d = vof<FLOAT>(VT_R4, 0.25f);
  VARIANTARG *args[] = {&a, &b, &c, &d};
  VARIANT r;
  ASSERT_EQ(DispCallFunc(&t, sizeof(void *), CC_STDCALL, VT_R8, 4, vts, args, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R8);
  EXPECT_EQ(r.dblVal, 1.75 + static_cast<double>(1LL << 40));
  ASSERT_EQ(DispCallFunc(&t, 0, CC_STDCALL, VT_HRESULT, 0, nullptr, nullptr, &r), S_OK);
  EXPECT_EQ(r.scode, E_FAIL);
  EXPECT_EQ(DispCallFunc(&t, 0, CC_FASTCALL, VT_HRESULT, 0, nullptr, nullptr, &r), DISP_E_BADCALLEE);
}

}  // namespace
