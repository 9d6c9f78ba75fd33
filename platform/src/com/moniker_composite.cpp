// Generic composite monikers: a sequence of at least two monikers, each bound in the context of
// those to its left.
#include <algorithm>

#include "com/monikers.h"

namespace wxp::com_impl {
namespace {

HRESULT make_composite(MonikerList parts, IMoniker **out);

class CompositeMoniker final : public MonikerBase {
 public:
  explicit CompositeMoniker(MonikerList parts) : parts_(std::move(parts)) {}

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pbc) return E_INVALIDARG;
    if (!pmkToLeft) {
      ComPtr<IRunningObjectTable> rot;
      ComPtr<IUnknown> running;
      if (SUCCEEDED(pbc->GetRunningObjectTable(rot.receive())) && SUCCEEDED(rot->GetObject(this, running.receive())))
        return running->QueryInterface(riid, ppv);
    }
    ComPtr<IMoniker> left;
    HRESULT hr = left_of_last(pmkToLeft, left);
    if (FAILED(hr)) return hr;
    return parts_.back()->BindToObject(pbc, left.get(), riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx *pbc, DWORD howFar, IMoniker **ppmkToLeft, IMoniker **ppmkReduced) override {
    if (!ppmkReduced) return E_POINTER;
    *ppmkReduced = nullptr;
    MonikerList reduced;
    bool changed = false;
    for (auto &part : parts_) {
      ComPtr<IMoniker> r;
      HRESULT hr = part->Reduce(pbc, howFar, nullptr, r.receive());
      if (FAILED(hr)) return hr;
      if (hr != MK_S_REDUCED_TO_SELF) changed = true;
      reduced.push_back(r ? r : part);
    }
    if (!changed) {
      AddRef();
      *ppmkReduced = this;
      return MK_S_REDUCED_TO_SELF;
    }
    return make_composite(std::move(reduced), ppmkReduced);
  }

  HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker **ppenum) override {
    if (!ppenum) return E_POINTER;
    MonikerList items(parts_);
    if (!fForward) std::reverse(items.begin(), items.end());
    return make_moniker_enum(std::move(items), ppenum);
  }

  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker *other) override {
    if (!other) return E_INVALIDARG;
    DWORD sys = MKSYS_NONE;
    if (other->IsSystemMoniker(&sys) != S_OK || sys != MKSYS_GENERICCOMPOSITE) return S_FALSE;
    MonikerList theirs;
    if (FAILED(components_of(other, theirs)) || theirs.size() != parts_.size()) return S_FALSE;
    for (size_t i = 0; i < parts_.size(); ++i)
      if (parts_[i]->IsEqual(theirs[i].get()) != S_OK) return S_FALSE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Hash(DWORD *pdwHash) override {
    if (!pdwHash) return E_POINTER;
    DWORD h = 0;
    for (auto &part : parts_) {
      DWORD ph = 0;
      part->Hash(&ph);
      h = h * 31 + ph;
    }
    *pdwHash = h;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) override {
    if (pmkNewlyRunning && pmkNewlyRunning->IsEqual(this) == S_OK) return S_OK;
    if (!pmkToLeft && MonikerBase::IsRunning(pbc, nullptr, nullptr) == S_OK) return S_OK;
    ComPtr<IMoniker> left;
    HRESULT hr = left_of_last(pmkToLeft, left);
    if (FAILED(hr)) return hr;
    return parts_.back()->IsRunning(pbc, left.get(), pmkNewlyRunning);
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx *pbc, IMoniker *, LPOLESTR *ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = nullptr;
    std::u16string all;
    for (auto &part : parts_) {
      std::u16string one;
      HRESULT hr = display_name_of(part.get(), pbc, one);
      if (FAILED(hr)) return hr;
      all += one;
    }
    *ppszDisplayName = task_string(all);
    return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR pszDisplayName,
                                             ULONG *pchEaten, IMoniker **ppmkOut) override {
    if (!pchEaten || !ppmkOut || !pszDisplayName) return E_INVALIDARG;
    *pchEaten = 0;
    *ppmkOut = nullptr;
    ComPtr<IMoniker> left;
    HRESULT hr = left_of_last(pmkToLeft, left);
    if (FAILED(hr)) return hr;
    return parts_.back()->ParseDisplayName(pbc, left.get(), pszDisplayName, pchEaten, ppmkOut);
  }

 protected:
  const CLSID &clsid() const override { return CLSID_CompositeMoniker; }
  DWORD mksys() const override { return MKSYS_GENERICCOMPOSITE; }

 private:
  // pmkToLeft composed with every part but the last.
  HRESULT left_of_last(IMoniker *pmkToLeft, ComPtr<IMoniker> &out) const {
    MonikerList left;
    if (pmkToLeft) components_of(pmkToLeft, left);
    left.insert(left.end(), parts_.begin(), parts_.end() - 1);
    return make_composite(std::move(left), out.receive());
  }

  MonikerList parts_;
};

HRESULT make_composite(MonikerList parts, IMoniker **out) {
  *out = nullptr;
  if (parts.empty()) return S_OK;
  if (parts.size() == 1) {
    *out = parts.front().release();
    return S_OK;
  }
  *out = new CompositeMoniker(std::move(parts));
  return S_OK;
}

}  // namespace
}  // namespace wxp::com_impl

WINOLEAPI CreateGenericComposite(LPMONIKER pmkFirst, LPMONIKER pmkRest, LPMONIKER *ppmkComposite) {
  using namespace wxp::com_impl;
  if (!ppmkComposite) return E_INVALIDARG;
  *ppmkComposite = nullptr;
  MonikerList parts;
  if (pmkFirst) components_of(pmkFirst, parts);
  if (pmkRest) components_of(pmkRest, parts);
  return make_composite(std::move(parts), ppmkComposite);
}
