// The ".reg" file parser of wendax-reg (UTF-8 or UTF-16 with its byte-order mark).
#include "fuzz_input.h"
#include "regtool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<regtool::RegEntry> entries;
  std::string error;
  if (!regtool::parse_reg_file(wxfuzz::text8(data, size), &entries, &error) && error.empty()) __builtin_trap();
  for (const auto &e : entries) {
    if (e.kind == regtool::RegEntry::SetValue) (void)regtool::reg_value_line(e.value);
    regtool::KeyName k;
    (void)regtool::parse_key_name(e.key, &k);
  }
  return 0;
}
