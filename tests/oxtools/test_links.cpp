// CreateLinks and RecalculateLinks on shapefiles written by GDAL; the lines
// and attributes they write are read back with ogrinfo.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <CatalogDE.h>
#include <GenerateConnectivity.h>
#include <RecalculateLinks.h>

#include "oxtools.h"
#include "test_helpers.h"

namespace {

using gpoxtest::Narrow;
using gpoxtest::Text;
using oxtools::Ogrinfo;
using oxtools::RowLoopCalls;
using oxtools::StopAfter;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CreateLinksTest : public oxtools::ToolSuite<CreateLinks> {
 protected:
  // Point features, join field, connectivity table, from, to, extra fields, location, name.
  CComPtr<IArray> Fill(const std::wstring& outName, const wchar_t* join = L"ID", const wchar_t* from = L"FROM_ID",
                       const wchar_t* to = L"TO_ID", const std::wstring& table = L"shapes/links.dbf") {
    CComPtr<IArray> params = Params();
    SetText(params, 0, Path("shapes/points.shp").c_str());
    SetText(params, 2, Path(Narrow(table)).c_str());
    if (join) SetText(params, 1, join);
    SetText(params, 3, from);
    SetText(params, 4, to);
    SetText(params, 5, L"LABEL");
    SetText(params, 6, Path("shapes").c_str());
    SetText(params, 7, outName.c_str());
    return params;
  }
  // Validated first, as a host does while the parameters are filled in.
  HRESULT Run(IArray* params, ITrackCancel* tracker, CComPtr<IGPMessages>& messages) {
    Validation(params);
    messages = Make<IGPMessages>(CLSID_GPMessages);
    return m_tool->Execute(params, tracker, m_env, messages);
  }
  std::vector<gpoxtest::Posted> Validation(IArray* params) {
    CComPtr<IGPMessages> messages;
    EXPECT_EQ(S_OK, m_tool->Validate(params, VARIANT_TRUE, m_env, &messages.p));
    return Read(messages);
  }
  std::string Links(const std::string& name) { return Ogrinfo({Narrow(Path("shapes/" + name + ".shp"))}); }
};

TEST_F(CreateLinksTest, OneLineForEachRowWhoseBothEndsAreFoundWithItsAttributes) {
  RowLoopCalls();
  CComPtr<IArray> params = Fill(L"links_all");
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Run(params, nullptr, messages));
  EXPECT_EQ(L"begin;end(0);", RowLoopCalls());
  const std::string out = Links("links_all");
  // Rows 1-2, 2-3 and 4-1 of five; the rows with an unknown end give nothing.
  EXPECT_EQ(3u, Count(out, "LINESTRING")) << out;
  EXPECT_TRUE(Has(out, "LINESTRING (10 50,11 51)")) << out;
  EXPECT_TRUE(Has(out, "LINESTRING (11 51,12 50)")) << out;
  EXPECT_TRUE(Has(out, "LINESTRING (13.0 52.5,10 50)")) << out;
  EXPECT_TRUE(Has(out, "LABEL (String) = fourth")) << out;
  EXPECT_FALSE(Has(out, "missing")) << out;
  EXPECT_TRUE(Has(out, "FROM_ID (Integer") && Has(out, "TO_ID (Integer")) << out;
  // The output keeps the point features' spatial reference.
  EXPECT_TRUE(Has(Ogrinfo({"-so", Narrow(Path("shapes/links_all.shp")), "links_all"}), "WGS 84"));
}

TEST_F(CreateLinksTest, ThemeKeywordsNameTheInputsAndRecalculateLinksTakesThemAsDefaults) {
  CComPtr<IArray> params = Fill(L"links_tagged");
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Run(params, nullptr, messages));

  CComObject<RecalculateLinks>* recalculate = nullptr;
  ASSERT_EQ(S_OK, CComObject<RecalculateLinks>::CreateInstance(&recalculate));
  CComPtr<IGPFunction> hold(recalculate);
  CComPtr<IArray> recParams;
  ASSERT_EQ(S_OK, hold->get_ParameterInfo(&recParams));
  SetText(recParams, 0, Path("shapes/links_tagged.shp").c_str());
  CComPtr<IGPMessages> validation;
  ASSERT_EQ(S_OK, hold->Validate(recParams, VARIANT_TRUE, m_env, &validation.p));
  const wchar_t* expected[] = {nullptr, L"FROM_ID", L"TO_ID", L"points", L"ID"};
  for (LONG i = 1; i <= 4; ++i) {
    CComPtr<IGPValue> value;
    Param(recParams, i)->get_Value(&value);
    EXPECT_EQ(expected[i], gpoxtest::ValueText(value)) << i;
  }
  CComPtr<IGPValue> derived;
  Param(recParams, 5)->get_Value(&derived);
  EXPECT_EQ(Path("shapes/links_tagged.shp"), gpoxtest::ValueText(derived));
}

TEST_F(CreateLinksTest, ACancelledRunKeepsItsLinesAndClosesTheLoopOnce) {
  RowLoopCalls();
  CComPtr<IArray> params = Fill(L"links_cancelled");
  CComPtr<IGPMessages> messages;
  // The tracker is asked after each row: the run stops after the second.
  ASSERT_EQ(S_OK, Run(params, StopAfter::Make(1), messages));
  EXPECT_EQ(L"begin;end(1);", RowLoopCalls());
  EXPECT_EQ(2u, Count(Links("links_cancelled"), "LINESTRING"));
  // A cancel has no message of the tool's own: the host says what was kept.
  for (const gpoxtest::Posted& posted : oxtools::Data::Read(messages))
    EXPECT_NE(veskGPMessageTypeWarning, posted.type) << Narrow(posted.text);
}

TEST_F(CreateLinksTest, TextKeysAreQuotedWithTheirQuotesDoubledAndANullKeyIsSkipped) {
  std::ofstream(s_dir + "/textlinks.csv") << "FROM_CODE,TO_CODE,LABEL\na,b'x,quoted\nb'x,c,back\n,a,nokey\n";
  ox::test::ProgramResult made =
      ox::test::RunProgram({"ogr2ogr", "-q", s_dir + "/shapes/textlinks.dbf", s_dir + "/textlinks.csv"});
  ASSERT_EQ(0, made.status) << made.err;
  StartLog();
  CComPtr<IArray> params = Fill(L"links_text", L"CODE", L"FROM_CODE", L"TO_CODE", L"shapes/textlinks.dbf");
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Run(params, nullptr, messages));
  const std::string out = Links("links_text");
  EXPECT_EQ(2u, Count(out, "LINESTRING")) << out;
  EXPECT_TRUE(Has(Log(), "from WHERE \"CODE\" = 'b''x'")) << Log();
  EXPECT_FALSE(Has(Log(), "\"CODE\" = \n")) << Log();
}

