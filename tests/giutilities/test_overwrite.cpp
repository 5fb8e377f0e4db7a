// What an output may replace: oxgp run as a child on files a user left where
// a shapefile output goes, a PostgreSQL class replaced when asked, and the
// hint that names the setting after a refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <regex>
#include <sstream>
#include <tuple>

#include "enginetest.h"
#include "pgcluster.h"

namespace {

using enginetest::EngineTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const char kHint[] = "add --env overwriteOutput=true";

class OutputReplaceTest : public EngineTest {
 protected:
  ox::test::ProgramResult Point(const std::string& csv, const std::string& output, bool overwrite) {
    std::vector<std::string> args{"TableToPoint",
                                  "input_table=" + csv,
                                  "output_fc=" + output,
                                  "coord_format_type=Decimal Degrees",
                                  "input_point_field_1=LAT",
                                  "input_point_field_2=LON"};
    if (overwrite) args.insert(args.end(), {"--env", "overwriteOutput=true"});
    return Oxgp(args);
  }
};

// Each kind of file a user left, a case of its own: its name in CamelCase.
class OutputReplaceCase : public OutputReplaceTest, public ::testing::WithParamInterface<const char*> {};

std::string CaseName(const ::testing::TestParamInfo<const char*>& c) { return ox::test::CaseName(c.param); }

// A shapefile output never writes over a file it cannot open: a shapefile
// whose index was lost is replaced only when asked, and a user's file of
// another kind, or a link, never.
TEST_P(OutputReplaceCase, AShapefileOutputWritesOverOnlyAShapefileAndOnlyWhenAsked) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  std::vector<std::string> twelve{"LAT,LON"};
  for (int i = 1; i <= 12; ++i) twelve.push_back(std::to_string(i) + "," + std::to_string(i));
  const std::string many = WriteCsv("twelve", twelve);
  const std::string two = WriteCsv("two", {"LAT,LON", "1,2", "3,4"});
  const std::string text = "My notes for the survey.\nCall the harbour office about the new buoys.\n";
  struct Case {
    const char* name;
    std::string output;              // the output's base name in its own folder
    std::vector<std::string> files;  // the user's files there, named in the refusal
    std::function<void(const std::string& folder)> make;
    bool replaceable;  // a shapefile's own files: replaced with overwriteOutput
  };
  const std::vector<Case> cases = {
      {"a shapefile whose .shx was lost",
       "pts",
       {"pts.shp", "pts.dbf"},
       [&](const std::string& folder) {
         ASSERT_EQ(0, Point(many, folder + "/pts.shp", false).status);
         std::filesystem::remove(folder + "/pts.shx");
         std::filesystem::remove(folder + "/pts.prj");
       },
       true},
      {"a .shp that is no shapefile",
       "notes",
       {"notes.shp"},
       [&](const std::string& folder) { std::ofstream(folder + "/notes.shp") << text; },
       false},
      {"a lone .dbf that is no dBASE table",
       "notes2",
       {"notes2.dbf"},
       [&](const std::string& folder) { std::ofstream(folder + "/notes2.dbf") << text; },
       false},
      {"a stray .shx",
       "notes3",
       {"notes3.shx"},
       [&](const std::string& folder) { std::ofstream(folder + "/notes3.shx") << text; },
       false},
      {"a stray .prj",
       "notes4",
       {"notes4.prj"},
       [&](const std::string& folder) { std::ofstream(folder + "/notes4.prj") << text; },
       false},
      {"a stray .cpg",
       "notes5",
       {"notes5.cpg"},
       [&](const std::string& folder) { std::ofstream(folder + "/notes5.cpg") << "UTF-8\n"; },
       false},
      {"a link to a plain file",
       "link",
       {"link.shp", "target.txt"},
       [&](const std::string& folder) {
         std::ofstream(folder + "/target.txt") << text;
         ASSERT_EQ(0, ::symlink("target.txt", (folder + "/link.shp").c_str()));
       },
       false},
  };
  int n = 0, ran = 0;
  for (const Case& c : cases) {
    ++n;
    if (c.name != std::string(GetParam())) continue;
    ++ran;
    SCOPED_TRACE(c.name);
    const std::string folder = m_dir.path + "/case" + std::to_string(n);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    c.make(folder);
    std::vector<std::string> before;
    for (const std::string& f : c.files) before.push_back(Bytes(folder + "/" + f));
    const std::string output = folder + "/" + c.output + ".shp";
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "with overwriteOutput" : "without overwriteOutput");
      const ox::test::ProgramResult r = Point(two, output, overwrite);
      if (overwrite && c.replaceable) {
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(Has(OgrInfo(folder, c.output), "Feature Count: 2")) << OgrInfo(folder, c.output);
        continue;
      }
      EXPECT_EQ(1, r.status) << r.out << r.err;
      EXPECT_TRUE(Has(r.err, "'" + folder + "/" + c.files[0] + "'")) << r.err;
      // The setting is named where it would help, and only there.
      EXPECT_EQ(!overwrite && c.replaceable, Has(r.err, kHint)) << r.err;
      for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(before[i], Bytes(folder + "/" + c.files[i])) << c.files[i];
      struct stat st {};
      if (c.output == "link") {
        EXPECT_TRUE(::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
      }
    }
  }
  EXPECT_EQ(1, ran);
}

