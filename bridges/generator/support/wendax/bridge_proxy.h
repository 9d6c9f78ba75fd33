// The COM proxy classes of a bridge: a COM object of one model interface that calls a Java object
// implementing that interface. The generated half derives one class per interface from `Proxy`
// and writes each model method as one `call` with the method's index, its result and its
// arguments; everything else (binding, environments, frames, conversions, IDispatch over the
// model's registered type library, lifecycle) is here.
#pragma once
#include <atomic>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "wendax/bridge_support.h"

namespace wendax::bridge {

// ---------------------------------------------------------------------------------------------
// Results and arguments of a proxy method, by shape code.

struct IntResult { LONG *out; };               // N
struct ShortResult { SHORT *out; };            // H
struct StringResult { BSTR *out; };            // S
struct ObjectResult { VARIANT *out; };         // O
struct InterfaceResult {                       // P: the result interface's proxy coclass and IID
  void **out;
  const CLSID *clsid;
  const IID *iid;
};
struct EnumerationResult { IUnknown **out; };  // E
struct NoResult {};                            // 0

// An interface argument: the record of its interface (index into kBridge.interfaces), or the
// generic proxy info for an untyped one.
inline constexpr size_t kGenericRecord = static_cast<size_t>(-1);
struct InterfaceArg {
  IUnknown *pointer;
  size_t record;
};
struct VariantArg {
  const VARIANT *value;
};

namespace detail {

template <class R>
constexpr bool primitive_result = std::is_same_v<R, IntResult> || std::is_same_v<R, ShortResult> || std::is_same_v<R, NoResult>;

// Shapes of ints, shorts, strings and void make no local reference beyond their string arguments
// and result, which the call deletes itself; every other shape goes to the runtime's conversions,
// whose references a local frame bounds.
template <class R, class... A>
constexpr bool needs_frame = !(primitive_result<R> || std::is_same_v<R, StringResult>) ||
                             ((!std::is_same_v<A, LONG> && !std::is_same_v<A, BSTR>) || ...);

template <class R>
bool output_missing(const R &r) {
  if constexpr (std::is_same_v<R, NoResult>) return false;
  else return r.out == nullptr;
}

// Out parameters start empty, so that every way out leaves them defined.
inline void clear(const IntResult &r) { *r.out = 0; }
inline void clear(const ShortResult &r) { *r.out = 0; }
inline void clear(const StringResult &r) { *r.out = nullptr; }
inline void clear(const ObjectResult &r) { VariantInit(r.out); }
inline void clear(const InterfaceResult &r) { *r.out = nullptr; }
inline void clear(const EnumerationResult &r) { *r.out = nullptr; }
inline void clear(const NoResult &) {}

// The JVM of the bound objects, recorded at the first binding; used to reach the environment of
// threads other than the binding thread.
__attribute__((visibility("hidden"))) inline std::atomic<JavaVM *> java_vm{nullptr};

// The calling thread's environment, attaching the thread to the JVM when it is not attached
// (the runtime attaches COM threads the same way and never detaches them).
inline JNIEnv *thread_env() {
  JavaVM *vm = java_vm.load(std::memory_order_acquire);
  if (!vm) return nullptr;
  JNIEnv *env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) == JNI_OK) return env;
  JavaVMAttachArgs args{JNI_VERSION_1_2, nullptr, nullptr};
  if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

// A JNI local frame of 16 references for the length of a call, when the shape needs one.
class LocalFrame {
 public:
  LocalFrame(JNIEnv *env, bool open) : env_(open && env->PushLocalFrame(16) == 0 ? env : nullptr), failed_(open && !env_) {}
  ~LocalFrame() {
    if (env_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame &) = delete;
  LocalFrame &operator=(const LocalFrame &) = delete;
  bool failed() const { return failed_; }

 private:
  JNIEnv *env_;
  bool failed_;
};

}  // namespace detail

// The part of a proxy that carries its Java object: IJavaObject and the binding made by
// SetObject. The object's identity (its IUnknown) is this part.
class JavaObjectPart : public IJavaObject {
 public:
  HRESULT STDMETHODCALLTYPE GetObject(LONG_PTR *env, LONG_PTR *obj) override {
    if (!env || !obj) return E_POINTER;
    *env = reinterpret_cast<LONG_PTR>(env_);
    *obj = reinterpret_cast<LONG_PTR>(object_);
    return S_OK;
  }

