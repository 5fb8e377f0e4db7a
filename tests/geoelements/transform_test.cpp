// Moving, scaling, rotating and transforming the elements: the geodesic shape
// itself changes and is densified (or generated) anew where it lands.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <cmath>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

class GeoElementTransform : public GeoElementTest {
 protected:
  // An element drawn in EPSG:3857 holding the given lon/lat shape.
  static CComPtr<IElement> InMercator(const ElementKind& kind, IGeometry* shape) {
    CComPtr<IElement> e = NewElement(kind);
    EXPECT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(System(3857)));
    EXPECT_EQ(S_OK, e->put_Geometry(shape));
    return e;
  }
  // The user vertices (polygon, polyline) of the element, in lon/lat.
  static std::vector<XY> UserVertices(IElement* e) {
    CComPtr<IGeometry> copy;
    EXPECT_EQ(S_OK, e->get_Geometry(&copy));
    CComPtr<IGeometry> base;
    if (CComQIPtr<IGeoPolygon> p{copy}; p) {
      CComPtr<IPolygon> g;
      EXPECT_EQ(S_OK, p->get_Polygon(&g));
      base = g;
    } else if (CComQIPtr<IGeoPolyline> l{copy}; l) {
      CComPtr<IPolyline> g;
      EXPECT_EQ(S_OK, l->get_Polyline(&g));
      base = g;
    }
    EXPECT_EQ(S_OK, base->Project(System(4326)));
    return Vertices(base);
  }
  static CComPtr<IGeoEllipse> EllipseOf(IElement* e) {
    CComPtr<IGeometry> copy;
    EXPECT_EQ(S_OK, e->get_Geometry(&copy));
    return CComPtr<IGeoEllipse>(CComQIPtr<IGeoEllipse>(copy));
  }
  static XY OriginOf(IElement* e) {
    CComPtr<IPoint> origin;
    EXPECT_EQ(S_OK, EllipseOf(e)->get_Origin(&origin));
    double x = 0, y = 0;
    origin->QueryCoords(&x, &y);
    return {x, y};
  }
  template <class Getter>
  static double Get(IGeoEllipse* e, Getter getter) {
    double v = 0;
    EXPECT_EQ(S_OK, (e->*getter)(&v));
    return v;
  }
  static CComPtr<ITransformation> Affine(double a, double b, double c, double d, double e, double f) {
    auto t = Make<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    EXPECT_EQ(S_OK, t->PutMatrix(a, b, c, d, e, f));
    return CComPtr<ITransformation>(t);
  }
};

TEST_F(GeoElementTransform, ElementsWithoutAShapeDoNothing) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComQIPtr<ITransform2D> t(e);
    auto line = Make<ILine>(CLSID_Line);
    line->PutCoords(PointAt(0, 0, nullptr), PointAt(1, 1, nullptr));
    EXPECT_EQ(S_OK, t->Move(1, 1));
    EXPECT_EQ(S_OK, t->MoveVector(line));
    EXPECT_EQ(S_OK, t->Scale(PointAt(0, 0, nullptr), 2, 2));
    EXPECT_EQ(S_OK, t->Rotate(PointAt(0, 0, nullptr), 1));
    EXPECT_EQ(S_OK, t->Transform(veskTransformForward, Affine(1, 0, 1, 0, 1, 1)));
    CComPtr<IGeometry> none;
    EXPECT_EQ(S_OK, e->get_Geometry(&none));
    EXPECT_FALSE(none);
  }
}

