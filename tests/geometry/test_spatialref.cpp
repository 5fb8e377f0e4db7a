// Spatial references: factory codes, components, domains, identity.
#include "geometry_test_util.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Checks coordinate systems as the factory makes them from a code or a text: their kind, parts,
// domain, precision and identity, and the projections and datum shifts built on them. Most
// expected values are known constants; others come from a second route to the same answer, such as
// the system parsed from its own WKT or PROJ's cct program. Several tests change an object
// halfway, so the checks on its first state have to stand before the change.
class SpatialReferences : public GeometryTest {};

// Takes over the string and frees it, so the caller must not use b afterwards. A null BSTR gives
// an empty text, and SysFreeString accepts null.
std::wstring Text(BSTR b) {
  std::wstring s = b ? b : L"";
  SysFreeString(b);
  return s;
}

TEST_F(SpatialReferences, FactoryCodes) {
  struct Case {
    LONG code;
    bool geographic;  // else projected
  } cases[] = {
      {4326, true},   {4269, true},  {4230, true},   {3857, false},
      {32633, false}, {2056, false}, {54032, false},  // not an EPSG code: found in another authority of the database
  };
  auto f = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(f->CreateSpatialReference(c.code, &sr), S_OK);
    LONG code = 0;
    sr->get_FactoryCode(&code);
    EXPECT_EQ(code, c.code);
    // The kind is told by which interface the object answers to; the double negation turns the
    // pointer into a bool.
    EXPECT_EQ(!!Query<IGeographicCoordinateSystem>(sr.p), c.geographic);
    EXPECT_EQ(!!Query<IProjectedCoordinateSystem>(sr.p), !c.geographic);
    CComPtr<IGeographicCoordinateSystem> gcs;
    CComPtr<IProjectedCoordinateSystem> pcs;
    // The typed creators must refuse a code of the other kind: 4326 succeeds here and fails as
    // projected, 3857 the other way round.
    EXPECT_EQ(SUCCEEDED(f->CreateGeographicCoordinateSystem(c.code, &gcs)), c.geographic);
    EXPECT_EQ(SUCCEEDED(f->CreateProjectedCoordinateSystem(c.code, &pcs)), !c.geographic);
  }
  CComPtr<ISpatialReference> none;
  EXPECT_EQ(f->CreateSpatialReference(999999, &none), E_INVALIDARG);
  EXPECT_EQ(f->CreateSpatialReference(-5, &none), E_INVALIDARG);
  EXPECT_EQ(f->CreateSpatialReference(4326, nullptr), E_POINTER);
  BSTR remarks = nullptr;
  CComPtr<ISpatialReference> other;
  ASSERT_EQ(f->CreateSpatialReference(54032, &other), S_OK);
  other->get_Remarks(&remarks);
  std::wstring r = Text(remarks);
  // The remarks are searched because the factory code alone does not tell which authority it
  // belongs to.
  EXPECT_EQ(r.find(L"EPSG"), std::wstring::npos) << "authority of 54032";
}

TEST_F(SpatialReferences, WGS84Components) {
  auto f = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  ASSERT_EQ(f->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &gcs), S_OK);
  BSTR name = nullptr;
  gcs->get_Name(&name);
  EXPECT_EQ(Text(name), L"WGS 84");
  CComPtr<IDatum> datum;
  ASSERT_EQ(gcs->get_Datum(&datum), S_OK);
  CComPtr<ISpheroid> spheroid;
  ASSERT_EQ(datum->get_Spheroid(&spheroid), S_OK);
  double a = 0, fl = 0;
  spheroid->get_SemiMajorAxis(&a);
  spheroid->get_Flattening(&fl);
  EXPECT_EQ(a, 6378137.0);
  // Doubles of this size lie about 4.3e-19 apart, so the tolerance allows two steps either way.
  EXPECT_NEAR(fl, 1 / 298.257223563, 1e-18);
  CComPtr<IAngularUnit> unit;
  ASSERT_EQ(gcs->get_CoordinateUnit(&unit), S_OK);
  double rad = 0;
  unit->get_RadiansPerUnit(&rad);
  // Near 0.01745 doubles lie about 3.5e-18 apart, so this tolerance accepts only the identical
  // value.
  EXPECT_NEAR(rad, 3.14159265358979323846 / 180, 1e-18);
}

