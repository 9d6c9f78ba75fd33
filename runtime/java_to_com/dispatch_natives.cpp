// The natives of com.halvex.wendax.Dispatch: late binding from Java to any automation object.
// Objects are created by ProgID or CLSID, or bound by display name; members are resolved with
// GetIDsOfNames and called with IDispatch::Invoke (Dispatch.invokeValues, with Dispatch's own
// value layer, lives in dispatch_values.cpp). A failure leaves a ComException pending with the
// HRESULT and, when the object filled one, the source and description of its EXCEPINFO.
#include <vector>

#include "dispatch_support.h"
#include "guard.h"
#include "handles.h"
#include "natives.h"
#include "WendaxRT_h.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"

namespace wendax {

namespace {

// An EXCEPINFO whose strings are freed at scope exit.
class ScopedExcepInfo {
 public:
  ScopedExcepInfo() : e_{} {}
  ScopedExcepInfo(const ScopedExcepInfo &) = delete;
  ScopedExcepInfo &operator=(const ScopedExcepInfo &) = delete;
  ~ScopedExcepInfo() {
    SysFreeString(e_.bstrSource);
    SysFreeString(e_.bstrDescription);
    SysFreeString(e_.bstrHelpFile);
  }
  EXCEPINFO *get() { return &e_; }
  EXCEPINFO *operator->() { return &e_; }

 private:
  EXCEPINFO e_;
};

// Makes the texts of a filled EXCEPINFO the thread's error information, where throwComException
// finds them. The deferred fill-in runs first when the object left one.
void excepInfoToErrorInfo(EXCEPINFO *e) {
  if (e->pfnDeferredFillIn) {
    e->pfnDeferredFillIn(e);
    e->pfnDeferredFillIn = nullptr;
  }
  if (!e->bstrSource && !e->bstrDescription) return;
  wxp::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return;
  create->SetSource(e->bstrSource);
  create->SetDescription(e->bstrDescription);
  if (e->bstrHelpFile) create->SetHelpFile(e->bstrHelpFile);
  create->SetHelpContext(e->dwHelpContext);
  wxp::ComPtr<IErrorInfo> error;
  if (SUCCEEDED(create.query(error))) SetErrorInfo(0, error.get());
}

// IDispatch::Invoke inside the exception guard; a failure is raised and false returned.
bool invokeGuarded(WendaxServiceImpl *s, JNIEnv *env, IDispatch *disp, DISPID id, WORD flags, DISPPARAMS *params,
                   VARIANT *result) {
  ScopedExcepInfo excep;
  UINT argErr = 0;
  HRESULT hr = S_OK;
  // Error information left on the thread by an earlier call must not describe this one.
  clearErrorInfo();
  if (!guarded(s, env, "Invoke", "COM", disp, [&] {
        hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, excep.get(), &argErr);
      }))
    return raise(s, env, DISP_E_EXCEPTION, false);
  if (SUCCEEDED(hr)) return true;
  excepInfoToErrorInfo(excep.get());
  return raise(s, env, hr, false);
}

IDispatch *dispatchOf(WendaxServiceImpl *s, JNIEnv *env, jlong handle) {
  IDispatch *disp = pointerOf<IDispatch>(handle);
  if (!disp) s->throwComException(env, E_POINTER);
  return disp;
}

// A CLSID from its text, with or without braces (as CLSIDFromProgID hands it to Java), else from
// a ProgID; a ProgID holds no hyphen, so it never parses as a GUID.
HRESULT classIdOf(JNIEnv *env, jstring text, CLSID *out) {
  if (!text) return E_INVALIDARG;
  JavaChars chars(env, text);
  if (chars.size() > 0 && chars.data()[0] == u'{') return parseGuidString(env, text, out);
  if (SUCCEEDED(parseGuidString(env, text, out))) return S_OK;
  wxp::ScopedBstr name(chars.view());
  return CLSIDFromProgID(name.get(), out);
}

// A Java object's DISPID_NEWENUM hands out a java.util.Enumeration, which reaches COM wrapped
// like any other Java object; its elements are walked through the runtime's enumeration proxy.
HRESULT enumeratorOfJavaEnumeration(WendaxServiceImpl *s, JNIEnv *env, IUnknown *object, IEnumVARIANT **out) {
  wxp::ComPtr<IJavaObject> wrapper;
  if (FAILED(object->QueryInterface(IID_IJavaObject, wrapper.receive_void())) || !wrapper) return E_NOINTERFACE;
  JNIEnv *boundEnv = nullptr;
  jobject bound = nullptr;
  HRESULT hr = s->getWrappedJavaObject(wrapper.get(), &boundEnv, &bound);
  if (FAILED(hr)) return hr;
  EnumerationClassInfo *info = g_enumerationClassInfo;
  if (!bound || !info || !env->IsInstanceOf(bound, info->enumerationClass.get())) return E_NOINTERFACE;
  return s->getEnumVariant(env, bound, out);
}

}  // namespace

