// Environment variables, the current directory and full path names.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/modules_internal.h"
#include "wxp/utf.h"

namespace wxp::detail {

std::string full_path(std::string_view path) {
  std::string joined;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) joined = cwd;
    joined.push_back('/');
  }
  joined.append(path);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return "/";
  if (!path.empty() && path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace wxp::detail

namespace {

using wxp::detail::copy_string_out;
using wxp::detail::narrow;

// getenv and setenv are not safe against each other; the platform's own calls take turns.
std::mutex g_env_lock;

std::optional<std::string> get_env(const std::string &name) {
  std::lock_guard<std::mutex> guard(g_env_lock);
  const char *value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

DWORD fail(DWORD error) {
  SetLastError(error);
  return 0;
}

BOOL fail_bool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

template <class C>
DWORD variable_out(const char *name, C *buffer, DWORD size) {
  if (name == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::optional<std::string> value = get_env(name);
  if (!value) return fail(ERROR_ENVVAR_NOT_FOUND);
  DWORD r;
  if constexpr (sizeof(C) == 1) {
    r = copy_string_out<char>(*value, buffer, size);
  } else {
    r = copy_string_out<char16_t>(wxp::utf8_to_utf16(*value), buffer, size);
  }
  if (r == 0) SetLastError(ERROR_SUCCESS);  // an empty value, not a failure
  return r;
}

BOOL set_variable(const char *name, const char *value) {
  if (name == nullptr || *name == 0 || std::string_view(name).find('=') != std::string_view::npos)
    return fail_bool(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(g_env_lock);
  const int rc = value ? ::setenv(name, value, 1) : ::unsetenv(name);
  if (rc != 0) return fail_bool(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
  return TRUE;
}

// %NAME% replaced by the value of NAME; a reference to an unknown name stays as written, and its
// closing '%' may open the next reference, as on Windows.
std::string expand(std::string_view src) {
  std::string out;
  size_t i = 0;
  while (i < src.size()) {
    if (src[i] != '%') {
      out.push_back(src[i++]);
      continue;
    }
    const size_t close = src.find('%', i + 1);
    if (close == std::string_view::npos) {
      out.append(src.substr(i));
      break;
    }
    const std::string name(src.substr(i + 1, close - i - 1));
    std::optional<std::string> value;
    if (!name.empty()) value = get_env(name);
    if (value) {
      out.append(*value);
      i = close + 1;
    } else {
      out.append(src.substr(i, close - i));
      i = close;
    }
  }
  return out;
}

template <class C>
DWORD expand_out(const std::basic_string<C> &result, C *dst, DWORD size) {
  const DWORD needed = static_cast<DWORD>(result.size() + 1);
  if (dst != nullptr && size >= needed) {
    result.copy(dst, result.size());
    dst[result.size()] = C{};
  }
  return needed;
}

std::optional<std::string> current_directory() {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
  return std::string(cwd);
}

BOOL set_directory(const char *path) {
  if (path == nullptr) return fail_bool(ERROR_INVALID_PARAMETER);
  if (*path == 0) return fail_bool(ERROR_PATH_NOT_FOUND);
  if (::chdir(path) == 0) return TRUE;
  const int err = errno;
  struct stat st;
  if (err == ENOTDIR && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) return fail_bool(ERROR_DIRECTORY);
  return fail_bool(wxp::detail::win32_error_from_errno(err, path));
}

std::string temp_path() {
  std::optional<std::string> dir = get_env("TMPDIR");
  std::string path = dir && !dir->empty() && (*dir)[0] == '/' ? *dir : std::string("/tmp");
  if (path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

EXTERN_C WXP_API DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    return variable_out<char>(lpName, lpBuffer, nSize);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (!lpName) return fail(ERROR_INVALID_PARAMETER);
    return variable_out<char16_t>(narrow(lpName).c_str(), lpBuffer, nSize);
  });
}

EXTERN_C WXP_API BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    return set_variable(lpName, lpValue);
  });
}

EXTERN_C WXP_API BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!lpName) return fail_bool(ERROR_INVALID_PARAMETER);
    const std::string value = narrow(lpValue);
    return set_variable(narrow(lpName).c_str(), lpValue ? value.c_str() : nullptr);
  });
}

EXTERN_C WXP_API DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (!lpSrc) return fail(ERROR_INVALID_PARAMETER);
    return expand_out<char>(expand(lpSrc), lpDst, nSize);
  });
}

EXTERN_C WXP_API DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (!lpSrc) return fail(ERROR_INVALID_PARAMETER);
    return expand_out<char16_t>(wxp::utf8_to_utf16(expand(narrow(lpSrc))), lpDst, nSize);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                               LPSTR *lpFilePart) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
    if (*lpFileName == 0) return fail(ERROR_INVALID_NAME);
    const std::string full = wxp::detail::full_path(lpFileName);
    const DWORD r = copy_string_out<char>(full, lpBuffer, nBufferLength);
    if (lpFilePart && r == full.size()) *lpFilePart = full.back() == '/' ? nullptr : lpBuffer + full.rfind('/') + 1;
    return r;
  });
}

EXTERN_C WXP_API DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                                               LPWSTR *lpFilePart) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
    if (*lpFileName == 0) return fail(ERROR_INVALID_NAME);
    const std::u16string full = wxp::utf8_to_utf16(wxp::detail::full_path(narrow(lpFileName)));
    const DWORD r = copy_string_out<char16_t>(full, lpBuffer, nBufferLength);
    if (lpFilePart && r == full.size()) *lpFilePart = full.back() == u'/' ? nullptr : lpBuffer + full.rfind(u'/') + 1;
    return r;
  });
}

EXTERN_C WXP_API DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    const std::optional<std::string> cwd = current_directory();
    if (!cwd) return fail(ERROR_PATH_NOT_FOUND);
    return copy_string_out<char>(*cwd, lpBuffer, nBufferLength);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    const std::optional<std::string> cwd = current_directory();
    if (!cwd) return fail(ERROR_PATH_NOT_FOUND);
    return copy_string_out<char16_t>(wxp::utf8_to_utf16(*cwd), lpBuffer, nBufferLength);
  });
}

EXTERN_C WXP_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL { return set_directory(lpPathName); });
}

EXTERN_C WXP_API BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!lpPathName) return fail_bool(ERROR_INVALID_PARAMETER);
    return set_directory(narrow(lpPathName).c_str());
  });
}

EXTERN_C WXP_API DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    return copy_string_out<char>(temp_path(), lpBuffer, nBufferLength);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    return copy_string_out<char16_t>(wxp::utf8_to_utf16(temp_path()), lpBuffer, nBufferLength);
  });
}
