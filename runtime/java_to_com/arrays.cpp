// Arrays across the bridge: primitive arrays in bulk (one memory copy from a Java array's own
// memory into a SAFEARRAY, one JNI region call the other way), strings, dates, VARIANTs and
// interfaces element by element.
#include "arrays.h"

#include "java_strings.h"

#include <cstring>
#include <vector>

#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_safearray.h"
#include "wxp/scoped_variant.h"

namespace wendax {

namespace {

constexpr char16_t kMultidimensional[] = u"WendaxServiceImpl::getSafeArray: multidimensional SAFEARRAY";
constexpr char16_t kUnsupported[] = u"WendaxServiceImpl::getSafeArray: unsupported SAFEARRAY element";

// A primitive element type: its Java array kind and its size in the SAFEARRAY.
struct Primitive {
  BoxKind kind;
  size_t size;
};

// The kinds of element that read differently out of a SAFEARRAY.
enum class ElementKind { kPrimitive, kDate, kString, kVariant, kInterface, kOther };

ElementKind kindOf(VARTYPE element) {
  switch (element & VT_TYPEMASK) {
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_I2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_R4: case VT_R8: return ElementKind::kPrimitive;
    case VT_DATE: return ElementKind::kDate;
    case VT_BSTR: return ElementKind::kString;
    case VT_VARIANT: return ElementKind::kVariant;
    case VT_UNKNOWN: case VT_DISPATCH: return ElementKind::kInterface;
    default: return ElementKind::kOther;
  }
}

bool primitiveOf(VARTYPE element, Primitive *out) {
  switch (element) {
    case VT_BOOL: *out = {kBoolean, 2}; return true;
    case VT_I1:
    case VT_UI1: *out = {kByte, 1}; return true;
    case VT_UI2: *out = {kCharacter, 2}; return true;
    case VT_I2: *out = {kShort, 2}; return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: *out = {kInteger, 4}; return true;
    case VT_R4: *out = {kFloat, 4}; return true;
    case VT_R8: *out = {kDouble, 8}; return true;
    default: return false;
  }
}

jarray newPrimitiveArray(JNIEnv *env, BoxKind kind, jsize n) {
  switch (kind) {
    case kBoolean: return env->NewBooleanArray(n);
    case kByte: return env->NewByteArray(n);
    case kCharacter: return env->NewCharArray(n);
    case kShort: return env->NewShortArray(n);
    case kInteger: return env->NewIntArray(n);
    case kFloat: return env->NewFloatArray(n);
    default: return env->NewDoubleArray(n);
  }
}

// Copies `n` elements of `data` (SAFEARRAY layout) into the Java array in one region call.
void setRegion(JNIEnv *env, BoxKind kind, jarray a, jsize n, const void *data) {
  switch (kind) {
    case kBoolean: {
      std::vector<jboolean> values(static_cast<size_t>(n));
      const auto *bools = static_cast<const VARIANT_BOOL *>(data);
      for (jsize i = 0; i < n; ++i) values[i] = bools[i] != 0 ? JNI_TRUE : JNI_FALSE;
      env->SetBooleanArrayRegion(static_cast<jbooleanArray>(a), 0, n, values.data());
      break;
    }
    case kByte: env->SetByteArrayRegion(static_cast<jbyteArray>(a), 0, n, static_cast<const jbyte *>(data)); break;
    case kCharacter: env->SetCharArrayRegion(static_cast<jcharArray>(a), 0, n, static_cast<const jchar *>(data)); break;
    case kShort: env->SetShortArrayRegion(static_cast<jshortArray>(a), 0, n, static_cast<const jshort *>(data)); break;
    case kInteger: env->SetIntArrayRegion(static_cast<jintArray>(a), 0, n, static_cast<const jint *>(data)); break;
    case kFloat: env->SetFloatArrayRegion(static_cast<jfloatArray>(a), 0, n, static_cast<const jfloat *>(data)); break;
    default: env->SetDoubleArrayRegion(static_cast<jdoubleArray>(a), 0, n, static_cast<const jdouble *>(data)); break;
  }
}

// Copies the `n` elements of the primitive Java array `a`, of the kind of `p`, into `data`
// (SAFEARRAY layout): one memory copy straight from the array's own memory, or for booleans
// their conversion to VARIANT_BOOL on the way. (The region calls go through the JVM's
// element-wise copy loops, measurably slower than a memory copy of large arrays.) Nothing
// between the critical get and its release calls JNI or blocks.
HRESULT getElements(JNIEnv *env, const Primitive &p, jarray a, jsize n, void *data) {
  void *elements = env->GetPrimitiveArrayCritical(a, nullptr);
  if (!elements) return E_OUTOFMEMORY;
  if (p.kind == kBoolean) {
    const auto *from = static_cast<const jboolean *>(elements);
    auto *to = static_cast<VARIANT_BOOL *>(data);
    for (jsize i = 0; i < n; ++i) to[i] = from[i] ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    std::memcpy(data, elements, static_cast<size_t>(n) * p.size);
  }
  env->ReleasePrimitiveArrayCritical(a, elements, JNI_ABORT);
  return S_OK;
}

// Runs `use` on the array's data from the element at index `lower`, with the array locked.
template <typename F>
HRESULT withData(SAFEARRAY *sa, LONG lower, F &&use) {
  HRESULT hr = SafeArrayLock(sa);
  if (FAILED(hr)) return hr;
  void *first = nullptr;
  hr = SafeArrayPtrOfIndex(sa, &lower, &first);
  if (SUCCEEDED(hr)) hr = use(first);
  HRESULT unlock = SafeArrayUnlock(sa);
  return FAILED(hr) ? hr : unlock;
}

}  // namespace

HRESULT getSafeArray(WendaxServiceImpl &s, JNIEnv *env, ProxyInfo *info, SAFEARRAY *sa, VARTYPE type, jobject *out) {
  *out = nullptr;
  if (!sa) return S_OK;
  if (SafeArrayGetDim(sa) != 1) {
    s.trace(env, std::u16string_view(kMultidimensional));
    return E_FAIL;
  }
  LONG lower = 0, upper = -1;
  HRESULT hr = SafeArrayGetLBound(sa, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(sa, 1, &upper);
  if (FAILED(hr)) return hr;
  const jsize count = static_cast<jsize>(static_cast<LONGLONG>(upper) - lower + 1);
  const VARTYPE element = type & VT_TYPEMASK;
  const JavaCache &java = s.java;
  // The elements are read as the type names them; an array whose elements are of another size
  // (a caller naming VT_VARIANT with further flags for an array of VARIANTs, say) would be
  // copied over the wrong memory, so it is refused as an unsupported element.
  auto refuse = [&] {
    s.trace(env, std::u16string_view(kUnsupported));
    return E_FAIL;
  };
  const UINT elementSize = SafeArrayGetElemsize(sa);
  // What the array says it holds, when it says it: the same kind of element is required.
  VARTYPE held = VT_EMPTY;
  const bool knowsType = SUCCEEDED(SafeArrayGetVartype(sa, &held));
  auto holds = [&](ElementKind kind) { return !knowsType || kindOf(held) == kind; };

  Primitive primitive;
  if (primitiveOf(element, &primitive)) {
    if (elementSize != primitive.size || !holds(ElementKind::kPrimitive)) return refuse();
    if (count <= 0) return E_FAIL;  // no first element to copy from
    LocalRef<jarray> array(env, newPrimitiveArray(env, primitive.kind, count));
    if (!array) return E_OUTOFMEMORY;
    // Straight from the SAFEARRAY's memory into the Java array.
    hr = withData(sa, lower, [&](void *first) {
      setRegion(env, primitive.kind, array.get(), count, first);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    *out = array.release();
    return S_OK;
  }

  jclass elementClass;
  switch (element) {
    case VT_DATE: elementClass = java.date.get(); break;
    case VT_BSTR: elementClass = java.string.get(); break;
    case VT_VARIANT:
      elementClass = type == (VT_ARRAY | VT_VARIANT) ? java.object.get()
                                                     : (info && info->interfaceClass ? info->interfaceClass : java.object.get());
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN: elementClass = info && info->interfaceClass ? info->interfaceClass : java.object.get(); break;
    default: return refuse();
  }
  const bool variants = element == VT_VARIANT && type == (VT_ARRAY | VT_VARIANT);
  const ElementKind kind = element == VT_DATE ? ElementKind::kDate
                           : element == VT_BSTR ? ElementKind::kString
                           : variants           ? ElementKind::kVariant
                                                : ElementKind::kInterface;
  const UINT expected = kind == ElementKind::kDate     ? sizeof(DATE)
                        : kind == ElementKind::kString  ? sizeof(BSTR)
                        : kind == ElementKind::kVariant ? sizeof(VARIANT)
                                                        : sizeof(IUnknown *);
  if (elementSize != expected || !holds(kind)) return refuse();
  LocalRef<jobjectArray> array(env, env->NewObjectArray(count > 0 ? count : 0, elementClass, nullptr));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = lower; i <= upper; ++i) {
    LocalRef<jobject> item;
    if (element == VT_DATE) {
      DATE d = 0;
      hr = SafeArrayGetElement(sa, &i, &d);
      if (FAILED(hr)) return hr;
      item = LocalRef<jobject>(env, s.toJavaDate(env, d));
    } else if (element == VT_BSTR) {
      wxp::ScopedBstr b;
      hr = SafeArrayGetElement(sa, &i, b.receive());
      if (FAILED(hr)) return hr;
      item = LocalRef<jobject>(env, bstrToJava(env, b.get()));
    } else if (type == (VT_ARRAY | VT_VARIANT)) {
      wxp::ScopedVariant v;
      hr = SafeArrayGetElement(sa, &i, v.receive());
      if (FAILED(hr)) return hr;
      item = LocalRef<jobject>(env, s.toJavaObject(env, v.get()));
    } else {
      wxp::ComPtr<IUnknown> p;
      hr = SafeArrayGetElement(sa, &i, p.receive());
      if (FAILED(hr)) return hr;
      item = LocalRef<jobject>(env, s.wrapComObject(env, info, p.get()));
    }
    // A conversion that threw, or an element that is not of the array's class (an interface
    // proxy of the wrong kind: ArrayStoreException), ends the copy with the exception pending.
    if (!env->ExceptionCheck()) env->SetObjectArrayElement(array.get(), i - lower, item.get());
    if (env->ExceptionCheck()) return DISP_E_EXCEPTION;
  }
  *out = array.release();
  return S_OK;
}

bool arrayElementType(WendaxServiceImpl &s, JNIEnv *env, jobject value, VARTYPE *out) {
  const JavaCache &java = s.java;
  if (env->IsInstanceOf(value, java.stringArray.get())) return *out = VT_BSTR, true;
  if (env->IsInstanceOf(value, java.dateArray.get())) return *out = VT_DATE, true;
  if (env->IsInstanceOf(value, java.objectArray.get())) return *out = VT_VARIANT, true;
  static constexpr VARTYPE kPrimitiveTypes[kBoxKinds] = {VT_BOOL, VT_UI1, VT_UI2, VT_I2, VT_I4, VT_R4, VT_R8};
  for (int kind = 0; kind < kBoxKinds; ++kind)
    if (env->IsInstanceOf(value, java.primitiveArray[kind].get())) return *out = kPrimitiveTypes[kind], true;
  return false;
}

jobject WendaxServiceImpl::toJavaArray(JNIEnv *env, ProxyInfo *info, SAFEARRAY *array, VARTYPE elementType) {
  jobject out = nullptr;
  if (FAILED(getSafeArray(*this, env, info, array, static_cast<VARTYPE>(elementType | VT_ARRAY), &out))) return nullptr;
  return out;
}

HRESULT WendaxServiceImpl::toSafeArray(JNIEnv *env, const CLSID *clsid, const IID *iid, jarray array, SAFEARRAY **out,
                                       VARTYPE elementType) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!array) return S_OK;
  // A Java exception left by an element's conversion ends the conversion, reported as an HRESULT.
  auto javaFailure = [&] { return reportJavaException(env); };
  const jsize n = env->GetArrayLength(array);
  if (n == 0) return S_OK;
  switch (elementType) {
    case VT_BOOL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI1:
    case VT_UI2: {
      Primitive p;
      primitiveOf(elementType, &p);
      // An array of another kind would be read as elements of this one, past its end for
      // larger elements.
      if (!env->IsInstanceOf(array, java.primitiveArray[p.kind].get())) return E_INVALIDARG;
      // Every element is written at once, so the data is not zeroed first.
      wxp::ScopedSafeArray sa(WxpSafeArrayCreateVectorUninitialized(elementType, 0, static_cast<ULONG>(n)));
      if (!sa) return E_OUTOFMEMORY;
      HRESULT hr = withData(sa.get(), 0, [&](void *first) { return getElements(env, p, array, n, first); });
      if (FAILED(hr)) return env->ExceptionCheck() ? javaFailure() : hr;
      *out = sa.release();
      return S_OK;
    }
    default: break;
  }
  wxp::ScopedSafeArray sa(SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(n)));
  if (!sa) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  switch (elementType) {
    case VT_DATE:
    case VT_BSTR:
    case VT_VARIANT:
    case VT_UNKNOWN: {
      auto objects = static_cast<jobjectArray>(array);
      for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        LocalRef<jobject> item(env, env->GetObjectArrayElement(objects, i));
        if (env->ExceptionCheck()) return javaFailure();
        if (elementType == VT_DATE) {
          DATE d = toVariantDate(env, item.get());
          if (env->ExceptionCheck()) return javaFailure();
          hr = SafeArrayPutElement(sa.get(), &i, &d);
        } else if (elementType == VT_BSTR) {
          wxp::ScopedBstr b = javaToBstr(env, static_cast<jstring>(item.get()));
          hr = SafeArrayPutElement(sa.get(), &i, b.get());
        } else if (elementType == VT_VARIANT) {
          wxp::ScopedVariant v;
          toVariant(env, item.get(), v.receive());
          if (env->ExceptionCheck()) return javaFailure();
          hr = SafeArrayPutElement(sa.get(), &i, v.ptr());
        } else {
          wxp::ComPtr<IUnknown> p;
          hr = getComObject(env, clsid, iid, item.get(), p.receive_void());
          if (SUCCEEDED(hr)) hr = SafeArrayPutElement(sa.get(), &i, p.get());
        }
      }
      break;
    }
    default: return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  *out = sa.release();
  return S_OK;
}

}  // namespace wendax
