// CreateProcess, waiting, exit codes, standard handles and pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "windows.h"
#include "wx_test.h"
#include "wxp/cmdline_util.h"
#include "wxp/scoped_handle.h"
#include "wxp/utf.h"

using wxp::ScopedHandle;

namespace {

std::string child_path() { return wxtest::test_bin() + "/wx_process_child"; }

struct RunResult {
  BOOL started = FALSE;
  DWORD error = 0;
  DWORD exit_code = 0;
  std::string out;
};

std::string read_all(HANDLE h) {
  std::string text;
  char buf[512];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr)) text.append(buf, n);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return text;
}

// Runs a command line with standard output on a pipe and the other standard handles null.
RunResult run(const std::string &command_line, const char *directory = nullptr, void *environment = nullptr,
              const char *application = nullptr) {
  RunResult r;
  HANDLE rd = nullptr, wr = nullptr;
  EXPECT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  ScopedHandle read_end(rd), write_end(wr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  si.hStdOutput = wr;
  PROCESS_INFORMATION pi{};
  std::string cmd = command_line;
  r.started = CreateProcessA(application, cmd.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW,
                             environment, directory, &si, &pi);
  if (!r.started) {
    r.error = GetLastError();
    return r;
  }
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  write_end.reset();  // the child holds the only write end now
  r.out = read_all(rd);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &r.exit_code));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  return r;
}

std::vector<std::string> split_nul(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

TEST(Process, ExitCodesOfShellCommands) {
  struct {
    const char *cmd;
    DWORD code;
  } cases[] = {
      {"/bin/sh -c \"exit 3\"", 3},
      {"sh -c \"exit 0\"", 0},  // found in PATH
      {"sh -c \"exit 255\"", 255},
      {"/bin/sh -c \"kill -9 $$\"", 128 + 9},
  };
  for (auto &c : cases) {
    RunResult r = run(c.cmd);
    ASSERT_TRUE(r.started) << c.cmd << " error " << r.error;
    EXPECT_EQ(r.exit_code, c.code) << c.cmd;
  }
}

TEST(Process, ChildSeesArgvSplitByTheRuntimeRules) {
  const std::string prog = child_path();
  struct {
    const char *args;
    std::vector<std::string> expected;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\b \"c\\\\\" d", {"a\\\\b", "c\\", "d"}},
      {"a\\\"b \\\\\\\"x", {"a\"b", "\\\"x"}},
      {"\"a\"\"b c\" d", {"a\"b c", "d"}},
      {"\"\" x  ", {"", "x"}},
      {"$HOME 'q' *", {"$HOME", "'q'", "*"}},  // no shell
  };
  for (auto &c : cases) {
    RunResult r = run("\"" + prog + "\" " + c.args);
    ASSERT_TRUE(r.started) << r.error;
    std::vector<std::string> expected{prog};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(split_nul(r.out), expected) << c.args;
  }
}

TEST(Process, QuotedArgumentsArriveUnchanged) {
  std::vector<std::string> args{"plain", "with blank", "quote\"inside", "trailing\\", "both \\\"", "", "tab\tx"};
  std::string cmd = wxp::quote_argument(std::string_view(child_path()));
  for (auto &a : args) cmd += " " + wxp::quote_argument(std::string_view(a));
  RunResult r = run(cmd);
  ASSERT_TRUE(r.started);
  std::vector<std::string> got = split_nul(r.out);
  ASSERT_EQ(got.size(), args.size() + 1);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args);
}

TEST(Process, ApplicationNameIsTheProgramAndTheCommandLineItsArgv) {
  RunResult r = run("shown-name x", nullptr, nullptr, child_path().c_str());
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(split_nul(r.out), (std::vector<std::string>{"shown-name", "x"}));
}

TEST(Process, UnquotedProgramPathWithBlanks) {
  const std::string dir = wxtest::scratch_dir() + "/with blank";
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(child_path(), dir + "/child");
  RunResult r = run(dir + "/child x \"y z\"");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(split_nul(r.out), (std::vector<std::string>{dir + "/child", "x", "y z"}));
  // Without arguments the whole line is the last name tried.
  r = run(dir + "/child");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(split_nul(r.out), (std::vector<std::string>{dir + "/child"}));
}

TEST(Process, NullStandardHandlesAreTheNullDevice) {
  RunResult r = run("/bin/sh -c \"readlink /proc/self/fd/0; readlink /proc/self/fd/2\"");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "/dev/null\n/dev/null\n");
}

TEST(Process, OtherDescriptorsAreNotInherited) {
  int extra[2];
  ASSERT_EQ(pipe(extra), 0);  // not close-on-exec
  RunResult r = run(child_path() + " --fds");
  close(extra[0]);
  close(extra[1]);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "0");
}

