#include "ansi_string.h"

#include <limits>
#include <new>

#include "wxjni/jni_support.h"

namespace dornwick {
namespace {

using wxjni::LocalRef;

// java/lang/String never unloads: its class and the two methods the conversions call are looked
// up once, by initIDs or by the first conversion.
wxjni::CachedClass g_string{"java/lang/String"};
wxjni::CachedMethod g_string_from_bytes{g_string, "<init>", "([B)V"};
wxjni::CachedMethod g_string_get_bytes{g_string, "getBytes", "()[B"};

}  // namespace

bool cache_string_methods(JNIEnv *env) {
  if (!g_string.get(env)) {
    env->ExceptionClear();
    LocalRef<jclass> oom(env, env->FindClass("java/lang/OutOfMemoryError"));
    if (oom) env->ThrowNew(oom.get(), "Cannot initialize jni cached method ids: String class not found.");
    return false;
  }
  return g_string_from_bytes.get(env) != nullptr && g_string_get_bytes.get(env) != nullptr;
}

jclass string_class(JNIEnv *env) { return g_string.get(env); }

void throw_out_of_memory(JNIEnv *env) {
  if (env->ExceptionCheck()) return;
  LocalRef<jclass> oom(env, env->FindClass("java/lang/OutOfMemoryError"));
  if (oom) env->ThrowNew(oom.get(), nullptr);
}

AnsiString to_ansi(JNIEnv *env, jstring text) {
  if (text == nullptr) return nullptr;
  jmethodID get_bytes = g_string_get_bytes.get(env);
  if (!get_bytes) return nullptr;
  if (env->EnsureLocalCapacity(2) != JNI_OK) return nullptr;
  LocalRef<jbyteArray> bytes(env, static_cast<jbyteArray>(env->CallObjectMethod(text, get_bytes)));
  if (env->ExceptionCheck() || !bytes) return nullptr;
  const jsize size = env->GetArrayLength(bytes.get());
  AnsiString buffer(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!buffer) {
    throw_out_of_memory(env);
    return nullptr;
  }
  if (!wxjni::get_region(env, bytes.get(), 0, size, reinterpret_cast<jbyte *>(buffer.get()))) return nullptr;
  buffer[static_cast<std::size_t>(size)] = '\0';
  return buffer;
}

jstring to_java(JNIEnv *env, const char *bytes, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
    throw_out_of_memory(env);
    return nullptr;
  }
  jclass string = g_string.get(env);
  jmethodID from_bytes = g_string_from_bytes.get(env);
  if (!string || !from_bytes) return nullptr;
  if (env->EnsureLocalCapacity(2) != JNI_OK) return nullptr;
  const auto length = static_cast<jsize>(size);
  LocalRef<jbyteArray> array(env, env->NewByteArray(length));
  if (!array) return nullptr;
  if (!wxjni::set_region(env, array.get(), 0, length, reinterpret_cast<const jbyte *>(bytes))) return nullptr;
  LocalRef<jstring> text(env, static_cast<jstring>(env->NewObject(string, from_bytes, array.get())));
  if (env->ExceptionCheck()) return nullptr;
  return text.release();
}

}  // namespace dornwick
