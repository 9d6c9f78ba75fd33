// Loading generated bridges: LoadWendaxBridge, InitializeUniDirBridge, and GetJavaObject, which
// returns the Java object behind a Java-wrapping COM object.
#include "guard.h"
#include "handles.h"
#include "java_strings.h"
#include "natives.h"
#include "WendaxRT_h.h"
#include "wxp/scoped_bstr.h"

namespace wendax {
namespace {

// Initializes a bridge with this runtime's service and version and the Java side's version.
HRESULT initializeBridge(WendaxServiceImpl *s, JNIEnv *env, IWendaxBridge *bridge, BSTR version) {
  return bridge->Initialize(reinterpret_cast<LONG_PTR>(env), reinterpret_cast<LONG_PTR>(static_cast<WendaxService *>(s)),
                            WENDAX_MAJOR_VERSION, WENDAX_MINOR_VERSION, version);
}

void pushBridge(WendaxServiceImpl *s, IWendaxBridge *bridge) { s->bridges = new BridgeNode{bridge, s->bridges}; }

}  // namespace
}  // namespace wendax

using namespace wendax;

extern "C" {

JNIEXPORT jstring JNICALL Java_com_halvex_wendax_NativeObject_LoadWendaxBridge(JNIEnv *env, jclass, jstring name,
                                                                               jstring clsidText, jstring version) {
  return nativeEntry(env, jstring{nullptr}, [&]() -> jstring {
    ServiceHold s = requireService(env);
    if (!s) return nullptr;
    wxp::ScopedBstr nameBstr = javaToBstr(env, name);  // accepted, not looked at
    wxp::ScopedBstr versionBstr = javaToBstr(env, version);
    CLSID clsid;
    HRESULT hr = parseGuidString(env, clsidText, &clsid);
    if (FAILED(hr)) return raise(s, env, hr, jstring{nullptr});
    wxp::ComPtr<IWendaxBridge> bridge;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWendaxBridge, bridge.receive_void());
    if (FAILED(hr)) return raise(s, env, hr, jstring{nullptr});
    clearErrorInfo();
    hr = initializeBridge(s, env, bridge.get(), versionBstr.get());
    if (FAILED(hr)) return raise(s, env, hr, jstring{nullptr});
    // From here on the bridge is initialized: a failure finalizes it before it is released.
    // The failure's own error information and Java exception outlast the bridge's Finalize.
    auto abandonBridge = [&](HRESULT failure) -> jstring {
      wxp::ComPtr<IErrorInfo> info;
      if (GetErrorInfo(0, info.receive()) != S_OK) info.reset();
      LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
      env->ExceptionClear();
      bridge->Finalize(reinterpret_cast<LONG_PTR>(env));
      if (env->ExceptionCheck()) env->ExceptionClear();
      SetErrorInfo(0, info.get());
      if (pending) {
        env->Throw(pending.get());
        return nullptr;
      }
      return raise(s, env, failure, jstring{nullptr});
    };
    LONG_PTR hinst = 0;
    hr = bridge->GetHINSTANCE(&hinst);
    if (FAILED(hr)) return abandonBridge(hr);
    WCHAR path[261];
    DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(hinst), path, 261);
    if (n == 0) return abandonBridge(E_FAIL);
    jstring result = new_java_string(env, std::u16string_view(path, n));
    if (!result) return abandonBridge(E_OUTOFMEMORY);
    pushBridge(s, bridge.release());
    return result;
  });
}

JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_InitializeUniDirBridge(JNIEnv *env, jclass, jlong handle,
                                                                                  jstring name, jstring clsidText,
                                                                                  jstring version) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);
    if (!s) return;
    wxp::ScopedBstr nameBstr = javaToBstr(env, name);  // accepted, not looked at
    wxp::ScopedBstr versionBstr = javaToBstr(env, version);
    CLSID clsid;  // must be valid, otherwise unused
    HRESULT hr = parseGuidString(env, clsidText, &clsid);
    auto *bridge = pointerOf<IWendaxBridge>(handle);
    if (SUCCEEDED(hr)) hr = bridge ? initializeBridge(s, env, bridge, versionBstr.get()) : E_POINTER;
    if (FAILED(hr)) return s->throwComException(env, hr);
    pushBridge(s, bridge);  // the node takes over the handle's reference
  });
}

JNIEXPORT jobject JNICALL Java_com_halvex_wendax_NativeObject_GetJavaObject(JNIEnv *env, jclass, jlong handle) {
  return nativeEntry(env, jobject{nullptr}, [&]() -> jobject {
    ServiceHold s = requireService(env);
    IUnknown *object = pointerOf(handle);
    if (!s || !object) return nullptr;
    jobject result = nullptr;
    guarded(s, env, "GetJavaObject", "COM", object, [&] {
      wxp::ComPtr<IJavaObject> wrapper;
      if (FAILED(object->QueryInterface(IID_IJavaObject, wrapper.receive_void())) || !wrapper) return;
      JNIEnv *boundEnv = nullptr;
      jobject bound = nullptr;
      if (SUCCEEDED(s->getWrappedJavaObject(wrapper.get(), &boundEnv, &bound)) && bound)
        result = env->NewLocalRef(bound);
    });
    return result;
  });
}

}  // extern "C"
