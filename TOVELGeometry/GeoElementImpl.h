// CGeoElementImpl: the shared body of the three geodesic graphic elements.
// Each wraps a platform element (created here, its interfaces cached once),
// keeps its own copy of a GeoPolygon, GeoPolyline or GeoEllipse, and hands
// the inner element the densified (or generated) shape projected into the
// element's target spatial reference. Transformations act on the geodesic
// geometry, so a moved shape is densified anew at its new place.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <ComException.h>
#include <Halvorn.h>
#include "PlatformHelpers.h"
#include <zembra/carto.h>
#include <zembra/geometry.h>

#include <array>
#include <cmath>
#include <string>

namespace oxgeoelement {

using oxgeomhelpers::Check;
using oxgeomhelpers::CheckPointer;
using oxgeomhelpers::CloneAs;
using oxgeomhelpers::NewPlatform;
using oxgeomhelpers::Query;
using oxgeomhelpers::Raise;
using oxgeomhelpers::ReadValue;
using oxgeomhelpers::WriteValue;

// The value get_GeometryType must report for SetGeometry to accept a geometry in the ellipse
// element. The other two elements make no such check and leave a wrong type to the failing clone
// or interface query.
constexpr veskGeometryType c_nGeoEllipseType = veskGeometryType(260);
// Turns the ellipse's rotation from degrees into radians in Scale.
constexpr double c_dPi = 3.141592653589793;

// In, Out and None are the argument checks shared by the forwarding rows and the methods below. A
// row with two checks joins them with a comma, which runs them left to right, so when both
// pointers are null the first one decides the error code.
inline void In(const void* p) { CheckPointer(p, E_INVALIDARG); }
inline void Out(const void* p) { CheckPointer(p, E_POINTER); }
// Does nothing; it gives a row without pointers to check a valid expression to put in the checks
// place.
inline void None() {}

// A geometry without a spatial reference gives an empty pointer, not an error, so callers test the
// result before projecting with it.
inline CComPtr<ISpatialReference> SpatialReferenceOf(IGeometry* piGeometry) {
  CComPtr<ISpatialReference> ccpiSR;
  Check(piGeometry->get_SpatialReference(&ccpiSR));
  return ccpiSR;
}

// A geometry of a system `own` is worked on in the map system `map`: taken
// there, changed, and taken back. Without both systems there is nothing to
// convert, and the change applies to the coordinates as they are.
template <class Change>
void ChangeInSystem(IGeometry* piGeometry, ISpatialReference* piMap, ISpatialReference* piOwn, Change&& change) {
  // Both systems are needed because the way back needs a target too: with one of them missing,
  // projecting would leave the geometry in a system its owner does not use.
  const bool bConvert = piMap != nullptr && piOwn != nullptr;
  if (bConvert) Check(piGeometry->Project(piMap));
  // The temporary from Query lives until the end of this statement, so the raw pointer is valid
  // for the whole call. If the change raises, the way back is skipped and the geometry stays in
  // the map system, so pass a working object, not one that must survive a failure.
  change(Query<ITransform2D>(piGeometry).p);
  if (bConvert) Check(piGeometry->Project(piOwn));
}

// A copy of a caller's point in the system `own`; a point without a system
// counts as one in the map system.
inline CComPtr<IPoint> PointIn(IPoint* piPoint, ISpatialReference* piMap, ISpatialReference* piOwn) {
  // Work on a copy: assigning a system and projecting would otherwise alter the caller's point.
  CComPtr<IPoint> ccpiCopy = CloneAs<IPoint>(piPoint);
  CComPtr<ISpatialReference> ccpiSR = SpatialReferenceOf(ccpiCopy);
  // Setting the system only labels the coordinates, it does not change them; the projection below
  // then does the conversion. A point (500, 200) without a system is thus read as map position
  // (500, 200) before it goes to the geometry's system.
  if (!ccpiSR && piMap != nullptr) {
    Check(ccpiCopy->putref_SpatialReference(piMap));
    ccpiSR = piMap;
  }
  // With no system on the point even now, or none on the geometry, the coordinates are used as
  // they are.
  if (ccpiSR && piOwn != nullptr) Check(ccpiCopy->Project(piOwn));
  return ccpiCopy;
}

// Saving leaves the stream's position behind the last byte written, so a stream that was just
// filled must come through here before it is read.
inline void Rewind(IStream* pstm) {
  LARGE_INTEGER liZero{};
  Check(pstm->Seek(liZero, STREAM_SEEK_SET, nullptr));
}

// TRUE makes the stream own its memory block, which is freed with the last reference to the
// stream; no caller has to free it.
inline CComPtr<IStream> MemoryStream() {
  CComPtr<IStream> ccpiStream;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, &ccpiStream));
  if (!ccpiStream) Raise(E_OUTOFMEMORY);
  return ccpiStream;
}

}  // namespace oxgeoelement

