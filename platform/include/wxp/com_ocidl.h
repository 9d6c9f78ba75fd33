// Connection points: IConnectionPointContainer, IConnectionPoint, IEnumConnectionPoints,
// IEnumConnections, and IProvideClassInfo/IProvideClassInfo2 through which a client finds an
// object's outgoing interface.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"
#include "wxp/com_objidl.h"

EXTERN_C WXP_API const IID IID_IConnectionPointContainer;
EXTERN_C WXP_API const IID IID_IConnectionPoint;
EXTERN_C WXP_API const IID IID_IEnumConnectionPoints;
EXTERN_C WXP_API const IID IID_IEnumConnections;
EXTERN_C WXP_API const IID IID_IProvideClassInfo;
EXTERN_C WXP_API const IID IID_IProvideClassInfo2;

// IProvideClassInfo2::GetGUID.
#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

#ifdef __cplusplus
struct IConnectionPoint;
struct IConnectionPointContainer;

// One advised sink: its IUnknown (with a reference for the receiver) and its cookie.
typedef struct tagCONNECTDATA {
  IUnknown *pUnk;
  DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

struct IEnumConnections : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTDATA rgcd, ULONG *pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections **ppEnum) = 0;
};
typedef IEnumConnections *LPENUMCONNECTIONS;

struct IConnectionPoint : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer **ppCPC) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown *pUnkSink, DWORD *pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **ppEnum) = 0;
};
typedef IConnectionPoint *LPCONNECTIONPOINT;

struct IEnumConnectionPoints : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTIONPOINT *ppCP, ULONG *pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints **ppEnum) = 0;
};
typedef IEnumConnectionPoints *LPENUMCONNECTIONPOINTS;

struct IConnectionPointContainer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints **ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP) = 0;
};
typedef IConnectionPointContainer *LPCONNECTIONPOINTCONTAINER;

struct IProvideClassInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo **ppTI) = 0;
};
struct IProvideClassInfo2 : public IProvideClassInfo {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID *pGUID) = 0;
};

WXP_IID_TRAITS(IEnumConnections)
WXP_IID_TRAITS(IConnectionPoint)
WXP_IID_TRAITS(IEnumConnectionPoints)
WXP_IID_TRAITS(IConnectionPointContainer)
WXP_IID_TRAITS(IProvideClassInfo)
WXP_IID_TRAITS(IProvideClassInfo2)
#endif
