#include <gtest/gtest.h>

#include "wxp/utf.h"

using wxp::utf16_to_utf8;
using wxp::utf8_to_utf16;

TEST(Utf, RoundTripsTable) {
  struct Case {
    const char *utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4", u"\u00E4"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf, EmbeddedNulKept) {
  std::string s("a\0b", 3);
  EXPECT_EQ(utf8_to_utf16(s), std::u16string(u"a\0b", 3));
}

TEST(Utf, InvalidInputBecomesReplacement) {
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD");   // overlong
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD");  // surrogate
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_FALSE(wxp::is_valid_utf8("\xFF"));
  EXPECT_TRUE(wxp::is_valid_utf8("\xEF\xBF\xBD"));
}
