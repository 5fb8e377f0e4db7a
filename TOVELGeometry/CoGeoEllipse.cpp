#include "CoGeoEllipse.h"

#include <ComException.h>
#include <GeoEllipse.h>
#include "PlatformHelpers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

const CComErrorSite s_errorSite{CLSID_GeoEllipse, L"./CoGeoEllipse"};
constexpr int32_t c_nGeoEllipseType = 260;
constexpr double c_dPi = 3.141592653589793;
constexpr double c_dTwoPi = 6.283185307179586;

using oxgeomhelpers::Check;
using oxgeomhelpers::CheckPointer;
using oxgeomhelpers::NewPlatform;
using oxgeomhelpers::Query;
using oxgeomhelpers::Raise;
using oxgeomhelpers::ReadExact;
using oxgeomhelpers::ReadValue;
using oxgeomhelpers::WriteExact;
using oxgeomhelpers::WriteValue;

// Exact equality; a NaN on either side differs.
bool Same(double a, double b) { return a == b; }

}  // namespace

// The boundary of every method: qualified name and report line.
#define GE_METHOD(name, line) \
  ::oxgeom::CComMethodBoundary(s_errorSite, m_sError.c_str(), L"CoGeoEllipse::" name, line)->*[&]() -> HRESULT

// Refused whatever the arguments; nothing read, nothing changed.
#define GE_NOTIMPL(name, line)                          \
  {                                                     \
    return GE_METHOD(name, line) { Raise(E_NOTIMPL); }; \
  }

CoGeoEllipse::CoGeoEllipse() {
  // The platform's alternative topological operators stay off for the
  // outlines this class works with; nothing of the environment is kept.
  CComPtr<IGeometryEnvironment3> ccpiEnv;
  if (SUCCEEDED(CoCreateInstance(CLSID_GeometryEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                 __uuidof(IGeometryEnvironment3), reinterpret_cast<void**>(&ccpiEnv))) &&
      ccpiEnv)
    ccpiEnv->put_UseAlternativeTopoOps(VARIANT_FALSE);

  const wchar_t* pszText = nullptr;
  const int n = LoadStringW(_pAtlModule->GetResourceInstance(), 101, reinterpret_cast<LPWSTR>(&pszText), 0);
  if (n > 0 && pszText != nullptr) m_sError.assign(pszText, size_t(n));
}

CoGeoEllipse::~CoGeoEllipse() { delete m_pcGeoEllipse; }

HRESULT CoGeoEllipse::FinalConstruct() {
  return GE_METHOD(L"FinalConstruct", 126) {
    m_pcGeoEllipse = new (std::nothrow) CGeoEllipse();
    if (m_pcGeoEllipse == nullptr) Raise(E_FAIL);
    GeoEllipseReleases();
    m_bOriginLoaded = false;
    m_dVersion = 1.0;
    return S_OK;
  };
}

void CoGeoEllipse::FinalRelease() {
  delete m_pcGeoEllipse;
  m_pcGeoEllipse = nullptr;
  GeoEllipseReleases();
}

STDMETHODIMP CoGeoEllipse::InterfaceSupportsErrorInfo(REFIID riid) {
  static const std::array<const IID*, 22> s_iids = {&IID_IGeoEllipse,
                                                    &IID_IArea,
                                                    &IID_IClone,
                                                    &IID_IConstructCurve,
                                                    &IID_IGeometry2,
                                                    &IID_IGeometry,
                                                    &IID_IGeometryCollection,
                                                    &IID_IHitTest,
                                                    &IID_IPersist,
                                                    &IID_IPersistStream,
                                                    &IID_IPointCollection,
                                                    &IID_IPolycurve2,
                                                    &IID_IPolycurve,
                                                    &IID_ICurve,
                                                    &IID_IPolygon,
                                                    &IID_IPolygon2,
                                                    &IID_IProximityOperator,
                                                    &IID_ISegmentCollection,
                                                    &IID_ISpatialIndex,
                                                    &IID_ITopologicalOperator,
                                                    &IID_ITopologicalOperator2,
                                                    &IID_ITransform2D};
  for (const IID* piid : s_iids)
    if (InlineIsEqualGUID(riid, *piid)) return S_OK;
  return S_FALSE;
}

// ---------------------------------------------------------------------------
// The cache

void CoGeoEllipse::GeoEllipseReleases() {
  m_ccpiPolygon.Release();
  m_ccpiGeoEllipsePointCol.Release();
  m_ccpiGeoEllipseSupportError.Release();
  m_ccpiGeoEllipseGeometry.Release();
  m_ccpiGeoEllipseClone.Release();
  m_ccpiGeoEllipsePolygon2.Release();
  m_ccpiGeoEllipseGeometryCol.Release();
  m_ccpiGeoEllipseSegmentCol.Release();
  m_ccpiGeoEllipseProxOper.Release();
  m_ccpiGeoEllipseTopoOper.Release();
  m_ccpiGeoEllipseTopoOper2.Release();
  m_ccpiGeoEllipseHitTest.Release();
}

void CoGeoEllipse::GeoEllipseQIs() {
  m_ccpiGeoEllipsePointCol = Query<IPointCollection>(m_ccpiPolygon);
  // The platform's polygons publish no error information of their own, and
  // no operation here uses this one: it is kept when the polygon has it.
  m_ccpiPolygon->QueryInterface(__uuidof(ISupportErrorInfo), reinterpret_cast<void**>(&m_ccpiGeoEllipseSupportError));
  m_ccpiGeoEllipseGeometry = Query<IGeometry>(m_ccpiPolygon);
  m_ccpiGeoEllipseClone = Query<IClone>(m_ccpiPolygon);
  m_ccpiGeoEllipsePolygon2 = Query<IPolygon2>(m_ccpiPolygon);
  m_ccpiGeoEllipseGeometryCol = Query<IGeometryCollection>(m_ccpiPolygon);
  m_ccpiGeoEllipseSegmentCol = Query<ISegmentCollection>(m_ccpiPolygon);
  m_ccpiGeoEllipseProxOper = Query<IProximityOperator>(m_ccpiPolygon);
  m_ccpiGeoEllipseTopoOper = Query<ITopologicalOperator>(m_ccpiPolygon);
  m_ccpiGeoEllipseTopoOper2 = Query<ITopologicalOperator2>(m_ccpiPolygon);
  m_ccpiGeoEllipseHitTest = Query<IHitTest>(m_ccpiPolygon);
}

