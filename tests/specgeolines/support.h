// Platform objects and oracles shared by the geodesy tests.
#pragma once

#include <ComException.h>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/Rhumb.hpp>
#include <atlbase.h>
#include <gtest/gtest.h>
#include <zembra/geometry.h>

#include <cmath>
#include <string>
#include <vector>

namespace sgl_test {

CComPtr<ISpatialReference> Gcs(LONG code = 4326);
CComPtr<ISpatialReference> Pcs(LONG code);
// A platform point at (lon, lat) in the given system (4326 when null).
CComPtr<IPoint> Pt(double lon, double lat, ISpatialReference* sr = nullptr);
CComPtr<IPoint> EmptyPoint();
WKSPoint Coords(IPoint* point);
// Vertices of each part of a polyline or polygon.
std::vector<std::vector<WKSPoint>> Parts(IGeometry* geometry);
CComPtr<IPolyline> MakePolyline(const std::vector<std::vector<WKSPoint>>& parts, ISpatialReference* sr = nullptr);
CComPtr<IPolygon> MakePolygon(const std::vector<WKSPoint>& ring, ISpatialReference* sr = nullptr);

// Difference of two angles in degrees, folded into [0, 180].
inline double AngleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// What a calculator raised: its code and text (code 0 when nothing was raised).
struct Raised {
  HRESULT hr = S_OK;
  std::wstring text;
};
template <class F>
Raised Catch(F&& f) {
  Raised r;
  try {
    f();
  } catch (const CComException& e) {
    r.hr = e.HResult();
    r.text = e.UserString() ? e.UserString() : L"";
  }
  return r;
}

const GeographicLib::Geodesic& Wgs84Geodesic();
const GeographicLib::Rhumb& Wgs84Rhumb();

// Distance along a geodesic from (lat1, lon1) at azi1 where it first reaches
// longitude lonTarget (unrolled), found by bisection on GeographicLib's line.
double GeodesicCrossingLatitude(double lat1, double lon1, double lat2, double lon2, double lonTarget);

}  // namespace sgl_test
