// Geometries of the veskGeometry server.
//
// One implementation class serves every geometry kind; each coclass fixes
// the kind and answers only the interfaces of that kind.
//
// Rules of the platform, decided once here:
// 1. A ring's point collection holds the closing vertex (the last point
//    repeats the first). AddPoint never closes a ring; IRing::Close,
//    IPolygon::Close and SimplifyPreserveFromTo add the closing vertex to an
//    open ring.
// 2. SimplifyPreserveFromTo makes a polygon simple, orients exterior rings
//    clockwise and interior rings counter-clockwise, keeps each ring's start
//    vertex where the ring survives, and never normalises longitudes (rings
//    may carry longitudes beyond 180 degrees).
// 3. Project converts in place through PROJ; into the same system it changes
//    nothing; a geometry without a spatial reference takes the target on and
//    keeps its coordinates.
// 4. The other operand of a topological, relational or proximity operation is
//    read through its interfaces (IGeometry, IGeometryCollection,
//    IPointCollection, IPoint, IEnvelope), never by cast, so any geometry
//    answering them works, whatever its type code.
// 5. An empty geometry answers every query with the empty result (counts 0,
//    empty results, null enumerators are never handed out), never a crash.
// Coordinates are planar: areas, lengths and distances are in the units of
// the spatial reference. Parts handed out by IGeometryCollection::get_Geometry
// are the geometry's own; points and segments handed out are copies.
#pragma once

#include "geom_internal.h"

#include <memory>

namespace vg {
// Incomplete here: a file that includes this header can pass pointers to it, but needs the full
// definition before creating one or reading its members.
struct GeosGeom;
}

