// VariantInit, VariantClear, VariantCopy, VariantCopyInd over every type, and ScopedVariant.
#include <gtest/gtest.h>

#include <cstring>

#include "oleauto.h"
#include "value_test_util.h"
#include "wxp/scoped_variant.h"

namespace {

using wxtest::FakeObject;

using wxtest::values::raw;

// The by-value types without owned contents.
const VARTYPE kPlainTypes[] = {VT_EMPTY, VT_NULL, VT_I2,  VT_I4,  VT_R4,  VT_R8,  VT_CY,  VT_DATE, VT_ERROR,
                               VT_BOOL,  VT_I1,   VT_UI1, VT_UI2, VT_UI4, VT_I8,  VT_UI8, VT_INT,  VT_UINT};

TEST(VariantClear, PlainTypesBecomeEmpty) {
  for (VARTYPE vt : kPlainTypes) {
    VARIANT v = raw(vt);
    // llVal covers the eight bytes in which these types keep their values, so one pattern serves
    // for each of them.
    v.llVal = 0x1122334455667788;
    EXPECT_EQ(VariantClear(&v), S_OK) << wxtest::vt_text(vt);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
    EXPECT_EQ(v.llVal, 0x1122334455667788) << "only the type is reset";
  }
  VARIANT d = raw(VT_EMPTY);
  V_DECIMAL(&d) = wxtest::make_dec(2, true, 1, 2);
  // Set after the decimal, whose reserved field lies over the type and would overwrite it.
  V_VT(&d) = VT_DECIMAL;
  EXPECT_EQ(VariantClear(&d), S_OK);
  EXPECT_EQ(V_VT(&d), VT_EMPTY);
}

TEST(VariantClear, FreesOwnedContentsButNotReferences) {
  FakeObject obj;
  VARIANT u = raw(VT_UNKNOWN);
  V_UNKNOWN(&u) = &obj;
  // Storing the pointer takes no reference, but VariantClear gives one back, so it is added by
  // hand. With the one for d the count is 3, and the two clears bring it to 1.
  obj.AddRef();
  VARIANT d = raw(VT_DISPATCH);
  V_DISPATCH(&d) = &obj;
  obj.AddRef();
  EXPECT_EQ(obj.refs, 3);
  EXPECT_EQ(VariantClear(&u), S_OK);
  EXPECT_EQ(VariantClear(&d), S_OK);
  EXPECT_EQ(obj.refs, 1);

  // Null interface, null BSTR and null array are fine.
  for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH), VARTYPE(VT_BSTR), VARTYPE(VT_ARRAY | VT_I4)}) {
    // raw leaves the value zero, which makes the pointer null for each of these types.
    VARIANT v = raw(vt);
    EXPECT_EQ(VariantClear(&v), S_OK) << wxtest::vt_text(vt);
  }

  // By reference: the referenced object keeps its reference, the BSTR stays.
  IUnknown *p = &obj;
  BSTR s = SysAllocString(u"kept");
  VARIANT ru = raw(VT_BYREF | VT_UNKNOWN);
  // The VARIANT holds the address of the pointer p, not the object, so clearing it has nothing to
  // release.
  V_UNKNOWNREF(&ru) = &p;
  VARIANT rs = raw(VT_BYREF | VT_BSTR);
  V_BSTRREF(&rs) = &s;
  EXPECT_EQ(VariantClear(&ru), S_OK);
  EXPECT_EQ(VariantClear(&rs), S_OK);
  EXPECT_EQ(V_VT(&ru), VT_EMPTY);
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(SysStringLen(s), 4u);
  // Still the test's to free, as the reference never owned it.
  SysFreeString(s);
}

TEST(VariantClear, DestroysArraysAndKeepsLockedOnes) {
  SAFEARRAY *sa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(sa, nullptr);
  VARIANT v = raw(VT_ARRAY | VT_BSTR);
  V_ARRAY(&v) = sa;
  // A locked array cannot be destroyed, so the clear has to fail and keep both array and type;
  // otherwise the array would be lost to its owner.
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_BSTR) << "a failed clear leaves the VARIANT";
  ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
  // This clear destroys the array, so no SafeArrayDestroy may follow.
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
}

