// Interfaces with thousands of members: what the vtable's 16-bit slot offsets allow, what a
// dispinterface allows, and name and id look-ups at both ends of such a type.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "idl.h"
#include "typelib_test_util.h"
#include "wx_test.h"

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

ComPtr<ITypeInfo> load_big(size_t methods, bool dual) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  EXPECT_TRUE(compile(big_idl(methods, dual), &r, &d)) << d.text();
  const std::string file = scratch_dir() + "/big.tlb";
  const std::vector<uint8_t> bytes = wxtlb::serialize(r.lib);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  ComPtr<ITypeLib> tl;
  EXPECT_EQ(LoadTypeLibEx(w(file).c_str(), REGKIND_NONE, tl.receive()), S_OK);
  ComPtr<ITypeInfo> ti;
  if (tl) {
    EXPECT_EQ(tl->GetTypeInfo(0, ti.receive()), S_OK);
  }
  return ti;
}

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

TEST(VtableLimit, AVtableBeyondSixteenBitOffsetsIsRefusedWhereItIsDeclared) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  ASSERT_FALSE(compile(big_idl(4096 - 6, true), &r, &d));
  EXPECT_EQ(d.text(), "big.idl:5:13: interface 'IBig' needs 4097 vtable slots; a vtable holds at most 4096");
}

}  // namespace
