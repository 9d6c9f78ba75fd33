// Loading type libraries and walking them through ITypeLib, ITypeInfo and ITypeComp.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "fixture_tlb.h"
#include "typelib_test_util.h"
#include "wx_test.h"

namespace {

using namespace wxtest;
using wxp::ComPtr;

struct TypeRow {
  const char *name;
  TYPEKIND kind;
  WORD funcs, vars, impls;
};

TEST(TypeLibLoad, WalksEveryTypeOfTheFixture) {
  ComPtr<ITypeLib> tl = load_fixture();
  ASSERT_TRUE(tl);
  // Library order first, then what the library refers to from outside it, in order of reference.
  const TypeRow rows[] = {
      {"FixtureConstants", TKIND_MODULE, 0, 4, 0}, {"IEverything", TKIND_DISPATCH, 20, 0, 1},
      {"DEvents", TKIND_DISPATCH, 1, 1, 1},        {"Everything", TKIND_COCLASS, 0, 0, 3},
      {"Container", TKIND_COCLASS, 0, 0, 2},       {"Colour", TKIND_ENUM, 0, 5, 0},
      {"Count", TKIND_ALIAS, 0, 0, 0},             {"IDerived", TKIND_DISPATCH, 1, 0, 1},
      {"IPlain", TKIND_INTERFACE, 3, 0, 1},        {"Point", TKIND_RECORD, 0, 4, 0},
  };
  ASSERT_EQ(tl->GetTypeInfoCount(), std::size(rows));
  for (UINT i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    ComPtr<ITypeInfo> ti;
    ASSERT_EQ(tl->GetTypeInfo(i, ti.receive()), S_OK);
    Bstr name;
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name.b, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name.str(), rows[i].name);
    TYPEKIND k;
    EXPECT_EQ(tl->GetTypeInfoType(i, &k), S_OK);
    EXPECT_EQ(k, rows[i].kind);
    TYPEATTR *a = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->typekind, rows[i].kind);
    EXPECT_EQ(a->cFuncs, rows[i].funcs);
    EXPECT_EQ(a->cVars, rows[i].vars);
    EXPECT_EQ(a->cImplTypes, rows[i].impls);
    ComPtr<ITypeLib> owner;
    UINT index = 99;
    EXPECT_EQ(ti->GetContainingTypeLib(owner.receive(), &index), S_OK);
    EXPECT_EQ(owner.get(), tl.get());
    EXPECT_EQ(index, i);
    ti->ReleaseTypeAttr(a);
  }
  TYPEKIND k;
  EXPECT_EQ(tl->GetTypeInfoType(99, &k), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibLoad, LibraryAttributesAndDocumentation) {
  ComPtr<ITypeLib> tl = load_fixture();
  ASSERT_TRUE(tl);
  TLIBATTR *la = nullptr;
  ASSERT_EQ(tl->GetLibAttr(&la), S_OK);
  EXPECT_TRUE(IsEqualGUID(la->guid, LIBID_WxFixtureLib));
  EXPECT_EQ(la->lcid, 0x409u);
  EXPECT_EQ(la->syskind, SYS_WIN64);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 2);
  EXPECT_EQ(la->wLibFlags, LIBFLAG_FHIDDEN | LIBFLAG_FHASDISKIMAGE);
  tl->ReleaseTLibAttr(la);
  Bstr name, doc;
  ASSERT_EQ(tl->GetDocumentation(-1, &name.b, &doc.b, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.str(), "WxFixtureLib");
  EXPECT_EQ(doc.str(), "Wendax IDL test library");
  // Loading the same file again, also under another spelling of its path, gives the same object.
  ComPtr<ITypeLib> again = load_fixture();
  EXPECT_EQ(again.get(), tl.get());
  std::string fixture = WX_FIXTURE_TLB;
  size_t slash = fixture.rfind('/');
  std::u16string roundabout = w(fixture.substr(0, slash) + "/./../" +
                                fixture.substr(fixture.rfind('/', slash - 1) + 1));
  ComPtr<ITypeLib> third;
  ASSERT_EQ(LoadTypeLibEx(roundabout.c_str(), REGKIND_NONE, third.receive()), S_OK);
  EXPECT_EQ(third.get(), tl.get());
}

