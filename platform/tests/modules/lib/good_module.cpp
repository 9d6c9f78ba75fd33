// A module library with a DllMain, static construction and resources.
#include <windows.h>

#include <string>

#include "event_log.h"

namespace {
struct StaticObject {
  StaticObject() { log_event("good", "construct"); }
  ~StaticObject() { log_event("good", "destroy"); }
  std::string text = "alive";
} g_object;

HINSTANCE g_instance = nullptr;
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The static object must already be there.
    log_event("good", g_object.text == "alive" ? "attach" : "attach-before-construction");
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    log_event("good", g_object.text == "alive" ? "detach" : "detach-after-destruction");
  }
  return TRUE;
}

extern "C" WXP_EXPORT HINSTANCE good_instance() { return g_instance; }
extern "C" WXP_EXPORT int good_answer() { return 42; }
