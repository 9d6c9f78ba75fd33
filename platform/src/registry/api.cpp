// The exported registry functions: argument rules and buffer conventions of the A and W forms
// over the operations of core.cpp.
#include <cstdlib>
#include <cstring>
#include <string>

#include "registry/core.h"
#include "registry/store.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

using namespace wxp::reg;

namespace {

std::u16string from_ansi(const char *s) { return s ? wxp::utf8_to_utf16(s) : std::u16string(); }
std::u16string from_wide(const char16_t *s) { return s ? std::u16string(s) : std::u16string(); }

// The key a function with a subkey argument works on: the given key itself, or its subkey
// opened for the length of the call.
class SubkeyTarget {
 public:
  LSTATUS open(HKEY key, const char16_t *sub, REGSAM sam, bool create) {
    if (!sub || !*sub) {
      key_ = key;
      return ERROR_SUCCESS;
    }
    const LSTATUS st = open_key(key, sub, sam, create, owned_.receive(), nullptr);
    key_ = owned_.get();
    return st;
  }
  HKEY get() const { return key_; }

 private:
  wxp::ScopedHKey owned_;
  HKEY key_ = nullptr;
};

// Copies stored (or converted) data to a caller's buffer with the usual size conventions.
LSTATUS fill(const std::string &bytes, LPBYTE data, LPDWORD cb) {
  const DWORD need = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (cb) *cb = need;
    return ERROR_SUCCESS;
  }
  if (*cb < need) {
    *cb = need;
    return ERROR_MORE_DATA;
  }
  if (need) memcpy(data, bytes.data(), need);
  *cb = need;
  return ERROR_SUCCESS;
}

// Copies a name to a buffer of `*cch` units that must hold it and its terminator.
template <typename Ch>
LSTATUS fill_name(const std::basic_string<Ch> &name, Ch *buf, LPDWORD cch) {
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size() * sizeof(Ch));
  buf[name.size()] = Ch(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

std::string to_ansi_data(DWORD type, const std::string &stored) {
  return is_string_type(type) ? ansi_from_stored(stored) : stored;
}

void fill_filetime(int64_t t, PFILETIME ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xffffffffu);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

LSTATUS query_ex(HKEY key, const std::u16string &name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb,
                 bool ansi) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  DWORD t = REG_NONE;
  std::string stored;
  LSTATUS st = query_value(key, name, &t, &stored);
  if (st != ERROR_SUCCESS) return st;
  if (type) *type = t;
  return fill(ansi ? to_ansi_data(t, stored) : stored, data, cb);
}

// %NAME% references replaced by the environment; unknown ones stay as written.
std::u16string expand(const std::u16string &s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t a = s.find(u'%', i);
    if (a == std::u16string::npos) break;
    size_t b = s.find(u'%', a + 1);
    if (b == std::u16string::npos) break;
    out.append(s, i, a - i);
    const std::string name = wxp::utf16_to_utf8(s.substr(a + 1, b - a - 1));
    const char *v = name.empty() ? nullptr : getenv(name.c_str());
    if (v) {
      out += wxp::utf8_to_utf16(v);
      i = b + 1;
    } else {
      out.append(s, a, b - a);
      i = b;
    }
  }
  out.append(s, i, std::u16string::npos);
  return out;
}

DWORD type_flag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

