/*
 * Builds the COM objects that the geometry tests work on and runs helper programs in their own
 * process. The factories for the tool, spatial references, points and shapes first make sure both
 * servers are registered, so a test can call them in any order. Shapes are assembled from the
 * inside out: points go into a part, parts into the whole, and one WGS 84 reference is shared by
 * all of them. Most failures are recorded as non-fatal test failures, so a factory can still
 * return a null pointer to its caller.
 */
#include "test_helpers.h"

#include <oxtest.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace oxgeom_test {

void RegisterGeometryLibrary() {
  // The static keeps the first result, so registration is tried once per process, yet a failure is
  // reported again in every test that calls this.
  static const HRESULT s_hr = ox::test::RegisterServer("OXGeometry");
  EXPECT_EQ(S_OK, s_hr);
}

void RegisterServers() {
  RegisterGeometryLibrary();
  static const HRESULT s_hr = ox::test::RegisterServer("veskGeometry");
  EXPECT_EQ(S_OK, s_hr);
}

std::wstring LibraryPath(const char* name) {
  const char* dir = std::getenv("OX_BIN_DIR");
  // An unset or empty environment variable falls back to the directory compiled in. Bytes are
  // widened one by one, which lets RunProgram narrow the path back unchanged.
  std::string path = std::string(dir && *dir ? dir : OX_BIN_DIR) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

CComPtr<IMeasurementTool> NewTool() {
  RegisterServers();
  CComPtr<IMeasurementTool> tool;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MeasurementTool, nullptr, CLSCTX_INPROC_SERVER, IID_IMeasurementTool,
                                   reinterpret_cast<void**>(&tool)));
  return tool;
}

CComPtr<ISpatialReference> SystemByCode(LONG code) {
  RegisterServers();
  CComPtr<ISpatialReferenceFactory> factory;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ISpatialReferenceFactory, reinterpret_cast<void**>(&factory)));
  CComPtr<ISpatialReference> sr;
  // EXPECT_EQ does not leave the function, so a factory that could not be created must be skipped
  // here; the result is then null.
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, &sr)) << code;
  }
  return sr;
}

CComPtr<ISpatialReference> Wgs84() { return SystemByCode(4326); }

CComPtr<IPoint> MakePoint(double lat, double lon, ISpatialReference* sr) {
  RegisterServers();
  CComPtr<IPoint> point;
  EXPECT_EQ(S_OK,
            CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, reinterpret_cast<void**>(&point)));
  if (!point) return point;
  // x is the longitude and y the latitude, the reverse of this function's parameter order.
  EXPECT_EQ(S_OK, point->PutCoords(lon, lat));
  // Declared outside the branch so that the default reference stays alive while sr points to it.
  CComPtr<ISpatialReference> wgs84;
  if (sr == nullptr) {
    wgs84 = Wgs84();
    sr = wgs84;
  }
  EXPECT_EQ(S_OK, point->putref_SpatialReference(sr));
  return point;
}

namespace {

CComPtr<IUnknown> Create(const CLSID& clsid) {
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK,
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  return unknown;
}

// ASSERT ends only this helper, not the calling test: after a failure the caller goes on with the
// points added so far.
void AddPoints(IUnknown* target, const std::vector<LatLon>& points, ISpatialReference* sr) {
  CComQIPtr<IPointCollection> collection(target);
  ASSERT_TRUE(collection);
  for (const LatLon& p : points)
    ASSERT_EQ(S_OK, collection->AddPoint(MakePoint(p.first, p.second, sr), nullptr, nullptr));
}

CComPtr<IGeometry> WithParts(const CLSID& whole, const CLSID& partClass,
                             const std::vector<std::vector<LatLon>>& parts) {
  RegisterServers();
  CComPtr<ISpatialReference> sr = Wgs84();
  CComPtr<IUnknown> geometry = Create(whole);
  CComQIPtr<IGeometryCollection> collection(geometry);
  EXPECT_TRUE(collection);
  for (const std::vector<LatLon>& part : parts) {
    CComPtr<IUnknown> path = Create(partClass);
    AddPoints(path, part, sr);
    CComQIPtr<IGeometry> partGeometry(path);
    EXPECT_EQ(S_OK, collection->AddGeometry(partGeometry, nullptr, nullptr));
  }
  CComQIPtr<IGeometry> result(geometry);
  EXPECT_EQ(S_OK, result->putref_SpatialReference(sr));
  return result;
}

}  // namespace

CComPtr<IGeometry> MakePolyline(const std::vector<std::vector<LatLon>>& parts) {
  return WithParts(CLSID_Polyline, CLSID_Path, parts);
}

CComPtr<IGeometry> MakePolygon(const std::vector<LatLon>& ring) {
  std::vector<LatLon> closed = ring;
  // Repeats the first point at the end, so three corners give four points. The ring must not be
  // empty.
  closed.push_back(ring.front());
  return WithParts(CLSID_Polygon, CLSID_Ring, {closed});
}

CComPtr<IGeometry> MakeMultipoint(const std::vector<LatLon>& points) {
  RegisterServers();
  CComPtr<ISpatialReference> sr = Wgs84();
  CComPtr<IUnknown> geometry = Create(CLSID_Multipoint);
  AddPoints(geometry, points, sr);
  CComQIPtr<IGeometry> result(geometry);
  EXPECT_EQ(S_OK, result->putref_SpatialReference(sr));
  return result;
}

int RunProgram(const char* program, const std::vector<std::string>& args,
               const std::vector<std::pair<const char*, const char*>>& env) {
  const std::wstring wide = LibraryPath(program);
  std::vector<std::string> argv = {std::string(wide.begin(), wide.end())};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<ox::test::EnvSetting> changes;
  for (const auto& [name, value] : env)
    changes.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  const ox::test::ProgramResult run = ox::test::RunProgram(argv, {}, changes);
  // The probe explains its failures on stderr; keep that in the test's log.
  if (!run.err.empty()) std::fprintf(stderr, "%s: %s", program, run.err.c_str());
  return run.status;
}

// remainder subtracts the nearest multiple of 360: 350 and 10 differ by 340, which becomes -20.
double AngleDiff(double a, double b) { return std::remainder(a - b, 360.0); }

}  // namespace oxgeom_test
