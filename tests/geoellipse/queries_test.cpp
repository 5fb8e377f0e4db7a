// Which operations answer themselves, which go to the generated outline and
// which are refused; the area and length of the plane ellipse; the answers of
// an empty ellipse.
#include "geoellipse_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace geoellipse_test;

namespace {

// The kind says how an operation must answer on the ellipse from Ungeneratable, which has an
// origin but no point count. Own must give S_OK, because it needs no outline. Forwarded must fail
// with something other than E_NOTIMPL, because the outline it needs cannot be made. Refused must
// give E_NOTIMPL. A row whose kind no longer fits the implementation fails the first test below.
enum Kind { Own, Forwarded, Refused };

// The empty answer of a ring operation: whatever a new empty platform polygon answers.
constexpr HRESULT c_asEmptyPolygon = HRESULT(0x7EEEEEEE);

// One row of the table that the first two tests walk. Each row carries both expectations: kind for
// an ellipse with an origin but no outline, and onEmpty for one without an origin.
struct Operation {
  // Must be spelled exactly as the method, since the first test looks for "CoGeoEllipse::" plus
  // this name in the error text. It need not be unique: QueryPoint stands in the table twice,
  // refused through ICurve and forwarded through IPointCollection.
  const char* name;
  Kind kind;
  // Compared exactly, unlike the failure of a Forwarded row. Refused rows carry E_NOTIMPL here
  // too, so being empty does not turn a refusal into a success.
  HRESULT onEmpty;  // the answer of a new ellipse without an origin
  // Takes a plain IUnknown so that the same call can run on the ellipse and on a platform polygon,
  // which is how the c_asEmptyPolygon rows get their expected value.
  std::function<HRESULT(IUnknown*)> call;
};

// Turns a lambda over one interface into the common signature of the table. Q is named by the
// caller and F is deduced; std::function is needed because each lambda has a type of its own and a
// vector holds only one.
template <class Q, class F>
std::function<HRESULT(IUnknown*)> On(F f) {
  // The temporary that As returns lives until the whole return expression is done, so its raw
  // pointer p stays usable while f runs. Storing p and calling f in a later statement would lose
  // that guarantee.
  return [f](IUnknown* u) { return f(As<Q>(u).p); };
}

// The factories check with EXPECT_EQ because the ASSERT macros return void and do not compile in a
// function that returns a value. After a failed creation the test is marked as failed but goes on
// with a null pointer.
CComPtr<IEnvelope> NewEnvelope() {
  CComPtr<IEnvelope> e;
  EXPECT_EQ(S_OK, e.CoCreateInstance(CLSID_Envelope, nullptr, CLSCTX_INPROC_SERVER));
  return e;
}
CComPtr<IRing> NewRing() {
  CComPtr<IRing> r;
  EXPECT_EQ(S_OK, r.CoCreateInstance(CLSID_Ring, nullptr, CLSCTX_INPROC_SERVER));
  return r;
}
CComPtr<IPolyline> NewPolyline() {
  CComPtr<IPolyline> p;
  EXPECT_EQ(S_OK, p.CoCreateInstance(CLSID_Polyline, nullptr, CLSCTX_INPROC_SERVER));
  return p;
}

// Builds the whole table anew on each call. Most rows drop the values they get back and report
// only the HRESULT; the values themselves are checked in the later tests. A new interface method
// needs a row here, or a change of its kind goes unnoticed.
std::vector<Operation> Operations() {
  return {
      // IGeometry, IGeometry2, ICurve
      {"get_GeometryType", Own, S_OK, On<IGeometry>([](IGeometry* g) {
         veskGeometryType t;
         return g->get_GeometryType(&t);
       })},
      {"get_Dimension", Own, S_OK, On<IGeometry>([](IGeometry* g) {
         veskGeometryDimension d;
         return g->get_Dimension(&d);
       })},
      {"get_SpatialReference", Own, S_OK, On<IGeometry>([](IGeometry* g) {
         CComPtr<ISpatialReference> s;
         return g->get_SpatialReference(&s);
       })},
      {"putref_SpatialReference", Refused, E_NOTIMPL,
       On<IGeometry>([](IGeometry* g) { return g->putref_SpatialReference(nullptr); })},
      {"get_IsEmpty", Own, S_OK, On<IGeometry>([](IGeometry* g) {
         VARIANT_BOOL b;
         return g->get_IsEmpty(&b);
       })},
      {"SetEmpty", Refused, E_NOTIMPL, On<IGeometry>([](IGeometry* g) { return g->SetEmpty(); })},
      {"get_Envelope", Forwarded, S_OK, On<IGeometry>([](IGeometry* g) {
         CComPtr<IEnvelope> e;
         return g->get_Envelope(&e);
       })},
      {"SnapToSpatialReference", Refused, E_NOTIMPL,
       On<IGeometry>([](IGeometry* g) { return g->SnapToSpatialReference(); })},
      {"GeoNormalize", Refused, E_NOTIMPL, On<IGeometry>([](IGeometry* g) { return g->GeoNormalize(); })},
      {"GeoNormalizeFromLongitude", Refused, E_NOTIMPL,
       On<IGeometry>([](IGeometry* g) { return g->GeoNormalizeFromLongitude(0); })},
      {"ProjectEx", Refused, E_NOTIMPL,
       On<IGeometry2>([](IGeometry2* g) { return g->ProjectEx(nullptr, veskTransformForward, nullptr, 0, 0, 0); })},
      {"get_Length", Own, S_OK, On<ICurve>([](ICurve* c) {
         double d;
         return c->get_Length(&d);
       })},
      {"get_FromPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->get_FromPoint(nullptr); })},
      {"QueryTangent", Refused, E_NOTIMPL,
       On<ICurve>([](ICurve* c) { return c->QueryTangent(veskNoExtension, 0, 0, 0, nullptr); })},
      {"ReverseOrientation", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->ReverseOrientation(); })},
      {"get_IsClosed", Own, S_OK, On<ICurve>([](ICurve* c) {
         VARIANT_BOOL b;
         return c->get_IsClosed(&b);
       })},
      // IArea, IConstructCurve, IGeometryCollection, IHitTest
      {"get_Area", Own, S_OK, On<IArea>([](IArea* a) {
         double d;
         return a->get_Area(&d);
       })},
      {"get_Centroid", Own, S_OK, On<IArea>([](IArea* a) {
         CComPtr<IPoint> p;
         return a->get_Centroid(&p);
       })},
      {"get_LabelPoint", Own, S_OK, On<IArea>([](IArea* a) {
         CComPtr<IPoint> p;
         return a->get_LabelPoint(&p);
       })},
      {"QueryCentroid", Refused, E_NOTIMPL, On<IArea>([](IArea* a) { return a->QueryCentroid(nullptr); })},
      {"ConstructOffset", Refused, E_NOTIMPL,
       On<IConstructCurve>([](IConstructCurve* c) { return c->ConstructOffset(nullptr, 0, nullptr, nullptr); })},
      {"get_GeometryCount", Forwarded, S_OK, On<IGeometryCollection>([](IGeometryCollection* c) {
         LONG n;
         return c->get_GeometryCount(&n);
       })},
      {"get_Geometry", Forwarded, S_OK, On<IGeometryCollection>([](IGeometryCollection* c) {
         CComPtr<IGeometry> g;
         // The index is out of range on purpose. An empty ellipse must still answer S_OK, so its
         // emptiness is settled before the index is looked at.
         return c->get_Geometry(-3, &g);
       })},
      {"AddGeometry", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->AddGeometry(nullptr, nullptr, nullptr); })},
      {"RemoveGeometries", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->RemoveGeometries(0, 1); })},
      {"GeometriesChanged", Forwarded, S_OK,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->GeometriesChanged(); })},
      {"HitTest", Forwarded, S_OK, On<IHitTest>([](IHitTest* h) {
         CComPtr<IPoint> q = MakePoint(10, 50, nullptr);
         VARIANT_BOOL hit = VARIANT_FALSE;
         // Only the hit flag is asked for. The five other outputs are null, and the empty ellipse
         // must accept that and still return S_OK.
         return h->HitTest(q, 1, veskGeometryPartBoundary, nullptr, nullptr, nullptr, nullptr, nullptr, &hit);
       })},
      // IPointCollection, IPolycurve, ISegmentCollection, ISpatialIndex
      {"get_PointCount", Forwarded, S_OK, On<IPointCollection>([](IPointCollection* c) {
         LONG n;
         return c->get_PointCount(&n);
       })},
      {"get_Point", Forwarded, S_OK, On<IPointCollection>([](IPointCollection* c) {
         CComPtr<IPoint> p;
         return c->get_Point(0, &p);
       })},
      {"AddPoint", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->AddPoint(nullptr, nullptr, nullptr); })},
      {"get_EnumVertices", Forwarded, S_OK, On<IPointCollection>([](IPointCollection* c) {
         CComPtr<IEnumVertex> v;
         return c->get_EnumVertices(&v);
       })},
      {"QueryWKSPoints", Forwarded, E_FAIL, On<IPointCollection>([](IPointCollection* c) {
         // Room for the two points requested below. This row differs from its neighbours: an empty
         // ellipse has no coordinates to fill in and must answer E_FAIL, while get_Point answers
         // S_OK.
         WKSPoint w[2];
         return c->QueryWKSPoints(0, 2, w);
       })},
      {"SetWKSPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->SetWKSPoints(0, nullptr); })},
      {"Densify", Refused, E_NOTIMPL, On<IPolycurve>([](IPolycurve* c) { return c->Densify(1, 0); })},
      {"SplitAtPoint", Refused, E_NOTIMPL,
       On<IPolycurve>([](IPolycurve* c) { return c->SplitAtPoint(nullptr, 0, 0, nullptr, nullptr, nullptr); })},
      {"DensifyByAngle", Refused, E_NOTIMPL, On<IPolycurve2>([](IPolycurve2* c) { return c->DensifyByAngle(1, 1); })},
      {"get_SegmentCount", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         LONG n;
         return c->get_SegmentCount(&n);
       })},
      {"get_Segment", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         CComPtr<ISegment> s;
         return c->get_Segment(0, &s);
       })},
      {"get_EnumCurve", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         CComPtr<IEnumCurve> s;
         return c->get_EnumCurve(&s);
       })},
      {"HasNonLinearSegments", Own, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         VARIANT_BOOL b;
         return c->HasNonLinearSegments(&b);
       })},
      {"SetCircle", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SetCircle(nullptr, 1); })},
      {"SegmentsChanged", Forwarded, S_OK,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SegmentsChanged(); })},
      {"get_AllowIndexing", Refused, E_NOTIMPL, On<ISpatialIndex>([](ISpatialIndex* s) {
         // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a write of either value would
         // show. The check below makes sure that a refusal leaves the caller's variable alone; it
         // runs in both tests that walk the table.
         VARIANT_BOOL b = 7;
         HRESULT hr = s->get_AllowIndexing(&b);
         EXPECT_EQ(7, b);
         return hr;
       })},
      {"Invalidate", Refused, E_NOTIMPL, On<ISpatialIndex>([](ISpatialIndex* s) { return s->Invalidate(); })},
      // IPolygon, IPolygon2, IProximityOperator, ITopologicalOperator(2), ITransform2D
      {"get_ExteriorRingCount", Forwarded, S_OK, On<IPolygon>([](IPolygon* p) {
         LONG n;
         return p->get_ExteriorRingCount(&n);
       })},
      {"SimplifyPreserveFromTo", Forwarded, S_OK,
       On<IPolygon>([](IPolygon* p) { return p->SimplifyPreserveFromTo(); })},
      {"GetConnectedComponents", Forwarded, S_OK, On<IPolygon2>([](IPolygon2* p) {
         // Starts as null so that a call which fails or finds nothing leaves nothing to release. A
         // component that does come back carries a reference, which the row has to give up itself
         // because the array holds raw pointers. The other rows with raw output arrays and a
         // Release work the same way.
         IPolygon* c[1] = {};
         HRESULT hr = p->GetConnectedComponents(1, c);
         if (c[0]) c[0]->Release();
         return hr;
       })},
      {"ReturnNearestPoint", Forwarded, S_OK, On<IProximityOperator>([](IProximityOperator* p) {
         CComPtr<IPoint> n;
         return p->ReturnNearestPoint(MakePoint(10, 50, nullptr), veskNoExtension, &n);
       })},
      {"get_IsSimple", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         VARIANT_BOOL b;
         return t->get_IsSimple(&b);
       })},
      {"Simplify", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->Simplify(); })},
      {"get_Boundary", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->get_Boundary(&g);
       })},
      {"Buffer", Own, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         // Buffer and ConvexHull are Own, so they must succeed even when the outline cannot be
         // generated. Union, Intersect, Difference and Cut on the same interface are Forwarded and
         // fail in that state.
         CComPtr<IGeometry> g;
         return t->Buffer(10, &g);
       })},
      {"ConvexHull", Own, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->ConvexHull(&g);
       })},
      {"ConstructUnion", Refused, E_NOTIMPL,
       On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->ConstructUnion(nullptr); })},
      {"Clip", Refused, E_NOTIMPL, On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->Clip(nullptr); })},
      {"get_TopologyCache", Refused, E_NOTIMPL,
       On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->get_TopologyCache(nullptr); })},
      {"ClipToDomain", Refused, E_NOTIMPL,
       On<ITopologicalOperator2>([](ITopologicalOperator2* t) { return t->ClipToDomain(); })},
      {"put_IsKnownSimple", Forwarded, E_FAIL,
       On<ITopologicalOperator2>([](ITopologicalOperator2* t) { return t->put_IsKnownSimple(VARIANT_TRUE); })},
      {"Scale", Refused, E_NOTIMPL, On<ITransform2D>([](ITransform2D* t) { return t->Scale(nullptr, 2, 2); })},
      {"Transform", Refused, E_NOTIMPL,
       On<ITransform2D>([](ITransform2D* t) { return t->Transform(veskTransformForward, nullptr); })},
      // The rest of every interface, so that no operation changes its kind unnoticed.
      {"QueryEnvelope", Forwarded, S_OK, On<IGeometry>([](IGeometry* g) { return g->QueryEnvelope(NewEnvelope()); })},
      {"Project", Own, E_FAIL, On<IGeometry>([](IGeometry* g) { return g->Project(SpatialReference(4326)); })},
      {"put_FromPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->put_FromPoint(nullptr); })},
      {"QueryFromPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->QueryFromPoint(nullptr); })},
      {"get_ToPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->get_ToPoint(nullptr); })},
      {"put_ToPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->put_ToPoint(nullptr); })},
      {"QueryToPoint", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->QueryToPoint(nullptr); })},
      {"QueryPoint", Refused, E_NOTIMPL,
       On<ICurve>([](ICurve* c) { return c->QueryPoint(veskNoExtension, 0, 0, nullptr); })},
      {"QueryPointAndDistance", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) {
         return c->QueryPointAndDistance(veskNoExtension, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
       })},
      {"QueryNormal", Refused, E_NOTIMPL,
       On<ICurve>([](ICurve* c) { return c->QueryNormal(veskNoExtension, 0, 0, 0, nullptr); })},
      {"GetSubcurve", Refused, E_NOTIMPL, On<ICurve>([](ICurve* c) { return c->GetSubcurve(0, 1, 0, nullptr); })},
      {"QueryLabelPoint", Refused, E_NOTIMPL, On<IArea>([](IArea* a) { return a->QueryLabelPoint(nullptr); })},
      {"ConstructKoch", Refused, E_NOTIMPL,
       On<IConstructCurve>([](IConstructCurve* c) { return c->ConstructKoch(nullptr, nullptr, 1); })},
      {"ConstructExtended", Refused, E_NOTIMPL,
       On<IConstructCurve>([](IConstructCurve* c) { return c->ConstructExtended(nullptr, nullptr, 0, nullptr); })},
      {"QueryGeometries", Forwarded, S_OK, On<IGeometryCollection>([](IGeometryCollection* c) {
         IGeometry* g[1] = {};
         HRESULT hr = c->QueryGeometries(0, 1, g);
         if (g[0]) g[0]->Release();
         return hr;
       })},
      {"AddGeometries", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->AddGeometries(0, nullptr); })},
      {"AddGeometryCollection", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->AddGeometryCollection(nullptr); })},
      {"InsertGeometries", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->InsertGeometries(0, 0, nullptr); })},
      {"InsertGeometryCollection", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->InsertGeometryCollection(0, nullptr); })},
      {"SetGeometries", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->SetGeometries(0, nullptr); })},
      {"SetGeometryCollection", Refused, E_NOTIMPL,
       On<IGeometryCollection>([](IGeometryCollection* c) { return c->SetGeometryCollection(nullptr); })},
      {"UpdatePoint", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->UpdatePoint(0, nullptr); })},
      {"QueryPoints", Forwarded, S_OK, On<IPointCollection>([](IPointCollection* c) {
         CComPtr<IPoint> p = MakePoint(1, 1, nullptr);
         // Here the caller supplies the points to be filled. The array only borrows the pointer
         // from p, which keeps the reference, so there is no Release as there is for
         // QueryGeometries.
         IPoint* a[1] = {p};
         return c->QueryPoints(0, 1, a);
       })},
      {"InsertPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->InsertPoints(0, 0, nullptr); })},
      {"InsertPointCollection", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->InsertPointCollection(0, nullptr); })},
      {"AddPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->AddPoints(0, nullptr); })},
      {"AddPointCollection", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->AddPointCollection(nullptr); })},
      {"SetPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->SetPoints(0, nullptr); })},
      {"SetPointCollection", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->SetPointCollection(nullptr); })},
      {"RemovePoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->RemovePoints(0, 1); })},
      {"AddWKSPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->AddWKSPoints(0, nullptr); })},
      {"InsertWKSPoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->InsertWKSPoints(0, 0, nullptr); })},
      {"ReplacePoints", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->ReplacePoints(0, 0, 0, nullptr); })},
      {"ReplacePointCollection", Refused, E_NOTIMPL,
       On<IPointCollection>([](IPointCollection* c) { return c->ReplacePointCollection(0, 0, nullptr); })},
      {"QueryPoint", Forwarded, S_OK,
       On<IPointCollection>([](IPointCollection* c) { return c->QueryPoint(0, MakePoint(1, 1, nullptr)); })},
      {"Generalize", Refused, E_NOTIMPL, On<IPolycurve>([](IPolycurve* c) { return c->Generalize(1); })},
      {"Weed", Refused, E_NOTIMPL, On<IPolycurve>([](IPolycurve* c) { return c->Weed(1); })},
      {"Smooth", Refused, E_NOTIMPL, On<IPolycurve>([](IPolycurve* c) { return c->Smooth(1); })},
      {"SplitAtDistance", Refused, E_NOTIMPL,
       On<IPolycurve>([](IPolycurve* c) { return c->SplitAtDistance(0, 0, 0, nullptr, nullptr, nullptr); })},
      {"SplitAtPoints", Refused, E_NOTIMPL,
       On<IPolycurve2>([](IPolycurve2* c) { return c->SplitAtPoints(nullptr, 0, 0, 0, nullptr); })},
      {"SplitAtDistances", Refused, E_NOTIMPL,
       On<IPolycurve2>([](IPolycurve2* c) { return c->SplitAtDistances(0, nullptr, 0, 0, nullptr); })},
      {"AddSegment", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->AddSegment(nullptr, nullptr, nullptr); })},
      {"QuerySegments", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         ISegment* a[1] = {};
         HRESULT hr = c->QuerySegments(0, 1, a);
         if (a[0]) a[0]->Release();
         return hr;
       })},
      {"AddSegments", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->AddSegments(0, nullptr); })},
      {"AddSegmentCollection", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->AddSegmentCollection(nullptr); })},
      {"InsertSegments", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->InsertSegments(0, 0, nullptr); })},
      {"InsertSegmentCollection", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->InsertSegmentCollection(0, nullptr); })},
      {"InsertSegmentCollectionEx", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->InsertSegmentCollectionEx(0, 0, 0, nullptr); })},
      {"ReplaceSegments", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->ReplaceSegments(0, 0, 0, nullptr); })},
      {"ReplaceSegmentCollection", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->ReplaceSegmentCollection(0, 0, nullptr); })},
      {"RemoveSegments", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->RemoveSegments(0, 1, 0); })},
      {"SetRectangle", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SetRectangle(nullptr); })},
      {"SetSegments", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SetSegments(0, nullptr); })},
      {"SetSegmentCollection", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SetSegmentCollection(nullptr); })},
      {"get_EnumSegments", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         CComPtr<IEnumSegment> s;
         return c->get_EnumSegments(&s);
       })},
      {"get_IndexedEnumSegments", Forwarded, S_OK, On<ISegmentCollection>([](ISegmentCollection* c) {
         CComPtr<IEnumSegment> s;
         return c->get_IndexedEnumSegments(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), &s);
       })},
      {"SynchronizeEmptyAttributes", Refused, E_NOTIMPL,
       On<ISegmentCollection>([](ISegmentCollection* c) { return c->SynchronizeEmptyAttributes(); })},
      {"put_AllowIndexing", Refused, E_NOTIMPL,
       On<ISpatialIndex>([](ISpatialIndex* s) { return s->put_AllowIndexing(VARIANT_TRUE); })},
      {"FindExteriorRing", Forwarded, S_OK, On<IPolygon>([](IPolygon* p) {
         CComPtr<IRing> e;
         return p->FindExteriorRing(NewRing(), &e);
       })},
      {"QueryExteriorRings", Forwarded, S_OK, On<IPolygon>([](IPolygon* p) {
         IRing* r[1] = {};
         HRESULT hr = p->QueryExteriorRings(r);
         if (r[0]) r[0]->Release();
         return hr;
       })},
      {"get_InteriorRingCount", Forwarded, S_OK, On<IPolygon>([](IPolygon* p) {
         LONG n;
         return p->get_InteriorRingCount(NewRing(), &n);
       })},
      {"QueryInteriorRings", Forwarded, c_asEmptyPolygon, On<IPolygon>([](IPolygon* p) {
         // The ring passed in is newly created and belongs to no polygon. The answer for an empty
         // ellipse is not fixed in the table but measured on a new platform polygon by the same
         // call, so the test follows whatever the platform does.
         IRing* r[1] = {};
         return p->QueryInteriorRings(NewRing(), r);
       })},
      {"Close", Forwarded, S_OK, On<IPolygon>([](IPolygon* p) { return p->Close(); })},
      {"QueryExteriorRingsEx", Forwarded, S_OK, On<IPolygon2>([](IPolygon2* p) {
         IRing* r[1] = {};
         HRESULT hr = p->QueryExteriorRingsEx(1, r);
         if (r[0]) r[0]->Release();
         return hr;
       })},
      {"QueryInteriorRingsEx", Forwarded, c_asEmptyPolygon, On<IPolygon2>([](IPolygon2* p) {
         IRing* r[1] = {};
         return p->QueryInteriorRingsEx(NewRing(), 1, r);
       })},
      {"GetOutermostComponents", Forwarded, S_OK, On<IPolygon2>([](IPolygon2* p) {
         IPolygon* c[1] = {};
         LONG n = 0;
         VARIANT_BOOL more;
         HRESULT hr = p->GetOutermostComponents(1, &n, c, &more);
         if (c[0]) c[0]->Release();
         return hr;
       })},
      {"QueryNearestPoint", Forwarded, S_OK, On<IProximityOperator>([](IProximityOperator* p) {
         return p->QueryNearestPoint(MakePoint(10, 50, nullptr), veskNoExtension, MakePoint(0, 0, nullptr));
       })},
      {"ReturnDistance", Forwarded, E_FAIL, On<IProximityOperator>([](IProximityOperator* p) {
         double d;
         // An empty ellipse has no distance to report and must fail with E_FAIL, although
         // ReturnNearestPoint and QueryNearestPoint answer S_OK for the same point.
         return p->ReturnDistance(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), &d);
       })},
      {"get_IsKnownSimple", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         VARIANT_BOOL b;
         return t->get_IsKnownSimple(&b);
       })},
      {"Intersect", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->Intersect(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), veskGeometry2Dimension, &g);
       })},
      {"Union", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->Union(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), &g);
       })},
      {"Difference", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->Difference(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), &g);
       })},
      {"SymmetricDifference", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         CComPtr<IGeometry> g;
         return t->SymmetricDifference(CComPtr<IGeometry>(MakePoint(10, 50, nullptr)), &g);
       })},
      {"QueryClipped", Refused, E_NOTIMPL,
       On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->QueryClipped(nullptr, nullptr); })},
      {"QueryClippedDense", Refused, E_NOTIMPL,
       On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->QueryClippedDense(nullptr, 1, nullptr); })},
      {"Cut", Forwarded, S_OK, On<ITopologicalOperator>([](ITopologicalOperator* t) {
         // The cutting line is a new polyline without points. An empty ellipse must accept it and
         // answer S_OK.
         CComPtr<IGeometry> l, r;
         return t->Cut(NewPolyline(), &l, &r);
       })},
      {"ClipDense", Refused, E_NOTIMPL,
       On<ITopologicalOperator>([](ITopologicalOperator* t) { return t->ClipDense(nullptr, 1); })},
      {"ConstructBuffers", Refused, E_NOTIMPL,
       On<ITopologicalOperator2>([](ITopologicalOperator2* t) { return t->ConstructBuffers(0, nullptr, nullptr); })},
      {"IntersectMultidimension", Refused, E_NOTIMPL, On<ITopologicalOperator2>([](ITopologicalOperator2* t) {
         return t->IntersectMultidimension(nullptr, nullptr);
       })},
      {"Move", Own, E_FAIL, On<ITransform2D>([](ITransform2D* t) { return t->Move(1, 1); })},
      {"Rotate", Own, E_FAIL,
       On<ITransform2D>([](ITransform2D* t) { return t->Rotate(MakePoint(10, 50, nullptr), 1); })},
  };
}

