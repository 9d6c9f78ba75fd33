// Tavrel: registers a type library file, or removes its registration through the runtime
// library's UnTavrel.
#include <wxp/com_ptr.h>
#include <wxtools/regUtil.h>
#include <wxtools/toolUtil.h>

namespace wxtools {
namespace {

constexpr std::u16string_view kTitle = u"Register Type Library";
constexpr std::u16string_view kRuntimeLibrary = u"libWendaxRT.so";

const Text &usage() {
  static const Text text = joinLines({
      u"Usage:\tTavrel /?",
      u"\tTavrel [/s] typelib",
      u"\tTavrel /u [/s] typelib",
      u"",
      u"    /?            \tprint out this help",
      u"    /s            \tsilent mode",
      u"    /u            \tunregister the type library",
      u"    typelib       \ttype library",
      u"",
      u"Example:",
      u"",
      u"    Tavrel C:\\MyServer\\MyServer.tlb",
  });
  return text;
}

using UnTavrelFunction = HRESULT(WINAPI *)(ITypeLib *);

// The runtime library is loaded the first time it is needed and stays loaded.
UnTavrelFunction unTavrel() {
  static UnTavrelFunction function = nullptr;
  if (function) return function;
  const Text name(kRuntimeLibrary);
  HMODULE module = LoadLibraryW(name.c_str());
  if (!module) raiseFailure(HRESULT_FROM_WIN32(GetLastError()), u"cannot load " + name);
  function = reinterpret_cast<UnTavrelFunction>(reinterpret_cast<void *>(GetProcAddress(module, "UnTavrel")));
  if (!function) raiseFailure(HRESULT_FROM_WIN32(GetLastError()), u"cannot find UnTavrel in " + name);
  return function;
}

Text quoted(const Text &path) { return Text(kQuote) + path + Text(kQuote); }

LONG loadLibrary(const Text &path, wxp::ComPtr<ITypeLib> &library) {
  const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.receive());
  if (FAILED(hr)) showWarning(u"Can't load " + quoted(path) + u" type library: " + errorText(hr));
  return hr;
}

LONG registerLibrary(const Text &path) {
  wxp::ComPtr<ITypeLib> library;
  HRESULT hr = loadLibrary(path, library);
  if (FAILED(hr)) return hr;
  const Text helpFolder = parentFolderName(path);
  hr = RegisterTypeLib(library.get(), path.c_str(), helpFolder.c_str());
  if (FAILED(hr)) {
    showWarning(u"Can't register " + quoted(path) + u" type library: " + errorText(hr));
    return hr;
  }
  showInformation(u"Type library " + quoted(path) + u" successfully registered.");
  return 0;
}

LONG unregisterLibrary(const Text &path) {
  wxp::ComPtr<ITypeLib> library;
  HRESULT hr = loadLibrary(path, library);
  if (FAILED(hr)) return hr;
  hr = unTavrel()(library.get());
  if (hr != S_OK) {
    showWarning(u"Can't unregister " + quoted(path) + u" type library: " + errorText(hr));
    return hr;
  }
  showInformation(u"Type library " + quoted(path) + u" successfully unregistered.");
  return 0;
}

LONG dispatch(ArgumentArray &args) {
  bool doUnregister = false;
  const LONG st = scanOptions(args, u"su?", usage(), [&](char16_t) { doUnregister = true; });
  if (st >= 0) return st;
  if (args.size() - 1 == 1) {
    const Text path = absolutePathName(args[1]);
    return doUnregister ? unregisterLibrary(path) : registerLibrary(path);
  }
  showWarning(usage());
  return 1;
}

}  // namespace
}  // namespace wxtools

int main(int argc, char **argv) { wxtools::runTool(wxtools::kTitle, argc, argv, wxtools::dispatch); }
