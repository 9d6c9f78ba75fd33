// Binary form of a type library: see platform/docs/typelib-format.md.
#include "typelib/tlb_model.h"

#include <cstdio>
#include <cstring>

namespace wxtlb {

bool Guid::operator==(const Guid &o) const {
  return d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && std::memcmp(d4, o.d4, 8) == 0;
}
bool Guid::is_null() const { return *this == Guid{}; }

std::string guid_to_string(const Guid &g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.d1, g.d2, g.d3,
                g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
  return buf;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool guid_from_string(const std::string &in, Guid *out) {
  std::string s = in;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  for (size_t i : {8u, 13u, 18u, 23u})
    if (s[i] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (hexval(s[i]) < 0) return false;
    hex += s[i];
  }
  auto take = [&](size_t pos, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + hexval(hex[pos + i]);
    return v;
  };
  Guid g;
  g.d1 = static_cast<uint32_t>(take(0, 8));
  g.d2 = static_cast<uint16_t>(take(8, 4));
  g.d3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) g.d4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  *out = g;
  return true;
}

namespace {

uint32_t fnv1a(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

class Writer {
 public:
  std::vector<uint8_t> buf;
  void u8(uint8_t v) { buf.push_back(v); }
  void u16(uint16_t v) { u8(v & 0xff); u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xffff); u16(v >> 16); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)); u32(static_cast<uint32_t>(v >> 32)); }
  void str(const std::string &s) {
    u32(static_cast<uint32_t>(s.size()));
    buf.insert(buf.end(), s.begin(), s.end());
  }
  void guid(const Guid &g) {
    u32(g.d1); u16(g.d2); u16(g.d3);
    for (uint8_t b : g.d4) u8(b);
  }
  void tdesc(const TypeDesc &t) {
    u16(t.vt);
    if (t.vt == kVtPtr || t.vt == kVtSafeArray || t.vt == kVtCArray) tdesc(t.inner ? *t.inner : TypeDesc{});
    else if (t.vt == kVtUserDefined) u32(t.href);
    if (t.vt == kVtCArray) u32(t.count);
  }
  void value(const Value &v) {
    u16(v.vt);
    switch (v.vt) {
      case kVtEmpty: case kVtNull: break;
      case kVtR4: case kVtR8: case kVtDate: {
        uint64_t bits;
        std::memcpy(&bits, &v.d, 8);
        u64(bits);
        break;
      }
      case kVtBstr: case kVtLpstr: case kVtLpwstr: str(v.s); break;
      default: u64(static_cast<uint64_t>(v.i)); break;
    }
  }
};

