// Kernel objects of the platform and the process-wide handle table.
//
// Every waitable object's signal state, every wait list and every APC queue is guarded by one
// lock, sync_lock(); a waiting thread sleeps on its own condition variable and is woken by
// whoever signals an object it waits on or queues an APC to it.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "windows.h"

namespace wxp::kernel {

enum class ObjectKind { thread, process, event, pipe };

struct ThreadObject;

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject &) = delete;
  KernelObject &operator=(const KernelObject &) = delete;

  const ObjectKind kind;
  // Guarded by sync_lock().
  bool signaled = false;
  std::vector<ThreadObject *> waiters;

  bool waitable() const { return kind != ObjectKind::pipe; }
  // Called under sync_lock() when a wait is satisfied by this object.
  virtual void on_acquired() {}
};

// Signals an object and wakes its waiters; the caller holds sync_lock().
void signal_locked(KernelObject &obj);

struct Apc {
  PAPCFUNC fn;
  ULONG_PTR data;
};

struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::thread) {}
  DWORD id = 0;
  // A thread of this process (APCs can be queued to it), or the main thread of a child process.
  bool local = true;
  // Guarded by sync_lock().
  bool exited = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD suspend_count = 0;
  std::deque<Apc> apcs;
  std::condition_variable cv;
  // Set by the thread itself (ExitThread or its start routine's result); read when it exits.
  DWORD pending_exit_code = 0;
};

struct ProcessObject : KernelObject {
  ProcessObject() : KernelObject(ObjectKind::process) {}
  pid_t pid = 0;
  bool self = false;
  // Guarded by sync_lock().
  bool exited = false;
  bool terminate_requested = false;
  DWORD terminate_code = 0;
  DWORD exit_code = STILL_ACTIVE;
  std::shared_ptr<ThreadObject> main_thread;
};

struct EventObject : KernelObject {
  EventObject(bool manual, bool initial) : KernelObject(ObjectKind::event), manual_reset(manual) {
    signaled = initial;
  }
  const bool manual_reset;
  void on_acquired() override {
    if (!manual_reset) signaled = false;
  }
};

// A pipe end (or any file descriptor the platform owns); closes the descriptor with the object.
struct PipeObject : KernelObject {
  explicit PipeObject(int f) : KernelObject(ObjectKind::pipe), fd(f) {}
  ~PipeObject() override;
  const int fd;
};

std::mutex &sync_lock();

// The calling thread's object, made on first use.
std::shared_ptr<ThreadObject> current_thread();
// The object of this process.
std::shared_ptr<ProcessObject> current_process();

// Handle table. lookup() resolves the pseudo-handles of the current thread and process too and
// returns null (with ERROR_INVALID_HANDLE set) for anything else that is not an open handle.
// insert_handle() returns null (with ERROR_NOT_ENOUGH_MEMORY set) when the table cannot grow.
HANDLE insert_handle(std::shared_ptr<KernelObject> obj) noexcept;
std::shared_ptr<KernelObject> lookup(HANDLE h) noexcept;
template <class T>
std::shared_ptr<T> lookup_as(HANDLE h, ObjectKind kind) noexcept {
  std::shared_ptr<KernelObject> o = lookup(h);
  if (!o) return nullptr;
  if (o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}

inline const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
inline const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// Runs f, turning an escaping exception (memory exhaustion) into ERROR_NOT_ENOUGH_MEMORY and
// on_failure, so that none crosses the C boundary.
template <class R, class F>
R guarded(R on_failure, F &&f) noexcept {
  try {
    return f();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return on_failure;
  }
}

// Waits for objects as WaitForMultipleObjectsEx does.
DWORD wait_objects(const std::vector<std::shared_ptr<KernelObject>> &objects, bool wait_all, DWORD ms,
                   bool alertable);

// A new, not yet started thread object for CreateThread, and the hook its start routine calls
// to become that thread.
std::shared_ptr<ThreadObject> make_thread_object();
void adopt_current_thread(std::shared_ptr<ThreadObject> self);
// Runs the APCs queued to a new thread before it began running; its start routine follows.
void run_apcs_at_start(ThreadObject &self);
DWORD next_thread_id();

}  // namespace wxp::kernel
