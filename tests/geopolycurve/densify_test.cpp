// The enhanced geometry follows the chosen kind of line: every densified
// vertex lies on the line between two user vertices, as GeographicLib
// computes it, and the length is the sum of the edges along that line.
#include "geopoly_support.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/Rhumb.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace geopoly_test;

namespace {

struct LineOracle {
  tovelSGType kind;
  const char* name;
};

const GeographicLib::Geodesic& Wgs84Geodesic() { return GeographicLib::Geodesic::WGS84(); }
// Great circles are computed on the sphere of the semi-major axis.
const GeographicLib::Geodesic& Sphere() {
  static const GeographicLib::Geodesic s_sphere(GeographicLib::Constants::WGS84_a(), 0);
  return s_sphere;
}

// Distance and azimuth from a to b along the line kind.
void Inverse(tovelSGType kind, const WKSPoint& a, const WKSPoint& b, double& s, double& azi) {
  double azi2 = 0;
  switch (kind) {
    case tovelSGTRhumbLine: GeographicLib::Rhumb::WGS84().Inverse(a.Y, a.X, b.Y, b.X, s, azi); break;
    case tovelSGTGreatCircle: Sphere().Inverse(a.Y, a.X, b.Y, b.X, s, azi, azi2); break;
    default: Wgs84Geodesic().Inverse(a.Y, a.X, b.Y, b.X, s, azi, azi2); break;
  }
}

WKSPoint Direct(tovelSGType kind, const WKSPoint& a, double azi, double s) {
  double lat = 0, lon = 0;
  switch (kind) {
    case tovelSGTRhumbLine: GeographicLib::Rhumb::WGS84().Direct(a.Y, a.X, azi, s, lat, lon); break;
    case tovelSGTGreatCircle: Sphere().Direct(a.Y, a.X, azi, s, lat, lon); break;
    default: Wgs84Geodesic().Direct(a.Y, a.X, azi, s, lat, lon); break;
  }
  return {lon, lat};
}

// How far (metres) v lies from the line a-b: v against the point of the line
// at v's distance from a.
double OffLine(tovelSGType kind, const WKSPoint& a, const WKSPoint& b, const WKSPoint& v) {
  double sAB = 0, aziAB = 0, sAV = 0, aziAV = 0;
  Inverse(kind, a, b, sAB, aziAB);
  Inverse(kind, a, v, sAV, aziAV);
  if (sAV > sAB * (1 + 1e-9) + 1e-6) return std::numeric_limits<double>::infinity();
  const WKSPoint onLine = Direct(kind, a, aziAB, sAV);
  double gap = 0, azi1 = 0, azi2 = 0;
  Wgs84Geodesic().Inverse(onLine.Y, onLine.X, v.Y, v.X, gap, azi1, azi2);
  return gap;
}

struct Shape {
  const char* name;
  bool polygon;
  std::vector<LatLon> vertices;  // a polygon's ring runs clockwise and is closed by the helper
};

const Shape c_shapes[] = {
    // Crosses the 180th meridian both ways.
    {"polygon across the antimeridian", true, {{20, 165}, {20, -160}, {-15, -165}, {-10, 170}}},
    // A cap ring high in the north, its long edges bending poleward.
    {"polygon near the pole", true, {{82, -170}, {82, -60}, {78, -60}, {78, -170}}},
    // Runs close past the north pole.
    {"polyline near the pole", false, {{84, -150}, {87, 60}, {80, 100}}},
    {"polyline across the antimeridian", false, {{-40, 150}, {-35, -140}, {-50, -175}}},
};

const LineOracle c_lines[] = {
    {tovelSGTGeodesic, "geodesic"},
    {tovelSGTGreatCircle, "great circle"},
    {tovelSGTRhumbLine, "rhumb line"},
};

std::vector<WKSPoint> UserVertices(const Shape& shape) {
  std::vector<WKSPoint> out;
  for (const LatLon& p : shape.vertices) out.push_back({p.second, p.first});
  if (shape.polygon) out.push_back(out.front());
  return out;
}

struct Built {
  CComPtr<IUnknown> object;
  CComPtr<IUnknown> enhanced;
};

Built Build(const Shape& shape, tovelSGType kind) {
  Built b;
  if (shape.polygon) {
    CComPtr<IGeoPolygon> geo = NewGeoPolygon();
    EXPECT_EQ(S_OK, geo->put_SpecialGeolineType(kind));
    EXPECT_EQ(S_OK, geo->put_Polygon(MakePolygon(shape.vertices)));
    CComPtr<IPolygon> enhanced;
    EXPECT_EQ(S_OK, geo->get_EnhancedPolygon(&enhanced));
    b.object = As<IUnknown>(geo);
    b.enhanced = As<IUnknown>(enhanced);
  } else {
    CComPtr<IGeoPolyline> geo = NewGeoPolyline();
    EXPECT_EQ(S_OK, geo->put_SpecialGeolineType(kind));
    EXPECT_EQ(S_OK, geo->put_Polyline(MakePolyline({shape.vertices})));
    CComPtr<IPolyline> enhanced;
    EXPECT_EQ(S_OK, geo->get_EnhancedPolyline(&enhanced));
    b.object = As<IUnknown>(geo);
    b.enhanced = As<IUnknown>(enhanced);
  }
  return b;
}

}  // namespace

