#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "regtool.h"
#include "wxp/utf.h"

namespace regtool {

namespace {

std::string upper(std::string s) {
  for (auto &c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

std::u16string units(const std::string &data) {
  std::u16string w(data.size() / 2, u'\0');
  if (!w.empty()) memcpy(w.data(), data.data(), w.size() * 2);
  return w;
}

std::string bytes_of(const std::u16string &w) { return std::string(reinterpret_cast<const char *>(w.data()), w.size() * 2); }

std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A REG_SZ that "..." can carry exactly: whole units, one final terminator, no other NUL and
// no line break.
bool plain_string(const Value &v) {
  if (v.type != REG_SZ || v.data.size() % 2 || v.data.size() < 2) return false;
  std::u16string w = units(v.data);
  if (w.back() != u'\0') return false;
  w.pop_back();
  for (char16_t c : w) {
    if (c == u'\0' || c == u'\r' || c == u'\n') return false;
  }
  return wxp::utf8_to_utf16(wxp::utf16_to_utf8(w)) == w;  // no lone surrogates
}

}  // namespace

const char kRegHeader[] = "Windows Registry Editor Version 5.00";

bool parse_key_name(const std::string &text, KeyName *out) {
  static const struct {
    const char *abbrev, *name;
    HKEY key;
  } kHives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKU", "HKEY_USERS", HKEY_USERS},
      {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
  };
  const size_t sep = text.find('\\');
  const std::string root = upper(text.substr(0, sep));
  for (const auto &h : kHives) {
    if (root != h.abbrev && root != h.name) continue;
    KeyName k;
    k.hive = h.key;
    k.hive_name = h.name;
    if (sep != std::string::npos) k.path = text.substr(sep + 1);
    while (!k.path.empty() && k.path.back() == '\\') k.path.pop_back();
    if (!k.path.empty() && k.path.front() == '\\') return false;
    *out = k;
    return true;
  }
  return false;
}

const char *type_name(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_RESOURCE_LIST: return "REG_RESOURCE_LIST";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
  }
}

bool parse_type_name(const std::string &text, DWORD *type) {
  static const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};
  const std::string u = upper(text);
  for (DWORD t : kTypes) {
    if (u == type_name(t)) {
      *type = t;
      return true;
    }
  }
  return false;
}

std::string display_data(const Value &v) {
  char buf[32];
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string w = units(v.data);
      w = w.substr(0, w.find(u'\0'));
      return wxp::utf16_to_utf8(w);
    }
    case REG_MULTI_SZ: {
      std::u16string w = units(v.data);
      while (!w.empty() && w.back() == u'\0') w.pop_back();
      std::string out;
      size_t i = 0;
      while (i <= w.size()) {
        size_t j = w.find(u'\0', i);
        if (j == std::u16string::npos) j = w.size();
        if (!out.empty() || i > 0) out += "\\0";
        out += wxp::utf16_to_utf8(w.substr(i, j - i));
        i = j + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (v.data.size() == 4) {
        uint32_t d;
        memcpy(&d, v.data.data(), 4);
        snprintf(buf, sizeof buf, "0x%x", d);
        return buf;
      }
      break;
    case REG_QWORD:
      if (v.data.size() == 8) {
        uint64_t q;
        memcpy(&q, v.data.data(), 8);
        snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(q));
        return buf;
      }
      break;
    default: break;
  }
  std::string out;
  for (unsigned char c : v.data) {
    snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

bool data_from_text(DWORD type, const std::string &text, std::string *data, std::string *error) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string w = wxp::utf8_to_utf16(text);
      w.push_back(u'\0');
      *data = bytes_of(w);
      return true;
    }
    case REG_MULTI_SZ: {
      // Strings separated by the two characters \0.
      std::u16string w;
      size_t i = 0;
      while (!text.empty() && i <= text.size()) {
        size_t j = text.find("\\0", i);
        if (j == std::string::npos) j = text.size();
        w += wxp::utf8_to_utf16(text.substr(i, j - i));
        w.push_back(u'\0');
        i = j + 2;
      }
      w.push_back(u'\0');
      *data = bytes_of(w);
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      const std::string t = text.empty() ? "0" : text;
      errno = 0;
      char *end = nullptr;
      const unsigned long long n = strtoull(t.c_str(), &end, 0);
      if (errno || *end || t[0] == '-' || (type == REG_DWORD && n > 0xffffffffull)) {
        *error = "invalid number \"" + text + "\" for " + type_name(type);
        return false;
      }
      if (type == REG_DWORD) {
        const uint32_t d = static_cast<uint32_t>(n);
        data->assign(reinterpret_cast<const char *>(&d), 4);
      } else {
        const uint64_t q = n;
        data->assign(reinterpret_cast<const char *>(&q), 8);
      }
      return true;
    }
    default: {
      // REG_BINARY and REG_NONE: hexadecimal digits, two per byte.
      data->clear();
      if (text.size() % 2) {
        *error = "odd number of hexadecimal digits in \"" + text + "\"";
        return false;
      }
      for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          *error = "invalid hexadecimal data \"" + text + "\"";
          return false;
        }
        data->push_back(static_cast<char>(hi * 16 + lo));
      }
      return true;
    }
  }
}

std::string reg_value_line(const Value &v) {
  std::string line = v.name.empty() ? "@=" : "\"" + escape(wxp::utf16_to_utf8(v.name)) + "\"=";
  if (plain_string(v)) {
    std::u16string w = units(v.data);
    w.pop_back();
    return line + "\"" + escape(wxp::utf16_to_utf8(w)) + "\"";
  }
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d;
    memcpy(&d, v.data.data(), 4);
    char buf[16];
    snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  }
  char buf[16];
  if (v.type == REG_BINARY) {
    line += "hex:";
  } else {
    snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf;
  }
  // Bytes as comma-separated pairs, continued on indented lines after a backslash.
  size_t col = line.size();
  for (size_t i = 0; i < v.data.size(); ++i) {
    snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.data[i]));
    line += buf;
    col += 2;
    if (i + 1 < v.data.size()) {
      line += ",";
      ++col;
      if (col > 76) {
        line += "\\\n  ";
        col = 2;
      }
    }
  }
  return line;
}

