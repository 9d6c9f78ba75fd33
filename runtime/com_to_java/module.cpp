#include "module.h"

#include <algorithm>

namespace wendax {

namespace {
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
}  // namespace

bool IdLess::operator()(const std::u16string &a, const std::u16string &b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return foldAscii(x) < foldAscii(y); });
}

WendaxModule &WendaxModule::instance() {
  // Lives until the library unloads; its destructor runs at unload.
  static WendaxModule module;
  return module;
}

WendaxModule::WendaxModule() { InitializeCriticalSection(&lock_); }

WendaxModule::~WendaxModule() {
  // The JVM is never destroyed; its references die with it, so nothing is deleted here.
  vm_ = nullptr;
  DeleteCriticalSection(&lock_);
}

JNIEnv *WendaxModule::GetThreadEnv() {
  JavaVM *vm = vm_;
  if (!vm) return nullptr;
  JNIEnv *env = nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_2, nullptr, nullptr};
  if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

void WendaxModule::AdoptJavaVM(JNIEnv *env, jclass nativeObjectClass) {
  lock();
  if (!vm_ && env->GetJavaVM(&vm_) == JNI_OK) {
    auto &slot = jvms_[kUnnamedJvmId];
    if (!slot) {
      slot = std::make_unique<JvmRecord>();
      slot->id = kUnnamedJvmId;
    }
    slot->classLoader.reset(env);
    LocalRef<jclass> classClass(env, env->GetObjectClass(nativeObjectClass));
    jmethodID getClassLoader =
        classClass ? env->GetMethodID(classClass.get(), "getClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    if (getClassLoader) {
      LocalRef<jobject> loader(env, env->CallObjectMethod(nativeObjectClass, getClassLoader));
      if (env->ExceptionCheck()) env->ExceptionClear();
      if (loader) slot->classLoader = GlobalRef<jobject>::make(env, loader.get());
    } else if (env->ExceptionCheck()) {
      env->ExceptionClear();
    }
    defaultJvm_ = slot.get();
  }
  unlock();
}

void WendaxModule::DropJavaReferences(JNIEnv *env) {
  lock();
  defaultJvm_ = nullptr;
  for (auto &[id, record] : jvms_) record->classLoader.reset(env);
  jvms_.clear();
  classLoaderClass_.reset(env);
  loadClass_ = nullptr;
  unlock();
}

}  // namespace wendax
