// The global interface table: one per process. Without marshaling it keeps a reference to the
// registered interface and answers each request with a QueryInterface of that pointer.
#include <map>
#include <mutex>

#include "com/com_internal.h"

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process; its counts are nominal.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown *pUnk, REFIID riid, DWORD *pdwCookie) override {
    if (!pUnk || !pdwCookie) return E_INVALIDARG;
    // The pointer registered must be the one of the named interface.
    IUnknown *itf = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void **>(&itf));
    if (FAILED(hr)) return hr;
    std::lock_guard lock(entries_lock_);
    DWORD cookie;
    do {
      cookie = next_cookie_++;
    } while (cookie == 0 || entries_.count(cookie));
    entries_[cookie] = Entry{itf};
    *pdwCookie = cookie;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown *itf;
    {
      std::lock_guard lock(entries_lock_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.itf;
      entries_.erase(it);
    }
    itf->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void **ppv) override {
    if (!ppv) return E_INVALIDARG;
    IUnknown *itf;
    {
      std::lock_guard lock(entries_lock_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.itf;
      itf->AddRef();  // keeps the pointer alive against a concurrent revoke
    }
    HRESULT hr = itf->QueryInterface(riid, ppv);
    itf->Release();
    return hr;
  }

 private:
  struct Entry {
    IUnknown *itf;  // one reference
  };
  std::mutex entries_lock_;
  std::map<DWORD, Entry> entries_;
  DWORD next_cookie_ = 0x100;
};

}  // namespace

namespace wxp::com_impl {

IGlobalInterfaceTable *global_interface_table() {
  static GlobalInterfaceTable *table = new GlobalInterfaceTable;  // never destroyed
  return table;
}

}  // namespace wxp::com_impl
