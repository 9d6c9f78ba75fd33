// SAFEARRAY bounds, index order, locks, element ownership, copies and the owner type.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "oleauto.h"
#include "wxp/scoped_safearray.h"

namespace {

using wxp::ScopedSafeArray;

// An object that counts its references and never frees itself, so counts can be read at the end.
struct CountingUnknown : IUnknown {
  // Starts at 1 for the test's own reference, so a balanced test ends at 1 again: a higher figure
  // means a leaked reference, a lower one a Release too many.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      // A successful query hands out a counted reference, as COM requires, so an interface
      // obtained this way shows in refs just like a plain AddRef.
      ++refs;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// A BSTR for the duration of one full expression.
class TempBstr {
 public:
  explicit TempBstr(const char16_t *text) : b_(SysAllocString(text)) {}
  // Copying is ruled out because two owners would free the same BSTR twice.
  TempBstr(const TempBstr &) = delete;
  TempBstr &operator=(const TempBstr &) = delete;
  ~TempBstr() { SysFreeString(b_); }
  // The pointer is only lent. That is enough for SafeArrayPutElement, which stores a copy of its
  // own before the temporary dies at the end of the statement.
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

struct BoundsCase {
  LONG lbound;
  ULONG count;
};

TEST(SafeArrayBounds, VectorKeepsAnyLowerBound) {
  // The upper bound is lbound + count - 1, so {-5, 11} spans -5..5 and the empty {7, 0} ends at 6,
  // below its own lower bound. The two INT32 cases touch the ends of the LONG range.
  const BoundsCase cases[] = {{0, 3}, {1, 2}, {-5, 11}, {100, 1}, {7, 0}, {INT32_MIN, 4}, {INT32_MAX, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "lbound " << c.lbound << " count " << c.count);
    ScopedSafeArray sa(SafeArrayCreateVector(VT_I4, c.lbound, c.count));
    ASSERT_TRUE(sa);
    EXPECT_EQ(SafeArrayGetDim(sa.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(sa.get()), 4u);
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(sa.get(), 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa.get(), 1, &ub), S_OK);
    EXPECT_EQ(lb, c.lbound);
    // Widened to 64 bits because LONG plus ULONG would be computed unsigned: INT32_MIN with a
    // count of 4 would give 2147483651, while ub is -2147483645.
    EXPECT_EQ(static_cast<int64_t>(ub), static_cast<int64_t>(c.lbound) + c.count - 1);
    // The first and last valid index, and one past each end.
    if (c.count > 0) {
      LONG first = c.lbound;
      LONG last = ub;
      void *p = nullptr;
      EXPECT_EQ(SafeArrayPtrOfIndex(sa.get(), &first, &p), S_OK);
      EXPECT_EQ(p, sa.get()->pvData);
      EXPECT_EQ(SafeArrayPtrOfIndex(sa.get(), &last, &p), S_OK);
      // The offset counts elements from the lower bound, not from zero: for {-5, 11} index 5 lies
      // 4 * 10 = 40 bytes into the data.
      EXPECT_EQ(p, static_cast<char *>(sa.get()->pvData) + 4 * (c.count - 1));
    }
    // There is no index below INT32_MIN, and computing one would overflow a signed LONG. The check
    // on ub below guards the other end in the same way.
    if (c.lbound > INT32_MIN) {
      LONG before = c.lbound - 1;
      LONG v = 0;
      EXPECT_EQ(SafeArrayGetElement(sa.get(), &before, &v), DISP_E_BADINDEX);
    }
    if (static_cast<int64_t>(ub) < INT32_MAX) {
      // For the empty vector {7, 0} this is 7, the lower bound itself, which has to be refused
      // because there is no element at all.
      LONG after = ub + 1;
      LONG v = 0;
      EXPECT_EQ(SafeArrayPutElement(sa.get(), &after, &v), DISP_E_BADINDEX);
    }
  }
}

TEST(SafeArrayBounds, BadDimensionAndArguments) {
  ScopedSafeArray sa(SafeArrayCreateVector(VT_I2, 0, 4));
  LONG v = 0;
  // Dimensions are numbered from 1, so for a vector both 0 and 2 are out of range.
  EXPECT_EQ(SafeArrayGetLBound(sa.get(), 0, &v), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(sa.get(), 2, &v), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &v), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(sa.get(), 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  LONG idx = 0;
  void *p = nullptr;
  EXPECT_EQ(SafeArrayPtrOfIndex(nullptr, &idx, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPtrOfIndex(sa.get(), nullptr, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(sa.get(), &idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(sa.get(), &idx, nullptr), E_INVALIDARG);

  // A marker that is neither null nor a real array, to tell whether a failing call writes its out
  // parameter. SafeArrayAllocDescriptor leaves it alone, the Ex form sets it to null.
  SAFEARRAY *psa = reinterpret_cast<SAFEARRAY *>(1);
  EXPECT_EQ(SafeArrayAllocDescriptor(0, &psa), E_INVALIDARG);
  // cDims is a 16-bit field, and 0x10000 is the first count that does not fit; cut to 16 bits it
  // would become 0.
  EXPECT_EQ(SafeArrayAllocDescriptor(0x10000, &psa), E_INVALIDARG);
  EXPECT_EQ(psa, reinterpret_cast<SAFEARRAY *>(1));
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 0, &psa), E_INVALIDARG);
  EXPECT_EQ(psa, nullptr) << "a failed descriptor leaves no stale pointer behind";
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 1, nullptr), E_INVALIDARG);
  // The descriptor takes any VARTYPE; one without an element size gets elements of size 0.
  for (VARTYPE any : {VARTYPE(VT_EMPTY), VARTYPE(0xFFFF), VARTYPE(VT_LPSTR), VARTYPE(999)}) {
    psa = reinterpret_cast<SAFEARRAY *>(1);
    ASSERT_EQ(SafeArrayAllocDescriptorEx(any, 1, &psa), S_OK) << any;
    EXPECT_EQ(psa->cbElements, 0u);
    // The caller fills in the bounds before SafeArrayAllocData, which takes the number of elements
    // from them. Zero elements of size 0 are still a valid request.
    psa->rgsabound[0] = {0, 0};
    EXPECT_EQ(SafeArrayAllocData(psa), S_OK) << any;
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK) << any;
  }

