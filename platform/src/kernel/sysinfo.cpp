// System time, version, locale information and the process heap.
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/locale_table.h"
#include "winbase.h"
#include "wxp/utf.h"

namespace wxp::detail {
namespace {

const LocaleData kLocales[] = {
    {0x0409, u"en-US", u"English", u"United States", u".", u",", u",", u"/", u"M/d/yyyy", u"True", u"False"},
    {0x0407, u"de-DE", u"German", u"Germany", u",", u".", u";", u".", u"dd.MM.yyyy", u"Wahr", u"Falsch"},
    {0x040C, u"fr-FR", u"French", u"France", u",", u"\u00A0", u";", u"/", u"dd/MM/yyyy", u"Vrai", u"Faux"},
    {0x0C0A, u"es-ES", u"Spanish", u"Spain", u",", u".", u";", u"/", u"dd/MM/yyyy", u"Verdadero", u"Falso"},
    {0x0415, u"pl-PL", u"Polish", u"Poland", u",", u"\u00A0", u";", u".", u"dd.MM.yyyy", u"Prawda", u"Fa\u0142sz"},
};

void fill_system_time(const struct tm &t, long usec, LPSYSTEMTIME st) {
  st->wYear = WORD(t.tm_year + 1900);
  st->wMonth = WORD(t.tm_mon + 1);
  st->wDayOfWeek = WORD(t.tm_wday);
  st->wDay = WORD(t.tm_mday);
  st->wHour = WORD(t.tm_hour);
  st->wMinute = WORD(t.tm_min);
  st->wSecond = WORD(t.tm_sec);
  st->wMilliseconds = WORD(usec / 1000);
}

void current_time(LPSYSTEMTIME st, bool local) {
  if (!st) return;
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm t;
  if (local) {
    ::localtime_r(&secs, &t);
  } else {
    ::gmtime_r(&secs, &t);
  }
  fill_system_time(t, tv.tv_usec, st);
}

}  // namespace

const LocaleData *find_locale(LCID lcid) {
  const WORD lang = WORD(lcid & 0xFFFF);
  if (lang == 0 || lang == 0x0400 || lang == 0x0800 || lang == 0x007F) return &kLocales[0];
  for (const LocaleData &l : kLocales)
    if (l.lcid == lang) return &l;
  return nullptr;
}

}  // namespace wxp::detail

using wxp::detail::find_locale;
using wxp::detail::LocaleData;

