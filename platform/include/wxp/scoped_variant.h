// ScopedVariant: the owner of one VARIANT's contents, cleared with VariantClear.
#pragma once
#include <cstring>
#include <string_view>
#include <utility>

#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_variant.h"

namespace wxp {

class ScopedVariant {
 public:
  ScopedVariant() noexcept { VariantInit(&v_); }
  // Typed constructors: a copy of the text, or the value.
  explicit ScopedVariant(const OLECHAR *text) : ScopedVariant() { set(text); }
  explicit ScopedVariant(LONG value) noexcept : ScopedVariant() { set(value); }
  ScopedVariant(ScopedVariant &&o) noexcept : ScopedVariant() { swap(o); }
  ScopedVariant &operator=(ScopedVariant &&o) noexcept {
    ScopedVariant(std::move(o)).swap(*this);
    return *this;
  }
  ScopedVariant(const ScopedVariant &) = delete;
  ScopedVariant &operator=(const ScopedVariant &) = delete;
  ~ScopedVariant() { VariantClear(&v_); }

  const VARIANT *get() const noexcept { return &v_; }
  const VARIANT *operator->() const noexcept { return &v_; }
  // For calls that take a VARIANT* and may change it in place (VariantChangeType, Invoke
  // arguments); the contents stay owned here.
  VARIANT *ptr() noexcept { return &v_; }
  VARTYPE type() const noexcept { return V_VT(&v_); }

  // Clears what is held and takes ownership of the contents of v.
  void reset(const VARIANT &v) noexcept {
    if (&v == &v_) return;
    VariantClear(&v_);
    std::memcpy(&v_, &v, sizeof v_);
  }
  void reset() noexcept {
    VariantClear(&v_);
    VariantInit(&v_);
  }
  // Gives up the contents to the caller, leaving VT_EMPTY.
  [[nodiscard]] VARIANT release() noexcept {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }
  void swap(ScopedVariant &o) noexcept { std::swap(v_, o.v_); }
  // Out-parameter adapter: clears what is held and hands out the VARIANT.
  VARIANT *receive() noexcept {
    reset();
    return &v_;
  }

  // A deep copy of v (VariantCopy).
  [[nodiscard]] HRESULT copy_from(const VARIANT &v) noexcept { return VariantCopy(&v_, &v); }
  // VariantChangeType in place.
  [[nodiscard]] HRESULT change_type(VARTYPE vt, USHORT flags = 0) noexcept {
    return VariantChangeType(&v_, &v_, flags, vt);
  }

  // Set helpers: each clears what is held first. Texts are copied; interfaces get a reference.
  void set(const OLECHAR *text) {
    reset();
    BSTR b = text ? SysAllocString(text) : nullptr;
    if (text && !b) return;
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = b;
  }
  void set(std::u16string_view text) {
    reset();
    BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
    if (!b) return;
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = b;
  }
  // Adopts a BSTR the caller owns.
  void set_bstr(BSTR owned) noexcept {
    reset();
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = owned;
  }
  void set(LONG value) noexcept { retype(VT_I4); V_I4(&v_) = value; }
  void set(SHORT value) noexcept { retype(VT_I2); V_I2(&v_) = value; }
  void set(BYTE value) noexcept { retype(VT_UI1); V_UI1(&v_) = value; }
  void set(LONGLONG value) noexcept { retype(VT_I8); V_I8(&v_) = value; }
  void set(FLOAT value) noexcept { retype(VT_R4); V_R4(&v_) = value; }
  void set(DOUBLE value) noexcept { retype(VT_R8); V_R8(&v_) = value; }
  void set(CY value) noexcept { retype(VT_CY); V_CY(&v_) = value; }
  void set(const DECIMAL &value) noexcept {
    reset();
    V_DECIMAL(&v_) = value;
    V_VT(&v_) = VT_DECIMAL;  // after the value: the DECIMAL overlays the type
  }
  void set_bool(bool value) noexcept { retype(VT_BOOL); V_BOOL(&v_) = value ? VARIANT_TRUE : VARIANT_FALSE; }
  void set_date(DATE value) noexcept { retype(VT_DATE); V_DATE(&v_) = value; }
  void set_error(SCODE code) noexcept { retype(VT_ERROR); V_ERROR(&v_) = code; }
  void set_null() noexcept {
    reset();
    V_VT(&v_) = VT_NULL;
  }
  void set(IUnknown *p) noexcept {
    if (p) p->AddRef();
    reset();
    V_VT(&v_) = VT_UNKNOWN;
    V_UNKNOWN(&v_) = p;
  }
  void set(IDispatch *p) noexcept {
    if (p) p->AddRef();
    reset();
    V_VT(&v_) = VT_DISPATCH;
    V_DISPATCH(&v_) = p;
  }
  // Adopts a SAFEARRAY the caller owns; vt is the element type.
  void set_array(SAFEARRAY *owned, VARTYPE element_vt) noexcept {
    reset();
    V_VT(&v_) = VARTYPE(VT_ARRAY | element_vt);
    V_ARRAY(&v_) = owned;
  }

 private:
  void retype(VARTYPE vt) noexcept {
    reset();
    V_VT(&v_) = vt;
  }

  VARIANT v_;
};

}  // namespace wxp
