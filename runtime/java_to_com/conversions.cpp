// Values across the bridge: Java objects to VARIANTs (toVariant) and back (toJavaObject over
// getJavaValue), strings unit for unit, dates as local wall-clock fields, decimals, objects.
#include <cstring>

#include "arrays.h"
#include "handles.h"
#include "java_strings.h"
#include "service_impl.h"
#include "WendaxRT_h.h"

namespace wendax {

namespace {

// The result of getJavaValue: a tag and a JNI value.
enum JavaTag : int { kTagString = -1, kTagObject = -2, kTagNull = -3, kTagDate = -4 };

struct JavaValue {
  int tag = kTagNull;
  jvalue value{};
};

// A decimal with a fraction, or beyond the 32-bit range, keeps its value as text; only whole
// decimals in range become an int (rounding would lose data silently).
JavaValue decimalValue(JNIEnv *env, const DECIMAL &dec) {
  JavaValue r;
  LONG i = 0;
  if (SUCCEEDED(VarI4FromDec(&dec, &i))) {
    DECIMAL back;
    if (SUCCEEDED(VarDecFromI4(i, &back)) && VarDecCmp(&dec, &back) == VARCMP_EQ) {
      r.tag = kInteger;
      r.value.i = i;
      return r;
    }
  }
  BSTR text = nullptr;
  r.tag = kTagString;
  if (SUCCEEDED(VarBstrFromDec(&dec, 0, LOCALE_NOUSEROVERRIDE, &text))) {
    r.value.l = bstrToJava(env, text);
    SysFreeString(text);
  }
  return r;
}

}  // namespace

bool scalarToJava(const VARIANT &v, BoxKind *kind, jvalue *value) {
  switch (v.vt) {
    case VT_I2: *kind = kShort; value->s = v.iVal; return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: *kind = kInteger; value->i = static_cast<jint>(v.lVal); return true;
    case VT_R4: *kind = kFloat; value->f = v.fltVal; return true;
    case VT_R8: *kind = kDouble; value->d = v.dblVal; return true;
    case VT_BOOL: *kind = kBoolean; value->z = v.boolVal != 0 ? JNI_TRUE : JNI_FALSE; return true;
    case VT_I1:
    case VT_UI1: *kind = kByte; value->b = static_cast<jbyte>(v.bVal); return true;
    case VT_UI2: *kind = kCharacter; value->c = v.uiVal; return true;
    default: return false;
  }
}

void primitiveToVariant(BoxKind kind, const jvalue &value, VARIANT *out) {
  switch (kind) {
    case kBoolean: out->vt = VT_BOOL; out->boolVal = value.z ? VARIANT_TRUE : VARIANT_FALSE; break;
    case kByte: out->vt = VT_UI1; out->bVal = static_cast<BYTE>(value.b); break;
    case kCharacter: out->vt = VT_UI2; out->uiVal = value.c; break;
    case kShort: out->vt = VT_I2; out->iVal = value.s; break;
    case kInteger: out->vt = VT_I4; out->lVal = value.i; break;
    case kFloat: out->vt = VT_R4; out->fltVal = value.f; break;
    default: out->vt = VT_R8; out->dblVal = value.d; break;
  }
}

jobject WendaxServiceImpl::toJavaObject(JNIEnv *env, const VARIANT *v) {
  JavaValue r;
  const VARTYPE vt = v ? v->vt : VARTYPE(VT_EMPTY);
  bool done = false;
  if ((vt & VT_ARRAY) && !(vt & (VT_BYREF | VT_VECTOR | VT_RESERVED))) {
    jobject array = nullptr;
    if (SUCCEEDED(getSafeArray(*this, env, g_genericProxyInfo, v->parray, vt, &array))) {
      r.tag = kTagObject;
      r.value.l = array;
      done = true;
    } else if (env->ExceptionCheck()) {
      return nullptr;  // an element's conversion threw: pending for the caller
    }
  }
  BoxKind kind;
  if (!done && v && scalarToJava(*v, &kind, &r.value)) {
    r.tag = kind;
    done = true;
  }
  if (!done) {
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL: break;
      case VT_DATE: r.tag = kTagDate; r.value.l = toJavaDate(env, v->date); break;
      case VT_BSTR: r.tag = kTagString; r.value.l = bstrToJava(env, v->bstrVal); break;
      case VT_DISPATCH:
      case VT_UNKNOWN: r.tag = kTagObject; r.value.l = wrapComObject(env, g_genericProxyInfo, v->punkVal); break;
      case VT_ERROR:
        r.tag = kTagNull;
        r.value.l = v->scode == DISP_E_PARAMNOTFOUND ? env->NewLocalRef(java.missingValue.get()) : nullptr;
        break;
      case VT_DECIMAL: r = decimalValue(env, v->decVal); break;
      default: trace(env, std::u16string_view(u"WendaxServiceImpl::getJavaValue: unsupported VARIANT type")); break;
    }
  }
  if (r.tag < 0) return r.value.l;
  return env->NewObjectA(java.box[r.tag].get(), java.boxCtor[r.tag], &r.value);
}

