// GeoPolygonElement: a graphic element that shows a geodesic polygon, densified
// and projected into the element's spatial reference, through a platform
// polygon element.
#pragma once

#include "GeoElementImpl.h"

struct CGeoPolygonElementTraits {
  using Marker = IGeoPolygonElement;
  using Inner = IPolygonElement;
  using Geo = IGeoPolygon;
  using SymbolElement = IFillShapeElement;
  using Symbol = IFillSymbol;
  static constexpr const CLSID* pclsid = &CLSID_GeoPolygonElement;
  static constexpr const CLSID* pclsidInner = &CLSID_PolygonElement;
  static constexpr const CLSID* pclsidGeo = &CLSID_GeoPolygon;
  static constexpr const wchar_t* szClass = L"CoGeoPolygonElement";
  static constexpr const wchar_t* szFileName = L"./CoGeoPolygonElement";
  static constexpr double dVersion = 1.1;
  static constexpr bool bEllipse = false;
  static constexpr bool bErrorPrefix = true;
  static constexpr bool bCopySymbol = false;
  // The geometry the inner element shows: a new copy in the geometry's own system.
  static CComPtr<IGeometry> Shown(IGeoPolygon* piGeo);
  // A copy of the caller's polygon the geodesic geometry keeps.
  static CComPtr<IGeometry> Base(IGeoPolygon* piGeo);
  static const std::array<const IID*, 13>& ErrorInfoInterfaces();
};

class ATL_NO_VTABLE CoGeoPolygonElement : public CGeoElementImpl<CoGeoPolygonElement, CGeoPolygonElementTraits>,
                                          public IPolygonElement {
 public:
  DECLARE_REGISTRY_RESOURCEID(111)

  BEGIN_COM_MAP(CoGeoPolygonElement)
  COM_INTERFACE_ENTRY(IGeoPolygonElement)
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
