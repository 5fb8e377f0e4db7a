// The projection engine's geodesic functions against GeographicLib's GeodSolve,
// run as a separate program on the same cases.
#include <gtest/gtest.h>

#include <pe/pe_geodesic.h>

#include "oxtest.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The functions under test take and return radians, while the case tables and GeodSolve work in
// degrees. The comparisons are made in degrees, where the usual tolerance of 1e-9 is about 0.1 mm
// on the ground.
constexpr double kRad = kPi / 180.0;
constexpr double kDeg = 180.0 / kPi;

struct Ellipsoid {
  const char* name;
  double a;
  double f;
  // The functions under test take the squared eccentricity, GeodSolve the flattening, so both are
  // derived from the one stored f. For WGS84, f = 1 / 298.257223563 gives about 0.00669438; for
  // the sphere it gives exactly 0.
  double e2() const { return f * (2 - f); }
};
constexpr Ellipsoid kWgs84{"WGS84", 6378137.0, 1 / 298.257223563};
constexpr Ellipsoid kIntl1924{"Intl1924", 6378388.0, 1 / 297.0};
constexpr Ellipsoid kSphere{"sphere", 6371000.0, 0.0};
constexpr Ellipsoid kFlat{"flattening 0.1", 6.4e6, 0.1};

// Runs GeodSolve on one line per case and returns its output lines.
std::vector<std::string> GeodSolve(const std::string& options, const Ellipsoid& e,
                                   const std::vector<std::string>& input) {
  std::vector<std::string> argv = {"GeodSolve"};
  std::istringstream words(options);
  // Splitting on blanks lets an empty options string add no argument at all, which is how the
  // direct test asks for GeodSolve's default mode.
  for (std::string w; words >> w;) argv.push_back(w);
  char a[32], f[32];
  // Seventeen significant digits bring a double back unchanged, so GeodSolve computes on exactly
  // the ellipsoid the tested functions are given. Fewer digits would add a difference that has
  // nothing to do with the algorithms.
  std::snprintf(a, sizeof a, "%.17g", e.a);
  std::snprintf(f, sizeof f, "%.17g", e.f);
  argv.insert(argv.end(), {"-p", "9", "-e", a, f});
  std::string text;
  for (const auto& line : input) text += line + "\n";
  const ox::test::ProgramResult run = ox::test::RunProgram(argv, text);
  // A fatal assertion can't be used in a function that returns a value. The run goes on with
  // whatever lines came out, and the callers stop at their own check that there is exactly one
  // line.
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line + "\n");
  return lines;
}

// A number as GeodSolve reads it: plain decimals, no exponent, exact.
std::string Plain(double x) {
  // The buffer holds the longest result: up to 309 digits before the point, the point, 60 decimals
  // and a sign. Sixty decimals matter for the azimuth -3e-18 in the direct table, which a short
  // format would print as zero.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.60f", x);
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  // The point ends the loop above, so zeros of the whole part stay: 1e7 is cut to "10000000." and
  // then to "10000000". Zero itself ends as "0", never as an empty string.
  if (t.back() == '.') t.pop_back();
  return t;
}

// GeodSolve reads its fields by position: latitude, longitude, latitude, longitude for the inverse
// problem, and latitude, longitude, azimuth, distance for the direct one.
std::string Line(double a, double b, double c, double d) {
  return Plain(a) + " " + Plain(b) + " " + Plain(c) + " " + Plain(d);
}

// Difference of two angles in degrees, modulo 360.
double AngleDiff(double x, double y) {
  // The remainder lies between -180 and 180, so directions on both sides of the wrap compare as
  // close: 179.9 and -179.9 differ by 359.8, which becomes -0.2 and is returned as 0.2.
  double d = std::remainder(x - y, 360.0);
  return std::fabs(d);
}

// One pair of points, in degrees and latitude first as GeodSolve reads them. The tested function
// wants longitude first, so the arguments change places at the call.
struct InverseCase {
  const char* what;
  Ellipsoid e;
  double lat1, lon1, lat2, lon2;
  // Degrees the azimuths may differ by: 0 where several shortest lines exist
  // (antipodes); more where the azimuth is ill-conditioned.
  double azimuthTolerance;
};

