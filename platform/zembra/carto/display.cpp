// The display (records every call and paints with Cairo) and its transformation.
#include "display.h"

#include <oxrt/atomic_file.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

using vcarto::kDotsPerInch;
// Divided by kDotsPerInch, this gives the width of one screen dot in metres, the yardstick for
// both scale methods below.
constexpr double kMetersPerInch = 0.0254;
// Stands in as the semi-major axis when a geographic system yields no usable datum or spheroid.
constexpr double kEarthRadius = 6378137.0;

// Handles of live displays.
std::mutex g_handleLock;
// The map is built on first use, so it does not depend on the order in which globals are
// initialised. Hold g_handleLock for every access, and for g_nextHandle too. The pointers are not
// counted references.
std::map<OLE_HANDLE, CoDisplay*>& Handles() {
  static std::map<OLE_HANDLE, CoDisplay*> handles;
  return handles;
}
OLE_HANDLE g_nextHandle = 0x100;

// The names go into the JSON records unescaped, so they must stay free of quotes and backslashes.
const char* TypeName(veskGeometryType t) {
  switch (t) {
    case veskGeometryPoint: return "point";
    case veskGeometryMultipoint: return "multipoint";
    case veskGeometryPolyline: return "polyline";
    case veskGeometryPolygon: return "polygon";
    case veskGeometryEnvelope: return "envelope";
    case veskGeometryPath: return "path";
    case veskGeometryRing: return "ring";
    case veskGeometryLine: return "line";
    default: return "other";
  }
}

// Vertices of one part (path, ring, segment) in map units.
HRESULT PartPoints(IUnknown* part, vcarto::DevicePart* out) {
  CComQIPtr<IPointCollection> pc(part);
  if (pc) {
    LONG n = 0;
    HRESULT hr = pc->get_PointCount(&n);
    if (FAILED(hr)) return hr;
    std::vector<WKSPoint> pts(size_t(n > 0 ? n : 0));
    if (n > 0) {
      hr = pc->QueryWKSPoints(0, n, pts.data());
      if (FAILED(hr)) return hr;
    }
    for (const WKSPoint& p : pts) out->points.emplace_back(p.X, p.Y);
    return S_OK;
  }
  CComQIPtr<ICurve> curve(part);
  if (curve) {
    CComPtr<IPoint> a, b;
    HRESULT hr = curve->get_FromPoint(&a);
    if (SUCCEEDED(hr)) hr = curve->get_ToPoint(&b);
    if (FAILED(hr)) return hr;
    double x = 0, y = 0;
    a->QueryCoords(&x, &y);
    out->points.emplace_back(x, y);
    b->QueryCoords(&x, &y);
    out->points.emplace_back(x, y);
    return S_OK;
  }
  return E_INVALIDARG;
}

// The geometry's parts in map units.
HRESULT MapParts(IGeometry* g, vcarto::DeviceGeometry* out) {
  veskGeometryType t = veskGeometryNull;
  HRESULT hr = g->get_GeometryType(&t);
  if (FAILED(hr)) return hr;
  out->type = t;
  out->parts.clear();
  VARIANT_BOOL empty = VARIANT_FALSE;
  g->get_IsEmpty(&empty);
  if (empty) return S_OK;
  if (t == veskGeometryPoint) {
    CComQIPtr<IPoint> p(g);
    if (!p) return E_INVALIDARG;
    double x = 0, y = 0;
    p->QueryCoords(&x, &y);
    out->parts.push_back({{{x, y}}});
    return S_OK;
  }
  if (t == veskGeometryEnvelope) {
    CComQIPtr<IEnvelope> e(g);
    if (!e) return E_INVALIDARG;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    e->QueryCoords(&x0, &y0, &x1, &y1);
    // Five vertices, with the first repeated to close the outline, so that an envelope can
    // afterwards be treated as a polygon.
    out->parts.push_back({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}});
    return S_OK;
  }
  // Each point becomes a part of its own, so three points give three parts of one vertex and are
  // not taken for a connected line.
  if (t == veskGeometryMultipoint) {
    vcarto::DevicePart all;
    hr = PartPoints(g, &all);
    if (FAILED(hr)) return hr;
    for (auto& p : all.points) out->parts.push_back({{p}});
    return S_OK;
  }
  CComQIPtr<IGeometryCollection> gc(g);
  if (gc && (t == veskGeometryPolyline || t == veskGeometryPolygon)) {
    LONG n = 0;
    gc->get_GeometryCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IGeometry> part;
      hr = gc->get_Geometry(i, &part);
      if (FAILED(hr)) return hr;
      vcarto::DevicePart dp;
      hr = PartPoints(part, &dp);
      if (FAILED(hr)) return hr;
      out->parts.push_back(std::move(dp));
    }
    return S_OK;
  }
  // What is left, such as a single path, ring or line, becomes one part. Types that offer neither
  // points nor a curve are refused by PartPoints.
  vcarto::DevicePart dp;
  hr = PartPoints(g, &dp);
  if (FAILED(hr)) return hr;
  out->parts.push_back(std::move(dp));
  return S_OK;
}

