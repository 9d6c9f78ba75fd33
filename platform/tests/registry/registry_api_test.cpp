// The registry API in one process: types and sizes, names, rights, deletion, statistics and the
// merged HKEY_CLASSES_ROOT.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "winreg.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"
#include "wx_test.h"

using wxp::ScopedHKey;

namespace {

ScopedHKey create(HKEY parent, const char16_t *path, REGSAM sam = KEY_ALL_ACCESS) {
  ScopedHKey k;
  EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, sam, nullptr, k.receive(), nullptr), ERROR_SUCCESS)
      << wxp::utf16_to_utf8(path);
  return k;
}

LSTATUS open(HKEY parent, const char16_t *path, REGSAM sam, ScopedHKey &k) {
  return RegOpenKeyExW(parent, path, 0, sam, k.receive());
}

std::string bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }
std::string wbytes(std::u16string_view s) { return bytes(s.data(), s.size() * 2); }

// Reads a value through the W form: type and exact stored bytes.
LSTATUS read_w(HKEY k, const char16_t *name, DWORD *type, std::string *data) {
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
  if (st != ERROR_SUCCESS) return st;
  data->assign(size, '\0');
  st = RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE *>(data->data()), &size);
  data->resize(size);
  return st;
}

std::vector<std::string> subkeys_a(HKEY k) {
  std::vector<std::string> out;
  char name[512];
  for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) out.push_back(name);
  return out;
}

std::vector<std::string> values_a(HKEY k) {
  std::vector<std::string> out;
  char name[512];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    if (RegEnumValueA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, cch);
  }
  return out;
}

}  // namespace

