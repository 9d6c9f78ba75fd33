// The model of a bridge from a compiled library, and the refusals of what the bridge cannot carry.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "bridgegen.h"

namespace bridgegen {

// The argument codes in order inside parentheses, then the result code: a BSTR argument and a
// model interface as the result give "(s)P". Methods with equal text take and return the same
// kinds of values, though their interfaces may differ.
std::string Method::shape() const {
  std::string s = "(";
  for (const Param &p : params) s += p.code;
  s += ")";
  s += result;
  return s;
}

namespace {

// Java keywords and literals, which cannot name a method or parameter.
const std::set<std::string> kJavaReserved = {
    "abstract", "assert", "boolean", "break", "byte", "case", "catch", "char", "class", "const", "continue",
    "default", "do", "double", "else", "enum", "extends", "final", "finally", "float", "for", "goto", "if",
    "implements", "import", "instanceof", "int", "interface", "long", "native", "new", "package", "private",
    "protected", "public", "return", "short", "static", "strictfp", "super", "switch", "synchronized", "this",
    "throw", "throws", "transient", "try", "void", "volatile", "while", "true", "false", "null", "var",
    "yield", "record", "sealed", "permits", "_"};

// Methods of java.lang.Object and of the runtime's proxy base class that a generated proxy cannot
// also declare with no parameters.
const std::set<std::string> kTakenNoArg = {"getClass", "hashCode", "toString", "clone", "finalize", "notify",
                                           "notifyAll", "wait", "isAlive", "release", "handle"};

// Turns one compiled library into a Bridge, stopping at the first thing that cannot be carried. It
// keeps references to the options and the compiled result, so both must outlive it. model_ has to
// be complete before interface_of runs, because the type codes of parameters depend on it.
class Analyzer {
 public:
  Analyzer(const Options &o, const wxidl::Result &r, wxidl::Diagnostic *diag) : o_(o), r_(r), lib_(r.lib), diag_(diag) {}

  // On false the diagnostic is set and `b` may be partly filled, so it is to be used only after
  // true.
  bool run(Bridge *b) {
    b->library = lib_.name;
    b->model_libid = lib_.libid;
    b->model_major = lib_.major;
    b->model_minor = lib_.minor;
    {
      // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole input is
      // taken. "dir/Model.idl" ends up as "Model_h.h".
      std::string stem = o_.input.substr(o_.input.find_last_of('/') + 1);
      b->model_header = stem.substr(0, stem.rfind('.')) + "_h.h";
    }
    b->name = o_.bridge_name.empty() ? lib_.name + "Bridge" : o_.bridge_name;
    b->package = o_.package;
    b->stamp = o_.stamp;
    b->file_version = o_.file_version;
    // The ids are derived from the model's LIBID and a name, so generating again yields the same
    // ones, while another bridge name changes them all. The "Lib" suffix keeps the library's id
    // apart from the module's.
    b->libid = name_guid(lib_.libid, b->name + "Lib");
    b->module_clsid = name_guid(lib_.libid, b->name);
    // Every interface of the library is a model interface; the first pass only collects names so
    // that parameters can name interfaces defined later.
    for (size_t i = 0; i < lib_.types.size(); ++i) {
      const wxtlb::TypeInfo &t = lib_.types[i];
      // A dispinterface is refused, not skipped; the other kinds that are not interfaces are
      // passed over on the next line.
      if (t.kind == wxtlb::kTkDispatch)
        return fail(loc_of(i), "dispinterface '" + t.name + "' cannot be bridged: declare it as a dual interface");
      if (t.kind != wxtlb::kTkInterface) continue;
      // Interfaces at type indexes 0, 2 and 5 get the positions 0, 1 and 2.
      model_.emplace(i, model_.size());
    }
    if (model_.empty()) return fail(wxidl::SourceLoc{1, 1}, "library '" + lib_.name + "' declares no interface to bridge");
    // The map iterates by ascending type index, the order in which positions were given out, so
    // each interface lands in b->interfaces at its recorded position.
    for (auto &[index, position] : model_) {
      (void)position;
      Interface itf;
      if (!interface_of(index, &itf)) return false;
      itf.proxy_clsid = name_guid(lib_.libid, b->name + "." + itf.name + "Proxy");
      b->interfaces.push_back(std::move(itf));
    }
    if (!check_names(*b)) return false;
    std::vector<size_t> order(b->interfaces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      const auto &a = b->interfaces[x].decl, &c = b->interfaces[y].decl;
      return a.line != c.line ? a.line < c.line : a.column < c.column;
    });
    b->record_order = order;
    return true;
  }

