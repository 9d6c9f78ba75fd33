// VARIANT functions, coercion (VariantChangeType, Var*From*), decimals and dates.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"