TEST_F(CreateLinksTest, ValidationRules) {
  struct Case {
    const char* what;
    const wchar_t* join;
    const wchar_t* from;
    const wchar_t* to;
    size_t same, differentTypes, joinType;  // how often messages 177, 178 and 176 are posted
  } cases[] = {
      {"same field", L"ID", L"FROM_ID", L"FROM_ID", 2, 0, 0},
      {"from and to of different types", L"ID", L"FROM_ID", L"LABEL", 0, 2, 1},
      {"join of another type", L"CODE", L"FROM_ID", L"TO_ID", 0, 0, 1},
      {"all fine", L"ID", L"FROM_ID", L"TO_ID", 0, 0, 0},
  };
  auto count = [](const std::vector<gpoxtest::Posted>& posted, UINT id) {
    CString text;
    text.LoadString(id);
    size_t n = 0;
    for (const gpoxtest::Posted& p : posted)
      if (p.type == veskGPMessageTypeError && Has(Narrow(p.text), Narrow(text.GetString()))) ++n;
    return n;
  };
  for (const Case& c : cases) {
    std::vector<gpoxtest::Posted> posted = Validation(Fill(L"links_validated", c.join, c.from, c.to));
    EXPECT_EQ(c.same, count(posted, 177)) << c.what;
    EXPECT_EQ(c.differentTypes, count(posted, 178)) << c.what;
    EXPECT_EQ(c.joinType, count(posted, 176)) << c.what;
    size_t errors = 0;
    for (const gpoxtest::Posted& p : posted) errors += p.type == veskGPMessageTypeError;
    EXPECT_EQ(c.same + c.differentTypes + c.joinType, errors) << c.what;
  }
}

TEST_F(CreateLinksTest, TheConnectivityTableDefaultsToThePointsAndTheJoinFieldIsSwitchedOff) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, Path("shapes/points.shp").c_str());
  SetText(params, 3, L"ID");
  SetText(params, 4, L"ID");
  Validation(params);
  CComPtr<IGPValue> table;
  Param(params, 2)->get_Value(&table);
  EXPECT_EQ(Path("shapes/points.shp"), gpoxtest::ValueText(table));
  EXPECT_FALSE(m_tool->JoinFieldEnabled());
}

TEST_F(CreateLinksTest, AnOutputThatIsAnInputIsRefused) {
  CComPtr<IArray> params = Fill(L"points");
  std::vector<gpoxtest::Posted> posted = Validation(params);
  CString text;
  text.LoadString(227);
  bool found = false;
  for (const gpoxtest::Posted& p : posted) found = found || Has(Narrow(p.text), Narrow(text.GetString()));
  EXPECT_TRUE(found);
  CComPtr<IGPMessages> messages;
  EXPECT_EQ(E_INVALIDARG, Run(params, nullptr, messages));
}

// The derived output is the new feature class: oxgp prints its path, and the
// warning on an existing output names it.
TEST_F(CreateLinksTest, TheDerivedOutputNamesTheNewFeatureClass) {
  const std::string out = Narrow(Path("shapes/links_oxgp.shp"));
  const std::vector<std::string> run{"oxgp",
                                     "CreateLinks",
                                     "input_point_fc=" + Narrow(Path("shapes/points.shp")),
                                     "input_join_field=ID",
                                     "input_connectivity_table=" + Narrow(Path("shapes/links.dbf")),
                                     "input_from_field=FROM_ID",
                                     "input_to_field=TO_ID",
                                     "output_location=" + Narrow(Path("shapes")),
                                     "output_name=links_oxgp"};
  ox::test::ProgramResult r = oxtools::Run(run);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "output_fc = " + out + "\n")) << r.out;
  std::vector<std::string> again = run;
  again.insert(again.end(), {"--env", "overwriteOutput=true"});
  r = oxtools::Run(again);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  CString exists;
  exists.FormatMessage(224, Path("shapes/links_oxgp.shp").c_str());
  EXPECT_TRUE(Has(r.err, Narrow(exists.GetString()))) << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "(null)")) << r.out << r.err;
  EXPECT_EQ(3u, Count(Ogrinfo({out}), "LINESTRING"));
}

