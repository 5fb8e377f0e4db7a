/*
 * Walks a geometry for COM clients by vertex, by segment or by curve, or hands out a ready list of
 * geometries. Make creates an enumerator and ties it to its source; Next, QueryNext and Skip move
 * a single cursor forward, and Reset takes it back to the start. The vertex and segment walks
 * store only positions and fetch the part arrays again at each step, so they read the geometry as
 * it stands at that moment. The end of a walk is S_FALSE, which SUCCEEDED accepts, so callers must
 * compare with S_OK or test the result.
 */
#include "CEnumerators.h"

#include <algorithm>

namespace {
// CreateInstance leaves the reference count at zero, and the one AddRef here is the reference the
// caller receives through out. The pointer in obj is borrowed: it lets Make and Clone fill the
// fields and must not be released.
template <class T, class I>
HRESULT NewEnum(T** obj, I** out) {
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->AddRef();
  *obj = p;
  *out = p;
  return S_OK;
}

// Detach passes the reference on to the caller; a plain copy would leave it with a pointer that p
// releases on return.
HRESULT NewPoint(const WKSPoint& w, ISpatialReference* sr, IPoint** out) {
  CComPtr<IGeometry> g = CGeometry::New(veskGeometryPoint);
  if (!g) return E_OUTOFMEMORY;
  CComQIPtr<IPoint> p(g);
  p->PutCoords(w.X, w.Y);
  p->putref_SpatialReference(sr);
  *out = p.Detach();
  return S_OK;
}
}  // namespace

// ---------------------------------------------------------------------------

HRESULT CEnumVertex::Make(CGeometry* g, IEnumVertex** out) {
  CEnumVertex* e = nullptr;
  HRESULT hr = NewEnum(&e, out);
  if (FAILED(hr)) return hr;
  e->m_hold = g->Unk();
  e->m_g = g;
  return S_OK;
}

// Reads the vertex at the cursor, then steps past it, so m_lastInPart describes the vertex just
// returned and not the next. Empty parts are passed over but keep their number: with parts of 2, 0
// and 3 points, the third call gives part 2, index 0. At the end the outputs are left untouched.
bool CEnumVertex::Current(WKSPoint* p, LONG* part, LONG* index) {
  if (!m_g) return false;
  auto parts = m_g->PartPoints();
  while (m_part < parts.size() && m_index >= parts[m_part]->size()) {
    ++m_part;
    m_index = 0;
  }
  if (m_part >= parts.size()) return false;
  *p = (*parts[m_part])[m_index];
  *part = static_cast<LONG>(m_part);
  *index = static_cast<LONG>(m_index);
  m_lastInPart = m_index + 1 == parts[m_part]->size();
  ++m_index;
  return true;
}

