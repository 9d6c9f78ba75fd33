// Owners of the JNI local references the natives create.
#pragma once
#include <jni.h>

#include <utility>

namespace dornwick {

// A JNI local reference, deleted when its owner goes out of scope. Deleting a local reference is
// allowed while an exception is pending, so the owner is safe on every path.
template <typename T>
class LocalRef {
 public:
  LocalRef() noexcept = default;
  LocalRef(JNIEnv *env, T ref) noexcept : env_(env), ref_(ref) {}
  LocalRef(LocalRef &&other) noexcept : env_(other.env_), ref_(other.release()) {}
  LocalRef &operator=(LocalRef &&other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = other.release();
    }
    return *this;
  }
  LocalRef(const LocalRef &) = delete;
  LocalRef &operator=(const LocalRef &) = delete;
  ~LocalRef() { reset(); }

  [[nodiscard]] T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

  // Gives the reference up to the caller (for example as a native's result).
  [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }

  void reset(T ref = nullptr) noexcept {
    T old = std::exchange(ref_, ref);
    if (old != nullptr) env_->DeleteLocalRef(old);
  }

  void swap(LocalRef &other) noexcept {
    std::swap(env_, other.env_);
    std::swap(ref_, other.ref_);
  }

 private:
  JNIEnv *env_ = nullptr;
  T ref_ = nullptr;
};

}  // namespace dornwick