// Holds the state of every kind in one object, and m_type says which store counts: m_pts for
// points, lines, paths, rings and multipoints, m_parts for polylines and polygons, m_env for
// envelopes. A part is itself a CGeometry, with its own spatial reference and flags. Many of the
// base interfaces repeat the same methods, and one override here answers for all of them.
// ATL_NO_VTABLE means the constructor must not call virtual functions, since the vtable pointer
// may not be set until a more derived class is constructed.
class ATL_NO_VTABLE CGeometry : public CComObjectRootEx<CComSingleThreadModel>,
                                public IGeometry2,
                                public IPoint,
                                public IEnvelope,
                                public ILine,
                                public IPath,
                                public IRing,
                                public IPolycurve2,
                                public IPolyline3,
                                public IPolygon2,
                                public IMultipoint,
                                public IArea,
                                public IPointCollection,
                                public ISegmentCollection,
                                public IGeometryCollection,
                                public ITopologicalOperator2,
                                public IProximityOperator,
                                public IRelationalOperator,
                                public IHitTest,
                                public ITransform2D,
                                public IConstructCurve,
                                public ISpatialIndex,
                                public IClone,
                                public IPersistStream,
                                public IVgOwnObject {
 public:
  // The kind is given once, at construction, and the class offers no setter for it. A new object
  // starts empty in all three stores, as m_env starts with NaN coordinates.
  explicit CGeometry(veskGeometryType type) : m_type(type) {}
  virtual ~CGeometry();

  // Creates a new empty geometry of the server's own classes.
  static HRESULT Create(veskGeometryType type, CGeometry** pp);  // one reference
  // The smart pointer owns the reference here, whereas Create passes its one reference to the
  // caller. Attach the result of Create to a CComPtr; plain assignment would add a second
  // reference and leak the first.
  static CComPtr<IGeometry> New(veskGeometryType type);          // null on failure

  veskGeometryType Type() const { return m_type; }
  // IUnknown is reachable through many bases, so a direct conversion would be ambiguous. Going
  // through IGeometry2 picks one path and gives the same pointer each time.
  IUnknown* Unk() { return static_cast<IGeometry2*>(this); }
  // Takes the same path through IGeometry2 as Unk, because IGeometry too is a base of several of
  // the interfaces. No reference is added; a caller that keeps the pointer must add one.
  IGeometry* Geo() { return static_cast<IGeometry2*>(this); }
  // Tells whether the vertices sit in m_parts. A multipoint answers false although it has many
  // points, because they are all in its own m_pts.
  bool IsMultipart() const { return m_type == veskGeometryPolyline || m_type == veskGeometryPolygon; }
  // The place to look depends on the kind: an envelope is empty while a coordinate is NaN,
  // whatever m_pts and m_parts hold.
  bool IsEmptyGeometry() const;
  // Every part's vertices (one part for paths, rings, multipoints, lines, points).
  std::vector<const std::vector<WKSPoint>*> PartPoints() const;
  // Hands out pointers to the stored vectors, not copies. They dangle once a part is removed or
  // the geometry released, and edits made through them bypass Changed, so the caller has to see
  // that m_knownSimple is cleared.
  std::vector<std::vector<WKSPoint>*> MutableParts();
  size_t PartCount() const;
  // For a polyline or polygon the vertices belong to the parts, so the size of this object's own
  // m_pts is not the answer.
  size_t PointCount() const;
  ISpatialReference* SpatialReference() const { return m_sr; }
  // Parts are full geometries with an m_sr of their own, so a polygon and its rings can disagree
  // about the system unless both are set.
  void SetSpatialReference(ISpatialReference* sr);
  // Call after any edit of the coordinates or parts. Without it m_knownSimple would go on vouching
  // for the earlier shape.
  void Changed() { m_knownSimple = false; }

  // Content setters used by the operations (the parts are copied).
  void SetParts(const std::vector<std::vector<WKSPoint>>& parts);
  // A NaN in any coordinate makes the envelope count as empty, so the caller's numbers should be
  // checked first if an empty result is not wanted.
  void SetEnvelope(const WKSEnvelope& e);
  // Emptiness is told differently here than in m_env. Comparisons with NaN are false, so XMin >
  // XMax would not detect an empty m_env copied out as it stands; a caller must test the returned
  // value before taking a width or height from it.
  WKSEnvelope Extent() const;  // XMin > XMax when empty
  // Adds a part of the right kind (a path or a ring) made of the points.
  HRESULT AddPartPoints(const std::vector<WKSPoint>& pts);
  // Appends a copy of the other geometry's content (own or foreign) to this one.
  HRESULT CopyContentFrom(CGeometry* src);

  // Reads any geometry (own or foreign) into parts; pType receives the kind to
  // treat it as: point, multipoint, polyline or polygon (envelopes and rings
  // come as polygons, paths and lines as polylines). S_FALSE for none.
  static HRESULT ReadParts(IUnknown* geometry, veskGeometryType* pType, std::vector<std::vector<WKSPoint>>* parts,
                           CComPtr<ISpatialReference>* sr);

  // IVgOwnObject
  CGeometry* OwnGeometry() override { return this; }
  // Together with OwnGeometry this lets code that holds an unknown object ask which of the
  // server's classes it is: a CGeometry answers the other question with null, and a
  // CSpatialReference does the reverse. Neither call adds a reference.
  CSpatialReference* OwnSpatialReference() override { return nullptr; }

  // IGeometry
  STDMETHOD(get_GeometryType)(veskGeometryType* ShapeType) override;
  STDMETHOD(get_Dimension)(veskGeometryDimension* Dimension) override;
  STDMETHOD(get_SpatialReference)(ISpatialReference** spatialRef) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* spatialRef) override;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) override;
  STDMETHOD(SetEmpty)() override;
  // Fills an envelope the caller supplies, while get_Envelope hands out an object the caller must
  // release. The same split between Query and get_ runs through the point, centroid and end point
  // methods, and the Query form spares an allocation in loops.
  STDMETHOD(QueryEnvelope)(IEnvelope* outEnvelope) override;
  STDMETHOD(get_Envelope)(IEnvelope** newEnvelope) override;
  STDMETHOD(Project)(ISpatialReference* newReferenceSystem) override;
  STDMETHOD(SnapToSpatialReference)() override;
  STDMETHOD(GeoNormalize)() override;
  STDMETHOD(GeoNormalizeFromLongitude)(double Longitude) override;
  // IGeometry2
  STDMETHOD(ProjectEx)
  (ISpatialReference* newReferenceSystem, veskTransformDirection Direction, IGeoTransformation* GeoTransformation,
   VARIANT_BOOL bAngularDensify, double maxSegmentLength, double maxDeviation) override;
  // IPoint
  STDMETHOD(QueryCoords)(double* X, double* Y) override;
  STDMETHOD(PutCoords)(double X, double Y) override;
  STDMETHOD(get_X)(double* X) override;
  STDMETHOD(put_X)(double X) override;
  STDMETHOD(get_Y)(double* Y) override;
  STDMETHOD(put_Y)(double Y) override;
  STDMETHOD(Compare)(IPoint* otherPoint, LONG* result) override;
  // IEnvelope
  STDMETHOD(get_Width)(double* Width) override;
  STDMETHOD(put_Width)(double Width) override;
  STDMETHOD(get_Height)(double* Height) override;
  STDMETHOD(put_Height)(double Height) override;
  STDMETHOD(get_LowerLeft)(IPoint** LowerLeft) override;
  STDMETHOD(put_LowerLeft)(IPoint* LowerLeft) override;
  STDMETHOD(get_UpperLeft)(IPoint** UpperLeft) override;
  STDMETHOD(put_UpperLeft)(IPoint* UpperLeft) override;
  STDMETHOD(get_UpperRight)(IPoint** UpperRight) override;
  STDMETHOD(put_UpperRight)(IPoint* UpperRight) override;
  STDMETHOD(get_LowerRight)(IPoint** LowerRight) override;
  STDMETHOD(put_LowerRight)(IPoint* LowerRight) override;
  STDMETHOD(get_XMin)(double* XMin) override;
  STDMETHOD(put_XMin)(double XMin) override;
  STDMETHOD(get_YMin)(double* YMin) override;
  STDMETHOD(put_YMin)(double YMin) override;
  STDMETHOD(get_XMax)(double* XMax) override;
  STDMETHOD(put_XMax)(double XMax) override;
  STDMETHOD(get_YMax)(double* YMax) override;
  STDMETHOD(put_YMax)(double YMax) override;
  // Three interfaces have a QueryCoords, told apart by their parameters alone: two doubles for a
  // point, four for an envelope, two points for a line. PutCoords is overloaded the same way, so a
  // call on a CGeometry pointer must pass exact types.
  STDMETHOD(QueryCoords)(double* XMin, double* YMin, double* XMax, double* YMax) override;
  STDMETHOD(PutCoords)(double XMin, double YMin, double XMax, double YMax) override;
  STDMETHOD(QueryWKSCoords)(WKSEnvelope* e) override;
  STDMETHOD(PutWKSCoords)(WKSEnvelope* e) override;
  // The envelope form has no result parameter: the outcome goes into this object. The topological
  // Union and Intersect further down share the names but hand their result out as a geometry.
  STDMETHOD(Union)(IEnvelope* inEnvelope) override;
  STDMETHOD(Intersect)(IEnvelope* inEnvelope) override;
  STDMETHOD(Offset)(double X, double Y) override;
  STDMETHOD(Expand)(double dx, double dy, VARIANT_BOOL asRatio) override;
  STDMETHOD(CenterAt)(IPoint* p) override;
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
  // With asRatio the two positions are fractions of the length instead of distances. On a curve
  // 200 units long, 0.25 to 0.5 as ratios is the same stretch as 50 to 100 as distances.
  STDMETHOD(GetSubcurve)(double fromDistance, double toDistance, VARIANT_BOOL asRatio, ICurve** outSubcurve) override;
  STDMETHOD(ReverseOrientation)() override;
  STDMETHOD(get_IsClosed)(VARIANT_BOOL* IsClosed) override;
  // ISegment
  STDMETHOD(QueryWKSFromPoint)(WKSPoint* from) override;
  STDMETHOD(QueryWKSToPoint)(WKSPoint* to) override;
  // The segment form hands out two pieces as separate objects. The polycurve overload below has no
  // such results and reports where the new vertex or part came to lie in this geometry.
  STDMETHOD(SplitAtDistance)
  (double distances, VARIANT_BOOL asRatio, ISegment** fromSegment, ISegment** toSegment) override;
  // ILine
  STDMETHOD(PutCoords)(IPoint* from, IPoint* to) override;
  STDMETHOD(QueryCoords)(IPoint* from, IPoint* to) override;
  STDMETHOD(get_Angle)(double* outAngle) override;
  // IRing
  STDMETHOD(get_IsExterior)(VARIANT_BOOL* IsExterior) override;
  // A square entered with four AddPoint calls holds 4 vertices and is open; closing it appends a
  // repeat of the first, which makes 5.
  STDMETHOD(Close)() override;
  // IPolycurve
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
  // IPolycurve2
  STDMETHOD(SplitAtPoints)
  (IEnumVertex* splitPoints, VARIANT_BOOL projectOnto, VARIANT_BOOL createParts, double cutoffDistance,
   IEnumSplitPoint** splitInfo) override;
  STDMETHOD(SplitAtDistances)
  (LONG distanceCount, double* distances, VARIANT_BOOL asRatios, VARIANT_BOOL createParts,
   IEnumSplitPoint** splitInfo) override;
  STDMETHOD(DensifyByAngle)(double maxSegmentLength, double maxAngleDeviation) override;
  // IPolyline
  STDMETHOD(Reshape)(IPath* reshapeSource, VARIANT_BOOL* didReshape) override;
  STDMETHOD(SimplifyNetwork)() override;
  // IPolyline2
  STDMETHOD(get_EnumShortestPath)
  (LONG fromPart, LONG FromPoint, LONG toPart, LONG ToPoint, IEnumSegment** shortPathEnum) override;
  // IPolyline3
  STDMETHOD(TouchCut)(IPolyline* pCutter, IGeometry** ppLeftGeom, IGeometry** ppRightGeom) override;
  // IPolygon
  STDMETHOD(FindExteriorRing)(IRing* interiorRing, IRing** exteriorRing) override;
  STDMETHOD(get_ExteriorRingCount)(LONG* cExteriorRings) override;
  // Takes no array size, so the caller must first ask get_ExteriorRingCount and make room for that
  // many pointers. The Ex variant below takes the number requested. The count is stale after an
  // edit, so no change may come between the two calls.
  STDMETHOD(QueryExteriorRings)(IRing** exteriorRings) override;
  STDMETHOD(get_InteriorRingCount)(IRing* exteriorRing, LONG* cInteriorRings) override;
  STDMETHOD(QueryInteriorRings)(IRing* exteriorRing, IRing** interiorRings) override;
  STDMETHOD(SimplifyPreserveFromTo)() override;
  // IPolygon2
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
  // IPointCollection
  STDMETHOD(get_PointCount)(LONG* cPoints) override;
  // The number runs on across the parts of a polyline or polygon, and LocateVertex turns it into a
  // part and a place in it. The point is a copy, so moving it leaves the geometry as it was;
  // UpdatePoint writes a change back.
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
  // goingAway points leave at Index and comingIn points take their place, so the two counts need
  // not match. With 10 points, taking out 1 and bringing in 3 leaves 12.
  STDMETHOD(ReplacePoints)(LONG Index, LONG comingIn, LONG goingAway, IPoint** newPoints) override;
  STDMETHOD(ReplacePointCollection)(LONG Index, LONG goingAway, IPointCollection* newPoints) override;
  STDMETHOD(QueryPoint)(LONG Index, IPoint* Point) override;
  // ISegmentCollection
  STDMETHOD(get_SegmentCount)(LONG* cSegments) override;
  // Segment numbers and vertex numbers drift apart, because no segment joins one part to the next.
  // In a polygon of two closed squares there are 10 vertices and 8 segments, so the second ring
  // starts at vertex 5 but at segment 4.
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
  // IGeometryCollection
  STDMETHOD(get_GeometryCount)(LONG* cParts) override;
  // Editing the part handed out edits this geometry too, since it is the same object that m_parts
  // holds. A caller that wants an independent part has to clone it.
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
  // A part has no pointer back to its owner, so an edit made through the part's own interfaces
  // clears the part's m_knownSimple but cannot reach the owner's. This call is how the owner gets
  // to hear of such edits.
  STDMETHOD(GeometriesChanged)() override;
  // ITopologicalOperator
  STDMETHOD(get_IsSimple)(VARIANT_BOOL* IsSimple) override;
  STDMETHOD(get_IsKnownSimple)(VARIANT_BOOL* IsKnownSimple) override;
  STDMETHOD(Simplify)() override;
  STDMETHOD(Buffer)(double Distance, IGeometry** outBuffer) override;
  STDMETHOD(ConvexHull)(IGeometry** outHull) override;
  STDMETHOD(Intersect)(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) override;
  STDMETHOD(Union)(IGeometry* other, IGeometry** resultGeom) override;
  // Has no result parameter, unlike Union: the outcome becomes the content of this object, so its
  // former content should not be needed any more.
  STDMETHOD(ConstructUnion)(IEnumGeometry* geometries) override;
  STDMETHOD(Difference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(SymmetricDifference)(IGeometry* other, IGeometry** resultGeom) override;
  STDMETHOD(Clip)(IEnvelope* clipperEnvelope) override;
  // Writes the clipped shape into the caller's geometry, whereas Clip has no output and changes
  // this one.
  STDMETHOD(QueryClipped)(IEnvelope* clipperEnvelope, IGeometry* clippedGeometry) override;
  STDMETHOD(QueryClippedDense)(IEnvelope* clipperEnvelope, double denseDistance, IGeometry* clippedGeometry) override;
  STDMETHOD(Cut)(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) override;
  STDMETHOD(get_Boundary)(IGeometry** outBoundary) override;
  STDMETHOD(ClipDense)(IEnvelope* clipperEnvelope, double denseDistance) override;
  STDMETHOD(get_TopologyCache)(LONG* topologyCacheHandle) override;
  // ITopologicalOperator2
  STDMETHOD(ConstructBuffers)(LONG numBuffers, double* distances, IEnumGeometry** buffers) override;
  STDMETHOD(ClipToDomain)() override;
  STDMETHOD(put_IsKnownSimple)(VARIANT_BOOL bvarKnownSimple) override;
  STDMETHOD(IntersectMultidimension)(IGeometry* other, IGeometry** intersection) override;
  // IProximityOperator
  STDMETHOD(QueryNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint* nearest) override;
  STDMETHOD(ReturnNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) override;
  STDMETHOD(ReturnDistance)(IGeometry* other, double* Distance) override;
  // IRelationalOperator
  STDMETHOD(Contains)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Crosses)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Disjoint)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Equals)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Overlaps)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Touches)(IGeometry* other, VARIANT_BOOL* result) override;
  STDMETHOD(Within)(IGeometry* other, VARIANT_BOOL* result) override;
  // IHitTest
  STDMETHOD(HitTest)
  (IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart, IPoint* hitPoint, double* hitDistance,
   LONG* hitPartIndex, LONG* hitSegmentIndex, VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) override;
  // ITransform2D
  STDMETHOD(Move)(double dx, double dy) override;
  STDMETHOD(MoveVector)(ILine* v) override;
  STDMETHOD(Scale)(IPoint* Origin, double sx, double sy) override;
  STDMETHOD(Rotate)(IPoint* Origin, double rotationAngle) override;
  STDMETHOD(Transform)(veskTransformDirection direction, ITransformation* transformation) override;
  // IConstructCurve
  STDMETHOD(ConstructOffset)(ICurve* inCurve, double Offset, VARIANT* offsetHow, VARIANT* bevelRatio) override;
  STDMETHOD(ConstructKoch)(IPoint* p, IPoint* r, LONG recursionLevel) override;
  STDMETHOD(ConstructExtended)
  (ICurve* fromCurve, ICurve* toCurve, LONG extensionFlags, VARIANT_BOOL* extensionsPerformed) override;
  // ISpatialIndex
  STDMETHOD(put_AllowIndexing)(VARIANT_BOOL AllowIndexing) override;
  STDMETHOD(get_AllowIndexing)(VARIANT_BOOL* AllowIndexing) override;
  STDMETHOD(Invalidate)() override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

 protected:
  // Pure virtual, so this class cannot be instantiated by itself; the coclass of each kind
  // supplies its own identifier.
  virtual const CLSID& ClassId() const = 0;

 public:  // helpers shared by the implementation files
  // A vertex as the storage knows it: which part, and which place in that part's points. Both
  // count from zero.
  struct PartRef {
    size_t part = 0;
    size_t index = 0;
  };
  // Splits a running vertex number into part and place. With parts of 5 and 4 vertices, number 6
  // is part 1, index 1. Test the result before using ref, whose defaults of 0 and 0 look like a
  // real vertex.
  bool LocateVertex(LONG i, PartRef* ref) const;
  // Does not check i, which must be below m_parts.size(); kinds that keep their vertices in m_pts
  // have no entry at all. The pointer is borrowed from m_parts and adds no reference.
  CGeometry* Part(size_t i) const { return m_parts[i].impl; }
  // The kind of the part has to follow this geometry's kind: paths for a polyline, rings for a
  // polygon.
  HRESULT NewPart(CGeometry** pp);
  HRESULT PointAt(LONG i, WKSPoint* p) const;
  bool IsPointCollectionKind() const;
  bool IsCurveKind() const;
  bool IsSegmentKind() const;
  HRESULT InsertVertices(LONG index, const WKSPoint* pts, size_t count, bool append);
  // Forwards to the pointer form. An empty vector may give a null data pointer along with the
  // count 0, so that form must look at the count before the pointer.
  HRESULT InsertVertices(LONG index, const std::vector<WKSPoint>& pts, bool append) {
    return InsertVertices(index, pts.data(), pts.size(), append);
  }
  // Reading into a separate vector lets a caller find a bad point in the middle of the input
  // before any stored vertex has been touched.
  HRESULT ReadPointArray(LONG count, IPoint** pts, std::vector<WKSPoint>* out);
  HRESULT ReadPointCollection(IPointCollection* pc, std::vector<WKSPoint>* out);
  HRESULT AddGeometryPart(IGeometry* g, LONG position, bool append);
  double CurveLength() const;
  bool CurveVertexList(std::vector<WKSPoint>* pts) const;  // a single curve's vertices
  // One helper for both ends, where atEnd false means the from point. This one hands out a new
  // point, PutEndPoint writes the end back and QueryEndPoint fills the caller's point.
  HRESULT GetEndPoint(bool atEnd, IPoint** p);
  HRESULT PutEndPoint(bool atEnd, IPoint* p);
  HRESULT QueryEndPoint(bool atEnd, IPoint* p);
  // Serves both the centroid and the label point, chosen by label. They differ for a shape like a
  // U, whose centroid can fall outside the area.
  HRESULT NewAreaPoint(bool label, IPoint** out);
  // extendFrom and extendTo say separately whether a distance before the start or past the end may
  // run on beyond the curve. On a curve of length 10, a distance of 12 concerns extendTo and one
  // of -2 concerns extendFrom.
  HRESULT PointAlong(double distance, bool extendFrom, bool extendTo, WKSPoint* p, double* tangentAngle) const;
  void TransformAll(double a, double b, double c, double d, double e, double f);
  // dim matters to an operation such as Intersect, where the caller picks the dimension of the
  // result: two polygons sharing just an edge meet in a line but in no area.
  HRESULT BinaryOp(int op, IGeometry* other, veskGeometryDimension dim, IGeometry** result);
  HRESULT Relation(int op, IGeometry* other, VARIANT_BOOL* result);
  // Both vectors run parallel to m_parts. A polygon stored as an outer ring followed by its hole
  // gives kind 1, 0, and owner ties the hole to the ring around it. The numbers are positions, so
  // they are void once rings are added, removed or reordered.
  void RingsInfo(std::vector<int>* kind, std::vector<int>* owner) const;  // per ring: 1 exterior, 0 interior
  // which holds positions in m_parts, and max limits how many pointers go into out, whose size
  // cannot be told from the pointer itself.
  HRESULT NewRingList(const std::vector<size_t>& which, IRing** out, LONG max);
  // preserveStart carries the promise of SimplifyPreserveFromTo that a surviving ring keeps its
  // start vertex; a plain clean-up of the shape is free to begin a ring elsewhere.
  HRESULT OrientAndSimplify(bool preserveStart);

  // One part held in two ways: unk owns the reference, and impl is the same object as a class
  // pointer, which avoids a cast or query at each use. They must name the same object; if unk is
  // replaced alone, impl is left dangling.
  struct PartEntry {
    CComPtr<IUnknown> unk;
    CGeometry* impl = nullptr;
  };

  // Decides which of m_pts, m_parts and m_env is read, so the other two carry no meaning for an
  // object of that kind.
  veskGeometryType m_type;
  CComPtr<ISpatialReference> m_sr;
  std::vector<WKSPoint> m_pts;            // point, line, path, ring, multipoint
  // Order matters: ring, path and running vertex numbers all follow from the position in this
  // vector, so inserting or removing an entry renumbers everything after it.
  std::vector<PartEntry> m_parts;         // polyline paths, polygon rings
  // NaN marks emptiness because zeros would be a real envelope at the origin. Test with isnan: NaN
  // compares unequal even to itself.
  WKSEnvelope m_env{NAN, NAN, NAN, NAN};  // envelope (empty while a coordinate is NaN)
  // False means "not known", not "not simple". It starts false, and Changed brings it back to
  // false.
  bool m_knownSimple = false;
  bool m_allowIndexing = true;
};
