// RegisterTypeLib, QueryPathOfRegTypeLib, LoadRegTypeLib, UnRegisterTypeLib and the module frame's
// self-registration of an embedded type library, against the private registry of the test.
#include <gtest/gtest.h>

#include "fixture_tlb.h"
#include "typelib_test_util.h"
#include "windows.h"

namespace {

using namespace wxtest;
using wxp::ComPtr;

const char kLib[] = "TypeLib\\{6F1C0D10-1111-4B1E-9A00-0000000000AA}";
const char kEverything[] = "Interface\\{6F1C0D10-1111-4B1E-9A00-000000000002}";
const char kEvents[] = "Interface\\{6F1C0D10-1111-4B1E-9A00-000000000006}";
const char kPlain[] = "Interface\\{6F1C0D10-1111-4B1E-9A00-000000000004}";

// The default (or named) value of an HKCR key, or "<none>" when key or value is missing.
std::string value(const std::string &key, const char16_t *name = nullptr) {
  std::u16string k = w(key);
  char16_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, k.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return "<none>";
  return wxp::utf16_to_utf8(buf);
}

bool exists(const std::string &key) {
  HKEY h = nullptr;
  std::u16string k = w(key);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, k.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(TypeLibRegistration, WritesLibraryAndAutomationInterfacesAndRemovesExactlyThat) {
  ComPtr<ITypeLib> tl = load_fixture();
  ASSERT_TRUE(tl);
  std::u16string path = w(WX_FIXTURE_TLB);
  ASSERT_EQ(RegisterTypeLib(tl.get(), path.c_str(), u"/opt/help"), S_OK);
  ASSERT_EQ(RegisterTypeLib(tl.get(), path.c_str(), u"/opt/help"), S_OK);  // twice is fine

  struct Row {
    std::string key;
    const char16_t *name;
    std::string expected;
  };
  const Row rows[] = {
      {std::string(kLib) + "\\1.2", nullptr, "Wendax IDL test library"},
      {std::string(kLib) + "\\1.2\\409\\win64", nullptr, WX_FIXTURE_TLB},
      {std::string(kLib) + "\\1.2\\FLAGS", nullptr, "4"},  // LIBFLAG_FHIDDEN, in hexadecimal
      {std::string(kLib) + "\\1.2\\HELPDIR", nullptr, "/opt/help"},
      {kEverything, nullptr, "IEverything"},
      {std::string(kEverything) + "\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}"},
      {std::string(kEverything) + "\\TypeLib", nullptr, "{6F1C0D10-1111-4B1E-9A00-0000000000AA}"},
      {std::string(kEverything) + "\\TypeLib", u"Version", "1.2"},
      {std::string(kEvents) + "\\ProxyStubClsid", nullptr, "{00020420-0000-0000-C000-000000000046}"},
  };
  for (const auto &r : rows) EXPECT_EQ(value(r.key, r.name), r.expected) << r.key;
  EXPECT_FALSE(exists(kPlain));  // not an automation interface

  Bstr found;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_WxFixtureLib, 1, 0, 0x409, &found.b), S_OK);  // 1.2 satisfies 1.0
  EXPECT_EQ(found.str(), WX_FIXTURE_TLB);
  Bstr by_language;
  EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_WxFixtureLib, 1, 2, 0x0809, &by_language.b), TYPE_E_LIBNOTREGISTERED);
  Bstr too_new;
  EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_WxFixtureLib, 1, 3, 0x409, &too_new.b), TYPE_E_LIBNOTREGISTERED);
  ComPtr<ITypeLib> reg;
  ASSERT_EQ(LoadRegTypeLib(LIBID_WxFixtureLib, 1, 2, 0x409, reg.receive()), S_OK);
  EXPECT_EQ(reg.get(), tl.get());

  ASSERT_EQ(UnRegisterTypeLib(LIBID_WxFixtureLib, 1, 2, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(exists(kLib));
  EXPECT_FALSE(exists(kEverything));
  EXPECT_FALSE(exists(kEvents));
  EXPECT_EQ(UnRegisterTypeLib(LIBID_WxFixtureLib, 1, 2, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
  ComPtr<ITypeLib> gone;
  EXPECT_EQ(LoadRegTypeLib(LIBID_WxFixtureLib, 1, 2, 0x409, gone.receive()), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLibRegistration, UnregisteringOneLocaleKeepsTheOthers) {
  ComPtr<ITypeLib> tl = load_fixture();
  std::u16string path = w(WX_FIXTURE_TLB);
  ASSERT_EQ(RegisterTypeLib(tl.get(), path.c_str(), nullptr), S_OK);
  // Another locale of the same version, as a second registration would leave it.
  HKEY h = nullptr;
  std::u16string other = w(std::string(kLib) + "\\1.2\\0\\win64");
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, other.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
  ASSERT_EQ(UnRegisterTypeLib(LIBID_WxFixtureLib, 1, 2, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(exists(std::string(kLib) + "\\1.2\\409"));
  EXPECT_TRUE(exists(std::string(kLib) + "\\1.2\\0\\win64"));
  EXPECT_TRUE(exists(std::string(kLib) + "\\1.2\\FLAGS"));
}

TEST(TypeLibRegistration, LoadTypeLibExRegistersOnRequest) {
  ComPtr<ITypeLib> tl;
  std::u16string path = w(WX_FIXTURE_TLB);
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, tl.receive()), S_OK);
  EXPECT_FALSE(exists(kLib));
  tl.reset();
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, tl.receive()), S_OK);
  EXPECT_EQ(value(std::string(kLib) + "\\1.2\\409\\win64"), WX_FIXTURE_TLB);
  // Once registered, its bare file name finds it from any folder.
  ComPtr<ITypeLib> by_name;
  ASSERT_EQ(LoadTypeLibEx(u"fixture.tlb", REGKIND_NONE, by_name.receive()), S_OK);
  EXPECT_EQ(by_name.get(), tl.get());
}

TEST(TypeLibRegistration, ModuleSelfRegistrationRegistersItsEmbeddedLibrary) {
  std::u16string lib = w(WX_EMBEDDED_LIB);
  HMODULE h = LoadLibraryW(lib.c_str());
  ASSERT_NE(h, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(h, "DllRegisterServer")));
  auto unreg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(h, "DllUnregisterServer")));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  EXPECT_EQ(value(std::string(kLib) + "\\1.2\\409\\win64"), WX_EMBEDDED_LIB);
  std::string lib_dir = std::string(WX_EMBEDDED_LIB).substr(0, std::string(WX_EMBEDDED_LIB).rfind('/'));
  EXPECT_EQ(value(std::string(kLib) + "\\1.2\\HELPDIR"), lib_dir);
  EXPECT_EQ(value(kEverything), "IEverything");
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(exists(kLib));
  EXPECT_FALSE(exists(kEverything));
  FreeLibrary(h);
}

}  // namespace