TEST(VariantClear, InvalidTypesAreRejectedUntouched) {
  // Some of these are valid in another form: VT_VARIANT needs VT_BYREF or VT_ARRAY with it, while
  // VT_EMPTY and VT_NULL are good alone but not with either flag.
  const VARTYPE bad[] = {15, VT_VARIANT, VT_VOID, VT_HRESULT, VT_PTR, VT_LPSTR, VT_FILETIME, VT_CLSID,
                         VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(VT_BYREF | VT_NULL),
                         VARTYPE(VT_ARRAY | VT_EMPTY), 0x7FFF, VARTYPE(VT_RESERVED | VT_I4)};
  for (VARTYPE vt : bad) {
    VARIANT v = raw(vt);
    v.lVal = 5;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << wxtest::vt_text(vt);
    EXPECT_EQ(V_VT(&v), vt);
    EXPECT_EQ(VariantCopy(&v, &v), DISP_E_BADVARTYPE) << "copying onto itself still checks the type";
    // The destination is valid, so the error must come from the type of the source.
    VARIANT dst = raw(VT_I4);
    EXPECT_EQ(VariantCopy(&dst, &v), DISP_E_BADVARTYPE) << wxtest::vt_text(vt);
    EXPECT_EQ(VariantCopyInd(&dst, &v), DISP_E_BADVARTYPE) << wxtest::vt_text(vt);
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantCopy, PlainTypesCopyTheirValue) {
  for (VARTYPE vt : kPlainTypes) {
    VARIANT src = raw(vt);
    src.llVal = 0x0102030405060708;
    VARIANT dst = raw(VT_EMPTY);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK) << wxtest::vt_text(vt);
    // Comparing whole VARIANTs, reserved words included, works because raw zeroes each byte before
    // the type and value are set.
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0) << wxtest::vt_text(vt);
  }
}

TEST(VariantCopy, DeepCopiesOwnedContents) {
  FakeObject obj;
  VARIANT src = raw(VT_DISPATCH);
  // No reference is added, so src merely borrows the object and is not cleared. The copy takes its
  // own: the count goes from 1 to 2, and back to 1 when dst is cleared.
  V_DISPATCH(&src) = &obj;
  VARIANT dst = raw(VT_EMPTY);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(V_DISPATCH(&dst), &obj);
  EXPECT_EQ(obj.refs, 2);
  VariantClear(&dst);
  EXPECT_EQ(obj.refs, 1);

  // BSTRs are copied byte for byte, embedded NULs and an odd byte length included.
  VARIANT s = raw(VT_BSTR);
  // Five bytes are two and a half UTF-16 units. SysStringLen would round that down to 2, so the
  // checks below use the byte length.
  V_BSTR(&s) = SysAllocStringByteLen("a\0bcd", 5);
  ASSERT_EQ(VariantCopy(&dst, &s), S_OK);
  EXPECT_NE(V_BSTR(&dst), V_BSTR(&s));
  EXPECT_EQ(SysStringByteLen(V_BSTR(&dst)), 5u);
  EXPECT_EQ(std::memcmp(V_BSTR(&dst), "a\0bcd", 5), 0);

  // The destination's old contents are freed first (the BSTR copy here; the sanitizer run sees
  // a leak otherwise).
  VARIANT arr = raw(VT_ARRAY | VT_I4);
  // The lower bound is 1 and not the usual 0, to show that the copy keeps the bounds and not just
  // the element count.
  V_ARRAY(&arr) = SafeArrayCreateVector(VT_I4, 1, 3);
  ASSERT_EQ(VariantCopy(&dst, &arr), S_OK);
  EXPECT_NE(V_ARRAY(&dst), V_ARRAY(&arr));
  EXPECT_EQ(SafeArrayGetDim(V_ARRAY(&dst)), 1u);
  LONG lb = 0;
  EXPECT_EQ(SafeArrayGetLBound(V_ARRAY(&dst), 1, &lb), S_OK);
  EXPECT_EQ(lb, 1);
  VariantClear(&dst);
  VariantClear(&arr);
  VariantClear(&s);
}

TEST(VariantCopy, ReferencesAreCopiedAsReferences) {
  LONG target = 7;
  VARIANT src = raw(VT_BYREF | VT_I4);
  V_I4REF(&src) = &target;
  VARIANT dst = raw(VT_EMPTY);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(V_VT(&dst), VT_BYREF | VT_I4);
  // The same address, not a copy of the 7. Neither VARIANT owns anything, so neither is cleared.
  EXPECT_EQ(V_I4REF(&dst), &target);
}

TEST(VariantCopy, FailureLeavesTheDestinationAlone) {
  SAFEARRAY *locked = SafeArrayCreateVector(VT_I4, 0, 1);
  VARIANT dst = raw(VT_ARRAY | VT_I4);
  V_ARRAY(&dst) = locked;
  ASSERT_EQ(SafeArrayLock(locked), S_OK);
  VARIANT src = raw(VT_I2);
  // The copy has to free the old contents of dst, and the lock prevents that. The source is a
  // plain VT_I2, so the failure can come from the destination only.
  EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(V_ARRAY(&dst), locked);
  // Unlocked first, or the clear below would fail in the same way and leave the array allocated.
  SafeArrayUnlock(locked);
  VariantClear(&dst);
}

struct IndCase {
  VARTYPE base;
  // The stored value as raw bits, floating-point types included; narrower types use just the low
  // bytes.
  LONGLONG bits;
};

