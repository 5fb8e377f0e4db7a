// What the table tools write is committed a group of rows at a time: a commit
// that fails fails the run with the store's reason and says how many rows
// stayed, and a killed run leaves a readable output of whole groups and no
// empty class. Values and tables an output cannot hold are cut or refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <regex>
#include <thread>
#include <tuple>

#include "enginetest.h"
#include "test_helpers.h"

namespace {

using enginetest::EngineTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommitTest : public EngineTest {
 protected:
  // A table of `rows` points, streamed to its file.
  std::string PointsCsv(const std::string& name, int rows) {
    const std::string path = m_dir.path + "/" + name + ".csv";
    std::ofstream out(path, std::ios::binary);
    out << "ID,NAME,LAT,LON\n";
    for (int i = 0; i < rows; ++i)
      out << i << ",point " << i << "," << (i % 160 - 80) << "." << (i % 7) << "," << (i % 358 - 179) << ".5\n";
    return path;
  }
  std::vector<std::string> ToPoints(const std::string& csv, const std::string& output) {
    return {ox::test::BinDir() + "/oxgp",
            "TableToPoint",
            "input_table=" + csv,
            "output_fc=" + output,
            "coord_format_type=Decimal Degrees",
            "input_point_field_1=LAT",
            "input_point_field_2=LON"};
  }
  // Squares of 4 rows each, the rows of a square spread over the file in no order.
  std::string SquaresCsv(const std::string& name, int shapes) {
    const std::string path = m_dir.path + "/" + name + ".csv";
    std::ofstream out(path, std::ios::binary);
    out << "PID,SEQ,LAT,LON\n";
    const long rows = 4L * shapes;
    for (long r = 0; r < rows; ++r) {
      const long row = (r * 7919) % rows, id = row / 4, seq = row % 4;  // 7919 is prime to 4 * shapes
      out << id << "," << seq << "," << (id % 160 - 80) << (seq >= 2 ? ".5" : "") << "," << (id % 358 - 179)
          << (seq == 1 || seq == 2 ? ".5" : "") << "\n";
    }
    return path;
  }
  std::vector<std::string> ToPolygons(const std::string& csv, const std::string& output) {
    return {ox::test::BinDir() + "/oxgp",
            "TableToPolygon",
            "input_table=" + csv,
            "output_fc=" + output,
            "coord_format_type=Decimal Degrees",
            "input_start_field_1=LAT",
            "input_start_field_2=LON",
            "input_id_field=PID",
            "input_sort_field=SEQ"};
  }
  // A GeoPackage GDAL made, holding one empty table (so that it always has one to show).
  std::string SeededGeoPackage(const std::string& name) {
    const std::string path = m_dir.path + "/" + name + ".gpkg";
    const std::string csv = WriteCsv(name + "_seed", {"A,B", "1,2"});
    EXPECT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "seed", "-where", "0", path, csv}).status);
    return path;
  }
  // A run whose files may not grow past `blocks` of 512 bytes, as on a full disk.
  static ox::test::ProgramResult Limited(long blocks, const std::vector<std::string>& run,
                                         const std::vector<ox::test::EnvSetting>& env) {
    return ox::test::RunProgram(ox::test::WithFileSizeLimit(blocks, run), {}, env);
  }
  // `tool` run on the GeoPackage `seeded` (holding its seed) on a full disk:
  // a file system of `kb` KiB that the seed is copied onto first, its files
  // then back beside `seeded`, or a file that may not grow past `blocks` of
  // 512 bytes.
  ox::test::ProgramResult OnFullDisk(bool smallDisk, const std::string& seeded, size_t kb, long blocks,
                                     const std::function<std::vector<std::string>(const std::string&)>& tool,
                                     const std::vector<ox::test::EnvSetting>& env) {
    if (!smallDisk) return Limited(blocks, tool(seeded), env);
    const std::filesystem::path at(seeded);
    const std::string folder = at.parent_path().string(), seed = folder + "/seed.gpkg";
    const std::string disk = m_dir.path + "/disk-" + at.stem().string();
    EXPECT_EQ(0, ::mkdir(disk.c_str(), 0755));
    std::filesystem::rename(seeded, seed);
    const std::string output = disk + "/" + at.filename().string();
    std::vector<std::string> argv{"/bin/sh", "-c", "cp \"$0\" \"$1\" && shift && exec \"$@\"", seed, output};
    const std::vector<std::string> command = tool(output);
    argv.insert(argv.end(), command.begin(), command.end());
    ox::test::ProgramResult run = ox::test::RunProgram(ox::test::OnSmallDisk(kb, disk, folder, argv), {}, env);
    std::filesystem::remove(seed);
    return run;
  }
  // The features GDAL counts in a layer; -1 when it cannot read the layer.
  static long Features(const std::string& dataset, const std::string& layer) {
    const ox::test::ProgramResult r =
        ox::test::RunProgram({"ogrinfo", "-ro", "-q", dataset, "-sql", "SELECT COUNT(*) AS n FROM \"" + layer + "\""});
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.out, m, std::regex("n \\(Integer\\) = (\\d+)"))) return -1;
    return std::stol(m[1]);
  }
  // What the GeoPackage's own records say of a layer: the feature count GDAL
  // reports (from gpkg_ogr_contents where it holds one) and the entries of
  // its spatial index (-1 when it has none).
  static long ReportedCount(const std::string& dataset, const std::string& layer) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-so", dataset, layer});
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.out, m, std::regex("Feature Count: (\\d+)"))) return -1;
    return std::stol(m[1]);
  }
  static long IndexEntries(const std::string& dataset, const std::string& layer) {
    const ox::test::ProgramResult column =
        ox::test::RunProgram({"ogrinfo", "-ro", "-q", dataset, "-sql",
                              "SELECT column_name AS c FROM gpkg_geometry_columns WHERE table_name = '" + layer + "'"});
    std::smatch m;
    if (column.status != 0 || !std::regex_search(column.out, m, std::regex("c \\(String\\) = (\\w+)"))) return -1;
    const ox::test::ProgramResult r =
        ox::test::RunProgram({"ogrinfo", "-ro", "-q", dataset, "-sql",
                              "SELECT COUNT(*) AS n FROM \"rtree_" + layer + "_" + m[1].str() + "\""});
    if (r.status != 0 || !std::regex_search(r.out, m, std::regex("n \\(Integer\\) = (\\d+)"))) return -1;
    return std::stol(m[1]);
  }
  // Whether a run's progress on standard error says rows are stored
  // (committed), looking only past `looked`, which it moves on: a long
  // run's progress is not read again at each piece.
  static bool FirstStored(const std::string& err, size_t& looked) {
    const std::string said = " stored\n";
    const bool stored = err.find(said, looked) != std::string::npos;
    looked = err.size() < said.size() ? 0 : err.size() - said.size();
    return stored;
  }
  // The rows a failed run says it left stored; -1 when it does not say.
  static long Kept(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("error: (\\d+) rows? (was|were) stored before the failure\\.")))
      return -1;
    return std::stol(m[1]);
  }
};

// A store that cannot grow fails the run with its own reason (never "no
// transaction is active") and the count of rows kept, which
// GDAL reads back from the output: whole groups of a GeoPackage (none, and no
// class, when the first group fails), every row written to a shapefile.
// Each store is a test of its own.
struct FailedCommit {
  const char* name;
  bool geoPackage;
  const char* group;  // rows a commit, when not the default
  bool made;          // a GeoPackage oxgp makes for the run
};

void PrintTo(const FailedCommit& c, std::ostream* os) { *os << c.name; }

class FailedCommitTest : public CommitTest, public ::testing::WithParamInterface<FailedCommit> {};

