// The bridge's COM proxy classes over a recording JNI environment and a recording runtime
// service, in a process that hosts no JVM: which service operations and JNI calls a proxy method
// makes for its shape, in which environment, with which method IDs, and what the COM client gets
// back; identity and QueryInterface; the lifecycle of the global reference; IDispatch with and
// without the registered model library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define WENDAXRTLIB_DEFINE_GUIDS
#include "WendaxRT_h.h"
#define QUARN_COM_DEFINE_GUIDS
#include "Quarn_COM_h.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace {

using EntryFn = HRESULT(STDAPICALLTYPE *)();
using GetClassObjectFn = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);
using InitializeProxyInfoFn = void(JNICALL *)(JNIEnv *, jclass);

// SetUp must present exactly this text to Initialize; otherwise the bridge refuses to start and no
// test here runs.
constexpr char16_t kStamp[] = u" 8/24/2006 1:27:31 PM";

// ---------------------------------------------------------------------------------------------
// A recording JNI: two environments, the binding thread's and any other thread's, over one fake
// JVM. Classes and method IDs are numbered names; strings are UTF-16 texts; objects are tokens.

struct Call {
  // Only the address matters: it tells the binding thread's environment from the other one.
  JNIEnv *env;
  std::string method;  // "<class>.<name>"
  // Copied out of the caller's array, which need not outlive the call.
  std::vector<jvalue> args;
};

// The JNI table entries are plain function pointers and can't capture anything, so they reach this
// state through g_jni. The fixture owns one per test.
struct FakeJni {
  // Taken where a method call is recorded and where global references are made or deleted, as
  // these also happen on a second thread.
  std::mutex lock;
  // The empty entry fills index 0, so no class or method ID comes out as a null pointer, which JNI
  // callers take for failure.
  std::vector<std::string> names{""};  // index = class or method ID
  // A deque keeps its elements in place when more are appended; a vector would move them and leave
  // earlier jstrings dangling.
  std::deque<std::u16string> strings;  // a jstring is the address of one
  std::vector<Call> calls;
  std::map<jobject, jobject> globals;  // global reference -> object
  // Running totals, set-up included, so tests compare them with a value taken beforehand.
  int newGlobals = 0, deletedGlobals = 0;
  int pushes = 0, pops = 0;
  // Local references made by NewString and by object results, less those deleted or popped.
  int liveLocals = 0;
  // The value of liveLocals at each open PushLocalFrame, innermost last.
  std::vector<int> frameMarks;
  int wrongThread = 0;  // uses of the binding environment off its thread
  bool pending = false;
  // Works once: the next recorded method call clears it and sets pending instead.
  bool throwNext = false;
  // Returned by each object method until a test changes it; what it stands for is up to the test.
  jobject objectResult = nullptr;
  jint intResult = 0;
  // The thread that GetEnv answers with g_bindingEnv; all others get g_otherEnv.
  std::thread::id bindingThread;

  // The result stays valid as long as this FakeJni, even after DeleteLocalRef, which only counts.
  jstring string(std::u16string text) {
    strings.push_back(std::move(text));
    return reinterpret_cast<jstring>(&strings.back());
  }
};
// Set in SetUp and cleared in TearDown. The fake functions use it unchecked, so no JNI call may
// happen outside that span.
FakeJni *g_jni = nullptr;

// Starts out all null: a JNI function that installFakeJni leaves out crashes the test when called,
// instead of passing unnoticed.
JNINativeInterface_ g_functions{};
// Both environments share one function table, so they behave alike and differ only in address.
JNIEnv g_bindingEnv{&g_functions};
JNIEnv g_otherEnv{&g_functions};
JNIInvokeInterface_ g_vmFunctions{};
JavaVM g_vm{&g_vmFunctions};

// Counts rather than fails, so a test can run to its end on another thread and then check
// wrongThread for zero.
void touch(JNIEnv *env) {
  if (env == &g_bindingEnv && std::this_thread::get_id() != g_jni->bindingThread) ++g_jni->wrongThread;
}

template <class R>
R record(JNIEnv *env, jmethodID id, const jvalue *args) {
  // Placed ahead of the lock, so the thread check does not depend on the recording.
  touch(env);
  std::lock_guard l(g_jni->lock);
  // The ID is the index that GetMethodID gave out. A name such as "IHotSpotMap.getLeftMargin()I"
  // is cut at the parenthesis for the record; at() throws on an unknown ID.
  const std::string &name = g_jni->names.at(reinterpret_cast<size_t>(id));
  Call call{env, name.substr(0, name.find('(')), {}};
  // One argument per parameter of the descriptor.
  std::string d = name.substr(name.find('(') + 1);
  // For "(ILjava/lang/String;)I" the 'I' takes args[0], then the 'L' skips ahead to its semicolon
  // and takes args[1], and the parenthesis ends the list. The number of arguments already stored
  // is the index of the next.
  for (size_t i = 0; i < d.size() && d[i] != ')'; ++i) {
    if (d[i] == 'L') i = d.find(';', i);
    call.args.push_back(args[call.args.size()]);
  }
  // Recorded before the exception is raised, so a call that throws still shows up in the list.
  g_jni->calls.push_back(call);
  if (g_jni->throwNext) {
    g_jni->throwNext = false;
    g_jni->pending = true;
    // As in JNI, the value returned beside a pending exception means nothing; here it is zero or
    // null, not the configured result.
    return R{};
  }
  if constexpr (std::is_same_v<R, jobject>) return g_jni->objectResult;
  else if constexpr (std::is_same_v<R, void>) return;
  else return static_cast<R>(g_jni->intResult);
}

