// veskGeometry module: object map, entry points, creation of the server's
// own geometries.
#include "CEnumerators.h"
#include "coclasses.h"

// Holds the geometry server's ATL module object and the table that leads from a class identifier
// to the C++ class behind it, then hands that table and the type library's identifier to the
// server's entry points.
CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Point, CoPoint)
OBJECT_ENTRY(CLSID_Multipoint, CoMultipoint)
OBJECT_ENTRY(CLSID_Line, CoLine)
OBJECT_ENTRY(CLSID_Path, CoPath)
OBJECT_ENTRY(CLSID_Ring, CoRing)
OBJECT_ENTRY(CLSID_Polyline, CoPolyline)
OBJECT_ENTRY(CLSID_Polygon, CoPolygon)
OBJECT_ENTRY(CLSID_Envelope, CoEnvelope)
OBJECT_ENTRY(CLSID_GeometryEnvironment, CoGeometryEnvironment)
OBJECT_ENTRY(CLSID_SpatialReferenceEnvironment, CSpatialReferenceEnvironment)
OBJECT_ENTRY(CLSID_GeographicCoordinateSystem, CGeographicCS)
OBJECT_ENTRY(CLSID_ProjectedCoordinateSystem, CProjectedCS)
OBJECT_ENTRY(CLSID_UnknownCoordinateSystem, CUnknownCS)
OBJECT_ENTRY(CLSID_EnumVertex, CEnumVertex)
OBJECT_ENTRY(CLSID_EnumSegment, CEnumSegment)
OBJECT_ENTRY(CLSID_EnumCurve, CEnumCurve)
OBJECT_ENTRY(CLSID_AffineTransformation2D, CoAffineTransformation2D)
OBJECT_ENTRY(CLSID_GeoTransformationOperationSet, CGeoTransformationOperationSet)
END_OBJECT_MAP()

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap, &LIBID_veskGeometry)
