// Loading the generated bridges that a Java class needs before its objects go to COM.
#include "../java_to_com/service_impl.h"
#include "module.h"

namespace wendax {

HRESULT WendaxModule::ForceBridgeLoad(JNIEnv *env, jclass cls, jobject loader) {
  HRESULT hr = cacheUtilities(env, loader);
  if (FAILED(hr)) return hr;
  lock();
  jclass utilities = utilitiesClass_.get();
  if (!forceBridgeLoad_) forceBridgeLoad_ = env->GetStaticMethodID(utilities, "forceBridgeLoad", "(Ljava/lang/Class;)V");
  jmethodID method = forceBridgeLoad_;
  unlock();
  hr = reportJavaFailure(env);
  if (FAILED(hr)) return hr;
  if (!method) return moduleErrorReport(u"WendaxModule::ForceBridgeLoad: cannot find forceBridgeLoad method");
  env->CallStaticVoidMethod(utilities, method, cls);
  return reportJavaFailure(env);
}

}  // namespace wendax