  SAFEARRAYBOUND b{2, 0};
  for (VARTYPE bad : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_I4 | VT_BYREF), VARTYPE(VT_VOID),
                      VARTYPE(VT_LPSTR), VARTYPE(999)}) {
    EXPECT_EQ(SafeArrayCreate(bad, 1, &b), nullptr) << bad;
  }
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  // Each count fits a ULONG by itself. Only the product, close to 2^96 elements of 24 bytes, is
  // too large, so the multiplication has to be checked at each step and not just the single
  // bounds.
  SAFEARRAYBOUND huge[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);  // the size overflows
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // Destroying a null array counts as nothing to do, whereas the two functions that destroy only
  // the data or only the descriptor insist on an array.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayDestroyData(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroyDescriptor(nullptr), E_INVALIDARG);
}

TEST(SafeArrayElementSize, ByType) {
  // Pointer types at 8 bytes and VARIANT at 24 are the sizes of a 64-bit build. A 32-bit one would
  // have 4 and 16.
  const struct {
    VARTYPE vt;
    UINT size;
  } cases[] = {{VT_I1, 1},      {VT_UI1, 1},     {VT_I2, 2},      {VT_UI2, 2},     {VT_BOOL, 2},
               {VT_I4, 4},      {VT_UI4, 4},     {VT_INT, 4},     {VT_UINT, 4},    {VT_R4, 4},
               {VT_ERROR, 4},   {VT_R8, 8},      {VT_CY, 8},      {VT_DATE, 8},    {VT_I8, 8},
               {VT_UI8, 8},     {VT_BSTR, 8},    {VT_UNKNOWN, 8}, {VT_DISPATCH, 8}, {VT_VARIANT, 24},
               {VT_DECIMAL, 16}};
  for (const auto &c : cases) {
    ScopedSafeArray sa(SafeArrayCreateVector(c.vt, 0, 1));
    ASSERT_TRUE(sa) << c.vt;
    EXPECT_EQ(SafeArrayGetElemsize(sa.get()), c.size) << c.vt;
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(sa.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
  }
}

// Dimension 1 is the first bound given to SafeArrayCreate, the last one in the descriptor, the
// one rgIndices[0] indexes and the one that varies fastest in memory.
TEST(SafeArrayIndexOrder, FirstDimensionIsLeastSignificant) {
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};  // dimension 1: 1..3, dimension 2: 10..11
  ScopedSafeArray sa(SafeArrayCreate(VT_I4, 2, bounds));
  ASSERT_TRUE(sa);
  SAFEARRAY *psa = sa.get();
  // The descriptor holds the bounds in reverse, so slot 0 describes dimension 2 (10..11) and slot
  // 1 dimension 1 (1..3). SafeArrayGetLBound and SafeArrayGetUBound undo this and take the number
  // in the caller's order.
  EXPECT_EQ(psa->rgsabound[0].cElements, 2u);
  EXPECT_EQ(psa->rgsabound[0].lLbound, 10);
  EXPECT_EQ(psa->rgsabound[1].cElements, 3u);
  EXPECT_EQ(psa->rgsabound[1].lLbound, 1);
  LONG lb = 0, ub = 0;
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 3);
  ASSERT_EQ(SafeArrayGetLBound(psa, 2, &lb), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
  EXPECT_EQ(lb, 10);
  EXPECT_EQ(ub, 11);

  for (LONG j = 10; j <= 11; ++j) {
    for (LONG i = 1; i <= 3; ++i) {
      LONG idx[2] = {i, j};
      // The value names its own cell: i = 2, j = 11 stores 211. The raw data can then be compared
      // with the expected order without working out indexes.
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &value), S_OK);
    }
  }
  const auto *data = static_cast<const LONG *>(psa->pvData);
  const LONG expected[6] = {110, 210, 310, 111, 211, 311};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;

  // The offset is (2 - 1) + (11 - 10) * 3 = 4, since one step in dimension 2 skips the three
  // elements of dimension 1; expected[4] is 211.
  LONG idx[2] = {2, 11};
  void *p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(psa, idx, &p), S_OK);
  EXPECT_EQ(*static_cast<LONG *>(p), 211);

  // Each pair breaks the bounds of just one dimension. {4, 10} would compute to offset 3, which
  // lies inside the data, so checking the final offset alone would not catch it; every index has
  // to be held against its own bound.
  const LONG bad[][2] = {{0, 10}, {4, 10}, {1, 9}, {1, 12}, {3, 2}};
  for (const auto &b : bad) {
    LONG copy[2] = {b[0], b[1]};
    LONG v = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, copy, &v), DISP_E_BADINDEX) << b[0] << "," << b[1];
  }
}

