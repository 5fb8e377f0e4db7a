// The console report of a benchmark program that also keeps each run's real
// time, so the program can print the ratio of its own side to the reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oxbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time of a run by its full name; 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? 0.0 : it->second;
  }

  // Prints "ratio LABEL  R (goal <= G)" of two runs of one iteration each, by
  // their registered names; nothing when either did not run.
  void PrintRatio(const std::string& ours, const std::string& theirs, const std::string& label, double goal) const {
    const std::string suffix = "/iterations:1/real_time";
    const double a = Time(ours + suffix), b = Time(theirs + suffix);
    if (a <= 0 || b <= 0) return;
    const double ratio = a / b;
    std::printf("ratio %s  %.3f (goal <= %.1f)%s\n", label.c_str(), ratio, goal,
                ratio <= goal ? "" : "  ** over goal **");
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace oxbench
