/*
 * Defines and measures one geodesic, great circle or rhumb line for COM callers. The line in
 * m_pcSpecGeoLines is built on first need, and the accessors check their argument, make sure of
 * the line and forward to it. m_bMetricsLastLoaded records whether distance and azimuth or the to
 * point was given last; a change of kind reads it to carry the right definition over. PathDistance
 * measures with a second, temporary line so that the caller's definition stays untouched.
 */
#include "CoMeasurementTool.h"

#include <ComException.h>
#include <RhumbLine.h>
#include <SpecialGeoLines.h>

#include <vector>

namespace {

const CComErrorSite s_errorSite{CLSID_MeasurementTool, L"./CoMeasurementTool.cpp"};
// Ends in a space because a method name is meant to follow. All wrapped methods use it except
// get_FromPoint, put_FromPoint and get_ToPoint.
const wchar_t c_szPrefix[] = L"An error occurred while in ";
// The point accessors publish the bare method name.
const wchar_t c_szNoPrefix[] = L"";

// Being noreturn, it lets a block end without a return statement, as in get_Accuracy. Create must
// therefore always throw.
[[noreturn]] void Refuse(HRESULT hr) { CComException::Create(hr, L""); }

}  // namespace

// Constructor and destructor are defaulted here, where SpecialGeoLines.h is included, because
// unique_ptr needs the complete line type to destroy it.
CoMeasurementTool::CoMeasurementTool() = default;
CoMeasurementTool::~CoMeasurementTool() = default;

HRESULT CoMeasurementTool::FinalConstruct() {
  m_pcSpecGeoLines.reset();
  m_pcTempSpecGeoLines.reset();
  m_eSpecGeolineType = tovelSGTUnknown;
  // With no line defined yet, distance and azimuth count as the current definition, so a change of
  // kind does not ask for a to point that nobody gave.
  m_bMetricsLastLoaded = true;
  return S_OK;
}

// ATL calls this once the last reference is gone, before the destructor runs. Line and kind are
// cleared together, as everywhere else.
void CoMeasurementTool::FinalRelease() {
  m_pcSpecGeoLines.reset();
  m_pcTempSpecGeoLines.reset();
  m_eSpecGeolineType = tovelSGTUnknown;
}

STDMETHODIMP CoMeasurementTool::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_IMeasurementTool) ? S_OK : S_FALSE;
}

// Returns null for a value that is not one of the three kinds. put_SpecialGeolineType filters such
// values beforehand; PathDistance tests the result.
std::unique_ptr<CSpecialGeoLines> CoMeasurementTool::CreateLine(tovelSGType eSGType) {
  switch (eSGType) {
    case tovelSGTGeodesic: return std::make_unique<CGeodesic>();
    case tovelSGTGreatCircle: return std::make_unique<CGreatCircle>();
    case tovelSGTRhumbLine: return std::make_unique<CRhumbLine>();
    default: return nullptr;
  }
}

// Goes through put_SpecialGeolineType so that line and kind are set together. Without a line the
// kind is tovelSGTUnknown, so the early return for an equal kind cannot skip the creation. A
// failure leaves through Check, so callers may use m_pcSpecGeoLines right after this call.
void CoMeasurementTool::MakeSureOfLine() {
  if (m_pcSpecGeoLines) return;
  CComException::Check(static_cast<IMeasurementTool*>(this)->put_SpecialGeolineType(tovelSGTGeodesic), L"");
}

