// Polycurve densifiers: piece counts, percent mode, longitude adjustment and
// the state that survives changes.
#include <GeoPolycurve.h>
#include <GeographicLib/PolygonArea.hpp>

#include <limits>

#include "support.h"

using namespace sgl_test;

namespace {

// The end of a geodesic northward from the origin, a millimetre longer than
// asked so that counts at a half are not decided by rounding.
WKSPoint North(double metres) {
  // Direct works in latitude, longitude order while WKSPoint holds X, Y, hence the swap in the
  // return.
  double lat, lon, azi;
  Wgs84Geodesic().Direct(0, 0, 0, metres + 1e-3, lat, lon, azi);
  return {lon, lat};
}

// Returns one vertex list for each part of a copy of the densified line. A failing HRESULT or a
// null geometry marks the test as failed and gives an empty list, so callers check the part count
// before they index. Builds expected to be refused go through Catch instead.
std::vector<std::vector<WKSPoint>> Densified(CGeoPolycurve& densifier) {
  CComPtr<IGeometry> g;
  EXPECT_EQ(S_OK, densifier.GetGeometry(&g));
  return g ? Parts(g) : std::vector<std::vector<WKSPoint>>{};
}

TEST(Densifier, PieceCountsFollowTheStep) {
  struct Case {
    double step;
    size_t pieces;
  };
  // The piece count is the edge length over the step, rounded to nearest, and at least two. For
  // the edge of 1000.001 m, 300 gives 3.33 and so 3, 400 gives just over 2.5 and so 3, and 5000
  // gives 0.2, raised to 2.
  const Case cases[] = {{300, 3}, {400, 3}, {600, 2}, {5000, 2}, {-250, 4}, {100, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CGeoPolyline densifier;
    densifier.SetPolyline(MakePolyline({{{0, 0}, North(1000)}}));
    // A new densifier cuts by a percentage of the length; setting a step size moves it to steps in
    // metres, which is why no call to UsePercent is needed.
    densifier.SetMaxStepSize(c.step);
    const auto parts = Densified(densifier);
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(c.pieces + 1, parts[0].size());
    double step = 0;
    densifier.GetMaxStepSize(&step);
    // The sign is dropped when the step is stored: -250 reads back as 250 and cuts four pieces.
    EXPECT_EQ(std::fabs(c.step), step);
  }
}

TEST(Densifier, PercentModeCutsByTheTotalLength) {
  // Two edges: a quarter and three quarters of the total.
  CGeoPolyline densifier;
  densifier.SetPolyline(MakePolyline({{{0, 0}, North(1000), North(4000)}}));
  double total = 0;
  densifier.GetTotalDistance(&total);
  // The total is measured by the build, so -1 stands for "not known yet" until a geometry is
  // requested.
  EXPECT_EQ(-1.0, total) << "not measured before the first build";
  auto parts = Densified(densifier);
  ASSERT_EQ(1u, parts.size());
  // The default step is 5 percent of 4000 m, about 200 m: 1000 / 200 gives 5 pieces and 3000 / 200
  // gives 15, plus one vertex to end the line.
  EXPECT_EQ(5u + 15u + 1u, parts[0].size()) << "pieces of a twentieth of the total";
  densifier.GetTotalDistance(&total);
  EXPECT_NEAR(4000.001, total, 1e-6);

  densifier.SetMaxPercent(0.08);
  parts = Densified(densifier);
  // 1000 / 320 is 3.1 and 3000 / 320 is 9.4, rounded to 3 and 9 pieces.
  EXPECT_EQ(3u + 9u + 1u, parts[0].size()) << "steps of 320 m";

  // With percent mode off the step in metres applies, and none was set, so both edges fall back to
  // the minimum of two pieces: 2 + 2 + 1 vertices.
  densifier.UsePercent(false);
  parts = Densified(densifier);
  EXPECT_EQ(5u, parts[0].size()) << "no step at all: each edge gets its midpoint";

  struct Clamp {
    double in, stored;
  };
  // Fractions above 0.25 are cut to 0.25, and zero or less becomes 0.01, while a small positive
  // value such as 0.001 is kept. Setting a fraction also turns percent mode back on, which was
  // switched off just above.
  for (const Clamp& c : {Clamp{0.5, 0.25}, Clamp{0, 0.01}, Clamp{-1, 0.01}, Clamp{0.001, 0.001}}) {
    densifier.SetMaxPercent(c.in);
    double stored = 0;
    densifier.GetMaxPercent(&stored);
    EXPECT_EQ(c.stored, stored) << c.in;
    bool percent = false;
    densifier.UsingPercent(&percent);
    EXPECT_TRUE(percent);
  }
}

TEST(Densifier, DensifiedPointsLieOnTheLine) {
  // A long oblique edge, on which the geodesic and the rhumb line lie degrees apart, so a
  // densifier that mixed up the two kinds would fail.
  const double lat1 = 40.64, lon1 = -73.78, lat2 = 51.47, lon2 = -0.45;
  struct Case {
    tovelSGType kind;
    const char* name;
  };
  for (const Case& c : {Case{tovelSGTGeodesic, "geodesic"}, Case{tovelSGTRhumbLine, "rhumb line"}}) {
    SCOPED_TRACE(c.name);
    CGeoPolyline densifier;
    densifier.SetSpecialGeolineType(c.kind);
    densifier.SetPolyline(MakePolyline({{{lon1, lat1}, {lon2, lat2}}}));
    densifier.SetMaxStepSize(500e3);
    const auto parts = Densified(densifier);
    ASSERT_EQ(1u, parts.size());
    // The pieces are equally long, so vertex k is expected at the fraction k / n of the whole
    // length, with both end points included.
    const size_t n = parts[0].size() - 1;
    for (size_t k = 0; k <= n; ++k) {
      double lat, lon;
      if (c.kind == tovelSGTGeodesic) {
        // The expected position is computed straight from the two end points with GeographicLib
        // and not from neighbouring output vertices, so errors cannot add up unnoticed.
        const GeographicLib::GeodesicLine line = Wgs84Geodesic().InverseLine(lat1, lon1, lat2, lon2);
        line.Position(line.Distance() * double(k) / double(n), lat, lon);
      } else {
        double s12, azi;
        Wgs84Rhumb().Inverse(lat1, lon1, lat2, lon2, s12, azi);
        Wgs84Rhumb().Direct(lat1, lon1, azi, s12 * double(k) / double(n), lat, lon);
      }
      // 1e-8 degrees of latitude is about a millimetre on the ground.
      EXPECT_NEAR(lat, parts[0][k].Y, 1e-8) << k;
      EXPECT_NEAR(lon, parts[0][k].X, 1e-8) << k;
    }
  }
}

// A polygon ring that runs once around in longitude is the cap around a pole:
// one ring closed through the pole, with the area GeographicLib gives the
// user's ring; a ring around no pole keeps its shape.
TEST(Densifier, RingsAroundAPoleCloseThroughIt) {
  struct Case {
    const char* name;
    std::vector<WKSPoint> ring;  // closed by the polygon
    // 1 for the north pole, -1 for the south pole, 0 for a ring around neither.
    int pole;
  };
  const Case cases[] = {
      {"north, four edges", {{0, 80}, {90, 80}, {180, 80}, {-90, 80}}, 1},
      {"north, westward", {{10, 75}, {-60, 78}, {-130, 74}, {160, 80}, {80, 76}}, 1},
      {"south, across the antimeridian", {{170, -70}, {-100, -72}, {-10, -70}, {80, -75}}, -1},
      {"across the antimeridian, no pole", {{170, 60}, {-170, 60}, {-170, 70}, {170, 70}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeoPolygon densifier;
    densifier.SetPolygon(MakePolygon(c.ring));
    densifier.SetMaxStepSize(200e3);
    const auto parts = Densified(densifier);
    ASSERT_EQ(1u, parts.size());
    const auto& out = parts[0];

    // The arguments false, true ask for a signed area, whose sign depends on the direction of the
    // ring; fabs removes it, so eastward and westward rings compare alike. The way up to the pole
    // and back down runs along one meridian and adds no area.
    auto area = [](const std::vector<WKSPoint>& ring) {
      GeographicLib::PolygonArea polygon(Wgs84Geodesic());
      for (const WKSPoint& p : ring) polygon.AddPoint(p.Y, p.X);
      double perimeter = 0, value = 0;
      polygon.Compute(false, true, perimeter, value);
      return std::fabs(value);
    };
    const double expected = area(c.ring);
    EXPECT_NEAR(expected, area(out), expected * 1e-9);

    size_t atPole = 0;
    double xmin = out[0].X, xmax = out[0].X;
    for (const WKSPoint& p : out) {
      // The comparison is exact because the pole vertices must sit at 90 or -90 precisely. Without
      // the test for a nonzero pole, the product would be 0 and vertices on the equator would
      // count.
      atPole += p.Y == c.pole * 90.0 && c.pole != 0 ? 1 : 0;
      xmin = std::min(xmin, p.X), xmax = std::max(xmax, p.X);
    }
    if (c.pole == 0) {
      // The ring spans 20 degrees, from 170 to 190. Longitudes left as -170 would give a spread of
      // 340.
      EXPECT_LT(xmax - xmin, 30);
      continue;
    }
    // The outline reaches the pole at one end of its full turn and leaves it at the other, so the
    // pole appears twice, 360 degrees of longitude apart.
    EXPECT_EQ(2u, atPole);
    EXPECT_NEAR(360, xmax - xmin, 1e-9);
  }
}

TEST(Densifier, LongitudesContinuePastTheAntimeridian) {
  struct Case {
    const char* name;
    std::vector<WKSPoint> vertices;
  };
  const Case cases[] = {
      {"one edge", {{170, 0}, {-170, 0}}},
      {"crossing in the first of three edges", {{170, 0}, {-170, 0}, {-160, 1}, {-150, 0}}},
      {"crossing in the middle edge", {{160, 0}, {170, 1}, {-170, 0}, {-160, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeoPolyline densifier;
    densifier.SetPolyline(MakePolyline({c.vertices}));
    densifier.SetMaxStepSize(300e3);
    const auto parts = Densified(densifier);
    ASSERT_EQ(1u, parts.size());
    const auto& out = parts[0];
    EXPECT_EQ(c.vertices.front().X, out.front().X) << "the first vertex stays as given";
    for (size_t i = 1; i < out.size(); ++i) {
      EXPECT_GT(out[i].X, out[i - 1].X) << "eastward without a jump at " << i;
      // Steps of 300 km near the equator cover less than 3 degrees, so 10 leaves room while a wrap
      // of 360 still fails.
      EXPECT_LT(out[i].X - out[i - 1].X, 10) << i;
    }
    // The output keeps counting past 180 instead of wrapping: an end given as -170 comes out as
    // exactly 190.
    EXPECT_EQ(c.vertices.back().X + 360, out.back().X);
  }
  // The computed points of the one-edge case lie on the equator at 175, 180, 185.
  CGeoPolyline densifier;
  densifier.SetPolyline(MakePolyline({{{170, 0}, {-170, 0}}}));
  densifier.UsePercent(false);
  // Slightly less than a quarter of the 20 degree edge: the quotient is about 4.004 and rounds to
  // 4 pieces, hence five vertices.
  densifier.SetMaxStepSize(2226389.8158654715 / 4 * 0.999);  // a quarter of the edge
  const auto parts = Densified(densifier);
  ASSERT_EQ(5u, parts[0].size());
  const double expected[] = {170, 175, 180, 185, 190};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(expected[i], parts[0][i].X, 1e-9) << i;
}

// Reaches the generic input setter, as the geometry classes do.
struct OpenPolyline : CGeoPolyline {
  using CGeoPolycurve::SetGeometry;
};

TEST(Densifier, PartsAndInputs) {
  CGeoPolyline densifier;
  // The first part has one point and no edge to densify; the second is the one that remains.
  densifier.SetPolyline(MakePolyline({{{0, 0}}, {{1, 1}, {2, 2}}}));
  auto parts = Densified(densifier);
  EXPECT_EQ(1u, parts.size()) << "a single-point part disappears";

  CGeoPolyline empty;
  empty.SetPolyline(MakePolyline({}));
  parts = Densified(empty);
  EXPECT_TRUE(parts.empty());
  // Starts at a value the densifier does not report, so a getter that wrote nothing would show. An
  // empty line measures 0, which is distinct from the -1 of a line not built yet.
  double total = -5;
  empty.GetTotalDistance(&total);
  EXPECT_EQ(0, total);

  CGeoPolygon polygon;
  polygon.SetPolygon(MakePolygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}));
  CComPtr<IGeometry> g;
  ASSERT_EQ(S_OK, polygon.GetGeometry(&g));
  veskGeometryType type = veskGeometryNull;
  g->get_GeometryType(&type);
  EXPECT_EQ(veskGeometryPolygon, type);
  parts = Parts(g);
  ASSERT_EQ(1u, parts.size());
  // The closed input already has five vertices, so more than five shows that the sides were cut.
  EXPECT_GT(parts[0].size(), 5u);
  EXPECT_EQ(parts[0].front().X, parts[0].back().X);
  EXPECT_EQ(parts[0].front().Y, parts[0].back().Y);

  // A point is refused, and the densifier then has no input at all.
  OpenPolyline refused;
  // A valid line goes in first, so the failures below show that the refused point also discarded
  // the earlier input.
  refused.SetPolyline(MakePolyline({{{0, 0}, {1, 1}}}));
  CComQIPtr<IGeometry> point(Pt(1, 1));
  EXPECT_EQ(E_FAIL, Catch([&] { refused.SetGeometry(point); }).hr);
  EXPECT_EQ(E_FAIL, Catch([&] {
                      CComPtr<IGeometry> out;
                      refused.GetGeometry(&out);
                    }).hr);
  EXPECT_EQ(E_FAIL, Catch([&] {
                      CComPtr<IPolyline> out;
                      refused.GetPolyline(&out);
                    }).hr);
  EXPECT_EQ(E_INVALIDARG, Catch([&] { refused.SetPolyline(nullptr); }).hr);
}

// Compares exactly, without a tolerance: equal input and settings must reproduce the same doubles,
// in the same part and vertex order.
bool SameVertices(const std::vector<std::vector<WKSPoint>>& a, const std::vector<std::vector<WKSPoint>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j].X != b[i][j].X || a[i][j].Y != b[i][j].Y) return false;
  }
  return true;
}

// A geometry handed out, taken or copied, is the caller's alone: whatever is
// done to it, the next copy or take is the densified line again, as a copy
// kept would be.
TEST(Densifier, TakenGeometryLeavesNothingShared) {
  CGeoPolygon densifier;
  densifier.SetPolygon(MakePolygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}));
  densifier.SetMaxStepSize(100e3);
  const auto expected = Densified(densifier);
  ASSERT_EQ(1u, expected.size());
  // Each side is about 1100 km and gives 11 pieces at 100 km, so the ring has about 45 vertices,
  // well above the five of the input.
  ASSERT_GT(expected[0].size(), 40u);
  densifier.SetMaxStepSize(100e3);  // nothing built or handed out for it yet

