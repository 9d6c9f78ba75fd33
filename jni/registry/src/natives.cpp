// The natives of com.halvex.corvane.resourcemanagement.cmframework.RMRegistryLookUp: read-only
// registry look-ups through the ANSI registry functions, and the file-system name of a volume.
// The second JNI argument (class or object) is not used, so the natives work whether the Java
// class declares them static or not.
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "ansi_string.h"
#include "registry_report.h"
#include "wxjni/refs.h"
#include "wxp/scoped_hkey.h"

namespace dornwick {
namespace {

using wxjni::LocalRef;

// Hive names are compared exactly, case included; the others (HKEY_PERFORMANCE_DATA,
// HKEY_DYN_DATA, any spelling in lower case) are unknown.
struct Hive {
  std::string_view name;
  HKEY key;
};

HKEY find_hive(const char *name) {
  static const Hive hives[] = {
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", HKEY_USERS},
  };
  for (const Hive &hive : hives) {
    if (hive.name == name) return hive.key;
  }
  return nullptr;
}

// The statistics that size every buffer of a look-up.
struct KeyStats {
  DWORD subkeys = 0;
  DWORD max_subkey_name = 0;
  DWORD values = 0;
  DWORD max_value_name = 0;
  DWORD max_value_data = 0;
};

// A key opened with KEY_READ for one native call; closed by its owner on every path.
struct OpenKey {
  wxp::ScopedHKey key;
  KeyStats stats;
};

// The converted string arguments of a registry native.
struct Arguments {
  AnsiString hive;
  AnsiString subkey;
  AnsiString value_name;
};

// Converts the hive, the subkey and, when `value_name` is given, the value name, in that order.
// The first failure ends the conversion (an exception may be pending: no further JNI calls).
std::optional<Arguments> convert(JNIEnv *env, jstring hive, jstring subkey, const jstring *value_name) {
  Arguments args;
  args.hive = to_ansi(env, hive);
  if (!args.hive) return std::nullopt;
  args.subkey = to_ansi(env, subkey);
  if (!args.subkey) return std::nullopt;
  if (value_name != nullptr) {
    args.value_name = to_ansi(env, *value_name);
    if (!args.value_name) return std::nullopt;
  }
  return args;
}

// Maps the hive (silently failing for an unknown name), opens the subkey with KEY_READ and reads
// its statistics; registry errors are reported.
std::optional<OpenKey> open_key(const Arguments &args) {
  HKEY hive = find_hive(args.hive.get());
  if (hive == nullptr) return std::nullopt;
  OpenKey open;
  LONG status = RegOpenKeyExA(hive, args.subkey.get(), 0, KEY_READ, open.key.receive());
  if (status != ERROR_SUCCESS) {
    report_registry_error(status);
    return std::nullopt;
  }
  KeyStats &s = open.stats;
  status = RegQueryInfoKeyA(open.key.get(), nullptr, nullptr, nullptr, &s.subkeys, &s.max_subkey_name, nullptr,
                            &s.values, &s.max_value_name, &s.max_value_data, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    report_registry_error(status);
    return std::nullopt;
  }
  return open;
}

std::optional<OpenKey> prologue(JNIEnv *env, jstring hive, jstring subkey, const jstring *value_name,
                                Arguments &args) {
  std::optional<Arguments> converted = convert(env, hive, subkey, value_name);
  if (!converted) return std::nullopt;
  args = std::move(*converted);
  return open_key(args);
}

// A value read into a buffer of the key's largest value data plus one byte.
struct ValueData {
  DWORD type = REG_NONE;
  DWORD size = 0;
  std::vector<char> bytes;
};

std::optional<ValueData> query_value(const OpenKey &open, const char *name) {
  ValueData data;
  data.bytes.resize(static_cast<std::size_t>(open.stats.max_value_data) + 1);
  data.size = static_cast<DWORD>(data.bytes.size());
  LONG status = RegQueryValueExA(open.key.get(), name, nullptr, &data.type,
                                 reinterpret_cast<BYTE *>(data.bytes.data()), &data.size);
  if (status != ERROR_SUCCESS) {
    report_registry_error(status);
    return std::nullopt;
  }
  data.size = std::min<DWORD>(data.size, static_cast<DWORD>(data.bytes.size()));
  return data;
}

// One guard per entry point: no C++ exception reaches the JVM.
template <typename Result, typename Body>
Result guarded(JNIEnv *env, Result failure, Body &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    throw_out_of_memory(env);
  } catch (const std::exception &e) {
    if (!env->ExceptionCheck()) {
      LocalRef<jclass> error(env, env->FindClass("java/lang/Error"));
      if (error) env->ThrowNew(error.get(), e.what());
    }
  } catch (...) {
    throw_out_of_memory(env);
  }
  return failure;
}

jint int_value(JNIEnv *env, jstring hive, jstring subkey, jstring value_name) {
  Arguments args;
  std::optional<OpenKey> open = prologue(env, hive, subkey, &value_name, args);
  if (!open) return -1;
  if (open->stats.values == 0) return -1;
  std::optional<ValueData> data = query_value(*open, args.value_name.get());
  if (!data || data->type != REG_DWORD || data->size == 0) return -1;
  // The number as stored: little-endian, whatever the host's order.
  DWORD number = 0;
  const std::size_t count = std::min<std::size_t>(data->size, sizeof number);
  for (std::size_t i = 0; i < count; ++i) {
    number |= static_cast<DWORD>(static_cast<unsigned char>(data->bytes[i])) << (8 * i);
  }
  return static_cast<jint>(number);
}

jstring string_value(JNIEnv *env, jstring hive, jstring subkey, jstring value_name) {
  Arguments args;
  std::optional<OpenKey> open = prologue(env, hive, subkey, &value_name, args);
  if (!open) return nullptr;
  if (open->stats.values == 0) return nullptr;
  std::optional<ValueData> data = query_value(*open, args.value_name.get());
  if (!data || data->type != REG_SZ || data->size == 0) return nullptr;
  const char *text = data->bytes.data();
  const auto length = static_cast<std::size_t>(std::find(text, text + data->size, '\0') - text);
  return to_java(env, text, length);
}

enum class Count { Values, Subkeys };

jint count_of(JNIEnv *env, jstring hive, jstring subkey, Count what) {
  Arguments args;
  std::optional<OpenKey> open = prologue(env, hive, subkey, nullptr, args);
  if (!open) return 0;
  return static_cast<jint>(what == Count::Values ? open->stats.values : open->stats.subkeys);
}

// Names of the values or subkeys, one array element per entry counted before the enumeration:
// entries added meanwhile are ignored, an entry that cannot be read stays null.
jobjectArray names_of(JNIEnv *env, jstring hive, jstring subkey, Count what) {
  jclass strings = string_class(env);
  if (!strings) return nullptr;
  Arguments args;
  std::optional<OpenKey> open = prologue(env, hive, subkey, nullptr, args);
  if (!open) return nullptr;
  const bool values = what == Count::Values;
  const DWORD count = values ? open->stats.values : open->stats.subkeys;
  LocalRef<jobjectArray> names(env, env->NewObjectArray(static_cast<jsize>(count), strings, nullptr));
  if (!names) return nullptr;
  std::vector<char> name(static_cast<std::size_t>(values ? open->stats.max_value_name : open->stats.max_subkey_name) +
                         1);
  for (DWORD index = 0; index < count; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    LONG status = values ? RegEnumValueA(open->key.get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                                         nullptr)
                         : RegEnumKeyA(open->key.get(), index, name.data(), length);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      report_registry_error(status);
      continue;
    }
    const char *text = name.data();
    const auto size = static_cast<std::size_t>(std::find(text, text + name.size(), '\0') - text);
    LocalRef<jstring> element(env, to_java(env, text, size));
    if (!element) return nullptr;
    env->SetObjectArrayElement(names.get(), static_cast<jsize>(index), element.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return names.release();
}

jstring file_system(JNIEnv *env, jstring root_path) {
  // A null or unconvertible path asks for the volume of the current directory.
  AnsiString path = to_ansi(env, root_path);
  // A conversion that failed with an exception pending leaves nothing to build a string with.
  if (env->ExceptionCheck()) return nullptr;
  char name[MAX_PATH] = "";
  // The result is not examined: the buffer stays empty when the volume cannot be read.
  (void)GetVolumeInformationA(path.get(), nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name);
  const auto length = static_cast<std::size_t>(std::find(name, name + sizeof name, '\0') - name);
  return to_java(env, name, length);
}

}  // namespace
}  // namespace dornwick

