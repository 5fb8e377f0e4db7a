// A file geodatabase's change list against what users meet around it: runs
// killed part way, disks that refuse a sync or a rename, other programs
// writing the geodatabase in between. oxgp runs as a child, faults are
// injected with strace, and GDAL reads the geodatabase back in another process.
#include <signal.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oxtools.h"
#include "test_helpers.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChangeListTest : public oxtools::FolderSuite {
 protected:
  // A CSV of points: NAME, LAT and LON, rows of them.
  static std::string Points(const std::string& path, int rows) {
    std::ofstream csv(path);
    csv << "NAME,LAT,LON\n";
    for (int i = 0; i < rows; ++i)
      csv << "row " << i << "," << (i % 159 - 79) << "." << (i % 97) << "," << (i % 359 - 179) << "." << (i % 89)
          << "\n";
    return path;
  }
  // GDAL adds a table of rows points to the geodatabase (making it first).
  static void AddTable(const std::string& gdb, const std::string& name, int rows, bool points = false) {
    const std::string csv = Points(gdb + "." + name + ".csv", rows);
    std::vector<std::string> argv{"ogr2ogr", "-q", "-f", "OpenFileGDB", "-nln", name};
    if (fs::exists(gdb)) argv.insert(argv.begin() + 1, "-update");
    if (points) argv.insert(argv.end(), {"-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT"});
    argv.insert(argv.end(), {gdb, csv});
    const ox::test::ProgramResult made = ox::test::RunProgram(argv);
    ASSERT_EQ(0, made.status) << made.err;
    fs::remove(csv);
  }
  static std::vector<std::string> Convert(const std::string& table) {
    return {ox::test::BinDir() + "/oxgp",
            "ConvertCoordinatesInFile",
            "in_table=" + table,
            "in_input_coord_format=DD2",
            "in_x_field=LON",
            "in_y_field=LAT",
            "in_input_coordinate_system=4326",
            "in_output_coordinate_system=4326",
            "in_output_coordinate_format=MGRS",
            "in_gen_field_1=MG"};
  }
  static std::vector<std::string> ToPoints(const std::string& table, const std::string& out) {
    return {ox::test::BinDir() + "/oxgp",
            "TableToPoint",
            "input_table=" + table,
            "output_fc=" + out,
            "coord_format_type=Decimal Degrees",
            "input_point_field_1=LAT",
            "input_point_field_2=LON"};
  }
  // argv run under strace, which injects fault into the calls named (the
  // leak checker cannot run under ptrace).
  static std::vector<std::string> Injected(std::vector<std::string> argv, const std::string& call,
                                           const std::string& fault) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    argv.insert(argv.begin(),
                {"env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0", "strace", "-f", "-qq",
                 "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":" + fault});
    return argv;
  }
  // What GDAL answers to one statement on the geodatabase, its first number
  // after "= " (-1 when none), and whether it said anything on the side.
  struct Answer {
    long number = -1;
    std::string out, err;
  };
  static Answer Ask(const std::string& gdb, const std::string& sql) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-q", "-sql", sql, gdb});
    Answer a{-1, r.out, r.err};
    if (const size_t at = r.out.find(" = "); r.status == 0 && at != std::string::npos)
      a.number = std::atol(r.out.c_str() + at + 3);
    return a;
  }
  static long Kept(const std::string& said) {
    const size_t at = said.find(" stored before the failure.");
    if (at == std::string::npos) return -1;
    const size_t start = said.rfind("error: ", at);
    return start == std::string::npos ? -1 : std::atol(said.c_str() + start + 7);
  }
};

// A run killed once its list of changes was on the disk and some of its
// files were in place; GDAL then adds a class, taking a file number the dead
// run's list had used. A later run that only reads the geodatabase must not
// put the dead run's files back over GDAL's: the list no longer matches the
// folder, so it is dropped, and the run says so.
class DeadListTest : public ChangeListTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeadListTest, ADeadRunsListIsNotPutBackOverAnotherProgramsChanges) {
  OX_REQUIRE_PROGRAM("strace");
  const std::string folder = s_dir + "/deadlist" + std::to_string(GetParam());
  fs::create_directories(folder);
  const std::string gdb = folder + "/a.gdb";
  AddTable(gdb, "T", 1000);
  AddTable(gdb, "T2", 5);
  const ox::test::ProgramResult killed = ox::test::RunProgram(
      Injected(Convert(gdb + "/T"), "rename", "signal=SIGKILL:when=" + std::to_string(GetParam())));
  ASSERT_EQ(128 + SIGKILL, killed.status) << killed.out << killed.err;
  ASSERT_TRUE(fs::exists(gdb + "/.ox-changes.gdb/ready")) << "the kill came before the list was complete";
  AddTable(gdb, "P", 50);
  ASSERT_EQ(50, Ask(gdb, "SELECT COUNT(*) FROM P").number);

