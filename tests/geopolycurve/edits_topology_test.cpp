// Edits through the base geometry, and topological and proximity operations
// with plain geometries and with peers of the same class.
#include "geopoly_support.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

using namespace geopoly_test;

namespace {

CComPtr<IGeoPolygon> GeoSquare(double south, double west, double size) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  EXPECT_EQ(S_OK, geo->put_Polygon(MakePolygon(
                      {{south + size, west}, {south + size, west + size}, {south, west + size}, {south, west}})));
  return geo;
}

double AreaOf(IUnknown* geometry) {
  double area = 0;
  EXPECT_EQ(S_OK, As<IArea>(geometry)->get_Area(&area));
  return area;
}

veskGeometryType TypeOf(IUnknown* geometry) {
  veskGeometryType type = veskGeometryNull;
  EXPECT_EQ(S_OK, As<IGeometry>(geometry)->get_GeometryType(&type));
  return type;
}

}  // namespace

TEST(GeoPolycurveEdits, TransformsChangeTheUserVerticesAndRedensify) {
  CComPtr<IGeoPolygon> geo = GeoSquare(10, 10, 30);
  const LONG dense = PointCount(geo);
  ASSERT_EQ(S_OK, As<ITransform2D>(geo)->Move(5, -3));
  CComPtr<IPolygon> base;
  ASSERT_EQ(S_OK, geo->get_Polygon(&base));
  const std::vector<WKSPoint> user = Vertices(base);
  ASSERT_EQ(5u, user.size());
  EXPECT_EQ(15, user[0].X);
  EXPECT_EQ(37, user[0].Y);
  // The densified outline is rebuilt between the moved vertices, not moved:
  // a geodesic edge bulges differently at other latitudes.
  CComPtr<IGeoPolygon> direct = GeoSquare(7, 15, 30);
  EXPECT_EQ(PointCount(direct), PointCount(geo));
  EXPECT_EQ(dense, PointCount(geo));
  std::vector<WKSPoint> a = Vertices(geo), b = Vertices(direct);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(b[i].X, a[i].X, 1e-9);
    EXPECT_NEAR(b[i].Y, a[i].Y, 1e-9);
  }

  // Rotate takes radians counter-clockwise about the origin given.
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{0, 0}, {0, 10}}})));
  ASSERT_EQ(S_OK, As<ITransform2D>(line)->Rotate(MakePoint(0, 0), M_PI / 2));
  CComPtr<IPolyline> rotated;
  ASSERT_EQ(S_OK, line->get_Polyline(&rotated));
  EXPECT_NEAR(0, Vertices(rotated)[1].X, 1e-12);
  EXPECT_NEAR(10, Vertices(rotated)[1].Y, 1e-12);
}

TEST(GeoPolycurveEdits, PartsAreEditedOnTheBaseAndReadFromTheEnhanced) {
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {10, 10}}})));
  CComPtr<IPolyline> other = MakePolyline({{{20, 20}, {30, 20}}});
  CComPtr<IGeometry> part;
  ASSERT_EQ(S_OK, As<IGeometryCollection>(other)->get_Geometry(0, &part));
  ASSERT_EQ(S_OK, As<IGeometryCollection>(geo)->AddGeometry(part, nullptr, nullptr));
  LONG parts = 0;
  ASSERT_EQ(S_OK, As<IGeometryCollection>(geo)->get_GeometryCount(&parts));
  EXPECT_EQ(2, parts);
  CComPtr<IGeometry> densePart;
  ASSERT_EQ(S_OK, As<IGeometryCollection>(geo)->get_Geometry(1, &densePart));
  EXPECT_GT(PointCount(densePart), 2);
  CComPtr<IPolyline> base;
  ASSERT_EQ(S_OK, geo->get_Polyline(&base));
  EXPECT_EQ(4, PointCount(base));

  // A refused edit changes nothing.
  EXPECT_TRUE(FAILED(As<IGeometryCollection>(geo)->RemoveGeometries(7, 1)));
  ASSERT_EQ(S_OK, As<IGeometryCollection>(geo)->get_GeometryCount(&parts));
  EXPECT_EQ(2, parts);
}

