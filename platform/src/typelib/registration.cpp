// RegisterTypeLib, UnRegisterTypeLib, QueryPathOfRegTypeLib, LoadRegTypeLib, and the hook through
// which a module's self-registration registers its embedded type library.
#include <cstdio>
#include <string>
#include <vector>

#include "typelib/typelib_internal.h"
#include "windows.h"
#include "wxp/guid_util.h"
#include "wxp/com_ptr.h"
#include "wxp/module_typelib.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace wxp::typelib {
namespace {

// Version and locale keys are written in hexadecimal, as Windows writes them.
std::u16string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return utf8_to_utf16(buf);
}

std::u16string version_text(WORD major, WORD minor) { return hex(major) + u"." + hex(minor); }

const char16_t *platform_key(SYSKIND k) {
  switch (k) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    default: return u"win64";
  }
}

class Key {
 public:
  bool create(HKEY parent, const std::u16string &sub) {
    return RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h_.receive(), nullptr) ==
           ERROR_SUCCESS;
  }
  bool open(HKEY parent, const std::u16string &sub) {
    return RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, h_.receive()) == ERROR_SUCCESS;
  }
  bool set(const char16_t *name, const std::u16string &value) {
    return RegSetValueExW(h_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  }
  bool get(const char16_t *name, std::u16string *out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
    if (RegQueryValueExW(h_.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &size) != ERROR_SUCCESS)
      return false;
    buf.resize(wxp::u16len(buf.c_str()));
    *out = buf;
    return true;
  }
  std::vector<std::u16string> subkeys() {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
      char16_t name[WXP_REG_MAX_KEY_NAME + 1];
      DWORD n = WXP_REG_MAX_KEY_NAME + 1;
      if (RegEnumKeyExW(h_.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.emplace_back(name, n);
    }
    return out;
  }
  HKEY get() const { return h_.get(); }

 private:
  ScopedHKey h_;
};

bool is_automation_interface(const TYPEATTR *a) {
  if (a->typekind == TKIND_DISPATCH) return true;
  return a->typekind == TKIND_INTERFACE && (a->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL));
}

