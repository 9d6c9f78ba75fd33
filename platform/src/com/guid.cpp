// GUID strings in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include <cstring>
#include <string>

#include "wxp/com_guid.h"
#include "wxp/com_memory.h"
#include "wxp/guid_util.h"

namespace {

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos].
bool read_hex(std::u16string_view text, size_t pos, int digits, uint64_t &value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = hex_value(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

constexpr size_t kBareLength = 36;

}  // namespace

namespace wxp {

WXP_API bool parse_guid(std::u16string_view text, GUID &out, bool braces_required) {
  if (text.size() == kBareLength + 2 && text.front() == u'{' && text.back() == u'}') {
    text = text.substr(1, kBareLength);
  } else if (braces_required || text.size() != kBareLength) {
    return false;
  }
  if (text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-') return false;
  uint64_t d1, d2, d3, d4a, d4b;
  if (!read_hex(text, 0, 8, d1) || !read_hex(text, 9, 4, d2) || !read_hex(text, 14, 4, d3) ||
      !read_hex(text, 19, 4, d4a) || !read_hex(text, 24, 12, d4b)) {
    return false;
  }
  GUID g;
  g.Data1 = static_cast<uint32_t>(d1);
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  g.Data4[0] = static_cast<uint8_t>(d4a >> 8);
  g.Data4[1] = static_cast<uint8_t>(d4a);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
  out = g;
  return true;
}

WXP_API std::u16string format_guid(const GUID &guid) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string s;
  s.reserve(kBareLength + 2);
  auto put = [&s](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(kDigits[(value >> (4 * i)) & 0xF]);
  };
  s.push_back(u'{');
  put(guid.Data1, 8);
  s.push_back(u'-');
  put(guid.Data2, 4);
  s.push_back(u'-');
  put(guid.Data3, 4);
  s.push_back(u'-');
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  s.push_back(u'-');
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  s.push_back(u'}');
  return s;
}

}  // namespace wxp

namespace {

HRESULT string_from_guid(REFGUID guid, LPOLESTR *out) {
  if (out == nullptr) return E_INVALIDARG;
  const std::u16string text = wxp::format_guid(guid);
  auto *copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *out = copy;
  return S_OK;
}

}  // namespace

EXTERN_C WXP_API HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *lpiid = GUID_NULL;
    return S_OK;
  }
  // Look no further than one unit past the longest valid text.
  size_t n = 0;
  while (n <= kBareLength + 2 && lpsz[n] != 0) ++n;
  GUID g;
  if (!wxp::parse_guid(std::u16string_view(lpsz, n), g, true)) return E_INVALIDARG;
  *lpiid = g;
  return S_OK;
}

EXTERN_C WXP_API int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < CHARS_IN_GUID) return 0;
  const std::u16string text = wxp::format_guid(rguid);
  std::memcpy(lpsz, text.c_str(), CHARS_IN_GUID * sizeof(OLECHAR));
  return CHARS_IN_GUID;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz) {
  return string_from_guid(rclsid, lplpsz);
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE StringFromIID(REFIID rclsid, LPOLESTR *lplpsz) {
  return string_from_guid(rclsid, lplpsz);
}
