// Coordinate texts against GeographicLib's GeoConvert, run as an outside program.
#include <gtest/gtest.h>

#include "CoordinateText.h"
#include "oxtest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using oxp::LatLon;
using oxp::Notation;
using oxp::NotationError;

namespace {

// Runs GeoConvert with `args` on the input lines; one output line per input line.
std::vector<std::string> GeoConvert(const std::string& args, const std::vector<std::string>& lines) {
  // The program name comes first, as argv[0], then `args` split at whitespace, so no single
  // argument can hold a blank.
  std::vector<std::string> argv = {"GeoConvert"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  std::string input;
  // Each line gets its own newline, the last one too, so one run converts the whole batch and
  // output line i answers input line i.
  for (const std::string& l : lines) input += l + '\n';
  const ox::test::ProgramResult run = ox::test::RunProgram(argv, input);
  // A line it cannot convert gets "ERROR: ..." in its place on stdout.
  std::istringstream text(run.out);
  std::vector<std::string> out;
  // getline yields no extra empty string after the final newline, so the count below compares like
  // with like.
  for (std::string s; std::getline(text, s);) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
    out.push_back(s);
  }
  // A wrong count is recorded but does not stop the test. Callers must therefore bound their loops
  // by this result's size as well as by their own list, or assert the size first.
  EXPECT_EQ(out.size(), lines.size()) << args << ": " << run.err;
  return out;
}

// Latitude goes first, the order GeoConvert reads by default. A step of 1e-12 degrees is about a
// tenth of a micrometre on the ground, so points set just beside a zone or band edge stay on their
// side of it. The longest text for a valid location is 34 characters, well within the buffer.
std::string LatLonLine(LatLon p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12f %.12f", p.lat, p.lon);
  return buf;
}

std::string Utf8(const std::wstring& w) { return oxp::ToUtf8(w); }

// A line that is not numeric makes the extraction fail without throwing, which would look like an
// ordinary location. Callers rule out "ERROR" lines before calling this.
LatLon ReadLatLon(const std::string& line) {
  LatLon p;
  std::istringstream(line) >> p.lat >> p.lon;
  return p;
}

// Locations that exercise the grid's special places.
const LatLon kPoints[] = {
    {45.5, -75.25},           // ordinary, north-west
    {-33.8688, 151.2093},     // southern hemisphere
    {0, 0},                   // equator and prime meridian
    {-0.000001, 10},          // just south of the equator: band M
    {8, 20},                  // band edge: P starts at 8N
    {41.999998, -72},         // zone edge: -72 belongs to zone 19
    {41.999998, -72.000001},  // zone 18
    {0, 180},                 // the antimeridian: zone 1
    {0, -180},
    {56.5, 3.5},       // Norway: zone 32 instead of 31
    {63.99, 5.9},      // Norway, top of band V
    {64.01, 5.9},      // band W: zone 31 again
    {55.99, 5.9},      // band U: zone 31
    {78, 8.9},         // Svalbard: 31X
    {78, 9.1},         // 33X
    {78, 21.5},        // 35X
    {78, 33.5},        // 37X
    {83.99, 10},       // top of band X
    {84, 10},          // UPS north
    {90, 0},           // north pole
    {-80, 10},         // bottom of band C
    {-80.000001, 10},  // UPS south
    {-90, 0},          // south pole
    {-85, -120},       // UPS south, west: band A
    {86, -45},         // UPS north, west: band Y
};

// ---------------------------------------------------------------------------
// The grid notations against GeoConvert.

TEST(ProductGeoConvert, MgrsAtEveryPrecisionIsTruncatedLikeGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  std::vector<std::string> in;
  for (LatLon p : kPoints) in.push_back(LatLonLine(p));
  for (int prec = 0; prec <= 11; ++prec) {
    // The two sides count precision differently: ours is digits per coordinate, GeoConvert's is
    // relative to one metre. Hence the shift by 5: 0 becomes -5 (the 100 km square alone), 5
    // becomes 0 (1 m) and 11 becomes 6 (a micrometre).
    std::vector<std::string> want = GeoConvert("-m -p " + std::to_string(prec - 5), in);
    for (size_t i = 0; i < in.size() && i < want.size(); ++i) {
      EXPECT_EQ(Utf8(oxp::Format(Notation::MGRS, kPoints[i], prec)), want[i]) << in[i] << " at precision " << prec;
      // USNG: the same letters and digits, written apart.
      std::wstring usng = oxp::Format(Notation::USNG, kPoints[i], prec);
      std::string joined;
      // Dropping the blanks turns "18T VR 804 385" into "18TVR804385", which can be held against
      // the MGRS text. The narrowing cast loses nothing, because grid texts consist of ASCII
      // letters and digits.
      for (wchar_t c : usng)
        if (c != L' ') joined += char(c);
      EXPECT_EQ(joined, want[i]) << in[i] << " at precision " << prec;
    }
  }
}

TEST(ProductGeoConvert, UtmAndUpsMatchGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  std::vector<std::string> in;
  for (LatLon p : kPoints) in.push_back(LatLonLine(p));
  // For UTM both sides count decimals of a metre, so the precision is passed on without the shift
  // MGRS needs: whole metres, then millimetres.
  for (int prec : {0, 3}) {
    std::vector<std::string> want = GeoConvert("-u -p " + std::to_string(prec), in);
    for (size_t i = 0; i < in.size() && i < want.size(); ++i) {
      // GeoConvert: "18n 480468 5038527"; ours: "18T 480468 5038527".
      std::istringstream w(want[i]);
      std::string wzone, we, wn;
      w >> wzone >> we >> wn;
      std::istringstream o(Utf8(oxp::Format(Notation::UTM, kPoints[i], prec)));
      std::string ozone, oe, on;
      o >> ozone >> oe >> on;
      // back() on an empty string is undefined, so an empty result has to end the test here.
      ASSERT_FALSE(ozone.empty());
      char band = ozone.back();
      // GeoConvert writes a hemisphere where ours writes a band, so the band is reduced to a
      // hemisphere. N to X lie north of the equator, C to M south of it; of the polar letters, Y
      // and Z are north, A and B south. For "18T", T falls within N to X and gives 'n'.
      bool north = (band >= 'N' && band <= 'X') || band == 'Y' || band == 'Z';
      // atoi stops at the first letter, so "18T" and "18n" both give 18. Polar texts such as "Z"
      // and "n" carry no number and both give 0.
      EXPECT_EQ(std::atoi(ozone.c_str()), std::atoi(wzone.c_str())) << in[i];
      EXPECT_EQ(north ? 'n' : 's', wzone.back()) << in[i];
      // Compared as text, not as numbers, so rounding and the count of decimals must agree digit
      // for digit.
      EXPECT_EQ(oe, we) << in[i];
      EXPECT_EQ(on, wn) << in[i];
    }
  }
}

TEST(ProductGeoConvert, GridTextsReadLikeGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  struct Row {
    Notation n;
    const char* ours;
    const char* geoconvert;  // the same location in GeoConvert's input syntax
  };
  // The pairs differ only where the two syntaxes do: GeoConvert gets upper case, a two-digit zone
  // and no blanks, and a hemisphere letter in place of the band. A grid square reads as its
  // centre, GeoConvert's default: "18TWL804383" has three digits each way, so it is a 100 m square
  // and stands for 80450, 38350 within WL.
  const Row rows[] = {
      {Notation::MGRS, "18TWL8046838526", "18TWL8046838526"},
      {Notation::MGRS, "18TWL804383", "18TWL804383"},
      {Notation::MGRS, "18TWL", "18TWL"},
      {Notation::MGRS, "18twl8046838526", "18TWL8046838526"},
      {Notation::MGRS, "8VNL1234567890", "08VNL1234567890"},
      {Notation::MGRS, "31NAA6602100000", "31NAA6602100000"},
      {Notation::MGRS, "32VLM6015742914", "32VLM6015742914"},
      {Notation::MGRS, "31XEG9277061538", "31XEG9277061538"},
      {Notation::MGRS, "ZAH0000000000", "ZAH0000000000"},
      {Notation::MGRS, "BAN0000000000", "BAN0000000000"},
      {Notation::MGRS, "YZG1234512345", "YZG1234512345"},
      {Notation::MGRS, "18TWL80468123453852612345", "18TWL80468123453852612345"},
      {Notation::USNG, "18T WL 80468 38526", "18TWL8046838526"},
      {Notation::USNG, " 18T WL 804 385 ", "18TWL804385"},
      {Notation::UTM, "18T 580469 4538527", "18n 580469 4538527"},
      {Notation::UTM, "18T 580469.25 4538527.75", "18n 580469.25 4538527.75"},
      {Notation::UTM, "56H 334369 6250948", "56s 334369 6250948"},
      {Notation::UTM, "32V 360157 6642915", "32n 360157 6642915"},
      {Notation::UTM, "18 north 580469 4538527", "18n 580469 4538527"},
      {Notation::UTM, "31V 750000 6650000", "31n 750000 6650000"},  // Norway, read in the zone it names
      {Notation::UTM, "B 2100000 2100000", "s 2100000 2100000"},
      {Notation::UTM, "Y 1900000 2100000", "n 1900000 2100000"},
      {Notation::UTM, "Z 2000000 2000000", "n 2000000 2000000"},
      {Notation::UTM, "A 1900000 2000000", "s 1900000 2000000"},
      {Notation::UTM, "18T 580469mE 4538527mN", "18n 580469 4538527"},
  };
  std::vector<std::string> in;
  for (const Row& r : rows) in.push_back(r.geoconvert);
  // In degrees, GeoConvert's precision 9 means 14 decimals, far finer than the tolerances below.
  std::vector<std::string> want = GeoConvert("-p 9", in);
  for (size_t i = 0; i < in.size() && i < want.size(); ++i) {
    ASSERT_EQ(want[i].find("ERROR"), std::string::npos) << want[i];
    LatLon w = ReadLatLon(want[i]);
    LatLon o = oxp::Parse(rows[i].n, oxp::FromUtf8(rows[i].ours));
    // 1e-11 degrees is about a micrometre on the ground.
    EXPECT_NEAR(o.lat, w.lat, 1e-11) << rows[i].ours;
    // At the poles the longitude is whatever the grid says; compare it elsewhere.
    if (std::fabs(w.lat) < 89.999999) {
      // The limit of 1e-6 degrees from the pole is about 11 cm. "Z 2000000 2000000" is the pole
      // itself and is left out, while the centre of ZAH0000000000, some 0.7 m away, is still
      // compared.
      EXPECT_NEAR(o.lon, w.lon, 1e-11) << rows[i].ours;
    }
  }
}

// Places given in degrees a hair beside a metre line, east or west, north or
// south of it (the grid's metre lines and square centres, written in degrees
// to 14 decimals, as GeoConvert writes them): MGRS, USNG and UTM name the
// square each lies in, digit for digit as GeoConvert does.
TEST(ProductGeoConvert, DegreesBesideAMetreLineGiveGeoConvertsSquare) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  std::vector<std::string> grid{"31n 500000 5000000", "31n 500001 5000001", "18n 580469 4538527", "56s 334369 6250948",
                                "32n 360157 6642915", "31n 499999 4999999", "33n 250000 100000",  "19s 700000 8000000",
                                "n 2000000 1900000",  "s 2100000 2000001"};
  // Spreads further positions over zones 1 to 40, with even steps south and odd ones north. The
  // first is "1s 200000 1500000", the last "40n 785429 6314823".
  for (int i = 0; i < 40; ++i)
    grid.push_back(std::to_string(1 + i % 60) + (i % 2 ? "n " : "s ") + std::to_string(200000 + 15011 * i) + " " +
                   std::to_string(1500000 + 123457 * i));
  std::vector<std::string> places = GeoConvert("-p 9", grid);
  for (const std::string& place : places) ASSERT_EQ(std::string::npos, place.find("ERROR")) << place;
  // This place has no grid text of its own. It must stay last, because the final check of the test
  // finds it with back().
  places.push_back("45.15348168419740 3.00001272190229");
  // Each place read from its grid text first: read again from degrees, it is where the degrees put it.
  for (const std::string& g : grid) {
    std::istringstream words(g);
    std::string zone, easting, northing;
    words >> zone >> easting >> northing;
    // A polar zone is the bare letter "n" or "s", with no number to split off.
    if (zone.size() < 2) continue;  // polar
    // The hemisphere is spelled out because a single letter after the zone number is read as a
    // band: "56s" would name band S, which lies in the north. "56s 334369 6250948" becomes "56
    // south 334369 6250948".
    const std::string hemisphere = zone.back() == 'n' ? " north " : " south ";
    // The result is dropped on purpose. What matters is that these reads come before the ones from
    // degrees below, whose answers must not depend on them.
    oxp::Parse(Notation::UTM, oxp::FromUtf8(zone.substr(0, zone.size() - 1) + hemisphere + easting + " " + northing));
  }
  const std::vector<std::string> mgrs = GeoConvert("-m -p 0", places);
  const std::vector<std::string> utm = GeoConvert("-u -p 0", places);
  // The loop below indexes both lists by place, so a short answer has to stop the test here;
  // GeoConvert() itself only records it.
  ASSERT_EQ(places.size(), mgrs.size());
  ASSERT_EQ(places.size(), utm.size());
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i]);
    // Both sides start from the same decimal text, so no difference can come from printing the
    // location a second time.
    const LatLon p = oxp::Parse(Notation::DD, oxp::FromUtf8(places[i]));
    EXPECT_EQ(mgrs[i], Utf8(oxp::Format(Notation::MGRS, p, 5)));
    std::string joined;
    for (wchar_t c : oxp::Format(Notation::USNG, p, 5))
      if (c != L' ') joined += char(c);
    EXPECT_EQ(mgrs[i], joined);
    // GeoConvert: "31n 500000 4999999"; ours: "31T 500000 4999999".
    std::istringstream w(utm[i]), o(Utf8(oxp::Format(Notation::UTM, p, 0)));
    std::string wzone, we, wn, ozone, oe, on;
    w >> wzone >> we >> wn;
    o >> ozone >> oe >> on;
    // The zone fields are left out, since one ends in a band and the other in a hemisphere.
    EXPECT_EQ(we + " " + wn, oe + " " + on);
  }
  // Fixes the answer for the appended place instead of relying on agreement alone. Its 0.0000127
  // degrees east of the 3rd meridian, the middle of zone 31, are about one metre at this latitude,
  // so the easting digits 00000 hold only if the value is cut off just short of the next metre
  // line and not rounded.
  EXPECT_EQ("31TEL0000000000", mgrs.back());
}

