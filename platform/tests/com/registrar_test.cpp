// The registrar: registration and removal on the registry, and located syntax errors.
#include <gtest/gtest.h>

#include <string>

#include "com_test_util.h"
#include "registry_dump.h"
#include "wx_test.h"
#include "wxp/module_registrar.h"
#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_errorinfo.h"

namespace {

using wxp::com::Replacement;
using wxp::com::run_registration_script;

std::u16string error_description() {
  IErrorInfo *info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return u"<no error information>";
  BSTR text = nullptr;
  info->GetDescription(&text);
  std::u16string out(text ? text : u"");
  SysFreeString(text);
  info->Release();
  return out;
}

std::u16string read_string(HKEY root, const char16_t *key, const char16_t *value) {
  char16_t buf[512] = {};
  DWORD size = sizeof buf, type = 0;
  if (RegGetValueW(root, key, value, RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &size) != ERROR_SUCCESS) return u"<missing>";
  return buf;
}

bool key_exists(HKEY root, const char16_t *key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void put_string(HKEY root, const char16_t *key, const char16_t *name, const char16_t *text) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                           DWORD((std::u16string_view(text).size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

const char16_t kScript[] = uR"(
HKCU
{
  NoRemove Software
  {
    NoRemove WxReg
    {
      ForceRemove 'My App' = s 'It''s %NAME%'
      {
        val Path = e '%%HOME%%/bin'
        val Count = d 42
        val Hex = d '0x1F'
        val Blob = b '00ff10'
        val List = m 'one\0two'
        Server = s '%MODULE%'
        {
          val ThreadingModel = s 'Both'
        }
        Empty
      }
      Shared
      {
        Mine = s 'x'
      }
      Delete Stale
    }
  }
}
)";

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What was there before: a NoRemove key with a value of its own, a key the script shares
    // with somebody else's subkey, and a key the script deletes on registration.
    put_string(HKEY_CURRENT_USER, u"Software\\WxReg", u"Owner", u"someone else");
    put_string(HKEY_CURRENT_USER, u"Software\\WxReg\\Shared\\Theirs", nullptr, u"keep");
    put_string(HKEY_CURRENT_USER, u"Software\\WxReg\\Stale\\Old", nullptr, u"old");
  }
  const Replacement vars_[2] = {{u"NAME", u"fine"}, {u"MODULE", u"/opt/lib/libthing.so"}};
};

TEST_F(RegistrarTest, RegisterThenRemoveRestoresTheRegistry) {
  auto before = comtest::dump(HKEY_CURRENT_USER, u"Software\\WxReg");
  before.erase("Software\\WxReg\\STALE");
  before.erase("Software\\WxReg\\STALE\\OLD");
  before.erase("Software\\WxReg\\STALE\\OLD||1|6f006c0064000000");

  ASSERT_EQ(run_registration_script(kScript, vars_, 2, true), S_OK) << wxp::utf16_to_utf8(error_description());
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, u"Software\\WxReg\\My App", nullptr), u"It's fine");
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, u"Software\\WxReg\\My App", u"Path"), u"%HOME%/bin");
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, u"Software\\WxReg\\My App\\Server", nullptr), u"/opt/lib/libthing.so");
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\WxReg\\My App\\Empty"));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\WxReg\\Stale"));
  auto registered = comtest::dump(HKEY_CURRENT_USER, u"Software\\WxReg");
  EXPECT_TRUE(registered.count("Software\\WxReg\\MY APP|Count|4|2a000000"));
  EXPECT_TRUE(registered.count("Software\\WxReg\\MY APP|Hex|4|1f000000"));
  EXPECT_TRUE(registered.count("Software\\WxReg\\MY APP|Blob|3|00ff10"));
  EXPECT_TRUE(registered.count("Software\\WxReg\\MY APP|List|7|6f006e0065000000740077006f0000000000"));

  ASSERT_EQ(run_registration_script(kScript, vars_, 2, false), S_OK) << wxp::utf16_to_utf8(error_description());
  EXPECT_EQ(comtest::dump(HKEY_CURRENT_USER, u"Software\\WxReg"), before);
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\WxReg\\Shared\\Theirs"));
}

TEST_F(RegistrarTest, ForceRemoveRewritesTheTree) {
  put_string(HKEY_CURRENT_USER, u"Software\\WxReg\\My App\\Leftover", nullptr, u"old");
  ASSERT_EQ(run_registration_script(kScript, vars_, 2, true), S_OK);
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\WxReg\\My App\\Leftover"));
  // Registering twice gives the same registry as registering once.
  auto once = comtest::dump(HKEY_CURRENT_USER, u"Software");
  ASSERT_EQ(run_registration_script(kScript, vars_, 2, true), S_OK);
  EXPECT_EQ(comtest::dump(HKEY_CURRENT_USER, u"Software"), once);
  // A removal of what is not there is no failure.
  ASSERT_EQ(run_registration_script(kScript, vars_, 2, false), S_OK);
  ASSERT_EQ(run_registration_script(kScript, vars_, 2, false), S_OK);
}

