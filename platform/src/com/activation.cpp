// Activation: class objects registered in the process, the runtime's own classes, and in-process
// servers named in the registry. Every threading model is served directly on the calling thread.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "com/com_internal.h"
#include "wxp/com_ptr.h"
#include "wxp/kernel_error.h"
#include "wxp/kernel_module.h"
#include "wxp/kernel_sync.h"

namespace {

using wxp::ComPtr;
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE *)();

// Class objects of CoRegisterClassObject.
struct ClassRegistration {
  DWORD cookie;
  CLSID clsid;
  IUnknown *object;  // one reference
  DWORD context;
  DWORD flags;
  bool suspended;
};
std::mutex g_registrations_lock;
std::vector<ClassRegistration> g_registrations;
DWORD g_next_registration = 1;

// In-process servers loaded for activation; each holds one LoadLibrary reference.
struct LoadedServer {
  std::u16string path;
  HMODULE module;
  DllGetClassObjectFn get_class_object;
  DllCanUnloadNowFn can_unload_now;  // may be null: such a server is never unloaded
  int busy;                          // calls of DllGetClassObject under way
  // A candidate for unloading since `candidate_since`: DllCanUnloadNow has answered S_OK at every
  // look since then and no activation has used the server (CoFreeUnusedLibrariesEx).
  bool candidate = false;
  std::chrono::steady_clock::time_point candidate_since{};
};
std::mutex g_servers_lock;
std::vector<LoadedServer> g_servers;
// Activation and unloading exclude each other: an activation holds it shared from finding or
// loading its server until DllGetClassObject has returned (and the class object it handed out
// holds the server's own lock); CoFreeUnusedLibrariesEx holds it exclusively from asking
// DllCanUnloadNow until FreeLibrary has returned. So no server's DllCanUnloadNow or unloading
// runs while another thread is inside its DllGetClassObject or loading it again.
// An activation nested in another one on the same thread (a server that activates while it
// serves DllGetClassObject) does not take it again.
std::shared_mutex g_unload_lock;
thread_local int t_activations = 0;

class ActivationScope {
 public:
  ActivationScope() {
    if (t_activations++ == 0) g_unload_lock.lock_shared();
  }
  ~ActivationScope() {
    if (--t_activations == 0) g_unload_lock.unlock_shared();
  }
  ActivationScope(const ActivationScope &) = delete;
  ActivationScope &operator=(const ActivationScope &) = delete;
};

// The class object of the global interface table.
class GitClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return wxp::com_impl::global_interface_table()->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
GitClassFactory g_git_factory;

bool find_registered(REFCLSID clsid, DWORD context, ComPtr<IUnknown> &out) {
  std::lock_guard lock(g_registrations_lock);
  for (auto &r : g_registrations)
    if (r.clsid == clsid && (r.context & context) && !r.suspended) {
      out = ComPtr<IUnknown>(r.object);
      return true;
    }
  return false;
}

// The loaded server of a path, loading it on first use; marks it busy.
HRESULT acquire_server(const std::u16string &path, LoadedServer &out) {
  std::lock_guard lock(g_servers_lock);
  for (auto &s : g_servers)
    if (s.path == path) {
      ++s.busy;
      s.candidate = false;  // in use again: its wait for unloading starts anew
      out = s;
      return S_OK;
    }
  SetLastError(ERROR_SUCCESS);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    DWORD err = GetLastError();
    return err ? HRESULT_FROM_WIN32(err) : CO_E_DLLNOTFOUND;
  }
  for (auto &s : g_servers)
    if (s.module == module) {  // the same library under another name
      FreeLibrary(module);
      ++s.busy;
      s.candidate = false;
      out = s;
      return S_OK;
    }
  auto get = reinterpret_cast<DllGetClassObjectFn>(reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
  if (!get) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
  g_servers.push_back(LoadedServer{path, module, get, can_unload, 1, false, {}});
  out = g_servers.back();
  return S_OK;
}

void release_server(HMODULE module) {
  std::lock_guard lock(g_servers_lock);
  for (auto &s : g_servers)
    if (s.module == module) --s.busy;
}

HRESULT inproc_server_class_object(REFCLSID clsid, REFIID riid, void **ppv) {
  std::u16string key = wxp::com_impl::clsid_key(clsid);
  std::u16string path;
  LSTATUS st = wxp::com_impl::read_string_value(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, path);
  if (st != ERROR_SUCCESS || path.empty()) return REGDB_E_CLASSNOTREG;
  // ThreadingModel is not consulted: without marshaling every model is served directly.
  ActivationScope activation;
  LoadedServer server;
  HRESULT hr = acquire_server(path, server);
  if (FAILED(hr)) return hr;
  hr = server.get_class_object(clsid, riid, ppv);
  release_server(server.module);
  return hr;
}

}  // namespace

WINOLEAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO *pServerInfo, REFIID riid,
                           LPVOID *ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  HRESULT hr = wxp::com_impl::check_apartment();
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> registered;
  if (find_registered(rclsid, dwClsContext, registered)) return registered->QueryInterface(riid, ppv);
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (rclsid == CLSID_StdGlobalInterfaceTable) return g_git_factory.QueryInterface(riid, ppv);
  return inproc_server_class_object(rclsid, riid, ppv);
}

WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.receive_void());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

WINOLEAPI CoCreateInstanceEx(REFCLSID rclsid, IUnknown *punkOuter, DWORD dwClsCtx, COSERVERINFO *pServerInfo,
                             DWORD dwCount, MULTI_QI *pResults) {
  if (dwCount == 0 || !pResults) return E_INVALIDARG;
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!pResults[i].pIID) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(rclsid, punkOuter, dwClsCtx, IID_IUnknown, object.receive_void());
  if (FAILED(hr)) {
    for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
    return hr;
  }
  DWORD got = 0;
  for (DWORD i = 0; i < dwCount; ++i) {
    pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void **>(&pResults[i].pItf));
    if (SUCCEEDED(pResults[i].hr)) ++got;
    else pResults[i].pItf = nullptr;
  }
  if (got == dwCount) return S_OK;
  return got ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

WINOLEAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  HRESULT hr = wxp::com_impl::check_apartment();
  if (FAILED(hr)) return hr;
  // A multiple-use local server is served to in-process requests as well.
  if ((flags & REGCLS_MULTIPLEUSE) && (dwClsContext & CLSCTX_LOCAL_SERVER)) dwClsContext |= CLSCTX_INPROC_SERVER;
  pUnk->AddRef();
  std::lock_guard lock(g_registrations_lock);
  DWORD cookie = g_next_registration++;
  if (cookie == 0) cookie = g_next_registration++;
  g_registrations.push_back(
      ClassRegistration{cookie, rclsid, pUnk, dwClsContext, flags, (flags & REGCLS_SUSPENDED) != 0});
  *lpdwRegister = cookie;
  return S_OK;
}

WINOLEAPI CoRevokeClassObject(DWORD dwRegister) {
  IUnknown *object = nullptr;
  {
    std::lock_guard lock(g_registrations_lock);
    for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it)
      if (it->cookie == dwRegister) {
        object = it->object;
        g_registrations.erase(it);
        break;
      }
  }
  if (!object) return CO_E_OBJNOTREG;
  object->Release();
  return S_OK;
}

WINOLEAPI CoResumeClassObjects(void) {
  std::lock_guard lock(g_registrations_lock);
  for (auto &r : g_registrations) r.suspended = false;
  return S_OK;
}

// Unloads the loaded servers whose DllCanUnloadNow answers S_OK: with a delay of 0 at once, else
// once they have been candidates for at least the delay (INFINITE: the default of ten minutes).
// A server becomes a candidate at the first call that finds it unloadable; an answer of S_FALSE or
// an activation that uses it ends its candidacy. The delay leaves a server's code mapped while a
// thread may still be on its way out of it (the end of the Release that freed its last object).
WINOLEAPI_(void) CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
  // Called from inside an activation of this thread, nothing can go: that server is in use.
  if (t_activations > 0) return;
  using std::chrono::steady_clock;
  const steady_clock::duration delay =
      dwUnloadDelay == INFINITE ? steady_clock::duration(std::chrono::minutes(10))
                                : steady_clock::duration(std::chrono::milliseconds(dwUnloadDelay));
  std::unique_lock unloading(g_unload_lock);
  std::vector<HMODULE> unload;
  {
    std::lock_guard lock(g_servers_lock);
    const steady_clock::time_point now = steady_clock::now();
    for (auto it = g_servers.begin(); it != g_servers.end();) {
      if (it->busy == 0 && it->can_unload_now && it->can_unload_now() == S_OK) {
        if (delay == steady_clock::duration::zero() || (it->candidate && now - it->candidate_since >= delay)) {
          unload.push_back(it->module);
          it = g_servers.erase(it);
          continue;
        }
        if (!it->candidate) {
          it->candidate = true;
          it->candidate_since = now;
        }
      } else {
        it->candidate = false;
      }
      ++it;
    }
  }
  for (HMODULE m : unload) FreeLibrary(m);
}

WINOLEAPI_(void) CoFreeUnusedLibraries(void) { CoFreeUnusedLibrariesEx(0, 0); }

WINOLEAPI CoLockObjectExternal(LPUNKNOWN pUnk, BOOL fLock, BOOL) {
  if (!pUnk) return E_INVALIDARG;
  if (fLock) pUnk->AddRef();
  else pUnk->Release();
  return S_OK;
}

WINOLEAPI OleRun(LPUNKNOWN pUnknown) {
  if (!pUnknown) return E_INVALIDARG;
  ComPtr<IRunnableObject> runnable;
  if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, runnable.receive_void()))) return S_OK;
  return runnable->Run(nullptr);
}
