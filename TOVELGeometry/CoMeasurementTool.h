// MeasurementTool: distances, azimuths and destination points along a
// geodesic, great circle or rhumb line, as a thin COM shell around one line
// object of the current kind.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include <memory>
#include <string>

class CSpecialGeoLines;

class ATL_NO_VTABLE CoMeasurementTool : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<CoMeasurementTool, &CLSID_MeasurementTool>,
                                        public ISupportErrorInfo,
                                        public IMeasurementTool {
 public:
  CoMeasurementTool();
  ~CoMeasurementTool();

  DECLARE_REGISTRY_RESOURCEID(101)

  BEGIN_COM_MAP(CoMeasurementTool)
  COM_INTERFACE_ENTRY(IMeasurementTool)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // IMeasurementTool
  STDMETHOD(get_FromPoint)(IPoint** ppiPoint) override;
  STDMETHOD(put_FromPoint)(IPoint* piPoint) override;
  STDMETHOD(get_ToPoint)(IPoint** ppiPoint) override;
  STDMETHOD(put_ToPoint)(IPoint* piPoint) override;
  STDMETHOD(get_Distance)(double* pdDistance) override;
  STDMETHOD(put_Distance)(double dDistance) override;
  STDMETHOD(get_Angle)(double* pdDegreesCWFromNorth) override;
  STDMETHOD(put_Angle)(double dDegreesCWFromNorth) override;
  STDMETHOD(get_Polyline)(LONG nNumberPoints, IPolyline** ppiPolyline) override;
  STDMETHOD(get_Accuracy)(double* pVal) override;
  STDMETHOD(put_Accuracy)(double newVal) override;
  STDMETHOD(get_ReverseAngle)(double* pdDegreesCWFromNorth) override;
  STDMETHOD(get_SpecialSpatialReference)(ISpatialReference** ppiSpatialReference) override;
  STDMETHOD(putref_SpecialSpatialReference)(ISpatialReference* piSpatialReference) override;
  STDMETHOD(get_SpecialGeolineType)(tovelSGType* peSGType) override;
  STDMETHOD(put_SpecialGeolineType)(tovelSGType eSGType) override;
  STDMETHOD(GetCoordinate)(double dPercent, IPoint** ppiPoint) override;
  STDMETHOD(ConstructByPoints)(IPoint* piFromPoint, IPoint* piToPoint) override;
  STDMETHOD(ConstructByPointDistAngle)(IPoint* piFromPoint, double dDistance, double dDegreesCWFromNorth) override;
  STDMETHOD(PathDistance)(IGeometry* piGeometry, double* pdMeters) override;

 private:
  // A new line of the given kind; null for a value that is not a kind.
  static std::unique_ptr<CSpecialGeoLines> CreateLine(tovelSGType eSGType);
  // Gives the tool a geodesic line when it has none (through its own interface).
  void MakeSureOfLine();
  // Length of one run of vertices along the temporary line.
  double RunLength(IPointCollection* piPoints, LONG nFirst, LONG nCount);

  std::unique_ptr<CSpecialGeoLines> m_pcSpecGeoLines;
  std::unique_ptr<CSpecialGeoLines> m_pcTempSpecGeoLines;
  tovelSGType m_eSpecGeolineType = tovelSGTUnknown;
  bool m_bMetricsLastLoaded = true;
  // The class's error prefix; this class never fills it (its methods use literals).
  std::wstring m_sError;
};
