#include "ansi_string.h"

#include <atomic>
#include <limits>
#include <new>

#include "local_ref.h"

namespace dornwick {
namespace {

// Method IDs stay valid while the class is loaded, and java/lang/String never unloads. initIDs
// may run on several threads; each stores the same IDs.
std::atomic<jmethodID> g_string_from_bytes{nullptr};
std::atomic<jmethodID> g_string_get_bytes{nullptr};

}  // namespace

bool cache_string_methods(JNIEnv *env) {
  LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
  if (!string_class) {
    env->ExceptionClear();
    LocalRef<jclass> oom(env, env->FindClass("java/lang/OutOfMemoryError"));
    if (oom) env->ThrowNew(oom.get(), "Cannot initialize jni cached method ids: String class not found.");
    return false;
  }
  jmethodID from_bytes = env->GetMethodID(string_class.get(), "<init>", "([B)V");
  if (from_bytes == nullptr) return false;
  jmethodID get_bytes = env->GetMethodID(string_class.get(), "getBytes", "()[B");
  if (get_bytes == nullptr) return false;
  g_string_from_bytes.store(from_bytes, std::memory_order_release);
  g_string_get_bytes.store(get_bytes, std::memory_order_release);
  return true;
}

void throw_out_of_memory(JNIEnv *env) {
  if (env->ExceptionCheck()) return;
  LocalRef<jclass> oom(env, env->FindClass("java/lang/OutOfMemoryError"));
  if (oom) env->ThrowNew(oom.get(), nullptr);
}

AnsiString to_ansi(JNIEnv *env, jstring text) {
  if (text == nullptr) return nullptr;
  if (env->EnsureLocalCapacity(2) != JNI_OK) return nullptr;
  LocalRef<jbyteArray> bytes(
      env, static_cast<jbyteArray>(env->CallObjectMethod(text, g_string_get_bytes.load(std::memory_order_acquire))));
  if (env->ExceptionCheck() || !bytes) return nullptr;
  const jsize size = env->GetArrayLength(bytes.get());
  AnsiString buffer(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!buffer) {
    throw_out_of_memory(env);
    return nullptr;
  }
  env->GetByteArrayRegion(bytes.get(), 0, size, reinterpret_cast<jbyte *>(buffer.get()));
  buffer[static_cast<std::size_t>(size)] = '\0';
  return buffer;
}

jstring to_java(JNIEnv *env, const char *bytes, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
    throw_out_of_memory(env);
    return nullptr;
  }
  if (env->EnsureLocalCapacity(2) != JNI_OK) return nullptr;
  const auto length = static_cast<jsize>(size);
  LocalRef<jbyteArray> array(env, env->NewByteArray(length));
  if (!array) return nullptr;
  env->SetByteArrayRegion(array.get(), 0, length, reinterpret_cast<const jbyte *>(bytes));
  LocalRef<jclass> string_class(env, env->FindClass("java/lang/String"));
  if (!string_class) return nullptr;
  LocalRef<jstring> text(env, static_cast<jstring>(env->NewObject(
                                  string_class.get(), g_string_from_bytes.load(std::memory_order_acquire), array.get())));
  if (env->ExceptionCheck()) return nullptr;
  return text.release();
}

}  // namespace dornwick