TEST(SafeArrayLocks, CountsAndDestroyWhileLocked) {
  // Held as a raw pointer because the test needs to see SafeArrayDestroy fail and then use the
  // array again.
  SAFEARRAY *psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(psa, nullptr);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  void *data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(data, psa->pvData);
  // SafeArrayAccessData takes a lock of its own on top of the explicit one, so each of the two
  // needs its matching release below.
  EXPECT_EQ(psa->cLocks, 2u);

  // A refused call must leave the array whole: the lines after it still read pvData and store an
  // element through the same descriptor.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
  SAFEARRAYBOUND nb{5, 0};
  // A resize may move or free the data, which would leave the pointer handed out by
  // SafeArrayAccessData dangling.
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  EXPECT_NE(psa->pvData, nullptr);  // nothing was freed

  // Elements stay accessible while locked; Get and Put leave the count as it was.
  LONG i0 = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &i0, TempBstr(u"x").get()), S_OK);
  EXPECT_EQ(psa->cLocks, 2u);

  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(psa->cLocks, 0u);
  // An unlock too many fails and leaves the count at 0. If it went below, the unsigned count would
  // wrap to a huge value and the array would count as locked.
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  // A failing SafeArrayAccessData must not keep a lock, or the SafeArrayDestroy below would be
  // refused.
  EXPECT_EQ(SafeArrayAccessData(psa, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayLocks, LockCountHasALimit) {
  ScopedSafeArray sa(SafeArrayCreateVector(VT_UI1, 0, 1));
  HRESULT hr = S_OK;
  // Counts successful locks only, as the increment is skipped when the call fails. The bound of
  // 70000 ends the loop should no limit ever be reported.
  ULONG taken = 0;
  while (taken < 70000 && (hr = SafeArrayLock(sa.get())) == S_OK) ++taken;
  EXPECT_EQ(hr, E_UNEXPECTED);
  // The refused call added no lock, so exactly 65535 unlocks bring the count back to 0. That must
  // happen before the end of the test, because a locked array cannot be destroyed.
  EXPECT_EQ(taken, 0xFFFFu);
  while (taken-- > 0) ASSERT_EQ(SafeArrayUnlock(sa.get()), S_OK);
}

TEST(SafeArrayElements, BstrsAreCopiedInAndOut) {
  ScopedSafeArray sa(SafeArrayCreateVector(VT_BSTR, 1, 2));
  ASSERT_TRUE(sa);
  // The null in the middle shows that the copy goes by the stored length; one that stopped at the
  // terminator would have length 1 instead of 3.
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR original = SysAllocStringLen(text, 3);
  LONG i = 1;
  // For strings and interfaces SafeArrayPutElement takes the pointer itself, not its address,
  // whereas SafeArrayGetElement takes the address of a variable to fill. For LONG or VARIANT
  // elements both take an address.
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, original), S_OK);
  BSTR stored = static_cast<BSTR *>(sa.get()->pvData)[0];
  EXPECT_NE(stored, original);
  EXPECT_EQ(SysStringLen(stored), 3u);
  EXPECT_EQ(std::memcmp(stored, text, sizeof text), 0);
  // Freed before the element is read back, so the read below succeeds only if the array holds a
  // string of its own.
  SysFreeString(original);

  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
  EXPECT_NE(out, stored);
  EXPECT_EQ(SysStringLen(out), 3u);
  EXPECT_EQ(std::memcmp(out, text, sizeof text), 0);
  SysFreeString(out);

  // Replacing frees the old string (the leak checker of the sanitizer build sees it otherwise);
  // a null BSTR is stored as null and read back as null.
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, TempBstr(u"second").get()), S_OK);
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), S_OK);
  EXPECT_EQ(static_cast<BSTR *>(sa.get()->pvData)[0], nullptr);
  // Not a valid BSTR, so the call has to overwrite it without trying to free it. A caller that
  // reuses such a variable must free the old string first.
  out = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  i = 2;
  // Left in place on purpose: this string is released by the array's destruction, not by a
  // replacement.
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, TempBstr(u"freed by destroy").get()), S_OK);
}

