// The service object's state and its object-array, proxy-information and wrapping operations.
#include "service_impl.h"

#include "../com_to_java/module.h"
#include "handles.h"
#include "WendaxRT_h.h"

namespace wendax {

WendaxServiceImpl *g_service = nullptr;
ProxyInfo *g_genericProxyInfo = nullptr;
DispatchClassInfo *g_dispatchClassInfo = nullptr;
EnumerationClassInfo *g_enumerationClassInfo = nullptr;

WendaxServiceImpl::WendaxServiceImpl() = default;

WendaxServiceImpl::~WendaxServiceImpl() {
  // Whatever is still queued belongs to an apartment that is going away with the service.
  for (IUnknown *p : pending) guardedRelease(nullptr, p);
  pending.clear();
  if (lockInitialized_) DeleteCriticalSection(&releaseLock);
  if (staThread) CloseHandle(staThread);
}

jobjectArray WendaxServiceImpl::newObjectArray(JNIEnv *env, jsize length, jobject initial) {
  return env->NewObjectArray(length, java.object.get(), initial);
}

jobjectArray WendaxServiceImpl::newStringArray(JNIEnv *env, jsize length, jobject initial) {
  return env->NewObjectArray(length, java.string.get(), initial);
}

jobjectArray WendaxServiceImpl::newDateArray(JNIEnv *env, jsize length, jobject initial) {
  return env->NewObjectArray(length, java.date.get(), initial);
}

ProxyInfo *WendaxServiceImpl::getGenericProxyInfo() { return g_genericProxyInfo; }

void WendaxServiceImpl::registerProxyInfo(const IID *iid, ProxyInfo *info) {
  if (iid) proxyInfos[*iid] = info;
}

HRESULT WendaxServiceImpl::getWrappedJavaObject(IJavaObject *wrapper, JNIEnv **envOut, jobject *objectOut) {
  LONG_PTR env = 0;
  LONG_PTR obj = 0;
  HRESULT hr = wrapper->GetObject(&env, &obj);
  if (FAILED(hr)) return hr;
  *envOut = multithreadingEnabled ? WendaxModule::instance().GetThreadEnv() : reinterpret_cast<JNIEnv *>(env);
  *objectOut = reinterpret_cast<jobject>(obj);
  return S_OK;
}

jobject WendaxServiceImpl::newComObjectProxy(JNIEnv *env, ProxyInfo *info, IUnknown *object) {
  if (!object) return nullptr;
  object->AddRef();
  jobject proxy = env->NewObject(info->proxyClass, info->proxyCtor, handleOf(object));
  if (!proxy) object->Release();  // the constructor failed: nobody owns the reference
  return proxy;
}

jobject WendaxServiceImpl::wrapComObject(JNIEnv *env, ProxyInfo *info, IUnknown *object) {
  if (!object) return nullptr;
  wxp::ComPtr<IJavaObject> wrapper;
  if (SUCCEEDED(object->QueryInterface(IID_IJavaObject, wrapper.receive_void())) && wrapper) {
    JNIEnv *boundEnv = nullptr;
    jobject bound = nullptr;
    if (SUCCEEDED(getWrappedJavaObject(wrapper.get(), &boundEnv, &bound)) && bound) return env->NewLocalRef(bound);
  }
  return newComObjectProxy(env, info, object);
}

}  // namespace wendax
