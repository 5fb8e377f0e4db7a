// Interfaces of GeoPolygon and GeoPolyline: which they answer, how each
// method treats a call (own answer, forwarded, refused, through the base),
// the settings of their own interfaces and the error texts.
#include "geopoly_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace geopoly_test;

namespace {

// One row drives both classes: a true flag expects S_OK from QueryInterface, a false one
// E_NOINTERFACE. A new interface on either class needs a row here, or the loop over the table does
// not see it.
struct Interface {
  const char* name;
  IID iid;
  bool polygon;   // answered by GeoPolygon
  bool polyline;  // answered by GeoPolyline
};

// Rows with one false flag test the refusal as well as the answer. IArea, for instance, must come
// back from the polygon and be refused by the polyline.
const Interface c_interfaces[] = {
    {"IGeoPolygon", IID_IGeoPolygon, true, false},
    {"IGeoPolyline", IID_IGeoPolyline, false, true},
    {"ISupportErrorInfo", IID_ISupportErrorInfo, true, true},
    {"IArea", IID_IArea, true, false},
    {"IClone", IID_IClone, true, true},
    {"IConstructCurve", IID_IConstructCurve, true, true},
    {"IGeometry2", IID_IGeometry2, true, true},
    {"IGeometry", IID_IGeometry, true, true},
    {"IGeometryCollection", IID_IGeometryCollection, true, true},
    {"IHitTest", IID_IHitTest, true, true},
    {"IPersist", IID_IPersist, true, true},
    {"IPersistStream", IID_IPersistStream, true, true},
    {"IPointCollection", IID_IPointCollection, true, true},
    {"IPolycurve2", IID_IPolycurve2, true, false},
    {"IPolycurve", IID_IPolycurve, true, true},
    {"ICurve", IID_ICurve, true, true},
    {"IPolygon", IID_IPolygon, true, false},
    {"IPolygon2", IID_IPolygon2, true, false},
    {"IProximityOperator", IID_IProximityOperator, true, true},
    {"ISegmentCollection", IID_ISegmentCollection, true, true},
    {"ISpatialIndex", IID_ISpatialIndex, true, true},
    {"ITopologicalOperator", IID_ITopologicalOperator, true, true},
    {"ITopologicalOperator2", IID_ITopologicalOperator2, true, true},
    {"ITransform2D", IID_ITransform2D, true, true},
    {"IPolyline", IID_IPolyline, false, true},
    {"IPolyline2", IID_IPolyline2, false, true},
    {"IPolyline3", IID_IPolyline3, false, true},
    {"IClassID", IID_IClassID, true, true},
};

}  // namespace

// Walks the table once per object and checks two things for each row: what QueryInterface returns,
// and whether ISupportErrorInfo claims error information for that interface.
TEST(GeoPolycurveInterfaces, EachClassAnswersItsInterfacesAndReportsErrorsOnThem) {
  CComPtr<IUnknown> polygon = As<IUnknown>(NewGeoPolygon());
  CComPtr<IUnknown> polyline = As<IUnknown>(NewGeoPolyline());
  ASSERT_TRUE(polygon && polyline);
  for (const Interface& i : c_interfaces) {
    SCOPED_TRACE(i.name);
    // The pairs hold raw pointers; the two smart pointers declared above own the objects for the
    // whole loop.
    for (auto [object, answered] : {std::pair{polygon.p, i.polygon}, std::pair{polyline.p, i.polyline}}) {
      CComPtr<IUnknown> p;
      HRESULT hr = object->QueryInterface(i.iid, reinterpret_cast<void**>(&p));
      EXPECT_EQ(answered ? S_OK : E_NOINTERFACE, hr);
      // These two interfaces are answered by QueryInterface but must not be claimed as sources of
      // error information, so their expected result is S_FALSE even where the flag is true.
      const bool own = i.iid == IID_ISupportErrorInfo || i.iid == IID_IClassID;
      // S_FALSE is also expected for an interface the class does not answer: IArea gives S_OK on
      // the polygon and S_FALSE on the polyline.
      EXPECT_EQ(answered && !own ? S_OK : S_FALSE, As<ISupportErrorInfo>(object)->InterfaceSupportsErrorInfo(i.iid));
    }
  }
  // One identity, and the polyline's curve interfaces are its IPolyline3.
  EXPECT_EQ(As<IUnknown>(As<IArea>(polygon)).p, polygon.p);
  // The cast to void pointers compares the interface addresses themselves, not object identity.
  // Giving the polyline a separate vtable for IPolycurve or ICurve would break this although the
  // object stayed the same.
  EXPECT_EQ(static_cast<void*>(As<IPolycurve>(polyline).p), static_cast<void*>(As<IPolyline3>(polyline).p));
  EXPECT_EQ(static_cast<void*>(As<ICurve>(polyline).p), static_cast<void*>(As<IPolyline3>(polyline).p));
  CLSID clsid{};
  ASSERT_EQ(S_OK, As<IClassID>(polyline)->GetCLSID(&clsid));
  EXPECT_EQ(CLSID_GeoPolyline, clsid);
  CComBSTR progID;
  ASSERT_EQ(S_OK, As<IClassID>(polygon)->GetProgID(&progID));
  EXPECT_STREQ(L"OXGeometry.GeoPolygon.1", progID.m_str);
}

