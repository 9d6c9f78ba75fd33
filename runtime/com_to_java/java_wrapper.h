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
    *obj = reinterpret_cast<LONG_PTR>(obj_);
    return S_OK;
  }

  HRESULT setObject(LONG_PTR env, LONG_PTR obj) {
    WendaxServiceImpl *s = g_service;
    if (!s) return moduleErrorReport(kLibraryCopyMessage);
    auto *e = reinterpret_cast<JNIEnv *>(env);
    if (!e) return E_INVALIDARG;
    if (obj_ && env_) env_->DeleteGlobalRef(obj_);
    env_ = e;
    obj_ = obj ? e->NewGlobalRef(reinterpret_cast<jobject>(obj)) : nullptr;
    return s->reportJavaException(e);
  }

  ULONG addRef() { return ++refs_; }
  // At the last release the binding's references go (while the service object exists) and the
  // object is freed.
  ULONG release(IJavaObject *self) {
    ULONG n = --refs_;
    if (n == 0) {
      dropBinding(self);
      delete this;
    }
    return n;
  }

  // The environment and object of this call, as service operation 9 gives them.
  HRESULT binding(IJavaObject *self, JNIEnv **env, jobject *obj) {
    WendaxServiceImpl *s = g_service;
    if (!s) return E_UNEXPECTED;
    return s->getWrappedJavaObject(self, env, obj);
  }

 protected:
  // The references go only while the service object exists: the bound object's, and the
  // companion's (the dispatch proxy's WendaxDispatch).
  void dropBinding(IJavaObject *self) {
    JNIEnv *env = nullptr;
    jobject obj = nullptr;
    if (g_service && SUCCEEDED(binding(self, &env, &obj)) && env) {
      if (obj) env->DeleteGlobalRef(obj);
      if (companion_) env->DeleteGlobalRef(companion_);
    }
    obj_ = nullptr;
    companion_ = nullptr;
  }

  std::atomic<ULONG> refs_{0};
  JNIEnv *env_ = nullptr;
  jobject obj_ = nullptr;
  jobject companion_ = nullptr;  // a second global reference the object owns, or none
};

// Factories of the runtime's own wrappers; each returns an object with no reference yet.
class UnknownProxy;
class DispatchProxy;
class EnumerationProxy;
UnknownProxy *newUnknownProxy();
EnumerationProxy *newEnumerationProxy();
// A dispatch proxy bound to `object`: a WendaxDispatch itself, or a new one over the object.
HRESULT createDispatchProxy(JNIEnv *env, jobject object, IDispatch **out);
// IUnknown of a new unknown proxy bound to `object`.
HRESULT createUnknownProxy(JNIEnv *env, jobject object, IUnknown **out);
// A new enumeration proxy bound to `enumeration`.
HRESULT createEnumerationProxy(JNIEnv *env, jobject enumeration, IEnumVARIANT **out);

}  // namespace wendax
