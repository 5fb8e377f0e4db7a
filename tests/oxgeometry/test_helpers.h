// Shared by the geometry library's tests: registration, points, lines and the
// thread's error information.
#pragma once

#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include <oxtest.h>

#include <string>
#include <utility>
#include <vector>

namespace oxgeom_test {

// Registers OXGeometry into the test's registry (once).
void RegisterGeometryLibrary();
// Registers OXGeometry and the platform's veskGeometry (once).
void RegisterServers();

std::wstring LibraryPath(const char* name);

CComPtr<IMeasurementTool> NewTool();
// A system of the platform's factory by its code (a failure fails the test).
CComPtr<ISpatialReference> SystemByCode(LONG code);
CComPtr<ISpatialReference> Wgs84();
CComPtr<IPoint> MakePoint(double lat, double lon, ISpatialReference* sr = nullptr);

using LatLon = std::pair<double, double>;
// One geometry per call; each inner vector is a part.
CComPtr<IGeometry> MakePolyline(const std::vector<std::vector<LatLon>>& parts);
CComPtr<IGeometry> MakePolygon(const std::vector<LatLon>& ring);  // closed here
CComPtr<IGeometry> MakeMultipoint(const std::vector<LatLon>& points);

using ox::test::ErrorRecord;
using ox::test::TakeError;

// Runs a program of the build in a fresh process with the given environment
// changes (a null value unsets) and returns its exit status, 128 + signal when
// it was killed.
int RunProgram(const char* program, const std::vector<std::string>& args,
               const std::vector<std::pair<const char*, const char*>>& env = {});

// Difference of two angles in degrees, folded into [-180, 180].
double AngleDiff(double a, double b);

}  // namespace oxgeom_test
