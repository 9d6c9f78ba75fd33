// Resources of a module, from the table that wx_embed_resources generated into it.
#include <cstring>
#include <string>

#include "kernel/modules_internal.h"
#include "wxp/utf.h"

#include <string_view>

namespace {

struct Key {
  bool is_id = false;
  ULONG_PTR id = 0;
  std::u16string name;  // upper case
};

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

Key key_of(LPCWSTR p) {
  Key key;
  if (IS_INTRESOURCE(p)) {
    key.is_id = true;
    key.id = reinterpret_cast<ULONG_PTR>(p);
    return key;
  }
  if (p[0] == u'#') {
    // "#123" names the id 123.
    ULONG_PTR id = 0;
    bool digits = p[1] != 0;
    for (const char16_t *q = p + 1; *q; ++q) {
      if (*q < u'0' || *q > u'9' || id > 0xFFFF) {
        digits = false;
        break;
      }
      id = id * 10 + (*q - u'0');
    }
    if (digits && id <= 0xFFFF) {
      key.is_id = true;
      key.id = id;
      return key;
    }
  }
  for (const char16_t *q = p; *q; ++q) key.name.push_back(upper(*q));
  return key;
}

bool matches(const WCHAR *name, ULONG_PTR id, const Key &key) {
  if (key.is_id) return name == nullptr && id == key.id;
  if (name == nullptr) return false;
  size_t i = 0;
  for (; name[i] && i < key.name.size(); ++i) {
    if (upper(name[i]) != key.name[i]) return false;
  }
  return name[i] == 0 && i == key.name.size();
}

const WXP_RESOURCE_TABLE *table_of(HMODULE module) {
  const DWORD saved = GetLastError();
  FARPROC symbol = GetProcAddress(module, WXP_RESOURCE_TABLE_SYMBOL);
  SetLastError(saved);
  if (symbol == nullptr) return nullptr;
  const WXP_RESOURCE_TABLE *table =
      reinterpret_cast<const WXP_RESOURCE_TABLE *(*)(void)>(reinterpret_cast<void *>(symbol))();
  if (table == nullptr || table->version != WXP_RESOURCE_TABLE_VERSION) return nullptr;
  return table;
}

HRSRC fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

HRSRC find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  if (type == nullptr || name == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const WXP_RESOURCE_TABLE *table = table_of(module);
  if (table == nullptr) return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
  const Key type_key = key_of(type);
  const Key name_key = key_of(name);
  bool type_found = false;
  const WXP_RESOURCE_ENTRY *first = nullptr;
  const WXP_RESOURCE_ENTRY *neutral = nullptr;
  for (DWORD i = 0; i < table->count; ++i) {
    const WXP_RESOURCE_ENTRY &e = table->entries[i];
    if (!matches(e.type_name, e.type_id, type_key)) continue;
    type_found = true;
    if (!matches(e.name, e.name_id, name_key)) continue;
    if (language != 0 && e.language == language) return reinterpret_cast<HRSRC>(const_cast<WXP_RESOURCE_ENTRY *>(&e));
    if (!first) first = &e;
    if (!neutral && e.language == 0) neutral = &e;
  }
  if (!type_found) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  if (!first) return fail(ERROR_RESOURCE_NAME_NOT_FOUND);
  // Language 0 (neutral) takes the neutral resource, else the first; another language must exist.
  if (language != 0) return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  const WXP_RESOURCE_ENTRY *e = neutral ? neutral : first;
  return reinterpret_cast<HRSRC>(const_cast<WXP_RESOURCE_ENTRY *>(e));
}

// A string or an id given to an A function, as its W form.
struct WideKey {
  explicit WideKey(LPCSTR p) {
    if (p == nullptr || IS_INTRESOURCE(p)) {
      ptr = reinterpret_cast<LPCWSTR>(p);
    } else {
      text = wxp::utf8_to_utf16(p);
      ptr = text.c_str();
    }
  }
  std::u16string text;
  LPCWSTR ptr = nullptr;
};

// The string uID of a module's string table: its units and length, or NULL.
const WCHAR *find_string(HINSTANCE module, UINT id, size_t *length) {
  HRSRC block = find(module, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW((id >> 4) + 1), 0);
  if (!block) return nullptr;
  const auto *e = reinterpret_cast<const WXP_RESOURCE_ENTRY *>(block);
  const auto *p = static_cast<const WCHAR *>(e->data);
  const WCHAR *end = p + e->size / sizeof(WCHAR);
  for (UINT k = 0; k < (id & 15); ++k) {
    if (p >= end) return nullptr;
    p += 1 + *p;
  }
  if (p >= end || p + 1 + *p > end) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  *length = *p;
  if (*p == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return p + 1;
}

}  // namespace

EXTERN_C WXP_API HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  return wxp::detail::guarded<HRSRC>(nullptr, [&]() -> HRSRC {
    return find(hModule, lpType, lpName, wLanguage);
  });
}

EXTERN_C WXP_API HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return wxp::detail::guarded<HRSRC>(nullptr, [&]() -> HRSRC {
    return find(hModule, lpType, lpName, 0);
  });
}

EXTERN_C WXP_API HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
  return wxp::detail::guarded<HRSRC>(nullptr, [&]() -> HRSRC {
    const WideKey type(lpType), name(lpName);
    return find(hModule, type.ptr, name.ptr, wLanguage);
  });
}

