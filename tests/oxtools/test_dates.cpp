// Dates of other programs' tables through oxgp into every output kind, read
// back in other processes: psql in sessions of several time zones, GDAL's
// ogr2ogr for the files. A date of no zone is the same date and time
// whatever the zone of the writer or the reader; a time with a zone is its
// time in UTC, and what a date here does not keep (the zone, a fraction of
// a millisecond) is said once, naming the field and its first value.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// psql's answer, one value a line, without the notices it may print.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.find(':') != std::string::npos && !Has(line, "NOTICE")) lines.push_back(line);
  return lines;
}

// The values of one column of a file's layer as GDAL's CSV writer gives
// them in another process, in ISO form ("2023-01-15 00:00:00").
std::vector<std::string> FileColumn(const std::string& dataset, const std::string& layer, const std::string& field) {
  const ox::test::ProgramResult r =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", dataset, layer, "-select", field});
  EXPECT_EQ(0, r.status) << r.err;
  std::vector<std::string> values;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::string value = oxtools::Cells(line).at(0);
    std::replace(value.begin(), value.end(), '/', '-');
    values.push_back(value);
  }
  return values;
}

// Writers and readers in zones well away from UTC and from each other.
const std::vector<ox::test::EnvSetting> kWriterZone{{"TZ", "Pacific/Auckland"}, {"PGTZ", "Pacific/Auckland"}};
const char* const kReaderZones[] = {"America/New_York", "Asia/Tokyo"};

class DatesInEveryOutput : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { oxtools::SetUpProcess(); }
  void SetUp() override {
    if (GetParam() == "PostgreSQL") {
      ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
      ASSERT_EQ("", cluster.error);
      m_conn = m_dir.path + "/dates.conn";
      Write(m_conn, "SERVER=" + cluster.dir + "\nPORT=" + cluster.kPort + "\nDATABASE=gis\nUSER=tester\n");
      cluster.Psql("gis",
                   "CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester; DROP TABLE IF EXISTS tester.visits, "
                   "tester.stamps, tester.fractions");
    }
    std::filesystem::create_directories(m_dir.path + "/shapes");
    if (GetParam() == "FileGeodatabase") {
      // oxgp writes into a file geodatabase that is there.
      Write(m_dir.path + "/first.csv", "A,B\n1,2\n");
      const ox::test::ProgramResult r = ox::test::RunProgram(
          {"ogr2ogr", "-q", "-f", "OpenFileGDB", m_dir.path + "/out.gdb", m_dir.path + "/first.csv"});
      ASSERT_EQ(0, r.status) << r.err;
    }
  }
  // Where oxgp writes the class `name` of this output kind.
  std::string Output(const std::string& name) const {
    const std::string& kind = GetParam();
    if (kind == "PostgreSQL") return m_conn + "/" + name;
    if (kind == "GeoPackage") return m_dir.path + "/out.gpkg/" + name;
    if (kind == "FileGeodatabase") return m_dir.path + "/out.gdb/" + name;
    return m_dir.path + "/shapes/" + name + ".shp";
  }
  // The values of `field` in ISO form ("2023-01-15 00:00:00"), in row order
  // for the files and in order of value for PostgreSQL, whose column is
  // read the same in every session zone.
  std::vector<std::string> Stored(const std::string& name, const std::string& field) {
    const std::string& kind = GetParam();
    if (kind == "PostgreSQL") {
      ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
      EXPECT_EQ("timestamp without time zone\n",
                cluster.Psql("gis",
                             "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                             "'tester." +
                                 name + "'::regclass AND attname = '" + field + "'"));
      std::vector<std::vector<std::string>> seen;
      for (const char* zone : kReaderZones)
        seen.push_back(Lines(cluster.Psql("gis", std::string("SET timezone='") + zone + "'; SELECT \\\"" + field +
                                                     "\\\"::text FROM tester." + name + " ORDER BY 1")));
      EXPECT_EQ(seen[0], seen[1]);
      return seen[0];
    }
    return FileColumn(kind == "GeoPackage"        ? m_dir.path + "/out.gpkg"
                      : kind == "FileGeodatabase" ? m_dir.path + "/out.gdb"
                                                  : m_dir.path + "/shapes",
                      name, field);
  }
  // Expected values as this output holds them: a shapefile the day alone.
  std::vector<std::string> AsHeld(std::vector<std::string> values) const {
    if (GetParam() == "Shapefile")
      for (std::string& v : values) v = v.substr(0, 10);
    return values;
  }
  static ox::test::ProgramResult ToPoints(const std::string& table, const std::string& output) {
    std::vector<std::string> argv{"oxgp",
                                  "TableToPoint",
                                  "input_table=" + table,
                                  "output_fc=" + output,
                                  "coord_format_type=Decimal Degrees",
                                  "input_point_field_1=LAT",
                                  "input_point_field_2=LON"};
    argv[0] = ox::test::BinDir() + "/oxgp";
    return ox::test::RunProgram(argv, {}, kWriterZone);
  }
  // A table GDAL writes from a CSV whose column types a .csvt gives.
  std::string Table(const std::string& target, const std::string& name, const std::string& csv,
                    const std::string& types) {
    Write(m_dir.path + "/" + name + ".csv", csv);
    Write(m_dir.path + "/" + name + ".csvt", types);
    const ox::test::ProgramResult r =
        ox::test::RunProgram({"ogr2ogr", "-q", target, m_dir.path + "/" + name + ".csv", "-nln", name});
    EXPECT_EQ(0, r.status) << r.err;
    return target;
  }
  ox::fixtures::TempDir m_dir{"dates"};
  std::string m_conn;
};

