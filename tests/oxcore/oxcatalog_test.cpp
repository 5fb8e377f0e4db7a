// The oxcatalog host, run as a user would.
#include "helpers.h"

#include "fixtures.h"

#include <signal.h>

#include <cstdio>

using namespace oxcore_test;

namespace {

class Oxcatalog : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCore(); }
  ProgramRun Cat(std::vector<std::string> args) { return oxcore_test::Run("oxcatalog", args); }
  TempDir dir;
};

}  // namespace

TEST_F(Oxcatalog, BadArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"make", "--kind", "vpf", "a.gpkg", "x"},
      {"create", "a.gpkg", "x"},
      {"create", "--kind", "raster", "a.gpkg", "x"},
      {"create", "--kind", "gdbvpf", "a.gpkg", "x"},
      {"create", "--kind", "vpf", "a.gpkg"},
      {"create", "--kind", "vpf", "a.gpkg", "x", "folder", "extra"},
      {"create", "--kind", "vpf", "--no-recurse", "a.gpkg", "x"},
      {"load", "--kind", "vpf", "a.gpkg", "x"},
      {"check", "--kind", "vpf", "--managed", "a.gpkg", "x"},
      {"check", "--kind"},
      {"load", "--kind", "vpf", "--statistics", "a.gpkg", "x", "folder"},
      {"check", "--kind", "dted", "--statistics", "a.gpkg", "x"},
  };
  for (const auto& args : cases) {
    ProgramRun run = Cat(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(2, run.status) << line;
    EXPECT_NE(std::string::npos, run.err.find("usage:")) << line << "\n" << run.err;
  }
}

TEST_F(Oxcatalog, CreatesPrintsEventsAndChecks) {
  const std::string gpkg = dir.path + "/cat.gpkg";
  ProgramRun run = Cat({"create", "--kind", "vpf", gpkg, "libs"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("start: " + Narrow(CoreString(4) + CoreString(1)) + "\nmessage: " + Narrow(CoreString(8) + CoreString(1)) +
                "\nstop: " + Narrow(CoreString(6)) + "\n",
            run.out);

  run = Cat({"create", "--kind", "rpf", "--separate", gpkg, "rpf"});
  ASSERT_EQ(0, run.status) << run.err;

  struct Check {
    const char* kind;
    const char* table;
    int status;
    const char* out;
  };
  const Check checks[] = {{"vpf", "libs", 0, "valid\n"},        {"rpf", "libs", 1, "not valid\n"},
                          {"gdbvpf", "libs", 1, "not valid\n"}, {"rpf", "rpf_maps", 0, "valid\n"},
                          {"rpf", "rpf_imagery", 0, "valid\n"}, {"dted", "rpf_maps", 1, "not valid\n"}};
  for (const Check& c : checks) {
    run = Cat({"check", "--kind", c.kind, gpkg, c.table});
    EXPECT_EQ(c.status, run.status) << c.kind << " " << c.table << ": " << run.err;
    EXPECT_EQ(c.out, run.out) << c.kind << " " << c.table;
  }
  run = Cat({"check", "--kind", "vpf", gpkg, "nothing"});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("nothing")) << run.err;

  if (!OgrInfoAvailable()) return;
  for (const char* layer : {"libs", "libs_features", "rpf_maps", "rpf_maps_uids", "rpf_imagery", "rpf_imagery_uids"})
    EXPECT_TRUE(OgrInfo(gpkg, layer).found) << layer;
}

TEST_F(Oxcatalog, AFailureInsideTheServerExitsWithOne) {
  const std::string gdb = dir.path + "/cat.gdb";
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gdb, "libs"}).status);
  ProgramRun again = Cat({"create", "--kind", "vpf", gdb, "libs"});
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.out.find("error: " + Narrow(CoreString(7)))) << again.out;

  ProgramRun missing = Cat({"check", "--kind", "vpf", dir.path + "/none.gpkg", "libs"});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("none.gpkg")) << missing.err;
}

TEST_F(Oxcatalog, LoadsVpfLibrariesIntoTheCatalogAndItsFeatureTable) {
  const std::string gpkg = dir.path + "/cat.gpkg", data = dir.path + "/vpf";
  ox::fixtures::VpfDatabase db;
  db.libraries = {ox::fixtures::SampleLibrary("lib1", 1, 2, 3, 4), ox::fixtures::SampleLibrary("lib2", 3, 2, 5, 4)};
  const std::string folder = ox::fixtures::WriteVpfDatabase(data, db);
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gpkg, "libs"}).status);
  ProgramRun run = Cat({"load", "--kind", "vpf", gpkg, "libs", data});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("message: " + folder + "/lib2:hydro/lakea")) << run.out;
  EXPECT_EQ((std::vector<std::string>{"lib1", "lib2"}),
            TableRows(MakeWorkspace(WsKind::GeoPackage, dir.path), L"libs", {L"LIBRARY"}));
  EXPECT_EQ(8u, TableRows(MakeWorkspace(WsKind::GeoPackage, dir.path), L"libs_features", {L"FEAT_CLS"}).size());
}