  struct Step {
    const char* name;
    bool take;  // else a copy
  };
  // The order matters: a take follows a copy, a second take follows the first, and a copy comes
  // last, so a build given away has to be replaced in both ways of asking.
  const Step steps[] = {{"copy", false},
                        {"copy again", false},
                        {"take after a copy", true},
                        {"take again", true},
                        {"copy after takes", false}};
  std::vector<CComPtr<IGeometry>> handedOut;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    CComPtr<IGeometry> g;
    ASSERT_EQ(S_OK, step.take ? densifier.TakeGeometry(&g) : densifier.GetGeometry(&g));
    EXPECT_TRUE(SameVertices(expected, Parts(g)));
    // The earlier geometries are still held in handedOut, so their addresses cannot be reused and
    // a difference in pointers proves different objects.
    for (const CComPtr<IGeometry>& earlier : handedOut) EXPECT_NE(earlier.p, g.p);
    // Moves the caller's geometry by one degree both ways; if the densifier still shared it, the
    // comparison in the next step would fail.
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(g)->Move(1, 1));
    handedOut.push_back(g);
  }
  CComPtr<IGeometry> none;
  OpenPolyline empty;
  EXPECT_EQ(E_FAIL, Catch([&] { empty.TakeGeometry(&none); }).hr);
}

