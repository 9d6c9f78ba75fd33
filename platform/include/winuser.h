// Message boxes and string resources.
#pragma once
#include "winbase.h"
#include "wxp/user.h"