TEST_F(Oxcatalog, LoadsDtedCellsAndStopsOnCtrlC) {
  const std::string gpkg = dir.path + "/cat.gpkg", data = dir.path + "/cells";
  constexpr int kCells = 150;
  for (int i = 0; i < kCells; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%02d.dt0", i < 90 ? 'n' : 's', i % 90);
    ox::fixtures::WriteDtedCell(data + "/e007", name);
  }
  ASSERT_EQ(0, Cat({"create", "--kind", "dted", gpkg, "cells"}).status);
  auto rowCount = [&] {
    CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> table;
    LONG rows = -1;
    if (fws && SUCCEEDED(fws->OpenTable(CComBSTR(L"cells"), &table))) table->RowCount(nullptr, &rows);
    return rows;
  };

  // Ctrl-C once the first cell is announced: the load stops, exit status 130,
  // and the rows written before stay.
  bool sent = false;
  ProgramRun stopped = oxcore_test::Run("oxcatalog", {"load", "--kind", "dted", gpkg, "cells", data}, {},
                                        [&](pid_t pid, const ProgramRun& sofar) {
                                          if (!sent && sofar.out.find(".dt0") != std::string::npos) {
                                            kill(pid, SIGINT);
                                            sent = true;
                                          }
                                        });
  EXPECT_TRUE(sent);
  EXPECT_EQ(130, stopped.status) << stopped.err;
  EXPECT_NE(std::string::npos, stopped.out.find("abort: ")) << stopped.out;
  EXPECT_NE(std::string::npos, stopped.err.find("\noxcatalog: cancelling (Ctrl-C again to quit at once)\n"))
      << stopped.err;
  const LONG kept = rowCount();
  EXPECT_LT(kept, kCells) << "the load stopped part way";

  ProgramRun run = Cat({"load", "--kind", "dted", gpkg, "cells", data});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("message: " + data + "/e007/n05.dt0")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("stop: ")) << run.out;
  EXPECT_EQ(kept + kCells, rowCount()) << "a second load appends every cell";
}

// --statistics computes the band statistics of the rasters that have none yet
// and keeps them in the catalog, where a later process reads them.
TEST_F(Oxcatalog, TheStatisticsOptionKeepsBandStatisticsInTheCatalog) {
  const std::string gpkg = dir.path + "/cat.gpkg";
  struct Load {
    const char* folder;  // below dir, holding the cell e0NN/n10.dt1
    int16_t base, step;  // elevation base + step x column (121 posts)
    bool statistics;
    const char* printed;  // the line --statistics prints
  };
  const Load loads[] = {
      {"first", 100, 10, true, "statistics: 1 rasters, values 100 to 1300\n"},
      {"plain", -50, 1, false, nullptr},
      {"third", 2000, 0, true, "statistics: 3 rasters, values -50 to 2000\n"},
  };
  int lon = 1;
  for (const Load& l : loads) {
    SCOPED_TRACE(l.folder);
    const std::string folder = dir.path + "/" + l.folder;
    ox::fixtures::WriteDtedCell(folder + "/e00" + std::to_string(lon++), "n10.dt1", 121,
                                [&](int, int column) { return int16_t(l.base + l.step * column); });
    std::vector<std::string> args = {&l == &loads[0] ? "create" : "load", "--kind", "dted"};
    if (l.statistics) args.push_back("--statistics");
    for (const std::string& a : {gpkg, std::string("cells"), folder}) args.push_back(a);
    ProgramRun run = Cat(args);
    ASSERT_EQ(0, run.status) << run.err;
    const size_t at = run.out.find("statistics: ");
    if (l.printed) {
      ASSERT_NE(std::string::npos, at) << run.out;
      EXPECT_EQ(l.printed, run.out.substr(at));
    } else {
      EXPECT_EQ(std::string::npos, at) << run.out;
    }
  }
  // The first row's statistics were kept, not computed again; the plain load's
  // row got them from the third load.
  CComQIPtr<IFeatureWorkspace> fws(MakeWorkspace(WsKind::GeoPackage, dir.path));
  CComPtr<ITable> table;
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"cells"), &table));
  std::map<std::string, std::pair<double, double>> expected;
  for (const Load& l : loads)
    expected[dir.path + "/" + l.folder + "/e00" + std::to_string(&l - loads + 1) + "/n10.dt1"] = {
        l.base, l.base + 120.0 * l.step};
  EXPECT_EQ(expected, StoredStatistics(table, L"FULL_NAME"));

  // A catalog of referenced frames holds no rasters to compute over.
  ProgramRun frames = Cat({"create", "--kind", "rpf", "--statistics", gpkg, "frames"});
  EXPECT_EQ(1, frames.status);
  EXPECT_NE(std::string::npos, frames.err.find("holds no rasters")) << frames.err;
}
