// The exported registry functions: argument rules and buffer conventions of the A and W forms
// over the operations of core.cpp.
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry/core.h"
#include "winbase.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

using namespace wxp::reg;

namespace {

// The A functions take their text as UTF-8. A null pointer becomes an empty string, so callers for
// which null and empty differ have to test the original pointer themselves.
std::u16string from_ansi(const char *s) { return s ? wxp::utf8_to_utf16(s) : std::u16string(); }
std::u16string from_wide(const char16_t *s) { return s ? std::u16string(s) : std::u16string(); }

// The key a function with a subkey argument works on: the given key itself, or its subkey
// opened for the length of the call.
class SubkeyTarget {
 public:
  LSTATUS open(HKEY key, const char16_t *sub, REGSAM sam, bool create) {
    // With no subkey the caller's handle is only borrowed: sam and create are not used, and owned_
    // stays empty, so the end of the call does not close the caller's key.
    if (!sub || !*sub) {
      key_ = key;
      return ERROR_SUCCESS;
    }
    const LSTATUS st = open_key(key, sub, sam, create, owned_.receive(), nullptr);
    // Callers look at the status before they use get(). The handle it returns is valid only as
    // long as this object lives, because owned_ holds it.
    key_ = owned_.get();
    return st;
  }
  HKEY get() const { return key_; }

 private:
  wxp::ScopedHKey owned_;
  HKEY key_ = nullptr;
};

// Copies stored (or converted) data to a caller's buffer with the usual size conventions.
LSTATUS fill(const std::string &bytes, LPBYTE data, LPDWORD cb) {
  const DWORD need = static_cast<DWORD>(bytes.size());
  // A null buffer is a size query and succeeds. Without a count either, the call only tells that
  // the data could be read.
  if (!data) {
    if (cb) *cb = need;
    return ERROR_SUCCESS;
  }
  // The count is read without a null test, so every caller must first refuse a buffer that comes
  // without one. On ERROR_MORE_DATA the buffer is untouched and the count holds the size needed.
  if (*cb < need) {
    *cb = need;
    return ERROR_MORE_DATA;
  }
  if (need) memcpy(data, bytes.data(), need);
  *cb = need;
  return ERROR_SUCCESS;
}

// Copies a name to a buffer of `*cch` units that must hold it and its terminator.
template <typename Ch>
LSTATUS fill_name(const std::basic_string<Ch> &name, Ch *buf, LPDWORD cch) {
  // The count includes room for the terminator on entry and leaves it out on return: "abc" needs
  // at least 4 and reports 3. Unlike fill, a buffer that is too small leaves the count as it was.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size() * sizeof(Ch));
  buf[name.size()] = Ch(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Only string types change form. Binary data, numbers and unknown types pass through byte for
// byte.
std::string to_ansi_data(DWORD type, const std::string &stored) {
  return is_string_type(type) ? ansi_from_stored(stored) : stored;
}

// String data as the caller receives it: with its terminator (a list with its final empty
// string) even where it was stored without one.
std::string terminated(DWORD type, std::string out, bool ansi) {
  if (!is_string_type(type)) return out;
  const size_t unit = ansi ? 1 : 2;
  const size_t terminators = type == REG_MULTI_SZ ? 2 : 1;
  if (out.size() % unit) return out;  // an odd byte count is no UTF-16 text: kept as written
  size_t have = 0;
  // Counts the zero units at the end, at most as many as the type needs; the size test keeps the
  // offset from going below zero. A wide REG_SZ of "A" stored as 2 bytes has none, so one unit is
  // added and 4 bytes result.
  while (have < terminators && out.size() >= (have + 1) * unit &&
         out.compare(out.size() - (have + 1) * unit, unit, std::string(unit, '\0')) == 0)
    ++have;
  // A list stored as a single terminator is taken as complete and gets nothing added. A list of no
  // bytes at all has none to count and gets both terminators.
  if (type == REG_MULTI_SZ && out.size() == have * unit && have == 1) have = 2;  // an empty list
  out.append((terminators - have) * unit, '\0');
  return out;
}

// The data of a value in the caller's form: UTF-8 for the A functions, terminated strings.
std::string caller_data(DWORD type, const std::string &stored, bool ansi) {
  return terminated(type, ansi ? to_ansi_data(type, stored) : stored, ansi);
}

// RegQueryValueEx and RegEnumValue: the data as stored (the size is the stored one, strings
// need not be terminated), with the missing terminator written after it where the buffer has
// room for it.
LSTATUS fill_value(DWORD type, const std::string &stored, bool ansi, LPBYTE data, LPDWORD cb) {
  const std::string raw = ansi ? to_ansi_data(type, stored) : stored;
  // The capacity has to be saved here because fill overwrites the count with the size of the data.
  const DWORD given = cb ? *cb : 0;
  const LSTATUS st = fill(raw, data, cb);
  if (st != ERROR_SUCCESS || !data) return st;
  const std::string whole = terminated(type, raw, ansi);
  // The terminator is written whole or not at all, and the reported size does not include it. Wide
  // "AB" stored as 4 bytes in a 6-byte buffer gets 2 zero bytes after it while the count says 4;
  // in a 4-byte buffer the call still succeeds, without a terminator.
  if (whole.size() > raw.size() && whole.size() <= given)
    memcpy(data + raw.size(), whole.data() + raw.size(), whole.size() - raw.size());
  return st;
}

void fill_filetime(int64_t t, PFILETIME ft) {
  if (!ft) return;
  // The value is made unsigned before it is split, so the shift brings in zeros and not copies of
  // the sign bit. For example, 0x100000002 gives a low part of 2 and a high part of 1.
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xffffffffu);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

LSTATUS query_ex(HKEY key, const std::u16string &name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb,
                 bool ansi) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  DWORD t = REG_NONE;
  std::string stored;
  LSTATUS st = query_value(key, name, &t, &stored);
  if (st != ERROR_SUCCESS) return st;
  // The type is set before the data is copied, so a caller whose buffer is too small still learns
  // it along with the size.
  if (type) *type = t;
  return fill_value(t, stored, ansi, data, cb);
}

// %NAME% references replaced by the environment; unknown ones stay as written.
std::u16string expand(const std::u16string &s) {
  // The input is scanned once, with i at the first character not yet copied. Replacement text goes
  // straight to the output and is not scanned again, so a variable whose value contains %NAME% is
  // not expanded further.
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t a = s.find(u'%', i);
    if (a == std::u16string::npos) break;
    size_t b = s.find(u'%', a + 1);
    if (b == std::u16string::npos) break;
    out.append(s, i, a - i);
    const std::string name = wxp::utf16_to_utf8(s.substr(a + 1, b - a - 1));
    const char *v = name.empty() ? nullptr : getenv(name.c_str());
    if (v) {
      out += wxp::utf8_to_utf16(v);
      i = b + 1;
    } else {
      // The closing percent sign is not consumed, since it may open the next reference. In
      // "50%a%PATH%" with no variable "a", this step emits "%a" and goes on at the second percent
      // sign, so PATH is still found. An empty name, as in "%%", takes this way too and comes out
      // unchanged.
      out.append(s, a, b - a);
      i = b;
    }
  }
  // Whatever follows the last complete pair is copied as it is, including a lone percent sign.
  // When nothing is left, i equals the length and the append adds nothing.
  out.append(s, i, std::u16string::npos);
  return out;
}

DWORD type_flag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    // A type without a flag gives 0, which no mask matches, so get_value refuses such a value even
    // under RRF_RT_ANY.
    default: return 0;
  }
}

