// The library's text rules: argument quoting, the quoted path list, listings and link targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace farnholt {
namespace {

TEST(QuoteTest, EnclosesAndDoublesTrailingBackslashes) {
  struct Case {
    const char *argument;
    const char *quoted;
  } cases[] = {
      {"", "\"\""},
      {"/vob/a.c", "\"/vob/a.c\""},
      {"/vob/my file.c", "\"/vob/my file.c\""},
      {"a\\b", "\"a\\b\""},
      {"dir\\", "\"dir\\\\\""},
      {"dir\\\\", "\"dir\\\\\\\\\""},
  };
  for (const Case &c : cases) EXPECT_EQ(quote(c.argument), c.quoted) << c.argument;
}

// Only where the command-line rules need it: an empty argument, a blank or a TAB (a trailing
// backslash then matters before the closing quote); anything else goes out as it stands.
TEST(QuoteTest, QuotesOnlyWhereTheRulesNeedIt) {
  struct Case {
    const char *argument;
    const char *sent;
  } cases[] = {
      {"oid-a", "oid-a"},
      {"oid:x@/vob", "oid:x@/vob"},
      {"dir\\", "dir\\"},
      {"", "\"\""},
      {"my view", "\"my view\""},
      {"a\tb", "\"a\tb\""},
      {"my dir\\", "\"my dir\\\\\""},
  };
  for (const Case &c : cases) EXPECT_EQ(quote_if_needed(c.argument), c.sent) << c.argument;
}

TEST(QuoteTest, RefusesQuotesAndLineBreaks) {
  EXPECT_TRUE(argument_is_safe("/vob/my file\\"));
  EXPECT_FALSE(argument_is_safe("a\"b"));
  EXPECT_FALSE(argument_is_safe("a\nb"));
  EXPECT_FALSE(argument_is_safe("a\rb"));
}

TEST(QuotedPathsTest, Table) {
  struct Case {
    const char *text;
    std::vector<std::string> paths;
  } cases[] = {
      {"\"/v/a\" \"/v/b\"", {"/v/a", "/v/b"}},
      {"junk\"/v/a\"more\"/v b\"end", {"/v/a", "/v b"}},
      {"\"\"", {""}},
      {"", {}},
      {"no quotes", {}},
      {"\"/v/a\" \"/v/b", {}},  // a quote left open
  };
  for (const Case &c : cases) EXPECT_EQ(parse_quoted_paths(c.text), c.paths) << c.text;
}

TEST(ParentFolderTest, SlashAfterTheFirstCharacter) {
  EXPECT_EQ(parent_folder("/v/d/a.c"), "/v/d");
  EXPECT_EQ(parent_folder("/a.c"), std::nullopt);
  EXPECT_EQ(parent_folder("a.c"), std::nullopt);
}

TEST(ListingTest, ElementStatusOfOneListing) {
  EXPECT_EQ(element_status_of_listing("/v/a.c@@\\main\\3\r\n", "@@"), kStatusCheckedIn);
  EXPECT_EQ(element_status_of_listing("/v/a.c@@\\main\\CHECKEDOUT\r\n", "@@"), kStatusCheckedOut);
  EXPECT_EQ(element_status_of_listing("/v/a.c@@/main/3\r\n", "@@"), kStatusCheckedIn);
  EXPECT_EQ(element_status_of_listing("/v/a.c\r\n", "@@"), std::nullopt);
  EXPECT_EQ(element_status_of_listing("/v/a.c##\\main\\1\r\n", "##"), kStatusCheckedIn);
  EXPECT_EQ(element_status_of_listing("/v/a.c##\\main\\1\r\n", "@@"), std::nullopt);
}

TEST(ListingTest, BulkLinesEndAtCarriageReturns) {
  StatusTable table;
  add_listing(table,
              "/v/a.c@@\\main\\3\r\n/v/b.c@@\\main\\CHECKEDOUT\r\n/v/p.txt\r\nX\ny/v/lf-start\r\n/v/last-no-cr",
              "@@");
  EXPECT_EQ(table.find("/v/a.c"), kStatusCheckedIn);
  EXPECT_EQ(table.find("/v/b.c"), kStatusCheckedOut);
  EXPECT_EQ(table.find("/v/p.txt"), kStatusNotElement);
  EXPECT_EQ(table.find("y/v/lf-start"), kStatusNotElement);  // a line feed starts the next line
  EXPECT_EQ(table.find("/v/last-no-cr"), std::nullopt);
  EXPECT_EQ(table.find("/V/A.C"), std::nullopt);
  EXPECT_EQ(table.size(), 4u);
}

TEST(StatusTableTest, ReplacesAndClears) {
  StatusTable table;
  // Far more entries than the table starts with buckets: every one stays found as it grows.
  for (int i = 0; i < 5000; ++i) table.set("/v/f" + std::to_string(i), kStatusCheckedIn);
  table.set("/v/f7", kStatusCheckedOut);
  EXPECT_EQ(table.size(), 5000u);
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(table.find("/v/f" + std::to_string(i)), i == 7 ? kStatusCheckedOut : kStatusCheckedIn) << i;
  EXPECT_EQ(table.find("/v/f5000"), std::nullopt);
  table.clear();
  EXPECT_EQ(table.find("/v/f7"), std::nullopt);
  EXPECT_EQ(table.size(), 0u);
}

TEST(StatusTableTest, KeysOfEveryLengthAroundAWordAreTheirOwn) {
  // The empty key, runs of one byte and prefixes of one another from 0 to 20 bytes, and keys
  // differing in one byte only: each keeps its own status, before and after the table is cleared
  // and filled again.
  std::vector<std::string> keys;
  for (std::size_t n = 0; n <= 20; ++n) {
    keys.push_back(std::string(n, 'a'));
    keys.push_back(std::string("/v/src/folder/file.c").substr(0, n) + "#");
  }
  for (std::size_t at = 0; at < 12; ++at) {
    std::string k = "/v/src/f.cxx";
    k[at] = static_cast<char>(k[at] ^ 0x20);
    keys.push_back(k);
  }
  StatusTable table;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (std::size_t i = 0; i < keys.size(); ++i) table.set(keys[i], static_cast<int>(i) + round);
    EXPECT_EQ(table.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table.find(keys[i]), static_cast<int>(i) + round) << keys[i];
    EXPECT_EQ(table.find("/v/src/f.cxx"), std::nullopt);
    table.clear();
    EXPECT_EQ(table.find(""), std::nullopt);
  }
}

TEST(LinkTargetTest, Table) {
  struct Case {
    const char *listing;
    const char *text;
    std::optional<std::string> target;
  } cases[] = {
      {"/v/d/link\r\n", "../e/f.c", "/v/d/../e/f.c"},
      {"/v/d/link\r\n", "f.c", "/v/d/f.c"},
      {"/v/d/link\r\n", "/v/x/f.c", "/v/x/f.c"},
      {"/v/d/link\r\n", "\\v\\x", "\\v\\x"},
      {"/v/d/link\r\n", "c:\\x", "c:\\x"},
      {"/v/d/link\r\n", "  f.c \r\n", "/v/d/  f.c"},
      {"link\r\n", "f.c", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(link_target(c.listing, c.text), c.target) << c.text;
}

}  // namespace
}  // namespace farnholt
