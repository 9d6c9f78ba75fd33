// Automation arithmetic: VARIANT operators, currency and decimal arithmetic, number parsing,
// rounding and MS-DOS dates.
// Owned by its area; see the aggregating Windows header.
//
// Operands follow the automation rules: a Null operand gives Null (And, Or and Imp decide
// without it where the other operand does), Empty counts as 0 or "", a text takes part as the
// number it reads as (both texts concatenate in VarAdd), objects give their value property.
// Integer results widen instead of overflowing (UI1 -> I2 -> I4 -> R8); rounding is half to
// even everywhere.
#pragma once
#include "oaidl.h"
#include "wxp/oleauto_variant.h"

// Number parsing: what VarParseNumFromStr may accept (dwInFlags) and found (dwOutFlags).
typedef struct {
  INT cDig;         // in: digits rgbDig holds; out: digits written
  ULONG dwInFlags;  // NUMPRS_* the text may use
  ULONG dwOutFlags; // NUMPRS_* the text used, with NUMPRS_NEG and NUMPRS_INEXACT
  INT cchUsed;      // characters read
  INT nBaseShift;   // 0 for decimal digits, 3 for octal, 4 for hexadecimal
  INT nPwr10;       // decimal exponent of the digits
} NUMPARSE;

#define NUMPRS_LEADING_WHITE 0x0001
#define NUMPRS_TRAILING_WHITE 0x0002
#define NUMPRS_LEADING_PLUS 0x0004
#define NUMPRS_TRAILING_PLUS 0x0008
#define NUMPRS_LEADING_MINUS 0x0010
#define NUMPRS_TRAILING_MINUS 0x0020
#define NUMPRS_HEX_OCT 0x0040
#define NUMPRS_PARENS 0x0080
#define NUMPRS_DECIMAL 0x0100
#define NUMPRS_THOUSANDS 0x0200
#define NUMPRS_CURRENCY 0x0400
#define NUMPRS_EXPONENT 0x0800
#define NUMPRS_USE_ALL 0x1000
#define NUMPRS_STD 0x1FFF
#define NUMPRS_NEG 0x10000
#define NUMPRS_INEXACT 0x20000

// The types VarNumFromParseNum may choose (dwVtBits).
#define VTBIT_I1 (1 << VT_I1)
#define VTBIT_UI1 (1 << VT_UI1)
#define VTBIT_I2 (1 << VT_I2)
#define VTBIT_UI2 (1 << VT_UI2)
#define VTBIT_I4 (1 << VT_I4)
#define VTBIT_UI4 (1 << VT_UI4)
#define VTBIT_I8 (1 << VT_I8)
#define VTBIT_UI8 (1 << VT_UI8)
#define VTBIT_R4 (1 << VT_R4)
#define VTBIT_R8 (1 << VT_R8)
#define VTBIT_CY (1 << VT_CY)
#define VTBIT_DECIMAL (1 << VT_DECIMAL)

// Flags of VarCmp and VarBstrCmp.
#ifndef NORM_IGNORECASE
#define NORM_IGNORECASE 0x00000001
#endif

WINOLEAUTAPI VarParseNumFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, NUMPARSE *pnumprs, BYTE *rgbDig);
WINOLEAUTAPI VarNumFromParseNum(NUMPARSE *pnumprs, BYTE *rgbDig, ULONG dwVtBits, VARIANT *pvar);

// VARIANT operators. The result is written to pvarResult, which the caller owns (it is not
// cleared first).
WINOLEAUTAPI VarAdd(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarSub(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarMul(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarDiv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarIdiv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarMod(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarPow(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarAnd(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarOr(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarXor(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarEqv(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarImp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarCat(LPVARIANT pvarLeft, LPVARIANT pvarRight, LPVARIANT pvarResult);
WINOLEAUTAPI VarNeg(LPVARIANT pvarIn, LPVARIANT pvarResult);
WINOLEAUTAPI VarNot(LPVARIANT pvarIn, LPVARIANT pvarResult);
WINOLEAUTAPI VarAbs(LPVARIANT pvarIn, LPVARIANT pvarResult);
WINOLEAUTAPI VarFix(LPVARIANT pvarIn, LPVARIANT pvarResult);
WINOLEAUTAPI VarInt(LPVARIANT pvarIn, LPVARIANT pvarResult);
WINOLEAUTAPI VarRound(LPVARIANT pvarIn, int cDecimals, LPVARIANT pvarResult);
// VARCMP_LT, VARCMP_EQ, VARCMP_GT or VARCMP_NULL. A number is less than a text.
WINOLEAUTAPI VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags);

// Texts: a NULL BSTR is the empty text.
WINOLEAUTAPI VarBstrCat(BSTR bstrLeft, BSTR bstrRight, LPBSTR pbstrResult);
WINOLEAUTAPI VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);

// Currency.
WINOLEAUTAPI VarCyAdd(CY cyLeft, CY cyRight, LPCY pcyResult);
WINOLEAUTAPI VarCySub(CY cyLeft, CY cyRight, LPCY pcyResult);
WINOLEAUTAPI VarCyMul(CY cyLeft, CY cyRight, LPCY pcyResult);
WINOLEAUTAPI VarCyMulI4(CY cyLeft, LONG lRight, LPCY pcyResult);
WINOLEAUTAPI VarCyMulI8(CY cyLeft, LONG64 lRight, LPCY pcyResult);
WINOLEAUTAPI VarCyAbs(CY cyIn, LPCY pcyResult);
WINOLEAUTAPI VarCyFix(CY cyIn, LPCY pcyResult);
WINOLEAUTAPI VarCyInt(CY cyIn, LPCY pcyResult);
WINOLEAUTAPI VarCyNeg(CY cyIn, LPCY pcyResult);
WINOLEAUTAPI VarCyRound(CY cyIn, int cDecimals, LPCY pcyResult);
WINOLEAUTAPI VarCyCmp(CY cyLeft, CY cyRight);
WINOLEAUTAPI VarCyCmpR8(CY cyLeft, double dblRight);

// Decimals.
WINOLEAUTAPI VarDecAdd(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecSub(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecMul(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecDiv(LPDECIMAL pdecLeft, LPDECIMAL pdecRight, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecAbs(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecFix(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecInt(LPDECIMAL pdecIn, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecRound(LPDECIMAL pdecIn, int cDecimals, LPDECIMAL pdecResult);
WINOLEAUTAPI VarDecCmpR8(LPDECIMAL pdecLeft, double dblRight);

// Doubles.
WINOLEAUTAPI VarR8Round(double dblIn, int cDecimals, double *pdblResult);
WINOLEAUTAPI VarR8Pow(double dblLeft, double dblRight, double *pdblResult);
WINOLEAUTAPI VarR4CmpR8(float fltLeft, double dblRight);

// MS-DOS dates: years 1980 to 2107, seconds in steps of two.
WINOLEAUTAPI_(INT) DosDateTimeToVariantTime(USHORT wDosDate, USHORT wDosTime, DOUBLE *pvtime);
WINOLEAUTAPI_(INT) VariantTimeToDosDateTime(DOUBLE vtime, USHORT *pwDosDate, USHORT *pwDosTime);

// The locale setting of the conversion functions (LOCALE_USE_NLS or 0), process-wide; 0 unless
// set. E_INVALIDARG for other flags.
WINOLEAUTAPI GetVarConversionLocaleSetting(ULONG *dwFlags);
WINOLEAUTAPI SetVarConversionLocaleSetting(ULONG dwFlags);