  // Binds `obj` through a new global reference made with `env`, the environment of the calling
  // thread; the result is the runtime's report of a pending Java exception.
  HRESULT STDMETHODCALLTYPE SetObject(LONG_PTR env, LONG_PTR obj) override {
    WendaxService *service = state().service;
    auto *e = reinterpret_cast<JNIEnv *>(env);
    if (!service) return E_UNEXPECTED;
    if (!e) return E_INVALIDARG;
    JavaVM *vm = nullptr;
    if (!detail::java_vm.load(std::memory_order_acquire) && e->GetJavaVM(&vm) == JNI_OK)
      detail::java_vm.store(vm, std::memory_order_release);
    if (object_ && env_) e->DeleteGlobalRef(object_);
    object_ = obj ? e->NewGlobalRef(reinterpret_cast<jobject>(obj)) : nullptr;
    env_ = e;
    thread_ = GetCurrentThreadId();
    return service->reportJavaException(e);
  }

 protected:
  // The environment and Java object of a call on this thread: the runtime's answer (service
  // operation 9), except that the environment recorded at binding serves only the thread that
  // recorded it; any other thread gets its own.
  HRESULT binding(JNIEnv **env, jobject *obj) {
    WendaxService *service = state().service;
    if (!service) return E_UNEXPECTED;
    HRESULT hr = service->getWrappedJavaObject(this, env, obj);
    if (FAILED(hr)) return hr;
    if (!*obj) return CO_E_OBJNOTCONNECTED;
    if (!*env || (*env == env_ && GetCurrentThreadId() != thread_)) *env = detail::thread_env();
    return *env ? S_OK : E_UNEXPECTED;
  }

  // The last release: the global reference goes, once, with this thread's environment.
  void drop_binding() {
    JNIEnv *env = nullptr;
    jobject obj = nullptr;
    if (object_ && SUCCEEDED(binding(&env, &obj))) env->DeleteGlobalRef(obj);
    object_ = nullptr;
  }

