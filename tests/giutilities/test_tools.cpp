// The six table tools: their parameter tables, validation's enable rule, and
// runs through oxgp on tables in every notation and workspace kind, checked
// with GeographicLib's programs and read back with ogrinfo.
#include <TableTools.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "enginetest.h"
#include "pgcluster.h"

namespace {

using enginetest::EngineTest;
using Vertices = EngineTest::Vertices;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TableToolsTest : public EngineTest {
 protected:
  static CComPtr<IGPFunction> Tool(const wchar_t* name) {
    CComPtr<IGPFunctionFactory> factory;
    EXPECT_EQ(S_OK, factory.CoCreateInstance(CLSID_GpOxFunctionFactory));
    CComPtr<IGPFunction> tool;
    EXPECT_EQ(S_OK, factory->GetFunction(CComBSTR(name), &tool)) << gpoxtest::Narrow(name);
    return tool;
  }

  // Places with whole seconds, in every notation: DMS from the seconds, the
  // rest from GeoConvert. Columns: NAME, LAT, LON, DMS, DMSLAT, DMSLON, UTM,
  // MGRS, then the extra columns given.
  struct Place {
    std::string name;
    int latSeconds, lonSeconds;  // signed seconds of arc
  };
  static std::vector<Place> Places() {
    return {{"Ottawa", 45 * 3600 + 25 * 60 + 15, -(75 * 3600 + 41 * 60 + 50)},
            {"Sydney", -(33 * 3600 + 52 * 60 + 7), 151 * 3600 + 12 * 60 + 33},
            {"Honolulu", 21 * 3600 + 18 * 60 + 25, -(157 * 3600 + 51 * 60 + 30)},
            {"Auckland", -(36 * 3600 + 50 * 60 + 55), 174 * 3600 + 45 * 60 + 48}};
  }
  static std::string Dms(int seconds, int width, char positive, char negative) {
    const int a = std::abs(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%02d%02d%c", width, a / 3600, (a / 60) % 60, a % 60,
                  seconds < 0 ? negative : positive);
    return text;
  }
  static std::string GeoText(const Place& p) {
    return Dms(p.latSeconds, 2, 'N', 'S') + " " + Dms(p.lonSeconds, 3, 'E', 'W');
  }
  // GeoConvert's decimal degrees "lat lon" for a location text.
  static std::pair<double, double> Degrees(const std::string& text) {
    std::istringstream in(Oracle({"GeoConvert", "-p", "9"}, text));
    double lat = 0, lon = 0;
    in >> lat >> lon;
    return {lat, lon};
  }
  static std::string OracleDms(const Place& p) {
    auto part = [](int s, char pos, char neg) {
      const int a = std::abs(s);
      return std::to_string(a / 3600) + "d" + std::to_string((a / 60) % 60) + "'" + std::to_string(a % 60) + "\"" +
             (s < 0 ? neg : pos);
    };
    return part(p.latSeconds, 'N', 'S') + " " + part(p.lonSeconds, 'E', 'W');
  }
  // A place's texts in each notation, and where GeoConvert reads each of them.
  struct Texts {
    std::string cells;                                    // LAT,LON,DMS,DMSLAT,DMSLON,UTM,MGRS
    std::map<std::string, std::pair<double, double>> at;  // notation -> (lat, lon)
  };
  static Texts TextsOf(const Place& p) {
    Texts t;
    const std::string oracle = OracleDms(p);
    const auto dms = Degrees(oracle);
    std::string mgrs = Oracle({"GeoConvert", "-m", "-p", "0"}, oracle);
    mgrs = mgrs.substr(0, mgrs.find_first_of("\r\n"));
    std::istringstream utm(Oracle({"GeoConvert", "-u", "-p", "0"}, oracle));
    std::string zone, easting, northing;
    utm >> zone >> easting >> northing;
    // The zone with the band letter of the MGRS text, as the coordinate tool reads it.
    const std::string number = zone.substr(0, zone.size() - 1);
    const std::string utmText = number + mgrs.substr(2, 1) + " " + easting + " " + northing;
    char degrees[64], spaced[64];
    std::snprintf(degrees, sizeof degrees, "%.9f,%.9f", dms.first, dms.second);
    std::snprintf(spaced, sizeof spaced, "%.9f %.9f", dms.first, dms.second);
    t.cells = std::string(degrees) + ",\"" + GeoText(p) + "\"," + Dms(p.latSeconds, 2, 'N', 'S') + "," +
              Dms(p.lonSeconds, 3, 'E', 'W') + ",\"" + utmText + "\"," + mgrs;
    t.at["Decimal Degrees"] = Degrees(spaced);
    t.at["DMS 1 Field"] = t.at["DMS 2 Field"] = dms;
    t.at["UTM"] = Degrees(zone + " " + easting + " " + northing);
    t.at["MGRS"] = Degrees(mgrs);
    return t;
  }
  // Columns: NAME, the start place's texts, the next place's (E...), then the extra columns.
  std::string WritePlaces(const std::string& name, const std::string& extraHeader,
                          const std::vector<std::string>& extra) {
    std::vector<std::string> lines{"NAME,LAT,LON,DMS,DMSLAT,DMSLON,UTM,MGRS,ELAT,ELON,EDMS,EDMSLAT,EDMSLON,EUTM,EMGRS" +
                                   extraHeader};
    const std::vector<Place> places = Places();
    m_texts.clear();
    for (const Place& p : places) m_texts.push_back(TextsOf(p));
    for (size_t i = 0; i < places.size(); ++i)
      lines.push_back(places[i].name + "," + m_texts[i].cells + "," + m_texts[(i + 1) % places.size()].cells +
                      (i < extra.size() ? "," + extra[i] : std::string()));
    return WriteCsv(name, lines);
  }
  std::vector<Texts> m_texts;

  // The coordinate parameters of a notation: field 1, field 2.
  static std::pair<std::string, std::string> Fields(const std::string& notation) {
    if (notation == "Decimal Degrees") return {"LAT", "LON"};
    if (notation == "DMS 1 Field") return {"DMS", "DMS"};
    if (notation == "DMS 2 Field") return {"DMSLAT", "DMSLON"};
    if (notation == "UTM") return {"UTM", "UTM"};
    return {"MGRS", "MGRS"};
  }
  static const std::vector<std::string>& Notations() {
    static const std::vector<std::string> all{"Decimal Degrees", "DMS 1 Field", "DMS 2 Field", "UTM", "MGRS"};
    return all;
  }
  static bool Near(std::pair<double, double> v, std::pair<double, double> latLon, double tolerance) {
    return std::fabs(std::remainder(v.first - latLon.second, 360.0)) < tolerance &&
           std::fabs(v.second - latLon.first) < tolerance;
  }
};

// ---------------------------------------------------------------------------
// Parameter tables.

struct ParamRow {
  const char* name;
  const char* type;  // data type display name
  bool required, enabled;
  const char* def;  // default text, "" for none
};

std::vector<ParamRow> Expect(const std::string& tool) {
  const std::vector<ParamRow> head{{"input_table", "Table View", true, true, ""},
                                   {"output_fc", "Feature Class", true, true, ""},
                                   {"coord_format_type", "String", true, true, "DMS 2 Field"}};
  std::vector<ParamRow> rows = head;
  auto add = [&](std::initializer_list<ParamRow> more) { rows.insert(rows.end(), more); };
  const ParamRow zoom{"input_zoom_to_extent", "Boolean", false, true, "false"},
      zoomUnion{"input_zoom_to_extent_union", "Boolean", false, true, "false"},
      omit{"input_omit_fields_list", "Multiple Value", false, true, ""};
  const ParamRow start1{"input_start_field_1", "Field", true, true, ""},
      start2{"input_start_field_2", "Field", true, false, ""};
  if (tool == "TableToPoint") {
    add({{"input_point_field_1", "Field", true, true, ""},
         {"input_point_field_2", "Field", true, true, ""},
         zoom,
         zoomUnion,
         omit});
  } else if (tool == "TableToLine") {
    add({start1,
         start2,
         {"input_end_field_1", "Field", true, true, ""},
         {"input_end_field_2", "Field", true, false, ""},
         zoom,
         zoomUnion,
         omit});
  } else if (tool == "TableToEllipse") {
    add({start1,
         start2,
         {"input_minor_axis_field", "Field", true, true, ""},
         {"input_major_axis_field", "Field", true, true, ""},
         {"input_axis_units", "String", true, true, "Nautical Miles"},
         {"input_axes_full_or_semi", "String", true, true, "Semi"},
         {"input_rotation_field", "Field", false, true, ""},
         {"input_rotation_units", "String", false, true, "Degrees"},
         zoom,
         zoomUnion,
         omit});
  } else if (tool == "TableToGeodesyLine") {
    add({start1,
         start2,
         {"input_distance_field", "Field", true, true, ""},
         {"input_distance_units", "String", true, true, "Nautical Miles"},
         {"input_azimuth_field", "Field", true, true, ""},
         {"input_azimuth_units", "String", true, true, "Degrees"},
         {"input_line_type", "String", true, true, "Geodesic"},
         zoom,
         zoomUnion,
         omit});
  } else {
    add({start1,
         start2,
         {"input_id_field", "Field", false, true, ""},
         {"input_sort_field", "Field", false, true, ""},
         zoom,
         zoomUnion});
  }
  return rows;
}

TEST_F(TableToolsTest, ParameterTablesInTheirOrder) {
  for (const wchar_t* name : {L"TableToPoint", L"TableToLine", L"TableToEllipse", L"TableToGeodesyLine",
                              L"TableToPolygon", L"TableToPolyline"}) {
    const std::string tool = gpoxtest::Narrow(name);
    CComPtr<IGPFunction> function = Tool(name);
    ASSERT_TRUE(function) << tool;
    CComBSTR metadata;
    function->get_MetadataFile(&metadata);
    EXPECT_EQ(std::wstring(name) + L"_ox.xml", gpoxtest::Text(metadata));
    CComPtr<IArray> params;
    ASSERT_EQ(S_OK, function->get_ParameterInfo(&params));
    const std::vector<ParamRow> expected = Expect(tool);
    LONG count = 0;
    params->get_Count(&count);
    ASSERT_EQ(LONG(expected.size()), count) << tool;
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IUnknown> element;
      params->get_Element(i, &element);
      CComQIPtr<IGPParameter> p(element);
      CComBSTR pname, typeName;
      p->get_Name(&pname);
      CComPtr<IGPDataType> type;
      p->get_DataType(&type);
      type->get_DisplayName(&typeName);
      veskGPParameterType ptype = veskGPParameterTypeRequired;
      veskGPParameterDirection direction = veskGPParameterDirectionInput;
      VARIANT_BOOL enabled = VARIANT_FALSE;
      LONG order = -1;
      p->get_ParameterType(&ptype);
      p->get_Direction(&direction);
      p->get_Enabled(&enabled);
      p->get_DisplayOrder(&order);
      CComPtr<IGPValue> value;
      p->get_Value(&value);
      const ParamRow& e = expected[size_t(i)];
      const std::string where = tool + " row " + std::to_string(i);
      EXPECT_EQ(e.name, gpoxtest::Narrow(gpoxtest::Text(pname))) << where;
      EXPECT_EQ(e.type, gpoxtest::Narrow(gpoxtest::Text(typeName))) << where;
      EXPECT_EQ(e.required ? veskGPParameterTypeRequired : veskGPParameterTypeOptional, ptype) << where;
      EXPECT_EQ(e.enabled ? VARIANT_TRUE : VARIANT_FALSE, enabled) << where;
      EXPECT_EQ(i, order) << where;
      EXPECT_EQ(i == 1 ? veskGPParameterDirectionOutput : veskGPParameterDirectionInput, direction) << where;
      EXPECT_EQ(e.def, gpoxtest::Narrow(gpoxtest::ValueText(value))) << where;
    }
  }
}

