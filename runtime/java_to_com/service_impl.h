// WendaxServiceImpl: the runtime's one service object per loaded copy of the library.
#pragma once
#include <jni.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "../com_to_java/direct_calls.h"
#include "java_cache.h"
#include "objbase.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "wxp/com_ptr.h"
#include "windows.h"

struct IWendaxBridge;

namespace wendax {

inline constexpr char16_t kBridgeCaption[] = u"Halvex Corvane Java/COM Bridge";

// A node of the bridge list, newest first; owns one reference to its bridge.
struct BridgeNode {
  IWendaxBridge *bridge;
  BridgeNode *next;
};

// Java-side class information of the dispatch proxy, and the direct calls found through it.
struct DispatchClassInfo {
  GlobalRef<jclass> dispatchClass;  // com.halvex.wendax.WendaxDispatch
  jmethodID ctor = nullptr;         // (Ljava/lang/Object;Z)V
  jmethodID getWrappedObject = nullptr;
  jmethodID getIdOfName = nullptr;
  jmethodID invoke = nullptr;
  jfieldID directTable = nullptr;     // I
  jmethodID directMethod = nullptr;   // (II[Ljava/lang/Object;)Ljava/lang/reflect/Method;
  jmethodID directShape = nullptr;    // (Ljava/lang/reflect/Method;)Ljava/lang/String;
  DirectCallTable directCalls;
};

// Java-side class information of the enumeration proxy.
struct EnumerationClassInfo {
  GlobalRef<jclass> enumerationClass;  // java.util.Enumeration
  jmethodID hasMoreElements = nullptr;
  jmethodID nextElement = nullptr;
};

// The two ways of draining the pending-release queue.
enum class DrainMode { kApc, kNatives };

struct GuidLess {
  bool operator()(const IID &a, const IID &b) const { return a < b; }
};

class WendaxServiceImpl final : public WendaxService {
 public:
  WendaxServiceImpl();
  ~WendaxServiceImpl();
  WendaxServiceImpl(const WendaxServiceImpl &) = delete;
  WendaxServiceImpl &operator=(const WendaxServiceImpl &) = delete;

  // Service operations, in the contract's order.
  void throwComException(JNIEnv *env, HRESULT hr) override;
  HRESULT reportJavaException(JNIEnv *env) override;
  void toVariant(JNIEnv *env, jobject value, VARIANT *out) override;
  jobject toJavaObject(JNIEnv *env, const VARIANT *value) override;
  jobject wrapComObject(JNIEnv *env, ProxyInfo *info, IUnknown *object) override;
  HRESULT getComObject(JNIEnv *env, const CLSID *clsid, const IID *iid, jobject object, void **out) override;
  jobject newComObjectProxy(JNIEnv *env, ProxyInfo *info, IUnknown *object) override;
  jobjectArray newObjectArray(JNIEnv *env, jsize length, jobject initial) override;
  jobjectArray newStringArray(JNIEnv *env, jsize length, jobject initial) override;
  HRESULT getWrappedJavaObject(IJavaObject *wrapper, JNIEnv **envOut, jobject *objectOut) override;
  ProxyInfo *getGenericProxyInfo() override;
  void registerProxyInfo(const IID *iid, ProxyInfo *info) override;
  HRESULT queryJavaInterface(IJavaObject *wrapper, const IID *iid, void **out) override;
  HRESULT getEnumVariant(JNIEnv *env, jobject enumeration, IEnumVARIANT **out) override;
  jobject toJavaArray(JNIEnv *env, ProxyInfo *info, SAFEARRAY *array, VARTYPE elementType) override;
  HRESULT toSafeArray(JNIEnv *env, const CLSID *clsid, const IID *iid, jarray array, SAFEARRAY **out,
                      VARTYPE elementType) override;
  void trace(JNIEnv *env, const OLECHAR *text) override;
  void traceException(JNIEnv *env, jthrowable throwable) override;
  DATE toVariantDate(JNIEnv *env, jobject date) override;
  jobject toJavaDate(JNIEnv *env, DATE date) override;
  jobjectArray newDateArray(JNIEnv *env, jsize length, jobject initial) override;