// Labels in any script, from a UTF-8 dBASE table, reach the new shapefile
// as they were: GDAL reads them back through the .cpg the output carries.
TEST_F(CreateLinksTest, LabelsInEveryScriptReachTheShapefile) {
  const std::string shapes = Narrow(Path("shapes"));
  const std::vector<std::string> labels{"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
                                        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xE6\x9D\xB1\xE4\xBA\xAC",
                                        "\xC5\x81\xC3\xB3"
                                        "d\xC5\xBA"};
  std::ofstream(shapes + "/../scripts.csv") << "FROM_ID,TO_ID,LABEL\n1,2," << labels[0] << "\n2,3," << labels[1]
                                            << "\n3,4," << labels[2] << "\n4,1," << labels[3] << "\n";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-oo", "AUTODETECT_TYPE=YES", "-lco", "ENCODING=UTF-8",
                                     shapes + "/scripts.dbf", shapes + "/../scripts.csv"})
                   .status);
  const ox::test::ProgramResult r = oxtools::Run(
      {"oxgp", "CreateLinks", "input_point_fc=" + shapes + "/points.shp", "input_join_field=ID",
       "input_connectivity_table=" + shapes + "/scripts.dbf", "input_from_field=FROM_ID", "input_to_field=TO_ID",
       "input_additional_fields=LABEL", "output_location=" + shapes, "output_name=script_links"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::ifstream cpg(shapes + "/script_links.cpg");
  std::string encoding;
  std::getline(cpg, encoding);
  EXPECT_EQ("UTF-8", encoding);
  const std::string info = Ogrinfo({shapes + "/script_links.shp"});
  std::vector<std::string> read;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  LABEL (String) = ", 0) == 0) read.push_back(line.substr(19));
  EXPECT_EQ(labels, read) << info;
}

// ---------------------------------------------------------------------------

// The extent a shapefile's header gives (ogrinfo -so) and the one of the
// vertices GDAL reads from it, each "xmin ymin xmax ymax".
std::pair<std::string, std::string> HeaderAndDataExtent(const std::string& shp) {
  const std::string summary = Ogrinfo({"-so", "-al", shp});
  const size_t at = summary.find("Extent: ");
  double h[4] = {0, 0, 0, 0};
  if (at == std::string::npos ||
      std::sscanf(summary.c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &h[0], &h[1], &h[2], &h[3]) != 4)
    return {"no extent in: " + summary, ""};
  double d[4] = {1e300, 1e300, -1e300, -1e300};
  const std::string all = Ogrinfo({shp});
  for (size_t line = all.find("LINESTRING ("); line != std::string::npos; line = all.find("LINESTRING (", line + 1)) {
    std::istringstream vertices(all.substr(line + 12, all.find(')', line) - line - 12));
    double x = 0, y = 0;
    char comma = 0;
    while (vertices >> x >> y) {
      d[0] = std::min(d[0], x), d[1] = std::min(d[1], y), d[2] = std::max(d[2], x), d[3] = std::max(d[3], y);
      vertices >> comma;
    }
  }
  auto text = [](const double* e) {
    char out[128];
    std::snprintf(out, sizeof out, "%.9f %.9f %.9f %.9f", e[0], e[1], e[2], e[3]);
    return std::string(out);
  };
  return {text(h), text(d)};
}

// Lines made by CreateLinks, and lines RecalculateLinks moved from far away,
// have the header extent of their vertices: never from (0, 0), never the
// place the lines left.
class LinkShapefiles : public oxtools::DataSuite {};

TEST_F(LinkShapefiles, TheHeaderExtentIsTheDataExtent) {
  const std::string shapes = Narrow(Path("shapes"));
  ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "CreateLinks", "input_point_fc=" + shapes + "/points.shp", "input_join_field=ID",
                    "input_connectivity_table=" + shapes + "/links.dbf", "input_from_field=FROM_ID",
                    "input_to_field=TO_ID", "output_location=" + shapes, "output_name=extent_links"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  auto [header, data] = HeaderAndDataExtent(shapes + "/extent_links.shp");
  EXPECT_EQ("10.000000000 50.000000000 13.000000000 52.500000000", data);
  EXPECT_EQ(data, header) << "CreateLinks";

  const std::string far = shapes + "/../far.geojson";
  std::ofstream(far)
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"FROM_ID":1,"TO_ID":2},"geometry":{"type":"LineString","coordinates":[[100,-40],[101,-41]]}},)"
      << R"({"type":"Feature","properties":{"FROM_ID":2,"TO_ID":3},"geometry":{"type":"LineString","coordinates":[[102,-42],[103,-43]]}}]})";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", shapes + "/far.shp", far}).status);
  r = oxtools::Run({"oxgp", "RecalculateLinks", "input_line_fc=" + shapes + "/far.shp", "input_from_field=FROM_ID",
                    "input_to_field=TO_ID", "input_point_fc=" + shapes + "/points.shp", "input_join_field=ID"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::tie(header, data) = HeaderAndDataExtent(shapes + "/far.shp");
  EXPECT_EQ("10.000000000 50.000000000 12.000000000 51.000000000", data);
  EXPECT_EQ(data, header) << "RecalculateLinks";
}

class RecalculateLinksTest : public oxtools::ToolSuite<RecalculateLinks> {};

TEST_F(RecalculateLinksTest, OnlyTheFirstAndLastVerticesMoveOntoTheirPoints) {
  std::ofstream(s_dir + "/lines.geojson")
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"FROM_ID":1,"TO_ID":3},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1],[2,2],[3,3],[4,4]]}},)"
      << R"({"type":"Feature","properties":{"FROM_ID":9,"TO_ID":3},"geometry":{"type":"LineString","coordinates":[[5,5],[6,6]]}},)"
      << R"({"type":"Feature","properties":{"FROM_ID":2,"TO_ID":9},"geometry":{"type":"LineString","coordinates":[[7,7],[8,8]]}}]})";
  ox::test::ProgramResult made =
      ox::test::RunProgram({"ogr2ogr", "-q", s_dir + "/shapes/lines.shp", s_dir + "/lines.geojson"});
  ASSERT_EQ(0, made.status) << made.err;
  CComPtr<IArray> params = Params();
  SetText(params, 0, Path("shapes/lines.shp").c_str());
  SetText(params, 1, L"FROM_ID");
  SetText(params, 2, L"TO_ID");
  SetText(params, 3, Path("shapes/points.shp").c_str());
  SetText(params, 4, L"ID");
  RowLoopCalls();
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ASSERT_EQ(S_OK, m_tool->Execute(params, nullptr, m_env, messages));
  EXPECT_EQ(L"begin;commit;end(0);", RowLoopCalls());
  const std::string out = Ogrinfo({Narrow(Path("shapes/lines.shp"))});
  EXPECT_TRUE(Has(out, "LINESTRING (10 50,1 1,2 2,3 3,12 50)")) << out;
  // A line with an end that names no point stays as it was.
  EXPECT_TRUE(Has(out, "LINESTRING (5 5,6 6)")) << out;
  EXPECT_TRUE(Has(out, "LINESTRING (7 7,8 8)")) << out;
}

// Lines and their points in GeoPackages, the points in a file of their own
// or in the lines' file, the points' class held open as a map would hold
// it: the lines' ends move onto their points, and another program can write
// the points' file of their own while the run goes on (asked between lines)
// and once it is over (no read of the run is left open on it).
TEST_F(RecalculateLinksTest, GeoPackageLinesMoveAndLeaveThePointsFileToOtherWriters) {
  OX_REQUIRE_PROGRAM("sqlite3");
  std::ofstream(s_dir + "/one.geojson")
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"FROM_ID":1,"TO_ID":3},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1],[4,4]]}}]})";
  struct Case {
    const char* name;
    std::string lines, points;  // files in the data folder
  } cases[] = {{"apart", "apart_lines.gpkg", "apart_points.gpkg"}, {"together", "both.gpkg", "both.gpkg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lines = s_dir + "/" + c.lines, points = s_dir + "/" + c.points;
    for (auto [file, from, name] : {std::tuple{points, s_dir + "/shapes/points.shp", "points"},
                                    std::tuple{lines, s_dir + "/one.geojson", "lines"}}) {
      std::vector<std::string> args = {"ogr2ogr", "-q", "-nln", name, file, from};
      if (std::filesystem::exists(file)) args.insert(args.begin() + 2, "-update");
      ox::test::ProgramResult made = ox::test::RunProgram(args);
      ASSERT_EQ(0, made.status) << made.err;
    }
    CatalogDE held(ValueOf(CLSID_DEFeatureClassType, Path(c.points + "/points")));
    CComPtr<IFeatureClass> open;
    ASSERT_EQ(S_OK, held.OpenFeatureClass(nullptr, 0, nullptr, &open));
    CComPtr<IArray> params = Params();
    SetText(params, 0, Path(c.lines + "/lines").c_str());
    SetText(params, 1, L"FROM_ID");
    SetText(params, 2, L"TO_ID");
    SetText(params, 3, Path(c.points + "/points").c_str());
    SetText(params, 4, L"ID");
    RowLoopCalls();
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    StopAfter* tracker = nullptr;
    CComPtr<ITrackCancel> hold = StopAfter::Make(1000, &tracker);
    std::vector<int> during;
    if (c.lines != c.points)
      tracker->onAsk = [&] {
        during.push_back(
            ox::test::RunProgram({"sqlite3", points, "PRAGMA busy_timeout=1000; CREATE TABLE written_during (x)"})
                .status);
      };
    ASSERT_EQ(S_OK, m_tool->Execute(params, hold, m_env, messages));
    EXPECT_EQ(L"begin;commit;end(0);", RowLoopCalls());
    if (c.lines != c.points) {
      EXPECT_EQ(std::vector<int>{0}, during) << "a write of another program during the run";
    }
    const ox::test::ProgramResult written =
        ox::test::RunProgram({"sqlite3", points, "CREATE TABLE written_by_another (x)"});
    EXPECT_EQ(0, written.status) << written.out << written.err;
    open.Release();
    // The GeoPackage holds the lines as multi-part lines of one part.
    const std::string out = Ogrinfo({lines, "lines"});
    EXPECT_TRUE(Has(out, "LINESTRING ((10 50,1 1,12 50))")) << out;
  }
}

