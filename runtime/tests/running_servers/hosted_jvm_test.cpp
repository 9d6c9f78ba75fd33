// Class loaders that the runtime publishes itself, seen by a COM client into whose process the
// runtime starts a JVM: the JVM's own class path under the JVM id once a class of that JVM was
// created, a server's loader under the server id once a class of that server was created, and
// wendax-call binding in a later group the JVM that an earlier group started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ole2.h"
#include "oleauto.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/com_ptr.h"
#include "wxp/guid_util.h"
#include "wxp/scoped_handle.h"
#include "wxp/scoped_hkey.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace {

// {7C4A3A51-2F0B-4E0D-9E21-6B1C0D5E7A01}: java/util/ArrayList in the JVM "RotJvm".
constexpr CLSID kListClsid = {0x7C4A3A51, 0x2F0B, 0x4E0D, {0x9E, 0x21, 0x6B, 0x1C, 0x0D, 0x5E, 0x7A, 0x01}};
// {7C4A3A51-2F0B-4E0D-9E21-6B1C0D5E7A02}: com.example.rot.ServerGreeter of the server "RotServer".
constexpr CLSID kGreeterClsid = {0x7C4A3A51, 0x2F0B, 0x4E0D, {0x9E, 0x21, 0x6B, 0x1C, 0x0D, 0x5E, 0x7A, 0x02}};

std::u16string u16(const std::string &s) { return wxp::utf8_to_utf16(s); }

std::u16string clsidText(const CLSID &clsid) {
  OLECHAR text[CHARS_IN_GUID];
  StringFromGUID2(clsid, text, CHARS_IN_GUID);
  return text;
}

void setString(HKEY root, const std::u16string &path, const char16_t *name, const std::u16string &value) {
  wxp::ScopedHKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.receive(), nullptr), ERROR_SUCCESS)
      << wxp::utf16_to_utf8(path);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

// One late-bound method call with arguments in the order written.
HRESULT call(IDispatch *object, const char16_t *member, std::vector<wxp::ScopedVariant> args, VARIANT *result) {
  std::u16string name(member);
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

std::vector<wxp::ScopedVariant> args2(LONG a, LONG b) {
  std::vector<wxp::ScopedVariant> v;
  v.emplace_back(a);
  v.emplace_back(b);
  return v;
}

class HostedJvm : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string base = u"SOFTWARE\\Halvex\\Wendax\\";
    setString(HKEY_LOCAL_MACHINE, base + u"JVMs\\RotJvm", u"DllPath", u16(WX_LIBJVM));
    setString(HKEY_LOCAL_MACHINE, base + u"JVMs\\RotJvm", u"JvmOptions", u"-Djava.class.path=" + u16(WX_RUNTIME_JAR));
    setString(HKEY_LOCAL_MACHINE, base + u"Servers\\RotServer", u"Classpath", u16(WX_SERVER_JAR));
    setString(HKEY_LOCAL_MACHINE, base + u"Servers\\RotServer", u"Imports", u"");
    setString(HKEY_LOCAL_MACHINE, base + u"CLSIDs\\" + clsidText(kListClsid), u"JavaClassName", u"java.util.ArrayList");
    setString(HKEY_LOCAL_MACHINE, base + u"CLSIDs\\" + clsidText(kListClsid), u"JvmId", u"RotJvm");
    setString(HKEY_LOCAL_MACHINE, base + u"CLSIDs\\" + clsidText(kGreeterClsid), u"JavaClassName",
              u"com.example.rot.ServerGreeter");
    setString(HKEY_LOCAL_MACHINE, base + u"CLSIDs\\" + clsidText(kGreeterClsid), u"JvmId", u"RotJvm");
    setString(HKEY_LOCAL_MACHINE, base + u"CLSIDs\\" + clsidText(kGreeterClsid), u"ServerId", u"RotServer");
    for (const CLSID *clsid : {&kListClsid, &kGreeterClsid}) {
      const std::u16string server = u"Software\\Classes\\CLSID\\" + clsidText(*clsid) + u"\\InprocServer32";
      setString(HKEY_LOCAL_MACHINE, server, nullptr, u16(wxtest::dist_bin() + "/libWendaxRT.so"));
      setString(HKEY_LOCAL_MACHINE, server, u"ThreadingModel", u"Both");
    }
    // The created JVM's log goes to the documents folder: the test's own.
    setString(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Personal",
              u16(wxtest::scratch_dir()));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }

  wxp::ComPtr<IDispatch> bind(const char16_t *displayName, HRESULT expected = S_OK) {
    wxp::ComPtr<IDispatch> object;
    EXPECT_EQ(CoGetObject(displayName, nullptr, IID_IDispatch, object.receive_void()), expected)
        << wxp::utf16_to_utf8(displayName);
    return object;
  }
};

