// Modules and resources: LoadLibrary, GetProcAddress, GetModuleHandle/FileName, resources, environment, paths.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
