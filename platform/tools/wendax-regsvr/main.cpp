// wendax-regsvr [/u] [/s] LIBRARY
//
// Loads LIBRARY and calls its DllRegisterServer, or DllUnregisterServer with /u. The outcome is
// reported in a message box (silent with /s); the exit status is 0 on success and 1 on failure.
#include <cstdio>
#include <string>

#include "ole2.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_errorinfo.h"
#include "wxp/scoped_bstr.h"
#include "wxp/user.h"
#include "wxp/utf.h"

namespace {

constexpr const char16_t kCaption[] = u"wendax-regsvr";
constexpr const char16_t kUsage[] = u"Usage: wendax-regsvr [/u] [/s] LIBRARY";

struct Options {
  bool unregister = false;
  bool silent = false;
  bool help = false;
  std::u16string library;
  std::u16string error;  // a command-line mistake
};

// An argument beginning with '/' is an option only when it holds no further '/', so that
// absolute paths stay positional.
bool is_option(const std::string &arg) {
  if (arg.size() < 2) return false;
  if (arg[0] == '-') return true;
  return arg[0] == '/' && arg.find('/', 1) == std::string::npos;
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (is_option(arg)) {
      std::string name = arg.substr(1);
      for (char &c : name) c = char(tolower(static_cast<unsigned char>(c)));
      if (name == "u") o.unregister = true;
      else if (name == "s") o.silent = true;
      else if (name == "?" || name == "h") o.help = true;
      else o.error = u"Unrecognized option: " + wxp::utf8_to_utf16(arg);
      continue;
    }
    if (!o.library.empty()) {
      o.error = u"Only one library can be given.";
      continue;
    }
    o.library = wxp::utf8_to_utf16(arg);
  }
  if (o.library.empty() && o.error.empty() && !o.help) o.error = u"No library given.";
  return o;
}

std::u16string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
  return wxp::utf8_to_utf16(buf);
}

// The description of the thread's error information, if the call left one.
std::u16string error_description() {
  wxp::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) != S_OK || !info) return {};
  wxp::ScopedBstr text;
  if (FAILED(info->GetDescription(text.receive()))) return {};
  return std::u16string(text.view());
}

int report(const Options &o, bool ok, const std::u16string &text) {
  if (!o.silent) MessageBoxW(nullptr, text.c_str(), kCaption, ok ? MB_ICONINFORMATION : MB_ICONERROR);
  return ok ? 0 : 1;
}

int run(const Options &o) {
  const char *entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::u16string entry16 = wxp::utf8_to_utf16(entry);
  HMODULE module = LoadLibraryW(o.library.c_str());
  if (!module) {
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    const std::string reason = wxp::last_loader_message();
    return report(o, false,
                  u"LoadLibrary(\"" + o.library + u"\") failed.\n" +
                      (reason.empty() ? u"" : u"The loader reported: " + wxp::utf8_to_utf16(reason) + u"\n") +
                      u"Return code was: " + hex(hr));
  }
  using EntryFn = HRESULT(STDAPICALLTYPE *)();
  auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(module, entry)));
  if (!fn) {
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(module);
    return report(o, false,
                  o.library + u" was loaded, but its entry point " + entry16 + u" was not found.\nReturn code was: " +
                      hex(hr));
  }
  SetErrorInfo(0, nullptr);
  HRESULT hr = fn();
  std::u16string detail = FAILED(hr) ? error_description() : std::u16string();
  FreeLibrary(module);
  if (FAILED(hr)) {
    std::u16string text = entry16 + u" in " + o.library + u" failed.\nReturn code was: " + hex(hr);
    if (!detail.empty()) text += u"\n" + detail;
    return report(o, false, text);
  }
  return report(o, true, entry16 + u" in " + o.library + u" succeeded.");
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  if (o.help) return report(o, true, kUsage);
  if (!o.error.empty()) return report(o, false, o.error + u"\n" + kUsage);
  HRESULT init = OleInitialize(nullptr);
  int status = run(o);
  if (SUCCEEDED(init)) OleUninitialize();
  return status;
}
