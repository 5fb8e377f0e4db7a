// ConvertCoordinatesInFile on tables other programs wrote: dBASE tables
// written byte by byte here, converted by oxgp in a child process, then the
// file's bytes compared with what they were and GDAL's reading of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>

#include "oxtools.h"

namespace {

using oxtools::Ogrinfo;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DbfField {
  const char* name;
  char type;
  int length, decimals;
};

// A dBASE table as other programs write it: the header (with the table's
// flags and its code page's language driver), one descriptor a
// field, the end of the header, each record after its deletion flag ('*'
// for a deleted one) with every value as given (each exactly its field's
// width), and the end-of-file mark.
std::string DbfTable(const std::vector<DbfField>& fields, const std::vector<std::vector<std::string>>& records,
                     unsigned char flags, unsigned char languageDriver) {
  int recordLength = 1;
  for (const DbfField& f : fields) recordLength += f.length;
  const int headerLength = 32 + 32 * int(fields.size()) + 1;
  std::string out(32, '\0');
  out[0] = 0x03;
  out[1] = 126;  // last changed 2026-01-15
  out[2] = 1;
  out[3] = 15;
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = char((records.size() >> (8 * i)) & 0xff);
  out[8] = char(headerLength & 0xff);
  out[9] = char(headerLength >> 8);
  out[10] = char(recordLength & 0xff);
  out[11] = char(recordLength >> 8);
  out[28] = char(flags);
  out[29] = char(languageDriver);
  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[16] = char(f.length);
    d[17] = char(f.decimals);
    out += d;
  }
  out += '\x0d';
  for (const auto& record : records) {
    EXPECT_EQ(fields.size() + 1, record.size());
    out += record[0];
    for (size_t i = 0; i < fields.size() && i + 1 < record.size(); ++i) {
      EXPECT_EQ(size_t(fields[i].length), record[i + 1].size()) << fields[i].name << " '" << record[i + 1] << "'";
      out += record[i + 1];
    }
  }
  out += '\x1a';
  return out;
}

