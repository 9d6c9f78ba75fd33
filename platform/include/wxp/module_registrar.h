// The registrar: runs registration scripts on the platform's registry.
//
// Script syntax (keywords and type letters in any case):
//   script   := { root '{' body '}' }
//   root     := HKCR | HKCU | HKLM | HKU | HKCC | HKEY_CLASSES_ROOT | HKEY_CURRENT_USER
//               | HKEY_LOCAL_MACHINE | HKEY_USERS | HKEY_CURRENT_CONFIG
//   body     := { key | named }
//   key      := { NoRemove | ForceRemove | Delete } name [ '=' value ] [ '{' body '}' ]
//   named    := val name '=' value
//   value    := s 'text' | e 'text' (REG_EXPAND_SZ) | d number | d 'number' (REG_DWORD, decimal or
//               0x hexadecimal) | b 'hex digits' (REG_BINARY) | m 'text' (REG_MULTI_SZ, strings
//               separated by \0)
// Tokens are separated by white space; a name is a bare word (such as {CLSID} or Prog.Id.1) or a
// quoted string; '' inside quotes is one quote. %NAME% anywhere is replaced by the caller's
// variable of that name (names compared case-insensitively) and %% by one percent sign.
//
// Registration creates keys and values; ForceRemove deletes a key's tree before it is written
// again, Delete deletes the key's tree and writes nothing. Removal deletes the named values and
// the keys of the script bottom up: a ForceRemove key with its whole tree, any other key only when
// no subkey is left in it; NoRemove keys and Delete keys are kept (their subkeys are still
// processed). The whole script is parsed before the registry is touched: a syntax error changes
// nothing and gives DISP_E_EXCEPTION with error information "line L, column C: reason"; a registry
// failure gives HRESULT_FROM_WIN32 of its status with error information naming the key.
#pragma once
#include <cstddef>
#include <string_view>

#include "wtypes.h"

namespace wxp::com {

struct Replacement {
  std::u16string_view name;  // without the percent signs
  std::u16string_view value;
};

// `variables` points to `count` replacements (nullptr when count is 0).
WXP_API HRESULT run_registration_script(std::u16string_view script, const Replacement *variables, size_t count,
                                        bool register_it);

}  // namespace wxp::com
