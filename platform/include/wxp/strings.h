// Code page conversion: MultiByteToWideChar, WideCharToMultiByte.
// Owned by its area; see the aggregating Windows header.
//
// The "ANSI code page" is UTF-8 here: CP_ACP, CP_OEMCP, CP_MACCP, CP_THREAD_ACP and CP_UTF8 all
// convert UTF-8, and GetACP/GetOEMCP answer CP_UTF8. ISO 8859-1 (28591) is supported too
// (characters above U+00FF become the default character, "?" unless one is given); other code
// pages fail with ERROR_INVALID_PARAMETER.
//
// The UTF-8 pages behave as CP_UTF8 does on Windows: an invalid sequence (in each maximal part of
// a sequence) becomes U+FFFD, and an unpaired surrogate becomes U+FFFD, unless
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS make it fail with ERROR_NO_UNICODE_TRANSLATION.
// For CP_UTF8 the flags must be 0 or the ERR_INVALID_CHARS flag (ERROR_INVALID_FLAGS), and
// lpDefaultChar and lpUsedDefaultChar must be NULL (ERROR_INVALID_PARAMETER). The ANSI names
// (CP_ACP ...) also accept the flags and the default-character arguments of an ANSI page, since
// code written for Windows passes them: every character is representable, so the default
// character (U+FFFD when none is given) replaces only an unpaired surrogate, and
// *lpUsedDefaultChar tells whether one was replaced.
#pragma once
#include "winerror.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

WXP_EXTERN_C_BEGIN

// cbMultiByte / cchWideChar -1: the input is terminated and the terminator is converted too.
// An output size of 0 asks for the size needed; a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER. A zero input length or a NULL input fails with
// ERROR_INVALID_PARAMETER.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar);
WINBASEAPI UINT WINAPI GetACP(void);
WINBASEAPI UINT WINAPI GetOEMCP(void);

// Plain string helpers of kernel32. A NULL string has length 0.
WINBASEAPI int WINAPI lstrlenA(LPCSTR lpString);
WINBASEAPI int WINAPI lstrlenW(LPCWSTR lpString);
WINBASEAPI LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
WINBASEAPI LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
// Case-insensitive: simple case folding of the Basic Latin, Latin-1 and Latin Extended-A letters,
// Greek and Cyrillic; other characters compare by code unit.
WINBASEAPI int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
// Code-unit comparison (bIgnoreCase with the same folding as lstrcmpiW); -1 lengths mean
// terminated. Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, 0 on a NULL string
// (ERROR_INVALID_PARAMETER).
WINBASEAPI int WINAPI CompareStringOrdinal(LPCWCH lpString1, int cchCount1, LPCWCH lpString2, int cchCount2,
                                           BOOL bIgnoreCase);

WXP_EXTERN_C_END

#ifdef UNICODE
#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcpyn lstrcpynW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#else
#define lstrlen lstrlenA
#endif
