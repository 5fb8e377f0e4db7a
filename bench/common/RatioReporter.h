// The console report of a benchmark program that also keeps each run's time
// per repetition, so the program can print the ratio of its own side to the
// reference: the median of the ratios taken repetition by repetition (both
// sides' repetitions interleaved), with their spread.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace oxbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { Real, Cpu };
  // Colours only on a terminal: piped into a file or another program, the
  // colour codes would stand before the first ratio line.
  explicit RatioReporter(Clock clock = Clock::Real) : ConsoleReporter(Options()), m_clock(clock) {}
  static OutputOptions Options() { return isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.error_occurred)
        m_failed[r.run_name.function_name] = r.error_message;
      else if (r.run_type == Run::RT_Iteration)
        m_times[r.run_name.function_name][r.repetition_index] =
            (m_clock == Clock::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime()) /
            benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio NAME R (goal <= G)  spread MIN..MAX over N repetitions" of
  // two benchmarks by their registered names; nothing when ours did not run
  // (a filter left it out). When ours ran but a repetition of either failed,
  // or theirs did not run, the line says "not measured" and Unmeasured()
  // counts it. A goal of 0 prints `why` in its place: a line shown with no goal.
  void PrintRatio(const std::string& ours, const std::string& theirs, const std::string& name, double goal,
                  const char* why = "") {
    auto a = m_times.find(ours), b = m_times.find(theirs);
    if (a == m_times.end() && !m_failed.count(ours)) return;
    std::string failure;
    for (const std::string& side : {ours, theirs})
      if (auto f = m_failed.find(side); failure.empty() && f != m_failed.end())
        failure = side + " failed: " + f->second;
    if (failure.empty() && b == m_times.end()) failure = theirs + " did not run";
    if (!failure.empty()) {
      std::printf("ratio %s - (goal <= %g)  not measured: %s\n", name.c_str(), goal, failure.c_str());
      ++m_unmeasured;
      return;
    }
    std::vector<double> r;
    std::map<int64_t, std::vector<double>> byProcess;
    for (const auto& [rep, t] : a->second) {
      auto other = b->second.find(rep);
      if (other != b->second.end() && t > 0 && other->second > 0) {
        r.push_back(t / other->second);
        byProcess[rep / kProcessStride].push_back(r.back());
      }
    }
    if (r.empty()) {
      std::printf("ratio %s - (goal <= %g)  not measured: no repetition of both\n", name.c_str(), goal);
      ++m_unmeasured;
      return;
    }
    std::string processes;
    if (byProcess.size() > 1) {
      std::vector<double> medians;
      for (auto& [p, v] : byProcess) medians.push_back(Median(v));
      std::sort(medians.begin(), medians.end());
      char text[96];
      std::snprintf(text, sizeof text, " in %zu processes (their medians %.3f..%.3f)", medians.size(), medians.front(),
                    medians.back());
      processes = text;
    }
    const double median = Median(r);
    std::sort(r.begin(), r.end());
    char target[160];
    if (goal > 0)
      std::snprintf(target, sizeof target, "goal <= %g", goal);
    else
      std::snprintf(target, sizeof target, "no goal: %s", why);
    std::printf("ratio %s %.3f (%s)%s  spread %.3f..%.3f over %zu repetitions%s: %s / %s\n", name.c_str(), median,
                target, goal > 0 && median > goal ? " ** over goal **" : "", r.front(), r.back(), r.size(),
                processes.c_str(), ours.c_str(), theirs.c_str());
  }

  // Benchmark arguments with five interleaved repetitions unless the command
  // line asks for others.
  static std::vector<char*> WithRepetitions(int argc, char** argv, int repetitions = 5) {
    static std::string count, interleave = "--benchmark_enable_random_interleaving=true";
    count = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
      args.push_back(count.data());
      args.push_back(interleave.data());
    }
    return args;
  }

  // A time taken in one process can sit a fifth or more off another's for
  // the same code (where the address-space layout puts stack and data), so
  // the in-process pairs are taken in several fresh processes of this
  // program. True once `processes` children have run the benchmarks of
  // `args` and their times are kept here, each child's repetitions apart;
  // false in a child (which runs them itself and then calls SendTimes) and
  // when a child cannot be started.
  bool RunInProcesses(std::vector<char*> args, int processes) {
    if (InChild()) return false;
    for (int p = 0; p < processes; ++p) {
      int fds[2];
      if (pipe(fds) != 0) return false;
      std::vector<std::string> env;
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      env.push_back(std::string(kTimesFd) + "=" + std::to_string(fds[1]));
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<char*> argv = args;
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      close(fds[1]);
      std::string text;
      char buffer[4096];
      for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) text.append(buffer, size_t(n));
      close(fds[0]);
      int status = 0;
      if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark process %d of %d failed\n", p + 1, processes);
        m_childFailed = spawned == 0;
        return false;
      }
      size_t at = 0;
      for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        long rep = 0;
        double seconds = 0;
        char name[256];
        if (std::sscanf(text.c_str() + at, "%ld %la %255s", &rep, &seconds, name) == 3)
          m_times[name][p * kProcessStride + rep] = seconds;
        else if (std::sscanf(text.c_str() + at, "failed %255s", name) == 1)
          m_failed[name] = "in benchmark process " + std::to_string(p + 1);
      }
      std::fprintf(stderr, "benchmark process %d of %d done\n", p + 1, processes);
    }
    for (const auto& [name, reps] : m_times) {
      std::vector<double> t;
      for (const auto& [rep, seconds] : reps) t.push_back(seconds);
      std::printf("%-32s median %12.1f ns over %zu repetitions\n", name.c_str(), Median(t) * 1e9, t.size());
    }
    return true;
  }

  // The lines PrintRatio could not measure: the program then fails.
  int Unmeasured() const { return m_unmeasured; }

  // Whether a child of RunInProcesses started and then failed (a check of its
  // outputs among the causes): the run fails rather than starting over here.
  bool ChildFailed() const { return m_childFailed; }

  // Whether this program runs as a child of RunInProcesses.
  static bool InChild() { return std::getenv(kTimesFd) != nullptr; }

  // In a child of RunInProcesses: hands the kept times to the parent.
  void SendTimes() const {
    const char* fd = std::getenv(kTimesFd);
    if (!fd) return;
    FILE* out = fdopen(std::atoi(fd), "w");
    if (!out) return;
    for (const auto& [name, reps] : m_times)
      for (const auto& [rep, seconds] : reps) std::fprintf(out, "%ld %a %s\n", long(rep), seconds, name.c_str());
    for (const auto& [name, why] : m_failed) std::fprintf(out, "failed %s\n", name.c_str());
    std::fclose(out);
  }

 private:
  static constexpr const char* kTimesFd = "OX_BENCH_TIMES_FD";
  static constexpr int64_t kProcessStride = 1000000;

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  Clock m_clock;
  bool m_childFailed = false;
  int m_unmeasured = 0;
  std::map<std::string, std::map<int64_t, double>> m_times;
  std::map<std::string, std::string> m_failed;  // benchmarks a repetition of which failed, and why
};

}  // namespace oxbench
