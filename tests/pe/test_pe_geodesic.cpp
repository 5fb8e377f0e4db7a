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
constexpr double kRad = kPi / 180.0;
constexpr double kDeg = 180.0 / kPi;

struct Ellipsoid {
  const char* name;
  double a;
  double f;
  double e2() const { return f * (2 - f); }
};
constexpr Ellipsoid kWgs84{"WGS84", 6378137.0, 1 / 298.257223563};
constexpr Ellipsoid kIntl1924{"Intl1924", 6378388.0, 1 / 297.0};
constexpr Ellipsoid kSphere{"sphere", 6371000.0, 0.0};

// Runs GeodSolve on one line per case and returns its output lines.
std::vector<std::string> GeodSolve(const std::string& options, const Ellipsoid& e,
                                   const std::vector<std::string>& input) {
  std::vector<std::string> argv = {"GeodSolve"};
  std::istringstream words(options);
  for (std::string w; words >> w;) argv.push_back(w);
  char a[32], f[32];
  std::snprintf(a, sizeof a, "%.17g", e.a);
  std::snprintf(f, sizeof f, "%.17g", e.f);
  argv.insert(argv.end(), {"-p", "9", "-e", a, f});
  std::string text;
  for (const auto& line : input) text += line + "\n";
  const ox::test::ProgramResult run = ox::test::RunProgram(argv, text);
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line + "\n");
  return lines;
}

// Difference of two angles in degrees, modulo 360.
double AngleDiff(double x, double y) {
  double d = std::remainder(x - y, 360.0);
  return std::fabs(d);
}

struct InverseCase {
  const char* what;
  Ellipsoid e;
  double lat1, lon1, lat2, lon2;
  bool uniqueAzimuth;  // false where several shortest lines exist (antipodes)
};

const InverseCase kInverse[] = {
    {"New York to Singapore", kWgs84, 40.64, -73.78, 1.36, 103.99, true},
    {"short line", kWgs84, 52.0, 5.0, 52.0001, 5.0002, true},
    {"across the 180th meridian", kWgs84, 10.0, 179.0, -10.0, -179.0, true},
    {"equator, westward", kWgs84, 0.0, 10.0, 0.0, -20.0, true},
    {"equatorial antipodes", kWgs84, 0.0, 0.0, 0.0, 180.0, false},
    {"near antipodes", kWgs84, 0.0, 0.0, 0.5, 179.7, true},
    {"near antipodes, high latitude", kWgs84, -30.0, 0.0, 29.9, 179.8, true},
    {"pole to pole", kWgs84, 90.0, 0.0, -90.0, 0.0, false},
    {"north pole to equator", kWgs84, 90.0, 0.0, 0.0, 45.0, true},
    {"near the south pole", kWgs84, -89.9, 30.0, -89.95, -150.0, true},
    {"other ellipsoid", kIntl1924, 45.0, 7.0, -33.9, 18.4, true},
    {"sphere", kSphere, 10.0, 20.0, -30.0, 150.0, true},
    {"sphere, antipodes", kSphere, 20.0, 30.0, -20.0, -150.0, false},
    {"sphere, along a meridian", kSphere, -45.0, 60.0, 45.0, 60.0, true},
};

TEST(PeGeodesic, InverseAgreesWithGeodSolve) {
  OX_REQUIRE_PROGRAM("GeodSolve");
  for (const InverseCase& c : kInverse) {
    SCOPED_TRACE(c.what);
    char line[256];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g", c.lat1, c.lon1, c.lat2, c.lon2);
    auto out = GeodSolve("-i", c.e, {line});
    ASSERT_EQ(out.size(), 1u);
    double azi1, azi2, s12;
    ASSERT_EQ(std::sscanf(out[0].c_str(), "%lf %lf %lf", &azi1, &azi2, &s12), 3);

    double dist, az12, az21;
    pe_geodesic_distance(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.lon2 * kRad, c.lat2 * kRad, &dist, &az12,
                         &az21);
    EXPECT_NEAR(dist, s12, 1e-8 + 1e-15 * s12);
    EXPECT_GE(az12, -kPi);
    EXPECT_LE(az12, kPi);
    EXPECT_GE(az21, -kPi);
    EXPECT_LE(az21, kPi);
    if (c.uniqueAzimuth) {
      EXPECT_LT(AngleDiff(az12 * kDeg, azi1), 1e-9);
      // The back azimuth looks from point 2 towards point 1.
      EXPECT_LT(AngleDiff(az21 * kDeg, azi2 + 180.0), 1e-9);
    }
    // Whatever shortest line was chosen, walking it reaches point 2.
    double lam2, phi2;
    pe_geodesic_coordinate(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, dist, az12, &lam2, &phi2);
    EXPECT_NEAR(phi2 * kDeg, c.lat2, 1e-9);
    if (std::fabs(c.lat2) < 90) {
      EXPECT_LT(AngleDiff(lam2 * kDeg, c.lon2), 1e-9);
    }
  }
}

