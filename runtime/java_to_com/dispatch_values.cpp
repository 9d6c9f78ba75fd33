// The value layer of Dispatch: the types that the service's general conversions leave out travel
// between the natives and Java as com.halvex.wendax.VariantValue (VT_I8, VT_UI8, VT_UI4, VT_CY,
// VT_DECIMAL, VT_DATE with milliseconds, VT_BYREF holders, arrays of these and arrays of VARIANTs
// holding them); everything else goes through the service's toVariant and toJavaObject. The
// Java class Values turns VariantValue into Long, BigInteger, BigDecimal and the date types.
//
// Natives here: Dispatch.invokeValues (a call with this layer and an optional result VARTYPE,
// VariantChangeType semantics), Dispatch.invokeScalars (the same call when every argument is null,
// MissingVariant, a box, a Long or a String: each comes as a tag and bits, and a scalar
// result goes back the same way for Java to box, so that no argument or result costs a JNI
// call) and Dispatch.activeObject (GetActiveObject by ProgID or CLSID).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "dispatch_support.h"
#include "guard.h"
#include "handles.h"
#include "java_strings.h"
#include "natives.h"
#include "wxp/scoped_safearray.h"
#include "wxp/scoped_variant.h"

namespace wendax {

namespace {

// With a VARTYPE in VariantValue.vt: the empty value of that type (an [out] holder).
constexpr int kEmptyOf = 0x8000;
// Arrays of VARIANTs nest; deeper than this they go to the service's conversion.
constexpr int kMaxDepth = 16;

struct ValueClass {
  GlobalRef<jclass> cls;
  jmethodID ctor = nullptr;  // (IJIIZLjava/lang/Object;)V
  jfieldID vt = nullptr, bits = nullptr, high = nullptr, scale = nullptr, negative = nullptr, inner = nullptr,
           out = nullptr;
  GlobalRef<jclass> objectClass;  // java.lang.Object, the element class of Object[] results
};

std::mutex g_valueClassLock;  // guards the look-up and the release of g_valueClass
std::atomic<ValueClass *> g_valueClass{nullptr};  // kept until Finalize

ValueClass *valueClass() { return g_valueClass.load(std::memory_order_acquire); }

// The tags of scalars in the slots of Dispatch.invokeScalars (Values.SCALAR_*): a BoxKind (its
// bits those of the jvalue), or one of these.
enum ScalarTag : jlong {
  kScalarObject = -1,  // a result that is not a scalar: the native returns it as an object
  kScalarEmpty = kBoxKinds,  // null: VT_EMPTY
  kScalarLong,      // VT_I8
  kScalarUnsigned,  // VT_UI4, a result only: a Long of 0 to 2^32-1
  kScalarString,    // VT_BSTR of the string in the arguments
  kScalarMissing,   // MissingVariant: VT_ERROR DISP_E_PARAMNOTFOUND
};

// The VARIANTs of a call's arguments in one block, as DISPPARAMS takes them, cleared at scope
// exit; a call of a few arguments keeps them on the stack.
class VariantArray {
 public:
  explicit VariantArray(size_t n)
      : n_(n), data_(n <= kLocal ? local_ : (heap_ = std::make_unique<VARIANT[]>(n)).get()) {
    for (size_t i = 0; i < n_; ++i) VariantInit(&data_[i]);
  }
  VariantArray(const VariantArray &) = delete;
  VariantArray &operator=(const VariantArray &) = delete;
  ~VariantArray() {
    for (size_t i = 0; i < n_; ++i) VariantClear(&data_[i]);
  }
  VARIANT *data() { return n_ ? data_ : nullptr; }
  VARIANT &operator[](size_t i) { return data_[i]; }

