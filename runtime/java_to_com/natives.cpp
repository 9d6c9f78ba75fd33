// The natives of com.halvex.wendax.NativeObject that create, query and release COM objects,
// and those of apartments, cross-thread release and the global interface table.
#include "natives.h"

#include <cstring>

#include "guard.h"
#include "handles.h"
#include "java_strings.h"
#include "WendaxRT_h.h"
#include "wxp/scoped_bstr.h"

namespace wendax {

// Turns the handles, GUID strings and cookies that Java passes into COM calls, and their results
// back into handles or Java exceptions. A typical native runs inside nativeEntry, takes a
// ServiceHold through requireService, parses its arguments, makes the call, and returns through
// raise on failure. An interface returned as a handle carries one COM reference, which Release or
// ReleaseInSTA later gives back. Initialize has to come first for all but those two, which also
// work after Finalize. The interface table natives trade a handle for a cookie and a cookie for a
// new handle.
void throwJavaError(JNIEnv *env, const char *className, const char *message) {
  // A pending exception stays, so Java sees the first failure; FindClass may not be called with
  // one pending anyway.
  if (env->ExceptionCheck()) return;
  LocalRef<jclass> k(env, env->FindClass(className));
  // When the class isn't found, FindClass has left its own error pending and that one stands.
  if (k) env->ThrowNew(k.get(), message);
}

// The hold is taken before the pointer is tested, so a service found here can't be destroyed by
// another thread's Finalize while the hold lives. Callers keep the result in a local for the whole
// native and return at once when it is empty, as an exception is then pending.
ServiceHold requireService(JNIEnv *env) {
  ServiceHold service;
  if (!service)
    throwJavaError(env, "java/lang/IllegalStateException",
                   "the Wendax runtime is not initialized: call NativeObject.Initialize first");
  clearErrorInfo();
  return service;
}

// Reports bad text through the HRESULT alone and raises nothing, so callers pass the result to
// raise or return it. A bare 36-unit GUID lands in units 1 to 36, the braces go into units 0 and
// 37, and the terminator into unit 38.
HRESULT parseGuidString(JNIEnv *env, jstring text, GUID *out) {
  *out = GUID{};
  if (!text) return E_INVALIDARG;
  JavaChars chars(env, text);
  const size_t n = static_cast<size_t>(chars.size());
  const bool braced = n > 0 && chars.data()[0] == u'{';
  // The text goes into an 80-unit buffer from its second unit, braces added when missing.
  if (n > (braced ? 78u : 77u)) return E_INVALIDARG;
  // Both limits above fill the buffer to its last unit: 78 braced units take 1 to 78 with the zero
  // in 79; 77 bare ones take 1 to 77, the brace 78 and the zero 79.
  OLECHAR buffer[80];
  memcpy(buffer + 1, chars.data(), n * sizeof(OLECHAR));
  buffer[1 + n] = 0;
  // Parsing starts at the second unit because the first is never set for braced text.
  if (braced) return IIDFromString(buffer + 1, out);
  buffer[0] = u'{';
  // Overwrites the terminator written above, which is why a new one follows.
  buffer[1 + n] = u'}';
  buffer[2 + n] = 0;
  return IIDFromString(buffer, out);
}

namespace {

// Common end of QueryInterface and QueryUnknown. The reference that the call adds becomes the new
// handle's; the handle passed in keeps its own. A false result from guarded means that hr was not
// set by the call, so DISP_E_EXCEPTION is raised in its place.
jlong queryGuarded(WendaxServiceImpl *s, JNIEnv *env, jlong handle, const IID &iid) {
  IUnknown *object = pointerOf(handle);
  void *result = nullptr;
  HRESULT hr = E_POINTER;
  if (!object) return raise(s, env, E_POINTER, jlong{0});
  if (!guarded(s, env, "QueryInterface", "COM", object, [&] { hr = object->QueryInterface(iid, &result); }))
    return raise(s, env, DISP_E_EXCEPTION, jlong{0});
  if (FAILED(hr)) return raise(s, env, hr, jlong{0});
  return handleOf(result);
}

}  // namespace

}  // namespace wendax

using namespace wendax;

