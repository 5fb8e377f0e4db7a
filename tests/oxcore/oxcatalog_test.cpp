// The oxcatalog host, run as a user would.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>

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
  // The events as the data manager words them, without its hint to press Esc.
  EXPECT_EQ("start: " + Narrow(CoreString(4)) + "\nmessage: " + Narrow(CoreString(8)) +
                "\nstop: " + Narrow(CoreString(6)) + "\n",
            run.out);

  run = Cat({"create", "--kind", "rpf", "--separate", gpkg, "rpf"});
  ASSERT_EQ(0, run.status) << run.err;

  run = Cat({"check", "--kind", "vpf", gpkg, "nothing"});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("nothing")) << run.err;

  if (!OgrInfoAvailable()) return;
  const std::vector<std::string> names = {"libs",          "libs_features", "rpf_maps",
                                          "rpf_maps_uids", "rpf_imagery",   "rpf_imagery_uids"};
  const std::vector<OgrLayer> layers = OgrInfos(gpkg, names);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(layers[i].found) << names[i];
}

namespace {

// A check of one table as one kind, in a GeoPackage holding a VPF catalog
// "libs" and an RPF pair "rpf", made once for the cases.
struct Check {
  const char* kind;
  const char* table;
  int status;
  const char* out;
};
void PrintTo(const Check& c, std::ostream* os) { *os << c.kind << " " << c.table; }

class ACheckSaysWhetherATableIsACatalogOfTheKind : public ::testing::TestWithParam<Check> {
 protected:
  static void SetUpTestSuite() {
    RegisterCore();
    s_dir = new TempDir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "--kind", "vpf", Gpkg(), "libs"},
          std::vector<std::string>{"create", "--kind", "rpf", "--separate", Gpkg(), "rpf"}}) {
      const ProgramRun run = oxcore_test::Run("oxcatalog", args);
      s_made = s_made && run.status == 0;
      EXPECT_EQ(0, run.status) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override { RegisterCore(); }
  static std::string Gpkg() { return s_dir->path + "/cat.gpkg"; }
  static inline TempDir* s_dir = nullptr;
  static inline bool s_made = true;
};

}  // namespace

TEST_P(ACheckSaysWhetherATableIsACatalogOfTheKind, AndExitsWithOneWhenNot) {
  ASSERT_TRUE(s_made);
  const Check& c = GetParam();
  const ProgramRun run = oxcore_test::Run("oxcatalog", {"check", "--kind", c.kind, Gpkg(), c.table});
  EXPECT_EQ(c.status, run.status) << c.kind << " " << c.table << ": " << run.err;
  EXPECT_EQ(c.out, run.out) << c.kind << " " << c.table;
}

INSTANTIATE_TEST_SUITE_P(Oxcatalog, ACheckSaysWhetherATableIsACatalogOfTheKind,
                         ::testing::Values(Check{"vpf", "libs", 0, "valid\n"}, Check{"rpf", "libs", 1, "not valid\n"},
                                           Check{"gdbvpf", "libs", 1, "not valid\n"},
                                           Check{"rpf", "rpf_maps", 0, "valid\n"},
                                           Check{"rpf", "rpf_imagery", 0, "valid\n"},
                                           Check{"dted", "rpf_maps", 1, "not valid\n"}),
                         [](const ::testing::TestParamInfo<Check>& param) {
                           std::string name = std::string(param.param.kind) + "_" + param.param.table;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(Oxcatalog, AFailureInsideTheServerExitsWithOne) {
  const std::string gdb = dir.path + "/cat.gdb";
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gdb, "libs"}).status);
  ProgramRun again = Cat({"create", "--kind", "vpf", gdb, "libs"});
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.err.find("error: " + Narrow(CoreString(7)))) << again.err;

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
  EXPECT_NE(std::string::npos, stopped.err.find("abort: ")) << stopped.err;
  EXPECT_NE(std::string::npos, stopped.err.find("\noxcatalog: cancelling (Ctrl-C again to quit at once)\n"))
      << stopped.err;
  const LONG kept = rowCount();
  EXPECT_LT(kept, kCells) << "the load stopped part way";
  // The exit says what was kept.
  const std::string said = "oxcatalog: cancelled: the table 'cells' holds " + std::to_string(kept) +
                           (kept == 1 ? " row" : " rows") + ", all that was committed before the stop\n";
  EXPECT_EQ(stopped.err.size() - said.size(), stopped.err.rfind(said)) << stopped.err;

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

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The rows of a layer as a read-only GDAL reader counts them; -1 when it cannot read the layer.
long OgrRowCount(const std::string& dataset, const std::string& layer) {
  ProgramRun run = oxcore_test::Run("ogrinfo", {"-ro", "-so", dataset, layer});
  const size_t at = run.out.find("Feature Count: ");
  return run.status != 0 || at == std::string::npos ? -1 : std::stol(run.out.substr(at + 15));
}

}  // namespace

