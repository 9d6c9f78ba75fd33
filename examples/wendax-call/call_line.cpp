// wendax-call: options, the call-line language, the printing of results and the run.
#include "call_line.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <limits>
#include <mutex>

#include "objbase.h"
#include "ocidl.h"
#include "windows.h"
#include "wxp/com_event_source.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/utf.h"

namespace wxcall {

namespace {

// Runs COM automation calls written on a command line and prints their results. main_entry turns
// the arguments into options and groups, each an object with its calls; run parses all call lines
// into steps before run_group obtains the first object. Within a call, run_step looks up and
// invokes one member, and the object it returns becomes the target of the next step. Only the last
// step's result is printed, through format_value, which event arguments also use. Parsers and
// steps report failure as false plus a message, which run and run_group print and turn into a
// failing exit status.
constexpr char kUsage[] = "Usage: wendax-call [--types] [--events] OBJECT CALL... [-- OBJECT CALL...]...";
constexpr char kGroupSeparator[] = "--";

// Positions are counted from 0 inside the parser and from 1 in messages, so position 7 is reported
// as column 8.
std::string column_text(size_t pos) { return " at column " + std::to_string(pos + 1); }

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t'; }

// The call-line scanner: a position in the text and the first error met.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  void skip_spaces() {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  }
  bool at_end() const { return pos >= text.size(); }
  // Returning a NUL at the end lets callers compare the next character without a bounds check of
  // their own.
  char peek() const { return at_end() ? '\0' : text[pos]; }

  // The text of one literal: a quoted string up to its closing quote, or anything up to a comma,
  // a closing parenthesis or a blank.
  bool literal_token(std::string_view *out, std::string *error) {
    const size_t start = pos;
    if (peek() == '"') {
      ++pos;
      while (!at_end() && text[pos] != '"') {
        // An escaped character is stepped over as a pair, so the quote in \" does not end the
        // string. The length test keeps pos inside the text when the backslash is the last
        // character; that case then ends as an unterminated string.
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        ++pos;
      }
      if (at_end()) {
        *error = "unterminated string" + column_text(start);
        return false;
      }
      ++pos;
    } else {
      while (!at_end() && text[pos] != ',' && text[pos] != ')' && !is_space(text[pos])) ++pos;
    }
    // Nothing was consumed, as in "M(,1)" or "M(1,)", where a comma or parenthesis stands in the
    // place of a value.
    if (pos == start) {
      *error = "expected a value" + column_text(start);
      return false;
    }
    *out = text.substr(start, pos - start);
    return true;
  }
};

// Checks the shape by hand first, to tell a malformed value from one that is out of range and to
// choose the type. A point or an exponent makes a VT_R8, anything else a VT_I4: "5" is an integer,
// "5." and "5e0" are reals.
bool parse_number(std::string_view text, wxp::ScopedVariant *out, std::string *error) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  bool real = false;
  if (i < text.size() && text[i] == '.') {
    real = true;
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    real = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    // An exponent without digits, as in "1e" or "1e+", spoils the whole number; zeroing the digit
    // count sends it to the error below.
    if (exponent == 0) digits = 0;
  }
  if (digits == 0 || i != text.size()) {
    *error = "not a value: " + std::string(text);
    return false;
  }
  // from_chars takes no leading '+'.
  std::string_view digits_text = text[0] == '+' ? text.substr(1) : text;
  const char *first = digits_text.data(), *last = first + digits_text.size();
  if (real) {
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last) {
      *error = "number out of range: " + std::string(text);
      return false;
    }
    out->set(static_cast<DOUBLE>(d));
    return true;
  }
  long long n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  // The value is read into a wider type and then held against the limits of LONG. So 2147483647
  // passes, while 2147483648 is refused rather than wrapped or turned into a real; text too long
  // even for long long is caught through ec.
  if (ec != std::errc() || end != last || n < std::numeric_limits<LONG>::min() || n > std::numeric_limits<LONG>::max()) {
    *error = "integer out of the range of VT_I4: " + std::string(text);
    return false;
  }
  out->set(static_cast<LONG>(n));
  return true;
}

