// Lexer, parser and the translation of declarations into a type library.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "idl.h"

namespace wxidl {

using namespace wxtlb;

// Joins the parts in the form file:line:column: message, for example "a.idl:3:7: unknown type
// 'Foo'". Line and column are printed as stored; the lexer counts both from 1.
std::string Diagnostic::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

namespace {

// A source position counted from 1. The default value 1,1 is the start of the file; run() reports
// a missing library there, as no token can be blamed for it.
struct Loc {
  int line = 1, col = 1;
};

// Thrown inside the compiler only; compile() turns it into a Diagnostic.
struct CompileError {
  Loc loc;
  std::string message;
};

// Ends the compilation by exception, so the first error found is the one reported. Because of
// [[noreturn]] a caller needs no return value after it, as in the last branch of primary().
[[noreturn]] void fail(Loc loc, std::string msg) { throw CompileError{loc, std::move(msg)}; }

// Slots of 8 bytes whose byte offsets fit the signed 16-bit offset of a function description.
constexpr size_t kMaxVtableSlots = 32767 / 8 + 1;

// ---------------------------------------------------------------------------------------------
// Lexer

enum class Tok { end, ident, number, string, punct };

// One lexical unit. kind decides which of the other members mean something: text for names,
// punctuation and strings, ival or dval for numbers. The default kind is end, so an untouched
// token already stands for the end of input.
struct Token {
  Tok kind = Tok::end;
  std::string text;  // identifier, punctuation, string contents
  // Holds the 64-bit pattern of an integer literal, not its unsigned value: 0xFFFFFFFFFFFFFFFF is
  // stored as -1. tokens_expr() prints it as unsigned for that reason.
  int64_t ival = 0;
  double dval = 0;
  bool is_float = false;
  Loc loc;
};

// Produces tokens on demand and reads nothing ahead. Between two tokens the caller may therefore
// switch to raw_until_paren(), which goes on from the character after the last token.
class Lexer {
 public:
  explicit Lexer(const std::string &src) : s_(src) {}

  // The position is taken after blanks and comments are skipped and before anything is consumed,
  // so an error points at the token's first character. At the end of input it returns an end token
  // and moves nothing, so it can be called again there.
  Token next() {
    skip_space();
    Token t;
    t.loc = here();
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Tok::ident;
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
        t.text += get();
      return t;
    }
    // A dot starts a number only when a digit follows it: ".5" is a number, while a lone "." goes
    // on to the punctuation below.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      return number(t);
    }
    if (c == '"') {
      get();
      t.kind = Tok::string;
      while (true) {
        // A string must close on the line it opens on. The message uses the position of the
        // opening quote, since the place where the line ends says little about which string was
        // left open.
        if (pos_ >= s_.size() || s_[pos_] == '\n') fail(t.loc, "unterminated string");
        char d = get();
        if (d == '"') break;
        if (d == '\\') {
          if (pos_ >= s_.size()) fail(t.loc, "unterminated string");
          char e = get();
          switch (e) {
            case 'n': t.text += '\n'; break;
            case 't': t.text += '\t'; break;
            case 'r': t.text += '\r'; break;
            // Adds a real NUL character, so the text of a string token can contain one in the
            // middle. find_import() checks for that before it uses the text as a path.
            case '0': t.text += '\0'; break;
            case '\\': t.text += '\\'; break;
            case '"': t.text += '"'; break;
            case '\'': t.text += '\''; break;
            default: t.text += '\\'; t.text += e; break;
          }
        } else {
          t.text += d;
        }
      }
      return t;
    }
    t.kind = Tok::punct;
    // Of the punctuation, only a doubled < or > makes a token of two characters. The expression
    // grammar has shift operators but no comparisons, so "<<<" reads as "<<" followed by "<".
    if ((c == '<' || c == '>') && pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
      t.text = std::string(2, c);
      get();
      get();
      return t;
    }
    if (std::strchr("{}[]();,:*=()-+~|&^<>/%.!?", c) == nullptr) {
      fail(t.loc, std::string("unexpected character '") + c + "'");
    }
    t.text = std::string(1, get());
    return t;
  }

  // The raw text up to the closing parenthesis (for uuid(...)), whitespace removed.
  std::string raw_until_paren(Loc *loc) {
    // The parser must still hold "(" as its current token when it calls this. A uuid cannot go
    // through next(): a group such as 00aa would be read as a number with letters stuck to it and
    // be refused.
    skip_space();
    *loc = here();
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != ')') {
      char c = get();
      if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    // The closing parenthesis is left in the input, so the caller's next advance() reads it as a
    // token. If the input ends before it, the text gathered so far is returned and the caller's
    // expect(")") reports the error.
    return out;
  }

  Loc here() const { return {line_, col_}; }

 private:
  // The one place that moves the position, which keeps the line and column in step with it. The
  // caller must have checked that a character is left. Columns count bytes, so a tab counts as one
  // and a two-byte UTF-8 character as two.
  char get() {
    char c = s_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    return c;
  }

  void skip_space() {
    // Tells whether only blanks or comments stand before the current point on its line, because
    // "#" opens a directive only there. After another token on the same line it stays false, and
    // next() then refuses the "#" as an unexpected character.
    bool line_start = (pos_ == 0) || s_[pos_ - 1] == '\n';
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        get();
        line_start = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        get();
      } else if (c == '#' && line_start) {
        // Preprocessor lines (#include, #pragma, #define) have no meaning for the type library.
        while (pos_ < s_.size() && s_[pos_] != '\n') get();
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') get();
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        // Kept so that a comment without an end is reported where it opens and not at the end of
        // the file.
        Loc start = here();
        get();
        get();
        while (true) {
          if (pos_ + 1 >= s_.size()) fail(start, "unterminated comment");
          if (s_[pos_] == '*' && s_[pos_ + 1] == '/') {
            get();
            get();
            break;
          }
          get();
        }
      } else {
        break;
      }
    }
  }

  // Reads hexadecimal, decimal and floating-point literals, drops their suffixes and refuses
  // letters left over. The token is filled through the reference and also returned by value, which
  // lets next() return it directly.
  Token number(Token &t) {
    t.kind = Tok::number;
    size_t start = pos_;
    std::string digits;
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
      get();
      get();
      while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) digits += get();
      if (digits.empty()) fail(t.loc, "malformed number");
      // Sixteen hexadecimal digits are exactly 64 bits. The check counts leading zeros too, and it
      // keeps std::stoull, which is called here outside the try block below, from throwing for a
      // value out of range.
      if (digits.size() > 16) fail(t.loc, "number too large");
      t.ival = static_cast<int64_t>(std::stoull(digits, nullptr, 16));
    } else {
      bool is_float = false;
      // An exponent letter is taken only after something has been gathered, so a literal cannot
      // start with it.
      while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                  ((s_[pos_] == 'e' || s_[pos_] == 'E') && !digits.empty()))) {
        char c = get();
        if (c == '.' || c == 'e' || c == 'E') {
          is_float = true;
          // A sign belongs to the number only right after the exponent letter. In "1.5e-3" the e
          // is stored here, c becomes "-" and is stored below, and the loop goes on with 3. In
          // "1-3" the minus ends the number.
          if ((c == 'e' || c == 'E') && pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) {
            digits += c;
            c = get();
          }
        }
        digits += c;
      }
      t.is_float = is_float;
      // std::stod and std::stoull report values out of range by exception. Turning these into a
      // CompileError gives them a source position, and compile() catches no other kind.
      try {
        if (is_float) {
          t.dval = std::stod(digits);
        } else {
          // The base is fixed at 10, so a leading zero changes nothing: 010 is ten. Values from 2
          // to the power 63 up to the 64-bit limit are kept as a bit pattern and come out negative
          // in ival.
          unsigned long long v = std::stoull(digits, nullptr, 10);
          t.ival = static_cast<int64_t>(v);
        }
      } catch (...) {
        fail(t.loc, "malformed number '" + s_.substr(start, pos_ - start) + "'");
      }
    }
    while (pos_ < s_.size() && (s_[pos_] == 'L' || s_[pos_] == 'l' || s_[pos_] == 'U' || s_[pos_] == 'u' ||
                                (t.is_float && (s_[pos_] == 'f' || s_[pos_] == 'F'))))
      get();
    // After the suffixes a letter or underscore may not follow directly. "12ab" is an error that
    // shows "12a", rather than the number 12 followed by a name.
    if (pos_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
      fail(t.loc, "malformed number '" + s_.substr(start, pos_ + 1 - start) + "'");
    return t;
  }

  // A reference, not a copy: the source string must live as long as the lexer. compile() and
  // sub_expr() both keep their string alive for that time.
  const std::string &s_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Syntax tree

struct Attr {
  // One attribute with its argument in one of two forms: raw text for uuid, version and
  // async_uuid, tokens for the others. Tokens are kept unevaluated because a name among them may
  // be a constant that is known only once other types are built.
  std::string name;
  bool has_arg = false;
  std::string raw;        // uuid, version
  std::vector<Token> arg;  // other arguments as tokens
  // loc is the attribute's name and arg_loc the start of its argument, so a bad value is reported
  // at the value.
  Loc loc, arg_loc;
};

struct Attrs {
  std::vector<Attr> list;
  // Returns the first match, so with duplicates the earlier attribute wins; parse_typedef() relies
  // on the order when it joins two lists. The pointer goes into list and holds only while the list
  // is left unchanged.
  const Attr *find(const std::string &n) const {
    for (const auto &a : list)
      if (a.name == n) return &a;
    return nullptr;
  }
  bool has(const std::string &n) const { return find(n) != nullptr; }
};

// A type as written, with nothing looked up yet. The parser accepts unknown names here, and
// Builder::resolve() turns the result into a TypeDesc or reports the name.
struct TypeAst {
  std::string base;  // normalized spelling: "long", "unsigned long", "BSTR", "IFoo", "SAFEARRAY"
  std::shared_ptr<TypeAst> elem;
  int ptr = 0;
  // Zero means that the member is no array. parse_field() refuses a written size of 0, so the two
  // cases cannot be mixed up.
  uint32_t array = 0;  // fixed-size array member
  Loc loc;
};

struct Expr;
using ExprP = std::shared_ptr<Expr>;
// A node of a constant expression. num, str and ident are leaves that use tok; unary uses op and
// a; binary uses op, a and b. Parentheses leave no node behind, since the shape of the tree
// already records the grouping.
struct Expr {
  enum Kind { num, str, ident, unary, binary } kind = num;
  Token tok;
  std::string op;
  ExprP a, b;
  Loc loc;
  int depth = 0;  // operators on the longest path down from this node
};

// Bounds of nesting: parentheses, unary operators and SAFEARRAY( ) recurse in the parser, and an
// expression tree is evaluated (and freed) recursively, so both stay far below the stack's limit.
constexpr int kMaxNesting = 256;
constexpr int kMaxExprDepth = 1024;

// Counts one level of recursion for as long as it lives; refuses a level past kMaxNesting.
class NestingGuard {
 public:
  NestingGuard(int &depth, Loc loc) : depth_(depth) {
    if (++depth_ > kMaxNesting) {
      // The destructor does not run for an object whose constructor throws, so the count must be
      // taken back here before fail().
      --depth_;
      fail(loc, "nested more than " + std::to_string(kMaxNesting) + " levels deep");
    }
  }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;

 private:
  int &depth_;
};