extern "C" {

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_Initialize(JNIEnv *env, jclass cls, jint major,
                                                                      jint minor) {
  nativeEntryVoid(env, [&] { initializeRuntime(env, cls, major, minor); });
}

// Takes no hold: withdrawService does not wait for the calling thread's own holds, so one taken
// here could be left with a destroyed object.
JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_Finalize(JNIEnv *env, jclass) {
  nativeEntryVoid(env, [&] { finalizeRuntime(env); });
}

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_NewInstance(JNIEnv *env, jclass, jstring clsidText,
                                                                        jstring iidText, jobject javaObject) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    // Creating and querying natives also drain the queue of pending releases, so it need not wait
    // for an explicit ReleaseAll.
    s->drainPendingReleases(DrainMode::kNatives);
    CLSID clsid;
    IID iid;
    HRESULT hr = parseGuidString(env, clsidText, &clsid);
    if (SUCCEEDED(hr)) hr = parseGuidString(env, iidText, &iid);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    // The interface asked for, held as IUnknown: the handle carries this reference.
    wxp::ComPtr<IUnknown> created;
    // CLSCTX_SERVER admits servers in other processes too, unlike the Java-calling coclasses of
    // createBoundProxy, which are in-process only.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, created.receive_void());
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    wxp::ComPtr<IJavaObject> wrapper;
    // An object without IJavaObject is an ordinary COM object: the failed query is no error and
    // javaObject is not used.
    if (SUCCEEDED(created->QueryInterface(IID_IJavaObject, wrapper.receive_void())) && wrapper) {
      LONG_PTR boundEnv = 0;
      LONG_PTR bound = 0;
      clearErrorInfo();  // whatever the object's creation left is not about binding it
      hr = wrapper->GetObject(&boundEnv, &bound);
      // Binds only an object that has no Java object yet; one that is already bound keeps its
      // binding.
      if (SUCCEEDED(hr) && bound == 0)
        hr = wrapper->SetObject(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(javaObject));
      // The early return lets `created` drop its reference, so a half-bound object never reaches
      // Java.
      if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    }
    return handleOf(created.release());
  });
}

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_QueryInterface(JNIEnv *env, jclass, jlong handle,
                                                                           jstring iidText) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    IID iid;
    HRESULT hr = parseGuidString(env, iidText, &iid);
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return queryGuarded(s, env, handle, iid);
  });
}

// COM answers IID_IUnknown with the same pointer for the same object, so handles obtained here can
// be compared for identity.
JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_QueryUnknown(JNIEnv *env, jclass, jlong handle) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    s->drainPendingReleases(DrainMode::kNatives);
    return queryGuarded(s, env, handle, IID_IUnknown);
  });
}

// Release and ReleaseInSTA never raise for want of a service object: cleaner threads call them
// during shut-down, after Finalize. Without one they release at once, inside the guard.
JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_Release(JNIEnv *env, jclass, jlong handle) {
  nativeEntryVoid(env, [&] {
    if (handle == 0) return;
    IUnknown *object = pointerOf(handle);
    ServiceHold s;
    if (!s) {
      guarded(nullptr, env, "Release", "COM", object, [&] { object->Release(); });
      return;
    }
    // The result tells only whether Release ran through the guard, not the remaining reference
    // count.
    HRESULT hr = s->guardedRelease(env, object);
    if (FAILED(hr)) s->throwComException(env, hr);
  });
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_ReleaseInSTA(JNIEnv *env, jclass, jlong handle) {
  nativeEntryVoid(env, [&] {
    if (handle == 0) return;
    IUnknown *object = pointerOf(handle);
    // The hold is declared in the condition and lives through both branches, so the service can't
    // go away during releaseInSta.
    if (ServiceHold s; s)
      s->releaseInSta(env, object);
    else
      guarded(nullptr, env, "Release", "COM", object, [&] { object->Release(); });
  });
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_ReleaseAll(JNIEnv *env, jclass) {
  nativeEntryVoid(env, [&] {
    if (ServiceHold s = requireService(env)) s->drainPendingReleases(DrainMode::kNatives);
  });
}

JNIEXPORT jstring JNICALL Java_com_halvex_wendax_NativeObject_CLSIDFromProgID(JNIEnv *env, jclass, jstring progId) {
  return nativeEntry(env, jstring{nullptr}, [&]() -> jstring {
    ServiceHold s = requireService(env);
    if (!s) return nullptr;
    wxp::ScopedBstr name = javaToBstr(env, progId);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(name.get(), &clsid);
    if (FAILED(hr)) return raise(s, env, hr, jstring{nullptr});
    OLECHAR text[64];
    // 39 counts 38 characters and the terminator. Skipping the opening brace and taking 36 units
    // gives the text without braces, a form that parseGuidString accepts back.
    if (StringFromGUID2(clsid, text, 64) != 39) return raise(s, env, E_FAIL, jstring{nullptr});
    return new_java_string(env, std::u16string_view(text + 1, 36));
  });
}

// Switches the generic proxy information to another Java class. Proxies built from it afterwards
// get the new class; existing ones stay as they are. The flag is set first and remains set even if
// the class or its constructor is not found.
JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_EnableMultithreadingSupport(JNIEnv *env, jclass) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);
    if (!s) return;
    s->multithreadingEnabled = true;
    ProxyInfo *generic = g_genericProxyInfo;
    LocalRef<jclass> proxy(env, env->FindClass("com/halvex/wendax/MultithreadedComObjectProxy"));
    if (!proxy || !generic) return;
    jmethodID ctor = env->GetMethodID(proxy.get(), "<init>", "(J)V");
    // Both lookups finish before anything is replaced: newComObjectProxy uses class and
    // constructor together, and a method ID is valid only with its own class.
    if (!ctor) return;
    if (generic->proxyClass) env->DeleteGlobalRef(generic->proxyClass);
    generic->proxyClass = static_cast<jclass>(env->NewGlobalRef(proxy.get()));
    generic->proxyCtor = ctor;
  });
}

