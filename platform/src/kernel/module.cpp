// Modules over the dynamic loader: an HMODULE is the base address of a loaded object.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/modules_internal.h"
#include "wxp/utf.h"

namespace wxp::detail {

// Serves the Windows module calls on top of the dynamic loader. Names and handles are resolved
// against a fresh snapshot of the loaded objects, keyed by their lowest mapped address, which is
// also the HMODULE value. A load that finds no loaded match searches folders, runs dlopen,
// collects the DllMain verdicts reported on the same thread, and then records the reference in a
// table shared by all threads under one mutex. FreeLibrary gives such references back one at a
// time. Failures are reported through SetLastError, with the loader's own text kept per thread.
std::string program_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace wxp::detail

namespace {

using wxp::detail::narrow;
using wxp::detail::program_path;

// One entry of a snapshot taken by loaded_modules. It holds no reference, so the object can be
// unloaded by another thread while the entry is still in use.
struct LoadedModule {
  uintptr_t base = 0;
  std::string path;  // absolute; empty for objects without a file (the vDSO)
  bool is_program = false;
};

// References that LoadLibrary and GetModuleHandleEx took, by base, with the loader's handle.
struct Held {
  void *dl = nullptr;
  long count = 0;
};

// Never destroyed: DllMain detaches at process exit may still free libraries.
std::mutex &g_held_lock = *new std::mutex;  // guards g_held
std::map<uintptr_t, Held> &g_held = *new std::map<uintptr_t, Held>;

// The attach results reported while a LoadLibrary of this thread runs the loader (innermost last).
thread_local std::vector<std::vector<BOOL>> t_load_frames;
// The dynamic loader's text for this thread's last dlopen that failed (see last_loader_message).
thread_local std::string t_loader_message;

// The file mapped at base, from /proc/self/maps (for objects the loader knows by a relative name).
std::string mapped_file(uintptr_t base) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // strtoull stops at the dash of the address range, so a line starting "7f12a000-7f12c000"
    // yields 0x7f12a000. Only the mapping that begins exactly at base matches.
    const uintptr_t start = std::strtoull(line.c_str(), nullptr, 16);
    if (start != base) continue;
    const size_t slash = line.find('/');
    // Mappings without a file, such as "[vdso]", have no slash and give an empty path.
    return slash == std::string::npos ? std::string() : line.substr(slash);
  }
  return {};
}

// Callback of dl_iterate_phdr that appends one entry per object. It returns 0 on each path because
// a nonzero result would end the iteration early.
int collect(struct dl_phdr_info *info, size_t, void *data) {
  auto *out = static_cast<std::vector<LoadedModule> *>(data);
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // Rounds the segment start down to its alignment, since the loader maps whole pages: an
    // address of 0x2e10 with alignment 0x1000 gives 0x2000. An alignment of 0 is treated as 1,
    // which leaves the address unchanged. The result has to equal dladdr's dli_fbase, as the two
    // are compared elsewhere.
    const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(static_cast<uintptr_t>(ph.p_align ? ph.p_align : 1) - 1);
    if (start < lowest) lowest = start;
  }
  // An object without a loadable segment has no base to serve as a handle, so it is left out.
  if (lowest == UINTPTR_MAX) return 0;
  LoadedModule m;
  m.base = lowest;
  const char *name = info->dlpi_name ? info->dlpi_name : "";
  // The loader reports the program first and with an empty name. Both conditions are tested so
  // that a later nameless object isn't taken for the program.
  if (out->empty() && *name == 0) {
    m.is_program = true;
    m.path = program_path();
  } else if (*name == '/') {
    m.path = name;
  } else if (*name != 0) {
    m.path = mapped_file(lowest);
  }
  out->push_back(std::move(m));
  return 0;
}

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  dl_iterate_phdr(collect, &modules);
  return modules;
}

std::optional<LoadedModule> module_at(uintptr_t base) {
  for (LoadedModule &m : loaded_modules()) {
    if (m.base == base) return m;
  }
  return std::nullopt;
}

