// The floors of the generated stubs: bare JNI natives of the shapes ()N and ()S that do the same
// work on the same object (the call through the interface, the Java string of the result, the
// BSTR freed) without the stub's failure handling.
#include <jni.h>

#include "Quarn_COM_h.h"
#include "oleauto.h"

extern "C" JNIEXPORT jint JNICALL Java_QuarnBench_bareClassId(JNIEnv *, jclass, jlong handle) {
  auto *type = reinterpret_cast<IArtifactType *>(static_cast<intptr_t>(handle));
  LONG id = 0;
  type->getClassID(&id);
  return id;
}

extern "C" JNIEXPORT jstring JNICALL Java_QuarnBench_bareName(JNIEnv *env, jclass, jlong handle) {
  auto *artifact = reinterpret_cast<IArtifact *>(static_cast<intptr_t>(handle));
  BSTR name = nullptr;
  artifact->getName(&name);
  jstring s = name ? env->NewString(reinterpret_cast<const jchar *>(name), static_cast<jsize>(SysStringLen(name))) : nullptr;
  SysFreeString(name);
  return s;
}
