// JNI references named by lifetime, all move-only:
//  - LocalRef: a local reference of the current native frame, deleted at scope exit;
//  - GlobalRef: a global reference, valid on every thread until reset or destroyed;
//  - WeakRef: a weak global reference, which does not keep its object alive;
//  - LocalFrame: PushLocalFrame/PopLocalFrame around code that COM calls on threads with no Java
//    frame of its own.
// Global and weak references are deleted with the environment of the thread that deletes them,
// never with one recorded earlier. Deleting a reference is allowed while an exception is pending,
// so every owner is safe on every path.
#pragma once
#include <jni.h>

#include <utility>

#include "env.h"

namespace wxjni {

template <class T = jobject>
class LocalRef {
 public:
  LocalRef() noexcept = default;
  LocalRef(JNIEnv *env, T ref) noexcept : env_(env), ref_(ref) {}
  LocalRef(const LocalRef &) = delete;
  LocalRef &operator=(const LocalRef &) = delete;
  LocalRef(LocalRef &&o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
  LocalRef &operator=(LocalRef &&o) noexcept {
    if (this != &o) {
      reset();
      env_ = o.env_;
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  ~LocalRef() { reset(); }

  [[nodiscard]] T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // Hands the reference to the caller, typically as a native's result.
  [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }
  void reset(T ref = nullptr) noexcept {
    T old = std::exchange(ref_, ref);
    if (old) env_->DeleteLocalRef(old);
  }
  void swap(LocalRef &o) noexcept {
    std::swap(env_, o.env_);
    std::swap(ref_, o.ref_);
  }

 private:
  JNIEnv *env_ = nullptr;
  T ref_ = nullptr;
};

namespace detail {

// What GlobalRef and WeakRef share: the reference, and deletion by the calling thread.
template <class T, jobjectRefType Kind>
class LongLivedRef {
 public:
  LongLivedRef() noexcept = default;
  LongLivedRef(const LongLivedRef &) = delete;
  LongLivedRef &operator=(const LongLivedRef &) = delete;
  LongLivedRef(LongLivedRef &&o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  LongLivedRef &operator=(LongLivedRef &&o) noexcept {
    if (this != &o) {
      reset();
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  // Deleted with the environment of a thread that the JVM knows; on a thread it does not know
  // (a process tearing down after its JVM) the reference is left to the JVM.
  ~LongLivedRef() { reset_with(thread_env(Attach::kNo)); }

  // A new reference to `obj` (none for a null object).
  static LongLivedRef make(JNIEnv *env, jobject obj) {
    LongLivedRef r;
    if (obj) {
      remember_vm(env);
      r.ref_ = static_cast<T>(Kind == JNIGlobalRefType ? env->NewGlobalRef(obj) : env->NewWeakGlobalRef(obj));
    }
    return r;
  }

  [[nodiscard]] T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // Deletes the reference with `env`, which must be the calling thread's environment.
  void reset(JNIEnv *env) noexcept { reset_with(env); }
  // Deletes the reference with the calling thread's environment, attaching the thread if needed.
  void reset() noexcept { reset_with(ref_ ? thread_env() : nullptr); }
  // Gives the reference up to the caller, who deletes it.
  [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }
  void swap(LongLivedRef &o) noexcept { std::swap(ref_, o.ref_); }

 private:
  void reset_with(JNIEnv *env) noexcept {
    T old = std::exchange(ref_, nullptr);
    if (!old || !env) return;
    if (Kind == JNIGlobalRefType)
      env->DeleteGlobalRef(old);
    else
      env->DeleteWeakGlobalRef(static_cast<jweak>(old));
  }

  T ref_ = nullptr;
};

}  // namespace detail

// A global reference: `GlobalRef<jclass>::make(env, local)`.
template <class T = jobject>
class GlobalRef : public detail::LongLivedRef<T, JNIGlobalRefType> {
  using Base = detail::LongLivedRef<T, JNIGlobalRefType>;

 public:
  GlobalRef() noexcept = default;
  GlobalRef(Base &&b) noexcept : Base(std::move(b)) {}
  static GlobalRef make(JNIEnv *env, jobject obj) { return GlobalRef(Base::make(env, obj)); }
};

// A weak global reference; lock() gives a local reference, null once the object was collected.
template <class T = jobject>
class WeakRef : public detail::LongLivedRef<T, JNIWeakGlobalRefType> {
  using Base = detail::LongLivedRef<T, JNIWeakGlobalRefType>;

 public:
  WeakRef() noexcept = default;
  WeakRef(Base &&b) noexcept : Base(std::move(b)) {}
  static WeakRef make(JNIEnv *env, jobject obj) { return WeakRef(Base::make(env, obj)); }
  LocalRef<T> lock(JNIEnv *env) const {
    return LocalRef<T>(env, this->get() ? static_cast<T>(env->NewLocalRef(this->get())) : nullptr);
  }
};

// PushLocalFrame/PopLocalFrame for a scope.
class LocalFrame {
 public:
  LocalFrame(JNIEnv *env, jint capacity) : env_(env), pushed_(env && env->PushLocalFrame(capacity) == 0) {}
  LocalFrame(const LocalFrame &) = delete;
  LocalFrame &operator=(const LocalFrame &) = delete;
  ~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  bool ok() const { return pushed_; }
  // Pops the frame keeping one reference alive in the frame outside.
  jobject pop(jobject keep) {
    if (!pushed_) return keep;
    pushed_ = false;
    return env_->PopLocalFrame(keep);
  }

 private:
  JNIEnv *env_;
  bool pushed_;
};

}  // namespace wxjni
