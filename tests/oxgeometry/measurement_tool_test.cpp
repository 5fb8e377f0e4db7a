// MeasurementTool against GeographicLib: geodesics on WGS 84, great circles
// on the sphere of radius a, rhumb lines on the ellipsoid.
#include "test_helpers.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/Rhumb.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <tuple>

using namespace oxgeom_test;

namespace {

// Both oracles build on these two constants. Great circles keep the radius a and drop f, so the
// sphere has the equatorial radius and not a mean one.
const double a = GeographicLib::Constants::WGS84_a();
const double f = GeographicLib::Constants::WGS84_f();

// Distances are in metres and angles in degrees. backAzi is a plain sum and is not brought back
// into a range: an arrival azimuth of 90 gives 270. Compare it through AngleDiff, since the tool
// may give the same direction as another number.
struct Solution {
  double s12, azi1, backAzi, lat2, lon2;
};

// The oracle for one kind: inverse and direct problems.
Solution Inverse(tovelSGType kind, double lat1, double lon1, double lat2, double lon2) {
  Solution out{};
  out.lat2 = lat2;
  out.lon2 = lon2;
  double azi2 = 0;
  if (kind == tovelSGTRhumbLine) {
    // The last argument, false, picks the series expansion in place of the exact elliptic
    // functions.
    GeographicLib::Rhumb rhumb(a, f, false);
    rhumb.Inverse(lat1, lon1, lat2, lon2, out.s12, out.azi1);
    // A rhumb line keeps one azimuth along its whole length, so the azimuth on arrival is the one
    // at departure.
    azi2 = out.azi1;
  } else {
    // With flattening 0 the ellipsoid becomes a sphere, on which the geodesic is a great circle.
    // One solver therefore serves both kinds.
    GeographicLib::Geodesic geodesic(a, kind == tovelSGTGreatCircle ? 0.0 : f);
    geodesic.Inverse(lat1, lon1, lat2, lon2, out.s12, out.azi1, azi2);
  }
  // The library gives the forward azimuth at the second point, which points onward along the line.
  // Half a turn makes it point back along the line, which is what the tool's ReverseAngle is
  // checked against.
  out.backAzi = azi2 + 180.0;
  return out;
}

// The distance comes before the azimuth here, as in ConstructByPointDistAngle, while the library
// calls below take the azimuth first. Both are doubles, so a swap would compile without complaint.
Solution Direct(tovelSGType kind, double lat1, double lon1, double s12, double azi1) {
  Solution out{};
  out.s12 = s12;
  out.azi1 = azi1;
  double azi2 = 0;
  if (kind == tovelSGTRhumbLine) {
    GeographicLib::Rhumb rhumb(a, f, false);
    rhumb.Direct(lat1, lon1, azi1, s12, out.lat2, out.lon2);
    azi2 = azi1;
  } else {
    GeographicLib::Geodesic geodesic(a, kind == tovelSGTGreatCircle ? 0.0 : f);
    geodesic.Direct(lat1, lon1, azi1, s12, out.lat2, out.lon2, azi2);
  }
  out.backAzi = azi2 + 180.0;
  return out;
}

// Tolerances of the line kinds: rhumb lines use their own series.
double DistanceTolerance(tovelSGType kind) { return kind == tovelSGTRhumbLine ? 1e-4 : 1e-6; }
// In degrees, unlike the distance tolerance above, which is in metres.
double AngleTolerance(tovelSGType kind) { return kind == tovelSGTRhumbLine ? 1e-8 : 1e-9; }

// Takes latitude first, although the point stores longitude as x and latitude as y. The longitude
// goes through AngleDiff, so 180 and -180 count as the same meridian. A tolerance of 0 asks for
// exact equality. A fatal failure leaves this helper but not the test that called it.
void ExpectPoint(IPoint* point, double lat, double lon, double tol, const std::string& where) {
  ASSERT_NE(point, nullptr) << where;
  double x = 0, y = 0;
  ASSERT_EQ(S_OK, point->QueryCoords(&x, &y)) << where;
  EXPECT_NEAR(y, lat, tol) << where;
  EXPECT_NEAR(AngleDiff(x, lon), 0.0, tol) << where;
}

// Degrees, latitude before longitude, the order in which MakePoint is called throughout.
struct PointPair {
  const char* name;
  double lat1, lon1, lat2, lon2;
};

// Other tests use the first entry by its index, so keep an ordinary long line there. The remaining
// pairs cover special shapes: from 151.2093 to -70.6693 the short way runs 138.1 degrees east
// across 180, the hop of 0.001 degree is about 111 m, and the last pair lies 179.2 degrees of
// longitude apart.
const PointPair c_pairs[] = {
    {"London to New York", 51.5074, -0.1278, 40.7128, -74.0060},
    {"Sydney to Santiago across 180", -33.8688, 151.2093, -33.4489, -70.6693},
    {"short hop on the equator", 0.0, 10.0, 0.0, 10.001},
    {"due north along a meridian", -10.0, 20.0, 60.0, 20.0},
    {"high latitude", 78.2232, 15.6267, 71.2906, -156.7887},
    {"nearly antipodal", 0.5, 0.0, -0.4, 179.2},
};

// The real kinds, without tovelSGTUnknown. Loops over this array put the kind before any
// construction, so a new tool's default kind does not hide a wrong one.
const tovelSGType c_kinds[] = {tovelSGTGeodesic, tovelSGTGreatCircle, tovelSGTRhumbLine};

// Whatever is neither of the first two kinds is called a rhumb line, so pass values from c_kinds.
const char* KindName(tovelSGType kind) {
  return kind == tovelSGTGeodesic ? "geodesic" : kind == tovelSGTGreatCircle ? "great circle" : "rhumb line";
}

// The tool's distance and both azimuths against the oracle's solution.
void ExpectSolution(IMeasurementTool* t, tovelSGType kind, const Solution& expected, double reverseTolerance,
                    const std::string& where) {
  // Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT here returns from the
  // helper alone. The tolerance of the reverse azimuth is a separate argument: one caller passes
  // the kind's own angle tolerance and another a flat 1e-8.
  double distance = 0, azimuth = 0, reverse = 0;
  ASSERT_EQ(S_OK, t->get_Distance(&distance)) << where;
  ASSERT_EQ(S_OK, t->get_Angle(&azimuth)) << where;
  ASSERT_EQ(S_OK, t->get_ReverseAngle(&reverse)) << where;
  EXPECT_NEAR(distance, expected.s12, DistanceTolerance(kind)) << where;
  EXPECT_NEAR(AngleDiff(azimuth, expected.azi1), 0.0, AngleTolerance(kind)) << where;
  EXPECT_NEAR(AngleDiff(reverse, expected.backAzi), 0.0, reverseTolerance) << where;
}

// GoogleTest builds a new fixture object for each test, so a line or kind set in one test cannot
// reach the next.
class MeasurementToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = NewTool();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the tool
    // without checking it for null.
    ASSERT_TRUE(tool);
  }
  CComPtr<IMeasurementTool> tool;
};

}  // namespace

