// libQuarn_COMBridge.so as a COM server library, loaded by a process that hosts no JVM: the module
// class's version and stamp checks, its class objects and lock count, self-registration of its 35
// classes and type library, and the embedded resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define WENDAXRTLIB_DEFINE_GUIDS
#include "WendaxRT_h.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace {

using EntryFn = HRESULT(STDAPICALLTYPE *)();
using GetClassObjectFn = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);

// The leading space belongs to the stamp: the bridge compares the whole text exactly, and one of
// the cases below fails for lacking just that space.
constexpr char16_t kStamp[] = u" 8/24/2006 1:27:31 PM";

std::u16string bridgePath() { return wxp::utf8_to_utf16(wxtest::dist_bin() + "/libQuarn_COMBridge.so"); }

// The runtime's service as far as a bridge's Initialize uses it: the generic proxy info.
class FakeService final : public wendax::WendaxService {
 public:
  // Its address is all that a bridge receives from getGenericProxyInfo; the contents stay zero.
  wendax::ProxyInfo generic{};
  // Tells a completed Initialize from a refused one: 1 after success, 0 when a check failed first.
  int genericRequests = 0;
  void throwComException(JNIEnv *, HRESULT) override {}
  HRESULT reportJavaException(JNIEnv *) override { return S_OK; }
  void toVariant(JNIEnv *, jobject, VARIANT *) override {}
  jobject toJavaObject(JNIEnv *, const VARIANT *) override { return nullptr; }
  jobject wrapComObject(JNIEnv *, wendax::ProxyInfo *, IUnknown *) override { return nullptr; }
  HRESULT getComObject(JNIEnv *, const CLSID *, const IID *, jobject, void **) override { return E_NOTIMPL; }
  jobject newComObjectProxy(JNIEnv *, wendax::ProxyInfo *, IUnknown *) override { return nullptr; }
  jobjectArray newObjectArray(JNIEnv *, jsize, jobject) override { return nullptr; }
  jobjectArray newStringArray(JNIEnv *, jsize, jobject) override { return nullptr; }
  HRESULT getWrappedJavaObject(IJavaObject *, JNIEnv **, jobject *) override { return E_NOTIMPL; }
  wendax::ProxyInfo *getGenericProxyInfo() override {
    ++genericRequests;
    return &generic;
  }
  void registerProxyInfo(const IID *, wendax::ProxyInfo *) override {}
  HRESULT queryJavaInterface(IJavaObject *, const IID *, void **) override { return E_NOINTERFACE; }
  HRESULT getEnumVariant(JNIEnv *, jobject, IEnumVARIANT **) override { return E_NOTIMPL; }
  jobject toJavaArray(JNIEnv *, wendax::ProxyInfo *, SAFEARRAY *, VARTYPE) override { return nullptr; }
  HRESULT toSafeArray(JNIEnv *, const CLSID *, const IID *, jarray, SAFEARRAY **, VARTYPE) override { return E_NOTIMPL; }
  void trace(JNIEnv *, const OLECHAR *) override {}
  void traceException(JNIEnv *, jthrowable) override {}
  DATE toVariantDate(JNIEnv *, jobject) override { return 0; }
  jobject toJavaDate(JNIEnv *, DATE) override { return nullptr; }
  jobjectArray newDateArray(JNIEnv *, jsize, jobject) override { return nullptr; }
};

// The handle is closed when the function returns, so a probe leaves no key open that could disturb
// a later unregistration.
bool keyExists(const std::u16string &path) {
  wxp::ScopedHKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

// A null name reads the key's default value. Failures come back as marker texts instead of an
// empty string, so a missing key, a missing value and an empty value look different in a failed
// comparison.
std::u16string value(const std::u16string &path, const char16_t *name) {
  wxp::ScopedHKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return u"<no key>";
  char16_t buf[1024];
  // In and out this counts bytes, not characters.
  DWORD size = sizeof buf, type = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS)
    return u"<no value>";
  // The stored size includes the terminator: "both" takes 10 bytes, 10 / 2 = 5 characters, less 1
  // leaves 4. A size of zero is kept at zero, where subtracting would wrap around.
  return std::u16string(buf, size / sizeof(char16_t) ? size / sizeof(char16_t) - 1 : 0);
}