// The proxy/stub classes of automation interfaces and of dispinterfaces.
constexpr GUID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPSDispatch = {0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool parse_hex(const std::u16string &s, unsigned *out) {
  if (s.empty() || s.size() > 8) return false;
  unsigned v = 0;
  for (char16_t c : s) {
    int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

HRESULT query_path(REFGUID guid, USHORT major, USHORT minor, LCID lcid, std::u16string *path) {
  Key lib;
  if (!lib.open(HKEY_CLASSES_ROOT, u"TypeLib\\" + wxp::format_guid(guid))) return TYPE_E_LIBNOTREGISTERED;
  // The requested version, else the highest minor version of that major version above it.
  std::u16string best;
  unsigned best_minor = 0;
  for (const auto &v : lib.subkeys()) {
    size_t dot = v.find(u'.');
    unsigned ma = 0, mi = 0;
    if (dot == std::u16string::npos || !parse_hex(v.substr(0, dot), &ma) || !parse_hex(v.substr(dot + 1), &mi))
      continue;
    if (ma != major || mi < minor) continue;
    if (best.empty() || mi > best_minor) {
      best = v;
      best_minor = mi;
    }
  }
  if (best.empty()) return TYPE_E_LIBNOTREGISTERED;
  Key ver;
  if (!ver.open(lib.get(), best)) return TYPE_E_LIBNOTREGISTERED;
  // The locale, then its primary language, then the neutral locale.
  const unsigned lcids[] = {lcid, lcid & 0x3ffu, 0u};
  for (unsigned l : lcids) {
    for (const char16_t *plat : {u"win64", u"win32"}) {
      Key k;
      if (k.open(ver.get(), hex(l) + u"\\" + plat) && k.get(nullptr, path)) return S_OK;
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

bool find_registered_file(const std::string &file, std::string *path) {
  Key root;
  if (!root.open(HKEY_CLASSES_ROOT, u"TypeLib")) return false;
  std::u16string want = utf8_to_utf16(file);
  for (const auto &lib : root.subkeys()) {
    Key l;
    if (!l.open(root.get(), lib)) continue;
    for (const auto &ver : l.subkeys()) {
      Key v;
      if (!v.open(l.get(), ver)) continue;
      for (const auto &lcid : v.subkeys()) {
        unsigned dummy;
        if (!parse_hex(lcid, &dummy)) continue;  // FLAGS, HELPDIR
        for (const char16_t *plat : {u"win64", u"win32"}) {
          Key p;
          std::u16string value;
          if (!p.open(v.get(), lcid + u"\\" + plat) || !p.get(nullptr, &value)) continue;
          if (value.substr(value.rfind(u'/') + 1) == want) {
            *path = utf16_to_utf8(value);
            return true;
          }
        }
      }
    }
  }
  return false;
}

}  // namespace wxp::typelib

using namespace wxp::typelib;
using wxp::ComPtr;
using wxp::ScopedBstr;

WINOLEAUTAPI RegisterTypeLib(ITypeLib *ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  try {
    TLIBATTR *attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    std::u16string libid = wxp::format_guid(attr->guid);
    std::u16string version = version_text(attr->wMajorVerNum, attr->wMinorVerNum);
    std::u16string lcid = hex(attr->lcid);
    const char16_t *plat = platform_key(attr->syskind);
    WORD flags = attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE;
    ptlib->ReleaseTLibAttr(attr);

    ScopedBstr name, doc;
    ptlib->GetDocumentation(-1, name.receive(), doc.receive(), nullptr, nullptr);
    std::u16string title(doc ? doc.view() : name.view());

    Key ver;
    if (!ver.create(HKEY_CLASSES_ROOT, u"TypeLib\\" + libid + u"\\" + version)) return TYPE_E_REGISTRYACCESS;
    if (!ver.set(nullptr, title)) return TYPE_E_REGISTRYACCESS;
    Key plat_key, flags_key, help_key;
    if (!plat_key.create(ver.get(), lcid + u"\\" + plat) || !plat_key.set(nullptr, szFullPath))
      return TYPE_E_REGISTRYACCESS;
    if (!flags_key.create(ver.get(), u"FLAGS") || !flags_key.set(nullptr, hex(flags)))
      return TYPE_E_REGISTRYACCESS;
    if (!help_key.create(ver.get(), u"HELPDIR") || !help_key.set(nullptr, szHelpDir ? szHelpDir : u""))
      return TYPE_E_REGISTRYACCESS;

    // Dispinterfaces and automation interfaces, so that COM finds their type information.
    UINT count = ptlib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      ComPtr<ITypeInfo> ti;
      if (FAILED(ptlib->GetTypeInfo(i, ti.receive()))) continue;
      TYPEATTR *ta = nullptr;
      if (SUCCEEDED(ti->GetTypeAttr(&ta))) {
        if (is_automation_interface(ta)) {
          ScopedBstr iname;
          ti->GetDocumentation(MEMBERID_NIL, iname.receive(), nullptr, nullptr, nullptr);
          bool pure_dispatch = ta->typekind == TKIND_DISPATCH && !(ta->wTypeFlags & TYPEFLAG_FDUAL);
          std::u16string ps = wxp::format_guid(pure_dispatch ? kPSDispatch : kPSOAInterface);
          Key itf, ps1, ps2, tl;
          bool ok = itf.create(HKEY_CLASSES_ROOT, u"Interface\\" + wxp::format_guid(ta->guid)) &&
                    itf.set(nullptr, std::u16string(iname.view())) &&
                    ps1.create(itf.get(), u"ProxyStubClsid") && ps1.set(nullptr, ps) &&
                    ps2.create(itf.get(), u"ProxyStubClsid32") && ps2.set(nullptr, ps) &&
                    tl.create(itf.get(), u"TypeLib") && tl.set(nullptr, libid) && tl.set(u"Version", version);
          if (!ok) hr = TYPE_E_REGISTRYACCESS;
        }
        ti->ReleaseTypeAttr(ta);
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

WINOLEAUTAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  try {
    std::u16string libid = wxp::format_guid(libID);
    std::u16string lib_path = u"TypeLib\\" + libid;
    std::u16string ver_path = lib_path + u"\\" + version_text(wVerMajor, wVerMinor);
    std::u16string lcid_path = ver_path + u"\\" + hex(lcid);
    std::u16string plat_path = lcid_path + u"\\" + platform_key(syskind);
    std::u16string file;
    {
      Key plat;
      if (!plat.open(HKEY_CLASSES_ROOT, plat_path)) return TYPE_E_REGISTRYACCESS;
      plat.get(nullptr, &file);
    }
    // The interfaces this library registered, if the file can still be read.
    ComPtr<ITypeLib> tl;
    if (!file.empty() && SUCCEEDED(LoadTypeLibEx(file.c_str(), REGKIND_NONE, tl.receive()))) {
      UINT count = tl->GetTypeInfoCount();
      for (UINT i = 0; i < count; ++i) {
        ComPtr<ITypeInfo> ti;
        if (FAILED(tl->GetTypeInfo(i, ti.receive()))) continue;
        TYPEATTR *ta = nullptr;
        if (SUCCEEDED(ti->GetTypeAttr(&ta))) {
          if (is_automation_interface(ta)) {
            std::u16string itf_path = u"Interface\\" + wxp::format_guid(ta->guid);
            std::u16string owner;
            bool ours = false;
            {
              Key k;
              ours = k.open(HKEY_CLASSES_ROOT, itf_path + u"\\TypeLib") && k.get(nullptr, &owner) && owner == libid;
            }
            if (ours) RegDeleteTreeW(HKEY_CLASSES_ROOT, itf_path.c_str());
          }
          ti->ReleaseTypeAttr(ta);
        }
      }
    }
    if (RegDeleteKeyW(HKEY_CLASSES_ROOT, plat_path.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    auto remove_if_empty = [](const std::u16string &path) {
      bool empty = false;
      {
        Key k;
        empty = k.open(HKEY_CLASSES_ROOT, path) && k.subkeys().empty();
      }
      if (empty) RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    };
    remove_if_empty(lcid_path);
    // The version key goes when no locale is left under it (only FLAGS and HELPDIR).
    bool other_locale = false;
    {
      Key v;
      if (v.open(HKEY_CLASSES_ROOT, ver_path)) {
        for (const auto &s : v.subkeys()) {
          unsigned dummy;
          if (parse_hex(s, &dummy)) other_locale = true;
        }
      }
    }
    if (!other_locale) {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, ver_path.c_str());
      remove_if_empty(lib_path);
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

WINOLEAUTAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR *lpbstrPathName) {
  if (!lpbstrPathName) return E_INVALIDARG;
  try {
    std::u16string path;
    HRESULT hr = query_path(guid, wMaj, wMin, lcid, &path);
    if (FAILED(hr)) return hr;
    BSTR b = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (!b) return E_OUTOFMEMORY;
    *lpbstrPathName = b;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

WINOLEAUTAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib **pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  try {
    std::u16string path;
    HRESULT hr = query_path(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (FAILED(hr)) return hr;
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, pptlib);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// ---------------------------------------------------------------------------------------------
// Self-registration of a module's embedded type library.

namespace {

HRESULT module_typelib_registration(HMODULE module, bool register_it) {
  char16_t path[4096];
  DWORD n = GetModuleFileNameW(module, path, 4096);
  if (n == 0 || n >= 4096) return E_FAIL;
  ComPtr<ITypeLib> tl;
  HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, tl.receive());
  if (FAILED(hr)) return hr;
  if (register_it) {
    std::u16string dir(path, n);
    dir = dir.substr(0, dir.rfind(u'/'));
    hr = RegisterTypeLib(tl.get(), path, dir.c_str());
  } else {
    TLIBATTR *a = nullptr;
    hr = tl->GetLibAttr(&a);
    if (SUCCEEDED(hr)) {
      hr = UnRegisterTypeLib(a->guid, a->wMajorVerNum, a->wMinorVerNum, a->lcid, a->syskind);
      tl->ReleaseTLibAttr(a);
    }
  }
  return hr;
}

// The module frame asks the platform for this hook when a server registers itself.
struct InstallHook {
  InstallHook() { wxp::com::set_typelib_registration(&module_typelib_registration); }
} g_install_hook;

}  // namespace
