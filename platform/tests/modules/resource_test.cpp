// Resources embedded by wx_embed_resources: find, load, size, string tables, version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wx_test.h"

namespace {

std::vector<unsigned char> fixture(const char *name) {
  std::ifstream in(std::string(WXMOD_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("wxmod_good");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }
  std::vector<unsigned char> bytes(HRSRC r) const {
    HGLOBAL g = LoadResource(module_, r);
    const auto *p = static_cast<const unsigned char *>(LockResource(g));
    return std::vector<unsigned char>(p, p + SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, TypelibOneReadsBackByteForByte) {
  const std::vector<unsigned char> expected = fixture("sample.tlb");
  ASSERT_FALSE(expected.empty());
  // The usual spellings of type and name.
  HRSRC a = FindResourceW(module_, MAKEINTRESOURCEW(1), u"TYPELIB");
  HRSRC b = FindResourceA(module_, MAKEINTRESOURCEA(1), "typelib");
  HRSRC c = FindResourceA(module_, "#1", "TypeLib");
  HRSRC d = FindResourceExW(module_, u"TYPELIB", MAKEINTRESOURCEW(1), 0);
  ASSERT_NE(a, nullptr) << GetLastError();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, d);
  EXPECT_EQ(bytes(a), expected);
  EXPECT_EQ(bytes(FindResourceA(module_, MAKEINTRESOURCEA(101), "REGISTRY")), fixture("strings.txt"));
}

TEST_F(ResourceTest, MissingResourcesName) {
  struct Case {
    HMODULE module;
    LPCWSTR name, type;
    DWORD error;
  } cases[] = {
      {module_, MAKEINTRESOURCEW(2), u"TYPELIB", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, u"ONE", u"TYPELIB", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(1), u"TYPELIBS", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {GetModuleHandleA("wendaxplatform"), MAKEINTRESOURCEW(1), u"TYPELIB", ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_EQ(FindResourceExW(module_, u"TYPELIB", MAKEINTRESOURCEW(1), MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(ResourceTest, ProgramResourcesWithNullModule) {
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(7), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  ASSERT_NE(r, nullptr) << GetLastError();
  const auto *p = static_cast<const unsigned char *>(LockResource(LoadResource(nullptr, r)));
  const std::vector<unsigned char> expected = fixture("sample.tlb");
  ASSERT_EQ(SizeofResource(nullptr, r), expected.size());
  EXPECT_EQ(std::memcmp(p, expected.data(), expected.size()), 0);
  // The program's table is not the library's.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);
}

TEST_F(ResourceTest, StringTable) {
  struct Case {
    UINT id;
    const char16_t *text;  // nullptr: no such string
  } cases[] = {
      {1, u"first"},
      {15, u"last of block 1"},
      {16, u"first of block 2"},
      {100, u"WendaxRT"},
      {101, u"Grüße €\ttab\r\nline"},
      {2, nullptr},    // a gap inside a block
      {200, nullptr},  // a block that does not exist
  };
  for (const Case &c : cases) {
    WCHAR buffer[64];
    const int n = LoadStringW(module_, c.id, buffer, 64);
    if (!c.text) {
      EXPECT_EQ(n, 0) << c.id;
      EXPECT_EQ(buffer[0], 0) << c.id;
      continue;
    }
    EXPECT_EQ(std::u16string(buffer), c.text) << c.id;
    EXPECT_EQ(n, static_cast<int>(std::u16string(c.text).size())) << c.id;
    // Read-only pointer form: not terminated, length returned.
    const WCHAR *direct = nullptr;
    EXPECT_EQ(LoadStringW(module_, c.id, reinterpret_cast<LPWSTR>(&direct), 0), n) << c.id;
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, n), c.text) << c.id;
  }
}

TEST_F(ResourceTest, LoadStringTruncates) {
  WCHAR wide[5];
  EXPECT_EQ(LoadStringW(module_, 100, wide, 5), 4);
  EXPECT_EQ(std::u16string(wide), u"Wend");
  char narrow[64];
  EXPECT_EQ(LoadStringA(module_, 101, narrow, sizeof narrow), static_cast<int>(std::strlen("Grüße €\ttab\r\nline")));
  EXPECT_STREQ(narrow, "Grüße €\ttab\r\nline");
  // "Grü" is 4 bytes; 4 bytes of room leave 3, which must not split the ü.
  EXPECT_EQ(LoadStringA(module_, 101, narrow, 4), 2);
  EXPECT_STREQ(narrow, "Gr");
  EXPECT_EQ(LoadStringA(module_, 100, narrow, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Walks a VS_VERSIONINFO block: returns the value of the String entry key, if any.
std::optional<std::u16string> version_string(const unsigned char *block, const std::u16string &key) {
  auto word = [](const unsigned char *p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); };
  auto align = [](size_t n) { return (n + 3) & ~static_cast<size_t>(3); };
  std::optional<std::u16string> found;
  // Depth-first over nodes; each node: length, value length, type, key, padding, value, children.
  std::function<void(const unsigned char *, size_t)> walk = [&](const unsigned char *node, size_t) {
    const size_t length = word(node);
    const size_t value_length = word(node + 2);
    const bool text = word(node + 4) == 1;
    std::u16string name;
    size_t off = 6;
    for (; word(node + off); off += 2) name.push_back(static_cast<char16_t>(word(node + off)));
    off = align(off + 2);
    if (name == key && text) {
      found.emplace();
      for (size_t k = 0; k + 1 < value_length; ++k) found->push_back(static_cast<char16_t>(word(node + off + 2 * k)));
    }
    off = align(off + (text ? 2 * value_length : value_length));
    while (off < length) {
      walk(node + off, 0);
      off = align(off + word(node + off));
    }
  };
  walk(block, 0);
  return found;
}

TEST_F(ResourceTest, VersionBlock) {
  HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  ASSERT_NE(r, nullptr) << GetLastError();
  const std::vector<unsigned char> block = bytes(r);
  ASSERT_GE(block.size(), 92u);
  EXPECT_EQ(block[0] | (block[1] << 8), static_cast<int>(block.size()));
  // VS_FIXEDFILEINFO after the key "VS_VERSION_INFO" (6 + 32 bytes, padded to 40).
  DWORD fixed[13];
  std::memcpy(fixed, block.data() + 40, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  EXPECT_EQ(fixed[2], 0x00020003u);  // file version 2.3
  EXPECT_EQ(fixed[3], 0x00000000u);  // .0.0
  EXPECT_EQ(fixed[4], 0x00020003u);  // product version 2.3
  EXPECT_EQ(fixed[5], 0x00010000u);  // .1.0
  EXPECT_EQ(version_string(block.data(), u"FileDescription"), u"Halvex Corvane Java/COM Bridge");
  EXPECT_EQ(version_string(block.data(), u"ProductName"), u"Halvex Corvane Java/COM Bridge");
  EXPECT_EQ(version_string(block.data(), u"OLESelfRegister"), u"");
  EXPECT_FALSE(version_string(block.data(), u"Missing").has_value());
}

}  // namespace

namespace {

TEST(VersionInfo, QueryValuesOfALibraryNotLoaded) {
  const std::string path = wxtest::test_bin() + "/libwxmod_good.so";
  const std::u16string wpath(path.begin(), path.end());
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &handle);
  ASSERT_GT(size, 0u) << GetLastError();
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);  // loaded for the call only
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(wpath.c_str(), 0, size, block.data()));

  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(*static_cast<const DWORD *>(value), 0x04B00409u);

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(value)), u"Halvex Corvane Java/COM Bridge");
  EXPECT_EQ(length, 31u);  // characters with the terminator
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\Comments", &value, &length));

  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA((wxtest::scratch_dir() + "/missing.so").c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
