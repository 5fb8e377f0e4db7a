/*
 * Solves rhumb lines, the lines of constant course, on an ellipsoid in both directions: range and
 * course between two points, and the end point for a start, range and azimuth. Both solutions rest
 * on the meridian distance, which ties range to latitude, and on the Mercator ordinate, which ties
 * latitude change to longitude change. SolveInverse and SolveDirect work on plain coordinates,
 * while ComputeMetrics, ComputeToPoint and QueryPoint wrap them for the line's stored points and
 * values. EarthModel is called before the formulas, which read the ellipsoid from member fields.
 */
#include "RhumbLine.h"

#include <cmath>

using oxgeo::Check;

namespace {

void Raise(HRESULT hr, const wchar_t* szText) { CComException::Create(hr, szText); }

constexpr double c_dPi = 3.14159265358979323846;

}  // namespace

CRhumbLine::CRhumbLine() { DefineBaseSpatRef(); }

HRESULT CRhumbLine::DefineBaseSpatRef() { return SetBaseSpatialRef(oxgeo::DefaultBaseSpatialReference()); }

// Besides answering, this stores the axis, the squared eccentricity and the length of one degree
// along the equator, which the formulas below read as members.
HRESULT CRhumbLine::GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2) {
  CSpecialGeoLines::GetEarthAxisEccentricitySquared(pdAxis, pdEcc2);
  m_dAxis = *pdAxis;
  m_dEccen2 = *pdEcc2;
  m_dUnitsPerDegree = m_dAxis * m_dDegrees2Radians;
  return S_OK;
}

// Coefficients of the meridian arc series in n = f / (2 - f), carried to the fifth power. On a
// sphere n is 0, so the first is 1, the others vanish and the arc is simply the axis times phi.
void CRhumbLine::SeriesCoefficients(double* pAp, double* pBp, double* pCp, double* pDp, double* pEp) const {
  const double f = m_dFlattening;
  const double n = f / (2 - f), n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
  *pAp = (1 - n) + 1.25 * n2 * (1 - n) + 1.265625 * n4 * (1 - n);
  *pBp = 1.5 * (n * (1 - n) + 0.875 * n3 * (1 - n) + 0.859375 * n5);
  *pCp = 0.9375 * (n2 * (1 - n) + 0.75 * n4 * (1 - n));
  *pDp = 0.7291666666666666 * (n3 * (1 - n) + 0.6875 * n5);
  *pEp = 0.615234375 * n4 * (1 - n);
}

// Signed length of the meridian from the equator to phi, in the unit of the axis. phi is in
// radians, whereas MercatorY takes degrees.
tHxnDouble CRhumbLine::HXN_MeridianDistance(double phi) {
  double Ap, Bp, Cp, Dp, Ep;
  SeriesCoefficients(&Ap, &Bp, &Cp, &Dp, &Ep);
  return m_dAxis *
         (Ap * phi - Bp * std::sin(2 * phi) + Cp * std::sin(4 * phi) - Dp * std::sin(6 * phi) + Ep * std::sin(8 * phi));
}

// The term by term derivative of HXN_MeridianDistance: arc length per radian of latitude, used as
// the slope in Newton's method and in the nearly east-west cases.
tHxnDouble CRhumbLine::HXN_dMeridianDistance(double phi) {
  double Ap, Bp, Cp, Dp, Ep;
  SeriesCoefficients(&Ap, &Bp, &Cp, &Dp, &Ep);
  return m_dAxis * (Ap - 2 * Bp * std::cos(2 * phi) + 4 * Cp * std::cos(4 * phi) - 6 * Dp * std::cos(6 * phi) +
                    8 * Ep * std::cos(8 * phi));
}

double CRhumbLine::MercatorY(double dLatitude) {
  const double e = std::sqrt(m_dEccen2);
  const double s = e * std::sin(dLatitude * m_dDegrees2Radians);
  return m_dAxis * std::log(std::tan((dLatitude / 2 + 45) * m_dDegrees2Radians) * std::pow((1 - s) / (1 + s), e / 2));
}

