// The platform's geometry object model (server veskGeometry): points,
// segments, paths, rings, polylines, polygons, envelopes, spatial references
// and transformations.
//
// Conventions:
// - Coordinates are doubles in the unit of the geometry's spatial reference;
//   in a geographic system x is the longitude and y the latitude, in degrees.
// - Interface methods are listed in slot order; derived interfaces continue
//   the slots of their base.
// - Index and count arguments are LONG (32-bit). "Query" methods fill objects
//   or arrays the caller provides; "get_" methods hand out new references.
// - Methods that fill an array of interface pointers (QueryPoints,
//   QuerySegments, QueryGeometries, QueryExteriorRings, ...) store one new
//   reference per element; the caller releases them.
// - A new geometry is empty and has no spatial reference.
#pragma once

#include <windows.h>

#include "zembra/common.h"

struct ISet;  // zembra/system.h

// ---------------------------------------------------------------------------
// Plain structures.

struct _WKSPoint {
  double X;
  double Y;
};
typedef _WKSPoint WKSPoint;

struct WKSEnvelope {
  double XMin;
  double YMin;
  double XMax;
  double YMax;
};

// ---------------------------------------------------------------------------
// Enumerations (32-bit).

enum veskGeometryType : int32_t {
  veskGeometryNull = 0,
  veskGeometryPoint = 1,
  veskGeometryMultipoint = 2,
  veskGeometryPolyline = 3,
  veskGeometryPolygon = 4,
  veskGeometryEnvelope = 5,
  veskGeometryPath = 6,
  veskGeometryAny = 7,
  veskGeometryMultiPatch = 9,
  veskGeometryRing = 11,
  veskGeometryLine = 13,
  veskGeometryCircularArc = 14,
  veskGeometryBezier3Curve = 15,
  veskGeometryEllipticArc = 16,
  veskGeometryBag = 17,
};

enum veskGeometryDimension : int32_t {
  veskGeometryNoDimension = 0,
  veskGeometry0Dimension = 1,
  veskGeometry1Dimension = 2,
  veskGeometry2Dimension = 4,
  veskGeometry25Dimension = 5,
  veskGeometry3Dimension = 6,
};

// How a curve is extended past its ends by curve and proximity queries.
enum veskSegmentExtension : int32_t {
  veskNoExtension = 0,
  veskExtendTangentAtFrom = 1,
  veskExtendEmbeddedAtFrom = 2,
  veskExtendTangentAtTo = 4,
  veskExtendEmbeddedAtTo = 8,
  veskExtendTangents = 5,
  veskExtendEmbedded = 10,
};

// Parts of a geometry a hit test looks at (may be combined).
enum veskGeometryHitPartType : int32_t {
  veskGeometryPartNone = 0,
  veskGeometryPartVertex = 1,
  veskGeometryPartBoundary = 4,
  veskGeometryPartMidpoint = 8,
  veskGeometryPartEndpoint = 16,
  veskGeometryPartCentroid = 32,
};

enum veskTransformDirection : int32_t {
  veskTransformForward = 0,
  veskTransformReverse = 1,
};

// Factory codes of frequently used systems (EPSG numbering).
enum veskSRGeoCSType : int32_t {
  veskSRGeoCS_WGS1984 = 4326,
};

// ---------------------------------------------------------------------------
// Interfaces, declared first so they can refer to each other.

OX_DEFINE_IID(ISpatialReferenceInfo, "C6E9482E-9441-4A1B-9782-6FCFF9ABE935");
OX_DEFINE_IID(ISpatialReference, "13FE3308-D945-4BED-97EB-C2B2AF9FD409");
OX_DEFINE_IID(ISpheroid, "D1798DC5-F7A8-4D05-956C-6AEFEEC262AA");
OX_DEFINE_IID(IDatum, "A0334553-FDF2-4EBC-9786-D1C4D3B79464");
OX_DEFINE_IID(IPrimeMeridian, "A3795288-CC53-4012-B64E-D2EAFDEBD7B1");
OX_DEFINE_IID(IUnit, "6AB48B2E-2327-453D-80B9-F4B9B7026C8E");
OX_DEFINE_IID(ILinearUnit, "AFF77074-71F5-4A7D-8E8B-804634E1AC5E");
OX_DEFINE_IID(IAngularUnit, "48291A35-A967-4CB3-8153-4E9A20973017");
OX_DEFINE_IID(IGeographicCoordinateSystem, "E394B142-1E4D-4B19-A431-30BFC281B528");
OX_DEFINE_IID(IProjectedCoordinateSystem, "6C2C9AE4-2E2A-4D39-AA31-A7D227F91D6B");
OX_DEFINE_IID(IProjectedCoordinateSystem2, "57086BB1-4E19-42C0-8F87-98C43B1B5D97");
OX_DEFINE_IID(IUnknownCoordinateSystem, "2A195515-1D8D-49ED-A063-56BE12F04C89");
OX_DEFINE_IID(IControlPrecision2, "E3AAC4E7-059A-4E8E-9EB0-9DBE440C3E97");
OX_DEFINE_IID(ISpatialReferenceResolution, "E74B46BD-E58D-4345-AE33-75D2BF0DD343");
OX_DEFINE_IID(ISpatialReferenceFactory, "D6B6B2BF-633E-4695-BECF-57E09DCD61A7");
OX_DEFINE_IID(ISpatialReferenceFactory2, "B87D3D6C-A787-46E0-BCE2-2BEDC5CD6024");
OX_DEFINE_IID(ISpatialReferenceFactory3, "D627B744-226A-471F-8FC2-F0E83B9C4FB6");
OX_DEFINE_IID(ITransformation, "06D6E2EE-4DD8-4063-9FAC-BE87320B4A6D");
OX_DEFINE_IID(IGeoTransformation, "68D67F3F-523B-4797-89E6-522817898E49");
OX_DEFINE_IID(IGeoTransformationOperationSet, "B075DA4F-B69F-4E62-BEBA-08BDDCEB1496");
OX_DEFINE_IID(IAffineTransformation2D, "D48D2B93-F6DC-4EA8-A434-CCFDA1C2E60E");