  const ox::test::ProgramResult read = ox::test::RunProgram(ToPoints(gdb + "/T2", folder + "/out.shp"));
  ASSERT_EQ(0, read.status) << read.out << read.err;
  const std::string said = read.out + read.err;
  EXPECT_TRUE(Has(said, "An interrupted change to '" + gdb)) << said;
  EXPECT_TRUE(Has(said, "was dropped: the geodatabase changed since")) << said;
  const Answer p = Ask(gdb, "SELECT COUNT(*) FROM P");
  EXPECT_EQ(50, p.number) << p.out << p.err;
  // GDAL's class kept its file: the schema details table is not P.
  const ox::test::ProgramResult items = ox::test::RunProgram({"ogrinfo", "-ro", "-so", gdb, "VESK_ITEMS"});
  EXPECT_FALSE(Has(items.out, "LAT:")) << items.out;
  EXPECT_FALSE(fs::exists(gdb + "/.ox-changes.gdb"));
}

INSTANTIATE_TEST_SUITE_P(KilledAtARename, DeadListTest, ::testing::Values(6, 10),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "rename" + std::to_string(param.param);
                         });

// The disk refuses (EIO) one sync or rename of a conversion's change list,
// in groups of 1000 rows: the run fails with the reason, writes no row after
// it, says how many rows were stored, and GDAL reads every row of the table,
// exactly that many converted.
struct Fault {
  const char* call;
  int at;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.call << " " << f.at; }

class FailedListTest : public ChangeListTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailedListTest, ARefusedSyncOrRenameFailsTheRunAndLeavesWhatItSays) {
  OX_REQUIRE_PROGRAM("strace");
  const Fault& f = GetParam();
  const int rows = 3000;
  const std::string folder = s_dir + "/failedlist/" + f.call + std::to_string(f.at);
  fs::create_directories(folder);
  const std::string gdb = folder + "/a.gdb";
  AddTable(gdb, "T", rows);
  const ox::test::ProgramResult r =
      ox::test::RunProgram(Injected(Convert(gdb + "/T"), f.call, "error=EIO:when=" + std::to_string(f.at)), {},
                           {{"OX_ROWS_PER_COMMIT", "1000"}});
  const std::string said = r.out + r.err;
  ASSERT_EQ(1, r.status) << said;
  EXPECT_TRUE(Has(said, "Input/output error")) << said;
  // A run that could not add its field says no count: it stored no row.
  const long kept = Kept(said);
  const ox::test::ProgramResult read = ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb, "T"});
  EXPECT_EQ(0, read.status);
  EXPECT_TRUE(read.err.empty()) << "GDAL could not read every row: " << read.err.substr(0, 300);
  EXPECT_EQ(size_t(rows) + 1, size_t(std::count(read.out.begin(), read.out.end(), '\n')));
  const bool added = Has(read.out.substr(0, read.out.find('\n')), "MG");
  if (kept < 0) {
    EXPECT_TRUE(Has(said, "MG could not be created")) << said;
    EXPECT_FALSE(added) << said;
  } else {
    EXPECT_EQ(kept, added ? Ask(gdb, "SELECT COUNT(MG) FROM T").number : 0) << said;
  }
  EXPECT_FALSE(fs::exists(gdb + "/.ox-changes.gdb"));
}

// The change that adds the field syncs its ten files (1 to 10), its list
// (11), the staging folder (12) and, once they are in place, the
// geodatabase (13); each group of rows after it two files, its list, the
// staging folder and the geodatabase (14 to 18, 19 to 23, 24 to 28). The
// renames: the first list (1) and its ten files (2 to 11), then each
// group's list and two files (12 to 14, 15 to 17, 18 to 20).
INSTANTIATE_TEST_SUITE_P(AtEachStep, FailedListTest,
                         ::testing::Values(Fault{"fsync", 1}, Fault{"fsync", 10}, Fault{"fsync", 11},
                                           Fault{"fsync", 12}, Fault{"fsync", 13}, Fault{"fsync", 15},
                                           Fault{"fsync", 18}, Fault{"fsync", 26}, Fault{"fsync", 28},
                                           Fault{"rename", 1}, Fault{"rename", 2}, Fault{"rename", 6},
                                           Fault{"rename", 11}, Fault{"rename", 12}, Fault{"rename", 14},
                                           Fault{"rename", 20}),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           return std::string(param.param.call) + std::to_string(param.param.at);
                         });

