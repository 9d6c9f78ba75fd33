// MultiByteToWideChar, WideCharToMultiByte and the lstr helpers.
#include <windows.h>

#include <cstring>

#include "wxp/utf.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

enum class Page { kUtf8, kAnsiUtf8, kLatin1, kUnsupported };

Page page_of(UINT cp) {
  switch (cp) {
    case CP_UTF8:
      return Page::kUtf8;
    case CP_ACP:
    case CP_OEMCP:
    case CP_MACCP:
    case CP_THREAD_ACP:
      return Page::kAnsiUtf8;
    case 28591:
      return Page::kLatin1;
    default:
      return Page::kUnsupported;
  }
}

// Length in bytes of the valid UTF-8 sequence at s[i..n), or 0 when none begins there; *consumed
// is the maximal part of a sequence that one U+FFFD replaces (at least one byte).
size_t utf8_sequence(const unsigned char *s, size_t i, size_t n, char32_t *cp, size_t *consumed) {
  const unsigned char b0 = s[i];
  *consumed = 1;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return 0;
    const unsigned char b = s[i + k];
    if (b < lo || b > hi) return 0;
    lo = 0x80, hi = 0xBF;
    v = (v << 6) | (b & 0x3F);
    *consumed = k + 1;
  }
  *cp = v;
  return need + 1;
}

// Converts; out may be NULL (counting only). Returns the number of units, or -1 for an invalid
// sequence when strict.
long long decode(Page page, const unsigned char *s, size_t n, char16_t *out, bool strict) {
  long long count = 0;
  auto put = [&](char16_t c) {
    if (out) out[count] = c;
    ++count;
  };
  for (size_t i = 0; i < n;) {
    if (page == Page::kLatin1) {
      put(s[i++]);
      continue;
    }
    char32_t cp;
    size_t consumed;
    const size_t len = utf8_sequence(s, i, n, &cp, &consumed);
    if (len == 0) {
      if (strict) return -1;
      put(kReplacement);
      i += consumed;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return count;
}

struct EncodeOptions {
  bool strict = false;
  const char *default_char = nullptr;  // replaces what cannot be converted
  size_t default_len = 0;
  bool used_default = false;
};

long long encode(Page page, const char16_t *s, size_t n, unsigned char *out, EncodeOptions &opt) {
  long long count = 0;
  auto put = [&](unsigned char c) {
    if (out) out[count] = c;
    ++count;
  };
  auto put_default = [&]() {
    opt.used_default = true;
    for (size_t k = 0; k < opt.default_len; ++k) put(static_cast<unsigned char>(opt.default_char[k]));
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (page == Page::kLatin1) {
      if (cp <= 0xFF) {
        put(static_cast<unsigned char>(cp));
      } else {
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        put_default();
      }
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        if (opt.strict) return -1;
        if (opt.default_char) {
          put_default();
          continue;
        }
        opt.used_default = true;
        cp = kReplacement;
      }
    }
    if (cp < 0x80) {
      put(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
      put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
      put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
      put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
      put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
      put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
      put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
  }
  return count;
}

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

char16_t fold(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: pairs, upper case first, shifted by one between U+0139 and U+0148 and
    // from U+0179; U+0130, U+0131, U+0138, U+0149 and U+017F stand alone.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x178) return c;
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool lower = shifted ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

int compare_units(const char16_t *a, size_t na, const char16_t *b, size_t nb, bool ignore_case) {
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ignore_case ? fold(a[i]) : a[i];
    const char16_t y = ignore_case ? fold(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

using wxp::u16len;

EXTERN_C WXP_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                                LPWSTR lpWideCharStr, int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0) ||
      (lpWideCharStr != nullptr && static_cast<const void *>(lpWideCharStr) == lpMultiByteStr))
    return fail(ERROR_INVALID_PARAMETER);
  const Page page = page_of(CodePage);
  if (page == Page::kUnsupported) return fail(ERROR_INVALID_PARAMETER);
  const DWORD allowed = page == Page::kUtf8 ? MB_ERR_INVALID_CHARS
                                            : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if (dwFlags & ~allowed) return fail(ERROR_INVALID_FLAGS);
  if ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE)) return fail(ERROR_INVALID_FLAGS);

  const auto *in = reinterpret_cast<const unsigned char *>(lpMultiByteStr);
  const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const long long needed = decode(page, in, n, nullptr, strict);
  if (needed < 0) return fail(ERROR_NO_UNICODE_TRANSLATION);
  if (needed > 0x7FFFFFFF) return fail(ERROR_ARITHMETIC_OVERFLOW);
  if (cchWideChar == 0) return static_cast<int>(needed);
  if (needed > cchWideChar) return fail(ERROR_INSUFFICIENT_BUFFER);
  decode(page, in, n, lpWideCharStr, strict);
  return static_cast<int>(needed);
}

EXTERN_C WXP_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                                LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                                LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (lpMultiByteStr == nullptr && cbMultiByte != 0) ||
      (lpMultiByteStr != nullptr && static_cast<const void *>(lpMultiByteStr) == lpWideCharStr))
    return fail(ERROR_INVALID_PARAMETER);
  const Page page = page_of(CodePage);
  if (page == Page::kUnsupported) return fail(ERROR_INVALID_PARAMETER);
  if (page == Page::kUtf8) {
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) return fail(ERROR_INVALID_PARAMETER);
  } else {
    const DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS |
                          (page == Page::kAnsiUtf8 ? WC_ERR_INVALID_CHARS : 0);
    if (dwFlags & ~allowed) return fail(ERROR_INVALID_FLAGS);
  }

  EncodeOptions opt;
  opt.strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  if (page == Page::kLatin1 || lpDefaultChar != nullptr) {
    opt.default_char = lpDefaultChar ? lpDefaultChar : "?";
    opt.default_len = std::strlen(opt.default_char);
    if (opt.default_len > 2) opt.default_len = 2;  // one character of a double-byte page at most
  }
  const size_t n = cchWideChar == -1 ? u16len(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const long long needed = encode(page, lpWideCharStr, n, nullptr, opt);
  if (needed < 0) return fail(ERROR_NO_UNICODE_TRANSLATION);
  if (needed > 0x7FFFFFFF) return fail(ERROR_ARITHMETIC_OVERFLOW);
  if (cbMultiByte != 0) {
    if (needed > cbMultiByte) return fail(ERROR_INSUFFICIENT_BUFFER);
    encode(page, lpWideCharStr, n, reinterpret_cast<unsigned char *>(lpMultiByteStr), opt);
  }
  if (lpUsedDefaultChar) *lpUsedDefaultChar = opt.used_default ? TRUE : FALSE;
  return static_cast<int>(needed);
}

