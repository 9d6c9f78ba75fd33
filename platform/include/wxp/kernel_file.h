// Files and volumes: file attributes, GetVolumeInformation, QueryDosDevice.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
