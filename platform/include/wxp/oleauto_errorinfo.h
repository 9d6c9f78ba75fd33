// Error information: CreateErrorInfo, SetErrorInfo, GetErrorInfo.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"

// A new error object answering ICreateErrorInfo and IErrorInfo, with one reference for the caller.
WINOLEAUTAPI CreateErrorInfo(ICreateErrorInfo **pperrinfo);
// Replaces the calling thread's error object (the previous one is released); NULL clears it.
// dwReserved must be 0. Needs no initialization of the thread.
WINOLEAUTAPI SetErrorInfo(ULONG dwReserved, IErrorInfo *perrinfo);
// Hands the thread's error object (and its reference) to the caller and clears the slot; S_FALSE
// and *pperrinfo = NULL when there is none.
WINOLEAUTAPI GetErrorInfo(ULONG dwReserved, IErrorInfo **pperrinfo);
