#include "text.h"

#include <algorithm>
#include <cstring>

namespace farnholt {

bool argument_is_safe(std::string_view argument) {
  return argument.find_first_of("\"\r\n") == std::string_view::npos;
}

std::string quote(std::string_view argument) {
  std::string out;
  out.reserve(argument.size() + 4);
  out.push_back('"');
  out.append(argument);
  // Backslashes that end the argument would escape the closing quote: double them.
  std::size_t trailing = 0;
  while (trailing < argument.size() && argument[argument.size() - 1 - trailing] == '\\') ++trailing;
  out.append(trailing, '\\');
  out.push_back('"');
  return out;
}

std::string quote_if_needed(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  return quote(argument);
}

std::vector<std::string> parse_quoted_paths(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find('"', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    paths.emplace_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return paths;
}

std::optional<std::string_view> parent_folder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return path.substr(0, slash);
}

std::optional<int> element_status_of_listing(std::string_view output, std::string_view separator) {
  std::string back(separator);
  back.push_back('\\');
  std::string forward(separator);
  forward.push_back('/');
  if (output.find(back) == std::string_view::npos && output.find(forward) == std::string_view::npos)
    return std::nullopt;
  return output.find("\\CHECKEDOUT") != std::string_view::npos ? kStatusCheckedOut : kStatusCheckedIn;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> link_target(std::string_view listing, std::string_view link_text) {
  std::size_t last = listing.find_last_of("/\\");
  if (last == std::string_view::npos) return std::nullopt;
  bool relative = link_text.starts_with("..") ||
                  (!link_text.starts_with('/') && !link_text.starts_with('\\') &&
                   !(link_text.size() > 1 && link_text[1] == ':'));
  std::string target;
  if (relative) {
    target.assign(listing.substr(0, last + 1));
    target.append(link_text);
  } else {
    target.assign(link_text);
  }
  return std::string(trim(target));
}

StatusTable::StatusTable() : buckets_(kInitialBuckets, kEnd) {}

namespace {

std::uint64_t load64(const char *p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint32_t load32(const char *p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

std::uint32_t StatusTable::hash_of(std::string_view key) noexcept {
  // Eight bytes at a time, each word folded in with a multiply and a shift; the last word of a
  // key of eight bytes or more is its last eight bytes, overlapping the word before it.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char *p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = n * kMul;
  const auto fold = [&h](std::uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 32;
  };
  for (; n > 8; p += 8, n -= 8) fold(load64(p));
  if (key.size() >= 8) {
    fold(load64(p + n - 8));
  } else if (n >= 4) {
    fold(load32(p) | static_cast<std::uint64_t>(load32(p + n - 4)) << 32);
  } else if (n > 0) {
    const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    fold(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
  }
  h *= kMul;  // the high bits, which pick the bucket, then depend on every bit
  return static_cast<std::uint32_t>(h >> 32);
}

void StatusTable::set(std::string_view key, int status) {
  const std::uint32_t hash = hash_of(key);
  for (std::uint32_t i = buckets_[bucket_of(hash)]; i != kEnd; i = entries_[i].next) {
    if (holds(entries_[i], hash, key)) {
      entries_[i].status = status;
      return;
    }
  }
  if (entries_.size() >= buckets_.size()) grow();
  std::uint32_t &head = buckets_[bucket_of(hash)];
  entries_.push_back(Entry{hash, head, keys_.size(), static_cast<std::uint32_t>(key.size()), status});
  keys_.append(key);
  head = static_cast<std::uint32_t>(entries_.size() - 1);
}

void StatusTable::grow() {
  buckets_.assign(buckets_.size() * 2, kEnd);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    std::uint32_t &head = buckets_[bucket_of(entries_[i].hash)];
    entries_[i].next = head;
    head = i;
  }
}

std::optional<int> StatusTable::find(std::string_view key) const {
  const std::uint32_t hash = hash_of(key);
  for (std::uint32_t i = buckets_[bucket_of(hash)]; i != kEnd; i = entries_[i].next) {
    if (holds(entries_[i], hash, key)) return entries_[i].status;
  }
  return std::nullopt;
}

void StatusTable::clear() {
  std::fill(buckets_.begin(), buckets_.end(), kEnd);
  entries_.clear();
  keys_.clear();
}

void add_listing(StatusTable &table, std::string_view output, std::string_view separator) {
  std::string marker(separator);
  marker.push_back('\\');
  std::size_t start = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\n') {
      start = i + 1;
    } else if (c == '\r') {
      std::string_view line = output.substr(start, i - start);
      std::size_t h = line.find(marker);
      if (h != std::string_view::npos) {
        int status = line.find("\\CHECKEDOUT") != std::string_view::npos ? kStatusCheckedOut : kStatusCheckedIn;
        table.set(line.substr(0, h), status);
      } else {
        table.set(line, kStatusNotElement);
      }
      start = i + 1;
    }
  }
}

}  // namespace farnholt