TEST_P(FailedCommitTest, AFailedCommitFailsTheRunAndSaysWhatStayed) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const int rows = 8000;
  const std::string csv = PointsCsv("many", rows);
  const std::string folder = m_dir.path + "/shapes";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const FailedCommit& c = GetParam();
  SCOPED_TRACE(c.name);
  std::string dataset = folder, layer = "pts", output = folder + "/" + layer + ".shp";
  long blocks = 120;
  if (c.geoPackage) {
    dataset = SeededGeoPackage(layer);
    output = dataset + "/" + layer;
    blocks = long(std::filesystem::file_size(dataset) / 512) + 300;
    if (c.made) {
      blocks += 200;  // the made database starts larger than GDAL's seed
      std::filesystem::remove(dataset);
      dataset = folder + "/" + layer + ".gpkg";
      output = dataset + "/" + layer;
    }
  }
  std::vector<ox::test::EnvSetting> env;
  if (c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
  const ox::test::ProgramResult run = Limited(blocks, ToPoints(csv, output), env);
  const ox::test::ProgramResult r{run.status, run.out + run.err, run.err};
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "no transaction is active")) << r.out;
  EXPECT_FALSE(Has(r.out, "All rows were read.")) << r.out;
  const long kept = Kept(r.out);
  ASSERT_GE(kept, 0) << r.out;
  EXPECT_LT(kept, rows);
  if (c.made && !c.group) {
    // Nothing reached the database made for the run: it goes with the run.
    EXPECT_EQ(0, kept);
    EXPECT_FALSE(std::filesystem::exists(dataset));
    return;
  }
  EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-ro", "-q", dataset}).status);
  if (c.geoPackage && !c.group) {
    EXPECT_EQ(0, kept);
    EXPECT_EQ(-1, Features(dataset, layer)) << "an empty class was left";
  } else {
    EXPECT_EQ(kept, Features(dataset, layer));
    if (c.group) {
      EXPECT_GT(kept, 0);
      EXPECT_EQ(0, kept % 1500);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InEachStore, FailedCommitTest,
                         ::testing::Values(FailedCommit{"gpkgOneGroup", true, nullptr, false},
                                           FailedCommit{"gpkgGroupsOf1500", true, "1500", false},
                                           FailedCommit{"shapefile", false, nullptr, false},
                                           FailedCommit{"gpkgMadeForTheRunOneGroup", true, nullptr, true},
                                           FailedCommit{"gpkgMadeForTheRunGroupsOf1500", true, "1500", true}),
                         [](const ::testing::TestParamInfo<FailedCommit>& param) { return param.param.name; });

// A disk that fills after a committed group stops the run at once where
// SQLite's page cache spills in the middle of the next group (as the shipped
// cache spills within the shipped group of 100,000 rows): nothing is stored
// outside a group, the count said is the one GDAL reads, the layer's
// recorded count and spatial index agree with its rows, and the reason is
// the disk's. Both a file that may not grow and a file system that is really
// full, each a test of its own.
struct FullDisk {
  const char* name;
  bool smallDisk;
  const char* reason;  // SQLite's words for the disk's refusal
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public CommitTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(FullDiskTest, AFullDiskAfterACommittedGroupLeavesWholeGroupsThatAgree) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("unshare");
  // Groups of 2000 rows and a cache of 64 KiB, which a group outgrows.
  const int rows = 10000;
  const std::vector<ox::test::EnvSetting> env{{"OX_ROWS_PER_COMMIT", "2000"}, {"OGR_SQLITE_PRAGMA", "cache_size=-64"}};
  const std::string csv = PointsCsv("full", rows);
  const FullDisk& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = m_dir.path + "/full";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string seeded = folder + "/pts.gpkg";
  std::filesystem::rename(SeededGeoPackage("seed"), seeded);
  // Room for the seed and somewhat more than one group of rows.
  const long kb = long(std::filesystem::file_size(seeded) / 1024) + 150;
  const ox::test::ProgramResult run = OnFullDisk(
      c.smallDisk, seeded, size_t(kb + 100), kb * 2,
      [&](const std::string& gpkg) { return ToPoints(csv, gpkg + "/pts"); }, env);
  const std::string said = run.out + run.err;
  ASSERT_EQ(1, run.status) << said;
  EXPECT_TRUE(Has(said, c.reason)) << said;
  // Met in a row's write, where the cache spilled, not in the commit.
  EXPECT_TRUE(Has(said, "the row cannot be inserted: ")) << said;
  EXPECT_FALSE(Has(said, "no transaction is active")) << said;
  EXPECT_FALSE(Has(said, "readonly database")) << said;
  // The class there now is what the run made: no hint to overwrite it.
  EXPECT_FALSE(Has(said, "an output exists already")) << said;
  const long kept = Kept(said);
  EXPECT_EQ(2000, kept) << said;
  EXPECT_EQ(kept, Features(seeded, "pts"));
  EXPECT_EQ(kept, ReportedCount(seeded, "pts"));
  // No spatial index yet is one that agrees too: GDAL builds it at the run's end.
  const long entries = IndexEntries(seeded, "pts");
  EXPECT_TRUE(entries == -1 || entries == kept) << entries;
}

INSTANTIATE_TEST_SUITE_P(OnEachKindOfFullDisk, FullDiskTest,
                         ::testing::Values(FullDisk{"perFileLimit", false, "disk I/O error"},
                                           FullDisk{"fullFileSystem", true, "database or disk is full"}),
                         [](const ::testing::TestParamInfo<FullDisk>& param) { return param.param.name; });

// A disk that fills as the spatial index is built at the run's end, after
// the rows or while the last of them go in: whatever the run says it stored
// is what the table holds and what the GeoPackage's count says, a spatial
// index is either whole or not there, the file is sound, and the reason is
// the disk's (never a damaged database). Each moment is a test of its own.
struct IndexFault {
  const char* name;
  long (*blocks)(long whole);  // of 512 bytes the file may grow to, from the whole output's
};

void PrintTo(const IndexFault& c, std::ostream* os) { *os << c.name; }

class IndexFaultTest : public CommitTest, public ::testing::WithParamInterface<IndexFault> {};

TEST_P(IndexFaultTest, AFullDiskWhileTheIndexIsBuiltLeavesACountThatAgrees) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // Two groups and half of one: the last rows go in with the index. SQLite's
  // page cache holds less than a group and its index, as the shipped cache
  // holds less than the shipped group, so the index's statements meet the
  // full disk as the cache spills, not only the commit.
  const int rows = 5000;
  const std::vector<ox::test::EnvSetting> env{{"OX_ROWS_PER_COMMIT", "2000"}, {"OGR_SQLITE_PRAGMA", "cache_size=-256"}};
  const std::string csv = PointsCsv("indexed_full", rows);
  const std::string whole = SeededGeoPackage("whole");
  const ox::test::ProgramResult done = ox::test::RunProgram(ToPoints(csv, whole + "/pts"), {}, env);
  ASSERT_EQ(0, done.status) << done.err;
  ASSERT_EQ(rows, IndexEntries(whole, "pts"));
  const long wholeBlocks = long(std::filesystem::file_size(whole) / 512);
  const IndexFault& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string gpkg = SeededGeoPackage("pts");
  const ox::test::ProgramResult run = Limited(c.blocks(wholeBlocks), ToPoints(csv, gpkg + "/pts"), env);
  const std::string said = run.out + run.err;
  ASSERT_EQ(1, run.status) << said;
  EXPECT_TRUE(Has(said, "disk I/O error")) << said;
  EXPECT_FALSE(Has(said, "malformed")) << said;
  EXPECT_FALSE(Has(said, "no transaction is active")) << said;
  const long kept = Kept(said);
  ASSERT_GE(kept, 0) << said;
  EXPECT_EQ(kept, Features(gpkg, "pts"));
  EXPECT_EQ(kept, ReportedCount(gpkg, "pts"));
  const long entries = IndexEntries(gpkg, "pts");
  EXPECT_TRUE(entries == -1 || entries == kept) << entries;
  const ox::test::ProgramResult check =
      ox::test::RunProgram({"ogrinfo", "-ro", "-q", gpkg, "-sql", "PRAGMA integrity_check"});
  EXPECT_TRUE(Has(check.out, "= ok")) << check.out << check.err;
}

// The index takes about two fifths of the finished file.
INSTANTIATE_TEST_SUITE_P(AtEachMoment, IndexFaultTest,
                         ::testing::Values(IndexFault{"theRowsFitTheIndexDoesNot",
                                                      [](long whole) { return whole - 300; }},
                                           IndexFault{"theLastRowsDoNotFit", [](long whole) { return whole / 2; }}),
                         [](const ::testing::TestParamInfo<IndexFault>& param) { return param.param.name; });

// A finished run leaves a GeoPackage class whose spatial index holds every
// row, whether it was made with the first group or at the end, and answers a
// rectangle as the coordinates do. Each group size is a test of its own.
class FinishedRunTest : public CommitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FinishedRunTest, AFinishedRunIndexesEveryRow) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // Three groups of 1500 rows, or one shipped group.
  const int rows = 4500;
  const std::string csv = PointsCsv("indexed", rows);
  // Rows inside lon 0.2..90.2, lat 0.05..44.95, which no point lies on.
  long inside = 0;
  for (int i = 0; i < rows; ++i) {
    const double lat = std::stod(std::to_string(i % 160 - 80) + "." + std::to_string(i % 7));
    const double lon = std::stod(std::to_string(i % 358 - 179) + ".5");
    inside += lon > 0.2 && lon < 90.2 && lat > 0.05 && lat < 44.95;
  }
  ASSERT_GT(inside, 0);
  const std::string group = GetParam();
  SCOPED_TRACE("rows a commit: " + (group.empty() ? std::string("as shipped") : group));
  const std::string layer = "pts" + group;
  const std::string gpkg = SeededGeoPackage(layer);
  std::vector<ox::test::EnvSetting> env;
  if (!group.empty()) env.push_back({"OX_ROWS_PER_COMMIT", group});
  const ox::test::ProgramResult run = ox::test::RunProgram(ToPoints(csv, gpkg + "/" + layer), {}, env);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(rows, Features(gpkg, layer));
  EXPECT_EQ(rows, IndexEntries(gpkg, layer));
  const ox::test::ProgramResult box =
      ox::test::RunProgram({"ogrinfo", "-ro", "-so", "-spat", "0.2", "0.05", "90.2", "44.95", gpkg, layer});
  EXPECT_TRUE(Has(box.out, "Feature Count: " + std::to_string(inside))) << box.out;
}