TEST_F(TableToolsTest, HelpListsTheKeywordsOfEachChoice) {
  ox::test::ProgramResult r = Oxgp({"help", "TableToGeodesyLine"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "keywords: Decimal Degrees | DMS 1 Field | DMS 2 Field | UTM | MGRS")) << r.out;
  EXPECT_TRUE(Has(r.out, "keywords: Meters | Kilometers | Miles | Nautical Miles | Feet | US Survey Feet")) << r.out;
  EXPECT_TRUE(Has(r.out, "keywords: Degrees | Mils | Rads | Grads")) << r.out;
  EXPECT_TRUE(Has(r.out, "keywords: Geodesic | Great Circle | Rhumb Line")) << r.out;
  r = Oxgp({"help", "TableToEllipse"});
  EXPECT_TRUE(Has(r.out, "keywords: Full | Semi")) << r.out;
}

// ---------------------------------------------------------------------------
// Validation.

TEST_F(TableToolsTest, OneFieldNotationsDisableAndFillTheSecondFields) {
  const std::string csv = WritePlaces("valid", "", {});
  CComPtr<IGPFunction> tool = Tool(L"TableToLine");
  ASSERT_TRUE(tool);
  struct Case {
    const wchar_t* notation;
    bool second;
  };
  for (const Case& c : {Case{L"DMS 1 Field", false}, Case{L"Decimal Degrees", true}, Case{L"MGRS", false},
                        Case{L"DMS 2 Field", true}, Case{L"dms 1 field", true}}) {
    CComPtr<IArray> params;
    tool->get_ParameterInfo(&params);
    enginetest::ToolAccess::SetText(params, 0, ox::fixtures::Bstr(csv));
    enginetest::ToolAccess::SetText(params, 1, ox::fixtures::Bstr(m_dir.path + "/lines.shp"));
    enginetest::ToolAccess::SetText(params, 2, c.notation);
    enginetest::ToolAccess::SetText(params, 3, L"DMS");
    enginetest::ToolAccess::SetText(params, 5, L"MGRS");
    CComPtr<IGPMessages> messages;
    ASSERT_EQ(S_OK, tool->Validate(params, VARIANT_TRUE, m_env, &messages)) << gpoxtest::Narrow(c.notation);
    for (LONG second : {4, 6}) {
      CComPtr<IGPParameter> p = enginetest::ToolAccess::Param(params, second);
      VARIANT_BOOL enabled = VARIANT_FALSE;
      p->get_Enabled(&enabled);
      EXPECT_EQ(c.second ? VARIANT_TRUE : VARIANT_FALSE, enabled) << gpoxtest::Narrow(c.notation) << second;
      CComPtr<IGPValue> v;
      p->get_Value(&v);
      if (!c.second) {
        EXPECT_EQ(second == 4 ? L"DMS" : L"MGRS", gpoxtest::ValueText(v));
      }
    }
  }
}

TEST_F(TableToolsTest, TooFewParametersAreRefusedWithTheirCount) {
  struct Case {
    const wchar_t* tool;
    std::wstring text;
  };
  for (const Case& c : {Case{L"TableToPolygon", L"Expected at least 9 Parameters - can't continue"},
                        Case{L"TableToPolyline", L"The tool expects 9 parameters but 8 were given."},
                        Case{L"TableToPoint", L"The tool expects 8 parameters but 7 were given."}}) {
    CComPtr<IGPFunction> tool = Tool(c.tool);
    CComPtr<IArray> params;
    tool->get_ParameterInfo(&params);
    LONG n = 0;
    params->get_Count(&n);
    params->Remove(n - 1);
    CComPtr<IGPMessages> messages;
    EXPECT_EQ(E_FAIL, tool->Validate(params, VARIANT_TRUE, m_env, &messages));
    std::vector<gpoxtest::Posted> posted = Read(messages);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(c.text, posted[0].text);
    EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  }
}

// ---------------------------------------------------------------------------
// Runs through oxgp.

// One tool in one notation.
struct NotationCase {
  const char* notation;
  const char* tool;
};
void PrintTo(const NotationCase& c, std::ostream* os) { *os << c.tool << " in " << c.notation; }

class TableToolsNotationTest : public TableToolsTest, public ::testing::WithParamInterface<NotationCase> {};

// Every tool in every notation, each a case of its own: the vertices stand
// where GeographicLib puts them.
TEST_P(TableToolsNotationTest, EveryToolInEveryNotationThroughOxgp) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  OX_REQUIRE_PROGRAM("GeodSolve");
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string notation = GetParam().notation, tool = GetParam().tool;
  const std::string csv = WritePlaces("places", ",MINOR,MAJOR,DIST,AZ,GRP,SEQ",
                                      {"10,20,500,30,g,2", "8,12,700,120,g,1", "6,9,900,250,g,3", "4,6,300,0,h,1"});
  const std::string gpkg = NewGeoPackage("all");
  const auto [f1, f2] = Fields(notation);
  std::vector<std::pair<double, double>> expected;
  for (size_t i = 0; i < 4; ++i) expected.push_back(m_texts[i].at[notation]);
  const double tolerance = notation == "UTM" || notation == "MGRS" ? 2e-5 : 1e-8;
  const std::vector<std::string> common{"input_table=" + csv, "coord_format_type=" + notation};
  auto run = [&](const std::string& layer, std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    args.insert(args.begin(), "output_fc=" + gpkg + "/" + layer);
    args.insert(args.begin(), tool);
    ox::test::ProgramResult r = Oxgp(args);
    EXPECT_EQ(0, r.status) << tool << " " << notation << "\n" << r.out << r.err;
    const std::string info = OgrInfo(gpkg, layer);
    return Shapes(info);
  };
  const std::string where = " in " + notation;

  if (tool == "TableToPoint") {
    const std::vector<Vertices> s = run("pt", {"input_point_field_1=" + f1, "input_point_field_2=" + f2});
    ASSERT_EQ(4u, s.size()) << where;
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(Near(s[i][0], expected[i], tolerance)) << "point " << i << where;
  } else if (tool == "TableToLine") {
    const std::vector<Vertices> s = run("ln", {"input_start_field_1=" + f1, "input_start_field_2=" + f2,
                                               "input_end_field_1=E" + f1, "input_end_field_2=E" + f2});
    ASSERT_EQ(4u, s.size()) << where;
    for (size_t i = 0; i < 4; ++i) {
      ASSERT_EQ(2u, s[i].size()) << where;
      EXPECT_TRUE(Near(s[i].front(), expected[i], tolerance)) << "line start " << i << where;
      EXPECT_TRUE(Near(s[i].back(), expected[(i + 1) % 4], tolerance)) << "line end " << i << where;
    }
  } else if (tool == "TableToGeodesyLine") {
    const std::vector<Vertices> s =
        run("gl", {"input_start_field_1=" + f1, "input_start_field_2=" + f2, "input_distance_field=DIST",
                   "input_distance_units=Kilometers", "input_azimuth_field=AZ"});
    ASSERT_EQ(4u, s.size()) << where;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(Near(s[i].front(), expected[i], tolerance)) << "geodesy line " << i << where;
      const double dist[] = {500e3, 700e3, 900e3, 300e3}, az[] = {30, 120, 250, 0};
      std::ostringstream q;
      q.precision(17);
      q << expected[i].first << " " << expected[i].second << " " << az[i] << " " << dist[i];
      std::istringstream end(Oracle({"GeodSolve", "-p", "9"}, q.str()));
      double lat2 = 0, lon2 = 0;
      end >> lat2 >> lon2;
      EXPECT_TRUE(Near(s[i].back(), {lat2, lon2}, 1e-6)) << "geodesy end " << i << where;
    }
  } else if (tool == "TableToEllipse") {
    const std::vector<Vertices> s =
        run("el", {"input_start_field_1=" + f1, "input_start_field_2=" + f2, "input_minor_axis_field=MINOR",
                   "input_major_axis_field=MAJOR", "input_axis_units=Kilometers", "input_rotation_field=AZ"});
    ASSERT_EQ(4u, s.size()) << where;
    std::string queries;
    for (const auto& [x, y] : s[1]) {
      std::ostringstream q;
      q.precision(12);
      q << expected[1].first << " " << expected[1].second << " " << y << " " << x << "\n";
      queries += q.str();
    }
    ox::test::ProgramResult inverse = ox::test::RunProgram({"GeodSolve", "-i", "-p", "3"}, queries);
    std::istringstream answers(inverse.out);
    double a1 = 0, a2 = 0, s12 = 0, longest = 0, shortest = 1e12;
    while (answers >> a1 >> a2 >> s12) {
      longest = std::max(longest, s12);
      shortest = std::min(shortest, s12);
    }
    EXPECT_NEAR(12000, longest, 30) << where;
    EXPECT_NEAR(8000, shortest, 30) << where;
  } else {
    const std::vector<Vertices> s = run(tool.substr(7), {"input_start_field_1=" + f1, "input_start_field_2=" + f2,
                                                         "input_id_field=GRP", "input_sort_field=SEQ"});
    // Group g in SEQ order: Sydney (1), Ottawa (2), Honolulu (3); then group h.
    ASSERT_GE(s.size(), 1u) << tool << where;
    bool foundAll = true;
    for (size_t i : {0u, 1u, 2u}) {
      bool found = false;
      for (const auto& v : s[0]) found = found || Near(v, expected[i], tolerance);
      foundAll = foundAll && found;
    }
    EXPECT_TRUE(foundAll) << tool << where;
    if (tool == "TableToPolyline") {
      EXPECT_TRUE(Near(s[0][0], expected[1], tolerance)) << where;
      EXPECT_TRUE(Near(s[0][1], expected[0], tolerance)) << where;
      EXPECT_TRUE(Near(s[0][2], expected[2], tolerance)) << where;
    }
  }
}

