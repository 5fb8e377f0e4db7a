// ConvertCoordinatesInFile on dBASE tables written by GDAL: results read back
// with ogrinfo and checked against GeographicLib's GeoConvert and, through a
// datum transformation, against PROJ's cct on the same EPSG operation.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <ConvertCoordinatesInFile.h>

#include "oxtools.h"
#include "pgcluster.h"
#include "test_helpers.h"

namespace {

using gpoxtest::Narrow;
using oxtools::Ogrinfo;
using oxtools::RowLoopCalls;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GeoConvert's answer for one point given as "lat lon".
std::string GeoConvert(const std::vector<std::string>& options, const std::string& latLon) {
  std::vector<std::string> argv{"GeoConvert"};
  argv.insert(argv.end(), options.begin(), options.end());
  ox::test::ProgramResult r = ox::test::RunProgram(argv, latLon + "\n");
  EXPECT_EQ(0, r.status) << "GeoConvert (package geographiclib-tools): " << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The values of one field, in row order, as ogrinfo prints them.
std::vector<std::string> Column(const std::string& info, const std::string& field) {
  std::vector<std::string> values;
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("  " + field + " (");
    if (at != 0) continue;
    const size_t eq = line.find(" = ");
    values.push_back(eq == std::string::npos ? std::string() : line.substr(eq + 3));
  }
  return values;
}

// Every case makes the tables it converts: the suite makes no sample data.
class ConvertTest : public oxtools::ToolSuite<ConvertCoordinatesInFile, false> {
 protected:
  // A fresh copy of the sample table: LAT and LON (decimal degrees), DMS
  // (one field), MGRS; the third row holds nothing readable.
  std::string Table(const std::string& name, const char* rows =
                                                 "LAT,LON,DMS,MGRS\n"
                                                 "45.5,-75.25,453000N 0751500W,18TVR8046838526\n"
                                                 "-33.9,151.2,335400S 1511200E,56HLH3356847473\n"
                                                 "north,east,nowhere,\n") {
    // A folder of its own: a folder workspace opened earlier in this process
    // keeps the list of files it saw.
    const std::string folder = s_dir + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name + ".csv") << rows;
    ox::test::ProgramResult r =
        ox::test::RunProgram({"ogr2ogr", "-q", folder + "/" + name + ".dbf", folder + "/" + name + ".csv"});
    EXPECT_EQ(0, r.status) << r.err;
    return folder + "/" + name + ".dbf";
  }
  struct Run {
    const char* in;
    const wchar_t* x;
    const wchar_t* y;
    const wchar_t* inSystem;
    const wchar_t* outSystem;
    const wchar_t* transformation;
    const char* out;
  };
  CComPtr<IArray> Fill(const std::string& table, const Run& run) {
    CComPtr<IArray> params = Params();
    SetText(params, 0, std::wstring(table.begin(), table.end()).c_str());
    SetText(params, 1, CComBSTR(run.in));
    if (run.x) SetText(params, 2, run.x);
    if (run.y) SetText(params, 3, run.y);
    SetText(params, 4, run.inSystem);
    SetText(params, 5, run.outSystem);
    SetText(params, 7, CComBSTR(run.out));
    SetText(params, 8, L"GEN1");
    SetText(params, 9, L"GEN2");
    Update(params);
    if (run.transformation) {
      SetText(params, 6, run.transformation);
      Update(params);
    }
    return params;
  }
  void Update(IArray* params) { EXPECT_EQ(S_OK, m_tool->UpdateParameters(params, m_env)); }
  std::vector<gpoxtest::Posted> Messages(IArray* params) {
    CComPtr<IGPMessages> messages;
    // Errors among them make the validation fail.
    m_tool->Validate(params, VARIANT_TRUE, m_env, &messages.p);
    return Read(messages);
  }
  HRESULT Execute(IArray* params, CComPtr<IGPMessages>& messages) {
    messages = Make<IGPMessages>(CLSID_GPMessages);
    return m_tool->Execute(params, nullptr, m_env, messages);
  }
  static size_t Count(const std::vector<gpoxtest::Posted>& posted, veskGPMessageType type, const CString& text) {
    size_t n = 0;
    for (const gpoxtest::Posted& p : posted)
      if (p.type == type && Has(Narrow(p.text), Narrow(text.GetString()))) ++n;
    return n;
  }
};

TEST_F(ConvertTest, DecimalDegreesInTwoFieldsToMgrsAgreeWithGeoConvert) {
  const std::string table = Table("dd2mgrs");
  CComPtr<IArray> params = Fill(table, {"DD2", L"LON", L"LAT", L"4326", L"4326", nullptr, "MGRS"});
  RowLoopCalls();
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Execute(params, messages));
  EXPECT_EQ(L"begin;end(0);", RowLoopCalls());
  const std::vector<std::string> mgrs = Column(Ogrinfo({table}), "GEN1");
  ASSERT_EQ(3u, mgrs.size());
  EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "45.5 -75.25"), mgrs[0]);
  EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "-33.9 151.2"), mgrs[1]);
  EXPECT_EQ("(null)", mgrs[2]);
  // The unreadable row is named, then counted.
  std::vector<gpoxtest::Posted> posted = Read(messages);
  CString invalid, summary;
  invalid.FormatMessage(193, L"2", L"north east");
  summary.FormatMessage(153, L"1");
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, invalid));
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, summary));
}

TEST_F(ConvertTest, EveryTextNotationReadsBackToTheSamePlace) {
  struct Case {
    const char* in;
    const wchar_t* x;
    const wchar_t* y;
  } cases[] = {{"DMS1", L"DMS", nullptr}, {"DD2", L"LON", L"LAT"}, {"MGRS", L"MGRS", nullptr}};
  const double expected[2][2] = {{-75.25, 45.5}, {151.2, -33.9}};
  for (const Case& c : cases) {
    const std::string table = Table(std::string("binary_") + c.in);
    CComPtr<IArray> params = Fill(table, {c.in, c.x, c.y, L"4326", L"4326", nullptr, "DD_BINARY"});
    CComPtr<IGPMessages> messages;
    ASSERT_EQ(S_OK, Execute(params, messages))
        << c.in << " " << (Read(messages).empty() ? "" : Narrow(Read(messages)[0].text));
    const std::string info = Ogrinfo({table});
    EXPECT_TRUE(Has(info, "GEN1 (Real)")) << info;
    const std::vector<std::string> lon = Column(info, "GEN1"), lat = Column(info, "GEN2");
    ASSERT_EQ(3u, lon.size()) << c.in;
    // MGRS names a 1 m square: its south-west corner.
    const double tolerance = std::string(c.in) == "MGRS" ? 2e-5 : 1e-9;
    for (int row = 0; row < 2; ++row) {
      EXPECT_NEAR(expected[row][0], std::stod(lon[size_t(row)]), tolerance) << c.in << " row " << row;
      EXPECT_NEAR(expected[row][1], std::stod(lat[size_t(row)]), tolerance) << c.in << " row " << row;
    }
    // Nothing is written for the unreadable row, and an empty MGRS cell is not 0N 0E.
    EXPECT_EQ("(null)", lon[2]) << c.in;
  }
}

TEST_F(ConvertTest, OutputNotationsAgreeWithGeoConvert) {
  const std::string table = Table("notations");
  struct Case {
    const char* out;
    std::vector<std::string> options;
  } cases[] = {{"UTM", {"-u"}}, {"DMS1", {"-:", "-p", "1"}}, {"USNG", {"-m", "-p", "0"}}};
  for (const Case& c : cases) {
    CComPtr<IArray> params = Fill(table, {"DD2", L"LON", L"LAT", L"4326", L"4326", nullptr, c.out});
    // Each run adds its own field.
    SetText(params, 8, CComBSTR((std::string("N_") + c.out).c_str()));
    Update(params);
    CComPtr<IGPMessages> messages;
    ASSERT_EQ(S_OK, Execute(params, messages)) << c.out;
    const std::vector<std::string> got = Column(Ogrinfo({table}), std::string("N_") + c.out);
    ASSERT_EQ(3u, got.size()) << c.out;
    const std::string oracle = GeoConvert(c.options, "45.5 -75.25");
    std::string squeezed;
    for (char ch : got[0])
      if (ch != ' ' && ch != ':') squeezed += char(std::toupper(static_cast<unsigned char>(ch)));
    std::string oracleSqueezed;
    for (char ch : oracle)
      if (ch != ' ' && ch != ':') oracleSqueezed += char(std::toupper(static_cast<unsigned char>(ch)));
    if (std::string(c.out) == "UTM") {
      // GeoConvert writes the hemisphere, the component the latitude band.
      EXPECT_EQ(oracleSqueezed.substr(3), squeezed.substr(3)) << got[0] << " / " << oracle;
    } else if (std::string(c.out) == "DMS1") {
      EXPECT_TRUE(Has(got[0], "45") && Has(got[0], "30") && Has(got[0], "75") && Has(got[0], "15")) << got[0];
    } else {
      EXPECT_EQ(oracleSqueezed, squeezed) << got[0] << " / " << oracle;
    }
  }
}

TEST_F(ConvertTest, ADatumTransformationAgreesWithCct) {
  const std::string table = Table("nad27");
  CComPtr<IArray> params = Fill(table, {"DD2", L"LON", L"LAT", L"4267", L"4326", L"NAD27 to WGS 84 (4)", "DD_BINARY"});
  for (const gpoxtest::Posted& p : Messages(params)) EXPECT_NE(veskGPMessageTypeError, p.type) << Narrow(p.text);
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Execute(params, messages));
  const std::string info = Ogrinfo({table});
  const std::vector<std::string> lon = Column(info, "GEN1"), lat = Column(info, "GEN2");
  ASSERT_EQ(3u, lon.size());
  ox::test::ProgramResult r = ox::test::RunProgram({"cct", "-d", "9", "EPSG:1173"}, "45.5 -75.25 0\n");
  ASSERT_EQ(0, r.status) << "cct (package proj-bin): " << r.err;
  std::istringstream out(r.out);
  double cctLat = 0, cctLon = 0;
  ASSERT_TRUE(out >> cctLat >> cctLon);
  EXPECT_NEAR(cctLon, std::stod(lon[0]), 1e-8);
  EXPECT_NEAR(cctLat, std::stod(lat[0]), 1e-8);
  // The datums are noted on the two coordinate-system parameters.
  CString nad27;
  nad27.FormatMessage(143, L"North American Datum 1927");
  EXPECT_EQ(1u, Count(Messages(params), veskGPMessageTypeInformative, nad27));
}

