// DispatchProxy: late-bound access to any Java object through a WendaxDispatch that stands
// beside it. Arguments arrive last first; arrays passed by reference are written back; results
// reach the client as arrays of VARIANTs.
#include <vector>

#include "direct_calls.h"
#include "java_wrapper.h"
#include "wxp/scoped_safearray.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

HRESULT makeVariantArray(VARIANT *v);

// Replaces the array of a VT_ARRAY VARIANT whose elements are scalars by a vector of VARIANTs
// holding the same values at the same indexes; arrays of VARIANTs get the rule recursively.
HRESULT makeVariantArray(VARIANT *v) {
  if ((v->vt & VT_ARRAY) == 0 || (v->vt & VT_BYREF) != 0 || !v->parray) return S_OK;
  SAFEARRAY *old = v->parray;
  const VARTYPE element = v->vt & VT_TYPEMASK;
  LONG lower = 0, upper = -1;
  HRESULT hr = SafeArrayGetLBound(old, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(old, 1, &upper);
  if (FAILED(hr)) return hr;
  hr = SafeArrayLock(old);
  if (FAILED(hr)) return hr;
  if (element == VT_VARIANT) {
    for (LONG i = lower; i <= upper && SUCCEEDED(hr); ++i) {
      VARIANT *item = nullptr;
      hr = SafeArrayPtrOfIndex(old, &i, reinterpret_cast<void **>(&item));
      if (SUCCEEDED(hr)) hr = makeVariantArray(item);
    }
    HRESULT unlock = SafeArrayUnlock(old);
    return FAILED(hr) ? hr : unlock;
  }
  switch (element) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_BSTR: case VT_BOOL: case VT_UI1: case VT_UI2:
      break;
    default:
      SafeArrayUnlock(old);
      return S_OK;
  }
  wxp::ScopedSafeArray fresh(SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(upper - lower + 1)));
  if (!fresh) {
    SafeArrayUnlock(old);
    return E_OUTOFMEMORY;
  }
  for (LONG i = lower; i <= upper && SUCCEEDED(hr); ++i) {
    void *src = nullptr;
    hr = SafeArrayPtrOfIndex(old, &i, &src);
    if (FAILED(hr)) break;
    VARIANT item;
    VariantInit(&item);
    item.vt = element;
    switch (element) {
      case VT_I2: item.iVal = *static_cast<SHORT *>(src); break;
      case VT_I4: item.lVal = *static_cast<LONG *>(src); break;
      case VT_R4: item.fltVal = *static_cast<FLOAT *>(src); break;
      case VT_R8: item.dblVal = *static_cast<DOUBLE *>(src); break;
      case VT_DATE: item.date = *static_cast<DATE *>(src); break;
      case VT_BOOL: item.boolVal = *static_cast<VARIANT_BOOL *>(src); break;
      case VT_UI1: item.bVal = *static_cast<BYTE *>(src); break;
      case VT_UI2: item.uiVal = *static_cast<USHORT *>(src); break;
      default:  // VT_BSTR: moved, not copied
        item.bstrVal = *static_cast<BSTR *>(src);
        *static_cast<BSTR *>(src) = nullptr;
        break;
    }
    // The new vector's elements start out empty, so storing the moved item in place is a move.
    VARIANT *dst = nullptr;
    hr = SafeArrayPtrOfIndex(fresh.get(), &i, reinterpret_cast<void **>(&dst));
    if (SUCCEEDED(hr)) *dst = item;
    else VariantClear(&item);
  }
  SafeArrayUnlock(old);
  if (FAILED(hr)) return hr;
  SafeArrayDestroy(old);
  v->vt = VT_ARRAY | VT_VARIANT;
  v->parray = fresh.release();
  return S_OK;
}

}  // namespace