// The two rows on the equator at 179 and 179.5 degrees differ in kind. On WGS84 the equator stops
// being the shortest way past (1 - f) * 180, about 179.4 degrees. At 179 there is one line with a
// definite azimuth; at 179.5 there are two mirrored ones, north and south, hence the tolerance 0.
const InverseCase kInverse[] = {
    {"New York to Singapore", kWgs84, 40.64, -73.78, 1.36, 103.99, 1e-9},
    {"short line", kWgs84, 52.0, 5.0, 52.0001, 5.0002, 1e-9},
    {"across the 180th meridian", kWgs84, 10.0, 179.0, -10.0, -179.0, 1e-9},
    {"equator, westward", kWgs84, 0.0, 10.0, 0.0, -20.0, 1e-9},
    {"equatorial antipodes", kWgs84, 0.0, 0.0, 0.0, 180.0, 0},
    {"near antipodes", kWgs84, 0.0, 0.0, 0.5, 179.7, 1e-9},
    {"near antipodes, high latitude", kWgs84, -30.0, 0.0, 29.9, 179.8, 1e-9},
    {"pole to pole", kWgs84, 90.0, 0.0, -90.0, 0.0, 0},
    {"north pole to equator", kWgs84, 90.0, 0.0, 0.0, 45.0, 1e-9},
    {"near the south pole", kWgs84, -89.9, 30.0, -89.95, -150.0, 1e-9},
    {"other ellipsoid", kIntl1924, 45.0, 7.0, -33.9, 18.4, 1e-9},
    {"sphere", kSphere, 10.0, 20.0, -30.0, 150.0, 1e-9},
    {"sphere, antipodes", kSphere, 20.0, 30.0, -20.0, -150.0, 0},
    {"sphere, along a meridian", kSphere, -45.0, 60.0, 45.0, 60.0, 1e-9},
    // GeographicLib's own regression inputs.
    {"published: JFK to CDG", kWgs84, 40.6, -73.8, 49.01666667, 2.55, 1e-9},
    {"published: short line", kWgs84, 36.493349428792, 0, 36.49334942879201, .0000008, 1e-9},
    {"published: short line, 40 m", kWgs84, 54.1589, 15.3872, 54.1591, 15.3877, 1e-8},  // 7 nm at its end
    {"published: short line, 26 cm", kWgs84, 37.757540000000006, -122.47018, 37.75754, -122.470177, 1e-9},
    {"published: near antipodes, 88.2", kWgs84, 88.202499451857, 0, -88.202499451857, 179.981022032992859592, 1e-9},
    {"published: near antipodes, 89.26", kWgs84, 89.262080389218, 0, -89.262080389218, 179.992207982775375662, 1e-9},
    {"published: near antipodes, 89.33", kWgs84, 89.333123580033, 0, -89.333123580032997687, 179.99295812360148422,
     1e-9},
    {"published: near antipodes, 56.3", kWgs84, 56.320923501171, 0, -56.320923501171, 179.664747671772880215,
     1e-6},  // ill-conditioned this close to the antipode
    {"published: near antipodes, 52.8", kWgs84, 52.784459512564, 0, -52.784459512563990912, 179.634407464943777557,
     1e-9},
    {"published: near antipodes, 48.5", kWgs84, 48.522876735459, 0, -48.52287673545898293, 179.599720456223079643,
     1e-9},
    {"published: Wellington to Salamanca", kWgs84, -(41 + 19 / 60.), 174 + 49 / 60., 40 + 58 / 60., -(5 + 30 / 60.),
     1e-9},
    {"published: where other methods fail to converge", kWgs84, 27.2, 0.0, -27.1, 179.5, 1e-9},
    {"published: 180 degrees apart, off the equator", kWgs84, 5, 0.00000000000001, 10, 180, 1e-9},
    {"published: equator, 179 degrees", kWgs84, 0, 0, 0, 179, 1e-9},
    {"published: equator, 179.5 degrees", kWgs84, 0, 0, 0, 179.5, 0},
    {"published: one degree off the antipode", kWgs84, 0, 0, 1, 180, 1e-9},
    {"published: both at the north pole", kWgs84, 90, 0, 90, 180, 0},
};