TEST_F(RecalculateLinksTest, ACancelledRunClosesTheLoopAbandonedWithoutCommitting) {
  std::ofstream(s_dir + "/two.geojson")
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"FROM_ID":1,"TO_ID":2},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},)"
      << R"({"type":"Feature","properties":{"FROM_ID":2,"TO_ID":3},"geometry":{"type":"LineString","coordinates":[[5,5],[6,6]]}}]})";
  ox::test::ProgramResult made =
      ox::test::RunProgram({"ogr2ogr", "-q", s_dir + "/shapes/two.shp", s_dir + "/two.geojson"});
  ASSERT_EQ(0, made.status) << made.err;
  CComPtr<IArray> params = Params();
  SetText(params, 0, Path("shapes/two.shp").c_str());
  SetText(params, 1, L"FROM_ID");
  SetText(params, 2, L"TO_ID");
  SetText(params, 3, Path("shapes/points.shp").c_str());
  SetText(params, 4, L"ID");
  RowLoopCalls();
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ASSERT_EQ(S_OK, m_tool->Execute(params, StopAfter::Make(0), m_env, messages));
  EXPECT_EQ(L"begin;end(1);", RowLoopCalls());
  // No message: the first line, redrawn before the tracker was asked, is kept
  // and the host says so.
  EXPECT_TRUE(oxtools::Data::Read(messages).empty());
  EXPECT_TRUE(Has(Ogrinfo({Narrow(Path("shapes/two.shp"))}), "LINESTRING (10 50,11 51)"));
}

}  // namespace

namespace {

// A text matched as it stands inside a regular expression.
std::string RegexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A GeoPackage class "pts" of points each linked to the next (FROM_ID, TO_ID)
// and the last to the first, in the folder; "" when GDAL could not make it.
std::string RingOfPoints(const std::string& folder, int points) {
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "ID,FROM_ID,TO_ID,LAT,LON\n";
    for (int i = 0; i < points; ++i)
      csv << i << "," << i << "," << (i + 1) % points << "," << (i % 160 - 80) << ".25," << (i % 360 - 180) << ".5\n";
  }
  const std::string data = folder + "/pts.gpkg";
  const int status =
      ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "pts", "-a_srs", "EPSG:4326", "-oo", "X_POSSIBLE_NAMES=LON", "-oo",
                            "Y_POSSIBLE_NAMES=LAT", "-oo", "AUTODETECT_TYPE=YES", data, folder + "/pts.csv"})
          .status;
  return status == 0 ? data : std::string();
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> LinksRun(const std::string& points, const std::string& location, const std::string& name) {
  return {ox::test::BinDir() + "/oxgp", "CreateLinks",          "input_point_fc=" + points,    "input_join_field=ID",
          "input_from_field=FROM_ID",   "input_to_field=TO_ID", "output_location=" + location, "output_name=" + name};
}

// Links answer for the files they write, never for the others of the
// folder: beside a user's notes.shp that is no shapefile, a shapefile whose
// .shx was lost or a folder named like a shapefile, every link is stored and
// the run exits 0, those files left as they were. Each file is a test of its
// own.
struct OtherFile {
  const char* name;
  const char* file;
  void (*make)(const std::string& path, const std::string& points);
};

const OtherFile c_otherFiles[] = {
    {"notesThatAreNoShapefile", "notes.shp",
     [](const std::string& path, const std::string&) {
       std::ofstream(path) << "Harbour survey: \xD0\xB1\xD1\x83\xD0\xB8.\n";
     }},
    {"aShapefileWhoseShxWasLost", "old.shp",
     [](const std::string& path, const std::string& points) {
       ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", path, points, "pts", "-limit", "2"}).status);
       std::filesystem::remove(path.substr(0, path.size() - 4) + ".shx");
     }},
    {"aFolderNamedQShp", "q.shp",
     [](const std::string& path, const std::string&) { std::filesystem::create_directory(path); }},
};

void PrintTo(const OtherFile& c, std::ostream* os) { *os << c.name; }

class CreateLinksOtherFilesTest : public ::testing::TestWithParam<OtherFile> {};

TEST_P(CreateLinksOtherFilesTest, FilesTheRunDoesNotWriteDoNotFailIt) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_others");
  const int points = 3000;
  const std::string data = RingOfPoints(dir.path, points);
  ASSERT_FALSE(data.empty());
  const OtherFile& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string folder = dir.path + "/others";
  std::filesystem::create_directories(folder);
  c.make(folder + "/" + c.file, data);
  const bool isFolder = std::filesystem::is_directory(folder + "/" + c.file);
  std::string before;
  if (!isFolder) before = FileBytes(folder + "/" + c.file);
  const ox::test::ProgramResult r = ox::test::RunProgram(LinksRun(data + "/pts", folder, "links"));
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "stored before the failure")) << r.err;
  const std::string info = Ogrinfo({folder + "/links.shp", "-sql", "SELECT COUNT(*) AS n FROM links"});
  EXPECT_TRUE(Has(info, "n (Integer) = " + std::to_string(points) + "\n")) << info;
  EXPECT_EQ(isFolder, std::filesystem::is_directory(folder + "/" + c.file));
  if (!isFolder) {
    EXPECT_EQ(before, FileBytes(folder + "/" + c.file));
  }
}

INSTANTIATE_TEST_SUITE_P(CreateLinksCommits, CreateLinksOtherFilesTest, ::testing::ValuesIn(c_otherFiles),
                         [](const ::testing::TestParamInfo<OtherFile>& param) { return param.param.name; });

// A refusal of links that are there already names the setting that replaces
// them, in a folder and in a GeoPackage, and the setting then replaces them.
// Each location is a test of its own.
class CreateLinksRefusalTest : public ::testing::TestWithParam<bool> {};

