// OLE container interfaces: IParseDisplayName, IOleContainer, IOleItemContainer.
#pragma once
#include "objidl.h"
#include "wxp/com_oleidl.h"
