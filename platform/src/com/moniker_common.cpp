// What the runtime's monikers share, and the moniker enumerator.
#include "com/monikers.h"
#include "wxp/com_memory.h"

namespace wxp::com_impl {

namespace {

class MonikerEnum final : public IEnumMoniker, public RefCounted {
 public:
  MonikerEnum(MonikerList items, size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMoniker) {
      *ppv = static_cast<IEnumMoniker *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  WXP_REFCOUNTED_IUNKNOWN

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker **rgelt, ULONG *pceltFetched) override {
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG n = 0;
    while (n < celt && pos_ < items_.size()) {
      rgelt[n] = items_[pos_].get();
      rgelt[n]->AddRef();
      ++n;
      ++pos_;
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    size_t left = items_.size() - pos_;
    if (celt > left) {
      pos_ = items_.size();
      return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker **ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new MonikerEnum(items_, pos_);
    return S_OK;
  }

 private:
  MonikerList items_;
  size_t pos_;
};

}  // namespace

HRESULT make_moniker_enum(MonikerList items, IEnumMoniker **out) {
  if (!out) return E_POINTER;
  *out = new MonikerEnum(std::move(items), 0);
  return S_OK;
}

HRESULT display_name_of(IMoniker *mk, IBindCtx *pbc, std::u16string &out) {
  ComPtr<IBindCtx> own;
  if (!pbc) {
    HRESULT hr = CreateBindCtx(0, own.receive());
    if (FAILED(hr)) return hr;
    pbc = own.get();
  }
  LPOLESTR name = nullptr;
  HRESULT hr = mk->GetDisplayName(pbc, nullptr, &name);
  if (FAILED(hr)) return hr;
  out = name ? std::u16string(name) : std::u16string();
  CoTaskMemFree(name);
  return S_OK;
}

HRESULT components_of(IMoniker *mk, MonikerList &out) {
  DWORD sys = MKSYS_NONE;
  if (mk->IsSystemMoniker(&sys) == S_OK && sys == MKSYS_GENERICCOMPOSITE) {
    ComPtr<IEnumMoniker> e;
    HRESULT hr = mk->Enum(TRUE, e.receive());
    if (FAILED(hr)) return hr;
    if (e) {
      IMoniker *part = nullptr;
      while (e->Next(1, &part, nullptr) == S_OK) out.push_back(ComPtr<IMoniker>::adopt(part));
      return S_OK;
    }
  }
  out.emplace_back(mk);
  return S_OK;
}

DWORD bind_speed(IBindCtx *pbc) {
  if (!pbc) return BINDSPEED_INDEFINITE;
  BIND_OPTS opts{sizeof(BIND_OPTS), 0, 0, 0};
  if (SUCCEEDED(pbc->GetBindOptions(&opts)) && opts.dwTickCountDeadline != 0) return BINDSPEED_MODERATE;
  return BINDSPEED_INDEFINITE;
}

HRESULT STDMETHODCALLTYPE MonikerBase::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream || riid == IID_IMoniker) {
    *ppv = static_cast<IMoniker *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE MonikerBase::GetClassID(CLSID *pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = clsid();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MonikerBase::BindToStorage(IBindCtx *, IMoniker *, REFIID, void **ppvObj) {
  if (!ppvObj) return E_POINTER;
  *ppvObj = nullptr;
  return MK_E_NOSTORAGE;
}

HRESULT STDMETHODCALLTYPE MonikerBase::Reduce(IBindCtx *pbc, DWORD, IMoniker **ppmkToLeft, IMoniker **ppmkReduced) {
  if (!ppmkReduced) return E_POINTER;
  AddRef();
  *ppmkReduced = this;
  return MK_S_REDUCED_TO_SELF;
}

HRESULT STDMETHODCALLTYPE MonikerBase::ComposeWith(IMoniker *pmkRight, BOOL fOnlyIfNotGeneric,
                                                    IMoniker **ppmkComposite) {
  if (!ppmkComposite) return E_POINTER;
  *ppmkComposite = nullptr;
  if (!pmkRight) return E_INVALIDARG;
  if (fOnlyIfNotGeneric) return MK_E_NEEDGENERIC;
  return CreateGenericComposite(this, pmkRight, ppmkComposite);
}

HRESULT STDMETHODCALLTYPE MonikerBase::Enum(BOOL, IEnumMoniker **ppenumMoniker) {
  if (!ppenumMoniker) return E_POINTER;
  *ppenumMoniker = nullptr;  // a simple moniker has no components
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MonikerBase::IsRunning(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) {
  if (pmkNewlyRunning && pmkNewlyRunning->IsEqual(this) == S_OK) return S_OK;
  if (pmkToLeft) return S_FALSE;
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = pbc ? pbc->GetRunningObjectTable(rot.receive()) : GetRunningObjectTable(0, rot.receive());
  if (FAILED(hr)) return hr;
  return rot->IsRunning(this);
}

HRESULT STDMETHODCALLTYPE MonikerBase::GetTimeOfLastChange(IBindCtx *pbc, IMoniker *pmkToLeft, FILETIME *pFileTime) {
  if (!pFileTime) return E_POINTER;
  if (pmkToLeft) return MK_E_UNAVAILABLE;
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = pbc ? pbc->GetRunningObjectTable(rot.receive()) : GetRunningObjectTable(0, rot.receive());
  if (FAILED(hr)) return hr;
  return rot->GetTimeOfLastChange(this, pFileTime);
}

HRESULT STDMETHODCALLTYPE MonikerBase::Inverse(IMoniker **ppmk) {
  if (!ppmk) return E_POINTER;
  *ppmk = nullptr;
  return MK_E_NOINVERSE;
}

HRESULT STDMETHODCALLTYPE MonikerBase::CommonPrefixWith(IMoniker *pmkOther, IMoniker **ppmkPrefix) {
  if (!ppmkPrefix) return E_POINTER;
  *ppmkPrefix = nullptr;
  if (!pmkOther) return E_INVALIDARG;
  if (IsEqual(pmkOther) == S_OK) {
    AddRef();
    *ppmkPrefix = this;
    return MK_S_US;
  }
  return MK_E_NOPREFIX;
}

HRESULT STDMETHODCALLTYPE MonikerBase::RelativePathTo(IMoniker *pmkOther, IMoniker **ppmkRelPath) {
  if (!ppmkRelPath) return E_POINTER;
  *ppmkRelPath = nullptr;
  if (!pmkOther) return E_INVALIDARG;
  pmkOther->AddRef();
  *ppmkRelPath = pmkOther;
  return MK_S_HIM;
}

HRESULT STDMETHODCALLTYPE MonikerBase::IsSystemMoniker(DWORD *pdwMksys) {
  if (!pdwMksys) return E_POINTER;
  *pdwMksys = mksys();
  return S_OK;
}

}  // namespace wxp::com_impl
