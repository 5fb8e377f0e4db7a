// Shapes fitted to a world-wide map system for drawing (see worldwrap.h).
#include "worldwrap.h"

#include <ogr_srs_api.h>

#include <cmath>
#include <limits>

namespace vcarto {

namespace {

using Ring = std::vector<std::pair<double, double>>;

constexpr double kPoleLatitude = 90 - 1e-6;
// Cut points stay this far inside the antimeridian, so projecting them keeps
// them on their own side.
constexpr double kEdge = 1e-9;

// Keeps the part of a closed ring on one side of a line (Sutherland-Hodgman).
template <class Inside, class Cross>
Ring ClipRing(const Ring& in, Inside inside, Cross cross) {
  Ring out;
  if (in.empty()) return out;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& a = in[i];
    const auto& b = in[(i + 1) % in.size()];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) out.push_back(cross(a, b));
  }
  return out;
}

// The point where segment a-b meets the line where coordinate k is v.
std::pair<double, double> At(const std::pair<double, double>& a, const std::pair<double, double>& b, int k, double v) {
  const double av = k == 0 ? a.first : a.second, bv = k == 0 ? b.first : b.second;
  const double t = (v - av) / (bv - av);
  std::pair<double, double> p{a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)};
  (k == 0 ? p.first : p.second) = v;
  return p;
}

Ring ClipToBox(Ring ring, double x0, double x1, double y0, double y1) {
  auto clip = [&](int k, double v, bool above) {
    ring = ClipRing(
        ring,
        [&](const std::pair<double, double>& p) {
          const double c = k == 0 ? p.first : p.second;
          return above ? c >= v : c <= v;
        },
        [&](const std::pair<double, double>& a, const std::pair<double, double>& b) { return At(a, b, k, v); });
  };
  clip(0, x0, true);
  clip(0, x1, false);
  clip(1, y0, true);
  clip(1, y1, false);
  return ring;
}

// The runs of a line inside a box (Liang-Barsky on each segment).
std::vector<Ring> ClipLineToBox(const Ring& line, double x0, double x1, double y0, double y1) {
  std::vector<Ring> runs;
  Ring run;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto a = line[i], b = line[i + 1];
    double t0 = 0, t1 = 1;
    const double dx = b.first - a.first, dy = b.second - a.second;
    bool keep = true;
    for (auto [p, q] : {std::pair{-dx, a.first - x0}, std::pair{dx, x1 - a.first}, std::pair{-dy, a.second - y0},
                        std::pair{dy, y1 - a.second}}) {
      if (p == 0) {
        if (q < 0) keep = false;
      } else {
        const double r = q / p;
        if (p < 0)
          t0 = std::max(t0, r);
        else
          t1 = std::min(t1, r);
      }
    }
    if (!keep || t0 > t1) {
      if (run.size() >= 2) runs.push_back(run);
      run.clear();
      continue;
    }
    const std::pair<double, double> s{a.first + t0 * dx, a.second + t0 * dy}, e{a.first + t1 * dx, a.second + t1 * dy};
    if (run.empty() || t0 > 0) {
      if (run.size() >= 2) runs.push_back(run);
      run.assign({s});
    }
    run.push_back(e);
    if (t1 < 1) {
      if (run.size() >= 2) runs.push_back(run);
      run.clear();
    }
  }
  if (run.size() >= 2) runs.push_back(run);
  return runs;
}

bool Near(const std::pair<double, double>& a, const std::pair<double, double>& b) {
  const double scale =
      std::max({std::fabs(a.first), std::fabs(a.second), std::fabs(b.first), std::fabs(b.second), 1.0});
  return std::fabs(a.first - b.first) <= 1e-9 * scale && std::fabs(a.second - b.second) <= 1e-9 * scale;
}

}  // namespace

