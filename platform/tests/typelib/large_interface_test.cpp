// Interfaces with thousands of members: what the vtable's 16-bit slot offsets allow, what a
// dispinterface allows, and name and id look-ups at both ends of such a type.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <utility>

#include "compiled_idl.h"

namespace {

using namespace wxtest;
using wxp::ComPtr;

// A library with one interface of `methods` methods M0..Mn-1: dual (a vtable interface with
// IDispatch's seven slots first) or a dispinterface.
std::string big_idl(size_t methods, bool dual) {
  std::ostringstream s;
  s << "[uuid(6b1b0a00-1111-4222-8333-444455556666)]\nlibrary Big {\n  importlib(\"stdole2.tlb\");\n";
  if (dual) {
    s << "  [uuid(6b1b0a01-1111-4222-8333-444455556666), dual]\n  interface IBig : IDispatch {\n";
    for (size_t i = 0; i < methods; ++i) s << "    HRESULT M" << i << "([in] long a, [out, retval] long *r);\n";
  } else {
    s << "  [uuid(6b1b0a01-1111-4222-8333-444455556666)]\n  dispinterface IBig {\n  properties:\n  methods:\n";
    for (size_t i = 0; i < methods; ++i) s << "    long M" << i << "(long a);\n";
  }
  s << "  };\n};\n";
  return s.str();
}

bool compile(const std::string &text, wxidl::Result *r, wxidl::Diagnostic *d) {
  return wxidl::compile("big.idl", text, {WX_SHARE_DIR}, r, d);
}

ComPtr<ITypeInfo> load_big(size_t methods, bool dual) { return compile_and_load("big.idl", big_idl(methods, dual)); }

MEMBERID id_of(ITypeInfo *ti, const char16_t *name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  MEMBERID id = MEMBERID_NIL;
  EXPECT_EQ(ti->GetIDsOfNames(names, 1, &id), S_OK) << wxp::utf16_to_utf8(name);
  return id;
}

struct BigCase {
  size_t methods;
  bool dual;
};

// Printed as its size and kind, which keeps the test names short and stable.
void PrintTo(const BigCase &c, std::ostream *os) { *os << c.methods << (c.dual ? "-dual" : "-dispinterface"); }

class BigInterface : public ::testing::TestWithParam<BigCase> {};

TEST_P(BigInterface, LoadsAndFindsItsFirstAndLastMembers) {
  const auto [methods, dual] = GetParam();
  ComPtr<ITypeInfo> ti = load_big(methods, dual);
  ASSERT_TRUE(ti);
  TYPEATTR *a = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->cFuncs, methods);
  ti->ReleaseTypeAttr(a);

  const std::u16string last = u"m" + w(std::to_string(methods - 1));  // in another case
  const MEMBERID first_id = id_of(ti.get(), u"M0"), last_id = id_of(ti.get(), last.c_str());
  EXPECT_NE(first_id, last_id);
  FUNCDESC *fd = nullptr;
  ASSERT_EQ(ti->GetFuncDesc(static_cast<UINT>(methods - 1), &fd), S_OK);
  EXPECT_EQ(fd->memid, last_id);
  ti->ReleaseFuncDesc(fd);
  BSTR names[2] = {};
  UINT count = 0;
  ASSERT_EQ(ti->GetNames(last_id, names, 2, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(n(names[0]), "M" + std::to_string(methods - 1));
  for (BSTR b : names) SysFreeString(b);

  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"M")};
  MEMBERID id = 0;
  EXPECT_EQ(ti->GetIDsOfNames(unknown, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, MEMBERID_NIL);

  if (dual) {
    // The vtable half: the last method sits in the last slot a 16-bit offset reaches.
    HREFTYPE h = 0;
    ComPtr<ITypeInfo> vtbl;
    ASSERT_EQ(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), S_OK);
    ASSERT_EQ(ti->GetRefTypeInfo(h, vtbl.receive()), S_OK);
    ASSERT_EQ(vtbl->GetFuncDesc(static_cast<UINT>(methods - 1), &fd), S_OK);
    EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + methods - 1) * 8));
    vtbl->ReleaseFuncDesc(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BigInterface,
                         ::testing::Values(BigCase{1000, true}, BigCase{4096 - 7, true}, BigCase{10000, false}));

// An object of the dual interface of 1,000 methods whose method Mi answers its argument plus i,
// so that a call reaching any slot but its own shows.
constexpr size_t kAnswering = 1000;
template <size_t I>
HRESULT STDMETHODCALLTYPE answer(void *, LONG a, LONG *r) {
  *r = a + static_cast<LONG>(I);
  return S_OK;
}
template <size_t... I>
std::array<void *, 7 + sizeof...(I)> answering_vtable(std::index_sequence<I...>) {
  return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&answer<I>)...};
}

TEST(BigInterfaceInvoke, EveryMethodIsCalledThroughItsOwnSlot) {
  ComPtr<ITypeInfo> ti = load_big(kAnswering, true);
  ASSERT_TRUE(ti);
  static std::array<void *, 7 + kAnswering> slots = answering_vtable(std::make_index_sequence<kAnswering>());
  struct {
    void **vtbl = slots.data();
  } object;
  for (size_t i = 0; i < kAnswering; ++i) {
    const std::u16string name = u"M" + w(std::to_string(i));
    const MEMBERID id = id_of(ti.get(), name.c_str());
    // Every tenth call by the general path: an argument that needs coercion.
    VARIANT arg;
    VariantInit(&arg);
    if (i % 10) {
      arg.vt = VT_I4;
      arg.lVal = 1000000;
    } else {
      arg.vt = VT_R8;
      arg.dblVal = 1000000;
    }
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(ti->Invoke(&object, id, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK) << i;
    ASSERT_EQ(r.vt, VT_I4) << i;
    ASSERT_EQ(r.lVal, static_cast<LONG>(1000000 + i)) << i;
  }
}

TEST(VtableLimit, AVtableBeyondSixteenBitOffsetsIsRefusedWhereItIsDeclared) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  ASSERT_FALSE(compile(big_idl(4096 - 6, true), &r, &d));
  EXPECT_EQ(d.text(), "big.idl:5:13: interface 'IBig' needs 4097 vtable slots; a vtable holds at most 4096");
}

}  // namespace