// Sets the depth of an operator node from its operands; refuses a tree deeper than kMaxExprDepth
// (a chain of binary operators makes a tree as deep as the chain is long).
ExprP with_depth(ExprP e) {
  // Leaves have depth 0. For 1+2+3 the first plus gets depth 1 and the second, which has the first
  // as its left operand, gets 2. Both operands must be set before the call, as their stored depths
  // are what is read.
  e->depth = 1 + std::max(e->a ? e->a->depth : 0, e->b ? e->b->depth : 0);
  if (e->depth > kMaxExprDepth) fail(e->loc, "expression deeper than " + std::to_string(kMaxExprDepth) + " operators");
  return e;
}

struct ParamAst {
  Attrs attrs;
  TypeAst type;
  std::string name;
  Loc loc;
};

struct MethodAst {
  Attrs attrs;
  TypeAst ret;
  std::string name;
  std::vector<ParamAst> params;
  Loc loc;
};

struct FieldAst {
  Attrs attrs;
  TypeAst type;
  std::string name;
  Loc loc;
};

struct ConstAst {
  Attrs attrs;
  TypeAst type;
  std::string name;
  ExprP value;
  Loc loc;
};

struct EnumItemAst {
  std::string name;
  // Null when the enumerator has no "=". build_enum() then uses the previous value plus 1, or 0
  // for the first one.
  ExprP value;
  Attrs attrs;
  Loc loc;
};

struct MemberRefAst {
  Attrs attrs;
  std::string name;
  bool dispinterface = false;
  Loc loc;
};

enum class DeclKind { interface, dispinterface, coclass, module, enumeration, record, alias };

// One node type serves all declarations: kind tells which of the lists below were filled, and the
// others stay empty. The parser sets the part that describes the source; index, built and building
// belong to Builder.
struct DeclAst {
  DeclKind kind;
  Attrs attrs;
  std::string name;
  Loc loc;
  // A definition inside the library block is placed in the output in any case. One outside it gets
  // a place only when something refers to it, by way of ref_to().
  bool in_library = false;
  // Set for "interface X;" without a body. Such a node carries only a name and attributes, and the
  // definition is a separate node.
  bool forward = false;
  std::string base;
  Loc base_loc;
  std::vector<MethodAst> methods;
  std::vector<FieldAst> fields;  // dispinterface properties, struct members
  std::vector<EnumItemAst> items;
  std::vector<MemberRefAst> members;
  std::vector<ConstAst> consts;
  TypeAst alias;
  int index = -1;  // index in the library once placed
  // building is set while build() works on this node. Meeting it again in that state means that
  // the type needs itself to be complete; built makes later calls return at once.
  bool built = false, building = false;
};

struct LibraryAst {
  bool present = false;
  Attrs attrs;
  std::string name;
  Loc loc;
  std::vector<std::pair<std::string, Loc>> importlibs;
};

// ---------------------------------------------------------------------------------------------
// Parser

const std::set<std::string> kKnownAttrs = {
    "uuid", "version", "lcid", "helpstring", "helpcontext", "helpfile", "object", "dual", "oleautomation",
    "nonextensible", "hidden", "restricted", "local", "pointer_default", "odl", "id", "propget", "propput",
    "propputref", "in", "out", "retval", "optional", "defaultvalue", "default", "source", "appobject",
    "control", "licensed", "noncreatable", "aggregatable", "vararg", "string", "unique", "ref", "ptr",
    "bindable", "requestedit", "displaybind", "defaultbind", "readonly", "public", "dllname", "entry",
    "size_is", "length_is", "iid_is", "switch_is", "switch_type", "custom", "defaultcollelem",
    "nonbrowsable", "immediatebind", "uidefault", "replaceable", "async_uuid", "call_as", "v1_enum",
    "helpstringdll", "helpstringcontext", "predeclid", "proxy", "annotation", "satype"};

// Recursive descent with one token of lookahead. It checks the syntax and records names, but looks
// no type up and evaluates no expression, so declarations may refer to ones that come later.
// Builder reads the results from the public members after parse_file().
class Parser {
 public:
  // Reads the first token, since the other methods expect tok_ to be the token not yet consumed.
  // An error in that token is therefore thrown from the constructor.
  explicit Parser(const std::string &src) : lex_(src) { advance(); }

  std::vector<std::shared_ptr<DeclAst>> decls;
  LibraryAst library;
  std::vector<std::string> cpp_quotes;

  void parse_file() {
    while (tok_.kind != Tok::end) parse_toplevel(false);
  }

 private:
  void advance() { tok_ = lex_.next(); }
  // Keywords are not a token kind of their own, so they are compared by text. A string with the
  // same contents does not match, because the kind is checked as well.
  bool is(const char *p) const { return (tok_.kind == Tok::punct || tok_.kind == Tok::ident) && tok_.text == p; }
  bool is_punct(const char *p) const { return tok_.kind == Tok::punct && tok_.text == p; }
  void expect(const char *p) {
    if (!is_punct(p)) fail(tok_.loc, std::string("expected '") + p + "'" + found());
    advance();
  }
  std::string found() const {
    switch (tok_.kind) {
      case Tok::end: return " at end of file";
      case Tok::ident: return " before '" + tok_.text + "'";
      case Tok::number: return " before a number";
      case Tok::string: return " before a string";
      default: return " before '" + tok_.text + "'";
    }
  }
  std::string ident(const char *what) {
    if (tok_.kind != Tok::ident) fail(tok_.loc, std::string("expected ") + what + found());
    std::string s = tok_.text;
    advance();
    return s;
  }

  // Returns an empty list when no "[" follows, so callers can ask for attributes wherever they are
  // allowed. "[]" is accepted too, but after a comma another name must come.
  Attrs parse_attrs() {
    Attrs a;
    if (!is_punct("[")) return a;
    advance();
    if (is_punct("]")) {
      advance();
      return a;
    }
    while (true) {
      Attr at;
      at.loc = tok_.loc;
      at.name = ident("an attribute");
      // A misspelt name is an error, not something passed over. Known names that Builder does not
      // ask for, such as size_is, are accepted here and have no effect on the result.
      if (!kKnownAttrs.count(at.name)) fail(at.loc, "unknown attribute '" + at.name + "'");
      if (is_punct("(")) {
        at.has_arg = true;
        if (at.name == "uuid" || at.name == "version" || at.name == "async_uuid") {
          // tok_ must still be "(" here. An advance() before this call would try to read the start
          // of the uuid as an ordinary token.
          at.raw = lex_.raw_until_paren(&at.arg_loc);
          advance();  // now at ')'
          expect(")");
        } else {
          advance();
          at.arg_loc = tok_.loc;
          // Counts parentheses inside the argument so that only the outer one ends it. For
          // defaultvalue((1+2)*3) the inner pair is stored with the other tokens, and the loop
          // stops at the ")" met at depth 0.
          int depth = 0;
          while (!(depth == 0 && is_punct(")"))) {
            if (tok_.kind == Tok::end) fail(at.loc, "unterminated attribute '" + at.name + "'");
            if (is_punct("(")) ++depth;
            if (is_punct(")")) --depth;
            at.arg.push_back(tok_);
            advance();
          }
          advance();
        }
      }
      a.list.push_back(std::move(at));
      if (is_punct(",")) {
        advance();
        continue;
      }
      expect("]");
      break;
    }
    return a;
  }

  // Reduces the spellings of a type to the ones kBuiltins lists: "unsigned" becomes "unsigned
  // int", "unsigned short int" becomes "unsigned short", "signed char" becomes "char", and "long
  // long" becomes "hyper". const is dropped wherever it stands.
  TypeAst parse_type() {
    TypeAst t;
    t.loc = tok_.loc;
    while (is("const")) advance();
    if (tok_.kind != Tok::ident) fail(tok_.loc, "expected a type" + found());
    if (is("unsigned") || is("signed")) {
      std::string sign = tok_.text;
      advance();
      std::string rest = "int";
      if (is("long") || is("short") || is("int") || is("char") || is("hyper") || is("__int64") || is("small")) {
        rest = tok_.text;
        advance();
        if (rest == "long" && is("long")) {
          advance();
          rest = "hyper";
        }
        if ((rest == "short" || rest == "long") && is("int")) advance();
      }
      t.base = sign == "unsigned" ? "unsigned " + rest : rest;
    } else if (is("long")) {
      advance();
      t.base = "long";
      if (is("long")) {
        advance();
        t.base = "hyper";
      } else if (is("int")) {
        advance();
      }
    } else if (is("short")) {
      advance();
      t.base = "short";
      if (is("int")) advance();
    } else if (is("struct") || is("enum") || is("union")) {
      advance();
      // The keyword before a tag is not kept: "struct Foo" and "Foo" give the same base, as
      // Builder holds all the declared names in one table.
      t.base = ident("a tag name");
    } else if (is("SAFEARRAY")) {
      // The element type is read by a recursive call, so deeply nested SAFEARRAY( ) would use up
      // the stack without this count. It shares nesting_ with the expression rules.
      NestingGuard nest(nesting_, tok_.loc);
      advance();
      expect("(");
      t.base = "SAFEARRAY";
      t.elem = std::make_shared<TypeAst>(parse_type());
      expect(")");
    } else {
      t.base = tok_.text;
      advance();
    }
    // Counts the stars and passes over const between them, so "BSTR const *" and "BSTR *" both end
    // with ptr equal to 1.
    while (is_punct("*") || is("const")) {
      if (is_punct("*")) ++t.ptr;
      advance();
    }
    return t;
  }

