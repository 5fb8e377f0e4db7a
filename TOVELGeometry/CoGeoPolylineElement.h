// GeoPolylineElement: a graphic element that shows a geodesic polyline,
// densified and projected into the element's spatial reference, through a
// platform line element. Its symbol is copied in and out.
#pragma once

#include "GeoElementImpl.h"

struct CGeoPolylineElementTraits {
  using Marker = IGeoPolylineElement;
  using Inner = ILineElement;
  using Geo = IGeoPolyline;
  using SymbolElement = ILineElement;
  using Symbol = ILineSymbol;
  static constexpr const CLSID* pclsid = &CLSID_GeoPolylineElement;
  static constexpr const CLSID* pclsidInner = &CLSID_LineElement;
  static constexpr const CLSID* pclsidGeo = &CLSID_GeoPolyline;
  static constexpr const wchar_t* szClass = L"CoGeoPolylineElement";
  static constexpr const wchar_t* szFileName = L"./CoGeoPolylineElement";
  static constexpr double dVersion = 1.1;
  static constexpr bool bEllipse = false;
  static constexpr bool bErrorPrefix = false;
  static constexpr bool bCopySymbol = true;
  // The geometry the inner element shows: a new copy in the geometry's own system.
  static CComPtr<IGeometry> Shown(IGeoPolyline* piGeo);
  // A copy of the caller's polyline the geodesic geometry keeps.
  static CComPtr<IGeometry> Base(IGeoPolyline* piGeo);
  static const std::array<const IID*, 13>& ErrorInfoInterfaces();
};

class ATL_NO_VTABLE CoGeoPolylineElement : public CGeoElementImpl<CoGeoPolylineElement, CGeoPolylineElementTraits> {
 public:
  DECLARE_REGISTRY_RESOURCEID(213)

  BEGIN_COM_MAP(CoGeoPolylineElement)
  COM_INTERFACE_ENTRY(IGeoPolylineElement)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IBoundsProperties)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IElement)
  COM_INTERFACE_ENTRY2(IElementProperties, IElementProperties2)
  COM_INTERFACE_ENTRY(IElementProperties2)
  COM_INTERFACE_ENTRY(IGraphicElement)
  COM_INTERFACE_ENTRY(ILineElement)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IPropertySupport)
  COM_INTERFACE_ENTRY(ITransform2D)
  END_COM_MAP()
};