TEST(ProductGeoConvert, DmsFormsReadLikeGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  struct Row {
    const char* ours;
    const char* geoconvert;
  };
  // Compact fields carry no separators, so the split depends on the count of digits and on which
  // coordinate it is. Five digits are D MM SS in the latitude "53015N" (5, 30, 15) but DDD MM in
  // the longitude "07520W" (75, 20). Without letters, a sign can mark where the second coordinate
  // starts, as in "-45 30 15 -75 20 30".
  const Row rows[] = {
      {"453015N0752030W", "45d30'15\"N 75d20'30\"W"},   // compact, one field
      {"453015N 0752030W", "45d30'15\"N 75d20'30\"W"},  // compact, two fields joined
      {"453015.25N 0752030.75W", "45d30'15.25\"N 75d20'30.75\"W"},
      {"4530N/07520W", "45d30'N 75d20'W"},  // degrees and minutes
      {"45N 075W", "45N 75W"},              // degrees
      {"45.5N 075.25W", "45.5N 75.25W"},
      {"4530.5N 07520.25W", "45d30.5'N 75d20.25'W"},       // decimal minutes
      {"53015N 0752030E", "5d30'15\"N 75d20'30\"E"},       // one-digit degrees
      {"45 30 15N 75 20 30W", "45d30'15\"N 75d20'30\"W"},  // with blanks
      {"45 30 15 N, 75 20 30 W", "45d30'15\"N 75d20'30\"W"},
      {"N45 30 15 W75 20 30", "45d30'15\"N 75d20'30\"W"},  // letters first
      {"W75 20 30 N45 30 15", "45d30'15\"N 75d20'30\"W"},  // longitude first
      {"75 20 30W 45 30 15N", "45d30'15\"N 75d20'30\"W"},
      {"45°30'15\"N 75°20'30\"W", "45d30'15\"N 75d20'30\"W"},  // marks
      {"45d30'15\"S, 75d20'30\"E", "45d30'15\"S 75d20'30\"E"},
      {"45°30′15″N 75°20′30″W", "45d30'15\"N 75d20'30\"W"},  // primes
      {"45:30:15N 75:20:30W", "45d30'15\"N 75d20'30\"W"},
      {"-45 30 15 -75 20 30", "-45d30'15\" -75d20'30\""},  // signs
      {"-45.5 75.25", "-45.5 75.25"},
      {"453015 -0752030", "45d30'15\" -75d20'30\""},
      {"90N 180W", "90N 180W"},  // the extremes
      {"000000.00S 0000000.00E", "0 0"},
      {"45 30 N 75 20 W", "45d30'N 75d20'W"},
      {"4530N 7520W", "45d30'N 75d20'W"},  // four digits of longitude: DDMM
  };
  std::vector<std::string> in;
  for (const Row& r : rows) in.push_back(r.geoconvert);
  std::vector<std::string> want = GeoConvert("-p 9", in);
  for (size_t i = 0; i < in.size() && i < want.size(); ++i) {
    ASSERT_EQ(want[i].find("ERROR"), std::string::npos) << want[i];
    LatLon w = ReadLatLon(want[i]);
    LatLon o = oxp::Parse(Notation::DMS, oxp::FromUtf8(rows[i].ours));
    EXPECT_NEAR(o.lat, w.lat, 1e-11) << rows[i].ours;
    EXPECT_NEAR(o.lon, w.lon, 1e-11) << rows[i].ours;
  }
}