// The pieces the value layer of Dispatch (dispatch_values.cpp) calls the same way.
bool dispatchInvoke(WendaxServiceImpl *s, JNIEnv *env, IDispatch *disp, DISPID id, WORD flags, DISPPARAMS *params,
                    VARIANT *result) {
  return invokeGuarded(s, env, disp, id, flags, params, result);
}
IDispatch *dispatchOfHandle(WendaxServiceImpl *s, JNIEnv *env, jlong handle) { return dispatchOf(s, env, handle); }
HRESULT dispatchClassId(JNIEnv *env, jstring text, CLSID *out) { return classIdOf(env, text, out); }

}  // namespace wendax

using namespace wendax;

extern "C" {

// Dispatch.createObject(progIdOrClsid): a new object's IDispatch as a handle.
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_Dispatch_createObject(JNIEnv *env, jclass, jstring name) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    CLSID clsid;
    HRESULT hr = classIdOf(env, name, &clsid);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    IDispatch *disp = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void **>(&disp));
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return handleOf(disp);
  });
}

// Dispatch.bindObject(displayName): the IDispatch of the object a display name names.
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_Dispatch_bindObject(JNIEnv *env, jclass, jstring name) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    if (!name) return raise(s, env, E_INVALIDARG, jlong{0});
    JavaChars chars(env, name);
    std::u16string text(chars.view());
    IDispatch *disp = nullptr;
    HRESULT hr = CoGetObject(text.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void **>(&disp));
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return handleOf(disp);
  });
}

// Dispatch.idOfName(handle, name): the DISPID of one member name.
JNIEXPORT jint JNICALL Java_com_halvex_wendax_Dispatch_idOfName(JNIEnv *env, jclass, jlong handle, jstring name) {
  return nativeEntry(env, jint{0}, [&]() -> jint {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    IDispatch *disp = dispatchOf(s, env, handle);
    if (!disp) return 0;
    if (!name) return raise(s, env, E_INVALIDARG, jint{0});
    JavaChars chars(env, name);
    std::u16string text(chars.view());
    LPOLESTR names[1] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = S_OK;
    if (!guarded(s, env, "GetIDsOfNames", "COM", disp,
                 [&] { hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); }))
      return raise(s, env, DISP_E_EXCEPTION, jint{0});
    if (FAILED(hr)) return raise(s, env, hr, jint{0});
    return static_cast<jint>(id);
  });
}

// Dispatch.newEnum(handle): the IEnumVARIANT of a collection (its DISPID_NEWENUM member) as a handle.
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_Dispatch_newEnum(JNIEnv *env, jclass, jlong handle) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    IDispatch *disp = dispatchOf(s, env, handle);
    if (!disp) return 0;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    wxp::ScopedVariant result;
    if (!invokeGuarded(s, env, disp, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                       result.receive()))
      return 0;
    const VARTYPE vt = result.type();
    IUnknown *unknown = (vt == VT_UNKNOWN || vt == VT_DISPATCH) ? result->punkVal : nullptr;
    if (!unknown) return raise(s, env, DISP_E_TYPEMISMATCH, jlong{0});
    IEnumVARIANT *e = nullptr;
    HRESULT hr = S_OK;
    if (!guarded(s, env, "QueryInterface", "COM", unknown,
                 [&] { hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void **>(&e)); }))
      return raise(s, env, DISP_E_EXCEPTION, jlong{0});
    if (hr == E_NOINTERFACE) hr = enumeratorOfJavaEnumeration(s, env, unknown, &e);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return handleOf(e);
  });
}

}  // extern "C"
