// Values of tables other programs wrote, through oxgp into every output
// kind: dBASE tables and memo files written here byte by byte as dBASE
// programs and spreadsheets write them, CSV files in a single-byte code page,
// dates with times and doubles to their last digit. Every output is read
// back by GDAL in another process and compared value by value.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include "oxtools.h"
#include "pgcluster.h"
#include "test_helpers.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The values of one column of a layer, in row order, as GDAL's CSV writer
// gives them in another process.
std::vector<std::string> Column(const std::string& dataset, const std::string& layer, const std::string& column) {
  const ox::test::ProgramResult r =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", dataset, layer, "-select", column});
  EXPECT_EQ(0, r.status) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> values;
  while (std::getline(in, line)) values.push_back(oxtools::Cells(line).at(0));
  return values;
}

// "NAME: Type (w.p)" of ogrinfo's summary of one layer.
std::string TypeOf(const std::string& dataset, const std::string& layer, const std::string& field) {
  const std::string info = oxtools::Ogrinfo({"-so", dataset, layer});
  const size_t at = info.find("\n" + field + ": ");
  if (at == std::string::npos) return "<no field " + field + ">";
  return info.substr(at + 1, info.find('\n', at + 1) - at - 1);
}

struct DbfField {
  std::string name;
  char type;
  int length, decimals;
};

// A dBASE table as dBASE programs write it: the header (version, record
// count, lengths, language driver), a descriptor a field, the end of the
// header, each record after its deletion flag with every value padded to
// its field's width (text left, numbers right), and the end-of-file mark.
std::string DbfTable(unsigned char version, unsigned char languageDriver, const std::vector<DbfField>& fields,
                     const std::vector<std::vector<std::string>>& records) {
  int recordLength = 1;
  for (const DbfField& f : fields) recordLength += f.length;
  const int headerLength = 32 + 32 * int(fields.size()) + 1;
  std::string out(32, '\0');
  out[0] = char(version);
  out[1] = 126;
  out[2] = 1;
  out[3] = 15;
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = char((records.size() >> (8 * i)) & 0xff);
  out[8] = char(headerLength & 0xff);
  out[9] = char(headerLength >> 8);
  out[10] = char(recordLength & 0xff);
  out[11] = char(recordLength >> 8);
  out[29] = char(languageDriver);
  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    d[16] = char(f.length);
    d[17] = char(f.decimals);
    out += d;
  }
  out += '\x0d';
  for (const auto& record : records) {
    out += ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string v = i < record.size() ? record[i] : std::string();
      EXPECT_LE(v.size(), size_t(fields[i].length)) << fields[i].name;
      const std::string pad(size_t(fields[i].length) - std::min(v.size(), size_t(fields[i].length)), ' ');
      out += fields[i].type == 'C' ? v + pad : pad + v;
    }
  }
  out += '\x1a';
  return out;
}

class KeptValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxtools::SetUpProcess(); }
  std::string Folder(const std::string& name) {
    const std::string folder = m_dir.path + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
  }
  // oxgp's TableToPoint of a table's LAT and LON, in decimal degrees.
  static ox::test::ProgramResult ToPoints(const std::string& table, const std::string& output) {
    return oxtools::Run({"oxgp", "TableToPoint", "input_table=" + table, "output_fc=" + output,
                         "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  }
  ox::fixtures::TempDir m_dir{"kept"};
};

const std::vector<DbfField> kPlaceFields{{"NAME", 'C', 16, 0}, {"LAT", 'N', 8, 3}, {"LON", 'N', 8, 3}};

// A table of code page 1252 bytes that says nothing of its encoding (no
// .cpg, language driver 0) is read as code page 1252: every letter arrives,
// in a GeoPackage and in a shapefile, with one warning naming the field,
// the first record of such text and the encoding taken. A table whose text
// is UTF-8 reads as it is, without a word.
TEST_F(KeptValues, ADbaseTableOfNoDeclaredEncodingIsReadAsCodePage1252WithAWarning) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  struct Case {
    std::string name;
    std::vector<std::string> stored, read;
    std::string warning;  // "" for none
  } cases[] = {
      {"cp1252",
       {"Stuttgart", "M\xFCnchen", "K\xF6ln \x96 Deutz", "\x80 office"},
       {"Stuttgart", "München", "Köln – Deutz", "€ office"},
       "warning: Field NAME of '{dir}/cp1252.dbf' holds text that is not UTF-8, first in record 2, and the table "
       "names no encoding (no .cpg, no code page in its header); its text is read as CP1252.\n"},
      {"utf8", {"München", "Αθήνα"}, {"München", "Αθήνα"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Folder("in_" + c.name);
    std::vector<std::vector<std::string>> records;
    for (const std::string& name : c.stored) records.push_back({name, "48.100", "11.500"});
    Write(in + "/" + c.name + ".dbf", DbfTable(0x03, 0, kPlaceFields, records));
    const std::string shapes = Folder("out_" + c.name);
    for (const std::string& output : {m_dir.path + "/" + c.name + ".gpkg/pts", shapes + "/pts.shp"}) {
      SCOPED_TRACE(output);
      const ox::test::ProgramResult r = ToPoints(in + "/" + c.name + ".dbf", output);
      ASSERT_EQ(0, r.status) << r.out << r.err;
      const bool gpkg = Has(output, ".gpkg");
      EXPECT_EQ(c.read, Column(gpkg ? m_dir.path + "/" + c.name + ".gpkg" : shapes, "pts", "NAME"));
      if (c.warning.empty()) {
        EXPECT_FALSE(Has(r.err, "warning")) << r.err;
      } else {
        std::string warning = c.warning;
        warning.replace(warning.find("{dir}"), 5, in);
        EXPECT_EQ(1u, Count(r.err, warning)) << r.err;
        EXPECT_EQ(1u, Count(r.err, "warning: ")) << r.err;
      }
    }
  }
}

// A text that fills its field in a code page of one byte (1252, named by a
// .cpg) or of two (936, named by the header's language driver) fits the
// field of a shapefile made from it, written as UTF-8: every character kept,
// no warning, in the shapefile as in a GeoPackage. Each code page and output
// is a test of its own, so that each stays short under the sanitizers.
struct FullText {
  std::string name;
  unsigned char languageDriver;
  const char* cpg;
  int width;
  std::string stored, read;
  std::string type;  // of the shapefile's field
};

void PrintTo(const FullText& c, std::ostream* os) { *os << c.name; }

const FullText kFullTexts[] = {
    {"cp1252", 0, "1252", 10, "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA", "ÄÖÜäöüßéèê", "NAME: String (30.0)"},
    {"cp936", 0x4D, nullptr, 12, "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8", "北京市朝阳区",
     "NAME: String (36.0)"},
};

class KeptFullText : public KeptValues, public ::testing::WithParamInterface<std::tuple<FullText, bool>> {};

TEST_P(KeptFullText, TextThatFillsItsCodePageFieldFitsItsUtf8Output) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const FullText& c = std::get<0>(GetParam());
  const bool shapefile = std::get<1>(GetParam());
  SCOPED_TRACE(c.name);
  const std::string in = Folder("in_" + c.name);
  const std::vector<DbfField> fields{{"NAME", 'C', c.width, 0}, {"LAT", 'N', 8, 3}, {"LON", 'N', 8, 3}};
  Write(in + "/t.dbf",
        DbfTable(0x03, c.languageDriver, fields, {{c.stored, "39.900", "116.400"}, {"plain", "31.200", "121.500"}}));
  if (c.cpg) Write(in + "/t.cpg", c.cpg);
  const std::string shapes = Folder("out_" + c.name);
  const std::string output = shapefile ? shapes + "/pts.shp" : m_dir.path + "/" + c.name + ".gpkg/pts";
  SCOPED_TRACE(output);
  const ox::test::ProgramResult r = ToPoints(in + "/t.dbf", output);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  const std::string dataset = shapefile ? shapes : m_dir.path + "/" + c.name + ".gpkg";
  EXPECT_EQ((std::vector<std::string>{c.read, "plain"}), Column(dataset, "pts", "NAME"));
  if (shapefile) {
    EXPECT_EQ(c.type, TypeOf(shapes, "pts", "NAME"));
  }
}

INSTANTIATE_TEST_SUITE_P(OfEachCodePage, KeptFullText,
                         ::testing::Combine(::testing::ValuesIn(kFullTexts), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FullText, bool>>& param) {
                           return std::get<0>(param.param).name +
                                  (std::get<1>(param.param) ? "IntoAShapefile" : "IntoAGeoPackage");
                         });

// A GeoPackage made by GDAL from a CSV with a .csvt of the types given; its table's path.
std::string GeoPackageTable(const std::string& folder, const std::string& name, const std::string& csv,
                            const std::string& types) {
  Write(folder + "/" + name + ".csv", csv);
  Write(folder + "/" + name + ".csvt", types);
  const ox::test::ProgramResult r = ox::test::RunProgram(
      {"ogr2ogr", "-q", "-append", folder + "/in.gpkg", folder + "/" + name + ".csv", "-nln", name});
  EXPECT_EQ(0, r.status) << r.err;
  return folder + "/in.gpkg/" + name;
}

// A date with a time into a shapefile, whose dBASE date holds the day only:
// the run says once, naming the field, that the times are dropped; a
// GeoPackage keeps them, and dates of no time are no cause for a word.
TEST_F(KeptValues, ATimeOfDayDroppedByAShapefileIsSaidOnce) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  std::string timed = "STAMP,LAT,LON\n", days = "STAMP,LAT,LON\n";
  for (int i = 0; i < 12; ++i) {
    timed += "2024-03-" + std::to_string(10 + i) + "T" + std::to_string(10 + i) + ":15:30,45.5,7.5\n";
    days += "2024-03-" + std::to_string(10 + i) + "T00:00:00,45.5,7.5\n";
  }
  const std::string timedTable = GeoPackageTable(m_dir.path, "timed", timed, "DateTime,Real,Real\n");
  const std::string daysTable = GeoPackageTable(m_dir.path, "days", days, "DateTime,Real,Real\n");
  const std::string shapes = Folder("shapes");
  ox::test::ProgramResult r = ToPoints(timedTable, shapes + "/timed.shp");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(1u, Count(r.err,
                      "warning: Field STAMP holds dates with a time of day, which the date field of 'timed' "
                      "does not keep: the times are dropped.\n"))
      << r.err;
  EXPECT_EQ(1u, Count(r.err, "warning: ")) << r.err;
  const std::vector<std::string> stamps = Column(shapes, "timed", "STAMP");
  ASSERT_EQ(12u, stamps.size());
  EXPECT_EQ("2024/03/10", stamps[0]);
  r = ToPoints(daysTable, shapes + "/days.shp");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  r = ToPoints(timedTable, m_dir.path + "/out.gpkg/timed");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  EXPECT_EQ("2024/03/21 21:15:30", Column(m_dir.path + "/out.gpkg", "timed", "STAMP").at(11));
}

// Doubles into a shapefile's N(24,15) field: a value of more decimals
// (17 significant digits) than the field keeps is said once, naming the
// field and the value as stored; values the field holds are no cause for
// a word.
TEST_F(KeptValues, DoublesAShapefileFieldRoundsAreSaidOnce) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string fine = GeoPackageTable(
      m_dir.path, "fine", "V,LAT,LON\n1.5,1,2\n-10.25,1,2\n123456.000000000000001,1,2\n", "Real,Real,Real\n");
  const std::string fuller =
      GeoPackageTable(m_dir.path, "fuller", "V,LAT,LON\n1.5,1,2\n-2.2219710005979465,1,2\n0.30000000000000004,1,2\n",
                      "Real,Real,Real\n");
  const std::string shapes = Folder("shapes");
  ox::test::ProgramResult r = ToPoints(fine, shapes + "/fine.shp");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  r = ToPoints(fuller, shapes + "/fuller.shp");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(1u, Count(r.err,
                      "warning: Field V of 'fuller' keeps 15 decimals, fewer than some of its doubles need: "
                      "-2.2219710005979465 is stored as -2.221971000597946, and other values may be rounded "
                      "as well.\n"))
      << r.err;
  EXPECT_EQ(1u, Count(r.err, "warning: ")) << r.err;
  EXPECT_EQ((std::vector<std::string>{"1.500000000000000", "-2.221971000597946", "0.300000000000000"}),
            Column(shapes, "fuller", "V"));
}

