/*
 * Wraps the builder CGeoEllipse as a COM geometry: the builder holds the origin, semi-axes,
 * rotation, point count and base reference, and this object adds persistence, copying and the
 * curve, area, collection and topology interfaces. Answers that follow from those parameters come
 * straight from them; the others go to an outline polygon that get_Polygon builds on first demand
 * and keeps with its queried interfaces. Changing a parameter drops this cache, so the next
 * request builds a new outline. FinalConstruct must come before the methods that use the builder,
 * because it creates it. Failures raised by Check and Raise travel as exceptions to the method
 * boundary, which answers with an HRESULT.
 */
#include "CoGeoEllipse.h"

#include <ComException.h>
#include <GeoEllipse.h>
#include "PlatformHelpers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Handed to the method boundary by GE_METHOD, together with the text in m_sError, so that errors
// carry this class id and source name.
const CComErrorSite s_errorSite{CLSID_GeoEllipse, L"./CoGeoEllipse"};
// One value with two uses: get_GeometryType reports it, and IsGeoEllipse recognises another
// ellipse by it. It has to differ from the type a platform polygon reports, or the handover
// between two ellipses would not end.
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

// Neither step here can fail the construction: without the environment or the string the object is
// still made. The builder does not exist yet; FinalConstruct creates it, where a failure can be
// reported as an HRESULT.
CoGeoEllipse::CoGeoEllipse() {
  // The platform's alternative topological operators stay off for the
  // outlines this class works with; nothing of the environment is kept.
  CComPtr<IGeometryEnvironment3> ccpiEnv;
  if (SUCCEEDED(CoCreateInstance(CLSID_GeometryEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                 __uuidof(IGeometryEnvironment3), reinterpret_cast<void**>(&ccpiEnv))) &&
      ccpiEnv)
    ccpiEnv->put_UseAlternativeTopoOps(VARIANT_FALSE);

  const wchar_t* pszText = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself instead of
  // copying it. That text need not end in a null character, so the returned length decides how
  // much is assigned.
  const int n = LoadStringW(_pAtlModule->GetResourceInstance(), 101, reinterpret_cast<LPWSTR>(&pszText), 0);
  if (n > 0 && pszText != nullptr) m_sError.assign(pszText, size_t(n));
}

// FinalRelease sets the pointer to null after its own delete, so when it has run first this delete
// does nothing.
CoGeoEllipse::~CoGeoEllipse() { delete m_pcGeoEllipse; }

HRESULT CoGeoEllipse::FinalConstruct() {
  return GE_METHOD(L"FinalConstruct", 126) {
    m_pcGeoEllipse = new (std::nothrow) CGeoEllipse();
    // The nothrow form answers failed memory with null, which becomes E_FAIL here. An exception
    // from the builder's own constructor still reaches the boundary.
    if (m_pcGeoEllipse == nullptr) Raise(E_FAIL);
    GeoEllipseReleases();
    m_bOriginLoaded = false;
    // Save writes this value first and Load accepts nothing but 1.0, so a new number here needs a
    // matching change in Load.
    m_dVersion = 1.0;
    return S_OK;
  };
}

void CoGeoEllipse::FinalRelease() {
  // The pointer must be null afterwards, because the destructor deletes it again.
  delete m_pcGeoEllipse;
  m_pcGeoEllipse = nullptr;
  GeoEllipseReleases();
}

STDMETHODIMP CoGeoEllipse::InterfaceSupportsErrorInfo(REFIID riid) {
  // The array size has to match the list. A larger size would leave null entries at the end, which
  // the loop below would dereference; a smaller one does not compile. An interface added to the
  // class needs an entry here to report rich errors.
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
  // S_FALSE is the COM answer for an interface without error information; it is not a failure
  // code.
  return S_FALSE;
}

// ---------------------------------------------------------------------------
// The cache

