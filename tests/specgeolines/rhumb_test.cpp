// Rhumb lines against GeographicLib's Rhumb class.
#include <RhumbLine.h>

#include "support.h"

using namespace sgl_test;

namespace {

struct InverseCase {
  const char* name;
  double lat1, lon1, lat2, lon2;
  double tolerance;  // metres; the nearly east-west branch is approximate
};

TEST(RhumbInverse, AgreesWithGeographicLib) {
  // The last row goes from 179 to -179, which is 2 degrees eastward over the 180th meridian, not
  // 358 degrees westward.
  const InverseCase cases[] = {
      {"across the 180th meridian", 10, 170, 20, -170, 1e-6},
      {"transatlantic", 40.64, -73.78, 51.47, -0.45, 1e-6},
      {"hemisphere to hemisphere", -33.9, 18.4, 35.7, 139.7, 1e-6},
      {"near the pole", 89.5, 0, 89.9, 120, 1e-6},
      {"to the pole", 45, 10, 90, 10, 1e-6},
      {"due south", 50, 3, -50, 3, 1e-6},
      {"on a parallel", 60, 0, 60, 30, 1e-4},
      // The mean-latitude form's error grows with the square of the latitude change.
      {"nearly on a parallel", 45, 10, 45.003, 20, 5e-4},
      {"short way round", 0, 179, 0, -179, 1e-4},
  };
  for (const InverseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRhumbLine line;
    line.SetFromPoint(Pt(c.lon1, c.lat1));
    line.SetToPoint(Pt(c.lon2, c.lat2));
    double range = 0, azimuth = 0, back = 0;
    line.GetRange(&range);
    line.GetAzimuth(&azimuth);
    line.GetBackAzimuth(&back);
    double s12, azi12;
    Wgs84Rhumb().Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s12, azi12);
    EXPECT_NEAR(s12, range, c.tolerance);
    // Compared without folding, so the azimuth must match GeographicLib's value itself and not
    // merely its direction.
    EXPECT_NEAR(azi12, azimuth, 1e-8);
    EXPECT_GE(azimuth, -180);
    EXPECT_LE(azimuth, 180);
    // The two azimuths follow different conventions: the forward one lies between -180 and 180,
    // the back one from 0 up to but not including 360.
    EXPECT_GE(back, 0);
    EXPECT_LT(back, 360);
    // A rhumb line keeps one bearing all the way, so the back azimuth is the forward one plus half
    // a turn, whatever the ends.
    EXPECT_LT(AngleDiff(azimuth + 180, back), 1e-12);
  }
}

TEST(RhumbInverse, ShortWayRoundAndRefusals) {
  CRhumbLine line;
  line.SetFromPoint(Pt(179, 0));
  line.SetToPoint(Pt(-179, 0));
  double azimuth = 0;
  line.GetAzimuth(&azimuth);
  // A plain difference of longitudes, -358 degrees, would point west and give -90; folded, it is 2
  // degrees east.
  EXPECT_NEAR(90, azimuth, 1e-12);

  CRhumbLine huge;
  huge.SetFromPoint(Pt(1e300, 10));
  huge.SetToPoint(Pt(20, 10));
  double distance = 0;
  EXPECT_EQ(S_OK, huge.GetRange(&distance)) << "longitudes fold at once, however large";
  CRhumbLine infinite;
  infinite.SetFromPoint(Pt(std::numeric_limits<double>::infinity(), 10));
  infinite.SetToPoint(Pt(20, 10));
  EXPECT_EQ(E_INVALIDARG, Catch([&] { infinite.GetRange(&distance); }).hr);

  // Longitudes fold but latitudes do not: 90.5 lies beyond the pole and is refused when the range
  // is asked for.
  CRhumbLine beyond;
  beyond.SetFromPoint(Pt(0, 90.5));
  beyond.SetToPoint(Pt(0, 0));
  double range = 0;
  EXPECT_EQ(E_INVALIDARG, Catch([&] { beyond.GetRange(&range); }).hr);
}

struct DirectCase {
  const char* name;
  double lat1, lon1, azimuth, range;
  // The azimuth handed to GeographicLib. It differs from the line's own only in the row with 450,
  // which is one turn plus 90.
  double oracleAzimuth;
};

TEST(RhumbDirect, AgreesWithGeographicLib) {
  // Due east or west the latitude does not change, so the longitude cannot come from the tangent
  // of the azimuth times a change in latitude; those rows need a way of their own. The row at 90.5
  // lies just beside it.
  const DirectCase cases[] = {
      {"north-east", 30, 0, 45, 8e6, 45},
      {"due east at 60N", 60, 0, 90, 1e6, 90},
      {"due west", -20, 10, -90, 2e6, -90},
      {"slightly off east", 60, 0, 90.5, 1e6, 90.5},
      {"450 is due east the long way", 60, 0, 450, 1e6, 90},
      {"south-west", 40, -100, -135, 3e6, -135},
      {"due north", 0, 5, 0, 9e6, 0},
      {"due south", 10, 5, 180, 5e6, 180},
      {"across the 180th meridian", 10, 170, 60, 4e6, 60},
      {"zero range", 1, 2, 30, 0, 30},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRhumbLine line;
    line.SetFromPoint(Pt(c.lon1, c.lat1));
    line.SetRange(c.range);
    line.SetAzimuth(c.azimuth);
    CComPtr<IPoint> to;
    ASSERT_EQ(S_OK, line.GetToPoint(&to));
    const WKSPoint p = Coords(to);
    double lat2, lon2;
    Wgs84Rhumb().Direct(c.lat1, c.lon1, c.oracleAzimuth, c.range, lat2, lon2);
    EXPECT_NEAR(lat2, p.Y, 1e-9);
    EXPECT_LT(AngleDiff(lon2, p.X), 1e-9) << p.X << " vs " << lon2;
    double back = 0;
    line.GetBackAzimuth(&back);
    EXPECT_LT(AngleDiff(c.azimuth + 180, back), 1e-12);
  }
}

