// The creatable classes of veskGeometry.
#pragma once

#include "CGeometry.h"
#include "CSpatialReference.h"
#include "resource.h"

// Interfaces every geometry kind answers.
// The interfaces asked for on every copy and assignment come first: a query
// compares identifiers entry by entry.
#define GEOMETRY_COMMON_ENTRIES(First)           \
  COM_INTERFACE_ENTRY(IVgOwnObject)              \
  COM_INTERFACE_ENTRY(IClone)                    \
  COM_INTERFACE_ENTRY2(IGeometry, IGeometry2)    \
  COM_INTERFACE_ENTRY(IGeometry2)                \
  COM_INTERFACE_ENTRY(IPersistStream)            \
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream) \
  COM_INTERFACE_ENTRY(ITransform2D)              \
  COM_INTERFACE_ENTRY(IRelationalOperator)       \
  COM_INTERFACE_ENTRY(IProximityOperator)

// Opens with public: and so has to stand first in the class body, which makes the COM map after it
// public as well. The kind travels as a constructor argument because a base class cannot reach the
// derived ClassId override while it is still being constructed. Clsid must be the identifier also
// given to CComCoClass; nothing in the macro checks that the two agree.
#define GEOMETRY_CLASS(Class, Kind, Clsid, Resource) \
 public:                                             \
  Class() : CGeometry(Kind) {}                       \
  DECLARE_REGISTRY_RESOURCEID(Resource)              \
  const CLSID& ClassId() const override { return Clsid; }

// CGeometry is the base of all the geometry classes here, so the map alone decides what a client
// can obtain from a point. QueryInterface answers E_NOINTERFACE where the map has no entry, as
// with IPointCollection, IHitTest and ISpatialIndex here, whatever the base implements. IPoint
// comes first because ATL takes the object's IUnknown from the first entry.
class ATL_NO_VTABLE CoPoint : public CGeometry, public CComCoClass<CoPoint, &CLSID_Point> {
  GEOMETRY_CLASS(CoPoint, veskGeometryPoint, CLSID_Point, IDR_POINT)
  BEGIN_COM_MAP(CoPoint)
  COM_INTERFACE_ENTRY(IPoint)
  GEOMETRY_COMMON_ENTRIES(IPoint)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  END_COM_MAP()
};

// Answers both IPointCollection and IGeometryCollection, so a client can walk it either way. There
// is no ICurve entry: code that asks a multipoint for that interface gets E_NOINTERFACE and has to
// handle it.
class ATL_NO_VTABLE CoMultipoint : public CGeometry, public CComCoClass<CoMultipoint, &CLSID_Multipoint> {
  GEOMETRY_CLASS(CoMultipoint, veskGeometryMultipoint, CLSID_Multipoint, IDR_MULTIPOINT)
  BEGIN_COM_MAP(CoMultipoint)
  COM_INTERFACE_ENTRY(IMultipoint)
  GEOMETRY_COMMON_ENTRIES(IMultipoint)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  END_COM_MAP()
};

// CEnumSegment::Next creates geometries of this kind for the segments it returns. ICurve is cast
// through ILine, since the base reaches ICurve along several interfaces and a direct cast would be
// ambiguous.
class ATL_NO_VTABLE CoLine : public CGeometry, public CComCoClass<CoLine, &CLSID_Line> {
  GEOMETRY_CLASS(CoLine, veskGeometryLine, CLSID_Line, IDR_LINE)
  BEGIN_COM_MAP(CoLine)
  COM_INTERFACE_ENTRY(ILine)
  GEOMETRY_COMMON_ENTRIES(ILine)
  COM_INTERFACE_ENTRY(ISegment)
  COM_INTERFACE_ENTRY2(ICurve, ILine)
  END_COM_MAP()
};

// Offers its content as points and as segments but not as a geometry collection. A client that
// wants parts must therefore ask for IGeometryCollection itself and not infer it from ICurve.
class ATL_NO_VTABLE CoPath : public CGeometry, public CComCoClass<CoPath, &CLSID_Path> {
  GEOMETRY_CLASS(CoPath, veskGeometryPath, CLSID_Path, IDR_PATH)
  BEGIN_COM_MAP(CoPath)
  COM_INTERFACE_ENTRY(IPath)
  GEOMETRY_COMMON_ENTRIES(IPath)
  COM_INTERFACE_ENTRY2(ICurve, IPath)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  END_COM_MAP()
};

