// The bulk status query of Farnholt: 10,000 files in 20 folders are passed as one quoted list,
// each folder is listed once by a runner that prints the folder's 500 entries as the product
// does, and every file is then looked up in the status table (1113 buckets at first, growing
// with its entries). The floor is a lookup of the same keys in an std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "client.h"
#include "ratio_reporter.h"

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 500;

struct Fixture {
  std::vector<std::string> paths;
  std::string quoted;
  std::unordered_map<std::string, std::string> listings;  // folder -> "ls -s" output

  Fixture() {
    for (int f = 0; f < kFolders; ++f) {
      std::string folder = "/vobs/project/component" + std::to_string(f) + "/src";
      std::string &listing = listings[folder];
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::string path = folder + "/file_" + std::to_string(i) + ".java";
        paths.push_back(path);
        quoted += "\"" + path + "\" ";
        listing += path + "@@\\main\\" + (i % 7 == 0 ? "CHECKEDOUT" : std::to_string(i % 13 + 1)) + "\r\n";
      }
    }
  }
};

const Fixture &fixture() {
  static const Fixture f;
  return f;
}

// A runner that answers "ls -s \"<folder>\"" from the fixture and counts the commands.
farnholt::CommandRunner counting_runner(int &commands) {
  return [&commands](const std::string &command, std::string &output) {
    ++commands;
    const std::string prefix = "ls -s \"";
    if (command.compare(0, prefix.size(), prefix) != 0) return false;
    std::string folder = command.substr(prefix.size(), command.size() - prefix.size() - 1);
    auto it = fixture().listings.find(folder);
    if (it == fixture().listings.end()) return false;
    output = it->second;
    return true;
  };
}

void BM_StartBulkStatus(benchmark::State &state) {
  const Fixture &f = fixture();
  farnholt::BulkStatus bulk;
  int commands = 0;
  for (auto _ : state) {
    commands = 0;
    std::string errors;
    int rc = bulk.start(f.quoted, "@@", counting_runner(commands), errors);
    benchmark::DoNotOptimize(rc);
  }
  state.counters["listings"] = commands;
  state.counters["entries"] = double(bulk.table.size());
  state.counters["files"] = double(f.paths.size());
}
BENCHMARK(BM_StartBulkStatus)->Unit(benchmark::kMillisecond);

void BM_BulkLookup(benchmark::State &state) {
  const Fixture &f = fixture();
  farnholt::BulkStatus bulk;
  int commands = 0;
  std::string errors;
  if (bulk.start(f.quoted, "@@", counting_runner(commands), errors) != 0) state.SkipWithError("start failed");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bulk.lookup(f.paths[i]));
    if (++i == f.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulkLookup);

// The floor: the same keys in an std::unordered_map.
void BM_UnorderedMapLookup(benchmark::State &state) {
  const Fixture &f = fixture();
  std::unordered_map<std::string, int> map;
  for (const std::string &p : f.paths) map.emplace(p, 4);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(f.paths[i]);
    benchmark::DoNotOptimize(it);
    if (++i == f.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace

int main(int argc, char **argv) {
  wxbench::initialize(argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  wxbench::print_ratio("bulk status lookup / std::unordered_map lookup",
                       reporter.time_ratio("BM_BulkLookup", "BM_UnorderedMapLookup"), "<=", 1.5);
  benchmark::Shutdown();
  return 0;
}
