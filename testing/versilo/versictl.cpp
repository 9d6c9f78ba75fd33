// The double's command-line tool: runs one command on the repository state. Output goes to
// standard output, errors to standard error; the exit status is 0, 1 when "diff" finds
// differences, 2 on an error.
#include <cstdio>
#include <string>
#include <vector>

#include "repository.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string record = "versictl";
  for (const std::string &a : args) record += "\x1f" + a;
  versilo::Result r = versilo::run(args, record);
  std::fwrite(r.output.data(), 1, r.output.size(), stdout);
  if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
  return r.ok ? r.exit_code : 2;
}