INSTANTIATE_TEST_SUITE_P(InGroupsOfEachSize, FinishedRunTest, ::testing::Values("", "1500"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return *param.param ? "groupsOf" + std::string(param.param) : std::string("shippedGroups");
                         });

// A GeoPackage oxgp begins for the run on a disk without room for its tables
// is removed again, the disk's reason is told, and the same command succeeds
// once there is room. Each kind of full disk is a test of its own.
class BegunOnAFullDiskTest : public CommitTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(BegunOnAFullDiskTest, ADatabaseBegunOnAFullDiskIsRemoved) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("unshare");
  const std::string csv = PointsCsv("few", 10);
  const FullDisk& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = m_dir.path + "/begun";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string gpkg = folder + "/new.gpkg";
  ox::test::ProgramResult run;
  if (c.smallDisk) {
    const std::string disk = m_dir.path + "/smalldisk";
    ASSERT_EQ(0, ::mkdir(disk.c_str(), 0755));
    run = ox::test::RunProgram(ox::test::OnSmallDisk(16, disk, folder, ToPoints(csv, disk + "/new.gpkg/pts")));
  } else {
    run = Limited(8, ToPoints(csv, gpkg + "/pts"), {});
  }
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
  EXPECT_FALSE(std::filesystem::exists(gpkg));
  EXPECT_FALSE(std::filesystem::exists(gpkg + "-journal"));
  const ox::test::ProgramResult again = ox::test::RunProgram(ToPoints(csv, gpkg + "/pts"));
  EXPECT_EQ(0, again.status) << again.out << again.err;
  EXPECT_EQ(10, Features(gpkg, "pts"));
}

INSTANTIATE_TEST_SUITE_P(OnEachKindOfFullDisk, BegunOnAFullDiskTest,
                         ::testing::Values(FullDisk{"perFileLimit", false, "disk I/O error"},
                                           FullDisk{"fullFileSystem", true, "database or disk is full"}),
                         [](const ::testing::TestParamInfo<FullDisk>& param) { return param.param.name; });

// A shapefile that cannot grow part way through a run: the run fails with
// the disk's reason and the count of rows it kept, and the shapefile holds
// those rows, whole in all three files, whose headers count them and whose
// sizes are what the headers make them; GDAL reads every one of them. What
// lasts is what the last group's sync wrote: none at the shipped group size
// before the first group, whole groups after it, on a truly full disk (a
// small file system of its own) and at a per-file size limit alike. Each
// way is a test of its own.
struct ShapefileFault {
  const char* name;
  int rows;
  size_t diskKb;      // a file system of this size, else a per-file limit
  long limitRecords;  // the records the .dbf has room for under the limit
  const char* group;  // rows a commit, when not the default
  long kept;          // the rows a run keeps; -1: a whole number of groups
  const char* reason;
};

void PrintTo(const ShapefileFault& c, std::ostream* os) { *os << c.name; }

class ShapefileFaultTest : public CommitTest, public ::testing::WithParamInterface<ShapefileFault> {};

TEST_P(ShapefileFaultTest, AShapefileThatCannotGrowKeepsTheGroupsTheRunSays) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("unshare");
  const ShapefileFault& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string csv = PointsCsv("full", c.rows);
  const std::string mount = m_dir.path + "/disk", kept = m_dir.path + "/kept";
  ASSERT_EQ(0, ::mkdir(mount.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(kept.c_str(), 0755));
  std::vector<ox::test::EnvSetting> env;
  if (c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
  const std::vector<std::string> run = ToPoints(csv, mount + "/pts.shp");
  ox::test::ProgramResult ran;
  if (c.diskKb) {
    ran = ox::test::RunProgram(ox::test::OnSmallDisk(c.diskKb, mount, kept, run), {}, env);
  } else {
    // The dBASE record's length, from a table of rows as wide as the table's.
    const std::string probe = m_dir.path + "/probe", few = m_dir.path + "/few.csv";
    ASSERT_EQ(0, ::mkdir(probe.c_str(), 0755));
    {
      std::ifstream in(csv);
      std::ofstream out(few);
      std::string line, last;
      for (int i = 0; std::getline(in, line); ++i) {
        if (i <= 2000) out << line << "\n";
        last = line;
      }
      out << last << "\n";
    }
    ASSERT_EQ(0, ox::test::RunProgram(ToPoints(few, probe + "/pts.shp")).status);
    std::ifstream dbf(probe + "/pts.dbf", std::ios::binary);
    unsigned char header[12] = {};
    ASSERT_TRUE(dbf.read(reinterpret_cast<char*>(header), sizeof header));
    const long headerBytes = header[8] | header[9] << 8, recordBytes = header[10] | header[11] << 8;
    ran = Limited((headerBytes + c.limitRecords * recordBytes) / 512, run, env);
    for (const auto& file : std::filesystem::directory_iterator(mount))
      std::filesystem::rename(file.path(), kept + "/" + file.path().filename().string());
  }
  const ox::test::ProgramResult r{ran.status, ran.out + ran.err, ran.err};
  ASSERT_EQ(1, r.status) << r.out;
  EXPECT_TRUE(Has(r.out, c.reason)) << r.out;
  const long said = Kept(r.out);
  ASSERT_GE(said, 0) << r.out;
  if (c.kept >= 0) {
    EXPECT_EQ(c.kept, said);
  } else {
    EXPECT_GT(said, 0);
    EXPECT_EQ(0, said % 1000) << said;
  }
  const std::string n = std::to_string(said);
  EXPECT_EQ("shp " + n + ", shx " + n + ", dbf " + n, ox::fixtures::ShapefileRecords(kept + "/pts"));
  EXPECT_EQ(said, Features(kept, "pts"));
  // Every record read, attributes and shape, by GDAL's own program.
  const ox::test::ProgramResult rows =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", kept + "/pts.shp", "-lco", "GEOMETRY=AS_XY"});
  EXPECT_EQ(0, rows.status) << rows.err;
  EXPECT_EQ("", rows.err);
  EXPECT_EQ(size_t(said) + 1, size_t(std::count(rows.out.begin(), rows.out.end(), '\n')));
}

// A disk of 512 KiB fills some thousand rows into the run. The size limit
// falls inside the third group: two are whole before it.
INSTANTIATE_TEST_SUITE_P(
    InEachWay, ShapefileFaultTest,
    ::testing::Values(ShapefileFault{"fullDiskBeforeTheFirstGroup", 50000, 512, 0, nullptr, 0,
                                     "No space left on device"},
                      ShapefileFault{"fullDiskGroupsOf1000", 50000, 512, 0, "1000", -1, "No space left on device"},
                      ShapefileFault{"sizeLimitAfterTwoGroups", 25000, 0, 23000, "10000", 20000, "File too large"}),
    [](const ::testing::TestParamInfo<ShapefileFault>& param) { return param.param.name; });

// A run answers for the files it writes, never for the others of its folder:
// beside a user's notes.shp that is no shapefile, a shapefile whose .shx was
// lost or a folder named like a shapefile, a run that commits groups along
// its rows (groups of 1000 over 2500 rows: two commits and the last, the
// same commit as at the shipped group size, sooner) and one of two rows at
// the shipped group size store every row, exit 0 and leave those as they
// were. Each neighbour is a test of its own.
struct Neighbour {
  const char* name;
  void (*make)(const std::string& folder, const std::string& two);
};

const Neighbour c_neighbours[] = {
    {"notes",
     [](const std::string& folder, const std::string&) {
       std::ofstream(folder + "/notes.shp")
           << "Survey notes, \xCE\xA3\xCE\xB7\xCE\xBC\xCE\xB5\xCE\xB9\xCF\x8E\xCF\x83\xCE\xB5\xCE\xB9\xCF\x82.\n";
     }},
    {"lostShx",
     [](const std::string& folder, const std::string& two) {
       ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT",
                                          folder + "/old.shp", two})
                        .status);
       std::filesystem::remove(folder + "/old.shx");
     }},
    {"folderNamedShp",
     [](const std::string& folder, const std::string&) { std::filesystem::create_directory(folder + "/q.shp"); }},
};

void PrintTo(const Neighbour& neighbour, std::ostream* os) { *os << neighbour.name; }

class OtherFilesTest : public CommitTest, public ::testing::WithParamInterface<Neighbour> {};

