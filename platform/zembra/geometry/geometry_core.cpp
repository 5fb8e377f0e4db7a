// Geometry basics: kinds, vertices, parts, segments, curves, envelopes,
// 2D transformations, copies and persistence.
#include "CGeometry.h"

#include "CEnumerators.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// NaN stands for a missing coordinate: an empty envelope holds four of them, and an empty point or
// line hands them out when asked for its coordinates. NaN is not equal to itself, so emptiness has
// to be tested with isnan and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact comparison without a tolerance. Ring closure, shared segment vertices and IsEqual rest on
// it, so code that closes a ring has to copy the first vertex instead of computing it a second
// time. A point with a NaN coordinate does not match even itself.
bool SamePoint(const WKSPoint& a, const WKSPoint& b) { return a.X == b.X && a.Y == b.Y; }

double Dist(const WKSPoint& a, const WKSPoint& b) { return std::hypot(b.X - a.X, b.Y - a.Y); }

// Works through the interface, so a point of another class can be read as well. Null gives
// E_POINTER, which lets ReadPointArray pass array elements on unchecked.
HRESULT ReadPoint(IPoint* p, WKSPoint* out) {
  if (!p) return E_POINTER;
  return p->QueryCoords(&out->X, &out->Y);
}

// Detach passes the reference held by p on to the caller, who has to release the new point. With a
// null sr the assignment is skipped.
HRESULT MakePoint(const WKSPoint& w, ISpatialReference* sr, IPoint** out) {
  CComPtr<IGeometry> g = CGeometry::New(veskGeometryPoint);
  if (!g) return E_OUTOFMEMORY;
  CComQIPtr<IPoint> p(g);
  p->PutCoords(w.X, w.Y);
  if (sr) p->putref_SpatialReference(sr);
  *out = p.Detach();
  return S_OK;
}

// The new line holds copies of the two ends, so changing it does not touch the geometry it came
// from. get_Segment and SplitAtDistance hand out their results this way.
HRESULT MakeLine(const WKSPoint& a, const WKSPoint& b, ISpatialReference* sr, ISegment** out) {
  CGeometry* line = nullptr;
  HRESULT hr = CGeometry::Create(veskGeometryLine, &line);
  if (FAILED(hr)) return hr;
  line->m_pts = {a, b};
  line->SetSpatialReference(sr);
  *out = static_cast<ILine*>(line);  // the reference from Create
  return S_OK;
}

// Counter-clockwise signed area of a closed or open ring (shoelace).
double SignedArea(const std::vector<WKSPoint>& r) {
  // Sums the cross products of neighbouring vertices and halves the total. The open clockwise
  // square (0,0), (0,1), (1,1), (1,0) gives 0 - 1 - 1 + 0 = -2, so the area is -1; the same square
  // listed the other way round gives +1.
  double s = 0;
  const size_t n = r.size();
  if (n < 3) return 0;
  for (size_t i = 0; i + 1 < n; ++i) s += r[i].X * r[i + 1].Y - r[i + 1].X * r[i].Y;
  // An open ring still lacks the edge from its last vertex back to its first. A closed ring
  // already had it in the loop, so adding it there is skipped.
  if (!SamePoint(r.front(), r.back())) s += r.back().X * r.front().Y - r.front().X * r.back().Y;
  return s / 2;
}

}  // namespace

// Returns from the calling method, so it can stand only in functions that return an HRESULT.
#define CHECK_PTR(p) \
  if (!(p)) return E_POINTER
// One class implements the interfaces of many geometry kinds. A method that does not fit the kind
// in m_type leaves here with E_NOTIMPL, before it reads storage that the kind does not use.
#define REQUIRE(cond) \
  if (!(cond)) return E_NOTIMPL

CGeometry::~CGeometry() = default;

// Kinds whose vertices can be edited by index. A point, a line and an envelope are left out, so
// the IPointCollection methods answer E_NOTIMPL for them.
bool CGeometry::IsPointCollectionKind() const {
  switch (m_type) {
    case veskGeometryMultipoint:
    case veskGeometryPath:
    case veskGeometryRing:
    case veskGeometryPolyline:
    case veskGeometryPolygon: return true;
    default: return false;
  }
}

// A line joins the curves here but not the segment collections below: it is itself a single
// segment, with a length and two ends but no list of segments to edit.
bool CGeometry::IsCurveKind() const { return IsSegmentKind() || m_type == veskGeometryLine; }

// Multipoints are missing on purpose: their vertices are not joined, so they have neither segments
// nor a length.
bool CGeometry::IsSegmentKind() const {
  return m_type == veskGeometryPath || m_type == veskGeometryRing || IsMultipart();
}

// An envelope is empty as soon as one bound is NaN, other kinds when no vertex is left. A polyline
// whose parts have lost their vertices is therefore empty although m_parts still has entries.
bool CGeometry::IsEmptyGeometry() const {
  if (m_type == veskGeometryEnvelope)
    return std::isnan(m_env.XMin) || std::isnan(m_env.YMin) || std::isnan(m_env.XMax) || std::isnan(m_env.YMax);
  return PointCount() == 0;
}

// Gives one view of the vertices for both layouts: multipart kinds keep them in part objects, the
// others in m_pts. The pointers lead into live storage and are good only while the part objects
// exist. A kind without parts yields one entry even when it has no vertices; Save writes its part
// count of 1 from that, and Load insists on it.
std::vector<const std::vector<WKSPoint>*> CGeometry::PartPoints() const {
  std::vector<const std::vector<WKSPoint>*> out;
  if (IsMultipart()) {
    for (const PartEntry& p : m_parts) out.push_back(&p.impl->m_pts);
  } else {
    out.push_back(&m_pts);
  }
  return out;
}

// Writable twin of PartPoints. For an envelope the single entry is m_pts, which does not hold the
// bounds, so methods that change coordinates have to treat m_env separately.
std::vector<std::vector<WKSPoint>*> CGeometry::MutableParts() {
  std::vector<std::vector<WKSPoint>*> out;
  if (IsMultipart()) {
    for (PartEntry& p : m_parts) out.push_back(&p.impl->m_pts);
  } else {
    out.push_back(&m_pts);
  }
  return out;
}

// A multipoint counts its points as parts, so the IGeometryCollection indexes of a multipoint are
// vertex indexes. A path, ring, line, point or envelope counts as one part, or none when empty.
size_t CGeometry::PartCount() const {
  if (IsMultipart()) return m_parts.size();
  if (m_type == veskGeometryMultipoint) return m_pts.size();
  return IsEmptyGeometry() ? 0 : 1;
}

size_t CGeometry::PointCount() const {
  if (IsMultipart()) {
    size_t n = 0;
    for (const PartEntry& p : m_parts) n += p.impl->m_pts.size();
    return n;
  }
  return m_pts.size();
}

// The parts take the same reference as their parent, because get_Geometry hands them out as
// geometries in their own right.
void CGeometry::SetSpatialReference(ISpatialReference* sr) {
  m_sr = sr;
  for (PartEntry& p : m_parts) p.impl->m_sr = sr;
}

// Appends an empty ring to a polygon or an empty path to a polyline. The pointer given back is
// borrowed: the entry in m_parts holds the reference, so the caller must not release it.
HRESULT CGeometry::NewPart(CGeometry** pp) {
  *pp = nullptr;
  if (!IsMultipart()) return E_UNEXPECTED;
  CGeometry* part = nullptr;
  HRESULT hr = Create(m_type == veskGeometryPolygon ? veskGeometryRing : veskGeometryPath, &part);
  if (FAILED(hr)) return hr;
  part->m_sr = m_sr;
  PartEntry e;
  // Attach takes over the reference from Create without adding one. A plain assignment would add a
  // second reference and the part would never be freed.
  e.unk.Attach(part->Unk());
  e.impl = part;
  m_parts.push_back(std::move(e));
  *pp = part;
  return S_OK;
}

// Replaces the content with copies of the given vertices, fitted to the kind: multipart kinds get
// one new part per list, an envelope gets the bounds of the points, and the remaining kinds get
// the lists joined end to end.
void CGeometry::SetParts(const std::vector<std::vector<WKSPoint>>& parts) {
  Changed();
  if (IsMultipart()) {
    m_parts.clear();
    for (const auto& pts : parts) {
      CGeometry* part = nullptr;
      if (SUCCEEDED(NewPart(&part))) part->m_pts = pts;
    }
    return;
  }
  m_pts.clear();
  if (m_type == veskGeometryEnvelope) {
    WKSEnvelope e{kNaN, kNaN, kNaN, kNaN};
    bool any = false;
    for (const auto& part : parts)
      for (const WKSPoint& p : part) {
        // The bounds start as NaN, and a comparison with NaN is false, so the first point has to
        // be taken without comparing. If there is no point at all, the NaN values remain and the
        // envelope is empty.
        if (!any || p.X < e.XMin) e.XMin = p.X;
        if (!any || p.X > e.XMax) e.XMax = p.X;
        if (!any || p.Y < e.YMin) e.YMin = p.Y;
        if (!any || p.Y > e.YMax) e.YMax = p.Y;
        any = true;
      }
    m_env = e;
    return;
  }
  for (const auto& part : parts) m_pts.insert(m_pts.end(), part.begin(), part.end());
  // A point keeps the first vertex it is given. The next line keeps the two ends of a line and
  // drops what lies between: from A, B, C, D the line runs from A to D.
  if (m_type == veskGeometryPoint && m_pts.size() > 1) m_pts.resize(1);
  if (m_type == veskGeometryLine && m_pts.size() > 2) m_pts.erase(m_pts.begin() + 1, m_pts.end() - 1);
}

// Swapped bounds are put in order, so two opposite corners may come either way round: XMin 10 and
// XMax 4 become 4 and 10. NaN fails both comparisons and passes through, which keeps an empty
// envelope empty.
void CGeometry::SetEnvelope(const WKSEnvelope& e) {
  m_env = e;
  if (m_env.XMin > m_env.XMax) std::swap(m_env.XMin, m_env.XMax);
  if (m_env.YMin > m_env.YMax) std::swap(m_env.YMin, m_env.YMax);
}

// An empty geometry answers with the inverted box 1, 1, -1, -1. Callers have to recognise it by
// XMin > XMax or ask IsEmptyGeometry first, as get_Envelope and QueryEnvelope do.
WKSEnvelope CGeometry::Extent() const {
  if (m_type == veskGeometryEnvelope) {
    if (IsEmptyGeometry()) return WKSEnvelope{1, 1, -1, -1};
    return m_env;
  }
  WKSEnvelope e{1, 1, -1, -1};
  bool any = false;
  for (const auto* part : PartPoints())
    for (const WKSPoint& p : *part) {
      // A vertex with a NaN coordinate is passed over. Taken as the first vertex, it would seed
      // the box with NaN, and later comparisons could not get rid of it.
      if (std::isnan(p.X) || std::isnan(p.Y)) continue;
      if (!any) {
        e = WKSEnvelope{p.X, p.Y, p.X, p.Y};
        any = true;
        continue;
      }
      e.XMin = std::min(e.XMin, p.X);
      e.XMax = std::max(e.XMax, p.X);
      e.YMin = std::min(e.YMin, p.Y);
      e.YMax = std::max(e.YMax, p.Y);
    }
  return e;
}

// For a multipart kind the points become a new part; for the other kinds they are appended to the
// vertices already there, so two calls on a path make one longer path.
HRESULT CGeometry::AddPartPoints(const std::vector<WKSPoint>& pts) {
  if (IsMultipart()) {
    CGeometry* part = nullptr;
    HRESULT hr = NewPart(&part);
    if (FAILED(hr)) return hr;
    part->m_pts = pts;
  } else {
    m_pts.insert(m_pts.end(), pts.begin(), pts.end());
  }
  Changed();
  return S_OK;
}