TEST(ProductGeoConvert, DecimalDegreeFormsReadLikeGeoConvert) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  struct Row {
    const char* ours;
    const char* geoconvert;
  };
  const Row rows[] = {
      {"45.5 -75.25", "45.5 -75.25"},
      {"45.5, -75.25", "45.5 -75.25"},
      {"45.5N 75.25W", "45.5N 75.25W"},
      {"75.25W 45.5N", "45.5N 75.25W"},
      {"45.500000N 075.250000W", "45.5N 75.25W"},
      {"45.5° -75.25°", "45.5 -75.25"},
      {"45.5 1E-05", "45.5 0.00001"},  // as number-to-text conversions write small values
      {"1.5E+01 -7.525e1", "15 -75.25"},
      {"45.5N 75E", "45.5N 75E"},  // an E without a digit after it is East
      {"-0.5 +0.5", "-0.5 0.5"},
  };
  std::vector<std::string> in;
  for (const Row& r : rows) in.push_back(r.geoconvert);
  std::vector<std::string> want = GeoConvert("-p 9", in);
  for (size_t i = 0; i < in.size() && i < want.size(); ++i) {
    ASSERT_EQ(want[i].find("ERROR"), std::string::npos) << want[i];
    LatLon w = ReadLatLon(want[i]);
    LatLon o = oxp::Parse(Notation::DD, oxp::FromUtf8(rows[i].ours));
    // Tighter than for DMS, because the degrees are written out directly and not summed from
    // minutes and seconds.
    EXPECT_NEAR(o.lat, w.lat, 1e-12) << rows[i].ours;
    EXPECT_NEAR(o.lon, w.lon, 1e-12) << rows[i].ours;
  }
}