namespace {

// The text of a locale item; false for an unknown item. `number` receives a numeric item.
bool locale_item(const LocaleData &l, LCTYPE type, std::u16string &text, bool &numeric, DWORD &number) {
  numeric = false;
  auto num = [&](DWORD v, bool hex) {
    numeric = true;
    number = v;
    char buf[16];
    std::snprintf(buf, sizeof buf, hex ? "%04lx" : "%lu", static_cast<unsigned long>(v));
    text = wxp::utf8_to_utf16(buf);
  };
  std::u16string name = l.name;
  switch (type) {
    case LOCALE_ILANGUAGE: num(l.lcid, true); break;
    case LOCALE_IDEFAULTCODEPAGE: num(65001, false); break;  // the OEM and ANSI pages are UTF-8
    case LOCALE_IDEFAULTANSICODEPAGE: num(65001, false); break;
    case LOCALE_SENGLANGUAGE: text = l.english_language; break;
    case LOCALE_SENGCOUNTRY: text = l.english_country; break;
    case LOCALE_SLIST: text = l.list; break;
    case LOCALE_SDECIMAL: text = l.decimal; break;
    case LOCALE_STHOUSAND: text = l.thousand; break;
    case LOCALE_SDATE: text = l.date_sep; break;
    case LOCALE_STIME: text = u":"; break;
    case LOCALE_SSHORTDATE: text = l.short_date; break;
    case LOCALE_SPOSITIVESIGN: text.clear(); break;
    case LOCALE_SNEGATIVESIGN: text = u"-"; break;
    case LOCALE_SISO639LANGNAME: text = name.substr(0, 2); break;
    case LOCALE_SISO3166CTRYNAME: text = name.substr(3); break;
    case LOCALE_SNAME: text = name; break;
    default: return false;
  }
  return true;
}

template <typename Ch>
int get_locale_info(LCID lcid, LCTYPE type, Ch *out, int cch) {
  if (cch < 0 || (cch > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LocaleData *l = find_locale(lcid);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool want_number = (type & LOCALE_RETURN_NUMBER) != 0;
  std::u16string text;
  bool numeric;
  DWORD number = 0;
  if (!locale_item(*l, type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_NLS | LOCALE_RETURN_NUMBER), text, numeric,
                   number) ||
      (want_number && !numeric)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (want_number) {
    const int need = int(sizeof(DWORD) / sizeof(Ch));
    if (cch == 0) return need;
    if (cch < need) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(out, &number, sizeof number);
    return need;
  }
  std::basic_string<Ch> s;
  if constexpr (sizeof(Ch) == 1) {
    s = wxp::utf16_to_utf8(text);
  } else {
    s = text;
  }
  const int need = int(s.size()) + 1;
  if (cch == 0) return need;
  if (cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, s.c_str(), size_t(need) * sizeof(Ch));
  return need;
}

// The one heap of the process: a fixed token, since blocks come from the C heap.
char g_process_heap;

bool heap_ok(HANDLE h) { return h == &g_process_heap; }

// Each block carries its requested size in front, for HeapSize.
struct alignas(16) HeapHeader {
  SIZE_T size;
};

HeapHeader *header_of(void *p) { return static_cast<HeapHeader *>(p) - 1; }

// A new block, or `old` resized; new bytes are zeroed on request.
void *heap_block(void *old, SIZE_T bytes, bool zero) {
  if (bytes > SIZE_MAX - sizeof(HeapHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T before = old ? header_of(old)->size : 0;
  void *raw = std::realloc(old ? header_of(old) : nullptr, sizeof(HeapHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto *h = static_cast<HeapHeader *>(raw);
  h->size = bytes;
  if (zero && bytes > before) std::memset(reinterpret_cast<char *>(h + 1) + before, 0, bytes - before);
  return h + 1;
}

}  // namespace

extern "C" {

WXP_API void GetSystemTime(LPSYSTEMTIME lpSystemTime) { wxp::detail::current_time(lpSystemTime, false); }

WXP_API void GetLocalTime(LPSYSTEMTIME lpSystemTime) { wxp::detail::current_time(lpSystemTime, true); }

WXP_API DWORD GetVersion(void) { return (DWORD(9200) << 16) | (2u << 8) | 6u; }

WXP_API LCID GetUserDefaultLCID(void) { return 0x0409; }

WXP_API LCID GetSystemDefaultLCID(void) { return 0x0409; }

WXP_API int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  return get_locale_info(Locale, LCType, lpLCData, cchData);
}

WXP_API int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  return get_locale_info(Locale, LCType, lpLCData, cchData);
}

WXP_API HANDLE GetProcessHeap(void) { return &g_process_heap; }

WXP_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!heap_ok(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return heap_block(nullptr, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

WXP_API LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  if (!heap_ok(hHeap) || !lpMem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // Blocks never move in place: only a shrink succeeds.
    HeapHeader *h = header_of(lpMem);
    if (dwBytes > h->size) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    h->size = dwBytes;
    return lpMem;
  }
  return heap_block(lpMem, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

WXP_API BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
  if (!heap_ok(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpMem) std::free(header_of(lpMem));
  return TRUE;
}

WXP_API SIZE_T HeapSize(HANDLE hHeap, DWORD, LPCVOID lpMem) {
  if (!heap_ok(hHeap) || !lpMem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SIZE_T(-1);
  }
  return header_of(const_cast<void *>(lpMem))->size;
}

}  // extern "C"
