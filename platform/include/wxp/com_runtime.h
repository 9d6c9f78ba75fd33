// COM runtime: apartments, activation, class registration, OleRun, monikers' entry points.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"