// A conversion writes a table's rows again and keeps every file of the
// folder it does not replace: the table's spatial index stays, and GDAL's
// search by place finds every row through it. The same for a class oxgp
// made, converted after.
class KeptIndexTest : public ChangeListTest, public ::testing::WithParamInterface<int> {
 protected:
  static long Count(const std::string& text, const std::string& part) {
    long n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static std::set<std::string> Indexes(const std::string& gdb) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(gdb))
      if (entry.path().extension() == ".spx") found.insert(entry.path().filename());
    return found;
  }
};

TEST_P(KeptIndexTest, AConversionKeepsTheTablesSpatialIndex) {
  const int rows = GetParam();
  const std::string folder = s_dir + "/keptindex" + std::to_string(rows);
  fs::create_directories(folder);
  const std::string gdb = folder + "/a.gdb";
  AddTable(gdb, "pts", rows, true);
  const std::string csv = Points(folder + "/q.csv", rows);
  const ox::test::ProgramResult made = ox::test::RunProgram(ToPoints(csv, gdb + "/Q"));
  ASSERT_EQ(0, made.status) << made.out << made.err;
  const std::set<std::string> before = Indexes(gdb);
  long inBox = 0;
  for (int i = 0; i < rows; ++i) {
    const double lat = std::stod(std::to_string(i % 159 - 79) + "." + std::to_string(i % 97));
    const double lon = std::stod(std::to_string(i % 359 - 179) + "." + std::to_string(i % 89));
    if (lon >= -180 && lon <= -150 && lat >= -80 && lat <= -50) ++inBox;
  }
  ASSERT_GT(inBox, 0);
  ASSERT_EQ(2u, before.size()) << "GDAL and oxgp each give their class a spatial index";
  for (const char* table : {"pts", "Q"}) {
    SCOPED_TRACE(table);
    const ox::test::ProgramResult r = ox::test::RunProgram(Convert(gdb + "/" + table));
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(before, Indexes(gdb));
    // GDAL's search by place goes through the index.
    const ox::test::ProgramResult found =
        ox::test::RunProgram({"ogrinfo", "-ro", "-spat", "-180", "-80", "-150", "-50", gdb, table});
    EXPECT_EQ(inBox, Count(found.out, "\nOGRFeature(")) << found.err;
  }
}

INSTANTIATE_TEST_SUITE_P(OfEachSize, KeptIndexTest, ::testing::Values(50, 300),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Rows";
                         });

// A run that only reads the geodatabase, where the file system keeps no
// locks (flock fails ENOLCK), finds the staging folder of a conversion
// still running: its maker is alive, so the folder is left alone, and the
// conversion goes on to convert every row.
TEST_F(ChangeListTest, ARunThatReadsLeavesALiveWritersChangesAlone) {
  OX_REQUIRE_PROGRAM("strace");
  const int rows = 3000;
  const std::string folder = s_dir + "/livewriter";
  fs::create_directories(folder);
  const std::string gdb = folder + "/a.gdb";
  AddTable(gdb, "T", rows);
  AddTable(gdb, "T2", 5);
  int readers = 0;
  std::string readersSaid;
  // The writer is held still while the readers run, its changes staged.
  const ox::test::ProgramResult writer = ox::test::RunProgram(
      Convert(gdb + "/T"), {}, {{"OXGP_PROGRESS_SECONDS", "0"}, {"OX_ROWS_PER_COMMIT", "1000"}},
      [&](pid_t pid, const ox::test::ProgramResult& sofar) {
        if (readers > 0 || !Has(sofar.err, "progress: 50%")) return;
        ASSERT_EQ(0, ::kill(pid, SIGSTOP));
        for (; readers < 3; ++readers) {
          const ox::test::ProgramResult r = ox::test::RunProgram(Injected(
              ToPoints(gdb + "/T2", folder + "/out" + std::to_string(readers) + ".shp"), "flock", "error=ENOLCK"));
          if (r.status != 0) readersSaid += r.out + r.err;
        }
        ::kill(pid, SIGCONT);
      });
  ASSERT_EQ(3, readers);
  EXPECT_TRUE(readersSaid.empty()) << readersSaid;
  ASSERT_EQ(0, writer.status) << writer.out << writer.err;
  EXPECT_EQ(rows, Ask(gdb, "SELECT COUNT(MG) FROM T").number);
  EXPECT_FALSE(fs::exists(gdb + "/.ox-changes.gdb"));
}