// ---------------------------------------------------------------------------
// Grid positions the standard fixes: zones, bands, Norway and Svalbard.

TEST(ProductGrid, ZonesAndBandsFollowTheStandardExceptions) {
  // Zone 0 stands for the polar areas, which have no zone number.
  struct Row {
    LatLon p;
    int zone;
    const wchar_t* band;
  };
  // The plain rule is six-degree zones counted from 180W: -75.25 gives 104.75 / 6 = 17.46, so zone
  // 18, and 180 wraps round to zone 1. The rows sit on both sides of each exception: 3E in band V,
  // and 9E, 21E and 33E in band X. Each edge belongs to the side that starts there, so 72N is
  // already X and 84N already polar, whereas 80S is still C.
  const Row rows[] = {
      {{45.5, -75.25}, 18, L"T"}, {{56.5, 3.5}, 32, L"V"},     {{63.99, 3.01}, 32, L"V"}, {{60, 2.99}, 31, L"V"},
      {{64.01, 4}, 31, L"W"},     {{55.99, 4}, 31, L"U"},      {{78, 8.99}, 31, L"X"},    {{78, 9.01}, 33, L"X"},
      {{78, 20.99}, 33, L"X"},    {{78, 21.01}, 35, L"X"},     {{78, 32.99}, 35, L"X"},   {{78, 33.01}, 37, L"X"},
      {{71.99, 10}, 32, L"W"},    {{72, 10}, 33, L"X"},        {{83.99, 10}, 33, L"X"},   {{84, 10}, 0, L"Z"},
      {{84, -10}, 0, L"Y"},       {{-80, 10}, 32, L"C"},       {{-80.01, 10}, 0, L"B"},   {{-80.01, -10}, 0, L"A"},
      {{0, 0}, 31, L"N"},         {{-0.01, 0}, 31, L"M"},      {{0, -180}, 1, L"N"},      {{0, 180}, 1, L"N"},
      {{41.99, -72}, 19, L"T"},   {{41.99, -72.01}, 18, L"T"},
  };
  for (const Row& r : rows) {
    oxp::GridPosition g = oxp::ToGrid(r.p);
    EXPECT_EQ(g.zone, r.zone) << r.p.lat << " " << r.p.lon;
    EXPECT_EQ(g.band, r.band) << r.p.lat << " " << r.p.lon;
  }
}