EXTERN_C WXP_API HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  return wxp::detail::guarded<HRSRC>(nullptr, [&]() -> HRSRC {
    const WideKey type(lpType), name(lpName);
    return find(hModule, type.ptr, name.ptr, 0);
  });
}

EXTERN_C WXP_API HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  return wxp::detail::guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (hResInfo == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return const_cast<void *>(reinterpret_cast<const WXP_RESOURCE_ENTRY *>(hResInfo)->data);
  });
}

EXTERN_C WXP_API DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (hResInfo == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    return reinterpret_cast<const WXP_RESOURCE_ENTRY *>(hResInfo)->size;
  });
}

EXTERN_C WXP_API LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

EXTERN_C WXP_API BOOL WINAPI FreeResource(HGLOBAL hResData) { return FALSE; }

EXTERN_C WXP_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer == nullptr || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  const WCHAR *s = find_string(hInstance, uID, &length);
  if (cchBufferMax == 0) {
    // The read-only string itself, not terminated.
    *reinterpret_cast<const WCHAR **>(lpBuffer) = s;
    return s ? static_cast<int>(length) : 0;
  }
  if (!s) {
    lpBuffer[0] = 0;
    return 0;
  }
  const size_t n = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
  std::memcpy(lpBuffer, s, n * sizeof(WCHAR));
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

EXTERN_C WXP_API int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  return wxp::detail::guarded<int>(0, [&]() -> int {
    if (lpBuffer == nullptr || cchBufferMax <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    size_t length = 0;
    const WCHAR *s = find_string(hInstance, uID, &length);
    if (!s) {
      lpBuffer[0] = 0;
      return 0;
    }
    const std::string text = wxp::utf16_to_utf8(std::u16string_view(s, length));
    size_t n = text.size();
    if (n >= static_cast<size_t>(cchBufferMax)) {
      n = static_cast<size_t>(cchBufferMax) - 1;
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters only
    }
    text.copy(lpBuffer, n);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
  });
}

namespace {

// The version block of the library at path: a loaded module's own, else the library loaded for
// the moment. Copies at most max bytes into out (when given); returns the block's size or 0.
DWORD version_block(const std::string &path, void *out, DWORD max) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE module = GetModuleHandleA(path.c_str());
  wxp::ScopedModule loaded;
  if (!module) {
    loaded.reset(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!loaded) {
      if (GetLastError() == ERROR_MOD_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    module = loaded.get();
  }
  HRSRC r = find(module, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1), 0);
  if (!r) return 0;
  const auto *e = reinterpret_cast<const WXP_RESOURCE_ENTRY *>(r);
  if (out) std::memcpy(out, e->data, e->size < max ? e->size : max);
  return e->size;
}

struct VersionNode {
  const unsigned char *start;
  unsigned length, value_length, type;
  std::u16string key;
  const unsigned char *value;
  const unsigned char *children;
};

unsigned word_at(const unsigned char *p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

size_t align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

bool read_node(const unsigned char *p, const unsigned char *end, VersionNode *n) {
  if (end - p < 6) return false;
  n->start = p;
  n->length = word_at(p);
  n->value_length = word_at(p + 2);
  n->type = word_at(p + 4);
  if (n->length < 6 || p + n->length > end) return false;
  size_t off = 6;
  n->key.clear();
  while (off + 1 < n->length && word_at(p + off)) {
    n->key.push_back(static_cast<char16_t>(word_at(p + off)));
    off += 2;
  }
  off = align4(off + 2);
  n->value = p + off;
  off = align4(off + (n->type == 1 ? 2 * n->value_length : n->value_length));
  n->children = p + (off < n->length ? off : n->length);
  return true;
}

bool same_key(const std::u16string &a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace

EXTERN_C WXP_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (lpdwHandle) *lpdwHandle = 0;
    return version_block(lptstrFilename ? lptstrFilename : "", nullptr, 0);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    if (lpdwHandle) *lpdwHandle = 0;
    return version_block(wxp::detail::narrow(lptstrFilename), nullptr, 0);
  });
}

EXTERN_C WXP_API BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!lpData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return version_block(lptstrFilename ? lptstrFilename : "", lpData, dwLen) != 0;
  });
}

EXTERN_C WXP_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!lpData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return version_block(wxp::detail::narrow(lptstrFilename), lpData, dwLen) != 0;
  });
}

EXTERN_C WXP_API BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const auto *base = static_cast<const unsigned char *>(pBlock);
    VersionNode node;
    if (!read_node(base, base + word_at(base), &node)) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    // Walk the path one component at a time, down the children of each node.
    std::u16string_view path(lpSubBlock);
    while (!path.empty()) {
      while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
      if (path.empty()) break;
      const size_t cut = path.find(u'\\');
      const std::u16string_view part = path.substr(0, cut);
      path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut);
      const unsigned char *end = node.start + node.length;
      const unsigned char *p = node.children;
      bool found = false;
      VersionNode child;
      while (p + 6 <= end && read_node(p, end, &child)) {
        if (same_key(child.key, part)) {
          found = true;
          break;
        }
        p = child.start + align4(child.length);
      }
      if (!found) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
      }
      node = child;
    }
    *lplpBuffer = const_cast<unsigned char *>(node.value);
    if (puLen) *puLen = node.value_length;
    return node.value_length != 0 || node.start != base;
  });
}
