// The hand-written half of every bridge that wendax-bridgegen generates: the conversions of the
// Java-to-COM stubs, the bridge's module class (IWendaxBridge), and the proxy info records. The
// generated half (tables of interfaces and methods, the stub bodies and their exports, the class
// map) includes this header once per translation unit and defines `kBridge`.
//
// A bridge reaches the runtime only through the service object handed to Initialize.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "WendaxRT_h.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/module_frame.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"

namespace wendax::bridge {

// ---------------------------------------------------------------------------------------------
// What a generated bridge describes.

struct MethodDescriptor {
  const char *name;        // the Java method, also the COM method
  const char *descriptor;  // its JNI descriptor on the Java interface
};

struct InterfaceDescriptor {
  const char *javaInterface;  // "com/halvex/tolvik/quarn/client/wendax/IArtifact"
  const char *javaProxy;      // "com/halvex/tolvik/quarn/client/wendax/IArtifactProxy"
  const IID *iid;
  const CLSID *proxyClsid;            // the bridge's COM proxy coclass of the interface
  const MethodDescriptor *methods;    // in slot order, slot 7 first
  size_t methodCount;
};

struct BridgeDescriptor {
  const char16_t *name;   // "Quarn_COMBridge": the error source and the library's base name
  const char16_t *stamp;  // the build stamp the Java side must pass
  const InterfaceDescriptor *interfaces;  // in the order records are built and registered
  size_t interfaceCount;
  const GUID *modelLibid;  // the model's registered type library, for the proxies' IDispatch
  WORD modelMajor, modelMinor;
  std::atomic<ITypeInfo *> *typeInfos;  // interfaceCount entries, loaded on first use
};

// Defined by the generated module source of each bridge.
extern const BridgeDescriptor kBridge;

// The proxy info record of one interface: the runtime reads `info`; the method IDs follow, one
// per model method in slot order (the method of slot N has index N - 7).
struct BridgeRecord {
  ProxyInfo info{};
  std::unique_ptr<jmethodID[]> methods;
  size_t methodCount = 0;
};

// ---------------------------------------------------------------------------------------------
// Module-wide state. No lock: Initialize, initializeProxyInfo and Finalize come in that order, one
// thread at a time; the stubs only read the service pointer.

struct BridgeState {
  WendaxService *service = nullptr;
  ProxyInfo *genericProxyInfo = nullptr;
  std::unique_ptr<BridgeRecord *[]> records;  // kBridge.interfaceCount entries, in record order
};

namespace detail {
__attribute__((visibility("hidden"))) inline BridgeState state;
}  // namespace detail

inline BridgeState &state() { return detail::state; }

// The record of the interface at `index` of kBridge.interfaces, or nullptr before
// initializeProxyInfo built it.
inline BridgeRecord *record(size_t index) {
  BridgeState &s = detail::state;
  return s.records && index < kBridge.interfaceCount ? s.records[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stub conversions. A handle is the interface pointer widened to a signed 64-bit integer.

inline void *pointer_of(jlong handle) { return reinterpret_cast<void *>(static_cast<intptr_t>(handle)); }
inline jlong handle_of(void *p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }

// The function of vtable slot `n` of the object behind `handle`.
template <class Fn>
inline Fn slot(jlong handle, int n) {
  return reinterpret_cast<Fn>((*static_cast<void ***>(pointer_of(handle)))[n]);
}

// Throws IllegalStateException: the bridge has no service (never initialized, or finalized by
// the runtime).
inline void throw_not_initialized(JNIEnv *env) {
  jclass state_error = env->FindClass("java/lang/IllegalStateException");
  if (!state_error) return;
  std::u16string name = kBridge.name;
  std::string text(name.begin(), name.end());
  env->ThrowNew(state_error, (text + " is not initialized: load it through NativeObject.LoadWendaxBridge").c_str());
  env->DeleteLocalRef(state_error);
}

// Raises the ComException of a failed HRESULT with the thread's error information.
inline void raise(JNIEnv *env, HRESULT hr) {
  if (WendaxService *service = detail::state.service) return service->throwComException(env, hr);
  throw_not_initialized(env);
}

// A String argument as a new BSTR of the string's UTF-16 length (embedded U+0000 included); a null
// string gives a null BSTR. False, with the exception for E_OUTOFMEMORY pending, when the BSTR
// cannot be allocated.
inline bool bstr_argument(JNIEnv *env, jstring text, wxp::ScopedBstr &out) {
  if (!text) return true;
  jsize length = env->GetStringLength(text);
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (!b) {
    raise(env, E_OUTOFMEMORY);
    return false;
  }
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar *>(b));
  out.reset(b);
  return true;
}

// An Object argument as a VARIANT made by the runtime. The runtime leaves an exception pending
// when it cannot convert the value; the stub then calls nothing and returns its failure value
// with that exception.
inline bool variant_argument(JNIEnv *env, jobject value, wxp::ScopedVariant &out) {
  WendaxService *service = detail::state.service;
  if (!service) {
    throw_not_initialized(env);
    return false;
  }
  service->toVariant(env, value, out.receive());
  return !env->ExceptionCheck();
}

// A BSTR result as a Java string of its SysStringLen units; a null BSTR gives null.
inline jstring string_result(JNIEnv *env, BSTR b) {
  return b ? env->NewString(reinterpret_cast<const jchar *>(b), static_cast<jsize>(SysStringLen(b))) : nullptr;
}

inline jobject object_result(JNIEnv *env, const VARIANT *v) {
  if (WendaxService *service = detail::state.service) return service->toJavaObject(env, v);
  throw_not_initialized(env);
  return nullptr;
}

// The enumerator result of a collection: the IUnknown the COM method returned, asked for
// IEnumVARIANT; the IUnknown is released on every path.
inline jlong enumerator_result(JNIEnv *env, HRESULT hr, IUnknown *returned) {
  wxp::ComPtr<IUnknown> unknown = wxp::ComPtr<IUnknown>::adopt(returned);
  if (FAILED(hr)) {
    raise(env, hr);
    return 0;
  }
  if (!unknown) return 0;
  void *enumerator = nullptr;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, &enumerator);
  if (FAILED(hr)) {
    raise(env, hr);
    return 0;
  }
  return handle_of(enumerator);
}

// ---------------------------------------------------------------------------------------------
// The module class: IWendaxBridge, through which the runtime loads the bridge.

// The runtime's versions this bridge accepts: 2.3 and later minor versions of 2.
inline constexpr int kRuntimeMajor = 2;
inline constexpr int kRuntimeMinor = 3;
// Messages are formatted into 256 characters, the terminator included.
inline constexpr size_t kMessageCapacity = 256;

// `text` cut to what the message buffer holds, never in the middle of a surrogate pair.
inline std::u16string fit_message(std::u16string text) {
  if (text.size() < kMessageCapacity) return text;
  size_t n = kMessageCapacity - 1;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
  return text;
}

inline std::u16string decimal(int value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The message of a rejected Initialize, or an empty string when the versions are accepted.
inline std::u16string version_message(int major, int minor, BSTR given) {
  const std::u16string_view name = kBridge.name;
  const std::u16string_view stamp = kBridge.stamp;
  if (major == kRuntimeMajor && minor >= kRuntimeMinor) {
    std::u16string_view got(given ? given : u"", given ? SysStringLen(given) : 0);
    if (got == stamp) return {};
    std::u16string m = u"\"";
    m.append(name).append(u".dll\" and \"").append(name).append(u".jar\" versions mismatch: \"");
    m.append(stamp).append(u"\" and \"").append(got).append(u"\"");
    return fit_message(std::move(m));
  }
  return fit_message(u"Incompatible \"Wendax.dll\" version: expecting " + decimal(kRuntimeMajor) + u"." +
                     decimal(kRuntimeMinor) + u" but got " + decimal(major) + u"." + decimal(minor));
}

class BridgeModule : public IWendaxBridge {
 public:
  static constexpr bool aggregatable = true;
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(BridgeModule, IWendaxBridge),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  HRESULT STDMETHODCALLTYPE Initialize(LONG_PTR, LONG_PTR service, int major, int minor, BSTR version) override {
    std::u16string message = version_message(major, minor, version);
    if (!message.empty()) return ReportError(message.c_str());
    BridgeState &s = detail::state;
    s.service = reinterpret_cast<WendaxService *>(service);
    s.genericProxyInfo = s.service ? s.service->getGenericProxyInfo() : nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Finalize(LONG_PTR jnienv) override {
    BridgeState &s = detail::state;
    auto *env = reinterpret_cast<JNIEnv *>(jnienv);
    if (s.records) {
      for (size_t i = 0; i < kBridge.interfaceCount; ++i) {
        BridgeRecord *r = std::exchange(s.records[i], nullptr);
        if (!r) continue;
        if (env) {
          if (r->info.interfaceClass) env->DeleteGlobalRef(r->info.interfaceClass);
          if (r->info.proxyClass) env->DeleteGlobalRef(r->info.proxyClass);
        }
        delete r;
      }
    }
    // After Finalize the runtime's service is gone: nothing may reach it any more.
    WendaxService *service = std::exchange(s.service, nullptr);
    s.genericProxyInfo = nullptr;
    return service && env ? service->reportJavaException(env) : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetHINSTANCE(LONG_PTR *hinst) override {
    if (!hinst) return E_POINTER;
    wxp::com::Module *module = wxp::com::detail::current_module;
    *hinst = module ? reinterpret_cast<LONG_PTR>(module->instance()) : 0;
    return S_OK;
  }

  // Sets the thread's error information: source the bridge's name, description the message.
  virtual HRESULT STDMETHODCALLTYPE ReportError(const OLECHAR *message) {
    wxp::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
      std::u16string source = kBridge.name, description = message ? message : u"";
      create->SetSource(source.data());
      create->SetDescription(description.data());
      wxp::ComPtr<IErrorInfo> info;
      if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
    }
    return E_FAIL;
  }
};

// ---------------------------------------------------------------------------------------------
// initializeProxyInfo: builds and registers one record per interface, in kBridge's order. A class
// or method the JVM cannot find leaves its exception pending and stops the build; records already
// built stay (a later call builds only the missing ones).

namespace detail {

// Builds the record of one interface; nullptr with the JNI exception pending on failure.
inline BridgeRecord *build_record(JNIEnv *env, const InterfaceDescriptor &d) {
  auto r = std::unique_ptr<BridgeRecord>(new (std::nothrow) BridgeRecord);
  if (!r) return nullptr;
  auto release = [&] {
    if (r->info.interfaceClass) env->DeleteGlobalRef(r->info.interfaceClass);
    if (r->info.proxyClass) env->DeleteGlobalRef(r->info.proxyClass);
    return nullptr;
  };
  auto global_class = [&](const char *name) -> jclass {
    jclass local = env->FindClass(name);
    if (!local) return nullptr;
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
  };
  if (!(r->info.interfaceClass = global_class(d.javaInterface))) return release();
  if (!(r->info.proxyClass = global_class(d.javaProxy))) return release();
  r->info.proxyCtor = env->GetMethodID(r->info.proxyClass, "<init>", "(J)V");
  if (!r->info.proxyCtor) return release();
  r->info.comProxyClsid = *d.proxyClsid;
  r->methods.reset(new (std::nothrow) jmethodID[d.methodCount ? d.methodCount : 1]);
  if (!r->methods) return release();
  r->methodCount = d.methodCount;
  for (size_t m = 0; m < d.methodCount; ++m) {
    r->methods[m] = env->GetMethodID(r->info.interfaceClass, d.methods[m].name, d.methods[m].descriptor);
    if (!r->methods[m]) return release();
  }
  return r.release();
}

}  // namespace detail

inline void initialize_proxy_info(JNIEnv *env) {
  BridgeState &s = detail::state;
  if (!s.service) return throw_not_initialized(env);
  if (!s.records) {
    s.records.reset(new (std::nothrow) BridgeRecord *[kBridge.interfaceCount]());
    if (!s.records) return raise(env, E_OUTOFMEMORY);
  }
  for (size_t i = 0; i < kBridge.interfaceCount && !env->ExceptionCheck(); ++i) {
    if (s.records[i]) continue;
    const InterfaceDescriptor &d = kBridge.interfaces[i];
    BridgeRecord *r = detail::build_record(env, d);
    if (!r) {
      if (!env->ExceptionCheck()) raise(env, E_OUTOFMEMORY);
      break;
    }
    s.records[i] = r;
    s.service->registerProxyInfo(d.iid, &r->info);
  }
  HRESULT hr = s.service->reportJavaException(env);
  if (FAILED(hr)) s.service->throwComException(env, hr);
}

}  // namespace wendax::bridge