// Each case is checked twice: distance and azimuths against GeodSolve, then the tested functions
// against each other, by feeding the computed distance and azimuth to the direct function and
// expecting to arrive at point 2.
TEST(PeGeodesic, InverseAgreesWithGeodSolve) {
  OX_REQUIRE_PROGRAM("GeodSolve");
  for (const InverseCase& c : kInverse) {
    SCOPED_TRACE(c.what);
    auto out = GeodSolve("-i", c.e, {Line(c.lat1, c.lon1, c.lat2, c.lon2)});
    ASSERT_EQ(out.size(), 1u);
    double azi1, azi2, s12;
    ASSERT_EQ(std::sscanf(out[0].c_str(), "%lf %lf %lf", &azi1, &azi2, &s12), 3);

    double dist, az12, az21;
    pe_geodesic_distance(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.lon2 * kRad, c.lat2 * kRad, &dist, &az12,
                         &az21);
    // The allowance is 1e-8 m plus a share that grows with the length, since a double's own
    // spacing grows too. At 2e7 m it comes to 3e-8 m.
    EXPECT_NEAR(dist, s12, 1e-8 + 1e-15 * s12);
    EXPECT_GE(az12, -kPi);
    EXPECT_LE(az12, kPi);
    EXPECT_GE(az21, -kPi);
    EXPECT_LE(az21, kPi);
    // A tolerance of 0 means the azimuth isn't compared, as GeodSolve may pick another of the
    // equally short lines. The distance above and the walk below are still checked for such a row.
    if (c.azimuthTolerance > 0) {
      EXPECT_LT(AngleDiff(az12 * kDeg, azi1), c.azimuthTolerance);
      // The back azimuth looks from point 2 towards point 1.
      EXPECT_LT(AngleDiff(az21 * kDeg, azi2 + 180.0), c.azimuthTolerance);
    }
    // Whatever shortest line was chosen, walking it reaches point 2.
    double lam2, phi2;
    pe_geodesic_coordinate(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, dist, az12, &lam2, &phi2);
    EXPECT_NEAR(phi2 * kDeg, c.lat2, 1e-9);
    // At a pole every longitude names the same point, so only the latitude can be compared there.
    if (std::fabs(c.lat2) < 90) {
      EXPECT_LT(AngleDiff(lam2 * kDeg, c.lon2), 1e-9);
    }
  }
}

TEST(PeGeodesic, NearAntipodalPublishedDistance) {
  double dist = 0;
  // The same points as the "near antipodes" row, but checked against a fixed figure and so without
  // GeodSolve. Simple iterative methods are known not to converge on this pair. The azimuth
  // outputs are null here: a caller may ask for the distance alone.
  pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, 0.0, 179.7 * kRad, 0.5 * kRad, &dist, nullptr, nullptr);
  EXPECT_NEAR(dist, 19944127.421, 0.0005);
}

// A start in degrees, an azimuth in degrees clockwise from north, and a distance in metres. A
// negative distance walks backwards along the line.
struct DirectCase {
  const char* what;
  Ellipsoid e;
  double lat1, lon1, azi1, s12;
};

// Azimuths aren't kept within half a turn: 250 degrees is passed on as about 4.36 radians and has
// to be accepted. The distance 3.0e7 m goes past the half circumference of about 2.0e7 m, so the
// line is no longer the shortest one.
const DirectCase kDirect[] = {
    {"north-east", kWgs84, 40.0, -75.0, 45.0, 1.0e6},
    {"crosses the 180th meridian", kWgs84, 10.0, 179.5, 90.0, 2.0e5},
    {"negative distance", kWgs84, 10.0, 20.0, 30.0, -5.0e5},
    {"more than half way round", kWgs84, -20.0, 0.0, 80.0, 3.0e7},
    {"from the north pole", kWgs84, 90.0, 0.0, 135.0, 1.0e6},
    {"over the south pole", kWgs84, -89.0, 10.0, 180.0, 3.0e5},
    {"zero distance", kWgs84, 33.0, 44.0, 12.0, 0.0},
    {"other ellipsoid", kIntl1924, 45.0, 7.0, -100.0, 7.5e6},
    {"sphere", kSphere, 10.0, 20.0, 250.0, 1.2e7},
    {"sphere, along the equator", kSphere, 0.0, -170.0, -90.0, 2.0e6},
    // GeographicLib's own regression inputs.
    {"published: JFK, 5850 km", kWgs84, 40.63972222, -73.77888889, 53.5, 5850e3},
    {"published: onto the pole", kWgs84, 0.01777745589997, 30, 0, 10e6},
    {"published: longitude unrolled", kWgs84, 40, -75, -10, 2e7},
    {"published: tiny negative azimuth goes west", kWgs84, 45, 0, -0.000000000000000003, 1e7},
    {"published: backwards from the pole", kWgs84, 90, 10, 180, -1e6},
    {"published: flattening 0.1", kFlat, 1, 2, 10, 5e6},
};