// ---------------------------------------------------------------------------
// Numbers against the oracle.

TEST_F(MeasurementToolTest, InverseProblemMatchesOracleForEveryKind) {
  // Three kinds times six pairs, each on a new tool. Reuse of one tool is left to a later test, so
  // a failure here points at the computation itself and not at leftover state.
  for (tovelSGType kind : c_kinds) {
    for (const PointPair& p : c_pairs) {
      const std::string where = std::string(KindName(kind)) + ", " + p.name;
      CComPtr<IMeasurementTool> t = NewTool();
      // The kind is put first, so the line is built in that kind from the start. Converting an
      // existing line is a different path, tested by KindChangeCarriesTheLinesDefinition.
      ASSERT_EQ(S_OK, t->put_SpecialGeolineType(kind)) << where;
      ASSERT_EQ(S_OK, t->ConstructByPoints(MakePoint(p.lat1, p.lon1), MakePoint(p.lat2, p.lon2))) << where;
      const Solution expected = Inverse(kind, p.lat1, p.lon1, p.lat2, p.lon2);
      ASSERT_NO_FATAL_FAILURE(ExpectSolution(t, kind, expected, AngleTolerance(kind), where));
    }
  }
}

TEST_F(MeasurementToolTest, DirectProblemMatchesOracleForEveryKind) {
  struct Case {
    double lat, lon, distance, azimuth;
  };
  // The third case starts at 179.9 and goes 50 km east, about 0.45 degrees, so it ends near
  // -179.65 and tests the wrap. The fourth starts about 111 km from the pole, where meridians
  // crowd together. The last moves a single metre due north.
  const Case cases[] = {{51.5074, -0.1278, 5570000.0, 288.3},
                        {-33.8688, 151.2093, 11000000.0, 121.0},
                        {0.0, 179.9, 50000.0, 90.0},
                        {89.0, 0.0, 20000.0, 45.0},
                        {10.0, -20.0, 1.0, 0.0}};
  for (tovelSGType kind : c_kinds) {
    for (const Case& c : cases) {
      const std::string where = std::string(KindName(kind)) + " from " + std::to_string(c.lat) + "," +
                                std::to_string(c.lon) + " az " + std::to_string(c.azimuth);
      CComPtr<IMeasurementTool> t = NewTool();
      ASSERT_EQ(S_OK, t->put_SpecialGeolineType(kind)) << where;
      ASSERT_EQ(S_OK, t->ConstructByPointDistAngle(MakePoint(c.lat, c.lon), c.distance, c.azimuth)) << where;
      const Solution expected = Direct(kind, c.lat, c.lon, c.distance, c.azimuth);
      CComPtr<IPoint> to;
      ASSERT_EQ(S_OK, t->get_ToPoint(&to)) << where;
      // A position tolerance in degrees that matches the distance tolerance.
      ExpectPoint(to, expected.lat2, expected.lon2, kind == tovelSGTRhumbLine ? 1e-8 : 1e-9, where);
      double reverse = 0, distance = 0, azimuth = 0;
      // This check uses 1e-8 degrees for all kinds, which is ten times the azimuth tolerance of
      // geodesics and great circles.
      ASSERT_EQ(S_OK, t->get_ReverseAngle(&reverse)) << where;
      EXPECT_NEAR(AngleDiff(reverse, expected.backAzi), 0.0, 1e-8) << where;
      // In the direct problem the given values come back unchanged.
      ASSERT_EQ(S_OK, t->get_Distance(&distance));
      ASSERT_EQ(S_OK, t->get_Angle(&azimuth));
      // Exact equality on purpose of the rule above: 288.3 has to come back as 288.3 and not as
      // the equivalent -71.7.
      EXPECT_EQ(distance, c.distance);
      EXPECT_EQ(azimuth, c.azimuth);
    }
  }
}

