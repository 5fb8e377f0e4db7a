// The projection engine's geodesic functions against GeographicLib's own
// Inverse and Direct on the same points, in the same run. The figure is the
// median of the ratios of the times over five interleaved repetitions (goal:
// at most 1.2).
#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>
#include <pe/pe_geodesic.h>

#include "../common/RatioReporter.h"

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

void BM_GeographicLibInverse(benchmark::State& state) {
  const GeographicLib::Geodesic g(kA, kF);
  const auto& cases = Cases();
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ & 1023];
    double s12, azi1, azi2;
    g.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s12, azi1, azi2);
    benchmark::DoNotOptimize(s12 + azi1 + azi2);
  }
}

void BM_PeGeodesicDistance(benchmark::State& state) {
  const auto& cases = Cases();
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ & 1023];
    double d, az, baz;
    pe_geodesic_distance(kA, kE2, c.lon1 * kRad, c.lat1 * kRad, c.lon2 * kRad, c.lat2 * kRad, &d, &az, &baz);
    benchmark::DoNotOptimize(d + az + baz);
  }
}

void BM_GeographicLibDirect(benchmark::State& state) {
  const GeographicLib::Geodesic g(kA, kF);
  const auto& cases = Cases();
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ & 1023];
    double lat2, lon2;
    g.Direct(c.lat1, c.lon1, c.azi, c.dist, lat2, lon2);
    benchmark::DoNotOptimize(lat2 + lon2);
  }
}

void BM_PeGeodesicCoordinate(benchmark::State& state) {
  const auto& cases = Cases();
  size_t i = 0;
  for (auto _ : state) {
    const Case& c = cases[i++ & 1023];
    double lam, phi;
    pe_geodesic_coordinate(kA, kE2, c.lon1 * kRad, c.lat1 * kRad, c.dist, c.azi * kRad, &lam, &phi);
    benchmark::DoNotOptimize(lam + phi);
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
  return 0;
}
