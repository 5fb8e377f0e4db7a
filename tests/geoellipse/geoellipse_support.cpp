/*
 * Creates the objects the GeoEllipse tests work on, reads their vertices and areas back, and
 * computes an independent outline to compare them with. Each creating helper makes sure the
 * servers are registered first, so a test may start with whichever it needs. Failures are recorded
 * as test failures instead of being thrown, so a returned pointer can be null.
 */
#include "geoellipse_support.h"

#include <oxtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace geoellipse_test {

// The static results make registration run once per process, while the checks run on every call,
// so each later test that needs the servers fails too. ASSERT leaves only this function; the
// caller goes on.
void RegisterServers() {
  static const HRESULT s_library = ox::test::RegisterServer("OXGeometry");
  static const HRESULT s_platform = ox::test::RegisterServer("veskGeometry");
  ASSERT_EQ(S_OK, s_library);
  ASSERT_EQ(S_OK, s_platform);
}

CComPtr<ISpatialReference> SpatialReference(LONG code) {
  RegisterServers();
  CComPtr<ISpatialReferenceFactory> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER));
  CComPtr<ISpatialReference> sr;
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, &sr));
  }
  return sr;
}

CComPtr<IPoint> MakePoint(double x, double y, ISpatialReference* sr) {
  RegisterServers();
  CComPtr<IPoint> point;
  EXPECT_EQ(S_OK, point.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, point->PutCoords(x, y));
  if (sr) {
    EXPECT_EQ(S_OK, point->putref_SpatialReference(sr));
  }
  return point;
}

CComPtr<IGeoEllipse> NewEllipse() {
  RegisterServers();
  CComPtr<IGeoEllipse> ellipse;
  EXPECT_EQ(S_OK, ellipse.CoCreateInstance(CLSID_GeoEllipse, nullptr, CLSCTX_INPROC_SERVER));
  return ellipse;
}

CComPtr<IGeoEllipse> MakeEllipse(double lon, double lat, double axisX, double axisY, double rotation, LONG count) {
  CComPtr<IGeoEllipse> ellipse = NewEllipse();
  if (!ellipse) return ellipse;
  EXPECT_EQ(S_OK, ellipse->put_Origin(MakePoint(lon, lat, SpatialReference(4326))));
  EXPECT_EQ(S_OK, ellipse->put_AxisX(axisX));
  EXPECT_EQ(S_OK, ellipse->put_AxisY(axisY));
  EXPECT_EQ(S_OK, ellipse->put_Rotation(rotation));
  EXPECT_EQ(S_OK, ellipse->put_GeoEllipsePointCount(count));
  return ellipse;
}

// The ring comes in open and must hold at least one point; its first point is repeated at the end,
// so four corners give five vertices.
CComPtr<IPolygon> MakePolygon(const std::vector<WKSPoint>& ring, ISpatialReference* sr) {
  RegisterServers();
  CComPtr<IPointCollection> path;
  EXPECT_EQ(S_OK, path.CoCreateInstance(CLSID_Ring, nullptr, CLSCTX_INPROC_SERVER));
  std::vector<WKSPoint> closed = ring;
  closed.push_back(ring.front());
  EXPECT_EQ(S_OK, path->AddWKSPoints(LONG(closed.size()), closed.data()));
  CComPtr<IPolygon> polygon;
  EXPECT_EQ(S_OK, polygon.CoCreateInstance(CLSID_Polygon, nullptr, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, As<IGeometryCollection>(polygon)->AddGeometry(As<IGeometry>(path), nullptr, nullptr));
  if (sr) {
    EXPECT_EQ(S_OK, polygon->putref_SpatialReference(sr));
  }
  EXPECT_EQ(S_OK, polygon->SimplifyPreserveFromTo());
  return polygon;
}

// COM guarantees a stable pointer only for IUnknown, so other interface pointers of one object may
// differ. Two nulls count as the same.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ua, ub;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua == ub;
}

// Empty for null and for an object that is no point collection.
std::vector<WKSPoint> Vertices(IUnknown* geometry) {
  std::vector<WKSPoint> out;
  CComQIPtr<IPointCollection> points(geometry);
  if (!points) return out;
  LONG n = 0;
  EXPECT_EQ(S_OK, points->get_PointCount(&n));
  out.resize(size_t(n));
  if (n > 0) {
    EXPECT_EQ(S_OK, points->QueryWKSPoints(0, n, out.data()));
  }
  return out;
}

// In squared units of the polygon's coordinates; 0 if the object has no IArea.
double PlanarArea(IUnknown* polygon) {
  double area = 0;
  CComQIPtr<IArea> a(polygon);
  if (a) {
    EXPECT_EQ(S_OK, a->get_Area(&area));
  }
  return area;
}

// The outline runs counterclockwise and is not closed. With axes 20000 and 10000, rotation 0 and
// count 4, i = 0 gives azimuth 90 and range 20000 (east), i = 1 gives azimuth 0 and range 10000
// (north). A positive rotation adds to the azimuth and so turns the ellipse clockwise.
std::vector<WKSPoint> OracleOutline(double lon, double lat, double axisX, double axisY, double rotation, int count) {
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  std::vector<WKSPoint> out;
  for (int i = 0; i < count; ++i) {
    // The radial of parametric angle t: its direction and its length on the plane ellipse.
    const double t = -360.0 * i / count * M_PI / 180.0;
    const double x = axisX * std::cos(t), y = axisY * std::sin(t);
    const double range = std::hypot(x, y);
    const double azimuth = std::atan2(y, x) * 180.0 / M_PI + rotation + 90.0;
    WKSPoint p{};
    wgs84.Direct(lat, lon, azimuth, range, p.Y, p.X);
    out.push_back(p);
  }
  return out;
}

}  // namespace geoellipse_test
