// The IDL front end: the whole compiler on a source text, with the platform's share folder for
// importlib.
#include "fuzz_input.h"
#include "idl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<std::string> import_dirs = {WX_SHARE_DIR};
  wxidl::Result result;
  wxidl::Diagnostic diagnostic;
  if (!wxidl::compile("fuzz.idl", wxfuzz::text8(data, size), import_dirs, &result, &diagnostic)) {
    if (diagnostic.line < 1 || diagnostic.column < 1 || diagnostic.message.empty()) __builtin_trap();
  }
  return 0;
}