namespace {

// A box's value into the VARIANT, read from its value field (or through its accessor when the
// JVM has no such field). An accessor that throws leaves its exception pending and an empty VARIANT.
void unbox(JNIEnv *env, const JavaCache &java, BoxKind kind, jobject value, VARIANT *out) {
  const jfieldID field = java.boxField[kind];
  const jmethodID get = java.boxValue[kind];
  jvalue v{};
  switch (kind) {
    case kBoolean: v.z = field ? env->GetBooleanField(value, field) : env->CallBooleanMethod(value, get); break;
    case kByte: v.b = field ? env->GetByteField(value, field) : env->CallByteMethod(value, get); break;
    case kCharacter: v.c = field ? env->GetCharField(value, field) : env->CallCharMethod(value, get); break;
    case kShort: v.s = field ? env->GetShortField(value, field) : env->CallShortMethod(value, get); break;
    case kInteger: v.i = field ? env->GetIntField(value, field) : env->CallIntMethod(value, get); break;
    case kFloat: v.f = field ? env->GetFloatField(value, field) : env->CallFloatMethod(value, get); break;
    default: v.d = field ? env->GetDoubleField(value, field) : env->CallDoubleMethod(value, get); break;
  }
  if (!env->ExceptionCheck()) primitiveToVariant(kind, v, out);
}

}  // namespace

void WendaxServiceImpl::toVariant(JNIEnv *env, jobject value, VARIANT *out) {
  VariantInit(out);
  if (!value) return;
  if (env->IsSameObject(value, java.missingValue.get())) {
    out->vt = VT_ERROR;
    out->scode = DISP_E_PARAMNOTFOUND;
    return;
  }
  if (env->IsInstanceOf(value, java.string.get())) return stringToVariant(env, static_cast<jstring>(value), out);
  if (env->IsInstanceOf(value, java.date.get())) {
    out->date = toVariantDate(env, value);
    out->vt = VT_DATE;
    return;
  }
  if (env->IsInstanceOf(value, java.nativeObject.get())) {
    jlong handle = env->CallLongMethod(value, java.nativeObjectHandle, nullptr);
    IUnknown *p = env->ExceptionCheck() ? nullptr : pointerOf(handle);  // a throw stays pending
    out->vt = VT_UNKNOWN;
    out->punkVal = nullptr;
    if (!p) return;
    p->AddRef();
    IDispatch *d = nullptr;
    if (SUCCEEDED(p->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d))) && d) {
      p->Release();
      out->vt = VT_DISPATCH;
      out->pdispVal = d;
    } else {
      out->punkVal = p;
    }
    return;
  }
  // The box classes, by position.
  for (int kind = kBoolean; kind < kBoxKinds; ++kind) {
    if (env->IsInstanceOf(value, java.box[kind].get())) {
      unbox(env, java, static_cast<BoxKind>(kind), value, out);
      return;
    }
  }
  VARTYPE elementType = VT_EMPTY;
  if (arrayElementType(*this, env, value, &elementType)) {
    SAFEARRAY *array = nullptr;
    if (SUCCEEDED(toSafeArray(env, nullptr, nullptr, static_cast<jarray>(value), &array, elementType)) && array) {
      out->vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
      out->parray = array;
    }
    return;
  }
  IUnknown *unknown = nullptr;
  out->vt = VT_UNKNOWN;
  out->punkVal = nullptr;
  if (FAILED(getComObject(env, nullptr, nullptr, value, reinterpret_cast<void **>(&unknown))) || !unknown) return;
  IDispatch *d = nullptr;
  if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d))) && d) {
    unknown->Release();
    out->vt = VT_DISPATCH;
    out->pdispVal = d;
  } else {
    out->punkVal = unknown;
  }
}

DATE WendaxServiceImpl::toVariantDate(JNIEnv *env, jobject date) {
  if (!date) return 0.0;
  LocalRef<jobject> calendar(env, env->NewObject(java.gregorianCalendar.get(), java.gregorianCtor));
  if (!calendar) return 0.0;
  env->CallVoidMethod(calendar.get(), java.calendarSetTime, date);
  if (env->ExceptionCheck()) return 0.0;
  // Each field is read and checked before the next call; a throwing Calendar leaves its
  // exception pending for the caller.
  jint fields[6];
  const jint ids[6] = {java.calYear, java.calMonth, java.calDate, java.calHourOfDay, java.calMinute, java.calSecond};
  for (int i = 0; i < 6; ++i) {
    fields[i] = env->CallIntMethod(calendar.get(), java.calendarGet, ids[i]);
    if (env->ExceptionCheck()) return 0.0;
  }
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(fields[0]);
  st.wMonth = static_cast<WORD>(fields[1] + 1);
  st.wDay = static_cast<WORD>(fields[2]);
  st.wHour = static_cast<WORD>(fields[3]);
  st.wMinute = static_cast<WORD>(fields[4]);
  st.wSecond = static_cast<WORD>(fields[5]);
  DATE result = 0.0;
  // Years outside the range of DATE give 0.0, the same as a null date.
  if (!SystemTimeToVariantTime(&st, &result)) result = 0.0;
  return result;
}

jobject WendaxServiceImpl::toJavaDate(JNIEnv *env, DATE value) {
  SYSTEMTIME st{};
  // A value outside the range of DATE gives day 0, 1899-12-30 00:00:00.
  if (!VariantTimeToSystemTime(value, &st)) {
    st = SYSTEMTIME{};
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
  }
  LocalRef<jobject> calendar(env, env->NewObject(java.gregorianCalendar.get(), java.gregorianCtorFields,
                                                 static_cast<jint>(st.wYear), static_cast<jint>(st.wMonth - 1),
                                                 static_cast<jint>(st.wDay), static_cast<jint>(st.wHour),
                                                 static_cast<jint>(st.wMinute), static_cast<jint>(st.wSecond)));
  if (!calendar || env->ExceptionCheck()) return nullptr;
  jobject date = env->CallObjectMethod(calendar.get(), java.calendarGetTime);
  if (env->ExceptionCheck()) return nullptr;  // pending for the caller
  return date;
}

}  // namespace wendax
