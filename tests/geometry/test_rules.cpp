// The platform's rules: ring closing, SimplifyPreserveFromTo, Project, foreign
// operands, empty geometries.
#include "geometry_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

class Rules : public GeometryTest {};

// Rule 1: a ring holds its closing vertex; AddPoint does not close, Close,
// IPolygon::Close and SimplifyPreserveFromTo do.
TEST_F(Rules, RingClosingVertex) {
  auto ring = Create<IPointCollection>(CLSID_Ring);
  for (WKSPoint p : Pts{{0, 0}, {0, 1}, {1, 1}}) ring->AddPoint(MakePoint(p.X, p.Y), nullptr, nullptr);
  LONG n = 0;
  ring->get_PointCount(&n);
  EXPECT_EQ(n, 3);
  auto r = Query<IRing>(ring.p);
  ASSERT_EQ(r->Close(), S_OK);
  ring->get_PointCount(&n);
  EXPECT_EQ(n, 4);
  WKSPoint last;
  ring->QueryWKSPoints(3, 1, &last);
  EXPECT_EQ(last.X, 0);
  EXPECT_EQ(last.Y, 0);
  ASSERT_EQ(r->Close(), S_OK);  // already closed: unchanged
  ring->get_PointCount(&n);
  EXPECT_EQ(n, 4);

  // The polygon's own operations close an open ring.
  for (int viaSimplify = 0; viaSimplify < 2; ++viaSimplify) {
    SCOPED_TRACE(viaSimplify ? "SimplifyPreserveFromTo" : "IPolygon::Close");
    auto poly = MakePolygon({{{0, 0}, {0, 2}, {2, 2}, {2, 0}}});
    auto ip = Query<IPolygon>(poly.p);
    ASSERT_EQ(viaSimplify ? ip->SimplifyPreserveFromTo() : ip->Close(), S_OK);
    Parts parts = ReadParts(poly);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].size(), 5u);
    EXPECT_EQ(parts[0].front().X, parts[0].back().X);
    EXPECT_EQ(parts[0].front().Y, parts[0].back().Y);
  }
}

// Rule 2: orientation, start vertex, no longitude normalisation, simple result.
TEST_F(Rules, SimplifyPreserveFromTo) {
  struct Case {
    const char* what;
    Parts rings;
    double area;       // expected area after simplification
    size_t exteriors;  // exterior rings after
    WKSPoint start;    // start vertex kept by the first ring
    double maxX;       // largest x after (no normalisation)
  } cases[] = {
      {"counter-clockwise ring is turned round", {{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}}, 12, 1, {0, 0}, 4},
      {"clockwise ring unchanged", {Square(1, 1, 2)}, 4, 1, {1, 1}, 3},
      {"ring past the 180th meridian keeps 190",
       {{{175, 0}, {190, 0}, {190, 10}, {175, 10}, {175, 0}}},
       150,
       1,
       {175, 0},
       190},
      {"hole given clockwise becomes interior", {Square(0, 0, 10), Square(2, 2, 2)}, 96, 1, {0, 0}, 10},
      {"bow tie is split into simple parts", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}}}, 2, 2, {0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto poly = MakePolygon(c.rings);
    auto ip = Query<IPolygon>(poly.p);
    ASSERT_EQ(ip->SimplifyPreserveFromTo(), S_OK);
    EXPECT_NEAR(Area(poly), c.area, 1e-9);
    LONG ext = 0;
    ip->get_ExteriorRingCount(&ext);
    EXPECT_EQ(ext, static_cast<LONG>(c.exteriors));
    Parts parts = ReadParts(poly);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].front().X, c.start.X);
    EXPECT_EQ(parts[0].front().Y, c.start.Y);
    double maxX = -1e300;
    for (auto& r : parts)
      for (auto& p : r) maxX = std::max(maxX, p.X);
    EXPECT_EQ(maxX, c.maxX);
    VARIANT_BOOL simple = VARIANT_FALSE;
    Query<ITopologicalOperator>(poly.p)->get_IsSimple(&simple);
    EXPECT_EQ(simple, VARIANT_TRUE);
    // Every ring: exterior clockwise, interior counter-clockwise.
    auto gc = Query<IGeometryCollection>(poly.p);
    LONG n = 0;
    gc->get_GeometryCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IGeometry> g;
      gc->get_Geometry(i, &g);
      VARIANT_BOOL exterior = VARIANT_FALSE;
      Query<IRing>(g.p)->get_IsExterior(&exterior);
      double ringArea = 0;
      Query<IArea>(g.p)->get_Area(&ringArea);
      EXPECT_EQ(exterior == VARIANT_TRUE, ringArea > 0) << "ring " << i;
    }
  }
}

