// Number and date texts: VarDateFromStr, VarDecFromStr and the other Var*FromStr parsers, under
// the locales the conversions know and with the flags that change their rules.
#include "fuzz_input.h"
#include "oleauto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const wxfuzz::ExactText text(wxfuzz::text16(data, size));
  const LCID lcids[] = {0x0409, 0x0407, 0x040C, 0x0411};
  const ULONG flags[] = {0, VAR_DATEVALUEONLY, VAR_TIMEVALUEONLY, LOCALE_NOUSEROVERRIDE};
  for (LCID lcid : lcids) {
    for (ULONG f : flags) {
      DATE date;
      VarDateFromStr(text.p, lcid, f, &date);
    }
    DECIMAL dec;
    VarDecFromStr(text.p, lcid, 0, &dec);
    DOUBLE r8;
    VarR8FromStr(text.p, lcid, 0, &r8);
    CY cy;
    VarCyFromStr(text.p, lcid, 0, &cy);
    LONG i4;
    VarI4FromStr(text.p, lcid, 0, &i4);
    LONG64 i8;
    VarI8FromStr(text.p, lcid, 0, &i8);
    ULONG64 ui8;
    VarUI8FromStr(text.p, lcid, 0, &ui8);
    VARIANT_BOOL b;
    VarBoolFromStr(text.p, lcid, 0, &b);
  }
  return 0;
}