// An ellipse with an origin whose point count was never set: its outline
// cannot be generated, so a forwarded operation fails while the others answer.
CComPtr<IGeoEllipse> Ungeneratable() {
  CComPtr<IGeoEllipse> e = NewEllipse();
  // Sets the origin and nothing else. The axes keep their defaults, which is enough for area,
  // length, Buffer and the other Own operations; only the missing point count stands in the way of
  // the outline.
  EXPECT_EQ(S_OK, e->put_Origin(MakePoint(10, 50, SpatialReference(4326))));
  return e;
}

// Runs each row on an ellipse that has an origin but no outline, the one state in which the three
// kinds give three different answers. On a complete ellipse Own and Forwarded would both succeed
// and could not be told apart.
TEST(GeoEllipseQueries, EachOperationIsOwnForwardedOrRefused) {
  for (const Operation& op : Operations()) {
    // Puts the operation's name into each failure message. Without it the messages would all point
    // at the same few lines and not say which row failed.
    SCOPED_TRACE(op.name);
    // A new ellipse for each row, because Project, Move and Rotate are among the calls that
    // succeed here and would change the object for the rows after them.
    CComPtr<IGeoEllipse> e = Ungeneratable();
    // Clears the thread's COM error object, so that the text read below can only come from this
    // call and not from an earlier row.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = op.call(e);
    switch (op.kind) {
      case Own: EXPECT_EQ(S_OK, hr); break;
      // The exact code is left open, since it comes from the attempt to generate the outline.
      // E_NOTIMPL is shut out because it would make a refused operation look like a forwarded one.
      case Forwarded: EXPECT_TRUE(FAILED(hr) && hr != E_NOTIMPL) << std::hex << hr; break;
      case Refused: EXPECT_EQ(E_NOTIMPL, hr); break;
    }
    if (FAILED(hr)) {
      const ErrorRecord error = TakeError();
      // Each failure, refusals included, must name the ellipse's own method, for example
      // "CoGeoEllipse::SetEmpty". The name is widened character by character, which works because
      // method names are plain ASCII.
      EXPECT_NE(std::wstring::npos,
                error.description.find(L"CoGeoEllipse::" + std::wstring(op.name, op.name + std::strlen(op.name))))
          << std::string(error.description.begin(), error.description.end());
    }
  }
}