// Move(1000, 0) on a mercator map: the first vertex lands 1000 m east on the
// map, every vertex changes longitude and latitude by the same amounts.
TEST_F(GeoElementTransform, MoveShiftsByMapUnitsAndKeepsTheShape) {
  for (const ElementKind* kind : {&Kinds()[0], &Kinds()[1]}) {
    SCOPED_TRACE(kind->name);
    CComPtr<IElement> e = InMercator(*kind, GeometryFor(*kind));
    const std::vector<XY> before = UserVertices(e);
    const Drawing drawnBefore = Drawn(e, System(3857));
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Move(1000, 250));
    const std::vector<XY> after = UserVertices(e);
    ASSERT_EQ(before.size(), after.size());
    const XY m0 = ToMercator(before[0].first, before[0].second);
    const XY m1 = ToMercator(after[0].first, after[0].second);
    EXPECT_NEAR(m0.first + 1000, m1.first, 1e-6);
    EXPECT_NEAR(m0.second + 250, m1.second, 1e-6);
    const double dLon = after[0].first - before[0].first, dLat = after[0].second - before[0].second;
    for (size_t i = 1; i < before.size(); ++i) {
      EXPECT_NEAR(dLon, after[i].first - before[i].first, 1e-9) << i;
      EXPECT_NEAR(dLat, after[i].second - before[i].second, 1e-9) << i;
    }
    // What is drawn is the moved shape, densified where it now lies.
    const Drawing drawnAfter = Drawn(e, System(3857));
    ASSERT_EQ(4u, drawnAfter.envelope.size());
    EXPECT_EQ(drawnBefore.points, drawnAfter.points);
    EXPECT_NEAR(drawnBefore.envelope[0] + 1000, drawnAfter.envelope[0], 1e-3);
    EXPECT_NEAR(drawnBefore.envelope[2] + 1000, drawnAfter.envelope[2], 1e-3);
  }
  // The ellipse moves its origin and keeps its size on the ground.
  CComPtr<IElement> e = InMercator(Kinds()[2], MakeGeoEllipse(10, 50, 20000, 10000, 30));
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Move(1000, 500));
  const XY origin = OriginOf(e);
  const XY was = ToMercator(10, 50), now = ToMercator(origin.first, origin.second);
  EXPECT_NEAR(was.first + 1000, now.first, 1e-6);
  EXPECT_NEAR(was.second + 500, now.second, 1e-6);
  EXPECT_EQ(20000, Get(EllipseOf(e), &IGeoEllipse::get_AxisX));
  EXPECT_EQ(10000, Get(EllipseOf(e), &IGeoEllipse::get_AxisY));
}

TEST_F(GeoElementTransform, MoveVectorMovesAsMoveDoesAndLeavesTheCallersLine) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> byVector = InMercator(kind, GeometryFor(kind));
    CComPtr<IElement> byMove = InMercator(kind, GeometryFor(kind));
    auto line = Make<ILine>(CLSID_Line);
    ASSERT_EQ(S_OK, line->PutCoords(PointAt(2, 40, System(4326)), PointAt(2.5, 40.2, System(4326))));
    ASSERT_EQ(S_OK, line->putref_SpatialReference(System(4326)));
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(byVector)->MoveVector(line));
    const XY a = ToMercator(2, 40), b = ToMercator(2.5, 40.2);
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(byMove)->Move(b.first - a.first, b.second - a.second));
    CComPtr<IGeometry> g1, g2;
    ASSERT_EQ(S_OK, byVector->get_Geometry(&g1));
    ASSERT_EQ(S_OK, byMove->get_Geometry(&g2));
    const std::vector<XY> v1 = Vertices(g1), v2 = Vertices(g2);
    ASSERT_EQ(v1.size(), v2.size());
    for (size_t i = 0; i < v1.size(); ++i) {
      EXPECT_NEAR(v1[i].first, v2[i].first, 1e-6);
      EXPECT_NEAR(v1[i].second, v2[i].second, 1e-6);
    }
    // The caller's line is still in its own system, at its own place.
    EXPECT_EQ(4326, CodeOf(line));
    CComPtr<IPoint> from;
    line->get_FromPoint(&from);
    double x = 0, y = 0;
    from->QueryCoords(&x, &y);
    EXPECT_EQ(2, x);
    EXPECT_EQ(40, y);
  }
}

