// wendax-reg: the command-line tool of the platform's registry.
//   wendax-reg query KEY [/v NAME | /ve] [/s]
//   wendax-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   wendax-reg delete KEY [/v NAME | /ve | /va] [/f]
//   wendax-reg export KEY FILE [/y]
//   wendax-reg import FILE
// Options may begin with '-' as well as '/'. Exit status 0 on success, 1 on failure.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "regtool.h"
#include "wxp/kernel_error.h"
#include "wxp/registry_batch.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

using namespace regtool;
using wxp::ScopedHKey;

namespace {

// Carries out one registry operation per run, named by the first argument. main() calls parse()
// and then the do_ function for the operation, which checks its positional arguments, opens or
// creates the key and works through the helpers above it. Errors travel as a thrown Failure, so
// scoped handles are released on the way out and main() prints the message and returns 1. query
// and export share walk_tree(), while import applies its parsed entries in file order inside one
// batch. Names are UTF-8 on the command line and in the output, and are converted to UTF-16 for
// the registry calls.
const char kUsage[] =
    "Usage:\n"
    "  wendax-reg query KEY [/v NAME | /ve] [/s]\n"
    "  wendax-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  wendax-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  wendax-reg export KEY FILE [/y]\n"
    "  wendax-reg import FILE\n"
    "KEY is HIVE\\path with HIVE one of HKLM, HKCU, HKCR, HKU, HKCC (or the long names).\n"
    "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ (strings separated by \\0),\n"
    "REG_DWORD, REG_QWORD (decimal or 0x-hexadecimal), REG_BINARY or REG_NONE (hexadecimal digits).\n"
    "Options may also begin with '-'.\n";

const char kDone[] = "The operation completed successfully.";

struct Options {
  std::string op;
  std::vector<std::string> positional;
  // The has_ flags tell an option given with an empty string from one not given at all: /v with an
  // empty name selects the default value, as /ve does.
  bool has_v = false, ve = false, va = false, s = false, f = false, y = false, has_t = false, has_d = false;
  std::string v, t, d;
};

struct Failure {
  std::string message;
};

std::string status_text(LSTATUS st) {
  switch (st) {
    case ERROR_FILE_NOT_FOUND: return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_KEY_DELETED: return "The key was deleted while it was in use.";
    case ERROR_INVALID_PARAMETER: return "Invalid key or value name.";
    case ERROR_BAD_PATHNAME: return "Invalid key name, or a key deeper than the registry's 512 levels.";
    default: break;
  }
  char text[512];
  // No insert arguments are passed, so placeholders in the system's text must be left alone. Such
  // texts end in a line break, which is cut off so that the error number can follow on the same
  // line.
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(st), 0, text, sizeof text, nullptr);
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  if (size == 0) return "The registry reported error " + std::to_string(st) + ".";
  return std::string(text, size) + " (error " + std::to_string(st) + ")";
}

// Does not return, so code after a call may rely on the status having been good. A non-empty what,
// such as a key name or a file position, is added in brackets.
[[noreturn]] void fail_status(LSTATUS st, const std::string &what = "") {
  throw Failure{status_text(st) + (what.empty() ? "" : " (" + what + ")")};
}

// An argument is an option when it starts with '-', or with '/' and holds no further '/'
// (so that absolute file paths stay positional).
bool is_option(const std::string &a) {
  // A lone - or / is positional. /v is an option and /tmp/a.reg is not, but /a.reg counts as an
  // option because it has no second slash.
  if (a.size() < 2) return false;
  if (a[0] == '-') return true;
  return a[0] == '/' && a.find('/', 1) == std::string::npos;
}