// Has the map of CoPath with IRing in the lead, plus IArea. An interface added for one of the two
// does not appear on the other by itself.
class ATL_NO_VTABLE CoRing : public CGeometry, public CComCoClass<CoRing, &CLSID_Ring> {
  GEOMETRY_CLASS(CoRing, veskGeometryRing, CLSID_Ring, IDR_RING)
  BEGIN_COM_MAP(CoRing)
  COM_INTERFACE_ENTRY(IRing)
  GEOMETRY_COMMON_ENTRIES(IRing)
  COM_INTERFACE_ENTRY2(ICurve, IRing)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(IArea)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  END_COM_MAP()
};

// IPolyline3 leads the map and is also the cast path for IPolycurve and ICurve. IPolyline2 and
// IPolyline still need entries of their own: QueryInterface compares identifiers exactly and knows
// nothing of C++ inheritance, so without them a client asking for an older interface would be
// refused.
class ATL_NO_VTABLE CoPolyline : public CGeometry, public CComCoClass<CoPolyline, &CLSID_Polyline> {
  GEOMETRY_CLASS(CoPolyline, veskGeometryPolyline, CLSID_Polyline, IDR_POLYLINE)
  BEGIN_COM_MAP(CoPolyline)
  COM_INTERFACE_ENTRY(IPolyline3)
  GEOMETRY_COMMON_ENTRIES(IPolyline3)
  COM_INTERFACE_ENTRY(IPolyline2)
  COM_INTERFACE_ENTRY(IPolyline)
  COM_INTERFACE_ENTRY(IPolycurve2)
  COM_INTERFACE_ENTRY2(IPolycurve, IPolyline3)
  COM_INTERFACE_ENTRY2(ICurve, IPolyline3)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY(IConstructCurve)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  END_COM_MAP()
};

// Has the map of CoPolyline with IPolygon2 and IPolygon in place of the polyline interfaces, plus
// IArea. IArea alone does not identify a polygon, since rings and envelopes answer it too.
class ATL_NO_VTABLE CoPolygon : public CGeometry, public CComCoClass<CoPolygon, &CLSID_Polygon> {
  GEOMETRY_CLASS(CoPolygon, veskGeometryPolygon, CLSID_Polygon, IDR_POLYGON)
  BEGIN_COM_MAP(CoPolygon)
  COM_INTERFACE_ENTRY(IPolygon2)
  GEOMETRY_COMMON_ENTRIES(IPolygon2)
  COM_INTERFACE_ENTRY(IPolygon)
  COM_INTERFACE_ENTRY(IPolycurve2)
  COM_INTERFACE_ENTRY2(IPolycurve, IPolygon2)
  COM_INTERFACE_ENTRY2(ICurve, IPolygon2)
  COM_INTERFACE_ENTRY(IArea)
  COM_INTERFACE_ENTRY(IPointCollection)
  COM_INTERFACE_ENTRY(ISegmentCollection)
  COM_INTERFACE_ENTRY(IGeometryCollection)
  COM_INTERFACE_ENTRY(ITopologicalOperator2)
  COM_INTERFACE_ENTRY2(ITopologicalOperator, ITopologicalOperator2)
  COM_INTERFACE_ENTRY(IHitTest)
  COM_INTERFACE_ENTRY(IConstructCurve)
  COM_INTERFACE_ENTRY(ISpatialIndex)
  END_COM_MAP()
};

// Answers neither ICurve nor the collections nor the topological operators. Relational and
// proximity tests still work on it as an interface request, because those come with the common
// entries.
class ATL_NO_VTABLE CoEnvelope : public CGeometry, public CComCoClass<CoEnvelope, &CLSID_Envelope> {
  GEOMETRY_CLASS(CoEnvelope, veskGeometryEnvelope, CLSID_Envelope, IDR_ENVELOPE)
  BEGIN_COM_MAP(CoEnvelope)
  COM_INTERFACE_ENTRY(IEnvelope)
  GEOMETRY_COMMON_ENTRIES(IEnvelope)
  COM_INTERFACE_ENTRY(IArea)
  END_COM_MAP()
};