// The values GeographicLib's GeoConvert gives as MGRS for "lat lon" lines.
std::vector<std::string> Mgrs(const std::string& points) {
  const ox::test::ProgramResult r = ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"}, points);
  EXPECT_EQ(0, r.status) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// What ogrinfo prints for the rows, without the lines of one field (nor the
// date of the table's last change).
std::string WithoutField(const std::string& info, const std::string& field) {
  std::istringstream in(info);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  " + field + " (", 0) != 0 && line.rfind("  DBF_DATE_LAST_UPDATE=", 0) != 0) out += line + "\n";
  return out;
}

class InPlaceTest : public oxtools::FolderSuite {};

// A table of each kind: the run adds GRID (C 50) and writes each valid row's
// MGRS into it; nothing else of any record changes, and the header only where
// a field more must change it. Each kind is a test of its own, so that each
// stays short under the sanitizers.
struct DbfKind {
  const char* name;
  const char* codePage;  // the .cpg's text; none when null
  unsigned char flags, languageDriver;
  std::vector<DbfField> fields;
  std::vector<std::vector<std::string>> records;
  std::vector<const char*> points;  // "lat lon" of each record converted, "" for one that is not
};

void PrintTo(const DbfKind& k, std::ostream* os) { *os << k.name; }

const std::vector<DbfField> kNumberFields{{"BIG", 'N', 19, 0},   {"WIDE", 'N', 20, 0}, {"MONEY", 'N', 20, 2},
                                          {"COUNT", 'N', 10, 0}, {"SEEN", 'D', 8, 0},  {"LAT", 'N', 5, 1},
                                          {"LON", 'N', 7, 1}};
const std::vector<DbfField> kTextFields{{"NAME", 'C', 16, 0}, {"LAT", 'C', 8, 0}, {"LON", 'C', 8, 0}};
const DbfKind kKinds[]{
    {"numbers",
     nullptr,
     0x01,  // a production index (dBASE IV)
     0,
     kNumberFields,
     {{" ", "1234567890123456789", "99999999999999999999", " -999999999999999.99", "          ", "        ", " 45.1",
       "  -75.2"},
      {" ", "   9007199254740993", "-9999999999999999999", "                    ", "        42", "19991231", "-33.9",
       "  151.2"},
      {"*", "                  1", "                   2", "                3.00", "         3", "20000101", " 10.0",
       "   10.0"},
      {" ", "                  0", "                   0", "                0.00", "          ", "        ", "     ",
       "       "}},
     {"45.1 -75.2", "-33.9 151.2", nullptr, ""}},
    {"cp1252",
     "1252",
     0,
     0,
     kTextFields,
     {{" ", "\x81\x8d\x8f\x90\x9d           ", "45.5    ", "-75.25  "},
      {" ", "Caf\xe9 \x80 na\xefve    ", "-33.9   ", "151.2   "}},
     {"45.5 -75.25", "-33.9 151.2"}},
    {"cp437",
     "437",
     0,
     0,
     kTextFields,
     {{" ", "\x80\x81\x9b\xe1\xb0\xdb\xfe         ", "45.5    ", "-75.25  "}},
     {"45.5 -75.25"}},
    {"utf8overlatin1",
     "UTF-8",
     0,
     0,
     kTextFields,
     {{" ", "Caf\xe9 cr\xe8me br\xfbl\xe9", "45.5    ", "-75.25  "},
      {" ", "Z\xfcrich          ", "47.37   ", "8.54    "}},
     {"45.5 -75.25", "47.37 8.54"}},
    {"ldid437",
     nullptr,
     0,
     0x01,
     kTextFields,
     {{" ", "\x80\x81\x9b\xe1            ", "45.5    ", "-75.25  "}},
     {"45.5 -75.25"}},
};

class InPlaceKindTest : public InPlaceTest, public ::testing::WithParamInterface<DbfKind> {};

TEST_P(InPlaceKindTest, ADbaseTableChangesOnlyInTheNewFieldsBytes) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const DbfKind& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = s_dir + "/inplace_" + c.name;
  std::filesystem::create_directories(folder);
  const std::string table = folder + "/" + c.name + ".dbf";
  const std::string before = DbfTable(c.fields, c.records, c.flags, c.languageDriver);
  std::ofstream(table, std::ios::binary) << before;
  if (c.codePage) std::ofstream(folder + "/" + c.name + ".cpg") << c.codePage;
  const std::string infoBefore = Ogrinfo({table});
  ASSERT_FALSE(infoBefore.empty());

  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  ASSERT_EQ(0, r.status) << r.out << r.err;

  // The header: the same but for the lengths, the new field's descriptor
  // and the date it was last changed.
  const std::string after = FileBytes(table);
  size_t oldRecord = 1;
  for (const DbfField& f : c.fields) oldRecord += size_t(f.length);
  const size_t oldHeader = 32 + 32 * c.fields.size() + 1;
  const size_t newHeader = oldHeader + 32, newRecord = oldRecord + 50;
  ASSERT_EQ(newHeader + c.records.size() * newRecord + 1, after.size());
  EXPECT_EQ(before.substr(0, 1), after.substr(0, 1));
  EXPECT_EQ(before.substr(4, 4), after.substr(4, 4));
  EXPECT_EQ(newHeader, size_t(static_cast<unsigned char>(after[8]) | static_cast<unsigned char>(after[9]) << 8));
  EXPECT_EQ(newRecord, size_t(static_cast<unsigned char>(after[10]) | static_cast<unsigned char>(after[11]) << 8));
  EXPECT_EQ(before.substr(12, 20), after.substr(12, 20));
  EXPECT_EQ(before.substr(32, oldHeader - 33), after.substr(32, oldHeader - 33));
  EXPECT_EQ(std::string("GRID\0\0\0\0\0\0\0C", 12), after.substr(oldHeader - 1, 12));
  EXPECT_EQ(50, after[oldHeader - 1 + 16]);
  EXPECT_EQ('\x0d', after[newHeader - 1]);
  EXPECT_EQ('\x1a', after.back());

  // Each record: its bytes as they were, then the new field's.
  std::string points;
  for (const char* p : c.points)
    if (p && *p) points += std::string(p) + "\n";
  const std::vector<std::string> grids = Mgrs(points);
  size_t converted = 0;
  for (size_t i = 0; i < c.records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const std::string old = before.substr(oldHeader + i * oldRecord, oldRecord);
    const std::string now = after.substr(newHeader + i * newRecord, newRecord);
    EXPECT_TRUE(old == now.substr(0, oldRecord)) << "was '" << old << "', is '" << now << "'";
    if (!c.points[i] || !*c.points[i]) continue;
    ASSERT_LT(converted, grids.size());
    std::string grid = grids[converted++];
    grid.resize(50, ' ');
    EXPECT_EQ(grid, now.substr(oldRecord));
  }
  EXPECT_EQ(grids.size(), converted);

  // GDAL reads every other value as before, and the new one.
  const std::string infoAfter = Ogrinfo({table});
  EXPECT_EQ(WithoutField(infoBefore, "GRID"), WithoutField(infoAfter, "GRID"));
  converted = 0;
  for (const char* p : c.points) {
    if (!p || !*p) continue;
    EXPECT_TRUE(Has(infoAfter, "  GRID (String) = " + grids[converted++] + "\n")) << infoAfter;
  }
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, InPlaceKindTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<DbfKind>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Every file below folder by its path, with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = FileBytes(entry.path().string());
  return files;
}

// argv wrapped to run where each of `paths` (files or folders) is a
// read-only bind mount, in a mount namespace of the child's own: such a
// path cannot be written even by root, who the tests run as.
std::vector<std::string> WithReadOnly(const std::vector<std::string>& paths, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{"unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   "/bin/sh",
                                   "-c",
                                   "n=$0; while [ \"$n\" -gt 0 ]; do mount --bind \"$1\" \"$1\" && "
                                   "mount -o remount,ro,bind \"$1\" \"$1\" || exit 125; shift; n=$((n-1)); done; "
                                   "exec \"$@\"",
                                   std::to_string(paths.size())};
  wrapped.insert(wrapped.end(), paths.begin(), paths.end());
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// A table of any kind that cannot be written is refused before a row
// changes, at the first step that fails (opening it, or adding the field),
// and the reason says it is read-only. Each kind is a test of its own, so
// that each stays short under the sanitizers.
struct ReadOnlyCase {
  const char* what;
  const char* file;                   // made by ogr2ogr from the points
  const char* format;                 // ogr2ogr's -f, by the file's extension otherwise
  const char* table;                  // within the file, "" for the file itself
  std::vector<const char*> readOnly;  // below the case's folder; "" for the folder itself
  const char* name;                   // the case's name
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.what; }

class InPlaceReadOnlyTest : public InPlaceTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(InPlaceReadOnlyTest, ATableThatCannotBeWrittenIsRefusedAsReadOnly) {
  const ReadOnlyCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const std::string folder = s_dir + "/readonly-" + c.name;
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/pts.csv") << "LAT,LON\n45.5,-75.25\n-33.9,151.2\n";
  const std::string data = folder + "/" + c.file;
  std::vector<std::string> make{"ogr2ogr", "-q", "-nln", "pts", data, folder + "/pts.csv"};
  if (c.format) make.insert(make.begin() + 2, {"-f", c.format});
  ASSERT_EQ(0, ox::test::RunProgram(make).status);
  std::filesystem::remove(folder + "/pts.csv");
  std::vector<std::string> readOnly;
  for (const char* p : c.readOnly) readOnly.push_back(*p ? folder + "/" + p : folder);
  if (c.readOnly.empty())
    for (const auto& entry : std::filesystem::directory_iterator(data)) readOnly.push_back(entry.path().string());
  const std::map<std::string, std::string> before = Files(folder);

  const ox::test::ProgramResult r = ox::test::RunProgram(WithReadOnly(
      readOnly, {ox::test::BinDir() + "/oxgp", "ConvertCoordinatesInFile", "in_table=" + data + c.table,
                 "in_input_coord_format=DD2", "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                 "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"}));
  const std::string said = r.out + r.err;
  ASSERT_NE(125, r.status) << "the read-only mounts could not be made: " << said;
  EXPECT_EQ(1, r.status) << said;
  CString refused;
  refused.FormatMessage(174, L"First Generated Field", L"GRID");
  EXPECT_TRUE(Has(said, "error: " + oxtools::Narrow(refused.GetString()))) << said;
  EXPECT_TRUE(Has(said, "read-only")) << said;
  EXPECT_FALSE(Has(said, "does not exist")) << said;
  EXPECT_TRUE(Files(folder) == before) << "the table changed: " << said;
}

INSTANTIATE_TEST_SUITE_P(
    OfEachKind, InPlaceReadOnlyTest,
    ::testing::Values(
        ReadOnlyCase{"dBASE file", "pts.dbf", nullptr, "", {"pts.dbf"}, "ADbaseFile"},
        ReadOnlyCase{"folder of a dBASE table", "pts.dbf", nullptr, "", {""}, "TheFolderOfADbaseTable"},
        ReadOnlyCase{"file geodatabase", "pts.gdb", "OpenFileGDB", "/pts", {"pts.gdb"}, "AFileGeodatabase"},
        ReadOnlyCase{"files of a file geodatabase", "pts.gdb", "OpenFileGDB", "/pts", {}, "TheFilesOfAFileGeodatabase"},
        ReadOnlyCase{"GeoPackage file", "pts.gpkg", nullptr, "/pts", {"pts.gpkg"}, "AGeoPackageFile"},
        ReadOnlyCase{"folder of a GeoPackage", "pts.gpkg", nullptr, "/pts", {""}, "TheFolderOfAGeoPackage"}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// The rows of a table as GDAL reads them in another process, each a line
// of its values (none of which holds a comma or a quote) split at the
// commas, a quoted one unquoted.
std::vector<std::vector<std::string>> CsvRows(const std::string& table) {
  const ox::test::ProgramResult r = ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", table});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err.substr(0, 300);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    rows.emplace_back();
    std::istringstream cells(line + ",");
    for (std::string cell; std::getline(cells, cell, ',');)
      rows.back().push_back(cell.size() >= 2 && cell.front() == '"' ? cell.substr(1, cell.size() - 2) : cell);
  }
  return rows;
}

// A dBASE table killed at several moments while its rows are converted reads
// back whole in another process: every row's values as they were, its new
// field empty or converted; a rerun then converts every row into a field of
// its own. Each moment is a test of its own, so that each stays short under
// the sanitizers.
class InPlaceKilledTest : public InPlaceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InPlaceKilledTest, ADbaseTableKilledWhileItsRowsAreConvertedReadsBackWhole) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  // A progress line at every 2.5% of the rows: the kill lands well before
  // the run ends. A row takes several times as long under the sanitizers: a
  // quarter of the rows there still leaves the kill more time to land after
  // its line than a plain build has.
#if defined(__SANITIZE_ADDRESS__)
  const int rows = 2500;
#else
  const int rows = 10000;
#endif
  const std::string folder = s_dir + "/killed";
  std::filesystem::create_directories(folder);
  std::string points;
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "NAME,LAT,LON\n";
    for (int i = 0; i < rows; ++i) {
      const std::string lat = std::to_string(i % 160 - 80) + ".25", lon = std::to_string(i % 358 - 179) + ".5";
      csv << "n" << i << "," << lat << "," << lon << "\n";
      points += lat + " " + lon + "\n";
    }
  }
  const std::vector<std::string> grids = Mgrs(points);
  ASSERT_EQ(size_t(rows), grids.size());
  const std::vector<std::string> run{ox::test::BinDir() + "/oxgp",
                                     "ConvertCoordinatesInFile",
                                     "in_input_coord_format=DD2",
                                     "in_x_field=LON",
                                     "in_y_field=LAT",
                                     "in_input_coordinate_system=4326",
                                     "in_output_coordinate_system=4326",
                                     "in_output_coordinate_format=MGRS",
                                     "in_gen_field_1=GRID"};
  const char* moment = GetParam();
  SCOPED_TRACE(moment);
  const std::string table = folder + "/pts" + std::to_string(std::atoi(moment + 10)) + ".dbf";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", table, folder + "/pts.csv"}).status);
  std::vector<std::string> argv = run;
  argv.insert(argv.begin() + 2, "in_table=" + table);
  bool killed = false;
  // A progress line at every 2.5%, where a log gets one every few seconds.
  const ox::test::ProgramResult r = ox::test::RunProgram(argv, {}, {{"OXGP_PROGRESS_SECONDS", "0"}},
                                                         [&](pid_t pid, const ox::test::ProgramResult& sofar) {
                                                           if (!killed && Has(sofar.out + sofar.err, moment))
                                                             killed = ::kill(pid, SIGKILL) == 0;
                                                         });
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(128 + SIGKILL, r.status);

  std::vector<std::vector<std::string>> got = CsvRows(table);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  EXPECT_EQ((std::vector<std::string>{"NAME", "LAT", "LON", "GRID"}), got[0]);
  std::istringstream expected(points);
  int wrong = 0;
  for (int i = 0; i < rows; ++i) {
    std::string lat, lon;
    expected >> lat >> lon;
    const std::vector<std::string>& row = got[size_t(i) + 1];
    const bool whole = row.size() == 4 && row[0] == "n" + std::to_string(i) && row[1] == lat && row[2] == lon &&
                       (row[3].empty() || row[3] == grids[size_t(i)]);
    if (!whole && ++wrong <= 5) ADD_FAILURE() << "row " << i << " reads back as " << ::testing::PrintToString(row);
  }
  EXPECT_EQ(0, wrong);

  const ox::test::ProgramResult again = ox::test::RunProgram(argv);
  ASSERT_EQ(0, again.status) << again.out << again.err;
  EXPECT_TRUE(Has(again.out + again.err, "The generated field is named GRID_1.")) << again.err;
  got = CsvRows(table);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  ASSERT_EQ(5u, got[0].size());
  wrong = 0;
  for (int i = 0; i < rows; ++i)
    if (got[size_t(i) + 1].size() != 5 || got[size_t(i) + 1][4] != grids[size_t(i)]) ++wrong;
  EXPECT_EQ(0, wrong);
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, InPlaceKilledTest,
                         ::testing::Values("progress: 5%", "progress: 40%", "progress: 90%"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return "at" + std::to_string(std::atoi(param.param + 10));
                         });

}  // namespace

namespace {

// Bytes the process has written so far (its write and pwrite calls).
long long WrittenBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return -1;
}

// Runs argv and kills it once it has written `bytes`; its exit status
// (128 + 9 when killed), -1 when it could not be run.
int RunKilledAfter(const std::vector<std::string>& argv, long long bytes) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (WrittenBytes(pid) >= bytes) ::kill(pid, SIGKILL);
    ::usleep(50);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A dBASE table killed at several moments while the new field widens it
// reads back in another process either as it was, byte for byte, or widened
// with every value it held; a rerun then converts every row. Each moment (a
// percentage of the wider table's bytes) is a test of its own, so that each
// stays short under the sanitizers.
class InPlaceWidenedTest : public InPlaceTest, public ::testing::WithParamInterface<int> {};

TEST_P(InPlaceWidenedTest, ADbaseTableKilledWhileItIsWidenedIsWholeAtEitherWidth) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  // Wide records of short texts: the wider table is some 4.5 MB, written a
  // megabyte at a time in five batches, so that the moments fall after the
  // first, second and fourth of them; few rows keep the rerun short.
  const int rows = 2000, notes = 9;
  const std::string folder = s_dir + "/widened" + std::to_string(GetParam());
  std::filesystem::create_directories(folder);
  std::vector<DbfField> fields{{"NAME", 'C', 10, 0}, {"LAT", 'N', 8, 2}, {"LON", 'N', 8, 2}};
  const std::vector<std::string> names{"NOTE1", "NOTE2", "NOTE3", "NOTE4", "NOTE5", "NOTE6", "NOTE7", "NOTE8", "NOTE9"};
  ASSERT_EQ(size_t(notes), names.size());
  for (const std::string& name : names) fields.push_back({name.c_str(), 'C', 244, 0});
  std::vector<std::vector<std::string>> records;
  std::string points;
  auto lat = [](int i) { return std::to_string(i % 160 - 80) + ".25"; };
  auto lon = [](int i) { return std::to_string(i % 179 * 2 - 179) + ".50"; };
  auto note = [](int i, int k) { return "n" + std::to_string(i) + "/" + std::to_string(k); };
  for (int i = 0; i < rows; ++i) {
    std::string name = "n" + std::to_string(i), y = lat(i), x = lon(i);
    records.push_back({" ", name.append(10 - name.size(), ' '), std::string(8 - y.size(), ' ') + y,
                       std::string(8 - x.size(), ' ') + x});
    for (int k = 1; k <= notes; ++k) records.back().push_back(note(i, k).append(244 - note(i, k).size(), ' '));
    points += y + " " + x + "\n";
  }
  const std::string original = DbfTable(fields, records, 0, 0);
  const std::vector<std::string> grids = Mgrs(points);
  ASSERT_EQ(size_t(rows), grids.size());
  const std::string table = folder + "/t.dbf";
  const std::vector<std::string> run{ox::test::BinDir() + "/oxgp",
                                     "ConvertCoordinatesInFile",
                                     "in_table=" + table,
                                     "in_input_coord_format=DD2",
                                     "in_x_field=LON",
                                     "in_y_field=LAT",
                                     "in_input_coordinate_system=4326",
                                     "in_output_coordinate_system=4326",
                                     "in_output_coordinate_format=MGRS",
                                     "in_gen_field_1=GRID"};
  // The wider table's size: where the widening's writes end.
  const long long wider = static_cast<long long>(original.size()) + 32 + 50LL * rows;
  const double moment = GetParam() / 100.0;
  SCOPED_TRACE("killed after " + std::to_string(moment) + " of the wider table's bytes");
  std::ofstream(table, std::ios::binary | std::ios::trunc) << original;
  ASSERT_EQ(128 + SIGKILL, RunKilledAfter(run, static_cast<long long>(moment * double(wider))));

  // Each row as GDAL reads it: its name, place and notes, then its grid.
  const size_t width = 3 + notes;
  const std::vector<std::vector<std::string>> got = CsvRows(table);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  const bool widened = got[0].size() == width + 1;
  std::vector<std::string> header{"NAME", "LAT", "LON"};
  header.insert(header.end(), names.begin(), names.end());
  if (widened) header.push_back("GRID");
  EXPECT_EQ(header, got[0]);
  if (!widened) {
    EXPECT_TRUE(FileBytes(table) == original) << "the table changed but has no new field";
  }
  int wrong = 0;
  for (int i = 0; i < rows; ++i) {
    const std::vector<std::string>& row = got[size_t(i) + 1];
    bool whole = row.size() == got[0].size() && row[0] == "n" + std::to_string(i) && row[1] == lat(i) &&
                 row[2] == lon(i) && (!widened || row[width].empty() || row[width] == grids[size_t(i)]);
    for (int k = 1; whole && k <= notes; ++k) whole = row[size_t(2 + k)] == note(i, k);
    if (!whole && ++wrong <= 5) ADD_FAILURE() << "row " << i << " reads back as " << ::testing::PrintToString(row);
  }
  EXPECT_EQ(0, wrong);

  const ox::test::ProgramResult again = ox::test::RunProgram(run);
  ASSERT_EQ(0, again.status) << again.out << again.err;
  const std::vector<std::vector<std::string>> done = CsvRows(table);
  ASSERT_EQ(size_t(rows) + 1, done.size());
  const size_t last = done[0].size() - 1;
  EXPECT_EQ(widened ? "GRID_1" : "GRID", done[0][last]);
  wrong = 0;
  for (int i = 0; i < rows; ++i)
    if (done[size_t(i) + 1].size() != last + 1 || done[size_t(i) + 1][last] != grids[size_t(i)]) ++wrong;
  EXPECT_EQ(0, wrong);
  // Nothing of the run is left beside the table.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"t.dbf"}, files);
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, InPlaceWidenedTest, ::testing::Values(10, 45, 80),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "after" + std::to_string(param.param) + "percent";
                         });