// The 35 classes in resource order.
std::vector<std::u16string> classNames() {
  // The module class comes first and has no "Proxy" suffix; the 34 interface names that follow
  // make up the 35.
  std::vector<std::u16string> names = {u"Quarn_COMBridge"};
  for (const char16_t *i :
       {u"IArtifact", u"IAdapter", u"IArtifactTypeCollection", u"IArtifactType", u"IArtifactLocator",
        u"IArtifactLocatorType", u"IArtifactArgumentCollection", u"IArtifactArgument", u"IArtifactLocatorTypeCollection",
        u"IArtifactPropertyTypeCollection", u"IArtifactPropertyType", u"IRelationshipTypeCollection",
        u"IRelationshipType", u"IArtifactFilter", u"IArtifactFilterCollection", u"IFilterComparisonCollection",
        u"IFilterComparison", u"IArtifactSort", u"IArtifactGraphicsFormatTypeCollection", u"IArtifactGraphicsFormatType",
        u"IArtifactPersist", u"IArtifactGUI", u"IArtifactPropertyCollection", u"IArtifactProperty",
        u"IArtifactCollection", u"IArtifactIterator", u"IHotSpotMap", u"IHotSpotCollection", u"IHotSpot",
        u"IHotSpotPointCollection", u"IHotSpotPoint", u"ISession", u"IAdapterCollection",
        u"IArtifactLocatorCollection"})
    names.push_back(std::u16string(i) + u"Proxy");
  return names;
}

template <class Fn>
Fn entry(HMODULE m, const char *name) {
  // The cast drops all type checking, so Fn has to match the export's real signature and calling
  // convention.
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

// Every test gets the library freshly loaded and registered, with the module class's CLSID looked
// up. Tests talk to the library through its exports, without the COM activation functions.
class BridgeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(bridgePath().c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    // Registration has to come first: the ProgID lookup that follows reads the keys it writes.
    ASSERT_EQ(entry<EntryFn>(module_, "DllRegisterServer")(), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"Quarn_COMBridge.Quarn_COMBridge", &moduleClsid_), S_OK);
  }
  // The smart pointers local to a test body are gone by now, so no object is released into an
  // unloaded library.
  void TearDown() override { FreeLibrary(module_); }

  // Calls the export of the module loaded in SetUp, so the objects and the lock count under test
  // belong to that very module.
  HRESULT classObject(REFCLSID clsid, IClassFactory **out) {
    return entry<GetClassObjectFn>(module_, "DllGetClassObject")(clsid, IID_IClassFactory, reinterpret_cast<void **>(out));
  }
  // Gives a null pointer when the class object or the instance can't be had, which is why callers
  // assert the result before using it.
  wxp::ComPtr<IWendaxBridge> newBridge() {
    wxp::ComPtr<IClassFactory> factory;
    EXPECT_EQ(classObject(moduleClsid_, factory.receive()), S_OK);
    wxp::ComPtr<IWendaxBridge> bridge;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWendaxBridge, bridge.receive_void()), S_OK);
    }
    return bridge;
  }
  HRESULT canUnloadNow() { return entry<EntryFn>(module_, "DllCanUnloadNow")(); }

  HMODULE module_ = nullptr;
  // Read back from the registry in SetUp rather than written down here, so the tests follow
  // whatever the library registers.
  CLSID moduleClsid_{};
};

// The thread's error information after a failed call: source and description.
std::pair<std::u16string, std::u16string> errorInfo() {
  // GetErrorInfo takes the object off the thread, so a second call would find nothing. Source and
  // description therefore have to be fetched together in one call.
  wxp::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) != S_OK || !info) return {u"<none>", u"<none>"};
  wxp::ScopedBstr source, description;
  info->GetSource(source.receive());
  info->GetDescription(description.receive());
  // A null BSTR would be an invalid argument for the u16string constructor, so it becomes the
  // empty string.
  return {source.get() ? source.get() : u"", description.get() ? description.get() : u""};
}

