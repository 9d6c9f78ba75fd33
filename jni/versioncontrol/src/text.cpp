#include "text.h"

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

StatusTable::StatusTable() : buckets_(kInitialBuckets) {}
StatusTable::~StatusTable() { clear(); }

std::uint32_t StatusTable::hash_of(std::string_view key) noexcept {
  // The multiplicative string hash (h = h * 33 + c) over the bytes of the key.
  std::uint32_t h = 0;
  for (unsigned char c : key) h = (h << 5) + h + c;
  return h;
}

void StatusTable::set(std::string_view key, int status) {
  const std::uint32_t hash = hash_of(key);
  for (Entry *e = buckets_[hash % buckets_.size()].get(); e; e = e->next.get()) {
    if (e->hash == hash && e->key == key) {
      e->status = status;
      return;
    }
  }
  if (size_ >= buckets_.size()) grow();
  std::unique_ptr<Entry> &head = buckets_[hash % buckets_.size()];
  auto entry = std::make_unique<Entry>(Entry{hash, std::string(key), status, std::move(head)});
  head = std::move(entry);
  ++size_;
}

void StatusTable::grow() {
  std::vector<std::unique_ptr<Entry>> bigger(buckets_.size() * 2);
  for (auto &head : buckets_) {
    while (head) {
      std::unique_ptr<Entry> e = std::move(head);
      head = std::move(e->next);
      std::unique_ptr<Entry> &slot = bigger[e->hash % bigger.size()];
      e->next = std::move(slot);
      slot = std::move(e);
    }
  }
  buckets_ = std::move(bigger);
}

std::optional<int> StatusTable::find(std::string_view key) const {
  const std::uint32_t hash = hash_of(key);
  for (const Entry *e = buckets_[hash % buckets_.size()].get(); e; e = e->next.get()) {
    if (e->hash == hash && e->key == key) return e->status;
  }
  return std::nullopt;
}

void StatusTable::clear() {
  for (auto &head : buckets_) {
    // Unlink iteratively so that a long chain does not recurse in the destructors.
    std::unique_ptr<Entry> e = std::move(head);
    while (e) e = std::move(e->next);
  }
  size_ = 0;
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