OX_DEFINE_IID(IGeometry, "1D69CFD5-774C-4618-84DA-9E2B06073C78");
OX_DEFINE_IID(IGeometry2, "27DCCA2A-793B-4141-A665-D7080993D425");
OX_DEFINE_IID(IPoint, "B0AD739A-416F-4015-8A58-AF4627B002AE");
OX_DEFINE_IID(IMultipoint, "6581096A-975D-4EBC-9DE4-3B958BC1A0D6");
OX_DEFINE_IID(IEnvelope, "91C79D7E-259B-454D-AE76-86E9040EAE65");
OX_DEFINE_IID(ICurve, "48681278-CB4B-4F81-B8F1-C8C1AED08DAA");
OX_DEFINE_IID(ISegment, "C187FAB2-FEB7-468A-A514-49DC06BE7D31");
OX_DEFINE_IID(ILine, "B42A16B2-D805-4736-B881-EBD5EE96AEC2");
OX_DEFINE_IID(IPath, "EEA12411-04A2-42C4-812E-C524E145CC16");
OX_DEFINE_IID(IRing, "650F2B1E-A41C-4501-9339-33D12B3D4025");
OX_DEFINE_IID(IPolycurve, "A3A5DF1B-0A87-4A2A-8027-24624F8F0BC3");
OX_DEFINE_IID(IPolycurve2, "3B409A8C-FA9C-4CBA-9797-70C1C618B5B5");
OX_DEFINE_IID(IPolyline, "3DE23B76-52C8-48A4-89AA-6D16E0A06AD6");
OX_DEFINE_IID(IPolyline2, "DB946519-05A8-45A4-ADC9-BBD05084AB0B");
OX_DEFINE_IID(IPolyline3, "D661431E-0C3E-4CC0-9D75-2D034F8F4BA1");
OX_DEFINE_IID(IPolygon, "EB9B4B34-3C9F-4144-BFA5-C79B09776DA2");
OX_DEFINE_IID(IPolygon2, "54FC1C99-42B8-433A-98E6-DE517F5461BE");
OX_DEFINE_IID(IArea, "1FB5ED7F-1978-45F5-9859-9ADC0795FAD1");
OX_DEFINE_IID(IPointCollection, "B2A2EBD7-4604-42E6-99C2-CF22E2CC2B63");
OX_DEFINE_IID(ISegmentCollection, "D3ABB00D-8368-4906-A58D-D9D120076C49");
OX_DEFINE_IID(IGeometryCollection, "824CC24C-C9AA-4556-A94F-84E735AAE741");
OX_DEFINE_IID(IEnumVertex, "64F0A378-7F44-47D4-8EB2-C5F7FA673AA3");
OX_DEFINE_IID(IEnumSplitPoint, "02AD49B6-C312-421D-88EA-CF2927761669");
OX_DEFINE_IID(IEnumSegment, "03277A68-E8D6-416A-B008-B6E06740BD2F");
OX_DEFINE_IID(IEnumCurve, "A6A4F08C-4E5A-4161-B35C-96E9B38DBF33");
OX_DEFINE_IID(IEnumGeometry, "70D5A03B-C54F-4FBA-B3E5-14E1B4B5F5B0");
OX_DEFINE_IID(ITopologicalOperator, "1B730A02-E1CD-4979-AB4C-7FACBA6A4D77");
OX_DEFINE_IID(ITopologicalOperator2, "36D14AE5-F7BA-4E9D-9EC8-0E00FEDA82B1");
OX_DEFINE_IID(IProximityOperator, "2A5174D9-1B40-4EB3-9C83-33C1F07B0A24");
OX_DEFINE_IID(IRelationalOperator, "64F28134-EB24-4E57-B2E6-3AF3A0CB967A");
OX_DEFINE_IID(IHitTest, "D2FA993C-A4C0-4E57-8DEB-3A3A9E643CA5");
OX_DEFINE_IID(ITransform2D, "BC830BFF-CFD6-4368-835D-BC3E29227112");
OX_DEFINE_IID(IConstructCurve, "26A4D175-45A1-417F-83D9-68440AC414C2");
OX_DEFINE_IID(ISpatialIndex, "D7BFB1A9-8DD8-4F79-8B4E-B67FB605630D");
OX_DEFINE_IID(IGeometryEnvironment, "48485DDA-D736-4E74-B77C-86E47AD80292");
OX_DEFINE_IID(IGeometryEnvironment2, "B59901C3-78EE-4EF7-86C6-783E23BB763B");
OX_DEFINE_IID(IGeometryEnvironment3, "3CF4F4A1-38B9-4B72-B6F4-6BA4F9D093AB");

// ---------------------------------------------------------------------------
// Spatial references.

// Identity of every spatial-reference component.
struct ISpatialReferenceInfo : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_Alias)(BSTR* Alias) PURE;
  STDMETHOD(get_Abbreviation)(BSTR* Abbreviation) PURE;
  STDMETHOD(get_Remarks)(BSTR* Remarks) PURE;
  // Code of the authority the object was created from (EPSG first); 0 when none.
  STDMETHOD(get_FactoryCode)(LONG* Code) PURE;
};

struct ISpatialReference : public ISpatialReferenceInfo {
  // XY domain: the extent that coordinates are expected in.
  STDMETHOD(SetDomain)(double XMin, double XMax, double YMin, double YMax) PURE;
  STDMETHOD(GetDomain)(double* XMin, double* XMax, double* YMin, double* YMax) PURE;
  STDMETHOD(SetFalseOriginAndUnits)(double falseX, double falseY, double xyUnits) PURE;
  STDMETHOD(GetFalseOriginAndUnits)(double* falseX, double* falseY, double* xyUnits) PURE;
  STDMETHOD(HasXYPrecision)(VARIANT_BOOL* XYIsSet) PURE;
  // Tells the object that one of its parts changed.
  STDMETHOD(Changed)() PURE;
  // Well-known text of the system (2019 dialect); for exchange with other tools.
  STDMETHOD(get_WKT)(BSTR* WKT) PURE;
};

struct ISpheroid : public ISpatialReferenceInfo {
  STDMETHOD(get_SemiMajorAxis)(double* SemiMajorAxis) PURE;
  STDMETHOD(get_SemiMinorAxis)(double* SemiMinorAxis) PURE;
  STDMETHOD(get_Flattening)(double* Flattening) PURE;
};

struct IDatum : public ISpatialReferenceInfo {
  STDMETHOD(get_Spheroid)(ISpheroid** Spheroid) PURE;
};

struct IPrimeMeridian : public ISpatialReferenceInfo {
  // Degrees east of Greenwich.
  STDMETHOD(get_Longitude)(double* Longitude) PURE;
};

struct IUnit : public ISpatialReferenceInfo {};

struct ILinearUnit : public IUnit {
  STDMETHOD(get_MetersPerUnit)(double* MetersPerUnit) PURE;
};

struct IAngularUnit : public IUnit {
  STDMETHOD(get_RadiansPerUnit)(double* RadiansPerUnit) PURE;
};

struct IGeographicCoordinateSystem : public ISpatialReference {
  STDMETHOD(get_Datum)(IDatum** Datum) PURE;
  STDMETHOD(get_PrimeMeridian)(IPrimeMeridian** PrimeMeridian) PURE;
  STDMETHOD(get_CoordinateUnit)(IAngularUnit** Unit) PURE;
};