LSTATUS get_value(HKEY key, const char16_t *sub, const std::u16string &name, DWORD flags, LPDWORD type, PVOID pv,
                  LPDWORD pcb, bool ansi) {
  // At least one type has to be allowed. This and the other argument errors return directly,
  // before fail exists, so they do not zero the buffer.
  const DWORD restrict = flags & RRF_RT_ANY;
  if (!restrict) return ERROR_INVALID_PARAMETER;
  // Asking for expand strings as they are needs RRF_NOEXPAND; with REG_SZ allowed too (as in
  // RRF_RT_ANY) an expand string comes back expanded.
  if ((restrict & RRF_RT_REG_EXPAND_SZ) && !(restrict & RRF_RT_REG_SZ) && !(flags & RRF_NOEXPAND))
    return ERROR_INVALID_PARAMETER;
  if (pv && !pcb) return ERROR_INVALID_PARAMETER;
  // Zeroing must cover the buffer's real capacity. By the time fill reports ERROR_MORE_DATA the
  // count already holds the larger size needed, and using that would write past the end.
  const DWORD given = pcb ? *pcb : 0;
  auto fail = [&](LSTATUS st) {
    if ((flags & RRF_ZEROONFAILURE) && pv && given) memset(pv, 0, given);
    return st;
  };
  SubkeyTarget target;
  LSTATUS st = target.open(key, sub, KEY_QUERY_VALUE, false);
  if (st != ERROR_SUCCESS) return fail(st);
  DWORD t = REG_NONE;
  std::string stored;
  st = query_value(target.get(), name, &t, &stored);
  if (st != ERROR_SUCCESS) return fail(st);
  // Expansion comes before the type check, so the value is judged as REG_SZ: a caller that allows
  // only REG_SZ also receives expand strings. With RRF_NOEXPAND the value keeps its own type and
  // needs RRF_RT_REG_EXPAND_SZ.
  if (t == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    std::u16string w = wide_from_stored(stored);
    while (!w.empty() && w.back() == u'\0') w.pop_back();
    // The old terminators were stripped so that the expanded text ends with exactly one, whether
    // the value was stored with none or several.
    w = expand(w);
    w.push_back(u'\0');
    stored = stored_from_wide(w);
    t = REG_SZ;
  }
  if (!(type_flag(t) & restrict)) return fail(ERROR_DATATYPE_MISMATCH);
  // Here, unlike in fill_value, the added terminator is part of the data and of the size. Wide
  // "AB" stored as 4 bytes is reported as 6, and a 4-byte buffer gets ERROR_MORE_DATA.
  const std::string out = caller_data(t, stored, ansi);
  if (type) *type = t;
  st = fill(out, static_cast<LPBYTE>(pv), pcb);
  // A buffer that is too small is zeroed too if the flags ask for it, while the type and the
  // needed size stay reported.
  return st == ERROR_SUCCESS ? st : fail(st);
}

