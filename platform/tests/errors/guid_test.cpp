// GUID strings: IIDFromString, StringFromGUID2, StringFromIID and the shared parser.
#include <gtest/gtest.h>

#include <string>

#include "objbase.h"
#include "wxp/guid_util.h"

namespace {

// {00020400-0000-0000-C000-000000000046}
const GUID kDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kMixed = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

TEST(IIDFromString, TableOfTexts) {
  const GUID kSentinel = {0xDEADBEEF, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  const struct {
    const char16_t *text;
    HRESULT hr;
    GUID expected;
  } cases[] = {
      {u"{00020400-0000-0000-C000-000000000046}", S_OK, kDispatch},
      {u"{1CF2B120-547D-101B-8E65-08002B2BD119}", S_OK, kMixed},
      {u"{1cf2b120-547d-101b-8e65-08002b2bd119}", S_OK, kMixed},  // either case
      {u"{1Cf2B120-547d-101B-8e65-08002b2BD119}", S_OK, kMixed},
      // Braces are required.
      {u"1CF2B120-547D-101B-8E65-08002B2BD119", E_INVALIDARG, kSentinel},
      {u"{1CF2B120-547D-101B-8E65-08002B2BD119", E_INVALIDARG, kSentinel},
      {u"1CF2B120-547D-101B-8E65-08002B2BD119}", E_INVALIDARG, kSentinel},
      // Malformed.
      {u"", E_INVALIDARG, kSentinel},
      {u"{}", E_INVALIDARG, kSentinel},
      {u"{1CF2B120-547D-101B-8E65-08002B2BD11}", E_INVALIDARG, kSentinel},    // short
      {u"{1CF2B120-547D-101B-8E65-08002B2BD1199}", E_INVALIDARG, kSentinel},  // long
      {u"{1CF2B120-547D-101B-8E65-08002B2BD119}x", E_INVALIDARG, kSentinel},  // trailing text
      {u" {1CF2B120-547D-101B-8E65-08002B2BD119}", E_INVALIDARG, kSentinel},  // leading space
      {u"{1CF2B120+547D-101B-8E65-08002B2BD119}", E_INVALIDARG, kSentinel},   // wrong separator
      {u"{1CF2B12-0547D-101B-8E65-08002B2BD119}", E_INVALIDARG, kSentinel},   // separator moved
      {u"{1CF2B120-547D-101B-8E6508-002B2BD119}", E_INVALIDARG, kSentinel},
      {u"{GCF2B120-547D-101B-8E65-08002B2BD119}", E_INVALIDARG, kSentinel},   // not a digit
      {u"{1CF2B120-547D-101B-8E65-08002B2BD11g}", E_INVALIDARG, kSentinel},
      {u"(1CF2B120-547D-101B-8E65-08002B2BD119)", E_INVALIDARG, kSentinel},
  };
  for (const auto &c : cases) {
    const std::string shown(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    GUID g = kSentinel;
    EXPECT_EQ(IIDFromString(c.text, &g), c.hr) << shown;
    EXPECT_TRUE(g == c.expected) << shown;
  }
}

TEST(IIDFromString, NullGivesGuidNull) {
  GUID g = kMixed;
  EXPECT_EQ(IIDFromString(nullptr, &g), S_OK);
  EXPECT_TRUE(g == GUID_NULL);
  EXPECT_EQ(IIDFromString(u"{00020400-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

TEST(ParseGuid, BracesOptionalWhenNotRequired) {
  GUID g{};
  EXPECT_TRUE(wxp::parse_guid(u"1CF2B120-547D-101B-8E65-08002B2BD119", g, false));
  EXPECT_TRUE(g == kMixed);
  EXPECT_TRUE(wxp::parse_guid(u"{00020400-0000-0000-C000-000000000046}", g, false));
  EXPECT_TRUE(g == kDispatch);
  EXPECT_FALSE(wxp::parse_guid(u"{1CF2B120-547D-101B-8E65-08002B2BD119", g, false));
  EXPECT_FALSE(wxp::parse_guid(u"1CF2B120-547D-101B-8E65-08002B2BD119", g, true));
  EXPECT_TRUE(g == kDispatch);  // untouched by the failures
}

TEST(StringFromGUID2, BufferSizes) {
  const struct {
    int cch;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {38, 0}, {39, 39}, {40, 39}, {64, 39}};
  for (const auto &c : cases) {
    OLECHAR buf[64];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(StringFromGUID2(kMixed, buf, c.cch), c.result) << c.cch;
    if (c.result == 0) {
      EXPECT_EQ(buf[0], u'#') << c.cch;  // nothing written
    } else {
      EXPECT_EQ(std::u16string(buf), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
      EXPECT_EQ(buf[39], u'#');
    }
  }
  EXPECT_EQ(StringFromGUID2(kMixed, nullptr, 39), 0);
}

TEST(StringFromGUID2, RoundTripsThroughIIDFromString) {
  OLECHAR buf[39];
  ASSERT_EQ(StringFromGUID2(kDispatch, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{00020400-0000-0000-C000-000000000046}");
  GUID back{};
  ASSERT_EQ(IIDFromString(buf, &back), S_OK);
  EXPECT_TRUE(back == kDispatch);
}

TEST(StringFromIID, TaskMemoryString) {
  LPOLESTR s = nullptr;
  ASSERT_EQ(StringFromIID(kMixed, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
  CoTaskMemFree(s);
  ASSERT_EQ(StringFromCLSID(GUID_NULL, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"{00000000-0000-0000-0000-000000000000}");
  CoTaskMemFree(s);
  EXPECT_EQ(StringFromIID(kMixed, nullptr), E_INVALIDARG);
}

}  // namespace
