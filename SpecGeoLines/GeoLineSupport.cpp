/*
 * Creates points, projects geometries, appends vertices and folds angles for the line calculators,
 * raising through Check when a platform call fails. The functions keep no state between calls;
 * CloseAroundPole rewrites the caller's vertex ring in place.
 */
#include "GeoLineSupport.h"

#include <cmath>

namespace oxgeo {

CComPtr<IPoint> NewPoint() {
  CComPtr<IPoint> ccpiPoint;
  Check(ccpiPoint.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  return ccpiPoint;
}

void ProjectInto(IGeometry* piGeometry, ISpatialReference* piTarget) {
  if (piTarget) Check(piGeometry->Project(piTarget));
}

CComPtr<ISpatialReference> SpatialReferenceOf(IGeometry* piGeometry) {
  CComPtr<ISpatialReference> ccpiSR;
  Check(piGeometry->get_SpatialReference(&ccpiSR));
  return ccpiSR;
}

void AppendPoints(IPointCollection* piPart, std::vector<WKSPoint>& points) {
  if (points.empty()) return;
  HRESULT hr = piPart->AddWKSPoints(LONG(points.size()), points.data());
  // A part without the bulk call answers E_NOTIMPL and gets its vertices one at a time; another
  // failure raises.
  if (hr != E_NOTIMPL) {
    Check(hr);
    return;
  }
  for (const WKSPoint& p : points) {
    CComPtr<IPoint> ccpiPoint = NewPoint();
    Check(ccpiPoint->PutCoords(p.X, p.Y));
    Check(piPart->AddPoint(ccpiPoint, nullptr, nullptr));
  }
}

double FoldTurns360(double dAngle) {
  // A whole multiple ends on the full turn, not on zero: 725 becomes 5, but 720 becomes 360.
  if (dAngle > 360) {
    double r = std::fmod(dAngle, 360.0);
    return r == 0 ? 360.0 : r;
  }
  if (dAngle < -360) {
    double r = std::fmod(dAngle, 360.0);
    return r == 0 ? -360.0 : r;
  }
  return dAngle;
}

double FoldHalfTurn(double dAngle) {
  if (dAngle > 180) {
    double r = std::fmod(dAngle, 360.0);
    // 190 becomes -170, while 540 leaves a remainder of 180 and stays there.
    if (r > 180) r -= 360;
    return r;
  }
  if (dAngle < -180) {
    double r = std::fmod(dAngle, 360.0);
    if (r < -180) r += 360;
    return r;
  }
  return dAngle;
}

bool CloseAroundPole(std::vector<WKSPoint>& ring, double dPoleSide) {
  if (ring.size() < 3) return false;
  // The turn the ring makes in longitude, each step taken the short way.
  double dTurn = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const WKSPoint& a = ring[i];
    const WKSPoint& b = ring[(i + 1) % ring.size()];
    dTurn += std::remainder(b.X - a.X, 360.0);
  }
  // Longitudes 0, 120, -120 make three steps of 120, so the turn is 360; a ring that does not run
  // around a pole sums to about 0. The tolerance absorbs rounding.
  if (std::fabs(std::fabs(dTurn) - 360) > 1e-6) return false;
  for (size_t i = 1; i < ring.size(); ++i) ring[i].X = ring[i - 1].X + std::remainder(ring[i].X - ring[i - 1].X, 360.0);
  const double dPole = dPoleSide > 0 ? 90.0 : -90.0;
  // Taken by value, because the push_back calls below may move the ring's storage.
  const WKSPoint first = ring.front();
  const double dEnd = first.X + (dTurn > 0 ? 360.0 : -360.0);
  ring.push_back({dEnd, first.Y});
  ring.push_back({dEnd, dPole});
  ring.push_back({first.X, dPole});
  ring.push_back(first);
  return true;
}

}  // namespace oxgeo
