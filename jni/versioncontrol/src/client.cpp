#include "client.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <memory>
#include <optional>
#include <set>

#include "wxp/scoped_bstr.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace farnholt {
namespace {

constexpr char kInstallKey[] = "SOFTWARE\\Morwen\\Versilo\\CurrentVersion";
constexpr DWORD kValueBuffer = 1024;

// The data of one installation value, read into a 1024-byte buffer whatever its type.
std::optional<std::string> read_install_value(const char *name) {
  wxp::ScopedHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
    return std::nullopt;
  char buffer[kValueBuffer] = {};
  DWORD size = kValueBuffer;
  if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buffer, size);
}

// A value's text: its bytes up to the first zero byte.
std::string as_text(const std::string &data) { return data.substr(0, data.find('\0')); }

std::string system_message(HRESULT hr) {
  char buffer[1024] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0x400,
                           buffer, sizeof buffer, nullptr);
  return std::string(buffer, n);
}

std::unique_ptr<VersiloClient> &slot() {
  static std::unique_ptr<VersiloClient> the_client;
  return the_client;
}

}  // namespace

VersiloClient::VersiloClient() {
  auto home = read_install_value("ProductHome");
  if (!home) {
    last_error_text +=
        "Versilo install Directory not found.\n If you do not want to automatically attempt to connect to Versilo "
        "when you start Forgebench, select the Window > Preferences > Team > Corvane Versilo option and clear the "
        "\"Automatically connect to Versilo\" check box in the Versilo Preferences dialog.";
    return;
  }
  install_dir = as_text(*home);
  bin_folder = install_dir + "/bin/";

  auto configuration = read_install_value("InstallConfiguration");
  if (!configuration) {
    last_error_text += "Versilo FVSL/VSLLT Product Key not found";
    return;
  }
  product_code = "VSL";
  if (configuration->size() > 1 && (static_cast<unsigned char>((*configuration)[1]) & 2) != 0) product_code += "LT";

  auto major = read_install_value("VersiloMajorVersion");
  if (!major) {
    last_error_text += "Versilo FVSL/VSLLT Product Version not found";
    return;
  }
  version = as_text(*major);

  refresh_separator();

  wxp::ComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(CLSID_OviCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.receive_void());
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IOviCommand, command.receive_void());
  if (FAILED(hr)) {
    command = nullptr;
    last_error_text += system_message(hr);
    return;
  }
  connected = true;
}

VersiloClient::~VersiloClient() = default;

void VersiloClient::refresh_separator() {
  auto suffix = read_install_value("HistoryModeSuffix");
  separator = suffix ? as_text(*suffix) : "@@";
}

// Runs the command; its output is kept whatever the result. A refused command whose system
// message exists, on an interface with error information, gets as output the error object's
// description (when at least 10 characters long) or the system message, and a line feed; the
// same text goes to the failure messages.
bool VersiloClient::run_command(const std::string &command_text, std::string &output) {
  if (!command) return false;
  wxp::ScopedBstr text(wxp::utf8_to_utf16(command_text));
  wxp::ScopedBstr result;
  HRESULT hr = command->Execute(text.get(), result.receive());
  output = wxp::utf16_to_utf8(result.view());
  if (SUCCEEDED(hr)) return true;

  std::string message = system_message(hr);
  if (message.empty()) return false;
  wxp::ComPtr<ISupportErrorInfo> support;
  if (FAILED(command->QueryInterface(IID_ISupportErrorInfo, support.receive_void()))) return false;
  std::string taken = message;
  wxp::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) == S_OK && info) {
    wxp::ScopedBstr description;
    if (SUCCEEDED(info->GetDescription(description.receive())) && description.length() >= 10)
      taken = wxp::utf16_to_utf8(description.view());
  }
  output = taken + "\n";
  last_error_text += output;
  return false;
}

VersiloClient &client() {
  auto &c = slot();
  if (!c) c = std::make_unique<VersiloClient>();
  return *c;
}

void discard_client() { slot().reset(); }

VersiloClient *existing_client() { return slot().get(); }

int BulkStatus::start(std::string_view quoted_paths, std::string_view separator, const CommandRunner &run,
                      std::string &errors) {
  reset();
  std::vector<std::string> parsed = parse_quoted_paths(quoted_paths);
  if (parsed.empty()) return -1;
  for (auto &p : parsed) paths.push_back(std::move(p));

  std::set<std::string_view> folders;
  for (const std::string &p : paths) {
    if (auto folder = parent_folder(p)) folders.insert(*folder);
  }
  for (std::string_view folder : folders) {
    if (!argument_is_safe(folder)) {
      errors += "Refused argument (double quote or line break): folder \"" + std::string(folder) + "\"\r\n";
      reset();
      return -1;
    }
  }
  valid = true;
  for (std::string_view folder : folders) {
    std::string output;
    if (run("ls -s " + quote(folder), output)) add_listing(table, output, separator);
  }
  return 0;
}

int BulkStatus::lookup(std::string_view path) const {
  if (!valid) return kStatusNone;
  if (path.find('"') == std::string_view::npos) return table.find(path).value_or(kStatusNone);
  // The path without its quotes, made on the stack when it fits there.
  char small[512];
  std::string large;
  char *key = small;
  if (path.size() > sizeof small) {
    large.resize(path.size());
    key = large.data();
  }
  std::size_t n = 0;
  for (char c : path)
    if (c != '"') key[n++] = c;
  return table.find(std::string_view(key, n)).value_or(kStatusNone);
}

void BulkStatus::reset() {
  valid = false;
  table.clear();
  paths.clear();
}

}  // namespace farnholt
