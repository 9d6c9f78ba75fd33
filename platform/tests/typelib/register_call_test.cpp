// Invoke through type information of methods whose arguments travel in registers (narrow
// integers widened with their sign, floats in vector registers, float results) and of methods
// with more arguments than registers, which take the general call: both give the same values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiled_idl.h"

namespace {

using namespace wxtest;
using wxp::ComPtr;

const char kIdl[] = R"(
[uuid(6b1b0c00-1111-4222-8333-444455556666)]
library Shapes {
  importlib("stdole2.tlb");
  [object, uuid(6b1b0c01-1111-4222-8333-444455556666)]
  interface IShapes : IUnknown {
    HRESULT Narrow([in] char c, [in] short s, [in] unsigned short us, [in] long l, [out, retval] double *r);
    HRESULT Floats([in] float f, [in] double d, [in] float g, [out, retval] float *r);
    HRESULT Mixed([in] long a, [in] double x, [in] long b, [in] float y, [out, retval] double *r);
    double Plain([in] float f, [in] hyper h);
    short Small([in] short a, [in] short b);
    HRESULT Many([in] long a1, [in] long a2, [in] long a3, [in] long a4, [in] long a5, [in] long a6,
                 [out, retval] long *r);
    HRESULT NineFloats([in] double d1, [in] double d2, [in] double d3, [in] double d4, [in] double d5,
                       [in] double d6, [in] double d7, [in] double d8, [in] double d9, [out, retval] double *r);
    HRESULT Fails([in] long code);
    HRESULT Byte([in] long v, [out, retval] unsigned char *r);
    HRESULT Half([in] long v, [out, retval] short *r);
    HRESULT Flag([in] long v, [out, retval] VARIANT_BOOL *r);
    HRESULT Wide([in] long v, [out, retval] hyper *r);
  };
};
)";

