// ConvertCoordinatesInFile between the grid notations, run by oxgp on 50,000
// places across zones, bands, the Norway and Svalbard exceptions and the
// polar grids: the tool goes through latitude and longitude, and each grid
// reference must still come out as GeographicLib's GeoConvert gives it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <ConvertCoordinatesInFile.h>

#include "oxtools.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// GeoConvert's answers, a line each, for inputs given a line each.
std::vector<std::string> GeoConvert(const std::vector<std::string>& options, const std::vector<std::string>& inputs) {
  std::vector<std::string> argv{"GeoConvert"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string text;
  for (const std::string& in : inputs) text += in + "\n";
  const ox::test::ProgramResult r = ox::test::RunProgram(argv, text);
  EXPECT_EQ(0, r.status) << r.err;
  std::vector<std::string> out = Lines(r.out);
  EXPECT_EQ(inputs.size(), out.size());
  out.resize(inputs.size());
  return out;
}

// Places spread over the grids' hard cases; the same every run.
std::vector<std::string> Places(size_t count) {
  uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return double(state >> 11) / double(1ull << 53);
  };
  std::vector<std::string> places;
  for (size_t i = 0; i < count; ++i) {
    double lat, lon;
    switch (i % 6) {
      case 0:  // Norway, where zone 32V takes in part of 31V
        lat = 56 + 8 * next(), lon = 12 * next();
        break;
      case 1:  // Svalbard, where zones 32X, 34X and 36X are not used
        lat = 72 + 12 * next(), lon = 42 * next();
        break;
      case 2:  // the polar grids
        lat = (i % 12 == 2 ? 84 : -90) + 6 * next(), lon = 360 * next() - 180;
        break;
      case 3: {  // beside a band's edge, and a zone's
        // A zone's edge, the equator and the polar grids' edge are kept some
        // metres away: a metre the grid rounds to beyond such an edge is named
        // in the zone, hemisphere or grid the place lies in, where GeoConvert
        // keeps the one it was given.
        const double edge = -80 + 8 * std::floor(20 * next());
        double off = (next() - 0.5) * 1e-3;
        if ((edge == 0 || edge == -80) && std::fabs(off) < 1e-4) off = std::copysign(1e-4 + std::fabs(off), off);
        lat = edge + off;
        lon = -180 + 6 * std::floor(60 * next()) + (next() < 0.5 ? -1 : 1) * (5e-4 + 5e-4 * next());
        if (lon < -180) lon += 360;
        break;
      }
      default: lat = 164 * next() - 80, lon = 360 * next() - 180;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.7f %.7f", lat, lon);
    places.push_back(text);
  }
  return places;
}

// "24n 828885 864776" (GeoConvert's UTM, hemisphere) with the band of the
// MGRS reference of the same place: "24N 828885 864776".
std::string UtmWithBand(const std::string& utm, const std::string& mgrs) {
  std::vector<std::string> w = Words(utm);
  size_t digits = 0;
  while (digits < mgrs.size() && std::isdigit(static_cast<unsigned char>(mgrs[digits]))) ++digits;
  // The zone as the tool writes it, without a leading zero; UPS: the polar letter alone.
  std::string zone = mgrs.substr(0, digits + 1);
  if (digits == 2 && zone[0] == '0') zone.erase(0, 1);
  return w.size() == 3 ? zone + " " + w[1] + " " + w[2] : std::string();
}

// An MGRS reference written as USNG: zone, square, easting and northing apart.
std::string Usng(const std::string& mgrs) {
  size_t g = 0;
  while (g < mgrs.size() && std::isdigit(static_cast<unsigned char>(mgrs[g]))) ++g;
  ++g;
  const std::string rest = mgrs.substr(g + 2);
  return mgrs.substr(0, g) + " " + mgrs.substr(g, 2) + " " + rest.substr(0, rest.size() / 2) + " " +
         rest.substr(rest.size() / 2);
}

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

class GridPairsTest : public oxtools::ToolSuite<ConvertCoordinatesInFile> {};

TEST_F(GridPairsTest, EveryPairAmongUtmMgrsAndUsngAgreesWithGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const size_t count = 50000;
  const std::vector<std::string> places = Places(count);
  const std::vector<std::string> placeMgrs = GeoConvert({"-m", "-p", "0"}, places);
  const std::vector<std::string> placeUtm = GeoConvert({"-u", "-p", "0"}, places);
  // The table's rows: a UTM position in metres, and an MGRS reference of the
  // same place, also written as USNG.
  std::vector<std::string> utm(count), utmHemisphere(count), mgrs(count);
  for (size_t i = 0; i < count; ++i) {
    utm[i] = UtmWithBand(placeUtm[i], placeMgrs[i]);
    utmHemisphere[i] = placeUtm[i];
    mgrs[i] = placeMgrs[i];
  }
  const std::string folder = s_dir + "/gridpairs";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/grids.csv");
    csv << "UTM,MGRS,USNG\n";
    for (size_t i = 0; i < count; ++i) csv << utm[i] << "," << mgrs[i] << "," << Usng(mgrs[i]) << "\n";
  }
  const std::string table = folder + "/grids.dbf";
  const ox::test::ProgramResult made = ox::test::RunProgram({"ogr2ogr", "-q", table, folder + "/grids.csv"});
  ASSERT_EQ(0, made.status) << made.err;

  // GeoConvert reads UTM by hemisphere and MGRS whole; a USNG reference is an
  // MGRS one with blanks.
  const std::vector<std::string> fromUtmMgrs = GeoConvert({"-m", "-p", "0"}, utmHemisphere);
  const std::vector<std::string> fromMgrsMgrs = GeoConvert({"-m", "-p", "0"}, mgrs);
  const std::vector<std::string> fromMgrsUtm = GeoConvert({"-u", "-p", "0"}, mgrs);
  std::vector<std::string> fromMgrsUtmBand(count);
  for (size_t i = 0; i < count; ++i) fromMgrsUtmBand[i] = UtmWithBand(fromMgrsUtm[i], fromMgrsMgrs[i]);

  struct Pair {
    const char* in;
    const char* field;
    const char* out;
    const char* gen;
    const std::vector<std::string>* expected;
    bool spaced;  // the expected MGRS written as USNG
  };
  const Pair pairs[] = {
      {"UTM", "UTM", "MGRS", "U_M", &fromUtmMgrs, false},      {"UTM", "UTM", "USNG", "U_S", &fromUtmMgrs, true},
      {"MGRS", "MGRS", "UTM", "M_U", &fromMgrsUtmBand, false}, {"MGRS", "MGRS", "USNG", "M_S", &fromMgrsMgrs, true},
      {"USNG", "USNG", "UTM", "S_U", &fromMgrsUtmBand, false}, {"USNG", "USNG", "MGRS", "S_M", &fromMgrsMgrs, false},
  };
  std::string select = "SELECT ";
  for (const Pair& p : pairs) {
    const ox::test::ProgramResult r = oxtools::Run(
        {"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, std::string("in_input_coord_format=") + p.in,
         std::string("in_x_field=") + p.field, "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
         std::string("in_output_coordinate_format=") + p.out, std::string("in_gen_field_1=") + p.gen});
    ASSERT_EQ(0, r.status) << p.in << " to " << p.out << ": " << r.err;
    select += std::string(p.gen) + (&p == &pairs[std::size(pairs) - 1] ? " FROM grids" : ", ");
  }
  const ox::test::ProgramResult read =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", table, "-sql", select});
  ASSERT_EQ(0, read.status) << read.err;
  std::vector<std::string> rows = Lines(read.out);
  ASSERT_EQ(count + 1, rows.size());
  std::map<std::string, int> differing;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> got;
    std::istringstream row(rows[i + 1]);
    for (std::string cell; std::getline(row, cell, ',');) got.push_back(cell);
    got.resize(std::size(pairs));
    for (size_t k = 0; k < std::size(pairs); ++k) {
      const Pair& p = pairs[k];
      const std::string& oracle = (*p.expected)[i];
      const std::string expected = p.spaced ? Usng(oracle) : oracle;
      // USNG is MGRS with blanks: GeoConvert's own answer is compared blank for blank.
      const bool same =
          std::string(p.out) == "USNG" ? got[k] == expected : WithoutBlanks(got[k]) == WithoutBlanks(expected);
      if (!same && ++differing[p.gen] <= 3)
        ADD_FAILURE() << p.in << " '" << (std::string(p.in) == "UTM" ? utm[i] : mgrs[i]) << "' to " << p.out << ": '"
                      << got[k] << "', GeoConvert '" << expected << "'";
    }
  }
  for (const Pair& p : pairs) EXPECT_EQ(0, differing[p.gen]) << p.in << " to " << p.out << " rows differing";
}

