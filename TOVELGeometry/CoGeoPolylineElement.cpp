/*
 * Gives the shared element code a geodesic polyline as plain IGeometry, either densified for
 * display or as the caller defined it, and lists the interfaces that report errors.
 */
#include "CoGeoPolylineElement.h"

CComPtr<IGeometry> CGeoPolylineElementTraits::Shown(IGeoPolyline* piGeo) {
  CComPtr<IPolyline> ccpiShown;
  // The status is checked before the pointer is used, as a failed call may leave it null.
  oxgeoelement::Check(piGeo->get_EnhancedPolyline(&ccpiShown));
  return oxgeoelement::Query<IGeometry>(ccpiShown);
}

CComPtr<IGeometry> CGeoPolylineElementTraits::Base(IGeoPolyline* piGeo) {
  CComPtr<IPolyline> ccpiBase;
  oxgeoelement::Check(piGeo->get_Polyline(&ccpiBase));
  return oxgeoelement::Query<IGeometry>(ccpiBase);
}

// Twelve interfaces and a closing null fill the thirteen slots of the return type. A loop over the
// array has to test for null before it dereferences an entry.
const std::array<const IID*, 13>& CGeoPolylineElementTraits::ErrorInfoInterfaces() {
  static const std::array<const IID*, 13> s_iids = {&IID_IGeoPolylineElement,
                                                    &IID_IBoundsProperties,
                                                    &IID_IClone,
                                                    &IID_IElement,
                                                    &IID_IElementProperties,
                                                    &IID_IElementProperties2,
                                                    &IID_IGraphicElement,
                                                    &IID_ILineElement,
                                                    &IID_IPersist,
                                                    &IID_IPersistStream,
                                                    &IID_IPropertySupport,
                                                    &IID_ITransform2D,
                                                    nullptr};
  return s_iids;
}
