// Geodesic and great-circle lines: inverse and direct problems against
// GeographicLib and the spherical formulas, lazy computation, points along
// the line and the N-point line split at the 180th meridian.
#include <GeographicLib/UTMUPS.hpp>
#include <RhumbLine.h>
#include <SpecialGeoLines.h>

#include <functional>
#include <limits>
#include <random>

#include "support.h"

using namespace sgl_test;

namespace {

// Equatorial radius of WGS 84 in metres. The great-circle tests use it as the radius of their
// sphere.
constexpr double kA = 6378137.0;
constexpr double kDeg = M_PI / 180;

// Latitude comes before longitude here, as in GeographicLib's calls, while Pt takes longitude
// first. The two orders meet in every test below, so swap with care when adding one.
struct InverseCase {
  const char* name;
  double lat1, lon1, lat2, lon2;
  // False where the two ends coincide: the length is 0 but no direction exists, so only the range
  // is compared.
  bool azimuthsDefined;
};

// Shared by the geodesic and the great-circle inverse tests. The latter picks rows by name,
// skipping those that contain "antipodal", so renaming a row can change what it covers. The edge
// of 1e-8 degrees is about 1.1 mm long on the equator.
const InverseCase kInverseCases[] = {
    {"ordinary", 40.64, -73.78, 51.47, -0.45, true},
    {"antipodal on the equator", 0, 0, 0, 180, true},
    {"near-antipodal", 0, 0, 0.5, 179.5, true},
    {"pole to pole", 90, 0, -90, 0, true},
    {"from the north pole", 90, 0, 10, 30, true},
    {"coincident", 10, 20, 10, 20, false},
    {"across the 180th meridian", 10, 170, 20, -170, true},
    {"a millimetre-scale edge", 0, 0, 0, 1e-8, true},
    {"along a meridian", -30, 45, 60, 45, true},
    {"southern, westward", -33.9, 18.4, -34.6, -58.4, true},
};

TEST(GeodesicInverse, AgreesWithGeographicLib) {
  for (const InverseCase& c : kInverseCases) {
    SCOPED_TRACE(c.name);
    CGeodesic line;
    line.SetFromPoint(Pt(c.lon1, c.lat1));
    line.SetToPoint(Pt(c.lon2, c.lat2));
    // The three getters follow the setters without an explicit compute step; the first one that
    // needs a result has to trigger the computation.
    double range = 0, azimuth = 0, back = 0;
    line.GetRange(&range);
    line.GetAzimuth(&azimuth);
    line.GetBackAzimuth(&back);
    double s12, azi1, azi2;
    Wgs84Geodesic().Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s12, azi1, azi2);
    EXPECT_NEAR(s12, range, 1e-6);
    if (c.azimuthsDefined) {
      EXPECT_LT(AngleDiff(azi1, azimuth), 1e-9) << azimuth << " vs " << azi1;
      // GeographicLib's azi2 points onward at the second end, so half a turn is added to look back
      // along the line. The sum can leave the range that the line reports in, hence a comparison
      // that ignores whole turns.
      EXPECT_LT(AngleDiff(azi2 + 180, back), 1e-9) << back << " vs " << azi2 + 180;
    }
  }
}

// The expected length is a literal, so this check does not lean on the library that serves as
// oracle elsewhere. Nearly antipodal ends are where iterative solutions such as Vincenty's
// converge slowly or not at all.
TEST(GeodesicInverse, PublishedHardCases) {
  CGeodesic line;
  line.SetFromPoint(Pt(0, 0));
  line.SetToPoint(Pt(179.5, 0.5));
  double range = 0;
  line.GetRange(&range);
  EXPECT_NEAR(19936288.579, range, 1e-3);
}

struct DirectCase {
  const char* name;
  double lat1, lon1, azimuth, range;
};

