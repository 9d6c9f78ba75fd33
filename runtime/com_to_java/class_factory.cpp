// Class objects of Java classes: GetClassObject with the start-up sequence that brings up the JVM
// and the Java side of the runtime, and JavaClassFactory, which constructs Java objects and hands
// them to COM through the service's getComObject.
#include <string>

#include "../java_to_com/service_impl.h"
#include "module.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

constexpr char16_t kFactoryPrefix[] = u"JavaClassFactory::CreateInstance: ";
constexpr char16_t kGetClassObjectPrefix[] = u"WendaxModule::GetClassObject: ";

// A trace line; WendaxTrace.println does not throw, and the check says so to -Xcheck:jni.
void trace(JNIEnv *env, std::u16string_view text) {
  // With no service the hold tests false and the line is dropped, so callers need no check of
  // their own before tracing.
  if (ServiceHold s; s) {
    s->trace(env, text);
    env->ExceptionCheck();
  }
}

// The file name of a module, or "unknown module".
std::u16string moduleFileName(HMODULE module) {
  char16_t buf[4096];
  // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path, so
  // both ends are refused below. A null module is not passed on, because the call would then name
  // the process's executable.
  DWORD n = module ? GetModuleFileNameW(module, buf, DWORD(std::size(buf))) : 0;
  if (n == 0 || n >= std::size(buf)) return u"unknown module";
  return std::u16string(buf, n);
}

}  // namespace

// The class object of one registered Java class. Its CLSID record holds one reference; every
// reference beyond that one keeps the library loaded (one count of the module lock count).
class JavaClassFactory final : public IClassFactory {
 public:
  JavaClassFactory(GlobalRef<jclass> cls, jmethodID ctor) : class_(std::move(cls)), ctor_(ctor) {
    InitializeCriticalSection(&refLock_);
  }
  JavaClassFactory(const JavaClassFactory &) = delete;
  JavaClassFactory &operator=(const JavaClassFactory &) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  // Count 1 is the CLSID record's reference and takes no module lock. The step from 1 to 2 is the
  // first client and takes one; a second client makes it 3 and changes nothing more.
  STDMETHODIMP_(ULONG) AddRef() override {
    EnterCriticalSection(&refLock_);
    LONG n = InterlockedIncrement(&refs_);
    if (n == 2) WendaxModule::lockModule();
    LeaveCriticalSection(&refLock_);
    return static_cast<ULONG>(n);
  }

  // The step from 2 to 1 gives back the lock that AddRef took at 2. The step to 0 deletes the
  // factory, and n is a local copy so that the return value does not read the deleted object.
  STDMETHODIMP_(ULONG) Release() override {
    EnterCriticalSection(&refLock_);
    LONG n = InterlockedDecrement(&refs_);
    if (n == 1) WendaxModule::unlockModule();
    LeaveCriticalSection(&refLock_);
    // This must come after LeaveCriticalSection, since the destructor deletes that very critical
    // section.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    return comEntryGuard([&] { return createInstance(outer, riid, ppv); });
  }

