// Geometry, spatial reference and symbol of the elements; what they draw in
// projected maps, checked against GeographicLib.
#include <gtest/gtest.h>

#include <GeographicLib/UTMUPS.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

class GeoElementGeometry : public GeoElementTest {};

// The shape the element shows, in lon/lat, as its geodesic geometry makes it.
std::vector<XY> ShapeOf(IGeometry* geodesic) {
  // Stays null when the geometry has none of the three geodesic interfaces, and Vertices then
  // returns an empty list.
  CComPtr<IGeometry> shape;
  if (CComQIPtr<IGeoPolygon> p{geodesic}; p) {
    CComPtr<IPolygon> g;
    EXPECT_EQ(S_OK, p->get_EnhancedPolygon(&g));
    shape = g;
  } else if (CComQIPtr<IGeoPolyline> l{geodesic}; l) {
    CComPtr<IPolyline> g;
    EXPECT_EQ(S_OK, l->get_EnhancedPolyline(&g));
    shape = g;
  } else if (CComQIPtr<IGeoEllipse> e{geodesic}; e) {
    CComPtr<IPolygon> g;
    EXPECT_EQ(S_OK, e->get_Polygon(&g));
    shape = g;
  }
  return Vertices(shape);
}

// No target system is set before put_Geometry here, so the 4326 read back can only come from the
// geometry.
TEST_F(GeoElementGeometry, WithoutTargetTheElementAdoptsTheShapesSystem) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComPtr<IGeometry> input = GeometryFor(kind);
    ASSERT_EQ(S_OK, e->put_Geometry(input));
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->get_SpatialReference(&sr));
    EXPECT_EQ(4326, CodeOf(sr));
    // Each call hands out a new copy, equal to what was given.
    CComPtr<IGeometry> a, b;
    ASSERT_EQ(S_OK, e->get_Geometry(&a));
    ASSERT_EQ(S_OK, e->get_Geometry(&b));
    EXPECT_FALSE(a.IsEqualObject(b));
    EXPECT_FALSE(a.IsEqualObject(input));
    VARIANT_BOOL same = VARIANT_FALSE;
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(a)->IsEqual(CComQIPtr<IClone>(input), &same));
    EXPECT_EQ(VARIANT_TRUE, same);
    // Changing a copy changes neither the element nor the other copy.
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(a)->Move(1, 1));
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(b)->IsEqual(CComQIPtr<IClone>(input), &same));
    EXPECT_EQ(VARIANT_TRUE, same);
  }
}

// Drawn in EPSG:3857 and in UTM zone 32N: the densified (or generated) shape
// in the map's system, its vertices on the geodesics GeographicLib computes.
TEST_F(GeoElementGeometry, DrawsTheDensifiedShapeInAProjectedMap) {
  // Pairs a map system with a function from lon/lat to its coordinates that does not use the
  // element's own projection code.
  struct Projection {
    LONG code;
    std::function<XY(XY)> forward;
  } projections[] = {
      {3857, [](XY p) { return ToMercator(p.first, p.second); }},
      {32632,
       [](XY p) {
         // zone and north are outputs. The last argument forces zone 32; by default each point
         // would get its own zone, such as 31 for longitude 5 and 33 for longitude 12, and the
         // coordinates would not fit together.
         int zone = 0;
         bool north = false;
         double x = 0, y = 0;
         GeographicLib::UTMUPS::Forward(p.second, p.first, zone, north, x, y, 32);
         return XY{x, y};
       }},
  };
  // The index into Kinds() must match the geometry type beside it. The same geometries are used
  // for both projections, so an element must not project the caller's object in place.
  const std::vector<std::pair<const ElementKind*, CComPtr<IGeometry>>> shapes = {
      {&Kinds()[0], MakeGeoPolygon({{6, 45}, {6, 48}, {12, 48}, {12, 45}})},
      {&Kinds()[1], MakeGeoPolyline({{5, 44}, {12, 49}, {13, 46}})},
      {&Kinds()[2], MakeGeoEllipse(9, 47, 150000, 60000, 30)},
  };
  for (const auto& projection : projections) {
    for (const auto& [kind, geodesic] : shapes) {
      SCOPED_TRACE(std::string(kind->name) + " in " + std::to_string(projection.code));
      CComPtr<IElement> e = NewElement(*kind);
      ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(System(projection.code)));
      ASSERT_EQ(S_OK, e->put_Geometry(geodesic));
      // Read after put_Geometry on purpose of the check: the caller's geometry must still be in
      // lon/lat, or forward would be applied to map coordinates.
      const std::vector<XY> lonlat = ShapeOf(geodesic);
      // The inputs have at most five vertices with the closing one, so more than 8 shows that
      // vertices were added or generated.
      ASSERT_GT(lonlat.size(), 8u);
      // Starting from opposite infinities lets the first point set all four bounds.
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      std::vector<XY> expected;
      for (const XY& p : lonlat) {
        const XY q = projection.forward(p);
        expected.push_back(q);
        x0 = std::min(x0, q.first), x1 = std::max(x1, q.first);
        y0 = std::min(y0, q.second), y1 = std::max(y1, q.second);
      }
      const Drawing drawn = Drawn(e, System(projection.code));
      EXPECT_EQ(kind->polyline ? "polyline" : "polygon", drawn.op);
      // Projecting must move the vertices without adding or dropping one.
      EXPECT_EQ(int(lonlat.size()), drawn.points);
      // Stops the test before the four values are indexed as xmin, ymin, xmax, ymax.
      ASSERT_EQ(4u, drawn.envelope.size());
      EXPECT_NEAR(x0, drawn.envelope[0], 1e-3);
      EXPECT_NEAR(y0, drawn.envelope[1], 1e-3);
      EXPECT_NEAR(x1, drawn.envelope[2], 1e-3);
      EXPECT_NEAR(y1, drawn.envelope[3], 1e-3);
      // Polygon and ellipse are also compared vertex by vertex and in order, which an envelope
      // alone cannot show. For the polyline the count and envelope are the check.
      if (!kind->polyline) {
        const std::vector<XY> shown = Outline(e);
        ASSERT_EQ(expected.size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
          EXPECT_NEAR(expected[i].first, shown[i].first, 1e-3) << i;
          EXPECT_NEAR(expected[i].second, shown[i].second, 1e-3) << i;
        }
      }
    }
  }
}

