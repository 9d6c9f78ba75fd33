// GUID strings: IIDFromString, CLSIDFromString, StringFromGUID2, StringFromCLSID.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"
