/*
 * Densifies polylines and polygons: each edge is measured as a special geo line and replaced by
 * points computed along that line. SetGeometry keeps a copy of the input. BuildOutput then has
 * MeasureEdges project it to the base spatial reference and solve its edges, settles the step, and
 * walks the same edges again to write the points. The subclasses supply the output geometry, its
 * parts and the finishing step. Setters drop a kept output, and those that change the lengths also
 * reset the measured total. An input must be set before a result is asked for.
 */
#include "GeoPolycurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "RhumbLine.h"

using oxgeo::Check;

namespace {

void Raise(HRESULT hr, const wchar_t* szText) { CComException::Create(hr, szText); }

// Where a build gathers a part's vertices and an edge's ranges before the
// part copies them: one per thread, shared by every densifier on it, so no
// object keeps a buffer and a build still lands on pages already mapped
// (fresh ones cost as much as the line arithmetic). Memory beyond the bound
// is given back when the build ends.
constexpr size_t c_nMaxScratchVertices = size_t(1) << 16;

struct Scratch {
  std::vector<WKSPoint> vertices;
  std::vector<double> ranges;
  bool busy = false;
};

// Holds the thread's scratch for one build and gives it back in the destructor, so the busy flag
// is also cleared when a build ends by an exception. The vectors may still hold values from an
// earlier build, so a user must clear or resize them first. Copying is deleted because m_pScratch
// may point at this object's own m_own.
class ScratchLease {
 public:
  ScratchLease() {
    thread_local Scratch s_scratch;
    // A build started from within another one takes its own.
    m_pScratch = s_scratch.busy ? &m_own : &s_scratch;
    m_pScratch->busy = true;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ~ScratchLease() {
    // Swapping with an empty vector frees the memory, which clear() would not do because it keeps
    // the capacity.
    if (m_pScratch->vertices.capacity() > c_nMaxScratchVertices) std::vector<WKSPoint>().swap(m_pScratch->vertices);
    if (m_pScratch->ranges.capacity() > c_nMaxScratchVertices) std::vector<double>().swap(m_pScratch->ranges);
    m_pScratch->busy = false;
  }
  std::vector<WKSPoint>& Vertices() { return m_pScratch->vertices; }
  std::vector<double>& Ranges() { return m_pScratch->ranges; }

 private:
  Scratch m_own;
  Scratch* m_pScratch;
};

}  // namespace

namespace oxgeo {

std::vector<WKSPoint> PartVertices(IGeometryCollection* piParts, LONG nPart) {
  CComPtr<IGeometry> ccpiPart;
  Check(piParts->get_Geometry(nPart, &ccpiPart));
  CComQIPtr<IPointCollection> ccpiPoints(ccpiPart);
  if (!ccpiPoints) Check(E_NOINTERFACE);
  LONG nCount = 0;
  Check(ccpiPoints->get_PointCount(&nCount));
  // A negative count is treated as zero, so the conversion to size_t cannot turn it into a huge
  // allocation.
  std::vector<WKSPoint> points(size_t(nCount > 0 ? nCount : 0));
  if (points.empty()) return points;
  HRESULT hr = ccpiPoints->QueryWKSPoints(0, nCount, points.data());
  // A part that does not offer the bulk query is read point by point; other failures raise.
  if (hr == E_NOTIMPL) {
    for (LONG i = 0; i < nCount; ++i) {
      CComPtr<IPoint> ccpiPoint;
      Check(ccpiPoints->get_Point(i, &ccpiPoint));
      Check(ccpiPoint->QueryCoords(&points[size_t(i)].X, &points[size_t(i)].Y));
    }
  } else {
    Check(hr);
  }
  return points;
}

LONG PieceCount(double dLength, double dStep) {
  if (dStep == 0) return 2;
  const double q = dLength / dStep + 0.5;
  // The range is tested before the cast because converting a double that does not fit a LONG is
  // undefined. The negated isfinite test also catches the NaN of a length or step that is not a
  // number.
  if (!std::isfinite(q) || q >= 2147483648.0 || q < -2147483648.0) return 2;
  const LONG n = LONG(q);
  // A length of 100 at step 30 gives 3.83, cut to 3 pieces of 33.3 each. A short edge with 0 or 1
  // still gets 2 pieces, so it has one point between its ends.
  return n <= 1 ? 2 : n;
}

}  // namespace oxgeo

// The solver made here must match the initial value of m_eGeolineType, because
// SetSpecialGeolineType returns early when the requested kind equals the stored one.
CGeoPolycurve::CGeoPolycurve() : m_pcSpecGeoLines(std::make_unique<CGeodesic>()) {}

CGeoPolycurve::~CGeoPolycurve() = default;

// The default finishing step does nothing, so polylines leave as they were built; CGeoPolygon
// overrides it.
HRESULT CGeoPolycurve::FinalizeGeometryConstruction(IGeometry*) { return S_OK; }

CSpecialGeoLines& CGeoPolycurve::Line() {
  if (!m_pcSpecGeoLines) Raise(E_FAIL, L"CGeoPolycurve - no kind of special geo line is set");
  return *m_pcSpecGeoLines;
}

// Swaps the solver for the requested kind. A kind without a case leaves no solver at all, and
// Line() then raises until a known kind is set.
HRESULT CGeoPolycurve::SetSpecialGeolineType(tovelSGType eGeolineType) {
  if (eGeolineType == m_eGeolineType) return S_OK;
  std::unique_ptr<CSpecialGeoLines> pcNew;
  switch (eGeolineType) {
    case tovelSGTGeodesic: pcNew = std::make_unique<CGeodesic>(); break;
    case tovelSGTGreatCircle: pcNew = std::make_unique<CGreatCircle>(); break;
    case tovelSGTRhumbLine: pcNew = std::make_unique<CRhumbLine>(); break;
    default: break;
  }
  if (pcNew) {
    // The new solver takes over the base reference of the old one, so an input already projected
    // to that reference still fits and only its edges need solving again.
    if (m_pcSpecGeoLines) {
      CComPtr<ISpatialReference> ccpiSR;
      m_pcSpecGeoLines->GetBaseSpatialRef(&ccpiSR);
      pcNew->SetBaseSpatialRef(ccpiSR);
    }
    m_pcSpecGeoLines = std::move(pcNew);
    m_eGeolineType = eGeolineType;
  } else {
    m_pcSpecGeoLines.reset();
    m_eGeolineType = tovelSGTUnknown;
  }
  DropOutput();
  // A total that is not above zero makes BuildOutput call MeasureEdges, so this replaces the
  // lengths and azimuths that came from the previous solver.
  m_dTotalDistance = -1.0;
  return S_OK;
}

HRESULT CGeoPolycurve::GetSpecialGeolineType(tovelSGType* peGeolineType) {
  if (!peGeolineType) Raise(E_POINTER, L"CGeoPolycurve::GetSpecialGeolineType");
  *peGeolineType = m_eGeolineType;
  return S_OK;
}

// The sign is dropped, and a step of 0 hands the choice back to the percentage.
void CGeoPolycurve::SetMaxStepSize(double dStepSize) {
  m_dStepSize = std::fabs(dStepSize);
  DropOutput();
}

// An explicit step wins over the percentage. Otherwise the step is a share of the measured total:
// 2000 at 0.05 gives 100. Before the edges are measured the total is -1, so the answer is 0, which
// PieceCount turns into two pieces an edge.
double CGeoPolycurve::StepInForce() const {
  if (m_dStepSize != 0) return m_dStepSize;
  if (m_bUsePercent && m_dTotalDistance > 0) return m_dTotalDistance * m_dPercent;
  return 0;
}

HRESULT CGeoPolycurve::GetMaxStepSize(double* pdStepSize) {
  if (!pdStepSize) Raise(E_POINTER, L"CGeoPolycurve::GetMaxStepSize");
  *pdStepSize = StepInForce();
  return S_OK;
}

// The value is a fraction, not a number out of a hundred: above 0.25 it becomes 0.25, and zero or
// less becomes 0.01. The call also switches the percentage on, yet an explicit step still goes
// first in StepInForce.
void CGeoPolycurve::SetMaxPercent(double dPercent) {
  m_bUsePercent = true;
  if (dPercent > 0.25)
    m_dPercent = 0.25;
  else if (dPercent <= 0)
    m_dPercent = 0.01;
  else
    m_dPercent = dPercent;
  DropOutput();
}

HRESULT CGeoPolycurve::GetMaxPercent(double* pdPercent) {
  if (!pdPercent) Raise(E_POINTER, L"CGeoPolycurve::GetMaxPercent");
  *pdPercent = m_dPercent;
  return S_OK;
}

void CGeoPolycurve::UsePercent(bool bUsePercent) {
  m_bUsePercent = bUsePercent;
  DropOutput();
}

HRESULT CGeoPolycurve::UsingPercent(bool* pbUsePercent) {
  if (!pbUsePercent) Raise(E_POINTER, L"CGeoPolycurve::UsingPercent");
  *pbUsePercent = m_bUsePercent;
  return S_OK;
}

HRESULT CGeoPolycurve::SetBaseSpatialRef(ISpatialReference* piSpatialReference) {
  if (!piSpatialReference) Raise(E_INVALIDARG, L"CGeoPolycurve::SetBaseSpatialRef");
  Line().SetBaseSpatialRef(piSpatialReference);
  // The projected copy is in the former base reference, so it must go; MeasureEdges makes a new
  // one from the untouched input. The total is reset with it, which forces that measurement.
  m_ccpiBaseGeometry.Release();
  m_ccpiBaseGeomColl.Release();
  DropOutput();
  m_dTotalDistance = -1.0;
  return S_OK;
}

HRESULT CGeoPolycurve::GetBaseSpatialRef(ISpatialReference** ppiSpatialReference) {
  if (!ppiSpatialReference) Raise(E_POINTER, L"CGeoPolycurve::GetBaseSpatialRef");
  *ppiSpatialReference = nullptr;
  return Line().GetBaseSpatialRef(ppiSpatialReference);
}

// Only reads the stored value and does not measure: the answer is -1 until a build has solved the
// edges of the present input.
HRESULT CGeoPolycurve::GetTotalDistance(double* pdTotalDistance) {
  if (!pdTotalDistance) Raise(E_POINTER, L"CGeoPolycurve::GetTotalDistance");
  *pdTotalDistance = m_dTotalDistance;
  return S_OK;
}

HRESULT CGeoPolycurve::SetGeometry(IGeometry* piGeometry) {
  if (!piGeometry) Raise(E_INVALIDARG, L"CGeoPolycurve::SetGeometry");
  // The old state is cleared before the new geometry is checked, so after a refused input there is
  // no input, rather than the previous one with results that no longer belong to the caller's
  // request.
  m_ccpiInputGeometry.Release();
  m_ccpiBaseGeometry.Release();
  m_ccpiBaseGeomColl.Release();
  DropOutput();
  m_ccpiInputSpatialReference.Release();
  m_padDistances.clear();
  m_padAzimuths.clear();
  m_nArraySize = -1;
  m_dTotalDistance = -1.0;
  m_eGeometryType = veskGeometryNull;

  // The densifier works on its own copy, so later changes the caller makes to the geometry do not
  // reach the measured edges.
  CComPtr<IGeometry> ccpiCopy = oxgeo::CloneAs<IGeometry>(piGeometry);
  veskGeometryType eType = veskGeometryNull;
  Check(ccpiCopy->get_GeometryType(&eType));
  if (eType != veskGeometryPolyline && eType != veskGeometryPolygon)
    Raise(E_FAIL, L"CGeoPolycurve::SetGeometry - only polylines and polygons can be densified");
  m_ccpiInputGeometry = ccpiCopy;
  m_eGeometryType = eType;
  m_ccpiInputSpatialReference = oxgeo::SpatialReferenceOf(ccpiCopy);
  return S_OK;
}

HRESULT CGeoPolycurve::GetInputGeometry(IGeometry** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CGeoPolycurve::GetInputGeometry");
  *ppiGeometry = nullptr;
  if (!m_ccpiInputGeometry) Raise(E_FAIL, L"CGeoPolycurve::GetInputGeometry - no input geometry");
  *ppiGeometry = oxgeo::CloneAs<IGeometry>(m_ccpiInputGeometry).Detach();
  return S_OK;
}

// Solves each edge once and stores its length and azimuth in flat arrays that run on across the
// parts. BuildOutput reads them with the same running index, so both must visit parts and edges in
// the same order.
void CGeoPolycurve::MeasureEdges() {
  CSpecialGeoLines& line = Line();
  if (!m_ccpiBaseGeometry) {
    CComPtr<IGeometry> ccpiBase = oxgeo::CloneAs<IGeometry>(m_ccpiInputGeometry);
    CComPtr<ISpatialReference> ccpiBaseSR;
    line.GetBaseSpatialRef(&ccpiBaseSR);
    oxgeo::ProjectInto(ccpiBase, ccpiBaseSR);
    CComQIPtr<IGeometryCollection> ccpiParts(ccpiBase);
    if (!ccpiParts) Check(E_NOINTERFACE);
    // The members are set only after projection and query have succeeded; a failure before this
    // leaves them null, and the next build starts over.
    m_ccpiBaseGeometry = ccpiBase;
    m_ccpiBaseGeomColl = ccpiParts;
  }
  LONG nParts = 0;
  Check(m_ccpiBaseGeomColl->get_GeometryCount(&nParts));
  std::vector<std::vector<WKSPoint>> parts;
  parts.reserve(size_t(nParts > 0 ? nParts : 0));
  long long nEdges = 0;
  for (LONG i = 0; i < nParts; ++i) {
    parts.push_back(oxgeo::PartVertices(m_ccpiBaseGeomColl, i));
    // A part with n vertices has n - 1 edges; a part with one vertex or none adds nothing, which
    // matches the parts BuildOutput skips.
    if (parts.back().size() > 1) nEdges += (long long)parts.back().size() - 1;
  }
  // The arrays are sized once for an input, as SetGeometry resets the size to -1; a later
  // measurement overwrites the values in place.
  if (m_nArraySize < 0) {
    m_padDistances.assign(size_t(nEdges), 0.0);
    m_padAzimuths.assign(size_t(nEdges), 0.0);
    m_nArraySize = LONG(nEdges);
  }
  double dTotal = 0;
  size_t k = 0;
  for (const std::vector<WKSPoint>& part : parts) {
    for (size_t j = 0; j + 1 < part.size(); ++j, ++k) {
      double dRange = 0, dAzimuth = 0, dBack = 0;
      line.SolveInverse(part[j].X, part[j].Y, part[j + 1].X, part[j + 1].Y, &dRange, &dAzimuth, &dBack);
      m_padDistances[k] = dRange;
      m_padAzimuths[k] = dAzimuth;
      dTotal += dRange;
    }
  }
  m_dTotalDistance = dTotal;
}

CComPtr<IGeometry> CGeoPolycurve::BuildOutput() {
  CSpecialGeoLines& line = Line();
  // This must come before StepInForce, because a percentage step depends on the total. It also
  // makes sure that the projected parts read below exist.
  if (!(m_dTotalDistance > 0)) MeasureEdges();

  const double dStep = StepInForce();
  // A count that does not even fit 32 bits would fall back to two pieces,
  // a coarser line for a smaller step: it is refused like any other count
  // above the limit.
  double dTotalPoints = 0;
  for (size_t k = 0; k < m_padDistances.size(); ++k)
    dTotalPoints += dStep > 0 ? std::max(2.0, m_padDistances[k] / dStep + 0.5) : 2.0;
  if (dTotalPoints > double(oxgeo::c_nMaxGeneratedPoints))
    Raise(E_INVALIDARG, L"CGeoPolycurve::GetGeometry - the step is too small for the length of the geometry");

  CComPtr<IGeometryCollection> ccpiOutput;
  Check(CreateGeometry(&ccpiOutput));
  // The created geometry itself tells whether its parts are rings, so the base class needs no
  // further virtual method for it.
  const bool bRings = CComQIPtr<IPolygon>(ccpiOutput) != nullptr;
  LONG nParts = 0;
  Check(m_ccpiBaseGeomColl->get_GeometryCount(&nParts));
  size_t k = 0;
  ScratchLease scratch;
  std::vector<WKSPoint>& out = scratch.Vertices();
  std::vector<double>& ranges = scratch.Ranges();
  for (LONG i = 0; i < nParts; ++i) {
    const std::vector<WKSPoint> part = oxgeo::PartVertices(m_ccpiBaseGeomColl, i);
    if (part.size() < 2) continue;
    out.clear();
    size_t nPartPoints = 1;
    // Each edge writes its start vertex and n - 1 points between, so n in all, and the 1 counted
    // beforehand is the part's last vertex. Reserving the sum keeps the buffer from growing while
    // the edges are written.
    for (size_t j = 0; j + 1 < part.size(); ++j) nPartPoints += size_t(oxgeo::PieceCount(m_padDistances[k + j], dStep));
    out.reserve(nPartPoints);
    double dLast = part[0].X;
    for (size_t j = 0; j + 1 < part.size(); ++j, ++k) {
      const WKSPoint& v = part[j];
      // Every user vertex after the first is kept on the side of the 180th
      // meridian that the points before it took.
      double dLon = j == 0 ? v.X : oxgeo::AdjustLongitude(dLast, v.X);
      out.push_back({dLon, v.Y});
      dLast = dLon;
      const double dLength = m_padDistances[k], dAzimuth = m_padAzimuths[k];
      const LONG n = oxgeo::PieceCount(dLength, dStep);
      // The edge's points in one call, written in place.
      ranges.resize(size_t(n - 1));
      // The ends are left out, as they come from the input vertices themselves: a length of 100 in
      // 4 pieces gives 25, 50 and 75.
      for (LONG p = 1; p < n; ++p) ranges[size_t(p - 1)] = p * dLength / n;
      const size_t nFirst = out.size();
      // The resize comes before out.data() is taken, since the solver writes straight into these
      // new elements.
      out.resize(nFirst + ranges.size());
      line.SolveDirectRun(v.X, v.Y, dAzimuth, ranges.size(), ranges.data(), out.data() + nFirst);
      for (size_t p = nFirst; p < out.size(); ++p) {
        // Each point is compared with the one before it, so a line going east over the 180th
        // meridian runs 179, 181 instead of jumping from 179 to -179.
        out[p].X = oxgeo::AdjustLongitude(dLast, out[p].X);
        dLast = out[p].X;
      }
    }
    out.push_back({oxgeo::AdjustLongitude(dLast, part.back().X), part.back().Y});
    if (bRings && out.size() > 2) {
      // A ring around a pole becomes the cap around it, on the side of its
      // mean latitude. The ring's closing vertex, where it has one, is
      // put back only when the ring stays as it is.
      const WKSPoint last = out.back();
      // Longitudes are compared modulo 360, because a ring that starts at -170 may come back to
      // the same place as 190 after the adjustments above. CloseAroundPole expects the ring
      // without this repeat.
      const bool bClosed = last.Y == out.front().Y && std::remainder(last.X - out.front().X, 360.0) == 0;
      if (bClosed) out.pop_back();
      // Only the sign is used to choose the pole, so the sum serves as well as the mean.
      double dLatSum = 0;
      for (const WKSPoint& q : out) dLatSum += q.Y;
      if (!oxgeo::CloseAroundPole(out, dLatSum) && bClosed) out.push_back(last);
    }
    CComPtr<IPointCollection> ccpiPart;
    Check(CreateGeometryPart(&ccpiPart));
    oxgeo::AppendPoints(ccpiPart, out);
    CComQIPtr<IGeometry> ccpiPartGeom(ccpiPart);
    if (!ccpiPartGeom) Check(E_NOINTERFACE);
    Check(ccpiOutput->AddGeometry(ccpiPartGeom, nullptr, nullptr));
  }
  CComQIPtr<IGeometry> ccpiOutputGeom(ccpiOutput);
  if (!ccpiOutputGeom) Check(E_NOINTERFACE);
  // Finishing runs on the complete geometry while it is still in the base reference; only the
  // finished result is projected back. Without an input reference it stays in the base one.
  Check(FinalizeGeometryConstruction(ccpiOutputGeom));
  oxgeo::ProjectInto(ccpiOutputGeom, m_ccpiInputSpatialReference);
  return ccpiOutputGeom;
}

HRESULT CGeoPolycurve::GetGeometry(IGeometry** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CGeoPolycurve::GetGeometry");
  *ppiGeometry = nullptr;
  if (!m_ccpiInputGeometry) Raise(E_FAIL, L"CGeoPolycurve::GetGeometry - no input geometry");
  if (!m_ccpiOutputGeometry && !m_bHandedOver) {
    // The first one for this input is the build itself: a caller that
    // densifies a new line each time leaves no copy of it here.
    *ppiGeometry = BuildOutput().Detach();
    m_bHandedOver = true;
    return S_OK;
  }
  // A second request for the same input builds once more and keeps that build; from the third on
  // only a copy is made. A setter that drops the output starts the sequence again.
  if (!m_ccpiOutputGeometry) m_ccpiOutputGeometry = BuildOutput();
  *ppiGeometry = oxgeo::CloneAs<IGeometry>(m_ccpiOutputGeometry).Detach();
  return S_OK;
}

HRESULT CGeoPolycurve::TakeGeometry(IGeometry** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CGeoPolycurve::TakeGeometry");
  *ppiGeometry = nullptr;
  // The same failure as GetGeometry's: callers see one operation.
  if (!m_ccpiInputGeometry) Raise(E_FAIL, L"CGeoPolycurve::GetGeometry - no input geometry");
  *ppiGeometry = m_ccpiOutputGeometry ? m_ccpiOutputGeometry.Detach() : BuildOutput().Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------
// CGeoPolygon

HRESULT CGeoPolygon::FinalizeGeometryConstruction(IGeometry* piGeometry) {
  if (!piGeometry) Raise(E_INVALIDARG, L"CGeoPolygon::FinalizeGeometryConstruction");
  CComQIPtr<IPolygon> ccpiPolygon(piGeometry);
  if (!ccpiPolygon) Check(E_NOINTERFACE);
  // Simplifying needs all rings in place, so it happens here on the whole polygon and not as each
  // ring is added.
  Check(ccpiPolygon->SimplifyPreserveFromTo());
  return S_OK;
}

HRESULT CGeoPolygon::CreateGeometryPart(IPointCollection** ppiPart) {
  if (!ppiPart) Raise(E_POINTER, L"CGeoPolygon::CreateGeometryPart");
  *ppiPart = nullptr;
  return Check(::CoCreateInstance(CLSID_Ring, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IPointCollection),
                                  reinterpret_cast<void**>(ppiPart)));
}

namespace {

// Creates an empty collection of the given class and assigns the base reference before vertices
// arrive, so their coordinates are read as base coordinates and BuildOutput can project them.
// Ownership passes to the caller only at the end; a failure on the way releases the object.
HRESULT CreateInBase(CGeoPolycurve& densifier, const CLSID& clsid, IGeometryCollection** ppiGeometry) {
  CComPtr<IGeometryCollection> ccpiGeometry;
  Check(ccpiGeometry.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER));
  CComQIPtr<IGeometry> ccpiGeom(ccpiGeometry);
  if (!ccpiGeom) Check(E_NOINTERFACE);
  CComPtr<ISpatialReference> ccpiSR;
  densifier.GetBaseSpatialRef(&ccpiSR);
  Check(ccpiGeom->putref_SpatialReference(ccpiSR));
  *ppiGeometry = ccpiGeometry.Detach();
  return S_OK;
}

}  // namespace

