// EnumerationProxy: a java.util.Enumeration as IEnumVARIANT. A null element ends the
// enumerator; Reset cannot restart a Java enumeration; Clone calls the enumeration's clone().
#include "java_wrapper.h"

namespace wendax {

// Lets a COM client walk a Java enumeration in batches. Next and Skip both pull elements through
// take, which moves the one cursor kept by the Java object, so what either consumes is gone for
// the other. Next, Skip and Clone first go through enter for the JNI environment and the bound
// object, then work inside a local frame. createEnumerationProxy binds the object with SetObject
// before the client receives the pointer.
class EnumerationProxy final : public IJavaObject, public IEnumVARIANT, public ISupportErrorInfo, public JavaBinding {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IJavaObject) {
      *ppv = static_cast<IJavaObject *>(this);
    } else if (riid == IID_IEnumVARIANT) {
      *ppv = static_cast<IEnumVARIANT *>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *ppv = static_cast<ISupportErrorInfo *>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }
  STDMETHODIMP GetObject(LONG_PTR *env, LONG_PTR *obj) override { return getObject(env, obj); }
  STDMETHODIMP SetObject(LONG_PTR env, LONG_PTR obj) override { return setObject(env, obj); }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  STDMETHODIMP Next(ULONG count, VARIANT *variants, ULONG *fetched) override {
    if (fetched) *fetched = 0;
    if (!variants) return E_INVALIDARG;
    // Every slot is made empty before anything else can fail, so the VariantClear loop below may
    // run over all of them, including those never filled.
    for (ULONG i = 0; i < count; ++i) VariantInit(&variants[i]);
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject enumeration = nullptr;
    HRESULT hr = enter(this, s, &env, &enumeration);
    if (FAILED(hr)) return hr;
    LocalFrame frame(env, 16);
    ULONG taken = 0;
    // The first element whose conversion throws ends the walk; reportJavaException reports it.
    while (taken < count) {
      // The reference lives for one turn of the loop, so a large count does not pile up local
      // references in the frame.
      LocalRef<jobject> element(env, take(env, enumeration));
      if (!element) break;
      s->toVariant(env, element.get(), &variants[taken]);
      ++taken;
      if (env->ExceptionCheck()) break;
    }
    // take returns null both at the end and after an exception; only this check tells the two
    // apart.
    hr = s->reportJavaException(env);
    if (FAILED(hr)) {
      // A failed batch delivers nothing: elements converted earlier are cleared too and *fetched
      // stays 0, although the Java cursor has already moved past them.
      for (ULONG i = 0; i < count; ++i) VariantClear(&variants[i]);
      return hr;
    }
    if (fetched) *fetched = taken;
    // With three elements left, a count of 5 gives *fetched 3 and S_FALSE; a count of 0 gives S_OK
    // without asking the enumeration.
    return taken == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG count) override {
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject enumeration = nullptr;
    HRESULT hr = enter(this, s, &env, &enumeration);
    if (FAILED(hr)) return hr;
    LocalFrame frame(env, 16);
    ULONG skipped = 0;
    while (skipped < count) {
      // Elements are fetched but not converted, so one that toVariant could not handle can still
      // be skipped.
      LocalRef<jobject> element(env, take(env, enumeration));
      if (!element) break;
      ++skipped;
    }
    hr = s->reportJavaException(env);
    if (FAILED(hr)) return hr;
    return skipped == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Reset() override { return S_FALSE; }

  STDMETHODIMP Clone(IEnumVARIANT **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject enumeration = nullptr;
    HRESULT hr = enter(this, s, &env, &enumeration);
    if (FAILED(hr)) return hr;
    LocalFrame frame(env, 16);
    LocalRef<jobject> copy;
    LocalRef<jclass> cls(env, env->GetObjectClass(enumeration));
    // Every class inherits clone() from Object and JNI ignores its protected access, so the
    // look-up also works without an override. An object that is not Cloneable then throws, and
    // reportJavaException turns that into the HRESULT.
    jmethodID clone = env->GetMethodID(cls.get(), "clone", "()Ljava/lang/Object;");
    if (clone) copy = LocalRef<jobject>(env, env->CallObjectMethod(enumeration, clone));
    hr = s->reportJavaException(env);
    if (FAILED(hr)) return hr;
    return s->getEnumVariant(env, copy.get(), out);
  }

 private:
  // The next element, or null when there is none.
  static jobject take(JNIEnv *env, jobject enumeration) {
    const EnumerationClassInfo *info = g_enumerationClassInfo;
    if (!info || !enumeration) return nullptr;
    const jboolean more = env->CallBooleanMethod(enumeration, info->hasMoreElements);
    // The exception is tested first because the returned boolean means nothing while one is
    // pending. It stays pending for the caller to report.
    if (env->ExceptionCheck() || !more) return nullptr;
    jobject element = env->CallObjectMethod(enumeration, info->nextElement);
    return env->ExceptionCheck() ? nullptr : element;
  }
};

EnumerationProxy *newEnumerationProxy() { return new (std::nothrow) EnumerationProxy; }

HRESULT createEnumerationProxy(JNIEnv *env, jobject enumeration, IEnumVARIANT **out) {
  *out = nullptr;
  EnumerationProxy *p = newEnumerationProxy();
  if (!p) return E_OUTOFMEMORY;
  wxp::ComPtr<IEnumVARIANT> e;
  // From here `e` holds the reference: an early return drops it, and release() hands it to the
  // caller.
  p->QueryInterface(IID_IEnumVARIANT, e.receive_void());
  wxp::ComPtr<IJavaObject> wrapper;
  HRESULT hr = e.query(wrapper);
  if (SUCCEEDED(hr))
    hr = wrapper->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(enumeration));
  if (FAILED(hr)) return hr;
  *out = e.release();
  return S_OK;
}

}  // namespace wendax