// One body serves both forms: a one-byte Ch is the A form, whose names are converted to UTF-8 and
// counted in bytes, while the W form counts UTF-16 units.
template <typename Ch>
LSTATUS enum_key_ex(HKEY key, DWORD index, Ch *name, LPDWORD cch, LPDWORD reserved, Ch *cls, LPDWORD cch_class,
                    PFILETIME ft) {
  if (!name || !cch || reserved) return ERROR_INVALID_PARAMETER;
  if (cls && !cch_class) return ERROR_INVALID_PARAMETER;
  SubkeyEntry e;
  // The last argument is true only when the caller passed a class buffer or count, the only cases
  // in which e.cls is read below.
  LSTATUS st = enum_subkey(key, index, &e, cls || cch_class);
  if (st != ERROR_SUCCESS) return st;
  // The choice has to be made at compile time, because the two strings have different character
  // types and only one of them fits fill_name for a given Ch.
  if constexpr (sizeof(Ch) == 1) {
    st = fill_name(wxp::utf16_to_utf8(e.name), name, cch);
  } else {
    st = fill_name(e.name, name, cch);
  }
  if (st != ERROR_SUCCESS) return st;
  // The name has already been delivered at this point, so a class buffer that is too small returns
  // ERROR_MORE_DATA with the name filled in but the time not set. A count without a buffer just
  // receives the length.
  if (cls) {
    if constexpr (sizeof(Ch) == 1) {
      st = fill_name(wxp::utf16_to_utf8(e.cls), cls, cch_class);
    } else {
      st = fill_name(e.cls, cls, cch_class);
    }
    if (st != ERROR_SUCCESS) return st;
  } else if (cch_class) {
    *cch_class = static_cast<DWORD>(sizeof(Ch) == 1 ? wxp::utf16_to_utf8(e.cls).size() : e.cls.size());
  }
  fill_filetime(e.mtime, ft);
  return ERROR_SUCCESS;
}

template <typename Ch>
LSTATUS enum_value_any(HKEY key, DWORD index, Ch *name, LPDWORD cch, LPDWORD reserved, LPDWORD type, LPBYTE data,
                       LPDWORD cb) {
  if (!name || !cch || reserved) return ERROR_INVALID_PARAMETER;
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  ValueEntry e;
  LSTATUS st = enum_value(key, index, &e);
  if (st != ERROR_SUCCESS) return st;
  constexpr bool ansi = sizeof(Ch) == 1;
  // The type and the size the data needs are reported also when a buffer is too small.
  if (type) *type = e.type;
  if constexpr (sizeof(Ch) == 1) {
    st = fill_name(wxp::utf16_to_utf8(e.name), name, cch);
  } else {
    st = fill_name(e.name, name, cch);
  }
  if (st != ERROR_SUCCESS) {
    // No data is copied when the name does not fit, even if the data buffer is large enough. The
    // size is that of the converted data for the A form, so it matches what a later successful
    // call reports.
    if (cb) *cb = static_cast<DWORD>((ansi ? to_ansi_data(e.type, e.data) : e.data).size());
    return st;
  }
  // Name and data have separate limits: when only the data does not fit, the name and its length
  // have already been written.
  return fill_value(e.type, e.data, ansi, data, cb);
}