TEST_P(OtherFilesTest, FilesTheRunDoesNotWriteDoNotFailIt) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string many = PointsCsv("many", 2500), two = PointsCsv("two", 2);
  // Every file of the folder with its bytes ("/" for a folder).
  auto contents = [](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      if (entry.is_directory())
        bytes << "/";
      else
        bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  };
  const Neighbour& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = m_dir.path + "/others";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  c.make(folder, two);
  const std::map<std::string, std::string> before = contents(folder);
  for (const auto& [rows, csv, group] :
       {std::tuple<long, std::string, const char*>{2500, many, "1000"}, {2, two, nullptr}}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const std::string layer = "pts" + std::to_string(rows);
    std::vector<ox::test::EnvSetting> env;
    if (group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(group)});
    const ox::test::ProgramResult run = ox::test::RunProgram(ToPoints(csv, folder + "/" + layer + ".shp"), {}, env);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(-1, Kept(run.out + run.err)) << run.err;
    EXPECT_EQ(rows, Features(folder + "/" + layer + ".shp", layer));
  }
  std::map<std::string, std::string> after = contents(folder);
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("pts", 0) == 0 ? after.erase(it) : std::next(it);
  EXPECT_TRUE(before == after);
}

INSTANTIATE_TEST_SUITE_P(BesideAUsersFile, OtherFilesTest, ::testing::ValuesIn(c_neighbours),
                         [](const ::testing::TestParamInfo<Neighbour>& param) { return param.param.name; });

// Two runs started together into one GeoPackage that neither found, each
// writing a class of its own: a run removes only a database it made and
// holding nothing but its own unfinished class, so the class of every run
// that succeeded is there as GDAL reads it, a run that failed says why, and
// nothing of a run's own making is left beside the database. Tried a few
// times, as the race goes either way, each round a test of its own.
class RaceTest : public CommitTest, public ::testing::WithParamInterface<int> {};

TEST_P(RaceTest, TwoRunsIntoOneNewGeoPackageLeaveEachOthersClass) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const int rows = 5000;
  const std::string csv = PointsCsv("race", rows);
  const std::string folder = m_dir.path + "/race", gpkg = folder + "/n.gpkg";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const char* layers[] = {"harbours", "ports"};
  ox::test::ProgramResult runs[2];
  std::thread other([&] { runs[1] = ox::test::RunProgram(ToPoints(csv, gpkg + "/" + layers[1])); });
  runs[0] = ox::test::RunProgram(ToPoints(csv, gpkg + "/" + layers[0]));
  other.join();
  int succeeded = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(layers[i]);
    if (runs[i].status == 0) {
      ++succeeded;
      EXPECT_EQ(rows, Features(gpkg, layers[i])) << runs[i].err;
    } else {
      EXPECT_EQ(1, runs[i].status);
      EXPECT_TRUE(Has(runs[i].err, "error: ")) << runs[i].err;
    }
  }
  EXPECT_GE(succeeded, 1) << runs[0].err << runs[1].err;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(0u, entry.path().filename().string().rfind("n.gpkg", 0)) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(AFewTimes, RaceTest, ::testing::Range(0, 4), [](const ::testing::TestParamInfo<int>& param) {
  return "round" + std::to_string(param.param);
});

// Runs into one GeoPackage take turns: eight started together into a new
// one, and two into an existing one, all finish with every class whole,
// each a test of its own. A run that finds a new one (two runs made it,
// taking turns) held by another program for longer than OXGP_WAIT_SECONDS
// says once that it waits, then fails naming the other writer, and the
// other's work is left as it was: a test of its own too.
struct Turns {
  const char* name;
  bool fresh;  // a GeoPackage the runs make, else one GDAL made
  int runs;    // started together
  bool held;   // then a run finds it held by another program
};

void PrintTo(const Turns& c, std::ostream* os) { *os << c.name; }

class TurnsTest : public CommitTest, public ::testing::WithParamInterface<Turns> {};

