// LoadTypeLib on arbitrary bytes, and a walk over everything a library that loads describes.
#include <fstream>

#include "fuzz_input.h"
#include "oleauto.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"

namespace {

void walk_type(ITypeInfo *info) {
  TYPEATTR *attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC *f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) continue;
    BSTR names[8] = {};
    UINT count = 0;
    info->GetNames(f->memid, names, 8, &count);
    for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    info->ReleaseFuncDesc(f);
  }
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC *v = nullptr;
    if (SUCCEEDED(info->GetVarDesc(i, &v))) info->ReleaseVarDesc(v);
  }
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    wxp::ComPtr<ITypeInfo> base;
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref))) info->GetRefTypeInfo(ref, base.receive());
  }
  info->ReleaseTypeAttr(attr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  wxfuzz::use_scratch_registry(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = wxfuzz::scratch_file("input.tlb");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  const std::u16string path = wxp::utf8_to_utf16(file);
  wxp::ComPtr<ITypeLib> lib;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.receive()))) return 0;
  TLIBATTR *la = nullptr;
  if (SUCCEEDED(lib->GetLibAttr(&la))) lib->ReleaseTLibAttr(la);
  const UINT n = lib->GetTypeInfoCount();
  for (UINT i = 0; i < n; ++i) {
    wxp::ComPtr<ITypeInfo> info;
    if (SUCCEEDED(lib->GetTypeInfo(i, info.receive()))) walk_type(info.get());
    BSTR name = nullptr, doc = nullptr;
    lib->GetDocumentation(static_cast<INT>(i), &name, &doc, nullptr, nullptr);
    SysFreeString(name);
    SysFreeString(doc);
  }
  return 0;
}
