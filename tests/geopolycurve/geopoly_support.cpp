/*
 * Builds the COM geometries the tests work on and reads results back as plain vectors, counts,
 * strings and bytes. Objects come from one creation template that first makes sure the servers are
 * registered, so a test needs no set-up of its own. Polygons and polylines start empty with a WGS
 * 84 reference, then receive their rings or paths point by point. Failures are recorded as test
 * failures here rather than returned to the caller.
 */
#include "geopoly_support.h"

#include <oxtest.h>

#include <gtest/gtest.h>

namespace geopoly_test {

// The statics register each server once per process and keep the result, so later calls only check
// it again. A failed ASSERT leaves this function alone; the caller carries on.
void RegisterServers() {
  static const HRESULT s_hrSystem = ox::test::RegisterServer("veskSystem");
  static const HRESULT s_hrGeometry = ox::test::RegisterServer("veskGeometry");
  static const HRESULT s_hrLibrary = ox::test::RegisterServer("OXGeometry");
  ASSERT_EQ(S_OK, s_hrSystem);
  ASSERT_EQ(S_OK, s_hrGeometry);
  ASSERT_EQ(S_OK, s_hrLibrary);
}

namespace {

// EXPECT does not stop the test, so a failed creation is recorded and a null pointer comes back.
template <class Q>
CComPtr<Q> Create(const CLSID& clsid) {
  RegisterServers();
  CComPtr<Q> q;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Q), reinterpret_cast<void**>(&q)));
  return q;
}

// Returns void because ASSERT needs it. The part joins the whole only after all its points are in.
void AddPart(IGeometryCollection* whole, const CLSID& partClass, const std::vector<LatLon>& points) {
  CComPtr<IPointCollection> part = Create<IPointCollection>(partClass);
  for (const LatLon& p : points) ASSERT_EQ(S_OK, part->AddPoint(MakePoint(p.first, p.second), nullptr, nullptr));
  ASSERT_EQ(S_OK, whole->AddGeometry(As<IGeometry>(part), nullptr, nullptr));
}

}  // namespace

CComPtr<ISpatialReference> SpatialReference(LONG code) {
  CComPtr<ISpatialReferenceFactory> factory = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISpatialReference> sr;
  EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, &sr));
  return sr;
}

CComPtr<ISpatialReference> Wgs84() { return SpatialReference(4326); }

CComPtr<IPoint> MakePoint(double lat, double lon) {
  CComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
  // Latitude comes first in the helpers but x first in the geometry: MakePoint(61, 0) stores X 0,
  // Y 61.
  EXPECT_EQ(S_OK, point->PutCoords(lon, lat));
  EXPECT_EQ(S_OK, point->putref_SpatialReference(Wgs84()));
  return point;
}

// The ring must not be empty, since its first point is repeated to close it: four corners give
// five vertices.
CComPtr<IPolygon> MakePolygon(const std::vector<LatLon>& ring) {
  CComPtr<IPolygon> polygon = EmptyPolygon();
  std::vector<LatLon> closed = ring;
  closed.push_back(ring.front());
  AddPart(As<IGeometryCollection>(polygon), CLSID_Ring, closed);
  return polygon;
}

CComPtr<IPolyline> MakePolyline(const std::vector<std::vector<LatLon>>& paths) {
  CComPtr<IPolyline> polyline = EmptyPolyline();
  for (const auto& path : paths) AddPart(As<IGeometryCollection>(polyline), CLSID_Path, path);
  return polyline;
}

CComPtr<IPolygon> EmptyPolygon() {
  CComPtr<IPolygon> polygon = Create<IPolygon>(CLSID_Polygon);
  EXPECT_EQ(S_OK, polygon->putref_SpatialReference(Wgs84()));
  return polygon;
}

CComPtr<IPolyline> EmptyPolyline() {
  CComPtr<IPolyline> polyline = Create<IPolyline>(CLSID_Polyline);
  EXPECT_EQ(S_OK, polyline->putref_SpatialReference(Wgs84()));
  return polyline;
}

CComPtr<IGeoPolygon> NewGeoPolygon() { return Create<IGeoPolygon>(CLSID_GeoPolygon); }
CComPtr<IGeoPolyline> NewGeoPolyline() { return Create<IGeoPolyline>(CLSID_GeoPolyline); }

std::vector<WKSPoint> Vertices(IUnknown* geometry) {
  CComPtr<IPointCollection> points = As<IPointCollection>(geometry);
  std::vector<WKSPoint> out;
  LONG n = 0;
  if (!points || points->get_PointCount(&n) != S_OK || n == 0) return out;
  out.resize(size_t(n));
  EXPECT_EQ(S_OK, points->QueryWKSPoints(0, n, out.data()));
  return out;
}

LONG PointCount(IUnknown* geometry) {
  LONG n = -1;
  EXPECT_EQ(S_OK, As<IPointCollection>(geometry)->get_PointCount(&n));
  return n;
}

// GetErrorInfo also clears the thread's error object, so a call before the tested action discards
// older text.
std::wstring TakeErrorText() {
  CComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, &error) != S_OK || !error) return L"";
  CComBSTR description;
  error->GetDescription(&description);
  return description.m_str ? std::wstring(description.m_str) : std::wstring();
}

CComPtr<IStream> NewStream() {
  CComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  return stream;
}

// The size is the end position. Reading then starts from the beginning, wherever the stream stood.
std::vector<unsigned char> StreamBytes(IStream* stream) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  stream->Seek(zero, STREAM_SEEK_END, &end);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<unsigned char> bytes(size_t(end.QuadPart));
  ULONG read = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, stream->Read(bytes.data(), ULONG(bytes.size()), &read));
  }
  return bytes;
}

CComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
  CComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, stream->Write(bytes.data(), ULONG(bytes.size()), &written));
  }
  // Writing leaves the position at the end; without the rewind a reader would get no bytes.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

}  // namespace geopoly_test