// Derivative of the Mercator ordinate by latitude, for an axis of 1. It is 1 - e2 at the equator
// and grows without bound towards a pole.
double CRhumbLine::IsometricSlope(double phi) const {
  const double c = std::cos(phi), s = std::sin(phi);
  return 1 / c - c * m_dEccen2 / (1 - m_dEccen2 * s * s);
}

tHxnStatus CRhumbLine::HXN_RhumbLineCalculate(tHxnDistCalc* pPoints, double* pDist, double* pAzimuth) {
  if (!pDist || !pAzimuth || !pPoints) return E_POINTER;
  // The latitude tests are written negated so that NaN, which fails every comparison, is refused
  // as well.
  if (!(std::fabs(pPoints->StLat) <= 90) || !(std::fabs(pPoints->EdLat) <= 90) || !std::isfinite(pPoints->StLon) ||
      !std::isfinite(pPoints->EdLon))
    return E_INVALIDARG;
  const double a = m_dAxis;
  // The line takes the short way round: from 170 to -170 the difference -340 becomes 20.
  const double dLon = oxgeo::FoldHalfTurn(pPoints->EdLon - pPoints->StLon);
  const double dX = a * dLon * c_dPi / 180;
  const double dPhi = (pPoints->EdLat - pPoints->StLat) * c_dPi / 180;
  double dY = 0, dDist = 0;
  // The limit is in radians, about 0.0057 degrees: a latitude difference of 0.01 degrees goes this
  // way, one of 0.005 the other. The root is the secant of the course, so equal dX and dY give a
  // course of 45 degrees and 1.414 times the meridian arc.
  if (std::fabs(dPhi) >= 0.0001) {
    dY = MercatorY(pPoints->EdLat) - MercatorY(pPoints->StLat);
    dDist = std::fabs(
        (HXN_MeridianDistance(pPoints->EdLat * c_dPi / 180) - HXN_MeridianDistance(pPoints->StLat * c_dPi / 180)) *
        std::sqrt(1 + dX * dX / (dY * dY)));
  } else {
    // Nearly east-west: dY is too small to divide by, so the ratio of the
    // meridian arc to the Mercator ordinate is taken at the mean latitude.
    const double phiM = (pPoints->StLat + pPoints->EdLat) * c_dPi / 360;
    const double K = IsometricSlope(phiM);
    dY = a * K * dPhi;
    dDist = std::fabs(std::sqrt(dX * dX + dY * dY) * HXN_dMeridianDistance(phiM) / (a * K));
  }
  *pDist = dDist;
  *pAzimuth = oxgeo::FoldHalfTurn(std::atan2(dX, dY) * 180 / c_dPi);
  return S_OK;
}

void CRhumbLine::SolveInverse(double dLon1, double dLat1, double dLon2, double dLat2, double* pdRange,
                              double* pdAzimuth, double* pdBackAzimuth) {
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  tHxnDistCalc points = {dLat1, dLon1, dLat2, dLon2};
  double dCourse = 0;
  Check(HXN_RhumbLineCalculate(&points, pdRange, &dCourse));
  *pdAzimuth = dCourse;
  // The course is constant, so the way back is exactly opposite: 90 gives 270, and 180 gives 0.
  double dBack = dCourse + 180;
  if (dBack >= 360) dBack -= 360;
  *pdBackAzimuth = dBack;
}

HRESULT CRhumbLine::ComputeMetrics(double* pdRange, double* pdAzimuth, double* pdBackAzimuth) {
  if (!pdRange || !pdAzimuth || !pdBackAzimuth) Raise(E_POINTER, L"");
  double dLon1 = 0, dLat1 = 0, dLon2 = 0, dLat2 = 0;
  FromPointBaseCoords(&dLon1, &dLat1);
  ToPointBaseCoords(&dLon2, &dLat2);
  SolveInverse(dLon1, dLat1, dLon2, dLat2, pdRange, pdAzimuth, pdBackAzimuth);
  return S_OK;
}