// Process settings: stored, nothing depends on them.
class ATL_NO_VTABLE CoGeometryEnvironment : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<CoGeometryEnvironment, &CLSID_GeometryEnvironment>,
                                            public IGeometryEnvironment3 {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GEOMETRYENVIRONMENT)
  BEGIN_COM_MAP(CoGeometryEnvironment)
  COM_INTERFACE_ENTRY(IGeometryEnvironment3)
  COM_INTERFACE_ENTRY(IGeometryEnvironment2)
  COM_INTERFACE_ENTRY(IGeometryEnvironment)
  END_COM_MAP()
  STDMETHOD(get_AutoDensifyTolerance)(double* v) override { return Get(v, m_densify); }
  // A value that Set refuses leaves the stored one as it was.
  STDMETHOD(put_AutoDensifyTolerance)(double v) override { return Set(&m_densify, v); }
  STDMETHOD(get_DeviationAngle)(double* v) override { return Get(v, m_angle); }
  STDMETHOD(put_DeviationAngle)(double v) override { return Set(&m_angle, v); }
  STDMETHOD(get_MaxSegmentCount)(LONG* v) override {
    if (!v) return E_POINTER;
    *v = m_count;
    return S_OK;
  }
  STDMETHOD(put_MaxSegmentCount)(LONG v) override {
    // Zero and negative counts are refused and the old count stays; 1 is the smallest value
    // accepted.
    if (v < 1) return E_INVALIDARG;
    m_count = v;
    return S_OK;
  }
  STDMETHOD(get_AlwaysSimplify)(VARIANT_BOOL* v) override { return GetB(v, m_simplify); }
  STDMETHOD(put_AlwaysSimplify)(VARIANT_BOOL v) override {
    // Whatever differs from VARIANT_FALSE counts as true, so a client that puts 1 reads back
    // VARIANT_TRUE, which is -1, and not its own 1.
    m_simplify = v != VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    // These values repeat the member initialisers at the end of the class. Change both together,
    // or a reset object will differ from a new one.
    m_densify = 0;
    m_angle = 0;
    m_count = 2000;
    m_simplify = false;
    m_alternative = false;
    return S_OK;
  }
  STDMETHOD(get_UseAlternativeTopoOps)(VARIANT_BOOL* v) override { return GetB(v, m_alternative); }
  STDMETHOD(put_UseAlternativeTopoOps)(VARIANT_BOOL v) override {
    m_alternative = v != VARIANT_FALSE;
    return S_OK;
  }

 private:
  static HRESULT Get(double* p, double v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  static HRESULT Set(double* p, double v) {
    // NaN already fails v >= 0, as it fails every ordered comparison, and the finite test is left
    // to stop positive infinity. So 0 and 0.5 are stored, while -0.5 gives E_INVALIDARG.
    if (!(v >= 0) || !std::isfinite(v)) return E_INVALIDARG;
    *p = v;
    return S_OK;
  }
  static HRESULT GetB(VARIANT_BOOL* p, bool v) {
    if (!p) return E_POINTER;
    *p = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  double m_densify = 0, m_angle = 0;
  LONG m_count = 2000;
  bool m_simplify = false, m_alternative = false;
};

// x' = a x + b y + c, y' = d x + e y + f.
class ATL_NO_VTABLE CoAffineTransformation2D
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoAffineTransformation2D, &CLSID_AffineTransformation2D>,
      public IAffineTransformation2D {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_AFFINETRANSFORMATION2D)
  BEGIN_COM_MAP(CoAffineTransformation2D)
  COM_INTERFACE_ENTRY(IAffineTransformation2D)
  COM_INTERFACE_ENTRY(ITransformation)
  END_COM_MAP()
  STDMETHOD(TransformPoints)(veskTransformDirection direction, LONG Count, WKSPoint* Points) override;
  // The arguments of Then run row by row, so the offsets are the third and the sixth: x' = x + dx,
  // y' = y + dy.
  STDMETHOD(Move)(double dx, double dy) override { return Then(1, 0, dx, 0, 1, dy); }
  STDMETHOD(Scale)(double sx, double sy) override { return Then(sx, 0, 0, 0, sy, 0); }
  // The angle is in radians, as std::cos and std::sin take it. A positive angle turns the x axis
  // towards the y axis: at pi/2 this matrix takes (1, 0) to (0, 1), up to rounding.
  STDMETHOD(Rotate)(double angle) override {
    return Then(std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0);
  }
  STDMETHOD(Reset)() override { return PutMatrix(1, 0, 0, 0, 1, 0); }
  // Replaces the whole matrix, where Move, Scale and Rotate hand theirs to Then. No value is
  // refused, so the result is always S_OK.
  STDMETHOD(PutMatrix)(double a, double b, double c, double d, double e, double f) override {
    m_m[0] = a, m_m[1] = b, m_m[2] = c, m_m[3] = d, m_m[4] = e, m_m[5] = f;
    return S_OK;
  }
  STDMETHOD(QueryMatrix)(double* a, double* b, double* c, double* d, double* e, double* f) override {
    // All six pointers are required; if one is null, none of the others is written.
    if (!a || !b || !c || !d || !e || !f) return E_POINTER;
    *a = m_m[0], *b = m_m[1], *c = m_m[2], *d = m_m[3], *e = m_m[4], *f = m_m[5];
    return S_OK;
  }
  // The sign of the determinant a*e - b*d tells whether orientation is turned over. With a = -1, e
  // = 1 and b = d = 0 it is -1, so reflective; a pure rotation gives cos² + sin² = 1, so not. A
  // determinant of 0 answers false.
  STDMETHOD(get_IsReflective)(VARIANT_BOOL* v) override {
    if (!v) return E_POINTER;
    *v = m_m[0] * m_m[4] - m_m[1] * m_m[3] < 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  HRESULT Then(double a, double b, double c, double d, double e, double f);
  // Kept in the order a, b, c, d, e, f: indices 2 and 5 are the offsets, 0 and 4 the diagonal. It
  // starts as the identity, the same matrix that Reset puts.
  double m_m[6] = {1, 0, 0, 0, 1, 0};
};

// ---------------------------------------------------------------------------
// Spatial-reference coclasses

// Interfaces every coordinate system answers; Primary resolves the ambiguous
// bases.
#define SPATIAL_REFERENCE_COMMON_ENTRIES(Primary)      \
  COM_INTERFACE_ENTRY2(ISpatialReference, Primary)     \
  COM_INTERFACE_ENTRY2(ISpatialReferenceInfo, Primary) \
  COM_INTERFACE_ENTRY(IControlPrecision2)              \
  COM_INTERFACE_ENTRY(ISpatialReferenceResolution)     \
  COM_INTERFACE_ENTRY(IClone)                          \
  COM_INTERFACE_ENTRY(IPersistStream)                  \
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)       \
  COM_INTERFACE_ENTRY(IVgOwnObject)