  // Works on the same module lock count as AddRef but leaves refs_ alone, so each call with TRUE
  // needs its own call with FALSE before the count can fall back.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      WendaxModule::lockModule();
    else
      WendaxModule::unlockModule();
    return S_OK;
  }

 private:
  // Constructs the Java object with the stored constructor, has the service wrap it as a COM
  // object, then asks that wrapper for the caller's interface. *ppv is nulled first, so the early
  // returns leave no stale pointer.
  HRESULT createInstance(IUnknown *outer, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The objects made here take no part in aggregation, whatever interface is asked for.
    if (outer) return CLASS_E_NOAGGREGATION;
    WendaxModule &module = WendaxModule::instance();
    JNIEnv *env = module.GetThreadEnv();
    if (!env) return moduleErrorReport(std::u16string(kFactoryPrefix) + u"JNIEnv is null");
    LocalFrame frame(env, 16);
    jobject object = env->NewObject(class_.get(), ctor_);
    // A constructor that throws leaves a pending exception, and most JNI calls are not allowed
    // while one is pending. It is turned into an HRESULT before anything else is done with env.
    HRESULT hr = reportJavaFailure(env);
    if (FAILED(hr)) return hr;
    if (!object) return moduleErrorReport(std::u16string(kFactoryPrefix) + u"NewObject returned null");
    ServiceHold service;
    if (!service) return moduleErrorReport(std::u16string(kFactoryPrefix) + u"the runtime is not initialized");
    wxp::ComPtr<IUnknown> wrapper;
    hr = service->getComObject(env, nullptr, nullptr, object, wrapper.receive_void());
    if (FAILED(hr)) return hr;
    // getComObject can report success and still leave the pointer empty, so the pointer is tested
    // apart from hr.
    if (!wrapper) return E_NOINTERFACE;
    // The caller's reference is the one QueryInterface takes. The reference in wrapper is dropped
    // on return, also when the interface is refused.
    return wrapper->QueryInterface(riid, ppv);
  }

  ~JavaClassFactory() {
    // The class reference goes only on a thread the JVM knows; an unattached thread leaves it.
    if (JavaVM *vm = WendaxModule::instance().javaVM()) {
      JNIEnv *env = nullptr;
      // GetEnv only reports whether the thread is attached and does not attach it, so a last
      // Release on a foreign thread does not bring that thread into the JVM.
      if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) == JNI_OK && env) class_.reset(env);
    }
    DeleteCriticalSection(&refLock_);
  }

  // Starts at 0, not 1: the QueryInterface at the end of CreateJavaClassFactory takes the first
  // reference, the one that ends up in the CLSID record.
  LONG refs_ = 0;
  // Guards the count's changes and the module lock they imply. The factory keeps no pointer to
  // its CLSID record: a client may hold the factory after the record is gone (Finalize).
  CRITICAL_SECTION refLock_;
  // The global reference also keeps ctor_ usable, because a method ID is valid only while its
  // class stays loaded.
  GlobalRef<jclass> class_;
  jmethodID ctor_;
};

// The class is looked up between two short holds of the lock. Two threads may both find it; the
// second test lets the first one store its reference, and the other thread's local reference is
// simply dropped.
HRESULT WendaxModule::cacheUtilities(JNIEnv *env, jobject loader) {
  lock();
  bool cached = static_cast<bool>(utilitiesClass_);
  unlock();
  if (cached) return S_OK;
  jclass raw = nullptr;
  HRESULT hr = FindClass(env, loader, "com/halvex/wendax/WendaxUtilities", &raw);
  if (FAILED(hr)) return hr;
  LocalRef<jclass> cls(env, raw);
  lock();
  if (!utilitiesClass_) utilitiesClass_ = GlobalRef<jclass>::make(env, cls.get());
  unlock();
  return S_OK;
}