INSTANTIATE_TEST_SUITE_P(UsersFiles, OutputReplaceCase,
                         ::testing::Values("a shapefile whose .shx was lost", "a .shp that is no shapefile",
                                           "a lone .dbf that is no dBASE table", "a stray .shx", "a stray .prj",
                                           "a stray .cpg", "a link to a plain file"),
                         CaseName);

class OutputReplaceStore : public OutputReplaceTest, public ::testing::WithParamInterface<const char*> {};

// The refusal of an output that is there says how to replace it, and the
// setting then replaces it; a class of a PostgreSQL database as one of a
// GeoPackage. Each store is a case of its own.
TEST_P(OutputReplaceStore, AnExistingOutputIsReplacedWithTheSettingTheRefusalNames) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string two = WriteCsv("two", {"LAT,LON", "1,2", "3,4"});
  const std::string three = WriteCsv("three", {"LAT,LON", "1,2", "3,4", "5,6"});
  const std::string which = GetParam();
  // Only the case that writes into PostgreSQL starts the cluster.
  ox::fixtures::PgCluster* cluster = nullptr;
  const std::string conn = m_dir.path + "/team.conn";
  if (which == "a PostgreSQL database") {
    cluster = &ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster->error);
    std::ofstream(conn) << "SERVER=" << cluster->dir << "\nPORT=" << cluster->kPort << "\nDATABASE=gis\nUSER=tester\n";
  }
  const std::string gpkg = NewGeoPackage("replace");
  struct Case {
    const char* name;
    std::string output;
    std::function<std::string()> count;
  };
  const std::vector<Case> cases = {
      {"a GeoPackage", gpkg + "/ow",
       [&] {
         const std::string info = OgrInfo(gpkg, "ow");
         return info.substr(info.find("Feature Count: ") + 15, 1);
       }},
      {"a PostgreSQL database", conn + "/ow", [&] { return cluster->Psql("gis", "SELECT count(*) FROM tester.ow"); }},
      {"a folder of shapefiles", m_dir.path + "/ow.shp",
       [&] {
         const std::string info = OgrInfo(m_dir.path, "ow");
         return info.substr(info.find("Feature Count: ") + 15, 1);
       }},
  };
  size_t ran = 0;
  for (const Case& c : cases) {
    if (c.name != which) continue;
    ++ran;
    SCOPED_TRACE(c.name);
    ox::test::ProgramResult r = Point(two, c.output, false);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    r = Point(three, c.output, false);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(Has(r.err, "oxgp: an output exists already: add --env overwriteOutput=true to replace it\n")) << r.err;
    EXPECT_EQ("2", c.count().substr(0, 1));
    r = Point(three, c.output, true);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, kHint)) << r.err;
    EXPECT_EQ("3", c.count().substr(0, 1));
  }
  EXPECT_EQ(1u, ran);
}

INSTANTIATE_TEST_SUITE_P(Stores, OutputReplaceStore,
                         ::testing::Values("a GeoPackage", "a PostgreSQL database", "a folder of shapefiles"),
                         CaseName);

