// The projection engine's geodesic functions against GeographicLib's own
// Inverse and Direct on the same points, in the same run, every answer of
// the engine checked against GeographicLib's. The figure is the median of the
// ratios of the times over five interleaved repetitions (goal: at most 1.2).
#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>
#include <pe/pe_geodesic.h>

#include "../common/RatioReporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kA = 6378137.0;
constexpr double kF = 1 / 298.257223563;
constexpr double kE2 = kF * (2 - kF);
constexpr double kRad = 3.14159265358979323846 / 180.0;

struct Case {
  double lat1, lon1, lat2, lon2, azi, dist;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), azi(-180, 180), dist(0, 2e7);
    std::vector<Case> v(1024);
    for (Case& c : v) c = {lat(rng), lon(rng), lat(rng), lon(rng), azi(rng), dist(rng)};
    return v;
  }();
  return cases;
}

// Every answer of a repetition is kept by both sides, and the engine's are
// checked against GeographicLib's once the timed loop is over: a wrong fast
// answer fails the run.
std::string g_mismatch;

using Answers = std::vector<std::array<double, 3>>;

// How far apart two angles in degrees are, the turn folded away.
double AngleOff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

void Mismatch(benchmark::State& state, const char* problem, size_t k, const std::array<double, 3>& ours,
              const std::array<double, 3>& theirs) {
  char why[256];
  std::snprintf(why, sizeof why, "%s, case %zu: %.12f %.12f %.12f against GeographicLib's %.12f %.12f %.12f", problem,
                k, ours[0], ours[1], ours[2], theirs[0], theirs[1], theirs[2]);
  if (g_mismatch.empty()) g_mismatch = why;
  state.SkipWithError(why);
}

// Distance and the two azimuths (degrees) of each case.
Answers InverseAnswers() {
  const GeographicLib::Geodesic g(kA, kF);
  Answers out(1024);
  for (size_t k = 0; k < out.size(); ++k) {
    const Case& c = Cases()[k];
    g.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, out[k][0], out[k][1], out[k][2]);
  }
  return out;
}

// Latitude and longitude reached from each case's first point.
Answers DirectAnswers() {
  const GeographicLib::Geodesic g(kA, kF);
  Answers out(1024);
  for (size_t k = 0; k < out.size(); ++k) {
    const Case& c = Cases()[k];
    g.Direct(c.lat1, c.lon1, c.azi, c.dist, out[k][0], out[k][1]);
  }
  return out;
}

void BM_GeographicLibInverse(benchmark::State& state) {
  const GeographicLib::Geodesic g(kA, kF);
  const auto& cases = Cases();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Case& c = cases[k];
    double s12, azi1, azi2;
    g.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s12, azi1, azi2);
    got[k] = {s12, azi1, azi2};
  }
  benchmark::DoNotOptimize(got.data());
}

void BM_PeGeodesicDistance(benchmark::State& state) {
  const auto& cases = Cases();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Case& c = cases[k];
    double d, az, baz;
    pe_geodesic_distance(kA, kE2, c.lon1 * kRad, c.lat1 * kRad, c.lon2 * kRad, c.lat2 * kRad, &d, &az, &baz);
    got[k] = {d, az, baz};
  }
  benchmark::DoNotOptimize(got.data());
  const Answers want = InverseAnswers();
  for (size_t k = 0; k < std::min<size_t>(i, got.size()); ++k) {
    // The engine's back azimuth points from the second point to the first.
    const std::array<double, 3> ours = {got[k][0], got[k][1] / kRad, got[k][2] / kRad};
    const std::array<double, 3> theirs = {want[k][0], want[k][1], want[k][2] + 180};
    // Nearly antipodal points have no single azimuth: the distance decides there.
    const bool azimuths = theirs[0] < 19.9e6;
    if (!(std::fabs(ours[0] - theirs[0]) <= 1e-6) ||
        (azimuths && !(AngleOff(ours[1], theirs[1]) <= 1e-9 && AngleOff(ours[2], theirs[2]) <= 1e-9))) {
      Mismatch(state, "pe_geodesic_distance", k, ours, theirs);
      return;
    }
  }
}

void BM_GeographicLibDirect(benchmark::State& state) {
  const GeographicLib::Geodesic g(kA, kF);
  const auto& cases = Cases();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Case& c = cases[k];
    double lat2, lon2;
    g.Direct(c.lat1, c.lon1, c.azi, c.dist, lat2, lon2);
    got[k] = {lat2, lon2, 0};
  }
  benchmark::DoNotOptimize(got.data());
}

void BM_PeGeodesicCoordinate(benchmark::State& state) {
  const auto& cases = Cases();
  Answers got(1024);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 1023;
    const Case& c = cases[k];
    double lam, phi;
    pe_geodesic_coordinate(kA, kE2, c.lon1 * kRad, c.lat1 * kRad, c.dist, c.azi * kRad, &lam, &phi);
    got[k] = {phi, lam, 0};
  }
  benchmark::DoNotOptimize(got.data());
  const Answers want = DirectAnswers();
  for (size_t k = 0; k < std::min<size_t>(i, got.size()); ++k) {
    const std::array<double, 3> ours = {got[k][0] / kRad, got[k][1] / kRad, 0};
    if (!(std::fabs(ours[0] - want[k][0]) <= 1e-9 && AngleOff(ours[1], want[k][1]) <= 1e-9)) {
      Mismatch(state, "pe_geodesic_coordinate", k, ours, want[k]);
      return;
    }
  }
}

BENCHMARK(BM_GeographicLibInverse);
BENCHMARK(BM_PeGeodesicDistance);
BENCHMARK(BM_GeographicLibDirect);
BENCHMARK(BM_PeGeodesicCoordinate);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = oxbench::RatioReporter::WithRepetitions(argc, argv);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  oxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_PeGeodesicDistance", "BM_GeographicLibInverse", "pe_geodesic_distance", 1.2);
  reporter.PrintRatio("BM_PeGeodesicCoordinate", "BM_GeographicLibDirect", "pe_geodesic_coordinate", 1.2);
  benchmark::Shutdown();
  if (!g_mismatch.empty()) {
    std::printf("outputs DIFFER: %s\n", g_mismatch.c_str());
    return 1;
  }
  return reporter.Unmeasured() > 0 ? 1 : 0;
}