// Rows the transformation cannot move (outside its grid, as cct says too)
// are not written: each is named, then counted; the others agree with cct.
TEST_F(ConvertTest, RowsOutsideTheGridAreNotWrittenUnmoved) {
  OX_REQUIRE_PROGRAM("cct");
  const std::string table = Table("nzgrid", "LAT,LON\n-41,174\n45.5,-75.25\n-44,-176.5\n");
  CComPtr<IArray> params =
      Fill(table, {"DD2", L"LON", L"LAT", L"4272", L"4167", L"NZGD49 to NZGD2000 (3)", "DD_BINARY"});
  for (const gpoxtest::Posted& p : Messages(params)) EXPECT_NE(veskGPMessageTypeError, p.type) << Narrow(p.text);
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK, Execute(params, messages));
  const std::string info = Ogrinfo({table});
  const std::vector<std::string> lat = Column(info, "LAT"), lon = Column(info, "LON");
  const std::vector<std::string> x = Column(info, "GEN1"), y = Column(info, "GEN2");
  ASSERT_EQ(3u, x.size());
  ASSERT_EQ(3u, y.size());
  for (size_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const ox::test::ProgramResult r =
        ox::test::RunProgram({"cct", "-d", "9", "EPSG:1568"}, lat[row] + " " + lon[row] + " 0\n");
    std::istringstream out(r.out);
    double cctLat = 0, cctLon = 0;
    if (out >> cctLat >> cctLon) {
      EXPECT_NEAR(cctLon, std::stod(x[row]), 1e-8);
      EXPECT_NEAR(cctLat, std::stod(y[row]), 1e-8);
    } else {
      EXPECT_TRUE(Has(r.out + r.err, "outside grid")) << r.out << r.err;
      EXPECT_EQ("(null)", x[row]);
      EXPECT_EQ("(null)", y[row]);
    }
  }
  const std::vector<gpoxtest::Posted> posted = Read(messages);
  CString second, third, summary;
  second.FormatMessage(237, L"1");
  third.FormatMessage(237, L"2");
  summary.FormatMessage(153, L"2");
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, second));
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, third));
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, summary));
}

// A transformation whose grid is not installed moves no row: the run fails
// naming the grid as PROJ's projinfo names it, and no row is written.
TEST_F(ConvertTest, ATransformationWithoutItsGridFailsTheRun) {
  OX_REQUIRE_PROGRAM("projinfo");
  const ox::test::ProgramResult info = ox::test::RunProgram({"projinfo", "-k", "operation", "EPSG:1241"});
  const size_t at = info.out.find("Grid "), end = info.out.find(" needed but not found");
  if (at == std::string::npos || end == std::string::npos) GTEST_SKIP() << "the grid of EPSG:1241 is installed";
  const std::string grid = info.out.substr(at + 5, end - at - 5);
  const std::string table = Table("nogrid", "LAT,LON\n40,-100\n35,-90\n");
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4267",
                    "in_output_coordinate_system=4269", "in_geo_transformation=NAD27 to NAD83 (1)",
                    "in_output_coordinate_format=DD_BINARY", "in_gen_field_1=X", "in_gen_field_2=Y"});
  EXPECT_NE(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, grid)) << grid << "\n" << r.out << r.err;
  const std::string written = Ogrinfo({table});
  for (const std::string& value : Column(written, "X")) EXPECT_EQ("(null)", value);
  EXPECT_EQ(std::vector<std::string>({"40", "35"}), Column(written, "LAT"));
}

// One line of a program's answer, split at blanks and tabs.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// UTM and MGRS written on NAD27 (Clarke 1866) and ED50 (International 1924)
// after a datum transformation: the transformation as PROJ's cct applies it,
// the grid position as cs2cs projects it on the datum's ellipsoid, the MGRS
// letters as GeoConvert letters that grid position, with the rows ten letters
// on for Clarke 1866, whose maps keep the older lettering.
TEST_F(ConvertTest, GridOutputsOnOtherDatumsAgreeWithProj) {
  OX_REQUIRE_PROGRAM("cct");
  OX_REQUIRE_PROGRAM("cs2cs");
  OX_REQUIRE_PROGRAM("GeoConvert");
  struct Case {
    const char* table;
    const wchar_t* system;
    const wchar_t* transformation;
    const char* operation;  // the same transformation for cct
    const char* ellps;
    bool oldLettering;
    const char* rows;
  } cases[] = {
      {"nad27grid", L"4267", L"NAD27 to WGS 84 (4)", "EPSG:1173", "+ellps=clrk66", true,
       "LAT,LON\n45.5,-75.25\n47.6062,-122.3321\n"},
      {"ed50grid", L"4230", L"ED50 to WGS 84 (1)", "EPSG:1133", "+ellps=intl", false,
       "LAT,LON\n52.0,5.0\n40.4168,-3.7038\n"},
  };
  const char kRows[] = "ABCDEFGHJKLMNPQRSTUV";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = Table(c.table, c.rows);
    for (const char* notation : {"UTM", "MGRS"}) {
      CComPtr<IArray> params = Fill(table, {"DD2", L"LON", L"LAT", L"4326", c.system, c.transformation, notation});
      SetText(params, 8, CComBSTR(notation));
      Update(params);
      for (const gpoxtest::Posted& p : Messages(params)) EXPECT_NE(veskGPMessageTypeError, p.type) << Narrow(p.text);
      CComPtr<IGPMessages> messages;
      ASSERT_EQ(S_OK, Execute(params, messages)) << notation;
    }
    const std::string info = Ogrinfo({table});
    const std::vector<std::string> lat = Column(info, "LAT"), lon = Column(info, "LON");
    const std::vector<std::string> utm = Column(info, "UTM"), mgrs = Column(info, "MGRS");
    ASSERT_EQ(2u, utm.size());
    ASSERT_EQ(2u, mgrs.size());
    for (size_t row = 0; row < 2; ++row) {
      ox::test::ProgramResult moved =
          ox::test::RunProgram({"cct", "-d", "9", "-I", c.operation}, lat[row] + " " + lon[row] + " 0\n");
      ASSERT_EQ(0, moved.status) << moved.err;
      const std::vector<std::string> datum = Words(moved.out);
      ASSERT_GE(datum.size(), 2u);
      const int zone = int(std::floor((std::stod(datum[1]) + 180) / 6)) + 1;
      ox::test::ProgramResult grid = ox::test::RunProgram({"cs2cs", "-f", "%.3f", "+proj=longlat", c.ellps, "+to",
                                                           "+proj=utm", "+zone=" + std::to_string(zone), c.ellps},
                                                          datum[1] + " " + datum[0] + "\n");
      const std::vector<std::string> en = Words(grid.out);
      ASSERT_GE(en.size(), 2u) << grid.err;
      // "18T 580752 4537879": zone and band, then metres.
      const std::vector<std::string> got = Words(utm[row]);
      ASSERT_EQ(3u, got.size()) << utm[row];
      EXPECT_EQ(std::to_string(zone), got[0].substr(0, got[0].size() - 1));
      EXPECT_NEAR(std::stod(en[0]), std::stod(got[1]), 0.501) << utm[row];
      EXPECT_NEAR(std::stod(en[1]), std::stod(got[2]), 0.501) << utm[row];

      std::string expected = Words(ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"},
                                                        std::to_string(zone) + "n " + en[0] + " " + en[1] + "\n")
                                       .out)
                                 .at(0);
      const size_t at = std::to_string(zone).size() + 2;
      if (c.oldLettering) expected[at] = kRows[(std::strchr(kRows, expected[at]) - kRows + 10) % 20];
      EXPECT_EQ(expected, mgrs[row]);
    }
  }
}

TEST_F(ConvertTest, UpdateRules) {
  const std::string table = Table("rules");
  // The same field twice.
  CComPtr<IArray> params = Fill(table, {"DD2", L"LAT", L"LAT", L"4326", L"4326", nullptr, "MGRS"});
  CString same;
  same.LoadString(198);
  EXPECT_EQ(2u, Count(Messages(params), veskGPMessageTypeError, same));
  // SHAPE on a plain table.
  params = Fill(table, {"SHAPE", nullptr, nullptr, L"4326", L"4326", nullptr, "MGRS"});
  CString shape;
  shape.LoadString(234);
  EXPECT_EQ(1u, Count(Messages(params), veskGPMessageTypeError, shape));
  // USNG output: one field on WGS 1984, whatever was asked.
  params = Fill(table, {"DD2", L"LON", L"LAT", L"4267", L"4267", nullptr, "USNG"});
  VARIANT_BOOL enabled = VARIANT_TRUE;
  Param(params, 5)->get_Enabled(&enabled);
  EXPECT_EQ(VARIANT_FALSE, enabled);
  CComPtr<IGPValue> target;
  Param(params, 5)->get_Value(&target);
  EXPECT_EQ(L"4326", gpoxtest::ValueText(target));
  Param(params, 9)->get_Enabled(&enabled);
  EXPECT_EQ(VARIANT_FALSE, enabled);
  // An unknown transformation, and systems with no transformation given.
  params = Fill(table, {"DD2", L"LON", L"LAT", L"4267", L"4326", L"No such transformation", "DD1"});
  CString unknown;
  unknown.LoadString(202);
  EXPECT_EQ(1u, Count(Messages(params), veskGPMessageTypeError, unknown));
  // A generated field name the table refuses is renamed, and said so once.
  params = Fill(table, {"DD2", L"LON", L"LAT", L"4326", L"4326", nullptr, "DD2"});
  SetText(params, 9, L"A_VERY_LONG_NAME");
  CString renamed, unnamed;
  renamed.FormatMessage(220, L"A_VERY_LON");
  unnamed.FormatMessage(220, L"");
  const std::vector<gpoxtest::Posted> posted = Messages(params);
  EXPECT_EQ(1u, Count(posted, veskGPMessageTypeWarning, renamed));
  for (const gpoxtest::Posted& p : posted)
    EXPECT_FALSE(Has(Narrow(p.text), Narrow(unnamed.GetString()))) << Narrow(p.text);
  // A notation text must match with its case.
  CoordinateFormat format = c_cfUTM;
  EXPECT_EQ(E_FAIL, ConvertCoordinatesInFile::LookupCoordFormat(ValueOf(CLSID_GPStringType, L"dd2"), format));
  EXPECT_EQ(c_cfNONE, format);
}

TEST_F(ConvertTest, TwoPartTextsSplitAtTheSeparator) {
  struct Case {
    const wchar_t* text;
    HRESULT hr;
    const wchar_t* lat;
    const wchar_t* lon;
  } cases[] = {
      {L" 45.5N !!! 075.25W ", S_OK, L"45.5N", L"075.25W"},
      {L"45.5N!!!", E_FAIL, L"45.5N", nullptr},
      {L"no separator", E_FAIL, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CComVariant lon, lat;
    EXPECT_EQ(c.hr, ConvertCoordinatesInFile::SplitString(CComBSTR(c.text), lon, lat)) << Narrow(c.text);
    EXPECT_EQ(c.lat ? VT_BSTR : VT_EMPTY, lat.vt);
    EXPECT_EQ(c.lon ? VT_BSTR : VT_EMPTY, lon.vt);
    if (c.lat && lat.vt == VT_BSTR) {
      EXPECT_EQ(std::wstring(c.lat), std::wstring(lat.bstrVal));
    }
    if (c.lon && lon.vt == VT_BSTR) {
      EXPECT_EQ(std::wstring(c.lon), std::wstring(lon.bstrVal));
    }
  }
}

TEST_F(ConvertTest, OxgpConvertsDmsToMgrsWithProgress) {
  const std::string table = Table("viaoxgp");
  ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DMS1",
                    "in_x_field=DMS", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
                    "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "progress:")) << r.err;
  const std::vector<std::string> grid = Column(Ogrinfo({table}), "GRID");
  ASSERT_EQ(3u, grid.size());
  EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "45.5 -75.25"), grid[0]);
}