// A load killed part way keeps every batch flushed before it: each flush of
// the loader commits, and the catalog stays readable.
TEST_F(Oxcatalog, AKilledLoadKeepsTheBatchesFlushedBeforeIt) {
  if (!OgrInfoAvailable()) return;
  // One folder of cells (batches of 100 and 80); frames in four folders.
  constexpr int kCells = 180, kFrames = 400;
  const std::string dted = dir.path + "/dted", rpf = dir.path + "/rpf";
  ox::fixtures::WriteDtedTree(dted, kCells);
  ox::fixtures::WriteRpfTree(rpf, kFrames);
  struct Case {
    std::vector<std::string> args;  // after "create"
    std::string gpkg, layer;
    const char* marker;  // the end of each item's path
    size_t printed;      // path lines printed once 50 rows are flushed
    long items;
  };
  const Case cases[] = {
      // Cells are announced when found and again when written, a batch of 100 found first.
      {{"--kind", "dted", dir.path + "/dted.gpkg", "cells", dted},
       dir.path + "/dted.gpkg",
       "cells",
       ".dt0",
       100 + 51,
       kCells},
      {{"--kind", "rpf", "--managed", dir.path + "/rpf.gpkg", "frames", rpf},
       dir.path + "/rpf.gpkg",
       "frames",
       ".ON1",
       51,
       kFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    bool killed = false;
    ProgramRun run = oxcore_test::Run("oxcatalog", args, {}, [&](pid_t pid, const ProgramRun& sofar) {
      if (!killed && Occurrences(sofar.out, c.marker) >= c.printed) killed = ::kill(pid, SIGKILL) == 0;
    });
    ASSERT_TRUE(killed) << run.out;
    EXPECT_EQ(128 + SIGKILL, run.status);
    // A kill inside a commit leaves SQLite a journal that only a program
    // opening the file for writing rolls back; read-only readers refuse the
    // file until then. The first open after the crash is such a one.
    EXPECT_EQ(0, oxcore_test::Run("ogrinfo", {"-q", c.gpkg}).status);
    const long rows = OgrRowCount(c.gpkg, c.layer);
    EXPECT_GE(rows, 50);
    EXPECT_LT(rows, c.items);
    // What was killed is still a catalog of its kind.
    EXPECT_EQ(0, Cat({"check", "--kind", c.args[1], c.gpkg, c.layer}).status);
  }
}

// A whole load leaves a GeoPackage as any reader opens it: its header names
// the rollback journal (bytes 18 and 19, the file format's write and read
// versions: 1, where a write-ahead log has 2), no log or shared-memory file
// stands beside it, and every cell is a row.
TEST_F(Oxcatalog, ALoadedCatalogIsLeftWithItsRollbackJournal) {
  if (!OgrInfoAvailable()) return;
  constexpr int kCells = 180;
  const std::string cells = dir.path + "/cells", gpkg = dir.path + "/whole.gpkg";
  ox::fixtures::WriteDtedTree(cells, kCells);
  ProgramRun run = Cat({"create", "--kind", "dted", gpkg, "cells", cells});
  ASSERT_EQ(0, run.status) << run.out << run.err;
  unsigned char header[20] = {};
  std::ifstream file(gpkg, std::ios::binary);
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
  EXPECT_EQ(1, header[18]);
  EXPECT_EQ(1, header[19]);
  EXPECT_FALSE(std::filesystem::exists(gpkg + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(gpkg + "-shm"));
  EXPECT_EQ(kCells, OgrRowCount(gpkg, "cells"));
}

// A catalog that cannot be written fails the load with the store's reason and
// the count of rows committed before; those rows stay readable, and so does
// the new catalog.
TEST_F(Oxcatalog, AFullDiskFailsTheLoadAndKeepsWhatWasCommitted) {
  if (!OgrInfoAvailable()) return;
  const std::string cells = dir.path + "/cells", gpkg = dir.path + "/full.gpkg", empty = dir.path + "/empty.gpkg";
  ox::fixtures::WriteDtedTree(cells, 400);
  ASSERT_EQ(0, Cat({"create", "--kind", "dted", empty, "cells"}).status);
  const std::string blocks = std::to_string(std::filesystem::file_size(empty) / 512 + 64);
  ProgramRun run = oxcore_test::Run(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f \"$1\"; exec \"$2\" create --kind dted \"$3\" cells \"$4\"", "sh",
                  blocks, ox::test::BinDir() + "/oxcatalog", gpkg, cells});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  std::smatch m;
  static const std::regex failed(
      R"(error: The catalog could not be written: (.+); (\d+) cells were committed before the failure\n)");
  ASSERT_TRUE(std::regex_search(run.err, m, failed)) << run.err;
  EXPECT_FALSE(run.out.find("stop: ") != std::string::npos) << run.out;
  const long committed = std::stol(m[2]);
  EXPECT_GE(committed, 50);
  EXPECT_LE(committed, OgrRowCount(gpkg, "cells"));
}

// A VPF load goes on past a row the catalog refuses, but never past a write
// the disk refused for a moment (the 9th write of the run, into SQLite's
// journal, as the library's row goes in): SQLite keeps the transaction then,
// and the rows after it would be committed without that row. The load either
// stores every row or fails with the disk's words and stores none.
TEST_F(Oxcatalog, AVpfLoadNeverCommitsPastAWriteTheDiskRefused) {
  if (!OgrInfoAvailable() || !ox::test::HaveProgram("strace") || !ox::test::HaveProgram("sqlite3")) return;
  const std::string gpkg = dir.path + "/full.gpkg", data = dir.path + "/vpf";
  ox::fixtures::VpfDatabase db;
  ox::fixtures::VpfLibrary lib = ox::fixtures::SampleLibrary("lib1", 1, 2, 3, 4);
  std::vector<ox::fixtures::VpfFeatureClass> classes;
  for (int i = 0; i < 800; ++i) classes.push_back({"c" + std::to_string(i), "L", "Line class " + std::to_string(i)});
  lib.coverages.push_back({"many", "Many classes", classes});
  db.libraries = {lib};
  ox::fixtures::WriteVpfDatabase(data, db);
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gpkg, "libs"}).status);
  // The leak checker cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ProgramRun run = oxcore_test::Run(
      "strace",
      {"-qq", "-f", "--seccomp-bpf", "-e", "trace=pwrite64", "-e", "inject=pwrite64:error=ENOSPC:when=9",
       ox::test::BinDir() + "/oxcatalog", "load", "--kind", "vpf", gpkg, "libs", data},
      {{"OGR_SQLITE_PRAGMA", "cache_size=-64"}, {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
  const auto rows = [&](const std::string& table) {
    ProgramRun count = oxcore_test::Run("sqlite3", {"-readonly", gpkg, "SELECT COUNT(*) FROM " + table});
    return count.status == 0 ? std::stol(count.out) : -1L;
  };
  ASSERT_NE(std::string::npos, run.err.find("ENOSPC (No space left on device) (INJECTED)")) << run.err;
  if (run.status == 0) {
    EXPECT_EQ(1, rows("libs"));
    EXPECT_EQ(804, rows("libs_features"));
    return;
  }
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("error: The catalog could not be written: ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("database or disk is full")) << run.err;
  EXPECT_EQ(0, rows("libs"));
  EXPECT_EQ(0, rows("libs_features"));
}

// A GeoPackage begun on a disk without room for its tables is removed again,
// the disk's reason is told, and the same command succeeds once there is room.
TEST_F(Oxcatalog, ACatalogDatabaseBegunOnAFullDiskIsRemoved) {
  const std::string gpkg = dir.path + "/begun.gpkg";
  ProgramRun run =
      oxcore_test::Run("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$1\" create --kind dted \"$2\" cells", "sh",
                                   ox::test::BinDir() + "/oxcatalog", gpkg});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("disk I/O error")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(gpkg));
  EXPECT_FALSE(std::filesystem::exists(gpkg + "-journal"));
  run = Cat({"create", "--kind", "dted", gpkg, "cells"});
  EXPECT_EQ(0, run.status) << run.err;
}