// Only the plain direct function is measured against GeodSolve. The variant with a back azimuth
// and the one for several distances are then held to the plain function's results.
TEST(PeGeodesic, DirectAgreesWithGeodSolve) {
  OX_REQUIRE_PROGRAM("GeodSolve");
  for (const DirectCase& c : kDirect) {
    SCOPED_TRACE(c.what);
    auto out = GeodSolve("", c.e, {Line(c.lat1, c.lon1, c.azi1, c.s12)});
    ASSERT_EQ(out.size(), 1u);
    double lat2, lon2, azi2;
    ASSERT_EQ(std::sscanf(out[0].c_str(), "%lf %lf %lf", &lat2, &lon2, &azi2), 3);

    double lam, phi;
    pe_geodesic_coordinate(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.s12, c.azi1 * kRad, &lam, &phi);
    EXPECT_NEAR(phi * kDeg, lat2, 1e-9);
    // With the back azimuth: the same point, and the way back along this line.
    double lamB = 0, phiB = 0, back = 0;
    pe_geodesic_coordinate_azimuth(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.s12, c.azi1 * kRad, &lamB, &phiB,
                                   &back);
    // Exact equality is meant: asking for the back azimuth as well must not change the point by
    // even the last bit.
    EXPECT_EQ(lam, lamB);
    EXPECT_EQ(phi, phiB);
    if (std::fabs(lat2) < 90) {
      EXPECT_LT(AngleDiff(back * kDeg, azi2 + 180), 1e-9);
    }
    // Several distances along the same line in one call give the same points.
    const double dists[] = {c.s12, 0, c.s12 / 3, -c.s12 / 2};
    // The four distances are unsorted, include zero and run to both sides of the start. For s12 =
    // 3e7 they are 3e7, 0, 1e7 and -1.5e7, so no point may depend on the one before it.
    double lams[4], phis[4];
    pe_geodesic_coordinates(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.azi1 * kRad, 4, dists, lams, phis);
    for (int k = 0; k < 4; ++k) {
      double one = 0, other = 0;
      pe_geodesic_coordinate(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, dists[k], c.azi1 * kRad, &one, &other);
      EXPECT_EQ(one, lams[k]) << k;
      EXPECT_EQ(other, phis[k]) << k;
    }
    if (std::fabs(lat2) < 90) {
      EXPECT_LT(AngleDiff(lam * kDeg, lon2), 1e-9);
    }
    // Longitudes come back in a half-open range, so the 180th meridian has one value, -pi. A line
    // that runs past it must be wrapped, not counted on. The inverse function's azimuths, by
    // contrast, may be either -pi or pi.
    EXPECT_GE(lam, -kPi);
    EXPECT_LT(lam, kPi);
    EXPECT_LE(std::fabs(phi), kPi / 2);
  }
}