 private:
  wxidl::SourceLoc loc_of(size_t type) const {
    return type < r_.locations.size() ? r_.locations[type].decl : wxidl::SourceLoc{1, 1};
  }
  // The closest known place: the method if it was recorded, else its type, else 1:1. The overload
  // for parameters falls back to this one in the same way.
  wxidl::SourceLoc loc_of(size_t type, size_t func) const {
    if (type < r_.locations.size() && func < r_.locations[type].funcs.size()) return r_.locations[type].funcs[func];
    return loc_of(type);
  }
  wxidl::SourceLoc loc_of(size_t type, size_t func, size_t param) const {
    if (type < r_.locations.size() && func < r_.locations[type].params.size() &&
        param < r_.locations[type].params[func].size())
      return r_.locations[type].params[func][param];
    return loc_of(type, func);
  }

  // Returns false so that a check can refuse and leave in one statement. A line or column of 0 is
  // reported as 1.
  bool fail(wxidl::SourceLoc at, const std::string &message) {
    diag_->file = o_.input;
    diag_->line = at.line ? at.line : 1;
    diag_->column = at.column ? at.column : 1;
    diag_->message = message;
    return false;
  }

  // The model interface that a user-defined type names, or an empty string.
  std::string model_interface(const wxtlb::TypeDesc &t) const {
    if (t.vt != wxtlb::kVtUserDefined || t.href >= lib_.refs.size()) return {};
    const wxtlb::TypeRef &ref = lib_.refs[t.href];
    // A reference with an import index of 0 or more points into another library, so its type index
    // must not be looked up in this one.
    if (ref.import >= 0 || !model_.count(ref.index)) return {};
    return lib_.types[ref.index].name;
  }

  // The type as a diagnostic shows it. Pointers recurse and add a star, so a pointer to a pointer
  // to BSTR reads "BSTR**"; IUnknown and IDispatch carry their own star already, so a pointer to
  // one reads "IUnknown**".
  std::string type_text(const wxtlb::TypeDesc &t) const {
    switch (t.vt) {
      case wxtlb::kVtPtr: return t.inner ? type_text(*t.inner) + "*" : "void*";
      case wxtlb::kVtI2: return "short";
      case wxtlb::kVtI4: return "long";
      case wxtlb::kVtInt: return "int";
      case wxtlb::kVtBstr: return "BSTR";
      case wxtlb::kVtVariant: return "VARIANT";
      case wxtlb::kVtUnknown: return "IUnknown*";
      case wxtlb::kVtDispatch: return "IDispatch*";
      case wxtlb::kVtR4: return "float";
      case wxtlb::kVtR8: return "double";
      case wxtlb::kVtBool: return "VARIANT_BOOL";
      case wxtlb::kVtDate: return "DATE";
      case wxtlb::kVtCy: return "CURRENCY";
      case wxtlb::kVtDecimal: return "DECIMAL";
      case wxtlb::kVtSafeArray: return "SAFEARRAY";
      case wxtlb::kVtUserDefined:
        if (t.href < lib_.refs.size()) {
          const wxtlb::TypeRef &ref = lib_.refs[t.href];
          if (ref.import < 0 && ref.index < lib_.types.size()) return lib_.types[ref.index].name;
          return ref.name.empty() ? "an imported type" : ref.name;
        }
        return "a user-defined type";
      default: return "type " + std::to_string(t.vt);
    }
  }

  // long and int share one code, so methods differing only in these have the same shape.
  static bool is_int(uint16_t vt) { return vt == wxtlb::kVtI4 || vt == wxtlb::kVtInt; }

  // The code of an argument type, or 0 if the bridge cannot carry it. `iface` is named only for
  // 'p', a pointer to an interface of this library. IDispatch* has no code and is refused, unlike
  // IUnknown*.
  char in_code(const wxtlb::TypeDesc &t, std::string *iface) const {
    if (is_int(t.vt)) return 'i';
    if (t.vt == wxtlb::kVtBstr) return 's';
    if (t.vt == wxtlb::kVtVariant) return 'v';
    if (t.vt == wxtlb::kVtUnknown) return 'u';
    if (t.vt == wxtlb::kVtPtr && t.inner) {
      *iface = model_interface(*t.inner);
      if (!iface->empty()) return 'p';
    }
    return 0;
  }