// All results come from one query_info call. The class is handled first, and if its buffer is too
// small the function returns before any of the other outputs is set.
template <typename Ch>
LSTATUS query_info_any(HKEY key, Ch *cls, LPDWORD cch_class, LPDWORD reserved, LPDWORD subkeys, LPDWORD max_subkey,
                       LPDWORD max_class, LPDWORD values, LPDWORD max_value_name, LPDWORD max_value, LPDWORD sd,
                       PFILETIME ft) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (cls && !cch_class) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  LSTATUS st = query_info(key, &info);
  if (st != ERROR_SUCCESS) return st;
  const bool ansi = sizeof(Ch) == 1;
  std::basic_string<Ch> class_name;
  if constexpr (sizeof(Ch) == 1) {
    class_name = wxp::utf16_to_utf8(info.cls);
  } else {
    class_name = info.cls;
  }
  if (cls) {
    // The count is in characters without the terminator, also the one needed on ERROR_MORE_DATA.
    if (*cch_class < class_name.size() + 1) {
      *cch_class = static_cast<DWORD>(class_name.size());
      return ERROR_MORE_DATA;
    }
    // The extra unit copies the terminator, which c_str() guarantees after the last character.
    memcpy(cls, class_name.c_str(), (class_name.size() + 1) * sizeof(Ch));
  }
  if (cch_class) *cch_class = static_cast<DWORD>(class_name.size());
  if (subkeys) *subkeys = info.subkeys;
  // The longest lengths are kept separately for the two forms because neither follows from the
  // other: "é" is one UTF-16 unit but two bytes of UTF-8.
  if (max_subkey) *max_subkey = ansi ? info.max_subkey_a : info.max_subkey_w;
  if (max_class) *max_class = ansi ? info.max_class_a : info.max_class_w;
  if (values) *values = info.values;
  if (max_value_name) *max_value_name = ansi ? info.max_value_name_a : info.max_value_name_w;
  if (max_value) *max_value = ansi ? info.max_data_a : info.max_data_w;
  if (sd) *sd = 0;
  fill_filetime(info.mtime, ft);
  return ERROR_SUCCESS;
}

LSTATUS query_default(HKEY key, const char16_t *sub, std::string *stored) {
  SubkeyTarget target;
  LSTATUS st = target.open(key, sub, KEY_QUERY_VALUE, false);
  if (st != ERROR_SUCCESS) return st;
  DWORD t = REG_NONE;
  st = query_value(target.get(), u"", &t, stored);
  // Only a missing value is turned into an empty string. A subkey that cannot be opened has
  // already returned its own error above. The two zero bytes are one UTF-16 terminator, the stored
  // form that both callers expect.
  if (st == ERROR_FILE_NOT_FOUND) {
    // A key without a default value reads as the empty string.
    stored->assign(2, '\0');
    return ERROR_SUCCESS;
  }
  // Only REG_SZ counts as a default string here; an expand string or any other type is refused.
  if (st == ERROR_SUCCESS && t != REG_SZ) return ERROR_INVALID_DATA;
  return st;
}

LSTATUS fill_long(const std::string &bytes, void *data, PLONG cb) {
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  // These older functions use a signed count. A negative one is treated as no room at all, so that
  // it does not turn into a huge unsigned capacity.
  DWORD size = cb ? static_cast<DWORD>(*cb < 0 ? 0 : *cb) : 0;
  LSTATUS st = fill(bytes, static_cast<LPBYTE>(data), cb ? &size : nullptr);
  // The size goes back on ERROR_MORE_DATA as well, since fill has put the needed size into the
  // local count.
  if (cb) *cb = static_cast<LONG>(size);
  return st;
}

// RegOpenKeyEx and RegCreateKeyEx: a failure leaves NULL in the result; no subkey of a
// predefined key opens that key itself.
LSTATUS open_or_null(HKEY key, const char16_t *sub, REGSAM sam, bool create, HKEY *out, DWORD *disposition,
                     const std::u16string &cls = std::u16string()) {
  if (!out) return ERROR_INVALID_PARAMETER;
  if ((!sub || !*sub) && wxp::ScopedHKey::is_predefined(key)) {
    // The probe only tests that the key can be opened with the access asked for. It is closed
    // again and the caller gets the predefined handle itself, so nothing new is owned. The create
    // flag and the class play no part on this path.
    HKEY probe = nullptr;
    LSTATUS st = open_key(key, nullptr, sam, false, &probe, disposition);  // the key must be usable
    if (st != ERROR_SUCCESS) {
      *out = nullptr;
      return st;
    }
    close_key(probe);
    *out = key;
    return ERROR_SUCCESS;
  }
  const LSTATUS st = open_key(key, sub, sam, create, out, disposition, cls);
  // The result is cleared here, so callers need not rely on what open_key leaves in it after a
  // failure.
  if (st != ERROR_SUCCESS) *out = nullptr;
  return st;
}