// Standard error without its progress lines, a line an element.
std::vector<std::string> ErrLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("progress: ", 0) != 0) lines.push_back(line);
  return lines;
}

// The transformations between two systems are found where a user looks:
// "oxgp help TOOL FROM TO" lists those validation takes (the valid name
// among them), and help without the systems shows no empty list.
TEST_F(ConvertTest, HelpListsTheTransformationsBetweenTwoSystems) {
  ox::test::ProgramResult r = oxtools::Run({"oxgp", "help", "ConvertCoordinatesInFile", "4326", "4230"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has("\n" + r.out, "\nED50 to WGS 84 (1)\n")) << r.out;
  EXPECT_EQ("", r.err);
  r = oxtools::Run({"oxgp", "help", "ConvertCoordinatesInFile", "4326", "4326"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("no transformation: 4326 and 4326 lie on the same geographic system\n", r.out);
  r = oxtools::Run({"oxgp", "help", "ConvertCoordinatesInFile"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "keywords: \n")) << r.out;
}

// A run refused for want of a transformation ends naming the help command
// that lists them, with its two systems.
TEST_F(ConvertTest, ARunRefusedForWantOfATransformationPointsToTheirList) {
  const std::string table = Table("nodatum");
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4230", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ((std::vector<std::string>{
                "error: in_geo_transformation: Value is required.",
                "oxgp: oxgp help ConvertCoordinatesInFile 4326 4230 lists the transformations between the two systems",
                "oxgp: ConvertCoordinatesInFile: the parameters are not valid"}),
            ErrLines(r.err));
}

// Ctrl-C stops a conversion: the rows converted before it stay converted, and
// oxgp says how many rows were updated before it says the run was cancelled
// (the count read back by ogrinfo in another process), the tool nothing.
TEST_F(ConvertTest, AnInterruptedConversionSaysHowManyRowsItConverted) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const int total = 200000;
  std::string rows = "LAT,LON\n";
  for (int i = 0; i < total; ++i) rows += std::to_string(i % 160 - 80) + "," + std::to_string(i % 360 - 180) + "\n";
  const std::string table = Table("interrupted", rows.c_str());
  bool sent = false;
  const ox::test::ProgramResult r = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
       "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
       "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"},
      {}, {}, [&](pid_t pid, const ox::test::ProgramResult& sofar) {
        if (!sent && Has(sofar.err, "progress: 0%")) sent = ::kill(pid, SIGINT) == 0;
      });
  ASSERT_TRUE(sent) << r.err;
  EXPECT_EQ(130, r.status) << r.out << r.err;
  static const std::regex said(
      R"(warning: (\d+) rows? (was|were) updated before the cancel; (it is|they are) kept\.\noxgp: ConvertCoordinatesInFile: cancelled\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, said)) << r.err;
  const long converted = std::stol(m[1]);
  EXPECT_LT(converted, total) << "interrupted too late";
  const std::string count = Ogrinfo({"-sql", "SELECT COUNT(*) AS n FROM interrupted WHERE GRID IS NOT NULL", table});
  EXPECT_TRUE(Has(count, "n (Integer) = " + std::to_string(converted) + "\n")) << count;
}

// An update in place keeps the table's encoding: a Latin-1 table (GDAL's
// default for dBASE) keeps its code page and every name byte for byte, gets
// no .cpg, and GDAL reads its names and the new grid references back.
TEST_F(ConvertTest, ALatin1TableKeepsItsEncodingAndItsNames) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const std::vector<std::string> names{"Z\xC3\xBCrich", "S\xC3\xA3o Paulo", "Krak\xC3\xB3w", "\xC3\x85lesund"};
  const char* places[] = {"47.37,8.54", "-23.55,-46.63", "50.06,19.94", "62.47,6.15"};
  std::string rows = "NAME,LAT,LON\n";
  for (size_t i = 0; i < names.size(); ++i) rows += names[i] + "," + places[i] + "\n";
  const std::string table = Table("latin", rows.c_str());
  const std::string folder = table.substr(0, table.rfind('/'));
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(0x57, static_cast<unsigned char>(bytes(table).at(29))) << "ogr2ogr wrote no Latin-1 table";
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=MG"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  const std::string after = bytes(table);
  EXPECT_EQ(0x57, static_cast<unsigned char>(after.at(29)));
  EXPECT_FALSE(std::filesystem::exists(folder + "/latin.cpg"));
  for (const char* latin1 : {"Z\xFCrich", "S\xE3o Paulo", "Krak\xF3w", "\xC5lesund"})
    EXPECT_NE(std::string::npos, after.find(latin1)) << latin1;
  const std::string info = Ogrinfo({table});
  EXPECT_EQ(names, Column(info, "NAME")) << info;
  const std::vector<std::string> grid = Column(info, "MG");
  ASSERT_EQ(names.size(), grid.size()) << info;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string latLon = places[i];
    latLon[latLon.find(',')] = ' ';
    EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, latLon), grid[i]) << names[i];
  }
}

// SHAPE reads the points of a geodatabase's point layer, as of a shapefile.
TEST_F(ConvertTest, ShapeInputFromGeoPackageAndFileGeodatabasePointLayers) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  for (const char* store : {"gpkg", "gdb"}) {
    SCOPED_TRACE(store);
    const std::string folder = s_dir + "/shape_" + store;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/pts.csv") << "NAME,LAT,LON\nottawa,45.5,-75.25\nsydney,-33.9,151.2\n";
    const std::string data = folder + "/pts." + store;
    std::vector<std::string> make{"ogr2ogr", "-q",
                                  "-nln",    "pts",
                                  "-a_srs",  "EPSG:4326",
                                  "-oo",     "X_POSSIBLE_NAMES=LON",
                                  "-oo",     "Y_POSSIBLE_NAMES=LAT",
                                  data,      folder + "/pts.csv"};
    if (std::string(store) == "gdb") make.insert(make.begin() + 2, {"-f", "OpenFileGDB"});
    ox::test::ProgramResult r = ox::test::RunProgram(make);
    ASSERT_EQ(0, r.status) << r.err;
    r = oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + data + "/pts", "in_input_coord_format=SHAPE",
                      "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> grid = Column(Ogrinfo({data, "pts"}), "GRID");
    ASSERT_EQ(2u, grid.size());
    EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "45.5 -75.25"), grid[0]);
    EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "-33.9 151.2"), grid[1]);
  }
}