struct IProjectedCoordinateSystem : public ISpatialReference {
  STDMETHOD(get_GeographicCoordinateSystem)(IGeographicCoordinateSystem** GCS) PURE;
  STDMETHOD(get_CoordinateUnit)(ILinearUnit** Unit) PURE;
  // Name of the map projection method.
  STDMETHOD(get_ProjectionName)(BSTR* Name) PURE;
  STDMETHOD(get_FalseEasting)(double* FalseEasting) PURE;
  STDMETHOD(get_FalseNorthing)(double* FalseNorthing) PURE;
  // In degrees when inDegrees is VARIANT_TRUE, else in radians.
  STDMETHOD(get_CentralMeridian)(VARIANT_BOOL inDegrees, double* CentralMeridian) PURE;
  STDMETHOD(get_ScaleFactor)(double* ScaleFactor) PURE;
  // Degrees.
  STDMETHOD(get_LatitudeOfOrigin)(double* LatitudeOfOrigin) PURE;
  // Geographic (degrees of the geographic system) to projected coordinates, in place.
  STDMETHOD(Forward)(LONG Count, WKSPoint* Points) PURE;
  // Projected to geographic coordinates, in place.
  STDMETHOD(Inverse)(LONG Count, WKSPoint* Points) PURE;
};

struct IProjectedCoordinateSystem2 : public IProjectedCoordinateSystem {
  STDMETHOD(put_CentralMeridian)(VARIANT_BOOL inDegrees, double CentralMeridian) PURE;
  // Degrees.
  STDMETHOD(put_LatitudeOfOrigin)(double LatitudeOfOrigin) PURE;
  STDMETHOD(put_FalseEasting)(double FalseEasting) PURE;
  STDMETHOD(put_FalseNorthing)(double FalseNorthing) PURE;
};

// A system about which nothing is known; Project into or out of it fails.
struct IUnknownCoordinateSystem : public ISpatialReference {};

struct IControlPrecision2 : public IUnknown {
  STDMETHOD(get_IsHighPrecision)(VARIANT_BOOL* IsHighPrecision) PURE;
  STDMETHOD(put_IsHighPrecision)(VARIANT_BOOL IsHighPrecision) PURE;
};

struct ISpatialReferenceResolution : public IUnknown {
  // Smallest distinguishable coordinate step; in the system's units when
  // bStandardUnits is VARIANT_TRUE, else in the internal grid unit (1).
  STDMETHOD(get_XYResolution)(VARIANT_BOOL bStandardUnits, double* XYResolution) PURE;
  STDMETHOD(put_XYResolution)(VARIANT_BOOL bStandardUnits, double XYResolution) PURE;
  // Domain from the system's horizon (the valid extent of its coordinates).
  STDMETHOD(ConstructFromHorizon)() PURE;
  STDMETHOD(SetDefaultXYResolution)() PURE;
};

// Creation of spatial references by factory code. A code is looked up in
// EPSG first, then in the other authorities of the projection database.
struct ISpatialReferenceFactory : public IUnknown {
  STDMETHOD(CreateSpatialReference)(LONG srID, ISpatialReference** SpatialReference) PURE;
  STDMETHOD(CreateGeographicCoordinateSystem)(LONG gcsType, IGeographicCoordinateSystem** gcs) PURE;
  STDMETHOD(CreateProjectedCoordinateSystem)(LONG pcsType, IProjectedCoordinateSystem** pcs) PURE;
  STDMETHOD(CreateDatum)(LONG datumType, IDatum** Datum) PURE;
  STDMETHOD(CreateSpheroid)(LONG spheroidType, ISpheroid** Spheroid) PURE;
  STDMETHOD(CreateUnit)(LONG unitType, IUnit** Unit) PURE;
  // A system from well-known text (any dialect the projection database reads).
  STDMETHOD(CreateSpatialReferenceFromWKT)(BSTR WKT, ISpatialReference** SpatialReference) PURE;
};

struct ISpatialReferenceFactory2 : public ISpatialReferenceFactory {
  // A datum transformation by code (EPSG first, then the other authorities).
  STDMETHOD(CreateGeoTransformation)(LONG gtType, IGeoTransformation** GeoTransformation) PURE;
  STDMETHOD(CreateUnknownCoordinateSystem)(ISpatialReference** SpatialReference) PURE;
  // Every datum transformation between two geographic systems that the
  // projection database holds, as a set of IGeoTransformation objects.
  STDMETHOD(CreatePredefinedGeographicTransformations)(ISet** Transformations) PURE;
};

struct ISpatialReferenceFactory3 : public ISpatialReferenceFactory2 {
  // A low-precision copy of highPrecisionSR; with an envelope that is not
  // empty, its domain is set to it.
  STDMETHOD(ConstructLowPrecisionSpatialReference)
  (VARIANT_BOOL bKeepOrigin, ISpatialReference* highPrecisionSR, IEnvelope* xyEnvelope,
   ISpatialReference** lowPrecisionSR) PURE;
  // A high-precision copy of lowPrecisionSR; a doubler of -1 takes the default.
  STDMETHOD(ConstructHighPrecisionSpatialReference)
  (ISpatialReference* lowPrecisionSR, LONG xyDoubler, LONG zDoubler, LONG mDoubler,
   ISpatialReference** highPrecisionSR) PURE;
};

// A transformation of coordinates.
struct ITransformation : public IUnknown {
  STDMETHOD(TransformPoints)(veskTransformDirection direction, LONG Count, WKSPoint* Points) PURE;
};

// A datum transformation between two geographic systems.
struct IGeoTransformation : public ITransformation {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_FactoryCode)(LONG* Code) PURE;
  STDMETHOD(GetSpatialReferences)
  (ISpatialReference** fromSpatialReference, ISpatialReference** toSpatialReference) PURE;
  STDMETHOD(PutSpatialReferences)(ISpatialReference* fromSpatialReference, ISpatialReference* toSpatialReference) PURE;
};

// The datum transformations chosen for pairs of geographic systems, each
// with the direction in which it is applied (a map holds one such set).
struct IGeoTransformationOperationSet : public IUnknown {
  // Adds the pair, or replaces the direction of a transformation already held.
  STDMETHOD(Set)(veskTransformDirection direction, IGeoTransformation* GeoTransformation) PURE;
  STDMETHOD(Remove)(veskTransformDirection direction, IGeoTransformation* GeoTransformation) PURE;
  STDMETHOD(RemoveAll)() PURE;
  STDMETHOD(get_Count)(LONG* Count) PURE;
  // The pair that takes fromGCS to toGCS (either orientation); S_FALSE when none.
  STDMETHOD(Find)
  (ISpatialReference* fromGCS, ISpatialReference* toGCS, veskTransformDirection* direction,
   IGeoTransformation** GeoTransformation) PURE;
  STDMETHOD(Reset)() PURE;
  // S_FALSE and a null transformation after the last pair.
  STDMETHOD(Next)(veskTransformDirection* direction, IGeoTransformation** GeoTransformation) PURE;
};

// An affine map x' = a x + b y + c, y' = d x + e y + f.
struct IAffineTransformation2D : public ITransformation {
  STDMETHOD(Move)(double dx, double dy) PURE;
  STDMETHOD(Scale)(double sx, double sy) PURE;
  STDMETHOD(Rotate)(double angleRadiansCCW) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(PutMatrix)(double a, double b, double c, double d, double e, double f) PURE;
  STDMETHOD(QueryMatrix)(double* a, double* b, double* c, double* d, double* e, double* f) PURE;
  // VARIANT_TRUE when the map mirrors (negative determinant).
  STDMETHOD(get_IsReflective)(VARIANT_BOOL* IsReflective) PURE;
};