// ---------------------------------------------------------------------------
// Writing degrees at the precision asked.

TEST(ProductFormat, DegreesAndDmsAtThePrecisionAsked) {
  struct Row {
    Notation n;
    LatLon p;
    // Its meaning depends on the notation: decimals of a degree for DD, of a second for DMS, of a
    // metre for UTM, and digits per coordinate for USNG.
    int precision;
    const wchar_t* text;
  };
  // Degrees and UTM round, but grid squares truncate: the easting 80468 within VR becomes 804 at
  // three digits, where rounding would give 805. The hemisphere is chosen after rounding, so
  // -0.0000004 at six decimals is written as 0 N and not as 0 S. Latitude degrees are padded to
  // two digits, longitude degrees to three.
  const Row rows[] = {
      {Notation::DD, {45.5, -75.25}, 6, L"45.500000N 075.250000W"},
      {Notation::DD, {45.5, -75.25}, 0, L"46N 075W"},  // half rounds away from zero
      {Notation::DD, {-0.0000004, 0.0000004}, 6, L"00.000000N 000.000000E"},
      {Notation::DD, {-12.3456789, 123.456789}, 3, L"12.346S 123.457E"},
      {Notation::DMS, {45.504166666667, -75.341666666667}, 2, L"453015.00N 0752030.00W"},
      {Notation::DMS, {45.504166666667, -75.341666666667}, 0, L"453015N 0752030W"},
      // 59.9999 seconds round up into the next minute, never to "60".
      {Notation::DMS,
       {10 + 59.0 / 60 + 59.99999 / 3600, -(1 + 59.0 / 60 + 59.99999 / 3600)},
       2,
       L"110000.00N 0020000.00W"},
      {Notation::DMS, {-90, 180}, 1, L"900000.0S 1800000.0E"},
      {Notation::UTM, {45.5, -75.25}, 0, L"18T 480468 5038527"},
      {Notation::UTM, {90, 0}, 0, L"Z 2000000 2000000"},
      {Notation::USNG, {45.5, -75.25}, 3, L"18T VR 804 385"},
      {Notation::USNG, {45.5, -75.25}, 0, L"18T VR"},
  };
  for (const Row& r : rows) EXPECT_EQ(oxp::Format(r.n, r.p, r.precision), r.text) << Utf8(r.text);
}