TEST_F(GeoElementTransform, RotateTurnsAboutAMapPointAndLeavesTheCallersPoint) {
  CComPtr<IElement> e = InMercator(Kinds()[2], MakeGeoEllipse(10, 50, 20000, 10000, 30));
  const XY centre = ToMercator(10, 50);
  CComPtr<IPoint> pivot = PointAt(centre.first, centre.second, nullptr);  // a map point
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Rotate(pivot, M_PI / 2));
  EXPECT_NEAR(-60, Get(EllipseOf(e), &IGeoEllipse::get_Rotation), 1e-9);
  const XY origin = OriginOf(e);
  EXPECT_NEAR(10, origin.first, 1e-9);
  EXPECT_NEAR(50, origin.second, 1e-9);
  CComPtr<ISpatialReference> sr;
  pivot->get_SpatialReference(&sr);
  EXPECT_FALSE(sr);
  double x = 0, y = 0;
  pivot->QueryCoords(&x, &y);
  EXPECT_EQ(centre.first, x);
  EXPECT_EQ(centre.second, y);
}

TEST_F(GeoElementTransform, EllipseScaleKeepsItsOrientation) {
  struct Case {
    double rotation, sx, sy, axisX, axisY;
  } cases[] = {
      {0, 1, 2, 20000, 20000},   // Y doubles
      {90, 1, 2, 40000, 10000},  // X lies north-south now
      {30, 3, 3, 60000, 30000},  // uniform
      {30, -1, -1, 20000, 10000},
  };
  const XY centre = ToMercator(10, 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    CComPtr<IElement> e = InMercator(Kinds()[2], MakeGeoEllipse(10, 50, 20000, 10000, c.rotation));
    // About the ellipse's own origin, given as a map point: the origin stays.
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Scale(PointAt(centre.first, centre.second, System(3857)), c.sx, c.sy));
    CComPtr<IGeoEllipse> ellipse = EllipseOf(e);
    EXPECT_NEAR(c.axisX, Get(ellipse, &IGeoEllipse::get_AxisX), 1e-6);
    EXPECT_NEAR(c.axisY, Get(ellipse, &IGeoEllipse::get_AxisY), 1e-6);
    EXPECT_NEAR(c.rotation, Get(ellipse, &IGeoEllipse::get_Rotation), 1e-9);
    const XY origin = OriginOf(e);
    EXPECT_NEAR(10, origin.first, 1e-9);
    EXPECT_NEAR(50, origin.second, 1e-9);
  }
  // A polygon scaled about its first vertex, given on the map, keeps that vertex.
  CComPtr<IElement> p = InMercator(Kinds()[0], MakeGeoPolygon({{0, 40}, {0, 41}, {1, 41}, {1, 40}}));
  const XY first = ToMercator(0, 40);
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(p)->Scale(PointAt(first.first, first.second, System(3857)), 2, 2));
  const std::vector<XY> v = UserVertices(p);
  EXPECT_NEAR(0, v[0].first, 1e-9);
  EXPECT_NEAR(40, v[0].second, 1e-9);
  EXPECT_NEAR(2, v[2].first, 1e-9);
}

// An identity transformation leaves an ellipse around a pole as it was: its
// key points are the ends of its axes, so measuring them again gives the axes.
TEST_F(GeoElementTransform, AnIdentityTransformKeepsTheAxesOfAnEllipseAroundAPole) {
  CComPtr<IElement> e = InMercator(Kinds()[2], MakeGeoEllipse(30, 88, 500000, 300000, 20));
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Transform(veskTransformForward, Affine(1, 0, 0, 0, 1, 0)));
  CComPtr<IGeoEllipse> ellipse = EllipseOf(e);
  EXPECT_NEAR(500000, Get(ellipse, &IGeoEllipse::get_AxisX), 1e-3);
  EXPECT_NEAR(300000, Get(ellipse, &IGeoEllipse::get_AxisY), 1e-3);
  EXPECT_NEAR(20, Get(ellipse, &IGeoEllipse::get_Rotation), 1e-9);
  const XY origin = OriginOf(e);
  EXPECT_NEAR(30, origin.first, 1e-9);
  EXPECT_NEAR(88, origin.second, 1e-9);
}