 private:
  static constexpr size_t kLocal = 8;
  size_t n_;
  VARIANT local_[kLocal];
  std::unique_ptr<VARIANT[]> heap_;
  VARIANT *data_;
};

jobject newValue(JNIEnv *env, jint vt, jlong bits, jint high = 0, jint scale = 0, bool negative = false,
                 jobject inner = nullptr) {
  ValueClass *c = valueClass();
  return env->NewObject(c->cls.get(), c->ctor, vt, bits, high, scale, static_cast<jboolean>(negative), inner);
}

jlong doubleBits(double d) {
  jlong bits;
  static_assert(sizeof bits == sizeof d);
  memcpy(&bits, &d, sizeof d);
  return bits;
}

double bitsDouble(jlong bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// The element count of a one-dimensional SAFEARRAY; false for any other.
bool vectorBounds(SAFEARRAY *a, LONG *lower, LONG *count) {
  if (!a || SafeArrayGetDim(a) != 1) return false;
  LONG upper = 0;
  if (FAILED(SafeArrayGetLBound(a, 1, lower)) || FAILED(SafeArrayGetUBound(a, 1, &upper))) return false;
  *count = upper - *lower + 1;
  return *count >= 0;
}

jobject toJavaAt(WendaxServiceImpl *s, JNIEnv *env, const VARIANT *value, int depth);

// A SAFEARRAY whose elements need this layer: VARIANTs (each converted here) or elements of the
// kinds above (an Object[] of VariantValues inside one VariantValue of the array's type). Null
// and *handled false for the service's arrays.
jobject arrayToJava(WendaxServiceImpl *s, JNIEnv *env, VARTYPE vt, SAFEARRAY *a, int depth, bool *handled) {
  *handled = false;
  const VARTYPE element = vt & VT_TYPEMASK;
  if (element != VT_VARIANT && element != VT_I8 && element != VT_UI8 && element != VT_UI4 && element != VT_CY &&
      element != VT_DECIMAL)
    return nullptr;
  LONG lower = 0, count = 0;
  if (!vectorBounds(a, &lower, &count) || depth >= kMaxDepth) return nullptr;
  *handled = true;
  LocalRef<jobjectArray> out(env, env->NewObjectArray(count, valueClass()->objectClass.get(), nullptr));
  if (!out) return nullptr;
  for (LONG i = 0; i < count; ++i) {
    LONG index = lower + i;
    wxp::ScopedVariant item;
    VARIANT *raw = item.receive();
    HRESULT hr = S_OK;
    if (element == VT_VARIANT) {
      hr = SafeArrayGetElement(a, &index, raw);
    } else {
      hr = SafeArrayGetElement(a, &index, element == VT_DECIMAL ? static_cast<void *>(&raw->decVal)
                                                               : static_cast<void *>(&raw->llVal));
      if (SUCCEEDED(hr)) raw->vt = element;
    }
    if (FAILED(hr)) {
      s->throwComException(env, hr);
      return nullptr;
    }
    LocalRef<jobject> converted(env, toJavaAt(s, env, item.get(), depth + 1));
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(out.get(), i, converted.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  if (element == VT_VARIANT) return out.release();
  return newValue(env, VT_ARRAY | element, 0, 0, 0, false, out.get());
}

jobject toJavaAt(WendaxServiceImpl *s, JNIEnv *env, const VARIANT *value, int depth) {
  while (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt & VT_BYREF) {
    wxp::ScopedVariant direct;
    HRESULT hr = VariantCopyInd(direct.receive(), value);
    if (FAILED(hr)) {
      s->throwComException(env, hr);
      return nullptr;
    }
    return toJavaAt(s, env, direct.get(), depth);
  }
  switch (value->vt) {
    case VT_I8: return newValue(env, VT_I8, value->llVal);
    case VT_UI8: return newValue(env, VT_UI8, static_cast<jlong>(value->ullVal));
    case VT_UI4:
    case VT_UINT: return newValue(env, VT_UI4, static_cast<jlong>(value->ulVal));
    case VT_CY: return newValue(env, VT_CY, value->cyVal.int64);
    case VT_DECIMAL:
      return newValue(env, VT_DECIMAL, static_cast<jlong>(value->decVal.Lo64), static_cast<jint>(value->decVal.Hi32),
                      value->decVal.scale, (value->decVal.sign & DECIMAL_NEG) != 0);
    case VT_DATE: return newValue(env, VT_DATE, doubleBits(value->date));
    default: break;
  }
  if ((value->vt & VT_ARRAY) && !(value->vt & (VT_BYREF | VT_VECTOR | VT_RESERVED))) {
    bool handled = false;
    jobject array = arrayToJava(s, env, value->vt, value->parray, depth, &handled);
    if (handled || env->ExceptionCheck()) return array;
  }
  return s->toJavaObject(env, value);
}

// A VARIANT of a VariantValue that is not a holder.
bool encodedToVariant(WendaxServiceImpl *s, JNIEnv *env, jobject value, VARIANT *out) {
  ValueClass *c = valueClass();
  const jint vt = env->GetIntField(value, c->vt);
  const jlong bits = env->GetLongField(value, c->bits);
  if (vt & kEmptyOf) {
    memset(out, 0, sizeof *out);  // a decimal fills the whole VARIANT but vt
    out->vt = static_cast<VARTYPE>(vt & ~kEmptyOf);
    return true;
  }
  switch (vt) {
    case VT_I8:
      out->vt = VT_I8;
      out->llVal = bits;
      return true;
    case VT_CY:
      out->vt = VT_CY;
      out->cyVal.int64 = bits;
      return true;
    case VT_DATE:
      out->vt = VT_DATE;
      out->date = bitsDouble(bits);
      return true;
    case VT_DECIMAL: {
      DECIMAL d{};
      d.Lo64 = static_cast<ULONGLONG>(bits);
      d.Hi32 = static_cast<ULONG>(env->GetIntField(value, c->high));
      d.scale = static_cast<BYTE>(env->GetIntField(value, c->scale));
      d.sign = env->GetBooleanField(value, c->negative) ? DECIMAL_NEG : 0;
      out->decVal = d;
      out->vt = VT_DECIMAL;  // after decVal, whose first field shares the place of vt
      return true;
    }
    default: break;
  }
  LocalRef<jobject> inner(env, env->GetObjectField(value, c->inner));
  if (vt == (VT_ARRAY | VT_I8)) {
    auto longs = static_cast<jlongArray>(inner.get());
    const jsize n = env->GetArrayLength(longs);
    wxp::ScopedSafeArray array(SafeArrayCreateVector(VT_I8, 0, static_cast<ULONG>(n)));
    if (!array) return raise(s, env, E_OUTOFMEMORY, false);
    void *data = nullptr;
    HRESULT hr = SafeArrayAccessData(array.get(), &data);
    if (FAILED(hr)) return raise(s, env, hr, false);
    env->GetLongArrayRegion(longs, 0, n, static_cast<jlong *>(data));
    SafeArrayUnaccessData(array.get());
    out->vt = VT_ARRAY | VT_I8;
    out->parray = array.release();
    return true;
  }
  if (vt == (VT_ARRAY | VT_VARIANT)) {
    auto elements = static_cast<jobjectArray>(inner.get());
    const jsize n = env->GetArrayLength(elements);
    wxp::ScopedSafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n)));
    if (!array) return raise(s, env, E_OUTOFMEMORY, false);
    for (jsize i = 0; i < n; ++i) {
      LocalRef<jobject> element(env, env->GetObjectArrayElement(elements, i));
      wxp::ScopedVariant v;
      if (!DispatchValues::toVariant(s, env, element.get(), v.receive(), nullptr)) return false;
      LONG index = i;
      HRESULT hr = SafeArrayPutElement(array.get(), &index, v.ptr());  // copies the VARIANT
      if (FAILED(hr)) return raise(s, env, hr, false);
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.release();
    return true;
  }
  return raise(s, env, DISP_E_BADVARTYPE, false);
}

}  // namespace

bool DispatchValues::ensure(JNIEnv *env) {
  if (valueClass()) return true;
  std::lock_guard lock(g_valueClassLock);
  if (valueClass()) return true;
  auto c = std::make_unique<ValueClass>();
  LocalRef<jclass> cls(env, env->FindClass("com/halvex/wendax/VariantValue"));
  if (!cls) return false;
  c->ctor = env->GetMethodID(cls.get(), "<init>", "(IJIIZLjava/lang/Object;)V");
  c->vt = env->GetFieldID(cls.get(), "vt", "I");
  c->bits = env->GetFieldID(cls.get(), "bits", "J");
  c->high = env->GetFieldID(cls.get(), "high", "I");
  c->scale = env->GetFieldID(cls.get(), "scale", "I");
  c->negative = env->GetFieldID(cls.get(), "negative", "Z");
  c->inner = env->GetFieldID(cls.get(), "inner", "Ljava/lang/Object;");
  c->out = env->GetFieldID(cls.get(), "out", "Ljava/lang/Object;");
  if (env->ExceptionCheck()) return false;
  LocalRef<jclass> objects(env, env->FindClass("java/lang/Object"));
  if (!objects) return false;
  c->cls = GlobalRef<jclass>::make(env, cls.get());
  c->objectClass = GlobalRef<jclass>::make(env, objects.get());
  g_valueClass.store(c.release(), std::memory_order_release);
  return true;
}

void DispatchValues::release(JNIEnv *env) {
  std::lock_guard lock(g_valueClassLock);
  ValueClass *c = g_valueClass.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return;
  c->cls.reset(env);
  c->objectClass.reset(env);
  delete c;
}

bool DispatchValues::isHolder(JNIEnv *env, jobject encoded) {
  ValueClass *c = valueClass();
  return encoded && env->IsInstanceOf(encoded, c->cls.get()) && env->GetIntField(encoded, c->vt) == VT_BYREF;
}

bool DispatchValues::toVariant(WendaxServiceImpl *s, JNIEnv *env, jobject value, VARIANT *out, VARIANT *storage) {
  ValueClass *c = valueClass();
  if (!value || !env->IsInstanceOf(value, c->cls.get())) {
    s->toVariant(env, value, out);
    return !env->ExceptionCheck();
  }
  if (env->GetIntField(value, c->vt) != VT_BYREF) return encodedToVariant(s, env, value, out);
  // A holder: its value lives in `storage`, the argument points into it.
  if (!storage) return raise(s, env, E_INVALIDARG, false);
  LocalRef<jobject> inner(env, env->GetObjectField(value, c->inner));
  if (!toVariant(s, env, inner.get(), storage, nullptr)) return false;
  const bool asVariant = env->GetIntField(value, c->high) != 0;
  if (asVariant || storage->vt == VT_EMPTY) {
    out->vt = VT_BYREF | VT_VARIANT;
    out->pvarVal = storage;
  } else if (storage->vt == VT_DECIMAL) {
    out->vt = VT_BYREF | VT_DECIMAL;
    out->pdecVal = &storage->decVal;
  } else {
    out->vt = static_cast<VARTYPE>(VT_BYREF | storage->vt);
    out->byref = &storage->llVal;  // every other value starts where the union starts
  }
  return true;
}

jobject DispatchValues::toJava(WendaxServiceImpl *s, JNIEnv *env, const VARIANT *value) {
  return toJavaAt(s, env, value, 0);
}

bool DispatchValues::writeBack(WendaxServiceImpl *s, JNIEnv *env, jobject encoded, const VARIANT *storage) {
  LocalRef<jobject> result(env, toJava(s, env, storage));
  if (env->ExceptionCheck()) return false;
  env->SetObjectField(encoded, valueClass()->out, result.get());
  return !env->ExceptionCheck();
}

namespace {

// IDispatch::Invoke with the arguments in COM's order (last first), a property put's value as
// the named DISPID_PROPERTYPUT; the result is changed to resultType (when not VT_EMPTY) as
// VariantChangeType changes it. False with an exception pending.
bool invokeChanged(WendaxServiceImpl *s, JNIEnv *env, IDispatch *disp, DISPID dispid, jint flags, VARIANT *args,
                   UINT count, jint resultType, wxp::ScopedVariant &result) {
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, nullptr, count, 0};
  const WORD wFlags = static_cast<WORD>(flags);
  const bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (put) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  if (!dispatchInvoke(s, env, disp, dispid, wFlags, &params, put ? nullptr : result.receive())) return false;
  if (resultType != VT_EMPTY && result.type() != resultType) {
    HRESULT hr = VariantChangeType(result.ptr(), result.ptr(), 0, static_cast<VARTYPE>(resultType));
    if (FAILED(hr)) return raise(s, env, hr, false);
  }
  return true;
}

// An argument that Java sent as its tag and bits (a string stays in args[i]), into `out`, as the
// service's toVariant converts the same Java value. False with an exception pending.
bool scalarToVariant(WendaxServiceImpl *s, JNIEnv *env, jobjectArray args, jsize i, jlong tag, jlong bits,
                     VARIANT *out) {
  if (tag >= 0 && tag < kBoxKinds) {
    jvalue value;
    static_assert(sizeof value == sizeof bits);
    memcpy(&value, &bits, sizeof value);
    primitiveToVariant(static_cast<BoxKind>(tag), value, out);
    return true;
  }
  switch (tag) {
    case kScalarEmpty: return true;
    case kScalarLong:
      out->vt = VT_I8;
      out->llVal = bits;
      return true;
    case kScalarMissing:
      out->vt = VT_ERROR;
      out->scode = DISP_E_PARAMNOTFOUND;
      return true;
    case kScalarString: {
      LocalRef<jobject> text(env, env->GetObjectArrayElement(args, i));
      if (env->ExceptionCheck()) return false;
      // The caller's array may have changed since Java looked at it: whatever it holds now goes
      // through the general conversions.
      if (!env->IsInstanceOf(text.get(), s->java.string.get()))
        return DispatchValues::toVariant(s, env, text.get(), out, nullptr);
      stringToVariant(env, static_cast<jstring>(text.get()), out);
      return !env->ExceptionCheck();
    }
    default: return raise(s, env, E_INVALIDARG, false);
  }
}

// A scalar result as the tag and bits that Java boxes (Values.decodeScalar), as the value layer
// converts it; kScalarObject for any other, which goes through the value layer as an object.
void scalarOfResult(const VARIANT &r, jlong *slot) {
  slot[1] = 0;
  BoxKind kind;
  jvalue value{};
  switch (r.vt) {
    case VT_EMPTY:
    case VT_NULL: slot[0] = kScalarEmpty; return;
    case VT_I8: slot[0] = kScalarLong; slot[1] = r.llVal; return;
    case VT_UI4:
    case VT_UINT: slot[0] = kScalarUnsigned; slot[1] = r.ulVal; return;
    default: break;
  }
  if (!scalarToJava(r, &kind, &value)) {
    slot[0] = kScalarObject;
    return;
  }
  slot[0] = kind;
  memcpy(&slot[1], &value, sizeof value);
}

}  // namespace

}  // namespace wendax

