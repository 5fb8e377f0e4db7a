/*
 * Builds geometries from plain coordinate lists through COM interfaces and reads them back as
 * lists or single measures. Polylines and polygons share one builder, which fills each part
 * through its point collection before adding it to the whole; ReadParts goes the opposite way. The
 * server has to be registered before the first object is created, because classes are found by
 * their identifiers. Checked calls report through test expectations, so a helper records a failure
 * and still returns.
 */
#include "geometry_test_util.h"

// The test program builds its own small COM objects (operands from "another
// library"), so it carries a module of its own.
CComModule _Module;

void GeometryTest::SetUpTestSuite() {
  // The static runs the registration once, although the framework calls this function for each
  // suite that inherits it. A failure is kept and stops every such suite.
  static HRESULT hr = ox::test::RegisterServer("veskGeometry");
  ASSERT_EQ(hr, S_OK);
}

CComPtr<IPoint> MakePoint(double x, double y, ISpatialReference* sr) {
  auto p = Create<IPoint>(CLSID_Point);
  p->PutCoords(x, y);
  if (sr) p->putref_SpatialReference(sr);
  return p;
}

static CComPtr<IGeometry> MakeMulti(const CLSID& clsid, const CLSID& partClsid, const Parts& parts,
                                    ISpatialReference* sr) {
  auto g = Create<IGeometry>(clsid);
  auto gc = Query<IGeometryCollection>(g.p);
  for (const Pts& pts : parts) {
    auto part = Create<IPointCollection>(partClsid);
    // AddWKSPoints takes a pointer to non-const, hence the cast. An empty list skips the call, so
    // the part is added without vertices.
    if (!pts.empty()) part->AddWKSPoints(static_cast<LONG>(pts.size()), const_cast<WKSPoint*>(pts.data()));
    auto pg = Query<IGeometry>(part.p);
    EXPECT_EQ(gc->AddGeometry(pg, nullptr, nullptr), S_OK);
  }
  if (sr) g->putref_SpatialReference(sr);
  return g;
}

CComPtr<IGeometry> MakePolyline(const Parts& parts, ISpatialReference* sr) {
  return MakeMulti(CLSID_Polyline, CLSID_Path, parts, sr);
}

CComPtr<IGeometry> MakePolygon(const Parts& parts, ISpatialReference* sr) {
  return MakeMulti(CLSID_Polygon, CLSID_Ring, parts, sr);
}

CComPtr<IGeometry> MakeMultipoint(const Pts& pts) {
  auto mp = Create<IPointCollection>(CLSID_Multipoint);
  if (!pts.empty()) mp->AddWKSPoints(static_cast<LONG>(pts.size()), const_cast<WKSPoint*>(pts.data()));
  return Query<IGeometry>(mp.p);
}

CComPtr<IEnvelope> MakeEnvelope(double xmin, double ymin, double xmax, double ymax) {
  auto e = Create<IEnvelope>(CLSID_Envelope);
  e->PutCoords(xmin, ymin, xmax, ymax);
  return e;
}

Pts Square(double x, double y, double s) { return {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}}; }

Parts ReadParts(IGeometry* g) {
  Parts out;
  auto gc = Query<IGeometryCollection>(g);
  // Without parts of its own, as for a path or a multipoint, the geometry comes back as a single
  // list, even when it has no points.
  if (!gc) {
    auto pc = Query<IPointCollection>(g);
    LONG n = 0;
    pc->get_PointCount(&n);
    Pts pts(static_cast<size_t>(n));
    if (n) pc->QueryWKSPoints(0, n, pts.data());
    out.push_back(pts);
    return out;
  }
  LONG n = 0;
  gc->get_GeometryCount(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGeometry> part;
    gc->get_Geometry(i, &part);
    auto pc = Query<IPointCollection>(part.p);
    LONG k = 0;
    if (pc) pc->get_PointCount(&k);
    Pts pts(static_cast<size_t>(k));
    if (k) pc->QueryWKSPoints(0, k, pts.data());
    out.push_back(pts);
  }
  return out;
}

double Area(IGeometry* g) {
  // Stays -1 when the geometry has no IArea, so a missing interface is not mistaken for an area of
  // 0.
  double a = -1;
  auto area = Query<IArea>(g);
  EXPECT_TRUE(area);
  if (area) {
    EXPECT_EQ(area->get_Area(&a), S_OK);
  }
  return a;
}

double Length(IGeometry* g) {
  double l = -1;
  auto c = Query<ICurve>(g);
  EXPECT_TRUE(c);
  if (c) {
    EXPECT_EQ(c->get_Length(&l), S_OK);
  }
  return l;
}

bool IsEmpty(IGeometry* g) {
  VARIANT_BOOL e = VARIANT_FALSE;
  EXPECT_EQ(g->get_IsEmpty(&e), S_OK);
  return e == VARIANT_TRUE;
}

CComPtr<ISpatialReference> SystemByCode(LONG code) {
  auto f = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISpatialReference> sr;
  EXPECT_EQ(f->CreateSpatialReference(code, &sr), S_OK) << code;
  return sr;
}
