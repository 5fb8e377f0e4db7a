/*
 * Exposes the two faces of a geodesic polyline: the one the caller gave, read and replaced through
 * get_Polyline and put_Polyline, and its densified form, read through get_EnhancedPolyline. These
 * three check the pointer and then hand over to the inherited GetBase, PutBase and GetEnhanced.
 * The network edits and the shortest-path query do no work and answer with not implemented.
 */
#include "CoGeoPolyline.h"

// Holds every interface of the COM map except ISupportErrorInfo and IClassID. The array is built
// once, on the first call; a further entry needs the length 21 raised in the declaration as well.
const std::array<const IID*, 21>& CGeoPolylineTraits::ErrorInfoInterfaces() {
  static const std::array<const IID*, 21> s_iids = {&IID_IGeoPolyline,
                                                    &IID_IClone,
                                                    &IID_IConstructCurve,
                                                    &IID_IGeometry2,
                                                    &IID_IGeometry,
                                                    &IID_IGeometryCollection,
                                                    &IID_IHitTest,
                                                    &IID_IPersist,
                                                    &IID_IPersistStream,
                                                    &IID_IPointCollection,
                                                    &IID_IPolycurve,
                                                    &IID_ICurve,
                                                    &IID_IProximityOperator,
                                                    &IID_ISegmentCollection,
                                                    &IID_ISpatialIndex,
                                                    &IID_ITopologicalOperator,
                                                    &IID_ITopologicalOperator2,
                                                    &IID_ITransform2D,
                                                    &IID_IPolyline,
                                                    &IID_IPolyline2,
                                                    &IID_IPolyline3};
  return s_iids;
}

STDMETHODIMP CoGeoPolyline::get_Polyline(IPolyline** ppiPolyline) {
  OX_GEO_METHOD(L"get_Polyline") {
    oxgeopoly::CheckPointer(ppiPolyline, E_INVALIDARG);
    // Any success code that passes Check becomes S_OK here, whereas get_EnhancedPolyline returns
    // the code of GetEnhanced as it is.
    return oxgeopoly::Check(GetBase(ppiPolyline)), S_OK;
  };
}

STDMETHODIMP CoGeoPolyline::put_Polyline(IPolyline* piPolyline) {
  OX_GEO_METHOD(L"put_Polyline") {
    oxgeopoly::CheckPointer(piPolyline);
    return PutBase(piPolyline);
  };
}

STDMETHODIMP CoGeoPolyline::get_EnhancedPolyline(IPolyline** ppiPolyline) {
  OX_GEO_METHOD(L"get_EnhancedPolyline") {
    oxgeopoly::CheckPointer(ppiPolyline, E_INVALIDARG);
    return GetEnhanced(ppiPolyline);
  };
}

// The output is checked first, so a null didReshape gets the pointer error rather than E_NOTIMPL.
// No return follows Raise, which must therefore leave the block itself.
STDMETHODIMP CoGeoPolyline::Reshape(IPath* /*reshapeSource*/, VARIANT_BOOL* didReshape) {
  OX_GEO_METHOD(L"Reshape") {
    oxgeopoly::CheckPointer(didReshape);
    oxgeopoly::Raise(E_NOTIMPL);
  };
}

STDMETHODIMP CoGeoPolyline::SimplifyNetwork() { OX_GEO_NOTIMPL(L"SimplifyNetwork"); }

STDMETHODIMP CoGeoPolyline::get_EnumShortestPath(LONG, LONG, LONG, LONG, IEnumSegment** shortPathEnum) {
  // A missing output is answered plainly, without error information.
  if (shortPathEnum == nullptr) return E_POINTER;
  OX_GEO_NOTIMPL(L"get_EnumShortestPath");
}

STDMETHODIMP CoGeoPolyline::TouchCut(IPolyline*, IGeometry**, IGeometry**) { OX_GEO_NOTIMPL(L"TouchCut"); }