// One angle as the tool writes it ("45.5000000N", "0751500.25W", the
// degrees, minutes and seconds packed), with one unit of its last digit.
struct Angle {
  double degrees = NAN;
  double unit = NAN;
  bool latitude = false;
};
Angle ReadAngle(const std::string& text, bool dms) {
  Angle a;
  if (text.size() < 2) return a;
  const char hemisphere = text.back();
  a.latitude = hemisphere == 'N' || hemisphere == 'S';
  const std::string number = text.substr(0, text.size() - 1);
  const size_t dot = number.find('.');
  const std::string whole = number.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : number.substr(dot);
  const double unit = std::pow(10.0, -double(fraction.empty() ? 0 : fraction.size() - 1));
  if (dms) {
    if (whole.size() < 5) return a;
    const double deg = std::stod(whole.substr(0, whole.size() - 4));
    const double min = std::stod(whole.substr(whole.size() - 4, 2));
    const double sec = std::stod(whole.substr(whole.size() - 2) + fraction);
    a.degrees = deg + min / 60 + sec / 3600;
    a.unit = unit / 3600;
  } else {
    a.degrees = std::stod(number);
    a.unit = unit;
  }
  if (hemisphere == 'S' || hemisphere == 'W') a.degrees = -a.degrees;
  return a;
}

