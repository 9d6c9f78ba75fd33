// The process's JVM: adopted from Java code, found in a loaded JVM library, or created from a JVM
// record with the output, exit and abort hooks; the JNI environment of every thread; the -D
// options of a record read while the JVM runs; the log file of a created JVM.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "../java_to_com/service_impl.h"
#include "module.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

constexpr char16_t kJvmLibraryName[] = u"libjvm.so";
constexpr char16_t kShellFoldersKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kPathUnits = 512;

using GetCreatedJavaVMsFn = jint(JNICALL *)(JavaVM **, jsize, jsize *);
using CreateJavaVMFn = jint(JNICALL *)(JavaVM **, void **, void *);

// The JVM already created in `module`, or null.
JavaVM *createdJvmIn(HMODULE module) {
  if (!module) return nullptr;
  auto getCreated = reinterpret_cast<GetCreatedJavaVMsFn>(reinterpret_cast<void *>(GetProcAddress(module, "JNI_GetCreatedJavaVMs")));
  if (!getCreated) return nullptr;
  JavaVM *vm = nullptr;
  jsize count = 0;
  if (getCreated(&vm, 1, &count) != 0 || count < 1) return nullptr;
  return vm;
}

// Where the abort hook returns to when it fires on the thread inside JNI_CreateJavaVM: no C++
// exception can pass through the JVM's frames, a jump can.
sigjmp_buf g_creationJump;

std::u16string format(const char *fmt, auto... args) {
  char buf[1536];
  int n = snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  return wxp::utf8_to_utf16(std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

void showHookMessage(const std::u16string &text) {
  MessageBoxW(nullptr, text.c_str(), kBridgeCaption, MB_ICONEXCLAMATION | MB_OK);
}

}  // namespace

bool splitJvmOptions(const std::u16string &line, std::vector<std::u16string> &out) {
  out.clear();
  if (line.find_first_not_of(u" \t") == std::u16string::npos) return true;  // no options at all
  int count = 0;
  LPWSTR *args = CommandLineToArgvW(line.c_str(), &count);
  if (!args) return false;
  bool ok = count > 0 && args[0] && args[0][0] != u'\0';
  if (ok)
    for (int i = 0; i < count; ++i) out.emplace_back(args[i]);
  LocalFree(args);
  return ok;
}

JNIEnv *WendaxModule::GetThreadEnv() {
  JavaVM *vm = javaVM();
  if (!vm) return nullptr;
  JNIEnv *env = nullptr;
  // A thread that is attached already (every call after a thread's first) is answered by GetEnv,
  // which costs less than AttachCurrentThread's path for an attached thread.
  if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) == JNI_OK && env) return env;
  JavaVMAttachArgs args{JNI_VERSION_1_2, nullptr, nullptr};
  if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

