// GUID text parsing shared by the COM functions that read GUID strings.
#pragma once
#include <string>
#include <string_view>
#include "guiddef.h"
#include "wxp/export.h"

namespace wxp {

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hexadecimal digits of either case), enclosed in
// braces when braces_required, optionally enclosed otherwise. Nothing may precede or follow.
// Returns false and leaves `out` untouched on malformed text.
WXP_API bool parse_guid(std::u16string_view text, GUID &out, bool braces_required);

// The braced, upper-case form (38 characters).
WXP_API std::u16string format_guid(const GUID &guid);

}  // namespace wxp