// The data folder is checked before anything is made, and named.
TEST_F(Oxcatalog, ACreateChecksItsDataFolderFirst) {
  const std::string gpkg = dir.path + "/cat.gpkg", folder = dir.path + "/later", file = dir.path + "/file.txt";
  std::ofstream(file) << "no folder";
  struct Case {
    std::string folder, says;
  };
  const Case cases[] = {{folder, "the data folder '" + folder + "' does not exist"},
                        {file, "the data folder '" + file + "' is not a folder"}};
  for (const Case& c : cases) {
    ProgramRun run = Cat({"create", "--kind", "dted", gpkg, "cells", c.folder});
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(gpkg)) << c.folder;
  }
  // Once the folder is there, the same command makes the catalog and fills it.
  ox::fixtures::WriteDtedCell(folder + "/e001", "n45.dt0");
  ProgramRun run = Cat({"create", "--kind", "dted", gpkg, "cells", folder});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("message: " + folder + "/e001/n45.dt0\n")) << run.out;
}

// An error event fails the run, though the loader goes on past the cell; with
// --statistics a raster that cannot be read is named by its file.
TEST_F(Oxcatalog, ErrorsOfTheLoadAndOfTheStatisticsExitWithOne) {
  const std::string gpkg = dir.path + "/cat.gpkg", data = dir.path + "/cut", moved = dir.path + "/moved";
  const std::string cell = ox::fixtures::WriteDtedCell(data + "/e001", "n45.dt0").path;
  ox::fixtures::WriteDtedHeaderOnly(cell, data + "/e001/n46.dt0");
  std::filesystem::remove(cell);
  ProgramRun run = Cat({"create", "--kind", "dted", gpkg, "cells", data});
  EXPECT_EQ(1, run.status) << run.out;
  EXPECT_NE(std::string::npos, run.err.find("error: Could not process " + data + "/e001/n46.dt0\n")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("oxcatalog: ")) << run.err;

  const std::string kept = ox::fixtures::WriteDtedCell(moved + "/e002", "n45.dt0").path;
  ASSERT_EQ(0, Cat({"load", "--kind", "dted", gpkg, "cells", moved}).status);
  std::filesystem::remove(kept);
  std::filesystem::create_directories(dir.path + "/nothing");
  run = Cat({"load", "--kind", "dted", "--statistics", gpkg, "cells", dir.path + "/nothing"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("oxcatalog: row 1 (" + kept + "): ")) << run.err;

  // A cell whose posts fail their checksum is catalogued but gets no statistics from them.
  const std::string damaged = ox::fixtures::WriteDtedCell(dir.path + "/damaged/e003", "n45.dt0").path;
  ox::fixtures::DamageDtedPosts(damaged);
  run = Cat({"load", "--kind", "dted", "--statistics", gpkg, "cells", dir.path + "/damaged"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("oxcatalog: row 2 (" + damaged + "): ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("checksum")) << run.err;
}

// A catalog that is there already is named in words, with the command that
// adds to it, after the data manager's own error; its rows stay. Each kind is
// a test of its own.
struct ExistingCatalog {
  std::vector<std::string> options;
  const char* name;
  const char* table;  // the one named
};
void PrintTo(const ExistingCatalog& c, std::ostream* os) { *os << c.options[1]; }

class ACatalogThatExistsSaysHowToAddToIt : public Oxcatalog, public ::testing::WithParamInterface<ExistingCatalog> {};

TEST_P(ACatalogThatExistsSaysHowToAddToIt, OfEachKind) {
  const std::string gpkg = dir.path + "/cat.gpkg";
  const ExistingCatalog& c = GetParam();
  SCOPED_TRACE(c.name);
  std::vector<std::string> args{"create"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {gpkg, c.name});
  ASSERT_EQ(0, Cat(args).status);
  const ProgramRun run = Cat(args);
  EXPECT_EQ(1, run.status);
  // The data manager's error, then the way to add to the table.
  EXPECT_EQ(0u, run.err.find("error: ")) << run.err;
  EXPECT_EQ("oxcatalog: the table '" + std::string(c.table) + "' exists already in '" + gpkg +
                "'; add a folder's data to it with: oxcatalog load --kind " + c.options[1] + " " + gpkg + " " +
                c.table + " FOLDER\n",
            run.err.substr(run.err.find('\n') + 1));
  EXPECT_EQ(std::string::npos, run.out.find("error: ")) << run.out;
  EXPECT_EQ(0, Cat({"check", "--kind", c.options[1], gpkg, c.table}).status);
}

INSTANTIATE_TEST_SUITE_P(Oxcatalog, ACatalogThatExistsSaysHowToAddToIt,
                         ::testing::Values(ExistingCatalog{{"--kind", "dted"}, "cells", "cells"},
                                           ExistingCatalog{{"--kind", "vpf"}, "libs", "libs"},
                                           ExistingCatalog{{"--kind", "rpf", "--separate"}, "frames", "frames_maps"}),
                         [](const ::testing::TestParamInfo<ExistingCatalog>& param) {
                           return param.param.options[1] + (param.param.options.size() > 2 ? "Separate" : "");
                         });
