// Basic Windows types.
#pragma once
#include "minwindef.h"
#include "winnt.h"
