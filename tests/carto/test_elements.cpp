// Polygon and line elements: geometry, symbol, hit tests, bounds, drawing, copies and streams.
#include <cmath>

#include "carto_test.h"

using namespace carto_test;

namespace {

// Holds only static helpers and no state, so each test owns the elements and streams it makes.
class ElementTest : public CartoTest {
 protected:
  // The fifth point repeats the first to close the ring; Square(20, 20, 60) spans 20 to 80 on both
  // axes. Failures go through EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  static CComPtr<IElement> Square(double x0, double y0, double side) {
    auto e = Make<IElement>(CLSID_PolygonElement);
    EXPECT_EQ(S_OK, e->put_Geometry(
                        MakePolygon({{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}, {x0, y0}})));
    return e;
  }
  // TRUE hands the memory block to the stream, which frees it on its last release.
  static CComPtr<IStream> Memory() {
    CComPtr<IStream> s;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    return s;
  }
  // Saving leaves the position behind the last byte written, so a load needs this call first.
  static void Rewind(IStream* s) {
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
};

// Compares the class identifiers with literal values, since saved streams name an element's class
// by them, then queries interfaces each class must and must not offer.
TEST_F(ElementTest, ClassesKeepTheirFixedIdentifiers) {
  const CLSID polygon = {0x3A9767C7, 0xF253, 0x11D0, {0x83, 0xA4, 0x08, 0x00, 0x09, 0xB9, 0x96, 0xCC}};
  const CLSID line = {0x8AB7FBE1, 0xD871, 0x11D0, {0x83, 0x89, 0x08, 0x00, 0x09, 0xB9, 0x96, 0xCC}};
  EXPECT_TRUE(polygon == CLSID_PolygonElement);
  EXPECT_TRUE(line == CLSID_LineElement);
  struct Case {
    const CLSID* clsid;
    std::vector<const IID*> has, lacks;
  } cases[] = {
      {&CLSID_PolygonElement,
       {&IID_IElement, &IID_IElementProperties, &IID_IElementProperties2, &IID_IFillShapeElement, &IID_IPolygonElement,
        &IID_IGraphicElement, &IID_IBoundsProperties, &IID_IPropertySupport, &IID_IClone, &IID_IPersistStream},
       {&IID_ILineElement}},
      {&CLSID_LineElement,
       {&IID_IElement, &IID_IElementProperties2, &IID_ILineElement, &IID_IGraphicElement, &IID_IPersistStream},
       {&IID_IFillShapeElement, &IID_IPolygonElement}},
  };
  for (const auto& c : cases) {
    auto e = Make<IUnknown>(*c.clsid);
    for (const IID* iid : c.has) {
      CComPtr<IUnknown> q;
      EXPECT_EQ(S_OK, e->QueryInterface(*iid, reinterpret_cast<void**>(&q)));
    }
    for (const IID* iid : c.lacks) {
      CComPtr<IUnknown> q;
      EXPECT_EQ(E_NOINTERFACE, e->QueryInterface(*iid, reinterpret_cast<void**>(&q)));
    }
  }
  // Aggregated, the element answers through its outer object's identity.
  CComPtr<IUnknown> inner;
  auto outer = Make<IUnknown>(CLSID_PolygonElement);
  // COM allows an aggregated object to be created only when IUnknown is asked for; another
  // interface here would make the creation fail.
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_LineElement, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&inner)));
}

TEST_F(ElementTest, GeometryIsCopiedAndCheckedForItsKind) {
  auto e = Make<IElement>(CLSID_PolygonElement);
  auto poly = MakePolygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  ASSERT_EQ(S_OK, e->put_Geometry(poly));
  CComPtr<IGeometry> got;
  ASSERT_EQ(S_OK, e->get_Geometry(&got));
  // IsEqualObject compares COM identity, so a false answer means the element returned another
  // object than the one the caller still holds.
  EXPECT_FALSE(got.IsEqualObject(poly));
  EXPECT_EQ(E_INVALIDARG, e->put_Geometry(MakePolyline({{0, 0}, {1, 1}})));
  EXPECT_EQ(E_INVALIDARG, e->put_Geometry(nullptr));
  // An envelope becomes a polygon.
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(1, 2, 3, 4);
  ASSERT_EQ(S_OK, e->put_Geometry(CComQIPtr<IGeometry>(env)));
  // The address operator of CComPtr expects an empty pointer, so the first geometry is released
  // before the second is fetched.
  got.Release();
  e->get_Geometry(&got);
  veskGeometryType t = veskGeometryNull;
  got->get_GeometryType(&t);
  EXPECT_EQ(veskGeometryPolygon, t);
  auto line = Make<IElement>(CLSID_LineElement);
  EXPECT_EQ(S_OK, line->put_Geometry(MakePolyline({{0, 0}, {5, 5}})));
  EXPECT_EQ(E_INVALIDARG, line->put_Geometry(poly));
}