// The widened table is still the user's file: its owner, group, mode and
// extended attributes stay, and its memo file is not touched.
TEST_F(InPlaceTest, AWidenedDbaseTableKeepsWhatMadeItTheUsers) {
  const std::string folder = s_dir + "/owned";
  std::filesystem::create_directories(folder);
  const std::string table = folder + "/t.dbf", memo = folder + "/t.dbt";
  std::ofstream(table, std::ios::binary) << DbfTable(
      {{"LAT", 'N', 8, 2}, {"LON", 'N', 8, 2}, {"NOTE", 'M', 10, 0}},
      {{" ", "   45.50", "  -75.25", "         1"}, {" ", "  -33.90", "  151.20", "          "}}, 0, 0);
  std::string texts(1024, '\0');
  texts[0] = 2;
  texts.replace(512, 16, "Harbour office\x1a\x1a", 16);
  std::ofstream(memo, std::ios::binary) << texts;
  ASSERT_EQ(0, ::chown(table.c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(table.c_str(), 02664));
  ASSERT_EQ(0, ::setxattr(table.c_str(), "user.origin", "survey", 6, 0));
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(Ogrinfo({table}), "  GRID (String) = 18T")) << Ogrinfo({table});
  struct stat st {};
  ASSERT_EQ(0, ::stat(table.c_str(), &st));
  EXPECT_EQ(65534u, st.st_uid);
  EXPECT_EQ(65534u, st.st_gid);
  EXPECT_EQ(02664u, st.st_mode & 07777);
  char origin[16] = {};
  EXPECT_EQ(6, ::getxattr(table.c_str(), "user.origin", origin, sizeof origin));
  EXPECT_STREQ("survey", origin);
  EXPECT_EQ(texts, FileBytes(memo));
}