// A run killed between its renames leaves a folder GDAL may not read, some
// files new and some old. `oxgp open` puts the rest in, and GDAL reads every
// row again, converted.
TEST_F(ChangeListTest, OxgpOpenPutsInWhatAKilledRunLeftPartWay) {
  OX_REQUIRE_PROGRAM("strace");
  const int rows = 1000;
  const std::string folder = s_dir + "/opened";
  fs::create_directories(folder);
  const std::string gdb = folder + "/a.gdb";
  AddTable(gdb, "T", rows);
  // The first list's renames: the list itself, then its files.
  const ox::test::ProgramResult killed =
      ox::test::RunProgram(Injected(Convert(gdb + "/T"), "rename", "signal=SIGKILL:when=6"));
  ASSERT_EQ(128 + SIGKILL, killed.status) << killed.out << killed.err;
  ASSERT_TRUE(fs::exists(gdb + "/.ox-changes.gdb/ready"));
  const ox::test::ProgramResult opened = ox::test::RunProgram({ox::test::BinDir() + "/oxgp", "open", gdb});
  ASSERT_EQ(0, opened.status) << opened.out << opened.err;
  EXPECT_FALSE(fs::exists(gdb + "/.ox-changes.gdb"));
  const ox::test::ProgramResult read = ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb, "T"});
  EXPECT_EQ(0, read.status);
  EXPECT_TRUE(read.err.empty()) << read.err.substr(0, 300);
  EXPECT_EQ(size_t(rows) + 1, size_t(std::count(read.out.begin(), read.out.end(), '\n')));
  EXPECT_TRUE(Has(read.out.substr(0, read.out.find('\n')), "MG")) << "the field the list added";
  const ox::test::ProgramResult none = ox::test::RunProgram({ox::test::BinDir() + "/oxgp", "open", folder + "/no.gdb"});
  EXPECT_EQ(1, none.status) << none.out << none.err;
}

// A POSIX access control list as the kernel keeps it (system.posix_acl_*):
// the owner's, one other user's, the group's, the mask and the others' permissions.
std::string Acl(unsigned owner, uid_t user, unsigned userPerms, unsigned group, unsigned others) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, uint16_t(owner), ~0u},
                 {0x02, uint16_t(userPerms), user},
                 {0x04, uint16_t(group), ~0u},
                 {0x10, uint16_t(group | userPerms), ~0u},
                 {0x20, uint16_t(others), ~0u}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

// A geodatabase of user A's that A shares with user B through access control
// lists: B's run cannot give the files it replaces A's ownership back, so it
// is refused before any row changes, saying why, and A still reads every file.
TEST_F(ChangeListTest, ARunThatWouldShutTheOwnerOutOfASharedGeodatabaseIsRefused) {
  OX_REQUIRE_PROGRAM("setpriv");
  if (::geteuid() != 0) GTEST_SKIP() << "other users' runs need root to start them";
  const uid_t a = 1101, b = 1102;
  char base[] = "/tmp/oxgdbaclXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(base));
  ASSERT_EQ(0, ::chmod(base, 0755));
  const std::string gdb = std::string(base) + "/a.gdb";
  AddTable(gdb, "T", 200);
  const std::string folderAcl = Acl(7, b, 7, 7, 0), fileAcl = Acl(6, b, 6, 6, 0);
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(gdb)) {
    const std::string path = entry.path().string();
    ASSERT_EQ(0, ::chown(path.c_str(), a, a));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0660));
    if (::setxattr(path.c_str(), "system.posix_acl_access", fileAcl.data(), fileAcl.size(), 0) != 0)
      GTEST_SKIP() << "the file system keeps no access control lists: " << std::strerror(errno);
    std::ifstream in(path, std::ios::binary);
    before[path] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(0, ::chown(gdb.c_str(), a, a));
  ASSERT_EQ(0, ::chmod(gdb.c_str(), 0770));
  ASSERT_EQ(0, ::setxattr(gdb.c_str(), "system.posix_acl_access", folderAcl.data(), folderAcl.size(), 0));
  ASSERT_EQ(0, ::setxattr(gdb.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0));
  // The registry of the test process, in a folder only root may read: a copy B may read.
  std::vector<ox::test::EnvSetting> env{{"HOME", std::string(base)}};
  if (const char* registry = std::getenv("OXRT_REGISTRY")) {
    const std::string copy = std::string(base) + "/registry.reg";
    fs::copy_file(registry, copy);
    ASSERT_EQ(0, ::chmod(copy.c_str(), 0644));
    env.push_back({"OXRT_REGISTRY", copy});
  }
  const auto as = [](uid_t user, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                               "--clear-groups", "--"});
    return argv;
  };
  const ox::test::ProgramResult r = ox::test::RunProgram(as(b, Convert(gdb + "/T")), {}, env);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "could not keep its owner and group")) << r.err;
  for (const auto& [path, bytes] : before) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
    EXPECT_EQ(a, st.st_uid) << path;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(bytes == std::string(std::istreambuf_iterator<char>(in), {})) << path << " changed";
  }
  const ox::test::ProgramResult read = ox::test::RunProgram(as(a, {"ogrinfo", "-ro", "-so", gdb, "T"}));
  EXPECT_EQ(0, read.status) << read.err;
  fs::remove_all(base);
}

}  // namespace
