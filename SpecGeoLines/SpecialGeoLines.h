// Special geo lines: the geodesic, the great circle and (RhumbLine.h) the
// rhumb line between two points, with the inverse and the direct problem,
// points along the line and the N-point line split at the 180th meridian.
// Failures are raised as CComException; no operation returns a failed code.
#pragma once

#include <vector>

#include "GeoLineSupport.h"

class CSpecialGeoLines {
 public:
  CSpecialGeoLines();
  CSpecialGeoLines(const CSpecialGeoLines&) = delete;
  CSpecialGeoLines& operator=(const CSpecialGeoLines&) = delete;

  virtual HRESULT QueryPoint(double dFromDistance, bool bIsPercent, IPoint** ppiPointOnLine) = 0;
  virtual HRESULT GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2);
  virtual HRESULT ComputeGeometry(IGeometry** ppiGeometry);
  virtual HRESULT ComputeToPoint(IPoint** ppiToPoint, IPoint** ppiToPointBase) = 0;
  // The direct problem as ComputeToPoint solves it (the back azimuth set),
  // giving the end's base coordinates without making its points.
  virtual void SolveToPoint(double* pdLon2, double* pdLat2) = 0;
  virtual HRESULT ComputeMetrics(double* pdRange, double* pdAzimuth, double* pdBackAzimuth) = 0;
  virtual HRESULT DefineBaseSpatRef() = 0;
  virtual ~CSpecialGeoLines();

  HRESULT SetFromPoint(IPoint* piFromPoint);
  HRESULT GetFromPoint(IPoint** ppiFromPoint);
  HRESULT SetToPoint(IPoint* piToPoint);
  HRESULT GetToPoint(IPoint** ppiToPoint);
  void SetRange(double dRange);
  void SetAzimuth(double dAzimuth);
  HRESULT GetRange(double* pdRange);
  HRESULT GetAzimuth(double* pdAzimuth);
  HRESULT GetBackAzimuth(double* pdBackAzimuth);
  void SetPolyPointCount(LONG nPolyPointCount);
  void GetPolyPointCount(LONG* pnPolyPointCount);
  HRESULT SetBaseSpatialRef(ISpatialReference* piSpatialReference);
  HRESULT GetBaseSpatialRef(ISpatialReference** ppiSpatialReference);
  HRESULT GetGeometry(IGeometry** ppiGeometry);
  void SetRangeUnitsFactor(double dUnitsToMetersFactor);
  void GetRangeUnitsFactor(double* pdUnitsToMetersFactor);
  // S_OK when there is a from point that is not empty, else S_FALSE.
  HRESULT HasFromPoint();

  // The calculators' own fast path, in the base spatial reference (degrees,
  // units of a), with no platform objects: the densifier and the ellipse
  // generator walk many points along lines of one earth model.
  virtual void SolveInverse(double dLon1, double dLat1, double dLon2, double dLat2, double* pdRange, double* pdAzimuth,
                            double* pdBackAzimuth) = 0;
  // Points at the ranges dRanges[0..n) along one line from one start and
  // azimuth, into pPoints (x longitude, y latitude).
  virtual void SolveDirectRun(double dLon1, double dLat1, double dAzimuth, size_t n, const double* dRanges,
                              WKSPoint* pPoints);
  virtual void SolveDirect(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2,
                           double* pdLat2) = 0;
  // The base copy of the from point as coordinates (made when missing).
  void FromPointBaseCoords(double* pdLon, double* pdLat);
  // The end's base coordinates, read without a copy of the point.
  void ToPointBaseCoords(double* pdLon, double* pdLat);

 protected:
  HRESULT ClonePoint(IPoint* piInPoint, IPoint** ppiOutPoint);
  HRESULT GenerateBasePointFromClient(IPoint* piClientPoint, IPoint** ppiBasePoint);
  HRESULT GetFromPointBase(IPoint** ppiPoint);
  HRESULT GetToPointBase(IPoint** ppiPoint);
  HRESULT SetFromPointBase(IPoint* piPoint);
  HRESULT SetToPointBase(IPoint* piPoint);
  HRESULT GetBasePoints(IPoint** ppiFromPoint, IPoint** ppiToPoint);
  void SetBackAzimuth(double dBackAzimuth);
  void AssignMetrics(double dRange, double dAzimuth, double dBackAzimuth);
  HRESULT AssignComputedToPoint(IPoint* piComputedToPoint);
  bool CanCompute() const;

  // The earth model (a, e2) of the base spatial reference, read once per base system.
  void EarthModel(double* pdAxis, double* pdEcc2);
  // The line's azimuth for a point at dDistance along it: behind the from point
  // for a negative distance. Raises E_INVALIDARG for non-finite values.
  void AlongLine(double dFromDistance, bool bIsPercent, double* pdDistance, double* pdAzimuth);
  // A new platform point with the spatial reference of the base from point.
  CComPtr<IPoint> NewBasePoint(double dLon, double dLat);
  CComPtr<IPoint> ClientFromPoint() const { return m_ccpiFromPointClient; }
  // A base point in the from point's system: the point itself when that is the base system.
  CComPtr<IPoint> ClientOf(IPoint* piBasePoint);

  double m_dFlattening = 0;
  // Pi times the polar semi-axis of the earth model, set with it.
  double m_dHalfMeridian = 0;
  double m_dDegrees2Radians = 0.017453292519943295;
  double m_dRadians2Degrees = 57.29577951308232;

 private:
  void Compute();
  // A client point's base copy (the point itself when it is in the base system).
  CComPtr<IPoint> BaseOf(IPoint* piClientPoint);
  CComPtr<IPoint> FromBase();
  CComPtr<IPoint> ToBase();
  // A computed end is kept as coordinates until a point of it is needed: a
  // caller asking for the end gets a point made from them, the one copy it
  // needs. These make the line's own points of the end from them.
  CComPtr<IPoint> PendingBasePoint();
  CComPtr<IPoint> HandOutPendingPoint();
  void MakeToPoints();
  // Latitude where the line crosses the 180th meridian between two of its points.
  double CrossingLatitude(double dLon0, double dLat0, double dAzimuth, double dDist1, double dLon1, double dLat1,
                          double dDist2, double dLon2, double dLat2, double dCross);

  CComPtr<IGeometry> m_ccpiGeometry;
  bool m_bComputeRangeAzimuth = false;
  bool m_bComputeToPoint = false;
  bool m_bComputed = false;
  bool m_bPolyComputed = false;
  CComPtr<IPoint> m_ccpiFromPointClient;
  // The from copy's copy interface, asked once per copy: each new start is
  // assigned through it and each computed end is copied from it.
  CComPtr<IClone> m_ccpiFromPointClientClone;
  CComPtr<IPoint> m_ccpiToPointClient;
  CComPtr<IPoint> m_ccpiFromPointBase;
  CComPtr<IPoint> m_ccpiToPointBase;
  // While set, the computed end is m_dToLon, m_dToLat in this base point's
  // system (the from point it was computed from), and the two to points
  // above are not made yet.
  CComPtr<IPoint> m_ccpiPendingToTemplate;
  double m_dToLon = 0;
  double m_dToLat = 0;
  // The computed end handed out last, with its copy interface: used again
  // for the next end once the line is its only holder.
  CComPtr<IPoint> m_ccpiHandedOut;
  CComPtr<IClone> m_ccpiHandedOutClone;
  double m_dRange = 0;
  double m_dAzimuth = 0;
  double m_dBackAzimuth = 0;
  LONG m_nPolyPointCount = 3;
  CComPtr<ISpatialReference> m_ccpiBaseSpatialRef;
  double m_dRangeToMetersFactor = 1.0;
  bool m_bEarthModelKnown = false;
  double m_dEarthAxis = 0;
  double m_dEarthEcc2 = 0;
};