std::vector<NotationCase> NotationCases() {
  std::vector<NotationCase> cases;
  for (const char* notation : {"Decimal Degrees", "DMS 1 Field", "DMS 2 Field", "UTM", "MGRS"})
    for (const char* tool :
         {"TableToPoint", "TableToLine", "TableToGeodesyLine", "TableToEllipse", "TableToPolygon", "TableToPolyline"})
      cases.push_back({notation, tool});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Notations, TableToolsNotationTest, ::testing::ValuesIn(NotationCases()),
                         [](const ::testing::TestParamInfo<NotationCase>& c) {
                           std::string name = std::string(c.param.tool) + "_" + c.param.notation;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// Grouped rows: groups in the order of their ids' last rows, vertices in sort
// order, quotes in ids, a bad group skipped with row -1; without an id one
// shape, and a bad row there fails the run with its number.
TEST_F(TableToolsTest, GroupedRowsThroughOxgp) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = WriteCsv("groups", {"ID,SEQ,LAT,LON", "A,2,0,1", "O'Hara,1,5,5", "B,1,10,10", "A,1,0,0",
                                              "B,2,11,10", "Bad,1,95,0", "A,3,1,1", "B,3,11,11"});
  const std::string gpkg = NewGeoPackage("grouped");
  const std::vector<std::string> args{"input_table=" + csv, "coord_format_type=Decimal Degrees",
                                      "input_start_field_1=LAT", "input_start_field_2=LON"};
  auto run = [&](const std::string& tool, const std::string& layer, std::vector<std::string> more) {
    more.insert(more.begin(), args.begin(), args.end());
    more.insert(more.begin(), {tool, "output_fc=" + gpkg + "/" + layer});
    return Oxgp(more);
  };
  ox::test::ProgramResult r = run("TableToPolyline", "byid", {"input_id_field=ID", "input_sort_field=SEQ"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "warning: Row -1: no geometry could be built; the row is skipped.\n")) << r.err;
  const std::string info = OgrInfo(gpkg, "byid");
  // Last rows: O'Hara (2), Bad (6), A (7), B (8).
  const size_t ohara = info.find("ID (String) = O'Hara"), a = info.find("ID (String) = A"),
               b = info.find("ID (String) = B\n");
  EXPECT_TRUE(ohara < a && a < b && b != std::string::npos) << info;
  EXPECT_FALSE(Has(info, "= Bad")) << info;
  EXPECT_TRUE(Has(info, "LINESTRING ((0 0,1 0,1 1))")) << info;
  EXPECT_TRUE(Has(info, "LINESTRING ((10 10,10 11,11 11))")) << info;

  // One shape of the rows in sort order: the fourth row of SEQ 1 is bad. The
  // run fails and leaves the class it made in place without features; the
  // tool says nothing after the bad row, and oxgp names the class in a line
  // of its own after it. Only a run allowed to overwrite makes it again.
  const std::string bad = "warning: Row 4: no geometry could be built; the row is skipped.\n";
  const std::string left =
      "oxgp: the failed run left " + gpkg + "/all in place; a new run replaces it with --env overwriteOutput=true\n";
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwriting" : "new");
    r = run("TableToPolygon", "all",
            overwrite ? std::vector<std::string>{"input_sort_field=SEQ", "--env", "overwriteOutput=true"}
                      : std::vector<std::string>{"input_sort_field=SEQ"});
    EXPECT_EQ(1, r.status) << r.out;
    const size_t badAt = r.err.find(bad);
    ASSERT_NE(std::string::npos, badAt) << r.err;
    EXPECT_FALSE(Has(r.out, "All rows were read.")) << r.out;
    EXPECT_FALSE(Has(r.err, "stored before the failure")) << r.err;
    EXPECT_TRUE(Has(OgrInfo(gpkg, "all"), "Feature Count: 0\n")) << OgrInfo(gpkg, "all");
    if (!overwrite) {
      const size_t leftAt = r.err.find(left);
      EXPECT_TRUE(leftAt != std::string::npos && leftAt > badAt) << r.err;
      // Nothing of the tool's after the line that names the class.
      EXPECT_FALSE(Has(r.err.substr(leftAt + left.size()), "warning: ")) << r.err;
      EXPECT_FALSE(Has(r.err, "an output exists already")) << r.err;
    }
  }
  EXPECT_TRUE(Has(OgrInfo(gpkg, "byid"), "Feature Count: 3\n"));
}

// One kind of table read by one id field into one tool.
struct GroupedCase {
  const char* kind;
  const char* id;
  const char* tool;
};
void PrintTo(const GroupedCase& c, std::ostream* os) { *os << c.tool << " of " << c.kind << " by " << c.id; }

class TableToolsGroupedTest : public TableToolsTest, public ::testing::WithParamInterface<GroupedCase> {};

// Repeated, interleaved and unsorted ids, by a whole-number field and by a
// text field, from every kind of table, each kind, field and tool a case of its own:
// one shape per id in the order of each id's last row, its vertices in sort
// order, one message for the id with a bad row and no shape for it; the
// polygons hold the same vertices.
TEST_P(TableToolsGroupedTest, GroupedRowsFromEveryKindOfTable) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string kind = GetParam().kind;
  const char* const id = GetParam().id;
  const std::string tool = GetParam().tool;
  // Last rows: 4 (row 7, its row bad), 1 (row 8), 3 (row 9), 2 (row 10).
  const std::string csv =
      WriteCsv("interleaved", {"ID,K,SEQ,LAT,LON", "3,c,2,1,1", "1,a,3,2,1", "2,b,1,5,5", "3,c,1,1,0", "1,a,1,0,0",
                               "2,b,3,6,6", "4,d,1,95,0", "1,a,2,0,1", "3,c,3,2,2", "2,b,2,5,6"});
  std::string table = csv;
  if (kind == "dBASE") table = Ogr2Ogr(csv, "interleaved.dbf", "interleaved");
  if (kind == "GeoPackage") table = Ogr2Ogr(csv, "interleaved.gpkg", "rows") + "/rows";
  if (kind == "file geodatabase") table = Ogr2Ogr(csv, "interleaved.gdb", "rows") + "/rows";
  if (kind == "PostgreSQL") {
    ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster.error);
    cluster.Psql("gis", "CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester");
    const ox::test::ProgramResult loaded =
        ox::test::RunProgram({"ogr2ogr", "-oo", "AUTODETECT_TYPE=YES", "-lco", "SCHEMA=tester", "-lco", "LAUNDER=NO",
                              "-lco", "OVERWRITE=YES", "-nln", "interleaved", cluster.Gdal(), csv},
                             {}, {{"PGPASSWORD", cluster.password}});
    ASSERT_EQ(0, loaded.status) << loaded.err;
    const std::string conn = m_dir.path + "/grouped.conn";
    std::ofstream(conn) << "SERVER=" << cluster.dir << "\nPORT=" << cluster.kPort << "\nDATABASE=gis\nUSER=tester\n";
    table = conn + "/interleaved";
  }
  const std::vector<Vertices> lines{{{0, 0}, {1, 0}, {1, 2}}, {{0, 1}, {1, 1}, {2, 2}}, {{5, 5}, {6, 5}, {6, 6}}};
  const std::string gpkg = NewGeoPackage("grouped_kinds");
  {
    const std::string layer = "out";
    SCOPED_TRACE(kind + ", " + id + ", " + tool);
    const ox::test::ProgramResult r =
        Oxgp({tool, "input_table=" + table, "output_fc=" + gpkg + "/" + layer, "coord_format_type=Decimal Degrees",
              "input_start_field_1=LAT", "input_start_field_2=LON", std::string("input_id_field=") + id,
              "input_sort_field=SEQ"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::string bad = "warning: Row -1: no geometry could be built; the row is skipped.\n";
    const size_t first = r.err.find(bad);
    EXPECT_TRUE(first != std::string::npos && r.err.find(bad, first + 1) == std::string::npos) << r.err;
    const std::string info = OgrInfo(gpkg, layer);
    std::vector<std::string> ids;
    const std::regex idLine(std::string("\\n  ") + id + " \\((?:String|Integer|Integer64|Real)\\) = (\\w+)");
    for (std::sregex_iterator m(info.begin(), info.end(), idLine), end; m != end; ++m) ids.push_back((*m)[1]);
    const std::vector<std::string> order =
        std::string(id) == "ID" ? std::vector<std::string>{"1", "3", "2"} : std::vector<std::string>{"a", "c", "b"};
    EXPECT_EQ(order, ids) << info;
    const std::vector<Vertices> shapes = Shapes(info);
    ASSERT_EQ(lines.size(), shapes.size()) << info;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::string(tool) == "TableToPolyline") {
        EXPECT_EQ(lines[i], shapes[i]) << info;
      } else {
        Vertices ring = shapes[i];
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        Vertices expected = lines[i];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, ring) << info;
      }
    }
  }
}

