// The generated outline against GeographicLib's direct problem on the same
// radials, its spatial reference, and ellipses across the antimeridian and
// around a pole.
#include "geoellipse_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include <GeographicLib/Geodesic.hpp>

using namespace geoellipse_test;

namespace {

// The platform keeps the ring's first vertex but orients exterior rings
// clockwise, so the radials (generated counter-clockwise) come reversed.
std::vector<WKSPoint> AsRing(const std::vector<WKSPoint>& radials) {
  std::vector<WKSPoint> ring{radials.front()};
  for (size_t i = radials.size() - 1; i > 0; --i) ring.push_back(radials[i]);
  return ring;
}

struct OutlineCase {
  const char* name;
  double lon, lat, axisX, axisY, rotation;
  int count;
};

const OutlineCase c_outlines[] = {
    {"circle on the equator", 0, 0, 1000, 1000, 0, 40},
    {"mid latitude, rotated", 10, 50, 25000, 8000, 30, 40},
    {"southern hemisphere, negative rotation", -70, -33, 120000, 40000, -75, 36},
    {"long thin ellipse far north", 25, 78, 300000, 5000, 120, 64},
    {"few radials", 139.7, 35.7, 2000, 7000, 10, 4},
};

TEST(GeoEllipseOutline, VerticesAreTheGeodesicRadialEnds) {
  for (const OutlineCase& c : c_outlines) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoEllipse> e = MakeEllipse(c.lon, c.lat, c.axisX, c.axisY, c.rotation, c.count);
    CComPtr<IPolygon> p;
    ASSERT_EQ(S_OK, e->get_Polygon(&p));
    const std::vector<WKSPoint> got = Vertices(p);
    const std::vector<WKSPoint> want = AsRing(OracleOutline(c.lon, c.lat, c.axisX, c.axisY, c.rotation, c.count));
    ASSERT_EQ(want.size() + 1, got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(want[i].X, got[i].X, 1e-9) << i;
      EXPECT_NEAR(want[i].Y, got[i].Y, 1e-9) << i;
    }
    EXPECT_EQ(got.front().X, got.back().X);
    EXPECT_EQ(got.front().Y, got.back().Y);
    // One clockwise exterior ring.
    LONG rings = 0;
    EXPECT_EQ(S_OK, p->get_ExteriorRingCount(&rings));
    EXPECT_EQ(1, rings);
    EXPECT_GT(PlanarArea(p), 0);
  }
}

TEST(GeoEllipseOutline, KeyPointsAreTheSemiAxisEnds) {
  const OutlineCase c = c_outlines[1];
  CComPtr<IGeoEllipse> e = MakeEllipse(c.lon, c.lat, c.axisX, c.axisY, c.rotation, c.count);
  CComPtr<IPolygon> k;
  ASSERT_EQ(S_OK, e->get_KeyPoints(&k));
  const std::vector<WKSPoint> got = Vertices(k);
  // Four radials: X at rotation + 90, Y at rotation, then rotation - 90 and rotation + 180.
  const std::vector<WKSPoint> want = AsRing(OracleOutline(c.lon, c.lat, c.axisX, c.axisY, c.rotation, 4));
  ASSERT_EQ(5u, got.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(want[i].X, got[i].X, 1e-9);
    EXPECT_NEAR(want[i].Y, got[i].Y, 1e-9);
  }
}

