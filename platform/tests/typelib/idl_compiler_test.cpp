// wendax-idl: what it accepts, how it lays out vtables and ids, and its located errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "idl.h"
#include "wx_test.h"

namespace {

using namespace wxtlb;

const std::vector<std::string> kImportDirs = {WX_SHARE_DIR};

bool compile_text(const std::string &text, wxidl::Result *r, wxidl::Diagnostic *d) {
  return wxidl::compile("t.idl", text, kImportDirs, r, d);
}

const TypeInfo *find_type(const Library &lib, const std::string &name) {
  for (const auto &t : lib.types)
    if (t.name == name) return &t;
  return nullptr;
}

struct BadCase {
  const char *source;
  const char *expected;  // "line:column: message"
};

// Printed as its location, which keeps the test names short and stable.
void PrintTo(const BadCase &c, std::ostream *os) {
  std::string e = c.expected;
  *os << e.substr(0, e.find(": "));
}

class MalformedIdl : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedIdl, IsRefusedWithItsLocation) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  ASSERT_FALSE(compile_text(GetParam().source, &r, &d));
  EXPECT_EQ(d.text(), std::string("t.idl:") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedIdl,
    ::testing::Values(
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  interface X : IUnknown { HRESULT M() }\n",
                "3:40: expected ';' before '}'"},
        BadCase{"library L {};", "1:9: library 'L' has no uuid"},
        BadCase{"[uuid(1234-5678)] library L {};", "1:7: malformed uuid '1234-5678'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555), version(1.x)] library L {};",
                "1:54: malformed version '1.x'"},
        BadCase{"[frobnicate] library L {};", "1:2: unknown attribute 'frobnicate'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  \"str\";\n};", "3:3: expected a declaration before a string"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { HRESULT M([in] Widget w); };\n};",
                "4:43: unknown type 'Widget'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556), dual]\n"
                "  interface X : IDispatch { long M(); };\n};",
                "4:29: method 'M' of automation interface 'X' must return HRESULT"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { HRESULT M([out, retval] long *a, [in] long b); };\n};",
                "4:58: [retval] parameter 'a' must be the last one"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { HRESULT M([out] long a); };\n};",
                "4:49: [out] parameter 'a' must be a pointer"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { HRESULT M([in, optional] VARIANT a, [in] long b); };\n};",
                "4:74: required parameter 'b' follows an optional one"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { [id(1)] HRESULT A(); [id(1)] HRESULT B(); };\n};",
                "4:65: duplicate id of 'B' in 'X'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : INowhere { };\n};",
                "4:17: unknown base interface 'INowhere'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  interface X : IUnknown { };\n};",
                "3:13: interface 'X' has no uuid"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  importlib(\"nowhere.tlb\");\n};",
                "3:13: cannot find imported type library 'nowhere.tlb'"},
        // An empty name would name the folder itself.
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  importlib(\"\");\n};",
                "3:13: cannot find imported type library ''"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  module M { const long A = B + 1; };\n};",
                "3:29: unknown constant 'B'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  module M { const long A = \"text\"; };\n};",
                "3:29: a string does not fit this type"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  typedef enum { A, B, A } E;\n};",
                "3:24: redefinition of 'A'"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  typedef struct S { long a; } S;\n  typedef long S;\n};",
                "4:16: redefinition of 'S'"},
        BadCase{"/* never closed\nlibrary", "1:1: unterminated comment"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555), helpstring(\"abc)] library L {};",
                "1:57: unterminated string"},
        BadCase{"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
                "  interface X : IUnknown { HRESULT M([in] IUnknown u); };\n};",
                "4:43: interface 'IUnknown' used by value"}));

