#include "module.h"

#include "../java_to_com/service_impl.h"

namespace wendax {

WendaxModule &WendaxModule::instance() {
  // Lives until the library unloads; its destructor runs at unload.
  static WendaxModule module;
  return module;
}

WendaxModule::WendaxModule() {
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&logLock_);
}

WendaxModule::~WendaxModule() {
  // The JVM is never destroyed; its references die with it, so none is deleted here.
  vm_.store(nullptr);
  if (log_) fclose(std::exchange(log_, nullptr));
  DeleteCriticalSection(&logLock_);
  DeleteCriticalSection(&lock_);
}

HRESULT reportJavaFailure(JNIEnv *env) {
  if (ServiceHold s; s) return s->reportJavaException(env);
  if (!env->ExceptionCheck()) return S_OK;
  env->ExceptionClear();
  return E_FAIL;
}

}  // namespace wendax
