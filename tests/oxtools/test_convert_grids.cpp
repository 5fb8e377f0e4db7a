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
#include <tuple>

#include "oxtools.h"
#include "test_helpers.h"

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

// A fifth of the 50,000 places, and GeoConvert's MGRS and UTM of each, which
// each case of a suite below makes anew: a case runs the tool once on them.
// Under the sanitizers the tool takes minutes for all 50,000 at once.
struct GridPlaces {
  static constexpr size_t kParts = 5, kCount = 50000 / kParts;
  explicit GridPlaces(size_t part) : places(Part(part)) {}
  static std::vector<std::string> Part(size_t part) {
    const std::vector<std::string> all = Places(kParts * kCount);
    return {all.begin() + std::ptrdiff_t(part * kCount), all.begin() + std::ptrdiff_t((part + 1) * kCount)};
  }
  std::vector<std::string> places;
  std::vector<std::string> mgrs = GeoConvert({"-m", "-p", "0"}, places);
  std::vector<std::string> utmHemisphere = GeoConvert({"-u", "-p", "0"}, places);
  std::vector<std::string> utm = WithBands(utmHemisphere, mgrs);

  static std::vector<std::string> WithBands(const std::vector<std::string>& utm, const std::vector<std::string>& mgrs) {
    std::vector<std::string> out(utm.size());
    for (size_t i = 0; i < utm.size(); ++i) out[i] = UtmWithBand(utm[i], mgrs[i]);
    return out;
  }
};

// One pair of grid notations: the tool's input and output formats, the field
// it writes, and whether the expected MGRS is written as USNG.
struct GridPair {
  const char* in;
  const char* out;
  const char* gen;
  bool spaced;
};

// What a case's name shows after GetParam(), in place of the bytes.
void PrintTo(const GridPair& p, std::ostream* os) { *os << p.in << " to " << p.out; }

// The tool runs in oxgp, a process of its own: a case needs only a folder.
class GridPairsTest : public ::testing::TestWithParam<std::tuple<GridPair, size_t>> {
 protected:
  static void SetUpTestSuite() { oxtools::SetUpProcess(); }
  ox::fixtures::TempDir m_dir{"gridpairs"};
};

