// The exception guard around calls into COM objects that may misbehave: any C++ exception that
// escapes the object's method is caught and written as a trace line naming the call and the
// object. Processor faults are not turned into exceptions on this platform; they end the
// process as they would without the guard.
#pragma once
#include <string>

#include "service_impl.h"

namespace wendax {

// "C++ exception occured during <call>() of <kind> object 0x<pointer>", the pointer printed whole.
std::u16string guardMessage(const char *call, const char *kind, const void *object);

// Runs `f` inside the guard. Returns false when an exception was caught (and traced).
template <class F>
bool guarded(WendaxServiceImpl *service, JNIEnv *env, const char *call, const char *kind, const void *object,
             F &&f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    if (service) service->trace(env, guardMessage(call, kind, object));
    return false;
  }
}

}  // namespace wendax