std::string lower(std::string s) {
  // Only ASCII letters change, so the bytes of UTF-8 sequences stay whole whatever the locale.
  for (auto &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

Options parse(int argc, char **argv) {
  Options o;
  if (argc < 2) throw Failure{"missing operation"};
  // The operation keeps its leading sign here, which is why main() also compares it with /? and
  // -?.
  o.op = lower(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!is_option(a)) {
      o.positional.push_back(a);
      continue;
    }
    const std::string name = lower(a.substr(1));
    // Takes the next argument without asking is_option(), so data such as -5 can follow /d. It
    // advances the loop's own i, which makes the loop skip the value.
    auto next = [&](const char *what) -> std::string {
      if (i + 1 >= argc) throw Failure{std::string("option ") + a + " needs " + what};
      return argv[++i];
    };
    if (name == "v") o.has_v = true, o.v = next("a value name");
    else if (name == "ve") o.ve = true;
    else if (name == "va") o.va = true;
    else if (name == "s") o.s = true;
    else if (name == "f") o.f = true;
    else if (name == "y") o.y = true;
    else if (name == "t") o.has_t = true, o.t = next("a type");
    else if (name == "d") o.has_d = true, o.d = next("data");
    else if (name == "?") o.op = "?";
    else throw Failure{"unknown option " + a};
  }
  return o;
}

void expect_positional(const Options &o, size_t n, const char *what) {
  if (o.positional.size() != n) throw Failure{std::string("expected ") + what};
}

KeyName key_arg(const std::string &text) {
  KeyName k;
  if (!parse_key_name(text, &k)) throw Failure{"Invalid key name: " + text};
  return k;
}

// Only y or yes, in either case, counts as consent. End of input counts as no, so an unattended
// run needs the option that skips the question.
bool confirm(const std::string &question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  answer = lower(answer);
  return answer == "y" || answer == "yes";
}

ScopedHKey open_key(const KeyName &k, REGSAM sam) {
  ScopedHKey h;
  const std::u16string path = wxp::utf8_to_utf16(k.path);
  LSTATUS st = RegOpenKeyExW(k.hive, path.c_str(), 0, sam, h.receive());
  if (st != ERROR_SUCCESS) fail_status(st, k.full());
  return h;
}

// Copies all values into memory, so callers can delete values without disturbing an enumeration.
// Throws on failure, also when a value has outgrown the maxima queried at the start.
std::vector<Value> values_of(HKEY h) {
  std::vector<Value> out;
  DWORD max_name = 0, max_data = 0;
  LSTATUS st = RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data,
                                nullptr, nullptr);
  if (st != ERROR_SUCCESS) fail_status(st);
  for (DWORD i = 0;; ++i) {
    // The maximum name length excludes the terminating null, hence the + 1, while data is counted
    // in bytes. The counts are set anew each round because the call overwrites them with the
    // actual lengths, to which name and data are then cut.
    std::u16string name(max_name + 1, u'\0');
    std::string data(max_data, '\0');
    DWORD cch = max_name + 1, cb = max_data, type = 0;
    st = RegEnumValueW(h, i, name.data(), &cch, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &cb);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) fail_status(st);
    name.resize(cch);
    data.resize(cb);
    out.push_back(Value{name, type, data});
  }
  return out;
}

std::vector<std::u16string> subkeys_of(HKEY h) {
  std::vector<std::u16string> out;
  char16_t name[WXP_REG_MAX_KEY_NAME + 1];
  for (DWORD i = 0;; ++i) {
    LSTATUS st = RegEnumKeyW(h, i, name, WXP_REG_MAX_KEY_NAME + 1);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) fail_status(st);
    out.emplace_back(name);
  }
  return out;
}

// Returns false only when the value does not exist; other failures throw. The first call asks for
// the size, the second fetches the data. The name stored in v is the one asked for, which may
// differ in case from the registry's.
bool read_value(HKEY h, const std::u16string &name, Value *v) {
  DWORD size = 0, type = 0;
  LSTATUS st = RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size);
  if (st == ERROR_FILE_NOT_FOUND) return false;
  if (st != ERROR_SUCCESS) fail_status(st);
  std::string data(size, '\0');
  st = RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
  if (st != ERROR_SUCCESS) fail_status(st);
  data.resize(size);
  *v = Value{name, type, data};
  return true;
}

// A name as the terminal may show it: control characters appear as \xNN.
std::string shown(const std::string &name) {
  std::string out;
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and pass
  // the < 0x20 test. Byte 0x1b splits into digits 1 and 11 and comes out as \x1b.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void print_value(const Value &v) {
  std::cout << "    " << (v.name.empty() ? "(Default)" : shown(wxp::utf16_to_utf8(v.name))) << "    "
            << type_name(v.type) << "    " << display_data(v) << "\n";
}