// ---------------------------------------------------------------------------
// Geometries.

struct IGeometry : public IUnknown {
  STDMETHOD(get_GeometryType)(veskGeometryType* ShapeType) PURE;
  STDMETHOD(get_Dimension)(veskGeometryDimension* Dimension) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** spatialRef) PURE;
  // Attaches a system without changing coordinates.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* spatialRef) PURE;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) PURE;
  STDMETHOD(SetEmpty)() PURE;
  STDMETHOD(QueryEnvelope)(IEnvelope* outEnvelope) PURE;
  STDMETHOD(get_Envelope)(IEnvelope** newEnvelope) PURE;
  // Converts the coordinates in place into newReferenceSystem.
  STDMETHOD(Project)(ISpatialReference* newReferenceSystem) PURE;
  STDMETHOD(SnapToSpatialReference)() PURE;
  // Brings longitudes into [-180, 180].
  STDMETHOD(GeoNormalize)() PURE;
  // Brings longitudes into [Longitude, Longitude + 360].
  STDMETHOD(GeoNormalizeFromLongitude)(double Longitude) PURE;
};

struct IGeometry2 : public IGeometry {
  STDMETHOD(ProjectEx)
  (ISpatialReference* newReferenceSystem, veskTransformDirection Direction, IGeoTransformation* GeoTransformation,
   VARIANT_BOOL bAngularDensify, double maxSegmentLength, double maxDeviation) PURE;
};

struct IPoint : public IGeometry {
  STDMETHOD(QueryCoords)(double* X, double* Y) PURE;
  STDMETHOD(PutCoords)(double X, double Y) PURE;
  STDMETHOD(get_X)(double* X) PURE;
  STDMETHOD(put_X)(double X) PURE;
  STDMETHOD(get_Y)(double* Y) PURE;
  STDMETHOD(put_Y)(double Y) PURE;
  // -1, 0 or 1 ordering by X, then Y.
  STDMETHOD(Compare)(IPoint* otherPoint, LONG* result) PURE;
};

struct IMultipoint : public IGeometry {};

struct IEnvelope : public IGeometry {
  STDMETHOD(get_Width)(double* Width) PURE;
  STDMETHOD(put_Width)(double Width) PURE;
  STDMETHOD(get_Height)(double* Height) PURE;
  STDMETHOD(put_Height)(double Height) PURE;
  STDMETHOD(get_LowerLeft)(IPoint** LowerLeft) PURE;
  STDMETHOD(put_LowerLeft)(IPoint* LowerLeft) PURE;
  STDMETHOD(get_UpperLeft)(IPoint** UpperLeft) PURE;
  STDMETHOD(put_UpperLeft)(IPoint* UpperLeft) PURE;
  STDMETHOD(get_UpperRight)(IPoint** UpperRight) PURE;
  STDMETHOD(put_UpperRight)(IPoint* UpperRight) PURE;
  STDMETHOD(get_LowerRight)(IPoint** LowerRight) PURE;
  STDMETHOD(put_LowerRight)(IPoint* LowerRight) PURE;
  STDMETHOD(get_XMin)(double* XMin) PURE;
  STDMETHOD(put_XMin)(double XMin) PURE;
  STDMETHOD(get_YMin)(double* YMin) PURE;
  STDMETHOD(put_YMin)(double YMin) PURE;
  STDMETHOD(get_XMax)(double* XMax) PURE;
  STDMETHOD(put_XMax)(double XMax) PURE;
  STDMETHOD(get_YMax)(double* YMax) PURE;
  STDMETHOD(put_YMax)(double YMax) PURE;
  STDMETHOD(QueryCoords)(double* XMin, double* YMin, double* XMax, double* YMax) PURE;
  STDMETHOD(PutCoords)(double XMin, double YMin, double XMax, double YMax) PURE;
  STDMETHOD(QueryWKSCoords)(WKSEnvelope* e) PURE;
  STDMETHOD(PutWKSCoords)(WKSEnvelope* e) PURE;
  // Grows to cover inEnvelope as well.
  STDMETHOD(Union)(IEnvelope* inEnvelope) PURE;
  // Shrinks to the common part (empty when none).
  STDMETHOD(Intersect)(IEnvelope* inEnvelope) PURE;
  STDMETHOD(Offset)(double X, double Y) PURE;
  // asRatio: width and height are multiplied by dx and dy about the centre;
  // otherwise each side moves out by dx or dy.
  STDMETHOD(Expand)(double dx, double dy, VARIANT_BOOL asRatio) PURE;
  STDMETHOD(CenterAt)(IPoint* p) PURE;
};

struct ICurve : public IGeometry {
  STDMETHOD(get_Length)(double* Length) PURE;
  STDMETHOD(get_FromPoint)(IPoint** from) PURE;
  STDMETHOD(put_FromPoint)(IPoint* from) PURE;
  STDMETHOD(QueryFromPoint)(IPoint* from) PURE;
  STDMETHOD(get_ToPoint)(IPoint** to) PURE;
  STDMETHOD(put_ToPoint)(IPoint* to) PURE;
  STDMETHOD(QueryToPoint)(IPoint* to) PURE;
  STDMETHOD(QueryPoint)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, IPoint* outPoint) PURE;
  STDMETHOD(QueryPointAndDistance)
  (veskSegmentExtension Extension, IPoint* inPoint, VARIANT_BOOL asRatio, IPoint* outPoint, double* DistanceAlongCurve,
   double* distanceFromCurve, VARIANT_BOOL* bRightSide) PURE;
  STDMETHOD(QueryTangent)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, double Length, ILine* tangent) PURE;
  STDMETHOD(QueryNormal)
  (veskSegmentExtension Extension, double DistanceAlongCurve, VARIANT_BOOL asRatio, double Length, ILine* Normal) PURE;
  STDMETHOD(GetSubcurve)(double fromDistance, double toDistance, VARIANT_BOOL asRatio, ICurve** outSubcurve) PURE;
  STDMETHOD(ReverseOrientation)() PURE;
  STDMETHOD(get_IsClosed)(VARIANT_BOOL* IsClosed) PURE;
};

struct ISegment : public ICurve {
  STDMETHOD(QueryWKSFromPoint)(WKSPoint* from) PURE;
  STDMETHOD(QueryWKSToPoint)(WKSPoint* to) PURE;
  STDMETHOD(SplitAtDistance)(double distances, VARIANT_BOOL asRatio, ISegment** fromSegment, ISegment** toSegment) PURE;
};

struct ILine : public ISegment {
  STDMETHOD(PutCoords)(IPoint* from, IPoint* to) PURE;
  STDMETHOD(QueryCoords)(IPoint* from, IPoint* to) PURE;
  // Radians counter-clockwise from the positive x axis.
  STDMETHOD(get_Angle)(double* outAngle) PURE;
};