// A dBASE table named without its folder is the one in the current folder.
TEST_F(ConvertTest, ABareDbaseNameReadsFromTheCurrentFolder) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const std::string table = Table("bare");
  const std::string folder = table.substr(0, table.rfind('/'));
  const ox::test::ProgramResult r = ox::test::RunProgram(
      {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder, ox::test::BinDir() + "/oxgp", "ConvertCoordinatesInFile",
       "in_table=bare.dbf", "in_input_coord_format=DMS1", "in_x_field=DMS", "in_input_coordinate_system=4326",
       "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> grid = Column(Ogrinfo({table}), "GRID");
  ASSERT_EQ(3u, grid.size());
  EXPECT_EQ(GeoConvert({"-m", "-p", "0"}, "45.5 -75.25"), grid[0]);
}

// A table of an enterprise database named with its schema is the same table
// for ConvertCoordinatesInFile and TableToPoint: the public schema's (beside
// a table of its name in the owner's schema), another schema's, and the
// owner's own. The conversion writes the named table's rows only (psql reads
// back every table), and TableToPoint makes points of the same rows.
TEST_F(ConvertTest, ATableNamedWithItsSchemaIsTheSameTableForEveryTool) {
  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  const std::string conn = s_dir + "/team.conn";
  std::ofstream(conn) << "SERVER=" << cluster.dir << "\nPORT=" << cluster.kPort << "\nDATABASE=gis\nUSER=tester\n";
  // Each table's rows (lat, lon) are its own, so that every output tells
  // which table it read; in the order psql lists them.
  struct PgTable {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;
  };
  const std::vector<PgTable> tables = {
      {"field.field_sites", {{"10.5", "20.25"}, {"11.5", "21.75"}}},
      {"public.pg_sites", {{"45.5", "-75.25"}, {"-33.5", "151.25"}}},
      {"tester.pg_sites", {{"1.5", "2.5"}}},
  };
  for (const char* named : {"public.pg_sites", "field.field_sites", "tester.pg_sites"}) {
    SCOPED_TRACE(named);
    std::string setup = "CREATE SCHEMA IF NOT EXISTS tester AUTHORIZATION tester; CREATE SCHEMA IF NOT EXISTS field;";
    for (const PgTable& t : tables) {
      setup += " DROP TABLE IF EXISTS " + t.name + "; CREATE TABLE " + t.name +
               " (id serial PRIMARY KEY, lat double precision, lon double precision); INSERT INTO " + t.name +
               " (lat, lon) VALUES ";
      for (size_t i = 0; i < t.rows.size(); ++i)
        setup += std::string(i ? ", " : "") + "(" + t.rows[i].first + ", " + t.rows[i].second + ")";
      setup += ";";
    }
    int rc = 0;
    const std::string made = cluster.Psql("gis", setup, &rc);
    ASSERT_EQ(0, rc) << made;

    const std::string table = conn + "/" + named;
    ox::test::ProgramResult r = oxtools::Run(
        {"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2", "in_x_field=lon",
         "in_y_field=lat", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
         "in_output_coordinate_format=DD_BINARY", "in_gen_field_1=gx", "in_gen_field_2=gy"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // Only the named table's rows carry their coordinates.
    std::string sql, expected;
    for (const PgTable& t : tables) {
      sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT '" + t.name +
             "', id, to_jsonb(t)->>'gx', to_jsonb(t)->>'gy' FROM " + t.name + " t";
      for (size_t i = 0; i < t.rows.size(); ++i)
        expected += t.name + "|" + std::to_string(i + 1) + "|" +
                    (t.name == named ? t.rows[i].second + "|" + t.rows[i].first : "|") + "\n";
    }
    EXPECT_EQ(expected, cluster.Psql("gis", sql + " ORDER BY 1, 2"));

    std::string folder = s_dir + "/points_" + named;
    folder[folder.rfind('.')] = '_';
    std::filesystem::create_directories(folder);
    r = oxtools::Run({"oxgp", "TableToPoint", "input_table=" + table, "output_fc=" + folder + "/pts.shp",
                      "coord_format_type=Decimal Degrees", "input_point_field_1=lat", "input_point_field_2=lon"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::string points, wanted;
    std::istringstream info(Ogrinfo({folder + "/pts.shp"}));
    for (std::string line; std::getline(info, line);)
      if (Has(line, "POINT (")) points += line.substr(line.find("POINT (")) + "\n";
    for (const PgTable& t : tables)
      if (t.name == named)
        for (const auto& [lat, lon] : t.rows) wanted += "POINT (" + lon + " " + lat + ")\n";
    EXPECT_EQ(wanted, points);
  }
}

// A text file cannot take the generated fields: the run says so and leaves
// the file as it was.
TEST_F(ConvertTest, ATextFileIsRefusedPlainlyAtRunTime) {
  const std::string folder = s_dir + "/textfile";
  std::filesystem::create_directories(folder);
  const std::string csv = folder + "/places.csv";
  const std::string rows = "LAT,LON\n45.5,-75.25\n";
  std::ofstream(csv) << rows;
  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + csv, "in_input_coord_format=DD2",
                    "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                    "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  EXPECT_NE(0, r.status) << r.out << r.err;
  CString refused;
  refused.FormatMessage(239, std::wstring(csv.begin(), csv.end()).c_str());
  EXPECT_TRUE(Has(r.err, "error: " + Narrow(refused.GetString()))) << r.err;
  std::ifstream in(csv);
  EXPECT_EQ(rows, std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

namespace {

// A run whose files may not grow past `blocks` of 512 bytes, as on a full disk.
ox::test::ProgramResult Limited(long blocks, std::vector<std::string> run,
                                const std::vector<ox::test::EnvSetting>& env = {}) {
  run.insert(run.begin(), ox::test::BinDir() + "/oxgp");
  return ox::test::RunProgram(ox::test::WithFileSizeLimit(blocks, run), {}, env);
}

// The rows a failed run says it left stored; -1 when it does not say.
long Kept(const std::string& out) {
  const std::string tail = " stored before the failure.";
  const size_t at = out.find(tail);
  if (at == std::string::npos) return -1;
  const size_t start = out.rfind("error: ", at);
  return start == std::string::npos ? -1 : std::atol(out.c_str() + start + 7);
}

// A conversion whose rows cannot be stored fails with the store's reason and
// the count of rows kept; GDAL reads back exactly that many converted rows
// (whole groups, none when the only group fails), and the table stays
// readable. Groups of 1000 rows and the one group are each a test of their
// own, so that each stays short under the sanitizers.
class ConvertFailedCommitTest : public ConvertTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConvertFailedCommitTest, AFailedCommitFailsTheRunAndSaysWhatStayed) {
  const int rows = 20000;
  const char* group = GetParam();  // rows a commit, "" for the one group
  SCOPED_TRACE(*group ? "groups of 1000" : "one group");
  const std::string folder = s_dir + "/full";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "LAT,LON\n";
    for (int i = 0; i < rows; ++i) csv << (i % 160 - 80) << ".25," << (i % 360 - 180) << ".5\n";
  }
  const std::string gpkg = folder + "/pts" + group + ".gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "pts", gpkg, folder + "/pts.csv"}).status);
  const long blocks = long(std::filesystem::file_size(gpkg) / 512) + 200;
  std::vector<ox::test::EnvSetting> env;
  if (*group) env.push_back({"OX_ROWS_PER_COMMIT", std::string(group)});
  const ox::test::ProgramResult ran =
      Limited(blocks,
              {"ConvertCoordinatesInFile", "in_table=" + gpkg + "/pts", "in_input_coord_format=DD2", "in_x_field=LON",
               "in_y_field=LAT", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
               "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"},
              env);
  const ox::test::ProgramResult r{ran.status, ran.out + ran.err, ran.err};
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Cannot commit changes to ")) << r.out;
  const long kept = Kept(r.out);
  ASSERT_GE(kept, 0) << r.out;
  EXPECT_LT(kept, rows);
  if (*group) {
    EXPECT_GT(kept, 0);
    EXPECT_EQ(0, kept % 1000);
  } else {
    EXPECT_EQ(0, kept);
  }
  const std::string counted = Ogrinfo({gpkg, "-sql", "SELECT COUNT(*) AS converted FROM pts WHERE GRID IS NOT NULL"});
  EXPECT_TRUE(Has(counted, "converted (Integer) = " + std::to_string(kept) + "\n")) << counted;
}

INSTANTIATE_TEST_SUITE_P(InGroupsOfEachSize, ConvertFailedCommitTest, ::testing::Values("1000", ""),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(*param.param ? "GroupsOf1000Rows" : "OneGroup");
                         });

// A disk that fills after a committed group stops the conversion where
// SQLite's page cache spills in the middle of the next group (as at the
// shipped group of 100,000 rows with the shipped cache): the rows converted
// are exactly the groups the run says it kept (no row is converted outside a
// group), the table keeps every row and the count GDAL reports, and the
// reason is the disk's. The run needs none of the suite's sample data, so it
// makes none.
struct ConvertFullDisk {
  const char* name;
  int rows;
  const char* group;  // rows a commit
  const char* cache;  // SQLite's page cache
  long room;          // blocks of 512 bytes the table may grow by
};

void PrintTo(const ConvertFullDisk& c, std::ostream* os) { *os << c.name; }

class ConvertFullDiskTest : public ::testing::TestWithParam<ConvertFullDisk> {};

TEST_P(ConvertFullDiskTest, AFullDiskAfterACommittedGroupConvertsWholeGroupsOnly) {
  oxtools::SetUpProcess();
  const ConvertFullDisk& c = GetParam();
  ox::fixtures::TempDir dir("convert_full");
  const std::string folder = dir.path + "/fullgroups";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "LAT,LON\n";
    for (int i = 0; i < c.rows; ++i) csv << (i % 160 - 80) << ".25," << (i % 360 - 180) << ".5\n";
  }
  const std::string gpkg = folder + "/pts.gpkg";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-nln", "pts", gpkg, folder + "/pts.csv"}).status);
  // Room for somewhat more than one group's values and its journal.
  const long blocks = long(std::filesystem::file_size(gpkg) / 512) + c.room;
  const ox::test::ProgramResult ran =
      Limited(blocks,
              {"ConvertCoordinatesInFile", "in_table=" + gpkg + "/pts", "in_input_coord_format=DD2", "in_x_field=LON",
               "in_y_field=LAT", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
               "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"},
              {{"OX_ROWS_PER_COMMIT", c.group}, {"OGR_SQLITE_PRAGMA", std::string("cache_size=") + c.cache}});
  const std::string said = ran.out + ran.err;
  EXPECT_EQ(1, ran.status) << said;
  EXPECT_TRUE(Has(said, "disk I/O error")) << said;
  // Met in a row's write, where the cache spilled, not in the commit.
  EXPECT_TRUE(Has(said, " cannot be stored: ")) << said;
  EXPECT_FALSE(Has(said, "no transaction is active")) << said;
  EXPECT_FALSE(Has(said, "readonly database")) << said;
  const long kept = Kept(said);
  EXPECT_EQ(std::atol(c.group), kept) << said;
  const std::string counted = Ogrinfo({gpkg, "-sql", "SELECT COUNT(*) AS converted FROM pts WHERE GRID IS NOT NULL"});
  EXPECT_TRUE(Has(counted, "converted (Integer) = " + std::to_string(kept) + "\n")) << counted;
  EXPECT_TRUE(Has(Ogrinfo({"-so", gpkg, "pts"}), "Feature Count: " + std::to_string(c.rows) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(ConvertCommits, ConvertFullDiskTest,
                         ::testing::Values(ConvertFullDisk{"groupsOf1000", 10000, "1000", "-32", 60},
                                           ConvertFullDisk{"groupsOf2000", 10000, "2000", "-64", 100}),
                         [](const ::testing::TestParamInfo<ConvertFullDisk>& param) { return param.param.name; });

// GDAL widens a dBASE table in place, last record first: a disk that fills
// midway would leave a table of neither width. A field the disk has no room
// for is refused before anything moves, and the table keeps every byte.
TEST_F(ConvertTest, AFieldTheDiskHasNoRoomForLeavesTheTableAsItWas) {
  const std::string folder = s_dir + "/noroom";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "LAT,LON\n";
    for (int i = 0; i < 20000; ++i) csv << (i % 160 - 80) << ".25," << (i % 360 - 180) << ".5\n";
  }
  const std::string table = folder + "/pts.dbf";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", table, folder + "/pts.csv"}).status);
  auto bytes = [&] {
    std::ifstream in(table, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  // Room for the table as it is, not for 20,000 records 50 bytes wider.
  const long blocks = long(before.size() / 512) + 40;
  const ox::test::ProgramResult ran =
      Limited(blocks, {"ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD2", "in_x_field=LON",
                       "in_y_field=LAT", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
                       "in_output_coordinate_format=MGRS", "in_gen_field_1=GRID"});
  const std::string said = ran.out + ran.err;
  EXPECT_EQ(1, ran.status) << said;
  EXPECT_TRUE(Has(said, "field 'GRID' cannot be added: the wider table needs ")) << said;
  EXPECT_TRUE(Has(said, "File too large")) << said;
  EXPECT_TRUE(bytes() == before) << "the table changed";
  EXPECT_TRUE(
      Has(Ogrinfo({table, "-sql", "SELECT COUNT(*) AS n FROM pts WHERE LAT IS NOT NULL"}), "n (Integer) = 20000"));
}

// The converted records of a dBASE table reach its file as the blocks
// holding them make room for others, before their group's sync. Where the
// disk refuses the table's writes from some point on (an I/O error, injected
// from the nth write of the table), the run fails, and the count it says is
// the rows GDAL then reads converted: whether the refusal came in a group's
// sync or in a row's write. Each is a test of its own, so that each stays
// short under the sanitizers.
struct RefusedFrom {
  int write;  // the first of the table's writes refused
  const char* name;
};

void PrintTo(const RefusedFrom& r, std::ostream* os) { *os << r.name; }

class ConvertRefusedTest : public ConvertTest, public ::testing::WithParamInterface<RefusedFrom> {};

TEST_P(ConvertRefusedTest, TheCountADbaseUpdateSaysIsWhatGdalReadsConverted) {
  OX_REQUIRE_PROGRAM("strace");
  const int rows = 6000;
  const int from = GetParam().write;
  SCOPED_TRACE("writes refused from the table's write " + std::to_string(from) + " on");
  const std::string folder = s_dir + "/refused" + std::to_string(from);
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "LAT,LON\n";
    for (int i = 0; i < rows; ++i) csv << (i % 160 - 80) << ".25," << (i % 358 - 179) << ".5\n";
  }
  const std::string name = "pts" + std::to_string(from);
  const std::string table = folder + "/" + name + ".dbf";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", table, folder + "/pts.csv"}).status);
  // The leak checker cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The field is added in a new file named as the table once whole: the
  // writes counted are those of the table's records that follow. Only the
  // traced calls stop the run (--seccomp-bpf); the count is the same.
  const ox::test::ProgramResult ran =
      ox::test::RunProgram({"env",
                            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                            "strace",
                            "-f",
                            "--seccomp-bpf",
                            "-qq",
                            "-o",
                            "/dev/null",
                            "-P",
                            std::filesystem::canonical(table).string(),
                            "-e",
                            "trace=pwrite64",
                            "-e",
                            "inject=pwrite64:error=EIO:when=" + std::to_string(from) + "+",
                            ox::test::BinDir() + "/oxgp",
                            "ConvertCoordinatesInFile",
                            "in_table=" + table,
                            "in_input_coord_format=DD2",
                            "in_x_field=LON",
                            "in_y_field=LAT",
                            "in_input_coordinate_system=4326",
                            "in_output_coordinate_system=4326",
                            "in_output_coordinate_format=MGRS",
                            "in_gen_field_1=GRID"},
                           {}, {{"OX_ROWS_PER_COMMIT", "1000"}});
  const std::string said = ran.out + ran.err;
  EXPECT_EQ(1, ran.status) << said;
  EXPECT_TRUE(Has(said, "Input/output error")) << said;
  const long kept = Kept(said);
  EXPECT_GE(kept, 0) << said;
  EXPECT_LT(kept, rows) << said;
  const std::string counted =
      Ogrinfo({table, "-sql", "SELECT COUNT(*) AS converted FROM " + name + " WHERE GRID <> ''"});
  EXPECT_TRUE(Has(counted, "converted (Integer) = " + std::to_string(kept) + "\n")) << counted << said;
}

// In a row's write after the first group's sync, in the third group's sync.
INSTANTIATE_TEST_SUITE_P(WritesRefused, ConvertRefusedTest,
                         ::testing::Values(RefusedFrom{7, "InARowsWrite"}, RefusedFrom{14, "InAGroupsSync"}),
                         [](const ::testing::TestParamInfo<RefusedFrom>& param) { return param.param.name; });

}  // namespace

namespace {

// The records of a CSV text (quoted fields may hold commas, quotes, line ends).
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = records.back().back();
    if (quoted) {
      if (c != '"')
        cell += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        cell += text[++i];
      else
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      records.emplace_back(1);
    } else if (c != '\r') {
      cell += c;
    }
  }
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

// A file geodatabase table GDAL wrote: NAME and NOTE (texts of every length
// from none to 130 bytes, in several scripts, some with a comma or a quote),
// LAT and LON as text. Each expected row: its id, those four, its MGRS as
// GeographicLib gives it.
struct GdbTable {
  std::string gdb;
  std::vector<std::vector<std::string>> expected;
};

// With asPoints, the table is a class of points at LAT and LON, with GDAL's spatial index.
GdbTable MakeGdbTable(const std::string& folder, int rows, bool asPoints = false) {
  std::filesystem::create_directories(folder);
  const char* names[] = {"Αθήνα", "Москва", "東京", "Łódź", "Ottawa", ""};
  GdbTable table{folder + "/pts.gdb", {}};
  std::string points;
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "NAME,LAT,LON,NOTE\n";
    for (int i = 0; i < rows; ++i) {
      const std::string lat = std::to_string(i % 159 - 79) + "." + std::to_string(i % 97);
      const std::string lon = std::to_string(i % 359 - 179) + "." + std::to_string(i % 89);
      std::string note = std::string(names[i % 6]) + std::string(size_t(i * 7919 % 121), char('a' + i % 26));
      if (i % 11 == 0) note += ", \"quoted\"";
      const std::string name = std::string("row ") + std::to_string(i) + " " + names[(i / 6) % 6];
      std::string quotedNote = note;
      for (size_t at = 0; (at = quotedNote.find('"', at)) != std::string::npos; at += 2) quotedNote.insert(at, "\"");
      csv << name << "," << lat << "," << lon << ",\"" << quotedNote << "\"\n";
      table.expected.push_back({std::to_string(i + 1), name, lat, lon, note});
      points += lat + " " + lon + "\n";
    }
  }
  std::vector<std::string> make{"ogr2ogr", "-q", "-f", "OpenFileGDB", "-nln", "pts", table.gdb, folder + "/pts.csv"};
  if (asPoints) make.insert(make.end(), {"-oo", "X_POSSIBLE_NAMES=LON", "-oo", "Y_POSSIBLE_NAMES=LAT"});
  const ox::test::ProgramResult made = ox::test::RunProgram(make);
  EXPECT_EQ(0, made.status) << made.err;
  const ox::test::ProgramResult converted = ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"}, points);
  EXPECT_EQ(0, converted.status) << converted.err;
  std::istringstream grids(converted.out);
  for (auto& row : table.expected) {
    std::string grid;
    std::getline(grids, grid);
    row.push_back(grid);
  }
  return table;
}

// The rows GDAL reads back in another process, each after its header; none
// when GDAL says a row cannot be read.
std::vector<std::vector<std::string>> ReadBack(const std::string& gdb) {
  const ox::test::ProgramResult read =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb, "-lco", "STRING_QUOTING=ALWAYS", "-sql",
                            "SELECT OBJECTID AS ID, NAME, LAT, LON, NOTE, MG FROM pts"});
  EXPECT_EQ(0, read.status);
  EXPECT_TRUE(read.err.empty()) << "GDAL could not read every row: " << read.err.substr(0, 300);
  if (!read.err.empty()) return {};
  std::vector<std::vector<std::string>> got = CsvRecords(read.out);
  EXPECT_FALSE(got.empty());
  if (got.empty()) return {};
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "LAT", "LON", "NOTE", "MG"}), got[0]);
  got.erase(got.begin());
  // The folder that kept GDAL from reusing space is gone with the run.
  for (const auto& entry : std::filesystem::directory_iterator(gdb)) EXPECT_FALSE(entry.is_directory()) << entry.path();
  return got;
}

