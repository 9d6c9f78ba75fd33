// The runtime's monikers: a shared base and the enumerator of moniker lists.
#pragma once
#include <vector>

#include "com/com_internal.h"
#include "wxp/com_ptr.h"

namespace wxp::com_impl {

using MonikerList = std::vector<ComPtr<IMoniker>>;

// An IEnumMoniker over a fixed list.
HRESULT make_moniker_enum(MonikerList items, IEnumMoniker **out);

// The display name of any moniker, without a bind context of the caller's.
HRESULT display_name_of(IMoniker *mk, IBindCtx *pbc, std::u16string &out);

// The components of a moniker: those of a generic composite, else the moniker itself.
HRESULT components_of(IMoniker *mk, MonikerList &out);

// The bind speed a bind context asks for.
DWORD bind_speed(IBindCtx *pbc);

class MonikerBase : public IMoniker, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  WXP_REFCOUNTED_IUNKNOWN

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID *pClassID) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream *, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx *, IMoniker *, REFIID, void **ppvObj) override;
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx *pbc, DWORD dwReduceHowFar, IMoniker **ppmkToLeft,
                                   IMoniker **ppmkReduced) override;
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker *pmkRight, BOOL fOnlyIfNotGeneric,
                                        IMoniker **ppmkComposite) override;
  HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker **ppenumMoniker) override;
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx *pbc, IMoniker *pmkToLeft, IMoniker *pmkNewlyRunning) override;
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx *pbc, IMoniker *pmkToLeft, FILETIME *pFileTime) override;
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker **ppmk) override;
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker *pmkOther, IMoniker **ppmkPrefix) override;
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker *pmkOther, IMoniker **ppmkRelPath) override;
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD *pdwMksys) override;

 protected:
  virtual const CLSID &clsid() const = 0;
  virtual DWORD mksys() const = 0;
};

}  // namespace wxp::com_impl
