// The handle table: HANDLE values are (slot + kFirstSlot) * 4, as Windows hands out multiples of
// four; a closed slot is reused.
#include <unistd.h>

#include <mutex>
#include <vector>

#include "kernel/handle_table.h"

namespace wxp::kernel {

namespace {

constexpr uintptr_t kFirstSlot = 64;

struct HandleTable {
  std::mutex lock;  // guards slots and free_slots
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<size_t> free_slots;
};

HandleTable &table() {
  static HandleTable *t = new HandleTable;  // lives until the process ends, after every user
  return *t;
}

bool slot_of(HANDLE h, size_t &slot) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v % 4 != 0 || v / 4 < kFirstSlot) return false;
  slot = v / 4 - kFirstSlot;
  return true;
}

}  // namespace

PipeObject::~PipeObject() { ::close(fd); }

HANDLE insert_handle(std::shared_ptr<KernelObject> obj) noexcept {
  HandleTable &t = table();
  std::lock_guard g(t.lock);
  size_t slot;
  if (!t.free_slots.empty()) {
    slot = t.free_slots.back();
    t.free_slots.pop_back();
    t.slots[slot] = std::move(obj);
  } else {
    slot = t.slots.size();
    try {
      t.slots.push_back(std::move(obj));
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return reinterpret_cast<HANDLE>((slot + kFirstSlot) * 4);
}

std::shared_ptr<KernelObject> lookup(HANDLE h) noexcept {
  if (h == kCurrentThreadPseudo) {
    try {
      return current_thread();
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (h == kCurrentProcessPseudo) return current_process();
  size_t slot;
  if (slot_of(h, slot)) {
    HandleTable &t = table();
    std::lock_guard g(t.lock);
    if (slot < t.slots.size() && t.slots[slot]) return t.slots[slot];
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

namespace {

// Removes a handle from the table; the object goes when its last reference does, outside the lock.
bool close_handle(HANDLE h) {
  size_t slot;
  std::shared_ptr<KernelObject> dropped;
  if (slot_of(h, slot)) {
    HandleTable &t = table();
    std::lock_guard g(t.lock);
    if (slot < t.slots.size() && t.slots[slot]) {
      dropped = std::move(t.slots[slot]);  // leaves the slot empty
      try {
        t.free_slots.push_back(slot);
      } catch (...) {
        // The slot stays unused.
      }
    }
  }
  return dropped != nullptr;
}

bool is_current_process(HANDLE h) {
  if (h == kCurrentProcessPseudo) return true;
  std::shared_ptr<KernelObject> o = lookup(h);
  return o && o->kind == ObjectKind::process && static_cast<ProcessObject &>(*o).self;
}

}  // namespace

}  // namespace wxp::kernel

using namespace wxp::kernel;

EXTERN_C WXP_API BOOL WINAPI CloseHandle(HANDLE hObject) {
  // Closing a pseudo-handle does nothing and succeeds.
  if (hObject == kCurrentProcessPseudo || hObject == kCurrentThreadPseudo) return TRUE;
  if (!close_handle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

EXTERN_C WXP_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                             HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                             DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
  (void)dwDesiredAccess;  // every handle carries all access rights
  (void)bInheritHandle;   // children inherit only their standard handles
  if (!is_current_process(hSourceProcessHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<KernelObject> obj = lookup(hSourceHandle);
  if (!obj) return FALSE;
  bool close_source = (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0;
  // Without a target process only DUPLICATE_CLOSE_SOURCE is carried out.
  if (hTargetProcessHandle != nullptr) {
    if (!is_current_process(hTargetProcessHandle)) {
      if (close_source) CloseHandle(hSourceHandle);
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (lpTargetHandle == nullptr) {
      if (close_source) CloseHandle(hSourceHandle);
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    HANDLE dup = insert_handle(obj);
    if (dup == nullptr) return FALSE;
    *lpTargetHandle = dup;
  }
  if (close_source) CloseHandle(hSourceHandle);
  return TRUE;
}
