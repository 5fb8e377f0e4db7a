// GeoPolyline: a polyline whose edges follow geodesics, great circles or
// rhumb lines. Keeps the caller's polyline and answers as its densified twin.
#pragma once

#include "GeoPolycurveImpl.h"

#include <array>

// The polyline's side of what CGeoPolycurveImpl takes as its traits argument. Member names match
// CGeoPolygonTraits one for one; only types, values and the wrapped calls differ, so a change of
// name has to be made in both.
struct CGeoPolylineTraits {
  using Densifier = CGeoPolyline;
  using OwnInterface = IGeoPolyline;
  using BaseGeometry = IPolyline;
  static constexpr const CLSID* pclsid = &CLSID_GeoPolyline;
  static constexpr const wchar_t* szClass = L"CoGeoPolyline";
  static constexpr const wchar_t* szFileName = L"./CoGeoPolyline";
  static constexpr int32_t nTypeCode = 261;
  // One dimension against the polygon's two; bPolygon below has to agree with it.
  static constexpr veskGeometryDimension eDimension = veskGeometry1Dimension;
  static constexpr bool bPolygon = false;
  static constexpr double dVersion = 1.0;
  static const CLSID& PlatformClass() { return CLSID_Polyline; }
  // The polyline's texts carry no prefix.
  static void LoadErrorPrefix(std::wstring& sPrefix) { sPrefix.clear(); }
  // One entry shorter than the polygon's list, so the two functions have different return types.
  // Code that serves both should take the result by auto or as a range.
  static const std::array<const IID*, 21>& ErrorInfoInterfaces();

  static HRESULT GetDensifierBase(CGeoPolyline& d, IPolyline** pp) { return d.GetPolyline(pp); }
  static void SetDensifierBase(CGeoPolyline& d, IPolyline* p) { d.SetPolyline(p); }
  // Works through the COM interface, so it accepts an IGeoPolyline of any implementation, while
  // the two densifier adapters above need a CGeoPolyline.
  static HRESULT GetBase(IGeoPolyline* p, IPolyline** pp) { return p->get_Polyline(pp); }
  static HRESULT PutBase(IGeoPolyline* p, IPolyline* pBase) { return p->put_Polyline(pBase); }
  static HRESULT GetEnhanced(IGeoPolyline* p, IPolyline** pp) { return p->get_EnhancedPolyline(pp); }
};

// One platform interface, IPolyline3, is enough as a base: the map reaches IPolyline, IPolyline2,
// IPolycurve and ICurve by casting through it.
class ATL_NO_VTABLE CoGeoPolyline : public CGeoPolycurveImpl<CoGeoPolyline, CGeoPolylineTraits, IPolyline3> {
  using Traits = CGeoPolylineTraits;
  friend class CGeoPolycurveImpl<CoGeoPolyline, CGeoPolylineTraits, IPolyline3>;

 public:
  DECLARE_REGISTRY_RESOURCEID(214)

  BEGIN_COM_MAP(CoGeoPolyline)
  COM_INTERFACE_ENTRY(IGeoPolyline)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IConstructCurve)
  COM_INTERFACE_ENTRY(IGeometry2)
  COM_INTERFACE_ENTRY2(IGeometry, IGeometry2)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY2(IPolycurve, IPolyline3)
  COM_INTERFACE_ENTRY2(ICurve, IPolyline3)
  COM_INTERFACE_ENTRY(IProximityOperator)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY(ITransform2D)
  COM_INTERFACE_ENTRY2(IPolyline, IPolyline3)
  COM_INTERFACE_ENTRY2(IPolyline2, IPolyline3)
  COM_INTERFACE_ENTRY(IPolyline3)
  COM_INTERFACE_ENTRY(IClassID)
  END_COM_MAP()

  // IGeoPolyline: the polyline-typed members.
  STDMETHOD(get_Polyline)(IPolyline** ppiPolyline) override;
  STDMETHOD(put_Polyline)(IPolyline* piPolyline) override;
  STDMETHOD(get_EnhancedPolyline)(IPolyline** ppiPolyline) override;

  // IPolyline, IPolyline2, IPolyline3: none of the network edits.
  STDMETHOD(Reshape)(IPath* reshapeSource, VARIANT_BOOL* didReshape) override;
  STDMETHOD(SimplifyNetwork)() override;
  STDMETHOD(get_EnumShortestPath)
  (LONG fromPart, LONG FromPoint, LONG toPart, LONG ToPoint, IEnumSegment** shortPathEnum) override;
  STDMETHOD(TouchCut)(IPolyline* pCutter, IGeometry** ppLeftGeom, IGeometry** ppRightGeom) override;

 private:
  // Empty because this class holds no cached interface pointers of its own. CoGeoPolygon declares
  // the same pair next to its IArea and IPolygon2 pointers, so both must stay callable with these
  // signatures.
  void QueryOwnCache(IGeometry*) {}
  void DropOwnCache() {}
};