// Between a grid notation and degrees (decimal, or degrees, minutes and
// seconds) the values agree with GeoConvert's to the last digit written.
TEST_F(GridPairsTest, PairsWithDegreesAgreeWithGeoConvertToTheLastDigit) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const size_t count = 50000;
  const std::vector<std::string> places = Places(count);
  const std::vector<std::string> mgrs = GeoConvert({"-m", "-p", "0"}, places);
  const std::vector<std::string> placeUtm = GeoConvert({"-u", "-p", "0"}, places);
  std::vector<std::string> utm(count), lat(count), lon(count);
  for (size_t i = 0; i < count; ++i) {
    utm[i] = UtmWithBand(placeUtm[i], mgrs[i]);
    const std::vector<std::string> w = Words(places[i]);
    lat[i] = w[0];
    lon[i] = w[1];
  }
  const std::string folder = s_dir + "/degreepairs";
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/places.csv");
    csv << "LAT,LON,UTM,MGRS\n";
    for (size_t i = 0; i < count; ++i) csv << lat[i] << "," << lon[i] << "," << utm[i] << "," << mgrs[i] << "\n";
  }
  const std::string table = folder + "/places.dbf";
  const ox::test::ProgramResult made =
      ox::test::RunProgram({"ogr2ogr", "-q", "-oo", "AUTODETECT_TYPE=NO", table, folder + "/places.csv"});
  ASSERT_EQ(0, made.status) << made.err;
  auto run = [&](const std::string& in, const std::string& x, const std::string& y, const std::string& out,
                 const std::string& gen1, const std::string& gen2) {
    std::vector<std::string> argv{"oxgp", "ConvertCoordinatesInFile", "in_table=" + table,
                                  "in_input_coord_format=" + in, "in_x_field=" + x};
    if (!y.empty()) argv.push_back("in_y_field=" + y);
    for (const std::string& a :
         {std::string("in_input_coordinate_system=4326"), std::string("in_output_coordinate_system=4326"),
          "in_output_coordinate_format=" + out, "in_gen_field_1=" + gen1})
      argv.push_back(a);
    if (!gen2.empty()) argv.push_back("in_gen_field_2=" + gen2);
    const ox::test::ProgramResult r = oxtools::Run(argv);
    EXPECT_EQ(0, r.status) << in << " to " << out << ": " << r.err;
  };
  // From degrees to a grid: the reference GeoConvert gives the same place.
  run("DD2", "LON", "LAT", "MGRS", "D_M", "");
  run("DD2", "LON", "LAT", "UTM", "D_U", "");
  // From a grid to degrees.
  run("MGRS", "MGRS", "", "DD2", "M_D1", "M_D2");
  run("UTM", "UTM", "", "DD2", "U_D1", "U_D2");
  run("MGRS", "MGRS", "", "DMS1", "M_S", "");
  run("UTM", "UTM", "", "DMS1", "U_S", "");

  const ox::test::ProgramResult read =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", table, "-sql",
                            "SELECT D_M, D_U, M_D1, M_D2, U_D1, U_D2, M_S, U_S FROM places"});
  ASSERT_EQ(0, read.status) << read.err;
  const std::vector<std::string> rows = Lines(read.out);
  ASSERT_EQ(count + 1, rows.size());
  const std::vector<std::string> fromMgrs = GeoConvert({"-p", "9"}, mgrs);
  const std::vector<std::string> fromUtm = GeoConvert({"-p", "9"}, placeUtm);
  std::map<std::string, int> differing;
  auto differ = [&](const std::string& what, size_t i, const std::string& got, const std::string& expected) {
    if (++differing[what] <= 3)
      ADD_FAILURE() << what << ", row " << i << " (" << places[i] << "): '" << got << "', GeoConvert '" << expected
                    << "'";
  };
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> got;
    std::istringstream row(rows[i + 1]);
    for (std::string cell; std::getline(row, cell, ',');) got.push_back(cell);
    got.resize(8);
    if (WithoutBlanks(got[0]) != mgrs[i]) differ("DD to MGRS", i, got[0], mgrs[i]);
    if (WithoutBlanks(got[1]) != WithoutBlanks(utm[i])) differ("DD to UTM", i, got[1], utm[i]);
    struct Degrees {
      const char* what;
      std::vector<std::string> texts;
      bool dms;
      const std::vector<std::string>* oracle;
    };
    const Degrees degrees[] = {{"MGRS to DD", {got[2], got[3]}, false, &fromMgrs},
                               {"UTM to DD", {got[4], got[5]}, false, &fromUtm},
                               {"MGRS to DMS", Words(got[6]), true, &fromMgrs},
                               {"UTM to DMS", Words(got[7]), true, &fromUtm}};
    for (const Degrees& d : degrees) {
      const std::vector<std::string> oracle = Words((*d.oracle)[i]);
      bool same = d.texts.size() == 2 && oracle.size() == 2;
      for (size_t k = 0; same && k < 2; ++k) {
        const Angle a = ReadAngle(d.texts[k], d.dms);
        const double expected = std::stod(oracle[a.latitude ? 0 : 1]);
        double gap = std::fabs(a.degrees - expected);
        if (!a.latitude) gap = std::min(gap, 360 - gap);
        same = gap <= a.unit * (1 + 1e-9);
      }
      if (!same) differ(d.what, i, d.texts.empty() ? "" : d.texts[0] + " " + d.texts.back(), (*d.oracle)[i]);
    }
  }
  for (const auto& [what, n] : differing) EXPECT_EQ(0, n) << what << ": rows differing";
}

}  // namespace
