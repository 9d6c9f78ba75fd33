// wendax-reg run as a program against the test's private store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "windows.h"
#include "winreg.h"
#include "wxp/scoped_hkey.h"
#include "wx_test.h"

namespace {

// Runs the wendax-reg program through the shell and checks its exit status, its output and what it
// leaves in the store. reg() builds the quoted command line, redirects the three standard streams
// to scratch files and returns the results in a ToolRun. The tests prepare and verify the same
// store from this process through the registry API, and in one case through SQLite, so the tool
// and the test must see the same WENDAX_REGISTRY. Steps within a test build on the state left by
// earlier ones, so their order matters.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Single quotes keep the shell from expanding anything, so backslashes in key names pass
// unchanged. A quote inside the text closes the string, adds an escaped quote and opens it again:
// a'b becomes 'a'\''b'. An empty string becomes '' and so still counts as an argument.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads in binary so that zero bytes and CRLF survive. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Standard input comes from a file, so a confirmation prompt gets its answer or end of file at
// once and cannot hang the test. The default empty input therefore means "no answer". The scratch
// files have fixed names and are overwritten by each call, which is why their contents are copied
// into the result before returning.
ToolRun reg(const std::vector<std::string> &args, const std::string &input = "") {
  const std::string dir = wxtest::scratch_dir();
  std::string cmd = quote(wxtest::dist_bin() + "/wendax-reg");
  for (const auto &a : args) cmd += " " + quote(a);
  {
    // The inner scope closes the stream, so the input is on disk before the shell opens the file.
    std::ofstream in(dir + "/stdin.txt", std::ios::binary);
    in << input;
  }
  cmd += " <" + quote(dir + "/stdin.txt") + " >" + quote(dir + "/out.txt") + " 2>" + quote(dir + "/err.txt");
  ToolRun r;
  const int st = system(cmd.c_str());
  // A shell that did not exit normally gives -1, which matches neither the 0 nor the 1 the tests
  // expect.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(dir + "/out.txt");
  r.err = slurp(dir + "/err.txt");
  return r;
}

// Binary mode writes CRLF and UTF-16 bytes exactly as given, and the stream is closed on return,
// so the tool can read the whole file.
void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Uses the wide call so that string data comes back as UTF-16 bytes with any terminators, not
// converted to ANSI. The first query gets the size and the second the data. A missing key or value
// is reported as a marker string, which lets a test compare for absence and for content in the
// same way.
std::string read_raw(HKEY root, const char *key, const char16_t *name, DWORD *type) {
  wxp::ScopedHKey k;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, k.receive()) != ERROR_SUCCESS) return "<no key>";
  DWORD size = 0;
  if (RegQueryValueExW(k.get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<no value>";
  std::string data(size, '\0');
  RegQueryValueExW(k.get(), name, nullptr, type, reinterpret_cast<BYTE *>(data.data()), &size);
  return data;
}

}  // namespace