TEST(GeoPolycurveEdits, ProjectMovesTheBaseButNotTheDensificationSystem) {
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{50, 0}, {50, 6}}})));
  double before = 0;
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&before));
  CComPtr<ISpatialReference> utm31 = SpatialReference(32631);
  ASSERT_EQ(S_OK, As<IGeometry>(geo)->Project(utm31));
  CComPtr<ISpatialReference> base, enhanced;
  ASSERT_EQ(S_OK, geo->get_BaseSpatialReference(&base));
  LONG code = 0;
  ASSERT_EQ(S_OK, base->get_FactoryCode(&code));
  EXPECT_EQ(4326, code);
  ASSERT_EQ(S_OK, As<IGeometry>(geo)->get_SpatialReference(&enhanced));
  ASSERT_EQ(S_OK, enhanced->get_FactoryCode(&code));
  EXPECT_EQ(32631, code);
  double after = 0;
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&after));
  EXPECT_NEAR(before, after, 1e-3);     // still measured on the ellipsoid
  EXPECT_GT(Vertices(geo)[0].X, 1000);  // handed out in metres
}

TEST(GeoPolycurveEdits, DensifyRebuildsOnlyWhatWasBuilt) {
  CComPtr<IGeoPolyline> fresh = NewGeoPolyline();
  EXPECT_EQ(S_OK, As<IPolycurve>(fresh)->Densify(1000, 0));  // no base needed
  double step = 0;
  ASSERT_EQ(S_OK, fresh->get_MaxStepSize(&step));
  EXPECT_EQ(1000, step);

  // A step too small for the length fails the build; Densify fails only when
  // it has to rebuild, and keeps its step.
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {0, 170}}})));
  EXPECT_EQ(S_OK, As<IPolycurve>(geo)->Densify(1, 0));
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(100000));
  ASSERT_GT(PointCount(geo), 100);
  EXPECT_TRUE(FAILED(As<IPolycurve>(geo)->Densify(1, 0)));
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  EXPECT_EQ(1, step);
}

// However the enhanced geometry was read before (handed over by a single
// read, or kept after a second), Densify densifies anew inside the call: a
// step too small for the outline is its failure (in its own name), the step
// stays set and the next read fails the same way. Each class and way of
// reading is a case.
struct ReadBefore {
  const char* name;
  bool polygon;
  int reads;
};

void PrintTo(const ReadBefore& c, std::ostream* os) { *os << c.name; }

class GeoPolycurveDensifyAfterReadTest : public ::testing::TestWithParam<ReadBefore> {};

TEST_P(GeoPolycurveDensifyAfterReadTest, ARebuildThatFailsIsDensifysFailure) {
  const ReadBefore c = GetParam();
  CComPtr<IUnknown> geo;
  auto read = [&] {
    if (c.polygon) {
      CComPtr<IPolygon> out;
      return As<IGeoPolygon>(geo)->get_EnhancedPolygon(&out);
    }
    CComPtr<IPolyline> out;
    return As<IGeoPolyline>(geo)->get_EnhancedPolyline(&out);
  };
  if (c.polygon)
    geo = As<IUnknown>(GeoSquare(10, 10, 30));
  else {
    CComPtr<IGeoPolyline> line = NewGeoPolyline();
    ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{0, 0}, {0, 170}}})));
    geo = As<IUnknown>(line);
  }
  for (int i = 0; i < c.reads; ++i) ASSERT_EQ(S_OK, read());
  TakeErrorText();
  EXPECT_EQ(E_INVALIDARG, As<IPolycurve>(geo)->Densify(1, 0));
  const std::wstring error = TakeErrorText();
  EXPECT_NE(std::wstring::npos, error.find(L"::Densify")) << std::string(error.begin(), error.end());
  double step = 0;
  ASSERT_EQ(S_OK,
            c.polygon ? As<IGeoPolygon>(geo)->get_MaxStepSize(&step) : As<IGeoPolyline>(geo)->get_MaxStepSize(&step));
  EXPECT_EQ(1, step);
  EXPECT_EQ(E_INVALIDARG, read());
}