TEST(SafeArrayElements, InterfacesAreAddRefedAndReleased) {
  // Declared outside the inner block so that they outlive the arrays and their counts can be read
  // after the destruction.
  CountingUnknown a, b;
  {
    ScopedSafeArray sa(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    ASSERT_TRUE(sa);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &a), S_OK);
    EXPECT_EQ(a.refs, 2u);
    IUnknown *out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(a.refs, 3u);
    out->Release();

    ScopedSafeArray copy;
    ASSERT_EQ(SafeArrayCopy(sa.get(), copy.receive()), S_OK);
    // The Release above took the count from 3 to 2, and the copy's own reference brings it back to
    // 3.
    EXPECT_EQ(a.refs, 3u);

    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &b), S_OK);  // replaces: a released, b added
    // What remains for a is the test's reference and the one in the copy, which the replacement in
    // the source array does not touch; b has the test's and the slot's.
    EXPECT_EQ(a.refs, 2u);
    EXPECT_EQ(b.refs, 2u);
    i = 1;
    // A null interface is a legal element, so neither storing it nor destroying the array may call
    // through it.
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), S_OK);
  }
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
}

TEST(SafeArrayElements, VariantsAreCopiedWithVariantCopy) {
  CountingUnknown obj;
  {
    ScopedSafeArray sa(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    ASSERT_TRUE(sa);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(u"hello");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &v), S_OK);
    VARIANT *stored = static_cast<VARIANT *>(sa.get()->pvData);
    EXPECT_EQ(V_VT(stored), VT_BSTR);
    EXPECT_NE(V_BSTR(stored), V_BSTR(&v));
    // Frees the caller's string while stored keeps its own, which the following read relies on.
    VariantClear(&v);

    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
    ASSERT_EQ(V_VT(&out), VT_BSTR);
    EXPECT_NE(V_BSTR(&out), V_BSTR(stored));
    EXPECT_EQ(std::u16string(V_BSTR(&out)), u"hello");
    VariantClear(&out);

    V_VT(&v) = VT_UNKNOWN;
    // The VARIANT borrows obj without an AddRef, so v must not be cleared afterwards: VariantClear
    // would release a reference that was never taken. Only the references held by the elements are
    // counted below.
    V_UNKNOWN(&v) = &obj;
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &v), S_OK);  // the BSTR element is cleared first
    EXPECT_EQ(obj.refs, 2u);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &v), S_OK);
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

