// Geodesy core against GeographicLib doing the same work in the same run;
// the ratios printed at the end are the figures.
#include <GeoEllipse.h>
#include <GeoPolycurve.h>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <Halvorn.h>
#include <SpecialGeoLines.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "../common/BenchRegistry.h"
#include "../common/RatioReporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The first answer of ours that differs from GeographicLib's; a wrong fast
// answer fails the run.
std::string g_mismatch;

// This is the library's shared WGS84 instance, so no benchmark pays for building one.
const GeographicLib::Geodesic& G() { return GeographicLib::Geodesic::WGS84(); }

// All four are degrees. The direct benchmarks reuse the second point as plain numbers: lon2 / 2
// becomes the azimuth and lat2 sets the distance.
struct Pair {
  double lat1, lon1, lat2, lon2;
};

// The generator is seeded anew on each call, so every caller gets the same 1024 pairs in the same
// order. The checks depend on this: they rebuild the pairs and match answers by index alone. The
// braces also fix the order of the four draws.
std::vector<Pair> Pairs() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180);
  std::vector<Pair> pairs(1024);
  for (Pair& p : pairs) p = {lat(rng), lon(rng), lat(rng), lon(rng)};
  return pairs;
}

// Longitude comes first here, as X, while Pair and GeographicLib put latitude first.
CComPtr<IPoint> Point(double lon, double lat, ISpatialReference* sr) {
  CComPtr<IPoint> p;
  p.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER);
  p->PutCoords(lon, lat);
  p->putref_SpatialReference(sr);
  return p;
}

// The system is the one a newly made CGeodesic reports as its base, so points made with it match
// the class's own starting system.
CComPtr<ISpatialReference> Wgs84() {
  CGeodesic line;
  CComPtr<ISpatialReference> sr;
  line.GetBaseSpatialRef(&sr);
  return sr;
}

// Both sides keep every answer of a repetition; ours are checked against
// GeographicLib's once the timed loop is over.
using Answers = std::vector<std::array<double, 3>>;

// Declared early because the checks below call it before its definition.
void Mismatch(benchmark::State& state, const char* problem, size_t k, const std::array<double, 3>& ours,
              const std::array<double, 3>& theirs);
// How far apart two angles in degrees are, the turn folded away.
double AngleOff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Distance, azimuth and reverse azimuth (the azimuth at the second point
// back towards the first) of each pair, as GeographicLib answers them.
Answers InverseAnswers() {
  const auto pairs = Pairs();
  Answers out(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = pairs[k];
    double s12, azi1, azi2;
    G().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2);
    // GeographicLib's azi2 is the heading onward at the second point, so half a turn makes it
    // point back. The sum may pass 180: 170 becomes 350, which AngleOff still finds equal to -10.
    out[k] = {s12, azi1, azi2 + 180};
  }
  return out;
}

// The inverse answers of a repetition, as many as it made, against GeographicLib's.
void CheckInverse(benchmark::State& state, const char* problem, const Answers& got, size_t made) {
  const Answers want = InverseAnswers();
  // Only slots that were really filled are compared: after 100 passes that is 100, after 5000 it
  // is all 1024. The tolerances are a micrometre and 1e-9 degrees, and the test is negated so that
  // a NaN, which fails every comparison, counts as a mismatch.
  for (size_t k = 0; k < std::min(made, got.size()); ++k)
    if (!(std::fabs(got[k][0] - want[k][0]) <= 1e-6 && AngleOff(got[k][1], want[k][1]) <= 1e-9 &&
          AngleOff(got[k][2], want[k][2]) <= 1e-9)) {
      // One differing answer is enough to fail the run, so the check stops at the first.
      Mismatch(state, problem, k, got[k], want[k]);
      return;
    }
}

void GeographicLibInverse(benchmark::State& state) {
  const auto pairs = Pairs();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 1024 passes, and later passes overwrite a slot with the answer to the
    // same pair.
    const size_t k = i++ & 1023;
    const Pair& p = pairs[k];
    double s12, a1, a2;
    G().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, a1, a2);
    got[k] = {s12, a1, a2 + 180};
  }
  // Letting the buffer escape keeps the compiler from dropping the stored answers, and with them
  // the work being timed.
  benchmark::DoNotOptimize(got.data());
}
BENCHMARK(GeographicLibInverse);

