// Running the real tool programs for the tests, and reading the private registry afterwards.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace toolstest {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::string cwd;                                          // empty: the scratch folder
  std::vector<std::pair<std::string, std::string>> env;     // extra environment
  bool readOnlyRegistry = false;                            // WENDAX_REGISTRY_READONLY=1
};

// Runs program (a full path) with the arguments; stdout and stderr are captured apart. DISPLAY and
// WAYLAND_DISPLAY are unset (message boxes in console form) unless the extra environment sets them.
ToolRun run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});

// The programs of the installation tree under test.
std::string ostrel();
std::string ventrel();
std::string tavrel();

// A private installation in the scratch folder: <root>/bin holds the named programs and the
// platform library (linked, not the runtime library); <root>/lib/WendaxRT.jar when withJar.
std::string makeInstallation(const std::string &name, const std::vector<std::string> &programs, bool withJar);

// A message box or listing in console form: the caption line, the text, a line break.
std::string box(const std::string &caption, const std::string &text);

// The line that names an unknown option on standard error; empty for nullptr.
std::string unknownOption(const std::string &tool, const char *option);

// Registry reads and writes in this process (the same private store the children use).
bool keyExists(HKEY hive, const std::string &path);
std::optional<std::string> readSz(HKEY hive, const std::string &path, const std::string &name);
void writeSz(HKEY hive, const std::string &path, const std::string &name, const std::string &value);
void createKey(HKEY hive, const std::string &path);

}  // namespace toolstest
