// Whole numbers beyond 32 bits through the tools: a dBASE table's 64-bit ids
// left as they were by an update in place, kept digit for digit into every
// output kind, link ids read back with the type they were copied with, and
// what a shapefile or file geodatabase output holds of a CSV's wide numbers.
// Then names and texts in other scripts on the same ways: column names kept
// where the output holds them, widths in characters made bytes, texts too
// long for a dBASE field cut between characters.
// Every result is read back by GDAL in another process.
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

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Table = std::vector<std::map<std::string, std::string>>;

// GDAL's CSV copy of a layer (geometry as WKT), one map of column to value a row.
Table Rows(const std::string& dataset, const std::string& layer = "") {
  std::vector<std::string> argv{"ogr2ogr", "-f", "CSV", "-lco", "GEOMETRY=AS_WKT", "/vsistdout/", dataset};
  if (!layer.empty()) argv.push_back(layer);
  const ox::test::ProgramResult r = ox::test::RunProgram(argv);
  EXPECT_EQ(0, r.status) << r.err;
  std::istringstream in(r.out);
  std::string line;
  Table rows;
  std::getline(in, line);
  const std::vector<std::string> names = oxtools::Cells(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = oxtools::Cells(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

// A line of one part as a plain line, as a shapefile gives it.
std::string Line(const std::string& wkt) {
  const std::string multi = "MULTILINESTRING ((";
  if (wkt.rfind(multi, 0) != 0 || wkt.size() < multi.size() + 2) return wkt;
  return "LINESTRING (" + wkt.substr(multi.size(), wkt.size() - multi.size() - 1);
}

std::vector<std::string> Column(const Table& rows, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row.count(name) ? row.at(name) : "<missing>");
  return values;
}

// oxgp's TableToPoint of a table's LAT and LON, in decimal degrees.
ox::test::ProgramResult ToPoints(const std::string& table, const std::string& output) {
  return oxtools::Run({"oxgp", "TableToPoint", "input_table=" + table, "output_fc=" + output,
                       "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
}

// "NAME: Type (w.p)" of ogrinfo's summary of one layer.
std::string TypeOf(const std::string& dataset, const std::string& layer, const std::string& field) {
  const std::string info = oxtools::Ogrinfo({"-so", dataset, layer});
  const size_t at = info.find("\n" + field + ": ");
  if (at == std::string::npos) return "<no field " + field + ">";
  return info.substr(at + 1, info.find('\n', at + 1) - at - 1);
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Real-looking places: 18-digit ids beyond a double's 53 bits, names, dates, decimals.
const char* const kPlaces =
    "ID,NAME,LON,LAT,SEEN,DEPTH\n"
    "900719925474099301,Athens,23.7275,37.9838,2024-01-15,12.5\n"
    "900719925474099308,Moscow,37.6173,55.7558,2023-06-30,-4.25\n"
    "900719925474099315,Tokyo,139.6917,35.6895,2022-12-01,0.125\n"
    "900719925474099322,Lodz,19.456,51.7592,2021-03-09,230.75\n";
const std::vector<std::string> kIds{"900719925474099301", "900719925474099308", "900719925474099315",
                                    "900719925474099322"};

// places.dbf written by GDAL (ID as N(18,0), which GDAL reads as a 64-bit integer); its path.
std::string PlacesTable(const std::string& folder) {
  Write(folder + "/places.csv", kPlaces);
  Write(folder + "/places.csvt", "Integer64,String,Real,Real,Date,Real\n");
  const ox::test::ProgramResult r =
      ox::test::RunProgram({"ogr2ogr", "-q", folder + "/places.dbf", folder + "/places.csv"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("ID: Integer64 (18.0)", TypeOf(folder + "/places.dbf", "places", "ID"));
  return folder + "/places.dbf";
}

// A dBASE file's header and record lengths and its record count.
struct DbfLayout {
  size_t records = 0, header = 0, length = 0;
};
DbfLayout LayoutOf(const std::string& bytes) {
  auto number = [&](size_t at, int n) {
    size_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v * 256 + static_cast<unsigned char>(bytes[at + size_t(i)]);
    return v;
  };
  if (bytes.size() < 32) return {};
  return {number(4, 4), number(8, 2), number(10, 2)};
}

class Numbers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxtools::SetUpProcess(); }
  ox::fixtures::TempDir m_dir{"numbers"};
};

// The generated field is the only change: every record keeps the bytes GDAL
// wrote for its other fields, the 64-bit ids among them.
TEST_F(Numbers, AnUpdateInPlaceChangesNothingButTheFieldItFills) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string table = PlacesTable(m_dir.path);
  const std::string before = Bytes(table);
  const Table rowsBefore = Rows(table);
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=MG"});
  ASSERT_EQ(0, r.status) << r.out << r.err;

  const std::string after = Bytes(table);
  const DbfLayout was = LayoutOf(before), is = LayoutOf(after);
  ASSERT_EQ(was.records, is.records);
  ASSERT_GT(is.length, was.length);
  for (size_t i = 0; i < was.records; ++i)
    EXPECT_EQ(before.substr(was.header + i * was.length, was.length),
              after.substr(is.header + i * is.length, was.length))
        << "record " << i;

  const Table rowsAfter = Rows(table);
  ASSERT_EQ(rowsBefore.size(), rowsAfter.size());
  EXPECT_EQ(kIds, Column(rowsAfter, "ID"));
  for (size_t i = 0; i < rowsAfter.size(); ++i) {
    std::map<std::string, std::string> others = rowsAfter[i];
    EXPECT_EQ(15u, others["MG"].size()) << others["MG"];
    others.erase("MG");
    EXPECT_EQ(rowsBefore[i], others) << "row " << i;
  }
  EXPECT_EQ("ID: Integer64 (18.0)", TypeOf(table, "places", "ID"));
}

// A 64-bit dBASE field is a number field wherever the tool takes one.
TEST_F(Numbers, WholeDegreesInSixtyFourBitFieldsAreCoordinates) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("GeoConvert");
  Write(m_dir.path + "/whole.csv", "ID,LON,LAT\n900719925474099301,23,38\n900719925474099308,-75,45\n");
  Write(m_dir.path + "/whole.csvt", "Integer64,Integer64(12),Integer64(12)\n");
  const std::string table = m_dir.path + "/whole.dbf";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", table, m_dir.path + "/whole.csv"}).status);
  ASSERT_EQ("LON: Integer64 (12.0)", TypeOf(table, "whole", "LON"));
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=MG"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const Table rows = Rows(table);
  ASSERT_EQ(2u, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ox::test::ProgramResult want =
        ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"}, i == 0 ? "38 23\n" : "45 -75\n");
    EXPECT_EQ(want.out.substr(0, want.out.find_first_of(" \n")), rows[i].at("MG"));
  }
  EXPECT_EQ((std::vector<std::string>{"900719925474099301", "900719925474099308"}), Column(rows, "ID"));
}

// A test's kind of store or output as a test name.
std::string KindName(const ::testing::TestParamInfo<const char*>& c) {
  std::string name = c.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Each output kind, a case of its own.
class NumbersOutputs : public Numbers, public ::testing::WithParamInterface<const char*> {};

// The ids of a dBASE input reach every output kind with every digit, as
// 64-bit integers where the output holds them.
TEST_P(NumbersOutputs, SixtyFourBitIdsOfADbaseInputKeepEveryDigitInEveryOutput) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string kind = GetParam();
  const std::string table = PlacesTable(m_dir.path);
  const std::string shapes = m_dir.path + "/shapes";
  struct Case {
    std::string kind, output, dataset, layer, type;
  } cases[] = {{"GeoPackage", m_dir.path + "/out.gpkg/pts", m_dir.path + "/out.gpkg", "pts", "ID: Integer64 (0.0)"},
               {"shapefile", shapes + "/pts.shp", shapes, "pts", "ID: Integer64 (18.0)"},
               // A file geodatabase's doubles round 18 digits: their text.
               {"file geodatabase", m_dir.path + "/out.gdb/pts", m_dir.path + "/out.gdb", "pts", "ID: String (20.0)"}};
  for (const Case& c : cases) {
    if (c.kind != kind) continue;
    SCOPED_TRACE(c.output);
    if (kind == "shapefile") std::filesystem::create_directories(shapes);
    if (kind == "file geodatabase") {
      ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", m_dir.path + "/out.gdb",
                                         m_dir.path + "/places.csv", "-nln", "seed"})
                       .status);
    }
    const ox::test::ProgramResult r = ToPoints(table, c.output);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(c.type, TypeOf(c.dataset, c.layer, "ID"));
    const Table rows = Rows(c.dataset, c.layer);
    EXPECT_EQ(kIds, Column(rows, "ID"));
    EXPECT_EQ((std::vector<std::string>{"Athens", "Moscow", "Tokyo", "Lodz"}), Column(rows, "NAME"));
    const std::vector<std::string> depths = Column(rows, "DEPTH");
    ASSERT_EQ(4u, depths.size());
    for (size_t i = 0; i < depths.size(); ++i)
      EXPECT_EQ((std::vector<double>{12.5, -4.25, 0.125, 230.75})[i], std::atof(depths[i].c_str())) << depths[i];
    const bool text = Has(c.type, "String");
    EXPECT_EQ(text ? 1u : 0u, Count(r.err, "warning: Field ID ")) << r.err;
    return;
  }
  ASSERT_EQ("PostgreSQL", kind);

  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  const std::string conn = m_dir.path + "/numbers.conn";
  Write(conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
  const ox::test::ProgramResult r = ToPoints(table, conn + "/dbfids");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  // psql's answer without what it says of a working folder (another test's, gone) it cannot see.
  auto psql = [&](const std::string& sql) {
    std::istringstream in(cluster.Psql("gis", sql));
    std::string line, out;
    while (std::getline(in, line))
      if (!Has(line, "could not identify current directory")) out += line + "\n";
    return out;
  };
  EXPECT_EQ("bigint\n", psql("SELECT data_type FROM information_schema.columns WHERE table_schema = 'tester' AND "
                             "table_name = 'dbfids' AND column_name = 'ID'"));
  EXPECT_EQ("900719925474099301\n900719925474099308\n900719925474099315\n900719925474099322\n",
            psql("SELECT to_jsonb(b)->>'ID' FROM tester.dbfids b ORDER BY 1"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, NumbersOutputs,
                         ::testing::Values("GeoPackage", "shapefile", "file geodatabase", "PostgreSQL"), KindName);

// A CSV's whole numbers beyond 32 bits: numbers in dBASE up to 18 digits, in
// a file geodatabase as doubles while a double holds each; otherwise text,
// every digit kept, with one warning naming the field.
TEST_F(Numbers, WideWholeNumbersAreNumbersWhereTheOutputHoldsThemAndTextWithAWarningElse) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string csv = m_dir.path + "/cities.csv";
  Write(csv,
        "ID,NAME,POP,BIG,LAT,LON\n"
        "900719925474099301,Athens,3153355,1234567890123456789,37.9838,23.7275\n"
        "900719925474099308,Moscow,13010112,-1234567890123456789,55.7558,37.6173\n"
        "900719925474099315,Tokyo,37400068,42,35.6895,139.6917\n"
        "900719925474099322,World,8100000000000,9223372036854775807,0.5,0.5\n");
  const std::vector<std::string> pop{"3153355", "13010112", "37400068", "8100000000000"};
  const std::vector<std::string> big{"1234567890123456789", "-1234567890123456789", "42", "9223372036854775807"};
  const std::string shapes = m_dir.path + "/shapes";
  std::filesystem::create_directories(shapes);
  ASSERT_EQ(0,
            ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", m_dir.path + "/out.gdb", csv, "-nln", "seed"})
                .status);
  struct Case {
    std::string output, dataset, layer;
    std::map<std::string, std::string> types;  // of ID, POP, BIG
    std::vector<std::string> warned;
  } cases[] = {
      {shapes + "/cities.shp",
       shapes,
       "cities",
       {{"ID", "ID: Integer64 (18.0)"}, {"POP", "POP: Integer64 (13.0)"}, {"BIG", "BIG: String (20.0)"}},
       {"BIG"}},
      {m_dir.path + "/out.gdb/cities",
       m_dir.path + "/out.gdb",
       "cities",
       {{"ID", "ID: String (20.0)"}, {"POP", "POP: Real (0.0)"}, {"BIG", "BIG: String (20.0)"}},
       {"ID", "BIG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ox::test::ProgramResult r = ToPoints(csv, c.output);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const auto& [field, type] : c.types) EXPECT_EQ(type, TypeOf(c.dataset, c.layer, field));
    const Table rows = Rows(c.dataset, c.layer);
    EXPECT_EQ(kIds, Column(rows, "ID"));
    EXPECT_EQ(pop, Column(rows, "POP"));
    EXPECT_EQ(big, Column(rows, "BIG"));
    for (const char* field : {"ID", "POP", "BIG"}) {
      const bool warned = std::find(c.warned.begin(), c.warned.end(), field) != c.warned.end();
      EXPECT_EQ(warned ? 1u : 0u, Count(r.err, std::string("warning: Field ") + field + " ")) << field << "\n" << r.err;
    }
  }
}

// Each kind of store the links are made in, a case of its own.
class NumbersLinks : public Numbers, public ::testing::WithParamInterface<const char*> {};

// Links made by CreateLinks are redrawn by RecalculateLinks on the same
// kind of store, PostgreSQL among them: the ids copied into the lines read back with the join
// field's type, every digit kept.
TEST_P(NumbersLinks, RecalculateLinksRedrawsTheLinesCreateLinksMade) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  struct Case {
    const char* name;
    const char* ids[3];
    std::string points, moved, links, location, lines, linesLayer, lineInput;
  };
  const std::string d = m_dir.path;
  const std::string kind = GetParam();
  std::filesystem::create_directories(d + "/nine");
  std::filesystem::create_directories(d + "/ten");
  // The lines in PostgreSQL, their points in a GeoPackage.
  std::string conn, gdal;
  if (kind == "PostgreSQL") {
    ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster.error);
    // One psql for both statements: each start and connection costs under load.
    cluster.Psql("gis", "CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester; DROP TABLE IF EXISTS tester.ll");
    conn = d + "/links.conn";
    Write(conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
    gdal = cluster.Gdal();
  }
  Case cases[] = {
      {"shapefile, 9-digit ids",
       {"101", "202", "123456789"},
       d + "/nine/stations.shp",
       d + "/nine/moved.shp",
       d + "/nine/links.dbf",
       d + "/nine",
       d + "/nine/ll.shp",
       "ll",
       d + "/nine/ll.shp"},
      {"shapefile, a 10-digit id",
       {"101", "202", "2000000001"},
       d + "/ten/stations.shp",
       d + "/ten/moved.shp",
       d + "/ten/links.dbf",
       d + "/ten",
       d + "/ten/ll.shp",
       "ll",
       d + "/ten/ll.shp"},
      {"GeoPackage",
       {"101", "202", "2000000001"},
       d + "/data.gpkg/stations",
       d + "/data.gpkg/moved",
       d + "/data.gpkg/links",
       d + "/data.gpkg",
       d + "/data.gpkg",
       "ll",
       d + "/data.gpkg/ll"},
      {"file geodatabase",
       {"101", "202", "2000000001"},
       d + "/data.gdb/stations",
       d + "/data.gdb/moved",
       d + "/data.gdb/links",
       d + "/data.gdb",
       d + "/data.gdb",
       "ll",
       d + "/data.gdb/ll"},
      {"PostgreSQL",
       {"101", "202", "2000000001"},
       d + "/pg.gpkg/stations",
       d + "/pg.gpkg/moved",
       d + "/pg.gpkg/links",
       conn,
       gdal,
       "tester.ll",
       conn + "/ll"},
  };
  for (const Case& c : cases) {
    if (c.name != kind) continue;
    SCOPED_TRACE(c.name);
    const std::string a = c.ids[0], b = c.ids[1], z = c.ids[2];
    Write(d + "/stations.csv", "ID,NAME,LAT,LON\n" + a + ",Piraeus,37.94,23.65\n" + b + ",Pireas Port,37.95,23.62\n" +
                                   z + ",Elefsina,38.04,23.54\n");
    Write(d + "/moved.csv", "ID,NAME,LAT,LON\n" + a + ",Piraeus,37.94,23.65\n" + b + ",Pireas Port,37.95,23.62\n" + z +
                                ",Elefsina,38.5,24.25\n");
    Write(d + "/links.csv", "FROM_ID,TO_ID,LABEL\n" + a + "," + z + ",west\n" + z + "," + b + ",east\n");
    // ogr2ogr's arguments for one of the CSVs into the case's store.
    auto load = [&](const std::string& csv, const std::string& target, bool points) {
      const size_t slash = target.rfind('/');
      const bool inFile = Has(target, ".gpkg/") || Has(target, ".gdb/");
      std::vector<std::string> argv{"ogr2ogr", "-q"};
      if (Has(target, ".gdb/")) argv.insert(argv.end(), {"-f", "OpenFileGDB"});
      if (inFile && std::filesystem::exists(target.substr(0, slash))) argv.push_back("-update");
      argv.push_back(inFile ? target.substr(0, slash) : target);
      argv.insert(argv.end(), {csv, "-oo", "AUTODETECT_TYPE=YES"});
      if (inFile) argv.insert(argv.end(), {"-nln", target.substr(slash + 1)});
      if (points)
        argv.insert(argv.end(), {"-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT", "-a_srs", "EPSG:4326"});
      const ox::test::ProgramResult r = ox::test::RunProgram(argv);
      ASSERT_EQ(0, r.status) << r.err;
    };
    load(d + "/stations.csv", c.points, true);
    load(d + "/moved.csv", c.moved, true);
    load(d + "/links.csv", c.links, false);

    ox::test::ProgramResult r =
        oxtools::Run({"oxgp", "CreateLinks", "input_point_fc=" + c.points, "input_join_field=ID",
                      "input_connectivity_table=" + c.links, "input_from_field=FROM_ID", "input_to_field=TO_ID",
                      "output_location=" + c.location, "output_name=ll"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    Table rows = Rows(c.lines, c.linesLayer);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<std::string>{a, z}), Column(rows, "FROM_ID"));
    EXPECT_EQ((std::vector<std::string>{z, b}), Column(rows, "TO_ID"));
    EXPECT_EQ("LINESTRING (23.65 37.94,23.54 38.04)", Line(rows[0]["WKT"]));

    r = oxtools::Run({"oxgp", "RecalculateLinks", "input_line_fc=" + c.lineInput, "input_from_field=FROM_ID",
                      "input_to_field=TO_ID", "input_point_fc=" + c.moved, "input_join_field=ID"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    rows = Rows(c.lines, c.linesLayer);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("LINESTRING (23.65 37.94,24.25 38.5)", Line(rows[0]["WKT"]));
    EXPECT_EQ("LINESTRING (24.25 38.5,23.62 37.95)", Line(rows[1]["WKT"]));
    EXPECT_EQ((std::vector<std::string>{a, z}), Column(rows, "FROM_ID"));
    EXPECT_EQ((std::vector<std::string>{z, b}), Column(rows, "TO_ID"));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, NumbersLinks,
                         ::testing::Values("shapefile, 9-digit ids", "shapefile, a 10-digit id", "GeoPackage",
                                           "file geodatabase", "PostgreSQL"),
                         KindName);

// A GeoPackage's integers (no width) go into a shapefile 9 wide; the
// 10-digit id widens the field and keeps every digit.
TEST_F(Numbers, LinksOfAGeoPackageIntoAShapefileWidenTheirIdFields) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string d = m_dir.path;
  Write(d + "/stations.csv",
        "ID,NAME,LAT,LON\n101,Piraeus,37.94,23.65\n202,Pireas Port,37.95,23.62\n2000000001,Elefsina,38.04,23.54\n");
  Write(d + "/links.csv", "FROM_ID,TO_ID,LABEL\n101,2000000001,west\n2000000001,202,east\n");
  for (const auto& [csv, layer, points] :
       {std::tuple<std::string, std::string, bool>{"stations", "stations", true}, {"links", "links", false}}) {
    std::vector<std::string> argv{"ogr2ogr", "-q"};
    if (std::filesystem::exists(d + "/data.gpkg")) argv.push_back("-update");
    argv.insert(argv.end(), {d + "/data.gpkg", d + "/" + csv + ".csv", "-oo", "AUTODETECT_TYPE=YES", "-nln", layer});
    if (points)
      argv.insert(argv.end(), {"-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT", "-a_srs", "EPSG:4326"});
    const ox::test::ProgramResult loaded = ox::test::RunProgram(argv);
    ASSERT_EQ(0, loaded.status) << loaded.err;
  }
  std::filesystem::create_directories(d + "/cross");
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "CreateLinks", "input_point_fc=" + d + "/data.gpkg/stations", "input_join_field=ID",
                    "input_connectivity_table=" + d + "/data.gpkg/links", "input_from_field=FROM_ID",
                    "input_to_field=TO_ID", "output_location=" + d + "/cross", "output_name=ll"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const Table rows = Rows(d + "/cross/ll.shp");
  EXPECT_EQ((std::vector<std::string>{"101", "2000000001"}), Column(rows, "FROM_ID"));
  EXPECT_EQ((std::vector<std::string>{"2000000001", "202"}), Column(rows, "TO_ID"));
}

// A table of a GeoPackage made by GDAL from CSV lines and their column
// types (CSVT); the table's path for the tools.
std::string GeoPackageTable(const std::string& folder, const std::string& name, const std::string& csv,
                            const std::string& types) {
  Write(folder + "/" + name + ".csv", csv);
  Write(folder + "/" + name + ".csvt", types);
  std::vector<std::string> argv{"ogr2ogr", "-q", "-f", "GPKG"};
  if (std::filesystem::exists(folder + "/in.gpkg")) argv.push_back("-update");
  argv.insert(argv.end(), {folder + "/in.gpkg", folder + "/" + name + ".csv", "-nln", name});
  if (Has(csv, "LAT"))
    argv.insert(argv.end(), {"-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT", "-a_srs", "EPSG:4326"});
  const ox::test::ProgramResult r = ox::test::RunProgram(argv);
  EXPECT_EQ(0, r.status) << r.err;
  return folder + "/in.gpkg/" + name;
}

// The field names of a layer as ogrinfo lists them, in order.
std::vector<std::string> FieldNames(const std::string& dataset, const std::string& layer) {
  const std::string info = oxtools::Ogrinfo({"-so", dataset, layer});
  std::vector<std::string> names;
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line[0] == ' ') continue;
    const std::string type = line.substr(colon + 2, line.find(" (", colon) - colon - 2);
    for (const char* t : {"String", "Integer", "Integer64", "Real", "Date", "DateTime"})
      if (type == t) names.push_back(line.substr(0, colon));
  }
  return names;
}

// Column names in Greek, Cyrillic and Japanese: a GeoPackage, a file
// geodatabase and PostgreSQL keep them; a shapefile keeps each within its
// 10 bytes, cut between characters, two that end alike told apart; each
// name changed is said once, naming the old and the new name. Each output
// kind is a case of its own.
TEST_P(NumbersOutputs, ColumnNamesInEveryScriptAreKeptWhereTheOutputHoldsThem) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string table = GeoPackageTable(m_dir.path, "towns",
                                            "Όνομα,Πληθυσμός,Πληθυσμός2021,Население,人口密度,LAT,LON\n"
                                            "Θεσσαλονίκη,325182,319045,Салоники,7000,40.64,22.94\n"
                                            "Άρτα,21895,20000,Арта,1200,39.16,20.98\n",
                                            "String,Integer,Integer,String,Integer,Real,Real\n");
  const std::vector<std::string> original{"Όνομα", "Πληθυσμός", "Πληθυσμός2021", "Население", "人口密度"};
  const std::string kind = GetParam();
  std::string conn, gdal;
  if (kind == "PostgreSQL") {
    ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster.error);
    conn = m_dir.path + "/towns.conn";
    Write(conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
    gdal = cluster.Gdal();
  }
  if (kind == "shapefile") std::filesystem::create_directories(m_dir.path + "/shapes");
  if (kind == "file geodatabase") {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", m_dir.path + "/out.gdb",
                                       m_dir.path + "/towns.csv", "-nln", "seed"})
                     .status);
  }
  struct Case {
    std::string kind, output, dataset, layer;
    std::vector<std::string> names;
  } cases[] = {
      {"GeoPackage", m_dir.path + "/out.gpkg/towns", m_dir.path + "/out.gpkg", "towns", original},
      {"file geodatabase", m_dir.path + "/out.gdb/towns", m_dir.path + "/out.gdb", "towns", original},
      {"PostgreSQL", conn + "/towns", gdal, "tester.towns", original},
      {"shapefile",
       m_dir.path + "/shapes/towns.shp",
       m_dir.path + "/shapes",
       "towns",
       {"Όνομα", "Πληθυ", "Πληθ_1", "Насел", "人口密"}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    if (c.kind != kind) continue;
    ++ran;
    SCOPED_TRACE(c.output);
    const ox::test::ProgramResult r = ToPoints(table, c.output);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::vector<std::string> names = FieldNames(c.dataset, c.layer);
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "LAT" || n == "LON"; }),
        names.end());
    EXPECT_EQ(c.names, names);
    for (size_t i = 0; i < original.size(); ++i)
      EXPECT_EQ(original[i] == c.names[i] ? 0u : 1u,
                Count(r.err, "warning: " + original[i] + " is renamed " + c.names[i] + ".\n"))
          << original[i] << "\n"
          << r.err;
    EXPECT_EQ(size_t(std::count_if(
                  original.begin(), original.end(),
                  [&](const std::string& n) { return std::find(c.names.begin(), c.names.end(), n) == c.names.end(); })),
              Count(r.err, " is renamed "))
        << r.err;
    const Table rows = Rows(c.dataset, c.layer);
    EXPECT_EQ((std::vector<std::string>{"Θεσσαλονίκη", "Άρτα"}), Column(rows, c.names[0]));
    EXPECT_EQ((std::vector<std::string>{"Салоники", "Арта"}), Column(rows, c.names[3]));
  }
  EXPECT_EQ(1, ran) << kind;
}

