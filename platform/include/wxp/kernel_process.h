// Processes and virtual memory: CreateProcess, exit codes, VirtualQuery(Ex).
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
