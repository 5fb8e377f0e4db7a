// Topological, relational and proximity operations; operands written outside
// the server; empty geometries.
#include "geometry_test_util.h"

#include <cmath>
#include <limits>

namespace {

// Drives the platform's topological, relational, proximity, hit-test and transform operations
// through their COM interfaces and compares areas, lengths, coordinates and HRESULTs with
// hand-computed values. Inputs are platform geometries built by the helpers, plus ForeignGeometry,
// which implements just enough of two interfaces to be read as an operand. Table-driven tests
// build fresh inputs or reuse one fixed geometry per row. A result pointer is released before its
// address is passed again, because CComPtr's operator& expects an empty pointer. The last test
// also depends on the thread's COM error slot, which it clears or drains between failures.
constexpr double kPi = 3.14159265358979323846;

// A geometry of another library: answers only IGeometry and
// IGeometryCollection, with a type code outside the platform's enumeration.
// Its parts are platform rings or paths.
class ATL_NO_VTABLE ForeignGeometry : public CComObjectRootEx<CComSingleThreadModel>,
                                      public IGeometry,
                                      public IGeometryCollection {
 public:
  BEGIN_COM_MAP(ForeignGeometry)
  COM_INTERFACE_ENTRY(IGeometry)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  END_COM_MAP()

  static CComPtr<IGeometry> Make(LONG typeCode, veskGeometryDimension dim, const Parts& parts) {
    // CreateInstance returns an object with a reference count of zero. The CComPtr takes the first
    // reference at once, so the object stays alive while its fields are filled through the raw
    // pointer p.
    CComObject<ForeignGeometry>* p = nullptr;
    CComObject<ForeignGeometry>::CreateInstance(&p);
    CComPtr<IGeometry> g(p);
    p->m_type = typeCode;
    p->m_dim = dim;
    for (const Pts& pts : parts) {
      // Dimension 2 turns each point list into a ring and any other dimension turns it into a
      // path, so the polygon operands hold rings and the line operand holds one path.
      auto part = Create<IPointCollection>(dim == veskGeometry2Dimension ? CLSID_Ring : CLSID_Path);
      // The cast is needed because the list is const while AddWKSPoints takes a non-const pointer.
      part->AddWKSPoints(static_cast<LONG>(pts.size()), const_cast<WKSPoint*>(pts.data()));
      p->m_parts.push_back(Query<IGeometry>(part.p));
    }
    return g;
  }

  // IGeometry
  STDMETHOD(get_GeometryType)(veskGeometryType* t) override {
    *t = static_cast<veskGeometryType>(m_type);
    return S_OK;
  }
  // The dimension is reported separately from the type code, so a reader that does not know the
  // code can still tell an area from a line.
  STDMETHOD(get_Dimension)(veskGeometryDimension* d) override {
    *d = m_dim;
    return S_OK;
  }
  // Success with a null pointer means the operand has no spatial reference. The set operations in
  // ForeignOperands expect S_OK even so.
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override {
    *sr = nullptr;
    return S_OK;
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference*) override { return E_NOTIMPL; }
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* e) override {
    *e = m_parts.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The methods that would modify the object refuse. An operation that insisted on changing its
  // operand could not rely on them.
  STDMETHOD(SetEmpty)() override { return E_NOTIMPL; }
  // No extent is offered either, so a caller that needs one has to work it out from the parts.
  STDMETHOD(QueryEnvelope)(IEnvelope*) override { return E_NOTIMPL; }
  STDMETHOD(get_Envelope)(IEnvelope**) override { return E_NOTIMPL; }
  STDMETHOD(Project)(ISpatialReference*) override { return E_NOTIMPL; }
  STDMETHOD(SnapToSpatialReference)() override { return E_NOTIMPL; }
  STDMETHOD(GeoNormalize)() override { return E_NOTIMPL; }
  STDMETHOD(GeoNormalizeFromLongitude)(double) override { return E_NOTIMPL; }
  // IGeometryCollection
  STDMETHOD(get_GeometryCount)(LONG* n) override {
    *n = static_cast<LONG>(m_parts.size());
    return S_OK;
  }
  // The index is checked while still signed. After the cast to size_t a negative value would
  // become a huge index. On a bad index the output is left untouched.
  STDMETHOD(get_Geometry)(LONG i, IGeometry** out) override {
    // The pointer handed out gets its own reference, as COM requires for an output interface.
    // Without the AddRef the caller's Release would take away the reference held by m_parts.
    if (i < 0 || i >= static_cast<LONG>(m_parts.size())) return E_INVALIDARG;
    *out = m_parts[size_t(i)];
    (*out)->AddRef();
    return S_OK;
  }
  // Editing the collection is refused as well. Parts enter only through Make, which fills m_parts
  // directly.
  STDMETHOD(AddGeometry)(IGeometry*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(QueryGeometries)(LONG, LONG, IGeometry**) override { return E_NOTIMPL; }
  STDMETHOD(AddGeometries)(LONG, IGeometry**) override { return E_NOTIMPL; }
  STDMETHOD(AddGeometryCollection)(IGeometryCollection*) override { return E_NOTIMPL; }
  STDMETHOD(InsertGeometries)(LONG, LONG, IGeometry**) override { return E_NOTIMPL; }
  STDMETHOD(InsertGeometryCollection)(LONG, IGeometryCollection*) override { return E_NOTIMPL; }
  STDMETHOD(SetGeometries)(LONG, IGeometry**) override { return E_NOTIMPL; }
  STDMETHOD(SetGeometryCollection)(IGeometryCollection*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveGeometries)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(GeometriesChanged)() override { return E_NOTIMPL; }

 private:
  LONG m_type = 0;
  veskGeometryDimension m_dim = veskGeometryNoDimension;
  // Owns one reference to each part. The count, the emptiness flag and the indexed access are all
  // answered from this vector.
  std::vector<CComPtr<IGeometry>> m_parts;
};

// Adds nothing to GeometryTest and exists to give the suite its name.
class Topology : public GeometryTest {};

// Rule 4: the other operand is read through its interfaces.
TEST_F(Topology, ForeignOperands) {
  auto mine = MakePolygon({Square(0, 0, 10)});
  // Spans 5 to 15 on both axes, so it shares a 5 by 5 corner with the square from 0 to 10. Every
  // area expected below follows from that 25.
  auto foreignPolygon = ForeignGeometry::Make(262, veskGeometry2Dimension, {Square(5, 5, 10)});
  auto foreignLine = ForeignGeometry::Make(261, veskGeometry1Dimension, {{{-5, 5}, {15, 5}}});
  auto topo = Query<ITopologicalOperator>(mine.p);

  CComPtr<IGeometry> r;
  ASSERT_EQ(topo->Intersect(foreignPolygon, veskGeometry2Dimension, &r), S_OK);
  // Both squares have area 100. The intersection is 25, the union 100 + 100 - 25 = 175, the
  // difference 100 - 25 = 75 and the symmetric difference 75 + 75 = 150.
  EXPECT_NEAR(Area(r), 25, 1e-9);
  // Gives up the previous result so that &r can be passed again. CComPtr asserts in debug builds
  // when operator& is used on a pointer that still holds something.
  r.Release();
  ASSERT_EQ(topo->Union(foreignPolygon, &r), S_OK);
  EXPECT_NEAR(Area(r), 175, 1e-9);
  r.Release();
  ASSERT_EQ(topo->Difference(foreignPolygon, &r), S_OK);
  EXPECT_NEAR(Area(r), 75, 1e-9);
  r.Release();
  ASSERT_EQ(topo->SymmetricDifference(foreignPolygon, &r), S_OK);
  EXPECT_NEAR(Area(r), 150, 1e-9);
  r.Release();
  ASSERT_EQ(topo->Intersect(foreignLine, veskGeometry1Dimension, &r), S_OK);
  // The line runs from x = -5 to 15 at y = 5, and the square keeps the stretch from 0 to 10.
  EXPECT_NEAR(Length(r), 10, 1e-9);

  VARIANT_BOOL b = VARIANT_FALSE;
  auto rel = Query<IRelationalOperator>(mine.p);
  ASSERT_EQ(rel->Overlaps(foreignPolygon, &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  // A line that lies partly inside and partly outside the polygon crosses it, whereas two areas
  // sharing part of their interiors overlap.
  ASSERT_EQ(rel->Crosses(foreignLine, &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);

  double d = -1;
  // Starts at x = 13 while the square ends at x = 10, and their y ranges meet, so the gap is the
  // horizontal 3.
  auto far = ForeignGeometry::Make(262, veskGeometry2Dimension, {Square(13, 0, 2)});
  ASSERT_EQ(Query<IProximityOperator>(mine.p)->ReturnDistance(far, &d), S_OK);
  EXPECT_NEAR(d, 3, 1e-12);
}

TEST_F(Topology, SetOperationsOnPlatformGeometries) {
  // Each row names its operation by number, and the conditional chain below maps 0, 1 and 2, with
  // anything else falling through to the symmetric difference. The overlapping pairs share a 2 by
  // 2 corner, giving 4, 16 + 16 - 4 = 28, 16 - 4 = 12 and 12 + 12 = 24.
  struct Case {
    const char* what;
    int op;  // 0 intersect (2D), 1 union, 2 difference, 3 symmetric difference
    Parts a, b;
    double area;
  } cases[] = {
      {"overlap", 0, {Square(0, 0, 4)}, {Square(2, 2, 4)}, 4},
      {"disjoint intersect is empty", 0, {Square(0, 0, 1)}, {Square(5, 5, 1)}, 0},
      {"union", 1, {Square(0, 0, 4)}, {Square(2, 2, 4)}, 28},
      {"difference", 2, {Square(0, 0, 4)}, {Square(2, 2, 4)}, 12},
      {"difference cuts a hole", 2, {Square(0, 0, 10)}, {Square(4, 4, 2)}, 96},
      {"symmetric difference", 3, {Square(0, 0, 4)}, {Square(2, 2, 4)}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = MakePolygon(c.a);
    auto b = MakePolygon(c.b);
    auto t = Query<ITopologicalOperator>(a.p);
    CComPtr<IGeometry> r;
    // The first operand is the object the method is called on. That order matters for the
    // difference, which keeps what lies in a but not in b.
    HRESULT hr = c.op == 0   ? t->Intersect(b, veskGeometry2Dimension, &r)
                 : c.op == 1 ? t->Union(b, &r)
                 : c.op == 2 ? t->Difference(b, &r)
                             : t->SymmetricDifference(b, &r);
    ASSERT_EQ(hr, S_OK);
    veskGeometryType type;
    r->get_GeometryType(&type);
    // The type must be polygon in every row, including the disjoint one. An empty intersection is
    // an empty polygon, not a null pointer.
    EXPECT_EQ(type, veskGeometryPolygon);
    EXPECT_NEAR(Area(r), c.area, 1e-9);
    // The exact comparison with zero works because the expected area is a literal from the table,
    // not a computed value.
    EXPECT_EQ(IsEmpty(r), c.area == 0);
  }
}

TEST_F(Topology, IntersectByDimension) {
  auto a = MakePolygon({Square(0, 0, 4)});
  auto b = MakePolygon({Square(4, 0, 4)});  // shares the side x = 4
  auto t = Query<ITopologicalOperator>(a.p);
  CComPtr<IGeometry> r;
  // The dimension argument selects which part of the intersection comes back. These squares have
  // only the side x = 4 in common, so asking for lines yields its length of 4.
  ASSERT_EQ(t->Intersect(b, veskGeometry1Dimension, &r), S_OK);
  EXPECT_NEAR(Length(r), 4, 1e-12);
  r.Release();
  auto crossing = MakePolyline({{{-1, 1}, {5, 1}}});
  // Asking for points with a line operand gives the places where the line meets the outline, here
  // (0, 1) and (4, 1), collected in one multipoint.
  ASSERT_EQ(t->Intersect(crossing, veskGeometry0Dimension, &r), S_OK);
  veskGeometryType type;
  r->get_GeometryType(&type);
  EXPECT_EQ(type, veskGeometryMultipoint);
  LONG n = 0;
  Query<IPointCollection>(r.p)->get_PointCount(&n);
  EXPECT_EQ(n, 2);  // enters and leaves the square
  r.Release();
  // Refused arguments: a dimension outside 0 to 2 and a null operand give E_INVALIDARG, while a
  // null result pointer gives E_POINTER.
  EXPECT_EQ(t->Intersect(b, static_cast<veskGeometryDimension>(3), &r), E_INVALIDARG);
  EXPECT_EQ(t->Intersect(nullptr, veskGeometry2Dimension, &r), E_INVALIDARG);
  EXPECT_EQ(t->Intersect(b, veskGeometry2Dimension, nullptr), E_POINTER);
}

TEST_F(Topology, BufferHullCutBoundary) {
  auto p = MakePoint(0, 0);
  CComPtr<IGeometry> buf;
  ASSERT_EQ(Query<ITopologicalOperator>(p.p)->Buffer(10, &buf), S_OK);
  // The exact area is about 314.16. The tolerance of 0.2 percent, about 0.63, leaves room for the
  // straight edges that replace the arc.
  EXPECT_NEAR(Area(buf), kPi * 100, kPi * 100 * 0.002);  // polygon approximation of the circle

  auto l = MakePolyline({{{0, 0}, {4, 4}, {8, 0}}});
  CComPtr<IGeometry> hull;
  ASSERT_EQ(Query<ITopologicalOperator>(l.p)->ConvexHull(&hull), S_OK);
  // The hull closes the bent line into a triangle with base 8 and height 4, so its area is 16.
  EXPECT_NEAR(Area(hull), 16, 1e-12);

  // Cut a square along x = 1, walking north: left is west.
  auto sq = MakePolygon({Square(0, 0, 4)});
  auto cutter = Query<IPolyline>(MakePolyline({{{1, -1}, {1, 5}}}).p);
  CComPtr<IGeometry> left, right;
  ASSERT_EQ(Query<ITopologicalOperator>(sq.p)->Cut(cutter, &left, &right), S_OK);
  // The strip from x = 0 to 1 is 1 by 4, and the remainder from 1 to 4 is 3 by 4.
  EXPECT_NEAR(Area(left), 4, 1e-12);
  EXPECT_NEAR(Area(right), 12, 1e-12);
  // This cutter at x = 10 never meets the square. The cut must then report failure instead of
  // returning the whole square on one side.
  auto away = Query<IPolyline>(MakePolyline({{{10, -1}, {10, 5}}}).p);
  left.Release();
  right.Release();
  EXPECT_TRUE(FAILED(Query<ITopologicalOperator>(sq.p)->Cut(away, &left, &right)));

  // A polyline cut where the cutter crosses it: 3 units west, 5 east.
  auto road = MakePolyline({{{-3, 2}, {5, 2}}});
  left.Release();
  right.Release();
  ASSERT_EQ(Query<ITopologicalOperator>(road.p)->Cut(cutter, &left, &right), S_OK);
  EXPECT_NEAR(Length(left), 4, 1e-12);   // x from -3 to 1
  EXPECT_NEAR(Length(right), 4, 1e-12);  // x from 1 to 5

  CComPtr<IGeometry> boundary;
  ASSERT_EQ(Query<ITopologicalOperator>(sq.p)->get_Boundary(&boundary), S_OK);
  veskGeometryType type;
  boundary->get_GeometryType(&type);
  EXPECT_EQ(type, veskGeometryPolyline);
  // The boundary of a polygon is a polyline along its outline, four sides of 4.
  EXPECT_NEAR(Length(boundary), 16, 1e-12);
}

TEST_F(Topology, Relations) {
  auto big = MakePolygon({Square(0, 0, 10)});
  // One row per typical position against the square from 0 to 10, with the expected answer of all
  // seven predicates. An unintended extra relation therefore fails as clearly as a missing one.
  struct Case {
    const char* what;
    CComPtr<IGeometry> other;
    bool contains, within, disjoint, touches, crosses, overlaps, equals;
  } cases[] = {
      {"inner square", MakePolygon({Square(2, 2, 2)}), true, false, false, false, false, false, false},
      {"far square", MakePolygon({Square(20, 20, 2)}), false, false, true, false, false, false, false},
      {"side by side", MakePolygon({Square(10, 0, 2)}), false, false, false, true, false, false, false},
      {"overlapping", MakePolygon({Square(8, 8, 4)}), false, false, false, false, false, true, false},
      {"line across", MakePolyline({{{-1, 5}, {11, 5}}}), false, false, false, false, true, false, false},
      {"same square", MakePolygon({Square(0, 0, 10)}), true, true, false, false, false, false, true},
  };
  auto rel = Query<IRelationalOperator>(big.p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT_BOOL v;
    // Takes a pointer to an interface method so that one body serves all seven predicates. A
    // failing ASSERT leaves only this lambda, so the remaining predicates of the row are still
    // checked.
    auto check = [&](HRESULT (IRelationalOperator::*fn)(IGeometry*, VARIANT_BOOL*), bool want, const char* name) {
      // Resets the output before each call, so an answer left by the previous predicate cannot
      // pass for a new one.
      v = VARIANT_FALSE;
      ASSERT_EQ((rel->*fn)(c.other, &v), S_OK) << name;
      EXPECT_EQ(v == VARIANT_TRUE, want) << name;
    };
    check(&IRelationalOperator::Contains, c.contains, "Contains");
    check(&IRelationalOperator::Within, c.within, "Within");
    check(&IRelationalOperator::Disjoint, c.disjoint, "Disjoint");
    check(&IRelationalOperator::Touches, c.touches, "Touches");
    check(&IRelationalOperator::Crosses, c.crosses, "Crosses");
    check(&IRelationalOperator::Overlaps, c.overlaps, "Overlaps");
    check(&IRelationalOperator::Equals, c.equals, "Equals");
  }
}

TEST_F(Topology, Proximity) {
  auto sq = MakePolygon({Square(0, 0, 4)});
  auto prox = Query<IProximityOperator>(sq.p);
  // From (6, 2) the nearest point lies straight across on the side x = 4. From (-3, -4) it is the
  // corner (0, 0), at the root of 9 + 16, which is 5.
  struct Case {
    WKSPoint query, nearest;
    double distance;
  } cases[] = {
      {{6, 2}, {4, 2}, 2}, {{-3, -4}, {0, 0}, 5}, {{1, 1}, {1, 1}, 0},  // inside: the point itself
  };
  for (const Case& c : cases) {
    CComPtr<IPoint> n;
    ASSERT_EQ(prox->ReturnNearestPoint(MakePoint(c.query.X, c.query.Y), veskNoExtension, &n), S_OK);
    double x, y;
    n->QueryCoords(&x, &y);
    EXPECT_NEAR(x, c.nearest.X, 1e-12);
    EXPECT_NEAR(y, c.nearest.Y, 1e-12);
    double d = -1;
    // The distance is asked for separately and must agree with the nearest point above, including
    // zero for a query inside the polygon.
    ASSERT_EQ(prox->ReturnDistance(Query<IGeometry>(MakePoint(c.query.X, c.query.Y).p), &d), S_OK);
    EXPECT_NEAR(d, c.distance, 1e-12);
  }
}

TEST_F(Topology, HitTest) {
  auto l = MakePolyline({{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}});
  auto hit = Query<IHitTest>(l.p);
  // The paths run east at y = 0 and y = 5, and the search radius is 1. The vertex query is about
  // 0.54 from (10, 5) and hits. The point (3, 2.5) is 2.5 from both paths and misses. South of an
  // eastbound line is its right side, hence true for the boundary and midpoint rows, while the
  // vertex row expects false.
  struct Case {
    veskGeometryHitPartType part;
    WKSPoint query;
    bool hit;
    WKSPoint at;
    LONG partIndex, segmentIndex;
    bool right;
  } cases[] = {
      {veskGeometryPartVertex, {9.5, 4.8}, true, {10, 5}, 1, 1, false},
      {veskGeometryPartBoundary, {3, -0.5}, true, {3, 0}, 0, 0, true},
      {veskGeometryPartBoundary, {3, 2.5}, false, {0, 0}, -1, -1, false},
      {veskGeometryPartMidpoint, {5, 4.5}, true, {5, 5}, 1, 0, true},
  };
  for (const Case& c : cases) {
    auto out = MakePoint(0, 0);
    double dist = -1;
    LONG part = -1, seg = -1;
    VARIANT_BOOL right = VARIANT_FALSE, found = VARIANT_FALSE;
    ASSERT_EQ(hit->HitTest(MakePoint(c.query.X, c.query.Y), 1.0, c.part, out, &dist, &part, &seg, &right, &found),
              S_OK);
    EXPECT_EQ(found == VARIANT_TRUE, c.hit);
    // On a miss only the found flag is compared. The remaining columns of that row are
    // placeholders.
    if (!c.hit) continue;
    double x, y;
    out->QueryCoords(&x, &y);
    EXPECT_NEAR(x, c.at.X, 1e-12);
    EXPECT_NEAR(y, c.at.Y, 1e-12);
    EXPECT_EQ(part, c.partIndex);
    EXPECT_EQ(seg, c.segmentIndex);
    EXPECT_EQ(right == VARIANT_TRUE, c.right);
  }
  // Every output may be null.
  EXPECT_EQ(
      hit->HitTest(MakePoint(0, 0), 1.0, veskGeometryPartVertex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      S_OK);
}

// Rule 5: an empty geometry answers with the empty result.
TEST_F(Topology, EmptyGeometriesAnswerEmpty) {
  auto empty = Create<IGeometry>(CLSID_Polygon);
  auto other = MakePolygon({Square(0, 0, 1)});
  auto topo = Query<ITopologicalOperator>(empty.p);
  CComPtr<IGeometry> r;
  ASSERT_EQ(topo->Intersect(other, veskGeometry2Dimension, &r), S_OK);
  EXPECT_TRUE(IsEmpty(r));
  r.Release();
  ASSERT_EQ(topo->Union(other, &r), S_OK);
  // A union with an empty operand is the other operand, so the unit square comes back with area 1.
  EXPECT_NEAR(Area(r), 1, 1e-12);
  r.Release();
  ASSERT_EQ(topo->Buffer(5, &r), S_OK);
  EXPECT_TRUE(IsEmpty(r));
  r.Release();
  ASSERT_EQ(topo->ConvexHull(&r), S_OK);
  EXPECT_TRUE(IsEmpty(r));
  r.Release();
  ASSERT_EQ(topo->get_Boundary(&r), S_OK);
  EXPECT_TRUE(IsEmpty(r));
  VARIANT_BOOL simple = VARIANT_FALSE;
  ASSERT_EQ(topo->get_IsSimple(&simple), S_OK);
  // Nothing in an empty geometry can break the rules for simple geometry, so it counts as simple
  // and Simplify succeeds.
  EXPECT_EQ(simple, VARIANT_TRUE);
  EXPECT_EQ(topo->Simplify(), S_OK);

  EXPECT_EQ(Area(empty), 0);
  EXPECT_EQ(Length(empty), 0);
  auto poly = Query<IPolygon>(empty.p);
  LONG n = -1;
  ASSERT_EQ(poly->get_ExteriorRingCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(poly->SimplifyPreserveFromTo(), S_OK);

  CComPtr<IEnvelope> env;
  ASSERT_EQ(empty->get_Envelope(&env), S_OK);
  // Envelope, centroid and label point are returned as empty objects with S_OK. Callers test them
  // for emptiness, not for null.
  EXPECT_TRUE(IsEmpty(Query<IGeometry>(env.p)));
  CComPtr<IPoint> c;
  ASSERT_EQ(Query<IArea>(empty.p)->get_Centroid(&c), S_OK);
  EXPECT_TRUE(IsEmpty(Query<IGeometry>(c.p)));
  c.Release();
  ASSERT_EQ(Query<IArea>(empty.p)->get_LabelPoint(&c), S_OK);
  EXPECT_TRUE(IsEmpty(Query<IGeometry>(c.p)));

  // Starts at (3, 3) so that the emptiness checked below must come from QueryNearestPoint, which
  // has to clear the caller's point.
  auto nearest = MakePoint(3, 3);
  ASSERT_EQ(Query<IProximityOperator>(empty.p)->QueryNearestPoint(MakePoint(1, 1), veskNoExtension, nearest), S_OK);
  EXPECT_TRUE(IsEmpty(Query<IGeometry>(nearest.p)));

  auto pc = Query<IPointCollection>(empty.p);
  ASSERT_EQ(pc->get_PointCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  CComPtr<IPoint> pt;
  // With zero points even index 0 is out of range. Asking for a point by index is an error, while
  // the enumerator reports its end with S_FALSE and a null point.
  EXPECT_EQ(pc->get_Point(0, &pt), E_INVALIDARG);
  CComPtr<IEnumVertex> ev;
  ASSERT_EQ(pc->get_EnumVertices(&ev), S_OK);
  LONG part, vertex;
  EXPECT_EQ(ev->Next(&pt, &part, &vertex), S_FALSE);
  EXPECT_FALSE(pt);
  auto sc = Query<ISegmentCollection>(empty.p);
  ASSERT_EQ(sc->get_SegmentCount(&n), S_OK);
  EXPECT_EQ(n, 0);

  // An empty point: NaN coordinates, no crash.
  auto p = Create<IPoint>(CLSID_Point);
  double x = 0, y = 0;
  ASSERT_EQ(p->QueryCoords(&x, &y), S_OK);
  EXPECT_TRUE(std::isnan(x) && std::isnan(y));
  double d = -1;
  ASSERT_EQ(Query<IProximityOperator>(p.p)->ReturnDistance(other, &d), S_OK);
  // The distance from an empty geometry is 0 with S_OK, so a caller must check for emptiness
  // before reading 0 as contact.
  EXPECT_EQ(d, 0);
}

TEST_F(Topology, Transform2D) {
  // The images of (2, 1) by hand: the move adds (3, -2). About (1, 1) the offset is (1, 0), which
  // the counterclockwise quarter turn makes (0, 1) and the scaling by 2 and 5 makes (2, 0).
  struct Case {
    const char* what;
    int op;
    WKSPoint expected;  // image of (2, 1)
  } cases[] = {
      {"move", 0, {5, -1}},
      {"rotate a quarter turn about (1, 1)", 1, {1, 2}},
      {"scale about (1, 1)", 2, {3, 1}},
      {"affine transformation", 3, {-2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The transformation changes the polyline in place, so each row needs a new one.
    auto l = MakePolyline({{{2, 1}, {3, 3}}});
    auto t = Query<ITransform2D>(l.p);
    switch (c.op) {
      case 0: ASSERT_EQ(t->Move(3, -2), S_OK); break;
      case 1: ASSERT_EQ(t->Rotate(MakePoint(1, 1), kPi / 2), S_OK); break;
      case 2: ASSERT_EQ(t->Scale(MakePoint(1, 1), 2, 5), S_OK); break;
      case 3: {
        auto a = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
        a->PutMatrix(-1, 0, 0, 0, 1, 0);  // mirror at the y axis
        VARIANT_BOOL reflective = VARIANT_FALSE;
        a->get_IsReflective(&reflective);
        // Negating x alone gives a determinant of -1, which is what makes the transformation
        // reflective.
        EXPECT_EQ(reflective, VARIANT_TRUE);
        ASSERT_EQ(t->Transform(veskTransformForward, Query<ITransformation>(a.p)), S_OK);
        break;
      }
    }
    Parts parts = ReadParts(l);
    EXPECT_NEAR(parts[0][0].X, c.expected.X, 1e-12);
    EXPECT_NEAR(parts[0][0].Y, c.expected.Y, 1e-12);
  }
  auto l = MakePolyline({{{2, 1}, {3, 3}}});
  EXPECT_EQ(Query<ITransform2D>(l.p)->Rotate(nullptr, 1), E_INVALIDARG);
}

// A plain copy of the error fields, valid after the COM error object is gone. The defaults, empty
// strings and GUID_NULL, mean that no error was recorded.
struct ErrorRecord {
  std::wstring text, source;
  GUID iid = GUID_NULL;
};

// The thread's error information after a call (empty when there is none).
ErrorRecord TakeError() {
  ErrorRecord r;
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears the slot, so each record can be
  // read only once. A second call without a new failure gives the empty record.
  if (GetErrorInfo(0, &info) != S_OK || !info) return r;
  CComBSTR text, source;
  info->GetDescription(&text);
  info->GetSource(&source);
  info->GetGUID(&r.iid);
  // A null BSTR is a legal empty string, but constructing a std::wstring from a null pointer is
  // undefined, so null leaves the field empty.
  if (text.m_str) r.text = text.m_str;
  if (source.m_str) r.source = source.m_str;
  return r;
}

// A failure inside GEOS or PROJ reaches the caller in the library's words.
TEST_F(Topology, LibraryFailuresCarryTheLibrarysMessage) {
  // Clears whatever an earlier call left on this thread, so that the record read below belongs to
  // this Project call.
  SetErrorInfo(0, nullptr);
  auto beyondThePole = MakePoint(0, 91, SystemByCode(4326));
  EXPECT_EQ(E_FAIL, beyondThePole->Project(SystemByCode(3857)));
  ErrorRecord e = TakeError();
  EXPECT_EQ(L"Invalid coordinate", e.text);  // PROJ's text for its error number
  EXPECT_EQ(L"veskGeometry", e.source);
  EXPECT_TRUE(InlineIsEqualGUID(__uuidof(IGeometry), e.iid));
  double x = 0, y = 0;
  beyondThePole->QueryCoords(&x, &y);
  // A failed projection must leave the point as it was, at (0, 91).
  EXPECT_EQ(0, x);
  EXPECT_EQ(91, y);

  // GEOS refuses a vertex that is not a number.
  const double inf = std::numeric_limits<double>::infinity();
  auto broken = MakePolygon({{{0, 0}, {inf, 10}, {10, 0}, {0, 0}}});
  VARIANT_BOOL touches = VARIANT_FALSE;
  EXPECT_EQ(E_FAIL, Query<IRelationalOperator>(broken.p)->Touches(MakePolygon({Square(2, 2, 4)}), &touches));
  e = TakeError();
  // Only a fragment is matched, so the rest of the GEOS message may vary. The narrowed copy is
  // there to print the text if the match fails.
  EXPECT_NE(std::wstring::npos, e.text.find(L"NaN/Inf")) << std::string(e.text.begin(), e.text.end());
  EXPECT_TRUE(InlineIsEqualGUID(__uuidof(IRelationalOperator), e.iid));

  // A failure of our own, outside the libraries, carries no library text.
  SetErrorInfo(0, nullptr);
  auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
  EXPECT_TRUE(FAILED(MakePoint(10, 20, SystemByCode(4326))->Project(unknown)));
  // The slot was cleared just before, so any text found here would have been set by the failed
  // call itself.
  EXPECT_EQ(L"", TakeError().text);
}

}  // namespace
