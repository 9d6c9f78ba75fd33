// VariantChangeType(Ex) and the VarXxxFromYyy functions: a type matrix checked against the
// conversion rules, then tables of values with their rounding, overflow and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "oleauto.h"
#include "value_test_util.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"

namespace {

using wxtest::FakeObject;
using wxtest::variant_text;

using namespace wxtest::values;

using wxtest::result_text;

// ---- the type matrix --------------------------------------------------------------------------

// A source VARIANT of each scalar type holding the value 1 ("1" for a text, an object whose
// value property is 1).
VARIANT sample(VARTYPE vt, FakeObject &obj, BSTR text) {
  // The text and the object are borrowed: nothing is copied and no reference is added. The caller
  // stays their owner, so a sample must not go to VariantClear, which would free the text or
  // release the object.
  VARIANT v = raw(vt);
  switch (vt) {
    case VT_R4: V_R4(&v) = 1; break;
    case VT_R8: case VT_DATE: V_R8(&v) = 1; break;
    // CY is a 64-bit count of ten-thousandths, so 10000 stands for 1.
    case VT_CY: V_CY(&v).int64 = 10000; break;
    case VT_BOOL: V_BOOL(&v) = VARIANT_TRUE; break;
    case VT_BSTR: V_BSTR(&v) = text; break;
    case VT_DISPATCH: case VT_UNKNOWN: V_UNKNOWN(&v) = &obj; break;
    // A DECIMAL covers the whole VARIANT, and its reserved first word lies on the vt field.
    // Storing the value therefore wipes the type, which has to be written again afterwards, never
    // before.
    case VT_DECIMAL: V_DECIMAL(&v) = wxtest::make_dec(0, false, 0, 1); V_VT(&v) = VT_DECIMAL; break;
    case VT_ERROR: V_ERROR(&v) = DISP_E_PARAMNOTFOUND; break;
    // The integer types, VT_EMPTY and VT_NULL end here. Writing 64 bits puts the 1 in the lowest
    // byte, so on a little-endian machine each narrower integer reads 1 as well; the two types
    // without a value ignore it.
    default: V_I8(&v) = 1; break;
  }
  return v;
}

// The scalar types that a conversion may name as its target. VT_VARIANT is absent because
// expected() answers for it first. VT_RECORD is listed although no source here converts to it:
// asking for it has to give a type mismatch, not a bad type.
bool valid_target(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_RECORD:
      return true;
    default:
      return false;
  }
}

// The rules of VariantChangeType for a source holding 1.
HRESULT expected(VARTYPE from, VARTYPE to) {
  // The order of these tests carries the rules, as each line relies on those above having not
  // applied. VT_VARIANT must come before the validity test, which would otherwise turn its type
  // mismatch into DISP_E_BADVARTYPE.
  if (to == VT_VARIANT) return DISP_E_TYPEMISMATCH;
  if (!valid_target(to)) return DISP_E_BADVARTYPE;
  // The same type on both sides is a plain copy. It has to be settled before the refusals below:
  // VT_ERROR to VT_ERROR is S_OK, while VT_ERROR to VT_I4 is a mismatch.
  if (from == to) return S_OK;
  // Every source can be emptied, even VT_NULL and VT_ERROR, which convert to almost nothing else.
  if (to == VT_EMPTY) return S_OK;
  if (to == VT_NULL)
    return from == VT_DISPATCH || from == VT_UNKNOWN || from == VT_ERROR ? DISP_E_TYPEMISMATCH : S_OK;
  // Equal types and the targets VT_EMPTY and VT_NULL are gone by now, so nulls and errors have no
  // conversion left.
  if (from == VT_NULL || from == VT_ERROR || to == VT_ERROR || to == VT_RECORD) return DISP_E_TYPEMISMATCH;
  // VT_EMPTY becomes a null object, and the two object types reach each other through
  // QueryInterface. No number or text turns into an object.
  if (to == VT_DISPATCH || to == VT_UNKNOWN)
    return from == VT_EMPTY || from == VT_DISPATCH || from == VT_UNKNOWN ? S_OK : DISP_E_TYPEMISMATCH;
  if (from == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;  // only IDispatch has a value property
  if (from == VT_BSTR && to == VT_DATE) return DISP_E_TYPEMISMATCH;  // "1" is no date
  // VT_DISPATCH gets here too. It succeeds because the object's value property is a VT_I4 of 1,
  // which all the remaining targets accept.
  return S_OK;
}

// Tries 22 source types against the type numbers 0 to 79, so that numbers without a meaning for
// VARIANTs are asked for along with the real ones. Each pair is checked for its HRESULT, and then
// either for the resulting type or for an unchanged destination.
TEST(ChangeType, TypeMatrixFollowsTheRules) {
  const VARTYPE sources[] = {VT_EMPTY, VT_NULL, VT_I2,  VT_I4,  VT_R4,  VT_R8,  VT_CY,  VT_DATE,
                             VT_BSTR,  VT_DISPATCH, VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_DECIMAL, VT_I1, VT_UI1,
                             VT_UI2,   VT_UI4, VT_I8,  VT_UI8, VT_INT, VT_UINT};
  FakeObject obj;
  V_VT(&obj.value) = VT_I4;
  V_I4(&obj.value) = 1;
  BSTR text = SysAllocString(u"1");
  for (VARTYPE from : sources) {
    for (VARTYPE to = 0; to < 80; ++to) {
      // Built anew for each pair and never cleared, since it only borrows obj and text, which all
      // pairs share.
      VARIANT src = sample(from, obj, text);
      VARIANT dst = raw(VT_I2);
      // A marker that owns no memory. If the conversion fails, both the type and these bits must
      // still be there, which shows that nothing was written before the failure was known.
      V_I2(&dst) = 0x5A5A;
      HRESULT hr = VariantChangeType(&dst, &src, 0, to);
      ASSERT_EQ(hr, expected(from, to)) << wxtest::vt_text(from) << " -> " << wxtest::vt_text(to);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(V_VT(&dst), to) << wxtest::vt_text(from) << " -> " << wxtest::vt_text(to);
        // A successful result owns its BSTR or its object reference. Without this call the
        // reference count checked at the end would not return to 1.
        VariantClear(&dst);
      } else {
        EXPECT_EQ(V_VT(&dst), VT_I2) << "the destination stays on failure";
        EXPECT_EQ(V_I2(&dst), 0x5A5A);
      }
    }
  }
  SysFreeString(text);
  EXPECT_EQ(obj.refs, 1) << "every reference taken was given back";
}