LSTATUS set_default(HKEY key, const char16_t *sub, const std::string &stored) {
  SubkeyTarget target;
  // The subkey is created when it does not exist, so setting a default value can add a key.
  const LSTATUS st = target.open(key, sub, KEY_SET_VALUE, true);
  return st == ERROR_SUCCESS ? set_value(target.get(), u"", REG_SZ, stored) : st;
}

// Copies the values and subkeys below `src` to `dst`, depth first with a stack of its own, so
// that no depth of keys deepens the call stack.
LSTATUS copy_tree(HKEY src, HKEY dst) {
  // Each entry owns a source key and its destination. Whatever is still on the stack when an error
  // ends the copy is released with it.
  struct Pending {
    wxp::ScopedHKey from, to;
  };
  std::vector<Pending> stack;
  auto copy_values = [](HKEY from, HKEY to) -> LSTATUS {
    for (DWORD i = 0;; ++i) {
      ValueEntry v;
      LSTATUS st = enum_value(from, i, &v);
      if (st == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (st != ERROR_SUCCESS) return st;
      // A value of the same name in the destination is overwritten; others there are left alone.
      // The first error ends the copy, and what has been written up to then stays.
      if ((st = set_value(to, v.name, v.type, std::move(v.data))) != ERROR_SUCCESS) return st;
    }
  };
  // Opens every direct subkey of one key and creates its counterpart, but copies nothing yet; the
  // loop below fills each pair when it is taken off the stack. All pairs of one level are
  // therefore open at once.
  auto push_children = [&](HKEY from, HKEY to) -> LSTATUS {
    for (DWORD i = 0;; ++i) {
      SubkeyEntry e;
      LSTATUS st = enum_subkey(from, i, &e);
      if (st == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (st != ERROR_SUCCESS) return st;
      Pending p;
      if ((st = open_key(from, e.name.c_str(), KEY_READ, false, p.from.receive(), nullptr)) != ERROR_SUCCESS) return st;
      if ((st = open_key(to, e.name.c_str(), KEY_ALL_ACCESS, true, p.to.receive(), nullptr)) != ERROR_SUCCESS) return st;
      stack.push_back(std::move(p));
    }
  };
  LSTATUS st = copy_values(src, dst);
  if (st == ERROR_SUCCESS) st = push_children(src, dst);
  while (st == ERROR_SUCCESS && !stack.empty()) {
    // The entry is moved out before the pop because push_children opens keys from its handles and
    // may also make the vector reallocate. Both handles stay open until this round ends.
    Pending p = std::move(stack.back());
    stack.pop_back();
    st = copy_values(p.from.get(), p.to.get());
    if (st == ERROR_SUCCESS) st = push_children(p.from.get(), p.to.get());
  }
  return st;
}

// ---- change notification ----
//
// A watch compares fingerprints of what its filter watches (subkey names, values, below the key
// or the whole subtree), taken every kNotifyPollMs from the store, so it sees changes that any
// process made. The notification fires once: on a change, on the deletion of the key, or when
// the handle is closed.

constexpr int kNotifyPollMs = 50;
// Any bit outside this set is refused. Of those accepted, only the name and last-set filters
// choose what fingerprint hashes.
constexpr DWORD kNotifyFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                 REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY |
                                 REG_NOTIFY_THREAD_AGNOSTIC;

// Mixes bytes into a running hash, so successive calls chain and the order of the data matters.
// The multiplication wraps around, which is well defined for unsigned numbers.
void fnv(uint64_t &h, const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
}

// Two results can be compared only if they were taken with the same subtree and filter arguments.
// The result is written only after the whole walk succeeds.
LSTATUS fingerprint(HKEY key, bool subtree, DWORD filter, uint64_t &out) {
  uint64_t h = 1469598103934665603ull;
  std::vector<wxp::ScopedHKey> pending;
  wxp::ScopedHKey walking;  // the subkey being read
  HKEY current = key;
  for (;;) {
    for (DWORD i = 0;; ++i) {
      SubkeyEntry e;
      LSTATUS st = enum_subkey(current, i, &e);
      if (st == ERROR_NO_MORE_ITEMS) break;
      if (st != ERROR_SUCCESS) return st;
      // The two extra bytes are the string's own terminator, which keeps neighbouring names apart:
      // "ab" then "c" hashes differently from "a" then "bc".
      if (filter & REG_NOTIFY_CHANGE_NAME) fnv(h, e.name.data(), e.name.size() * sizeof(char16_t) + 2);
      if (subtree) {
        wxp::ScopedHKey child;
        if ((st = open_key(current, e.name.c_str(), KEY_READ, false, child.receive(), nullptr)) != ERROR_SUCCESS)
          return st;
        // Children are queued while their parent is still open and are read after it, so no
        // recursion is needed however deep the tree is.
        pending.push_back(std::move(child));
      }
    }
    if (filter & REG_NOTIFY_CHANGE_LAST_SET) {
      for (DWORD i = 0;; ++i) {
        ValueEntry v;
        LSTATUS st = enum_value(current, i, &v);
        if (st == ERROR_NO_MORE_ITEMS) break;
        if (st != ERROR_SUCCESS) return st;
        fnv(h, v.name.data(), v.name.size() * sizeof(char16_t) + 2);
        fnv(h, &v.type, sizeof v.type);
        fnv(h, v.data.data(), v.data.size());
      }
    }
    // Marks the end of each key, so an item that moves across the boundary between two keys
    // changes the byte sequence. It also means that each key of a subtree adds to the hash under
    // any filter.
    fnv(h, "|", 1);
    if (pending.empty()) break;
    // The previous subkey can be let go here because its children already have handles of their
    // own. The starting key belongs to the caller and never enters walking.
    walking = std::move(pending.back());
    pending.pop_back();
    current = walking.get();
  }
  out = h;
  return ERROR_SUCCESS;
}

// The watches still running, stopped and joined when the library goes away.
class Watches {
 public:
  ~Watches() {
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      // The threads are taken out under the lock but joined after it is released. A running watch
      // needs the same mutex in stopping() and finished(), so joining with it held would deadlock.
      all.swap(threads_);
    }
    for (std::thread &t : all)
      if (t.joinable()) t.join();
  }
  bool stopping() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopping_;
  }
  void add(std::thread t) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Finished watches are joined as new ones come, so the list stays short.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (finished_.count(it->get_id())) {
        it->join();
        finished_.erase(it->get_id());
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    threads_.push_back(std::move(t));
  }
  // Called by a watch thread about itself as its last step, because a thread cannot join itself. A
  // watch may end before add has stored it; its id then waits in the set for a later add.
  void finished(std::thread::id id) {
    std::lock_guard<std::mutex> hold(mutex_);
    finished_.insert(id);
  }

 private:
  std::mutex mutex_;  // guards the thread lists and the stop flag
  bool stopping_ = false;
  // Holds running watches as well as ended ones that have not been joined yet.
  std::vector<std::thread> threads_;
  std::set<std::thread::id> finished_;
};