// A memo file's blocks: a header block, then each memo's bytes padded to
// whole blocks, in order; the block each memo starts at.
struct MemoFile {
  std::string bytes;
  std::vector<std::string> blocks;  // as a record names them
  size_t blockSize;
  MemoFile(std::string header, size_t size) : bytes(std::move(header)), blockSize(size) {
    bytes.resize((bytes.size() + size - 1) / size * size, '\0');
  }
  void Add(const std::string& memo) {
    blocks.push_back(std::to_string(bytes.size() / blockSize));
    bytes += memo;
    bytes.resize((bytes.size() + blockSize - 1) / blockSize * blockSize, '\0');
  }
};

std::string BigEndian(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}
std::string LittleEndian(uint32_t v) {
  return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

const std::vector<DbfField> kMemoFields{
    {"NAME", 'C', 8, 0}, {"NOTE", 'M', 10, 0}, {"LAT", 'N', 8, 3}, {"LON", 'N', 8, 3}};

// The table t of a folder: one record a memo, named by its block.
void MemoTable(const std::string& folder, unsigned char version, const MemoFile& memo, const std::string& extension) {
  std::vector<std::vector<std::string>> records;
  for (size_t i = 0; i < memo.blocks.size(); ++i)
    records.push_back({"row" + std::to_string(i + 1), memo.blocks[i], "45.000", "7.000"});
  Write(folder + "/t.dbf", DbfTable(version, 0, kMemoFields, records));
  Write(folder + "/t" + extension, memo.bytes);
}

// Memos as dBASE III, dBASE IV and FoxPro write them read whole; a memo
// whose end is damaged (no end marker, a length past the next memo or the
// file's end, a dBASE IV block without its header) is read no further than
// the next memo's start or the file's end, with a warning naming the field
// and the record.
TEST_F(KeptValues, EveryMemoIsReadToItsOwnEndAndNoFurther) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string long3(700, 'x');
  struct Case {
    std::string name;
    unsigned char version;
    std::string extension;
    MemoFile memo;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;  // "Record N: ... (why)"
  };
  std::vector<Case> cases;
  {
    MemoFile m(std::string(1, '\0'), 512);
    m.Add("first memo\x1A\x1A");
    m.Add(long3 + "\x1A\x1A");
    m.Add(std::string(512, 'y'));               // no marker, up to the next memo
    m.Add("fourth");                            // no marker, NUL bytes after
    const std::string last = "last \x80 memo";  // no marker, up to the file's end
    m.Add(last);
    m.bytes.resize(m.bytes.size() - 512 + last.size());
    cases.push_back(
        {"dBASE III",
         0x83,
         ".dbt",
         m,
         {"first memo", long3, std::string(512, 'y'), "fourth", "last € memo"},
         {"Record 3: the memo of field NOTE in '{dir}/t.dbt' is damaged (its end marker is missing before "
          "the start of the next memo)",
          "Record 4: the memo of field NOTE in '{dir}/t.dbt' is damaged (its text ends in NUL bytes, not in "
          "its end marker)",
          "Record 5: the memo of field NOTE in '{dir}/t.dbt' is damaged (its end marker is missing before "
          "the end of the memo file)"}});
  }
  {
    std::string header(64, '\0');
    header[20] = 64;
    MemoFile m(header, 64);
    const std::string text = "caf\xE9 au lait";
    m.Add(std::string("\xFF\xFF\x08\x00", 4) + LittleEndian(uint32_t(8 + text.size())) + text);
    m.Add(std::string("\xFF\xFF\x08\x00", 4) + LittleEndian(5000) + "too long");
    m.Add("no header\x1A");
    cases.push_back(
        {"dBASE IV",
         0x8B,
         ".dbt",
         m,
         {"café au lait", "too long", "no header"},
         {"Record 2: the memo of field NOTE in '{dir}/t.dbt' is damaged (its length of 4992 bytes runs past "
          "the start of the next memo)",
          "Record 3: the memo of field NOTE in '{dir}/t.dbt' is damaged (its block does not start as a "
          "dBASE IV memo does)"}});
  }
  {
    std::string header(512, '\0');
    header.replace(6, 2, std::string{0, 64});
    MemoFile m(header, 64);
    m.Add(BigEndian(1) + BigEndian(11) + "FoxPro memo");
    m.Add(BigEndian(1) + BigEndian(200) + std::string(200, 'z'));
    cases.push_back({"FoxPro", 0xF5, ".fpt", m, {"FoxPro memo", std::string(200, 'z')}, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Folder("in_" + c.name.substr(0, c.name.find(' ')) + std::to_string(c.version));
    MemoTable(in, c.version, c.memo, c.extension);
    Write(in + "/t.cpg", "1252");
    const std::string gpkg = in + ".gpkg";
    const ox::test::ProgramResult r = ToPoints(in + "/t.dbf", gpkg + "/pts");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(c.notes, Column(gpkg, "pts", "NOTE"));
    for (std::string warning : c.warnings) {
      warning.replace(warning.find("{dir}"), 5, in);
      EXPECT_EQ(1u, Count(r.err, "warning: " + warning + "; its text is read up to where it can be trusted.\n"))
          << warning << "\n"
          << r.err;
    }
    EXPECT_EQ(c.warnings.size(), Count(r.err, "warning: ")) << r.err;
  }
}

// 300 memos of 2 KB without end markers, back to back: each row holds its
// own memo only, five rows are named and the rest counted. A memo without
// its marker in a sparse memo file of 1 GiB stops at the file's NUL bytes.
TEST_F(KeptValues, MemosWithoutEndMarkersHoldTheirOwnTextsOnly) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  MemoFile memo(std::string(1, '\0'), 512);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(std::string(2048, char('a' + i % 26)));
    texts.back().replace(0, std::to_string(i).size(), std::to_string(i));
    memo.Add(texts.back());
  }
  const std::string in = Folder("in");
  MemoTable(in, 0x83, memo, ".dbt");
  const ox::test::ProgramResult r = ToPoints(in + "/t.dbf", m_dir.path + "/out.gpkg/pts");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(texts, Column(m_dir.path + "/out.gpkg", "pts", "NOTE"));
  EXPECT_EQ(5u, Count(r.err, "the memo of field NOTE in '" + in + "/t.dbt' is damaged")) << r.err;
  EXPECT_EQ(1u, Count(r.err, "warning: The memo of field NOTE in '" + in +
                                 "/t.dbt' is damaged in 300 rows, the first "
                                 "5 named above.\n"))
      << r.err;
  EXPECT_LT(std::filesystem::file_size(m_dir.path + "/out.gpkg"), 4u << 20);
  // One memo without its marker in a sparse memo file of 1 GiB: its text, then the file's NUL bytes, are no text.
  MemoFile sparse(std::string(1, '\0'), 512);
  sparse.Add("alone");
  const std::string big = Folder("big");
  MemoTable(big, 0x83, sparse, ".dbt");
  std::filesystem::resize_file(big + "/t.dbt", 1u << 30);
  const ox::test::ProgramResult one = ToPoints(big + "/t.dbf", m_dir.path + "/big.gpkg/pts");
  ASSERT_EQ(0, one.status) << one.out << one.err;
  EXPECT_EQ(std::vector<std::string>{"alone"}, Column(m_dir.path + "/big.gpkg", "pts", "NOTE"));
  EXPECT_TRUE(Has(one.err, "warning: Record 1: the memo of field NOTE in '" + big +
                               "/t.dbt' is damaged (its text ends in NUL bytes, not in its end marker)"))
      << one.err;
  EXPECT_LT(std::filesystem::file_size(m_dir.path + "/big.gpkg"), 4u << 20);
}

