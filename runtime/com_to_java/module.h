// WendaxModule: the hosting side's one module object per loaded copy of the runtime library.
// It knows the process's JVM, the JVM records read from the registry (or made for a JVM that
// Java code started), and gives every thread its JNI environment.
#pragma once
#include <jni.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../java_to_com/jni_refs.h"
#include "ole2.h"
#include "windows.h"
#include "wxp/com_ptr.h"

namespace wendax {

// Case-insensitive ordering of registry ids, as registry key names compare.
struct IdLess {
  bool operator()(const std::u16string &a, const std::u16string &b) const;
};

struct JvmRecord {
  std::u16string id;
  std::u16string dllPath;
  std::u16string jvmOptions;
  std::u16string pendingLogMessage;
  GlobalRef<jobject> classLoader;  // none when the JVM's own class path serves
};

// The id of the record made for a JVM that Java code started: "/\unnamed/\".
inline constexpr char16_t kUnnamedJvmId[] = u"/\\unnamed/\\";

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

  // Loads the class `name` (parts separated by '/', or by '.' when a loader is given) through
  // `loader`, else through JNI FindClass; *out is a local reference. Failures go through the
  // module error report.
  HRESULT FindClass(JNIEnv *env, jobject loader, const char *name, jclass *out);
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

  // At the library's unload: forgets the JVM without detaching from it or destroying it.
  void detach();

  // The module lock: JVM creation, class-factory creation and the configuration tables.
  void lock() { EnterCriticalSection(&lock_); }
  void unlock() { LeaveCriticalSection(&lock_); }

 private:
  WendaxModule();
  ~WendaxModule();

  CRITICAL_SECTION lock_;
  JavaVM *vm_ = nullptr;
  std::map<std::u16string, std::unique_ptr<JvmRecord>, IdLess> jvms_;
  JvmRecord *defaultJvm_ = nullptr;

  // The running-server table: every registration in the running object table made under a name
  // (several when duplicates were allowed), and the table they were made in.
  struct RunningServerRegistration {
    DWORD cookie = 0;
    wxp::ComPtr<IOleItemContainer> container;
  };
  std::map<std::u16string, std::vector<RunningServerRegistration>> runningServers_;
  wxp::ComPtr<IRunningObjectTable> runningObjectTable_;

  // Cached for FindClass until DropJavaReferences.
  GlobalRef<jclass> classLoaderClass_;
  jmethodID loadClass_ = nullptr;
};

}  // namespace wendax