// Traits name what differs: the class and its identity, the inner element,
// the geodesic geometry and the symbol interfaces.
template <class Derived, class Traits>
class ATL_NO_VTABLE CGeoElementImpl : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<Derived, Traits::pclsid>,
                                      public ISupportErrorInfo,
                                      public Traits::Marker,
                                      public IBoundsProperties,
                                      public IClone,
                                      public IElement,
                                      public IElementProperties2,
                                      public Traits::SymbolElement,
                                      public IGraphicElement,
                                      public IPersistStream,
                                      public IPropertySupport,
                                      public ITransform2D {
 protected:
  using Inner = typename Traits::Inner;  // IPolygonElement or ILineElement
  using Geo = typename Traits::Geo;      // IGeoPolygon, IGeoPolyline or IGeoEllipse
  using SymbolElement = typename Traits::SymbolElement;
  using Symbol = typename Traits::Symbol;
  // Tested with if constexpr, so the branch that does not fit is never instantiated. That lets one
  // body call get_Origin on an ellipse and IPointCollection on a polyline's base without either
  // having to compile for the other.
  static constexpr bool bEllipse = Traits::bEllipse;

 public:
  // ATL calls this once after construction; a failure result makes it destroy the object instead
  // of handing it out. The inner element must exist before MemberQIs, and the version must be set
  // before Save or Load is used.
  HRESULT FinalConstruct() {
    if (Traits::bErrorPrefix) m_sError = oxgeomhelpers::ErrorPrefix();
    OX_GEO_METHOD(L"FinalConstruct") {
      // Nothing here works without the inner element and every interface of
      // it, so an element missing one is never handed out.
      m_ccpiInner = oxgeoelement::NewPlatform<Inner>(*Traits::pclsidInner);
      // TransformEllipse needs this tool to measure axes; for the polygon and polyline elements
      // the member stays null.
      if constexpr (bEllipse)
        m_ccpiGeodesicMeasurement = oxgeoelement::NewPlatform<IMeasurementTool>(CLSID_MeasurementTool);
      m_ccpiTargetSpatialReference.Release();
      MemberQIs();
      m_dVersion = Traits::dVersion;
      return S_OK;
    };
  }

  // Runs while the object is still whole. The geodesic geometry and the target spatial reference
  // are not in Releases; their smart pointers let go of them in the destructor.
  void FinalRelease() { Releases(); }

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override {
    // The list from the traits may hold null entries, which are skipped. S_FALSE is the standard
    // answer for an interface without rich error information.
    for (const IID* piid : Traits::ErrorInfoInterfaces())
      if (piid != nullptr && InlineIsEqualGUID(riid, *piid)) return S_OK;
    return S_FALSE;
  }

  // ---------------------------------------------------------------------
  // Operations handed to the inner element unchanged (one row each).

#define OX_GEO_ELEMENT_FORWARD(name, member, params, checks, args)                             \
  STDMETHOD(name) params override {                                                            \
    static const std::wstring s_szQualifiedName = std::wstring(Traits::szClass) + L"::" #name; \
    return OX_COM_METHOD(Site(), m_sError.c_str(), s_szQualifiedName.c_str()) {                \
      using oxgeoelement::In;                                                                  \
      using oxgeoelement::None;                                                                \
      using oxgeoelement::Out;                                                                 \
      checks;                                                                                  \
      if (!member) oxgeoelement::Raise(E_NOINTERFACE);                                         \
      oxgeoelement::Check(member->name args);                                                  \
      return S_OK;                                                                             \
    };                                                                                         \
  }
#include "GeoElementForwards.h"
#undef OX_GEO_ELEMENT_FORWARD

  // ---------------------------------------------------------------------
  // Geometry, spatial reference and symbol.

  STDMETHOD(get_Geometry)(IGeometry** ppiGeometry) override {
    OX_GEO_METHOD(L"get_Geometry") {
      oxgeoelement::Out(ppiGeometry);
      // An element without a geodesic geometry answers a null geometry.
      CComPtr<IGeometry> ccpiCopy;
      // The caller gets a copy, so neither the projection below nor later edits by the caller
      // reach the kept geometry.
      if (m_ccpiGeo) {
        ccpiCopy = oxgeoelement::CloneAs<IGeometry>(m_ccpiGeo);
        // The ellipse is returned in its own system; polygons and polylines are returned in the
        // target system, the one the shown shape uses.
        if constexpr (!bEllipse) {
          if (m_ccpiTargetSpatialReference) oxgeoelement::Check(ccpiCopy->Project(m_ccpiTargetSpatialReference));
        }
      }
      *ppiGeometry = ccpiCopy.Detach();
      return S_OK;
    };
  }

  // A null geometry is refused with E_INVALIDARG by SetGeometry, so this cannot be used to clear
  // the element.
  STDMETHOD(put_Geometry)(IGeometry* piGeometry) override {
    OX_GEO_METHOD(L"put_Geometry") {
      SetGeometry(piGeometry);
      return S_OK;
    };
  }

  // Answers the inner element's reference, not m_ccpiTargetSpatialReference. A target set while
  // there is no geometry is therefore not visible here until SetGeometry hands it to the inner
  // element.
  STDMETHOD(get_SpatialReference)(ISpatialReference** ppiSpatialReference) override {
    OX_GEO_METHOD(L"get_SpatialReference") {
      oxgeoelement::Out(ppiSpatialReference);
      oxgeoelement::Check(m_ccpiGraphicElement->get_SpatialReference(ppiSpatialReference));
      return S_OK;
    };
  }

  STDMETHOD(putref_SpatialReference)(ISpatialReference* piSpatialReference) override {
    OX_GEO_METHOD(L"putref_SpatialReference") {
      oxgeoelement::In(piSpatialReference);
      // Stored before the geometry is looked at, so that an element still without one uses this
      // target for the first geometry it gets, and so that SetGeometry below projects into it.
      m_ccpiTargetSpatialReference = piSpatialReference;
      if (!m_ccpiGeo) return S_OK;
      // Query yields another interface of the same object, not a copy: the projection changes the
      // kept geometry itself, and SetGeometry then builds the shown shape from it.
      CComPtr<IGeometry> ccpiKept = oxgeoelement::Query<IGeometry>(m_ccpiGeo);
      oxgeoelement::Check(ccpiKept->Project(piSpatialReference));
      SetGeometry(ccpiKept);
      return S_OK;
    };
  }

  STDMETHOD(get_Symbol)(Symbol** ppiSymbol) override {
    OX_GEO_METHOD(L"get_Symbol") {
      oxgeoelement::Out(ppiSymbol);
      // With bCopySymbol the caller and the inner element never share a symbol object: later edits
      // to the symbol handed out do not change the drawing until it is put back. Without it, the
      // inner element's own pointer is passed through.
      if constexpr (Traits::bCopySymbol) {
        CComPtr<Symbol> ccpiSymbol;
        oxgeoelement::Check(m_ccpiSymbolElement->get_Symbol(&ccpiSymbol));
        *ppiSymbol = ccpiSymbol ? oxgeoelement::CloneAs<Symbol>(ccpiSymbol).Detach() : nullptr;
      } else {
        oxgeoelement::Check(m_ccpiSymbolElement->get_Symbol(ppiSymbol));
      }
      return S_OK;
    };
  }

  STDMETHOD(put_Symbol)(Symbol* piSymbol) override {
    OX_GEO_METHOD(L"put_Symbol") {
      oxgeoelement::In(piSymbol);
      // The counterpart of get_Symbol: the inner element receives a clone, so the caller may go on
      // changing its symbol without affecting the element.
      if constexpr (Traits::bCopySymbol) {
        oxgeoelement::Check(m_ccpiSymbolElement->put_Symbol(oxgeoelement::CloneAs<Symbol>(piSymbol)));
      } else {
        oxgeoelement::Check(m_ccpiSymbolElement->put_Symbol(piSymbol));
      }
      return S_OK;
    };
  }

  // ---------------------------------------------------------------------
  // IClone

  STDMETHOD(Clone)(IClone** ppiClone) override {
    OX_GEO_METHOD(L"Clone") {
      oxgeoelement::Out(ppiClone);
      // The copy is made by a round trip through memory: Save here, Load in a fresh object of the
      // same class. What Save does not write must be carried across separately, as the ellipse's
      // target is below.
      CComPtr<IStream> ccpiStream = oxgeoelement::MemoryStream();
      oxgeoelement::Check(Save(ccpiStream, TRUE));
      CComPtr<typename Traits::Marker> ccpiNew;
      oxgeoelement::Check(CoCreateInstance(*Traits::pclsid, nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(typename Traits::Marker), reinterpret_cast<void**>(&ccpiNew)));
      CComPtr<IPersistStream> ccpiPersist = oxgeoelement::Query<IPersistStream>(ccpiNew);
      // The ellipse's stream has no room for the target: it goes across here.
      if constexpr (bEllipse) {
        // Must come before Load, which ends in SetGeometry: that projects the shown shape into the
        // target present at that moment. The new element has no geometry yet, so this call just
        // stores the target.
        if (m_ccpiTargetSpatialReference)
          oxgeoelement::Check(
              oxgeoelement::Query<IGraphicElement>(ccpiNew)->putref_SpatialReference(m_ccpiTargetSpatialReference));
      }
      // Without this, Load would start at the end of the saved data and find nothing to read.
      oxgeoelement::Rewind(ccpiStream);
      oxgeoelement::Check(ccpiPersist->Load(ccpiStream));
      *ppiClone = oxgeoelement::Query<IClone>(ccpiNew).Detach();
      return S_OK;
    };
  }

  STDMETHOD(Assign)(IClone* piClone) override {
    OX_GEO_METHOD(L"Assign") {
      oxgeoelement::In(piClone);
      CComPtr<typename Traits::Marker> ccpiSource;
      // A source of another kind is not an error: the element stays unchanged and the call reports
      // success.
      if (FAILED(piClone->QueryInterface(__uuidof(typename Traits::Marker), reinterpret_cast<void**>(&ccpiSource))) ||
          !ccpiSource)
        return S_OK;
      CComPtr<IStream> ccpiStream = oxgeoelement::MemoryStream();
      oxgeoelement::Check(oxgeoelement::Query<IPersistStream>(ccpiSource)->Save(ccpiStream, TRUE));
      oxgeoelement::Rewind(ccpiStream);
      // As in Clone, the ellipse's target is not in the stream and has to be in place before Load
      // rebuilds the shown shape. A source without a spatial reference leaves this element's
      // target as it is.
      if constexpr (bEllipse) {
        CComPtr<ISpatialReference> ccpiTarget;
        oxgeoelement::Check(oxgeoelement::Query<IGraphicElement>(ccpiSource)->get_SpatialReference(&ccpiTarget));
        if (ccpiTarget) m_ccpiTargetSpatialReference = ccpiTarget;
      }
      oxgeoelement::Check(Load(ccpiStream));
      return S_OK;
    };
  }

  STDMETHOD(IsEqual)(IClone* piOtherClone, VARIANT_BOOL* pbvarEqual) override {
    OX_GEO_METHOD(L"IsEqual") {
      // A null argument gives E_POINTER for the ellipse and E_INVALIDARG for the other two
      // elements.
      if constexpr (bEllipse) {
        oxgeoelement::Out(piOtherClone);
      } else {
        oxgeoelement::In(piOtherClone);
      }
      oxgeoelement::Out(pbvarEqual);
      CLSID cCloneClsid = GUID_NULL;
      // The other object's class selects the comparison: an element of this class, a bare inner
      // element, or a bare geodesic geometry. Any other class is not an error and counts as
      // unequal.
      oxgeoelement::Check(oxgeoelement::Query<IPersist>(piOtherClone)->GetClassID(&cCloneClsid));
      VARIANT_BOOL bvarEqual = VARIANT_FALSE;
      if (InlineIsEqualGUID(cCloneClsid, *Traits::pclsid)) {
        VARIANT_BOOL bvarInnerSame = VARIANT_FALSE;
        // Our parts are handed to the other element's IsEqual, which takes one of the two later
        // branches and compares them with its own parts. The recursion ends there, because neither
        // part has this element's class. First the inner elements are compared, then the geodesic
        // geometries; both must match.
        oxgeoelement::Check(piOtherClone->IsEqual(m_ccpiClone, &bvarInnerSame));
        if (bvarInnerSame == VARIANT_TRUE) {
          if (m_ccpiGeo) {
            VARIANT_BOOL bvarGeoSame = VARIANT_FALSE;
            oxgeoelement::Check(piOtherClone->IsEqual(oxgeoelement::Query<IClone>(m_ccpiGeo), &bvarGeoSame));
            bvarEqual = bvarGeoSame == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
          } else {
            // Neither may hold a geodesic geometry for the two to be equal.
            CComPtr<IGeometry> ccpiOther;
            oxgeoelement::Check(oxgeoelement::Query<IElement>(piOtherClone)->get_Geometry(&ccpiOther));
            bvarEqual = ccpiOther ? VARIANT_FALSE : VARIANT_TRUE;
          }
        }
      } else if (InlineIsEqualGUID(cCloneClsid, *Traits::pclsidInner)) {
        oxgeoelement::Check(m_ccpiClone->IsEqual(piOtherClone, &bvarEqual));
      } else if (InlineIsEqualGUID(cCloneClsid, *Traits::pclsidGeo)) {
        // Without a geodesic geometry here the answer stays VARIANT_FALSE.
        if (m_ccpiGeo) oxgeoelement::Check(oxgeoelement::Query<IClone>(m_ccpiGeo)->IsEqual(piOtherClone, &bvarEqual));
      }
      *pbvarEqual = bvarEqual;
      return S_OK;
    };
  }

  STDMETHOD(IsIdentical)(IClone* piOtherClone, VARIANT_BOOL* pbvarIsIdentical) override {
    OX_GEO_METHOD(L"IsIdentical") {
      oxgeoelement::In(piOtherClone);
      oxgeoelement::Out(pbvarIsIdentical);
      // COM promises one fixed IUnknown pointer per object, while pointers to its other interfaces
      // may differ. Comparing the IUnknown pointers therefore tells whether both are the same
      // object, not whether they have equal content.
      CComPtr<IUnknown> ccpiOther = oxgeoelement::Query<IUnknown>(piOtherClone);
      // The cast picks one base: the class inherits IUnknown through many interfaces, so a direct
      // conversion would be ambiguous.
      CComPtr<IUnknown> ccpiSelf = oxgeoelement::Query<IUnknown>(static_cast<IClone*>(this));
      *pbvarIsIdentical = ccpiOther == ccpiSelf ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
  }

  // ---------------------------------------------------------------------
  // IPersist, IPersistStream

  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    OX_GEO_METHOD(L"GetClassID") {
      // Reports the wrapping class, not the inner element's. IsEqual relies on this to tell a full
      // element from a bare inner one.
      oxgeoelement::Out(pClassID);
      *pClassID = *Traits::pclsid;
      return S_OK;
    };
  }

  // Always changed: the geodesic geometry has no dirty state of its own here.
  STDMETHOD(IsDirty)() override {
    OX_GEO_METHOD(L"IsDirty") {
      oxgeoelement::Check(m_ccpiPersistStream->IsDirty());
      return S_OK;
    };
  }

  // Reads what Save writes, in the same order: version, inner element, geometry flag, geometry,
  // and for polygon and polyline the target block. Each part starts where the previous one
  // stopped, so a change of order or size in one method must be made in the other.
  STDMETHOD(Load)(IStream* pstm) override {
    OX_GEO_METHOD(L"Load") {
      oxgeoelement::In(pstm);
      const double dVersion = oxgeoelement::ReadValue<double>(pstm);
      // The ellipse accepts its current version alone; the other two also take 1.0. Written as a
      // negated match, the test also refuses a NaN read from a damaged stream, since NaN equals
      // nothing.
      if (!(dVersion == m_dVersion || (!bEllipse && dVersion == 1.0))) oxgeoelement::Raise(E_FAIL);
      oxgeoelement::Check(m_ccpiPersistStream->Load(pstm));
      const auto bvarHasGeo = oxgeoelement::ReadValue<VARIANT_BOOL>(pstm);
      // Dropped before the flag is acted on, so a stream without a geodesic geometry leaves the
      // element without one instead of keeping the old.
      m_ccpiGeo.Release();
      if (bvarHasGeo == VARIANT_TRUE) {
        m_ccpiGeo = oxgeoelement::NewPlatform<Geo>(*Traits::pclsidGeo);
        oxgeoelement::Check(oxgeoelement::Query<IPersistStream>(m_ccpiGeo)->Load(pstm));
      }
      if constexpr (!bEllipse) {
        // Only a stream of the current version is read for a target block. An accepted 1.0 stream
        // in an element with a newer version ends after the geometry, and reading on would run
        // past its data.
        if (dVersion == m_dVersion) {
          const auto bvarTarget = oxgeoelement::ReadValue<VARIANT_BOOL>(pstm);
          if (bvarTarget == VARIANT_TRUE) {
            if (oxgeoelement::ReadValue<VARTYPE>(pstm) != VT_UNKNOWN) oxgeoelement::Raise(E_FAIL);
            CComPtr<IUnknown> ccpiObject;
            // Creates the spatial reference from the class identifier stored ahead of its data, so
            // its concrete class need not be known here.
            if (FAILED(OleLoadFromStream(pstm, IID_IUnknown, reinterpret_cast<void**>(&ccpiObject))) || !ccpiObject)
              oxgeoelement::Raise(E_FAIL);
            m_ccpiTargetSpatialReference = oxgeoelement::Query<ISpatialReference>(ccpiObject);
          }
        }
      }
      // Comes last because it needs both the geometry and the target. The shape the inner element
      // has just loaded is replaced by one made anew from the geodesic geometry; without such a
      // geometry the loaded shape stays.
      if (m_ccpiGeo) SetGeometry(oxgeoelement::Query<IGeometry>(m_ccpiGeo));
      return S_OK;
    };
  }

  // Each optional part is preceded by a flag, so that Load knows whether to read it. A new part
  // needs a new version number, as Load tells the layouts apart by version alone.
  STDMETHOD(Save)(IStream* pstm, BOOL fClearDirty) override {
    OX_GEO_METHOD(L"Save") {
      oxgeoelement::In(pstm);
      oxgeoelement::WriteValue<double>(pstm, m_dVersion);
      oxgeoelement::Check(m_ccpiPersistStream->Save(pstm, fClearDirty));
      oxgeoelement::WriteValue<VARIANT_BOOL>(pstm, m_ccpiGeo ? VARIANT_TRUE : VARIANT_FALSE);
      if (m_ccpiGeo) oxgeoelement::Check(oxgeoelement::Query<IPersistStream>(m_ccpiGeo)->Save(pstm, fClearDirty));
      if constexpr (!bEllipse) {
        oxgeoelement::WriteValue<VARIANT_BOOL>(pstm, m_ccpiTargetSpatialReference ? VARIANT_TRUE : VARIANT_FALSE);
        if (m_ccpiTargetSpatialReference) {
          // The type tag lets Load confirm that an object follows before it tries to create one.
          oxgeoelement::WriteValue<VARTYPE>(pstm, VT_UNKNOWN);
          // Writes the object's class identifier before its data, which is what OleLoadFromStream
          // expects in Load.
          oxgeoelement::Check(OleSaveToStream(oxgeoelement::Query<IPersistStream>(m_ccpiTargetSpatialReference), pstm));
        }
      }
      return S_OK;
    };
  }

  // The inner element's figure, as it stands.
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override {
    OX_GEO_METHOD(L"GetSizeMax") {
      oxgeoelement::Out(pcbSize);
      oxgeoelement::Check(m_ccpiPersistStream->GetSizeMax(pcbSize));
      return S_OK;
    };
  }

  // ---------------------------------------------------------------------
  // ITransform2D: on a copy of the geodesic geometry, which then replaces it.
  // An element without a geodesic geometry, or with an empty one, does nothing.

  STDMETHOD(Move)(double dx, double dy) override {
    // The offset is in units of the element's spatial reference, which may differ from those of
    // the geodesic geometry, such as metres against degrees. It is therefore applied in the map
    // system and not directly to the kept coordinates.
    OX_GEO_METHOD(L"Move") {
      // Also protects the reading of vertex 0 below, which an empty geometry does not have.
      if (IsEmptyGeo()) return S_OK;
      CComPtr<ISpatialReference> ccpiMap = ElementSpatialReference();
      if constexpr (bEllipse) {
        // Moving the origin is enough: the semi-axes and the rotation stay as they are, and
        // SetGeometry generates the outline around the new place.
        CComPtr<IGeoEllipse> ccpiEllipse = CopyOfGeo();
        CComPtr<IPoint> ccpiOrigin;
        oxgeoelement::Check(ccpiEllipse->get_Origin(&ccpiOrigin));
        CComPtr<ISpatialReference> ccpiOwn = oxgeoelement::SpatialReferenceOf(ccpiOrigin);
        oxgeoelement::ChangeInSystem(ccpiOrigin, ccpiMap, ccpiOwn,
                                     [&](ITransform2D* p) { oxgeoelement::Check(p->Move(dx, dy)); });
        // A moved origin the ellipse refuses leaves it where it was.
        if (oxgeoelement::Check(ccpiEllipse->put_Origin(ccpiOrigin)) == S_OK) {
          SetGeometry(oxgeoelement::Query<IGeometry>(ccpiEllipse));
        } else {
          SetGeometry(oxgeoelement::Query<IGeometry>(m_ccpiGeo));
        }
      } else {
        // The first vertex goes where the offset puts it on the map; every
        // vertex moves by the same change of its own coordinates.
        CComPtr<IGeometry> ccpiBase = Traits::Base(m_ccpiGeo);
        CComPtr<ISpatialReference> ccpiOwn = oxgeoelement::SpatialReferenceOf(ccpiBase);
        CComPtr<IPoint> ccpiFirst;
        oxgeoelement::Check(oxgeoelement::Query<IPointCollection>(ccpiBase)->get_Point(0, &ccpiFirst));
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        oxgeoelement::Check(ccpiFirst->QueryCoords(&x0, &y0));
        // If, for instance, a map offset of 1000 takes the first vertex from x0 = 10 to x1 =
        // 10.009 in its own system, the whole shape moves by 0.009 there. The vertex is converted
        // to the map and back, but the shape itself is not, so the coordinate differences between
        // its vertices are kept.
        oxgeoelement::ChangeInSystem(ccpiFirst, ccpiMap, ccpiOwn,
                                     [&](ITransform2D* p) { oxgeoelement::Check(p->Move(dx, dy)); });
        oxgeoelement::Check(ccpiFirst->QueryCoords(&x1, &y1));
        CComPtr<Geo> ccpiCopy = CopyOfGeo();
        oxgeoelement::Check(oxgeoelement::Query<ITransform2D>(ccpiCopy)->Move(x1 - x0, y1 - y0));
        SetGeometry(oxgeoelement::Query<IGeometry>(ccpiCopy));
      }
      return S_OK;
    };
  }

  STDMETHOD(MoveVector)(ILine* piLine) override {
    OX_GEO_METHOD(L"MoveVector") {
      oxgeoelement::In(piLine);
      if (IsEmptyGeo()) return S_OK;
      // The caller's line stays as it was.
      CComPtr<ILine> ccpiLine = oxgeoelement::CloneAs<ILine>(piLine);
      CComPtr<ISpatialReference> ccpiMap = ElementSpatialReference();
      // A line without a spatial reference is taken to be in map coordinates already.
      if (ccpiMap && oxgeoelement::SpatialReferenceOf(ccpiLine)) oxgeoelement::Check(ccpiLine->Project(ccpiMap));
      CComPtr<IPoint> ccpiFrom, ccpiTo;
      oxgeoelement::Check(ccpiLine->get_FromPoint(&ccpiFrom));
      oxgeoelement::Check(ccpiLine->get_ToPoint(&ccpiTo));
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      oxgeoelement::Check(ccpiFrom->QueryCoords(&x0, &y0));
      oxgeoelement::Check(ccpiTo->QueryCoords(&x1, &y1));
      // Only the difference between the end points counts, not where the line lies: from (2, 3) to
      // (5, 7) it calls Move(3, 4).
      oxgeoelement::Check(Move(x1 - x0, y1 - y0));
      return S_OK;
    };
  }

  STDMETHOD(Scale)(IPoint* piOrigin, double dScaleX, double dScaleY) override {
    OX_GEO_METHOD(L"Scale") {
      oxgeoelement::In(piOrigin);
      if (IsEmptyGeo()) return S_OK;
      CComPtr<Geo> ccpiCopy = CopyOfGeo();
      // The fixed point is a map point: it is taken into the geometry's system.
      CComPtr<IPoint> ccpiPivot =
          oxgeoelement::PointIn(piOrigin, ElementSpatialReference(),
                                oxgeoelement::SpatialReferenceOf(oxgeoelement::Query<IGeometry>(ccpiCopy)));
      if constexpr (bEllipse) {
        CComPtr<IPoint> ccpiOrigin;
        oxgeoelement::Check(ccpiCopy->get_Origin(&ccpiOrigin));
        // The origin is scaled about the pivot like any point; the semi-axes are lengths and are
        // handled separately below.
        oxgeoelement::Check(oxgeoelement::Query<ITransform2D>(ccpiOrigin)->Scale(ccpiPivot, dScaleX, dScaleY));
        oxgeoelement::Check(ccpiCopy->put_Origin(ccpiOrigin));
        double a = 0, b = 0, r = 0;
        oxgeoelement::Check(ccpiCopy->get_AxisX(&a));
        oxgeoelement::Check(ccpiCopy->get_AxisY(&b));
        oxgeoelement::Check(ccpiCopy->get_Rotation(&r));
        const double t = r * oxgeoelement::c_dPi / 180;
        // Each semi-axis is split into its x and y parts, these are scaled, and the new length is
        // taken. With a = 100, b = 50, r = 90 and factors 2 and 3, the first axis lies along y and
        // becomes 300, the second lies along x and becomes 100. As hypot is never negative, a
        // negative factor still gives a positive length.
        const double dAxisX = std::hypot(dScaleX * a * std::cos(t), dScaleY * a * std::sin(t));
        const double dAxisY = std::hypot(dScaleX * b * std::sin(t), dScaleY * b * std::cos(t));
        oxgeoelement::Check(ccpiCopy->put_AxisX(dAxisX));
        oxgeoelement::Check(ccpiCopy->put_AxisY(dAxisY));
      } else {
        oxgeoelement::Check(oxgeoelement::Query<ITransform2D>(ccpiCopy)->Scale(ccpiPivot, dScaleX, dScaleY));
      }
      SetGeometry(oxgeoelement::Query<IGeometry>(ccpiCopy));
      return S_OK;
    };
  }

  STDMETHOD(Rotate)(IPoint* piOrigin, double dRotationRadiansCCW) override {
    OX_GEO_METHOD(L"Rotate") {
      oxgeoelement::In(piOrigin);
      if (IsEmptyGeo()) return S_OK;
      CComPtr<Geo> ccpiCopy = CopyOfGeo();
      CComPtr<IPoint> ccpiPivot =
          oxgeoelement::PointIn(piOrigin, ElementSpatialReference(),
                                oxgeoelement::SpatialReferenceOf(oxgeoelement::Query<IGeometry>(ccpiCopy)));
      // The turn is made in the geometry's own system, with the angle passed on in radians,
      // counter-clockwise.
      oxgeoelement::Check(oxgeoelement::Query<ITransform2D>(ccpiCopy)->Rotate(ccpiPivot, dRotationRadiansCCW));
      SetGeometry(oxgeoelement::Query<IGeometry>(ccpiCopy));
      return S_OK;
    };
  }

  STDMETHOD(Transform)(veskTransformDirection eDirection, ITransformation* piTransformation) override {
    OX_GEO_METHOD(L"Transform") {
      oxgeoelement::In(piTransformation);
      if (IsEmptyGeo()) return S_OK;
      CComPtr<ISpatialReference> ccpiMap = ElementSpatialReference();
      CComPtr<Geo> ccpiCopy = CopyOfGeo();
      // The transformation is one of map coordinates.
      auto transform = [&](ITransform2D* p) { oxgeoelement::Check(p->Transform(eDirection, piTransformation)); };
      if constexpr (bEllipse) {
        TransformEllipse(ccpiCopy, ccpiMap, piTransformation, transform);
      } else {
        CComPtr<IGeometry> ccpiGeometry = oxgeoelement::Query<IGeometry>(ccpiCopy);
        // The geometry's own system is read as an argument, before ChangeInSystem projects it;
        // read later, it would already be the map system and the way back would be lost.
        oxgeoelement::ChangeInSystem(ccpiGeometry, ccpiMap, oxgeoelement::SpatialReferenceOf(ccpiGeometry), transform);
      }
      SetGeometry(oxgeoelement::Query<IGeometry>(ccpiCopy));
      return S_OK;
    };
  }

 protected:
  // A function-local static, so it is built on first use and shared by the elements of one class.
  // The forwarded operations pass it on as their error site.
  static const CComErrorSite& Site() {
    static const CComErrorSite s_site{*Traits::pclsid, Traits::szFileName};
    return s_site;
  }

  // The pointers are further interfaces of the one inner element, fetched once so that the methods
  // need no query for each call. They hold references of their own, so Releases has to drop them
  // along with m_ccpiInner.
  void MemberQIs() {
    using oxgeoelement::Query;
    m_ccpiElement = Query<IElement>(m_ccpiInner);
    m_ccpiElementProperties = Query<IElementProperties>(m_ccpiInner);
    m_ccpiElementProperties2 = Query<IElementProperties2>(m_ccpiInner);
    m_ccpiSymbolElement = Query<SymbolElement>(m_ccpiInner);
    m_ccpiGraphicElement = Query<IGraphicElement>(m_ccpiInner);
    m_ccpiPersist = Query<IPersist>(m_ccpiInner);
    m_ccpiPersistStream = Query<IPersistStream>(m_ccpiInner);
    m_ccpiPropertySupport = Query<IPropertySupport>(m_ccpiInner);
    m_ccpiClone = Query<IClone>(m_ccpiInner);
    m_ccpiBoundsProperties = Query<IBoundsProperties>(m_ccpiInner);
  }

  void Releases() {
    m_ccpiInner.Release();
    m_ccpiElement.Release();
    m_ccpiElementProperties.Release();
    m_ccpiElementProperties2.Release();
    m_ccpiSymbolElement.Release();
    m_ccpiGraphicElement.Release();
    m_ccpiPersist.Release();
    m_ccpiPersistStream.Release();
    m_ccpiPropertySupport.Release();
    m_ccpiClone.Release();
    m_ccpiBoundsProperties.Release();
    m_ccpiGeodesicMeasurement.Release();
  }

  // Replaces the kept geodesic geometry by a copy of the input and shows it.
  // Everything is checked and computed before anything changes, so a refused
  // geometry leaves the element as it was.
  void SetGeometry(IGeometry* piGeometry) {
    oxgeoelement::In(piGeometry);
    CComPtr<IGeometry> ccpiHold(piGeometry);  // the input may be the kept geometry itself
    if constexpr (bEllipse) {
      veskGeometryType eType = veskGeometryNull;
      oxgeoelement::Check(piGeometry->get_GeometryType(&eType));
      if (eType != oxgeoelement::c_nGeoEllipseType) oxgeoelement::Raise(E_FAIL);
    }
    // The clone separates the element from the caller's object, so later edits by the caller do
    // not change what is kept or saved.
    CComPtr<Geo> ccpiKept = oxgeoelement::CloneAs<Geo>(piGeometry);
    // The shape to draw is derived from the kept geometry and then projected; the kept one stays
    // in its own system, so repeated projection adds no error to it.
    CComPtr<IGeometry> ccpiShown = Traits::Shown(ccpiKept);
    CComPtr<ISpatialReference> ccpiTarget = m_ccpiTargetSpatialReference;
    if (ccpiTarget) {
      oxgeoelement::Check(ccpiShown->Project(ccpiTarget));
    } else {
      // Without a target the shape's own system becomes the target, and it stays so: a later
      // geometry in another system is projected into it until putref_SpatialReference or a load
      // sets a new one.
      ccpiTarget = oxgeoelement::SpatialReferenceOf(ccpiShown);
    }
    m_ccpiGeo = ccpiKept;
    m_ccpiTargetSpatialReference = ccpiTarget;
    oxgeoelement::Check(m_ccpiElement->put_Geometry(ccpiShown));
    // With no target and no system on the shape, the inner element keeps the reference it has.
    if (ccpiTarget) oxgeoelement::Check(m_ccpiGraphicElement->putref_SpatialReference(ccpiTarget));
  }

  // A missing geometry is tested first, since there is nothing to query then. The transforming
  // methods call this before CopyOfGeo, which needs a geometry to clone.
  bool IsEmptyGeo() {
    if (!m_ccpiGeo) return true;
    VARIANT_BOOL bvarEmpty = VARIANT_FALSE;
    oxgeoelement::Check(oxgeoelement::Query<IGeometry>(m_ccpiGeo)->get_IsEmpty(&bvarEmpty));
    return bvarEmpty == VARIANT_TRUE;
  }

  CComPtr<Geo> CopyOfGeo() { return oxgeoelement::CloneAs<Geo>(m_ccpiGeo); }

  // The system in which callers give offsets, pivots and transformations. It may be null, in which
  // case ChangeInSystem leaves coordinates unconverted.
  CComPtr<ISpatialReference> ElementSpatialReference() {
    CComPtr<ISpatialReference> ccpiSR;
    oxgeoelement::Check(m_ccpiGraphicElement->get_SpatialReference(&ccpiSR));
    return ccpiSR;
  }

  // A reflection turns the ellipse the other way about its moved origin;
  // otherwise the ends of its semi-axes are transformed and measured again.
  template <class Change>
  void TransformEllipse(IGeoEllipse* piEllipse, ISpatialReference* piMap, ITransformation* piTransformation,
                        Change& transform) {
    bool bReflection = false;
    // The query comes back empty for a transformation that is not affine, which then counts as no
    // reflection.
    CComQIPtr<IAffineTransformation2D> ccpiAffine(piTransformation);
    if (ccpiAffine) {
      VARIANT_BOOL bvarReflective = VARIANT_FALSE;
      ccpiAffine->get_IsReflective(&bvarReflective);
      bReflection = bvarReflective == VARIANT_TRUE;
    }
    CComPtr<IPoint> ccpiOrigin;
    oxgeoelement::Check(piEllipse->get_Origin(&ccpiOrigin));
    CComPtr<ISpatialReference> ccpiOwn = oxgeoelement::SpatialReferenceOf(ccpiOrigin);
    oxgeoelement::ChangeInSystem(ccpiOrigin, piMap, ccpiOwn, transform);
    if (bReflection) {
      double r = 0;
      oxgeoelement::Check(piEllipse->get_Rotation(&r));
      // The mirrored ellipse keeps its semi-axes, so nothing is measured: a rotation of 30 becomes
      // -30 about the transformed origin.
      oxgeoelement::Check(piEllipse->put_Rotation(-r));
      oxgeoelement::Check(piEllipse->put_Origin(ccpiOrigin));
      return;
    }
    CComPtr<IPolygon> ccpiKeys;
    oxgeoelement::Check(piEllipse->get_KeyPoints(&ccpiKeys));
    // The key points go through the same transformation as the origin, so the distances between
    // them show how the axes were stretched.
    oxgeoelement::ChangeInSystem(ccpiKeys, piMap, ccpiOwn, transform);
    CComPtr<ISpatialReference> ccpiBase;
    oxgeoelement::Check(piEllipse->get_BaseSpatialReference(&ccpiBase));
    IMeasurementTool* piTool = m_ccpiGeodesicMeasurement;
    // Distances are measured as geodesics on the ellipse's base spatial reference, from the
    // transformed origin; the loop then changes just the end point.
    oxgeoelement::Check(piTool->putref_SpecialSpatialReference(ccpiBase));
    oxgeoelement::Check(piTool->put_FromPoint(ccpiOrigin));
    oxgeoelement::Check(piTool->put_SpecialGeolineType(tovelSGTGeodesic));
    CComPtr<IPointCollection> ccpiKeyPoints = oxgeoelement::Query<IPointCollection>(ccpiKeys);
    std::array<double, 4> d{};
    for (LONG i = 0; i < 4; ++i) {
      CComPtr<IPoint> ccpiEnd;
      oxgeoelement::Check(ccpiKeyPoints->get_Point(i, &ccpiEnd));
      oxgeoelement::Check(piTool->put_ToPoint(ccpiEnd));
      oxgeoelement::Check(piTool->get_Distance(&d[size_t(i)]));
    }
    // Key points 0 and 2 are the ends of the first axis, 1 and 3 those of the second. A
    // transformation may leave the origin off-centre, so the two halves are averaged: distances
    // 10, 6, 12 and 8 give semi-axes 11 and 7.
    oxgeoelement::Check(piEllipse->put_AxisX((d[0] + d[2]) / 2));
    oxgeoelement::Check(piEllipse->put_AxisY((d[1] + d[3]) / 2));
    piEllipse->put_Origin(ccpiOrigin);
  }

  CComPtr<Inner> m_ccpiInner;
  // The system the shown shape is projected into. Null until a caller, a stream or the first
  // geometry with a system provides one.
  CComPtr<ISpatialReference> m_ccpiTargetSpatialReference;
  // The geodesic geometry as the caller gave it, before densifying. The shape in the inner element
  // is derived from it, so changes belong here and reach the inner element through SetGeometry.
  CComPtr<Geo> m_ccpiGeo;
  CComPtr<IElement> m_ccpiElement;
  CComPtr<IElementProperties> m_ccpiElementProperties;
  CComPtr<IElementProperties2> m_ccpiElementProperties2;
  CComPtr<SymbolElement> m_ccpiSymbolElement;
  CComPtr<IGraphicElement> m_ccpiGraphicElement;
  CComPtr<IPersist> m_ccpiPersist;
  CComPtr<IPersistStream> m_ccpiPersistStream;
  CComPtr<IPropertySupport> m_ccpiPropertySupport;
  CComPtr<IClone> m_ccpiClone;
  CComPtr<IBoundsProperties> m_ccpiBoundsProperties;
  CComPtr<IMeasurementTool> m_ccpiGeodesicMeasurement;  // the ellipse element's
  double m_dVersion = 0;
  std::wstring m_sError;
};