// A quoted string with the escapes \" and \\; nothing may follow its closing quote.
bool parse_string(std::string_view text, wxp::ScopedVariant *out, std::string *error) {
  std::string value;
  // Starts behind the opening quote, which the caller has already seen. The text "a\"b" with its
  // outer quotes yields the three characters a"b.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next != '"' && next != '\\') {
        *error = "unknown escape \\" + (next ? std::string(1, next) : std::string()) + " in " + std::string(text);
        return false;
      }
      value.push_back(next);
      ++i;
      continue;
    }
    if (c == '"') {
      if (i + 1 != text.size()) {
        *error = "text after the closing quote of " + std::string(text);
        return false;
      }
      out->set(std::u16string_view(wxp::utf8_to_utf16(value)));
      return true;
    }
    value.push_back(c);
  }
  *error = "unterminated string " + std::string(text);
  return false;
}

// Eight digits with leading zeros, read as unsigned, so that E_FAIL shows as 0x80004005 and not as
// a negative number.
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The length comes from the BSTR itself, so text behind an embedded NUL is kept. A null BSTR
// counts as an empty string.
std::string text_of(BSTR b) { return b ? wxp::utf16_to_utf8({b, SysStringLen(b)}) : std::string(); }

// The elements of an array in memory order, each seen as a VARIANT that borrows its value.
std::string format_array(SAFEARRAY *array, VARTYPE element, bool types) {
  std::string text = "[";
  void *data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, &data))) return text + "]";
  ULONG count = 1;
  // The element count is the product of all the bounds, so one empty dimension makes the whole
  // list empty.
  for (UINT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  const ULONG size = array->cbElements;
  for (ULONG i = 0; i < count; ++i) {
    if (i) text += ", ";
    const char *p = static_cast<const char *>(data) + static_cast<size_t>(i) * size;
    if (element == VT_VARIANT) {
      text += format_value(*reinterpret_cast<const VARIANT *>(p), types);
      continue;
    }
    // This VARIANT only aliases the element: a string or interface pointer in it still belongs to
    // the array. It must not be cleared, or the array would be left with a freed pointer.
    VARIANT v;
    VariantInit(&v);
    if (element == VT_DECIMAL) {
      std::memcpy(&v.decVal, p, sizeof(DECIMAL));
    } else if (size <= sizeof(v.llVal)) {
      std::memcpy(&v.llVal, p, size);
    }
    // The type is set after the copy because a DECIMAL covers the whole VARIANT, including the
    // bytes of vt. Setting it earlier would let the copy overwrite it.
    v.vt = element;
    text += format_value(v, types);
  }
  SafeArrayUnaccessData(array);
  return text + "]";
}

// Handles values that are neither arrays nor by reference; format_value has dealt with those.
// Booleans and null are spelled as the call line accepts them, and the remaining types go through
// the automation conversion to a string, with "?" when there is none.
std::string scalar_text(const VARIANT &v) {
  switch (v.vt) {
    case VT_EMPTY: return "";
    case VT_NULL: return "null";
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return text_of(v.bstrVal);
    case VT_ERROR: return hex(v.scode);
    case VT_DISPATCH:
    case VT_UNKNOWN: return "[object]";
    default: break;
  }
  wxp::ScopedVariant s;
  if (FAILED(VariantChangeType(s.ptr(), const_cast<VARIANT *>(&v), 0, VT_BSTR))) return "?";
  return text_of(s->bstrVal);
}