// The next build of a large line is whole and new, whether the caller
// changed the parts of the last one, let them go or still holds them, and
// leaves a part the caller holds as it was.
TEST(Densifier, ABuildLeavesThePartsOfTheLastOneAlone) {
  struct Case {
    const char* name;
    bool change;  // the caller edits the part through the build it took
    bool keep;    // and still holds the part at the next build
  };
  const Case cases[] = {{"let go", false, false},
                        {"changed, then let go", true, false},
                        {"kept", false, true},
                        {"changed and kept", true, true}};
  const WKSPoint start{1, 1};
  // This densifier has built nothing before, so its output is what the second build below must
  // match vertex for vertex.
  CGeoPolyline reference;
  reference.SetMaxStepSize(10);
  reference.SetPolyline(MakePolyline({{start, North(90e3)}}));
  const auto expected = Densified(reference);
  ASSERT_EQ(1u, expected.size());
  ASSERT_GT(expected[0].size(), 9000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGeoPolyline densifier;
    densifier.SetMaxStepSize(10);
    densifier.SetPolyline(MakePolyline({{{0, 0}, North(100e3)}}));
    CComPtr<IGeometry> first;
    ASSERT_EQ(S_OK, densifier.TakeGeometry(&first));
    CComPtr<IGeometry> part;
    // A reference to the path inside the first build, which can outlive the polyline around it.
    ASSERT_EQ(S_OK, CComQIPtr<IGeometryCollection>(first)->get_Geometry(0, &part));
    if (c.change) {
      WKSPoint extra{5, 5};
      // The edits touch both the vertices and the indexing setting, so a part reused for the next
      // build would carry over an extra vertex or disabled indexing.
      ASSERT_EQ(S_OK, CComQIPtr<IPointCollection>(part)->AddWKSPoints(1, &extra));
      ASSERT_EQ(S_OK, CComQIPtr<ISpatialIndex>(part)->put_AllowIndexing(VARIANT_FALSE));
    }
    // Taken after the edits, as this is the state a kept part must still have after the next
    // build.
    const std::vector<std::vector<WKSPoint>> held = Parts(first);
    // The polyline goes first and the part only when the case says so; in the kept cases the
    // part's own reference is then the caller's last hold on the build.
    first.Release();
    if (!c.keep) part.Release();

    densifier.SetPolyline(MakePolyline({{start, North(90e3)}}));
    CComPtr<IGeometry> second;
    ASSERT_EQ(S_OK, densifier.TakeGeometry(&second));
    EXPECT_TRUE(SameVertices(expected, Parts(second)));
    CComPtr<IGeometry> secondPart;
    ASSERT_EQ(S_OK, CComQIPtr<IGeometryCollection>(second)->get_Geometry(0, &secondPart));
    VARIANT_BOOL indexing = VARIANT_FALSE;
    CComQIPtr<ISpatialIndex>(secondPart)->get_AllowIndexing(&indexing);
    // The caller's switch to no indexing must not reach the new part. The variable starts as
    // false, so a getter that wrote nothing would fail too.
    EXPECT_EQ(VARIANT_TRUE, indexing);
    if (c.keep) {
      EXPECT_NE(part.p, secondPart.p);
      LONG n = 0;
      CComQIPtr<IPointCollection> points(part);
      points->get_PointCount(&n);
      // Guards the conversion to size_t: a negative count would ask for an enormous vector.
      std::vector<WKSPoint> still(size_t(n > 0 ? n : 0));
      if (n > 0) points->QueryWKSPoints(0, n, still.data());
      EXPECT_TRUE(SameVertices(held, {still})) << "a part the caller holds is left alone";
    }
  }
}

