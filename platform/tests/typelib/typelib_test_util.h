// Small owners and functions shared by the type library tests.
#pragma once
#include <string>

#include "oleauto.h"
#include "wxp/com_ptr.h"
#include "wxp/utf.h"

namespace wxtest {

inline std::u16string w(const std::string &s) { return wxp::utf8_to_utf16(s); }
inline std::string n(BSTR b) { return b ? wxp::utf16_to_utf8(std::u16string(b, SysStringLen(b))) : "<null>"; }

// A BSTR owned for the length of a test statement.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const std::string &s) {
    std::u16string u = w(s);
    b = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
  }
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr &) = delete;
  Bstr &operator=(const Bstr &) = delete;
  std::string str() const { return n(b); }
};

inline wxp::ComPtr<ITypeLib> load_fixture() {
  wxp::ComPtr<ITypeLib> tl;
  std::u16string path = w(WX_FIXTURE_TLB);
  LoadTypeLibEx(path.c_str(), REGKIND_NONE, tl.receive());
  return tl;
}

inline wxp::ComPtr<ITypeInfo> info_of(ITypeLib *tl, REFGUID g) {
  wxp::ComPtr<ITypeInfo> ti;
  tl->GetTypeInfoOfGuid(g, ti.receive());
  return ti;
}

}  // namespace wxtest