// The outputs start at values that differ from the expected defaults, so a getter that returns
// S_OK without writing is caught.
TEST(GeoPolycurveSettings, DefaultsClampsAndSwitch) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  tovelSGType kind = tovelSGTUnknown;
  double step = -1, percent = -1;
  VARIANT_BOOL on = 0;
  ASSERT_EQ(S_OK, geo->get_SpecialGeolineType(&kind));
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  ASSERT_EQ(S_OK, geo->get_MaxPercent(&percent));
  ASSERT_EQ(S_OK, geo->get_UsePercent(&on));
  EXPECT_EQ(tovelSGTGeodesic, kind);
  EXPECT_EQ(0, step);
  EXPECT_EQ(0.05, percent);
  EXPECT_EQ(VARIANT_TRUE, on);

  // Two reads must return the same pointer, so the default reference cannot be created afresh for
  // each call. The one set afterwards must come back as the caller's own object, not as a clone.
  CComPtr<ISpatialReference> base1, base2;
  ASSERT_EQ(S_OK, geo->get_BaseSpatialReference(&base1));
  ASSERT_EQ(S_OK, geo->get_BaseSpatialReference(&base2));
  EXPECT_EQ(base1.p, base2.p);
  LONG code = 0;
  ASSERT_EQ(S_OK, base1->get_FactoryCode(&code));
  EXPECT_EQ(4326, code);
  CComPtr<ISpatialReference> mine = Wgs84(), back;
  ASSERT_EQ(S_OK, geo->putref_BaseSpatialReference(mine));
  ASSERT_EQ(S_OK, geo->get_BaseSpatialReference(&back));
  EXPECT_EQ(mine.p, back.p);

  // Values above 0.25 come down to it, and zero or negative ones become 0.01. That 0.01 is a
  // replacement, not a lower bound: 0.005 is positive and stays as it is.
  const struct { double in, out; } percents[] = {{0.3, 0.25}, {0, 0.01}, {-5, 0.01}, {0.005, 0.005}, {0.1, 0.1}};
  for (const auto& c : percents) {
    // Percentages are switched off before each row, so reading VARIANT_TRUE afterwards shows that
    // put_MaxPercent itself switches them on.
    ASSERT_EQ(S_OK, geo->put_UsePercent(VARIANT_FALSE));
    ASSERT_EQ(S_OK, geo->put_MaxPercent(c.in));
    ASSERT_EQ(S_OK, geo->get_MaxPercent(&percent));
    ASSERT_EQ(S_OK, geo->get_UsePercent(&on));
    EXPECT_EQ(c.out, percent) << c.in;
    EXPECT_EQ(VARIANT_TRUE, on);
  }
  // A negative step is stored by its magnitude, so -500 reads back as 500 rather than being
  // refused or set to zero.
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(-500));
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  EXPECT_EQ(500, step);

  // Any true VARIANT_BOOL switches percentages on, not only -1.
  const struct { VARIANT_BOOL in, out; } switches[] = {{0, 0}, {-1, -1}, {1, -1}, {0, 0}};
  // The last row repeats the first so that switching off is also tested after the switch has been
  // on. The input 1 must read back as -1, the normal VARIANT_TRUE.
  for (const auto& c : switches) {
    ASSERT_EQ(S_OK, geo->put_UsePercent(c.in));
    ASSERT_EQ(S_OK, geo->get_UsePercent(&on));
    EXPECT_EQ(c.out, on) << c.in;
  }
}

// With percentages on, the step depends on a measured length: it reads 0 until a call such as
// get_Length has worked the length out. Ten degrees along the equator are about 1,113,195 m, so
// the step becomes about 55,660 m.
TEST(GeoPolycurveSettings, DerivedStepAndKindOutsideTheThree) {
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {0, 10}}})));
  double step = -1, length = 0;
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  EXPECT_EQ(0, step);  // nothing measured yet
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&length));
  ASSERT_EQ(S_OK, geo->get_MaxStepSize(&step));
  EXPECT_DOUBLE_EQ(0.05 * length, step);

  // The setter accepts an unsupported value with S_OK and stores it as unknown. The failure shows
  // only later, when get_Length needs the kind to build the geometry.
  ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(static_cast<tovelSGType>(7)));
  tovelSGType kind = tovelSGTGeodesic;
  ASSERT_EQ(S_OK, geo->get_SpecialGeolineType(&kind));
  EXPECT_EQ(tovelSGTUnknown, kind);
  EXPECT_TRUE(FAILED(As<ICurve>(geo)->get_Length(&length)));
  // Setting a supported kind is enough to recover. The base geometry has survived the failed build
  // and is not given again.
  ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(tovelSGTRhumbLine));
  EXPECT_EQ(S_OK, As<ICurve>(geo)->get_Length(&length));
}