// Every type comes back byte for byte with its type, through both forms for non-strings.
TEST(RegistryValues, TypesRoundTripByteForByte) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Test\\Types");
  const DWORD dw = 0x12345678;
  const ULONGLONG qw = 0x1122334455667788ull;
  const std::string bin("\x00\x01\xfe\xff", 4);
  struct Case {
    const char16_t *name;
    DWORD type;
    std::string data;
  } cases[] = {
      {u"sz", REG_SZ, wbytes(std::u16string_view(u"h\u00e9llo", 6))},
      {u"sz-unterminated", REG_SZ, wbytes(u"abc")},
      {u"expand", REG_EXPAND_SZ, wbytes(std::u16string_view(u"%HOME%\\x\0", 9))},
      {u"multi", REG_MULTI_SZ, wbytes(std::u16string_view(u"a\0bc\0\0", 6))},
      {u"dword", REG_DWORD, bytes(&dw, 4)},
      {u"qword", REG_QWORD, bytes(&qw, 8)},
      {u"binary", REG_BINARY, bin},
      {u"none", REG_NONE, ""},
      {u"odd-sz", REG_SZ, "abc"},  // odd byte count kept as written
  };
  for (const auto &c : cases) {
    ASSERT_EQ(RegSetValueExW(k.get(), c.name, 0, c.type, reinterpret_cast<const BYTE *>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(wxp::utf16_to_utf8(c.name));
    DWORD type = 99;
    std::string data;
    ASSERT_EQ(read_w(k.get(), c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
    if (c.type == REG_DWORD || c.type == REG_QWORD || c.type == REG_BINARY) {
      std::string a(64, '\0');
      DWORD size = 64;
      const std::string name = wxp::utf16_to_utf8(c.name);
      ASSERT_EQ(RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(a.data()), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(a.substr(0, size), c.data);
    }
  }
}

// Strings stored without their terminator: the size is the stored one, and the terminator is
// added after the data where the buffer has room for it.
TEST(RegistryValues, MissingTerminatorsAreAddedWhereThereIsRoom) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Test\\Unterminated");
  struct Case {
    const char16_t *name;
    DWORD type;
    std::u16string stored;
    std::u16string with_room;  // what a large buffer holds after the stored data
  } cases[] = {
      {u"sz", REG_SZ, std::u16string(u"abc", 3), std::u16string(u"abc\0", 4)},
      {u"ex", REG_EXPAND_SZ, std::u16string(u"%x%", 3), std::u16string(u"%x%\0", 4)},
      {u"multi", REG_MULTI_SZ, std::u16string(u"a\0b", 3), std::u16string(u"a\0b\0\0", 5)},
      {u"multi1", REG_MULTI_SZ, std::u16string(u"a\0b\0", 4), std::u16string(u"a\0b\0\0", 5)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(wxp::utf16_to_utf8(c.name));
    const DWORD stored = DWORD(c.stored.size() * 2);
    ASSERT_EQ(RegSetValueExW(k.get(), c.name, 0, c.type, reinterpret_cast<const BYTE *>(c.stored.data()), stored),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(k.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, stored);
    char16_t buf[16];
    std::fill(std::begin(buf), std::end(buf), u'x');
    size = stored;  // exactly the data: no room for a terminator
    ASSERT_EQ(RegQueryValueExW(k.get(), c.name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, stored);
    EXPECT_EQ(buf[c.stored.size()], u'x');
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(k.get(), c.name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, stored);
    EXPECT_EQ(std::u16string(buf, c.with_room.size()), c.with_room);
    char a[16];
    std::fill(std::begin(a), std::end(a), 'x');
    size = sizeof a;
    ASSERT_EQ(RegQueryValueExA(k.get(), wxp::utf16_to_utf8(c.name).c_str(), nullptr, &type,
                               reinterpret_cast<BYTE *>(a), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, DWORD(c.stored.size()));
    EXPECT_EQ(std::string(a, c.with_room.size()), wxp::utf16_to_utf8(c.with_room));
    // Enumeration reads the same way.
    char16_t name[16];
    DWORD cch = 16;
    size = sizeof buf;
    std::fill(std::begin(buf), std::end(buf), u'x');
    for (DWORD i = 0; RegEnumValueW(k.get(), i, name, &cch, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) ==
                      ERROR_SUCCESS;
         ++i, cch = 16, size = sizeof buf) {
      if (std::u16string(name) != c.name) continue;
      EXPECT_EQ(size, stored);
      EXPECT_EQ(std::u16string(buf, c.with_room.size()), c.with_room);
    }
  }
  // Enumeration: the type and the size of the data come back with ERROR_MORE_DATA, for a short
  // data buffer and for a short name buffer alike.
  char16_t name[2];
  DWORD cch = 2, type = 0, size = 2;
  BYTE data[2];
  EXPECT_EQ(RegEnumValueW(k.get(), 0, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 6u);
  cch = 16;
  char16_t long_name[16];
  size = 2;
  type = 0;
  EXPECT_EQ(RegEnumValueW(k.get(), 2, long_name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(size, 6u);
}

// Size queries, ERROR_MORE_DATA with the needed size, parameter errors, missing values.
TEST(RegistryValues, BufferSizesAndErrors) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Test\\Sizes");
  const char16_t text[] = u"12345";  // 12 bytes with the terminator
  ASSERT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 12u);

  BYTE buf[64];
  struct Case {
    DWORD given;
    LSTATUS status;
    DWORD size_after;
  } cases[] = {{0, ERROR_MORE_DATA, 12}, {11, ERROR_MORE_DATA, 12}, {12, ERROR_SUCCESS, 12}, {64, ERROR_SUCCESS, 12}};
  for (const auto &c : cases) {
    size = c.given;
    type = 0;
    EXPECT_EQ(RegQueryValueExW(k.get(), u"v", nullptr, &type, buf, &size), c.status) << c.given;
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "the type is reported with ERROR_MORE_DATA too";
  }
  EXPECT_EQ(RegQueryValueExW(k.get(), u"v", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(k.get(), u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // Data that cannot be read.
  EXPECT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(k.get(), "v", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);
  // Data that cannot be read.
  EXPECT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(k.get(), "v", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);
  size = 7;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"missing", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 7u) << "out-parameters are left alone on failure";
  EXPECT_EQ(RegQueryValueExW(k.get(), nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND)
      << "a key without a default value";
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x7777), u"v", nullptr, &type, nullptr, &size),
            ERROR_INVALID_HANDLE);
}

// A-form strings: stored as UTF-16, returned as UTF-8 with the UTF-8 byte size.
TEST(RegistryValues, AnsiStringsAreStoredAsUtf16) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Test\\Ansi");
  const char utf8[] = "\xe6\x97\xa5\xe6\x9c\xac";  // two CJK characters: 6 UTF-8 bytes, 4 UTF-16 bytes
  struct Case {
    const char *name;
    const char *data;
    DWORD cb;
    std::u16string stored;
  } cases[] = {
      {"with-nul", "abc", 4, std::u16string(u"abc\0", 4)},
      {"without-nul", "abc", 3, u"abc"},
      {"cjk", utf8, sizeof utf8, std::u16string(u"\u65e5\u672c\0", 3)},
      {"empty", "", 1, std::u16string(u"\0", 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExA(k.get(), c.name, 0, REG_SZ, reinterpret_cast<const BYTE *>(c.data), c.cb), ERROR_SUCCESS);
    DWORD type = 0;
    std::string w;
    ASSERT_EQ(read_w(k.get(), wxp::utf8_to_utf16(c.name).c_str(), &type, &w), ERROR_SUCCESS);
    EXPECT_EQ(w, wbytes(c.stored));
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(k.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.cb) << "the size of the UTF-8 form";
    std::string a(size, 'x');
    ASSERT_EQ(RegQueryValueExA(k.get(), c.name, nullptr, &type, reinterpret_cast<BYTE *>(a.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(a, std::string(c.data, c.cb));
  }
  // W data read through A, with a buffer one byte short.
  const char16_t w[] = u"\u00e9t\u00e9";  // 8 bytes in UTF-16, 6 in UTF-8
  ASSERT_EQ(RegSetValueExW(k.get(), u"wide", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(w), sizeof w),
            ERROR_SUCCESS);
  char buf[16];
  DWORD size = 5;
  EXPECT_EQ(RegQueryValueExA(k.get(), "wide", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k.get(), "wide", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "\xc3\xa9t\xc3\xa9");
}

// Names compare without regard to case (ASCII and beyond) and keep their first spelling.
TEST(RegistryNames, CaseInsensitiveAndSpellingKept) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\MixedCase\\\u00c9t\u00e9");
  struct Case {
    const char16_t *path;
  } opens[] = {{u"SOFTWARE\\mixedcase\\\u00c9T\u00c9"}, {u"software\\MIXEDCASE\\\u00e9t\u00e9"},
               {u"Software\\MixedCase\\\u00c9t\u00e9\\"}};
  for (const auto &c : opens) {
    ScopedHKey o;
    EXPECT_EQ(open(HKEY_CURRENT_USER, c.path, KEY_READ, o), ERROR_SUCCESS) << wxp::utf16_to_utf8(c.path);
  }
  DWORD disp = 0;
  ScopedHKey again;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\MIXEDCASE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            again.receive(), &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(subkeys_a(again.get()), std::vector<std::string>{"\xc3\x89t\xc3\xa9"});

  const DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExW(k.get(), u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), u"VALUE", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&two), 4), ERROR_SUCCESS);
  EXPECT_EQ(values_a(k.get()), std::vector<std::string>{"Value"});
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k.get(), "vAlUe", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);

  // Letters of other scripts: the upper-case spelling opens the key made in lower case; letters
  // that only look alike, or have no case, stay apart.
  struct Pair {
    const char16_t *created, *opened;
    LSTATUS status;
  } pairs[] = {
      {u"\u0491", u"\u0490", ERROR_SUCCESS},  // Ukrainian ghe with upturn
      {u"\u1ea1", u"\u1ea0", ERROR_SUCCESS},  // Vietnamese a with dot below
      {u"\u03cc", u"\u038c", ERROR_SUCCESS},  // Greek omicron with tonos
      {u"\u0561", u"\u0531", ERROR_SUCCESS},  // Armenian ayb
      {u"\u01ce", u"\u01cd", ERROR_SUCCESS},  // a with caron
      {u"\u2170", u"\u2160", ERROR_SUCCESS},  // Roman numeral one
      {u"\u0131", u"I", ERROR_FILE_NOT_FOUND},  // dotless i is not I
      {u"\u017f", u"S", ERROR_FILE_NOT_FOUND},  // long s is not S
      {u"\u017f", u"\u017d", ERROR_FILE_NOT_FOUND},  // nor Z with caron
      {u"\u00df", u"SS", ERROR_FILE_NOT_FOUND},
  };
  ScopedHKey scripts = create(HKEY_CURRENT_USER, u"Software\\MixedCase\\Scripts");
  for (const auto &p : pairs) {
    SCOPED_TRACE(wxp::utf16_to_utf8(p.created) + " / " + wxp::utf16_to_utf8(p.opened));
    ScopedHKey made = create(scripts.get(), p.created);
    ScopedHKey o;
    EXPECT_EQ(open(scripts.get(), p.opened, KEY_READ, o), p.status);
  }
}

// Subkeys enumerate sorted without regard to case; values in creation order, an overwrite
// keeping its place; deleted entries leave no gap.
TEST(RegistryNames, EnumerationOrder) {
  ScopedHKey k = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
  for (const char16_t *n : {u"beta", u"Alpha", u"gamma", u"BETA2", u"_x"}) create(k.get(), n);
  EXPECT_EQ(subkeys_a(k.get()), (std::vector<std::string>{"Alpha", "beta", "BETA2", "gamma", "_x"}));
  const DWORD v = 0;
  for (const char *n : {"z", "a", "m", "Z"})
    ASSERT_EQ(RegSetValueExA(k.get(), n, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(values_a(k.get()), (std::vector<std::string>{"z", "a", "m"}));
  ASSERT_EQ(RegDeleteValueA(k.get(), "A"), ERROR_SUCCESS);
  EXPECT_EQ(values_a(k.get()), (std::vector<std::string>{"z", "m"}));
  ASSERT_EQ(RegDeleteKeyW(k.get(), u"BETA"), ERROR_SUCCESS);
  EXPECT_EQ(subkeys_a(k.get()), (std::vector<std::string>{"Alpha", "BETA2", "gamma", "_x"}));

  char name[8];
  EXPECT_EQ(RegEnumKeyA(k.get(), 0, name, 5), ERROR_MORE_DATA) << "Alpha needs 6 bytes";
  EXPECT_EQ(RegEnumKeyA(k.get(), 0, name, 6), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyA(k.get(), 4, name, 6), ERROR_NO_MORE_ITEMS);
  char16_t wname[8];
  DWORD cch = 8;
  FILETIME ft{};
  EXPECT_EQ(RegEnumKeyExW(k.get(), 1, wname, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wname, cch), u"BETA2");
  EXPECT_NE(ft.dwHighDateTime, 0u);
}

// Invalid names and paths are refused; no path leaves its hive.
TEST(RegistryNames, LimitsAndInvalidPaths) {
  ScopedHKey base = create(HKEY_CURRENT_USER, u"Software\\Limits");
  const std::u16string c255(255, u'k'), c256(256, u'k');
  struct Case {
    std::u16string path;
    LSTATUS status;
  } cases[] = {
      {c255, ERROR_SUCCESS},
      {u"a\\" + c255, ERROR_SUCCESS},
      {c256, ERROR_INVALID_PARAMETER},
      {u"\\lead", ERROR_BAD_PATHNAME},
      {u"a\\\\b", ERROR_BAD_PATHNAME},
      {u"trail\\", ERROR_SUCCESS},
  };
  for (const auto &c : cases) {
    ScopedHKey k;
    EXPECT_EQ(RegCreateKeyExW(base.get(), c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr),
              c.status)
        << wxp::utf16_to_utf8(c.path);
  }
  const std::u16string n16383(16383, u'v'), n16384(16384, u'v');
  const DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(base.get(), n16383.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(base.get(), n16384.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
            ERROR_INVALID_PARAMETER);

  // ".." is an ordinary name: it stays below the key it was created under.
  ScopedHKey dots = create(base.get(), u"..\\..\\escape");
  ScopedHKey outside;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"escape", KEY_READ, outside), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Limits\\..\\..\\escape", KEY_READ, outside), ERROR_SUCCESS);
  // Machine and user hives are apart.
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"Software\\Limits", KEY_READ, outside), ERROR_FILE_NOT_FOUND);
}

// What a handle may do depends on the rights it was opened with.
TEST(RegistryRights, HandlesEnforceTheirAccess) {
  create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights\\Child");
  const DWORD v = 7;
  struct Case {
    REGSAM sam;
    LSTATUS query, set, remove, enum_keys;
  } cases[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {MAXIMUM_ALLOWED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  {
    ScopedHKey w = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights");
    ASSERT_EQ(RegSetValueExW(w.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sam);
    ScopedHKey k;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", c.sam, k), ERROR_SUCCESS);
    DWORD size = 4, got = 0;
    EXPECT_EQ(RegQueryValueExW(k.get(), u"v", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size), c.query);
    EXPECT_EQ(RegSetValueExW(k.get(), u"w", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), c.set);
    EXPECT_EQ(RegDeleteValueW(k.get(), u"w"), c.remove);
    char16_t name[16];
    EXPECT_EQ(RegEnumKeyW(k.get(), 0, name, 16), c.enum_keys);
  }
}

// Only leaf keys are deleted; RegDeleteTree takes whole trees; handles to deleted keys fail.
TEST(RegistryDelete, LeafOnlyTreesAndDeletedHandles) {
  ScopedHKey parent = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent\\Child");
  ScopedHKey parent_handle;
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent", KEY_ALL_ACCESS, parent_handle), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);

  // The child goes; its open handle now reports the deletion for every operation.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\del\\parent\\child"), ERROR_SUCCESS);
  DWORD size = 0, count = 0;
  const DWORD v = 1;
  char16_t name[8];
  EXPECT_EQ(RegQueryValueExW(parent.get(), u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(parent.get(), u"x", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyW(parent.get(), 0, name, 8), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  ScopedHKey below;
  EXPECT_EQ(RegCreateKeyExW(parent.get(), u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, below.receive(), nullptr),
            ERROR_KEY_DELETED);
  // A new key of the same name is another key: the old handle stays deleted.
  ScopedHKey reborn = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent\\Child");
  EXPECT_EQ(RegQueryValueExW(parent.get(), u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);

  // A tree with values and subkeys goes at once.
  const DWORD d = 5;
  ScopedHKey deep = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent\\A\\B\\C");
  ASSERT_EQ(RegSetValueExW(deep.get(), u"d", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&d), 4), ERROR_SUCCESS);
  ScopedHKey sibling = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent2");  // shares the name's prefix
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent"), ERROR_SUCCESS);
  ScopedHKey probe;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent", KEY_READ, probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent2", KEY_READ, probe), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(deep.get(), u"d", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(parent_handle.get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Parent"), ERROR_FILE_NOT_FOUND);

  // RegDeleteTree with no subkey empties the key itself, which stays.
  ScopedHKey keep = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Keep\\Sub");
  ScopedHKey keep_h = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Keep");
  ASSERT_EQ(RegSetValueExW(keep_h.get(), u"d", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&d), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(keep_h.get(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryInfoKeyW(keep_h.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, &size, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
}

// RegQueryInfoKey: counts and longest names in characters (W) or UTF-8 bytes (A), largest data
// as each form returns it; buffers sized from the A figures hold every A result.
TEST(RegistryInfo, StatisticsOfBothForms) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Info");
  create(k.get(), u"short");
  create(k.get(), u"\u65e5\u672c\u8a9e");  // 3 characters, 9 UTF-8 bytes
  const char16_t big[] = u"\u00e9\u00e9\u00e9\u00e9";  // 10 bytes W, 9 bytes A
  const char16_t cjk[] = u"\u65e5\u65e5";              // 6 bytes W, 7 bytes A
  const BYTE bin[7] = {};
  ASSERT_EQ(RegSetValueExW(k.get(), u"\u00e9\u00e9", 0, REG_SZ, reinterpret_cast<const BYTE *>(big), sizeof big),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), u"c", 0, REG_SZ, reinterpret_cast<const BYTE *>(cjk), sizeof cjk), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), u"bin", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);

  DWORD subkeys = 0, max_sub = 0, max_class = 9, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, &max_sub, &max_class, &values, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  EXPECT_EQ(max_sub, 5u);
  EXPECT_EQ(max_class, 0u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(max_name, 3u);
  EXPECT_EQ(max_data, 10u);
  ASSERT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_sub, 9u);
  EXPECT_EQ(max_name, 4u);
  EXPECT_EQ(max_data, 9u);

  // Enumerating with exactly those sizes (+1 for the terminator) succeeds for every entry.
  std::vector<char> name(max_name + 1), sub(max_sub + 1);
  std::vector<BYTE> data(max_data + 1);
  for (DWORD i = 0; i < values; ++i) {
    DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size());
    EXPECT_EQ(RegEnumValueA(k.get(), i, name.data(), &cch, nullptr, nullptr, data.data(), &cb), ERROR_SUCCESS) << i;
  }
  for (DWORD i = 0; i < subkeys; ++i)
    EXPECT_EQ(RegEnumKeyA(k.get(), i, sub.data(), static_cast<DWORD>(sub.size())), ERROR_SUCCESS) << i;
}

// RegCreateKeyEx stores the class of a key it creates; RegQueryInfoKey reports it and the longest
// class of the subkeys.
TEST(RegistryInfo, KeyClasses) {
  ScopedHKey parent = create(HKEY_CURRENT_USER, u"Software\\Classy");
  ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExW(parent.get(), u"child", 0, const_cast<LPWSTR>(u"Widget"), 0, KEY_ALL_ACCESS, nullptr,
                            k.receive(), nullptr),
            ERROR_SUCCESS);
  ScopedHKey other;
  ASSERT_EQ(RegCreateKeyExA(parent.get(), "\xc3\xa9l\xc3\xa8ve", 0, const_cast<LPSTR>("\xc3\xa9t\xc3\xa9"), 0,
                            KEY_ALL_ACCESS, nullptr, other.receive(), nullptr),
            ERROR_SUCCESS);
  char16_t cls[16];
  DWORD cch = 16;
  ASSERT_EQ(RegQueryInfoKeyW(k.get(), cls, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(cls), u"Widget");
  EXPECT_EQ(cch, 6u);
  cch = 6;
  EXPECT_EQ(RegQueryInfoKeyW(k.get(), cls, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(cch, 6u) << "the length needed, without the terminator";
  char acls[16];
  cch = 16;
  ASSERT_EQ(RegQueryInfoKeyA(other.get(), acls, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(acls, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(cch, 5u);
  DWORD max_class = 0;
  ASSERT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &max_class, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_class, 6u);
  ASSERT_EQ(RegQueryInfoKeyA(parent.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &max_class, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_class, 6u) << "UTF-8 bytes of the longest";
  // Enumeration gives each subkey's class.
  char16_t name[16];
  for (DWORD i = 0;; ++i) {
    DWORD ncch = 16;
    cch = 16;
    if (RegEnumKeyExW(parent.get(), i, name, &ncch, nullptr, cls, &cch, nullptr) != ERROR_SUCCESS) break;
    EXPECT_EQ(std::u16string(cls), std::u16string(name) == u"child" ? u"Widget" : u"\u00e9t\u00e9");
  }
  DWORD ncch = 16;
  cch = 2;
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, name, &ncch, nullptr, cls, &cch, nullptr), ERROR_MORE_DATA);

  // Opening an existing key keeps its class; a key created again after deletion has none.
  ScopedHKey again;
  ASSERT_EQ(RegCreateKeyExW(parent.get(), u"child", 0, const_cast<LPWSTR>(u"Other"), 0, KEY_ALL_ACCESS, nullptr,
                            again.receive(), nullptr),
            ERROR_SUCCESS);
  cch = 16;
  ASSERT_EQ(RegQueryInfoKeyW(again.get(), cls, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(cls), u"Widget");
  ASSERT_EQ(RegDeleteKeyW(parent.get(), u"child"), ERROR_SUCCESS);
  ScopedHKey fresh = create(parent.get(), u"child");
  cch = 16;
  ASSERT_EQ(RegQueryInfoKeyW(fresh.get(), cls, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cch, 0u);
  EXPECT_EQ(std::u16string(cls), u"");
}

// HKEY_CLASSES_ROOT: the user's classes over the machine's.
TEST(RegistryClassesRoot, MergedView) {
  ScopedHKey m = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Both");
  ScopedHKey u = create(HKEY_CURRENT_USER, u"Software\\Classes\\BOTH");
  ScopedHKey mo = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\MachineOnly");
  ScopedHKey uo = create(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly");
  auto set_sz = [](HKEY k, const char16_t *name, const char16_t *text) {
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                             static_cast<DWORD>((wxp::u16len(text) + 1) * 2)),
              ERROR_SUCCESS);
  };
  set_sz(m.get(), u"shared", u"machine");
  set_sz(u.get(), u"shared", u"user");
  set_sz(m.get(), u"m", u"machine");
  set_sz(u.get(), u"u", u"user");

  ScopedHKey both;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u"both", KEY_ALL_ACCESS, both), ERROR_SUCCESS);
  auto read = [](HKEY k, const char16_t *name) {
    DWORD type;
    std::string data;
    LSTATUS st = read_w(k, name, &type, &data);
    return st == ERROR_SUCCESS ? data : "status " + std::to_string(st);
  };
  EXPECT_EQ(read(both.get(), u"shared"), wbytes(std::u16string(u"user\0", 5))) << "reads prefer the user side";
  EXPECT_EQ(read(both.get(), u"m"), wbytes(std::u16string(u"machine\0", 8)));
  EXPECT_EQ(values_a(both.get()), (std::vector<std::string>{"shared", "u", "m"}));

  // A write to a key on both sides goes to the machine side.
  set_sz(both.get(), u"new", u"written");
  EXPECT_EQ(read(m.get(), u"new"), wbytes(std::u16string(u"written\0", 8)));
  EXPECT_EQ(read(u.get(), u"new"), "status 2");
  // A key only the user has takes the write itself.
  ScopedHKey user_only;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u"UserOnly", KEY_ALL_ACCESS, user_only), ERROR_SUCCESS);
  set_sz(user_only.get(), u"w", u"x");
  EXPECT_EQ(read(uo.get(), u"w"), wbytes(std::u16string(u"x\0", 2)));
  // New keys: below a user-only key on the user side, else on the machine side.
  create(user_only.get(), u"Sub\\Deeper");
  ScopedHKey probe;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly\\Sub\\Deeper", KEY_READ, probe), ERROR_SUCCESS);
  create(HKEY_CLASSES_ROOT, u"Fresh\\Key");
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Fresh\\Key", KEY_READ, probe), ERROR_SUCCESS);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Classes\\Fresh", KEY_READ, probe), ERROR_FILE_NOT_FOUND);
  ScopedHKey via_classes = create(HKEY_CLASSES_ROOT, u"UserOnly\\Other");
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly\\Other", KEY_READ, probe), ERROR_SUCCESS);

  // Enumeration merges both sides once each, sorted.
  ScopedHKey root;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, nullptr, KEY_READ, root), ERROR_SUCCESS);
  EXPECT_EQ(subkeys_a(root.get()), (std::vector<std::string>{"BOTH", "Fresh", "MachineOnly", "UserOnly"}));
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  // Deletion removes the key from both sides.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Both"), ERROR_SUCCESS);
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Both", KEY_READ, probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Classes\\Both", KEY_READ, probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"UserOnly"), ERROR_ACCESS_DENIED) << "it has subkeys";
}

// RegSetValue creates the subkey and sets its default value; RegQueryValue reads it back, and
// a key without one reads as the empty string.
TEST(RegistryDefaults, SetValueAndQueryValue) {
  ScopedHKey k = create(HKEY_CLASSES_ROOT, u"Wendax.Test");
  ASSERT_EQ(RegSetValueW(k.get(), u"CLSID", REG_SZ, u"{0000}", 999), ERROR_SUCCESS) << "the count is ignored";
  ASSERT_EQ(RegSetValueA(k.get(), "CurVer", REG_SZ, "Wendax.Test.1", 0), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueA(k.get(), "bad", REG_DWORD, "x", 1), ERROR_INVALID_PARAMETER);
  LONG cb = 0;
  ASSERT_EQ(RegQueryValueW(k.get(), u"CLSID", nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 14);
  char16_t wbuf[16];
  cb = 4;
  EXPECT_EQ(RegQueryValueW(k.get(), u"CLSID", wbuf, &cb), ERROR_MORE_DATA);
  cb = sizeof wbuf;
  ASSERT_EQ(RegQueryValueW(k.get(), u"CLSID", wbuf, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wbuf), u"{0000}");
  char abuf[32];
  cb = sizeof abuf;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "wendax.test\\curver", abuf, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(abuf, "Wendax.Test.1");
  EXPECT_EQ(cb, 14);
  cb = sizeof abuf;
  ASSERT_EQ(RegQueryValueA(k.get(), nullptr, abuf, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 1);
  EXPECT_STREQ(abuf, "");
  EXPECT_EQ(RegQueryValueA(k.get(), "absent", abuf, &cb), ERROR_FILE_NOT_FOUND);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.get(), nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// RegGetValue: type restrictions, terminators added, expansion.
TEST(RegistryGetValue, FlagsAndTermination) {
  ScopedHKey k = create(HKEY_CURRENT_USER, u"Software\\Get");
  const DWORD dw = 42;
  ASSERT_EQ(RegSetValueExW(k.get(), u"dw", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dw), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), u"raw", 0, REG_SZ, reinterpret_cast<const BYTE *>(u"abc"), 6), ERROR_SUCCESS);
  setenv("WX_REG_TEST_VAR", "value", 1);
  const char16_t ex[] = u"<%WX_REG_TEST_VAR%|%WX_REG_UNSET_VAR%>";
  ASSERT_EQ(RegSetValueExW(k.get(), u"ex", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(ex), sizeof ex),
            ERROR_SUCCESS);
  DWORD got = 0, size = 4, type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Get", u"dw", RRF_RT_DWORD, &type, &got, &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 42u);
  size = 4;
  EXPECT_EQ(RegGetValueW(k.get(), nullptr, u"dw", RRF_RT_REG_SZ, &type, &got, &size), ERROR_DATATYPE_MISMATCH);
  char16_t buf[64];
  size = sizeof buf;
  ASSERT_EQ(RegGetValueW(k.get(), nullptr, u"raw", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u) << "the missing terminator is added";
  EXPECT_EQ(std::u16string(buf), u"abc");
  size = sizeof buf;
  ASSERT_EQ(RegGetValueW(k.get(), nullptr, u"ex", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(buf), u"<value|%WX_REG_UNSET_VAR%>");
  char abuf[64];
  size = sizeof abuf;
  ASSERT_EQ(RegGetValueA(k.get(), nullptr, "ex", RRF_RT_ANY | RRF_NOEXPAND, &type, abuf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_STREQ(abuf, "<%WX_REG_TEST_VAR%|%WX_REG_UNSET_VAR%>");
  EXPECT_EQ(RegGetValueW(k.get(), nullptr, u"ex", RRF_RT_REG_EXPAND_SZ, &type, buf, &size), ERROR_INVALID_PARAMETER);
  size = sizeof buf;
  ASSERT_EQ(RegGetValueW(k.get(), nullptr, u"ex", RRF_RT_ANY, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "RRF_RT_ANY expands";
  EXPECT_EQ(std::u16string(buf), u"<value|%WX_REG_UNSET_VAR%>");
  size = 2;
  type = 0;
  EXPECT_EQ(RegGetValueW(k.get(), nullptr, u"raw", RRF_RT_ANY, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);
  size = 2;
  buf[0] = u'x';
  EXPECT_EQ(RegGetValueW(k.get(), nullptr, u"raw", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, &type, buf, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(size, 8u);
}

// A handle closed on one thread is invalid on every thread at once, also on threads that had
// used it just before, and a new handle is never an old value.
TEST(RegistryHandles, AClosedHandleIsInvalidOnEveryThread) {
  for (bool close_elsewhere : {false, true}) {
    SCOPED_TRACE(close_elsewhere ? "closed by another thread" : "closed by the thread that used it");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Closed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD v = 1;
    ASSERT_EQ(RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
    for (int used = 0; used < 2; ++used) EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    if (close_elsewhere) {
      LSTATUS closed = ERROR_INVALID_FUNCTION;
      std::thread([&] { closed = RegCloseKey(k); }).join();
      EXPECT_EQ(closed, ERROR_SUCCESS);
    } else {
      EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Closed", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_NE(again, k);
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  }
}

// RegOpenKey and RegCreateKey with no subkey hand back the handle given; closing a predefined
// key is harmless and the ScopedHKey never closes one.
TEST(RegistryHandles, OldFormsAndPredefinedKeys) {
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, nullptr, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", &created), ERROR_SUCCESS);
  const DWORD v = 3;
  EXPECT_EQ(RegSetValueExA(created, "v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS)
      << "the old forms open with full access";
  EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  HKEY bad = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_PERFORMANCE_DATA, u"x", 0, KEY_READ, &bad), ERROR_INVALID_HANDLE);
  EXPECT_EQ(bad, nullptr) << "a failed open leaves NULL";
  bad = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", 0, KEY_READ, &bad), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(bad, nullptr);
  bad = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(bad, nullptr);
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CLASSES_ROOT) << "no subkey of a predefined key is that key";
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  ScopedHKey trailing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old\\\\", 0, KEY_READ, trailing.receive()), ERROR_SUCCESS);
  // A deleted key cannot be flushed.
  ScopedHKey doomed = create(HKEY_CURRENT_USER, u"Software\\Doomed");
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(doomed.get()), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  {
    ScopedHKey predefined(HKEY_LOCAL_MACHINE);
    ScopedHKey moved(std::move(predefined));
    EXPECT_FALSE(predefined);
    EXPECT_EQ(moved.get(), HKEY_LOCAL_MACHINE);
  }
  ScopedHKey probe;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", KEY_READ, probe), ERROR_SUCCESS);
  HKEY raw = probe.release();
  EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS) << "release hands the handle over open";
}

// RegSetKeyValue, RegDeleteKeyValue and RegCopyTree work on a subkey of the handle.
TEST(RegistryTrees, KeyValuesAndCopies) {
  const DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\CopySrc\\a\\b", u"deep", REG_DWORD, &one, 4),
            ERROR_SUCCESS) << "the subkey is created";
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\CopySrc", "top", REG_SZ, "hi", 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\CopySrc\\a", nullptr, REG_DWORD, &two, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\CopySrc", u"x", REG_BINARY, nullptr, 2), ERROR_NOACCESS);

  ScopedHKey dst = create(HKEY_CURRENT_USER, u"Software\\CopyDst");
  ASSERT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, u"Software\\CopySrc", dst.get()), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegGetValueW(dst.get(), u"a\\b", u"deep", RRF_RT_REG_DWORD, nullptr, &v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  size = 4;
  EXPECT_EQ(RegGetValueW(dst.get(), u"a", nullptr, RRF_RT_REG_DWORD, nullptr, &v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  char text[8];
  size = sizeof text;
  EXPECT_EQ(RegGetValueA(dst.get(), nullptr, "top", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "hi");
  EXPECT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, u"Software\\NoSuchSource", dst.get()), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, u"Software\\CopyDst\\a\\b", u"deep"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, u"Software\\CopyDst\\a\\b", u"deep"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\CopyDst\\zz", "deep"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyValueA(dst.get(), nullptr, "top"), ERROR_SUCCESS);
  ScopedHKey missing;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\CopyDst\\zz", KEY_READ, missing), ERROR_FILE_NOT_FOUND)
      << "RegDeleteKeyValue creates nothing";
}

// The user hive starts with the documents folder; the read-only setting refuses every write.
TEST(RegistryStore, SeededDocumentsFolderAndReadOnlySetting) {
  const std::string config = wxtest::scratch_dir() + "/config";
  const wxtest::ScopedEnv config_home("XDG_CONFIG_HOME", config);
  const wxtest::ScopedEnv home("HOME", "/home/someone");
  std::string cmd = "mkdir -p '" + config + "' && printf '# comment\\nXDG_DOCUMENTS_DIR=\"$HOME/Docs Here\"\\n' > '" +
                    config + "/user-dirs.dirs'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  char buf[256];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         "Personal", RRF_RT_REG_SZ, &type, buf, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, "/home/someone/Docs Here");

  ScopedHKey k = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RO");
  const DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
  std::optional<wxtest::ScopedEnv> readonly;
  readonly.emplace("WENDAX_REGISTRY_READONLY", "1");
  ScopedHKey ro;
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RO", KEY_ALL_ACCESS, ro), ERROR_SUCCESS);
  DWORD got = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExW(ro.get(), u"v", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  ScopedHKey nk;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RO\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            nk.receive(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(ro.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(ro.get(), u"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RO"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RO"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, u"X", REG_SZ, u"y", 0), ERROR_ACCESS_DENIED);
  readonly.reset();
  EXPECT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
}

// A changed WENDAX_REGISTRY is honoured by the next call: the new folder is another store.
TEST(RegistryStore, FollowsWendaxRegistry) {
  create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstStore");
  const std::string second = wxtest::scratch_dir() + "/second-store";
  ScopedHKey probe;
  {
    const wxtest::ScopedEnv other("WENDAX_REGISTRY", second);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstStore", KEY_READ, probe), ERROR_FILE_NOT_FOUND);
    create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\SecondStore");
    EXPECT_EQ(system(("test -s '" + second + "/machine.db'").c_str()), 0);
  }
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstStore", KEY_READ, probe), ERROR_SUCCESS);
}
