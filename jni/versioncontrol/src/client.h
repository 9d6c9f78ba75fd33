// The process-wide connection to the version-control product: installation facts, the command
// interface of its automation library, the failure messages of the current operation and the
// bulk status table.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ovi.h"
#include "text.h"
#include "wxp/com_ptr.h"

namespace farnholt {

// Runs one command text and stores its output; true when the command ran.
using CommandRunner = std::function<bool(const std::string &command, std::string &output)>;

// The path list, validity flag and status table of the bulk query.
struct BulkStatus {
  BulkStatus() { paths.reserve(1024); }

  // Fills the table from a list of quoted paths with one "ls -s" per distinct folder. Returns 0,
  // or -1 (table left empty and invalid) when the text holds no complete quoted path or a folder
  // cannot be put into a command; refusals are appended to `errors`.
  int start(std::string_view quoted_paths, std::string_view separator, const CommandRunner &run,
            std::string &errors);
  // The status stored for the path with its double quotes removed; -1 when invalid or absent.
  [[nodiscard]] int lookup(std::string_view path) const;
  void reset();

  std::vector<std::string> paths;
  bool valid = false;
  StatusTable table;
};

class VersiloClient {
 public:
  VersiloClient();
  ~VersiloClient();
  VersiloClient(const VersiloClient &) = delete;
  VersiloClient &operator=(const VersiloClient &) = delete;

  // Executes a command through the automation library (see the runner rules in client.cpp).
  bool run_command(const std::string &command, std::string &output);
  CommandRunner runner() {
    return [this](const std::string &command, std::string &output) { return run_command(command, output); };
  }

  // Reads "HistoryModeSuffix" again ("@@" when missing) and keeps it.
  void refresh_separator();

  wxp::ComPtr<IOviCommand> command;
  bool connected = false;
  std::string bin_folder;
  std::string install_dir;
  std::string product_code;
  std::string separator;
  std::string version;
  std::string last_error_text;
  BulkStatus bulk;
};

// The single client, created (and connected when it can be) on first use.
VersiloClient &client();
// Discards the client (releasing its command interface); the next client() makes a new one.
void discard_client();
// The client when it exists, else null; for diagnosis.
VersiloClient *existing_client();

}  // namespace farnholt
