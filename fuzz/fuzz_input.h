// Shared pieces of the fuzz targets: the input as text, and a private scratch store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wxp/utf.h"

namespace wxfuzz {

// The input bytes as UTF-8 text (malformed sequences as the converter replaces them), made
// UTF-16 for the functions that take OLECHAR text.
inline std::u16string text16(const uint8_t *data, size_t size) {
  return wxp::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data), size));
}

// The text in a block of exactly its length and a terminator, so that reading past the end is
// caught by the address sanitizer.
struct ExactText {
  explicit ExactText(const std::u16string &s) : p(new char16_t[s.size() + 1]) {
    s.copy(p, s.size());
    p[s.size()] = 0;
  }
  ~ExactText() { delete[] p; }
  ExactText(const ExactText &) = delete;
  ExactText &operator=(const ExactText &) = delete;
  char16_t *p;
};

inline std::string text8(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// A private registry folder for targets that reach the registry (never the user's store);
// read-only when `readonly`, so that no input writes anything.
void use_scratch_registry(bool readonly);

// A scratch file name of this process.
std::string scratch_file(const char *name);

}  // namespace wxfuzz