TEST_F(GeoElementGeometry, DensifiedVerticesFollowTheGeodesicsOfTheUserVertices) {
  const std::vector<XY> user = {{5, 44}, {12, 49}, {13, 46}};
  CComPtr<IGeometry> geodesic = MakeGeoPolyline(user);
  CComPtr<IElement> e = NewElement(Kinds()[1]);
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(System(3857)));
  ASSERT_EQ(S_OK, e->put_Geometry(geodesic));
  // Comes from the caller's geometry, which must still be in lon/lat although the element was
  // given a mercator target.
  const std::vector<XY> dense = ShapeOf(geodesic);
  size_t edge = 0;
  // Relies on the vertices coming in path order, since edge only moves forward. With three user
  // vertices it can go from 0 to 1 and no further, because 1 + 2 < 3 is false, so user[edge + 1]
  // stays in range.
  for (const XY& p : dense) {
    // A vertex lies on the edge it belongs to; user vertices start the next edge.
    while (edge + 2 < user.size() && OffGeodesic(user[edge], user[edge + 1], p) > 1e-3) ++edge;
    EXPECT_LT(OffGeodesic(user[edge], user[edge + 1], p), 1e-3) << p.first << " " << p.second;
  }
  EXPECT_GT(dense.size(), user.size());
}

// Compares the element before and after a failed put_Geometry, both in the geometry it hands out
// and in what it draws.
TEST_F(GeoElementGeometry, ARefusedGeometryLeavesTheElementAsItWas) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(kind)));
    const Drawing before = Drawn(e, System(3857));
    // A plain platform shape, or (for the ellipse) a geodesic one of another type.
    CComPtr<IGeometry> wrong = kind.ellipse ? MakeGeoPolygon({{0, 0}, {0, 1}, {1, 1}})
                                            : carto_test::MakePolygon({{0, 0}, {0, 1}, {1, 1}, {0, 0}});
    // Clears the thread's error object, so the description read below cannot be left over from an
    // earlier call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(kind.ellipse ? E_FAIL : E_NOINTERFACE, e->put_Geometry(wrong));
    const std::wstring description = DescriptionOf(TakeError());
    // Looks only for the method part of the text, because the class differs from kind to kind.
    EXPECT_NE(std::wstring::npos, description.find(L"::put_Geometry"));
    CComPtr<IGeometry> kept;
    ASSERT_EQ(S_OK, e->get_Geometry(&kept));
    ASSERT_TRUE(kept);
    VARIANT_BOOL same = VARIANT_FALSE;
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(kept)->IsEqual(CComQIPtr<IClone>(GeometryFor(kind)), &same));
    EXPECT_EQ(VARIANT_TRUE, same);
    const Drawing after = Drawn(e, System(3857));
    EXPECT_EQ(before.points, after.points);
    // Exact comparison of doubles is fine here: an unchanged element repeats the same calculation
    // and gives the same numbers.
    EXPECT_EQ(before.envelope, after.envelope);
  }
}

