#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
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

// A ratio whose two sides were measured alternately in one run: `a[i]` and `b[i]` are the two sides of round
// i, taken one right after the other, so that a change of the machine's speed during the run falls on both
// sides of each round's ratio. The figure is the median of the rounds' ratios; the spread is that of the
// rounds' ratios.
class RoundRatios {
 public:
  RoundRatios(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t round = 0; round < std::min(a.size(), b.size()); ++round) {
      if (b[round] > 0) ratios_.push_back(a[round] / b[round]);
    }
    std::sort(ratios_.begin(), ratios_.end());
  }

  bool empty() const { return ratios_.empty(); }
  std::size_t rounds() const { return ratios_.size(); }
  double median() const { return quantile(0.5); }
  // The ratio below which the share `q` of the rounds' ratios lies, between neighbouring rounds where it
  // falls between two.
  double quantile(double q) const {
    if (ratios_.empty()) return 0;
    const double at = q * static_cast<double>(ratios_.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, ratios_.size() - 1);
    return ratios_[below] + (ratios_[above] - ratios_[below]) * (at - static_cast<double>(below));
  }

  // The spread on a line of its own, indented under the figure's line.
  void printSpread() const {
    std::printf("  %zu rounds: lowest %.2f, middle half %.2f-%.2f, highest %.2f\n", rounds(), ratios_.front(),
                quantile(0.25), quantile(0.75), ratios_.back());
  }

 private:
  std::vector<double> ratios_;
};

// The target line of a ratio measured alternately (the median of its rounds' ratios), then its spread;
// nothing when either side did not run.
inline void printRoundsTarget(const std::string& label, const std::vector<double>& a,
                              const std::vector<double>& b, double limit) {
  const RoundRatios ratios(a, b);
  if (ratios.empty()) return;
  printTarget(label, ratios.median(), limit);
  ratios.printSpread();
}

// The same for a ratio given as a figure, without a target.
inline void printRoundsFigure(const std::string& label, const std::vector<double>& a,
                              const std::vector<double>& b) {
  const RoundRatios ratios(a, b);
  if (ratios.empty()) return;
  std::printf("%s %.2f\n", label.c_str(), ratios.median());
  ratios.printSpread();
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
