// SAFEARRAYs and Java arrays.
#pragma once
#include "service_impl.h"

namespace wendax {

// A one-dimensional SAFEARRAY of `type` (VT_ARRAY set) as a new Java array starting at index 0.
HRESULT getSafeArray(WendaxServiceImpl &s, JNIEnv *env, ProxyInfo *info, SAFEARRAY *array, VARTYPE type, jobject *out);

// The SAFEARRAY element type for a Java array of a supported kind; false for other values.
bool arrayElementType(WendaxServiceImpl &s, JNIEnv *env, jobject value, VARTYPE *out);

}  // namespace wendax