TEST_P(CreateLinksRefusalTest, ARefusedExistingOutputNamesTheSetting) {
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_again");
  const std::string data = RingOfPoints(dir.path, 40);
  ASSERT_FALSE(data.empty());
  std::filesystem::create_directories(dir.path + "/shapes");
  const std::string location = GetParam() ? data : dir.path + "/shapes";
  SCOPED_TRACE(location);
  ox::test::ProgramResult r = ox::test::RunProgram(LinksRun(data + "/pts", location, "links"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  r = ox::test::RunProgram(LinksRun(data + "/pts", location, "links"));
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "add --env overwriteOutput=true to replace it")) << r.err;
  std::vector<std::string> again = LinksRun(data + "/pts", location, "links");
  again.insert(again.end(), {"--env", "overwriteOutput=true"});
  r = ox::test::RunProgram(again);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "add --env overwriteOutput=true")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(CreateLinksCommits, CreateLinksRefusalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "inAGeoPackage" : "inAFolder";
                         });

// Standard error without its progress lines, a line an element.
std::vector<std::string> ErrLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("progress: ", 0) != 0) lines.push_back(line);
  return lines;
}

// A run that cannot make its output in a read-only folder ends with a line
// naming the output it failed to make, not blaming its parameters.
TEST(CreateLinksCommits, ARunThatCannotMakeItsOutputEndsNamingIt) {
  OX_REQUIRE_PROGRAM("unshare");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_readonly");
  const std::string data = RingOfPoints(dir.path, 40);
  ASSERT_FALSE(data.empty());
  const std::string folder = dir.path + "/ro";
  std::filesystem::create_directories(folder);
  std::vector<std::string> argv{
      "unshare",
      "-m",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 125; exec \"$@\"",
      folder};
  for (const std::string& arg : LinksRun(data + "/pts", folder, "links")) argv.push_back(arg);
  const ox::test::ProgramResult r = ox::test::RunProgram(argv);
  ASSERT_NE(125, r.status) << r.err;
  EXPECT_EQ(1, r.status) << r.out << r.err;
  const std::vector<std::string> lines = ErrLines(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Has(lines.back(), "CreateLinks failed: ")) << r.err;
  EXPECT_TRUE(Has(lines.back(), folder + "/links.shp")) << r.err;
  EXPECT_FALSE(Has(r.err, "The parameter is incorrect")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/links.shp"));
}

// A point run that cannot make its shapefile in a read-only folder says the
// cause, and no refusal of anything else (a folder that keeps every change
// as it is made) as another cause.
TEST(CreateLinksCommits, APointRunThatCannotMakeItsOutputSaysNoOtherRefusal) {
  OX_REQUIRE_PROGRAM("unshare");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("points_readonly");
  std::ofstream(dir.path + "/p.csv") << "LAT,LON\n45.5,-75.25\n-33.9,151.2\n";
  const std::string folder = dir.path + "/ro";
  std::filesystem::create_directories(folder);
  const ox::test::ProgramResult r =
      ox::test::RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 125; exec \"$@\"",
                            folder, ox::test::BinDir() + "/oxgp", "TableToPoint", "input_table=" + dir.path + "/p.csv",
                            "output_fc=" + folder + "/pts.shp", "coord_format_type=Decimal Degrees",
                            "input_point_field_1=LAT", "input_point_field_2=LON"});
  ASSERT_NE(125, r.status) << r.err;
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "error: The output feature class cannot be created. Feature class 'pts' in '" + folder +
                             "' cannot be created: "))
      << r.err;
  EXPECT_FALSE(Has(r.err, "keeps every change as it is made")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/pts.shp"));
}

// A links table in a CSV file as a spreadsheet writes it (a byte-order mark,
// CRLF line ends, no end on the last line) is read as the table tools read
// it, into a folder and into a GeoPackage; after the run oxgp says how many
// links were stored and how many rows of the table made none.
TEST(CreateLinksCommits, ACsvLinksTableGivesItsLinesAndTheRunCountsThem) {
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_csv");
  const std::string data = RingOfPoints(dir.path, 4);
  ASSERT_FALSE(data.empty());
  std::ofstream(dir.path + "/links.csv") << "\xEF\xBB\xBF"
                                            "FROM_ID,TO_ID\r\n0,1\r\n1,9\r\n2,3";
  std::filesystem::create_directories(dir.path + "/shapes");
  struct Case {
    std::string location, lines, layer;
  } cases[] = {
      {dir.path + "/shapes", dir.path + "/shapes/links.shp", "links"},
      {data, data, "links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::vector<std::string> run = LinksRun(data + "/pts", c.location, "links");
    run.push_back("input_connectivity_table=" + dir.path + "/links.csv");
    const ox::test::ProgramResult r = ox::test::RunProgram(run);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"warning: 1 of the 3 rows of the links table made no line: an end was not "
                                        "found among the points"}),
              ErrLines(r.err));
    EXPECT_TRUE(Has(r.out, "message: 2 links stored\n")) << r.out;
    const std::string lines = Ogrinfo({c.lines, c.layer});
    EXPECT_EQ(2u, Count(lines, "FROM_ID (")) << lines;
    EXPECT_TRUE(Has(lines, "TO_ID (Integer) = 1") || Has(lines, "TO_ID (Integer64) = 1")) << lines;
    EXPECT_TRUE(Has(lines, "FROM_ID (Integer) = 2") || Has(lines, "FROM_ID (Integer64) = 2")) << lines;
  }
}

// An output location that is not there: a GeoPackage is made for the run
// (and the lines go into it), a folder is refused before the run, naming
// the part of the path that is missing, and nothing is made.
TEST(CreateLinksCommits, AMissingLocationIsMadeAsAGeoPackageOrRefusedAsAFolder) {
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_where");
  const std::string data = RingOfPoints(dir.path, 4);
  ASSERT_FALSE(data.empty());
  ox::test::ProgramResult r = ox::test::RunProgram(LinksRun(data + "/pts", dir.path + "/newlinks.gpkg", "lk"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::vector<std::string>{}, ErrLines(r.err));
  EXPECT_TRUE(Has(r.out, "message: 4 links stored\n")) << r.out;
  EXPECT_EQ(4u, Count(Ogrinfo({dir.path + "/newlinks.gpkg", "lk"}), "LINESTRING")) << r.err;

  for (const std::string& location : {dir.path + "/nosuchdir", dir.path + "/nosuchdir/new.gpkg"}) {
    SCOPED_TRACE(location);
    r = ox::test::RunProgram(LinksRun(data + "/pts", location, "lines"));
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"error: output_location: " + dir.path + "/nosuchdir does not exist",
                                        "oxgp: CreateLinks: the parameters are not valid"}),
              ErrLines(r.err));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/nosuchdir"));
  }
}