class DispatchProxy final : public IJavaObject, public IDispatch, public ISupportErrorInfo, public JavaBinding {
 public:
  // `outer`, when given, is the wrapper this proxy is part of (see createInnerDispatchProxy).
  explicit DispatchProxy(IJavaObject *outer = nullptr) : outer_(outer) {}

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IJavaObject) {
      if (outer_) return outer_->QueryInterface(riid, ppv);
      *ppv = static_cast<IJavaObject *>(this);
    } else if (riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch *>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *ppv = static_cast<ISupportErrorInfo *>(this);
    } else {
      ServiceHold s;
      return s ? s->queryJavaInterface(this, &riid, ppv) : E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_ ? outer_->AddRef() : addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_ ? outer_->Release() : release(); }
  STDMETHODIMP GetObject(LONG_PTR *env, LONG_PTR *obj) override { return getObject(env, obj); }
  // Another object need not be of the class whose methods the direct calls know: a proxy bound
  // again makes every call through the dispatch object.
  STDMETHODIMP SetObject(LONG_PTR env, LONG_PTR obj) override {
    directTable_.store(0, std::memory_order_relaxed);
    return setObject(env, obj);
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  STDMETHODIMP GetTypeInfoCount(UINT *count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override {
    if (!ids || !names) return E_INVALIDARG;
    ids[0] = DISPID_UNKNOWN;
    if (count != 1) return DISP_E_UNKNOWNNAME;
    if (!names[0]) return E_INVALIDARG;
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject bound = nullptr;
    HRESULT hr = enter(this, s, &env, &bound);
    if (FAILED(hr)) return hr;
    LocalFrame frame(env, 16);
    LocalRef<jstring> name(env, new_java_string(env, std::u16string_view(names[0], wxp::u16len(names[0]))));
    jint id = name ? env->CallIntMethod(dispatchObject(), g_dispatchClassInfo->getIdOfName, name.get()) : 0;
    HRESULT report = s->reportJavaException(env);
    if (SUCCEEDED(report)) ids[0] = id;
    return report;
  }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *excepInfo,
                      UINT *argErr) override {
    if (!params) return E_INVALIDARG;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put && params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (!put && params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    ServiceHold s;
    JNIEnv *env = nullptr;
    jobject bound = nullptr;
    HRESULT hr = enter(this, s, &env, &bound);
    if (FAILED(hr)) return hr;
    // A step that fails from here on ends Invoke with its HRESULT; what Java threw is dropped
    // with it rather than left pending on a thread COM called.
    auto fail = [env](HRESULT failure) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      return failure;
    };

    DirectCallKey key;
    const bool keyed = directCallKey(directTable_.load(std::memory_order_relaxed), id, flags, *params, &key);
    const DirectCall *direct = keyed ? g_dispatchClassInfo->directCalls.find(key) : nullptr;
    if (direct && direct->method) {
      wxp::ScopedVariant local;
      const bool threw = invokeDirect(s, env, bound, *direct, *params, local.receive());
      if (!threw) {
        hr = makeVariantArray(local.ptr());
        if (FAILED(hr)) return fail(hr);
      }
      return complete(s, env, threw, local, result, excepInfo, argErr);
    }

    LocalFrame frame(env, 16);
    const UINT n = params->cArgs;
    // Each step below runs only while no Java exception is pending; the first one that leaves one
    // ends the call, which then reports it and writes nothing back to the client.
    auto pending = [env] { return env->ExceptionCheck() == JNI_TRUE; };

    LocalRef<jobjectArray> args(env, s->newObjectArray(env, static_cast<jsize>(n), nullptr));
    for (UINT i = 0; args && i < n && !pending(); ++i) {
      VARIANT *arg = &params->rgvarg[i];
      wxp::ScopedVariant copy;
      const VARIANT *source = arg;
      VARIANT arrayView;
      if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        source = arg->pvarVal;
        if (source && source->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
          VariantInit(&arrayView);
          arrayView.vt = VT_ARRAY | VT_VARIANT;
          arrayView.parray = *source->pparray;
          source = &arrayView;
        }
      } else if (arg->vt & VT_BYREF) {
        hr = VariantCopyInd(copy.receive(), arg);
        if (FAILED(hr)) return hr;
        source = copy.get();
      }
      LocalRef<jobject> value(env, source ? s->toJavaObject(env, source) : nullptr);
      if (!pending()) env->SetObjectArrayElement(args.get(), static_cast<jsize>(n - 1 - i), value.get());
    }

    LocalRef<jobject> returned;
    if (args && !pending())
      returned = LocalRef<jobject>(env, env->CallObjectMethod(dispatchObject(), g_dispatchClassInfo->invoke,
                                                             static_cast<jint>(id),
                                                             static_cast<jint>(static_cast<unsigned short>(flags)),
                                                             args.get()));
    // The first call of a key tells how to make the later ones.
    if (keyed && !direct && args && !pending()) learnDirectCall(env, dispatchObject(), args.get(), key);

    // Arrays that the client passed by reference inside a VARIANT come back as changed: all of
    // them are converted first, and written back only when every conversion succeeded.
    struct WriteBack {
      VARIANT *target;
      wxp::ScopedVariant value;
    };
    std::vector<WriteBack> writeBacks;
    for (UINT i = 0; i < n && !pending(); ++i) {
      VARIANT *arg = &params->rgvarg[i];
      if (arg->vt != (VT_BYREF | VT_VARIANT) || !arg->pvarVal) continue;
      VARIANT *target = arg->pvarVal;
      if (!(target->vt & VT_ARRAY)) continue;
      LocalRef<jobject> element(env, env->GetObjectArrayElement(args.get(), static_cast<jsize>(n - 1 - i)));
      WriteBack w{target, {}};
      if (!pending()) s->toVariant(env, element.get(), w.value.receive());
      if (pending()) break;
      hr = makeVariantArray(w.value.ptr());
      if (FAILED(hr)) return fail(hr);
      writeBacks.push_back(std::move(w));
    }

    wxp::ScopedVariant local;
    if (!pending()) {
      s->toVariant(env, returned.get(), local.receive());
      if (!pending()) {
        hr = makeVariantArray(local.ptr());
        if (FAILED(hr)) return fail(hr);
      }
    }

    if (!pending()) {
      for (WriteBack &w : writeBacks) {
        if (!(w.target->vt & VT_BYREF)) {
          hr = VariantClear(w.target);
          if (FAILED(hr)) return fail(hr);
          *w.target = w.value.release();
        } else {
          hr = SafeArrayDestroy(*w.target->pparray);
          if (FAILED(hr)) return fail(hr);
          VARIANT fresh = w.value.release();
          *w.target->pparray = (fresh.vt & VT_ARRAY) ? fresh.parray : nullptr;
          if (!(fresh.vt & VT_ARRAY)) VariantClear(&fresh);
        }
      }
    }

    return complete(s, env, true, local, result, excepInfo, argErr);
  }

  // The WendaxDispatch beside the bound object: the binding's companion reference.
  jobject dispatchObject() const { return companion_.get(); }
  void setDispatchObject(GlobalRef<jobject> global) { companion_ = std::move(global); }
  // The member table of the dispatch object for direct calls (0: none), set once bound.
  void setDirectTable(jint table) { directTable_.store(table, std::memory_order_relaxed); }
  void destroyInner() {
    dropBinding();
    delete this;
  }

 private:
  // The end of every call. A Java exception, when one may be pending, is cleared and described:
  // the HRESULT of a ComException with a success code, else DISP_E_EXCEPTION or the ComException's
  // failure code with the texts in *excepInfo. Without one the result goes to the client.
  static HRESULT complete(WendaxServiceImpl *s, JNIEnv *env, bool mayHaveThrown, wxp::ScopedVariant &local,
                          VARIANT *result, EXCEPINFO *excepInfo, UINT *argErr) {
    EXCEPINFO info{};
    if (mayHaveThrown) s->describeJavaException(env, &info);
    if (FAILED(info.scode)) {
      if (excepInfo) {
        *excepInfo = info;
      } else {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
      }
    } else if (result && SUCCEEDED(VariantClear(result))) {
      *result = local.release();
    }
    if (argErr) *argErr = 0;
    return info.scode;
  }

  IJavaObject *outer_;  // not owned: the wrapper owns this object
  std::atomic<jint> directTable_{0};
};

