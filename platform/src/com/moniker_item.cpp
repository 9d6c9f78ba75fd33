// Item monikers: an item of the object that the moniker to the left names, reached through that
// object's IOleItemContainer.
#include "com/monikers.h"

namespace wxp::com_impl {
namespace {

class ItemMoniker final : public MonikerBase {
 public:
  ItemMoniker(std::u16string_view delim, std::u16string_view item)
      : name_(std::u16string(delim) + std::u16string(item)), delim_len_(delim.size()) {}

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pbc || !pmkToLeft) return E_INVALIDARG;
    ComPtr<IOleItemContainer> container;
    HRESULT hr = pmkToLeft->BindToObject(pbc, nullptr, IID_IOleItemContainer, container.receive_void());
    if (FAILED(hr)) return hr;
    return container->GetObject(item(), bind_speed(pbc), pbc, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) override {
    if (!pmkToLeft) return MonikerBase::IsRunning(pbc, nullptr, pmkNewlyRunning);
    if (pmkNewlyRunning && pmkNewlyRunning->IsEqual(this) == S_OK) return S_OK;
    if (pmkToLeft->IsRunning(pbc, nullptr, nullptr) != S_OK) return S_FALSE;
    ComPtr<IOleItemContainer> container;
    HRESULT hr = pmkToLeft->BindToObject(pbc, nullptr, IID_IOleItemContainer, container.receive_void());
    if (FAILED(hr)) return hr;
    return container->IsRunning(item());
  }

  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker *other) override {
    if (!other) return E_INVALIDARG;
    DWORD sys = MKSYS_NONE;
    if (other->IsSystemMoniker(&sys) != S_OK || sys != MKSYS_ITEMMONIKER) return S_FALSE;
    std::u16string name;
    if (FAILED(display_name_of(other, nullptr, name))) return S_FALSE;
    return equal_nocase(name, name_) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Hash(DWORD *pdwHash) override {
    if (!pdwHash) return E_POINTER;
    *pdwHash = hash_nocase(name_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx *, IMoniker *, LPOLESTR *ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = task_string(name_);
    return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
  }

  // The item's own IParseDisplayName, from the container, parses what follows.
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR pszDisplayName,
                                             ULONG *pchEaten, IMoniker **ppmkOut) override {
    if (!pchEaten || !ppmkOut || !pszDisplayName) return E_INVALIDARG;
    *pchEaten = 0;
    *ppmkOut = nullptr;
    if (!pmkToLeft || !pbc) return E_INVALIDARG;
    ComPtr<IOleItemContainer> container;
    HRESULT hr = pmkToLeft->BindToObject(pbc, nullptr, IID_IOleItemContainer, container.receive_void());
    if (FAILED(hr)) return hr;
    ComPtr<IParseDisplayName> parser;
    hr = container->GetObject(item(), bind_speed(pbc), pbc, IID_IParseDisplayName, parser.receive_void());
    if (FAILED(hr)) return hr;
    return parser->ParseDisplayName(pbc, pszDisplayName, pchEaten, ppmkOut);
  }

 protected:
  const CLSID &clsid() const override { return CLSID_ItemMoniker; }
  DWORD mksys() const override { return MKSYS_ITEMMONIKER; }

 private:
  // The display name: the delimiter followed by the item.
  std::u16string name_;
  size_t delim_len_;

  LPOLESTR item() { return name_.data() + delim_len_; }
};

}  // namespace
}  // namespace wxp::com_impl

WINOLEAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER *ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  if (!lpszItem) return E_INVALIDARG;
  *ppmk = new wxp::com_impl::ItemMoniker(lpszDelim ? lpszDelim : u"", lpszItem);
  return S_OK;
}