// Adds the content of src to what is already here, except for an envelope target, whose bounds are
// replaced. Reference systems are not touched.
HRESULT CGeometry::CopyContentFrom(CGeometry* src) {
  if (m_type == veskGeometryEnvelope) {
    m_env = src->Extent();
    // Extent reports an empty source as an inverted box. It is turned into NaN bounds here,
    // because 1, 1, -1, -1 would otherwise pass for a real envelope.
    if (m_env.XMin > m_env.XMax) m_env = WKSEnvelope{kNaN, kNaN, kNaN, kNaN};
    return S_OK;
  }
  if (src->m_type == veskGeometryEnvelope) {
    if (src->IsEmptyGeometry()) return S_OK;
    const WKSEnvelope& e = src->m_env;
    // The envelope becomes a closed ring of five vertices, clockwise from the lower left corner.
    // Clockwise is the direction that get_IsExterior takes for an outer ring.
    return AddPartPoints({{e.XMin, e.YMin}, {e.XMin, e.YMax}, {e.XMax, e.YMax}, {e.XMax, e.YMin}, {e.XMin, e.YMin}});
  }
  for (const auto* part : src->PartPoints()) {
    if (part->empty()) continue;
    HRESULT hr = AddPartPoints(*part);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reduces a geometry to lists of vertices plus one of four kinds: point, multipoint, polyline or
// polygon. Paths and lines are reported as polylines, rings and envelopes as polygons. The lists
// are copies, so a caller may change the source afterwards. A multipoint gives one list per point,
// and empty parts are left out.
HRESULT CGeometry::ReadParts(IUnknown* geometry, veskGeometryType* pType, std::vector<std::vector<WKSPoint>>* parts,
                             CComPtr<ISpatialReference>* sr) {
  parts->clear();
  *pType = veskGeometryNull;
  if (!geometry) return E_POINTER;
  CComQIPtr<IGeometry> g(geometry);
  if (!g) return E_NOINTERFACE;
  if (sr) {
    // The getter writes straight into the raw pointer, so a reference already held there has to be
    // dropped first or it would leak.
    sr->Release();
    g->get_SpatialReference(&sr->p);
  }
  veskGeometryType type = veskGeometryNull;
  HRESULT hr = g->get_GeometryType(&type);
  if (FAILED(hr)) return hr;
  // Objects of this class are read from their members directly, without a COM call per part or
  // point. The results have the same shape as those of the interface route below.
  if (CGeometry* own = vg::OwnGeometry(geometry)) {
    switch (own->m_type) {
      case veskGeometryEnvelope:
        if (!own->IsEmptyGeometry()) {
          const WKSEnvelope& e = own->m_env;
          parts->push_back({{e.XMin, e.YMin}, {e.XMin, e.YMax}, {e.XMax, e.YMax}, {e.XMax, e.YMin}, {e.XMin, e.YMin}});
        }
        *pType = veskGeometryPolygon;
        return S_OK;
      case veskGeometryMultipoint:
        for (const WKSPoint& p : own->m_pts) parts->push_back({p});
        *pType = veskGeometryMultipoint;
        return S_OK;
      default:
        for (const auto* part : own->PartPoints())
          if (!part->empty()) parts->push_back(*part);
        *pType = own->m_type == veskGeometryPoint                                        ? veskGeometryPoint
                 : own->m_type == veskGeometryRing || own->m_type == veskGeometryPolygon ? veskGeometryPolygon
                                                                                         : veskGeometryPolyline;
        return S_OK;
    }
  }
  // A foreign geometry: its kind by its type code, or by its dimension for
  // codes outside the platform's enumeration.
  veskGeometryType kind = veskGeometryNull;
  switch (type) {
    case veskGeometryPoint: kind = veskGeometryPoint; break;
    case veskGeometryMultipoint: kind = veskGeometryMultipoint; break;
    case veskGeometryPolyline:
    case veskGeometryPath:
    case veskGeometryLine: kind = veskGeometryPolyline; break;
    case veskGeometryPolygon:
    case veskGeometryRing:
    case veskGeometryEnvelope: kind = veskGeometryPolygon; break;
    default: {
      veskGeometryDimension dim = veskGeometryNoDimension;
      hr = g->get_Dimension(&dim);
      if (FAILED(hr)) return hr;
      kind = dim == veskGeometry2Dimension   ? veskGeometryPolygon
             : dim == veskGeometry1Dimension ? veskGeometryPolyline
             : dim == veskGeometry0Dimension ? veskGeometryMultipoint
                                             : veskGeometryNull;
    }
  }
  if (kind == veskGeometryNull) return E_INVALIDARG;
  *pType = kind;
  VARIANT_BOOL empty = VARIANT_FALSE;
  // The kind is already set at this point, so an empty geometry is still reported with its kind,
  // S_OK and no lists.
  hr = g->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  if (empty == VARIANT_TRUE) return S_OK;
  if (type == veskGeometryPoint) {
    CComQIPtr<IPoint> p(geometry);
    if (!p) return E_NOINTERFACE;
    WKSPoint w;
    hr = p->QueryCoords(&w.X, &w.Y);
    if (FAILED(hr)) return hr;
    parts->push_back({w});
    return S_OK;
  }
  if (type == veskGeometryEnvelope) {
    CComQIPtr<IEnvelope> e(geometry);
    if (!e) return E_NOINTERFACE;
    WKSEnvelope w;
    hr = e->QueryCoords(&w.XMin, &w.YMin, &w.XMax, &w.YMax);
    if (FAILED(hr)) return hr;
    parts->push_back({{w.XMin, w.YMin}, {w.XMin, w.YMax}, {w.XMax, w.YMax}, {w.XMax, w.YMin}, {w.XMin, w.YMin}});
    return S_OK;
  }
  if (type == veskGeometryLine) {
    CComQIPtr<ISegment> s(geometry);
    if (!s) return E_NOINTERFACE;
    WKSPoint a, b;
    if (FAILED(hr = s->QueryWKSFromPoint(&a)) || FAILED(hr = s->QueryWKSToPoint(&b))) return hr;
    parts->push_back({a, b});
    return S_OK;
  }
  // Tries to read the vertices in one call first. If that fails, each point is fetched singly, so
  // a collection without support for the bulk call can still be read, only more slowly.
  auto readCollection = [](IUnknown* unk, std::vector<WKSPoint>* out) -> HRESULT {
    CComQIPtr<IPointCollection> pc(unk);
    if (!pc) return E_NOINTERFACE;
    LONG n = 0;
    HRESULT h = pc->get_PointCount(&n);
    if (FAILED(h)) return h;
    if (n < 0) return E_UNEXPECTED;
    out->resize(static_cast<size_t>(n));
    if (n == 0) return S_OK;
    h = pc->QueryWKSPoints(0, n, out->data());
    if (SUCCEEDED(h)) return S_OK;
    for (LONG i = 0; i < n; ++i) {  // answers only per point
      CComPtr<IPoint> p;
      h = pc->get_Point(i, &p);
      if (FAILED(h)) return h;
      if (!p) return E_UNEXPECTED;
      h = p->QueryCoords(&(*out)[size_t(i)].X, &(*out)[size_t(i)].Y);
      if (FAILED(h)) return h;
    }
    return S_OK;
  };
  CComQIPtr<IGeometryCollection> gc(geometry);
  // Paths and rings skip this branch even if they offer IGeometryCollection. They are one run of
  // vertices, read as a whole at the end.
  if (gc && type != veskGeometryPath && type != veskGeometryRing) {
    LONG n = 0;
    hr = gc->get_GeometryCount(&n);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IGeometry> part;
      hr = gc->get_Geometry(i, &part);
      if (FAILED(hr)) return hr;
      if (!part) return E_UNEXPECTED;
      std::vector<WKSPoint> pts;
      if (kind == veskGeometryMultipoint) {
        CComQIPtr<IPoint> p(part);
        if (!p) return E_NOINTERFACE;
        WKSPoint w;
        hr = p->QueryCoords(&w.X, &w.Y);
        if (FAILED(hr)) return hr;
        pts.push_back(w);
      } else {
        hr = readCollection(part, &pts);
        if (FAILED(hr)) return hr;
      }
      if (!pts.empty()) parts->push_back(std::move(pts));
    }
    return S_OK;
  }
  std::vector<WKSPoint> pts;
  hr = readCollection(geometry, &pts);
  if (FAILED(hr)) return hr;
  // Splits the flat vertices into one list per point, the same shape that the other multipoint
  // branches produce.
  if (kind == veskGeometryMultipoint) {
    for (const WKSPoint& p : pts) parts->push_back({p});
  } else if (!pts.empty()) {
    parts->push_back(std::move(pts));
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// IGeometry

STDMETHODIMP CGeometry::get_GeometryType(veskGeometryType* ShapeType) {
  CHECK_PTR(ShapeType);
  *ShapeType = m_type;
  return S_OK;
}

STDMETHODIMP CGeometry::get_Dimension(veskGeometryDimension* Dimension) {
  CHECK_PTR(Dimension);
  // Paths, rings, lines and polylines fall to the default. A ring alone therefore has dimension 1,
  // and only the polygon built from rings has dimension 2.
  switch (m_type) {
    case veskGeometryPoint:
    case veskGeometryMultipoint: *Dimension = veskGeometry0Dimension; break;
    case veskGeometryPolygon:
    case veskGeometryEnvelope: *Dimension = veskGeometry2Dimension; break;
    default: *Dimension = veskGeometry1Dimension; break;
  }
  return S_OK;
}

STDMETHODIMP CGeometry::get_SpatialReference(ISpatialReference** spatialRef) {
  CHECK_PTR(spatialRef);
  *spatialRef = m_sr;
  // The caller receives a reference of its own to release. The AddRef goes to the raw pointer, as
  // the smart pointer does not expose it.
  if (m_sr) m_sr.p->AddRef();
  return S_OK;
}

STDMETHODIMP CGeometry::putref_SpatialReference(ISpatialReference* spatialRef) {
  SetSpatialReference(spatialRef);
  return S_OK;
}

STDMETHODIMP CGeometry::get_IsEmpty(VARIANT_BOOL* IsEmpty) {
  CHECK_PTR(IsEmpty);
  *IsEmpty = IsEmptyGeometry() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Clears vertices, parts and bounds together, so it works for each kind without asking which. The
// spatial reference stays.
STDMETHODIMP CGeometry::SetEmpty() {
  m_pts.clear();
  m_parts.clear();
  m_env = WKSEnvelope{kNaN, kNaN, kNaN, kNaN};
  Changed();
  return S_OK;
}

// Fills an envelope supplied by the caller through its interface, so it may be of another class.
// The empty case is split off because Extent would give inverted bounds.
STDMETHODIMP CGeometry::QueryEnvelope(IEnvelope* outEnvelope) {
  CHECK_PTR(outEnvelope);
  HRESULT hr;
  if (IsEmptyGeometry()) {
    hr = outEnvelope->SetEmpty();
  } else {
    WKSEnvelope e = Extent();
    hr = outEnvelope->PutCoords(e.XMin, e.YMin, e.XMax, e.YMax);
  }
  if (FAILED(hr)) return hr;
  return outEnvelope->putref_SpatialReference(m_sr);
}

STDMETHODIMP CGeometry::get_Envelope(IEnvelope** newEnvelope) {
  CHECK_PTR(newEnvelope);
  *newEnvelope = nullptr;
  CGeometry* env = nullptr;
  HRESULT hr = Create(veskGeometryEnvelope, &env);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  // The smart pointer takes over the reference from Create, and the caller gets a separate one
  // below. A new envelope left untouched stays empty when this geometry is empty.
  hold.Attach(env->Unk());
  if (!IsEmptyGeometry()) env->m_env = Extent();
  env->m_sr = m_sr;
  *newEnvelope = static_cast<IEnvelope*>(env);
  (*newEnvelope)->AddRef();
  return S_OK;
}

// Replaces the coordinates with their values in the new system. The coordinates stay as they are
// when there is no current system, when both systems are the same, or when the geometry is empty;
// then only the reference changes.
STDMETHODIMP CGeometry::Project(ISpatialReference* newReferenceSystem) {
  vg::LibraryErrorScope libraryErrors(__uuidof(IGeometry));
  CHECK_PTR(newReferenceSystem);
  if (!m_sr) {  // nothing to convert from: the geometry takes the system on
    SetSpatialReference(newReferenceSystem);
    return S_OK;
  }
  if (vg::SameSystem(m_sr, newReferenceSystem)) {
    SetSpatialReference(newReferenceSystem);
    return S_OK;
  }
  if (IsEmptyGeometry()) {
    SetSpatialReference(newReferenceSystem);
    return S_OK;
  }
  if (m_type == veskGeometryEnvelope) {
    // The new envelope covers the converted outline, sampled along each side.
    std::vector<WKSPoint> pts;
    // Sixteen steps give 17 positions, corners included, so 68 points are converted. A straight
    // side may become bowed, with its extreme between the corners; converting the four corners
    // alone could leave the new envelope too small.
    const int steps = 16;
    for (int i = 0; i <= steps; ++i) {
      double t = static_cast<double>(i) / steps;
      double x = m_env.XMin + t * (m_env.XMax - m_env.XMin), y = m_env.YMin + t * (m_env.YMax - m_env.YMin);
      pts.push_back({x, m_env.YMin});
      pts.push_back({x, m_env.YMax});
      pts.push_back({m_env.XMin, y});
      pts.push_back({m_env.XMax, y});
    }
    HRESULT hr = vg::TransformPoints(m_sr, newReferenceSystem, pts.data(), pts.size());
    if (FAILED(hr)) return hr;
    WKSEnvelope e{pts[0].X, pts[0].Y, pts[0].X, pts[0].Y};
    for (const WKSPoint& p : pts) {
      e.XMin = std::min(e.XMin, p.X);
      e.XMax = std::max(e.XMax, p.X);
      e.YMin = std::min(e.YMin, p.Y);
      e.YMax = std::max(e.YMax, p.Y);
    }
    m_env = e;
    SetSpatialReference(newReferenceSystem);
    return S_OK;
  }
  // Convert copies first, so a failure leaves the geometry as it was.
  auto parts = MutableParts();
  std::vector<std::vector<WKSPoint>> converted;
  for (auto* part : parts) {
    converted.push_back(*part);
    HRESULT hr = vg::TransformPoints(m_sr, newReferenceSystem, converted.back().data(), converted.back().size());
    if (FAILED(hr)) return hr;
  }
  // Swapping vectors cannot fail, so once the last conversion has succeeded the parts change over
  // together.
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->swap(converted[i]);
  SetSpatialReference(newReferenceSystem);
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::SnapToSpatialReference() {
  // Without a reference, or without usable units, there is no grid to snap to, and that counts as
  // success. The test !(units > 0) also catches NaN and keeps the division from meeting zero.
  if (!m_sr) return S_OK;
  double fx = 0, fy = 0, units = 0;
  HRESULT hr = m_sr->GetFalseOriginAndUnits(&fx, &fy, &units);
  if (FAILED(hr) || !(units > 0)) return S_OK;
  // Moves a value to the nearest grid line counted from the false origin. With origin -400 and 10
  // units, 5.26 is 4052.6 units away, rounds to 4053 and comes back as 405.3 - 400 = 5.3.
  auto snap = [&](double v, double origin) { return origin + std::round((v - origin) * units) / units; };
  for (auto* part : MutableParts())
    for (WKSPoint& p : *part) {
      p.X = snap(p.X, fx);
      p.Y = snap(p.Y, fy);
    }
  if (m_type == veskGeometryEnvelope && !IsEmptyGeometry()) {
    m_env.XMin = snap(m_env.XMin, fx);
    m_env.XMax = snap(m_env.XMax, fx);
    m_env.YMin = snap(m_env.YMin, fy);
    m_env.YMax = snap(m_env.YMax, fy);
  }
  return S_OK;
}

STDMETHODIMP CGeometry::GeoNormalize() { return GeoNormalizeFromLongitude(-180.0); }

STDMETHODIMP CGeometry::GeoNormalizeFromLongitude(double Longitude) {
  if (!std::isfinite(Longitude)) return E_INVALIDARG;
  // Wraps a longitude into the 360 degrees that start at Longitude. From -180, 190 gives fmod(370,
  // 360) = 10 and so -170. For -190 fmod returns -10, since it keeps the sign, and adding 360
  // leads to 170. The upper edge 180 becomes -180.
  auto norm = [&](double x) {
    if (!std::isfinite(x)) return x;
    double r = std::fmod(x - Longitude, 360.0);
    if (r < 0) r += 360.0;
    return Longitude + r;
  };
  for (auto* part : MutableParts())
    for (WKSPoint& p : *part) p.X = norm(p.X);
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::ProjectEx(ISpatialReference* newReferenceSystem, veskTransformDirection Direction,
                                  IGeoTransformation* GeoTransformation, VARIANT_BOOL, double, double) {
  vg::LibraryErrorScope libraryErrors(__uuidof(IGeometry2));
  CHECK_PTR(newReferenceSystem);
  // Without a transformation the datums need no separate step, so plain Project does the work. The
  // three unnamed parameters have no influence.
  if (!GeoTransformation) return Project(newReferenceSystem);
  // Unlike Project, an unknown source system is an error here, because the transformation needs
  // geographic coordinates that cannot be derived without one.
  if (!m_sr) return E_FAIL;
  // Through the geographic systems: to the source system's own geographic
  // coordinates, across the datums by the given transformation, then on.
  auto toGeographic = [](ISpatialReference* sr, IGeographicCoordinateSystem** gcs) -> HRESULT {
    // A geographic system serves as its own; a projected system is asked for the one it is based
    // on. Any other kind of system is refused with E_INVALIDARG.
    if (SUCCEEDED(sr->QueryInterface(__uuidof(IGeographicCoordinateSystem), reinterpret_cast<void**>(gcs))))
      return S_OK;
    CComQIPtr<IProjectedCoordinateSystem> pcs(sr);
    if (!pcs) return E_INVALIDARG;
    return pcs->get_GeographicCoordinateSystem(gcs);
  };
  CComPtr<IGeographicCoordinateSystem> fromGcs, toGcs;
  HRESULT hr = toGeographic(m_sr, &fromGcs);
  if (FAILED(hr)) return hr;
  hr = toGeographic(newReferenceSystem, &toGcs);
  if (FAILED(hr)) return hr;
  auto parts = MutableParts();
  std::vector<std::vector<WKSPoint>> converted;
  for (auto* part : parts) {
    converted.push_back(*part);
    auto& v = converted.back();
    if (v.empty()) continue;
    // The three steps overwrite one buffer in turn: source system to its geographic system, across
    // with the transformation, then on to the target. The transformation works on geographic
    // coordinates, so it has to stay between the other two. A failure leaves before the swap
    // below, with the vertices unchanged.
    if (FAILED(hr = vg::TransformPoints(m_sr, fromGcs, v.data(), v.size()))) return hr;
    if (FAILED(hr = GeoTransformation->TransformPoints(Direction, static_cast<LONG>(v.size()), v.data()))) return hr;
    if (FAILED(hr = vg::TransformPoints(toGcs, newReferenceSystem, v.data(), v.size()))) return hr;
  }
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->swap(converted[i]);
  SetSpatialReference(newReferenceSystem);
  Changed();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IPoint

STDMETHODIMP CGeometry::QueryCoords(double* X, double* Y) {
  // Three interfaces share the name QueryCoords, for a point, an envelope and a line. The kind
  // check refuses the overload that does not match the object. An empty point answers S_OK with
  // two NaN values.
  REQUIRE(m_type == veskGeometryPoint);
  CHECK_PTR(X);
  CHECK_PTR(Y);
  *X = m_pts.empty() ? kNaN : m_pts[0].X;
  *Y = m_pts.empty() ? kNaN : m_pts[0].Y;
  return S_OK;
}

STDMETHODIMP CGeometry::PutCoords(double X, double Y) {
  REQUIRE(m_type == veskGeometryPoint);
  m_pts.assign(1, WKSPoint{X, Y});
  return S_OK;
}

STDMETHODIMP CGeometry::get_X(double* X) {
  REQUIRE(m_type == veskGeometryPoint);
  CHECK_PTR(X);
  *X = m_pts.empty() ? kNaN : m_pts[0].X;
  return S_OK;
}

STDMETHODIMP CGeometry::put_X(double X) {
  REQUIRE(m_type == veskGeometryPoint);
  // Setting one coordinate of an empty point creates its vertex with the other coordinate as NaN,
  // so X and Y can be set one after the other in either order.
  if (m_pts.empty()) m_pts.assign(1, WKSPoint{X, kNaN});
  m_pts[0].X = X;
  return S_OK;
}

STDMETHODIMP CGeometry::get_Y(double* Y) {
  REQUIRE(m_type == veskGeometryPoint);
  CHECK_PTR(Y);
  *Y = m_pts.empty() ? kNaN : m_pts[0].Y;
  return S_OK;
}

STDMETHODIMP CGeometry::put_Y(double Y) {
  REQUIRE(m_type == veskGeometryPoint);
  if (m_pts.empty()) m_pts.assign(1, WKSPoint{kNaN, Y});
  m_pts[0].Y = Y;
  return S_OK;
}

// Orders points by X first and uses Y only when the X values tie: (1, 5) against (1, 7) gives -1,
// while (2, 0) against (1, 7) gives 1.
STDMETHODIMP CGeometry::Compare(IPoint* otherPoint, LONG* result) {
  REQUIRE(m_type == veskGeometryPoint);
  CHECK_PTR(otherPoint);
  CHECK_PTR(result);
  WKSPoint o;
  HRESULT hr = ReadPoint(otherPoint, &o);
  if (FAILED(hr)) return hr;
  WKSPoint me = m_pts.empty() ? WKSPoint{kNaN, kNaN} : m_pts[0];
  *result = me.X < o.X ? -1 : me.X > o.X ? 1 : me.Y < o.Y ? -1 : me.Y > o.Y ? 1 : 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IEnvelope

#define ENVELOPE_ONLY REQUIRE(m_type == veskGeometryEnvelope)

STDMETHODIMP CGeometry::get_Width(double* Width) {
  ENVELOPE_ONLY;
  CHECK_PTR(Width);
  *Width = IsEmptyGeometry() ? 0 : m_env.XMax - m_env.XMin;
  return S_OK;
}
STDMETHODIMP CGeometry::put_Width(double Width) {
  ENVELOPE_ONLY;
  // Written as !(Width >= 0) so that NaN is refused along with negative values. An empty envelope
  // has no XMin to measure from. The lower left corner stays in place and XMax moves.
  if (IsEmptyGeometry() || !(Width >= 0)) return E_INVALIDARG;
  m_env.XMax = m_env.XMin + Width;
  return S_OK;
}
STDMETHODIMP CGeometry::get_Height(double* Height) {
  ENVELOPE_ONLY;
  CHECK_PTR(Height);
  *Height = IsEmptyGeometry() ? 0 : m_env.YMax - m_env.YMin;
  return S_OK;
}
STDMETHODIMP CGeometry::put_Height(double Height) {
  ENVELOPE_ONLY;
  if (IsEmptyGeometry() || !(Height >= 0)) return E_INVALIDARG;
  m_env.YMax = m_env.YMin + Height;
  return S_OK;
}

// XF and YF name the two bounds that form a corner, so the upper left corner pairs XMin with YMax.
// The getter makes a new point, and moving that point does not move the envelope. The setter
// writes those two bounds and leaves the opposite corner where it was.
#define CORNER(Name, XF, YF)                                 \
  STDMETHODIMP CGeometry::get_##Name(IPoint** p) {           \
    ENVELOPE_ONLY;                                           \
    CHECK_PTR(p);                                            \
    *p = nullptr;                                            \
    return MakePoint(WKSPoint{m_env.XF, m_env.YF}, m_sr, p); \
  }                                                          \
  STDMETHODIMP CGeometry::put_##Name(IPoint* p) {            \
    ENVELOPE_ONLY;                                           \
    CHECK_PTR(p);                                            \
    WKSPoint w;                                              \
    HRESULT hr = ReadPoint(p, &w);                           \
    if (FAILED(hr)) return hr;                               \
    m_env.XF = w.X;                                          \
    m_env.YF = w.Y;                                          \
    return S_OK;                                             \
  }
CORNER(LowerLeft, XMin, YMin)
CORNER(UpperLeft, XMin, YMax)
CORNER(UpperRight, XMax, YMax)
CORNER(LowerRight, XMax, YMin)
#undef CORNER

#define ENV_COORD(Name)                           \
  STDMETHODIMP CGeometry::get_##Name(double* v) { \
    ENVELOPE_ONLY;                                \
    CHECK_PTR(v);                                 \
    *v = m_env.Name;                              \
    return S_OK;                                  \
  }                                               \
  STDMETHODIMP CGeometry::put_##Name(double v) {  \
    ENVELOPE_ONLY;                                \
    m_env.Name = v;                               \
    return S_OK;                                  \
  }
ENV_COORD(XMin)
ENV_COORD(YMin)
ENV_COORD(XMax)
ENV_COORD(YMax)
#undef ENV_COORD

STDMETHODIMP CGeometry::QueryCoords(double* XMin, double* YMin, double* XMax, double* YMax) {
  ENVELOPE_ONLY;
  // The four pointers are checked before the first write, so a null one does not leave the caller
  // with half an answer. An empty envelope gives NaN in all four.
  if (!XMin || !YMin || !XMax || !YMax) return E_POINTER;
  *XMin = m_env.XMin;
  *YMin = m_env.YMin;
  *XMax = m_env.XMax;
  *YMax = m_env.YMax;
  return S_OK;
}

STDMETHODIMP CGeometry::PutCoords(double XMin, double YMin, double XMax, double YMax) {
  ENVELOPE_ONLY;
  // Goes through SetEnvelope, so bounds given in the wrong order are swapped.
  SetEnvelope(WKSEnvelope{XMin, YMin, XMax, YMax});
  return S_OK;
}

STDMETHODIMP CGeometry::QueryWKSCoords(WKSEnvelope* e) {
  ENVELOPE_ONLY;
  CHECK_PTR(e);
  *e = m_env;
  return S_OK;
}

STDMETHODIMP CGeometry::PutWKSCoords(WKSEnvelope* e) {
  ENVELOPE_ONLY;
  CHECK_PTR(e);
  SetEnvelope(*e);
  return S_OK;
}

STDMETHODIMP CGeometry::Union(IEnvelope* inEnvelope) {
  ENVELOPE_ONLY;
  CHECK_PTR(inEnvelope);
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = inEnvelope->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  // An empty envelope adds nothing. Leaving early also keeps its bounds out of the comparisons
  // below.
  if (empty == VARIANT_TRUE) return S_OK;
  WKSEnvelope o;
  hr = inEnvelope->QueryCoords(&o.XMin, &o.YMin, &o.XMax, &o.YMax);
  if (FAILED(hr)) return hr;
  // With NaN bounds of its own the envelope has nothing to compare, so it takes over the other box
  // whole.
  if (IsEmptyGeometry()) {
    SetEnvelope(o);
    return S_OK;
  }
  m_env.XMin = std::min(m_env.XMin, o.XMin);
  m_env.YMin = std::min(m_env.YMin, o.YMin);
  m_env.XMax = std::max(m_env.XMax, o.XMax);
  m_env.YMax = std::max(m_env.YMax, o.YMax);
  return S_OK;
}

STDMETHODIMP CGeometry::Intersect(IEnvelope* inEnvelope) {
  ENVELOPE_ONLY;
  CHECK_PTR(inEnvelope);
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = inEnvelope->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  // Nothing can overlap an empty box, so the result is empty. This is a success, not an error.
  if (empty == VARIANT_TRUE || IsEmptyGeometry()) return SetEmpty();
  WKSEnvelope o;
  hr = inEnvelope->QueryCoords(&o.XMin, &o.YMin, &o.XMax, &o.YMax);
  if (FAILED(hr)) return hr;
  WKSEnvelope r{std::max(m_env.XMin, o.XMin), std::max(m_env.YMin, o.YMin), std::min(m_env.XMax, o.XMax),
                std::min(m_env.YMax, o.YMax)};
  // Only a real gap makes the result empty. Boxes that touch, such as X from 0 to 10 and from 10
  // to 20, leave XMin = XMax = 10, an envelope of zero width that is kept.
  if (r.XMin > r.XMax || r.YMin > r.YMax) return SetEmpty();
  m_env = r;
  return S_OK;
}

// No test for emptiness is needed: NaN plus a distance is NaN, so an empty envelope stays empty.
STDMETHODIMP CGeometry::Offset(double X, double Y) {
  ENVELOPE_ONLY;
  m_env.XMin += X;
  m_env.XMax += X;
  m_env.YMin += Y;
  m_env.YMax += Y;
  return S_OK;
}

STDMETHODIMP CGeometry::Expand(double dx, double dy, VARIANT_BOOL asRatio) {
  ENVELOPE_ONLY;
  if (IsEmptyGeometry()) return S_OK;
  if (asRatio == VARIANT_TRUE) {
    if (dx < 0 || dy < 0) return E_INVALIDARG;
    // As a ratio, the size is multiplied about the centre: a width of 10 with dx 1.5 has a half
    // width of 5 * 1.5 = 7.5 and ends up 15 wide. A ratio of 0 shrinks the box to its centre, and
    // negative ratios were refused above.
    double cx = (m_env.XMin + m_env.XMax) / 2, cy = (m_env.YMin + m_env.YMax) / 2;
    double hw = (m_env.XMax - m_env.XMin) / 2 * dx, hh = (m_env.YMax - m_env.YMin) / 2 * dy;
    m_env = WKSEnvelope{cx - hw, cy - hh, cx + hw, cy + hh};
  } else {
    // As a distance, dx is added on both sides, so the width grows by twice dx. A width of 10 with
    // dx -2 becomes 6; with dx -6 it would be -2, which would turn the box inside out, so it is
    // refused.
    if (m_env.XMax - m_env.XMin + 2 * dx < 0 || m_env.YMax - m_env.YMin + 2 * dy < 0) return E_INVALIDARG;
    m_env = WKSEnvelope{m_env.XMin - dx, m_env.YMin - dy, m_env.XMax + dx, m_env.YMax + dy};
  }
  return S_OK;
}

STDMETHODIMP CGeometry::CenterAt(IPoint* p) {
  ENVELOPE_ONLY;
  CHECK_PTR(p);
  WKSPoint c;
  HRESULT hr = ReadPoint(p, &c);
  if (FAILED(hr)) return hr;
  if (IsEmptyGeometry()) return S_OK;
  // The size is kept and only the centre moves. The half sizes are taken before m_env is
  // overwritten.
  double hw = (m_env.XMax - m_env.XMin) / 2, hh = (m_env.YMax - m_env.YMin) / 2;
  m_env = WKSEnvelope{c.X - hw, c.Y - hh, c.X + hw, c.Y + hh};
  return S_OK;
}

// ---------------------------------------------------------------------------
// ICurve, ISegment, ILine

double CGeometry::CurveLength() const {
  double len = 0;
  for (const auto* part : PartPoints())
    for (size_t i = 1; i < part->size(); ++i) len += Dist((*part)[i - 1], (*part)[i]);
  return len;
}

// Joins the vertices of the parts into one list, so its front and back are the ends of the whole
// curve. The result is false when there is no vertex, and callers then must not use front or back.
bool CGeometry::CurveVertexList(std::vector<WKSPoint>* pts) const {
  pts->clear();
  for (const auto* part : PartPoints()) pts->insert(pts->end(), part->begin(), part->end());
  return pts->size() >= 1;
}

// The point at a distance along the curve (parts one after the other); beyond
// the ends the first or last segment is extended when asked, else clamped.
HRESULT CGeometry::PointAlong(double distance, bool extendFrom, bool extendTo, WKSPoint* p,
                              double* tangentAngle) const {
  struct Seg {
    WKSPoint a, b;
  };
  std::vector<Seg> segs;
  for (const auto* part : PartPoints())
    for (size_t i = 1; i < part->size(); ++i) segs.push_back({(*part)[i - 1], (*part)[i]});
  // A curve made only of single vertices has no direction. The first vertex found is the answer
  // for whatever distance was asked, with an angle of 0.
  if (segs.empty()) {
    const auto parts = PartPoints();
    for (const auto* part : parts)
      if (!part->empty()) {
        *p = part->front();
        if (tangentAngle) *tangentAngle = 0;
        return S_OK;
      }
    return E_FAIL;
  }
  // Interpolates on one segment and reports its direction in radians. A negative d or one beyond
  // the length gives t outside 0 to 1, which is how the curve is extended in a straight line. A
  // segment of zero length keeps t at 0 to avoid dividing by zero.
  auto at = [&](const Seg& s, double d) {
    double len = Dist(s.a, s.b);
    double t = len > 0 ? d / len : 0;
    if (tangentAngle) *tangentAngle = std::atan2(s.b.Y - s.a.Y, s.b.X - s.a.X);
    return WKSPoint{s.a.X + t * (s.b.X - s.a.X), s.a.Y + t * (s.b.Y - s.a.Y)};
  };
  if (distance < 0) {
    *p = at(segs.front(), extendFrom ? distance : 0);
    return S_OK;
  }
  double acc = 0;
  for (const Seg& s : segs) {
    double len = Dist(s.a, s.b);
    // The test includes the end, so a distance that falls on a shared vertex belongs to the
    // earlier segment and takes its direction. With segments of 3 and 4, distance 5 passes the
    // first, then 5 <= 7 holds and the point lies 2 into the second, t = 0.5.
    if (distance <= acc + len) {
      *p = at(s, distance - acc);
      return S_OK;
    }
    acc += len;
  }
  // The distance is beyond the end. With segments of 3 and 4 and distance 10, extending asks for 4
  // + (10 - 7) = 7 on the last segment, t = 1.75; without extending, the result is the last
  // vertex.
  const Seg& last = segs.back();
  *p = at(last, Dist(last.a, last.b) + (extendTo ? distance - acc : 0));
  return S_OK;
}

STDMETHODIMP CGeometry::get_Length(double* Length) {
  CHECK_PTR(Length);
  // For an envelope the length is its perimeter: 4 wide and 3 high gives 14.
  if (m_type == veskGeometryEnvelope) {
    *Length = IsEmptyGeometry() ? 0 : 2 * ((m_env.XMax - m_env.XMin) + (m_env.YMax - m_env.YMin));
    return S_OK;
  }
  REQUIRE(IsCurveKind());
  *Length = CurveLength();
  return S_OK;
}

// The curve's first (atEnd false) or last vertex, as a new point.
HRESULT CGeometry::GetEndPoint(bool atEnd, IPoint** p) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(p);
  *p = nullptr;
  std::vector<WKSPoint> pts;
  // The point is created first so that it carries the geometry's reference; its coordinates are
  // then set, or the point is emptied when the curve has no vertices.
  HRESULT hr = MakePoint(WKSPoint{kNaN, kNaN}, m_sr, p);
  if (FAILED(hr)) return hr;
  if (!CurveVertexList(&pts)) return (*p)->SetEmpty();
  const WKSPoint& w = atEnd ? pts.back() : pts.front();
  return (*p)->PutCoords(w.X, w.Y);
}

// Moves the first (or last) vertex; a closed ring keeps its closure.
HRESULT CGeometry::PutEndPoint(bool atEnd, IPoint* p) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(p);
  WKSPoint w;
  HRESULT hr = ReadPoint(p, &w);
  if (FAILED(hr)) return hr;
  auto parts = MutableParts();
  if ((parts.empty() || (parts.size() == 1 && parts.front()->empty())) &&
      (m_type == veskGeometryPolyline || m_type == veskGeometryPath || m_type == veskGeometryLine)) {
    // An end put on an empty line starts it: a line of two vertices at that point.
    SetParts({{w, w}});
    Changed();
    return S_OK;
  }
  if (parts.empty()) return E_FAIL;
  auto& part = atEnd ? *parts.back() : *parts.front();
  if (part.empty()) return E_FAIL;
  // Closure has to be tested before the vertex moves, since moving one end is what breaks the
  // equality. The other end follows only for rings and polygons; a polyline that happens to end
  // where it began is opened.
  bool closed = part.size() > 1 && SamePoint(part.front(), part.back());
  WKSPoint& moved = atEnd ? part.back() : part.front();
  WKSPoint& other = atEnd ? part.front() : part.back();
  moved = w;
  if (closed && (m_type == veskGeometryRing || m_type == veskGeometryPolygon)) other = w;
  Changed();
  return S_OK;
}

HRESULT CGeometry::QueryEndPoint(bool atEnd, IPoint* p) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(p);
  std::vector<WKSPoint> pts;
  if (!CurveVertexList(&pts)) return p->SetEmpty();
  const WKSPoint& w = atEnd ? pts.back() : pts.front();
  HRESULT hr = p->PutCoords(w.X, w.Y);
  if (FAILED(hr)) return hr;
  return p->putref_SpatialReference(m_sr);
}

STDMETHODIMP CGeometry::get_FromPoint(IPoint** from) { return GetEndPoint(false, from); }
STDMETHODIMP CGeometry::put_FromPoint(IPoint* from) { return PutEndPoint(false, from); }
STDMETHODIMP CGeometry::QueryFromPoint(IPoint* from) { return QueryEndPoint(false, from); }
STDMETHODIMP CGeometry::get_ToPoint(IPoint** to) { return GetEndPoint(true, to); }
STDMETHODIMP CGeometry::put_ToPoint(IPoint* to) { return PutEndPoint(true, to); }
STDMETHODIMP CGeometry::QueryToPoint(IPoint* to) { return QueryEndPoint(true, to); }

STDMETHODIMP CGeometry::QueryPoint(veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio,
                                   IPoint* outPoint) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(outPoint);
  if (IsEmptyGeometry()) return outPoint->SetEmpty();
  // As a ratio, the distance is a share of the whole length over the parts: 0.25 on a curve of
  // length 8 means distance 2.
  double d = asRatio == VARIANT_TRUE ? DistanceAlongCurve * CurveLength() : DistanceAlongCurve;
  WKSPoint p;
  HRESULT hr = PointAlong(d, (Extension & (veskExtendTangentAtFrom | veskExtendEmbeddedAtFrom)) != 0,
                          (Extension & (veskExtendTangentAtTo | veskExtendEmbeddedAtTo)) != 0, &p, nullptr);
  if (FAILED(hr)) return hr;
  hr = outPoint->PutCoords(p.X, p.Y);
  if (FAILED(hr)) return hr;
  return outPoint->putref_SpatialReference(m_sr);
}

