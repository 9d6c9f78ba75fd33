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

namespace {

// Holds on the service object: all of them, and the calling thread's.
std::atomic<long> g_holds{0};
thread_local long t_holds = 0;
std::atomic<ULONG_PTR> g_generations{0};

std::atomic_ref<WendaxServiceImpl *> servicePointer() { return std::atomic_ref<WendaxServiceImpl *>(g_service); }

}  // namespace

ServiceHold::ServiceHold() noexcept : held_(true) {
  ++t_holds;
  g_holds.fetch_add(1, std::memory_order_seq_cst);
  service_ = servicePointer().load(std::memory_order_seq_cst);
}

ServiceHold::~ServiceHold() {
  if (!held_) return;
  --t_holds;
  g_holds.fetch_sub(1, std::memory_order_seq_cst);
}

bool serviceHeldByThisThread() { return t_holds > 0; }

void publishService(WendaxServiceImpl *service) { servicePointer().store(service, std::memory_order_seq_cst); }

WendaxServiceImpl *withdrawService() {
  WendaxServiceImpl *service = servicePointer().exchange(nullptr, std::memory_order_seq_cst);
  // A holder that came in before the exchange still works against the object; later ones find
  // none. This thread's own holds (none when Finalize is called from Java) are not waited for.
  while (g_holds.load(std::memory_order_seq_cst) > t_holds) Sleep(1);
  return service;
}

WendaxServiceImpl::WendaxServiceImpl() : generation(++g_generations) {
  InitializeCriticalSection(&releaseLock);
  lockInitialized_ = true;
}

void WendaxServiceImpl::setApartment(bool mta) {
  inMta = mta;
  if (mta) return;
  staThreadId = GetCurrentThreadId();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &staThread, THREAD_ALL_ACCESS, FALSE,
                  0);
}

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
  // Always the calling thread's own environment: the one recorded at binding belongs to the binding
  // thread, which may have ended. On the binding thread the two are the same.
  JNIEnv *current = WendaxModule::instance().GetThreadEnv();
  *envOut = current ? current : reinterpret_cast<JNIEnv *>(env);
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