TEST(Densifier, KindsAndTheStateThatSurvivesThem) {
  CGeoPolyline densifier;
  densifier.SetPolyline(MakePolyline({{{0, 0}, {10, 10}}}));
  CComPtr<IGeometry> g;
  densifier.GetGeometry(&g);
  double geodesicTotal = 0, total = 0;
  densifier.GetTotalDistance(&geodesicTotal);

  // A value outside the known kinds is accepted by the setter but stored as unknown, and it
  // discards the total of the previous build.
  densifier.SetSpecialGeolineType(static_cast<tovelSGType>(7));
  tovelSGType kind = tovelSGTGeodesic;
  densifier.GetSpecialGeolineType(&kind);
  EXPECT_EQ(tovelSGTUnknown, kind);
  densifier.GetTotalDistance(&total);
  EXPECT_EQ(-1.0, total);
  EXPECT_EQ(E_FAIL, Catch([&] {
                      CComPtr<IGeometry> out;
                      densifier.GetGeometry(&out);
                    }).hr)
      << "no kind of line, no build";
  EXPECT_EQ(E_FAIL, Catch([&] {
                      CComPtr<ISpatialReference> sr;
                      densifier.GetBaseSpatialRef(&sr);
                    }).hr);

  densifier.SetSpecialGeolineType(tovelSGTRhumbLine);
  // The address operator of CComPtr expects an empty pointer, so the first geometry is released
  // before g is filled again.
  g.Release();
  ASSERT_EQ(S_OK, densifier.GetGeometry(&g));
  densifier.GetTotalDistance(&total);
  double s12, azi;
  // After the change of kind the total must be the rhumb length between the end points and no
  // longer the geodesic one.
  Wgs84Rhumb().Inverse(0, 0, 10, 10, s12, azi);
  EXPECT_NEAR(s12, total, 1e-6);
  EXPECT_NE(geodesicTotal, total);

  // A new base system also invalidates the measured length, even though the line itself did not
  // change.
  densifier.SetBaseSpatialRef(Gcs(4326));
  densifier.GetTotalDistance(&total);
  EXPECT_EQ(-1.0, total);
  // New input alone measures nothing; the total stays at -1 until the next build.
  densifier.SetPolyline(MakePolyline({{{0, 0}, {1, 0}}}));
  densifier.GetTotalDistance(&total);
  EXPECT_EQ(-1.0, total);
}

