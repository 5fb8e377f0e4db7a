/*
 * Builds the outline of an ellipse around an origin on the earth's surface by solving, for each
 * outline point, a geodesic from the origin with a given bearing and distance. The setters store
 * the axes, rotation, point count, origin and base reference and drop the cached polygons.
 * GetPolygon and GetKeyPointsPolygon rebuild them on demand through GeneratePolygon and hand out
 * clones. Points are computed in the geodesic tool's base reference and projected into the
 * origin's own at the end. Without an origin the result is an empty polygon, not an error.
 */
#include "GeoEllipse.h"

#include <cmath>
#include <vector>

using oxgeo::Check;

namespace {

// Callers use the pointer straight after checking it, so they rely on Create leaving by an
// exception.
void Raise(HRESULT hr, const wchar_t* szText) { CComException::Create(hr, szText); }

constexpr double c_dDegrees2Radians = 0.017453292519943295;
constexpr double c_dRadians2Degrees = 57.29577951308232;

}  // namespace

CGeoEllipse::CGeoEllipse() : m_pcGeodesicTool(std::make_unique<CGeodesic>()) {}

CGeoEllipse::~CGeoEllipse() = default;

// Both polygons depend on the same inputs, so whatever changes one of those must come through
// here, or the getters would go on returning the former shape.
void CGeoEllipse::DropCaches() {
  m_ccpiPolygon.Release();
  m_ccpiKeyPoints.Release();
}

void CGeoEllipse::SetAxisX(double dAxis) {
  // Zero stands for the default of 100, and a negative length counts by its size: -250 becomes
  // 250.
  m_dAxisX = dAxis == 0 ? 100.0 : std::fabs(dAxis);
  DropCaches();
}

void CGeoEllipse::SetAxisY(double dAxis) {
  m_dAxisY = dAxis == 0 ? 100.0 : std::fabs(dAxis);
  DropCaches();
}

void CGeoEllipse::SetAxes(double dAxisX, double dAxisY) {
  SetAxisX(dAxisX);
  SetAxisY(dAxisY);
}

HRESULT CGeoEllipse::GetAxisX(double* pdAxis) {
  if (!pdAxis) Raise(E_POINTER, L"CGeoEllipse::GetAxisX");
  // An axis still at zero takes the default here. SetAxisX also drops the caches, so GetPolygon
  // reads the axes before it stores its result.
  if (m_dAxisX == 0) SetAxisX(0);
  *pdAxis = m_dAxisX;
  return S_OK;
}

HRESULT CGeoEllipse::GetAxisY(double* pdAxis) {
  if (!pdAxis) Raise(E_POINTER, L"CGeoEllipse::GetAxisY");
  if (m_dAxisY == 0) SetAxisY(0);
  *pdAxis = m_dAxisY;
  return S_OK;
}

HRESULT CGeoEllipse::GetAxes(double* pdAxisX, double* pdAxisY) {
  if (!pdAxisX || !pdAxisY) Raise(E_POINTER, L"CGeoEllipse::GetAxes");
  GetAxisX(pdAxisX);
  GetAxisY(pdAxisY);
  return S_OK;
}

// 725 becomes 5 and -450 becomes -90. Adding 0.0 turns the negative zero that -720 leaves into a
// plain zero.
void CGeoEllipse::SetRotateAzimuth(double dAzimuth) {
  // Whole turns come off in one step (the sign stays); a value that is not
  // finite is kept as it is and refused when the outline is drawn.
  if (std::isfinite(dAzimuth) && (dAzimuth >= 360 || dAzimuth <= -360)) dAzimuth = std::fmod(dAzimuth, 360.0) + 0.0;
  m_dRotateAzimuth = dAzimuth;
  DropCaches();
}

HRESULT CGeoEllipse::GetRotateAzimuth(double* pdAzimuth) {
  if (!pdAzimuth) Raise(E_POINTER, L"CGeoEllipse::GetRotateAzimuth");
  *pdAzimuth = m_dRotateAzimuth;
  return S_OK;
}