INSTANTIATE_TEST_SUITE_P(EachWayOfReading, GeoPolycurveDensifyAfterReadTest,
                         ::testing::Values(ReadBefore{"PolylineReadOnce", false, 1},
                                           ReadBefore{"PolygonReadOnce", true, 1},
                                           ReadBefore{"PolylineReadTwice", false, 2}),
                         [](const ::testing::TestParamInfo<ReadBefore>& p) { return std::string(p.param.name); });

// After a read, the rebuilt enhanced geometry receives GeometriesChanged
// inside Densify: a build leaves the polygon known to be simple (it is
// simplified as it is built), the notice of a change takes that back. Without
// a read, nothing is built in the call and the next read builds afresh.
TEST(GeoPolycurveEdits, DensifyAfterAReadNotifiesTheNewBuild) {
  CComPtr<IGeoPolygon> reference = GeoSquare(10, 10, 30);
  ASSERT_EQ(S_OK, reference->put_MaxStepSize(50000));
  const LONG expected = PointCount(reference);
  for (bool readBefore : {true, false}) {
    SCOPED_TRACE(readBefore ? "read before" : "never read");
    CComPtr<IGeoPolygon> geo = GeoSquare(10, 10, 30);
    if (readBefore) {
      CComPtr<IPolygon> enhanced;
      ASSERT_EQ(S_OK, geo->get_EnhancedPolygon(&enhanced));
    }
    ASSERT_EQ(S_OK, As<IPolycurve>(geo)->Densify(50000, 0));
    VARIANT_BOOL simple = VARIANT_FALSE;
    ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->get_IsKnownSimple(&simple));
    EXPECT_EQ(readBefore ? VARIANT_FALSE : VARIANT_TRUE, simple);
    EXPECT_EQ(expected, PointCount(geo));
  }
}

TEST(GeoPolycurveTopology, AreaAndRingsComeFromTheDensifiedPolygon) {
  CComPtr<IGeoPolygon> geo = GeoSquare(40, 0, 40);
  CComPtr<IPolygon> enhanced, base;
  ASSERT_EQ(S_OK, geo->get_EnhancedPolygon(&enhanced));
  ASSERT_EQ(S_OK, geo->get_Polygon(&base));
  EXPECT_EQ(AreaOf(enhanced), AreaOf(geo));
  EXPECT_GT(std::fabs(AreaOf(geo) - AreaOf(base)), 1.0);  // square degrees differ from the chords'
  LONG rings = 0;
  ASSERT_EQ(S_OK, As<IPolygon>(geo)->get_ExteriorRingCount(&rings));
  EXPECT_EQ(1, rings);
  IRing* ring = nullptr;
  ASSERT_EQ(S_OK, As<IPolygon>(geo)->QueryExteriorRings(&ring));
  ASSERT_NE(nullptr, ring);
  EXPECT_EQ(PointCount(geo), PointCount(ring));
  ring->Release();

  // Close and SimplifyPreserveFromTo touch the cached copy only.
  ASSERT_EQ(S_OK, As<IPolygon>(geo)->SimplifyPreserveFromTo());
  CComPtr<IPolygon> baseAfter;
  ASSERT_EQ(S_OK, geo->get_Polygon(&baseAfter));
  EXPECT_EQ(5, PointCount(baseAfter));
}

