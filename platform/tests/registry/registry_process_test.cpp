// Several processes on one store: concurrent writers, a writer killed mid-way, the default
// location of the store.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "winreg.h"
#include "wxp/scoped_hkey.h"
#include "wx_test.h"

extern char **environ;

namespace {

std::string helper() { return wxtest::test_bin() + "/registry_test_helper"; }

pid_t spawn(const std::vector<std::string> &args, int *stdout_fd = nullptr) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipefd[2] = {-1, -1};
  if (stdout_fd) {
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (stdout_fd) {
    close(pipefd[1]);
    *stdout_fd = pipefd[0];
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::set<std::string> value_names(HKEY k) {
  std::set<std::string> out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    if (RegEnumValueA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.insert(name);
  }
  return out;
}

// What the helper's "write KEY PREFIX COUNT" does, in this process.
bool write_values(const std::string &key, const std::string &prefix, DWORD count) {
  wxp::ScopedHKey k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  for (DWORD i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    if (RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&i), 4) != ERROR_SUCCESS)
      return false;
  }
  return true;
}

}  // namespace

// What another connection changes between two calls shows in the second call, although the
// calls before the change had the key listed and its values, subkeys and key read: a change by
// another thread's connection, by another process, and one seen through a read-only connection.
TEST(RegistryProcesses, CallsSeeChangesOfOtherConnections) {
  struct Case {
    const char *name;
    bool other_process;
    bool readonly_reader;
  };
  const Case cases[] = {
      {"another thread", false, false},
      {"another process", true, false},
      {"another thread, read through a read-only connection", false, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "SOFTWARE\\Seen" + std::to_string(n++);
    ASSERT_TRUE(write_values(key + "\\k1", "x", 1));
    ASSERT_TRUE(write_values(key, "v", 1));
    std::optional<wxtest::ScopedEnv> readonly;
    if (c.readonly_reader) readonly.emplace("WENDAX_REGISTRY_READONLY", "1");
    wxp::ScopedHKey k, k1, probe;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.receive()), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(k.get(), "k1", 0, KEY_READ, k1.receive()), ERROR_SUCCESS);
    char name[64];
    DWORD cch = 0, data = 0, size = 4;
    for (int twice = 0; twice < 2; ++twice) {
      cch = sizeof name;
      ASSERT_EQ(RegEnumKeyExA(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
      EXPECT_STREQ(name, "k1");
      cch = sizeof name;
      EXPECT_EQ(RegEnumValueA(k.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
      EXPECT_EQ(RegQueryValueExA(k.get(), "v1", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(RegOpenKeyExA(k.get(), "a", 0, KEY_READ, probe.receive()), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(RegQueryValueExA(k1.get(), "x0", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    }
    readonly.reset();
    // A subkey that sorts first, a value after the others, and a subkey gone.
    if (c.other_process) {
      ASSERT_EQ(wait_exit(spawn({helper(), "write", key + "\\a", "x", "1"})), 0);
      ASSERT_EQ(wait_exit(spawn({helper(), "write", key, "v", "2"})), 0);
      ASSERT_EQ(wait_exit(spawn({helper(), "delete", key + "\\k1"})), 0);
    } else {
      bool ok = false;
      std::thread writer([&] {
        ok = write_values(key + "\\a", "x", 1) && write_values(key, "v", 2) &&
             RegDeleteTreeA(HKEY_LOCAL_MACHINE, (key + "\\k1").c_str()) == ERROR_SUCCESS;
      });
      writer.join();
      ASSERT_TRUE(ok);
    }
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "a");
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(k.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    cch = sizeof name;
    ASSERT_EQ(RegEnumValueA(k.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "v1");
    EXPECT_EQ(RegQueryValueExA(k.get(), "v1", nullptr, nullptr, reinterpret_cast<BYTE *>(&data), &size), ERROR_SUCCESS);
    EXPECT_EQ(data, 1u);
    EXPECT_EQ(RegOpenKeyExA(k.get(), "a", 0, KEY_READ, probe.receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(k1.get(), "x0", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  }
}

// Writers in several processes set different values of one key at the same time: every value
// of every writer is there afterwards, with its data.
TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 6, kValues = 60;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w)
    pids.push_back(spawn({helper(), "write", "SOFTWARE\\Shared", "w" + std::to_string(w) + "_", std::to_string(kValues)}));
  // This process reads the key while the others write.
  for (int i = 0; i < 20; ++i) {
    wxp::ScopedHKey k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, k.receive()) == ERROR_SUCCESS) {
      DWORD values = 0;
      EXPECT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr),
                ERROR_SUCCESS);
    }
  }
  for (pid_t p : pids) EXPECT_EQ(wait_exit(p), 0);
  wxp::ScopedHKey k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, k.receive()), ERROR_SUCCESS);
  EXPECT_EQ(value_names(k.get()).size(), static_cast<size_t>(kWriters * kValues));
  for (int w = 0; w < kWriters; ++w) {
    for (DWORD i = 0; i < kValues; i += 7) {
      const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      DWORD got = ~0u, size = 4;
      EXPECT_EQ(RegQueryValueExA(k.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(got, i);
    }
  }
}

// A writer killed with SIGKILL between calls: the store opens and holds every value whose call
// had returned.
TEST(RegistryProcesses, KilledWriterKeepsCommittedValues) {
  int out = -1;
  pid_t pid = spawn({helper(), "forever", "SOFTWARE\\Killed"}, &out);
  ASSERT_GT(pid, 0);
  FILE *f = fdopen(out, "r");
  long last = -1;
  char line[64];
  while (last < 150 && fgets(line, sizeof line, f)) last = atol(line);
  kill(pid, SIGKILL);
  while (fgets(line, sizeof line, f)) last = atol(line);  // indices printed before the kill
  fclose(f);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  ASSERT_GE(last, 150);
  wxp::ScopedHKey k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", 0, KEY_READ, k.receive()), ERROR_SUCCESS);
  for (long i = 0; i <= last; ++i) {
    const std::string name = "v" + std::to_string(i);
    char data[256];
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(k.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size),
              ERROR_SUCCESS)
        << name;
    EXPECT_EQ(size, 201u);
    EXPECT_EQ(data[0], static_cast<char>('a' + i % 26));
  }
  // The store still takes writes.
  const DWORD v = 1;
  wxp::ScopedHKey w;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Killed", 0, KEY_ALL_ACCESS, w.receive()), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(w.get(), "after", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_SUCCESS);
}

// Without WENDAX_REGISTRY the store lives in $XDG_DATA_HOME/wendax/registry, else in
// $HOME/.local/share/wendax/registry; with it, in that folder. Each case runs in a child process
// whose environment names folders of the scratch area.
TEST(RegistryProcesses, StoreLocation) {
  const std::string s = wxtest::scratch_dir();
  struct Case {
    const char *wendax, *xdg, *home;
    std::string expected;
  } cases[] = {
      {nullptr, "/xdg", "/home", s + "/xdg/wendax/registry/machine.db"},
      {nullptr, nullptr, "/home", s + "/home/.local/share/wendax/registry/machine.db"},
      {"/explicit", "/xdg2", "/home2", s + "/explicit/machine.db"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto set = [&](const char *name, const char *v) {
        if (v) setenv(name, (s + v).c_str(), 1);
        else unsetenv(name);
      };
      set("WENDAX_REGISTRY", c.wendax);
      set("XDG_DATA_HOME", c.xdg);
      set("HOME", c.home);
      const std::string h = helper();
      execl(h.c_str(), h.c_str(), "probe", static_cast<char *>(nullptr));
      _exit(127);
    }
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(access(c.expected.c_str(), F_OK), 0);
  }
  // This process's own store (the test harness's WENDAX_REGISTRY) was not touched.
  wxp::ScopedHKey k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, KEY_READ, k.receive()), ERROR_FILE_NOT_FOUND);
}

// A child forked from a process that already uses the store keeps working with its own
// connection, and the parent's handles stay valid.
TEST(RegistryProcesses, ForkedChildUsesTheStore) {
  wxp::ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fork", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(),
                            nullptr),
            ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const DWORD v = 9;
    LSTATUS st = RegSetValueExA(k.get(), "child", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
    _exit(st == ERROR_SUCCESS ? 0 : 1);
  }
  EXPECT_EQ(wait_exit(pid), 0);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k.get(), "child", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 9u);
}

// Threads of one process share the store and the handle table: each thread opens, writes,
// reads back and closes its own handles while the others do the same on the same key.
TEST(RegistryProcesses, ThreadsShareTheStore) {
  constexpr int kThreads = 6, kValues = 40;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (DWORD i = 0; i < kValues; ++i) {
        wxp::ScopedHKey k;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.receive(), nullptr) != ERROR_SUCCESS) {
          ++failures[t];
          continue;
        }
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        const DWORD v = i * 100 + t;
        DWORD got = 0, size = 4;
        if (RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4) != ERROR_SUCCESS ||
            RegQueryValueExA(k.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size) !=
                ERROR_SUCCESS ||
            got != v)
          ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  wxp::ScopedHKey k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", 0, KEY_READ, k.receive()), ERROR_SUCCESS);
  EXPECT_EQ(value_names(k.get()).size(), static_cast<size_t>(kThreads * kValues));
}

