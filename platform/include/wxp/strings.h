// Code page conversion: MultiByteToWideChar, WideCharToMultiByte.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
