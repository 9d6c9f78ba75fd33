// Thread and process objects of this process, CreateThread and thread exit.
//
// A thread's object is made the first time the thread needs it (CreateThread makes it before
// the thread starts) and kept by a thread_local holder; when the thread ends, the holder's
// destructor records the exit code, drops queued APCs and signals the object.
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "kernel/handle_table.h"

namespace wxp::kernel {

namespace {

// Thread ids: unique for the life of the process, never 0. They start above the range of
// process ids so that a thread id is not mistaken for one.
std::atomic<DWORD> g_next_thread_id{0x400000};

struct ThreadHolder {
  std::shared_ptr<ThreadObject> self;
  ~ThreadHolder();
};

thread_local ThreadObject *t_self = nullptr;  // cache of t_holder.self
thread_local DWORD t_id = 0;                  // survives the holder, for late callers
thread_local bool t_holder_gone = false;
thread_local ThreadHolder t_holder;

ThreadHolder::~ThreadHolder() {
  t_holder_gone = true;
  t_self = nullptr;
  if (!self) return;
  std::lock_guard g(sync_lock());
  self->exited = true;
  self->exit_code = self->pending_exit_code;
  self->apcs.clear();
  signal_locked(*self);
}

}  // namespace

DWORD next_thread_id() { return g_next_thread_id.fetch_add(1, std::memory_order_relaxed); }

std::shared_ptr<ThreadObject> make_thread_object() {
  auto t = std::make_shared<ThreadObject>();
  t->id = next_thread_id();
  return t;
}

void adopt_current_thread(std::shared_ptr<ThreadObject> self) {
  t_id = self->id;
  t_self = self.get();
  t_holder.self = std::move(self);
}

std::shared_ptr<ThreadObject> current_thread() {
  if (t_self != nullptr) return t_holder.self;
  if (t_holder_gone) {
    // Called from a thread_local destructor after ours ran: an object that is not kept.
    auto t = std::make_shared<ThreadObject>();
    t->id = t_id != 0 ? t_id : next_thread_id();
    t_id = t->id;
    return t;
  }
  adopt_current_thread(make_thread_object());
  return t_holder.self;
}

std::shared_ptr<ProcessObject> current_process() {
  static std::shared_ptr<ProcessObject> *p = [] {
    auto obj = std::make_shared<ProcessObject>();
    obj->pid = getpid();
    obj->self = true;
    return new std::shared_ptr<ProcessObject>(std::move(obj));
  }();
  return *p;
}

namespace {

struct StartBlock {
  std::shared_ptr<ThreadObject> self;
  LPTHREAD_START_ROUTINE start;
  LPVOID param;
};

void *thread_trampoline(void *arg) {
  StartBlock *sb = static_cast<StartBlock *>(arg);
  LPTHREAD_START_ROUTINE start = sb->start;
  LPVOID param = sb->param;
  std::shared_ptr<ThreadObject> self = std::move(sb->self);
  delete sb;
  ThreadObject *raw = self.get();
  {
    std::unique_lock lk(sync_lock());
    raw->cv.wait(lk, [raw] { return raw->suspend_count == 0; });
  }
  adopt_current_thread(std::move(self));
  // Windows begins a thread with the APCs queued before it began running.
  run_apcs_at_start(*raw);
  raw->pending_exit_code = start(param);
  return nullptr;
}

}  // namespace

}  // namespace wxp::kernel

using namespace wxp::kernel;

EXTERN_C WXP_API HANDLE WINAPI GetCurrentThread(void) { return kCurrentThreadPseudo; }
EXTERN_C WXP_API HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcessPseudo; }
EXTERN_C WXP_API DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

EXTERN_C WXP_API DWORD WINAPI GetCurrentThreadId(void) {
  if (t_id != 0) return t_id;
  return current_thread()->id;
}

EXTERN_C WXP_API DWORD WINAPI GetThreadId(HANDLE Thread) {
  auto t = lookup_as<ThreadObject>(Thread, ObjectKind::thread);
  return t ? t->id : 0;
}

EXTERN_C WXP_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                                            LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                            DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ThreadObject> t = guarded<std::shared_ptr<ThreadObject>>(nullptr, [] { return make_thread_object(); });
  if (!t) return nullptr;
  t->suspend_count = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (dwStackSize != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(dwStackSize, PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
  }
  auto *sb = new (std::nothrow) StartBlock{t, lpStartAddress, lpParameter};
  if (sb == nullptr) {
    pthread_attr_destroy(&attr);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_trampoline, sb);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete sb;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpThreadId != nullptr) *lpThreadId = t->id;
  return insert_handle(std::move(t));
}

EXTERN_C WXP_API DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto t = lookup_as<ThreadObject>(hThread, ObjectKind::thread);
  if (!t) return static_cast<DWORD>(-1);
  std::lock_guard g(sync_lock());
  DWORD previous = t->suspend_count;
  if (previous > 0 && --t->suspend_count == 0) t->cv.notify_all();
  return previous;
}

EXTERN_C WXP_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = lookup_as<ThreadObject>(hThread, ObjectKind::thread);
  if (!t) return FALSE;
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard g(sync_lock());
  *lpExitCode = t->exited ? t->exit_code : STILL_ACTIVE;
  return TRUE;
}

EXTERN_C WXP_API void WINAPI ExitThread(DWORD dwExitCode) {
  current_thread()->pending_exit_code = dwExitCode;
  // Unwinds the thread's stack; its thread_local destructors then signal its object.
  pthread_exit(nullptr);
}
