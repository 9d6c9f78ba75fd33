// The runtime library as a COM server library: its embedded type library, self-registration of
// exactly that type library, and UnTavrel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define WENDAXRTLIB_DEFINE_GUIDS
#include "WendaxRT_h.h"
#include "oleauto.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/com_ptr.h"
#include "wxp/guid_util.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace {

using UnTavrelFn = HRESULT(STDAPICALLTYPE *)(ITypeLib *);
using EntryFn = HRESULT(STDAPICALLTYPE *)();

std::u16string runtimePath() { return wxp::utf8_to_utf16(wxtest::dist_bin() + "/libWendaxRT.so"); }

bool keyExists(const std::u16string &path) {
  wxp::ScopedHKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

template <class Fn>
Fn entry(HMODULE m, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

class RuntimeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(runtimePath().c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(RuntimeLibrary, EmbedsItsTypeLibrary) {
  wxp::ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(runtimePath().c_str(), REGKIND_NONE, lib.receive()), S_OK);
  TLIBATTR *attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_WendaxRTLib);
  EXPECT_EQ(attr->wMajorVerNum, 2);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 1033u);
  lib->ReleaseTLibAttr(attr);
  wxp::ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IWendaxBridge, info.receive()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(CLSID_ClassLoaderItemContainer, info.receive()), S_OK);
}

// What separately built bridges rely on: the version module first, then the two interfaces with
// their member ids in slot order, under the library's help string.
TEST_F(RuntimeLibrary, TypeLibraryDeclaresTheVersionModuleAndTheBridgeInterfaces) {
  wxp::ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(runtimePath().c_str(), REGKIND_NONE, lib.receive()), S_OK);
  BSTR doc = nullptr;
  ASSERT_EQ(lib->GetDocumentation(-1, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc ? doc : u""), u"Halvex Corvane Java/COM Bridge 2.0 Type Library");
  SysFreeString(doc);

  wxp::ComPtr<ITypeInfo> module;
  ASSERT_EQ(lib->GetTypeInfo(0, module.receive()), S_OK);
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(module->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_MODULE);
  const WORD vars = attr->cVars;
  module->ReleaseTypeAttr(attr);
  ASSERT_EQ(vars, 2);
  const struct {
    const char16_t *name;
    LONG value;
  } constants[] = {{u"WENDAX_MAJOR_VERSION", 2}, {u"WENDAX_MINOR_VERSION", 3}};
  for (UINT i = 0; i < 2; ++i) {
    VARDESC *var = nullptr;
    ASSERT_EQ(module->GetVarDesc(i, &var), S_OK);
    BSTR name = nullptr;
    module->GetDocumentation(var->memid, &name, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::u16string(name ? name : u""), constants[i].name);
    SysFreeString(name);
    ASSERT_NE(var->lpvarValue, nullptr);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(VariantChangeType(&value, var->lpvarValue, 0, VT_I4), S_OK);
    EXPECT_EQ(value.lVal, constants[i].value);
    module->ReleaseVarDesc(var);
  }

  const struct {
    const IID *iid;
    const char16_t *help;
    std::vector<std::u16string> methods;
  } interfaces[] = {{&IID_IJavaObject, u"IJavaObject Interface", {u"GetObject", u"SetObject"}},
                    {&IID_IWendaxBridge, u"IWendaxBridge Interface", {u"Initialize", u"Finalize", u"GetHINSTANCE"}}};
  for (const auto &expected : interfaces) {
    wxp::ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*expected.iid, info.receive()), S_OK);
    BSTR help = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help ? help : u""), expected.help);
    SysFreeString(help);
    for (UINT i = 0; i < expected.methods.size(); ++i) {
      FUNCDESC *func = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
      EXPECT_EQ(func->memid, static_cast<MEMBERID>(i + 1));
      EXPECT_EQ(func->oVft, static_cast<SHORT>((3 + i) * sizeof(void *)));
      BSTR name = nullptr;
      info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
      EXPECT_EQ(std::u16string(name ? name : u""), expected.methods[i]);
      SysFreeString(name);
      info->ReleaseFuncDesc(func);
    }
  }
}

TEST_F(RuntimeLibrary, SelfRegistrationWritesOnlyTheTypeLibrary) {
  const std::u16string typelibKey = u"TypeLib\\" + wxp::format_guid(LIBID_WendaxRTLib) + u"\\2.0";
  ASSERT_EQ(entry<EntryFn>(module_, "DllRegisterServer")(), S_OK);
  EXPECT_TRUE(keyExists(typelibKey));
  for (const CLSID *clsid : {&CLSID_UnknownProxy, &CLSID_DispatchProxy, &CLSID_EnumerationProxy,
                             &CLSID_ClassLoaderItemContainer})
    EXPECT_FALSE(keyExists(u"CLSID\\" + wxp::format_guid(*clsid)));
  ASSERT_EQ(entry<EntryFn>(module_, "DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(keyExists(typelibKey));
}

TEST_F(RuntimeLibrary, UnTavrelUnregistersTheLibraryItIsGiven) {
  auto unTavrel = entry<UnTavrelFn>(module_, "UnTavrel");
  ASSERT_NE(unTavrel, nullptr);
  wxp::ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(runtimePath().c_str(), REGKIND_NONE, lib.receive()), S_OK);
  EXPECT_TRUE(FAILED(unTavrel(lib.get()))) << "not registered: the failure of UnRegisterTypeLib";
  ASSERT_EQ(entry<EntryFn>(module_, "DllRegisterServer")(), S_OK);
  EXPECT_EQ(unTavrel(lib.get()), S_OK);
  EXPECT_FALSE(keyExists(u"TypeLib\\" + wxp::format_guid(LIBID_WendaxRTLib) + u"\\2.0"));
  EXPECT_EQ(unTavrel(nullptr), E_INVALIDARG);
}

TEST_F(RuntimeLibrary, UnloadsWhenNothingIsLive) {
  EXPECT_EQ(entry<EntryFn>(module_, "DllCanUnloadNow")(), S_OK);
}

}  // namespace
