// COM task memory: CoTaskMemAlloc, CoTaskMemRealloc, CoTaskMemFree, CoGetMalloc.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"

WINOLEAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
WINOLEAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
WINOLEAPI_(void) CoTaskMemFree(LPVOID pv);
// The task allocator over the same heap as CoTaskMemAlloc. dwMemContext must be 1 (MEMCTX_TASK).
WINOLEAPI CoGetMalloc(DWORD dwMemContext, IMalloc **ppMalloc);

#define MEMCTX_TASK 1
