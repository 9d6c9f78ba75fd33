// VirtualQuery(Ex) over the mappings the kernel lists in /proc/<pid>/maps.
//
// State: MEM_FREE between mappings, MEM_RESERVE for inaccessible (PROT_NONE) mappings, the way
// programs reserve address space here, MEM_COMMIT for the rest. A run of adjacent mappings of
// one file is one allocation; its Type is MEM_IMAGE when one of them is executable (a loaded
// program or library), else MEM_MAPPED. Anonymous memory is MEM_PRIVATE.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/handle_table.h"

namespace wxp::kernel {

namespace {

constexpr uintptr_t kPageSize = 0x1000;
// One past the highest user-mode address of x86-64.
constexpr uintptr_t kTopOfUserSpace = 0x0000800000000000ull;

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool r = false, w = false, x = false, shared = false;
  unsigned long long dev_major = 0, dev_minor = 0, inode = 0;

  bool file_backed() const { return inode != 0; }
  bool same_file(const Mapping &o) const {
    return inode == o.inode && dev_major == o.dev_major && dev_minor == o.dev_minor;
  }
};

// Parses one line of the maps file; false at a line that is not a mapping.
bool parse_line(const char *p, Mapping &m) {
  char *e;
  m.start = std::strtoull(p, &e, 16);
  if (*e != '-') return false;
  m.end = std::strtoull(e + 1, &e, 16);
  while (*e == ' ') ++e;
  if (std::strlen(e) < 4) return false;
  m.r = e[0] == 'r';
  m.w = e[1] == 'w';
  m.x = e[2] == 'x';
  m.shared = e[3] == 's';
  e += 4;
  std::strtoull(e, &e, 16);  // offset
  m.dev_major = std::strtoull(e, &e, 16);
  if (*e == ':') m.dev_minor = std::strtoull(e + 1, &e, 16);
  m.inode = std::strtoull(e, &e, 10);
  return true;
}

// Reads the mappings in address order, stopping as soon as the ones that describe the page are
// known: the mapping that holds it with its whole run of adjacent mappings of the same file, or
// the first mapping above it.
bool read_maps(const std::string &path, uintptr_t page, std::vector<Mapping> &maps) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string pending;
  char buf[8192];
  bool done = false;
  while (!done) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t line_start = 0;
    for (size_t nl; !done && (nl = pending.find('\n', line_start)) != std::string::npos; line_start = nl + 1) {
      pending[nl] = '\0';
      Mapping m;
      if (!parse_line(pending.c_str() + line_start, m)) continue;
      const bool continues_run = !maps.empty() && maps.back().end == m.start && m.file_backed() &&
                                 maps.back().same_file(m);
      if (m.start > page && !continues_run) done = true;
      maps.push_back(m);
    }
    pending.erase(0, line_start);
  }
  ::close(fd);
  return true;
}

DWORD protect_of(const Mapping &m) {
  if (m.x) {
    if (m.w) return PAGE_EXECUTE_READWRITE;
    return m.r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  }
  if (m.w) return PAGE_READWRITE;
  if (m.r) return PAGE_READONLY;
  return PAGE_NOACCESS;
}

struct Attributes {
  DWORD state, protect, type;
  bool operator==(const Attributes &) const = default;
};

Attributes attributes_of(const Mapping &m, bool image) {
  Attributes a{};
  DWORD prot = protect_of(m);
  a.state = prot == PAGE_NOACCESS ? MEM_RESERVE : MEM_COMMIT;
  a.protect = a.state == MEM_RESERVE ? 0 : prot;
  a.type = !m.file_backed() ? MEM_PRIVATE : image ? MEM_IMAGE : MEM_MAPPED;
  return a;
}

// Fills mbi for the page that holds addr, from the mappings in address order.
void describe(const std::vector<Mapping> &maps, uintptr_t addr, MEMORY_BASIC_INFORMATION &mbi) {
  const uintptr_t page = addr & ~(kPageSize - 1);
  mbi = MEMORY_BASIC_INFORMATION{};
  mbi.BaseAddress = reinterpret_cast<PVOID>(page);

  auto it = std::find_if(maps.begin(), maps.end(), [page](const Mapping &m) { return m.end > page; });
  if (it == maps.end() || it->start > page) {
    uintptr_t next = it == maps.end() ? kTopOfUserSpace : std::min(it->start, kTopOfUserSpace);
    mbi.RegionSize = next - page;
    mbi.State = MEM_FREE;
    mbi.Protect = PAGE_NOACCESS;
    return;
  }

  // The allocation: the run of adjacent mappings of the same file, or the mapping alone. A file
  // run with an executable mapping is a loaded image.
  const size_t index = static_cast<size_t>(it - maps.begin());
  size_t first = index, last = index;
  if (it->file_backed()) {
    while (first > 0 && maps[first - 1].end == maps[first].start && maps[first - 1].same_file(*it)) --first;
    while (last + 1 < maps.size() && maps[last].end == maps[last + 1].start && maps[last + 1].same_file(*it)) ++last;
  }
  bool image = false;
  for (size_t k = first; k <= last; ++k) image = image || (it->file_backed() && maps[k].x);

  const Attributes attrs = attributes_of(*it, image);
  uintptr_t end = it->end;
  for (size_t k = index + 1; k <= last && attributes_of(maps[k], image) == attrs; ++k) end = maps[k].end;
  mbi.AllocationBase = reinterpret_cast<PVOID>(maps[first].start);
  mbi.AllocationProtect = protect_of(maps[first]);
  mbi.RegionSize = std::min(end, kTopOfUserSpace) - page;
  mbi.State = attrs.state;
  mbi.Protect = attrs.protect;
  mbi.Type = attrs.type;
}

SIZE_T query(pid_t pid, LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  const auto addr = reinterpret_cast<uintptr_t>(address);
  if (addr >= kTopOfUserSpace || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  std::vector<Mapping> maps;
  std::string path = pid == 0 ? std::string("/proc/self/maps") : "/proc/" + std::to_string(pid) + "/maps";
  if (!read_maps(path, addr & ~(kPageSize - 1), maps)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  describe(maps, addr, *buffer);
  return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // namespace

}  // namespace wxp::kernel

using namespace wxp::kernel;

EXTERN_C WXP_API SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  return guarded<SIZE_T>(0, [&] { return query(0, lpAddress, lpBuffer, dwLength); });
}

EXTERN_C WXP_API SIZE_T WINAPI VirtualQueryEx(HANDLE hProcess, LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer,
                                              SIZE_T dwLength) {
  auto p = lookup_as<ProcessObject>(hProcess, ObjectKind::process);
  if (!p) return 0;
  pid_t pid = 0;
  if (!p->self) {
    std::lock_guard g(sync_lock());
    if (p->exited) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    pid = p->pid;
  }
  return guarded<SIZE_T>(0, [&] { return query(pid, lpAddress, lpBuffer, dwLength); });
}