TEST(GeoPolycurveTopology, EmptyObjectsAnswerWithNewPlatformGeometries) {
  CComPtr<IGeoPolygon> polygon = NewGeoPolygon();
  ASSERT_EQ(S_OK, polygon->put_Polygon(EmptyPolygon()));
  CComPtr<IGeoPolyline> polyline = NewGeoPolyline();
  ASSERT_EQ(S_OK, polyline->put_Polyline(EmptyPolyline()));
  CComPtr<IGeometry> other = As<IGeometry>(MakePolygon({{0, 0}, {0, 1}, {-1, 1}}));

  const struct {
    IUnknown* object;
    veskGeometryDimension dimension;
    HRESULT hr;
    veskGeometryType type;
  } intersections[] = {
      {polygon, veskGeometry0Dimension, S_OK, veskGeometryMultipoint},
      {polygon, veskGeometry1Dimension, S_OK, veskGeometryPolyline},
      {polygon, veskGeometry2Dimension, S_OK, veskGeometryPolygon},
      {polygon, veskGeometry25Dimension, E_FAIL, veskGeometryNull},
      {polyline, veskGeometry0Dimension, S_OK, veskGeometryMultipoint},
      {polyline, veskGeometry1Dimension, S_OK, veskGeometryPolyline},
      {polyline, veskGeometry2Dimension, E_FAIL, veskGeometryNull},
  };
  for (const auto& c : intersections) {
    SCOPED_TRACE(int(c.dimension));
    CComPtr<IGeometry> result;
    EXPECT_EQ(c.hr, As<ITopologicalOperator>(c.object)->Intersect(other, c.dimension, &result));
    if (c.hr == S_OK) {
      ASSERT_TRUE(result);
      EXPECT_EQ(c.type, TypeOf(result));
    }
  }
  // Union and symmetric difference give a copy of the other; difference an empty polygon.
  CComPtr<IGeometry> result;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(polygon)->Union(other, &result));
  EXPECT_NE(result.p, other.p);
  EXPECT_EQ(veskGeometryPolygon, TypeOf(result));
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(polygon)->SymmetricDifference(As<IGeometry>(polyline), &result));
  EXPECT_EQ(261, TypeOf(result));
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(polyline)->Difference(other, &result));
  EXPECT_EQ(veskGeometryPolyline, TypeOf(result));
  CComPtr<IGeometry> left, right;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(polygon)->Cut(EmptyPolyline(), &left, &right));
  EXPECT_NE(left.p, right.p);
  EXPECT_EQ(veskGeometryPolygon, TypeOf(left));
  double distance = 0;
  EXPECT_EQ(E_FAIL, As<IProximityOperator>(polygon)->ReturnDistance(other, &distance));
  CComPtr<IPoint> nearest;
  ASSERT_EQ(S_OK, As<IProximityOperator>(polygon)->ReturnNearestPoint(MakePoint(1, 1), veskNoExtension, &nearest));
  VARIANT_BOOL empty = 0;
  ASSERT_EQ(S_OK, nearest->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
}

TEST(GeoPolycurveTopology, PeersGiveGeodesicResults) {
  CComPtr<IGeoPolygon> a = GeoSquare(0, 0, 20);
  CComPtr<IGeoPolygon> b = GeoSquare(10, 10, 20);
  ASSERT_EQ(S_OK, b->put_SpecialGeolineType(tovelSGTRhumbLine));

  CComPtr<IGeometry> result;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(a)->Intersect(As<IGeometry>(b), veskGeometry2Dimension, &result));
  CComPtr<IGeoPolygon> peer = As<IGeoPolygon>(result);
  ASSERT_TRUE(peer);
  tovelSGType kind = tovelSGTUnknown;
  ASSERT_EQ(S_OK, peer->get_SpecialGeolineType(&kind));
  EXPECT_EQ(tovelSGTRhumbLine, kind);  // the settings of the other, as copied
  // Its base polygon is the platform intersection of the two enhanced polygons.
  CComPtr<IPolygon> ea, eb, base;
  ASSERT_EQ(S_OK, a->get_EnhancedPolygon(&ea));
  ASSERT_EQ(S_OK, b->get_EnhancedPolygon(&eb));
  CComPtr<IGeometry> expected;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(ea)->Intersect(As<IGeometry>(eb), veskGeometry2Dimension, &expected));
  ASSERT_EQ(S_OK, peer->get_Polygon(&base));
  EXPECT_NEAR(AreaOf(expected), AreaOf(base), 1e-9 * AreaOf(expected));
  // The other is untouched.
  CComPtr<IPolygon> bBase;
  ASSERT_EQ(S_OK, b->get_Polygon(&bBase));
  EXPECT_EQ(5, PointCount(bBase));

  // Other dimensions and other kinds of operand take the platform's answer.
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(a)->Intersect(As<IGeometry>(b), veskGeometry1Dimension, &result));
  EXPECT_FALSE(As<IGeoPolygon>(result));
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{-5, 5}, {25, 5}}})));
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(a)->Intersect(As<IGeometry>(line), veskGeometry1Dimension, &result));
  EXPECT_EQ(veskGeometryPolyline, TypeOf(result));

  // Union and difference of peers.
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(a)->Union(As<IGeometry>(b), &result));
  ASSERT_TRUE(As<IGeoPolygon>(result));
  result.Release();
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(a)->Difference(As<IGeometry>(b), &result));
  CComPtr<IGeoPolygon> difference = As<IGeoPolygon>(result);
  ASSERT_TRUE(difference);
  CComPtr<IPolygon> differenceBase;
  ASSERT_EQ(S_OK, difference->get_Polygon(&differenceBase));
  EXPECT_LT(AreaOf(differenceBase), AreaOf(ea));

  // Distance between peers is measured on their enhanced polygons.
  CComPtr<IGeoPolygon> far = GeoSquare(0, 40, 10);
  double distance = 0;
  ASSERT_EQ(S_OK, As<IProximityOperator>(a)->ReturnDistance(As<IGeometry>(far), &distance));
  CComPtr<IPolygon> efar;
  ASSERT_EQ(S_OK, far->get_EnhancedPolygon(&efar));
  double expectedDistance = 0;
  ASSERT_EQ(S_OK, As<IProximityOperator>(efar)->ReturnDistance(As<IGeometry>(ea), &expectedDistance));
  EXPECT_NEAR(expectedDistance, distance, 1e-9);
  CComPtr<IGeoPolygon> emptyPeer = NewGeoPolygon();
  ASSERT_EQ(S_OK, emptyPeer->put_Polygon(EmptyPolygon()));
  EXPECT_EQ(E_FAIL, As<IProximityOperator>(a)->ReturnDistance(As<IGeometry>(emptyPeer), &distance));
}

