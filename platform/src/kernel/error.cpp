// The thread's last-error code and local memory.
#include <cstdlib>
#include <cstring>
#include <new>

#include "wxp/kernel_error.h"

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

// Every local block carries a header in front of the address handed out, so that LocalSize is
// exact and LocalFree can refuse what LocalAlloc did not make.
struct alignas(16) LocalHeader {
  SIZE_T size;
  uint64_t magic;
};
constexpr uint64_t kLocalMagic = 0x4c6f63616c4d656dULL;
constexpr uint64_t kLocalFreed = 0x46726565644c6f63ULL;

LocalHeader *header_of(HLOCAL h) { return static_cast<LocalHeader *>(h) - 1; }

bool valid_block(HLOCAL h) { return h != nullptr && header_of(h)->magic == kLocalMagic; }

}  // namespace

EXTERN_C WXP_API DWORD WINAPI GetLastError(void) { return t_last_error; }

EXTERN_C WXP_API void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

// Moveable blocks are handed out like fixed ones: the handle is the address.
EXTERN_C WXP_API HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if ((uFlags & ~static_cast<UINT>(LMEM_VALID_FLAGS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (uBytes > SIZE_MAX - sizeof(LocalHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(LocalHeader) + uBytes)
                                         : std::malloc(sizeof(LocalHeader) + uBytes);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto *header = static_cast<LocalHeader *>(block);
  header->size = uBytes;
  header->magic = kLocalMagic;
  return header + 1;
}

EXTERN_C WXP_API HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  if (!valid_block(hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (uFlags & LMEM_MODIFY) return hMem;  // attributes only; fixed blocks have none to change
  // A fixed block may move only when LMEM_MOVEABLE allows it.
  LocalHeader *old_header = header_of(hMem);
  const SIZE_T old_size = old_header->size;
  if (uBytes <= old_size) {
    old_header->size = uBytes;
    return hMem;
  }
  if (!(uFlags & LMEM_MOVEABLE) || uBytes > SIZE_MAX - sizeof(LocalHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *block = std::realloc(old_header, sizeof(LocalHeader) + uBytes);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto *header = static_cast<LocalHeader *>(block);
  if (uFlags & LMEM_ZEROINIT) std::memset(reinterpret_cast<char *>(header + 1) + old_size, 0, uBytes - old_size);
  header->size = uBytes;
  return header + 1;
}

EXTERN_C WXP_API HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (hMem == nullptr) return nullptr;
  if (!valid_block(hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  LocalHeader *header = header_of(hMem);
  header->magic = kLocalFreed;
  std::free(header);
  return nullptr;
}

EXTERN_C WXP_API SIZE_T WINAPI LocalSize(HLOCAL hMem) {
  if (!valid_block(hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return header_of(hMem)->size;
}