  // The code of a result, which is one pointer level deeper than an argument: long* gives 'N' and
  // IArtifact** gives 'P', while a plain IArtifact* gives 0. Capitals keep results apart from
  // arguments in a shape.
  char out_code(const wxtlb::TypeDesc &t, std::string *iface) const {
    if (t.vt != wxtlb::kVtPtr || !t.inner) return 0;
    const wxtlb::TypeDesc &in = *t.inner;
    if (is_int(in.vt)) return 'N';
    if (in.vt == wxtlb::kVtI2) return 'H';
    if (in.vt == wxtlb::kVtBstr) return 'S';
    if (in.vt == wxtlb::kVtVariant) return 'O';
    if (in.vt == wxtlb::kVtUnknown) return 'E';
    if (in.vt == wxtlb::kVtPtr && in.inner) {
      *iface = model_interface(*in.inner);
      if (!iface->empty()) return 'P';
    }
    return 0;
  }

  // Fills one interface and its methods, checking each against what the bridge can call. Model
  // interfaces defined later in the library are already known here, as run() has collected them.
  bool interface_of(size_t index, Interface *out) {
    const wxtlb::TypeInfo &t = lib_.types[index];
    out->name = t.name;
    out->iid = t.guid;
    out->decl = loc_of(index);
    if (!(t.flags & wxtlb::kTfDual))
      return fail(loc_of(index), "interface '" + t.name + "' is not dual: the bridge calls dual interfaces only");
    std::string base;
    // The base is the first implemented type, named from this library or from the import. With no
    // such entry `base` stays empty and the next check refuses the interface.
    if (!t.impls.empty() && t.impls[0].href < lib_.refs.size()) {
      const wxtlb::TypeRef &ref = lib_.refs[t.impls[0].href];
      base = ref.import < 0 && ref.index < lib_.types.size() ? lib_.types[ref.index].name : ref.name;
    }
    if (base != "IDispatch")
      return fail(loc_of(index), "interface '" + t.name + "' derives from '" + base +
                                     "': bridged interfaces derive from IDispatch directly");
    std::set<std::string> names;
    for (size_t f = 0; f < t.funcs.size(); ++f) {
      const wxtlb::Func &fn = t.funcs[f];
      const std::string where = t.name + "." + fn.name;
      if (fn.invkind != wxtlb::kInvokeFunc)
        return fail(loc_of(index, f), "method '" + where + "' is a property: the bridge calls plain methods only");
      if (kJavaReserved.count(fn.name))
        return fail(loc_of(index, f), "method '" + where + "' has a name Java reserves");
      // The set holds names without their parameters, so a second method of the same name is
      // refused even if its arguments differ.
      if (!names.insert(fn.name).second)
        return fail(loc_of(index, f), "method '" + where + "' is declared twice");
      Method m;
      m.name = fn.name;
      // ovft is a byte offset into a table of 8-byte pointers. IUnknown and IDispatch fill the
      // first 7 slots, so an interface's first own method has offset 56 and slot 7.
      m.slot = fn.ovft / 8;
      for (size_t p = 0; p < fn.params.size(); ++p) {
        const wxtlb::Param &pa = fn.params[p];
        const std::string pname = "parameter '" + pa.name + "' of '" + where + "'";
        if (pa.flags & (wxtlb::kParamOpt | wxtlb::kParamHasDefault | wxtlb::kParamLcid))
          return fail(loc_of(index, f, p), pname + " is optional or a locale: the bridge passes every argument");
        bool in = pa.flags & wxtlb::kParamIn, outp = pa.flags & wxtlb::kParamOut;
        bool retval = pa.flags & wxtlb::kParamRetval;
        if (outp && !retval)
          return fail(loc_of(index, f, p), pname + " is an [out] parameter without [retval]: not supported");
        // Reached only by [in, out] with [retval]; without [retval] the check above has already
        // refused the parameter.
        if (in && outp) return fail(loc_of(index, f, p), pname + " is [in, out]: not supported");
        // The [retval] parameter becomes the Java return value and is not added to m.params, so a
        // method with nothing else counts as having no parameters.
        if (retval) {
          std::string iface;
          m.result = out_code(pa.type, &iface);
          m.result_iface = iface;
          if (!m.result)
            return fail(loc_of(index, f, p), pname + " has type " + type_text(pa.type) +
                                                  ", which the bridge does not support (results: long*, short*, "
                                                  "BSTR*, VARIANT*, IUnknown**, pointers to the library's "
                                                  "interface pointers)");
          continue;
        }
        Param q;
        q.code = in_code(pa.type, &q.iface);
        if (!q.code)
          return fail(loc_of(index, f, p), pname + " has type " + type_text(pa.type) +
                                                ", which the bridge does not support (arguments: long, BSTR, "
                                                "VARIANT, IUnknown*, pointers to the library's interfaces)");
        // An unusable parameter name is replaced, not refused, since Java callers do not depend on
        // it. The number is the position in the full list: a third parameter called "class"
        // becomes "arg2".
        q.name = kJavaReserved.count(pa.name) || pa.name.empty() ? "arg" + std::to_string(p) : pa.name;
        m.params.push_back(std::move(q));
      }
      // Java tells methods apart by their parameters, so toString with a BSTR argument may stay
      // while toString without any is refused.
      if (m.params.empty() && kTakenNoArg.count(m.name))
        return fail(loc_of(index, f), "method '" + where + "' would hide the Java method " + m.name + "()");
      out->methods.push_back(std::move(m));
    }
    return true;
  }