void CGeodesicInverse(benchmark::State& state) {
  const auto pairs = Pairs();
  // One solver is reused for all passes, so its construction is not timed.
  CGeodesic line;
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Pair& p = pairs[k];
    double s, a1, a2;
    // SolveInverse takes longitude before latitude. Its second azimuth is stored as it comes, with
    // no half turn added, because it is checked as the direction back to the first point.
    line.SolveInverse(p.lon1, p.lat1, p.lon2, p.lat2, &s, &a1, &a2);
    got[k] = {s, a1, a2};
  }
  benchmark::DoNotOptimize(got.data());
  CheckInverse(state, "CGeodesic inverse", got, i);
}
BENCHMARK(CGeodesicInverse);

// The public path: the to point is set as a platform point and the range read.
void CGeodesicInverseWithPoints(benchmark::State& state) {
  const auto pairs = Pairs();
  CComPtr<ISpatialReference> sr = Wgs84();
  std::vector<CComPtr<IPoint>> points;
  // The points are built before the loop, so the time covers setting the point and reading the
  // range, not creating objects.
  for (const Pair& p : pairs) points.push_back(Point(p.lon2, p.lat2, sr));
  CGeodesic line;
  // The from point stays that of pair 0 throughout; only the to point changes between passes.
  line.SetFromPoint(Point(pairs[0].lon1, pairs[0].lat1, sr));
  size_t i = 0;
  for (auto _ : state) {
    line.SetToPoint(points[i++ & 1023]);
    double s;
    line.GetRange(&s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(CGeodesicInverseWithPoints);

void GeographicLibDirect(benchmark::State& state) {
  const auto pairs = Pairs();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Pair& p = pairs[k];
    double lat2, lon2, azi2;
    // The azimuth lies within 90 degrees either side of north and the distance between 200 and
    // 1800 km: lat2 = -80 gives 1e6 - 8e5 = 200 km. The other direct benchmarks and their checks
    // must use the same expressions, or the answers no longer belong to the same problem.
    G().Direct(p.lat1, p.lon1, p.lon2 / 2, 1e6 + p.lat2 * 1e4, lat2, lon2, azi2);
    got[k] = {lat2, lon2, 0};
  }
  benchmark::DoNotOptimize(got.data());
}
BENCHMARK(GeographicLibDirect);

void CGeodesicDirect(benchmark::State& state) {
  const auto pairs = Pairs();
  CGeodesic line;
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Pair& p = pairs[k];
    double lon2, lat2;
    line.SolveDirect(p.lon1, p.lat1, 1e6 + p.lat2 * 1e4, p.lon2 / 2, &lon2, &lat2);
    got[k] = {lat2, lon2, 0};
  }
  benchmark::DoNotOptimize(got.data());
  for (size_t k = 0; k < std::min<size_t>(i, got.size()); ++k) {
    const Pair& p = pairs[k];
    double lat2, lon2;
    // The reference is solved again here, outside the timed loop, with the same inputs as the pass
    // that filled slot k.
    G().Direct(p.lat1, p.lon1, p.lon2 / 2, 1e6 + p.lat2 * 1e4, lat2, lon2);
    if (!(std::fabs(got[k][0] - lat2) <= 1e-9 && AngleOff(got[k][1], lon2) <= 1e-9)) {
      Mismatch(state, "CGeodesic direct", k, got[k], {lat2, lon2, 0});
      return;
    }
  }
}
BENCHMARK(CGeodesicDirect);

// A 1000-vertex polyline with edges of 20 to 80 km.
std::vector<WKSPoint> Track() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> azimuth(-60, 60), length(20e3, 80e3);
  // WKSPoint holds X then Y, so the track starts at longitude -30, latitude 10.
  std::vector<WKSPoint> track = {{-30, 10}};
  for (int i = 1; i < 1000; ++i) {
    double lat, lon, azi;
    // Headings fall between -15 and 105 degrees, so the track drifts north-east. Each edge draws
    // its own heading; the arrival azimuth in azi is not carried on.
    G().Direct(track.back().Y, track.back().X, 45 + azimuth(rng), length(rng), lat, lon, azi);
    track.push_back({lon, lat});
  }
  return track;
}