std::shared_ptr<const SystemFrame> SystemFrame::For(ISpatialReference* sr) {
  if (sr == nullptr) return nullptr;
  CComQIPtr<IProjectedCoordinateSystem> projected(sr);
  if (!projected) return nullptr;
  LONG code = 0;
  sr->get_FactoryCode(&code);
  OGRSpatialReferenceH map = OSRNewSpatialReference(nullptr);
  bool read = code > 0 && OSRImportFromEPSG(map, int(code)) == OGRERR_NONE;
  if (!read) {
    CComBSTR wkt;
    sr->get_WKT(&wkt);
    const std::string text = Utf8(FromBSTR(wkt));
    read = !text.empty() && OSRSetFromUserInput(map, text.c_str()) == OGRERR_NONE;
  }
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  if (!read || !OSRIsProjected(map) || !OSRGetAreaOfUse(map, &west, &south, &east, &north, &name) || west > -179.9 ||
      east < 179.9) {
    OSRDestroySpatialReference(map);
    return nullptr;
  }
  OGRSpatialReferenceH geo = OSRCloneGeogCS(map);
  OSRSetAxisMappingStrategy(map, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(geo, OAMS_TRADITIONAL_GIS_ORDER);
  std::shared_ptr<SystemFrame> frame(new SystemFrame);
  frame->m_toGeo = OCTNewCoordinateTransformation(map, geo);
  frame->m_toMap = OCTNewCoordinateTransformation(geo, map);
  OGRErr err = OGRERR_NONE;
  double lon0 = OSRGetProjParm(map, SRS_PP_CENTRAL_MERIDIAN, 0, &err);
  if (err != OGRERR_NONE) lon0 = OSRGetProjParm(map, SRS_PP_LONGITUDE_OF_ORIGIN, 0, &err);
  frame->m_lon0 = err == OGRERR_NONE ? lon0 : 0;
  frame->m_south = south;
  frame->m_north = north;
  OSRDestroySpatialReference(map);
  OSRDestroySpatialReference(geo);
  if (!frame->m_toGeo || !frame->m_toMap) return nullptr;
  // A system whose x runs on with longitude has its antimeridian at the
  // world's side edges; one that meets it at a point (a polar view) has none.
  double xe = 0, ye = 0, xw = 0, yw = 0, xc = 0, yc = 0, xq = 0, yq = 0;
  const double l0 = frame->m_lon0;
  if (frame->ToMap(l0 + 179.9, 0, &xe, &ye) && frame->ToMap(l0 - 179.9, 0, &xw, &yw) && frame->ToMap(l0, 0, &xc, &yc) &&
      frame->ToMap(l0 + 90, 0, &xq, &yq))
    frame->m_cylindrical = std::fabs(xq - xc) > 0 && (xe - xw) > 3 * std::fabs(xq - xc);
  return frame;
}

SystemFrame::~SystemFrame() {
  if (m_toGeo) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(m_toGeo));
  if (m_toMap) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(m_toMap));
}

bool SystemFrame::ToMap(double lon, double lat, double* x, double* y) const {
  int ok = 0;
  double z = 0;
  *x = lon;
  *y = lat;
  if (!OCTTransformEx(static_cast<OGRCoordinateTransformationH>(m_toMap), 1, x, y, &z, &ok)) return false;
  return ok && std::isfinite(*x) && std::isfinite(*y);
}

void SystemFrame::Fit(DeviceGeometry* g) const {
  if (g->type != veskGeometryPolygon && g->type != veskGeometryPolyline) return;
  if (m_cylindrical)
    FitCylindrical(g);
  else if (g->type == veskGeometryPolygon)
    DropSpikes(g);
}

