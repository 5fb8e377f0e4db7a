// Reading and writing MGRS through the product's coordinate texts, an
// MGRSCoordinate object and a CoordinateTool, against GeographicLib's MGRS and
// UTMUPS doing the same work in the same run. The figures are the ratios to the GeographicLib
// pair (BM_GeographicLib*).
#include <benchmark/benchmark.h>

#include <atlbase.h>

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <OxvaraProduct.h>
#include <zembra/geometry.h>

#include "CoordinateText.h"
#include "../common/BenchRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// The MGRS text is held in narrow and wide form because GeographicLib reads std::string and the
// product reads wide text; with both ready, no timed loop pays for the conversion.
struct Sample {
  double lat, lon;
  std::string mgrs;
  std::wstring wmgrs;
};

// The table is filled on the first call and shared by every benchmark here. The fixed seed gives
// each run the same positions, and the size of 1024 lets the loops wrap with a mask: index 1024 &
// 1023 is 0 again.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::mt19937_64 rng(2024);
    // These latitudes stay inside the 80 south to 84 north range of UTM, so no sample gets a polar
    // UPS text.
    std::uniform_real_distribution<double> lat(-79.9, 83.9), lon(-180, 180);
    std::vector<Sample> v(1024);
    for (Sample& s : v) {
      s.lat = lat(rng);
      s.lon = lon(rng);
      int zone;
      bool north;
      double x, y;
      GeographicLib::UTMUPS::Forward(s.lat, s.lon, zone, north, x, y);
      // Five digits each for easting and northing name a square one metre wide. The latitude is
      // passed along so that the band letter is taken from it.
      GeographicLib::MGRS::Forward(zone, north, x, y, s.lat, 5, s.mgrs);
      s.wmgrs = oxp::FromUtf8(s.mgrs);
    }
    return v;
  }();
  return samples;
}

void BM_GeographicLibMgrsRead(benchmark::State& state) {
  const auto& s = Samples();
  size_t i = 0;
  for (auto _ : state) {
    int zone, prec;
    bool north;
    double x, y, lat, lon;
    // The final true asks for the centre of the square, half a metre in from its edges at five
    // digits, instead of its south-west corner.
    GeographicLib::MGRS::Reverse(s[i++ & 1023].mgrs, zone, north, x, y, prec, true);
    GeographicLib::UTMUPS::Reverse(zone, north, x, y, lat, lon);
    benchmark::DoNotOptimize(lat + lon);
  }
}

void BM_TextMgrsRead(benchmark::State& state) {
  const auto& s = Samples();
  size_t i = 0;
  for (auto _ : state) {
    oxp::LatLon p = oxp::Parse(oxp::Notation::MGRS, s[i++ & 1023].wmgrs);
    benchmark::DoNotOptimize(p.lat + p.lon);
  }
}

void BM_GeographicLibMgrsWrite(benchmark::State& state) {
  const auto& s = Samples();
  size_t i = 0;
  // The string lives outside the loop, so its storage is reused from pass to pass.
  std::string out;
  for (auto _ : state) {
    const Sample& c = s[i++ & 1023];
    int zone;
    bool north;
    double x, y;
    GeographicLib::UTMUPS::Forward(c.lat, c.lon, zone, north, x, y);
    GeographicLib::MGRS::Forward(zone, north, x, y, c.lat, 5, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_TextMgrsWrite(benchmark::State& state) {
  const auto& s = Samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& c = s[i++ & 1023];
    std::wstring t = oxp::Format(oxp::Notation::MGRS, {c.lat, c.lon}, 5);
    benchmark::DoNotOptimize(t.data());
  }
}

// The conversion tool's row: parse a text, read the decimal degrees back.
void BM_CoordinateObjectMgrsRead(benchmark::State& state) {
  // One object serves every pass, so its creation stays out of the time.
  CComPtr<ICoordinate> c;
  if (FAILED(
          CoCreateInstance(CLSID_MGRSCoordinate, nullptr, CLSCTX_ALL, IID_ICoordinate, reinterpret_cast<void**>(&c)))) {
    state.SkipWithError("MGRSCoordinate cannot be created");
    return;
  }
  std::vector<CComBSTR> texts;
  for (const Sample& s : Samples()) texts.emplace_back(s.wmgrs);
  size_t i = 0;
  for (auto _ : state) {
    double x, y;
    c->put_Text(texts[i++ & 1023]);
    c->GetDecimalDegrees(&x, &y);
    benchmark::DoNotOptimize(x + y);
  }
}

// The coordinate engine's row: a new CoordinateTool, one conversion to a point.
void BM_CoordinateToolMgrsRead(benchmark::State& state) {
  std::vector<CComVariant> texts;
  for (const Sample& s : Samples()) texts.emplace_back(s.wmgrs.c_str());
  CComVariant datum(L"WGS 1984 (WGS84)");
  size_t i = 0;
  for (auto _ : state) {
    // The pointers and strings are declared inside the loop: each pass starts with empty ones, as
    // CComPtr expects when its address is taken, and their release is timed too.
    CComPtr<ICoordinateTool> tool;
    CComPtr<IPoint> point;
    CComPtr<ISpatialReference> system;
    CComBSTR dms, utm, mgrs;
    if (FAILED(tool.CoCreateInstance(CLSID_CoordinateTool)) ||
        FAILED(tool->ConvertCoordinate(texts[i++ & 1023], oxNotationMGRS, datum, datum, &point, &system, &dms, &utm,
                                       &mgrs))) {
      state.SkipWithError("CoordinateTool cannot convert (is veskGeometry built?)");
      return;
    }
    benchmark::DoNotOptimize(point.p);
  }
}

// Benchmarks run in the order of registration, so each reference comes just before the product's
// rows for the same direction.
BENCHMARK(BM_GeographicLibMgrsRead);
BENCHMARK(BM_TextMgrsRead);
BENCHMARK(BM_CoordinateObjectMgrsRead);
BENCHMARK(BM_CoordinateToolMgrsRead);
BENCHMARK(BM_GeographicLibMgrsWrite);
BENCHMARK(BM_TextMgrsWrite);

}  // namespace

int main(int argc, char** argv) {
  oxbench::PrivateRegistry registry;
  CoInitialize(nullptr);
  // A failed registration does not stop the run; a COM benchmark that cannot create its object
  // reports that itself and is skipped.
  if (!oxbench::PrivateRegistry::Register({"OxvaraProduct", "veskGeometry"}))
    std::fprintf(stderr, "the servers could not be registered\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