// Vertices of a path or ring are reached through IPointCollection, its
// straight segments through ISegmentCollection.
struct IPath : public ICurve {};

// A ring holds its closing vertex: the last point repeats the first.
struct IRing : public ICurve {
  // VARIANT_TRUE when the ring runs clockwise (an exterior ring).
  STDMETHOD(get_IsExterior)(VARIANT_BOOL* IsExterior) PURE;
  // Adds the closing vertex when the last point differs from the first.
  STDMETHOD(Close)() PURE;
};

struct IPolycurve : public ICurve {
  STDMETHOD(Densify)(double maxSegmentLength, double maxDeviation) PURE;
  STDMETHOD(Generalize)(double maxAllowableOffset) PURE;
  STDMETHOD(Weed)(double maxAllowableOffsetFactor) PURE;
  STDMETHOD(Smooth)(double maxAllowableOffset) PURE;
  STDMETHOD(SplitAtPoint)
  (IPoint* splitPoint, VARIANT_BOOL projectOnto, VARIANT_BOOL createPart, VARIANT_BOOL* SplitHappened,
   LONG* newPartIndex, LONG* newSegmentIndex) PURE;
  STDMETHOD(SplitAtDistance)
  (double Distance, VARIANT_BOOL asRatio, VARIANT_BOOL createPart, VARIANT_BOOL* SplitHappened, LONG* newPartIndex,
   LONG* newSegmentIndex) PURE;
};

struct IPolycurve2 : public IPolycurve {
  STDMETHOD(SplitAtPoints)
  (IEnumVertex* splitPoints, VARIANT_BOOL projectOnto, VARIANT_BOOL createParts, double cutoffDistance,
   IEnumSplitPoint** splitInfo) PURE;
  STDMETHOD(SplitAtDistances)
  (LONG distanceCount, double* distances, VARIANT_BOOL asRatios, VARIANT_BOOL createParts,
   IEnumSplitPoint** splitInfo) PURE;
  STDMETHOD(DensifyByAngle)(double maxSegmentLength, double maxAngleDeviation) PURE;
};

struct IPolyline : public IPolycurve {
  STDMETHOD(Reshape)(IPath* reshapeSource, VARIANT_BOOL* didReshape) PURE;
  STDMETHOD(SimplifyNetwork)() PURE;
};

struct IPolyline2 : public IPolyline {
  STDMETHOD(get_EnumShortestPath)
  (LONG fromPart, LONG FromPoint, LONG toPart, LONG ToPoint, IEnumSegment** shortPathEnum) PURE;
};

struct IPolyline3 : public IPolyline2 {
  STDMETHOD(TouchCut)(IPolyline* pCutter, IGeometry** ppLeftGeom, IGeometry** ppRightGeom) PURE;
};

// Rings of a simple polygon: exterior rings clockwise, interior rings
// counter-clockwise, each interior ring inside one exterior ring.
struct IPolygon : public IPolycurve {
  STDMETHOD(FindExteriorRing)(IRing* interiorRing, IRing** exteriorRing) PURE;
  STDMETHOD(get_ExteriorRingCount)(LONG* cExteriorRings) PURE;
  // Fills an array of get_ExteriorRingCount ring pointers.
  STDMETHOD(QueryExteriorRings)(IRing** exteriorRings) PURE;
  STDMETHOD(get_InteriorRingCount)(IRing* exteriorRing, LONG* cInteriorRings) PURE;
  STDMETHOD(QueryInteriorRings)(IRing* exteriorRing, IRing** interiorRings) PURE;
  // Closes every open ring.
  STDMETHOD(Close)() PURE;
  // Makes the polygon simple and orients its rings, keeping each ring's
  // start vertex and never normalising longitudes.
  STDMETHOD(SimplifyPreserveFromTo)() PURE;
};

struct IPolygon2 : public IPolygon {
  STDMETHOD(QueryExteriorRingsEx)(LONG numExteriorRingsRequested, IRing** exteriorRings) PURE;
  STDMETHOD(QueryInteriorRingsEx)(IRing* exteriorRing, LONG numInteriorRingsRequested, IRing** interiorRings) PURE;
  // One polygon per exterior ring with its interior rings.
  STDMETHOD(GetConnectedComponents)(LONG numComponentsRequested, IPolygon** components) PURE;
  // One polygon per outermost exterior ring with everything inside it.
  STDMETHOD(GetOutermostComponents)
  (LONG numComponentsRequested, LONG* numComponentsReturned, IPolygon** components,
   VARIANT_BOOL* moreComponentsExist) PURE;
};

struct IArea : public IUnknown {
  // Positive for a polygon of clockwise exterior rings.
  STDMETHOD(get_Area)(double* Area) PURE;
  STDMETHOD(get_Centroid)(IPoint** Center) PURE;
  // A point guaranteed inside the polygon.
  STDMETHOD(get_LabelPoint)(IPoint** LabelPoint) PURE;
  STDMETHOD(QueryCentroid)(IPoint* Center) PURE;
  STDMETHOD(QueryLabelPoint)(IPoint* LabelPoint) PURE;
};

// Vertices of a multipoint, path, ring, polyline or polygon (the parts' points
// in order). before/after may be null or VT_EMPTY/VT_ERROR (append) or hold an
// index (VT_I4 and kin) to insert before or after that vertex.
struct IPointCollection : public IUnknown {
  STDMETHOD(get_PointCount)(LONG* cPoints) PURE;
  // A copy of vertex i.
  STDMETHOD(get_Point)(LONG i, IPoint** Point) PURE;
  STDMETHOD(AddPoint)(IPoint* inPoint, VARIANT* before, VARIANT* after) PURE;
  STDMETHOD(UpdatePoint)(LONG i, IPoint* p) PURE;
  STDMETHOD(QueryPoints)(LONG Index, LONG Count, IPoint** Points) PURE;
  STDMETHOD(InsertPoints)(LONG Index, LONG Count, IPoint** newPoints) PURE;
  STDMETHOD(InsertPointCollection)(LONG Index, IPointCollection* newPoints) PURE;
  STDMETHOD(AddPoints)(LONG Count, IPoint** newPoints) PURE;
  STDMETHOD(AddPointCollection)(IPointCollection* newPoints) PURE;
  STDMETHOD(SetPoints)(LONG Count, IPoint** newPoints) PURE;
  STDMETHOD(SetPointCollection)(IPointCollection* newPoints) PURE;
  STDMETHOD(RemovePoints)(LONG Index, LONG Count) PURE;
  STDMETHOD(get_EnumVertices)(IEnumVertex** newVertexEnumerator) PURE;
  STDMETHOD(AddWKSPoints)(LONG Count, WKSPoint* pointStructures) PURE;
  STDMETHOD(SetWKSPoints)(LONG Count, WKSPoint* pointStructures) PURE;
  STDMETHOD(QueryWKSPoints)(LONG Index, LONG Count, WKSPoint* pointStructures) PURE;
  STDMETHOD(InsertWKSPoints)(LONG Index, LONG Count, WKSPoint* newPoints) PURE;
  STDMETHOD(ReplacePoints)(LONG Index, LONG comingIn, LONG goingAway, IPoint** newPoints) PURE;
  STDMETHOD(ReplacePointCollection)(LONG Index, LONG goingAway, IPointCollection* newPoints) PURE;
  // Copies vertex Index into the caller's point.
  STDMETHOD(QueryPoint)(LONG Index, IPoint* Point) PURE;
};

