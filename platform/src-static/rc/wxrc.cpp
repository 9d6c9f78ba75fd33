// wxrc: the resource compiler of the build. Turns resource files into a C++ source that holds
// their bytes and the module's resource table (WXP_RESOURCE_TABLE, found by FindResource through
// the exported function wxp_resource_table_v1).
//
//   wxrc <output.cpp> [-r <type> <name> <file>]... [-s <strings.txt>] [-v <version.txt>]
//
// <type> and <name> are decimal ids or strings ("TYPELIB"); strings are stored upper case.
// A strings file holds one string a line: "<id> <text>" or "<id> "<text>"" with the escapes
// \n \r \t \\ \" \0; empty lines and lines starting with '#' are skipped. The strings become
// RT_STRING blocks of 16 as Windows stores them. A version file holds "key=value" lines:
// FILEVERSION and PRODUCTVERSION (a.b.c.d), FILETYPE (APP or DLL, default DLL), and every other
// key becomes an entry of the StringFileInfo table 040904B0, in order; the result is the
// VS_VERSIONINFO block (RT_VERSION, id 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Resource {
  std::string type, name;
  std::vector<uint8_t> bytes;
};

[[noreturn]] void die(const std::string &message) {
  std::cerr << "wxrc: " << message << "\n";
  std::exit(1);
}

std::u16string utf16(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80) cp = b, n = 1;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, n = 2;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, n = 3;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, n = 4;
    else die("invalid UTF-8 in \"" + s + "\"");
    if (i + n > s.size()) die("invalid UTF-8 in \"" + s + "\"");
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

void put_units(std::vector<uint8_t> &b, const std::u16string &s) {
  for (char16_t c : s) put16(b, c);
}

void align4(std::vector<uint8_t> &b) {
  while (b.size() % 4) b.push_back(0);
}

bool is_id(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

std::string unescape_line(const std::string &text, const std::string &where) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) die(where + ": '\\' at the end of the line");
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      default: die(where + ": unknown escape \\" + std::string(1, text[i]));
    }
  }
  return out;
}

std::vector<Resource> string_blocks(const std::string &path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::map<uint32_t, std::u16string> strings;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string where = path + ":" + std::to_string(number);
    const size_t end = line.find_first_of(" \t", start);
    const std::string id = line.substr(start, end - start);
    if (!is_id(id) || std::stoul(id) > 0xFFFF) die(where + ": the string id must be a number up to 65535");
    std::string text;
    if (end != std::string::npos) {
      const size_t t = line.find_first_not_of(" \t", end);
      if (t != std::string::npos) text = line.substr(t);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    const uint32_t key = static_cast<uint32_t>(std::stoul(id));
    if (strings.count(key)) die(where + ": string " + id + " given twice");
    strings[key] = utf16(unescape_line(text, where));
  }
  std::vector<Resource> blocks;
  std::map<uint32_t, std::vector<std::u16string>> by_block;
  for (const auto &[id, text] : strings) {
    auto &block = by_block[(id >> 4) + 1];
    block.resize(16);
    block[id & 15] = text;
  }
  for (const auto &[block, texts] : by_block) {
    Resource r{"6", std::to_string(block), {}};
    for (const std::u16string &t : texts) {
      if (t.size() > 0xFFFF) die(path + ": string too long");
      put16(r.bytes, static_cast<uint32_t>(t.size()));
      put_units(r.bytes, t);
    }
    blocks.push_back(std::move(r));
  }
  return blocks;
}

struct Node {
  std::u16string key;
  std::vector<uint8_t> value;
  uint16_t value_length = 0;
  uint16_t type = 1;
  std::vector<Node> children;
};

std::vector<uint8_t> serialize(const Node &n) {
  std::vector<uint8_t> b(6, 0);
  put_units(b, n.key);
  put16(b, 0);
  align4(b);
  b.insert(b.end(), n.value.begin(), n.value.end());
  for (const Node &child : n.children) {
    align4(b);
    const std::vector<uint8_t> c = serialize(child);
    b.insert(b.end(), c.begin(), c.end());
  }
  if (b.size() > 0xFFFF) die("version block too large");
  b[0] = static_cast<uint8_t>(b.size()), b[1] = static_cast<uint8_t>(b.size() >> 8);
  b[2] = static_cast<uint8_t>(n.value_length), b[3] = static_cast<uint8_t>(n.value_length >> 8);
  b[4] = static_cast<uint8_t>(n.type), b[5] = static_cast<uint8_t>(n.type >> 8);
  return b;
}

