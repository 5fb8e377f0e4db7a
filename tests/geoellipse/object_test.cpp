// The object itself: identity, defaults, the setters and the generated-polygon
// cache, the empty rule and the error convention.
#include "geoellipse_support.h"

#include <ClassIdImpl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace geoellipse_test;

namespace {

// Returns the very object the ellipse hands out, so that tests can tell by identity whether the
// cached polygon was kept or built anew.
CComPtr<IPolygon> Polygon(IGeoEllipse* e) {
  CComPtr<IPolygon> p;
  EXPECT_EQ(S_OK, e->get_Polygon(&p));
  return p;
}

TEST(GeoEllipseObject, IsCreatedByClassIdAndAnswersItsInterfaces) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  ASSERT_TRUE(e);
  const IID* iids[] = {&IID_IGeoEllipse,
                       &IID_ISupportErrorInfo,
                       &IID_IArea,
                       &IID_IClone,
                       &IID_IConstructCurve,
                       &IID_IGeometry2,
                       &IID_IGeometry,
                       &IID_IGeometryCollection,
                       &IID_IHitTest,
                       &IID_IPersist,
                       &IID_IPersistStream,
                       &IID_IPointCollection,
                       &IID_IPolycurve2,
                       &IID_IPolycurve,
                       &IID_ICurve,
                       &IID_IPolygon,
                       &IID_IPolygon2,
                       &IID_IProximityOperator,
                       &IID_ISegmentCollection,
                       &IID_ISpatialIndex,
                       &IID_ITopologicalOperator,
                       &IID_ITopologicalOperator2,
                       &IID_ITransform2D,
                       &IID_IClassID};
  // Whichever interface is asked for, it must lead back to the same IUnknown, as COM identity
  // demands.
  for (const IID* iid : iids) {
    CComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, e->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
    EXPECT_TRUE(SameObject(p, e));
  }
  CComPtr<IUnknown> none;
  // The ellipse is no point, so an interface outside the list is refused.
  EXPECT_EQ(E_NOINTERFACE, e->QueryInterface(IID_IPoint, reinterpret_cast<void**>(&none)));

  CComPtr<IClassID> classId = As<IClassID>(e);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, classId->GetCLSID(&clsid));
  EXPECT_TRUE(InlineIsEqualGUID(clsid, CLSID_GeoEllipse));
  CComBSTR progId;
  EXPECT_EQ(S_OK, classId->GetProgID(&progId));
  EXPECT_STREQ(L"OXGeometry.GeoEllipse.1", progId.m_str);
}

// An outer object holding a GeoEllipse as its aggregated inner object.
class Outer : public IUnknown {
 public:
  // With an outer object given, COM allows only IUnknown to be requested. The pointer received is
  // the inner object's own IUnknown, which does not delegate to the outer one.
  HRESULT Create() {
    return CoCreateInstance(CLSID_GeoEllipse, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner));
  }
  // Releases the inner object's own count; a delegating interface would call back into this object
  // while it is being destroyed.
  ~Outer() {
    if (m_inner) m_inner->Release();
  }
  // Answers IUnknown itself, which gives the pair one identity, and passes every other interface
  // on to the inner object. Interfaces obtained that way count their references here.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (InlineIsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_inner ? m_inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  // Reaching zero must not delete anything, since the object is a local variable.
  STDMETHOD_(ULONG, Release)() override { return --m_refs; }  // lives on the stack

 private:
  IUnknown* m_inner = nullptr;
  // Starts at one for the local variable itself.
  ULONG m_refs = 1;
};

