// wxp::ScopedSafeArray: the move-only owner of one SAFEARRAY.
#pragma once
#include <utility>

#include "wxp/oleauto_safearray.h"

namespace wxp {

class ScopedSafeArray {
 public:
  ScopedSafeArray() = default;
  explicit ScopedSafeArray(SAFEARRAY *psa) : psa_(psa) {}
  ScopedSafeArray(const ScopedSafeArray &) = delete;
  ScopedSafeArray &operator=(const ScopedSafeArray &) = delete;
  ScopedSafeArray(ScopedSafeArray &&other) noexcept : psa_(other.release()) {}
  ScopedSafeArray &operator=(ScopedSafeArray &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~ScopedSafeArray() { reset(); }

  SAFEARRAY *get() const { return psa_; }
  explicit operator bool() const { return psa_ != nullptr; }

  // Destroys the array held (which must not be locked) and takes psa.
  void reset(SAFEARRAY *psa = nullptr) {
    if (psa_ != nullptr && psa_ != psa) (void)SafeArrayDestroy(psa_);
    psa_ = psa;
  }
  [[nodiscard]] SAFEARRAY *release() { return std::exchange(psa_, nullptr); }
  void swap(ScopedSafeArray &other) noexcept { std::swap(psa_, other.psa_); }

  // For an out-parameter: destroys the array held and hands out the slot.
  SAFEARRAY **receive() {
    reset();
    return &psa_;
  }

  // Holds the array's data locked (SafeArrayAccessData) for a scope.
  template <class T>
  class Access {
   public:
    explicit Access(SAFEARRAY *psa) {
      void *data = nullptr;
      if (psa != nullptr && SUCCEEDED(SafeArrayAccessData(psa, &data))) {
        psa_ = psa;
        data_ = static_cast<T *>(data);
      }
    }
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
    ~Access() {
      if (psa_ != nullptr) (void)SafeArrayUnaccessData(psa_);
    }
    explicit operator bool() const { return data_ != nullptr; }
    T *data() const { return data_; }
    T &operator[](size_t i) const { return data_[i]; }

   private:
    SAFEARRAY *psa_ = nullptr;
    T *data_ = nullptr;
  };
  template <class T>
  Access<T> access() const {
    return Access<T>(psa_);
  }

 private:
  SAFEARRAY *psa_ = nullptr;
};

}  // namespace wxp