TEST_F(BridgeLibrary, InitializeChecksTheRuntimeVersionAndTheStamp) {
  // Ends with an opening quote: each mismatch case appends the stamp it passed and the closing
  // quote.
  const std::u16string mismatch =
      u"\"Quarn_COMBridge.dll\" and \"Quarn_COMBridge.jar\" versions mismatch: \" 8/24/2006 1:27:31 PM\" and \"";
  // The major version must be exactly 2 and the minor at least 3, so 2.99 passes while 1.9 and 3.0
  // fail. The version is checked before the stamp: 3.0 with the stamp "other" reports only the
  // version. The stamp must match in case and in its leading space, and a null one is reported as
  // empty text.
  const struct {
    int major, minor;
    const char16_t *stamp;
    HRESULT hr;
    std::u16string message;
  } cases[] = {
      {2, 3, kStamp, S_OK, u""},
      {2, 4, kStamp, S_OK, u""},
      {2, 99, kStamp, S_OK, u""},
      {2, 2, kStamp, E_FAIL, u"Incompatible \"Wendax.dll\" version: expecting 2.3 but got 2.2"},
      {1, 9, kStamp, E_FAIL, u"Incompatible \"Wendax.dll\" version: expecting 2.3 but got 1.9"},
      {3, 0, kStamp, E_FAIL, u"Incompatible \"Wendax.dll\" version: expecting 2.3 but got 3.0"},
      {3, 0, u"other", E_FAIL, u"Incompatible \"Wendax.dll\" version: expecting 2.3 but got 3.0"},
      {2, 3, u"8/24/2006 1:27:31 PM", E_FAIL, mismatch + u"8/24/2006 1:27:31 PM\""},
      {2, 3, u" 8/24/2006 1:27:31 pm", E_FAIL, mismatch + u" 8/24/2006 1:27:31 pm\""},
      {2, 3, nullptr, E_FAIL, mismatch + u"\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " " << wxp::utf16_to_utf8(c.stamp ? c.stamp : u"(null)"));
    FakeService service;
    wxp::ComPtr<IWendaxBridge> bridge = newBridge();
    ASSERT_TRUE(bridge);
    // Clears what an earlier call may have left on this thread, so that the successful cases can
    // expect no error information at all.
    SetErrorInfo(0, nullptr);
    wxp::ScopedBstr stamp(c.stamp ? std::u16string_view(c.stamp) : std::u16string_view());
    // A null stamp has to arrive as a null pointer, not as an allocated BSTR of length zero, so it
    // bypasses the ScopedBstr.
    BSTR given = c.stamp ? stamp.get() : nullptr;
    // The service travels as an integer. The static_cast comes first so that the number is the
    // address of the WendaxService part, the type the bridge works with on the other side.
    EXPECT_EQ(bridge->Initialize(0, reinterpret_cast<LONG_PTR>(static_cast<wendax::WendaxService *>(&service)), c.major,
                                 c.minor, given),
              c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(service.genericRequests, 1);
      EXPECT_EQ(errorInfo().first, u"<none>");
    } else {
      // A refused runtime must not be used: the checks come before the first call into the
      // service.
      EXPECT_EQ(service.genericRequests, 0);
      // Both texts are taken at once because reading the error information also removes it.
      auto [source, description] = errorInfo();
      EXPECT_EQ(source, u"Quarn_COMBridge");
      EXPECT_EQ(description, c.message);
    }
  }
}

// The message is formatted into 256 characters: a long stamp is cut, never written past the end.
TEST_F(BridgeLibrary, AnOverlongStampIsCutToTheMessageBuffer) {
  FakeService service;
  wxp::ComPtr<IWendaxBridge> bridge = newBridge();
  ASSERT_TRUE(bridge);
  // Far longer than the message buffer, so the cut is certain to fall inside the stamp.
  std::u16string longStamp(1000, u'x');
  wxp::ScopedBstr stamp{std::u16string_view(longStamp)};
  EXPECT_EQ(bridge->Initialize(0, reinterpret_cast<LONG_PTR>(static_cast<wendax::WendaxService *>(&service)), 2, 3,
                               stamp.get()),
            E_FAIL);
  std::u16string description = errorInfo().second;
  // 256 characters less the terminator.
  EXPECT_EQ(description.size(), 255u);
  EXPECT_EQ(description.rfind(u"\"Quarn_COMBridge.dll\" and \"Quarn_COMBridge.jar\" versions mismatch: ", 0), 0u);
  // The last character kept still comes from the stamp, so the closing quote was cut off along
  // with the rest.
  EXPECT_EQ(description.back(), u'x');
}

TEST_F(BridgeLibrary, ModuleClassAnswersIWendaxBridgeOnlyAndItsModuleHandle) {
  wxp::ComPtr<IWendaxBridge> bridge = newBridge();
  ASSERT_TRUE(bridge);
  LONG_PTR hinst = 0;
  EXPECT_EQ(bridge->GetHINSTANCE(&hinst), S_OK);
  // The handle is that of the bridge library itself, not of the test program that loaded it.
  EXPECT_EQ(reinterpret_cast<HMODULE>(hinst), module_);
  wxp::ComPtr<IUnknown> unknown;
  EXPECT_EQ(bridge->QueryInterface(IID_IUnknown, unknown.receive_void()), S_OK);
  wxp::ComPtr<IDispatch> dispatch;
  // The module class has no IDispatch, so it can be used only through its own interface.
  EXPECT_EQ(bridge->QueryInterface(IID_IDispatch, dispatch.receive_void()), E_NOINTERFACE);
  // Finalize before initializeProxyInfo has records to release: nothing to do.
  EXPECT_EQ(bridge->Finalize(0), S_OK);
}

TEST_F(BridgeLibrary, AggregationNeedsIUnknown) {
  wxp::ComPtr<IClassFactory> factory;
  ASSERT_EQ(classObject(moduleClsid_, factory.receive()), S_OK);
  // Stands in as the outer object. It is declared before the inner pointers and so is destroyed
  // after them, as an outer object has to outlive what it aggregates.
  wxp::ComPtr<IWendaxBridge> outer = newBridge();
  wxp::ComPtr<IWendaxBridge> inner;
  // COM lets an aggregated object be created only with a request for IUnknown, since the outer
  // object needs the inner one's own, non-delegating IUnknown.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IWendaxBridge, inner.receive_void()), CLASS_E_NOAGGREGATION);
  wxp::ComPtr<IUnknown> innerUnknown;
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, innerUnknown.receive_void()), S_OK);
}