TEST(Process, CurrentDirectoryAndEnvironment) {
  std::string dir = std::filesystem::canonical(wxtest::scratch_dir()).string();
  RunResult r = run(child_path() + " --cwd", dir.c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, dir);

  char block[] = "WXVAR=hello world\0OTHER=1\0";  // the literal adds the final terminator
  r = run(child_path() + " --env WXVAR", nullptr, block);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "hello world");
  r = run(child_path() + " --env HOME", nullptr, block);
  EXPECT_EQ(r.out, "<unset>");

  setenv("WX_INHERITED", "yes", 1);
  r = run(child_path() + " --env WX_INHERITED");
  EXPECT_EQ(r.out, "yes");
}

TEST(Process, WideFormWithUnicodeEnvironment) {
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  ScopedHandle read_end(rd), write_end(wr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  std::u16string cmd = wxp::utf8_to_utf16(child_path()) + u" --env V";
  char16_t env[] = u"V=gr\u00fc\u00dfe\0";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env, nullptr,
                             &si, &pi));
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  write_end.reset();
  EXPECT_EQ(read_all(rd), "gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(WaitForSingleObjectEx(pi.hProcess, INFINITE, TRUE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
}

TEST(Process, FailuresReportTheWindowsError) {
  const std::string not_executable = wxtest::scratch_dir() + "/data.txt";
  FILE *f = fopen(not_executable.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct {
    std::string cmd;
    const char *dir;
    DWORD error;
  } cases[] = {
      {"wx-no-such-program-anywhere", nullptr, ERROR_FILE_NOT_FOUND},
      {"/no/such/dir/prog", nullptr, ERROR_FILE_NOT_FOUND},
      {not_executable, nullptr, ERROR_ACCESS_DENIED},
      {"/bin/sh -c true", "/no/such/folder", ERROR_DIRECTORY},
      {"", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (auto &c : cases) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(2), 3, 4};
    std::string cmd = c.cmd;
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, c.dir, &si, &pi)) << c.cmd;
    EXPECT_EQ(GetLastError(), c.error) << c.cmd;
    EXPECT_EQ(pi.hProcess, reinterpret_cast<HANDLE>(1));  // untouched on failure
    EXPECT_EQ(pi.dwThreadId, 4u);
  }
  // lpApplicationName is not searched in PATH.
  RunResult not_searched = run("sh -c true", nullptr, nullptr, "sh");
  EXPECT_FALSE(not_searched.started);
  EXPECT_EQ(not_searched.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  STARTUPINFOA si{};
  char cmd[] = "/bin/true";
  EXPECT_FALSE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, nullptr));
  // A standard handle that is not a handle of the platform.
  PROCESS_INFORMATION pi{};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = reinterpret_cast<HANDLE>(0x7770);
  EXPECT_FALSE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Process, TerminateProcessSetsTheExitCode) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION pi{};
  std::string cmd = child_path() + " --sleep";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), static_cast<DWORD>(WAIT_TIMEOUT));

  // The child's address space can be queried while it runs.
  MEMORY_BASIC_INFORMATION mbi;
  EXPECT_EQ(VirtualQueryEx(pi.hProcess, nullptr, &mbi, sizeof mbi), sizeof mbi);
  EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_FREE));

  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  HANDLE both[] = {pi.hProcess, pi.hThread};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Process, WaitOnAProcessHandleFromAnotherThread) {
  RunResult direct = run(child_path() + " --exit 42");
  ASSERT_TRUE(direct.started);
  EXPECT_EQ(direct.exit_code, 42u);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = child_path() + " --exit 5";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  DWORD seen = 0;
  ScopedHandle waiter(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
      },
      pi.hProcess, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(waiter.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(GetExitCodeThread(waiter.get(), &seen));
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &seen));
  EXPECT_EQ(seen, 5u);
}

TEST(Pipes, ReadWriteAndBrokenEnds) {
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 4096));
  ScopedHandle read_end(rd), write_end(wr);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(wr, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(rd, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  EXPECT_FALSE(ReadFile(wr, buf, 1, &n, reinterpret_cast<LPVOID>(8)));  // no overlapped I/O
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  write_end.reset();
  EXPECT_FALSE(ReadFile(rd, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  CloseHandle(rd);
  ScopedHandle w2(wr);
  EXPECT_FALSE(WriteFile(wr, "x", 1, &n, nullptr));  // no SIGPIPE kills the test
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));

  // An event is not a file.
  ScopedHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(WriteFile(ev.get(), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessDeathTest, ExitProcessAndTerminatingTheCurrentProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitProcess(7), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 12), ::testing::ExitedWithCode(12), "");
}
