// File attributes: READONLY over write permission, HIDDEN/SYSTEM/ARCHIVE in a user xattr.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "wx_test.h"

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::string make_file(const std::string &name, mode_t mode) {
  const std::string path = wxtest::scratch_dir() + "/" + name;
  std::ofstream(path) << "data";
  chmod(path.c_str(), mode);
  return path;
}

// Whether this file system keeps user extended attributes.
bool has_user_xattrs(const std::string &path) {
  if (setxattr(path.c_str(), "user.wendax.probe", "1", 1, 0) != 0) return false;
  removexattr(path.c_str(), "user.wendax.probe");
  return true;
}

TEST(FileAttributes, ReadOnlyIsMissingWritePermission) {
  const mode_t old_mask = umask(022);
  struct Case {
    mode_t before;
    DWORD set;
    mode_t after;
    DWORD reads;
  } cases[] = {
      {0644, FILE_ATTRIBUTE_READONLY, 0444, FILE_ATTRIBUTE_READONLY},
      {0666, FILE_ATTRIBUTE_READONLY, 0444, FILE_ATTRIBUTE_READONLY},  // every write bit goes
      {0444, FILE_ATTRIBUTE_NORMAL, 0644, FILE_ATTRIBUTE_NORMAL},      // back under umask 022
      {0400, FILE_ATTRIBUTE_NORMAL, 0600, FILE_ATTRIBUTE_NORMAL},      // owner only where only it reads
      {0440, 0, 0640, FILE_ATTRIBUTE_NORMAL},
      {0640, FILE_ATTRIBUTE_NORMAL, 0640, FILE_ATTRIBUTE_NORMAL},      // writable already: unchanged
      {0755, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY, 0555, FILE_ATTRIBUTE_READONLY},
  };
  int i = 0;
  for (const Case &c : cases) {
    const std::string path = make_file("ro" + std::to_string(i++), c.before);
    EXPECT_TRUE(SetFileAttributesA(path.c_str(), c.set)) << std::oct << c.before;
    EXPECT_EQ(mode_of(path), c.after) << std::oct << c.before;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), c.reads) << std::oct << c.before;
  }
  umask(002);
  const std::string shared = make_file("shared", 0444);
  EXPECT_TRUE(SetFileAttributesW(std::u16string(shared.begin(), shared.end()).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(mode_of(shared), 0664u);
  umask(old_mask);
}

TEST(FileAttributes, HiddenSystemArchiveInExtendedAttribute) {
  const std::string path = make_file("hidden", 0644);
  if (!has_user_xattrs(path)) GTEST_SKIP() << "no user extended attributes under " << wxtest::scratch_dir();
  struct Step {
    DWORD set;
    DWORD reads;
  } steps[] = {
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      // The version-control helpers: read-only replaces hidden, writable then leaves nothing.
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},  // NORMAL with others is ignored
      {FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_NORMAL},  // not kept
  };
  for (const Step &s : steps) {
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), s.set)) << std::hex << s.set << " " << GetLastError();
    EXPECT_EQ(GetFileAttributesA(path.c_str()), s.reads) << std::hex << s.set;
  }
  // After NORMAL the extended attribute is gone altogether.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_LT(getxattr(path.c_str(), "user.wendax.attributes", nullptr, 0), 0);
  // Folders keep them too.
  const std::string dir = wxtest::scratch_dir() + "/folder";
  fs::create_directory(dir);
  ASSERT_TRUE(SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
}

TEST(FileAttributes, WithoutUserExtendedAttributes) {
  // A file system that refuses user extended attributes, if the machine has one to hand.
  std::string path;
  for (const char *dir : {"/dev/shm", "/run", "/tmp"}) {
    const std::string candidate = std::string(dir) + "/wendax-attr-" + std::to_string(getpid());
    std::ofstream out(candidate);
    if (!out) continue;
    out.close();
    if (setxattr(candidate.c_str(), "user.wendax.probe", "1", 1, 0) != 0 && errno == ENOTSUP) {
      path = candidate;
      break;
    }
    fs::remove(candidate);
  }
  if (path.empty()) GTEST_SKIP() << "every writable file system here keeps user extended attributes";
  SetLastError(0);
  EXPECT_FALSE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));  // permissions still work
  EXPECT_EQ(GetFileAttributesA(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  fs::remove(path);
}

TEST(FileAttributes, MissingPaths) {
  const std::string file = make_file("plain", 0644);
  const std::string base = wxtest::scratch_dir();
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {base + "/missing", ERROR_FILE_NOT_FOUND},
      {base + "/missing/deeper", ERROR_PATH_NOT_FOUND},
      {file + "/below-a-file", ERROR_PATH_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(c.path.c_str()), INVALID_FILE_ATTRIBUTES) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    SetLastError(0);
    EXPECT_FALSE(SetFileAttributesA(c.path.c_str(), FILE_ATTRIBUTE_NORMAL)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_EQ(GetFileAttributesA(base.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