// add and query with each type; '-' options; the messages and exit statuses of failures.
TEST(WendaxReg, AddQueryAndFailures) {
  // Each row is used twice: its arguments are appended to an add command, and its line is later
  // looked for in a single query of the whole key. The rows mix "/" and "-" options and upper and
  // lower case type names; decimal 42 and 0x2A must both show as 0x2a. In the REG_MULTI_SZ row, \0
  // is a typed backslash and zero that separates the strings.
  struct Add {
    std::vector<std::string> args;
    std::string shown;  // the line query prints for the value
  } adds[] = {
      {{"/v", "Text", "/d", "a \"b\" c:\\x"}, "    Text    REG_SZ    a \"b\" c:\\x"},
      {{"-v", "Num", "-t", "reg_dword", "-d", "0x2A"}, "    Num    REG_DWORD    0x2a"},
      {{"/v", "Dec", "/t", "REG_DWORD", "/d", "42"}, "    Dec    REG_DWORD    0x2a"},
      {{"/v", "Q", "/t", "REG_QWORD", "/d", "0x100000000"}, "    Q    REG_QWORD    0x100000000"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"}, "    List    REG_MULTI_SZ    one\\0two"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff7F"}, "    Bin    REG_BINARY    00FF7F"},
      {{"/ve", "/d", "default"}, "    (Default)    REG_SZ    default"},
  };
  for (const auto &a : adds) {
    std::vector<std::string> args = {"add", "HKCU\\Software\\Tool"};
    args.insert(args.end(), a.args.begin(), a.args.end());
    ToolRun r = reg(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
  }
  // The lower-case path must reach the existing key: the query below still shows Software\Tool in
  // its first spelling, with Child beneath it.
  ASSERT_EQ(reg({"add", "hkcu\\software\\tool\\Child"}).status, 0);
  ToolRun q = reg({"query", "HKCU\\Software\\Tool"});
  ASSERT_EQ(q.status, 0) << q.err;
  // Looks for each line separately, so the test does not depend on the order in which values are
  // listed.
  for (const auto &a : adds) EXPECT_NE(q.out.find(a.shown + "\n"), std::string::npos) << a.shown << "\n" << q.out;
  EXPECT_NE(q.out.find("\nHKEY_CURRENT_USER\\Software\\Tool\\Child\n"), std::string::npos) << q.out;
  // The name is matched without regard to case but printed as stored: asking for num shows Num.
  ToolRun v = reg({"query", "HKEY_CURRENT_USER\\Software\\Tool", "/v", "num"});
  EXPECT_EQ(v.out, "\nHKEY_CURRENT_USER\\Software\\Tool\n    Num    REG_DWORD    0x2a\n");
  ASSERT_EQ(reg({"add", "HKCU\\Software\\Tool\\Child", "/v", "NUM", "/t", "REG_DWORD", "/d", "1"}).status, 0);
  // With /s the subkeys are searched too. Each key with a match prints its own heading, the parent
  // first, and each value keeps its own spelling (Num and NUM).
  ToolRun vs = reg({"query", "HKCU\\Software\\Tool", "/v", "Num", "/s"});
  EXPECT_EQ(vs.out,
            "\nHKEY_CURRENT_USER\\Software\\Tool\n    Num    REG_DWORD    0x2a\n"
            "\nHKEY_CURRENT_USER\\Software\\Tool\\Child\n    NUM    REG_DWORD    0x1\n");

  // The message is a fragment to be found in standard error. No row may change the key, because
  // the checks after the loop go on using it.
  struct Fail {
    std::vector<std::string> args;
    std::string message;
  } fails[] = {
      {{"query", "HKLM\\SOFTWARE\\Missing"}, "unable to find"},
      {{"query", "HKCU\\Software\\Tool", "/v", "absent"}, "unable to find"},
      {{"query", "HKXX\\Software"}, "Invalid key name"},
      {{"add", "HKCU\\Software\\Tool", "/v", "N", "/t", "REG_DWORD", "/d", "12x"}, "invalid number"},
      {{"add", "HKCU\\Software\\Tool", "/v", "N", "/t", "REG_BINARY", "/d", "abc"}, "odd number"},
      {{"add", "HKCU\\Software\\Tool", "/v", "N", "/t", "REG_WHAT"}, "unknown type"},
      {{"add", "HKCU\\Software\\Tool", "/v", "Num", "/d", "x"}, "cancelled"},  // exists, no /f, no answer
      {{"delete", "HKCU\\Software\\Tool"}, "cancelled"},
      {{"delete", "HKCU"}, "whole hive"},
      {{"frobnicate"}, "unknown operation"},
      {{"query", "HKCU\\Software\\Tool", "/z"}, "unknown option"},
      {{"query"}, "expected one key"},
      {{"import", "/nonexistent/file.reg"}, "cannot open"},
  };
  for (const auto &f : fails) {
    ToolRun r = reg(f.args);
    EXPECT_EQ(r.status, 1) << f.args[0];
    EXPECT_NE(r.err.find(f.message), std::string::npos) << f.args[0] << ": " << r.err;
  }
  // The key is still there after the refused delete; with an answer it goes.
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Tool"}).status, 0);
  // The answer arrives on standard input, so this delete needs no /f. The query after it fails
  // because the value is gone.
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Tool", "/v", "Dec"}, "yes\n").status, 0);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Tool", "/v", "Dec"}).status, 1);
  // /f skips the question that cancelled the same overwrite in the table above; the value goes
  // from 0x2a to 0x7.
  EXPECT_EQ(reg({"add", "HKCU\\Software\\Tool", "/v", "Num", "/t", "REG_DWORD", "/d", "7", "/f"}).status, 0);
  EXPECT_NE(reg({"query", "HKCU\\Software\\Tool", "/v", "Num"}).out.find("0x7"), std::string::npos);
  // /va removes the values but not the key itself, which the next delete still needs to find. That
  // delete must also cope with the subkey Child.
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Tool", "/va", "/f"}).status, 0);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Tool", "/ve"}).status, 1);
  EXPECT_EQ(reg({"delete", "HKCU\\Software\\Tool", "-f"}).status, 0);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Tool"}).status, 1);
  EXPECT_EQ(reg({"/?"}).status, 0);
}