  // Clears a pending Java exception and describes it; scode stays 0 when none was pending.
  void describeJavaException(JNIEnv *env, EXCEPINFO *out);
  // trace() of a UTF-16 text built by the caller.
  void trace(JNIEnv *env, std::u16string_view text);

  // Apartments and cross-thread release.
  void releaseInSta(JNIEnv *env, IUnknown *object);
  void drainPendingReleases(DrainMode mode);
  // Calls Release inside the exception guard: S_OK or DISP_E_EXCEPTION.
  HRESULT guardedRelease(JNIEnv *env, IUnknown *object);
  bool onStaThread() const { return !inMta && GetCurrentThreadId() == staThreadId; }
  // Records the apartment of the Initialize thread; in single-threaded-apartment mode it becomes
  // the STA thread. Done before the object is published, so that a release native of another
  // thread never finds the queue's lock or the STA thread unset.
  void setApartment(bool mta);
  HRESULT globalInterfaceTable(IGlobalInterfaceTable **out);

  // State, in the order the runtime describes it.
  bool comInitializedByUs = false;
  BridgeNode *bridges = nullptr;
  DWORD staThreadId = 0;
  HANDLE staThread = nullptr;
  JNIEnv *initEnv = nullptr;
  CRITICAL_SECTION releaseLock;  // guards pending, pendingCount's changes and apcQueued
  std::vector<IUnknown *> pending;
  std::atomic<size_t> pendingCount{0};
  bool apcQueued = false;
  bool inMta = false;
  bool multithreadingEnabled = false;
  wxp::ComPtr<IGlobalInterfaceTable> git;
  std::map<IID, ProxyInfo *, GuidLess> proxyInfos;
  JavaCache java;
  bool traceEnabled = false;
  // Tells the service objects of one library apart, for an APC queued to an earlier one.
  const ULONG_PTR generation;

 private:
  bool lockInitialized_ = false;
};

// Process-wide pointers of this copy of the library, set by Initialize. Code that may run on
// another thread while Finalize runs (natives, COM entry points, the APC) reads g_service only
// through a ServiceHold.
extern WendaxServiceImpl *g_service;

// Holds the service object for the length of a native or of a COM entry point: Finalize waits for
// the holds of every other thread before it destroys the object, so a holder either works against
// the live service or finds none. Holds nest on one thread.
class ServiceHold {
 public:
  ServiceHold() noexcept;
  ~ServiceHold();
  ServiceHold(ServiceHold &&o) noexcept : service_(o.service_), held_(std::exchange(o.held_, false)) {}
  ServiceHold(const ServiceHold &) = delete;
  ServiceHold &operator=(const ServiceHold &) = delete;
  ServiceHold &operator=(ServiceHold &&) = delete;

  WendaxServiceImpl *get() const { return service_; }
  WendaxServiceImpl *operator->() const { return service_; }
  operator WendaxServiceImpl *() const & { return service_; }
  // A pointer taken from a temporary hold would outlive the hold.
  operator WendaxServiceImpl *() const && = delete;

 private:
  WendaxServiceImpl *service_ = nullptr;
  bool held_ = false;
};

// True while the calling thread holds the service (inside a native or a COM entry point).
bool serviceHeldByThisThread();
// Publishes a new service object.
void publishService(WendaxServiceImpl *service);
// Withdraws the service object and waits until no other thread holds it; the caller then owns it.
WendaxServiceImpl *withdrawService();
extern ProxyInfo *g_genericProxyInfo;
extern DispatchClassInfo *g_dispatchClassInfo;
extern EnumerationClassInfo *g_enumerationClassInfo;

// NativeObject.Initialize and NativeObject.Finalize.
void initializeRuntime(JNIEnv *env, jclass nativeObjectClass, jint major, jint minor);
void finalizeRuntime(JNIEnv *env);

// The module error report: a trace line when possible, COM error information with the bridge
// caption as source and `text` as description; always E_FAIL.
HRESULT moduleErrorReport(std::u16string_view text);

}  // namespace wendax