std::vector<GroupedCase> GroupedCases() {
  std::vector<GroupedCase> cases;
  for (const char* kind : {"CSV", "dBASE", "GeoPackage", "file geodatabase", "PostgreSQL"})
    for (const char* id : {"ID", "K"})
      for (const char* tool : {"TableToPolyline", "TableToPolygon"}) cases.push_back({kind, id, tool});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tables, TableToolsGroupedTest, ::testing::ValuesIn(GroupedCases()),
                         [](const ::testing::TestParamInfo<GroupedCase>& c) {
                           std::string name = std::string(c.param.tool) + "_" + c.param.kind + "_by_" + c.param.id;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Id and sort fields named in any script, or with a keyword, a hyphen, a
// leading digit, a quote or a comma, from the tables that read a where clause
// each their own way: each group its own shape, its vertices in sort order.
// Each table, field pair and tool is a case of its own.
struct NamedCase {
  const char* label;
  const char* store;  // CSV, dBASE or GeoPackage
  const char* id;
  const char* sort;
  const char* tool;
};

class TableToolsNamedTest : public TableToolsTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(TableToolsNamedTest, GroupedRowsByFieldsOfAnyName) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const NamedCase& c = GetParam();
  const std::string store = c.store, id = c.id, tool = c.tool;
  // Groups a'1 "q" and b;2=%, their rows out of sort order.
  const std::string a = R"("a'1 ""q""",甲,)", b = "b;2=%,乙,";
  const std::string csv =
      WriteCsv("named", {"ид,番号,order,x-y,1st,S,LAT,LON", a + "3,3,3,3,1,1", b + "2,2,2,2,6,5", a + "1,1,1,1,0,0",
                         b + "1,1,1,1,5,5", a + "2,2,2,2,0,1", b + "3,3,3,3,6,6"});
  std::string table = csv;
  if (store == "dBASE") table = Ogr2Ogr(csv, "named.dbf", "named", {"-lco", "ENCODING=UTF-8"});
  if (store == "GeoPackage") {
    table = Ogr2Ogr(csv, "named.gpkg", "named rows") + "/named rows";
    const ox::test::ProgramResult renamed = ox::test::RunProgram(
        {"ogrinfo", m_dir.path + "/named.gpkg", "-sql", R"(ALTER TABLE "named rows" RENAME COLUMN S TO "o ""r"", d")"});
    ASSERT_EQ(0, renamed.status) << renamed.err;
  }
  const std::string out = NewGeoPackage("named_out");
  const std::string layer = "out";
  SCOPED_TRACE(table + ", " + id + ", " + c.sort + ", " + tool);
  const ox::test::ProgramResult r =
      Oxgp({tool, "input_table=" + table, "output_fc=" + out + "/" + layer, "coord_format_type=Decimal Degrees",
            "input_start_field_1=LAT", "input_start_field_2=LON", "input_id_field=" + id,
            "input_sort_field=" + std::string(c.sort)});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string info = OgrInfo(out, layer);
  const bool cyrillic = id == "ид";
  const size_t first = info.find(id + " (String) = " + (cyrillic ? "a'1 \"q\"" : "甲") + "\n"),
               second = info.find(id + " (String) = " + (cyrillic ? "b;2=%" : "乙") + "\n");
  EXPECT_TRUE(first < second && second != std::string::npos) << info;
  const std::vector<Vertices> shapes = Shapes(info);
  ASSERT_EQ(2u, shapes.size()) << info;
  if (tool == "TableToPolyline") {
    EXPECT_EQ((Vertices{{0, 0}, {1, 0}, {1, 1}}), shapes[0]) << info;
    EXPECT_EQ((Vertices{{5, 5}, {5, 6}, {6, 6}}), shapes[1]) << info;
  }
}

std::vector<NamedCase> NamedCases() {
  const NamedCase fields[] = {
      {"CSV_byCyrillicId_sortedByKeyword", "CSV", "ид", "order", nullptr},
      {"CSV_byCjkId_sortedByHyphenated", "CSV", "番号", "x-y", nullptr},
      {"dBASE_byCyrillicId_sortedByLeadingDigit", "dBASE", "ид", "1st", nullptr},
      {"GeoPackage_byCyrillicId_sortedByKeyword", "GeoPackage", "ид", "order", nullptr},
      {"GeoPackage_byCjkId_sortedByQuotesAndComma", "GeoPackage", "番号", R"(o "r", d)", nullptr}};
  std::vector<NamedCase> cases;
  for (const NamedCase& f : fields)
    for (const char* tool : {"TableToPolyline", "TableToPolygon"}) {
      NamedCase c = f;
      c.tool = tool;
      cases.push_back(c);
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, TableToolsNamedTest, ::testing::ValuesIn(NamedCases()),
                         [](const ::testing::TestParamInfo<NamedCase>& c) {
                           return std::string(c.param.tool) + "_" + c.param.label;
                         });

// A shapefile is named in any script and with quotes, blanks, '=', ';' and
// '%'; a name its files could not keep is refused before anything is written,
// and the shapefile whose name GDAL would have made of it stays as it was.
class TableToolsShapefileNameTest : public TableToolsTest {
 protected:
  void SetUp() override {
    TableToolsTest::SetUp();
    m_csv = WriteCsv("places", {"LAT,LON", "1,2", "3,4"});
    m_folder = m_dir.path + "/my 'shapes\" a=b;c%d";
    std::filesystem::create_directory(m_folder);
  }
  ox::test::ProgramResult Run(const std::string& name) {
    return Oxgp({"TableToPoint", "input_table=" + m_csv, "output_fc=" + m_folder + "/" + name + ".shp",
                 "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  }
  size_t Shapefiles() const {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) files += entry.path().extension() == ".shp";
    return files;
  }
  std::string m_csv, m_folder;
};

TEST_F(TableToolsShapefileNameTest, ShapefileNamesInAnyScriptAreKept) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  for (const std::string name : {"p 'q' x=1;y%", "точки 点 نقاط", "café", "1st-select"}) {
    SCOPED_TRACE(name);
    const ox::test::ProgramResult r = Run(name);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "output_fc = " + m_folder + "/" + name + ".shp\n")) << r.out;
    EXPECT_TRUE(Has(OgrInfo(m_folder + "/" + name + ".shp", name), "Feature Count: 2")) << name;
  }
  EXPECT_EQ(4u, Shapefiles());
}

// Each character a case of its own.
class TableToolsShapefileBadNameTest : public TableToolsShapefileNameTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(TableToolsShapefileBadNameTest, ShapefileNamesItsFilesCannotKeepAreRefused) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  ASSERT_EQ(0, Run("a_b").status);
  const auto before = std::filesystem::last_write_time(m_folder + "/a_b.dbf");
  const std::string bad = GetParam();
  const std::string name = "a" + bad + "b";
  const ox::test::ProgramResult r = Run(name);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "cannot hold the character '" + bad + "'")) << r.err;
  EXPECT_FALSE(Has(r.out, "output_fc =")) << r.out;
  EXPECT_TRUE(Has(OgrInfo(m_folder + "/a_b.shp", "a_b"), "Feature Count: 2"));
  EXPECT_EQ(before, std::filesystem::last_write_time(m_folder + "/a_b.dbf"));
  EXPECT_EQ(1u, Shapefiles());
}

std::string CharacterName(const ::testing::TestParamInfo<const char*>& c) {
  static const std::map<std::string, std::string> names{{"\"", "Quote"},   {":", "Colon"},    {"?", "QuestionMark"},
                                                        {"*", "Asterisk"}, {"<", "LessThan"}, {">", "GreaterThan"}};
  return names.at(c.param);
}

INSTANTIATE_TEST_SUITE_P(Characters, TableToolsShapefileBadNameTest, ::testing::Values("\"", ":", "?", "*", "<", ">"),
                         CharacterName);

// CSV columns typed from their values: vertices in numeric sort order, ids
// written with leading zeros kept apart, numeric ids selected by their text,
// and the location texts of the one-field notations read as they stand. Each
// table is a case of its own.
class TableToolsTypedCsvTest : public TableToolsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TableToolsTypedCsvTest, CsvColumnsAreTypedWithoutChangingTheirValues) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string which = GetParam();
  const std::string gpkg = NewGeoPackage("typed");
  auto run = [&](const std::string& csv, const std::string& layer, const std::string& notation,
                 std::vector<std::string> more) {
    std::vector<std::string> args{"TableToPolyline", "input_table=" + csv, "output_fc=" + gpkg + "/" + layer,
                                  "coord_format_type=" + notation};
    args.insert(args.end(), more.begin(), more.end());
    ox::test::ProgramResult r = Oxgp(args);
    EXPECT_EQ(0, r.status) << layer << "\n" << r.out << r.err;
    return OgrInfo(gpkg, layer);
  };
  const std::vector<std::string> dd{"input_start_field_1=LAT", "input_start_field_2=LON"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), dd.begin(), dd.end());
    return more;
  };

  if (which == "numeric sort keys") {
    // SEQ 1, 2, 3, 10 in that order, not 1, 10, 2, 3.
    const std::string seq = WriteCsv("seq", {"GRP,SEQ,LAT,LON", "7,1,0,0", "7,10,3,3", "7,2,1,1", "7,3,2,2"});
    const std::string info = run(seq, "seq", "Decimal Degrees", with({"input_id_field=GRP", "input_sort_field=SEQ"}));
    EXPECT_TRUE(Has(info, "LINESTRING ((0 0,1 1,2 2,3 3))")) << info;
    // The numeric id selects its rows through its text and is written as a number.
    EXPECT_TRUE(Has(info, "GRP (Integer) = 7")) << info;
    return;
  }
  if (which == "ids with leading zeros") {
    // "01" and "1" are two ids.
    const std::string codes = WriteCsv("codes", {"ID,LAT,LON", "01,0,0", "1,5,5", "01,0,1", "1,5,6"});
    const std::string info = run(codes, "codes", "Decimal Degrees", with({"input_id_field=ID"}));
    EXPECT_TRUE(Has(info, "Feature Count: 2")) << info;
    EXPECT_TRUE(Has(info, "ID (String) = 01")) << info;
    EXPECT_TRUE(Has(info, "LINESTRING ((0 0,1 0))")) << info;
    EXPECT_TRUE(Has(info, "LINESTRING ((5 5,6 5))")) << info;
    return;
  }

  // Location texts are read as they are written: the longitude 0050000 is
  // 5 degrees, 50000 would be none.
  struct Case {
    const char* notation;
    std::vector<std::string> lines;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"DMS 2 Field",
       {"LAT,LON,N", "100000,0050000,1", "103000,0050000,2"},
       {"input_start_field_1=LAT", "input_start_field_2=LON", "input_sort_field=N"}},
      {"DMS 1 Field",
       {"LOC,N", "100000N 0050000E,1", "103000N 0050000E,2"},
       {"input_start_field_1=LOC", "input_sort_field=N"}},
      {"UTM",
       {"LOC,N", "31P 719233 1106077,1", "31P 718889 1161392,2"},
       {"input_start_field_1=LOC", "input_sort_field=N"}},
  };
  size_t ran = 0;
  for (const Case& c : cases) {
    if (which != std::string("location texts in ") + c.notation) continue;
    ++ran;
    const std::string name = "loc" + std::to_string(&c - cases);
    const std::string info = run(WriteCsv(name, c.lines), name, c.notation, c.fields);
    const std::vector<Vertices> shapes = Shapes(info);
    ASSERT_EQ(1u, shapes.size()) << c.notation << "\n" << info;
    ASSERT_EQ(2u, shapes[0].size()) << c.notation;
    EXPECT_NEAR(5, shapes[0][0].first, 1e-4) << c.notation;
    EXPECT_NEAR(10, shapes[0][0].second, 1e-4) << c.notation;
    EXPECT_NEAR(10.5, shapes[0][1].second, 1e-4) << c.notation;
  }
  EXPECT_EQ(1u, ran);
}

INSTANTIATE_TEST_SUITE_P(Tables, TableToolsTypedCsvTest,
                         ::testing::Values("numeric sort keys", "ids with leading zeros",
                                           "location texts in DMS 2 Field", "location texts in DMS 1 Field",
                                           "location texts in UTM"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return ox::test::CaseName(c.param); });

// A Latin-1 table keeps its accents in the output; a quote that never closes
// fails the run, naming its line, instead of taking in the rows after it.
TEST_F(TableToolsTest, CsvTextIsReadWholeOrRefusedThroughOxgp) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string gpkg = NewGeoPackage("text");
  auto run = [&](const std::string& csv, const std::string& layer) {
    return Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + gpkg + "/" + layer,
                 "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  };
  ox::test::ProgramResult r = run(WriteCsv("latin", {"NAME,LAT,LON",
                                                     "Montr\xE9"
                                                     "al,45.5,-73.5",
                                                     "K\xF6ln,50.9,6.9"}),
                                  "latin");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string info = OgrInfo(gpkg, "latin");
  EXPECT_TRUE(Has(info,
                  "NAME (String) = Montr\xC3\xA9"
                  "al"))
      << info;
  EXPECT_TRUE(Has(info, "NAME (String) = K\xC3\xB6ln")) << info;

  r = run(WriteCsv("open", {"NAME,LAT,LON", "\"Ottawa,45.4,-75.7", "Sydney,-33.9,151.2"}), "open");
  EXPECT_EQ(1, r.status) << r.out;
  // The reader's reason is the refusal, first and alone.
  EXPECT_TRUE(Has(r.err, "error: input_table: Text file '")) << r.err;
  EXPECT_TRUE(Has(r.err, "open.csv' cannot be read: the quote opened on line 2 is never closed")) << r.err;
  EXPECT_FALSE(Has(r.err, "does not exist or is not supported")) << r.err;
}