// Decides whether a shape can be drawn without projecting it. A missing reference on either side
// counts as the same, so shapes with no system are taken to be in the display's own. The WKT texts
// are compared only if IClone is missing or its comparison fails.
bool SameReference(ISpatialReference* a, ISpatialReference* b) {
  if (a == nullptr || b == nullptr || a == b) return true;
  CComQIPtr<IClone> ca(a), cb(b);
  if (ca && cb) {
    VARIANT_BOOL eq = VARIANT_FALSE;
    if (SUCCEEDED(ca->IsEqual(cb, &eq))) return eq != VARIANT_FALSE;
  }
  CComBSTR wa, wb;
  a->get_WKT(&wa);
  b->get_WKT(&wb);
  return vcarto::FromBSTR(wa) == vcarto::FromBSTR(wb);
}

// {"type":..,"parts":..,"points":..,"envelope":[..]} plus "xy" for a single point.
std::string Summary(const vcarto::DeviceGeometry& g) {
  size_t count = 0;
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const auto& part : g.parts) {
    for (const auto& [x, y] : part.points) {
      ++count;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  std::string s = "{\"type\":\"" + std::string(TypeName(g.type)) + "\",\"parts\":" + std::to_string(g.parts.size()) +
                  ",\"points\":" + std::to_string(count);
  // With no points the limits are still infinite, which JSON cannot express, so the envelope is
  // left out.
  if (count) {
    s += ",\"envelope\":[" + vcarto::JsonNumber(x0) + "," + vcarto::JsonNumber(y0) + "," + vcarto::JsonNumber(x1) +
         "," + vcarto::JsonNumber(y1) + "]";
  }
  // With one point the minimum is the point itself: (3, 4) gives the envelope 3, 4, 3, 4 and the
  // xy pair 3, 4.
  if (count == 1) {
    s += ",\"xy\":[" + vcarto::JsonNumber(x0) + "," + vcarto::JsonNumber(y0) + "]";
  }
  return s + "}";
}

}  // namespace

namespace vcarto {

// Returns null for a handle that is unknown or whose display has gone. No reference is added, so
// the caller must not release the pointer, and it is valid only while someone else keeps the
// display alive.
CoDisplay* DisplayFromHandle(OLE_HANDLE h) {
  std::lock_guard lock(g_handleLock);
  auto it = Handles().find(h);
  return it == Handles().end() ? nullptr : it->second;
}

}  // namespace vcarto

// ---------------------------------------------------------------------------
// CoDisplayTransformation

double CoDisplayTransformation::MetersPerUnit() const {
  // Ground length of one map unit, the basis of the scale. Without a system, or with one whose
  // unit cannot be read, a unit counts as one metre.
  if (!m_sr) return 1.0;
  CComQIPtr<IProjectedCoordinateSystem> pcs(m_sr);
  if (pcs) {
    CComPtr<ILinearUnit> u;
    double m = 1.0;
    if (SUCCEEDED(pcs->get_CoordinateUnit(&u)) && u && SUCCEEDED(u->get_MetersPerUnit(&m)) && m > 0) return m;
    return 1.0;
  }
  CComQIPtr<IGeographicCoordinateSystem> gcs(m_sr);
  if (gcs) {
    // Axis and flattening are taken from the spheroid only if they are plausible; otherwise the
    // defaults describe a sphere of kEarthRadius.
    double a = kEarthRadius, f = 0;
    CComPtr<IDatum> datum;
    CComPtr<ISpheroid> sph;
    double axis = 0, flattening = 0;
    if (SUCCEEDED(gcs->get_Datum(&datum)) && datum && SUCCEEDED(datum->get_Spheroid(&sph)) && sph &&
        SUCCEEDED(sph->get_SemiMajorAxis(&axis)) && axis > 0) {
      a = axis;
      if (SUCCEEDED(sph->get_Flattening(&flattening)) && flattening >= 0 && flattening < 1) f = flattening;
    }
    CComPtr<IAngularUnit> u;
    double r = M_PI / 180.0;
    if (SUCCEEDED(gcs->get_CoordinateUnit(&u)) && u) u->get_RadiansPerUnit(&r);
    // A unit of longitude along the parallel through the view's centre,
    // whose radius shrinks towards the poles.
    const double lat = std::clamp((m_ymin + m_ymax) / 2 * r, -M_PI / 2, M_PI / 2);
    // The radius of the parallel at this latitude on the ellipsoid is a * c / sqrt(1 - e2 * s *
    // s). On the default sphere a degree at latitude 60 is about 111319 * 0.5 = 55660 metres.
    const double e2 = f * (2 - f), s = std::sin(lat), c = std::cos(lat);
    // The cosine of the rounded value of pi/2 is tiny but not zero, hence a threshold in place of
    // a test for zero. The result 0 makes put_ScaleRatio refuse the view.
    if (!(c > 1e-12)) return 0;  // a pole
    return r * a * c / std::sqrt(1 - e2 * s * s);
  }
  return 1.0;
}

// Takes the smaller of the two ratios so that the whole visible extent fits and both axes share
// one scale. A frame of 800 by 600 over 100 by 100 units offers 8 and 6 and uses 6. A side without
// length does not limit the result; if neither does, the answer is 1, which keeps the divisions in
// ToMap and FromPoints defined.
double CoDisplayTransformation::PixelsPerUnit() const {
  double w = m_xmax - m_xmin, h = m_ymax - m_ymin;
  double sx = w > 0 ? double(m_width) / w : HUGE_VAL;
  double sy = h > 0 ? double(m_height) / h : HUGE_VAL;
  double s = std::min(sx, sy);
  return std::isfinite(s) ? s : 1.0;
}

