// System time, version, locales and the process heap.
// Owned by its area; see the aggregating Windows header.
//
// Locales: the user and system default locale is English (United States), 0x0409. GetLocaleInfo
// knows the number and date conventions of en-US, de-DE, fr-FR, es-ES and pl-PL; other locales
// fail with ERROR_INVALID_PARAMETER.
#pragma once
#include "minwindef.h"
#include "winnt.h"
#include "wxp/export.h"

WXP_EXTERN_C_BEGIN

// The current time in UTC and in the local time zone.
WINBASEAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
WINBASEAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);

// The version of the system as code that carries no compatibility manifest sees it: 6.2, build
// 9200 (major version in the low byte, minor in the next, build in the high word).
WINBASEAPI DWORD WINAPI GetVersion(void);

WINBASEAPI LCID WINAPI GetUserDefaultLCID(void);
WINBASEAPI LCID WINAPI GetSystemDefaultLCID(void);

typedef DWORD LCTYPE;
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_SLIST 0x0000000C
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_STHOUSAND 0x0000000F
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_SDATE 0x0000001D
#define LOCALE_STIME 0x0000001E
#define LOCALE_SSHORTDATE 0x0000001F
#define LOCALE_SPOSITIVESIGN 0x00000050
#define LOCALE_SNEGATIVESIGN 0x00000051
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_SNAME 0x0000005C
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_NLS 0x10000000
#define LOCALE_RETURN_NUMBER 0x20000000

// Returns the characters written with the terminator (the size needed when cchData is 0), or 0:
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS for an unknown LCTYPE, ERROR_INVALID_PARAMETER
// for an unknown locale. With LOCALE_RETURN_NUMBER a numeric item is written as a DWORD and the
// count is in characters (2 of WCHAR, 4 of char).
WINBASEAPI int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);
WINBASEAPI int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);

// The process heap. HEAP_ZERO_MEMORY zeroes new bytes; HEAP_GENERATE_EXCEPTIONS is accepted and
// failures return NULL.
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// (SIZE_T)-1 for a block that is not of the heap.
WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

WXP_EXTERN_C_END