TEST(GeoPolycurveTopology, NearestPointLiesOnTheDensifiedOutline) {
  // A long geodesic edge along latitude 60 bulges north of the chord; the
  // nearest point to a point just north of the chord's middle is on the bulge.
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{60, -40}, {60, 40}}})));
  CComPtr<IPoint> nearest;
  ASSERT_EQ(S_OK, As<IProximityOperator>(geo)->ReturnNearestPoint(MakePoint(61, 0), veskNoExtension, &nearest));
  double x = 0, y = 0;
  ASSERT_EQ(S_OK, nearest->QueryCoords(&x, &y));
  double lat = 0, lon = 0;
  GeographicLib::GeodesicLine l = GeographicLib::Geodesic::WGS84().InverseLine(60, -40, 60, 40);
  l.Position(l.Distance() / 2, lat, lon);
  EXPECT_NEAR(0, x, 0.5);
  EXPECT_NEAR(lat, y, 0.01);
  EXPECT_GT(y, 61);  // the bulge passes north of the query point
}

TEST(GeoPolycurveTopology, BufferAndHullAreCopiesWithANewBase) {
  CComPtr<IGeoPolygon> geo = GeoSquare(0, 0, 10);
  ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(tovelSGTGreatCircle));
  CComPtr<IGeometry> buffered;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->Buffer(1, &buffered));
  CComPtr<IGeoPolygon> copy = As<IGeoPolygon>(buffered);
  ASSERT_TRUE(copy);
  tovelSGType kind = tovelSGTUnknown;
  ASSERT_EQ(S_OK, copy->get_SpecialGeolineType(&kind));
  EXPECT_EQ(tovelSGTGreatCircle, kind);
  CComPtr<IPolygon> base, original;
  ASSERT_EQ(S_OK, copy->get_Polygon(&base));
  ASSERT_EQ(S_OK, geo->get_Polygon(&original));
  EXPECT_GT(AreaOf(base), AreaOf(original));
  EXPECT_EQ(5, PointCount(original));

  CComPtr<IGeometry> hull;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->ConvexHull(&hull));
  EXPECT_TRUE(As<IGeoPolygon>(hull));
  EXPECT_EQ(E_FAIL, As<ITopologicalOperator>(NewGeoPolygon())->ConvexHull(&hull));
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  EXPECT_EQ(E_NOTIMPL, As<ITopologicalOperator>(line)->Buffer(1, nullptr));
  EXPECT_EQ(E_NOTIMPL, As<ITopologicalOperator>(line)->ConvexHull(nullptr));
}
