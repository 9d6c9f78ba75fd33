// For clients of events: the connection point of an object's outgoing interface, and the type
// information that names its members.
#pragma once
#include "ocidl.h"
#include "oleauto.h"
#include "wxp/com_ptr.h"

namespace wxp::com {

// The connection point of `iid` when given, else of the object's default source interface
// (IProvideClassInfo2), else of its first connection point. *source receives the interface's
// IID; *info, when asked for, its type information from the type library of the object's own
// type information, or null when the object has none (not a failure).
inline HRESULT find_event_source(IDispatch *object, const IID *iid, IID *source, IConnectionPoint **point,
                                 ITypeInfo **info = nullptr) {
  *point = nullptr;
  if (info) *info = nullptr;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, container.receive_void());
  if (FAILED(hr)) return hr;
  if (iid) {
    *source = *iid;
  } else {
    ComPtr<IProvideClassInfo2> class_info;
    if (FAILED(object->QueryInterface(IID_IProvideClassInfo2, class_info.receive_void())) || !class_info ||
        FAILED(class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, source))) {
      ComPtr<IEnumConnectionPoints> points;
      hr = container->EnumConnectionPoints(points.receive());
      if (FAILED(hr)) return hr;
      ComPtr<IConnectionPoint> first;
      ULONG fetched = 0;
      if (points->Next(1, first.receive(), &fetched) != S_OK || fetched != 1 || !first) return CONNECT_E_NOCONNECTION;
      hr = first->GetConnectionInterface(source);
      if (FAILED(hr)) return hr;
    }
  }
  hr = container->FindConnectionPoint(*source, point);
  if (FAILED(hr) || !info) return hr;
  ComPtr<ITypeInfo> own;
  ComPtr<ITypeLib> library;
  UINT index = 0;
  if (SUCCEEDED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, own.receive())) && own &&
      SUCCEEDED(own->GetContainingTypeLib(library.receive(), &index)) && library)
    library->GetTypeInfoOfGuid(*source, info);
  return S_OK;
}

}  // namespace wxp::com
