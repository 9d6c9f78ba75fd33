// Waits, events, APCs and critical sections.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "kernel/handle_table.h"
#include "wxp/utf.h"

namespace wxp::kernel {

std::mutex &sync_lock() {
  static std::mutex *m = new std::mutex;  // never destroyed: threads may wait during exit
  return *m;
}

void signal_locked(KernelObject &obj) {
  obj.signaled = true;
  for (ThreadObject *w : obj.waiters) w->cv.notify_one();
}

namespace {

// Runs every APC queued to the calling thread, first queued first, outside the lock; APCs
// queued meanwhile run too. Returns with the lock held again.
void run_apcs(std::unique_lock<std::mutex> &lk, ThreadObject &me) {
  while (!me.apcs.empty()) {
    Apc apc = me.apcs.front();
    me.apcs.pop_front();
    lk.unlock();
    apc.fn(apc.data);
    lk.lock();
  }
}

// Keeps the calling thread in the wait lists of the objects it waits on for one wait.
class WaitRegistration {
 public:
  WaitRegistration(const std::vector<std::shared_ptr<KernelObject>> &objs, ThreadObject *me)
      : objs_(objs), me_(me) {}
  ~WaitRegistration() {
    if (!registered_) return;
    for (auto &o : objs_) {
      auto &w = o->waiters;
      auto it = std::find(w.begin(), w.end(), me_);
      if (it != w.end()) w.erase(it);
    }
  }
  void ensure() {
    if (registered_) return;
    for (auto &o : objs_) o->waiters.push_back(me_);
    registered_ = true;
  }

 private:
  const std::vector<std::shared_ptr<KernelObject>> &objs_;
  ThreadObject *me_;
  bool registered_ = false;
};

}  // namespace

void run_apcs_at_start(ThreadObject &self) {
  std::unique_lock lk(sync_lock());
  run_apcs(lk, self);
}

DWORD wait_objects(const std::vector<std::shared_ptr<KernelObject>> &objects, bool wait_all, DWORD ms,
                   bool alertable) {
  std::shared_ptr<ThreadObject> me = current_thread();
  using clock = std::chrono::steady_clock;
  const bool forever = ms == INFINITE;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : ms);

  std::unique_lock lk(sync_lock());
  WaitRegistration reg(objects, me.get());
  for (;;) {
    if (wait_all) {
      if (!objects.empty() &&
          std::all_of(objects.begin(), objects.end(), [](auto &o) { return o->signaled; })) {
        for (auto &o : objects) o->on_acquired();
        return WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signaled) {
          objects[i]->on_acquired();
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    if (alertable && !me->apcs.empty()) {
      run_apcs(lk, *me);
      return WAIT_IO_COMPLETION;
    }
    if (!forever && clock::now() >= deadline) return WAIT_TIMEOUT;
    reg.ensure();
    if (forever)
      me->cv.wait(lk);
    else
      me->cv.wait_until(lk, deadline);
  }
}

namespace {

DWORD wait_handles_unguarded(DWORD count, const HANDLE *handles, bool wait_all, DWORD ms, bool alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objs;
  objs.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> o = lookup(handles[i]);
    if (!o) return WAIT_FAILED;
    if (!o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all && std::find(objs.begin(), objs.end(), o) != objs.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait for all
      return WAIT_FAILED;
    }
    objs.push_back(std::move(o));
  }
  return wait_objects(objs, wait_all, ms, alertable);
}

DWORD wait_handles(DWORD count, const HANDLE *handles, bool wait_all, DWORD ms, bool alertable) noexcept {
  return guarded<DWORD>(WAIT_FAILED, [&] { return wait_handles_unguarded(count, handles, wait_all, ms, alertable); });
}

// Named events of this process.
std::mutex g_names_lock;  // guards g_event_names
std::map<std::u16string, std::weak_ptr<EventObject>> g_event_names;

HANDLE create_event(BOOL manual, BOOL initial, const char16_t *name) {
  std::shared_ptr<EventObject> ev;
  bool existed = false;
  if (name != nullptr && *name != 0) {
    std::lock_guard g(g_names_lock);
    auto &slot = g_event_names[std::u16string(name)];
    ev = slot.lock();
    existed = ev != nullptr;
    if (!ev) {
      ev = std::make_shared<EventObject>(manual != FALSE, initial != FALSE);
      slot = ev;
    }
  } else {
    ev = std::make_shared<EventObject>(manual != FALSE, initial != FALSE);
  }
  HANDLE h = insert_handle(ev);
  if (h == nullptr) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL set_event_state(HANDLE h, bool state) {
  auto ev = lookup_as<EventObject>(h, ObjectKind::event);
  if (!ev) return FALSE;
  std::lock_guard g(sync_lock());
  if (state)
    signal_locked(*ev);
  else
    ev->signaled = false;
  return TRUE;
}

}  // namespace

}  // namespace wxp::kernel

using namespace wxp::kernel;

EXTERN_C WXP_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                            LPCWSTR lpName) {
  return guarded<HANDLE>(nullptr, [&] { return create_event(bManualReset, bInitialState, lpName); });
}