// Searches the segments for the point nearest to inPoint. The three result pointers and outPoint
// are optional. The extension argument has no name and no effect: the nearest point stays on the
// curve.
STDMETHODIMP CGeometry::QueryPointAndDistance(veskSegmentExtension, IPoint* inPoint, VARIANT_BOOL asRatio,
                                              IPoint* outPoint, double* DistanceAlongCurve, double* distanceFromCurve,
                                              VARIANT_BOOL* bRightSide) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(inPoint);
  WKSPoint q;
  HRESULT hr = ReadPoint(inPoint, &q);
  if (FAILED(hr)) return hr;
  if (IsEmptyGeometry()) {
    if (outPoint) outPoint->SetEmpty();
    return S_OK;
  }
  // Starting at infinity lets the first candidate win. acc is the length passed so far, which
  // turns a position on a segment into a distance along the curve.
  double best = std::numeric_limits<double>::infinity(), bestAlong = 0, acc = 0;
  WKSPoint bestPt = PartPoints().front()->empty() ? WKSPoint{kNaN, kNaN} : PartPoints().front()->front();
  bool right = false;
  for (const auto* part : PartPoints()) {
    // A part with a single vertex has no segment for the loop below, so its vertex is measured
    // here.
    if (part->size() == 1 && Dist(q, (*part)[0]) < best) {
      best = Dist(q, (*part)[0]);
      bestPt = (*part)[0];
      bestAlong = acc;
    }
    for (size_t i = 1; i < part->size(); ++i) {
      const WKSPoint& a = (*part)[i - 1];
      const WKSPoint& b = (*part)[i];
      double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
      // Drops a perpendicular from q onto the segment, with t as the share of the way from a to b.
      // For a (0,0), b (10,0) and q (3,-2), t is 30 / 100 = 0.3 and the foot is (3,0). Clamping
      // moves a foot that lies outside to the nearer end.
      double t = len2 > 0 ? ((q.X - a.X) * dx + (q.Y - a.Y) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      WKSPoint c{a.X + t * dx, a.Y + t * dy};
      double d = Dist(q, c);
      // The strict comparison keeps the earliest of equally near points, for example the end of
      // the first segment and not the start of the second when the nearest point is their shared
      // vertex.
      if (d < best) {
        best = d;
        bestPt = c;
        bestAlong = acc + t * std::sqrt(len2);
        // The sign of the cross product tells the side: negative means right of the direction of
        // travel. Going from (0,0) to (10,0) with q at (3,-2) it is 10 * -2 - 0 = -20, so q is on
        // the right.
        right = (dx * (q.Y - a.Y) - dy * (q.X - a.X)) < 0;
      }
      acc += std::sqrt(len2);
    }
  }
  if (outPoint) {
    hr = outPoint->PutCoords(bestPt.X, bestPt.Y);
    if (FAILED(hr)) return hr;
    outPoint->putref_SpatialReference(m_sr);
  }
  // As a ratio, the distance is divided by the full length, which acc holds after the loops. A
  // curve of zero length answers 0 instead of dividing by zero.
  if (DistanceAlongCurve) *DistanceAlongCurve = asRatio == VARIANT_TRUE ? (acc > 0 ? bestAlong / acc : 0) : bestAlong;
  if (distanceFromCurve) *distanceFromCurve = best;
  if (bRightSide) *bRightSide = right ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Writes through the ILine interface, so the caller's line may be of another class. That interface
// takes points and not numbers, which is why two temporary points are made.
static HRESULT PutLine(ILine* line, const WKSPoint& a, const WKSPoint& b, ISpatialReference* sr) {
  CComPtr<IPoint> pa, pb;
  HRESULT hr = MakePoint(a, sr, &pa);
  if (FAILED(hr)) return hr;
  hr = MakePoint(b, sr, &pb);
  if (FAILED(hr)) return hr;
  hr = line->PutCoords(pa, pb);
  if (FAILED(hr)) return hr;
  return line->putref_SpatialReference(sr);
}

STDMETHODIMP CGeometry::QueryTangent(veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio,
                                     double Length, ILine* tangent) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(tangent);
  if (IsEmptyGeometry()) return tangent->SetEmpty();
  double d = asRatio == VARIANT_TRUE ? DistanceAlongCurve * CurveLength() : DistanceAlongCurve;
  WKSPoint p;
  double angle = 0;
  // Only the two tangent flags allow a position beyond the ends here. QueryPoint accepts the
  // embedded flags as well.
  HRESULT hr =
      PointAlong(d, (Extension & veskExtendTangentAtFrom) != 0, (Extension & veskExtendTangentAtTo) != 0, &p, &angle);
  if (FAILED(hr)) return hr;
  // The tangent starts at the point found and runs for Length in the direction of its segment:
  // from (5,0) on a segment heading along +X, Length 2 ends at (7,0).
  return PutLine(tangent, p, WKSPoint{p.X + Length * std::cos(angle), p.Y + Length * std::sin(angle)}, m_sr);
}