void CGeoEllipse::SetPointCount(LONG nCount) {
  // Fewer than four points are raised to four; the upper limit is checked later, in
  // GeneratePolygon.
  m_nPointCount = nCount <= 3 ? 4 : nCount;
  DropCaches();
}

HRESULT CGeoEllipse::GetPointCount(LONG* pnCount) {
  if (!pnCount) Raise(E_POINTER, L"CGeoEllipse::GetPointCount");
  *pnCount = m_nPointCount;
  return S_OK;
}

HRESULT CGeoEllipse::SetOrigin(IPoint* piPoint) {
  if (!piPoint) Raise(E_INVALIDARG, L"CGeoEllipse::SetOrigin");
  // A copy: the caller may go on changing its own point.
  CComPtr<IPoint> ccpiOrigin = oxgeo::CloneAs<IPoint>(piPoint);
  // Released only once the copy exists, so a failed clone leaves the former origin in place.
  m_ccpiOrigin.Release();
  m_ccpiOriginSpatialReference.Release();
  DropCaches();
  m_ccpiOrigin = ccpiOrigin;
  m_ccpiOriginSpatialReference = oxgeo::SpatialReferenceOf(ccpiOrigin);

  // The tool needs the origin in its base reference. A second copy is projected, so that
  // m_ccpiOrigin and GetOrigin keep the reference the caller used.
  CComPtr<IPoint> ccpiBase = oxgeo::CloneAs<IPoint>(ccpiOrigin);
  CComPtr<ISpatialReference> ccpiBaseSR;
  m_pcGeodesicTool->GetBaseSpatialRef(&ccpiBaseSR);
  oxgeo::ProjectInto(ccpiBase, ccpiBaseSR);
  VARIANT_BOOL bEmpty = VARIANT_TRUE;
  Check(ccpiBase->get_IsEmpty(&bEmpty));
  if (bEmpty) return S_FALSE;
  m_pcGeodesicTool->SetFromPoint(ccpiBase);
  return S_OK;
}

// Without an origin the result is null with S_OK, so callers must test the pointer as well.
HRESULT CGeoEllipse::GetOrigin(IPoint** ppiPoint) {
  if (!ppiPoint) Raise(E_POINTER, L"CGeoEllipse::GetOrigin");
  *ppiPoint = nullptr;
  if (m_ccpiOrigin) *ppiPoint = oxgeo::CloneAs<IPoint>(m_ccpiOrigin).Detach();
  return S_OK;
}

HRESULT CGeoEllipse::SetBaseSpatialRef(ISpatialReference* piSpatialReference) {
  if (!piSpatialReference) Raise(E_INVALIDARG, L"CGeoEllipse::SetBaseSpatialRef");
  m_pcGeodesicTool->SetBaseSpatialRef(piSpatialReference);
  DropCaches();
  // The tool's start point was projected into the former base reference, so the origin has to pass
  // through SetOrigin again.
  if (m_ccpiOrigin) {
    // Holds the point while SetOrigin releases the member it came from.
    CComPtr<IPoint> ccpiOrigin = m_ccpiOrigin;
    return SetOrigin(ccpiOrigin);
  }
  return S_OK;
}

HRESULT CGeoEllipse::GetBaseSpatialRef(ISpatialReference** ppiSpatialReference) {
  if (!ppiSpatialReference) Raise(E_POINTER, L"CGeoEllipse::GetBaseSpatialRef");
  *ppiSpatialReference = nullptr;
  return m_pcGeodesicTool->GetBaseSpatialRef(ppiSpatialReference);
}

HRESULT CGeoEllipse::GetPolygon(IPolygon** ppiPolygon) {
  if (!ppiPolygon) Raise(E_POINTER, L"CGeoEllipse::GetPolygon");
  *ppiPolygon = nullptr;
  if (!m_ccpiPolygon) {
    LONG nCount = 0;
    double dAxisX = 0, dAxisY = 0, dRotation = 0;
    GetPointCount(&nCount);
    GetAxes(&dAxisX, &dAxisY);
    GetRotateAzimuth(&dRotation);
    CComPtr<IPolygon> ccpiOutline;
    GeneratePolygon(nCount, dAxisX, dAxisY, dRotation, &ccpiOutline);
    // Stored only after GeneratePolygon has succeeded, so a failure leaves no half-made outline in
    // the cache.
    m_ccpiPolygon = ccpiOutline;
  }
  *ppiPolygon = oxgeo::CloneAs<IPolygon>(m_ccpiPolygon).Detach();
  return S_OK;
}