// What went wrong in a call, from its EXCEPINFO or else the thread's error information.
std::string failure_text(HRESULT hr, EXCEPINFO *excep) {
  std::string source, description;
  if (excep) {
    // A server may put off filling in the strings until they are asked for, so this has to run
    // before they are read. The pointer is then cleared so that a second pass would not call it
    // again.
    if (excep->pfnDeferredFillIn) {
      excep->pfnDeferredFillIn(excep);
      excep->pfnDeferredFillIn = nullptr;
    }
    source = text_of(excep->bstrSource);
    description = text_of(excep->bstrDescription);
  }
  if (source.empty() && description.empty()) {
    wxp::ComPtr<IErrorInfo> info;
    // GetErrorInfo succeeds with S_FALSE when the thread has no error object, hence the test for
    // S_OK. It also takes the object off the thread, so the same error is not reported twice.
    if (GetErrorInfo(0, info.receive()) == S_OK && info) {
      wxp::ScopedBstr s, d;
      if (SUCCEEDED(info->GetSource(s.receive()))) source = text_of(s.get());
      if (SUCCEEDED(info->GetDescription(d.receive()))) description = text_of(d.get());
    }
  }
  if (description.empty()) {
    LPWSTR message = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (n && message) description = wxp::utf16_to_utf8({message, n});
    if (message) LocalFree(message);
    // System messages usually end in a line break, which would split the one-line error output.
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
      description.pop_back();
  }
  std::string text = "HRESULT " + hex(hr);
  if (!source.empty()) text += " from " + source;
  if (!description.empty()) text += ": " + description;
  return text;
}

// The caller of Invoke owns these strings. SysFreeString ignores null, so a structure that was
// never filled in may be passed; resetting it afterwards prevents a second free.
void clear_excepinfo(EXCEPINFO *e) {
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  SysFreeString(e->bstrHelpFile);
  *e = EXCEPINFO{};
}

// The form of the name picks the route. A colon anywhere makes it a display name for CoGetObject,
// a leading brace makes it a CLSID, and anything else is looked up as a ProgID. The colon is
// tested first, so it wins over the other two forms.
HRESULT object_of(const std::string &name, IDispatch **out) {
  std::u16string text = wxp::utf8_to_utf16(name);
  if (name.find(':') != std::string::npos) return CoGetObject(text.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void **>(out));
  CLSID clsid;
  HRESULT hr = !name.empty() && name[0] == '{' ? CLSIDFromString(text.c_str(), &clsid) : CLSIDFromProgID(text.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void **>(out));
}

// Runs one step on `object`; the result in *result. On failure, the message in *error.
bool run_step(IDispatch *object, const Step &step, VARIANT *result, std::string *error) {
  std::u16string name = wxp::utf8_to_utf16(step.member);
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  // Clears error information left by earlier work on this thread. Otherwise failure_text could
  // attach an old description to a failure that set none of its own.
  SetErrorInfo(0, nullptr);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    *error = "no member " + step.member + ": " + failure_text(hr, nullptr);
    return false;
  }
  // Arguments go last first; they are copied, so that the step stays as parsed.
  std::vector<VARIANT> args(step.args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    VariantInit(&args[i]);
    // IDispatch expects the arguments in reverse order: for M(1, 2), args[0] receives 2 and
    // args[1] receives 1.
    VariantCopy(&args[i], step.args[args.size() - 1 - i].get());
  }
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  WORD flags = DISPATCH_PROPERTYGET;
  // Automation does not separate a method call from reading a property with parameters, so
  // Member(1) is offered as both and the server picks the one that fits.
  if (step.kind == Step::kMethod) flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (step.kind == Step::kPut) {
    flags = DISPATCH_PROPERTYPUT;
    // A property put must pass the new value as the named argument DISPID_PROPERTYPUT. The parser
    // gives a put step exactly one argument, which is this value.
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  EXCEPINFO excep{};
  UINT arg_error = 0;
  SetErrorInfo(0, nullptr);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, step.kind == Step::kPut ? nullptr : result,
                      &excep, &arg_error);
  for (VARIANT &v : args) VariantClear(&v);
  // The message has to be built before the EXCEPINFO is cleared, since it is read from those
  // strings. Clearing happens on success as well, in case the server filled something in.
  if (FAILED(hr)) *error = failure_text(hr, &excep);
  clear_excepinfo(&excep);
  return SUCCEEDED(hr);
}

