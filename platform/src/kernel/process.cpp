// CreateProcess, process exit codes, anonymous pipes.
//
// Children are started with posix_spawn (no shell): standard descriptors set up, every other
// descriptor closed, signal dispositions and mask reset to their defaults. A reaper thread per
// child waits for it and signals its process and thread objects.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/handle_table.h"
#include "wxp/cmdline_util.h"
#include "wxp/utf.h"

extern char **environ;

namespace wxp::kernel {

namespace {

DWORD win32_from_errno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG:
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

bool is_executable_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to execute: a name without '/' taken from the command line is searched in PATH (an
// empty entry is the current folder); lpApplicationName is never searched, as on Windows. A
// relative path is made absolute, since the child changes folder before exec.
bool resolve_program(const std::string &given, bool search_path, std::string &out, DWORD &err) {
  const std::string name = !search_path && given.find('/') == std::string::npos ? "./" + given : given;
  if (name.empty()) {
    err = ERROR_FILE_NOT_FOUND;
    return false;
  }
  auto absolute = [](const std::string &p) {
    if (!p.empty() && p[0] == '/') return p;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return p;
    return std::string(buf) + "/" + p;
  };
  if (name.find('/') != std::string::npos) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      err = win32_from_errno(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      err = ERROR_ACCESS_DENIED;
      return false;
    }
    out = absolute(name);
    return true;
  }
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) {
      out = absolute(candidate);
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  err = ERROR_FILE_NOT_FOUND;
  return false;
}

// Descriptor of a standard handle under STARTF_USESTDHANDLES: -1 for the null device.
bool std_handle_fd(HANDLE h, int &fd) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    fd = -1;
    return true;
  }
  auto p = lookup_as<PipeObject>(h, ObjectKind::pipe);
  if (!p) return false;
  fd = p->fd;
  return true;
}

