// Java objects to COM objects (getComObject, queryJavaInterface, getEnumVariant) and the natives
// that walk COM enumerators and wrap Java objects for COM.
#include "../com_to_java/java_wrapper.h"
#include "guard.h"
#include "handles.h"
#include "natives.h"
#include "wxp/scoped_variant.h"

namespace wendax {

namespace {

// Creates a coclass that calls a Java object, as interface `iid`, and binds the object into it.
HRESULT createBoundProxy(JNIEnv *env, const CLSID &clsid, const IID &iid, jobject object, wxp::ComPtr<IUnknown> &out) {
  wxp::ComPtr<IUnknown> created;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, created.receive_void());
  if (FAILED(hr)) return hr;
  wxp::ComPtr<IJavaObject> wrapper;
  // A coclass without IJavaObject can't be bound, so the whole creation fails and `created`
  // releases it.
  hr = created->QueryInterface(IID_IJavaObject, wrapper.receive_void());
  if (SUCCEEDED(hr)) hr = wrapper->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(object));
  // `out` is set only after binding, so a caller never receives a proxy without its Java object.
  if (SUCCEEDED(hr)) out = std::move(created);
  return hr;
}

// Hands out `object` as `iid`, or as it is without one.
HRESULT handOut(wxp::ComPtr<IUnknown> object, const IID *iid, void **out) {
  // The parameter owns one reference. Without an IID it moves to the caller; with one, the query
  // adds the caller's reference and the parameter drops its own on return, so the caller gets
  // exactly one either way.
  if (!iid) {
    *out = object.release();
    return S_OK;
  }
  return object->QueryInterface(*iid, out);
}

}  // namespace

// Tries the cases in a fixed order: a null object, a Java object that already stands for a COM
// object, an explicit coclass, a WendaxDispatch, then what getComProxyIds says of the object's
// class. A null object or an empty handle gives S_OK with a null `out`, so success alone does not
// promise a pointer.
HRESULT WendaxServiceImpl::getComObject(JNIEnv *env, const CLSID *clsid, const IID *iid, jobject object, void **out) {
  *out = nullptr;
  if (!object) return S_OK;
  if (env->IsInstanceOf(object, java.nativeObject.get())) {
    jlong handle = env->CallLongMethod(object, java.nativeObjectHandle, nullptr);
    // The handle means nothing after an exception, so the exception is turned into an HRESULT
    // before the value is used.
    if (env->ExceptionCheck()) return reportJavaException(env);
    IUnknown *p = pointerOf(handle);
    if (!p) return S_OK;
    return handOut(wxp::ComPtr<IUnknown>(p), iid, out);
  }
  if (clsid) {
    if (!iid) return E_POINTER;
    wxp::ComPtr<IUnknown> created;
    HRESULT hr = createBoundProxy(env, *clsid, *iid, object, created);
    if (SUCCEEDED(hr)) *out = created.release();
    return hr;
  }
  // Applies only when no IID is given; a caller that names an interface goes on to the lookup by
  // class.
  if (!iid && g_dispatchClassInfo && env->IsInstanceOf(object, g_dispatchClassInfo->dispatchClass.get()))
    return createDispatchProxy(env, object, reinterpret_cast<IDispatch **>(out));

  LocalRef<jclass> cls(env, env->GetObjectClass(object));
  LocalRef<jobjectArray> ids(env, static_cast<jobjectArray>(
                                      env->CallStaticObjectMethod(java.utilities.get(), java.getComProxyIds, cls.get())));
  // Called whether or not the lookup threw, since no further JNI call may follow with an exception
  // pending.
  HRESULT hr = reportJavaException(env);
  if (FAILED(hr)) return hr;
  wxp::ComPtr<IUnknown> created;
  // A null array means that the class names no proxy of its own and gets the plain IUnknown one.
  // Otherwise element 0 is the CLSID and element 1 the IID.
  if (!ids) {
    hr = createUnknownProxy(env, object, created.receive());
  } else {
    GUID proxyClsid, proxyIid;
    LocalRef<jstring> clsidText(env, static_cast<jstring>(env->GetObjectArrayElement(ids.get(), 0)));
    LocalRef<jstring> iidText(env, static_cast<jstring>(env->GetObjectArrayElement(ids.get(), 1)));
    hr = parseGuidString(env, clsidText.get(), &proxyClsid);
    if (SUCCEEDED(hr)) hr = parseGuidString(env, iidText.get(), &proxyIid);
    if (SUCCEEDED(hr)) hr = createBoundProxy(env, proxyClsid, proxyIid, object, created);
  }
  if (FAILED(hr)) return hr;
  // The proxy was created as the class's own interface, so the one asked for still has to be
  // queried.
  return handOut(std::move(created), iid, out);
}

