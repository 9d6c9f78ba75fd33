// CommandLineToArgvW.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "winerror.h"
#include "winnt.h"

WXP_EXTERN_C_BEGIN

// Splits a command line by the shell's rules (see wxp/cmdline_util.h): the first argument is the
// program name, taken without backslash processing. The result is one LocalAlloc block (the
// pointer array followed by the strings) freed with LocalFree; *pNumArgs receives the count. An
// empty or null command line gives the program's own path as the only argument.
WXP_API LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int *pNumArgs);

WXP_EXTERN_C_END
