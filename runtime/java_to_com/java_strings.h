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

// A new BSTR of the Java string's units, copied straight into it, or a null BSTR for a null
// string (and when no BSTR of that length can be allocated).
inline wxp::ScopedBstr javaToBstr(JNIEnv *env, jstring s) {
  if (!s) return {};
  const jsize length = env->GetStringLength(s);
  wxp::ScopedBstr b = wxp::ScopedBstr::adopt(SysAllocStringLen(nullptr, static_cast<UINT>(length)));
  if (b) env->GetStringRegion(s, 0, length, reinterpret_cast<jchar *>(b.get()));
  return b;
}

// A Java string as a VARIANT: VT_BSTR of its units; VT_EMPTY for a null string or when no BSTR
// could be allocated. `out` is empty on entry.
inline void stringToVariant(JNIEnv *env, jstring s, VARIANT *out) {
  out->bstrVal = javaToBstr(env, s).release();
  if (out->bstrVal) out->vt = VT_BSTR;
}

}  // namespace wendax