// The normal points to the right of the direction of travel.
STDMETHODIMP CGeometry::QueryNormal(veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio,
                                    double Length, ILine* Normal) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(Normal);
  if (IsEmptyGeometry()) return Normal->SetEmpty();
  double d = asRatio == VARIANT_TRUE ? DistanceAlongCurve * CurveLength() : DistanceAlongCurve;
  WKSPoint p;
  double angle = 0;
  HRESULT hr =
      PointAlong(d, (Extension & veskExtendTangentAtFrom) != 0, (Extension & veskExtendTangentAtTo) != 0, &p, &angle);
  if (FAILED(hr)) return hr;
  // Turning a quarter circle clockwise gives the right-hand side. On a segment heading along +X
  // the angle becomes -90 degrees, so from (5,0) with Length 2 the normal ends at (5,-2).
  angle -= 3.14159265358979323846 / 2;
  return PutLine(Normal, p, WKSPoint{p.X + Length * std::cos(angle), p.Y + Length * std::sin(angle)}, m_sr);
}

STDMETHODIMP CGeometry::GetSubcurve(double fromDistance, double toDistance, VARIANT_BOOL asRatio,
                                    ICurve** outSubcurve) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(outSubcurve);
  *outSubcurve = nullptr;
  const double total = CurveLength();
  double from = asRatio == VARIANT_TRUE ? fromDistance * total : fromDistance;
  double to = asRatio == VARIANT_TRUE ? toDistance * total : toDistance;
  // Both distances are limited to the curve and put in order, so the result runs in the curve's
  // own direction even if the caller gives the larger one first.
  from = std::clamp(from, 0.0, total);
  to = std::clamp(to, 0.0, total);
  if (from > to) std::swap(from, to);
  // A piece of a ring or polygon is no longer a closed area, so a ring yields a path and a polygon
  // a polyline. A line stays a line.
  veskGeometryType kind = m_type == veskGeometryLine ? veskGeometryLine
                          : IsMultipart()            ? veskGeometryPolyline
                                                     : veskGeometryPath;
  CGeometry* out = nullptr;
  HRESULT hr = Create(kind, &out);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(out->Unk());
  out->m_sr = m_sr;
  double acc = 0;
  for (const auto* part : PartPoints()) {
    std::vector<WKSPoint> piece;
    for (size_t i = 1; i < part->size(); ++i) {
      const WKSPoint& a = (*part)[i - 1];
      const WKSPoint& b = (*part)[i];
      double len = Dist(a, b);
      // Cuts the wanted range down to this segment. With segments of 3 and 4 and a range from 2 to
      // 5, the first contributes 2 to 3 and the second 3 to 5, which gives vertices at 2, 3 and 5.
      double s0 = std::max(from, acc), s1 = std::min(to, acc + len);
      if (s0 <= s1 && len > 0) {
        auto at = [&](double s) {
          double t = (s - acc) / len;
          return WKSPoint{a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
        };
        // The start is added only for the first segment of a piece. Later segments begin at the
        // vertex that the previous one has just added.
        if (piece.empty()) piece.push_back(at(s0));
        piece.push_back(at(s1));
      }
      acc += len;
    }
    if (piece.size() == 1) piece.push_back(piece[0]);
    if (!piece.empty()) out->AddPartPoints(piece);
  }
  if (kind == veskGeometryLine && out->m_pts.size() > 2) out->m_pts.erase(out->m_pts.begin() + 1, out->m_pts.end() - 1);
  // QueryInterface takes the caller's reference, and hold drops the one from Create on return. If
  // the query fails, the new curve is freed.
  return out->Unk()->QueryInterface(__uuidof(ICurve), reinterpret_cast<void**>(outSubcurve));
}