// A GeoPackage's text of 10 characters goes into a dBASE field of enough
// bytes for 10 characters of any script: every value whole, no warning.
TEST_F(Numbers, ATextWidthInCharactersBecomesEnoughDbaseBytes) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::vector<std::string> names{"Θεσσαλονίκ", "Москва", "東京都千代田区丸の内", "Zürich"};
  std::string csv = "NAME,LAT,LON\n";
  for (const std::string& n : names) csv += n + ",35.5,139.5\n";
  const std::string table = GeoPackageTable(m_dir.path, "cities", csv, "String(10),Real,Real\n");
  ASSERT_EQ("NAME: String (10.0)", TypeOf(m_dir.path + "/in.gpkg", "cities", "NAME"));
  std::filesystem::create_directories(m_dir.path + "/shapes");
  const ox::test::ProgramResult r = ToPoints(table, m_dir.path + "/shapes/c.shp");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  EXPECT_EQ("NAME: String (40.0)", TypeOf(m_dir.path + "/shapes", "c", "NAME"));
  EXPECT_EQ(names, Column(Rows(m_dir.path + "/shapes", "c"), "NAME"));
}

// Each input and output of the ids, a case of its own.
class NumbersIds : public Numbers, public ::testing::WithParamInterface<const char*> {};

// The 64-bit ids of a GeoPackage or PostgreSQL table (no width declared)
// are sized by their widest value: numbers in a shapefile, without a
// warning; text in a file geodatabase beyond 15 digits, with one warning
// saying why, and none for a run refused before it writes.
TEST_P(NumbersIds, DatabaseIdsAreSizedByTheirWidestValue) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string which = GetParam();
  // Only the case that reads it writes the small table.
  const std::string small =
      which == "SmallIdsIntoAShapefile"
          ? GeoPackageTable(m_dir.path, "small", "ID,LAT,LON\n1,1.5,2.5\n2,3.5,4.5\n", "Integer64,Real,Real\n")
          : std::string();
  std::string csv = "ID,LAT,LON\n";
  for (const std::string& id : kIds) csv += id + ",37.5,23.5\n";
  const std::string wide = GeoPackageTable(m_dir.path, "wide", csv, "Integer64,Real,Real\n");
  ASSERT_EQ("ID: Integer64 (0.0)", TypeOf(m_dir.path + "/in.gpkg", "wide", "ID"));
  const std::string conn = m_dir.path + "/ids.conn";
  // Only the case that reads PostgreSQL starts the cluster.
  if (which == "PostgresIntoAShapefile") {
    ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster.error);
    // The user's schema, which this test may be the first of its process to
    // need, made by the same connection that loads the table.
    const ox::test::ProgramResult loaded = ox::test::RunProgram(
        {"ogr2ogr", "-q", "-f", "PostgreSQL", "-doo",
         "PRELUDE_STATEMENTS=CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester", cluster.Gdal(),
         m_dir.path + "/in.gpkg", "wide", "-nln", "tester.wideids", "-lco", "LAUNDER=NO", "-overwrite"});
    ASSERT_EQ(0, loaded.status) << loaded.err;
    Write(conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
  }
  const std::string shapes = m_dir.path + "/shapes";
  std::filesystem::create_directories(shapes);
  if (which == "GeoPackageIntoAFileGeodatabase") {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", m_dir.path + "/out.gdb",
                                       m_dir.path + "/wide.csv", "-nln", "seed"})
                     .status);
  }
  struct Case {
    std::string name, input, output, dataset, layer, type, warning;
    std::vector<std::string> ids;
  } cases[] = {
      {"SmallIdsIntoAShapefile", small, shapes + "/small.shp", shapes, "small", "ID: Integer64 (10.0)", "", {"1", "2"}},
      {"GeoPackageIntoAShapefile", wide, shapes + "/wide.shp", shapes, "wide", "ID: Integer64 (18.0)", "", kIds},
      {"PostgresIntoAShapefile", conn + "/wideids", shapes + "/pg.shp", shapes, "pg", "ID: Integer64 (18.0)", "", kIds},
      {"GeoPackageIntoAFileGeodatabase", wide, m_dir.path + "/out.gdb/wide", m_dir.path + "/out.gdb", "wide",
       "ID: String (20.0)",
       "warning: Field ID holds whole numbers of up to 18 digits and sign, which a file geodatabase's doubles do not "
       "all hold exactly (15 digits); it is written as text, every digit kept.\n",
       kIds},
  };
  size_t ran = 0;
  for (const Case& c : cases) {
    if (c.name != which) continue;
    ++ran;
    SCOPED_TRACE(c.output);
    const std::vector<std::string> argv{"oxgp",
                                        "TableToPoint",
                                        "input_table=" + c.input,
                                        "output_fc=" + c.output,
                                        "coord_format_type=Decimal Degrees",
                                        "input_point_field_1=LAT",
                                        "input_point_field_2=LON"};
    ox::test::ProgramResult r = oxtools::Run(argv);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(c.type, TypeOf(c.dataset, c.layer, "ID"));
    EXPECT_EQ(c.ids, Column(Rows(c.dataset, c.layer), "ID"));
    EXPECT_EQ(c.warning.empty() ? 0u : 1u, Count(r.err, "warning: Field ID ")) << r.err;
    if (!c.warning.empty()) {
      EXPECT_TRUE(Has(r.err, c.warning)) << r.err;
    }
    // A second run into the same output is refused before it writes: no word on the field.
    r = oxtools::Run(argv);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ(0u, Count(r.err, "warning: Field ID ")) << r.err;
  }
  EXPECT_EQ(1u, ran);
}

