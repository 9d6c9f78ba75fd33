// Number and date texts: VarDateFromStr, VarDecFromStr and the other Var*FromStr parsers, under
// the locales the conversions know and with the flags that change their rules.
#include "fuzz_input.h"
#include "oleauto.h"

namespace {

// One parser on the text; what it makes is dropped.
template <typename T>
void parse(HRESULT (*from_str)(LPCOLESTR, LCID, ULONG, T *), const char16_t *text, LCID lcid, ULONG flags = 0) {
  T out;
  from_str(text, lcid, flags, &out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const wxfuzz::ExactText text(wxfuzz::text16(data, size));
  const LCID lcids[] = {0x0409, 0x0407, 0x040C, 0x0411};
  const ULONG flags[] = {0, VAR_DATEVALUEONLY, VAR_TIMEVALUEONLY, LOCALE_NOUSEROVERRIDE};
  for (LCID lcid : lcids) {
    for (ULONG f : flags) parse(VarDateFromStr, text.p, lcid, f);
    parse(VarDecFromStr, text.p, lcid);
    parse(VarR8FromStr, text.p, lcid);
    parse(VarCyFromStr, text.p, lcid);
    parse(VarI4FromStr, text.p, lcid);
    parse(VarI8FromStr, text.p, lcid);
    parse(VarUI8FromStr, text.p, lcid);
    parse(VarBoolFromStr, text.p, lcid);
  }
  return 0;
}