STDMETHODIMP CGeometry::ReverseOrientation() {
  REQUIRE(IsCurveKind());
  for (auto* part : MutableParts()) std::reverse(part->begin(), part->end());
  // A polyline also turns round the order of its parts, so that the whole curve is travelled
  // backwards from its last vertex. Polygon rings keep their order, and with it their indexes.
  if (m_type == veskGeometryPolyline) std::reverse(m_parts.begin(), m_parts.end());
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::get_IsClosed(VARIANT_BOOL* IsClosed) {
  REQUIRE(IsCurveKind());
  CHECK_PTR(IsClosed);
  bool closed;
  // Rings and polygons are closed by their kind, so their vertices are not compared. Other curves
  // count as closed only if each part has at least two vertices and ends where it began.
  if (m_type == veskGeometryRing || m_type == veskGeometryPolygon) {
    closed = true;
  } else {
    closed = !IsEmptyGeometry();
    for (const auto* part : PartPoints())
      if (part->size() < 2 || !SamePoint(part->front(), part->back())) closed = false;
  }
  *IsClosed = closed ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::QueryWKSFromPoint(WKSPoint* from) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(from);
  *from = m_pts.empty() ? WKSPoint{kNaN, kNaN} : m_pts.front();
  return S_OK;
}

STDMETHODIMP CGeometry::QueryWKSToPoint(WKSPoint* to) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(to);
  *to = m_pts.empty() ? WKSPoint{kNaN, kNaN} : m_pts.back();
  return S_OK;
}

STDMETHODIMP CGeometry::SplitAtDistance(double distances, VARIANT_BOOL asRatio, ISegment** fromSegment,
                                        ISegment** toSegment) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(fromSegment);
  CHECK_PTR(toSegment);
  *fromSegment = *toSegment = nullptr;
  // Unless both ends are set there is nothing to split.
  if (m_pts.size() != 2) return E_FAIL;
  double len = Dist(m_pts[0], m_pts[1]);
  // The split distance is limited to the line. On a line of length 10 a ratio of 0.25 cuts at 2.5;
  // a distance of 12 cuts at the end and leaves a second piece of zero length.
  double d = std::clamp(asRatio == VARIANT_TRUE ? distances * len : distances, 0.0, len);
  double t = len > 0 ? d / len : 0;
  WKSPoint mid{m_pts[0].X + t * (m_pts[1].X - m_pts[0].X), m_pts[0].Y + t * (m_pts[1].Y - m_pts[0].Y)};
  HRESULT hr = MakeLine(m_pts[0], mid, m_sr, fromSegment);
  if (FAILED(hr)) return hr;
  hr = MakeLine(mid, m_pts[1], m_sr, toSegment);
  // The caller gets both pieces or neither, so the first one is released again when the second
  // cannot be made.
  if (FAILED(hr)) {
    (*fromSegment)->Release();
    *fromSegment = nullptr;
  }
  return hr;
}

STDMETHODIMP CGeometry::PutCoords(IPoint* from, IPoint* to) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(from);
  CHECK_PTR(to);
  WKSPoint a, b;
  // Both ends are read before m_pts is replaced, so a failure on the second leaves the line as it
  // was.
  HRESULT hr = ReadPoint(from, &a);
  if (FAILED(hr)) return hr;
  hr = ReadPoint(to, &b);
  if (FAILED(hr)) return hr;
  m_pts = {a, b};
  return S_OK;
}

STDMETHODIMP CGeometry::QueryCoords(IPoint* from, IPoint* to) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(from);
  CHECK_PTR(to);
  if (m_pts.size() != 2) {
    from->SetEmpty();
    return to->SetEmpty();
  }
  HRESULT hr = from->PutCoords(m_pts[0].X, m_pts[0].Y);
  if (SUCCEEDED(hr)) hr = to->PutCoords(m_pts[1].X, m_pts[1].Y);
  if (SUCCEEDED(hr)) hr = from->putref_SpatialReference(m_sr);
  if (SUCCEEDED(hr)) hr = to->putref_SpatialReference(m_sr);
  return hr;
}

// The angle is in radians, counter-clockwise from the X axis, between -pi and pi. An incomplete
// line answers 0.
STDMETHODIMP CGeometry::get_Angle(double* outAngle) {
  REQUIRE(m_type == veskGeometryLine);
  CHECK_PTR(outAngle);
  *outAngle = m_pts.size() == 2 ? std::atan2(m_pts[1].Y - m_pts[0].Y, m_pts[1].X - m_pts[0].X) : 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IRing and IPolygon::Close (one method serves both)

STDMETHODIMP CGeometry::get_IsExterior(VARIANT_BOOL* IsExterior) {
  REQUIRE(m_type == veskGeometryRing);
  CHECK_PTR(IsExterior);
  *IsExterior = SignedArea(m_pts) <= 0 ? VARIANT_TRUE : VARIANT_FALSE;  // clockwise
  return S_OK;
}

STDMETHODIMP CGeometry::Close() {
  REQUIRE(m_type == veskGeometryRing || m_type == veskGeometryPolygon);
  // Repeats the first vertex at the end of each open part. A part with one vertex gets a second
  // copy, although its front and back are already the same. Empty parts have nothing to repeat.
  for (auto* part : MutableParts())
    if (!part->empty() && (part->size() == 1 || !SamePoint(part->front(), part->back())))
      part->push_back(part->front());
  return S_OK;
}

// ---------------------------------------------------------------------------
// IPolycurve, IPolycurve2, IPolyline*

STDMETHODIMP CGeometry::Densify(double maxSegmentLength, double) {
  REQUIRE(IsSegmentKind());
  if (!(maxSegmentLength > 0)) return E_INVALIDARG;
  for (auto* part : MutableParts()) {
    std::vector<WKSPoint> out;
    for (size_t i = 0; i < part->size(); ++i) {
      if (i > 0) {
        const WKSPoint& a = (*part)[i - 1];
        const WKSPoint& b = (*part)[i];
        // The number of equal pieces that keeps each within the limit. Length 10 with a limit of 3
        // needs ceil(3.33) = 4 pieces, so three vertices are added, 2.5 apart. A segment of zero
        // length gives 0 and adds nothing. The bound of 1e7 on the next line also keeps n small
        // enough for the conversion to int.
        double n = std::ceil(Dist(a, b) / maxSegmentLength);
        if (n > 1e7) return E_INVALIDARG;
        for (int k = 1; k < static_cast<int>(n); ++k) {
          double t = k / n;
          out.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)});
        }
      }
      out.push_back((*part)[i]);
    }
    part->swap(out);
  }
  Changed();
  return S_OK;
}

// Douglas-Peucker on each part; the ends of every part stay.
STDMETHODIMP CGeometry::Generalize(double maxAllowableOffset) {
  REQUIRE(IsSegmentKind());
  if (!(maxAllowableOffset >= 0)) return E_INVALIDARG;
  for (auto* part : MutableParts()) {
    const auto& p = *part;
    if (p.size() < 3) continue;
    std::vector<bool> keep(p.size(), false);
    keep.front() = keep.back() = true;
    // Ranges still to be examined, as pairs of vertices that are kept. Using a stack in place of
    // recursion keeps long parts from exhausting the call stack.
    std::vector<std::pair<size_t, size_t>> stack{{0, p.size() - 1}};
    while (!stack.empty()) {
      auto [i, j] = stack.back();
      stack.pop_back();
      double dx = p[j].X - p[i].X, dy = p[j].Y - p[i].Y, len = std::hypot(dx, dy);
      double worst = -1;
      size_t at = i;
      for (size_t k = i + 1; k < j; ++k) {
        // Distance of vertex k from the straight line through i and j. In a closed ring the first
        // range starts and ends at the same place, so there is no line, and the distance from that
        // vertex is used instead.
        double d = len > 0 ? std::fabs(dx * (p[k].Y - p[i].Y) - dy * (p[k].X - p[i].X)) / len : Dist(p[i], p[k]);
        if (d > worst) {
          worst = d;
          at = k;
        }
      }
      // Splits at the farthest vertex when it lies beyond the tolerance; otherwise the vertices
      // between i and j are dropped. From (0,0), (5,1), (10,0) a tolerance of 0.5 keeps the middle
      // one and a tolerance of 1 drops it. Starting worst at -1 stops ranges without inner
      // vertices, even at tolerance 0.
      if (worst > maxAllowableOffset) {
        keep[at] = true;
        stack.push_back({i, at});
        stack.push_back({at, j});
      }
    }
    std::vector<WKSPoint> out;
    for (size_t k = 0; k < p.size(); ++k)
      if (keep[k]) out.push_back(p[k]);
    part->swap(out);
  }
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::Weed(double) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::Smooth(double) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::SplitAtPoint(IPoint*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*) {
  return E_NOTIMPL;
}
STDMETHODIMP CGeometry::SplitAtDistance(double, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*) {
  return E_NOTIMPL;
}
STDMETHODIMP CGeometry::SplitAtPoints(IEnumVertex*, VARIANT_BOOL, VARIANT_BOOL, double, IEnumSplitPoint**) {
  return E_NOTIMPL;
}
STDMETHODIMP CGeometry::SplitAtDistances(LONG, double*, VARIANT_BOOL, VARIANT_BOOL, IEnumSplitPoint**) {
  return E_NOTIMPL;
}
STDMETHODIMP CGeometry::DensifyByAngle(double, double) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::Reshape(IPath*, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::SimplifyNetwork() { return Simplify(); }
STDMETHODIMP CGeometry::get_EnumShortestPath(LONG, LONG, LONG, LONG, IEnumSegment**) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::TouchCut(IPolyline*, IGeometry**, IGeometry**) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// IPointCollection

bool CGeometry::LocateVertex(LONG i, PartRef* ref) const {
  if (i < 0) return false;
  size_t k = static_cast<size_t>(i);
  if (!IsMultipart()) {
    if (k >= m_pts.size()) return false;
    *ref = PartRef{0, k};
    return true;
  }
  for (size_t p = 0; p < m_parts.size(); ++p) {
    size_t n = m_parts[p].impl->m_pts.size();
    if (k < n) {
      *ref = PartRef{p, k};
      return true;
    }
    k -= n;
  }
  return false;
}

HRESULT CGeometry::PointAt(LONG i, WKSPoint* p) const {
  PartRef r;
  if (!LocateVertex(i, &r)) return E_INVALIDARG;
  *p = IsMultipart() ? m_parts[r.part].impl->m_pts[r.index] : m_pts[r.index];
  return S_OK;
}

// Inserts before vertex `index`, or at the very end when append is set. The
// points are read where they lie, so a caller's array is copied once; a range
// inside the target itself is copied aside first, as insert may move it.
HRESULT CGeometry::InsertVertices(LONG index, const WKSPoint* pts, size_t count, bool append) {
  if (!IsPointCollectionKind()) return E_NOTIMPL;
  auto insertInto = [pts, count](std::vector<WKSPoint>& v, std::vector<WKSPoint>::iterator at) {
    // Comparing pointers into unrelated arrays with < has no defined order in C++, while std::less
    // guarantees one. It is needed because pts is usually not inside v.
    const std::less<const WKSPoint*> before;
    if (count > 0 && !before(pts, v.data()) && before(pts, v.data() + v.capacity())) {
      const std::vector<WKSPoint> aside(pts, pts + count);
      v.insert(at, aside.begin(), aside.end());
    } else {
      v.insert(at, pts, pts + count);
    }
  };
  if (!IsMultipart()) {
    if (append) {
      insertInto(m_pts, m_pts.end());
    } else {
      if (index < 0 || static_cast<size_t>(index) > m_pts.size()) return E_INVALIDARG;
      insertInto(m_pts, m_pts.begin() + index);
    }
    Changed();
    return S_OK;
  }
  const LONG total = static_cast<LONG>(PointCount());
  // The index just past the last vertex belongs to no part, so LocateVertex would refuse it. It is
  // treated as appending to the last part, and a first part is made when there is none.
  if (append || index == total) {
    if (m_parts.empty()) {
      CGeometry* part = nullptr;
      HRESULT hr = NewPart(&part);
      if (FAILED(hr)) return hr;
    }
    auto& last = m_parts.back().impl->m_pts;
    insertInto(last, last.end());
    Changed();
    return S_OK;
  }
  PartRef r;
  // An index on the border between two parts goes to the start of the later one: with parts of 4
  // and 3 vertices, index 4 inserts before the first vertex of the second part.
  if (!LocateVertex(index, &r)) return E_INVALIDARG;
  auto& v = m_parts[r.part].impl->m_pts;
  insertInto(v, v.begin() + static_cast<long>(r.index));
  Changed();
  return S_OK;
}

// The points are collected aside before a caller changes the geometry, so one null or failing
// entry makes the call fail with the vertices untouched.
HRESULT CGeometry::ReadPointArray(LONG count, IPoint** pts, std::vector<WKSPoint>* out) {
  out->clear();
  if (count < 0) return E_INVALIDARG;
  if (count > 0 && !pts) return E_POINTER;
  for (LONG i = 0; i < count; ++i) {
    WKSPoint w;
    HRESULT hr = ReadPoint(pts[i], &w);
    if (FAILED(hr)) return hr;
    out->push_back(w);
  }
  return S_OK;
}

HRESULT CGeometry::ReadPointCollection(IPointCollection* pc, std::vector<WKSPoint>* out) {
  out->clear();
  if (!pc) return E_POINTER;
  // A geometry of this class is copied directly from its parts. As the vertices land in a separate
  // list, a collection can be added to itself without reading what it is just writing.
  if (CGeometry* own = vg::OwnGeometry(pc)) {
    for (const auto* part : own->PartPoints()) out->insert(out->end(), part->begin(), part->end());
    return S_OK;
  }
  LONG n = 0;
  HRESULT hr = pc->get_PointCount(&n);
  if (FAILED(hr)) return hr;
  out->resize(static_cast<size_t>(std::max<LONG>(n, 0)));
  return n > 0 ? pc->QueryWKSPoints(0, n, out->data()) : S_OK;
}

STDMETHODIMP CGeometry::get_PointCount(LONG* cPoints) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(cPoints);
  *cPoints = static_cast<LONG>(PointCount());
  return S_OK;
}

STDMETHODIMP CGeometry::get_Point(LONG i, IPoint** Point) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(Point);
  *Point = nullptr;
  WKSPoint w;
  HRESULT hr = PointAt(i, &w);
  if (FAILED(hr)) return hr;
  // The point is a copy. Moving it does not change the geometry; UpdatePoint writes a changed
  // point back.
  return MakePoint(w, m_sr, Point);
}

