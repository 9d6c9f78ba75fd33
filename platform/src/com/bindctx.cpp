// Bind contexts, display-name parsing and binding.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "com/monikers.h"

namespace wxp::com_impl {
namespace {

class BindCtx final : public IBindCtx, public RefCounted {
 public:
  BindCtx() {
    BIND_OPTS defaults{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
    std::memcpy(opts_, &defaults, sizeof defaults);
    opts_size_ = sizeof defaults;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindCtx) {
      *ppv = static_cast<IBindCtx *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  WXP_REFCOUNTED_IUNKNOWN

  HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown *punk) override {
    if (!punk) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    bound_.emplace_back(punk);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown *punk) override {
    if (!punk) return E_INVALIDARG;
    ComPtr<IUnknown> gone;
    std::lock_guard lock(lock_);
    for (auto it = bound_.begin(); it != bound_.end(); ++it)
      if (it->get() == punk) {
        gone = std::move(*it);
        bound_.erase(it);
        return S_OK;
      }
    return MK_E_NOTBOUND;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
    std::vector<ComPtr<IUnknown>> gone;
    {
      std::lock_guard lock(lock_);
      gone.swap(bound_);
    }
    return S_OK;
  }

  // Keeps as much of a BIND_OPTS2/BIND_OPTS3 as it is given, up to a size no caller exceeds.
  HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS *p) override {
    if (!p || p->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    size_t n = std::min<size_t>(p->cbStruct, sizeof opts_);
    std::memcpy(opts_, p, n);
    if (n > opts_size_) opts_size_ = n;
    reinterpret_cast<BIND_OPTS *>(opts_)->cbStruct = DWORD(opts_size_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS *p) override {
    if (!p || p->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    DWORD size = p->cbStruct;
    size_t n = std::min<size_t>(size, sizeof opts_);
    unsigned char copy[sizeof opts_] = {};
    std::memcpy(copy, opts_, opts_size_);
    std::memcpy(p, copy, n);
    p->cbStruct = size;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable **pprot) override {
    return ::GetRunningObjectTable(0, pprot);
  }

  HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR pszKey, IUnknown *punk) override {
    if (!pszKey || !punk) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    params_[pszKey] = ComPtr<IUnknown>(punk);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR pszKey, IUnknown **ppunk) override {
    if (!pszKey || !ppunk) return E_INVALIDARG;
    *ppunk = nullptr;
    std::lock_guard lock(lock_);
    auto it = params_.find(pszKey);
    if (it == params_.end()) return E_FAIL;
    *ppunk = ComPtr<IUnknown>(it->second).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString **ppenum) override {
    if (!ppenum) return E_INVALIDARG;
    *ppenum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR pszKey) override {
    if (!pszKey) return E_INVALIDARG;
    ComPtr<IUnknown> gone;
    std::lock_guard lock(lock_);
    auto it = params_.find(pszKey);
    if (it == params_.end()) return S_FALSE;
    gone = std::move(it->second);
    params_.erase(it);
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::vector<ComPtr<IUnknown>> bound_;
  std::map<std::u16string, ComPtr<IUnknown>> params_;
  alignas(8) unsigned char opts_[64];
  size_t opts_size_;
};

// The running file moniker whose display name is the longest prefix of `name`.
HRESULT longest_running_prefix(IBindCtx *pbc, std::u16string_view name, ComPtr<IMoniker> &best, size_t &len) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = pbc->GetRunningObjectTable(rot.receive());
  if (FAILED(hr)) return hr;
  ComPtr<IEnumMoniker> running;
  hr = rot->EnumRunning(running.receive());
  if (FAILED(hr)) return hr;
  len = 0;
  IMoniker *mk = nullptr;
  while (running->Next(1, &mk, nullptr) == S_OK) {
    auto held = ComPtr<IMoniker>::adopt(mk);
    DWORD sys = MKSYS_NONE;
    if (held->IsSystemMoniker(&sys) != S_OK || sys != MKSYS_FILEMONIKER) continue;
    std::u16string shown;
    if (FAILED(display_name_of(held.get(), pbc, shown)) || shown.empty() || shown.size() > name.size()) continue;
    if (shown.size() > len && equal_nocase(name.substr(0, shown.size()), shown)) {
      best = held;
      len = shown.size();
    }
  }
  return len ? S_OK : MK_E_SYNTAX;
}

}  // namespace
}  // namespace wxp::com_impl

using wxp::ComPtr;

WINOLEAPI CreateBindCtx(DWORD reserved, LPBC *ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *ppbc = new wxp::com_impl::BindCtx;
  return S_OK;
}

WINOLEAPI MkParseDisplayName(LPBC pbc, LPCOLESTR szUserName, ULONG *pchEaten, LPMONIKER *ppmk) {
  if (!pchEaten || !ppmk) return E_INVALIDARG;
  *pchEaten = 0;
  *ppmk = nullptr;
  if (!pbc || !szUserName) return E_INVALIDARG;
  std::u16string_view name(szUserName);
  if (name.empty()) return MK_E_SYNTAX;
  HRESULT hr = wxp::com_impl::check_apartment();
  if (FAILED(hr)) return hr;

  ComPtr<IMoniker> mk;
  size_t eaten = 0;
  hr = wxp::com_impl::longest_running_prefix(pbc, name, mk, eaten);
  if (FAILED(hr)) return hr;
  while (eaten < name.size()) {
    std::u16string rest(name.substr(eaten));
    ULONG used = 0;
    ComPtr<IMoniker> next;
    hr = mk->ParseDisplayName(pbc, nullptr, rest.data(), &used, next.receive());
    if (FAILED(hr)) {
      *pchEaten = ULONG(eaten);
      return hr;
    }
    if (used == 0 || used > rest.size() || !next) {
      *pchEaten = ULONG(eaten);
      return MK_E_SYNTAX;
    }
    ComPtr<IMoniker> joined;
    hr = CreateGenericComposite(mk.get(), next.get(), joined.receive());
    if (FAILED(hr)) return hr;
    mk = std::move(joined);
    eaten += used;
  }
  *pchEaten = ULONG(eaten);
  *ppmk = mk.release();
  return S_OK;
}

WINOLEAPI BindMoniker(LPMONIKER pmk, DWORD grfOpt, REFIID iidResult, LPVOID *ppvResult) {
  if (!ppvResult) return E_INVALIDARG;
  *ppvResult = nullptr;
  if (!pmk || grfOpt != 0) return E_INVALIDARG;
  ComPtr<IBindCtx> pbc;
  HRESULT hr = CreateBindCtx(0, pbc.receive());
  if (FAILED(hr)) return hr;
  return pmk->BindToObject(pbc.get(), nullptr, iidResult, ppvResult);
}

WINOLEAPI CoGetObject(LPCWSTR pszName, BIND_OPTS *pBindOptions, REFIID riid, void **ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!pszName) return E_INVALIDARG;
  ComPtr<IBindCtx> pbc;
  HRESULT hr = CreateBindCtx(0, pbc.receive());
  if (FAILED(hr)) return hr;
  if (pBindOptions) {
    hr = pbc->SetBindOptions(pBindOptions);
    if (FAILED(hr)) return hr;
  }
  ULONG eaten = 0;
  ComPtr<IMoniker> mk;
  hr = MkParseDisplayName(pbc.get(), pszName, &eaten, mk.receive());
  if (FAILED(hr)) return hr;
  return mk->BindToObject(pbc.get(), nullptr, riid, ppv);
}
