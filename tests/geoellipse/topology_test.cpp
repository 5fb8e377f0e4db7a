// Topology with another ellipse and with platform polygons; Buffer,
// ConvexHull and the transforms.
#include "geoellipse_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace geoellipse_test;

namespace {

// Uses EXPECT, not ASSERT, because the ASSERT macros return without a value and so cannot stand in
// a function that has a result. Some tests below compare the returned pointer with SameObject to
// learn whether the ellipse built a new outline or kept the one it had.
CComPtr<IPolygon> Outline(IGeoEllipse* e) {
  CComPtr<IPolygon> p;
  EXPECT_EQ(S_OK, e->get_Polygon(&p));
  return p;
}

// Clones through IClone, so an operation runs on a separate plain polygon and leaves the outline
// answered by the ellipse alone.
CComPtr<IGeometry> Copy(IUnknown* g) {
  CComPtr<IClone> c;
  EXPECT_EQ(S_OK, As<IClone>(g)->Clone(&c));
  return As<IGeometry>(c);
}

// Starts from veskGeometryNull, so that a failed call leaves a value that does not pass for one of
// the expected types.
veskGeometryType TypeOf(IUnknown* g) {
  veskGeometryType t = veskGeometryNull;
  EXPECT_EQ(S_OK, As<IGeometry>(g)->get_GeometryType(&t));
  return t;
}

// Returns void because ASSERT needs it. A failed ASSERT leaves only this helper, not the calling
// test, and x and y keep what the caller put in them; that is why callers set both to 0 first.
void Origin(IGeoEllipse* e, double* x, double* y) {
  CComPtr<IPoint> o;
  ASSERT_EQ(S_OK, e->get_Origin(&o));
  ASSERT_TRUE(o);
  o->QueryCoords(x, y);
}

// Two overlapping ellipses in UTM zone 32N, so that areas are in square metres.
struct Pair {
  CComPtr<IGeoEllipse> a, b;
};
// The centres lie 0.2 degrees of longitude apart, about 14.3 km at latitude 50. That is less than
// the two reaches together, so the ellipses overlap, yet each also sticks out beyond the other.
// Intersection and both differences therefore have an area of their own. Both ellipses are
// projected to the same system, so their coordinates can be compared directly.
Pair Overlapping() {
  Pair p{MakeEllipse(9.0, 50.0, 20000, 10000, 0, 72), MakeEllipse(9.2, 50.0, 15000, 15000, 45, 72)};
  EXPECT_EQ(S_OK, As<IGeometry>(p.a)->Project(SpatialReference(32632)));
  EXPECT_EQ(S_OK, As<IGeometry>(p.b)->Project(SpatialReference(32632)));
  return p;
}

TEST(GeoEllipseTopology, WithAnotherEllipseTheOutlinesAreCombined) {
  struct Case {
    const char* name;
    // One signature for the four operations, so that the same call can run first on the ellipses
    // and then on copies of their outlines. Intersect fixes its extra dimension argument inside
    // the lambda.
    std::function<HRESULT(ITopologicalOperator*, IGeometry*, IGeometry**)> call;
  } cases[] = {
      {"Intersect",
       [](ITopologicalOperator* t, IGeometry* o, IGeometry** r) { return t->Intersect(o, veskGeometry2Dimension, r); }},
      {"Union", [](ITopologicalOperator* t, IGeometry* o, IGeometry** r) { return t->Union(o, r); }},
      {"Difference", [](ITopologicalOperator* t, IGeometry* o, IGeometry** r) { return t->Difference(o, r); }},
      {"SymmetricDifference",
       [](ITopologicalOperator* t, IGeometry* o, IGeometry** r) { return t->SymmetricDifference(o, r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair in each round keeps whatever one operation does to its operands away from the
    // next.
    Pair p = Overlapping();
    CComPtr<IGeometry> got;
    ASSERT_EQ(S_OK, c.call(As<ITopologicalOperator>(p.a), As<IGeometry>(p.b), &got));
    ASSERT_TRUE(got);
    EXPECT_EQ(veskGeometryPolygon, TypeOf(got));
    // The same operation on copies of the two generated outlines.
    CComPtr<IGeometry> oa = Copy(Outline(p.a)), ob = Copy(Outline(p.b));
    CComPtr<IGeometry> want;
    ASSERT_EQ(S_OK, c.call(As<ITopologicalOperator>(oa), ob, &want));
    // The tolerance is relative: an area of 3e8 square metres may differ by 300. With an expected
    // area of 0 it would shrink to 0 and two empty results would agree, so the next line also
    // demands more than one square kilometre.
    EXPECT_NEAR(PlanarArea(want), PlanarArea(got), 1e-6 * PlanarArea(want));
    EXPECT_GT(PlanarArea(got), 1e6);
  }
}

TEST(GeoEllipseTopology, WithAPlatformPolygonTheOutlineIsTheOperand) {
  Pair p = Overlapping();
  // A square of 20 km around the second ellipse's centre.
  double x = 0, y = 0;
  // The origin comes in metres because Overlapping has projected the ellipse, so adding and
  // subtracting 10000 gives the 20 km side.
  Origin(p.b, &x, &y);
  CComPtr<IPolygon> square =
      MakePolygon({{x - 10000, y - 10000}, {x - 10000, y + 10000}, {x + 10000, y + 10000}, {x + 10000, y - 10000}},
                  SpatialReference(32632));
  CComPtr<IGeometry> got, want;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(p.a)->Intersect(As<IGeometry>(square), veskGeometry2Dimension, &got));
  ASSERT_EQ(
      S_OK,
      As<ITopologicalOperator>(Copy(Outline(p.a)))->Intersect(As<IGeometry>(square), veskGeometry2Dimension, &want));
  EXPECT_NEAR(PlanarArea(want), PlanarArea(got), 1e-6 * PlanarArea(want));
  // And the platform polygon takes the ellipse as its operand, read through its interfaces.
  CComPtr<IGeometry> reverse;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(square)->Intersect(As<IGeometry>(p.a), veskGeometry2Dimension, &reverse));
  EXPECT_NEAR(PlanarArea(want), PlanarArea(reverse), 1e-6 * PlanarArea(want));
  // Starts at -1, so the 0 expected below must have been written by the call. The square's west
  // side lies about 4.3 km east of the first ellipse's centre and so inside that ellipse, which
  // makes the distance zero.
  double d = -1;
  ASSERT_EQ(S_OK, As<IProximityOperator>(p.a)->ReturnDistance(As<IGeometry>(square), &d));
  EXPECT_EQ(0.0, d);
}

TEST(GeoEllipseTopology, DistanceBetweenTwoEllipsesIsThatOfTheirOutlines) {
  // These ellipses stay in geographic coordinates and are small: the centres are about 14.3 km
  // apart, while the semi-axes are at most 2 km and 1.5 km. The outlines cannot touch, so the
  // distance has to be positive; without that last check two zeros would agree as well.
  CComPtr<IGeoEllipse> a = MakeEllipse(9.0, 50.0, 2000, 1000, 0, 72);
  CComPtr<IGeoEllipse> b = MakeEllipse(9.2, 50.0, 1500, 1500, 0, 72);
  double d = 0;
  ASSERT_EQ(S_OK, As<IProximityOperator>(a)->ReturnDistance(As<IGeometry>(b), &d));
  double want = 0;
  ASSERT_EQ(S_OK, As<IProximityOperator>(Copy(Outline(a)))->ReturnDistance(Copy(Outline(b)), &want));
  EXPECT_NEAR(want, d, 1e-12);
  EXPECT_GT(d, 0.0);
}

TEST(GeoEllipseTopology, EmptyEllipseAnswers) {
  CComPtr<ITopologicalOperator> t = As<ITopologicalOperator>(NewEllipse());
  CComPtr<IGeoEllipse> full = MakeEllipse(10, 50, 1000, 400, 30, 40);
  CComPtr<IGeometry> other = As<IGeometry>(full);
  // The dimension asked for decides the type of the empty result. The last two rows are refused
  // with E_FAIL, and their type is not compared.
  struct DimensionCase {
    veskGeometryDimension dimension;
    HRESULT hr;
    veskGeometryType type;
  } dims[] = {{veskGeometry0Dimension, S_OK, veskGeometryMultipoint},
              {veskGeometry1Dimension, S_OK, veskGeometryPolyline},
              {veskGeometry2Dimension, S_OK, veskGeometryPolygon},
              {veskGeometry25Dimension, E_FAIL, veskGeometryNull},
              {veskGeometry3Dimension, E_FAIL, veskGeometryNull}};
  for (const DimensionCase& c : dims) {
    SCOPED_TRACE(int(c.dimension));
    CComPtr<IGeometry> r;
    EXPECT_EQ(c.hr, t->Intersect(other, c.dimension, &r));
    if (c.hr == S_OK) {
      EXPECT_EQ(c.type, TypeOf(r));
      VARIANT_BOOL empty = VARIANT_FALSE;
      r->get_IsEmpty(&empty);
      EXPECT_EQ(VARIANT_TRUE, empty);
    }
  }
  // Union and SymmetricDifference: a copy of the other, made by the other (so again an ellipse).
  for (int symmetric = 0; symmetric < 2; ++symmetric) {
    CComPtr<IGeometry> r;
    EXPECT_EQ(S_OK, symmetric ? t->SymmetricDifference(other, &r) : t->Union(other, &r));
    EXPECT_EQ(260, int(TypeOf(r)));
    // The result must be another object with equal content, so that a caller can change it without
    // changing the operand.
    EXPECT_FALSE(SameObject(r, other));
    VARIANT_BOOL equal = VARIANT_FALSE;
    As<IClone>(r)->IsEqual(As<IClone>(other), &equal);
    EXPECT_EQ(VARIANT_TRUE, equal);
  }
  CComPtr<IGeometry> r, left, right;
  EXPECT_EQ(S_OK, t->Difference(other, &r));
  EXPECT_EQ(veskGeometryPolygon, TypeOf(r));
  CComPtr<IPolyline> cutter;
  ASSERT_EQ(S_OK, cutter.CoCreateInstance(CLSID_Polyline, nullptr, CLSCTX_INPROC_SERVER));
  // The cutter has no vertices, but Cut on an empty ellipse still succeeds and fills both sides.
  // They must be two objects, or a change to the left one would show in the right one.
  EXPECT_EQ(S_OK, t->Cut(cutter, &left, &right));
  EXPECT_EQ(veskGeometryPolygon, TypeOf(left));
  EXPECT_EQ(veskGeometryPolygon, TypeOf(right));
  EXPECT_FALSE(SameObject(left, right));
  double d = 0;
  // There is no distance to an empty shape, so the call fails and does not answer 0, which would
  // mean touching.
  EXPECT_EQ(E_FAIL, As<IProximityOperator>(t)->ReturnDistance(other, &d));
  // A null operand is an error even for an empty ellipse; it is not treated as an empty geometry.
  EXPECT_EQ(E_POINTER, t->Union(nullptr, &r));
  // A non-empty ellipse against an empty one: the empty one's answers.
  CComPtr<IGeometry> u;
  // With the roles swapped the result is a plain polygon, whereas the empty ellipse above answered
  // with an ellipse.
  EXPECT_EQ(S_OK, As<ITopologicalOperator>(full)->Union(As<IGeometry>(t), &u));
  EXPECT_EQ(veskGeometryPolygon, TypeOf(u));
  // The ellipse is in degrees here, so its planar area is only about 1.6e-4 and an absolute
  // tolerance can be this small.
  EXPECT_NEAR(PlanarArea(Outline(full)), PlanarArea(u), 1e-15);
  EXPECT_EQ(E_FAIL, As<IProximityOperator>(full)->ReturnDistance(As<IGeometry>(t), &d));
}

TEST(GeoEllipseTopology, BufferEnlargesBothSemiAxes) {
  struct Case {
    const char* name;
    double distance;
    HRESULT hr;
    // Expected semi-axes, each the old one plus the distance: 1000 + 250 = 1250 and 400 + 250 =
    // 650. The shorter axis sets the limit inwards: -300 leaves 100, while -400 leaves 0 and is
    // refused although the longer axis would still have 600. Refused rows do not reach the
    // comparison of these two fields.
    double axisX, axisY;
  } cases[] = {
      {"outwards", 250, S_OK, 1250, 650},
      {"inwards", -300, S_OK, 700, 100},
      {"nothing", 0, S_OK, 1000, 400},
      // A buffer that would take a semi-axis to zero or past it is refused:
      // stored as its magnitude it would make that axis grow.
      {"to zero", -400, E_INVALIDARG, 0, 0},
      {"past zero", -1500, E_INVALIDARG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
    CComPtr<IGeometry> b;
    ASSERT_EQ(c.hr, As<ITopologicalOperator>(e)->Buffer(c.distance, &b));
    double x = 0, y = 0;
    // The source is read back in every round, the refused ones included, because Buffer must leave
    // it as it was.
    e->get_AxisX(&x);
    e->get_AxisY(&y);
    EXPECT_EQ(1000.0, x);
    EXPECT_EQ(400.0, y);
    if (c.hr != S_OK) {
      EXPECT_FALSE(b);
      continue;
    }
    EXPECT_EQ(260, int(TypeOf(b)));
    // The buffer is again an ellipse with changed semi-axes, not the exact offset curve, which for
    // unequal axes is no ellipse. Rotation, point count and origin have to carry over unchanged.
    CComPtr<IGeoEllipse> g = As<IGeoEllipse>(b);
    g->get_AxisX(&x);
    g->get_AxisY(&y);
    EXPECT_EQ(c.axisX, x);
    EXPECT_EQ(c.axisY, y);
    double r = 0;
    LONG n = 0;
    g->get_Rotation(&r);
    g->get_GeoEllipsePointCount(&n);
    EXPECT_EQ(30.0, r);
    EXPECT_EQ(40, n);
    double ox = 0, oy = 0;
    Origin(g, &ox, &oy);
    EXPECT_EQ(10.0, ox);
    EXPECT_EQ(50.0, oy);
  }
  // The buffer of an empty ellipse is empty too.
  CComPtr<IGeometry> b;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(NewEllipse())->Buffer(50, &b));
  VARIANT_BOOL empty = VARIANT_FALSE;
  b->get_IsEmpty(&empty);
  EXPECT_EQ(VARIANT_TRUE, empty);
}

TEST(GeoEllipseTopology, ConvexHullIsAnIndependentEqualEllipse) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  CComPtr<IGeometry> h;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(e)->ConvexHull(&h));
  VARIANT_BOOL equal = VARIANT_FALSE;
  As<IClone>(e)->IsEqual(As<IClone>(h), &equal);
  EXPECT_EQ(VARIANT_TRUE, equal);
  // Equal content alone could also come from one shared object. Changing the hull and then finding
  // the source's axis still at 1000 shows that their state is separate.
  As<IGeoEllipse>(h)->put_AxisX(5);
  double x = 0;
  e->get_AxisX(&x);
  EXPECT_EQ(1000.0, x);
}