// One tool and the caller's same two points for problem after problem, as a
// host measuring many pairs uses them (the tool copies each new end into the
// copies it keeps): every answer is the oracle's, in the caller's system
// (some starts given in UTM zone 33, converted by GeographicLib), the caller's
// later changes never reach the tool, and each end handed out is a new point.
TEST_F(MeasurementToolTest, OneToolSolvesProblemAfterProblemOnTheCallersReusedPoints) {
  struct Step {
    bool direct, utm;
    double lat1, lon1, p, q;  // inverse: lat2, lon2; direct: distance, azimuth
  };
  // Neighbouring steps differ in the problem, the system or the start, so a value left over from
  // the step before gives a wrong answer. For example, the third step changes from WGS 84 to UTM
  // while staying a direct problem, and the fourth changes both system and problem.
  const Step steps[] = {
      {false, false, 51.5074, -0.1278, 40.7128, -74.0060},
      {true, false, 51.5074, -0.1278, 5570000.0, 288.3},
      {true, true, 48.2, 16.4, 120000.0, 30.0},
      {false, false, -33.8688, 151.2093, -33.4489, -70.6693},
      {true, false, 0.0, 179.9, 50000.0, 90.0},
      {false, true, 47.0, 14.0, 46.0, 16.0},
      {true, false, 10.0, -20.0, 1.0, 0.0},
  };
  // 32633 is the EPSG code of WGS 84 / UTM zone 33N. It shares its datum with 4326, so going
  // between the two is a pure projection without a datum shift.
  CComPtr<ISpatialReference> utm = SystemByCode(32633), wgs84 = Wgs84();
  ASSERT_TRUE(utm);
  auto toUtm = [](double lat, double lon, double* x, double* y) {
    int zone = 0;
    bool north = true;
    // The final 33 forces the zone instead of letting the longitude choose it. The hemisphere that
    // comes back is dropped, so steps marked utm must lie north of the equator to fit 32633.
    GeographicLib::UTMUPS::Forward(lat, lon, zone, north, *x, *y, 33);
  };
  for (tovelSGType kind : c_kinds) {
    CComPtr<IMeasurementTool> t = NewTool();
    ASSERT_EQ(S_OK, t->put_SpecialGeolineType(kind));
    // The tool and these two points live through all steps of one kind. Creating them inside the
    // inner loop would remove the reuse that is being tested.
    CComPtr<IPoint> from = MakePoint(0, 0), to = MakePoint(0, 0);
    for (const Step& step : steps) {
      const std::string where = std::string(KindName(kind)) + (step.direct ? " direct from " : " inverse from ") +
                                std::to_string(step.lat1) + "," + std::to_string(step.lon1);
      // The caller's points take the problem's coordinates and system.
      auto put = [&](IPoint* point, double lat, double lon) {
        // x takes the longitude and y the latitude. For a UTM step both are then overwritten with
        // easting and northing in metres.
        double x = lon, y = lat;
        if (step.utm) toUtm(lat, lon, &x, &y);
        // System and coordinates are set together at each step. Otherwise a WGS 84 step after a
        // UTM one would leave degrees in a point that still claims metres.
        ASSERT_EQ(S_OK, point->putref_SpatialReference(step.utm ? utm.p : wgs84.p));
        ASSERT_EQ(S_OK, point->PutCoords(x, y));
      };
      put(from, step.lat1, step.lon1);
      Solution expected{};
      if (step.direct) {
        // A direct step does not touch the second point, which keeps whatever the step before left
        // in it. The tool must not read it here.
        ASSERT_EQ(S_OK, t->ConstructByPointDistAngle(from, step.p, step.q)) << where;
        expected = Direct(kind, step.lat1, step.lon1, step.p, step.q);
      } else {
        put(to, step.p, step.q);
        ASSERT_EQ(S_OK, t->ConstructByPoints(from, to)) << where;
        expected = Inverse(kind, step.lat1, step.lon1, step.p, step.q);
      }
      // Changed after the call, the caller's points are theirs alone.
      ASSERT_EQ(S_OK, from->PutCoords(-1, -1));
      ASSERT_EQ(S_OK, to->PutCoords(-2, -2));
      // The first results are read after the caller's points have moved. A tool that computed late
      // from the caller's own objects would answer for (-1, -1) and (-2, -2) and fail here.
      ASSERT_NO_FATAL_FAILURE(ExpectSolution(t, kind, expected, 1e-8, where));
      CComPtr<IPoint> start, end, again;
      ASSERT_EQ(S_OK, t->get_FromPoint(&start)) << where;
      ASSERT_EQ(S_OK, t->get_ToPoint(&end)) << where;
      ASSERT_EQ(S_OK, t->get_ToPoint(&again)) << where;
      EXPECT_NE(start.p, from.p) << where;
      EXPECT_NE(end.p, to.p) << where;
      EXPECT_NE(end.p, again.p) << "each end handed out is a new point; " << where;
      ASSERT_EQ(S_OK, end->PutCoords(0, 0));  // the tool's end stays its own as well
      CComPtr<IPoint> third;
      ASSERT_EQ(S_OK, t->get_ToPoint(&third)) << where;
      // The point again was handed out before end was changed and third after it. Checking both
      // shows that the change reached neither an earlier copy nor the tool's own end.
      for (IPoint* point : {start.p, again.p, third.p}) {
        CComPtr<ISpatialReference> sr;
        ASSERT_EQ(S_OK, point->get_SpatialReference(&sr)) << where;
        LONG code = 0;
        ASSERT_EQ(S_OK, sr->get_FactoryCode(&code)) << where;
        // The ends come back in the system of the step's from point, even directly after a step in
        // the other system.
        EXPECT_EQ(code, step.utm ? 32633 : 4326) << where;
      }
      const bool endIsGiven = !step.direct;
      // The tuples carry bare pointers without a reference of their own; start, again and third
      // keep the points alive for the loop. For an inverse step, expected.lat2 and lon2 are simply
      // the given second point, which the oracle copies through.
      for (const auto& [point, lat, lon] :
           {std::tuple<IPoint*, double, double>{start.p, step.lat1, step.lon1},
            std::tuple<IPoint*, double, double>{again.p, expected.lat2, expected.lon2},
            std::tuple<IPoint*, double, double>{third.p, expected.lat2, expected.lon2}}) {
        double x = 0, y = 0;
        ASSERT_EQ(S_OK, point->QueryCoords(&x, &y)) << where;
        if (step.utm) {
          double ex = 0, ey = 0;
          toUtm(lat, lon, &ex, &ey);
          // In metres. Given points only pass through the projection and are held to 1e-6, while
          // the end of a direct problem is also computed and gets 1e-3.
          const double tol = endIsGiven || point == start.p ? 1e-6 : 1e-3;
          EXPECT_NEAR(x, ex, tol) << where;
          EXPECT_NEAR(y, ey, tol) << where;
        } else {
          const double tol = kind == tovelSGTRhumbLine ? 1e-8 : 1e-9;
          EXPECT_NEAR(y, lat, tol) << where;
          EXPECT_NEAR(AngleDiff(x, lon), 0.0, tol) << where;
        }
      }
    }
  }
}