// Links into outputs that cannot grow: the run fails with the store's reason
// first and says how many lines stayed, which GDAL reads back from the
// output (whole groups of a GeoPackage, every line written to a shapefile);
// standard error holds those lines and the run's end, no code alone.
TEST(CreateLinksCommits, AFailedCommitFailsTheRunAndSaysWhatStayed) {
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_full");
  const int points = 1500;
  const std::string data = RingOfPoints(dir.path, points);
  ASSERT_FALSE(data.empty());
  const std::string where = RegexQuoted(dir.path);
  struct Case {
    const char* name;
    std::string location;  // made empty before the run
    const char* group;
    std::string reason;  // a pattern
  } cases[] = {{"gpkg, groups of 100", dir.path + "/out.gpkg", "100",
                "Cannot commit changes to '" + where + "/out\\.gpkg': sqlite3_exec\\(COMMIT\\) failed: disk I/O error"},
               {"shapefile", dir.path + "/shapes", "",
                "Feature class 'links' in '" + where + "/shapes': row [0-9]+ cannot be stored: " + where +
                    "/shapes/links\\.shp: File too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long blocks = 24;
    std::string dataset = c.location;
    if (Has(c.location, ".gpkg")) {
      ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", c.location, data, "-where", "0", "-nln", "seed"}).status);
      blocks = long(std::filesystem::file_size(c.location) / 512) + 120;
    } else {
      std::filesystem::create_directories(c.location);
    }
    std::vector<ox::test::EnvSetting> env;
    if (*c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
    const ox::test::ProgramResult ran = ox::test::RunProgram(
        ox::test::WithFileSizeLimit(
            blocks,
            {ox::test::BinDir() + "/oxgp", "CreateLinks", "input_point_fc=" + data + "/pts", "input_join_field=ID",
             "input_from_field=FROM_ID", "input_to_field=TO_ID", "output_location=" + c.location, "output_name=links"}),
        {}, env);
    const ox::test::ProgramResult r{ran.status, ran.out + ran.err, ran.err};
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "no transaction is active")) << r.out;
    const size_t at = r.out.find(" stored before the failure.");
    ASSERT_NE(std::string::npos, at) << r.out;
    const long kept = std::atol(r.out.c_str() + r.out.rfind("error: ", at) + 7);
    // The reason first, the count, the class the run leaves, and the run's
    // end with the code's words.
    const std::vector<std::string> lines = ErrLines(ran.err);
    ASSERT_EQ(4u, lines.size()) << ran.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("error: Error 0x80040429: " + c.reason))) << lines[0];
    EXPECT_EQ(
        "error: " + std::to_string(kept) + (kept == 1 ? " row was" : " rows were") + " stored before the failure.",
        lines[1]);
    EXPECT_EQ("oxgp: the failed run left " + c.location + (Has(c.location, ".gpkg") ? "/links" : "/links.shp") +
                  " in place; a new run replaces it with --env overwriteOutput=true",
              lines[2]);
    EXPECT_EQ("oxgp: CreateLinks failed: The data could not be written to the store. (0x80040429)", lines[3]);
    EXPECT_LT(kept, points);
    if (*c.group) {
      EXPECT_GT(kept, 0);
      EXPECT_EQ(0, kept % 100);
    }
    const std::string info = Ogrinfo({dataset, "-sql", "SELECT COUNT(*) AS n FROM links"});
    EXPECT_TRUE(Has(info, "n (Integer) = " + std::to_string(kept) + "\n")) << info << r.out;
  }
}

// A sqlite3 shell holding a read of a database (SQLite's shared lock): no
// other program commits to it until the shell is let go. Holding a write
// (its reserved lock), no other program begins to write it.
class ReadHolder {
 public:
  explicit ReadHolder(const std::string& database, bool write = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const char* argv[] = {"sqlite3", database.c_str(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execvp(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    const std::string read =
        std::string(write ? "BEGIN IMMEDIATE;\n" : "BEGIN;\n") + "SELECT 'held', count(*) FROM sqlite_master;\n";
    if (::write(m_in, read.data(), read.size()) != ssize_t(read.size())) return;
    // The shell answers once the read is made, and holds it until it ends.
    std::string answer;
    char buffer[256];
    for (ssize_t n; answer.find('\n') == std::string::npos && (n = ::read(m_out, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, size_t(n));
    m_held = answer.rfind("held|", 0) == 0;
  }
  ~ReadHolder() {
    Release();
    if (m_out >= 0) ::close(m_out);
  }
  ReadHolder(const ReadHolder&) = delete;
  ReadHolder& operator=(const ReadHolder&) = delete;

  bool Held() const { return m_held; }
  // The shell's input ends: it ends, and its read with it.
  void Release() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  bool m_held = false;
};

// Ctrl-C once CreateLinks has asked for its last row (progress at 100%)
// stops nothing: oxgp says the tool had finished its rows, the run exits 0
// and every line is kept. The run is held at that point by another
// program's read of the output GeoPackage, which its commit waits for; it
// is let go once oxgp has taken the Ctrl-C.
TEST(CreateLinksCommits, CtrlCAfterTheLastRowSaysTheRunFinishedAndKeepsEveryLine) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("sqlite3");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_late_stop");
  const int points = 200;
  const std::string data = RingOfPoints(dir.path, points);
  ASSERT_FALSE(data.empty());
  const std::string gpkg = dir.path + "/out.gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", gpkg, data, "-where", "0", "-nln", "seed"}).status);
  ReadHolder holder(gpkg);
  ASSERT_TRUE(holder.Held());
  enum { kRunning, kInterrupted, kLetGo } step = kRunning;
  bool lastRowFirst = false;
  const ox::test::ProgramResult r =
      ox::test::RunProgram(LinksRun(data + "/pts", gpkg, "links"), {},
                           {{"OXGP_PROGRESS_SECONDS", std::string("0")}, {"OXGP_WAIT_SECONDS", std::string("300")}},
                           [&](pid_t pid, const ox::test::ProgramResult& sofar) {
                             const size_t waiting = sofar.err.find("\nwaiting: ");
                             if (step == kRunning && waiting != std::string::npos) {
                               // Held at its commit: interrupted only once past its last row, else let go at once.
                               lastRowFirst = sofar.err.rfind("progress: ", waiting) ==
                                              sofar.err.rfind("\nprogress: 100% Creating links...\n", waiting) + 1;
                               if (lastRowFirst) {
                                 ::kill(pid, SIGINT);
                                 step = kInterrupted;
                               } else {
                                 holder.Release();
                                 step = kLetGo;
                               }
                             }
                             if (step == kInterrupted && Has(sofar.err, "oxgp: asking the tool to stop")) {
                               holder.Release();
                               step = kLetGo;
                             }
                           });
  holder.Release();
  EXPECT_TRUE(lastRowFirst) << r.err;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string path = std::filesystem::canonical(gpkg).string();
  EXPECT_EQ((std::vector<std::string>{
                "waiting: another program is writing '" + path + "'; waiting up to 300 seconds (OXGP_WAIT_SECONDS)", "",
                "oxgp: asking the tool to stop (Ctrl-C again to quit at once)",
                "oxgp: CreateLinks had finished its rows when Ctrl-C came; it ran to its end"}),
            ErrLines(r.err));
  EXPECT_TRUE(Has(r.out, "output_fc = " + gpkg + "/links\n")) << r.out;
  const std::string info = Ogrinfo({gpkg, "-sql", "SELECT COUNT(*) AS n, SUM(FROM_ID) AS f FROM links"});
  EXPECT_TRUE(Has(info, "n (Integer) = " + std::to_string(points) + "\n")) << info;
  EXPECT_TRUE(Has(info, "f (Integer) = " + std::to_string(points * (points - 1) / 2) + "\n")) << info;
}

// A run that waited for another program writing its output GeoPackage
// until OXGP_WAIT_SECONDS ran out ends with a line naming the database held
// and the wait, not the parameters.
TEST(CreateLinksCommits, AWaitThatRanOutEndsNamingTheDatabaseHeld) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("sqlite3");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_held");
  const std::string data = RingOfPoints(dir.path, 40);
  ASSERT_FALSE(data.empty());
  const std::string gpkg = dir.path + "/out.gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", gpkg, data, "-where", "0", "-nln", "seed"}).status);
  ReadHolder writer(gpkg, true);
  ASSERT_TRUE(writer.Held());
  const ox::test::ProgramResult r =
      ox::test::RunProgram(LinksRun(data + "/pts", gpkg, "links"), {}, {{"OXGP_WAIT_SECONDS", std::string("2")}});
  writer.Release();
  EXPECT_EQ(1, r.status) << r.out << r.err;
  const std::vector<std::string> lines = ErrLines(r.err);
  ASSERT_FALSE(lines.empty());
  const std::string path = std::filesystem::canonical(gpkg).string();
  // The time waited is the setting, and what the last sleep overran it by on
  // a busy machine (a tenth of a second is shown).
  EXPECT_TRUE(std::regex_match(lines.back(),
                               std::regex("oxgp: CreateLinks failed: another program is writing '" + RegexQuoted(path) +
                                          "' \\(waited 2(\\.[0-9])? seconds for it\\) \\(0x80070057\\)")))
      << r.err;
  EXPECT_FALSE(Has(Ogrinfo({gpkg, "-so"}), ": links")) << r.err;
}