Watches &watches() {
  // Created on first use; its destructor, run at exit or unload, stops and joins the watches.
  static Watches w;
  return w;
}

// Waits until the fingerprint changes or the key is gone; false when the library stops first.
bool wait_for_change(HKEY key, bool subtree, DWORD filter, uint64_t base) {
  for (;;) {
    // Sleeping first means that a change is reported at the next poll and not at once, and that a
    // stop request is noticed after at most one sleep plus the comparison under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(kNotifyPollMs));
    if (watches().stopping()) return false;
    uint64_t now = 0;
    // Any failure to read counts as a change. This is how the deletion of the key or the closing
    // of its handle ends the wait.
    if (fingerprint(key, subtree, filter, now) != ERROR_SUCCESS || now != base) return true;
  }
}

LSTATUS notify_change(HKEY key, BOOL subtree, DWORD filter, HANDLE event, BOOL async) {
  if (!filter || (filter & ~kNotifyFilters)) return ERROR_INVALID_PARAMETER;
  // The event matters only to an asynchronous call; a synchronous one ignores it and blocks the
  // caller instead.
  if (async && !event) return ERROR_INVALID_PARAMETER;
  uint64_t base = 0;
  // The starting state is taken on the caller's thread, before the call returns. If the new thread
  // took it, a change made right after the call could slip into the base and never be reported.
  LSTATUS st = fingerprint(key, subtree != FALSE, filter, base);
  if (st != ERROR_SUCCESS) return st;
  if (!async) {
    // The result is not used: the call also returns success when the wait ends because the library
    // is stopping.
    wait_for_change(key, subtree != FALSE, filter, base);
    return ERROR_SUCCESS;
  }
  HANDLE signal = nullptr;
  // The watch gets its own handle to the event, so the caller may close its handle while the watch
  // is still running.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &signal, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return ERROR_INVALID_HANDLE;
  // The registry key is captured as the plain handle, not duplicated, so that closing it makes the
  // next fingerprint fail and fires the notification.
  watches().add(std::thread([key, subtree, filter, base, signal]() {
    pthread_setname_np(pthread_self(), "reg-notify");
    // When the library stops first the event is not signalled, but the duplicate is closed either
    // way.
    if (wait_for_change(key, subtree != FALSE, filter, base)) SetEvent(signal);
    CloseHandle(signal);
    watches().finished(std::this_thread::get_id());
  }));
  return ERROR_SUCCESS;
}

