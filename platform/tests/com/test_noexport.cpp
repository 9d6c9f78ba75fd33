// A library that is no COM server: it lacks DllGetClassObject.
#include "wxp/export.h"

EXTERN_C WXP_API int NotAServer() { return 1; }
