// What an output may replace: oxgp run as a child on files a user left where
// a shapefile output goes, a PostgreSQL class replaced when asked, and the
// hint that names the setting after a refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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

// A shapefile output never writes over a file it cannot open: a shapefile
// whose index was lost is replaced only when asked, and a user's file of
// another kind, or a link, never.
TEST_F(OutputReplaceTest, AShapefileOutputWritesOverOnlyAShapefileAndOnlyWhenAsked) {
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
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = m_dir.path + "/case" + std::to_string(++n);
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
}

// The refusal of an output that is there says how to replace it, and the
// setting then replaces it; a class of a PostgreSQL database as one of a
// GeoPackage.
TEST_F(OutputReplaceTest, AnExistingOutputIsReplacedWithTheSettingTheRefusalNames) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string two = WriteCsv("two", {"LAT,LON", "1,2", "3,4"});
  const std::string three = WriteCsv("three", {"LAT,LON", "1,2", "3,4", "5,6"});
  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  const std::string conn = m_dir.path + "/team.conn";
  std::ofstream(conn) << "SERVER=" << cluster.dir << "\nPORT=" << cluster.kPort << "\nDATABASE=gis\nUSER=tester\n";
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
      {"a PostgreSQL database", conn + "/ow", [&] { return cluster.Psql("gis", "SELECT count(*) FROM tester.ow"); }},
      {"a folder of shapefiles", m_dir.path + "/ow.shp",
       [&] {
         const std::string info = OgrInfo(m_dir.path, "ow");
         return info.substr(info.find("Feature Count: ") + 15, 1);
       }},
  };
  for (const Case& c : cases) {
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
}

}  // namespace