// A file of an input table that is no plain file (a named pipe where its
// code page, memo texts or notes go) refuses the input with the store's
// reason, first and alone. Each file is a case of its own.
class TableToolsCompanionTest : public TableToolsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TableToolsCompanionTest, AFileOfTheTableThatIsNoPlainFileIsTheReason) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string dbf = Ogr2Ogr(WriteCsv("companion", {"NAME,LAT,LON", "a,1,2"}), "t.dbf", "t");
  const std::string folder = dbf.substr(0, dbf.rfind('/'));
  const std::string special = folder + "/t" + GetParam();
  std::filesystem::remove(special);
  ASSERT_EQ(0, ::mkfifo(special.c_str(), 0600));
  const ox::test::ProgramResult r =
      Oxgp({"TableToPoint", "input_table=" + dbf, "output_fc=" + NewGeoPackage("companion") + "/pts",
            "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  const std::string reason =
      "error: input_table: 't' in '" + folder + "' cannot be read: its file '" + special + "' is not a plain file\n";
  EXPECT_EQ(r.err.find("error: "), r.err.find(reason)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;
  EXPECT_FALSE(Has(r.err, "does not exist or is not supported")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, TableToolsCompanionTest, ::testing::Values(".cpg", ".dbt", ".shp.xml"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return ox::test::CaseName(c.param); });

// Numbers that are no measure: not a number, infinite, or a distance beyond
// 1e9 m, skip their row with its number, as a text that is no number does;
// a distance of 0 or none still gets the default.
TEST_F(TableToolsTest, NonFiniteAndHugeMeasuresSkipTheirRows) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string gpkg = NewGeoPackage("measures");
  struct Case {
    const char* tool;
    std::vector<std::string> lines;  // LAT,LON then the measures
    std::vector<std::string> fields;
    std::vector<int> skipped;  // row numbers
    int built;
  } cases[] = {
      {"TableToGeodesyLine",
       {"LAT,LON,DIST,AZ", "10,10,100,30", "10,10,nan,30", "10,10,100,inf", "10,10,1e300,30", "10,10,-inf,30",
        "10,10,abc,30", "10,10,0,30", "10,10,,45", "10,10,500000,90", "10,10,539958,90"},
       {"input_distance_field=DIST", "input_azimuth_field=AZ"},
       {2, 3, 4, 5, 6, 10},
       4},
      {"TableToEllipse",
       {"LAT,LON,MINOR,MAJOR,ROT", "10,10,10,20,30", "10,10,nan,20,30", "10,10,10,inf,30", "10,10,10,20,nan",
        "10,10,10,20,-inf", "10,10,1e300,20,0", "10,10,10,539958,0"},
       {"input_minor_axis_field=MINOR", "input_major_axis_field=MAJOR", "input_rotation_field=ROT"},
       {2, 3, 4, 5, 6, 7},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string csv = WriteCsv(std::string("measures_") + c.tool, c.lines);
    std::vector<std::string> args{c.tool,
                                  "input_table=" + csv,
                                  "output_fc=" + gpkg + "/" + c.tool,
                                  "coord_format_type=Decimal Degrees",
                                  "input_start_field_1=LAT",
                                  "input_start_field_2=LON"};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const ox::test::ProgramResult r = Oxgp(args);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (int row = 1; row < int(c.lines.size()); ++row) {
      const bool skipped = std::find(c.skipped.begin(), c.skipped.end(), row) != c.skipped.end();
      EXPECT_EQ(skipped, Has(r.err, "Row " + std::to_string(row) + ": no geometry could be built")) << row << r.err;
    }
    const std::vector<Vertices> shapes = Shapes(OgrInfo(gpkg, c.tool));
    EXPECT_EQ(size_t(c.built), shapes.size());
    for (const Vertices& v : shapes)
      for (const auto& [x, y] : v)
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::fabs(y) <= 90) << x << " " << y;
  }
}

// Under a comma locale the default distance is written as the tools read
// text, so the tool reads its own output again without a skipped row.
TEST_F(TableToolsTest, TheDefaultDistanceReadsBackUnderACommaLocale) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("GeodSolve");
  const std::string csv = WriteCsv("commas", {"LAT,LON,DIST,AZ", "10,10,,30", "20,20,0,60"});
  // Every column text, as a user's own table may have them.
  const std::string gpkg = m_dir.path + "/commas.gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", gpkg, csv, "-nln", "source"}).status);
  const std::vector<ox::test::EnvSetting> comma{{"LC_ALL", std::string("de_DE.UTF-8")}};
  auto run = [&](const std::string& input, const std::string& layer) {
    std::vector<std::string> args{ox::test::BinDir() + "/oxgp",
                                  "TableToGeodesyLine",
                                  "input_table=" + input,
                                  "output_fc=" + gpkg + "/" + layer,
                                  "coord_format_type=Decimal Degrees",
                                  "input_start_field_1=LAT",
                                  "input_start_field_2=LON",
                                  "input_distance_field=DIST",
                                  "input_azimuth_field=AZ"};
    return ox::test::RunProgram(args, {}, comma);
  };
  ox::test::ProgramResult r = run(gpkg + "/source", "first");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string first = OgrInfo(gpkg, "first");
  // 2,500,000 m in nautical miles, every digit kept, with a point.
  std::istringstream lines(first);
  int defaults = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("DIST (String) = ");
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + 16);
    EXPECT_EQ(std::string::npos, text.find(',')) << text;
    EXPECT_EQ(2500000.0 / 1852, std::stod(text)) << text;
    ++defaults;
  }
  EXPECT_EQ(2, defaults) << first;
  r = run(gpkg + "/first", "second");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "no geometry could be built")) << r.out;
  const std::vector<Vertices> shapes = Shapes(OgrInfo(gpkg, "second"));
  ASSERT_EQ(2u, shapes.size());
  std::istringstream end(Oracle({"GeodSolve", "-p", "9"}, "10 10 30 2500000"));
  double lat2 = 0, lon2 = 0;
  end >> lat2 >> lon2;
  EXPECT_NEAR(lon2, shapes[0].back().first, 1e-6);
  EXPECT_NEAR(lat2, shapes[0].back().second, 1e-6);
}

TEST_F(TableToolsTest, AnOutputIsReplacedOnlyWhenItMayBe) {
  const std::string csv = WriteCsv("small", {"LAT,LON", "1,2"});
  const std::string gpkg = NewGeoPackage("replace");
  const std::vector<std::string> run{"TableToPoint",
                                     "input_table=" + csv,
                                     "output_fc=" + gpkg + "/pts",
                                     "coord_format_type=Decimal Degrees",
                                     "input_point_field_1=LAT",
                                     "input_point_field_2=LON"};
  ASSERT_EQ(0, Oxgp(run).status);
  ox::test::ProgramResult r = Oxgp(run);
  EXPECT_EQ(1, r.status);
  std::vector<std::string> again = run;
  again.insert(again.end(), {"--env", "overwriteOutput=true"});
  r = Oxgp(again);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  // Never the table being read.
  again[1] = "input_table=" + gpkg + "/pts";
  r = Oxgp(again);
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "error: The output pts is the input table; choose another output.\n")) << r.err;
  EXPECT_TRUE(Has(OgrInfo(gpkg, "pts"), "Feature Count: 1"));
}

}  // namespace

namespace {

// A text file and a shapefile of the same base name in one folder are two
// data sets: the shapefile may be replaced; a shapefile's own dBASE table is
// the shapefile, and is not.
TEST_F(TableToolsTest, AnOutputBesideATextFileOfItsNameMayBeReplaced) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = WriteCsv("twin", {"LAT,LON", "1,2", "3,4"});
  const std::string shp = m_dir.path + "/twin.shp";
  std::vector<std::string> run{"TableToPoint",
                               "input_table=" + csv,
                               "output_fc=" + shp,
                               "coord_format_type=Decimal Degrees",
                               "input_point_field_1=LAT",
                               "input_point_field_2=LON",
                               "--env",
                               "overwriteOutput=true"};
  ox::test::ProgramResult r = Oxgp(run);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  r = Oxgp(run);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(OgrInfo(m_dir.path, "twin"), "Feature Count: 2"));
  run[1] = "input_table=" + m_dir.path + "/twin.dbf";
  r = Oxgp(run);
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_TRUE(Has(r.err, "error: The output twin is the input table; choose another output.\n")) << r.err;
  EXPECT_TRUE(Has(OgrInfo(m_dir.path, "twin"), "Feature Count: 2"));
}

// A creation that fails says why in the library's words, after our own; an
// id field the output would rename fails the run saying so; and nothing of a
// failed creation is left behind.
TEST_F(TableToolsTest, AFailedCreationSaysWhyAndLeavesNothing) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv =
      WriteCsv("failing", {"GROUP_IDENTIFIER,OBJECTID,SEQ,LAT,LON", "a,1,1,0,0", "a,1,2,0,1", "a,1,3,1,1"});
  const std::string folder = m_dir.path + "/failing";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string gpkg = NewGeoPackage("failing");
  const std::vector<std::string> common{"input_table=" + csv, "coord_format_type=Decimal Degrees"};
  CString cannotText;
  cannotText.LoadString(139);
  const std::string cannot = gpoxtest::Narrow(cannotText.GetString());
  // The refusal of an id field, up to the name the output would give it.
  auto idRefused = [](const wchar_t* name) {
    CString text;
    text.FormatMessage(238, name, L"|");
    const std::string line = "error: " + gpoxtest::Narrow(text.GetString());
    return line.substr(0, line.find('|'));
  };
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the start of an error line of the run
    bool libraryReason;    // our text 139 followed by the library's reason
  } cases[] = {
      {{"TableToPolygon", "output_fc=" + folder + "/groups.shp", "input_start_field_1=LAT", "input_start_field_2=LON",
        "input_id_field=GROUP_IDENTIFIER", "input_sort_field=SEQ"},
       idRefused(L"GROUP_IDENTIFIER") + "GROUP_IDEN;",
       false},
      {{"TableToPolyline", "output_fc=" + gpkg + "/groups", "input_start_field_1=LAT", "input_start_field_2=LON",
        "input_id_field=OBJECTID", "input_sort_field=SEQ"},
       idRefused(L"OBJECTID"),
       true},
      {{"TableToPoint", "output_fc=" + folder + "/x.txt", "input_point_field_1=LAT", "input_point_field_2=LON"},
       "error: " + cannot + " ",
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, common.begin(), common.end());
    const ox::test::ProgramResult r = Oxgp(args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.expected)) << c.expected << "\n" << r.err;
    // Never the words of another failure.
    EXPECT_FALSE(Has(r.err, "low-precision")) << r.err;
    if (c.libraryReason) {
      EXPECT_TRUE(Has(r.err, "error: " + cannot + " ")) << r.err;
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(Has(ox::test::RunProgram({"ogrinfo", "-ro", "-q", gpkg}).out, "groups"));
}

