// Threads, handles, waits, APCs, events and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "windows.h"
#include "wxp/scoped_handle.h"

using wxp::ScopedHandle;

namespace {

// Records the APCs that ran and on which thread.
struct ApcLog {
  std::vector<ULONG_PTR> order;
  std::vector<DWORD> threads;
};
ApcLog *g_log = nullptr;

void WINAPI record_apc(ULONG_PTR data) {
  g_log->order.push_back(data);
  g_log->threads.push_back(GetCurrentThreadId());
}

ScopedHandle duplicate_current_thread() {
  HANDLE h = nullptr;
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  return ScopedHandle(h);
}

}  // namespace

TEST(Apc, RunsOnlyInAlertableWaitsOnTheTargetThreadInOrder) {
  ApcLog log;
  g_log = &log;
  ScopedHandle self = duplicate_current_thread();
  ASSERT_TRUE(self);
  const DWORD me = GetCurrentThreadId();

  std::thread queuer([&] {
    for (ULONG_PTR i = 1; i <= 3; ++i) EXPECT_NE(QueueUserAPC(record_apc, self.get(), i), 0u);
  });
  queuer.join();

  // Waits that are not alertable leave the APCs queued.
  ScopedHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(ev.get(), 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObjectEx(ev.get(), 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(SleepEx(10, FALSE), 0u);
  Sleep(5);
  EXPECT_TRUE(log.order.empty());

  EXPECT_EQ(SleepEx(1000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(log.order, (std::vector<ULONG_PTR>{1, 2, 3}));
  EXPECT_EQ(log.threads, (std::vector<DWORD>{me, me, me}));

  // The queue is empty now: an alertable wait times out normally.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  g_log = nullptr;
}

TEST(Apc, WakesAThreadBlockedInAnAlertableWait) {
  ApcLog log;
  g_log = &log;
  ScopedHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE target = nullptr;
  std::atomic<DWORD> result{0};
  std::atomic<bool> ready{false};
  std::thread waiter([&] {
    ScopedHandle h = duplicate_current_thread();
    target = h.release();
    ready = true;
    result = WaitForSingleObjectEx(ev.get(), INFINITE, TRUE);
  });
  while (!ready) std::this_thread::yield();
  ScopedHandle target_owner(target);
  EXPECT_NE(QueueUserAPC(record_apc, target, 42), 0u);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(log.order, (std::vector<ULONG_PTR>{42}));
  g_log = nullptr;
}

TEST(Apc, SignaledObjectWinsOverPendingApcs) {
  ApcLog log;
  g_log = &log;
  ScopedHandle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_NE(QueueUserAPC(record_apc, GetCurrentThread(), 7), 0u);
  EXPECT_EQ(WaitForSingleObjectEx(ev.get(), 0, TRUE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(log.order.empty());
  EXPECT_EQ(WaitForSingleObjectEx(ev.get(), 0, TRUE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(SleepEx(0, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(log.order, (std::vector<ULONG_PTR>{7}));
  g_log = nullptr;
}

namespace {
// A start routine that waits for nothing: it only reports the APCs that ran before it.
DWORD WINAPI count_apcs_seen(LPVOID) { return static_cast<DWORD>(g_log->order.size()); }
}  // namespace

TEST(Apc, ApcsQueuedBeforeAThreadBeginsRunFirst) {
  ApcLog log;
  g_log = &log;
  DWORD id = 0;
  ScopedHandle t(CreateThread(nullptr, 0, count_apcs_seen, nullptr, CREATE_SUSPENDED, &id));
  ASSERT_TRUE(t);
  ASSERT_NE(QueueUserAPC(record_apc, t.get(), 1), 0u);
  ASSERT_NE(QueueUserAPC(record_apc, t.get(), 2), 0u);
  EXPECT_EQ(ResumeThread(t.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(t.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD seen = 0;
  EXPECT_TRUE(GetExitCodeThread(t.get(), &seen));
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(log.order, (std::vector<ULONG_PTR>{1, 2}));
  EXPECT_EQ(log.threads, (std::vector<DWORD>{id, id}));
  g_log = nullptr;
}

TEST(Apc, QueueingFailsForExitedThreadsAndBadHandles) {
  HANDLE h = nullptr;
  std::thread t([&] { h = duplicate_current_thread().release(); });
  t.join();
  ScopedHandle owner(h);
  ASSERT_EQ(WaitForSingleObject(h, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
  SetLastError(0);
  EXPECT_EQ(QueueUserAPC(record_apc, h, 1), 0u);
  EXPECT_NE(GetLastError(), 0u);

  ScopedHandle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(QueueUserAPC(record_apc, ev.get(), 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(QueueUserAPC(record_apc, reinterpret_cast<HANDLE>(0x12345678), 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handles, InvalidHandlesFailWithErrorInvalidHandle) {
  const HANDLE bad[] = {nullptr, reinterpret_cast<HANDLE>(3), reinterpret_cast<HANDLE>(0x40000000)};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(h));
  }
  // A closed handle is invalid; closing a pseudo-handle is a harmless success.
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(ev));
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Handles, DuplicateCloseSourceAndPseudoHandles) {
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)));
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_NE(dup, ev);
  EXPECT_FALSE(CloseHandle(ev));  // closed by DUPLICATE_CLOSE_SOURCE
  ASSERT_TRUE(SetEvent(dup));
  EXPECT_EQ(WaitForSingleObject(dup, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(dup));

  // The current process's real handle names this process.
  HANDLE proc = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &proc, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(proc, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(GetProcessId(proc), GetCurrentProcessId());
  EXPECT_EQ(WaitForSingleObject(proc, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(proc);

  HANDLE out = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(DuplicateHandle(reinterpret_cast<HANDLE>(0x4444), GetCurrentThread(), GetCurrentProcess(), &out, 0,
                               FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(out, reinterpret_cast<HANDLE>(0x1));  // untouched on failure
}

TEST(Threads, HandlesOfForeignThreadsAreSignaledWhenTheyExit) {
  HANDLE h = nullptr;
  DWORD inner_id = 0;
  std::atomic<bool> release{false};
  std::atomic<bool> ready{false};
  std::thread t([&] {
    h = duplicate_current_thread().release();
    inner_id = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), inner_id);  // stable
    ready = true;
    while (!release) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  ScopedHandle owner(h);
  EXPECT_NE(inner_id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(h), inner_id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(h, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  release = true;
  EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  t.join();
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 0u);
}

namespace {
DWORD WINAPI return_param(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
DWORD WINAPI exit_thread_early(LPVOID) {
  ExitThread(77);
}
DWORD WINAPI report_id(LPVOID p) {
  *static_cast<DWORD *>(p) = GetCurrentThreadId();
  return 0;
}
}  // namespace

TEST(Threads, CreateThreadExitCodesAndIds) {
  DWORD id = 0, seen = 0;
  ScopedHandle t(CreateThread(nullptr, 0, report_id, &seen, 0, &id));
  ASSERT_TRUE(t);
  ASSERT_EQ(WaitForSingleObject(t.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(seen, id);
  EXPECT_EQ(GetThreadId(t.get()), id);

  struct Case {
    LPTHREAD_START_ROUTINE fn;
    uintptr_t param;
    DWORD exit_code;
  } cases[] = {{return_param, 5, 5}, {return_param, 0xFFFFFFFE, 0xFFFFFFFE}, {exit_thread_early, 0, 77}};
  for (const Case &c : cases) {
    ScopedHandle h(CreateThread(nullptr, 64 * 1024, c.fn, reinterpret_cast<LPVOID>(c.param), 0, nullptr));
    ASSERT_TRUE(h);
    ASSERT_EQ(WaitForSingleObject(h.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h.get(), &code));
    EXPECT_EQ(code, c.exit_code);
  }
}

TEST(Threads, CreateSuspendedRunsOnlyAfterResume) {
  DWORD seen = 0;
  ScopedHandle t(CreateThread(nullptr, 0, report_id, &seen, CREATE_SUSPENDED, nullptr));
  ASSERT_TRUE(t);
  EXPECT_EQ(WaitForSingleObject(t.get(), 30), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(ResumeThread(t.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(t.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(seen, GetThreadId(t.get()));
  EXPECT_EQ(ResumeThread(t.get()), 0u);
}

TEST(Events, ManualAndAutoReset) {
  ScopedHandle manual(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle autoreset(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(manual.get());
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ResetEvent(manual.get());
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(WaitForSingleObject(autoreset.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(autoreset.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // WaitForMultipleObjects: the lowest signaled index; wait-all only when all are signaled, and
  // then the auto-reset one is consumed.
  HANDLE both[] = {manual.get(), autoreset.get()};
  SetEvent(autoreset.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(autoreset.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(manual.get());
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(autoreset.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  ScopedHandle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(ev.get(), 5000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // Each SetEvent releases exactly one waiter (or the next one to arrive).
  for (int i = 1; i <= 3; ++i) {
    SetEvent(ev.get());
    for (int spin = 0; spin < 5000 && woken.load() < i; ++spin) Sleep(1);
    Sleep(5);
    EXPECT_EQ(woken.load(), i);
  }
  for (auto &t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(ev.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, NamedEventsAreShared) {
  ScopedHandle a(CreateEventW(nullptr, TRUE, FALSE, u"wx-test-event"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ScopedHandle b(CreateEventA(nullptr, TRUE, FALSE, "wx-test-event"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(a.get());
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(Waits, TimeoutIsHonoured) {
  ScopedHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(ev.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.RecursionCount, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cs.OwningThread), GetCurrentThreadId());

  std::atomic<int> other_got{-1};
  std::thread([&] { other_got = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(other_got.load(), FALSE);

  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] { other_got = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(other_got.load(), FALSE);  // still held once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other_got = TryEnterCriticalSection(&cs);
    if (other_got) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(other_got.load(), TRUE);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ExcludesUnderContention) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 100));
  int counter = 0;  // deliberately not atomic: the section guards it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowWindows) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  LONG max = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&max), static_cast<LONG>(0x80000000));  // wraps as on Windows

  LONG64 w = 0x100000000LL;
  EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
  EXPECT_EQ(InterlockedDecrement64(&w), 0x100000000LL);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, 2), 0x100000000LL);
  EXPECT_EQ(InterlockedExchange64(&w, 1), 0x100000002LL);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 3, 1), 1);
  EXPECT_EQ(w, 3);

  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);  // no match
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
}
