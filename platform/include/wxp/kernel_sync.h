// Threads, handles, critical sections, interlocked functions, waits and APCs.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
