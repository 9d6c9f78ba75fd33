// Modules and resources: LoadLibrary, GetProcAddress, GetModuleHandle/FileName, resources, environment, paths.
// Owned by its area; see the aggregating Windows header.
//
// Modules. An HMODULE (HINSTANCE) is the load base address of a shared object, the address of its
// ELF header, exactly as a Windows module handle is the base of its image. The platform finds
// modules through the dynamic loader's own list, so every function here works for libraries that
// the platform did not load (loaded by the JVM, as a dependency, or linked into the program) and
// for the program itself.
//
// Module names. "X.dll" on Windows is "libX.so" here. A bare name (no '/') given to LoadLibrary or
// GetModuleHandle is matched against the last component of a module's file name, case-sensitively
// as Linux file names are, in this order of candidates:
//   1. the name exactly as given ("libX.so", "libc.so.6", "X.so");
//   2. for a name without any '.': "libX.so", then "X.so" (Windows appends ".dll" to such names);
//   3. for a name ending in ".dll" (in any case): "lib<stem>.so", then "<stem>.so".
// A name with a '/' is a path: GetModuleHandle compares it, made absolute and normalized, with the
// full file names of the loaded modules; LoadLibrary loads that file.
//
// LoadLibrary search for a bare name, as Windows searches: a module of that name already loaded;
// then the program's folder; then the folder of libwendaxplatform.so (the installation's bin/);
// then the folders of LD_LIBRARY_PATH; then the dynamic loader's default search. Every candidate
// name is tried in a folder before the next folder. Each successful LoadLibrary (and each
// GetModuleHandleEx without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) takes one reference that
// one FreeLibrary gives back; the library is unloaded when its last reference goes.
//
// The DllMain convention. A library of the system defines
//     BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
// and links the static library wendax::dllmain (wx_add_module_library in WendaxModule.cmake
// does both). DllMain gets DLL_PROCESS_ATTACH after the library's static constructors ran,
// whoever loads it (LoadLibrary, the JVM, the loader for a dependency or the program), and
// DLL_PROCESS_DETACH when it is unloaded (FreeLibrary, dlclose, or the end of the process),
// before its static destructors run. reserved is always NULL. An exception out of DllMain counts
// as FALSE. Thread notifications are never sent, so DisableThreadLibraryCalls has
// nothing to turn off and returns TRUE. When LoadLibrary loaded the library and DllMain returns
// FALSE for the attach, the library gets DLL_PROCESS_DETACH and is unloaded, and LoadLibrary fails
// with ERROR_DLL_INIT_FAILED. A library loaded by anybody else cannot be refused that way.
#pragma once
#include "winerror.h"

// Resource names and types.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#ifdef UNICODE
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#else
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_HTML MAKEINTRESOURCE(23)
#define RT_MANIFEST MAKEINTRESOURCE(24)

// LoadLibraryEx flags (all accepted; see LoadLibraryExW).
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// The resource table of a module: the build step (wx_embed_resources) generates it with the
// exported function WXP_RESOURCE_TABLE_SYMBOL, "const WXP_RESOURCE_TABLE *(void)", which the
// platform finds with dlsym in the module itself. A type or a name is
// a string (upper case, as the resource compiler of Windows stores it) or, when the string is
// NULL, an integer id.
typedef struct WXP_RESOURCE_ENTRY {
  const WCHAR *type_name;
  ULONG_PTR type_id;
  const WCHAR *name;
  ULONG_PTR name_id;
  DWORD language;
  DWORD size;
  const void *data;
} WXP_RESOURCE_ENTRY;

typedef struct WXP_RESOURCE_TABLE {
  DWORD version;  // WXP_RESOURCE_TABLE_VERSION
  DWORD count;
  const WXP_RESOURCE_ENTRY *entries;
} WXP_RESOURCE_TABLE;

#define WXP_RESOURCE_TABLE_VERSION 1
#define WXP_RESOURCE_TABLE_SYMBOL "wxp_resource_table_v1"

WXP_EXTERN_C_BEGIN

// The entry point a module library defines. Declared here with C linkage and hidden visibility so
// that a definition written as on Windows is the library's own and never binds to another's.
__attribute__((visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Flags are accepted. LOAD_LIBRARY_AS_DATAFILE (and the image-resource flags) still load the
// library normally, so its constructors and DllMain run; its resources are then readable.
WINBASEAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Only names the module itself defines are found (not those of its dependencies); ordinals are
// not supported (ERROR_PROC_NOT_FOUND).
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule);
WINBASEAPI BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE *phModule);
// The absolute file name of the module (of the program for NULL). A name that does not fit is
// truncated to nSize - 1 characters and terminated; the call then returns nSize with
// ERROR_INSUFFICIENT_BUFFER.
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINBASEAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Called by the wendax::dllmain hook of a module library after its DllMain returned for the
// attach; LoadLibrary reads the result. Not for other callers.
WINBASEAPI void WINAPI WxpModuleAttached(HMODULE hModule, BOOL succeeded);