TEST(VariantCopyInd, FollowsOneReferenceForEveryScalarType) {
  const IndCase cases[] = {
      {VT_I1, 0x7F}, {VT_UI1, 0xFE}, {VT_I2, 0x1234}, {VT_UI2, 0xFFFE}, {VT_BOOL, 0xFFFF}, {VT_I4, 0x12345678},
      {VT_UI4, 0xFFFFFFFE}, {VT_INT, 42}, {VT_UINT, 43}, {VT_ERROR, 0x80020004}, {VT_R4, 0x3FC00000},
      {VT_R8, 0x3FF8000000000000}, {VT_DATE, 0x40E0000000000000}, {VT_CY, 15000}, {VT_I8, -5}, {VT_UI8, 6},
  };
  for (const auto &c : cases) {
    // One 64-bit variable stands in for a target of each type. A narrower read at its address
    // finds the low bytes first, which relies on a little-endian machine.
    LONGLONG storage = c.bits;
    VARIANT src = raw(VT_BYREF | c.base);
    V_BYREF(&src) = &storage;
    VARIANT dst = raw(VT_EMPTY);
    ASSERT_EQ(VariantCopyInd(&dst, &src), S_OK) << wxtest::vt_text(c.base);
    EXPECT_EQ(V_VT(&dst), c.base);
    VARIANT expect = raw(c.base);
    std::memcpy(&expect.llVal, &storage, sizeof storage);
    // Number of bytes that belong to the type; the final 4 covers the 32-bit types, VT_R4 and
    // VT_ERROR among them. Bytes beyond the width are not compared, since only the value itself
    // has to match.
    size_t width = c.base == VT_I1 || c.base == VT_UI1 ? 1
                   : c.base == VT_I2 || c.base == VT_UI2 || c.base == VT_BOOL ? 2
                   : c.base == VT_R8 || c.base == VT_DATE || c.base == VT_CY || c.base == VT_I8 || c.base == VT_UI8
                       ? 8
                       : 4;
    EXPECT_EQ(std::memcmp(&dst.llVal, &expect.llVal, width), 0) << wxtest::vt_text(c.base);
  }
}

TEST(VariantCopyInd, DeepCopiesReferencedContents) {
  FakeObject obj;
  IUnknown *p = &obj;
  BSTR s = SysAllocString(u"text");
  DECIMAL dec = wxtest::make_dec(3, true, 0, 12345);
  SAFEARRAY *sa = SafeArrayCreateVector(VT_R8, 0, 2);

  VARIANT v = raw(VT_BYREF | VT_UNKNOWN);
  V_UNKNOWNREF(&v) = &p;
  VARIANT dst = raw(VT_EMPTY);
  ASSERT_EQ(VariantCopyInd(&dst, &v), S_OK);
  EXPECT_EQ(V_VT(&dst), VT_UNKNOWN);
  // One for the test and one taken by the copy; p itself was never counted.
  EXPECT_EQ(obj.refs, 2);
  VariantClear(&dst);

  v = raw(VT_BYREF | VT_BSTR);
  V_BSTRREF(&v) = &s;
  ASSERT_EQ(VariantCopyInd(&dst, &v), S_OK);
  EXPECT_NE(V_BSTR(&dst), s);
  EXPECT_EQ(wxtest::utf8(V_BSTR(&dst)), "text");
  VariantClear(&dst);

  v = raw(VT_BYREF | VT_DECIMAL);
  V_DECIMALREF(&v) = &dec;
  ASSERT_EQ(VariantCopyInd(&dst, &v), S_OK);
  // The decimal is copied into dst by value, so dst owns nothing here and can be reused without a
  // clear.
  EXPECT_EQ(V_VT(&dst), VT_DECIMAL);
  EXPECT_EQ(V_DECIMAL(&dst).Lo64, 12345u);
  EXPECT_EQ(V_DECIMAL(&dst).sign, DECIMAL_NEG);

  v = raw(VT_BYREF | VT_ARRAY | VT_R8);
  // Points at the variable sa, not at the array, so the copy has to go through two pointers to
  // reach the elements.
  V_ARRAYREF(&v) = &sa;
  ASSERT_EQ(VariantCopyInd(&dst, &v), S_OK);
  EXPECT_EQ(V_VT(&dst), VT_ARRAY | VT_R8);
  EXPECT_NE(V_ARRAY(&dst), sa);
  VariantClear(&dst);

  // A reference to a VARIANT copies the VARIANT.
  VARIANT inner = raw(VT_BSTR);
  // inner borrows s and is never cleared; s is freed once, at the end of the test.
  V_BSTR(&inner) = s;
  v = raw(VT_BYREF | VT_VARIANT);
  V_VARIANTREF(&v) = &inner;
  ASSERT_EQ(VariantCopyInd(&dst, &v), S_OK);
  EXPECT_EQ(V_VT(&dst), VT_BSTR);
  EXPECT_NE(V_BSTR(&dst), s);
  VariantClear(&dst);

  // A VARIANT reached through a reference that is itself by reference is followed too.
  LONG seven = 7;
  VARIANT by_ref = raw(VT_BYREF | VT_I4);
  V_I4REF(&by_ref) = &seven;
  VARIANT to_ref = raw(VT_BYREF | VT_VARIANT);
  V_VARIANTREF(&to_ref) = &by_ref;
  // Two steps are taken here, from to_ref to by_ref and from there to seven, and the result is a
  // plain VT_I4 with no reference left.
  ASSERT_EQ(VariantCopyInd(&dst, &to_ref), S_OK);
  EXPECT_EQ(V_VT(&dst), VT_I4);
  EXPECT_EQ(V_I4(&dst), 7);

  // A reference to a reference to a VARIANT is refused.
  VARIANT outer = raw(VT_BYREF | VT_VARIANT);
  // v is still the VT_BYREF | VT_VARIANT set up for inner above, so outer leads to a second
  // reference to a VARIANT. Changing v before this point would change what is tested.
  V_VARIANTREF(&outer) = &v;
  EXPECT_EQ(VariantCopyInd(&dst, &outer), E_INVALIDARG);

  SafeArrayDestroy(sa);
  SysFreeString(s);
  // Back to the test's own reference, so the copies made on the way have released theirs.
  EXPECT_EQ(obj.refs, 1);
}

