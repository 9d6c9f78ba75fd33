// The running object table: one per process.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "com/monikers.h"

namespace wxp::com_impl {
namespace {

class RunningObjectTable final : public IRunningObjectTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *ppv = static_cast<IRunningObjectTable *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process; its counts are nominal.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE Register(DWORD grfFlags, IUnknown *punkObject, IMoniker *pmkObjectName,
                                     DWORD *pdwRegister) override {
    if (!pdwRegister) return E_INVALIDARG;
    *pdwRegister = 0;
    if (!punkObject || !pmkObjectName) return E_INVALIDARG;
    if (grfFlags & ~DWORD(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) return E_INVALIDARG;
    DWORD hash = 0;
    pmkObjectName->Hash(&hash);
    std::lock_guard lock(lock_);
    bool duplicate = find(pmkObjectName, hash) != nullptr;
    Entry e;
    e.cookie = next_cookie();
    e.moniker = ComPtr<IMoniker>(pmkObjectName);
    e.hash = hash;
    e.object = punkObject;
    e.strong = (grfFlags & ROTFLAGS_REGISTRATIONKEEPSALIVE) != 0;
    CoFileTimeNow(&e.changed);
    if (e.strong) punkObject->AddRef();
    entries_.push_back(std::move(e));
    *pdwRegister = entries_.back().cookie;
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Revoke(DWORD dwRegister) override {
    Entry gone;
    {
      std::lock_guard lock(lock_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.cookie == dwRegister; });
      if (it == entries_.end()) return E_INVALIDARG;
      gone = std::move(*it);
      entries_.erase(it);
    }
    // Released outside the lock: the object's destruction may come back to the table.
    if (gone.strong) gone.object->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE IsRunning(IMoniker *pmkObjectName) override {
    if (!pmkObjectName) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    return find(pmkObjectName) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetObject(IMoniker *pmkObjectName, IUnknown **ppunkObject) override {
    if (!ppunkObject) return E_INVALIDARG;
    *ppunkObject = nullptr;
    if (!pmkObjectName) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    const Entry *e = find(pmkObjectName);
    if (!e) return MK_E_UNAVAILABLE;
    e->object->AddRef();
    *ppunkObject = e->object;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD dwRegister, FILETIME *pfiletime) override {
    if (!pfiletime) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    for (auto &e : entries_)
      if (e.cookie == dwRegister) {
        e.changed = *pfiletime;
        return S_OK;
      }
    return E_INVALIDARG;
  }

  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker *pmkObjectName, FILETIME *pfiletime) override {
    if (!pmkObjectName || !pfiletime) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    const Entry *e = find(pmkObjectName);
    if (!e) return MK_E_UNAVAILABLE;
    *pfiletime = e->changed;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker **ppenumMoniker) override {
    if (!ppenumMoniker) return E_INVALIDARG;
    MonikerList names;
    {
      std::lock_guard lock(lock_);
      for (auto &e : entries_) names.push_back(e.moniker);
    }
    return make_moniker_enum(std::move(names), ppenumMoniker);
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    ComPtr<IMoniker> moniker;
    DWORD hash = 0;
    IUnknown *object = nullptr;  // one reference when strong
    bool strong = false;
    FILETIME changed{};
  };

  // The oldest registration under a moniker equal to `mk`. Monikers are compared under the lock;
  // the lock is recursive so that a moniker may consult the table while comparing.
  const Entry *find(IMoniker *mk, DWORD hash) const {
    for (auto &e : entries_)
      if (e.hash == hash && e.moniker->IsEqual(mk) == S_OK) return &e;
    return nullptr;
  }
  const Entry *find(IMoniker *mk) const {
    DWORD hash = 0;
    mk->Hash(&hash);
    return find(mk, hash);
  }
  DWORD next_cookie() {
    for (;;) {
      DWORD c = cookie_++;
      if (c == 0) continue;
      bool used = false;
      for (auto &e : entries_) used = used || e.cookie == c;
      if (!used) return c;
    }
  }

  mutable std::recursive_mutex lock_;
  std::vector<Entry> entries_;
  DWORD cookie_ = 1;
};

}  // namespace

IRunningObjectTable *running_object_table() {
  static RunningObjectTable *table = new RunningObjectTable;  // never destroyed
  return table;
}

}  // namespace wxp::com_impl

WINOLEAPI GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE *pprot) {
  if (!pprot) return E_INVALIDARG;
  *pprot = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  HRESULT hr = wxp::com_impl::check_apartment();
  if (FAILED(hr)) return hr;
  *pprot = wxp::com_impl::running_object_table();
  (*pprot)->AddRef();
  return S_OK;
}

WINOLEAPI CoFileTimeNow(FILETIME *lpFileTime) {
  if (!lpFileTime) return E_INVALIDARG;
  using namespace std::chrono;
  // FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
  constexpr uint64_t kEpochDelta = 11644473600ull * 10000000ull;
  uint64_t t = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100) + kEpochDelta;
  lpFileTime->dwLowDateTime = DWORD(t);
  lpFileTime->dwHighDateTime = DWORD(t >> 32);
  return S_OK;
}
