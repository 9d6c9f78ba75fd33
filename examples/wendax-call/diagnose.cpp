// Diagnosis of a failed activation (see diagnose.h).
#include "diagnose.h"

#include "windows.h"
#include "wxp/registry.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace wxcall {
namespace {

// The default value of HKCR\CLSID\{clsid}\InprocServer32; empty when there is none.
std::string server_of(const CLSID &clsid) {
  OLECHAR text[40] = {};
  if (!StringFromGUID2(clsid, text, 40)) return {};
  const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
  char16_t value[1024] = {};
  LONG size = sizeof value;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) return {};
  return wxp::utf16_to_utf8(value);
}

std::string system_message(DWORD code) {
  LPWSTR message = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::string text = n && message ? wxp::utf16_to_utf8({message, n}) : "error " + std::to_string(code);
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// What is wrong with a server library: it does not load, or lacks an entry point.
std::string library_problem(const std::string &library) {
  const std::u16string path = wxp::utf8_to_utf16(library);
  SetLastError(0);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return "its server library " + library + " cannot be loaded: " + system_message(GetLastError());
  std::string missing;
  if (!GetProcAddress(module, "DllGetClassObject")) missing = "DllGetClassObject";
  FreeLibrary(module);
  if (!missing.empty()) return "its server library " + library + " has no export " + missing;
  return "its server library is " + library;
}

}  // namespace

std::string where_to_look(const std::string &object, HRESULT hr) {
  if (object.find(':') != std::string::npos) return {};
  const std::string folder = "the registry folder " + wxp::registry_folder();
  const std::u16string text = wxp::utf8_to_utf16(object);
  CLSID clsid{};
  const bool byClsid = !object.empty() && object[0] == '{';
  if (FAILED(byClsid ? CLSIDFromString(text.c_str(), &clsid) : CLSIDFromProgID(text.c_str(), &clsid))) {
    return byClsid ? "" : "ProgID " + object + " is not registered in " + folder;
  }
  // Only activation failures are explained here; a server that ran and failed has said why.
  if (hr != REGDB_E_CLASSNOTREG && hr != CO_E_ERRORINDLL && hr != CO_E_DLLNOTFOUND && HRESULT_FACILITY(hr) != FACILITY_WIN32)
    return {};
  const std::string server = server_of(clsid);
  if (server.empty()) return "class " + object + " has no InprocServer32 in " + folder;
  return library_problem(server) + " (registered in " + folder + ")";
}

}  // namespace wxcall