void parse_version(const std::string &text, const std::string &where, uint32_t *ms, uint32_t *ls) {
  unsigned v[4] = {0, 0, 0, 0};
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) < 1) die(where + ": bad version " + text);
  for (unsigned x : v) {
    if (x > 0xFFFF) die(where + ": bad version " + text);
  }
  *ms = (v[0] << 16) | v[1];
  *ls = (v[2] << 16) | v[3];
}

Resource version_block(const std::string &path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0, file_type = 2;  // VFT_DLL
  Node table{u"040904B0", {}, 0, 1, {}};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number);
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) die(where + ": expected key=value");
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "FILEVERSION") {
      parse_version(value, where, &file_ms, &file_ls);
    } else if (key == "PRODUCTVERSION") {
      parse_version(value, where, &product_ms, &product_ls);
    } else if (key == "FILETYPE") {
      if (value == "APP") file_type = 1;
      else if (value == "DLL") file_type = 2;
      else die(where + ": FILETYPE is APP or DLL");
    } else {
      Node s{utf16(key), {}, 0, 1, {}};
      const std::u16string v = utf16(value);
      put_units(s.value, v);
      put16(s.value, 0);
      s.value_length = static_cast<uint16_t>(v.size() + 1);
      table.children.push_back(std::move(s));
    }
  }
  Node root{u"VS_VERSION_INFO", {}, 52, 0, {}};
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, file_ms, file_ls, product_ms, product_ls, 0x3Fu, 0u, 0x00040004u,
                     file_type, 0u, 0u, 0u})
    put32(root.value, v);
  Node strings{u"StringFileInfo", {}, 0, 1, {}};
  strings.children.push_back(std::move(table));
  Node translation{u"Translation", {}, 4, 0, {}};
  put16(translation.value, 0x0409);
  put16(translation.value, 1200);
  Node vars{u"VarFileInfo", {}, 0, 1, {}};
  vars.children.push_back(std::move(translation));
  root.children.push_back(std::move(strings));
  root.children.push_back(std::move(vars));
  return Resource{"16", "1", serialize(root)};
}

std::string key_field(const std::string &key, std::vector<std::string> &names, std::ostream &decl) {
  if (is_id(key)) return "nullptr, " + key + "u";
  std::string upper;
  for (char c : key) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c);
  const std::string var = "k_name" + std::to_string(names.size());
  names.push_back(var);
  decl << "const WCHAR " << var << "[] = {";
  for (char16_t c : utf16(upper)) decl << static_cast<unsigned>(c) << ", ";
  decl << "0};\n";
  return var + ", 0u";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) die("usage: wxrc <output.cpp> [-r <type> <name> <file>]... [-s <strings>] [-v <version>]");
  const std::string output = argv[1];
  std::vector<Resource> resources;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-r" && i + 3 < argc) {
      resources.push_back(Resource{argv[i + 1], argv[i + 2], read_file(argv[i + 3])});
      i += 3;
    } else if (option == "-s" && i + 1 < argc) {
      for (Resource &r : string_blocks(argv[++i])) resources.push_back(std::move(r));
    } else if (option == "-v" && i + 1 < argc) {
      resources.push_back(version_block(argv[++i]));
    } else {
      die("bad argument " + option);
    }
  }
  std::ostringstream decl, entries;
  std::vector<std::string> names;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource &r = resources[i];
    decl << "alignas(8) const unsigned char k_data" << i << "[] = {";
    for (size_t k = 0; k < r.bytes.size(); ++k) decl << (k % 16 ? "" : "\n  ") << static_cast<unsigned>(r.bytes[k]) << ",";
    if (r.bytes.empty()) decl << "0";
    decl << "};\n";
    const std::string type = key_field(r.type, names, decl);
    const std::string name = key_field(r.name, names, decl);
    entries << "  {" << type << ", " << name << ", 0u, " << r.bytes.size() << "u, k_data" << i << "},\n";
  }
  std::ostringstream out;
  out << "// Generated by wxrc; do not edit.\n#include <windows.h>\n\nnamespace {\n"
      << decl.str() << "const WXP_RESOURCE_ENTRY k_entries[] = {\n"
      << (resources.empty() ? "  {nullptr, 0u, nullptr, 0u, 0u, 0u, nullptr},\n" : entries.str()) << "};\n"
      << "const WXP_RESOURCE_TABLE k_table = {WXP_RESOURCE_TABLE_VERSION, " << resources.size() << "u, k_entries};\n"
      << "}  // namespace\n\n"
      << "// A function rather than an object: every module has one, and only functions may share a name\n"
      << "// across modules without being taken for one definition.\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const WXP_RESOURCE_TABLE *wxp_resource_table_v1(void) {\n"
      << "  return &k_table;\n}\n";
  std::ofstream file(output, std::ios::binary);
  file << out.str();
  if (!file) die("cannot write " + output);
  return 0;
}
