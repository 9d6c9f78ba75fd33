// JNI helpers for the Java tests of the runtime.
#include <jni.h>
#include <jvmti.h>

#include <string>
#include <vector>

#include "../com_server/test_server.h"
#include "WendaxRT_h.h"
#include "wxjni/jni_support.h"
#include "wendax/WendaxService.h"
#include "wxp/scoped_bstr.h"
#include "objbase.h"
#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"

namespace {

HMODULE g_server = nullptr;

std::u16string javaString(JNIEnv *env, jstring s) {
  if (!s) return {};
  const jchar *chars = env->GetStringChars(s, nullptr);
  std::u16string out(reinterpret_cast<const char16_t *>(chars), static_cast<size_t>(env->GetStringLength(s)));
  env->ReleaseStringChars(s, chars);
  return out;
}

template <class Fn>
Fn hook(const char *name) {
  return g_server ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(g_server, name))) : nullptr;
}

IUnknown *pointerOf(jlong handle) { return reinterpret_cast<IUnknown *>(static_cast<intptr_t>(handle)); }

// {hr, error source, error description} of the thread's COM error information (texts null
// without error information); reading it clears it.
jobjectArray withErrorInfo(JNIEnv *env, HRESULT hr) {
  jstring source = nullptr, description = nullptr;
  wxp::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) == S_OK && info) {
    wxp::ScopedBstr src, desc;
    info->GetSource(src.receive());
    info->GetDescription(desc.receive());
    if (src) source = env->NewString(reinterpret_cast<const jchar *>(src.get()), static_cast<jsize>(src.length()));
    if (desc)
      description = env->NewString(reinterpret_cast<const jchar *>(desc.get()), static_cast<jsize>(desc.length()));
  }
  jclass objectClass = env->FindClass("java/lang/Object");
  jclass integerClass = env->FindClass("java/lang/Integer");
  jobject code = env->NewObject(integerClass, env->GetMethodID(integerClass, "<init>", "(I)V"), static_cast<jint>(hr));
  jobjectArray result = env->NewObjectArray(3, objectClass, nullptr);
  env->SetObjectArrayElement(result, 0, code);
  env->SetObjectArrayElement(result, 1, source);
  env->SetObjectArrayElement(result, 2, description);
  return result;
}

// The tool interface of this JVM, with the capability to tag objects; null when unavailable.
jvmtiEnv *toolInterface(JNIEnv *env) {
  static jvmtiEnv *jvmti = nullptr;
  if (!jvmti) {
    JavaVM *vm = nullptr;
    jvmtiEnv *created = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK || vm->GetEnv(reinterpret_cast<void **>(&created), JVMTI_VERSION_1_2) != JNI_OK)
      return nullptr;
    jvmtiCapabilities caps{};
    caps.can_tag_objects = 1;
    if (created->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return nullptr;
    jvmti = created;
  }
  return jvmti;
}