TEST(PeGeodesic, InvalidInputGivesNaN) {
  const double nan = std::nan("");
  // Each row spoils one argument and keeps the others usable, so a result that isn't NaN points to
  // the one check concerned. The latitude 1.6 is just beyond pi / 2, about 1.5708.
  struct Bad {
    const char* what;
    double a, e2, lam, phi;
  } cases[] = {
      {"zero axis", 0.0, 0.006, 0.1, 0.1},
      {"negative axis", -1.0, 0.006, 0.1, 0.1},
      {"prolate", 6378137.0, -0.01, 0.1, 0.1},
      {"e2 of one", 6378137.0, 1.0, 0.1, 0.1},
      {"NaN latitude", 6378137.0, 0.006, 0.1, nan},
      {"latitude beyond the pole", 6378137.0, 0.006, 0.1, 1.6},
      {"infinite longitude", 6378137.0, 0.006, INFINITY, 0.1},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    // The outputs start as ordinary numbers, so a function that returns early without writing them
    // fails the test.
    double d = 0, az = 0, baz = 0, lam = 0, phi = 0;
    pe_geodesic_distance(b.a, b.e2, b.lam, b.phi, 0.2, 0.2, &d, &az, &baz);
    EXPECT_TRUE(std::isnan(d) && std::isnan(az) && std::isnan(baz));
    pe_geodesic_coordinate(b.a, b.e2, b.lam, b.phi, 1000.0, 0.5, &lam, &phi);
    EXPECT_TRUE(std::isnan(lam) && std::isnan(phi));
    double back = 0;
    pe_geodesic_coordinate_azimuth(b.a, b.e2, b.lam, b.phi, 1000.0, 0.5, &lam, &phi, &back);
    EXPECT_TRUE(std::isnan(lam) && std::isnan(phi) && std::isnan(back));
    const double dists[] = {1000.0, 2000.0};
    double lams[2] = {0, 0}, phis[2] = {0, 0};
    // A bad ellipsoid or start spoils the whole batch: both points must be NaN although both
    // distances are valid.
    pe_geodesic_coordinates(b.a, b.e2, b.lam, b.phi, 0.5, 2, dists, lams, phis);
    EXPECT_TRUE(std::isnan(lams[0]) && std::isnan(lams[1]) && std::isnan(phis[0]) && std::isnan(phis[1]));
  }
  // A distance that is no number spoils only its own point.
  const double dists[] = {1000.0, nan};
  double lams[2] = {0, 0}, phis[2] = {0, 0};
  pe_geodesic_coordinates(6378137.0, 0.006694379990141317, 0.1, 0.1, 0.5, 2, dists, lams, phis);
  EXPECT_FALSE(std::isnan(lams[0]) || std::isnan(phis[0]));
  EXPECT_TRUE(std::isnan(lams[1]) && std::isnan(phis[1]));
}

TEST(PeGeodesic, CoincidentPoints) {
  for (double lat : {0.0, 45.0, -89.0}) {
    // The starting values can't pass by themselves: -1 is no distance between equal points, and 0
    // and 1 don't lie half a turn apart.
    double d = -1, az = 0, baz = 1;
    pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.3, lat * kRad, 0.3, lat * kRad, &d, &az, &baz);
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(az == 0 || az == kPi) << az;  // along the meridian
    EXPECT_DOUBLE_EQ(std::fabs(az - baz), kPi);
  }
}

TEST(PeGeodesic, PoleGivenInRadiansIsAccepted) {
  // pi/2 in radians converts to a hair more than 90 degrees.
  double d = 0;
  // The latitude just over 90 degrees that rounding can give must be accepted, while 1.6 radians
  // is refused in the test above. Any change to the latitude check has to keep both.
  pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, kPi / 2, 0.0, -kPi / 2, &d, nullptr, nullptr);
  EXPECT_NEAR(d, 20003931.4586, 1e-3);  // twice the WGS84 quarter meridian
}

TEST(PeGeodesic, AlternatingEarthModelsStayDistinct) {
  // The per-thread cache of earth models must never mix them up.
  double sphere = 0, wgs = 0;
  for (int i = 0; i < 10; ++i) {
    double ds, dw;
    // Both calls measure one radian along the equator, so each answer should equal its own axis:
    // 6371000 m and 6378137 m. An answer computed with the other model would be 7137 m off.
    pe_geodesic_distance(kSphere.a, 0.0, 0.0, 0.0, 1.0, 0.0, &ds, nullptr, nullptr);
    pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, 0.0, 1.0, 0.0, &dw, nullptr, nullptr);
    if (i == 0) {
      sphere = ds;
      wgs = dw;
    }
    // Later rounds must repeat the first one to the last bit, and the two checks after the loop
    // show that the first round was right.
    EXPECT_EQ(ds, sphere);
    EXPECT_EQ(dw, wgs);
  }
  EXPECT_NEAR(sphere, kSphere.a, 1e-6);  // one radian of a great circle
  EXPECT_NEAR(wgs, kWgs84.a, 1e-6);      // one radian of the equator
}

}  // namespace
