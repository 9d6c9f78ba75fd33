// Small helpers of the COM runtime.
#include <cstring>

#include "com/com_internal.h"
#include "wxp/com_memory.h"

namespace wxp::com_impl {

namespace {
char16_t fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - u'a' + u'A');
  // Latin-1 letters fold as the system's upper-casing does; other scripts compare exactly.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  return c;
}
}  // namespace

ULONG RefCounted::release() noexcept {
  ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

bool equal_nocase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

DWORD hash_nocase(std::u16string_view s) {
  DWORD h = 2166136261u;
  for (char16_t c : s) {
    h ^= fold(c);
    h *= 16777619u;
  }
  return h;
}

LPOLESTR task_string(std::u16string_view s) {
  auto *p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
  p[s.size()] = 0;
  return p;
}

}  // namespace wxp::com_impl

#include <vector>

#include "wxp/guid_util.h"
#include "wxp/kernel_module.h"
#include "wxp/scoped_hkey.h"

namespace wxp::com_impl {

LSTATUS read_string_value(HKEY root, std::u16string_view subkey, const char16_t *value_name, std::u16string &out) {
  std::u16string path(subkey);
  wxp::ScopedHKey key;
  LSTATUS st = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.receive());
  if (st != ERROR_SUCCESS) return st;
  DWORD type = 0, size = 0;
  st = RegQueryValueExW(key.get(), value_name, nullptr, &type, nullptr, &size);
  std::vector<char16_t> buf;
  if (st == ERROR_SUCCESS) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      st = ERROR_UNSUPPORTED_TYPE;
    } else {
      buf.assign(size / sizeof(char16_t) + 1, 0);
      DWORD got = DWORD(buf.size() * sizeof(char16_t));
      st = RegQueryValueExW(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &got);
    }
  }
  if (st != ERROR_SUCCESS) return st;
  std::u16string text(buf.data());  // stops at the first terminator
  if (type == REG_EXPAND_SZ) {
    DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (need > 0) {
      std::vector<char16_t> expanded(need + 1, 0);
      if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), DWORD(expanded.size())) > 0)
        text = expanded.data();
    }
  }
  out = std::move(text);
  return ERROR_SUCCESS;
}

std::u16string clsid_key(REFCLSID clsid) { return u"CLSID\\" + wxp::format_guid(clsid); }

}  // namespace wxp::com_impl