// Prints each event of one outgoing interface as "event Name(arg, ...)", named through the
// interface's type information ("event #7(...)" without it).
class EventPrinter final : public IDispatch {
 public:
  EventPrinter(const IID &source, wxp::ComPtr<ITypeInfo> info, std::ostream &out, bool types)
      : source_(source), info_(std::move(info)), out_(out), types_(types) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    // The source interface is answered with the same IDispatch pointer, because a connection point
    // asks the sink for the interface it fires, and these events arrive through Invoke.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == source_) {
      *ppv = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                                   UINT *) override {
    if (result) VariantInit(result);
    std::string name = "#" + std::to_string(id);
    wxp::ScopedBstr member;
    UINT found = 0;
    // The first name that GetNames returns for an id is the member's own; parameter names would
    // follow, so room for one is enough. If there is no type information or no such id, the name
    // stays as "#7" for id 7.
    if (info_ && SUCCEEDED(info_->GetNames(id, member.receive(), 1, &found)) && found == 1)
      name = text_of(member.get());
    std::string line = "event " + name + "(";
    const UINT count = params ? params->cArgs : 0;
    for (UINT i = 0; i < count; ++i) {
      if (i) line += ", ";
      // Event arguments also arrive last first, so they are read from the end to print in declared
      // order.
      line += format_value(params->rgvarg[count - 1 - i], types_);
    }
    // The line is put together before the lock is taken, so formatting, which may convert values,
    // does not hold up another thread's event.
    std::lock_guard lock(out_lock_);
    out_ << line << ")\n";
    return S_OK;
  }

 private:
  // Private so that the object can be destroyed only through Release, and never by a plain delete
  // or as a local variable.
  ~EventPrinter() = default;

  // Starts at 1 for the creator's own reference, which advise gives up once the connection point
  // has had its chance to take one.
  std::atomic<ULONG> refs_{1};
  IID source_;
  wxp::ComPtr<ITypeInfo> info_;
  // Held by reference, so the stream must outlive the printer.
  std::ostream &out_;
  std::mutex out_lock_;  // events may come from the server's own threads
  bool types_;
};

// One advised EventPrinter, unadvised when the run ends.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(const EventSubscription &) = delete;
  EventSubscription &operator=(const EventSubscription &) = delete;
  ~EventSubscription() {
    if (point_) point_->Unadvise(cookie_);
  }

  // The object's default source interface, else its first connection point.
  HRESULT advise(IDispatch *object, std::ostream &out, bool types) {
    IID source{};
    wxp::ComPtr<ITypeInfo> info;
    HRESULT hr = wxp::com::find_event_source(object, nullptr, &source, point_.receive(), info.receive());
    if (FAILED(hr)) return hr;
    auto *printer = new EventPrinter(source, std::move(info), out, types);
    hr = point_->Advise(printer, &cookie_);
    // Drops the creator's reference whether or not Advise succeeded. After a success the
    // connection point's reference keeps the printer alive; after a failure this lets it go.
    printer->Release();
    // Without a connection there is no valid cookie, and an empty point_ tells the destructor to
    // leave Unadvise alone.
    if (FAILED(hr)) point_.reset();
    return hr;
  }

 private:
  wxp::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace

// Options count only before the first object; from there on, every argument except "--" is taken
// literally. "A X -- B Y Z" gives two groups, A with one call and B with two. *out is written only
// on success.
bool parse_options(const std::vector<std::string> &args, Options *out, std::string *error) {
  Options o;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--types") {
      o.types = true;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--help" || a == "-?" || a == "/?" || a == "-h") {
      o.help = true;
    } else if (a != kGroupSeparator && a.size() > 1 && a[0] == '-' && a[1] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      break;
    }
  }
  // Help is answered before the groups are looked at, so it needs no object or call. An unknown
  // option next to it is still an error.
  if (o.help) {
    *out = std::move(o);
    return true;
  }
  // The rest is groups of an object and its calls, separated by "--".
  while (true) {
    Group group;
    // Catches a missing object at the start, after a trailing "--" and between two separators in a
    // row.
    if (i == args.size() || args[i] == kGroupSeparator) {
      *error = o.groups.empty() ? "no object given" : "no object given after --";
      return false;
    }
    group.object = args[i++];
    while (i < args.size() && args[i] != kGroupSeparator) group.calls.push_back(args[i++]);
    if (group.calls.empty()) {
      *error = o.groups.empty() && i == args.size() ? std::string("no call given") : "no call given for " + group.object;
      return false;
    }
    o.groups.push_back(std::move(group));
    if (i == args.size()) break;
    ++i;  // the separator
  }
  *out = std::move(o);
  return true;
}