TEST(TypeLibLoad, DualInterfaceHasDispatchAndVtableHalves) {
  ComPtr<ITypeLib> tl = load_fixture();
  ComPtr<ITypeInfo> disp = info_of(tl.get(), IID_IEverything);
  ASSERT_TRUE(disp);
  TYPEATTR *a = nullptr;
  ASSERT_EQ(disp->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(a->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_EQ(a->cbSizeVft, 7 * 8);
  disp->ReleaseTypeAttr(a);
  // The dispatch half shows [retval] as the result.
  FUNCDESC *fd = nullptr;
  ASSERT_EQ(disp->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
  EXPECT_EQ(fd->cParams, 2);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_I4);
  disp->ReleaseFuncDesc(fd);

  HREFTYPE h = 0;
  ASSERT_EQ(disp->GetRefTypeOfImplType(static_cast<UINT>(-1), &h), S_OK);
  ComPtr<ITypeInfo> vtbl;
  ASSERT_EQ(disp->GetRefTypeInfo(h, vtbl.receive()), S_OK);
  ASSERT_EQ(vtbl->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->typekind, TKIND_INTERFACE);
  EXPECT_EQ(a->cbSizeVft, 27 * 8);
  vtbl->ReleaseTypeAttr(a);
  ASSERT_EQ(vtbl->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->oVft, 7 * 8);
  EXPECT_EQ(fd->cParams, 3);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(fd->lprgelemdescParam[2].tdesc.vt, VT_PTR);
  EXPECT_EQ(fd->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_I4);
  EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  vtbl->ReleaseFuncDesc(fd);

  // The vtable half's base is IDispatch of the standard library, reached across the import.
  ASSERT_EQ(vtbl->GetRefTypeOfImplType(0, &h), S_OK);
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(vtbl->GetRefTypeInfo(h, base.receive()), S_OK);
  ASSERT_EQ(base->GetTypeAttr(&a), S_OK);
  EXPECT_TRUE(IsEqualGUID(a->guid, IID_IDispatch));
  EXPECT_EQ(a->cFuncs, 4);
  base->ReleaseTypeAttr(a);
  ComPtr<ITypeLib> std_lib;
  UINT idx = 0;
  ASSERT_EQ(base->GetContainingTypeLib(std_lib.receive(), &idx), S_OK);
  Bstr libname;
  std_lib->GetDocumentation(-1, &libname.b, nullptr, nullptr, nullptr);
  EXPECT_EQ(libname.str(), "stdole");
}

TEST(TypeLibLoad, MembersByNameAndId) {
  ComPtr<ITypeLib> tl = load_fixture();
  ComPtr<ITypeInfo> der = info_of(tl.get(), IID_IDerived);
  ASSERT_TRUE(der);
  // Case-insensitive; inherited members are found; further names are parameter indexes.
  std::u16string m = u"aDD", p1 = u"B", p0 = u"a";
  LPOLESTR names[] = {m.data(), p1.data(), p0.data()};
  MEMBERID ids[3];
  ASSERT_EQ(der->GetIDsOfNames(names, 3, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  std::u16string extra = u"EXTRA", bad = u"nothing";
  LPOLESTR one[] = {extra.data()};
  ASSERT_EQ(der->GetIDsOfNames(one, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 100);
  LPOLESTR two[] = {m.data(), bad.data()};
  EXPECT_EQ(der->GetIDsOfNames(two, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  LPOLESTR none[] = {bad.data()};
  EXPECT_EQ(der->GetIDsOfNames(none, 1, ids), DISP_E_UNKNOWNNAME);

  Bstr names_out[4];
  BSTR raw[4] = {};
  UINT count = 0;
  ASSERT_EQ(der->GetNames(1, raw, 4, &count), S_OK);
  ASSERT_EQ(count, 3u);  // the dispatch half hides [retval]
  EXPECT_EQ(n(raw[0]), "Add");
  EXPECT_EQ(n(raw[2]), "b");
  for (UINT i = 0; i < count; ++i) names_out[i].b = raw[i];

  Bstr doc;
  ASSERT_EQ(der->GetDocumentation(1, nullptr, &doc.b, nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.str(), "Adds two longs");
  EXPECT_EQ(der->GetDocumentation(12345, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibLoad, ConstantsDefaultsAndCoclassFlags) {
  ComPtr<ITypeLib> tl = load_fixture();
  ComPtr<ITypeInfo> mod;
  ASSERT_EQ(tl->GetTypeInfo(0, mod.receive()), S_OK);
  VARDESC *vd = nullptr;
  ASSERT_EQ(mod->GetVarDesc(2, &vd), S_OK);
  EXPECT_EQ(vd->varkind, VAR_CONST);
  ASSERT_EQ(vd->lpvarValue->vt, VT_BSTR);
  EXPECT_EQ(n(vd->lpvarValue->bstrVal), " 8/24/2006 1:27:31 PM");
  mod->ReleaseVarDesc(vd);

  // The library's ITypeComp binds module constants by name.
  ComPtr<ITypeComp> comp;
  ASSERT_EQ(tl->GetTypeComp(comp.receive()), S_OK);
  std::u16string minor = u"minor";
  ComPtr<ITypeInfo> where;
  DESCKIND kind;
  BINDPTR bp;
  ASSERT_EQ(comp->Bind(minor.data(), 0, 0, where.receive(), &kind, &bp), S_OK);
  ASSERT_EQ(kind, DESCKIND_VARDESC);
  EXPECT_EQ(bp.lpvardesc->lpvarValue->lVal, -3);
  where->ReleaseVarDesc(bp.lpvardesc);

  ComPtr<ITypeInfo> vtbl;
  {
    ComPtr<ITypeInfo> disp = info_of(tl.get(), IID_IEverything);
    HREFTYPE h;
    disp->GetRefTypeOfImplType(static_cast<UINT>(-1), &h);
    disp->GetRefTypeInfo(h, vtbl.receive());
  }
  FUNCDESC *fd = nullptr;
  ASSERT_EQ(vtbl->GetFuncDesc(8, &fd), S_OK);  // Optional(a, [optional] b, [defaultvalue(7)] c, [defaultvalue("dflt")] d)
  EXPECT_EQ(fd->cParamsOpt, 1);
  EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
  ASSERT_TRUE(fd->lprgelemdescParam[2].paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT);
  EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.pparamdescex->varDefaultValue.lVal, 7);
  EXPECT_EQ(n(fd->lprgelemdescParam[3].paramdesc.pparamdescex->varDefaultValue.bstrVal), "dflt");
  vtbl->ReleaseFuncDesc(fd);

  ComPtr<ITypeInfo> cls = info_of(tl.get(), CLSID_Everything);
  TYPEATTR *a = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&a), S_OK);
  EXPECT_TRUE(a->wTypeFlags & TYPEFLAG_FCANCREATE);
  cls->ReleaseTypeAttr(a);
  INT flags = 0;
  ASSERT_EQ(cls->GetImplTypeFlags(2, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  ComPtr<ITypeInfo> container = info_of(tl.get(), CLSID_Container);
  HREFTYPE h;
  ASSERT_EQ(container->GetRefTypeOfImplType(0, &h), S_OK);
  ComPtr<ITypeInfo> item;
  ASSERT_EQ(container->GetRefTypeInfo(h, item.receive()), S_OK);  // IOleItemContainer, from the standard library
  Bstr iname;
  item->GetDocumentation(MEMBERID_NIL, &iname.b, nullptr, nullptr, nullptr);
  EXPECT_EQ(iname.str(), "IOleItemContainer");
  ASSERT_EQ(item->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->cbSizeVft, (3 + 1 + 2 + 3) * 8);
  item->ReleaseTypeAttr(a);
}

TEST(TypeLibLoad, StandardLibraryByBareNameAndFromASharedLibrary) {
  ComPtr<ITypeLib> std_lib;
  ASSERT_EQ(LoadTypeLibEx(u"stdole2.tlb", REGKIND_NONE, std_lib.receive()), S_OK);
  ComPtr<ITypeInfo> ti = info_of(std_lib.get(), IID_IOleItemContainer);
  EXPECT_TRUE(ti);

  std::u16string lib = w(WX_EMBEDDED_LIB);
  ComPtr<ITypeLib> embedded;
  ASSERT_EQ(LoadTypeLibEx(lib.c_str(), REGKIND_NONE, embedded.receive()), S_OK);
  Bstr name;
  embedded->GetDocumentation(-1, &name.b, nullptr, nullptr, nullptr);
  EXPECT_EQ(name.str(), "WxFixtureLib");
  std::u16string second = lib + u"\\2";
  ComPtr<ITypeLib> two;
  ASSERT_EQ(LoadTypeLibEx(second.c_str(), REGKIND_NONE, two.receive()), S_OK);
  Bstr name2;
  two->GetDocumentation(-1, &name2.b, nullptr, nullptr, nullptr);
  EXPECT_EQ(name2.str(), "stdole");
  std::u16string third = lib + u"\\3";
  ComPtr<ITypeLib> none;
  EXPECT_EQ(LoadTypeLibEx(third.c_str(), REGKIND_NONE, none.receive()), TYPE_E_CANTLOADLIBRARY);
}

std::vector<char> fixture_bytes() {
  std::ifstream f(WX_FIXTURE_TLB, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

HRESULT load_bytes(const std::vector<char> &bytes, const std::string &name) {
  std::string path = wxtest::scratch_dir() + "/" + name;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ComPtr<ITypeLib> tl;
  std::u16string p = w(path);
  return LoadTypeLibEx(p.c_str(), REGKIND_NONE, tl.receive());
}

TEST(TypeLibLoad, RefusesEveryTruncationOfAValidFile) {
  std::vector<char> bytes = fixture_bytes();
  ASSERT_GT(bytes.size(), 100u);
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(len));
    HRESULT hr = load_bytes(cut, "cut.tlb");
    // Too short for the signature: not recognized; otherwise: unreadable.
    EXPECT_EQ(hr, len < 8 ? TYPE_E_CANTLOADLIBRARY : TYPE_E_INVDATAREAD) << "length " << len;
  }
}

TEST(TypeLibLoad, RefusesCorruptAndForeignFiles) {
  std::vector<char> bytes = fixture_bytes();
  std::vector<char> flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x40;
  EXPECT_EQ(load_bytes(flipped, "flipped.tlb"), TYPE_E_INVDATAREAD);
  std::vector<char> newer = bytes;
  newer[8] = 9;  // format version
  EXPECT_EQ(load_bytes(newer, "newer.tlb"), TYPE_E_UNSUPFORMAT);
  EXPECT_EQ(load_bytes(std::vector<char>{'M', 'S', 'F', 'T', 0, 0}, "foreign.tlb"), TYPE_E_CANTLOADLIBRARY);
  ComPtr<ITypeLib> tl;
  EXPECT_EQ(LoadTypeLibEx(u"/no/such/file.tlb", REGKIND_NONE, tl.receive()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLibEx(nullptr, REGKIND_NONE, tl.receive()), E_INVALIDARG);
}

// Every part of a loaded library, as a client would walk it.
void walk(ITypeLib *tl) {
  TLIBATTR *la = nullptr;
  if (SUCCEEDED(tl->GetLibAttr(&la))) tl->ReleaseTLibAttr(la);
  for (UINT i = 0; i < tl->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> ti;
    if (FAILED(tl->GetTypeInfo(i, ti.receive()))) continue;
    TYPEATTR *a = nullptr;
    if (FAILED(ti->GetTypeAttr(&a))) continue;
    for (UINT f = 0; f < a->cFuncs; ++f) {
      FUNCDESC *fd = nullptr;
      if (FAILED(ti->GetFuncDesc(f, &fd))) continue;
      BSTR names[8] = {};
      UINT count = 0;
      if (SUCCEEDED(ti->GetNames(fd->memid, names, 8, &count)))
        for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
      ti->ReleaseFuncDesc(fd);
    }
    for (UINT v = 0; v < a->cVars; ++v) {
      VARDESC *vd = nullptr;
      if (SUCCEEDED(ti->GetVarDesc(v, &vd))) ti->ReleaseVarDesc(vd);
    }
    for (UINT k = 0; k < a->cImplTypes; ++k) {
      HREFTYPE h;
      ComPtr<ITypeInfo> ref;
      if (SUCCEEDED(ti->GetRefTypeOfImplType(k, &h))) ti->GetRefTypeInfo(h, ref.receive());
    }
    std::u16string add = u"Add";
    LPOLESTR names[] = {add.data()};
    MEMBERID id;
    ti->GetIDsOfNames(names, 1, &id);
    ti->ReleaseTypeAttr(a);
  }
}

// Bytes changed inside the body, with the checksum made right again, reach the record checks:
// each such file is refused or loads into something that can be walked without harm.
TEST(TypeLibLoad, SurvivesMutatedBodiesWithValidChecksums) {
  const std::vector<char> bytes = fixture_bytes();
  ASSERT_GT(bytes.size(), 20u);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int loaded = 0;
  for (int round = 0; round < 1000; ++round) {
    std::vector<char> m = bytes;
    for (int k = 1 + static_cast<int>(next() % 4); k > 0; --k) {
      size_t at = 20 + next() % (m.size() - 20);
      m[at] = static_cast<char>(next() >> 16);
    }
    // FNV-1a of the body, stored at offset 16 (see platform/docs/typelib-format.md).
    uint32_t h = 2166136261u;
    for (size_t i = 20; i < m.size(); ++i) {
      h ^= static_cast<uint8_t>(m[i]);
      h *= 16777619u;
    }
    std::memcpy(m.data() + 16, &h, 4);
    std::string path = wxtest::scratch_dir() + "/mutated.tlb";
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(m.data(), static_cast<std::streamsize>(m.size()));
    }
    ComPtr<ITypeLib> tl;
    std::u16string p = w(path);
    HRESULT hr = LoadTypeLibEx(p.c_str(), REGKIND_NONE, tl.receive());
    ASSERT_TRUE(hr == S_OK || hr == TYPE_E_INVDATAREAD) << std::hex << hr << " in round " << round;
    if (hr == S_OK) {
      ++loaded;
      walk(tl.get());
    }
  }
  // Most changes hit strings and numbers, which still read as a library.
  EXPECT_GT(loaded, 50);
}

}  // namespace