// WGS 84 made by its code carries parts written at build time; the same
// system read from its text is made by PROJ. Both must tell the same parts,
// and the code-made one must still project once PROJ is asked for.
TEST_F(SpatialReferences, WGS84ByCodeTellsWhatPROJTells) {
  auto f = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> byCode;
  ASSERT_EQ(f->CreateGeographicCoordinateSystem(4326, &byCode), S_OK);
  BSTR wkt = nullptr;
  ASSERT_EQ(byCode->get_WKT(&wkt), S_OK);
  const std::wstring text = Text(wkt);
  // Without this identifier in the text, the system parsed from it would have no stated code to
  // compare with 4326 below.
  EXPECT_NE(text.find(L"ID[\"EPSG\",4326]"), std::wstring::npos) << "the text keeps its identity";
  CComPtr<ISpatialReference> byText;
  ASSERT_EQ(f->CreateSpatialReferenceFromWKT(CComBSTR(text.c_str()), &byText), S_OK);
  auto fromText = Query<IGeographicCoordinateSystem>(byText.p);
  ASSERT_TRUE(fromText);

  // Inside this test the name hides the coordinate Parts of the test utilities. Codes start at -1
  // because 0 is what a system of no authority reports, so a getter that wrote nothing can be told
  // from one that found no code.
  struct Parts {
    std::wstring name, datum, spheroid;
    LONG code = -1, datumCode = -1, spheroidCode = -1;
    double a = 0, b = 0, f = 0;
  };
  // Uses EXPECT and early returns because ASSERT works only in functions returning void. A missing
  // datum or spheroid leaves the remaining fields at their defaults. The one BSTR can be reused
  // since Text frees it each time.
  auto partsOf = [](IGeographicCoordinateSystem* gcs) {
    Parts p;
    BSTR b = nullptr;
    gcs->get_Name(&b);
    p.name = Text(b);
    gcs->get_FactoryCode(&p.code);
    CComPtr<IDatum> datum;
    EXPECT_EQ(gcs->get_Datum(&datum), S_OK);
    if (!datum) return p;
    datum->get_Name(&b);
    p.datum = Text(b);
    datum->get_FactoryCode(&p.datumCode);
    CComPtr<ISpheroid> spheroid;
    EXPECT_EQ(datum->get_Spheroid(&spheroid), S_OK);
    if (!spheroid) return p;
    spheroid->get_Name(&b);
    p.spheroid = Text(b);
    spheroid->get_FactoryCode(&p.spheroidCode);
    spheroid->get_SemiMajorAxis(&p.a);
    spheroid->get_SemiMinorAxis(&p.b);
    spheroid->get_Flattening(&p.f);
    return p;
  };
  const Parts ours = partsOf(byCode), proj = partsOf(fromText);
  EXPECT_EQ(ours.name, proj.name);
  EXPECT_EQ(ours.code, 4326);
  EXPECT_EQ(proj.code, 4326);
  EXPECT_EQ(ours.datum, proj.datum);
  EXPECT_EQ(ours.datumCode, proj.datumCode);
  EXPECT_EQ(ours.spheroid, proj.spheroid);
  EXPECT_EQ(ours.spheroidCode, proj.spheroidCode);
  // The axes and flattening are compared exactly, so values built in for 4326 must be the same
  // doubles that PROJ gives.
  EXPECT_EQ(ours.a, proj.a);
  EXPECT_EQ(ours.b, proj.b);
  EXPECT_EQ(ours.f, proj.f);
  // Published values of the WGS 84 ellipsoid.
  EXPECT_EQ(ours.a, 6378137.0);
  EXPECT_NEAR(ours.f, 1 / 298.257223563, 1e-18);
  // The minor axis follows from the other two: 6378137 * (1 - 1 / 298.257223563) is about
  // 6356752.314245.
  EXPECT_NEAR(ours.b, 6356752.314245, 1e-6);

  // The parts were read before PROJ made the system; projecting makes it now.
  CComPtr<ISpatialReference> wgs;
  ASSERT_EQ(f->CreateSpatialReference(4326, &wgs), S_OK);
  // Longitude 15 is the central meridian of 32633 and latitude 0 the equator, so the result is the
  // false easting of 500000 and a northing of 0.
  auto p = MakePoint(15, 0, wgs);
  ASSERT_EQ(p->Project(SystemByCode(32633)), S_OK);
  double x = 0, y = 0;
  p->QueryCoords(&x, &y);
  EXPECT_NEAR(x, 500000, 1e-6);
  EXPECT_NEAR(y, 0, 1e-6);
  CComPtr<IPrimeMeridian> meridian;
  ASSERT_EQ(byCode->get_PrimeMeridian(&meridian), S_OK);
  // Starts at -1 so that the expected 0 has to be written by the getter.
  double longitude = -1;
  meridian->get_Longitude(&longitude);
  EXPECT_EQ(longitude, 0);
}

