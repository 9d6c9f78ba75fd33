// What the runtime's Java-wrapping COM objects share: the binding of a Java object (the JNI
// environment of the binding thread and a global reference), IJavaObject with the library-copy
// check, an atomic reference count, and one count of the module lock count while alive.
#pragma once
#include <atomic>

#include "../java_to_com/service_impl.h"
#include "WendaxRT_h.h"
#include "module.h"

namespace wendax {

inline constexpr char16_t kLibraryCopyMessage[] =
    u"\"Wendax.dll\" on PATH is different from regsvr32'd \"Wendax.dll\"";

class JavaBinding {
 public:
  JavaBinding() { WendaxModule::instance().lockModule(); }
  virtual ~JavaBinding() { WendaxModule::instance().unlockModule(); }
  JavaBinding(const JavaBinding &) = delete;
  JavaBinding &operator=(const JavaBinding &) = delete;

  HRESULT getObject(LONG_PTR *env, LONG_PTR *obj) {
    if (!env || !obj) return E_POINTER;
    *env = reinterpret_cast<LONG_PTR>(env_);
    *obj = reinterpret_cast<LONG_PTR>(obj_.get());
    return S_OK;
  }

  // `env` is the binding thread's environment: it replaces an earlier binding's object with it.
  HRESULT setObject(LONG_PTR env, LONG_PTR obj) {
    ServiceHold s;
    if (!s) return moduleErrorReport(kLibraryCopyMessage);
    auto *e = reinterpret_cast<JNIEnv *>(env);
    if (!e) return E_INVALIDARG;
    obj_.reset(e);
    env_ = e;
    obj_ = GlobalRef<jobject>::make(e, reinterpret_cast<jobject>(obj));
    return s->reportJavaException(e);
  }

  ULONG addRef() { return ++refs_; }
  // At the last release the binding's references go and the object is freed.
  ULONG release() {
    ULONG n = --refs_;
    if (n == 0) {
      dropBinding();
      delete this;
    }
    return n;
  }

  // What a COM entry point works with: the service, held until `s` goes, and the environment of
  // the calling thread with the bound object, as service operation 9 gives them.
  HRESULT enter(IJavaObject *self, ServiceHold &s, JNIEnv **env, jobject *obj) {
    *env = nullptr;
    *obj = nullptr;
    if (!s) return E_UNEXPECTED;
    HRESULT hr = s->getWrappedJavaObject(self, env, obj);
    if (SUCCEEDED(hr) && !*env) return E_UNEXPECTED;
    return hr;
  }

 protected:
  // The bound object's reference and the companion's (the dispatch proxy's WendaxDispatch) go with
  // the environment of the releasing thread, whichever thread bound them. Without a JVM (the
  // library is unloading) they are left to it.
  void dropBinding() {
    if (!obj_ && !companion_) return;
    if (JNIEnv *env = WendaxModule::instance().GetThreadEnv()) {
      obj_.reset(env);
      companion_.reset(env);
    } else {
      (void)obj_.release();
      (void)companion_.release();
    }
  }

  std::atomic<ULONG> refs_{0};
  JNIEnv *env_ = nullptr;  // as SetObject recorded it, for GetObject only
  GlobalRef<jobject> obj_;
  GlobalRef<jobject> companion_;  // a second global reference the object owns, or none
};

// Factories of the runtime's own wrappers; each returns an object with no reference yet.
class UnknownProxy;
class DispatchProxy;
class EnumerationProxy;
UnknownProxy *newUnknownProxy();
EnumerationProxy *newEnumerationProxy();
// A dispatch proxy bound to `object`: a WendaxDispatch itself, or a new one over the object.
HRESULT createDispatchProxy(JNIEnv *env, jobject object, IDispatch **out);
// The dispatch proxy that is part of the wrapper `outer` (an unknown proxy) bound to `object`: it
// answers IUnknown and IJavaObject with the wrapper's, so the Java object keeps one identity, and
// counts its references on the wrapper. *inner carries no reference; the wrapper destroys it with
// destroyInnerDispatchProxy when it goes.
HRESULT createInnerDispatchProxy(JNIEnv *env, jobject object, IJavaObject *outer, IDispatch **inner);
void destroyInnerDispatchProxy(IDispatch *inner);
// IUnknown of a new unknown proxy bound to `object`.
HRESULT createUnknownProxy(JNIEnv *env, jobject object, IUnknown **out);
// A new enumeration proxy bound to `enumeration`.
HRESULT createEnumerationProxy(JNIEnv *env, jobject enumeration, IEnumVARIANT **out);

}  // namespace wendax
