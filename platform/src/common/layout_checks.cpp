// The Windows sizes and layouts that binary contracts rely on, checked at compile time.
#include <cstddef>

#include "oleauto.h"
#include "windows.h"

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4);
static_assert(sizeof(SHORT) == 2 && sizeof(USHORT) == 2);
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(INT) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(SCODE) == 4);
static_assert(sizeof(LONGLONG) == 8 && sizeof(ULONGLONG) == 8);
static_assert(sizeof(LONG_PTR) == sizeof(void *) && sizeof(ULONG_PTR) == sizeof(void *));
static_assert(sizeof(INT_PTR) == sizeof(void *) && sizeof(SIZE_T) == sizeof(void *));
static_assert(sizeof(WCHAR) == 2 && sizeof(OLECHAR) == 2);
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(VARTYPE) == 2 && sizeof(VARIANT_BOOL) == 2 && sizeof(DATE) == 8);
static_assert(sizeof(CY) == 8);
static_assert(sizeof(DECIMAL) == 16);
static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on a 64-bit build");
static_assert(offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, lVal) == 8);
static_assert(offsetof(DECIMAL, wReserved) == 0 && offsetof(DECIMAL, scale) == 2 && offsetof(DECIMAL, sign) == 3);
static_assert(offsetof(DECIMAL, Hi32) == 4 && offsetof(DECIMAL, Lo32) == 8 && offsetof(DECIMAL, Mid32) == 12);
static_assert(sizeof(SAFEARRAYBOUND) == 8);
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24 && sizeof(SAFEARRAY) == 32);
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(FILETIME) == 8);
static_assert(sizeof(DISPPARAMS) == 24);
static_assert(TEXT('a') == 'a' || TEXT('a') == u'a');
static_assert(sizeof(OLESTR("ab")) == 6, "OLESTR gives UTF-16 literals");