HRESULT CGeoPolygon::CreateGeometry(IGeometryCollection** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CGeoPolygon::CreateGeometry");
  *ppiGeometry = nullptr;
  return CreateInBase(*this, CLSID_Polygon, ppiGeometry);
}

HRESULT CGeoPolygon::SetPolygon(IPolygon* piPolygon) {
  if (!piPolygon) Raise(E_INVALIDARG, L"CGeoPolygon::SetPolygon");
  CComQIPtr<IGeometry> ccpiGeometry(piPolygon);
  if (!ccpiGeometry) Check(E_NOINTERFACE);
  return SetGeometry(ccpiGeometry);
}

HRESULT CGeoPolygon::GetPolygon(IPolygon** ppiPolygon) {
  if (!ppiPolygon) Raise(E_POINTER, L"CGeoPolygon::GetPolygon");
  *ppiPolygon = nullptr;
  CComPtr<IGeometry> ccpiGeometry;
  GetInputGeometry(&ccpiGeometry);
  // QueryInterface adds a reference for the caller, so the polygon outlives the local pointer. It
  // is a copy of the input, not the densified result.
  return Check(ccpiGeometry->QueryInterface(__uuidof(IPolygon), reinterpret_cast<void**>(ppiPolygon)));
}

// ---------------------------------------------------------------------------
// CGeoPolyline