// A host reading end after end mostly lets each go before asking for the
// next, and the tool may fill such an end again; an end the caller still
// holds never changes, and every end is the one a new tool gives, in the
// system of its from point (the tool's base system switched between WGS 84
// and NAD 27 along the way).
TEST_F(MeasurementToolTest, EndsTheCallerStillHoldsNeverChangeWhenLaterEndsAreRead) {
  // 4267 is the EPSG code of NAD 27, which rests on another ellipsoid than WGS 84. An end filled
  // under the wrong system would therefore show in its coordinates as well as in its code.
  CComPtr<ISpatialReference> nad27 = SystemByCode(4267);
  ASSERT_TRUE(nad27);
  // The smart pointer keeps the end alive, and the other members record what it held when it was
  // handed out, for comparison after the later reads.
  struct Held {
    CComPtr<IPoint> point;
    double x, y;
    LONG code;
    std::string where;
  };
  for (tovelSGType kind : c_kinds) {
    CComPtr<IMeasurementTool> t = NewTool();
    ASSERT_EQ(S_OK, t->put_SpecialGeolineType(kind));
    std::vector<Held> held;
    for (int i = 0; i < 24; ++i) {
      // Steps 5 to 7 of each run of eight use NAD 27. Of the held steps 0, 3, 6 and so on to 21,
      // steps 6, 15 and 21 are in NAD 27 and the rest in WGS 84, so ends of both systems are held
      // while the base system switches.
      const bool inNad27 = i % 8 >= 5;
      CComPtr<ISpatialReference> sr = inNad27 ? nad27 : Wgs84();
      // Over the 24 steps the latitude runs from -60 to 55, the longitude from -170 to 152, the
      // distance from 1 km to 1726 km and the azimuth from -100 to 245. No two steps share an
      // answer, so an overwritten end cannot pass by chance.
      const double lat = -60.0 + 5.0 * i, lon = -170.0 + 14.0 * i, distance = 1000.0 + 75000.0 * i,
                   azimuth = 15.0 * i - 100.0;
      const std::string where = std::string(KindName(kind)) + " step " + std::to_string(i);
      // The base system is the same object that the from point gets on the next line, so both
      // agree at each step.
      ASSERT_EQ(S_OK, t->putref_SpecialSpatialReference(sr)) << where;
      CComPtr<IPoint> from = MakePoint(lat, lon, sr);
      ASSERT_EQ(S_OK, t->ConstructByPointDistAngle(from, distance, azimuth)) << where;
      CComPtr<IPoint> end;
      ASSERT_EQ(S_OK, t->get_ToPoint(&end)) << where;

      // A second tool with no earlier problems solves the same one. Its end is compared with exact
      // equality, since the same computation on the same input must not depend on what the tool
      // did before.
      CComPtr<IMeasurementTool> fresh = NewTool();
      ASSERT_EQ(S_OK, fresh->put_SpecialGeolineType(kind));
      ASSERT_EQ(S_OK, fresh->putref_SpecialSpatialReference(sr));
      ASSERT_EQ(S_OK, fresh->ConstructByPointDistAngle(from, distance, azimuth));
      CComPtr<IPoint> expected;
      ASSERT_EQ(S_OK, fresh->get_ToPoint(&expected));
      double x = 0, y = 0, ex = 0, ey = 0;
      ASSERT_EQ(S_OK, end->QueryCoords(&x, &y)) << where;
      ASSERT_EQ(S_OK, expected->QueryCoords(&ex, &ey)) << where;
      EXPECT_EQ(x, ex) << where;
      EXPECT_EQ(y, ey) << where;
      CComPtr<ISpatialReference> endSr;
      ASSERT_EQ(S_OK, end->get_SpatialReference(&endSr)) << where;
      LONG code = 0;
      ASSERT_TRUE(endSr) << where;
      ASSERT_EQ(S_OK, endSr->get_FactoryCode(&code)) << where;
      EXPECT_EQ(code, inNad27 ? 4267 : 4326) << where;
      // Storing the end adds a reference that lasts beyond this pass. In the other two passes of
      // three the end is released when the pass finishes, which gives the tool its chance to fill
      // that point again.
      if (i % 3 == 0) held.push_back({end, x, y, code, where});
    }
    // Runs once all 24 ends have been read. Checking inside the loop above would miss a change
    // made by a later step.
    for (const Held& h : held) {
      double x = 0, y = 0;
      ASSERT_EQ(S_OK, h.point->QueryCoords(&x, &y)) << h.where;
      EXPECT_EQ(x, h.x) << h.where;
      EXPECT_EQ(y, h.y) << h.where;
      CComPtr<ISpatialReference> sr;
      LONG code = 0;
      ASSERT_EQ(S_OK, h.point->get_SpatialReference(&sr)) << h.where;
      ASSERT_EQ(S_OK, sr->get_FactoryCode(&code)) << h.where;
      EXPECT_EQ(code, h.code) << h.where;
    }
  }
}

TEST_F(MeasurementToolTest, GetCoordinateGivesThePointAtAFractionOfTheLine) {
  const PointPair& p = c_pairs[0];
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(p.lat1, p.lon1), MakePoint(p.lat2, p.lon2)));
  GeographicLib::GeodesicLine line = GeographicLib::Geodesic::WGS84().InverseLine(p.lat1, p.lon1, p.lat2, p.lon2);
  // The fractions are in no order, so each call has to stand on its own rather than continue from
  // the one before. 0 and 1 must give the two ends.
  for (double fraction : {0.5, 0.0, 1.0, 0.25, -0.1}) {
    CComPtr<IPoint> point;
    ASSERT_EQ(S_OK, tool->GetCoordinate(fraction, &point)) << fraction;
    double lat = 0, lon = 0;
    // A negative fraction is checked by a separate direct problem: -0.1 becomes a tenth of the
    // length, walked from the from point with the azimuth turned by 180 degrees.
    if (fraction >= 0) {
      line.Position(fraction * line.Distance(), lat, lon);
    } else {
      // Behind the from point, on the line's extension.
      GeographicLib::Geodesic::WGS84().Direct(p.lat1, p.lon1, line.Azimuth() + 180.0, -fraction * line.Distance(), lat,
                                              lon);
    }
    ExpectPoint(point, lat, lon, 1e-9, "fraction " + std::to_string(fraction));
  }
}

// ---------------------------------------------------------------------------
// Kinds.

TEST_F(MeasurementToolTest, NewToolMeasuresAlongGeodesics) {
  // Starts at the unknown kind, so the getter has to write the value for the check to hold.
  tovelSGType kind = tovelSGTUnknown;
  ASSERT_EQ(S_OK, tool->get_SpecialGeolineType(&kind));
  EXPECT_EQ(kind, tovelSGTGeodesic);
  CComPtr<ISpatialReference> sr;
  // No base system was put, so this is the tool's default, WGS 84 with code 4326.
  ASSERT_EQ(S_OK, tool->get_SpecialSpatialReference(&sr));
  LONG code = 0;
  ASSERT_EQ(S_OK, sr->get_FactoryCode(&code));
  EXPECT_EQ(code, 4326);
}

