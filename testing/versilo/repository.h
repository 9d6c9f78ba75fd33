// The simulated repository of the version-control double: one small state file that the
// automation library and versictl both read, change and write back.
//
// The state file is named by the value "DoubleStateFile" of the installation key. Its lines hold
// tab-separated fields:
//   elem <path> <version number> <checked out 0|1> <oid>    a versioned file or folder
//   private <path>                                          a view-private file
//   link <path> <link text>                                 a symbolic link
//   vob <tag> <family oid>
//   view <tag> <root> <snapshot 0|1> <orbit 0|1> <activity> <stream>
//   activity <view> <name> <title>
//   project <stream> <project>
//   istream <project> <vob> <integration stream>
//   changed <path>                                          "diff -pred" finds differences
//   cancel                                                  every command is aborted
//   fail <HRESULT in hex> <description>                     every command fails
// Every command received is appended to "<state file>.log" as one record ended by a zero byte.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace versilo {

struct Entry {
  enum Kind { element, view_private, link } kind = element;
  int version = 1;
  bool checked_out = false;
  std::string oid;
  std::string link_text;
};

struct View {
  std::string tag, root;
  bool snapshot = false, orbit = false;
  std::string activity, stream;
};

struct Activity {
  std::string view, name, title;
};

struct Repository {
  std::map<std::string, Entry> entries;  // by normalized path
  std::vector<std::pair<std::string, std::string>> vobs;  // tag, family oid
  std::vector<View> views;
  std::vector<Activity> activities;
  std::map<std::string, std::string> projects;  // stream -> project
  std::vector<std::vector<std::string>> istreams;  // project, vob, stream
  std::vector<std::string> changed;
  bool cancel = false;
  std::optional<std::pair<std::uint32_t, std::string>> fail;
  std::string separator = "@@";
};

// The outcome of one command: the text it printed, or an error.
struct Result {
  bool ok = true;
  int exit_code = 0;          // versictl's exit code
  std::uint32_t hr = 0;       // the automation library's HRESULT
  std::string output;         // standard output text (CR LF line ends)
  std::string error;          // error description when !ok
};

// The state file's path from the registry; empty when not set.
std::string state_file();

bool load(const std::string &file, Repository &repo, std::string &error);
bool save(const std::string &file, const Repository &repo);
void log_command(const std::string &file, const std::string &record);

// Lexical normalization of a slash path ("." and ".." removed, repeated slashes merged).
std::string normalize(const std::string &path);

// Runs one command (arguments without the tool name) on the repository.
Result execute(Repository &repo, const std::vector<std::string> &args);

// Loads the state, runs the command, saves a changed state. Used by both front ends.
Result run(const std::vector<std::string> &args, const std::string &record);

// The view whose root holds the path, or null.
const View *view_of(const Repository &repo, const std::string &path);

}  // namespace versilo