// Without an origin the expected answer is exact for each row. Most Own and Forwarded operations
// succeed with an empty result; Project, Move and Rotate answer E_FAIL, as there is no origin to
// move, and so do QueryWKSPoints, put_IsKnownSimple and ReturnDistance.
TEST(GeoEllipseQueries, EmptyEllipseAnswersWithoutAnOutline) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    CComPtr<IGeoEllipse> e = NewEllipse();
    HRESULT expected = op.onEmpty;
    // c_asEmptyPolygon only marks the row and must be replaced before the comparison. The marked
    // call runs first on a new platform polygon, and the HRESULT it gives becomes the expected one
    // for the ellipse.
    if (expected == c_asEmptyPolygon) {
      CComPtr<IPolygon> polygon;
      // ASSERT_EQ ends the test when no polygon can be created; otherwise the row would go on and
      // call through a null pointer.
      ASSERT_EQ(S_OK, polygon.CoCreateInstance(CLSID_Polygon, nullptr, CLSCTX_INPROC_SERVER));
      expected = op.call(polygon);
    }
    EXPECT_EQ(expected, op.call(e));
  }
}

TEST(GeoEllipseQueries, ForwardedOperationsAnswerAsTheOutline) {
  // 10 and 50 are the origin, 25000 and 8000 the axes, and the last argument, 40, is the point
  // count that the vertex checks below build on.
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 25000, 8000, 30, 40);
  CComPtr<IPolygon> p;
  ASSERT_EQ(S_OK, e->get_Polygon(&p));
  LONG a = 0, b = 0;
  EXPECT_EQ(S_OK, As<IPointCollection>(e)->get_PointCount(&a));
  // 40 points on the ellipse plus one that closes the ring give 41 vertices, with indexes 0 to 40.
  EXPECT_EQ(41, a);
  EXPECT_EQ(S_OK, As<ISegmentCollection>(e)->get_SegmentCount(&a));
  EXPECT_EQ(S_OK, As<ISegmentCollection>(p)->get_SegmentCount(&b));
  // The segment count is compared with that of the polygon instead of a fixed number, so the test
  // does not depend on how the outline is divided into segments.
  EXPECT_EQ(b, a);
  EXPECT_EQ(S_OK, As<IGeometryCollection>(e)->get_GeometryCount(&a));
  EXPECT_EQ(1, a);
  CComPtr<IEnvelope> mine, theirs;
  ASSERT_EQ(S_OK, As<IGeometry>(e)->get_Envelope(&mine));
  ASSERT_EQ(S_OK, p->get_Envelope(&theirs));
  // Starts as false, so the first comparison cannot pass unless IsEqual really writes true.
  VARIANT_BOOL equal = VARIANT_FALSE;
  EXPECT_EQ(S_OK, As<IClone>(mine)->IsEqual(As<IClone>(theirs), &equal));
  EXPECT_EQ(VARIANT_TRUE, equal);
  // First and last vertex are the same place.
  CComPtr<IPoint> first, last;
  ASSERT_EQ(S_OK, As<IPointCollection>(e)->get_Point(0, &first));
  ASSERT_EQ(S_OK, As<IPointCollection>(e)->get_Point(40, &last));
  EXPECT_EQ(S_OK, As<IClone>(first)->IsEqual(As<IClone>(last), &equal));
  EXPECT_EQ(VARIANT_TRUE, equal);
  // Past the end: the outline's own failure, reported by the ellipse.
  CComPtr<IPoint> none;
  SetErrorInfo(0, nullptr);
  // 41 is the first index past the end, as the closing vertex has index 40. An ellipse with an
  // outline fails here, while an empty one answers S_OK for whatever index the tests give it.
  EXPECT_TRUE(FAILED(As<IPointCollection>(e)->get_Point(41, &none)));
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::get_Point"));
  // The hit test sees the outline's boundary at a vertex.
  double x = 0, y = 0;
  first->QueryCoords(&x, &y);
  VARIANT_BOOL hit = VARIANT_FALSE;
  // Uses the coordinates of the first vertex itself with a tolerance of only 1e-6, so the ellipse
  // has to test against the same outline that get_Point reads from.
  CComPtr<IPoint> at = MakePoint(x, y, SpatialReference(4326));
  EXPECT_EQ(S_OK, As<IHitTest>(e)->HitTest(at, 1e-6, veskGeometryPartVertex, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, &hit));
  EXPECT_EQ(VARIANT_TRUE, hit);
}

