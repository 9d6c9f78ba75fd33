// What the natives of Dispatch share between the late-binding natives (dispatch_natives.cpp),
// the value layer (dispatch_values.cpp) and the event sinks (dispatch_events.cpp).
#pragma once
#include <jni.h>

#include "service_impl.h"

namespace wendax {

// IDispatch::Invoke inside the exception guard; a failure, with the texts of the object's
// EXCEPINFO, is raised and false returned.
bool dispatchInvoke(WendaxServiceImpl *s, JNIEnv *env, IDispatch *disp, DISPID id, WORD flags, DISPPARAMS *params,
                    VARIANT *result);
// The IDispatch of a handle; null with E_POINTER raised for handle 0.
IDispatch *dispatchOfHandle(WendaxServiceImpl *s, JNIEnv *env, jlong handle);
// A CLSID from its text, with or without braces, else from a ProgID.
HRESULT dispatchClassId(JNIEnv *env, jstring text, CLSID *out);

// Dispatch's own conversions, over the service's: 64-bit integers, currency, decimals, dates with
// milliseconds, by-reference holders and arrays of these travel as com.halvex.wendax.VariantValue.
class DispatchValues {
 public:
  // Looks the Java class up once; false with an exception pending when it cannot.
  static bool ensure(JNIEnv *env);
  // Gives the looked-up class back; at Finalize, when no native holds the service any more.
  static void release(JNIEnv *env);
  // An argument into `out`; a holder's value goes into `storage`, which `out` then points to.
  // False with an exception pending.
  static bool toVariant(WendaxServiceImpl *s, JNIEnv *env, jobject value, VARIANT *out, VARIANT *storage);
  // A result or an event argument; null with an exception pending on failure (or for VT_EMPTY).
  static jobject toJava(WendaxServiceImpl *s, JNIEnv *env, const VARIANT *value);
  // The storage of a holder argument, after the call, into the holder's `out`.
  static bool writeBack(WendaxServiceImpl *s, JNIEnv *env, jobject encoded, const VARIANT *storage);
  // True for a VariantValue of a holder (VT_BYREF).
  static bool isHolder(JNIEnv *env, jobject encoded);
};

}  // namespace wendax