// What survives a change of kind is how the line was defined, not what was computed from it: two
// points keep both points and get a new distance, while a distance and azimuth keep those and get
// a new end.
TEST_F(MeasurementToolTest, KindChangeCarriesTheLinesDefinition) {
  const PointPair& p = c_pairs[0];
  CComPtr<ISpatialReference> sr = Wgs84();
  ASSERT_EQ(S_OK, tool->putref_SpecialSpatialReference(sr));

  // Two points: the new kind joins the same two points.
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(p.lat1, p.lon1), MakePoint(p.lat2, p.lon2)));
  ASSERT_EQ(S_OK, tool->put_SpecialGeolineType(tovelSGTRhumbLine));
  double distance = 0;
  ASSERT_EQ(S_OK, tool->get_Distance(&distance));
  // The rhumb line between these cities is far longer than the geodesic, so a distance kept from
  // the old kind would miss by much more than the tolerance.
  EXPECT_NEAR(distance, Inverse(tovelSGTRhumbLine, p.lat1, p.lon1, p.lat2, p.lon2).s12, 1e-4);
  CComPtr<ISpatialReference> carried;
  ASSERT_EQ(S_OK, tool->get_SpecialSpatialReference(&carried));
  EXPECT_EQ(carried.p, sr.p) << "the base spatial reference is shared, not copied";

  // Distance and azimuth: the new kind computes its own to point.
  ASSERT_EQ(S_OK, tool->ConstructByPointDistAngle(MakePoint(p.lat1, p.lon1), 3000000.0, 250.0));
  ASSERT_EQ(S_OK, tool->put_SpecialGeolineType(tovelSGTGreatCircle));
  const Solution expected = Direct(tovelSGTGreatCircle, p.lat1, p.lon1, 3000000.0, 250.0);
  CComPtr<IPoint> to;
  ASSERT_EQ(S_OK, tool->get_ToPoint(&to));
  ExpectPoint(to, expected.lat2, expected.lon2, 1e-9, "great circle after the change");

  // A from point alone: a line of length 0, whose to point is the from point.
  CComPtr<IMeasurementTool> fresh = NewTool();
  ASSERT_EQ(S_OK, fresh->put_FromPoint(MakePoint(12.5, 41.9)));
  // The change of kind is what completes the line. With a from point alone and no such change,
  // get_ToPoint answers E_FAIL, as LineWithOnlyAFromPoint checks.
  ASSERT_EQ(S_OK, fresh->put_SpecialGeolineType(tovelSGTRhumbLine));
  CComPtr<IPoint> same;
  ASSERT_EQ(S_OK, fresh->get_ToPoint(&same));
  ExpectPoint(same, 12.5, 41.9, 1e-9, "zero-length line");
}

TEST_F(MeasurementToolTest, SameKindAgainKeepsTheLine) {
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(10, 10), MakePoint(20, 20)));
  // The tool is a geodesic one already. Contrast a value that is no kind, which drops the line.
  ASSERT_EQ(S_OK, tool->put_SpecialGeolineType(tovelSGTGeodesic));
  CComPtr<IPoint> from;
  ASSERT_EQ(S_OK, tool->get_FromPoint(&from));
  // Tolerance 0: the from point must come back with exactly the coordinates it was given.
  ExpectPoint(from, 10, 10, 0, "from point kept");
}

// A value that is not a kind drops the line with its definition and answers
// S_FALSE without error information; the next method works on a fresh
// geodesic line without points.
TEST_F(MeasurementToolTest, ValueThatIsNotAKindDropsTheLine) {
  const PointPair& p = c_pairs[0];
  for (int value : {7, -1, 3, -2}) {
    // Starting from a rhumb line makes the return to geodesics visible below. The second and later
    // passes also show that the tool is fully usable after a drop.
    ASSERT_EQ(S_OK, tool->put_SpecialGeolineType(tovelSGTRhumbLine));
    ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(p.lat1, p.lon1), MakePoint(p.lat2, p.lon2)));
    // Discards any error record left on the thread, so that the check after the next call sees
    // that call's record alone.
    TakeError();
    // S_FALSE is a success code, so a caller testing with SUCCEEDED will not notice that the line
    // is gone.
    EXPECT_EQ(S_FALSE, tool->put_SpecialGeolineType(static_cast<tovelSGType>(value))) << value;
    EXPECT_FALSE(TakeError().present) << value;

    tovelSGType kind = tovelSGTUnknown;
    ASSERT_EQ(S_OK, tool->get_SpecialGeolineType(&kind));
    EXPECT_EQ(kind, tovelSGTGeodesic) << value;
    CComPtr<IPoint> from;
    // A missing from point is S_FALSE with a null pointer, while the missing to point below is a
    // real failure, E_FAIL.
    EXPECT_EQ(S_FALSE, tool->get_FromPoint(&from)) << value;
    EXPECT_EQ(nullptr, from.p) << value;
    CComPtr<IPoint> to;
    EXPECT_EQ(E_FAIL, tool->get_ToPoint(&to)) << "no points: " << value;
    // Starts at -1, so that the 0.0 checked below must have been written by the getter.
    double distance = -1;
    EXPECT_EQ(S_OK, tool->get_Distance(&distance));
    EXPECT_EQ(0.0, distance) << "an undefined line: " << value;
    // The fresh line measures along geodesics.
    ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(p.lat1, p.lon1), MakePoint(p.lat2, p.lon2)));
    ASSERT_EQ(S_OK, tool->get_Distance(&distance));
    EXPECT_NEAR(distance, Inverse(tovelSGTGeodesic, p.lat1, p.lon1, p.lat2, p.lon2).s12, 1e-6) << value;
  }

  // The unknown kind on a tool without a line changes nothing.
  CComPtr<IMeasurementTool> fresh = NewTool();
  // The answer for a tool without a line depends on the value: tovelSGTUnknown gives S_OK, while 5
  // gives S_FALSE just as it would with a line.
  EXPECT_EQ(S_OK, fresh->put_SpecialGeolineType(tovelSGTUnknown));
  EXPECT_EQ(S_FALSE, fresh->put_SpecialGeolineType(static_cast<tovelSGType>(5))) << "no line to drop";
}

// ---------------------------------------------------------------------------
// Refusals: every method, its code, and the published text.

