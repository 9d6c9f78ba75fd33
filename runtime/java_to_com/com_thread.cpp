// The native of com.halvex.wendax.ComThread: whether the calling thread is the runtime's STA thread.
#include "natives.h"

using namespace wendax;

extern "C" {

// ComThread.isStaThread(): true on the thread that initialized the runtime in single-threaded mode.
JNIEXPORT jboolean JNICALL Java_com_halvex_wendax_ComThread_isStaThread(JNIEnv *env, jclass) {
  return nativeEntry(env, jboolean{JNI_FALSE}, [&]() -> jboolean {
    ServiceHold s = requireService(env);
    return s && s->onStaThread() ? JNI_TRUE : JNI_FALSE;
  });
}

}  // extern "C"