TEST(GeoEllipseObject, CanBeAggregated) {
  RegisterServers();
  // Declared before the smart pointers, so it is destroyed after them: their Release calls still
  // land in this object.
  Outer outer;
  ASSERT_EQ(S_OK, outer.Create());
  CComPtr<IGeoEllipse> e;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IGeoEllipse, reinterpret_cast<void**>(&e)));
  // Its IUnknown is the outer object's, so identity is the outer object's.
  EXPECT_TRUE(SameObject(e, &outer));
  VARIANT_BOOL identical = VARIANT_FALSE;
  CComPtr<IClone> clone = As<IClone>(e);
  // Compared by identity, which for an aggregated ellipse is that of the outer object on both
  // sides.
  EXPECT_EQ(S_OK, clone->IsIdentical(clone, &identical));
  EXPECT_EQ(VARIANT_TRUE, identical);
  EXPECT_EQ(S_OK, e->put_AxisX(250));
  double x = 0;
  EXPECT_EQ(S_OK, e->get_AxisX(&x));
  EXPECT_EQ(250.0, x);
}

// S_FALSE is a success code, so the answers are compared exactly and not with SUCCEEDED.
TEST(GeoEllipseObject, ErrorInfoIsSupportedOnTheGeometryInterfacesOnly) {
  CComPtr<ISupportErrorInfo> info = As<ISupportErrorInfo>(NewEllipse());
  for (const IID* iid : {&IID_IGeoEllipse, &IID_IPolygon, &IID_IGeometry, &IID_ITransform2D, &IID_IPersist,
                         &IID_ISpatialIndex, &IID_ITopologicalOperator})
    EXPECT_EQ(S_OK, info->InterfaceSupportsErrorInfo(*iid));
  for (const IID* iid : {&IID_IClassID, &IID_ISupportErrorInfo, &IID_IUnknown, &IID_IPoint})
    EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(*iid));
}

