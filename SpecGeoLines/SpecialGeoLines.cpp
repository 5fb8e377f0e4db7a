/*
 * Solves lines on the earth model in two modes. In inverse mode (after SetToPoint) both ends are
 * known and Compute measures range and azimuths; in direct mode (after SetRange or SetAzimuth) it
 * solves the end from the start, range and azimuth. Setters only store input and clear the
 * computed flags, and the getters run Compute when their value is stale. Points are kept in the
 * caller's system and, on demand, in a geographic base system where the solvers work in degrees. A
 * solved end stays as bare coordinates until somebody needs a point. ComputeGeometry samples the
 * line into a polyline split at the 180th meridian.
 */
#include "SpecialGeoLines.h"

#include <pe/pe_geodesic.h>

#include <algorithm>
#include <cmath>
#include <vector>

using oxgeo::Check;

namespace {

// Callers dereference the pointer they tested straight after this call, so they rely on it
// throwing and not returning.
void Raise(HRESULT hr, const wchar_t* szText) { CComException::Create(hr, szText); }

// Guards against a call that succeeds but leaves its output pointer null, which an HRESULT check
// alone would let through.
template <class T>
void Require(T* p, HRESULT hr, const wchar_t* szText) {
  if (!p) Raise(hr, szText);
}

// Hands out a reference to the caller.
template <class T>
void HandOut(const CComPtr<T>& ccp, T** pp) {
  *pp = ccp;
  // The raw assignment takes no count, so the caller's own reference is added here. A null pointer
  // passes through unchanged.
  if (*pp) (*pp)->AddRef();
}

// Copies a point into the line's own copy of an end, which the line never
// hands out: the copy then equals a new one and no object is made. False when
// the copy cannot take it (a point of another class).
bool AssignPoint(IPoint* piOwnCopy, IPoint* piSource) {
  CComQIPtr<IClone> ccpiTarget(piOwnCopy);
  CComQIPtr<IClone> ccpiSource(piSource);
  // Only S_OK counts as a copy: a success code such as S_FALSE also makes the caller fall back to
  // cloning.
  return ccpiTarget && ccpiSource && ccpiTarget->Assign(ccpiSource) == S_OK;
}

}  // namespace

namespace oxgeo {

CComPtr<ISpatialReference> DefaultBaseSpatialReference() {
  CComPtr<ISpatialReferenceFactory2> ccpiFactory;
  Check(ccpiFactory.CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER));
  CComPtr<IGeographicCoordinateSystem> ccpiGCS;
  Check(ccpiFactory->CreateGeographicCoordinateSystem(4326, &ccpiGCS));
  // A success code with no object is turned into a failure, so the result is never null.
  if (!ccpiGCS) Check(E_FAIL);
  return CComPtr<ISpatialReference>(ccpiGCS);
}

}  // namespace oxgeo

// ---------------------------------------------------------------------------
// CSpecialGeoLines

void CSpecialGeoLines::SolveDirectRun(double dLon1, double dLat1, double dAzimuth, size_t n, const double* dRanges,
                                      WKSPoint* pPoints) {
  // One full solution per range, in the order given. A solver that can share work between ranges
  // overrides this, as CGeodesic does.
  for (size_t i = 0; i < n; ++i) SolveDirect(dLon1, dLat1, dRanges[i], dAzimuth, &pPoints[i].X, &pPoints[i].Y);
}

CSpecialGeoLines::CSpecialGeoLines() = default;
CSpecialGeoLines::~CSpecialGeoLines() = default;

// Reads the spheroid behind the base system, which must be geographic since a projected one has no
// datum to ask directly. The squared eccentricity follows from the flattening as f * (2 - f): a
// flattening of 0.1 would give 0.19. The flattening itself is kept in m_dFlattening as a side
// effect.
HRESULT CSpecialGeoLines::GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2) {
  if (!pdAxis || !pdEcc2) Raise(E_POINTER, L"CSpecialGeoLines::GetEarthAxisEccentricitySquared");
  if (!m_ccpiBaseSpatialRef) DefineBaseSpatRef();
  CComPtr<IGeographicCoordinateSystem> ccpiGCS;
  HRESULT hr =
      m_ccpiBaseSpatialRef->QueryInterface(__uuidof(IGeographicCoordinateSystem), reinterpret_cast<void**>(&ccpiGCS));
  // The query can fail or succeed with null; the second case is reported as E_NOINTERFACE, so both
  // carry the same message.
  if (FAILED(hr) || !ccpiGCS)
    CComException::Check(FAILED(hr) ? hr : E_NOINTERFACE,
                         L"Specified spatial reference system is not a geographic coordinate system");
  CComPtr<IDatum> ccpiDatum;
  Check(ccpiGCS->get_Datum(&ccpiDatum));
  Require(ccpiDatum.p, E_FAIL, L"");
  CComPtr<ISpheroid> ccpiSpheroid;
  Check(ccpiDatum->get_Spheroid(&ccpiSpheroid));
  Require(ccpiSpheroid.p, E_FAIL, L"");
  double a = 0, f = 0;
  Check(ccpiSpheroid->get_SemiMajorAxis(&a));
  Check(ccpiSpheroid->get_Flattening(&f));
  m_dFlattening = f;
  *pdAxis = a;
  *pdEcc2 = f * (2 - f);
  return S_OK;
}

// Caches the axis and eccentricity, as the solvers ask for them on each call. The values come
// through the virtual getter, so a derived class can substitute its own earth. SetBaseSpatialRef
// clears the flag; a change of base system by another route would leave the old figures in use.
void CSpecialGeoLines::EarthModel(double* pdAxis, double* pdEcc2) {
  if (!m_bEarthModelKnown) {
    GetEarthAxisEccentricitySquared(&m_dEarthAxis, &m_dEarthEcc2);
    // The axis times sqrt(1 - e2) is the polar semi-axis, and pi times that is half a meridian
    // ellipse's bound used by IsShortest.
    m_dHalfMeridian = 3.14159265358979323846 * m_dEarthAxis * std::sqrt(1 - m_dEarthEcc2);
    // Set last, so a throw while reading the spheroid leaves the model unknown and the next call
    // tries again.
    m_bEarthModelKnown = true;
  }
  *pdAxis = m_dEarthAxis;
  *pdEcc2 = m_dEarthEcc2;
}