TEST(GeoEllipseTransform, MoveShiftsTheOriginAndTheOutline) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  // Projected first, so that the move of 100 is in metres and not in degrees.
  ASSERT_EQ(S_OK, As<IGeometry>(e)->Project(SpatialReference(32632)));
  double x0 = 0, y0 = 0;
  Origin(e, &x0, &y0);
  // Held across the move on purpose: while this reference lives, its address cannot be used again
  // for the new outline, so the SameObject check below is reliable.
  CComPtr<IPolygon> before = Outline(e);
  ASSERT_EQ(S_OK, As<ITransform2D>(e)->Move(100, 0));
  double x1 = 0, y1 = 0;
  Origin(e, &x1, &y1);
  EXPECT_NEAR(x0 + 100, x1, 1e-9);
  EXPECT_NEAR(y0, y1, 1e-9);
  CComPtr<IPolygon> after = Outline(e);
  EXPECT_FALSE(SameObject(before, after));
  CComPtr<IPoint> c;
  ASSERT_EQ(S_OK, As<IArea>(e)->get_Centroid(&c));
  // The outline was generated around the moved origin, not shifted.
  CComPtr<IGeoEllipse> fresh = NewEllipse();
  CComPtr<IPoint> o;
  e->get_Origin(&o);
  fresh->put_Origin(o);
  // These four values repeat the arguments of MakeEllipse above and must change together with
  // them, or the vertices will not match.
  fresh->put_AxisX(1000);
  fresh->put_AxisY(400);
  fresh->put_Rotation(30);
  fresh->put_GeoEllipsePointCount(40);
  const std::vector<WKSPoint> got = Vertices(after), want = Vertices(Outline(fresh));
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(want[i].X, got[i].X, 1e-6);
    EXPECT_NEAR(want[i].Y, got[i].Y, 1e-6);
  }
}