TEST(GeoEllipseObject, NewObjectHasTheDefaults) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  // The start values differ from the expected defaults, so a getter that leaves its output
  // untouched is noticed.
  LONG count = -1;
  double axisX = 0, axisY = 0, rotation = -1;
  EXPECT_EQ(S_OK, e->get_GeoEllipsePointCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_OK, e->get_AxisX(&axisX));
  EXPECT_EQ(S_OK, e->get_AxisY(&axisY));
  EXPECT_EQ(100.0, axisX);
  EXPECT_EQ(100.0, axisY);
  EXPECT_EQ(S_OK, e->get_Rotation(&rotation));
  EXPECT_EQ(0.0, rotation);
  // The output is cleared: the caller's pointer does not survive.
  CComPtr<IPoint> held = MakePoint(1, 2, nullptr);
  // A plain copy of the pointer without a reference of its own. The getter may overwrite it
  // without a leak, as held still owns the point.
  IPoint* origin = held;
  EXPECT_EQ(S_OK, e->get_Origin(&origin));
  EXPECT_EQ(nullptr, origin);
  CComPtr<ISpatialReference> base;
  EXPECT_EQ(S_OK, e->get_BaseSpatialReference(&base));
  ASSERT_TRUE(base);
  LONG code = 0;
  EXPECT_EQ(S_OK, base->get_FactoryCode(&code));
  EXPECT_EQ(4326, code);
  EXPECT_TRUE(As<IGeographicCoordinateSystem>(base));
  VARIANT_BOOL empty = VARIANT_FALSE;
  EXPECT_EQ(S_OK, As<IGeometry>(e)->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);

  // Without an origin the polygon is empty, cached like any other, and the ellipse stays empty.
  CComPtr<IPolygon> p1 = Polygon(e), p2 = Polygon(e);
  // The point count is still 0 here, yet get_Polygon succeeds because there is no origin. Once an
  // origin is set, the same count makes it fail, as a later test shows.
  ASSERT_TRUE(p1);
  EXPECT_TRUE(SameObject(p1, p2));
  EXPECT_EQ(S_OK, p1->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
  EXPECT_EQ(S_OK, As<IGeometry>(e)->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
}

// Each setter against a cached polygon: what it reads back and whether the
// next get_Polygon hands out the same object.
struct SetterCase {
  // Shown in the trace, and also used to pick out the NaN case in the loop.
  const char* name;
  // Returns nothing, so a setter's result goes unchecked unless the case checks it itself.
  std::function<void(IGeoEllipse*)> change;
  std::function<double(IGeoEllipse*)> read;
  // Compared exactly. NaN equals nothing, not even itself, so that case reads back 1 for "is NaN".
  double expected;
  // True if the next get_Polygon must return the object handed out before the change.
  bool keepsCache;
};

double ReadAxisX(IGeoEllipse* e) {
  double v = 0;
  EXPECT_EQ(S_OK, e->get_AxisX(&v));
  return v;
}
double ReadRotation(IGeoEllipse* e) {
  double v = 0;
  EXPECT_EQ(S_OK, e->get_Rotation(&v));
  return v;
}
// A LONG fits into a double exactly, so the count can share the table with the axes and the
// rotation.
double ReadCount(IGeoEllipse* e) {
  LONG v = 0;
  EXPECT_EQ(S_OK, e->get_GeoEllipsePointCount(&v));
  return v;
}

// A setter keeps the cache only if the value passed equals the stored one as it stands. An axis of
// -500 reads back as 500 and a rotation of 390 as 30, yet both drop the polygon, since neither
// equals the stored value before it is corrected. An axis of 0 becomes 100, a count of 3 becomes
// 4, and -45 stays negative.
TEST(GeoEllipseObject, SettersKeepTheCacheOnlyForTheCurrentValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The ellipse starts with axis X 500, rotation 30 and 40 points.
  const SetterCase cases[] = {
      {"axis X unchanged", [](IGeoEllipse* e) { e->put_AxisX(500); }, ReadAxisX, 500, true},
      {"axis X changed", [](IGeoEllipse* e) { e->put_AxisX(600); }, ReadAxisX, 600, false},
      {"axis X negative of the current", [](IGeoEllipse* e) { e->put_AxisX(-500); }, ReadAxisX, 500, false},
      {"axis X zero", [](IGeoEllipse* e) { e->put_AxisX(0); }, ReadAxisX, 100, false},
      {"axis Y unchanged", [](IGeoEllipse* e) { e->put_AxisY(250); },
       [](IGeoEllipse* e) {
         double v = 0;
         e->get_AxisY(&v);
         return v;
       },
       250, true},
      {"rotation unchanged", [](IGeoEllipse* e) { e->put_Rotation(30); }, ReadRotation, 30, true},
      {"rotation by a whole turn more", [](IGeoEllipse* e) { e->put_Rotation(390); }, ReadRotation, 30, false},
      {"rotation changed", [](IGeoEllipse* e) { e->put_Rotation(-45); }, ReadRotation, -45, false},
      {"rotation NaN", [&](IGeoEllipse* e) { e->put_Rotation(nan); },
       [](IGeoEllipse* e) { return std::isnan(ReadRotation(e)) ? 1.0 : 0.0; }, 1, false},
      {"count unchanged", [](IGeoEllipse* e) { e->put_GeoEllipsePointCount(40); }, ReadCount, 40, true},
      {"count 3", [](IGeoEllipse* e) { e->put_GeoEllipsePointCount(3); }, ReadCount, 4, false},
      {"count changed", [](IGeoEllipse* e) { e->put_GeoEllipsePointCount(72); }, ReadCount, 72, false},
      {"same base reference again",
       [](IGeoEllipse* e) {
         CComPtr<ISpatialReference> sr;
         e->get_BaseSpatialReference(&sr);
         // References and origins are not compared at all: setting the same one again drops the
         // polygon. The count is read only to show that the other values survive.
         EXPECT_EQ(S_OK, e->putref_BaseSpatialReference(sr));
       },
       ReadCount, 40, false},
      {"origin again",
       [](IGeoEllipse* e) { EXPECT_EQ(S_OK, e->put_Origin(MakePoint(10, 50, SpatialReference(4326)))); }, ReadCount, 40,
       false},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 500, 250, 30, 40);
    // Must be built before the change, or there would be no cache to keep or drop. Holding on to
    // it also prevents a new polygon from getting the same address, which would look like the same
    // object.
    CComPtr<IPolygon> before = Polygon(e);
    c.change(e);
    EXPECT_EQ(c.expected, c.read(e));
    if (c.name == std::string("rotation NaN")) continue;  // no outline for a NaN rotation
    CComPtr<IPolygon> after = Polygon(e);
    EXPECT_EQ(c.keepsCache, SameObject(before, after));
  }
}