// Looks at the values an empty ellipse hands out, where the table test sees only the HRESULT. The
// outputs start with something other than the expected answer, such as 5 for a count that must
// become 0, so an output left unwritten is noticed.
TEST(GeoEllipseQueries, EmptyEllipseFixedAnswers) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  LONG n = 5;
  EXPECT_EQ(S_OK, As<IPointCollection>(e)->get_PointCount(&n));
  EXPECT_EQ(0, n);
  CComPtr<IPoint> p = MakePoint(1, 1, nullptr);
  // A second pointer without a reference of its own. The ellipse must overwrite it with null and
  // not release it, since p still owns the point and releases it at the end. Passing &p would not
  // do: in debug builds CComPtr asserts that it is null when its address is taken.
  IPoint* raw = p;
  EXPECT_EQ(S_OK, As<IPointCollection>(e)->get_Point(3, &raw));
  EXPECT_EQ(nullptr, raw);
  // QueryPoint empties the caller's point.
  CComPtr<IPoint> q = MakePoint(1, 1, nullptr);
  EXPECT_EQ(S_OK, As<IPointCollection>(e)->QueryPoint(0, q));
  VARIANT_BOOL empty = VARIANT_FALSE;
  q->get_IsEmpty(&empty);
  EXPECT_EQ(VARIANT_TRUE, empty);
  VARIANT_BOOL b = VARIANT_FALSE;
  EXPECT_EQ(S_OK, As<ITopologicalOperator>(e)->get_IsKnownSimple(&b));
  EXPECT_EQ(VARIANT_TRUE, b);
  // A marker that is not null and must not be dereferenced. The ellipse has to replace it with
  // null without releasing it, so output slots are treated as uninitialised memory.
  IGeometry* parts[1] = {reinterpret_cast<IGeometry*>(1)};
  EXPECT_EQ(S_OK, As<IGeometryCollection>(e)->QueryGeometries(0, 1, parts));
  EXPECT_EQ(nullptr, parts[0]);
  // An envelope handed in stays as it was.
  CComPtr<IEnvelope> box;
  ASSERT_EQ(S_OK, box.CoCreateInstance(CLSID_Envelope, nullptr, CLSCTX_INPROC_SERVER));
  box->PutCoords(1, 2, 3, 4);
  EXPECT_EQ(S_OK, As<IGeometry>(e)->QueryEnvelope(box));
  double x0, y0, x1, y1;
  box->QueryCoords(&x0, &y0, &x1, &y1);
  // The box was set to 1, 2, 3, 4, so its third coordinate must still be 3. Success without a
  // change is the rule for QueryEnvelope, in contrast to QueryPoint, which empties the object it
  // is given.
  EXPECT_EQ(3.0, x1);
  // Null outputs are refused before the emptiness test; a refused operation stays refused.
  EXPECT_EQ(E_POINTER, As<IPointCollection>(e)->get_PointCount(nullptr));
  EXPECT_EQ(E_POINTER, As<ISegmentCollection>(e)->get_IndexedEnumSegments(nullptr, nullptr));
  // A missing reference is E_POINTER, whereas a valid one gives E_FAIL on the next line because
  // there is no origin to project. A caller can tell the two cases apart.
  EXPECT_EQ(E_POINTER, As<IGeometry>(e)->Project(nullptr));
  EXPECT_EQ(E_FAIL, As<IGeometry>(e)->Project(SpatialReference(3857)));
  // All the pointers are null, yet the answer is E_NOTIMPL and not E_POINTER: a refused operation
  // does not look at its arguments first.
  EXPECT_EQ(E_NOTIMPL,
            As<ICurve>(e)->QueryPointAndDistance(veskNoExtension, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  // Starts with another type, so the expected value must have been written by the call. The
  // geometry type does not depend on whether the ellipse is empty.
  veskGeometryType type = veskGeometryNull;
  As<IGeometry>(e)->get_GeometryType(&type);
  EXPECT_EQ(260, int(type));
}

struct MeasureCase {
  const char* name;
  double axisX, axisY;
  // When false, axisX and axisY are ignored and the setters are not called, so the row measures a
  // new ellipse with its default axes.
  bool setAxes;
  // The area is pi * axisX * axisY, so the axes are measured from the centre: pi * 3 * 4 = 37.699.
  // The length is 2 * pi * sqrt((axisX^2 + axisY^2) / 2): for 3 and 4 that is 2 * pi * sqrt(12.5)
  // = 22.2144. The expected values hold for this formula; another approximation of the perimeter
  // would not meet them.
  double area, length;
};

TEST(GeoEllipseQueries, AreaAndLengthAreThoseOfThePlaneEllipse) {
  // The first row fixes the defaults as well: pi * 100 * 100 = 31415.93 and 2 * pi * 100 = 628.32,
  // a circle with both axes 100.
  const MeasureCase cases[] = {
      {"default axes", 0, 0, false, 31415.9265358979, 628.318530717959},
      {"3 by 4", 3, 4, true, 37.69911184307752, 22.21441469079183},
      {"1000 by 400", 1000, 400, true, 1256637.0614359172, 4785.131368157755},
  };
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoEllipse> e = NewEllipse();
    ASSERT_EQ(S_OK, e->put_Origin(MakePoint(10, 50, SpatialReference(4326))));
    if (c.setAxes) {
      e->put_AxisX(c.axisX);
      e->put_AxisY(c.axisY);
    }
    double area = 0, length = 0;
    // The point count has not been set at this stage, so a success also shows that the measures
    // come from the axes and not from an outline.
    ASSERT_EQ(S_OK, As<IArea>(e)->get_Area(&area));
    ASSERT_EQ(S_OK, As<ICurve>(e)->get_Length(&length));
    // The tolerance grows with the value, so small and large ellipses are held to the same
    // relative precision. For the area of 1256637 it comes to about 0.0013.
    EXPECT_NEAR(c.area, area, 1e-9 * c.area);
    EXPECT_NEAR(c.length, length, 1e-9 * c.length);
    // Neither depends on the rotation, the count or the origin.
    e->put_Rotation(77);
    e->put_GeoEllipsePointCount(9);
    e->put_Origin(MakePoint(-100, -20, SpatialReference(4326)));
    double area2 = 0, length2 = 0;
    As<IArea>(e)->get_Area(&area2);
    As<ICurve>(e)->get_Length(&length2);
    // Compared exactly and not within a tolerance: the same axes must go through the same
    // arithmetic. An area taken from the outline would differ, because a polygon of 9 points
    // covers less than the ellipse.
    EXPECT_EQ(area, area2);
    EXPECT_EQ(length, length2);
  }
  // Starts at -1 so that the 0 must have been written. An empty ellipse has no area even though
  // its default axes are set.
  double area = -1;
  EXPECT_EQ(S_OK, As<IArea>(NewEllipse())->get_Area(&area));
  EXPECT_EQ(0.0, area);
}