// A table whose memo file is missing is refused naming the file it needs;
// a Visual FoxPro table, whose memo fields name their blocks in binary, is
// refused naming that.
TEST_F(KeptValues, ATableWhoseMemosCannotBeReadIsRefusedSayingWhy) {
  MemoFile memo(std::string(1, '\0'), 512);
  memo.Add("text\x1A");
  const std::string in = Folder("in");
  MemoTable(in, 0x83, memo, ".dbt");
  std::filesystem::remove(in + "/t.dbt");
  ox::test::ProgramResult r = ToPoints(in + "/t.dbf", m_dir.path + "/out.gpkg/pts");
  EXPECT_NE(0, r.status);
  EXPECT_TRUE(Has(r.err, "'" + in +
                             "/t.dbf' cannot be read: its memo field 'NOTE' keeps its texts in 't.dbt', which "
                             "is missing"))
      << r.err;
  const std::vector<DbfField> binary{{"NAME", 'C', 8, 0}, {"NOTE", 'M', 4, 0}, {"LAT", 'N', 8, 3}, {"LON", 'N', 8, 3}};
  Write(in + "/v.dbf", DbfTable(0x30, 0, binary, {{"a", std::string("\x08\0\0\0", 4), "45.000", "7.000"}}));
  Write(in + "/v.fpt", std::string(512, '\0'));
  r = ToPoints(in + "/v.dbf", m_dir.path + "/out.gpkg/v");
  EXPECT_NE(0, r.status);
  EXPECT_TRUE(Has(r.err, "'" + in +
                             "/v.dbf' cannot be read: its memo field 'NOTE' names its blocks in binary (Visual "
                             "FoxPro), which is not read"))
      << r.err;
}

