// Classes and method IDs looked up once and kept: a class as a global reference, a method ID for
// as long as its class is loaded. Lookups may race on several threads; every thread ends up with
// the same values and one global reference is kept.
#pragma once
#include <jni.h>

#include <atomic>

#include "env.h"

namespace wxjni {

// A class found by name (FindClass of the calling thread) on first use.
class CachedClass {
 public:
  explicit constexpr CachedClass(const char *name) : name_(name) {}
  CachedClass(const CachedClass &) = delete;
  CachedClass &operator=(const CachedClass &) = delete;

  // The class, or null with the lookup's exception pending.
  jclass get(JNIEnv *env) {
    if (jclass k = class_.load(std::memory_order_acquire)) return k;
    jclass local = env->FindClass(name_);
    if (!local) return nullptr;
    remember_vm(env);
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!global) return nullptr;
    jclass none = nullptr;
    if (!class_.compare_exchange_strong(none, global, std::memory_order_acq_rel)) {
      env->DeleteGlobalRef(global);
      return none;
    }
    return global;
  }

 private:
  const char *name_;
  std::atomic<jclass> class_{nullptr};
};

// A method ID of a cached class, looked up on first use.
class CachedMethod {
 public:
  constexpr CachedMethod(CachedClass &cls, const char *name, const char *signature, bool isStatic = false)
      : cls_(cls), name_(name), signature_(signature), static_(isStatic) {}
  CachedMethod(const CachedMethod &) = delete;
  CachedMethod &operator=(const CachedMethod &) = delete;

  // The ID, or null with the lookup's exception pending.
  jmethodID get(JNIEnv *env) {
    if (jmethodID id = id_.load(std::memory_order_acquire)) return id;
    jclass k = cls_.get(env);
    if (!k) return nullptr;
    jmethodID id = static_ ? env->GetStaticMethodID(k, name_, signature_) : env->GetMethodID(k, name_, signature_);
    if (id) id_.store(id, std::memory_order_release);
    return id;
  }
  jclass owner(JNIEnv *env) { return cls_.get(env); }

 private:
  CachedClass &cls_;
  const char *name_;
  const char *signature_;
  bool static_;
  std::atomic<jmethodID> id_{nullptr};
};

}  // namespace wxjni