TEST(ProductFormat, TwoPartTemplatesLayOutLatitudeAndLongitude) {
  // The layouts the coordinate conversion tool hands over for two-field output.
  const std::wstring dd2 = L"%|1$02d|.%|2$d|%|3$s|!!!%|4$03d|.%|5$d|%|6$s|";
  // DMS takes five arguments for each coordinate: degrees, minutes, whole seconds, decimals and
  // hemisphere letter. DD takes three: degrees, decimals and letter. That makes the 10 and the 6
  // given to CheckTemplate below.
  const std::wstring dms2 = L"%|1$02| %|2$02| %|3$02|.%|4$|%|5$|!!!%|6$03| %|7$02| %|8$02|.%|9$|%|10$|";
  oxp::CheckTemplate(dd2, 6);
  oxp::CheckTemplate(dms2, 10);
  LatLon p{5.05, -7.25};
  // The decimals have no width in the template, so their argument must bring its own leading
  // zeros: 5.05 is handed over as 5 and "050000". As a plain number, 50000 would print as
  // "05.50000".
  EXPECT_EQ(oxp::ApplyTemplate(dd2, oxp::TemplateArguments(Notation::DD, p, 6)), L"05.050000N!!!007.250000W");
  LatLon q{45.504166666667, -75.341666666667};
  EXPECT_EQ(oxp::ApplyTemplate(dms2, oxp::TemplateArguments(Notation::DMS, q, 2)), L"45 30 15.00N!!!075 20 30.00W");
  // A minus sign pads on the right, so "ab" in width 4 becomes "ab  ". Without it the padding goes
  // on the left, and "%%" writes one percent sign.
  EXPECT_EQ(oxp::ApplyTemplate(L"%|1$-4|x%%!!!%|2$5|", {L"ab", L"cd"}), L"ab  x%!!!   cd");
}

TEST(ProductFormat, BadTemplatesAreRefused) {
  // A template needs exactly one "!!!" and fields numbered from 1 up to the argument count. Among
  // the large numbers, 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1; either would
  // become 1 in a counter that wraps, and so pass as valid.
  const wchar_t* bad[] = {
      L"%|1$02d|",            // no "!!!"
      L"%|1$d|!!!%|2$d|!!!",  // two
      L"%|7$d|!!!%|1$d|",     // argument beyond the six of DD
      L"%|0$d|!!!x",          // argument 0
      L"%1$d!!!x",            // not a field
      L"%|1$02d!!!x",         // unterminated
      // Numbers past any counter: never wrapped round to a small, valid one.
      L"%|9999999999$d|!!!x",
      L"%|4294967297$d|!!!x",
      L"%|1$18446744073709551617|!!!x",
      L"%|1$99999999999999999999999|!!!x",
  };
  for (const wchar_t* t : bad) EXPECT_THROW(oxp::CheckTemplate(t, 6), NotationError) << Utf8(t);
}