HRESULT STDMETHODCALLTYPE qi(void *self, REFIID, void **ppv) {
  *ppv = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE count(void *) { return 1; }
HRESULT STDMETHODCALLTYPE narrow(void *, CHAR c, SHORT s, USHORT us, LONG l, double *r) {
  *r = static_cast<double>(c) + s + us + l;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE floats(void *, float f, double d, float g, float *r) {
  *r = static_cast<float>(f + d + g);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE mixed(void *, LONG a, double x, LONG b, float y, double *r) {
  *r = a * x + b * y;
  return S_OK;
}
double STDMETHODCALLTYPE plain(void *, float f, LONGLONG h) { return f * static_cast<double>(h); }
SHORT STDMETHODCALLTYPE small(void *, SHORT a, SHORT b) { return static_cast<SHORT>(a * b); }
HRESULT STDMETHODCALLTYPE many(void *, LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG a6, LONG *r) {
  *r = a1 - a2 + a3 - a4 + a5 - a6;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nine(void *, double d1, double d2, double d3, double d4, double d5, double d6, double d7,
                               double d8, double d9, double *r) {
  *r = d1 + 2 * d2 + 3 * d3 + 4 * d4 + 5 * d5 + 6 * d6 + 7 * d7 + 8 * d8 + 9 * d9;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fails(void *, LONG code) { return static_cast<HRESULT>(code); }
// Narrow [retval]s: each writes only its own width.
HRESULT STDMETHODCALLTYPE byte_of(void *, LONG v, BYTE *r) {
  *r = static_cast<BYTE>(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE half(void *, LONG v, SHORT *r) {
  *r = static_cast<SHORT>(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE flag(void *, LONG v, VARIANT_BOOL *r) {
  *r = v ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wide(void *, LONG v, LONGLONG *r) {
  *r = static_cast<LONGLONG>(v) << 33;
  return S_OK;
}

void *g_vtbl[] = {reinterpret_cast<void *>(&qi),     reinterpret_cast<void *>(&count),
                  reinterpret_cast<void *>(&count),  reinterpret_cast<void *>(&narrow),
                  reinterpret_cast<void *>(&floats), reinterpret_cast<void *>(&mixed),
                  reinterpret_cast<void *>(&plain),  reinterpret_cast<void *>(&small),
                  reinterpret_cast<void *>(&many),   reinterpret_cast<void *>(&nine),
                  reinterpret_cast<void *>(&fails),  reinterpret_cast<void *>(&byte_of),
                  reinterpret_cast<void *>(&half),   reinterpret_cast<void *>(&flag),
                  reinterpret_cast<void *>(&wide)};
struct Object {
  void **vtbl = g_vtbl;
} g_object;

ComPtr<ITypeInfo> shapes() { return compile_and_load("shapes.idl", kIdl); }

template <class T>
VARIANT v(VARTYPE vt, T value) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  std::memcpy(&x.llVal, &value, sizeof value);
  return x;
}

std::string text(VARIANT &r) {
  VARIANT s;
  VariantInit(&s);
  std::string out = SUCCEEDED(VariantChangeType(&s, &r, 0, VT_BSTR)) ? n(s.bstrVal) : "vt" + std::to_string(r.vt);
  VariantClear(&s);
  return out;
}

struct ShapeCase {
  const char *name;
  std::vector<VARIANT> args;  // in declaration order
  VARTYPE vt;
  const char *expected;
};

TEST(RegisterCalls, EveryShapeGivesItsValues) {
  ComPtr<ITypeInfo> ti = shapes();
  ASSERT_TRUE(ti);
  ShapeCase cases[] = {
      {"Narrow", {v<CHAR>(VT_I1, -3), v<SHORT>(VT_I2, -300), v<USHORT>(VT_UI2, 65000), v<LONG>(VT_I4, -70000)}, VT_R8,
       "-5303"},
      // Coerced on the way: the general path with the same register call.
      {"Narrow", {v<LONG>(VT_I4, -3), v<double>(VT_R8, -300), v<LONG>(VT_I4, 65000), v<SHORT>(VT_I2, -7)}, VT_R8,
       "64690"},
      {"Floats", {v<float>(VT_R4, 1.5f), v<double>(VT_R8, -0.25), v<float>(VT_R4, 2.0f)}, VT_R4, "3.25"},
      {"Mixed", {v<LONG>(VT_I4, 3), v<double>(VT_R8, 0.5), v<LONG>(VT_I4, -2), v<float>(VT_R4, 0.25f)}, VT_R8, "1"},
      {"Plain", {v<float>(VT_R4, 0.5f), v<LONGLONG>(VT_I8, -9)}, VT_R8, "-4.5"},
      {"Small", {v<SHORT>(VT_I2, -12), v<SHORT>(VT_I2, 11)}, VT_I2, "-132"},
      {"Many",
       {v<LONG>(VT_I4, 1), v<LONG>(VT_I4, 2), v<LONG>(VT_I4, 30), v<LONG>(VT_I4, 4), v<LONG>(VT_I4, 500),
        v<LONG>(VT_I4, -6)},
       VT_I4, "531"},
      {"NineFloats",
       {v<double>(VT_R8, 1), v<double>(VT_R8, 1), v<double>(VT_R8, 1), v<double>(VT_R8, 1), v<double>(VT_R8, 1),
        v<double>(VT_R8, 1), v<double>(VT_R8, 1), v<double>(VT_R8, 1), v<double>(VT_R8, -1)},
       VT_R8, "27"},
      // [retval]s narrower than the VARIANT's value field, straight and after a coercion.
      {"Byte", {v<LONG>(VT_I4, 200)}, VT_UI1, "200"},
      {"Byte", {v<double>(VT_R8, 7)}, VT_UI1, "7"},
      {"Half", {v<LONG>(VT_I4, -2)}, VT_I2, "-2"},
      {"Half", {v<SHORT>(VT_I2, 300)}, VT_I2, "300"},
      {"Flag", {v<LONG>(VT_I4, 5)}, VT_BOOL, "-1"},
      {"Wide", {v<LONG>(VT_I4, -3)}, VT_I8, "-25769803776"},
  };
  for (ShapeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string name = w(c.name);
    LPOLESTR names[] = {name.data()};
    MEMBERID id = MEMBERID_NIL;
    ASSERT_EQ(ti->GetIDsOfNames(names, 1, &id), S_OK);
    std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(ti->Invoke(&g_object, id, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, c.vt);
    EXPECT_EQ(text(r), c.expected);
    VariantClear(&r);
  }
}

TEST(RegisterCalls, AFailingHresultBecomesAnException) {
  ComPtr<ITypeInfo> ti = shapes();
  ASSERT_TRUE(ti);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Fails")};
  MEMBERID id = MEMBERID_NIL;
  ASSERT_EQ(ti->GetIDsOfNames(names, 1, &id), S_OK);
  VARIANT arg = v<LONG>(VT_I4, static_cast<LONG>(0x80070005));
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  EXCEPINFO ei{};
  EXPECT_EQ(ti->Invoke(&g_object, id, DISPATCH_METHOD, &dp, nullptr, &ei, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(ei.scode, static_cast<SCODE>(0x80070005));
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  arg = v<LONG>(VT_I4, 1);  // S_FALSE is a success
  EXPECT_EQ(ti->Invoke(&g_object, id, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
}

}  // namespace