TEST_F(MeasurementToolTest, RefusalsPublishTheLibrarysErrorText) {
  CComPtr<IPoint> A = MakePoint(1, 2);
  CComPtr<IGeometry> line = MakePolyline({{{0, 0}, {1, 1}}});
  double d = 0;
  // The flag prefixed tells which of two description forms a method publishes. In the table,
  // get_FromPoint, put_FromPoint and get_ToPoint give the bare method name; the others put a
  // sentence before it.
  struct Case {
    const char* method;
    HRESULT expected;
    bool prefixed;
    std::function<HRESULT(IMeasurementTool*)> call;
  };
  // A NaN compares false with everything, so a check written as distance < 0 would let it through.
  // The table expects the same refusal as for -1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows also fix the order of the checks: a null from point with distance -5 expects
  // E_INVALIDARG, so the pointer is tested before the distance, which alone would give E_FAIL.
  // Some of the calls capture A, line and d by reference, so those must outlive the table.
  const Case cases[] = {
      {"get_FromPoint", E_INVALIDARG, false, [](IMeasurementTool* t) { return t->get_FromPoint(nullptr); }},
      {"put_FromPoint", E_INVALIDARG, false, [](IMeasurementTool* t) { return t->put_FromPoint(nullptr); }},
      {"get_ToPoint", E_INVALIDARG, false, [](IMeasurementTool* t) { return t->get_ToPoint(nullptr); }},
      {"put_ToPoint", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->put_ToPoint(nullptr); }},
      {"get_Distance", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->get_Distance(nullptr); }},
      {"put_Distance", E_FAIL, true, [](IMeasurementTool* t) { return t->put_Distance(-1.0); }},
      {"put_Distance", E_FAIL, true, [nan](IMeasurementTool* t) { return t->put_Distance(nan); }},
      {"get_Angle", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->get_Angle(nullptr); }},
      {"get_Polyline", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->get_Polyline(5, nullptr); }},
      {"get_Accuracy", E_NOTIMPL, true, [&d](IMeasurementTool* t) { return t->get_Accuracy(&d); }},
      {"put_Accuracy", E_NOTIMPL, true, [](IMeasurementTool* t) { return t->put_Accuracy(1.0); }},
      {"get_ReverseAngle", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->get_ReverseAngle(nullptr); }},
      {"get_SpecialSpatialReference", E_INVALIDARG, true,
       [](IMeasurementTool* t) { return t->get_SpecialSpatialReference(nullptr); }},
      {"putref_SpecialSpatialReference", E_INVALIDARG, true,
       [](IMeasurementTool* t) { return t->putref_SpecialSpatialReference(nullptr); }},
      {"get_SpecialGeolineType", E_INVALIDARG, true,
       [](IMeasurementTool* t) { return t->get_SpecialGeolineType(nullptr); }},
      {"GetCoordinate", E_INVALIDARG, true, [](IMeasurementTool* t) { return t->GetCoordinate(0.5, nullptr); }},
      {"ConstructByPoints", E_INVALIDARG, true, [&A](IMeasurementTool* t) { return t->ConstructByPoints(nullptr, A); }},
      {"ConstructByPoints", E_INVALIDARG, true, [&A](IMeasurementTool* t) { return t->ConstructByPoints(A, nullptr); }},
      {"ConstructByPointDistAngle", E_INVALIDARG, true,
       [](IMeasurementTool* t) { return t->ConstructByPointDistAngle(nullptr, -5.0, 0.0); }},
      {"ConstructByPointDistAngle", E_FAIL, true,
       [&A](IMeasurementTool* t) { return t->ConstructByPointDistAngle(A, 0.0, 10.0); }},
      {"ConstructByPointDistAngle", E_FAIL, true,
       [&A](IMeasurementTool* t) { return t->ConstructByPointDistAngle(A, -5.0, 10.0); }},
      {"PathDistance", E_INVALIDARG, true, [&d](IMeasurementTool* t) { return t->PathDistance(nullptr, &d); }},
      {"PathDistance", E_INVALIDARG, true, [&line](IMeasurementTool* t) { return t->PathDistance(line, nullptr); }},
  };
  for (const Case& c : cases) {
    // A new tool for each row, so a refusal does not depend on a line left by the row before.
    CComPtr<IMeasurementTool> t = NewTool();
    EXPECT_EQ(c.expected, c.call(t)) << c.method;
    const ErrorRecord error = TakeError();
    ASSERT_TRUE(error.present) << c.method;
    char number[16];
    // The cast prints the bit pattern of the signed HRESULT: E_INVALIDARG becomes 0x80070057, ten
    // characters, which fits the buffer with its terminator.
    std::snprintf(number, sizeof number, "0x%X", static_cast<unsigned>(c.expected));
    // For get_Distance this gives "An error occurred while in CoMeasurementTool::get_Distance",
    // and for get_ToPoint just "CoMeasurementTool::get_ToPoint".
    const std::string name =
        std::string(c.prefixed ? "An error occurred while in " : "") + "CoMeasurementTool::" + c.method;
    // The number and name go into the pattern unescaped, which works because they hold only
    // letters, digits, colons, underscores and spaces. The line number is matched as any eight
    // digits, so the test does not break when the library's source moves. Widening character by
    // character is enough for this ASCII text.
    const std::wregex text(std::wstring(L"TOVEL encountered an error\\.\n\tNumber:\t\t") +
                           std::wstring(number, number + std::strlen(number)) + L"\n\tDescription:\t" +
                           std::wstring(name.begin(), name.end()) +
                           L"\n\nThe error was caught at:\n\tFile:        \\./CoMeasurementTool\\.cpp\n"
                           L"\tLine:        [0-9]{8}\n");
    EXPECT_TRUE(std::regex_match(error.description, text)) << c.method;
    EXPECT_EQ(error.source, L"OXGeometry.MeasurementTool.1") << c.method;
    EXPECT_TRUE(error.guid == GUID_NULL) << c.method;
  }
}

TEST_F(MeasurementToolTest, ErrorInfoIsSupportedForItsOwnInterfaceOnly) {
  // The smart pointer queries for the interface and stays null if the tool lacks it, hence the
  // assertion before use.
  CComQIPtr<ISupportErrorInfo> support(tool);
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IMeasurementTool));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo));
}

// ---------------------------------------------------------------------------
// States of the line.

TEST_F(MeasurementToolTest, LineWithOnlyAFromPoint) {
  CComPtr<IPoint> nothing;
  // S_FALSE and not a failure: an absent from point is a valid state of the line.
  EXPECT_EQ(S_FALSE, tool->get_FromPoint(&nothing)) << "no from point yet";
  EXPECT_EQ(nothing, nullptr);

  ASSERT_EQ(S_OK, tool->put_FromPoint(MakePoint(5, 5)));
  double value = -1;
  // The distance and azimuth of this unfinished line read as 0 below, but the reverse azimuth
  // belongs to the to point, and without one the call fails.
  EXPECT_EQ(E_FAIL, tool->get_ReverseAngle(&value));
  EXPECT_NE(TakeError().description.find(L"An error occurred while in CoMeasurementTool::get_ReverseAngle"),
            std::wstring::npos);
  CComPtr<IPoint> to;
  EXPECT_EQ(E_FAIL, tool->get_ToPoint(&to));
  // The tab right before the class name proves that this method publishes the bare form, without
  // the introductory sentence.
  EXPECT_NE(TakeError().description.find(L"\tDescription:\tCoMeasurementTool::get_ToPoint\n"), std::wstring::npos);
  ASSERT_EQ(S_OK, tool->get_Distance(&value));
  EXPECT_EQ(value, 0.0);
  ASSERT_EQ(S_OK, tool->get_Angle(&value));
  EXPECT_EQ(value, 0.0);
  CComPtr<IPolyline> polyline;
  // Uses another new tool, because the fixture's tool already has a from point and this case needs
  // a line without points.
  EXPECT_EQ(E_FAIL, CComPtr<IMeasurementTool>(NewTool())->get_Polyline(0, &polyline)) << "nothing to draw";
}

