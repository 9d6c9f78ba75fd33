// ProgIDs and class strings.
#include "com/com_internal.h"
#include "wxp/guid_util.h"

namespace {

constexpr int kMaxCurVerHops = 8;

// HKCR\<progid>\CLSID, following CurVer to the current version when the ProgID names one.
HRESULT clsid_of_progid(std::u16string progid, CLSID &out) {
  for (int hop = 0; hop <= kMaxCurVerHops; ++hop) {
    std::u16string current;
    if (wxp::com_impl::read_string_value(HKEY_CLASSES_ROOT, progid + u"\\CurVer", nullptr, current) ==
            ERROR_SUCCESS &&
        !current.empty() && !wxp::com_impl::equal_nocase(current, progid)) {
      std::u16string text;
      if (wxp::com_impl::read_string_value(HKEY_CLASSES_ROOT, current + u"\\CLSID", nullptr, text) ==
          ERROR_SUCCESS) {
        progid = current;
        continue;
      }
    }
    std::u16string text;
    if (wxp::com_impl::read_string_value(HKEY_CLASSES_ROOT, progid + u"\\CLSID", nullptr, text) != ERROR_SUCCESS)
      return CO_E_CLASSSTRING;
    CLSID clsid;
    if (!wxp::parse_guid(text, clsid, true)) return CO_E_CLASSSTRING;
    out = clsid;
    return S_OK;
  }
  return CO_E_CLASSSTRING;
}

}  // namespace

WINOLEAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  if (!*lpszProgID) return CO_E_CLASSSTRING;
  return clsid_of_progid(lpszProgID, *lpclsid);
}

WINOLEAPI CLSIDFromProgIDEx(LPCOLESTR lpszProgID, LPCLSID lpclsid) { return CLSIDFromProgID(lpszProgID, lpclsid); }

WINOLEAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string progid;
  LSTATUS st =
      wxp::com_impl::read_string_value(HKEY_CLASSES_ROOT, wxp::com_impl::clsid_key(clsid) + u"\\ProgID", nullptr, progid);
  if (st != ERROR_SUCCESS || progid.empty()) return REGDB_E_CLASSNOTREG;
  *lplpszProgID = wxp::com_impl::task_string(progid);
  return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
}

WINOLEAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz || !*lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  std::u16string_view text(lpsz);
  if (text.front() == u'{') {
    CLSID clsid;
    if (!wxp::parse_guid(text, clsid, true)) return CO_E_CLASSSTRING;
    *pclsid = clsid;
    return S_OK;
  }
  return CLSIDFromProgID(lpsz, pclsid);
}