void installFakeJni() {
  // Never fails, and numbers every lookup anew, even of the same class. The names start at index
  // 1.
  g_functions.FindClass = [](JNIEnv *env, const char *name) -> jclass {
    touch(env);
    g_jni->names.emplace_back(name);
    return reinterpret_cast<jclass>(g_jni->names.size() - 1);
  };
  g_functions.GetMethodID = [](JNIEnv *env, jclass cls, const char *name, const char *sig) -> jmethodID {
    touch(env);
    // A global reference to class 3 is 2^40 + 3, and masking the low 40 bits gives 3 again. A
    // local one passes through unchanged, so either kind finds its name.
    std::string owner = g_jni->names.at(reinterpret_cast<size_t>(cls) & ((size_t{1} << 40) - 1));  // local or global
    // Drops the package, so that the tests can expect "IArtifact.getName" alone.
    owner = owner.substr(owner.rfind('/') + 1);
    g_jni->names.push_back(owner + "." + name + sig);
    return reinterpret_cast<jmethodID>(g_jni->names.size() - 1);
  };
  // Sets bit 40 of the value. Two global references to the same object thus share one token and
  // one map entry, while newGlobals counts both.
  g_functions.NewGlobalRef = [](JNIEnv *env, jobject obj) -> jobject {
    touch(env);
    std::lock_guard l(g_jni->lock);
    // Classes are numbers, objects are tokens: a global reference of either is its own token.
    auto global = reinterpret_cast<jobject>(reinterpret_cast<uintptr_t>(obj) | (uintptr_t{1} << 40));
    g_jni->globals[global] = obj;
    ++g_jni->newGlobals;
    return global;
  };
  // Erasing an absent token does nothing, but the counter still moves, so a double deletion shows
  // in deletedGlobals.
  g_functions.DeleteGlobalRef = [](JNIEnv *env, jobject global) {
    touch(env);
    std::lock_guard l(g_jni->lock);
    g_jni->globals.erase(global);
    ++g_jni->deletedGlobals;
  };
  g_functions.DeleteLocalRef = [](JNIEnv *env, jobject obj) {
    touch(env);
    // Deleting a null reference is allowed and must not lower the count.
    if (obj) --g_jni->liveLocals;
  };
  g_functions.ExceptionCheck = [](JNIEnv *env) -> jboolean {
    touch(env);
    return g_jni->pending;
  };
  g_functions.ExceptionClear = [](JNIEnv *) { g_jni->pending = false; };
  g_functions.GetJavaVM = [](JNIEnv *env, JavaVM **vm) -> jint {
    touch(env);
    *vm = &g_vm;
    return JNI_OK;
  };
  g_functions.PushLocalFrame = [](JNIEnv *env, jint capacity) -> jint {
    touch(env);
    // The frame size is part of what the bridge is held to: each frame it opens asks for room for
    // 16 references.
    EXPECT_EQ(capacity, 16);
    ++g_jni->pushes;
    // Remembered for PopLocalFrame, which frees whatever was created since.
    g_jni->frameMarks.push_back(g_jni->liveLocals);
    return 0;
  };
  g_functions.PopLocalFrame = [](JNIEnv *env, jobject) -> jobject {
    touch(env);
    ++g_jni->pops;
    // With a mark of 0 and two references made inside the frame, popping brings the count from 2
    // back to 0. A reference deleted by hand beforehand makes no difference, since the mark is
    // restored and not subtracted.
    if (!g_jni->frameMarks.empty()) {
      g_jni->liveLocals = g_jni->frameMarks.back();
      g_jni->frameMarks.pop_back();
    }
    return nullptr;
  };
  // Of the call functions only the forms taking a jvalue array are installed; record depends on
  // that array to read the arguments.
  g_functions.CallIntMethodA = [](JNIEnv *env, jobject, jmethodID id, const jvalue *a) { return record<jint>(env, id, a); };
  g_functions.CallShortMethodA = [](JNIEnv *env, jobject, jmethodID id, const jvalue *a) { return record<jshort>(env, id, a); };
  g_functions.CallVoidMethodA = [](JNIEnv *env, jobject, jmethodID id, const jvalue *a) { record<void>(env, id, a); };
  g_functions.CallObjectMethodA = [](JNIEnv *env, jobject, jmethodID id, const jvalue *a) {
    jobject result = record<jobject>(env, id, a);
    // A null result is not a reference and needs no deleting.
    if (result) ++g_jni->liveLocals;
    return result;
  };
  g_functions.NewString = [](JNIEnv *env, const jchar *chars, jsize n) -> jstring {
    touch(env);
    ++g_jni->liveLocals;
    // Takes the length from the caller, so embedded NULs are kept.
    return g_jni->string(std::u16string(reinterpret_cast<const char16_t *>(chars), n));
  };
  g_functions.GetStringLength = [](JNIEnv *env, jstring s) -> jsize {
    touch(env);
    return static_cast<jsize>(reinterpret_cast<std::u16string *>(s)->size());
  };
  g_functions.GetStringRegion = [](JNIEnv *env, jstring s, jsize start, jsize n, jchar *out) {
    touch(env);
    // Copies n UTF-16 units and adds no terminator, as in JNI; the caller has to know the length
    // from GetStringLength.
    std::memcpy(out, reinterpret_cast<std::u16string *>(s)->data() + start, n * sizeof(jchar));
  };
  // Chooses by the calling thread and always succeeds, so to the bridge every thread looks already
  // attached to the JVM.
  g_vmFunctions.GetEnv = [](JavaVM *, void **env, jint) -> jint {
    *env = std::this_thread::get_id() == g_jni->bindingThread ? &g_bindingEnv : &g_otherEnv;
    return JNI_OK;
  };
  g_vmFunctions.AttachCurrentThread = [](JavaVM *vm, void **env, void *) -> jint { return vm->GetEnv(env, 0); };
}

// Takes only references made by FakeJni::string. The other objects are bare tokens and must not be
// read through.
std::u16string text(jobject s) { return *reinterpret_cast<std::u16string *>(s); }

// ---------------------------------------------------------------------------------------------
// A recording service. Operation 9 hands out the environment recorded at binding, as the runtime
// does until multithreading support is enabled.

