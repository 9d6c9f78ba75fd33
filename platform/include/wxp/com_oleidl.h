// IParseDisplayName, IOleContainer, IOleItemContainer.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"