// A run that stored no feature because no row could be read keeps the
// tools' message for each skipped row and ends with one warning naming the
// coordinate field, the first value that could not be read and how many
// rows were skipped; a run that stored a feature has no such warning.
TEST_F(TableToolsTest, ARunThatStoredNoFeatureNamesTheValueItCouldNotRead) {
  const std::vector<std::string> degrees = {"coord_format_type=Decimal Degrees", "input_point_field_1=LAT",
                                            "input_point_field_2=LON"};
  std::vector<std::string> commas{"NAME;LAT;LON"};
  for (int i = 1; i <= 2000; ++i) commas.push_back("p" + std::to_string(i) + ";44," + std::to_string(i % 10) + ";7,25");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> parameters;
    long skipped;
    std::string warning;  // the line after the run; empty: none
  };
  const std::vector<Case> cases = {
      {"decimal commas in a semicolon-separated table", commas, degrees, 2000,
       "warning: no feature was stored: none of the 2000 rows could be read; the first, row 1, holds \"44,1\" in the "
       "coordinate field LAT (input_point_field_1): numbers are read with a decimal point, not a comma\n"},
      {"a longitude in words",
       {"NAME,LAT,LON", "a,45,east", "b,46,west"},
       degrees,
       2,
       "warning: no feature was stored: none of the 2 rows could be read; the first, row 1, holds \"east\" in the "
       "coordinate field LON (input_point_field_2)\n"},
      {"no latitude",
       {"NAME,LAT,LON", "a,,7", "b,,8"},
       degrees,
       2,
       "warning: no feature was stored: none of the 2 rows could be read; the first, row 1, holds no value in the "
       "coordinate field LAT (input_point_field_1)\n"},
      {"grid references that name no place",
       {"NAME,GRID", "a,nowhere", "b,somewhere"},
       {"coord_format_type=MGRS", "input_point_field_1=GRID"},
       2,
       "warning: no feature was stored: none of the 2 rows could be read; the first, row 1, holds \"nowhere\" in the "
       "coordinate field GRID (input_point_field_1)\n"},
      {"one row read", {"NAME,LAT,LON", "a,x,7", "b,45,7"}, degrees, 1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "unread" + std::to_string(++n);
    std::vector<std::string> args = {"TableToPoint", "input_table=" + WriteCsv(name, c.lines),
                                     "output_fc=" + m_dir.path + "/" + name + ".shp"};
    args.insert(args.end(), c.parameters.begin(), c.parameters.end());
    const ox::test::ProgramResult r = Oxgp(args);
    ASSERT_EQ(0, r.status) << r.err.substr(0, 2000);
    // The tools' own message, once for each row skipped.
    long skipped = 0;
    for (size_t at = r.err.find(": no geometry could be built; the row is skipped.\n"); at != std::string::npos;
         at = r.err.find(": no geometry could be built; the row is skipped.\n", at + 1))
      ++skipped;
    EXPECT_EQ(c.skipped, skipped);
    EXPECT_EQ(0u, r.err.find("warning: Row 1: no geometry could be built; the row is skipped.\n")) << r.err;
    const size_t summary = r.err.find("warning: no feature was stored");
    if (c.warning.empty()) {
      EXPECT_EQ(std::string::npos, summary) << r.err;
    } else {
      ASSERT_NE(std::string::npos, summary) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
      EXPECT_EQ(c.warning, r.err.substr(summary));
    }
    EXPECT_FALSE(Has(r.out, "warning: ")) << r.out;
  }
}

// The table tools never ask their cancel tracker: Ctrl-C while one runs lets
// it finish, oxgp says it cannot be cancelled, and the run's result stands.
TEST_F(TableToolsTest, InterruptLetsATableToolRunToItsEnd) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // Enough rows that the copy outlasts the watch's look for the output by far.
  const int rows = 50000;
  std::vector<std::string> lines{"LAT,LON"};
  for (int i = 0; i < rows; ++i) lines.push_back(std::to_string(i % 160 - 80) + "," + std::to_string(i % 360 - 180));
  const std::string csv = WriteCsv("many", lines);
  const std::string folder = m_dir.path + "/shapes";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string shp = folder + "/pts.shp";
  // The shell's pid is oxgp's after exec; the watch learns it from the first line.
  std::thread interrupter;
  std::atomic<bool> sent{false};
  ox::test::ProgramResult r =
      ox::test::RunProgram({"sh", "-c", "echo started >&2; exec \"$0\" \"$@\"", ox::test::BinDir() + "/oxgp",
                            "TableToPoint", "input_table=" + csv, "output_fc=" + shp,
                            "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"},
                           {}, {}, [&](pid_t pid, const ox::test::ProgramResult&) {
                             if (interrupter.joinable()) return;
                             // Once the output exists the tool is copying rows.
                             interrupter = std::thread([pid, shp, &sent] {
                               for (int i = 0; i < 6000 && ::access(shp.c_str(), F_OK) != 0; ++i) ::usleep(10000);
                               sent = ::kill(pid, SIGINT) == 0;
                             });
                           });
  if (interrupter.joinable()) interrupter.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(Has(r.err, "oxgp: asking the tool to stop")) << "interrupted too late\n" << r.err;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "oxgp: TableToPoint cannot be cancelled; it ran to its end\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "cancelled\n")) << r.err;
  EXPECT_TRUE(Has(r.out, "message: All rows were read.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "output_fc = " + shp)) << r.out;
  EXPECT_TRUE(Has(OgrInfo(folder, "pts"), "Feature Count: " + std::to_string(rows)));
}

// The second Ctrl-C quits at once. An output the run made that holds no
// lasting row yet (a shapefile whose header counts none, a GeoPackage oxgp
// made while nothing was committed into it) is removed first, so the same
// command runs again; an output with a committed group, or one that was there
// before the run, is kept as it is (read back by ogrinfo in another process).
// Each output is a test of its own, so that each stays short under the
// sanitizers.
class TableToolsSecondInterruptTest : public TableToolsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TableToolsSecondInterruptTest, ASecondInterruptRemovesWhatTheRunMadeWhileItHoldsNoRow) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = m_dir.path + "/big.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "NAME,LAT,LON\n";
    for (int i = 0; i < 300000; ++i) out << "p" << i << "," << (i % 160 - 80) << "," << (i % 360 - 180) << "\n";
  }
  // The output there before, and the run again: only the big run is interrupted.
  const std::string small = WriteCsv("small", {"NAME,LAT,LON", "p0,-80,-180", "p1,-79,-179", "p2,-78,-178"});
  const std::string shapes = m_dir.path + "/shapes", made = m_dir.path + "/made.gpkg";
  ASSERT_EQ(0, ::mkdir(shapes.c_str(), 0755));
  auto count = [](const std::string& dataset, const std::string& layer) {
    const auto r = ox::test::RunProgram({"ogrinfo", "-ro", "-so", dataset, layer});
    const size_t at = r.out.find("Feature Count: ");
    return r.status != 0 || at == std::string::npos ? -1L : std::stol(r.out.substr(at + 15));
  };
  auto headerCounts = [](const std::string& shp) {
    unsigned char b[28] = {};
    std::ifstream(shp, std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
    return (uint32_t(b[24]) << 24 | uint32_t(b[25]) << 16 | uint32_t(b[26]) << 8 | b[27]) > 50;
  };
  struct Case {
    const char* name;
    std::string output, dataset, layer;
    const char* rowsPerCommit;  // null: unset
    bool before;                // the output is there before the run (overwritten)
    std::function<bool()> begun;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a new shapefile", shapes + "/a.shp", shapes + "/a.shp", "a", nullptr, false,
       [&] { return ::access((shapes + "/a.shp").c_str(), F_OK) == 0; }, false},
      {"a GeoPackage made for the run", made + "/pts", made, "pts", nullptr, false,
       [&] { return ::access((made + "-journal").c_str(), F_OK) == 0; }, false},
      {"a shapefile with a group stored", shapes + "/b.shp", shapes + "/b.shp", "b", "1000", false,
       [&] { return headerCounts(shapes + "/b.shp"); }, true},
      {"a GeoPackage made for the run with a group committed", made + "/pts", made, "pts", "1000", false,
       [&] { return count(made, "pts") > 0; }, true},
      {"a shapefile there before", shapes + "/c.shp", shapes + "/c.shp", "c", nullptr, true,
       [&] { return ::access((shapes + "/c.shp").c_str(), F_OK) == 0; }, true},
  };
  ASSERT_EQ(5u, cases.size());
  const Case& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  const auto tool = [&](const std::string& input) {
    return std::vector<std::string>{ox::test::BinDir() + "/oxgp",
                                    "TableToPoint",
                                    "input_table=" + input,
                                    "output_fc=" + c.output,
                                    "coord_format_type=Decimal Degrees",
                                    "input_point_field_1=LAT",
                                    "input_point_field_2=LON",
                                    "--env",
                                    "overwriteOutput=true"};
  };
  const std::vector<std::string> command = tool(csv);
  const std::vector<ox::test::EnvSetting> env = {
      {"OX_ROWS_PER_COMMIT", c.rowsPerCommit ? std::optional<std::string>(c.rowsPerCommit) : std::nullopt}};
  if (c.before) {
    ASSERT_EQ(0, ox::test::RunProgram(tool(small), {}, env).status);
  }
  // The shell's pid is oxgp's after exec; the watch learns it from the first line.
  std::vector<std::string> argv = {"sh", "-c", "echo started >&2; exec \"$0\" \"$@\""};
  argv.insert(argv.end(), command.begin(), command.end());
  std::thread interrupter;
  std::atomic<bool> created{false}, asked{false}, sent{false};
  const ox::test::ProgramResult r =
      ox::test::RunProgram(argv, {}, env, [&](pid_t pid, const ox::test::ProgramResult& sofar) {
        created = Has(sofar.out, "message: The output feature class was created.\n");
        asked = Has(sofar.err, "oxgp: asking the tool to stop");
        if (interrupter.joinable()) return;
        interrupter = std::thread([&, pid] {
          for (int i = 0; i < 30000 && !(created && c.begun()); ++i) ::usleep(2000);
          if (::kill(pid, SIGINT) != 0) return;
          for (int i = 0; i < 5000 && !asked; ++i) ::usleep(2000);
          sent = ::kill(pid, SIGINT) == 0;
        });
      });
  if (interrupter.joinable()) interrupter.join();
  ASSERT_TRUE(sent) << r.err;
  EXPECT_EQ(130, r.status) << r.out << r.err;
  ASSERT_FALSE(Has(r.out, "output_fc = ")) << "interrupted too late\n" << r.out;
  if (c.kept) {
    EXPECT_FALSE(Has(r.err, " was removed")) << r.err;
    // Quitting inside a commit leaves SQLite a journal that only a program
    // opening the file for writing rolls back: the next program does that.
    EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-q", c.dataset}).status);
    const long rows = count(c.dataset, c.layer);
    if (c.rowsPerCommit) {
      EXPECT_GE(rows, 1000L);
      EXPECT_EQ(0L, rows % 1000) << rows;
    } else {
      EXPECT_GE(rows, 0L);  // there, and readable
    }
  } else {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path))
      if (entry.path().filename().string().rfind("made.gpkg", 0) == 0) left.push_back(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(shapes))
      if (entry.path().stem() == c.layer) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.front();
    // The removal is said.
    EXPECT_TRUE(Has(r.err, "oxgp: " + c.dataset + " was removed: it held no row yet\n")) << r.err;
    // The same output is made again, without overwriteOutput.
    const std::vector<std::string> again = tool(small);
    const ox::test::ProgramResult rerun = ox::test::RunProgram({again.begin(), again.end() - 2}, {}, env);
    EXPECT_EQ(0, rerun.status) << rerun.out << rerun.err;
    EXPECT_EQ(3L, count(c.dataset, c.layer));
  }
}

std::string SecondInterruptCaseName(const ::testing::TestParamInfo<size_t>& param) {
  const char* const names[] = {"ANewShapefile", "AGeoPackageMadeForTheRun", "AShapefileWithAGroupStored",
                               "AGeoPackageMadeForTheRunWithAGroupCommitted", "AShapefileThereBefore"};
  return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(Outputs, TableToolsSecondInterruptTest, ::testing::Range(size_t(0), size_t(5)),
                         SecondInterruptCaseName);

}  // namespace

