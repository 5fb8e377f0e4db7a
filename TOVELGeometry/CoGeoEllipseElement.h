// GeoEllipseElement: a graphic element that shows a geodesic ellipse, generated
// on the ellipsoid and projected into the element's spatial reference,
// through a platform polygon element.
#pragma once

#include "GeoElementImpl.h"

struct CGeoEllipseElementTraits {
  using Marker = IGeoEllipseElement;
  using Inner = IPolygonElement;
  using Geo = IGeoEllipse;
  using SymbolElement = IFillShapeElement;
  using Symbol = IFillSymbol;
  static constexpr const CLSID* pclsid = &CLSID_GeoEllipseElement;
  static constexpr const CLSID* pclsidInner = &CLSID_PolygonElement;
  static constexpr const CLSID* pclsidGeo = &CLSID_GeoEllipse;
  static constexpr const wchar_t* szClass = L"CoGeoEllipseElement";
  static constexpr const wchar_t* szFileName = L"./CoGeoEllipseElement";
  static constexpr double dVersion = 1.0;
  static constexpr bool bEllipse = true;
  static constexpr bool bErrorPrefix = true;
  static constexpr bool bCopySymbol = false;
  // The geometry the inner element shows: a new copy in the geometry's own system.
  static CComPtr<IGeometry> Shown(IGeoEllipse* piGeo);
  static const std::array<const IID*, 13>& ErrorInfoInterfaces();
};

class ATL_NO_VTABLE CoGeoEllipseElement : public CGeoElementImpl<CoGeoEllipseElement, CGeoEllipseElementTraits>,
                                          public IPolygonElement {
 public:
  DECLARE_REGISTRY_RESOURCEID(103)

  BEGIN_COM_MAP(CoGeoEllipseElement)
  COM_INTERFACE_ENTRY(IGeoEllipseElement)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IBoundsProperties)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IElement)
  COM_INTERFACE_ENTRY2(IElementProperties, IElementProperties2)
  COM_INTERFACE_ENTRY(IElementProperties2)
  COM_INTERFACE_ENTRY(IFillShapeElement)
  COM_INTERFACE_ENTRY(IGraphicElement)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IPolygonElement)
  COM_INTERFACE_ENTRY(IPropertySupport)
  COM_INTERFACE_ENTRY(ITransform2D)
  END_COM_MAP()
};