// A change another process makes signals a watch; nothing else does.
TEST(RegistryProcesses, NotifySeesChangesOfOtherProcesses) {
  wxp::ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Watched", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.receive(), nullptr),
            ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(k.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 300), DWORD(WAIT_TIMEOUT)) << "no change yet";
  ASSERT_EQ(wait_exit(spawn({helper(), "write", "SOFTWARE\\Watched", "p", "1"})), 0);
  EXPECT_EQ(WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));

  // A subtree watch on names sees a subkey created deeper down; values alone do not count.
  ResetEvent(event);
  ASSERT_EQ(RegNotifyChangeKeyValue(k.get(), TRUE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(wait_exit(spawn({helper(), "write", "SOFTWARE\\Watched", "q", "1"})), 0);
  EXPECT_EQ(WaitForSingleObject(event, 300), DWORD(WAIT_TIMEOUT)) << "a value is no name change";
  ASSERT_EQ(wait_exit(spawn({helper(), "write", "SOFTWARE\\Watched\\deep\\er", "r", "1"})), 0);
  EXPECT_EQ(WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));

  // A synchronous watch returns once another thread changed the key.
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const DWORD v = 1;
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Watched", "sync", REG_DWORD, &v, 4);
  });
  EXPECT_EQ(RegNotifyChangeKeyValue(k.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  writer.join();
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegGetValueA(k.get(), nullptr, "sync", RRF_RT_REG_DWORD, nullptr, &v, &size), ERROR_SUCCESS);

  EXPECT_EQ(RegNotifyChangeKeyValue(k.get(), FALSE, 0, event, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(k.get(), FALSE, 0x40, event, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(k.get(), FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(0x7777), FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE),
            ERROR_INVALID_HANDLE);
  CloseHandle(event);
}
