// BSTR layout and lengths, the reallocation functions and the ScopedBstr owner.
#include <gtest/gtest.h>

#include <cstring>

#include "oleauto.h"
#include "wxp/scoped_bstr.h"

namespace {

ULONG prefix_of(BSTR b) {
  ULONG n;
  std::memcpy(&n, reinterpret_cast<const char *>(b) - sizeof(ULONG), sizeof n);
  return n;
}

struct LenCase {
  const char16_t *text;
  UINT units;
};

TEST(Bstr, LengthsKeepEmbeddedNulsAndThePrefixCountsBytes) {
  const LenCase cases[] = {
      {u"", 0}, {u"a", 1}, {u"abc", 3}, {u"a\0b", 3}, {u"\0\0", 2}, {u"x\0", 2}, {u"\xD83D\xDE00", 2},
  };
  for (const auto &c : cases) {
    BSTR b = SysAllocStringLen(c.text, c.units);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), c.units);
    EXPECT_EQ(SysStringByteLen(b), c.units * 2);
    EXPECT_EQ(prefix_of(b), c.units * 2);
    EXPECT_EQ(std::memcmp(b, c.text, c.units * 2), 0);
    EXPECT_EQ(b[c.units], 0) << "terminated";
    SysFreeString(b);
  }
}

TEST(Bstr, SysAllocStringStopsAtTheFirstNul) {
  BSTR b = SysAllocString(u"ab\0cd");
  EXPECT_EQ(SysStringLen(b), 2u);
  SysFreeString(b);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, NullCountsAsEmptyAndFreeingNullIsHarmless) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, ByteLenKeepsOddLengthsAndAddsAWholeTerminator) {
  const char bytes[] = {'a', 'b', 'c', '\0', 'e'};
  for (UINT n : {0u, 1u, 3u, 5u}) {
    BSTR b = SysAllocStringByteLen(bytes, n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), n);
    EXPECT_EQ(SysStringLen(b), n / 2);
    const char *raw = reinterpret_cast<const char *>(b);
    EXPECT_EQ(std::memcmp(raw, bytes, n), 0);
    // One NUL byte after the data and a 16-bit NUL after that.
    EXPECT_EQ(raw[n], 0);
    EXPECT_EQ(raw[n + 1], 0);
    EXPECT_EQ(raw[n + 2], 0);
    SysFreeString(b);
  }
}

TEST(Bstr, NullSourceGivesUninitializedButTerminatedText) {
  BSTR b = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(b[5], 0);
  SysFreeString(b);
  b = SysAllocStringByteLen(nullptr, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  SysFreeString(b);
}

TEST(Bstr, LengthsBeyondTheLimitFail) {
  EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen("x", 0xFFFFFFFFu), nullptr);
  BSTR b = SysAllocString(u"keep");
  EXPECT_FALSE(SysReAllocStringLen(&b, u"x", 0xFFFFFFF0u));
  EXPECT_EQ(SysStringLen(b), 4u) << "a failed reallocation keeps the old string";
  SysFreeString(b);
}

TEST(Bstr, ReallocationReplacesTheStringAndMayReadFromItself) {
  BSTR b = SysAllocString(u"hello world");
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&b, u"a\0b", 3));
  EXPECT_EQ(SysStringLen(b), 3u);
  // A null source keeps as much of the old text as fits.
  ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 1));
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(b[0], u'a');
  EXPECT_EQ(b[1], 0);
  SysFreeString(b);

  // Grown from itself: the old text is kept and the rest is zero, nothing is read beyond it.
  b = SysAllocString(u"abc");
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 1000000));
  ASSERT_EQ(SysStringLen(b), 1000000u);
  EXPECT_EQ(std::u16string(b, 3), u"abc");
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[999999], 0);
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 2));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"bc");
  SysFreeString(b);

  BSTR none = nullptr;
  ASSERT_TRUE(SysReAllocString(&none, u"new"));
  EXPECT_EQ(SysStringLen(none), 3u);
  SysFreeString(none);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(ScopedBstr, OwnsMovesReleasesAndReceives) {
  wxp::ScopedBstr a(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(a.length(), 3u);
  EXPECT_EQ(a.byte_length(), 6u);
  EXPECT_EQ(a.view(), std::u16string_view(u"a\0b", 3));

  wxp::ScopedBstr b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.length(), 3u);

  BSTR raw = b.release();
  EXPECT_FALSE(b);
  wxp::ScopedBstr c = wxp::ScopedBstr::adopt(raw);
  EXPECT_EQ(c.get(), raw);

  wxp::ScopedBstr d(u"xy");
  c.swap(d);
  EXPECT_EQ(c.length(), 2u);
  EXPECT_EQ(d.get(), raw);

  BSTR *slot = d.receive();
  EXPECT_EQ(*slot, nullptr) << "receive frees what was held";
  *slot = SysAllocString(u"out");
  EXPECT_EQ(d.view(), u"out");
  d.reset();
  EXPECT_EQ(d.view(), u"");
}

}  // namespace
