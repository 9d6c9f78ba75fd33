// JNI references named by lifetime: Local (deleted at scope exit), Global (process-wide until
// reset), and a local frame for code that COM calls on threads with no Java frame of their own.
#pragma once
#include <jni.h>

#include <string>
#include <utility>

namespace wendax {

// A local reference owned by the current native frame's scope.
template <class T = jobject>
class LocalRef {
 public:
  LocalRef() = default;
  LocalRef(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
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

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Hands the reference to the caller, typically as a native's result.
  [[nodiscard]] T release() { return std::exchange(ref_, nullptr); }
  void reset() {
    if (ref_) env_->DeleteLocalRef(std::exchange(ref_, nullptr));
  }

 private:
  JNIEnv *env_ = nullptr;
  T ref_ = nullptr;
};

// A global reference; the owner deletes it with the environment of its own thread.
template <class T = jobject>
class GlobalRef {
 public:
  GlobalRef() = default;
  GlobalRef(const GlobalRef &) = delete;
  GlobalRef &operator=(const GlobalRef &) = delete;
  GlobalRef(GlobalRef &&o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  GlobalRef &operator=(GlobalRef &&o) noexcept {
    std::swap(ref_, o.ref_);
    return *this;
  }
  // Leaking is the only safe default without an environment; owners call reset(env).
  ~GlobalRef() = default;

  static GlobalRef make(JNIEnv *env, jobject local) {
    GlobalRef g;
    if (local) g.ref_ = static_cast<T>(env->NewGlobalRef(local));
    return g;
  }
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  void reset(JNIEnv *env) {
    if (ref_ && env) env->DeleteGlobalRef(ref_);
    ref_ = nullptr;
  }

 private:
  T ref_ = nullptr;
};

// PushLocalFrame/PopLocalFrame around a COM entry point.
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

// A Java string's UTF-16 units, held while in scope.
class JavaChars {
 public:
  JavaChars(JNIEnv *env, jstring s) : env_(env), s_(s) {
    if (s_) {
      len_ = env_->GetStringLength(s_);
      chars_ = env_->GetStringChars(s_, nullptr);
    }
  }
  JavaChars(const JavaChars &) = delete;
  JavaChars &operator=(const JavaChars &) = delete;
  ~JavaChars() {
    if (chars_) env_->ReleaseStringChars(s_, chars_);
  }
  bool is_null() const { return s_ == nullptr; }
  const char16_t *data() const { return reinterpret_cast<const char16_t *>(chars_); }
  jsize size() const { return len_; }
  std::u16string_view view() const { return {data(), static_cast<size_t>(len_)}; }

 private:
  JNIEnv *env_;
  jstring s_;
  const jchar *chars_ = nullptr;
  jsize len_ = 0;
};

inline jstring new_java_string(JNIEnv *env, std::u16string_view s) {
  return env->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

}  // namespace wendax
