// The registration script parser of the module frame, on a read-only private store: every
// input is parsed whole; registering fails at its first write and removal only reads.
#include "fuzz_input.h"
#include "objbase.h"
#include "wxp/oleauto_errorinfo.h"
#include "wxp/module_registrar.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  wxfuzz::use_scratch_registry(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string script = wxfuzz::text16(data, size);
  static const wxp::com::Replacement vars[] = {{u"MODULE", u"/opt/lib/libthing.so"}, {u"NAME", u"x"}};
  for (bool register_it : {true, false}) wxp::com::run_registration_script(script, vars, 2, register_it);
  SetErrorInfo(0, nullptr);
  return 0;
}