// A run that waits twice, for another program's write as it begins and for
// another's read as it commits, waits no longer than OXGP_WAIT_SECONDS in
// all, and says how long it waited. The first wait alone takes longer than
// what a busy machine and the sanitizers add to a run.
TEST(CreateLinksCommits, TwoWaitsTogetherTakeNoLongerThanTheSetting) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("sqlite3");
  oxtools::SetUpProcess();
  ox::fixtures::TempDir dir("links_twice");
  const std::string data = RingOfPoints(dir.path, 40);
  ASSERT_FALSE(data.empty());
  const std::string gpkg = dir.path + "/out.gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", gpkg, data, "-where", "0", "-nln", "seed"}).status);
  ReadHolder reader(gpkg);
  ReadHolder writer(gpkg, true);
  ASSERT_TRUE(reader.Held());
  ASSERT_TRUE(writer.Held());
  const auto started = std::chrono::steady_clock::now();
  std::thread letWriterGo([&] {
    std::this_thread::sleep_for(std::chrono::seconds(17));
    writer.Release();
  });
  const ox::test::ProgramResult r =
      ox::test::RunProgram(LinksRun(data + "/pts", gpkg, "links"), {}, {{"OXGP_WAIT_SECONDS", std::string("20")}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  letWriterGo.join();
  reader.Release();
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_GE(seconds, 17.0) << r.err;
  EXPECT_LT(seconds, 35.0) << r.err;
  const std::vector<std::string> lines = ErrLines(r.err);
  ASSERT_FALSE(lines.empty());
  const std::string path = std::filesystem::canonical(gpkg).string();
  EXPECT_TRUE(std::regex_match(lines.back().substr(0, lines.back().rfind(" (0x")),
                               std::regex("oxgp: CreateLinks failed: another program is writing '" + RegexQuoted(path) +
                                          "' \\(waited 20(\\.[0-9])? seconds for it\\)")))
      << r.err;
  EXPECT_EQ(1u, Count(r.err, "waiting: ")) << r.err;
}

// Lines written into a shapefile that cannot grow, on a truly full disk (a
// small file system of its own) or at a per-file size limit: the run fails
// with the disk's reason and the count of lines it kept (whole groups: none
// at the shipped group size before the first), and the shapefile holds just
// those, its three files agreeing, every line read back by GDAL. Each is a
// test of its own, so that each stays short under the sanitizers.
struct ShapefileNoRoom {
  const char* name;
  size_t diskKb;      // a file system of this size, else a per-file limit of 100 KB
  const char* group;  // rows a commit, when not the default
  long kept;          // -1: a whole number of groups
  const char* reason;
};

void PrintTo(const ShapefileNoRoom& c, std::ostream* os) { *os << c.name; }

class CreateLinksNoRoomTest : public ::testing::TestWithParam<ShapefileNoRoom> {};

TEST_P(CreateLinksNoRoomTest, AShapefileThatCannotGrowKeepsTheGroupsTheRunSays) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("unshare");
  oxtools::SetUpProcess();
  const ShapefileNoRoom& c = GetParam();
  SCOPED_TRACE(c.name);
  ox::fixtures::TempDir dir("links_disk");
  const int points = 3000;
  const std::string data = RingOfPoints(dir.path, points);
  ASSERT_FALSE(data.empty());
  const std::string mount = dir.path + "/disk", kept = dir.path + "/kept";
  std::filesystem::create_directories(mount);
  std::filesystem::create_directories(kept);
  std::vector<ox::test::EnvSetting> env;
  if (c.group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(c.group)});
  const std::vector<std::string> run{
      ox::test::BinDir() + "/oxgp", "CreateLinks",          "input_point_fc=" + data + "/pts", "input_join_field=ID",
      "input_from_field=FROM_ID",   "input_to_field=TO_ID", "output_location=" + mount,        "output_name=links"};
  ox::test::ProgramResult ran;
  if (c.diskKb) {
    ran = ox::test::RunProgram(ox::test::OnSmallDisk(c.diskKb, mount, kept, run), {}, env);
  } else {
    ran = ox::test::RunProgram(ox::test::WithFileSizeLimit(200, run), {}, env);
    for (const auto& file : std::filesystem::directory_iterator(mount))
      std::filesystem::rename(file.path(), kept + "/" + file.path().filename().string());
  }
  const std::string out = ran.out + ran.err;
  ASSERT_EQ(1, ran.status) << out;
  EXPECT_TRUE(Has(out, c.reason)) << out;
  const size_t at = out.find(" stored before the failure.");
  ASSERT_NE(std::string::npos, at) << out;
  const long said = std::atol(out.c_str() + out.rfind("error: ", at) + 7);
  if (c.kept >= 0) {
    EXPECT_EQ(c.kept, said);
  } else {
    EXPECT_GT(said, 0);
    EXPECT_EQ(0, said % 100) << said;
  }
  const std::string n = std::to_string(said);
  EXPECT_EQ("shp " + n + ", shx " + n + ", dbf " + n, ox::fixtures::ShapefileRecords(kept + "/links"));
  const std::string info = Ogrinfo({kept, "-sql", "SELECT COUNT(*) AS n FROM links"});
  EXPECT_TRUE(Has(info, "n (Integer) = " + n + "\n")) << info;
  // Every line read, attributes and shape, by GDAL's own program.
  const ox::test::ProgramResult lines =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", kept + "/links.shp", "-lco", "GEOMETRY=AS_WKT"});
  EXPECT_EQ(0, lines.status) << lines.err;
  EXPECT_EQ("", lines.err);
  EXPECT_EQ(size_t(said) + 1, size_t(std::count(lines.out.begin(), lines.out.end(), '\n')));
}