// export, delete, import, export again: the same file, and the values byte for byte (strings
// that "..." cannot carry go as hex(1)).
TEST(WendaxReg, ExportImportRoundTrip) {
  {
    // The inner scope ends the life of the handle before the tool deletes the tree.
    wxp::ScopedHKey k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Round\\Trip\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.receive(), nullptr),
              ERROR_SUCCESS);
    const DWORD dw = 0xdeadbeef;
    const ULONGLONG qw = 7;
    const BYTE bin[100] = {1, 2, 3};
    // The data is raw bytes with an explicit length, because the embedded zeros would cut a plain
    // literal short. "def" takes 8 bytes: three UTF-16 units and a terminator. The 4 bytes of
    // "unterminated" are just a and b. The literal for "linebreak" is split so that the digit 2
    // does not become part of the \0 escape.
    struct V {
      const char16_t *name;
      DWORD type;
      std::string data;
    } values[] = {
        {u"", REG_SZ, std::string("d\0e\0f\0\0\0", 8)},
        {u"quote\"and\\slash", REG_SZ, std::string("x\0\0\0", 4)},
        {u"unterminated", REG_SZ, std::string("a\0b\0", 4)},
        {u"linebreak", REG_SZ, std::string("1\0\n\0" "2\0\0\0", 8)},
        {u"\u00e9t\u00e9", REG_SZ, std::string("\xe9\0\0\0", 4)},
        {u"dword", REG_DWORD, std::string(reinterpret_cast<const char *>(&dw), 4)},
        {u"qword", REG_QWORD, std::string(reinterpret_cast<const char *>(&qw), 8)},
        {u"binary", REG_BINARY, std::string(reinterpret_cast<const char *>(bin), sizeof bin)},
        {u"expand", REG_EXPAND_SZ, std::string("%\0X\0%\0\0\0", 8)},
        {u"multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
        {u"none", REG_NONE, ""},
    };
    for (const auto &v : values)
      ASSERT_EQ(RegSetValueExW(k.get(), v.name, 0, v.type, reinterpret_cast<const BYTE *>(v.data.data()),
                               static_cast<DWORD>(v.data.size())),
                ERROR_SUCCESS);
  }
  ASSERT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Round\\Other", REG_SZ, "other", 0), ERROR_SUCCESS);
  const std::string first = wxtest::scratch_dir() + "/first.reg", second = wxtest::scratch_dir() + "/second.reg";
  ToolRun e = reg({"export", "HKLM\\SOFTWARE\\Round", first});
  ASSERT_EQ(e.status, 0) << e.err;
  const std::string text = slurp(first);
  // rfind with position 0 tests for a prefix. The exported key gets its heading although it has no
  // values of its own, only subkeys.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Round]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"dword\"=dword:deadbeef\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"quote\\\"and\\\\slash\"=\"x\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"unterminated\"=hex(1):61,00,62,00\n"), std::string::npos) << text;
  // The number is written as its stored bytes, lowest first, so 7 is 07 followed by seven zero
  // bytes.
  EXPECT_NE(text.find("\"qword\"=hex(b):07,00,00,00,00,00,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"none\"=hex(0):\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",\\\n  "), std::string::npos) << "long binary data continues on the next line";

  // Deletes the tree first, so that the second export can only show what the import restored.
  ASSERT_EQ(reg({"delete", "HKLM\\SOFTWARE\\Round", "/f"}).status, 0);
  ToolRun i = reg({"import", first});
  ASSERT_EQ(i.status, 0) << i.err;
  ASSERT_EQ(reg({"export", "HKLM\\SOFTWARE\\Round", second}).status, 0);
  // Equal files alone would not reveal a loss that both exports share, so two of the values that
  // need the hexadecimal form are also read back byte for byte below.
  EXPECT_EQ(slurp(second), text);
  DWORD type = 0;
  EXPECT_EQ(read_raw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Round\\Trip\\Deep", u"unterminated", &type), std::string("a\0b\0", 4));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(read_raw(HKEY_LOCAL_MACHINE, "SOFTWARE\\Round\\Trip\\Deep", u"linebreak", &type),
            std::string("1\0\n\0" "2\0\0\0", 8));
  // An existing file is replaced only with /y (or a yes).
  EXPECT_EQ(reg({"export", "HKLM\\SOFTWARE\\Round", second}).status, 1);
  EXPECT_EQ(reg({"export", "HKLM\\SOFTWARE\\Round", second, "/y"}).status, 0);
}

// A file written by hand: UTF-16 with its byte-order mark, CRLF lines, comments, key and value
// deletions; a syntax error names its line and stops the import.
TEST(WendaxReg, ImportHandWrittenFiles) {
  // Setting a value in Sub creates Gone as well, so the deletion line in the file has a key with a
  // subkey to remove.
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Gone\\Sub", REG_SZ, "x", 0), ERROR_SUCCESS);
  // The text is held as UTF-8 and converted below; \xc3\xa9 is é. The value x is set and then
  // removed, which shows that lines take effect in order, and the hex data of b runs over two
  // lines.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
      "\"s\"=\"\xc3\xa9\"\r\n"
      "\"b\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "\"x\"=\"drop me\"\r\n"
      "\"x\"=-\r\n"
      "@=dword:00000010\r\n";
  std::u16string w = u"\xfeff";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xc3) {
      // Decodes a two-byte UTF-8 sequence: c3 gives 3 << 6 = 0xc0, a9 gives 0x29, together 0xe9.
      // The ++i consumes the second byte. No other lead byte is handled, so other non-ASCII text
      // added above would need more code here.
      w.push_back(static_cast<char16_t>(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f)));
    } else {
      w.push_back(c);
    }
  }
  const std::string file = wxtest::scratch_dir() + "/hand.reg";
  write_file(file, std::string(reinterpret_cast<const char *>(w.data()), w.size() * 2));
  ToolRun r = reg({"import", file});
  ASSERT_EQ(r.status, 0) << r.err;
  DWORD type = 0;
  EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Gone", u"", &type), "<no key>");
  EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hand", u"s", &type), std::string("\xe9\0\0\0", 4));
  EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hand", u"b", &type), "\x01\x02\x03");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hand", u"x", &type), "<no value>");
  EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hand", u"", &type), std::string("\x10\0\0\0", 4));

  // String data in hexadecimal: ANSI bytes in a REGEDIT4 file, UTF-16 in a version 5.00 file;
  // both store the same UTF-16 data.
  struct Hex {
    std::string header, expand, multi;
  } hexes[] = {
      {"REGEDIT4", "25,41,25,00", "61,00,62,00,00"},
      {"Windows Registry Editor Version 5.00", "25,00,41,00,25,00,00,00", "61,00,00,00,62,00,00,00,00,00"},
  };
  for (const auto &h : hexes) {
    SCOPED_TRACE(h.header);
    // These files use bare LF and no byte-order mark, unlike the one above, and must be accepted
    // too.
    write_file(file, h.header + "\n\n[HKEY_CURRENT_USER\\Software\\Hex]\n\"e\"=hex(2):" + h.expand +
                         "\n\"m\"=hex(7):" + h.multi + "\n");
    ToolRun hr = reg({"import", file});
    ASSERT_EQ(hr.status, 0) << hr.err;
    EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hex", u"e", &type), std::string("%\0A\0%\0\0\0", 8));
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(read_raw(HKEY_CURRENT_USER, "Software\\Hex", u"m", &type), std::string("a\0\0\0b\0\0\0\0\0", 10));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  }

  struct Bad {
    std::string body;
    std::string message;
  } bads[] = {
      {"REGEDIT5\n", "not a registry file"},
      {"Windows Registry Editor Version 5.00\n\"v\"=\"x\"\n", "line 2: value outside a key"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\Software\\B]\n\"v\"=dword:xyz\n", "line 3: bad dword"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\Software\\B]\n\"v\"=hex:0g\n", "line 3: bad hexadecimal"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\Software\\B\n", "line 2: key line without"},
      {"Windows Registry Editor Version 5.00\n[HKZZ\\Software\\B]\n", ":2: Invalid key name"},
  };
  for (const auto &b : bads) {
    write_file(file, b.body);
    ToolRun bad = reg({"import", file});
    EXPECT_EQ(bad.status, 1) << b.body;
    EXPECT_NE(bad.err.find(b.message), std::string::npos) << bad.err;
  }
}