// Relies on collect putting the program at the front; gives nothing if the first entry isn't
// marked as such.
std::optional<LoadedModule> program_module() {
  std::vector<LoadedModule> modules = loaded_modules();
  if (modules.empty() || !modules.front().is_program) return std::nullopt;
  return modules.front();
}

std::string last_component(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Examples: "/usr/lib/x.so" gives "/usr/lib", "/x.so" gives "/", and a bare "x.so" gives ".".
std::string folder_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ends_with_dll(const std::string &name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast to unsigned char is required: tolower has undefined behaviour for negative values,
  // which bytes above 0x7F would be with a signed char.
  for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dll";
}

// The file names a bare module name stands for, in the order they are tried.
std::vector<std::string> candidates(const std::string &name) {
  // The name as given comes first. "foo" yields foo, libfoo.so, foo.so; "Foo.DLL" yields Foo.DLL,
  // libFoo.so, Foo.so, with the case of the stem kept. A name with another extension, such as
  // "libfoo.so", stands only for itself.
  std::vector<std::string> out{name};
  if (name.find('.') == std::string::npos) {
    out.push_back("lib" + name + ".so");
    out.push_back(name + ".so");
  } else if (ends_with_dll(name)) {
    const std::string stem = name.substr(0, name.size() - 4);
    if (!stem.empty()) {
      out.push_back("lib" + stem + ".so");
      out.push_back(stem + ".so");
    }
  }
  return out;
}

// Finds a loaded module without loading anything. A name with a slash is compared as a full path;
// a bare name is compared, case-sensitively, with the last component of each path.
std::optional<LoadedModule> find_by_name(const std::string &name) {
  std::vector<LoadedModule> modules = loaded_modules();
  if (name.find('/') != std::string::npos) {
    const std::string full = wxp::detail::full_path(name);
    for (LoadedModule &m : modules) {
      if (!m.path.empty() && wxp::detail::full_path(m.path) == full) return m;
    }
    return std::nullopt;
  }
  // Candidates form the outer loop, so an exact name match on any module wins over a "lib" form on
  // a module loaded earlier.
  for (const std::string &candidate : candidates(name)) {
    for (LoadedModule &m : modules) {
      if (!m.path.empty() && last_component(m.path) == candidate) return m;
    }
  }
  return std::nullopt;
}

// Turns a dlopen handle into the base used as HMODULE. The dynamic section lies inside the
// object's own mapping, so dladdr on its address finds that object. Returns 0 on failure.
uintptr_t base_of_handle(void *dl) {
  struct link_map *lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return 0;
  Dl_info info;
  if (dladdr(lm->l_ld, &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// Records a reference that the caller has already taken with dlopen; it doesn't take one itself.
// The pointer passed in now belongs to the table until FreeLibrary gives it back.
void hold(uintptr_t base, void *dl) {
  std::lock_guard<std::mutex> guard(g_held_lock);
  // The loader hands out one handle per object and counts each dlopen, as we count each
  // reference: every reference is given back with one dlclose.
  Held &h = g_held[base];
  h.dl = dl;
  ++h.count;
}

// One more reference on a loaded module (GetModuleHandleEx, LoadLibrary of a loaded name).
bool add_reference(const LoadedModule &m, bool pin) {
  // The program is reopened with a null name, since an executable can't be opened by path like a
  // library. For the others RTLD_NOLOAD only raises the count of an object still in memory and
  // fails if it has gone. RTLD_NODELETE keeps a pinned module mapped even after its last dlclose.
  void *dl = m.is_program ? dlopen(nullptr, RTLD_LAZY)
                          : dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD | (pin ? RTLD_NODELETE : 0));
  if (!dl) return false;
  hold(m.base, dl);
  return true;
}

HMODULE fail_module(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Is this file a shared object of this machine's kind?
bool is_loadable_elf(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // let the loader say why
  ElfW(Ehdr) header;
  const ssize_t n = ::read(fd, &header, sizeof header);
  ::close(fd);
  // A file shorter than an ELF header can't be a shared object, and the fields read below would be
  // uninitialised.
  if (n != static_cast<ssize_t>(sizeof header)) return false;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_machine == EM_X86_64 && header.e_type == ET_DYN;
}

// Derives the Windows error from the wording of the loader's message, the only detail dlerror
// offers. Text that matches none of the phrases, or no text at all, counts as module not found.
DWORD error_from_dlerror(const char *text) {
  const std::string message = text ? text : "";
  if (message.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  if (message.find("invalid ELF header") != std::string::npos || message.find("wrong ELF class") != std::string::npos ||
      message.find("cannot dynamically load") != std::string::npos ||
      message.find("file too short") != std::string::npos)
    return ERROR_BAD_EXE_FORMAT;
  return ERROR_MOD_NOT_FOUND;
}

// dlopen of one file (or of a bare name through the loader's search), with the DllMain verdict.
HMODULE load_file(const std::string &file, bool search) {
  // With an explicit path the file is checked first, so that a missing file, a directory and a
  // wrong format each get their own error without depending on the loader's text. A bare name has
  // no known file yet, so these checks are skipped.
  if (!search) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return fail_module(ERROR_MOD_NOT_FOUND);
    if (S_ISDIR(st.st_mode)) return fail_module(ERROR_ACCESS_DENIED);
    if (!is_loadable_elf(file)) return fail_module(ERROR_BAD_EXE_FORMAT);
  }
  // The frame has to exist before dlopen, because the constructors report through
  // WxpModuleAttached while dlopen is still running. It is taken off again before any return, so
  // the outer load finds its own frame on top.
  t_load_frames.emplace_back();
  void *dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::vector<BOOL> attaches = std::move(t_load_frames.back());
  t_load_frames.pop_back();
  if (!dl) {
    // dlerror clears its message when read, so the text is fetched once and used for both the
    // stored message and the error code.
    const char *text = dlerror();
    t_loader_message = text ? text : "";
    return fail_module(error_from_dlerror(text));
  }
  // The list can also hold verdicts of dependencies loaded by the same dlopen; one refusal fails
  // the whole load. It is empty when the object was already loaded, as no constructor runs then.
  for (BOOL ok : attaches) {
    if (!ok) {
      dlclose(dl);  // DllMain gets its detach from the hook's destructor
      return fail_module(ERROR_DLL_INIT_FAILED);
    }
  }
  const uintptr_t base = base_of_handle(dl);
  if (base == 0) {
    dlclose(dl);
    return fail_module(ERROR_MOD_NOT_FOUND);
  }
  // From here the dlopen reference is owned by the table. The failure paths above close it
  // themselves because it was not recorded yet.
  hold(base, dl);
  return reinterpret_cast<HMODULE>(base);
}

bool is_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Locates the library that contains this code by asking the loader which object holds
// LoadLibraryA. If the loader knows it only by a relative name, the path is taken from the memory
// map.
std::string platform_folder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&LoadLibraryA), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (path.empty() || path[0] != '/') path = mapped_file(reinterpret_cast<uintptr_t>(info.dli_fbase));
  return path.empty() ? std::string() : folder_of(path);
}

// A name with a slash goes straight to that file. A bare name is tried among the loaded modules,
// then in the listed folders, and last through the loader's own search.
HMODULE load_library(const char *name) {
  if (name == nullptr) return fail_module(ERROR_INVALID_PARAMETER);
  const std::string text = name;
  if (text.empty()) return fail_module(ERROR_MOD_NOT_FOUND);
  if (text.find('/') != std::string::npos) return load_file(wxp::detail::full_path(text), false);

  // A module of that name already in the process is the one Windows would use.
  if (std::optional<LoadedModule> m = find_by_name(text)) {
    if (add_reference(*m, false)) return reinterpret_cast<HMODULE>(m->base);
  }
  std::vector<std::string> folders;
  const std::string program = program_path();
  if (!program.empty()) folders.push_back(folder_of(program));
  const std::string platform = platform_folder();
  if (!platform.empty()) folders.push_back(platform);
  if (const char *paths = std::getenv("LD_LIBRARY_PATH")) {
    std::stringstream list(paths);
    std::string folder;
    while (std::getline(list, folder, ':')) {
      // Empty entries, as in "/a::/b", are dropped; joined with a file name they would point at
      // the root folder.
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  const std::vector<std::string> names = candidates(text);
  for (const std::string &folder : folders) {
    for (const std::string &candidate : names) {
      const std::string path = wxp::detail::full_path(folder + "/" + candidate);
      // The first existing file decides the outcome, even if loading it fails. Folders are the
      // outer loop, so libfoo.so beside the program is preferred to a plain foo in a later folder.
      if (is_file(path)) return load_file(path, false);
    }
  }
  DWORD error = ERROR_MOD_NOT_FOUND;
  for (const std::string &candidate : names) {
    if (HMODULE h = load_file(candidate, true)) return h;
    // A more telling error, such as a bad format, ends the search and is what the caller sees, so
    // that a later candidate's plain "not found" can't replace it.
    if (GetLastError() != ERROR_MOD_NOT_FOUND) error = GetLastError();
    if (error != ERROR_MOD_NOT_FOUND) break;
  }
  return fail_module(error);
}

std::optional<LoadedModule> module_of_handle(HMODULE h) {
  if (h == nullptr) return program_module();
  return module_at(reinterpret_cast<uintptr_t>(h));
}

// Copies with the Windows convention: the result is the length without the terminator, or the full
// size when truncated. A name of 10 units returns 10 with size 11; with size 10 it stores 9 units
// and a terminator, returns 10 and sets the error.
template <class C>
DWORD module_file_name(C *buffer, DWORD size, const std::basic_string<C> &name) {
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (name.size() < size) {
    name.copy(buffer, name.size());
    buffer[name.size()] = C{};
    return static_cast<DWORD>(name.size());
  }
  name.copy(buffer, size - 1);
  buffer[size - 1] = C{};
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

BOOL module_handle_ex(DWORD flags, const char *name, const void *address, HMODULE *out) {
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = nullptr;
  const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  const bool pin = flags & GET_MODULE_HANDLE_EX_FLAG_PIN;
  const bool unchanged = flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // Unknown flags are refused, as is pinning without changing the count, since a pin works by
  // taking a reference.
  if ((flags & ~known) || (pin && unchanged)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<LoadedModule> m;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    m = module_at(reinterpret_cast<uintptr_t>(info.dli_fbase));
  } else {
    m = name ? find_by_name(name) : program_module();
  }
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Unless the caller asked for an unchanged count, the handle carries a reference that one
  // FreeLibrary call gives back.
  if (!unchanged && !add_reference(*m, pin)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *out = reinterpret_cast<HMODULE>(m->base);
  return TRUE;
}

}  // namespace

std::string wxp::detail::platform_library_folder() { return platform_folder(); }

EXTERN_C WXP_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  return wxp::detail::guarded<HMODULE>(nullptr, [&]() -> HMODULE { return load_library(lpLibFileName); });
}

EXTERN_C WXP_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  return wxp::detail::guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    if (!lpLibFileName) return load_library(nullptr);
    return load_library(narrow(lpLibFileName).c_str());
  });
}

EXTERN_C WXP_API HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return wxp::detail::guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    if (hFile != nullptr) return fail_module(ERROR_INVALID_PARAMETER);
    return load_library(lpLibFileName);
  });
}

