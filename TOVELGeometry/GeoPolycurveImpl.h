// CGeoPolycurveImpl: the shared body of GeoPolygon and GeoPolyline. Each keeps
// the caller's geometry and the densification settings in its densifier and
// answers the platform's geometry interfaces from the densified (enhanced)
// geometry, which it builds on demand and caches with its interface pointers.
// Reads go to the enhanced geometry; edits go to a copy of the base geometry
// that is set back; copies and streams carry the base geometry and settings.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <ClassIdImpl.h>
#include <ComException.h>
#include <GeoPolycurve.h>
#include <Halvorn.h>
#include "PlatformHelpers.h"
#include <zembra/geometry.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace oxgeopoly {

using oxgeomhelpers::Check;
using oxgeomhelpers::CheckPointer;
using oxgeomhelpers::NewPlatform;
using oxgeomhelpers::Query;
using oxgeomhelpers::Raise;
using oxgeomhelpers::ReadExact;
using oxgeomhelpers::ReadValue;
using oxgeomhelpers::WriteExact;
using oxgeomhelpers::WriteValue;

// The densifier's settings as stored, independent of whether it has measured
// its edges yet.
struct CSettings {
  // Load accepts three kinds here, geodesic, great circle and rhumb line, and fails on any other
  // number in the stream.
  tovelSGType eKind = tovelSGTGeodesic;
  // The switch does not decide alone: Save treats a nonzero dExplicitStep as the step in force
  // even when this is true.
  bool bUsePercent = true;
  // Counts in comparisons only while the switch is on: two objects with the switch off and 0.05
  // against 0.1 here can still be equal.
  double dPercent = 0.05;
  // Zero means that no explicit step is set. Load writes this zero on purpose when the stream
  // carries a percentage, so that an earlier step does not stay in force.
  double dExplicitStep = 0;
};

// Takes the snapshot that cloning, assigning, saving and comparing share, so that they agree on
// what counts as a setting. A field that its getter leaves unwritten keeps its default from
// CSettings.
inline CSettings SettingsOf(CGeoPolycurve& densifier) {
  CSettings s;
  densifier.GetSpecialGeolineType(&s.eKind);
  densifier.UsingPercent(&s.bUsePercent);
  densifier.GetMaxPercent(&s.dPercent);
  // Not the step in force: once measured, that may be derived from the
  // percentage, and an explicit step of the same length is still a setting.
  s.dExplicitStep = densifier.ExplicitStep();
  return s;
}

}  // namespace oxgeopoly

// A method the twins refuse, whatever its arguments.
#define OX_GEO_NOTIMPL(name) \
  OX_GEO_METHOD(name) { oxgeopoly::Raise(E_NOTIMPL); }

