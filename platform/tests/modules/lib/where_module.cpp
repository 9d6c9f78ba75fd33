// Built twice under one file name into different folders: tells which copy was loaded.
#include <windows.h>

extern "C" WXP_EXPORT const char *where_loaded() { return WHERE_LOADED; }