// Resources, embedded by wx_embed_resources (WendaxModule.cmake). Names and types are integer ids
// (MAKEINTRESOURCE, "#123") or strings compared case-insensitively. A NULL module is the program.
// Errors: ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources), ..._TYPE_NOT_FOUND,
// ..._NAME_NOT_FOUND, ..._LANG_NOT_FOUND. Resources are read-only and live as long as the module.
WINBASEAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
WINBASEAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
WINBASEAPI HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
WINBASEAPI HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);
WINBASEAPI BOOL WINAPI FreeResource(HGLOBAL hResData);

// Version information (the RT_VERSION resource 1 of a library). A library that is not loaded yet
// is loaded for the call (so its DllMain runs) and unloaded again. VerQueryValueW knows "\\"
// (the VS_FIXEDFILEINFO), "\\VarFileInfo\\Translation" and
// "\\StringFileInfo\\<lang-codepage>\\<name>" (length in characters with the terminator).
WINBASEAPI DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
WINBASEAPI BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
WINBASEAPI DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
WINBASEAPI BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
WINBASEAPI BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen);

// Environment. Names are case-sensitive, as Linux names are.
WINBASEAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
WINBASEAPI DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
WINBASEAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
WINBASEAPI BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
WINBASEAPI DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
WINBASEAPI DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

// Paths. '/' is the separator; a full path begins with '/'.
WINBASEAPI DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart);
WINBASEAPI DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR *lpFilePart);
WINBASEAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
WINBASEAPI DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
WINBASEAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);
WINBASEAPI BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName);
// $TMPDIR, else "/tmp", with a trailing '/'.
WINBASEAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
WINBASEAPI DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

WXP_EXTERN_C_END

#ifdef UNICODE
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW
#define GetModuleFileName GetModuleFileNameW
#define FindResource FindResourceW
#define FindResourceEx FindResourceExW
#define GetEnvironmentVariable GetEnvironmentVariableW
#define SetEnvironmentVariable SetEnvironmentVariableW
#define ExpandEnvironmentStrings ExpandEnvironmentStringsW
#define GetFullPathName GetFullPathNameW
#define GetCurrentDirectory GetCurrentDirectoryW
#define SetCurrentDirectory SetCurrentDirectoryW
#define GetTempPath GetTempPathW
#define GetFileVersionInfoSize GetFileVersionInfoSizeW
#define GetFileVersionInfo GetFileVersionInfoW
#define VerQueryValue VerQueryValueW
#else
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define GetModuleHandle GetModuleHandleA
#define GetModuleHandleEx GetModuleHandleExA
#define GetModuleFileName GetModuleFileNameA
#define FindResource FindResourceA
#define FindResourceEx FindResourceExA
#define GetEnvironmentVariable GetEnvironmentVariableA
#define SetEnvironmentVariable SetEnvironmentVariableA
#define ExpandEnvironmentStrings ExpandEnvironmentStringsA
#define GetFullPathName GetFullPathNameA
#define GetCurrentDirectory GetCurrentDirectoryA
#define SetCurrentDirectory SetCurrentDirectoryA
#define GetTempPath GetTempPathA
#define GetFileVersionInfoSize GetFileVersionInfoSizeA
#define GetFileVersionInfo GetFileVersionInfoA
#endif

#ifdef __cplusplus
#include <string>
#include <utility>

namespace wxp {

// The dynamic loader's own text (dlerror) for the calling thread's last library that the loader
// refused, such as a missing dependency or an undefined symbol; empty when none was refused.
WXP_API std::string last_loader_message();

// Owns one module reference (LoadLibrary / GetModuleHandleEx); FreeLibrary at the end.
class ScopedModule {
 public:
  ScopedModule() = default;
  explicit ScopedModule(HMODULE h) : h_(h) {}
  ScopedModule(const ScopedModule &) = delete;
  ScopedModule &operator=(const ScopedModule &) = delete;
  ScopedModule(ScopedModule &&o) noexcept : h_(o.release()) {}
  ScopedModule &operator=(ScopedModule &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~ScopedModule() { reset(); }

  HMODULE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HMODULE release() { return std::exchange(h_, nullptr); }
  void reset(HMODULE h = nullptr) {
    HMODULE old = std::exchange(h_, h);
    if (old) FreeLibrary(old);
  }
  void swap(ScopedModule &o) noexcept { std::swap(h_, o.h_); }
  // For an out-parameter: frees the current module and hands out the slot.
  HMODULE *receive() {
    reset();
    return &h_;
  }

 private:
  HMODULE h_ = nullptr;
};

}  // namespace wxp
#endif
