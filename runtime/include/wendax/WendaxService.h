// The binary contract between the runtime and separately built bridges: the service object's
// 21 operations in their fixed virtual-table order, and the proxy info record. Bridges include
// this header and reach the runtime only through the pointer handed to IWendaxBridge::Initialize.
#pragma once
#include <jni.h>

#include "oleauto.h"

struct IJavaObject;

namespace wendax {

// One record per bridged interface, registered under the interface's IID. A bridge may append
// fields of its own; the runtime reads only these four.
struct ProxyInfo {
  jclass interfaceClass;  // global reference; null in the generic record
  jclass proxyClass;      // global reference: the Java class standing for COM objects
  jmethodID proxyCtor;    // proxyClass.<init>(J)V, taking an object handle
  CLSID comProxyClsid;    // the COM proxy coclass calling a Java object; zero in the generic record
};

// The service object. No virtual destructor: the slot order is the contract.
class WendaxService {
 public:
  virtual void throwComException(JNIEnv *env, HRESULT hr) = 0;                            // 0
  virtual HRESULT reportJavaException(JNIEnv *env) = 0;                                   // 1
  virtual void toVariant(JNIEnv *env, jobject value, VARIANT *out) = 0;                   // 2
  virtual jobject toJavaObject(JNIEnv *env, const VARIANT *value) = 0;                    // 3
  virtual jobject wrapComObject(JNIEnv *env, ProxyInfo *info, IUnknown *object) = 0;      // 4
  virtual HRESULT getComObject(JNIEnv *env, const CLSID *clsid, const IID *iid, jobject object,
                               void **out) = 0;                                           // 5
  virtual jobject newComObjectProxy(JNIEnv *env, ProxyInfo *info, IUnknown *object) = 0;  // 6
  virtual jobjectArray newObjectArray(JNIEnv *env, jsize length, jobject initial) = 0;    // 7
  virtual jobjectArray newStringArray(JNIEnv *env, jsize length, jobject initial) = 0;    // 8
  virtual HRESULT getWrappedJavaObject(IJavaObject *wrapper, JNIEnv **envOut,
                                       jobject *objectOut) = 0;                           // 9
  virtual ProxyInfo *getGenericProxyInfo() = 0;                                           // 10
  virtual void registerProxyInfo(const IID *iid, ProxyInfo *info) = 0;                    // 11
  virtual HRESULT queryJavaInterface(IJavaObject *wrapper, const IID *iid, void **out) = 0;  // 12
  virtual HRESULT getEnumVariant(JNIEnv *env, jobject enumeration, IEnumVARIANT **out) = 0;  // 13
  virtual jobject toJavaArray(JNIEnv *env, ProxyInfo *info, SAFEARRAY *array,
                              VARTYPE elementType) = 0;                                   // 14
  virtual HRESULT toSafeArray(JNIEnv *env, const CLSID *clsid, const IID *iid, jarray array,
                              SAFEARRAY **out, VARTYPE elementType) = 0;                  // 15
  virtual void trace(JNIEnv *env, const OLECHAR *text) = 0;                               // 16
  virtual void traceException(JNIEnv *env, jthrowable throwable) = 0;                     // 17
  virtual DATE toVariantDate(JNIEnv *env, jobject date) = 0;                              // 18
  virtual jobject toJavaDate(JNIEnv *env, DATE date) = 0;                                 // 19
  virtual jobjectArray newDateArray(JNIEnv *env, jsize length, jobject initial) = 0;      // 20

 protected:
  ~WendaxService() = default;
};


}  // namespace wendax
