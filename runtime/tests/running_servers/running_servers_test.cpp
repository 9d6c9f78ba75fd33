// Class loaders published in the running object table, seen by a COM client in the JVM's process:
// the item container's methods, binding and late-bound calls through display names, the module
// lock count, and the unloading of the runtime library revoking every registration.
//
// The test program creates its JVM itself and loads the runtime library with LoadLibrary, binding
// the natives it uses with RegisterNatives, so that it can unload the library and load it again
// (a library loaded by the JVM stays loaded for good). Every test runs in a process of its own.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>
#include <vector>

#include "ole2.h"
#include "oleauto.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/com_memory.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace {

constexpr HRESULT kMkNoObject = MK_E_NOOBJECT;

std::u16string runtimePath() { return wxp::utf8_to_utf16(wxtest::dist_bin() + "/libWendaxRT.so"); }

template <class Fn>
Fn entry(HMODULE m, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

// The process's JVM, made once, with the runtime jar on its class path.
JNIEnv *processJvm() {
  static JNIEnv *env = [] {
    using CreateFn = jint(JNICALL *)(JavaVM **, void **, void *);
    HMODULE jvm = LoadLibraryA(WX_LIBJVM);
    if (!jvm) return static_cast<JNIEnv *>(nullptr);
    auto create = entry<CreateFn>(jvm, "JNI_CreateJavaVM");
    std::string classPath = "-Djava.class.path=" WX_RUNTIME_JAR;
    JavaVMOption options[] = {{classPath.data(), nullptr}, {const_cast<char *>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_8, 2, options, JNI_FALSE};
    JavaVM *vm = nullptr;
    JNIEnv *created = nullptr;
    if (!create || create(&vm, reinterpret_cast<void **>(&created), &args) != JNI_OK) return static_cast<JNIEnv *>(nullptr);
    return created;
  }();
  return env;
}

// The running object table's registrations under file monikers named `name`.
int registrationsOf(const std::u16string &name) {
  wxp::ComPtr<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, rot.receive()))) return -1;
  wxp::ComPtr<IEnumMoniker> running;
  if (FAILED(rot->EnumRunning(running.receive()))) return -1;
  wxp::ComPtr<IBindCtx> pbc;
  CreateBindCtx(0, pbc.receive());
  int count = 0;
  IMoniker *mk = nullptr;
  while (running->Next(1, &mk, nullptr) == S_OK) {
    auto held = wxp::ComPtr<IMoniker>::adopt(mk);
    LPOLESTR shown = nullptr;
    if (SUCCEEDED(held->GetDisplayName(pbc.get(), nullptr, &shown)) && shown && name == shown) ++count;
    CoTaskMemFree(shown);
  }
  return count;
}

// One late-bound call by name with arguments in the order written.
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

std::vector<wxp::ScopedVariant> values() { return {}; }
template <class... Rest>
std::vector<wxp::ScopedVariant> values(wxp::ScopedVariant first, Rest... rest) {
  std::vector<wxp::ScopedVariant> v;
  v.push_back(std::move(first));
  for (auto &r : values(std::move(rest)...)) v.push_back(std::move(r));
  return v;
}
wxp::ScopedVariant text(const char16_t *s) { return wxp::ScopedVariant(s); }
wxp::ScopedVariant number(LONG n) { return wxp::ScopedVariant(n); }

std::u16string bstrText(const VARIANT &v) { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"?"; }

class HostedRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = processJvm();
    ASSERT_NE(env_, nullptr) << "JVM creation failed";
    ASSERT_TRUE(loadRuntime());
  }

  // Loads the runtime library, binds NativeObject's natives to it and initializes the runtime.
  bool loadRuntime() {
    runtime_ = LoadLibraryW(runtimePath().c_str());
    if (!runtime_) return false;
    jclass nativeObject = env_->FindClass("com/halvex/wendax/NativeObject");
    if (!nativeObject) return false;
    const struct {
      const char *name, *signature, *symbol;
    } natives[] = {
        {"Initialize", "(II)V", "Java_com_halvex_wendax_NativeObject_Initialize"},
        {"RegisterRunningServer", "(Ljava/lang/String;Ljava/lang/Object;Z)V",
         "Java_com_halvex_wendax_NativeObject_RegisterRunningServer"},
        {"UnregisterRunningServer", "(Ljava/lang/String;)V", "Java_com_halvex_wendax_NativeObject_UnregisterRunningServer"},
    };
    for (const auto &n : natives) {
      JNINativeMethod method{const_cast<char *>(n.name), const_cast<char *>(n.signature),
                             reinterpret_cast<void *>(GetProcAddress(runtime_, n.symbol))};
      if (!method.fnPtr || env_->RegisterNatives(nativeObject, &method, 1) != 0) return false;
    }
    env_->CallStaticVoidMethod(nativeObject, env_->GetStaticMethodID(nativeObject, "Initialize", "(II)V"), 2, 3);
    const bool initialized = !env_->ExceptionCheck();
    env_->DeleteLocalRef(nativeObject);
    return initialized;
  }

  // WendaxUtilities.publishClassLoader(name, the system class loader): "" or the exception's text.
  std::string publish(const char *name) {
    jclass loaderClass = env_->FindClass("java/lang/ClassLoader");
    jobject loader = env_->CallStaticObjectMethod(
        loaderClass, env_->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
    if (env_->ExceptionCheck()) return pendingText();
    jclass utilities = env_->FindClass("com/halvex/wendax/WendaxUtilities");
    jstring javaName = env_->NewStringUTF(name);
    env_->CallStaticVoidMethod(utilities,
                               env_->GetStaticMethodID(utilities, "publishClassLoader", "(Ljava/lang/String;Ljava/lang/ClassLoader;)V"),
                               javaName, loader);
    std::string thrown = pendingText();
    for (jobject local : {static_cast<jobject>(loaderClass), loader, static_cast<jobject>(utilities), static_cast<jobject>(javaName)})
      env_->DeleteLocalRef(local);
    return thrown;
  }

  // NativeObject.RegisterRunningServer / UnregisterRunningServer: "" or the exception's text.
  std::string registerServer(const char *name, bool allowDuplicate) {
    return nativeObjectCall("RegisterRunningServer", "(Ljava/lang/String;Ljava/lang/Object;Z)V", name, allowDuplicate);
  }
  std::string unregisterServer(const char *name) {
    return nativeObjectCall("UnregisterRunningServer", "(Ljava/lang/String;)V", name, false);
  }

  std::string nativeObjectCall(const char *method, const char *signature, const char *name, bool allowDuplicate) {
    jclass nativeObject = env_->FindClass("com/halvex/wendax/NativeObject");
    jstring javaName = env_->NewStringUTF(name);
    jmethodID id = env_->GetStaticMethodID(nativeObject, method, signature);
    if (std::string(method) == "RegisterRunningServer")
      env_->CallStaticVoidMethod(nativeObject, id, javaName, nullptr, allowDuplicate ? JNI_TRUE : JNI_FALSE);
    else
      env_->CallStaticVoidMethod(nativeObject, id, javaName);
    std::string thrown = pendingText();
    env_->DeleteLocalRef(javaName);
    env_->DeleteLocalRef(nativeObject);
    return thrown;
  }

  // The pending exception's toString(), cleared; "" without one.
  std::string pendingText() {
    jthrowable thrown = env_->ExceptionOccurred();
    if (!thrown) return "";
    env_->ExceptionClear();
    jclass objectClass = env_->FindClass("java/lang/Object");
    auto text = static_cast<jstring>(
        env_->CallObjectMethod(thrown, env_->GetMethodID(objectClass, "toString", "()Ljava/lang/String;")));
    if (env_->ExceptionCheck()) env_->ExceptionClear();
    if (!text) return "?";
    const char *chars = env_->GetStringUTFChars(text, nullptr);
    std::string out = chars ? chars : "?";
    env_->ReleaseStringUTFChars(text, chars);
    env_->DeleteLocalRef(text);
    env_->DeleteLocalRef(objectClass);
    env_->DeleteLocalRef(thrown);
    return out;
  }

  HRESULT canUnloadNow() { return entry<HRESULT(STDAPICALLTYPE *)()>(runtime_, "DllCanUnloadNow")(); }

  // The container the running object table holds under `name`.
  wxp::ComPtr<IOleItemContainer> containerOf(const char16_t *name) {
    wxp::ComPtr<IRunningObjectTable> rot;
    wxp::ComPtr<IMoniker> moniker;
    wxp::ComPtr<IUnknown> running;
    wxp::ComPtr<IOleItemContainer> container;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.receive())) && SUCCEEDED(CreateFileMoniker(name, moniker.receive())) &&
        SUCCEEDED(rot->GetObject(moniker.get(), running.receive())))
      running.query(container);
    return container;
  }

  JNIEnv *env_ = nullptr;
  HMODULE runtime_ = nullptr;
};