TEST(GeoEllipseOutline, IsInTheOriginsSpatialReference) {
  CComPtr<ISpatialReference> utm = SpatialReference(32632);
  // The origin in UTM zone 32N; the radials are still solved on WGS 84.
  CComPtr<IPoint> origin = MakePoint(10, 50, SpatialReference(4326));
  ASSERT_EQ(S_OK, origin->Project(utm));
  CComPtr<IGeoEllipse> e = NewEllipse();
  ASSERT_EQ(S_OK, e->put_Origin(origin));
  ASSERT_EQ(S_OK, e->put_AxisX(25000));
  ASSERT_EQ(S_OK, e->put_AxisY(8000));
  ASSERT_EQ(S_OK, e->put_Rotation(30));
  ASSERT_EQ(S_OK, e->put_GeoEllipsePointCount(40));
  CComPtr<IPolygon> p;
  ASSERT_EQ(S_OK, e->get_Polygon(&p));
  CComPtr<ISpatialReference> sr, own;
  ASSERT_EQ(S_OK, p->get_SpatialReference(&sr));
  ASSERT_EQ(S_OK, As<IGeometry>(e)->get_SpatialReference(&own));
  LONG code = 0, ownCode = 0;
  ASSERT_TRUE(sr && own);
  sr->get_FactoryCode(&code);
  own->get_FactoryCode(&ownCode);
  EXPECT_EQ(32632, code);
  EXPECT_EQ(32632, ownCode);
  // Back in WGS 84 the vertices are the same radial ends.
  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, As<IClone>(p)->Clone(&copy));
  ASSERT_EQ(S_OK, As<IGeometry>(copy)->Project(SpatialReference(4326)));
  const std::vector<WKSPoint> got = Vertices(copy);
  const std::vector<WKSPoint> want = AsRing(OracleOutline(10, 50, 25000, 8000, 30, 40));
  ASSERT_EQ(41u, got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(want[i].X, got[i].X, 1e-7);
    EXPECT_NEAR(want[i].Y, got[i].Y, 1e-7);
  }
}