HRESULT CGeoEllipse::GetKeyPointsPolygon(IPolygon** ppiKeyPointsPolygon) {
  if (!ppiKeyPointsPolygon) Raise(E_POINTER, L"CGeoEllipse::GetKeyPointsPolygon");
  *ppiKeyPointsPolygon = nullptr;
  // Made when first asked for: most users only want the outline, one per table row.
  if (!m_ccpiKeyPoints) {
    CComPtr<IPolygon> ccpiOutline, ccpiKeyPoints;
    // The outline itself is not used below, but making it applies its checks, such as the one for
    // a point count never set, to the key points too.
    GetPolygon(&ccpiOutline);
    double dAxisX = 0, dAxisY = 0, dRotation = 0;
    GetAxes(&dAxisX, &dAxisY);
    GetRotateAzimuth(&dRotation);
    // Four steps of a quarter turn land exactly on the ends of the two axes.
    GeneratePolygon(4, dAxisX, dAxisY, dRotation, &ccpiKeyPoints, true);
    m_ccpiKeyPoints = ccpiKeyPoints;
  }
  *ppiKeyPointsPolygon = oxgeo::CloneAs<IPolygon>(m_ccpiKeyPoints).Detach();
  return S_OK;
}

// With no start point the polygon simply stays without a reference, and S_OK is returned.
HRESULT CGeoEllipse::AssignGeoEllipseSpatRef(IPolygon* piPolygon) {
  CComPtr<IPoint> ccpiFrom;
  if (m_pcGeodesicTool->GetFromPoint(&ccpiFrom) == S_OK && ccpiFrom) {
    CComPtr<ISpatialReference> ccpiSR = oxgeo::SpatialReferenceOf(ccpiFrom);
    if (ccpiSR) Check(piPolygon->putref_SpatialReference(ccpiSR));
  }
  return S_OK;
}