TEST_F(SpatialReferences, ProjectedSystem) {
  auto utm = SystemByCode(32633);
  auto pcs = Query<IProjectedCoordinateSystem2>(utm.p);
  ASSERT_TRUE(pcs);
  EXPECT_FALSE(Query<IGeographicCoordinateSystem>(utm.p));  // refused
  CComPtr<IGeographicCoordinateSystem> g1, g2;
  ASSERT_EQ(pcs->get_GeographicCoordinateSystem(&g1), S_OK);
  ASSERT_EQ(pcs->get_GeographicCoordinateSystem(&g2), S_OK);
  EXPECT_EQ(g1.p, g2.p);  // one object, handed out again
  LONG code = 0;
  g1->get_FactoryCode(&code);
  EXPECT_EQ(code, 4326);
  // WGS 84 made by its code is the very system the database gives as the base.
  auto wgs = SystemByCode(4326);
  VARIANT_BOOL same = VARIANT_FALSE;
  ASSERT_EQ(Query<IClone>(wgs.p)->IsEqual(Query<IClone>(g1.p), &same), S_OK);
  EXPECT_EQ(same, VARIANT_TRUE);
  double cm = 0, k = 0, fe = 0;
  pcs->get_CentralMeridian(VARIANT_TRUE, &cm);
  pcs->get_ScaleFactor(&k);
  pcs->get_FalseEasting(&fe);
  EXPECT_DOUBLE_EQ(cm, 15);
  EXPECT_DOUBLE_EQ(k, 0.9996);
  EXPECT_DOUBLE_EQ(fe, 500000);
  WKSPoint p{15, 0};
  // Forward and Inverse overwrite the points they are given, so p holds metres after this call and
  // degrees again after Inverse.
  ASSERT_EQ(pcs->Forward(1, &p), S_OK);
  EXPECT_NEAR(p.X, 500000, 1e-6);
  EXPECT_NEAR(p.Y, 0, 1e-6);
  ASSERT_EQ(pcs->Inverse(1, &p), S_OK);
  EXPECT_NEAR(p.X, 15, 1e-12);
  // A new central meridian makes a system of no authority.
  ASSERT_EQ(pcs->put_CentralMeridian(VARIANT_TRUE, 21), S_OK);
  pcs->get_FactoryCode(&code);
  EXPECT_EQ(code, 0);
  WKSPoint q{21, 10};
  ASSERT_EQ(pcs->Forward(1, &q), S_OK);
  // The false easting is kept and now lies on meridian 21. Only x is checked, since latitude 10
  // gives a northing other than 0.
  EXPECT_NEAR(q.X, 500000, 1e-6);
}

TEST_F(SpatialReferences, DomainAndPrecision) {
  auto sr = SystemByCode(4326);
  ASSERT_EQ(sr->SetDomain(-180, 180, -90, 90), S_OK);
  double xmin, xmax, ymin, ymax;
  ASSERT_EQ(sr->GetDomain(&xmin, &xmax, &ymin, &ymax), S_OK);
  EXPECT_EQ(xmin, -180);
  EXPECT_EQ(ymin, -90);
  EXPECT_NEAR(xmax, 180, 1e-9);
  // The x range spans 360 and the y range 180; the upper y bound may come back larger than asked,
  // but never below 90.
  EXPECT_GE(ymax, 90);
  // A minimum above its maximum, here 10 against 5, is refused.
  EXPECT_EQ(sr->SetDomain(10, 5, 0, 1), E_INVALIDARG);

  auto precision = Query<IControlPrecision2>(sr.p);
  VARIANT_BOOL high = VARIANT_FALSE;
  precision->get_IsHighPrecision(&high);
  EXPECT_EQ(high, VARIANT_TRUE);
  auto resolution = Query<ISpatialReferenceResolution>(sr.p);
  double fine = 0, coarse = 0;
  resolution->get_XYResolution(VARIANT_TRUE, &fine);
  ASSERT_EQ(precision->put_IsHighPrecision(VARIANT_FALSE), S_OK);
  resolution->get_XYResolution(VARIANT_TRUE, &coarse);
  // The ratio of the cell counts is 2^22, about 4.2 million, so a factor of 1000 leaves ample
  // room.
  EXPECT_GT(coarse, fine * 1000);  // 2^31 cells instead of 2^53
  ASSERT_EQ(sr->GetDomain(&xmin, &xmax, &ymin, &ymax), S_OK);
  EXPECT_EQ(xmin, -180);  // the domain survives the switch
  // Looser than before the switch: 360 / 2^31 is about 1.7e-7, so the tolerance covers about six
  // coarse cells.
  EXPECT_NEAR(xmax, 180, 1e-6);

  // The factory's precision constructions.
  auto f = Create<ISpatialReferenceFactory3>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISpatialReference> low, back;
  ASSERT_EQ(f->ConstructLowPrecisionSpatialReference(VARIANT_FALSE, SystemByCode(4326),
                                                     Create<IEnvelope>(CLSID_Envelope), &low),
            S_OK);
  // The variable high is still VARIANT_TRUE from the first query, so VARIANT_FALSE here must come
  // from the new object, and the next check needs it turned back.
  Query<IControlPrecision2>(low.p)->get_IsHighPrecision(&high);
  EXPECT_EQ(high, VARIANT_FALSE);
  ASSERT_EQ(f->ConstructHighPrecisionSpatialReference(low, -1, -1, -1, &back), S_OK);
  Query<IControlPrecision2>(back.p)->get_IsHighPrecision(&high);
  EXPECT_EQ(high, VARIANT_TRUE);
}