// Each pair among UTM, MGRS and USNG, a case of its own: the tool's reference
// for every place is the one GeoConvert gives.
TEST_P(GridPairsTest, EveryPairAmongUtmMgrsAndUsngAgreesWithGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const GridPair& p = std::get<0>(GetParam());
  const size_t count = GridPlaces::kCount;
  const GridPlaces g(std::get<1>(GetParam()));
  // The table's rows: a UTM position in metres, and an MGRS reference of the
  // same place, also written as USNG.
  const std::string& folder = m_dir.path;
  std::filesystem::create_directories(folder);
  {
    std::ofstream csv(folder + "/grids.csv");
    csv << "UTM,MGRS,USNG\n";
    for (size_t i = 0; i < count; ++i) csv << g.utm[i] << "," << g.mgrs[i] << "," << Usng(g.mgrs[i]) << "\n";
  }
  const std::string table = folder + "/grids.dbf";
  const ox::test::ProgramResult made = ox::test::RunProgram({"ogr2ogr", "-q", table, folder + "/grids.csv"});
  ASSERT_EQ(0, made.status) << made.err;

  // GeoConvert reads UTM by hemisphere and MGRS whole; a USNG reference is an
  // MGRS one with blanks.
  const std::string in = p.in, out = p.out;
  const std::vector<std::string>& source = in == "UTM" ? g.utmHemisphere : g.mgrs;
  std::vector<std::string> expected = GeoConvert({"-m", "-p", "0"}, source);
  if (out == "UTM") expected = GridPlaces::WithBands(GeoConvert({"-u", "-p", "0"}, source), expected);

  const ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=" + in,
                    "in_x_field=" + in, "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
                    "in_output_coordinate_format=" + out, std::string("in_gen_field_1=") + p.gen});
  ASSERT_EQ(0, r.status) << in << " to " << out << ": " << r.err;
  const ox::test::ProgramResult read = ox::test::RunProgram(
      {"ogr2ogr", "-f", "CSV", "/vsistdout/", table, "-sql", std::string("SELECT ") + p.gen + " FROM grids"});
  ASSERT_EQ(0, read.status) << read.err;
  std::vector<std::string> rows = Lines(read.out);
  ASSERT_EQ(count + 1, rows.size());
  int differing = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& got = rows[i + 1];
    const std::string want = p.spaced ? Usng(expected[i]) : expected[i];
    // USNG is MGRS with blanks: GeoConvert's own answer is compared blank for blank.
    const bool same = out == "USNG" ? got == want : WithoutBlanks(got) == WithoutBlanks(want);
    if (!same && ++differing <= 3)
      ADD_FAILURE() << in << " '" << (in == "UTM" ? g.utm[i] : g.mgrs[i]) << "' to " << out << ": '" << got
                    << "', GeoConvert '" << want << "'";
  }
  EXPECT_EQ(0, differing) << in << " to " << out << " rows differing";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, GridPairsTest,
    ::testing::Combine(::testing::Values(GridPair{"UTM", "MGRS", "U_M", false}, GridPair{"UTM", "USNG", "U_S", true},
                                         GridPair{"MGRS", "UTM", "M_U", false}, GridPair{"MGRS", "USNG", "M_S", true},
                                         GridPair{"USNG", "UTM", "S_U", false}, GridPair{"USNG", "MGRS", "S_M", false}),
                       ::testing::Range<size_t>(0, GridPlaces::kParts)),
    [](const ::testing::TestParamInfo<std::tuple<GridPair, size_t>>& c) {
      const GridPair& p = std::get<0>(c.param);
      return std::string(p.in) + "_to_" + p.out + "_part" + std::to_string(std::get<1>(c.param));
    });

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

// One run between a grid notation and degrees: the tool's input format and
// fields, its output format and the fields it writes.
struct DegreePair {
  const char* in;
  const char* x;
  const char* y;  // "" for a grid
  const char* out;
  const char* gen1;
  const char* gen2;  // "" where one field is written
};

void PrintTo(const DegreePair& p, std::ostream* os) { *os << p.in << " to " << p.out; }

class GridDegreesTest : public ::testing::TestWithParam<std::tuple<DegreePair, size_t>> {
 protected:
  static void SetUpTestSuite() { oxtools::SetUpProcess(); }
  ox::fixtures::TempDir m_dir{"gridpairs"};
};

