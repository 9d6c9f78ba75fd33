// Object handles: a COM interface pointer carried in a Java long, converted as a signed
// pointer-sized integer (on a 32-bit build this is the sign-extended 32-bit value).
#pragma once
#include <jni.h>

#include <cstdint>

#include "unknwn.h"

namespace wendax {

inline jlong handleOf(const void *p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }

template <class T = IUnknown>
inline T *pointerOf(jlong handle) {
  return reinterpret_cast<T *>(static_cast<intptr_t>(handle));
}

}  // namespace wendax