TEST(GeoPolycurveDensify, EveryVertexLiesOnTheLineOfItsKind) {
  for (const Shape& shape : c_shapes) {
    for (const LineOracle& line : c_lines) {
      SCOPED_TRACE(std::string(shape.name) + ", " + line.name);
      Built b = Build(shape, line.kind);
      ASSERT_TRUE(b.enhanced);
      const std::vector<WKSPoint> user = UserVertices(shape);
      const std::vector<WKSPoint> dense = Vertices(b.enhanced);
      // The default rule cuts the length into twentieths at least.
      EXPECT_GE(dense.size(), user.size() + 15);
      for (const WKSPoint& v : dense) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k + 1 < user.size(); ++k) best = std::min(best, OffLine(line.kind, user[k], user[k + 1], v));
        EXPECT_LT(best, 0.01) << "vertex " << v.X << ", " << v.Y;
      }
      // The object's own point collection reads the same densified geometry.
      EXPECT_EQ(LONG(dense.size()), PointCount(b.object));
    }
  }
}

TEST(GeoPolycurveDensify, LengthIsTheSumOfTheEdgesAlongTheLine) {
  for (const Shape& shape : c_shapes) {
    for (const LineOracle& line : c_lines) {
      SCOPED_TRACE(std::string(shape.name) + ", " + line.name);
      const std::vector<WKSPoint> user = UserVertices(shape);
      double expected = 0;
      for (size_t k = 0; k + 1 < user.size(); ++k) {
        double s = 0, azi = 0;
        Inverse(line.kind, user[k], user[k + 1], s, azi);
        expected += s;
      }
      // A fresh object: the first call builds and measures.
      CComPtr<IUnknown> object;
      if (shape.polygon) {
        CComPtr<IGeoPolygon> geo = NewGeoPolygon();
        ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(line.kind));
        ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon(shape.vertices)));
        object = As<IUnknown>(geo);
      } else {
        CComPtr<IGeoPolyline> geo = NewGeoPolyline();
        ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(line.kind));
        ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({shape.vertices})));
        object = As<IUnknown>(geo);
      }
      double length = 0;
      ASSERT_EQ(S_OK, As<ICurve>(object)->get_Length(&length));
      EXPECT_NEAR(expected, length, 1e-6 * expected);
    }
  }
}

TEST(GeoPolycurveDensify, EnvelopeIsThatOfTheDensifiedRing) {
  // The northern edge of a geodesic polygon bulges poleward past its corners.
  // GeographicLib: the geodesic from (50, 0) to (50, 60) reaches its highest
  // latitude half way; a step of an eighth of it puts a vertex there.
  GeographicLib::GeodesicLine l = Wgs84Geodesic().InverseLine(50, 0, 50, 60);
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon({{50, 0}, {50, 60}, {40, 60}, {40, 0}})));
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(l.Distance() / 8));
  CComPtr<IEnvelope> envelope;
  ASSERT_EQ(S_OK, As<IGeometry>(geo)->get_Envelope(&envelope));
  double yMax = 0;
  ASSERT_EQ(S_OK, envelope->get_YMax(&yMax));
  double lat = 0, lon = 0;
  l.Position(l.Distance() / 2, lat, lon);
  EXPECT_GT(yMax, 50.5);
  EXPECT_NEAR(lat, yMax, 1e-7);
}

TEST(GeoPolycurveDensify, ExplicitStepSetsThePieceLength) {
  // 1000 km along the equator at a 100 km step gives ten pieces.
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {0, 8.983152841195214}}})));
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(100000));
  EXPECT_EQ(11, PointCount(geo));
  // Densify only sets the step; the deviation takes no part.
  ASSERT_EQ(S_OK, As<IPolycurve>(geo)->Densify(-250000, 5));
  double step = 0;
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  EXPECT_EQ(250000, step);
  EXPECT_EQ(5, PointCount(geo));
}
