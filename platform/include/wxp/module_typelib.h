// The extension point through which a server module registers its embedded type library.
#pragma once
#include "minwindef.h"
#include "winerror.h"

namespace wxp::com {

// Registers (register_it) or removes the registration of the type library embedded in `module`.
// The type-library area installs the implementation; while none is installed, a module's
// registration covers its classes only.
using TypeLibRegistrationFn = HRESULT (*)(HMODULE module, bool register_it);
WXP_API void set_typelib_registration(TypeLibRegistrationFn fn);
WXP_API TypeLibRegistrationFn typelib_registration();

}  // namespace wxp::com