TEST_F(HostedRuntime, ClientBindsDisplayNamesOfAPublishedLoaderAndCallsThemLateBound) {
  ASSERT_EQ(publish("Published"), "");

  wxp::ComPtr<IDispatch> map;
  ASSERT_EQ(CoGetObject(u"Published:java.util.TreeMap", nullptr, IID_IDispatch, map.receive_void()), S_OK);
  wxp::ScopedVariant result;
  ASSERT_EQ(call(map.get(), u"put", values(text(u"seven"), number(7)), result.receive()), S_OK);
  ASSERT_EQ(call(map.get(), u"get", values(text(u"seven")), result.receive()), S_OK);
  EXPECT_EQ(result.type(), VT_I4);
  EXPECT_EQ(result->lVal, 7);

  wxp::ComPtr<IDispatch> math;
  ASSERT_EQ(CoGetObject(u"Published:java.lang.Math.static", nullptr, IID_IDispatch, math.receive_void()), S_OK);
  ASSERT_EQ(call(math.get(), u"max", values(number(2), number(9)), result.receive()), S_OK);
  EXPECT_EQ(result->lVal, 9);

  // Parsed and bound in two steps, as a client may do it.
  wxp::ComPtr<IBindCtx> pbc;
  ASSERT_EQ(CreateBindCtx(0, pbc.receive()), S_OK);
  const std::u16string displayName = u"Published:java.lang.String.class";
  ULONG eaten = 0;
  wxp::ComPtr<IMoniker> moniker;
  ASSERT_EQ(MkParseDisplayName(pbc.get(), displayName.c_str(), &eaten, moniker.receive()), S_OK);
  EXPECT_EQ(eaten, displayName.size());
  LPOLESTR shown = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(pbc.get(), nullptr, &shown), S_OK);
  EXPECT_EQ(std::u16string(shown), displayName);
  CoTaskMemFree(shown);
  wxp::ComPtr<IDispatch> cls;
  ASSERT_EQ(moniker->BindToObject(pbc.get(), nullptr, IID_IDispatch, cls.receive_void()), S_OK);
  ASSERT_EQ(call(cls.get(), u"getName", values(), result.receive()), S_OK);
  EXPECT_EQ(bstrText(*result.get()), u"java.lang.String");

  wxp::ComPtr<IUnknown> unknown;
  EXPECT_EQ(CoGetObject(u"Published:no.such.Class", nullptr, IID_IUnknown, unknown.receive_void()), kMkNoObject);
}