namespace {

// A quoted string with \\ and \" escapes at s[i] (the opening quote); i moves past the closing one.
bool parse_quoted(const std::string &s, size_t &i, std::string *out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c == '\\' && i < s.size()) c = s[i++];
    out->push_back(c);
  }
  return false;
}

std::string decode_file(const std::string &bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return wxp::utf16_to_utf8(units(bytes.substr(2)));
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool parse_reg_file(const std::string &bytes, std::vector<RegEntry> *out, std::string *error) {
  const std::string text = decode_file(bytes);
  std::vector<std::pair<int, std::string>> lines;
  {
    size_t i = 0;
    int n = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) j = text.size();
      lines.emplace_back(++n, text.substr(i, j - i));
      i = j + 1;
    }
  }
  auto fail = [&](int line, const std::string &what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  size_t li = 0;
  while (li < lines.size() && trim(lines[li].second).empty()) ++li;
  if (li == lines.size() || (trim(lines[li].second) != kRegHeader && trim(lines[li].second) != "REGEDIT4")) {
    *error = std::string("not a registry file: the first line must be \"") + kRegHeader + "\"";
    return false;
  }
  // REGEDIT4 files carry string data in hexadecimal as ANSI bytes, version 5.00 files as UTF-16.
  const bool ansi_strings = trim(lines[li].second) == "REGEDIT4";
  bool have_key = false;
  for (++li; li < lines.size(); ++li) {
    const int lineno = lines[li].first;
    std::string line = trim(lines[li].second);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail(lineno, "key line without a closing bracket");
      RegEntry e;
      e.line = lineno;
      e.kind = line[1] == '-' ? RegEntry::DeleteKey : RegEntry::Key;
      e.key = line.substr(e.kind == RegEntry::DeleteKey ? 2 : 1, line.size() - (e.kind == RegEntry::DeleteKey ? 3 : 2));
      have_key = e.kind == RegEntry::Key;
      out->push_back(std::move(e));
      continue;
    }
    // A value line; hexadecimal data may go on over lines that end in a backslash.
    while (line.back() == '\\' && line.find("=hex") != std::string::npos && li + 1 < lines.size()) {
      line.pop_back();
      line += trim(lines[++li].second);
    }
    if (!have_key) return fail(lineno, "value outside a key");
    RegEntry e;
    e.line = lineno;
    size_t i = 0;
    std::string name;
    if (line[0] == '@') {
      i = 1;
    } else if (!parse_quoted(line, i, &name)) {
      return fail(lineno, "value name expected");
    }
    e.value.name = wxp::utf8_to_utf16(name);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') return fail(lineno, "'=' expected");
    std::string rest = trim(line.substr(i + 1));
    if (rest == "-") {
      e.kind = RegEntry::DeleteValue;
      out->push_back(std::move(e));
      continue;
    }
    e.kind = RegEntry::SetValue;
    if (!rest.empty() && rest[0] == '"') {
      size_t j = 0;
      std::string s;
      if (!parse_quoted(rest, j, &s) || trim(rest.substr(j)) != "") return fail(lineno, "bad string value");
      std::u16string w = wxp::utf8_to_utf16(s);
      w.push_back(u'\0');
      e.value.type = REG_SZ;
      e.value.data = bytes_of(w);
    } else if (rest.compare(0, 6, "dword:") == 0) {
      const std::string digits = rest.substr(6);
      char *end = nullptr;
      errno = 0;
      const unsigned long d = strtoul(digits.c_str(), &end, 16);
      if (digits.empty() || digits.size() > 8 || *end || errno) return fail(lineno, "bad dword value");
      const uint32_t v = static_cast<uint32_t>(d);
      e.value.type = REG_DWORD;
      e.value.data.assign(reinterpret_cast<const char *>(&v), 4);
    } else if (rest.compare(0, 3, "hex") == 0) {
      size_t j = 3;
      e.value.type = REG_BINARY;
      if (j < rest.size() && rest[j] == '(') {
        size_t close = rest.find(')', j);
        if (close == std::string::npos) return fail(lineno, "bad hex type");
        char *end = nullptr;
        const std::string t = rest.substr(j + 1, close - j - 1);
        e.value.type = static_cast<DWORD>(strtoul(t.c_str(), &end, 16));
        if (t.empty() || *end) return fail(lineno, "bad hex type");
        j = close + 1;
      }
      if (j >= rest.size() || rest[j] != ':') return fail(lineno, "':' expected after hex");
      ++j;
      std::string hex;
      for (; j < rest.size(); ++j) {
        const char c = rest[j];
        if (c == ',' || c == ' ' || c == '\t') continue;
        if (hex_digit(c) < 0) return fail(lineno, "bad hexadecimal byte");
        hex.push_back(c);
      }
      std::string msg;
      if (hex.size() % 2 || !data_from_text(REG_BINARY, hex, &e.value.data, &msg)) return fail(lineno, "bad hex data");
      if (ansi_strings && (e.value.type == REG_SZ || e.value.type == REG_EXPAND_SZ || e.value.type == REG_MULTI_SZ))
        e.value.data = bytes_of(wxp::utf8_to_utf16(e.value.data));
    } else {
      return fail(lineno, "unknown value format");
    }
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace regtool
