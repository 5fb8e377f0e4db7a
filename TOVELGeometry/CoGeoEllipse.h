// GeoEllipse: an ellipse on the ellipsoid (origin, two semi-axes in metres,
// rotation in degrees clockwise, number of radials) that answers as a
// read-only polygon. Its outline is generated once by CGeoEllipse and cached
// with the interfaces the forwarded queries use; a parameter change drops it.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <ClassIdImpl.h>
#include <Halvorn.h>
#include <zembra/geometry.h>

#include <string>

// The class below keeps only a pointer to the builder, so this declaration is enough and the
// builder's own header stays out of this one.
class CGeoEllipse;

// One COM object carries the parameter interface and the polygon's interfaces side by side. The
// map reaches a base interface such as IGeometry, ICurve or IPersist through one chosen derived
// interface. ATL takes the object's identity from the first map entry, so IGeoEllipse has to stay
// a plain entry at the top. CComSingleThreadModel counts references without interlocked
// operations, so the object must stay within one apartment.
class ATL_NO_VTABLE CoGeoEllipse : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGeoEllipse, &CLSID_GeoEllipse>,
                                   public IClassIDImpl<&CLSID_GeoEllipse>,
                                   public ISupportErrorInfo,
                                   public IGeoEllipse,
                                   public IArea,
                                   public IClone,
                                   public IConstructCurve,
                                   public IGeometry2,
                                   public IGeometryCollection,
                                   public IHitTest,
                                   public IPersistStream,
                                   public IPointCollection,
                                   public IPolycurve2,
                                   public IPolygon2,
                                   public IProximityOperator,
                                   public ISegmentCollection,
                                   public ISpatialIndex,
                                   public ITopologicalOperator2,
                                   public ITransform2D {
 public:
  // A constructor cannot return an HRESULT. ATL calls FinalConstruct once the object exists, and a
  // failure code from there makes the creation fail.
  CoGeoEllipse();
  ~CoGeoEllipse();

  // The number selects the registration script in the module's resources, so it must differ from
  // that of the other classes; the ellipse element uses 103.
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CoGeoEllipse)
  COM_INTERFACE_ENTRY(IGeoEllipse)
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

  HRESULT FinalConstruct();
  // ATL calls this after the last reference is gone and before the destructor runs, so the members
  // can still be used here.
  void FinalRelease();

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // The operations refused or handed to the outline.
#define OX_GEO_ELLIPSE_REFUSED(name, line, params) STDMETHOD(name) params override;
// In this expansion a row of GeoEllipseForwards.h becomes just a declaration: name and params are
// used, while line, member, checks, empty and args are dropped. A method listed there must not be
// declared again by hand below, since a class cannot declare the same member twice. An interface
// method found in neither place would leave the class abstract.
#define OX_GEO_ELLIPSE_FORWARD(name, line, member, params, checks, empty, args) STDMETHOD(name) params override;
#include "GeoEllipseForwards.h"
#undef OX_GEO_ELLIPSE_FORWARD
#undef OX_GEO_ELLIPSE_REFUSED

  // IGeoEllipse
  STDMETHOD(get_GeoEllipsePointCount)(LONG* pdCount) override;
  STDMETHOD(put_GeoEllipsePointCount)(LONG dCount) override;
  // A semi-axis runs from the origin to the outline, so a value of 500 gives an ellipse 1000
  // metres across in that direction.
  STDMETHOD(get_AxisX)(double* pdAxisX) override;
  STDMETHOD(put_AxisX)(double dAxisX) override;
  STDMETHOD(get_AxisY)(double* pdAxisY) override;
  STDMETHOD(put_AxisY)(double dAxisY) override;
  STDMETHOD(get_Origin)(IPoint** ppiOriginPoint) override;
  STDMETHOD(put_Origin)(IPoint* piOriginPoint) override;
  STDMETHOD(get_Rotation)(double* pdDegreesClockwise) override;
  STDMETHOD(put_Rotation)(double dDegreesClockwise) override;
  STDMETHOD(get_BaseSpatialReference)(ISpatialReference** ppiBaseSpatRef) override;
  STDMETHOD(putref_BaseSpatialReference)(ISpatialReference* piBaseSpatRef) override;
  // Hands out the kept outline itself and not a copy. A caller that wants to project or edit it
  // must clone it first, as CGeoEllipseElementTraits::Shown does.
  STDMETHOD(get_Polygon)(IPolygon** ppiPolygon) override;
  STDMETHOD(get_KeyPoints)(IPolygon** ppiPolygon) override;

  // IPersist, IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  // Load must read the fields in the same order and sizes in which Save writes them, so a change
  // to one needs the matching change to the other.
  STDMETHOD(Load)(IStream* pstm) override;
  STDMETHOD(Save)(IStream* pstm, BOOL fClearDirty) override;

  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* piClone) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

  // IGeometry, IGeometry2
  STDMETHOD(get_GeometryType)(veskGeometryType* ShapeType) override;
  STDMETHOD(get_Dimension)(veskGeometryDimension* Dimension) override;
  STDMETHOD(get_SpatialReference)(ISpatialReference** spatialRef) override;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) override;
  STDMETHOD(Project)(ISpatialReference* newReferenceSystem) override;

  // ICurve
  STDMETHOD(get_Length)(double* Length) override;
  STDMETHOD(get_IsClosed)(VARIANT_BOOL* IsClosed) override;

  // IArea
  STDMETHOD(get_Area)(double* Area) override;
  STDMETHOD(get_Centroid)(IPoint** Center) override;
  STDMETHOD(get_LabelPoint)(IPoint** LabelPoint) override;

  // IGeometryCollection
  STDMETHOD(QueryGeometries)(LONG Index, LONG Count, IGeometry** geometries) override;

  // IPointCollection
  STDMETHOD(QueryPoints)(LONG Index, LONG Count, IPoint** Points) override;

  // IProximityOperator
  STDMETHOD(ReturnDistance)(IGeometry* other, double* Distance) override;

  // ISegmentCollection
  STDMETHOD(QuerySegments)(LONG Index, LONG Count, ISegment** segments) override;
  STDMETHOD(HasNonLinearSegments)(VARIANT_BOOL* nonLinearSegments) override;

  // ITopologicalOperator, ITopologicalOperator2
  STDMETHOD(Buffer)(double Distance, IGeometry** outBuffer) override;
  STDMETHOD(ConvexHull)(IGeometry** outHull) override;
  STDMETHOD(Intersect)(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) override;
  STDMETHOD(Union)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(Difference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(SymmetricDifference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(Cut)(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) override;

  // ITransform2D
  STDMETHOD(Move)(double dx, double dy) override;
  STDMETHOD(MoveVector)(ILine* piLine) override;
  // The angle is in radians counter-clockwise, while the Rotation property is in degrees
  // clockwise. A turn of pi/2 here is therefore -90 in the units of the property.
  STDMETHOD(Rotate)(IPoint* piOrigin, double dRotationRadiansCCW) override;

 private:
  // Fills the cached interfaces from m_ccpiPolygon; raises when one is missing.
  void GeoEllipseQIs();
  // Drops the cached outline and every cached interface of it.
  void GeoEllipseReleases();
  // Builds the cache when the interface about to be used is not there yet.
  HRESULT CheckAndBuildPolygon(IUnknown* piUnknown);
  // Only the origin decides: an ellipse without one is empty whatever its axes are, and an outline
  // that has not been built yet does not make it empty.
  bool IsEmptyEllipse() const { return !m_bOriginLoaded; }
  // Takes the builder's answer for a moved or turned origin; drops the cache on S_OK.
  HRESULT TakeMovedOrigin(IPoint* piOrigin);
  // The smart pointer is returned by value, so the caller holds its own reference and has nothing
  // to release by hand.
  CComPtr<IPoint> BuilderOrigin();

  // Null while no outline is cached. The interface pointers below belong to this same polygon, so
  // they must be filled and dropped together with it; one left behind would keep the old outline
  // alive and answer from it.
  CComPtr<IPolygon> m_ccpiPolygon;
  // A plain pointer: unlike the smart pointers around it, it releases nothing when it is
  // overwritten or goes away.
  CGeoEllipse* m_pcGeoEllipse = nullptr;
  // CheckAndBuildPolygon receives such a pointer by value. After it returns, the caller must read
  // the member again, because the value passed in may have been null.
  CComPtr<IPointCollection> m_ccpiGeoEllipsePointCol;
  CComPtr<ISupportErrorInfo> m_ccpiGeoEllipseSupportError;
  CComPtr<IGeometry> m_ccpiGeoEllipseGeometry;
  CComPtr<IClone> m_ccpiGeoEllipseClone;
  CComPtr<IPolygon2> m_ccpiGeoEllipsePolygon2;
  CComPtr<IGeometryCollection> m_ccpiGeoEllipseGeometryCol;
  CComPtr<ISegmentCollection> m_ccpiGeoEllipseSegmentCol;
  CComPtr<IProximityOperator> m_ccpiGeoEllipseProxOper;
  CComPtr<ITopologicalOperator> m_ccpiGeoEllipseTopoOper;
  CComPtr<ITopologicalOperator2> m_ccpiGeoEllipseTopoOper2;
  CComPtr<IHitTest> m_ccpiGeoEllipseHitTest;
  // Starts false, so a new object is empty. Code that gives the ellipse an origin must also set
  // this flag, or IsEmptyEllipse goes on returning true.
  bool m_bOriginLoaded = false;
  double m_dVersion = 1.0;
  std::wstring m_sError;
};