// Reaches the same projected line in two ways: by changing the element's system under a stored
// geometry, then by putting a geometry of the old system into the changed element.
TEST_F(ElementTest, SpatialReferenceProjectsTheGeometry) {
  auto wgs = SystemByCode(4326);
  auto merc = SystemByCode(3857);
  auto e = Make<IElement>(CLSID_LineElement);
  auto pl = MakePolyline({{0, 0}, {10, 0}});
  pl->putref_SpatialReference(wgs);
  ASSERT_EQ(S_OK, e->put_Geometry(pl));
  CComQIPtr<IGraphicElement> ge(e);
  CComPtr<ISpatialReference> sr;
  ge->get_SpatialReference(&sr);
  EXPECT_TRUE(sr.IsEqualObject(wgs));  // taken from the first geometry
  ASSERT_EQ(S_OK, ge->putref_SpatialReference(merc));
  CComPtr<IGeometry> g;
  e->get_Geometry(&g);
  CComPtr<IEnvelope> env;
  g->get_Envelope(&env);
  double x0, y0, x1, y1;
  env->QueryCoords(&x0, &y0, &x1, &y1);
  // Ten degrees along the equator on a sphere of radius 6378137: 6378137 * 10 * pi / 180 =
  // 1113194.908. Without the projection x1 would still be 10.
  EXPECT_NEAR(1113194.908, x1, 1e-3);
  // A geometry in another system is carried into the element's.
  ASSERT_EQ(S_OK, e->put_Geometry(pl));
  g.Release();
  e->get_Geometry(&g);
  env.Release();
  g->get_Envelope(&env);
  env->QueryCoords(&x0, &y0, &x1, &y1);
  EXPECT_NEAR(1113194.908, x1, 1e-3);
}

TEST_F(ElementTest, HitTestMeasuresTheDistanceToTheShape) {
  auto sq = Square(0, 0, 10);
  auto line = Make<IElement>(CLSID_LineElement);
  line->put_Geometry(MakePolyline({{0, 0}, {10, 0}}));
  // The point (12, 5) lies 2 from the square's edge at x = 10, so a tolerance of 1 misses and 2
  // hits, the limit included. The point (13, 4) lies past the line's end at (10, 0), at a distance
  // of sqrt(9 + 16) = 5.
  struct Case {
    IElement* e;
    double x, y, tol;
    VARIANT_BOOL hit;
  } cases[] = {
      {sq, 5, 5, 0, VARIANT_TRUE},    // inside
      {sq, 12, 5, 1, VARIANT_FALSE},  // 2 away
      {sq, 12, 5, 2, VARIANT_TRUE},   // on the tolerance
      {line, 5, 0.5, 0.4, VARIANT_FALSE}, {line, 5, 0.5, 0.6, VARIANT_TRUE},
      {line, 13, 4, 5, VARIANT_TRUE},  // 5 from the end point
  };
  for (const auto& c : cases) {
    VARIANT_BOOL hit = VARIANT_FALSE;
    ASSERT_EQ(S_OK, c.e->HitTest(c.x, c.y, c.tol, &hit));
    EXPECT_EQ(c.hit, hit) << c.x << "," << c.y << " tol " << c.tol;
  }
  // Preset to a hit, so the element without geometry has to write the miss itself, and still
  // return S_OK.
  VARIANT_BOOL hit = VARIANT_TRUE;
  EXPECT_EQ(S_OK, Make<IElement>(CLSID_PolygonElement)->HitTest(0, 0, 100, &hit));
  EXPECT_EQ(VARIANT_FALSE, hit);  // nothing to hit
}

