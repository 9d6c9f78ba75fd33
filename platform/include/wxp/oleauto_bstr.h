// BSTR allocation and lengths.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"