LSTATUS set_key_value(HKEY key, const char16_t *sub, const std::u16string &name, DWORD type, std::string data) {
  SubkeyTarget target;
  // A missing subkey is created. The requested access applies only when a subkey is opened; with
  // none, the rights of the caller's own handle decide.
  const LSTATUS st = target.open(key, sub, KEY_SET_VALUE, true);
  return st == ERROR_SUCCESS ? set_value(target.get(), name, type, std::move(data)) : st;
}

LSTATUS delete_key_value(HKEY key, const char16_t *sub, const std::u16string &name) {
  SubkeyTarget target;
  // Nothing is created for a deletion, so a missing subkey is returned as an error.
  const LSTATUS st = target.open(key, sub, KEY_SET_VALUE, false);
  return st == ERROR_SUCCESS ? delete_value(target.get(), name) : st;
}

}  // namespace

extern "C" {

WXP_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return open_or_null(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  // The converted string outlives the call, and null is passed on as null and not as an empty
  // string. The other A functions with an optional subkey do the same.
  return open_or_null(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  // Unlike the Ex form, this does not probe the key. No new handle is made, so closing the result
  // closes the caller's key as well.
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;  // the same handle, as documented
    return ERROR_SUCCESS;
  }
  return open_key(hKey, lpSubKey, MAXIMUM_ALLOWED, false, phkResult, nullptr);
}

WXP_API LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  return RegOpenKeyW(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult);
}

WXP_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // The reserved value, the options and the security attributes are accepted but have no effect;
  // the class is passed on.
  return open_or_null(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition, from_wide(lpClass));
}

WXP_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  const std::u16string sub = from_ansi(lpSubKey);
  return open_or_null(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, true, phkResult, lpdwDisposition,
                      from_ansi(lpClass));
}

WXP_API LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return open_key(hKey, lpSubKey, MAXIMUM_ALLOWED, true, phkResult, nullptr);
}

WXP_API LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  const std::u16string sub = from_ansi(lpSubKey);
  return RegCreateKeyW(hKey, lpSubKey ? sub.c_str() : nullptr, phkResult);
}

WXP_API LSTATUS RegCloseKey(HKEY hKey) { return close_key(hKey); }

WXP_API LSTATUS RegFlushKey(HKEY hKey) { return flush_key(hKey); }

WXP_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                 LPDWORD lpcbData) {
  // A null value name becomes the empty name, which stands for the key's default value.
  return query_ex(hKey, from_wide(lpValueName), lpReserved, lpType, lpData, lpcbData, false);
}

WXP_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                 LPDWORD lpcbData) {
  return query_ex(hKey, from_ansi(lpValueName), lpReserved, lpType, lpData, lpcbData, true);
}

WXP_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                               DWORD cbData) {
  // The null subkey makes the key itself the target, so both setters share one path and the same
  // data checks.
  return RegSetKeyValueW(hKey, nullptr, lpValueName, dwType, lpData, cbData);
}

WXP_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                               DWORD cbData) {
  return RegSetKeyValueA(hKey, nullptr, lpValueName, dwType, lpData, cbData);
}

WXP_API LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                                DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;  // data that cannot be read
  // A null pointer with a count of zero stores an empty value. The literal stands in for it
  // because a std::string must not be built from null.
  std::string data(lpData ? static_cast<const char *>(lpData) : "", lpData ? cbData : 0);
  return set_key_value(hKey, lpSubKey, from_wide(lpValueName), dwType, std::move(data));
}

WXP_API LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName, DWORD dwType, LPCVOID lpData,
                                DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;  // data that cannot be read
  const char *p = static_cast<const char *>(lpData);
  // Strings are converted to the stored UTF-16 form, so their stored size can differ from the
  // count passed in. Other types are stored byte for byte.
  std::string data = is_string_type(dwType) ? stored_from_ansi(p, lpData ? cbData : 0)
                                            : std::string(p ? p : "", lpData ? cbData : 0);
  const std::u16string sub = from_ansi(lpSubKey);
  return set_key_value(hKey, lpSubKey ? sub.c_str() : nullptr, from_ansi(lpValueName), dwType, std::move(data));
}

WXP_API LSTATUS RegDeleteKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName) {
  return delete_key_value(hKey, lpSubKey, from_wide(lpValueName));
}

WXP_API LSTATUS RegDeleteKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName) {
  const std::u16string sub = from_ansi(lpSubKey);
  return delete_key_value(hKey, lpSubKey ? sub.c_str() : nullptr, from_ansi(lpValueName));
}