// Traits name what differs between the twins: classes, interfaces, the
// densifier and the identity constants.
template <class Derived, class Traits, class... ExtraBases>
class ATL_NO_VTABLE CGeoPolycurveImpl : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<Derived, Traits::pclsid>,
                                        public IClassIDImpl<Traits::pclsid>,
                                        public ISupportErrorInfo,
                                        public Traits::OwnInterface,
                                        public IClone,
                                        public IConstructCurve,
                                        public IGeometry2,
                                        public IGeometryCollection,
                                        public IHitTest,
                                        public IPersistStream,
                                        public IPointCollection,
                                        public IProximityOperator,
                                        public ISegmentCollection,
                                        public ISpatialIndex,
                                        public ITopologicalOperator2,
                                        public ITransform2D,
                                        public ExtraBases... {
 protected:
  using BaseGeometry = typename Traits::BaseGeometry;  // IPolygon or IPolyline
  using OwnInterface = typename Traits::OwnInterface;
  using Densifier = typename Traits::Densifier;

 public:
  CGeoPolycurveImpl() {
    // The platform's alternative topological operators stay off for the
    // geometries this library hands out; nothing of the environment is kept.
    CComPtr<IGeometryEnvironment3> ccpiEnv;
    // A constructor has no HRESULT to return, so a failed creation is passed over and the object
    // is still made. The pointer is tested as well as the result, because it is dereferenced in
    // the next step.
    if (SUCCEEDED(CoCreateInstance(CLSID_GeometryEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IGeometryEnvironment3), reinterpret_cast<void**>(&ccpiEnv))) &&
        ccpiEnv)
      ccpiEnv->put_UseAlternativeTopoOps(VARIANT_FALSE);
  }

  // ATL calls this once the whole object has been constructed. The work cannot move into the
  // constructor: DropCache calls into Derived, whose members do not exist yet while this base
  // class is being constructed.
  HRESULT FinalConstruct() {
    // Loaded ahead of the guarded body, so the prefix is in place before anything in the body can
    // raise.
    Traits::LoadErrorPrefix(m_sError);
    OX_GEO_METHOD(L"FinalConstruct") {
      m_pcDensifier.reset();
      m_pcDensifier = std::make_unique<Densifier>();
      if (!m_pcDensifier) oxgeopoly::Raise(E_FAIL);
      DropCache();
      m_dVersion = Traits::dVersion;
      return S_OK;
    };
  }

  // ATL calls this while Derived is still whole, so DropCache may still reach DropOwnCache. The
  // cached interface pointers are let go here rather than left to the member destructors.
  void FinalRelease() {
    m_pcDensifier.reset();
    DropCache();
  }

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override {
    // Entries of the list may be null and are skipped; riid is compared with the others by value.
    for (const IID* piid : Traits::ErrorInfoInterfaces())
      if (piid != nullptr && InlineIsEqualGUID(riid, *piid)) return S_OK;
    // S_FALSE is the COM answer for an interface without rich error information; it is not a
    // failure.
    return S_FALSE;
  }

  // ---------------------------------------------------------------------
  // The own interface: settings and geometries.

  STDMETHOD(get_MaxStepSize)(double* pdMaxStepSize) override {
    // Answers the step in force, which after a measurement may be one derived from the percentage.
    // Code that needs the caller's own setting has to use SettingsOf, which reads the explicit
    // step instead. No build is started here.
    OX_GEO_METHOD(L"get_MaxStepSize") {
      oxgeopoly::CheckPointer(pdMaxStepSize);
      // The comma discards the densifier's own success code, so the caller sees S_OK for every
      // success. The same idiom returns from many of the short branches below.
      return oxgeopoly::Check(m_pcDensifier->GetMaxStepSize(pdMaxStepSize)), S_OK;
    };
  }
  // The sign is dropped, so -500 and 500 both store a step of 500. Zero takes the explicit step
  // away, which is how Load and ApplyTo use it.
  STDMETHOD(put_MaxStepSize)(double dMaxStepSize) override {
    OX_GEO_METHOD(L"put_MaxStepSize") {
      m_pcDensifier->SetMaxStepSize(dMaxStepSize < 0 ? -dMaxStepSize : dMaxStepSize);
      // The cached geometry was built with the old step. Without this, reads would go on answering
      // from it, because Build returns at once while a cache exists.
      DropCache();
      return S_OK;
    };
  }
  STDMETHOD(get_SpecialGeolineType)(tovelSGType* peSGType) override {
    OX_GEO_METHOD(L"get_SpecialGeolineType") {
      oxgeopoly::CheckPointer(peSGType);
      oxgeopoly::Check(m_pcDensifier->GetSpecialGeolineType(peSGType));
      return S_OK;
    };
  }
  STDMETHOD(put_SpecialGeolineType)(tovelSGType eSGType) override {
    OX_GEO_METHOD(L"put_SpecialGeolineType") {
      // Checked before the cache is dropped: when the densifier refuses the kind, the cache still
      // matches the unchanged settings and stays usable.
      oxgeopoly::Check(m_pcDensifier->SetSpecialGeolineType(eSGType));
      DropCache();
      return S_OK;
    };
  }
  STDMETHOD(get_BaseSpatialReference)(ISpatialReference** ppiSpatialReference) override {
    OX_GEO_METHOD(L"get_BaseSpatialReference") {
      oxgeopoly::CheckPointer(ppiSpatialReference);
      oxgeopoly::Check(m_pcDensifier->GetBaseSpatialRef(ppiSpatialReference));
      return S_OK;
    };
  }
  // Null is refused, so a reference can be replaced through this method but not removed. ApplyTo
  // goes through here too, which makes a spatial reference a precondition for cloning and
  // assigning.
  STDMETHOD(putref_BaseSpatialReference)(ISpatialReference* piSpatialReference) override {
    OX_GEO_METHOD(L"putref_BaseSpatialReference") {
      oxgeopoly::CheckPointer(piSpatialReference);
      oxgeopoly::Check(m_pcDensifier->SetBaseSpatialRef(piSpatialReference));
      DropCache();
      return S_OK;
    };
  }
  STDMETHOD(get_MaxPercent)(double* pdMaxPercent) override {
    OX_GEO_METHOD(L"get_MaxPercent") {
      oxgeopoly::CheckPointer(pdMaxPercent);
      oxgeopoly::Check(m_pcDensifier->GetMaxPercent(pdMaxPercent));
      DropCache();
      return S_OK;
    };
  }
  STDMETHOD(put_MaxPercent)(double dMaxPercent) override {
    OX_GEO_METHOD(L"put_MaxPercent") {
      m_pcDensifier->SetMaxPercent(dMaxPercent);
      DropCache();
      return S_OK;
    };
  }
  STDMETHOD(get_UsePercent)(VARIANT_BOOL* pbUsePercent) override {
    OX_GEO_METHOD(L"get_UsePercent") {
      oxgeopoly::CheckPointer(pbUsePercent);
      bool bOn = false;
      // Read into a plain bool first, because the densifier does not deal in VARIANT_BOOL, where
      // true is -1 and not 1.
      oxgeopoly::Check(m_pcDensifier->UsingPercent(&bOn));
      *pbUsePercent = bOn ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
  }
  STDMETHOD(put_UsePercent)(VARIANT_BOOL bUsePercent) override {
    OX_GEO_METHOD(L"put_UsePercent") {
      // Any true value switches percentages on, as for every VARIANT_BOOL.
      m_pcDensifier->UsePercent(bUsePercent != VARIANT_FALSE);
      DropCache();
      return S_OK;
    };
  }

  // ---------------------------------------------------------------------
  // IGeometry, IGeometry2

  STDMETHOD(get_GeometryType)(veskGeometryType* ShapeType) override {
    // This is the class's own type code, the one IsPeer looks for to recognise a geometry of the
    // same class. PutBase, in contrast, takes only the platform's polyline and polygon codes.
    OX_GEO_METHOD(L"get_GeometryType") {
      oxgeopoly::CheckPointer(ShapeType);
      *ShapeType = static_cast<veskGeometryType>(Traits::nTypeCode);
      return S_OK;
    };
  }
  STDMETHOD(get_Dimension)(veskGeometryDimension* Dimension) override {
    OX_GEO_METHOD(L"get_Dimension") {
      oxgeopoly::CheckPointer(Dimension);
      *Dimension = Traits::eDimension;
      return S_OK;
    };
  }
  STDMETHOD(get_SpatialReference)(ISpatialReference** spatialRef) override {
    OX_GEO_METHOD(L"get_SpatialReference") {
      oxgeopoly::CheckPointer(spatialRef);
      // This is the reference of the enhanced geometry and needs a build; get_BaseSpatialReference
      // asks the densifier and needs none.
      return Forward(m_ccpiGeometry, [&] { return m_ccpiGeometry->get_SpatialReference(spatialRef); });
    };
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference*) override { OX_GEO_NOTIMPL(L"putref_SpatialReference"); }
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) override {
    OX_GEO_METHOD(L"get_IsEmpty") {
      oxgeopoly::CheckPointer(IsEmpty);
      // Sent straight on, without IsEmptyGeometry: the enhanced geometry gives the answer, whether
      // empty or not.
      return Forward(m_ccpiGeometry, [&] { return m_ccpiGeometry->get_IsEmpty(IsEmpty); });
    };
  }
  STDMETHOD(SetEmpty)() override { OX_GEO_NOTIMPL(L"SetEmpty"); }
  STDMETHOD(QueryEnvelope)(IEnvelope* outEnvelope) override {
    OX_GEO_METHOD(L"QueryEnvelope") {
      oxgeopoly::CheckPointer(outEnvelope);
      return Forward(m_ccpiGeometry, [&] { return m_ccpiGeometry->QueryEnvelope(outEnvelope); });
    };
  }
  STDMETHOD(get_Envelope)(IEnvelope** newEnvelope) override {
    OX_GEO_METHOD(L"get_Envelope") {
      oxgeopoly::CheckPointer(newEnvelope, E_INVALIDARG);
      // For a polyline the output is nulled before the build can fail, so the caller finds null
      // after an error. For a polygon the output is left as it came until the platform writes it.
      if (!Traits::bPolygon) *newEnvelope = nullptr;
      return Forward(m_ccpiGeometry, [&] { return m_ccpiGeometry->get_Envelope(newEnvelope); });
    };
  }
  STDMETHOD(Project)(ISpatialReference* newReferenceSystem) override {
    OX_GEO_METHOD(L"Project") {
      oxgeopoly::CheckPointer(newReferenceSystem);
      // Projects the base geometry and not the densified one. The next build then computes the
      // points between the projected vertices anew, instead of carrying along points computed for
      // the old coordinates.
      return ThroughBase<IGeometry>([&](IGeometry* p) { return p->Project(newReferenceSystem); });
    };
  }
  STDMETHOD(SnapToSpatialReference)() override { OX_GEO_NOTIMPL(L"SnapToSpatialReference"); }
  STDMETHOD(GeoNormalize)() override { OX_GEO_NOTIMPL(L"GeoNormalize"); }
  STDMETHOD(GeoNormalizeFromLongitude)(double) override { OX_GEO_NOTIMPL(L"GeoNormalizeFromLongitude"); }
  STDMETHOD(ProjectEx)
  (ISpatialReference*, veskTransformDirection, IGeoTransformation*, VARIANT_BOOL, double, double) override {
    OX_GEO_NOTIMPL(L"ProjectEx");
  }

  // ---------------------------------------------------------------------
  // ICurve (through IPolycurve and the polygon's or polyline's interfaces)

  STDMETHOD(get_Length)(double* Length) override {
    OX_GEO_METHOD(L"get_Length") {
      oxgeopoly::CheckPointer(Length);
      // Must come before the distance is read, since the densifier measures its edges during a
      // build. With a cache in place this costs nothing and the earlier measurement answers.
      Build();
      // A length cannot be negative, so -1 marks the case that nothing was measured. The caller's
      // variable is written only after that case has been ruled out.
      double dTotal = -1;
      oxgeopoly::Check(m_pcDensifier->GetTotalDistance(&dTotal));
      // A build always measures; no measurement means no base geometry.
      if (dTotal < 0) oxgeopoly::Raise(E_FAIL);
      *Length = dTotal;
      return S_OK;
    };
  }
  STDMETHOD(get_FromPoint)(IPoint**) override { OX_GEO_NOTIMPL(L"get_FromPoint"); }
  STDMETHOD(put_FromPoint)(IPoint*) override { OX_GEO_NOTIMPL(L"put_FromPoint"); }
  STDMETHOD(QueryFromPoint)(IPoint*) override { OX_GEO_NOTIMPL(L"QueryFromPoint"); }
  STDMETHOD(get_ToPoint)(IPoint**) override { OX_GEO_NOTIMPL(L"get_ToPoint"); }
  STDMETHOD(put_ToPoint)(IPoint*) override { OX_GEO_NOTIMPL(L"put_ToPoint"); }
  STDMETHOD(QueryToPoint)(IPoint*) override { OX_GEO_NOTIMPL(L"QueryToPoint"); }
  STDMETHOD(QueryPoint)(veskSegmentExtension, double, VARIANT_BOOL, IPoint*) override { OX_GEO_NOTIMPL(L"QueryPoint"); }
  STDMETHOD(QueryPointAndDistance)
  (veskSegmentExtension, IPoint*, VARIANT_BOOL, IPoint*, double*, double*, VARIANT_BOOL*) override {
    OX_GEO_NOTIMPL(L"QueryPointAndDistance");
  }
  STDMETHOD(QueryTangent)(veskSegmentExtension, double, VARIANT_BOOL, double, ILine*) override {
    OX_GEO_NOTIMPL(L"QueryTangent");
  }
  STDMETHOD(QueryNormal)(veskSegmentExtension, double, VARIANT_BOOL, double, ILine*) override {
    OX_GEO_NOTIMPL(L"QueryNormal");
  }
  STDMETHOD(GetSubcurve)(double, double, VARIANT_BOOL, ICurve**) override { OX_GEO_NOTIMPL(L"GetSubcurve"); }
  STDMETHOD(ReverseOrientation)() override { OX_GEO_NOTIMPL(L"ReverseOrientation"); }
  STDMETHOD(get_IsClosed)(VARIANT_BOOL* IsClosed) override {
    OX_GEO_METHOD(L"get_IsClosed") {
      oxgeopoly::CheckPointer(IsClosed);
      // A polygon is closed by definition, so it answers without a build and even when empty. A
      // polyline has to be asked, because it may or may not end where it starts.
      if (Traits::bPolygon) {
        *IsClosed = VARIANT_TRUE;
        return S_OK;
      }
      return Forward(m_ccpiCurve, [&] { return m_ccpiCurve->get_IsClosed(IsClosed); });
    };
  }

  // ---------------------------------------------------------------------
  // IPolycurve

  STDMETHOD(Densify)(double maxSegmentLength, double /*maxDeviation*/) override {
    OX_GEO_METHOD(L"Densify") {
      // Read before, whether the build was kept or handed over: either way
      // the caller has seen an enhanced geometry, and it is built anew now.
      const bool bPreviouslyComputed = m_ccpiPolycurve != nullptr || m_bHandedOver;
      // From here on the step is a stored setting, as if the caller had used put_MaxStepSize, and
      // the cache and the handed-over mark are gone. The maximum deviation is not used.
      // Densify(1000) on an object nobody has read stores 1000 and ends there; the first later
      // read builds with it.
      oxgeopoly::Check(this->put_MaxStepSize(maxSegmentLength));
      if (bPreviouslyComputed) {
        Build();
        // Tells the fresh enhanced geometry that its parts have changed. It goes through
        // GeometriesChanged, which finds the cache just built and does not build again.
        oxgeopoly::Check(this->GeometriesChanged());
      }
      return S_OK;
    };
  }
  STDMETHOD(Generalize)(double) override { OX_GEO_NOTIMPL(L"Generalize"); }
  STDMETHOD(Weed)(double) override { OX_GEO_NOTIMPL(L"Weed"); }
  STDMETHOD(Smooth)(double) override { OX_GEO_NOTIMPL(L"Smooth"); }
  STDMETHOD(SplitAtPoint)(IPoint*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*) override {
    OX_GEO_NOTIMPL(L"SplitAtPoint");
  }
  STDMETHOD(SplitAtDistance)(double, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*) override {
    OX_GEO_NOTIMPL(L"SplitAtDistance");
  }

  // ---------------------------------------------------------------------
  // IConstructCurve, IHitTest, ISpatialIndex

  STDMETHOD(ConstructOffset)(ICurve*, double, VARIANT*, VARIANT*) override { OX_GEO_NOTIMPL(L"ConstructOffset"); }
  STDMETHOD(ConstructKoch)(IPoint*, IPoint*, LONG) override { OX_GEO_NOTIMPL(L"ConstructKoch"); }
  STDMETHOD(ConstructExtended)(ICurve*, ICurve*, LONG, VARIANT_BOOL*) override { OX_GEO_NOTIMPL(L"ConstructExtended"); }
  STDMETHOD(HitTest)
  (IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart, IPoint* hitPoint, double* hitDistance,
   LONG* hitPartIndex, LONG* hitSegmentIndex, VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) override {
    OX_GEO_METHOD(L"HitTest") {
      // No argument is checked and an empty geometry is not treated apart: the platform's answer
      // stands. The part and segment indexes that come back count within the enhanced geometry, so
      // a segment index is no index into the caller's original segments.
      return Forward(m_ccpiHitTest, [&] {
        return m_ccpiHitTest->HitTest(QueryPoint, searchRadius, geometryPart, hitPoint, hitDistance, hitPartIndex,
                                      hitSegmentIndex, bRightSide, bHit);
      });
    };
  }
  STDMETHOD(put_AllowIndexing)(VARIANT_BOOL) override { OX_GEO_NOTIMPL(L"put_AllowIndexing"); }
  STDMETHOD(get_AllowIndexing)(VARIANT_BOOL*) override { OX_GEO_NOTIMPL(L"get_AllowIndexing"); }
  STDMETHOD(Invalidate)() override { OX_GEO_NOTIMPL(L"Invalidate"); }

  // ---------------------------------------------------------------------
  // IPointCollection: reads of the enhanced geometry; no edits.

  STDMETHOD(get_PointCount)(LONG* cPoints) override {
    OX_GEO_METHOD(L"get_PointCount") {
      oxgeopoly::CheckPointer(cPoints);
      // Counts the vertices of the enhanced geometry, including those added by densification. The
      // number can change with the step, the percentage or the kind of line, so an index kept
      // across such a change may mean another point.
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->get_PointCount(cPoints); });
    };
  }
  STDMETHOD(get_Point)(LONG i, IPoint** Point) override {
    OX_GEO_METHOD(L"get_Point") {
      oxgeopoly::CheckPointer(Point);
      // An empty geometry gives null with S_OK for every index, so callers must test the pointer
      // and not just the result. The test has already built the cache; the Build inside Forward
      // then returns at once.
      if (IsEmptyGeometry()) return *Point = nullptr, S_OK;
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->get_Point(i, Point); });
    };
  }
  STDMETHOD(AddPoint)(IPoint*, VARIANT*, VARIANT*) override { OX_GEO_NOTIMPL(L"AddPoint"); }
  STDMETHOD(UpdatePoint)(LONG, IPoint*) override { OX_GEO_NOTIMPL(L"UpdatePoint"); }
  STDMETHOD(QueryPoints)(LONG Index, LONG Count, IPoint** Points) override {
    OX_GEO_METHOD(L"QueryPoints") {
      oxgeopoly::CheckPointer(Points);
      if (IsEmptyGeometry()) {
        // When the geometry is empty only the first slot is written. With a Count of 3, Points[0]
        // becomes null while Points[1] and Points[2] keep what the caller had in them; with a
        // Count of 0 nothing is touched, as there may be no slot at all.
        if (Count >= 1) Points[0] = nullptr;
        return S_OK;
      }
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->QueryPoints(Index, Count, Points); });
    };
  }
  STDMETHOD(InsertPoints)(LONG, LONG, IPoint**) override { OX_GEO_NOTIMPL(L"InsertPoints"); }
  STDMETHOD(InsertPointCollection)(LONG, IPointCollection*) override { OX_GEO_NOTIMPL(L"InsertPointCollection"); }
  STDMETHOD(AddPoints)(LONG, IPoint**) override { OX_GEO_NOTIMPL(L"AddPoints"); }
  STDMETHOD(AddPointCollection)(IPointCollection*) override { OX_GEO_NOTIMPL(L"AddPointCollection"); }
  STDMETHOD(SetPoints)(LONG, IPoint**) override { OX_GEO_NOTIMPL(L"SetPoints"); }
  STDMETHOD(SetPointCollection)(IPointCollection*) override { OX_GEO_NOTIMPL(L"SetPointCollection"); }
  STDMETHOD(RemovePoints)(LONG, LONG) override { OX_GEO_NOTIMPL(L"RemovePoints"); }
  STDMETHOD(get_EnumVertices)(IEnumVertex** newVertexEnumerator) override {
    OX_GEO_METHOD(L"get_EnumVertices") {
      oxgeopoly::CheckPointer(newVertexEnumerator);
      if (IsEmptyGeometry()) return *newVertexEnumerator = nullptr, S_OK;
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->get_EnumVertices(newVertexEnumerator); });
    };
  }
  STDMETHOD(AddWKSPoints)(LONG, WKSPoint*) override { OX_GEO_NOTIMPL(L"AddWKSPoints"); }
  STDMETHOD(SetWKSPoints)(LONG, WKSPoint*) override { OX_GEO_NOTIMPL(L"SetWKSPoints"); }
  STDMETHOD(QueryWKSPoints)(LONG Index, LONG Count, WKSPoint* pointStructures) override {
    OX_GEO_METHOD(L"QueryWKSPoints") {
      oxgeopoly::CheckPointer(pointStructures);
      // A WKSPoint is a plain structure with no null to stand for a missing point, so an empty
      // geometry is an error here, unlike in QueryPoints.
      if (IsEmptyGeometry()) oxgeopoly::Raise(E_FAIL);
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->QueryWKSPoints(Index, Count, pointStructures); });
    };
  }
  STDMETHOD(InsertWKSPoints)(LONG, LONG, WKSPoint*) override { OX_GEO_NOTIMPL(L"InsertWKSPoints"); }
  STDMETHOD(ReplacePoints)(LONG, LONG, LONG, IPoint**) override { OX_GEO_NOTIMPL(L"ReplacePoints"); }
  STDMETHOD(ReplacePointCollection)(LONG, LONG, IPointCollection*) override {
    OX_GEO_NOTIMPL(L"ReplacePointCollection");
  }
  // This is the indexed lookup of IPointCollection. The overload with four parameters further up
  // belongs to ICurve and is refused.
  STDMETHOD(QueryPoint)(LONG Index, IPoint* Point) override {
    OX_GEO_METHOD(L"QueryPoint") {
      oxgeopoly::CheckPointer(Point);
      // The caller owns the point, so it is emptied in place and not replaced.
      if (IsEmptyGeometry()) return oxgeopoly::Check(Point->SetEmpty()), S_OK;
      return Forward(m_ccpiPointCol, [&] { return m_ccpiPointCol->QueryPoint(Index, Point); });
    };
  }

  // ---------------------------------------------------------------------
  // ISegmentCollection: reads of the enhanced geometry; no edits.

  STDMETHOD(get_SegmentCount)(LONG* cSegments) override {
    OX_GEO_METHOD(L"get_SegmentCount") {
      oxgeopoly::CheckPointer(cSegments);
      // Answered here without asking the segment interface; the emptiness test itself still needs
      // a build.
      if (IsEmptyGeometry()) return *cSegments = 0, S_OK;
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->get_SegmentCount(cSegments); });
    };
  }
  STDMETHOD(get_Segment)(LONG i, ISegment** Segment) override {
    OX_GEO_METHOD(L"get_Segment") {
      oxgeopoly::CheckPointer(Segment);
      if (IsEmptyGeometry()) return *Segment = nullptr, S_OK;
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->get_Segment(i, Segment); });
    };
  }
  STDMETHOD(AddSegment)(ISegment*, VARIANT*, VARIANT*) override { OX_GEO_NOTIMPL(L"AddSegment"); }
  STDMETHOD(QuerySegments)(LONG Index, LONG Count, ISegment** segments) override {
    OX_GEO_METHOD(L"QuerySegments") {
      oxgeopoly::CheckPointer(segments);
      if (IsEmptyGeometry()) {
        // As in QueryPoints, only the first slot is nulled, and none when Count is below 1.
        if (Count >= 1) segments[0] = nullptr;
        return S_OK;
      }
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->QuerySegments(Index, Count, segments); });
    };
  }
  STDMETHOD(AddSegments)(LONG, ISegment**) override { OX_GEO_NOTIMPL(L"AddSegments"); }
  STDMETHOD(AddSegmentCollection)(ISegmentCollection*) override { OX_GEO_NOTIMPL(L"AddSegmentCollection"); }
  STDMETHOD(InsertSegments)(LONG, LONG, ISegment**) override { OX_GEO_NOTIMPL(L"InsertSegments"); }
  STDMETHOD(InsertSegmentCollection)(LONG, ISegmentCollection*) override { OX_GEO_NOTIMPL(L"InsertSegmentCollection"); }
  STDMETHOD(InsertSegmentCollectionEx)(LONG, LONG, LONG, ISegmentCollection*) override {
    OX_GEO_NOTIMPL(L"InsertSegmentCollectionEx");
  }
  STDMETHOD(ReplaceSegments)(LONG, LONG, LONG, ISegment**) override { OX_GEO_NOTIMPL(L"ReplaceSegments"); }
  STDMETHOD(ReplaceSegmentCollection)(LONG, LONG, ISegmentCollection*) override {
    OX_GEO_NOTIMPL(L"ReplaceSegmentCollection");
  }
  STDMETHOD(RemoveSegments)(LONG, LONG, VARIANT_BOOL) override { OX_GEO_NOTIMPL(L"RemoveSegments"); }
  STDMETHOD(SetCircle)(IPoint*, double) override { OX_GEO_NOTIMPL(L"SetCircle"); }
  STDMETHOD(SetRectangle)(IEnvelope*) override { OX_GEO_NOTIMPL(L"SetRectangle"); }
  STDMETHOD(SetSegments)(LONG, ISegment**) override { OX_GEO_NOTIMPL(L"SetSegments"); }
  STDMETHOD(SetSegmentCollection)(ISegmentCollection*) override { OX_GEO_NOTIMPL(L"SetSegmentCollection"); }
  STDMETHOD(get_EnumSegments)(IEnumSegment** newSegmentEnumerator) override {
    OX_GEO_METHOD(L"get_EnumSegments") {
      oxgeopoly::CheckPointer(newSegmentEnumerator);
      if (IsEmptyGeometry()) return *newSegmentEnumerator = nullptr, S_OK;
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->get_EnumSegments(newSegmentEnumerator); });
    };
  }
  STDMETHOD(get_EnumCurve)(IEnumCurve** newCurveEnumerator) override {
    OX_GEO_METHOD(L"get_EnumCurve") {
      oxgeopoly::CheckPointer(newCurveEnumerator);
      if (IsEmptyGeometry()) return *newCurveEnumerator = nullptr, S_OK;
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->get_EnumCurve(newCurveEnumerator); });
    };
  }
  STDMETHOD(HasNonLinearSegments)(VARIANT_BOOL* nonLinearSegments) override {
    OX_GEO_METHOD(L"HasNonLinearSegments") {
      // The answer is constant: every segment is reported as linear, with no build and no look at
      // the geometry, so it also holds for an empty one.
      oxgeopoly::CheckPointer(nonLinearSegments);
      *nonLinearSegments = VARIANT_FALSE;
      return S_OK;
    };
  }
  STDMETHOD(get_IndexedEnumSegments)(IGeometry* QueryGeometry, IEnumSegment** newIndexedSegmentEnumerator) override {
    OX_GEO_METHOD(L"get_IndexedEnumSegments") {
      // Both arguments are checked before the emptiness test, so a null argument is reported even
      // when the geometry is empty. The two have different codes: E_INVALIDARG for the input and
      // the helper's default for the output.
      oxgeopoly::CheckPointer(QueryGeometry, E_INVALIDARG);
      oxgeopoly::CheckPointer(newIndexedSegmentEnumerator);
      if (IsEmptyGeometry()) return *newIndexedSegmentEnumerator = nullptr, S_OK;
      return Forward(m_ccpiSegmentCol, [&] {
        return m_ccpiSegmentCol->get_IndexedEnumSegments(QueryGeometry, newIndexedSegmentEnumerator);
      });
    };
  }
  STDMETHOD(SynchronizeEmptyAttributes)() override { OX_GEO_NOTIMPL(L"SynchronizeEmptyAttributes"); }
  STDMETHOD(SegmentsChanged)() override {
    OX_GEO_METHOD(L"SegmentsChanged") {
      // An empty geometry has no segments to report as changed, so this succeeds without a call.
      if (IsEmptyGeometry()) return S_OK;
      return Forward(m_ccpiSegmentCol, [&] { return m_ccpiSegmentCol->SegmentsChanged(); });
    };
  }

  // ---------------------------------------------------------------------
  // IGeometryCollection: reads of the enhanced parts, edits through the base.

  STDMETHOD(get_GeometryCount)(LONG* cParts) override {
    OX_GEO_METHOD(L"get_GeometryCount") {
      oxgeopoly::CheckPointer(cParts, E_INVALIDARG);
      if (IsEmptyGeometry()) return *cParts = 0, S_OK;
      return Forward(m_ccpiGeometryCol, [&] { return m_ccpiGeometryCol->get_GeometryCount(cParts); });
    };
  }
  STDMETHOD(get_Geometry)(LONG Index, IGeometry** outPart) override {
    OX_GEO_METHOD(L"get_Geometry") {
      oxgeopoly::CheckPointer(outPart);
      // There is no branch for an empty geometry here, so the enhanced geometry decides what an
      // index without a part gives. That differs from get_Point and get_Segment, which answer
      // null.
      return Forward(m_ccpiGeometryCol, [&] { return m_ccpiGeometryCol->get_Geometry(Index, outPart); });
    };
  }
  STDMETHOD(AddGeometry)(IGeometry* inGeometry, VARIANT* before, VARIANT* after) override {
    OX_GEO_METHOD(L"AddGeometry") {
      oxgeopoly::CheckPointer(inGeometry, E_INVALIDARG);
      // The part is added to the base geometry, not to the cached enhanced one. The next read
      // therefore builds again and densifies the new part with the present settings. The other
      // edits of this group work the same way.
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->AddGeometry(inGeometry, before, after); });
    };
  }
  STDMETHOD(QueryGeometries)(LONG Index, LONG Count, IGeometry** geometries) override {
    OX_GEO_METHOD(L"QueryGeometries") {
      oxgeopoly::CheckPointer(geometries);
      return Forward(m_ccpiGeometryCol, [&] { return m_ccpiGeometryCol->QueryGeometries(Index, Count, geometries); });
    };
  }
  STDMETHOD(AddGeometries)(LONG Count, IGeometry** newGeometries) override {
    OX_GEO_METHOD(L"AddGeometries") {
      oxgeopoly::CheckPointer(newGeometries);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->AddGeometries(Count, newGeometries); });
    };
  }
  STDMETHOD(AddGeometryCollection)(IGeometryCollection* newGeometries) override {
    OX_GEO_METHOD(L"AddGeometryCollection") {
      oxgeopoly::CheckPointer(newGeometries, E_INVALIDARG);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->AddGeometryCollection(newGeometries); });
    };
  }
  STDMETHOD(InsertGeometries)(LONG Index, LONG Count, IGeometry** newGeometries) override {
    OX_GEO_METHOD(L"InsertGeometries") {
      oxgeopoly::CheckPointer(newGeometries);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->InsertGeometries(Index, Count, newGeometries); });
    };
  }
  STDMETHOD(InsertGeometryCollection)(LONG Index, IGeometryCollection* newGeometries) override {
    OX_GEO_METHOD(L"InsertGeometryCollection") {
      oxgeopoly::CheckPointer(newGeometries, E_INVALIDARG);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->InsertGeometryCollection(Index, newGeometries); });
    };
  }
  STDMETHOD(SetGeometries)(LONG Count, IGeometry** newGeometries) override {
    OX_GEO_METHOD(L"SetGeometries") {
      oxgeopoly::CheckPointer(newGeometries);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->SetGeometries(Count, newGeometries); });
    };
  }
  STDMETHOD(SetGeometryCollection)(IGeometryCollection* newParts) override {
    OX_GEO_METHOD(L"SetGeometryCollection") {
      oxgeopoly::CheckPointer(newParts, E_INVALIDARG);
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->SetGeometryCollection(newParts); });
    };
  }
  // There is no pointer to check here; Index and Count go to the base geometry's collection, which
  // judges whether they are in range.
  STDMETHOD(RemoveGeometries)(LONG Index, LONG Count) override {
    OX_GEO_METHOD(L"RemoveGeometries") {
      return ThroughBase<IGeometryCollection>(
          [&](IGeometryCollection* p) { return p->RemoveGeometries(Index, Count); });
    };
  }
  // Only passes the notice on to the enhanced geometry. It does not drop the cache, so it cannot
  // be used to force a new build.
  STDMETHOD(GeometriesChanged)() override {
    OX_GEO_METHOD(L"GeometriesChanged") {
      return Forward(m_ccpiGeometryCol, [&] { return m_ccpiGeometryCol->GeometriesChanged(); });
    };
  }

  // ---------------------------------------------------------------------
  // ITransform2D: through the base, arguments unchanged.

  STDMETHOD(Move)(double dx, double dy) override {
    OX_GEO_METHOD(L"Move") {
      // The vertices of the base geometry are shifted and the lines between them are computed
      // again on the next build. The result can differ from shifting the densified line, since the
      // course of a geodesic depends on where its ends lie. This holds for the other
      // transformations too.
      return ThroughBase<ITransform2D>([&](ITransform2D* p) { return p->Move(dx, dy); });
    };
  }
  STDMETHOD(MoveVector)(ILine* piLine) override {
    OX_GEO_METHOD(L"MoveVector") {
      oxgeopoly::CheckPointer(piLine, E_INVALIDARG);
      return ThroughBase<ITransform2D>([&](ITransform2D* p) { return p->MoveVector(piLine); });
    };
  }
  STDMETHOD(Scale)(IPoint* piOrigin, double dScaleX, double dScaleY) override {
    OX_GEO_METHOD(L"Scale") {
      oxgeopoly::CheckPointer(piOrigin, E_INVALIDARG);
      return ThroughBase<ITransform2D>([&](ITransform2D* p) { return p->Scale(piOrigin, dScaleX, dScaleY); });
    };
  }
  STDMETHOD(Rotate)(IPoint* piOrigin, double dRotationRadiansCCW) override {
    OX_GEO_METHOD(L"Rotate") {
      oxgeopoly::CheckPointer(piOrigin, E_INVALIDARG);
      // The angle is handed on in radians, counterclockwise, and turns the base vertices in the
      // plane of their coordinates.
      return ThroughBase<ITransform2D>([&](ITransform2D* p) { return p->Rotate(piOrigin, dRotationRadiansCCW); });
    };
  }
  STDMETHOD(Transform)(veskTransformDirection eDirection, ITransformation* piTransformation) override {
    OX_GEO_METHOD(L"Transform") {
      oxgeopoly::CheckPointer(piTransformation, E_INVALIDARG);
      return ThroughBase<ITransform2D>([&](ITransform2D* p) { return p->Transform(eDirection, piTransformation); });
    };
  }

  // ---------------------------------------------------------------------
  // ITopologicalOperator, ITopologicalOperator2

  STDMETHOD(get_IsSimple)(VARIANT_BOOL* IsSimple) override {
    OX_GEO_METHOD(L"get_IsSimple") {
      oxgeopoly::CheckPointer(IsSimple);
      // An empty geometry counts as simple, so nothing has to be examined.
      if (IsEmptyGeometry()) return *IsSimple = VARIANT_TRUE, S_OK;
      return Forward(m_ccpiTopoOper, [&] { return m_ccpiTopoOper->get_IsSimple(IsSimple); });
    };
  }
  STDMETHOD(get_IsKnownSimple)(VARIANT_BOOL* IsKnownSimple) override {
    OX_GEO_METHOD(L"get_IsKnownSimple") {
      oxgeopoly::CheckPointer(IsKnownSimple);
      if (IsEmptyGeometry()) return *IsKnownSimple = VARIANT_TRUE, S_OK;
      return Forward(m_ccpiTopoOper, [&] { return m_ccpiTopoOper->get_IsKnownSimple(IsKnownSimple); });
    };
  }
  STDMETHOD(Simplify)() override {
    OX_GEO_METHOD(L"Simplify") {
      if (IsEmptyGeometry()) return S_OK;
      // This changes the cached enhanced geometry and not the base. All cached pointers lead to
      // that one object, so later reads see the simplified form until a setting or the base
      // changes and DropCache discards it. Clone and Save carry the base geometry and so do not
      // carry the simplification.
      return Forward(m_ccpiTopoOper, [&] { return m_ccpiTopoOper->Simplify(); });
    };
  }
  STDMETHOD(Buffer)(double Distance, IGeometry** outBuffer) override {
    OX_GEO_METHOD(L"Buffer") {
      // Tested before the output pointer, so a polyline refuses with E_NOTIMPL even when outBuffer
      // is null. A buffer is an area, which the polyline class could not take as its base
      // geometry.
      if (!Traits::bPolygon) oxgeopoly::Raise(E_NOTIMPL);
      oxgeopoly::CheckPointer(outBuffer);
      // Distance is applied by the planar operator to the base geometry, so it is in the units of
      // the base coordinates and not a length along the ground.
      return OperateOnBaseOfClone(outBuffer,
                                  [&](ITopologicalOperator* p, IGeometry** r) { return p->Buffer(Distance, r); });
    };
  }
  STDMETHOD(ConvexHull)(IGeometry** outHull) override {
    OX_GEO_METHOD(L"ConvexHull") {
      // The same limit as for Buffer: the hull has to fit the base geometry of this class, which
      // only the polygon's can be relied on to do.
      if (!Traits::bPolygon) oxgeopoly::Raise(E_NOTIMPL);
      oxgeopoly::CheckPointer(outHull);
      return OperateOnBaseOfClone(outHull, [&](ITopologicalOperator* p, IGeometry** r) { return p->ConvexHull(r); });
    };
  }
  STDMETHOD(Intersect)(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) override {
    OX_GEO_METHOD(L"Intersect") {
      oxgeopoly::CheckPointer(other, E_INVALIDARG);
      oxgeopoly::CheckPointer(intersection);
      // An empty operand leaves nothing in common, so the result is an empty platform geometry of
      // the class that fits the requested dimension: 0 gives a multipoint, 1 a polyline, 2 a
      // polygon. The other geometry is not consulted.
      if (IsEmptyGeometry()) {
        const CLSID* pclsid = nullptr;
        switch (resultDimension) {
          case veskGeometry0Dimension: pclsid = &CLSID_Multipoint; break;
          case veskGeometry1Dimension: pclsid = &CLSID_Polyline; break;
          // Lines cannot share an area, so the polyline class leaves the class id null for
          // dimension 2 and the call ends in E_FAIL, like an unknown dimension.
          case veskGeometry2Dimension: pclsid = Traits::bPolygon ? &CLSID_Polygon : nullptr; break;
          default: break;
        }
        if (pclsid == nullptr) oxgeopoly::Raise(E_FAIL);
        *intersection = oxgeopoly::NewPlatform<IGeometry>(*pclsid).Detach();
        return S_OK;
      }
      Build();
      CComPtr<IGeometry> ccpiOther(other);
      const bool bPeer = IsPeer(ccpiOther);
      // A geometry of this class can only be returned when the result has the class's own
      // dimension, because it must serve as a base geometry. Two polygons with dimension 2 take
      // this branch; the same two with dimension 1 take the general call below.
      if (resultDimension == Traits::eDimension && bPeer) {
        return PeerResult(
            ccpiOther, intersection, [&](IGeometry* piOwnCopy, IGeometry* piOtherEnhanced, IGeometry** r) {
              return oxgeopoly::Query<ITopologicalOperator>(piOwnCopy)->Intersect(piOtherEnhanced, resultDimension, r);
            });
      }
      // The other geometry runs the operation with the enhanced geometry as its argument;
      // exchanging the operands does not matter for an intersection. If the other is of this
      // class, it receives a plain platform geometry, no longer sees a peer and works on its own
      // enhanced geometry, so the calls do not go back and forth.
      oxgeopoly::Check(
          oxgeopoly::Query<ITopologicalOperator>(ccpiOther)->Intersect(m_ccpiGeometry, resultDimension, intersection));
      return S_OK;
    };
  }
  STDMETHOD(Union)(IGeometry* other, IGeometry** resultGeom) override {
    OX_GEO_METHOD(L"Union") {
      oxgeopoly::CheckPointer(other, E_INVALIDARG);
      oxgeopoly::CheckPointer(resultGeom);
      CComPtr<IGeometry> ccpiOther(other);
      if (IsEmptyGeometry()) {
        CComPtr<IClone> ccpiClone;
        // The union with nothing is the other geometry. A clone is returned so that the caller's
        // result and the argument stay separate objects, and the result has the other's class, not
        // this one's.
        oxgeopoly::Check(oxgeopoly::Query<IClone>(ccpiOther)->Clone(&ccpiClone));
        if (!ccpiClone) oxgeopoly::Raise(E_FAIL);
        *resultGeom = oxgeopoly::Query<IGeometry>(ccpiClone).Detach();
        return S_OK;
      }
      Build();
      if (IsPeer(ccpiOther)) {
        return PeerResult(ccpiOther, resultGeom, [&](IGeometry* piOwnCopy, IGeometry* piOtherEnhanced, IGeometry** r) {
          return oxgeopoly::Query<ITopologicalOperator>(piOwnCopy)->Union(piOtherEnhanced, r);
        });
      }
      // The operands change places as in Intersect, which a union permits. Difference may not do
      // this and takes another route.
      oxgeopoly::Check(oxgeopoly::Query<ITopologicalOperator>(ccpiOther)->Union(m_ccpiGeometry, resultGeom));
      return S_OK;
    };
  }
  STDMETHOD(ConstructUnion)(IEnumGeometry*) override { OX_GEO_NOTIMPL(L"ConstructUnion"); }
  STDMETHOD(Difference)(IGeometry* other, IGeometry** resultGeom) override {
    OX_GEO_METHOD(L"Difference") {
      // Here a null input is E_POINTER, while Intersect and Union report E_INVALIDARG for the same
      // mistake.
      if (resultGeom == nullptr || other == nullptr) oxgeopoly::Raise(E_POINTER);
      // Nothing minus anything is nothing, so a new empty platform geometry is returned without
      // looking at the other operand.
      if (IsEmptyGeometry()) {
        *resultGeom = oxgeopoly::NewPlatform<IGeometry>(Traits::PlatformClass()).Detach();
        return S_OK;
      }
      return DifferenceLike(other, resultGeom,
                            [](ITopologicalOperator* p, IGeometry* o, IGeometry** r) { return p->Difference(o, r); });
    };
  }
  STDMETHOD(SymmetricDifference)(IGeometry* other, IGeometry** resultGeom) override {
    OX_GEO_METHOD(L"SymmetricDifference") {
      if (resultGeom == nullptr || other == nullptr) oxgeopoly::Raise(E_POINTER);
      // With one side empty, the symmetric difference is simply the other side. Union's branch for
      // an empty geometry already produces that as a clone.
      if (IsEmptyGeometry()) return oxgeopoly::Check(this->Union(other, resultGeom)), S_OK;
      return DifferenceLike(other, resultGeom, [](ITopologicalOperator* p, IGeometry* o, IGeometry** r) {
        return p->SymmetricDifference(o, r);
      });
    };
  }
  STDMETHOD(Clip)(IEnvelope*) override { OX_GEO_NOTIMPL(L"Clip"); }
  STDMETHOD(QueryClipped)(IEnvelope*, IGeometry*) override { OX_GEO_NOTIMPL(L"QueryClipped"); }
  STDMETHOD(QueryClippedDense)(IEnvelope*, double, IGeometry*) override { OX_GEO_NOTIMPL(L"QueryClippedDense"); }
  STDMETHOD(Cut)(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) override {
    OX_GEO_METHOD(L"Cut") {
      if (leftGeom == nullptr || rightGeom == nullptr || cutter == nullptr) oxgeopoly::Raise(E_POINTER);
      if (IsEmptyGeometry()) {
        // Both empty results are created before either output is written. If the second creation
        // fails, the smart pointer frees the first and the caller is not left with half a result.
        CComPtr<IGeometry> ccpiLeft = oxgeopoly::NewPlatform<IGeometry>(Traits::PlatformClass());
        CComPtr<IGeometry> ccpiRight = oxgeopoly::NewPlatform<IGeometry>(Traits::PlatformClass());
        *leftGeom = ccpiLeft.Detach();
        *rightGeom = ccpiRight.Detach();
        return S_OK;
      }
      // Both pieces come straight from the operator of the enhanced geometry. They are not wrapped
      // into this class and carry none of its settings.
      return Forward(m_ccpiTopoOper, [&] { return m_ccpiTopoOper->Cut(cutter, leftGeom, rightGeom); });
    };
  }
  STDMETHOD(get_Boundary)(IGeometry** outBoundary) override {
    OX_GEO_METHOD(L"get_Boundary") {
      oxgeopoly::CheckPointer(outBoundary);
      if (IsEmptyGeometry()) {
        *outBoundary = oxgeopoly::NewPlatform<IGeometry>(CLSID_Polyline).Detach();
        return S_OK;
      }
      return Forward(m_ccpiTopoOper, [&] { return m_ccpiTopoOper->get_Boundary(outBoundary); });
    };
  }
  STDMETHOD(ClipDense)(IEnvelope*, double) override { OX_GEO_NOTIMPL(L"ClipDense"); }
  STDMETHOD(get_TopologyCache)(LONG*) override { OX_GEO_NOTIMPL(L"get_TopologyCache"); }
  STDMETHOD(ConstructBuffers)(LONG, double*, IEnumGeometry**) override { OX_GEO_NOTIMPL(L"ConstructBuffers"); }
  STDMETHOD(ClipToDomain)() override { OX_GEO_NOTIMPL(L"ClipToDomain"); }
  STDMETHOD(put_IsKnownSimple)(VARIANT_BOOL bvarKnownSimple) override {
    OX_GEO_METHOD(L"put_IsKnownSimple") {
      // The flag lives on the enhanced geometry and there is none worth marking when it is empty,
      // so this fails instead of succeeding without effect.
      if (IsEmptyGeometry()) oxgeopoly::Raise(E_FAIL);
      // The mark is set on the cached geometry only. It is lost with the next DropCache, for
      // example after any change of a setting.
      return Forward(m_ccpiTopoOper2, [&] { return m_ccpiTopoOper2->put_IsKnownSimple(bvarKnownSimple); });
    };
  }
  STDMETHOD(IntersectMultidimension)(IGeometry*, IGeometry**) override { OX_GEO_NOTIMPL(L"IntersectMultidimension"); }

  // ---------------------------------------------------------------------
  // IProximityOperator: answered on the enhanced geometry, like every other
  // query of the object.

  STDMETHOD(QueryNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint* nearest) override {
    OX_GEO_METHOD(L"QueryNearestPoint") {
      oxgeopoly::CheckPointer(p, E_INVALIDARG);
      oxgeopoly::CheckPointer(nearest);
      // The caller's point is emptied in place, which tells it apart from a real nearest point at
      // the origin.
      if (IsEmptyGeometry()) return oxgeopoly::Check(nearest->SetEmpty()), S_OK;
      // The nearest point lies on the densified line, that is on the straight piece between two of
      // its vertices. A finer step brings it closer to the true curve.
      return Forward(m_ccpiProxOper, [&] { return m_ccpiProxOper->QueryNearestPoint(p, Extension, nearest); });
    };
  }
  STDMETHOD(ReturnNearestPoint)(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) override {
    OX_GEO_METHOD(L"ReturnNearestPoint") {
      oxgeopoly::CheckPointer(p, E_INVALIDARG);
      oxgeopoly::CheckPointer(nearest);
      // Here the method must supply the point itself, so an empty one is created where
      // QueryNearestPoint empties the caller's.
      if (IsEmptyGeometry()) {
        *nearest = oxgeopoly::NewPlatform<IPoint>(CLSID_Point).Detach();
        return S_OK;
      }
      return Forward(m_ccpiProxOper, [&] { return m_ccpiProxOper->ReturnNearestPoint(p, Extension, nearest); });
    };
  }
  STDMETHOD(ReturnDistance)(IGeometry* other, double* Distance) override {
    OX_GEO_METHOD(L"ReturnDistance") {
      oxgeopoly::CheckPointer(other, E_INVALIDARG);
      oxgeopoly::CheckPointer(Distance);
      // No number can stand for the distance from an empty geometry, so this is a failure and
      // Distance is left as it was.
      if (IsEmptyGeometry()) oxgeopoly::Raise(E_FAIL);
      CComPtr<IGeometry> ccpiOther(other);
      // A peer is asked in turn, with this object's enhanced geometry as the argument. The peer
      // sees an ordinary platform geometry and measures from its own enhanced geometry, so both
      // sides are densified. Distance is symmetric, which is why the roles can be exchanged.
      if (IsPeer(ccpiOther)) {
        CComPtr<OwnInterface> ccpiOwn = oxgeopoly::Query<OwnInterface>(ccpiOther);
        CComPtr<IProximityOperator> ccpiProx = oxgeopoly::Query<IProximityOperator>(ccpiOwn);
        Build();
        oxgeopoly::Check(ccpiProx->ReturnDistance(m_ccpiGeometry, Distance));
        return S_OK;
      }
      return Forward(m_ccpiProxOper, [&] { return m_ccpiProxOper->ReturnDistance(ccpiOther, Distance); });
    };
  }

  // ---------------------------------------------------------------------
  // IClone

  STDMETHOD(Clone)(IClone** ppClone) override {
    OX_GEO_METHOD(L"Clone") {
      oxgeopoly::CheckPointer(ppClone);
      CComPtr<OwnInterface> ccpiCopy;
      // The copy is created through COM from the class id, so the class must be registered where
      // this runs. The new object starts without a cache and builds its own on its first read.
      oxgeopoly::Check(CoCreateInstance(*Traits::pclsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(OwnInterface),
                                        reinterpret_cast<void**>(&ccpiCopy)));
      if (!ccpiCopy) oxgeopoly::Raise(E_FAIL);
      CComPtr<ISpatialReference> ccpiSR;
      oxgeopoly::Check(this->get_BaseSpatialReference(&ccpiSR));
      CComPtr<BaseGeometry> ccpiBase;
      oxgeopoly::Check(GetBase(&ccpiBase));
      // The settings come from SettingsOf and not from get_MaxStepSize. A step derived from the
      // percentage would otherwise turn into an explicit step in the copy.
      ApplyTo(ccpiCopy, ccpiSR, ccpiBase, oxgeopoly::SettingsOf(*m_pcDensifier));
      *ppClone = oxgeopoly::Query<IClone>(ccpiCopy).Detach();
      return S_OK;
    };
  }
  STDMETHOD(Assign)(IClone* src) override {
    OX_GEO_METHOD(L"Assign") {
      oxgeopoly::CheckPointer(src, E_INVALIDARG);
      CComPtr<OwnInterface> ccpiOther;
      // A source that lacks this class's interface is not an error: the answer is S_FALSE and
      // nothing has changed. Callers that test only for failure will miss it.
      if (FAILED(src->QueryInterface(__uuidof(OwnInterface), reinterpret_cast<void**>(&ccpiOther))) || !ccpiOther)
        return S_FALSE;
      CComPtr<ISpatialReference> ccpiSR;
      oxgeopoly::Check(ccpiOther->get_BaseSpatialReference(&ccpiSR));
      CComPtr<BaseGeometry> ccpiBase;
      oxgeopoly::Check(Traits::GetBase(ccpiOther, &ccpiBase));
      // The reference, the base geometry and the settings are all read before the first of them is
      // applied. A source that fails to answer leaves this object as it was, and assigning an
      // object to itself does not read half-changed values.
      const oxgeopoly::CSettings settings = SettingsOfPeer(ccpiOther);
      CComPtr<OwnInterface> ccpiSelf(static_cast<OwnInterface*>(this));
      ApplyTo(ccpiSelf, ccpiSR, ccpiBase, settings);
      return S_OK;
    };
  }
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override {
    OX_GEO_METHOD(L"IsEqual") {
      oxgeopoly::CheckPointer(equal);
      oxgeopoly::CheckPointer(other, E_INVALIDARG);
      *equal = Equals(other) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override {
    OX_GEO_METHOD(L"IsIdentical") {
      oxgeopoly::CheckPointer(identical);
      oxgeopoly::CheckPointer(other, E_INVALIDARG);
      // COM guarantees the same pointer only for IUnknown, so both sides are asked for it. Two
      // other interface pointers to one object may differ in value. Equal content plays no part
      // here; IsEqual compares that.
      CComPtr<IUnknown> ccpiMine = oxgeopoly::Query<IUnknown>(static_cast<OwnInterface*>(this));
      CComPtr<IUnknown> ccpiTheirs = oxgeopoly::Query<IUnknown>(other);
      *identical = ccpiMine == ccpiTheirs ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
  }

  // ---------------------------------------------------------------------
  // IPersist, IPersistStream

  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    OX_GEO_METHOD(L"GetClassID") {
      oxgeopoly::CheckPointer(pClassID);
      *pClassID = *Traits::pclsid;
      return S_OK;
    };
  }
  STDMETHOD(IsDirty)() override { OX_GEO_NOTIMPL(L"IsDirty"); }
  STDMETHOD(Load)(IStream* pstm) override {
    OX_GEO_METHOD(L"Load") {
      oxgeopoly::CheckPointer(pstm);
      // Everything is read first, so a damaged stream changes nothing.
      const double dVersion = oxgeopoly::ReadValue<double>(pstm);
      const bool bCurrentLayout = dVersion == Traits::dVersion;
      // The comparison with the current version is exact, which works because Save writes that
      // same constant. Version 1.0 is accepted for polygons only; anything else is refused before
      // more is read.
      if (!bCurrentLayout && !(Traits::bPolygon && dVersion == 1.0)) oxgeopoly::Raise(E_FAIL);
      VARIANT_BOOL bUsePercent = VARIANT_TRUE;
      // The old layout has no switch at this place. Reading one there would consume the first
      // bytes of the value that follows.
      if (bCurrentLayout) bUsePercent = oxgeopoly::ReadValue<VARIANT_BOOL>(pstm);
      const double dValue = oxgeopoly::ReadValue<double>(pstm);
      const auto eKind = static_cast<tovelSGType>(oxgeopoly::ReadValue<int32_t>(pstm));
      // The cast accepts any 32-bit number from the stream, so the kind is compared with the three
      // valid ones before it can reach the densifier.
      if (eKind != tovelSGTGeodesic && eKind != tovelSGTGreatCircle && eKind != tovelSGTRhumbLine)
        oxgeopoly::Raise(E_FAIL);
      if (oxgeopoly::ReadValue<VARTYPE>(pstm) != VT_UNKNOWN) oxgeopoly::Raise(E_FAIL);
      CComPtr<ISpatialReference> ccpiSR;
      // OleLoadFromStream reads a class id, creates that object and lets it load itself, so the
      // stream decides which class of spatial reference appears.
      if (FAILED(OleLoadFromStream(pstm, __uuidof(ISpatialReference), reinterpret_cast<void**>(&ccpiSR))) || !ccpiSR)
        oxgeopoly::Raise(E_FAIL);
      // The base geometry is stored without a class id, as Save writes its data directly. Its
      // class therefore comes from Traits and the empty object is created first, then filled.
      CComPtr<IPersistStream> ccpiBaseData = oxgeopoly::NewPlatform<IPersistStream>(Traits::PlatformClass());
      oxgeopoly::Check(ccpiBaseData->Load(pstm));
      CComPtr<BaseGeometry> ccpiBase = oxgeopoly::Query<BaseGeometry>(ccpiBaseData);

      if (bCurrentLayout) {
        oxgeopoly::Check(this->put_UsePercent(bUsePercent));
        if (bUsePercent == VARIANT_TRUE) {
          // A stream that carries the percentage had no step in force.
          oxgeopoly::Check(this->put_MaxPercent(dValue));
          oxgeopoly::Check(this->put_MaxStepSize(0));
        } else {
          // In this case the stream holds no percentage, so the object keeps the one it had
          // before. Zero is possible here and means no explicit step.
          oxgeopoly::Check(this->put_MaxStepSize(dValue));
        }
      } else {
        // The old layout's double is not a setting of today's object.
        oxgeopoly::Check(this->put_UsePercent(VARIANT_TRUE));
      }
      oxgeopoly::Check(this->put_SpecialGeolineType(eKind));
      oxgeopoly::Check(this->putref_BaseSpatialReference(ccpiSR));
      // PutBase checks the type of the loaded geometry and drops the cache.
      oxgeopoly::Check(PutBase(ccpiBase));
      return S_OK;
    };
  }
  STDMETHOD(Save)(IStream* pstm, BOOL fClearDirty) override {
    OX_GEO_METHOD(L"Save") {
      oxgeopoly::CheckPointer(pstm);
      // Load does not take over the version it reads, so an object loaded from a stream of version
      // 1.0 is written back in the current layout.
      oxgeopoly::WriteValue<double>(pstm, m_dVersion);
      VARIANT_BOOL bUsePercent = VARIANT_FALSE;
      oxgeopoly::Check(this->get_UsePercent(&bUsePercent));
      const oxgeopoly::CSettings settings = oxgeopoly::SettingsOf(*m_pcDensifier);
      double dValue = 0;
      // Switch on, percentage 0.05 and no explicit step writes true and 0.05. Switch on with an
      // explicit step of 1000 writes false and 1000, so the object read back has its switch off.
      // Switch off without a step writes false and 0.
      if (bUsePercent == VARIANT_TRUE && settings.dExplicitStep == 0) {
        oxgeopoly::Check(this->get_MaxPercent(&dValue));
      } else {
        // An explicit step is in force whatever the switch; the stream has
        // room for one value, so it carries the step that shapes the geometry.
        bUsePercent = VARIANT_FALSE;
        dValue = settings.dExplicitStep;
      }
      oxgeopoly::WriteValue<VARIANT_BOOL>(pstm, bUsePercent);
      oxgeopoly::WriteValue<double>(pstm, dValue);
      tovelSGType eKind = tovelSGTUnknown;
      oxgeopoly::Check(this->get_SpecialGeolineType(&eKind));
      // Written as a fixed 32-bit integer, the width Load reads, so the stream does not depend on
      // the size of the enumeration.
      oxgeopoly::WriteValue<int32_t>(pstm, eKind);
      CComPtr<ISpatialReference> ccpiSR;
      oxgeopoly::Check(this->get_BaseSpatialReference(&ccpiSR));
      oxgeopoly::WriteValue<VARTYPE>(pstm, VT_UNKNOWN);
      if (ccpiSR) {
        CComPtr<IPersistStream> ccpiSRData = oxgeopoly::Query<IPersistStream>(ccpiSR);
        oxgeopoly::Check(OleSaveToStream(ccpiSRData, pstm));
      } else {
        // With no reference only a null class id is written, without any data after it, so this
        // place in the stream is never left out.
        oxgeopoly::Check(WriteClassStm(pstm, GUID_NULL));
      }
      CComPtr<BaseGeometry> ccpiBase;
      oxgeopoly::Check(GetBase(&ccpiBase));
      // The geometry saves its data without a class id in front, matching the direct Load on the
      // other side. Wrapping this in OleSaveToStream would put the id where Load expects data.
      oxgeopoly::Check(oxgeopoly::Query<IPersistStream>(ccpiBase)->Save(pstm, fClearDirty));
      return S_OK;
    };
  }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER*) override { OX_GEO_NOTIMPL(L"GetSizeMax"); }

 protected:
  // One site for each class, shared by its objects and created on first use. It holds the class id
  // and the file name that go with reported errors.
  static const CComErrorSite& Site() {
    static const CComErrorSite s_site{*Traits::pclsid, Traits::szFileName};
    return s_site;
  }

  // ---------------------------------------------------------------------
  // The base geometry and the cache.

  HRESULT GetBase(BaseGeometry** ppiBase) { return Traits::GetDensifierBase(*m_pcDensifier, ppiBase); }

  // Hands a new base geometry to the densifier. A geometry the densifier
  // cannot take is refused before anything changes, so the object keeps its
  // base geometry and its cache stays true to it.
  HRESULT PutBase(BaseGeometry* piBase) {
    oxgeopoly::CheckPointer(piBase);
    CComPtr<IGeometry> ccpiGeometry = oxgeopoly::Query<IGeometry>(piBase);
    veskGeometryType eType = veskGeometryNull;
    oxgeopoly::Check(ccpiGeometry->get_GeometryType(&eType));
    // Both type codes pass here for both twins; the parameter's type already narrows the choice to
    // the interface of the right class. A geometry with this class's own type code is refused.
    if (eType != veskGeometryPolyline && eType != veskGeometryPolygon) oxgeopoly::Raise(E_FAIL);
    // Equals compares base geometries through IClone, so one without it is turned away now and not
    // at the first comparison.
    if (!CComQIPtr<IClone>(piBase)) oxgeopoly::Raise(E_NOINTERFACE);
    try {
      Traits::SetDensifierBase(*m_pcDensifier, piBase);
    } catch (...) {
      // The densifier has let go of its previous base geometry by now.
      DropCache();
      throw;
    }
    // Only after the densifier has accepted the geometry; the old cache belongs to the old base.
    DropCache();
    return S_OK;
  }

  // The first enhanced geometry asked for a base geometry is the build
  // itself, handed over: a caller that draws a new line each time leaves the
  // object holding no copy of it, only the mark that it was read. Asked
  // again, the object keeps one and hands out copies.
  HRESULT GetEnhanced(BaseGeometry** ppiEnhanced) {
    // On an unread object the first call takes the build and sets the mark, caching nothing. The
    // second call sees the mark, builds again and keeps that geometry; the third only clones it.
    // If a read such as get_PointCount has filled the cache before, the very first call already
    // gets a clone.
    if (!m_ccpiEnhanced && !m_bHandedOver) {
      CComPtr<IGeometry> ccpiOutput;
      oxgeopoly::Check(m_pcDensifier->TakeGeometry(&ccpiOutput));
      if (!ccpiOutput) oxgeopoly::Raise(E_FAIL);
      *ppiEnhanced = oxgeopoly::Query<BaseGeometry>(ccpiOutput).Detach();
      // Set last, so a failed build or query does not count as a geometry handed over.
      m_bHandedOver = true;
      return S_OK;
    }
    Build();
    CComPtr<IClone> ccpiCopy;
    // The cached geometry itself is not given away: a caller that edited it would change the
    // answers of every later read of this object.
    oxgeopoly::Check(oxgeopoly::Query<IClone>(m_ccpiEnhanced)->Clone(&ccpiCopy));
    if (!ccpiCopy) oxgeopoly::Raise(E_FAIL);
    *ppiEnhanced = oxgeopoly::Query<BaseGeometry>(ccpiCopy).Detach();
    return S_OK;
  }

  // Build on demand: fills the whole cache from one densified geometry,
  // taken over from the densifier, as the cache is its only keeper.
  void Build() {
    // This one pointer stands for the whole cache, since all the pointers are set and released
    // together. Repeated calls are therefore cheap and methods may call Build freely.
    if (m_ccpiEnhanced) return;
    CComPtr<IGeometry> ccpiOutput;
    // Taken before anything is dropped, so when densifying fails the object's state, including the
    // handed-over mark, is as it was.
    oxgeopoly::Check(m_pcDensifier->TakeGeometry(&ccpiOutput));
    if (!ccpiOutput) oxgeopoly::Raise(E_FAIL);
    DropCache();
    try {
      // All these pointers are interfaces of the same geometry object, so a change made through
      // one is seen through the others. A new cached interface has to be added here, in DropCache
      // and to the members.
      m_ccpiEnhanced = oxgeopoly::Query<BaseGeometry>(ccpiOutput);
      m_ccpiPointCol = oxgeopoly::Query<IPointCollection>(ccpiOutput);
      m_ccpiGeometry = oxgeopoly::Query<IGeometry>(ccpiOutput);
      m_ccpiPolycurve = oxgeopoly::Query<IPolycurve>(ccpiOutput);
      m_ccpiCurve = oxgeopoly::Query<ICurve>(ccpiOutput);
      m_ccpiGeometryCol = oxgeopoly::Query<IGeometryCollection>(ccpiOutput);
      m_ccpiSegmentCol = oxgeopoly::Query<ISegmentCollection>(ccpiOutput);
      m_ccpiProxOper = oxgeopoly::Query<IProximityOperator>(ccpiOutput);
      m_ccpiTopoOper = oxgeopoly::Query<ITopologicalOperator>(ccpiOutput);
      m_ccpiTopoOper2 = oxgeopoly::Query<ITopologicalOperator2>(ccpiOutput);
      m_ccpiHitTest = oxgeopoly::Query<IHitTest>(ccpiOutput);
      // Derived queries its additional interfaces from the same geometry. It stands inside the try
      // block so that a failure there also clears the shared pointers.
      static_cast<Derived*>(this)->QueryOwnCache(ccpiOutput);
    } catch (...) {
      DropCache();  // all or nothing
      throw;
    }
  }

  void DropCache() {
    // With the mark cleared, the next GetEnhanced may hand its build over again. The base geometry
    // and the settings stay in the densifier and are not touched, so the cache can be rebuilt at
    // any time.
    m_bHandedOver = false;
    m_ccpiEnhanced.Release();
    m_ccpiPointCol.Release();
    m_ccpiGeometry.Release();
    m_ccpiPolycurve.Release();
    m_ccpiCurve.Release();
    m_ccpiGeometryCol.Release();
    m_ccpiSegmentCol.Release();
    m_ccpiProxOper.Release();
    m_ccpiTopoOper.Release();
    m_ccpiTopoOper2.Release();
    m_ccpiHitTest.Release();
    // Derived's pointers refer to the same geometry; left in place they would keep the old build
    // alive and answer from it.
    static_cast<Derived*>(this)->DropOwnCache();
  }

  // Emptiness test: the object's own, which builds on demand.
  bool IsEmptyGeometry() {
    // Ensures that m_ccpiGeometry is set. Callers may rely on a full cache after this test,
    // whatever its answer, and a failed build raises instead of counting as empty.
    Build();
    VARIANT_BOOL bEmpty = VARIANT_FALSE;
    oxgeopoly::Check(m_ccpiGeometry->get_IsEmpty(&bEmpty));
    return bEmpty == VARIANT_TRUE;
  }

  // Forwarded: build on demand, then the call; any success is S_OK.
  template <class P, class Call>
  HRESULT Forward(const CComPtr<P>& /*cached*/, Call&& call) {
    // The call comes as a lambda so that it reads the cached member after this build. Before it,
    // the member may be null, and an expression evaluated by the caller would go through that null
    // pointer.
    Build();
    oxgeopoly::Check(call());
    return S_OK;
  }

  // Through the base: the operation runs on a copy of the base geometry,
  // which then becomes the new base geometry.
  template <class Q, class Op>
  HRESULT ThroughBase(Op&& op) {
    CComPtr<BaseGeometry> ccpiWork;
    oxgeopoly::Check(GetBase(&ccpiWork));
    CComPtr<Q> ccpiOp = oxgeopoly::Query<Q>(ccpiWork);
    // If the operation fails, PutBase is never reached, so the object keeps its old base geometry
    // and its cache.
    oxgeopoly::Check(op(ccpiOp.p));
    oxgeopoly::Check(PutBase(ccpiWork));
    return S_OK;
  }

  // Another geodesic geometry of this class, told by its type code.
  static bool IsPeer(IGeometry* piOther) {
    veskGeometryType eType = veskGeometryNull;
    oxgeopoly::Check(piOther->get_GeometryType(&eType));
    return static_cast<int32_t>(eType) == Traits::nTypeCode;
  }

  // The peer result: a clone of the other whose base geometry is the
  // operation's result on the two enhanced geometries.
  template <class Op>
  HRESULT PeerResult(IGeometry* piOther, IGeometry** ppiResult, Op&& op) {
    CComPtr<IClone> ccpiClone;
    // Cloning the other and not this object means that the result carries the other's spatial
    // reference, kind and step settings.
    oxgeopoly::Check(oxgeopoly::Query<IClone>(piOther)->Clone(&ccpiClone));
    if (!ccpiClone) oxgeopoly::Raise(E_FAIL);
    CComPtr<OwnInterface> ccpiNew = oxgeopoly::Query<OwnInterface>(ccpiClone);
    CComPtr<BaseGeometry> ccpiOtherEnhanced;
    // Asked of the clone, whose base is about to be replaced anyway, so the other object's own
    // cache is left alone.
    oxgeopoly::Check(Traits::GetEnhanced(ccpiNew, &ccpiOtherEnhanced));
    CComPtr<BaseGeometry> ccpiOwnCopy;
    // The callers have built before, so this gives a copy and the operation cannot alter the
    // cached geometry through it.
    oxgeopoly::Check(GetEnhanced(&ccpiOwnCopy));
    CComPtr<IGeometry> ccpiResult;
    oxgeopoly::Check(
        op(oxgeopoly::Query<IGeometry>(ccpiOwnCopy), oxgeopoly::Query<IGeometry>(ccpiOtherEnhanced), &ccpiResult));
    if (!ccpiResult) oxgeopoly::Raise(E_FAIL);
    CComPtr<BaseGeometry> ccpiResultBase = oxgeopoly::Query<BaseGeometry>(ccpiResult);
    // The result becomes the clone's base geometry. Its vertices thus include the points that
    // densification added to both operands, and reading the result densifies the edges between
    // them with the clone's settings.
    oxgeopoly::Check(Traits::PutBase(ccpiNew, ccpiResultBase));
    *ppiResult = oxgeopoly::Query<IGeometry>(ccpiNew).Detach();
    return S_OK;
  }

  template <class Op>
  HRESULT DifferenceLike(IGeometry* other, IGeometry** resultGeom, Op&& op) {
    Build();
    CComPtr<IGeometry> ccpiOther(other);
    if (IsPeer(ccpiOther)) {
      // The copy of the own geometry is ignored and the cached operator is used. It stays valid
      // during PeerResult, because GetEnhanced only clones when a cache exists and does not drop
      // it.
      return PeerResult(ccpiOther, resultGeom, [&](IGeometry*, IGeometry* piOtherEnhanced, IGeometry** r) {
        return op(m_ccpiTopoOper, piOtherEnhanced, r);
      });
    }
    // The own geometry stays on the left: A minus B must not become B minus A. For this reason the
    // other is not asked to run the operation, as Intersect and Union do.
    oxgeopoly::Check(op(m_ccpiTopoOper, ccpiOther, resultGeom));
    return S_OK;
  }

  // Buffer and convex hull: a clone of this object carrying the planar
  // operation's result on its base geometry.
  template <class Op>
  HRESULT OperateOnBaseOfClone(IGeometry** ppiResult, Op&& op) {
    CComPtr<IClone> ccpiClone;
    // The clone brings the settings and the spatial reference along, so only its base geometry has
    // to be exchanged. This object is not changed.
    oxgeopoly::Check(this->Clone(&ccpiClone));
    CComPtr<OwnInterface> ccpiNew = oxgeopoly::Query<OwnInterface>(ccpiClone);
    CComPtr<BaseGeometry> ccpiBase;
    oxgeopoly::Check(Traits::GetBase(ccpiNew, &ccpiBase));
    CComPtr<IGeometry> ccpiResult;
    oxgeopoly::Check(op(oxgeopoly::Query<ITopologicalOperator>(ccpiBase), &ccpiResult));
    if (!ccpiResult) oxgeopoly::Raise(E_FAIL);
    // The planar result is stored as a base geometry and not densified here; that happens when the
    // returned object is first read.
    oxgeopoly::Check(Traits::PutBase(ccpiNew, oxgeopoly::Query<BaseGeometry>(ccpiResult)));
    *ppiResult = oxgeopoly::Query<IGeometry>(ccpiNew).Detach();
    return S_OK;
  }

  // Gives an object of this class the same base geometry and settings.
  static void ApplyTo(OwnInterface* piTarget, ISpatialReference* piSR, BaseGeometry* piBase,
                      const oxgeopoly::CSettings& s) {
    // A null reference is refused at this first step, before the target has changed. Each of the
    // calls in this method also drops the target's cache, so it ends up unbuilt.
    oxgeopoly::Check(piTarget->putref_BaseSpatialReference(piSR));
    oxgeopoly::Check(Traits::PutBase(piTarget, piBase));
    oxgeopoly::Check(piTarget->put_SpecialGeolineType(s.eKind));
    oxgeopoly::Check(piTarget->put_MaxPercent(s.dPercent));
    // Passes the explicit step, or zero when there is none, which leaves the target free to derive
    // its step from the percentage.
    oxgeopoly::Check(piTarget->put_MaxStepSize(s.dExplicitStep));
    oxgeopoly::Check(piTarget->put_UsePercent(s.bUsePercent ? VARIANT_TRUE : VARIANT_FALSE));
  }

  // This library's own object behind an interface of this class, or null.
  static Derived* OwnObject(OwnInterface* piOther) {
    CComPtr<IPersist> ccpiPersist;
    if (FAILED(piOther->QueryInterface(__uuidof(IPersist), reinterpret_cast<void**>(&ccpiPersist))) || !ccpiPersist)
      return nullptr;
    CLSID clsid = GUID_NULL;
    // The class id has to match before the cast below is allowed. Another implementation can offer
    // the same interface with a different object behind it, and treating that as Derived would
    // read foreign memory.
    if (FAILED(ccpiPersist->GetClassID(&clsid)) || !InlineIsEqualGUID(clsid, *Traits::pclsid)) return nullptr;
    return static_cast<Derived*>(piOther);
  }

  // The other's stored settings; through its interface when it is not one
  // of this library's objects.
  static oxgeopoly::CSettings SettingsOfPeer(OwnInterface* piOther) {
    // An own object is read through its densifier, since the explicit step has no getter on the
    // interface.
    if (Derived* pOther = OwnObject(piOther)) return oxgeopoly::SettingsOf(*pOther->m_pcDensifier);
    oxgeopoly::CSettings s;
    oxgeopoly::Check(piOther->get_SpecialGeolineType(&s.eKind));
    VARIANT_BOOL bOn = VARIANT_FALSE;
    oxgeopoly::Check(piOther->get_UsePercent(&bOn));
    s.bUsePercent = bOn == VARIANT_TRUE;
    oxgeopoly::Check(piOther->get_MaxPercent(&s.dPercent));
    // The interface offers only the step in force, so for a foreign object this value has to stand
    // for the explicit step, even if it was derived from a percentage.
    oxgeopoly::Check(piOther->get_MaxStepSize(&s.dExplicitStep));
    return s;
  }

  // Equal base geometry, base spatial reference and settings, however far
  // each object has got with building.
  bool Equals(IClone* other) {
    CComPtr<OwnInterface> ccpiOther;
    // An object of another class is unequal; it is not an error.
    if (FAILED(other->QueryInterface(__uuidof(OwnInterface), reinterpret_cast<void**>(&ccpiOther))) || !ccpiOther)
      return false;
    CComPtr<BaseGeometry> ccpiMine, ccpiTheirs;
    oxgeopoly::Check(GetBase(&ccpiMine));
    oxgeopoly::Check(Traits::GetBase(ccpiOther, &ccpiTheirs));
    VARIANT_BOOL bSame = VARIANT_FALSE;
    // The base geometries are compared, not the enhanced ones, so no build is needed on either
    // side. This runs first, and a difference ends the comparison at once.
    oxgeopoly::Check(oxgeopoly::Query<IClone>(ccpiMine)->IsEqual(oxgeopoly::Query<IClone>(ccpiTheirs), &bSame));
    if (bSame != VARIANT_TRUE) return false;

    const oxgeopoly::CSettings a = oxgeopoly::SettingsOf(*m_pcDensifier);
    const oxgeopoly::CSettings b = SettingsOfPeer(ccpiOther);
    if (a.bUsePercent != b.bUsePercent) return false;
    // The percentage matters only when it is switched on, which the test before has shown to be
    // alike on both sides. The numbers are compared exactly, without a tolerance.
    if (a.bUsePercent && a.dPercent != b.dPercent) return false;
    if (a.dExplicitStep != b.dExplicitStep || a.eKind != b.eKind) return false;

    CComPtr<ISpatialReference> ccpiMySR, ccpiTheirSR;
    oxgeopoly::Check(m_pcDensifier->GetBaseSpatialRef(&ccpiMySR));
    oxgeopoly::Check(ccpiOther->get_BaseSpatialReference(&ccpiTheirSR));
    // Covers the same reference object on both sides and also two missing ones. After this, the
    // next test can only meet the case that exactly one is missing.
    if (ccpiMySR == ccpiTheirSR) return true;
    if (!ccpiMySR || !ccpiTheirSR) return false;
    CComQIPtr<IClone> ccpiMySRClone(ccpiMySR), ccpiTheirSRClone(ccpiTheirSR);
    // References that cannot be compared count as different, so equality is never claimed without
    // proof.
    if (!ccpiMySRClone || !ccpiTheirSRClone) return false;
    // Reset because it still holds true from the comparison of the geometries.
    bSame = VARIANT_FALSE;
    oxgeopoly::Check(ccpiMySRClone->IsEqual(ccpiTheirSRClone, &bSame));
    return bSame == VARIANT_TRUE;
  }

  // The enhanced-geometry cache: all set from one build, or all null.
  CComPtr<BaseGeometry> m_ccpiEnhanced;
  CComPtr<IPointCollection> m_ccpiPointCol;
  CComPtr<IGeometry> m_ccpiGeometry;
  // Densify tests this pointer to learn whether a build is cached.
  CComPtr<IPolycurve> m_ccpiPolycurve;
  // Needed by get_IsClosed for polylines; a polygon answers that without it.
  CComPtr<ICurve> m_ccpiCurve;
  CComPtr<IGeometryCollection> m_ccpiGeometryCol;
  CComPtr<ISegmentCollection> m_ccpiSegmentCol;
  CComPtr<IProximityOperator> m_ccpiProxOper;
  CComPtr<ITopologicalOperator> m_ccpiTopoOper;
  // Held apart from m_ccpiTopoOper because setting the known-simple mark is a method of this
  // second interface.
  CComPtr<ITopologicalOperator2> m_ccpiTopoOper2;
  CComPtr<IHitTest> m_ccpiHitTest;
  // The build for the present base geometry went to a caller uncached.
  bool m_bHandedOver = false;

  // Owns the base geometry and all settings, the only state that cannot be rebuilt. It exists from
  // FinalConstruct to FinalRelease, and the methods use it without testing for null.
  std::unique_ptr<Densifier> m_pcDensifier;
  // The version that Save writes; Load leaves it alone.
  double m_dVersion = Traits::dVersion;
  std::wstring m_sError;  // prefix of the object's error texts
};
