// Spatial references of the veskGeometry server, backed by PROJ.
//
// One implementation class serves the three kinds; each coclass answers only
// the interfaces of its kind, so a projected system refuses
// IGeographicCoordinateSystem. Systems come from factory codes (EPSG first,
// then the other authorities of PROJ's database) or from well-known text.
// The XY domain is a false origin and a number of grid units per coordinate
// unit over a fixed grid: 2^53 cells in high precision, 2^31 in low.
#pragma once

#include "geom_internal.h"

class ATL_NO_VTABLE CSpatialReference : public CComObjectRootEx<CComSingleThreadModel>,
                                        public IGeographicCoordinateSystem,
                                        public IProjectedCoordinateSystem2,
                                        public IUnknownCoordinateSystem,
                                        public IControlPrecision2,
                                        public ISpatialReferenceResolution,
                                        public IClone,
                                        public IPersistStream,
                                        public IVgOwnObject {
 public:
  enum Kind { kUnknown = 0, kGeographic = 1, kProjected = 2 };
  explicit CSpatialReference(Kind kind) : m_kind(kind) {}

  // A new object of the kind; a PROJ definition (WKT) for the two known kinds.
  static HRESULT Create(Kind kind, CSpatialReference** pp);  // one reference
  // Our own spatial-reference classes by class identifier, without the registry.
  static HRESULT CreateByClass(REFCLSID clsid, IUnknown** pp);
  // A system by factory code: 0 either kind, else only that kind.
  static HRESULT CreateFromCode(LONG code, Kind want, ISpatialReference** out);
  static HRESULT CreateFromDefinition(const std::string& definition, ISpatialReference** out);

  Kind SrKind() const { return m_kind; }
  // PROJ's object for the definition, made at first use.
  PJ* Pj() const;
  const std::string& Definition() const { return m_def; }
  HRESULT SetDefinition(PJ* pj, LONG code, const std::wstring& authority);
  // The same with pj's WKT already at hand.
  HRESULT SetDefinition(PJ* pj, const std::string& wkt, LONG code, const std::wstring& authority);
  // A definition the projection database wrote, taken as it stands: it is
  // parsed when a use first needs PROJ's object.
  void SetDatabaseDefinition(const std::string& wkt, const std::wstring& name, LONG code,
                             const std::wstring& authority);
  IUnknown* Unk() { return static_cast<IGeographicCoordinateSystem*>(this); }

  CGeometry* OwnGeometry() override { return nullptr; }
  CSpatialReference* OwnSpatialReference() override { return this; }

  // ISpatialReferenceInfo
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(get_Alias)(BSTR* Alias) override;
  STDMETHOD(get_Abbreviation)(BSTR* Abbreviation) override;
  STDMETHOD(get_Remarks)(BSTR* Remarks) override;
  STDMETHOD(get_FactoryCode)(LONG* Code) override;
  // ISpatialReference
  STDMETHOD(SetDomain)(double XMin, double XMax, double YMin, double YMax) override;
  STDMETHOD(GetDomain)(double* XMin, double* XMax, double* YMin, double* YMax) override;
  STDMETHOD(SetFalseOriginAndUnits)(double falseX, double falseY, double xyUnits) override;
  STDMETHOD(GetFalseOriginAndUnits)(double* falseX, double* falseY, double* xyUnits) override;
  STDMETHOD(HasXYPrecision)(VARIANT_BOOL* XYIsSet) override;
  STDMETHOD(Changed)() override;
  STDMETHOD(get_WKT)(BSTR* WKT) override;
  // IGeographicCoordinateSystem
  STDMETHOD(get_Datum)(IDatum** Datum) override;
  STDMETHOD(get_PrimeMeridian)(IPrimeMeridian** PrimeMeridian) override;
  STDMETHOD(get_CoordinateUnit)(IAngularUnit** Unit) override;
  // IProjectedCoordinateSystem, IProjectedCoordinateSystem2
  STDMETHOD(get_GeographicCoordinateSystem)(IGeographicCoordinateSystem** GCS) override;
  STDMETHOD(get_CoordinateUnit)(ILinearUnit** Unit) override;
  STDMETHOD(get_ProjectionName)(BSTR* Name) override;
  STDMETHOD(get_FalseEasting)(double* FalseEasting) override;
  STDMETHOD(get_FalseNorthing)(double* FalseNorthing) override;
  STDMETHOD(get_CentralMeridian)(VARIANT_BOOL inDegrees, double* CentralMeridian) override;
  STDMETHOD(get_ScaleFactor)(double* ScaleFactor) override;
  STDMETHOD(get_LatitudeOfOrigin)(double* LatitudeOfOrigin) override;
  STDMETHOD(Forward)(LONG Count, WKSPoint* Points) override;
  STDMETHOD(Inverse)(LONG Count, WKSPoint* Points) override;
  STDMETHOD(put_CentralMeridian)(VARIANT_BOOL inDegrees, double CentralMeridian) override;
  STDMETHOD(put_LatitudeOfOrigin)(double LatitudeOfOrigin) override;
  STDMETHOD(put_FalseEasting)(double FalseEasting) override;
  STDMETHOD(put_FalseNorthing)(double FalseNorthing) override;
  // IControlPrecision2
  STDMETHOD(get_IsHighPrecision)(VARIANT_BOOL* IsHighPrecision) override;
  STDMETHOD(put_IsHighPrecision)(VARIANT_BOOL IsHighPrecision) override;
  // ISpatialReferenceResolution
  STDMETHOD(get_XYResolution)(VARIANT_BOOL bStandardUnits, double* XYResolution) override;
  STDMETHOD(put_XYResolution)(VARIANT_BOOL bStandardUnits, double XYResolution) override;
  STDMETHOD(ConstructFromHorizon)() override;
  STDMETHOD(SetDefaultXYResolution)() override;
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
  virtual const CLSID& ClassId() const = 0;

 private:
  double GridSpan() const;
  void DefaultDomain();
  HRESULT Parameter(const char* const* names, double* value, bool angular) const;
  HRESULT SetParameter(const char* const* names, double value, bool angular);
  HRESULT ProjectPoints(bool forward, LONG count, WKSPoint* pts);

  Kind m_kind;
  std::string m_def;           // WKT of the system; empty for the unknown one
  mutable PJ* m_pj = nullptr;  // shared per definition, owned by a per-thread cache
  std::wstring m_name = L"Unknown";
  std::wstring m_authority;
  LONG m_code = 0;
  double m_falseX = 0, m_falseY = 0, m_xyUnits = 1;
  bool m_highPrecision = true;
  CComPtr<IGeographicCoordinateSystem> m_gcs;  // of a projected system, handed out as one object
  CComPtr<IDatum> m_datum;                     // made once: callers ask for it per computation
};

