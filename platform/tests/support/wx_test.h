// Shared helpers of the C++ test programs.
#pragma once
#include <optional>
#include <string>

namespace wxtest {

// The private scratch folder of this test process, under the build tree (not tmpfs). Every
// test starts with an empty registry store of its own: WENDAX_REGISTRY is the subfolder
// "registry-<n>" for the n-th test of the process.
const std::string &scratch_dir();

// Path of a program or library in the installation tree's bin/ or in the test folder.
std::string dist_bin();
std::string test_bin();

// Sets an environment variable (or removes it, for nullopt) for its lifetime and then restores
// what was there, so that a test leaves the process as it found it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};


}  // namespace wxtest