LSTATUS get_value(HKEY key, const char16_t *sub, const std::u16string &name, DWORD flags, LPDWORD type, PVOID pv,
                  LPDWORD pcb, bool ansi) {
  const DWORD restrict = flags & RRF_RT_ANY;
  if (!restrict) return ERROR_INVALID_PARAMETER;
  if ((restrict & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
  if (pv && !pcb) return ERROR_INVALID_PARAMETER;
  const DWORD given = pcb ? *pcb : 0;
  auto fail = [&](LSTATUS st) {
    if ((flags & RRF_ZEROONFAILURE) && pv && given) memset(pv, 0, given);
    return st;
  };
  SubkeyTarget target;
  LSTATUS st = target.open(key, sub, KEY_QUERY_VALUE, false);
  if (st != ERROR_SUCCESS) return fail(st);
  DWORD t = REG_NONE;
  std::string stored;
  st = query_value(target.get(), name, &t, &stored);
  if (st != ERROR_SUCCESS) return fail(st);
  if (t == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    std::u16string w = wide_from_stored(stored);
    while (!w.empty() && w.back() == u'\0') w.pop_back();
    w = expand(w);
    w.push_back(u'\0');
    stored = stored_from_wide(w);
    t = REG_SZ;
  }
  if (!(type_flag(t) & restrict)) return fail(ERROR_UNSUPPORTED_TYPE);
  std::string out = ansi ? to_ansi_data(t, stored) : stored;
  // Strings come back terminated (lists with their final empty string).
  if (is_string_type(t)) {
    const size_t unit = ansi ? 1 : 2;
    const size_t terminators = t == REG_MULTI_SZ ? 2 : 1;
    size_t have = 0;
    while (have < terminators && out.size() >= (have + 1) * unit &&
           out.compare(out.size() - (have + 1) * unit, unit, std::string(unit, '\0')) == 0)
      ++have;
    if (t == REG_MULTI_SZ && out.size() == have * unit && have == 1) have = 2;  // an empty list
    out.append((terminators - have) * unit, '\0');
  }
  if (type) *type = t;
  st = fill(out, static_cast<LPBYTE>(pv), pcb);
  return st == ERROR_SUCCESS ? st : fail(st);
}

template <typename Ch>
LSTATUS enum_key_ex(HKEY key, DWORD index, Ch *name, LPDWORD cch, LPDWORD reserved, Ch *cls, LPDWORD cch_class,
                    PFILETIME ft) {
  if (!name || !cch || reserved) return ERROR_INVALID_PARAMETER;
  if (cls && !cch_class) return ERROR_INVALID_PARAMETER;
  SubkeyEntry e;
  LSTATUS st = enum_subkey(key, index, &e);
  if (st != ERROR_SUCCESS) return st;
  if constexpr (sizeof(Ch) == 1) {
    st = fill_name(wxp::utf16_to_utf8(e.name), name, cch);
  } else {
    st = fill_name(e.name, name, cch);
  }
  if (st != ERROR_SUCCESS) return st;
  if (cls) {
    if (*cch_class < 1) return ERROR_MORE_DATA;
    cls[0] = Ch(0);
  }
  if (cch_class) *cch_class = 0;
  fill_filetime(e.mtime, ft);
  return ERROR_SUCCESS;
}

template <typename Ch>
LSTATUS enum_value_any(HKEY key, DWORD index, Ch *name, LPDWORD cch, LPDWORD reserved, LPDWORD type, LPBYTE data,
                       LPDWORD cb) {
  if (!name || !cch || reserved) return ERROR_INVALID_PARAMETER;
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  ValueEntry e;
  LSTATUS st = enum_value(key, index, &e);
  if (st != ERROR_SUCCESS) return st;
  if constexpr (sizeof(Ch) == 1) {
    st = fill_name(wxp::utf16_to_utf8(e.name), name, cch);
  } else {
    st = fill_name(e.name, name, cch);
  }
  if (st != ERROR_SUCCESS) return st;
  if (type) *type = e.type;
  return fill(sizeof(Ch) == 1 ? to_ansi_data(e.type, e.data) : e.data, data, cb);
}

template <typename Ch>
LSTATUS query_info_any(HKEY key, Ch *cls, LPDWORD cch_class, LPDWORD reserved, LPDWORD subkeys, LPDWORD max_subkey,
                       LPDWORD max_class, LPDWORD values, LPDWORD max_value_name, LPDWORD max_value, LPDWORD sd,
                       PFILETIME ft) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (cls && !cch_class) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  LSTATUS st = query_info(key, &info);
  if (st != ERROR_SUCCESS) return st;
  if (cls) {
    if (*cch_class < 1) return ERROR_MORE_DATA;
    cls[0] = Ch(0);
  }
  const bool ansi = sizeof(Ch) == 1;
  if (cch_class) *cch_class = 0;
  if (subkeys) *subkeys = info.subkeys;
  if (max_subkey) *max_subkey = ansi ? info.max_subkey_a : info.max_subkey_w;
  if (max_class) *max_class = 0;
  if (values) *values = info.values;
  if (max_value_name) *max_value_name = ansi ? info.max_value_name_a : info.max_value_name_w;
  if (max_value) *max_value = ansi ? info.max_data_a : info.max_data_w;
  if (sd) *sd = 0;
  fill_filetime(info.mtime, ft);
  return ERROR_SUCCESS;
}

LSTATUS query_default(HKEY key, const char16_t *sub, std::string *stored) {
  SubkeyTarget target;
  LSTATUS st = target.open(key, sub, KEY_QUERY_VALUE, false);
  if (st != ERROR_SUCCESS) return st;
  DWORD t = REG_NONE;
  st = query_value(target.get(), u"", &t, stored);
  if (st == ERROR_FILE_NOT_FOUND) {
    // A key without a default value reads as the empty string.
    stored->assign(2, '\0');
    return ERROR_SUCCESS;
  }
  if (st == ERROR_SUCCESS && t != REG_SZ) return ERROR_INVALID_DATA;
  return st;
}

LSTATUS fill_long(const std::string &bytes, void *data, PLONG cb) {
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  DWORD size = cb ? static_cast<DWORD>(*cb < 0 ? 0 : *cb) : 0;
  LSTATUS st = fill(bytes, static_cast<LPBYTE>(data), cb ? &size : nullptr);
  if (cb) *cb = static_cast<LONG>(size);
  return st;
}

LSTATUS set_default(HKEY key, const char16_t *sub, const std::string &stored) {
  SubkeyTarget target;
  const LSTATUS st = target.open(key, sub, KEY_SET_VALUE, true);
  return st == ERROR_SUCCESS ? set_value(target.get(), u"", REG_SZ, stored) : st;
}

}  // namespace

