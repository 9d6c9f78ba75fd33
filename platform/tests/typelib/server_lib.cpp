// A COM server library with no classes whose resources carry the fixture's type library
// (TYPELIB 1) and the standard library (TYPELIB 2): its self-registration registers the former.
#define WXFIXTURELIB_DEFINE_GUIDS
#include "fixture_tlb.h"
#include "windows.h"
#include "wxp/module_frame.h"

namespace {
wxp::com::Module g_module(nullptr, 0, &LIBID_WxFixtureLib);
}

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  return TRUE;
}