// ISpatialReferenceFactory3
class ATL_NO_VTABLE CSpatialReferenceEnvironment
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CSpatialReferenceEnvironment, &CLSID_SpatialReferenceEnvironment>,
      public ISpatialReferenceFactory3 {
 public:
  DECLARE_REGISTRY_RESOURCEID(210)
  BEGIN_COM_MAP(CSpatialReferenceEnvironment)
  COM_INTERFACE_ENTRY(ISpatialReferenceFactory3)
  COM_INTERFACE_ENTRY(ISpatialReferenceFactory2)
  COM_INTERFACE_ENTRY(ISpatialReferenceFactory)
  END_COM_MAP()

  STDMETHOD(CreateSpatialReference)(LONG srID, ISpatialReference** SpatialReference) override;
  STDMETHOD(CreateGeographicCoordinateSystem)(LONG gcsType, IGeographicCoordinateSystem** gcs) override;
  STDMETHOD(CreateProjectedCoordinateSystem)(LONG pcsType, IProjectedCoordinateSystem** pcs) override;
  STDMETHOD(CreateDatum)(LONG datumType, IDatum** Datum) override;
  STDMETHOD(CreateSpheroid)(LONG spheroidType, ISpheroid** Spheroid) override;
  STDMETHOD(CreateUnit)(LONG unitType, IUnit** Unit) override;
  STDMETHOD(CreateSpatialReferenceFromWKT)(BSTR WKT, ISpatialReference** SpatialReference) override;
  STDMETHOD(CreateGeoTransformation)(LONG gtType, IGeoTransformation** GeoTransformation) override;
  STDMETHOD(CreateUnknownCoordinateSystem)(ISpatialReference** SpatialReference) override;
  STDMETHOD(CreatePredefinedGeographicTransformations)(ISet** Transformations) override;
  STDMETHOD(ConstructLowPrecisionSpatialReference)
  (VARIANT_BOOL bKeepOrigin, ISpatialReference* highPrecisionSR, IEnvelope* xyEnvelope,
   ISpatialReference** lowPrecisionSR) override;
  STDMETHOD(ConstructHighPrecisionSpatialReference)
  (ISpatialReference* lowPrecisionSR, LONG xyDoubler, LONG zDoubler, LONG mDoubler,
   ISpatialReference** highPrecisionSR) override;
};

// The (direction, transformation) pairs a map applies, in the order set.
class ATL_NO_VTABLE CGeoTransformationOperationSet
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CGeoTransformationOperationSet, &CLSID_GeoTransformationOperationSet>,
      public IGeoTransformationOperationSet {
 public:
  DECLARE_REGISTRY_RESOURCEID(218)
  BEGIN_COM_MAP(CGeoTransformationOperationSet)
  COM_INTERFACE_ENTRY(IGeoTransformationOperationSet)
  END_COM_MAP()

  STDMETHOD(Set)(veskTransformDirection direction, IGeoTransformation* GeoTransformation) override;
  STDMETHOD(Remove)(veskTransformDirection direction, IGeoTransformation* GeoTransformation) override;
  STDMETHOD(RemoveAll)() override;
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(Find)
  (ISpatialReference* fromGCS, ISpatialReference* toGCS, veskTransformDirection* direction,
   IGeoTransformation** GeoTransformation) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Next)(veskTransformDirection* direction, IGeoTransformation** GeoTransformation) override;

 private:
  struct Pair {
    veskTransformDirection direction;
    CComPtr<IGeoTransformation> transformation;
  };
  std::vector<Pair> m_pairs;
  size_t m_next = 0;
};