INSTANTIATE_TEST_SUITE_P(Stores, NumbersIds,
                         ::testing::Values("SmallIdsIntoAShapefile", "GeoPackageIntoAShapefile",
                                           "PostgresIntoAShapefile", "GeoPackageIntoAFileGeodatabase"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

// CreateLinks from a GeoPackage into a shapefile: 18-digit ids stay numbers
// that RecalculateLinks joins again; a Greek label of 400 bytes is cut
// between characters to the field's 254 with one warning, the row stored
// whole; a Greek column name is cut to 10 bytes, said once.
TEST_F(Numbers, LinksOfADatabaseIntoAShapefileKeepTheirIdsAndCutTheirTexts) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  std::string label;
  for (int i = 0; i < 200; ++i) label += "λ";
  std::string kept;
  for (int i = 0; i < 127; ++i) kept += "λ";
  const std::string points = GeoPackageTable(
      m_dir.path, "stations",
      "Κωδικός,LAT,LON\n" + kIds[0] + ",37.94,23.65\n" + kIds[1] + ",38.04,23.54\n" + kIds[2] + ",37.95,23.62\n",
      "Integer64,Real,Real\n");
  const std::string links = GeoPackageTable(
      m_dir.path, "links",
      "Από,Προς,Ετικέτα\n" + kIds[0] + "," + kIds[1] + "," + label + "\n" + kIds[1] + "," + kIds[2] + ",Πειραιάς\n",
      "Integer64,Integer64,String\n");
  const std::string folder = m_dir.path + "/lines";
  std::filesystem::create_directories(folder);
  ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "CreateLinks", "input_point_fc=" + points, "input_join_field=Κωδικός",
                    "input_connectivity_table=" + links, "input_from_field=Από", "input_to_field=Προς",
                    "input_additional_fields=Ετικέτα", "output_location=" + folder, "output_name=ll"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(1u, Count(r.err, "Ετικέτα is renamed Ετικέ.")) << r.err;
  EXPECT_EQ(1u, Count(r.err,
                      "warning: Row 1: the value of field Ετικέ is longer than the 254 bytes the field "
                      "holds; it was cut to fit.\n"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "Row 2")) << r.err;
  EXPECT_EQ("Από: Integer64 (18.0)", TypeOf(folder, "ll", "Από"));
  Table rows = Rows(folder, "ll");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ((std::vector<std::string>{kIds[0], kIds[1]}), Column(rows, "Από"));
  EXPECT_EQ((std::vector<std::string>{kIds[1], kIds[2]}), Column(rows, "Προς"));
  EXPECT_EQ((std::vector<std::string>{kept, "Πειραιάς"}), Column(rows, "Ετικέ"));
  EXPECT_EQ("LINESTRING (23.65 37.94,23.54 38.04)", Line(rows[0]["WKT"]));

  r = oxtools::Run({"oxgp", "RecalculateLinks", "input_line_fc=" + folder + "/ll.shp", "input_from_field=Από",
                    "input_to_field=Προς", "input_point_fc=" + points, "input_join_field=Κωδικός"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  rows = Rows(folder, "ll");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("LINESTRING (23.54 38.04,23.62 37.95)", Line(rows[1]["WKT"]));
}

}  // namespace
