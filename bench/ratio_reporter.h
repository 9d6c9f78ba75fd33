// The console reporter of the benchmark programs, keeping the figures of every run so that a
// program can print its ratios to their floors after the run, and the one form of a ratio line
// that scripts/bench.sh gathers into its closing table. The programs repeat every benchmark
// (initialize) and their ratios are of the medians of the repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace wxbench {

// benchmark::Initialize with 5 repetitions of every benchmark, reported as their aggregates,
// unless the command line asks for its own number of repetitions. The programs read their own
// arguments before this.
inline void initialize(int argc, char **argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static std::vector<char *> args;
  args.assign(argv, argv + argc);
  const bool own = std::any_of(args.begin(), args.end(),
                               [](const char *a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; });
  if (!own) args.insert(args.begin() + 1, {repetitions, aggregates});
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
}

// Prints "ratio: <what> = <value> (goal <= <goal>)" (or ">=", or "goal -" for a figure that has
// none). A ratio of 0 means one of its runs did not happen and is printed as "n/a".
inline void print_ratio(const std::string &what, double value, const char *relation = nullptr, double goal = 0) {
  char figure[32] = "n/a";
  if (value > 0) std::snprintf(figure, sizeof figure, "%.2f", value);
  if (relation)
    std::printf("ratio: %s = %s (goal %s %.2f)\n", what.c_str(), figure, relation, goal);
  else
    std::printf("ratio: %s = %s (goal -)\n", what.c_str(), figure);
  std::fflush(stdout);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      // A single run, or the median of repetitions: the figures of the name.
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!r.iterations || r.error_occurred || !(single || median)) continue;
      const std::string name = r.run_name.str();
      times_[name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("items_per_second"); it != r.counters.end()) rates_[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time per iteration of the named benchmark (the median of its repetitions), 0 when it did
  // not run.
  double time(const std::string &name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  // Items per second of the named benchmark (from SetItemsProcessed), 0 when it did not run.
  double rate(const std::string &name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }
  // time(a) / time(b), 0 when either did not run.
  double time_ratio(const std::string &a, const std::string &b) const {
    const double ta = time(a), tb = time(b);
    return ta > 0 && tb > 0 ? ta / tb : 0.0;
  }

 private:
  std::map<std::string, double> times_, rates_;
};

}  // namespace wxbench