// The README's recipe for a CSV table (its ogr2ogr command, then its
// conversion), run on a table of names in several scripts: every name
// reaches the dBASE table without a word from GDAL, and the recipe run a
// second time in the same folder leaves the same table as one run.
TEST_F(KeptValues, TheReadmesConversionRecipeKeepsEveryNameAndCanBeRunAgain) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  std::ifstream file(std::string(OX_SOURCE_DIR) + "/README.md");
  const std::string readme{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const size_t recipe = readme.find("`ogr2ogr ");
  ASSERT_NE(std::string::npos, recipe);
  const std::string ogr2ogr = readme.substr(recipe + 1, readme.find('`', recipe + 1) - recipe - 1);
  const size_t convert = readme.find("build/bin/oxgp ConvertCoordinatesInFile");
  ASSERT_NE(std::string::npos, convert);
  const std::string oxgp = readme.substr(convert, readme.find('\n', convert) - convert);
  const std::string folder = Folder("recipe");
  // The command's words, its tables in the test's folder.
  const auto words = [&](const std::string& line) {
    std::vector<std::string> argv;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
      if (word == "capitals.dbf" || word == "capitals.csv") word = folder + "/" + word;
      if (word.rfind("in_table=", 0) == 0) word = "in_table=" + folder + "/capitals.dbf";
      argv.push_back(word == "build/bin/oxgp" ? "oxgp" : word);
    }
    return argv;
  };
  Write(folder + "/capitals.csv", "NAME,DMS\n東京,354123N 1394132E\nΑθήνα,375901N 0234341E\nOttawa,452517N 0754152W\n");
  const std::vector<std::string> names{"東京", "Αθήνα", "Ottawa"};
  std::vector<std::string> once;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ox::test::ProgramResult r = ox::test::RunProgram(words(ogr2ogr));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(names, Column(folder + "/capitals.dbf", "capitals", "NAME"));
    r = oxtools::Run(words(oxgp));
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> grid = Column(folder + "/capitals.dbf", "capitals", "MY_MGRS");
    EXPECT_EQ(3u, grid.size());
    EXPECT_EQ("<no field MY_MGRS_1>", TypeOf(folder + "/capitals.dbf", "capitals", "MY_MGRS_1"));
    if (run == 0) once = grid;
    EXPECT_EQ(once, grid);
  }
}