TEST_F(BridgeLibrary, CanUnloadOnlyWithoutObjectsAndLocks) {
  // Registration in SetUp must not leave a count behind, or the library could never be unloaded.
  EXPECT_EQ(canUnloadNow(), S_OK);
  {
    wxp::ComPtr<IClassFactory> factory;
    ASSERT_EQ(classObject(moduleClsid_, factory.receive()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // a class object held by a client
    wxp::ComPtr<IWendaxBridge> bridge;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWendaxBridge, bridge.receive_void()), S_OK);
    // With the class object gone, the bridge alone has to keep the library in use.
    factory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // a live object
    bridge.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    ASSERT_EQ(classObject(moduleClsid_, factory.receive()), S_OK);
    // The lock belongs to the module and not to the class object: it outlives the factory released
    // next, and a different factory undoes it below.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // a locked server
    ASSERT_EQ(classObject(moduleClsid_, factory.receive()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  }
  // The last factory was released at the end of the block, so objects and locks are both back at
  // zero.
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(BridgeLibrary, RegistersItsClassesAndTypeLibraryAndUnregistersThemAll) {
  const std::u16string path = bridgePath();
  // Taken from the first class; every later class has to name the same type library.
  std::u16string libid;
  for (const std::u16string &name : classNames()) {
    SCOPED_TRACE(wxp::utf16_to_utf8(name));
    const std::u16string prog = u"Quarn_COMBridge." + name;
    EXPECT_EQ(value(prog + u".1", nullptr), name + u" Class");
    EXPECT_EQ(value(prog, nullptr), name + u" Class");
    EXPECT_EQ(value(prog + u"\\CurVer", nullptr), prog + u".1");
    // Used as read, braces included, to build the path of the class's key. A missing value would
    // yield a marker text and make the lookups below fail visibly.
    const std::u16string clsid = value(prog + u".1\\CLSID", nullptr);
    EXPECT_EQ(value(prog + u"\\CLSID", nullptr), clsid);
    const std::u16string key = u"CLSID\\" + clsid;
    EXPECT_EQ(value(key, nullptr), name + u" Class");
    EXPECT_EQ(value(key + u"\\ProgID", nullptr), prog + u".1");
    EXPECT_EQ(value(key + u"\\VersionIndependentProgID", nullptr), prog);
    EXPECT_TRUE(keyExists(key + u"\\Programmable"));
    EXPECT_EQ(value(key + u"\\InprocServer32", nullptr), path);
    EXPECT_EQ(value(key + u"\\InprocServer32", u"ThreadingModel"), u"both");
    if (libid.empty()) libid = value(key + u"\\TypeLib", nullptr);
    EXPECT_EQ(value(key + u"\\TypeLib", nullptr), libid);
  }
  EXPECT_TRUE(keyExists(u"TypeLib\\" + libid + u"\\1.0"));

  // Collected before unregistering, because the ProgID keys that lead to the CLSIDs are removed by
  // it.
  std::vector<std::u16string> clsids;
  for (const std::u16string &name : classNames()) clsids.push_back(value(u"Quarn_COMBridge." + name + u"\\CLSID", nullptr));
  ASSERT_EQ(entry<EntryFn>(module_, "DllUnregisterServer")(), S_OK);
  // The parent key is shared by all registered classes and must survive; only the library's own
  // subkeys may go.
  EXPECT_TRUE(keyExists(u"CLSID"));
  for (const std::u16string &clsid : clsids) EXPECT_FALSE(keyExists(u"CLSID\\" + clsid)) << wxp::utf16_to_utf8(clsid);
  EXPECT_FALSE(keyExists(u"TypeLib\\" + libid));
  wxp::ScopedHKey root;
  // An empty subkey opens HKEY_CLASSES_ROOT itself, for the search through all its top-level keys.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"", 0, KEY_READ, root.receive()), ERROR_SUCCESS);
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // Set again on each turn, as the call overwrites the buffer size with the length of the name
    // it found.
    DWORD n = 256;
    if (RegEnumKeyExW(root.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The rfind from position 0 yields 0 only for a name that begins with the prefix, so no ProgID
    // of the library may be left, listed in classNames or not.
    EXPECT_NE(std::u16string(name, n).rfind(u"Quarn_COMBridge.", 0), 0u) << wxp::utf16_to_utf8(name);
  }
}

TEST_F(BridgeLibrary, EmbedsItsTypeLibraryStringAndStamp) {
  wxp::ComPtr<ITypeLib> lib;
  // REGKIND_NONE reads the library from the file without registering it, so the result does not
  // depend on the registry.
  ASSERT_EQ(LoadTypeLibEx(bridgePath().c_str(), REGKIND_NONE, lib.receive()), S_OK);
  wxp::ScopedBstr name, doc;
  // The index -1 asks for the documentation of the library itself instead of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, name.receive(), doc.receive(), nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name.get()), u"Quarn_COMBridgeLib");
  EXPECT_EQ(std::u16string(doc.get()), u"Quarn_COMBridge 1.0 Type Library");
  EXPECT_EQ(lib->GetTypeInfoCount(), 36u);  // the version module, the module class, 34 proxy classes
  TLIBATTR *attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 1033u);
  // The structure belongs to the library object, so its fields are read before it is given back.
  lib->ReleaseTLibAttr(attr);

  wxp::ComPtr<ITypeInfo> module;
  ASSERT_EQ(lib->GetTypeInfo(0, module.receive()), S_OK);
  VARDESC *var = nullptr;
  ASSERT_EQ(module->GetVarDesc(0, &var), S_OK);
  // These two are assertions, not expectations: going on with a null pointer or another variant
  // type would read invalid memory below.
  ASSERT_NE(var->lpvarValue, nullptr);
  ASSERT_EQ(V_VT(var->lpvarValue), VT_BSTR);
  // The type library carries the same text that Initialize demands.
  EXPECT_EQ(std::u16string(V_BSTR(var->lpvarValue)), kStamp);
  module->ReleaseVarDesc(var);

  char16_t text[64];
  // The returned length excludes the terminator and is 0 when the string is not found, which turns
  // into an empty text and a failed comparison.
  int n = LoadStringW(module_, 100, text, 64);
  EXPECT_EQ(std::u16string(text, n > 0 ? n : 0), u"Quarn_COMBridge");
}

}  // namespace
