// wxp::ScopedHKey: move-only owner of an open registry key. Predefined keys
// (HKEY_LOCAL_MACHINE ...) may be held but are never closed.
#pragma once
#include <utility>

#include "wxp/registry.h"

namespace wxp {

class ScopedHKey {
 public:
  ScopedHKey() noexcept = default;
  explicit ScopedHKey(HKEY key) noexcept : key_(key) {}
  ScopedHKey(const ScopedHKey &) = delete;
  ScopedHKey &operator=(const ScopedHKey &) = delete;
  ScopedHKey(ScopedHKey &&other) noexcept : key_(other.release()) {}
  ScopedHKey &operator=(ScopedHKey &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedHKey() { reset(); }

  static bool is_predefined(HKEY key) noexcept {
    // The predefined handles are the sign-extended values 0x80000000 to 0x80000006.
    const auto v = reinterpret_cast<ULONG_PTR>(key);
    const auto lo = reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT);
    return v >= lo && v <= lo + 6;
  }

  HKEY get() const noexcept { return key_; }
  explicit operator bool() const noexcept { return key_ != nullptr; }

  void reset(HKEY key = nullptr) noexcept {
    HKEY old = std::exchange(key_, key);
    if (old && old != key && !is_predefined(old)) RegCloseKey(old);
  }
  [[nodiscard]] HKEY release() noexcept { return std::exchange(key_, nullptr); }
  void swap(ScopedHKey &other) noexcept { std::swap(key_, other.key_); }

  // Out-parameter adapter: closes what is held and hands out the slot, e.g.
  // RegOpenKeyExW(parent, name, 0, KEY_READ, key.receive()).
  PHKEY receive() noexcept {
    reset();
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace wxp
