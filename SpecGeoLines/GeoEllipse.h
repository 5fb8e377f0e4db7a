// The ellipse generator: an outline on the ellipsoid whose vertices end
// geodesic radials from an origin, and the polygon of the axes' ends.
#pragma once

#include <memory>

#include "SpecialGeoLines.h"

// The object owns its geodesic solver alone, through a unique_ptr, and holds its platform objects
// by counted references. Copying and assignment are therefore deleted, and the virtual destructor
// lets a derived object be deleted through this type.
class CGeoEllipse {
 public:
  CGeoEllipse();
  CGeoEllipse(const CGeoEllipse&) = delete;
  CGeoEllipse& operator=(const CGeoEllipse&) = delete;
  virtual ~CGeoEllipse();

  void SetAxisX(double dAxis);
  void SetAxisY(double dAxis);
  void SetAxes(double dAxisX, double dAxisY);
  HRESULT GetAxisX(double* pdAxis);
  HRESULT GetAxisY(double* pdAxis);
  HRESULT GetAxes(double* pdAxisX, double* pdAxisY);
  void SetRotateAzimuth(double dAzimuth);
  HRESULT GetRotateAzimuth(double* pdAzimuth);
  void SetPointCount(LONG nCount);
  HRESULT GetPointCount(LONG* pnCount);
  HRESULT SetOrigin(IPoint* piPoint);
  HRESULT GetOrigin(IPoint** ppiPoint);
  HRESULT SetBaseSpatialRef(ISpatialReference* piSpatialReference);
  HRESULT GetBaseSpatialRef(ISpatialReference** ppiSpatialReference);
  HRESULT GetPolygon(IPolygon** ppiPolygon);
  HRESULT GetKeyPointsPolygon(IPolygon** ppiKeyPointsPolygon);

 private:
  HRESULT GeneratePolygon(LONG nPointCount, double dAxisX, double dAxisY, double dRotateAngle, IPolygon** ppiPolygon,
                          bool bKeyPoints = false);
  HRESULT AssignGeoEllipseSpatRef(IPolygon* piPolygon);
  void DropCaches();

  CComPtr<IPolygon> m_ccpiPolygon;
  CComPtr<IPolygon> m_ccpiKeyPoints;
  CComPtr<IPoint> m_ccpiOrigin;
  CComPtr<ISpatialReference> m_ccpiOriginSpatialReference;
  std::unique_ptr<CGeodesic> m_pcGeodesicTool;
  // A new object has both axes, the azimuth and the point count at zero, and its origin, spatial
  // reference and two polygons are null. A zero read from these fields alone cannot be told apart
  // from a zero that a caller has set.
  double m_dAxisX = 0;
  double m_dAxisY = 0;
  double m_dRotateAzimuth = 0;
  LONG m_nPointCount = 0;
};
