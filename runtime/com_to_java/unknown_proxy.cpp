// UnknownProxy: carries a Java object for COM. It answers IUnknown and IJavaObject itself; every
// other interface is looked up for it by the service (typed proxies of bridges, or a dispatch
// proxy for IDispatch), and belongs to that other object.
#include "java_wrapper.h"

namespace wendax {

class UnknownProxy final : public IJavaObject, public JavaBinding {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IJavaObject) {
      *ppv = static_cast<IJavaObject *>(this);
      AddRef();
      return S_OK;
    }
    WendaxServiceImpl *s = g_service;
    return s ? s->queryJavaInterface(this, &riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(this); }
  STDMETHODIMP GetObject(LONG_PTR *env, LONG_PTR *obj) override { return getObject(env, obj); }
  STDMETHODIMP SetObject(LONG_PTR env, LONG_PTR obj) override { return setObject(env, obj); }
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