namespace {

// One call of a method through an interface of the object.
struct MethodCase {
  // Must begin with the exact method name, ended by a space, an opening parenthesis or the end of
  // the string. The test cuts the name there and looks for it in the error text.
  const char* name;
  // Takes IUnknown so that the same case can run against either class; the wrapper made by Via
  // asks for the interface it needs.
  std::function<HRESULT(IUnknown*)> call;
  HRESULT withoutBase;  // a new object
  HRESULT withBase;     // an object with a base geometry
  // Set for methods on interfaces the polyline does not answer. Without it the call would end in
  // E_NOINTERFACE before reaching a method.
  bool polygonOnly = false;
};

template <class I, class F>
std::function<HRESULT(IUnknown*)> Via(F f) {
  return [f](IUnknown* object) {
    CComPtr<I> i = As<I>(object);
    return i ? f(i.p) : E_NOINTERFACE;
  };
}

// Builds the table of calls, grouped by how the method treats them. The two results in each row
// are for an object without and with a base geometry, in that order. Outputs are local to the
// lambdas and dropped, since only the HRESULT and the error text are checked here.
std::vector<MethodCase> MethodCases() {
  std::vector<MethodCase> c;
  // Own answers, also without a base geometry.
  c.push_back({"get_GeometryType", Via<IGeometry>([](IGeometry* g) {
                 veskGeometryType t;
                 return g->get_GeometryType(&t);
               }),
               S_OK, S_OK});
  c.push_back({"get_Dimension", Via<IGeometry>([](IGeometry* g) {
                 veskGeometryDimension d;
                 return g->get_Dimension(&d);
               }),
               S_OK, S_OK});
  c.push_back({"HasNonLinearSegments", Via<ISegmentCollection>([](ISegmentCollection* s) {
                 VARIANT_BOOL b;
                 return s->HasNonLinearSegments(&b);
               }),
               S_OK, S_OK});
  // Forwarded to the enhanced geometry.
  c.push_back({"get_IsEmpty", Via<IGeometry>([](IGeometry* g) {
                 VARIANT_BOOL b;
                 return g->get_IsEmpty(&b);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_SpatialReference", Via<IGeometry>([](IGeometry* g) {
                 CComPtr<ISpatialReference> sr;
                 return g->get_SpatialReference(&sr);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_Envelope", Via<IGeometry>([](IGeometry* g) {
                 CComPtr<IEnvelope> e;
                 return g->get_Envelope(&e);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_Length", Via<ICurve>([](ICurve* g) {
                 double l;
                 return g->get_Length(&l);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_PointCount", Via<IPointCollection>([](IPointCollection* p) {
                 LONG n;
                 return p->get_PointCount(&n);
               }),
               E_FAIL, S_OK});
  // Index 0 exists in both base geometries the test uses, so with a base the only possible
  // obstacle is the forwarding itself.
  c.push_back({"get_Point", Via<IPointCollection>([](IPointCollection* p) {
                 CComPtr<IPoint> q;
                 return p->get_Point(0, &q);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_EnumVertices", Via<IPointCollection>([](IPointCollection* p) {
                 CComPtr<IEnumVertex> e;
                 return p->get_EnumVertices(&e);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_SegmentCount", Via<ISegmentCollection>([](ISegmentCollection* s) {
                 LONG n;
                 return s->get_SegmentCount(&n);
               }),
               E_FAIL, S_OK});
  c.push_back({"SegmentsChanged", Via<ISegmentCollection>([](ISegmentCollection* s) { return s->SegmentsChanged(); }),
               E_FAIL, S_OK});
  c.push_back({"get_GeometryCount", Via<IGeometryCollection>([](IGeometryCollection* g) {
                 LONG n;
                 return g->get_GeometryCount(&n);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_IsSimple", Via<ITopologicalOperator>([](ITopologicalOperator* t) {
                 VARIANT_BOOL b;
                 return t->get_IsSimple(&b);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_Boundary", Via<ITopologicalOperator>([](ITopologicalOperator* t) {
                 CComPtr<IGeometry> g;
                 return t->get_Boundary(&g);
               }),
               E_FAIL, S_OK});
  c.push_back({"get_Area", Via<IArea>([](IArea* a) {
                 double d;
                 return a->get_Area(&d);
               }),
               E_FAIL, S_OK, true});
  c.push_back({"get_ExteriorRingCount", Via<IPolygon>([](IPolygon* p) {
                 LONG n;
                 return p->get_ExteriorRingCount(&n);
               }),
               E_FAIL, S_OK, true});
  // Through the base.
  c.push_back({"Move", Via<ITransform2D>([](ITransform2D* t) { return t->Move(1, 1); }), E_FAIL, S_OK});
  // The bases in this test have a single part, so index 5 is out of range and the call is refused
  // with E_INVALIDARG. Without a base the missing geometry is reported first, as E_FAIL.
  c.push_back({"RemoveGeometries beyond the last part",
               Via<IGeometryCollection>([](IGeometryCollection* g) { return g->RemoveGeometries(5, 1); }), E_FAIL,
               E_INVALIDARG});
  // Unlike Move, this succeeds on a new object too: having no base geometry is not an error here.
  c.push_back({"Densify", Via<IPolycurve>([](IPolycurve* p) { return p->Densify(1000, 0); }), S_OK, S_OK});
  // Refused whatever the arguments.
  c.push_back({"SetEmpty", Via<IGeometry>([](IGeometry* g) { return g->SetEmpty(); }), E_NOTIMPL, E_NOTIMPL});
  // The null argument is deliberate. E_NOTIMPL instead of a pointer error shows that the refusal
  // comes before any look at the arguments; the other rows of this group that pass null rely on
  // the same order.
  c.push_back({"putref_SpatialReference",
               Via<IGeometry>([](IGeometry* g) { return g->putref_SpatialReference(nullptr); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back({"GeoNormalize", Via<IGeometry>([](IGeometry* g) { return g->GeoNormalize(); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back({"ProjectEx", Via<IGeometry2>([](IGeometry2* g) {
                 return g->ProjectEx(nullptr, veskTransformForward, nullptr, 0, 0, 0);
               }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back(
      {"get_FromPoint", Via<ICurve>([](ICurve* g) { return g->get_FromPoint(nullptr); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back(
      {"ReverseOrientation", Via<ICurve>([](ICurve* g) { return g->ReverseOrientation(); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back({"Generalize", Via<IPolycurve>([](IPolycurve* p) { return p->Generalize(1); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back({"SplitAtPoint",
               Via<IPolycurve>([](IPolycurve* p) { return p->SplitAtPoint(nullptr, 0, 0, nullptr, nullptr, nullptr); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"DensifyByAngle", Via<IPolycurve2>([](IPolycurve2* p) { return p->DensifyByAngle(1, 1); }), E_NOTIMPL,
               E_NOTIMPL, true});
  c.push_back({"ConstructKoch",
               Via<IConstructCurve>([](IConstructCurve* cc) { return cc->ConstructKoch(nullptr, nullptr, 2); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"get_AllowIndexing", Via<ISpatialIndex>([](ISpatialIndex* s) { return s->get_AllowIndexing(nullptr); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"AddPoint",
               Via<IPointCollection>([](IPointCollection* p) { return p->AddPoint(nullptr, nullptr, nullptr); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"SetWKSPoints", Via<IPointCollection>([](IPointCollection* p) { return p->SetWKSPoints(0, nullptr); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"SetRectangle", Via<ISegmentCollection>([](ISegmentCollection* s) { return s->SetRectangle(nullptr); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"SynchronizeEmptyAttributes",
               Via<ISegmentCollection>([](ISegmentCollection* s) { return s->SynchronizeEmptyAttributes(); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"ConstructUnion",
               Via<ITopologicalOperator>([](ITopologicalOperator* t) { return t->ConstructUnion(nullptr); }), E_NOTIMPL,
               E_NOTIMPL});
  c.push_back({"Clip", Via<ITopologicalOperator>([](ITopologicalOperator* t) { return t->Clip(nullptr); }), E_NOTIMPL,
               E_NOTIMPL});
  c.push_back({"ClipToDomain", Via<ITopologicalOperator2>([](ITopologicalOperator2* t) { return t->ClipToDomain(); }),
               E_NOTIMPL, E_NOTIMPL});
  c.push_back({"IsDirty", Via<IPersistStream>([](IPersistStream* p) { return p->IsDirty(); }), E_NOTIMPL, E_NOTIMPL});
  c.push_back({"GetSizeMax", Via<IPersistStream>([](IPersistStream* p) { return p->GetSizeMax(nullptr); }), E_NOTIMPL,
               E_NOTIMPL});
  // Null pointers come before everything else.
  c.push_back({"get_IsEmpty(null)", Via<IGeometry>([](IGeometry* g) { return g->get_IsEmpty(nullptr); }), E_POINTER,
               E_POINTER});
  // The code for a null pointer differs from method to method: get_IsEmpty gives E_POINTER, this
  // one E_INVALIDARG. Each row fixes the code of its own method, so a shared null check with a
  // single result would break some of them.
  c.push_back({"get_Envelope(null)", Via<IGeometry>([](IGeometry* g) { return g->get_Envelope(nullptr); }),
               E_INVALIDARG, E_INVALIDARG});
  c.push_back({"QueryEnvelope(null)", Via<IGeometry>([](IGeometry* g) { return g->QueryEnvelope(nullptr); }), E_POINTER,
               E_POINTER});
  c.push_back({"get_GeometryCount(null)",
               Via<IGeometryCollection>([](IGeometryCollection* g) { return g->get_GeometryCount(nullptr); }),
               E_INVALIDARG, E_INVALIDARG});
  c.push_back({"AddGeometry(null)", Via<IGeometryCollection>([](IGeometryCollection* g) {
                 return g->AddGeometry(nullptr, nullptr, nullptr);
               }),
               E_INVALIDARG, E_INVALIDARG});
  c.push_back({"get_IndexedEnumSegments(null, null)", Via<ISegmentCollection>([](ISegmentCollection* s) {
                 return s->get_IndexedEnumSegments(nullptr, nullptr);
               }),
               E_INVALIDARG, E_INVALIDARG});
  c.push_back(
      {"Project(null)", Via<IGeometry>([](IGeometry* g) { return g->Project(nullptr); }), E_POINTER, E_POINTER});
  c.push_back({"Rotate(null)", Via<ITransform2D>([](ITransform2D* t) { return t->Rotate(nullptr, 1); }), E_INVALIDARG,
               E_INVALIDARG});
  c.push_back(
      {"get_Area(null)", Via<IArea>([](IArea* a) { return a->get_Area(nullptr); }), E_INVALIDARG, E_INVALIDARG, true});
  c.push_back({"get_Centroid(null)", Via<IArea>([](IArea* a) { return a->get_Centroid(nullptr); }), E_POINTER,
               E_POINTER, true});
  c.push_back({"Difference(null, null)",
               Via<ITopologicalOperator>([](ITopologicalOperator* t) { return t->Difference(nullptr, nullptr); }),
               E_POINTER, E_POINTER});
  // Only the input geometry is null and the output is valid, so the E_INVALIDARG is about the
  // input.
  c.push_back({"Intersect(null)", Via<ITopologicalOperator>([](ITopologicalOperator* t) {
                 CComPtr<IGeometry> g;
                 return t->Intersect(nullptr, veskGeometry1Dimension, &g);
               }),
               E_INVALIDARG, E_INVALIDARG});
  // One missing output among several is enough for the refusal, even though the others are valid.
  c.push_back({"GetOutermostComponents(one null)", Via<IPolygon2>([](IPolygon2* p) {
                 LONG n;
                 VARIANT_BOOL more;
                 return p->GetOutermostComponents(1, &n, nullptr, &more);
               }),
               E_POINTER, E_POINTER, true});
  return c;
}

}  // namespace

// Runs the whole table four times, for both classes with and without a base geometry. The nested
// traces name the class, the state and the case when an expectation fails.
TEST(GeoPolycurveInterfaces, MethodsAnswerRefuseOrForwardAsTheirKindSays) {
  const std::vector<MethodCase> cases = MethodCases();
  for (bool polygon : {true, false}) {
    for (bool withBase : {false, true}) {
      SCOPED_TRACE(std::string(polygon ? "GeoPolygon" : "GeoPolyline") + (withBase ? " with base" : " without base"));
      for (const MethodCase& c : cases) {
        if (c.polygonOnly && !polygon) continue;
        SCOPED_TRACE(c.name);
        // A fresh object per case, so no case depends on another.
        CComPtr<IUnknown> object;
        if (polygon) {
          CComPtr<IGeoPolygon> geo = NewGeoPolygon();
          if (withBase) {
            // The corners are (lat, lon) pairs, and the ring is left open because MakePolygon
            // closes it.
            ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon({{10, 10}, {10, 20}, {0, 20}, {0, 10}})));
          }
          object = As<IUnknown>(geo);
        } else {
          CComPtr<IGeoPolyline> geo = NewGeoPolyline();
          if (withBase) {
            ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {10, 10}, {20, 0}}})));
          }
          object = As<IUnknown>(geo);
        }
        // Clears whatever creating the object and setting its base may have left on the thread, so
        // the text read after the call can only come from that call.
        SetErrorInfo(0, nullptr);
        const HRESULT hr = c.call(object);
        EXPECT_EQ(withBase ? c.withBase : c.withoutBase, hr);
        // Every failure names the class and the method it came from.
        const std::wstring text = TakeErrorText();
        // Error text is required for every failed result, refusals with E_NOTIMPL included. After
        // a success nothing is demanded of it.
        if (FAILED(hr)) {
          // The case's name starts with the method's.
          const std::string method = std::string(c.name).substr(0, std::string(c.name).find_first_of("( "));
          // For "Clip" on the polygon this gives "CoGeoPolygon::Clip" and a line break. The break
          // ends the name, so text from ClipToDomain could not pass for Clip. The text is searched
          // rather than compared whole because the two classes put different words before the
          // name.
          const std::wstring qualified =
              (polygon ? L"CoGeoPolygon::" : L"CoGeoPolyline::") + std::wstring(method.begin(), method.end()) + L"\n";
          EXPECT_NE(std::wstring::npos, text.find(qualified)) << std::string(text.begin(), text.end());
        }
      }
    }
  }
}

TEST(GeoPolycurveInterfaces, ErrorTextsCarryThePrefixAndTheMethod) {
  CComPtr<IGeoPolygon> polygon = NewGeoPolygon();
  EXPECT_EQ(E_POINTER, polygon->get_MaxStepSize(nullptr));
  const std::wstring polygonText = TakeErrorText();
  // The polygon's texts start with the library's prefix; the polyline's have none.
  EXPECT_NE(std::wstring::npos, polygonText.find(L"\tAn error occurred while in CoGeoPolygon::get_MaxStepSize\n"));

  CComPtr<IGeoPolyline> polyline = NewGeoPolyline();
  EXPECT_EQ(E_POINTER, polyline->put_Polyline(nullptr));
  EXPECT_NE(std::wstring::npos, TakeErrorText().find(L"\tCoGeoPolyline::put_Polyline\n"));
  // Within one interface the null codes differ as well: the two geometry getters give
  // E_INVALIDARG, while put_Polyline and putref_BaseSpatialReference give E_POINTER.
  EXPECT_EQ(E_INVALIDARG, polyline->get_Polyline(nullptr));
  EXPECT_EQ(E_INVALIDARG, polyline->get_EnhancedPolyline(nullptr));
  EXPECT_EQ(E_POINTER, polyline->putref_BaseSpatialReference(nullptr));

  // A missing shortest-path output is answered without error information.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_POINTER, As<IPolyline2>(polyline)->get_EnumShortestPath(0, 0, 0, 1, nullptr));
  EXPECT_EQ(L"", TakeErrorText());
  CComPtr<IEnumSegment> path;
  // With a valid output the same method is refused as not implemented, and now it does leave error
  // text. The null check therefore comes first and takes a path of its own.
  EXPECT_EQ(E_NOTIMPL, As<IPolyline2>(polyline)->get_EnumShortestPath(0, 0, 0, 1, &path));
  EXPECT_NE(L"", TakeErrorText());
  EXPECT_EQ(E_POINTER, As<IPolyline>(polyline)->Reshape(nullptr, nullptr));
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so finding it unchanged shows that the refused
  // call does not write its output.
  VARIANT_BOOL reshaped = 7;
  EXPECT_EQ(E_NOTIMPL, As<IPolyline>(polyline)->Reshape(nullptr, &reshaped));
  EXPECT_EQ(7, reshaped);
}

// Type and dimension come from the class itself and need no base geometry. The second half covers
// calls that do need one and what they leave in their outputs when they fail.
TEST(GeoPolycurveInterfaces, OwnAnswersWithoutBase) {
  CComPtr<IGeoPolygon> polygon = NewGeoPolygon();
  CComPtr<IGeoPolyline> polyline = NewGeoPolyline();
  veskGeometryType type{};
  veskGeometryDimension dimension{};
  ASSERT_EQ(S_OK, As<IGeometry>(polygon)->get_GeometryType(&type));
  EXPECT_EQ(262, type);
  ASSERT_EQ(S_OK, As<IGeometry>(polyline)->get_GeometryType(&type));
  EXPECT_EQ(261, type);
  ASSERT_EQ(S_OK, As<IGeometry>(polygon)->get_Dimension(&dimension));
  EXPECT_EQ(veskGeometry2Dimension, dimension);
  ASSERT_EQ(S_OK, As<IGeometry>(polyline)->get_Dimension(&dimension));
  EXPECT_EQ(veskGeometry1Dimension, dimension);
  VARIANT_BOOL closed = 0;
  // A polygon is closed by definition and says so without a base. Whether a polyline is closed
  // depends on its geometry, so there the same call fails.
  ASSERT_EQ(S_OK, As<ICurve>(polygon)->get_IsClosed(&closed));
  EXPECT_EQ(VARIANT_TRUE, closed);
  EXPECT_EQ(E_FAIL, As<ICurve>(polyline)->get_IsClosed(&closed));

  // The polyline clears the envelope output even when the build fails; the polygon leaves it.
  IEnvelope* sentinel = reinterpret_cast<IEnvelope*>(0x10);
  // A raw pointer, because the sentinel is only an address to compare. A smart pointer would call
  // Release on it at the end of the scope.
  IEnvelope* envelope = sentinel;
  EXPECT_EQ(E_FAIL, As<IGeometry>(polygon)->get_Envelope(&envelope));
  EXPECT_EQ(sentinel, envelope);
  EXPECT_EQ(E_FAIL, As<IGeometry>(polyline)->get_Envelope(&envelope));
  EXPECT_EQ(nullptr, envelope);
  IPolygon* none = nullptr;
  EXPECT_EQ(E_FAIL, polygon->get_Polygon(&none));
  EXPECT_EQ(E_FAIL, polygon->get_EnhancedPolygon(&none));
}

// An empty base is not the same as no base: the reads that fail with E_FAIL on a new object
// succeed here and report zero, empty or null.
TEST(GeoPolycurveInterfaces, EmptyBaseGeometryGivesEmptyAnswers) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  ASSERT_EQ(S_OK, geo->put_Polygon(EmptyPolygon()));
  VARIANT_BOOL empty = 0;
  ASSERT_EQ(S_OK, As<IGeometry>(geo)->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
  double length = -1;
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&length));
  EXPECT_EQ(0, length);
  LONG count = -1;
  ASSERT_EQ(S_OK, As<ISegmentCollection>(geo)->get_SegmentCount(&count));
  EXPECT_EQ(0, count);
  ASSERT_EQ(S_OK, As<IPolygon>(geo)->get_ExteriorRingCount(&count));
  EXPECT_EQ(0, count);
  ASSERT_EQ(S_OK, As<IGeometryCollection>(geo)->get_GeometryCount(&count));
  EXPECT_EQ(0, count);
  // Neither address points at an object. The call must clear the output and return without
  // touching the ring passed in.
  IRing* ring = reinterpret_cast<IRing*>(0x10);
  ASSERT_EQ(S_OK, As<IPolygon>(geo)->FindExteriorRing(reinterpret_cast<IRing*>(0x20), &ring));
  EXPECT_EQ(nullptr, ring);
  // Two points are requested, yet only the first slot is cleared and the second keeps its old
  // value. A caller cannot take the rest of the array as initialised.
  IPoint* points[2] = {reinterpret_cast<IPoint*>(0x10), reinterpret_cast<IPoint*>(0x20)};
  ASSERT_EQ(S_OK, As<IPointCollection>(geo)->QueryPoints(0, 2, points));
  EXPECT_EQ(nullptr, points[0]);
  EXPECT_EQ(reinterpret_cast<IPoint*>(0x20), points[1]);
  WKSPoint wks{};
  // Raw coordinates are refused here, whereas QueryPoints and QueryPoint succeed on the same empty
  // geometry.
  EXPECT_EQ(E_FAIL, As<IPointCollection>(geo)->QueryWKSPoints(0, 1, &wks));
  // Starts as a real point, so finding it empty afterwards shows that QueryPoint emptied the
  // caller's object.
  CComPtr<IPoint> point = MakePoint(1, 1);
  ASSERT_EQ(S_OK, As<IPointCollection>(geo)->QueryPoint(0, point));
  ASSERT_EQ(S_OK, point->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
  VARIANT_BOOL simple = 0;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->get_IsSimple(&simple));
  EXPECT_EQ(VARIANT_TRUE, simple);
  EXPECT_EQ(S_OK, As<ITopologicalOperator>(geo)->Simplify());
  // Setting the flag fails on an empty geometry, although Simplify and get_IsSimple work. With a
  // polygon that has vertices the same setter accepts a value.
  EXPECT_EQ(E_FAIL, As<ITopologicalOperator2>(geo)->put_IsKnownSimple(VARIANT_TRUE));
}

// A failed put must leave the object as it was. Length and vertex count cover the densified
// geometry, and the last check covers the base.
TEST(GeoPolycurveInterfaces, RefusedBaseGeometryKeepsThePreviousOne) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon({{10, 10}, {10, 40}, {0, 40}, {0, 10}})));
  double before = 0;
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&before));
  const LONG pointsBefore = PointCount(geo);

  // Another GeoPolygon is not a platform polygon.
  CComPtr<IGeoPolygon> other = NewGeoPolygon();
  ASSERT_EQ(S_OK, other->put_Polygon(MakePolygon({{1, 1}, {1, 2}, {0, 2}})));
  // The argument does answer IPolygon, so the refusal cannot rest on QueryInterface alone;
  // put_Polygon has to tell what kind of object stands behind the interface.
  EXPECT_EQ(E_FAIL, geo->put_Polygon(As<IPolygon>(other)));
  EXPECT_NE(std::wstring::npos, TakeErrorText().find(L"CoGeoPolygon::put_Polygon"));

  double after = 0;
  ASSERT_EQ(S_OK, As<ICurve>(geo)->get_Length(&after));
  EXPECT_EQ(before, after);
  EXPECT_EQ(pointsBefore, PointCount(geo));
  CComPtr<IPolygon> base;
  ASSERT_EQ(S_OK, geo->get_Polygon(&base));
  // Four corners plus the closing vertex: the first polygon is still in place, not the triangle
  // with its three corners.
  EXPECT_EQ(5, PointCount(base));
}

TEST(GeoPolycurveInterfaces, HandedOutGeometriesAreCopies) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  CComPtr<IPolygon> mine = MakePolygon({{10, 10}, {10, 40}, {0, 40}, {0, 10}});
  ASSERT_EQ(S_OK, geo->put_Polygon(mine));
  // Done after put_Polygon, so an object that merely kept the caller's pointer would later show x
  // = 15 instead of 10.
  ASSERT_EQ(S_OK, As<ITransform2D>(mine)->Move(5, 5));  // the caller's own object

  CComPtr<IPolygon> base1, base2, enhanced1, enhanced2;
  ASSERT_EQ(S_OK, geo->get_Polygon(&base1));
  ASSERT_EQ(S_OK, geo->get_Polygon(&base2));
  ASSERT_EQ(S_OK, geo->get_EnhancedPolygon(&enhanced1));
  ASSERT_EQ(S_OK, geo->get_EnhancedPolygon(&enhanced2));
  // Different pointers alone would not rule out shared contents, so one copy of each pair is moved
  // below and the other is checked.
  EXPECT_NE(base1.p, base2.p);
  EXPECT_NE(enhanced1.p, enhanced2.p);
  EXPECT_EQ(10, Vertices(base1)[0].X);
  // Taken before the moves, to be compared with the object's own count after them.
  const LONG dense = PointCount(enhanced2);
  ASSERT_EQ(S_OK, As<ITransform2D>(enhanced1)->Move(1, 1));
  ASSERT_EQ(S_OK, As<ITransform2D>(base1)->Move(1, 1));
  EXPECT_EQ(10, Vertices(base2)[0].X);
  // Both sides are densified geometry: the copy that was not moved must still agree with the
  // object's own vertices.
  EXPECT_EQ(Vertices(enhanced2)[0].X, Vertices(geo)[0].X);
  EXPECT_EQ(dense, PointCount(geo));
}

TEST(GeoPolycurveInterfaces, ForwardedEditsLastUntilTheCacheIsDropped) {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon({{10, 10}, {10, 40}, {0, 40}, {0, 10}})));
  // The value goes to the cached densified geometry, not to the base, and so lasts only as long as
  // that cache.
  ASSERT_EQ(S_OK, As<ITopologicalOperator2>(geo)->put_IsKnownSimple(VARIANT_FALSE));
  VARIANT_BOOL known = VARIANT_TRUE;
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->get_IsKnownSimple(&known));
  EXPECT_EQ(VARIANT_FALSE, known);
  double percent = 0;
  ASSERT_EQ(S_OK, geo->get_MaxPercent(&percent));  // drops the cache
  // This read builds the geometry again, and the new one is known to be simple, so the FALSE set
  // earlier is gone. Even a plain settings getter can therefore undo a forwarded edit.
  ASSERT_EQ(S_OK, As<ITopologicalOperator>(geo)->get_IsKnownSimple(&known));
  EXPECT_EQ(VARIANT_TRUE, known);
}

namespace {

// The least outer object: answers IUnknown itself and hands every other
// request to the aggregated object.
class COuter final : public IUnknown {
 public:
  // COM requires an aggregated object to be created through IID_IUnknown. The pointer returned is
  // the inner object's own IUnknown, which does not delegate to the outer; it alone controls the
  // inner lifetime and belongs to this class.
  HRESULT Aggregate(const CLSID& clsid) {
    return CoCreateInstance(clsid, this, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&m_inner));
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      // Counts on the outer object. Interfaces passed on from the inner one count here as well,
      // because an aggregated object delegates their AddRef and Release to its outer.
      AddRef();
      return S_OK;
    }
    return m_inner ? m_inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }
  // A plain counter without interlocked operations, which is enough for a test that uses the
  // object from one thread.
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG n = --m_refs;
    if (n == 0) {
      // While being destroyed, the inner object may call AddRef and Release on its outer. Starting
      // from 1 such a pair goes to 2 and back to 1; starting from 0 it would reach 0 again and
      // delete the object twice.
      ++m_refs;  // guard while the inner object goes
      m_inner.Release();
      delete this;
    }
    return n;
  }

 private:
  // The creator holds the first reference and must release it; the test does so once it has an
  // interface of its own.
  ULONG m_refs = 1;
  CComPtr<IUnknown> m_inner;
};

}  // namespace

TEST(GeoPolycurveInterfaces, AggregatedObjectsBehaveAsPlainOnes) {
  RegisterServers();
  COuter* outer = new COuter;
  ASSERT_EQ(S_OK, outer->Aggregate(CLSID_GeoPolygon));
  CComPtr<IGeoPolygon> geo = As<IGeoPolygon>(outer);
  // Gives up the creator's reference. From here on only geo keeps the pair alive, and the raw
  // outer pointer stays valid for as long as geo does.
  outer->Release();
  ASSERT_TRUE(geo);
  // Asking any interface of the inner object for IUnknown must lead to the outer one, since that
  // is the identity of the aggregate.
  EXPECT_EQ(static_cast<IUnknown*>(outer), As<IUnknown>(As<IArea>(geo)).p);
  ASSERT_EQ(S_OK, geo->put_Polygon(MakePolygon({{10, 10}, {10, 40}, {0, 40}, {0, 10}})));
  ASSERT_EQ(S_OK, geo->put_UsePercent(VARIANT_FALSE));

  CComPtr<IGeoPolygon> plain = NewGeoPolygon();
  // The source is reached only through its IClone, so Assign has to find the state of an
  // aggregated object just as it does for a plain one.
  ASSERT_EQ(S_OK, As<IClone>(plain)->Assign(As<IClone>(geo)));
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(S_OK, As<IClone>(geo)->IsEqual(As<IClone>(plain), &flag));
  EXPECT_EQ(VARIANT_TRUE, flag);
  // Identity has to hold across different routes to the same object, even when the outer answers
  // IUnknown. Below, the plain copy is equal to the aggregate but not identical to it.
  ASSERT_EQ(S_OK, As<IClone>(geo)->IsIdentical(As<IClone>(As<IPolygon>(geo)), &flag));
  EXPECT_EQ(VARIANT_TRUE, flag);
  ASSERT_EQ(S_OK, As<IClone>(plain)->IsIdentical(As<IClone>(geo), &flag));
  EXPECT_EQ(VARIANT_FALSE, flag);
  EXPECT_EQ(PointCount(plain), PointCount(geo));
}

TEST(GeoPolycurveInterfaces, ReadsAndHitTestsCountTheDensifiedGeometry) {
  CComPtr<IGeoPolyline> geo = NewGeoPolyline();
  ASSERT_EQ(S_OK, geo->put_Polyline(MakePolyline({{{0, 0}, {0, 40}}})));
  // Forty degrees along the equator are about 4,452,780 m, which is 10.006 steps and gives ten
  // pieces with 11 points. The default of 0.05 of the length would give about twenty, so the
  // explicit step is the one in force.
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(445000));  // about ten pieces
  CComPtr<IPolyline> enhanced;
  ASSERT_EQ(S_OK, geo->get_EnhancedPolyline(&enhanced));
  const LONG points = PointCount(geo);
  EXPECT_EQ(PointCount(enhanced), points);
  EXPECT_EQ(11, points);
  LONG segments = 0;
  ASSERT_EQ(S_OK, As<ISegmentCollection>(geo)->get_SegmentCount(&segments));
  EXPECT_EQ(points - 1, segments);
  // Indexes start at 0, so index 5 is the sixth of the eleven vertices, the middle one near 20
  // degrees east. The caller's line has only two vertices and could not answer this.
  CComPtr<IPoint> fifth;
  ASSERT_EQ(S_OK, As<IPointCollection>(geo)->get_Point(5, &fifth));
  double x = 0, y = 0;
  ASSERT_EQ(S_OK, fifth->QueryCoords(&x, &y));
  EXPECT_EQ(Vertices(enhanced)[5].X, x);

  // A hit near 38 degrees east lands on the last densified segment, not on
  // the one edge the caller gave.
  double distance = -1;
  LONG part = -1, segment = -1;
  VARIANT_BOOL right = 0, hit = 0;
  CComPtr<IPoint> hitPoint = MakePoint(0, 0);
  // Ten pieces over 40 degrees are 4 degrees each, so longitude 38 falls between 36 and 40, which
  // is segment 9. The point lies 0.01 degrees off the line, within the tolerance of 0.1.
  ASSERT_EQ(S_OK, As<IHitTest>(geo)->HitTest(MakePoint(0.01, 38), 0.1, veskGeometryPartBoundary, hitPoint, &distance,
                                             &part, &segment, &right, &hit));
  EXPECT_EQ(VARIANT_TRUE, hit);
  EXPECT_EQ(0, part);
  EXPECT_EQ(segments - 1, segment);
  // A refused read names the method.
  CComPtr<IPoint> beyond;
  // Only the failure itself is checked, not its code, because the index is far beyond the 11
  // points.
  EXPECT_TRUE(FAILED(As<IPointCollection>(geo)->get_Point(1000, &beyond)));
  EXPECT_NE(std::wstring::npos, TakeErrorText().find(L"CoGeoPolyline::get_Point"));
}
