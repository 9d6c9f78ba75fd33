// Modules: load, search order, handles, file names, references and the DllMain convention.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wx_test.h"

namespace fs = std::filesystem;

namespace {

std::string test_lib(const std::string &file) { return wxtest::test_bin() + "/" + file; }

// The events the test libraries logged, as "library event" lines.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = wxtest::scratch_dir() + "/events.log";
    fs::remove(log_);
    setenv("WXMOD_LOG", log_.c_str(), 1);
  }
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string log_;
};

template <class F>
F proc(HMODULE h, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(h, name)));
}

TEST_F(ModuleTest, DllMainSeesAttachAfterConstructionAndDetachBeforeDestruction) {
  HMODULE h = LoadLibraryA(test_lib("libwxmod_good.so").c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  // DllMain got the module's own handle, which is what LoadLibrary returned.
  auto instance = proc<HINSTANCE (*)()>(h, "good_instance");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance(), h);
  EXPECT_EQ(events(), (std::vector<std::string>{"good construct", "good attach"}));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(events(), (std::vector<std::string>{"good construct", "good attach", "good detach", "good destroy"}));
  EXPECT_EQ(GetModuleHandleA("libwxmod_good.so"), nullptr);
}

TEST_F(ModuleTest, FailingDllMainFailsLoadLibraryAndUnloads) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(test_lib("libwxmod_failing.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(events(), (std::vector<std::string>{"failing attach", "failing detach"}));
  EXPECT_EQ(GetModuleHandleA("libwxmod_failing.so"), nullptr);
  EXPECT_EQ(dlopen(test_lib("libwxmod_failing.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ModuleTest, EachLoadNeedsItsFree) {
  const std::string path = test_lib("libwxmod_good.so");
  HMODULE a = LoadLibraryA(path.c_str());
  HMODULE b = LoadLibraryA("wxmod_good");  // already loaded: the same module, one more reference
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  HMODULE c = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(0, "libwxmod_good.so", &c));
  EXPECT_EQ(c, a);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("libwxmod_good.so"), a);
  EXPECT_TRUE(FreeLibrary(c));
  EXPECT_EQ(GetModuleHandleA("libwxmod_good.so"), nullptr);
  // Only one attach and one detach for all of it.
  EXPECT_EQ(events(), (std::vector<std::string>{"good construct", "good attach", "good detach", "good destroy"}));
}

TEST_F(ModuleTest, ForeignLoadedLibraryIsAModuleToo) {
  // Loaded behind the platform's back, as the JVM's System.load does.
  void *dl = dlopen(test_lib("libwxmod_good.so").c_str(), RTLD_NOW);
  ASSERT_NE(dl, nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{"good construct", "good attach"}));
  HMODULE h = GetModuleHandleA("wxmod_good");
  ASSERT_NE(h, nullptr);
  auto answer = proc<int (*)()>(h, "good_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(reinterpret_cast<void *>(answer), dlsym(dl, "good_answer"));
  char name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(h, name, MAX_PATH), test_lib("libwxmod_good.so").size());
  EXPECT_EQ(std::string(name), test_lib("libwxmod_good.so"));
  dlclose(dl);
  EXPECT_EQ(events().back(), "good destroy");
}

TEST_F(ModuleTest, GetModuleHandleNames) {
  const std::string path = test_lib("libwxmod_good.so");
  HMODULE h = LoadLibraryA(path.c_str());
  ASSERT_NE(h, nullptr);
  struct Case {
    const char *name;
    bool found;
  } cases[] = {
      {"libwxmod_good.so", true}, {"wxmod_good", true},        {"wxmod_good.dll", true},
      {"wxmod_good.DLL", true},   {"WXMOD_GOOD.DLL", false},   {"libwxmod_good", true},  // "X" -> "X.so"
      {"wxmod_goo", false},       {"libwxmod_good.so.1", false}, {path.c_str(), true},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    HMODULE got = GetModuleHandleA(c.name);
    EXPECT_EQ(got, c.found ? h : nullptr) << c.name;
    if (!c.found) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << c.name;
    }
  }
  EXPECT_EQ(GetModuleHandleW(u"wxmod_good"), h);
  // A path in another spelling of the same file.
  const std::string detour = wxtest::test_bin() + "/./modlibs-alt/../libwxmod_good.so";
  EXPECT_EQ(GetModuleHandleA(detour.c_str()), h);
  FreeLibrary(h);
}

