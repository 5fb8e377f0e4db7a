// Large holdings: trees of DTED cells and RPF frames loaded by oxcatalog in a
// child process, whose peak resident memory must not grow with the tree.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

using namespace oxcore_test;

namespace {

// The sanitizers make every item many times slower: their trees are smaller.
// Their allocator keeps freed memory in quarantine, so there the peak says
// nothing about what the loaders keep.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSmall = 500, kLarge = 2500;
constexpr bool kPeakTells = false;
#else
constexpr int kSmall = 1000, kLarge = 10000;
constexpr bool kPeakTells = true;
#endif

struct Measured {
  int status = -1;
  long peakKb = 0;
  size_t progressLines = 0;
};

// Runs oxcatalog with its output in a file; its exit status, peak memory and
// the number of progress lines it printed.
Measured RunOxcatalog(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<std::string> all = {ox::test::BinDir() + "/oxcatalog"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Measured m;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) m.status = WEXITSTATUS(status);
    m.peakKb = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream out(outFile);
  std::string line;
  while (std::getline(out, line))
    if (line.rfind("message: ", 0) == 0) ++m.progressLines;
  return m;
}

class LargeHoldings : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCore(); }
  // Loads a tree of n items of the kind into a new catalog; the child's measures.
  Measured Load(const char* kind, int n, LONG* rows) {
    const std::string tag = std::string(kind) + std::to_string(n);
    const std::string data = dir.path + "/" + tag, gpkg = dir.path + "/" + tag + ".gpkg";
    if (std::string(kind) == "dted")
      ox::fixtures::WriteDtedTree(data, n);
    else
      ox::fixtures::WriteRpfTree(data, n);
    EXPECT_EQ(0, RunOxcatalog({"create", "--kind", kind, gpkg, "items"}, dir.path + "/create.txt").status);
    Measured m = RunOxcatalog({"load", "--kind", kind, gpkg, "items", data}, dir.path + "/load.txt");
    CComPtr<IWorkspaceFactory> factory;
    factory.CoCreateInstance(CLSID_AccessWorkspaceFactory);
    CComPtr<IWorkspace> opened;
    *rows = -1;
    if (factory && SUCCEEDED(factory->OpenFromFile(CComBSTR(Widen(gpkg).c_str()), 0, &opened))) {
      CComPtr<ITable> table;
      if (SUCCEEDED(CComQIPtr<IFeatureWorkspace>(opened)->OpenTable(CComBSTR(L"items"), &table)))
        table->RowCount(nullptr, rows);
    }
    return m;
  }
  TempDir dir;
};

}  // namespace

TEST_F(LargeHoldings, MemoryDoesNotGrowWithTheTree) {
  for (const char* kind : {"dted", "rpf"}) {
    SCOPED_TRACE(kind);
    LONG smallRows = 0, largeRows = 0;
    const Measured small = Load(kind, kSmall, &smallRows);
    const Measured large = Load(kind, kLarge, &largeRows);
    ASSERT_EQ(0, small.status);
    ASSERT_EQ(0, large.status);
    EXPECT_EQ(kSmall, smallRows);
    EXPECT_EQ(kLarge, largeRows);
    // Progress: at least one line per item.
    EXPECT_GE(large.progressLines, size_t(kLarge));
    // Ten times the items may cost a few pages more, never memory in proportion.
    if (kPeakTells) {
      EXPECT_LE(large.peakKb, small.peakKb + small.peakKb / 10 + 8 * 1024)
          << "peak " << small.peakKb << " kB for " << kSmall << " items, " << large.peakKb << " kB for " << kLarge;
    }
  }
}
