// Vertices, segments, parts, curves, envelopes and copies.
#include "geometry_test_util.h"

#include <cmath>

namespace {

class Collections : public GeometryTest {};

CComVariant Index(LONG i) { return CComVariant(i); }

TEST_F(Collections, AddPointBeforeAndAfter) {
  auto path = Create<IPointCollection>(CLSID_Path);
  for (double x : {0.0, 1.0, 2.0}) ASSERT_EQ(path->AddPoint(MakePoint(x, 0), nullptr, nullptr), S_OK);
  // Positions are passed as variants. VT_ERROR is how Automation marks an argument that was left
  // out, so giving it for both positions means the same as two nulls: append.
  CComVariant before = Index(0), after = Index(1), missing;
  missing.vt = VT_ERROR;
  ASSERT_EQ(path->AddPoint(MakePoint(-1, 0), &before, nullptr), S_OK);   // -1 0 1 2
  // Index 1 refers to the list as it is now, -1 0 1 2, so the new point goes behind the 0.
  ASSERT_EQ(path->AddPoint(MakePoint(0.5, 0), nullptr, &after), S_OK);   // -1 0 0.5 1 2
  ASSERT_EQ(path->AddPoint(MakePoint(3, 0), &missing, &missing), S_OK);  // appended
  Pts pts = ReadParts(Query<IGeometry>(path.p))[0];
  std::vector<double> xs;
  for (auto& p : pts) xs.push_back(p.X);
  EXPECT_EQ(xs, (std::vector<double>{-1, 0, 0.5, 1, 2, 3}));
  // The path holds six points, so 99 is out of range and refused; the point is not simply
  // appended.
  CComVariant bad = Index(99);
  EXPECT_EQ(path->AddPoint(MakePoint(9, 9), &bad, nullptr), E_INVALIDARG);
  EXPECT_EQ(path->AddPoint(nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(Collections, VertexIndexesRunAcrossParts) {
  auto line = MakePolyline({{{0, 0}, {1, 0}}, {{5, 5}, {6, 5}, {7, 5}}});
  auto pc = Query<IPointCollection>(line.p);
  LONG n = 0;
  pc->get_PointCount(&n);
  EXPECT_EQ(n, 5);
  CComPtr<IPoint> p;
  // The first part holds indexes 0 and 1 and the second 2 to 4, so index 3 is (6, 5).
  ASSERT_EQ(pc->get_Point(3, &p), S_OK);
  double x, y;
  p->QueryCoords(&x, &y);
  EXPECT_EQ(x, 6);
  // The range crosses the border between the parts and takes one vertex from each. The first part
  // stays, although a single vertex is left in it.
  ASSERT_EQ(pc->RemovePoints(1, 2), S_OK);  // (1,0) and (5,5)
  Parts parts = ReadParts(line);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 1u);
  EXPECT_EQ(parts[1].size(), 2u);
  WKSPoint w{};
  // Three vertices remain, so five from index 2 would run past the end. The call must refuse the
  // whole range, as the buffer has room for one point only.
  EXPECT_EQ(pc->QueryWKSPoints(2, 5, &w), E_INVALIDARG);
  auto target = MakePoint(0, 0);
  ASSERT_EQ(pc->QueryPoint(2, target), S_OK);
  target->QueryCoords(&x, &y);
  EXPECT_EQ(x, 7);
  ASSERT_EQ(pc->UpdatePoint(0, MakePoint(-3, -3)), S_OK);
  EXPECT_EQ(ReadParts(line)[0][0].X, -3);
}

TEST_F(Collections, SegmentsAndEnumerators) {
  auto ring = MakePolygon({Square(0, 0, 2)});
  auto sc = Query<ISegmentCollection>(ring.p);
  LONG n = 0;
  sc->get_SegmentCount(&n);
  EXPECT_EQ(n, 4);  // the closing vertex makes the fourth
  CComPtr<ISegment> s;
  // Segment 1 is the top side, from vertex 1 at (0, 2) to vertex 2 at (2, 2).
  ASSERT_EQ(sc->get_Segment(1, &s), S_OK);
  WKSPoint a, b;
  s->QueryWKSFromPoint(&a);
  s->QueryWKSToPoint(&b);
  EXPECT_EQ(a.Y, 2);
  EXPECT_EQ(b.X, 2);

  CComPtr<IEnumSegment> es;
  ASSERT_EQ(sc->get_EnumSegments(&es), S_OK);
  LONG count = 0, part, index;
  // The Release in the loop header empties the pointer before Next writes to it again; without it
  // each segment's reference would be lost.
  for (CComPtr<ISegment> seg; es->Next(&seg, &part, &index) == S_OK; seg.Release()) ++count;
  EXPECT_EQ(count, 4);

  // Only the segments near the query geometry.
  CComPtr<IEnumSegment> near;
  ASSERT_EQ(sc->get_IndexedEnumSegments(Query<IGeometry>(MakePoint(2, 1).p), &near), S_OK);
  count = 0;
  for (CComPtr<ISegment> seg; near->Next(&seg, &part, &index) == S_OK; seg.Release()) {
    ++count;
    EXPECT_EQ(index, 2);  // only the side x = 2 reaches (2, 1)
  }
  EXPECT_EQ(count, 1);

  CComPtr<IEnumVertex> ev;
  ASSERT_EQ(Query<IPointCollection>(ring.p)->get_EnumVertices(&ev), S_OK);
  count = 0;
  for (CComPtr<IPoint> p; ev->Next(&p, &part, &index) == S_OK; p.Release()) {
    EXPECT_EQ(index, count);
    ++count;
  }
  // One more than the segments, because the closing vertex is counted although it repeats the
  // first.
  EXPECT_EQ(count, 5);

  // Segments added one after another share their vertices.
  auto path = Create<ISegmentCollection>(CLSID_Path);
  ASSERT_EQ(path->AddSegment(s, nullptr, nullptr), S_OK);
  CComPtr<ISegment> s2;
  sc->get_Segment(2, &s2);
  // The first segment ends at (2, 2), where this one begins, so two segments give three points and
  // not four.
  ASSERT_EQ(path->AddSegment(s2, nullptr, nullptr), S_OK);
  LONG points = 0;
  Query<IPointCollection>(path.p)->get_PointCount(&points);
  EXPECT_EQ(points, 3);
}

TEST_F(Collections, PartsAreTheGeometrysOwn) {
  auto poly = MakePolygon({Square(0, 0, 4)});
  auto gc = Query<IGeometryCollection>(poly.p);
  CComPtr<IGeometry> ring;
  ASSERT_EQ(gc->get_Geometry(0, &ring), S_OK);
  // get_Geometry hands out the live ring, not a copy, so moving it changes the polygon.
  ASSERT_EQ(Query<ITransform2D>(ring.p)->Move(10, 0), S_OK);
  EXPECT_EQ(ReadParts(poly)[0][0].X, 10);  // the part itself was moved

  CComVariant before(0L);
  // A whole polygon is handed over, and the part count grows by one. Position 0 puts its ring in
  // front, which pushes the moved ring to index 1.
  ASSERT_EQ(gc->AddGeometry(Query<IGeometry>(MakePolygon({Square(20, 0, 1)}).p), &before, nullptr), S_OK);
  LONG n = 0;
  gc->get_GeometryCount(&n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ReadParts(poly)[0][0].X, 20);
  EXPECT_EQ(gc->RemoveGeometries(1, 5), E_INVALIDARG);
  ASSERT_EQ(gc->RemoveGeometries(0, 1), S_OK);
  // With the front ring removed, the ring moved earlier is first again and still starts at x = 10.
  EXPECT_EQ(ReadParts(poly)[0][0].X, 10);
  EXPECT_EQ(gc->AddGeometry(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(gc->AddGeometry(Query<IGeometry>(MakePoint(1, 1).p), nullptr, nullptr), E_INVALIDARG);
}

TEST_F(Collections, Curves) {
  auto line = MakePolyline({{{0, 0}, {3, 4}, {3, 10}}});
  auto curve = Query<ICurve>(line.p);
  EXPECT_NEAR(Length(line), 11, 1e-12);
  // The line is 5 + 6 = 11 long. 2.5 is half of the first segment, and the ratio 0.5 means 5.5,
  // half a unit into the second. 20 stops at the end when nothing may be extended. 13 goes 2
  // beyond the end, to (3, 12), and -5 goes back from the start along (3, 4), to (-3, -4).
  struct Along {
    double distance;
    bool ratio;
    veskSegmentExtension ext;
    WKSPoint at;
  } cases[] = {
      {2.5, false, veskNoExtension, {1.5, 2}},        {0.5, true, veskNoExtension, {3, 4.5}},
      {20, false, veskNoExtension, {3, 10}},          {13, false, veskExtendTangentAtTo, {3, 12}},
      {-5, false, veskExtendTangentAtFrom, {-3, -4}},
  };
  for (const Along& c : cases) {
    auto out = MakePoint(0, 0);
    ASSERT_EQ(curve->QueryPoint(c.ext, c.distance, c.ratio ? VARIANT_TRUE : VARIANT_FALSE, out), S_OK);
    double x, y;
    out->QueryCoords(&x, &y);
    EXPECT_NEAR(x, c.at.X, 1e-12) << c.distance;
    EXPECT_NEAR(y, c.at.Y, 1e-12) << c.distance;
  }
  VARIANT_BOOL closed = VARIANT_TRUE;
  curve->get_IsClosed(&closed);
  EXPECT_EQ(closed, VARIANT_FALSE);
  ASSERT_EQ(curve->ReverseOrientation(), S_OK);
  CComPtr<IPoint> from;
  ASSERT_EQ(curve->get_FromPoint(&from), S_OK);
  double x, y;
  from->QueryCoords(&x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 10);
  double along = 0, off = 0;
  VARIANT_BOOL right = VARIANT_FALSE;
  auto near = MakePoint(0, 0);
  // The line now runs from (3, 10) down to (3, 4) and on to (0, 0). The nearest point to (5, 7) is
  // (3, 7), which is 3 along and 2 off.
  ASSERT_EQ(curve->QueryPointAndDistance(veskNoExtension, MakePoint(5, 7), VARIANT_FALSE, near, &along, &off, &right),
            S_OK);
  EXPECT_NEAR(along, 3, 1e-12);
  EXPECT_NEAR(off, 2, 1e-12);
  EXPECT_EQ(right, VARIANT_FALSE);  // walking south, east is on the left
}

TEST_F(Collections, Envelope) {
  auto e = MakeEnvelope(0, 0, 4, 2);
  double w = 0, h = 0;
  e->get_Width(&w);
  e->get_Height(&h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  // Grows the envelope itself to x from -1 to 4 and y from 0 to 5.
  ASSERT_EQ(e->Union(MakeEnvelope(-1, 1, 2, 5)), S_OK);
  WKSEnvelope r;
  e->QueryWKSCoords(&r);
  EXPECT_EQ(r.XMin, -1);
  EXPECT_EQ(r.YMax, 5);
  // With VARIANT_TRUE the two numbers are factors, not distances.
  ASSERT_EQ(e->Expand(2, 0.5, VARIANT_TRUE), S_OK);  // width 5 -> 10, height 5 -> 2.5
  e->get_Width(&w);
  e->get_Height(&h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 2.5);
  ASSERT_EQ(e->CenterAt(MakePoint(100, 100)), S_OK);
  // Centring keeps the size, so the minimum is half of it away: 100 - 5 = 95 and 100 - 1.25 =
  // 98.75.
  e->QueryWKSCoords(&r);
  EXPECT_EQ(r.XMin, 95);
  EXPECT_EQ(r.YMin, 98.75);
  // The envelopes lie far apart. That is no failure: the call succeeds and leaves this envelope
  // empty.
  ASSERT_EQ(e->Intersect(MakeEnvelope(0, 0, 1, 1)), S_OK);
  EXPECT_TRUE(IsEmpty(Query<IGeometry>(e.p)));

  // The envelope of a geometry.
  CComPtr<IEnvelope> env;
  ASSERT_EQ(MakePolyline({{{1, 5}, {3, -2}}})->get_Envelope(&env), S_OK);
  env->QueryWKSCoords(&r);
  // The corners mix both vertices: the smallest x comes from the first and the smallest y from the
  // second.
  EXPECT_EQ(r.XMin, 1);
  EXPECT_EQ(r.YMin, -2);
  EXPECT_EQ(r.XMax, 3);
  EXPECT_EQ(r.YMax, 5);
}

TEST_F(Collections, ClonesAreIndependentAndCompareByContent) {
  auto wgs = SystemByCode(4326);
  struct Case {
    const char* what;
    CComPtr<IGeometry> g;
  } cases[] = {
      {"point", Query<IGeometry>(MakePoint(1, 2, wgs).p)},
      {"polyline", MakePolyline({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}, wgs)},
      {"polygon", MakePolygon({Square(0, 0, 1)}, wgs)},
      {"multipoint", MakeMultipoint({{1, 1}, {2, 2}})},
      {"envelope", Query<IGeometry>(MakeEnvelope(0, 0, 1, 1).p)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = Query<IClone>(c.g.p);
    CComPtr<IClone> copy;
    ASSERT_EQ(src->Clone(&copy), S_OK);
    VARIANT_BOOL v = VARIANT_FALSE;
    ASSERT_EQ(src->IsEqual(copy, &v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    // IsEqual compares content, while IsIdentical asks whether both are the same object; a clone
    // passes the first and fails the second.
    ASSERT_EQ(src->IsIdentical(copy, &v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    ASSERT_EQ(src->IsIdentical(src, &v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    CComPtr<ISpatialReference> a, b;
    c.g->get_SpatialReference(&a);
    Query<IGeometry>(copy.p)->get_SpatialReference(&b);
    EXPECT_EQ(a.p, b.p);  // shared, not copied
    ASSERT_EQ(Query<ITransform2D>(copy.p)->Move(5, 5), S_OK);
    ASSERT_EQ(src->IsEqual(copy, &v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);  // the source did not move
    // Copies the moved content back into the source, so the two are equal again.
    ASSERT_EQ(src->Assign(copy), S_OK);
    ASSERT_EQ(src->IsEqual(copy, &v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
  }
  // Assign from another kind changes nothing.
  auto poly = Query<IClone>(MakePolygon({Square(0, 0, 1)}).p);
  EXPECT_EQ(poly->Assign(Query<IClone>(MakePoint(1, 1).p)), S_FALSE);
  EXPECT_NEAR(Area(Query<IGeometry>(poly.p)), 1, 0);
}

TEST_F(Collections, RingsOfAPolygon) {
  // Two islands, the first with a lake holding an islet.
  auto poly = MakePolygon({Square(0, 0, 10), Square(20, 0, 2)});
  auto gc = Query<IGeometryCollection>(poly.p);
  auto lake = MakePolygon({Square(2, 2, 6)});
  auto islet = MakePolygon({Square(4, 4, 2)});
  ASSERT_EQ(gc->AddGeometryCollection(Query<IGeometryCollection>(lake.p)), S_OK);
  ASSERT_EQ(gc->AddGeometryCollection(Query<IGeometryCollection>(islet.p)), S_OK);
  auto ip = Query<IPolygon2>(poly.p);
  // All four squares run in the same direction, so the lake does not yet count as a hole. This
  // call has to sort out the nesting first; only then does the area become 100 - 36 + 4 + 4 = 72.
  ASSERT_EQ(ip->SimplifyPreserveFromTo(), S_OK);
  EXPECT_NEAR(Area(poly), 100 - 36 + 4 + 4, 1e-9);

  LONG n = 0;
  ASSERT_EQ(ip->get_ExteriorRingCount(&n), S_OK);
  ASSERT_EQ(n, 3);  // the islet is an exterior ring of its own
  std::vector<IRing*> ext(static_cast<size_t>(n));
  ASSERT_EQ(ip->QueryExteriorRings(ext.data()), S_OK);
  // The query fills the array with pointers the caller has to release. The vector takes references
  // of its own, and the loop below gives the original ones back.
  std::vector<CComPtr<IRing>> hold(ext.begin(), ext.end());
  for (IRing* r : ext) r->Release();
  LONG holes = -1;
  ASSERT_EQ(ip->get_InteriorRingCount(hold[0], &holes), S_OK);
  EXPECT_EQ(holes, 1);
  IRing* inner = nullptr;
  ASSERT_EQ(ip->QueryInteriorRings(hold[0], &inner), S_OK);
  CComPtr<IRing> innerRing;
  // Attach takes over the reference that came with the pointer; an assignment would add a second
  // one that nobody releases.
  innerRing.Attach(inner);
  CComPtr<IRing> owner;
  ASSERT_EQ(ip->FindExteriorRing(innerRing, &owner), S_OK);
  EXPECT_EQ(owner.p, hold[0].p);

  IPolygon* comps[3] = {};
  ASSERT_EQ(ip->GetConnectedComponents(3, comps), S_OK);
  double areas[3];
  for (int i = 0; i < 3; ++i) {
    areas[i] = Area(Query<IGeometry>(comps[i]));
    comps[i]->Release();
  }
  // A component is an exterior ring with its own holes: 100 - 36 = 64 for the first island. The
  // islet inside the lake is a component of its own.
  EXPECT_NEAR(areas[0], 64, 1e-9);
  EXPECT_NEAR(areas[1], 4, 1e-9);
  EXPECT_NEAR(areas[2], 4, 1e-9);

  IPolygon* outer[3] = {};
  LONG returned = 0;
  VARIANT_BOOL more = VARIANT_TRUE;
  // There is room for one component only, so the call reports that more are left. Unlike a
  // connected component, an outermost one includes everything nested in it: 64 + 4 = 68.
  ASSERT_EQ(ip->GetOutermostComponents(1, &returned, outer, &more), S_OK);
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(more, VARIANT_TRUE);                            // the second island is left
  EXPECT_NEAR(Area(Query<IGeometry>(outer[0])), 68, 1e-9);  // the island with its lake and islet
  outer[0]->Release();

  // A ring that is not the polygon's own is refused.
  auto stranger = Query<IRing>(Create<IRing>(CLSID_Ring).p);
  EXPECT_EQ(ip->get_InteriorRingCount(stranger, &holes), E_INVALIDARG);
  EXPECT_EQ(ip->get_InteriorRingCount(nullptr, &holes), E_INVALIDARG);
}

TEST_F(Collections, DensifyGeneralizeNormalize) {
  auto line = MakePolyline({{{0, 0}, {10, 0}}});
  // The first argument is the greatest length a piece may have. 10 / 3 is more than three pieces,
  // so the segment is cut into four equal ones rather than three of 3 and a rest.
  ASSERT_EQ(Query<IPolycurve>(line.p)->Densify(3, 0), S_OK);
  Pts pts = ReadParts(line)[0];
  ASSERT_EQ(pts.size(), 5u);  // four pieces of 2.5
  EXPECT_EQ(pts[1].X, 2.5);
  // A greatest length of 0 would need endless pieces and is refused.
  EXPECT_EQ(Query<IPolycurve>(line.p)->Densify(0, 0), E_INVALIDARG);

  auto wiggle = MakePolyline({{{0, 0}, {1, 0.1}, {2, -0.1}, {3, 5}, {4, 0}}});
  ASSERT_EQ(Query<IPolycurve>(wiggle.p)->Generalize(0.5), S_OK);
  pts = ReadParts(wiggle)[0];
  ASSERT_EQ(pts.size(), 4u);  // (1, 0.1) lies within 0.5 of the kept line; the peak stays
  EXPECT_EQ(pts[2].X, 3);

  auto east = MakePolyline({{{170, 0}, {190, 0}, {-200, 1}}});
  // Brings longitudes into the range from -180 to 180 by whole turns: 190 - 360 = -170 and -200 +
  // 360 = 160.
  ASSERT_EQ(east->GeoNormalize(), S_OK);
  pts = ReadParts(east)[0];
  EXPECT_EQ(pts[0].X, 170);
  EXPECT_EQ(pts[1].X, -170);
  EXPECT_EQ(pts[2].X, 160);
  // Here the range starts at 0 and spans a full turn, so -170 becomes 190 again.
  ASSERT_EQ(east->GeoNormalizeFromLongitude(0), S_OK);
  EXPECT_EQ(ReadParts(east)[0][1].X, 190);
}

}  // namespace