// Straight segments (lines) of a path, ring, polyline or polygon.
struct ISegmentCollection : public IUnknown {
  STDMETHOD(get_SegmentCount)(LONG* cSegments) PURE;
  STDMETHOD(get_Segment)(LONG i, ISegment** Segment) PURE;
  STDMETHOD(AddSegment)(ISegment* inSegment, VARIANT* before, VARIANT* after) PURE;
  STDMETHOD(QuerySegments)(LONG Index, LONG Count, ISegment** segments) PURE;
  STDMETHOD(AddSegments)(LONG Count, ISegment** newSegments) PURE;
  STDMETHOD(AddSegmentCollection)(ISegmentCollection* segments) PURE;
  STDMETHOD(InsertSegments)(LONG Index, LONG Count, ISegment** newSegments) PURE;
  STDMETHOD(InsertSegmentCollection)(LONG Index, ISegmentCollection* newSegments) PURE;
  STDMETHOD(InsertSegmentCollectionEx)(LONG Index, LONG Start, LONG Count, ISegmentCollection* newSegments) PURE;
  STDMETHOD(ReplaceSegments)(LONG Index, LONG comingIn, LONG goingAway, ISegment** newSegments) PURE;
  STDMETHOD(ReplaceSegmentCollection)(LONG Index, LONG goingAway, ISegmentCollection* newSegments) PURE;
  STDMETHOD(RemoveSegments)(LONG Index, LONG Count, VARIANT_BOOL closeGap) PURE;
  STDMETHOD(SetCircle)(IPoint* cp, double circleRadius) PURE;
  STDMETHOD(SetRectangle)(IEnvelope* inEnvelope) PURE;
  STDMETHOD(SetSegments)(LONG Count, ISegment** newSegments) PURE;
  STDMETHOD(SetSegmentCollection)(ISegmentCollection* newSegments) PURE;
  STDMETHOD(get_EnumSegments)(IEnumSegment** newSegmentEnumerator) PURE;
  STDMETHOD(get_EnumCurve)(IEnumCurve** newCurveEnumerator) PURE;
  STDMETHOD(HasNonLinearSegments)(VARIANT_BOOL* nonLinearSegments) PURE;
  // Segments whose envelope meets the envelope of QueryGeometry.
  STDMETHOD(get_IndexedEnumSegments)(IGeometry* QueryGeometry, IEnumSegment** newIndexedSegmentEnumerator) PURE;
  STDMETHOD(SynchronizeEmptyAttributes)() PURE;
  // Tells the geometry that its segments were changed from outside.
  STDMETHOD(SegmentsChanged)() PURE;
};

// Parts of a polyline (paths), polygon (rings) or multipoint (points).
// before/after as in IPointCollection, indexes counting parts.
struct IGeometryCollection : public IUnknown {
  STDMETHOD(get_GeometryCount)(LONG* cParts) PURE;
  // The part itself (not a copy).
  STDMETHOD(get_Geometry)(LONG Index, IGeometry** outPart) PURE;
  STDMETHOD(AddGeometry)(IGeometry* inGeometry, VARIANT* before, VARIANT* after) PURE;
  STDMETHOD(QueryGeometries)(LONG Index, LONG Count, IGeometry** geometries) PURE;
  STDMETHOD(AddGeometries)(LONG Count, IGeometry** newGeometries) PURE;
  STDMETHOD(AddGeometryCollection)(IGeometryCollection* newGeometries) PURE;
  STDMETHOD(InsertGeometries)(LONG Index, LONG Count, IGeometry** newGeometries) PURE;
  STDMETHOD(InsertGeometryCollection)(LONG Index, IGeometryCollection* newGeometries) PURE;
  STDMETHOD(SetGeometries)(LONG Count, IGeometry** newGeometries) PURE;
  STDMETHOD(SetGeometryCollection)(IGeometryCollection* newParts) PURE;
  STDMETHOD(RemoveGeometries)(LONG Index, LONG Count) PURE;
  // Tells the geometry that its parts were changed from outside.
  STDMETHOD(GeometriesChanged)() PURE;
};

// Enumerators: Next gives S_FALSE and null outputs at the end.
struct IEnumVertex : public IUnknown {
  STDMETHOD(get_IsLastInPart)(VARIANT_BOOL* rhs) PURE;
  // A copy of the next vertex with its part and vertex index.
  STDMETHOD(Next)(IPoint** outVertex, LONG* partIndex, LONG* vertexIndex) PURE;
  STDMETHOD(QueryNext)(IPoint* vertex, LONG* partIndex, LONG* vertexIndex) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Skip)(LONG Count) PURE;
  STDMETHOD(Clone)(IEnumVertex** outEnum) PURE;
};

struct IEnumSplitPoint : public IEnumVertex {
  STDMETHOD(get_SplitHappened)(VARIANT_BOOL* SplitHappened) PURE;
};

struct IEnumSegment : public IUnknown {
  STDMETHOD(get_IsLastInPart)(VARIANT_BOOL* rhs) PURE;
  // A copy of the next segment with its part and segment index.
  STDMETHOD(Next)(ISegment** outSegment, LONG* partIndex, LONG* segmentIndex) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Skip)(LONG Count) PURE;
  STDMETHOD(Clone)(IEnumSegment** outEnum) PURE;
};

// Parts (paths or rings) as curves.
struct IEnumCurve : public IUnknown {
  STDMETHOD(Next)(ICurve** outCurve) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Skip)(LONG Count) PURE;
  STDMETHOD(Clone)(IEnumCurve** outEnum) PURE;
};

struct IEnumGeometry : public IUnknown {
  STDMETHOD(get_Count)(LONG* outCount) PURE;
  STDMETHOD(Next)(IGeometry** outGeometry) PURE;
  STDMETHOD(Reset)() PURE;
};

// ---------------------------------------------------------------------------
// Operators. The other operand is read through IGeometry, IGeometryCollection
// and IPointCollection, so any object answering them works.

