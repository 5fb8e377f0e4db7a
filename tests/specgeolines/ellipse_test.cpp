// The ellipse generator: radials, closing vertex, key points and settings.
#include <GeoEllipse.h>
#include <GeographicLib/PolygonArea.hpp>

#include <functional>
#include <limits>

#include "support.h"

using namespace sgl_test;

namespace {

// Draws ellipses on the ellipsoid and compares vertices, areas and settings with GeographicLib or
// with fixed numbers. Setters store values, and the outline and the key points are built together
// when one of them is requested; a later setter has to drop both. A build with an origin also
// needs a point count, so the tests set origin, axes, rotation and count before they ask for a
// polygon. Most of them read the result through a helper that returns the vertices of the first
// part, or nothing for an empty polygon.
std::vector<WKSPoint> Outline(CGeoEllipse& ellipse, bool keyPoints = false) {
  CComPtr<IPolygon> polygon;
  EXPECT_EQ(S_OK, keyPoints ? ellipse.GetKeyPointsPolygon(&polygon) : ellipse.GetPolygon(&polygon));
  CComQIPtr<IGeometry> g(polygon);
  const auto parts = Parts(g);
  return parts.empty() ? std::vector<WKSPoint>{} : parts[0];
}

TEST(EllipseSettings, StoredAsGiven) {
  CGeoEllipse ellipse;
  double axis = 0;
  ellipse.GetAxisX(&axis);
  EXPECT_EQ(100.0, axis) << "a new axis reads as 100";
  struct AxisCase {
    double in, stored;
  };
  // Zero of either sign falls back to 100, and a negative length loses its sign.
  for (const AxisCase& c : {AxisCase{0, 100}, AxisCase{-0.0, 100}, AxisCase{-250, 250}, AxisCase{1234.5, 1234.5}}) {
    ellipse.SetAxisX(c.in);
    ellipse.GetAxisX(&axis);
    EXPECT_EQ(c.stored, axis) << c.in;
  }
  struct RotationCase {
    double in, stored;
  };
  // The stored angle is the remainder of a division by 360 and keeps the sign of the input: 3000
  // is 8 * 360 + 120 and gives 120, while -370 gives -10 and not 350.
  const RotationCase rotations[] = {{370, 10},     {-370, -10},    {360, 0},
                                    {-360, 0},     {720.5, 0.5},   {3000, 120},
                                    {-3000, -120}, {359.5, 359.5}, {1e300, std::fmod(1e300, 360.0)}};
  for (const RotationCase& c : rotations) {
    ellipse.SetRotateAzimuth(c.in);
    // Starts at 1 so that the expected zeros must really have been written.
    double stored = 1;
    ellipse.GetRotateAzimuth(&stored);
    EXPECT_EQ(c.stored, stored) << c.in;
  }
  LONG count = -1;
  ellipse.GetPointCount(&count);
  EXPECT_EQ(0, count);
  // Counts below four are raised to four, negative ones included; 0 above is the state before a
  // count is set.
  for (auto [in, stored] : {std::pair<LONG, LONG>{3, 4}, {-5, 4}, {40, 40}}) {
    ellipse.SetPointCount(in);
    ellipse.GetPointCount(&count);
    EXPECT_EQ(stored, count);
  }
}

TEST(EllipseOutline, RadialsEndOnTheEllipse) {
  struct Case {
    const char* name;
    double lon, lat, axisX, axisY, rotation;
    LONG count;
  };
  const Case cases[] = {
      {"circle", 10, 50, 20000, 20000, 0, 40},
      {"east-west ellipse", -73.9, 40.7, 50000, 10000, 0, 36},
      {"rotated", 30, -20, 8000, 3000, 35, 24},
      {"large, high latitude", 0, 70, 600000, 200000, -80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeoEllipse ellipse;
    ellipse.SetOrigin(Pt(c.lon, c.lat));
    ellipse.SetAxes(c.axisX, c.axisY);
    ellipse.SetRotateAzimuth(c.rotation);
    ellipse.SetPointCount(c.count);
    const auto ring = Outline(ellipse);
    // One vertex for each radial, and the first one repeated to close the ring.
    ASSERT_EQ(size_t(c.count) + 1, ring.size());
    EXPECT_EQ(ring.front().X, ring.back().X);
    EXPECT_EQ(ring.front().Y, ring.back().Y);
    for (const WKSPoint& p : ring) {
      // Each vertex lies at the ellipse's polar radius along its azimuth.
      double s12, azi1, azi2;
      Wgs84Geodesic().Inverse(c.lat, c.lon, p.Y, p.X, s12, azi1, azi2);
      // Turns an azimuth into the angle from the X axis, which points east at rotation 0: azimuth
      // 90 gives phi 0.
      const double phi = (azi1 - c.rotation - 90) * M_PI / 180;
      const double a = c.axisX, b = c.axisY;
      // The polar form of an ellipse around its centre: phi 0 gives r = a and phi 90 degrees gives
      // r = b.
      const double r = a * b / std::sqrt(b * b * std::cos(phi) * std::cos(phi) + a * a * std::sin(phi) * std::sin(phi));
      EXPECT_NEAR(r, s12, 1e-6);
    }
  }
}

TEST(EllipseOutline, KeyPointsAreTheEndsOfTheAxes) {
  const double lon = 12, lat = 48, a = 9000, b = 4000, rotation = 30;
  CGeoEllipse ellipse;
  ellipse.SetOrigin(Pt(lon, lat));
  ellipse.SetAxes(a, b);
  ellipse.SetRotateAzimuth(rotation);
  ellipse.SetPointCount(40);
  const auto keys = Outline(ellipse, true);
  ASSERT_EQ(5u, keys.size());
  struct End {
    double azimuth, length;
  };
  // Axis X lies across the rotation and axis Y along it: with rotation 30, the X ends are at
  // azimuths 120 and -60 and the Y ends at 30 and 210.
  const End ends[] = {{rotation + 90, a}, {rotation - 90, a}, {rotation, b}, {rotation + 180, b}};
  for (const End& e : ends) {
    double elat, elon, azi;
    Wgs84Geodesic().Direct(lat, lon, e.azimuth, e.length, elat, elon, azi);
    bool found = false;
    // Looks through the whole ring for each end, so the test does not depend on the order or the
    // starting point of the key points.
    for (const WKSPoint& p : keys) found = found || (std::fabs(p.X - elon) < 1e-9 && std::fabs(p.Y - elat) < 1e-9);
    EXPECT_TRUE(found) << "no key point at azimuth " << e.azimuth;
  }
  // Both polygons were built together; the outline is there as well.
  EXPECT_EQ(41u, Outline(ellipse).size());
}

TEST(EllipseOutline, StaysOnOneSideOfTheAntimeridian) {
  CGeoEllipse ellipse;
  ellipse.SetOrigin(Pt(179.5, -10));
  // At latitude -10, 150 km is about 1.4 degrees, so the outline reaches past 180 from its centre
  // at 179.5.
  ellipse.SetAxes(150000, 80000);
  ellipse.SetPointCount(40);
  const auto ring = Outline(ellipse);
  ASSERT_EQ(41u, ring.size());
  // Neighbouring vertices are close together, so a longitude that wrapped would show as a jump of
  // almost 360.
  for (size_t i = 1; i < ring.size(); ++i) EXPECT_LT(std::fabs(ring[i].X - ring[i - 1].X), 5) << i;
}

// Area on the ellipsoid of a ring given by its vertices, whichever way it runs.
double GeodesicArea(const std::vector<WKSPoint>& ring) {
  GeographicLib::PolygonArea area(Wgs84Geodesic());
  for (const WKSPoint& p : ring) area.AddPoint(p.Y, p.X);
  double perimeter = 0, value = 0;
  area.Compute(false, true, perimeter, value);
  return std::fabs(value);
}

TEST(EllipseOutline, AroundAPoleIsTheCapAroundIt) {
  struct Case {
    const char* name;
    double lon, lat, axisX, axisY, rotation;
    LONG count;
    int pole;  // the pole the outline encloses: 1 north, -1 south, 0 none
  };
  // Whether a pole is enclosed follows from its distance: from latitude 85 it is about 560 km
  // away, inside the 800 km circle, while from latitude 80 it is about 1100 km away, far beyond
  // the 300 km axis.
  const Case cases[] = {
      {"north, circle", 10, 85, 800000, 800000, 0, 72, 1},
      {"north, rotated ellipse", -150, 84, 1200000, 900000, 30, 40, 1},
      {"south, across the antimeridian", 179, -86, 700000, 500000, -20, 36, -1},
      {"near the pole, around no pole", 10, 80, 300000, 200000, 0, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeoEllipse ellipse;
    ellipse.SetOrigin(Pt(c.lon, c.lat));
    ellipse.SetAxes(c.axisX, c.axisY);
    ellipse.SetRotateAzimuth(c.rotation);
    ellipse.SetPointCount(c.count);
    CComPtr<IPolygon> polygon;
    ASSERT_EQ(S_OK, ellipse.GetPolygon(&polygon));
    const auto parts = Parts(CComQIPtr<IGeometry>(polygon));
    ASSERT_EQ(1u, parts.size()) << "one ring, not a band cut in pieces";
    const std::vector<WKSPoint>& ring = parts[0];

    // The same outline drawn with GeographicLib: its area is the oracle.
    GeographicLib::PolygonArea outline(Wgs84Geodesic());
    for (LONG i = 0; i < c.count; ++i) {
      // The angle steps clockwise through one full turn, starting at 0; with 40 points the step is
      // -9 degrees.
      const double theta = double(i) * -360.0 / double(c.count) * M_PI / 180;
      // Converts the parametric angle to the polar angle of the same ellipse point, so the
      // oracle's vertices are spaced like the generator's; equal steps in phi would give another
      // polygon and another area.
      const double phi = std::atan2(c.axisY * std::sin(theta), c.axisX * std::cos(theta));
      const double a = c.axisX, b = c.axisY;
      const double r =
          std::sqrt(a * a * b * b / (b * b * std::cos(phi) * std::cos(phi) + a * a * std::sin(phi) * std::sin(phi)));
      double lat2, lon2, azi2;
      // Adds the 90 degrees and the rotation back to get an azimuth, the reverse of the conversion
      // in RadialsEndOnTheEllipse.
      Wgs84Geodesic().Direct(c.lat, c.lon, phi * 180 / M_PI + c.rotation + 90, r, lat2, lon2, azi2);
      outline.AddPoint(lat2, lon2);
    }
    double perimeter = 0, expected = 0;
    outline.Compute(false, true, perimeter, expected);
    EXPECT_NEAR(std::fabs(expected), GeodesicArea(ring), std::fabs(expected) * 1e-9);

    size_t atPole = 0;
    double xmin = ring[0].X, xmax = ring[0].X, ymin = ring[0].Y, ymax = ring[0].Y;
    for (const WKSPoint& p : ring) {
      atPole += std::fabs(p.Y) == 90 ? 1 : 0;
      xmin = std::min(xmin, p.X), xmax = std::max(xmax, p.X);
      ymin = std::min(ymin, p.Y), ymax = std::max(ymax, p.Y);
    }
    if (c.pole == 0) {
      EXPECT_EQ(size_t(c.count) + 1, ring.size());
      EXPECT_EQ(0u, atPole);
      // An outline around no pole is an ordinary closed ring, so the checks for the cap do not
      // apply.
      continue;
    }
    // n radials, the first again one turn on, two vertices at the pole, the closing vertex.
    EXPECT_EQ(size_t(c.count) + 4, ring.size());
    EXPECT_EQ(2u, atPole);
    EXPECT_NEAR(360, xmax - xmin, 1e-9);
    // One comparison serves both poles: in the north it reads 90 against ymax, in the south ymin
    // against -90.
    EXPECT_EQ(c.pole > 0 ? 90 : ymin, c.pole > 0 ? ymax : -90);
    // The pole lies inside, the far side of the outline does not.
    CComQIPtr<IRelationalOperator> relation(polygon);
    ASSERT_TRUE(relation);
    VARIANT_BOOL inside = VARIANT_FALSE;
    // The middle longitude keeps the test point away from the cut edges at both ends of the turn.
    // Latitude 89.9 falls within the cap, and 70 lies beyond the reach of all the outlines here.
    ASSERT_EQ(S_OK, relation->Contains(CComQIPtr<IGeometry>(Pt((xmin + xmax) / 2, c.pole * 89.9)), &inside));
    EXPECT_EQ(VARIANT_TRUE, inside);
    ASSERT_EQ(S_OK, relation->Contains(CComQIPtr<IGeometry>(Pt((xmin + xmax) / 2, c.pole * 70)), &inside));
    EXPECT_EQ(VARIANT_FALSE, inside);
  }
}

TEST(EllipseOutline, EverySetterDropsTheCachedPolygons) {
  struct Change {
    const char* name;
    std::function<void(CGeoEllipse&)> apply;
  };
  const Change changes[] = {
      {"axis X", [](CGeoEllipse& e) { e.SetAxisX(7000); }},
      {"axis Y", [](CGeoEllipse& e) { e.SetAxisY(7000); }},
      {"rotation", [](CGeoEllipse& e) { e.SetRotateAzimuth(10); }},
      {"point count", [](CGeoEllipse& e) { e.SetPointCount(12); }},
      {"origin", [](CGeoEllipse& e) { e.SetOrigin(Pt(1, 2)); }},
      {"base system", [](CGeoEllipse& e) { e.SetBaseSpatialRef(Gcs(4230)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    CGeoEllipse ellipse;
    ellipse.SetOrigin(Pt(1, 1));
    ellipse.SetAxes(5000, 2000);
    ellipse.SetPointCount(8);
    // Requests both polygons before the change, so that stale copies exist and would be returned
    // if the setter failed to drop them.
    const auto before = Outline(ellipse);
    const auto keysBefore = Outline(ellipse, true);
    c.apply(ellipse);
    const auto after = Outline(ellipse);
    const auto keysAfter = Outline(ellipse, true);
    // A different vertex count is already a change; the coordinate loop is for outlines of equal
    // size and stops at the first difference.
    bool changed = before.size() != after.size(), keysChanged = false;
    for (size_t i = 0; !changed && i < before.size(); ++i)
      changed = before[i].X != after[i].X || before[i].Y != after[i].Y;
    for (size_t i = 0; i < keysBefore.size() && i < keysAfter.size(); ++i)
      keysChanged = keysChanged || keysBefore[i].X != keysAfter[i].X || keysBefore[i].Y != keysAfter[i].Y;
    EXPECT_TRUE(changed);
    // The key points are the ends of the axes, so the number of radials does not move them.
    if (std::string(c.name) != "point count") {
      EXPECT_TRUE(keysChanged);
    }
  }
}

TEST(EllipseOrigin, CopiedAndRequired) {
  CGeoEllipse ellipse;
  CComPtr<IPolygon> polygon;
  // The point count is not set here either, yet nothing is thrown: a missing origin is dealt with
  // before the count is checked.
  ASSERT_EQ(S_OK, ellipse.GetPolygon(&polygon));
  VARIANT_BOOL empty = VARIANT_FALSE;
  CComQIPtr<IGeometry>(polygon)->get_IsEmpty(&empty);
  EXPECT_TRUE(empty) << "no origin: an empty polygon";

  CComPtr<IPoint> origin = Pt(5, 5);
  EXPECT_EQ(S_OK, ellipse.SetOrigin(origin));
  // Moves the caller's point after it was handed over; a generator that kept the same object would
  // now report 50.
  origin->PutCoords(50, 50);
  CComPtr<IPoint> kept;
  ellipse.GetOrigin(&kept);
  EXPECT_EQ(5, Coords(kept).X) << "the generator keeps its own copy";

  EXPECT_EQ(E_FAIL, Catch([&] {
                      CComPtr<IPolygon> p;
                      ellipse.GetPolygon(&p);
                    }).hr)
      << "the point count was never set";
  // The setter accepts a huge count, and the refusal comes when the polygon is requested.
  ellipse.SetPointCount(100'000'000);
  EXPECT_EQ(E_INVALIDARG, Catch([&] {
                            CComPtr<IPolygon> p;
                            ellipse.GetPolygon(&p);
                          }).hr);
  // Restores a valid count, so the refusals in the loop can come from the rotation alone.
  ellipse.SetPointCount(8);
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ellipse.SetRotateAzimuth(bad);
    EXPECT_EQ(E_INVALIDARG, Catch([&] {
                              CComPtr<IPolygon> p;
                              ellipse.GetPolygon(&p);
                            }).hr);
  }
  // A refused build leaves the generator usable: with a finite rotation it draws again, eight
  // radials and the closing vertex.
  ellipse.SetRotateAzimuth(0);
  EXPECT_EQ(9u, Outline(ellipse).size());

  // An empty point is turned down by return value and the previous origin stays, whereas a null
  // pointer below throws.
  EXPECT_EQ(S_FALSE, ellipse.SetOrigin(EmptyPoint())) << "an empty origin";
  EXPECT_EQ(9u, Outline(ellipse).size()) << "drawn around the previous origin";
  EXPECT_EQ(E_INVALIDARG, Catch([&] { ellipse.SetOrigin(nullptr); }).hr);
}

TEST(EllipseOrigin, FollowsTheOriginsSystem) {
  // An origin in UTM 31N comes back as a UTM polygon around it.
  CComPtr<ISpatialReference> utm = Pcs(32631);
  CGeoEllipse ellipse;
  // Easting 500000 is the central meridian of the zone, where the UTM scale is 0.9996, so 1000 m
  // on the ground measure about 999.6 on the grid; the tolerance of 2 m covers this.
  ellipse.SetOrigin(Pt(500000, 5000000, utm));
  ellipse.SetAxes(1000, 1000);
  ellipse.SetPointCount(16);
  for (const WKSPoint& p : Outline(ellipse)) {
    EXPECT_NEAR(1000, std::hypot(p.X - 500000, p.Y - 5000000), 2.0);
  }
}

}  // namespace
