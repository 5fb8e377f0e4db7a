// The rhumb line: the line of constant azimuth on the ellipsoid, computed in
// its own code from the meridian arc and the Mercator ordinate.
#pragma once

#include "SpecialGeoLines.h"

typedef double tHxnDouble;
typedef HRESULT tHxnStatus;

// Start and end of a rhumb line, degrees.
struct tHxnDistCalc {
  tHxnDouble StLat;
  tHxnDouble StLon;
  tHxnDouble EdLat;
  tHxnDouble EdLon;
};

class CRhumbLine : public CSpecialGeoLines {
 public:
  CRhumbLine();

  HRESULT QueryPoint(double dFromDistance, bool bIsPercent, IPoint** ppiPointOnLine) override;
  HRESULT GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2) override;
  HRESULT ComputeToPoint(IPoint** ppiToPoint, IPoint** ppiToPointBase) override;
  void SolveToPoint(double* pdLon2, double* pdLat2) override;
  HRESULT ComputeMetrics(double* pdRange, double* pdAzimuth, double* pdBackAzimuth) override;
  HRESULT DefineBaseSpatRef() override;

  void SolveInverse(double dLon1, double dLat1, double dLon2, double dLat2, double* pdRange, double* pdAzimuth,
                    double* pdBackAzimuth) override;
  void SolveDirect(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2, double* pdLat2) override;

 private:
  HRESULT ComputeToPoint(double dRange, double dAzimuth, IPoint** ppiToPoint, IPoint** ppiToPointBase, bool bProject);
  tHxnDouble HXN_MeridianDistance(double phi);
  tHxnDouble HXN_dMeridianDistance(double phi);
  double MercatorY(double dLatitude);
  tHxnStatus HXN_RhumbLineCalculate(tHxnDistCalc* pPoints, double* pDist, double* pAzimuth);
  // Derivative of the isometric latitude with respect to the latitude (radians).
  double IsometricSlope(double phi) const;
  void SeriesCoefficients(double* pAp, double* pBp, double* pCp, double* pDp, double* pEp) const;

  double m_dAxis = 0;
  double m_dEccen2 = 0;
  double m_dUnitsPerDegree = 0;
};
