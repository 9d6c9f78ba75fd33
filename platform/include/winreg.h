// Registry.
#pragma once
#include "winbase.h"
#include "wxp/registry.h"