class FakeService final : public wendax::WendaxService {
 public:
  wendax::ProxyInfo generic{};
  // Names in call order, so a test can check the sequence of operations as well as their number.
  std::vector<std::string> ops;
  // A failing value makes getWrappedJavaObject return at once, leaving its outputs unset.
  HRESULT wrappedResult = S_OK;
  // A failing HRESULT that tests can recognise as the one the exception report produced.
  HRESULT javaExceptionResult = 0x80041234;
  HRESULT comObjectResult = S_OK;
  // This and the following fields hold what the latest call was given. They are plain copies
  // without a reference, meant for comparing.
  IJavaObject *queriedWrapper = nullptr;
  IID queriedIid{};
  const CLSID *comObjectClsid = nullptr;
  const IID *comObjectIid = nullptr;
  jobject comObjectValue = nullptr;
  wendax::ProxyInfo *wrappedInfo = nullptr;
  IUnknown *wrappedPointer = nullptr;
  // Stays VT_ILLEGAL until toJavaObject has seen a VARIANT.
  VARTYPE javaObjectType = VT_ILLEGAL;
  JNIEnv *lastEnv = nullptr;

  void throwComException(JNIEnv *, HRESULT) override { ops.push_back("throwComException"); }
  HRESULT reportJavaException(JNIEnv *env) override {
    ops.push_back("reportJavaException");
    // Noted even when no exception is pending, so an ordinary call also shows which environment
    // the proxy passes on.
    lastEnv = env;
    // Without an exception the answer is S_OK, so a proxy can end a successful call with this
    // operation too. Otherwise the exception is cleared and becomes the HRESULT.
    if (!g_jni->pending) return S_OK;
    g_jni->pending = false;
    return javaExceptionResult;
  }
  void toVariant(JNIEnv *, jobject value, VARIANT *out) override {
    ops.push_back("toVariant");
    // Makes the token itself the value, so a Java result of 42 arrives as a VT_I4 of 42.
    V_VT(out) = VT_I4;
    V_I4(out) = static_cast<LONG>(reinterpret_cast<uintptr_t>(value));
  }
  jobject toJavaObject(JNIEnv *, const VARIANT *value) override {
    ops.push_back("toJavaObject");
    javaObjectType = V_VT(value);
    return reinterpret_cast<jobject>(0x7001);
  }
  jobject wrapComObject(JNIEnv *, wendax::ProxyInfo *info, IUnknown *object) override {
    ops.push_back("wrapComObject");
    wrappedInfo = info;
    wrappedPointer = object;
    // A null COM pointer has to become a null Java reference; anything else becomes one fixed
    // token.
    return object ? reinterpret_cast<jobject>(0x7002) : nullptr;
  }
  // The pointer handed out on success is a made-up address. Tests must detach it from a ComPtr
  // with release(), as a real Release call through it would crash.
  HRESULT getComObject(JNIEnv *, const CLSID *clsid, const IID *iid, jobject value, void **out) override {
    ops.push_back("getComObject");
    comObjectClsid = clsid;
    comObjectIid = iid;
    comObjectValue = value;
    *out = SUCCEEDED(comObjectResult) ? reinterpret_cast<void *>(0x7003) : nullptr;
    return comObjectResult;
  }
  jobject newComObjectProxy(JNIEnv *, wendax::ProxyInfo *, IUnknown *) override { return nullptr; }
  jobjectArray newObjectArray(JNIEnv *, jsize, jobject) override { return nullptr; }
  jobjectArray newStringArray(JNIEnv *, jsize, jobject) override { return nullptr; }
  // Asks the wrapper for its pair of environment and object. For a wrapper that was never bound
  // both are null and the call still succeeds, so the proxy has to notice that itself.
  HRESULT getWrappedJavaObject(IJavaObject *wrapper, JNIEnv **env, jobject *obj) override {
    ops.push_back("getWrappedJavaObject");
    if (FAILED(wrappedResult)) return wrappedResult;
    LONG_PTR e = 0, o = 0;
    HRESULT hr = wrapper->GetObject(&e, &o);
    *env = reinterpret_cast<JNIEnv *>(e);
    *obj = reinterpret_cast<jobject>(o);
    return hr;
  }
  wendax::ProxyInfo *getGenericProxyInfo() override { return &generic; }
  void registerProxyInfo(const IID *, wendax::ProxyInfo *) override { ops.push_back("registerProxyInfo"); }
  // Records the question and refuses it, which shows both that the proxy asked and that it passes
  // the refusal on.
  HRESULT queryJavaInterface(IJavaObject *wrapper, const IID *iid, void **out) override {
    ops.push_back("queryJavaInterface");
    queriedWrapper = wrapper;
    queriedIid = *iid;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT getEnumVariant(JNIEnv *, jobject enumeration, IEnumVARIANT **out) override {
    ops.push_back("getEnumVariant");
    *out = enumeration ? reinterpret_cast<IEnumVARIANT *>(0x7004) : nullptr;
    // A null enumeration is answered with S_FALSE, a success code that the proxy is expected not
    // to pass on.
    return enumeration ? S_OK : S_FALSE;
  }
  jobject toJavaArray(JNIEnv *, wendax::ProxyInfo *, SAFEARRAY *, VARTYPE) override { return nullptr; }
  HRESULT toSafeArray(JNIEnv *, const CLSID *, const IID *, jarray, SAFEARRAY **, VARTYPE) override { return E_NOTIMPL; }
  void trace(JNIEnv *, const OLECHAR *) override {}
  void traceException(JNIEnv *, jthrowable) override {}
  DATE toVariantDate(JNIEnv *, jobject) override { return 0; }
  jobject toJavaDate(JNIEnv *, DATE) override { return nullptr; }
  jobjectArray newDateArray(JNIEnv *, jsize, jobject) override { return nullptr; }

  // The operations since the last look, and forget them.
  std::vector<std::string> take() { return std::exchange(ops, {}); }
};

template <class Fn>
Fn entry(HMODULE m, const char *name) {
  // The cast by way of void * drops the type, so Fn has to match the export's real signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, name)));
}

// A token that is never read through; only its value is compared.
const jobject kJavaObject = reinterpret_cast<jobject>(0x5000);

// Brings a bridge up by hand in the steps a runtime would take: register, create the module
// object, initialize it with the service, then let it build its proxy records over the fake JNI.
class ProxyClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the first JNI call, as touch compares against it and GetEnv selects by
    // it.
    jni_.bindingThread = std::this_thread::get_id();
    g_jni = &jni_;
    installFakeJni();
    module_ = LoadLibraryW(wxp::utf8_to_utf16(wxtest::dist_bin() + "/libQuarn_COMBridge.so").c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(entry<EntryFn>(module_, "DllRegisterServer")(), S_OK);
    CLSID moduleClsid;
    ASSERT_EQ(CLSIDFromProgID(u"Quarn_COMBridge.Quarn_COMBridge", &moduleClsid), S_OK);
    ASSERT_EQ(create(moduleClsid, IID_IWendaxBridge, bridge_.receive_void()), S_OK);
    wxp::ScopedBstr stamp{std::u16string_view(kStamp)};
    // Comes before initializeProxyInfo, which works with the service handed over here.
    ASSERT_EQ(bridge_->Initialize(0, reinterpret_cast<LONG_PTR>(static_cast<wendax::WendaxService *>(&service_)), 2, 3,
                                 stamp.get()),
              S_OK);
    // A JVM would resolve this native method by its name, in which "_1" is JNI's escape for an
    // underscore. No JVM is present, so the export is looked up and called directly.
    entry<InitializeProxyInfoFn>(module_, "Java_com_halvex_tolvik_quarn_client_wendax_Quarn_1COMBridgeObjectProxy_initializeProxyInfo")(
        &g_bindingEnv, nullptr);
    // A pending exception would mean that the records were not built completely.
    ASSERT_FALSE(jni_.pending);
    // Drops the operations made during set-up, so each test starts with an empty list.
    service_.take();
  }
  void TearDown() override {
    // The order matters: Finalize still makes JNI calls and needs g_jni, and the module object has
    // to be released while its library is loaded. bridge_ is a member and would otherwise outlive
    // FreeLibrary.
    finalizeBridge();
    g_jni = nullptr;
    FreeLibrary(module_);
  }