STDMETHODIMP CoMeasurementTool::get_FromPoint(IPoint** ppiPoint) {
  return OX_COM_METHOD(s_errorSite, c_szNoPrefix, L"CoMeasurementTool::get_FromPoint") {
    if (ppiPoint == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    // S_FALSE and no point when the line has no from point yet.
    return CComException::Check(m_pcSpecGeoLines->GetFromPoint(ppiPoint), L"") == S_OK ? S_OK : S_FALSE;
  };
}

// Leaves m_bMetricsLastLoaded alone: the from point belongs to both ways of defining the line.
STDMETHODIMP CoMeasurementTool::put_FromPoint(IPoint* piPoint) {
  return OX_COM_METHOD(s_errorSite, c_szNoPrefix, L"CoMeasurementTool::put_FromPoint") {
    if (piPoint == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->SetFromPoint(piPoint), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_ToPoint(IPoint** ppiPoint) {
  return OX_COM_METHOD(s_errorSite, c_szNoPrefix, L"CoMeasurementTool::get_ToPoint") {
    if (ppiPoint == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->GetToPoint(ppiPoint), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::put_ToPoint(IPoint* piPoint) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::put_ToPoint") {
    if (piPoint == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->SetToPoint(piPoint), L"");
    // Reached only once the line has accepted the point. From now on a change of kind keeps the
    // two end points instead of distance and azimuth.
    m_bMetricsLastLoaded = false;
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_Distance(double* pdDistance) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_Distance") {
    if (pdDistance == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->GetRange(pdDistance), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::put_Distance(double dDistance) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::put_Distance") {
    // A NaN is no distance either.
    if (!(dDistance >= 0)) Refuse(E_FAIL);
    MakeSureOfLine();
    m_pcSpecGeoLines->SetRange(dDistance);
    m_bMetricsLastLoaded = true;
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_Angle(double* pdDegreesCWFromNorth) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_Angle") {
    if (pdDegreesCWFromNorth == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->GetAzimuth(pdDegreesCWFromNorth), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::put_Angle(double dDegreesCWFromNorth) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::put_Angle") {
    MakeSureOfLine();
    // The angle is handed on as given, without reduction to one turn: 450 reaches SetAzimuth as
    // 450.
    m_pcSpecGeoLines->SetAzimuth(dDegreesCWFromNorth);
    // Angle and distance count as one definition even if just one of them was set; a change of
    // kind then reads the other from the line.
    m_bMetricsLastLoaded = true;
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_Polyline(LONG nNumberPoints, IPolyline** ppiPolyline) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_Polyline") {
    if (ppiPolyline == nullptr) Refuse(E_INVALIDARG);
    *ppiPolyline = nullptr;
    // The output is already null here, so a failure in the steps before QueryInterface leaves the
    // caller no stale pointer to release.
    MakeSureOfLine();
    // The count stays for later calls; 0 or less keeps the current one.
    if (nNumberPoints > 0) m_pcSpecGeoLines->SetPolyPointCount(nNumberPoints);
    CComPtr<IGeometry> ccpiGeometry;
    CComException::Check(m_pcSpecGeoLines->GetGeometry(&ccpiGeometry), L"");
    // QueryInterface adds the reference the caller will own; ccpiGeometry gives back its own at
    // the end of the block.
    CComException::Check(ccpiGeometry->QueryInterface(IID_IPolyline, reinterpret_cast<void**>(ppiPolyline)), L"");
    return S_OK;
  };
}

// Refuses before looking at the argument, so a null pointer gets E_NOTIMPL too, and no line is
// created.
STDMETHODIMP CoMeasurementTool::get_Accuracy(double* /*pVal*/) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_Accuracy") { Refuse(E_NOTIMPL); };
}

STDMETHODIMP CoMeasurementTool::put_Accuracy(double /*newVal*/) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::put_Accuracy") { Refuse(E_NOTIMPL); };
}

STDMETHODIMP CoMeasurementTool::get_ReverseAngle(double* pdDegreesCWFromNorth) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_ReverseAngle") {
    if (pdDegreesCWFromNorth == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->GetBackAzimuth(pdDegreesCWFromNorth), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_SpecialSpatialReference(ISpatialReference** ppiSpatialReference) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_SpecialSpatialReference") {
    if (ppiSpatialReference == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->GetBaseSpatialRef(ppiSpatialReference), L"");
    return S_OK;
  };
}

// The reference is part of the definition: put_SpecialGeolineType copies it to the new line, and
// PathDistance gives it to its temporary one.
STDMETHODIMP CoMeasurementTool::putref_SpecialSpatialReference(ISpatialReference* piSpatialReference) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::putref_SpecialSpatialReference") {
    if (piSpatialReference == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->SetBaseSpatialRef(piSpatialReference), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::get_SpecialGeolineType(tovelSGType* peSGType) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::get_SpecialGeolineType") {
    if (peSGType == nullptr) Refuse(E_INVALIDARG);
    // Asking for the kind creates the line if there is none, so a fresh tool answers geodesic
    // rather than tovelSGTUnknown.
    MakeSureOfLine();
    *peSGType = m_eSpecGeolineType;
    return S_OK;
  };
}

// Replaces the line by one of the new kind that answers the same problem:
// the same from point with the same distance and azimuth, or the same two
// points, on the same base spatial reference. The swap happens only once the
// new line holds the whole definition, so a failure leaves the tool as it was.
STDMETHODIMP CoMeasurementTool::put_SpecialGeolineType(tovelSGType eSGType) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::put_SpecialGeolineType") {
    // Also covers tovelSGTUnknown on a tool without a line, which gets S_OK; another value that is
    // not a kind goes on to the S_FALSE branch.
    if (eSGType == m_eSpecGeolineType) return S_OK;
    // A value that is not a kind drops the line and its definition: the next
    // method starts again on a fresh geodesic line without points.
    if (eSGType != tovelSGTGeodesic && eSGType != tovelSGTGreatCircle && eSGType != tovelSGTRhumbLine) {
      m_pcSpecGeoLines.reset();
      m_eSpecGeolineType = tovelSGTUnknown;
      return S_FALSE;
    }

    CComPtr<IPoint> ccpiFromPoint;
    CComPtr<IPoint> ccpiToPoint;
    CComPtr<ISpatialReference> ccpiBaseSpatialRef;
    double dAzimuth = 0.0;
    double dDistance = 0.0;
    if (m_pcSpecGeoLines) {
      // The values given to the line; nothing is computed here.
      m_pcSpecGeoLines->GetFromPoint(&ccpiFromPoint);
      // A line given as distance 1000 and azimuth 90 keeps those two numbers in the new kind, and
      // its far end may move. A line given by two points keeps both ends, and its distance and
      // azimuth may change.
      if (m_bMetricsLastLoaded) {
        CComException::Check(m_pcSpecGeoLines->GetAzimuth(&dAzimuth), L"");
        CComException::Check(m_pcSpecGeoLines->GetRange(&dDistance), L"");
      } else {
        CComException::Check(m_pcSpecGeoLines->GetToPoint(&ccpiToPoint), L"");
      }
      CComException::Check(m_pcSpecGeoLines->GetBaseSpatialRef(&ccpiBaseSpatialRef), L"");
    }

    std::unique_ptr<CSpecialGeoLines> pcLine = CreateLine(eSGType);
    if (m_pcSpecGeoLines) {
      if (m_bMetricsLastLoaded) {
        pcLine->SetAzimuth(dAzimuth);
        pcLine->SetRange(dDistance);
      } else {
        CComException::Check(pcLine->SetToPoint(ccpiToPoint), L"");
      }
      // Skipped when the old line had no from point, so a distance or azimuth set before any point
      // still survives the change of kind.
      if (ccpiFromPoint) CComException::Check(pcLine->SetFromPoint(ccpiFromPoint), L"");
      CComException::Check(pcLine->SetBaseSpatialRef(ccpiBaseSpatialRef), L"");
    }
    // Destroys the old line and takes over the new one. The kind must follow at once, since
    // MakeSureOfLine and the early return above rely on the two agreeing.
    m_pcSpecGeoLines = std::move(pcLine);
    m_eSpecGeolineType = eSGType;
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::GetCoordinate(double dPercent, IPoint** ppiPoint) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::GetCoordinate") {
    if (ppiPoint == nullptr) Refuse(E_INVALIDARG);
    *ppiPoint = nullptr;
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->QueryPoint(dPercent, true, ppiPoint), L"");
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::ConstructByPoints(IPoint* piFromPoint, IPoint* piToPoint) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::ConstructByPoints") {
    // Both points are checked before either is set, so a null to point cannot leave a new from
    // point paired with the old end.
    if (piFromPoint == nullptr || piToPoint == nullptr) Refuse(E_INVALIDARG);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->SetFromPoint(piFromPoint), L"");
    CComException::Check(m_pcSpecGeoLines->SetToPoint(piToPoint), L"");
    m_bMetricsLastLoaded = false;
    return S_OK;
  };
}

