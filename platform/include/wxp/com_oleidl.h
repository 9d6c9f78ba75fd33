// IParseDisplayName, IOleContainer, IOleItemContainer.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "wxp/com_objidl.h"

EXTERN_C WXP_API const IID IID_IParseDisplayName;
EXTERN_C WXP_API const IID IID_IOleContainer;
EXTERN_C WXP_API const IID IID_IOleItemContainer;

// IOleContainer::EnumObjects.
typedef enum tagOLECONTF {
  OLECONTF_EMBEDDINGS = 1,
  OLECONTF_LINKS = 2,
  OLECONTF_OTHERS = 4,
  OLECONTF_ONLYUSER = 8,
  OLECONTF_ONLYIFRUNNING = 16
} OLECONTF;

#ifdef __cplusplus
struct IParseDisplayName : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *pbc, LPOLESTR pszDisplayName, ULONG *pchEaten,
                                                     IMoniker **ppmkOut) = 0;
};
typedef IParseDisplayName *LPPARSEDISPLAYNAME;

struct IOleContainer : public IParseDisplayName {
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD grfFlags, IEnumUnknown **ppenum) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockContainer(BOOL fLock) = 0;
};
typedef IOleContainer *LPOLECONTAINER;

struct IOleItemContainer : public IOleContainer {
  virtual HRESULT STDMETHODCALLTYPE GetObject(LPOLESTR pszItem, DWORD dwSpeedNeeded, IBindCtx *pbc, REFIID riid,
                                              void **ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectStorage(LPOLESTR pszItem, IBindCtx *pbc, REFIID riid,
                                                     void **ppvStorage) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(LPOLESTR pszItem) = 0;
};
typedef IOleItemContainer *LPOLEITEMCONTAINER;

WXP_IID_TRAITS(IParseDisplayName)
WXP_IID_TRAITS(IOleContainer)
WXP_IID_TRAITS(IOleItemContainer)
#endif