// The value is built in a local and swapped in at the end, so a failed parse leaves *out as it
// was. The words are case-sensitive: "True" falls through to the number parser and is refused.
bool parse_literal(std::string_view text, wxp::ScopedVariant *out, std::string *error) {
  wxp::ScopedVariant v;
  bool ok = true;
  if (text.empty()) {
    *error = "expected a value";
    return false;
  }
  if (text == "true" || text == "false") {
    v.set_bool(text == "true");
  } else if (text == "null") {
    v.set_null();
  } else if (text == "empty") {
    v.reset();
  } else if (text[0] == '"') {
    ok = parse_string(text, &v, error);
  } else {
    ok = parse_number(text, &v, error);
  }
  if (ok) out->swap(v);
  return ok;
}

// Each pass of the loop reads one member and then decides by the next character: the end, a '.'
// for another step, or a '=' for a final assignment. "Cells(1, 2).Value = 5" becomes a method step
// with two arguments and a put step with one. *out changes only when the whole line is valid.
bool parse_call(std::string_view text, std::vector<Step> *out, std::string *error) {
  std::vector<Step> steps;
  Scanner s{text};
  s.skip_spaces();
  for (;;) {
    Step step;
    const size_t start = s.pos;
    while (!s.at_end() && is_name_char(s.peek()) && (s.pos > start || is_name_start(s.peek()))) ++s.pos;
    if (s.pos == start) {
      *error = "expected a member name" + column_text(start);
      return false;
    }
    step.member = std::string(text.substr(start, s.pos - start));
    s.skip_spaces();
    if (s.peek() == '(') {
      // Parentheses alone make the step a method, even when empty, so "M()" and "M" are invoked
      // with different flags.
      step.kind = Step::kMethod;
      ++s.pos;
      s.skip_spaces();
      if (s.peek() == ')') {
        ++s.pos;
      } else {
        for (;;) {
          s.skip_spaces();
          std::string_view token;
          if (!s.literal_token(&token, error)) return false;
          wxp::ScopedVariant value;
          // The error should point at the value, but the scanner is already behind it. In "Add(5,
          // x)" it stands at 8 and the token has one character, so the message says column 8,
          // where the x is.
          const size_t at = s.pos - token.size();
          if (!parse_literal(token, &value, error)) {
            *error += column_text(at);
            return false;
          }
          step.args.push_back(std::move(value));
          s.skip_spaces();
          if (s.peek() == ',') {
            ++s.pos;
            continue;
          }
          if (s.peek() == ')') {
            ++s.pos;
            break;
          }
          *error = (s.at_end() ? std::string("missing )") : "expected , or )") + column_text(s.pos);
          return false;
        }
      }
      s.skip_spaces();
    }
    if (s.at_end()) {
      steps.push_back(std::move(step));
      break;
    }
    if (s.peek() == '.') {
      ++s.pos;
      s.skip_spaces();
      steps.push_back(std::move(step));
      continue;
    }
    if (s.peek() == '=') {
      if (step.kind == Step::kMethod) {
        *error = "a method call cannot be assigned" + column_text(s.pos);
        return false;
      }
      ++s.pos;
      // All the rest of the line is one value, so an assignment can only come last and a point in
      // it belongs to the number, as in "X=1.5". The position moves along with the blanks trimmed
      // in front, to keep the error column on the value.
      std::string_view value_text = text.substr(s.pos);
      while (!value_text.empty() && is_space(value_text.front())) value_text.remove_prefix(1), ++s.pos;
      while (!value_text.empty() && is_space(value_text.back())) value_text.remove_suffix(1);
      wxp::ScopedVariant value;
      if (!parse_literal(value_text, &value, error)) {
        *error += column_text(s.pos);
        return false;
      }
      step.kind = Step::kPut;
      step.args.push_back(std::move(value));
      steps.push_back(std::move(step));
      break;
    }
    *error = std::string("unexpected '") + s.peek() + "'" + column_text(s.pos);
    return false;
  }
  *out = std::move(steps);
  return true;
}