  // Constant expressions.
  ExprP primary() {
    auto e = std::make_shared<Expr>();
    e->loc = tok_.loc;
    if (tok_.kind == Tok::number) {
      e->kind = Expr::num;
      e->tok = tok_;
      advance();
    } else if (tok_.kind == Tok::string) {
      e->kind = Expr::str;
      e->tok = tok_;
      advance();
    } else if (tok_.kind == Tok::ident) {
      e->kind = Expr::ident;
      e->tok = tok_;
      advance();
    } else if (is_punct("(")) {
      NestingGuard nest(nesting_, tok_.loc);
      advance();
      // The inner expression replaces the node made above, so parentheses add nothing to the depth
      // of the tree. Only the recursion of the parser is counted, by the guard.
      e = expr();
      expect(")");
    } else if (is_punct("-") || is_punct("~") || is_punct("+") || is_punct("!")) {
      NestingGuard nest(nesting_, tok_.loc);
      e->kind = Expr::unary;
      e->op = tok_.text;
      advance();
      // The operand is a primary, not a whole expression, so a sign binds tighter than the binary
      // operators: -1+2 is (-1)+2. Repeated signs recurse here, which is why the guard is needed.
      e->a = primary();
      e = with_depth(std::move(e));
    } else {
      fail(tok_.loc, "expected an expression" + found());
    }
    return e;
  }
  // One call handles one level of precedence, from "|" as the loosest to "*" as the tightest, and
  // asks the next level for its operands. 1 | 2 + 3 * 4 becomes 1 | (2 + (3 * 4)), which evaluates
  // to 15.
  ExprP binary(int level) {
    static const std::vector<std::vector<std::string>> ops = {
        {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(ops.size())) return primary();
    ExprP lhs = binary(level + 1);
    while (tok_.kind == Tok::punct &&
           std::find(ops[level].begin(), ops[level].end(), tok_.text) != ops[level].end()) {
      auto e = std::make_shared<Expr>();
      e->kind = Expr::binary;
      e->op = tok_.text;
      e->loc = tok_.loc;
      advance();
      e->a = lhs;
      // The right operand comes from the next tighter level, so operators of equal rank group to
      // the left: 8-4-2 is built as (8-4)-2 and gives 2. Calling binary(level) here would give
      // 8-(4-2), which is 6.
      e->b = binary(level + 1);
      lhs = with_depth(std::move(e));
    }
    return lhs;
  }
  ExprP expr() { return binary(0); }

  // "()" and "(void)" both mean no parameters. A parameter that begins with attributes starts with
  // "[" and so does not reach the test for void: "[in] void *p" is read as an ordinary parameter.
  std::vector<ParamAst> parse_params() {
    std::vector<ParamAst> ps;
    expect("(");
    if (is_punct(")")) {
      advance();
      return ps;
    }
    if (is("void")) {
      // "(void)" but not "(void *p)"
      Token save = tok_;
      advance();
      if (is_punct(")")) {
        advance();
        return ps;
      }
      fail(save.loc, "'void' parameter list must be empty");
    }
    while (true) {
      ParamAst p;
      p.loc = tok_.loc;
      p.attrs = parse_attrs();
      p.type = parse_type();
      if (tok_.kind == Tok::ident) {
        // The position moves from the start of the parameter to its name. The messages about it
        // and the table of parameter locations use that place.
        p.loc = tok_.loc;
        p.name = tok_.text;
        advance();
      } else {
        fail(tok_.loc, "expected a parameter name" + found());
      }
      if (is_punct("[")) fail(tok_.loc, "array parameters are not supported");
      ps.push_back(std::move(p));
      if (is_punct(",")) {
        advance();
        continue;
      }
      expect(")");
      break;
    }
    return ps;
  }

  // The attributes come first in the source, so the caller has already read them and hands them
  // over. m.loc is the position of the name, not that of the return type.
  MethodAst parse_method(Attrs attrs) {
    MethodAst m;
    m.attrs = std::move(attrs);
    m.ret = parse_type();
    while (is("__stdcall") || is("STDMETHODCALLTYPE") || is("_stdcall") || is("__cdecl")) advance();
    m.loc = tok_.loc;
    m.name = ident("a method name");
    m.params = parse_params();
    expect(";");
    return m;
  }

  FieldAst parse_field(Attrs attrs) {
    FieldAst f;
    f.attrs = std::move(attrs);
    f.type = parse_type();
    f.loc = tok_.loc;
    f.name = ident("a member name");
    if (is_punct("[")) {
      advance();
      // The size must be a plain integer literal from 1 to 65535; an expression or a constant's
      // name is not accepted. After one "]" a semicolon must follow, so only one dimension is
      // possible.
      if (tok_.kind != Tok::number || tok_.is_float || tok_.ival <= 0 || tok_.ival > 0xffff)
        fail(tok_.loc, "expected an array size" + found());
      f.type.array = static_cast<uint32_t>(tok_.ival);
      advance();
      expect("]");
    }
    expect(";");
    return f;
  }

  void parse_enum_body(DeclAst &d) {
    expect("{");
    // Accepts an empty body and a comma after the last item, because "}" is tested before each
    // item. At the end of the file ident() fails, so the loop cannot run on without input.
    while (!is_punct("}")) {
      EnumItemAst it;
      it.attrs = parse_attrs();
      it.loc = tok_.loc;
      it.name = ident("an enumerator");
      if (is_punct("=")) {
        advance();
        it.value = expr();
      }
      d.items.push_back(std::move(it));
      if (is_punct(",")) {
        advance();
        continue;
      }
      if (!is_punct("}")) fail(tok_.loc, "expected ',' or '}'" + found());
    }
    advance();
  }

  void parse_struct_body(DeclAst &d) {
    expect("{");
    while (!is_punct("}")) {
      if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
      Attrs a = parse_attrs();
      d.fields.push_back(parse_field(std::move(a)));
    }
    advance();
  }

  void add(std::shared_ptr<DeclAst> d) { decls.push_back(std::move(d)); }

  // Handles typedefs of existing types and typedefs that bring a body along. "typedef struct { ...
  // } A, *PA;" gives two declarations: a record A, and an alias PA of A with one pointer level.
  void parse_typedef(Attrs attrs, bool in_lib) {
    Attrs inner = parse_attrs();
    // Attributes may stand before or after the word typedef. The ones from inside go to the end,
    // so for a name given in both places find() returns the one written before typedef.
    for (auto &a : inner.list) attrs.list.push_back(a);
    std::shared_ptr<DeclAst> tagged;
    TypeAst target;
    if (is("enum") || is("struct")) {
      bool is_enum = is("enum");
      Loc kwloc = tok_.loc;
      advance();
      std::string tag;
      if (tok_.kind == Tok::ident) {
        tag = tok_.text;
        advance();
      }
      if (is_punct("{")) {
        tagged = std::make_shared<DeclAst>();
        tagged->kind = is_enum ? DeclKind::enumeration : DeclKind::record;
        tagged->attrs = attrs;
        tagged->loc = kwloc;
        tagged->in_library = in_lib;
        if (is_enum) parse_enum_body(*tagged);
        else parse_struct_body(*tagged);
      } else {
        if (tag.empty()) fail(tok_.loc, "expected '{'" + found());
        target.base = tag;
        target.loc = kwloc;
      }
    } else if (is("union")) {
      fail(tok_.loc, "unions are not supported");
    } else {
      target = parse_type();
    }
    bool first = true;
    while (true) {
      int ptr = 0;
      while (is_punct("*")) {
        ++ptr;
        advance();
      }
      Loc nloc = tok_.loc;
      std::string name = ident("a type name");
      // The first name without a star becomes the name of the enum or struct itself. A tag written
      // before the body is not recorded, so other declarations find the type by this name.
      if (tagged && first && ptr == 0) {
        tagged->name = name;
        tagged->loc = nloc;
        add(tagged);
      } else {
        auto d = std::make_shared<DeclAst>();
        d->kind = DeclKind::alias;
        d->attrs = attrs;
        d->name = name;
        d->loc = nloc;
        d->in_library = in_lib;
        if (tagged) {
          if (first) {
            // The alias would have to refer to the body by name, and no name has been given yet.
            // "typedef struct { ... } *PA;" ends here.
            fail(nloc, "a pointer typedef needs a named type first");
          }
          d->alias.base = tagged->name;
          d->alias.loc = nloc;
        } else {
          d->alias = target;
        }
        d->alias.ptr += ptr;
        add(d);
      }
      first = false;
      if (is_punct(",")) {
        advance();
        continue;
      }
      expect(";");
      break;
    }
  }

  // Reads one declaration, inside or outside the library block. in_lib is stored in the nodes and
  // decides whether importlib is allowed. The library case calls this again for its contents; as
  // it refuses a library within a library, that goes only one level deep.
  void parse_toplevel(bool in_lib) {
    if (is_punct(";")) {
      advance();
      return;
    }
    // The imported IDL files are not opened, only their names are read past. Types from elsewhere
    // come from the type libraries named by importlib.
    if (is("import")) {
      advance();
      while (tok_.kind == Tok::string || is_punct(",")) advance();
      expect(";");
      return;
    }
    if (is("cpp_quote")) {
      advance();
      expect("(");
      if (tok_.kind != Tok::string) fail(tok_.loc, "expected a string" + found());
      cpp_quotes.push_back(tok_.text);
      advance();
      expect(")");
      if (is_punct(";")) advance();
      return;
    }
    if (is("importlib")) {
      if (!in_lib) fail(tok_.loc, "importlib is allowed only inside a library");
      advance();
      expect("(");
      if (tok_.kind != Tok::string) fail(tok_.loc, "expected a file name" + found());
      // Only the name and its position are recorded. Builder loads the file later, so a missing
      // one is reported after the whole source has been parsed.
      library.importlibs.emplace_back(tok_.text, tok_.loc);
      advance();
      expect(")");
      expect(";");
      return;
    }
    if (is("midl_pragma")) {
      advance();
      while (!is_punct(")") && tok_.kind != Tok::end) advance();
      expect(")");
      if (is_punct(";")) advance();
      return;
    }
    Attrs attrs = parse_attrs();
    Loc kwloc = tok_.loc;
    if (tok_.kind != Tok::ident) fail(tok_.loc, "expected a declaration" + found());
    std::string kw = tok_.text;
    if (kw == "library") {
      if (in_lib || library.present) fail(kwloc, "only one library per file");
      advance();
      library.present = true;
      library.attrs = std::move(attrs);
      library.loc = tok_.loc;
      library.name = ident("a library name");
      expect("{");
      while (!is_punct("}")) {
        if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
        parse_toplevel(true);
      }
      advance();
      if (is_punct(";")) advance();
      return;
    }
    if (kw == "typedef") {
      advance();
      parse_typedef(std::move(attrs), in_lib);
      return;
    }
    auto d = std::make_shared<DeclAst>();
    d->attrs = std::move(attrs);
    d->in_library = in_lib;
    advance();
    if (kw == "interface" || kw == "dispinterface") {
      d->kind = kw == "interface" ? DeclKind::interface : DeclKind::dispinterface;
      d->loc = tok_.loc;
      d->name = ident("an interface name");
      // A forward declaration is added to decls like a definition, because its position inside the
      // library can fix the index of the type; see run().
      if (is_punct(";")) {
        advance();
        d->forward = true;
        add(d);
        return;
      }
      if (d->kind == DeclKind::interface) {
        if (is_punct(":")) {
          advance();
          d->base_loc = tok_.loc;
          d->base = ident("a base interface");
        }
        expect("{");
        while (!is_punct("}")) {
          if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
          if (is("typedef") || is("const")) fail(tok_.loc, "declarations inside interfaces are not supported");
          Attrs ma = parse_attrs();
          d->methods.push_back(parse_method(std::move(ma)));
        }
        advance();
      } else {
        expect("{");
        // A label stays in force until the next one, and the two kinds may alternate or repeat.
        // Zero stands for "no label seen yet", in which a member is an error.
        int section = 0;  // 1 properties, 2 methods
        while (!is_punct("}")) {
          if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
          if (is("properties") || is("methods")) {
            section = is("properties") ? 1 : 2;
            advance();
            expect(":");
            continue;
          }
          if (is("interface")) fail(tok_.loc, "dispinterface over an interface is not supported");
          if (section == 0) fail(tok_.loc, "expected 'properties:' or 'methods:'" + found());
          Attrs ma = parse_attrs();
          if (section == 1) d->fields.push_back(parse_field(std::move(ma)));
          else d->methods.push_back(parse_method(std::move(ma)));
        }
        advance();
      }
    } else if (kw == "coclass") {
      d->kind = DeclKind::coclass;
      d->loc = tok_.loc;
      d->name = ident("a class name");
      expect("{");
      while (!is_punct("}")) {
        if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
        MemberRefAst m;
        m.attrs = parse_attrs();
        if (is("interface") || is("dispinterface")) {
          m.dispinterface = is("dispinterface");
          advance();
        } else {
          fail(tok_.loc, "expected 'interface' or 'dispinterface'" + found());
        }
        m.loc = tok_.loc;
        m.name = ident("an interface name");
        expect(";");
        d->members.push_back(std::move(m));
      }
      advance();
    } else if (kw == "module") {
      d->kind = DeclKind::module;
      d->loc = tok_.loc;
      d->name = ident("a module name");
      expect("{");
      while (!is_punct("}")) {
        if (tok_.kind == Tok::end) fail(tok_.loc, "expected '}' at end of file");
        ConstAst c;
        c.attrs = parse_attrs();
        if (!is("const")) fail(tok_.loc, "only constants are supported in modules");
        advance();
        c.type = parse_type();
        c.loc = tok_.loc;
        c.name = ident("a constant name");
        expect("=");
        // Stored as a tree and evaluated in build_module(), because it may name constants of types
        // that are built before this one.
        c.value = expr();
        expect(";");
        d->consts.push_back(std::move(c));
      }
      advance();
    } else if (kw == "enum" || kw == "struct") {
      d->kind = kw == "enum" ? DeclKind::enumeration : DeclKind::record;
      d->loc = tok_.loc;
      d->name = ident("a tag name");
      if (d->kind == DeclKind::enumeration) parse_enum_body(*d);
      else parse_struct_body(*d);
    } else if (kw == "const") {
      fail(kwloc, "constants belong in a module");
    } else {
      fail(kwloc, "unknown declaration '" + kw + "'");
    }
    if (is_punct(";")) advance();
    add(d);
  }

  Lexer lex_;
  // The current token, not yet consumed. The lexer stands directly behind it, which the raw
  // reading of a uuid depends on.
  Token tok_;
  int nesting_ = 0;  // NestingGuard levels open
};

// ---------------------------------------------------------------------------------------------
// Translation into the library

const std::map<std::string, uint16_t> kBuiltins = {
    {"long", kVtI4}, {"unsigned long", kVtUi4}, {"short", kVtI2}, {"unsigned short", kVtUi2},
    {"int", kVtInt}, {"unsigned int", kVtUint}, {"hyper", kVtI8}, {"unsigned hyper", kVtUi8},
    {"__int64", kVtI8}, {"unsigned __int64", kVtUi8}, {"char", kVtI1}, {"unsigned char", kVtUi1},
    {"small", kVtI1}, {"unsigned small", kVtUi1}, {"byte", kVtUi1}, {"boolean", kVtUi1},
    {"float", kVtR4}, {"double", kVtR8}, {"void", kVtVoid}, {"BSTR", kVtBstr}, {"VARIANT", kVtVariant},
    {"VARIANTARG", kVtVariant}, {"VARIANT_BOOL", kVtBool}, {"DATE", kVtDate}, {"CURRENCY", kVtCy},
    {"CY", kVtCy}, {"DECIMAL", kVtDecimal}, {"HRESULT", kVtHresult}, {"SCODE", kVtError},
    {"INT_PTR", kVtIntPtr}, {"LONG_PTR", kVtIntPtr}, {"UINT_PTR", kVtUintPtr}, {"ULONG_PTR", kVtUintPtr},
    {"DWORD_PTR", kVtUintPtr}, {"SIZE_T", kVtUintPtr}, {"LONG", kVtI4}, {"ULONG", kVtUi4}, {"DWORD", kVtUi4},
    {"SHORT", kVtI2}, {"USHORT", kVtUi2}, {"WORD", kVtUi2}, {"INT", kVtInt}, {"UINT", kVtUint},
    {"BYTE", kVtUi1}, {"UCHAR", kVtUi1}, {"CHAR", kVtI1}, {"FLOAT", kVtR4}, {"DOUBLE", kVtR8},
    {"LONGLONG", kVtI8}, {"ULONGLONG", kVtUi8}, {"BOOL", kVtI4}, {"LCID", kVtUi4}, {"LPSTR", kVtLpstr},
    {"LPWSTR", kVtLpwstr}, {"LPOLESTR", kVtLpwstr}, {"LPCSTR", kVtLpstr}, {"LPCWSTR", kVtLpwstr},
    {"LPCOLESTR", kVtLpwstr}, {"IUnknown", kVtUnknown}, {"IDispatch", kVtDispatch}};

// The types that accept an integer constant as it is. VARIANT, currency, floating-point and
// pointer types are missing on purpose of order: to_value() handles them before it asks.
bool is_integer_vt(uint16_t vt) {
  switch (vt) {
    case kVtI1: case kVtI2: case kVtI4: case kVtI8: case kVtUi1: case kVtUi2: case kVtUi4: case kVtUi8:
    case kVtInt: case kVtUint: case kVtIntPtr: case kVtUintPtr: case kVtError: case kVtHresult: case kVtBool:
      return true;
    default:
      return false;
  }
}

struct SizeAlign {
  uint32_t size, align;
};

// The result of eval(). For an integer, d holds the same value as i, so an integer constant can
// initialize a floating-point or currency one without a separate conversion. When is_float is set,
// only d is meaningful.
struct ConstVal {
  bool is_string = false, is_float = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// Turns the syntax tree into the library. A type first gets a place, which fixes its index, and is
// built later; references need only the index, so types can refer to each other in a circle.
// Parser, directory list and Result are held by reference and must outlive the object.
class Builder {
 public:
  Builder(const std::string &file, Parser &p, const std::vector<std::string> &dirs, Result *out)
      : file_(file), p_(p), dirs_(dirs), out_(out), lib_(out->lib) {}

