// The translator around every native of NativeObject: no C++ exception reaches the JVM, and a
// native that needs the service object raises IllegalStateException when there is none.
#pragma once
#include <jni.h>

#include <exception>
#include <new>

#include "service_impl.h"

namespace wendax {

void throwJavaError(JNIEnv *env, const char *className, const char *message);

// The service object, held for the native's length, or none with an IllegalStateException
// pending. The thread's COM error information is cleared: a failure that the native raises is
// described by the call that failed or not at all, never by an earlier, unrelated call.
ServiceHold requireService(JNIEnv *env);

// Clears the thread's COM error information before a COM call whose failure is raised.
inline void clearErrorInfo() { SetErrorInfo(0, nullptr); }

// Parses a GUID string in registry form, with or without braces.
HRESULT parseGuidString(JNIEnv *env, jstring text, GUID *out);

// Raises `hr` through the service and gives the native's failure value.
template <class R>
R raise(WendaxServiceImpl *service, JNIEnv *env, HRESULT hr, R failure) {
  service->throwComException(env, hr);
  return failure;
}

template <class R, class F>
R nativeEntry(JNIEnv *env, R failure, F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    throwJavaError(env, "java/lang/OutOfMemoryError", "native memory exhausted in the Wendax runtime");
  } catch (const std::exception &e) {
    throwJavaError(env, "java/lang/IllegalStateException", e.what());
  } catch (...) {
    throwJavaError(env, "java/lang/IllegalStateException", "unexpected failure in the Wendax runtime");
  }
  return failure;
}

template <class F>
void nativeEntryVoid(JNIEnv *env, F &&body) noexcept {
  nativeEntry(env, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace wendax