// Between a grid notation and degrees (decimal, or degrees, minutes and
// seconds) the values agree with GeoConvert's to the last digit written; each
// run a case of its own.
TEST_P(GridDegreesTest, PairsWithDegreesAgreeWithGeoConvertToTheLastDigit) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  const DegreePair& p = std::get<0>(GetParam());
  const std::string in = p.in, out = p.out, gen1 = p.gen1, gen2 = p.gen2;
  const size_t count = GridPlaces::kCount;
  const GridPlaces g(std::get<1>(GetParam()));
  const std::vector<std::string>&places = g.places, &mgrs = g.mgrs, &utm = g.utm;
  std::vector<std::string> lat(count), lon(count);
  for (size_t i = 0; i < count; ++i) {
    const std::vector<std::string> w = Words(places[i]);
    lat[i] = w[0];
    lon[i] = w[1];
  }
  const std::string& folder = m_dir.path;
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
  std::vector<std::string> argv{"oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=" + in,
                                std::string("in_x_field=") + p.x};
  if (*p.y) argv.push_back(std::string("in_y_field=") + p.y);
  for (const std::string& a :
       {std::string("in_input_coordinate_system=4326"), std::string("in_output_coordinate_system=4326"),
        "in_output_coordinate_format=" + out, "in_gen_field_1=" + gen1})
    argv.push_back(a);
  if (!gen2.empty()) argv.push_back("in_gen_field_2=" + gen2);
  const ox::test::ProgramResult r = oxtools::Run(argv);
  ASSERT_EQ(0, r.status) << in << " to " << out << ": " << r.err;

  const ox::test::ProgramResult read =
      ox::test::RunProgram({"ogr2ogr", "-f", "CSV", "/vsistdout/", table, "-sql",
                            "SELECT " + gen1 + (gen2.empty() ? "" : ", " + gen2) + " FROM places"});
  ASSERT_EQ(0, read.status) << read.err;
  const std::vector<std::string> rows = Lines(read.out);
  ASSERT_EQ(count + 1, rows.size());
  // From a grid to degrees: GeoConvert's degrees of the grid reference read.
  std::vector<std::string> oracle;
  if (in == "MGRS" || in == "UTM") oracle = GeoConvert({"-p", "9"}, in == "MGRS" ? mgrs : g.utmHemisphere);
  const std::string what = in.substr(0, 4) + " to " + (out == "DMS1" ? "DMS" : out.substr(0, 4));
  int differing = 0;
  auto differ = [&](size_t i, const std::string& got, const std::string& expected) {
    if (++differing <= 3)
      ADD_FAILURE() << what << ", row " << i << " (" << places[i] << "): '" << got << "', GeoConvert '" << expected
                    << "'";
  };
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> got;
    std::istringstream row(rows[i + 1]);
    for (std::string cell; std::getline(row, cell, ',');) got.push_back(cell);
    got.resize(2);
    // From degrees to a grid: the reference GeoConvert gives the same place.
    if (out == "MGRS") {
      if (WithoutBlanks(got[0]) != mgrs[i]) differ(i, got[0], mgrs[i]);
      continue;
    }
    if (out == "UTM") {
      if (WithoutBlanks(got[0]) != WithoutBlanks(utm[i])) differ(i, got[0], utm[i]);
      continue;
    }
    const bool dms = out == "DMS1";
    const std::vector<std::string> texts = dms ? Words(got[0]) : std::vector<std::string>{got[0], got[1]};
    const std::vector<std::string> expected = Words(oracle[i]);
    bool same = texts.size() == 2 && expected.size() == 2;
    for (size_t k = 0; same && k < 2; ++k) {
      const Angle a = ReadAngle(texts[k], dms);
      const double degrees = std::stod(expected[a.latitude ? 0 : 1]);
      double gap = std::fabs(a.degrees - degrees);
      if (!a.latitude) gap = std::min(gap, 360 - gap);
      same = gap <= a.unit * (1 + 1e-9);
    }
    if (!same) differ(i, texts.empty() ? "" : texts[0] + " " + texts.back(), oracle[i]);
  }
  EXPECT_EQ(0, differing) << what << ": rows differing";
}

INSTANTIATE_TEST_SUITE_P(Runs, GridDegreesTest,
                         ::testing::Combine(::testing::Values(DegreePair{"DD2", "LON", "LAT", "MGRS", "D_M", ""},
                                                              DegreePair{"DD2", "LON", "LAT", "UTM", "D_U", ""},
                                                              DegreePair{"MGRS", "MGRS", "", "DD2", "M_D1", "M_D2"},
                                                              DegreePair{"UTM", "UTM", "", "DD2", "U_D1", "U_D2"},
                                                              DegreePair{"MGRS", "MGRS", "", "DMS1", "M_S", ""},
                                                              DegreePair{"UTM", "UTM", "", "DMS1", "U_S", ""}),
                                            ::testing::Range<size_t>(0, GridPlaces::kParts)),
                         [](const ::testing::TestParamInfo<std::tuple<DegreePair, size_t>>& c) {
                           const DegreePair& p = std::get<0>(c.param);
                           return std::string(p.in) + "_to_" + p.out + "_part" + std::to_string(std::get<1>(c.param));
                         });

}  // namespace
