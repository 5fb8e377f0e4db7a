/*
 * Supplies the ellipse's own part of the graphic element: a detached copy of the outline to show
 * and the list of interfaces that report error information.
 */
#include "CoGeoEllipseElement.h"

CComPtr<IGeometry> CGeoEllipseElementTraits::Shown(IGeoEllipse* piGeo) {
  CComPtr<IPolygon> ccpiPolygon;
  oxgeoelement::Check(piGeo->get_Polygon(&ccpiPolygon));
  // The ellipse hands out the polygon it keeps: the element projects a copy.
  return oxgeoelement::CloneAs<IGeometry>(ccpiPolygon);
}

const std::array<const IID*, 13>& CGeoEllipseElementTraits::ErrorInfoInterfaces() {
  // The size is part of the type: a fourteenth entry would not compile, but a removed one would
  // leave a null pointer at the end.
  static const std::array<const IID*, 13> s_iids = {
      &IID_IGeoEllipseElement,  &IID_IBoundsProperties, &IID_IClone,          &IID_IElement, &IID_IElementProperties,
      &IID_IElementProperties2, &IID_IFillShapeElement, &IID_IGraphicElement, &IID_IPersist, &IID_IPersistStream,
      &IID_IPolygonElement,     &IID_IPropertySupport,  &IID_ITransform2D};
  return s_iids;
}