TEST(IdlCompiler, LaysOutVtablesIdsAndFlagsOfTheFixture) {
  std::ifstream f(WX_FIXTURE_IDL);
  std::stringstream ss;
  ss << f.rdbuf();
  wxidl::Result r;
  wxidl::Diagnostic d;
  ASSERT_TRUE(wxidl::compile(WX_FIXTURE_IDL, ss.str(), kImportDirs, &r, &d)) << d.text();
  const Library &lib = r.lib;
  EXPECT_EQ(lib.name, "WxFixtureLib");
  EXPECT_EQ(lib.major, 1);
  EXPECT_EQ(lib.minor, 2);
  EXPECT_EQ(lib.lcid, 0x409u);
  EXPECT_EQ(lib.syskind, kSysWin64);
  ASSERT_EQ(lib.imports.size(), 1u);
  EXPECT_EQ(lib.imports[0].file, "stdole2.tlb");

  const TypeInfo *ev = find_type(lib, "IEverything");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->kind, kTkInterface);
  EXPECT_EQ(ev->flags & (kTfDual | kTfOleAutomation | kTfDispatchable), kTfDual | kTfOleAutomation | kTfDispatchable);
  // IDispatch's seven slots come first; IEverything has 20 methods.
  EXPECT_EQ(ev->funcs.front().ovft, 7 * 8);
  EXPECT_EQ(ev->vft, (7 + 20) * 8);
  const Func *noid = nullptr;
  for (const auto &fn : ev->funcs)
    if (fn.name == "NoId") noid = &fn;
  ASSERT_NE(noid, nullptr);
  EXPECT_EQ(noid->memid, static_cast<int32_t>(0x60020011));  // depth 2 (IUnknown, IDispatch), index 17
  EXPECT_EQ(ev->funcs[18].memid, -4);                       // [id(DISPID_NEWENUM)]
  const TypeInfo *der = find_type(lib, "IDerived");
  ASSERT_NE(der, nullptr);
  EXPECT_EQ(der->funcs[0].ovft, 27 * 8);

  const TypeInfo *colour = find_type(lib, "Colour");
  ASSERT_NE(colour, nullptr);
  ASSERT_EQ(colour->vars.size(), 5u);
  const int64_t expected[] = {1, 2, 16, 17, 16};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(colour->vars[i].value.i, expected[i]) << colour->vars[i].name;

  const TypeInfo *point = find_type(lib, "Point");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->size, 24u);  // long, short, padding, double, BSTR
  EXPECT_EQ(point->vars[2].oinst, 8u);

  const TypeInfo *mod = find_type(lib, "FixtureConstants");
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->vars[1].value.i, -3);
  EXPECT_EQ(mod->vars[2].value.vt, kVtLpstr);
  EXPECT_EQ(mod->vars[2].value.s, " 8/24/2006 1:27:31 PM");

  // The round trip through the file format keeps everything.
  auto bytes = serialize(lib);
  Library back;
  ASSERT_EQ(deserialize(bytes.data(), bytes.size(), &back), ReadStatus::ok);
  EXPECT_EQ(serialize(back), bytes);
}

TEST(IdlCompiler, HeaderDeclaresInterfacesInVtableOrderWithLongAs32Bits) {
  std::ifstream f(WX_FIXTURE_IDL);
  std::stringstream ss;
  ss << f.rdbuf();
  wxidl::Result r;
  wxidl::Diagnostic d;
  ASSERT_TRUE(wxidl::compile(WX_FIXTURE_IDL, ss.str(), kImportDirs, &r, &d)) << d.text();
  std::string h = wxidl::write_header(r, "fixture.idl");
  EXPECT_NE(h.find("struct IDerived : public IEverything {"), std::string::npos);
  EXPECT_NE(h.find("virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG * sum) = 0;"), std::string::npos);
  EXPECT_NE(h.find("get_Value(LONG * v) = 0;\n  virtual HRESULT STDMETHODCALLTYPE put_Value(LONG v) = 0;"),
            std::string::npos);
  EXPECT_NE(h.find("#ifdef WXFIXTURELIB_DEFINE_GUIDS"), std::string::npos);
  EXPECT_NE(h.find("WXP_IID_TRAITS(IEverything)"), std::string::npos);
  EXPECT_EQ(h.find(" long "), std::string::npos);
}

