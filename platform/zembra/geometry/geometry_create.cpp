// Creation of the server's own objects without the registry.
#include "coclasses.h"

namespace {
// ATL's CreateInstance returns an object whose reference count is zero, so the AddRef here becomes
// the one reference the caller must release. On failure *pp keeps the null that Create stored.
template <class T>
HRESULT Make(CGeometry** pp) {
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->AddRef();
  *pp = p;
  return S_OK;
}
}  // namespace

HRESULT CGeometry::Create(veskGeometryType type, CGeometry** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  switch (type) {
    case veskGeometryPoint: return Make<CoPoint>(pp);
    case veskGeometryMultipoint: return Make<CoMultipoint>(pp);
    case veskGeometryLine: return Make<CoLine>(pp);
    case veskGeometryPath: return Make<CoPath>(pp);
    case veskGeometryRing: return Make<CoRing>(pp);
    case veskGeometryPolyline: return Make<CoPolyline>(pp);
    case veskGeometryPolygon: return Make<CoPolygon>(pp);
    case veskGeometryEnvelope: return Make<CoEnvelope>(pp);
    default: return E_INVALIDARG;
  }
}

CComPtr<IGeometry> CGeometry::New(veskGeometryType type) {
  CGeometry* g = nullptr;
  // Attach takes over the reference that Create made without adding a second. A failed Create
  // leaves the pointer null, so callers test the pointer.
  CComPtr<IGeometry> out;
  if (SUCCEEDED(Create(type, &g))) out.Attach(g->Geo());
  return out;
}

STDMETHODIMP CoAffineTransformation2D::TransformPoints(veskTransformDirection direction, LONG Count, WKSPoint* Points) {
  if (Count < 0) return E_INVALIDARG;
  if (Count > 0 && !Points) return E_POINTER;
  double a = m_m[0], b = m_m[1], c = m_m[2], d = m_m[3], e = m_m[4], f = m_m[5];
  if (direction == veskTransformReverse) {
    // Inverts x' = a*x + b*y + c. With a = 2, e = 1, c = 3 and the rest 0, det is 2, ia 0.5 and ic
    // -1.5, so 7 maps back to 2.
    const double det = a * e - b * d;
    if (det == 0 || !std::isfinite(det)) return E_FAIL;  // not invertible
    const double ia = e / det, ib = -b / det, id = -d / det, ie = a / det;
    const double ic = -(ia * c + ib * f), iff = -(id * c + ie * f);
    a = ia, b = ib, c = ic, d = id, e = ie, f = iff;
  }
  for (LONG i = 0; i < Count; ++i) {
    const double x = Points[i].X, y = Points[i].Y;
    Points[i].X = a * x + b * y + c;
    Points[i].Y = d * x + e * y + f;
  }
  return S_OK;
}

// The new map applied after the current one.
HRESULT CoAffineTransformation2D::Then(double a, double b, double c, double d, double e, double f) {
  const double* m = m_m;
  // Computed into a separate array because the products still read the old m_m. Shifting x by 5
  // and then scaling by 2 gives r[2] = 2 * 5 = 10, so 1 maps to 12.
  double r[6] = {a * m[0] + b * m[3], a * m[1] + b * m[4], a * m[2] + b * m[5] + c,
                 d * m[0] + e * m[3], d * m[1] + e * m[4], d * m[2] + e * m[5] + f};
  std::copy(r, r + 6, m_m);
  return S_OK;
}
