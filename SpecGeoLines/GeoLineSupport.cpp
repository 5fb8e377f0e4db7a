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

}  // namespace oxgeo