// Centre maps to centre, and y is flipped because device rows grow downwards. With 800 by 600
// pixels over 0..100 each way (6 pixels per unit), map point (0, 0) lands at 400 - 50 * 6 = 100
// and 300 + 50 * 6 = 600.
void CoDisplayTransformation::ToDevice(double x, double y, double* dx, double* dy) const {
  double s = PixelsPerUnit();
  *dx = m_width / 2.0 + (x - (m_xmin + m_xmax) / 2) * s;
  *dy = m_height / 2.0 - (y - (m_ymin + m_ymax) / 2) * s;
}

// Exact inverse of ToDevice, apart from rounding; the two must be changed together.
void CoDisplayTransformation::ToMap(double dx, double dy, double* x, double* y) const {
  double s = PixelsPerUnit();
  *x = (m_xmin + m_xmax) / 2 + (dx - m_width / 2.0) / s;
  *y = (m_ymin + m_ymax) / 2 - (dy - m_height / 2.0) / s;
}

// The caller owns the returned envelope, which carries the transformation's spatial reference if
// there is one.
HRESULT CoDisplayTransformation::MakeEnvelope(double xmin, double ymin, double xmax, double ymax, IEnvelope** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CComPtr<IEnvelope> e;
  HRESULT hr = e.CoCreateInstance(CLSID_Envelope);
  if (FAILED(hr)) return hr;
  hr = e->PutCoords(xmin, ymin, xmax, ymax);
  if (FAILED(hr)) return hr;
  if (m_sr) e->putref_SpatialReference(m_sr);
  *out = e.Detach();
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::TransformPoints(veskTransformDirection direction, LONG Count, WKSPoint* Points) {
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && Points == nullptr) return E_POINTER;
  for (LONG i = 0; i < Count; ++i) {
    WKSPoint& p = Points[i];
    if (direction == veskTransformForward) {
      // Input and output are the same fields. This works because ToDevice and ToMap take their
      // coordinates by value, so writing x does not disturb the calculation of y.
      ToDevice(p.X, p.Y, &p.X, &p.Y);
    } else {
      ToMap(p.X, p.Y, &p.X, &p.Y);
    }
  }
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::get_VisibleBounds(IEnvelope** VisibleBounds) {
  return MakeEnvelope(m_xmin, m_ymin, m_xmax, m_ymax, VisibleBounds);
}

STDMETHODIMP CoDisplayTransformation::put_VisibleBounds(IEnvelope* VisibleBounds) {
  if (VisibleBounds == nullptr) return E_POINTER;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  HRESULT hr = VisibleBounds->QueryCoords(&x0, &y0, &x1, &y1);
  if (FAILED(hr)) return hr;
  // Written as negated comparisons so that NaN is refused as well. The differences must be finite,
  // which also rules out infinite corners. Nothing is stored until the test has passed.
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) {
    return vcarto::ReportError(CLSID_DisplayTransformation, L"The visible bounds must have a width and a height.",
                               E_INVALIDARG);
  }
  m_xmin = x0;
  m_ymin = y0;
  m_xmax = x1;
  m_ymax = y1;
  m_hasBounds = true;
  // Zero means that no scale was asked for, so get_ScaleRatio works it out from the bounds again.
  // Whatever changes the bounds, the frame or the system has to clear it like this.
  m_scale = 0;
  return S_OK;
}

// The extent that really fills the frame, which is wider or taller than the visible bounds if the
// shapes differ. For 0..100 each way in 800 by 600 pixels, x runs from about -16.7 to 116.7 and y
// stays 0..100.
STDMETHODIMP CoDisplayTransformation::get_FittedBounds(IEnvelope** FittedBounds) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ToMap(0, double(m_height), &x0, &y0);
  ToMap(double(m_width), 0, &x1, &y1);
  return MakeEnvelope(x0, y0, x1, y1, FittedBounds);
}

STDMETHODIMP CoDisplayTransformation::get_Bounds(IEnvelope** Bounds) {
  // Until full bounds have been set, the visible bounds stand in for them.
  if (!m_hasFullBounds) return MakeEnvelope(m_xmin, m_ymin, m_xmax, m_ymax, Bounds);
  return MakeEnvelope(m_bxmin, m_bymin, m_bxmax, m_bymax, Bounds);
}

STDMETHODIMP CoDisplayTransformation::put_Bounds(IEnvelope* Bounds) {
  if (Bounds == nullptr) return E_POINTER;
  HRESULT hr = Bounds->QueryCoords(&m_bxmin, &m_bymin, &m_bxmax, &m_bymax);
  if (SUCCEEDED(hr)) m_hasFullBounds = true;
  return hr;
}

STDMETHODIMP CoDisplayTransformation::get_ScaleRatio(double* ScaleRatio) {
  if (ScaleRatio == nullptr) return E_POINTER;
  // Returns the requested scale as it was given, so a caller reads back the same number without
  // rounding from the trip through the bounds.
  if (m_scale > 0) {
    *ScaleRatio = m_scale;
    return S_OK;
  }
  double metersPerPixel = MetersPerUnit() / PixelsPerUnit();
  *ScaleRatio = metersPerPixel / (kMetersPerInch / kDotsPerInch);
  return S_OK;
}