TEST(GeodesicDirect, AgreesWithGeographicLib) {
  // Half the way round the earth is about 2.0e7 m, so the 3.0e7 row runs past the point where the
  // line stops being the shortest. Azimuth 725 is two turns plus 5 degrees.
  const DirectCase cases[] = {
      {"ordinary", 40.64, -73.78, 51.4, 5.5e6},          {"zero range", 12.5, -44.25, 77, 0},
      {"longer than half the earth", 10, 20, 30, 3.0e7}, {"from the north pole", 90, 0, 30, 1e6},
      {"negative azimuth", -20, 100, -135, 8e6},         {"azimuth beyond a turn", 5, 5, 725, 1e5},
      {"near-antipodal", 0, 0, 45, 19936288.579},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    CGeodesic line;
    line.SetFromPoint(Pt(c.lon1, c.lat1));
    // A range and an azimuth in place of a to point put the line in direct mode, where GetToPoint
    // solves for the end.
    line.SetRange(c.range);
    line.SetAzimuth(c.azimuth);
    CComPtr<IPoint> to;
    ASSERT_EQ(S_OK, line.GetToPoint(&to));
    WKSPoint p = Coords(to);
    double back = 0;
    line.GetBackAzimuth(&back);
    double lat2, lon2, azi2;
    Wgs84Geodesic().Direct(c.lat1, c.lon1, c.azimuth, c.range, lat2, lon2, azi2);
    EXPECT_NEAR(lat2, p.Y, 1e-9);
    EXPECT_LT(AngleDiff(lon2, p.X), 1e-9) << p.X << " vs " << lon2;
    // With a range of 0 both ends are one point, and the inverse problem has no azimuth to compare
    // with.
    if (c.range > 0) {
      // The back azimuth is that of the inverse problem between the two ends,
      // which is the same line unless the range passes half the earth.
      double s, a1, a2;
      Wgs84Geodesic().Inverse(c.lat1, c.lon1, lat2, lon2, s, a1, a2);
      EXPECT_LT(AngleDiff(a2 + 180, back), 1e-8);
    }
    double range = 0, azimuth = 0;
    line.GetRange(&range);
    line.GetAzimuth(&azimuth);
    // Exact equality, checked after the computation: 725 has to come back as 725, not folded to 5,
    // and a negative azimuth stays negative.
    EXPECT_EQ(c.range, range) << "direct mode keeps the values that were set";
    EXPECT_EQ(c.azimuth, azimuth);
  }
}

// The back azimuth of a direct line is the inverse's between its two ends.
// Where the line is the shortest between them (well short of the antipode)
// the direct solution's own azimuth at the end is used; the two agree.
TEST(GeodesicDirect, BackAzimuthIsTheInversesBetweenTheEnds) {
  // The fixed seed repeats the same generator sequence on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(11);
  // The longest range, 1.79e7 m, stays well below half the earth's girth of about 2.0e7 m, so each
  // line is the shortest between its ends. Beyond that the inverse could return another line with
  // another azimuth.
  std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-180, 180), azimuth(-180, 180), range(1, 1.79e7);
  for (int i = 0; i < 300; ++i) {
    const double lat1 = lat(rng), lon1 = lon(rng), azi1 = azimuth(rng), s12 = range(rng);
    SCOPED_TRACE(testing::Message() << lat1 << " " << lon1 << " " << azi1 << " " << s12);
    CGeodesic line;
    line.SetFromPoint(Pt(lon1, lat1));
    line.SetRange(s12);
    line.SetAzimuth(azi1);
    CComPtr<IPoint> to;
    ASSERT_EQ(S_OK, line.GetToPoint(&to));
    const WKSPoint p = Coords(to);
    double back = 0;
    line.GetBackAzimuth(&back);
    double s, a1, a2;
    // Solved between the given start and the end the line itself returned, so the back azimuth is
    // judged against the point a caller would see.
    Wgs84Geodesic().Inverse(lat1, lon1, p.Y, p.X, s, a1, a2);
    EXPECT_LT(AngleDiff(a2 + 180, back), 1e-9);
    // Checks the premise of the comparison above: if the inverse found a shorter way, its azimuth
    // would belong to a different line.
    EXPECT_NEAR(s12, s, 1e-6) << "the direct line is the shortest between its ends";
  }
}

