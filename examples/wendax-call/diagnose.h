// Why an object could not be had, in terms the user can act on: the registry folder searched,
// the server library that a class names and the export it lacks.
#pragma once
#include <string>

#include "objbase.h"

namespace wxcall {

// A text to follow the failure of getting `object` (a ProgID, a CLSID in braces or a display
// name) with `hr`; empty when there is nothing to add (the failure of a server that was loaded
// and answered is its own to explain).
std::string where_to_look(const std::string &object, HRESULT hr);

}  // namespace wxcall
