// Helpers shared by the module, resource, environment and file sources of the kernel area.
#pragma once
#include <windows.h>

#include <new>
#include <string>
#include <string_view>

namespace wxp::detail {

// The Win32 error for an errno value of a file operation on path (ENOENT becomes
// ERROR_FILE_NOT_FOUND when the folder of path exists, else ERROR_PATH_NOT_FOUND).
DWORD win32_error_from_errno(int err, const std::string &path);

// The Windows convention of functions that return a string into a caller's buffer of size
// characters: the length without terminator when it fits (copied and terminated), else the size
// needed with the terminator (buffer untouched).
template <class C>
DWORD copy_string_out(std::basic_string_view<C> s, C *buffer, DWORD size) {
  if (s.size() >= 0xFFFFFFFFu) return 0;
  if (buffer == nullptr || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  s.copy(buffer, s.size());
  buffer[s.size()] = C{};
  return static_cast<DWORD>(s.size());
}

// path made absolute against the current directory, with "." and ".." components and repeated
// '/' removed; a trailing '/' is kept.
std::string full_path(std::string_view path);

// The one guard of an exported entry point: no C++ exception leaves the platform; running out of
// memory is ERROR_NOT_ENOUGH_MEMORY and the entry point's failure value.
template <class R, class F>
R guarded(R failure, F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return failure;
}

// UTF-16 -> UTF-8 of a possibly NULL string.
std::string narrow(LPCWSTR s);

// The file of the running program, from /proc/self/exe; empty when it cannot be read.
std::string program_path();

// The folder of libwendaxplatform.so itself; empty when it cannot be found.
std::string platform_library_folder();

}  // namespace wxp::detail
