// wendax-call: the call-line language as tables of cases, the printing of results, and runs
// against the example catalog registered in the test's private registry, created by ProgID and
// bound by display name through an item container in the running object table.
#include <gtest/gtest.h>

#include <sstream>

#include "call_line.h"
#include "objbase.h"
#include "windows.h"
#include "wxp/com_ptr.h"

namespace {

using wxcall::Step;

// A parsed call written back as text: "Add(VT_BSTR a, VT_I4 1).Name", "Title=VT_BSTR x".
std::string describe(const std::vector<Step> &steps) {
  std::string text;
  for (const Step &s : steps) {
    if (!text.empty()) text += ".";
    text += s.member;
    if (s.kind == Step::kPut) {
      text += "=" + wxcall::format_value(*s.args[0].get(), true);
      continue;
    }
    if (s.kind == Step::kGet) continue;
    text += "(";
    for (size_t i = 0; i < s.args.size(); ++i) text += (i ? ", " : "") + wxcall::format_value(*s.args[i].get(), true);
    text += ")";
  }
  return text;
}

struct ParseCase {
  const char *line;
  const char *parsed;  // describe() of the steps
};

TEST(WendaxCallParse, CallLinesAndLiterals) {
  const ParseCase cases[] = {
      {"Count", "Count"},
      {"Names()", "Names()"},
      {"  Add ( \"lamp\" , 12 ) ", "Add(VT_BSTR lamp, VT_I4 12)"},
      {"Quote(-2, +3)", "Quote(VT_I4 -2, VT_I4 3)"},
      {"M(2147483647, -2147483648)", "M(VT_I4 2147483647, VT_I4 -2147483648)"},
      {"M(1.5, -0.25, 1e3, 2.5E-1, .5)", "M(VT_R8 1.5, VT_R8 -0.25, VT_R8 1000, VT_R8 0.25, VT_R8 0.5)"},
      {R"(M("a, b", "q\"uote", "back\\slash", ""))", "M(VT_BSTR a, b, VT_BSTR q\"uote, VT_BSTR back\\slash, VT_BSTR )"},
      {"M(true, false, null, empty)", "M(VT_BOOL true, VT_BOOL false, VT_NULL, VT_EMPTY)"},
      {"Title=\"Office shop\"", "Title=VT_BSTR Office shop"},
      {"Item(1).Price = 7", "Item(VT_I4 1).Price=VT_I4 7"},
      {"a.b(1).c", "a.b(VT_I4 1).c"},
      {"_NewEnum", "_NewEnum"},
      {"Title=\"\xC3\xA9t\xC3\xA9\"", "Title=VT_BSTR \xC3\xA9t\xC3\xA9"},
  };
  for (const ParseCase &c : cases) {
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(wxcall::parse_call(c.line, &steps, &error)) << c.line << ": " << error;
    EXPECT_EQ(describe(steps), c.parsed) << c.line;
  }
}

struct MalformedCase {
  const char *line;
  const char *message;  // the error text, whole
};

TEST(WendaxCallParse, MalformedLinesSayWhatAndWhere) {
  const MalformedCase cases[] = {
      {"", "expected a member name at column 1"},
      {"Add(", "expected a value at column 5"},
      {"Add(1,)", "expected a value at column 7"},
      {"Add(1 2)", "expected , or ) at column 7"},
      {"Add(1", "missing ) at column 6"},
      {"Add(\"lamp)", "unterminated string at column 5"},
      {"Add(\"a\\q\")", "unknown escape \\q in \"a\\q\" at column 5"},
      {"Add(\"a\"b)", "expected , or ) at column 8"},
      {"Title=\"a\"b", "text after the closing quote of \"a\"b at column 7"},
      {"Add(2147483648)", "integer out of the range of VT_I4: 2147483648 at column 5"},
      {"Add(1e)", "not a value: 1e at column 5"},
      {"Add(yes)", "not a value: yes at column 5"},
      {"Add(1)x", "unexpected 'x' at column 7"},
      {"=5", "expected a member name at column 1"},
      {"a..b", "expected a member name at column 3"},
      {".a", "expected a member name at column 1"},
      {"Title=", "expected a value at column 7"},
      {"Add(1)=2", "a method call cannot be assigned at column 7"},
      {"1abc", "expected a member name at column 1"},
  };
  for (const MalformedCase &c : cases) {
    std::vector<Step> steps;
    std::string error;
    EXPECT_FALSE(wxcall::parse_call(c.line, &steps, &error)) << c.line;
    EXPECT_EQ(error, c.message) << c.line;
    EXPECT_TRUE(steps.empty()) << "the output is untouched on failure";
  }
}