TEST_F(GeoElementTransform, EllipseTransformMeasuresTheMovedAxesOrMirrors) {
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  // A translation on the map: each semi-axis becomes the mean geodesic
  // distance from the moved origin to the two moved ends of that axis.
  CComPtr<IElement> e = InMercator(Kinds()[2], MakeGeoEllipse(10, 50, 20000, 10000, 30));
  CComPtr<IPolygon> keys;
  ASSERT_EQ(S_OK, EllipseOf(e)->get_KeyPoints(&keys));
  const std::vector<XY> ends = Vertices(keys);
  const double dx = 50000, dy = -30000;
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(e)->Transform(veskTransformForward, Affine(1, 0, dx, 0, 1, dy)));
  const XY o = ToMercator(10, 50);
  const XY movedOrigin = FromMercator(o.first + dx, o.second + dy);
  double d[4] = {};
  for (int i = 0; i < 4; ++i) {
    const XY m = ToMercator(ends[size_t(i)].first, ends[size_t(i)].second);
    const XY end = FromMercator(m.first + dx, m.second + dy);
    wgs84.Inverse(movedOrigin.second, movedOrigin.first, end.second, end.first, d[i]);
  }
  CComPtr<IGeoEllipse> ellipse = EllipseOf(e);
  EXPECT_NEAR((d[0] + d[2]) / 2, Get(ellipse, &IGeoEllipse::get_AxisX), 1e-3);
  EXPECT_NEAR((d[1] + d[3]) / 2, Get(ellipse, &IGeoEllipse::get_AxisY), 1e-3);
  EXPECT_NEAR(30, Get(ellipse, &IGeoEllipse::get_Rotation), 1e-9);
  const XY origin = OriginOf(e);
  EXPECT_NEAR(movedOrigin.first, origin.first, 1e-9);
  EXPECT_NEAR(movedOrigin.second, origin.second, 1e-9);

  // A mirror about the map line x = c, which does not pass through the
  // origin: the ellipse turns the other way and its origin is mirrored too.
  CComPtr<IElement> m = InMercator(Kinds()[2], MakeGeoEllipse(10, 50, 20000, 10000, 30));
  const double c = o.first + 100000;
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(m)->Transform(veskTransformForward, Affine(-1, 0, 2 * c, 0, 1, 0)));
  ellipse = EllipseOf(m);
  EXPECT_NEAR(-30, Get(ellipse, &IGeoEllipse::get_Rotation), 1e-9);
  EXPECT_EQ(20000, Get(ellipse, &IGeoEllipse::get_AxisX));
  const XY mirrored = OriginOf(m);
  const XY expected = FromMercator(2 * c - o.first, o.second);
  EXPECT_NEAR(expected.first, mirrored.first, 1e-9);
  EXPECT_NEAR(expected.second, mirrored.second, 1e-9);

  // A polygon's transformation acts on map coordinates too.
  CComPtr<IElement> p = InMercator(Kinds()[0], MakeGeoPolygon({{0, 40}, {0, 41}, {1, 41}, {1, 40}}));
  ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(p)->Transform(veskTransformForward, Affine(1, 0, dx, 0, 1, dy)));
  const std::vector<XY> v = UserVertices(p);
  const XY first = ToMercator(v[0].first, v[0].second), was = ToMercator(0, 40);
  EXPECT_NEAR(was.first + dx, first.first, 1e-6);
  EXPECT_NEAR(was.second + dy, first.second, 1e-6);
}

}  // namespace
