// The demo's map of the made-up coast, made as make demo makes it: holdings
// from oxholdings, catalogs from oxcatalog, routes from a table tool, geodesic
// elements from oxelement, all drawn by oxmap with the demo's GeoSym rules
// and style. Checked through the display's records: every layer draws with
// its own symbols, none with GeoSym's error symbols.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"

#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

using namespace oxlayer_test;

namespace {

void SetSetting(const std::wstring& key, const std::wstring& value, const std::wstring& data) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\VESK\\" + key).c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  RegSetValueExW(k, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 DWORD((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

struct Record {
  std::string group, op, line;
};

std::vector<Record> Records(const std::string& path) {
  std::vector<Record> records;
  std::ifstream in(path);
  static const std::regex head(R"re(^\{"seq":\d+,"group":"([^"]*)","op":"(\w+)")re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, head)) records.push_back({m[1], m[2], line});
  }
  return records;
}

// The servers the catalogs are made with.
void UseCatalogServers() {
  RegisterAll();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
}

// The servers the demo draws with, and the demo's GeoSym rules and style.
void UseDemoServersRulesAndStyle(const std::string& samples) {
  ASSERT_NO_FATAL_FAILURE(UseCatalogServers());
  for (const char* server : {"OXGeoSymRenderer", "OXGeometry", "GpOXFunctions", "OxvaraProduct"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
  // The renderer's style lies in "styles" below the install folder.
  SetSetting(L"Velmaro", L"InstallDir", Widen(samples + "/geosym"));
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", Widen(samples + "/geosym/Rules"));
}

double Number(const std::string& text) { return std::stod(text); }

}  // namespace

TEST(DemoMap, DrawsEveryLayerWithItsOwnSymbolsAndNoErrorSymbol) {
  const std::string samples = std::string(OX_SOURCE_DIR) + "/samples";
  ASSERT_NO_FATAL_FAILURE(UseCatalogServers());

  ox::fixtures::TempDir dir{"demomap"};
  const std::string bin = ox::test::BinDir(), catalogs = dir.path + "/catalogs.gpkg";
  auto run = [&](std::vector<std::string> args) {
    args[0] = bin + "/" + args[0];
    const ox::test::ProgramResult r = ox::test::RunProgram(args);
    EXPECT_EQ(0, r.status) << args[0] << ": " << r.err << r.out;
    return r.out;
  };
  // The holdings as oxholdings writes them (the map shows no RPF frames), kept
  // once per build of it.
  for (const char* kind : {"dted", "vpf"}) {
    std::string written;
    ASSERT_NO_FATAL_FAILURE(written = WrittenHoldings(kind));
    const ox::test::ProgramResult copied = ox::test::RunProgram({"cp", "-a", written + "/.", dir.path + "/holdings"});
    ASSERT_EQ(0, copied.status) << copied.err;
  }
  // The catalogs, one after the other in their GeoPackage, beside the
  // registering of the other servers, the routes and each element: each a
  // host start of seconds under the sanitizers.
  std::string statistics;
  std::thread catalogued([&] {
    statistics = run(
        {"oxcatalog", "create", "--kind", "dted", "--statistics", catalogs, "dted_cells", dir.path + "/holdings/dted"});
    run({"oxcatalog", "create", "--kind", "vpf", catalogs, "vpf_libraries", dir.path + "/holdings/vpf"});
  });
  UseDemoServersRulesAndStyle(samples);
  std::thread ellipse([&] {
    run({"oxelement", "ellipse", "--rgb", "200", "60", "160", "-o", dir.path + "/ellipse.element", "44.12", "7.55",
         "16000", "7000", "70"});
  });
  std::thread polygon([&] {
    run({"oxelement", "polygon", "--rgb", "220", "120", "20", "-o", dir.path + "/polygon.element", "44.1", "6.2",
         "44.06", "6.42", "44.2", "6.3"});
  });
  run({"oxgp", "TableToGeodesyLine", "input_table=" + samples + "/harbour-routes.csv",
       "output_fc=" + dir.path + "/routes.shp", "coord_format_type=Decimal Degrees", "input_start_field_1=LAT",
       "input_start_field_2=LON", "input_distance_field=DIST", "input_distance_units=Kilometers",
       "input_azimuth_field=AZ"});
  ellipse.join();
  polygon.join();
  catalogued.join();
  ASSERT_FALSE(HasFatalFailure());
  const std::string rec = dir.path + "/map.jsonl";
  run({"oxmap",
       "--size",
       "900",
       "900",
       "--srs",
       "4326",
       "--datasets",
       "DTED Level 0;DTED Level 1",
       "--footprints",
       "none",
       "OXLayer.OXDtedLayer=" + catalogs + "/dted_cells",
       "--footprints",
       "none",
       "--renderer",
       "OXGeoSymRenderer.GeoSymRenderer",
       "OXLayer.OXVectorLayer=" + catalogs + "/vpf_libraries",
       dir.path + "/routes.shp",
       "--element",
       dir.path + "/ellipse.element",
       "--element",
       dir.path + "/polygon.element",
       "--record",
       rec,
       "-o",
       dir.path + "/map.png"});
  const std::vector<Record> records = Records(rec);
  ASSERT_FALSE(records.empty());

  // No error symbol: GeoSym's stand-ins for missing rules and symbols are red.
  for (const Record& r : records) EXPECT_EQ(std::string::npos, r.line.find("#ff0000")) << r.line.substr(0, 300);

  // The elevation: every cell of both levels, stretched between the statistics oxcatalog kept.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(statistics, m, std::regex(R"(values (-?[0-9.]+) to (-?[0-9.]+))"))) << statistics;
  const double lowest = std::stod(m[1]), highest = std::stod(m[2]);
  EXPECT_EQ(0, lowest) << "the sea";
  EXPECT_GT(highest, 1500);
  size_t rasters = 0;
  static const std::regex stretch(R"re("stretch":\{[^}]*"min":(-?[0-9.e+]+),"max":(-?[0-9.e+]+))re");
  for (const Record& r : records)
    if (r.op == "raster") {
      ++rasters;
      EXPECT_EQ("dted_cells", r.group);
      ASSERT_TRUE(std::regex_search(r.line, m, stretch));
      EXPECT_EQ(lowest, std::stod(m[1]));
      EXPECT_EQ(highest, std::stod(m[2]));
    }
  EXPECT_EQ(6u, rasters) << "four cells of level 0, two of level 1";

  // Each feature class of the libraries with the symbol its rules give it
  // (class and colour of the style's symbol), its labels as text.
  struct Expected {
    const char* group;
    const char* op;
    const char* symbol;  // a piece of the drawing record's symbol
  };
  const Expected expected[] = {
      {"Road Line [west]", "polyline", "\"color\":\"#f08030\""},
      {"Road Line [east]", "polyline", "\"color\":\"#f08030\""},
      {"Railroad Line [west]", "polyline", "\"style\":1,\"width\":1.4,\"color\":\"#ffffff\""},
      {"Railroad Line [east]", "polyline", "\"style\":1,\"width\":1.4,\"color\":\"#ffffff\""},
      {"Bridge Point [east]", "point", "\"color\":\"#303030\""},
      {"Water Course Line [west]", "polyline", "\"color\":\"#2a64d0\""},
      {"Water Course Line [east]", "polyline", "\"color\":\"#2a64d0\""},
      {"Inland Water Area [west]", "polygon", "\"color\":\"#8cc4ee\""},
      {"Coastline [west]", "polyline", "\"color\":\"#5a4028\""},
      {"Coastline [east]", "polyline", "\"color\":\"#5a4028\""},
      {"Coastline [gen07a]", "polyline", "\"color\":\"#5a4028\""},
      {"Built-Up Area Point [west]", "point", "\"color\":\"#202020\""},
      {"Built-Up Area Point [east]", "point", "\"color\":\"#202020\""},
      {"Built-Up Area Point [west]", "text", "\"text\":\"Porto Vell\""},
      {"Sea Area [gen07a]", "polygon", "\"color\":\"#c4e0f4\""},
      {"Lights [gen07a]", "point", "\"color\":\"#c01818\""},
      {"Lights [gen07a]", "text", "\"text\":\"Cap Negre\""},
      {"Hazard Points [gen07a]", "point", "\"style\":2"},
      {"Soundings [gen07a]", "text", "\"text\":\""},
      {"Soundings [gen07a]", "point", "\"color\":\"#002890\""},  // the drying height's underbar
  };
  for (const Expected& e : expected) {
    bool found = false;
    for (const Record& r : records)
      found = found || (r.group == e.group && r.op == e.op && r.line.find(e.symbol) != std::string::npos);
    EXPECT_TRUE(found) << e.group << " " << e.op << " " << e.symbol;
  }
  // Nothing else of the libraries draws, no outline of a library or tile across the map either.
  std::set<std::string> groups;
  for (const Record& r : records)
    if (r.op != "setSymbol") groups.insert(r.group);
  EXPECT_EQ(0u, groups.count("Footprints"));
  for (const std::string& g : groups) {
    if (g.find(" [") == std::string::npos) continue;
    bool listed = false;
    for (const Expected& e : expected) listed = listed || g == e.group;
    EXPECT_TRUE(listed) << g;
  }

  // The table tool's routes, then the two elements in their colours, over everything else.
  size_t routes = 0, lastLayer = 0, firstElement = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.group == "routes" && r.op == "polyline") ++routes;
    if (!r.group.empty() && r.op != "setSymbol") lastLayer = i;
    if (r.group.empty() && r.op == "polygon" && firstElement == records.size()) firstElement = i;
  }
  EXPECT_EQ(3u, routes);
  std::string elements;
  for (size_t i = firstElement; i < records.size(); ++i)
    if (records[i].op == "polygon")
      elements += records[i].line.find("#c83ca0") != std::string::npos   ? "ellipse "
                  : records[i].line.find("#dc7814") != std::string::npos ? "polygon "
                                                                         : "other ";
  EXPECT_EQ("ellipse polygon ", elements);
  EXPECT_LT(lastLayer, firstElement);
}