struct ITopologicalOperator : public IUnknown {
  STDMETHOD(get_IsSimple)(VARIANT_BOOL* IsSimple) PURE;
  STDMETHOD(get_IsKnownSimple)(VARIANT_BOOL* IsKnownSimple) PURE;
  STDMETHOD(Simplify)() PURE;
  STDMETHOD(Buffer)(double Distance, IGeometry** outBuffer) PURE;
  STDMETHOD(ConvexHull)(IGeometry** outHull) PURE;
  STDMETHOD(Intersect)(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) PURE;
  STDMETHOD(Union)(IGeometry* other, IGeometry** resultGeom) PURE;
  // Makes this geometry the union of the enumerated geometries.
  STDMETHOD(ConstructUnion)(IEnumGeometry* geometries) PURE;
  STDMETHOD(Difference)(IGeometry* other, IGeometry** resultGeom) PURE;
  STDMETHOD(SymmetricDifference)(IGeometry* other, IGeometry** resultGeom) PURE;
  // Clips this geometry in place to the envelope.
  STDMETHOD(Clip)(IEnvelope* clipperEnvelope) PURE;
  STDMETHOD(QueryClipped)(IEnvelope* clipperEnvelope, IGeometry* clippedGeometry) PURE;
  STDMETHOD(QueryClippedDense)(IEnvelope* clipperEnvelope, double denseDistance, IGeometry* clippedGeometry) PURE;
  // Left and right of the cutter (as seen walking along it).
  STDMETHOD(Cut)(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) PURE;
  STDMETHOD(get_Boundary)(IGeometry** outBoundary) PURE;
  STDMETHOD(ClipDense)(IEnvelope* clipperEnvelope, double denseDistance) PURE;
  STDMETHOD(get_TopologyCache)(LONG* topologyCacheHandle) PURE;
};

struct ITopologicalOperator2 : public ITopologicalOperator {
  STDMETHOD(ConstructBuffers)(LONG numBuffers, double* distances, IEnumGeometry** buffers) PURE;
  STDMETHOD(ClipToDomain)() PURE;
  STDMETHOD(put_IsKnownSimple)(VARIANT_BOOL bvarKnownSimple) PURE;
  STDMETHOD(IntersectMultidimension)(IGeometry* other, IGeometry** intersection) PURE;
};

struct IProximityOperator : public IUnknown {
  STDMETHOD(QueryNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint* nearest) PURE;
  STDMETHOD(ReturnNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) PURE;
  STDMETHOD(ReturnDistance)(IGeometry* other, double* Distance) PURE;
};

struct IRelationalOperator : public IUnknown {
  STDMETHOD(Contains)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Crosses)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Disjoint)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Equals)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Overlaps)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Touches)(IGeometry* other, VARIANT_BOOL* result) PURE;
  STDMETHOD(Within)(IGeometry* other, VARIANT_BOOL* result) PURE;
};

// Every output may be null.
struct IHitTest : public IUnknown {
  STDMETHOD(HitTest)
  (IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart, IPoint* hitPoint, double* hitDistance,
   LONG* hitPartIndex, LONG* hitSegmentIndex, VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) PURE;
};

struct ITransform2D : public IUnknown {
  STDMETHOD(Move)(double dx, double dy) PURE;
  // Moves by the vector from the line's from point to its to point.
  STDMETHOD(MoveVector)(ILine* v) PURE;
  STDMETHOD(Scale)(IPoint* Origin, double sx, double sy) PURE;
  STDMETHOD(Rotate)(IPoint* Origin, double rotationAngle) PURE;  // radians, counter-clockwise
  STDMETHOD(Transform)(veskTransformDirection direction, ITransformation* transformation) PURE;
};

struct IConstructCurve : public IUnknown {
  STDMETHOD(ConstructOffset)(ICurve* inCurve, double Offset, VARIANT* offsetHow, VARIANT* bevelRatio) PURE;
  STDMETHOD(ConstructKoch)(IPoint* p, IPoint* r, LONG recursionLevel) PURE;
  STDMETHOD(ConstructExtended)
  (ICurve* fromCurve, ICurve* toCurve, LONG extensionFlags, VARIANT_BOOL* extensionsPerformed) PURE;
};

struct ISpatialIndex : public IUnknown {
  STDMETHOD(put_AllowIndexing)(VARIANT_BOOL AllowIndexing) PURE;
  STDMETHOD(get_AllowIndexing)(VARIANT_BOOL* AllowIndexing) PURE;
  STDMETHOD(Invalidate)() PURE;
};

// Process-wide settings of the geometry library (stored; no operation
// depends on them).
struct IGeometryEnvironment : public IUnknown {
  STDMETHOD(get_AutoDensifyTolerance)(double* tolerance) PURE;
  STDMETHOD(put_AutoDensifyTolerance)(double tolerance) PURE;
  STDMETHOD(get_DeviationAngle)(double* angleRadians) PURE;
  STDMETHOD(put_DeviationAngle)(double angleRadians) PURE;
  STDMETHOD(get_MaxSegmentCount)(LONG* count) PURE;
  STDMETHOD(put_MaxSegmentCount)(LONG count) PURE;
};

struct IGeometryEnvironment2 : public IGeometryEnvironment {
  STDMETHOD(get_AlwaysSimplify)(VARIANT_BOOL* value) PURE;
  STDMETHOD(put_AlwaysSimplify)(VARIANT_BOOL value) PURE;
  // Back to the defaults.
  STDMETHOD(Reset)() PURE;
};

struct IGeometryEnvironment3 : public IGeometryEnvironment2 {
  STDMETHOD(get_UseAlternativeTopoOps)(VARIANT_BOOL* value) PURE;
  // Slot 14 (counting the three of IUnknown).
  STDMETHOD(put_UseAlternativeTopoOps)(VARIANT_BOOL value) PURE;
};

// ---------------------------------------------------------------------------
// Classes of the veskGeometry server.

OX_DEFINE_CLSID(Point, "14D7C8E5-FA06-4022-B608-9B247E36B09A");
OX_DEFINE_CLSID(Multipoint, "B6F55B2A-7EE9-4756-9F89-429E46FFAD89");
OX_DEFINE_CLSID(Line, "A69C20B5-84D0-4B87-8241-C1A1D16A1FD2");
OX_DEFINE_CLSID(Path, "665A9B3C-7B69-4FEA-AE10-5D43F36D4714");
OX_DEFINE_CLSID(Ring, "EF13F12E-C601-4439-BBA5-640937453595");
OX_DEFINE_CLSID(Polyline, "9F365797-604B-4C42-B595-36D6E9647384");
OX_DEFINE_CLSID(Polygon, "267130BB-A9A6-4EDB-8057-08CF26D4FD44");
OX_DEFINE_CLSID(Envelope, "546508DB-2CC9-44DF-A3B6-0938EA61A9E5");
OX_DEFINE_CLSID(GeometryEnvironment, "F035FA20-28AB-4860-8AB3-7FB3DFA90EB9");
OX_DEFINE_CLSID(SpatialReferenceEnvironment, "25BE739A-1968-46D6-9FAA-E4C247514C5B");
OX_DEFINE_CLSID(GeographicCoordinateSystem, "FA5AACF7-72CF-4A69-8867-5CE42AB9F006");
OX_DEFINE_CLSID(ProjectedCoordinateSystem, "76C84326-8EE8-41FC-A52D-E4A4D5FF67C5");
OX_DEFINE_CLSID(UnknownCoordinateSystem, "DDE514B3-915C-4025-9DBF-47C07740E14F");
OX_DEFINE_CLSID(GeoTransformationOperationSet,
                "257737A3-5276-4DAE-9B42-C12D7E6C188E");  // IGeoTransformationOperationSet
