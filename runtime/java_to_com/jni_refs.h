// The runtime's names for the project's JNI reference types (jni/support): LocalRef, GlobalRef,
// WeakRef, LocalFrame, JavaChars and new_java_string.
#pragma once
#include <jni.h>

#include "wxjni/jni_support.h"

namespace wendax {

using wxjni::GlobalRef;
using wxjni::JavaChars;
using wxjni::LocalFrame;
using wxjni::LocalRef;
using wxjni::new_java_string;
using wxjni::WeakRef;

}  // namespace wendax