namespace {

// Binds `p` to `object` through a dispatch object: `object` itself when it is a WendaxDispatch,
// else a new WendaxDispatch over it.
HRESULT bindDispatchProxy(JNIEnv *env, jobject object, DispatchProxy *p) {
  const DispatchClassInfo *info = g_dispatchClassInfo;
  ServiceHold s;
  if (!info || !s) return E_UNEXPECTED;
  LocalRef<jobject> dispatch;
  LocalRef<jobject> wrapped;
  if (object && env->IsInstanceOf(object, info->dispatchClass.get())) {
    dispatch = LocalRef<jobject>(env, env->NewLocalRef(object));
    wrapped = LocalRef<jobject>(env, env->CallObjectMethod(object, info->getWrappedObject));
  } else {
    dispatch = LocalRef<jobject>(env, env->NewObject(info->dispatchClass.get(), info->ctor, object, JNI_FALSE));
    wrapped = LocalRef<jobject>(env, object ? env->NewLocalRef(object) : nullptr);
  }
  if (!dispatch || env->ExceptionCheck()) return s->reportJavaException(env);
  p->setDispatchObject(GlobalRef<jobject>::make(env, dispatch.get()));
  HRESULT hr = p->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(wrapped.get()));
  if (SUCCEEDED(hr)) p->setDirectTable(env->GetIntField(dispatch.get(), info->directTable));
  return hr;
}

}  // namespace

HRESULT createDispatchProxy(JNIEnv *env, jobject object, IDispatch **out) {
  *out = nullptr;
  auto *p = new (std::nothrow) DispatchProxy;
  if (!p) return E_OUTOFMEMORY;
  wxp::ComPtr<IDispatch> d;
  p->QueryInterface(IID_IDispatch, d.receive_void());
  HRESULT hr = bindDispatchProxy(env, object, p);
  if (FAILED(hr)) return hr;
  *out = d.release();
  return S_OK;
}

HRESULT createInnerDispatchProxy(JNIEnv *env, jobject object, IJavaObject *outer, IDispatch **inner) {
  *inner = nullptr;
  auto *p = new (std::nothrow) DispatchProxy(outer);
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = bindDispatchProxy(env, object, p);
  if (FAILED(hr)) {
    p->destroyInner();
    return hr;
  }
  *inner = static_cast<IDispatch *>(p);
  return S_OK;
}

void destroyInnerDispatchProxy(IDispatch *inner) { static_cast<DispatchProxy *>(inner)->destroyInner(); }

}  // namespace wendax
