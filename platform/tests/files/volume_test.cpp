// Volume information and DOS devices over the mount table.
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <algorithm>
#include <set>
#include <vector>

#include "wx_test.h"

namespace {

// The file-system name that statfs's magic number stands for, where the test knows it.
std::string known_type(const std::string &path) {
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return {};
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext4";  // ext2/3/4 share it; ext4 is what these machines use
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x9FA0: return "proc";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: return {};
  }
}

std::vector<std::string> split_list(const char *p) {
  std::vector<std::string> items;
  while (*p) {
    items.emplace_back(p);
    p += items.back().size() + 1;
  }
  return items;
}

TEST(VolumeInformation, FileSystemOfPaths) {
  const std::string scratch = wxtest::scratch_dir();
  for (const std::string &path : {std::string("/"), scratch, scratch + "/", std::string("/proc/self"), std::string("/dev/shm")}) {
    const std::string expected = known_type(path);
    if (expected.empty()) continue;
    char name[MAX_PATH + 1] = "unchanged", volume[MAX_PATH + 1];
    DWORD serial = 0, max_component = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationA(path.c_str(), volume, sizeof volume, &serial, &max_component, &flags, name,
                                      sizeof name))
        << path << " " << GetLastError();
    EXPECT_EQ(std::string(name), expected) << path;
    EXPECT_GT(max_component, 0u) << path;
    EXPECT_TRUE(flags & FILE_CASE_SENSITIVE_SEARCH) << path;
    EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES) << path;
  }
  // The file system's own limit of a name: 255 on the usual ones.
  DWORD max_component = 0;
  ASSERT_TRUE(GetVolumeInformationA(scratch.c_str(), nullptr, 0, nullptr, &max_component, nullptr, nullptr, 0));
  EXPECT_EQ(max_component, 255u);
}

TEST(VolumeInformation, WideNullRootAndErrors) {
  ASSERT_TRUE(SetCurrentDirectoryA("/proc"));
  WCHAR name[MAX_PATH + 1];
  ASSERT_TRUE(GetVolumeInformationW(nullptr, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1));
  EXPECT_EQ(std::u16string(name), u"proc");
  // Two paths of one volume have one serial number; /proc is another volume.
  DWORD a = 0, b = 0, c = 0;
  const std::string scratch = wxtest::scratch_dir();
  ASSERT_TRUE(GetVolumeInformationA(scratch.c_str(), nullptr, 0, &a, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(GetVolumeInformationA(getenv("WENDAX_REGISTRY"), nullptr, 0, &b, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(GetVolumeInformationA("/proc", nullptr, 0, &c, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);

  struct Case {
    std::string root;
    DWORD size;
    DWORD error;
  } cases[] = {
      {scratch + "/missing", MAX_PATH + 1, ERROR_PATH_NOT_FOUND},
      {"/no/such/folder/", MAX_PATH + 1, ERROR_PATH_NOT_FOUND},
      {"/proc", 4, ERROR_BAD_LENGTH},  // "proc" needs 5 with its terminator
  };
  for (const Case &k : cases) {
    char buffer[MAX_PATH + 1] = "";
    SetLastError(0);
    EXPECT_FALSE(GetVolumeInformationA(k.root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, buffer, k.size)) << k.root;
    EXPECT_EQ(GetLastError(), k.error) << k.root;
    EXPECT_STREQ(buffer, "") << k.root;  // not filled on failure
  }
}

TEST(DosDevice, MountPointsAndTargets) {
  std::vector<char> buffer(26000);
  // A known mount point: its source.
  for (const char *device : {"/proc", "/proc/"}) {
    const DWORD n = QueryDosDeviceA(device, buffer.data(), static_cast<DWORD>(buffer.size()));
    ASSERT_GT(n, 0u) << device << " " << GetLastError();
    EXPECT_EQ(buffer[n - 1], '\0');
    EXPECT_EQ(buffer[n - 2], '\0');  // the list ends with an empty entry
    EXPECT_EQ(split_list(buffer.data()), std::vector<std::string>{"proc"}) << device;
    EXPECT_EQ(n, 6u);
  }
  // No name: every mount point once, "/" and "/proc" among them.
  const DWORD n = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  ASSERT_GT(n, 0u);
  const std::vector<std::string> all = split_list(buffer.data());
  EXPECT_NE(std::find(all.begin(), all.end(), "/"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "/proc"), all.end());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  size_t total = 1;
  for (const std::string &s : all) total += s.size() + 1;
  EXPECT_EQ(n, total);

  WCHAR wide[16];
  EXPECT_EQ(QueryDosDeviceW(u"/proc", wide, 16), 6u);
  EXPECT_EQ(std::u16string(wide), u"proc");

  struct Case {
    const char *device;
    DWORD size;
    DWORD error;
  } cases[] = {
      {"/no/such/mount", 26000, ERROR_FILE_NOT_FOUND},
      {"proc", 26000, ERROR_FILE_NOT_FOUND},  // mount points are full paths
      {"/proc", 5, ERROR_INSUFFICIENT_BUFFER},
      {nullptr, 3, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(QueryDosDeviceA(c.device, buffer.data(), c.size), 0u) << (c.device ? c.device : "NULL");
    EXPECT_EQ(GetLastError(), c.error) << (c.device ? c.device : "NULL");
  }
}

}  // namespace