TEST_F(MeasurementToolTest, DistanceZeroIsAcceptedNegativeIsNot) {
  ASSERT_EQ(S_OK, tool->put_FromPoint(MakePoint(-20, 30)));
  // The from point, distance and azimuth are put one by one here, and together they define a line
  // just as ConstructByPointDistAngle does. That method refuses a distance of 0, though, while
  // this setter takes it.
  EXPECT_EQ(S_OK, tool->put_Distance(0.0));
  EXPECT_EQ(S_OK, tool->put_Angle(33.0));
  CComPtr<IPoint> to;
  ASSERT_EQ(S_OK, tool->get_ToPoint(&to));
  ExpectPoint(to, -20, 30, 1e-12, "zero distance");
  EXPECT_EQ(E_FAIL, tool->put_Distance(-1.0));
}

namespace {
// Counts the vertices of all parts together, so a split line counts both of its vertices at the
// split. The -1 cannot be mistaken for a real count if the call fails.
LONG PointCount(IPolyline* polyline) {
  CComQIPtr<IPointCollection> points(polyline);
  LONG n = -1;
  EXPECT_EQ(S_OK, points->get_PointCount(&n));
  return n;
}
// The same polyline object also answers as a collection of its parts.
LONG PartCount(IPolyline* polyline) {
  CComQIPtr<IGeometryCollection> parts(polyline);
  LONG n = -1;
  EXPECT_EQ(S_OK, parts->get_GeometryCount(&n));
  return n;
}
}  // namespace

TEST_F(MeasurementToolTest, PolylinePointCountStaysUntilChanged) {
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(10, 10), MakePoint(20, 40)));
  struct Step {
    LONG asked, expected;
  };
  // The order matters, because the tool remembers the count. The first 0 shows the initial 3; 1 is
  // raised to 2, the fewest a line can have; 20 is taken as asked; then 0 and -4 both leave the 20
  // in place.
  for (const Step& step : {Step{0, 3}, Step{1, 2}, Step{20, 20}, Step{0, 20}, Step{-4, 20}}) {
    CComPtr<IPolyline> polyline;
    ASSERT_EQ(S_OK, tool->get_Polyline(step.asked, &polyline)) << step.asked;
    EXPECT_EQ(PointCount(polyline), step.expected) << step.asked;
    EXPECT_EQ(PartCount(polyline), 1) << step.asked;
  }
}

TEST_F(MeasurementToolTest, PolylineIsSplitAtTheAntimeridian) {
  // Twenty degrees of longitude the short way, from 170 east over 180 to -170, so the line has to
  // be cut.
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(-10, 170), MakePoint(10, -170)));
  CComPtr<IPolyline> polyline;
  ASSERT_EQ(S_OK, tool->get_Polyline(11, &polyline));
  // Two more than the 11 asked for: the cut gives the first part an end and the second part a
  // start of its own.
  EXPECT_EQ(PointCount(polyline), 13);
  ASSERT_EQ(PartCount(polyline), 2);
  CComQIPtr<IGeometryCollection> parts(polyline);
  CComPtr<IGeometry> first, second;
  ASSERT_EQ(S_OK, parts->get_Geometry(0, &first));
  ASSERT_EQ(S_OK, parts->get_Geometry(1, &second));
  CComQIPtr<IPointCollection> firstPoints(first), secondPoints(second);
  LONG n = 0;
  ASSERT_EQ(S_OK, firstPoints->get_PointCount(&n));
  CComPtr<IPoint> end, start;
  ASSERT_EQ(S_OK, firstPoints->get_Point(n - 1, &end));
  ASSERT_EQ(S_OK, secondPoints->get_Point(0, &start));
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  end->QueryCoords(&x1, &y1);
  start->QueryCoords(&x2, &y2);
  // Compared directly and not through AngleDiff, which would accept either sign on either side.
  // The first part must end at 180 and the second start at -180, at exactly the same latitude, so
  // the drawn halves meet.
  EXPECT_EQ(x1, 180.0);
  EXPECT_EQ(x2, -180.0);
  EXPECT_EQ(y1, y2);
}

// ---------------------------------------------------------------------------
// Path length.