// A table whose memo field's file is missing is refused with that reason,
// first and alone, by the tool that changes it and by one that reads it.
TEST_F(InPlaceTest, AMissingMemoFileIsTheReasonFirstAndAlone) {
  const std::string folder = s_dir + "/nomemo";
  std::filesystem::create_directories(folder);
  const std::string table = folder + "/t.dbf";
  std::ofstream(table, std::ios::binary) << DbfTable({{"LAT", 'N', 8, 2}, {"LON", 'N', 8, 2}, {"NOTE", 'M', 10, 0}},
                                                     {{" ", "   45.50", "  -75.25", "         1"}}, 0, 0);
  const std::string before = FileBytes(table);
  const std::vector<std::vector<std::string>> runs = {
      {"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2", "in_x_field=LON",
       "in_y_field=LAT", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
       "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"},
      {"oxgp", "TableToPoint", "input_table=" + table, "output_fc=" + folder + "/pts.shp",
       "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"}};
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[1]);
    const ox::test::ProgramResult r = oxtools::Run(run);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    const std::string reason =
        "'" + table + "' cannot be read: its memo field 'NOTE' keeps its texts in 't.dbt', which is missing\n";
    EXPECT_EQ(r.err.find("error: "), r.err.find("error: " + run[2].substr(0, run[2].find('=')) + ": " + reason))
        << r.err;
    EXPECT_FALSE(Has(r.err, "does not exist or is not supported")) << r.err;
  }
  EXPECT_EQ(before, FileBytes(table));
  EXPECT_FALSE(std::filesystem::exists(folder + "/pts.shp"));
}