STDMETHODIMP CEnumVertex::get_IsLastInPart(VARIANT_BOOL* rhs) {
  if (!rhs) return E_POINTER;
  *rhs = m_lastInPart ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CEnumVertex::Next(IPoint** outVertex, LONG* partIndex, LONG* vertexIndex) {
  if (!outVertex) return E_POINTER;
  *outVertex = nullptr;
  WKSPoint w;
  // Current does not write these at the end of the walk, so the caller then sees -1 for both.
  LONG part = -1, index = -1;
  bool ok = Current(&w, &part, &index);
  if (partIndex) *partIndex = part;
  if (vertexIndex) *vertexIndex = index;
  if (!ok) return S_FALSE;
  return NewPoint(w, m_g->SpatialReference(), outVertex);
}

STDMETHODIMP CEnumVertex::QueryNext(IPoint* vertex, LONG* partIndex, LONG* vertexIndex) {
  if (!vertex) return E_POINTER;
  WKSPoint w;
  LONG part = -1, index = -1;
  bool ok = Current(&w, &part, &index);
  if (partIndex) *partIndex = part;
  if (vertexIndex) *vertexIndex = index;
  // The caller's point is emptied so that the previous vertex cannot be mistaken for a new one.
  if (!ok) {
    vertex->SetEmpty();
    return S_FALSE;
  }
  vertex->putref_SpatialReference(m_g->SpatialReference());
  return vertex->PutCoords(w.X, w.Y);
}

STDMETHODIMP CEnumVertex::Reset() {
  m_part = m_index = 0;
  m_lastInPart = false;
  return S_OK;
}

// Steps through Current, so empty parts do not count and get_IsLastInPart follows the last vertex
// skipped. S_FALSE means that fewer than Count vertices were left.
STDMETHODIMP CEnumVertex::Skip(LONG Count) {
  if (Count < 0) return E_INVALIDARG;
  WKSPoint w;
  LONG a, b;
  for (LONG k = 0; k < Count; ++k)
    if (!Current(&w, &a, &b)) return S_FALSE;
  return S_OK;
}

STDMETHODIMP CEnumVertex::Clone(IEnumVertex** outEnum) {
  if (!outEnum) return E_POINTER;
  CEnumVertex* e = nullptr;
  HRESULT hr = NewEnum(&e, outEnum);
  if (FAILED(hr)) return hr;
  // The copy works on the same geometry, not on a duplicate, but from here on its cursor moves
  // independently.
  e->m_hold = m_hold;
  e->m_g = m_g;
  e->m_part = m_part;
  e->m_index = m_index;
  e->m_lastInPart = m_lastInPart;
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CEnumSegment::Make(CGeometry* g, const WKSEnvelope* filter, IEnumSegment** out) {
  CEnumSegment* e = nullptr;
  HRESULT hr = NewEnum(&e, out);
  if (FAILED(hr)) return hr;
  e->m_hold = g->Unk();
  e->m_g = g;
  // The envelope is copied, so the caller's need not outlive the call; null means that every
  // segment is returned.
  if (filter) {
    e->m_filtered = true;
    e->m_filter = *filter;
  }
  return S_OK;
}

bool CEnumSegment::Advance(WKSPoint* a, WKSPoint* b, LONG* part, LONG* index) {
  if (!m_g) return false;
  auto parts = m_g->PartPoints();
  for (;;) {
    // A segment needs a point after the cursor, so parts with fewer than two points yield none. A
    // part of 4 points gives segments 0, 1 and 2, the last being found by 2 + 2 == 4.
    while (m_part < parts.size() && m_index + 1 >= parts[m_part]->size()) {
      ++m_part;
      m_index = 0;
    }
    if (m_part >= parts.size()) return false;
    const auto& pts = *parts[m_part];
    *a = pts[m_index];
    *b = pts[m_index + 1];
    *part = static_cast<LONG>(m_part);
    *index = static_cast<LONG>(m_index);
    m_lastInPart = m_index + 2 == pts.size();
    // Stepping before the filter test keeps the loop moving past rejected segments, and the index
    // returned stays the position in the whole part.
    ++m_index;
    if (!m_filtered) return true;
    // Compares bounding boxes, edges included, so a segment can pass without crossing the filter:
    // with a filter of 0 to 10 both ways, (-5, 8) to (3, 14) passes although it runs outside the
    // corner.
    if (std::max(a->X, b->X) >= m_filter.XMin && std::min(a->X, b->X) <= m_filter.XMax &&
        std::max(a->Y, b->Y) >= m_filter.YMin && std::min(a->Y, b->Y) <= m_filter.YMax)
      return true;
  }
}

STDMETHODIMP CEnumSegment::get_IsLastInPart(VARIANT_BOOL* rhs) {
  if (!rhs) return E_POINTER;
  *rhs = m_lastInPart ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CEnumSegment::Next(ISegment** outSegment, LONG* partIndex, LONG* segmentIndex) {
  if (!outSegment) return E_POINTER;
  *outSegment = nullptr;
  WKSPoint a, b;
  LONG part = -1, index = -1;
  bool ok = Advance(&a, &b, &part, &index);
  if (partIndex) *partIndex = part;
  if (segmentIndex) *segmentIndex = index;
  if (!ok) return S_FALSE;
  CGeometry* line = nullptr;
  HRESULT hr = CGeometry::Create(veskGeometryLine, &line);
  if (FAILED(hr)) return hr;
  line->SetParts({{a, b}});
  line->SetSpatialReference(m_g->SpatialReference());
  *outSegment = static_cast<ILine*>(line);
  return S_OK;
}

STDMETHODIMP CEnumSegment::Reset() {
  m_part = m_index = 0;
  m_lastInPart = false;
  return S_OK;
}

STDMETHODIMP CEnumSegment::Skip(LONG Count) {
  if (Count < 0) return E_INVALIDARG;
  WKSPoint a, b;
  LONG p, i;
  for (LONG k = 0; k < Count; ++k)
    if (!Advance(&a, &b, &p, &i)) return S_FALSE;
  return S_OK;
}

STDMETHODIMP CEnumSegment::Clone(IEnumSegment** outEnum) {
  if (!outEnum) return E_POINTER;
  CEnumSegment* e = nullptr;
  HRESULT hr = NewEnum(&e, outEnum);
  if (FAILED(hr)) return hr;
  e->m_hold = m_hold;
  e->m_g = m_g;
  e->m_filtered = m_filtered;
  e->m_filter = m_filter;
  e->m_part = m_part;
  e->m_index = m_index;
  e->m_lastInPart = m_lastInPart;
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CEnumCurve::Make(CGeometry* g, IEnumCurve** out) {
  CEnumCurve* e = nullptr;
  HRESULT hr = NewEnum(&e, out);
  if (FAILED(hr)) return hr;
  e->m_hold = g->Unk();
  e->m_g = g;
  return S_OK;
}

STDMETHODIMP CEnumCurve::Next(ICurve** outCurve) {
  if (!outCurve) return E_POINTER;
  *outCurve = nullptr;
  if (!m_g || m_next >= m_g->PartCount()) return S_FALSE;
  // A multipart geometry gives out its parts one by one. Otherwise the curve returned is the
  // geometry itself, so changes made through it reach the source.
  if (m_g->IsMultipart()) {
    CComPtr<IGeometry> part;
    HRESULT hr = static_cast<IGeometryCollection*>(m_g)->get_Geometry(static_cast<LONG>(m_next++), &part);
    if (FAILED(hr)) return hr;
    return part->QueryInterface(__uuidof(ICurve), reinterpret_cast<void**>(outCurve));
  }
  ++m_next;
  return m_g->Unk()->QueryInterface(__uuidof(ICurve), reinterpret_cast<void**>(outCurve));
}

STDMETHODIMP CEnumCurve::Reset() {
  m_next = 0;
  return S_OK;
}

// Adds without looking at the part count and so answers S_OK even beyond the end; the following
// Next finds the bound and returns S_FALSE.
STDMETHODIMP CEnumCurve::Skip(LONG Count) {
  if (Count < 0) return E_INVALIDARG;
  m_next += static_cast<size_t>(Count);
  return S_OK;
}

STDMETHODIMP CEnumCurve::Clone(IEnumCurve** outEnum) {
  if (!outEnum) return E_POINTER;
  CEnumCurve* e = nullptr;
  HRESULT hr = NewEnum(&e, outEnum);
  if (FAILED(hr)) return hr;
  e->m_hold = m_hold;
  e->m_g = m_g;
  e->m_next = m_next;
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CEnumGeometry::Make(std::vector<CComPtr<IGeometry>> items, IEnumGeometry** out) {
  CEnumGeometry* e = nullptr;
  HRESULT hr = NewEnum(&e, out);
  if (FAILED(hr)) return hr;
  e->m_items = std::move(items);
  return S_OK;
}

// Counts the whole list, not what is left to enumerate.
STDMETHODIMP CEnumGeometry::get_Count(LONG* outCount) {
  if (!outCount) return E_POINTER;
  *outCount = static_cast<LONG>(m_items.size());
  return S_OK;
}

STDMETHODIMP CEnumGeometry::Next(IGeometry** outGeometry) {
  if (!outGeometry) return E_POINTER;
  *outGeometry = nullptr;
  if (m_next >= m_items.size()) return S_FALSE;
  *outGeometry = m_items[m_next++];
  (*outGeometry)->AddRef();
  return S_OK;
}

STDMETHODIMP CEnumGeometry::Reset() {
  m_next = 0;
  return S_OK;
}
