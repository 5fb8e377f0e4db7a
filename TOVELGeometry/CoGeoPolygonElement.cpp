/*
 * Fetches the two forms of a geodesic polygon, the densified one and the caller's, as plain
 * IGeometry for the shared element code, and lists the interfaces that report errors.
 */
#include "CoGeoPolygonElement.h"

// The local pointer drops its reference on return; the caller holds the one in the returned
// pointer.
CComPtr<IGeometry> CGeoPolygonElementTraits::Shown(IGeoPolygon* piGeo) {
  CComPtr<IPolygon> ccpiShown;
  oxgeoelement::Check(piGeo->get_EnhancedPolygon(&ccpiShown));
  return oxgeoelement::Query<IGeometry>(ccpiShown);
}

CComPtr<IGeometry> CGeoPolygonElementTraits::Base(IGeoPolygon* piGeo) {
  CComPtr<IPolygon> ccpiBase;
  oxgeoelement::Check(piGeo->get_Polygon(&ccpiBase));
  return oxgeoelement::Query<IGeometry>(ccpiBase);
}

const std::array<const IID*, 13>& CGeoPolygonElementTraits::ErrorInfoInterfaces() {
  static const std::array<const IID*, 13> s_iids = {
      &IID_IGeoPolygonElement,  &IID_IBoundsProperties, &IID_IClone,          &IID_IElement, &IID_IElementProperties,
      &IID_IElementProperties2, &IID_IFillShapeElement, &IID_IGraphicElement, &IID_IPersist, &IID_IPersistStream,
      &IID_IPolygonElement,     &IID_IPropertySupport,  &IID_ITransform2D};
  return s_iids;
}
