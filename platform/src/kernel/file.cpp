// File attributes over permissions and a user extended attribute; volumes and DOS devices over
// the mount table.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/modules_internal.h"
#include "wxp/utf.h"

namespace wxp::detail {

std::string narrow(LPCWSTR s) { return s ? wxp::utf16_to_utf8(std::u16string_view(s)) : std::string(); }

DWORD win32_error_from_errno(int err, const std::string &path) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      const size_t slash = path.find_last_of('/');
      std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
      struct stat st;
      if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
      return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_BAD_PATHNAME;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBUSY:
      return ERROR_BUSY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace wxp::detail

namespace {

using wxp::detail::narrow;
using wxp::detail::win32_error_from_errno;

constexpr const char *kAttributeName = "user.wendax.attributes";
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// HIDDEN, SYSTEM and ARCHIVE from the extended attribute; 0 when it is absent or unsupported.
DWORD kept_attributes(const char *path) {
  char text[32];
  const ssize_t n = ::getxattr(path, kAttributeName, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = 0;
  return static_cast<DWORD>(std::strtoul(text, nullptr, 0)) & kKeptAttributes;
}

DWORD get_attributes(const char *path) {
  if (path == nullptr || *path == 0) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    SetLastError(win32_error_from_errno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = kept_attributes(path);
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

mode_t current_umask() {
  // /proc tells the umask without changing it; elsewhere it can only be read by setting it.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

BOOL set_attributes(const char *path, DWORD attributes) {
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (*path == 0) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::stat(path, &st) != 0) return fail(win32_error_from_errno(errno, path));
  const mode_t old_mode = st.st_mode & 07777;

  const mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t mode = old_mode;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~write_bits;
  } else if ((mode & write_bits) == 0) {
    // Write permission wherever there is read permission, less the umask; the owner always.
    mode_t add = 0;
    if (mode & S_IRGRP) add |= S_IWGRP;
    if (mode & S_IROTH) add |= S_IWOTH;
    mode |= (add & ~current_umask()) | S_IWUSR;
  }

  // The extended attribute first, so that a file system without it changes nothing. Writing it
  // needs write permission, which a read-only file gets for the moment.
  const DWORD kept = attributes & kKeptAttributes;
  const DWORD old_kept = kept_attributes(path);
  if (kept != old_kept) {
    mode_t current = old_mode;
    if (!(current & S_IWUSR) && geteuid() != 0) {
      current |= S_IWUSR;
      if (::chmod(path, current) != 0) return fail(win32_error_from_errno(errno, path));
    }
    int rc;
    if (kept != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(kept));
      rc = ::setxattr(path, kAttributeName, text, std::strlen(text), 0);
    } else {
      rc = ::removexattr(path, kAttributeName);
    }
    const int err = errno;
    if (rc != 0 && !(kept == 0 && (err == ENODATA || err == ENOTSUP))) {
      if (current != old_mode) ::chmod(path, old_mode);
      return fail(err == ENOTSUP || err == EPERM ? ERROR_NOT_SUPPORTED : win32_error_from_errno(err, path));
    }
    if (current != mode && ::chmod(path, mode) != 0) return fail(win32_error_from_errno(errno, path));
    return TRUE;
  }
  if (mode != old_mode && ::chmod(path, mode) != 0) return fail(win32_error_from_errno(errno, path));
  return TRUE;
}

struct Mount {
  std::string point;
  std::string type;
  std::string source;
  bool read_only = false;
};

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The mount table in the order of /proc/self/mountinfo (a later mount at the same point hides an
// earlier one).
std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      fields.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    Mount m;
    m.point = unescape(fields[4]);
    m.type = fields[dash + 1];
    m.source = unescape(fields[dash + 2]);
    const std::string &options = fields[5];
    m.read_only = options == "ro" || options.rfind("ro,", 0) == 0;
    mounts.push_back(std::move(m));
  }
  return mounts;
}

bool holds(const std::string &point, const std::string &path) {
  if (point == "/") return true;
  return path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/');
}

std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

struct VolumeInfo {
  std::string name, file_system;
  DWORD serial = 0, max_component = 0, flags = 0;
};

bool volume_info(const char *root, VolumeInfo *info) {
  std::string path;
  if (root == nullptr || *root == 0) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    path = cwd;
  } else {
    char *real = ::realpath(root, nullptr);
    if (!real) {
      const int err = errno;
      SetLastError(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return false;
    }
    path = real;
    std::free(real);
  }
  const Mount *best = nullptr;
  const std::vector<Mount> mounts = read_mounts();
  for (const Mount &m : mounts) {
    if (holds(m.point, path) && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  struct statvfs vfs;
  if (!best || ::statvfs(path.c_str(), &vfs) != 0) {
    SetLastError(best ? win32_error_from_errno(errno, path) : ERROR_PATH_NOT_FOUND);
    return false;
  }
  info->name = best->source;
  info->file_system = best->type;
  uint64_t fsid = vfs.f_fsid;
  if (fsid == 0) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) fsid = st.st_dev;
  }
  info->serial = static_cast<DWORD>(fsid ^ (fsid >> 32));
  info->max_component = static_cast<DWORD>(vfs.f_namemax);
  info->flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_SUPPORTS_HARD_LINKS;
  if (best->read_only || (vfs.f_flag & ST_RDONLY)) info->flags |= FILE_READ_ONLY_VOLUME;
  return true;
}

template <class C>
bool fits(size_t length, C *buffer, DWORD size) {
  return buffer == nullptr || length < size;
}

template <class C>
void put(std::basic_string_view<C> s, C *buffer) {
  if (!buffer) return;
  s.copy(buffer, s.size());
  buffer[s.size()] = C{};
}

// The device list of QueryDosDevice as one string with all its terminators.
bool dos_device_list(const char *device, std::string *list) {
  const std::vector<Mount> mounts = read_mounts();
  list->clear();
  if (device == nullptr) {
    std::vector<std::string> seen;
    for (const Mount &m : mounts) {
      bool dup = false;
      for (const std::string &s : seen) dup = dup || s == m.point;
      if (dup) continue;
      seen.push_back(m.point);
      list->append(m.point);
      list->push_back('\0');
    }
  } else {
    const std::string name = strip_trailing_slashes(device);
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
      if (it->point != name) continue;
      list->append(it->source);
      list->push_back('\0');
    }
    if (list->empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  list->push_back('\0');
  return true;
}

}  // namespace

EXTERN_C WXP_API DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  return wxp::detail::guarded<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD { return get_attributes(lpFileName); });
}

