// The console report of a benchmark program that also keeps each run's real
// time per repetition, so the program can print the ratio of its own side to
// the reference: the median of the ratios taken repetition by repetition
// (both sides' repetitions interleaved), with their spread.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oxbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: piped into a file or another program, the
  // colour codes would stand before the first ratio line.
  RatioReporter() : ConsoleReporter(Options()) {}
  static OutputOptions Options() { return isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration)
        m_times[r.run_name.function_name][r.repetition_index] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio NAME R (goal <= G)  spread MIN..MAX over N repetitions" of
  // two benchmarks by their registered names; nothing when either did not run.
  void PrintRatio(const std::string& ours, const std::string& theirs, const std::string& name, double goal) const {
    auto a = m_times.find(ours), b = m_times.find(theirs);
    if (a == m_times.end() || b == m_times.end()) return;
    std::vector<double> r;
    for (const auto& [rep, t] : a->second) {
      auto other = b->second.find(rep);
      if (other != b->second.end() && t > 0 && other->second > 0) r.push_back(t / other->second);
    }
    if (r.empty()) return;
    std::sort(r.begin(), r.end());
    const double median = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    std::printf("ratio %s %.3f (goal <= %g)%s  spread %.3f..%.3f over %zu repetitions\n", name.c_str(), median, goal,
                median <= goal ? "" : " ** over goal **", r.front(), r.back(), r.size());
  }

  // Benchmark arguments with five interleaved repetitions unless the command
  // line asks for others.
  static std::vector<char*> WithRepetitions(int argc, char** argv) {
    static std::string repetitions = "--benchmark_repetitions=5",
                       interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
      args.push_back(repetitions.data());
      args.push_back(interleave.data());
    }
    return args;
  }

 private:
  std::map<std::string, std::map<int64_t, double>> m_times;
};

}  // namespace oxbench
