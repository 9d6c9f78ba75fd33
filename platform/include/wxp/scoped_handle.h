// ScopedHandle: the owner of one kernel-object HANDLE, closed with CloseHandle.
#pragma once
#include <utility>

#include "wxp/kernel_sync.h"

namespace wxp {

class ScopedHandle {
 public:
  ScopedHandle() noexcept = default;
  // Adopts a handle the caller owns; null and INVALID_HANDLE_VALUE both count as empty.
  explicit ScopedHandle(HANDLE h) noexcept : h_(h) {}
  ScopedHandle(const ScopedHandle &) = delete;
  ScopedHandle &operator=(const ScopedHandle &) = delete;
  ScopedHandle(ScopedHandle &&o) noexcept : h_(o.release()) {}
  ScopedHandle &operator=(ScopedHandle &&o) noexcept {
    ScopedHandle(std::move(o)).swap(*this);
    return *this;
  }
  ~ScopedHandle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const noexcept { return valid(); }

  void reset(HANDLE h = nullptr) noexcept {
    HANDLE old = std::exchange(h_, h);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(h_, nullptr); }
  void swap(ScopedHandle &o) noexcept { std::swap(h_, o.h_); }

  // Out-parameter adapter: closes what is held and hands out the slot.
  HANDLE *receive() noexcept {
    reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace wxp