STDMETHODIMP CoMeasurementTool::ConstructByPointDistAngle(IPoint* piFromPoint, double dDistance,
                                                          double dDegreesCWFromNorth) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::ConstructByPointDistAngle") {
    if (piFromPoint == nullptr) Refuse(E_INVALIDARG);
    // Stricter than put_Distance: zero is refused here as well, and so is NaN.
    if (!(dDistance > 0)) Refuse(E_FAIL);
    MakeSureOfLine();
    CComException::Check(m_pcSpecGeoLines->SetFromPoint(piFromPoint), L"");
    m_pcSpecGeoLines->SetRange(dDistance);
    m_pcSpecGeoLines->SetAzimuth(dDegreesCWFromNorth);
    m_bMetricsLastLoaded = true;
    return S_OK;
  };
}

// Sums the lengths between neighbouring points, starting at nFirst; fewer than two points give 0.
// m_pcTempSpecGeoLines must be set, and nFirst + nCount must not exceed the collection's size.
// Each step replaces one end only: for points 0 to 3 the line runs 0 to 1, then 2 to 1, then 2 to
// 3, so every second stretch is measured backwards.
double CoMeasurementTool::RunLength(IPointCollection* piPoints, LONG nFirst, LONG nCount) {
  double dSum = 0.0;
  if (nCount < 2) return dSum;
  CComPtr<IPoint> ccpiPoint;
  CComException::Check(piPoints->get_Point(nFirst, &ccpiPoint), L"");
  CComException::Check(m_pcTempSpecGeoLines->SetFromPoint(ccpiPoint), L"");
  for (LONG i = 1; i < nCount; ++i) {
    // CComPtr must be empty before its address is passed as an output; otherwise the earlier
    // point's reference would be overwritten and leaked.
    ccpiPoint.Release();
    CComException::Check(piPoints->get_Point(nFirst + i, &ccpiPoint), L"");
    // Alternate the ends so the line always joins points i - 1 and i.
    if (i % 2 == 1)
      CComException::Check(m_pcTempSpecGeoLines->SetToPoint(ccpiPoint), L"");
    else
      CComException::Check(m_pcTempSpecGeoLines->SetFromPoint(ccpiPoint), L"");
    double dRange = 0.0;
    CComException::Check(m_pcTempSpecGeoLines->GetRange(&dRange), L"");
    dSum += dRange;
  }
  return dSum;
}

