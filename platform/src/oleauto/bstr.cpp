// BSTR allocation: [ULONG byte length][text][16-bit NUL]. The block is aligned so that the text
// is 8-byte aligned, as callers that view BSTR data as wider units expect.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "wxp/oleauto_bstr.h"
#include "wxp/utf.h"

namespace {

constexpr size_t kPrefix = sizeof(ULONG);
// The byte length is a 32-bit count; leave room for the prefix and the terminator.
constexpr UINT kMaxBytes = 0xFFFFFFFFu - kPrefix - 2 * sizeof(OLECHAR);

struct alignas(8) Header {
  ULONG pad;
  ULONG bytes;
};
static_assert(sizeof(Header) == 8 && offsetof(Header, bytes) + sizeof(ULONG) == sizeof(Header),
              "the 32-bit byte length sits directly before the text");

Header *header_of(BSTR b) { return reinterpret_cast<Header *>(reinterpret_cast<char *>(b) - sizeof(Header)); }

// Allocates a block for `bytes` bytes of text, terminated with two NUL bytes (and a third when the
// length is odd, so that the 16-bit terminator stays whole). The text is left uninitialized.
BSTR alloc_bytes(UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  size_t total = sizeof(Header) + size_t(bytes) + 2 * sizeof(OLECHAR);
  auto *h = static_cast<Header *>(std::malloc(total));
  if (!h) return nullptr;
  h->pad = 0;
  h->bytes = bytes;
  char *text = reinterpret_cast<char *>(h + 1);
  std::memset(text + bytes, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR b = alloc_bytes(len);
  if (b && psz) std::memcpy(b, psz, len);
  return b;
}

BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui) {
  if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  BSTR b = alloc_bytes(ui * UINT(sizeof(OLECHAR)));
  if (b && strIn) std::memcpy(b, strIn, size_t(ui) * sizeof(OLECHAR));
  return b;
}

BSTR SysAllocString(const OLECHAR *psz) {
  if (!psz) return nullptr;
  size_t n = wxp::u16len(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(psz, UINT(n));
}

INT SysReAllocStringLen(BSTR *pbstr, const OLECHAR *psz, UINT len) {
  if (!pbstr) return FALSE;
  // The source may lie inside the old string, so build the new one before freeing the old. A
  // null source keeps as much of the old text as fits; a source inside the old string gives what
  // the old string holds from there on, and the rest of the new text is zero.
  BSTR old = *pbstr;
  const OLECHAR *src = psz;
  UINT copy = len;
  if (old && (!psz || (psz >= old && psz <= old + SysStringLen(old)))) {
    src = psz ? psz : old;
    const UINT avail = UINT(old + SysStringLen(old) - src);
    if (avail < copy) copy = avail;
  }
  BSTR fresh = SysAllocStringLen(nullptr, len);
  if (!fresh) return FALSE;
  if (src) std::memcpy(fresh, src, size_t(copy) * sizeof(OLECHAR));
  if (copy < len) std::memset(fresh + copy, 0, size_t(len - copy) * sizeof(OLECHAR));
  SysFreeString(old);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR *pbstr, const OLECHAR *psz) {
  if (!pbstr) return FALSE;
  if (!psz) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  size_t n = wxp::u16len(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return SysReAllocStringLen(pbstr, psz, UINT(n));
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(header_of(bstrString));
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? header_of(bstr)->bytes : 0; }

UINT SysStringLen(BSTR pbstr) { return pbstr ? header_of(pbstr)->bytes / UINT(sizeof(OLECHAR)) : 0; }