// Damaged copies of the fixture either compile or fail with a location inside the text.
// Deeply nested or very long constant expressions and types are refused with their location
// instead of exhausting the stack; nesting up to the limit still compiles.
TEST(IdlCompiler, NestingAndExpressionDepthAreBounded) {
  auto repeat = [](const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto in_module = [](const std::string &decl) {
    return "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  module M {\n" + decl + "\n  };\n};";
  };
  auto in_interface = [](const std::string &method) {
    return "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  [uuid(11111111-2222-3333-4444-555555555556)]\n"
           "  interface X : IUnknown {\n" + method + "\n  };\n};";
  };
  struct Case {
    std::string source;
    const char *expected;  // "" when it compiles
  };
  const Case cases[] = {
      {in_module("const long A = " + repeat("-", 256) + "1;"), ""},
      {in_module("const long A = " + repeat("(", 256) + "1" + repeat(")", 256) + ";"), ""},
      {in_module("const long A = 1" + repeat("+1", 1024) + ";"), ""},
      {in_module("const long A = " + repeat("-", 20000) + "1;"), "t.idl:4:272: nested more than 256 levels deep"},
      {in_module("const long A = " + repeat("~", 20000) + "1;"), "t.idl:4:272: nested more than 256 levels deep"},
      {in_module("const long A = " + repeat("(", 20000) + "1" + repeat(")", 20000) + ";"),
       "t.idl:4:272: nested more than 256 levels deep"},
      {in_module("const long A = 1" + repeat("+1", 20000) + ";"),
       "t.idl:4:2065: expression deeper than 1024 operators"},
      {in_interface("[id(" + repeat("(", 20000) + "1" + repeat(")", 20000) + ")] HRESULT M();"),
       "t.idl:5:5: nested more than 256 levels deep"},
      {in_interface("HRESULT M([in] " + repeat("SAFEARRAY(", 20000) + "long" + repeat(")", 20000) + " a);"),
       "t.idl:5:2576: nested more than 256 levels deep"},
  };
  for (const Case &c : cases) {
    wxidl::Result r;
    wxidl::Diagnostic d;
    const bool ok = compile_text(c.source, &r, &d);
    if (!*c.expected) {
      EXPECT_TRUE(ok) << d.text();
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(d.text(), c.expected) << c.source.substr(0, 120);
    }
  }
}

TEST(IdlCompiler, DamagedSourcesFailWithALocationInsideTheText) {
  std::ifstream f(WX_FIXTURE_IDL);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string src = ss.str();
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::string m = src;
    for (int k = 1 + static_cast<int>(next() % 3); k > 0; --k) {
      size_t at = next() % m.size();
      switch (next() % 3) {
        case 0: m[at] = "{}[]();,:*=-\" aZ09"[next() % 19]; break;
        case 1: m.erase(at, 1 + next() % 8); break;
        default: m.insert(at, 1, "{}[]();,*\"/"[next() % 11]); break;
      }
    }
    wxidl::Result r;
    wxidl::Diagnostic d;
    if (compile_text(m, &r, &d)) continue;
    int lines = 1 + static_cast<int>(std::count(m.begin(), m.end(), '\n'));
    ASSERT_GE(d.line, 1) << d.text();
    ASSERT_LE(d.line, lines) << d.text();
    ASSERT_GE(d.column, 1) << d.text();
    ASSERT_FALSE(d.message.empty());
  }
}

// The program itself: located message on standard error, nonzero status, no output file left.
TEST(IdlCompiler, ProgramLeavesNoOutputOnError) {
  std::string dir = wxtest::scratch_dir();
  std::string idl = dir + "/bad.idl", tlb = dir + "/bad.tlb", hdr = dir + "/bad.h";
  {
    std::ofstream(idl) << "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n  coclass C { interface Nope; };\n};\n";
    std::ofstream(tlb) << "stale";
  }
  std::string cmd = std::string(WX_IDL_EXE) + " --tlb " + tlb + " --header " + hdr + " " + idl + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  EXPECT_NE(status, 0);
  EXPECT_EQ(std::string(buf, n), idl + ":3:11: coclass 'C' has no uuid\n");
  EXPECT_FALSE(std::ifstream(tlb).good());
  EXPECT_FALSE(std::ifstream(hdr).good());
}

}  // namespace
