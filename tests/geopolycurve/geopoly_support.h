// Shared by the GeoPolygon and GeoPolyline tests: registration, geometries
// in WGS 1984, new geodesic objects and the thread's error information.
#pragma once

#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include <string>
#include <utility>
#include <vector>

namespace geopoly_test {

using LatLon = std::pair<double, double>;

void RegisterServers();
CComPtr<ISpatialReference> Wgs84();
CComPtr<ISpatialReference> SpatialReference(LONG code);
CComPtr<IPoint> MakePoint(double lat, double lon);
// Closes the ring itself.
CComPtr<IPolygon> MakePolygon(const std::vector<LatLon>& ring);
CComPtr<IPolyline> MakePolyline(const std::vector<std::vector<LatLon>>& paths);
CComPtr<IPolygon> EmptyPolygon();
CComPtr<IPolyline> EmptyPolyline();

CComPtr<IGeoPolygon> NewGeoPolygon();
CComPtr<IGeoPolyline> NewGeoPolyline();

template <class Q>
CComPtr<Q> As(IUnknown* p) {
  CComPtr<Q> q;
  if (p) p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&q));
  return q;
}

// All vertices of a geometry as (x, y) = (lon, lat).
std::vector<WKSPoint> Vertices(IUnknown* geometry);
LONG PointCount(IUnknown* geometry);

// The thread's error description (taken and cleared); empty when none.
std::wstring TakeErrorText();

// Memory streams.
CComPtr<IStream> NewStream();
std::vector<unsigned char> StreamBytes(IStream* stream);
CComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes);

}  // namespace geopoly_test
