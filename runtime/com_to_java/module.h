// WendaxModule: the hosting side's one module object per loaded copy of the runtime library.
// It reads the configuration records of Java classes, JVMs and servers from the registry, knows
// the process's JVM (adopted from Java code or created for a COM client), builds the class
// loaders of servers, hands COM the class factories of Java classes, and gives every thread its
// JNI environment.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../java_to_com/jni_refs.h"
#include "heap_workaround.h"
#include "objbase.h"
#include "ole2.h"
#include "windows.h"
#include "wxp/com_ptr.h"

namespace wendax {

class JavaClassFactory;

// The record of a Java class registered as a COM class (SOFTWARE\Halvex\Wendax\CLSIDs\<clsid>).
struct ClsidRecord {
  std::u16string javaClassName;  // parts separated by '/'
  std::u16string jvmId;
  std::u16string serverId;  // empty: the JVM record's loader serves
  // The class factory, once made; the record holds one reference to it.
  wxp::ComPtr<IClassFactory> factory;
};

// The record of a registered JVM (SOFTWARE\Halvex\Wendax\JVMs\<jvmid>), or of the JVM that Java
// code started (the unnamed record).
struct JvmRecord {
  std::u16string id;
  std::u16string dllPath;
  std::u16string jvmOptions;
  std::u16string pendingLogMessage;
  GlobalRef<jobject> classLoader;  // none when the JVM's own class path serves
};

// The record of a server (SOFTWARE\Halvex\Wendax\Servers\<serverid>): a class path with its own
// class loader, which consults the loaders of the imported servers.
struct ServerRecord {
  std::u16string id;
  std::u16string classpath;
  std::u16string imports;
  GlobalRef<jobject> classLoader;  // none while the loader is being made
};

// The id of the record made for a JVM that Java code started: "/\unnamed/\".
inline constexpr char16_t kUnnamedJvmId[] = u"/\\unnamed/\\";

// CLSIDs ordered by their 16 bytes.
struct ClsidBytesLess {
  bool operator()(const CLSID &a, const CLSID &b) const;
};

// Splits a JVM option line by the platform's command-line rules. An empty or all-blank line gives
// no options (CommandLineToArgvW would give the program's own path for it). False when the line
// cannot be split.
bool splitJvmOptions(const std::u16string &line, std::vector<std::u16string> &out);

// The service's reportJavaException; without a service object a pending exception is cleared
// and gives E_FAIL.
HRESULT reportJavaFailure(JNIEnv *env);

// The one guard of a COM entry point of the hosting side: no C++ exception leaves it.
template <class F>
HRESULT comEntryGuard(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

class WendaxModule {
 public:
  static WendaxModule &instance();

  // The JNI environment of the calling thread, attaching it when needed; null without a JVM.
  JNIEnv *GetThreadEnv();
  // Adopts the JVM of `env` unless the module already has one; makes the unnamed JVM record,
  // with the class loader of `nativeObjectClass`, the default record.
  void AdoptJavaVM(JNIEnv *env, jclass nativeObjectClass);
  // Forgets every Java reference and configuration table so that the next request starts over.
  void DropJavaReferences(JNIEnv *env);

  // The registry readers. Each returns the record borrowed from its table (valid until
  // DropJavaReferences); failures go through the module error report.
  HRESULT FindCLSIDInfo(REFCLSID clsid, ClsidRecord **out);
  HRESULT findJVMInfo(const std::u16string &jvmId, JvmRecord **out);
  HRESULT FindServerInfo(JNIEnv *env, jobject parentLoader, const std::u16string &serverId, ServerRecord **out);

  // JVM creation: S_OK when created, 1 when one was found running, or a failure. Called with the
  // module lock held.
  HRESULT CreateJVM(const std::u16string &jvmId, HMODULE *library);
  // Applies the -D options of a record read while the JVM runs.
  HRESULT SetJvmProperties(JNIEnv *env, JvmRecord *record);
  // The heap-reservation workaround over split options; leaves the workaround message.
  void ApplyHeapWorkaround(std::vector<std::u16string> &options);

  // Class loaders.
  HRESULT FindClass(JNIEnv *env, jobject loader, const char *name, jclass *out);
  HRESULT CreateJvmClassLoader(JNIEnv *env, JvmRecord *record);
  HRESULT GetJvmClassPath(const std::u16string &options, std::u16string *out);
  HRESULT GetClassPathURLs(JNIEnv *env, const std::u16string &classPath, jobjectArray *out);
  HRESULT CreateServerClassLoader(JNIEnv *env, jobject parentLoader, ServerRecord *record);
  // The loader for a class of `record` in the JVM of `jvm`: the JVM record's, or its server's.
  HRESULT ChooseClassLoader(JNIEnv *env, const ClsidRecord &record, JvmRecord *jvm, jobject *loader);

  // Class objects. frameClassObject asks the module frame's (empty) object table.
  static HRESULT frameClassObject(REFCLSID clsid, REFIID riid, void **ppv);
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void **ppv);
  HRESULT CreateJavaClassFactory(ClsidRecord *record, JvmRecord *jvm, IClassFactory **out);
  // Loads the generated bridges that objects of `cls` need, so that their proxy information is
  // registered before COM asks them for typed interfaces.
  HRESULT ForceBridgeLoad(JNIEnv *env, jclass cls, jobject loader);

  // Publishes `loader` (or the JVM's own class path when null) in the running object table under
  // `name`, so that clients bind "name:ClassName"; and withdraws such a publication.
  HRESULT RegisterRunningServer(JNIEnv *env, const char16_t *name, jobject loader, bool allowDuplicate);
  HRESULT UnregisterRunningServer(const char16_t *name);
  // At the library's unload: revokes every publication of the running-server table.
  void RevokeRunningServers();

  // The module lock count behind DllCanUnloadNow: live COM objects of the runtime, and locks.
  // It is the count of the library's module frame.
  static void lockModule();
  static void unlockModule();
  static HMODULE libraryModule();

  // At the library's unload: forgets the JVM without detaching from it or destroying it, and
  // closes the log file.
  void detach();

  // The module lock: JVM creation, class-factory creation and the configuration tables.
  void lock() { EnterCriticalSection(&lock_); }
  void unlock() { LeaveCriticalSection(&lock_); }

  // Holds the module lock for a scope.
  class Lock {
   public:
    explicit Lock(WendaxModule &m) : m_(m) { m_.lock(); }
    ~Lock() { m_.unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

   private:
    WendaxModule &m_;
  };

  JavaVM *javaVM() const { return vm_.load(); }

  // The JVM's hooks and the log file they write to.
  static jint JNICALL vfprintfHook(FILE *stream, const char *format, va_list args);
  static void JNICALL exitHook(jint code);
  static void JNICALL abortHook();

 private:
  WendaxModule();
  ~WendaxModule();

  // Step 5 of the start-up sequence: the Java side of the runtime and the cached loader class.
  HRESULT startJavaSide(JNIEnv *env, JvmRecord *jvm, HMODULE library, HRESULT created);
  HRESULT cacheUtilities(JNIEnv *env, jobject loader);
  // The open log file, made on the first output; null when output is dropped.
  FILE *logFile();
  std::u16string logPathCopy();
  void setVm(JavaVM *vm) { vm_.store(vm); }

  CRITICAL_SECTION lock_;  // the module lock (recursive)

  std::map<CLSID, std::unique_ptr<ClsidRecord>, ClsidBytesLess> classes_;
  std::map<std::u16string, std::unique_ptr<JvmRecord>> jvms_;
  JvmRecord *defaultJvm_ = nullptr;
  std::map<std::u16string, std::unique_ptr<ServerRecord>> servers_;
  std::atomic<JavaVM *> vm_{nullptr};

  // The running-server table: every registration in the running object table made under a name
  // (several when duplicates were allowed), and the table they were made in.
  struct RunningServerRegistration {
    DWORD cookie = 0;
    wxp::ComPtr<IOleItemContainer> container;
  };
  std::map<std::u16string, std::vector<RunningServerRegistration>> runningServers_;
  wxp::ComPtr<IRunningObjectTable> runningObjectTable_;

  GlobalRef<jclass> utilitiesClass_;
  jmethodID forceBridgeLoad_ = nullptr;
  GlobalRef<jclass> classLoaderClass_;
  jmethodID loadClass_ = nullptr;
  GlobalRef<jclass> wendaxClassLoaderClass_;
  jmethodID findExistingLoader_ = nullptr;
  jmethodID newInstance_ = nullptr;
  GlobalRef<jclass> urlClass_;
  GlobalRef<jclass> fileClass_;
  jmethodID fileCtor_ = nullptr;
  jmethodID fileToUrl_ = nullptr;

  // The log file of a created JVM: guarded by logLock_, not the module lock, since JVM threads
  // write while the creating thread holds the module lock.
  CRITICAL_SECTION logLock_;
  bool logPathKnown_ = false;
  std::u16string logPath_;
  FILE *log_ = nullptr;

  std::u16string workaroundMessage_;  // guarded by logLock_: the abort hook writes it to the log

  // What the last CreateJVM gave: the JVM library and whether it created (S_OK) or found (1) the JVM.
  HMODULE jvmLibrary_ = nullptr;
  HRESULT jvmCreateResult_ = S_OK;

  // 0: no creation under way; 1: JNI_CreateJavaVM runs; 2: the abort hook unwound a creation.
  std::atomic<int> creationState_{0};
  std::atomic<DWORD> creatingThread_{0};
};

}  // namespace wendax