// Brings up the Java side in order: utilities class, service, then WendaxClassLoader and its
// methods. `created` is the result CreateJVM gave, where 1 means that a JVM was already there.
// GetClassObject calls this while wendaxClassLoaderClass_ is empty, so a failure at any step lets
// the next request run the sequence again.
HRESULT WendaxModule::startJavaSide(JNIEnv *env, JvmRecord *jvm, HMODULE library, HRESULT created) {
  const std::u16string prefix(kGetClassObjectPrefix);
  HRESULT hr = cacheUtilities(env, jvm->classLoader.get());
  if (FAILED(hr)) return hr;
  jclass utilities = utilitiesClass_.get();
  if (g_service) {
    trace(env, prefix + u"using JVM that _WendaxService was initialized from.");
  } else {
    jmethodID loadWendax = env->GetStaticMethodID(utilities, "loadWendax", "(Ljava/lang/String;)V");
    if (!loadWendax) {
      env->ExceptionClear();
      return moduleErrorReport(prefix + u"cannot find loadWendax method");
    }
    LocalRef<jstring> path(env, new_java_string(env, moduleFileName(libraryModule())));
    env->CallStaticVoidMethod(utilities, loadWendax, path.get());
    // Whether loadWendax worked is judged by g_service being set, not by the call itself. Without
    // a service the exception is cleared and a general error reported; with one, a pending
    // exception goes through reportJavaFailure.
    if (!g_service) {
      env->ExceptionClear();
      return moduleErrorReport(prefix + u"loadWendax call failed");
    }
    hr = reportJavaFailure(env);
    if (FAILED(hr)) return hr;
    std::u16string jvmPath = moduleFileName(library);
    // The start-up messages wait until here because trace drops its lines as long as there is no
    // service.
    trace(env, prefix + (created == 1 ? u"using existing JVM in " + jvmPath
                                      : u"created new JVM using " + jvmPath + u" " + jvm->jvmOptions));
    // The message is taken out under its lock and traced after the lock is left, so it appears
    // once. The explicit clear is needed because a moved-from string has no defined content.
    EnterCriticalSection(&logLock_);
    std::u16string workaround = std::move(workaroundMessage_);
    workaroundMessage_.clear();
    LeaveCriticalSection(&logLock_);
    if (!workaround.empty()) trace(env, workaround);
  }

  jclass raw = nullptr;
  hr = FindClass(env, jvm->classLoader.get(), "com/halvex/wendax/WendaxClassLoader", &raw);
  if (FAILED(hr)) return hr;
  LocalRef<jclass> loaderClass(env, raw);
  jmethodID findExisting =
      env->GetStaticMethodID(loaderClass.get(), "findExistingLoader", "(Ljava/lang/String;)Ljava/lang/ClassLoader;");
  hr = reportJavaFailure(env);
  if (FAILED(hr)) return hr;
  jmethodID newInstance = env->GetStaticMethodID(
      loaderClass.get(), "newInstance",
      "(Ljava/lang/String;[Ljava/net/URL;[Lcom/halvex/wendax/WendaxClassLoader;Ljava/lang/ClassLoader;)"
      "Lcom/halvex/wendax/WendaxClassLoader;");
  hr = reportJavaFailure(env);
  if (FAILED(hr)) return hr;
  if (!findExisting || !newInstance) return moduleErrorReport(prefix + u"cannot find WendaxClassLoader methods");
  // Stored only after both methods were found. This reference marks the start-up as complete for
  // GetClassObject, so nothing that can fail may follow it.
  wendaxClassLoaderClass_ = GlobalRef<jclass>::make(env, loaderClass.get());
  findExistingLoader_ = findExisting;
  newInstance_ = newInstance;
  return S_OK;
}

