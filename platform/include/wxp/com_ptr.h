// ComPtr<T>: the owner of one reference to a COM interface.
#pragma once
#include <utility>
#include "unknwn.h"

namespace wxp {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to a borrowed pointer.
  explicit ComPtr(T *p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr &o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  ComPtr &operator=(const ComPtr &o) noexcept {
    ComPtr(o).swap(*this);
    return *this;
  }
  ComPtr &operator=(ComPtr &&o) noexcept {
    ComPtr(std::move(o)).swap(*this);
    return *this;
  }
  ComPtr &operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr adopt(T *p) noexcept {
    ComPtr r;
    r.p_ = p;
    return r;
  }

  T *get() const noexcept { return p_; }
  T *operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  void reset() noexcept {
    if (T *p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up ownership of the reference to the caller.
  [[nodiscard]] T *release() noexcept { return std::exchange(p_, nullptr); }
  void swap(ComPtr &o) noexcept { std::swap(p_, o.p_); }

  // Out-parameter adapter: releases what is held and hands out the slot.
  T **receive() noexcept {
    reset();
    return &p_;
  }
  void **receive_void() noexcept { return reinterpret_cast<void **>(receive()); }

  // QueryInterface for another interface type.
  template <class U>
  HRESULT query(ComPtr<U> &out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IIDOf<U>::get(), out.receive_void());
  }

 private:
  T *p_ = nullptr;
};

}  // namespace wxp