// The track at a 1 km step: each edge measured first, then the output
// reserved at its size and filled, as the densifier does.
std::vector<WKSPoint> Walk(const std::vector<WKSPoint>& track) {
  std::vector<GeographicLib::GeodesicLine> lines;
  lines.reserve(track.size());
  // The count starts at one for the closing vertex, which belongs to no edge's own share.
  size_t total = 1;
  for (size_t j = 0; j + 1 < track.size(); ++j) {
    lines.push_back(G().InverseLine(track[j].Y, track[j].X, track[j + 1].Y, track[j + 1].X));
    // An edge is cut into its length in kilometres, rounded to the nearest whole number and at
    // least 2: 20,400 m gives int(20.9) = 20 parts and 20,600 m gives 21. The filling loop below
    // repeats this formula, and the two must agree for the reserved size to fit.
    total += size_t(std::max(2, int(lines.back().Distance() / 1000 + 0.5)));
  }
  std::vector<WKSPoint> out;
  out.reserve(total);
  for (size_t j = 0; j < lines.size(); ++j) {
    const GeographicLib::GeodesicLine& line = lines[j];
    const int n = std::max(2, int(line.Distance() / 1000 + 0.5));
    // An edge writes its start and its n - 1 inner points but not its end, which the next edge
    // writes as its start. No vertex is doubled that way.
    out.push_back(track[j]);
    for (int k = 1; k < n; ++k) {
      double lat, lon;
      // The parts of an edge are equal instead of exactly 1 km: 20,400 m in 20 parts puts a point
      // every 1020 m.
      line.Position(line.Distance() * k / n, lat, lon);
      out.push_back({lon, lat});
    }
  }
  out.push_back(track.back());
  return out;
}