extern "C" {

WXP_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return open_key(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  return open_key(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;  // the same handle, as documented
    return ERROR_SUCCESS;
  }
  return open_key(hKey, lpSubKey, MAXIMUM_ALLOWED, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  return RegOpenKeyW(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult);
}

WXP_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return open_key(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

WXP_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  const std::u16string sub = from_ansi(lpSubKey);
  return open_key(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, true, phkResult, lpdwDisposition);
}

WXP_API LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return open_key(hKey, lpSubKey, MAXIMUM_ALLOWED, true, phkResult, nullptr);
}

WXP_API LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  return RegCreateKeyW(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult);
}

WXP_API LSTATUS RegCloseKey(HKEY hKey) { return close_key(hKey); }

WXP_API LSTATUS RegFlushKey(HKEY hKey) { return flush_key(hKey); }

WXP_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                 LPDWORD lpcbData) {
  return query_ex(hKey, from_wide(lpValueName), lpReserved, lpType, lpData, lpcbData, false);
}

WXP_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                 LPDWORD lpcbData) {
  return query_ex(hKey, from_ansi(lpValueName), lpReserved, lpType, lpData, lpcbData, true);
}

WXP_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                               DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string data(reinterpret_cast<const char *>(lpData ? lpData : reinterpret_cast<const BYTE *>("")), lpData ? cbData : 0);
  return set_value(hKey, from_wide(lpValueName), dwType, std::move(data));
}

WXP_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                               DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  const char *p = reinterpret_cast<const char *>(lpData);
  std::string data = is_string_type(dwType) ? stored_from_ansi(p, lpData ? cbData : 0)
                                            : std::string(p ? p : "", lpData ? cbData : 0);
  return set_value(hKey, from_ansi(lpValueName), dwType, std::move(data));
}

WXP_API LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, PLONG lpcbData) {
  std::string stored;
  LSTATUS st = query_default(hKey, lpSubKey, &stored);
  if (st != ERROR_SUCCESS) return st;
  return fill_long(stored, lpData, lpcbData);
}

WXP_API LSTATUS RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
  const std::u16string sub = from_ansi(lpSubKey);
  std::string stored;
  LSTATUS st = query_default(hKey, lpSubKey ? sub.c_str() : nullptr, &stored);
  if (st != ERROR_SUCCESS) return st;
  return fill_long(ansi_from_stored(stored), lpData, lpcbData);
}

WXP_API LSTATUS RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  // The length comes from the string; the count passed is ignored.
  const size_t n = wxp::u16len(lpData) + 1;
  return set_default(hKey, lpSubKey, stored_from_wide(std::u16string_view(lpData, n)));
}

WXP_API LSTATUS RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  const std::u16string sub = from_ansi(lpSubKey);
  return set_default(hKey, lpSubKey ? sub.c_str() : nullptr, stored_from_ansi(lpData, strlen(lpData) + 1));
}

WXP_API LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                             PVOID pvData, LPDWORD pcbData) {
  return get_value(hkey, lpSubKey, from_wide(lpValue), dwFlags, pdwType, pvData, pcbData, false);
}

WXP_API LSTATUS RegGetValueA(HKEY hkey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                             PVOID pvData, LPDWORD pcbData) {
  const std::u16string sub = from_ansi(lpSubKey);
  return get_value(hkey, lpSubKey ? sub.c_str() : nullptr, from_ansi(lpValue), dwFlags, pdwType, pvData, pcbData,
                   true);
}

WXP_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

WXP_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

WXP_API LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return enum_key_ex<char16_t>(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

WXP_API LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return enum_key_ex<char>(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

WXP_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enum_value_any(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

WXP_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enum_value_any(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

WXP_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return delete_key(hKey, lpSubKey);
}

WXP_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  const std::u16string sub = from_ansi(lpSubKey);
  return delete_key(hKey, sub.c_str());
}

WXP_API LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyW(hKey, lpSubKey); }

WXP_API LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyA(hKey, lpSubKey); }

WXP_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return delete_tree(hKey, lpSubKey); }

WXP_API LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  const std::u16string sub = from_ansi(lpSubKey);
  return delete_tree(hKey, lpSubKey ? sub.c_str() : nullptr);
}

WXP_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return delete_value(hKey, from_wide(lpValueName)); }

WXP_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return delete_value(hKey, from_ansi(lpValueName)); }

WXP_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return query_info_any(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

WXP_API LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return query_info_any(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

}  // extern "C"

WXP_API std::string wxp::registry_folder() { return wxp::reg::store_folder(); }