TEST(ProductFormat, EveryParsedTextWritesBackToItself) {
  struct Row {
    Notation n;
    const wchar_t* text;
    int precision;
  };
  const Row rows[] = {
      {Notation::MGRS, L"18TWL8046838526", 5},       {Notation::MGRS, L"18TWL80", 1},
      {Notation::MGRS, L"31NAA6602100000", 5},       {Notation::MGRS, L"ZAH0000000000", 5},
      {Notation::MGRS, L"BAN1234567890", 5},         {Notation::USNG, L"18T WL 80468 38526", 5},
      {Notation::UTM, L"18T 580469 4538527", 0},     {Notation::UTM, L"Z 2000000 2000000", 0},
      {Notation::DMS, L"453015.00N 0752030.00W", 2}, {Notation::DD, L"45.500000N 075.250000W", 6},
  };
  // For grid texts this works because a square reads as its centre: "18TWL80" gives 85000, 5000
  // within WL, and cutting that to one digit returns 8 and 0. A corner would sit on the edge,
  // where the slightest error in the conversion could name the neighbouring square.
  for (const Row& r : rows) EXPECT_EQ(oxp::Format(r.n, oxp::Parse(r.n, r.text), r.precision), r.text) << Utf8(r.text);
}

TEST(ProductFormat, RandomLocationsReadBackWithinTheLastDigit) {
  // The fixed seed draws the same locations on each run with a given standard library, so a
  // failure can be repeated.
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  // One degree of latitude is about 111 km, so this is roughly 0.000009 degrees.
  const double kMetreInDegrees = 1.0 / 111000;
  for (int i = 0; i < 2000; ++i) {
    LatLon p{lat(rng), lon(rng)};
    for (int dec : {0, 2, 5}) {
      LatLon dd = oxp::Parse(Notation::DD, oxp::Format(Notation::DD, p, dec));
      // Rounding moves a value by at most half of its last digit, 0.005 degrees at two decimals;
      // the 1e-12 leaves room for floating-point error.
      EXPECT_NEAR(dd.lat, p.lat, 0.5 * std::pow(10.0, -dec) + 1e-12);
      EXPECT_NEAR(dd.lon, p.lon, 0.5 * std::pow(10.0, -dec) + 1e-12);
      LatLon dms = oxp::Parse(Notation::DMS, oxp::Format(Notation::DMS, p, dec));
      // Here the decimals belong to the seconds, hence the division by 3600: at none, half a
      // second is about 0.00014 degrees.
      EXPECT_NEAR(dms.lat, p.lat, 0.5 * std::pow(10.0, -dec) / 3600 + 1e-12);
      EXPECT_NEAR(dms.lon, p.lon, 0.5 * std::pow(10.0, -dec) / 3600 + 1e-12);
    }
    // MGRS at 1 m: the square's centre lies within a metre of the location.
    LatLon m = oxp::Parse(Notation::MGRS, oxp::Format(Notation::MGRS, p, 5));
    EXPECT_NEAR(m.lat, p.lat, kMetreInDegrees);
    if (std::fabs(p.lat) < 89) {
      // Degrees of longitude shrink with the cosine of the latitude, so one metre spans twice as
      // many of them at 60 degrees as at the equator. Close to the poles the allowance grows
      // without limit, and the check is skipped.
      EXPECT_NEAR(m.lon, p.lon, kMetreInDegrees / std::cos(p.lat * M_PI / 180));
    }
    LatLon u = oxp::Parse(Notation::UTM, oxp::Format(Notation::UTM, p, 3));
    // With three decimals of a metre the rounding is half a millimetre, so one centimetre is a
    // generous limit.
    EXPECT_NEAR(u.lat, p.lat, kMetreInDegrees / 100);
  }
}

// ---------------------------------------------------------------------------
// Texts that are no coordinates.