EXTERN_C WXP_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  return wxp::detail::guarded<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
    if (!lpFileName) return get_attributes(nullptr);
    return get_attributes(narrow(lpFileName).c_str());
  });
}

EXTERN_C WXP_API BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    return set_attributes(lpFileName, dwFileAttributes);
  });
}

EXTERN_C WXP_API BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!lpFileName) return set_attributes(nullptr, dwFileAttributes);
    return set_attributes(narrow(lpFileName).c_str(), dwFileAttributes);
  });
}

EXTERN_C WXP_API BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                                                   DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                                   LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                                   LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    VolumeInfo info;
    if (!volume_info(lpRootPathName, &info)) return FALSE;
    if (!fits(info.name.size(), lpVolumeNameBuffer, nVolumeNameSize) ||
        !fits(info.file_system.size(), lpFileSystemNameBuffer, nFileSystemNameSize))
      return fail(ERROR_BAD_LENGTH);
    put<char>(info.name, lpVolumeNameBuffer);
    put<char>(info.file_system, lpFileSystemNameBuffer);
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = info.serial;
    if (lpMaximumComponentLength) *lpMaximumComponentLength = info.max_component;
    if (lpFileSystemFlags) *lpFileSystemFlags = info.flags;
    return TRUE;
  });
}

EXTERN_C WXP_API BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer,
                                                   DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                                   LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                                   LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    VolumeInfo info;
    const std::string root = narrow(lpRootPathName);
    if (!volume_info(lpRootPathName ? root.c_str() : nullptr, &info)) return FALSE;
    const std::u16string name = wxp::utf8_to_utf16(info.name);
    const std::u16string file_system = wxp::utf8_to_utf16(info.file_system);
    if (!fits(name.size(), lpVolumeNameBuffer, nVolumeNameSize) ||
        !fits(file_system.size(), lpFileSystemNameBuffer, nFileSystemNameSize))
      return fail(ERROR_BAD_LENGTH);
    put<char16_t>(name, lpVolumeNameBuffer);
    put<char16_t>(file_system, lpFileSystemNameBuffer);
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = info.serial;
    if (lpMaximumComponentLength) *lpMaximumComponentLength = info.max_component;
    if (lpFileSystemFlags) *lpFileSystemFlags = info.flags;
    return TRUE;
  });
}

EXTERN_C WXP_API DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (lpTargetPath == nullptr && ucchMax != 0) return fail(ERROR_INVALID_PARAMETER);
    std::string list;
    if (!dos_device_list(lpDeviceName, &list)) return 0;
    if (list.size() > ucchMax) return fail(ERROR_INSUFFICIENT_BUFFER);
    list.copy(lpTargetPath, list.size());
    return static_cast<DWORD>(list.size());
  });
}

EXTERN_C WXP_API DWORD WINAPI QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (lpTargetPath == nullptr && ucchMax != 0) return fail(ERROR_INVALID_PARAMETER);
    std::string list;
    const std::string device = narrow(lpDeviceName);
    if (!dos_device_list(lpDeviceName ? device.c_str() : nullptr, &list)) return 0;
    const std::u16string wide = wxp::utf8_to_utf16(list);
    if (wide.size() > ucchMax) return fail(ERROR_INSUFFICIENT_BUFFER);
    wide.copy(lpTargetPath, wide.size());
    return static_cast<DWORD>(wide.size());
  });
}
