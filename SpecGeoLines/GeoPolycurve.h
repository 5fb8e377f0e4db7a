// Polycurve densifiers: a polyline or polygon whose edges are special geo
// lines becomes one whose edges are short straight pieces along those lines.
#pragma once

#include <Halvorn.h>

#include <memory>
#include <vector>

#include "SpecialGeoLines.h"

class CGeoPolycurve {
 public:
  CGeoPolycurve();
  CGeoPolycurve(const CGeoPolycurve&) = delete;
  CGeoPolycurve& operator=(const CGeoPolycurve&) = delete;

  virtual HRESULT FinalizeGeometryConstruction(IGeometry* piGeometry);
  virtual HRESULT CreateGeometryPart(IPointCollection** ppiPart) = 0;
  virtual HRESULT CreateGeometry(IGeometryCollection** ppiGeometry) = 0;
  virtual ~CGeoPolycurve();

  HRESULT SetSpecialGeolineType(tovelSGType eGeolineType);
  HRESULT GetSpecialGeolineType(tovelSGType* peGeolineType);
  void SetMaxStepSize(double dStepSize);
  HRESULT GetMaxStepSize(double* pdStepSize);
  // The step as set, 0 when none: copies need it apart from the step in
  // force, which may come from the percentage.
  double ExplicitStep() const { return m_dStepSize; }
  void SetMaxPercent(double dPercent);
  HRESULT GetMaxPercent(double* pdPercent);
  void UsePercent(bool bUsePercent);
  HRESULT UsingPercent(bool* pbUsePercent);
  HRESULT SetBaseSpatialRef(ISpatialReference* piSpatialReference);
  HRESULT GetBaseSpatialRef(ISpatialReference** ppiSpatialReference);
  HRESULT GetTotalDistance(double* pdTotalDistance);
  // The densified geometry, the caller's own. The first call for an input
  // hands over the build and keeps nothing; a further one keeps the
  // original and answers copies of it.
  HRESULT GetGeometry(IGeometry** ppiGeometry);
  // The densified geometry itself, for a caller that keeps it: the densifier
  // keeps none, so no copy is made (a later call densifies again).
  HRESULT TakeGeometry(IGeometry** ppiGeometry);

 protected:
  HRESULT SetGeometry(IGeometry* piGeometry);
  HRESULT GetInputGeometry(IGeometry** ppiGeometry);

 private:
  CSpecialGeoLines& Line();
  CComPtr<IGeometry> BuildOutput();
  void DropOutput() {
    m_ccpiOutputGeometry.Release();
    m_bHandedOver = false;
  }
  void MeasureEdges();
  double StepInForce() const;

  double m_dStepSize = 0;
  CComPtr<IGeometry> m_ccpiInputGeometry;
  std::unique_ptr<CSpecialGeoLines> m_pcSpecGeoLines;
  CComPtr<IGeometry> m_ccpiBaseGeometry;
  CComPtr<IGeometryCollection> m_ccpiBaseGeomColl;
  CComPtr<IGeometry> m_ccpiOutputGeometry;
  // GetGeometry handed over the build for the present input.
  bool m_bHandedOver = false;
  CComPtr<ISpatialReference> m_ccpiInputSpatialReference;
  LONG m_nArraySize = -1;
  std::vector<double> m_padDistances;
  std::vector<double> m_padAzimuths;
  tovelSGType m_eGeolineType = tovelSGTGeodesic;
  veskGeometryType m_eGeometryType = veskGeometryNull;
  double m_dTotalDistance = -1.0;
  bool m_bUsePercent = true;
  double m_dPercent = 0.05;
};

class CGeoPolygon : public CGeoPolycurve {
 public:
  HRESULT FinalizeGeometryConstruction(IGeometry* piGeometry) override;
  HRESULT CreateGeometryPart(IPointCollection** ppiPart) override;
  HRESULT CreateGeometry(IGeometryCollection** ppiGeometry) override;

  HRESULT SetPolygon(IPolygon* piPolygon);
  HRESULT GetPolygon(IPolygon** ppiPolygon);
};

class CGeoPolyline : public CGeoPolycurve {
 public:
  HRESULT CreateGeometryPart(IPointCollection** ppiPart) override;
  HRESULT CreateGeometry(IGeometryCollection** ppiGeometry) override;

  HRESULT SetPolyline(IPolyline* piPolyline);
  HRESULT GetPolyline(IPolyline** ppiPolyline);
};

namespace oxgeo {
// The vertices of one part of a geometry collection.
std::vector<WKSPoint> PartVertices(IGeometryCollection* piParts, LONG nPart);
// Pieces an edge of length dLength is cut into at step dStep: the nearest
// whole number, at least 2 (2 also when there is no usable step).
LONG PieceCount(double dLength, double dStep);
}  // namespace oxgeo
