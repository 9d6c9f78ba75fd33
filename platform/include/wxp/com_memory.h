// COM task memory: CoTaskMemAlloc, CoTaskMemRealloc, CoTaskMemFree, CoGetMalloc.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"