// The reaper: waits until the child has ended without reaping it, then reaps it under the lock,
// so that TerminateProcess never signals a process id that was already reused.
void reap(std::shared_ptr<ProcessObject> proc) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(proc->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard g(sync_lock());
  int status = 0;
  DWORD code = 0;
  pid_t r;
  do {
    r = waitpid(proc->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == proc->pid) {
    if (WIFEXITED(status))
      code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = proc->terminate_requested ? proc->terminate_code : 128u + static_cast<DWORD>(WTERMSIG(status));
  } else if (proc->terminate_requested) {
    code = proc->terminate_code;  // reaped elsewhere (SIGCHLD ignored): only what we asked is known
  }
  proc->exited = true;
  proc->exit_code = code;
  if (proc->main_thread) {
    proc->main_thread->exited = true;
    proc->main_thread->exit_code = code;
    signal_locked(*proc->main_thread);
  }
  signal_locked(*proc);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
    for (int fd : temp_fds_) ::close(fd);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;

  // Puts src (or the null device for -1) on target in the child.
  bool redirect(int target, int src) {
    if (src < 0)
      return posix_spawn_file_actions_addopen(&fa_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    if (src <= 2) {
      // Keep a copy above the standard descriptors so that an earlier dup2 cannot overwrite it.
      int copy = ::fcntl(src, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) return false;
      temp_fds_.push_back(copy);
      src = copy;
    }
    return posix_spawn_file_actions_adddup2(&fa_, src, target) == 0;
  }

  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
  std::vector<int> temp_fds_;
};

std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> out;
  out.reserve(v.size() + 1);
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct ProcessRequest {
  std::string application;  // empty: the first token of the command line
  bool has_command_line = false;
  std::u16string command_line;
  bool has_environment = false;
  std::vector<std::string> environment;
  std::string directory;
  bool use_std_handles = false;
  HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
  DWORD flags = 0;
};

BOOL create_process(const ProcessRequest &req, LPPROCESS_INFORMATION pi) {
  if (pi == nullptr || (req.application.empty() && !req.has_command_line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> argv;
  std::string program;
  DWORD err = 0;
  const std::u16string &line = req.command_line;
  if (req.application.empty() && !line.empty() && line[0] != u'"' && line[0] != u' ' && line[0] != u'\t') {
    // An unquoted program name may hold blanks: as on Windows, the shortest prefix that ends at
    // a blank and names an existing program wins ("/opt/a b/tool x" tries "/opt/a" first); the
    // whole line is tried last.
    auto next_end = [&line](size_t from) {
      const size_t blank = line.find_first_of(u" \t", from);
      return blank == std::u16string::npos ? line.size() : blank;
    };
    for (size_t blank = line.find_first_of(u" \t"); blank != std::u16string::npos;
         blank = blank == line.size() ? std::u16string::npos : next_end(blank + 1)) {
      std::u16string_view candidate(line.data(), blank);
      if (candidate.find(u'"') != std::u16string_view::npos) break;
      std::string name = utf16_to_utf8(candidate);
      DWORD ignored = 0;
      if (resolve_program(name, true, program, ignored)) {
        argv.push_back(std::move(name));
        for (auto &a : split_command_line(std::u16string_view(line).substr(blank), false, ArgvRules::crt))
          argv.push_back(utf16_to_utf8(a));
        break;
      }
    }
  }
  if (argv.empty()) {
    if (req.has_command_line) {
      for (auto &a : split_command_line(line, true, ArgvRules::crt)) argv.push_back(utf16_to_utf8(a));
    }
    if (argv.empty()) argv.assign(1, req.application);
    const bool from_line = req.application.empty();
    if (!resolve_program(from_line ? argv[0] : req.application, from_line, program, err)) {
      SetLastError(err);
      return FALSE;
    }
  }
  if (!req.directory.empty()) {
    struct stat st;
    if (::stat(req.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  SpawnSetup setup;
  if (req.use_std_handles) {
    int fds[3];
    for (int i = 0; i < 3; ++i) {
      if (!std_handle_fd(req.std_handles[i], fds[i])) return FALSE;
    }
    for (int i = 0; i < 3; ++i) {
      if (!setup.redirect(i, fds[i])) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
    }
  }
  if (!req.directory.empty()) posix_spawn_file_actions_addchdir_np(&setup.fa_, req.directory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&setup.fa_, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  short spawn_flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (req.flags & CREATE_NEW_PROCESS_GROUP) {
    spawn_flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  posix_spawnattr_setflags(&setup.attr_, spawn_flags);

  std::vector<std::string> env_copy = req.environment;
  std::vector<char *> c_argv = c_strings(argv);
  std::vector<char *> c_env = c_strings(env_copy);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &setup.fa_, &setup.attr_, c_argv.data(),
                       req.has_environment ? c_env.data() : environ);
  if (rc != 0) {
    SetLastError(win32_from_errno(rc));
    return FALSE;
  }

  auto proc = std::make_shared<ProcessObject>();
  proc->pid = pid;
  proc->main_thread = std::make_shared<ThreadObject>();
  proc->main_thread->id = next_thread_id();
  proc->main_thread->local = false;
  try {
    std::thread(reap, proc).detach();
  } catch (...) {
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const DWORD thread_id = proc->main_thread->id;
  HANDLE thread = insert_handle(proc->main_thread);
  HANDLE process = thread != nullptr ? insert_handle(proc) : nullptr;
  if (process == nullptr) {
    // Without handles nobody could wait for it: the child goes again (the reaper reaps it).
    {
      std::lock_guard g(sync_lock());
      if (!proc->exited) ::kill(pid, SIGKILL);
    }
    if (thread != nullptr) CloseHandle(thread);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  pi->hProcess = process;
  pi->hThread = thread;
  pi->dwProcessId = static_cast<DWORD>(pid);
  pi->dwThreadId = thread_id;
  return TRUE;
}

template <class Char>
void read_environment_block(const Char *block, std::vector<std::string> &out) {
  for (const Char *p = block; *p != 0;) {
    const Char *e = p;
    while (*e != 0) ++e;
    if constexpr (sizeof(Char) == 1)
      out.emplace_back(reinterpret_cast<const char *>(p), static_cast<size_t>(e - p));
    else
      out.push_back(utf16_to_utf8(std::u16string_view(p, static_cast<size_t>(e - p))));
    p = e + 1;
  }
}

void fill_common(ProcessRequest &req, DWORD flags, LPVOID env, bool use_std, HANDLE in, HANDLE outh,
                 HANDLE errh) {
  req.flags = flags;
  if (env != nullptr) {
    req.has_environment = true;
    if (flags & CREATE_UNICODE_ENVIRONMENT)
      read_environment_block(static_cast<const char16_t *>(env), req.environment);
    else
      read_environment_block(static_cast<const char *>(env), req.environment);
  }
  req.use_std_handles = use_std;
  req.std_handles[0] = in;
  req.std_handles[1] = outh;
  req.std_handles[2] = errh;
}

}  // namespace

}  // namespace wxp::kernel

using namespace wxp::kernel;

EXTERN_C WXP_API BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags,
                                            LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                            LPSTARTUPINFOA lpStartupInfo,
                                            LPPROCESS_INFORMATION lpProcessInformation) {
  if (lpStartupInfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return guarded<BOOL>(FALSE, [&] {
    ProcessRequest req;
    if (lpApplicationName != nullptr) req.application = lpApplicationName;
    if (lpCommandLine != nullptr) {
      req.has_command_line = true;
      req.command_line = wxp::utf8_to_utf16(lpCommandLine);
    }
    if (lpCurrentDirectory != nullptr) req.directory = lpCurrentDirectory;
    const STARTUPINFOA &si = *lpStartupInfo;
    fill_common(req, dwCreationFlags, lpEnvironment, (si.dwFlags & STARTF_USESTDHANDLES) != 0, si.hStdInput,
                si.hStdOutput, si.hStdError);
    return create_process(req, lpProcessInformation);
  });
}

EXTERN_C WXP_API BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags,
                                            LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                            LPSTARTUPINFOW lpStartupInfo,
                                            LPPROCESS_INFORMATION lpProcessInformation) {
  if (lpStartupInfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return guarded<BOOL>(FALSE, [&] {
    ProcessRequest req;
    if (lpApplicationName != nullptr) req.application = wxp::utf16_to_utf8(lpApplicationName);
    if (lpCommandLine != nullptr) {
      req.has_command_line = true;
      req.command_line = lpCommandLine;
    }
    if (lpCurrentDirectory != nullptr) req.directory = wxp::utf16_to_utf8(lpCurrentDirectory);
    const STARTUPINFOW &si = *lpStartupInfo;
    fill_common(req, dwCreationFlags, lpEnvironment, (si.dwFlags & STARTF_USESTDHANDLES) != 0, si.hStdInput,
                si.hStdOutput, si.hStdError);
    return create_process(req, lpProcessInformation);
  });
}

EXTERN_C WXP_API BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto p = lookup_as<ProcessObject>(hProcess, ObjectKind::process);
  if (!p) return FALSE;
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard g(sync_lock());
  *lpExitCode = p->exited ? p->exit_code : STILL_ACTIVE;
  return TRUE;
}

EXTERN_C WXP_API BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto p = lookup_as<ProcessObject>(hProcess, ObjectKind::process);
  if (!p) return FALSE;
  if (p->self) _exit(static_cast<int>(uExitCode));
  std::lock_guard g(sync_lock());
  if (p->exited) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Not reaped yet (the reaper reaps under this lock), so the id is still the child's.
  if (!p->terminate_requested) {
    p->terminate_requested = true;
    p->terminate_code = uExitCode;
  }
  ::kill(p->pid, SIGKILL);
  return TRUE;
}

EXTERN_C WXP_API DWORD WINAPI GetProcessId(HANDLE Process) {
  auto p = lookup_as<ProcessObject>(Process, ObjectKind::process);
  return p ? static_cast<DWORD>(p->pid) : 0;
}

EXTERN_C WXP_API void WINAPI ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }

// ---------------------------------------------------------------------------------------------
// Pipes.

EXTERN_C WXP_API BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES, DWORD nSize) {
  if (hReadPipe == nullptr || hWritePipe == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(win32_from_errno(errno));
    return FALSE;
  }
  if (nSize > 0) (void)::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(nSize));  // a hint, as on Windows
  std::shared_ptr<PipeObject> r, w;
  try {
    r = std::make_shared<PipeObject>(fds[0]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  try {
    w = std::make_shared<PipeObject>(fds[1]);
  } catch (...) {
    ::close(fds[1]);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE hr = insert_handle(std::move(r));
  if (hr == nullptr) return FALSE;
  HANDLE hw = insert_handle(std::move(w));
  if (hw == nullptr) {
    CloseHandle(hr);
    return FALSE;
  }
  *hReadPipe = hr;
  *hWritePipe = hw;
  return TRUE;
}

EXTERN_C WXP_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                      LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  auto p = lookup_as<PipeObject>(hFile, ObjectKind::pipe);
  if (!p) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (nNumberOfBytesToRead == 0) return TRUE;
  ssize_t n;
  do {
    n = ::read(p->fd, lpBuffer, nNumberOfBytesToRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastError(win32_from_errno(errno));
    return FALSE;
  }
  if (n == 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

EXTERN_C WXP_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                       LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  auto p = lookup_as<PipeObject>(hFile, ObjectKind::pipe);
  if (!p) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A write to a pipe without reader fails with ERROR_NO_DATA instead of raising SIGPIPE.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);

  const char *data = static_cast<const char *>(lpBuffer);
  DWORD done = 0;
  int error = 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = ::write(p->fd, data + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<DWORD>(n);
  }
  if (error == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
  if (error != 0) {
    SetLastError(error == EPIPE ? ERROR_NO_DATA : win32_from_errno(error));
    return FALSE;
  }
  return TRUE;
}
