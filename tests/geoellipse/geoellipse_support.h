// Shared by the GeoEllipse tests: servers, spatial references, points and
// ellipses, the thread's error information, and the GeographicLib outline.
#pragma once

#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include <oxtest.h>

#include <string>
#include <vector>

namespace geoellipse_test {

// Registers OXGeometry and veskGeometry into the test's registry (once).
void RegisterServers();

CComPtr<ISpatialReference> SpatialReference(LONG code);
CComPtr<IPoint> MakePoint(double x, double y, ISpatialReference* sr);
CComPtr<IGeoEllipse> NewEllipse();
// An ellipse around (lon, lat) in WGS 84 with the given semi-axes, rotation and count.
CComPtr<IGeoEllipse> MakeEllipse(double lon, double lat, double axisX, double axisY, double rotation, LONG count = 40);
// A platform polygon of one ring (closed here) in the given reference.
CComPtr<IPolygon> MakePolygon(const std::vector<WKSPoint>& ring, ISpatialReference* sr);

template <class Q>
CComPtr<Q> As(IUnknown* p) {
  CComQIPtr<Q> q(p);
  return CComPtr<Q>(q.p);
}
bool SameObject(IUnknown* a, IUnknown* b);

std::vector<WKSPoint> Vertices(IUnknown* geometry);
double PlanarArea(IUnknown* polygon);

using ox::test::ErrorRecord;
using ox::test::TakeError;

// The radial ends of the outline as GeographicLib's direct problem places them
// on WGS 84 (longitudes as the direct problem gives them, in [-180, 180]).
std::vector<WKSPoint> OracleOutline(double lon, double lat, double axisX, double axisY, double rotation, int count);

}  // namespace geoellipse_test