TEST(PeGeodesic, NearAntipodalPublishedDistance) {
  double dist = 0;
  pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, 0.0, 179.7 * kRad, 0.5 * kRad, &dist, nullptr, nullptr);
  EXPECT_NEAR(dist, 19944127.421, 0.0005);
}

struct DirectCase {
  const char* what;
  Ellipsoid e;
  double lat1, lon1, azi1, s12;
};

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
};

TEST(PeGeodesic, DirectAgreesWithGeodSolve) {
  OX_REQUIRE_PROGRAM("GeodSolve");
  for (const DirectCase& c : kDirect) {
    SCOPED_TRACE(c.what);
    char line[256];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g", c.lat1, c.lon1, c.azi1, c.s12);
    auto out = GeodSolve("", c.e, {line});
    ASSERT_EQ(out.size(), 1u);
    double lat2, lon2, azi2;
    ASSERT_EQ(std::sscanf(out[0].c_str(), "%lf %lf %lf", &lat2, &lon2, &azi2), 3);

    double lam, phi;
    pe_geodesic_coordinate(c.e.a, c.e.e2(), c.lon1 * kRad, c.lat1 * kRad, c.s12, c.azi1 * kRad, &lam, &phi);
    EXPECT_NEAR(phi * kDeg, lat2, 1e-9);
    if (std::fabs(lat2) < 90) {
      EXPECT_LT(AngleDiff(lam * kDeg, lon2), 1e-9);
    }
    EXPECT_GE(lam, -kPi);
    EXPECT_LT(lam, kPi);
    EXPECT_LE(std::fabs(phi), kPi / 2);
  }
}

TEST(PeGeodesic, InvalidInputGivesNaN) {
  const double nan = std::nan("");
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
    double d = 0, az = 0, baz = 0, lam = 0, phi = 0;
    pe_geodesic_distance(b.a, b.e2, b.lam, b.phi, 0.2, 0.2, &d, &az, &baz);
    EXPECT_TRUE(std::isnan(d) && std::isnan(az) && std::isnan(baz));
    pe_geodesic_coordinate(b.a, b.e2, b.lam, b.phi, 1000.0, 0.5, &lam, &phi);
    EXPECT_TRUE(std::isnan(lam) && std::isnan(phi));
  }
}

TEST(PeGeodesic, CoincidentPoints) {
  for (double lat : {0.0, 45.0, -89.0}) {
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
  pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, kPi / 2, 0.0, -kPi / 2, &d, nullptr, nullptr);
  EXPECT_NEAR(d, 20003931.4586, 1e-3);  // twice the WGS84 quarter meridian
}

TEST(PeGeodesic, AlternatingEarthModelsStayDistinct) {
  // The per-thread cache of earth models must never mix them up.
  double sphere = 0, wgs = 0;
  for (int i = 0; i < 10; ++i) {
    double ds, dw;
    pe_geodesic_distance(kSphere.a, 0.0, 0.0, 0.0, 1.0, 0.0, &ds, nullptr, nullptr);
    pe_geodesic_distance(kWgs84.a, kWgs84.e2(), 0.0, 0.0, 1.0, 0.0, &dw, nullptr, nullptr);
    if (i == 0) {
      sphere = ds;
      wgs = dw;
    }
    EXPECT_EQ(ds, sphere);
    EXPECT_EQ(dw, wgs);
  }
  EXPECT_NEAR(sphere, kSphere.a, 1e-6);          // one radian of a great circle
  EXPECT_NEAR(wgs, kWgs84.a, 1e-6);              // one radian of the equator
}

}  // namespace