WXP_API LSTATUS RegCopyTreeW(HKEY hKeySrc, LPCWSTR lpSubKey, HKEY hKeyDest) {
  // The destination is checked before the source is opened, so a null destination is reported
  // whatever the state of the source.
  if (!hKeyDest) return ERROR_INVALID_HANDLE;
  SubkeyTarget source;
  const LSTATUS st = source.open(hKeySrc, lpSubKey, KEY_READ, false);
  return st == ERROR_SUCCESS ? copy_tree(source.get(), hKeyDest) : st;
}

WXP_API LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                        BOOL fAsynchronous) {
  return notify_change(hKey, bWatchSubtree, dwNotifyFilter, hEvent, fAsynchronous);
}

WXP_API LSTATUS RegCopyTreeA(HKEY hKeySrc, LPCSTR lpSubKey, HKEY hKeyDest) {
  const std::u16string sub = from_ansi(lpSubKey);
  return RegCopyTreeW(hKeySrc, lpSubKey ? sub.c_str() : nullptr, hKeyDest);
}

WXP_API LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, PLONG lpcbData) {
  std::string stored;
  LSTATUS st = query_default(hKey, lpSubKey, &stored);
  if (st != ERROR_SUCCESS) return st;
  // The count is in bytes, also for this wide form, and includes the stored terminator.
  return fill_long(stored, lpData, lpcbData);
}

WXP_API LSTATUS RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
  const std::u16string sub = from_ansi(lpSubKey);
  std::string stored;
  LSTATUS st = query_default(hKey, lpSubKey ? sub.c_str() : nullptr, &stored);
  if (st != ERROR_SUCCESS) return st;
  // The conversion comes before the size check, so the count is compared with the UTF-8 length and
  // not with the stored one.
  return fill_long(ansi_from_stored(stored), lpData, lpcbData);
}

WXP_API LSTATUS RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  // The length comes from the string; the count passed is ignored.
  const size_t n = wxp::u16len(lpData) + 1;
  return set_default(hKey, lpSubKey, stored_from_wide(std::u16string_view(lpData, n)));
}

WXP_API LSTATUS RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  const std::u16string sub = from_ansi(lpSubKey);
  return set_default(hKey, lpSubKey ? sub.c_str() : nullptr, stored_from_ansi(lpData, strlen(lpData) + 1));
}

WXP_API LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                             PVOID pvData, LPDWORD pcbData) {
  return get_value(hkey, lpSubKey, from_wide(lpValue), dwFlags, pdwType, pvData, pcbData, false);
}

WXP_API LSTATUS RegGetValueA(HKEY hkey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                             PVOID pvData, LPDWORD pcbData) {
  const std::u16string sub = from_ansi(lpSubKey);
  return get_value(hkey, lpSubKey ? sub.c_str() : nullptr, from_ansi(lpValue), dwFlags, pdwType, pvData, pcbData,
                   true);
}

WXP_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

WXP_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

WXP_API LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // The size comes by value, so the length that enum_key_ex writes back goes into this copy and
  // does not reach the caller.
  DWORD cch = cchName;
  // The character type has to be named because it cannot be deduced from the null class argument.
  return enum_key_ex<char16_t>(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

WXP_API LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return enum_key_ex<char>(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

WXP_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enum_value_any(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

WXP_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return enum_value_any(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

WXP_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, while an empty string is passed on for delete_key to judge.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return delete_key(hKey, lpSubKey);
}

WXP_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // This test must look at the original pointer, since from_ansi would turn null into an empty
  // string and hide it.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  const std::u16string sub = from_ansi(lpSubKey);
  return delete_key(hKey, sub.c_str());
}

// The access mask and the reserved value are ignored; the result is that of RegDeleteKeyW.
WXP_API LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyW(hKey, lpSubKey); }

WXP_API LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyA(hKey, lpSubKey); }

// A null subkey is allowed here, unlike in RegDeleteKeyW, and reaches delete_tree unchanged.
WXP_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return delete_tree(hKey, lpSubKey); }

WXP_API LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  const std::u16string sub = from_ansi(lpSubKey);
  return delete_tree(hKey, lpSubKey ? sub.c_str() : nullptr);
}

WXP_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return delete_value(hKey, from_wide(lpValueName)); }

WXP_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return delete_value(hKey, from_ansi(lpValueName)); }

WXP_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return query_info_any(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

WXP_API LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  // The char buffer selects the A form of the template, so the class length and the longest
  // lengths are those of the UTF-8 text.
  return query_info_any(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

}  // extern "C"