HRESULT CGeoEllipse::GeneratePolygon(LONG nPointCount, double dAxisX, double dAxisY, double dRotateAngle,
                                     IPolygon** ppiPolygon, bool bKeyPoints) {
  if (!ppiPolygon) Raise(E_POINTER, L"CGeoEllipse::GeneratePolygon");
  *ppiPolygon = nullptr;
  CComPtr<IPolygon> ccpiPolygon;
  Check(ccpiPolygon.CoCreateInstance(CLSID_Polygon, nullptr, CLSCTX_INPROC_SERVER));
  AssignGeoEllipseSpatRef(ccpiPolygon);
  if (m_pcGeodesicTool->HasFromPoint() != S_OK) {
    *ppiPolygon = ccpiPolygon.Detach();
    return S_OK;
  }
  if (nPointCount < 1) Raise(E_FAIL, L"CGeoEllipse::GeneratePolygon - the point count was never set");
  if (nPointCount > oxgeo::c_nMaxGeneratedPoints)
    Raise(E_INVALIDARG, L"CGeoEllipse::GeneratePolygon - too many points asked for");
  // Infinite or NaN values pass through the setters, so this is where they are stopped before they
  // reach the geodesic solver.
  if (!std::isfinite(dAxisX) || !std::isfinite(dAxisY) || !std::isfinite(dRotateAngle))
    Raise(E_INVALIDARG, L"CGeoEllipse::GeneratePolygon - axes and rotation must be finite");

  double dLon0 = 0, dLat0 = 0;
  m_pcGeodesicTool->FromPointBaseCoords(&dLon0, &dLat0);
  const double a2 = dAxisX * dAxisX, b2 = dAxisY * dAxisY;
  std::vector<WKSPoint> ring;
  // Leaves room for the points that close the ring.
  ring.reserve(size_t(nPointCount) + 4);
  WKSPoint closing = {0, 0};
  // Longitudes run on from the origin's, so a ring near the antimeridian stays
  // around its origin (past ±180 where needed) instead of a turn away from it.
  double dLast = dLon0;
  for (LONG i = 0; i < nPointCount; ++i) {
    // The angle runs backwards from 0. With four points and no rotation, the bearings handed to
    // SolveDirect are 90, 0, -90 and 180, so the ring starts at an end of the X axis.
    const double theta = double(i) * -360.0 / double(nPointCount) * c_dDegrees2Radians;
    // theta is the ellipse's parameter and not a direction; atan2 yields the direction in which
    // the point is seen from the centre. With axes 200 and 100, theta = -45 gives about -26.6
    // degrees.
    const double phi = std::atan2(dAxisY * std::sin(theta), dAxisX * std::cos(theta));
    const double c = std::cos(phi), s = std::sin(phi);
    // Distance from the centre to the ellipse in direction phi: about 158.1 in the same example.
    // At phi = 0 it equals dAxisX, so the axes are half lengths, measured from the centre.
    const double r = std::sqrt(a2 * b2 / (b2 * c * c + a2 * s * s));
    WKSPoint p = {0, 0};
    m_pcGeodesicTool->SolveDirect(dLon0, dLat0, r, phi * c_dRadians2Degrees + dRotateAngle + 90, &p.X, &p.Y);
    p.X = oxgeo::AdjustLongitude(dLast, p.X);
    // The first point is kept after its longitude was adjusted, so that the ring can end exactly
    // where it began.
    if (i == 0) closing = p;
    dLast = p.X;
    ring.push_back(p);
  }
  // An outline around a pole is closed through it, on the origin's side. The
  // key points are the axes' ends and nothing else, whatever the outline
  // does at the pole.
  if (bKeyPoints || !oxgeo::CloseAroundPole(ring, dLat0 >= 0 ? 1.0 : -1.0)) ring.push_back(closing);

  // Copies the points into a new ring at each call, because the key points may have to be added to
  // a second polygon.
  auto addRing = [&](IPolygon* piPolygon) {
    CComPtr<IPointCollection> ccpiRing;
    Check(ccpiRing.CoCreateInstance(CLSID_Ring, nullptr, CLSCTX_INPROC_SERVER));
    oxgeo::AppendPoints(ccpiRing, ring);
    CComQIPtr<IGeometry> ccpiRingGeom(ccpiRing);
    CComQIPtr<IGeometryCollection> ccpiParts(piPolygon);
    if (!ccpiRingGeom || !ccpiParts) Check(E_NOINTERFACE);
    Check(ccpiParts->AddGeometry(ccpiRingGeom, nullptr, nullptr));
  };
  addRing(ccpiPolygon);
  Check(ccpiPolygon->SimplifyPreserveFromTo());
  if (bKeyPoints) {
    // Simplifying may turn the ring (opposite ends stay opposite), but around
    // a pole it can cut the ring into others: then the ends stay as made.
    LONG nKept = 0;
    Check(CComQIPtr<IPointCollection>(ccpiPolygon)->get_PointCount(&nKept));
    // The key points make a ring of five, four ends and the closing point. Any other count means
    // simplifying changed them, so the polygon is built again and left unsimplified.
    if (nKept != LONG(ring.size())) {
      ccpiPolygon.Release();
      Check(ccpiPolygon.CoCreateInstance(CLSID_Polygon, nullptr, CLSCTX_INPROC_SERVER));
      AssignGeoEllipseSpatRef(ccpiPolygon);
      addRing(ccpiPolygon);
    }
  }
  // Comes last because the longitude and pole handling above works on coordinates of the base
  // reference.
  oxgeo::ProjectInto(CComQIPtr<IGeometry>(ccpiPolygon), m_ccpiOriginSpatialReference);
  *ppiPolygon = ccpiPolygon.Detach();
  return S_OK;
}