TEST_F(ModuleTest, ModuleFromAddress) {
  HMODULE h = LoadLibraryA(test_lib("libwxmod_good.so").c_str());
  ASSERT_NE(h, nullptr);
  auto answer = proc<int (*)()>(h, "good_answer");
  ASSERT_NE(answer, nullptr);
  struct Case {
    const void *address;
    HMODULE expected;
  } cases[] = {
      {reinterpret_cast<const void *>(answer), h},
      {reinterpret_cast<const void *>(&test_lib), GetModuleHandleA(nullptr)},
      {reinterpret_cast<const void *>(&SysAllocString), GetModuleHandleA("wendaxplatform")},
  };
  for (const Case &c : cases) {
    HMODULE got = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(c.address), &got));
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(got, c.expected);
  }
  // A heap address is in no module.
  int *heap = new int(1);
  HMODULE got = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(heap), &got));
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  delete heap;
  // Contradicting flags.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  nullptr, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetModuleHandleExA(0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  FreeLibrary(h);
}

TEST_F(ModuleTest, FileNameOfProgramAndTruncation) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  char name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(nullptr, name, MAX_PATH), program.size());
  EXPECT_EQ(std::string(name), program);
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), wide, MAX_PATH), program.size());
  EXPECT_EQ(std::u16string(wide), std::u16string(program.begin(), program.end()));

  // Too small: truncated, terminated, nSize returned, ERROR_INSUFFICIENT_BUFFER.
  char small[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), program.substr(0, 7));
  WCHAR wsmall[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, wsmall, 4), 4u);
  EXPECT_EQ(std::u16string(wsmall), std::u16string(program.begin(), program.begin() + 3));
  // Exactly one short of room for the terminator is still too small.
  std::vector<char> exact(program.size());
  EXPECT_EQ(GetModuleFileNameA(nullptr, exact.data(), static_cast<DWORD>(exact.size())), exact.size());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);

  // A handle that is no module.
  int local = 0;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), name, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, PlatformLibraryKnowsItsOwnPath) {
  HMODULE self = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&GetModuleFileNameA), &self));
  char name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(self, name, MAX_PATH), 0u);
  EXPECT_EQ(fs::canonical(name), fs::canonical(wxtest::dist_bin() + "/libwendaxplatform.so"));
}

TEST_F(ModuleTest, SearchOrderProgramFolderFirst) {
  setenv("LD_LIBRARY_PATH", WXMOD_ALT_DIR, 1);
  struct Case {
    const char *name;
    const char *where;  // nullptr: not found
    DWORD error;
  } cases[] = {
      {"wxmod_where", "program", 0},       // also in LD_LIBRARY_PATH: the program's folder wins
      {"libwxmod_where.so", "program", 0},
      {"wxmod_altonly.dll", "altonly", 0},  // only in LD_LIBRARY_PATH
      {"wxmod_nowhere", nullptr, ERROR_MOD_NOT_FOUND},
      {"libwxmod_bogus.so", nullptr, ERROR_BAD_EXE_FORMAT},
      {"", nullptr, ERROR_MOD_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    HMODULE h = LoadLibraryA(c.name);
    if (!c.where) {
      EXPECT_EQ(h, nullptr) << c.name;
      EXPECT_EQ(GetLastError(), c.error) << c.name;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.name << ": " << GetLastError();
    auto where = proc<const char *(*)()>(h, "where_loaded");
    ASSERT_NE(where, nullptr) << c.name;
    EXPECT_STREQ(where(), c.where) << c.name;
    FreeLibrary(h);
  }
}

TEST_F(ModuleTest, LoadErrorsByPath) {
  const std::string text_file = wxtest::scratch_dir() + "/notalib.so";
  std::ofstream(text_file) << "hello";
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {wxtest::scratch_dir() + "/missing.so", ERROR_MOD_NOT_FOUND},
      {text_file, ERROR_BAD_EXE_FORMAT},
      {fs::read_symlink("/proc/self/exe").string(), ERROR_BAD_EXE_FORMAT},  // a program, not a library
      {test_lib("libwxmod_unresolved.so"), ERROR_PROC_NOT_FOUND},  // an import nobody exports
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ModuleTest, GetProcAddressSeesOwnExportsOnly) {
  HMODULE h = LoadLibraryW(u"wxmod_good");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "good_answer"), nullptr);
  struct Case {
    const char *name;
  } missing[] = {{"no_such_export"}, {"SysAllocString"}, {"malloc"}, {reinterpret_cast<const char *>(1)}};
  for (const Case &c : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  // The platform library answers for its own exports.
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("wendaxplatform"), "SysAllocString")),
            reinterpret_cast<void *>(&SysAllocString));
  FreeLibrary(h);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, "good_answer"), nullptr);  // unloaded
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, ScopedModuleFreesOnce) {
  {
    wxp::ScopedModule m(LoadLibraryA("wxmod_good"));
    ASSERT_TRUE(m);
    wxp::ScopedModule moved(std::move(m));
    EXPECT_FALSE(m);
    EXPECT_NE(GetModuleHandleA("wxmod_good"), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA("wxmod_good"), nullptr);
}

}  // namespace