  HRESULT create(REFCLSID clsid, REFIID iid, void **out) {
    // Released on return, so afterwards only the created object keeps the library in use, which
    // the lock count test relies on.
    wxp::ComPtr<IClassFactory> factory;
    HRESULT hr = entry<GetClassObjectFn>(module_, "DllGetClassObject")(clsid, IID_IClassFactory, factory.receive_void());
    return FAILED(hr) ? hr : factory->CreateInstance(nullptr, iid, out);
  }

  // On failure this records the error and returns a zero CLSID, and the creation that follows
  // fails as well.
  static CLSID proxyClsid(const std::u16string &itf) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID((u"Quarn_COMBridge." + itf + u"Proxy").c_str(), &clsid), S_OK);
    return clsid;
  }

  // A proxy of `Itf` bound to kJavaObject on this thread, as the runtime makes one.
  template <class Itf>
  wxp::ComPtr<Itf> bound(const std::u16string &name, REFIID iid) {
    // Created as IJavaObject because SetObject belongs to that interface. This reference ends with
    // the function, so the returned pointer is the only one left and its release is the object's
    // last.
    wxp::ComPtr<IJavaObject> object;
    EXPECT_EQ(create(proxyClsid(name), IID_IJavaObject, object.receive_void()), S_OK);
    if (!object) return {};
    EXPECT_EQ(object->SetObject(reinterpret_cast<LONG_PTR>(&g_bindingEnv), reinterpret_cast<LONG_PTR>(kJavaObject)), S_OK);
    wxp::ComPtr<Itf> itf;
    EXPECT_EQ(object->QueryInterface(iid, itf.receive_void()), S_OK);
    // Forgets what binding did, so a test sees only the operations of its own calls.
    service_.take();
    return itf;
  }

  HRESULT canUnloadNow() { return entry<EntryFn>(module_, "DllCanUnloadNow")(); }

  // The runtime finalizes its bridges: the records go, and the module object.
  void finalizeBridge() {
    // Safe to run twice: a test may finalize early, and TearDown then finds bridge_ empty.
    if (bridge_) {
      EXPECT_EQ(bridge_->Finalize(reinterpret_cast<LONG_PTR>(&g_bindingEnv)), S_OK);
    }
    bridge_.reset();
  }

  FakeJni jni_;
  FakeService service_;
  HMODULE module_ = nullptr;
  wxp::ComPtr<IWendaxBridge> bridge_;
};

// The reference is given back before returning, so the result serves only to compare addresses.
// COM requires the same IUnknown pointer from every interface of one object.
IUnknown *identity(IUnknown *p) {
  wxp::ComPtr<IUnknown> unknown;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, unknown.receive_void()), S_OK);
  return unknown.get();
}

TEST_F(ProxyClass, QueryInterfaceAnswersItsFourInterfacesAndDefersEveryOtherToTheRuntime) {
  // The bound proxy holds a Java object, but no question in this test needs to reach Java itself.
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  ASSERT_TRUE(artifact);
  wxp::ComPtr<IJavaObject> javaObject;
  ASSERT_EQ(artifact->QueryInterface(IID_IJavaObject, javaObject.receive_void()), S_OK);
  // One identity, the IJavaObject part, whichever interface is asked.
  EXPECT_EQ(identity(artifact.get()), static_cast<IUnknown *>(javaObject.get()));
  EXPECT_EQ(identity(artifact.get()), identity(javaObject.get()));
  for (const IID *iid : {&IID_IDispatch, &IID_IArtifact, &IID_ISupportErrorInfo, &IID_IJavaObject}) {
    wxp::ComPtr<IUnknown> itf;
    EXPECT_EQ(artifact->QueryInterface(*iid, itf.receive_void()), S_OK);
    // Holds for each of the four, so a client can compare objects whichever interface it happens
    // to hold.
    EXPECT_EQ(identity(itf.get()), static_cast<IUnknown *>(javaObject.get()));
  }
  // The proxy answers for its own interfaces by itself; the list is still empty after all of the
  // queries above.
  EXPECT_TRUE(service_.take().empty());
  // Another model interface goes to service operation 12 with the IJavaObject part.
  wxp::ComPtr<IArtifactType> type;
  EXPECT_EQ(artifact->QueryInterface(IID_IArtifactType, type.receive_void()), E_NOINTERFACE);
  EXPECT_EQ(service_.take(), std::vector<std::string>{"queryJavaInterface"});
  // The runtime gets the part that is also the object's identity, not the interface on which the
  // client asked.
  EXPECT_EQ(service_.queriedWrapper, javaObject.get());
  EXPECT_EQ(service_.queriedIid, IID_IArtifactType);
  wxp::ComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(artifact->QueryInterface(IID_ISupportErrorInfo, errors.receive_void()), S_OK);
  // Error information is claimed even for an interface that the proxy itself just refused.
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IArtifactType), S_OK);
}

