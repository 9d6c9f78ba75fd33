// IUnknown and IClassFactory, in COM vtable order.
#pragma once
#include "wtypes.h"

EXTERN_C WXP_API const IID GUID_NULL;
EXTERN_C WXP_API const IID IID_NULL;
EXTERN_C WXP_API const IID CLSID_NULL;
EXTERN_C WXP_API const IID IID_IUnknown;
EXTERN_C WXP_API const IID IID_IClassFactory;
EXTERN_C WXP_API const IID IID_IMalloc;

#ifdef __cplusplus
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown *LPUNKNOWN;

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
typedef IClassFactory *LPCLASSFACTORY;

struct IMalloc : public IUnknown {
  virtual void *STDMETHODCALLTYPE Alloc(SIZE_T cb) = 0;
  virtual void *STDMETHODCALLTYPE Realloc(void *pv, SIZE_T cb) = 0;
  virtual void STDMETHODCALLTYPE Free(void *pv) = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void *pv) = 0;
  virtual int STDMETHODCALLTYPE DidAlloc(void *pv) = 0;
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};
typedef IMalloc *LPMALLOC;

namespace wxp {
// The IID of an interface type: wxp::IIDOf<IFoo>::get(). Each interface header specializes it.
template <class T>
struct IIDOf;
}  // namespace wxp
#define WXP_IID_TRAITS(Itf) \
  namespace wxp {           \
  template <>               \
  struct IIDOf<Itf> {       \
    static const IID &get() { return IID_##Itf; } \
  };                        \
  }
WXP_IID_TRAITS(IUnknown)
WXP_IID_TRAITS(IClassFactory)
WXP_IID_TRAITS(IMalloc)
#define IID_PPV_ARGS(pp) ::wxp::IIDOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::get(), reinterpret_cast<void **>(pp)
#include <type_traits>
#endif