namespace {

// Returns -1 when the key cannot be opened, so that an absent key differs from one with no
// subkeys. Only direct subkeys are counted.
int count_subkeys(HKEY root, const char *path) {
  wxp::ScopedHKey k;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, k.receive()) != ERROR_SUCCESS) return -1;
  DWORD n = 0;
  RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  return static_cast<int>(n);
}

// A file of `count` keys below HKCU\Software\Bulk, then `tail`.
std::string bulk_file(int count, const std::string &tail) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  for (int i = 0; i < count; ++i)
    text += "[HKEY_CURRENT_USER\\Software\\Bulk\\K" + std::to_string(i) + "]\n\"v\"=dword:00000001\n\n";
  return text + tail;
}

}  // namespace

// An import is all of the file or none of it: a failure late in the file, or a killed import,
// leaves none of its keys behind.
TEST(WendaxReg, ImportIsAllOrNothing) {
  const std::string file = wxtest::scratch_dir() + "/bulk.reg";
  // The bad root comes last, so 300 valid keys have been read before the import fails.
  write_file(file, bulk_file(300, "[HKEY_NOWHERE\\Software\\X]\n"));
  ToolRun bad = reg({"import", file});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(":903: Invalid key name: HKEY_NOWHERE\\Software\\X"), std::string::npos) << bad.err;
  // -1 means that even Bulk, which the file creates only as a parent, is absent.
  EXPECT_EQ(count_subkeys(HKEY_CURRENT_USER, "Software\\Bulk"), -1);

  // Killed while it runs: nothing, or everything once it had committed.
  const int kKeys = 20000;
  write_file(file, bulk_file(kKeys, ""));
  // exec makes the tool replace the background shell, so $! is the tool's own process and the kill
  // reaches it directly. The wait ensures it has ended before the keys are counted, and the final
  // true keeps the status 0 whether or not the kill found it running.
  const std::string cmd = "exec " + quote(wxtest::dist_bin() + "/wendax-reg") + " import " + quote(file) +
                          " >/dev/null 2>&1 & pid=$!; sleep 0.1; kill -9 $pid 2>/dev/null; wait $pid; true";
  ASSERT_EQ(system(("sh -c " + quote(cmd)).c_str()), 0);
  const int left = count_subkeys(HKEY_CURRENT_USER, "Software\\Bulk");
  // The kill may land before or after the commit depending on the machine's speed, so both
  // outcomes pass; any number in between does not.
  EXPECT_TRUE(left == -1 || left == kKeys) << left << " keys left behind";

  // The store must still accept a full import after the kill, whichever outcome it had.
  ToolRun good = reg({"import", file});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(count_subkeys(HKEY_CURRENT_USER, "Software\\Bulk"), kKeys);
}