// The demo's close-up chart: a drying height draws its underbar under the
// digit, as on a chart, each layer of the style's marker in its place after
// the renderer's offset; no error symbol anywhere.
TEST(DemoMap, TheDryingHeightsUnderbarSitsUnderItsDigit) {
  const std::string samples = std::string(OX_SOURCE_DIR) + "/samples";
  UseDemoServersRulesAndStyle(samples);
  ox::fixtures::TempDir dir{"demochart"};
  const std::string chart = dir.path + "/chart.gpkg";
  GDALAllRegister();
  for (const auto& [source, name] : {std::pair<std::string, const char*>{samples + "/chart-lines.geojson", "lines"},
                                     {samples + "/chart-points.geojson", "points"}}) {
    GDALDatasetH in = GDALOpenEx(source.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, in) << source;
    std::vector<const char*> args = {"-nln", name};
    if (std::string(name) == "points") args.push_back("-update");
    args.push_back(nullptr);
    GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(const_cast<char**>(args.data()), nullptr);
    int failed = 0;
    GDALDatasetH out = GDALVectorTranslate(chart.c_str(), nullptr, 1, &in, options, &failed);
    GDALVectorTranslateOptionsFree(options);
    GDALClose(in);
    ASSERT_NE(nullptr, out);
    GDALClose(out);
  }
  const std::string rec = dir.path + "/geosym.jsonl";
  const ox::test::ProgramResult run = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxmap", "--size", "800", "600", "--extent", "6.9", "44.28", "7.25", "44.52", "--renderer",
       "OXGeoSymRenderer.GeoSymRenderer", chart + "/lines", "--renderer", "OXGeoSymRenderer.GeoSymRenderer",
       chart + "/points", "--record", rec, "-o", dir.path + "/geosym.png"});
  ASSERT_EQ(0, run.status) << run.err << run.out;
  const std::vector<Record> records = Records(rec);
  ASSERT_FALSE(records.empty());
  for (const Record& r : records) EXPECT_EQ(std::string::npos, r.line.find("#ff0000")) << r.line.substr(0, 300);

  // The one underbar: the sounding of 0.6 m, drawn as its digit and tenth.
  static const std::regex device(R"re("device":\{[^}]*"xy":\[(-?[0-9.e+]+),(-?[0-9.e+]+)\])re");
  static const std::regex box(R"re("box":\[(-?[0-9.e+]+),(-?[0-9.e+]+),(-?[0-9.e+]+),(-?[0-9.e+]+)\])re");
  static const std::regex whole(R"re(\],"xOffset":(-?[0-9.e+]+),"yOffset":(-?[0-9.e+]+)\},"geometry")re");
  static const std::regex layer(
      R"re(\{"class":"SimpleMarkerSymbol","style":1,"size":([0-9.e+]+),"color":"#002890","angle":0,"xOffset":(-?[0-9.e+]+),"yOffset":(-?[0-9.e+]+),)re");
  std::vector<const Record*> underbars, digits;
  for (const Record& r : records) {
    if (r.op == "point" && r.line.find("#002890") != std::string::npos) underbars.push_back(&r);
    if (r.op == "text" && r.line.find("\"text\":\"0\"") != std::string::npos) digits.push_back(&r);
  }
  ASSERT_EQ(1u, underbars.size());
  ASSERT_EQ(1u, digits.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(underbars[0]->line, m, device)) << underbars[0]->line;
  const double x = Number(m[1]), y = Number(m[2]);
  ASSERT_TRUE(std::regex_search(digits[0]->line, m, device)) << digits[0]->line;
  EXPECT_NEAR(x, Number(m[1]), 1e-6) << "drawn at the sounding";
  EXPECT_NEAR(y, Number(m[2]), 1e-6) << "drawn at the sounding";
  ASSERT_TRUE(std::regex_search(digits[0]->line, m, box)) << digits[0]->line;
  const double left = Number(m[1]), right = Number(m[3]), bottom = Number(m[4]);
  // The renderer's offset moves the whole marker; its layers keep theirs.
  ASSERT_TRUE(std::regex_search(underbars[0]->line, m, whole)) << underbars[0]->line;
  EXPECT_EQ(0, Number(m[1]));
  EXPECT_EQ(7, Number(m[2]));
  const double k = 96.0 / 72.0;  // pixels a point
  double barLeft = HUGE_VAL, barRight = -HUGE_VAL, barTop = HUGE_VAL, barBottom = -HUGE_VAL;
  size_t squares = 0;
  const std::string& line = underbars[0]->line;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), layer); it != std::sregex_iterator(); ++it, ++squares) {
    const double half = Number((*it)[1]) / 2, cx = x + Number((*it)[2]) * k, cy = y - (7 + Number((*it)[3])) * k;
    barLeft = std::min(barLeft, cx - half * k);
    barRight = std::max(barRight, cx + half * k);
    barTop = std::min(barTop, cy - half * k);
    barBottom = std::max(barBottom, cy + half * k);
  }
  ASSERT_GT(squares, 0u) << line;
  // Below the digit's text box, so below its baseline, and close under it.
  EXPECT_GT(barTop, bottom);
  EXPECT_LT(barTop - bottom, 3 * k);
  EXPECT_GT(barBottom - barTop, 0.5 * k) << "a bar, not a hairline";
  // Under the digit: centred on it, about its width.
  EXPECT_NEAR((left + right) / 2, (barLeft + barRight) / 2, 0.5);
  EXPECT_GT(barRight - barLeft, 0.6 * (right - left));
  EXPECT_LT(barRight - barLeft, 1.6 * (right - left));
}