// Notes what each JNI global reference refers to: the tag of the object's class, or, for a class
// object, the class's own tag (negated).
jint JNICALL noteJniGlobal(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo *, jlong classTag, jlong, jlong,
                           jlong *tag, jlong *, jint, void *user) {
  if (kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL)
    static_cast<std::vector<jlong> *>(user)->push_back(tag && *tag ? -*tag : classTag);
  return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_oleInitialize(JNIEnv *, jclass) {
  return OleInitialize(nullptr);
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_oleUninitialize(JNIEnv *, jclass) {
  OleUninitialize();
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_coInitializeMta(JNIEnv *, jclass) {
  return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_coUninitialize(JNIEnv *, jclass) {
  CoUninitialize();
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_sleepAlertably(JNIEnv *, jclass, jint ms) {
  return static_cast<jint>(SleepEx(static_cast<DWORD>(ms), TRUE));
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_refCount(JNIEnv *, jclass, jlong handle) {
  IUnknown *p = pointerOf(handle);
  if (!p) return -1;
  p->AddRef();
  return static_cast<jint>(p->Release());
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_setComErrorInfo(JNIEnv *env, jclass, jstring source,
                                                                                  jstring description) {
  wxp::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return;
  std::u16string s = javaString(env, source), d = javaString(env, description);
  create->SetSource(source ? s.data() : nullptr);
  create->SetDescription(description ? d.data() : nullptr);
  wxp::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
}

JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_boundObject(JNIEnv *env, jclass, jlong handle) {
  IUnknown *p = pointerOf(handle);
  wxp::ComPtr<IJavaObject> wrapper;
  if (!p || FAILED(p->QueryInterface(IID_IJavaObject, wrapper.receive_void()))) return nullptr;
  LONG_PTR boundEnv = 0, bound = 0;
  if (FAILED(wrapper->GetObject(&boundEnv, &bound)) || !bound) return nullptr;
  return env->NewLocalRef(reinterpret_cast<jobject>(bound));
}

// IJavaObject::SetObject on the handle's object, as a bridge would bind a Java object:
// {hr, error source, error description} (texts null without error information).
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_bindObject(JNIEnv *env, jclass, jlong handle,
                                                                                    jobject object) {
  IUnknown *p = pointerOf(handle);
  wxp::ComPtr<IJavaObject> wrapper;
  HRESULT hr = p ? p->QueryInterface(IID_IJavaObject, wrapper.receive_void()) : E_POINTER;
  if (SUCCEEDED(hr)) hr = wrapper->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(object));
  return withErrorInfo(env, hr);
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_registerServer(JNIEnv *env, jclass, jstring path) {
  if (!g_server) g_server = LoadLibraryW(javaString(env, path).c_str());
  if (!g_server) return HRESULT_FROM_WIN32(GetLastError());
  auto reg = hook<HRESULT (*)()>("DllRegisterServer");
  return reg ? reg() : E_FAIL;
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_liveObjects(JNIEnv *, jclass) {
  auto live = hook<WendaxTestLiveObjectsFn>("WendaxTest_LiveObjects");
  return live ? live() : -1;
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_setThrowMode(JNIEnv *, jclass, jint mode) {
  if (auto set = hook<WendaxTestSetThrowModeFn>("WendaxTest_SetThrowMode")) set(mode);
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_setFailure(JNIEnv *env, jclass, jint hr,
                                                                             jstring source, jstring description) {
  auto set = hook<WendaxTestSetFailureFn>("WendaxTest_SetFailure");
  if (!set) return;
  std::u16string s = javaString(env, source), d = javaString(env, description);
  set(hr, source ? s.c_str() : nullptr, description ? d.c_str() : nullptr);
}

// Throws `thrown` and lets the runtime's service turn it into an HRESULT with COM error
// information: {code, error source, error description} (texts null without error information).
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_reportJavaException(JNIEnv *env, jclass,
                                                                                             jthrowable thrown) {
  auto service = hook<WendaxTestServiceFn>("WendaxTest_Service");
  auto *s = service ? static_cast<wendax::WendaxService *>(service()) : nullptr;
  if (!s) return nullptr;
  if (thrown) env->Throw(thrown);
  HRESULT hr = s->reportJavaException(env);
  return withErrorInfo(env, hr);
}

// A new Java proxy of the handle's object made with the service's generic proxy info.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_newGenericProxy(JNIEnv *env, jclass, jlong handle) {
  auto service = hook<WendaxTestServiceFn>("WendaxTest_Service");
  auto *s = service ? static_cast<wendax::WendaxService *>(service()) : nullptr;
  if (!s) return nullptr;
  return s->newComObjectProxy(env, s->getGenericProxyInfo(), pointerOf(handle));
}

JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_bridgeFinalizations(JNIEnv *, jclass) {
  auto count = hook<WendaxTestBridgeFinalizationsFn>("WendaxTest_BridgeFinalizations");
  return count ? count() : -1;
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_setBridgeHinstanceResult(JNIEnv *, jclass, jint hr) {
  if (auto set = hook<WendaxTestSetBridgeHinstanceResultFn>("WendaxTest_SetBridgeHinstanceResult")) set(hr);
}

// What the JVM's JNI global references refer to: "Lcom/x/Y;" for an instance, "class Lcom/x/Y;"
// for a class object; empty without the tool interface.
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_jniGlobalRefTargets(JNIEnv *env, jclass) {
  jclass stringClass = env->FindClass("java/lang/String");
  jvmtiEnv *jvmti = toolInterface(env);
  if (!jvmti || !stringClass) return env->NewObjectArray(0, stringClass, nullptr);
  jint classCount = 0;
  jclass *classes = nullptr;
  if (jvmti->GetLoadedClasses(&classCount, &classes) != JVMTI_ERROR_NONE) return nullptr;
  env->EnsureLocalCapacity(classCount + 16);  // the classes come as local references
  for (jint i = 0; i < classCount; ++i) jvmti->SetTag(classes[i], i + 1);
  std::vector<jlong> tags;
  jvmtiHeapCallbacks callbacks{};
  callbacks.heap_reference_callback = noteJniGlobal;
  jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &tags);
  jobjectArray result = env->NewObjectArray(static_cast<jsize>(tags.size()), stringClass, nullptr);
  for (size_t i = 0; result && i < tags.size(); ++i) {
    const jlong t = tags[i] < 0 ? -tags[i] : tags[i];
    std::string name = "?";
    char *signature = nullptr;
    if (t > 0 && t <= classCount && jvmti->GetClassSignature(classes[t - 1], &signature, nullptr) == JVMTI_ERROR_NONE) {
      name = (tags[i] < 0 ? "class " : "") + std::string(signature);
      jvmti->Deallocate(reinterpret_cast<unsigned char *>(signature));
    }
    jstring text = env->NewStringUTF(name.c_str());
    env->SetObjectArrayElement(result, static_cast<jsize>(i), text);
    env->DeleteLocalRef(text);
  }
  for (jint i = 0; i < classCount; ++i) {
    jvmti->SetTag(classes[i], 0);
    env->DeleteLocalRef(classes[i]);
  }
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(classes));
  return result;
}

// Drives the JNI support library's references: a global moved over another, one reset without an
// environment, weak references locked while their object lives. True when every step behaved.
JNIEXPORT jboolean JNICALL Java_com_halvex_wendax_testing_TestNatives_exerciseJniReferences(JNIEnv *env, jclass,
                                                                                          jobject a, jobject b) {
  auto first = wxjni::GlobalRef<jobject>::make(env, a);
  auto second = wxjni::GlobalRef<jobject>::make(env, b);
  first = std::move(second);  // the reference to `a` goes now
  bool ok = !second && env->IsSameObject(first.get(), b);
  auto weak = wxjni::WeakRef<jobject>::make(env, a);
  wxjni::LocalRef<jobject> locked = weak.lock(env);
  ok = ok && env->IsSameObject(locked.get(), a);
  first.reset();  // the calling thread's environment
  ok = ok && !first;
  auto kept = wxjni::GlobalRef<jobject>::make(env, a);  // deleted by its destructor
  return ok && kept ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_testing_TestNatives_setBridgeFinalizeResult(JNIEnv *, jclass, jint hr) {
  if (auto set = hook<WendaxTestSetBridgeFinalizeResultFn>("WendaxTest_SetBridgeFinalizeResult")) set(hr);
}

}  // extern "C"
