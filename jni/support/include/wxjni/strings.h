// Java strings as UTF-16 units, with the failure of every access checked.
#pragma once
#include <jni.h>

#include <string>
#include <string_view>

namespace wxjni {

// A Java string's UTF-16 units, held while in scope. ok() is false for a null string and when the
// JVM could not hand the units out (an OutOfMemoryError is then pending).
class JavaChars {
 public:
  JavaChars(JNIEnv *env, jstring s) : env_(env), s_(s) {
    if (s_) {
      len_ = env_->GetStringLength(s_);
      chars_ = env_->GetStringChars(s_, nullptr);
      if (!chars_) len_ = 0;
    }
  }
  JavaChars(const JavaChars &) = delete;
  JavaChars &operator=(const JavaChars &) = delete;
  ~JavaChars() {
    if (chars_) env_->ReleaseStringChars(s_, chars_);
  }
  bool is_null() const { return s_ == nullptr; }
  bool ok() const { return chars_ != nullptr; }
  const char16_t *data() const { return chars_ ? reinterpret_cast<const char16_t *>(chars_) : u""; }
  jsize size() const { return len_; }
  std::u16string_view view() const { return {data(), static_cast<size_t>(len_)}; }

 private:
  JNIEnv *env_;
  jstring s_;
  const jchar *chars_ = nullptr;
  jsize len_ = 0;
};

// A new Java string of UTF-16 units; null with an exception pending on failure.
inline jstring new_java_string(JNIEnv *env, std::u16string_view s) {
  return env->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

}  // namespace wxjni