EXTERN_C WXP_API UINT WINAPI GetACP(void) { return CP_UTF8; }
EXTERN_C WXP_API UINT WINAPI GetOEMCP(void) { return CP_UTF8; }

EXTERN_C WXP_API int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

EXTERN_C WXP_API int WINAPI lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(u16len(lpString)) : 0; }

EXTERN_C WXP_API LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  const size_t n = u16len(lpString2);
  std::memmove(lpString1, lpString2, (n + 1) * sizeof(WCHAR));
  return lpString1;
}

EXTERN_C WXP_API LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2 || iMaxLength <= 0) return iMaxLength == 0 ? lpString1 : nullptr;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

EXTERN_C WXP_API LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  lstrcpyW(lpString1 + u16len(lpString1), lpString2);
  return lpString1;
}

EXTERN_C WXP_API int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  const char16_t *a = lpString1 ? lpString1 : u"";
  const char16_t *b = lpString2 ? lpString2 : u"";
  return compare_units(a, u16len(a), b, u16len(b), false);
}

EXTERN_C WXP_API int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  const char16_t *a = lpString1 ? lpString1 : u"";
  const char16_t *b = lpString2 ? lpString2 : u"";
  return compare_units(a, u16len(a), b, u16len(b), true);
}

EXTERN_C WXP_API int WINAPI CompareStringOrdinal(LPCWCH lpString1, int cchCount1, LPCWCH lpString2, int cchCount2,
                                                 BOOL bIgnoreCase) {
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) return fail(ERROR_INVALID_PARAMETER);
  const size_t n1 = cchCount1 == -1 ? u16len(lpString1) : static_cast<size_t>(cchCount1);
  const size_t n2 = cchCount2 == -1 ? u16len(lpString2) : static_cast<size_t>(cchCount2);
  const int r = compare_units(lpString1, n1, lpString2, n2, bIgnoreCase != FALSE);
  return r < 0 ? CSTR_LESS_THAN : (r == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN);
}