TEST(SafeArrayVartype, FromStoredTypeOrFeatureFlags) {
  // The VARTYPE sits in the four bytes before the descriptor.
  ScopedSafeArray sa(SafeArrayCreateVector(VT_R8, 0, 1));
  EXPECT_EQ(sa.get()->fFeatures & FADF_HAVEVARTYPE, FADF_HAVEVARTYPE);
  EXPECT_EQ(reinterpret_cast<const DWORD *>(sa.get())[-1], DWORD(VT_R8));

  const struct {
    USHORT features;
    HRESULT hr;
    VARTYPE vt;
  } cases[] = {{FADF_BSTR, S_OK, VT_BSTR},         {FADF_UNKNOWN, S_OK, VT_UNKNOWN},
               {FADF_DISPATCH, S_OK, VT_DISPATCH}, {FADF_VARIANT, S_OK, VT_VARIANT},
               {0, E_INVALIDARG, VT_EMPTY},        {FADF_FIXEDSIZE, E_INVALIDARG, VT_EMPTY}};
  for (const auto &c : cases) {
    SAFEARRAY *psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
    // A descriptor made without the Ex form gets no stored type, so SafeArrayGetVartype has only
    // these flags to go by. A flag that names no element type, such as FADF_FIXEDSIZE, is as good
    // as none.
    psa->fFeatures = c.features;
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), c.hr) << c.features;
    EXPECT_EQ(vt, c.vt) << c.features;
    EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
  }

  SAFEARRAYBOUND b{1, 0};
  // Interface arrays carry an IID, the interface's own unless one is given; vectors say so.
  const struct {
    VARTYPE vt;
    bool vector;
    USHORT features;
    const IID *iid;
  } made[] = {{VT_DISPATCH, false, FADF_HAVEIID | FADF_DISPATCH, &IID_IDispatch},
              {VT_UNKNOWN, false, FADF_HAVEIID | FADF_UNKNOWN, &IID_IUnknown},
              {VT_DISPATCH, true, FADF_HAVEIID | FADF_DISPATCH | FADF_CREATEVECTOR, &IID_IDispatch},
              {VT_BSTR, true, FADF_HAVEVARTYPE | FADF_BSTR | FADF_CREATEVECTOR, nullptr},
              {VT_VARIANT, false, FADF_HAVEVARTYPE | FADF_VARIANT, nullptr}};
  for (const auto &m : made) {
    ScopedSafeArray a(m.vector ? SafeArrayCreateVector(m.vt, 0, 1) : SafeArrayCreate(m.vt, 1, &b));
    ASSERT_TRUE(a) << m.vt;
    // Compared as a whole, so an extra flag fails too. Interface arrays have FADF_HAVEIID but not
    // FADF_HAVEVARTYPE, which means their type is found through the FADF_DISPATCH or FADF_UNKNOWN
    // flag.
    EXPECT_EQ(a.get()->fFeatures, m.features) << m.vt;
    VARTYPE got = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &got), S_OK);
    EXPECT_EQ(got, m.vt);
    GUID iid{};
    EXPECT_EQ(SafeArrayGetIID(a.get(), &iid), m.iid ? S_OK : E_INVALIDARG) << m.vt;
    if (m.iid) {
      EXPECT_TRUE(IsEqualGUID(iid, *m.iid)) << m.vt;
    }
  }
  ScopedSafeArray unk(SafeArrayCreate(VT_UNKNOWN, 1, &b));
  // The default IID can be replaced later, but only in an array that carries one; the VT_R8 array
  // below refuses.
  EXPECT_EQ(SafeArraySetIID(unk.get(), IID_IDispatch), S_OK);
  GUID iid{};
  EXPECT_EQ(SafeArrayGetIID(unk.get(), &iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(iid, IID_IDispatch));
  ScopedSafeArray r8(SafeArrayCreate(VT_R8, 1, &b));
  EXPECT_EQ(SafeArraySetIID(r8.get(), IID_IDispatch), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetIID(nullptr, &iid), E_INVALIDARG);

  ScopedSafeArray with_iid(SafeArrayCreateEx(VT_DISPATCH, 1, &b, const_cast<IID *>(&IID_IDispatch)));
  ASSERT_TRUE(with_iid);
  // An IID passed at creation gives the same flags as the default one, so the flags do not tell
  // where it came from.
  EXPECT_EQ(with_iid.get()->fFeatures, FADF_HAVEIID | FADF_DISPATCH);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(with_iid.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_DISPATCH);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
}

