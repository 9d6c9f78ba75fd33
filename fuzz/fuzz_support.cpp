#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "windows.h"

namespace wxfuzz {

namespace {
std::string scratch_dir() {
  static const std::string dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = ".";
    std::filesystem::path d = base / ("wendax-fuzz-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(d, ec);
    std::filesystem::permissions(d, std::filesystem::perms::owner_all, ec);
    return d.string();
  }();
  return dir;
}
}  // namespace

void use_scratch_registry(bool readonly) {
  const std::string dir = scratch_dir() + "/registry";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  SetEnvironmentVariableA("WENDAX_REGISTRY", dir.c_str());
  SetEnvironmentVariableA("WENDAX_REGISTRY_READONLY", readonly ? "1" : nullptr);
}

std::string scratch_file(const char *name) { return scratch_dir() + "/" + name; }

}  // namespace wxfuzz
