// Counters of the registry store's work, for tests and benchmarks that check how much a walk
// or a query costs in steps rather than in time.
#pragma once
#include <cstdint>

#include "wxp/export.h"

namespace wxp {

// How many key listings (of subkeys or of values) the store has made in this process. A walk
// of a key by index makes one while the key does not change.
WXP_EXPORT uint64_t registry_listings_made();

}  // namespace wxp