TEST_F(RegistrarTest, SyntaxErrorsAreLocatedAndChangeNothing) {
  struct Case {
    const char16_t *script;
    const char16_t *where;  // the start of the description
  };
  const Case cases[] = {
      {u"HKCU { Software { WxNew = s 'x' } ", u"line 1, column 35: missing '}'"},
      {u"HKXX { }", u"line 1, column 1: unknown root key"},
      {u"HKCU\n{\n  WxNew = s 'unterminated\n}", u"line 3, column 13: unterminated quoted string"},
      {u"HKCU { WxNew = q 'x' }", u"line 1, column 16: unknown value type"},
      {u"HKCU { WxNew { val = s 'x' } }", u"line 1, column 20: expected a value name after 'val'"},
      {u"HKCU { WxNew { val n 'x' } }", u"line 1, column 22: expected '=' after the value name"},
      {u"HKCU { WxNew = d 'twelve' }", u"line 1, column 18: 'twelve' is not a 32-bit number"},
      {u"HKCU { WxNew = d 4294967296 }", u"line 1, column 18: '4294967296' is not a 32-bit number"},
      {u"HKCU { WxNew = b 'abc' }", u"line 1, column 18: 'abc' is not binary data"},
      {u"HKCU { WxNew = s '%NOPE%' }", u"line 1, column 19: unknown replacement variable %NOPE%"},
      {u"HKCU { WxNew = s '%NAME' }", u"line 1, column 19: unterminated replacement variable"},
      {u"HKCU { 'a\\b' }", u"line 1, column 8: a key name cannot hold"},
      {u"HKCU WxNew", u"line 1, column 6: expected '{' after the root key"},
  };
  auto before = comtest::dump(HKEY_CURRENT_USER, u"Software");
  for (const Case &c : cases) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(run_registration_script(c.script, vars_, 2, true), DISP_E_EXCEPTION) << wxp::utf16_to_utf8(c.script);
    std::u16string text = error_description();
    EXPECT_EQ(text.rfind(c.where, 0), 0u) << wxp::utf16_to_utf8(c.script) << " gave " << wxp::utf16_to_utf8(text);
  }
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"WxNew"));
  EXPECT_EQ(comtest::dump(HKEY_CURRENT_USER, u"Software"), before);
}

// Keys nest as deep as the registry holds them (512 levels) and no deeper: a script nested far
// beyond that is refused with a located error instead of exhausting the stack.
TEST_F(RegistrarTest, NestingIsBoundedByTheRegistryDepth) {
  auto nested = [](size_t levels) {
    std::u16string s = u"HKCU { ";
    for (size_t i = 0; i < levels; ++i) s += u"k { ";
    for (size_t i = 0; i <= levels; ++i) s += u"} ";
    return s;
  };
  // Removal parses the whole script and then finds nothing to remove.
  EXPECT_EQ(run_registration_script(nested(512), nullptr, 0, false), S_OK) << wxp::utf16_to_utf8(error_description());
  for (size_t levels : {513u, 100000u}) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(run_registration_script(nested(levels), nullptr, 0, true), DISP_E_EXCEPTION) << levels;
    // The key of the 513th level, after "HKCU { " and 512 times "k { ".
    EXPECT_EQ(error_description(), u"line 1, column 2056: keys nested deeper than 512 levels") << levels;
  }
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"k"));
}

// A registry failure names the key and gives the system's text for its status.
TEST_F(RegistrarTest, RegistryFailuresCarryTheSystemText) {
  const wxtest::ScopedEnv readonly("WENDAX_REGISTRY_READONLY", "1");
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(run_registration_script(u"HKCU { WxNew = s 'x' }", nullptr, 0, true), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(error_description(), u"cannot create HKCU\\WxNew: Access is denied. (error 5)");
}

TEST_F(RegistrarTest, RootsKeywordsAndTypesInAnyCase) {
  const char16_t script[] = u"hkey_current_user { noremove Software { forceremove WxCase = S 'v' { VAL n = D 7 } } }";
  ASSERT_EQ(run_registration_script(script, nullptr, 0, true), S_OK) << wxp::utf16_to_utf8(error_description());
  auto got = comtest::dump(HKEY_CURRENT_USER, u"Software\\WxCase");
  EXPECT_TRUE(got.count("Software\\WxCase|n|4|07000000"));
  ASSERT_EQ(run_registration_script(script, nullptr, 0, false), S_OK);
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\WxCase"));
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software"));
}

}  // namespace