TEST(RhumbDirect, EastwardKeepsTheParallel) {
  CRhumbLine line;
  line.SetFromPoint(Pt(0, 60));
  line.SetRange(1e6);
  line.SetAzimuth(90);
  CComPtr<IPoint> to;
  line.GetToPoint(&to);
  const double f = GeographicLib::Constants::WGS84_f(), a = GeographicLib::Constants::WGS84_a();
  // The reduced latitude gives the parallel's radius as a * cos(reduced). At 60 degrees that is
  // about 3197 km, so 1e6 m spans roughly 17.9 degrees of longitude.
  const double reduced = std::atan((1 - f) * std::tan(60 * M_PI / 180));
  // Exact, because travel along a parallel must hand the latitude back without passing it through
  // trigonometry.
  EXPECT_EQ(60, Coords(to).Y);
  EXPECT_NEAR(1e6 / (std::cos(reduced) * a * M_PI / 180), Coords(to).X, 1e-12);
}

TEST(RhumbDirect, CannotPassAPole) {
  const double quarter = 10001965.729;  // the meridian quadrant of WGS 84, metres
  struct Case {
    const char* name;
    double lat1, azimuth, range;
    HRESULT hr;
    double lat2;
  };
  // Only the northward share of the range counts: 1.4e7 m at 45 degrees climbs about 9.9e6 m, more
  // than the 6.7e6 m or so left from latitude 30. A range that just reaches the pole is still
  // accepted.
  const Case cases[] = {
      {"past the north pole", 30, 45, 1.4e7, E_INVALIDARG, 0},
      {"past the south pole", -10, 170, 2e7, E_INVALIDARG, 0},
      {"due north past the pole", 0, 0, quarter + 1000, E_INVALIDARG, 0},
      {"reaching the pole", 0, 0, 10001965.7293127, S_OK, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRhumbLine line;
    line.SetFromPoint(Pt(7, c.lat1));
    line.SetRange(c.range);
    line.SetAzimuth(c.azimuth);
    CComPtr<IPoint> to;
    Raised r = Catch([&] { line.GetToPoint(&to); });
    EXPECT_EQ(c.hr, r.hr);
    if (c.hr == S_OK) {
      // Only the latitude is compared, since every longitude names the same point at the pole.
      EXPECT_NEAR(c.lat2, Coords(to).Y, 1e-9);
    }
  }
}

TEST(RhumbQueryPoint, BehindTheFromPointLeavesTheLineAlone) {
  CRhumbLine line;
  line.SetFromPoint(Pt(10, 20));
  line.SetRange(1e6);
  line.SetAzimuth(45);
  CComPtr<IPoint> p;
  ASSERT_EQ(S_OK, line.QueryPoint(-5e5, false, &p));
  double lat, lon;
  // Minus 5e5 m along azimuth 45 is 5e5 m along 225.
  Wgs84Rhumb().Direct(20, 10, 225, 5e5, lat, lon);
  EXPECT_NEAR(lat, Coords(p).Y, 1e-9);
  EXPECT_NEAR(lon, Coords(p).X, 1e-9);
  double back = 0;
  line.GetBackAzimuth(&back);
  // Still 45 + 180, so the query did not turn the line itself round.
  EXPECT_EQ(225, back);

  line.SetAzimuth(std::numeric_limits<double>::infinity());
  // Emptied before its address is passed again, as CComPtr's & operator expects a null pointer and
  // would not release the old one.
  p.Release();
  EXPECT_EQ(E_INVALIDARG, Catch([&] { line.QueryPoint(1, false, &p); }).hr);
  line.SetAzimuth(1e300);
  p.Release();
  EXPECT_EQ(S_OK, line.QueryPoint(1000, false, &p)) << "a huge azimuth folds at once";
}

TEST(RhumbNPointLine, CrossingFoundOnTheLine) {
  for (LONG n : {2, 3, 9}) {
    SCOPED_TRACE(n);
    CRhumbLine line;
    line.SetFromPoint(Pt(170, 10));
    line.SetToPoint(Pt(-170, 20));
    line.SetPolyPointCount(n);
    CComPtr<IGeometry> g;
    ASSERT_EQ(S_OK, line.GetGeometry(&g));
    const auto parts = Parts(g);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(180, parts[0].back().X);
    EXPECT_EQ(-180, parts[1].front().X);
    // The geodesic between the same ends crosses near 15.34, so the crossing has to be found on
    // the rhumb line itself.
    EXPECT_NEAR(15.059382899, parts[0].back().Y, 1e-9);
    EXPECT_EQ(parts[0].back().Y, parts[1].front().Y);
  }
  // The oracle's own crossing: the rhumb line's latitude where it meets 180.
  double s12, azi12;
  Wgs84Rhumb().Inverse(10, 170, 20, -170, s12, azi12);
  const GeographicLib::RhumbLine oracle = Wgs84Rhumb().Line(10, 170, azi12);
  double lo = 0, hi = s12;
  // Bisection on distance: lo stays before the crossing and hi at or past it. Two hundred halvings
  // go well beyond the resolution of a double.
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2, lat, lon;
    oracle.Position(mid, lat, lon);
    // The longitude starts at 170 and grows eastward, then wraps to negative values past 180, so
    // its sign tells which side the point is on.
    if (lon > 0)
      lo = mid;
    else
      hi = mid;
  }
  double lat, lon;
  oracle.Position(lo, lat, lon);
  EXPECT_NEAR(15.059382899, lat, 1e-9);
}

}  // namespace
