// GUID strings: IIDFromString, CLSIDFromString, StringFromGUID2, StringFromCLSID.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": braces required. A null string gives
// GUID_NULL and S_OK; malformed text gives E_INVALIDARG and leaves *lpiid untouched.
WINOLEAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Writes the braced, upper-case form and its terminator (39 units); returns 39, or 0 when cchMax
// is too small.
WINOLEAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The braced form in a CoTaskMemAlloc'ed string.
WINOLEAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz);
WINOLEAPI StringFromIID(REFIID rclsid, LPOLESTR *lplpsz);

#define CHARS_IN_GUID 39
