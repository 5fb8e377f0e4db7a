// Trees of N DTED cells and N RPF frames loaded into catalogs through the
// DataManager object (a DTED catalog; a referenced RPF catalog) against
// gdaltindex indexing the same files into a GeoPackage, in the same run, at
// N = 1,000 and 10,000 (OX_BENCH_CATALOG_SIZES="100,1000" changes them).
// Printed: the ratio of the times (goal: at most 1.0) and each side's peak
// resident memory (ours: this process, its peak reset before the load;
// theirs: the gdaltindex process).
#include <benchmark/benchmark.h>

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geodatabase.h>
#include <zembra/system.h>

#include "../common/BenchRegistry.h"
#include "../common/RatioReporter.h"
#include "../common/Spawn.h"
#include "fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Set in main from the session's scratch folder before a benchmark runs. The paths below are built
// on it, so the trees, lists and GeoPackages go when the session does.
std::string g_dir;

enum class Kind { Dted, Rpf };
// These words become part of folder names, output files, benchmark names and the keys of g_peakMb,
// so the writers and PrintRatios must go on taking them from here.
const char* KindName(Kind k) { return k == Kind::Dted ? "dted" : "rpf"; }

// atoi gives 0 for text that is no number, so such items are dropped along with zeros and
// negatives: "100,,x,1000" yields 100 and 1000. main and PrintRatios both call this and rely on
// getting the same list.
std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* v = std::getenv("OX_BENCH_CATALOG_SIZES");
  std::stringstream in(v && *v ? v : "1000,10000");
  std::string item;
  while (std::getline(in, item, ','))
    if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
  return sizes;
}

// The tree of a kind and size, written once per run; its file list for gdaltindex.
const std::string& Tree(Kind kind, int n) {
  static std::map<std::pair<int, int>, std::string> trees;
  // The first lookup inserts an empty string, which marks a tree not yet written. References into
  // a std::map survive later insertions, so the one returned stays good while other trees are
  // added.
  std::string& folder = trees[{int(kind), n}];
  if (!folder.empty()) return folder;
  folder = g_dir + "/" + KindName(kind) + "_" + std::to_string(n);
  const std::vector<std::string> files =
      kind == Kind::Dted ? ox::fixtures::WriteDtedTree(folder, n) : ox::fixtures::WriteRpfTree(folder, n);
  // The list stands beside the tree (dted_1000.txt next to dted_1000), so the folder handed to
  // CreateCatalog holds no trace of it.
  std::ofstream list(folder + ".txt");
  for (const std::string& f : files) list << f << "\n";
  return folder;
}

// Widens byte by byte, which is right only for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The process's peak resident memory (kB) since the last reset.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
// Writing 5 lowers the recorded peak to what is resident now, not to zero: memory the process
// already holds still counts. The temporary stream closes within the statement, so the reset is
// done before the caller goes on.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::map<std::string, double> g_peakMb;