std::vector<std::string> ConvertInto(const std::string& gdb) {
  return {"ConvertCoordinatesInFile",
          "in_table=" + gdb + "/pts",
          "in_input_coord_format=DD2",
          "in_x_field=LON",
          "in_y_field=LAT",
          "in_input_coordinate_system=4326",
          "in_output_coordinate_system=4326",
          "in_output_coordinate_format=MGRS",
          "in_gen_field_1=MG"};
}

// GDAL's file geodatabase writer damages rows when it reuses the space of
// rows it moved: a conversion in place makes every row larger. Every row
// reads back in another process, each value as it was, the generated one
// as GeographicLib converts the point; nothing of the copy the changes were
// made in stays with the table. A small folder is changed in a copy in
// memory, a large one (here a sparse file of 100 MiB, no table's, beside the
// tables) in copies on the disk: each is a test of its own, so that each
// stays short under the sanitizers.
class ConvertInPlaceTest : public ConvertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConvertInPlaceTest, AFileGeodatabaseTableConvertedInPlaceReadsBackWhole) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const int rows = 10000;
  const bool large = GetParam();
  SCOPED_TRACE(large ? "a large folder" : "a small folder");
  const std::string folder = s_dir + (large ? "/fgdblarge" : "/fgdb");
  const GdbTable table = MakeGdbTable(folder, rows);
  if (large) {
    std::ofstream(table.gdb + "/a000000ff.spare").close();
    std::filesystem::resize_file(table.gdb + "/a000000ff.spare", 100 << 20);
  }
  // Permissions other than the defaults, which the folder and its files keep.
  using std::filesystem::perms;
  const perms folderMode = perms::owner_all | perms::group_read | perms::group_exec | perms::group_write;
  const perms fileMode = perms::owner_read | perms::owner_write | perms::group_read;
  std::filesystem::permissions(table.gdb, folderMode);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(table.gdb))
    if (entry.is_regular_file()) {
      std::filesystem::permissions(entry.path(), fileMode);
      files.push_back(entry.path().string());
    }
  std::vector<std::string> run = ConvertInto(table.gdb);
  run.insert(run.begin(), "oxgp");
  const ox::test::ProgramResult r = oxtools::Run(run);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(folderMode, std::filesystem::status(table.gdb).permissions());
  for (const std::string& file : files) EXPECT_EQ(fileMode, std::filesystem::status(file).permissions()) << file;
  if (large) std::filesystem::remove(table.gdb + "/a000000ff.spare");
  const std::vector<std::vector<std::string>> got = ReadBack(table.gdb);
  ASSERT_EQ(size_t(rows), got.size());
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != table.expected[i] && ++wrong <= 5)
      ADD_FAILURE() << "row " << i + 1 << " reads back as " << ::testing::PrintToString(got[i]);
  EXPECT_EQ(0, wrong);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_directory()) beside.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"pts.gdb"}, beside);
}

INSTANTIATE_TEST_SUITE_P(InEachFolder, ConvertInPlaceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "ALargeFolder" : "ASmallFolder");
                         });

// Two runs at once would each rewrite what the other is writing: a file
// geodatabase's changes are made in copies that replace its files, and
// a field added to a dBASE table moves its records. A run that finds the
// table locked by another program fails before it writes and leaves every
// byte as it was; once the lock is let go, it converts every row. The lock
// is held here through an open file of the test's, as another process holds it.
// Each kind of table is a test of its own, so that each stays short under
// the sanitizers.
class ConvertLockedTest : public ConvertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConvertLockedTest, ATableAnotherProgramIsWritingIsLeftAsItWas) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const int rows = 2000;
  const bool gdb = GetParam();
  SCOPED_TRACE(gdb ? "a file geodatabase" : "a dBASE table");
  const std::string folder = s_dir + (gdb ? "/locked_gdb" : "/locked_dbf");
  const GdbTable table = MakeGdbTable(folder, rows);
  if (!gdb) {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", folder + "/pts.dbf", folder + "/pts.csv"}).status);
  }
  const auto bytes = [](const std::string& path) {
    std::map<std::string, std::string> files;
    const auto read = [&](const std::filesystem::path& file) {
      std::ifstream in(file, std::ios::binary);
      files[file.filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (std::filesystem::is_directory(path))
      for (const auto& entry : std::filesystem::directory_iterator(path)) read(entry.path());
    else
      read(path);
    return files;
  };
  const std::string locked = std::filesystem::canonical(gdb ? table.gdb : folder + "/pts.dbf");
  const std::string in = gdb ? table.gdb + "/pts" : folder + "/pts.dbf";
  std::vector<std::string> run = ConvertInto(table.gdb);
  run[1] = "in_table=" + in;
  run.insert(run.begin(), "oxgp");
  const std::map<std::string, std::string> before = bytes(locked);
  const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  const ox::test::ProgramResult refused = oxtools::Run(run);
  ::close(fd);
  EXPECT_EQ(1, refused.status) << refused.out << refused.err;
  // Refused as it opens the table to read it, before it would write.
  EXPECT_TRUE(Has(refused.err, "'" + locked + "' cannot be read: another program is writing it")) << refused.err;
  // That reason is the refusal, alone.
  EXPECT_FALSE(Has(refused.err, "does not exist or is not supported")) << refused.err;
  EXPECT_TRUE(before == bytes(locked)) << "the locked table changed";
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_directory()) beside.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"pts.gdb"}, beside);

  const ox::test::ProgramResult ran = oxtools::Run(run);
  ASSERT_EQ(0, ran.status) << ran.out << ran.err;
  const ox::test::ProgramResult read = ox::test::RunProgram(
      {"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb ? table.gdb : folder + "/pts.dbf", "-sql", "SELECT MG FROM pts"});
  ASSERT_EQ(0, read.status) << read.err;
  std::vector<std::vector<std::string>> got = CsvRecords(read.out);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  int wrong = 0;
  for (int i = 0; i < rows; ++i)
    if (got[size_t(i) + 1] != std::vector<std::string>{table.expected[size_t(i)].back()} && ++wrong <= 5)
      ADD_FAILURE() << "row " << i + 1 << " reads back as " << ::testing::PrintToString(got[size_t(i) + 1]);
  EXPECT_EQ(0, wrong);
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, ConvertLockedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "AFileGeodatabase" : "ADbaseTable");
                         });

