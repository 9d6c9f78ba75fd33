// A module library whose DllMain refuses the attach.
#include <windows.h>

#include "event_log.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    log_event("failing", "attach");
    return FALSE;
  }
  if (reason == DLL_PROCESS_DETACH) log_event("failing", "detach");
  return TRUE;
}

extern "C" WXP_EXPORT int failing_answer() { return 7; }