TEST(SafeArrayDescriptor, AllocatedInSteps) {
  SAFEARRAY *psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_BSTR, 2, &psa), S_OK);
  EXPECT_EQ(psa->cDims, 2u);
  EXPECT_EQ(psa->fFeatures, FADF_HAVEVARTYPE | FADF_BSTR);
  EXPECT_EQ(psa->pvData, nullptr);
  // Written straight into the descriptor, the bounds are in its reversed order: slot 0 is
  // dimension 2 with 0..1, slot 1 is dimension 1 with 0..2. Index {2, 1} is therefore element 2 +
  // 1 * 3 = 5, the last of six.
  psa->rgsabound[0] = {2, 0};
  psa->rgsabound[1] = {3, 0};
  ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
  LONG idx[2] = {2, 1};
  ASSERT_EQ(SafeArrayPutElement(psa, idx, TempBstr(u"last").get()), S_OK);
  EXPECT_NE(static_cast<BSTR *>(psa->pvData)[5], nullptr);
  // The data goes first because the descriptor holds the only pointer to it as well as the type
  // needed to free the strings. The descriptor itself survives this call.
  ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);
  EXPECT_EQ(psa->pvData, nullptr);
  ASSERT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
}

TEST(SafeArrayDestroyData, OwnerStorageIsReleasedAndZeroedInPlace) {
  CountingUnknown a;
  IUnknown *interfaces[2] = {&a, &a};
  a.refs = 3;  // one for each slot
  LONG numbers[3] = {1, 2, 3};
  const struct {
    VARTYPE vt;
    void *storage;
    size_t bytes;
  } cases[] = {{VT_UNKNOWN, interfaces, sizeof interfaces}, {VT_I4, numbers, sizeof numbers}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.vt);
    SAFEARRAY *psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(c.vt, 1, &psa), S_OK);
    // Marks the data as memory the array does not own. SafeArrayDestroyData then still releases
    // the elements and clears the bytes, but neither frees the block nor resets pvData.
    psa->fFeatures |= FADF_STATIC;
    // The element count follows from the storage: 16 / 8 = 2 interfaces, 12 / 4 = 3 numbers.
    psa->rgsabound[0] = {static_cast<ULONG>(c.bytes / psa->cbElements), 0};
    psa->pvData = c.storage;
    ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);
    EXPECT_EQ(psa->pvData, c.storage) << "the owner's storage stays";
    const char *bytes = static_cast<const char *>(c.storage);
    // For the interface slots the zeroes matter most: the owner is left with null pointers instead
    // of pointers whose references are already gone.
    for (size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    psa->fFeatures &= ~FADF_STATIC;  // the descriptor is the platform's to free
    ASSERT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
  }
  EXPECT_EQ(a.refs, 1u) << "each slot's reference released";
}