TEST(VariantCopyInd, InPlaceReplacesTheReferenceWithTheValue) {
  BSTR s = SysAllocString(u"abc");
  VARIANT v = raw(VT_BYREF | VT_BSTR);
  V_BSTRREF(&v) = &s;
  // Source and destination are the same, so the reference must be read before the result replaces
  // it. Afterwards v owns a new BSTR, and it and s are each freed once.
  ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
  EXPECT_EQ(V_VT(&v), VT_BSTR);
  EXPECT_NE(V_BSTR(&v), s);
  EXPECT_EQ(wxtest::utf8(V_BSTR(&v)), "abc");
  VariantClear(&v);
  SysFreeString(s);
}

TEST(ScopedVariant, ClearsOnDestructionAndHandsOver) {
  FakeObject obj;
  {
    wxp::ScopedVariant v;
    // The cast selects the set for an IDispatch, giving VT_DISPATCH. It takes a reference of its
    // own, so the count becomes 2.
    v.set(static_cast<IDispatch *>(&obj));
    EXPECT_EQ(obj.refs, 2);
    EXPECT_EQ(v.type(), VT_DISPATCH);
    // The move hands over the reference without taking another. v is left empty, so leaving the
    // scope releases once and the count returns to 1.
    wxp::ScopedVariant moved(std::move(v));
    EXPECT_EQ(v.type(), VT_EMPTY);
    EXPECT_EQ(obj.refs, 2);
  }
  EXPECT_EQ(obj.refs, 1);

  wxp::ScopedVariant s(u"text");
  EXPECT_EQ(s.type(), VT_BSTR);
  ASSERT_EQ(s.change_type(VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(s.type(), VT_BSTR) << "a failed conversion keeps the value";
  s.set(u"12");
  ASSERT_EQ(s.change_type(VT_I4), S_OK);
  EXPECT_EQ(V_I4(s.get()), 12);

  // Ownership passes to out, which would have to be cleared if it held a string; a VT_I4 needs
  // nothing.
  VARIANT out = s.release();
  EXPECT_EQ(s.type(), VT_EMPTY);
  EXPECT_EQ(V_VT(&out), VT_I4);

  wxp::ScopedVariant r;
  // Gives direct access to the VARIANT inside, to be filled as an API would fill an output
  // parameter. The BSTR stored there belongs to r from then on and is not freed by the test.
  VARIANT *slot = r.receive();
  V_VT(slot) = VT_BSTR;
  V_BSTR(slot) = SysAllocString(u"owned");
  wxp::ScopedVariant copy;
  ASSERT_EQ(copy.copy_from(*r.get()), S_OK);
  // Different pointers mean that copy has a string of its own, so resetting r below does not take
  // it away.
  EXPECT_NE(V_BSTR(copy.get()), V_BSTR(r.get()));
  r.reset();
  EXPECT_EQ(r.type(), VT_EMPTY);

  DECIMAL d = wxtest::make_dec(1, false, 0, 25);
  r.set(d);
  EXPECT_EQ(r.type(), VT_DECIMAL);
  // Type and coefficient are both checked because they share the VARIANT's storage, where writing
  // one in the wrong order could destroy the other.
  EXPECT_EQ(V_DECIMAL(r.get()).Lo64, 25u);
}

}  // namespace