void GeographicLibWalk(benchmark::State& state) {
  const auto track = Track();
  for (auto _ : state) {
    const std::vector<WKSPoint> out = Walk(track);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(GeographicLibWalk)->Unit(benchmark::kMillisecond);

// The vertices of a densified track against GeographicLib's walk of it.
void CheckWalk(benchmark::State& state, const char* problem, IGeometry* dense, const std::vector<WKSPoint>& track) {
  const std::vector<WKSPoint> want = Walk(track);
  // If the geometry is null or has no point collection, the count stays 0. The walk is never
  // empty, so the size test then fails the run.
  CComQIPtr<IPointCollection> points(dense);
  LONG n = 0;
  if (points) points->get_PointCount(&n);
  std::vector<WKSPoint> got(size_t(n > 0 ? n : 0));
  if (n > 0) points->QueryWKSPoints(0, n, got.data());
  // Sizes are compared first because the loop below indexes both lists by the length of one. The
  // counts travel in the first slot of the answer arrays.
  if (got.size() != want.size()) {
    Mismatch(state, "the count of densified vertices", 0, {double(got.size()), 0, 0}, {double(want.size()), 0, 0});
    return;
  }
  for (size_t k = 0; k < got.size(); ++k)
    if (!(std::fabs(got[k].Y - want[k].Y) <= 1e-9 && AngleOff(got[k].X, want[k].X) <= 1e-9)) {
      Mismatch(state, problem, k, {got[k].Y, got[k].X, 0}, {want[k].Y, want[k].X, 0});
      return;
    }
}

void DensifyPolyline(benchmark::State& state) {
  const auto track = Track();
  CComPtr<IPointCollection> path;
  path.CoCreateInstance(CLSID_Path, nullptr, CLSCTX_INPROC_SERVER);
  // AddWKSPoints is handed a writable pointer, which the const track cannot give.
  std::vector<WKSPoint> copy = track;
  path->AddWKSPoints(LONG(copy.size()), copy.data());
  CComPtr<IGeometryCollection> polyline;
  polyline.CoCreateInstance(CLSID_Polyline, nullptr, CLSCTX_INPROC_SERVER);
  polyline->AddGeometry(CComQIPtr<IGeometry>(path), nullptr, nullptr);
  CComQIPtr<IPolyline> input(polyline);
  CComQIPtr<IGeometry>(polyline)->putref_SpatialReference(Wgs84());
  CGeoPolyline densifier;
  // The step must stay equal to the 1000 m that Walk divides by, otherwise the vertex counts
  // differ and the check fails.
  densifier.SetMaxStepSize(1000);
  CComPtr<IGeometry> out;
  for (auto _ : state) {
    densifier.SetPolyline(input);
    // The last pass's result is let go before the pointer's address is passed again; without this
    // the old geometry would be leaked, or trip CComPtr's assertion in a debug build.
    out.Release();
    densifier.GetGeometry(&out);
    benchmark::DoNotOptimize(out.p);
  }
  // The input is the same in every pass, so only the last result, still held after the loop, is
  // checked.
  CheckWalk(state, "CGeoPolyline densified vertex", out, track);
}
BENCHMARK(DensifyPolyline)->Unit(benchmark::kMillisecond);

void GeographicLibEllipseRadials(benchmark::State& state) {
  for (auto _ : state) {
    // Steps of 9 degrees run from 0 to 360 inclusive, so the last radial points the same way as
    // the first, as in a closed ring of 40 points. Lengths vary from 5000 to 5040 m.
    for (int i = 0; i < 41; ++i) {
      double lat2, lon2, azi2;
      G().Direct(48, 12, i * 9.0, 5000 + i, lat2, lon2, azi2);
      benchmark::DoNotOptimize(lat2);
    }
  }
}
BENCHMARK(GeographicLibEllipseRadials);

void Ellipse40(benchmark::State& state) {
  CComPtr<IPoint> origin = Point(12, 48, Wgs84());
  CGeoEllipse ellipse;
  ellipse.SetOrigin(origin);
  ellipse.SetAxes(9000, 4000);
  ellipse.SetPointCount(40);
  double rotation = 0;
  for (auto _ : state) {
    // The rotation grows by a degree each pass, so no pass repeats the input of the one before.
    ellipse.SetRotateAzimuth(rotation += 1);
    CComPtr<IPolygon> polygon;
    ellipse.GetPolygon(&polygon);
    benchmark::DoNotOptimize(polygon.p);
  }
}
BENCHMARK(Ellipse40);

// Through the COM objects, as a host uses them: MeasurementTool created by
// class identifier, points made beforehand in the tool's own system.
struct ToolPoints {
  CComPtr<IMeasurementTool> tool;
  // The two lists run parallel to Pairs(): index k in both belongs to pair k, which the checks
  // rely on.
  std::vector<CComPtr<IPoint>> from, to;
};

// When the tool cannot be created, the points are still made, with a null system, and the tool
// pointer stays empty; callers must test it before use.
ToolPoints NewToolPoints() {
  ToolPoints t;
  t.tool.CoCreateInstance(CLSID_MeasurementTool, nullptr, CLSCTX_INPROC_SERVER);
  CComPtr<ISpatialReference> sr;
  if (t.tool) t.tool->get_SpecialSpatialReference(&sr);
  for (const Pair& p : Pairs()) {
    t.from.push_back(Point(p.lon1, p.lat1, sr));
    t.to.push_back(Point(p.lon2, p.lat2, sr));
  }
  return t;
}

void Mismatch(benchmark::State& state, const char* problem, size_t k, const std::array<double, 3>& ours,
              const std::array<double, 3>& theirs) {
  char why[256];
  std::snprintf(why, sizeof why, "%s, pair %zu: %.12f %.12f %.12f against GeographicLib's %.12f %.12f %.12f", problem,
                k, ours[0], ours[1], ours[2], theirs[0], theirs[1], theirs[2]);
  // Only the first mismatch of the process is kept, across all benchmarks and repetitions, and
  // main turns it into a failing exit code.
  if (g_mismatch.empty()) g_mismatch = why;
  state.SkipWithError(why);
}

// Distance, azimuth and reverse azimuth between two points: what one
// Geodesic::Inverse answers.
void MeasurementToolInverse(benchmark::State& state) {
  ToolPoints t = NewToolPoints();
  if (!t.tool) {
    state.SkipWithError("MeasurementTool cannot be created");
    return;
  }
  std::vector<std::array<double, 3>> got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    // Starting from zero, a getter that writes nothing leaves a distance of 0, which the check
    // rejects.
    double s = 0, a1 = 0, a2 = 0;
    // The construction comes first because the three getters read the line it sets up in the tool.
    t.tool->ConstructByPoints(t.from[k], t.to[k]);
    t.tool->get_Distance(&s);
    t.tool->get_Angle(&a1);
    t.tool->get_ReverseAngle(&a2);
    got[k] = {s, a1, a2};
  }
  // Every answer kept against GeographicLib's, within the tests' tolerances.
  const auto pairs = Pairs();
  for (size_t k = 0; k < std::min<size_t>(i, 1024); ++k) {
    const Pair& p = pairs[k];
    double s12, azi1, azi2;
    G().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2);
    if (!(std::fabs(got[k][0] - s12) <= 1e-6 && AngleOff(got[k][1], azi1) <= 1e-9 &&
          AngleOff(got[k][2], azi2 + 180) <= 1e-9)) {
      Mismatch(state, "MeasurementTool inverse", k, got[k], {s12, azi1, azi2 + 180});
      return;
    }
  }
}
BENCHMARK(MeasurementToolInverse);

