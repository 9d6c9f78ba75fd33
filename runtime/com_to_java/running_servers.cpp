// The running-server table: class loaders published in the running object table under names, so
// that clients bind "name:ClassName"; and the two natives of NativeObject that publish from Java.
//
// A name may be registered more than once when duplicates are allowed (the runtime's own loaders
// are registered again after a restart). Every registration is kept under its name, so that
// unregistering the name, or unloading the library, revokes all of them: a registration left in
// the running object table would hand clients a container whose code is gone.
#include <new>
#include <string>

#include "../java_to_com/natives.h"
#include "item_container.h"
#include "module.h"

namespace wendax {

namespace {

constexpr char16_t kAlreadyRegistered[] = u"WendaxModule::RegisterRunningServer: server already registered: ";
constexpr char16_t kNotAClassLoader[] = u"WendaxModule::RegisterRunningServer: not a class loader: ";
constexpr char16_t kNotRegistered[] = u"WendaxModule::UnregisterRunningServer: server not registered: ";

bool isClassLoader(JNIEnv *env, jobject object) {
  LocalRef<jclass> loaderClass(env, env->FindClass("java/lang/ClassLoader"));
  if (!loaderClass) {
    env->ExceptionClear();
    return false;
  }
  return env->IsInstanceOf(object, loaderClass.get());
}

}  // namespace

HRESULT WendaxModule::RegisterRunningServer(JNIEnv *env, const char16_t *name, jobject loader, bool allowDuplicate) {
  if (!name || !*name) return E_INVALIDARG;
  if (loader && (!env || !isClassLoader(env, loader))) {
    moduleErrorReport(std::u16string(kNotAClassLoader) + name);
    return E_INVALIDARG;
  }
  wxp::ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.receive());
  if (FAILED(hr)) return hr;
  wxp::ComPtr<IOleItemContainer> container;
  hr = createItemContainer(env, name, loader, container.receive());
  if (FAILED(hr)) return hr;
  wxp::ComPtr<IMoniker> moniker;
  hr = CreateFileMoniker(name, moniker.receive());
  if (FAILED(hr)) return hr;

  // Registration and table entry under the module lock, so that the table always holds every
  // registration that this copy of the library made.
  lock();
  DWORD cookie = 0;
  hr = rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, container.get(), moniker.get(), &cookie);
  if (FAILED(hr)) {
    unlock();
    return hr;
  }
  if (hr == MK_S_MONIKERALREADYREGISTERED && !allowDuplicate) {
    HRESULT revoked = rot->Revoke(cookie);
    unlock();
    if (FAILED(revoked)) return revoked;
    return moduleErrorReport(std::u16string(kAlreadyRegistered) + name);
  }
  try {
    runningServers_[name].push_back({cookie, container});
  } catch (const std::bad_alloc &) {
    rot->Revoke(cookie);
    unlock();
    return E_OUTOFMEMORY;
  }
  if (!runningObjectTable_) runningObjectTable_ = rot;
  unlock();
  return S_OK;
}

HRESULT WendaxModule::UnregisterRunningServer(const char16_t *name) {
  if (!name) return E_INVALIDARG;
  lock();
  auto entry = runningServers_.find(name);
  if (entry == runningServers_.end()) {
    unlock();
    return moduleErrorReport(std::u16string(kNotRegistered) + name);
  }
  wxp::ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.receive());
  if (FAILED(hr)) {
    unlock();
    return hr;
  }
  // A registration that cannot be revoked stays in the entry, and the first failure is the result.
  HRESULT result = S_OK;
  std::erase_if(entry->second, [&](const RunningServerRegistration &r) {
    HRESULT revoked = rot->Revoke(r.cookie);
    if (FAILED(revoked) && SUCCEEDED(result)) result = revoked;
    return SUCCEEDED(revoked);
  });
  if (entry->second.empty()) runningServers_.erase(entry);
  unlock();
  return result;
}

void WendaxModule::RevokeRunningServers() {
  lock();
  auto servers = std::move(runningServers_);
  runningServers_.clear();
  // The unloading thread may have left COM already; the table that the registrations were made in
  // is the process's, and serves as well.
  wxp::ComPtr<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, rot.receive()))) rot = runningObjectTable_;
  if (rot)
    for (auto &[name, registrations] : servers)
      for (auto &r : registrations) rot->Revoke(r.cookie);
  runningObjectTable_.reset();
  unlock();
}

}  // namespace wendax

namespace wendax {
namespace {

// What both natives do around their module operation: the name as a string of the runtime (none
// for a null Java string), and a failure raised as a ComException.
template <class Operation>
void runningServerNative(JNIEnv *env, jstring name, Operation operation) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);  // which also clears the thread's error information
    if (!s) return;
    std::u16string text;
    if (name) text = JavaChars(env, name).view();
    HRESULT hr = operation(name ? text.c_str() : nullptr);
    if (FAILED(hr)) s->throwComException(env, hr);
  });
}

}  // namespace
}  // namespace wendax

using namespace wendax;

extern "C" {

// NativeObject.RegisterRunningServer(name, loader, allowDuplicate).
JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_RegisterRunningServer(JNIEnv *env, jclass, jstring name,
                                                                                jobject loader, jboolean allowDuplicate) {
  runningServerNative(env, name, [&](const char16_t *text) {
    return WendaxModule::instance().RegisterRunningServer(env, text, loader, allowDuplicate != JNI_FALSE);
  });
}

// NativeObject.UnregisterRunningServer(name).
JNIEXPORT void JNICALL Java_com_halvex_wendax_NativeObject_UnregisterRunningServer(JNIEnv *env, jclass, jstring name) {
  runningServerNative(env, name,
                      [](const char16_t *text) { return WendaxModule::instance().UnregisterRunningServer(text); });
}

}  // extern "C"
