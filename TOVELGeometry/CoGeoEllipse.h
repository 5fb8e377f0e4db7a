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

class CGeoEllipse;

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
  CoGeoEllipse();
  ~CoGeoEllipse();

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
  void FinalRelease();

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // IGeoEllipse
  STDMETHOD(get_GeoEllipsePointCount)(LONG* pdCount) override;
  STDMETHOD(put_GeoEllipsePointCount)(LONG dCount) override;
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
  STDMETHOD(get_Polygon)(IPolygon** ppiPolygon) override;
  STDMETHOD(get_KeyPoints)(IPolygon** ppiPolygon) override;

  // IPersist, IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pstm) override;
  STDMETHOD(Save)(IStream* pstm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* piClone) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

  // IGeometry, IGeometry2
  STDMETHOD(get_GeometryType)(veskGeometryType* ShapeType) override;
  STDMETHOD(get_Dimension)(veskGeometryDimension* Dimension) override;
  STDMETHOD(get_SpatialReference)(ISpatialReference** spatialRef) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* spatialRef) override;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) override;
  STDMETHOD(SetEmpty)() override;
  STDMETHOD(QueryEnvelope)(IEnvelope* outEnvelope) override;
  STDMETHOD(get_Envelope)(IEnvelope** newEnvelope) override;
  STDMETHOD(Project)(ISpatialReference* newReferenceSystem) override;
  STDMETHOD(SnapToSpatialReference)() override;
  STDMETHOD(GeoNormalize)() override;
  STDMETHOD(GeoNormalizeFromLongitude)(double Longitude) override;
  STDMETHOD(ProjectEx)
  (ISpatialReference* newReferenceSystem, veskTransformDirection Direction, IGeoTransformation* GeoTransformation,
   VARIANT_BOOL bAngularDensify, double maxSegmentLength, double maxDeviation) override;

  // ICurve
  STDMETHOD(get_Length)(double* Length) override;
  STDMETHOD(get_FromPoint)(IPoint** from) override;
  STDMETHOD(put_FromPoint)(IPoint* from) override;
  STDMETHOD(QueryFromPoint)(IPoint* from) override;
  STDMETHOD(get_ToPoint)(IPoint** to) override;
  STDMETHOD(put_ToPoint)(IPoint* to) override;
  STDMETHOD(QueryToPoint)(IPoint* to) override;
  STDMETHOD(QueryPoint)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, IPoint* outPoint) override;
  STDMETHOD(QueryPointAndDistance)
  (veskSegmentExtension Extension, IPoint* inPoint, VARIANT_BOOL asRatio, IPoint* outPoint, double* DistanceAlongCurve,
   double* distanceFromCurve, VARIANT_BOOL* bRightSide) override;
  STDMETHOD(QueryTangent)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, double Length,
   ILine* tangent) override;
  STDMETHOD(QueryNormal)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, double Length,
   ILine* Normal) override;
  STDMETHOD(GetSubcurve)(double fromDistance, double toDistance, VARIANT_BOOL asRatio, ICurve** outSubcurve) override;
  STDMETHOD(ReverseOrientation)() override;
  STDMETHOD(get_IsClosed)(VARIANT_BOOL* IsClosed) override;

  // IPolycurve, IPolycurve2
  STDMETHOD(Densify)(double maxSegmentLength, double maxDeviation) override;
  STDMETHOD(Generalize)(double maxAllowableOffset) override;
  STDMETHOD(Weed)(double maxAllowableOffsetFactor) override;
  STDMETHOD(Smooth)(double maxAllowableOffset) override;
  STDMETHOD(SplitAtPoint)
  (IPoint* splitPoint, VARIANT_BOOL projectOnto, VARIANT_BOOL createPart, VARIANT_BOOL* SplitHappened,
   LONG* newPartIndex, LONG* newSegmentIndex) override;
  STDMETHOD(SplitAtDistance)
  (double Distance, VARIANT_BOOL asRatio, VARIANT_BOOL createPart, VARIANT_BOOL* SplitHappened, LONG* newPartIndex,
   LONG* newSegmentIndex) override;
  STDMETHOD(SplitAtPoints)
  (IEnumVertex* splitPoints, VARIANT_BOOL projectOnto, VARIANT_BOOL createParts, double cutoffDistance,
   IEnumSplitPoint** splitInfo) override;
  STDMETHOD(SplitAtDistances)
  (LONG distanceCount, double* distances, VARIANT_BOOL asRatios, VARIANT_BOOL createParts,
   IEnumSplitPoint** splitInfo) override;
  STDMETHOD(DensifyByAngle)(double maxSegmentLength, double maxAngleDeviation) override;

  // IPolygon, IPolygon2
  STDMETHOD(FindExteriorRing)(IRing* interiorRing, IRing** exteriorRing) override;
  STDMETHOD(get_ExteriorRingCount)(LONG* cExteriorRings) override;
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

  // IArea
  STDMETHOD(get_Area)(double* Area) override;
  STDMETHOD(get_Centroid)(IPoint** Center) override;
  STDMETHOD(get_LabelPoint)(IPoint** LabelPoint) override;
  STDMETHOD(QueryCentroid)(IPoint* Center) override;
  STDMETHOD(QueryLabelPoint)(IPoint* LabelPoint) override;

  // IConstructCurve
  STDMETHOD(ConstructOffset)(ICurve* inCurve, double Offset, VARIANT* offsetHow, VARIANT* bevelRatio) override;
  STDMETHOD(ConstructKoch)(IPoint* p, IPoint* r, LONG recursionLevel) override;
  STDMETHOD(ConstructExtended)
  (ICurve* fromCurve, ICurve* toCurve, LONG extensionFlags, VARIANT_BOOL* extensionsPerformed) override;

  // IGeometryCollection
  STDMETHOD(get_GeometryCount)(LONG* cParts) override;
  STDMETHOD(get_Geometry)(LONG Index, IGeometry** outPart) override;
  STDMETHOD(AddGeometry)(IGeometry* inGeometry, VARIANT* before, VARIANT* after) override;
  STDMETHOD(QueryGeometries)(LONG Index, LONG Count, IGeometry** geometries) override;
  STDMETHOD(AddGeometries)(LONG Count, IGeometry** newGeometries) override;
  STDMETHOD(AddGeometryCollection)(IGeometryCollection* newGeometries) override;
  STDMETHOD(InsertGeometries)(LONG Index, LONG Count, IGeometry** newGeometries) override;
  STDMETHOD(InsertGeometryCollection)(LONG Index, IGeometryCollection* newGeometries) override;
  STDMETHOD(SetGeometries)(LONG Count, IGeometry** newGeometries) override;
  STDMETHOD(SetGeometryCollection)(IGeometryCollection* newParts) override;
  STDMETHOD(RemoveGeometries)(LONG Index, LONG Count) override;
  STDMETHOD(GeometriesChanged)() override;

  // IHitTest
  STDMETHOD(HitTest)
  (IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart, IPoint* hitPoint, double* hitDistance,
   LONG* hitPartIndex, LONG* hitSegmentIndex, VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) override;

  // IPointCollection
  STDMETHOD(get_PointCount)(LONG* cPoints) override;
  STDMETHOD(get_Point)(LONG i, IPoint** Point) override;
  STDMETHOD(AddPoint)(IPoint* inPoint, VARIANT* before, VARIANT* after) override;
  STDMETHOD(UpdatePoint)(LONG i, IPoint* p) override;
  STDMETHOD(QueryPoints)(LONG Index, LONG Count, IPoint** Points) override;
  STDMETHOD(InsertPoints)(LONG Index, LONG Count, IPoint** newPoints) override;
  STDMETHOD(InsertPointCollection)(LONG Index, IPointCollection* newPoints) override;
  STDMETHOD(AddPoints)(LONG Count, IPoint** newPoints) override;
  STDMETHOD(AddPointCollection)(IPointCollection* newPoints) override;
  STDMETHOD(SetPoints)(LONG Count, IPoint** newPoints) override;
  STDMETHOD(SetPointCollection)(IPointCollection* newPoints) override;
  STDMETHOD(RemovePoints)(LONG Index, LONG Count) override;
  STDMETHOD(get_EnumVertices)(IEnumVertex** newVertexEnumerator) override;
  STDMETHOD(AddWKSPoints)(LONG Count, WKSPoint* pointStructures) override;
  STDMETHOD(SetWKSPoints)(LONG Count, WKSPoint* pointStructures) override;
  STDMETHOD(QueryWKSPoints)(LONG Index, LONG Count, WKSPoint* pointStructures) override;
  STDMETHOD(InsertWKSPoints)(LONG Index, LONG Count, WKSPoint* newPoints) override;
  STDMETHOD(ReplacePoints)(LONG Index, LONG comingIn, LONG goingAway, IPoint** newPoints) override;
  STDMETHOD(ReplacePointCollection)(LONG Index, LONG goingAway, IPointCollection* newPoints) override;
  STDMETHOD(QueryPoint)(LONG Index, IPoint* Point) override;

  // IProximityOperator
  STDMETHOD(QueryNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint* nearest) override;
  STDMETHOD(ReturnNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) override;
  STDMETHOD(ReturnDistance)(IGeometry* other, double* Distance) override;

  // ISegmentCollection
  STDMETHOD(get_SegmentCount)(LONG* cSegments) override;
  STDMETHOD(get_Segment)(LONG i, ISegment** Segment) override;
  STDMETHOD(AddSegment)(ISegment* inSegment, VARIANT* before, VARIANT* after) override;
  STDMETHOD(QuerySegments)(LONG Index, LONG Count, ISegment** segments) override;
  STDMETHOD(AddSegments)(LONG Count, ISegment** newSegments) override;
  STDMETHOD(AddSegmentCollection)(ISegmentCollection* segments) override;
  STDMETHOD(InsertSegments)(LONG Index, LONG Count, ISegment** newSegments) override;
  STDMETHOD(InsertSegmentCollection)(LONG Index, ISegmentCollection* newSegments) override;
  STDMETHOD(InsertSegmentCollectionEx)(LONG Index, LONG Start, LONG Count, ISegmentCollection* newSegments) override;
  STDMETHOD(ReplaceSegments)(LONG Index, LONG comingIn, LONG goingAway, ISegment** newSegments) override;
  STDMETHOD(ReplaceSegmentCollection)(LONG Index, LONG goingAway, ISegmentCollection* newSegments) override;
  STDMETHOD(RemoveSegments)(LONG Index, LONG Count, VARIANT_BOOL closeGap) override;
  STDMETHOD(SetCircle)(IPoint* cp, double circleRadius) override;
  STDMETHOD(SetRectangle)(IEnvelope* inEnvelope) override;
  STDMETHOD(SetSegments)(LONG Count, ISegment** newSegments) override;
  STDMETHOD(SetSegmentCollection)(ISegmentCollection* newSegments) override;
  STDMETHOD(get_EnumSegments)(IEnumSegment** newSegmentEnumerator) override;
  STDMETHOD(get_EnumCurve)(IEnumCurve** newCurveEnumerator) override;
  STDMETHOD(HasNonLinearSegments)(VARIANT_BOOL* nonLinearSegments) override;
  STDMETHOD(get_IndexedEnumSegments)(IGeometry* QueryGeometry, IEnumSegment** newIndexedSegmentEnumerator) override;
  STDMETHOD(SynchronizeEmptyAttributes)() override;
  STDMETHOD(SegmentsChanged)() override;

  // ISpatialIndex
  STDMETHOD(put_AllowIndexing)(VARIANT_BOOL AllowIndexing) override;
  STDMETHOD(get_AllowIndexing)(VARIANT_BOOL* AllowIndexing) override;
  STDMETHOD(Invalidate)() override;

  // ITopologicalOperator, ITopologicalOperator2
  STDMETHOD(get_IsSimple)(VARIANT_BOOL* IsSimple) override;
  STDMETHOD(get_IsKnownSimple)(VARIANT_BOOL* IsKnownSimple) override;
  STDMETHOD(Simplify)() override;
  STDMETHOD(Buffer)(double Distance, IGeometry** outBuffer) override;
  STDMETHOD(ConvexHull)(IGeometry** outHull) override;
  STDMETHOD(Intersect)(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) override;
  STDMETHOD(Union)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(ConstructUnion)(IEnumGeometry* geometries) override;
  STDMETHOD(Difference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(SymmetricDifference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(Clip)(IEnvelope* clipperEnvelope) override;
  STDMETHOD(QueryClipped)(IEnvelope* clipperEnvelope, IGeometry* clippedGeometry) override;
  STDMETHOD(QueryClippedDense)(IEnvelope* clipperEnvelope, double denseDistance, IGeometry* clippedGeometry) override;
  STDMETHOD(Cut)(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) override;
  STDMETHOD(get_Boundary)(IGeometry** outBoundary) override;
  STDMETHOD(ClipDense)(IEnvelope* clipperEnvelope, double denseDistance) override;
  STDMETHOD(get_TopologyCache)(LONG* topologyCacheHandle) override;
  STDMETHOD(ConstructBuffers)(LONG numBuffers, double* distances, IEnumGeometry** buffers) override;
  STDMETHOD(ClipToDomain)() override;
  STDMETHOD(put_IsKnownSimple)(VARIANT_BOOL bvarKnownSimple) override;
  STDMETHOD(IntersectMultidimension)(IGeometry* other, IGeometry** intersection) override;

  // ITransform2D
  STDMETHOD(Move)(double dx, double dy) override;
  STDMETHOD(MoveVector)(ILine* piLine) override;
  STDMETHOD(Scale)(IPoint* piOrigin, double dScaleX, double dScaleY) override;
  STDMETHOD(Rotate)(IPoint* piOrigin, double dRotationRadiansCCW) override;
  STDMETHOD(Transform)(veskTransformDirection eDirection, ITransformation* piTransformation) override;

 private:
  // Fills the cached interfaces from m_ccpiPolygon; raises when one is missing.
  void GeoEllipseQIs();
  // Drops the cached outline and every cached interface of it.
  void GeoEllipseReleases();
  // Builds the cache when the interface about to be used is not there yet.
  HRESULT CheckAndBuildPolygon(IUnknown* piUnknown);
  bool IsEmptyEllipse() const { return !m_bOriginLoaded; }
  // Takes the builder's answer for a moved or turned origin; drops the cache on S_OK.
  HRESULT TakeMovedOrigin(IPoint* piOrigin);
  CComPtr<IPoint> BuilderOrigin();

  CComPtr<IPolygon> m_ccpiPolygon;
  CGeoEllipse* m_pcGeoEllipse = nullptr;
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
  bool m_bOriginLoaded = false;
  double m_dVersion = 1.0;
  std::wstring m_sError;
};