// Visits the key and (with `recurse`) every key below it, depth first and parents first, with a
// stack of open keys of its own so that no depth of the store can exhaust the program's stack.
// `visit` gets the key, its full name and its subkeys' names.
template <typename Visit>
void walk_tree(ScopedHKey root, const std::string &root_name, bool recurse, Visit visit) {
  // One entry per open key on the path from the root down to the current key; next is the index of
  // the subkey to descend into next.
  struct Level {
    ScopedHKey key;
    std::string full;
    std::vector<std::u16string> subkeys;
    size_t next = 0;
  };
  std::vector<Level> stack;
  // Lists the subkeys and calls visit before key and full are moved onto the stack, since they are
  // not usable afterwards. Without recurse nothing is pushed and the loop below ends at once.
  auto enter = [&](ScopedHKey key, std::string full) {
    std::vector<std::u16string> subs = subkeys_of(key.get());
    visit(key.get(), full, subs);
    if (recurse) stack.push_back(Level{std::move(key), std::move(full), std::move(subs), 0});
  };
  enter(std::move(root), root_name);
  while (!stack.empty()) {
    // For A with subkeys B and C, and D under B, the visits run A, B, D, C. enter() may reallocate
    // the stack and invalidate top and sub, so full is built first and neither reference is used
    // after the call.
    Level &top = stack.back();
    if (top.next == top.subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const std::u16string &sub = top.subkeys[top.next++];
    std::string full = top.full + "\\" + wxp::utf16_to_utf8(sub);
    ScopedHKey child;
    LSTATUS st = RegOpenKeyExW(top.key.get(), sub.c_str(), 0, KEY_READ, child.receive());
    if (st != ERROR_SUCCESS) fail_status(st, full);
    enter(std::move(child), std::move(full));
  }
}

void query_tree(ScopedHKey root, const std::string &root_name, const Options &o) {
  walk_tree(std::move(root), root_name, o.s, [&](HKEY h, const std::string &full, const auto &subs) {
    std::cout << "\n" << shown(full) << "\n";
    for (const Value &v : values_of(h)) print_value(v);
    // With /s the walk visits the subkeys itself, so listing them here would show them twice.
    if (o.s) return;
    if (!subs.empty()) std::cout << "\n";
    for (const auto &sub : subs) std::cout << shown(full + "\\" + wxp::utf16_to_utf8(sub)) << "\n";
  });
}

// Prints the key's value `name` (with /s: in the whole tree); returns how many were found.
int query_one(ScopedHKey root, const std::string &root_name, const std::u16string &name, bool recurse) {
  int found = 0;
  walk_tree(std::move(root), root_name, recurse, [&](HKEY h, const std::string &full, const auto &) {
    Value v;
    if (!read_value(h, name, &v)) return;
    // Show the name as stored when its spelling differs only in ASCII case.
    auto lower16 = [](std::u16string s) {
      for (auto &c : s) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
      return s;
    };
    // The read above succeeded, but v.name holds the user's spelling. A stored name that differs
    // in non-ASCII case does not match here, and the user's spelling stays.
    for (const Value &each : values_of(h)) {
      if (lower16(each.name) == lower16(name)) v.name = each.name;
    }
    std::cout << "\n" << shown(full) << "\n";
    print_value(v);
    ++found;
  });
  return found;
}

int do_query(const Options &o) {
  expect_positional(o, 1, "one key");
  const KeyName k = key_arg(o.positional[0]);
  ScopedHKey h = open_key(k, KEY_READ);
  if (o.has_v || o.ve) {
    // An empty name addresses the default value, and /v wins when both options are given. Finding
    // nothing in the whole walk is a failure, so the exit status tells whether the value exists.
    const std::u16string name = wxp::utf8_to_utf16(o.has_v ? o.v : "");
    if (query_one(std::move(h), k.full(), name, o.s) == 0) fail_status(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  query_tree(std::move(h), k.full(), o);
  return 0;
}

int do_add(const Options &o) {
  expect_positional(o, 1, "one key");
  if (o.has_v && o.ve) throw Failure{"/v and /ve exclude each other"};
  const KeyName k = key_arg(o.positional[0]);
  if (k.path.empty() && k.hive != HKEY_CLASSES_ROOT) throw Failure{"Invalid key name: " + o.positional[0]};
  DWORD type = REG_SZ;
  if (o.has_t && !parse_type_name(o.t, &type)) throw Failure{"unknown type " + o.t};
  // Type and data are checked before the key is created, so bad input leaves no new key behind.
  std::string data, error;
  if (!data_from_text(type, o.d, &data, &error)) throw Failure{error};
  ScopedHKey h;
  const std::u16string path = wxp::utf8_to_utf16(k.path);
  LSTATUS st = RegCreateKeyExW(k.hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h.receive(), nullptr);
  if (st != ERROR_SUCCESS) fail_status(st, k.full());
  // Without any of these options only the key is created. /t or /d without /v addresses the
  // default value.
  if (o.has_v || o.ve || o.has_t || o.has_d) {
    const std::u16string name = wxp::utf8_to_utf16(o.has_v ? o.v : "");
    Value existing;
    // /f skips both the read and the question; a value that does not exist yet is written without
    // asking.
    if (!o.f && read_value(h.get(), name, &existing) &&
        !confirm("Value " + (name.empty() ? std::string("(Default)") : o.v) + " exists, overwrite")) {
      throw Failure{"The operation was cancelled."};
    }
    st = RegSetValueExW(h.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE *>(data.data()),
                        static_cast<DWORD>(data.size()));
    if (st != ERROR_SUCCESS) fail_status(st, k.full());
  }
  std::cout << kDone << "\n";
  return 0;
}

int do_delete(const Options &o) {
  expect_positional(o, 1, "one key");
  if ((o.has_v ? 1 : 0) + (o.ve ? 1 : 0) + (o.va ? 1 : 0) > 1) throw Failure{"/v, /ve and /va exclude each other"};
  const KeyName k = key_arg(o.positional[0]);
  if (o.has_v || o.ve) {
    ScopedHKey h = open_key(k, KEY_ALL_ACCESS);
    const std::string shown = o.has_v ? o.v : "(Default)";
    if (!o.f && !confirm("Delete the registry value " + shown)) throw Failure{"The operation was cancelled."};
    const std::u16string name = wxp::utf8_to_utf16(o.has_v ? o.v : "");
    LSTATUS st = RegDeleteValueW(h.get(), name.c_str());
    if (st != ERROR_SUCCESS) fail_status(st, k.full() + "\\" + shown);
  } else if (o.va) {
    ScopedHKey h = open_key(k, KEY_ALL_ACCESS);
    if (!o.f && !confirm("Delete all values under the registry key " + k.full()))
      throw Failure{"The operation was cancelled."};
    // The names were copied beforehand, because deleting during an enumeration by index would
    // shift the remaining values and skip some. A failure midway leaves the earlier deletions in
    // place.
    for (const Value &v : values_of(h.get())) {
      LSTATUS st = RegDeleteValueW(h.get(), v.name.c_str());
      if (st != ERROR_SUCCESS) fail_status(st, k.full());
    }
  } else {
    if (k.path.empty()) throw Failure{"Invalid key name: a whole hive cannot be deleted"};
    open_key(k, KEY_READ);  // a missing key fails before the question
    if (!o.f && !confirm("Permanently delete the registry key " + k.full()))
      throw Failure{"The operation was cancelled."};
    const std::u16string path = wxp::utf8_to_utf16(k.path);
    // Takes the key's subkeys along with it, whereas RegDeleteKeyW refuses a key that still has
    // any.
    LSTATUS st = RegDeleteTreeW(k.hive, path.c_str());
    if (st != ERROR_SUCCESS) fail_status(st, k.full());
  }
  std::cout << kDone << "\n";
  return 0;
}

int do_export(const Options &o) {
  expect_positional(o, 2, "a key and a file");
  const KeyName k = key_arg(o.positional[0]);
  const std::string &file = o.positional[1];
  // The whole export is gathered in memory first, so a key that cannot be read fails before the
  // file is touched.
  std::string out = std::string(kRegHeader) + "\n\n";
  walk_tree(open_key(k, KEY_READ), k.full(), true, [&](HKEY h, const std::string &full, const auto &) {
    out += "[" + full + "]\n";
    for (const Value &v : values_of(h)) out += reg_value_line(v) + "\n";
    out += "\n";
  });
  if (!o.y && std::ifstream(file).good() && !confirm("File " + file + " already exists. Overwrite it"))
    throw Failure{"The operation was cancelled."};
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << out;
  // Closing flushes the buffer, so a full disk shows up in the stream state tested next.
  f.close();
  if (!f) throw Failure{"cannot write " + file};
  std::cout << kDone << "\n";
  return 0;
}

int do_import(const Options &o) {
  expect_positional(o, 1, "one file");
  const std::string &file = o.positional[0];
  std::ifstream f(file, std::ios::binary);
  if (!f) throw Failure{"cannot open " + file};
  std::stringstream ss;
  ss << f.rdbuf();
  // The file is parsed completely before the batch begins, so a syntax error costs no registry
  // work.
  std::vector<RegEntry> entries;
  std::string error;
  if (!parse_reg_file(ss.str(), &entries, &error)) throw Failure{file + ": " + error};
  // All of the file or none of it: other processes see the import only once it is complete,
  // and a failure or a killed import leaves the store as it was.
  wxp::RegistryBatch batch;
  LSTATUS begun = batch.begin();
  if (begun != ERROR_SUCCESS) fail_status(begun, file);
  // The key that value entries apply to, set by the latest Key entry and carried from one loop
  // round to the next.
  ScopedHKey current;
  for (const RegEntry &e : entries) {
    const std::string where = file + ":" + std::to_string(e.line);
    switch (e.kind) {
      case RegEntry::Key:
      case RegEntry::DeleteKey: {
        KeyName k;
        if (!parse_key_name(e.key, &k)) throw Failure{where + ": Invalid key name: " + e.key};
        const std::u16string path = wxp::utf8_to_utf16(k.path);
        current.reset();
        if (e.kind == RegEntry::Key) {
          LSTATUS st =
              RegCreateKeyExW(k.hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, current.receive(), nullptr);
          if (st != ERROR_SUCCESS) fail_status(st, where + ": " + k.full());
        } else if (!k.path.empty()) {
          LSTATUS st = RegDeleteTreeW(k.hive, path.c_str());
          // A key that is already gone counts as deleted, so importing the same file again does
          // not fail on it; do_delete() reports this case instead.
          if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) fail_status(st, where + ": " + k.full());
        }
        break;
      }
      case RegEntry::SetValue: {
        LSTATUS st = RegSetValueExW(current.get(), e.value.name.c_str(), 0, e.value.type,
                                    reinterpret_cast<const BYTE *>(e.value.data.data()),
                                    static_cast<DWORD>(e.value.data.size()));
        if (st != ERROR_SUCCESS) fail_status(st, where);
        break;
      }
      case RegEntry::DeleteValue: {
        LSTATUS st = RegDeleteValueW(current.get(), e.value.name.c_str());
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) fail_status(st, where);
        break;
      }
    }
  }
  current.reset();
  LSTATUS committed = batch.commit();
  if (committed != ERROR_SUCCESS) fail_status(committed, file);
  std::cout << kDone << "\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    const Options o = parse(argc, argv);
    if (o.op == "?" || o.op == "/?" || o.op == "-?" || o.op == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (o.op == "query") return do_query(o);
    if (o.op == "add") return do_add(o);
    if (o.op == "delete") return do_delete(o);
    if (o.op == "export") return do_export(o);
    if (o.op == "import") return do_import(o);
    throw Failure{"unknown operation " + std::string(argv[1])};
  } catch (const Failure &f) {
    // Messages can quote arguments and file contents, so control characters are escaped before
    // they reach the terminal.
    std::cerr << "wendax-reg: ERROR: " << shown(f.message) << "\n";
    // Mistakes in the command line are recognised by how the message begins, and the usage text
    // follows them. Whoever rewords those messages in parse(), expect_positional() or main() must
    // change the prefixes here too.
    if (f.message.rfind("missing operation", 0) == 0 || f.message.rfind("unknown operation", 0) == 0 ||
        f.message.rfind("expected", 0) == 0 || f.message.rfind("unknown option", 0) == 0)
      std::cerr << kUsage;
    return 1;
  } catch (const std::exception &e) {
    std::cerr << "wendax-reg: ERROR: " << e.what() << "\n";
    return 1;
  }
}
