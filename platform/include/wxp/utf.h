// UTF-8 <-> UTF-16 conversion for the platform layer and the libraries above it.
#pragma once
#include "wxp/export.h"
#include <string>
#include <string_view>

namespace wxp {

// Invalid sequences become U+FFFD.
WXP_EXPORT std::u16string utf8_to_utf16(std::string_view s);
WXP_EXPORT std::string utf16_to_utf8(std::u16string_view s);
// Length of a null-terminated UTF-16 string.
WXP_EXPORT size_t u16len(const char16_t *s);
// True when s is valid UTF-8 (strict: no overlongs, no surrogates).
WXP_EXPORT bool is_valid_utf8(std::string_view s);

}  // namespace wxp
