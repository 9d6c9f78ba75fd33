// Text rules of the version-control library that need no product: quoting of command arguments,
// the quoted path list of the bulk query, listing lines and symbolic-link targets, and the bulk
// status table. Texts are in the ANSI code page (UTF-8 here).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace farnholt {

// Element status values.
inline constexpr int kStatusNone = -1;
inline constexpr int kStatusNotElement = 2;
inline constexpr int kStatusCheckedIn = 4;
inline constexpr int kStatusCheckedOut = 8;

// True when the argument can be put into a command text: it holds no double quote and no line
// break (CR or LF). Such characters would end the quoted argument or the command.
[[nodiscard]] bool argument_is_safe(std::string_view argument);

// The argument enclosed in double quotes by the Windows command-line rules. The argument must be
// safe: inside quotes only the backslashes before the closing quote are special, and they are
// doubled.
[[nodiscard]] std::string quote(std::string_view argument);

// The argument as it stands when the command-line rules read it as one argument unchanged (not
// empty, no blank, TAB or double quote); otherwise quote(argument). For the commands whose
// arguments the product takes unquoted.
[[nodiscard]] std::string quote_if_needed(std::string_view argument);

// The paths between pairs of double quotes (quotes removed; text outside quotes ignored). Empty
// when there is no path or a quote is left open.
[[nodiscard]] std::vector<std::string> parse_quoted_paths(std::string_view text);

// The folder of a path: the text before its last '/', when that is at a position greater than 0.
[[nodiscard]] std::optional<std::string_view> parent_folder(std::string_view path);

// Status of one element listing: the path is an element when the output holds the extended path
// separator followed by a backslash or a slash; checked out when it holds "\CHECKEDOUT".
// nullopt when the output names no element.
[[nodiscard]] std::optional<int> element_status_of_listing(std::string_view output, std::string_view separator);

// The target of a symbolic link given the listing output of the link and its link text: a
// relative text (beginning with "..", or with neither '/' nor '\' and no ':' second) is joined to
// the listing output up to its last separator; an absolute one is taken as it is. White space
// around the result is removed. nullopt when the listing output holds no separator.
[[nodiscard]] std::optional<std::string> link_target(std::string_view listing, std::string_view link_text);

// Removes leading and trailing blanks, tabs, CRs and LFs.
[[nodiscard]] std::string_view trim(std::string_view text);

// path text -> element status, in a hash table that starts with 1113 buckets and doubles them
// whenever the entries come to outnumber them, so that chains stay short. Keys compare byte for
// byte. The entries lie in one array and their keys' bytes one after another in one buffer, so
// that a look-up touches a bucket, an entry and the key's bytes and nothing else.
class StatusTable {
 public:
  static constexpr std::size_t kInitialBuckets = 1113;

  StatusTable();
  StatusTable(const StatusTable &) = delete;
  StatusTable &operator=(const StatusTable &) = delete;

  // Stores the status under the key, replacing an earlier entry.
  void set(std::string_view key, int status);
  // The stored status, or nullopt.
  [[nodiscard]] std::optional<int> find(std::string_view key) const;
  void clear();
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

 private:
  static constexpr std::uint32_t kEnd = UINT32_MAX;  // no further entry in a chain
  // Each entry keeps the full hash of its key, so that a chain is walked without comparing texts
  // of other hashes.
  struct Entry {
    std::uint32_t hash;
    std::uint32_t next;  // index of the next entry of the bucket, or kEnd
    std::size_t key_offset;  // in keys_
    std::uint32_t key_size;
    int status;
  };
  static std::uint32_t hash_of(std::string_view key) noexcept;
  // The bucket of a hash: its high bits scaled to the bucket count, with no division.
  std::size_t bucket_of(std::uint32_t hash) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * buckets_.size()) >> 32);
  }
  bool holds(const Entry &e, std::uint32_t hash, std::string_view key) const noexcept {
    return e.hash == hash && e.key_size == key.size() &&
           std::string_view(keys_.data() + e.key_offset, e.key_size) == key;
  }
  // Spreads the entries over twice as many buckets.
  void grow();

  std::vector<std::uint32_t> buckets_;  // the first entry of each chain, or kEnd
  std::vector<Entry> entries_;
  std::string keys_;
};

// Adds the lines of one "ls -s" output to the table: a line runs up to a CR, an LF starts the
// next line, and a last line without CR is ignored. A line holding the separator followed by a
// backslash at position h gives key = its first h characters and status 8 ("\CHECKEDOUT" in the
// line) or 4; any other line is its own key with status 2.
void add_listing(StatusTable &table, std::string_view output, std::string_view separator);

}  // namespace farnholt
