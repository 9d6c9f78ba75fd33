// Control interfaces: connection points and class information.
#pragma once
#include "objidl.h"
#include "wxp/com_ocidl.h"