#define DORNWICK_NATIVE(name) Java_com_halvex_corvane_resourcemanagement_cmframework_RMRegistryLookUp_##name

extern "C" {

JNIEXPORT void JNICALL DORNWICK_NATIVE(initIDs)(JNIEnv *env, jobject) {
  dornwick::guarded(env, false, [&] { return dornwick::cache_string_methods(env); });
}

JNIEXPORT jint JNICALL DORNWICK_NATIVE(getIntValue)(JNIEnv *env, jobject, jstring hive, jstring subkey,
                                                    jstring value_name) {
  return dornwick::guarded(env, jint{-1}, [&] { return dornwick::int_value(env, hive, subkey, value_name); });
}

JNIEXPORT jstring JNICALL DORNWICK_NATIVE(getValue)(JNIEnv *env, jobject, jstring hive, jstring subkey,
                                                    jstring value_name) {
  return dornwick::guarded(env, jstring{nullptr},
                           [&] { return dornwick::string_value(env, hive, subkey, value_name); });
}

JNIEXPORT jint JNICALL DORNWICK_NATIVE(getValueCount)(JNIEnv *env, jobject, jstring hive, jstring subkey) {
  return dornwick::guarded(env, jint{0},
                           [&] { return dornwick::count_of(env, hive, subkey, dornwick::Count::Values); });
}

JNIEXPORT jobjectArray JNICALL DORNWICK_NATIVE(getValueNames)(JNIEnv *env, jobject, jstring hive, jstring subkey) {
  return dornwick::guarded(env, jobjectArray{nullptr},
                           [&] { return dornwick::names_of(env, hive, subkey, dornwick::Count::Values); });
}

JNIEXPORT jint JNICALL DORNWICK_NATIVE(getKeyCount)(JNIEnv *env, jobject, jstring hive, jstring subkey) {
  return dornwick::guarded(env, jint{0},
                           [&] { return dornwick::count_of(env, hive, subkey, dornwick::Count::Subkeys); });
}

JNIEXPORT jobjectArray JNICALL DORNWICK_NATIVE(getKeyNames)(JNIEnv *env, jobject, jstring hive, jstring subkey) {
  return dornwick::guarded(env, jobjectArray{nullptr},
                           [&] { return dornwick::names_of(env, hive, subkey, dornwick::Count::Subkeys); });
}

JNIEXPORT jstring JNICALL DORNWICK_NATIVE(getFileSystem)(JNIEnv *env, jobject, jstring root_path) {
  return dornwick::guarded(env, jstring{nullptr}, [&] { return dornwick::file_system(env, root_path); });
}

}  // extern "C"
