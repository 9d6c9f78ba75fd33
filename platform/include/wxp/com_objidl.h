// IMoniker, IBindCtx, IRunningObjectTable, IEnumMoniker, IEnumString, IPersist, IPersistStream, IStream, IGlobalInterfaceTable, IRunnableObject.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"