// Doubles of 17 significant digits into PostgreSQL: the float8 column holds
// each exactly, as the server itself reads it back.
TEST_F(KeptValues, DoublesReachAPostgresqlTableExactly) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::vector<std::string> values{"-10.303372169770228",
                                        "0.30000000000000004",
                                        "-2.2219710005979465",
                                        "1.5",
                                        "1e-300",
                                        "123456789.12345679",
                                        "-0.1"};
  std::string csv = "val,LAT,LON\n";
  for (const std::string& v : values) csv += v + ",45.5,7.5\n";
  const std::string table = GeoPackageTable(m_dir.path, "dbl", csv, "Real,Real,Real\n");
  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  cluster.Psql("gis", "CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester");
  cluster.Psql("gis", "DROP TABLE IF EXISTS tester.exactdoubles");
  const std::string conn = m_dir.path + "/doubles.conn";
  Write(conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
  const ox::test::ProgramResult r = ToPoints(table, conn + "/exactdoubles");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  const std::string answer = cluster.Psql("gis", "SELECT val FROM tester.exactdoubles ORDER BY val");
  std::istringstream stored(answer);
  std::vector<double> read, expected;
  // psql's notices share its output: only whole numbers are values.
  for (std::string line; std::getline(stored, line);) {
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (!line.empty() && *end == '\0') read.push_back(v);
  }
  for (const std::string& v : values) expected.push_back(std::strtod(v.c_str(), nullptr));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, read) << answer;
}