// A user's dBASE table (with its memo file) where a shapefile output would
// go is no shapefile to replace: every tool that writes one refuses, also
// with overwriteOutput, naming the table, and leaves both files as they were.
// Each tool is a case of its own.
class OutputReplaceTableTest : public OutputReplaceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutputReplaceTableTest, NoToolReplacesATableOfTheOutputsName) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string folder = m_dir.path + "/tablekept";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // notes.dbf: NAME C(10) and NOTE, a memo field whose texts notes.dbt keeps
  // in blocks of 512 bytes, as dBASE III writes them.
  std::string dbf(32, '\0'), dbt(512, '\0');
  dbf[0] = char(0x83);
  dbf[4] = 6;
  dbf[8] = char(32 + 2 * 32 + 1);
  dbf[10] = 21;
  for (const auto& [name, type, length] : {std::tuple{"NAME", 'C', 10}, std::tuple{"NOTE", 'M', 10}}) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(name), name);
    d[11] = type;
    d[16] = char(length);
    dbf += d;
  }
  dbf += '\x0d';
  for (int i = 1; i <= 6; ++i) {
    std::string name = "row" + std::to_string(i), block = std::to_string(i);
    dbf += " " + name + std::string(10 - name.size(), ' ') + std::string(10 - block.size(), ' ') + block;
    std::string text = "Survey note " + std::to_string(i) + ": call the harbour office.\x1a\x1a";
    dbt += text + std::string(512 - text.size(), '\0');
  }
  dbf += '\x1a';
  dbt[0] = 7;
  std::ofstream(folder + "/notes.dbf", std::ios::binary) << dbf;
  std::ofstream(folder + "/notes.dbt", std::ios::binary) << dbt;
  ASSERT_TRUE(Has(OgrInfo(folder + "/notes.dbf", "notes"), "NAME (String) = row6"));

  const std::string csv =
      WriteCsv("kept", {"LAT,LON,ELAT,ELON,DIST,AZ,MINOR,MAJOR,GRP,SEQ,ID", "45.5,-75.25,46,-74,500,30,8,12,g,1,1",
                        "-33.9,151.2,-33,150,700,120,8,12,g,2,2", "21.3,-157.8,22,-157,900,250,8,12,g,3,3"});
  const std::string tool = GetParam();
  // CreateLinks' inputs: the points and a table of links.
  const std::string points = m_dir.path + "/kept_points.shp";
  const std::string links = m_dir.path + "/kept_links.dbf";
  if (tool == "CreateLinks") {
    ASSERT_EQ(0, Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + points, "coord_format_type=Decimal Degrees",
                       "input_point_field_1=LAT", "input_point_field_2=LON"})
                     .status);
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-oo", "AUTODETECT_TYPE=YES", links, csv}).status);
  }
  const std::string output = "output_fc=" + folder + "/notes.shp";
  const std::vector<std::string> start{"input_start_field_1=LAT", "input_start_field_2=LON"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::vector<std::string>> runs{
      {"TableToPoint", "input_table=" + csv, output, "input_point_field_1=LAT", "input_point_field_2=LON"},
      with({"TableToLine", "input_table=" + csv, output},
           with(start, {"input_end_field_1=ELAT", "input_end_field_2=ELON"})),
      with({"TableToGeodesyLine", "input_table=" + csv, output},
           with(start, {"input_distance_field=DIST", "input_distance_units=Kilometers", "input_azimuth_field=AZ"})),
      with(
          {"TableToEllipse", "input_table=" + csv, output},
          with(start, {"input_minor_axis_field=MINOR", "input_major_axis_field=MAJOR", "input_axis_units=Kilometers"})),
      with({"TableToPolygon", "input_table=" + csv, output},
           with(start, {"input_id_field=GRP", "input_sort_field=SEQ"})),
      with({"TableToPolyline", "input_table=" + csv, output},
           with(start, {"input_id_field=GRP", "input_sort_field=SEQ"})),
      {"CreateLinks", "input_point_fc=" + points, "input_join_field=ID", "input_connectivity_table=" + links,
       "input_from_field=ID", "input_to_field=SEQ", "output_location=" + folder, "output_name=notes"},
  };
  size_t ran = 0;
  for (std::vector<std::string> args : runs) {
    if (args[0] != tool) continue;
    ++ran;
    if (args[0] != "CreateLinks") args.push_back("coord_format_type=Decimal Degrees");
    args.insert(args.end(), {"--env", "overwriteOutput=true"});
    const ox::test::ProgramResult r = Oxgp(args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    // An error, not only a warning, names the table: the store's refusal to
    // write over it, or the link creator's refusal of an output it may not
    // replace, with the store's word that the table is no feature class.
    bool named = false;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      named = named || (line.rfind("error: ", 0) == 0 &&
                        Has(line, tool == "CreateLinks" ? "'notes' in '" + folder + "' is a table, not a feature class"
                                                        : folder + "/notes.dbf"));
    EXPECT_TRUE(named) << r.err;
    if (tool == "CreateLinks") {
      EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)error: [^\n]+: [^\n]*/notes\\.shp exists already and may "
                                                      "not be overwritten, or it could not be deleted\\.\n")))
          << r.err;
      EXPECT_FALSE(Has(r.err, "its own kind")) << r.err;
    }
    EXPECT_EQ(dbf, Bytes(folder + "/notes.dbf"));
    EXPECT_EQ(dbt, Bytes(folder + "/notes.dbt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/notes.shp"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/notes.shx"));
  }
  EXPECT_EQ(1u, ran);
}

INSTANTIATE_TEST_SUITE_P(EveryTool, OutputReplaceTableTest,
                         ::testing::Values("TableToPoint", "TableToLine", "TableToGeodesyLine", "TableToEllipse",
                                           "TableToPolygon", "TableToPolyline", "CreateLinks"),
                         CaseName);

}  // namespace