// Element types that own nothing: the uninitialised vector is the array SafeArrayCreateVector
// makes, only its data is not zeroed.
TEST(SafeArrayUninitializedVector, DescribedAsCreateVectorAndFilledByTheCaller) {
  for (VARTYPE vt : {VARTYPE(VT_I1), VARTYPE(VT_UI1), VARTYPE(VT_I2), VARTYPE(VT_UI2), VARTYPE(VT_BOOL),
                     VARTYPE(VT_I4), VARTYPE(VT_UI4), VARTYPE(VT_INT), VARTYPE(VT_UINT), VARTYPE(VT_R4),
                     VARTYPE(VT_ERROR), VARTYPE(VT_R8), VARTYPE(VT_CY), VARTYPE(VT_DATE), VARTYPE(VT_I8),
                     VARTYPE(VT_UI8), VARTYPE(VT_DECIMAL)}) {
    SCOPED_TRACE(testing::Message() << "vt " << vt);
    ScopedSafeArray zeroed(SafeArrayCreateVector(vt, -3, 5));
    ScopedSafeArray sa(WxpSafeArrayCreateVectorUninitialized(vt, -3, 5));
    ASSERT_TRUE(zeroed);
    ASSERT_TRUE(sa);
    EXPECT_EQ(sa.get()->cDims, 1u);
    // Equal flags mean that callers cannot tell the two kinds of vector apart by their descriptor;
    // only the initial content differs.
    EXPECT_EQ(sa.get()->fFeatures, zeroed.get()->fFeatures);
    EXPECT_EQ(sa.get()->cbElements, zeroed.get()->cbElements);
    EXPECT_EQ(sa.get()->cLocks, 0u);
    EXPECT_EQ(sa.get()->rgsabound[0].lLbound, -3);
    EXPECT_EQ(sa.get()->rgsabound[0].cElements, 5u);
    VARTYPE got = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(sa.get(), &got), S_OK);
    EXPECT_EQ(got, vt);
    const size_t bytes = 5 * sa.get()->cbElements;
    {
      // The accessor holds a lock for as long as it lives, so the block ends it before the array
      // is copied.
      auto data = sa.access<unsigned char>();
      ASSERT_TRUE(data);
      // Every byte is written before anything reads it, since the initial content is undefined.
      // The largest case, 5 DECIMALs of 16 bytes, ends at 0xA0 + 79 = 239, so no value wraps and
      // each byte is distinct.
      for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
    }
    ScopedSafeArray copy;
    ASSERT_EQ(SafeArrayCopy(sa.get(), copy.receive()), S_OK);
    EXPECT_EQ(std::memcmp(copy.get()->pvData, sa.get()->pvData, bytes), 0);
  }
  ScopedSafeArray empty(WxpSafeArrayCreateVectorUninitialized(VT_I4, 0, 0));
  ASSERT_TRUE(empty);
  EXPECT_NE(empty.get()->pvData, nullptr) << "allocated, as for SafeArrayCreateVector";
  // Elements that own what they hold would be freed from whatever bytes the memory had.
  for (VARTYPE refused : {VARTYPE(VT_BSTR), VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH), VARTYPE(VT_VARIANT),
                          VARTYPE(VT_EMPTY), VARTYPE(VT_I4 | VT_BYREF), VARTYPE(999)}) {
    EXPECT_EQ(WxpSafeArrayCreateVectorUninitialized(refused, 0, 2), nullptr) << refused;
  }
}

TEST(SafeArrayCopy, DeepCopyOfStringsAndBounds) {
  // Dimension 1 runs over -1..0 and dimension 2 over 5..6. The lower bounds differ from each other
  // and from 0, so a copy that swaps or resets them is noticed.
  SAFEARRAYBOUND bounds[2] = {{2, -1}, {2, 5}};
  ScopedSafeArray sa(SafeArrayCreate(VT_BSTR, 2, bounds));
  LONG idx[2] = {0, 6};
  ASSERT_EQ(SafeArrayPutElement(sa.get(), idx, TempBstr(u"cell").get()), S_OK);
  ScopedSafeArray copy;
  ASSERT_EQ(SafeArrayCopy(sa.get(), copy.receive()), S_OK);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get()->pvData, sa.get()->pvData);
  EXPECT_EQ(copy.get()->fFeatures, sa.get()->fFeatures);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  for (UINT d = 1; d <= 2; ++d) {
    LONG a = 0, b = 0;
    SafeArrayGetLBound(sa.get(), d, &a);
    SafeArrayGetLBound(copy.get(), d, &b);
    EXPECT_EQ(a, b);
  }
  BSTR original = nullptr, copied = nullptr;
  void *p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(sa.get(), idx, &p), S_OK);
  original = *static_cast<BSTR *>(p);
  ASSERT_EQ(SafeArrayPtrOfIndex(copy.get(), idx, &p), S_OK);
  copied = *static_cast<BSTR *>(p);
  EXPECT_NE(copied, original);
  EXPECT_EQ(std::u16string(copied), u"cell");

  // CopyData needs matching shapes.
  ScopedSafeArray other(SafeArrayCreateVector(VT_BSTR, 0, 4));
  // Both arrays hold four BSTRs, but one has two dimensions and the other a single one. An equal
  // number of elements is not enough.
  EXPECT_EQ(SafeArrayCopyData(sa.get(), other.get()), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCopyData(sa.get(), copy.get()), S_OK);  // frees what the target held

  SAFEARRAY *out = reinterpret_cast<SAFEARRAY *>(1);
  // Copying a null array succeeds and yields null, so the result has to be tested separately from
  // the return code.
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SafeArrayCopy(sa.get(), nullptr), E_INVALIDARG);

  // A descriptor without data is no array to copy.
  SAFEARRAY *bare = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 1, &bare), S_OK);
  out = reinterpret_cast<SAFEARRAY *>(1);
  EXPECT_EQ(SafeArrayCopy(bare, &out), E_INVALIDARG);
  // The out parameter is cleared on this failure as well, so no caller is left with the old
  // pointer.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SafeArrayDestroyDescriptor(bare), S_OK);
}