// Flags come first, then the base type: an array of VT_I4 reads "VT_ARRAY|VT_I4". A base type
// outside the table is shown by its number, for example "VT_36".
std::string vartype_name(VARTYPE vt) {
  static const struct {
    VARTYPE vt;
    const char *name;
  } kNames[] = {
      {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"},         {VT_I2, "VT_I2"},       {VT_I4, "VT_I4"},
      {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},             {VT_CY, "VT_CY"},       {VT_DATE, "VT_DATE"},
      {VT_BSTR, "VT_BSTR"},   {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},
      {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},
      {VT_UI1, "VT_UI1"},     {VT_UI2, "VT_UI2"},           {VT_UI4, "VT_UI4"},     {VT_I8, "VT_I8"},
      {VT_UI8, "VT_UI8"},     {VT_INT, "VT_INT"},           {VT_UINT, "VT_UINT"},
  };
  std::string prefix;
  if (vt & VT_ARRAY) prefix += "VT_ARRAY|";
  if (vt & VT_BYREF) prefix += "VT_BYREF|";
  const VARTYPE base = vt & VT_TYPEMASK;
  for (const auto &n : kNames)
    if (n.vt == base) return prefix + n.name;
  return prefix + "VT_" + std::to_string(base);
}

// With types on, array elements carry their own type too: "VT_ARRAY|VT_I4 [VT_I4 1, VT_I4 2]".
// Types whose name already says everything, such as VT_NULL or VT_DISPATCH, get no text after it.
std::string format_value(const VARIANT &v, bool types) {
  // References are resolved before anything else, because a by-reference array holds a pointer to
  // the array pointer and must not be read as v.parray. The copy no longer has the flag, so a
  // reference to the integer 7 prints as "VT_I4 7".
  if (v.vt & VT_BYREF) {
    wxp::ScopedVariant copy;
    if (FAILED(VariantCopyInd(copy.ptr(), &v))) return types ? vartype_name(v.vt) + " ?" : "?";
    return format_value(*copy.get(), types);
  }
  if (v.vt & VT_ARRAY) {
    std::string text = format_array(v.parray, static_cast<VARTYPE>(v.vt & VT_TYPEMASK), types);
    return types ? vartype_name(v.vt) + " " + text : text;
  }
  if (!types) return scalar_text(v);
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN: return vartype_name(v.vt);
    default: return vartype_name(v.vt) + " " + scalar_text(v);
  }
}