// The count 3 is held as 4 and the rotation 370 as 10. Passing the original value again therefore
// never matches what is stored, and each call costs a new polygon although the outline stays the
// same.
TEST(GeoEllipseObject, AValueTheBuilderChangesDropsTheCacheEveryTime) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 500, 250, 370, 3);
  CComPtr<IPolygon> first = Polygon(e);
  EXPECT_EQ(S_OK, e->put_GeoEllipsePointCount(3));
  CComPtr<IPolygon> second = Polygon(e);
  EXPECT_FALSE(SameObject(first, second));
  EXPECT_EQ(S_OK, e->put_Rotation(370));
  CComPtr<IPolygon> third = Polygon(e);
  EXPECT_FALSE(SameObject(second, third));
  EXPECT_EQ(10.0, ReadRotation(e));
}

TEST(GeoEllipseObject, PolygonIsHandedOutItselfNotCopied) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 500, 250, 0, 40);
  CComPtr<IPolygon> p = Polygon(e);
  // A caller's change to it is seen by later queries on the ellipse.
  ASSERT_EQ(S_OK, As<ITransform2D>(p)->Move(1, 0));
  CComPtr<IPoint> v;
  ASSERT_EQ(S_OK, As<IPointCollection>(e)->get_Point(0, &v));
  CComPtr<IPoint> w;
  ASSERT_EQ(S_OK, As<IPointCollection>(p)->get_Point(0, &w));
  double x1 = 0, x2 = 0, y = 0;
  v->QueryCoords(&x1, &y);
  w->QueryCoords(&x2, &y);
  EXPECT_EQ(x1, x2);
}

// With an origin set and the count still 0, neither the outline nor the key points can be made,
// and the caller's pointer stays null. The failure is not remembered: setting the count is enough
// for the next call to succeed.
TEST(GeoEllipseObject, CountNeverSetFailsWithNothingCachedUntilItIsSet) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  ASSERT_EQ(S_OK, e->put_Origin(MakePoint(10, 50, SpatialReference(4326))));
  CComPtr<IPolygon> p;
  EXPECT_TRUE(FAILED(e->get_Polygon(&p)));
  EXPECT_FALSE(p);
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::get_Polygon"));
  EXPECT_TRUE(FAILED(e->get_KeyPoints(&p)));
  ASSERT_EQ(S_OK, e->put_GeoEllipsePointCount(40));
  p = Polygon(e);
  // The 40 points and the first one again, which closes the ring.
  EXPECT_EQ(41u, Vertices(p).size());
  const std::vector<WKSPoint> v = Vertices(p);
  EXPECT_EQ(v.front().X, v.back().X);
  EXPECT_EQ(v.front().Y, v.back().Y);
}

// Unlike get_Polygon, get_KeyPoints hands out no shared object, so a caller may change its copy
// without touching the ellipse.
TEST(GeoEllipseObject, KeyPointsAreANewCopyOnEveryCall) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  CComPtr<IPolygon> k1, k2;
  ASSERT_EQ(S_OK, e->get_KeyPoints(&k1));
  ASSERT_EQ(S_OK, e->get_KeyPoints(&k2));
  EXPECT_FALSE(SameObject(k1, k2));
  const std::vector<WKSPoint> a = Vertices(k1), b = Vertices(k2);
  // The four ends of the axes and the closing vertex.
  ASSERT_EQ(5u, a.size());
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].X, b[i].X);
    EXPECT_EQ(a[i].Y, b[i].Y);
  }
}