// Deep trees: the store refuses keys below 512 levels; export and query walk a deep tree (here
// written into the hive file directly, as an older store accepted it) without recursing.
TEST(WendaxReg, DeepTreesAreRefusedOrWalkedWithoutRecursion) {
  std::string path = "Software\\Deep";
  // Software\Deep is two levels, and the 510 rounds from 3 to 512 bring the path to exactly 512,
  // the deepest that is accepted.
  for (int i = 3; i <= 512; ++i) path += "\\K";
  wxp::ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(),
                            nullptr),
            ERROR_SUCCESS);
  wxp::ScopedHKey deeper;
  // One level below an open handle: the limit counts from the root, not from the handle. The next
  // call tries two extra levels in one path.
  EXPECT_EQ(RegCreateKeyExA(k.get(), "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, deeper.receive(), nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\K\\K").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            deeper.receive(), nullptr),
            ERROR_BAD_PATHNAME);
  ToolRun add = reg({"add", "HKCU\\" + path + "\\K"});
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("deeper than the registry's 512 levels"), std::string::npos) << add.err;

  // 3,000 more levels straight into the hive file.
  const std::string hive = std::string(getenv("WENDAX_REGISTRY")) + "/user.db";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
  // Waits up to ten seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  std::string folded;
  // The path column is searched in upper case. Folding a to z is enough here because this path is
  // plain ASCII.
  for (char c : path) folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE path = ?1", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, folded.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  sqlite3_int64 parent = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  // One transaction covers all 3,000 inserts, which avoids a commit for each row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, fold, path, mtime) VALUES (?1, 'K', 'K', ?2, 0)",
                               -1, &st, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 3000; ++i) {
    folded += "\\K";
    // A statement that has been stepped must be reset before it takes new bindings.
    // SQLITE_TRANSIENT makes SQLite copy the path, which changes in the next round.
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, parent);
    sqlite3_bind_text(st, 2, folded.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    // The row just added becomes the parent of the next one, which builds a single chain. This
    // relies on the id column being the rowid.
    parent = sqlite3_last_insert_rowid(db);
  }
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // A small stack makes any recursion per level fail.
  const std::string out = wxtest::scratch_dir() + "/deep.reg";
  // The arguments are already shell text, so the key is quoted here by hand. The second element is
  // spelled as std::string because both must have the same type for the list to be deduced.
  for (const std::string &args :
       {"export 'HKCU\\Software\\Deep' " + quote(out) + " /y", std::string("query 'HKCU\\Software\\Deep' /s")}) {
    // The limit is in kilobytes and set in the shell; exec carries it over to the tool, and this
    // process keeps its own stack size.
    const std::string cmd = "ulimit -s 256; exec " + quote(wxtest::dist_bin() + "/wendax-reg") + " " + args +
                            " >/dev/null 2>" + quote(wxtest::scratch_dir() + "/deep.err");
    EXPECT_EQ(system(("sh -c " + quote(cmd)).c_str()), 0) << args << ": " << slurp(wxtest::scratch_dir() + "/deep.err");
  }
  const std::string text = slurp(out);
  // Each exported key has one heading with a "[". Levels 2 to 512 are 511 keys, and 3,000 were
  // inserted below them. No name contains a bracket, so the count is exact.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '[')), 3000 + 511);
}