namespace {

// Binds or creates one group's object and runs its calls; false after printing a failure.
bool run_group(const Group &group, const std::vector<std::vector<Step>> &calls, bool types, bool print_events,
               std::ostream &out, std::ostream &err) {
  wxp::ComPtr<IDispatch> object;
  SetErrorInfo(0, nullptr);
  HRESULT hr = object_of(group.object, object.receive());
  // A call that reports success but yields no object is treated as a failure too, under the code
  // E_NOINTERFACE.
  if (FAILED(hr) || !object) {
    err << "wendax-call: cannot get " << group.object << ": " << failure_text(FAILED(hr) ? hr : E_NOINTERFACE, nullptr)
        << "\n";
    return false;
  }
  // Declared after the object, so it is destroyed first and unadvises while this function still
  // holds the object. It spans all the group's calls.
  EventSubscription events;
  if (print_events) {
    SetErrorInfo(0, nullptr);
    hr = events.advise(object.get(), out, types);
    if (FAILED(hr)) {
      err << "wendax-call: " << group.object << " fires no events: " << failure_text(hr, nullptr) << "\n";
      return false;
    }
  }
  for (size_t c = 0; c < calls.size(); ++c) {
    // Each call line starts again at the group's object; only the steps within one line build on
    // each other.
    wxp::ComPtr<IDispatch> current = object;
    const std::vector<Step> &steps = calls[c];
    for (size_t i = 0; i < steps.size(); ++i) {
      wxp::ScopedVariant result;
      std::string error;
      if (!run_step(current.get(), steps[i], result.receive(), &error)) {
        err << "wendax-call: " << group.calls[c] << ": " << error << "\n";
        return false;
      }
      // Results of earlier steps serve only as the next target and are not printed. A put has no
      // result, so it prints nothing.
      if (i + 1 == steps.size()) {
        if (steps[i].kind != Step::kPut) out << format_value(*result.get(), types) << "\n";
        break;
      }
      wxp::ComPtr<IDispatch> next;
      // Both types keep an interface pointer in the same place of the union, and IDispatch derives
      // from IUnknown, so punkVal serves for either. A null pointer or an object without IDispatch
      // leaves next empty and ends the run below.
      if ((result.type() == VT_DISPATCH || result.type() == VT_UNKNOWN) && result->punkVal)
        result->punkVal->QueryInterface(IID_IDispatch, next.receive_void());
      if (!next) {
        // The type is shown here whatever the options say, since it explains why the chain stops:
        // "VT_I4 5" is clearly not an object.
        err << "wendax-call: " << group.calls[c] << ": " << steps[i].member << " gave "
            << format_value(*result.get(), true) << ", not an object to go on with\n";
        return false;
      }
      current = std::move(next);
    }
  }
  return true;
}

}  // namespace

int run(const Options &options, std::ostream &out, std::ostream &err) {
  // Every call line is checked before any object is touched.
  std::vector<std::vector<std::vector<Step>>> groupCalls;
  // groupCalls keeps the order of options.groups, so the same index finds a group and its parsed
  // calls in the second loop.
  for (const Group &group : options.groups) {
    std::vector<std::vector<Step>> calls;
    for (const std::string &text : group.calls) {
      std::vector<Step> steps;
      std::string error;
      if (!parse_call(text, &steps, &error)) {
        err << "wendax-call: malformed call " << text << ": " << error << "\n";
        return kExitFailure;
      }
      calls.push_back(std::move(steps));
    }
    groupCalls.push_back(std::move(calls));
  }
  for (size_t g = 0; g < options.groups.size(); ++g) {
    // The first failure ends the run and later groups are not started. Each group's object is a
    // local of run_group, so its reference is given up before the next group begins.
    if (!run_group(options.groups[g], groupCalls[g], options.types, options.events, out, err)) return kExitFailure;
  }
  out.flush();
  return kExitOk;
}

int main_entry(int argc, char **argv, std::ostream &out, std::ostream &err) {
  // Skips the program name, and yields an empty list when argc is 0.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Options options;
  std::string error;
  if (!parse_options(args, &options, &error)) {
    err << "wendax-call: " << error << "\n" << kUsage << "\n";
    return kExitFailure;
  }
  if (options.help) {
    out << kUsage << "\n"
        << "  OBJECT  a ProgID, a CLSID in braces, or a display name with ':'\n"
        << "  CALL    Member(arg, ...) | Member | Member=value, chained with '.'\n"
        << "  --      starts the next OBJECT and its CALLs, run afterwards in the same process\n"
        << "  values  5  1.5  1e3  \"text\"  true  false  null  empty\n"
        << "  --types print each result's VARTYPE before its value\n"
        << "  --events print the events each object fires while its calls run\n";
    return kExitOk;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already initialized on this thread, passes as success and also has to
  // be matched by CoUninitialize.
  if (FAILED(hr)) {
    err << "wendax-call: COM initialization failed: " << hex(hr) << "\n";
    return kExitFailure;
  }
  // The interface pointers used for the calls live inside run, so they are released by the time
  // COM is shut down on the next line.
  int status = run(options, out, err);
  CoUninitialize();
  return status;
}

}  // namespace wxcall