TEST(SafeArrayRedim, GrowsAndShrinksTheLastDimension) {
  ScopedSafeArray sa(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, TempBstr(u"dropped").get()), S_OK);
  // Elements keep their position, not their index: shrinking 0..1 to 3..3 keeps slot 0, now
  // reached as index 3, and frees the string in slot 1.
  SAFEARRAYBOUND smaller{1, 3};
  ASSERT_EQ(SafeArrayRedim(sa.get(), &smaller), S_OK);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(sa.get(), 1, &lb);
  SafeArrayGetUBound(sa.get(), 1, &ub);
  EXPECT_EQ(lb, 3);
  EXPECT_EQ(ub, 3);
  SAFEARRAYBOUND larger{4, 0};
  ASSERT_EQ(SafeArrayRedim(sa.get(), &larger), S_OK);
  // Fetched only after the resize, because a pointer taken earlier may refer to a block that has
  // been replaced.
  const BSTR *data = static_cast<const BSTR *>(sa.get()->pvData);
  // Slot 1 held a string before the shrink. It has to come back as null, since a leftover pointer
  // would be freed a second time with the array.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(data[k], nullptr) << k;
}

TEST(SafeArrayRedim, TwoDimensionsKeepTheirCells) {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  ScopedSafeArray sa(SafeArrayCreate(VT_I4, 2, bounds));
  for (LONG j = 0; j < 2; ++j) {
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      LONG v = 10 * i + j;
      ASSERT_EQ(SafeArrayPutElement(sa.get(), idx, &v), S_OK);
    }
  }
  // An element sits at i + j * 2, which does not depend on the size of dimension 2. The existing
  // cells can therefore stay where they are when that dimension grows.
  SAFEARRAYBOUND wider{3, 0};  // the last dimension grows by one row of dimension 1
  ASSERT_EQ(SafeArrayRedim(sa.get(), &wider), S_OK);
  LONG ub = 0;
  ASSERT_EQ(SafeArrayGetUBound(sa.get(), 2, &ub), S_OK);
  EXPECT_EQ(ub, 2);
  ASSERT_EQ(SafeArrayGetUBound(sa.get(), 1, &ub), S_OK);
  EXPECT_EQ(ub, 1);
  for (LONG j = 0; j < 3; ++j) {
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      LONG v = -1;
      ASSERT_EQ(SafeArrayGetElement(sa.get(), idx, &v), S_OK);
      // Cell {1, 1} still reads 11, while the new row j = 2 reads 0. The -1 put into v beforehand
      // shows that the zero really came from the array.
      EXPECT_EQ(v, j < 2 ? 10 * i + j : 0) << i << "," << j;
    }
  }
}

TEST(ScopedSafeArray, MoveReleaseAndSwap) {
  ScopedSafeArray a(SafeArrayCreateVector(VT_I4, 0, 1));
  SAFEARRAY *raw = a.get();
  ScopedSafeArray b(std::move(a));
  // The source is emptied by the move, so just one of the two owners destroys the array.
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), raw);
  ScopedSafeArray c;
  c.swap(b);
  EXPECT_EQ(c.get(), raw);
  {
    auto access = c.access<LONG>();
    ASSERT_TRUE(access);
    access[0] = 42;
    EXPECT_EQ(raw->cLocks, 1u);
  }
  // The accessor's destructor has given the lock back. Were it still held, the SafeArrayDestroy at
  // the end would be refused.
  EXPECT_EQ(raw->cLocks, 0u);
  // From here on the test owns the array and has to destroy it itself; c is empty and will not.
  SAFEARRAY *released = c.release();
  EXPECT_EQ(released, raw);
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_EQ(static_cast<LONG *>(released->pvData)[0], 42);
  EXPECT_EQ(SafeArrayDestroy(released), S_OK);
}

}  // namespace