// GDAL's writer does not notice a row the disk refused: the run stops before
// a row it has no room for, says how many rows it converted, and every row
// reads back, those first ones converted and the rest as they were.
TEST_F(ConvertTest, AFileGeodatabaseTableTheDiskFillsUnderStaysWhole) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const int rows = 10000;
  const GdbTable table = MakeGdbTable(s_dir + "/fgdbfull", rows);
  const long blocks = long(std::filesystem::file_size(table.gdb + "/a00000009.gdbtable") / 512) + 400;
  const ox::test::ProgramResult ran = Limited(blocks, ConvertInto(table.gdb));
  const std::string said = ran.out + ran.err;
  EXPECT_EQ(1, ran.status) << said;
  EXPECT_TRUE(Has(said, "has no room for another row")) << said;
  const long kept = Kept(said);
  EXPECT_GT(kept, 0) << said;
  EXPECT_LT(kept, rows) << said;
  const std::vector<std::vector<std::string>> got = ReadBack(table.gdb);
  ASSERT_EQ(size_t(rows), got.size());
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    std::vector<std::string> expected = table.expected[i];
    if (long(i) >= kept) expected.back().clear();
    if (got[i] != expected && ++wrong <= 5)
      ADD_FAILURE() << "row " << i + 1 << " reads back as " << ::testing::PrintToString(got[i]);
  }
  EXPECT_EQ(0, wrong);
}

// A file geodatabase's changes are stored once its copy takes the folder's
// place. Where that fails (here the folder is a mount point, which cannot be
// renamed), the count the run says is the rows GDAL reads converted: none,
// when the only group was lost. A run that succeeds converts every row.
TEST_F(ConvertTest, TheCountAFileGeodatabaseUpdateSaysIsWhatGdalReadsConverted) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  OX_REQUIRE_PROGRAM("unshare");
  const int rows = 1000;
  const GdbTable table = MakeGdbTable(s_dir + "/fgdbmounted", rows);
  std::vector<std::string> run{"unshare",
                               "-m",
                               "--propagation",
                               "private",
                               "/bin/sh",
                               "-c",
                               "mount --bind \"$0\" \"$0\" || exit 125; exec \"$@\"",
                               table.gdb,
                               ox::test::BinDir() + "/oxgp"};
  for (const std::string& arg : ConvertInto(table.gdb)) run.push_back(arg);
  const ox::test::ProgramResult ran = ox::test::RunProgram(run);
  ASSERT_NE(125, ran.status) << ran.err;
  const ox::test::ProgramResult read = ox::test::RunProgram(
      {"ogr2ogr", "-f", "CSV", "/vsistdout/", table.gdb, "-lco", "STRING_QUOTING=ALWAYS", "-sql", "SELECT * FROM pts"});
  ASSERT_EQ(0, read.status) << read.err;
  const std::vector<std::vector<std::string>> got = CsvRecords(read.out);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  const auto column = std::find(got[0].begin(), got[0].end(), "MG");
  long converted = 0;
  if (column != got[0].end())
    for (size_t i = 1; i < got.size(); ++i)
      if (!got[i][size_t(column - got[0].begin())].empty()) ++converted;
  if (ran.status == 0) {
    EXPECT_EQ(rows, converted);
  } else {
    EXPECT_EQ(1, ran.status);
    EXPECT_EQ(converted, Kept(ran.out + ran.err)) << ran.out << ran.err;
  }
}

// A run never reads a table another program is part way through changing:
// one reading a dBASE table or a file geodatabase whose writer holds it is
// refused before it makes its output, naming the writer, and a conversion
// asked for while another program reads the table is refused, naming the
// reader, every byte left as it was. The writer and the reader are the
// test's open files holding the lock as another process holds it. Each
// kind of table is a test of its own, so that each stays short under the
// sanitizers.
class ConvertReadersTest : public ConvertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConvertReadersTest, ARunNeitherReadsATableBeingWrittenNorWritesOneBeingRead) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const bool gdb = GetParam();
  SCOPED_TRACE(gdb ? "a file geodatabase" : "a dBASE table");
  const std::string folder = s_dir + (gdb ? "/readers_gdb" : "/readers_dbf");
  const GdbTable table = MakeGdbTable(folder, 200);
  if (!gdb) {
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", folder + "/pts.dbf", folder + "/pts.csv"}).status);
  }
  const auto FileBytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string locked = std::filesystem::canonical(gdb ? table.gdb : folder + "/pts.dbf");
  const std::string in = gdb ? table.gdb + "/pts" : folder + "/pts.dbf";
  const std::string out = folder + (gdb ? "/from_gdb.shp" : "/from_dbf.shp");
  const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  const ox::test::ProgramResult read =
      oxtools::Run({"oxgp", "TableToPoint", "input_table=" + in, "output_fc=" + out,
                    "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  EXPECT_EQ(1, read.status) << read.out << read.err;
  EXPECT_TRUE(Has(read.err, "'" + locked + "' cannot be read: another program is writing it")) << read.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  ASSERT_EQ(0, ::flock(fd, LOCK_SH));
  std::vector<std::string> convert = ConvertInto(table.gdb);
  convert[1] = "in_table=" + in;
  convert.insert(convert.begin(), "oxgp");
  const std::string before = gdb ? FileBytes(table.gdb + "/a00000009.gdbtable") : FileBytes(locked);
  const ox::test::ProgramResult written = oxtools::Run(convert);
  EXPECT_EQ(1, written.status) << written.out << written.err;
  EXPECT_TRUE(Has(written.err, "'" + locked + "' cannot be written: another program is reading it")) << written.err;
  EXPECT_TRUE(before == (gdb ? FileBytes(table.gdb + "/a00000009.gdbtable") : FileBytes(locked)));
  ::close(fd);

  const ox::test::ProgramResult alone =
      oxtools::Run({"oxgp", "TableToPoint", "input_table=" + in, "output_fc=" + out,
                    "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"});
  EXPECT_EQ(0, alone.status) << alone.out << alone.err;
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, ConvertReadersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "AFileGeodatabase" : "ADbaseTable");
                         });

// Every column of the table, each record after the header, as GDAL reads it
// in another process; none when GDAL says anything while reading.
std::vector<std::vector<std::string>> ReadTable(const std::string& gdb) {
  const ox::test::ProgramResult read =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb, "-lco", "STRING_QUOTING=ALWAYS", "-sql",
                            "SELECT OBJECTID AS ID, * FROM pts"});
  EXPECT_EQ(0, read.status);
  EXPECT_TRUE(read.err.empty()) << "GDAL could not read every row: " << read.err.substr(0, 300);
  if (read.status != 0 || !read.err.empty()) return {};
  return CsvRecords(read.out);
}

long long TableSize(const std::string& gdb) {
  return static_cast<long long>(std::filesystem::file_size(gdb + "/a00000009.gdbtable"));
}

// The size of the table written again without unused space, by GDAL, in a copy.
long long CompactSize(const std::string& gdb) {
  const std::string copy = gdb + ".compact.gdb";
  std::filesystem::remove_all(copy);
  std::filesystem::copy(gdb, copy);
  EXPECT_EQ(0, ox::test::RunProgram({"ogrinfo", "-q", copy, "-sql", "REPACK"}).status);
  const long long size = TableSize(copy);
  std::filesystem::remove_all(copy);
  return size;
}

// GDAL's writer moves some dates by a second when it writes a row again as
// it read it. Runs that each add a field change no other value, dates before
// 1970 and after 2038 among them, and leave the table at most twice as large
// as it is without the space moved rows left. Every row grows and moves in
// each run, so a thousand rows show the space as well as more would, and
// hold every year, month, day, hour and exponent of the values below.
TEST_F(ConvertTest, RepeatedRunsOnAFileGeodatabaseTableChangeOnlyTheirFieldAndKeepItCompact) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const int rows = 1000;
  const std::string folder = s_dir + "/fgdbruns";
  std::filesystem::create_directories(folder);
  std::string points;
  {
    std::ofstream csv(folder + "/pts.csv");
    csv << "NAME,N,X,D,LAT,LON\n";
    for (int i = 0; i < rows; ++i) {
      char line[160];
      const double lat = (i % 1580) / 10.0 - 79 + 0.012345, lon = (i % 3580) / 10.0 - 179 + 0.054321;
      std::snprintf(line, sizeof line, "row %d,%d,%.17g,%04d/%02d/%02d %02d:%02d:%02d,%.6f,%.6f\n", i, i * 7919 - 20000,
                    std::ldexp(double(i) + 0.1, i % 40 - 20), 1850 + i % 300, 1 + i % 12, 1 + i % 28, i % 24,
                    i * 7 % 60, i * 13 % 60, lat, lon);
      csv << line;
      char point[64];
      std::snprintf(point, sizeof point, "%.6f %.6f\n", lat, lon);
      points += point;
    }
  }
  const std::string gdb = folder + "/pts.gdb";
  ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", "-oo", "AUTODETECT_TYPE=YES", "-nln", "pts",
                                     gdb, folder + "/pts.csv"})
                   .status);
  const ox::test::ProgramResult grids = ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"}, points);
  ASSERT_EQ(0, grids.status) << grids.err;
  std::vector<std::string> expected;
  std::istringstream lines(grids.out);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  const std::vector<std::vector<std::string>> before = ReadTable(gdb);
  ASSERT_EQ(size_t(rows) + 1, before.size());
  ASSERT_EQ((std::vector<std::string>{"ID", "NAME", "N", "X", "D", "LAT", "LON"}), before[0]);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ox::test::ProgramResult r =
        oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + gdb + "/pts", "in_input_coord_format=DD2",
                      "in_x_field=LON", "in_y_field=LAT", "in_input_coordinate_system=4326",
                      "in_output_coordinate_system=4326", "in_output_coordinate_format=MGRS", "in_gen_field_1=MG"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::vector<std::string>> got = ReadTable(gdb);
    ASSERT_EQ(before.size(), got.size());
    ASSERT_EQ(before[0].size() + size_t(run), got[0].size());
    int wrong = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      std::vector<std::string> kept(got[i].begin(), got[i].begin() + long(before[i].size()));
      bool same = kept == before[i];
      for (size_t k = before[i].size(); k < got[i].size(); ++k) same = same && got[i][k] == expected[i - 1];
      if (!same && ++wrong <= 5)
        ADD_FAILURE() << "row " << i << " was " << ::testing::PrintToString(before[i]) << " and reads back as "
                      << ::testing::PrintToString(got[i]);
    }
    EXPECT_EQ(0, wrong);
    const long long size = TableSize(gdb), compact = CompactSize(gdb);
    EXPECT_LE(size, 2 * compact) << size << " bytes where " << compact << " hold the rows";
  }
}

