// Registry value access of the tools and their per-user window settings.
#include "wxtools/regUtil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wxtools {

Text errorText(LONG status) { return u"error=" + decimal(status); }

LONG fail(const Text &message, LONG status) {
  showWarning(message + errorText(status));
  return status;
}

LONG setRegValue(HKEY key, std::u16string_view name, DWORD kind, std::u16string_view value) {
  const Text valueName(name);
  if (kind == REG_SZ) {
    const Text data(value);
    return RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
  }
  if (kind == REG_DWORD) {
    const std::string text = u8(value);
    char *end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < INT32_MIN || number > UINT32_MAX)
      raiseFailure(DISP_E_TYPEMISMATCH, u"type mismatch");
    const DWORD dword = static_cast<DWORD>(number);
    const std::string narrowName = u8(name);
    return RegSetValueExA(key, narrowName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dword),
                          sizeof dword);
  }
  return -1;
}

Text valueOr(HKEY key, std::u16string_view name, std::u16string_view fallback) {
  Text value;
  return queryRegValue(key, name, value) == ERROR_SUCCESS ? value : Text(fallback);
}

LONG queryRegValue(HKEY key, std::u16string_view name, Text &value) {
  const Text valueName(name);
  DWORD kind = 0;
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, &kind, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (kind == REG_SZ) {
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 2, u'\0');
    DWORD bytes = size + 1;
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &kind, reinterpret_cast<BYTE *>(buffer.data()), &bytes);
    if (status != ERROR_SUCCESS) {
      value.clear();
      return status;
    }
    Text text(buffer.data(), bytes / sizeof(char16_t));
    // The stored text ends with its terminator; drop it.
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    value = std::move(text);
    return status;
  }
  if (kind == REG_DWORD) {
    const std::string narrowName = u8(name);
    DWORD number = 0;
    DWORD bytes = sizeof number;
    status = RegQueryValueExA(key, narrowName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&number), &bytes);
    if (status == ERROR_SUCCESS) value = decimal(static_cast<LONG>(number));
    return status;
  }
  return -1;
}

LONG queryRegDefault(HKEY key, std::u16string_view subkey, Text &value) {
  const Text path(subkey);
  LONG size = 0;
  LONG status = RegQueryValueW(key, path.c_str(), nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  std::vector<char16_t> buffer(static_cast<size_t>(size) / sizeof(char16_t) + 1, u'\0');
  status = RegQueryValueW(key, path.c_str(), buffer.data(), &size);
  if (status != ERROR_SUCCESS) {
    value.clear();
    return status;
  }
  Text text(buffer.data(), static_cast<size_t>(size) / sizeof(char16_t));
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  value = std::move(text);
  return status;
}

LONG setRegDefault(HKEY key, std::u16string_view subkey, DWORD kind, std::u16string_view text) {
  if (kind != REG_SZ) return -1;
  const Text path(subkey);
  const Text data(text);
  return RegSetValueW(key, path.c_str(), REG_SZ, data.c_str(), static_cast<DWORD>(data.size() * sizeof(char16_t)));
}

LONG createKey(HKEY parent, std::u16string_view path, wxp::ScopedHKey &key) {
  const std::string narrow = u8(path);
  char emptyClass[1] = {'\0'};
  wxp::ScopedHKey created;
  const LONG status = RegCreateKeyExA(parent, narrow.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                      nullptr, created.receive(), nullptr);
  if (status == ERROR_SUCCESS) key = std::move(created);
  return status;
}

LONG openKey(HKEY parent, std::u16string_view path, REGSAM access, wxp::ScopedHKey &key) {
  const std::string narrow = u8(path);
  wxp::ScopedHKey opened;
  const LONG status = RegOpenKeyExA(parent, narrow.c_str(), 0, access, opened.receive());
  if (status == ERROR_SUCCESS) key = std::move(opened);
  return status;
}

LONG enumKey(HKEY key, DWORD index, Text &name) {
  char buffer[512];
  const LONG status = RegEnumKeyA(key, index, buffer, sizeof buffer);
  if (status == ERROR_SUCCESS) name = u16(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
  return status;
}

LONG deleteKey(HKEY parent, std::u16string_view path) {
  const std::string narrow = u8(path);
  return RegDeleteKeyA(parent, narrow.c_str());
}

LONG forEachSubkey(HKEY parent, std::u16string_view what,
                   const std::function<void(const Text &name, HKEY entry)> &visit) {
  const Text q(kQuote);
  for (DWORD index = 0;; ++index) {
    Text name;
    LONG st = enumKey(parent, index, name);
    if (st == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (st) return fail(u"Can't enumerate " + Text(what) + u": ", st);
    wxp::ScopedHKey entry;
    if ((st = openKey(parent, name, KEY_READ, entry))) return fail(u"Can't open " + q + name + q + u" key: ", st);
    visit(name, entry.get());
  }
}

static Text settingsPath(std::u16string_view section) { return Text(kWendaxKey) + u"\\" + Text(section); }

Text getToolSetting(std::u16string_view section, std::u16string_view name, std::u16string_view defaultValue) {
  wxp::ScopedHKey key;
  if (openKey(HKEY_CURRENT_USER, settingsPath(section), KEY_ALL_ACCESS, key) != ERROR_SUCCESS)
    return Text(defaultValue);
  Text value;
  if (queryRegValue(key.get(), name, value) != ERROR_SUCCESS) return Text(defaultValue);
  return value;
}

void saveToolSetting(std::u16string_view section, std::u16string_view name, std::u16string_view value) {
  wxp::ScopedHKey key;
  LONG status = createKey(HKEY_CURRENT_USER, settingsPath(section), key);
  if (status != ERROR_SUCCESS) raiseFailure(status, u"cannot create " + Text(section) + u" UI registry key");
  status = setRegValue(key.get(), name, REG_SZ, value);
  key.reset();
  if (status != ERROR_SUCCESS) raiseFailure(status, u"cannot save " + Text(name) + u" setting");
}

}  // namespace wxtools
