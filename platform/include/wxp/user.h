// Message boxes and string resources.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