namespace {

// A GeoPackage named in a folder that exists is made for the output; a
// folder that does not exist is refused, and nothing is made there.
TEST_F(TableToolsTest, AnOutputGeoPackageIsMadeWhenItsFolderExists) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = WriteCsv("made", {"NAME,LAT,LON", "Ottawa,45.4,-75.7", "Sydney,-33.9,151.2"});
  auto run = [&](const std::string& output) {
    return Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + output, "coord_format_type=Decimal Degrees",
                 "input_point_field_1=LAT", "input_point_field_2=LON"});
  };
  const std::string gpkg = m_dir.path + "/made.gpkg";
  ox::test::ProgramResult r = run(gpkg + "/pts");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string info = OgrInfo(gpkg, "pts");
  EXPECT_TRUE(Has(info, "Feature Count: 2")) << info;
  EXPECT_TRUE(Has(info, "POINT (151.2 -33.9)")) << info;
  // A second output goes into the GeoPackage now there.
  r = run(gpkg + "/again");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(OgrInfo(gpkg, "again"), "Feature Count: 2"));
  EXPECT_TRUE(Has(OgrInfo(gpkg, "pts"), "Feature Count: 2"));

  const std::string lost = m_dir.path + "/no_such_folder/lost.gpkg";
  r = run(lost + "/pts");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_TRUE(
      Has(r.err, "error: The output workspace cannot be opened. " + m_dir.path + "/no_such_folder does not exist.\n"))
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(m_dir.path + "/no_such_folder"));
}

// An empty file named as the output GeoPackage is refused with the reason,
// and left as it was: the file is the user's.
TEST_F(TableToolsTest, AnEmptyOutputGeoPackageIsRefusedWithTheReason) {
  const std::string csv = WriteCsv("empty", {"NAME,LAT,LON", "Ottawa,45.4,-75.7"});
  const std::string gpkg = m_dir.path + "/empty.gpkg";
  std::ofstream{gpkg};
  const ox::test::ProgramResult r =
      Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + gpkg + "/pts", "coord_format_type=Decimal Degrees",
            "input_point_field_1=LAT", "input_point_field_2=LON"});
  EXPECT_EQ(1, r.status) << r.out;
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "error: The output workspace cannot be opened. '" + gpkg + "' is an empty file, not a GeoPackage.",
      "error: Error code, -2147220441",
      "error: Failed to update shape geometry.",
      "oxgp: TableToPoint failed: Unspecified error (0x80004005)",
  };
  EXPECT_EQ(expected, lines) << r.err;
  EXPECT_EQ(0u, std::filesystem::file_size(gpkg));
}

// Text fields of a shapefile made from a CSV table are as wide as their
// longest value, not 254 characters, and every value is stored whole: a
// long one, and accented Latin-1 text that takes more bytes as UTF-8.
TEST_F(TableToolsTest, TextFieldsFitTheirLongestValue) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string longName(200, 'x');
  const std::string csv = WriteCsv("widths", {"NAME,CODE,NOTE,EMPTY,LAT,LON", "a,Z1,short,,1,2",
                                              longName + ",Z22,\"with, comma\",,3,4", "b,Z3,K\xF6ln M\xFCnchen,,5,6"});
  const std::string folder = m_dir.path + "/widths";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const ox::test::ProgramResult r =
      Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + folder + "/pts.shp",
            "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string info = OgrInfo(folder, "pts");
  struct Width {
    const char* field;
    int width;
  } widths[] = {{"NAME", 200}, {"CODE", 3}, {"NOTE", 14}, {"EMPTY", 1}};
  for (const Width& w : widths)
    EXPECT_TRUE(Has(info, std::string(w.field) + ": String (" + std::to_string(w.width) + ".0)")) << w.field << info;
  EXPECT_TRUE(Has(info, "NAME (String) = " + longName + "\n")) << info;
  EXPECT_TRUE(Has(info, "NOTE (String) = with, comma\n")) << info;
  EXPECT_TRUE(Has(info, "NOTE (String) = K\xC3\xB6ln M\xC3\xBCnchen\n")) << info;
  EXPECT_TRUE(Has(info, "CODE (String) = Z22\n")) << info;
}

}  // namespace

namespace {

// The numbers after "NAME (...) = " in an ogrinfo listing, with the type text.
std::vector<std::pair<std::string, double>> Numbers(const std::string& info, const std::string& name) {
  std::vector<std::pair<std::string, double>> out;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("  " + name + " (");
    const size_t equals = line.find(") = ");
    if (at == std::string::npos || equals == std::string::npos) continue;
    const size_t type = at + name.size() + 4;
    out.emplace_back(line.substr(type, equals - type), std::stod(line.substr(equals + 4)));
  }
  return out;
}

// A distance column of whole numbers, 0 asking for the default: the output
// field is a double, so the default of 2,500,000 m in nautical miles keeps
// its fraction; read from a text table and from a dBASE table into a
// GeoPackage and a shapefile.
TEST_F(TableToolsTest, TheDefaultDistanceKeepsItsFractionInAWholeNumberField) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = WriteCsv("whole", {"LAT,LON,DIST,AZ", "10,10,0,30", "20,20,100,60"});
  const std::string dbf = Ogr2Ogr(csv, "whole.dbf", "whole");
  ASSERT_TRUE(Has(ox::test::RunProgram({"ogrinfo", "-ro", "-so", "-al", dbf}).out, "DIST: Integer")) << dbf;
  const std::string gpkg = NewGeoPackage("whole");
  const std::string shapes = m_dir.path + "/whole";
  ASSERT_EQ(0, ::mkdir(shapes.c_str(), 0755));
  struct Case {
    std::string input, output, dataset, layer;
  } cases[] = {{csv, gpkg + "/fromcsv", gpkg, "fromcsv"},
               {dbf, gpkg + "/fromdbf", gpkg, "fromdbf"},
               {dbf, shapes + "/lines.shp", shapes, "lines"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    const ox::test::ProgramResult r = Oxgp(
        {"TableToGeodesyLine", "input_table=" + c.input, "output_fc=" + c.output, "coord_format_type=Decimal Degrees",
         "input_start_field_1=LAT", "input_start_field_2=LON", "input_distance_field=DIST", "input_azimuth_field=AZ"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const auto distances = Numbers(OgrInfo(c.dataset, c.layer), "DIST");
    ASSERT_EQ(2u, distances.size());
    EXPECT_EQ("Real", distances[0].first);
    EXPECT_NEAR(2500000.0 / 1852, distances[0].second, 1e-9);
    EXPECT_EQ(100, distances[1].second);
  }
}

// A rhumb line that would pass a pole has no end (RhumbSolve gives it no
// longitude): the row is skipped with its number, and the next row is still
// drawn to RhumbSolve's end.
TEST_F(TableToolsTest, ARhumbLineThatWouldPassAPoleSkipsItsRow) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("RhumbSolve");
  // From Pretoria, 9,000 km at 200 degrees: the pole lies about 7,600 km along.
  std::istringstream past(Oracle({"RhumbSolve", "-p", "9"}, "-25.7461 28.1881 200 9000e3"));
  std::string lat, lon;
  past >> lat >> lon;
  ASSERT_EQ("nan", lon);
  const std::string csv =
      WriteCsv("rhumb", {"LAT,LON,DIST,AZ", "-25.7461,28.1881,9000,200", "-25.7461,28.1881,1000,200"});
  const std::string gpkg = NewGeoPackage("rhumb");
  const ox::test::ProgramResult r = Oxgp(
      {"TableToGeodesyLine", "input_table=" + csv, "output_fc=" + gpkg + "/lines", "coord_format_type=Decimal Degrees",
       "input_start_field_1=LAT", "input_start_field_2=LON", "input_distance_field=DIST",
       "input_distance_units=Kilometers", "input_azimuth_field=AZ", "input_line_type=Rhumb Line"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, "Row 1: no geometry could be built; the row is skipped.")) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "Row 2:")) << r.out << r.err;
  const std::string info = OgrInfo(gpkg, "lines");
  EXPECT_TRUE(Has(info, "Feature Count: 1")) << info;
  EXPECT_FALSE(Has(info, "EMPTY")) << info;
  const std::vector<Vertices> shapes = Shapes(info);
  ASSERT_EQ(1u, shapes.size());
  std::istringstream end(Oracle({"RhumbSolve", "-p", "9"}, "-25.7461 28.1881 200 1000e3"));
  double lat2 = 0, lon2 = 0;
  end >> lat2 >> lon2;
  EXPECT_NEAR(lon2, shapes[0].back().first, 1e-7);
  EXPECT_NEAR(lat2, shapes[0].back().second, 1e-7);
}