// Per shape: whether a local frame is opened, that the Java method of the slot is called, and that
// no local reference outlives the call (shapes without a frame delete their strings themselves).
TEST_F(ProxyClass, MethodsCallTheirSlotsJavaMethodInsideAFrameOnlyWhenTheShapeNeedsOne) {
  // Three interfaces are used because no single one offers all the shapes in the table.
  wxp::ComPtr<IArtifactFilter> filter = bound<IArtifactFilter>(u"IArtifactFilter", IID_IArtifactFilter);
  wxp::ComPtr<IArtifactPropertyType> property = bound<IArtifactPropertyType>(u"IArtifactPropertyType", IID_IArtifactPropertyType);
  wxp::ComPtr<ISession> session = bound<ISession>(u"ISession", IID_ISession);
  ASSERT_TRUE(filter && property && session);
  LONG n = -1;
  SHORT h = -1;
  wxp::ScopedBstr s;
  wxp::ComPtr<IArtifactFilter> p;
  wxp::ScopedBstr arg{std::u16string_view(u"Name")};
  // The two cases with a frame take or return an interface pointer. Plain numbers and strings go
  // without one, saving two JNI calls each time.
  const struct {
    const char *method;
    bool frame;
    std::function<HRESULT()> call;
  } cases[] = {
      {"IArtifactFilter.getLogicalOp", false, [&] { return filter->getLogicalOp(&n); }},          // ()N
      {"IArtifactFilter.setLogicalOp", false, [&] { return filter->setLogicalOp(2); }},           // (i)0
      {"IArtifactPropertyType.getDataType", false, [&] { return property->getDataType(&h); }},   // ()H
      {"ISession.HibernateAll", false, [&] { return session->HibernateAll(); }},                  // ()0
      {"IArtifactFilter.GetFilterString", false, [&] { return filter->GetFilterString(s.receive()); }},  // ()S
      {"IArtifactFilter.SetFilterString", false, [&] { return filter->SetFilterString(arg.get()); }},    // (s)0
      {"IArtifactFilter.AddFilter", true, [&] { return filter->AddFilter(1, p.receive()); }},             // (i)P
      {"IArtifactFilter.ArtifactApplies", true, [&] { return filter->ArtifactApplies(nullptr, &n); }},    // (p)N
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    jni_.calls.clear();
    // These add up over the fixture's life, so every case starts from zero.
    jni_.pushes = jni_.pops = 0;
    // One string serves all shapes: string results are read from it, and for AddFilter it is
    // simply an object that is not null.
    jni_.objectResult = jni_.string(u"result");
    jni_.liveLocals = 0;
    EXPECT_EQ(c.call(), S_OK);
    ASSERT_EQ(jni_.calls.size(), 1u);
    EXPECT_EQ(jni_.calls[0].method, c.method);
    // On the binding thread the environment recorded at binding is used.
    EXPECT_EQ(jni_.calls[0].env, &g_bindingEnv);
    EXPECT_EQ(jni_.pushes, c.frame ? 1 : 0);
    // Every frame opened is closed again, or the local references would pile up in the calling
    // thread.
    EXPECT_EQ(jni_.pops, jni_.pushes);
    EXPECT_EQ(jni_.liveLocals, 0);
  }
  EXPECT_EQ(std::u16string(s.get(), SysStringLen(s.get())), u"result");
  // Detaches the pointer, so the ComPtr's destructor does not call Release on an address with no
  // object behind it.
  EXPECT_EQ(p.release(), reinterpret_cast<IArtifactFilter *>(0x7003));  // the fake runtime's pointer
}

// A proxy with two slots swapped would still return plausible values; only the recorded Java names
// can show such a mix-up.
TEST_F(ProxyClass, EveryMethodOfAnInterfaceReachesTheJavaMethodOfItsSlot) {
  wxp::ComPtr<IHotSpotMap> map = bound<IHotSpotMap>(u"IHotSpotMap", IID_IHotSpotMap);
  ASSERT_TRUE(map);
  LONG n;
  // The object result is null by default, so these two pointers stay empty and need no detaching.
  wxp::ComPtr<IArtifact> a;
  wxp::ComPtr<IHotSpotCollection> c;
  map->AreMarginsEmpty(&n);
  map->getLeftMargin(&n);
  map->getTopMargin(&n);
  map->getRightMargin(&n);
  map->getBottomMargin(&n);
  map->GetArtifact(a.receive());
  map->GetHotSpots(c.receive());
  std::vector<std::string> called;
  for (const Call &call : jni_.calls) called.push_back(call.method);
  // Compares the order too: the names have to stand in the order of the calls above.
  EXPECT_EQ(called, (std::vector<std::string>{"IHotSpotMap.AreMarginsEmpty", "IHotSpotMap.getLeftMargin",
                                              "IHotSpotMap.getTopMargin", "IHotSpotMap.getRightMargin",
                                              "IHotSpotMap.getBottomMargin", "IHotSpotMap.GetArtifact",
                                              "IHotSpotMap.GetHotSpots"}));
}