// All three coordinate system classes derive from CSpatialReference, and the kind passed to its
// constructor tells an instance which one it is. IGeographicCoordinateSystem is also the Primary
// of the common entries, so ISpatialReference and ISpatialReferenceInfo are cast through it.
class ATL_NO_VTABLE CGeographicCS : public CSpatialReference,
                                    public CComCoClass<CGeographicCS, &CLSID_GeographicCoordinateSystem> {
 public:
  CGeographicCS() : CSpatialReference(kGeographic) {}
  // The registry script is given by its resource number here, not by a name from resource.h, so
  // the number has to match the module's resources.
  DECLARE_REGISTRY_RESOURCEID(211)
  BEGIN_COM_MAP(CGeographicCS)
  COM_INTERFACE_ENTRY(IGeographicCoordinateSystem)
  SPATIAL_REFERENCE_COMMON_ENTRIES(IGeographicCoordinateSystem)
  END_COM_MAP()
  const CLSID& ClassId() const override { return CLSID_GeographicCoordinateSystem; }
};

// Primary is IProjectedCoordinateSystem2; the entry for IProjectedCoordinateSystem serves clients
// that ask for the older identifier.
class ATL_NO_VTABLE CProjectedCS : public CSpatialReference,
                                   public CComCoClass<CProjectedCS, &CLSID_ProjectedCoordinateSystem> {
 public:
  CProjectedCS() : CSpatialReference(kProjected) {}
  DECLARE_REGISTRY_RESOURCEID(212)
  BEGIN_COM_MAP(CProjectedCS)
  COM_INTERFACE_ENTRY(IProjectedCoordinateSystem2)
  COM_INTERFACE_ENTRY(IProjectedCoordinateSystem)
  SPATIAL_REFERENCE_COMMON_ENTRIES(IProjectedCoordinateSystem2)
  END_COM_MAP()
  const CLSID& ClassId() const override { return CLSID_ProjectedCoordinateSystem; }
};

// Adds only IUnknownCoordinateSystem to the common interfaces, so a request for the geographic or
// projected ones fails with E_NOINTERFACE.
class ATL_NO_VTABLE CUnknownCS : public CSpatialReference,
                                 public CComCoClass<CUnknownCS, &CLSID_UnknownCoordinateSystem> {
 public:
  CUnknownCS() : CSpatialReference(kUnknown) {}
  DECLARE_REGISTRY_RESOURCEID(213)
  BEGIN_COM_MAP(CUnknownCS)
  COM_INTERFACE_ENTRY(IUnknownCoordinateSystem)
  SPATIAL_REFERENCE_COMMON_ENTRIES(IUnknownCoordinateSystem)
  END_COM_MAP()
  const CLSID& ClassId() const override { return CLSID_UnknownCoordinateSystem; }
};