// A run killed at any moment leaves a table GDAL reads whole in another
// process: every row as it was, or with its new value; a rerun then
// converts every row, into a field of its own when the first one stayed.
// Each moment is a test of its own, so that each stays short under the
// sanitizers.
class ConvertKilledTest : public ConvertTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConvertKilledTest, AFileGeodatabaseTableKilledDuringAnUpdateReadsBackAndARerunFinishes) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  // Enough rows that the kill lands well before the run ends (a progress
  // line comes at every 2.5% of them), and every row still goes into one
  // copy that is published once, after the last progress line. A row takes
  // some fifteen times as long under the sanitizers: a quarter of the rows
  // there still leaves the kill more time to land than a plain build has.
#if defined(__SANITIZE_ADDRESS__)
  const int rows = 2500;
#else
  const int rows = 10000;
#endif
  const std::string moment = GetParam();
  // Each moment makes its own table: the cases may share one process.
  const std::string source = s_dir + "/fgdbkilled-source-" + moment.substr(10, 3);
  std::filesystem::remove_all(source);
  const GdbTable table = MakeGdbTable(source, rows);
  SCOPED_TRACE(moment);
  const std::string folder = s_dir + "/fgdbkilled/" + moment.substr(10, 3);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string gdb = folder + "/pts.gdb";
  std::filesystem::copy(table.gdb, gdb);
  std::vector<std::string> run = ConvertInto(gdb);
  run.insert(run.begin(), ox::test::BinDir() + "/oxgp");
  bool killed = false;
  // A progress line at every 2.5%, where a log gets one every few seconds.
  const ox::test::ProgramResult r = ox::test::RunProgram(run, {}, {{"OXGP_PROGRESS_SECONDS", "0"}},
                                                         [&](pid_t pid, const ox::test::ProgramResult& sofar) {
                                                           if (!killed && Has(sofar.err, moment))
                                                             killed = ::kill(pid, SIGKILL) == 0;
                                                         });
  ASSERT_TRUE(killed) << r.out << r.err;
  // After its last line a run has little left to do, and a fast machine
  // may finish it before the kill lands; the table must then be complete.
  const bool finished = r.status == 0 && std::string(moment) == "progress: 100%";
  if (!finished) {
    ASSERT_EQ(128 + SIGKILL, r.status) << "the run ended before it was killed\n" << r.out << r.err;
  }
  const std::vector<std::vector<std::string>> got = ReadTable(gdb);
  ASSERT_EQ(size_t(rows) + 1, got.size());
  const std::vector<std::string> header = got[0];
  const bool added = header.size() == 6;
  EXPECT_TRUE(added || header.size() == 5) << ::testing::PrintToString(header);
  EXPECT_TRUE(added || !finished) << "the run finished without adding its field";
  int wrong = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    const std::vector<std::string>& want = table.expected[i - 1];
    std::vector<std::string> as(want.begin(), want.end() - 1);
    std::vector<std::string> row = got[i];
    if (added && !row.back().empty()) as.push_back(want.back());
    if (finished && row.back().empty()) as.push_back(want.back());  // a finished run fills every row
    if (added && row.back().empty()) row.pop_back();
    if (row != as && ++wrong <= 5)
      ADD_FAILURE() << "row " << i << " reads back as " << ::testing::PrintToString(got[i]);
  }
  EXPECT_EQ(0, wrong);
  const ox::test::ProgramResult again = oxtools::Run(run);
  ASSERT_EQ(0, again.status) << again.out << again.err;
  const std::vector<std::vector<std::string>> after = ReadTable(gdb);
  ASSERT_EQ(size_t(rows) + 1, after.size());
  EXPECT_EQ(header.size() + 1, after[0].size());
  wrong = 0;
  for (size_t i = 1; i < after.size(); ++i)
    if (after[i].back() != table.expected[i - 1].back() && ++wrong <= 5)
      ADD_FAILURE() << "row " << i << " reads back after the rerun as " << ::testing::PrintToString(after[i]);
  EXPECT_EQ(0, wrong);
  // Nothing of the killed run stays beside the table.
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) beside.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"pts.gdb"}, beside);
}

// Killed at the first progress line, along the rows, and once every row is
// written, while the changes are made lasting.
INSTANTIATE_TEST_SUITE_P(AtEachMoment, ConvertKilledTest,
                         ::testing::Values("progress: 0%", "progress: 30%", "progress: 60%", "progress: 90%",
                                           "progress: 100%"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return "at" + std::to_string(std::atoi(param.param + 10));
                         });

}  // namespace

namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a test compares of an entry: what it is and whose, and its
// user.origin attribute.
struct EntryState {
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string origin;
  bool operator==(const EntryState& o) const {
    return ino == o.ino && uid == o.uid && gid == o.gid && mode == o.mode && origin == o.origin;
  }
};

EntryState StateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  char value[64] = {};
  const ssize_t n = ::lgetxattr(path.c_str(), "user.origin", value, sizeof value);
  return {st.st_ino, st.st_uid, st.st_gid, st.st_mode, n > 0 ? std::string(value, size_t(n)) : ""};
}

std::string Show(const EntryState& e) {
  char text[128];
  std::snprintf(text, sizeof text, "inode %lu, %u:%u, mode %o, origin '%s'", static_cast<unsigned long>(e.ino),
                unsigned(e.uid), unsigned(e.gid), unsigned(e.mode), e.origin.c_str());
  return text;
}

// The MGRS values GDAL reads back in another process, "" for a row without one.
std::vector<std::string> GridsRead(const std::string& gdb) {
  const ox::test::ProgramResult read = ox::test::RunProgram(
      {"ogr2ogr", "-f", "CSV", "/vsistdout/", gdb, "-lco", "STRING_QUOTING=ALWAYS", "-sql", "SELECT MG FROM pts"});
  EXPECT_EQ(0, read.status) << read.err;
  EXPECT_TRUE(read.err.empty()) << read.err.substr(0, 300);
  std::vector<std::string> grids;
  for (const auto& row : CsvRecords(read.out)) grids.push_back(row.empty() ? "" : row[0]);
  if (!grids.empty()) grids.erase(grids.begin());
  return grids;
}

std::vector<std::string> GridsOf(const GdbTable& table) {
  std::vector<std::string> grids;
  for (const auto& row : table.expected) grids.push_back(row.back());
  return grids;
}

class GdbFolderTest : public oxtools::FolderSuite {};

// An update leaves the geodatabase the same folder: its owner, group,
// permissions and attributes, each entry of the user's (a folder, links, a
// named pipe) as it was, unchanged files untouched and changed ones with
// their file's owner (where root runs it), group, permissions and
// attributes; for root on another user's folder and for each member of a
// group-shared one.
TEST_F(GdbFolderTest, AnUpdateKeepsTheFolderItsEntriesAndWhoseTheyAre) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  OX_REQUIRE_PROGRAM("setpriv");
  if (::geteuid() != 0) GTEST_SKIP() << "other users' runs need root to start them";
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t folderMode, fileMode;
    uid_t runner;  // 0: root
  };
  const Case cases[] = {
      {"root on nobody's geodatabase", 65534, 65534, 0755, 0644, 0},
      {"another member of a shared folder's group", 1001, 2000, 02775, 0664, 1002},
      {"the owner of a shared folder", 1001, 2000, 02775, 0664, 1001},
  };
  // Where other users may reach it.
  char base[] = "/tmp/oxgdbfolderXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(base));
  ASSERT_EQ(0, ::chmod(base, 0755));
  // A class with a spatial index: the index is one of the entries kept.
  const GdbTable table = MakeGdbTable(std::string(base) + "/made", 300, true);
  ASSERT_TRUE(std::filesystem::exists(table.gdb + "/a00000009.spx"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = std::string(base) + "/" + std::to_string(&c - cases);
    const std::string gdb = folder + "/pts.gdb";
    std::filesystem::create_directories(folder + "/home");
    ASSERT_EQ(0, ::chown((folder + "/home").c_str(), c.runner, c.runner));
    std::filesystem::copy(table.gdb, gdb);
    // The user's own entries.
    std::filesystem::create_directory(gdb + "/attachments");
    std::ofstream(gdb + "/attachments/photo1.txt") << "a photo";
    std::filesystem::create_directory_symlink("attachments", gdb + "/to_folder");
    std::filesystem::create_symlink("attachments/photo1.txt", gdb + "/to_file");
    ASSERT_EQ(0, ::mkfifo((gdb + "/pipe").c_str(), 0644));
    std::map<std::string, EntryState> before;
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(gdb)) {
      const std::string path = entry.path().string();
      if (entry.is_symlink()) {
        ASSERT_EQ(0, ::lchown(path.c_str(), c.owner, c.group));
      } else {
        ASSERT_EQ(0, ::chown(path.c_str(), c.owner, c.group));
        ASSERT_EQ(0, ::chmod(path.c_str(), entry.is_directory() ? c.folderMode : c.fileMode));
        const std::string origin = "from " + entry.path().filename().string();
        // Only files and folders take user attributes.
        if ((entry.is_regular_file() || entry.is_directory()) &&
            ::setxattr(path.c_str(), "user.origin", origin.data(), origin.size(), 0) != 0)
          GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
      }
      if (entry.is_regular_file() && !entry.is_symlink()) bytes[path] = FileBytes(path);
    }
    ASSERT_EQ(0, ::chown(gdb.c_str(), c.owner, c.group));
    ASSERT_EQ(0, ::chmod(gdb.c_str(), c.folderMode));
    ASSERT_EQ(0, ::setxattr(gdb.c_str(), "user.origin", "the folder", 10, 0));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(gdb))
      before[entry.path().string()] = StateOf(entry.path().string());
    before[gdb] = StateOf(gdb);

    std::vector<std::string> run = ConvertInto(gdb);
    run.insert(run.begin(), ox::test::BinDir() + "/oxgp");
    if (c.runner != 0)
      run.insert(run.begin(), {"setpriv", "--reuid=" + std::to_string(c.runner), "--regid=" + std::to_string(c.runner),
                               "--groups=" + std::to_string(c.group), "--"});
    // The registry of the test process, in a folder only root may read: a copy others may.
    std::vector<ox::test::EnvSetting> env{{"HOME", folder + "/home"}};
    if (const char* registry = std::getenv("OXRT_REGISTRY")) {
      const std::string copy = folder + "/home/registry.reg";
      std::filesystem::copy_file(registry, copy);
      ASSERT_EQ(0, ::chmod(copy.c_str(), 0644));
      env.push_back({"OXRT_REGISTRY", copy});
    }
    const ox::test::ProgramResult r = ox::test::RunProgram(run, {}, env);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(GridsOf(table), GridsRead(gdb));

    std::set<std::string> after;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(gdb)) after.insert(entry.path().string());
    for (const auto& [path, was] : before) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(after.count(path) || path == gdb) << "removed";
      const EntryState now = StateOf(path);
      const auto kept = bytes.find(path);
      const bool changed = kept != bytes.end() && FileBytes(path) != kept->second;
      if (!changed) {
        EXPECT_TRUE(now == was) << Show(now) << " where it was " << Show(was);
        continue;
      }
      // A file the run changed is a new one, with its old one's group, permissions and attributes.
      EXPECT_EQ(c.runner == 0 ? was.uid : c.runner, now.uid);
      EXPECT_EQ(was.gid, now.gid);
      EXPECT_EQ(was.mode, now.mode);
      EXPECT_EQ(was.origin, now.origin);
    }
    // Only the geodatabase's own tables may be added (its table of schema details).
    for (const std::string& path : after)
      EXPECT_TRUE(before.count(path) ||
                  std::regex_match(std::filesystem::path(path).filename().string(), std::regex("a[0-9a-f]{8}\\..*")))
          << path << " was added";
    EXPECT_EQ("a photo", FileBytes(gdb + "/to_file"));
  }
  std::filesystem::remove_all(base);
}