TEST_F(SpatialReferences, IdentityAndText) {
  auto sr = SystemByCode(32633);
  auto g = MakePolyline({{{0, 0}, {1, 1}}});
  ASSERT_EQ(g->putref_SpatialReference(sr), S_OK);
  CComPtr<ISpatialReference> back;
  g->get_SpatialReference(&back);
  EXPECT_EQ(back.p, sr.p);
  // A part fetched from the polyline must report the very object set on the whole, not an equal
  // copy.
  CComPtr<IGeometry> part;
  Query<IGeometryCollection>(g.p)->get_Geometry(0, &part);
  CComPtr<ISpatialReference> partSr;
  part->get_SpatialReference(&partSr);
  EXPECT_EQ(partSr.p, sr.p);

  // Through its text and back.
  BSTR wkt = nullptr;
  ASSERT_EQ(sr->get_WKT(&wkt), S_OK);
  auto f = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISpatialReference> again;
  ASSERT_EQ(f->CreateSpatialReferenceFromWKT(wkt, &again), S_OK);
  // The text from get_WKT belongs to the caller and is freed only after the factory has parsed it.
  SysFreeString(wkt);
  VARIANT_BOOL equal = VARIANT_FALSE;
  // The second system is another object, so it is compared by content and not by pointer.
  ASSERT_EQ(Query<IClone>(sr.p)->IsEqual(Query<IClone>(again.p), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  CComBSTR junk(L"not a system");
  CComPtr<ISpatialReference> none;
  EXPECT_EQ(f->CreateSpatialReferenceFromWKT(junk, &none), E_INVALIDARG);
}

// A datum transformation by code, against PROJ's cct running the same operation.
TEST_F(SpatialReferences, GeoTransformationAgainstCct) {
  OX_REQUIRE_PROGRAM("cct");
  // cct takes latitude before longitude for this operation, then height and time, and prints nine
  // decimals. MakePoint below takes x first, so the same place is written there as -100, 40.
  const ox::test::ProgramResult cct = ox::test::RunProgram({"cct", "-d", "9", "EPSG:1173"}, "40 -100 0 0\n");
  ASSERT_EQ(0, cct.status) << cct.err;
  double lat = 0, lon = 0, h, t;
  ASSERT_EQ(4, std::sscanf(cct.out.c_str(), "%lf %lf %lf %lf", &lat, &lon, &h, &t)) << cct.out;

  auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeoTransformation> gt;
  ASSERT_EQ(factory->CreateGeoTransformation(1173, &gt), S_OK);
  CComPtr<ISpatialReference> from, to;
  ASSERT_EQ(gt->GetSpatialReferences(&from, &to), S_OK);
  LONG a = 0, b = 0;
  from->get_FactoryCode(&a);
  to->get_FactoryCode(&b);
  EXPECT_EQ(a, 4267);
  EXPECT_EQ(b, 4326);

  auto p = MakePoint(-100, 40, SystemByCode(4267));
  auto wgs = SystemByCode(4326);
  // The point's system, 4267, is the source of the operation and wgs its target, which is why the
  // direction is forward.
  ASSERT_EQ(Query<IGeometry2>(p.p)->ProjectEx(wgs, veskTransformForward, gt, VARIANT_FALSE, 0, 0), S_OK);
  double x, y;
  p->QueryCoords(&x, &y);
  // In degrees 1e-8 is about a millimetre on the ground, and still coarser than the nine decimals
  // read from cct.
  EXPECT_NEAR(x, lon, 1e-8);
  EXPECT_NEAR(y, lat, 1e-8);
  WKSPoint back{x, y};
  // Starts from the shifted coordinates and works in place, so coming back to -100, 40 shows that
  // the reverse undoes the forward shift.
  ASSERT_EQ(gt->TransformPoints(veskTransformReverse, 1, &back), S_OK);
  EXPECT_NEAR(back.X, -100, 1e-8);
  EXPECT_NEAR(back.Y, 40, 1e-8);

  CComPtr<IGeoTransformation> none;
  EXPECT_EQ(factory->CreateGeoTransformation(4326, &none), E_INVALIDARG);  // a system, not an operation
}

}  // namespace