// Names are shown with their control characters escaped, never raw to the terminal.
TEST(WendaxReg, ControlCharactersInNamesAreEscaped) {
  // The name holds the terminal sequence for clearing the screen: an escape character followed by
  // [2J.
  wxp::ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Esc\\a\x1b[2Jb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.receive(), nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(k.get(), "v\r\x07", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4), ERROR_SUCCESS);
  ToolRun q = reg({"query", "HKCU\\Software\\Esc", "/s"});
  ASSERT_EQ(q.status, 0) << q.err;
  // Only the control characters change, each to \x and two lower-case digits: carriage return
  // becomes \x0d and bell \x07. The printable [2J stays as it is.
  EXPECT_EQ(q.out,
            "\nHKEY_CURRENT_USER\\Software\\Esc\n"
            "\nHKEY_CURRENT_USER\\Software\\Esc\\a\\x1b[2Jb\n    v\\x0d\\x07    REG_DWORD    0x1\n");
  // Here the name comes from the command line and not from the store; error messages must escape
  // it as well.
  ToolRun missing = reg({"query", "HKCU\\Software\\Esc\\\x1b]0;x\x07"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("\\x1b]0;x\\x07"), std::string::npos) << missing.err;
}

// A store folder that others can write to, or a link at a hive's name, is refused with a message
// that names the folder or file and the fix; new folders are private and hives 0600.
TEST(WendaxReg, StoreFolderAndHiveFilesAreTrustedOnlyWhenPrivate) {
  const std::string base = wxtest::scratch_dir() + "/trust";
  struct Case {
    std::string setup;     // shell commands preparing $D
    std::string expected;  // in standard error
  } cases[] = {
      {"mkdir -p \"$D\" && chmod 777 \"$D\"", "can be written by other users; make it private with: chmod 700 '"},
      {"mkdir -p \"$D\" && chmod 700 \"$D\" && ln -s \"$D/elsewhere\" \"$D/machine.db\"",
       "/machine.db is a symbolic link, which the store does not follow; remove it"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string dir = base + std::to_string(++n);
    // The mode is set by chmod after mkdir, since a mode given at creation would be reduced by the
    // umask.
    ASSERT_EQ(system(("D=" + quote(dir) + "; " + c.setup).c_str()), 0);
    // The assignment before the command applies to the tool alone, so this process keeps its own
    // store. The error file lies beside the folder, not in it.
    const std::string cmd = "WENDAX_REGISTRY=" + quote(dir) + " " + quote(wxtest::dist_bin() + "/wendax-reg") +
                            " add 'HKLM\\SOFTWARE\\X' >/dev/null 2>" + quote(dir + ".err");
    const int st = system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(st), 1) << c.setup;
    const std::string err = slurp(dir + ".err");
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_NE(err.find(dir), std::string::npos) << err;
    EXPECT_NE(err.find("Access is denied."), std::string::npos) << err;
    // The link points at a file that does not exist. Opening a hive through it would create that
    // file, so its absence shows that the link was not followed.
    EXPECT_EQ(system(("test -e " + quote(dir + "/elsewhere")).c_str()) == 0, false) << "the link was followed";
  }

  // A fresh store: private folders, private hives (and an older 0644 hive is made private).
  const std::string fresh = base + "-new/a/b";
  ASSERT_EQ(system(("mkdir -p " + quote(base + "-new")).c_str()), 0);
  {
    // Declared before the key handle, so it is destroyed after it: the variable still names the
    // fresh store when the handle goes.
    const wxtest::ScopedEnv env("WENDAX_REGISTRY", fresh);
    wxp::ScopedHKey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(),
                              nullptr),
              ERROR_SUCCESS);
  }
  // Keeps only the permission bits. A path that cannot be examined gives -1, which equals no
  // expected mode.
  auto mode = [](const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(base + "-new/a"), 0700);
  EXPECT_EQ(mode(fresh), 0700);
  EXPECT_EQ(mode(fresh + "/user.db"), 0600);
  // Passes whether or not machine.db exists, because the block above wrote only to
  // HKEY_CURRENT_USER.
  ASSERT_EQ(chmod((fresh + "/machine.db").c_str(), 0644) == 0 || mode(fresh + "/machine.db") == -1, true);
  // An empty file is a valid empty SQLite database, so this serves as an existing hive with mode
  // 0644. Creating a key in HKEY_CURRENT_CONFIG makes the store open it, after which its mode must
  // be 0600.
  ASSERT_EQ(system(("touch " + quote(fresh + "/config.db") + " && chmod 644 " + quote(fresh + "/config.db")).c_str()),
            0);
  {
    const wxtest::ScopedEnv env("WENDAX_REGISTRY", fresh);
    wxp::ScopedHKey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_CONFIG, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(mode(fresh + "/config.db"), 0600);
}
