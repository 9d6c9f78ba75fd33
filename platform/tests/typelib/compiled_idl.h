// A type library made at run time: IDL text compiled by the front end, written to the test's
// scratch folder and loaded, for tests whose fixture is generated rather than written out.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "idl.h"
#include "typelib_test_util.h"
#include "wx_test.h"

namespace wxtest {

// The first type info of the library compiled from `idl` (named `name` in diagnostics).
inline wxp::ComPtr<ITypeInfo> compile_and_load(const std::string &name, const std::string &idl) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  EXPECT_TRUE(wxidl::compile(name, idl, {WX_SHARE_DIR}, &r, &d)) << d.text();
  const std::string file = scratch_dir() + "/" + name + ".tlb";
  const std::vector<uint8_t> bytes = wxtlb::serialize(r.lib);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  wxp::ComPtr<ITypeLib> tl;
  EXPECT_EQ(LoadTypeLibEx(w(file).c_str(), REGKIND_NONE, tl.receive()), S_OK);
  wxp::ComPtr<ITypeInfo> ti;
  if (tl) {
    EXPECT_EQ(tl->GetTypeInfo(0, ti.receive()), S_OK);
  }
  return ti;
}

}  // namespace wxtest
