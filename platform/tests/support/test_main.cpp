// GoogleTest main for the system's test programs: every test process gets a fresh scratch
// folder, a private registry folder (WENDAX_REGISTRY) and console message boxes before any test
// runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "wx_test.h"

namespace fs = std::filesystem;

namespace wxtest {

namespace {
std::string g_scratch;
}

const std::string &scratch_dir() { return g_scratch; }

std::string test_bin() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().string();
}

std::string dist_bin() { return (fs::path(test_bin()).parent_path() / "dist" / "bin").string(); }

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
  if (const char *old = getenv(name)) saved_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}


}  // namespace wxtest

namespace {
class ScratchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).filename().string();
    fs::path dir = fs::path(WX_TEST_TMP) / (exe + "-" + std::to_string(getpid()));
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    wxtest::g_scratch = dir.string();
    // Message boxes answer at once on the console, even where the developer has a display; the
    // tests of windows ask for them on a server of their own.
    setenv("WENDAX_MESSAGEBOX", "console", 1);
  }
  void TearDown() override {
    if (!getenv("WX_TEST_KEEP_SCRATCH")) {
      std::error_code ec;
      fs::remove_all(wxtest::g_scratch, ec);
    }
  }
};
// Gives every test an empty store of its own, so that no test sees what another one left,
// whether the tests of a program run one per process or all in one.
class FreshRegistryPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo &) override {
    if (getenv("WX_TEST_KEEP_REGISTRY")) return;
    fs::path dir = fs::path(wxtest::g_scratch) / ("registry-" + std::to_string(++count_));
    std::error_code ec;
    fs::create_directories(dir, ec);
    setenv("WENDAX_REGISTRY", dir.c_str(), 1);
  }

 private:
  int count_ = 0;
};
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistryPerTest);
  return RUN_ALL_TESTS();
}