HRESULT CoGeoEllipse::CheckAndBuildPolygon(IUnknown* piUnknown) {
  return GE_METHOD(L"CheckAndBuildPolygon", 4371) {
    if (piUnknown != nullptr) return S_OK;
    CComPtr<IPolygon> ccpiPolygon;
    Check(get_Polygon(&ccpiPolygon));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IGeoEllipse

STDMETHODIMP CoGeoEllipse::get_GeoEllipsePointCount(LONG* pdCount) {
  return GE_METHOD(L"get_GeoEllipsePointCount", 166) {
    CheckPointer(pdCount);
    return Check(m_pcGeoEllipse->GetPointCount(pdCount)), S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_GeoEllipsePointCount(LONG dCount) {
  return GE_METHOD(L"put_GeoEllipsePointCount", 192) {
    LONG nCurrent = 0;
    Check(m_pcGeoEllipse->GetPointCount(&nCurrent));
    if (nCurrent != dCount) GeoEllipseReleases();
    m_pcGeoEllipse->SetPointCount(dCount);
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_AxisX(double* pdAxisX) {
  return GE_METHOD(L"get_AxisX", 215) {
    CheckPointer(pdAxisX);
    Check(m_pcGeoEllipse->GetAxisX(pdAxisX));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_AxisX(double dAxisX) {
  return GE_METHOD(L"put_AxisX", 240) {
    double dCurrent = 0;
    Check(m_pcGeoEllipse->GetAxisX(&dCurrent));
    if (!Same(dCurrent, dAxisX)) {
      GeoEllipseReleases();
      m_pcGeoEllipse->SetAxisX(dAxisX);
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_AxisY(double* pdAxisY) {
  return GE_METHOD(L"get_AxisY", 263) {
    CheckPointer(pdAxisY);
    Check(m_pcGeoEllipse->GetAxisY(pdAxisY));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_AxisY(double dAxisY) {
  return GE_METHOD(L"put_AxisY", 288) {
    double dCurrent = 0;
    Check(m_pcGeoEllipse->GetAxisY(&dCurrent));
    if (!Same(dCurrent, dAxisY)) {
      GeoEllipseReleases();
      m_pcGeoEllipse->SetAxisY(dAxisY);
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Origin(IPoint** ppiOriginPoint) {
  return GE_METHOD(L"get_Origin", 308) {
    CheckPointer(ppiOriginPoint);
    *ppiOriginPoint = nullptr;
    Check(m_pcGeoEllipse->GetOrigin(ppiOriginPoint));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_Origin(IPoint* piOriginPoint) {
  return GE_METHOD(L"put_Origin", 337) {
    CheckPointer(piOriginPoint);
    const HRESULT hr = Check(m_pcGeoEllipse->SetOrigin(piOriginPoint));
    m_bOriginLoaded = hr == S_OK;
    if (hr == S_OK) GeoEllipseReleases();
    return hr;
  };
}

STDMETHODIMP CoGeoEllipse::get_Rotation(double* pdDegreesClockwise) {
  return GE_METHOD(L"get_Rotation", 359) {
    CheckPointer(pdDegreesClockwise);
    Check(m_pcGeoEllipse->GetRotateAzimuth(pdDegreesClockwise));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_Rotation(double dDegreesClockwise) {
  return GE_METHOD(L"put_Rotation", 383) {
    double dCurrent = 0;
    Check(m_pcGeoEllipse->GetRotateAzimuth(&dCurrent));
    if (!Same(dCurrent, dDegreesClockwise)) GeoEllipseReleases();
    m_pcGeoEllipse->SetRotateAzimuth(dDegreesClockwise);
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_BaseSpatialReference(ISpatialReference** ppiBaseSpatRef) {
  return GE_METHOD(L"get_BaseSpatialReference", 408) {
    CheckPointer(ppiBaseSpatRef);
    *ppiBaseSpatRef = nullptr;
    Check(m_pcGeoEllipse->GetBaseSpatialRef(ppiBaseSpatRef));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::putref_BaseSpatialReference(ISpatialReference* piBaseSpatRef) {
  return GE_METHOD(L"putref_BaseSpatialReference", 434) {
    CheckPointer(piBaseSpatRef);
    Check(m_pcGeoEllipse->SetBaseSpatialRef(piBaseSpatRef));
    GeoEllipseReleases();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Polygon(IPolygon** ppiPolygon) {
  return GE_METHOD(L"get_Polygon", 473) {
    CheckPointer(ppiPolygon);
    *ppiPolygon = nullptr;
    if (m_ccpiPolygon) {
      *ppiPolygon = CComPtr<IPolygon>(m_ccpiPolygon).Detach();
      return S_OK;
    }
    CComPtr<IPolygon> ccpiPolygon;
    Check(m_pcGeoEllipse->GetPolygon(&ccpiPolygon));
    if (!ccpiPolygon) Raise(E_FAIL);
    GeoEllipseReleases();
    m_ccpiPolygon = ccpiPolygon;
    try {
      GeoEllipseQIs();
    } catch (...) {
      // Filled as a whole or not at all.
      GeoEllipseReleases();
      throw;
    }
    *ppiPolygon = ccpiPolygon.Detach();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_KeyPoints(IPolygon** ppiPolygon) {
  return GE_METHOD(L"get_KeyPoints", 503) {
    CheckPointer(ppiPolygon);
    *ppiPolygon = nullptr;
    Check(m_pcGeoEllipse->GetKeyPointsPolygon(ppiPolygon));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IPersist, IPersistStream

STDMETHODIMP CoGeoEllipse::GetClassID(CLSID* pClassID) {
  return GE_METHOD(L"GetClassID", 1629) {
    CheckPointer(pClassID);
    *pClassID = CLSID_GeoEllipse;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::IsDirty() GE_NOTIMPL(L"IsDirty", 1645)

    STDMETHODIMP CoGeoEllipse::Load(IStream* pstm) {
  return GE_METHOD(L"Load", 1750) {
    CheckPointer(pstm);
    // Any version but 1.0 (a NaN too) is refused before anything else is read.
    if (!(ReadValue<double>(pstm) == 1.0)) Raise(E_FAIL);
    if (ReadValue<VARIANT_BOOL>(pstm) == 0) {
      CComPtr<IPoint> ccpiOrigin = NewPlatform<IPoint>(CLSID_Point);
      Check(Query<IPersistStream>(ccpiOrigin)->Load(pstm));
      Check(put_Origin(ccpiOrigin));
    }
    const double dAxisX = ReadValue<double>(pstm);
    const double dAxisY = ReadValue<double>(pstm);
    Check(put_AxisX(dAxisX));
    Check(put_AxisY(dAxisY));
    Check(put_Rotation(ReadValue<double>(pstm)));
    Check(put_GeoEllipsePointCount(ReadValue<int32_t>(pstm)));
    if (ReadValue<VARTYPE>(pstm) != VT_UNKNOWN) Raise(E_FAIL);
    // A stored reference that yields no object fails the load: the current
    // base reference is never replaced by nothing.
    CComPtr<IUnknown> ccpiObject;
    if (FAILED(OleLoadFromStream(pstm, IID_IUnknown, reinterpret_cast<void**>(&ccpiObject))) || !ccpiObject)
      Raise(E_FAIL);
    CComQIPtr<ISpatialReference> ccpiSR(ccpiObject);
    if (!ccpiSR) Raise(E_FAIL);
    Check(putref_BaseSpatialReference(ccpiSR));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Save(IStream* pstm, BOOL fClearDirty) {
  return GE_METHOD(L"Save", 1840) {
    CheckPointer(pstm);
    WriteValue<double>(pstm, m_dVersion);
    VARIANT_BOOL bEmpty = VARIANT_TRUE;
    Check(get_IsEmpty(&bEmpty));
    WriteValue<VARIANT_BOOL>(pstm, bEmpty);
    if (bEmpty == VARIANT_FALSE) {
      CComPtr<IPoint> ccpiOrigin;
      Check(get_Origin(&ccpiOrigin));
      Check(Query<IPersistStream>(ccpiOrigin)->Save(pstm, fClearDirty));
    }
    double dAxisX = 0, dAxisY = 0, dRotation = 0;
    LONG nCount = 0;
    Check(get_AxisX(&dAxisX));
    Check(get_AxisY(&dAxisY));
    WriteValue<double>(pstm, dAxisX);
    WriteValue<double>(pstm, dAxisY);
    Check(get_Rotation(&dRotation));
    WriteValue<double>(pstm, dRotation);
    Check(get_GeoEllipsePointCount(&nCount));
    WriteValue<int32_t>(pstm, nCount);
    CComPtr<ISpatialReference> ccpiSR;
    Check(get_BaseSpatialReference(&ccpiSR));
    WriteValue<VARTYPE>(pstm, VARTYPE(VT_UNKNOWN));
    if (!ccpiSR) {
      WriteExact(pstm, &GUID_NULL, sizeof(GUID));
    } else {
      Check(OleSaveToStream(Query<IPersistStream>(ccpiSR), pstm));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::GetSizeMax(ULARGE_INTEGER*) GE_NOTIMPL(L"GetSizeMax", 1851)

    // ---------------------------------------------------------------------------
    // IClone

    STDMETHODIMP CoGeoEllipse::Clone(IClone** Clone) {
  return GE_METHOD(L"Clone", 668) {
    CheckPointer(Clone);
    *Clone = nullptr;
    CComPtr<IGeoEllipse> ccpiCopy = NewPlatform<IGeoEllipse>(CLSID_GeoEllipse);
    VARIANT_BOOL bEmpty = VARIANT_TRUE;
    Check(get_IsEmpty(&bEmpty));
    if (bEmpty == VARIANT_FALSE) {
      CComPtr<IPoint> ccpiOrigin;
      Check(get_Origin(&ccpiOrigin));
      Check(ccpiCopy->put_Origin(ccpiOrigin));
    }
    double dValue = 0;
    Check(get_AxisX(&dValue));
    Check(ccpiCopy->put_AxisX(dValue));
    Check(get_AxisY(&dValue));
    Check(ccpiCopy->put_AxisY(dValue));
    Check(get_Rotation(&dValue));
    Check(ccpiCopy->put_Rotation(dValue));
    CComPtr<ISpatialReference> ccpiSR;
    Check(get_BaseSpatialReference(&ccpiSR));
    Check(ccpiCopy->putref_BaseSpatialReference(ccpiSR));
    LONG nCount = 0;
    Check(get_GeoEllipsePointCount(&nCount));
    Check(ccpiCopy->put_GeoEllipsePointCount(nCount));
    *Clone = Query<IClone>(ccpiCopy).Detach();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Assign(IClone* piClone) {
  return GE_METHOD(L"Assign", 719) {
    CheckPointer(piClone, E_INVALIDARG);
    CComQIPtr<IGeoEllipse> ccpiSource(piClone);
    if (!ccpiSource) return S_FALSE;
    CComPtr<ISpatialReference> ccpiSR;
    Check(ccpiSource->get_BaseSpatialReference(&ccpiSR));
    Check(putref_BaseSpatialReference(ccpiSR));
    VARIANT_BOOL bEmpty = VARIANT_TRUE;
    Check(Query<IGeometry>(ccpiSource)->get_IsEmpty(&bEmpty));
    if (bEmpty == VARIANT_FALSE) {
      CComPtr<IPoint> ccpiOrigin;
      Check(ccpiSource->get_Origin(&ccpiOrigin));
      Check(put_Origin(ccpiOrigin));
    }
    double dValue = 0;
    Check(ccpiSource->get_AxisX(&dValue));
    Check(put_AxisX(dValue));
    Check(ccpiSource->get_AxisY(&dValue));
    Check(put_AxisY(dValue));
    Check(ccpiSource->get_Rotation(&dValue));
    Check(put_Rotation(dValue));
    LONG nCount = 0;
    Check(ccpiSource->get_GeoEllipsePointCount(&nCount));
    Check(put_GeoEllipsePointCount(nCount));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  return GE_METHOD(L"IsEqual", 829) {
    CheckPointer(other);
    CheckPointer(equal);
    *equal = VARIANT_FALSE;
    CComQIPtr<IGeoEllipse> ccpiOther(other);
    if (!ccpiOther) return S_OK;
    VARIANT_BOOL bOtherEmpty = VARIANT_TRUE, bEmpty = VARIANT_TRUE;
    Check(Query<IGeometry2>(ccpiOther)->get_IsEmpty(&bOtherEmpty));
    Check(get_IsEmpty(&bEmpty));
    if (bOtherEmpty != VARIANT_FALSE || bEmpty != VARIANT_FALSE) return S_OK;
    CComPtr<IPoint> ccpiMine, ccpiTheirs;
    Check(get_Origin(&ccpiMine));
    Check(ccpiOther->get_Origin(&ccpiTheirs));
    VARIANT_BOOL bSameOrigin = VARIANT_FALSE;
    Check(Query<IClone>(ccpiMine)->IsEqual(Query<IClone>(ccpiTheirs), &bSameOrigin));
    if (bSameOrigin == VARIANT_FALSE) return S_OK;
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0, r1 = 0, r2 = 0;
    Check(get_AxisX(&a1));
    Check(ccpiOther->get_AxisX(&a2));
    Check(get_AxisY(&b1));
    Check(ccpiOther->get_AxisY(&b2));
    Check(get_Rotation(&r1));
    Check(ccpiOther->get_Rotation(&r2));
    *equal = Same(a1, a2) && Same(b1, b2) && Same(r1, r2) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return GE_METHOD(L"IsIdentical", 881) {
    CheckPointer(other, E_INVALIDARG);
    CheckPointer(identical);
    // Identity through IUnknown, which an aggregate answers from its outer object.
    CComPtr<IUnknown> ccpiOther = Query<IUnknown>(other);
    CComPtr<IUnknown> ccpiSelf = Query<IUnknown>(static_cast<IGeoEllipse*>(this));
    *identical = ccpiOther == ccpiSelf ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IGeometry, IGeometry2

STDMETHODIMP CoGeoEllipse::get_GeometryType(veskGeometryType* ShapeType) {
  return GE_METHOD(L"get_GeometryType", 1159) {
    CheckPointer(ShapeType);
    *ShapeType = static_cast<veskGeometryType>(c_nGeoEllipseType);
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Dimension(veskGeometryDimension* Dimension) {
  return GE_METHOD(L"get_Dimension", 1175) {
    CheckPointer(Dimension);
    *Dimension = veskGeometry2Dimension;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_SpatialReference(ISpatialReference** spatialRef) {
  return GE_METHOD(L"get_SpatialReference", 1204) {
    CheckPointer(spatialRef);
    *spatialRef = nullptr;
    if (IsEmptyEllipse()) return S_OK;
    CComPtr<IPoint> ccpiOrigin;
    Check(get_Origin(&ccpiOrigin));
    CheckPointer(ccpiOrigin.p, E_FAIL);
    Check(ccpiOrigin->get_SpatialReference(spatialRef));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::putref_SpatialReference(ISpatialReference*) GE_NOTIMPL(L"putref_SpatialReference", 1215)

    STDMETHODIMP CoGeoEllipse::get_IsEmpty(VARIANT_BOOL* IsEmpty) {
  return GE_METHOD(L"get_IsEmpty", 1239) {
    CheckPointer(IsEmpty);
    *IsEmpty = IsEmptyEllipse() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::SetEmpty() GE_NOTIMPL(L"SetEmpty", 1250)

    STDMETHODIMP CoGeoEllipse::QueryEnvelope(IEnvelope* outEnvelope) {
  return GE_METHOD(L"QueryEnvelope", 1274) {
    CheckPointer(outEnvelope);
    if (IsEmptyEllipse()) return S_OK;
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->QueryEnvelope(outEnvelope));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Envelope(IEnvelope** newEnvelope) {
  return GE_METHOD(L"get_Envelope", 1300) {
    CheckPointer(newEnvelope);
    *newEnvelope = nullptr;
    if (IsEmptyEllipse()) return S_OK;
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->get_Envelope(newEnvelope));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Project(ISpatialReference* newReferenceSystem) {
  return GE_METHOD(L"Project", 1331) {
    CheckPointer(newReferenceSystem);
    if (IsEmptyEllipse()) Raise(E_FAIL);
    CComPtr<IPoint> ccpiOrigin;
    Check(get_Origin(&ccpiOrigin));
    CheckPointer(ccpiOrigin.p, E_FAIL);
    Check(ccpiOrigin->Project(newReferenceSystem));
    Check(put_Origin(ccpiOrigin));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::SnapToSpatialReference()
    GE_NOTIMPL(L"SnapToSpatialReference", 1342) STDMETHODIMP CoGeoEllipse::GeoNormalize()
        GE_NOTIMPL(L"GeoNormalize", 1353) STDMETHODIMP CoGeoEllipse::GeoNormalizeFromLongitude(double)
            GE_NOTIMPL(L"GeoNormalizeFromLongitude",
                       1364) STDMETHODIMP CoGeoEllipse::ProjectEx(ISpatialReference*, veskTransformDirection,
                                                                  IGeoTransformation*, VARIANT_BOOL, double, double)
                GE_NOTIMPL(L"ProjectEx", 1385)

    // ---------------------------------------------------------------------------
    // ICurve

    STDMETHODIMP CoGeoEllipse::get_Length(double* Length) {
  return GE_METHOD(L"get_Length", 969) {
    CheckPointer(Length);
    *Length = 0.0;
    if (IsEmptyEllipse()) return S_OK;
    double a = 0, b = 0;
    Check(get_AxisX(&a));
    Check(get_AxisY(&b));
    *Length = std::sqrt((a * a + b * b) * 0.5) * c_dTwoPi;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_FromPoint(IPoint**)
    GE_NOTIMPL(L"get_FromPoint", 980) STDMETHODIMP CoGeoEllipse::put_FromPoint(IPoint*)
        GE_NOTIMPL(L"put_FromPoint", 991) STDMETHODIMP CoGeoEllipse::QueryFromPoint(IPoint*)
            GE_NOTIMPL(L"QueryFromPoint", 1002) STDMETHODIMP CoGeoEllipse::get_ToPoint(IPoint**)
                GE_NOTIMPL(L"get_ToPoint", 1013) STDMETHODIMP CoGeoEllipse::put_ToPoint(IPoint*)
                    GE_NOTIMPL(L"put_ToPoint", 1024) STDMETHODIMP CoGeoEllipse::QueryToPoint(IPoint*)
                        GE_NOTIMPL(L"QueryToPoint", 1035) STDMETHODIMP
    CoGeoEllipse::QueryPoint(veskSegmentExtension, double, VARIANT_BOOL, IPoint*)
        GE_NOTIMPL(L"QueryPoint", 1049) STDMETHODIMP CoGeoEllipse::QueryPointAndDistance(veskSegmentExtension, IPoint*,
                                                                                         VARIANT_BOOL, IPoint*, double*,
                                                                                         double*, VARIANT_BOOL*)
            GE_NOTIMPL(L"QueryPointAndDistance", 1066) STDMETHODIMP CoGeoEllipse::QueryTangent(veskSegmentExtension,
                                                                                               double, VARIANT_BOOL,
                                                                                               double, ILine*)
                GE_NOTIMPL(L"QueryTangent", 1081) STDMETHODIMP CoGeoEllipse::QueryNormal(veskSegmentExtension, double,
                                                                                         VARIANT_BOOL, double, ILine*)
                    GE_NOTIMPL(L"QueryNormal", 1095) STDMETHODIMP CoGeoEllipse::GetSubcurve(double, double,
                                                                                            VARIANT_BOOL, ICurve**)
                        GE_NOTIMPL(L"GetSubcurve", 1107) STDMETHODIMP CoGeoEllipse::ReverseOrientation()
                            GE_NOTIMPL(L"ReverseOrientation", 1118)

                                STDMETHODIMP CoGeoEllipse::get_IsClosed(VARIANT_BOOL* IsClosed) {
  return GE_METHOD(L"get_IsClosed", 1136) {
    CheckPointer(IsClosed);
    *IsClosed = VARIANT_TRUE;
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IPolycurve, IPolycurve2: the outline is never edited. The point, segment
// and indexing operations report no source line.

STDMETHODIMP CoGeoEllipse::Densify(double, double)
    GE_NOTIMPL(L"Densify", 0) STDMETHODIMP CoGeoEllipse::Generalize(double)
        GE_NOTIMPL(L"Generalize", 0) STDMETHODIMP CoGeoEllipse::Weed(double)
            GE_NOTIMPL(L"Weed", 0) STDMETHODIMP CoGeoEllipse::Smooth(double)
                GE_NOTIMPL(L"Smooth", 0) STDMETHODIMP CoGeoEllipse::SplitAtPoint(IPoint*, VARIANT_BOOL, VARIANT_BOOL,
                                                                                 VARIANT_BOOL*, LONG*, LONG*)
                    GE_NOTIMPL(L"SplitAtPoint", 0) STDMETHODIMP
    CoGeoEllipse::SplitAtDistance(double, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*, LONG*, LONG*)
        GE_NOTIMPL(L"SplitAtDistance", 0) STDMETHODIMP CoGeoEllipse::SplitAtPoints(IEnumVertex*, VARIANT_BOOL,
                                                                                   VARIANT_BOOL, double,
                                                                                   IEnumSplitPoint**)
            GE_NOTIMPL(L"SplitAtPoints", 0) STDMETHODIMP CoGeoEllipse::SplitAtDistances(LONG, double*, VARIANT_BOOL,
                                                                                        VARIANT_BOOL, IEnumSplitPoint**)
                GE_NOTIMPL(L"SplitAtDistances", 0) STDMETHODIMP CoGeoEllipse::DensifyByAngle(double, double)
                    GE_NOTIMPL(L"DensifyByAngle", 0)

    // ---------------------------------------------------------------------------
    // IPolygon, IPolygon2: rings of the outline; an empty ellipse answers as a new
    // empty platform polygon does.

    STDMETHODIMP CoGeoEllipse::FindExteriorRing(IRing* interiorRing, IRing** exteriorRing) {
  return GE_METHOD(L"FindExteriorRing", 2324) {
    CheckPointer(interiorRing);
    CheckPointer(exteriorRing);
    if (IsEmptyEllipse()) {
      *exteriorRing = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->FindExteriorRing(interiorRing, exteriorRing));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_ExteriorRingCount(LONG* cExteriorRings) {
  return GE_METHOD(L"get_ExteriorRingCount", 2364) {
    CheckPointer(cExteriorRings);
    if (IsEmptyEllipse()) {
      *cExteriorRings = 0;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->get_ExteriorRingCount(cExteriorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::QueryExteriorRings(IRing** exteriorRings) {
  return GE_METHOD(L"QueryExteriorRings", 2410) {
    CheckPointer(exteriorRings);
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon>(CLSID_Polygon)->QueryExteriorRings(exteriorRings));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->QueryExteriorRings(exteriorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_InteriorRingCount(IRing* exteriorRing, LONG* cInteriorRings) {
  return GE_METHOD(L"get_InteriorRingCount", 2451) {
    CheckPointer(exteriorRing);
    CheckPointer(cInteriorRings);
    if (IsEmptyEllipse()) {
      *cInteriorRings = 0;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->get_InteriorRingCount(exteriorRing, cInteriorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::QueryInteriorRings(IRing* exteriorRing, IRing** interiorRings) {
  return GE_METHOD(L"QueryInteriorRings", 2501) {
    CheckPointer(exteriorRing);
    CheckPointer(interiorRings);
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon>(CLSID_Polygon)->QueryInteriorRings(exteriorRing, interiorRings));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->QueryInteriorRings(exteriorRing, interiorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Close() {
  return GE_METHOD(L"Close", 2543) {
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon>(CLSID_Polygon)->Close());
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->Close());
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::SimplifyPreserveFromTo() {
  return GE_METHOD(L"SimplifyPreserveFromTo", 2586) {
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon>(CLSID_Polygon)->SimplifyPreserveFromTo());
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiPolygon));
    Check(m_ccpiPolygon->SimplifyPreserveFromTo());
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::QueryExteriorRingsEx(LONG numExteriorRingsRequested, IRing** exteriorRings) {
  return GE_METHOD(L"QueryExteriorRingsEx", 2642) {
    CheckPointer(exteriorRings);
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon2>(CLSID_Polygon)->QueryExteriorRingsEx(numExteriorRingsRequested, exteriorRings));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePolygon2));
    Check(m_ccpiGeoEllipsePolygon2->QueryExteriorRingsEx(numExteriorRingsRequested, exteriorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::QueryInteriorRingsEx(IRing* exteriorRing, LONG numInteriorRingsRequested,
                                                IRing** interiorRings) {
  return GE_METHOD(L"QueryInteriorRingsEx", 2696) {
    CheckPointer(exteriorRing);
    CheckPointer(interiorRings);
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon2>(CLSID_Polygon)
                ->QueryInteriorRingsEx(exteriorRing, numInteriorRingsRequested, interiorRings));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePolygon2));
    Check(m_ccpiGeoEllipsePolygon2->QueryInteriorRingsEx(exteriorRing, numInteriorRingsRequested, interiorRings));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::GetConnectedComponents(LONG numComponentsRequested, IPolygon** components) {
  return GE_METHOD(L"GetConnectedComponents", 2747) {
    CheckPointer(components);
    if (IsEmptyEllipse()) {
      Check(NewPlatform<IPolygon2>(CLSID_Polygon)->GetConnectedComponents(numComponentsRequested, components));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePolygon2));
    Check(m_ccpiGeoEllipsePolygon2->GetConnectedComponents(numComponentsRequested, components));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::GetOutermostComponents(LONG numComponentsRequested, LONG* numComponentsReturned,
                                                  IPolygon** components, VARIANT_BOOL* moreComponentsExist) {
  return GE_METHOD(L"GetOutermostComponents", 2807) {
    CheckPointer(numComponentsReturned);
    CheckPointer(components);
    CheckPointer(moreComponentsExist);
    if (IsEmptyEllipse()) {
      Check(
          NewPlatform<IPolygon2>(CLSID_Polygon)
              ->GetOutermostComponents(numComponentsRequested, numComponentsReturned, components, moreComponentsExist));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePolygon2));
    Check(m_ccpiGeoEllipsePolygon2->GetOutermostComponents(numComponentsRequested, numComponentsReturned, components,
                                                           moreComponentsExist));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IArea: the plane ellipse of the two semi-axes, centred on the origin

STDMETHODIMP CoGeoEllipse::get_Area(double* Area) {
  return GE_METHOD(L"get_Area", 539) {
    CheckPointer(Area);
    *Area = 0.0;
    if (IsEmptyEllipse()) return S_OK;
    double a = 0, b = 0;
    Check(get_AxisX(&a));
    Check(get_AxisY(&b));
    *Area = (c_dPi * a) * b;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Centroid(IPoint** Center) {
  return GE_METHOD(L"get_Centroid", 566) {
    CheckPointer(Center);
    *Center = nullptr;
    if (IsEmptyEllipse()) return S_OK;
    Check(get_Origin(Center));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_LabelPoint(IPoint** LabelPoint) {
  return GE_METHOD(L"get_LabelPoint", 592) {
    CheckPointer(LabelPoint);
    *LabelPoint = nullptr;
    if (IsEmptyEllipse()) return S_OK;
    Check(get_Origin(LabelPoint));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::QueryCentroid(IPoint*)
    GE_NOTIMPL(L"QueryCentroid", 603) STDMETHODIMP CoGeoEllipse::QueryLabelPoint(IPoint*)
        GE_NOTIMPL(L"QueryLabelPoint", 614)

    // ---------------------------------------------------------------------------
    // IConstructCurve

    STDMETHODIMP CoGeoEllipse::ConstructOffset(ICurve*, double, VARIANT*, VARIANT*)
        GE_NOTIMPL(L"ConstructOffset", 897) STDMETHODIMP CoGeoEllipse::ConstructKoch(IPoint*, IPoint*, LONG)
            GE_NOTIMPL(L"ConstructKoch", 908) STDMETHODIMP CoGeoEllipse::ConstructExtended(ICurve*, ICurve*, LONG,
                                                                                           VARIANT_BOOL*)
                GE_NOTIMPL(L"ConstructExtended", 922)

    // ---------------------------------------------------------------------------
    // IGeometryCollection

    STDMETHODIMP CoGeoEllipse::get_GeometryCount(LONG* cParts) {
  return GE_METHOD(L"get_GeometryCount", 1417) {
    CheckPointer(cParts);
    if (IsEmptyEllipse()) {
      *cParts = 0;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseGeometryCol));
    Check(m_ccpiGeoEllipseGeometryCol->get_GeometryCount(cParts));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Geometry(LONG Index, IGeometry** outPart) {
  return GE_METHOD(L"get_Geometry", 1444) {
    CheckPointer(outPart);
    if (IsEmptyEllipse()) {
      *outPart = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseGeometryCol));
    Check(m_ccpiGeoEllipseGeometryCol->get_Geometry(Index, outPart));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddGeometry(IGeometry*, VARIANT*, VARIANT*) GE_NOTIMPL(L"AddGeometry", 1455)

    STDMETHODIMP CoGeoEllipse::QueryGeometries(LONG Index, LONG Count, IGeometry** geometries) {
  return GE_METHOD(L"QueryGeometries", 1482) {
    CheckPointer(geometries);
    if (IsEmptyEllipse()) {
      // Only an array that has room for an entry is written.
      if (Count > 0) geometries[0] = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseGeometryCol));
    Check(m_ccpiGeoEllipseGeometryCol->QueryGeometries(Index, Count, geometries));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddGeometries(LONG, IGeometry**)
    GE_NOTIMPL(L"AddGeometries", 1493) STDMETHODIMP CoGeoEllipse::AddGeometryCollection(IGeometryCollection*)
        GE_NOTIMPL(L"AddGeometryCollection", 1504) STDMETHODIMP CoGeoEllipse::InsertGeometries(LONG, LONG, IGeometry**)
            GE_NOTIMPL(L"InsertGeometries", 1515) STDMETHODIMP
    CoGeoEllipse::InsertGeometryCollection(LONG, IGeometryCollection*)
        GE_NOTIMPL(L"InsertGeometryCollection", 1526) STDMETHODIMP CoGeoEllipse::SetGeometries(LONG, IGeometry**)
            GE_NOTIMPL(L"SetGeometries", 1537) STDMETHODIMP CoGeoEllipse::SetGeometryCollection(IGeometryCollection*)
                GE_NOTIMPL(L"SetGeometryCollection", 1548) STDMETHODIMP CoGeoEllipse::RemoveGeometries(LONG, LONG)
                    GE_NOTIMPL(L"RemoveGeometries", 1559)

                        STDMETHODIMP CoGeoEllipse::GeometriesChanged() {
  return GE_METHOD(L"GeometriesChanged", 1584) {
    if (IsEmptyEllipse()) return S_OK;
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseGeometryCol));
    Check(m_ccpiGeoEllipseGeometryCol->GeometriesChanged());
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IHitTest: forwarded in every state (an empty ellipse has an empty outline)

STDMETHODIMP CoGeoEllipse::HitTest(IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart,
                                   IPoint* hitPoint, double* hitDistance, LONG* hitPartIndex, LONG* hitSegmentIndex,
                                   VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) {
  return GE_METHOD(L"HitTest", 1607) {
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseHitTest));
    Check(m_ccpiGeoEllipseHitTest->HitTest(QueryPoint, searchRadius, geometryPart, hitPoint, hitDistance, hitPartIndex,
                                           hitSegmentIndex, bRightSide, bHit));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IPointCollection

STDMETHODIMP CoGeoEllipse::get_PointCount(LONG* cPoints) {
  return GE_METHOD(L"get_PointCount", 0) {
    CheckPointer(cPoints);
    if (IsEmptyEllipse()) {
      *cPoints = 0;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->get_PointCount(cPoints));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Point(LONG i, IPoint** Point) {
  return GE_METHOD(L"get_Point", 0) {
    CheckPointer(Point);
    if (IsEmptyEllipse()) {
      *Point = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->get_Point(i, Point));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddPoint(IPoint*, VARIANT*, VARIANT*)
    GE_NOTIMPL(L"AddPoint", 0) STDMETHODIMP CoGeoEllipse::UpdatePoint(LONG, IPoint*) GE_NOTIMPL(L"UpdatePoint", 0)

        STDMETHODIMP CoGeoEllipse::QueryPoints(LONG Index, LONG Count, IPoint** Points) {
  return GE_METHOD(L"QueryPoints", 0) {
    CheckPointer(Points);
    if (IsEmptyEllipse()) {
      // As QueryPoint does for one: the caller's points are made empty.
      for (LONG i = 0; i < Count; ++i)
        if (Points[i] != nullptr) Check(Points[i]->SetEmpty());
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->QueryPoints(Index, Count, Points));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::InsertPoints(LONG, LONG, IPoint**)
    GE_NOTIMPL(L"InsertPoints", 0) STDMETHODIMP CoGeoEllipse::InsertPointCollection(LONG, IPointCollection*)
        GE_NOTIMPL(L"InsertPointCollection", 0) STDMETHODIMP CoGeoEllipse::AddPoints(LONG, IPoint**)
            GE_NOTIMPL(L"AddPoints", 0) STDMETHODIMP CoGeoEllipse::AddPointCollection(IPointCollection*)
                GE_NOTIMPL(L"AddPointCollection", 0) STDMETHODIMP CoGeoEllipse::SetPoints(LONG, IPoint**)
                    GE_NOTIMPL(L"SetPoints", 0) STDMETHODIMP CoGeoEllipse::SetPointCollection(IPointCollection*)
                        GE_NOTIMPL(L"SetPointCollection", 0) STDMETHODIMP CoGeoEllipse::RemovePoints(LONG, LONG)
                            GE_NOTIMPL(L"RemovePoints", 0)

                                STDMETHODIMP CoGeoEllipse::get_EnumVertices(IEnumVertex** newVertexEnumerator) {
  return GE_METHOD(L"get_EnumVertices", 0) {
    CheckPointer(newVertexEnumerator);
    if (IsEmptyEllipse()) {
      *newVertexEnumerator = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->get_EnumVertices(newVertexEnumerator));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddWKSPoints(LONG, WKSPoint*)
    GE_NOTIMPL(L"AddWKSPoints", 0) STDMETHODIMP CoGeoEllipse::SetWKSPoints(LONG, WKSPoint*)
        GE_NOTIMPL(L"SetWKSPoints", 0)

            STDMETHODIMP CoGeoEllipse::QueryWKSPoints(LONG Index, LONG Count, WKSPoint* pointStructures) {
  return GE_METHOD(L"QueryWKSPoints", 0) {
    CheckPointer(pointStructures);
    if (IsEmptyEllipse()) Raise(E_FAIL);
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->QueryWKSPoints(Index, Count, pointStructures));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::InsertWKSPoints(LONG, LONG, WKSPoint*)
    GE_NOTIMPL(L"InsertWKSPoints", 0) STDMETHODIMP CoGeoEllipse::ReplacePoints(LONG, LONG, LONG, IPoint**)
        GE_NOTIMPL(L"ReplacePoints", 0) STDMETHODIMP CoGeoEllipse::ReplacePointCollection(LONG, LONG, IPointCollection*)
            GE_NOTIMPL(L"ReplacePointCollection", 0)

                STDMETHODIMP CoGeoEllipse::QueryPoint(LONG Index, IPoint* Point) {
  return GE_METHOD(L"QueryPoint", 0) {
    CheckPointer(Point);
    if (IsEmptyEllipse()) {
      Check(Point->SetEmpty());
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipsePointCol));
    Check(m_ccpiGeoEllipsePointCol->QueryPoint(Index, Point));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// ISegmentCollection

STDMETHODIMP CoGeoEllipse::get_SegmentCount(LONG* cSegments) {
  return GE_METHOD(L"get_SegmentCount", 0) {
    CheckPointer(cSegments);
    if (IsEmptyEllipse()) {
      *cSegments = 0;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->get_SegmentCount(cSegments));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Segment(LONG i, ISegment** Segment) {
  return GE_METHOD(L"get_Segment", 0) {
    CheckPointer(Segment);
    if (IsEmptyEllipse()) {
      *Segment = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->get_Segment(i, Segment));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddSegment(ISegment*, VARIANT*, VARIANT*) GE_NOTIMPL(L"AddSegment", 0)

    STDMETHODIMP CoGeoEllipse::QuerySegments(LONG Index, LONG Count, ISegment** segments) {
  return GE_METHOD(L"QuerySegments", 0) {
    CheckPointer(segments);
    if (IsEmptyEllipse()) {
      // The caller's slots are cleared without releasing what they held: they
      // are outputs, and the caller's own references stay the caller's.
      for (LONG i = 0; i < Count; ++i) segments[i] = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->QuerySegments(Index, Count, segments));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::AddSegments(LONG, ISegment**)
    GE_NOTIMPL(L"AddSegments", 0) STDMETHODIMP CoGeoEllipse::AddSegmentCollection(ISegmentCollection*)
        GE_NOTIMPL(L"AddSegmentCollection", 0) STDMETHODIMP CoGeoEllipse::InsertSegments(LONG, LONG, ISegment**)
            GE_NOTIMPL(L"InsertSegments", 0) STDMETHODIMP CoGeoEllipse::InsertSegmentCollection(LONG,
                                                                                                ISegmentCollection*)
                GE_NOTIMPL(L"InsertSegmentCollection",
                           0) STDMETHODIMP CoGeoEllipse::InsertSegmentCollectionEx(LONG, LONG, LONG,
                                                                                   ISegmentCollection*)
                    GE_NOTIMPL(L"InsertSegmentCollectionEx",
                               0) STDMETHODIMP CoGeoEllipse::ReplaceSegments(LONG, LONG, LONG, ISegment**)
                        GE_NOTIMPL(L"ReplaceSegments", 0) STDMETHODIMP
    CoGeoEllipse::ReplaceSegmentCollection(LONG, LONG, ISegmentCollection*)
        GE_NOTIMPL(L"ReplaceSegmentCollection", 0) STDMETHODIMP CoGeoEllipse::RemoveSegments(LONG, LONG, VARIANT_BOOL)
            GE_NOTIMPL(L"RemoveSegments", 0) STDMETHODIMP CoGeoEllipse::SetCircle(IPoint*, double)
                GE_NOTIMPL(L"SetCircle", 0) STDMETHODIMP CoGeoEllipse::SetRectangle(IEnvelope*)
                    GE_NOTIMPL(L"SetRectangle", 0) STDMETHODIMP CoGeoEllipse::SetSegments(LONG, ISegment**)
                        GE_NOTIMPL(L"SetSegments",
                                   0) STDMETHODIMP CoGeoEllipse::SetSegmentCollection(ISegmentCollection*)
                            GE_NOTIMPL(L"SetSegmentCollection", 0)

                                STDMETHODIMP CoGeoEllipse::get_EnumSegments(IEnumSegment** newSegmentEnumerator) {
  return GE_METHOD(L"get_EnumSegments", 0) {
    CheckPointer(newSegmentEnumerator);
    if (IsEmptyEllipse()) {
      *newSegmentEnumerator = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->get_EnumSegments(newSegmentEnumerator));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_EnumCurve(IEnumCurve** newCurveEnumerator) {
  return GE_METHOD(L"get_EnumCurve", 0) {
    CheckPointer(newCurveEnumerator);
    if (IsEmptyEllipse()) {
      *newCurveEnumerator = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->get_EnumCurve(newCurveEnumerator));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::HasNonLinearSegments(VARIANT_BOOL* nonLinearSegments) {
  return GE_METHOD(L"HasNonLinearSegments", 0) {
    CheckPointer(nonLinearSegments);
    *nonLinearSegments = VARIANT_FALSE;
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_IndexedEnumSegments(IGeometry* QueryGeometry,
                                                   IEnumSegment** newIndexedSegmentEnumerator) {
  return GE_METHOD(L"get_IndexedEnumSegments", 0) {
    CheckPointer(QueryGeometry);
    CheckPointer(newIndexedSegmentEnumerator);
    if (IsEmptyEllipse()) {
      *newIndexedSegmentEnumerator = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->get_IndexedEnumSegments(QueryGeometry, newIndexedSegmentEnumerator));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::SynchronizeEmptyAttributes() GE_NOTIMPL(L"SynchronizeEmptyAttributes", 0)

    STDMETHODIMP CoGeoEllipse::SegmentsChanged() {
  return GE_METHOD(L"SegmentsChanged", 0) {
    if (IsEmptyEllipse()) return S_OK;
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseSegmentCol));
    Check(m_ccpiGeoEllipseSegmentCol->SegmentsChanged());
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// ISpatialIndex

STDMETHODIMP CoGeoEllipse::put_AllowIndexing(VARIANT_BOOL)
    GE_NOTIMPL(L"put_AllowIndexing", 0) STDMETHODIMP CoGeoEllipse::get_AllowIndexing(VARIANT_BOOL*)
        GE_NOTIMPL(L"get_AllowIndexing", 0) STDMETHODIMP CoGeoEllipse::Invalidate() GE_NOTIMPL(L"Invalidate", 0)

    // ---------------------------------------------------------------------------
    // IProximityOperator

    STDMETHODIMP CoGeoEllipse::QueryNearestPoint(IPoint* p, veskSegmentExtension Extension, IPoint* nearest) {
  return GE_METHOD(L"QueryNearestPoint", 2846) {
    CheckPointer(p);
    CheckPointer(nearest);
    if (IsEmptyEllipse()) {
      Check(nearest->SetEmpty());
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseProxOper));
    CComPtr<IPolygon> ccpiPolygon;
    Check(get_Polygon(&ccpiPolygon));
    Check(Query<IProximityOperator>(ccpiPolygon)->QueryNearestPoint(p, Extension, nearest));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::ReturnNearestPoint(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) {
  return GE_METHOD(L"ReturnNearestPoint", 2895) {
    CheckPointer(p);
    CheckPointer(nearest);
    if (IsEmptyEllipse()) {
      *nearest = NewPlatform<IPoint>(CLSID_Point).Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseProxOper));
    CComPtr<IPolygon> ccpiPolygon;
    Check(get_Polygon(&ccpiPolygon));
    Check(Query<IProximityOperator>(ccpiPolygon)->ReturnNearestPoint(p, Extension, nearest));
    return S_OK;
  };
}

namespace {

bool IsGeoEllipse(IGeometry* piGeometry) {
  veskGeometryType eType = veskGeometryNull;
  Check(piGeometry->get_GeometryType(&eType));
  return int32_t(eType) == c_nGeoEllipseType;
}

}  // namespace

STDMETHODIMP CoGeoEllipse::ReturnDistance(IGeometry* other, double* Distance) {
  return GE_METHOD(L"ReturnDistance", 2958) {
    CheckPointer(other);
    CheckPointer(Distance);
    if (IsEmptyEllipse()) Raise(E_FAIL);
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseProxOper));
    if (IsGeoEllipse(other)) {
      // The other ellipse measures from its own outline to this one's.
      CComPtr<IProximityOperator> ccpiOther = Query<IProximityOperator>(Query<IGeoEllipse>(other));
      Check(ccpiOther->ReturnDistance(m_ccpiGeoEllipseGeometry, Distance));
    } else {
      Check(m_ccpiGeoEllipseProxOper->ReturnDistance(other, Distance));
    }
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// ITopologicalOperator, ITopologicalOperator2

STDMETHODIMP CoGeoEllipse::get_IsSimple(VARIANT_BOOL* IsSimple) {
  return GE_METHOD(L"get_IsSimple", 0) {
    CheckPointer(IsSimple);
    if (IsEmptyEllipse()) {
      *IsSimple = VARIANT_TRUE;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    Check(m_ccpiGeoEllipseTopoOper->get_IsSimple(IsSimple));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_IsKnownSimple(VARIANT_BOOL* IsKnownSimple) {
  return GE_METHOD(L"get_IsKnownSimple", 0) {
    CheckPointer(IsKnownSimple);
    if (IsEmptyEllipse()) {
      *IsKnownSimple = VARIANT_TRUE;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    Check(m_ccpiGeoEllipseTopoOper->get_IsKnownSimple(IsKnownSimple));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Simplify() {
  return GE_METHOD(L"Simplify", 0) {
    if (IsEmptyEllipse()) return S_OK;
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    Check(m_ccpiGeoEllipseTopoOper->Simplify());
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Buffer(double Distance, IGeometry** outBuffer) {
  return GE_METHOD(L"Buffer", 3543) {
    CheckPointer(outBuffer);
    *outBuffer = nullptr;
    CComPtr<IClone> ccpiClone;
    Check(Clone(&ccpiClone));
    CComPtr<IGeoEllipse> ccpiCopy = Query<IGeoEllipse>(ccpiClone);
    double a = 0, b = 0;
    Check(ccpiCopy->get_AxisX(&a));
    Check(ccpiCopy->get_AxisY(&b));
    // A buffer that would take a semi-axis to zero or past it has no ellipse
    // to answer with: the setters would turn the sum into a larger semi-axis.
    if (!(a + Distance > 0) || !(b + Distance > 0)) Raise(E_INVALIDARG);
    Check(ccpiCopy->put_AxisX(a + Distance));
    Check(ccpiCopy->put_AxisY(b + Distance));
    *outBuffer = Query<IGeometry>(ccpiCopy).Detach();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::ConvexHull(IGeometry** outHull) {
  return GE_METHOD(L"ConvexHull", 3576) {
    CheckPointer(outHull);
    *outHull = nullptr;
    CComPtr<IClone> ccpiClone;
    Check(Clone(&ccpiClone));
    *outHull = Query<IGeometry>(Query<IGeoEllipse>(ccpiClone)).Detach();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Intersect(IGeometry* other, veskGeometryDimension resultDimension,
                                     IGeometry** intersection) {
  return GE_METHOD(L"Intersect", 3691) {
    CheckPointer(other);
    CheckPointer(intersection);
    if (IsEmptyEllipse()) {
      switch (resultDimension) {
        case veskGeometry0Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Multipoint).Detach(); return S_OK;
        case veskGeometry1Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Polyline).Detach(); return S_OK;
        case veskGeometry2Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Polygon).Detach(); return S_OK;
        default: Raise(E_FAIL);
      }
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      Check(Query<ITopologicalOperator>(other)->Intersect(m_ccpiGeoEllipseGeometry, resultDimension, intersection));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->Intersect(other, resultDimension, intersection));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Union(IGeometry* other, IGeometry** resultGeom) {
  return GE_METHOD(L"Union", 3766) {
    CheckPointer(other);
    CheckPointer(resultGeom);
    if (IsEmptyEllipse()) {
      CComPtr<IClone> ccpiCopy;
      Check(Query<IClone>(other)->Clone(&ccpiCopy));
      *resultGeom = Query<IGeometry>(ccpiCopy).Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      Check(Query<ITopologicalOperator>(other)->Union(m_ccpiGeoEllipseGeometry, resultGeom));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->Union(other, resultGeom));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::ConstructUnion(IEnumGeometry*) GE_NOTIMPL(L"ConstructUnion", 3778)

    STDMETHODIMP CoGeoEllipse::Difference(IGeometry* other, IGeometry** resultGeom) {
  return GE_METHOD(L"Difference", 3850) {
    CheckPointer(other);
    CheckPointer(resultGeom);
    if (IsEmptyEllipse()) {
      *resultGeom = NewPlatform<IGeometry>(CLSID_Polygon).Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      // The part of the other ellipse inside this one, then what remains.
      CComPtr<IGeometry> ccpiCommon;
      Check(m_ccpiGeoEllipseTopoOper->Intersect(other, veskGeometry2Dimension, &ccpiCommon));
      Check(m_ccpiGeoEllipseTopoOper->Difference(ccpiCommon, resultGeom));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->Difference(other, resultGeom));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::SymmetricDifference(IGeometry* other, IGeometry** resultGeom) {
  return GE_METHOD(L"SymmetricDifference", 3911) {
    CheckPointer(other);
    CheckPointer(resultGeom);
    if (IsEmptyEllipse()) {
      Check(Union(other, resultGeom));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      Check(Query<ITopologicalOperator>(other)->SymmetricDifference(m_ccpiGeoEllipseGeometry, resultGeom));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->SymmetricDifference(other, resultGeom));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Clip(IEnvelope*)
    GE_NOTIMPL(L"Clip", 3923) STDMETHODIMP CoGeoEllipse::QueryClipped(IEnvelope*, IGeometry*)
        GE_NOTIMPL(L"QueryClipped", 3935) STDMETHODIMP CoGeoEllipse::QueryClippedDense(IEnvelope*, double, IGeometry*)
            GE_NOTIMPL(L"QueryClippedDense", 3949)

                STDMETHODIMP CoGeoEllipse::Cut(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) {
  return GE_METHOD(L"Cut", 4016) {
    CheckPointer(cutter);
    CheckPointer(leftGeom);
    CheckPointer(rightGeom);
    if (IsEmptyEllipse()) {
      CComPtr<IGeometry> ccpiLeft = NewPlatform<IGeometry>(CLSID_Polygon);
      CComPtr<IGeometry> ccpiRight = NewPlatform<IGeometry>(CLSID_Polygon);
      *leftGeom = ccpiLeft.Detach();
      *rightGeom = ccpiRight.Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    Check(m_ccpiGeoEllipseTopoOper->Cut(cutter, leftGeom, rightGeom));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Boundary(IGeometry** outBoundary) {
  return GE_METHOD(L"get_Boundary", 4068) {
    CheckPointer(outBoundary);
    if (IsEmptyEllipse()) {
      *outBoundary = NewPlatform<IGeometry>(CLSID_Polyline).Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    Check(m_ccpiGeoEllipseTopoOper->get_Boundary(outBoundary));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::ClipDense(IEnvelope*, double)
    GE_NOTIMPL(L"ClipDense", 4080) STDMETHODIMP CoGeoEllipse::get_TopologyCache(LONG*)
        GE_NOTIMPL(L"get_TopologyCache", 4092) STDMETHODIMP CoGeoEllipse::ConstructBuffers(LONG, double*,
                                                                                           IEnumGeometry**)
            GE_NOTIMPL(L"ConstructBuffers", 4107) STDMETHODIMP CoGeoEllipse::ClipToDomain()
                GE_NOTIMPL(L"ClipToDomain", 4119)

                    STDMETHODIMP CoGeoEllipse::put_IsKnownSimple(VARIANT_BOOL bvarKnownSimple) {
  return GE_METHOD(L"put_IsKnownSimple", 4153) {
    if (IsEmptyEllipse()) Raise(E_FAIL);
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper2));
    Check(m_ccpiGeoEllipseTopoOper2->put_IsKnownSimple(bvarKnownSimple));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::IntersectMultidimension(IGeometry*, IGeometry**) GE_NOTIMPL(L"IntersectMultidimension", 4165)

    // ---------------------------------------------------------------------------
    // ITransform2D: the origin moves or turns; the semi-axes stay

    CComPtr<IPoint> CoGeoEllipse::BuilderOrigin() {
  CComPtr<IPoint> ccpiOrigin;
  Check(m_pcGeoEllipse->GetOrigin(&ccpiOrigin));
  // Never given an origin: nothing to move.
  if (!ccpiOrigin) Raise(E_FAIL);
  return ccpiOrigin;
}

HRESULT CoGeoEllipse::TakeMovedOrigin(IPoint* piOrigin) {
  const HRESULT hr = Check(m_pcGeoEllipse->SetOrigin(piOrigin));
  if (hr == S_OK) GeoEllipseReleases();
  return hr;
}

STDMETHODIMP CoGeoEllipse::Move(double dx, double dy) {
  return GE_METHOD(L"Move", 4191) {
    CComPtr<IPoint> ccpiOrigin = BuilderOrigin();
    Check(Query<ITransform2D>(ccpiOrigin)->Move(dx, dy));
    return TakeMovedOrigin(ccpiOrigin);
  };
}

STDMETHODIMP CoGeoEllipse::MoveVector(ILine* piLine) {
  return GE_METHOD(L"MoveVector", 4239) {
    CheckPointer(piLine, E_INVALIDARG);
    CComPtr<IPoint> ccpiOrigin = BuilderOrigin();
    CComPtr<ISpatialReference> ccpiSR;
    Check(ccpiOrigin->get_SpatialReference(&ccpiSR));
    // The vector is read from a copy: the caller's line stays as it was.
    CComPtr<IClone> ccpiLineCopy;
    Check(Query<IClone>(piLine)->Clone(&ccpiLineCopy));
    CComPtr<ILine> ccpiLine = Query<ILine>(ccpiLineCopy);
    if (ccpiSR) Check(ccpiLine->Project(ccpiSR));
    CComPtr<IPoint> ccpiTo, ccpiFrom;
    Check(ccpiLine->get_ToPoint(&ccpiTo));
    Check(ccpiLine->get_FromPoint(&ccpiFrom));
    CheckPointer(ccpiTo.p, E_FAIL);
    CheckPointer(ccpiFrom.p, E_FAIL);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Check(ccpiFrom->QueryCoords(&x1, &y1));
    Check(ccpiTo->QueryCoords(&x2, &y2));
    Check(Move(x2 - x1, y2 - y1));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Scale(IPoint*, double, double) GE_NOTIMPL(L"Scale", 4250)

    STDMETHODIMP CoGeoEllipse::Rotate(IPoint* piOrigin, double dRotationRadiansCCW) {
  return GE_METHOD(L"Rotate", 4298) {
    CheckPointer(piOrigin, E_INVALIDARG);
    CComPtr<IPoint> ccpiOrigin = BuilderOrigin();
    // The pivot is taken in the origin's own reference, on a copy, so the
    // caller's point stays as it was.
    CComPtr<ISpatialReference> ccpiSR, ccpiPivotSR;
    Check(ccpiOrigin->get_SpatialReference(&ccpiSR));
    Check(piOrigin->get_SpatialReference(&ccpiPivotSR));
    CComPtr<IPoint> ccpiPivot = piOrigin;
    if (ccpiSR && ccpiPivotSR && ccpiSR != ccpiPivotSR) {
      CComPtr<IClone> ccpiPivotCopy;
      Check(Query<IClone>(piOrigin)->Clone(&ccpiPivotCopy));
      ccpiPivot = Query<IPoint>(ccpiPivotCopy);
      Check(ccpiPivot->Project(ccpiSR));
    }
    Check(Query<ITransform2D>(ccpiOrigin)->Rotate(ccpiPivot, dRotationRadiansCCW));
    if (Check(m_pcGeoEllipse->SetOrigin(ccpiOrigin)) == S_OK) {
      double dRotation = 0;
      Check(m_pcGeoEllipse->GetRotateAzimuth(&dRotation));
      m_pcGeoEllipse->SetRotateAzimuth(dRotation - dRotationRadiansCCW * 180 / c_dPi);
      GeoEllipseReleases();
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Transform(veskTransformDirection, ITransformation*) GE_NOTIMPL(L"Transform", 4309)