// The shortest line on the ellipsoid, through the projection engine.
class CGeodesic : public CSpecialGeoLines {
 public:
  CGeodesic();

  HRESULT QueryPoint(double dFromDistance, bool bIsPercent, IPoint** ppiPointOnLine) override;
  HRESULT ComputeToPoint(IPoint** ppiToPoint, IPoint** ppiToPointBase) override;
  HRESULT ComputeMetrics(double* pdRange, double* pdAzimuth, double* pdBackAzimuth) override;
  HRESULT DefineBaseSpatRef() override;
  void SolveToPoint(double* pdLon2, double* pdLat2) override;

  void SolveInverse(double dLon1, double dLat1, double dLon2, double dLat2, double* pdRange, double* pdAzimuth,
                    double* pdBackAzimuth) override;
  void SolveDirect(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2, double* pdLat2) override;
  void SolveDirectRun(double dLon1, double dLat1, double dAzimuth, size_t n, const double* dRanges,
                      WKSPoint* pPoints) override;

 private:
  // The direct problem with the back azimuth at the end point.
  void SolveDirectWithBack(double dLon1, double dLat1, double dRange, double dAzimuth, double* pdLon2, double* pdLat2,
                           double* pdBackAzimuth);
  // Whether a direct line of this range is the shortest between its ends.
  bool IsShortest(double dLat1, double dRange, double dLat2);
};

// The shortest line on the sphere whose radius is the semi-major axis.
class CGreatCircle : public CGeodesic {
 public:
  HRESULT GetEarthAxisEccentricitySquared(double* pdAxis, double* pdEcc2) override;
};

namespace oxgeo {
// The platform's geographic system of factory code 4326.
CComPtr<ISpatialReference> DefaultBaseSpatialReference();
}  // namespace oxgeo