using namespace wendax;

extern "C" {

// Dispatch.invokeValues(handle, dispid, flags, args, resultType): IDispatch::Invoke with the
// arguments encoded by Values; holders get what the server wrote; the result is changed to
// resultType (when not VT_EMPTY) as VariantChangeType changes it.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_Dispatch_invokeValues(JNIEnv *env, jclass, jlong handle, jint dispid,
                                                                 jint flags, jobjectArray args, jint resultType) {
  return nativeEntry(env, jobject{nullptr}, [&]() -> jobject {
    ServiceHold s = requireService(env);
    if (!s) return nullptr;
    s->drainPendingReleases(DrainMode::kNatives);
    if (!DispatchValues::ensure(env)) return nullptr;
    IDispatch *disp = dispatchOfHandle(s, env, handle);
    if (!disp) return nullptr;
    const jsize n = args ? env->GetArrayLength(args) : 0;
    // COM's order is last argument first; storage[i] holds the value of holder argument i.
    VariantArray values(static_cast<size_t>(n));
    VariantArray storage(static_cast<size_t>(n));
    bool holders = false;
    for (jsize i = 0; i < n; ++i) {
      LocalRef<jobject> arg(env, env->GetObjectArrayElement(args, i));
      if (env->ExceptionCheck()) return nullptr;
      const size_t at = static_cast<size_t>(n - 1 - i);
      if (!DispatchValues::toVariant(s, env, arg.get(), &values[at], &storage[at])) return nullptr;
      holders |= (values[at].vt & VT_BYREF) != 0;
    }
    wxp::ScopedVariant result;
    if (!invokeChanged(s, env, disp, dispid, flags, values.data(), static_cast<UINT>(n), resultType, result))
      return nullptr;
    for (jsize i = 0; holders && i < n; ++i) {
      LocalRef<jobject> arg(env, env->GetObjectArrayElement(args, i));
      if (env->ExceptionCheck()) return nullptr;
      if (!DispatchValues::isHolder(env, arg.get())) continue;
      if (!DispatchValues::writeBack(s, env, arg.get(), &storage[static_cast<size_t>(n - 1 - i)])) return nullptr;
    }
    return DispatchValues::toJava(s, env, result.get());
  });
}