HRESULT WendaxModule::GetClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only CLASS_E_CLASSNOTAVAILABLE leads on to the registered Java classes. Any other result,
  // success or failure, is the final answer.
  HRESULT hr = frameClassObject(clsid, riid, ppv);
  if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;

  ClsidRecord *record = nullptr;
  hr = FindCLSIDInfo(clsid, &record);
  if (FAILED(hr)) return hr;

  // Step 2: the JVM, found or created once under the module lock.
  bool ranCreate = false;
  HMODULE library = nullptr;
  // Tested again under the lock so that two first requests run CreateJVM once. The thread that
  // finds the JVM already made keeps the successful hr from FindCLSIDInfo and goes on.
  if (!javaVM()) {
    lock();
    if (!javaVM()) {
      hr = CreateJVM(record->jvmId, &library);
      if (SUCCEEDED(hr)) {
        ranCreate = true;
        // Kept in members because the request that later runs startJavaSide need not be the one
        // that created the JVM.
        jvmLibrary_ = library;
        jvmCreateResult_ = hr;
      }
    }
    unlock();
    if (FAILED(hr)) return hr;
  }

  JNIEnv *env = GetThreadEnv();
  if (!env) return moduleErrorReport(std::u16string(kGetClassObjectPrefix) + u"JNIEnv is null");
  LocalFrame frame(env, 16);

  JvmRecord *jvm = nullptr;
  hr = findJVMInfo(record->jvmId, &jvm);
  if (FAILED(hr)) {
    lock();
    jvm = defaultJvm_;
    unlock();
    if (!jvm) return hr;
    // The failed lookup may have left an error object on the thread. GetErrorInfo takes it off, so
    // that a request answered by the default JVM does not end with a stale error.
    wxp::ComPtr<IErrorInfo> dropped;
    GetErrorInfo(0, dropped.receive());
  }

  // Held to the end of the request, so the start-up, the pending message and the making of the
  // factory are done by one request at a time.
  Lock held(*this);

  if (!wendaxClassLoaderClass_) {
    hr = startJavaSide(env, jvm, jvmLibrary_, jvmCreateResult_);
    if (FAILED(hr)) return hr;
  }
  // CreateJvmClassLoader registers its loader itself and leaves a message when it succeeds.
  // Registration is therefore done here only if no message is waiting.
  if (ranCreate && library && jvm->pendingLogMessage.empty()) {
    if (FAILED(RegisterRunningServer(env, jvm->id.c_str(), jvm->classLoader.get(), true)))
      jvm->pendingLogMessage += u"Unable to register jvm in ROT";
  }
  if (!jvm->pendingLogMessage.empty()) {
    trace(env, std::u16string(kGetClassObjectPrefix) + jvm->pendingLogMessage);
    jvm->pendingLogMessage.clear();
  }
  // The factory is made at the first request and kept in the record, so later requests for the
  // class get the same one. A failure stores nothing, and the next request tries again.
  if (!record->factory) {
    wxp::ComPtr<IClassFactory> factory;
    hr = CreateJavaClassFactory(record, jvm, factory.receive());
    if (FAILED(hr)) return hr;
    record->factory = std::move(factory);
  }
  // This takes the count from 1 to 2 and with it the module lock, which lasts until the last
  // client lets go.
  return record->factory->QueryInterface(riid, ppv);
}

HRESULT WendaxModule::CreateJavaClassFactory(ClsidRecord *record, JvmRecord *jvm, IClassFactory **out) {
  const std::u16string prefix(kFactoryPrefix);
  *out = nullptr;
  JNIEnv *env = GetThreadEnv();
  if (!env) return moduleErrorReport(prefix + u"JNIEnv is null");
  const std::string name = wxp::utf16_to_utf8(record->javaClassName);
  jobject loader = nullptr;
  // The loader is only borrowed: it is either held by a record or a local reference of the frame
  // opened in GetClassObject, so it is not deleted here.
  HRESULT hr = ChooseClassLoader(env, *record, jvm, &loader);
  if (FAILED(hr)) return hr;
  jclass raw = nullptr;
  hr = FindClass(env, loader, name.c_str(), &raw);
  if (FAILED(hr)) return hr;
  if (!raw) return moduleErrorReport(prefix + u"FindClass returned null");
  LocalRef<jclass> local(env, raw);
  GlobalRef<jclass> cls = GlobalRef<jclass>::make(env, local.get());
  // The class needs a constructor without arguments. If there is none, GetMethodID throws
  // NoSuchMethodError, which reportJavaFailure turns into the HRESULT returned here.
  jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "()V");
  hr = reportJavaFailure(env);
  if (FAILED(hr) || !ctor) {
    cls.reset(env);
    if (FAILED(hr)) return hr;
    trace(env, prefix + u"GetMethodID returned null");
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  hr = ForceBridgeLoad(env, cls.get(), loader);
  if (FAILED(hr)) {
    cls.reset(env);
    return hr;
  }
  // Without memory the constructor's arguments are never evaluated: the reference stays in cls.
  auto *factory = new (std::nothrow) JavaClassFactory(std::move(cls), ctor);
  if (!factory) {
    cls.reset(env);
    return E_OUTOFMEMORY;
  }
  return factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void **>(out));
}

}  // namespace wendax
