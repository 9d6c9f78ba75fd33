// wendax-call's call lines and literals.
#include "call_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = wxfuzz::text8(data, size);
  std::vector<wxcall::Step> steps;
  std::string error;
  if (wxcall::parse_call(text, &steps, &error)) {
    for (const wxcall::Step &s : steps)
      for (const auto &a : s.args) (void)wxcall::format_value(*a.get(), true);
  }
  wxp::ScopedVariant literal;
  if (wxcall::parse_literal(text, &literal, &error)) (void)wxcall::format_value(*literal.get(), true);
  return 0;
}