  JNIEnv *env_ = nullptr;   // recorded by SetObject, valid on thread_ only
  jobject object_ = nullptr;  // global reference, owned
  DWORD thread_ = 0;
};

inline constexpr LCID kUserLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

// The type information of the model interface at `index` of kBridge.interfaces for IDispatch:
// loaded from the registered model library on first use, once per interface under one lock, and
// kept until the module terminates. A failure is the loader's HRESULT and is not kept.
inline HRESULT model_type_info(size_t index, LCID lcid, ITypeInfo **out) {
  *out = nullptr;
  std::atomic<ITypeInfo *> &slot = kBridge.typeInfos[index];
  ITypeInfo *info = slot.load(std::memory_order_acquire);
  if (!info) {
    static std::mutex type_info_lock;  // guards the loading of every interface's type information
    std::lock_guard lock(type_info_lock);
    info = slot.load(std::memory_order_relaxed);
    if (!info) {
      wxp::ComPtr<ITypeLib> library;
      HRESULT hr = LoadRegTypeLib(*kBridge.modelLibid, kBridge.modelMajor, kBridge.modelMinor, lcid, library.receive());
      // The default and neutral locales stand for the user's locale, which is US English here.
      if (hr == TYPE_E_LIBNOTREGISTERED && PRIMARYLANGID(LANGIDFROMLCID(lcid)) == LANG_NEUTRAL)
        hr = LoadRegTypeLib(*kBridge.modelLibid, kBridge.modelMajor, kBridge.modelMinor, kUserLocale, library.receive());
      if (FAILED(hr)) return hr;
      hr = library->GetTypeInfoOfGuid(*kBridge.interfaces[index].iid, &info);
      if (FAILED(hr)) return hr;
      slot.store(info, std::memory_order_release);
    }
  }
  info->AddRef();
  *out = info;
  return S_OK;
}

// At the module's termination.
inline void release_type_infos() {
  for (size_t i = 0; i < kBridge.interfaceCount; ++i)
    if (ITypeInfo *info = kBridge.typeInfos[i].exchange(nullptr)) info->Release();
}

// The proxy of the model interface Itf, whose record is at `Index` of kBridge.interfaces. Its
// members come in the order: Itf's table, IJavaObject's table, the recorded environment and
// reference, ISupportErrorInfo's table; the reference count follows in wxp::com::Object.
template <class Itf, size_t Index>
class Proxy : public Itf, public JavaObjectPart, public ISupportErrorInfo {
 public:
  static constexpr bool aggregatable = true;

  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        {&IID_IJavaObject, &wxp::com::cast_to<Proxy, IJavaObject>, nullptr},
        {&IID_IDispatch, &wxp::com::cast_to<Proxy, IDispatch, Itf>, nullptr},
        {kBridge.interfaces[Index].iid, &wxp::com::cast_to<Proxy, Itf>, nullptr},
        {&IID_ISupportErrorInfo, &wxp::com::cast_to<Proxy, ISupportErrorInfo>, nullptr},
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  // Every other interface is the Java object's, found by the runtime.
  HRESULT query_other(REFIID riid, void **ppv) {
    WendaxService *service = state().service;
    if (!service) return E_NOINTERFACE;
    return service->queryJavaInterface(static_cast<IJavaObject *>(this), &riid, ppv);
  }

  void final_release() { drop_binding(); }