HRESULT CGeoPolyline::CreateGeometryPart(IPointCollection** ppiPart) {
  if (!ppiPart) Raise(E_POINTER, L"CGeoPolyline::CreateGeometryPart");
  *ppiPart = nullptr;
  return Check(::CoCreateInstance(CLSID_Path, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IPointCollection),
                                  reinterpret_cast<void**>(ppiPart)));
}

HRESULT CGeoPolyline::CreateGeometry(IGeometryCollection** ppiGeometry) {
  if (!ppiGeometry) Raise(E_POINTER, L"CGeoPolyline::CreateGeometry");
  *ppiGeometry = nullptr;
  return CreateInBase(*this, CLSID_Polyline, ppiGeometry);
}

HRESULT CGeoPolyline::SetPolyline(IPolyline* piPolyline) {
  if (!piPolyline) Raise(E_INVALIDARG, L"CGeoPolyline::SetPolyline");
  CComQIPtr<IGeometry> ccpiGeometry(piPolyline);
  if (!ccpiGeometry) Check(E_NOINTERFACE);
  // SetGeometry clones the line and resets the earlier results, so the caller's polyline is not
  // altered by the build.
  return SetGeometry(ccpiGeometry);
}

HRESULT CGeoPolyline::GetPolyline(IPolyline** ppiPolyline) {
  if (!ppiPolyline) Raise(E_POINTER, L"CGeoPolyline::GetPolyline");
  *ppiPolyline = nullptr;
  CComPtr<IGeometry> ccpiGeometry;
  GetInputGeometry(&ccpiGeometry);
  return Check(ccpiGeometry->QueryInterface(__uuidof(IPolyline), reinterpret_cast<void**>(ppiPolyline)));
}