void BM_DataManager(benchmark::State& state, Kind kind) {
  const int n = int(state.range(0));
  const std::string& folder = Tree(kind, n);
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = std::string("ours_") + KindName(kind) + ".gpkg";
    // The name carries no size, so the load of 10,000 would otherwise meet the file left by the
    // load of 1,000.
    fs::remove(g_dir + "/" + name);
    CComPtr<IWorkspaceFactory> factory;
    CComPtr<IDataManager> manager;
    if (FAILED(factory.CoCreateInstance(CLSID_AccessWorkspaceFactory)) ||
        FAILED(manager.CoCreateInstance(CLSID_DataManager))) {
      state.SkipWithError("the servers are not registered");
      return;
    }
    CComPtr<IWorkspaceName> created;
    CComPtr<IWorkspace> ws;
    factory->Create(CComBSTR(Wide(g_dir).c_str()), CComBSTR(Wide(name).c_str()), nullptr, 0, &created);
    factory->OpenFromFile(CComBSTR(Wide(g_dir + "/" + name).c_str()), 0, &ws);
    // Comes after the workspace is open, so a passing peak during set-up is not charged to the
    // load.
    ResetPeak();
    state.ResumeTiming();
    const HRESULT hr = manager->CreateCatalog(ws, kind == Kind::Dted ? veskOXCatalogDTED : veskOXCatalogRPF,
                                              CComBSTR(Wide(folder).c_str()), CComBSTR(L"items"), VARIANT_FALSE,
                                              VARIANT_FALSE, nullptr);
    state.PauseTiming();
    // Read while the timer is paused, so parsing the status file adds nothing to the load's time.
    peak = std::max(peak, PeakKb());
    if (FAILED(hr)) {
      state.SkipWithError("the catalog was not loaded");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["items"] = double(n);
  state.counters["peak_MB"] = double(peak) / 1024.0;
  g_peakMb[std::string("ours ") + KindName(kind) + " " + std::to_string(n)] = double(peak) / 1024.0;
}

void BM_Gdaltindex(benchmark::State& state, Kind kind) {
  const int n = int(state.range(0));
  const std::string list = Tree(kind, n) + ".txt";
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = g_dir + "/gdaltindex_" + KindName(kind) + ".gpkg";
    // gdaltindex appends to an index that already exists, so a leftover file would change the work
    // measured.
    fs::remove(out);
    // Its progress line stays out of the report.
    state.ResumeTiming();
    long peakKb = 0;
    const int status = oxbench::Spawn({"gdaltindex", "-f", "GPKG", out, "--optfile", list}, false, &peakKb);
    state.PauseTiming();
    peak = std::max(peak, peakKb);
    if (status != 0) {
      state.SkipWithError(status == 127 ? "gdaltindex cannot be run" : "gdaltindex failed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["items"] = double(n);
  state.counters["peak_MB"] = double(peak) / 1024.0;
  g_peakMb[std::string("gdaltindex ") + KindName(kind) + " " + std::to_string(n)] = double(peak) / 1024.0;
}

// Each kind and size: the ratio of the times and both sides' peak memory.
void PrintRatios(const oxbench::RatioReporter& reporter) {
  for (Kind kind : {Kind::Dted, Kind::Rpf})
    for (int n : Sizes()) {
      const std::string suffix = std::string(KindName(kind)) + "/" + std::to_string(n) + "/iterations:1/real_time";
      const double ours = reporter.Time("DataManager_" + suffix), theirs = reporter.Time("gdaltindex_" + suffix);
      // A pair lacking a positive time on either side gets no line, which also keeps the division
      // off zero.
      if (ours <= 0 || theirs <= 0) continue;
      const double ratio = ours / theirs;
      const std::string key = std::string(KindName(kind)) + " " + std::to_string(n);
      // The mark tests the unrounded ratio: 3 s against 4 s prints 0.750 unmarked, while 1.0004
      // prints as 1.000 and is still marked.
      std::printf("%-4s N=%-6d ratio DataManager / gdaltindex %7.3f (goal <= 1.0)%s; peak memory %.1f MB / %.1f MB\n",
                  KindName(kind), n, ratio, ratio <= 1.0 ? "" : "  ** over goal **", g_peakMb["ours " + key],
                  g_peakMb["gdaltindex " + key]);
    }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: the benchmarks create their objects by CLSID, which needs COM started and the
  // servers registered. Being declared first, it is also destroyed last, after the ratios are
  // printed.
  oxbench::Session session("oxbench_cat", {"veskSystem", "veskGeometry", "veskGeoDatabase", "OXCore"});
  g_dir = session.dir();
  for (Kind kind : {Kind::Dted, Kind::Rpf})
    for (int n : Sizes()) {
      const std::string suffix = std::string(KindName(kind));
      benchmark::RegisterBenchmark(("gdaltindex_" + suffix).c_str(), BM_Gdaltindex, kind)
          ->Arg(n)
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("DataManager_" + suffix).c_str(), BM_DataManager, kind)
          ->Arg(n)
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  oxbench::RatioReporter reporter;
  // Fills the reporter and g_peakMb, so it has to finish before PrintRatios reads them.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