STDMETHODIMP CGeometry::AddPoint(IPoint* inPoint, VARIANT* before, VARIANT* after) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(inPoint);
  WKSPoint w;
  HRESULT hr = ReadPoint(inPoint, &w);
  if (FAILED(hr)) return hr;
  bool hasBefore, hasAfter;
  LONG b = 0, a = 0;
  if (!vg::VariantIndex(before, &hasBefore, &b) || !vg::VariantIndex(after, &hasAfter, &a)) return E_INVALIDARG;
  // A new point can go before one vertex or after another, not both. With neither given it is
  // appended.
  if (hasBefore && hasAfter) return E_INVALIDARG;
  if (hasBefore) return InsertVertices(b, {w}, false);
  if (hasAfter) {
    PartRef r;
    if (!LocateVertex(a, &r)) return E_INVALIDARG;
    // With parts of 4 and 3 vertices, a point after vertex 3 becomes the fifth vertex of part 0.
    // Passing index 4 to InsertVertices would put it at the head of part 1 instead.
    if (IsMultipart()) {  // stays in the part of vertex `a`
      auto& v = m_parts[r.part].impl->m_pts;
      v.insert(v.begin() + static_cast<long>(r.index) + 1, w);
      Changed();
      return S_OK;
    }
    return InsertVertices(a + 1, {w}, false);
  }
  return InsertVertices(0, {w}, true);
}

STDMETHODIMP CGeometry::UpdatePoint(LONG i, IPoint* p) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(p);
  WKSPoint w;
  HRESULT hr = ReadPoint(p, &w);
  if (FAILED(hr)) return hr;
  PartRef r;
  if (!LocateVertex(i, &r)) return E_INVALIDARG;
  (IsMultipart() ? m_parts[r.part].impl->m_pts : m_pts)[r.index] = w;
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::QueryPoints(LONG Index, LONG Count, IPoint** Points) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(Points);
  // The sum is formed in size_t because two large LONG values could overflow. The signs are tested
  // first, since a negative value would turn into a huge unsigned one.
  if (Count < 0 || Index < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > PointCount())
    return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) {
    WKSPoint w;
    PointAt(Index + k, &w);
    HRESULT hr = MakePoint(w, m_sr, &Points[k]);
    if (FAILED(hr)) {
      // On failure the points already handed out are released and cleared, so the caller has
      // nothing to free.
      for (LONG j = 0; j < k; ++j) {
        Points[j]->Release();
        Points[j] = nullptr;
      }
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CGeometry::InsertPoints(LONG Index, LONG Count, IPoint** newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointArray(Count, newPoints, &pts);
  if (FAILED(hr)) return hr;
  return InsertVertices(Index, pts, false);
}

STDMETHODIMP CGeometry::InsertPointCollection(LONG Index, IPointCollection* newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointCollection(newPoints, &pts);
  if (FAILED(hr)) return hr;
  return InsertVertices(Index, pts, false);
}

STDMETHODIMP CGeometry::AddPoints(LONG Count, IPoint** newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointArray(Count, newPoints, &pts);
  if (FAILED(hr)) return hr;
  return InsertVertices(0, pts, true);
}

STDMETHODIMP CGeometry::AddPointCollection(IPointCollection* newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointCollection(newPoints, &pts);
  if (FAILED(hr)) return hr;
  return InsertVertices(0, pts, true);
}

STDMETHODIMP CGeometry::SetPoints(LONG Count, IPoint** newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointArray(Count, newPoints, &pts);
  if (FAILED(hr)) return hr;
  // A polyline or polygon ends up with a single part holding the new points, whatever parts it had
  // before.
  SetParts({pts});
  return S_OK;
}

STDMETHODIMP CGeometry::SetPointCollection(IPointCollection* newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  HRESULT hr = ReadPointCollection(newPoints, &pts);
  if (FAILED(hr)) return hr;
  SetParts({pts});
  return S_OK;
}

STDMETHODIMP CGeometry::RemovePoints(LONG Index, LONG Count) {
  REQUIRE(IsPointCollectionKind());
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > PointCount())
    return E_INVALIDARG;
  // Removes at the same index Count times, as the following vertices move down each time. The
  // place is looked up afresh because the range may cross parts: with 4 and 3 vertices, removing
  // two at index 3 takes the last of part 0 and then the first of part 1. A part that loses its
  // vertices stays in m_parts.
  for (LONG k = 0; k < Count; ++k) {
    PartRef r;
    LocateVertex(Index, &r);
    auto& v = IsMultipart() ? m_parts[r.part].impl->m_pts : m_pts;
    v.erase(v.begin() + static_cast<long>(r.index));
  }
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::get_EnumVertices(IEnumVertex** newVertexEnumerator) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(newVertexEnumerator);
  return CEnumVertex::Make(this, newVertexEnumerator);
}

STDMETHODIMP CGeometry::AddWKSPoints(LONG Count, WKSPoint* pointStructures) {
  REQUIRE(IsPointCollectionKind());
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !pointStructures) return E_POINTER;
  return InsertVertices(0, pointStructures, static_cast<size_t>(Count), true);
}

STDMETHODIMP CGeometry::SetWKSPoints(LONG Count, WKSPoint* pointStructures) {
  REQUIRE(IsPointCollectionKind());
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !pointStructures) return E_POINTER;
  // The array is copied into a new list before the old content is cleared.
  SetParts({std::vector<WKSPoint>(pointStructures, pointStructures + Count)});
  return S_OK;
}

STDMETHODIMP CGeometry::QueryWKSPoints(LONG Index, LONG Count, WKSPoint* pointStructures) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(pointStructures);
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > PointCount())
    return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) PointAt(Index + k, &pointStructures[k]);
  return S_OK;
}

STDMETHODIMP CGeometry::InsertWKSPoints(LONG Index, LONG Count, WKSPoint* newPoints) {
  REQUIRE(IsPointCollectionKind());
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !newPoints) return E_POINTER;
  return InsertVertices(Index, newPoints, static_cast<size_t>(Count), false);
}

STDMETHODIMP CGeometry::ReplacePoints(LONG Index, LONG comingIn, LONG goingAway, IPoint** newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  // The incoming points are read, and the range checked, before anything is removed. A bad
  // argument therefore cannot cost the caller the old vertices.
  HRESULT hr = ReadPointArray(comingIn, newPoints, &pts);
  if (FAILED(hr)) return hr;
  if (Index < 0 || goingAway < 0 || static_cast<size_t>(Index) + static_cast<size_t>(goingAway) > PointCount())
    return E_INVALIDARG;
  hr = RemovePoints(Index, goingAway);
  if (FAILED(hr)) return hr;
  return InsertVertices(Index, pts, false);
}

STDMETHODIMP CGeometry::ReplacePointCollection(LONG Index, LONG goingAway, IPointCollection* newPoints) {
  REQUIRE(IsPointCollectionKind());
  std::vector<WKSPoint> pts;
  // Reading into a separate list first also allows newPoints to be this geometry itself.
  HRESULT hr = ReadPointCollection(newPoints, &pts);
  if (FAILED(hr)) return hr;
  if (Index < 0 || goingAway < 0 || static_cast<size_t>(Index) + static_cast<size_t>(goingAway) > PointCount())
    return E_INVALIDARG;
  hr = RemovePoints(Index, goingAway);
  if (FAILED(hr)) return hr;
  return InsertVertices(Index, pts, false);
}

STDMETHODIMP CGeometry::QueryPoint(LONG Index, IPoint* Point) {
  REQUIRE(IsPointCollectionKind());
  CHECK_PTR(Point);
  WKSPoint w;
  HRESULT hr = PointAt(Index, &w);
  if (FAILED(hr)) return hr;
  hr = Point->PutCoords(w.X, w.Y);
  if (FAILED(hr)) return hr;
  return Point->putref_SpatialReference(m_sr);
}

// ---------------------------------------------------------------------------
// ISegmentCollection (straight lines only)

STDMETHODIMP CGeometry::get_SegmentCount(LONG* cSegments) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(cSegments);
  size_t n = 0;
  // A part with n vertices has n - 1 segments, and an empty part or a single vertex has none. The
  // test is needed because size() - 1 on an empty part would wrap round to a huge number.
  for (const auto* part : PartPoints()) n += part->size() > 1 ? part->size() - 1 : 0;
  *cSegments = static_cast<LONG>(n);
  return S_OK;
}

STDMETHODIMP CGeometry::get_Segment(LONG i, ISegment** Segment) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(Segment);
  *Segment = nullptr;
  if (i < 0) return E_INVALIDARG;
  size_t k = static_cast<size_t>(i);
  // Counts down through the parts as LocateVertex does, but in segments. With parts of 4 and 3
  // vertices, segments 0 to 2 belong to the first part and 3 to 4 to the second; none joins the
  // two.
  for (const auto* part : PartPoints()) {
    size_t n = part->size() > 1 ? part->size() - 1 : 0;
    if (k < n) return MakeLine((*part)[k], (*part)[k + 1], m_sr, Segment);
    k -= n;
  }
  return E_INVALIDARG;
}

static HRESULT ReadSegment(ISegment* s, WKSPoint* a, WKSPoint* b) {
  if (!s) return E_POINTER;
  HRESULT hr = s->QueryWKSFromPoint(a);
  if (FAILED(hr)) return hr;
  return s->QueryWKSToPoint(b);
}

// Segments are appended; a segment that starts where the last one ended
// shares its vertex.
STDMETHODIMP CGeometry::AddSegment(ISegment* inSegment, VARIANT* before, VARIANT* after) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(inSegment);
  bool hasBefore, hasAfter;
  LONG b, a;
  if (!vg::VariantIndex(before, &hasBefore, &b) || !vg::VariantIndex(after, &hasAfter, &a)) return E_INVALIDARG;
  if (hasBefore || hasAfter) return E_NOTIMPL;
  WKSPoint from, to;
  HRESULT hr = ReadSegment(inSegment, &from, &to);
  if (FAILED(hr)) return hr;
  std::vector<WKSPoint>* part;
  if (IsMultipart()) {
    if (m_parts.empty()) {
      CGeometry* p = nullptr;
      if (FAILED(hr = NewPart(&p))) return hr;
    }
    part = &m_parts.back().impl->m_pts;
  } else {
    part = &m_pts;
  }
  // To a part ending at (5,0), the segment from (5,0) to (8,0) adds one vertex. The first segment
  // of an empty part adds two.
  if (part->empty() || !SamePoint(part->back(), from)) part->push_back(from);
  part->push_back(to);
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::QuerySegments(LONG Index, LONG Count, ISegment** segments) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(segments);
  LONG n = 0;
  get_SegmentCount(&n);
  if (Index < 0 || Count < 0 || Index + static_cast<long>(Count) > n) return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) {
    HRESULT hr = get_Segment(Index + k, &segments[k]);
    // As in QueryPoints, a failure gives back nothing: the segments made so far are released and
    // their slots cleared.
    if (FAILED(hr)) {
      for (LONG j = 0; j < k; ++j) {
        segments[j]->Release();
        segments[j] = nullptr;
      }
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CGeometry::AddSegments(LONG Count, ISegment** newSegments) {
  REQUIRE(IsSegmentKind());
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !newSegments) return E_POINTER;
  for (LONG k = 0; k < Count; ++k) {
    HRESULT hr = AddSegment(newSegments[k], nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CGeometry::AddSegmentCollection(ISegmentCollection* segments) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(segments);
  LONG n = 0;
  HRESULT hr = segments->get_SegmentCount(&n);
  if (FAILED(hr)) return hr;
  // The segments are fetched before the first one is added. If the source is this same geometry,
  // adding while reading would make it grow under the loop.
  std::vector<CComPtr<ISegment>> all(static_cast<size_t>(std::max<LONG>(n, 0)));
  for (LONG k = 0; k < n; ++k)
    if (FAILED(hr = segments->get_Segment(k, &all[size_t(k)]))) return hr;
  for (auto& s : all)
    if (FAILED(hr = AddSegment(s, nullptr, nullptr))) return hr;
  return S_OK;
}

STDMETHODIMP CGeometry::InsertSegments(LONG, LONG, ISegment**) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::InsertSegmentCollection(LONG, ISegmentCollection*) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::InsertSegmentCollectionEx(LONG, LONG, LONG, ISegmentCollection*) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::ReplaceSegments(LONG, LONG, LONG, ISegment**) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::ReplaceSegmentCollection(LONG, LONG, ISegmentCollection*) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::RemoveSegments(LONG, LONG, VARIANT_BOOL) { return E_NOTIMPL; }

// A circle of straight segments, one every 2 degrees, clockwise from the
// top (only straight segments exist here).
STDMETHODIMP CGeometry::SetCircle(IPoint* cp, double circleRadius) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(cp);
  WKSPoint c;
  HRESULT hr = ReadPoint(cp, &c);
  if (FAILED(hr)) return hr;
  if (!(circleRadius >= 0)) return E_INVALIDARG;
  std::vector<WKSPoint> ring;
  for (int k = 0; k <= 180; ++k) {
    // Starts at 90 degrees and steps back by pi / 90, which is 2 degrees. k = 45 gives angle 0,
    // the rightmost point, so the ring runs clockwise and counts as exterior.
    double a = 3.14159265358979323846 / 2 - k * 3.14159265358979323846 / 90;
    ring.push_back({c.X + circleRadius * std::cos(a), c.Y + circleRadius * std::sin(a)});
  }
  // Rounding in sin and cos can leave the last vertex slightly off the first. Copying it makes the
  // ring closed under the exact test of SamePoint.
  ring.back() = ring.front();
  SetParts({ring});
  return S_OK;
}

STDMETHODIMP CGeometry::SetRectangle(IEnvelope* inEnvelope) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(inEnvelope);
  WKSEnvelope e;
  HRESULT hr = inEnvelope->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax);
  if (FAILED(hr)) return hr;
  // Five vertices, clockwise from the lower left corner and closed, so that a ring built this way
  // counts as exterior.
  SetParts({{{e.XMin, e.YMin}, {e.XMin, e.YMax}, {e.XMax, e.YMax}, {e.XMax, e.YMin}, {e.XMin, e.YMin}}});
  return S_OK;
}

STDMETHODIMP CGeometry::SetSegments(LONG Count, ISegment** newSegments) {
  REQUIRE(IsSegmentKind());
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !newSegments) return E_POINTER;
  // Leaves a multipart geometry without parts. AddSegment then creates the first part when it
  // needs one.
  SetParts({});
  return AddSegments(Count, newSegments);
}