// Destination and reverse azimuth from a point, a distance and an azimuth:
// what one Geodesic::Direct answers.
void MeasurementToolDirect(benchmark::State& state) {
  ToolPoints t = NewToolPoints();
  if (!t.tool) {
    state.SkipWithError("MeasurementTool cannot be created");
    return;
  }
  const auto pairs = Pairs();
  std::vector<std::array<double, 3>> got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Pair& p = pairs[k];
    t.tool->ConstructByPointDistAngle(t.from[k], 1e6 + p.lat2 * 1e4, p.lon2 / 2);
    // A new empty pointer for each pass also releases the previous point, so that cost is part of
    // the time.
    CComPtr<IPoint> to;
    t.tool->get_ToPoint(&to);
    // The coordinates start as NaN, so a pass that yields no point cannot match: every comparison
    // with NaN is false, and the negated test below reports it.
    double x = NAN, y = NAN, back = 0;
    if (to) to->QueryCoords(&x, &y);
    t.tool->get_ReverseAngle(&back);
    got[k] = {y, x, back};
  }
  // The point reached and the reverse azimuth against GeographicLib's.
  for (size_t k = 0; k < std::min<size_t>(i, 1024); ++k) {
    const Pair& p = pairs[k];
    double lat2, lon2, azi2;
    // The reverse azimuth is allowed 1e-8 degrees here, ten times the tolerance of the inverse
    // check; the position keeps 1e-9.
    G().Direct(p.lat1, p.lon1, p.lon2 / 2, 1e6 + p.lat2 * 1e4, lat2, lon2, azi2);
    if (!(std::fabs(got[k][0] - lat2) <= 1e-9 && AngleOff(got[k][1], lon2) <= 1e-9 &&
          AngleOff(got[k][2], azi2 + 180) <= 1e-8)) {
      Mismatch(state, "MeasurementTool direct", k, got[k], {lat2, lon2, azi2 + 180});
      return;
    }
  }
}
BENCHMARK(MeasurementToolDirect);

// The same track densified through a GeoPolyline object at a 1 km step.
void GeoPolylineDensify(benchmark::State& state) {
  const auto track = Track();
  CComPtr<IPointCollection> path;
  path.CoCreateInstance(CLSID_Path, nullptr, CLSCTX_INPROC_SERVER);
  std::vector<WKSPoint> copy = track;
  path->AddWKSPoints(LONG(copy.size()), copy.data());
  CComPtr<IGeometryCollection> polyline;
  polyline.CoCreateInstance(CLSID_Polyline, nullptr, CLSCTX_INPROC_SERVER);
  polyline->AddGeometry(CComQIPtr<IGeometry>(path), nullptr, nullptr);
  CComQIPtr<IGeometry>(polyline)->putref_SpatialReference(Wgs84());
  CComPtr<IGeoPolyline> geo;
  geo.CoCreateInstance(CLSID_GeoPolyline, nullptr, CLSCTX_INPROC_SERVER);
  if (!geo) {
    state.SkipWithError("GeoPolyline cannot be created");
    return;
  }
  geo->put_MaxStepSize(1000);
  CComPtr<IPolyline> dense;
  for (auto _ : state) {
    geo->put_Polyline(CComQIPtr<IPolyline>(polyline));
    dense.Release();
    geo->get_EnhancedPolyline(&dense);
    benchmark::DoNotOptimize(dense.p);
  }
  // The result of the last pass is compared with Walk vertex by vertex, just as for the densifier
  // class used directly.
  CheckWalk(state, "GeoPolyline densified vertex", CComQIPtr<IGeometry>(dense), track);
}
BENCHMARK(GeoPolylineDensify)->Unit(benchmark::kMillisecond);

}  // namespace