TEST_F(HostedJvm, TheJvmTheRuntimeStartedIsBoundByItsIdOnceAClassOfItWasCreated) {
  bind(u"RotJvm:java/util/TreeMap", MK_E_SYNTAX);  // nothing runs yet
  wxp::ComPtr<IDispatch> list;
  ASSERT_EQ(CoCreateInstance(kListClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, list.receive_void()), S_OK);

  // The JVM's own class path serves the JVM id: classes are named with '/'.
  wxp::ComPtr<IDispatch> math = bind(u"RotJvm:java/lang/Math.static");
  ASSERT_TRUE(math);
  wxp::ScopedVariant result;
  ASSERT_EQ(call(math.get(), u"max", args2(3, 7), result.receive()), S_OK);
  EXPECT_EQ(result->lVal, 7);
  wxp::ComPtr<IDispatch> map = bind(u"RotJvm:java/util/TreeMap");
  ASSERT_TRUE(map);
  ASSERT_EQ(call(map.get(), u"size", {}, result.receive()), S_OK);
  EXPECT_EQ(result->lVal, 0);
}

TEST_F(HostedJvm, AServersLoaderIsBoundByTheServerIdOnceAClassOfThatServerWasCreated) {
  bind(u"RotServer:com.example.rot.ServerGreeter", MK_E_SYNTAX);
  wxp::ComPtr<IDispatch> created;
  ASSERT_EQ(CoCreateInstance(kGreeterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, created.receive_void()), S_OK);

  wxp::ComPtr<IDispatch> greeter = bind(u"RotServer:com.example.rot.ServerGreeter");
  ASSERT_TRUE(greeter);
  std::vector<wxp::ScopedVariant> who;
  who.emplace_back(u"COM");
  wxp::ScopedVariant result;
  ASSERT_EQ(call(greeter.get(), u"greet", std::move(who), result.receive()), S_OK);
  ASSERT_EQ(result.type(), VT_BSTR);
  EXPECT_EQ(std::u16string(result->bstrVal), u"server greets COM");
  wxp::ComPtr<IDispatch> statics = bind(u"RotServer:com.example.rot.ServerGreeter.static");
  ASSERT_TRUE(statics);
  ASSERT_EQ(call(statics.get(), u"origin", {}, result.receive()), S_OK);
  EXPECT_EQ(std::u16string(result->bstrVal), u"server");
  // The JVM's own class path does not hold the server's classes.
  bind(u"RotJvm:com/example/rot/ServerGreeter", MK_E_NOOBJECT);
}

// wendax-call, a process of its own: the first group creates a Java class, which starts the JVM;
// the second binds that JVM by its id.
TEST_F(HostedJvm, WendaxCallBindsInALaterGroupTheJvmAnEarlierGroupStarted) {
  HANDLE rd = nullptr, wr = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&rd, &wr, &inherit, 0));
  wxp::ScopedHandle readEnd(rd), writeEnd(wr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  std::u16string cmd = u"\"" + u16(wxtest::dist_bin() + "/wendax-call") + u"\" " + clsidText(kListClsid) +
                       u" size() -- RotJvm:java/lang/Math.static \"max(3, 7)\" -- RotJvm:java/util/TreeMap size()";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  wxp::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();
  std::string output;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(rd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD status = 99;
  GetExitCodeProcess(pi.hProcess, &status);
  EXPECT_EQ(status, 0u) << output;
  EXPECT_EQ(output, "0\n7\n0\n");
}

}  // namespace