TEST(Densifier, RefusesAStepTooSmallForTheLength) {
  CGeoPolyline densifier;
  densifier.SetPolyline(MakePolyline({{{0, 0}, {90, 0}}}));
  densifier.SetMaxStepSize(0.01);  // a billion pieces
  EXPECT_EQ(E_INVALIDARG, Catch([&] {
                            CComPtr<IGeometry> g;
                            densifier.GetGeometry(&g);
                          }).hr);
  // Smaller still: counts that do not fit 32 bits, or whose quotient is no
  // longer finite, are refused too instead of falling back to two pieces.
  for (double step : {1e-12, 1e-300, std::numeric_limits<double>::denorm_min()}) {
    SCOPED_TRACE(step);
    densifier.SetMaxStepSize(step);
    EXPECT_EQ(E_INVALIDARG, Catch([&] {
                              CComPtr<IGeometry> g;
                              densifier.GetGeometry(&g);
                            }).hr);
  }
  // A step that is no number is no step: the edge keeps its midpoint.
  densifier.SetMaxStepSize(std::numeric_limits<double>::quiet_NaN());
  auto parts = Densified(densifier);
  // Two pieces and so three vertices, the same fallback as with no step set.
  EXPECT_EQ(3u, parts[0].size());
}

}  // namespace