// cs2cs of PROJ projects each "lat lon" line into the target system.
std::vector<WKSPoint> Cs2cs(const char* from, const char* to, const std::vector<WKSPoint>& latlon) {
  std::ostringstream in;
  in.precision(17);
  for (const WKSPoint& p : latlon) in << p.X << " " << p.Y << "\n";
  const ox::test::ProgramResult run = ox::test::RunProgram({"cs2cs", "-f", "%.9f", from, to}, in.str());
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<WKSPoint> result;
  std::istringstream out(run.out);
  double x, y, z;
  while (out >> x >> y >> z) result.push_back({x, y});
  return result;
}

// Rule 3: Project converts in place; the same system changes nothing; without
// a spatial reference the target is taken on.
TEST_F(Rules, ProjectAgainstCs2cs) {
  OX_REQUIRE_PROGRAM("cs2cs");
  const std::vector<WKSPoint> lonlat = {{15.0, 52.0}, {12.5, 41.9}, {9.1, 0.5}, {17.9, -33.9}, {15.0, 80.0}};
  std::vector<WKSPoint> latlon;
  for (auto p : lonlat) latlon.push_back({p.Y, p.X});
  auto expected = Cs2cs("EPSG:4326", "EPSG:32633", latlon);
  ASSERT_EQ(expected.size(), lonlat.size());

  auto wgs = SystemByCode(4326);
  auto utm = SystemByCode(32633);
  auto line = MakePolyline({lonlat}, wgs);
  ASSERT_EQ(line->Project(utm), S_OK);
  CComPtr<ISpatialReference> now;
  line->get_SpatialReference(&now);
  EXPECT_EQ(now.p, utm.p);  // the very object
  Parts parts = ReadParts(line);
  ASSERT_EQ(parts.size(), 1u);
  for (size_t i = 0; i < lonlat.size(); ++i) {
    EXPECT_NEAR(parts[0][i].X, expected[i].X, 1e-6) << i;
    EXPECT_NEAR(parts[0][i].Y, expected[i].Y, 1e-6) << i;
  }
  // And back.
  ASSERT_EQ(line->Project(wgs), S_OK);
  parts = ReadParts(line);
  for (size_t i = 0; i < lonlat.size(); ++i) {
    EXPECT_NEAR(parts[0][i].X, lonlat[i].X, 1e-9) << i;
    EXPECT_NEAR(parts[0][i].Y, lonlat[i].Y, 1e-9) << i;
  }
}

TEST_F(Rules, ProjectIntoTheSameSystemChangesNothing) {
  auto a = SystemByCode(4326);
  auto b = SystemByCode(4326);  // another object of the same system
  ASSERT_NE(a.p, b.p);
  auto poly = MakePolygon({{{175, 0}, {175, 10}, {190, 10}, {190, 0}, {175, 0}}}, a);
  Parts before = ReadParts(poly);
  ASSERT_EQ(poly->Project(b), S_OK);
  Parts after = ReadParts(poly);
  ASSERT_EQ(after.size(), 1u);
  for (size_t i = 0; i < before[0].size(); ++i) {
    EXPECT_EQ(after[0][i].X, before[0][i].X);  // 190 stays 190
    EXPECT_EQ(after[0][i].Y, before[0][i].Y);
  }

  // No spatial reference: the target is taken on, coordinates kept.
  auto p = MakePoint(500000, 4000000);
  ASSERT_EQ(p->Project(b), S_OK);
  double x, y;
  p->QueryCoords(&x, &y);
  EXPECT_EQ(x, 500000);
  EXPECT_EQ(y, 4000000);
  CComPtr<ISpatialReference> sr;
  p->get_SpatialReference(&sr);
  EXPECT_EQ(sr.p, b.p);

  EXPECT_EQ(p->Project(nullptr), E_POINTER);
}

TEST_F(Rules, ProjectThatCannotBeMadeLeavesTheGeometry) {
  auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
  auto wgs = SystemByCode(4326);
  auto p = MakePoint(10, 20, wgs);
  EXPECT_TRUE(FAILED(p->Project(unknown)));
  double x, y;
  p->QueryCoords(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  CComPtr<ISpatialReference> sr;
  p->get_SpatialReference(&sr);
  EXPECT_EQ(sr.p, wgs.p);
}

}  // namespace
