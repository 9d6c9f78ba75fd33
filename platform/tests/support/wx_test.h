// Shared helpers of the C++ test programs.
#pragma once
#include <string>

namespace wxtest {

// The private scratch folder of this test process, under the build tree (not tmpfs). The
// registry folder WENDAX_REGISTRY is its subfolder "registry".
const std::string &scratch_dir();

// Path of a program or library in the installation tree's bin/ or in the test folder.
std::string dist_bin();
std::string test_bin();

}  // namespace wxtest