EXTERN_C WXP_API HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile != nullptr) return fail_module(ERROR_INVALID_PARAMETER);
  return LoadLibraryW(lpLibFileName);
}

EXTERN_C WXP_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    const uintptr_t base = reinterpret_cast<uintptr_t>(hLibModule);
    void *dl = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_held_lock);
      auto it = g_held.find(base);
      if (it != g_held.end()) {
        dl = it->second.dl;
        // The entry goes with its last reference, so another object later mapped at the same base
        // starts with a fresh count.
        if (--it->second.count == 0) g_held.erase(it);
      }
    }
    if (dl) {
      // Called after the lock is released: dlclose can run a DllMain detach that calls FreeLibrary
      // again, which would deadlock on this non-recursive mutex.
      dlclose(dl);
      return TRUE;
    }
    // A module whose references others hold (the program, a library of the JVM) stays; a handle
    // that is no module fails.
    if (hLibModule != nullptr && module_at(base)) return TRUE;
    SetLastError(hLibModule ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_HANDLE);
    return FALSE;
  });
}

EXTERN_C WXP_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  return wxp::detail::guarded<FARPROC>(nullptr, [&]() -> FARPROC {
    // A value that IS_INTRESOURCE accepts is an ordinal rather than a pointer to text, so it must
    // not reach dlsym. Lookup by ordinal ends as not found.
    if (lpProcName == nullptr || IS_INTRESOURCE(lpProcName)) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    std::optional<LoadedModule> m = module_of_handle(hModule);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void *dl = m->is_program ? dlopen(nullptr, RTLD_LAZY) : dlopen(m->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void *symbol = dlsym(dl, lpProcName);
    // The handle was only borrowed for the lookup. The address stays valid as long as other
    // references keep the module loaded.
    dlclose(dl);
    // dlsym also searches the module's dependencies; GetProcAddress sees the module's own exports.
    Dl_info info;
    // For instance, asking a library that merely uses malloc for "malloc" finds the one in libc;
    // its base differs from the module's, so the call reports not found.
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || reinterpret_cast<uintptr_t>(info.dli_fbase) != m->base) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  });
}

