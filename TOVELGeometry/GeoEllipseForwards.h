// The geometry operations an ellipse does not answer itself: one row each,
// expanded inside CoGeoEllipse (declared in its class, defined beside it).
// A row's line is its handler's line in error reports (0: the point,
// segment and indexing operations report none).
//
// OX_GEO_ELLIPSE_REFUSED(name, line, parameters): E_NOTIMPL whatever the
// arguments, nothing read or changed (the outline is never edited).
//
// OX_GEO_ELLIPSE_FORWARD(name, line, outline interface, parameters, checks,
// empty, arguments passed on): handed to the generated outline, built first
// when it is not cached. NotNull(p): a null argument is E_POINTER;
// Cleared(p): the same, and the output is nulled before anything can fail.
// Empty is what an ellipse without an origin answers, with no outline:
// Done() nothing, S_OK; Fails() E_FAIL; Answer(out, value); AsNew(Q) what a
// new empty platform polygon answers through Q; MadeEmpty(point) the
// caller's point made empty; New(out, Q, clsid) a new empty platform object;
// Forwarded() the empty outline answers.
// clang-format off
// IPersist, IPersistStream
OX_GEO_ELLIPSE_REFUSED(IsDirty, 1645, ())
OX_GEO_ELLIPSE_REFUSED(GetSizeMax, 1851, (ULARGE_INTEGER*))
// IGeometry, IGeometry2
OX_GEO_ELLIPSE_REFUSED(putref_SpatialReference, 1215, (ISpatialReference*))
OX_GEO_ELLIPSE_REFUSED(SetEmpty, 1250, ())
OX_GEO_ELLIPSE_FORWARD(QueryEnvelope, 1274, m_ccpiPolygon, (IEnvelope* outEnvelope), NotNull(outEnvelope), Done(), (outEnvelope))
OX_GEO_ELLIPSE_FORWARD(get_Envelope, 1300, m_ccpiPolygon, (IEnvelope** newEnvelope), Cleared(newEnvelope), Done(), (newEnvelope))
OX_GEO_ELLIPSE_REFUSED(SnapToSpatialReference, 1342, ())
OX_GEO_ELLIPSE_REFUSED(GeoNormalize, 1353, ())
OX_GEO_ELLIPSE_REFUSED(GeoNormalizeFromLongitude, 1364, (double))
OX_GEO_ELLIPSE_REFUSED(ProjectEx, 1385, (ISpatialReference*, veskTransformDirection, IGeoTransformation*, VARIANT_BOOL, double, double))
// ICurve
OX_GEO_ELLIPSE_REFUSED(get_FromPoint, 980, (IPoint**))
OX_GEO_ELLIPSE_REFUSED(put_FromPoint, 991, (IPoint*))
OX_GEO_ELLIPSE_REFUSED(QueryFromPoint, 1002, (IPoint*))
OX_GEO_ELLIPSE_REFUSED(get_ToPoint, 1013, (IPoint**))
OX_GEO_ELLIPSE_REFUSED(put_ToPoint, 1024, (IPoint*))
OX_GEO_ELLIPSE_REFUSED(QueryToPoint, 1035, (IPoint*))
OX_GEO_ELLIPSE_REFUSED(QueryPoint, 1049, (veskSegmentExtension, double, VARIANT_BOOL, IPoint*))
OX_GEO_ELLIPSE_REFUSED(QueryPointAndDistance, 1066, (veskSegmentExtension, IPoint*, VARIANT_BOOL, IPoint*, double*, double*, VARIANT_BOOL*))
OX_GEO_ELLIPSE_REFUSED(QueryTangent, 1081, (veskSegmentExtension, double, VARIANT_BOOL, double, ILine*))
OX_GEO_ELLIPSE_REFUSED(QueryNormal, 1095, (veskSegmentExtension, double, VARIANT_BOOL, double, ILine*))
OX_GEO_ELLIPSE_REFUSED(GetSubcurve, 1107, (double, double, VARIANT_BOOL, ICurve**))
OX_GEO_ELLIPSE_REFUSED(ReverseOrientation, 1118, ())
// IPolycurve, IPolycurve2
OX_GEO_ELLIPSE_REFUSED(Densify, 0, (double, double))
OX_GEO_ELLIPSE_REFUSED(Generalize, 0, (double))
OX_GEO_ELLIPSE_REFUSED(Weed, 0, (double))
OX_GEO_ELLIPSE_REFUSED(Smooth, 0, (double))
OX_GEO_ELLIPSE_REFUSED(SplitAtPoint, 0, (IPoint*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*))
OX_GEO_ELLIPSE_REFUSED(SplitAtDistance, 0, (double, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*))
OX_GEO_ELLIPSE_REFUSED(SplitAtPoints, 0, (IEnumVertex*, VARIANT_BOOL, VARIANT_BOOL, double, IEnumSplitPoint**))
OX_GEO_ELLIPSE_REFUSED(SplitAtDistances, 0, (LONG, double*, VARIANT_BOOL, VARIANT_BOOL, IEnumSplitPoint**))
OX_GEO_ELLIPSE_REFUSED(DensifyByAngle, 0, (double, double))
// IPolygon, IPolygon2
OX_GEO_ELLIPSE_FORWARD(FindExteriorRing, 2324, m_ccpiPolygon, (IRing* interiorRing, IRing** exteriorRing), (NotNull(interiorRing), NotNull(exteriorRing)), Answer(exteriorRing, nullptr), (interiorRing, exteriorRing))
OX_GEO_ELLIPSE_FORWARD(get_ExteriorRingCount, 2364, m_ccpiPolygon, (LONG* cExteriorRings), NotNull(cExteriorRings), Answer(cExteriorRings, 0), (cExteriorRings))
OX_GEO_ELLIPSE_FORWARD(QueryExteriorRings, 2410, m_ccpiPolygon, (IRing** exteriorRings), NotNull(exteriorRings), AsNew(IPolygon), (exteriorRings))
OX_GEO_ELLIPSE_FORWARD(get_InteriorRingCount, 2451, m_ccpiPolygon, (IRing* exteriorRing, LONG* cInteriorRings), (NotNull(exteriorRing), NotNull(cInteriorRings)), Answer(cInteriorRings, 0), (exteriorRing, cInteriorRings))
OX_GEO_ELLIPSE_FORWARD(QueryInteriorRings, 2501, m_ccpiPolygon, (IRing* exteriorRing, IRing** interiorRings), (NotNull(exteriorRing), NotNull(interiorRings)), AsNew(IPolygon), (exteriorRing, interiorRings))
OX_GEO_ELLIPSE_FORWARD(Close, 2543, m_ccpiPolygon, (), None(), AsNew(IPolygon), ())
OX_GEO_ELLIPSE_FORWARD(SimplifyPreserveFromTo, 2586, m_ccpiPolygon, (), None(), AsNew(IPolygon), ())
OX_GEO_ELLIPSE_FORWARD(QueryExteriorRingsEx, 2642, m_ccpiGeoEllipsePolygon2, (LONG numExteriorRingsRequested, IRing** exteriorRings), NotNull(exteriorRings), AsNew(IPolygon2), (numExteriorRingsRequested, exteriorRings))
OX_GEO_ELLIPSE_FORWARD(QueryInteriorRingsEx, 2696, m_ccpiGeoEllipsePolygon2, (IRing* exteriorRing, LONG numInteriorRingsRequested, IRing** interiorRings), (NotNull(exteriorRing), NotNull(interiorRings)), AsNew(IPolygon2), (exteriorRing, numInteriorRingsRequested, interiorRings))
OX_GEO_ELLIPSE_FORWARD(GetConnectedComponents, 2747, m_ccpiGeoEllipsePolygon2, (LONG numComponentsRequested, IPolygon** components), NotNull(components), AsNew(IPolygon2), (numComponentsRequested, components))
OX_GEO_ELLIPSE_FORWARD(GetOutermostComponents, 2807, m_ccpiGeoEllipsePolygon2, (LONG numComponentsRequested, LONG* numComponentsReturned, IPolygon** components, VARIANT_BOOL* moreComponentsExist), (NotNull(numComponentsReturned), NotNull(components), NotNull(moreComponentsExist)), AsNew(IPolygon2), (numComponentsRequested, numComponentsReturned, components, moreComponentsExist))
// IArea
OX_GEO_ELLIPSE_REFUSED(QueryCentroid, 603, (IPoint*))
OX_GEO_ELLIPSE_REFUSED(QueryLabelPoint, 614, (IPoint*))
// IConstructCurve
OX_GEO_ELLIPSE_REFUSED(ConstructOffset, 897, (ICurve*, double, VARIANT*, VARIANT*))
OX_GEO_ELLIPSE_REFUSED(ConstructKoch, 908, (IPoint*, IPoint*, LONG))
OX_GEO_ELLIPSE_REFUSED(ConstructExtended, 922, (ICurve*, ICurve*, LONG, VARIANT_BOOL*))
// IGeometryCollection
OX_GEO_ELLIPSE_FORWARD(get_GeometryCount, 1417, m_ccpiGeoEllipseGeometryCol, (LONG* cParts), NotNull(cParts), Answer(cParts, 0), (cParts))
OX_GEO_ELLIPSE_FORWARD(get_Geometry, 1444, m_ccpiGeoEllipseGeometryCol, (LONG Index, IGeometry** outPart), NotNull(outPart), Answer(outPart, nullptr), (Index, outPart))
OX_GEO_ELLIPSE_REFUSED(AddGeometry, 1455, (IGeometry*, VARIANT*, VARIANT*))
OX_GEO_ELLIPSE_REFUSED(AddGeometries, 1493, (LONG, IGeometry**))
OX_GEO_ELLIPSE_REFUSED(AddGeometryCollection, 1504, (IGeometryCollection*))
OX_GEO_ELLIPSE_REFUSED(InsertGeometries, 1515, (LONG, LONG, IGeometry**))
OX_GEO_ELLIPSE_REFUSED(InsertGeometryCollection, 1526, (LONG, IGeometryCollection*))
OX_GEO_ELLIPSE_REFUSED(SetGeometries, 1537, (LONG, IGeometry**))
OX_GEO_ELLIPSE_REFUSED(SetGeometryCollection, 1548, (IGeometryCollection*))
OX_GEO_ELLIPSE_REFUSED(RemoveGeometries, 1559, (LONG, LONG))
OX_GEO_ELLIPSE_FORWARD(GeometriesChanged, 1584, m_ccpiGeoEllipseGeometryCol, (), None(), Done(), ())
// IHitTest
OX_GEO_ELLIPSE_FORWARD(HitTest, 1607, m_ccpiGeoEllipseHitTest, (IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart, IPoint* hitPoint, double* hitDistance, LONG* hitPartIndex, LONG* hitSegmentIndex, VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit), None(), Forwarded(), (QueryPoint, searchRadius, geometryPart, hitPoint, hitDistance, hitPartIndex, hitSegmentIndex, bRightSide, bHit))
// IPointCollection
OX_GEO_ELLIPSE_FORWARD(get_PointCount, 0, m_ccpiGeoEllipsePointCol, (LONG* cPoints), NotNull(cPoints), Answer(cPoints, 0), (cPoints))
OX_GEO_ELLIPSE_FORWARD(get_Point, 0, m_ccpiGeoEllipsePointCol, (LONG i, IPoint** Point), NotNull(Point), Answer(Point, nullptr), (i, Point))
OX_GEO_ELLIPSE_REFUSED(AddPoint, 0, (IPoint*, VARIANT*, VARIANT*))
OX_GEO_ELLIPSE_REFUSED(UpdatePoint, 0, (LONG, IPoint*))
OX_GEO_ELLIPSE_REFUSED(InsertPoints, 0, (LONG, LONG, IPoint**))
OX_GEO_ELLIPSE_REFUSED(InsertPointCollection, 0, (LONG, IPointCollection*))
OX_GEO_ELLIPSE_REFUSED(AddPoints, 0, (LONG, IPoint**))
OX_GEO_ELLIPSE_REFUSED(AddPointCollection, 0, (IPointCollection*))
OX_GEO_ELLIPSE_REFUSED(SetPoints, 0, (LONG, IPoint**))
OX_GEO_ELLIPSE_REFUSED(SetPointCollection, 0, (IPointCollection*))
OX_GEO_ELLIPSE_REFUSED(RemovePoints, 0, (LONG, LONG))
OX_GEO_ELLIPSE_FORWARD(get_EnumVertices, 0, m_ccpiGeoEllipsePointCol, (IEnumVertex** newVertexEnumerator), NotNull(newVertexEnumerator), Answer(newVertexEnumerator, nullptr), (newVertexEnumerator))
OX_GEO_ELLIPSE_REFUSED(AddWKSPoints, 0, (LONG, WKSPoint*))
OX_GEO_ELLIPSE_REFUSED(SetWKSPoints, 0, (LONG, WKSPoint*))
OX_GEO_ELLIPSE_FORWARD(QueryWKSPoints, 0, m_ccpiGeoEllipsePointCol, (LONG Index, LONG Count, WKSPoint* pointStructures), NotNull(pointStructures), Fails(), (Index, Count, pointStructures))
OX_GEO_ELLIPSE_REFUSED(InsertWKSPoints, 0, (LONG, LONG, WKSPoint*))
OX_GEO_ELLIPSE_REFUSED(ReplacePoints, 0, (LONG, LONG, LONG, IPoint**))
OX_GEO_ELLIPSE_REFUSED(ReplacePointCollection, 0, (LONG, LONG, IPointCollection*))
OX_GEO_ELLIPSE_FORWARD(QueryPoint, 0, m_ccpiGeoEllipsePointCol, (LONG Index, IPoint* Point), NotNull(Point), MadeEmpty(Point), (Index, Point))
// IProximityOperator
OX_GEO_ELLIPSE_FORWARD(QueryNearestPoint, 2846, m_ccpiGeoEllipseProxOper, (IPoint* p, veskSegmentExtension Extension, IPoint* nearest), (NotNull(p), NotNull(nearest)), MadeEmpty(nearest), (p, Extension, nearest))
OX_GEO_ELLIPSE_FORWARD(ReturnNearestPoint, 2895, m_ccpiGeoEllipseProxOper, (IPoint* p, veskSegmentExtension Extension, IPoint** nearest), (NotNull(p), NotNull(nearest)), New(nearest, IPoint, CLSID_Point), (p, Extension, nearest))
// ISegmentCollection
OX_GEO_ELLIPSE_FORWARD(get_SegmentCount, 0, m_ccpiGeoEllipseSegmentCol, (LONG* cSegments), NotNull(cSegments), Answer(cSegments, 0), (cSegments))
OX_GEO_ELLIPSE_FORWARD(get_Segment, 0, m_ccpiGeoEllipseSegmentCol, (LONG i, ISegment** Segment), NotNull(Segment), Answer(Segment, nullptr), (i, Segment))
OX_GEO_ELLIPSE_REFUSED(AddSegment, 0, (ISegment*, VARIANT*, VARIANT*))
OX_GEO_ELLIPSE_REFUSED(AddSegments, 0, (LONG, ISegment**))
OX_GEO_ELLIPSE_REFUSED(AddSegmentCollection, 0, (ISegmentCollection*))
OX_GEO_ELLIPSE_REFUSED(InsertSegments, 0, (LONG, LONG, ISegment**))
OX_GEO_ELLIPSE_REFUSED(InsertSegmentCollection, 0, (LONG, ISegmentCollection*))
OX_GEO_ELLIPSE_REFUSED(InsertSegmentCollectionEx, 0, (LONG, LONG, LONG, ISegmentCollection*))
OX_GEO_ELLIPSE_REFUSED(ReplaceSegments, 0, (LONG, LONG, LONG, ISegment**))
OX_GEO_ELLIPSE_REFUSED(ReplaceSegmentCollection, 0, (LONG, LONG, ISegmentCollection*))
OX_GEO_ELLIPSE_REFUSED(RemoveSegments, 0, (LONG, LONG, VARIANT_BOOL))
OX_GEO_ELLIPSE_REFUSED(SetCircle, 0, (IPoint*, double))
OX_GEO_ELLIPSE_REFUSED(SetRectangle, 0, (IEnvelope*))
OX_GEO_ELLIPSE_REFUSED(SetSegments, 0, (LONG, ISegment**))
OX_GEO_ELLIPSE_REFUSED(SetSegmentCollection, 0, (ISegmentCollection*))
OX_GEO_ELLIPSE_FORWARD(get_EnumSegments, 0, m_ccpiGeoEllipseSegmentCol, (IEnumSegment** newSegmentEnumerator), NotNull(newSegmentEnumerator), Answer(newSegmentEnumerator, nullptr), (newSegmentEnumerator))
OX_GEO_ELLIPSE_FORWARD(get_EnumCurve, 0, m_ccpiGeoEllipseSegmentCol, (IEnumCurve** newCurveEnumerator), NotNull(newCurveEnumerator), Answer(newCurveEnumerator, nullptr), (newCurveEnumerator))
OX_GEO_ELLIPSE_FORWARD(get_IndexedEnumSegments, 0, m_ccpiGeoEllipseSegmentCol, (IGeometry* QueryGeometry, IEnumSegment** newIndexedSegmentEnumerator), (NotNull(QueryGeometry), NotNull(newIndexedSegmentEnumerator)), Answer(newIndexedSegmentEnumerator, nullptr), (QueryGeometry, newIndexedSegmentEnumerator))
OX_GEO_ELLIPSE_REFUSED(SynchronizeEmptyAttributes, 0, ())
OX_GEO_ELLIPSE_FORWARD(SegmentsChanged, 0, m_ccpiGeoEllipseSegmentCol, (), None(), Done(), ())
// ISpatialIndex
OX_GEO_ELLIPSE_REFUSED(put_AllowIndexing, 0, (VARIANT_BOOL))
OX_GEO_ELLIPSE_REFUSED(get_AllowIndexing, 0, (VARIANT_BOOL*))
OX_GEO_ELLIPSE_REFUSED(Invalidate, 0, ())
// ITopologicalOperator, ITopologicalOperator2
OX_GEO_ELLIPSE_FORWARD(get_IsSimple, 0, m_ccpiGeoEllipseTopoOper, (VARIANT_BOOL* IsSimple), NotNull(IsSimple), Answer(IsSimple, VARIANT_TRUE), (IsSimple))
OX_GEO_ELLIPSE_FORWARD(get_IsKnownSimple, 0, m_ccpiGeoEllipseTopoOper, (VARIANT_BOOL* IsKnownSimple), NotNull(IsKnownSimple), Answer(IsKnownSimple, VARIANT_TRUE), (IsKnownSimple))
OX_GEO_ELLIPSE_FORWARD(Simplify, 0, m_ccpiGeoEllipseTopoOper, (), None(), Done(), ())
OX_GEO_ELLIPSE_REFUSED(ConstructUnion, 3778, (IEnumGeometry*))
OX_GEO_ELLIPSE_REFUSED(Clip, 3923, (IEnvelope*))
OX_GEO_ELLIPSE_REFUSED(QueryClipped, 3935, (IEnvelope*, IGeometry*))
OX_GEO_ELLIPSE_REFUSED(QueryClippedDense, 3949, (IEnvelope*, double, IGeometry*))
OX_GEO_ELLIPSE_FORWARD(get_Boundary, 4068, m_ccpiGeoEllipseTopoOper, (IGeometry** outBoundary), NotNull(outBoundary), New(outBoundary, IGeometry, CLSID_Polyline), (outBoundary))
OX_GEO_ELLIPSE_REFUSED(ClipDense, 4080, (IEnvelope*, double))
OX_GEO_ELLIPSE_REFUSED(get_TopologyCache, 4092, (LONG*))
OX_GEO_ELLIPSE_REFUSED(ConstructBuffers, 4107, (LONG, double*, IEnumGeometry**))
OX_GEO_ELLIPSE_REFUSED(ClipToDomain, 4119, ())
OX_GEO_ELLIPSE_FORWARD(put_IsKnownSimple, 4153, m_ccpiGeoEllipseTopoOper2, (VARIANT_BOOL bvarKnownSimple), None(), Fails(), (bvarKnownSimple))
OX_GEO_ELLIPSE_REFUSED(IntersectMultidimension, 4165, (IGeometry*, IGeometry**))
// ITransform2D
OX_GEO_ELLIPSE_REFUSED(Scale, 4250, (IPoint*, double, double))
OX_GEO_ELLIPSE_REFUSED(Transform, 4309, (veskTransformDirection, ITransformation*))
// clang-format on