TEST_P(TurnsTest, RunsIntoOneGeoPackageTakeTurns) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("sqlite3");
  const int rows = 1000;
  const std::string csv = PointsCsv("turns", rows);
  const std::string folder = m_dir.path + "/turns";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const Turns& c = GetParam();
  const bool fresh = c.fresh;
  const int count = c.runs;
  {
    SCOPED_TRACE(c.name);
    const std::string gpkg = fresh ? folder + "/n.gpkg" : SeededGeoPackage("turns_existing");
    std::vector<ox::test::ProgramResult> runs(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back(
          [&, i] { runs[size_t(i)] = ox::test::RunProgram(ToPoints(csv, gpkg + "/c" + std::to_string(i))); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(0, runs[size_t(i)].status) << "c" << i << ": " << runs[size_t(i)].err;
      EXPECT_EQ(rows, Features(gpkg, "c" + std::to_string(i))) << "c" << i;
    }
  }
  if (!fresh) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ("n.gpkg", entry.path().filename().string());
  if (!c.held) return;

  // Another program holds the database's write lock until the run ended:
  // its journal is there once it wrote, and it lets go once a line comes.
  const std::string gpkg = folder + "/n.gpkg", go = m_dir.path + "/go";
  ASSERT_EQ(0, ::mkfifo(go.c_str(), 0600));
  ox::test::ProgramResult holder;
  std::atomic<bool> ended{false};
  std::thread holding([&] {
    holder = ox::test::RunProgram(
        {"sqlite3", gpkg, "BEGIN IMMEDIATE;", "CREATE TABLE held(x);", ".shell read line < '" + go + "'", "ROLLBACK;"});
    ended = true;
  });
  const auto letGo = [&] {
    // Until it reads the line (or ended without it).
    for (int i = 0; i < 3000 && !ended; ++i) {
      const int fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "\n", 1);
        ::close(fd);
        break;
      }
      ::usleep(10000);
    }
    holding.join();
  };
  bool held = false;
  for (int i = 0; i < 3000 && !held && !ended; ++i) {
    held = std::filesystem::exists(gpkg + "-journal");
    if (!held) ::usleep(10000);
  }
  if (!held) letGo();
  ASSERT_TRUE(held) << holder.err;
  // The run waits as long as the setting says, once, however many statements it was refused: a
  // second wait would take it past twice the setting, which what a busy machine and the
  // sanitizers add to one run stays well short of.
  const auto started = std::chrono::steady_clock::now();
  const ox::test::ProgramResult waited =
      ox::test::RunProgram(ToPoints(csv, gpkg + "/late"), {}, {{"OXGP_WAIT_SECONDS", "15"}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  letGo();
  EXPECT_EQ(0, holder.status) << holder.err;
  EXPECT_EQ(1, waited.status) << waited.err;
  EXPECT_GE(seconds, 15.0);
  EXPECT_LT(seconds, 30.0) << waited.err;
  EXPECT_TRUE(std::regex_search(
      waited.err, std::regex("(^|\n)waiting: another program is writing '[^']*/n\\.gpkg'; waiting up to 15 seconds "
                             "\\(OXGP_WAIT_SECONDS\\)\n")))
      << waited.err;
  EXPECT_EQ(waited.err.find("waiting:"), waited.err.rfind("waiting:")) << "said more than once";
  // The time waited is the setting, and what the last sleep overran it by on a busy machine (a tenth
  // of a second is shown).
  EXPECT_TRUE(std::regex_search(waited.err, std::regex("another program is writing it \\(waited 15(\\.[0-9])? "
                                                       "seconds for it\\)")))
      << waited.err;
  // Its last line names what failed, not the code the tool answered.
  EXPECT_TRUE(std::regex_search(waited.err,
                                std::regex("\noxgp: TableToPoint failed: another program is writing '[^']*/n\\.gpkg' "
                                           "\\(waited 15(\\.[0-9])? seconds for it\\) \\(0x80004005\\)\n$")))
      << waited.err;
  EXPECT_EQ(-1, Features(gpkg, "late"));
  for (int i = 0; i < count; ++i) EXPECT_EQ(rows, Features(gpkg, "c" + std::to_string(i)));
}

INSTANTIATE_TEST_SUITE_P(IntoEachKind, TurnsTest,
                         ::testing::Values(Turns{"aNewGeoPackage", true, 8, false},
                                           Turns{"anExistingGeoPackage", false, 2, false},
                                           Turns{"aNewGeoPackageAnotherProgramHolds", true, 2, true}),
                         [](const ::testing::TestParamInfo<Turns>& param) { return param.param.name; });

// A run stopped while it makes a new GeoPackage leaves it under a name of
// its own, beside a file it holds locked while it lives: the next run into
// that folder removes what a dead run left and keeps a live run's files
// and the user's own, whatever their names.
TEST_F(CommitTest, ADeadRunsUnfinishedDatabaseIsRemovedByTheNextRun) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = PointsCsv("leftover", 10);
  const std::string folder = m_dir.path + "/leftover";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string dead = folder + "/.new.oxgp-4242-00112233445566778899.gpkg";
  const std::string live = folder + "/.new.oxgp-4243-8899aabbccddeeff0011.gpkg";
  const std::vector<std::string> users = {folder + "/.new.4242.gpkg", folder + "/.new.oxgp.gpkg.lock"};
  for (const std::string& file : {dead, dead + "-journal", live, users[0], users[1]}) std::ofstream(file) << "x";
  for (const std::string& lock : {dead + ".lock", live + ".lock"}) std::ofstream{lock};
  // A lock file with anything in it is a user's, whatever its name.
  const std::string userLock = folder + "/.mine.oxgp-1-00112233445566778899.gpkg.lock";
  std::ofstream(userLock) << "notes";
  const int fd = ::open((live + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  const ox::test::ProgramResult run = ox::test::RunProgram(ToPoints(csv, folder + "/new.gpkg/pts"));
  ::close(fd);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(10, Features(folder + "/new.gpkg", "pts"));
  for (const std::string& gone : {dead, dead + "-journal", dead + ".lock"})
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  for (const std::string& kept : {live, live + ".lock", users[0], users[1], userLock})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

// A run stopped by an input it cannot read part way (a dBASE table cut
// short) stored nothing: the class or shapefile it made stays empty, in a
// GeoPackage it made too, and oxgp names it; once the input is mended the
// same command with overwriteOutput replaces it (a user's notes of the
// shapefile's name stay). Each output is a test of its own.
enum class CutShortOutput { newGeoPackage, existingGeoPackage, newShapefile };

void PrintTo(CutShortOutput kind, std::ostream* os) {
  *os << (kind == CutShortOutput::newGeoPackage        ? "aNewGeoPackage"
          : kind == CutShortOutput::existingGeoPackage ? "anExistingGeoPackage"
                                                       : "aNewShapefile");
}

class UnreadableInputTest : public CommitTest, public ::testing::WithParamInterface<CutShortOutput> {};

TEST_P(UnreadableInputTest, ARunStoppedByAnUnreadableInputLeavesNothingInTheWay) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string csv = PointsCsv("cutshort", 2000);
  const std::string folder = m_dir.path + "/cutshort";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string dbf = folder + "/in.dbf";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", dbf, csv}).status);
  const auto size = std::filesystem::file_size(dbf);
  std::filesystem::copy_file(dbf, folder + "/whole.dbf");
  std::filesystem::resize_file(dbf, size / 2);
  const std::string notes = folder + "/new.shp.xml";
  std::ofstream(notes) << "<notes>the user's own</notes>";
  const CutShortOutput kind = GetParam();
  const std::string output = kind == CutShortOutput::newGeoPackage        ? folder + "/new.gpkg/pts"
                             : kind == CutShortOutput::existingGeoPackage ? SeededGeoPackage("cutshort") + "/pts"
                                                                          : folder + "/new.shp";
  SCOPED_TRACE(output);
  const ox::test::ProgramResult cut = ox::test::RunProgram(ToPoints(dbf, output));
  EXPECT_EQ(1, cut.status) << cut.out << cut.err;
  EXPECT_TRUE(Has(cut.err, "cannot be read")) << cut.err;
  const std::string dataset = output.substr(0, output.rfind('/'));
  EXPECT_TRUE(Has(cut.err, "oxgp: the failed run left " + output +
                               " in place; a new run replaces it with --env overwriteOutput=true\n"))
      << cut.err;
  if (kind == CutShortOutput::newShapefile) {
    EXPECT_EQ(0, Features(output, "new"));
  } else {
    EXPECT_EQ(0, Features(dataset, "pts"));
  }
  std::vector<std::string> again = ToPoints(folder + "/whole.dbf", output);
  EXPECT_EQ(1, ox::test::RunProgram(again).status);
  again.insert(again.end(), {"--env", "overwriteOutput=true"});
  const ox::test::ProgramResult replaced = ox::test::RunProgram(again);
  EXPECT_EQ(0, replaced.status) << replaced.err;
  EXPECT_EQ(2000, kind == CutShortOutput::newShapefile ? Features(output, "new") : Features(dataset, "pts"));
  std::ifstream kept(notes);
  EXPECT_EQ("<notes>the user's own</notes>", std::string(std::istreambuf_iterator<char>(kept), {}));
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("oxgp")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(IntoEachOutput, UnreadableInputTest,
                         ::testing::Values(CutShortOutput::newGeoPackage, CutShortOutput::existingGeoPackage,
                                           CutShortOutput::newShapefile),
                         [](const ::testing::TestParamInfo<CutShortOutput>& param) {
                           return ::testing::PrintToString(param.param);
                         });

// A run that made a new GeoPackage and is then refused leaves it while
// another program is inside its first transaction there. The run is
// stopped as soon as the database has its name; a sqlite3 opens a
// transaction in it and holds it; the run, let go on, is refused the
// database as busy and ends. Once the other commits, its table is there.
TEST_F(CommitTest, ADatabaseTheRunMadeStaysWhileAnotherProgramIsInsideItsFirstTransaction) {
  OX_REQUIRE_PROGRAM("strace");
  OX_REQUIRE_PROGRAM("sqlite3");
  const std::string csv = PointsCsv("inuse", 10);
  const std::string folder = m_dir.path + "/inuse", gpkg = folder + "/n.gpkg", go = folder + "/go";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, ::mkfifo(go.c_str(), 0600));
  // The run stops right after the rename that gives the database its name
  // (strace says so on its standard error). The leak checker cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> run{"env",    std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                               "strace", "-qq",
                               "-e",     "trace=renameat2",
                               "-e",     "inject=renameat2:signal=SIGSTOP:when=1"};
  for (const std::string& arg : ToPoints(csv, gpkg + "/pts")) run.push_back(arg);
  ox::test::ProgramResult other;
  std::thread holding;
  std::promise<void> inside;
  std::atomic<bool> said{false};
  bool stopped = false;
  const ox::test::ProgramResult refused = ox::test::RunProgram(
      run, {}, {{"OXGP_WAIT_SECONDS", "0"}}, [&](pid_t tracer, const ox::test::ProgramResult& sofar) {
        if (stopped || !Has(sofar.err, "--- stopped by SIGSTOP ---")) return;
        stopped = true;
        holding = std::thread([&] {
          other = ox::test::RunProgram(
              {"sqlite3", gpkg, "BEGIN IMMEDIATE;", "CREATE TABLE other(x);", "INSERT INTO other VALUES (1);",
               ".shell echo inside; read line < '" + go + "'", "COMMIT;"},
              {}, {}, [&](pid_t, const ox::test::ProgramResult& out) {
                if (said || !Has(out.out, "inside")) return;
                said = true;
                inside.set_value();
              });
          if (!said) inside.set_value();
        });
        inside.get_future().wait();
        // The run is strace's child.
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        pid_t child = 0;
        children >> child;
        if (child > 0) ::kill(child, SIGCONT);
      });
  // The other program, let go, commits.
  if (said) {
    const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, "\n", 1);
      ::close(fd);
    }
  }
  if (holding.joinable()) holding.join();
  ASSERT_TRUE(stopped) << refused.err;
  ASSERT_TRUE(said) << other.err;
  EXPECT_EQ(1, refused.status) << refused.err;
  EXPECT_TRUE(Has(refused.err, "another program is writing it")) << refused.err;
  EXPECT_EQ(0, other.status) << other.out << other.err;
  ASSERT_TRUE(std::filesystem::exists(gpkg)) << refused.err;
  const ox::test::ProgramResult rows = ox::test::RunProgram({"sqlite3", gpkg, "SELECT COUNT(*) FROM other;"});
  EXPECT_EQ("1\n", rows.out) << rows.err;
  EXPECT_EQ(-1, Features(gpkg, "pts"));
}

// A killed run loses at most the group under way: the GeoPackage stays
// readable with whole groups in it, at the shipped group size too; killed
// before its first group, it holds no class at all. Each moment is a test
// of its own.
struct Kill {
  const char* name;
  const char* group;  // rows a commit, when not the default
  bool afterGroup;    // killed once a first group is there, else at once
};

void PrintTo(const Kill& c, std::ostream* os) { *os << c.name; }

class KillTest : public CommitTest, public ::testing::WithParamInterface<Kill> {};