// The spherical formulas on a sphere of radius a.
void SphereInverse(double lat1, double lon1, double lat2, double lon2, double* s, double* az, double* back) {
  // The longitude difference needs no folding, as it is used only through sine and cosine: from
  // 170 to -170 it is -340 degrees, which gives the same values as 20.
  const double p1 = lat1 * kDeg, p2 = lat2 * kDeg, dl = (lon2 - lon1) * kDeg;
  // Sine of the angle between the two points, always taken as positive. With the cosine below it
  // goes into atan2, which stays accurate for tiny angles, where an arc cosine near 1 would lose
  // the digits the millimetre edge needs.
  const double y =
      std::hypot(std::cos(p2) * std::sin(dl), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  // Cosine of the same angle. The back azimuth further down is the azimuth formula with the ends
  // swapped, which turns the sign of sin(dl); it points from the second end to the first.
  const double x = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
  *s = kA * std::atan2(y, x);
  *az = std::atan2(std::sin(dl) * std::cos(p2),
                   std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) /
        kDeg;
  *back = std::atan2(-std::sin(dl) * std::cos(p1),
                     std::cos(p2) * std::sin(p1) - std::sin(p2) * std::cos(p1) * std::cos(dl)) /
          kDeg;
}

TEST(GreatCircle, InverseMatchesTheSphereOfRadiusA) {
  for (const InverseCase& c : kInverseCases) {
    // Leaves out rows whose azimuths are undefined or hang on rounding or on a convention:
    // coincident ends, both antipodal rows and the two that start at the pole. Five of the ten
    // rows remain.
    if (!c.azimuthsDefined || std::string(c.name).find("antipodal") != std::string::npos || std::fabs(c.lat1) == 90)
      continue;
    SCOPED_TRACE(c.name);
    CGreatCircle line;
    line.SetFromPoint(Pt(c.lon1, c.lat1));
    line.SetToPoint(Pt(c.lon2, c.lat2));
    double range = 0, azimuth = 0, back = 0;
    line.GetRange(&range);
    line.GetAzimuth(&azimuth);
    line.GetBackAzimuth(&back);
    double s, az, bk;
    SphereInverse(c.lat1, c.lon1, c.lat2, c.lon2, &s, &az, &bk);
    EXPECT_NEAR(s, range, 1e-6);
    EXPECT_LT(AngleDiff(az, azimuth), 1e-9);
    EXPECT_LT(AngleDiff(bk, back), 1e-9);
  }
}

TEST(GreatCircle, DirectMatchesTheSphereAndDiffersFromTheGeodesic) {
  const double lat1 = 40, lon1 = -74, theta = 50, range = 5e6;
  CGreatCircle circle;
  circle.SetFromPoint(Pt(lon1, lat1));
  circle.SetRange(range);
  circle.SetAzimuth(theta);
  CComPtr<IPoint> to;
  circle.GetToPoint(&to);
  const WKSPoint p = Coords(to);
  // Range over radius gives the angle travelled, about 0.784 radians for 5e6 m. The end's latitude
  // follows from the sine formula and its longitude from atan2, which keeps the right quadrant.
  const double d = range / kA, p1 = lat1 * kDeg, t = theta * kDeg;
  const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(t));
  const double l2 =
      lon1 * kDeg + std::atan2(std::sin(t) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
  EXPECT_NEAR(p2 / kDeg, p.Y, 1e-9);
  EXPECT_LT(AngleDiff(l2 / kDeg, p.X), 1e-9);

  CGeodesic geodesic;
  geodesic.SetFromPoint(Pt(lon1, lat1));
  geodesic.SetRange(range);
  geodesic.SetAzimuth(theta);
  CComPtr<IPoint> other;
  geodesic.GetToPoint(&other);
  // A thousandth of a degree of latitude is about 110 m. Without this check, a great circle that
  // quietly used the ellipsoid, or a geodesic that used the sphere, would be harder to notice.
  EXPECT_GT(std::fabs(Coords(other).Y - p.Y), 1e-3) << "the sphere and the ellipsoid give different lines";
}

// One line goes through the stages in order: nothing set, both points set, then a from point
// replaced after a result was already computed. Each stage relies on the state the one before left
// behind.
TEST(SpecialGeoLineState, LazyComputationFollowsTheMode) {
  CGeodesic line;
  double range = -1;
  EXPECT_EQ(S_OK, line.GetRange(&range)) << "no mode: nothing to compute";
  EXPECT_EQ(0, range);
  // GetRange succeeds with 0 on an empty line, but the back azimuth has no value to fall back on
  // and raises.
  Raised r = Catch([&] {
    double back;
    line.GetBackAzimuth(&back);
  });
  EXPECT_EQ(E_FAIL, r.hr);
  EXPECT_EQ(L"CSpecialGeoLines::Compute - CanCompute is false", r.text);

  line.SetFromPoint(Pt(10, 10));
  line.SetToPoint(Pt(11, 11));
  line.GetRange(&range);
  const double first = range;
  // The earlier result must be dropped here. From (10, 10) to (11, 11) is roughly 156 km, and
  // starting from (9, 9) about doubles it, so the margin of 100 km tells a fresh result from a
  // stale one.
  line.SetFromPoint(Pt(9, 9));
  line.GetRange(&range);
  EXPECT_GT(range, first + 1e5) << "a new from point is measured again";

  CComPtr<IPoint> to;
  line.GetToPoint(&to);
  // Compared exactly, because a point that was given must not pass through a computation that
  // could round it.
  EXPECT_EQ(11, Coords(to).X) << "inverse mode hands back the given to point";

  // Direct mode with an azimuth only: a range of 0 computes, the to point is the from point.
  CGeodesic direct;
  direct.SetFromPoint(Pt(3, 4));
  direct.SetAzimuth(33);
  CComPtr<IPoint> same;
  ASSERT_EQ(S_OK, direct.GetToPoint(&same));
  EXPECT_NEAR(3, Coords(same).X, 1e-12);
  EXPECT_NEAR(4, Coords(same).Y, 1e-12);
}

TEST(SpecialGeoLineState, RefusesWhatCannotBeComputed) {
  struct Case {
    const char* name;
    double range;
    bool fromPoint;
  };
  // NaN gets a row of its own because it is not less than 0: a plain test for a negative range
  // would let it through.
  const Case cases[] = {
      {"negative range", -1, true},
      {"NaN range", std::numeric_limits<double>::quiet_NaN(), true},
      {"no from point", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeodesic line;
    if (c.fromPoint) line.SetFromPoint(Pt(0, 0));
    // Stands outside the Catch on purpose of the contract: the setter accepts any range, and the
    // refusal comes only when a result is asked for.
    line.SetRange(c.range);
    Raised r = Catch([&] {
      CComPtr<IPoint> to;
      line.GetToPoint(&to);
    });
    EXPECT_EQ(E_FAIL, r.hr);
    EXPECT_EQ(L"CSpecialGeoLines::Compute - CanCompute is false", r.text);
  }

  CGeodesic line;
  CComPtr<IPoint> from;
  // A missing from point is an answer, not an error: nothing is raised, and the output pointer
  // stays null.
  EXPECT_EQ(S_FALSE, line.GetFromPoint(&from));
  EXPECT_EQ(nullptr, from.p);

  // A null input is an invalid argument, a null output a bad pointer.
  struct Null {
    const wchar_t* text;
    HRESULT hr;
    std::function<void()> call;
  };
  // Each text is the name of the method that must refuse. The calls capture the line by reference
  // and run only in the loop below, so the line has to outlive the table.
  const Null nulls[] = {
      {L"CSpecialGeoLines::SetFromPoint", E_INVALIDARG, [&] { line.SetFromPoint(nullptr); }},
      {L"CSpecialGeoLines::SetToPoint", E_INVALIDARG, [&] { line.SetToPoint(nullptr); }},
      {L"CSpecialGeoLines::SetBaseSpatialRef", E_INVALIDARG, [&] { line.SetBaseSpatialRef(nullptr); }},
      {L"CSpecialGeoLines::GetFromPoint", E_POINTER, [&] { line.GetFromPoint(nullptr); }},
      {L"CSpecialGeoLines::GetRange", E_POINTER, [&] { line.GetRange(nullptr); }},
      {L"CSpecialGeoLines::GetAzimuth", E_POINTER, [&] { line.GetAzimuth(nullptr); }},
      {L"CSpecialGeoLines::GetBackAzimuth", E_POINTER, [&] { line.GetBackAzimuth(nullptr); }},
      {L"CSpecialGeoLines::GetToPoint", E_POINTER, [&] { line.GetToPoint(nullptr); }},
      {L"CSpecialGeoLines::GetGeometry", E_POINTER, [&] { line.GetGeometry(nullptr); }},
      {L"CSpecialGeoLines::GetBaseSpatialRef", E_POINTER, [&] { line.GetBaseSpatialRef(nullptr); }},
  };
  for (const Null& n : nulls) {
    SCOPED_TRACE(n.text);
    Raised r = Catch(n.call);
    EXPECT_EQ(n.hr, r.hr) << std::hex << r.hr;
    EXPECT_EQ(n.text, r.text);
  }
}

// S_FALSE is a success code as well, so SUCCEEDED cannot tell the two answers apart; callers must
// compare with S_OK. Setting an empty point is accepted but does not count.
TEST(SpecialGeoLineState, HasFromPointOnlyForARealPoint) {
  CGeodesic line;
  EXPECT_EQ(S_FALSE, line.HasFromPoint());
  line.SetFromPoint(EmptyPoint());
  EXPECT_EQ(S_FALSE, line.HasFromPoint()) << "an empty point is no from point";
  line.SetFromPoint(Pt(1, 2));
  EXPECT_EQ(S_OK, line.HasFromPoint());
}

TEST(SpecialGeoLineBase, EarthModelComesFromTheBaseSystem) {
  // ED50 on the International 1924 ellipsoid, points given in it.
  CComPtr<ISpatialReference> ed50 = Gcs(4230);
  CGeodesic line;
  line.SetBaseSpatialRef(ed50);
  line.SetFromPoint(Pt(5, 50, ed50));
  line.SetToPoint(Pt(25, 60, ed50));
  double range = 0;
  line.GetRange(&range);
  double s12, a1, a2;
  // The oracle is built from the ellipsoid's own radius and flattening. Had the line kept to WGS
  // 84, the lengths would differ by far more than a micrometre.
  GeographicLib::Geodesic(6378388, 1 / 297.0).Inverse(50, 5, 60, 25, s12, a1, a2);
  EXPECT_NEAR(s12, range, 1e-6);

  // A sphere: the geodesic is the great circle of the sphere's radius.
  CComPtr<ISpatialReference> sphere = Gcs(4035);
  CGeodesic onSphere;
  onSphere.SetBaseSpatialRef(sphere);
  onSphere.SetFromPoint(Pt(5, 50, sphere));
  onSphere.SetToPoint(Pt(25, 60, sphere));
  onSphere.GetRange(&range);
  // A flattening of 0 turns GeographicLib's ellipsoid into a sphere, so its geodesics are great
  // circles.
  GeographicLib::Geodesic(6371000, 0).Inverse(50, 5, 60, 25, s12, a1, a2);
  EXPECT_NEAR(s12, range, 1e-6);

  // A projected base system fails every computation with its own text.
  line.SetBaseSpatialRef(Pcs(32631));
  Raised r = Catch([&] { line.GetRange(&range); });
  EXPECT_TRUE(FAILED(r.hr));
  EXPECT_EQ(L"Specified spatial reference system is not a geographic coordinate system", r.text);
}

TEST(SpecialGeoLineBase, ClientPointsInAProjectedSystem) {
  // Points in UTM 31N are measured in the base system and the computed to
  // point comes back in UTM; GeographicLib's own UTM is the oracle.
  CComPtr<ISpatialReference> utm = Pcs(32631);
  double lat1, lon1, lat2, lon2;
  // An easting of 500000 lies on the zone's central meridian, 3 degrees east; the second point
  // lies off it, where grid north and true north differ.
  GeographicLib::UTMUPS::Reverse(31, true, 500000, 5000000, lat1, lon1);
  GeographicLib::UTMUPS::Reverse(31, true, 640000, 5210000, lat2, lon2);
  CGeodesic line;
  line.SetFromPoint(Pt(500000, 5000000, utm));
  line.SetToPoint(Pt(640000, 5210000, utm));
  double range = 0, azimuth = 0;
  line.GetRange(&range);
  line.GetAzimuth(&azimuth);
  double s12, azi1, azi2;
  Wgs84Geodesic().Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
  // A millimetre rather than a micrometre: two separate implementations of the projection stand
  // between the values compared.
  EXPECT_NEAR(s12, range, 1e-3);
  EXPECT_NEAR(azi1, azimuth, 1e-7);

  CGeodesic direct;
  direct.SetFromPoint(Pt(500000, 5000000, utm));
  direct.SetRange(150000);
  direct.SetAzimuth(60);
  CComPtr<IPoint> to;
  ASSERT_EQ(S_OK, direct.GetToPoint(&to));
  double lat, lon, azi, x, y, gamma, k;
  int zone;
  bool north;
  Wgs84Geodesic().Direct(lat1, lon1, 60, 150000, lat, lon, azi);
  // The last argument holds the result to zone 31, the system of the from point. Left out,
  // GeographicLib would choose the zone by the point's longitude.
  GeographicLib::UTMUPS::Forward(lat, lon, zone, north, x, y, gamma, k, 31);
  EXPECT_NEAR(x, Coords(to).X, 1e-3);
  EXPECT_NEAR(y, Coords(to).Y, 1e-3);
  CComPtr<ISpatialReference> sr;
  to->get_SpatialReference(&sr);
  // Compares pointers, so the very object the client attached must come back, not an equal copy.
  EXPECT_EQ(utm.p, sr.p) << "the client's own system";
}

TEST(QueryPoint, PointsAlongAndBehindTheLine) {
  const double lat1 = 10, lon1 = 20, lat2 = 30, lon2 = 40;
  CGeodesic line;
  line.SetFromPoint(Pt(lon1, lat1));
  line.SetToPoint(Pt(lon2, lat2));
  double s12, azi1, azi2;
  Wgs84Geodesic().Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);

  struct Case {
    const char* name;
    double distance;
    bool percent;
    double along;  // signed distance along azi1
  };
  // A fraction is a share of the whole range and keeps its sign: -0.25 means a quarter of s12
  // behind the start, and 1.5 means half a length past the end. Neither is clamped to the line.
  const Case cases[] = {
      {"half by fraction", 0.5, true, s12 / 2},         {"at a distance", 1.0e6, false, 1.0e6},
      {"behind the from point", -1.0e6, false, -1.0e6}, {"negative fraction", -0.25, true, -s12 / 4},
      {"past the to point", 1.5, true, 1.5 * s12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IPoint> p;
    ASSERT_EQ(S_OK, line.QueryPoint(c.distance, c.percent, &p));
    double lat, lon, azi;
    // For a point behind the start the oracle sets out in the opposite direction, azi1 + 180, with
    // a positive distance.
    if (c.along >= 0)
      Wgs84Geodesic().Direct(lat1, lon1, azi1, c.along, lat, lon, azi);
    else
      Wgs84Geodesic().Direct(lat1, lon1, azi1 + 180, -c.along, lat, lon, azi);
    EXPECT_NEAR(lat, Coords(p).Y, 1e-9);
    EXPECT_LT(AngleDiff(lon, Coords(p).X), 1e-9);
  }
  double range = 0;
  line.GetRange(&range);
  EXPECT_NEAR(s12, range, 1e-6) << "a query leaves the line as it was";
}

TEST(QueryPoint, AzimuthsFoldByWholeTurns) {
  struct Case {
    double azimuth, equivalent;
  };
  // The huge values rule out folding by repeated subtraction: 360 is far below the spacing of
  // doubles near 1e300, so 1e300 - 360 is still 1e300 and a loop would never end. The exact
  // remainder of fmod gives the expected azimuth.
  const Case cases[] = {
      {400, 40}, {360, 0}, {-720, 0}, {1e300, std::fmod(1e300, 360.0)}, {-1e18, std::fmod(-1e18, 360.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.azimuth);
    CGeodesic line;
    line.SetFromPoint(Pt(0, 0));
    line.SetAzimuth(c.azimuth);
    line.SetRange(1);
    CComPtr<IPoint> p;
    ASSERT_EQ(S_OK, line.QueryPoint(1e5, false, &p));
    double lat, lon, azi;
    Wgs84Geodesic().Direct(0, 0, c.equivalent, 1e5, lat, lon, azi);
    EXPECT_NEAR(lat, Coords(p).Y, 1e-9);
    EXPECT_NEAR(lon, Coords(p).X, 1e-9);
  }
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    CGeodesic line;
    line.SetFromPoint(Pt(0, 0));
    line.SetRange(1);
    line.SetAzimuth(bad);
    CComPtr<IPoint> p;
    EXPECT_EQ(E_INVALIDARG, Catch([&] { line.QueryPoint(10, false, &p); }).hr) << "azimuth " << bad;
    // Back to a valid azimuth, so that the next refusal can come only from the distance.
    line.SetAzimuth(0);
    EXPECT_EQ(E_INVALIDARG, Catch([&] { line.QueryPoint(bad, false, &p); }).hr) << "distance " << bad;
  }
}

// Sets the vertex count, builds the line and returns its vertices grouped by part. It reports with
// EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<std::vector<WKSPoint>> NPointLine(CSpecialGeoLines& line, LONG n) {
  line.SetPolyPointCount(n);
  CComPtr<IGeometry> g;
  EXPECT_EQ(S_OK, line.GetGeometry(&g));
  return Parts(g);
}

TEST(NPointLine, SplitsWhereTheLineCrossesTheAntimeridian) {
  const double geodesicCrossing = GeodesicCrossingLatitude(10, 170, 20, -170, 180);
  // Ties the helper's result to a literal before it is used as the expected value. Halfway between
  // the end latitudes would be 15, so interpolating in degrees would miss the crossing by a third
  // of a degree.
  EXPECT_NEAR(15.341593425, geodesicCrossing, 1e-9);
  // With n = 2 there are no vertices between the ends, yet the crossing must still be found on the
  // geodesic and not on a straight segment.
  for (LONG n : {2, 3, 10, 101}) {
    SCOPED_TRACE(n);
    CGeodesic line;
    line.SetFromPoint(Pt(170, 10));
    line.SetToPoint(Pt(-170, 20));
    const auto parts = NPointLine(line, n);
    ASSERT_EQ(2u, parts.size());
    // The crossing adds one vertex to each part, at 180 and at -180: n = 3 gives 5 vertices in
    // all.
    EXPECT_EQ(size_t(n + 2), parts[0].size() + parts[1].size());
    EXPECT_EQ(180, parts[0].back().X);
    EXPECT_EQ(-180, parts[1].front().X);
    EXPECT_EQ(parts[0].back().Y, parts[1].front().Y) << "both parts meet";
    EXPECT_NEAR(geodesicCrossing, parts[0].back().Y, 1e-9);
    EXPECT_EQ(170, parts[0].front().X);
    EXPECT_EQ(-170, parts[1].back().X);
  }
}

// Ends given outside [-180, 180] make the same line as their folded
// equivalents: no false crossing, no division by zero, every vertex on it.
TEST(NPointLine, EndsBeyondTheAntimeridianAreFolded) {
  struct Case {
    const char* name;
    double lon1, lat1, lon2, lat2;  // as given
    // The longitudes the line must report: -190 becomes 170, -281 becomes 79 and 350 becomes -10.
    // In the first row both ends then share a meridian, where an unfolded difference of 360
    // degrees would look like a crossing.
    double foldedLon1, foldedLon2;
    size_t parts;
  } cases[] = {
      {"start a turn west of its end", -190, 0, 170, 10, 170, 170, 1},
      {"start beyond -180", -281, 0, 0, 45, 79, 0, 1},
      {"start beyond 180", 350, 0, -170, 10, -10, -170, 1},
      {"end beyond 180, across the antimeridian", 170, 10, 190, 20, 170, -170, 2},
      {"huge start", 1e308, 0, 0, 10, std::remainder(1e308, 360.0), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (LONG n : {2, 3, 11}) {
      CGeodesic line;
      line.SetFromPoint(Pt(c.lon1, c.lat1));
      line.SetToPoint(Pt(c.lon2, c.lat2));
      const auto parts = NPointLine(line, n);
      ASSERT_EQ(c.parts, parts.size()) << n;
      const GeographicLib::GeodesicLine oracle =
          Wgs84Geodesic().InverseLine(c.lat1, c.foldedLon1, c.lat2, c.foldedLon2);
      EXPECT_EQ(c.foldedLon1, parts.front().front().X);
      EXPECT_EQ(c.foldedLon2, parts.back().back().X);
      for (const auto& part : parts) {
        for (const WKSPoint& p : part) {
          // Stops at the first value that is not finite, since a NaN would make the checks that
          // follow meaningless.
          ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
          EXPECT_LE(std::fabs(p.X), 180.0);
          EXPECT_LE(std::fabs(p.Y), 90.0);
          // On the oracle's line: the distances through the vertex add up.
          double s1 = 0, s2 = 0;
          Wgs84Geodesic().Inverse(c.lat1, c.foldedLon1, p.Y, p.X, s1);
          Wgs84Geodesic().Inverse(p.Y, p.X, c.lat2, c.foldedLon2, s2);
          // A vertex off the line would make the two legs together longer than the direct way.
          EXPECT_NEAR(oracle.Distance(), s1 + s2, 1e-6) << p.X << " " << p.Y;
        }
      }
    }
  }
  CGeodesic line;
  line.SetFromPoint(Pt(std::numeric_limits<double>::infinity(), 0));
  line.SetToPoint(Pt(0, 10));
  // The setter takes the infinite longitude, which no number of whole turns can fold; building the
  // geometry is what refuses it.
  EXPECT_EQ(E_INVALIDARG, Catch([&] {
                            line.SetPolyPointCount(3);
                            CComPtr<IGeometry> g;
                            line.GetGeometry(&g);
                          }).hr);
}

TEST(NPointLine, VerticesLieOnTheLine) {
  CGeodesic line;
  line.SetFromPoint(Pt(-73.78, 40.64));
  line.SetToPoint(Pt(-0.45, 51.47));
  const auto parts = NPointLine(line, 7);
  ASSERT_EQ(1u, parts.size());
  ASSERT_EQ(7u, parts[0].size());
  const GeographicLib::GeodesicLine oracle = Wgs84Geodesic().InverseLine(40.64, -73.78, 51.47, -0.45);
  for (size_t i = 0; i < 7; ++i) {
    double lat, lon;
    // Seven vertices make six equal steps of distance, not of longitude: vertex 3 lies at half the
    // length.
    oracle.Position(oracle.Distance() * double(i) / 6, lat, lon);
    EXPECT_NEAR(lat, parts[0][i].Y, 1e-9);
    EXPECT_NEAR(lon, parts[0][i].X, 1e-9);
  }
  // Two ends are the least a line can have, so smaller counts are raised to 2, and the getter
  // reports the raised value. Reusing the line also shows that a new count replaces the geometry
  // built before.
  for (LONG n : {0, 1}) {
    const auto two = NPointLine(line, n);
    LONG stored = 0;
    line.GetPolyPointCount(&stored);
    EXPECT_EQ(2, stored);
    ASSERT_EQ(1u, two.size());
    EXPECT_EQ(2u, two[0].size());
  }
  line.SetPolyPointCount(100'000'000);
  EXPECT_EQ(E_INVALIDARG, Catch([&] {
                            CComPtr<IGeometry> g;
                            line.GetGeometry(&g);
                          }).hr)
      << "a count beyond what a build may generate is refused";
}

}  // namespace

namespace {

// A line solved the long way: the direct problem's end made as points by
// ComputeToPoint and handed to the line through AssignComputedToPoint and
// SetToPointBase, as the lazy computation's steps read.
template <class Line>
struct SolvedByPoints : Line {
  // Needs the from point, range and azimuth to be set. The end is made twice, as the client's
  // point and in the base system, and each goes to its own setter. The explicit this-> is required
  // because the base class depends on the template parameter.
  void Solve() {
    CComPtr<IPoint> client, base;
    CComException::Check(this->ComputeToPoint(&client, &base), L"");
    this->AssignComputedToPoint(client);
    this->SetToPointBase(base);
  }
};

// Feeds the same input to a plain line, which computes on demand, and to one solved by Solve, then
// compares the end, its spatial reference, the back azimuth and the vertices.
template <class Line>
void ExpectDirectPathsAgree(const char* kind) {
  // Besides an ordinary line, the rows cover one that passes the 180th meridian and so has two
  // parts, a range of 0, a from point in a projected system, and a long line to the south-west.
  const struct {
    double lon, lat, range, azimuth;
    LONG system;  // of the from point
  } cases[] = {{-73.78, 40.64, 5500000, 51.2, 4326},
               {170, 10, 3000000, 80, 4326},
               {18.4, -33.9, 0, 200, 4326},
               {500000, 5000000, 150000, 60, 32631},
               {2.35, 48.85, 12000000, -135, 4326}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind) + " from " + std::to_string(c.lon) + " " + std::to_string(c.lat));
    CComPtr<ISpatialReference> sr = c.system == 4326 ? Gcs() : Pcs(c.system);
    Line fast;
    SolvedByPoints<Line> steps;
    // The two lines have different types, and the list needs a single one, hence the casts to
    // their common base.
    for (CSpecialGeoLines* line : {static_cast<CSpecialGeoLines*>(&fast), static_cast<CSpecialGeoLines*>(&steps)}) {
      line->SetFromPoint(Pt(c.lon, c.lat, sr));
      line->SetRange(c.range);
      line->SetAzimuth(c.azimuth);
      line->SetPolyPointCount(9);
    }
    // Comes after the setters it depends on and before the first getter, which would otherwise
    // compute the end by the lazy path and leave nothing to compare.
    steps.Solve();
    CComPtr<IPoint> a, b;
    ASSERT_EQ(S_OK, fast.GetToPoint(&a));
    ASSERT_EQ(S_OK, steps.GetToPoint(&b));
    // In degrees for the geographic system and in metres for UTM, where the coordinates are in the
    // millions and keep fewer decimals.
    const double tolerance = c.system == 4326 ? 1e-12 : 1e-6;
    EXPECT_NEAR(Coords(a).X, Coords(b).X, tolerance);
    EXPECT_NEAR(Coords(a).Y, Coords(b).Y, tolerance);
    CComPtr<ISpatialReference> srA, srB;
    a->get_SpatialReference(&srA);
    b->get_SpatialReference(&srB);
    EXPECT_EQ(srA.p, srB.p);
    double backA = 0, backB = 0;
    fast.GetBackAzimuth(&backA);
    steps.GetBackAzimuth(&backB);
    EXPECT_NEAR(0.0, AngleDiff(backA, backB), 1e-12);
    // The N-point line runs through the same vertices.
    CComPtr<IGeometry> lineA, lineB;
    ASSERT_EQ(S_OK, fast.GetGeometry(&lineA));
    ASSERT_EQ(S_OK, steps.GetGeometry(&lineB));
    const auto partsA = Parts(lineA), partsB = Parts(lineB);
    // Sizes are asserted before indexing, as a mismatch would read past the end of the shorter
    // list.
    ASSERT_EQ(partsA.size(), partsB.size());
    for (size_t p = 0; p < partsA.size(); ++p) {
      ASSERT_EQ(partsA[p].size(), partsB[p].size());
      for (size_t i = 0; i < partsA[p].size(); ++i) {
        EXPECT_NEAR(partsA[p][i].X, partsB[p][i].X, tolerance) << p << " " << i;
        EXPECT_NEAR(partsA[p][i].Y, partsB[p][i].Y, tolerance) << p << " " << i;
      }
    }
  }
}

}  // namespace

// The direct problem's end kept as coordinates until asked for is the end the
// point-making steps give, for every kind of line.
TEST(SpecialGeoLineState, DirectEndKeptAsCoordinatesIsTheEndThePointStepsMake) {
  // A failed ASSERT leaves only the helper, so the other kinds of line are still checked; the name
  // passed in tells them apart in the trace.
  ExpectDirectPathsAgree<CGeodesic>("geodesic");
  ExpectDirectPathsAgree<CGreatCircle>("great circle");
  ExpectDirectPathsAgree<CRhumbLine>("rhumb line");
}
