// A text picture of a registry subtree, for comparing the registry before and after.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "windows.h"
#include "wxp/utf.h"

namespace comtest {

// One line per key and per value: "path" and "path|name|type|data bytes in hex". Key names are
// upper-cased so that case-only renames do not count as changes.
inline void dump_key(HKEY key, const std::string &path, std::set<std::string> &out) {
  out.insert(path);
  for (DWORD i = 0;; ++i) {
    char16_t name[16384];
    DWORD name_len = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + 2);
    DWORD got = DWORD(data.size());
    name_len = 16384;
    RegEnumValueW(key, i, name, &name_len, nullptr, &type, data.data(), &got);
    std::string line = path + "|" + wxp::utf16_to_utf8(std::u16string(name, name_len)) + "|" + std::to_string(type) + "|";
    static const char digits[] = "0123456789abcdef";
    for (DWORD b = 0; b < got; ++b) {
      line.push_back(digits[data[b] >> 4]);
      line.push_back(digits[data[b] & 15]);
    }
    out.insert(line);
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, len);
  }
  for (auto &sub : subkeys) {
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    std::string upper = wxp::utf16_to_utf8(sub);
    for (char &c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    dump_key(child, path + "\\" + upper, out);
    RegCloseKey(child);
  }
}

inline std::set<std::string> dump(HKEY root, const char16_t *subkey) {
  std::set<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  dump_key(key, wxp::utf16_to_utf8(subkey), out);
  RegCloseKey(key);
  return out;
}

}  // namespace comtest
