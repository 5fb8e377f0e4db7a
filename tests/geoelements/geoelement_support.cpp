/*
 * Turns coordinate lists into geodesic geometries, and turns what an element drew, outlined, saved
 * or reported as an error into plain values that tests can compare. Failed COM calls are mostly
 * reported with EXPECT, so a helper carries on after a failure and returns whatever it has by
 * then. The stream helpers form a round trip: saved bytes can be changed by a test and loaded into
 * another object. The mercator and geodesic functions at the end work from formulas and
 * GeographicLib alone, so they give expected values independent of the elements.
 */
#include "geoelement_support.h"

#include <oxtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace geoelement_test {

void GeoElementTest::SetUpTestSuite() {
  CartoTest::SetUpTestSuite();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OXGeometry"));
}

// Tests pick rows by index (0 polygon, 1 polyline, 2 ellipse), so the order matters. The static
// vector lives until the program ends, which lets callers keep pointers to its rows.
const std::vector<ElementKind>& Kinds() {
  static const std::vector<ElementKind> s_kinds = {
      {"polygon", &CLSID_GeoPolygonElement, L"OXGeometry.GeoPolygonElement", L"An error occurred while in ", false,
       false},
      {"polyline", &CLSID_GeoPolylineElement, L"OXGeometry.GeoPolylineElement", L"", false, true},
      {"ellipse", &CLSID_GeoEllipseElement, L"OXGeometry.GeoEllipseElement", L"An error occurred while in ", true,
       false},
  };
  return s_kinds;
}

CComPtr<ISpatialReference> System(LONG code) { return carto_test::SystemByCode(code); }

LONG CodeOf(ISpatialReference* sr) {
  LONG code = 0;
  CComQIPtr<ISpatialReferenceInfo> info(sr);
  if (info) {
    EXPECT_EQ(S_OK, info->get_FactoryCode(&code));
  }
  return code;
}

LONG CodeOf(IGeometry* geometry) {
  CComPtr<ISpatialReference> sr;
  EXPECT_EQ(S_OK, geometry->get_SpatialReference(&sr));
  return CodeOf(sr);
}

CComPtr<IPoint> PointAt(double x, double y, ISpatialReference* sr) {
  auto p = Make<IPoint>(CLSID_Point);
  EXPECT_EQ(S_OK, p->PutCoords(x, y));
  if (sr) {
    EXPECT_EQ(S_OK, p->putref_SpatialReference(sr));
  }
  return p;
}

namespace {
// Takes the points by value because closing a ring appends to them. A polygon needs at least one
// point, since front() is read.
CComPtr<IGeometry> Base(REFCLSID cls, std::vector<XY> pts, ISpatialReference* sr) {
  // Four corners become five points, the last equal to the first.
  if (cls == CLSID_Polygon) pts.push_back(pts.front());
  auto g = Make<IGeometry>(cls);
  std::vector<WKSPoint> w;
  for (auto [x, y] : pts) w.push_back({x, y});
  EXPECT_EQ(S_OK, CComQIPtr<IPointCollection>(g)->AddWKSPoints(LONG(w.size()), w.data()));
  // The temporary from System(4326) lives until the end of this full expression, so its raw
  // pointer is valid during the call.
  EXPECT_EQ(S_OK, g->putref_SpatialReference(sr ? sr : System(4326).p));
  return g;
}
}  // namespace

CComPtr<IGeometry> MakeGeoPolygon(const std::vector<XY>& ring, ISpatialReference* sr) {
  auto g = Make<IGeoPolygon>(CLSID_GeoPolygon);
  EXPECT_EQ(S_OK, g->put_Polygon(CComQIPtr<IPolygon>(Base(CLSID_Polygon, ring, sr))));
  return CComPtr<IGeometry>(CComQIPtr<IGeometry>(g));
}

CComPtr<IGeometry> MakeGeoPolyline(const std::vector<XY>& path, ISpatialReference* sr) {
  auto g = Make<IGeoPolyline>(CLSID_GeoPolyline);
  EXPECT_EQ(S_OK, g->put_Polyline(CComQIPtr<IPolyline>(Base(CLSID_Polyline, path, sr))));
  return CComPtr<IGeometry>(CComQIPtr<IGeometry>(g));
}

CComPtr<IGeometry> MakeGeoEllipse(double lon, double lat, double axisX, double axisY, double rotation) {
  auto e = Make<IGeoEllipse>(CLSID_GeoEllipse);
  EXPECT_EQ(S_OK, e->put_Origin(PointAt(lon, lat, System(4326))));
  EXPECT_EQ(S_OK, e->put_AxisX(axisX));
  EXPECT_EQ(S_OK, e->put_AxisY(axisY));
  EXPECT_EQ(S_OK, e->put_Rotation(rotation));
  EXPECT_EQ(S_OK, e->put_GeoEllipsePointCount(72));
  return CComPtr<IGeometry>(CComQIPtr<IGeometry>(e));
}

// Builds a new object from the same numbers on each call, so a test can call it again to get an
// equal geometry for comparison.
CComPtr<IGeometry> GeometryFor(const ElementKind& kind) {
  if (kind.ellipse) return MakeGeoEllipse(10, 50, 20000, 10000, 30);
  if (kind.polyline) return MakeGeoPolyline({{0, 40}, {10, 50}, {20, 45}});
  return MakeGeoPolygon({{0, 40}, {0, 50}, {15, 50}, {15, 40}});
}