// Turns the scale into pixels per unit and then resizes the visible bounds around their centre to
// match the frame exactly. Keeping the centre matters for geographic systems, where MetersPerUnit
// depends on the middle latitude: it stays valid for the new bounds. At 2 pixels per unit a frame
// of 800 by 600 covers 400 by 300 units.
STDMETHODIMP CoDisplayTransformation::put_ScaleRatio(double ScaleRatio) {
  if (!(ScaleRatio > 0) || !std::isfinite(ScaleRatio)) {
    return vcarto::ReportError(CLSID_DisplayTransformation, L"The scale must be a positive number.", E_INVALIDARG);
  }
  double s = MetersPerUnit() / (ScaleRatio * kMetersPerInch / kDotsPerInch);  // pixels per unit
  if (!(s > 0) || !std::isfinite(m_width / s) || !std::isfinite(m_height / s)) {
    // At a pole a parallel has no length: no east-west scale to show there.
    return vcarto::ReportError(CLSID_DisplayTransformation, L"No scale can be shown in a view centred on a pole.",
                               E_INVALIDARG);
  }
  double cx = (m_xmin + m_xmax) / 2, cy = (m_ymin + m_ymax) / 2;
  double hw = m_width / s / 2, hh = m_height / s / 2;
  m_xmin = cx - hw;
  m_xmax = cx + hw;
  m_ymin = cy - hh;
  m_ymax = cy + hh;
  m_hasBounds = true;
  m_scale = ScaleRatio;
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::get_Resolution(double* DotsPerInch) {
  return vcarto::ValueOut(kDotsPerInch, DotsPerInch);
}

STDMETHODIMP CoDisplayTransformation::QueryDeviceFrame(LONG* Width, LONG* Height) {
  if (Width == nullptr || Height == nullptr) return E_POINTER;
  *Width = m_width;
  *Height = m_height;
  return S_OK;
}

// Only the frame changes; the visible bounds are kept and are fitted anew by PixelsPerUnit. Both
// limits are inclusive, and the image surface is resized later, when Canvas is next called.
STDMETHODIMP CoDisplayTransformation::PutDeviceFrame(LONG Width, LONG Height) {
  if (Width <= 0 || Height <= 0 || Width > 20000 || Height > 20000) {
    return vcarto::ReportError(CLSID_DisplayTransformation, L"The device frame must be 1 to 20000 pixels each way.",
                               E_INVALIDARG);
  }
  m_width = Width;
  m_height = Height;
  m_scale = 0;
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::get_SpatialReference(ISpatialReference** SpatialReference) {
  return vcarto::CopyOut(m_sr.p, SpatialReference);
}

STDMETHODIMP CoDisplayTransformation::putref_SpatialReference(ISpatialReference* SpatialReference) {
  m_sr = SpatialReference;
  // The same bounds mean a different ground length in another system, so a stored scale no longer
  // holds. The bounds themselves are not projected.
  m_scale = 0;
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::FromMapPoint(IPoint* MapPoint, double* X, double* Y) {
  if (MapPoint == nullptr || X == nullptr || Y == nullptr) return E_POINTER;
  double x = 0, y = 0;
  HRESULT hr = MapPoint->QueryCoords(&x, &y);
  if (FAILED(hr)) return hr;
  ToDevice(x, y, X, Y);
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::ToMapPoint(double X, double Y, IPoint** MapPoint) {
  if (MapPoint == nullptr) return E_POINTER;
  *MapPoint = nullptr;
  CComPtr<IPoint> p;
  HRESULT hr = p.CoCreateInstance(CLSID_Point);
  if (FAILED(hr)) return hr;
  double x = 0, y = 0;
  ToMap(X, Y, &x, &y);
  p->PutCoords(x, y);
  if (m_sr) p->putref_SpatialReference(m_sr);
  *MapPoint = p.Detach();
  return S_OK;
}

// Converts a length in points to pixels and then to map units. At 6 pixels per unit, 12 points
// cover 12 * kPixelsPerPoint pixels, or 2 * kPixelsPerPoint map units. ToPoints is the reverse.
STDMETHODIMP CoDisplayTransformation::FromPoints(double Points, double* MapDistance) {
  if (MapDistance == nullptr) return E_POINTER;
  *MapDistance = Points * vcarto::kPixelsPerPoint / PixelsPerUnit();
  return S_OK;
}

STDMETHODIMP CoDisplayTransformation::ToPoints(double MapDistance, double* Points) {
  if (Points == nullptr) return E_POINTER;
  *Points = MapDistance * PixelsPerUnit() / vcarto::kPixelsPerPoint;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CoDisplay

HRESULT CoDisplay::FinalConstruct() {
  // Registers the display so that DisplayFromHandle can find it from the number that get_hDC gives
  // out. The lock covers both taking the number and storing the pointer, so two displays created
  // at once get different handles.
  std::lock_guard lock(g_handleLock);
  m_handle = g_nextHandle++;
  Handles()[m_handle] = this;
  return S_OK;
}

void CoDisplay::FinalRelease() {
  {
    // The entry goes first, so a lookup can no longer find the display while its drawing objects
    // are being destroyed. The inner block releases the lock before that work starts.
    std::lock_guard lock(g_handleLock);
    Handles().erase(m_handle);
  }
  if (m_cr) cairo_destroy(m_cr);
  if (m_surface) cairo_surface_destroy(m_surface);
  m_cr = nullptr;
  m_surface = nullptr;
}

// The rest must be finished JSON members without a leading comma, and the operation a plain word,
// since neither is escaped here. The sequence number equals the record's index and so starts at 0
// again after Clear.
void CoDisplay::Record(const std::string& op, const std::string& rest) {
  if (!m_recording) return;
  std::string line = "{\"seq\":" + std::to_string(m_records.size()) +
                     ",\"group\":" + vcarto::JsonString(vcarto::Utf8(m_group)) + ",\"op\":\"" + op + "\"";
  if (!rest.empty()) line += "," + rest;
  line += "}";
  m_records.push_back(std::move(line));
}

// Returns the drawing context, creating it on demand, or null if there is no transformation or no
// usable frame size. Callers should fetch it anew for each operation: when the frame size has
// changed, the old context is destroyed, its picture is lost and a white image takes its place.
cairo_t* CoDisplay::Canvas() {
  if (!m_transform) return nullptr;
  LONG w = 0, h = 0;
  if (FAILED(m_transform->QueryDeviceFrame(&w, &h)) || w <= 0 || h <= 0) return nullptr;
  if (m_surface && (cairo_image_surface_get_width(m_surface) != w || cairo_image_surface_get_height(m_surface) != h)) {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
    m_cr = nullptr;
    m_surface = nullptr;
  }
  if (!m_surface) {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(w), int(h));
    m_cr = cairo_create(m_surface);
    cairo_set_source_rgb(m_cr, 1, 1, 1);
    cairo_paint(m_cr);
  }
  return m_cr;
}

STDMETHODIMP CoDisplay::get_hDC(OLE_HANDLE* hDC) { return vcarto::ValueOut(m_handle, hDC); }

STDMETHODIMP CoDisplay::get_DisplayTransformation(IDisplayTransformation** Transformation) {
  HRESULT hr = vcarto::CopyOut(m_transform.p, Transformation);
  if (FAILED(hr)) return hr;
  // S_FALSE still passes SUCCEEDED, so callers have to check the pointer as well.
  return m_transform ? S_OK : S_FALSE;
}

STDMETHODIMP CoDisplay::putref_DisplayTransformation(IDisplayTransformation* Transformation) {
  m_transform = Transformation;
  return S_OK;
}

STDMETHODIMP CoDisplay::StartDrawing(OLE_HANDLE /*hDC*/, SHORT cacheID) {
  Record("startDrawing", "\"cache\":" + std::to_string(cacheID));
  // Called for its effect alone: the image exists at the right size from the start. A picture
  // already there at that size is kept, not erased.
  Canvas();
  return S_OK;
}

STDMETHODIMP CoDisplay::FinishDrawing() {
  Record("finishDrawing", "");
  if (m_surface) cairo_surface_flush(m_surface);
  return S_OK;
}

STDMETHODIMP CoDisplay::SetSymbol(ISymbol* Symbol) {
  m_symbol = Symbol;
  // The test repeats the one in Record to avoid describing the symbol when nobody will read the
  // text.
  if (m_recording) Record("setSymbol", "\"symbol\":" + vcarto::DescribeSymbol(Symbol));
  return S_OK;
}

// Prepares a shape for painting in a fixed order: project if needed, split into parts, check the
// type against the wanted one, fit to the system's frame, then convert to pixels. The steps before
// the last work in map units. The wanted type veskGeometryNull accepts anything. The two JSON
// texts describe the shape before and after the conversion to pixels, and mapJson is filled only
// while recording.
HRESULT CoDisplay::ToDeviceGeometry(IGeometry* g, veskGeometryType want, vcarto::DeviceGeometry* dev,
                                    std::string* mapJson, std::string* devJson) {
  CComPtr<IGeometry> geom(g);
  if (m_transform) {
    CComPtr<ISpatialReference> target, own;
    m_transform->get_SpatialReference(&target);
    g->get_SpatialReference(&own);
    if (!SameReference(target, own)) {
      // Project changes the object it is called on, so it runs on a clone and the caller's shape
      // stays as it was.
      CComQIPtr<IClone> c(g);
      CComPtr<IClone> copy;
      if (!c || FAILED(c->Clone(&copy))) return E_FAIL;
      geom.Release();
      copy->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(&geom));
      HRESULT hr = geom ? geom->Project(target) : E_NOINTERFACE;
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = MapParts(geom, dev);
  if (FAILED(hr)) return hr;
  // An envelope already has a closed outline from MapParts, so only its type has to change. This
  // applies only when a polygon is wanted; an envelope asked for as a polyline is refused below.
  if (want == veskGeometryPolygon && dev->type == veskGeometryEnvelope) dev->type = veskGeometryPolygon;
  if (want != veskGeometryNull && dev->type != want) {
    // A curve drawn as a polyline, a ring as a polygon.
    bool ok = (want == veskGeometryPolyline && (dev->type == veskGeometryPath || dev->type == veskGeometryLine ||
                                                dev->type == veskGeometryPolygon || dev->type == veskGeometryRing)) ||
              (want == veskGeometryPolygon && dev->type == veskGeometryRing) ||
              (want == veskGeometryMultipoint && dev->type == veskGeometryPoint);
    if (!ok) return E_INVALIDARG;
    dev->type = want;
  }
  // Across the antimeridian and past the valid latitudes of a world-wide
  // system, shapes are drawn as that system shows the world.
  if (m_transform && (dev->type == veskGeometryPolygon || dev->type == veskGeometryPolyline)) {
    CComPtr<ISpatialReference> system;
    m_transform->get_SpatialReference(&system);
    // The frame is looked up again only when the transformation holds a different system object.
    // Holding that object in m_frameSystem keeps its address from being reused by another one and
    // mistaken for it.
    if (system != m_frameSystem) {
      m_frame = vcarto::SystemFrame::For(system);
      m_frameSystem = system;
    }
    if (m_frame) m_frame->Fit(dev);
  }
  if (m_recording) *mapJson = Summary(*dev);
  // The parts stay in map units here. Nothing is painted with them, because Canvas also returns
  // null without a transformation.
  if (!m_transform) {
    *devJson = "null";
    return S_OK;
  }
  for (auto& part : dev->parts) {
    std::vector<WKSPoint> pts;
    pts.reserve(part.points.size());
    for (auto& [x, y] : part.points) pts.push_back({x, y});
    if (!pts.empty()) m_transform->TransformPoints(veskTransformForward, LONG(pts.size()), pts.data());
    for (size_t i = 0; i < pts.size(); ++i) part.points[i] = {pts[i].X, pts[i].Y};
  }
  if (m_recording) *devJson = Summary(*dev);
  return S_OK;
}

HRESULT CoDisplay::DrawShapeWith(ISymbol* symbol, const char* op, IGeometry* g, veskGeometryType want) {
  if (g == nullptr) return E_POINTER;
  vcarto::DeviceGeometry dev;
  std::string mapJson, devJson;
  HRESULT hr = ToDeviceGeometry(g, want, &dev, &mapJson, &devJson);
  if (FAILED(hr)) {
    // A failed draw is recorded too, with the HRESULT as a signed decimal: E_INVALIDARG appears as
    // -2147024809.
    Record(op, "\"error\":" + std::to_string(hr));
    return hr;
  }
  if (m_recording)
    Record(op, "\"symbol\":" + vcarto::DescribeSymbol(symbol) + ",\"geometry\":" + mapJson + ",\"device\":" + devJson);
  cairo_t* cr = Canvas();
  // An empty shape is recorded and succeeds but reaches no painter. Save and restore keep the
  // symbol's colours, line widths and clips from leaking into the next draw.
  if (cr && symbol && !dev.parts.empty()) {
    cairo_save(cr);
    vcarto::PaintWithSymbol(symbol, cr, dev);
    cairo_restore(cr);
  }
  return S_OK;
}

HRESULT CoDisplay::DrawShape(const char* op, IGeometry* g, veskGeometryType want) {
  return DrawShapeWith(m_symbol, op, g, want);
}

// Draws with a given symbol and leaves m_symbol alone, choosing the operation from the shape's
// type. Paths and lines take the default branch; a type that cannot be drawn as a polyline ends
// there as well and is refused in ToDeviceGeometry.
HRESULT CoDisplay::DrawWith(ISymbol* symbol, IGeometry* g) {
  if (g == nullptr) return E_POINTER;
  veskGeometryType t = veskGeometryNull;
  g->get_GeometryType(&t);
  switch (t) {
    case veskGeometryPoint: return DrawShapeWith(symbol, "point", g, veskGeometryPoint);
    case veskGeometryMultipoint: return DrawShapeWith(symbol, "multipoint", g, veskGeometryMultipoint);
    case veskGeometryPolygon:
    case veskGeometryEnvelope:
    case veskGeometryRing: return DrawShapeWith(symbol, "polygon", g, veskGeometryPolygon);
    default: return DrawShapeWith(symbol, "polyline", g, veskGeometryPolyline);
  }
}

STDMETHODIMP CoDisplay::DrawPoint(IGeometry* Point) { return DrawShape("point", Point, veskGeometryPoint); }

STDMETHODIMP CoDisplay::DrawMultipoint(IGeometry* Multipoint) {
  return DrawShape("multipoint", Multipoint, veskGeometryMultipoint);
}

STDMETHODIMP CoDisplay::DrawPolyline(IGeometry* Polyline) {
  return DrawShape("polyline", Polyline, veskGeometryPolyline);
}

STDMETHODIMP CoDisplay::DrawPolygon(IGeometry* Polygon) { return DrawShape("polygon", Polygon, veskGeometryPolygon); }

STDMETHODIMP CoDisplay::DrawRectangle(IEnvelope* Rectangle) {
  // Drawn and summarised as a polygon; only the name of the operation in the record tells it
  // apart.
  return DrawShape("rectangle", Rectangle, veskGeometryPolygon);
}

STDMETHODIMP CoDisplay::DrawText(IGeometry* Shape, BSTR Text) { return DrawTextWith(m_symbol, Shape, Text); }

HRESULT CoDisplay::DrawTextWith(ISymbol* symbol, IGeometry* Shape, BSTR Text) {
  if (Shape == nullptr) return E_POINTER;
  // The anchor: the point itself, else the centre of the envelope.
  CComPtr<IPoint> anchor;
  CComQIPtr<IPoint> pt(Shape);
  if (pt) {
    anchor = pt;
  } else {
    CComPtr<IEnvelope> env;
    HRESULT hr = Shape->get_Envelope(&env);
    if (FAILED(hr)) return hr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    env->QueryCoords(&x0, &y0, &x1, &y1);
    hr = anchor.CoCreateInstance(CLSID_Point);
    if (FAILED(hr)) return hr;
    anchor->PutCoords((x0 + x1) / 2, (y0 + y1) / 2);
    CComPtr<ISpatialReference> sr;
    Shape->get_SpatialReference(&sr);
    // The computed centre is in the shape's own system, so it needs that reference for
    // ToDeviceGeometry to project it correctly.
    if (sr) anchor->putref_SpatialReference(sr);
  }
  vcarto::DeviceGeometry dev;
  std::string mapJson, devJson;
  HRESULT hr = ToDeviceGeometry(anchor, veskGeometryPoint, &dev, &mapJson, &devJson);
  std::wstring text = vcarto::FromBSTR(Text);
  // Stays empty while recording is off. The members appended later then start with a comma, which
  // does no harm because Record drops the whole line.
  std::string rest;
  if (m_recording)
    rest = "\"symbol\":" + vcarto::DescribeSymbol(symbol) + ",\"text\":" + vcarto::JsonString(vcarto::Utf8(text));
  // An empty point passes ToDeviceGeometry with no parts. It is turned into an error here, before
  // parts[0] is read below.
  if (FAILED(hr) || dev.parts.empty()) {
    Record("text", rest + ",\"error\":" + std::to_string(FAILED(hr) ? hr : E_INVALIDARG));
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  CComQIPtr<ICartoSymbolImpl> impl(symbol);
  double box[4] = {0, 0, 0, 0};
  double w = 0, h = 0;
  cairo_t* cr = Canvas();
  bool drawn = false;
  // Without a transformation the anchor is still in map units and would be meaningless as a pixel
  // position, so the text is recorded but not painted.
  if (impl && m_transform) {
    auto [x, y] = dev.parts[0].points[0];
    if (cr) cairo_save(cr);
    drawn = impl->PaintText(cr, x, y, text, box, &w, &h);
    if (cr) cairo_restore(cr);
  }
  rest += ",\"geometry\":" + mapJson + ",\"device\":" + devJson;
  // Size and box are filled in by PaintText, so they are written only if it reports that it drew
  // something.
  if (drawn) {
    rest += ",\"size\":[" + vcarto::JsonNumber(w) + "," + vcarto::JsonNumber(h) + "],\"box\":[" +
            vcarto::JsonNumber(box[0]) + "," + vcarto::JsonNumber(box[1]) + "," + vcarto::JsonNumber(box[2]) + "," +
            vcarto::JsonNumber(box[3]) + "]";
  }
  Record("text", rest);
  return S_OK;
}

// Needs exactly w * h pixels, packed row after row. The image is recorded and counted before the
// canvas is fetched, so a display without a transformation logs it and returns S_OK although
// nothing is painted.
HRESULT CoDisplay::DrawImage(const std::string& fields, int x, int y, int w, int h, std::vector<uint32_t>& argb) {
  if (w <= 0 || h <= 0 || argb.size() != size_t(w) * size_t(h)) return E_INVALIDARG;
  Record("raster", fields);
  ++m_rastersPainted;
  cairo_t* cr = Canvas();
  if (!cr) return S_OK;
  // Cairo uses the vector's memory directly and does not copy it, so the vector must not be
  // resized before the surface is destroyed. ARGB32 values are expected with their colours already
  // multiplied by alpha.
  cairo_surface_t* img = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                             CAIRO_FORMAT_ARGB32, w, h, w * 4);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return E_OUTOFMEMORY;
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, img, x, y);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  // Also drops the context's hold on the image as its source, so that the surface can really go
  // away in the next call.
  cairo_restore(cr);
  cairo_surface_destroy(img);
  return S_OK;
}

void CoDisplay::RasterUnread(const std::wstring& raster, const std::wstring& reason) {
  m_rastersUnread.emplace_back(raster, reason);
}

STDMETHODIMP CoDisplay::get_PaintedCount(LONG* Count) { return vcarto::ValueOut(m_rastersPainted, Count); }

STDMETHODIMP CoDisplay::get_UnreadCount(LONG* Count) { return vcarto::ValueOut(LONG(m_rastersUnread.size()), Count); }

STDMETHODIMP CoDisplay::get_Unread(LONG Index, BSTR* Raster, BSTR* Reason) {
  if (Raster == nullptr || Reason == nullptr) return E_POINTER;
  *Raster = nullptr;
  *Reason = nullptr;
  if (Index < 0 || size_t(Index) >= m_rastersUnread.size()) return E_INVALIDARG;
  const auto& [raster, reason] = m_rastersUnread[size_t(Index)];
  HRESULT hr = vcarto::CopyOut(raster, Raster);
  if (SUCCEEDED(hr)) hr = vcarto::CopyOut(reason, Reason);
  // Both strings are returned or neither: if the second copy fails, the first is freed and the
  // caller has nothing to clean up.
  if (FAILED(hr)) {
    SysFreeString(*Raster);
    *Raster = nullptr;
  }
  return hr;
}

STDMETHODIMP CoDisplay::ClearRasterLog() {
  m_rastersPainted = 0;
  m_rastersUnread.clear();
  // -1 means that no limit was reached, which leaves 0 free as a real limit.
  m_rasterLimitReached = -1;
  return S_OK;
}

// Keeps the smallest limit reported since the log was cleared: 4, then 2, then 3 leaves 2.
void CoDisplay::RastersLimited(LONG limit) {
  if (m_rasterLimitReached < 0 || limit < m_rasterLimitReached) m_rasterLimitReached = limit;
}

STDMETHODIMP CoDisplay::get_LimitReached(LONG* Limit) { return vcarto::ValueOut(m_rasterLimitReached, Limit); }

STDMETHODIMP CoDisplay::get_RecordCount(LONG* Count) { return vcarto::ValueOut(LONG(m_records.size()), Count); }

STDMETHODIMP CoDisplay::get_Record(LONG index, BSTR* JsonLine) {
  if (JsonLine == nullptr) return E_POINTER;
  *JsonLine = nullptr;
  if (index < 0 || size_t(index) >= m_records.size()) return E_INVALIDARG;
  return vcarto::CopyOut(vcarto::Wide(m_records[size_t(index)]), JsonLine);
}

STDMETHODIMP CoDisplay::Clear() {
  m_records.clear();
  return S_OK;
}

STDMETHODIMP CoDisplay::get_Recording(VARIANT_BOOL* Recording) {
  return vcarto::ValueOut(VARIANT_BOOL(m_recording ? VARIANT_TRUE : VARIANT_FALSE), Recording);
}

STDMETHODIMP CoDisplay::put_Recording(VARIANT_BOOL Recording) {
  m_recording = Recording != VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoDisplay::get_DrawingGroup(BSTR* Group) { return vcarto::CopyOut(m_group, Group); }

STDMETHODIMP CoDisplay::put_DrawingGroup(BSTR Group) {
  m_group = vcarto::FromBSTR(Group);
  return S_OK;
}

namespace {

// "WHAT PATH: REASON" of a failed write.
HRESULT WriteFailed(const wchar_t* what, const std::string& path, const std::string& error) {
  // The writer's message may already begin with the path. That head is cut off so the path is not
  // named twice: "cannot write a.png: disk full" ends up as "Cannot write the image a.png: disk
  // full".
  const std::string head = "cannot write " + path + ": ";
  const std::string reason = error.compare(0, head.size(), head) == 0 ? error.substr(head.size()) : error;
  return vcarto::ReportError(CLSID_Display,
                             what + vcarto::Wide(path) + (reason.empty() ? L"" : L": " + vcarto::Wide(reason)), E_FAIL);
}

}  // namespace

// Both files are written whole or not at all: a failed write leaves what the
// path held before.
STDMETHODIMP CoDisplay::SaveRecords(BSTR Path) {
  std::string path = vcarto::Utf8(vcarto::FromBSTR(Path));
  if (path.empty()) return E_INVALIDARG;
  std::string error;
  // One JSON object per line. A short write returns false, which makes the whole save fail.
  const bool ok = oxrt::WriteFileWhole(
      path,
      [&](FILE* f) {
        for (const auto& r : m_records)
          if (std::fwrite(r.data(), 1, r.size(), f) != r.size() || std::fputc('\n', f) == EOF) return false;
        return true;
      },
      &error);
  if (!ok) return WriteFailed(L"Cannot write the records file ", path, error);
  return S_OK;
}

STDMETHODIMP CoDisplay::SaveAsPNG(BSTR Path) {
  std::string path = vcarto::Utf8(vcarto::FromBSTR(Path));
  if (path.empty()) return E_INVALIDARG;
  // Also guarantees that m_surface exists. If nothing has been drawn at the current frame size,
  // the saved image is plain white.
  if (!Canvas())
    return vcarto::ReportError(CLSID_Display, L"The display has no transformation to size its image.", E_FAIL);
  cairo_surface_flush(m_surface);
  std::string error;
  const bool ok = oxrt::WriteFileWhole(
      path,
      [&](FILE* f) {
        // Captures nothing, so it can be passed to Cairo as a C function pointer; the file travels
        // through the closure argument instead.
        auto put = [](void* closure, const unsigned char* data, unsigned int length) {
          return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                     : CAIRO_STATUS_WRITE_ERROR;
        };
        return cairo_surface_write_to_png_stream(m_surface, put, f) == CAIRO_STATUS_SUCCESS;
      },
      &error);
  if (!ok) return WriteFailed(L"Cannot write the image ", path, error);
  return S_OK;
}

STDMETHODIMP CoDisplay::GetPixel(LONG X, LONG Y, LONG* RGB) {
  if (RGB == nullptr) return E_POINTER;
  if (!Canvas()) return E_FAIL;
  // Cairo may hold back drawing, so it is flushed before the pixel memory is read directly.
  cairo_surface_flush(m_surface);
  int w = cairo_image_surface_get_width(m_surface), h = cairo_image_surface_get_height(m_surface);
  if (X < 0 || Y < 0 || X >= w || Y >= h) return E_INVALIDARG;
  // Rows are stride bytes apart, which can be more than four times the width, so the stride is
  // asked for and not calculated.
  const unsigned char* row =
      cairo_image_surface_get_data(m_surface) + size_t(Y) * size_t(cairo_image_surface_get_stride(m_surface));
  uint32_t px = 0;
  std::memcpy(&px, row + size_t(X) * 4, 4);
  // Cairo keeps red in the high byte, while the result has red in the low one. A pixel of 0xFF8000
  // (red 255, green 128, blue 0) is returned as 0x0080FF, or 33023.
  uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  *RGB = LONG(r | (g << 8) | (b << 16));
  return S_OK;
}

// Fills the whole image with a colour that has red in its lowest byte, the same layout GetPixel
// returns. It replaces the picture only: no record is added and existing ones stay.
STDMETHODIMP CoDisplay::Erase(LONG RGB) {
  cairo_t* cr = Canvas();
  if (!cr) return E_FAIL;
  cairo_save(cr);
  cairo_set_source_rgb(cr, (RGB & 0xFF) / 255.0, ((RGB >> 8) & 0xFF) / 255.0, ((RGB >> 16) & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_restore(cr);
  return S_OK;
}