// With more than one process, this one hands the work to children and only prints the ratios. When
// RunInProcesses declines, or one process is asked for, the benchmarks run right here.
int main(int argc, char** argv) {
  // Five fresh processes of three interleaved repetitions each, unless the
  // command line asks for a number of processes (--processes=1: this one).
  int processes = 5;
  // The --processes= option is taken out of the arguments, since the benchmark library does not
  // know it. Its name is 12 characters long, so argv[i] + 12 is where the number starts; 0 or text
  // that is no number ends up as 1.
  std::vector<char*> given;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]).rfind("--processes=", 0) == 0)
      processes = std::max(1, std::atoi(argv[i] + 12));
    else
      given.push_back(argv[i]);
  std::vector<char*> args = oxbench::RatioReporter::WithRepetitions(int(given.size()), given.data(), 3);
  oxbench::RatioReporter reporter(oxbench::RatioReporter::Clock::Cpu);
  // With one process the right side is not evaluated, so no child is started and the block below
  // runs.
  const bool inChildren = processes > 1 && reporter.RunInProcesses(args, processes);
  if (reporter.ChildFailed()) {
    std::printf("failed: a benchmark process failed (its reason above)\n");
    return 1;
  }
  if (!inChildren) {
    // A private registry with the geometry server registered, as a host would have.
    oxbench::PrivateRegistry registry;
    // COM is started only in a process that runs the benchmarks, after its private registry exists
    // and before the servers are registered in it.
    CoInitialize(nullptr);
    if (!registry.ok() || !oxbench::PrivateRegistry::Register({"veskGeometry", "OXGeometry"})) {
      std::fprintf(stderr, "bench_specgeolines: cannot register veskGeometry\n");
      return 1;
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // This comes before the times are sent, so a child with a wrong answer exits with 1 and passes
    // on no figures. The text goes to both output streams.
    if (!g_mismatch.empty()) {
      std::printf("outputs DIFFER: %s\n", g_mismatch.c_str());
      std::fprintf(stderr, "bench_specgeolines: outputs DIFFER: %s\n", g_mismatch.c_str());
      return 1;
    }
    // A child hands over its times and stops; printing the ratios is left to the parent.
    if (oxbench::RatioReporter::InChild()) {
      reporter.SendTimes();
      return 0;
    }
  }
  // The names must match the registered functions exactly. The two rows that pass 0 carry a note
  // instead, because their sides do unequal work: one includes the platform points, the other
  // builds polygons around its radials.
  reporter.PrintRatio("CGeodesicInverse", "GeographicLibInverse", "geodesic_inverse", 1.5);
  reporter.PrintRatio("CGeodesicInverseWithPoints", "GeographicLibInverse", "geodesic_inverse_with_points", 0,
                      "platform points included");
  reporter.PrintRatio("CGeodesicDirect", "GeographicLibDirect", "geodesic_direct", 1.5);
  reporter.PrintRatio("DensifyPolyline", "GeographicLibWalk", "densify_polyline", 2);
  reporter.PrintRatio("MeasurementToolInverse", "GeographicLibInverse", "measure_inverse", 1.2);
  reporter.PrintRatio("MeasurementToolDirect", "GeographicLibDirect", "measure_direct", 1.5);
  reporter.PrintRatio("GeoPolylineDensify", "GeographicLibWalk", "geopolyline_densify", 1.05);
  reporter.PrintRatio("Ellipse40", "GeographicLibEllipseRadials", "ellipse40", 0, "41 radials and two polygons");
  return reporter.Unmeasured() > 0 ? 1 : 0;
}