void WendaxModule::AdoptJavaVM(JNIEnv *env, jclass nativeObjectClass) {
  lock();
  JavaVM *vm = nullptr;
  if (!javaVM() && env->GetJavaVM(&vm) == JNI_OK) {
    setVm(vm);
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

void WendaxModule::ApplyHeapWorkaround(std::vector<std::u16string> &options) {
  std::u16string message = applyHeapWorkaround(options, &measureLargestFreeBlock);
  EnterCriticalSection(&logLock_);
  workaroundMessage_ = std::move(message);
  LeaveCriticalSection(&logLock_);
}

HRESULT WendaxModule::CreateJVM(const std::u16string &jvmId, HMODULE *library) {
  const std::u16string prefix = u"WendaxModule::CreateJVM: ";
  *library = nullptr;
  if (HMODULE loaded = GetModuleHandleW(kJvmLibraryName)) {
    if (JavaVM *vm = createdJvmIn(loaded)) {
      setVm(vm);
      *library = loaded;
      return 1;
    }
  }
  JvmRecord *record = nullptr;
  HRESULT hr = findJVMInfo(jvmId, &record);
  if (FAILED(hr)) return hr;
  const std::u16string &path = record->dllPath;
  size_t slash = path.rfind(u'/');
  if (slash != std::u16string::npos && path.compare(slash + 1, std::u16string::npos, kJvmLibraryName) == 0) {
    if (HMODULE loaded = GetModuleHandleW(kJvmLibraryName)) {
      if (JavaVM *vm = createdJvmIn(loaded)) {
        setVm(vm);
        *library = loaded;
        return 1;
      }
    }
  }
  HMODULE jvmLibrary = LoadLibraryW(path.c_str());
  if (!jvmLibrary) return moduleErrorReport(prefix + u"cannot load JVM " + path);
  if (JavaVM *vm = createdJvmIn(jvmLibrary)) {
    setVm(vm);
    *library = jvmLibrary;
    return 1;
  }
  auto createJavaVM = reinterpret_cast<CreateJavaVMFn>(reinterpret_cast<void *>(GetProcAddress(jvmLibrary, "JNI_CreateJavaVM")));
  if (!createJavaVM) {
    FreeLibrary(jvmLibrary);
    return moduleErrorReport(prefix + u"cannot find JNI_CreateJavaVM proc in JVM " + path);
  }
  std::vector<std::u16string> split;
  if (!splitJvmOptions(record->jvmOptions, split)) {
    FreeLibrary(jvmLibrary);
    return moduleErrorReport(prefix + u"cannot parse JVM options: " + record->jvmOptions);
  }
  ApplyHeapWorkaround(split);

  std::vector<std::string> converted;
  converted.reserve(split.size());
  for (const auto &option : split) converted.push_back(wxp::utf16_to_utf8(option));
  std::vector<JavaVMOption> vector;
  for (auto &option : converted) vector.push_back({option.data(), nullptr});
  vector.push_back({const_cast<char *>("vfprintf"), reinterpret_cast<void *>(&WendaxModule::vfprintfHook)});
  vector.push_back({const_cast<char *>("exit"), reinterpret_cast<void *>(&WendaxModule::exitHook)});
  vector.push_back({const_cast<char *>("abort"), reinterpret_cast<void *>(&WendaxModule::abortHook)});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_2;
  args.nOptions = static_cast<jint>(vector.size());
  args.options = vector.data();
  args.ignoreUnrecognized = JNI_TRUE;

  // Everything the code after the jump reads was made before it, or is volatile.
  JavaVM *volatile vm = nullptr;
  volatile jint result = -1;
  volatile bool aborted = false;
  creatingThread_.store(GetCurrentThreadId());
  creationState_.store(1);
  if (sigsetjmp(g_creationJump, 1) == 0) {
    JavaVM *created = nullptr;
    JNIEnv *env = nullptr;
    result = createJavaVM(&created, reinterpret_cast<void **>(&env), &args);
    vm = created;
    creationState_.store(0);
  } else {
    // The abort hook came back here and left the state at 2, so that a second abort of this
    // half-made JVM ends the process.
    result = -1;
    aborted = true;
  }
  creatingThread_.store(0);

  if (result == 0 && vm) {
    setVm(vm);
    *library = jvmLibrary;
    return S_OK;
  }
  // After an abort the JVM's own threads may still run in its library: it stays loaded then.
  if (!aborted) FreeLibrary(jvmLibrary);
  return moduleErrorReport(prefix + u"JNI_CreateJavaVM call failed");
}

HRESULT WendaxModule::SetJvmProperties(JNIEnv *env, JvmRecord *record) {
  const std::u16string prefix = u"WendaxModule::SetJvmProperties: ";
  if (!env) return moduleErrorReport(prefix + u"JNIEnv is null");
  LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
  if (!system) {
    env->ExceptionClear();
    return moduleErrorReport(prefix + u"cannot find System class");
  }
  jmethodID setProperty =
      env->GetStaticMethodID(system.get(), "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
  if (!setProperty) {
    env->ExceptionClear();
    return moduleErrorReport(prefix + u"cannot find setProperty method");
  }
  std::vector<std::u16string> options;
  if (!splitJvmOptions(record->jvmOptions, options))
    return moduleErrorReport(prefix + u"cannot parse JVM options: " + record->jvmOptions);
  for (const auto &option : options) {
    if (option.rfind(u"-D", 0) != 0 || option.rfind(u"-Djava.class.path=", 0) == 0) continue;
    std::u16string_view rest = std::u16string_view(option).substr(2);
    size_t eq = rest.find(u'=');
    std::u16string_view name = rest.substr(0, eq);
    std::u16string_view value = eq == std::u16string_view::npos ? std::u16string_view() : rest.substr(eq + 1);
    LocalRef<jstring> javaName(env, new_java_string(env, name));
    LocalRef<jstring> javaValue(env, new_java_string(env, value));
    LocalRef<jobject> previous;
    if (javaName && javaValue)
      previous = LocalRef<jobject>(env, env->CallStaticObjectMethod(system.get(), setProperty, javaName.get(), javaValue.get()));
    if (env->ExceptionCheck() || !javaName || !javaValue) {
      env->ExceptionClear();
      return moduleErrorReport(prefix + u"call to setProperty method failed");
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The hooks of a created JVM.

FILE *WendaxModule::logFile() {
  if (log_ || logPathKnown_) return log_;
  char16_t folder[kPathUnits] = {};
  DWORD type = 0, bytes = sizeof folder;
  wxp::ScopedHKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return nullptr;
  if (RegQueryValueExW(key.get(), u"Personal", nullptr, &type, reinterpret_cast<BYTE *>(folder), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return nullptr;
  std::u16string path(folder, std::min<size_t>(bytes / sizeof(char16_t), kPathUnits));
  if (size_t nul = path.find(u'\0'); nul != std::u16string::npos) path.resize(nul);
  if (path.empty()) return nullptr;
  path += format("/java%d.log", static_cast<int>(GetCurrentProcessId()));
  if (path.size() >= kPathUnits) return nullptr;  // no room in the path buffer: try again next time
  logPath_ = path;
  logPathKnown_ = true;
  log_ = fopen(wxp::utf16_to_utf8(path).c_str(), "w");
  return log_;
}

std::u16string WendaxModule::logPathCopy() {
  EnterCriticalSection(&logLock_);
  std::u16string path = logPathKnown_ ? logPath_ : std::u16string();
  LeaveCriticalSection(&logLock_);
  return path;
}

jint JNICALL WendaxModule::vfprintfHook(FILE *, const char *format, va_list args) {
  WendaxModule &m = instance();
  EnterCriticalSection(&m.logLock_);
  FILE *file = m.logFile();
  jint written = 0;
  if (file) {
    written = vfprintf(file, format, args);
    fflush(file);
  }
  LeaveCriticalSection(&m.logLock_);
  return written;
}

void JNICALL WendaxModule::exitHook(jint code) {
  std::u16string path = instance().logPathCopy();
  std::u16string text = path.empty()
                            ? format("The Java VM called exit(0x%x)!", static_cast<unsigned>(code))
                            : format("The Java VM called exit(0x%x)! (see \"%s\")", static_cast<unsigned>(code),
                                     wxp::utf16_to_utf8(path).c_str());
  showHookMessage(text);
  ExitProcess(static_cast<UINT>(code));
}

void JNICALL WendaxModule::abortHook() {
  WendaxModule &m = instance();
  if (m.creationState_.load() == 2) {
    m.creationState_.store(0);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  std::u16string text;
  EnterCriticalSection(&m.logLock_);
  if (m.logPathKnown_) {
    if (!m.workaroundMessage_.empty() && m.log_) {
      fprintf(m.log_, "%s\n", wxp::utf16_to_utf8(m.workaroundMessage_).c_str());
      fflush(m.log_);
    }
    text = format("The Java VM called abort()! (see \"%s\")", wxp::utf16_to_utf8(m.logPath_).c_str());
  } else {
    text = u"The Java VM called abort()!";
  }
  LeaveCriticalSection(&m.logLock_);
  showHookMessage(text);
  if (m.creationState_.load() == 1 && m.creatingThread_.load() == GetCurrentThreadId()) {
    m.creationState_.store(2);
    siglongjmp(g_creationJump, 1);
  }
  TerminateProcess(GetCurrentProcess(), 1);
}

}  // namespace wendax
