// The classes of the test in-process server.
#pragma once
#include "unknwn.h"

// {6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E01}
inline constexpr CLSID kClsidTestThing = {0x6A1E1F10, 0x3C2B, 0x4D7A, {0x9E, 0x51, 0x0B, 0x7C, 0x2D, 0x9A, 0x4E, 0x01}};
// {6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E02}: can be aggregated.
inline constexpr CLSID kClsidTestPart = {0x6A1E1F10, 0x3C2B, 0x4D7A, {0x9E, 0x51, 0x0B, 0x7C, 0x2D, 0x9A, 0x4E, 0x02}};
// {6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E10}
inline constexpr IID kIidTestThing = {0x6A1E1F10, 0x3C2B, 0x4D7A, {0x9E, 0x51, 0x0B, 0x7C, 0x2D, 0x9A, 0x4E, 0x10}};
// {6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E11}
inline constexpr IID kIidTestOther = {0x6A1E1F10, 0x3C2B, 0x4D7A, {0x9E, 0x51, 0x0B, 0x7C, 0x2D, 0x9A, 0x4E, 0x11}};

struct ITestThing : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG *sum) = 0;
};
struct ITestOther : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Name(const char16_t **name) = 0;
};

#include <type_traits>
namespace wxp {
template <class T>
struct IIDOf;
template <>
struct IIDOf<ITestThing> {
  static const IID &get() { return kIidTestThing; }
};
template <>
struct IIDOf<ITestOther> {
  static const IID &get() { return kIidTestOther; }
};
}  // namespace wxp