INSTANTIATE_TEST_SUITE_P(
    CreateLinksCommits, CreateLinksNoRoomTest,
    ::testing::Values(ShapefileNoRoom{"AFullDiskBeforeTheFirstGroup", 128, nullptr, 0, "No space left on device"},
                      ShapefileNoRoom{"AFullDiskInGroupsOf100", 128, "100", -1, "No space left on device"},
                      ShapefileNoRoom{"ASizeLimitInGroupsOf100", 0, "100", -1, "File too large"}),
    [](const ::testing::TestParamInfo<ShapefileNoRoom>& param) { return std::string(param.param.name); });

// A disk that fills after a committed group stops the run: the lines GDAL
// reads are the ones the run says it kept, whole groups, the class's recorded
// count and spatial index agree with them, and the reason is the disk's. Into
// a GeoPackage of its own and into the one that holds the points (one
// connection, one transaction for both). With SQLite's page cache smaller than
// a group (as at the shipped group of 100,000 lines with the shipped cache),
// the full disk is met where the cache spills in the middle of a group: in the
// points' GeoPackage, by a search of the points that GDAL does not report
// (the points read through SQLite, as a class too large to hold is read).
// Each store and cache is a test of its own.
struct LinksFullDisk {
  const char* name;
  int points;         // as many links, each point to the next
  const char* group;  // lines a commit
  const char* cache;  // SQLite's page cache, when not the one the store takes
  long room;          // blocks of 512 bytes the output may grow by
  bool together;      // the lines go into the points' GeoPackage
};

void PrintTo(const LinksFullDisk& c, std::ostream* os) { *os << c.name; }

class CreateLinksFullDiskTest : public ::testing::TestWithParam<LinksFullDisk> {};

TEST_P(CreateLinksFullDiskTest, AFullDiskAfterACommittedGroupLeavesWholeGroupsThatAgree) {
  oxtools::SetUpProcess();
  const LinksFullDisk& c = GetParam();
  SCOPED_TRACE(c.name);
  ox::fixtures::TempDir dir("links_groups");
  const std::string data = RingOfPoints(dir.path, c.points);
  ASSERT_FALSE(data.empty());
  const std::string out = c.together ? data : dir.path + "/out.gpkg";
  if (!c.together) {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", out, data, "-where", "0", "-nln", "seed"}).status);
  }
  const long blocks = long(std::filesystem::file_size(out) / 512) + c.room;
  // The points are looked up through SQLite as those of a class too large to
  // hold in memory are: each search reads pages in the middle of a group.
  std::vector<ox::test::EnvSetting> env{{"OX_ROWS_PER_COMMIT", std::string(c.group)}, {"OX_HELD_ROWS", "0"}};
  if (c.cache) env.push_back({"OGR_SQLITE_PRAGMA", std::string("cache_size=") + c.cache});
  const ox::test::ProgramResult ran =
      ox::test::RunProgram(ox::test::WithFileSizeLimit(
                               blocks, {ox::test::BinDir() + "/oxgp", "CreateLinks", "input_point_fc=" + data + "/pts",
                                        "input_join_field=ID", "input_from_field=FROM_ID", "input_to_field=TO_ID",
                                        "output_location=" + out, "output_name=links"}),
                           {}, env);
  const std::string said = ran.out + ran.err;
  EXPECT_EQ(1, ran.status) << said;
  EXPECT_TRUE(Has(said, "disk I/O error")) << said;
  EXPECT_FALSE(Has(said, "no transaction is active")) << said;
  EXPECT_FALSE(Has(said, "readonly database")) << said;
  const size_t at = said.find(" stored before the failure.");
  ASSERT_NE(std::string::npos, at) << said;
  const long kept = std::atol(said.c_str() + said.rfind("error: ", at) + 7);
  EXPECT_GT(kept, 0) << said;
  EXPECT_LT(kept, c.points);
  EXPECT_EQ(0, kept % std::atol(c.group)) << said;
  const std::string n = std::to_string(kept) + "\n";
  EXPECT_TRUE(Has(Ogrinfo({out, "-sql", "SELECT COUNT(*) AS n FROM links"}), "n (Integer) = " + n));
  EXPECT_TRUE(Has(Ogrinfo({"-so", out, "links"}), "Feature Count: " + n));
  // No spatial index yet is one that agrees too: GDAL builds it at the run's end.
  const ox::test::ProgramResult index =
      ox::test::RunProgram({"ogrinfo", "-ro", "-q", out, "-sql", "SELECT COUNT(*) AS n FROM rtree_links_Shape"});
  EXPECT_TRUE(!Has(index.out, "n (Integer)") || Has(index.out, "n (Integer) = " + n)) << index.out;
}

INSTANTIATE_TEST_SUITE_P(
    CreateLinksCommits, CreateLinksFullDiskTest,
    ::testing::Values(LinksFullDisk{"groupsOf1000", 4000, "1000", nullptr, 600, false},
                      LinksFullDisk{"aCacheSmallerThanAGroup", 4000, "1000", "-64", 500, false},
                      LinksFullDisk{"thePointsGeoPackageGroupsOf1000", 4000, "1000", nullptr, 600, true},
                      LinksFullDisk{"thePointsGeoPackageACacheSmallerThanAGroup", 4000, "1000", "-64", 500, true}),
    [](const ::testing::TestParamInfo<LinksFullDisk>& param) { return param.param.name; });

}  // namespace
