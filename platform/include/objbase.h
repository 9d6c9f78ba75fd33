// COM base functions.
#pragma once
#include "windows.h"
#include "unknwn.h"
#include "wtypes.h"
#include "wxp/com_guid.h"
#include "wxp/com_memory.h"
#include "objidl.h"
#include "wxp/com_runtime.h"
