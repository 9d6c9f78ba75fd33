// Last error, FormatMessage and local memory.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