TEST(GeoEllipseQueries, CentroidIsANewCopyOfTheOrigin) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  CComPtr<IPoint> c1, c2;
  ASSERT_EQ(S_OK, As<IArea>(e)->get_Centroid(&c1));
  ASSERT_EQ(S_OK, As<IArea>(e)->get_LabelPoint(&c2));
  EXPECT_FALSE(SameObject(c1, c2));
  // Both points were fetched before this change. If the ellipse handed out one shared point, or
  // two that share their coordinates, c2 would now read 0, 0 as well.
  c1->PutCoords(0, 0);
  double x = 0, y = 0;
  c2->QueryCoords(&x, &y);
  // Exact equality holds because the centroid is copied from the origin. A centroid worked out
  // from the vertices would carry rounding errors.
  EXPECT_EQ(10.0, x);
  EXPECT_EQ(50.0, y);
}

TEST(GeoEllipseQueries, ProjectMovesTheOriginIntoTheNewReference) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 25000, 8000, 30, 40);
  // Reading the envelope first makes the ellipse generate its outline in the old reference.
  // Without this step the test could not show that Project discards an outline that already
  // exists.
  CComPtr<IEnvelope> before;
  ASSERT_EQ(S_OK, As<IGeometry>(e)->get_Envelope(&before));
  ASSERT_EQ(S_OK, As<IGeometry>(e)->Project(SpatialReference(32632)));
  CComPtr<ISpatialReference> sr;
  ASSERT_EQ(S_OK, As<IGeometry>(e)->get_SpatialReference(&sr));
  LONG code = 0;
  sr->get_FactoryCode(&code);
  EXPECT_EQ(32632, code);
  double area = 0;
  As<IArea>(e)->get_Area(&area);
  // Project moves the origin but must leave the axes as they are. At about 6.28e8 neighbouring
  // doubles lie roughly 1.2e-7 apart, so the tolerance of 1e-6 allows only a few rounding steps.
  EXPECT_NEAR(3.141592653589793 * 25000 * 8000, area, 1e-6);
  CComPtr<IEnvelope> after;
  ASSERT_EQ(S_OK, As<IGeometry>(e)->get_Envelope(&after));
  double width = 0;
  after->get_Width(&width);
  // Metres now: the outline was generated again in UTM.
  EXPECT_GT(width, 10000.0);
}

}  // namespace
