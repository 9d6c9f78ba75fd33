// regUtil: registry value access of the tools and the per-user window settings. Every status
// is a Win32 status (0 is success); value kinds other than REG_SZ and REG_DWORD give -1.
#pragma once
#include <functional>
#include <string_view>

#include <windows.h>
#include <wxp/scoped_hkey.h>

#include "wxtools/toolUtil.h"

namespace wxtools {

inline constexpr std::u16string_view kWendaxKey = u"SOFTWARE\\Halvex\\Wendax";

LONG setRegValue(HKEY key, std::u16string_view name, DWORD kind, std::u16string_view value);
LONG queryRegValue(HKEY key, std::u16string_view name, Text &value);
// The text of a value of `key`, or `fallback` when it cannot be read as one.
Text valueOr(HKEY key, std::u16string_view name, std::u16string_view fallback);
LONG queryRegDefault(HKEY key, std::u16string_view subkey, Text &value);
LONG setRegDefault(HKEY key, std::u16string_view subkey, DWORD kind, std::u16string_view text);

Text getToolSetting(std::u16string_view section, std::u16string_view name, std::u16string_view defaultValue);
void saveToolSetting(std::u16string_view section, std::u16string_view name, std::u16string_view value);

// The tools' registry conventions: keys created non-volatile with KEY_ALL_ACCESS, paths through
// the ANSI code page, subkeys enumerated into a 512-character buffer, leaf-only deletion.
LONG createKey(HKEY parent, std::u16string_view path, wxp::ScopedHKey &key);
LONG openKey(HKEY parent, std::u16string_view path, REGSAM access, wxp::ScopedHKey &key);
LONG enumKey(HKEY key, DWORD index, Text &name);
LONG deleteKey(HKEY parent, std::u16string_view path);

// "error=" + the status in signed decimal.
Text errorText(LONG status);

// Shows message + errorText(status) as a warning and gives back status.
LONG fail(const Text &message, LONG status);

// Hands the name of each subkey of `parent`, in index order, to `visit` together with that
// subkey opened for reading (closed again when visit returns). A subkey that cannot be
// enumerated or opened ends the walk with its status, reported as "Can't enumerate <what>: "
// or "Can't open "<name>" key: ".
LONG forEachSubkey(HKEY parent, std::u16string_view what,
                   const std::function<void(const Text &name, HKEY entry)> &visit);

}  // namespace wxtools
