// The registry operations behind the A and W functions: names in UTF-16, data as stored bytes.
// Each function runs in one transaction per hive it touches, on the calling thread's connections.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winreg.h"

namespace wxp::reg {

class Hive;

struct SubkeyEntry {
  std::u16string name;
  int64_t mtime = 0;
  std::u16string cls;  // filled by enum_subkey when asked for
  int64_t id = 0;      // the key row and its hive (the enumerating thread's connection)
  Hive *hive = nullptr;
};

struct ValueEntry {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

// Sizes as the functions of both forms report them.
struct KeyInfo {
  DWORD subkeys = 0, values = 0;
  DWORD max_subkey_w = 0, max_subkey_a = 0;          // characters / UTF-8 bytes, no terminator
  DWORD max_value_name_w = 0, max_value_name_a = 0;  // the same for value names
  DWORD max_data_w = 0, max_data_a = 0;              // bytes as RegQueryValueExW / A return them
  DWORD max_class_w = 0, max_class_a = 0;            // the longest class of a subkey
  std::u16string cls;                                // the key's class
  int64_t mtime = 0;
};

// `create` selects RegCreateKeyEx behaviour; disposition receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY; a key created gets the class `cls` (none when empty).
LSTATUS open_key(HKEY key, const char16_t *sub, REGSAM sam, bool create, HKEY *out, DWORD *disposition,
                 const std::u16string &cls = std::u16string());
LSTATUS close_key(HKEY key);
LSTATUS query_value(HKEY key, const std::u16string &name, DWORD *type, std::string *data);
LSTATUS set_value(HKEY key, const std::u16string &name, DWORD type, std::string data);
LSTATUS delete_value(HKEY key, const std::u16string &name);
// `with_class` reads the subkey's class as well (one more query).
LSTATUS enum_subkey(HKEY key, DWORD index, SubkeyEntry *out, bool with_class = false);
LSTATUS enum_value(HKEY key, DWORD index, ValueEntry *out);
LSTATUS query_info(HKEY key, KeyInfo *out);
LSTATUS delete_key(HKEY key, const char16_t *sub);
LSTATUS delete_tree(HKEY key, const char16_t *sub);
LSTATUS flush_key(HKEY key);

// String data as stored: UTF-16 code units in bytes (an odd last byte is dropped on reading).
std::u16string wide_from_stored(const std::string &stored);
std::string stored_from_wide(std::u16string_view text);

// String data of the A forms: stored UTF-16 to UTF-8 and back (whole code units only).
bool is_string_type(DWORD type);
std::string ansi_from_stored(const std::string &stored);
std::string stored_from_ansi(const char *bytes, size_t size);

}  // namespace wxp::reg
