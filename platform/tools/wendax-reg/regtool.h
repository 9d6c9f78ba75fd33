// Pieces of wendax-reg shared by its operations: key names, value text and the ".reg" format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"
#include "winreg.h"

namespace regtool {

// "HKLM\SOFTWARE\X" (or a long hive name) split into the predefined key and the path below it.
struct KeyName {
  HKEY hive = nullptr;
  std::string hive_name;  // the long name: HKEY_LOCAL_MACHINE ...
  std::string path;       // below the hive, without leading or trailing '\'
  std::string full() const { return path.empty() ? hive_name : hive_name + "\\" + path; }
};
bool parse_key_name(const std::string &text, KeyName *out);

// A value as stored.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

const char *type_name(DWORD type);
bool parse_type_name(const std::string &text, DWORD *type);
// The data as `query` shows it.
std::string display_data(const Value &v);
// Data for `add /t type /d text`; false with a message when the text does not fit the type.
bool data_from_text(DWORD type, const std::string &text, std::string *data, std::string *error);

// The ".reg" format, version 5.00.
extern const char kRegHeader[];
std::string reg_value_line(const Value &v);

struct RegEntry {
  enum Kind { Key, DeleteKey, SetValue, DeleteValue } kind = Key;
  std::string key;  // Key, DeleteKey: the full key name
  Value value;      // SetValue, DeleteValue
  int line = 0;
};
// Parses a whole file (UTF-8, or UTF-16LE with its byte-order mark); false with a message
// naming the line on a syntax error.
bool parse_reg_file(const std::string &bytes, std::vector<RegEntry> *out, std::string *error);

}  // namespace regtool
