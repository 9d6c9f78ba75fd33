// File monikers. A path names a running object registered under it in the running object table;
// files that are not running are not activated.
#include "com/monikers.h"

namespace wxp::com_impl {
namespace {

class FileMoniker final : public MonikerBase {
 public:
  explicit FileMoniker(std::u16string path) : path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx *pbc, IMoniker *pmkToLeft, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pmkToLeft) return E_INVALIDARG;
    ComPtr<IRunningObjectTable> rot;
    HRESULT hr = pbc ? pbc->GetRunningObjectTable(rot.receive()) : GetRunningObjectTable(0, rot.receive());
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> running;
    if (FAILED(rot->GetObject(this, running.receive()))) return MK_E_CANTOPENFILE;
    hr = running->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr) && pbc) pbc->RegisterObjectBound(static_cast<IUnknown *>(*ppv));
    return hr;
  }

  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker *other) override {
    if (!other) return E_INVALIDARG;
    DWORD sys = MKSYS_NONE;
    if (other->IsSystemMoniker(&sys) != S_OK || sys != MKSYS_FILEMONIKER) return S_FALSE;
    std::u16string name;
    if (FAILED(display_name_of(other, nullptr, name))) return S_FALSE;
    return equal_nocase(name, path_) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Hash(DWORD *pdwHash) override {
    if (!pdwHash) return E_POINTER;
    *pdwHash = hash_nocase(path_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx *, IMoniker *, LPOLESTR *ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = task_string(path_);
    return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
  }

  // The rest of a display name is the business of the running object the path names.
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *pbc, IMoniker *pmkToLeft, LPOLESTR pszDisplayName,
                                             ULONG *pchEaten, IMoniker **ppmkOut) override {
    if (!pchEaten || !ppmkOut || !pszDisplayName) return E_INVALIDARG;
    *pchEaten = 0;
    *ppmkOut = nullptr;
    ComPtr<IParseDisplayName> parser;
    HRESULT hr = BindToObject(pbc, pmkToLeft, IID_IParseDisplayName, parser.receive_void());
    if (FAILED(hr)) return hr;
    return parser->ParseDisplayName(pbc, pszDisplayName, pchEaten, ppmkOut);
  }

 protected:
  const CLSID &clsid() const override { return CLSID_FileMoniker; }
  DWORD mksys() const override { return MKSYS_FILEMONIKER; }

 private:
  std::u16string path_;
};

}  // namespace
}  // namespace wxp::com_impl

WINOLEAPI CreateFileMoniker(LPCOLESTR lpszPathName, LPMONIKER *ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  if (!lpszPathName) return E_INVALIDARG;
  *ppmk = new wxp::com_impl::FileMoniker(lpszPathName);
  return S_OK;
}