EXTERN_C WXP_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                            LPCSTR lpName) {
  return guarded<HANDLE>(nullptr, [&] {
    if (lpName == nullptr) return create_event(bManualReset, bInitialState, nullptr);
    std::u16string name = wxp::utf8_to_utf16(lpName);
    return create_event(bManualReset, bInitialState, name.c_str());
  });
}

EXTERN_C WXP_API BOOL WINAPI SetEvent(HANDLE hEvent) { return set_event_state(hEvent, true); }
EXTERN_C WXP_API BOOL WINAPI ResetEvent(HANDLE hEvent) { return set_event_state(hEvent, false); }

EXTERN_C WXP_API DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  return wait_handles(1, &hHandle, false, dwMilliseconds, bAlertable != FALSE);
}

EXTERN_C WXP_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return wait_handles(1, &hHandle, false, dwMilliseconds, false);
}

EXTERN_C WXP_API DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                                       DWORD dwMilliseconds, BOOL bAlertable) {
  return wait_handles(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, bAlertable != FALSE);
}

EXTERN_C WXP_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                                     DWORD dwMilliseconds) {
  return wait_handles(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, false);
}

EXTERN_C WXP_API DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
  if (dwMilliseconds == 0 && !bAlertable) {
    sched_yield();
    return 0;
  }
  DWORD r = guarded<DWORD>(0, [&] { return wait_objects({}, false, dwMilliseconds, bAlertable != FALSE); });
  return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

EXTERN_C WXP_API void WINAPI Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

EXTERN_C WXP_API DWORD WINAPI QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
  auto t = lookup_as<ThreadObject>(hThread, ObjectKind::thread);
  if (!t) return 0;
  if (pfnAPC == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard g(sync_lock());
  if (!t->local || t->exited) {
    // Windows refuses APCs to a thread that has terminated.
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  try {
    t->apcs.push_back({pfnAPC, dwData});
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  t->cv.notify_one();
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Critical sections: a futex lock in LockCount, the owner's thread id in OwningThread.

namespace {

std::atomic_ref<LONG> lock_word(LPCRITICAL_SECTION cs) { return std::atomic_ref<LONG>(cs->LockCount); }
std::atomic_ref<HANDLE> owner_of(LPCRITICAL_SECTION cs) { return std::atomic_ref<HANDLE>(cs->OwningThread); }

HANDLE owner_token() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())); }

void futex_wait(LONG *addr, LONG expected) {
  syscall(SYS_futex, addr, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futex_wake_one(LONG *addr) { syscall(SYS_futex, addr, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

bool try_lock(LPCRITICAL_SECTION cs) {
  LONG expected = 0;
  return lock_word(cs).compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void lock_slow(LPCRITICAL_SECTION cs) {
  for (ULONG_PTR spin = cs->SpinCount; spin > 0; --spin) {
    if (lock_word(cs).load(std::memory_order_relaxed) == 0 && try_lock(cs)) return;
  }
  // 2 marks waiters, so the unlocking thread knows to wake one.
  while (lock_word(cs).exchange(2, std::memory_order_acquire) != 0) futex_wait(&cs->LockCount, 2);
}

}  // namespace

static_assert(sizeof(CRITICAL_SECTION) == 40, "CRITICAL_SECTION has its Windows size");
static_assert(std::atomic_ref<LONG>::is_always_lock_free && std::atomic_ref<HANDLE>::is_always_lock_free);

EXTERN_C WXP_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  cs->DebugInfo = nullptr;
  cs->LockCount = 0;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = dwSpinCount & 0x00FFFFFF;  // the high byte carries flags on Windows
  return TRUE;
}

EXTERN_C WXP_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  InitializeCriticalSectionAndSpinCount(cs, 0);
}

EXTERN_C WXP_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = owner_token();
  if (owner_of(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return;
  }
  if (!try_lock(cs)) lock_slow(cs);
  owner_of(cs).store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

EXTERN_C WXP_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = owner_token();
  if (owner_of(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!try_lock(cs)) return FALSE;
  owner_of(cs).store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
  return TRUE;
}

EXTERN_C WXP_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the caller does not own is undefined on Windows; here it is ignored.
  if (owner_of(cs).load(std::memory_order_relaxed) != owner_token() || cs->RecursionCount <= 0) return;
  if (--cs->RecursionCount > 0) return;
  owner_of(cs).store(nullptr, std::memory_order_relaxed);
  if (lock_word(cs).exchange(0, std::memory_order_release) == 2) futex_wake_one(&cs->LockCount);
}

EXTERN_C WXP_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  cs->LockCount = 0;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
}