void CRhumbLine::SolveDirect(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2,
                             double* pdLat2) {
  double a = 0, e2 = 0;
  EarthModel(&a, &e2);
  if (!std::isfinite(dRange) || !std::isfinite(dAzimuth) || !std::isfinite(dLon1) || !(std::fabs(dLat1) <= 90))
    Raise(E_INVALIDARG, L"CRhumbLine::ComputeToPoint - range, azimuth or start is not valid");
  const double f = m_dFlattening;
  double dLat2 = dLat1, dLonChange = 0;
  // Due east or west the latitude does not change and tan(alpha) would have no usable value, so
  // these exact azimuths skip the general solution.
  if (dAzimuth == 90 || dAzimuth == -270 || dAzimuth == -90 || dAzimuth == 270) {
    // Along the parallel: one degree of it is a cos(reduced latitude) long.
    dLonChange = dRange / (std::cos(std::atan((1 - f) * std::tan(dLat1 * m_dDegrees2Radians))) * m_dUnitsPerDegree);
    if (dAzimuth == -90 || dAzimuth == 270) dLonChange = -dLonChange;
  } else {
    const double alpha = dAzimuth * m_dDegrees2Radians;
    const double M0 = HXN_MeridianDistance(dLat1 * m_dDegrees2Radians);
    // Range times the cosine of the course is the gain in meridian arc: 1000 at azimuth 60 adds
    // 500.
    const double Mt = M0 + dRange * std::cos(alpha);
    // A rhumb line reaches a pole after a finite length and cannot go on past it.
    const double Q = HXN_MeridianDistance(c_dPi / 2);
    // The margin, a billionth of the axis, lets a range meant to end at the pole overshoot by
    // rounding; such a value is then set to exactly 90 or -90 below.
    if (std::fabs(Mt) > Q + 1e-9 * m_dAxis)
      Raise(E_INVALIDARG, L"CRhumbLine::ComputeToPoint - a rhumb line cannot pass a pole");
    if (std::fabs(Mt) >= Q) {
      dLat2 = Mt > 0 ? 90 : -90;  // at the pole every longitude is the same point: keep the start's
    } else {
      // Newton's method inverts the meridian distance, starting from a guess that treats each
      // degree as long as one on the equator. The correction is applied before the test, and the
      // loop ends after at most 11 rounds.
      dLat2 = dLat1 + dRange * std::cos(alpha) / m_dUnitsPerDegree;
      for (int nSteps = 1;; ++nSteps) {
        const double phi = dLat2 * m_dDegrees2Radians;
        const double dStep = (Mt - HXN_MeridianDistance(phi)) / HXN_dMeridianDistance(phi);
        dLat2 += dStep * m_dRadians2Degrees;
        if (std::fabs(dStep) < 1e-14 || nSteps > 10) break;
      }
      // Rounding may carry the latitude just past 90, where MercatorY would take the logarithm of
      // a negative number.
      dLat2 = std::fmax(-90.0, std::fmin(90.0, dLat2));
      const double phi1 = dLat1 * m_dDegrees2Radians, phi2 = dLat2 * m_dDegrees2Radians;
      if (std::fabs(phi2 - phi1) >= 1e-5) {
        dLonChange = (MercatorY(dLat2) - MercatorY(dLat1)) * std::tan(alpha) * m_dRadians2Degrees / m_dAxis;
      } else {
        // Nearly east-west: the difference of Mercator ordinates is lost to
        // rounding, so the ordinate's slope per unit of arc is taken at the
        // mean latitude instead.
        const double phiM = (phi1 + phi2) / 2;
        dLonChange = dRange * std::sin(alpha) * IsometricSlope(phiM) / HXN_dMeridianDistance(phiM) * m_dRadians2Degrees;
      }
    }
  }
  // A start at 179 with a change of 3 ends at -178. The outputs are written only after both values
  // prove finite.
  const double dLon2 = oxgeo::FoldHalfTurn(dLon1 + dLonChange);
  if (!std::isfinite(dLon2) || !std::isfinite(dLat2))
    Raise(E_INVALIDARG, L"CRhumbLine::ComputeToPoint - no rhumb line for this start, range and azimuth");
  *pdLon2 = dLon2;
  *pdLat2 = dLat2;
}

