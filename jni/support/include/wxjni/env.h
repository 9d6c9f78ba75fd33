// The JNI environment of the calling thread. A library learns its JVM from the first environment
// it is given (or from JNI_OnLoad) and from then on finds every thread's own environment through
// it; an environment is never kept for use on a later call or another thread.
#pragma once
#include <jni.h>

#include <atomic>

namespace wxjni {

namespace detail {
inline std::atomic<JavaVM *> &vm_slot() {
  static std::atomic<JavaVM *> vm{nullptr};
  return vm;
}
}  // namespace detail

// Records the JVM that `vm` names; the first one recorded stays (a process holds one JVM).
inline void remember_vm(JavaVM *vm) {
  JavaVM *none = nullptr;
  if (vm) detail::vm_slot().compare_exchange_strong(none, vm, std::memory_order_acq_rel);
}

// Records the JVM of `env`.
inline void remember_vm(JNIEnv *env) {
  if (!env || detail::vm_slot().load(std::memory_order_acquire)) return;
  JavaVM *vm = nullptr;
  if (env->GetJavaVM(&vm) == JNI_OK) remember_vm(vm);
}

inline JavaVM *known_vm() { return detail::vm_slot().load(std::memory_order_acquire); }

// How thread_env treats a thread that the JVM does not know yet.
enum class Attach { kNo, kAsDaemon };

// The calling thread's environment: null without a known JVM, and for a thread that is not
// attached unless `attach` asks to attach it (as a daemon, so it never holds the JVM up).
inline JNIEnv *thread_env(Attach attach = Attach::kAsDaemon) {
  JavaVM *vm = known_vm();
  if (!vm) return nullptr;
  JNIEnv *env = nullptr;
  jint status = vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
  if (status == JNI_OK) return env;
  if (status != JNI_EDETACHED || attach == Attach::kNo) return nullptr;
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr) != JNI_OK) return nullptr;
  return env;
}

}  // namespace wxjni