TEST_F(ProxyClass, ANullOutputPointerIsRefusedWithoutCallingJava) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  ASSERT_TRUE(artifact);
  // A missing place for the result is refused before Java runs, so the Java method can have no
  // effect whose outcome would be lost.
  EXPECT_EQ(artifact->getName(nullptr), E_INVALIDARG);
  EXPECT_EQ(artifact->getPersist(nullptr), E_INVALIDARG);
  EXPECT_EQ(artifact->GetPropertyValue_ID(1, 2, nullptr), E_INVALIDARG);
  EXPECT_TRUE(jni_.calls.empty());
  // Leaves open whether the check comes before or after a frame is pushed; it only demands that a
  // pushed frame is popped.
  EXPECT_EQ(jni_.pushes, jni_.pops);
}

TEST_F(ProxyClass, AFailedBindingIsTheResultAndNothingIsCalled) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  ASSERT_TRUE(artifact);
  // Set after bound has finished, so the failure hits just the method call below.
  service_.wrappedResult = E_ACCESSDENIED;
  wxp::ScopedBstr name;
  EXPECT_EQ(artifact->getName(name.receive()), E_ACCESSDENIED);
  // No exception report follows, since without an environment there is nothing to ask it with.
  EXPECT_EQ(service_.take(), std::vector<std::string>{"getWrappedJavaObject"});
  EXPECT_TRUE(jni_.calls.empty());
  EXPECT_EQ(jni_.pushes, 0);
}

// An unbound proxy (created by CLSID, never given a Java object) calls nothing.
TEST_F(ProxyClass, AnUnboundProxyIsNotConnected) {
  wxp::ComPtr<IArtifact> artifact;
  ASSERT_EQ(create(proxyClsid(u"IArtifact"), IID_IArtifact, artifact.receive_void()), S_OK);
  // Start at 1, so the zeros expected below prove that GetObject wrote both of them.
  LONG_PTR env = 1, obj = 1;
  wxp::ComPtr<IJavaObject> javaObject;
  ASSERT_EQ(artifact->QueryInterface(IID_IJavaObject, javaObject.receive_void()), S_OK);
  EXPECT_EQ(javaObject->GetObject(&env, &obj), S_OK);
  EXPECT_EQ(env, 0);
  EXPECT_EQ(obj, 0);
  wxp::ScopedBstr name;
  // The service succeeds here and hands out a null pair, so this code comes from the proxy's own
  // check, before it would use the null environment.
  EXPECT_EQ(artifact->getName(name.receive()), CO_E_OBJNOTCONNECTED);
  EXPECT_TRUE(jni_.calls.empty());
}

TEST_F(ProxyClass, StringsAndObjectsConvertBothWays) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  wxp::ComPtr<IArtifactArgument> argument = bound<IArtifactArgument>(u"IArtifactArgument", IID_IArtifactArgument);
  wxp::ComPtr<IArtifactCollection> collection = bound<IArtifactCollection>(u"IArtifactCollection", IID_IArtifactCollection);
  ASSERT_TRUE(artifact && argument && collection);
  // A String result, with an embedded U+0000, and a null one.
  const std::u16string withNul(u"a\0b", 3);
  jni_.objectResult = jni_.string(withNul);
  wxp::ScopedBstr name;
  EXPECT_EQ(artifact->getName(name.receive()), S_OK);
  ASSERT_NE(name.get(), nullptr);
  // Built with the BSTR's own length; a conversion that stops at the first NUL would give just
  // "a".
  EXPECT_EQ(std::u16string(name.get(), SysStringLen(name.get())), withNul);
  // A null Java string becomes a null BSTR with S_OK, which keeps it distinct from an empty
  // string.
  jni_.objectResult = nullptr;
  EXPECT_EQ(artifact->getDescription(name.receive()), S_OK);
  EXPECT_EQ(name.get(), nullptr);
  // String and int arguments in order; a null BSTR is a null string.
  wxp::ScopedBstr key{std::u16string_view(u"doc")};
  LONG index = 0;
  // The order of the COM parameters has to be the order of the Java arguments: the number first,
  // then the string.
  EXPECT_EQ(collection->getFindNextIndex(3, key.get(), &index), S_OK);
  ASSERT_EQ(jni_.calls.back().args.size(), 2u);
  EXPECT_EQ(jni_.calls.back().args[0].i, 3);
  EXPECT_EQ(text(jni_.calls.back().args[1].l), u"doc");
  EXPECT_EQ(collection->getFindFirstIndex(nullptr, &index), S_OK);
  // Null stays null in this direction as well and is not turned into an empty Java string.
  EXPECT_EQ(jni_.calls.back().args[0].l, nullptr);
  // A VARIANT argument through operation 3, a VARIANT result through operation 2.
  service_.take();
  wxp::ScopedVariant value(7);
  EXPECT_EQ(argument->setValue(*value.get()), S_OK);
  EXPECT_EQ(service_.javaObjectType, VT_I4);
  // The Java method receives exactly what the service made of the VARIANT.
  EXPECT_EQ(jni_.calls.back().args[0].l, reinterpret_cast<jobject>(0x7001));
  // Serves as the object token; the fake toVariant turns its value into the number expected below.
  jni_.objectResult = reinterpret_cast<jobject>(42);
  wxp::ScopedVariant result;
  EXPECT_EQ(argument->getValue(result.receive()), S_OK);
  EXPECT_EQ(V_VT(result.get()), VT_I4);
  EXPECT_EQ(V_I4(result.get()), 42);
  // An argument is converted after the wrapper is resolved and before Java is called, a result
  // after the call. In both directions the exception report is the last step.
  EXPECT_EQ(service_.take(), (std::vector<std::string>{"getWrappedJavaObject", "toJavaObject", "reportJavaException",
                                                       "getWrappedJavaObject", "toVariant", "reportJavaException"}));
}

