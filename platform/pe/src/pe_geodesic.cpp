// Geodesic functions of the projection engine, on GeographicLib's Geodesic
// (series to 6th order in the third flattening: errors of a few nanometres
// for the terrestrial ellipsoids, exact on the sphere).
#include "pe/pe_geodesic.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;
constexpr double kRad = kPi / 180.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Building a Geodesic costs far more than one solution, and callers use one
// earth model for long runs, so each thread keeps the last few it built.
class GeodesicCache {
 public:
  const GeographicLib::Geodesic& Get(double a, double e2) {
    for (int i = 0; i < kSlots; ++i) {
      const int k = (m_last + i) % kSlots;
      if (m_slots[k].geodesic && m_slots[k].a == a && m_slots[k].e2 == e2) {
        m_last = k;
        return *m_slots[k].geodesic;
      }
    }
    m_last = (m_last + kSlots - 1) % kSlots;  // replaces the least recently added
    Slot& s = m_slots[m_last];
    // f from e2 = f (2 - f); 1 - sqrt(1 - e2) would lose digits for small e2.
    const double f = e2 / (1.0 + std::sqrt(1.0 - e2));
    s.geodesic.emplace(a, f);
    s.a = a;
    s.e2 = e2;
    return *s.geodesic;
  }

 private:
  static constexpr int kSlots = 4;
  struct Slot {
    double a = 0, e2 = 0;
    std::optional<GeographicLib::Geodesic> geodesic;
  };
  Slot m_slots[kSlots];
  int m_last = 0;
};

thread_local GeodesicCache t_cache;

// Densifiers ask for many points along one line from one start and azimuth;
// the line's setup is most of the cost of a direct solution, so the last
// line is kept per thread and reused while the start stays the same.
struct LastLine {
  double a = 0, e2 = 0, lat1 = 0, lon1 = 0, azi1 = 0;
  std::optional<GeographicLib::GeodesicLine> line;
};
thread_local LastLine t_line;

const GeographicLib::GeodesicLine& LineFrom(double a, double e2, double lat1, double lon1, double azi1) {
  LastLine& l = t_line;
  if (!l.line || l.a != a || l.e2 != e2 || l.lat1 != lat1 || l.lon1 != lon1 || l.azi1 != azi1) {
    l.line.emplace(t_cache.Get(a, e2), lat1, lon1, azi1,
                   GeographicLib::GeodesicLine::LATITUDE | GeographicLib::GeodesicLine::LONGITUDE |
                       GeographicLib::GeodesicLine::DISTANCE_IN);
    l.a = a;
    l.e2 = e2;
    l.lat1 = lat1;
    l.lon1 = lon1;
    l.azi1 = azi1;
  }
  return *l.line;
}

bool ValidModel(double a, double e2) { return std::isfinite(a) && a > 0 && std::isfinite(e2) && e2 >= 0 && e2 < 1; }

// Latitude in degrees; pi/2 given in radians may land a hair beyond 90.
bool LatitudeDegrees(double phi, double* lat) {
  if (!std::isfinite(phi)) return false;
  double d = phi * kDeg;
  if (std::fabs(d) > 90.0) {
    if (std::fabs(d) > 90.0 * (1 + 1e-12)) return false;
    d = std::copysign(90.0, d);
  }
  *lat = d;
  return true;
}

void Put(double* p, double v) {
  if (p) *p = v;
}

}  // namespace

extern "C" void pe_geodesic_distance(double a, double e2, double lam1, double phi1, double lam2, double phi2,
                                     double* dist, double* az12, double* az21) {
  double lat1, lat2;
  if (!ValidModel(a, e2) || !std::isfinite(lam1) || !std::isfinite(lam2) || !LatitudeDegrees(phi1, &lat1) ||
      !LatitudeDegrees(phi2, &lat2)) {
    Put(dist, kNaN);
    Put(az12, kNaN);
    Put(az21, kNaN);
    return;
  }
  double s12, azi1, azi2;
  t_cache.Get(a, e2).Inverse(lat1, lam1 * kDeg, lat2, lam2 * kDeg, s12, azi1, azi2);
  // azi2 is the direction of travel at point 2; the way back is opposite.
  const double back = azi2 > 0 ? azi2 - 180.0 : azi2 + 180.0;
  Put(dist, s12);
  Put(az12, azi1 * kRad);
  Put(az21, back * kRad);
}

namespace {

// The direct problem in degrees. A caller after one point with its azimuth
// (a measurement) gets the solution itself; points without one come from the
// kept line, as densifiers ask for many along one line.
void Direct(double a, double e2, double lam1, double phi1, double dist, double az12, double* lam2, double* phi2,
            double* az21) {
  double lat1;
  if (!ValidModel(a, e2) || !std::isfinite(lam1) || !std::isfinite(dist) || !std::isfinite(az12) ||
      !LatitudeDegrees(phi1, &lat1)) {
    Put(lam2, kNaN);
    Put(phi2, kNaN);
    Put(az21, kNaN);
    return;
  }
  double lat, lon, azi2 = 0;
  if (az21)
    t_cache.Get(a, e2).Direct(lat1, lam1 * kDeg, az12 * kDeg, dist, lat, lon, azi2);
  else
    LineFrom(a, e2, lat1, lam1 * kDeg, az12 * kDeg).Position(dist, lat, lon);
  if (lon >= 180.0) lon -= 360.0;
  if (lon < -180.0) lon += 360.0;
  // azi2 is the direction of travel at the end; the way back is opposite.
  const double back = azi2 > 0 ? azi2 - 180.0 : azi2 + 180.0;
  Put(lam2, lon * kRad);
  Put(phi2, lat * kRad);
  Put(az21, back * kRad);
}

}  // namespace

extern "C" void pe_geodesic_coordinate_azimuth(double a, double e2, double lam1, double phi1, double dist, double az12,
                                               double* lam2, double* phi2, double* az21) {
  Direct(a, e2, lam1, phi1, dist, az12, lam2, phi2, az21);
}

extern "C" void pe_geodesic_coordinate(double a, double e2, double lam1, double phi1, double dist, double az12,
                                       double* lam2, double* phi2) {
  Direct(a, e2, lam1, phi1, dist, az12, lam2, phi2, nullptr);
}

extern "C" void pe_geodesic_coordinates(double a, double e2, double lam1, double phi1, double az12, long n,
                                        const double* dist, double* lam2, double* phi2) {
  if (n <= 0) return;
  double lat1;
  if (!ValidModel(a, e2) || !std::isfinite(lam1) || !std::isfinite(az12) || !LatitudeDegrees(phi1, &lat1)) {
    for (long i = 0; i < n; ++i) {
      lam2[i] = kNaN;
      phi2[i] = kNaN;
    }
    return;
  }
  const GeographicLib::GeodesicLine& line = LineFrom(a, e2, lat1, lam1 * kDeg, az12 * kDeg);
  for (long i = 0; i < n; ++i) {
    if (!std::isfinite(dist[i])) {
      lam2[i] = kNaN;
      phi2[i] = kNaN;
      continue;
    }
    double lat, lon;
    line.Position(dist[i], lat, lon);
    if (lon >= 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    lam2[i] = lon * kRad;
    phi2[i] = lat * kRad;
  }
}