// Answers an interface query on a wrapped Java object by building a further proxy for the same
// object. Registered interfaces come first; the built-in dispatch and enumeration proxies serve
// only IIDs with no entry in proxyInfos.
HRESULT WendaxServiceImpl::queryJavaInterface(IJavaObject *wrapper, const IID *iid, void **out) {
  *out = nullptr;
  JNIEnv *env = nullptr;
  jobject object = nullptr;
  HRESULT hr = getWrappedJavaObject(wrapper, &env, &object);
  if (FAILED(hr)) return hr;
  if (!object || !env) return E_NOINTERFACE;
  auto found = proxyInfos.find(*iid);
  if (found == proxyInfos.end()) {
    if (*iid == IID_IDispatch) return createDispatchProxy(env, object, reinterpret_cast<IDispatch **>(out));
    // A Java enumeration is also an enumerator for COM clients: what a collection's
    // DISPID_NEWENUM hands out through WendaxDispatch reaches For Each as IEnumVARIANT.
    if (*iid == IID_IEnumVARIANT && g_enumerationClassInfo &&
        env->IsInstanceOf(object, g_enumerationClassInfo->enumerationClass.get()))
      return createEnumerationProxy(env, object, reinterpret_cast<IEnumVARIANT **>(out));
    return E_NOINTERFACE;
  }
  ProxyInfo *info = found->second;
  // Having a proxy for the interface is not enough: the Java object must implement the matching
  // Java interface, or calls through the proxy would have no target.
  if (!info->interfaceClass || !env->IsInstanceOf(object, info->interfaceClass)) return E_NOINTERFACE;
  wxp::ComPtr<IJavaObject> created;
  hr = CoCreateInstance(info->comProxyClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IJavaObject, created.receive_void());
  if (FAILED(hr)) return hr;
  // Queried before binding, so a coclass that lacks the interface is dropped without ever being
  // given the Java object.
  hr = created->QueryInterface(*iid, out);
  if (SUCCEEDED(hr)) {
    hr = created->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(object));
    if (FAILED(hr)) {
      // The query has already given `out` a reference of its own, which `created` does not cover;
      // it is returned here because a failed call hands out nothing.
      static_cast<IUnknown *>(*out)->Release();
      *out = nullptr;
    }
  }
  return hr;
}

HRESULT WendaxServiceImpl::getEnumVariant(JNIEnv *env, jobject enumeration, IEnumVARIANT **out) {
  *out = nullptr;
  // S_FALSE passes a SUCCEEDED test, so callers have to check the pointer as well.
  if (!enumeration) return S_FALSE;
  return createEnumerationProxy(env, enumeration, out);
}

}  // namespace wendax

using namespace wendax;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_NewUnknown(JNIEnv *env, jclass, jobject javaObject) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    IUnknown *unknown = nullptr;
    HRESULT hr = createUnknownProxy(env, javaObject, &unknown);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    // The proxy's reference passes to the handle, which Java must release like any other.
    return handleOf(unknown);
  });
}

JNIEXPORT jobject JNICALL Java_com_halvex_wendax_NativeObject_EnumNext(JNIEnv *env, jclass, jlong handle) {
  return nativeEntry(env, jobject{nullptr}, [&]() -> jobject {
    ServiceHold s = requireService(env);
    auto *e = pointerOf<IEnumVARIANT>(handle);
    if (!s) return nullptr;
    if (!e) return raise(s, env, E_POINTER, jobject{nullptr});
    wxp::ScopedVariant v;
    HRESULT hr = S_OK;
    if (!guarded(s, env, "Next", "IEnumVARIANT", e, [&] { hr = e->Next(1, v.receive(), nullptr); }))
      hr = DISP_E_EXCEPTION;
    // At the end of the enumeration Next returns S_FALSE, which is no failure: nothing is raised,
    // and the variant is converted as Next left it.
    if (FAILED(hr)) return raise(s, env, hr, jobject{nullptr});
    return s->toJavaObject(env, v.get());
  });
}

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_EnumClone(JNIEnv *env, jclass, jlong handle) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    auto *e = pointerOf<IEnumVARIANT>(handle);
    if (!s) return 0;
    if (!e) return raise(s, env, E_POINTER, jlong{0});
    wxp::ComPtr<IEnumVARIANT> copy;
    HRESULT hr = S_OK;
    if (!guarded(s, env, "Clone", "IEnumVARIANT", e, [&] { hr = e->Clone(copy.receive()); })) hr = DISP_E_EXCEPTION;
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    // The clone has its own reference and position, so both handles advance and are released
    // independently.
    return handleOf(copy.release());
  });
}

}  // extern "C"