// Files the run does not write decide nothing: named pipes among a folder's
// files (one of a dBASE table's name) leave its tables writable, and a new
// shapefile goes into the folder too.
TEST_F(InPlaceTest, NamedPipesInAFolderLeaveItsTablesWritable) {
  const std::string folder = s_dir + "/pipes";
  std::filesystem::create_directories(folder);
  const std::string before =
      DbfTable({{"NAME", 'C', 8, 0}, {"LAT", 'N', 8, 2}, {"LON", 'N', 8, 2}},
               {{" ", "first   ", "   45.50", "  -75.25"}, {" ", "second  ", "  -33.90", "  151.20"}}, 0, 0);
  std::ofstream(folder + "/t.dbf", std::ios::binary) << before;
  for (const char* pipe : {"notes.txt", "pipe.dbf"}) ASSERT_EQ(0, ::mkfifo((folder + "/" + pipe).c_str(), 0644));
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + folder + "/t.dbf", "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string info = Ogrinfo({folder + "/t.dbf"});
  EXPECT_TRUE(Has(info, "  GRID (String) = 18T")) << info;

  std::ofstream(s_dir + "/pipes.csv") << "LAT,LON\n45.5,-75.25\n-33.9,151.2\n";
  const ox::test::ProgramResult made =
      oxtools::Run({"oxgp", "TableToPoint", "input_table=" + s_dir + "/pipes.csv", "output_fc=" + folder + "/pts.shp",
                    "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  EXPECT_EQ(0, made.status) << made.out << made.err;
  const std::string points = Ogrinfo({folder + "/pts.shp"});
  EXPECT_TRUE(Has(points, "OGRFeature(pts):1\n") && !Has(points, "OGRFeature(pts):2\n")) << points;
  for (const char* pipe : {"notes.txt", "pipe.dbf"}) {
    struct stat st {};
    EXPECT_TRUE(::lstat((folder + "/" + pipe).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << pipe;
  }
}

}  // namespace
