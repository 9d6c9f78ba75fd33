// Active objects over the running object table: each class's running instance is registered
// under the item moniker "!{CLSID}", so GetActiveObject is a look-up of that name, and monikers
// and the table's enumeration see the registration as any other.
#include "com/com_internal.h"
#include "oleauto.h"
#include "wxp/com_ptr.h"

namespace {

// The table and the name a class's active object is registered under.
HRESULT table_and_name(REFCLSID clsid, IRunningObjectTable **rot, IMoniker **name) {
  HRESULT hr = GetRunningObjectTable(0, rot);
  if (FAILED(hr)) return hr;
  OLECHAR text[CHARS_IN_GUID];
  if (StringFromGUID2(clsid, text, CHARS_IN_GUID) == 0) return E_UNEXPECTED;
  return CreateItemMoniker(u"!", text, name);
}

}  // namespace

WINOLEAPI RegisterActiveObject(IUnknown *punk, REFCLSID rclsid, DWORD dwFlags, DWORD *pdwRegister) {
  if (!pdwRegister) return E_INVALIDARG;
  *pdwRegister = 0;
  if (!punk || (dwFlags & ~DWORD(ACTIVEOBJECT_WEAK))) return E_INVALIDARG;
  wxp::ComPtr<IRunningObjectTable> rot;
  wxp::ComPtr<IMoniker> name;
  HRESULT hr = table_and_name(rclsid, rot.receive(), name.receive());
  if (FAILED(hr)) return hr;
  // The table keeps the object's identity, not whichever interface the caller held.
  wxp::ComPtr<IUnknown> identity;
  hr = punk->QueryInterface(IID_IUnknown, identity.receive_void());
  if (FAILED(hr)) return hr;
  const DWORD flags = (dwFlags & ACTIVEOBJECT_WEAK) ? 0 : DWORD(ROTFLAGS_REGISTRATIONKEEPSALIVE);
  return rot->Register(flags, identity.get(), name.get(), pdwRegister);
}

WINOLEAPI RevokeActiveObject(DWORD dwRegister, void *) {
  wxp::ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.receive());
  if (FAILED(hr)) return hr;
  return rot->Revoke(dwRegister);
}

WINOLEAPI GetActiveObject(REFCLSID rclsid, void *, IUnknown **ppunk) {
  if (!ppunk) return E_INVALIDARG;
  *ppunk = nullptr;
  wxp::ComPtr<IRunningObjectTable> rot;
  wxp::ComPtr<IMoniker> name;
  HRESULT hr = table_and_name(rclsid, rot.receive(), name.receive());
  if (FAILED(hr)) return hr;
  return rot->GetObject(name.get(), ppunk);
}
