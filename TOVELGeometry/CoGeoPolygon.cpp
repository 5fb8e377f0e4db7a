/*
 * Answers the polygon and area interfaces of an object that keeps a base polygon and an enhanced
 * one. Callers set the base through put_Polygon, while ring and area queries go to cached
 * interfaces of the generated output. Those specific to polygons are filled by QueryOwnCache and
 * must be dropped with the output they came from. An empty object gives a zero count or a null
 * ring directly, or lets RingQuery ask a new empty platform polygon. Argument checks come first,
 * so a bad pointer is refused even when the object is empty.
 */
#include "CoGeoPolygon.h"

void CGeoPolygonTraits::LoadErrorPrefix(std::wstring& sPrefix) {
  const wchar_t* pszText = nullptr;
  // With a buffer size of 0, LoadStringW copies nothing: it stores a pointer to the read-only
  // resource text in pszText and returns its length. That is why the address of a pointer is
  // passed as the buffer.
  const int n = LoadStringW(_pAtlModule->GetResourceInstance(), 101, reinterpret_cast<LPWSTR>(&pszText), 0);
  // The resource text need not end in a null character, so the length n has to bound the copy. A
  // string that is not found gives 0 and leaves the prefix empty.
  sPrefix.assign(n > 0 && pszText != nullptr ? std::wstring(pszText, size_t(n)) : std::wstring());
}

const std::array<const IID*, 22>& CGeoPolygonTraits::ErrorInfoInterfaces() {
  // COM clients ask about the exact interface they called through, so base interfaces such as
  // IGeometry and ICurve need entries of their own beside the derived ones.
  static const std::array<const IID*, 22> s_iids = {&IID_IGeoPolygon,
                                                    &IID_IArea,
                                                    &IID_IClone,
                                                    &IID_IConstructCurve,
                                                    &IID_IGeometry2,
                                                    &IID_IGeometry,
                                                    &IID_IGeometryCollection,
                                                    &IID_IHitTest,
                                                    &IID_IPersist,
                                                    &IID_IPersistStream,
                                                    &IID_IPointCollection,
                                                    &IID_IPolycurve2,
                                                    &IID_IPolycurve,
                                                    &IID_ICurve,
                                                    &IID_IPolygon,
                                                    &IID_IPolygon2,
                                                    &IID_IProximityOperator,
                                                    &IID_ISegmentCollection,
                                                    &IID_ISpatialIndex,
                                                    &IID_ITopologicalOperator,
                                                    &IID_ITopologicalOperator2,
                                                    &IID_ITransform2D};
  return s_iids;
}

// Both pointers must come from the same output geometry, or area and ring answers would describe
// different outlines.
void CoGeoPolygon::QueryOwnCache(IGeometry* piOutput) {
  m_ccpiArea = oxgeopoly::Query<IArea>(piOutput);
  m_ccpiPolygon2 = oxgeopoly::Query<IPolygon2>(piOutput);
}

// Release on a CComPtr also sets it to null, so a later use can tell that the cache is gone, and
// dropping an empty cache does nothing.
void CoGeoPolygon::DropOwnCache() {
  m_ccpiArea.Release();
  m_ccpiPolygon2.Release();
}

STDMETHODIMP CoGeoPolygon::get_Polygon(IPolygon** ppiPolygon) {
  OX_GEO_METHOD(L"get_Polygon") {
    oxgeopoly::CheckPointer(ppiPolygon, E_INVALIDARG);
    // The comma discards the code from GetBase: once Check has let it pass, the caller gets S_OK.
    // put_Polygon, in contrast, returns the code of PutBase unchanged.
    return oxgeopoly::Check(GetBase(ppiPolygon)), S_OK;
  };
}

// A null polygon is refused before PutBase is reached, so passing null is not a way to clear the
// object.
STDMETHODIMP CoGeoPolygon::put_Polygon(IPolygon* piPolygon) {
  OX_GEO_METHOD(L"put_Polygon") {
    oxgeopoly::CheckPointer(piPolygon);
    return PutBase(piPolygon);
  };
}

STDMETHODIMP CoGeoPolygon::get_EnhancedPolygon(IPolygon** ppiPolygon) {
  OX_GEO_METHOD(L"get_EnhancedPolygon") {
    oxgeopoly::CheckPointer(ppiPolygon, E_INVALIDARG);
    return GetEnhanced(ppiPolygon);
  };
}