// Every read is bounded; a failure sticks and the caller checks ok() once.
class Reader {
 public:
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == n_; }
  uint8_t u8() {
    if (!need(1)) return 0;
    return p_[pos_++];
  }
  uint16_t u16() { uint16_t lo = u8(); return static_cast<uint16_t>(lo | (u8() << 8)); }
  uint32_t u32() { uint32_t lo = u16(); return lo | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { uint64_t lo = u32(); return lo | (static_cast<uint64_t>(u32()) << 32); }
  std::string str() {
    uint32_t len = u32();
    if (!need(len)) return {};
    std::string s(reinterpret_cast<const char *>(p_ + pos_), len);
    pos_ += len;
    return s;
  }
  Guid guid() {
    Guid g;
    g.d1 = u32(); g.d2 = u16(); g.d3 = u16();
    for (auto &b : g.d4) b = u8();
    return g;
  }
  // Counts are checked against the bytes left, so that a corrupt count cannot make us reserve
  // gigabytes: each element takes at least min_bytes.
  uint32_t count(size_t min_bytes) {
    uint32_t c = u32();
    if (ok_ && static_cast<uint64_t>(c) * min_bytes > n_ - pos_) fail();
    return ok_ ? c : 0;
  }
  TypeDesc tdesc(int depth = 0) {
    TypeDesc t;
    t.vt = u16();
    if (t.vt == kVtPtr || t.vt == kVtSafeArray || t.vt == kVtCArray) {
      if (depth > 16) { fail(); return t; }
      t.inner = std::make_shared<TypeDesc>(tdesc(depth + 1));
    } else if (t.vt == kVtUserDefined) {
      t.href = u32();
    }
    if (t.vt == kVtCArray) t.count = u32();
    return t;
  }
  Value value() {
    Value v;
    v.vt = u16();
    switch (v.vt) {
      case kVtEmpty: case kVtNull: break;
      case kVtR4: case kVtR8: case kVtDate: {
        uint64_t bits = u64();
        std::memcpy(&v.d, &bits, 8);
        break;
      }
      case kVtBstr: case kVtLpstr: case kVtLpwstr: v.s = str(); break;
      default: v.i = static_cast<int64_t>(u64()); break;
    }
    return v;
  }
  void fail() { ok_ = false; pos_ = n_; }

 private:
  bool need(size_t k) {
    if (!ok_ || n_ - pos_ < k) { fail(); return false; }
    return true;
  }
  const uint8_t *p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool tdesc_valid(const TypeDesc &t, size_t nrefs, bool top) {
  switch (t.vt) {
    case kVtPtr: case kVtSafeArray: return t.inner && tdesc_valid(*t.inner, nrefs, false);
    case kVtCArray: return top && t.count > 0 && t.inner && t.inner->vt != kVtCArray && tdesc_valid(*t.inner, nrefs, false);
    case kVtUserDefined: return t.href < nrefs;
    default: return t.vt <= kVtUintPtr;
  }
}

bool validate(const Library &lib) {
  size_t nrefs = lib.refs.size();
  for (const auto &r : lib.refs) {
    if (r.import < -1 || r.import >= static_cast<int32_t>(lib.imports.size())) return false;
    if (r.import == -1 && r.index >= lib.types.size()) return false;
  }
  for (const auto &t : lib.types) {
    if (t.kind >= kTkMax) return false;
    if (!tdesc_valid(t.alias, nrefs, true)) return false;
    for (const auto &i : t.impls)
      if (i.href >= nrefs) return false;
    for (const auto &f : t.funcs) {
      if (!tdesc_valid(f.ret, nrefs, true)) return false;
      if (f.params.size() > 0x7fff || f.ovft < 0 || f.ovft % 8) return false;
      for (const auto &p : f.params) {
        if (!tdesc_valid(p.type, nrefs, true)) return false;
        // An output parameter is a pointer; [retval] is the last parameter.
        if ((p.flags & (kParamRetval | kParamOut)) && p.type.vt != kVtPtr) return false;
        if ((p.flags & kParamRetval) && &p != &f.params.back()) return false;
      }
    }
    for (const auto &v : t.vars)
      if (!tdesc_valid(v.type, nrefs, true)) return false;
  }
  return true;
}

}  // namespace