TEST_F(ProxyClass, InterfaceArgumentsAndResultsGoThroughTheRuntimeWithTheirRecordsAndClasses) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  wxp::ComPtr<IAdapter> adapter = bound<IAdapter>(u"IAdapter", IID_IAdapter);
  ASSERT_TRUE(artifact && adapter);
  // The parameter's record: its COM proxy class is the parameter interface's.
  auto *pointer = reinterpret_cast<IArtifactPropertyType *>(0x6001);
  wxp::ScopedVariant value;
  // The address is made up, so this also shows that the proxy hands the pointer over without
  // calling through it.
  EXPECT_EQ(artifact->GetPropertyValue(pointer, value.receive()), S_OK);
  ASSERT_NE(service_.wrappedInfo, nullptr);
  EXPECT_EQ(service_.wrappedInfo->comProxyClsid, proxyClsid(u"IArtifactPropertyType"));
  // The pointer arrives unchanged.
  EXPECT_EQ(service_.wrappedPointer, reinterpret_cast<IUnknown *>(pointer));
  EXPECT_EQ(jni_.calls.back().args[0].l, reinterpret_cast<jobject>(0x7002));
  // The untyped parameter of FindCorrespondingArtifact: the generic proxy info.
  wxp::ComPtr<IArtifact> found;
  jni_.objectResult = reinterpret_cast<jobject>(0x5100);
  // The parameter is a plain IUnknown, which names no interface whose record could be chosen.
  EXPECT_EQ(adapter->FindCorrespondingArtifact(reinterpret_cast<IUnknown *>(0x6002), found.receive()), S_OK);
  EXPECT_EQ(service_.wrappedInfo, &service_.generic);
  // The result through operation 5 with the result interface's proxy class and IID.
  EXPECT_EQ(*service_.comObjectClsid, proxyClsid(u"IArtifact"));
  EXPECT_EQ(*service_.comObjectIid, IID_IArtifact);
  EXPECT_EQ(service_.comObjectValue, reinterpret_cast<jobject>(0x5100));
  // Takes the made-up pointer out of the ComPtr so that it is never released.
  EXPECT_EQ(found.release(), reinterpret_cast<IArtifact *>(0x7003));
  // A null Java object is a null pointer and S_OK, without operation 5.
  jni_.objectResult = nullptr;
  service_.take();
  wxp::ComPtr<IArtifactPersist> persist;
  // A missing object is a valid answer and not an error, so the client has to check the pointer as
  // well as the HRESULT.
  EXPECT_EQ(artifact->getPersist(persist.receive()), S_OK);
  EXPECT_FALSE(persist);
  EXPECT_EQ(service_.take(), (std::vector<std::string>{"getWrappedJavaObject", "reportJavaException"}));
  // A failing operation 5 is the result, without the exception report.
  jni_.objectResult = reinterpret_cast<jobject>(0x5101);
  service_.comObjectResult = E_OUTOFMEMORY;
  EXPECT_EQ(artifact->getPersist(persist.receive()), E_OUTOFMEMORY);
  // A proxy that went on to the report would replace E_OUTOFMEMORY with its S_OK, as no Java
  // exception is pending.
  EXPECT_EQ(service_.take(), (std::vector<std::string>{"getWrappedJavaObject", "getComObject"}));
}

TEST_F(ProxyClass, EnumerationsGoThroughOperation13AndANullOneIsANullEnumerator) {
  wxp::ComPtr<IAdapterCollection> adapters = bound<IAdapterCollection>(u"IAdapterCollection", IID_IAdapterCollection);
  ASSERT_TRUE(adapters);
  // Starts as a value that is not null, so the null expected below must have been written by the
  // call.
  IUnknown *enumerator = reinterpret_cast<IUnknown *>(1);
  jni_.objectResult = nullptr;
  // Unlike an interface result, a null enumeration still goes to the service. The S_FALSE it
  // answers reaches the client as S_OK.
  EXPECT_EQ(adapters->getEnumeration(&enumerator), S_OK);
  EXPECT_EQ(enumerator, nullptr);
  jni_.objectResult = reinterpret_cast<jobject>(0x5200);
  EXPECT_EQ(adapters->getEnumeration(&enumerator), S_OK);
  EXPECT_EQ(enumerator, reinterpret_cast<IUnknown *>(0x7004));
  EXPECT_EQ(service_.take(), (std::vector<std::string>{"getWrappedJavaObject", "getEnumVariant", "reportJavaException",
                                                       "getWrappedJavaObject", "getEnumVariant", "reportJavaException"}));
}

TEST_F(ProxyClass, AJavaExceptionIsTheReportedHresultAndLeavesOutputsEmpty) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  wxp::ComPtr<IArtifactType> type = bound<IArtifactType>(u"IArtifactType", IID_IArtifactType);
  ASSERT_TRUE(artifact && type);
  // A configured result that must not show up: the exception has to win over it.
  jni_.intResult = 5;
  jni_.throwNext = true;
  LONG id = -1;
  EXPECT_EQ(type->getClassID(&id), service_.javaExceptionResult);
  // Neither the initial -1 nor the configured 5, so the client never reads a stale or made-up
  // number.
  EXPECT_EQ(id, 0);
  // Has to be set again, as the first call used it up.
  jni_.throwNext = true;
  wxp::ComPtr<IAdapter> adapter;
  EXPECT_EQ(artifact->getAdapter(adapter.receive()), service_.javaExceptionResult);
  EXPECT_FALSE(adapter);
  // The exception was handed over and cleared; left pending, it would break the next JNI call on
  // this thread.
  EXPECT_FALSE(jni_.pending);
  // The failed object result is not converted: getComObject is missing from the second call.
  EXPECT_EQ(service_.take(), (std::vector<std::string>{"getWrappedJavaObject", "reportJavaException",
                                                       "getWrappedJavaObject", "reportJavaException"}));
}

