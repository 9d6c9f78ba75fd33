// Linked into every module library (wendax::dllmain): calls the library's DllMain with its
// instance handle, DLL_PROCESS_ATTACH once the library's static constructors ran and
// DLL_PROCESS_DETACH before its static destructors run, and tells the platform how the attach
// went so that LoadLibrary can refuse a library whose DllMain failed.
#include <dlfcn.h>

#include <windows.h>

// Weak: a library without a DllMain of its own still links; the hook then only reports success.
extern "C" __attribute__((weak, visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

HINSTANCE g_instance = nullptr;

HINSTANCE own_instance() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&own_instance), &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

BOOL call_dll_main(DWORD reason) {
  if (&DllMain == nullptr) return TRUE;
  try {
    return DllMain(g_instance, reason, nullptr);
  } catch (...) {
    return FALSE;  // an exception never leaves the entry point
  }
}

// Its destruction is the detach. Made in attach(), its destructor is registered with this
// library's own handle (as every static object's is), so it runs at dlclose, or at process exit
// while the library is still loaded, and never after the library is gone (a bare atexit may be
// kept by the process, as under ThreadSanitizer).
struct Detach {
  ~Detach() { call_dll_main(DLL_PROCESS_DETACH); }
};

// The .init_array entry of this object follows those of the library's own objects, since the
// hook is linked after them; the detach is registered with the library's other exit handlers
// after all of them, so it runs first both at dlclose and at process exit.
__attribute__((constructor)) void attach() {
  g_instance = own_instance();
  const BOOL ok = call_dll_main(DLL_PROCESS_ATTACH);
  static Detach detach;
  WxpModuleAttached(g_instance, ok);
}

}  // namespace