STDMETHODIMP CGeometry::SetSegmentCollection(ISegmentCollection* newSegments) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(newSegments);
  // Clearing comes before reading below, so setting a geometry from itself would empty its own
  // source. It already has the wanted content, so nothing is done.
  if (vg::OwnGeometry(newSegments) == this) return S_OK;
  SetParts({});
  return AddSegmentCollection(newSegments);
}

STDMETHODIMP CGeometry::get_EnumSegments(IEnumSegment** newSegmentEnumerator) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(newSegmentEnumerator);
  return CEnumSegment::Make(this, nullptr, newSegmentEnumerator);
}

STDMETHODIMP CGeometry::get_EnumCurve(IEnumCurve** newCurveEnumerator) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(newCurveEnumerator);
  return CEnumCurve::Make(this, newCurveEnumerator);
}

STDMETHODIMP CGeometry::HasNonLinearSegments(VARIANT_BOOL* nonLinearSegments) {
  REQUIRE(IsSegmentKind());
  CHECK_PTR(nonLinearSegments);
  *nonLinearSegments = VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::get_IndexedEnumSegments(IGeometry* QueryGeometry, IEnumSegment** newIndexedSegmentEnumerator) {
  REQUIRE(IsSegmentKind());
  if (!QueryGeometry) return E_INVALIDARG;
  CHECK_PTR(newIndexedSegmentEnumerator);
  CComPtr<IEnvelope> env;
  HRESULT hr = QueryGeometry->get_Envelope(&env);
  if (FAILED(hr)) return hr;
  // The inverted box stands for an empty query geometry and stays in place unless real bounds can
  // be read.
  WKSEnvelope e{1, 1, -1, -1};
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (env && SUCCEEDED(env->get_IsEmpty(&empty)) && empty != VARIANT_TRUE)
    env->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax);
  return CEnumSegment::Make(this, &e, newIndexedSegmentEnumerator);
}

STDMETHODIMP CGeometry::SynchronizeEmptyAttributes() { return S_OK; }

STDMETHODIMP CGeometry::SegmentsChanged() {
  Changed();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IGeometryCollection

HRESULT CGeometry::AddGeometryPart(IGeometry* g, LONG position, bool append) {
  if (!g) return E_INVALIDARG;
  if (!append && (position < 0 || static_cast<size_t>(position) > PartCount())) return E_INVALIDARG;
  if (m_type == veskGeometryMultipoint) {
    CComQIPtr<IPoint> p(g);
    if (!p) return E_INVALIDARG;
    WKSPoint w;
    HRESULT hr = ReadPoint(p, &w);
    if (FAILED(hr)) return hr;
    m_pts.insert(append ? m_pts.end() : m_pts.begin() + position, w);
    Changed();
    return S_OK;
  }
  if (!IsMultipart()) return E_NOTIMPL;
  const veskGeometryType partType = m_type == veskGeometryPolygon ? veskGeometryRing : veskGeometryPath;
  std::vector<PartEntry> added;
  CGeometry* own = vg::OwnGeometry(g);
  // A ring for a polygon, or a path for a polyline, is taken in as the object itself and not
  // copied. Later changes through the caller's pointer show in this geometry, and the part's
  // spatial reference is overwritten with the parent's.
  if (own && own->m_type == partType) {
    PartEntry e;
    // This assignment adds a reference, since the caller keeps its own. It also keeps the raw
    // pointer in impl alive.
    e.unk = own->Unk();
    e.impl = own;
    own->m_sr = m_sr;
    added.push_back(std::move(e));
  } else {
    veskGeometryType kind;
    std::vector<std::vector<WKSPoint>> parts;
    HRESULT hr = ReadParts(g, &kind, &parts, nullptr);
    if (FAILED(hr)) return hr;
    // Points have no place among rings or paths. Other kinds are converted by copying their
    // vertices, so an envelope added to a polygon becomes a ring of five vertices.
    if (kind == veskGeometryPoint || kind == veskGeometryMultipoint) return E_INVALIDARG;
    for (auto& pts : parts) {
      CGeometry* part = nullptr;
      hr = Create(partType, &part);
      if (FAILED(hr)) return hr;
      PartEntry e;
      e.unk.Attach(part->Unk());
      e.impl = part;
      part->m_pts = std::move(pts);
      part->m_sr = m_sr;
      added.push_back(std::move(e));
    }
  }
  // New parts are gathered in added first, so a failure on the way leaves m_parts as it was.
  m_parts.insert(append ? m_parts.end() : m_parts.begin() + position, added.begin(), added.end());
  Changed();
  return S_OK;
}

static bool IsCollectionKind(veskGeometryType t) {
  return t == veskGeometryPolyline || t == veskGeometryPolygon || t == veskGeometryMultipoint;
}

STDMETHODIMP CGeometry::get_GeometryCount(LONG* cParts) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(cParts);
  *cParts = static_cast<LONG>(PartCount());
  return S_OK;
}

STDMETHODIMP CGeometry::get_Geometry(LONG Index, IGeometry** outPart) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(outPart);
  *outPart = nullptr;
  if (Index < 0 || static_cast<size_t>(Index) >= PartCount()) return E_INVALIDARG;
  if (m_type == veskGeometryMultipoint) {
    CComPtr<IPoint> p;
    // A multipoint stores bare coordinates, so the point handed out is a copy. For polylines and
    // polygons the branch below hands out the part object itself, and changes to it change this
    // geometry.
    HRESULT hr = MakePoint(m_pts[size_t(Index)], m_sr, &p);
    if (FAILED(hr)) return hr;
    return p->QueryInterface(__uuidof(IGeometry), reinterpret_cast<void**>(outPart));
  }
  *outPart = m_parts[size_t(Index)].impl->Geo();
  (*outPart)->AddRef();
  return S_OK;
}

STDMETHODIMP CGeometry::AddGeometry(IGeometry* inGeometry, VARIANT* before, VARIANT* after) {
  REQUIRE(IsCollectionKind(m_type));
  if (!inGeometry) return E_INVALIDARG;
  bool hasBefore, hasAfter;
  LONG b = 0, a = 0;
  if (!vg::VariantIndex(before, &hasBefore, &b) || !vg::VariantIndex(after, &hasAfter, &a)) return E_INVALIDARG;
  if (hasBefore && hasAfter) return E_INVALIDARG;
  if (hasBefore) return AddGeometryPart(inGeometry, b, false);
  if (hasAfter) {
    // Checking a here also keeps a + 1 within the range that AddGeometryPart accepts, where the
    // count itself means the end.
    if (a < 0 || static_cast<size_t>(a) >= PartCount()) return E_INVALIDARG;
    return AddGeometryPart(inGeometry, a + 1, false);
  }
  return AddGeometryPart(inGeometry, 0, true);
}

STDMETHODIMP CGeometry::QueryGeometries(LONG Index, LONG Count, IGeometry** geometries) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(geometries);
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > PartCount())
    return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) get_Geometry(Index + k, &geometries[k]);
  return S_OK;
}