TEST(ProductBadText, IsRefusedWithTheReason) {
  struct Row {
    Notation n;
    const wchar_t* text;
    const char* reason;  // part of the message
  };
  // Compact fields are split before their ranges are checked, so "456015N" is refused for its 60
  // minutes. "45 30 15 75 20" has neither letter nor sign and could divide after the second or the
  // third number, so it is refused and not guessed at. A UTM band must also fit the northing:
  // 4000000 is near 36N, outside band T.
  const Row rows[] = {
      {Notation::DMS, L"", "empty"},
      {Notation::DMS, L"   ", "empty"},
      {Notation::DMS, L"913015N 0752030W", "latitude"},
      {Notation::DMS, L"453015N 1812030W", "longitude"},
      {Notation::DMS, L"456015N 0752030W", "minutes"},
      {Notation::DMS, L"453060N 0752030W", "seconds"},
      {Notation::DMS, L"45 30 60N 75W", "seconds"},
      {Notation::DMS, L"45 61N 75W", "minutes"},
      {Notation::DMS, L"45N", "latitude and a longitude"},
      {Notation::DMS, L"45N 75N", "same kind"},
      {Notation::DMS, L"45N 75W 10E", "more than two"},
      {Notation::DMS, L"-45N 75W", "sign"},
      {Notation::DMS, L"45x30 75", "unexpected character"},
      {Notation::DMS, L"45.5 30N 75W", "decimals"},
      {Notation::DMS, L"45 30 15 10N 75W", "more than three"},
      {Notation::DMS, L"4530151N 0752030W", "too many digits"},
      {Notation::DMS, L"45 30 15 75 20", "cannot tell"},
      {Notation::DMS, L"45\"30'N 75W", "order"},
      {Notation::DMS, L"45, 75, 10", "more than one separator"},
      {Notation::DD, L"45 30N 75W", "one number"},
      {Notation::DD, L"90.0001 0", "latitude"},
      {Notation::DD, L"45.5.5 75", "two decimal points"},
      {Notation::UTM, L"", "empty"},
      {Notation::UTM, L"61T 500000 4649776", "zone"},
      {Notation::UTM, L"0T 500000 4649776", "zone"},
      {Notation::UTM, L"18I 500000 4649776", "band"},
      {Notation::UTM, L"18 500000 4649776", "band"},
      {Notation::UTM, L"18T 500000", "easting and northing"},
      {Notation::UTM, L"18T 500000 4000000", "band T"},  // 36N is band S
      {Notation::UTM, L"18T 500000 4649776 12", "unexpected"},
      {Notation::UTM, L"18T 1500000 4649776", "Easting"},
      {Notation::UTM, L"18Z 500000 4649776", "polar"},
      {Notation::UTM, L"Z 2000000 9000000", "Northing"},
      {Notation::UTM, L"T 500000 4649776", "zone number"},
      {Notation::MGRS, L"", "empty"},
      {Notation::MGRS, L"18TWI8046838526", "Row letter I"},  // no row I
      {Notation::MGRS, L"18TWL804683852", "even number"},
      {Notation::MGRS, L"18T", "grid zone alone"},
      {Notation::MGRS, L"61TWL8046838526", "Zone"},
      {Notation::MGRS, L"18TWL80468385260000000000000", "digits"},
      {Notation::MGRS, L"18TWL 80468 385", "different numbers of digits"},
      {Notation::MGRS, L"18TWL°8046838526", "unexpected character"},
      {Notation::USNG, L"18T WL 804 68 385", "too many groups"},
  };
  for (const Row& r : rows) {
    // EXPECT_THROW would not show the message, so the exception is caught by hand. The failure
    // line is reached only if Parse accepts the text, and it prints what was read.
    try {
      LatLon p = oxp::Parse(r.n, r.text);
      ADD_FAILURE() << Utf8(r.text) << " read as " << p.lat << " " << p.lon;
    } catch (const NotationError& e) {
      // Only part of the message is fixed, so its wording may change as long as the reason stays
      // in it.
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << Utf8(r.text) << ": " << e.what();
    }
  }
}

TEST(ProductBadText, LocationsAndPrecisionsOutOfRangeAreRefused) {
  EXPECT_THROW(oxp::Format(Notation::DD, {90.5, 0}, 6), NotationError);
  // A longitude past 180 is refused, not wrapped round to -179.5.
  EXPECT_THROW(oxp::Format(Notation::MGRS, {0, 180.5}, 5), NotationError);
  // Comparisons with NaN are false, so a range check that only asks whether the value is below -90
  // or above 90 would let it through.
  EXPECT_THROW(oxp::Format(Notation::UTM, {NAN, 0}, 0), NotationError);
  // One more than 11, the finest grid precision compared with GeoConvert above.
  EXPECT_THROW(oxp::Format(Notation::MGRS, {0, 0}, 12), NotationError);
  EXPECT_THROW(oxp::Format(Notation::DMS, {0, 0}, -1), NotationError);
  EXPECT_THROW(oxp::ToGrid({-91, 0}), NotationError);
}

}  // namespace