TEST_P(KillTest, AKilledRunLeavesWholeGroupsAndNoEmptyClass) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // The run goes on for half a shipped group past its first when it is killed.
  // Its rows are their coordinates alone: a shipped group of them takes a
  // fifth less time to write than of rows with a name beside them.
  const int rows = 150000;
  const std::string csv = m_dir.path + "/killed.csv";
  {
    std::string text = "LAT,LON\n";
    for (int i = 0; i < rows; ++i)
      text += std::to_string(i % 160 - 80) + "." + std::to_string(i % 7) + "," + std::to_string(i % 358 - 179) + ".5\n";
    std::ofstream(csv, std::ios::binary) << text;
  }
  const Kill& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string gpkg = SeededGeoPackage("killed");
  std::vector<ox::test::EnvSetting> env{{"OXGP_PROGRESS_SECONDS", "0"}};
  if (c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
  const long group = c.group ? std::stol(c.group) : 100000;
  bool killed = false;
  size_t looked = 0;
  const ox::test::ProgramResult r =
      ox::test::RunProgram(ToPoints(csv, gpkg + "/pts"), {}, env, [&](pid_t pid, const ox::test::ProgramResult& sofar) {
        // Once the run says a first group is stored, which GDAL then reads back (or at once), it is killed.
        if (!killed && (c.afterGroup ? FirstStored(sofar.err, looked)
                                     : Has(sofar.out + sofar.err, "The output feature class was created.")))
          killed = ::kill(pid, SIGKILL) == 0;
      });
  ASSERT_TRUE(killed) << r.out << r.err;
  ASSERT_EQ(128 + SIGKILL, r.status) << "the run ended before it was killed\n" << r.out;
  // A kill inside a group leaves SQLite a hot journal to roll the group
  // back, which only a program that opens the file for writing does (a
  // read-only one refuses the file until then): the first open after the
  // kill is such a one, as the README tells users to do.
  EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-q", gpkg}).status);
  EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-ro", "-q", gpkg}).status);
  const long count = Features(gpkg, "pts");
  if (c.afterGroup) {
    EXPECT_GE(count, group);
    EXPECT_LT(count, rows);
    EXPECT_EQ(0, count % group) << count;
    EXPECT_EQ(count, ReportedCount(gpkg, "pts"));
    const long entries = IndexEntries(gpkg, "pts");
    EXPECT_TRUE(entries == -1 || entries == count) << entries;
  } else {
    EXPECT_EQ(-1, count) << "an empty class was left";
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, KillTest,
                         ::testing::Values(Kill{"groupsOf1000", "1000", true}, Kill{"shippedGroups", nullptr, true},
                                           Kill{"beforeTheFirstGroup", nullptr, false}),
                         [](const ::testing::TestParamInfo<Kill>& param) { return param.param.name; });

// The grouped tools store their shapes in groups as the other tools do: a
// disk that fills part way (a file that may not grow, a small file system)
// fails the run with the disk's reason and the count of shapes kept, which
// is whole groups and what GDAL reads back, the layer's records agreeing.
// Each kind of full disk is a test of its own.
class GroupedFullDiskTest : public CommitTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(GroupedFullDiskTest, GroupedShapesOnAFullDiskLeaveWholeGroupsThatAgree) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("unshare");
  const int shapes = 600;
  const long group = 50;
  const std::string csv = SquaresCsv("squares", shapes);
  const std::vector<ox::test::EnvSetting> env{{"OX_ROWS_PER_COMMIT", std::to_string(group)}};
  // How much the whole output takes: the disk is then given half of it.
  const std::string whole = SeededGeoPackage("whole");
  const auto seedSize = long(std::filesystem::file_size(whole));
  const ox::test::ProgramResult full = ox::test::RunProgram(ToPolygons(csv, whole + "/polys"), {}, env);
  ASSERT_EQ(0, full.status) << full.out << full.err;
  ASSERT_EQ(shapes, Features(whole, "polys"));
  const long grown = long(std::filesystem::file_size(whole)) - seedSize;
  const FullDisk& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = m_dir.path + "/grouped";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string seeded = folder + "/polys.gpkg";
  std::filesystem::rename(SeededGeoPackage("gseed"), seeded);
  const ox::test::ProgramResult run = OnFullDisk(
      c.smallDisk, seeded, size_t((seedSize + grown / 2) / 1024), (seedSize + grown / 2) / 512,
      [&](const std::string& gpkg) { return ToPolygons(csv, gpkg + "/polys"); }, env);
  const std::string said = run.out + run.err;
  ASSERT_EQ(1, run.status) << said;
  EXPECT_TRUE(Has(said, c.reason)) << said;
  EXPECT_FALSE(Has(said, "no transaction is active")) << said;
  const long kept = Kept(said);
  EXPECT_GE(kept, group) << said;
  EXPECT_LT(kept, shapes) << said;
  EXPECT_EQ(0, kept % group) << said;
  EXPECT_EQ(kept, Features(seeded, "polys"));
  EXPECT_EQ(kept, ReportedCount(seeded, "polys"));
}

INSTANTIATE_TEST_SUITE_P(OnEachKindOfFullDisk, GroupedFullDiskTest,
                         ::testing::Values(FullDisk{"perFileLimit", false, "disk I/O error"},
                                           FullDisk{"fullFileSystem", true, "database or disk is full"}),
                         [](const ::testing::TestParamInfo<FullDisk>& param) { return param.param.name; });

// The grouped tools show no progress of their own: oxgp shows the shapes
// written so far until a group is committed, then the shapes stored (whole
// groups, never more than the run stored), and names the step the store is
// in while no count moves: the commit, the spatial index built at the end.
// Each group size is a test of its own.
struct GroupedProgress {
  const char* name;
  long group;
};

void PrintTo(const GroupedProgress& c, std::ostream* os) { *os << c.name; }

class GroupedProgressTest : public CommitTest, public ::testing::WithParamInterface<GroupedProgress> {};

constexpr int c_progressShapes = 2000;

TEST_P(GroupedProgressTest, AGroupedRunShowsTheShapesWrittenThenStoredAndItsSteps) {
  const int shapes = c_progressShapes;
  const std::string csv = SquaresCsv("progress", shapes);
  const GroupedProgress& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string gpkg = SeededGeoPackage("progress");
  const ox::test::ProgramResult r =
      ox::test::RunProgram(ToPolygons(csv, gpkg + "/polys"), {},
                           {{"OXGP_PROGRESS_SECONDS", "0"}, {"OX_ROWS_PER_COMMIT", std::to_string(c.group)}});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::vector<long> written, stored;
  bool index = false;
  std::istringstream lines(r.err);
  const std::regex count("progress: (\\d+) rows? (written|stored)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (line == "progress: building the spatial index of 'polys'") {
      index = true;
    } else if (std::regex_match(line, m, count)) {
      const long n = std::stol(m[1]);
      if (m[2] == "written") {
        EXPECT_TRUE(stored.empty()) << "rows written after rows stored\n" << r.err;
        written.push_back(n);
      } else {
        EXPECT_TRUE(n % c.group == 0 || n == shapes) << n << " is no whole group\n" << r.err;
        stored.push_back(n);
      }
    } else if (line != "progress: committing rows") {
      EXPECT_EQ(std::string::npos, line.find("progress:")) << line;
    }
  }
  for (const std::vector<long>* counts : {&written, &stored}) {
    EXPECT_TRUE(std::is_sorted(counts->begin(), counts->end()) &&
                std::adjacent_find(counts->begin(), counts->end()) == counts->end())
        << r.err;
    EXPECT_TRUE(counts->empty() || (counts->front() > 0 && counts->back() <= shapes)) << r.err;
  }
  EXPECT_FALSE(written.empty() && stored.empty()) << r.err;
  // One group: nothing is stored until the end.
  if (c.group == shapes) {
    EXPECT_FALSE(written.empty()) << r.err;
  }
  EXPECT_TRUE(index) << r.err;
  EXPECT_FALSE(Has(r.err, "%")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(InGroupsOfEachSize, GroupedProgressTest,
                         ::testing::Values(GroupedProgress{"oneGroup", c_progressShapes},
                                           GroupedProgress{"groupsOf500", 500}),
                         [](const ::testing::TestParamInfo<GroupedProgress>& param) { return param.param.name; });

// A grouped run killed part way leaves a readable GeoPackage of whole
// groups of shapes.
TEST_F(CommitTest, AKilledGroupedRunLeavesWholeGroups) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // Twenty groups: the kill, as the first is stored, lands while most are still to come.
  const int shapes = 2000;
  const long group = 100;
  const std::string csv = SquaresCsv("killed_squares", shapes);
  const std::string gpkg = SeededGeoPackage("killed_groups");
  bool killed = false;
  size_t looked = 0;
  const ox::test::ProgramResult r =
      ox::test::RunProgram(ToPolygons(csv, gpkg + "/polys"), {},
                           {{"OX_ROWS_PER_COMMIT", std::to_string(group)}, {"OXGP_PROGRESS_SECONDS", "0"}},
                           [&](pid_t pid, const ox::test::ProgramResult& sofar) {
                             // Killed once the run says a first group is stored, which GDAL then reads back.
                             if (!killed && FirstStored(sofar.err, looked)) killed = ::kill(pid, SIGKILL) == 0;
                           });
  ASSERT_TRUE(killed) << r.out << r.err;
  ASSERT_EQ(128 + SIGKILL, r.status) << "the run ended before it was killed\n" << r.out;
  EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-q", gpkg}).status);
  const long count = Features(gpkg, "polys");
  EXPECT_GE(count, group);
  EXPECT_LT(count, shapes);
  EXPECT_EQ(0, count % group) << count;
  EXPECT_EQ(count, ReportedCount(gpkg, "polys"));
}

// RecalculateLinks on GeoPackage lines, half of them on their points and
// half far away, in one group, in small groups, and killed once a group is
// there: every entry of the lines' spatial index stays their shape's
// envelope, and the index's trigger is GDAL's own again, as the file had it.
// Each way is a test of its own, on as many lines as it needs.
struct Recalculation {
  const char* name;
  const char* group;  // rows a commit, when not the default
  bool killed;        // once a first group is there
  int lines;
};

void PrintTo(const Recalculation& c, std::ostream* os) { *os << c.name; }

class RecalculationTest : public CommitTest, public ::testing::WithParamInterface<Recalculation> {};