HRESULT CRhumbLine::ComputeToPoint(double dRange, double dAzimuth, IPoint** ppiToPoint, IPoint** ppiToPointBase,
                                   bool bProject) {
  if (!ppiToPoint || !ppiToPointBase) Raise(E_POINTER, L"");
  *ppiToPoint = nullptr;
  *ppiToPointBase = nullptr;
  double dLon1 = 0, dLat1 = 0, dLon2 = 0, dLat2 = 0;
  FromPointBaseCoords(&dLon1, &dLat1);
  // With bProject false the back azimuth stays untouched and both answered points remain in the
  // base reference, as QueryPoint asks for.
  if (bProject) {
    double dBack = dAzimuth + 180;
    if (dBack >= 360) dBack -= 360;
    SetBackAzimuth(dBack);
  }
  SolveDirect(dLon1, dLat1, dRange, dAzimuth, &dLon2, &dLat2);
  CComPtr<IPoint> ccpiBase = NewBasePoint(dLon2, dLat2);
  // The client point is a separate copy, so projecting it leaves the base point in base
  // coordinates.
  CComPtr<IPoint> ccpiClient = oxgeo::CloneAs<IPoint>(ccpiBase);
  if (bProject) oxgeo::ProjectInto(ccpiClient, oxgeo::SpatialReferenceOf(ClientFromPoint()));
  *ppiToPoint = ccpiClient.Detach();
  *ppiToPointBase = ccpiBase.Detach();
  return S_OK;
}

// Gives the end point as bare coordinates without creating point objects; like the projecting
// ComputeToPoint it stores the back azimuth before solving.
void CRhumbLine::SolveToPoint(double* pdLon2, double* pdLat2) {
  double dRange = 0, dAzimuth = 0, dLon1 = 0, dLat1 = 0;
  GetRange(&dRange);
  GetAzimuth(&dAzimuth);
  FromPointBaseCoords(&dLon1, &dLat1);
  double dBack = dAzimuth + 180;
  if (dBack >= 360) dBack -= 360;
  SetBackAzimuth(dBack);
  SolveDirect(dLon1, dLat1, dRange, dAzimuth, pdLon2, pdLat2);
}

HRESULT CRhumbLine::ComputeToPoint(IPoint** ppiToPoint, IPoint** ppiToPointBase) {
  double dRange = 0, dAzimuth = 0;
  GetRange(&dRange);
  GetAzimuth(&dAzimuth);
  return ComputeToPoint(dRange, dAzimuth, ppiToPoint, ppiToPointBase, true);
}

HRESULT CRhumbLine::QueryPoint(double dFromDistance, bool bIsPercent, IPoint** ppiPointOnLine) {
  if (!ppiPointOnLine) Raise(E_POINTER, L"");
  *ppiPointOnLine = nullptr;
  double dDistance = 0, dAzimuth = 0;
  AlongLine(dFromDistance, bIsPercent, &dDistance, &dAzimuth);
  CComPtr<IPoint> ccpiClient, ccpiBase;
  // Passing false keeps a query along the line from replacing the line's stored back azimuth. The
  // base point is released when this method returns.
  ComputeToPoint(dDistance, dAzimuth, &ccpiClient, &ccpiBase, false);
  *ppiPointOnLine = ccpiClient.Detach();
  return S_OK;
}
