// The runtime library's entry points: DllMain, self-registration of the embedded type library,
// DllGetClassObject and DllCanUnloadNow, and UnTavrel, which unregisters the type library it is
// given.
#include "module.h"
#include "oleauto.h"
#include "WendaxRT_h.h"
#include "wxp/module_frame.h"

namespace wendax {
namespace {

// The module frame with the runtime's empty object table: COM never creates the runtime's own
// classes by CLSID, so self-registration registers the type library and nothing else.
wxp::com::Module g_frame(nullptr, 0, &LIBID_WendaxRTLib);

}  // namespace

void WendaxModule::lockModule() { g_frame.lock(); }
void WendaxModule::unlockModule() { g_frame.unlock(); }

HMODULE WendaxModule::libraryModule() { return g_frame.instance(); }

HRESULT WendaxModule::frameClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  return g_frame.get_class_object(clsid, riid, ppv);
}

void WendaxModule::detach() {
  lock();
  setVm(nullptr);
  unlock();
  EnterCriticalSection(&logLock_);
  logPathKnown_ = false;
  logPath_.clear();
  if (log_) fclose(std::exchange(log_, nullptr));
  LeaveCriticalSection(&logLock_);
}

}  // namespace wendax

using wendax::WendaxModule;

EXTERN_C BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wendax::g_frame.init(instance);
    WendaxModule::instance();  // the empty tables
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    WendaxModule::instance().detach();
    // Registrations left in the running object table would hand clients code that is gone.
    WendaxModule::instance().RevokeRunningServers();
    wendax::g_frame.term();
  }
  return TRUE;
}

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return wendax::g_frame.register_server(true); }

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return wendax::g_frame.unregister_server(true); }

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  return wendax::comEntryGuard([&] { return WendaxModule::instance().GetClassObject(rclsid, riid, ppv); });
}

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return wendax::g_frame.can_unload_now(); }

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE UnTavrel(ITypeLib *typeLibrary) {
  if (!typeLibrary) return E_INVALIDARG;
  TLIBATTR *attr = nullptr;
  HRESULT hr = typeLibrary->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
  // The attribute block is given back on the failure path too; keeping it would only leak it.
  typeLibrary->ReleaseTLibAttr(attr);
  return FAILED(hr) ? hr : S_OK;
}
