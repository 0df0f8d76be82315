#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/skewed_group.h"

namespace mervane {

// Prints one target line: the figure, its limit and whether the figure is within it.
inline void printTarget(const std::string& label, double value, double limit) {
  std::printf("%s %.2f (target <= %g) %s\n", label.c_str(), value, limit, value <= limit ? "met" : "missed");
}

// The name Google Benchmark gives the runs of `name` at `size` registered with MinTime(`minSeconds`) and
// Repetitions(`repetitions`), under which the reporter keeps their median.
inline std::string repeatedRunName(const std::string& name, int size, double minSeconds, int repetitions) {
  char minTime[32];
  std::snprintf(minTime, sizeof minTime, "%.3f", minSeconds);
  return name + "/" + std::to_string(size) + "/min_time:" + minTime +
         "/repeats:" + std::to_string(repetitions);
}

// Prints the usual table and keeps each benchmark's time per iteration (the median when repetitions are
// asked for), so a benchmark program can print the ratios its targets are stated in. The ratios use CPU
// time unless told otherwise: the measured work runs on one thread, and CPU time leaves out the time it
// waited for a core when the machine is shared. Work that waits for the disk is measured in real time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { cpu, real };
  explicit RatioReporter(Clock clock = Clock::cpu) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      const double time = clock_ == Clock::cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        times_[name] = time;
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_.insert(name);
        times_[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `a` over time of `b`; nothing when either did not run.
  std::optional<double> ratio(const std::string& a, const std::string& b) const {
    const auto x = times_.find(a);
    const auto y = times_.find(b);
    if (x == times_.end() || y == times_.end()) return std::nullopt;
    return x->second / y->second;
  }

  // The target line of a ratio (see printTarget); nothing when either benchmark was filtered out.
  void printRatio(const std::string& label, const std::string& a, const std::string& b, double limit) const {
    if (const std::optional<double> value = ratio(a, b)) printTarget(label, *value, limit);
  }

  // The scaling targets of a benchmark run over the fixture kinds (second argument, see skewed_group.h):
  // growth from 50,000 to 100,000 songs at most 2.3 for every kind and, unless `growthOnly`, the one-title
  // case at most 3 times the plain case at 100,000 songs.
  void printScalingTargets(const std::string& name, const std::string& benchmark,
                           bool growthOnly = false) const {
    for (const int kind : kSkewKinds) {
      const std::string skew = "/" + std::to_string(kind);
      printRatio(skewLabel(kind) + std::string(" 100000/50000: ") + name, benchmark + "/100000" + skew,
                 benchmark + "/50000" + skew, 2.3);
    }
    if (!growthOnly)
      printRatio("one title / plain at 100000: " + name, benchmark + "/100000/2", benchmark + "/100000/0", 3);
  }

 private:
  Clock clock_;
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace mervane
