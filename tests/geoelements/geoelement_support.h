// Shared by the graphic-element tests: servers, geodesic geometries, the
// three element classes, the recorded drawing, streams and error information.
#pragma once

#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/carto.h>
#include <zembra/geometry.h>

#include <cstdint>
#include <oxtest.h>

#include <string>
#include <vector>

#include "carto_test.h"

namespace geoelement_test {

using carto_test::Make;

// Registers the platform's servers and the geometry library once.
class GeoElementTest : public carto_test::CartoTest {
 protected:
  static void SetUpTestSuite();
};

// One row per element class.
struct ElementKind {
  const char* name;
  const CLSID* clsid;
  const wchar_t* progId;
  const wchar_t* prefix;  // of every error description
  bool ellipse, polyline;
};
const std::vector<ElementKind>& Kinds();

using XY = std::pair<double, double>;
CComPtr<ISpatialReference> System(LONG code);
LONG CodeOf(ISpatialReference* sr);  // 0 for none
LONG CodeOf(IGeometry* geometry);
CComPtr<IPoint> PointAt(double x, double y, ISpatialReference* sr);
// A GeoPolygon (ring closed here) or GeoPolyline of lon/lat vertices in WGS 84.
CComPtr<IGeometry> MakeGeoPolygon(const std::vector<XY>& ring, ISpatialReference* sr = nullptr);
CComPtr<IGeometry> MakeGeoPolyline(const std::vector<XY>& path, ISpatialReference* sr = nullptr);
CComPtr<IGeometry> MakeGeoEllipse(double lon, double lat, double axisX, double axisY, double rotation);
// A geodesic geometry that suits the element kind.
CComPtr<IGeometry> GeometryFor(const ElementKind& kind);

CComPtr<IElement> NewElement(const ElementKind& kind);
std::vector<XY> Vertices(IUnknown* geometry);

// What the element drew on a display of the given system, as the recorder
// summarises it: kind, vertex count and envelope (map units).
struct Drawing {
  std::string op;
  int points = 0;
  std::vector<double> envelope;
};
Drawing Drawn(IElement* element, ISpatialReference* sr);
// The shape the inner element shows, through the element's outline.
std::vector<XY> Outline(IElement* element);

using ox::test::ErrorRecord;
using ox::test::TakeError;
// The error text's description line ("\tDescription:\t...\n") as it stands.
std::wstring DescriptionOf(const ErrorRecord& error);

std::vector<uint8_t> Bytes(IStream* stream);
CComPtr<IStream> StreamOf(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Saved(IUnknown* object);
HRESULT LoadBytes(IUnknown* object, const std::vector<uint8_t>& bytes);

// Spherical mercator (EPSG:3857) by its formulas, as an oracle.
XY ToMercator(double lon, double lat);
XY FromMercator(double x, double y);
// How far (m) p lies off the geodesic a-b on WGS 84: the excess of the two
// distances through p over the direct one.
double OffGeodesic(XY a, XY b, XY p);

}  // namespace geoelement_test