TEST_F(ElementTest, DrawsWithItsSymbolAndReportsItsBounds) {
  auto e = Square(20, 20, 60);
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Color(Rgb(200, 0, 0));
  auto outline = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  // The width is in points: 6 * 96 / 72 = 8 pixels. The display below shows 100 units on 100
  // pixels, so pixels and units agree.
  outline->put_Width(6);  // 8 pixels, 8 units on this display
  fill->put_Outline(outline);
  ASSERT_EQ(S_OK, CComQIPtr<IFillShapeElement>(e)->put_Symbol(fill));
  fill->put_Color(Rgb(0, 0, 0));  // the element keeps its own copy
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  ASSERT_EQ(S_OK, e->Draw(d, nullptr));
  auto r = Records(d);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("\"polygon\"", JsonField(r[1], "op"));
  // 200 is c8 in hexadecimal. Had the element shared the caller's symbol, the later change to
  // black would show here.
  EXPECT_EQ("\"#c80000\"", JsonField(JsonField(r[1], "symbol"), "color"));
  EXPECT_EQ(RgbValue(200, 0, 0), Pixel(d, 50, 50));
  auto b = Make<IEnvelope>(CLSID_Envelope);
  ASSERT_EQ(S_OK, e->QueryBounds(d, b));
  double x0, y0, x1, y1;
  b->QueryCoords(&x0, &y0, &x1, &y1);
  // The outline is centred on the edge, so 8 / 2 = 4 units lie outside: 20 - 4 = 16 at the left
  // and 80 + 4 = 84 at the top.
  EXPECT_NEAR(16, x0, 1e-9);  // half the outline's width past the square
  EXPECT_NEAR(84, y1, 1e-9);
  auto outlinePoly = Make<IPolygon>(CLSID_Polygon);
  ASSERT_EQ(S_OK, e->QueryOutline(d, outlinePoly));
  double area = 0;
  CComQIPtr<IArea>(outlinePoly)->get_Area(&area);
  // 60 * 60 = 3600: the outline polygon leaves out the stroke's width, which the bounds include.
  // The sign of an area depends on the ring's direction, so only its size is compared.
  EXPECT_NEAR(3600, std::fabs(area), 1e-6);
  // A line's outline is its buffer: 10 long, 2 * 4 wide plus round ends.
  auto line = Make<IElement>(CLSID_LineElement);
  line->put_Geometry(MakePolyline({{10, 50}, {20, 50}}));
  auto wide = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  wide->put_Width(6);
  CComQIPtr<ILineElement>(line)->put_Symbol(wide);
  auto lo = Make<IPolygon>(CLSID_Polygon);
  ASSERT_EQ(S_OK, line->QueryOutline(d, lo));
  CComQIPtr<IArea>(lo)->get_Area(&area);
  // 80 for the straight part plus pi * 4 * 4 = 50.27 for the two half circles. The wide tolerance
  // leaves room for round ends that are not exact circles.
  EXPECT_NEAR(10 * 8 + M_PI * 16, std::fabs(area), 1.0);
  EXPECT_EQ(E_INVALIDARG, e->QueryBounds(nullptr, b));
  CComPtr<ISelectionTracker> tracker;
  EXPECT_EQ(E_NOTIMPL, e->get_SelectionTracker(&tracker));
}

