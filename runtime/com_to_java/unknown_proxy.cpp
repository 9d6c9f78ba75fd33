// UnknownProxy: carries a Java object for COM. It answers IUnknown and IJavaObject itself, and
// IDispatch through a dispatch proxy that is part of it (made once, on the first query, so the
// object has one identity). Every other interface is looked up for it by the service (typed
// proxies of bridges) and belongs to that other object.
#include "java_wrapper.h"

namespace wendax {

class UnknownProxy final : public IJavaObject, public JavaBinding {
 public:
  ~UnknownProxy() override {
    if (IDispatch *inner = dispatch_.load(std::memory_order_acquire)) destroyInnerDispatchProxy(inner);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IJavaObject) {
      *ppv = static_cast<IJavaObject *>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IDispatch) {
      IDispatch *inner = nullptr;
      HRESULT hr = dispatchPart(&inner);
      if (FAILED(hr)) return hr;
      *ppv = inner;
      AddRef();  // the inner object counts on this one
      return S_OK;
    }
    ServiceHold s;
    return s ? s->queryJavaInterface(this, &riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }
  STDMETHODIMP GetObject(LONG_PTR *env, LONG_PTR *obj) override { return getObject(env, obj); }
  STDMETHODIMP SetObject(LONG_PTR env, LONG_PTR obj) override { return setObject(env, obj); }

 private:
  // The dispatch proxy of this wrapper; two threads asking first at once keep the first one made.
  HRESULT dispatchPart(IDispatch **out) {
    if ((*out = dispatch_.load(std::memory_order_acquire))) return S_OK;
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject bound = nullptr;
    HRESULT hr = enter(this, s, &env, &bound);
    if (FAILED(hr)) return hr;
    if (!bound) return E_NOINTERFACE;
    LocalFrame frame(env, 16);
    IDispatch *made = nullptr;
    hr = createInnerDispatchProxy(env, bound, this, &made);
    if (FAILED(hr)) return hr;
    IDispatch *first = nullptr;
    if (dispatch_.compare_exchange_strong(first, made, std::memory_order_acq_rel)) {
      *out = made;
    } else {
      destroyInnerDispatchProxy(made);
      *out = first;
    }
    return S_OK;
  }

  std::atomic<IDispatch *> dispatch_{nullptr};
};

UnknownProxy *newUnknownProxy() { return new (std::nothrow) UnknownProxy; }

HRESULT createUnknownProxy(JNIEnv *env, jobject object, IUnknown **out) {
  *out = nullptr;
  UnknownProxy *p = newUnknownProxy();
  if (!p) return E_OUTOFMEMORY;
  wxp::ComPtr<IJavaObject> wrapper;
  p->QueryInterface(IID_IJavaObject, wrapper.receive_void());
  HRESULT hr = wrapper->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(object));
  if (FAILED(hr)) return hr;
  *out = wrapper.release();
  return S_OK;
}

}  // namespace wendax