TEST(GeoEllipseTransform, MoveVectorReadsACopyOfTheLine) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  ASSERT_EQ(S_OK, As<IGeometry>(e)->Project(SpatialReference(32632)));
  CComPtr<ISpatialReference> utm = SpatialReference(32632);
  double x0 = 0, y0 = 0;
  Origin(e, &x0, &y0);
  CComPtr<ILine> line;
  ASSERT_EQ(S_OK, line.CoCreateInstance(CLSID_Line, nullptr, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, line->PutCoords(MakePoint(10, 20, utm), MakePoint(13, 24, utm)));
  line->putref_SpatialReference(utm);
  // Only the difference of the end points counts, not where the line lies: (13 - 10, 24 - 20)
  // moves the origin by (3, 4).
  ASSERT_EQ(S_OK, As<ITransform2D>(e)->MoveVector(line));
  double x1 = 0, y1 = 0;
  Origin(e, &x1, &y1);
  EXPECT_NEAR(x0 + 3, x1, 1e-9);
  EXPECT_NEAR(y0 + 4, y1, 1e-9);

  // A line in another reference is projected for reading; the caller's line stays in its own.
  CComPtr<ISpatialReference> wgs84 = SpatialReference(4326);
  CComPtr<IPoint> from = MakePoint(10, 50, wgs84), to = MakePoint(10, 50, wgs84);
  ASSERT_EQ(S_OK, from->Project(utm));
  ASSERT_EQ(S_OK, to->Project(utm));
  double fx, fy, tx, ty;
  from->QueryCoords(&fx, &fy);
  to->QueryCoords(&tx, &ty);
  // The 500 metres are added in UTM and the point is then projected back, because a step due east
  // on the grid generally changes latitude as well as longitude.
  to->PutCoords(tx + 500, ty);
  ASSERT_EQ(S_OK, to->Project(wgs84));
  CComPtr<ILine> geographic;
  ASSERT_EQ(S_OK, geographic.CoCreateInstance(CLSID_Line, nullptr, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, geographic->PutCoords(MakePoint(10, 50, wgs84), to));
  geographic->putref_SpatialReference(wgs84);
  ASSERT_EQ(S_OK, As<ITransform2D>(e)->MoveVector(geographic));
  double x2 = 0, y2 = 0;
  Origin(e, &x2, &y2);
  EXPECT_NEAR(x1 + 500, x2, 1e-6);
  EXPECT_NEAR(y1, y2, 1e-6);
  CComPtr<ISpatialReference> lineSR;
  // The line still has code 4326 and starts at exactly (10, 50), which it would not if MoveVector
  // had projected the line it was given.
  geographic->get_SpatialReference(&lineSR);
  LONG code = 0;
  lineSR->get_FactoryCode(&code);
  EXPECT_EQ(4326, code);
  CComPtr<IPoint> start;
  geographic->get_FromPoint(&start);
  double sx = 0, sy = 0;
  start->QueryCoords(&sx, &sy);
  EXPECT_EQ(10.0, sx);
  EXPECT_EQ(50.0, sy);

  EXPECT_EQ(E_INVALIDARG, As<ITransform2D>(e)->MoveVector(nullptr));
}

TEST(GeoEllipseTransform, RotateTurnsTheOriginAndLowersTheRotation) {
  struct Case {
    const char* name;
    double pivotX, pivotY;  // offset from the origin, metres
    // In radians, counter-clockwise, while the rotation is in degrees clockwise, hence the
    // subtraction: 30 - 90 = -60, which is not wrapped to 300. For the pivot 100 m east, the
    // origin lies at (-100, 0) from it, turns to (0, -100) and so moves by (100, -100).
    double angle;
    double rotation;  // expected, degrees clockwise
    double dx, dy;    // expected move of the origin
  } cases[] = {
      {"quarter turn about the origin", 0, 0, M_PI / 2, -60, 0, 0},
      {"quarter turn about a point east", 100, 0, M_PI / 2, -60, 100, -100},
      {"no turn", 100, 0, 0, 30, 0, 0},
      {"one radian", 0, 0, 1, 30 - 57.29577951308232, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
    ASSERT_EQ(S_OK, As<IGeometry>(e)->Project(SpatialReference(32632)));
    double x0 = 0, y0 = 0;
    Origin(e, &x0, &y0);
    CComPtr<IPoint> pivot = MakePoint(x0 + c.pivotX, y0 + c.pivotY, SpatialReference(32632));
    ASSERT_EQ(S_OK, As<ITransform2D>(e)->Rotate(pivot, c.angle));
    double r = 0, x1 = 0, y1 = 0;
    e->get_Rotation(&r);
    EXPECT_NEAR(c.rotation, r, 1e-12);
    Origin(e, &x1, &y1);
    EXPECT_NEAR(x0 + c.dx, x1, 1e-6);
    EXPECT_NEAR(y0 + c.dy, y1, 1e-6);
  }
}

TEST(GeoEllipseTransform, RotateTakesThePivotInTheOriginsReference) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  ASSERT_EQ(S_OK, As<IGeometry>(e)->Project(SpatialReference(32632)));
  double x0 = 0, y0 = 0;
  Origin(e, &x0, &y0);
  // The origin itself, given in WGS 84: the origin stays where it is.
  CComPtr<IPoint> pivot = MakePoint(10, 50, SpatialReference(4326));
  // Once projected, the pivot coincides with the origin, so the turn has nothing to move. Reading
  // 10 and 50 as metres would swing the origin thousands of kilometres away.
  ASSERT_EQ(S_OK, As<ITransform2D>(e)->Rotate(pivot, M_PI / 2));
  double x1 = 0, y1 = 0;
  Origin(e, &x1, &y1);
  EXPECT_NEAR(x0, x1, 1e-6);
  EXPECT_NEAR(y0, y1, 1e-6);
  double px = 0, py = 0;
  pivot->QueryCoords(&px, &py);
  EXPECT_EQ(10.0, px);
  EXPECT_EQ(50.0, py);
}

// An origin that has no place in the base system (an empty point) is still
// held and moved; the builder answers S_FALSE and nothing else changes.
TEST(GeoEllipseTransform, AnOriginWithoutAPlaceMovesWithoutDroppingTheOutline) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  CComPtr<IPolygon> before = Outline(e);
  CComPtr<IPoint> nowhere;
  ASSERT_EQ(S_OK, nowhere.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_FALSE, e->put_Origin(nowhere));
  EXPECT_EQ(S_FALSE, As<ITransform2D>(e)->Move(100, 0));
  EXPECT_TRUE(SameObject(before, Outline(e)));
  // Unlike Move, this answers S_OK, yet the rotation stays at 30; for an origin with a place, one
  // radian would have taken about 57.3 degrees off.
  EXPECT_EQ(S_OK, As<ITransform2D>(e)->Rotate(MakePoint(0, 0, nullptr), 1));
  double r = 0;
  e->get_Rotation(&r);
  EXPECT_EQ(30.0, r);
  EXPECT_TRUE(SameObject(before, Outline(e)));
  CComPtr<IPoint> held;
  ASSERT_EQ(S_OK, e->get_Origin(&held));
  ASSERT_TRUE(held);
  VARIANT_BOOL empty = VARIANT_FALSE;
  held->get_IsEmpty(&empty);
  // The empty point is still the origin, so the ellipse has not gone back to (10, 50), although
  // its outline is the one from before.
  EXPECT_EQ(VARIANT_TRUE, empty);
}

TEST(GeoEllipseTransform, WithoutAnOriginNothingMoves) {
  CComPtr<ITransform2D> t = As<ITransform2D>(NewEllipse());
  EXPECT_EQ(E_FAIL, t->Move(1, 1));
  CComPtr<ILine> line;
  ASSERT_EQ(S_OK, line.CoCreateInstance(CLSID_Line, nullptr, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(E_FAIL, t->MoveVector(line));
  EXPECT_EQ(E_FAIL, t->Rotate(MakePoint(0, 0, nullptr), 1));
  // A null pivot is reported as a bad argument even though the origin is missing too, so the
  // argument check wins over the missing origin.
  EXPECT_EQ(E_INVALIDARG, t->Rotate(nullptr, 1));
  // Clears the thread's error object, so that the text taken below can only come from Scale and
  // not from an earlier failure.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_NOTIMPL, t->Scale(nullptr, 2, 2));
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::Scale"));
}

}  // namespace
