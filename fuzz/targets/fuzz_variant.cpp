// VariantChangeType from a string to every scalar type, and the text of each result back to a
// string again.
#include "fuzz_input.h"
#include "oleauto.h"
#include "wxp/scoped_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the flags; the rest is the text.
  const USHORT flag_sets[] = {0, VARIANT_NOVALUEPROP, VARIANT_ALPHABOOL, VARIANT_LOCALBOOL, VARIANT_NOUSEROVERRIDE};
  const USHORT flags = flag_sets[data[0] % (sizeof flag_sets / sizeof flag_sets[0])];
  const std::u16string text = wxfuzz::text16(data + 1, size - 1);
  wxp::ScopedVariant source;
  VARIANT *v = source.receive();
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  const VARTYPE types[] = {VT_I1,  VT_UI1, VT_I2,  VT_UI2, VT_I4,   VT_UI4,  VT_I8,   VT_UI8, VT_INT,
                           VT_UINT, VT_R4, VT_R8,  VT_CY,  VT_DATE, VT_BOOL, VT_DECIMAL, VT_BSTR, VT_ERROR};
  for (VARTYPE vt : types) {
    wxp::ScopedVariant out;
    if (VariantChangeType(out.receive(), source.get(), flags, vt) != S_OK) continue;
    wxp::ScopedVariant back;
    VariantChangeType(back.receive(), out.get(), 0, VT_BSTR);
  }
  return 0;
}
