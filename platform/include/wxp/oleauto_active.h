// Active objects: the running instance of a class published under its CLSID in the running
// object table (an item moniker "!{CLSID}"), for clients that attach to it instead of creating one.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "unknwn.h"

// RegisterActiveObject: the table holds a reference (strong) or not (weak).
#define ACTIVEOBJECT_STRONG 0x0
#define ACTIVEOBJECT_WEAK 0x1

WXP_EXTERN_C_BEGIN

// Registers punk as the active object of rclsid; *pdwRegister receives the cookie for
// RevokeActiveObject. A second registration of the same class succeeds with
// MK_S_MONIKERALREADYREGISTERED, and GetActiveObject hands out the first.
WINOLEAPI RegisterActiveObject(IUnknown *punk, REFCLSID rclsid, DWORD dwFlags, DWORD *pdwRegister);
// E_INVALIDARG for a cookie that is not registered.
WINOLEAPI RevokeActiveObject(DWORD dwRegister, void *pvReserved);
// The active object of rclsid with a reference for the caller; MK_E_UNAVAILABLE when none is.
WINOLEAPI GetActiveObject(REFCLSID rclsid, void *pvReserved, IUnknown **ppunk);

WXP_EXTERN_C_END