  // The Java class names of the bridge must not collide. Interface IFoo also gives IFooProxy and
  // IFooJNI, so a library that declares both IFoo and IFooProxy is refused. The set is filled
  // before checking, so the order of declaration does not matter.
  bool check_names(const Bridge &b) {
    std::set<std::string> taken = {b.name + "ObjectProxy", b.name + "Provider", b.name + "Enumeration"};
    for (const Interface &i : b.interfaces) taken.insert(i.name);
    for (const Interface &i : b.interfaces) {
      for (const char *suffix : {"Proxy", "JNI"})
        if (taken.count(i.name + suffix))
          return fail(i.decl, "interface '" + i.name + "' would give the Java class '" + i.name + suffix +
                                  "' a second meaning");
      if (kJavaReserved.count(i.name)) return fail(i.decl, "interface '" + i.name + "' has a name Java reserves");
    }
    return true;
  }

  const Options &o_;
  const wxidl::Result &r_;
  const wxtlb::Library &lib_;
  wxidl::Diagnostic *diag_;
  std::map<uint32_t, size_t> model_;  // type index -> position among the interfaces
};

// --- SHA-1, for name-based GUIDs ----------------------------------------------------------------

std::array<uint8_t, 20> sha1(const std::string &data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string msg = data;
  // Taken from `data`, as the length must not count the padding added to `msg`.
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // One 0x80 byte, zeros up to 56 modulo 64, then the bit length in 8 bytes fill whole 64-byte
  // blocks. A 3-byte input gets 52 zeros and makes one block; a 60-byte input has no room left and
  // makes two.
  msg += static_cast<char>(0x80);
  while (msg.size() % 64 != 56) msg += '\0';
  for (int i = 7; i >= 0; --i) msg += static_cast<char>(bits >> (i * 8));
  auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (size_t chunk = 0; chunk < msg.size(); chunk += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned: a plain char of 0x80 or more could be sign-extended and spoil the higher
      // bytes of the word.
      const auto *p = reinterpret_cast<const unsigned char *>(msg.data() + chunk + i * 4);
      w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      uint32_t t = rol(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that one is
      // overwritten, and `a` comes last because `b` still needs it.
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> out{};
  // Written high byte first whatever the host's byte order: byte 5 is h[1] shifted right by 16.
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

}  // namespace

// A version 5 GUID: the SHA-1 of the namespace's 16 bytes followed by the name. Equal inputs give
// equal GUIDs, so changing how these bytes are built would change the ids of generated bridges.
wxtlb::Guid name_guid(const wxtlb::Guid &ns, const std::string &name) {
  std::string data;
  // The integer fields go in high byte first, as the standard's byte order demands: a d1 of
  // 0x01020304 adds the bytes 01 02 03 04. d4 is a byte array already and goes in as it is.
  for (int i = 3; i >= 0; --i) data += static_cast<char>(ns.d1 >> (i * 8));
  data += static_cast<char>(ns.d2 >> 8), data += static_cast<char>(ns.d2);
  data += static_cast<char>(ns.d3 >> 8), data += static_cast<char>(ns.d3);
  for (uint8_t b : ns.d4) data += static_cast<char>(b);
  data += name;
  auto h = sha1(data);
  h[6] = static_cast<uint8_t>((h[6] & 0x0F) | 0x50);  // version 5
  h[8] = static_cast<uint8_t>((h[8] & 0x3F) | 0x80);  // RFC 4122 variant
  wxtlb::Guid g;
  // Read back in the same high-byte-first order, so the version ends up in the top four bits of
  // d3. Only the first 16 of the 20 hash bytes are used.
  g.d1 = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
  g.d2 = static_cast<uint16_t>(h[4] << 8 | h[5]);
  g.d3 = static_cast<uint16_t>(h[6] << 8 | h[7]);
  std::memcpy(g.d4, &h[8], 8);
  return g;
}

// False means that `diag` holds the first refusal, with its place in the source; `out` is complete
// only on true.
bool analyze(const Options &o, const std::string &, const wxidl::Result &compiled, Bridge *out,
             wxidl::Diagnostic *diag) {
  Analyzer a(o, compiled, diag);
  return a.run(out);
}

}  // namespace bridgegen
