// GUID strings: CLSIDFromString, IIDFromString and the parser behind them, both brace rules;
// whatever parses prints back to the same GUID.
#include <cstring>

#include "fuzz_input.h"
#include "objbase.h"
#include "wxp/guid_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string text = wxfuzz::text16(data, size);
  GUID a{}, b{};
  const bool braced = wxp::parse_guid(text, a, true);
  const bool loose = wxp::parse_guid(text, b, false);
  if (braced && (!loose || memcmp(&a, &b, sizeof a) != 0)) __builtin_trap();
  CLSID clsid{};
  if (CLSIDFromString(text.c_str(), &clsid) == S_OK) {
    OLECHAR back[40];
    if (StringFromGUID2(clsid, back, 40) != 39) __builtin_trap();
    GUID again{};
    if (!wxp::parse_guid(back, again, true) || memcmp(&again, &clsid, sizeof again) != 0) __builtin_trap();
  }
  IID iid{};
  IIDFromString(text.c_str(), &iid);
  return 0;
}