TEST_F(HostedRuntime, ContainerAnswersItsInterfaceChainAndTheRestOfItsMethods) {
  ASSERT_EQ(publish("Methods"), "");
  wxp::ComPtr<IOleItemContainer> container = containerOf(u"Methods");
  ASSERT_TRUE(container);
  for (const IID *iid : {&IID_IUnknown, &IID_IParseDisplayName, &IID_IOleContainer, &IID_IOleItemContainer}) {
    wxp::ComPtr<IUnknown> p;
    EXPECT_EQ(container->QueryInterface(*iid, p.receive_void()), S_OK);
  }
  wxp::ComPtr<IUnknown> none;
  EXPECT_EQ(container->QueryInterface(IID_IDispatch, none.receive_void()), E_NOINTERFACE);

  wxp::ComPtr<IBindCtx> pbc;
  ASSERT_EQ(CreateBindCtx(0, pbc.receive()), S_OK);
  IEnumUnknown *objects = reinterpret_cast<IEnumUnknown *>(1);
  EXPECT_EQ(container->EnumObjects(OLECONTF_OTHERS, nullptr), E_INVALIDARG);
  EXPECT_EQ(container->EnumObjects(OLECONTF_OTHERS, &objects), E_NOTIMPL);
  EXPECT_EQ(objects, nullptr);
  EXPECT_EQ(container->LockContainer(TRUE), E_NOTIMPL);

  std::u16string item = u"java.util.TreeMap";
  void *storage = reinterpret_cast<void *>(1);
  EXPECT_EQ(container->GetObjectStorage(nullptr, pbc.get(), IID_IUnknown, &storage), E_INVALIDARG);
  EXPECT_EQ(container->GetObjectStorage(item.data(), nullptr, IID_IUnknown, &storage), E_INVALIDARG);
  EXPECT_EQ(container->GetObjectStorage(item.data(), pbc.get(), IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(container->GetObjectStorage(item.data(), pbc.get(), IID_IUnknown, &storage), MK_E_NOSTORAGE);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(container->IsRunning(nullptr), E_INVALIDARG);
  EXPECT_EQ(container->IsRunning(item.data()), S_OK);

  void *object = nullptr;
  EXPECT_EQ(container->GetObject(nullptr, BINDSPEED_INDEFINITE, pbc.get(), IID_IUnknown, &object), E_INVALIDARG);
  EXPECT_EQ(container->GetObject(item.data(), BINDSPEED_INDEFINITE, nullptr, IID_IUnknown, &object), E_INVALIDARG);
  EXPECT_EQ(container->GetObject(item.data(), BINDSPEED_INDEFINITE, pbc.get(), IID_IUnknown, nullptr), E_INVALIDARG);
  // The object is made; an interface it does not have is the query's failure, not "no object".
  EXPECT_EQ(container->GetObject(item.data(), BINDSPEED_INDEFINITE, pbc.get(), IID_IStream, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(container->GetObject(item.data(), BINDSPEED_INDEFINITE, pbc.get(), IID_IUnknown, &object), S_OK);
  static_cast<IUnknown *>(object)->Release();

  const struct {
    const char16_t *text;
    HRESULT hr;
    ULONG eaten;
    const char16_t *shown;
  } parses[] = {
      {u":java.util.TreeMap", S_OK, 18, u":java.util.TreeMap"},
      {u":x", S_OK, 2, u":x"},
      {u"java.util.TreeMap", MK_E_SYNTAX, 0, nullptr},
      {u":", MK_E_SYNTAX, 0, nullptr},
      {u"", MK_E_SYNTAX, 0, nullptr},
  };
  for (const auto &p : parses) {
    std::u16string name(p.text);
    ULONG eaten = 99;
    wxp::ComPtr<IMoniker> mk;
    EXPECT_EQ(container->ParseDisplayName(pbc.get(), name.data(), &eaten, mk.receive()), p.hr) << wxp::utf16_to_utf8(name);
    EXPECT_EQ(eaten, p.eaten) << wxp::utf16_to_utf8(name);
    if (!p.shown) {
      EXPECT_FALSE(mk);
      continue;
    }
    ASSERT_TRUE(mk);
    DWORD sys = 0;
    EXPECT_EQ(mk->IsSystemMoniker(&sys), S_OK);
    EXPECT_EQ(sys, static_cast<DWORD>(MKSYS_ITEMMONIKER));
    LPOLESTR shown = nullptr;
    ASSERT_EQ(mk->GetDisplayName(pbc.get(), nullptr, &shown), S_OK);
    EXPECT_EQ(std::u16string(shown), p.shown);
    CoTaskMemFree(shown);
  }
  std::u16string colonItem = u":x";
  ULONG eaten = 0;
  wxp::ComPtr<IMoniker> mk;
  EXPECT_EQ(container->ParseDisplayName(nullptr, colonItem.data(), &eaten, mk.receive()), E_INVALIDARG);
  EXPECT_EQ(container->ParseDisplayName(pbc.get(), nullptr, &eaten, mk.receive()), E_INVALIDARG);
  EXPECT_EQ(container->ParseDisplayName(pbc.get(), colonItem.data(), nullptr, mk.receive()), E_INVALIDARG);
  EXPECT_EQ(container->ParseDisplayName(pbc.get(), colonItem.data(), &eaten, nullptr), E_INVALIDARG);
}

TEST_F(HostedRuntime, EveryLiveContainerHoldsTheLibraryLoaded) {
  ASSERT_EQ(canUnloadNow(), S_OK);
  ASSERT_EQ(publish("Locked"), "");
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  {
    wxp::ComPtr<IOleItemContainer> container = containerOf(u"Locked");
    ASSERT_TRUE(container);
    ASSERT_EQ(unregisterServer("Locked"), "");
    // A client's reference keeps the container, and the library, alive.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(HostedRuntime, UnregisteringRevokesEveryRegistrationOfTheName) {
  ASSERT_EQ(registerServer("Twice", true), "");
  ASSERT_EQ(registerServer("Twice", true), "");
  EXPECT_EQ(registrationsOf(u"Twice"), 2);
  // Without duplicates a third one is refused, and the two stay.
  EXPECT_NE(registerServer("Twice", false).find("WendaxModule::RegisterRunningServer: server already registered: Twice"),
            std::string::npos);
  EXPECT_EQ(registrationsOf(u"Twice"), 2);
  ASSERT_EQ(unregisterServer("Twice"), "");
  EXPECT_EQ(registrationsOf(u"Twice"), 0);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(HostedRuntime, UnloadingTheLibraryRevokesEveryRegistration) {
  ASSERT_EQ(publish("Unload.A"), "");
  ASSERT_EQ(registerServer("Unload.B", true), "");
  ASSERT_EQ(registerServer("Unload.B", true), "");
  ASSERT_EQ(registrationsOf(u"Unload.A"), 1);
  ASSERT_EQ(registrationsOf(u"Unload.B"), 2);

  ASSERT_TRUE(FreeLibrary(runtime_));
  ASSERT_EQ(GetModuleHandleW(runtimePath().c_str()), nullptr) << "the runtime library stayed loaded";
  EXPECT_EQ(registrationsOf(u"Unload.A"), 0);
  EXPECT_EQ(registrationsOf(u"Unload.B"), 0);

  // A new copy of the library starts with nothing published; the names are free again.
  ASSERT_TRUE(loadRuntime());
  wxp::ComPtr<IDispatch> gone;
  EXPECT_EQ(CoGetObject(u"Unload.A:java.util.TreeMap", nullptr, IID_IDispatch, gone.receive_void()), MK_E_SYNTAX);
  ASSERT_EQ(publish("Unload.A"), "");
  wxp::ComPtr<IDispatch> map;
  ASSERT_EQ(CoGetObject(u"Unload.A:java.util.TreeMap", nullptr, IID_IDispatch, map.receive_void()), S_OK);
  wxp::ScopedVariant result;
  ASSERT_EQ(call(map.get(), u"size", values(), result.receive()), S_OK);
  EXPECT_EQ(result->lVal, 0);
}

// The thread that unloads the library may never have entered COM (or have left it): the
// registrations are revoked all the same.
TEST_F(HostedRuntime, UnloadingOnAThreadOutsideComRevokesEveryRegistration) {
  ASSERT_EQ(publish("Outside.A"), "");
  ASSERT_EQ(registerServer("Outside.B", true), "");
  HRESULT outside = S_OK;
  BOOL freed = FALSE;
  std::thread unloader([&] {
    wxp::ComPtr<IRunningObjectTable> rot;
    outside = GetRunningObjectTable(0, rot.receive());
    freed = FreeLibrary(runtime_);
  });
  unloader.join();
  ASSERT_EQ(outside, CO_E_NOTINITIALIZED) << "the unloading thread is outside COM";
  ASSERT_TRUE(freed);
  ASSERT_EQ(GetModuleHandleW(runtimePath().c_str()), nullptr);
  EXPECT_EQ(registrationsOf(u"Outside.A"), 0);
  EXPECT_EQ(registrationsOf(u"Outside.B"), 0);
}

}  // namespace