// Dispatch.invokeScalars(handle, dispid, flags, count, args, slots, resultType): the call of
// invokeValues when Values.encodeScalars encoded every argument into the thread's slots, native
// memory at `slots`: slots[2i] and slots[2i+1] are argument i's tag and bits (a string stays
// in args[i]). A scalar result goes back as its tag and bits in slots[2 count] and
// slots[2 count + 1] and the native returns null; any other result is returned, with
// kScalarObject as its tag. Every argument is read before the object's Invoke and the result
// written after it, so a call on this thread from a callback may use the same slots.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_Dispatch_invokeScalars(JNIEnv *env, jclass, jlong handle, jint dispid,
                                                                  jint flags, jint count, jobjectArray args,
                                                                  jlong slots, jint resultType) {
  return nativeEntry(env, jobject{nullptr}, [&]() -> jobject {
    ServiceHold s = requireService(env);
    if (!s) return nullptr;
    s->drainPendingReleases(DrainMode::kNatives);
    IDispatch *disp = dispatchOfHandle(s, env, handle);
    if (!disp) return nullptr;
    auto *bits = reinterpret_cast<jlong *>(static_cast<intptr_t>(slots));
    if (count < 0 || !bits) return raise(s, env, E_INVALIDARG, jobject{nullptr});
    const auto n = static_cast<size_t>(count);
    VariantArray values(n);
    for (size_t i = 0; i < n; ++i) {
      if (!scalarToVariant(s, env, args, static_cast<jsize>(i), bits[2 * i], bits[2 * i + 1], &values[n - 1 - i]))
        return nullptr;
    }
    wxp::ScopedVariant result;
    if (!invokeChanged(s, env, disp, dispid, flags, values.data(), static_cast<UINT>(n), resultType, result))
      return nullptr;
    scalarOfResult(*result.get(), bits + 2 * n);
    if (bits[2 * n] != kScalarObject) return nullptr;
    if (!DispatchValues::ensure(env)) return nullptr;
    return DispatchValues::toJava(s, env, result.get());
  });
}

// Dispatch.addressOf(buffer): the native address of a direct buffer (0 for any other).
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_Dispatch_addressOf(JNIEnv *env, jclass, jobject buffer) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(buffer ? env->GetDirectBufferAddress(buffer) : nullptr));
}

// Dispatch.activeObject(progIdOrClsid): the IDispatch of the class's running object, as a handle.
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_Dispatch_activeObject(JNIEnv *env, jclass, jstring name) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    CLSID clsid;
    HRESULT hr = dispatchClassId(env, name, &clsid);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    wxp::ComPtr<IUnknown> active;
    hr = GetActiveObject(clsid, nullptr, active.receive());
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    IDispatch *disp = nullptr;
    if (!guarded(s, env, "QueryInterface", "COM", active.get(),
                 [&] { hr = active->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&disp)); }))
      return raise(s, env, DISP_E_EXCEPTION, jlong{0});
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return handleOf(disp);
  });
}

}  // extern "C"