// Under a comma locale, numbers the tools turn into text are written in the C
// locale: a decimal id of the grouped builder selects its rows and is stored
// as the number it is, and a packed DMS 2 Field with decimals of seconds is
// read where GeoConvert reads it.
TEST_F(TableToolsTest, DecimalIdsAndPackedDegreesUnderACommaLocale) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeoConvert");
  const std::vector<ox::test::EnvSetting> comma{{"LC_ALL", std::string("de_DE.UTF-8")}};
  auto oxgp = [&](std::vector<std::string> args) {
    args.insert(args.begin(), ox::test::BinDir() + "/oxgp");
    return ox::test::RunProgram(args, {}, comma);
  };
  const std::string gpkg = NewGeoPackage("comma");
  const std::string ids =
      WriteCsv("decimalids", {"ID,SEQ,LAT,LON", "1.5,1,0,0", "2.25,1,5,5", "1.5,2,1,1", "2.25,2,6,6"});
  ox::test::ProgramResult r = oxgp({"TableToPolyline", "input_table=" + ids, "output_fc=" + gpkg + "/grouped",
                                    "coord_format_type=Decimal Degrees", "input_start_field_1=LAT",
                                    "input_start_field_2=LON", "input_id_field=ID", "input_sort_field=SEQ"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::string info = OgrInfo(gpkg, "grouped");
  EXPECT_TRUE(Has(info, "ID (Real) = 1.5\n")) << info;
  EXPECT_TRUE(Has(info, "ID (Real) = 2.25\n")) << info;
  EXPECT_TRUE(Has(info, "LINESTRING ((0 0,1 1))")) << info;
  EXPECT_TRUE(Has(info, "LINESTRING ((5 5,6 6))")) << info;

  // 10d30'00.5"N 105d00'00.25"E, both columns decimals.
  const std::string dms = WriteCsv("packed", {"LAT,LON", "103000.5,1050000.25"});
  r = oxgp({"TableToPoint", "input_table=" + dms, "output_fc=" + gpkg + "/packed", "coord_format_type=DMS 2 Field",
            "input_point_field_1=LAT", "input_point_field_2=LON"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  info = OgrInfo(gpkg, "packed");
  const std::vector<Vertices> points = Shapes(info);
  ASSERT_EQ(1u, points.size()) << r.out << info;
  const std::pair<double, double> at = Degrees("10d30'0.5\"N 105d0'0.25\"E");
  EXPECT_NEAR(at.second, points[0][0].first, 1e-9);
  EXPECT_NEAR(at.first, points[0][0].second, 1e-9);
}

// Integers beyond a double's 53 bits keep every digit: 64-bit integers where
// the store holds them, their digits as text in dBASE and the file
// geodatabase. Each store is a case of its own.
class TableToolsWholeNumberTest : public TableToolsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TableToolsWholeNumberTest, WholeNumbersBeyondADoubleKeepEveryDigit) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string which = GetParam();
  const std::string csv =
      WriteCsv("bigids", {"ID,LAT,LON", "9007199254740993,1,2", "123456789012345678,3,4", "-9223372036854775808,5,6"});
  auto run = [&](const std::string& output) {
    return Oxgp({"TableToPoint", "input_table=" + csv, "output_fc=" + output, "coord_format_type=Decimal Degrees",
                 "input_point_field_1=LAT", "input_point_field_2=LON"});
  };
  if (which == "a PostgreSQL database") {
    ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
    ASSERT_EQ("", cluster.error);
    const std::string conn = m_dir.path + "/bigids.conn";
    std::ofstream(conn) << "SERVER=" << cluster.dir << "\nPORT=" << cluster.kPort << "\nDATABASE=gis\nUSER=tester\n";
    const ox::test::ProgramResult r = run(conn + "/bigids");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("bigint\n", cluster.Psql("gis",
                                       "SELECT data_type FROM information_schema.columns WHERE table_schema = 'tester' "
                                       "AND table_name = 'bigids' AND column_name = 'ID'"));
    EXPECT_EQ("-9223372036854775808\n123456789012345678\n9007199254740993\n",
              cluster.Psql("gis", "SELECT to_jsonb(b)->>'ID' FROM tester.bigids b ORDER BY 1"));
    return;
  }
  std::string dataset, type;
  if (which == "a GeoPackage") {
    dataset = NewGeoPackage("bigids"), type = "Integer64";
  } else if (which == "a file geodatabase") {
    CComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(S_OK, factory.CoCreateInstance(CLSID_FileGDBWorkspaceFactory));
    CComPtr<IWorkspaceName> created;
    ASSERT_EQ(S_OK,
              factory->Create(ox::fixtures::Bstr(m_dir.path), CComBSTR(L"bigids.gdb"), nullptr, nullptr, &created));
    dataset = m_dir.path + "/bigids.gdb", type = "String";
  } else {
    dataset = m_dir.path + "/bigids", type = "String";
    ASSERT_EQ(0, ::mkdir(dataset.c_str(), 0755));
  }
  const ox::test::ProgramResult r =
      run(dataset + (which == std::string("a folder of shapefiles") ? "/pts.shp" : "/pts"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string info = OgrInfo(dataset, "pts");
  for (const char* id : {"9007199254740993", "123456789012345678", "-9223372036854775808"})
    EXPECT_TRUE(Has(info, "ID (" + type + ") = " + id + "\n")) << id << "\n" << info;
}

INSTANTIATE_TEST_SUITE_P(InEachStore, TableToolsWholeNumberTest,
                         ::testing::Values("a GeoPackage", "a file geodatabase", "a folder of shapefiles",
                                           "a PostgreSQL database"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return ox::test::CaseName(c.param); });

}  // namespace

namespace {

// "Extent: (xmin, ymin) - (xmax, ymax)" of ogrinfo's summary (the header's,
// for a shapefile), and the extent of the vertices it lists.
std::pair<std::vector<double>, std::vector<double>> HeaderAndDataExtent(const std::string& folder,
                                                                        const std::string& layer) {
  const ox::test::ProgramResult summary = ox::test::RunProgram({"ogrinfo", "-ro", "-so", folder, layer});
  std::vector<double> header(4, 0);
  const size_t at = summary.out.find("Extent: ");
  if (at == std::string::npos || std::sscanf(summary.out.c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &header[0],
                                             &header[1], &header[2], &header[3]) != 4)
    ADD_FAILURE() << "no extent: " << summary.out << summary.err;
  std::vector<double> data{1e300, 1e300, -1e300, -1e300};
  const ox::test::ProgramResult all = ox::test::RunProgram({"ogrinfo", "-ro", "-al", "-geom=ISO_WKT", folder, layer});
  for (const Vertices& shape : EngineTest::Shapes(all.out))
    for (const auto& [x, y] : shape) {
      data[0] = std::min(data[0], x), data[1] = std::min(data[1], y);
      data[2] = std::max(data[2], x), data[3] = std::max(data[3], y);
    }
  return {header, data};
}

// Every table tool writing a shapefile: the header's extent is its shapes',
// for places far from (0, 0). Each tool is a case of its own.
struct ExtentCase {
  const char* tool;
  std::vector<std::string> args;
};

const ExtentCase c_extentCases[] = {
    {"TableToPoint", {"input_point_field_1=LAT", "input_point_field_2=LON"}},
    {"TableToLine", {"input_end_field_1=ELAT", "input_end_field_2=ELON"}},
    {"TableToGeodesyLine", {"input_distance_field=DIST", "input_distance_units=Kilometers", "input_azimuth_field=AZ"}},
    {"TableToEllipse", {"input_minor_axis_field=MINOR", "input_major_axis_field=MAJOR", "input_axis_units=Kilometers"}},
    {"TableToPolygon", {"input_id_field=GRP", "input_sort_field=SEQ"}},
    {"TableToPolyline", {"input_id_field=GRP", "input_sort_field=SEQ"}},
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.tool; }

class TableToolsExtentTest : public TableToolsTest, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(TableToolsExtentTest, ShapefileHeadersGiveTheExtentOfTheirShapes) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv = WriteCsv(
      "cities", {"NAME,LAT,LON,ELAT,ELON,DIST,AZ,MINOR,MAJOR,GRP,SEQ", "Paris,48.85,2.35,52.52,13.4,300,45,10,20,g,1",
                 "Berlin,52.52,13.4,41.9,12.5,200,180,8,12,g,2", "Rome,41.9,12.5,48.85,2.35,100,300,6,9,g,3"});
  const std::string folder = m_dir.path + "/extents";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const ExtentCase& c = GetParam();
  std::vector<std::string> args{c.tool, "input_table=" + csv, "output_fc=" + folder + "/" + c.tool + ".shp",
                                "coord_format_type=Decimal Degrees"};
  if (std::string(c.tool) != "TableToPoint")
    args.insert(args.end(), {"input_start_field_1=LAT", "input_start_field_2=LON"});
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ox::test::ProgramResult r = Oxgp(args);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const auto [header, data] = HeaderAndDataExtent(folder, c.tool);
  EXPECT_GT(data[0], 1.0);  // no shape near (0, 0)
  // ogrinfo gives the header's bounds to six decimals.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(data[size_t(i)], header[size_t(i)], 1e-6) << "bound " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryTool, TableToolsExtentTest, ::testing::ValuesIn(c_extentCases),
                         [](const ::testing::TestParamInfo<ExtentCase>& c) { return std::string(c.param.tool); });

// An output goes where it is named, or the run fails naming the part of the
// path that is not there, and writes nothing elsewhere: a GeoPackage named
// beside a shapefile of its base name, a missing file geodatabase and folder,
// and a bare name, which is made in the current folder. Each output is a case
// of its own.
struct NamedOutputCase {
  const char* name;
  std::string output;          // relative to the run's folder unless it starts with "/"
  std::string dataset, layer;  // where the output is read back, under the folder; "" when the run fails
  std::string missing;         // the path the failure names, under the folder
  bool gpkgThere;              // int.gpkg holds a class already
};

const NamedOutputCase c_namedOutputCases[] = {
    {"a GeoPackage beside a shapefile of its base name", "/int.gpkg/pts", "/int.gpkg", "pts", "", false},
    {"a bare name of a class in a GeoPackage there", "int.gpkg/again", "/int.gpkg", "again", "", true},
    {"a bare shapefile name", "bare.shp", "", "bare", "", false},
    {"a missing file geodatabase", "/int.gdb/pts", "", "", "/int.gdb", false},
    {"a missing folder", "/nowhere/deeper/pts.shp", "", "", "/nowhere", false},
    {"a GeoPackage in a missing folder", "/nowhere/int.gpkg/pts", "", "", "/nowhere", false},
};

void PrintTo(const NamedOutputCase& c, std::ostream* os) { *os << c.name; }

class TableToolsNamedOutputTest : public TableToolsTest, public ::testing::WithParamInterface<NamedOutputCase> {};

TEST_P(TableToolsNamedOutputTest, AnOutputGoesWhereItIsNamedOrTheRunNamesThePath) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const NamedOutputCase& c = GetParam();
  const std::string csv = WriteCsv("named", {"NAME,LAT,LON", "Ottawa,45.4,-75.7", "Sydney,-33.9,151.2"});
  const std::string folder = m_dir.path + "/named";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  // A shapefile "int" beside the GeoPackage "int.gpkg" the user names.
  ASSERT_EQ(0, ox::test::RunProgram(
                   {"ogr2ogr", folder + "/int.shp", csv, "-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT"})
                   .status);
  if (c.gpkgThere) {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-f", "GPKG", folder + "/int.gpkg", csv, "-nln", "pts", "-oo",
                                       "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT"})
                     .status);
  }
  const std::string oxgp = ox::test::BinDir() + "/oxgp";
  const std::string output = c.output[0] == '/' ? folder + c.output : c.output;
  // Run from the folder, so a bare name means it.
  const ox::test::ProgramResult r =
      ox::test::RunProgram({"sh", "-c", "cd \"$0\" && exec \"$@\"", folder, oxgp, "TableToPoint", "input_table=" + csv,
                            "output_fc=" + output, "coord_format_type=Decimal Degrees", "input_point_field_1=LAT",
                            "input_point_field_2=LON"});
  if (c.layer.empty()) {
    CString openText;
    openText.LoadString(138);
    const std::string cannotOpen = "error: " + gpoxtest::Narrow(openText.GetString()) + " ";
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, cannotOpen + folder + c.missing + " does not exist.\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder + c.missing));
  } else {
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(OgrInfo(folder + c.dataset, c.layer), "Feature Count: 2"));
  }
  // Never a shapefile the output was not named as.
  EXPECT_FALSE(std::filesystem::exists(folder + "/pts.shp"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/again.shp"));
  EXPECT_TRUE(Has(ox::test::RunProgram({"ogrinfo", "-ro", "-so", folder + "/int.shp", "int"}).out, "Feature Count: 2"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, TableToolsNamedOutputTest, ::testing::ValuesIn(c_namedOutputCases),
                         [](const ::testing::TestParamInfo<NamedOutputCase>& c) {
                           return ox::test::CaseName(c.param.name);
                         });

// A run refused after its GeoPackage was made for it leaves no database
// behind; the library itself makes none.
TEST_F(TableToolsTest, ARefusedRunLeavesNoGeoPackageBehind) {
  const std::string csv = WriteCsv("refused", {"OBJECTID,SEQ,LAT,LON", "1,1,0,0", "1,2,0,1", "1,3,1,1"});
  const std::string gpkg = m_dir.path + "/refused.gpkg";
  const ox::test::ProgramResult r = Oxgp(
      {"TableToPolyline", "input_table=" + csv, "output_fc=" + gpkg + "/groups", "coord_format_type=Decimal Degrees",
       "input_start_field_1=LAT", "input_start_field_2=LON", "input_id_field=OBJECTID", "input_sort_field=SEQ"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "error: ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(gpkg));

  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  CComPtr<IWorkspace> ws;
  CComPtr<IFeatureClass> fc;
  EXPECT_TRUE(FAILED(m_engine.GetWorkspace(CString(gpkg.c_str()) + L"/pts", CString(gpkg.c_str()), veskGeometryPoint,
                                           messages, &ws, &fc)));
  EXPECT_FALSE(ws);
  EXPECT_FALSE(std::filesystem::exists(gpkg));
}

}  // namespace
