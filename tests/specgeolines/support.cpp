/*
 * Builds the platform geometry the geodesy tests work on, reads geometry back as plain coordinates
 * and computes comparison values with GeographicLib. The builders go through Register first, so
 * the geometry server is in place even if one is called before the test environment is set up.
 * Problems are recorded with EXPECT macros, which do not stop the function they occur in.
 * Coordinates are ordered longitude, then latitude, and a null spatial reference is replaced by
 * 4326.
 */
#include "support.h"

#include <oxtest.h>

namespace sgl_test {

namespace {

// The static's initialiser runs once per process, so later calls cost next to nothing, and a
// failed registration is reported once and not tried again.
void Register() {
  static const bool s_done = [] {
    EXPECT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    return true;
  }();
  (void)s_done;
}

// Calculators create platform objects from their constructors, so the
// geometry server is registered before any test runs.
class GeometryServer : public ::testing::Environment {
 public:
  void SetUp() override { Register(); }
};
const auto* const g_server = ::testing::AddGlobalTestEnvironment(new GeometryServer);

CComPtr<ISpatialReferenceFactory2> Factory() {
  Register();
  CComPtr<ISpatialReferenceFactory2> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER));
  return factory;
}

}  // namespace

CComPtr<ISpatialReference> Gcs(LONG code) {
  CComPtr<IGeographicCoordinateSystem> gcs;
  EXPECT_EQ(S_OK, Factory()->CreateGeographicCoordinateSystem(code, &gcs));
  return CComPtr<ISpatialReference>(gcs);
}

CComPtr<ISpatialReference> Pcs(LONG code) {
  CComPtr<IProjectedCoordinateSystem> pcs;
  EXPECT_EQ(S_OK, Factory()->CreateProjectedCoordinateSystem(code, &pcs));
  return CComPtr<ISpatialReference>(pcs);
}

CComPtr<IPoint> EmptyPoint() {
  Register();
  CComPtr<IPoint> point;
  EXPECT_EQ(S_OK, point.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER));
  return point;
}

CComPtr<IPoint> Pt(double lon, double lat, ISpatialReference* sr) {
  CComPtr<IPoint> point = EmptyPoint();
  EXPECT_EQ(S_OK, point->PutCoords(lon, lat));
  // Declared outside the if so that the reference made there lives until the call below: sr is a
  // raw pointer and holds no count of its own.
  CComPtr<ISpatialReference> wgs84;
  if (!sr) {
    wgs84 = Gcs(4326);
    sr = wgs84;
  }
  EXPECT_EQ(S_OK, point->putref_SpatialReference(sr));
  return point;
}

WKSPoint Coords(IPoint* point) {
  // NaN stays in place when the point is null. It equals nothing, so later comparisons fail too
  // instead of matching a plausible (0, 0).
  WKSPoint p = {NAN, NAN};
  EXPECT_TRUE(point != nullptr);
  if (point) {
    EXPECT_EQ(S_OK, point->QueryCoords(&p.X, &p.Y));
  }
  return p;
}

std::vector<std::vector<WKSPoint>> Parts(IGeometry* geometry) {
  std::vector<std::vector<WKSPoint>> parts;
  CComQIPtr<IGeometryCollection> collection(geometry);
  EXPECT_TRUE(collection);
  if (!collection) return parts;
  LONG count = 0;
  EXPECT_EQ(S_OK, collection->get_GeometryCount(&count));
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IGeometry> part;
    EXPECT_EQ(S_OK, collection->get_Geometry(i, &part));
    CComQIPtr<IPointCollection> points(part);
    LONG n = 0;
    EXPECT_EQ(S_OK, points->get_PointCount(&n));
    std::vector<WKSPoint> vertices(static_cast<size_t>(n));
    for (LONG j = 0; j < n; ++j) {
      CComPtr<IPoint> p;
      EXPECT_EQ(S_OK, points->get_Point(j, &p));
      vertices[size_t(j)] = Coords(p);
    }
    parts.push_back(vertices);
  }
  return parts;
}

namespace {

// Each part gets its vertices before it joins the whole, and the spatial reference is set once, on
// the whole, at the end. Vertices are passed on as given: no closing vertex is added to a ring
// here.
template <class Q>
CComPtr<Q> MakeGeometry(const CLSID& whole, const CLSID& partClass, const std::vector<std::vector<WKSPoint>>& parts,
                        ISpatialReference* sr) {
  Register();
  CComPtr<IGeometryCollection> collection;
  EXPECT_EQ(S_OK, collection.CoCreateInstance(whole, nullptr, CLSCTX_INPROC_SERVER));
  for (const auto& vertices : parts) {
    CComPtr<IPointCollection> part;
    EXPECT_EQ(S_OK, part.CoCreateInstance(partClass, nullptr, CLSCTX_INPROC_SERVER));
    for (const WKSPoint& v : vertices) {
      CComPtr<IPoint> p = EmptyPoint();
      p->PutCoords(v.X, v.Y);
      EXPECT_EQ(S_OK, part->AddPoint(p, nullptr, nullptr));
    }
    CComQIPtr<IGeometry> g(part);
    EXPECT_EQ(S_OK, collection->AddGeometry(g, nullptr, nullptr));
  }
  CComQIPtr<IGeometry> geometry(collection);
  CComPtr<ISpatialReference> wgs84;
  if (!sr) {
    wgs84 = Gcs(4326);
    sr = wgs84;
  }
  EXPECT_EQ(S_OK, geometry->putref_SpatialReference(sr));
  return CComQIPtr<Q>(collection);
}

}  // namespace

CComPtr<IPolyline> MakePolyline(const std::vector<std::vector<WKSPoint>>& parts, ISpatialReference* sr) {
  return MakeGeometry<IPolyline>(CLSID_Polyline, CLSID_Path, parts, sr);
}

CComPtr<IPolygon> MakePolygon(const std::vector<WKSPoint>& ring, ISpatialReference* sr) {
  return MakeGeometry<IPolygon>(CLSID_Polygon, CLSID_Ring, {ring}, sr);
}

const GeographicLib::Geodesic& Wgs84Geodesic() { return GeographicLib::Geodesic::WGS84(); }

const GeographicLib::Rhumb& Wgs84Rhumb() {
  static const GeographicLib::Rhumb rhumb(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f());
  return rhumb;
}

// Bisects on distance along the geodesic and returns a latitude. LONG_UNROLL keeps longitude
// continuous from lon1: a line from 170 to -170 runs from 170 to 190, so a target on it is 185,
// not -175. With a target beyond either end the search closes in on that end.
double GeodesicCrossingLatitude(double lat1, double lon1, double lat2, double lon2, double lonTarget) {
  const GeographicLib::GeodesicLine line = Wgs84Geodesic().InverseLine(lat1, lon1, lat2, lon2);
  double lo = 0, hi = line.Distance();
  auto lonAt = [&](double s) {
    double lat, lon, t;
    line.GenPosition(
        false, s,
        GeographicLib::Geodesic::LONGITUDE | GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONG_UNROLL,
        lat, lon, t, t, t, t, t, t);
    return lon;
  };
  const bool east = lonAt(hi) > lonAt(lo);
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    // True means the crossing is still ahead. On the equator from 10 to 30 with target 15, the
    // midpoint 20 is already past it, so hi moves down; from 30 to 10 the same midpoint has not
    // reached it, so lo moves up.
    if ((lonAt(mid) < lonTarget) == east)
      lo = mid;
    else
      hi = mid;
  }
  double lat, lon;
  line.Position((lo + hi) / 2, lat, lon);
  return lat;
}

}  // namespace sgl_test