// The length along the current kind of line through the geometry's vertices,
// part by part: separate parts are not joined.
STDMETHODIMP CoMeasurementTool::PathDistance(IGeometry* piGeometry, double* pdMeters) {
  return OX_COM_METHOD(s_errorSite, c_szPrefix, L"CoMeasurementTool::PathDistance") {
    if (piGeometry == nullptr || pdMeters == nullptr) Refuse(E_INVALIDARG);
    // A call that fails midway leaves by exception and skips the reset at the end, so a line from
    // such a call may still be here.
    m_pcTempSpecGeoLines.reset();

    VARIANT_BOOL bIsEmpty = VARIANT_FALSE;
    CComException::Check(piGeometry->get_IsEmpty(&bIsEmpty), L"");
    if (bIsEmpty == VARIANT_TRUE) {
      *pdMeters = 0.0;
      return S_OK;
    }
    CComPtr<IPointCollection> ccpiPoints;
    CComException::Check(piGeometry->QueryInterface(IID_IPointCollection, reinterpret_cast<void**>(&ccpiPoints)), L"");
    LONG nPoints = 0;
    CComException::Check(ccpiPoints->get_PointCount(&nPoints), L"");
    // Settled before any line is needed, so an empty geometry or a single point leaves a fresh
    // tool without one.
    if (nPoints < 2) {
      *pdMeters = 0.0;
      return S_OK;
    }

    MakeSureOfLine();
    tovelSGType eSGType = tovelSGTUnknown;
    CComException::Check(static_cast<IMeasurementTool*>(this)->get_SpecialGeolineType(&eSGType), L"");
    // RunLength overwrites the end points at each step, which would destroy the caller's
    // definition if it ran on m_pcSpecGeoLines. The copy shares just the kind and the base spatial
    // reference.
    m_pcTempSpecGeoLines = CreateLine(eSGType);
    if (!m_pcTempSpecGeoLines) Refuse(E_FAIL);
    CComPtr<ISpatialReference> ccpiBaseSpatialRef;
    CComException::Check(m_pcSpecGeoLines->GetBaseSpatialRef(&ccpiBaseSpatialRef), L"");
    CComException::Check(m_pcTempSpecGeoLines->SetBaseSpatialRef(ccpiBaseSpatialRef), L"");

    // Parts that are vertex runs (paths, rings) are measured one by one;
    // anything else (a multipoint) is one run through all its points.
    std::vector<CComPtr<IPointCollection>> parts;
    CComPtr<IGeometryCollection> ccpiParts;
    if (SUCCEEDED(piGeometry->QueryInterface(IID_IGeometryCollection, reinterpret_cast<void**>(&ccpiParts))) &&
        ccpiParts) {
      LONG nParts = 0;
      CComException::Check(ccpiParts->get_GeometryCount(&nParts), L"");
      for (LONG i = 0; i < nParts; ++i) {
        CComPtr<IGeometry> ccpiPart;
        CComException::Check(ccpiParts->get_Geometry(i, &ccpiPart), L"");
        CComPtr<IPointCollection> ccpiPartPoints;
        if (FAILED(ccpiPart->QueryInterface(IID_IPointCollection, reinterpret_cast<void**>(&ccpiPartPoints))) ||
            !ccpiPartPoints) {
          // Forgets the parts collected so far, so that the fallback below measures all points in
          // one run instead of only the parts before this one.
          parts.clear();
          break;
        }
        parts.push_back(ccpiPartPoints);
      }
    }

    double dSum = 0.0;
    // Also the way for a geometry that has no IGeometryCollection or reports no parts.
    if (parts.empty()) {
      dSum = RunLength(ccpiPoints, 0, nPoints);
    } else {
      for (const CComPtr<IPointCollection>& ccpiPart : parts) {
        LONG nPartPoints = 0;
        CComException::Check(ccpiPart->get_PointCount(&nPartPoints), L"");
        // Two paths of 3 and 2 points add 2 + 1 = 3 stretches; one run through all 5 points would
        // count 4, including the gap between the paths.
        dSum += RunLength(ccpiPart, 0, nPartPoints);
      }
    }
    *pdMeters = dSum;
    // By now the result has been written, which happens only after every part was measured; a
    // failure on the way leaves the caller's value as it was.
    m_pcTempSpecGeoLines.reset();
    return S_OK;
  };
}
