// Bulk access to primitive Java arrays with the failure of every access checked: each call
// returns false with the JVM's exception (ArrayIndexOutOfBoundsException, a wrong array kind
// under the checks) pending.
#pragma once
#include <jni.h>

#include <vector>

namespace wxjni {

#define WXJNI_REGION(Type, Name)                                                                   \
  inline bool get_region(JNIEnv *env, Type##Array a, jsize start, jsize n, Type *out) {          \
    env->Get##Name##ArrayRegion(a, start, n, out);                                                \
    return env->ExceptionCheck() == JNI_FALSE;                                                    \
  }                                                                                                \
  inline bool set_region(JNIEnv *env, Type##Array a, jsize start, jsize n, const Type *in) {     \
    env->Set##Name##ArrayRegion(a, start, n, in);                                                 \
    return env->ExceptionCheck() == JNI_FALSE;                                                    \
  }
WXJNI_REGION(jboolean, Boolean)
WXJNI_REGION(jbyte, Byte)
WXJNI_REGION(jchar, Char)
WXJNI_REGION(jshort, Short)
WXJNI_REGION(jint, Int)
WXJNI_REGION(jlong, Long)
WXJNI_REGION(jfloat, Float)
WXJNI_REGION(jdouble, Double)
#undef WXJNI_REGION

// The whole of a primitive array; false with an exception pending on failure.
template <class Array, class T>
bool read_all(JNIEnv *env, Array a, std::vector<T> &out) {
  const jsize n = env->GetArrayLength(a);
  out.resize(static_cast<size_t>(n));
  return n == 0 || get_region(env, a, 0, n, out.data());
}

}  // namespace wxjni