CComPtr<IElement> NewElement(const ElementKind& kind) { return Make<IElement>(*kind.clsid); }

// An object that is null or has no point collection gives an empty list without a test failure.
std::vector<XY> Vertices(IUnknown* geometry) {
  std::vector<XY> out;
  CComQIPtr<IPointCollection> pc(geometry);
  LONG n = 0;
  if (!pc || FAILED(pc->get_PointCount(&n))) return out;
  std::vector<WKSPoint> w(size_t(n > 0 ? n : 0));
  if (n > 0) {
    EXPECT_EQ(S_OK, pc->QueryWKSPoints(0, n, w.data()));
  }
  for (auto& p : w) out.push_back({p.X, p.Y});
  return out;
}

// Searches the recorded operations from the last one backwards and reports the latest polygon or
// polyline. If there is none, the result keeps its defaults: empty op, 0 points, empty envelope.
Drawing Drawn(IElement* element, ISpatialReference* sr) {
  Drawing out;
  auto display = carto_test::MakeDisplay(-2e7, -2e7, 2e7, 2e7, 400, 400, sr);
  EXPECT_EQ(S_OK, element->Draw(display, nullptr));
  auto records = carto_test::Records(display);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    std::string op = carto_test::JsonField(*it, "op");
    if (op != "\"polygon\"" && op != "\"polyline\"") continue;
    // The field still carries its JSON quotes, so the 9 characters of "polygon" with quotes are
    // cut to the 7 inside.
    out.op = op.substr(1, op.size() - 2);
    std::string geometry = carto_test::JsonField(*it, "geometry");
    out.points = std::atoi(carto_test::JsonField(geometry, "points").c_str());
    out.envelope = carto_test::Numbers(carto_test::JsonField(geometry, "envelope"));
    break;
  }
  return out;
}

std::vector<XY> Outline(IElement* element) {
  auto display = carto_test::MakeDisplay(-2e7, -2e7, 2e7, 2e7, 400, 400);
  auto outline = Make<IPolygon>(CLSID_Polygon);
  EXPECT_EQ(S_OK, element->QueryOutline(display, outline));
  return Vertices(outline);
}

std::wstring DescriptionOf(const ErrorRecord& error) {
  const std::wstring tag = L"\tDescription:\t";
  size_t at = error.description.find(tag);
  if (at == std::wstring::npos) return {};
  at += tag.size();
  // Without a closing newline, find gives npos and the count becomes huge, so substr returns the
  // rest of the text.
  return error.description.substr(at, error.description.find(L'\n', at) - at);
}

std::vector<uint8_t> Bytes(IStream* stream) {
  STATSTG st{};
  EXPECT_EQ(S_OK, stream->Stat(&st, STATFLAG_NONAME));
  LARGE_INTEGER zero{};
  // A stream that was just written stands at its end, so it must be rewound or the read would get
  // nothing.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<uint8_t> bytes(size_t(st.cbSize.QuadPart));
  ULONG read = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, stream->Read(bytes.data(), ULONG(bytes.size()), &read));
  }
  return bytes;
}

CComPtr<IStream> StreamOf(const std::vector<uint8_t>& bytes) {
  CComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  ULONG written = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, s->Write(bytes.data(), ULONG(bytes.size()), &written));
  }
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

std::vector<uint8_t> Saved(IUnknown* object) {
  CComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(object)->Save(s, TRUE));
  return Bytes(s);
}

// Hands back the HRESULT unchecked, so tests can also load damaged bytes and expect a failure.
HRESULT LoadBytes(IUnknown* object, const std::vector<uint8_t>& bytes) {
  return CComQIPtr<IPersistStream>(object)->Load(StreamOf(bytes));
}

namespace {
constexpr double kRadius = 6378137.0;
constexpr double kDeg = M_PI / 180;
}  // namespace

// Longitude 180 gives x of about 20037508, and latitude 0 gives y = 0 because tan(pi/4) is 1. y
// grows without bound towards the poles.
XY ToMercator(double lon, double lat) {
  return {kRadius * lon * kDeg, kRadius * std::log(std::tan(M_PI / 4 + lat * kDeg / 2))};
}

XY FromMercator(double x, double y) { return {x / kRadius / kDeg, std::atan(std::sinh(y / kRadius)) / kDeg}; }

// Pairs hold longitude first while GeographicLib takes latitude first, hence second before first.
// The excess grows with the square of the sideways offset: 1 m aside from the middle of a 1000 m
// line gives about 0.002 m. A point beyond either end also gives a positive result.
double OffGeodesic(XY a, XY b, XY p) {
  const auto& g = GeographicLib::Geodesic::WGS84();
  double ab = 0, ap = 0, pb = 0;
  g.Inverse(a.second, a.first, b.second, b.first, ab);
  g.Inverse(a.second, a.first, p.second, p.first, ap);
  g.Inverse(p.second, p.first, b.second, b.first, pb);
  return ap + pb - ab;
}

}  // namespace geoelement_test