  // IDispatch over the model's type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return model_type_info(Index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) override {
    wxp::ComPtr<ITypeInfo> info;
    HRESULT hr = model_type_info(Index, lcid, info.receive());
    return FAILED(hr) ? hr : DispGetIDsOfNames(info.get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                                   EXCEPINFO *exception, UINT *argError) override {
    wxp::ComPtr<ITypeInfo> info;
    HRESULT hr = model_type_info(Index, lcid, info.receive());
    if (FAILED(hr)) return hr;
    return DispInvoke(static_cast<Itf *>(this), info.get(), member, flags, params, result, exception, argError);
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 protected:
  // One model method: the Java method at `method` of the record (slot - 7), called on the bound
  // object with the converted arguments; the result goes into the output parameter and a Java
  // exception becomes the HRESULT and error information the runtime derives from it.
  template <class R, class... A>
  HRESULT call(size_t method, R result, A... args) {
    JNIEnv *env = nullptr;
    jobject object = nullptr;
    HRESULT hr = binding(&env, &object);
    if (FAILED(hr)) return hr;
    if (detail::output_missing(result)) return E_INVALIDARG;
    detail::clear(result);
    BridgeRecord *own = record(Index);
    if (!own || method >= own->methodCount) return E_UNEXPECTED;  // initializeProxyInfo has not run
    WendaxService *service = state().service;
    detail::LocalFrame frame(env, detail::needs_frame<R, A...>);
    if (frame.failed()) return service->reportJavaException(env);

    jvalue values[sizeof...(A) + 1] = {};
    size_t k = 0;
    bool converted = true;
    ((converted = converted && argument(env, args, values[k++])), ...);
    if (!converted && !env->ExceptionCheck()) return E_UNEXPECTED;  // an argument's record is missing
    bool checked = false;
    if (converted) {
      jmethodID id = own->methods[method];
      hr = store(env, object, id, values, result, checked);
    }
    if constexpr (!detail::needs_frame<R, A...>) {
      k = 0;
      (release(env, args, values[k++]), ...);
    }
    if (FAILED(hr)) {
      if (env->ExceptionCheck()) env->ExceptionClear();  // the conversion's HRESULT says it all
      return hr;
    }
    // A result whose conversion raises nothing has already looked for an exception of the call.
    return checked ? S_OK : service->reportJavaException(env);
  }

 private:
  // Arguments; false when a conversion left a Java exception pending.
  static bool argument(JNIEnv *, LONG value, jvalue &out) {
    out.i = value;
    return true;
  }
  static bool argument(JNIEnv *env, BSTR value, jvalue &out) {
    if (!value) {
      out.l = nullptr;
      return true;
    }
    out.l = env->NewString(reinterpret_cast<const jchar *>(value), static_cast<jsize>(SysStringLen(value)));
    return out.l != nullptr;  // null only with an OutOfMemoryError pending
  }
  static bool argument(JNIEnv *env, VariantArg value, jvalue &out) {
    out.l = state().service->toJavaObject(env, value.value);
    return !env->ExceptionCheck();
  }
  static bool argument(JNIEnv *env, InterfaceArg value, jvalue &out) {
    ProxyInfo *info = nullptr;
    if (value.record == kGenericRecord) info = state().genericProxyInfo;
    else if (BridgeRecord *r = record(value.record)) info = &r->info;
    if (!info) {
      out.l = nullptr;
      return value.pointer == nullptr;  // a pointer without its record cannot reach Java
    }
    out.l = state().service->wrapComObject(env, info, value.pointer);
    return !env->ExceptionCheck();
  }

  // The local reference of a string argument, in shapes without a frame.
  static void release(JNIEnv *, LONG, const jvalue &) {}
  static void release(JNIEnv *env, BSTR, const jvalue &value) {
    if (value.l) env->DeleteLocalRef(value.l);
  }

  // The Java call and the result. A failure HRESULT here is a conversion's own. `checked` is set
  // when the result's conversion looked for the call's exception and found none.
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const IntResult &r, bool &) {
    *r.out = env->CallIntMethodA(object, id, values);
    return S_OK;
  }
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const ShortResult &r, bool &) {
    *r.out = env->CallShortMethodA(object, id, values);
    return S_OK;
  }
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const NoResult &, bool &) {
    env->CallVoidMethodA(object, id, values);
    return S_OK;
  }
  // The string's units straight into the BSTR; the string's reference goes at once, as this shape
  // has no frame.
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const StringResult &r,
                       bool &checked) {
    auto text = static_cast<jstring>(env->CallObjectMethodA(object, id, values));
    if (env->ExceptionCheck()) {  // reported by the caller
      if (text) env->DeleteLocalRef(text);
      return S_OK;
    }
    checked = true;
    if (!text) return S_OK;
    jsize length = env->GetStringLength(text);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (b) env->GetStringRegion(text, 0, length, reinterpret_cast<jchar *>(b));
    env->DeleteLocalRef(text);
    if (!b) return E_OUTOFMEMORY;
    *r.out = b;
    return S_OK;
  }
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const ObjectResult &r, bool &) {
    jobject value = env->CallObjectMethodA(object, id, values);
    if (env->ExceptionCheck()) return S_OK;
    state().service->toVariant(env, value, r.out);
    return S_OK;
  }
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const InterfaceResult &r,
                       bool &) {
    jobject value = env->CallObjectMethodA(object, id, values);
    if (env->ExceptionCheck() || !value) return S_OK;
    return state().service->getComObject(env, r.clsid, r.iid, value, r.out);
  }
  static HRESULT store(JNIEnv *env, jobject object, jmethodID id, const jvalue *values, const EnumerationResult &r,
                       bool &) {
    jobject value = env->CallObjectMethodA(object, id, values);
    if (env->ExceptionCheck()) return S_OK;
    return state().service->getEnumVariant(env, value, reinterpret_cast<IEnumVARIANT **>(r.out));
  }
};

}  // namespace wendax::bridge
