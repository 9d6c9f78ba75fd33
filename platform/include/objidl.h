// OLE interfaces: monikers, bind contexts, running object table, streams, global interface table.
#pragma once
#include "unknwn.h"
#include "wxp/com_objidl.h"