// A flag on the target spoils it even when the type below is valid. VT_BYREF | VT_VARIANT is a bad
// type here, whereas plain VT_VARIANT in the matrix is a mismatch.
TEST(ChangeType, TargetsWithFlagsAndBadSourcesAreBadTypes) {
  VARIANT src = raw(VT_I4);
  VARIANT dst = raw(VT_EMPTY);
  for (VARTYPE to : {VARTYPE(VT_BYREF | VT_I4), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_I4 | VT_RESERVED),
                     VARTYPE(VT_BYREF | VT_VARIANT), VARTYPE(15), VARTYPE(VT_ILLEGAL)})
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, to), DISP_E_BADVARTYPE) << wxtest::vt_text(to);
  // A reference to a VARIANT that points nowhere.
  VARIANT nowhere = raw(VT_BYREF | VT_VARIANT);
  // The type of this source is a legal one and only its pointer is missing, hence a mismatch. The
  // source below has a type number that does not exist, hence a bad type.
  EXPECT_EQ(VariantChangeType(&dst, &nowhere, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VARIANT bad = raw(15);
  EXPECT_EQ(VariantChangeType(&dst, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &src, 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&dst, nullptr, 0, VT_I4), E_INVALIDARG);
}

// An array is copied to its own type and to nothing else: neither its elements nor the array as a
// whole are converted. The one exception is the pair of VT_ARRAY | VT_UI1 and VT_BSTR, tested in
// the second half.
TEST(ChangeType, ArraysConvertOnlyToTheirOwnType) {
  VARIANT src = raw(VT_ARRAY | VT_I4);
  V_ARRAY(&src) = SafeArrayCreateVector(VT_I4, 0, 2);
  VARIANT dst = raw(VT_EMPTY);
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_I4), S_OK);
  // Both VARIANTs own their array and both are cleared below, so a shared pointer would be
  // destroyed twice.
  EXPECT_NE(V_ARRAY(&dst), V_ARRAY(&src)) << "a copy";
  VariantClear(&dst);
  VariantClear(&src);

  // A vector of bytes and a text convert both ways, byte for byte.
  wxp::ScopedVariant text(u"Hi!");
  ASSERT_EQ(VariantChangeType(&dst, text.get(), 0, VT_ARRAY | VT_UI1), S_OK);
  ASSERT_EQ(V_VT(&dst), VT_ARRAY | VT_UI1);
  // Three UTF-16 units make six bytes, and the terminator is not among them. The low byte comes
  // first, so 'H' is the bytes 0x48 and 0.
  ASSERT_EQ(V_ARRAY(&dst)->rgsabound[0].cElements, 6u);
  EXPECT_EQ(static_cast<BYTE *>(V_ARRAY(&dst)->pvData)[0], 'H');
  EXPECT_EQ(static_cast<BYTE *>(V_ARRAY(&dst)->pvData)[1], 0);
  VARIANT back = raw(VT_EMPTY);
  // The way back takes the six bytes as three UTF-16 units, so the byte length has to be 6 again.
  // Here dst is the source and keeps its array until it is cleared.
  ASSERT_EQ(VariantChangeType(&back, &dst, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(V_BSTR(&back)), u"Hi!");
  EXPECT_EQ(SysStringByteLen(V_BSTR(&back)), 6u);
  VariantClear(&back);
  VariantClear(&dst);
  VARIANT words = raw(VT_ARRAY | VT_I2);
  V_ARRAY(&words) = SafeArrayCreateVector(VT_I2, 0, 2);
  // Elements of 16 bits are as wide as UTF-16 units, yet they are refused: only an array of bytes
  // may become a text.
  EXPECT_EQ(VariantChangeType(&back, &words, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  VariantClear(&words);
}

// ---- values -----------------------------------------------------------------------------------

struct ValueCase {
  VARIANT src;
  VARTYPE to;
  // VARIANT_ flags handed to VariantChangeType as they are. Two rows need them, to get words
  // instead of numbers for booleans.
  USHORT flags;
  // For a failing code the result column is empty and is not compared.
  HRESULT hr;
  const char *result;  // result_text of the result
};

// Each row is one call with a fresh destination, compared by its HRESULT and then by type and
// value together, so a right number in a wrong type fails as well. To add a rule, add a row; the
// loop needs no change.
TEST(ChangeType, Values) {
  // Several rows sit right at a limit. 2147483647.4 rounds to the largest LONG and passes, while
  // 2147483647.5 rounds to the even 2147483648 and overflows; -2147483648.5 rounds to the even
  // -2147483648 and still fits. 9.2233720368547758e18 is 2^63, one more than LONG64 can hold. In
  // the text "12.34565" the scaled value is 123456.5, which goes to the even 123456, while the
  // decimal 1.23455 gives 12345.5 and goes up to the even 12346.
  const ValueCase cases[] = {
      // Rounding to integers is half to even.
      {R8(2.5), VT_I4, 0, S_OK, "VT_I4 2"},
      {R8(3.5), VT_I4, 0, S_OK, "VT_I4 4"},
      {R8(-2.5), VT_I4, 0, S_OK, "VT_I4 -2"},
      {R8(-0.5), VT_I4, 0, S_OK, "VT_I4 0"},
      {R8(2.500001), VT_I2, 0, S_OK, "VT_I2 3"},
      {R4(1.5f), VT_UI1, 0, S_OK, "VT_UI1 2"},
      {Cy(25000), VT_I4, 0, S_OK, "VT_I4 2"},
      {Cy(35000), VT_I4, 0, S_OK, "VT_I4 4"},
      {Date(36526.5), VT_I4, 0, S_OK, "VT_I4 36526"},
      {Dec(1, false, 125), VT_I4, 0, S_OK, "VT_I4 12"},
      {Dec(1, true, 135), VT_I8, 0, S_OK, "VT_I8 -14"},
      // Ranges, checked after rounding.
      {R8(2147483647.4), VT_I4, 0, S_OK, "VT_I4 2147483647"},
      {R8(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {R8(-2147483648.5), VT_I4, 0, S_OK, "VT_I4 -2147483648"},
      {R8(254.5), VT_UI1, 0, S_OK, "VT_UI1 254"},
      {R8(255.5), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {R8(-0.5), VT_UI1, 0, S_OK, "VT_UI1 0"},
      {R8(-0.6), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {R8(NAN), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {R8(1e300), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {R8(9.2233720368547758e18), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {R8(1.8446744073709552e19), VT_UI8, 0, DISP_E_OVERFLOW, ""},
      // Integers of the same size keep their bits; other sizes are range checked.
      {I4(-1), VT_UI4, 0, S_OK, "VT_UI4 4294967295"},
      {I1(-1), VT_UI1, 0, S_OK, "VT_UI1 255"},
      {I4(-1), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {I4(128), VT_I1, 0, DISP_E_OVERFLOW, ""},
      {I1(-128), VT_I2, 0, S_OK, "VT_I2 -128"},
      {I2(-1), VT_UI2, 0, S_OK, "VT_UI2 65535"},
      {I2(-1), VT_UI4, 0, DISP_E_OVERFLOW, ""},
      {UI4(0xFFFFFFFF), VT_I4, 0, S_OK, "VT_I4 -1"},
      {UINT_(0xFFFFFFFF), VT_I4, 0, S_OK, "VT_I4 -1"},
      {UINT_(0xFFFFFFFF), VT_I2, 0, DISP_E_OVERFLOW, ""},
      {UI4(0xFFFFFFFF), VT_UINT, 0, S_OK, "VT_UINT 4294967295"},
      {I8(INT64_MIN), VT_UI8, 0, S_OK, "VT_UI8 9223372036854775808"},
      {UI8(UINT64_MAX), VT_I8, 0, S_OK, "VT_I8 -1"},
      {UI8(UINT64_MAX), VT_R8, 0, S_OK, "VT_R8 1.8446744073709552e+19"},
      {I8(INT64_MAX), VT_INT, 0, DISP_E_OVERFLOW, ""},
      {R8(1e39), VT_R4, 0, DISP_E_OVERFLOW, ""},
      {R8(1e15), VT_CY, 0, DISP_E_OVERFLOW, ""},
      {R8(-1.5), VT_CY, 0, S_OK, "VT_CY -15000/10000"},
      {I8(922337203685476), VT_CY, 0, S_OK, "VT_CY 9223372036854760000/10000"},
      {I8(922337203685477), VT_CY, 0, DISP_E_OVERFLOW, ""},
      {I8(-922337203685476), VT_CY, 0, S_OK, "VT_CY -9223372036854760000/10000"},
      {I8(-922337203685477), VT_CY, 0, DISP_E_OVERFLOW, ""},
      // A negative currency with a fraction goes to the next lower 64-bit integer.
      {Cy(-15000), VT_I8, 0, S_OK, "VT_I8 -2"},
      {Cy(-12000), VT_I8, 0, S_OK, "VT_I8 -2"},
      {Cy(-10000), VT_I8, 0, S_OK, "VT_I8 -1"},
      {Cy(15000), VT_I8, 0, S_OK, "VT_I8 2"},
      {Cy(-15000), VT_I4, 0, S_OK, "VT_I4 -2"},
      {R8(2958466.0), VT_DATE, 0, DISP_E_OVERFLOW, ""},
      {R8(-657435.0), VT_DATE, 0, DISP_E_OVERFLOW, ""},
      {R8(-657434.5), VT_DATE, 0, S_OK, "VT_DATE -657434.5"},
      // Booleans are -1 and 0; the unsigned types keep the bits of VARIANT_TRUE.
      {Bool(true), VT_I4, 0, S_OK, "VT_I4 -1"},
      {Bool(true), VT_UI1, 0, S_OK, "VT_UI1 255"},
      {Bool(true), VT_UI2, 0, S_OK, "VT_UI2 65535"},
      {Bool(true), VT_UI4, 0, S_OK, "VT_UI4 4294967295"},
      {Bool(true), VT_R8, 0, S_OK, "VT_R8 -1"},
      {Bool(true), VT_DECIMAL, 0, S_OK, "VT_DECIMAL -1"},
      {I4(5), VT_BOOL, 0, S_OK, "VT_BOOL -1"},
      {R8(0.0), VT_BOOL, 0, S_OK, "VT_BOOL 0"},
      {Dec(3, false, 0), VT_BOOL, 0, S_OK, "VT_BOOL 0"},
      {Bool(true), VT_BSTR, 0, S_OK, "VT_BSTR \"-1\""},
      {Bool(false), VT_BSTR, 0, S_OK, "VT_BSTR \"0\""},
      {Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "VT_BSTR \"True\""},
      {Bool(false), VT_BSTR, VARIANT_LOCALBOOL, S_OK, "VT_BSTR \"False\""},
      {Bool(true), VT_I1, 0, S_OK, "VT_I1 -1"},
      // Texts to values.
      {Str(u"12"), VT_I4, 0, S_OK, "VT_I4 12"},
      {Str(u" 1.5 "), VT_I4, 0, S_OK, "VT_I4 2"},
      {Str(u"2.5"), VT_I4, 0, S_OK, "VT_I4 2"},
      {Str(u"-1,000"), VT_I2, 0, S_OK, "VT_I2 -1000"},
      {Str(u"1e10"), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {Str(u"1e40"), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {Str(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u"True"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u"3.25"), VT_R8, 0, S_OK, "VT_R8 3.25"},
      {Str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, ""},
      {Str(u"1e-400"), VT_R8, 0, S_OK, "VT_R8 0"},
      {Str(u"3.5e38"), VT_R4, 0, DISP_E_OVERFLOW, ""},
      {Str(u"12.34565"), VT_CY, 0, S_OK, "VT_CY 123456/10000"},
      {Str(u"0.1"), VT_DECIMAL, 0, S_OK, "VT_DECIMAL 0.1"},
      {Str(u"True"), VT_BOOL, 0, S_OK, "VT_BOOL -1"},
      {Str(u"false"), VT_BOOL, 0, S_OK, "VT_BOOL 0"},
      {Str(u"#TRUE#"), VT_BOOL, 0, S_OK, "VT_BOOL -1"},
      {Str(u"0"), VT_BOOL, 0, S_OK, "VT_BOOL 0"},
      {Str(u"-2.5"), VT_BOOL, 0, S_OK, "VT_BOOL -1"},
      {Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u"1/1/2000"), VT_DATE, 0, S_OK, "VT_DATE 36526"},
      // Values to texts: 15 significant digits for R8, 7 for R4, '.' always.
      {R8(1.5), VT_BSTR, 0, S_OK, "VT_BSTR \"1.5\""},
      {R8(0.1), VT_BSTR, 0, S_OK, "VT_BSTR \"0.1\""},
      {R8(-0.0), VT_BSTR, 0, S_OK, "VT_BSTR \"0\""},
      {R8(1.0 / 3.0), VT_BSTR, 0, S_OK, "VT_BSTR \"0.333333333333333\""},
      {R8(123456789012345.0), VT_BSTR, 0, S_OK, "VT_BSTR \"123456789012345\""},
      {R8(1e15), VT_BSTR, 0, S_OK, "VT_BSTR \"1E+15\""},
      {R8(1e20), VT_BSTR, 0, S_OK, "VT_BSTR \"1E+20\""},
      {R8(1e-5), VT_BSTR, 0, S_OK, "VT_BSTR \"1E-05\""},
      {R8(0.0001), VT_BSTR, 0, S_OK, "VT_BSTR \"0.0001\""},
      {R4(0.1f), VT_BSTR, 0, S_OK, "VT_BSTR \"0.1\""},
      {R4(16777216.0f), VT_BSTR, 0, S_OK, "VT_BSTR \"1.677722E+07\""},
      {I8(INT64_MIN), VT_BSTR, 0, S_OK, "VT_BSTR \"-9223372036854775808\""},
      {UI8(UINT64_MAX), VT_BSTR, 0, S_OK, "VT_BSTR \"18446744073709551615\""},
      {Cy(15000), VT_BSTR, 0, S_OK, "VT_BSTR \"1.5\""},
      {Cy(-1), VT_BSTR, 0, S_OK, "VT_BSTR \"-0.0001\""},
      {Dec(2, true, 1234), VT_BSTR, 0, S_OK, "VT_BSTR \"-12.34\""},
      {Date(36526.5), VT_BSTR, 0, S_OK, "VT_BSTR \"1/1/2000 12:00:00 PM\""},
      {Date(1e7), VT_BSTR, 0, E_INVALIDARG, ""},
      // Decimals from numbers.
      {R8(0.1), VT_DECIMAL, 0, S_OK, "VT_DECIMAL 0.1"},
      {R4(0.1f), VT_DECIMAL, 0, S_OK, "VT_DECIMAL 0.1"},
      {Cy(-15000), VT_DECIMAL, 0, S_OK, "VT_DECIMAL -1.5"},
      {I8(INT64_MIN), VT_DECIMAL, 0, S_OK, "VT_DECIMAL -9223372036854775808"},
      {R8(1e29), VT_DECIMAL, 0, DISP_E_OVERFLOW, ""},
      {Dec(4, false, 12345), VT_CY, 0, S_OK, "VT_CY 12345/10000"},
      {Dec(5, false, 123455), VT_CY, 0, S_OK, "VT_CY 12346/10000"},
      {Dec(0, false, 0), VT_R8, 0, S_OK, "VT_R8 0"},
      // VT_EMPTY is zero, an empty text, a null object.
      {raw(VT_EMPTY), VT_I4, 0, S_OK, "VT_I4 0"},
      {raw(VT_EMPTY), VT_BSTR, 0, S_OK, "VT_BSTR \"\""},
      {raw(VT_EMPTY), VT_BOOL, 0, S_OK, "VT_BOOL 0"},
      {raw(VT_EMPTY), VT_DATE, 0, S_OK, "VT_DATE 0"},
      {raw(VT_EMPTY), VT_DECIMAL, 0, S_OK, "VT_DECIMAL 0"},
      {raw(VT_EMPTY), VT_NULL, 0, S_OK, "VT_NULL"},
      {raw(VT_NULL), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {raw(VT_NULL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
  };
  for (const auto &c : cases) {
    VARIANT dst = raw(VT_EMPTY);
    HRESULT hr = VariantChangeType(&dst, &c.src, c.flags, c.to);
    EXPECT_EQ(hr, c.hr) << variant_text(c.src) << " -> " << wxtest::vt_text(c.to);
    // If the two codes disagree, the line above has already reported it. Comparing the texts too
    // would only add noise, as one side has no result.
    if (SUCCEEDED(hr) && SUCCEEDED(c.hr)) {
      EXPECT_EQ(result_text(dst), c.result) << variant_text(c.src);
    }
    // After a failure dst is still VT_EMPTY, so clearing it does nothing.
    VariantClear(&dst);
  }
}

// VT_BYREF sources own nothing and point at locals of this test, so they are not cleared. The same
// dst serves for all three conversions, each of which replaces the previous result.
TEST(ChangeType, ReferencesAreFollowed) {
  LONG target = 7;
  VARIANT ref = raw(VT_BYREF | VT_I4);
  V_I4REF(&ref) = &target;
  VARIANT dst = raw(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(result_text(dst), "VT_R8 7");

  VARIANT inner = Str(u"42");
  VARIANT vref = raw(VT_BYREF | VT_VARIANT);
  // Two steps are needed here: from the reference to the inner VARIANT, then from its text "42" to
  // the number.
  V_VARIANTREF(&vref) = &inner;
  ASSERT_EQ(VariantChangeType(&dst, &vref, 0, VT_I2), S_OK);
  EXPECT_EQ(result_text(dst), "VT_I2 42");

  // Same type through a reference: a copy, not the reference.
  ASSERT_EQ(VariantChangeType(&dst, &vref, 0, VT_BSTR), S_OK);
  // Separate BSTRs let dst be cleared while inner keeps its text.
  EXPECT_NE(V_BSTR(&dst), V_BSTR(&inner));
  VariantClear(&dst);
}

// Destination and source may be the same VARIANT. The conversion then has to finish reading the
// text before it frees it, and must not free it at all when it fails.
TEST(ChangeType, InPlaceFreesTheOldValueOnlyOnSuccess) {
  wxp::ScopedVariant v(u"not a number");
  VARIANT *p = v.ptr();
  EXPECT_EQ(VariantChangeType(p, p, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // The text has to be readable after the failed attempt; an implementation that cleared the
  // destination first would have lost it.
  EXPECT_EQ(result_text(*p), "VT_BSTR \"not a number\"");
  v.set(u"-17");
  ASSERT_EQ(VariantChangeType(p, p, 0, VT_I4), S_OK);  // the sanitizer run sees a leaked BSTR
  EXPECT_EQ(result_text(*p), "VT_I4 -17");

  // A destination that holds something has it released.
  FakeObject obj;
  wxp::ScopedVariant dst;
  dst.set(static_cast<IUnknown *>(&obj));
  VARIANT src = I4(3);
  ASSERT_EQ(VariantChangeType(dst.ptr(), &src, 0, VT_BSTR), S_OK);
  // The reference held by dst was given back when the text replaced it. A count of 2 would mean
  // that the old value had been overwritten without a release.
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(result_text(*dst.get()), "VT_BSTR \"3\"");
}

// An IDispatch source is asked for its value property, and the answer is converted in its place.
// The steps share obj and change its value or its result in turn, so their order matters.
TEST(ChangeType, ObjectsConvertThroughTheirValueProperty) {
  FakeObject obj;
  V_VT(&obj.value) = VT_BSTR;
  V_BSTR(&obj.value) = SysAllocString(u"2.5");
  VARIANT src = raw(VT_DISPATCH);
  V_DISPATCH(&src) = &obj;
  VARIANT dst = raw(VT_EMPTY);

  // The property gives the text "2.5", which then follows the rules for texts: half to even, so 2.
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
  EXPECT_EQ(result_text(dst), "VT_I4 2");
  EXPECT_EQ(obj.invokes, 1);
  // Reading the default property means DISPID_VALUE, a property get and no arguments.
  EXPECT_EQ(obj.last_dispid, DISPID_VALUE);
  EXPECT_EQ(obj.last_flags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(obj.last_args, 0u);

  // VARIANT_NOVALUEPROP forbids the question, so the object is left with nothing to convert. The
  // unchanged call count shows that the refusal comes before the call.
  EXPECT_EQ(VariantChangeType(&dst, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(obj.invokes, 1) << "not asked";

  obj.invoke_result = DISP_E_MEMBERNOTFOUND;
  // VariantChangeType passes the object's own error on. The VarXxxFromDisp functions turn the same
  // error into a type mismatch, as the last test of this group checks.
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_MEMBERNOTFOUND);
  obj.invoke_result = S_OK;

  // A value that is an object again is not followed further.
  FakeObject inner;
  // Frees the text "2.5" before another member of the union takes its place.
  VariantClear(&obj.value);
  V_VT(&obj.value) = VT_DISPATCH;
  V_DISPATCH(&obj.value) = &inner;
  // obj.value is to own a reference to inner, and storing the pointer does not add one. The
  // VariantClear below gives it back, which leaves inner at 1.
  inner.AddRef();
  // Only one step is taken through value properties, so objects that name each other cannot keep
  // the conversion going round.
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&obj.value);
  EXPECT_EQ(inner.refs, 1);

  VARIANT null_disp = raw(VT_DISPATCH);
  // A null IDispatch has no property to ask. It is a mismatch, not a zero as VT_EMPTY would be.
  EXPECT_EQ(VariantChangeType(&dst, &null_disp, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(obj.refs, 1);
}

// Changing between the two object types asks the object itself, so the outcome depends on what it
// supports, and success adds a reference that the destination owns.
TEST(ChangeType, InterfacesConvertByQueryInterface) {
  FakeObject obj;
  VARIANT src = raw(VT_DISPATCH);
  V_DISPATCH(&src) = &obj;
  VARIANT dst = raw(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(V_UNKNOWN(&dst), static_cast<IUnknown *>(&obj));
  // One reference is the test's own and one belongs to dst.
  EXPECT_EQ(obj.refs, 2);
  VariantClear(&dst);

  FakeObject plain;
  plain.dispatch = false;
  VARIANT unk = raw(VT_UNKNOWN);
  V_UNKNOWN(&unk) = &plain;
  // The refusal of QueryInterface comes back unchanged rather than as a type mismatch.
  EXPECT_EQ(VariantChangeType(&dst, &unk, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(VariantChangeType(&dst, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VARIANT null_unk = raw(VT_UNKNOWN);
  // A null pointer cannot be queried, so it simply becomes a null of the other type. This differs
  // from converting a null object to a number, which fails.
  ASSERT_EQ(VariantChangeType(&dst, &null_unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(V_DISPATCH(&dst), nullptr);
  EXPECT_EQ(plain.refs, 1);
  EXPECT_EQ(obj.refs, 1);
}

// ---- the VarXxxFromYyy functions --------------------------------------------------------------

TEST(VarFrom, NumbersRoundAndOverflowAndLeaveTheOutputOnFailure) {
  // A row that fails has no use for its out value: the loop then expects the 99 stored before the
  // call.
  struct Case {
    double in;
    HRESULT hr;
    LONG out;
  };
  // The halves go to the even neighbour: 0.5 to 0, 1.5 to 2 and -1.5 to -2. The last two rows show
  // that the range is lopsided: -2^31 fits and 2^31 does not.
  const Case cases[] = {{0.5, S_OK, 0},  {1.5, S_OK, 2}, {-1.5, S_OK, -2}, {1e10, DISP_E_OVERFLOW, 0},
                        {-2147483648.0, S_OK, INT32_MIN}, {2147483648.0, DISP_E_OVERFLOW, 0}};
  for (const auto &c : cases) {
    LONG out = 99;
    EXPECT_EQ(VarI4FromR8(c.in, &out), c.hr) << c.in;
    EXPECT_EQ(out, c.hr == S_OK ? c.out : 99) << c.in;
  }
  BYTE b = 9;
  EXPECT_EQ(VarUI1FromI4(256, &b), DISP_E_OVERFLOW);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(VarI4FromR8(1.0, nullptr), E_INVALIDARG);

  CY cy;
  ASSERT_EQ(VarCyFromR8(-2.00005, &cy), S_OK);
  EXPECT_EQ(cy.int64, -20000) << "-20000.5 to even";
  double r;
  ASSERT_EQ(VarR8FromCy(cy, &r), S_OK);
  EXPECT_EQ(r, -2.0);
  // The smallest step of a currency, one ten-thousandth, with the low half 1 and the high half 0.
  ASSERT_EQ(VarR8FromCy(CY{{1, 0}}, &r), S_OK);
  EXPECT_EQ(r, 0.0001);

  // Booleans: any true value is a decimal -1; I1 takes the low byte.
  DECIMAL d;
  ASSERT_EQ(VarDecFromBool(VARIANT_BOOL(1), &d), S_OK);
  // DECIMAL keeps the sign apart from the digits, so -1 is the magnitude 1 with DECIMAL_NEG. The
  // input 1 is not VARIANT_TRUE, yet it counts as true.
  EXPECT_EQ(d.Lo64, 1u);
  EXPECT_EQ(d.sign, DECIMAL_NEG);
  // These inputs show that the value is cut to its low byte and not tested for truth. 0x0100 is
  // nonzero but ends in 0x00, which gives 0; 0x7F80 ends in 0x80, which is -128 as a signed byte.
  const struct {
    VARIANT_BOOL in;
    CHAR out;
  } wraps[] = {{VARIANT_TRUE, -1}, {VARIANT_FALSE, 0}, {VARIANT_BOOL(0x0100), 0}, {VARIANT_BOOL(0x7F80), -128}};
  for (const auto &w : wraps) {
    CHAR c = 99;
    ASSERT_EQ(VarI1FromBool(w.in, &c), S_OK) << w.in;
    EXPECT_EQ(c, w.out) << w.in;
  }
  LONG64 i8 = 0;
  CY minus_2_5;
  minus_2_5.int64 = -25000;
  ASSERT_EQ(VarI8FromCy(minus_2_5, &i8), S_OK);
  // -2.5 goes down to -3. Half to even would give -2, so this conversion cannot share the rounding
  // used for the other integer types.
  EXPECT_EQ(i8, -3);
  CY big;
  // 922337203685477 times 10000 is 9223372036854770000, which 64 bits could still hold, but the
  // conversion already stops here. The largest whole number accepted is 922337203685476, and the
  // same holds below zero.
  EXPECT_EQ(VarCyFromI8(922337203685477, &big), DISP_E_OVERFLOW);
  EXPECT_EQ(VarCyFromI8(-922337203685477, &big), DISP_E_OVERFLOW);
  // INT64_MIN has no positive counterpart in 64 bits, so a range check built on the absolute value
  // would go wrong on this input.
  EXPECT_EQ(VarCyFromI8(INT64_MIN, &big), DISP_E_OVERFLOW);
}

// One number and its text in a locale, used in both directions, so the text must be exactly what
// is written and must read back to the same double.
struct LocaleCase {
  LCID lcid;
  ULONG flags;
  double value;          // for the number cases
  const char16_t *text;  // the value's text in the locale
};

// The locale gives the decimal point and thousands separator of number texts, and with
// VAR_LOCALBOOL the boolean words.
TEST(VarFrom, LocalesGiveTheirSeparatorsAndWords) {
  // No thousands separators are written: 1234.5 becomes "1234,5" and not "1.234,5". Reading does
  // accept them, as shown below the loop.
  const LocaleCase numbers[] = {
      {0x0409, 0, 1234.5, u"1234.5"}, {0x0407, 0, 1234.5, u"1234,5"}, {0x040C, 0, -0.25, u"-0,25"},
      {0x0C0A, 0, 2.5, u"2,5"},       {0x0415, 0, 1e-3, u"0,001"},
  };
  for (const auto &c : numbers) {
    wxp::ScopedBstr s;
    ASSERT_EQ(VarBstrFromR8(c.value, c.lcid, 0, s.receive()), S_OK) << std::hex << c.lcid;
    EXPECT_EQ(std::u16string(s.get()), c.text) << std::hex << c.lcid;
    double back = 0;
    ASSERT_EQ(VarR8FromStr(c.text, c.lcid, 0, &back), S_OK) << std::hex << c.lcid;
    EXPECT_EQ(back, c.value) << std::hex << c.lcid;
  }
  double v = 0;
  ASSERT_EQ(VarR8FromStr(u"1.234,5", 0x0407, 0, &v), S_OK);
  EXPECT_EQ(v, 1234.5) << "'.' groups in German";
  // A separator is skipped wherever it stands, without a check for groups of three, so "1,5" is
  // read as 15 and not refused.
  EXPECT_EQ(VarR8FromStr(u"1,5", 0x0409, 0, &v), S_OK);
  EXPECT_EQ(v, 15.0) << "',' groups in English";
  DECIMAL d;
  ASSERT_EQ(VarDecFromStr(u"0,5", 0x040C, 0, &d), S_OK);
  // One decimal place proves that the comma was taken as the decimal point; as a separator it
  // would have left the scale at 0.
  EXPECT_EQ(d.scale, 1);

  // The boolean words for each locale. The Polish letter is written as an escape, so it does not
  // depend on the encoding of the source.
  const struct {
    LCID lcid;
    const char16_t *yes, *no;
  } words[] = {{0x0409, u"True", u"False"}, {0x0407, u"Wahr", u"Falsch"}, {0x040C, u"Vrai", u"Faux"},
               {0x0C0A, u"Verdadero", u"Falso"}, {0x0415, u"Prawda", u"Fa\u0142sz"}};
  for (const auto &w : words) {
    wxp::ScopedBstr s;
    ASSERT_EQ(VarBstrFromBool(VARIANT_TRUE, w.lcid, VAR_LOCALBOOL, s.receive()), S_OK);
    EXPECT_EQ(std::u16string(s.get()), w.yes);
    ASSERT_EQ(VarBstrFromBool(VARIANT_FALSE, w.lcid, VAR_LOCALBOOL, s.receive()), S_OK);
    EXPECT_EQ(std::u16string(s.get()), w.no);
    ASSERT_EQ(VarBstrFromBool(VARIANT_TRUE, w.lcid, 0, s.receive()), S_OK);
    EXPECT_EQ(std::u16string(s.get()), u"True") << "English without VAR_LOCALBOOL";
    VARIANT_BOOL b = 0;
    // The words are also read back under the same locale and flag.
    ASSERT_EQ(VarBoolFromStr(w.yes, w.lcid, VAR_LOCALBOOL, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    ASSERT_EQ(VarBoolFromStr(w.no, w.lcid, VAR_LOCALBOOL, &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);

    VARIANT src = Bool(true);
    wxp::ScopedVariant dst;
    // The VARIANT functions have a flag name of their own, VARIANT_LOCALBOOL, and must arrive at
    // the same word as VarBstrFromBool does with VAR_LOCALBOOL.
    ASSERT_EQ(VariantChangeTypeEx(dst.ptr(), &src, w.lcid, VARIANT_LOCALBOOL, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(V_BSTR(dst.get())), w.yes);
  }
  VARIANT_BOOL b = 0;
  // The locale alone is not enough: without VAR_LOCALBOOL its words are not recognized.
  EXPECT_EQ(VarBoolFromStr(u"Wahr", 0x0407, 0, &b), DISP_E_TYPEMISMATCH);
}

TEST(VarFrom, TextsBothWays) {
  double r = 0;
  ASSERT_EQ(VarR8FromStr(u"-1.25e2", 0, 0, &r), S_OK);
  EXPECT_EQ(r, -125.0);
  EXPECT_EQ(VarR8FromStr(u"1..2", 0, 0, &r), DISP_E_TYPEMISMATCH);
  // A null text counts as a text without a number, hence a mismatch; a null output pointer gives
  // E_INVALIDARG instead.
  EXPECT_EQ(VarR8FromStr(nullptr, 0, 0, &r), DISP_E_TYPEMISMATCH);
  LONG l = 0;
  ASSERT_EQ(VarI4FromStr(u"2147483647", 0, 0, &l), S_OK);
  EXPECT_EQ(l, INT32_MAX);
  EXPECT_EQ(VarI4FromStr(u"2147483648", 0, 0, &l), DISP_E_OVERFLOW);
  // Neither VARIANT_TRUE nor VARIANT_FALSE, so the check below proves that the output was written.
  VARIANT_BOOL vb = 5;
  ASSERT_EQ(VarBoolFromStr(u"TRUE", 0, 0, &vb), S_OK);
  EXPECT_EQ(vb, VARIANT_TRUE);
  EXPECT_EQ(VarBoolFromStr(u"maybe", 0, 0, &vb), DISP_E_TYPEMISMATCH);

  wxp::ScopedBstr s;
  // VarBstrFromBool gives words without being asked, whereas VariantChangeType without flags
  // writes "-1" and "0" for the same values.
  ASSERT_EQ(VarBstrFromBool(VARIANT_TRUE, 0, 0, s.receive()), S_OK);
  EXPECT_EQ(wxtest::utf8(s.get()), "True");
  ASSERT_EQ(VarBstrFromBool(VARIANT_FALSE, 0, 0, s.receive()), S_OK);
  EXPECT_EQ(wxtest::utf8(s.get()), "False");
  ASSERT_EQ(VarBstrFromR8(-1234.5, 0, LOCALE_NOUSEROVERRIDE, s.receive()), S_OK);
  EXPECT_EQ(wxtest::utf8(s.get()), "-1234.5") << "no grouping";
  ASSERT_EQ(VarBstrFromI4(-7, 0, 0, s.receive()), S_OK);
  EXPECT_EQ(wxtest::utf8(s.get()), "-7");
}

TEST(VarFrom, ObjectsThroughTheirValueProperty) {
  FakeObject obj;
  V_VT(&obj.value) = VT_R8;
  V_R8(&obj.value) = 41.5;
  LONG l = 0;
  ASSERT_EQ(VarI4FromDisp(&obj, 0, &l), S_OK);
  // 41.5 lies halfway and goes to the even 42.
  EXPECT_EQ(l, 42);
  wxp::ScopedBstr s;
  ASSERT_EQ(VarBstrFromDisp(&obj, 0, 0, s.receive()), S_OK);
  EXPECT_EQ(wxtest::utf8(s.get()), "41.5");
  EXPECT_EQ(VarI4FromDisp(nullptr, 0, &l), DISP_E_TYPEMISMATCH);
  // A value property that fails is a type mismatch for the conversion functions.
  obj.invoke_result = DISP_E_MEMBERNOTFOUND;
  BYTE ub = 9;
  EXPECT_EQ(VarUI1FromDisp(&obj, 0, &ub), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ub, 9);
  EXPECT_EQ(VarBstrFromDisp(&obj, 0, 0, s.receive()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(obj.refs, 1);
}

}  // namespace