STDMETHODIMP CGeometry::AddGeometries(LONG Count, IGeometry** newGeometries) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(newGeometries);
  if (Count < 0) return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) {
    HRESULT hr = AddGeometryPart(newGeometries[k], 0, true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Parts of another collection are added as copies, so no part has two owners.
STDMETHODIMP CGeometry::AddGeometryCollection(IGeometryCollection* newGeometries) {
  REQUIRE(IsCollectionKind(m_type));
  if (!newGeometries) return E_INVALIDARG;
  return InsertGeometryCollection(static_cast<LONG>(PartCount()), newGeometries);
}

STDMETHODIMP CGeometry::InsertGeometries(LONG Index, LONG Count, IGeometry** newGeometries) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(newGeometries);
  if (Count < 0 || Index < 0 || static_cast<size_t>(Index) > PartCount()) return E_INVALIDARG;
  for (LONG k = 0; k < Count; ++k) {
    HRESULT hr = AddGeometryPart(newGeometries[k], Index + k, false);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CGeometry::InsertGeometryCollection(LONG Index, IGeometryCollection* newGeometries) {
  REQUIRE(IsCollectionKind(m_type));
  if (!newGeometries) return E_INVALIDARG;
  if (Index < 0 || static_cast<size_t>(Index) > PartCount()) return E_INVALIDARG;
  veskGeometryType kind;
  std::vector<std::vector<WKSPoint>> parts;
  // ReadParts copies the vertices, so the source may be this collection itself. Empty parts of the
  // source are left out.
  HRESULT hr = ReadParts(newGeometries, &kind, &parts, nullptr);
  if (FAILED(hr)) return hr;
  if (m_type == veskGeometryMultipoint) {
    std::vector<WKSPoint> pts;
    // ReadParts gives one list per point, or per part for lines and areas. Joining them lets a
    // multipoint take the vertices of whatever kind comes in.
    for (auto& p : parts) pts.insert(pts.end(), p.begin(), p.end());
    m_pts.insert(m_pts.begin() + Index, pts.begin(), pts.end());
    Changed();
    return S_OK;
  }
  const veskGeometryType partType = m_type == veskGeometryPolygon ? veskGeometryRing : veskGeometryPath;
  std::vector<PartEntry> added;
  for (auto& pts : parts) {
    CGeometry* part = nullptr;
    hr = Create(partType, &part);
    if (FAILED(hr)) return hr;
    PartEntry e;
    e.unk.Attach(part->Unk());
    e.impl = part;
    part->m_pts = std::move(pts);
    part->m_sr = m_sr;
    added.push_back(std::move(e));
  }
  m_parts.insert(m_parts.begin() + Index, added.begin(), added.end());
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::SetGeometries(LONG Count, IGeometry** newGeometries) {
  REQUIRE(IsCollectionKind(m_type));
  CHECK_PTR(newGeometries);
  if (Count < 0) return E_INVALIDARG;
  // Holds a reference to each new geometry while the old content is cleared. The caller may pass
  // parts of this very geometry, whose last reference could otherwise go with m_parts.
  std::vector<CComPtr<IGeometry>> keep(newGeometries, newGeometries + Count);
  auto savedParts = m_parts;
  auto savedPts = m_pts;
  m_parts.clear();
  m_pts.clear();
  for (auto& g : keep) {
    HRESULT hr = AddGeometryPart(g, 0, true);
    if (FAILED(hr)) {
      // One refused geometry brings back the old parts and points, so the call replaces everything
      // or nothing.
      m_parts = savedParts;
      m_pts = savedPts;
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CGeometry::SetGeometryCollection(IGeometryCollection* newParts) {
  REQUIRE(IsCollectionKind(m_type));
  if (!newParts) return E_INVALIDARG;
  veskGeometryType kind;
  std::vector<std::vector<WKSPoint>> parts;
  HRESULT hr = ReadParts(newParts, &kind, &parts, nullptr);
  if (FAILED(hr)) return hr;
  // The source has been copied into parts by now, so clearing is harmless even if it is this
  // geometry. For a multipoint the content is only emptied here and then filled point by point
  // below.
  SetParts(m_type == veskGeometryMultipoint ? std::vector<std::vector<WKSPoint>>{} : parts);
  if (m_type == veskGeometryMultipoint)
    for (auto& p : parts) m_pts.insert(m_pts.end(), p.begin(), p.end());
  return S_OK;
}

STDMETHODIMP CGeometry::RemoveGeometries(LONG Index, LONG Count) {
  REQUIRE(IsCollectionKind(m_type));
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > PartCount())
    return E_INVALIDARG;
  if (m_type == veskGeometryMultipoint)
    m_pts.erase(m_pts.begin() + Index, m_pts.begin() + Index + Count);
  else
    m_parts.erase(m_parts.begin() + Index, m_parts.begin() + Index + Count);
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::GeometriesChanged() {
  Changed();
  return S_OK;
}

// ---------------------------------------------------------------------------
// ITransform2D

void CGeometry::TransformAll(double a, double b, double c, double d, double e, double f) {
  auto map = [&](WKSPoint& p) {
    // Both results are computed before either is stored, because y' needs the old x as well.
    double x = a * p.X + b * p.Y + c, y = d * p.X + e * p.Y + f;
    p.X = x;
    p.Y = y;
  };
  if (m_type == veskGeometryEnvelope) {
    if (IsEmptyGeometry()) return;
    // An envelope cannot be tilted, so its four corners are mapped and boxed again. A square of
    // side 2 turned by 45 degrees becomes an envelope about 2.83 wide, and turning it back does
    // not restore the old size.
    WKSPoint corners[4] = {
        {m_env.XMin, m_env.YMin}, {m_env.XMin, m_env.YMax}, {m_env.XMax, m_env.YMax}, {m_env.XMax, m_env.YMin}};
    for (WKSPoint& p : corners) map(p);
    WKSEnvelope r{corners[0].X, corners[0].Y, corners[0].X, corners[0].Y};
    for (const WKSPoint& p : corners) {
      r.XMin = std::min(r.XMin, p.X);
      r.XMax = std::max(r.XMax, p.X);
      r.YMin = std::min(r.YMin, p.Y);
      r.YMax = std::max(r.YMax, p.Y);
    }
    m_env = r;
    return;
  }
  for (auto* part : MutableParts())
    for (WKSPoint& p : *part) map(p);
  Changed();
}

STDMETHODIMP CGeometry::Move(double dx, double dy) {
  TransformAll(1, 0, dx, 0, 1, dy);
  return S_OK;
}

STDMETHODIMP CGeometry::MoveVector(ILine* v) {
  if (!v) return E_INVALIDARG;
  WKSPoint a, b;
  HRESULT hr = ReadSegment(v, &a, &b);
  if (FAILED(hr)) return hr;
  // Only the difference between the two ends counts, not where the line lies: from (1,1) to (4,3)
  // moves by (3,2).
  return Move(b.X - a.X, b.Y - a.Y);
}

STDMETHODIMP CGeometry::Scale(IPoint* Origin, double sx, double sy) {
  if (!Origin) return E_INVALIDARG;
  WKSPoint o;
  HRESULT hr = ReadPoint(Origin, &o);
  if (FAILED(hr)) return hr;
  // Scales about Origin: sx * (x - ox) + ox, with the constant part folded into the offset. For sx
  // = 2 and ox = 3 the offset is -3, so x = 5 goes to 7 and x = 3 stays.
  TransformAll(sx, 0, o.X - sx * o.X, 0, sy, o.Y - sy * o.Y);
  return S_OK;
}

STDMETHODIMP CGeometry::Rotate(IPoint* Origin, double rotationAngle) {
  if (!Origin) return E_INVALIDARG;
  WKSPoint o;
  HRESULT hr = ReadPoint(Origin, &o);
  if (FAILED(hr)) return hr;
  const double c = std::cos(rotationAngle), s = std::sin(rotationAngle);
  // Counter-clockwise by an angle in radians, about Origin. A quarter turn about (1,0) takes (2,0)
  // to x = 0 + 1 = 1 and y = 2 - 1 = 1, so to (1,1).
  TransformAll(c, -s, o.X - c * o.X + s * o.Y, s, c, o.Y - s * o.X - c * o.Y);
  return S_OK;
}

STDMETHODIMP CGeometry::Transform(veskTransformDirection direction, ITransformation* transformation) {
  if (!transformation) return E_INVALIDARG;
  if (m_type == veskGeometryEnvelope) {
    if (IsEmptyGeometry()) return S_OK;
    // The transformation converts the corners, and the new envelope is the box around them, as in
    // TransformAll.
    WKSPoint corners[4] = {
        {m_env.XMin, m_env.YMin}, {m_env.XMin, m_env.YMax}, {m_env.XMax, m_env.YMax}, {m_env.XMax, m_env.YMin}};
    HRESULT hr = transformation->TransformPoints(direction, 4, corners);
    if (FAILED(hr)) return hr;
    WKSEnvelope r{corners[0].X, corners[0].Y, corners[0].X, corners[0].Y};
    for (const WKSPoint& p : corners) {
      r.XMin = std::min(r.XMin, p.X);
      r.XMax = std::max(r.XMax, p.X);
      r.YMin = std::min(r.YMin, p.Y);
      r.YMax = std::max(r.YMax, p.Y);
    }
    m_env = r;
    return S_OK;
  }
  auto parts = MutableParts();
  std::vector<std::vector<WKSPoint>> converted;
  for (auto* part : parts) {
    converted.push_back(*part);
    if (converted.back().empty()) continue;
    HRESULT hr =
        transformation->TransformPoints(direction, static_cast<LONG>(converted.back().size()), converted.back().data());
    if (FAILED(hr)) return hr;
  }
  // The copies are swapped in only after the transformation has succeeded for each part, so a
  // failure leaves the old vertices.
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->swap(converted[i]);
  Changed();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IConstructCurve, ISpatialIndex

STDMETHODIMP CGeometry::ConstructOffset(ICurve*, double, VARIANT*, VARIANT*) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::ConstructKoch(IPoint*, IPoint*, LONG) { return E_NOTIMPL; }
STDMETHODIMP CGeometry::ConstructExtended(ICurve*, ICurve*, LONG, VARIANT_BOOL*) { return E_NOTIMPL; }

STDMETHODIMP CGeometry::put_AllowIndexing(VARIANT_BOOL AllowIndexing) {
  m_allowIndexing = AllowIndexing != VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::get_AllowIndexing(VARIANT_BOOL* AllowIndexing) {
  CHECK_PTR(AllowIndexing);
  *AllowIndexing = m_allowIndexing ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::Invalidate() { return S_OK; }

// ---------------------------------------------------------------------------
// IClone

STDMETHODIMP CGeometry::Clone(IClone** Clone) {
  CHECK_PTR(Clone);
  *Clone = nullptr;
  CGeometry* copy = nullptr;
  HRESULT hr = Create(m_type, &copy);
  if (FAILED(hr)) return hr;
  // Set before the parts are made, because NewPart gives each new part the reference of its
  // parent.
  copy->m_sr = m_sr;
  copy->m_pts = m_pts;
  copy->m_env = m_env;
  copy->m_knownSimple = m_knownSimple;
  copy->m_allowIndexing = m_allowIndexing;
  // Parts are rebuilt as new objects. Copying m_parts itself would share them, and an edit to the
  // copy would then change the original.
  for (const PartEntry& p : m_parts) {
    CGeometry* part = nullptr;
    hr = copy->NewPart(&part);
    if (FAILED(hr)) {
      copy->Unk()->Release();
      return hr;
    }
    part->m_pts = p.impl->m_pts;
  }
  *Clone = static_cast<IClone*>(copy);
  return S_OK;
}

STDMETHODIMP CGeometry::Assign(IClone* src) {
  if (!src) return E_INVALIDARG;
  CGeometry* other = vg::OwnGeometry(src);
  // A source of another class or another kind is not an error but S_FALSE, so a caller testing
  // only for failure will not notice that nothing was assigned.
  if (!other || other->m_type != m_type) return S_FALSE;
  if (other == this) return S_OK;
  if (other->m_parts.empty() && m_parts.empty()) {
    // Nothing to copy but values: no new object is needed.
    m_sr = other->m_sr;
    m_pts = other->m_pts;
    m_env = other->m_env;
    m_knownSimple = other->m_knownSimple;
    return S_OK;
  }
  // Parts are objects, so a temporary clone supplies fresh ones. m_parts takes references to them,
  // and when the clone goes away this geometry is left as their owner.
  CComPtr<IClone> copy;
  HRESULT hr = other->Clone(&copy);
  if (FAILED(hr)) return hr;
  CGeometry* c = vg::OwnGeometry(copy);
  m_sr = c->m_sr;
  m_pts = c->m_pts;
  m_env = c->m_env;
  m_parts = c->m_parts;
  m_knownSimple = c->m_knownSimple;
  return S_OK;
}

// Compares kind, spatial reference and coordinates, with no tolerance. Order matters: the same
// ring started at another vertex is not equal. Once the arguments are accepted, a mismatch or an
// unreadable other geometry gives S_OK with VARIANT_FALSE.
STDMETHODIMP CGeometry::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  CHECK_PTR(equal);
  if (!other) return E_INVALIDARG;
  *equal = VARIANT_FALSE;
  CComQIPtr<IGeometry> g(other);
  if (!g) return S_OK;
  veskGeometryType type;
  if (FAILED(g->get_GeometryType(&type)) || type != m_type) return S_OK;
  CComPtr<ISpatialReference> sr;
  g->get_SpatialReference(&sr);
  if (!((!sr && !m_sr) || (sr && m_sr && vg::SameSystem(sr, m_sr)))) return S_OK;
  if (m_type == veskGeometryEnvelope) {
    CComQIPtr<IEnvelope> e(other);
    if (!e) return S_OK;
    WKSEnvelope o;
    if (FAILED(e->QueryCoords(&o.XMin, &o.YMin, &o.XMax, &o.YMax))) return S_OK;
    // Two empty envelopes need a case of their own, because NaN == NaN is false and the comparison
    // of bounds would call them different.
    bool bothEmpty = IsEmptyGeometry() && (std::isnan(o.XMin) || std::isnan(o.YMin));
    *equal = bothEmpty || (o.XMin == m_env.XMin && o.YMin == m_env.YMin && o.XMax == m_env.XMax && o.YMax == m_env.YMax)
                 ? VARIANT_TRUE
                 : VARIANT_FALSE;
    return S_OK;
  }
  std::vector<std::vector<WKSPoint>> mine, theirs;
  for (const auto* part : PartPoints())
    if (!part->empty() || IsMultipart()) mine.push_back(*part);
  if (CGeometry* o = vg::OwnGeometry(other)) {
    for (const auto* part : o->PartPoints())
      if (!part->empty() || o->IsMultipart()) theirs.push_back(*part);
  } else {
    veskGeometryType kind;
    if (FAILED(ReadParts(other, &kind, &theirs, nullptr))) return S_OK;
    // ReadParts gives a multipoint as one list per point, while this class keeps its points in a
    // single list. Joining them makes the two comparable.
    if (m_type == veskGeometryMultipoint) {
      std::vector<WKSPoint> flat;
      for (auto& p : theirs) flat.insert(flat.end(), p.begin(), p.end());
      theirs = {flat};
    }
    // ReadParts leaves out empty parts, so they are dropped on this side too. Between two objects
    // of this class empty parts are kept and do count.
    mine.erase(std::remove_if(mine.begin(), mine.end(), [](const auto& p) { return p.empty(); }), mine.end());
    theirs.erase(std::remove_if(theirs.begin(), theirs.end(), [](const auto& p) { return p.empty(); }), theirs.end());
  }
  if (mine.size() != theirs.size()) return S_OK;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (mine[i].size() != theirs[i].size()) return S_OK;
    for (size_t k = 0; k < mine[i].size(); ++k)
      if (!SamePoint(mine[i][k], theirs[i][k])) return S_OK;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CGeometry::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  CHECK_PTR(identical);
  if (!other) return E_INVALIDARG;
  CComPtr<IUnknown> a, b;
  // COM requires an object to give the same IUnknown pointer whenever it is asked, so comparing
  // those pointers tells whether both interfaces belong to one object. Other interface pointers of
  // one object may differ.
  Unk()->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&a));
  other->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&b));
  *identical = a == b ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IPersistStream
//
// Format (little-endian): "OXGM" magic (uint32), version (uint16, 1), type
// (int32), the spatial reference (class identifier and data, or the null
// identifier), then the content: an envelope as four doubles; every other
// kind as a part count (uint32) and, per part, a point count (uint32) and the
// x, y doubles of the points. Load reads everything before it changes the
// object, so a damaged or truncated stream leaves it as it was.

namespace {
constexpr uint32_t kMagic = 0x4D47584F;  // "OXGM"
constexpr uint16_t kVersion = 1;
// Upper limit for the part and point counts that Load accepts, checked before a count is used for
// sizes.
constexpr uint32_t kMaxCount = 0x10000000;
}  // namespace

STDMETHODIMP CGeometry::GetClassID(CLSID* pClassID) {
  CHECK_PTR(pClassID);
  *pClassID = ClassId();
  return S_OK;
}

// S_OK means changed since the last save, so a container that asks will store the geometry again.
// No record of changes is kept for this purpose.
STDMETHODIMP CGeometry::IsDirty() { return S_OK; }

STDMETHODIMP CGeometry::Save(IStream* pStm, BOOL) {
  CHECK_PTR(pStm);
  HRESULT hr;
  if (FAILED(hr = vg::Write(pStm, kMagic)) || FAILED(hr = vg::Write(pStm, kVersion)) ||
      FAILED(hr = vg::Write(pStm, static_cast<int32_t>(m_type))) || FAILED(hr = vg::WriteObject(pStm, m_sr)))
    return hr;
  // The bounds go out as raw memory in the order of the structure. Load reads them back the same
  // way, so a change to its layout would change the stored format.
  if (m_type == veskGeometryEnvelope) return vg::WriteBytes(pStm, &m_env, sizeof m_env);
  auto parts = PartPoints();
  // A kind without parts writes a count of 1 even when empty, followed by a point count of 0. Load
  // refuses any other part count for such kinds.
  if (FAILED(hr = vg::Write(pStm, static_cast<uint32_t>(parts.size())))) return hr;
  for (const auto* part : parts) {
    if (FAILED(hr = vg::Write(pStm, static_cast<uint32_t>(part->size())))) return hr;
    if (!part->empty() && FAILED(hr = vg::WriteBytes(pStm, part->data(), part->size() * sizeof(WKSPoint)))) return hr;
  }
  return S_OK;
}

STDMETHODIMP CGeometry::Load(IStream* pStm) {
  CHECK_PTR(pStm);
  uint32_t magic = 0;
  uint16_t version = 0;
  int32_t type = 0;
  HRESULT hr;
  if (FAILED(hr = vg::Read(pStm, magic)) || FAILED(hr = vg::Read(pStm, version)) || FAILED(hr = vg::Read(pStm, type)))
    return hr;
  // The stored type must match this object, so the reader has to create the right kind before
  // loading. m_type is not changed by a stream.
  if (magic != kMagic || version != kVersion || type != m_type) return E_FAIL;
  CComPtr<ISpatialReference> sr;
  hr = vg::ReadObject(pStm, __uuidof(ISpatialReference), reinterpret_cast<void**>(&sr));
  if (FAILED(hr)) return hr;
  if (m_type == veskGeometryEnvelope) {
    WKSEnvelope e;
    if (FAILED(hr = vg::ReadBytes(pStm, &e, sizeof e))) return hr;
    m_env = e;
    m_sr = sr;
    return S_OK;
  }
  uint32_t nParts = 0;
  if (FAILED(hr = vg::Read(pStm, nParts))) return hr;
  if (nParts > kMaxCount || (!IsMultipart() && nParts != 1)) return E_FAIL;
  // Every part takes at least its point count.
  uint64_t left = 0;
  if (!oxrt::CountFits(pStm, nParts, 4, &left))
    return oxrt::DamagedCount(L"geometry", L"its count of parts", nParts, left);
  std::vector<std::vector<WKSPoint>> parts;
  for (uint32_t i = 0; i < nParts; ++i) {
    uint32_t n = 0;
    if (FAILED(hr = vg::Read(pStm, n))) return hr;
    if (n > kMaxCount) return E_FAIL;
    // The claimed count is held against what the stream has left before memory is set aside for
    // it.
    if (!oxrt::CountFits(pStm, n, sizeof(WKSPoint), &left))
      return oxrt::DamagedCount(L"geometry", L"the point count of part " + std::to_wstring(i + 1), n, left);
    std::vector<WKSPoint> pts;
    // Grows with what is actually read, also from a stream that cannot tell its size.
    while (pts.size() < n) {
      // Reads at most 65536 points at a time, so a false count fails at the end of the data
      // without a huge allocation first. 100000 points come as 65536 and then 34464.
      size_t chunk = std::min<size_t>(n - pts.size(), 65536);
      size_t at = pts.size();
      pts.resize(at + chunk);
      if (FAILED(hr = vg::ReadBytes(pStm, pts.data() + at, chunk * sizeof(WKSPoint)))) return hr;
    }
    parts.push_back(std::move(pts));
  }
  // Keeps the rule that a point has at most one vertex and a line either none or two. QueryCoords
  // and SplitAtDistance use the vertices on that basis.
  if ((m_type == veskGeometryPoint && parts[0].size() > 1) ||
      (m_type == veskGeometryLine && parts[0].size() != 0 && parts[0].size() != 2))
    return E_FAIL;
  if (IsMultipart()) {
    SetParts(parts);
  } else {
    m_pts = std::move(parts[0]);
  }
  // Comes after SetParts, whose new parts still took on the old reference. This call gives the
  // loaded one to the geometry and its parts.
  SetSpatialReference(sr);
  Changed();
  return S_OK;
}

STDMETHODIMP CGeometry::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  CHECK_PTR(pcbSize);
  uint64_t n = 4 + 2 + 4 + 16 + 4096;  // header and a generous spatial reference
  // Four bytes for the part count, four per part for its point count, then the coordinates, with
  // the envelope's size added for every kind. A polyline with 2 parts and 7 points comes to 4122 +
  // 4 + 8 + 112 + 32 = 4278 bytes.
  n += 4 + PartCount() * 4 + PointCount() * sizeof(WKSPoint) + sizeof(WKSEnvelope);
  pcbSize->QuadPart = n;
  return S_OK;
}