// A geodatabase that is a mount point, or in an overlay's lower layer (as in
// a container's image), cannot be renamed: an update works there all the same.
TEST_F(GdbFolderTest, AnUpdateWorksWhereTheFolderCannotBeRenamed) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  OX_REQUIRE_PROGRAM("unshare");
  const GdbTable table = MakeGdbTable(s_dir + "/fixed/made", 200);
  struct Case {
    const char* what;
    const char* mount;  // $1 the geodatabase, $2 a scratch folder; leaves the one to update in $g
  };
  const Case cases[] = {
      {"mount point", "mount --bind \"$1\" \"$1\" && g=$1"},
      {"overlay lower layer",
       "mount -t tmpfs oxscratch \"$2\" && mkdir \"$2/u\" \"$2/w\" \"$2/m\" && "
       "mount -t overlay oxover -o lowerdir=\"$(dirname \"$1\")\",upperdir=\"$2/u\",workdir=\"$2/w\" \"$2/m\" && "
       "g=$2/m/pts.gdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = s_dir + "/fixed/" + std::to_string(&c - cases);
    std::filesystem::create_directories(folder + "/scratch");
    std::filesystem::create_directories(folder + "/lower");
    std::filesystem::create_directories(folder + "/out");
    const std::string gdb = folder + "/lower/pts.gdb";
    std::filesystem::copy(table.gdb, gdb);
    std::vector<std::string> convert = ConvertInto("$g");
    std::string line;
    for (const std::string& arg : convert) line += " \"" + arg + "\"";
    // The geodatabase as the run left it is copied out before the mounts go.
    const std::vector<std::string> run{
        "unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        std::string(c.mount) + " || exit 125; \"$3\"" + line + "; rc=$?; cp -a \"$g\" \"$4\"/ || exit 125; exit $rc",
        "sh",
        gdb,
        folder + "/scratch",
        ox::test::BinDir() + "/oxgp",
        folder + "/out"};
    const ox::test::ProgramResult r = ox::test::RunProgram(run);
    if (r.status == 125) {
      std::cout << "[ SKIPPED  ] " << c.what << ": the mount cannot be made here: " << r.err << "\n";
      continue;
    }
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(GridsOf(table), GridsRead(folder + "/out/pts.gdb"));
  }
}

// Making a class in an existing geodatabase, killed at writes along the way
// and while the changes go in: GDAL then opens every class it had (and the
// new one only whole), and a rerun makes the class. Each kill is a test of
// its own, so that each stays short under the sanitizers.
struct ClassKill {
  const char* call;
  int at;
  bool reached;  // the run makes at least `at` such calls in every build: the kill must land
};

void PrintTo(const ClassKill& k, std::ostream* os) { *os << k.call << " " << k.at; }

class GdbClassKillTest : public GdbFolderTest, public ::testing::WithParamInterface<ClassKill> {
 protected:
  static constexpr const char* kPoints = "NAME,LAT,LON\na,45.5,-75.25\nb,-33.9,151.2\nc,10,20\n";
  static std::vector<std::string> Make(const std::string& csv, const std::string& gdb, const std::string& name) {
    return {ox::test::BinDir() + "/oxgp",
            "TableToPoint",
            "input_table=" + csv,
            "output_fc=" + gdb + "/" + name,
            "coord_format_type=Decimal Degrees",
            "input_point_field_1=LAT",
            "input_point_field_2=LON"};
  }
  // A geodatabase of P0 (GDAL's) and P1 and P2 (made by oxgp from kPoints),
  // made once for these builds of oxgp and its servers and copied by every
  // case: its two runs of oxgp were most of a case's time. Test processes
  // running side by side make it once, under a lock, and publish it whole
  // by a rename. Nothing in it names the folder it was made in.
  static std::string Template(std::string* error) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> programs;
    for (const auto& entry : fs::directory_iterator(ox::test::BinDir()))
      if (entry.path().filename() == "oxgp" || entry.path().extension() == ".so")
        programs[entry.path().filename()] = std::to_string(entry.file_size()) + " " +
                                            std::to_string(entry.last_write_time().time_since_epoch().count());
    std::string recipe = kPoints;
    for (const auto& [name, stamp] : programs) recipe += name + " " + stamp + "\n";
    char key[17];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(recipe));
    const fs::path root = fs::path(ox::test::BinDir()).parent_path() / "gdbclasskill-templates";
    const std::string ready = (root / key).string();
    if (fs::exists(ready + "/pts.gdb")) return ready + "/pts.gdb";
    std::error_code ec;
    fs::create_directories(root, ec);
    const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      *error = "cannot lock " + (root / "lock").string();
      if (lock >= 0) ::close(lock);
      return "";
    }
    if (!fs::exists(ready + "/pts.gdb")) {
      // Left by a process that died while it made one.
      for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.path().filename().string().find(".part") != std::string::npos) fs::remove_all(entry.path(), ec);
      const std::string part = ready + ".part";
      fs::create_directories(part, ec);
      const std::string csv = part + "/pts.csv", gdb = part + "/pts.gdb";
      std::ofstream(csv) << kPoints;
      ox::test::ProgramResult r = ox::test::RunProgram({"ogr2ogr", "-q", "-f", "OpenFileGDB", "-nln", "P0", gdb, csv});
      if (r.status == 0) r = ox::test::RunProgram(Make(csv, gdb, "P1"));
      if (r.status == 0) r = ox::test::RunProgram(Make(csv, gdb, "P2"));
      if (r.status != 0) *error = "the geodatabase cannot be made: " + r.out + r.err;
      if (error->empty()) {
        fs::remove_all(ready, ec);
        fs::rename(part, ready, ec);
        if (ec) *error = "cannot keep the geodatabase in " + ready;
      }
      fs::remove_all(part, ec);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return error->empty() ? ready + "/pts.gdb" : "";
  }
  // The classes GDAL lists, and whether it said anything else.
  static std::set<std::string> Classes(const std::string& gdb) {
    const ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-q", gdb});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err.substr(0, 300);
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (const size_t colon = line.find(": "); colon != std::string::npos)
        names.insert(line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2));
    return names;
  }
};

TEST_P(GdbClassKillTest, AClassMadeInAGeodatabaseKilledAtAnyWriteLeavesItWhole) {
  OX_REQUIRE_PROGRAM("strace");
  const ClassKill& k = GetParam();
  const std::string folder = s_dir + "/classkill/" + k.call + std::to_string(k.at);
  std::filesystem::create_directories(folder);
  const std::string csv = folder + "/pts.csv";
  std::ofstream(csv) << kPoints;
  const std::string gdb = folder + "/pts.gdb";
  std::string error;
  const std::string fixture = Template(&error);
  ASSERT_FALSE(fixture.empty()) << error;
  std::filesystem::copy(fixture, gdb, std::filesystem::copy_options::recursive);
  const std::set<std::string> had{"P0", "P1", "P2", "VESK_ITEMS"};
  ASSERT_EQ(had, Classes(gdb));
  std::vector<std::string> run = Make(csv, gdb, "P3");
  // The leak checker cannot run under ptrace: a sanitized run that finishes would fail at its exit.
  const char* asan = std::getenv("ASAN_OPTIONS");
  run.insert(run.begin(), {"env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0", "strace", "-f",
                           "-qq", "-o", "/dev/null", "-e", "trace=" + std::string(k.call), "-e",
                           "inject=" + std::string(k.call) + ":signal=SIGKILL:when=" + std::to_string(k.at)});
  const ox::test::ProgramResult r = ox::test::RunProgram(run);
  if (k.reached || r.status != 0) {
    ASSERT_EQ(128 + SIGKILL, r.status) << r.out << r.err;
  }
  // Changes listed as whole are put in by the next run that opens it; GDAL
  // sees the folder as before until then, except between two renames.
  if (std::string(k.call) != "rename") {
    const std::set<std::string> got = Classes(gdb);
    std::set<std::string> made = had;
    made.insert("P3");
    EXPECT_TRUE(got == had || got == made) << ::testing::PrintToString(got);
  }
  const ox::test::ProgramResult again = ox::test::RunProgram(Make(csv, gdb, "P4"));
  ASSERT_EQ(0, again.status) << again.out << again.err;
  const std::set<std::string> after = Classes(gdb);
  EXPECT_TRUE(after.count("P0") && after.count("P1") && after.count("P2") && after.count("P4"))
      << ::testing::PrintToString(after);
  const ox::test::ProgramResult rows =
      ox::test::RunProgram({"ogrinfo", "-ro", "-q", "-sql", "SELECT COUNT(*) FROM P4", gdb});
  EXPECT_TRUE(rows.out.find("= 3") != std::string::npos) << rows.out << rows.err;
}

INSTANTIATE_TEST_SUITE_P(AtEachWrite, GdbClassKillTest,
                         ::testing::Values(ClassKill{"write", 1, true}, ClassKill{"write", 3, true},
                                           ClassKill{"write", 8, true}, ClassKill{"write", 20, true},
                                           ClassKill{"write", 47, false}, ClassKill{"pwrite64", 1, true},
                                           ClassKill{"pwrite64", 5, false}, ClassKill{"rename", 1, true},
                                           ClassKill{"rename", 2, true}, ClassKill{"rename", 4, true}),
                         [](const ::testing::TestParamInfo<ClassKill>& param) {
                           return std::string(param.param.call) + std::to_string(param.param.at);
                         });

}  // namespace