TEST_F(ElementTest, PropertySupportTakesSymbolsAndColours) {
  auto e = Square(0, 0, 1);
  CComQIPtr<IPropertySupport> ps(e);
  auto fill = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  auto line = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  VARIANT_BOOL yes = VARIANT_FALSE;
  ps->Applies(fill, &yes);
  EXPECT_EQ(VARIANT_TRUE, yes);
  ps->Applies(line, &yes);
  EXPECT_EQ(VARIANT_FALSE, yes);
  ps->Applies(Rgb(1, 2, 3), &yes);
  EXPECT_EQ(VARIANT_TRUE, yes);
  fill->put_Color(Rgb(0, 255, 0));
  CComPtr<IUnknown> old;
  // Apply hands back the symbol it replaced. None was put before, so a fill symbol in old shows
  // that a new element already has one.
  ASSERT_EQ(S_OK, ps->Apply(fill, &old));
  EXPECT_TRUE(CComQIPtr<IFillSymbol>(old) != nullptr);
  CComPtr<IUnknown> current;
  // The colour passed in only tells which kind of property is wanted; the answer is the green of
  // the symbol just applied.
  ps->get_Current(Rgb(0, 0, 0), &current);
  LONG v = 0;
  CComQIPtr<IColor>(current)->get_RGB(&v);
  EXPECT_EQ(RgbValue(0, 255, 0), v);
  // A locked element takes nothing.
  e->put_Locked(VARIANT_TRUE);
  ps->CanApply(fill, &yes);
  EXPECT_EQ(VARIANT_FALSE, yes);
  EXPECT_EQ(E_INVALIDARG, ps->Applies(nullptr, &yes));
  CComPtr<IUnknown> none;
  // The element is still locked here, and a line symbol would not suit it anyway.
  EXPECT_EQ(E_INVALIDARG, ps->Apply(line, &none));
}

TEST_F(ElementTest, ClonesAndStreamsKeepTheContent) {
  auto e = Square(1, 2, 3);
  CComQIPtr<IElementProperties2> props(e);
  props->put_Name(CComBSTR(L"Sperrgebiet"));
  props->put_Type(CComBSTR(L"zone"));
  props->put_ReferenceScale(50000);
  // LONG selects the 32-bit integer variant, which the last check on the loaded element reads
  // through lVal.
  props->put_CustomProperty(CComVariant(LONG(42)));
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Style(veskSFSHollow);
  CComQIPtr<IFillShapeElement>(e)->put_Symbol(fill);
  CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(SystemByCode(32633));

  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(e)->Clone(&copy));
  VARIANT_BOOL eq = VARIANT_FALSE;
  CComQIPtr<IClone>(e)->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_TRUE, eq);
  // Renaming the copy makes the two unequal, so the name takes part in the comparison and is not
  // shared with the source.
  CComQIPtr<IElementProperties>(copy)->put_Name(CComBSTR(L"other"));
  CComQIPtr<IClone>(e)->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_FALSE, eq);
  CComQIPtr<IClone>(e)->IsEqual(CComQIPtr<IClone>(Make<IUnknown>(CLSID_LineElement)), &eq);
  EXPECT_EQ(VARIANT_FALSE, eq);

  auto s = Memory();
  CComQIPtr<IPersistStream> ps(e);
  ULARGE_INTEGER max{};
  ASSERT_EQ(S_OK, ps->GetSizeMax(&max));
  ASSERT_EQ(S_OK, OleSaveToStream(ps, s));
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  // OleSaveToStream writes the 16 bytes of the class identifier before calling Save. The sum must
  // match exactly, so GetSizeMax has to give the true size and not just an upper bound.
  EXPECT_EQ(max.QuadPart + 16, st.cbSize.QuadPart);  // the class identifier, then the element
  Rewind(s);
  CComPtr<IElement> back;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_IElement, reinterpret_cast<void**>(&back)));
  CComQIPtr<IClone>(e)->IsEqual(CComQIPtr<IClone>(back), &eq);
  EXPECT_EQ(VARIANT_TRUE, eq);
  CComBSTR name;
  CComQIPtr<IElementProperties>(back)->get_Name(&name);
  EXPECT_EQ("Sperrgebiet", Text(name));
  CComVariant custom;
  CComQIPtr<IElementProperties>(back)->get_CustomProperty(&custom);
  EXPECT_EQ(42, custom.lVal);
  // A damaged stream is refused.
  auto bad = Memory();
  // Load is called directly on a ready object, so no class identifier goes in front and these four
  // bytes are read as the version.
  uint32_t version = 99;
  bad->Write(&version, 4, nullptr);
  Rewind(bad);
  auto fresh = Make<IPersistStream>(CLSID_PolygonElement);
  EXPECT_EQ(E_FAIL, fresh->Load(bad));
}

}  // namespace