TEST_F(ProxyClass, TheLastReleaseDeletesTheGlobalReferenceOnceAndGivesBackTheLockCount) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  ASSERT_TRUE(artifact);
  // Taken as baselines, since set-up has used the same counters.
  const int created = jni_.newGlobals, deleted = jni_.deletedGlobals;
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // A second interface of the same object shares its reference count, so releasing the first must
  // not end the proxy.
  wxp::ComPtr<IDispatch> second;
  ASSERT_EQ(artifact->QueryInterface(IID_IDispatch, second.receive_void()), S_OK);
  artifact.reset();
  EXPECT_EQ(jni_.deletedGlobals, deleted);
  second.reset();
  EXPECT_EQ(jni_.deletedGlobals, deleted + 1);
  // Releasing makes no new global reference, so the one made at binding is the one deleted.
  EXPECT_EQ(jni_.newGlobals, created);
  // Rebuilds the token that NewGlobalRef made of kJavaObject, by setting the same bit 40.
  EXPECT_EQ(jni_.globals.count(reinterpret_cast<jobject>(reinterpret_cast<uintptr_t>(kJavaObject) | (uintptr_t{1} << 40))), 0u);
  // The module object also keeps the library in use, so it has to go before the count can be zero.
  finalizeBridge();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// The environment recorded at binding serves only its own thread: a call and the last release on
// another thread use that thread's environment.
TEST_F(ProxyClass, OtherThreadsUseTheirOwnEnvironment) {
  wxp::ComPtr<IArtifactType> type = bound<IArtifactType>(u"IArtifactType", IID_IArtifactType);
  ASSERT_TRUE(type);
  // A baseline, as in the test of the last release.
  const int deleted = jni_.deletedGlobals;
  std::thread([&] {
    LONG id = -1;
    jni_.intResult = 12;
    EXPECT_EQ(type->getClassID(&id), S_OK);
    EXPECT_EQ(id, 12);
    // The service handed the proxy the environment recorded at binding, so the proxy has to
    // replace it with this thread's own before using it.
    EXPECT_EQ(service_.lastEnv, &g_otherEnv);
    // The last reference, so the global reference is deleted on this thread as well.
    type.reset();
  }).join();
  ASSERT_EQ(jni_.calls.size(), 1u);
  EXPECT_EQ(jni_.calls[0].env, &g_otherEnv);
  EXPECT_EQ(jni_.deletedGlobals, deleted + 1);
  // Covers nearly every fake JNI function, since they report to touch, and so also the exception
  // checks and the deletion.
  EXPECT_EQ(jni_.wrongThread, 0);
}

TEST_F(ProxyClass, IDispatchNeedsTheRegisteredModelLibraryWhileEarlyBindingWorksWithout) {
  wxp::ComPtr<IArtifact> artifact = bound<IArtifact>(u"IArtifact", IID_IArtifact);
  ASSERT_TRUE(artifact);
  UINT count = 0;
  // Answers 1 even though the library can't be loaded yet: the count says that the object supports
  // type information, not that it can be had now.
  EXPECT_EQ(artifact->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  wxp::ComPtr<ITypeInfo> info;
  // The index is checked before the library is looked for, so this error comes up whether or not
  // it is registered.
  EXPECT_EQ(artifact->GetTypeInfo(1, 0, info.receive()), DISP_E_BADINDEX);
  // Kept as the reference for the checks below; which code it is depends on the type library
  // loader.
  const HRESULT notRegistered = artifact->GetTypeInfo(0, 0, info.receive());
  EXPECT_TRUE(FAILED(notRegistered));
  wxp::ComPtr<ITypeLib> direct;
  // Loading the library directly gives the same code, so the proxy passes the loader's error on
  // unchanged.
  EXPECT_EQ(LoadRegTypeLib(LIBID_Quarn_COM, 1, 0, 0, direct.receive()), notRegistered);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"getName")};
  DISPID id = 0;
  EXPECT_EQ(artifact->GetIDsOfNames(IID_NULL, names, 1, 0, &id), notRegistered);
  DISPPARAMS none{};
  // The failure comes before any Java call is tried, for Invoke needs the type information to find
  // the method.
  EXPECT_EQ(artifact->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), notRegistered);
  jni_.objectResult = jni_.string(u"early");
  wxp::ScopedBstr name;
  // Calls through the vtable need no type information, so they work all the while.
  EXPECT_EQ(artifact->getName(name.receive()), S_OK);

  // Registered: a late-bound call reaches the same Java method.
  wxp::ComPtr<ITypeLib> model;
  const std::u16string tlb = wxp::utf8_to_utf16(wxtest::dist_bin() + "/../share/Quarn_COM.tlb");
  // Loads without registering, so that the RegisterTypeLib call below is clearly the step that
  // makes the difference.
  ASSERT_EQ(LoadTypeLibEx(tlb.c_str(), REGKIND_NONE, model.receive()), S_OK);
  ASSERT_EQ(RegisterTypeLib(model.get(), tlb.c_str(), nullptr), S_OK);
  // The same object that failed before now succeeds, so the earlier failure must not have been
  // remembered.
  ASSERT_EQ(artifact->GetTypeInfo(0, 0, info.receive()), S_OK);
  TYPEATTR *attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IArtifact);
  // The structure belongs to the type info, so guid is compared before it is given back.
  info->ReleaseTypeAttr(attr);
  ASSERT_EQ(artifact->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // Removes the early-bound getName recorded above, which would otherwise be counted with the
  // late-bound one.
  jni_.calls.clear();
  jni_.objectResult = jni_.string(u"late");
  wxp::ScopedVariant result;
  // Both flags are given, as a client does that can't tell a method from a property read; either
  // kind of declaration matches.
  EXPECT_EQ(artifact->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, result.receive(), nullptr,
                             nullptr),
            S_OK);
  ASSERT_EQ(jni_.calls.size(), 1u);
  EXPECT_EQ(jni_.calls[0].method, "IArtifact.getName");
  // Asserted first, because the next line reads the VARIANT as a BSTR.
  ASSERT_EQ(V_VT(result.get()), VT_BSTR);
  EXPECT_EQ(std::u16string(V_BSTR(result.get())), u"late");
}

}  // namespace