// Keeps a copy, so later changes to the caller's point do not reach the line. The mode is left as
// it is: in direct mode the end is solved again from the new start with the same range and
// azimuth, in inverse mode the line is measured again to the same end.
HRESULT CSpecialGeoLines::SetFromPoint(IPoint* piFromPoint) {
  if (!piFromPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::SetFromPoint");
  // The end computed from the old start is recomputed before any use, so the
  // line's copy is held by nothing else once its base copy is let go.
  m_ccpiFromPointBase.Release();
  m_ccpiPendingToTemplate.Release();
  m_bComputed = false;
  m_bPolyComputed = false;
  // Refilling the existing copy saves making an object. This is sound only after the releases
  // above, as the base copy and the pending template may be this very object.
  if (m_ccpiFromPointClientClone) {
    CComQIPtr<IClone> ccpiSource(piFromPoint);
    if (ccpiSource && m_ccpiFromPointClientClone->Assign(ccpiSource) == S_OK) return S_OK;
  }
  // The old copy could not take the new point, so it is replaced. Its IClone interface is fetched
  // again too, since it must belong to the same object as m_ccpiFromPointClient.
  m_ccpiFromPointClientClone.Release();
  m_ccpiFromPointClient.Release();
  Check(ClonePoint(piFromPoint, &m_ccpiFromPointClient));
  m_ccpiFromPointClientClone = CComQIPtr<IClone>(m_ccpiFromPointClient);
  return S_OK;
}

HRESULT CSpecialGeoLines::GetFromPoint(IPoint** ppiFromPoint) {
  if (!ppiFromPoint) Raise(E_POINTER, L"CSpecialGeoLines::GetFromPoint");
  *ppiFromPoint = nullptr;
  // A missing start is not an error here: the caller gets S_FALSE and a null point.
  if (!m_ccpiFromPointClient) return S_FALSE;
  return ClonePoint(m_ccpiFromPointClient, ppiFromPoint);
}

// Switches the line to inverse mode: range and azimuths are measured from now on, and values set
// earlier are overwritten by the next Compute. The base copy is released before the client copy is
// refilled, because both may be one object.
HRESULT CSpecialGeoLines::SetToPoint(IPoint* piToPoint) {
  if (!piToPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::SetToPoint");
  m_ccpiToPointBase.Release();
  m_ccpiPendingToTemplate.Release();
  m_bComputeRangeAzimuth = true;
  m_bComputeToPoint = false;
  m_bComputed = false;
  m_bPolyComputed = false;
  if (m_ccpiToPointClient && AssignPoint(m_ccpiToPointClient, piToPoint)) return S_OK;
  m_ccpiToPointClient.Release();
  Check(ClonePoint(piToPoint, &m_ccpiToPointClient));
  return S_OK;
}

// Returns the given end in inverse mode and the solved one in direct mode, in the from point's
// system when it has one. The caller receives an object it may change without affecting the line.
HRESULT CSpecialGeoLines::GetToPoint(IPoint** ppiToPoint) {
  if (!ppiToPoint) Raise(E_POINTER, L"CSpecialGeoLines::GetToPoint");
  *ppiToPoint = nullptr;
  if (m_bComputeToPoint && !m_bComputed) Compute();
  // Still pending means the end exists only as m_dToLon and m_dToLat.
  if (m_ccpiPendingToTemplate) {
    // Made from the from point's own copy, the end is in the caller's system;
    // the caller's point is made from the kept coordinates, which stay.
    if (m_ccpiPendingToTemplate.p == m_ccpiFromPointClient.p) {
      *ppiToPoint = HandOutPendingPoint().Detach();
      return S_OK;
    }
    CComPtr<IPoint> ccpiBase = PendingBasePoint();
    CComPtr<IPoint> ccpiClient = ClientOf(ccpiBase);
    // ClientOf returns its argument when no projection is needed. The point was made for this
    // call, so it can go out without another clone, and the end stays pending.
    if (ccpiClient.p == ccpiBase.p) {
      *ppiToPoint = ccpiBase.Detach();
      return S_OK;
    }
    // In a system of its own the end is kept as both points, made once.
    m_ccpiToPointBase = ccpiBase;
    m_ccpiToPointClient = ccpiClient;
    // Once both points are kept, the template must go, or later calls would build and project the
    // end again.
    m_ccpiPendingToTemplate.Release();
  }
  if (!m_ccpiToPointClient) Raise(E_FAIL, L"CSpecialGeoLines::GetToPoint - To Point invalid.");
  return ClonePoint(m_ccpiToPointClient, ppiToPoint);
}

// Switches to direct mode. The azimuth keeps its last stored value, whether set or measured, and
// the end is solved when next asked for.
void CSpecialGeoLines::SetRange(double dRange) {
  m_dRange = dRange;
  m_bComputeToPoint = true;
  m_bComputeRangeAzimuth = false;
  m_bComputed = false;
  m_bPolyComputed = false;
}

// The counterpart of SetRange: the stored range stays and the two together define the end.
void CSpecialGeoLines::SetAzimuth(double dAzimuth) {
  m_dAzimuth = dAzimuth;
  m_bComputeToPoint = true;
  m_bComputeRangeAzimuth = false;
  m_bComputed = false;
  m_bPolyComputed = false;
}

HRESULT CSpecialGeoLines::GetRange(double* pdRange) {
  if (!pdRange) Raise(E_POINTER, L"CSpecialGeoLines::GetRange");
  // In direct mode the range is an input and is returned as stored. SolveToPoint depends on this:
  // it calls GetRange from within Compute, and computing here would recurse.
  if (m_bComputeRangeAzimuth && !m_bComputed) Compute();
  *pdRange = m_dRange;
  return S_OK;
}

HRESULT CSpecialGeoLines::GetAzimuth(double* pdAzimuth) {
  if (!pdAzimuth) Raise(E_POINTER, L"CSpecialGeoLines::GetAzimuth");
  if (m_bComputeRangeAzimuth && !m_bComputed) Compute();
  *pdAzimuth = m_dAzimuth;
  return S_OK;
}

HRESULT CSpecialGeoLines::GetBackAzimuth(double* pdBackAzimuth) {
  if (!pdBackAzimuth) Raise(E_POINTER, L"CSpecialGeoLines::GetBackAzimuth");
  // Unlike range and azimuth, the back azimuth is an output in both modes, so a stale line is
  // computed whichever mode is on.
  if (!m_bComputed) Compute();
  *pdBackAzimuth = m_dBackAzimuth;
  return S_OK;
}

void CSpecialGeoLines::SetPolyPointCount(LONG nPolyPointCount) {
  // ComputeGeometry divides by the count less one and needs both ends, so smaller requests, zero
  // and negatives included, become 2.
  if (nPolyPointCount < 2) nPolyPointCount = 2;
  // Asking for the same count keeps the cached geometry.
  if (nPolyPointCount != m_nPolyPointCount) {
    m_nPolyPointCount = nPolyPointCount;
    m_bPolyComputed = false;
  }
}

void CSpecialGeoLines::GetPolyPointCount(LONG* pnPolyPointCount) {
  if (!pnPolyPointCount) Raise(E_POINTER, L"CSpecialGeoLines::GetPolyPointCount");
  *pnPolyPointCount = m_nPolyPointCount;
}

HRESULT CSpecialGeoLines::SetBaseSpatialRef(ISpatialReference* piSpatialReference) {
  if (!piSpatialReference) Raise(E_INVALIDARG, L"CSpecialGeoLines::SetBaseSpatialRef");
  // A kept end belongs to the old base system: it becomes its points first.
  MakeToPoints();
  // The order matters: MakeToPoints needs the old base to read the kept coordinates. After that
  // the base copies and the earth model are dropped, since both depend on the system, while the
  // client copies remain valid.
  m_ccpiBaseSpatialRef = piSpatialReference;
  m_ccpiFromPointBase.Release();
  m_ccpiToPointBase.Release();
  m_bComputed = false;
  m_bPolyComputed = false;
  m_bEarthModelKnown = false;
  return S_OK;
}

HRESULT CSpecialGeoLines::GetBaseSpatialRef(ISpatialReference** ppiSpatialReference) {
  if (!ppiSpatialReference) Raise(E_POINTER, L"CSpecialGeoLines::GetBaseSpatialRef");
  *ppiSpatialReference = nullptr;
  // The base system is defined on first need, by the derived class.
  if (!m_ccpiBaseSpatialRef) DefineBaseSpatRef();
  HandOut(m_ccpiBaseSpatialRef, ppiSpatialReference);
  return S_OK;
}

HRESULT CSpecialGeoLines::GetGeometry(IGeometry** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CSpecialGeoLines::GetGeometry");
  *ppiGeometry = nullptr;
  if (!m_bPolyComputed) {
    // Released before the work starts, so if ComputeGeometry throws, no outdated line remains and
    // the flag still asks for a new one.
    m_ccpiGeometry.Release();
    CComPtr<IGeometry> ccpiLine;
    ComputeGeometry(&ccpiLine);
    m_ccpiGeometry = ccpiLine;
    m_bPolyComputed = true;
  }
  *ppiGeometry = oxgeo::CloneAs<IGeometry>(m_ccpiGeometry).Detach();
  return S_OK;
}

void CSpecialGeoLines::SetRangeUnitsFactor(double dUnitsToMetersFactor) {
  // Zero, negative and NaN factors are ignored and the previous factor stays.
  if (dUnitsToMetersFactor > 0) m_dRangeToMetersFactor = dUnitsToMetersFactor;
}

void CSpecialGeoLines::GetRangeUnitsFactor(double* pdUnitsToMetersFactor) {
  if (!pdUnitsToMetersFactor) Raise(E_POINTER, L"CSpecialGeoLines::GetRangeUnitsFactor");
  *pdUnitsToMetersFactor = m_dRangeToMetersFactor;
}

// Both answers are success codes, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT CSpecialGeoLines::HasFromPoint() {
  if (!m_ccpiFromPointClient) return S_FALSE;
  VARIANT_BOOL bEmpty = VARIANT_TRUE;
  Check(m_ccpiFromPointClient->get_IsEmpty(&bEmpty));
  // An empty point is no from point: nothing can be measured from it.
  return bEmpty ? S_FALSE : S_OK;
}

HRESULT CSpecialGeoLines::ClonePoint(IPoint* piInPoint, IPoint** ppiOutPoint) {
  if (!ppiOutPoint) Raise(E_POINTER, L"CSpecialGeoLines::ClonePoint");
  *ppiOutPoint = nullptr;
  if (!piInPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::ClonePoint");
  *ppiOutPoint = oxgeo::CloneAs<IPoint>(piInPoint).Detach();
  return S_OK;
}

// Projects a copy, leaving the client point in its own system.
HRESULT CSpecialGeoLines::GenerateBasePointFromClient(IPoint* piClientPoint, IPoint** ppiBasePoint) {
  if (!ppiBasePoint) Raise(E_POINTER, L"CSpecialGeoLines::GenerateBasePointFromClient");
  *ppiBasePoint = nullptr;
  if (!piClientPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::GenerateBasePointFromClient");
  CComPtr<IPoint> ccpiCopy = oxgeo::CloneAs<IPoint>(piClientPoint);
  if (!m_ccpiBaseSpatialRef) DefineBaseSpatRef();
  oxgeo::ProjectInto(ccpiCopy, m_ccpiBaseSpatialRef);
  *ppiBasePoint = ccpiCopy.Detach();
  return S_OK;
}

// The line's own copy of a client point is its base copy as well when it is
// in the base system already: neither is ever changed in place, so a second
// copy would only cost.
CComPtr<IPoint> CSpecialGeoLines::BaseOf(IPoint* piClientPoint) {
  if (piClientPoint) {
    if (!m_ccpiBaseSpatialRef) DefineBaseSpatRef();
    // Systems are compared by object identity. An equal system held in another object takes the
    // slower path through a clone and a projection.
    if (oxgeo::SpatialReferenceOf(piClientPoint).p == m_ccpiBaseSpatialRef.p) return piClientPoint;
  }
  CComPtr<IPoint> ccpiBase;
  Check(GenerateBasePointFromClient(piClientPoint, &ccpiBase));
  return ccpiBase;
}

// Brings a base point into the from point's system. When that system is absent or is the same
// object, the argument itself comes back, so callers must not assume a separate object.
CComPtr<IPoint> CSpecialGeoLines::ClientOf(IPoint* piBasePoint) {
  CComPtr<ISpatialReference> ccpiClientSR = oxgeo::SpatialReferenceOf(ClientFromPoint());
  if (!ccpiClientSR || ccpiClientSR.p == oxgeo::SpatialReferenceOf(piBasePoint).p) return piBasePoint;
  CComPtr<IPoint> ccpiClient = oxgeo::CloneAs<IPoint>(piBasePoint);
  oxgeo::ProjectInto(ccpiClient, ccpiClientSR);
  return ccpiClient;
}

CComPtr<IPoint> CSpecialGeoLines::FromBase() {
  // Made once per start; SetFromPoint and SetBaseSpatialRef drop it. With no start set, the
  // projection helper raises E_INVALIDARG.
  if (!m_ccpiFromPointBase) m_ccpiFromPointBase = BaseOf(m_ccpiFromPointClient);
  return m_ccpiFromPointBase;
}

CComPtr<IPoint> CSpecialGeoLines::ToBase() {
  // A pending end has no client point yet, so it must be turned into points before the base copy
  // can be taken from one.
  MakeToPoints();
  if (!m_ccpiToPointBase) m_ccpiToPointBase = BaseOf(m_ccpiToPointClient);
  return m_ccpiToPointBase;
}

// Builds a new point for the pending end by cloning the template, which brings the right spatial
// reference along, and then overwriting the coordinates. The template may be the line's start, so
// it must never be moved itself.
CComPtr<IPoint> CSpecialGeoLines::PendingBasePoint() {
  CComPtr<IPoint> ccpiPoint;
  // When the template is the start's own copy, its stored IClone interface spares a query on each
  // call.
  if (m_ccpiPendingToTemplate.p == m_ccpiFromPointClient.p && m_ccpiFromPointClientClone) {
    CComPtr<IClone> ccpiCopy;
    Check(m_ccpiFromPointClientClone->Clone(&ccpiCopy));
    if (!ccpiCopy) Check(E_FAIL);
    Check(ccpiCopy->QueryInterface(IID_IPoint, reinterpret_cast<void**>(&ccpiPoint)));
  } else {
    ccpiPoint = oxgeo::CloneAs<IPoint>(m_ccpiPendingToTemplate);
  }
  Check(ccpiPoint->PutCoords(m_dToLon, m_dToLat));
  return ccpiPoint;
}

// A caller reading one end after another mostly lets each go before asking
// for the next: the point handed out last is then filled again instead of a
// new one made. Only the platform's own points are kept for it, whose
// reference counts are exact; a point still held elsewhere is never touched.
CComPtr<IPoint> CSpecialGeoLines::HandOutPendingPoint() {
  // If a count of exactly this many is left, the caller has let the point go. Keeping another
  // reference to it in the line would require raising this number.
  constexpr ULONG kLineReferences = 2;  // m_ccpiHandedOut and m_ccpiHandedOutClone
  if (m_ccpiHandedOut) {
    // Release returns the remaining count, so the pair reads it without changing it. The raw
    // pointer is used because CComPtr hides AddRef and Release behind its arrow operator.
    m_ccpiHandedOut.p->AddRef();
    if (m_ccpiHandedOut.p->Release() == kLineReferences && m_ccpiFromPointClientClone &&
        m_ccpiHandedOutClone->Assign(m_ccpiFromPointClientClone) == S_OK &&
        SUCCEEDED(m_ccpiHandedOut->PutCoords(m_dToLon, m_dToLat)))
      return m_ccpiHandedOut;
    // Either the caller still holds the point or refilling failed: the line gives up its
    // references and makes a new one.
    m_ccpiHandedOut.Release();
    m_ccpiHandedOutClone.Release();
  }
  CComPtr<IPoint> ccpiPoint = PendingBasePoint();
  CComQIPtr<IPersist> ccpiPersist(ccpiPoint);
  CLSID clsid = CLSID_NULL;
  if (ccpiPersist && ccpiPersist->GetClassID(&clsid) == S_OK && InlineIsEqualGUID(clsid, CLSID_Point)) {
    m_ccpiHandedOutClone = CComQIPtr<IClone>(ccpiPoint);
    if (m_ccpiHandedOutClone) m_ccpiHandedOut = ccpiPoint;
  }
  return ccpiPoint;
}

// Turns a pending end into its base and client points. Does nothing when no end is pending, so it
// can be called freely.
void CSpecialGeoLines::MakeToPoints() {
  if (!m_ccpiPendingToTemplate) return;
  CComPtr<IPoint> ccpiBase = PendingBasePoint();
  m_ccpiToPointClient = ClientOf(ccpiBase);
  m_ccpiToPointBase = ccpiBase;
  m_ccpiPendingToTemplate.Release();
}

void CSpecialGeoLines::FromPointBaseCoords(double* pdLon, double* pdLat) {
  Check(FromBase()->QueryCoords(pdLon, pdLat));
}

void CSpecialGeoLines::ToPointBaseCoords(double* pdLon, double* pdLat) {
  // Solved coordinates are already in the base system, so no point is made just to read them back.
  if (m_ccpiPendingToTemplate) {
    *pdLon = m_dToLon;
    *pdLat = m_dToLat;
    return;
  }
  Check(ToBase()->QueryCoords(pdLon, pdLat));
}

HRESULT CSpecialGeoLines::GetFromPointBase(IPoint** ppiPoint) {
  if (!ppiPoint) Raise(E_POINTER, L"CSpecialGeoLines::GetFromPointBase");
  *ppiPoint = nullptr;
  return ClonePoint(FromBase(), ppiPoint);
}

HRESULT CSpecialGeoLines::GetToPointBase(IPoint** ppiPoint) {
  if (!ppiPoint) Raise(E_POINTER, L"CSpecialGeoLines::GetToPointBase");
  *ppiPoint = nullptr;
  return ClonePoint(ToBase(), ppiPoint);
}

HRESULT CSpecialGeoLines::SetFromPointBase(IPoint* piPoint) {
  if (!piPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::SetFromPointBase");
  // Holds the given object itself, not a clone, and expects it to be in the base system already.
  // The computed flags are not touched.
  m_ccpiFromPointBase = piPoint;
  return S_OK;
}

HRESULT CSpecialGeoLines::SetToPointBase(IPoint* piPoint) {
  if (!piPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::SetToPointBase");
  m_ccpiToPointBase = piPoint;
  return S_OK;
}

HRESULT CSpecialGeoLines::GetBasePoints(IPoint** ppiFromPoint, IPoint** ppiToPoint) {
  if (!ppiFromPoint || !ppiToPoint) Raise(E_POINTER, L"CSpecialGeoLines::GetBasePoints");
  *ppiFromPoint = nullptr;
  *ppiToPoint = nullptr;
  // Computing first matters in direct mode, where ToBase would otherwise have no current end to
  // return.
  if (!m_bComputed) Compute();
  Check(ClonePoint(FromBase(), ppiFromPoint));
  Check(ClonePoint(ToBase(), ppiToPoint));
  return S_OK;
}

void CSpecialGeoLines::SetBackAzimuth(double dBackAzimuth) { m_dBackAzimuth = dBackAzimuth; }

// Stores the three results together and marks the line computed, so the getters return them
// without another Compute.
void CSpecialGeoLines::AssignMetrics(double dRange, double dAzimuth, double dBackAzimuth) {
  m_dRange = dRange;
  m_dAzimuth = dAzimuth;
  m_dBackAzimuth = dBackAzimuth;
  m_bComputed = true;
}

HRESULT CSpecialGeoLines::AssignComputedToPoint(IPoint* piComputedToPoint) {
  if (!piComputedToPoint) Raise(E_INVALIDARG, L"CSpecialGeoLines::AssignComputedToPoint");
  m_ccpiToPointClient.Release();
  m_ccpiPendingToTemplate.Release();
  Check(ClonePoint(piComputedToPoint, &m_ccpiToPointClient));
  m_bComputed = true;
  return S_OK;
}

// Tells whether the current mode has its inputs: both ends for inverse mode, a start and a range
// of zero or more for direct mode. A NaN range fails the comparison and is refused. Inverse mode
// is tested first, in the same order as in Compute.
bool CSpecialGeoLines::CanCompute() const {
  if (!m_ccpiFromPointClient) return false;
  if (m_bComputeRangeAzimuth) return m_ccpiToPointClient != nullptr;
  if (m_bComputeToPoint) return m_dRange >= 0;
  return false;
}

void CSpecialGeoLines::Compute() {
  if (!CanCompute()) Raise(E_FAIL, L"CSpecialGeoLines::Compute - CanCompute is false");
  if (m_bComputeRangeAzimuth) {
    double dRange = 0, dAzimuth = 0, dBack = 0;
    CComException::Check(ComputeMetrics(&dRange, &dAzimuth, &dBack), L" ComputeMetrics");
    AssignMetrics(dRange, dAzimuth, dBack);
  } else if (m_bComputeToPoint) {
    // The end is solved as ComputeToPoint solves it, but kept as coordinates
    // in the system of the from point's base copy: its points are made only
    // when asked for (most callers read it once, through a copy of their own).
    double dLon = 0, dLat = 0;
    // Solved before the old end is released, so a throw leaves the previous points in place and
    // the line still marked as not computed.
    SolveToPoint(&dLon, &dLat);
    m_ccpiToPointClient.Release();
    m_ccpiToPointBase.Release();
    // Shares the start's base copy as a template without cloning it. When that is also the client
    // copy, the two pointers are equal, and this is how GetToPoint knows that no projection is
    // needed.
    m_ccpiPendingToTemplate = FromBase();
    m_dToLon = dLon;
    m_dToLat = dLat;
  }
  m_bComputed = true;
}

// Turns a position along the line into a distance of zero or more and a matching azimuth. Despite
// the flag's name the relative form is a fraction: 0.5 on a range of 1000 gives 500.
void CSpecialGeoLines::AlongLine(double dFromDistance, bool bIsPercent, double* pdDistance, double* pdAzimuth) {
  double dDistance = dFromDistance;
  if (bIsPercent) {
    double dRange = 0;
    GetRange(&dRange);
    dDistance = dFromDistance * dRange;
  }
  double dAzimuth = 0;
  GetAzimuth(&dAzimuth);
  // A position before the start is reached by going the opposite way: -100 at azimuth 30 becomes
  // 100 at azimuth 210.
  if (dDistance < 0) {
    dAzimuth += 180;
    dDistance = -dDistance;
  }
  if (!std::isfinite(dDistance) || !std::isfinite(dAzimuth))
    Raise(E_INVALIDARG, L"CSpecialGeoLines::QueryPoint - distance or azimuth is not finite");
  *pdDistance = dDistance;
  *pdAzimuth = oxgeo::FoldTurns360(dAzimuth);
}

CComPtr<IPoint> CSpecialGeoLines::NewBasePoint(double dLon, double dLat) {
  // A copy of the start carries its system and costs no activation.
  CComPtr<IPoint> ccpiPoint = oxgeo::CloneAs<IPoint>(FromBase());
  Check(ccpiPoint->PutCoords(dLon, dLat));
  return ccpiPoint;
}

// Finds where the line meets the meridian dCross between two sampled points. From 179 to -179 with
// dCross 180, unwrapping turns the second longitude into 181, so the offsets g1 and g2 are -1 and
// 1 and bracket the crossing. The search runs over distance from the start (dLon0, dLat0), because
// the solver takes a distance, and returns the latitude there.
double CSpecialGeoLines::CrossingLatitude(double dLon0, double dLat0, double dAzimuth, double dDist1, double dLon1,
                                          double dLat1, double dDist2, double dLon2, double dLat2, double dCross) {
  // Longitudes are unwrapped around the earlier point, so the meridian is
  // crossed at dCross and the distance along the line is found by regula
  // falsi (Illinois), evaluating the line itself.
  auto unwrap = [dLon1](double lon) { return dLon1 + std::remainder(lon - dLon1, 360.0); };
  double g1 = unwrap(dLon1) - dCross, g2 = unwrap(dLon2) - dCross;
  // A sample lying on the meridian is the answer itself.
  if (g1 == 0) return dLat1;
  if (g2 == 0) return dLat2;
  // Both ends on one side: the meridian is not crossed between them.
  if ((g1 > 0) == (g2 > 0)) return g1 == g2 ? dLat1 : dLat1 + (dLat2 - dLat1) * (dCross - dLon1) / (g2 - g1);
  double s1 = dDist1, s2 = dDist2, dLat = dLat2;
  for (int i = 0; i < 100; ++i) {
    // The straight line through the two offsets gives the next distance: with offsets -1 at 0 and
    // 1 at 100 it is 50.
    double s = s2 - g2 * (s2 - s1) / (g2 - g1);
    double lon = 0;
    SolveDirect(dLon0, dLat0, s, dAzimuth, &lon, &dLat);
    double g = unwrap(lon) - dCross;
    // Stops when the longitude is close enough or the bracket has shrunk to rounding size. dLat
    // already belongs to the newest distance; after 100 rounds the last one is taken as it is.
    if (std::fabs(g) < 1e-13 || std::fabs(s2 - s1) <= 1e-12 * std::fabs(s2)) break;
    // A change of sign means the crossing lies between the two newest points, so the previous one
    // becomes the other end of the bracket.
    if ((g > 0) != (g2 > 0)) {
      s1 = s2;
      g1 = g2;
    } else {
      // The older end has stayed in place, so its offset is halved. This pulls the next estimate
      // towards it and prevents the slow one-sided creep of plain regula falsi.
      g1 *= 0.5;
    }
    s2 = s;
    g2 = g;
  }
  return dLat;
}

// Samples the line at even distances in the base system, cuts it where it passes the 180th
// meridian and projects the finished polyline into the from point's system. Splitting has to come
// before projecting, as the jump test works on degrees.
HRESULT CSpecialGeoLines::ComputeGeometry(IGeometry** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"");
  *ppiGeometry = nullptr;
  double dRange = 0;
  GetRange(&dRange);
  LONG n = 0;
  GetPolyPointCount(&n);
  if (n > oxgeo::c_nMaxGeneratedPoints)
    Raise(E_INVALIDARG, L"CSpecialGeoLines::ComputeGeometry - too many points asked for");

  CComPtr<IGeometryCollection> ccpiPolyline;
  Check(ccpiPolyline.CoCreateInstance(CLSID_Polyline, nullptr, CLSCTX_INPROC_SERVER));
  CComQIPtr<IGeometry> ccpiPolylineGeom(ccpiPolyline);
  Require(ccpiPolylineGeom.p, E_NOINTERFACE, L"");
  if (!m_ccpiBaseSpatialRef) DefineBaseSpatRef();
  Check(ccpiPolylineGeom->putref_SpatialReference(m_ccpiBaseSpatialRef));

  CComPtr<IPoint> ccpiFrom, ccpiTo;
  GetBasePoints(&ccpiFrom, &ccpiTo);
  double dLon0 = 0, dLat0 = 0, dLonTo = 0, dLatTo = 0;
  Check(ccpiFrom->QueryCoords(&dLon0, &dLat0));
  Check(ccpiTo->QueryCoords(&dLonTo, &dLatTo));
  // Every vertex is taken into [-180, 180], the ends too: a jump of more than
  // half a turn between two of them is then a crossing of the 180th meridian.
  auto fold = [](double dLon) { return dLon < -180 || dLon > 180 ? std::remainder(dLon, 360.0) : dLon; };
  if (!std::isfinite(dLon0) || !std::isfinite(dLat0) || !std::isfinite(dLonTo) || !std::isfinite(dLatTo))
    Raise(E_INVALIDARG, L"CSpecialGeoLines::ComputeGeometry - the ends must be finite");
  dLon0 = fold(dLon0);
  dLonTo = fold(dLonTo);
  double dUnused = 0, dAzimuth = 0;
  // Distance zero is passed because just the azimuth is wanted, folded and checked to be finite.
  // It stays the same for the samples, each of which is solved from the start.
  AlongLine(0, false, &dUnused, &dAzimuth);

  // Vertices go into the current path a few thousand at a time, so a long
  // line stands in memory once while it is built.
  constexpr size_t c_nBatch = 4096;
  std::vector<WKSPoint> path;
  path.reserve(c_nBatch);
  CComPtr<IPointCollection> ccpiPath;
  // Moves the collected vertices into the current path, which is created on first use and stays
  // open for more.
  auto spill = [&] {
    if (!ccpiPath) Check(ccpiPath.CoCreateInstance(CLSID_Path, nullptr, CLSCTX_INPROC_SERVER));
    oxgeo::AppendPoints(ccpiPath, path);
    path.clear();
  };
  // Closes the current path: the remaining vertices go in, the path joins the polyline, and
  // releasing the pointer makes the next spill start a new one.
  auto flush = [&] {
    spill();
    CComQIPtr<IGeometry> ccpiPathGeom(ccpiPath);
    Require(ccpiPathGeom.p, E_NOINTERFACE, L"");
    Check(ccpiPolyline->AddGeometry(ccpiPathGeom, nullptr, nullptr));
    ccpiPath.Release();
  };
  path.push_back({dLon0, dLat0});
  double dPrevLon = dLon0, dPrevLat = dLat0, dPrevDist = 0;
  for (LONG i = 1; i < n; ++i) {
    // With 5 points and a range of 1000, the samples lie at 250, 500, 750 and 1000; the start was
    // added before the loop.
    double dDist = double(i) / double(n - 1) * dRange;
    double dLon = dLonTo, dLat = dLatTo;
    // The last vertex is the end point itself, not a solution for the full range, so rounding
    // cannot leave the line short of it.
    if (i != n - 1) SolveDirect(dLon0, dLat0, dDist, dAzimuth, &dLon, &dLat);
    dLon = fold(dLon);
    double d = dLon - dPrevLon;
    if (d < -180 || d > 180) {
      // Going from 178 to -179 gives d = -357, so the line leaves at 180 and comes back at -180.
      // One part ends and the next begins at the same latitude, which leaves no gap between them.
      double c = d > 0 ? -180.0 : 180.0;
      double dCrossLat = CrossingLatitude(dLon0, dLat0, dAzimuth, dPrevDist, dPrevLon, dPrevLat, dDist, dLon, dLat, c);
      path.push_back({c, dCrossLat});
      flush();
      path.push_back({-c, dCrossLat});
    }
    path.push_back({dLon, dLat});
    if (path.size() >= c_nBatch) spill();
    dPrevLon = dLon;
    dPrevLat = dLat;
    // The previous sample, not the crossing vertex, is the reference for the next step, because
    // CrossingLatitude needs a position whose distance is known.
    dPrevDist = dDist;
  }
  flush();
  oxgeo::ProjectInto(ccpiPolylineGeom, oxgeo::SpatialReferenceOf(m_ccpiFromPointClient));
  *ppiGeometry = ccpiPolylineGeom.Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------
// CGeodesic

CGeodesic::CGeodesic() { DefineBaseSpatRef(); }

// The constructor calls this, so a geodesic has its base system from the start. During
// construction the virtual call reaches this version, even for a derived class.
HRESULT CGeodesic::DefineBaseSpatRef() { return SetBaseSpatialRef(oxgeo::DefaultBaseSpatialReference()); }

// Converts degrees to radians for the projection engine and back. The range is in the unit of the
// semi-major axis.
void CGeodesic::SolveInverse(double dLon1, double dLat1, double dLon2, double dLat2, double* pdRange, double* pdAzimuth,
                             double* pdBackAzimuth) {
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  double s = 0, az12 = 0, az21 = 0;
  pe_geodesic_distance(a, e2, dLon1 * m_dDegrees2Radians, dLat1 * m_dDegrees2Radians, dLon2 * m_dDegrees2Radians,
                       dLat2 * m_dDegrees2Radians, &s, &az12, &az21);
  // NaN results are taken as failure. The outputs are written after this test, so a failed call
  // leaves the caller's values alone.
  if (std::isnan(s) || std::isnan(az12) || std::isnan(az21))
    Raise(E_INVALIDARG, L"CGeodesic::ComputeMetrics - no geodesic between these points");
  *pdRange = s;
  *pdAzimuth = az12 * m_dRadians2Degrees;
  *pdBackAzimuth = az21 * m_dRadians2Degrees;
}

// The range must be in the unit of the semi-major axis. The longitude is returned as the engine
// gives it; ComputeGeometry folds it for itself.
void CGeodesic::SolveDirect(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2,
                            double* pdLat2) {
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  double lam2 = 0, phi2 = 0;
  pe_geodesic_coordinate(a, e2, dLon1 * m_dDegrees2Radians, dLat1 * m_dDegrees2Radians, dRange,
                         dAzimuth * m_dDegrees2Radians, &lam2, &phi2);
  if (std::isnan(lam2) || std::isnan(phi2))
    Raise(E_INVALIDARG, L"CGeodesic::ComputeToPoint - no geodesic for this start, range and azimuth");
  *pdLon2 = lam2 * m_dRadians2Degrees;
  *pdLat2 = phi2 * m_dRadians2Degrees;
}

// Gives the engine many ranges along one azimuth in a single call, in place of the one-by-one loop
// of the base class.
void CGeodesic::SolveDirectRun(double dLon1, double dLat1, double dAzimuth, size_t n, const double* dRanges,
                               WKSPoint* pPoints) {
  if (n == 0) return;
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  // The radians come a stack block at a time: a run is as long as an edge
  // is at the step, and nothing of it stays once it is written.
  constexpr size_t c_nBlock = 256;
  double lam[c_nBlock], phi[c_nBlock];
  for (size_t at = 0; at < n; at += c_nBlock) {
    // The last block may be short: 600 ranges are solved as 256, 256 and 88.
    const size_t m = std::min(c_nBlock, n - at);
    pe_geodesic_coordinates(a, e2, dLon1 * m_dDegrees2Radians, dLat1 * m_dDegrees2Radians,
                            dAzimuth * m_dDegrees2Radians, long(m), dRanges + at, lam, phi);
    for (size_t i = 0; i < m; ++i) {
      // Checked point by point, so when one fails, the results before it have already been written
      // to the caller's array.
      if (std::isnan(lam[i]) || std::isnan(phi[i]))
        Raise(E_INVALIDARG, L"CGeodesic::ComputeToPoint - no geodesic for this start, range and azimuth");
      pPoints[at + i] = {lam[i] * m_dRadians2Degrees, phi[i] * m_dRadians2Degrees};
    }
  }
}

void CGeodesic::SolveDirectWithBack(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2,
                                    double* pdLat2, double* pdBackAzimuth) {
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  double lam2 = 0, phi2 = 0, az21 = 0;
  pe_geodesic_coordinate_azimuth(a, e2, dLon1 * m_dDegrees2Radians, dLat1 * m_dDegrees2Radians, dRange,
                                 dAzimuth * m_dDegrees2Radians, &lam2, &phi2, &az21);
  if (std::isnan(lam2) || std::isnan(phi2) || std::isnan(az21))
    Raise(E_INVALIDARG, L"CGeodesic::ComputeToPoint - no geodesic for this start, range and azimuth");
  *pdLon2 = lam2 * m_dRadians2Degrees;
  *pdLat2 = phi2 * m_dRadians2Degrees;
  *pdBackAzimuth = az21 * m_dRadians2Degrees;
}

bool CGeodesic::IsShortest(double dLat1, double dRange, double dLat2) {
  // No geodesic on the ellipsoid stops being the shortest before half a
  // meridian (pi times the polar semi-axis); a tenth of that is kept as a
  // margin. A start or end at a pole or a zero range keeps the inverse's
  // azimuth conventions.
  double a = 0, e2 = 0;
  // Called for its side effect: it fills m_dHalfMeridian, which is not valid until the earth model
  // is known. The axis and eccentricity are not used here.
  EarthModel(&a, &e2);
  // With a semi-major axis of 6378137 and a squared eccentricity of 0.00669438, half a meridian is
  // about 19970 km and the limit about 17973 km.
  return dRange > 0 && dRange < 0.9 * m_dHalfMeridian && std::fabs(dLat1) < 90 && std::fabs(dLat2) < 90;
}

HRESULT CGeodesic::ComputeMetrics(double* pdRange, double* pdAzimuth, double* pdBackAzimuth) {
  if (!pdRange || !pdAzimuth || !pdBackAzimuth) Raise(E_POINTER, L"");
  double dLon1 = 0, dLat1 = 0, dLon2 = 0, dLat2 = 0;
  FromPointBaseCoords(&dLon1, &dLat1);
  ToPointBaseCoords(&dLon2, &dLat2);
  SolveInverse(dLon1, dLat1, dLon2, dLat2, pdRange, pdAzimuth, pdBackAzimuth);
  return S_OK;
}

// Solves the end for Compute and ComputeToPoint, and stores the back azimuth on the line as a
// by-product.
void CGeodesic::SolveToPoint(double* pdLon2, double* pdLat2) {
  double dLon1 = 0, dLat1 = 0, dRange = 0, dAzimuth = 0, dLon2 = 0, dLat2 = 0;
  FromPointBaseCoords(&dLon1, &dLat1);
  GetRange(&dRange);
  GetAzimuth(&dAzimuth);
  double dBack = 0;
  SolveDirectWithBack(dLon1, dLat1, dRange, dAzimuth, &dLon2, &dLat2, &dBack);
  // Beyond the limit the two ends may be joined by a shorter line, so the back azimuth is measured
  // with a second, inverse solution. The solved end itself does not change.
  if (!IsShortest(dLat1, dRange, dLat2)) {
    // The back azimuth is the inverse's between the two ends; only along the
    // shortest line is it the direct solution's own.
    double dUnusedRange = 0, dUnusedAzimuth = 0;
    SolveInverse(dLon1, dLat1, dLon2, dLat2, &dUnusedRange, &dUnusedAzimuth, &dBack);
  }
  SetBackAzimuth(dBack);
  *pdLon2 = dLon2;
  *pdLat2 = dLat2;
}

// Solves again on each call and returns new points without storing them in the line; just the back
// azimuth is updated.
HRESULT CGeodesic::ComputeToPoint(IPoint** ppiToPoint, IPoint** ppiToPointBase) {
  if (!ppiToPoint || !ppiToPointBase) Raise(E_POINTER, L"");
  *ppiToPoint = nullptr;
  *ppiToPointBase = nullptr;
  double dLon2 = 0, dLat2 = 0;
  SolveToPoint(&dLon2, &dLat2);
  CComPtr<IPoint> ccpiBase = NewBasePoint(dLon2, dLat2);
  // Both outputs may be the same object when no projection is needed; each still carries its own
  // reference.
  CComPtr<IPoint> ccpiClient = ClientOf(ccpiBase);
  *ppiToPoint = ccpiClient.Detach();
  *ppiToPointBase = ccpiBase.Detach();
  return S_OK;
}

// Accepts positions before the start and beyond the end, since AlongLine sets no upper limit.
HRESULT CGeodesic::QueryPoint(double dFromDistance, bool bIsPercent, IPoint** ppiPointOnLine) {
  if (!ppiPointOnLine) Raise(E_POINTER, L"");
  *ppiPointOnLine = nullptr;
  double dDistance = 0, dAzimuth = 0, dLon1 = 0, dLat1 = 0, dLon2 = 0, dLat2 = 0;
  AlongLine(dFromDistance, bIsPercent, &dDistance, &dAzimuth);
  FromPointBaseCoords(&dLon1, &dLat1);
  SolveDirect(dLon1, dLat1, dDistance, dAzimuth, &dLon2, &dLat2);
  *ppiPointOnLine = NewBasePoint(dLon2, dLat2).Detach();
  // The point is returned in the base system, not in the from point's.
  return S_OK;
}

// ---------------------------------------------------------------------------
// CGreatCircle

HRESULT CGreatCircle::GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2) {
  // The base version checks the pointers and reads the real spheroid. Setting the eccentricity to
  // zero afterwards leaves a sphere with the semi-major axis as its radius, and EarthModel caches
  // it in that form. m_dFlattening still holds the spheroid's own value.
  CSpecialGeoLines::GetEarthAxisEccentricitySquared(pdAxis, pdEcc2);
  *pdEcc2 = 0;
  return S_OK;
}
