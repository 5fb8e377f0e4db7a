// GeoPolygon: a polygon whose edges follow geodesics, great circles or rhumb
// lines. Keeps the caller's polygon and answers as its densified twin.
#pragma once

#include "GeoPolycurveImpl.h"

#include <array>

// Binds the shared CGeoPolycurveImpl template to the polygon types. CGeoPolylineTraits offers the
// same member names, so code written against a traits type works for either kind; rename or drop a
// member here only together with its twin there.
struct CGeoPolygonTraits {
  using Densifier = CGeoPolygon;
  using OwnInterface = IGeoPolygon;
  using BaseGeometry = IPolygon;
  static constexpr const CLSID* pclsid = &CLSID_GeoPolygon;
  static constexpr const wchar_t* szClass = L"CoGeoPolygon";
  static constexpr const wchar_t* szFileName = L"./CoGeoPolygon";
  static constexpr int32_t nTypeCode = 262;
  static constexpr veskGeometryDimension eDimension = veskGeometry2Dimension;
  static constexpr bool bPolygon = true;
  static constexpr double dVersion = 1.1;
  static const CLSID& PlatformClass() { return CLSID_Polygon; }
  static void LoadErrorPrefix(std::wstring& sPrefix);
  // The length is part of the return type, so the definition must use the same 22. An initializer
  // list with fewer entries would still compile and leave null pointers at the end.
  static const std::array<const IID*, 22>& ErrorInfoInterfaces();

  // Hides the polygon-specific method name behind one that the polyline traits also use. The
  // status is passed on unexamined, so the caller has to check it.
  static HRESULT GetDensifierBase(CGeoPolygon& d, IPolygon** pp) { return d.GetPolygon(pp); }
  // Returns nothing, so a caller gets no status from the assignment.
  static void SetDensifierBase(CGeoPolygon& d, IPolygon* p) { d.SetPolygon(p); }
  static HRESULT GetBase(IGeoPolygon* p, IPolygon** pp) { return p->get_Polygon(pp); }
  static HRESULT PutBase(IGeoPolygon* p, IPolygon* pBase) { return p->put_Polygon(pBase); }
  static HRESULT GetEnhanced(IGeoPolygon* p, IPolygon** pp) { return p->get_EnhancedPolygon(pp); }
};

// The COM_INTERFACE_ENTRY2 lines reach a base interface by way of the derived one they name, which
// settles the path where several branches could lead to it: IPolycurve and ICurve go by
// IPolycurve2, IPolygon by IPolygon2. A simple entry has to stay first in the map, as ATL answers
// IUnknown from it.
class ATL_NO_VTABLE CoGeoPolygon
    : public CGeoPolycurveImpl<CoGeoPolygon, CGeoPolygonTraits, IArea, IPolycurve2, IPolygon2> {
  using Traits = CGeoPolygonTraits;
  // Lets the base template reach the private cache hooks below on the derived class.
  friend class CGeoPolycurveImpl<CoGeoPolygon, CGeoPolygonTraits, IArea, IPolycurve2, IPolygon2>;

 public:
  DECLARE_REGISTRY_RESOURCEID(107)

  BEGIN_COM_MAP(CoGeoPolygon)
  COM_INTERFACE_ENTRY(IGeoPolygon)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IArea)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IConstructCurve)
  COM_INTERFACE_ENTRY(IGeometry2)
  COM_INTERFACE_ENTRY2(IGeometry, IGeometry2)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(IPolycurve2)
  COM_INTERFACE_ENTRY2(IPolycurve, IPolycurve2)
  COM_INTERFACE_ENTRY2(ICurve, IPolycurve2)
  COM_INTERFACE_ENTRY2(IPolygon, IPolygon2)
  COM_INTERFACE_ENTRY(IPolygon2)
  COM_INTERFACE_ENTRY(IProximityOperator)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY(ITransform2D)
  COM_INTERFACE_ENTRY(IClassID)
  END_COM_MAP()

  // IGeoPolygon: the polygon-typed members.
  STDMETHOD(get_Polygon)(IPolygon** ppiPolygon) override;
  STDMETHOD(put_Polygon)(IPolygon* piPolygon) override;
  STDMETHOD(get_EnhancedPolygon)(IPolygon** ppiPolygon) override;

  // IPolycurve2: no splitting, no densifying by angle.
  STDMETHOD(SplitAtPoints)(IEnumVertex*, VARIANT_BOOL, VARIANT_BOOL, double, IEnumSplitPoint**) override;
  STDMETHOD(SplitAtDistances)(LONG, double*, VARIANT_BOOL, VARIANT_BOOL, IEnumSplitPoint**) override;
  STDMETHOD(DensifyByAngle)(double, double) override;

  // IPolygon, IPolygon2: the enhanced polygon's rings and components.
  STDMETHOD(FindExteriorRing)(IRing* interiorRing, IRing** exteriorRing) override;
  STDMETHOD(get_ExteriorRingCount)(LONG* cExteriorRings) override;
  // No array length is passed, so the caller must supply room for as many rings as
  // get_ExteriorRingCount reports.
  STDMETHOD(QueryExteriorRings)(IRing** exteriorRings) override;
  STDMETHOD(get_InteriorRingCount)(IRing* exteriorRing, LONG* cInteriorRings) override;
  STDMETHOD(QueryInteriorRings)(IRing* exteriorRing, IRing** interiorRings) override;
  STDMETHOD(Close)() override;
  STDMETHOD(SimplifyPreserveFromTo)() override;
  STDMETHOD(QueryExteriorRingsEx)(LONG numExteriorRingsRequested, IRing** exteriorRings) override;
  STDMETHOD(QueryInteriorRingsEx)(IRing* exteriorRing, LONG numInteriorRingsRequested, IRing** interiorRings) override;
  STDMETHOD(GetConnectedComponents)(LONG numComponentsRequested, IPolygon** components) override;
  STDMETHOD(GetOutermostComponents)
  (LONG numComponentsRequested, LONG* numComponentsReturned, IPolygon** components,
   VARIANT_BOOL* moreComponentsExist) override;

  // IArea: the enhanced polygon's.
  STDMETHOD(get_Area)(double* pdArea) override;
  STDMETHOD(get_Centroid)(IPoint** ppiCenter) override;
  STDMETHOD(get_LabelPoint)(IPoint** ppiLabelPoint) override;
  STDMETHOD(QueryCentroid)(IPoint* piCenter) override;
  STDMETHOD(QueryLabelPoint)(IPoint* piLabelPoint) override;

 private:
  // CoGeoPolyline has the same pair with empty bodies, since it keeps no interface pointers of its
  // own.
  void QueryOwnCache(IGeometry* piOutput);
  void DropOwnCache();

  // On an empty enhanced polygon the ring queries answer as a new empty
  // platform polygon does; otherwise they go to the cached one.
  template <class Q, class Call>
  HRESULT RingQuery(const CComPtr<Q>& cached, Call&& call);

  // Both smart pointers hold a reference that keeps their object alive. They have to change
  // together, or area and ring answers would come from different polygons.
  CComPtr<IArea> m_ccpiArea;
  CComPtr<IPolygon2> m_ccpiPolygon2;
};
