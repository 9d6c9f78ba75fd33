// Message boxes and string resources.
// Owned by its area; see the aggregating Windows header.
//
// Message boxes have the console form: the caption on a line of its own, then the text (CR LF and
// lone CR or LF each end a line), then a line break. Information (MB_ICONINFORMATION,
// MB_ICONQUESTION or no icon) goes to standard output; warnings (MB_ICONWARNING /
// MB_ICONEXCLAMATION) and errors (MB_ICONERROR / MB_ICONSTOP / MB_ICONHAND) to standard error;
// the stream is flushed. Nobody can answer, so the box returns the answer of its default button
// (MB_DEFBUTTON1 to 4, the first when none is given): IDOK for MB_OK, IDYES for MB_YESNO, IDNO
// for MB_YESNO | MB_DEFBUTTON2, and so on. A NULL caption is "Error", a NULL text empty.
#pragma once
#include "winerror.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_USERICON 0x00000080L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONSTOP MB_ICONHAND
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_NOFOCUS 0x00008000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000L
#define MB_TOPMOST 0x00040000L
#define MB_RIGHT 0x00080000L
#define MB_RTLREADING 0x00100000L
#define MB_SERVICE_NOTIFICATION 0x00200000L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#define MB_MODEMASK 0x00003000L
#define MB_MISCMASK 0x0000C000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11

WXP_EXTERN_C_BEGIN

WINUSERAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
WINUSERAPI int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
WINUSERAPI int WINAPI MessageBoxExA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType, WORD wLanguageId);
WINUSERAPI int WINAPI MessageBoxExW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType, WORD wLanguageId);

// String tables (RT_STRING blocks of 16 strings, as Windows stores them). The result is the
// length copied without the terminator; a string that does not fit is truncated to
// cchBufferMax - 1 characters. LoadStringW with cchBufferMax 0 stores in *lpBuffer a read-only
// pointer to the string inside the resource (not terminated) and returns its length. A missing
// string gives 0 (ERROR_RESOURCE_NAME_NOT_FOUND when its block is missing).
WINUSERAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
WINUSERAPI int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

WXP_EXTERN_C_END

#ifdef UNICODE
#define MessageBox MessageBoxW
#define MessageBoxEx MessageBoxExW
#define LoadString LoadStringW
#else
#define MessageBox MessageBoxA
#define MessageBoxEx MessageBoxExA
#define LoadString LoadStringA
#endif