// The parameters of these three methods are unnamed, so nothing here can write to the output. A
// caller must go by the returned code and not by the enumerator pointer.
STDMETHODIMP CoGeoPolygon::SplitAtPoints(IEnumVertex*, VARIANT_BOOL, VARIANT_BOOL, double, IEnumSplitPoint**) {
  OX_GEO_NOTIMPL(L"SplitAtPoints");
}
STDMETHODIMP CoGeoPolygon::SplitAtDistances(LONG, double*, VARIANT_BOOL, VARIANT_BOOL, IEnumSplitPoint**) {
  OX_GEO_NOTIMPL(L"SplitAtDistances");
}
STDMETHODIMP CoGeoPolygon::DensifyByAngle(double, double) { OX_GEO_NOTIMPL(L"DensifyByAngle"); }

// Runs one call on the cached interface, or on an empty stand-alone polygon when there is no
// geometry. The cached pointer is taken by reference because Build may fill that member only after
// this method was entered; a copy would still hold the old value.
template <class Q, class Call>
HRESULT CoGeoPolygon::RingQuery(const CComPtr<Q>& cached, Call&& call) {
  if (IsEmptyGeometry()) {
    // The platform itself decides what an empty polygon answers. The temporary object is released
    // on return, so a Close or SimplifyPreserveFromTo on an empty object leaves nothing behind.
    CComPtr<Q> ccpiEmpty = oxgeopoly::NewPlatform<Q>(CLSID_Polygon);
    oxgeopoly::Check(call(ccpiEmpty.p));
    return S_OK;
  }
  // Has to come before cached.p is read, since the pointer may be null until the output exists.
  Build();
  oxgeopoly::Check(call(cached.p));
  return S_OK;
}

STDMETHODIMP CoGeoPolygon::FindExteriorRing(IRing* interiorRing, IRing** exteriorRing) {
  OX_GEO_METHOD(L"FindExteriorRing") {
    oxgeopoly::CheckPointer(interiorRing, E_INVALIDARG);
    oxgeopoly::CheckPointer(exteriorRing);
    // The output is set to null so that the caller never reads an uninitialised pointer after
    // S_OK.
    if (IsEmptyGeometry()) return *exteriorRing = nullptr, S_OK;
    // The lambda reads the member when it runs and not when it is created, so a pointer filled in
    // between still reaches the call.
    return Forward(m_ccpiEnhanced, [&] { return m_ccpiEnhanced->FindExteriorRing(interiorRing, exteriorRing); });
  };
}

STDMETHODIMP CoGeoPolygon::get_ExteriorRingCount(LONG* cExteriorRings) {
  OX_GEO_METHOD(L"get_ExteriorRingCount") {
    oxgeopoly::CheckPointer(cExteriorRings);
    if (IsEmptyGeometry()) return *cExteriorRings = 0, S_OK;
    return Forward(m_ccpiEnhanced, [&] { return m_ccpiEnhanced->get_ExteriorRingCount(cExteriorRings); });
  };
}

// The array comes without a length, so the caller must provide room for as many entries as
// get_ExteriorRingCount reports: a count of 3 needs three IRing pointers.
STDMETHODIMP CoGeoPolygon::QueryExteriorRings(IRing** exteriorRings) {
  OX_GEO_METHOD(L"QueryExteriorRings") {
    oxgeopoly::CheckPointer(exteriorRings);
    return RingQuery(m_ccpiEnhanced, [&](IPolygon* p) { return p->QueryExteriorRings(exteriorRings); });
  };
}

STDMETHODIMP CoGeoPolygon::get_InteriorRingCount(IRing* exteriorRing, LONG* cInteriorRings) {
  OX_GEO_METHOD(L"get_InteriorRingCount") {
    oxgeopoly::CheckPointer(exteriorRing, E_INVALIDARG);
    oxgeopoly::CheckPointer(cInteriorRings);
    if (IsEmptyGeometry()) return *cInteriorRings = 0, S_OK;
    return Forward(m_ccpiEnhanced, [&] { return m_ccpiEnhanced->get_InteriorRingCount(exteriorRing, cInteriorRings); });
  };
}

// The exterior ring is passed on to the enhanced polygon, so it should be one this object handed
// out, and the array needs the room get_InteriorRingCount reports for that same ring.
STDMETHODIMP CoGeoPolygon::QueryInteriorRings(IRing* exteriorRing, IRing** interiorRings) {
  OX_GEO_METHOD(L"QueryInteriorRings") {
    oxgeopoly::CheckPointer(exteriorRing, E_INVALIDARG);
    oxgeopoly::CheckPointer(interiorRings);
    return RingQuery(m_ccpiEnhanced, [&](IPolygon* p) { return p->QueryInteriorRings(exteriorRing, interiorRings); });
  };
}

// Acts on the enhanced polygon and not on the base that get_Polygon returns.
STDMETHODIMP CoGeoPolygon::Close() {
  OX_GEO_METHOD(L"Close") {
    return RingQuery(m_ccpiEnhanced, [&](IPolygon* p) { return p->Close(); });
  };
}