bool has_signature(const uint8_t *data, size_t size) {
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

std::vector<uint8_t> serialize(const Library &lib) {
  Writer w;
  w.str(lib.name); w.str(lib.doc); w.str(lib.helpfile); w.u32(lib.helpctx);
  w.guid(lib.libid); w.u32(lib.lcid); w.u16(lib.major); w.u16(lib.minor); w.u16(lib.syskind);
  w.u16(lib.flags);
  w.u32(static_cast<uint32_t>(lib.imports.size()));
  for (const auto &im : lib.imports) {
    w.str(im.file); w.guid(im.libid); w.u16(im.major); w.u16(im.minor); w.u32(im.lcid);
  }
  w.u32(static_cast<uint32_t>(lib.refs.size()));
  for (const auto &r : lib.refs) {
    w.u32(static_cast<uint32_t>(r.import)); w.u32(r.index); w.guid(r.guid); w.str(r.name);
  }
  w.u32(static_cast<uint32_t>(lib.types.size()));
  for (const auto &t : lib.types) {
    w.u16(t.kind); w.str(t.name); w.str(t.doc); w.u32(t.helpctx); w.guid(t.guid);
    w.u16(t.flags); w.u16(t.major); w.u16(t.minor); w.u32(t.size); w.u16(t.align); w.u16(t.vft);
    w.tdesc(t.alias);
    w.u32(static_cast<uint32_t>(t.impls.size()));
    for (const auto &i : t.impls) { w.u32(i.href); w.u32(static_cast<uint32_t>(i.flags)); }
    w.u32(static_cast<uint32_t>(t.funcs.size()));
    for (const auto &f : t.funcs) {
      w.str(f.name); w.str(f.doc); w.u32(f.helpctx); w.u32(static_cast<uint32_t>(f.memid));
      w.u16(f.funckind); w.u16(f.invkind); w.u16(f.callconv); w.u16(static_cast<uint16_t>(f.ovft));
      w.u16(f.flags); w.u16(static_cast<uint16_t>(f.params_opt)); w.tdesc(f.ret);
      w.u32(static_cast<uint32_t>(f.params.size()));
      for (const auto &p : f.params) {
        w.str(p.name); w.tdesc(p.type); w.u16(p.flags); w.value(p.def);
      }
    }
    w.u32(static_cast<uint32_t>(t.vars.size()));
    for (const auto &v : t.vars) {
      w.str(v.name); w.str(v.doc); w.u32(v.helpctx); w.u32(static_cast<uint32_t>(v.memid));
      w.u16(v.varkind); w.u16(v.flags); w.u32(v.oinst); w.tdesc(v.type); w.value(v.value);
    }
  }
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  Writer h;
  h.u32(kFormatVersion);
  h.u32(static_cast<uint32_t>(w.buf.size()));
  h.u32(fnv1a(w.buf.data(), w.buf.size()));
  out.insert(out.end(), h.buf.begin(), h.buf.end());
  out.insert(out.end(), w.buf.begin(), w.buf.end());
  return out;
}

ReadStatus deserialize(const uint8_t *data, size_t size, Library *out) {
  if (!has_signature(data, size)) return ReadStatus::not_a_typelib;
  if (size < kHeaderSize) return ReadStatus::corrupt;
  Reader hr(data + sizeof kSignature, kHeaderSize - sizeof kSignature);
  uint32_t version = hr.u32(), length = hr.u32(), sum = hr.u32();
  if (version != kFormatVersion) return ReadStatus::unsupported_version;
  if (length != size - kHeaderSize) return ReadStatus::corrupt;
  const uint8_t *body = data + kHeaderSize;
  if (fnv1a(body, length) != sum) return ReadStatus::corrupt;

  Reader r(body, length);
  Library lib;
  lib.name = r.str(); lib.doc = r.str(); lib.helpfile = r.str(); lib.helpctx = r.u32();
  lib.libid = r.guid(); lib.lcid = r.u32(); lib.major = r.u16(); lib.minor = r.u16();
  lib.syskind = r.u16(); lib.flags = r.u16();
  uint32_t n = r.count(28);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    Import im;
    im.file = r.str(); im.libid = r.guid(); im.major = r.u16(); im.minor = r.u16(); im.lcid = r.u32();
    lib.imports.push_back(std::move(im));
  }
  n = r.count(28);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    TypeRef ref;
    ref.import = static_cast<int32_t>(r.u32()); ref.index = r.u32(); ref.guid = r.guid(); ref.name = r.str();
    lib.refs.push_back(std::move(ref));
  }
  n = r.count(60);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    TypeInfo t;
    t.kind = r.u16(); t.name = r.str(); t.doc = r.str(); t.helpctx = r.u32(); t.guid = r.guid();
    t.flags = r.u16(); t.major = r.u16(); t.minor = r.u16(); t.size = r.u32(); t.align = r.u16();
    t.vft = r.u16(); t.alias = r.tdesc();
    uint32_t k = r.count(8);
    for (uint32_t j = 0; j < k && r.ok(); ++j) {
      ImplType it;
      it.href = r.u32(); it.flags = static_cast<int32_t>(r.u32());
      t.impls.push_back(it);
    }
    k = r.count(30);
    for (uint32_t j = 0; j < k && r.ok(); ++j) {
      Func f;
      f.name = r.str(); f.doc = r.str(); f.helpctx = r.u32(); f.memid = static_cast<int32_t>(r.u32());
      f.funckind = r.u16(); f.invkind = r.u16(); f.callconv = r.u16(); f.ovft = static_cast<int16_t>(r.u16());
      f.flags = r.u16(); f.params_opt = static_cast<int16_t>(r.u16()); f.ret = r.tdesc();
      uint32_t np = r.count(10);
      for (uint32_t q = 0; q < np && r.ok(); ++q) {
        Param p;
        p.name = r.str(); p.type = r.tdesc(); p.flags = r.u16(); p.def = r.value();
        f.params.push_back(std::move(p));
      }
      t.funcs.push_back(std::move(f));
    }
    k = r.count(26);
    for (uint32_t j = 0; j < k && r.ok(); ++j) {
      Var v;
      v.name = r.str(); v.doc = r.str(); v.helpctx = r.u32(); v.memid = static_cast<int32_t>(r.u32());
      v.varkind = r.u16(); v.flags = r.u16(); v.oinst = r.u32(); v.type = r.tdesc(); v.value = r.value();
      t.vars.push_back(std::move(v));
    }
    lib.types.push_back(std::move(t));
  }
  if (!r.ok() || !r.at_end() || !validate(lib)) return ReadStatus::corrupt;
  *out = std::move(lib);
  return ReadStatus::ok;
}

}  // namespace wxtlb