TEST_P(RecalculationTest, RecalculatedLinesKeepTheirSpatialIndexRight) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const Recalculation& c = GetParam();
  SCOPED_TRACE(c.name);
  const int lines = c.lines;
  const auto lon = [](int i) { return i % 358 - 179 + 0.5; };
  const auto lat = [](int i) { return i % 160 - 80; };
  std::vector<std::string> points = {"ID,LAT,LON"}, links = {"WKT,FROM_ID,TO_ID"};
  for (int i = 0; i < lines; ++i) {
    points.push_back(std::to_string(i) + "," + std::to_string(lat(i)) + "," + std::to_string(lon(i)));
    const int to = (i + 1) % lines;
    std::ostringstream line;
    line << "\"LINESTRING (";
    if (i % 2)
      line << "500 500,501 501";
    else
      line << lon(i) << " " << lat(i) << "," << lon(to) << " " << lat(to);
    line << ")\"," << i << "," << to;
    links.push_back(line.str());
  }
  const std::string pointsCsv = WriteCsv("ends", points), linesCsv = WriteCsv("links", links);
  const std::string pts = m_dir.path + "/ends.gpkg", made = m_dir.path + "/made.gpkg";
  ASSERT_EQ(0,
            ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "pts", "-a_srs", "EPSG:4326", "-oo", "X_POSSIBLE_NAMES=LON",
                                  "-oo", "Y_POSSIBLE_NAMES=LAT", "-oo", "AUTODETECT_TYPE=YES", pts, pointsCsv})
                .status);
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "lines", "-nlt", "LINESTRING", "-a_srs", "EPSG:4326",
                                     "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO", "-oo",
                                     "AUTODETECT_TYPE=YES", made, linesCsv})
                   .status);
  const auto answer = [](const std::string& gpkg, const std::string& sql) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-q", gpkg, "-sql", sql});
    std::smatch m;
    const std::string out = r.out;
    return std::regex_search(out, m, std::regex("a \\((?:Integer|String)\\) = ([^\n]*)")) ? m[1].str() : "?";
  };
  const std::string trigger = "SELECT sql AS a FROM sqlite_master WHERE name = 'rtree_lines_geom_update1'";
  const std::string gdals = answer(made, trigger);
  ASSERT_TRUE(Has(gdals, "INSERT OR REPLACE")) << gdals;
  const std::string far = "SELECT COUNT(*) AS a FROM lines WHERE ST_MinX(geom) >= 400";
  ASSERT_EQ(std::to_string(lines / 2), answer(made, far));
  const std::string gpkg = m_dir.path + "/lines.gpkg";
  std::filesystem::copy_file(made, gpkg);
  std::vector<ox::test::EnvSetting> env;
  if (c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
  std::thread killer;
  std::atomic<bool> killed{false};
  const ox::test::ProgramResult r = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxgp", "RecalculateLinks", "input_line_fc=" + gpkg + "/lines", "input_from_field=FROM_ID",
       "input_to_field=TO_ID", "input_point_fc=" + pts + "/pts", "input_join_field=ID"},
      {}, env, [&](pid_t pid, const ox::test::ProgramResult&) {
        if (!c.killed || killer.joinable()) return;
        killer = std::thread([&, pid] {
          // A file locked by the run's commit answers "?".
          std::string n = "?";
          for (int i = 0; i < 3000 && (n == "?" || n == std::to_string(lines / 2)); ++i, n = answer(gpkg, far))
            ::usleep(10000);
          killed = ::kill(pid, SIGKILL) == 0;
        });
      });
  if (killer.joinable()) killer.join();
  if (c.killed) {
    ASSERT_TRUE(killed) << r.out << r.err;
    ASSERT_EQ(128 + SIGKILL, r.status) << "the run ended before it was killed\n" << r.out;
    // The first open after the kill rolls the group under way back.
    EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-q", gpkg}).status);
    const long left = std::stol("0" + answer(gpkg, far));
    EXPECT_GT(left, 0);
    EXPECT_LT(left, lines / 2);
  } else {
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("0", answer(gpkg, far));
  }
  EXPECT_EQ(gdals, answer(gpkg, trigger));
  EXPECT_EQ(std::to_string(lines), answer(gpkg, "SELECT COUNT(*) AS a FROM rtree_lines_geom"));
  // The index holds each envelope rounded outwards to single precision.
  EXPECT_EQ("0", answer(gpkg,
                        "SELECT COUNT(*) AS a FROM lines l JOIN rtree_lines_geom r ON r.id = l.fid WHERE "
                        "abs(r.minx - ST_MinX(l.geom)) > 1e-4 OR abs(r.maxx - ST_MaxX(l.geom)) > 1e-4 OR "
                        "abs(r.miny - ST_MinY(l.geom)) > 1e-4 OR abs(r.maxy - ST_MaxY(l.geom)) > 1e-4"));
}

INSTANTIATE_TEST_SUITE_P(InEachWay, RecalculationTest,
                         // 3000 lines: 12 ranges read ahead, groups of 700 make 5, the last of 200.
                         // 10000 lines: groups of 700 make 15, so a kill once the first is there
                         // lands while most are still to come.
                         ::testing::Values(Recalculation{"oneGroup", nullptr, false, 3000},
                                           Recalculation{"groupsOf700", "700", false, 3000},
                                           Recalculation{"killed", "700", true, 10000}),
                         [](const ::testing::TestParamInfo<Recalculation>& param) { return param.param.name; });

// A text longer than a shapefile's field is cut to what the field holds,
// with a warning naming the field, the row and the limit; the run goes on
// and succeeds.
TEST_F(CommitTest, ATextLongerThanAShapefileFieldIsCutWithAWarning) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string x300(300, 'x');
  std::string umlauts;  // 300 characters, 600 bytes of UTF-8
  for (int i = 0; i < 300; ++i) umlauts += "\xC3\xBC";
  const std::string csv = WriteCsv("long", {"NAME,LAT,LON", "short,1,2", x300 + ",3,4", umlauts + ",5,6"});
  const std::string folder = m_dir.path + "/long";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  std::vector<std::string> run = ToPoints(csv, folder + "/pts.shp");
  run.erase(run.begin());
  const ox::test::ProgramResult ran = Oxgp(run);
  const ox::test::ProgramResult r{ran.status, ran.out + ran.err, ran.err};
  ASSERT_EQ(0, r.status) << r.out << r.err;
  for (const char* row : {"Row 2: ", "Row 3: "})
    EXPECT_TRUE(Has(r.out, std::string("warning: ") + row +
                               "the value of field NAME is longer than the 254 bytes the field holds; it was "
                               "cut to fit."))
        << row << r.out;
  EXPECT_FALSE(Has(r.out, "Row 1: ")) << r.out;
  const std::string info = OgrInfo(folder, "pts");
  EXPECT_TRUE(Has(info, "Feature Count: 3")) << info;
  EXPECT_TRUE(Has(info, "NAME (String) = " + std::string(254, 'x') + "\n")) << info;
  EXPECT_TRUE(Has(info, "NAME (String) = " + umlauts.substr(0, 254) + "\n")) << info;
}

// A table of more columns than a GeoPackage holds is refused naming the
// limit, before anything is made.
TEST_F(CommitTest, ATableWiderThanAGeoPackageHoldsIsRefused) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  std::string header = "LAT,LON", row = "1,2";
  for (int i = 0; i < 1999; ++i) {
    header += ",F" + std::to_string(i);
    row += "," + std::to_string(i);
  }
  const std::string csv = WriteCsv("wide", {header, row});
  const std::string gpkg = NewGeoPackage("wide");
  std::vector<std::string> run = ToPoints(csv, gpkg + "/pts");
  run.erase(run.begin());
  const ox::test::ProgramResult ran = Oxgp(run);
  const ox::test::ProgramResult r{ran.status, ran.out + ran.err, ran.err};
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "error: A GeoPackage table holds at most 2,000 fields; the output would have 2003.")) << r.out;
  EXPECT_EQ(-1, Features(gpkg, "pts"));
}

// A registry file changed while a run goes on never costs it a row in
// silence. Emptied for a moment (as an editor's save leaves it), emptied,
// damaged or removed, it leaves the run the registrations it read, and
// every row is stored; a new version that parses whole is taken, and a
// class it no longer holds is named after the run, which then fails. The
// change comes once the run is storing rows. Each change is a test of its own.
enum class RegistryChange { emptiedForAMoment, emptied, damaged, removed, aWholeVersionWithoutTheClasses };

void PrintTo(RegistryChange c, std::ostream* os) {
  const char* names[] = {"emptiedForAMoment", "emptied", "damaged", "removed", "aWholeVersionWithoutTheClasses"};
  *os << names[int(c)];
}

class RegistryChangeTest : public CommitTest, public ::testing::WithParamInterface<RegistryChange> {};