  void run() {
    // The steps below depend on their order: definitions are indexed and imports loaded before any
    // type is built, because building looks names up in both. Places are given before building, so
    // that types declared in the library keep their source order.
    if (!p_.library.present) fail(Loc{1, 1}, "no library declared");
    library_attrs();
    for (auto &d : p_.decls) {
      if (d->forward) {
        // Forward declarations are kept apart from definitions, so several of them for one name,
        // or one beside its definition, are no redefinition.
        forwards_[d->name] = d;
        continue;
      }
      auto it = by_name_.find(d->name);
      if (it != by_name_.end()) fail(d->loc, "redefinition of '" + d->name + "'");
      by_name_[d->name] = d;
    }
    for (auto &[name, loc] : p_.library.importlibs) import_library(name, loc);
    for (auto &d : p_.decls) {
      // Declarations outside the library are passed over here. They enter the output only when a
      // type that is being built refers to them, and then come after those placed in this loop.
      if (!d->in_library) continue;
      if (!d->forward) {
        place(*d);
      } else if (auto it = by_name_.find(d->name); it != by_name_.end()) {
        place(*it->second);  // a forward declaration inside the library fixes the position
      }
    }
    // Only a forward declaration inside the library demands a definition. One outside may stay
    // open; using the name then fails as an unknown type unless an imported library supplies it.
    for (auto &[name, d] : forwards_)
      if (d->in_library && !by_name_.count(name)) fail(d->loc, "interface '" + name + "' is declared but never defined");
    // Building a type can place further ones (declared outside the library, or referenced).
    for (size_t i = 0; i < order_.size(); ++i) build(*order_[i]);
    out_->local_declared.assign(lib_.types.size(), true);
    // The sizes are taken only now, because building can add types up to the last step. Each entry
    // of locations_ then goes to the slot with the index of its type.
    out_->locations.resize(lib_.types.size());
    for (auto &[index, locs] : locations_) out_->locations[static_cast<size_t>(index)] = std::move(locs);
    out_->cpp_quotes = p_.cpp_quotes;
  }

 private:
  // --- attributes ----------------------------------------------------------------------------
  Guid uuid_of(const Attrs &a, const std::string &what, const std::string &name, Loc loc, bool required) {
    const Attr *u = a.find("uuid");
    // A missing uuid is an error only for kinds that need one: the library, interfaces,
    // dispinterfaces and coclasses. Modules, enums, structs and typedefs get the default Guid
    // instead.
    if (!u) {
      if (required) fail(loc, what + " '" + name + "' has no uuid");
      return Guid{};
    }
    std::string raw = u->raw;
    // The uuid may be written with or without quotes. It was read as raw text, so the quotes are
    // still part of it.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    Guid g;
    if (!guid_from_string(raw, &g)) fail(u->arg_loc, "malformed uuid '" + u->raw + "'");
    return g;
  }

  // "1.2" gives major 1 and minor 2, and "3" gives 3 and 0. Without the attribute the caller's
  // values stay as they are. In "1.2.3" the part after the first dot is "2.3", which is refused
  // because it is not all digits.
  void version_of(const Attrs &a, uint16_t *major, uint16_t *minor) {
    const Attr *v = a.find("version");
    if (!v) return;
    const std::string &s = v->raw;
    size_t dot = s.find('.');
    auto num = [&](const std::string &part) -> uint16_t {
      // At most five digits are let through, so std::stoul cannot go out of range; the check after
      // it refuses what is above 65535, such as 70000.
      if (part.empty() || part.size() > 5 || !std::all_of(part.begin(), part.end(), ::isdigit))
        fail(v->arg_loc, "malformed version '" + s + "'");
      unsigned long n = std::stoul(part);
      if (n > 0xffff) fail(v->arg_loc, "malformed version '" + s + "'");
      return static_cast<uint16_t>(n);
    };
    *major = num(dot == std::string::npos ? s : s.substr(0, dot));
    *minor = dot == std::string::npos ? 0 : num(s.substr(dot + 1));
  }