JNIEXPORT jboolean JNICALL Java_com_halvex_wendax_NativeObject_IsWendaxInMtaOnly(JNIEnv *env, jclass) {
  return nativeEntry(env, jboolean{JNI_FALSE}, [&]() -> jboolean {
    ServiceHold s = requireService(env);
    return s && s->inMta ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_InitializeComThread(JNIEnv *env, jclass) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);
    // The STA thread already has its apartment, and asking for the multithreaded one there would
    // fail with RPC_E_CHANGED_MODE.
    if (!s || s->onStaThread()) return;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A repeated call on a thread gives S_FALSE, which is a success and raises nothing.
    if (FAILED(hr)) s->throwComException(env, hr);
  });
}

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_RegisterInterfaceInGlobal(JNIEnv *env, jclass,
                                                                                      jlong handle) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    IUnknown *object = pointerOf(handle);
    HRESULT hr = S_OK;
    DWORD cookie = 0;
    // The guard covers fetching the table as well as the calls on the object. Failures inside
    // leave through hr; a false result from guarded replaces whatever hr held.
    bool ok = guarded(s, env, "RegisterInterfaceInGlobal", "COM", object, [&] {
      IGlobalInterfaceTable *table = nullptr;
      hr = s->globalInterfaceTable(&table);
      if (FAILED(hr)) return;
      wxp::ComPtr<IUnknown> unknown;
      hr = object ? object->QueryInterface(IID_IUnknown, unknown.receive_void()) : E_POINTER;
      if (FAILED(hr)) return;
      // The table takes its own reference, so `unknown` may drop its one here. Registering as
      // IUnknown matches the IID that GetInterfaceFromGlobal asks for.
      hr = table->RegisterInterfaceInGlobal(unknown.get(), IID_IUnknown, &cookie);
    });
    if (!ok) hr = DISP_E_EXCEPTION;
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    return static_cast<jlong>(cookie);
  });
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_RevokeInterfaceFromGlobal(JNIEnv *env, jclass,
                                                                                     jlong cookie) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);
    if (!s) return;
    // Uses a table that the service already holds and never obtains one: without it the call fails
    // with E_FAIL.
    HRESULT hr = s->git ? s->git->RevokeInterfaceFromGlobal(static_cast<DWORD>(cookie)) : E_FAIL;
    if (FAILED(hr)) s->throwComException(env, hr);
  });
}

JNIEXPORT jlong JNICALL Java_com_halvex_wendax_NativeObject_GetInterfaceFromGlobal(JNIEnv *env, jclass,
                                                                                   jlong cookie) {
  return nativeEntry(env, jlong{0}, [&]() -> jlong {
    ServiceHold s = requireService(env);
    if (!s) return 0;
    void *object = nullptr;
    HRESULT hr =
        s->git ? s->git->GetInterfaceFromGlobal(static_cast<DWORD>(cookie), IID_IUnknown, &object) : E_FAIL;
    if (FAILED(hr)) return raise(s, env, hr, jlong{0});
    // Each call yields a separately owned IUnknown handle usable in the calling thread's
    // apartment; other interfaces are reached through QueryInterface. The cookie stays registered.
    return handleOf(object);
  });
}

}  // extern "C"