TEST_P(RegistryChangeTest, ARegistryChangedUnderARunNeverDropsRowsInSilence) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const int rows = 100000;
  const std::string csv = PointsCsv("registry", rows);
  const std::string registry = m_dir.path + "/registry.reg";
  std::filesystem::copy_file(std::getenv("OXRT_REGISTRY"), registry);
  std::string whole;
  {
    std::ifstream in(registry, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(Has(whole, "veskGeometry.Point"));
  const RegistryChange change = GetParam();
  // Written in place, as an editor that truncates the file and writes it again.
  const auto rewrite = [&](const std::string& text) { std::ofstream(registry, std::ios::binary) << text; };
  std::thread restoring;
  std::atomic<bool> changed{false}, restored{false};
  std::atomic<size_t> progressLines{0}, linesAtRestore{0};
  const ox::test::ProgramResult run = ox::test::RunProgram(
      ToPoints(csv, m_dir.path + "/registry.gpkg/pts"), {},
      {{"OXRT_REGISTRY", registry}, {"OXGP_PROGRESS_SECONDS", "0"}}, [&](pid_t, const ox::test::ProgramResult& sofar) {
        size_t lines = 0;
        for (size_t at = sofar.err.find("progress: "); at != std::string::npos;
             at = sofar.err.find("progress: ", at + 1))
          ++lines;
        progressLines = lines;
        if (changed || lines == 0) return;
        changed = true;
        switch (change) {
          case RegistryChange::emptiedForAMoment:
            rewrite("");
            restoring = std::thread([&] {
              std::this_thread::sleep_for(std::chrono::milliseconds(500));
              rewrite(whole);
              linesAtRestore = progressLines.load();
              restored = true;
            });
            break;
          case RegistryChange::emptied: rewrite(""); break;
          case RegistryChange::damaged: {
            std::string shuffled = whole;
            for (size_t i = 0; i + 1 < shuffled.size(); i += 2) std::swap(shuffled[i], shuffled[i + 1]);
            rewrite(shuffled);
            break;
          }
          case RegistryChange::removed: std::filesystem::remove(registry); break;
          case RegistryChange::aWholeVersionWithoutTheClasses: {
            // Replaced whole, as a registration tool writes it.
            std::ofstream(registry + ".new", std::ios::binary) << "OXRT-REGISTRY 1\n";
            std::filesystem::rename(registry + ".new", registry);
            break;
          }
        }
      });
  if (restoring.joinable()) restoring.join();
  ASSERT_TRUE(changed) << run.err;
  if (change == RegistryChange::emptiedForAMoment) {
    ASSERT_TRUE(restored);
    EXPECT_LT(linesAtRestore, progressLines) << "the run ended before the registry was restored";
  }
  if (change == RegistryChange::aWholeVersionWithoutTheClasses) {
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("(^|\n)error: class veskGeometry\\.Point\\.1 \\{[-0-9A-Fa-f]+\\} could not be "
                            "created \\(registry " +
                            std::regex_replace(registry, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                            "\\): the class is not registered\n")))
        << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("output_fc = ")) << run.out;
    return;
  }
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_FALSE(Has(run.out + run.err, "no geometry could be built")) << run.out;
  EXPECT_FALSE(Has(run.err, "could not be created")) << run.err;
  EXPECT_EQ(rows, Features(m_dir.path + "/registry.gpkg", "pts"));
}

INSTANTIATE_TEST_SUITE_P(EachChange, RegistryChangeTest,
                         ::testing::Values(RegistryChange::emptiedForAMoment, RegistryChange::emptied,
                                           RegistryChange::damaged, RegistryChange::removed,
                                           RegistryChange::aWholeVersionWithoutTheClasses),
                         [](const ::testing::TestParamInfo<RegistryChange>& param) {
                           return ::testing::PrintToString(param.param);
                         });

// A registry that cannot be read at the start is named with its file, line
// and reason by each host, instead of a tool or class it then cannot find.
struct DamagedAtStart {
  const char* name;
  std::vector<std::string> args;  // after the program's path
};

void PrintTo(const DamagedAtStart& c, std::ostream* os) { *os << c.name; }

class DamagedAtStartTest : public CommitTest, public ::testing::WithParamInterface<DamagedAtStart> {};

TEST_P(DamagedAtStartTest, ARegistryDamagedBeforeTheRunIsNamedWithFileLineAndReason) {
  const DamagedAtStart& c = GetParam();
  const std::string registry = m_dir.path + "/registry.reg";
  std::ofstream(registry, std::ios::binary) << "OXRT-REGISTRY 1\n[HKEY_CLASSES_ROOT\\CLSID]\n@=\"open\n";
  std::vector<std::string> argv{ox::test::BinDir() + "/" + c.name};
  for (const std::string& arg : c.args) argv.push_back(std::regex_replace(arg, std::regex("DIR"), m_dir.path));
  const ox::test::ProgramResult run = ox::test::RunProgram(argv, {}, {{"OXRT_REGISTRY", registry}});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_TRUE(Has(
      run.err, std::string(c.name) + ": the registry cannot be read: " + registry + ":3: unterminated quoted text\n"))
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EachHost, DamagedAtStartTest,
    ::testing::Values(DamagedAtStart{"oxgp", {"TableToPoint", "input_table=DIR/none.csv", "output_fc=DIR/o.gpkg/p"}},
                      DamagedAtStart{"oxmap", {"-o", "DIR/map.png", "DIR/none.shp"}}),
    [](const ::testing::TestParamInfo<DamagedAtStart>& param) { return std::string(param.param.name); });

// The run under strace, which says on its standard error where it stopped
// the run; the leak checker cannot run under ptrace.
std::vector<std::string> UnderStrace(const std::vector<std::string>& strace, const std::vector<std::string>& run) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> argv{"env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0", "strace",
                                "-qq"};
  argv.insert(argv.end(), strace.begin(), strace.end());
  argv.insert(argv.end(), run.begin(), run.end());
  return argv;
}

// A run that made a new GeoPackage and is then refused never removes it
// once another run may have opened it. The refused run's removal is held
// up 4 s (as a descheduled process's is), and a second run into the same
// database starts meanwhile: it either writes its class there, which is
// there once both ended, or fails saying why; never a success whose
// database is gone.
TEST_F(CommitTest, ARefusedRunNeverRemovesADatabaseAnotherRunWroteInto) {
  OX_REQUIRE_PROGRAM("strace");
  OX_REQUIRE_PROGRAM("ogrinfo");
  const int rows = 5000;
  const std::string csv = PointsCsv("both", rows);
  const std::string folder = m_dir.path + "/both", gpkg = folder + "/new.gpkg";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  std::vector<std::string> refusedRun = ToPoints(csv, gpkg + "/a");
  refusedRun[5] = "input_point_field_1=NOPE";
  ox::test::ProgramResult other;
  std::thread second;
  const ox::test::ProgramResult refused = ox::test::RunProgram(
      UnderStrace({"-P", gpkg, "-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:delay_enter=4000000"},
                  refusedRun),
      {}, {}, [&](pid_t, const ox::test::ProgramResult& sofar) {
        if (!second.joinable() && Has(sofar.err, "the parameters are not valid"))
          second = std::thread([&] { other = ox::test::RunProgram(ToPoints(csv, gpkg + "/b")); });
      });
  ASSERT_TRUE(second.joinable()) << refused.err;
  second.join();
  EXPECT_EQ(1, refused.status) << refused.err;
  EXPECT_TRUE(Has(refused.err, "NOPE")) << refused.err;
  if (other.status == 0) {
    EXPECT_EQ(rows, Features(gpkg, "b")) << other.out << other.err << refused.err;
  } else {
    EXPECT_EQ(1, other.status) << other.err;
    EXPECT_TRUE(Has(other.err, "error: ")) << other.err;
  }
}

// A run whose GeoPackage is removed while it writes says so and fails: the
// run is stopped at its first sync, inside its first commit, the database
// removed, and the run let go on.
TEST_F(CommitTest, ARunWhoseDatabaseWasRemovedUnderItSaysSo) {
  OX_REQUIRE_PROGRAM("strace");
  const std::string csv = PointsCsv("removed", 2000);
  const std::string gpkg = SeededGeoPackage("removed");
  size_t stops = 0;
  const ox::test::ProgramResult run = ox::test::RunProgram(
      UnderStrace({"-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:signal=SIGSTOP:when=1"},
                  ToPoints(csv, gpkg + "/pts")),
      {}, {}, [&](pid_t tracer, const ox::test::ProgramResult& sofar) {
        size_t seen = 0;
        for (size_t at = sofar.err.find("--- stopped by SIGSTOP ---"); at != std::string::npos;
             at = sofar.err.find("--- stopped by SIGSTOP ---", at + 1))
          ++seen;
        if (seen == stops) return;
        if (stops == 0) std::filesystem::remove(gpkg);
        stops = seen;
        // The run is strace's child.
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        pid_t child = 0;
        children >> child;
        if (child > 0) ::kill(child, SIGCONT);
      });
  ASSERT_GE(stops, 1u) << run.err;
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "' was removed while this run wrote it: what it wrote there is lost")) << run.err;
  EXPECT_FALSE(Has(run.out, "output_fc = ")) << run.out;
}

}  // namespace