  std::string string_arg(const Attr &a) {
    if (a.arg.size() != 1 || a.arg[0].kind != Tok::string)
      fail(a.arg_loc, "attribute '" + a.name + "' needs a string");
    return a.arg[0].text;
  }
  int64_t int_arg(const Attr &a) {
    if (a.arg.empty()) fail(a.loc, "attribute '" + a.name + "' needs a value");
    // There is no local scope, so a name in the argument must be a constant of a module or enum
    // built so far, or one of the names eval() knows by itself.
    ConstVal v = eval(tokens_expr(a), nullptr);
    if (v.is_string || v.is_float) fail(a.arg_loc, "attribute '" + a.name + "' needs an integer");
    return v.i;
  }
  ExprP tokens_expr(const Attr &a) {
    // Re-parse the attribute's tokens as an expression.
    std::string text;
    for (const auto &t : a.arg) {
      if (t.kind == Tok::string) {
        text += '"';
        for (char c : t.text) {
          if (c == '"' || c == '\\') text += '\\';
          text += c;
        }
        text += '"';
      } else if (t.kind == Tok::number) {
        if (t.is_float) {
          std::ostringstream os;
          // Seventeen significant digits are enough for a double to come back unchanged when the
          // text is read again.
          os.precision(17);
          os << t.dval;
          text += os.str();
          // A whole number prints without a dot, and the lexer would then take it for an integer.
          // 2.0 prints as "2" and is completed to "2.0", so it stays floating-point.
          if (os.str().find_first_of(".eE") == std::string::npos) text += ".0";
        } else {
          // Printed as unsigned so that the text is one number token. A stored -1 becomes
          // 18446744073709551615, which the lexer turns back into the same 64 bits.
          text += std::to_string(static_cast<unsigned long long>(t.ival));
        }
      } else {
        text += t.text;
      }
      // Keeps neighbouring tokens apart; without the blank, two names in a row would be read as
      // one.
      text += ' ';
    }
    return sub_expr(text, a.arg_loc);
  }
  ExprP sub_expr(const std::string &text, Loc loc) {
    // A tiny second parser for attribute arguments: reuse the expression grammar on a fresh lexer.
    struct P {
      Lexer lex;
      Token tok;
      Loc base;
      int nesting = 0;
      explicit P(const std::string &s, Loc b) : lex(s), base(b) { tok = lex.next(); }
      void adv() { tok = lex.next(); }
      // Positions inside the rebuilt text have no meaning in the source file. Nodes and errors
      // therefore carry the place of the attribute's argument, and name tokens get it too, because
      // eval() reports an unknown constant at its token.
      Loc at() const { return base; }
      ExprP prim() {
        auto e = std::make_shared<Expr>();
        e->loc = at();
        if (tok.kind == Tok::number) { e->kind = Expr::num; e->tok = tok; adv(); }
        else if (tok.kind == Tok::string) { e->kind = Expr::str; e->tok = tok; adv(); }
        else if (tok.kind == Tok::ident) { e->kind = Expr::ident; e->tok = tok; e->tok.loc = at(); adv(); }
        else if (tok.kind == Tok::punct && tok.text == "(") {
          NestingGuard nest(nesting, at());
          adv(); e = bin(0); if (tok.text != ")") fail(at(), "expected ')'"); adv();
        } else if (tok.kind == Tok::punct && (tok.text == "-" || tok.text == "~" || tok.text == "+")) {
          NestingGuard nest(nesting, at());
          e->kind = Expr::unary; e->op = tok.text; adv(); e->a = prim(); e = with_depth(std::move(e));
        } else fail(at(), "expected an expression");
        return e;
      }
      ExprP bin(int level) {
        static const std::vector<std::vector<std::string>> ops = {
            {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        // 6 is the number of rows in ops and must change with it. The rows have the same order as
        // in Parser::binary(), so an argument groups like an expression elsewhere.
        if (level == 6) return prim();
        ExprP lhs = bin(level + 1);
        while (tok.kind == Tok::punct && std::find(ops[level].begin(), ops[level].end(), tok.text) != ops[level].end()) {
          auto e = std::make_shared<Expr>();
          e->kind = Expr::binary; e->op = tok.text; e->loc = at(); adv();
          e->a = lhs; e->b = bin(level + 1); lhs = with_depth(std::move(e));
        }
        return lhs;
      }
    } p(text, loc);
    ExprP e = p.bin(0);
    // The whole argument must be one expression: "1 2" stops after the 1 and is refused here.
    if (p.tok.kind != Tok::end) fail(loc, "malformed attribute argument");
    return e;
  }

  void library_attrs() {
    const auto &L = p_.library;
    lib_.name = L.name;
    lib_.libid = uuid_of(L.attrs, "library", L.name, L.loc, true);
    version_of(L.attrs, &lib_.major, &lib_.minor);
    if (const Attr *a = L.attrs.find("lcid")) lib_.lcid = static_cast<uint32_t>(int_arg(*a));
    if (const Attr *a = L.attrs.find("helpstring")) lib_.doc = string_arg(*a);
    if (const Attr *a = L.attrs.find("helpfile")) lib_.helpfile = string_arg(*a);
    if (const Attr *a = L.attrs.find("helpcontext")) lib_.helpctx = static_cast<uint32_t>(int_arg(*a));
    // Goes together with the layout used further down: pointers and vtable slots take 8 bytes in
    // size_of(), build_interface() and chain_of_import().
    lib_.syskind = kSysWin64;
    lib_.flags = kLfHasDiskImage;
    if (L.attrs.has("restricted")) lib_.flags |= kLfRestricted;
    if (L.attrs.has("control")) lib_.flags |= kLfControl;
    if (L.attrs.has("hidden")) lib_.flags |= kLfHidden;
  }

  // --- imports -------------------------------------------------------------------------------
  // The first candidate that is a regular file: a name with a NUL, or one that names a folder,
  // finds nothing.
  std::optional<std::string> find_import(const std::string &name) {
    // The C functions that take a path stop at a NUL, so a name with one inside would look up a
    // different, shorter path.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> candidates;
    // The candidates are tried in this order: the name itself if it is absolute, the import
    // directories as given, the directory of the source file, and last the share directory next to
    // that of the executable.
    if (!name.empty() && name[0] == '/') candidates.push_back(name);
    for (const auto &d : dirs_) candidates.push_back(d + "/" + name);
    // "x/y/a.idl" gives "x/y"; a file name without a slash gives the current directory.
    std::string dir = file_.find('/') == std::string::npos ? "." : file_.substr(0, file_.rfind('/'));
    candidates.push_back(dir + "/" + name);
    char exe[4096];
    // readlink does not end its result with a NUL, so one byte of the buffer is kept free for the
    // one added below. On failure it returns -1, and this candidate is left out.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = 0;
      std::string e(exe);
      // Two path components are cut off: an executable /opt/w/bin/tool leads to /opt/w/share/
      // followed by the name.
      std::string bin = e.substr(0, e.rfind('/'));
      candidates.push_back(bin.substr(0, bin.rfind('/')) + "/share/" + name);
    }
    for (const auto &c : candidates) {
      std::error_code ec;
      // With the error_code argument a path that cannot be examined counts as no match and throws
      // nothing, so the search goes on.
      if (!std::filesystem::is_regular_file(c, ec)) continue;
      std::ifstream f(c, std::ios::binary);
      if (f) return c;
    }
    return std::nullopt;
  }

  // Returns the index of the import and loads a library only once per name, so naming it again
  // returns the earlier index. The new entry goes to lib_.imports and out_->imports together; both
  // lists must keep the same order, since one index is used for both.
  int import_library(const std::string &name, Loc loc) {
    for (size_t i = 0; i < out_->imports.size(); ++i)
      if (out_->imports[i].file == name) return static_cast<int>(i);
    auto path = find_import(name);
    if (!path) fail(loc, "cannot find imported type library '" + name + "'");
    std::ifstream f(*path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LoadedImport li;
    li.file = name;
    if (deserialize(bytes.data(), bytes.size(), &li.lib) != ReadStatus::ok)
      fail(loc, "'" + *path + "' is not a readable type library");
    Import im;
    im.file = name;
    im.libid = li.lib.libid;
    im.major = li.lib.major;
    im.minor = li.lib.minor;
    im.lcid = li.lib.lcid;
    lib_.imports.push_back(im);
    out_->imports.push_back(std::move(li));
    return static_cast<int>(out_->imports.size() - 1);
  }

  // What a name stands for. With import at -1 decl is set and lib is null; otherwise lib and index
  // name a type in an imported library.
  struct Found {
    int import = -1;     // -1: local
    DeclAst *decl = nullptr;
    // Points into out_->imports. Loading another library can move that vector's elements, so a
    // Found must not be kept across import_library(); lookup_or_std() searches again after it.
    const Library *lib = nullptr;
    uint32_t index = 0;  // in lib
  };

  std::optional<Found> lookup(const std::string &name) {
    // Local definitions come before imported ones, and imports are searched in the order they were
    // loaded, so the first match hides the later ones. Forward declarations are not found here.
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return Found{-1, it->second.get(), nullptr, 0};
    for (size_t i = 0; i < out_->imports.size(); ++i) {
      const Library &L = out_->imports[i].lib;
      for (size_t t = 0; t < L.types.size(); ++t)
        if (L.types[t].name == name) return Found{static_cast<int>(i), nullptr, &L, static_cast<uint32_t>(t)};
    }
    return std::nullopt;
  }

  // Finds a name, importing the standard library for IUnknown and IDispatch when nothing declares them.
  std::optional<Found> lookup_or_std(const std::string &name, Loc loc) {
    auto f = lookup(name);
    if (!f && (name == "IUnknown" || name == "IDispatch" || name == "IEnumVARIANT")) {
      import_library("stdole2.tlb", loc);
      f = lookup(name);
    }
    return f;
  }

  // Returns the index of the reference in lib_.refs, which the type descriptions store as href.
  // One target gets one entry, however often it is used. For a local type this also gives it a
  // place, which is how declarations outside the library get into the output.
  uint32_t ref_to(const Found &f) {
    TypeRef r;
    if (f.import < 0) {
      r.import = -1;
      r.index = static_cast<uint32_t>(place(*f.decl));
      r.name = f.decl->name;
    } else {
      r.import = f.import;
      r.index = f.index;
      r.guid = f.lib->types[f.index].guid;
      r.name = f.lib->types[f.index].name;
    }
    for (size_t i = 0; i < lib_.refs.size(); ++i) {
      const TypeRef &o = lib_.refs[i];
      if (o.import == r.import && o.index == r.index) return static_cast<uint32_t>(i);
    }
    lib_.refs.push_back(r);
    return static_cast<uint32_t>(lib_.refs.size() - 1);
  }

  // Gives a declaration its index, once. order_ and lib_.types grow together, so order_[i] is the
  // declaration behind lib_.types[i]. Growing can move the elements of lib_.types, so no reference
  // into it may be held across a call that can place types.
  int place(DeclAst &d) {
    if (d.index >= 0) return d.index;
    d.index = static_cast<int>(lib_.types.size());
    lib_.types.emplace_back();
    order_.push_back(&d);
    return d.index;
  }

  // --- types ---------------------------------------------------------------------------------
  // Kind and properties of what a USERDEFINED reference names.
  uint16_t ref_kind(const Found &f) {
    // A local kind comes from the declaration and not from lib_.types, where the entry stays blank
    // until the type is built.
    if (f.import >= 0) return f.lib->types[f.index].kind;
    switch (f.decl->kind) {
      case DeclKind::interface: return kTkInterface;
      case DeclKind::dispinterface: return kTkDispatch;
      case DeclKind::coclass: return kTkCoclass;
      case DeclKind::module: return kTkModule;
      case DeclKind::enumeration: return kTkEnum;
      case DeclKind::record: return kTkRecord;
      case DeclKind::alias: return kTkAlias;
    }
    return kTkInterface;
  }

  // Turns a written type into its description from the inside out: the named type, then one layer
  // for each star, then the array. "long *a[4]" becomes an array of 4 pointers to long.
  TypeDesc resolve(const TypeAst &t) {
    TypeDesc base;
    int ptr = t.ptr;
    if (t.base == "SAFEARRAY") {
      base.vt = kVtSafeArray;
      TypeDesc elem = resolve(*t.elem);
      if (elem.vt == kVtVoid || elem.vt == kVtHresult) fail(t.elem->loc, "invalid SAFEARRAY element type");
      base.inner = std::make_shared<TypeDesc>(elem);
    } else if (auto b = kBuiltins.find(t.base); b != kBuiltins.end() && !by_name_.count(t.base)) {
      base.vt = b->second;
      if (base.vt == kVtUnknown || base.vt == kVtDispatch) {
        // An interface pointer is one automation type in itself, so the first star is used up:
        // "IDispatch *" gives kVtDispatch with no pointer layer, and "IDispatch **" gives a
        // pointer to kVtDispatch.
        if (ptr == 0) fail(t.loc, "interface '" + t.base + "' used by value");
        --ptr;
      }
    } else if (auto b2 = kBuiltins.find(t.base); b2 != kBuiltins.end() &&
                                                 (b2->second == kVtUnknown || b2->second == kVtDispatch)) {
      // The standard library declares IUnknown and IDispatch itself; a pointer to them is still
      // the automation type.
      base.vt = b2->second;
      if (ptr == 0) fail(t.loc, "interface '" + t.base + "' used by value");
      --ptr;
    } else {
      auto f = lookup(t.base);
      if (!f) fail(t.loc, "unknown type '" + t.base + "'");
      uint16_t k = ref_kind(*f);
      if (k == kTkModule || k == kTkCoclass) fail(t.loc, "'" + t.base + "' is not a type");
      if ((k == kTkInterface || k == kTkDispatch) && ptr == 0)
        fail(t.loc, "interface '" + t.base + "' used by value");
      base.vt = kVtUserDefined;
      // The named type gets a place but is not built here. Two interfaces can therefore use each
      // other as parameter types without the cycle check in build() refusing them.
      base.href = ref_to(*f);
    }
    for (int i = 0; i < ptr; ++i) {
      TypeDesc p;
      p.vt = kVtPtr;
      p.inner = std::make_shared<TypeDesc>(base);
      base = p;
    }
    if (t.array) {
      TypeDesc a;
      a.vt = kVtCArray;
      a.count = t.array;
      a.inner = std::make_shared<TypeDesc>(base);
      base = a;
    }
    return base;
  }

  // Size and alignment in bytes for the 64-bit layout. A record as a member is laid out by its own
  // size, while a pointer to it takes 8 bytes and does not need the record to be built.
  SizeAlign size_of(const TypeDesc &t, Loc loc) {
    switch (t.vt) {
      case kVtI1: case kVtUi1: return {1, 1};
      case kVtI2: case kVtUi2: case kVtBool: return {2, 2};
      case kVtI4: case kVtUi4: case kVtInt: case kVtUint: case kVtR4: case kVtError: case kVtHresult:
        return {4, 4};
      case kVtI8: case kVtUi8: case kVtR8: case kVtCy: case kVtDate: return {8, 8};
      case kVtDecimal: return {16, 8};
      case kVtVariant: return {24, 8};
      case kVtUserDefined: {
        const TypeRef &r = lib_.refs[t.href];
        if (r.import >= 0) {
          const TypeInfo &ti = out_->imports[r.import].lib.types[r.index];
          if (ti.kind == kTkInterface || ti.kind == kTkDispatch) return {8, 8};
          // The alignment is a divisor in build_record(), so a 0 from an imported library is
          // raised to 1.
          return {ti.size, std::max<uint32_t>(ti.align, 1)};
        }
        DeclAst &d = *order_[r.index];
        if (d.kind == DeclKind::enumeration) return {4, 4};
        if (d.kind == DeclKind::record || d.kind == DeclKind::alias) {
          build(d);
          const TypeInfo &ti = lib_.types[r.index];
          return {ti.size, std::max<uint32_t>(ti.align, 1)};
        }
        return {8, 8};
      }
      case kVtCArray: {
        SizeAlign e = size_of(*t.inner, loc);
        // An array multiplies the size but keeps the alignment of its element: 10 longs take 40
        // bytes and align to 4.
        return {e.size * t.count, e.align};
      }
      case kVtVoid: fail(loc, "'void' is not a value type");
      default: return {8, 8};  // pointers, strings, interfaces, arrays
    }
  }

  // Evaluates a constant expression. scope holds the enumerators seen so far in the enum being
  // built, and is null elsewhere. A name is searched for in scope, then among the constants of the
  // types built so far, then among the fixed names below.
  ConstVal eval(const ExprP &e, const std::map<std::string, int64_t> *scope) {
    ConstVal v;
    switch (e->kind) {
      case Expr::num:
        v.is_float = e->tok.is_float;
        v.i = e->tok.ival;
        v.d = e->tok.is_float ? e->tok.dval : static_cast<double>(e->tok.ival);
        return v;
      case Expr::str:
        v.is_string = true;
        v.s = e->tok.text;
        return v;
      case Expr::ident: {
        const std::string &n = e->tok.text;
        if (scope) {
          auto it = scope->find(n);
          if (it != scope->end()) {
            v.i = it->second;
            v.d = static_cast<double>(v.i);
            return v;
          }
        }
        auto it = constants_.find(n);
        if (it != constants_.end()) return it->second;
        // The standard member ids, which IDL files take from the imported system IDL.
        static const std::map<std::string, int64_t> kDispids = {
            {"DISPID_UNKNOWN", -1}, {"DISPID_VALUE", 0},        {"DISPID_PROPERTYPUT", -3},
            {"DISPID_NEWENUM", -4}, {"DISPID_EVALUATE", -5},    {"DISPID_CONSTRUCTOR", -6},
            {"DISPID_DESTRUCTOR", -7}, {"DISPID_COLLECT", -8}};
        if (auto d = kDispids.find(n); d != kDispids.end()) { v.i = d->second; v.d = static_cast<double>(v.i); return v; }
        // The two spellings of true differ: TRUE is 1 and VARIANT_TRUE is -1. A constant of the
        // same name in the source takes precedence, as constants_ was searched before.
        if (n == "TRUE" || n == "VARIANT_TRUE") { v.i = n == "TRUE" ? 1 : -1; v.d = v.i; return v; }
        if (n == "FALSE" || n == "VARIANT_FALSE") return v;
        fail(e->tok.loc, "unknown constant '" + n + "'");
      }
      case Expr::unary: {
        ConstVal a = eval(e->a, scope);
        if (a.is_string) fail(e->loc, "invalid operand");
        if (e->op == "-") { a.i = -a.i; a.d = -a.d; }
        else if (e->op == "~") { if (a.is_float) fail(e->loc, "invalid operand"); a.i = ~a.i; a.d = a.i; }
        else if (e->op == "!") { a.i = !a.i; a.d = a.i; a.is_float = false; }
        return a;
      }
      case Expr::binary: {
        ConstVal a = eval(e->a, scope), b = eval(e->b, scope);
        if (a.is_string || b.is_string) fail(e->loc, "invalid operand");
        bool fl = a.is_float || b.is_float;
        // One floating-point operand makes the whole operation floating-point, and only the four
        // basic operations are defined for that; remainder, shifts and bit operations are refused.
        if (fl && e->op != "+" && e->op != "-" && e->op != "*" && e->op != "/") fail(e->loc, "invalid operand");
        v.is_float = fl;
        if (e->op == "+") { v.i = a.i + b.i; v.d = a.d + b.d; }
        else if (e->op == "-") { v.i = a.i - b.i; v.d = a.d - b.d; }
        else if (e->op == "*") { v.i = a.i * b.i; v.d = a.d * b.d; }
        else if (e->op == "/" || e->op == "%") {
          // Only integer division needs the check, since it has no result for 0. Floating-point
          // division by zero follows the usual rules and gives an infinity or a NaN.
          if (!fl && b.i == 0) fail(e->loc, "division by zero");
          if (e->op == "/") { v.i = fl ? 0 : a.i / b.i; v.d = a.d / b.d; }
          else v.i = a.i % b.i;
        } else if (e->op == "|") v.i = a.i | b.i;
        else if (e->op == "&") v.i = a.i & b.i;
        else if (e->op == "^") v.i = a.i ^ b.i;
        else if (e->op == "<<") v.i = static_cast<int64_t>(static_cast<uint64_t>(a.i) << (b.i & 63));
        else if (e->op == ">>") v.i = a.i >> (b.i & 63);
        // Takes the place of the floating-point result computed beside the integer one. 7/2 leaves
        // 3 in i and 3.5 in d; this sets d to 3.0, so a double constant gets the value of the
        // integer division.
        if (!fl) v.d = static_cast<double>(v.i);
        return v;
      }
    }
    return v;
  }

  // The automation type a default value or constant is stored as, for a declared type.
  uint16_t value_vt(const TypeDesc &t) {
    if (t.vt == kVtUserDefined) {
      const TypeRef &r = lib_.refs[t.href];
      uint16_t k = r.import >= 0 ? out_->imports[r.import].lib.types[r.index].kind : ref_kind(Found{-1, order_[r.index]});
      if (k == kTkEnum) return kVtI4;
      if (k == kTkAlias) {
        if (r.import >= 0) return value_vt(out_->imports[r.import].lib.types[r.index].alias);
        build(*order_[r.index]);
        return value_vt(lib_.types[r.index].alias);
      }
      // Records and interfaces have no constant form. The empty type matches none of the cases in
      // to_value(), so a value for them ends in one of its "does not fit" errors.
      return kVtEmpty;
    }
    return t.vt;
  }

  // Converts a constant into the form stored for the declared type or refuses it. The order of the
  // tests matters: floating-point and currency targets take integers too, so they come before the
  // line that refuses floating-point values for everything else.
  Value to_value(const ConstVal &c, const TypeDesc &declared, Loc loc) {
    Value v;
    uint16_t vt = value_vt(declared);
    if (c.is_string) {
      if (vt != kVtBstr && vt != kVtLpstr && vt != kVtLpwstr && vt != kVtVariant)
        fail(loc, "a string does not fit this type");
      // A VARIANT has no fixed type, so the constant decides: a string is stored as BSTR, a
      // floating-point number as R8 and an integer as I4.
      v.vt = vt == kVtVariant ? uint16_t{kVtBstr} : vt;
      v.s = c.s;
      return v;
    }
    if (vt == kVtR4 || vt == kVtR8 || vt == kVtDate || (vt == kVtVariant && c.is_float)) {
      v.vt = vt == kVtVariant ? uint16_t{kVtR8} : vt;
      v.d = c.d;
      return v;
    }
    if (vt == kVtCy) {
      v.vt = kVtCy;
      // Currency is an integer counting ten-thousandths: 1.5 is stored as 15000. The cast cuts off
      // what is left after the fourth decimal place.
      v.i = static_cast<int64_t>(c.d * 10000.0);
      return v;
    }
    if (c.is_float) fail(loc, "a floating-point value does not fit this type");
    if (vt == kVtVariant) vt = kVtI4;
    if (vt == kVtPtr || vt == kVtUnknown || vt == kVtDispatch) {
      if (c.i != 0) fail(loc, "only 0 fits a pointer");
      v.vt = vt == kVtPtr ? uint16_t{kVtI4} : vt;
      return v;
    }
    if (!is_integer_vt(vt)) fail(loc, "an integer does not fit this type");
    v.vt = vt;
    v.i = c.i;
    // An automation boolean is 0 or -1, so any value other than zero, such as 1, is stored as -1.
    if (vt == kVtBool) v.i = c.i ? -1 : 0;
    return v;
  }

  // --- interfaces ----------------------------------------------------------------------------
  // Number of vtable slots, depth of inheritance and whether the chain reaches IDispatch, for a
  // local or an imported interface.
  struct Chain {
    uint32_t slots = 0;
    int depth = 0;
    bool dispatch = false;
  };

  Chain chain_of_import(const Library &L, uint32_t index, int guard = 0) {
    const TypeInfo &t = L.types[index];
    Chain c;
    // vft is the size of the vtable in bytes and includes inherited slots, so 56 means the 7 slots
    // of IDispatch.
    c.slots = t.vft / 8;
    if (t.name == "IDispatch") c.dispatch = true;
    // The limit ends the recursion if the base types in an imported file form a circle.
    if (!t.impls.empty() && guard < 64) {
      const TypeRef &r = L.refs[t.impls[0].href];
      if (r.import < 0 && r.index < L.types.size()) {
        Chain b = chain_of_import(L, r.index, guard + 1);
        c.depth = b.depth + 1;
        c.dispatch = c.dispatch || b.dispatch;
      } else {
        // The base lies in yet another library, which is not opened from here. The depth is
        // therefore counted as 1, and the link to IDispatch is inferred from the name of the
        // reference, the kind of the type or its dual flag.
        c.depth = 1;
        c.dispatch = c.dispatch || r.name == "IDispatch" || t.kind == kTkDispatch || (t.flags & kTfDual);
      }
    }
    return c;
  }

  Chain chain_of(const Found &f) {
    if (f.import >= 0) return chain_of_import(*f.lib, f.index);
    DeclAst &d = *f.decl;
    if (d.kind == DeclKind::dispinterface) return Chain{7, 1, true};
    // For a local interface the chain is known only once it is built, as build_interface() stores
    // it in chains_. This makes bases complete before the interfaces derived from them, whatever
    // their order in the source.
    build(d);
    return chains_[&d];
  }

  std::map<DeclAst *, Chain> chains_;
  std::map<int, TypeLocations> locations_;

  // Builds a type once, on demand. Besides the loop in run(), the methods that need a finished
  // type call it: for the layout of a record or alias, the value type of an alias, or the vtable
  // of a base.
  void build(DeclAst &d) {
    if (d.built) return;
    // With "interface A : B" and "interface B : A", building A asks for the chain of B, which asks
    // for that of A while A is still marked as building. Without this test the calls would recurse
    // without end.
    if (d.building) fail(d.loc, "'" + d.name + "' depends on itself");
    d.building = true;
    if (d.index < 0) place(d);
    // Filled as a local object and moved into lib_.types at the end, because resolving members can
    // place further types and so move the elements of that vector.
    TypeInfo t;
    t.name = d.name;
    if (const Attr *a = d.attrs.find("helpstring")) t.doc = string_arg(*a);
    if (const Attr *a = d.attrs.find("helpcontext")) t.helpctx = static_cast<uint32_t>(int_arg(*a));
    version_of(d.attrs, &t.major, &t.minor);
    if (d.attrs.has("hidden")) t.flags |= kTfHidden;
    if (d.attrs.has("restricted")) t.flags |= kTfRestricted;
    switch (d.kind) {
      case DeclKind::interface: build_interface(d, t); break;
      case DeclKind::dispinterface: build_dispinterface(d, t); break;
      case DeclKind::coclass: build_coclass(d, t); break;
      case DeclKind::module: build_module(d, t); break;
      case DeclKind::enumeration: build_enum(d, t); break;
      case DeclKind::record: build_record(d, t); break;
      case DeclKind::alias: build_alias(d, t); break;
    }
    lib_.types[d.index] = std::move(t);
    TypeLocations &locs = locations_[d.index];
    locs.decl = {d.loc.line, d.loc.col};
    // The positions follow the order of the methods and their parameters, so the entries match
    // t.funcs and the parameters of each function by index.
    for (const MethodAst &m : d.methods) {
      locs.funcs.push_back({m.loc.line, m.loc.col});
      auto &params = locs.params.emplace_back();
      for (const ParamAst &pa : m.params) params.push_back({pa.loc.line, pa.loc.col});
    }
    d.building = false;
    d.built = true;
  }

  int32_t id_attr(const Attrs &a) {
    const Attr *id = a.find("id");
    // The cast keeps the low 32 bits, so an id written as 0xFFFFFFFC becomes -4, the value of
    // DISPID_NEWENUM. Zero is also a valid id, so callers test for the attribute before they use
    // the result.
    return id ? static_cast<int32_t>(int_arg(*id)) : 0;
  }

  // Translates one method for both kinds of interface. dispatch_only marks members reached through
  // Invoke, and automation turns on the rules for dual and oleautomation interfaces. The slot
  // offset and the member id are left to the caller, since they depend on the place in the
  // interface.
  Func build_method(const MethodAst &m, bool dispatch_only, bool automation, const std::string &owner) {
    Func f;
    f.name = m.name;
    if (const Attr *a = m.attrs.find("helpstring")) f.doc = string_arg(*a);
    if (const Attr *a = m.attrs.find("helpcontext")) f.helpctx = static_cast<uint32_t>(int_arg(*a));
    int kinds = m.attrs.has("propget") + m.attrs.has("propput") + m.attrs.has("propputref");
    if (kinds > 1) fail(m.loc, "method '" + m.name + "' has more than one property attribute");
    f.invkind = m.attrs.has("propget") ? kInvokePropGet
                : m.attrs.has("propput") ? kInvokePropPut
                : m.attrs.has("propputref") ? kInvokePropPutRef
                : kInvokeFunc;
    f.funckind = dispatch_only ? kFuncDispatch : kFuncPureVirtual;
    f.callconv = kCcStdcall;
    if (m.attrs.has("restricted")) f.flags |= kFfRestricted;
    if (m.attrs.has("hidden")) f.flags |= kFfHidden;
    if (m.attrs.has("source")) f.flags |= kFfSource;
    if (m.attrs.has("bindable")) f.flags |= kFfBindable;
    if (m.attrs.has("defaultcollelem")) f.flags |= kFfDefaultCollElem;
    f.ret = resolve(m.ret);
    if (automation && f.ret.vt != kVtHresult && !dispatch_only)
      fail(m.ret.loc, "method '" + m.name + "' of automation interface '" + owner + "' must return HRESULT");
    bool seen_optional = false;
    std::set<std::string> names;
    for (size_t i = 0; i < m.params.size(); ++i) {
      const ParamAst &pa = m.params[i];
      Param p;
      p.name = pa.name;
      if (!names.insert(pa.name).second) fail(pa.loc, "duplicate parameter '" + pa.name + "'");
      p.type = resolve(pa.type);
      if (p.type.vt == kVtVoid) fail(pa.type.loc, "parameter '" + pa.name + "' cannot be void");
      bool in = pa.attrs.has("in"), out = pa.attrs.has("out"), retval = pa.attrs.has("retval");
      // A parameter with neither direction counts as [in].
      if (!in && !out) in = true;
      if (in) p.flags |= kParamIn;
      if (out) p.flags |= kParamOut;
      if (pa.attrs.has("lcid")) p.flags |= kParamLcid;
      // A single interface pointer is no kVtPtr after resolve(), so an [out] interface parameter
      // must be written with two stars, as in "IDispatch **".
      if (out && p.type.vt != kVtPtr) fail(pa.loc, "[out] parameter '" + pa.name + "' must be a pointer");
      if (retval) {
        if (!out) fail(pa.loc, "[retval] parameter '" + pa.name + "' must be [out]");
        if (i + 1 != m.params.size()) fail(pa.loc, "[retval] parameter '" + pa.name + "' must be the last one");
        if (f.invkind == kInvokePropPut || f.invkind == kInvokePropPutRef)
          fail(pa.loc, "a property put cannot have a [retval] parameter");
        p.flags |= kParamRetval;
      }
      bool optional = pa.attrs.has("optional");
      const Attr *def = pa.attrs.find("defaultvalue");
      if (optional || def) {
        p.flags |= kParamOpt;
        seen_optional = true;
        // Only optional parameters without a default are counted. Those with a default have the
        // optional flag as well and are told apart by kParamHasDefault.
        if (!def) ++f.params_opt;
      } else if (seen_optional && !retval && !(p.flags & kParamLcid) &&
                 !((f.invkind & (kInvokePropPut | kInvokePropPutRef)) && i + 1 == m.params.size())) {
        // Three kinds of parameter may follow an optional one and do not get here: [retval],
        // [lcid], and the last parameter of a property put, which carries the new value.
        fail(pa.loc, "required parameter '" + pa.name + "' follows an optional one");
      }
      if (def) {
        p.flags |= kParamHasDefault;
        if (def->arg.empty()) fail(def->loc, "[defaultvalue] needs a value");
        // The value is checked against the resolved type, so "defaultvalue("x")" on a long is
        // refused at the place of the argument.
        p.def = to_value(eval(tokens_expr(*def), nullptr), p.type, def->arg_loc);
      }
      f.params.push_back(std::move(p));
    }
    if ((f.invkind == kInvokePropPut || f.invkind == kInvokePropPutRef) && f.params.empty())
      fail(m.loc, "property put '" + m.name + "' needs a parameter");
    if (f.invkind == kInvokePropGet && !dispatch_only && automation &&
        (f.params.empty() || !(f.params.back().flags & kParamRetval)))
      fail(m.loc, "property get '" + m.name + "' needs an [out, retval] parameter");
    return f;
  }

  // Member ids: explicit [id], else the convention 0x60000000 | depth << 16 | index, shared by the
  // get and put of one property.
  void assign_ids(DeclAst &d, TypeInfo &t, int depth) {
    // Must run after all methods are translated, because t.funcs[i] and d.methods[i] are taken as
    // the same method. At depth 2 the method with index 3 gets 0x60020003 when it has no id of its
    // own.
    std::map<std::string, int32_t> prop_ids;
    // The kind of call is part of the key: a get and a put of one property may share an id, while
    // two gets with the same id are refused.
    std::set<std::pair<int32_t, uint16_t>> seen;
    for (size_t i = 0; i < d.methods.size(); ++i) {
      Func &f = t.funcs[i];
      const MethodAst &m = d.methods[i];
      if (m.attrs.has("id")) {
        f.memid = id_attr(m.attrs);
      } else if (f.invkind != kInvokeFunc && prop_ids.count(f.name)) {
        f.memid = prop_ids[f.name];
      } else {
        f.memid = static_cast<int32_t>(0x60000000u | (static_cast<uint32_t>(depth) << 16) | static_cast<uint32_t>(i));
      }
      // emplace keeps the first id stored for a name, so a later accessor of the property without
      // an id of its own takes that one.
      if (f.invkind != kInvokeFunc) prop_ids.emplace(f.name, f.memid);
      if (!seen.insert({f.memid, f.invkind}).second)
        fail(m.loc, "duplicate id of '" + m.name + "' in '" + d.name + "'");
    }
  }

  // The base is settled first, because slot offsets and default ids go on from its slots and
  // depth. The finished chain is stored at the end for interfaces derived from this one.
  void build_interface(DeclAst &d, TypeInfo &t) {
    t.kind = kTkInterface;
    t.guid = uuid_of(d.attrs, "interface", d.name, d.loc, true);
    bool dual = d.attrs.has("dual");
    bool automation = dual || d.attrs.has("oleautomation");
    if (dual) t.flags |= kTfDual | kTfOleAutomation;
    else if (automation) t.flags |= kTfOleAutomation;
    if (d.attrs.has("nonextensible")) t.flags |= kTfNonExtensible;
    Chain c;
    if (!d.base.empty()) {
      auto f = lookup_or_std(d.base, d.base_loc);
      if (!f) fail(d.base_loc, "unknown base interface '" + d.base + "'");
      if (f->import < 0 && f->decl == &d) fail(d.base_loc, "'" + d.name + "' depends on itself");
      uint16_t k = ref_kind(*f);
      // A base from an imported library may also have the dispatch kind; a dispinterface declared
      // in this source is refused as a base.
      if (k != kTkInterface && !(k == kTkDispatch && f->import >= 0)) fail(d.base_loc, "'" + d.base + "' is not an interface");
      Chain b = chain_of(*f);
      c.slots = b.slots;
      c.depth = b.depth + 1;
      c.dispatch = b.dispatch || d.base == "IDispatch";
      t.impls.push_back(ImplType{ref_to(*f), 0});
    } else if (d.name != "IUnknown") {
      fail(d.loc, "interface '" + d.name + "' needs a base interface");
    }
    // The dispatch half of a dual interface uses the inherited IDispatch slots, so IDispatch must
    // be somewhere in the chain of bases.
    if (dual && !c.dispatch) fail(d.loc, "dual interface '" + d.name + "' must derive from IDispatch");
    if (c.dispatch) t.flags |= kTfDispatchable;
    // A slot's byte offset is a 16-bit signed value in the type information (FUNCDESC::oVft).
    if (c.slots + d.methods.size() > kMaxVtableSlots)
      fail(d.loc, "interface '" + d.name + "' needs " + std::to_string(c.slots + d.methods.size()) +
                      " vtable slots; a vtable holds at most " + std::to_string(kMaxVtableSlots));
    for (size_t i = 0; i < d.methods.size(); ++i) {
      Func f = build_method(d.methods[i], false, automation, d.name);
      // Own slots follow the inherited ones: with the 7 slots of IDispatch below it, the first
      // method lies at offset 56. The limit checked above is 4096 slots, so the highest offset is
      // 4095 * 8 = 32760 and fits in 16 signed bits.
      f.ovft = static_cast<int16_t>((c.slots + i) * 8);
      t.funcs.push_back(std::move(f));
    }
    assign_ids(d, t, c.depth);
    c.slots += static_cast<uint32_t>(d.methods.size());
    // The size of the whole vtable, inherited slots included. At the limit this is 32768, which
    // fits the unsigned type though it would not fit the signed one of ovft.
    t.vft = static_cast<uint16_t>(c.slots * 8);
    t.size = 8;
    t.align = 8;
    chains_[&d] = c;
  }

  void build_dispinterface(DeclAst &d, TypeInfo &t) {
    t.kind = kTkDispatch;
    t.guid = uuid_of(d.attrs, "dispinterface", d.name, d.loc, true);
    t.flags |= kTfDispatchable;
    // The reference to IDispatch is needed even if the source does not name it; when no
    // declaration or import has it, the standard library is loaded here.
    auto f = lookup_or_std("IDispatch", d.loc);
    if (!f) fail(d.loc, "IDispatch is not declared");
    t.impls.push_back(ImplType{ref_to(*f), 0});
    int32_t next = 0;
    for (const auto &fa : d.fields) {
      Var v;
      v.name = fa.name;
      v.varkind = kVarDispatch;
      v.type = resolve(fa.type);
      v.memid = fa.attrs.has("id") ? id_attr(fa.attrs) : 0x40000000 + next;
      // Advances for members with their own id too, so a default id reflects the position: the
      // third property gets 0x40000002 even if the two before it have explicit ids.
      ++next;
      if (fa.attrs.has("readonly")) v.flags |= kVfReadOnly;
      if (fa.attrs.has("hidden")) v.flags |= kVfHidden;
      if (fa.attrs.has("restricted")) v.flags |= kVfRestricted;
      if (const Attr *a = fa.attrs.find("helpstring")) v.doc = string_arg(*a);
      t.vars.push_back(std::move(v));
    }
    for (size_t i = 0; i < d.methods.size(); ++i) {
      // Members of a dispinterface are reached through Invoke only: they have no vtable slot.
      Func fn = build_method(d.methods[i], true, true, d.name);
      fn.ovft = 0;
      t.funcs.push_back(std::move(fn));
    }
    // The depth is fixed at 1, so methods without an id get 0x60010000 plus their index. The
    // vtable size set below is that of IDispatch alone, as the members have no slots.
    assign_ids(d, t, 1);
    t.vft = 7 * 8;
    t.size = 8;
    t.align = 8;
  }

  void build_coclass(DeclAst &d, TypeInfo &t) {
    t.kind = kTkCoclass;
    t.guid = uuid_of(d.attrs, "coclass", d.name, d.loc, true);
    // A class can be created unless the source says otherwise, so this flag is set when the
    // attribute is missing.
    if (!d.attrs.has("noncreatable")) t.flags |= kTfCanCreate;
    if (d.attrs.has("appobject")) t.flags |= kTfAppObject;
    if (d.attrs.has("control")) t.flags |= kTfControl;
    if (d.attrs.has("licensed")) t.flags |= kTfLicensed;
    if (d.attrs.has("aggregatable")) t.flags |= kTfAggregatable;
    for (const auto &m : d.members) {
      // Also loads the standard library if the class lists IUnknown, IDispatch or IEnumVARIANT and
      // nothing declares them. The entries in t.impls keep the order of the source.
      auto f = lookup_or_std(m.name, m.loc);
      if (!f) fail(m.loc, "unknown interface '" + m.name + "'");
      uint16_t k = ref_kind(*f);
      if (k != kTkInterface && k != kTkDispatch) fail(m.loc, "'" + m.name + "' is not an interface");
      ImplType it;
      it.href = ref_to(*f);
      if (m.attrs.has("default")) it.flags |= kIfDefault;
      if (m.attrs.has("source")) it.flags |= kIfSource;
      if (m.attrs.has("restricted")) it.flags |= kIfRestricted;
      t.impls.push_back(it);
    }
    t.size = 8;
    t.align = 8;
  }

  void build_module(DeclAst &d, TypeInfo &t) {
    t.kind = kTkModule;
    t.guid = uuid_of(d.attrs, "module", d.name, d.loc, false);
    int32_t i = 0;
    std::set<std::string> names;
    for (const auto &c : d.consts) {
      if (!names.insert(c.name).second) fail(c.loc, "redefinition of '" + c.name + "'");
      Var v;
      v.name = c.name;
      v.varkind = kVarConst;
      v.memid = 0x40000000 + i++;
      v.type = resolve(c.type);
      if (const Attr *a = c.attrs.find("helpstring")) v.doc = string_arg(*a);
      ConstVal cv = eval(c.value, nullptr);
      v.value = to_value(cv, v.type, c.value->loc);
      // Makes the constant visible to what is evaluated later, including the next lines of this
      // module: "const long B = A + 1" works if A stands before it. The value is kept as
      // evaluated, before it was converted to the declared type.
      constants_[c.name] = cv;
      t.vars.push_back(std::move(v));
    }
    t.size = 2;
    t.align = 2;
  }

  void build_enum(DeclAst &d, TypeInfo &t) {
    t.kind = kTkEnum;
    t.guid = uuid_of(d.attrs, "enum", d.name, d.loc, false);
    std::map<std::string, int64_t> scope;
    int64_t next = 0;
    int32_t i = 0;
    for (const auto &it : d.items) {
      if (scope.count(it.name)) fail(it.loc, "redefinition of '" + it.name + "'");
      // An enumerator without a value continues from the one before it: { A, B = 5, C } gives 0, 5
      // and 6.
      int64_t val = next;
      if (it.value) {
        ConstVal cv = eval(it.value, &scope);
        if (cv.is_string || cv.is_float) fail(it.value->loc, "enumerator '" + it.name + "' needs an integer");
        val = cv.i;
      }
      // Accepts what fits in 32 bits, signed or unsigned, so both -1 and 0xFFFFFFFF pass. The next
      // line maps them to the same signed value, -1.
      if (val < INT32_MIN || val > static_cast<int64_t>(UINT32_MAX))
        fail(it.loc, "enumerator '" + it.name + "' does not fit in 32 bits");
      val = static_cast<int32_t>(static_cast<uint32_t>(val));
      scope[it.name] = val;
      ConstVal cv;
      cv.i = val;
      cv.d = static_cast<double>(val);
      // Enumerators also go into the table shared by all types, so attributes and constants
      // evaluated later can use them. Inside the enum, scope is searched first, so its own names
      // win.
      constants_[it.name] = cv;
      Var v;
      v.name = it.name;
      v.varkind = kVarConst;
      v.memid = 0x40000000 + i++;
      v.type.vt = kVtInt;
      v.value.vt = kVtI4;
      v.value.i = val;
      if (const Attr *a = it.attrs.find("helpstring")) v.doc = string_arg(*a);
      t.vars.push_back(std::move(v));
      next = val + 1;
    }
    t.size = 4;
    t.align = 4;
  }

  void build_record(DeclAst &d, TypeInfo &t) {
    t.kind = kTkRecord;
    t.guid = uuid_of(d.attrs, "struct", d.name, d.loc, false);
    uint32_t off = 0, align = 1;
    int32_t i = 0;
    std::set<std::string> names;
    for (const auto &fa : d.fields) {
      if (!names.insert(fa.name).second) fail(fa.loc, "duplicate member '" + fa.name + "'");
      Var v;
      v.name = fa.name;
      v.varkind = kVarPerInstance;
      v.memid = 0x40000000 + i++;
      v.type = resolve(fa.type);
      SizeAlign sa = size_of(v.type, fa.type.loc);
      // Rounds the offset up to the alignment of the member. For { char a; double b; short c; } a
      // lies at 0, b moves from 1 to 8, and c follows at 16.
      off = (off + sa.align - 1) / sa.align * sa.align;
      v.oinst = off;
      off += sa.size;
      align = std::max(align, sa.align);
      if (const Attr *a = fa.attrs.find("helpstring")) v.doc = string_arg(*a);
      t.vars.push_back(std::move(v));
    }
    // The size is rounded up to the largest alignment so that the elements of an array stay
    // aligned: the example above ends at 18 and gets size 24. A struct without members has size 0
    // and alignment 1.
    t.size = (off + align - 1) / align * align;
    t.align = static_cast<uint16_t>(align);
  }

  void build_alias(DeclAst &d, TypeInfo &t) {
    t.kind = kTkAlias;
    t.guid = uuid_of(d.attrs, "typedef", d.name, d.loc, false);
    t.alias = resolve(d.alias);
    // Only void itself is refused. "typedef void *P" resolves to a pointer and passes.
    if (t.alias.vt == kVtVoid) fail(d.alias.loc, "typedef of void");
    SizeAlign sa = size_of(t.alias, d.alias.loc);
    t.size = sa.size;
    t.align = static_cast<uint16_t>(sa.align);
  }

  std::string file_;
  Parser &p_;
  const std::vector<std::string> &dirs_;
  Result *out_;
  Library &lib_;
  std::map<std::string, std::shared_ptr<DeclAst>> by_name_;
  std::map<std::string, std::shared_ptr<DeclAst>> forwards_;
  // Declarations by index in lib_.types. run() walks it by index while it grows, and size_of() and
  // value_vt() use it to get from a local reference back to the declaration.
  std::vector<DeclAst *> order_;
  // Grows as modules and enums are built, so what a name resolves to depends on the build order: a
  // constant can be used only after the type that holds it has been reached.
  std::map<std::string, ConstVal> constants_;
};

}  // namespace

// Returns true and fills out, or returns false and fills diag; the other one is left untouched.
// The work is done in a local Result that is moved to out at the end, so the caller never sees a
// half-built library. Exceptions other than CompileError pass through to the caller.
bool compile(const std::string &file, const std::string &source, const std::vector<std::string> &import_dirs,
             Result *out, Diagnostic *diag) {
  Result r;
  try {
    Parser p(source);
    p.parse_file();
    Builder b(file, p, import_dirs, &r);
    b.run();
  } catch (const CompileError &e) {
    diag->file = file;
    diag->line = e.loc.line;
    diag->column = e.loc.col;
    diag->message = e.message;
    return false;
  }
  *out = std::move(r);
  return true;
}

}  // namespace wxidl
