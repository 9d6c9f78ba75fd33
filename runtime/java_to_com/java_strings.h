// The string rule between Java and COM: a Java string and a BSTR correspond unit for unit
// (embedded zero units kept); null stays null both ways.
#pragma once
#include <jni.h>

#include "jni_refs.h"
#include "oleauto.h"
#include "wxp/scoped_bstr.h"

namespace wendax {

// A new Java string of the BSTR's units, or null for a null BSTR.
inline jstring bstrToJava(JNIEnv *env, BSTR b) {
  return b ? new_java_string(env, std::u16string_view(b, SysStringLen(b))) : nullptr;
}

// A new BSTR of the Java string's units, or a null BSTR for a null string.
inline wxp::ScopedBstr javaToBstr(JNIEnv *env, jstring s) {
  if (!s) return {};
  JavaChars chars(env, s);
  return wxp::ScopedBstr(chars.view());
}

}  // namespace wendax
