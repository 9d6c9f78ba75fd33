// ScopedBstr: the owner of one BSTR.
#pragma once
#include <string_view>
#include <utility>

#include "wxp/oleauto_bstr.h"

namespace wxp {

class ScopedBstr {
 public:
  ScopedBstr() noexcept = default;
  // Allocates a copy of a NUL-terminated text (null gives a null BSTR).
  explicit ScopedBstr(const OLECHAR *text) : b_(text ? SysAllocString(text) : nullptr) {}
  // Allocates a copy of a text that may hold NULs.
  explicit ScopedBstr(std::u16string_view text) : b_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ScopedBstr(ScopedBstr &&o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  ScopedBstr &operator=(ScopedBstr &&o) noexcept {
    ScopedBstr(std::move(o)).swap(*this);
    return *this;
  }
  ScopedBstr(const ScopedBstr &) = delete;
  ScopedBstr &operator=(const ScopedBstr &) = delete;
  ~ScopedBstr() { SysFreeString(b_); }

  // Adopts a BSTR the caller owns.
  static ScopedBstr adopt(BSTR b) noexcept {
    ScopedBstr r;
    r.b_ = b;
    return r;
  }

  BSTR get() const noexcept { return b_; }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  // Frees what is held and takes ownership of b.
  void reset(BSTR b = nullptr) noexcept {
    if (b != b_) SysFreeString(std::exchange(b_, b));
  }
  // Gives up ownership to the caller.
  [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
  void swap(ScopedBstr &o) noexcept { std::swap(b_, o.b_); }
  // Out-parameter adapter: frees what is held and hands out the slot.
  BSTR *receive() noexcept {
    reset();
    return &b_;
  }

  UINT length() const noexcept { return SysStringLen(b_); }
  UINT byte_length() const noexcept { return SysStringByteLen(b_); }
  // The text with its embedded NULs; empty for a null BSTR.
  std::u16string_view view() const noexcept { return b_ ? std::u16string_view(b_, length()) : std::u16string_view(); }

 private:
  BSTR b_ = nullptr;
};

}  // namespace wxp
