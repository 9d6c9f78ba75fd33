// The GUIDs of the runtime's type library, defined once in this library.
#define WENDAXRTLIB_DEFINE_GUIDS
#include "WendaxRT_h.h"
