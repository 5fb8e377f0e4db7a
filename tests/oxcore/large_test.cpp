// Large holdings: trees of DTED cells and RPF frames loaded by oxcatalog in a
// child process, whose peak resident memory must not grow with the tree.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <cpl_conv.h>

#include <filesystem>
#include <sstream>

using namespace oxcore_test;
namespace fs = std::filesystem;

namespace {

// The sanitizers make every item many times slower: their trees are smaller,
// a few folders each. Their allocator keeps freed memory in quarantine, so
// there the peak says nothing about what the loaders keep.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSmall = 50, kLarge = 250;
constexpr bool kPeakTells = false;
#else
constexpr int kSmall = 1000, kLarge = 10000;
constexpr bool kPeakTells = true;
#endif

// Runs oxcatalog: its exit status, peak memory and what it printed.
ox::test::ProgramResult RunOxcatalog(const std::vector<std::string>& args,
                                     const std::vector<ox::test::EnvSetting>& env) {
  std::vector<std::string> all = {ox::test::BinDir() + "/oxcatalog"};
  all.insert(all.end(), args.begin(), args.end());
  return ox::test::RunProgramMeasured(all, {}, env);
}

// A folder of links to GDAL's data files but for the NITF driver's table of
// extensions, which the driver parses whole (150 kB of XML) on every frame it
// opens, for metadata the loader never reads: two thirds of a large load's
// time. Without it the driver opens and reads the frames as before.
std::string GdalDataWithoutNitfSpec(const std::string& folder) {
  const char* vrt = CPLFindFile("gdal", "gdalvrt.xsd");
  EXPECT_TRUE(vrt) << "GDAL's data folder is not found";
  if (!vrt) return {};
  const fs::path data = fs::path(vrt).parent_path();
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().filename() != "nitf_spec.xml")
      fs::create_symlink(fs::absolute(entry.path()), fs::path(folder) / entry.path().filename());
  return folder;
}

// The progress lines a run printed.
size_t ProgressLines(const std::string& out) {
  std::istringstream lines(out);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.rfind("message: ", 0) == 0;
  return n;
}

// Each kind is a test of its own.
class LargeHoldings : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { RegisterCore(); }
  // Loads a tree of n items of the kind into a new catalog; the child's measures.
  ox::test::ProgramResult Load(const char* kind, int n, LONG* rows) {
    const std::string tag = std::string(kind) + std::to_string(n);
    const std::string data = dir.path + "/" + tag, gpkg = dir.path + "/" + tag + ".gpkg";
    if (std::string(kind) == "dted")
      ox::fixtures::WriteDtedTree(data, n);
    else
      ox::fixtures::WriteRpfTree(data, n);
    // One run makes the catalog and loads the tree: its peak is the load's.
    std::vector<ox::test::EnvSetting> env;
    if (std::string(kind) == "rpf") env.push_back({"GDAL_DATA", GdalDataWithoutNitfSpec(dir.path + "/gdal-" + tag)});
    ox::test::ProgramResult m = RunOxcatalog({"create", "--kind", kind, gpkg, "items", data}, env);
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

TEST_P(LargeHoldings, MemoryDoesNotGrowWithTheTree) {
  const char* kind = GetParam();
  SCOPED_TRACE(kind);
  LONG smallRows = 0, largeRows = 0;
  const ox::test::ProgramResult small = Load(kind, kSmall, &smallRows);
  const ox::test::ProgramResult large = Load(kind, kLarge, &largeRows);
  ASSERT_EQ(0, small.status);
  ASSERT_EQ(0, large.status);
  EXPECT_EQ(kSmall, smallRows);
  EXPECT_EQ(kLarge, largeRows);
  // Progress: at least one line per item.
  EXPECT_GE(ProgressLines(large.out), size_t(kLarge));
  // Ten times the items may cost a few pages more, never memory in proportion.
  if (kPeakTells) {
    EXPECT_LE(large.peakKb, small.peakKb + small.peakKb / 10 + 8 * 1024)
        << "peak " << small.peakKb << " kB for " << kSmall << " items, " << large.peakKb << " kB for " << kLarge;
  }
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, LargeHoldings, ::testing::Values("dted", "rpf"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });
