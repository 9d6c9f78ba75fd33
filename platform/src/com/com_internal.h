// Shared pieces of the COM runtime's implementation.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "oaidl.h"
#include "wxp/com_runtime.h"

namespace wxp::com_impl {

// S_OK when the calling thread may use COM: it initialized COM, or the process has a
// multithreaded apartment that it joins implicitly. CO_E_NOTINITIALIZED otherwise.
HRESULT check_apartment();

// The process's running object table (an immortal object).
IRunningObjectTable *running_object_table();

// The process's global interface table (an immortal object).
IGlobalInterfaceTable *global_interface_table();

// Case-insensitive comparison of UTF-16 text, as file and item monikers compare names.
bool equal_nocase(std::u16string_view a, std::u16string_view b);
DWORD hash_nocase(std::u16string_view s);

// A CoTaskMemAlloc'ed copy with its terminator; nullptr when memory runs out.
LPOLESTR task_string(std::u16string_view s);

// Reference counting for the runtime's own objects: a count that starts at 1 and deletes the
// object when it falls to 0.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG add_ref() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Out of line: inlined into a caller that holds the object by one of its interfaces, the
  // deletion looks to the optimizer like freeing a pointer into the middle of an object.
  ULONG release() noexcept;

 private:
  std::atomic<ULONG> refs_{1};
};

#define WXP_REFCOUNTED_IUNKNOWN                                        \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }      \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

}  // namespace wxp::com_impl

#include "wxp/registry.h"

namespace wxp::com_impl {

// A string value of a registry key (REG_SZ, or REG_EXPAND_SZ with the environment expanded).
// value_name nullptr is the default value. ERROR_FILE_NOT_FOUND when the key or value is missing,
// ERROR_UNSUPPORTED_TYPE when it holds no string.
LSTATUS read_string_value(HKEY root, std::u16string_view subkey, const char16_t *value_name, std::u16string &out);

// "CLSID\{...}" for a class.
std::u16string clsid_key(REFCLSID clsid);

}  // namespace wxp::com_impl