void CoGeoEllipse::GeoEllipseReleases() {
  // The polygon and its interfaces are dropped together. If the polygon stayed while one interface
  // was null, get_Polygon would return early from its cache, the interface would never be filled,
  // and the operation would call through null. A newly cached interface must therefore be added
  // both here and in GeoEllipseQIs.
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

// Needs m_ccpiPolygon set and the other members empty. Taking the address of a CComPtr that still
// holds an object asserts in debug builds and would otherwise overwrite the reference without
// releasing it. An exception part of the way through leaves a half-filled cache, which get_Polygon
// clears.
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

// Makes sure the outline is cached before an operation uses it. The argument is the cached
// interface the caller is about to use: non-null means that the cache is filled. It is passed by
// value, so the caller must read its member again after this call, not a pointer taken before it.
HRESULT CoGeoEllipse::CheckAndBuildPolygon(IUnknown* piUnknown) {
  return GE_METHOD(L"CheckAndBuildPolygon", 4371) {
    if (piUnknown != nullptr) return S_OK;
    CComPtr<IPolygon> ccpiPolygon;
    // The local polygon is released on return; what matters is that get_Polygon fills the cache
    // members on the way.
    Check(get_Polygon(&ccpiPolygon));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// The operations refused or handed to the outline, one row each

namespace {

void NotNull(const void* p) { CheckPointer(p); }

// Checks the output pointer, then clears the output, so that a later failure leaves the caller
// with null and not with an old pointer it might release.
template <class T>
void Cleared(T** pp) {
  CheckPointer(pp);
  *pp = nullptr;
}

// Has no effect; it can fill the checks argument of OX_GEO_ELLIPSE_FORWARD, which is expanded as a
// statement.
void None() {}

}  // namespace

// What an ellipse without an origin answers: it has no outline to ask.
#define GE_EMPTY_Done() return S_OK
// These names are formed by pasting the empty argument of OX_GEO_ELLIPSE_FORWARD onto GE_EMPTY_,
// so an argument written Fails() selects this one.
#define GE_EMPTY_Fails() Raise(E_FAIL)
// Expands to two statements, so it belongs in a braced block such as the one
// OX_GEO_ELLIPSE_FORWARD puts after its if.
#define GE_EMPTY_Answer(out, value) \
  *out = value;                     \
  return S_OK
// Makes the same call on a new, empty platform polygon, so the answer is the platform's own for an
// empty shape. The temporary pointer lives to the end of the full expression, and so the polygon
// outlasts the call.
#define GE_EMPTY_AsNew(Q) return forward(NewPlatform<Q>(CLSID_Polygon).p)
#define GE_EMPTY_MadeEmpty(point) \
  Check(point->SetEmpty());       \
  return S_OK
#define GE_EMPTY_New(out, Q, clsid)      \
  *out = NewPlatform<Q>(clsid).Detach(); \
  return S_OK
// Expands to nothing, so control leaves the if and goes on to the outline path even for an empty
// ellipse; the result is then whatever building the outline gives.
#define GE_EMPTY_Forwarded()

// Refuses before looking at the arguments: outputs are not written, and a null pointer gets
// E_NOTIMPL like a valid one.
#define OX_GEO_ELLIPSE_REFUSED(name, line, params)       \
  STDMETHODIMP CoGeoEllipse::name params {               \
    return GE_METHOD(#name, line) { Raise(E_NOTIMPL); }; \
  }
// Defines a method that passes its call to the method of the same name on a cached interface. The
// order matters: arguments are checked first, then an empty ellipse is answered, and only then is
// the outline built. The macro names member twice, so member.p is read after CheckAndBuildPolygon
// may have filled it. The lambda takes auto* so that the AsNew answer can use it on another
// object. Success codes other than S_OK from the target are answered as S_OK.
#define OX_GEO_ELLIPSE_FORWARD(name, line, member, params, checks, empty, args) \
  STDMETHODIMP CoGeoEllipse::name params {                                      \
    return GE_METHOD(#name, line) {                                             \
      checks;                                                                   \
      const auto forward = [&](auto* piTarget) -> HRESULT {                     \
        Check(piTarget->name args);                                             \
        return S_OK;                                                            \
      };                                                                        \
      if (IsEmptyEllipse()) {                                                   \
        GE_EMPTY_##empty;                                                       \
      }                                                                         \
      Check(CheckAndBuildPolygon(member));                                      \
      return forward(member.p);                                                 \
    };                                                                          \
  }
#include "GeoEllipseForwards.h"
#undef OX_GEO_ELLIPSE_FORWARD
#undef OX_GEO_ELLIPSE_REFUSED

// ---------------------------------------------------------------------------
// IGeoEllipse

STDMETHODIMP CoGeoEllipse::get_GeoEllipsePointCount(LONG* pdCount) {
  return GE_METHOD(L"get_GeoEllipsePointCount", 166) {
    CheckPointer(pdCount);
    // The comma drops the code Check returns: a failure has already been raised, and another
    // success code is answered as S_OK.
    return Check(m_pcGeoEllipse->GetPointCount(pdCount)), S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_GeoEllipsePointCount(LONG dCount) {
  return GE_METHOD(L"put_GeoEllipsePointCount", 192) {
    LONG nCurrent = 0;
    Check(m_pcGeoEllipse->GetPointCount(&nCurrent));
    // The outline depends on the number of points, so a new count makes the cached one out of
    // date. An equal count keeps it, and the builder is given the value in both cases.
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
    // The comparison is exact. With 500 held, setting 500 keeps the outline and leaves the builder
    // alone, while 500.5 drops the outline and is passed on. A NaN differs from itself, so it
    // counts as a change each time.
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
    // Same rule as put_AxisX: an equal value costs nothing, a different one drops the outline
    // before the builder takes it.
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
    // Success does not promise a point: get_SpatialReference and Project still test the result for
    // null before using it.
    Check(m_pcGeoEllipse->GetOrigin(ppiOriginPoint));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::put_Origin(IPoint* piOriginPoint) {
  return GE_METHOD(L"put_Origin", 337) {
    CheckPointer(piOriginPoint);
    // Check raises failures but returns success codes, and the two kinds of success are kept apart
    // here. Only S_OK marks the origin as loaded and drops the outline; another success code
    // clears the mark, keeps the outline and reaches the caller unchanged. When SetOrigin fails,
    // the exception skips these lines, so the mark and the cache stay as they were.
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
    // Turning the ellipse moves its outline points, so a different angle drops the cache. The
    // value is in degrees clockwise, which Rotate relies on when it converts its own angle.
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
    // Dropped without comparing the old and new references, and only after the builder has
    // accepted the new one: a failure in the line above leaves the cached outline in place.
    GeoEllipseReleases();
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_Polygon(IPolygon** ppiPolygon) {
  return GE_METHOD(L"get_Polygon", 473) {
    CheckPointer(ppiPolygon);
    *ppiPolygon = nullptr;
    // The cached object itself is handed out with a reference added, not a copy. Changes a caller
    // makes to that polygon therefore show in later operations that use the outline.
    if (m_ccpiPolygon) {
      *ppiPolygon = CComPtr<IPolygon>(m_ccpiPolygon).Detach();
      return S_OK;
    }
    CComPtr<IPolygon> ccpiPolygon;
    // Built into a local pointer, so a failing builder leaves both the cache and the caller's null
    // output as they are.
    Check(m_pcGeoEllipse->GetPolygon(&ccpiPolygon));
    // A builder that reports success without a polygon is treated as failed; otherwise
    // GeoEllipseQIs would call through null.
    if (!ccpiPolygon) Raise(E_FAIL);
    // The interface members must be empty before GeoEllipseQIs fills them, so the release comes
    // ahead of the assignment.
    GeoEllipseReleases();
    m_ccpiPolygon = ccpiPolygon;
    try {
      GeoEllipseQIs();
    } catch (...) {
      // Filled as a whole or not at all.
      GeoEllipseReleases();
      // Passed on to the boundary after the clean-up. The output is written only past this block,
      // so the caller still sees null.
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
    // Asks the builder on each call: this polygon is not cached and does not touch the cached
    // outline.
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

// Reads in exactly the order Save writes: version, empty flag, origin if there is one, the two
// semi-axes, rotation, point count, type tag, base reference. Values go through the public setters
// as they are read, which also drops the outline. A failure late in the stream therefore leaves
// the earlier values applied.
STDMETHODIMP CoGeoEllipse::Load(IStream* pstm) {
  return GE_METHOD(L"Load", 1750) {
    CheckPointer(pstm);
    // Any version but 1.0 (a NaN too) is refused before anything else is read.
    if (!(ReadValue<double>(pstm) == 1.0)) Raise(E_FAIL);
    // The flag means empty, so zero says that an origin follows in the stream.
    if (ReadValue<VARIANT_BOOL>(pstm) == 0) {
      CComPtr<IPoint> ccpiOrigin = NewPlatform<IPoint>(CLSID_Point);
      // The point reads its own data directly, with no class id before it, and so it has to be
      // created first. The base reference further down is stored with its class id and is created
      // from the stream.
      Check(Query<IPersistStream>(ccpiOrigin)->Load(pstm));
      Check(put_Origin(ccpiOrigin));
    }
    const double dAxisX = ReadValue<double>(pstm);
    const double dAxisY = ReadValue<double>(pstm);
    Check(put_AxisX(dAxisX));
    Check(put_AxisY(dAxisY));
    Check(put_Rotation(ReadValue<double>(pstm)));
    // Read as a fixed 32-bit integer to match the width Save writes.
    Check(put_GeoEllipsePointCount(ReadValue<int32_t>(pstm)));
    // The tag must announce an object; another type means that the data after it cannot be read as
    // a base reference.
    if (ReadValue<VARTYPE>(pstm) != VT_UNKNOWN) Raise(E_FAIL);
    // A stored reference that yields no object fails the load: the current
    // base reference is never replaced by nothing.
    CComPtr<IUnknown> ccpiObject;
    if (FAILED(OleLoadFromStream(pstm, IID_IUnknown, reinterpret_cast<void**>(&ccpiObject))) || !ccpiObject)
      Raise(E_FAIL);
    // An object of another kind leaves this pointer null and fails the load, so the base reference
    // is replaced only by a real spatial reference.
    CComQIPtr<ISpatialReference> ccpiSR(ccpiObject);
    if (!ccpiSR) Raise(E_FAIL);
    Check(putref_BaseSpatialReference(ccpiSR));
    return S_OK;
  };
}

// The order of the writes is the stream format, and Load depends on it. A field added, moved or
// widened here makes existing streams unreadable unless the version and Load change too.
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
      // Calls the point's Save directly, so no class id is written; Load knows that the data
      // belongs to a point.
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
    // The type tag is followed by a class id in both branches. Without a reference it is the null
    // id with no data after it; otherwise OleSaveToStream writes the real id and then the object's
    // data.
    if (!ccpiSR) {
      WriteExact(pstm, &GUID_NULL, sizeof(GUID));
    } else {
      Check(OleSaveToStream(Query<IPersistStream>(ccpiSR), pstm));
    }
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IClone

STDMETHODIMP CoGeoEllipse::Clone(IClone** Clone) {
  // Copies the parameters through the public interface of a new ellipse. The cached outline is not
  // carried over: the copy builds its own when asked. The output is set at the very end, so a
  // failed step leaves null and the unfinished copy is released.
  return GE_METHOD(L"Clone", 668) {
    CheckPointer(Clone);
    *Clone = nullptr;
    CComPtr<IGeoEllipse> ccpiCopy = NewPlatform<IGeoEllipse>(CLSID_GeoEllipse);
    VARIANT_BOOL bEmpty = VARIANT_TRUE;
    Check(get_IsEmpty(&bEmpty));
    // An empty ellipse has no origin to pass on, and put_Origin refuses null.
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
    // An object that is not an ellipse is answered with S_FALSE before anything has been changed.
    if (!ccpiSource) return S_FALSE;
    CComPtr<ISpatialReference> ccpiSR;
    Check(ccpiSource->get_BaseSpatialReference(&ccpiSR));
    // Using the setters keeps the cache correct: this one drops the outline in any case, so none
    // from the old parameters survives. The steps are not undone as a group; after a failure the
    // parameters already taken over stay.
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

// Two ellipses are equal when their origins, semi-axes and rotations are. Point count and base
// reference are not compared, so ellipses that differ only in these count as equal.
STDMETHODIMP CoGeoEllipse::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  return GE_METHOD(L"IsEqual", 829) {
    CheckPointer(other);
    CheckPointer(equal);
    *equal = VARIANT_FALSE;
    CComQIPtr<IGeoEllipse> ccpiOther(other);
    // An object of another class is a valid question with the answer false, not an error.
    if (!ccpiOther) return S_OK;
    VARIANT_BOOL bOtherEmpty = VARIANT_TRUE, bEmpty = VARIANT_TRUE;
    Check(Query<IGeometry2>(ccpiOther)->get_IsEmpty(&bOtherEmpty));
    Check(get_IsEmpty(&bEmpty));
    // An empty ellipse equals nothing: two empty ones, or one compared with itself, give false.
    if (bOtherEmpty != VARIANT_FALSE || bEmpty != VARIANT_FALSE) return S_OK;
    CComPtr<IPoint> ccpiMine, ccpiTheirs;
    Check(get_Origin(&ccpiMine));
    Check(ccpiOther->get_Origin(&ccpiTheirs));
    VARIANT_BOOL bSameOrigin = VARIANT_FALSE;
    Check(Query<IClone>(ccpiMine)->IsEqual(Query<IClone>(ccpiTheirs), &bSameOrigin));
    if (bSameOrigin == VARIANT_FALSE) return S_OK;
    // Parameters are compared exactly, not the shapes. Semi-axes 100 and 50 at rotation 0 differ
    // from 50 and 100 at rotation 90, although both describe the same plane ellipse.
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
    // The cast names one interface because the class inherits IUnknown through several, which
    // makes a direct conversion ambiguous. The query then gives the pointer that COM guarantees to
    // be the same for one object.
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
    // The reference reported is that of the origin point, not the base reference used for
    // construction. An empty ellipse has none and answers null with S_OK.
    if (IsEmptyEllipse()) return S_OK;
    CComPtr<IPoint> ccpiOrigin;
    Check(get_Origin(&ccpiOrigin));
    CheckPointer(ccpiOrigin.p, E_FAIL);
    Check(ccpiOrigin->get_SpatialReference(spatialRef));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_IsEmpty(VARIANT_BOOL* IsEmpty) {
  return GE_METHOD(L"get_IsEmpty", 1239) {
    CheckPointer(IsEmpty);
    *IsEmpty = IsEmptyEllipse() ? VARIANT_TRUE : VARIANT_FALSE;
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
    // Only the origin is projected. Semi-axes and rotation are not touched here, and put_Origin
    // drops the outline when it takes the point.
    Check(ccpiOrigin->Project(newReferenceSystem));
    Check(put_Origin(ccpiOrigin));
    return S_OK;
  };
}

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

STDMETHODIMP CoGeoEllipse::get_IsClosed(VARIANT_BOOL* IsClosed) {
  return GE_METHOD(L"get_IsClosed", 1136) {
    CheckPointer(IsClosed);
    *IsClosed = VARIANT_TRUE;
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
    // Worked out from the semi-axes and not from the outline, so the point count has no effect:
    // 100 and 50 give about 15707.96, in the square of the axis unit.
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
    // An ellipse is symmetric about its centre, so the origin is the centroid and no outline is
    // needed.
    Check(get_Origin(Center));
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::get_LabelPoint(IPoint** LabelPoint) {
  return GE_METHOD(L"get_LabelPoint", 592) {
    CheckPointer(LabelPoint);
    *LabelPoint = nullptr;
    if (IsEmptyEllipse()) return S_OK;
    // The centre lies inside the ellipse, so it can serve as the label point as well.
    Check(get_Origin(LabelPoint));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IGeometryCollection

STDMETHODIMP CoGeoEllipse::QueryGeometries(LONG Index, LONG Count, IGeometry** geometries) {
  return GE_METHOD(L"QueryGeometries", 1482) {
    CheckPointer(geometries);
    if (IsEmptyEllipse()) {
      // Only an array that has room for an entry is written.
      if (Count > 0) geometries[0] = nullptr;
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseGeometryCol));
    // Index and Count are passed on as given; checking their range is left to the outline's
    // collection.
    Check(m_ccpiGeoEllipseGeometryCol->QueryGeometries(Index, Count, geometries));
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IPointCollection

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

// ---------------------------------------------------------------------------
// ISegmentCollection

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

STDMETHODIMP CoGeoEllipse::HasNonLinearSegments(VARIANT_BOOL* nonLinearSegments) {
  // Answered without the outline, so the result is the same for an empty ellipse.
  return GE_METHOD(L"HasNonLinearSegments", 0) {
    CheckPointer(nonLinearSegments);
    *nonLinearSegments = VARIANT_FALSE;
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// IProximityOperator

namespace {

// Decides by the reported type number, not by a query for an interface. The operations on two
// geometries use it to choose between handing over to the other ellipse and asking the platform
// directly.
bool IsGeoEllipse(IGeometry* piGeometry) {
  veskGeometryType eType = veskGeometryNull;
  Check(piGeometry->get_GeometryType(&eType));
  return int32_t(eType) == c_nGeoEllipseType;
}

}  // namespace

// For two ellipses the roles are swapped once: this one passes its outline, a plain polygon, to
// the other. The other then finds a non-ellipse argument and takes its direct branch, so the
// handover ends after one step.
STDMETHODIMP CoGeoEllipse::ReturnDistance(IGeometry* other, double* Distance) {
  return GE_METHOD(L"ReturnDistance", 2958) {
    CheckPointer(other);
    CheckPointer(Distance);
    // An empty ellipse has no distance to anything, so this is a failure and not a zero that would
    // read as touching.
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

STDMETHODIMP CoGeoEllipse::Buffer(double Distance, IGeometry** outBuffer) {
  // Answers with another ellipse whose semi-axes are longer by Distance: 100 and 50 with 10 give
  // 110 and 60. This is not the exact parallel curve, which is no ellipse unless the shape is a
  // circle. The work is done on a clone, so this object keeps its size.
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
    // Both sums are known to be positive here. For 100 and 50, a Distance of -20 gives 80 and 30,
    // while -50 would bring the second to 0 and has been refused. The negated test above refuses a
    // NaN too.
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
    // An ellipse is convex and so is its own hull. A copy is returned, so changing the result does
    // not change this ellipse.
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
      // The empty result still has the type that fits the requested dimension: multipoint for 0,
      // polyline for 1, polygon for 2. Another value has no matching type and fails.
      switch (resultDimension) {
        case veskGeometry0Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Multipoint).Detach(); return S_OK;
        case veskGeometry1Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Polyline).Detach(); return S_OK;
        case veskGeometry2Dimension: *intersection = NewPlatform<IGeometry>(CLSID_Polygon).Detach(); return S_OK;
        default: Raise(E_FAIL);
      }
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      // Intersection gives the same result in either order, so the other ellipse may do the work
      // on this one's outline.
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
      // The union with nothing is the other geometry; it is copied so that the result and the
      // argument stay separate objects.
      CComPtr<IClone> ccpiCopy;
      Check(Query<IClone>(other)->Clone(&ccpiCopy));
      *resultGeom = Query<IGeometry>(ccpiCopy).Detach();
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      // Swapping the operands is allowed because a union does not depend on their order.
      Check(Query<ITopologicalOperator>(other)->Union(m_ccpiGeoEllipseGeometry, resultGeom));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->Union(other, resultGeom));
    }
    return S_OK;
  };
}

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
      // The operands cannot be swapped as in Union, since a difference depends on their order.
      // Removing only the common part gives the same result: from an area of 100 with 30 in
      // common, 70 remain.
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
      // With one side empty, the symmetric difference is just the other geometry, which Union
      // returns as a copy.
      Check(Union(other, resultGeom));
      return S_OK;
    }
    Check(CheckAndBuildPolygon(m_ccpiGeoEllipseTopoOper));
    if (IsGeoEllipse(other)) {
      // Here too the order of the operands does not matter, so the other ellipse can take this
      // outline as its argument.
      Check(Query<ITopologicalOperator>(other)->SymmetricDifference(m_ccpiGeoEllipseGeometry, resultGeom));
    } else {
      Check(m_ccpiGeoEllipseTopoOper->SymmetricDifference(other, resultGeom));
    }
    return S_OK;
  };
}

STDMETHODIMP CoGeoEllipse::Cut(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) {
  return GE_METHOD(L"Cut", 4016) {
    CheckPointer(cutter);
    CheckPointer(leftGeom);
    CheckPointer(rightGeom);
    if (IsEmptyEllipse()) {
      // Both polygons exist before either output is written, so a failure to create the second
      // does not leave the caller with one half.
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

// ---------------------------------------------------------------------------
// ITransform2D: the origin moves or turns; the semi-axes stay

CComPtr<IPoint> CoGeoEllipse::BuilderOrigin() {
  // Raises when the builder has no origin, so it must be called inside a method boundary. Move,
  // MoveVector and Rotate begin with it once their arguments are checked, before anything is
  // changed.
  CComPtr<IPoint> ccpiOrigin;
  Check(m_pcGeoEllipse->GetOrigin(&ccpiOrigin));
  // Never given an origin: nothing to move.
  if (!ccpiOrigin) Raise(E_FAIL);
  return ccpiOrigin;
}

HRESULT CoGeoEllipse::TakeMovedOrigin(IPoint* piOrigin) {
  // Unlike put_Origin, this leaves m_bOriginLoaded alone. The outline is dropped only on S_OK, and
  // another success code goes back to the caller with the cache kept.
  const HRESULT hr = Check(m_pcGeoEllipse->SetOrigin(piOrigin));
  if (hr == S_OK) GeoEllipseReleases();
  return hr;
}

STDMETHODIMP CoGeoEllipse::Move(double dx, double dy) {
  return GE_METHOD(L"Move", 4191) {
    CComPtr<IPoint> ccpiOrigin = BuilderOrigin();
    // The offsets are in the units of the origin's own coordinates, so for an origin in a
    // geographic system they are degrees.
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
    // The offset must be in the origin's system, because Move adds it to those coordinates.
    // Without a reference on the origin, the line's coordinates are used as they are.
    if (ccpiSR) Check(ccpiLine->Project(ccpiSR));
    CComPtr<IPoint> ccpiTo, ccpiFrom;
    Check(ccpiLine->get_ToPoint(&ccpiTo));
    Check(ccpiLine->get_FromPoint(&ccpiFrom));
    CheckPointer(ccpiTo.p, E_FAIL);
    CheckPointer(ccpiFrom.p, E_FAIL);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Check(ccpiFrom->QueryCoords(&x1, &y1));
    Check(ccpiTo->QueryCoords(&x2, &y2));
    // The offset is end minus start: a line from (10, 20) to (13, 16) moves the origin by 3 and
    // -4. Move fetches the origin again; the one above served only to supply the reference.
    Check(Move(x2 - x1, y2 - y1));
    return S_OK;
  };
}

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
    // Compares the pointers, not the systems: two objects describing the same system also take the
    // copy and projection. When either side has no reference, the pivot is used with its
    // coordinates unchanged.
    if (ccpiSR && ccpiPivotSR && ccpiSR != ccpiPivotSR) {
      CComPtr<IClone> ccpiPivotCopy;
      Check(Query<IClone>(piOrigin)->Clone(&ccpiPivotCopy));
      ccpiPivot = Query<IPoint>(ccpiPivotCopy);
      Check(ccpiPivot->Project(ccpiSR));
    }
    Check(Query<ITransform2D>(ccpiOrigin)->Rotate(ccpiPivot, dRotationRadiansCCW));
    // The angle is changed only after the builder has accepted the moved origin, so position and
    // direction change together or not at all.
    if (Check(m_pcGeoEllipse->SetOrigin(ccpiOrigin)) == S_OK) {
      double dRotation = 0;
      Check(m_pcGeoEllipse->GetRotateAzimuth(&dRotation));
      // The stored rotation is in degrees clockwise and the argument in radians counterclockwise,
      // hence the conversion and the minus sign. A rotation of 30 turned by pi/2 becomes 30 - 90 =
      // -60.
      m_pcGeoEllipse->SetRotateAzimuth(dRotation - dRotationRadiansCCW * 180 / c_dPi);
      GeoEllipseReleases();
    }
    return S_OK;
  };
}