TEST(GeoEllipseObject, NullArgumentsAreRefusedWithTheClassesErrorInfo) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    // Looked for as part of the description, so a case may give the whole sentence or only the
    // method's name.
    const wchar_t* text;
  } cases[] = {
      {"put_Origin", [&] { return e->put_Origin(nullptr); }, L"An error occurred while in CoGeoEllipse::put_Origin"},
      {"putref_BaseSpatialReference", [&] { return e->putref_BaseSpatialReference(nullptr); },
       L"An error occurred while in CoGeoEllipse::putref_BaseSpatialReference"},
      {"get_AxisX", [&] { return e->get_AxisX(nullptr); }, L"CoGeoEllipse::get_AxisX"},
      {"get_Polygon", [&] { return e->get_Polygon(nullptr); }, L"CoGeoEllipse::get_Polygon"},
      {"get_KeyPoints", [&] { return e->get_KeyPoints(nullptr); }, L"CoGeoEllipse::get_KeyPoints"},
      {"get_GeoEllipsePointCount", [&] { return e->get_GeoEllipsePointCount(nullptr); },
       L"CoGeoEllipse::get_GeoEllipsePointCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier call left on the thread, so the record taken below belongs to this
    // one.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_POINTER, c.call());
    const ErrorRecord error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_NE(std::wstring::npos, error.description.find(c.text))
        << std::string(error.description.begin(), error.description.end());
    // The description also names the class's source file, and the source must be the ProgID that
    // IClassID reports.
    EXPECT_NE(std::wstring::npos, error.description.find(L"./CoGeoEllipse"));
    EXPECT_EQ(L"OXGeometry.GeoEllipse.1", error.source);
  }
  SetErrorInfo(0, nullptr);
  e->put_Origin(nullptr);
  // These numbers are matched as literal text in the description, so a change to them in the class
  // has to be made here as well.
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"00000337"));
  e->putref_BaseSpatialReference(nullptr);
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"00000434"));
}

TEST(GeoEllipseObject, OriginWithNoPlaceInTheBaseSystemLeavesTheEllipseEmpty) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 500, 250, 0, 40);
  CComPtr<IPolygon> before = Polygon(e);
  // An empty point: empty still in the base geographic system.
  CComPtr<IPoint> nowhere;
  ASSERT_EQ(S_OK, nowhere.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  // S_FALSE still passes SUCCEEDED, so a caller has to compare the result to notice that the
  // origin could not be placed.
  EXPECT_EQ(S_FALSE, e->put_Origin(nowhere));
  VARIANT_BOOL empty = VARIANT_FALSE;
  EXPECT_EQ(S_OK, As<IGeometry>(e)->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
  // Being empty and having a cached polygon are separate states: the refused origin leaves the
  // polygon built for (10, 50) in place, and it is still handed out.
  EXPECT_TRUE(SameObject(before, Polygon(e)));
  // A placeable origin makes it non-empty again.
  EXPECT_EQ(S_OK, e->put_Origin(MakePoint(11, 50, SpatialReference(4326))));
  EXPECT_EQ(S_OK, As<IGeometry>(e)->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_FALSE, empty);
}

TEST(GeoEllipseObject, AProjectedBaseSystemIsAcceptedButGeneratesNothing) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 500, 250, 0, 40);
  const HRESULT hr = e->putref_BaseSpatialReference(SpatialReference(32632));
  // Either success code will do; what counts is that the projected system is not refused at this
  // point.
  EXPECT_TRUE(SUCCEEDED(hr));
  CComPtr<IPolygon> p;
  // The failure shows only when an outline is asked for. The polygon of the former base system is
  // not handed out in its place, and the output stays null.
  EXPECT_TRUE(FAILED(e->get_Polygon(&p)));
  EXPECT_FALSE(p);
}

}  // namespace
