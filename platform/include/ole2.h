// OLE.
#pragma once
#include "objbase.h"
#include "oleauto.h"
#include "oleidl.h"
#include "ocidl.h"