EXTERN_C WXP_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  return wxp::detail::guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    std::optional<LoadedModule> m = lpModuleName ? find_by_name(lpModuleName) : program_module();
    if (!m) return fail_module(ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<HMODULE>(m->base);
  });
}

EXTERN_C WXP_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  return wxp::detail::guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    if (!lpModuleName) return GetModuleHandleA(nullptr);
    return GetModuleHandleA(narrow(lpModuleName).c_str());
  });
}

EXTERN_C WXP_API BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    return module_handle_ex(dwFlags, lpModuleName, lpModuleName, phModule);
  });
}

EXTERN_C WXP_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE *phModule) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    // With the address flag the argument is a pointer into a module and not text, so it must not
    // be converted as a string.
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || lpModuleName == nullptr)
      return module_handle_ex(dwFlags, nullptr, lpModuleName, phModule);
    const std::string name = narrow(lpModuleName);
    return module_handle_ex(dwFlags, name.c_str(), lpModuleName, phModule);
  });
}

EXTERN_C WXP_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    std::optional<LoadedModule> m = module_of_handle(hModule);
    if (!m || m->path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    const std::string &name = m->path;
    if (nSize == 0 || lpFilename == nullptr || name.size() < nSize) return module_file_name<char>(lpFilename, nSize, name);
    // Truncated at a character boundary, so that the name stays valid UTF-8.
    size_t cut = nSize - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.copy(lpFilename, cut);
    // Fills the rest with zeros, which also terminates the name. With the path "/é" (3 bytes) and
    // size 3, cut moves from 2 to 1, so "/" and two zero bytes are stored and 3 is returned.
    std::memset(lpFilename + cut, 0, nSize - cut);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  });
}

EXTERN_C WXP_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  return wxp::detail::guarded<DWORD>(0, [&]() -> DWORD {
    std::optional<LoadedModule> m = module_of_handle(hModule);
    if (!m || m->path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    return module_file_name<char16_t>(lpFilename, nSize, wxp::utf8_to_utf16(m->path));
  });
}

EXTERN_C WXP_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) { return TRUE; }

// Called while an object is being attached, to pass its DllMain result to the innermost
// LoadLibrary of this thread. Without a load in progress, as for objects loaded at program start,
// the result is ignored.
EXTERN_C WXP_API void WINAPI WxpModuleAttached(HMODULE hModule, BOOL succeeded) {
  try {
    if (!t_load_frames.empty()) t_load_frames.back().push_back(succeeded);
  } catch (const std::bad_alloc &) {
    // Without room to record it, the attach counts as failed for the LoadLibrary in progress.
    if (!t_load_frames.empty() && !t_load_frames.back().empty()) t_load_frames.back().back() = FALSE;
  }
}

// A later successful load doesn't clear the text, so it is meaningful only right after a failure
// on the same thread.
std::string wxp::last_loader_message() { return t_loader_message; }
