// Message boxes, the text window and string resources.
// Owned by its area; see the aggregating Windows header.
//
// Message boxes are windows when a display is there: DISPLAY or WAYLAND_DISPLAY is set, the
// platform's library of windowed forms (libwendaxui.so beside libwendaxplatform.so) loads and
// connects to it. The box is modal, shows the caption, the text with its line breaks, the icon
// and the buttons of the type, with the default button focused, and returns the answer of the
// button pressed. Closing it (or Escape) answers IDCANCEL when it has a Cancel button and IDOK
// for MB_OK; boxes of the other button sets cannot be closed. The library is opened on the first
// box, so that a process that shows none never loads the toolkit.
//
// Otherwise, and always when WENDAX_MESSAGEBOX=console, message boxes have the console form: the caption on a line of its own, then the text (CR LF and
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

// The text window of the platform (no Win32 counterpart; the registration tools' listing): a
// sizable top-level window with a read-only text box (both scroll bars, no wrapping) and one push
// button, laid out in twips converted with the screen's resolution. It opens at placement (the
// outer rectangle) in showState (0 normal, 1 minimized, 2 maximized), calls layout on every
// change of the client area's size, and returns when the user pressed the button or closed the
// window, with placement and showState as they were at that moment. Returns FALSE with
// ERROR_NOT_SUPPORTED, the window untouched, when no window can be shown (see message boxes);
// ERROR_INVALID_PARAMETER for a NULL window or text.
typedef struct tagWXP_TWIPRECT {
  LONG left, top, width, height;
} WXP_TWIPRECT;

typedef void(CALLBACK *WXP_TEXTWINDOW_LAYOUT)(void *context, LONG clientWidth, LONG clientHeight,
                                              WXP_TWIPRECT *textBox, WXP_TWIPRECT *button);

typedef struct tagWXP_TEXTWINDOW {
  LPCWSTR caption;
  LPCWSTR text;  // CR LF, lone CR or LF end a line; TABs are kept
  LPCWSTR buttonCaption;
  WXP_TWIPRECT placement;  // in and out
  int showState;           // in and out
  WXP_TWIPRECT textBox;    // the controls' places in the client area, in and out
  WXP_TWIPRECT button;
  WXP_TEXTWINDOW_LAYOUT layout;  // may be NULL; called on the platform's window thread
  void *context;
} WXP_TEXTWINDOW;

WINUSERAPI BOOL WINAPI WxpRunTextWindow(WXP_TEXTWINDOW *window);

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