struct OptionsCase {
  std::vector<std::string> args;
  const char *error;  // nullptr when the arguments are good
  bool types;
  std::vector<size_t> calls;  // of each group
};

TEST(WendaxCallParse, Options) {
  const OptionsCase cases[] = {
      {{"Wendax.Catalog", "Count"}, nullptr, false, {1}},
      {{"--types", "Wendax.Catalog", "Count", "--types"}, nullptr, true, {2}},
      {{"A", "Count", "--", "B", "Title", "Count", "--", "A", "Count"}, nullptr, false, {1, 2, 1}},
      {{"--types", "A", "Count", "--", "B", "--types"}, nullptr, true, {1, 1}},
      {{}, "no object given", false, {}},
      {{"--types"}, "no object given", false, {}},
      {{"--"}, "no object given", false, {}},
      {{"--", "A", "Count"}, "no object given", false, {}},
      {{"Wendax.Catalog"}, "no call given", false, {}},
      {{"A", "--", "B", "Count"}, "no call given for A", false, {}},
      {{"A", "Count", "--"}, "no object given after --", false, {}},
      {{"A", "Count", "--", "--", "B", "Count"}, "no object given after --", false, {}},
      {{"A", "Count", "--", "B"}, "no call given for B", false, {}},
      {{"--verbose", "X", "Y"}, "unknown option --verbose", false, {}},
  };
  for (const OptionsCase &c : cases) {
    wxcall::Options o;
    std::string error;
    bool ok = wxcall::parse_options(c.args, &o, &error);
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(o.types, c.types);
    std::vector<size_t> calls;
    for (const wxcall::Group &g : o.groups) calls.push_back(g.calls.size());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(WendaxCallPrint, ValuesWithAndWithoutTypes) {
  SAFEARRAY *ints = SafeArrayCreateVector(VT_I4, 0, 2);
  LONG *data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(ints, reinterpret_cast<void **>(&data)), S_OK);
  data[0] = 1;
  data[1] = 2;
  SafeArrayUnaccessData(ints);
  wxp::ScopedVariant int_array;
  int_array.set_array(ints, VT_I4);

  SAFEARRAY *mixed = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  wxp::ScopedVariant one(LONG{1}), text(u"abc"), nothing;
  LONG i = 0;
  SafeArrayPutElement(mixed, &i, const_cast<VARIANT *>(one.get()));
  i = 1;
  SafeArrayPutElement(mixed, &i, const_cast<VARIANT *>(text.get()));
  i = 2;
  SafeArrayPutElement(mixed, &i, const_cast<VARIANT *>(nothing.get()));
  wxp::ScopedVariant variant_array;
  variant_array.set_array(mixed, VT_VARIANT);

  wxp::ScopedVariant flag, real, null;
  flag.set_bool(true);
  real.set(DOUBLE{2.5});
  null.set_null();
  LONG by_ref_value = 9;
  VARIANT by_ref;
  VariantInit(&by_ref);
  by_ref.vt = VT_BYREF | VT_I4;
  by_ref.plVal = &by_ref_value;

  const struct {
    const VARIANT *v;
    const char *plain;
    const char *typed;
  } cases[] = {
      {one.get(), "1", "VT_I4 1"},
      {text.get(), "abc", "VT_BSTR abc"},
      {flag.get(), "true", "VT_BOOL true"},
      {real.get(), "2.5", "VT_R8 2.5"},
      {nothing.get(), "", "VT_EMPTY"},
      {null.get(), "null", "VT_NULL"},
      {&by_ref, "9", "VT_I4 9"},
      {int_array.get(), "[1, 2]", "VT_ARRAY|VT_I4 [VT_I4 1, VT_I4 2]"},
      {variant_array.get(), "[1, abc, ]", "VT_ARRAY|VT_VARIANT [VT_I4 1, VT_BSTR abc, VT_EMPTY]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(wxcall::format_value(*c.v, false), c.plain);
    EXPECT_EQ(wxcall::format_value(*c.v, true), c.typed);
  }
}

// ---------------------------------------------------------------------------------------------
// Runs against the catalog.

using LiveObjectsFn = LONG (*)();

class WendaxCallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    std::u16string path(WX_CATALOG_LIB, WX_CATALOG_LIB + sizeof(WX_CATALOG_LIB) - 1);
    library_ = LoadLibraryW(path.c_str());
    ASSERT_NE(library_, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    live_ = reinterpret_cast<LiveObjectsFn>(GetProcAddress(library_, "WendaxCatalog_LiveObjects"));
    ASSERT_NE(live_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(live_(), 0) << "every catalog object was released";
    CoUninitialize();
    FreeLibrary(library_);
  }

  // Runs wendax-call with these arguments; its status, with standard output and error kept.
  int call(std::vector<std::string> args) {
    std::vector<std::string> argv_text{"wendax-call"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    out_.str("");
    err_.str("");
    wxcall::Options options;
    std::string error;
    if (!wxcall::parse_options(args, &options, &error)) {
      // The program's own way: its entry point prints and fails.
      return wxcall::main_entry(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }
    return wxcall::run(options, out_, err_);
  }

  HMODULE library_ = nullptr;
  LiveObjectsFn live_ = nullptr;
  std::ostringstream out_, err_;
};

TEST_F(WendaxCallRun, CallsInOrderWithChainingAndTypes) {
  EXPECT_EQ(call({"--types", "Wendax.Catalog", "Add(\"lamp\", \"12.50\").Name", "Add(\"chair\", 40)", "Count",
                  "Item(2).Price", "Item(\"lamp\").Price=3.25", "Item(1).Price", "Names()", "Prices()", "Title=\"Shop\"",
                  "Title", "Quote(2, 3)", "Remove(\"chair\")", "Count"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(),
            "VT_BSTR lamp\n"
            "VT_DISPATCH\n"
            "VT_I4 2\n"
            "VT_DECIMAL 40\n"
            "VT_DECIMAL 3.25\n"
            "VT_ARRAY|VT_BSTR [VT_BSTR lamp, VT_BSTR chair]\n"
            "VT_ARRAY|VT_VARIANT [VT_DECIMAL 3.25, VT_DECIMAL 40]\n"
            "VT_BSTR Shop\n"
            "VT_R8 120\n"
            "VT_EMPTY\n"
            "VT_I4 1\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(WendaxCallRun, EventsArePrintedAmongTheResultsFromAnyThread) {
  EXPECT_EQ(call({"--events", "Wendax.Catalog", "Add(\"lamp\", 1).Name", "Remove(\"lamp\")",
                  "AddFromWorker(\"far\", 2)", "Count"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(),
            "event ItemAdded(lamp)\n"
            "lamp\n"
            "event ItemRemoved(lamp)\n"
            "\n"
            "event ItemAdded(far)\n"
            "\n"
            "1\n");
  EXPECT_EQ(call({"--events", "--types", "Wendax.Catalog", "Add(\"x\", 1).Name"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "event ItemAdded(VT_BSTR x)\nVT_BSTR x\n");
  EXPECT_EQ(call({"--events", "Wendax.Catalog", "Add(\"a\", 1).Name", "--", "Wendax.Catalog", "Add(\"b\", 1).Name"}), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "event ItemAdded(a)\na\nevent ItemAdded(b)\nb\n") << "each group's object is listened to";
  wxcall::Options o;
  std::string error;
  ASSERT_TRUE(wxcall::parse_options({"--events", "Wendax.Catalog", "Count"}, &o, &error));
  EXPECT_TRUE(o.events);
  EXPECT_FALSE(o.types);
}

TEST_F(WendaxCallRun, PlainOutputAndObjectByClsid) {
  EXPECT_EQ(call({"{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D10}", "Add(\"desk\", 99.5, 45000).Added", "Add(\"x\", 1).Price",
                  "Count", "SetPrices(empty)"}),
            1);
  EXPECT_EQ(out_.str(), "3/15/2023\n1\n2\n");
  EXPECT_EQ(err_.str(),
            "wendax-call: SetPrices(empty): HRESULT 0x80020009 from Wendax.Catalog: Prices come as an array of numbers\n");
}

TEST_F(WendaxCallRun, FailuresPrintHresultSourceAndDescription) {
  const struct {
    std::vector<std::string> args;
    const char *out;
    const char *err;
  } cases[] = {
      {{"Wendax.Catalog", "Count", "Remove(\"nope\")", "Count"},
       "0\n",
       "wendax-call: Remove(\"nope\"): HRESULT 0x80020009 from Wendax.Catalog: No item named 'nope' in the catalog\n"},
      // A deferred fill-in is honoured.
      {{"Wendax.Catalog", "Item(4)"},
       "",
       "wendax-call: Item(4): HRESULT 0x80020009 from Wendax.Catalog: No item at position 4 (the catalog has 0)\n"},
      {{"Wendax.Catalog", "Count.Name"}, "", "wendax-call: Count.Name: Count gave VT_I4 0, not an object to go on with\n"},
      {{"Wendax.Catalog", "Add(1"}, "", "wendax-call: malformed call Add(1: missing ) at column 6\n"},
      {{"Wendax.Catalog"}, "",
       "wendax-call: no call given\nUsage: wendax-call [--types] [--events] OBJECT CALL... [-- OBJECT CALL...]...\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(call(c.args), 1) << c.err;
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
  }
  EXPECT_EQ(call({"Wendax.Catalog", "NoSuchMember"}), 1);
  EXPECT_EQ(err_.str().rfind("wendax-call: NoSuchMember: no member NoSuchMember: HRESULT 0x80020006", 0), 0u)
      << err_.str();
  EXPECT_EQ(call({"No.Such.Catalog", "Count"}), 1);
  EXPECT_EQ(err_.str().rfind("wendax-call: cannot get No.Such.Catalog: HRESULT 0x800401F3", 0), 0u) << err_.str();
}

TEST_F(WendaxCallRun, GroupsRunInOrderEachOnItsOwnObject) {
  EXPECT_EQ(call({"--types", "Wendax.Catalog", "Add(\"lamp\", 12).Name", "Count", "--", "Wendax.Catalog", "Count", "--",
                  "{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D10}", "Title=\"third\"", "Title"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(), "VT_BSTR lamp\nVT_I4 1\nVT_I4 0\nVT_BSTR third\n");
  EXPECT_EQ(err_.str(), "");

  // A failing group ends the run; the groups after it do not run.
  EXPECT_EQ(call({"Wendax.Catalog", "Count", "--", "No.Such.Catalog", "Count", "--", "Wendax.Catalog", "Count"}), 1);
  EXPECT_EQ(out_.str(), "0\n");
  EXPECT_EQ(err_.str().rfind("wendax-call: cannot get No.Such.Catalog: HRESULT 0x800401F3", 0), 0u) << err_.str();
  EXPECT_EQ(call({"Wendax.Catalog", "Remove(\"x\")", "--", "Wendax.Catalog", "Count"}), 1);
  EXPECT_EQ(out_.str(), "");

  // Every call line of every group is checked before the first object is made.
  EXPECT_EQ(call({"Wendax.Catalog", "Count", "--", "Wendax.Catalog", "Add(1"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "wendax-call: malformed call Add(1: missing ) at column 6\n");
}

// An item container running under "catalogs": each item is a new catalog titled with its name.
class CatalogContainer : public IOleItemContainer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IParseDisplayName || riid == IID_IOleContainer ||
        riid == IID_IOleItemContainer) {
      *ppv = static_cast<IOleItemContainer *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *, LPOLESTR name, ULONG *eaten, IMoniker **out) override {
    *eaten = 0;
    *out = nullptr;
    std::u16string_view text(name);
    if (text.size() < 2 || text[0] != u':') return MK_E_SYNTAX;
    *eaten = ULONG(text.size());
    return CreateItemMoniker(u":", name + 1, out);
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObject(LPOLESTR item, DWORD, IBindCtx *, REFIID riid, void **ppv) override {
    *ppv = nullptr;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(u"Wendax.Catalog", &clsid);
    wxp::ComPtr<IDispatch> catalog;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, catalog.receive_void());
    if (FAILED(hr)) return hr;
    std::u16string title(item);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"Title")};
    DISPID id = 0;
    hr = catalog->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    wxp::ScopedVariant value(title.c_str());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{const_cast<VARIANT *>(value.get()), &put, 1, 1};
    if (SUCCEEDED(hr)) hr = catalog->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    return catalog->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetObjectStorage(LPOLESTR, IBindCtx *, REFIID, void **ppv) override {
    *ppv = nullptr;
    return MK_E_NOSTORAGE;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(LPOLESTR) override { return S_OK; }

  std::atomic<ULONG> refs{1};
};

TEST_F(WendaxCallRun, DisplayNameBoundThroughAnItemContainer) {
  CatalogContainer container;
  wxp::ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.receive()), S_OK);
  wxp::ComPtr<IMoniker> name;
  ASSERT_EQ(CreateFileMoniker(u"catalogs", name.receive()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(0, &container, name.get(), &cookie), S_OK);

  EXPECT_EQ(call({"--types", "catalogs:Office", "Title", "Add(\"pen\", 2).Name", "Count"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "VT_BSTR Office\nVT_BSTR pen\nVT_I4 1\n");
  EXPECT_EQ(call({"othername:Office", "Title"}), 1);
  EXPECT_EQ(err_.str().rfind("wendax-call: cannot get othername:Office: HRESULT 0x800401E4", 0), 0u) << err_.str();

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(container.refs, 1u);
}

}  // namespace