// Across the antimeridian the ring stays continuous and around its origin:
// longitudes run on from the origin's, so those on the far side run past ±180,
// whichever side the first radial end (at azimuth rotation + 90) falls on.
TEST(GeoEllipseOutline, AcrossTheAntimeridianLongitudesRunPast180) {
  struct Case {
    const char* name;
    double lon;
    double rotation;
    double ringSide;  // where the ring's longitudes lie
  } cases[] = {{"origin east of the line, first end across it", 179.95, 0.0, 180.0},
               {"origin west of the line", -179.95, 0.0, -180.0},
               {"origin east of the line, rotated so the first end stays", 179.95, 180.0, 180.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double rotation = c.rotation;
    CComPtr<IGeoEllipse> e = MakeEllipse(c.lon, -17, 20000, 10000, rotation, 40);
    CComPtr<IPolygon> p;
    ASSERT_EQ(S_OK, e->get_Polygon(&p));
    const std::vector<WKSPoint> got = Vertices(p);
    const std::vector<WKSPoint> want = AsRing(OracleOutline(c.lon, -17, 20000, 10000, rotation, 40));
    ASSERT_EQ(41u, got.size());
    bool beyond = false;
    for (size_t i = 0; i < want.size(); ++i) {
      // The oracle's place, up to whole turns.
      EXPECT_NEAR(0.0, std::remainder(got[i].X - want[i].X, 360.0), 1e-9);
      EXPECT_NEAR(want[i].Y, got[i].Y, 1e-9);
      EXPECT_LT(std::fabs(got[i].X - c.ringSide), 1.0);
      beyond = beyond || std::fabs(got[i].X) > 180.0;
    }
    EXPECT_TRUE(beyond);
    // A small ring, not one spanning the globe.
    CComPtr<IEnvelope> box;
    ASSERT_EQ(S_OK, p->get_Envelope(&box));
    double width = 0;
    box->get_Width(&width);
    EXPECT_LT(width, 1.0);
  }
}

// Around a pole the radial ends wind once around in longitude. The outline
// is the cap around the pole: one ring, closed through the pole with two
// vertices at 90 degrees, containing the pole.
TEST(GeoEllipseOutline, AroundAPoleTheOutlineIsTheCap) {
  CComPtr<IGeoEllipse> e = MakeEllipse(0, 89.9, 50000, 50000, 0, 40);
  CComPtr<IPolygon> p;
  ASSERT_EQ(S_OK, e->get_Polygon(&p));
  LONG rings = 0;
  ASSERT_EQ(S_OK, p->get_ExteriorRingCount(&rings));
  EXPECT_EQ(1, rings);
  const std::vector<WKSPoint> got = Vertices(p);
  EXPECT_EQ(40u + 4u, got.size());
  const std::vector<WKSPoint> want = OracleOutline(0, 89.9, 50000, 50000, 0, 40);
  // Every radial end is there (up to whole turns of longitude).
  for (const WKSPoint& w : want) {
    bool found = false;
    for (const WKSPoint& g : got)
      found = found || (std::fabs(g.Y - w.Y) < 1e-9 && std::fabs(std::remainder(g.X - w.X, 360.0)) < 1e-9);
    EXPECT_TRUE(found) << w.X << " " << w.Y;
  }
  size_t atPole = 0;
  for (const WKSPoint& g : got) {
    EXPECT_GT(g.Y, 89.4);
    atPole += g.Y == 90 ? 1 : 0;
  }
  EXPECT_EQ(2u, atPole);
  CComPtr<IEnvelope> box;
  ASSERT_EQ(S_OK, p->get_Envelope(&box));
  double width = 0, ymax = 0;
  box->get_Width(&width);
  box->get_YMax(&ymax);
  EXPECT_NEAR(360.0, width, 1e-9);
  EXPECT_EQ(90.0, ymax);
  CComPtr<IPoint> pole;
  ASSERT_EQ(S_OK, pole.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, pole->PutCoords(123, 89.99));
  VARIANT_BOOL inside = VARIANT_FALSE;
  ASSERT_EQ(S_OK, CComQIPtr<IRelationalOperator>(p)->Contains(CComQIPtr<IGeometry>(pole), &inside));
  EXPECT_EQ(VARIANT_TRUE, inside);
}

// An ellipse around a pole: its key points are the four ends of its axes on
// the ellipsoid (GeographicLib's direct problem on azimuths rotation + 90,
// rotation, rotation + 270 and rotation + 180), opposite ends opposite in the
// ring, and nothing of the pole the outline is closed through.
TEST(GeoEllipseOutline, AroundAPoleTheKeyPointsAreStillTheAxisEnds) {
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  struct Case {
    double lon, lat, axisX, axisY, rotation;
  };
  for (const Case& c : {Case{30, 88, 500000, 300000, 20}, Case{-120, -87.5, 400000, 600000, -35}}) {
    SCOPED_TRACE(c.lat);
    CComPtr<IGeoEllipse> e = MakeEllipse(c.lon, c.lat, c.axisX, c.axisY, c.rotation, 180);
    CComPtr<IPolygon> k;
    ASSERT_EQ(S_OK, e->get_KeyPoints(&k));
    const std::vector<WKSPoint> got = Vertices(k);
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(got.front().X, got.back().X);
    EXPECT_EQ(got.front().Y, got.back().Y);
    const double azimuths[4] = {c.rotation + 90, c.rotation, c.rotation + 270, c.rotation + 180};
    const double ranges[4] = {c.axisX, c.axisY, c.axisX, c.axisY};
    // Where each end stands in the ring; the first is semi-axis X's at rotation + 90.
    int at[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i) {
      WKSPoint w{};
      wgs84.Direct(c.lat, c.lon, azimuths[i], ranges[i], w.Y, w.X);
      for (int j = 0; j < 4; ++j)
        if (std::fabs(got[size_t(j)].Y - w.Y) < 1e-9 && std::fabs(std::remainder(got[size_t(j)].X - w.X, 360.0)) < 1e-9)
          at[i] = j;
      EXPECT_GE(at[i], 0) << "no key point at " << w.X << " " << w.Y;
    }
    EXPECT_EQ(0, at[0]);
    EXPECT_EQ(2, at[2]);
    EXPECT_EQ(2, std::abs(at[1] - at[3]));
  }
}

}  // namespace