// A CSV a spreadsheet saved in code page 1252 keeps its quotes, dashes and
// euro signs (bytes 0x80 to 0x9F) in a GeoPackage and in a shapefile,
// whose field is wide enough for their UTF-8, with one warning naming the
// encoding taken.
TEST_F(KeptValues, ACsvInCodePage1252KeepsItsQuotesDashesAndEuroSigns) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string csv = m_dir.path + "/office.csv";
  Write(csv,
        "NAME,LAT,LON\r\n"
        "O\x92"
        "Brien \x93quoted\x94 \x96 dash,51.5,-0.1\r\n"
        "\x80\x80\x80\x80 office,48.8,2.3\r\n"
        "Caf\xE9,45.5,-73.6\r\n");
  const std::vector<std::string> expected{"O’Brien “quoted” – dash", "€€€€ office", "Café"};
  const std::string shapes = Folder("shapes");
  for (const std::string& output : {m_dir.path + "/office.gpkg/pts", shapes + "/pts.shp"}) {
    SCOPED_TRACE(output);
    const ox::test::ProgramResult r = ToPoints(csv, output);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(1u, Count(r.err, "warning: Text file '" + csv +
                                   "' is not UTF-8; its text is read as code page 1252 (Western European).\n"))
        << r.err;
    EXPECT_EQ(1u, Count(r.err, "warning: ")) << r.err;
    EXPECT_EQ(expected, Column(Has(output, ".gpkg") ? m_dir.path + "/office.gpkg" : shapes, "pts", "NAME"));
  }
}

}  // namespace