TEST_F(MeasurementToolTest, PathDistanceFollowsEachPartAlongTheCurrentKind) {
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  // The expected lengths are sums of single inverse problems, one for each edge that the geometry
  // is meant to have.
  auto geodesic = [&](LatLon p, LatLon q) {
    double s = 0;
    wgs84.Inverse(p.first, p.second, q.first, q.second, s);
    return s;
  };
  const LatLon P1{10, 10}, P2{12, 15}, P3{20, 15}, Q1{-30, -60}, Q2{-31, -58};
  struct Case {
    const char* name;
    CComPtr<IGeometry> geometry;
    double expected;
  };
  // In the two-part row the sum leaves out the gap from P2 to Q1. The polygon is given by three
  // vertices but its sum has three edges, the third from P3 back to P1. Fewer than two vertices
  // give 0 and S_OK, not an error.
  const Case cases[] = {
      {"empty polyline", MakePolyline({}), 0.0},
      {"single point", MakeMultipoint({P1}), 0.0},
      {"three-vertex polyline", MakePolyline({{P1, P2, P3}}), geodesic(P1, P2) + geodesic(P2, P3)},
      {"two parts are not joined", MakePolyline({{P1, P2}, {Q1, Q2}}), geodesic(P1, P2) + geodesic(Q1, Q2)},
      {"polygon ring with its closing edge", MakePolygon({P1, P2, P3}),
       geodesic(P1, P2) + geodesic(P2, P3) + geodesic(P3, P1)},
      {"multipoint joins its points in order", MakeMultipoint({P1, P2, P3}), geodesic(P1, P2) + geodesic(P2, P3)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.geometry) << c.name;
    // Starts at -1, so the rows expecting 0.0 pass only if the method writes its result.
    double meters = -1;
    ASSERT_EQ(S_OK, tool->PathDistance(c.geometry, &meters)) << c.name;
    EXPECT_NEAR(meters, c.expected, 1e-5) << c.name;
  }

  // Along rhumb lines, and the tool's own line is left alone.
  ASSERT_EQ(S_OK, tool->put_SpecialGeolineType(tovelSGTRhumbLine));
  // Gives the tool a line of its own, whose distance is read before and after PathDistance to show
  // that measuring a path does not replace it.
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(0, 0), MakePoint(1, 1)));
  double before = 0, after = 0, meters = 0;
  ASSERT_EQ(S_OK, tool->get_Distance(&before));
  ASSERT_EQ(S_OK, tool->PathDistance(MakePolyline({{P1, P2, P3}}), &meters));
  // The tolerance is 2e-4 because two legs add up, each allowed the 1e-4 of a rhumb line.
  EXPECT_NEAR(meters,
              Inverse(tovelSGTRhumbLine, P1.first, P1.second, P2.first, P2.second).s12 +
                  Inverse(tovelSGTRhumbLine, P2.first, P2.second, P3.first, P3.second).s12,
              2e-4);
  ASSERT_EQ(S_OK, tool->get_Distance(&after));
  EXPECT_EQ(before, after);
}

// A bare point is refused, whereas a multipoint holding one point measures 0. The E_NOINTERFACE
// comes back as it is, with the library's own error text beside it.
TEST_F(MeasurementToolTest, PathDistanceOfAGeometryWithoutVerticesFails) {
  double meters = -1;
  CComPtr<IPoint> point = MakePoint(1, 1);
  EXPECT_EQ(E_NOINTERFACE, tool->PathDistance(point, &meters));
  EXPECT_NE(TakeError().description.find(L"CoMeasurementTool::PathDistance"), std::wstring::npos);
}

// A projected system is not refused when it is put, and ConstructByPoints still succeeds. The
// failure comes with the first call that needs a result, so callers must check the getters too and
// not just the setup calls.
TEST_F(MeasurementToolTest, ProjectedBaseSystemMakesTheNextComputationFail) {
  CComPtr<ISpatialReference> utm = SystemByCode(32633);
  ASSERT_TRUE(utm);
  ASSERT_EQ(S_OK, tool->putref_SpecialSpatialReference(utm)) << "accepted here";
  ASSERT_EQ(S_OK, tool->ConstructByPoints(MakePoint(10, 10), MakePoint(11, 11)));
  double distance = 0;
  // Any failure code will do here; the text checked next ties it to get_Distance.
  EXPECT_TRUE(FAILED(tool->get_Distance(&distance)));
  EXPECT_NE(TakeError().description.find(L"An error occurred while in CoMeasurementTool::get_Distance"),
            std::wstring::npos);
}

namespace {

// A geometry whose emptiness question fails and leaves error information of
// its own on the thread, as a failing platform object would.
struct FailingGeometry : public IGeometry {
  // Differs from the codes that the tool's own refusals use in these tests, so it can be
  // recognised when it comes back.
  static constexpr HRESULT c_failure = E_ACCESSDENIED;
  // Offers no collection of points or parts. PathDistance must therefore ask whether the geometry
  // is empty before it looks for vertices, or the test would get E_NOINTERFACE instead of
  // c_failure.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IGeometry) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The test keeps this object on the stack, so the counts are fixed and Release must not delete
  // anything.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  // The remaining methods answer E_NOTIMPL. If PathDistance reported a failure from one of them,
  // the code would differ from c_failure and the test would show it.
  STDMETHOD(get_GeometryType)(veskGeometryType*) override { return E_NOTIMPL; }
  STDMETHOD(get_Dimension)(veskGeometryDimension*) override { return E_NOTIMPL; }
  STDMETHOD(get_SpatialReference)(ISpatialReference**) override { return E_NOTIMPL; }
  STDMETHOD(putref_SpatialReference)(ISpatialReference*) override { return E_NOTIMPL; }
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL*) override {
    CComPtr<ICreateErrorInfo> create;
    // The usual COM sequence: create the record, fill it in, query it for IErrorInfo and set it as
    // the thread's current error. The failure code is returned even if the record cannot be
    // created.
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetDescription(const_cast<LPOLESTR>(L"the platform's own complaint"));
      CComQIPtr<IErrorInfo> error(create);
      SetErrorInfo(0, error);
    }
    return c_failure;
  }
  STDMETHOD(SetEmpty)() override { return E_NOTIMPL; }
  STDMETHOD(QueryEnvelope)(IEnvelope*) override { return E_NOTIMPL; }
  STDMETHOD(get_Envelope)(IEnvelope**) override { return E_NOTIMPL; }
  STDMETHOD(Project)(ISpatialReference*) override { return E_NOTIMPL; }
  STDMETHOD(SnapToSpatialReference)() override { return E_NOTIMPL; }
  STDMETHOD(GeoNormalize)() override { return E_NOTIMPL; }
  STDMETHOD(GeoNormalizeFromLongitude)(double) override { return E_NOTIMPL; }
};

}  // namespace

// The code of a failing platform call comes back unchanged; its error text
// is replaced by the library's own.
TEST_F(MeasurementToolTest, FailingPlatformObjectsErrorInfoIsReplaced) {
  FailingGeometry geometry;
  double meters = -1;
  EXPECT_EQ(FailingGeometry::c_failure, tool->PathDistance(&geometry, &meters));
  const ErrorRecord error = TakeError();
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.description.find(L"the platform's own complaint"), std::wstring::npos);
  // Searching backwards from position 0 can match at the very start alone, so this tests a prefix.
  // The part that follows, with file and line, is not compared here. 0x80070005 is E_ACCESSDENIED,
  // the geometry's own code.
  EXPECT_EQ(error.description.rfind(L"TOVEL encountered an error.\n\tNumber:\t\t0x80070005\n"
                                    L"\tDescription:\tAn error occurred while in CoMeasurementTool::PathDistance\n",
                                    0),
            0u)
      << std::string(error.description.begin(), error.description.end());
  EXPECT_EQ(error.source, L"OXGeometry.MeasurementTool.1");
}