// A dBASE table's dates (its D field) are the same days in every output,
// written by a process in one zone and read in others: PostgreSQL holds
// them without a zone, a file geodatabase does not mark them as UTC.
TEST_P(DatesInEveryOutput, ADateOfNoZoneIsTheSameDayInEveryZone) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string dbf = Table(m_dir.path + "/visits.dbf", "visits",
                                "NAME,VISITED,LAT,LON\nOslo,2023-01-15,59.9,10.7\nLima,2024-02-29,-12.0,-77.0\n",
                                "String,Date,Real,Real\n");
  const ox::test::ProgramResult r = ToPoints(dbf, Output("visits"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  EXPECT_EQ(AsHeld({"2023-01-15 00:00:00", "2024-02-29 00:00:00"}), Stored("visits", "VISITED"));
}

// A GeoPackage's times in UTC ("Z") and at offsets are their times in UTC
// (the day before, for one), a time of no zone beside them stays as it is,
// and the zone the output does not keep is said once with the first value.
TEST_P(DatesInEveryOutput, ATimeWithAZoneIsItsTimeInUtcSaidOnce) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string gpkg = Table(m_dir.path + "/in.gpkg", "stamps",
                                 "STAMP,LAT,LON\n"
                                 "2024-03-01T10:20:30Z,1,2\n"
                                 "2024-03-01T01:20:30+02:00,1,2\n"
                                 "2024-03-01T10:20:30-05:00,1,2\n"
                                 "2024-03-01T10:20:31,1,2\n",
                                 "DateTime,Real,Real\n");
  const ox::test::ProgramResult r = ToPoints(gpkg + "/stamps", Output("stamps"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(1u, Count(r.err,
                      "warning: Field STAMP of 'stamps' holds times with a time zone, which a date here does not "
                      "keep: each is read as its time in UTC, the first, 2024-03-01T10:20:30Z, as "
                      "2024-03-01T10:20:30.\n"))
      << r.err;
  // A shapefile says as well that it keeps the days alone.
  EXPECT_EQ(GetParam() == "Shapefile" ? 2u : 1u, Count(r.err, "warning: ")) << r.err;
  std::vector<std::string> expected =
      AsHeld({"2024-03-01 10:20:30", "2024-02-29 23:20:30", "2024-03-01 15:20:30", "2024-03-01 10:20:31"});
  if (GetParam() == "PostgreSQL") std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, Stored("stamps", "STAMP"));
}

// Milliseconds are kept where the output keeps them (a GeoPackage,
// PostgreSQL); a file geodatabase keeps whole seconds, to which they are
// rounded with one word naming the field and the first such value.
TEST_P(DatesInEveryOutput, AFractionOfASecondIsKeptOrSaidOnce) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string gpkg = Table(m_dir.path + "/in.gpkg", "fractions",
                                 "STAMP,LAT,LON\n"
                                 "2024-03-01T10:20:30.257,1,2\n"
                                 "2024-03-01T23:59:59.913,1,2\n",
                                 "DateTime,Real,Real\n");
  const ox::test::ProgramResult r = ToPoints(gpkg + "/fractions", Output("fractions"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string& kind = GetParam();
  if (kind == "FileGeodatabase") {
    EXPECT_EQ(1u, Count(r.err,
                        "warning: Field STAMP of 'fractions' keeps whole seconds: 2024-03-01T10:20:30.257 is "
                        "stored as 2024-03-01T10:20:30, and other values may be rounded as well.\n"))
        << r.err;
    EXPECT_EQ((std::vector<std::string>{"2024-03-01 10:20:30", "2024-03-02 00:00:00"}), Stored("fractions", "STAMP"));
  } else {
    EXPECT_EQ(AsHeld({"2024-03-01 10:20:30.257", "2024-03-01 23:59:59.913"}), Stored("fractions", "STAMP"));
  }
  // A shapefile says that it keeps the days alone.
  EXPECT_EQ(kind == "FileGeodatabase" || kind == "Shapefile" ? 1u : 0u, Count(r.err, "warning: ")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, DatesInEveryOutput,
                         ::testing::Values("PostgreSQL", "GeoPackage", "FileGeodatabase", "Shapefile"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

class Dates : public DatesInEveryOutput {};

// A PostgreSQL `timestamp with time zone`, read by a process whose session
// is in New York, is its time in UTC; its microseconds are kept to the
// millisecond. Each loss is said once, with the first value as read.
TEST_P(Dates, APostgresqlTimeWithTimeZoneIsItsTimeInUtc) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  cluster.Psql("gis",
               "DROP TABLE IF EXISTS tester.pgstamps; CREATE TABLE tester.pgstamps (id serial PRIMARY KEY, "
               "\\\"STAMP\\\" timestamptz, \\\"LAT\\\" float8, \\\"LON\\\" float8); INSERT INTO tester.pgstamps "
               "(\\\"STAMP\\\", \\\"LAT\\\", \\\"LON\\\") VALUES ('2024-03-01 14:30:15.123456+02', 1, 2), "
               "('2024-03-01 01:00:00+02', 1, 2)");
  const std::string out = m_dir.path + "/from_pg.gpkg";
  std::vector<std::string> argv{ox::test::BinDir() + "/oxgp",
                                "TableToPoint",
                                "input_table=" + m_conn + "/pgstamps",
                                "output_fc=" + out + "/pts",
                                "coord_format_type=Decimal Degrees",
                                "input_point_field_1=LAT",
                                "input_point_field_2=LON"};
  const ox::test::ProgramResult r = ox::test::RunProgram(argv, {}, {{"PGTZ", "America/New_York"}});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string table = "pgstamps";
  EXPECT_EQ(1u, Count(r.err, "warning: Field STAMP of '" + table +
                                 "' holds times with a time zone, which a date here does not keep: each is read "
                                 "as its time in UTC, the first, 2024-03-01T07:30:15.123456-05:00, as "
                                 "2024-03-01T12:30:15.123.\n"))
      << r.err;
  EXPECT_EQ(1u, Count(r.err, "warning: Field STAMP of '" + table +
                                 "' holds times to a fraction of a millisecond, which a date here does not keep: "
                                 "each is read to the millisecond, the first, 2024-03-01T07:30:15.123456-05:00, as "
                                 "2024-03-01T12:30:15.123.\n"))
      << r.err;
  EXPECT_EQ(2u, Count(r.err, "warning: ")) << r.err;
  EXPECT_EQ((std::vector<std::string>{"2024-03-01 12:30:15.123", "2024-02-29 23:00:00"}),
            FileColumn(out, "pts", "STAMP"));
}

INSTANTIATE_TEST_SUITE_P(FromPostgresql, Dates, ::testing::Values("PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