// Takes each element through three states: a system but no geometry, a geometry put into that
// waiting system, and a change of system while a geometry is present.
TEST_F(GeoElementGeometry, ANewSystemReprojectsWhatTheElementShows) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComQIPtr<IGraphicElement> graphic(e);
    // Without a geometry the system waits for the next one.
    ASSERT_EQ(S_OK, graphic->putref_SpatialReference(System(3857)));
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(S_OK, graphic->get_SpatialReference(&sr));
    // The call succeeds but gives null, as the waiting system is not reported until a geometry
    // arrives.
    EXPECT_FALSE(sr);
    ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(kind)));
    sr.Release();
    ASSERT_EQ(S_OK, graphic->get_SpatialReference(&sr));
    EXPECT_EQ(3857, CodeOf(sr));
    std::vector<XY> shown = Outline(e);
    ASSERT_FALSE(shown.empty());
    // For scale, latitude 40 is about 4.87 million in mercator y, so the limit of 1000 separates
    // the two units clearly.
    EXPECT_GT(std::fabs(shown.front().second), 1000.0);  // metres, not degrees
    // The copy handed out is in the map's system, but an ellipse keeps its own.
    CComPtr<IGeometry> copy;
    ASSERT_EQ(S_OK, e->get_Geometry(&copy));
    EXPECT_EQ(kind.ellipse ? 4326 : 3857, CodeOf(copy));
    if (kind.ellipse) {
      // The ellipse's own outline was not projected in place.
      CComPtr<IPolygon> outline;
      ASSERT_EQ(S_OK, CComQIPtr<IGeoEllipse>(copy)->get_Polygon(&outline));
      EXPECT_EQ(4326, CodeOf(outline));
      // In mercator even longitude 10 would be about 1113195, so a value below 180 shows that the
      // outline is still in degrees.
      for (const XY& p : Vertices(outline)) EXPECT_LT(std::fabs(p.first), 180.0);
    }
    // Into UTM 32N: drawn there now.
    ASSERT_EQ(S_OK, graphic->putref_SpatialReference(System(32632)));
    // The pointer must be empty before its address is passed again: ATL asserts this in debug
    // builds, and overwriting it would leak the reference held.
    sr.Release();
    ASSERT_EQ(S_OK, graphic->get_SpatialReference(&sr));
    EXPECT_EQ(32632, CodeOf(sr));
    const Drawing drawn = Drawn(e, System(32632));
    // More than the five vertices of the largest input, so the shape is still the densified one
    // after the second change of system.
    EXPECT_GT(drawn.points, 8);
  }
}

TEST_F(GeoElementGeometry, SymbolsPassToTheInnerElement) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(kind)));
    // Starts at a value other than the expected colour, so a get_RGB that writes nothing fails the
    // final comparison.
    LONG rgb = 0;
    // The polyline element takes its symbol through ILineElement, the other two through
    // IFillShapeElement; both branches end with the colour in rgb for one shared check.
    if (kind.polyline) {
      CComQIPtr<ILineElement> line(e);
      auto symbol = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
      ASSERT_EQ(S_OK, symbol->put_Color(carto_test::Rgb(200, 10, 20)));
      ASSERT_EQ(S_OK, line->put_Symbol(symbol));
      ASSERT_EQ(S_OK, symbol->put_Color(carto_test::Rgb(1, 2, 3)));  // the caller's object is not shared
      CComPtr<ILineSymbol> a, b;
      ASSERT_EQ(S_OK, line->get_Symbol(&a));
      ASSERT_EQ(S_OK, line->get_Symbol(&b));
      EXPECT_FALSE(a.IsEqualObject(b));
      CComPtr<IColor> color;
      ASSERT_EQ(S_OK, a->get_Color(&color));
      color->get_RGB(&rgb);
    } else {
      CComQIPtr<IFillShapeElement> fill(e);
      auto symbol = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
      ASSERT_EQ(S_OK, symbol->put_Color(carto_test::Rgb(200, 10, 20)));
      ASSERT_EQ(S_OK, fill->put_Symbol(symbol));
      CComPtr<IFillSymbol> got;
      ASSERT_EQ(S_OK, fill->get_Symbol(&got));
      CComPtr<IColor> color;
      ASSERT_EQ(S_OK, got->get_Color(&color));
      color->get_RGB(&rgb);
    }
    // In the line branch this also proves the symbol was copied on the way in: a shared one would
    // now show 1, 2, 3.
    EXPECT_EQ(carto_test::RgbValue(200, 10, 20), rgb);
  }
}

}  // namespace