// In geographic terms: longitudes run on across the antimeridian, a ring
// that winds once around a pole becomes the cap up to it, and each copy of
// the shape a whole turn apart is clipped to the system's world.
void SystemFrame::FitCylindrical(DeviceGeometry* g) const {
  const bool polygon = g->type == veskGeometryPolygon;
  std::vector<DevicePart> parts;
  for (const DevicePart& part : g->parts) {
    Ring geo;
    double pole = 0, latSum = 0;
    // One call for the whole part: the transformation's set-up is the cost.
    std::vector<double> lons, lats, zs(part.points.size(), 0.0);
    std::vector<int> ok(part.points.size(), 0);
    for (const auto& [x, y] : part.points) {
      lons.push_back(x);
      lats.push_back(y);
    }
    if (!part.points.empty())
      OCTTransformEx(static_cast<OGRCoordinateTransformationH>(m_toGeo), int(part.points.size()), lons.data(),
                     lats.data(), zs.data(), ok.data());
    for (size_t i = 0; i < part.points.size(); ++i) {
      const double y = part.points[i].second;
      double lon = lons[i], lat = lats[i];
      if (!ok[i] || !std::isfinite(lon) || !std::isfinite(lat)) lat = y > 0 ? 90 : -90;
      if (std::fabs(lat) >= kPoleLatitude) {
        // A pole's longitude means nothing: a ring closed through it gets it back below.
        pole = lat > 0 ? 1 : -1;
        if (polygon) continue;
        if (geo.empty()) continue;
        lon = geo.back().first;
      }
      if (!geo.empty()) lon = geo.back().first + std::remainder(lon - geo.back().first, 360.0);
      geo.emplace_back(lon, lat);
      latSum += lat;
    }
    if (geo.size() < 2) continue;
    if (polygon) {
      if (!Near(geo.front(), geo.back()) || std::fabs(geo.back().first - geo.front().first) > 1e-9) {
        double lon = geo.back().first + std::remainder(geo.front().first - geo.back().first, 360.0);
        geo.emplace_back(lon, geo.front().second);
      }
      const double turn = geo.back().first - geo.front().first;
      if (std::fabs(std::fabs(turn) - 360) < 1e-6) {
        if (pole == 0) pole = latSum > 0 ? 1 : -1;
        geo.emplace_back(geo.back().first, 90 * pole);
        geo.emplace_back(geo.front().first, 90 * pole);
      }
      if (geo.size() >= 2 && Near(geo.front(), geo.back())) geo.pop_back();
    }
    double lo = geo.front().first, hi = lo, below = geo.front().second, above = below;
    for (const auto& p : geo) {
      lo = std::min(lo, p.first);
      hi = std::max(hi, p.first);
      below = std::min(below, p.second);
      above = std::max(above, p.second);
    }
    // A shape the system shows whole is drawn as it came.
    if (pole == 0 && lo >= m_lon0 - 180 && hi <= m_lon0 + 180 && below >= m_south && above <= m_north) {
      parts.push_back(part);
      continue;
    }
    const long k0 = long(std::floor((lo - m_lon0 + 180) / 360)), k1 = long(std::floor((hi - m_lon0 + 180) / 360));
    for (long k = k0; k <= k1 && k - k0 < 4; ++k) {
      Ring shifted = geo;
      for (auto& p : shifted) p.first -= 360.0 * double(k);
      std::vector<Ring> pieces;
      const double x0 = m_lon0 - 180, x1 = m_lon0 + 180;
      if (polygon) {
        Ring piece = ClipToBox(shifted, x0, x1, m_south, m_north);
        if (piece.size() >= 3) pieces.push_back(std::move(piece));
      } else {
        pieces = ClipLineToBox(shifted, x0, x1, m_south, m_north);
      }
      for (Ring& piece : pieces) {
        DevicePart out;
        for (auto [lon, lat] : piece) {
          double x = 0, y = 0;
          lon = std::clamp(lon, x0 + kEdge, x1 - kEdge);
          if (ToMap(lon, lat, &x, &y)) out.points.emplace_back(x, y);
        }
        if (polygon && !out.points.empty()) out.points.push_back(out.points.front());
        if (out.points.size() >= 2) parts.push_back(std::move(out));
      }
    }
  }
  g->parts = std::move(parts);
}

// A ring closed through a pole that the system shows as a point runs out to
// it and back on the same line: those excursions are no edge of the shape.
void SystemFrame::DropSpikes(DeviceGeometry* g) const {
  for (DevicePart& part : g->parts) {
    Ring& r = part.points;
    if (r.size() >= 2 && Near(r.front(), r.back())) r.pop_back();
    bool changed = true;
    while (changed && r.size() >= 3) {
      changed = false;
      for (size_t i = 0; i < r.size() && r.size() >= 3; ++i) {
        const auto& a = r[(i + r.size() - 1) % r.size()];
        const auto& b = r[i];
        const auto& c = r[(i + 1) % r.size()];
        if (Near(a, b) || Near(a, c)) {
          r.erase(r.begin() + long(i));
          changed = true;
          break;
        }
      }
    }
    if (!r.empty()) r.push_back(r.front());
  }
}

}  // namespace vcarto