OX_DEFINE_CLSID(AffineTransformation2D, "D05BD506-5E0A-4683-BB86-31933054DBDD");
OX_DEFINE_CLSID(EnumVertex, "81FB81B2-8790-43A6-8A29-B9C89991ECED");
OX_DEFINE_CLSID(EnumSegment, "B0A42F16-BA8D-45F8-BBCA-BD0E4500B920");
OX_DEFINE_CLSID(EnumCurve, "F68C09F1-BC1B-4434-A95E-282C3BC077C3");

OX_DEFINE_GUID(LIBID_veskGeometry, "19FF46FC-6340-40CA-BAA5-5445D75F267D");

// Generated smart pointers (one IXxxPtr per interface), where the runtime offers them.
#if __has_include(<comdef.h>)
#include <comdef.h>
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceInfo, __uuidof(ISpatialReferenceInfo));
_COM_SMARTPTR_TYPEDEF(ISpatialReference, __uuidof(ISpatialReference));
_COM_SMARTPTR_TYPEDEF(ISpheroid, __uuidof(ISpheroid));
_COM_SMARTPTR_TYPEDEF(IDatum, __uuidof(IDatum));
_COM_SMARTPTR_TYPEDEF(IPrimeMeridian, __uuidof(IPrimeMeridian));
_COM_SMARTPTR_TYPEDEF(IUnit, __uuidof(IUnit));
_COM_SMARTPTR_TYPEDEF(ILinearUnit, __uuidof(ILinearUnit));
_COM_SMARTPTR_TYPEDEF(IAngularUnit, __uuidof(IAngularUnit));
_COM_SMARTPTR_TYPEDEF(IGeographicCoordinateSystem, __uuidof(IGeographicCoordinateSystem));
_COM_SMARTPTR_TYPEDEF(IProjectedCoordinateSystem, __uuidof(IProjectedCoordinateSystem));
_COM_SMARTPTR_TYPEDEF(IProjectedCoordinateSystem2, __uuidof(IProjectedCoordinateSystem2));
_COM_SMARTPTR_TYPEDEF(IUnknownCoordinateSystem, __uuidof(IUnknownCoordinateSystem));
_COM_SMARTPTR_TYPEDEF(IControlPrecision2, __uuidof(IControlPrecision2));
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceResolution, __uuidof(ISpatialReferenceResolution));
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceFactory, __uuidof(ISpatialReferenceFactory));
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceFactory2, __uuidof(ISpatialReferenceFactory2));
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceFactory3, __uuidof(ISpatialReferenceFactory3));
_COM_SMARTPTR_TYPEDEF(ITransformation, __uuidof(ITransformation));
_COM_SMARTPTR_TYPEDEF(IGeoTransformation, __uuidof(IGeoTransformation));
_COM_SMARTPTR_TYPEDEF(IGeoTransformationOperationSet, __uuidof(IGeoTransformationOperationSet));
_COM_SMARTPTR_TYPEDEF(IAffineTransformation2D, __uuidof(IAffineTransformation2D));
_COM_SMARTPTR_TYPEDEF(IGeometry, __uuidof(IGeometry));
_COM_SMARTPTR_TYPEDEF(IGeometry2, __uuidof(IGeometry2));
_COM_SMARTPTR_TYPEDEF(IPoint, __uuidof(IPoint));
_COM_SMARTPTR_TYPEDEF(IMultipoint, __uuidof(IMultipoint));
_COM_SMARTPTR_TYPEDEF(IEnvelope, __uuidof(IEnvelope));
_COM_SMARTPTR_TYPEDEF(ICurve, __uuidof(ICurve));
_COM_SMARTPTR_TYPEDEF(ISegment, __uuidof(ISegment));
_COM_SMARTPTR_TYPEDEF(ILine, __uuidof(ILine));
_COM_SMARTPTR_TYPEDEF(IPath, __uuidof(IPath));
_COM_SMARTPTR_TYPEDEF(IRing, __uuidof(IRing));
_COM_SMARTPTR_TYPEDEF(IPolycurve, __uuidof(IPolycurve));
_COM_SMARTPTR_TYPEDEF(IPolycurve2, __uuidof(IPolycurve2));
_COM_SMARTPTR_TYPEDEF(IPolyline, __uuidof(IPolyline));
_COM_SMARTPTR_TYPEDEF(IPolyline2, __uuidof(IPolyline2));
_COM_SMARTPTR_TYPEDEF(IPolyline3, __uuidof(IPolyline3));
_COM_SMARTPTR_TYPEDEF(IPolygon, __uuidof(IPolygon));
_COM_SMARTPTR_TYPEDEF(IPolygon2, __uuidof(IPolygon2));
_COM_SMARTPTR_TYPEDEF(IArea, __uuidof(IArea));
_COM_SMARTPTR_TYPEDEF(IPointCollection, __uuidof(IPointCollection));
_COM_SMARTPTR_TYPEDEF(ISegmentCollection, __uuidof(ISegmentCollection));
_COM_SMARTPTR_TYPEDEF(IGeometryCollection, __uuidof(IGeometryCollection));
_COM_SMARTPTR_TYPEDEF(IEnumVertex, __uuidof(IEnumVertex));
_COM_SMARTPTR_TYPEDEF(IEnumSplitPoint, __uuidof(IEnumSplitPoint));
_COM_SMARTPTR_TYPEDEF(IEnumSegment, __uuidof(IEnumSegment));
_COM_SMARTPTR_TYPEDEF(IEnumCurve, __uuidof(IEnumCurve));
_COM_SMARTPTR_TYPEDEF(IEnumGeometry, __uuidof(IEnumGeometry));
_COM_SMARTPTR_TYPEDEF(ITopologicalOperator, __uuidof(ITopologicalOperator));
_COM_SMARTPTR_TYPEDEF(ITopologicalOperator2, __uuidof(ITopologicalOperator2));
_COM_SMARTPTR_TYPEDEF(IProximityOperator, __uuidof(IProximityOperator));
_COM_SMARTPTR_TYPEDEF(IRelationalOperator, __uuidof(IRelationalOperator));
_COM_SMARTPTR_TYPEDEF(IHitTest, __uuidof(IHitTest));
_COM_SMARTPTR_TYPEDEF(ITransform2D, __uuidof(ITransform2D));
_COM_SMARTPTR_TYPEDEF(IConstructCurve, __uuidof(IConstructCurve));
_COM_SMARTPTR_TYPEDEF(ISpatialIndex, __uuidof(ISpatialIndex));
_COM_SMARTPTR_TYPEDEF(IGeometryEnvironment, __uuidof(IGeometryEnvironment));
_COM_SMARTPTR_TYPEDEF(IGeometryEnvironment2, __uuidof(IGeometryEnvironment2));
_COM_SMARTPTR_TYPEDEF(IGeometryEnvironment3, __uuidof(IGeometryEnvironment3));
#endif