STDMETHODIMP CoGeoPolygon::SimplifyPreserveFromTo() {
  OX_GEO_METHOD(L"SimplifyPreserveFromTo") {
    return RingQuery(m_ccpiEnhanced, [&](IPolygon* p) { return p->SimplifyPreserveFromTo(); });
  };
}

STDMETHODIMP CoGeoPolygon::QueryExteriorRingsEx(LONG numExteriorRingsRequested, IRing** exteriorRings) {
  OX_GEO_METHOD(L"QueryExteriorRingsEx") {
    oxgeopoly::CheckPointer(exteriorRings);
    // The methods that take a requested number belong to IPolygon2. Passing m_ccpiPolygon2 makes
    // the template use that interface in the empty case too.
    return RingQuery(m_ccpiPolygon2,
                     [&](IPolygon2* p) { return p->QueryExteriorRingsEx(numExteriorRingsRequested, exteriorRings); });
  };
}

STDMETHODIMP CoGeoPolygon::QueryInteriorRingsEx(IRing* exteriorRing, LONG numInteriorRingsRequested,
                                                IRing** interiorRings) {
  OX_GEO_METHOD(L"QueryInteriorRingsEx") {
    oxgeopoly::CheckPointer(exteriorRing, E_INVALIDARG);
    oxgeopoly::CheckPointer(interiorRings);
    return RingQuery(m_ccpiPolygon2, [&](IPolygon2* p) {
      return p->QueryInteriorRingsEx(exteriorRing, numInteriorRingsRequested, interiorRings);
    });
  };
}

STDMETHODIMP CoGeoPolygon::GetConnectedComponents(LONG numComponentsRequested, IPolygon** components) {
  OX_GEO_METHOD(L"GetConnectedComponents") {
    oxgeopoly::CheckPointer(components);
    return RingQuery(m_ccpiPolygon2,
                     [&](IPolygon2* p) { return p->GetConnectedComponents(numComponentsRequested, components); });
  };
}

STDMETHODIMP CoGeoPolygon::GetOutermostComponents(LONG numComponentsRequested, LONG* numComponentsReturned,
                                                  IPolygon** components, VARIANT_BOOL* moreComponentsExist) {
  OX_GEO_METHOD(L"GetOutermostComponents") {
    // One test covers the three outputs, so a null in any of them gives E_POINTER before the
    // platform is called and none is written.
    if (numComponentsReturned == nullptr || components == nullptr || moreComponentsExist == nullptr)
      oxgeopoly::Raise(E_POINTER);
    return RingQuery(m_ccpiPolygon2, [&](IPolygon2* p) {
      return p->GetOutermostComponents(numComponentsRequested, numComponentsReturned, components, moreComponentsExist);
    });
  };
}

STDMETHODIMP CoGeoPolygon::get_Area(double* pdArea) {
  OX_GEO_METHOD(L"get_Area") {
    oxgeopoly::CheckPointer(pdArea, E_INVALIDARG);
    // Unlike the ring counts, the area methods have no empty case of their own and leave that to
    // Forward.
    return Forward(m_ccpiArea, [&] { return m_ccpiArea->get_Area(pdArea); });
  };
}

STDMETHODIMP CoGeoPolygon::get_Centroid(IPoint** ppiCenter) {
  OX_GEO_METHOD(L"get_Centroid") {
    oxgeopoly::CheckPointer(ppiCenter);
    return Forward(m_ccpiArea, [&] { return m_ccpiArea->get_Centroid(ppiCenter); });
  };
}

STDMETHODIMP CoGeoPolygon::get_LabelPoint(IPoint** ppiLabelPoint) {
  OX_GEO_METHOD(L"get_LabelPoint") {
    oxgeopoly::CheckPointer(ppiLabelPoint);
    return Forward(m_ccpiArea, [&] { return m_ccpiArea->get_LabelPoint(ppiLabelPoint); });
  };
}

// Writes into a point the caller already has, where get_Centroid hands one back through its output
// pointer. One point can thus serve many calls.
STDMETHODIMP CoGeoPolygon::QueryCentroid(IPoint* piCenter) {
  OX_GEO_METHOD(L"QueryCentroid") {
    oxgeopoly::CheckPointer(piCenter, E_INVALIDARG);
    return Forward(m_ccpiArea, [&] { return m_ccpiArea->QueryCentroid(piCenter); });
  };
}

// A null point gives E_INVALIDARG here, while get_LabelPoint leaves the code to the default of
// CheckPointer.
STDMETHODIMP CoGeoPolygon::QueryLabelPoint(IPoint* piLabelPoint) {
  OX_GEO_METHOD(L"QueryLabelPoint") {
    oxgeopoly::CheckPointer(piLabelPoint, E_INVALIDARG);
    return Forward(m_ccpiArea, [&] { return m_ccpiArea->QueryLabelPoint(piLabelPoint); });
  };
}
