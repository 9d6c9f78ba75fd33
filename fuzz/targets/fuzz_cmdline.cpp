// Command-line splitting: CommandLineToArgvW and both rule sets of the shared splitter.
#include "fuzz_input.h"
#include "windows.h"
#include "wxp/cmdline_util.h"
#include "wxp/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string text = wxfuzz::text16(data, size);
  int n = 0;
  if (LPWSTR *argv = CommandLineToArgvW(text.c_str(), &n)) {
    for (int i = 0; i < n; ++i)
      if (argv[i] == nullptr) __builtin_trap();
    LocalFree(argv);
  }
  for (auto rules : {wxp::ArgvRules::shell, wxp::ArgvRules::crt}) {
    for (bool program : {true, false}) (void)wxp::split_command_line(text, program, rules);
  }
  return 0;
}
