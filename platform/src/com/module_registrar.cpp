// The registrar: parses a registration script completely, then applies it to the registry in
// registration or removal mode.
#include <optional>
#include <string>
#include <vector>

#include "com/com_internal.h"
#include "wxp/com_ptr.h"
#include "wxp/kernel_error.h"
#include "wxp/module_registrar.h"
#include "wxp/module_typelib.h"
#include "wxp/oleauto_errorinfo.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace wxp::com {
namespace {

using wxp::com_impl::equal_nocase;

void set_error(const std::u16string &description) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return;
  std::u16string source = u"Registrar";
  std::u16string text = description;
  create->SetSource(source.data());
  create->SetDescription(text.data());
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
}

std::u16string number_text(unsigned long long n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// Tokens.

enum class Tok { end, word, quoted, open, close, equals };

struct Token {
  Tok kind = Tok::end;
  std::u16string text;
  int line = 0;
  int column = 0;
};

struct SyntaxError {
  int line;
  int column;
  std::u16string reason;
};

class Lexer {
 public:
  Lexer(std::u16string_view src, const Replacement *vars, size_t count) : src_(src), vars_(vars), count_(count) {}

  // Returns false and fills `err` on a lexical error.
  bool next(Token &tok, SyntaxError &err) {
    skip_space();
    tok = Token{};
    tok.line = line_;
    tok.column = column_;
    if (pos_ >= src_.size()) return true;
    if (src_[pos_] == u'\'') {
      advance();
      tok.kind = Tok::quoted;
      for (;;) {
        if (pos_ >= src_.size()) {
          err = {tok.line, tok.column, u"unterminated quoted string"};
          return false;
        }
        char16_t c = src_[pos_];
        if (c == u'\'') {
          advance();
          if (pos_ < src_.size() && src_[pos_] == u'\'') {
            tok.text.push_back(u'\'');
            advance();
            continue;
          }
          return true;
        }
        if (c == u'%') {
          if (!replacement(tok.text, err)) return false;
          continue;
        }
        tok.text.push_back(c);
        advance();
      }
    }
    while (pos_ < src_.size() && !is_space(src_[pos_])) {
      if (src_[pos_] == u'%') {
        if (!replacement(tok.text, err)) return false;
        continue;
      }
      tok.text.push_back(src_[pos_]);
      advance();
    }
    if (tok.text == u"{") tok.kind = Tok::open;
    else if (tok.text == u"}") tok.kind = Tok::close;
    else if (tok.text == u"=") tok.kind = Tok::equals;
    else tok.kind = Tok::word;
    return true;
  }

 private:
  static bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF; }
  void advance() {
    if (src_[pos_] == u'\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void skip_space() {
    while (pos_ < src_.size() && is_space(src_[pos_])) advance();
  }
  // At a '%': %% or %NAME%.
  bool replacement(std::u16string &out, SyntaxError &err) {
    int line = line_, column = column_;
    size_t close = src_.find(u'%', pos_ + 1);
    if (close == std::u16string_view::npos) {
      err = {line, column, u"unterminated replacement variable"};
      return false;
    }
    std::u16string_view name = src_.substr(pos_ + 1, close - pos_ - 1);
    if (name.empty()) {
      out.push_back(u'%');
    } else {
      const Replacement *found = nullptr;
      for (size_t i = 0; i < count_; ++i)
        if (equal_nocase(vars_[i].name, name)) found = &vars_[i];
      if (!found) {
        err = {line, column, u"unknown replacement variable %" + std::u16string(name) + u"%"};
        return false;
      }
      out.append(found->value);
    }
    while (pos_ <= close) advance();
    return true;
  }

  std::u16string_view src_;
  const Replacement *vars_;
  size_t count_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// ---------------------------------------------------------------------------------------------
// The parsed script.

struct Value {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct Node {
  bool is_value = false;  // a named value (val) rather than a key
  bool no_remove = false;
  bool force_remove = false;
  bool delete_key = false;
  std::u16string name;
  std::optional<Value> value;  // a key's default value, or the named value
  std::vector<Node> children;
};

struct Root {
  HKEY key;
  std::u16string name;
  std::vector<Node> children;
};

void append_text(std::vector<BYTE> &data, std::u16string_view text) {
  const BYTE *p = reinterpret_cast<const BYTE *>(text.data());
  data.insert(data.end(), p, p + text.size() * sizeof(char16_t));
  data.push_back(0);
  data.push_back(0);
}

// Keys nest at most as deep as the registry holds them; the parser and the runner recurse once
// per level, so this also bounds their stack.
constexpr unsigned kMaxKeyDepth = 512;

class Parser {
 public:
  Parser(std::u16string_view src, const Replacement *vars, size_t count) : lexer_(src, vars, count) {}

  bool parse(std::vector<Root> &roots, SyntaxError &err) {
    if (!advance(err)) return false;
    while (tok_.kind != Tok::end) {
      if (tok_.kind != Tok::word) return fail(err, u"expected a root key");
      Root root{nullptr, tok_.text, {}};
      root.key = root_key(tok_.text);
      if (!root.key) return fail(err, u"unknown root key '" + tok_.text + u"'");
      if (!advance(err)) return false;
      if (tok_.kind != Tok::open) return fail(err, u"expected '{' after the root key");
      if (!advance(err) || !body(root.children, 1, err)) return false;
      roots.push_back(std::move(root));
    }
    return true;
  }

 private:
  static HKEY root_key(std::u16string_view name) {
    struct {
      const char16_t *shortname, *longname;
      HKEY key;
    } const roots[] = {
        {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},  {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKU", u"HKEY_USERS", HKEY_USERS},
        {u"HKCC", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (auto &r : roots)
      if (equal_nocase(name, r.shortname) || equal_nocase(name, r.longname)) return r.key;
    return nullptr;
  }

  bool advance(SyntaxError &err) { return lexer_.next(tok_, err); }
  bool fail(SyntaxError &err, std::u16string reason) {
    err = {tok_.line, tok_.column, std::move(reason)};
    return false;
  }
  bool is_name() const { return tok_.kind == Tok::word || tok_.kind == Tok::quoted; }
  bool keyword(const char16_t *kw) const { return tok_.kind == Tok::word && equal_nocase(tok_.text, kw); }

  // Entries up to and including the closing brace; `depth` is the level of the keys in it.
  bool body(std::vector<Node> &out, unsigned depth, SyntaxError &err) {
    for (;;) {
      if (tok_.kind == Tok::close) return advance(err);
      if (tok_.kind == Tok::end) return fail(err, u"missing '}'");
      Node node;
      if (keyword(u"val")) {
        node.is_value = true;
        if (!advance(err)) return false;
        if (!is_name()) return fail(err, u"expected a value name after 'val'");
        node.name = tok_.text;
        if (!advance(err)) return false;
        if (tok_.kind != Tok::equals) return fail(err, u"expected '=' after the value name");
        if (!advance(err) || !value(node, err)) return false;
        out.push_back(std::move(node));
        continue;
      }
      for (;;) {
        if (keyword(u"NoRemove")) node.no_remove = true;
        else if (keyword(u"ForceRemove")) node.force_remove = true;
        else if (keyword(u"Delete")) node.delete_key = true;
        else break;
        if (!advance(err)) return false;
      }
      if (!is_name()) return fail(err, u"expected a key name");
      if (depth > kMaxKeyDepth) return fail(err, u"keys nested deeper than 512 levels");
      if (tok_.text.empty()) return fail(err, u"empty key name");
      if (tok_.text.find(u'\\') != std::u16string::npos) return fail(err, u"a key name cannot hold '\\'");
      node.name = tok_.text;
      if (!advance(err)) return false;
      if (tok_.kind == Tok::equals) {
        if (!advance(err) || !value(node, err)) return false;
      }
      if (tok_.kind == Tok::open) {
        if (!advance(err) || !body(node.children, depth + 1, err)) return false;
      }
      out.push_back(std::move(node));
    }
  }

  // A type letter and its data.
  bool value(Node &node, SyntaxError &err) {
    if (tok_.kind != Tok::word || tok_.text.size() != 1) return fail(err, u"expected a value type (s, e, d, b or m)");
    char16_t type = tok_.text[0] | 0x20;
    Token type_tok = tok_;
    if (!advance(err)) return false;
    Value v;
    switch (type) {
      case u's':
      case u'e':
        if (tok_.kind != Tok::quoted) return fail(err, u"expected a quoted string");
        v.type = type == u's' ? REG_SZ : REG_EXPAND_SZ;
        append_text(v.data, tok_.text);
        break;
      case u'm': {
        if (tok_.kind != Tok::quoted) return fail(err, u"expected a quoted string");
        v.type = REG_MULTI_SZ;
        std::u16string_view all = tok_.text;
        while (!all.empty()) {
          size_t sep = all.find(u"\\0");
          append_text(v.data, all.substr(0, sep));
          if (sep == std::u16string_view::npos) break;
          all.remove_prefix(sep + 2);
        }
        v.data.push_back(0);
        v.data.push_back(0);
        break;
      }
      case u'd': {
        if (!is_name()) return fail(err, u"expected a number");
        DWORD n;
        if (!parse_dword(tok_.text, n)) return fail(err, u"'" + tok_.text + u"' is not a 32-bit number");
        v.type = REG_DWORD;
        const BYTE *p = reinterpret_cast<const BYTE *>(&n);
        v.data.assign(p, p + sizeof n);
        break;
      }
      case u'b': {
        if (!is_name()) return fail(err, u"expected hexadecimal digits");
        if (!parse_hex(tok_.text, v.data)) return fail(err, u"'" + tok_.text + u"' is not binary data in hexadecimal");
        v.type = REG_BINARY;
        break;
      }
      default:
        tok_ = type_tok;
        return fail(err, u"unknown value type '" + type_tok.text + u"'");
    }
    node.value = std::move(v);
    return advance(err);
  }

  static int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }
  static bool parse_dword(std::u16string_view s, DWORD &out) {
    unsigned long long n = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == u'0' && (s[1] | 0x20) == u'x') {
      base = 16;
      s.remove_prefix(2);
    }
    if (s.empty()) return false;
    for (char16_t c : s) {
      int d = hex_digit(c);
      if (d < 0 || d >= base) return false;
      n = n * base + d;
      if (n > 0xFFFFFFFFull) return false;
    }
    out = DWORD(n);
    return true;
  }
  static bool parse_hex(std::u16string_view s, std::vector<BYTE> &out) {
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
      int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(BYTE(hi * 16 + lo));
    }
    return true;
  }

  Lexer lexer_;
  Token tok_;
};

// ---------------------------------------------------------------------------------------------
// Applying the script.

class Runner {
 public:
  // "cannot create HKCU\\X: Access is denied. (error 5)": the system's text and the status.
  HRESULT registry_error(LSTATUS st, const char16_t *what, const std::u16string &path) {
    char16_t text[512];
    DWORD size = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(st), 0, text, 512, nullptr);
    while (size > 0 && (text[size - 1] == u'\n' || text[size - 1] == u'\r')) --size;
    const std::u16string reason = size ? std::u16string(text, size) + u" (error " + number_text(st) + u")"
                                       : u"error " + number_text(st);
    set_error(std::u16string(what) + u" " + path + u": " + reason);
    return HRESULT_FROM_WIN32(st);
  }

  static LSTATUS delete_tree(HKEY parent, const std::u16string &name) {
    LSTATUS st = RegDeleteTreeW(parent, name.c_str());
    if (st == ERROR_SUCCESS) st = RegDeleteKeyW(parent, name.c_str());
    return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
  }

  HRESULT set_value(HKEY key, const char16_t *name, const Value &v, const std::u16string &path) {
    LSTATUS st = RegSetValueExW(key, name, 0, v.type, v.data.data(), DWORD(v.data.size()));
    if (st != ERROR_SUCCESS) return registry_error(st, u"cannot write a value of", path);
    return S_OK;
  }

  HRESULT add(HKEY parent, const Node &node, const std::u16string &parent_path) {
    std::u16string path = parent_path + u"\\" + node.name;
    if (node.delete_key || node.force_remove) {
      LSTATUS st = delete_tree(parent, node.name);
      if (st != ERROR_SUCCESS) return registry_error(st, u"cannot delete", path);
      if (node.delete_key) return S_OK;
    }
    wxp::ScopedHKey key;
    LSTATUS st =
        RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr);
    if (st != ERROR_SUCCESS) return registry_error(st, u"cannot create", path);
    HRESULT hr = S_OK;
    if (node.value) hr = set_value(key.get(), nullptr, *node.value, path);
    for (size_t i = 0; SUCCEEDED(hr) && i < node.children.size(); ++i) {
      const Node &child = node.children[i];
      hr = child.is_value ? set_value(key.get(), child.name.c_str(), *child.value, path) : add(key.get(), child, path);
    }
    return hr;
  }

  HRESULT remove(HKEY parent, const Node &node, const std::u16string &parent_path) {
    std::u16string path = parent_path + u"\\" + node.name;
    if (node.force_remove && !node.no_remove) {
      LSTATUS st = delete_tree(parent, node.name);
      return st == ERROR_SUCCESS ? S_OK : registry_error(st, u"cannot delete", path);
    }
    wxp::ScopedHKey key;
    LSTATUS st = RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, key.receive());
    if (st == ERROR_FILE_NOT_FOUND) return S_OK;
    if (st != ERROR_SUCCESS) return registry_error(st, u"cannot open", path);
    HRESULT hr = remove_children(key.get(), node.children, path);
    DWORD subkeys = 0;
    if (SUCCEEDED(hr)) {
      st = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
      if (st != ERROR_SUCCESS) hr = registry_error(st, u"cannot query", path);
    }
    key.reset();  // closed before the key itself is deleted
    if (FAILED(hr) || node.no_remove || node.delete_key || subkeys > 0) return hr;
    st = RegDeleteKeyW(parent, node.name.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return registry_error(st, u"cannot delete", path);
    return S_OK;
  }

  HRESULT remove_children(HKEY key, const std::vector<Node> &children, const std::u16string &path) {
    for (size_t i = children.size(); i-- > 0;) {
      const Node &child = children[i];
      if (child.is_value) {
        LSTATUS st = RegDeleteValueW(key, child.name.c_str());
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND)
          return registry_error(st, u"cannot delete a value of", path);
        continue;
      }
      HRESULT hr = remove(key, child, path);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
};

}  // namespace

HRESULT run_registration_script(std::u16string_view script, const Replacement *variables, size_t count,
                                bool register_it) {
  try {
    std::vector<Root> roots;
    SyntaxError err{};
    if (!Parser(script, variables, count).parse(roots, err)) {
      set_error(u"line " + number_text(err.line) + u", column " + number_text(err.column) + u": " + err.reason);
      return DISP_E_EXCEPTION;
    }
    Runner run;
    if (register_it) {
      for (const Root &root : roots)
        for (const Node &node : root.children) {
          if (node.is_value) {
            HRESULT hr = run.set_value(root.key, node.name.c_str(), *node.value, root.name);
            if (FAILED(hr)) return hr;
            continue;
          }
          HRESULT hr = run.add(root.key, node, root.name);
          if (FAILED(hr)) return hr;
        }
    } else {
      for (size_t r = roots.size(); r-- > 0;) {
        HRESULT hr = run.remove_children(roots[r].key, roots[r].children, roots[r].name);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

namespace {
std::atomic<TypeLibRegistrationFn> g_typelib_registration{nullptr};
}

void set_typelib_registration(TypeLibRegistrationFn fn) { g_typelib_registration.store(fn); }
TypeLibRegistrationFn typelib_registration() { return g_typelib_registration.load(); }

}  // namespace wxp::com
