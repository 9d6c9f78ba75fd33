/*
 * Runs a tool as a child process through the shell and gives the tests its output, exit status and
 * registry effects. run() quotes every argument, sends both output streams to files in the scratch
 * folder and reads them back once the child has ended. The registry helpers work in the test
 * process, so a test can prepare keys before a run and inspect them after it. makeInstallation()
 * builds a separate folder tree for tests that depend on what lies beside the program.
 */
#include "tool_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <wxp/scoped_hkey.h>
#include <wxp/utf.h>

#include "wx_test.h"

namespace fs = std::filesystem;

namespace toolstest {

namespace {
// Inside single quotes the shell treats every character literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty argument becomes '' and so still reaches the program.
std::string shellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Yields an empty string if the file can't be opened, for instance when the shell stopped before
// creating it.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A hard link can't cross file systems, so a failure falls back to a copy.
void linkOrCopy(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}
}  // namespace

ToolRun run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options) {
  // Numbers the output files, run0.out and run0.err first, so a later run doesn't overwrite the
  // output of an earlier one.
  static int counter = 0;
  const fs::path dir = wxtest::scratch_dir();
  const fs::path out = dir / ("run" + std::to_string(counter) + ".out");
  const fs::path err = dir / ("run" + std::to_string(counter) + ".err");
  ++counter;
  // With "&&" the program doesn't start if the folder can't be entered; the test then sees a
  // failure status.
  std::string command = "cd " + shellQuote(options.cwd.empty() ? dir.string() : options.cwd) +
                        " && env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY";
  if (options.readOnlyRegistry) command += " WENDAX_REGISTRY_READONLY=1";
  // These assignments follow the -u options of env, so a test can set DISPLAY again although it
  // was just removed.
  for (const auto &[name, value] : options.env) command += " " + shellQuote(name + "=" + value);
  command += " " + shellQuote(program);
  for (const std::string &arg : args) command += " " + shellQuote(arg);
  // Input comes from /dev/null, so a program that reads standard input meets its end at once
  // instead of waiting.
  command += " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string()) + " </dev/null";
  const int raw = std::system(command.c_str());
  ToolRun r;
  // system() returns a wait status, not the exit code. If the shell didn't exit normally, or
  // couldn't be started, the result is -1, which no exit code can equal.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

std::string ostrel() { return wxtest::dist_bin() + "/Ostrel"; }
std::string ventrel() { return wxtest::dist_bin() + "/Ventrel"; }
std::string tavrel() { return wxtest::dist_bin() + "/Tavrel"; }

std::string unknownOption(const std::string &tool, const char *option) {
  return option ? tool + ": unknown option '" + option + "'\n" : std::string();
}

std::string makeInstallation(const std::string &name, const std::vector<std::string> &programs, bool withJar) {
  const fs::path root = fs::path(wxtest::scratch_dir()) / name;
  fs::create_directories(root / "bin");
  for (const std::string &program : programs) linkOrCopy(fs::path(wxtest::dist_bin()) / program, root / "bin" / program);
  // The platform library under each of its names (the file with its version and the links).
  for (const fs::directory_entry &e : fs::directory_iterator(wxtest::dist_bin())) {
    const std::string file = e.path().filename().string();
    // rfind() with position 0 tests for a prefix: "libwendaxplatform.so.1" passes,
    // "libWendaxRT.so" doesn't.
    if (file.rfind("libwendaxplatform.so", 0) != 0) continue;
    // A link is recreated as a link with the same target text, so a relative one leads to the
    // library in the new folder. An error, such as a link that already exists, is ignored.
    if (e.is_symlink()) {
      std::error_code ec;
      fs::copy_symlink(e.path(), root / "bin" / file, ec);
    } else {
      linkOrCopy(e.path(), root / "bin" / file);
    }
  }
  if (withJar) {
    fs::create_directories(root / "lib");
    std::ofstream(root / "lib" / "WendaxRT.jar") << "jar";
  }
  return root.string();
}

std::string box(const std::string &caption, const std::string &text) { return caption + "\n" + text + "\n"; }

bool keyExists(HKEY hive, const std::string &path) {
  wxp::ScopedHKey key;
  // Any failure to open the key counts as absent, not just a missing key.
  return RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

std::optional<std::string> readSz(HKEY hive, const std::string &path, const std::string &name) {
  wxp::ScopedHKey key;
  if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return std::nullopt;
  const std::u16string wname = wxp::utf8_to_utf16(name);
  DWORD type = 0, size = 0;
  // The first call asks for the type and the size in bytes; a value that isn't a REG_SZ is
  // reported as absent.
  if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  // Two bytes per UTF-16 unit: "MyJVM" with its terminator takes 12 bytes, so 6 units.
  std::u16string data(size / 2, u'\0');
  if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size / 2);
  // Removes the stored terminator if there is one. An empty string value therefore comes back as
  // "" and stays distinct from nullopt.
  if (!data.empty() && data.back() == u'\0') data.pop_back();
  return wxp::utf16_to_utf8(data);
}

// Creates missing parent keys as well and accepts a key that already exists. A failure throws, so
// a test can't continue on a false premise.
void createKey(HKEY hive, const std::string &path) {
  wxp::ScopedHKey key;
  if (RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr) !=
      ERROR_SUCCESS)
    throw std::runtime_error("cannot create " + path);
}

void writeSz(HKEY hive, const std::string &path, const std::string &name, const std::string &value) {
  wxp::ScopedHKey key;
  if (RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr) !=
      ERROR_SUCCESS)
    throw std::runtime_error("cannot create " + path);
  const std::u16string data = wxp::utf8_to_utf16(value);
  const std::u16string wname = wxp::utf8_to_utf16(name);
  // The size is in bytes and includes the terminator: "A" is written as (1 + 1) * 2 = 4 bytes.
  RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * 2));
}

}  // namespace toolstest
