// The display and its transformation.
#pragma once

#include "cartoimpl.h"
#include "worldwrap.h"

class ATL_NO_VTABLE CoDisplayTransformation : public CComObjectRootEx<CComSingleThreadModel>,
                                              public CComCoClass<CoDisplayTransformation, &CLSID_DisplayTransformation>,
                                              public IDisplayTransformation {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DISPLAYTRANSFORMATION)
  BEGIN_COM_MAP(CoDisplayTransformation)
  COM_INTERFACE_ENTRY(IDisplayTransformation)
  COM_INTERFACE_ENTRY(ITransformation)
  END_COM_MAP()

  // ITransformation: forward is map to device.
  STDMETHOD(TransformPoints)(veskTransformDirection direction, LONG Count, WKSPoint* Points) override;
  // IDisplayTransformation
  STDMETHOD(get_VisibleBounds)(IEnvelope** VisibleBounds) override;
  STDMETHOD(put_VisibleBounds)(IEnvelope* VisibleBounds) override;
  STDMETHOD(get_FittedBounds)(IEnvelope** FittedBounds) override;
  STDMETHOD(get_Bounds)(IEnvelope** Bounds) override;
  STDMETHOD(put_Bounds)(IEnvelope* Bounds) override;
  STDMETHOD(get_ScaleRatio)(double* ScaleRatio) override;
  STDMETHOD(put_ScaleRatio)(double ScaleRatio) override;
  STDMETHOD(get_Resolution)(double* DotsPerInch) override;
  STDMETHOD(QueryDeviceFrame)(LONG* Width, LONG* Height) override;
  STDMETHOD(PutDeviceFrame)(LONG Width, LONG Height) override;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(FromMapPoint)(IPoint* MapPoint, double* X, double* Y) override;
  STDMETHOD(ToMapPoint)(double X, double Y, IPoint** MapPoint) override;
  STDMETHOD(FromPoints)(double Points, double* MapDistance) override;
  STDMETHOD(ToPoints)(double MapDistance, double* Points) override;

  // Pixels per map unit, and the map point at the frame's centre.
  double PixelsPerUnit() const;
  void ToDevice(double x, double y, double* dx, double* dy) const;
  void ToMap(double dx, double dy, double* x, double* y) const;
  // Ground metres a map unit spans; in degrees, along the parallel through
  // the view's centre, where the scale is true.
  double MetersPerUnit() const;

 private:
  HRESULT MakeEnvelope(double xmin, double ymin, double xmax, double ymax, IEnvelope** out);

  double m_xmin = 0, m_ymin = 0, m_xmax = 1, m_ymax = 1;  // visible bounds
  bool m_hasBounds = false;
  double m_bxmin = 0, m_bymin = 0, m_bxmax = 0, m_bymax = 0;  // whole extent
  bool m_hasFullBounds = false;
  LONG m_width = 640, m_height = 480;
  CComPtr<ISpatialReference> m_sr;
  // The scale last put, read back as given while the view it made stands:
  // scale ranges compare it exactly, and the bounds' arithmetic would not
  // return it to the last digit. 0 when the view changed since.
  double m_scale = 0;
};

class ATL_NO_VTABLE CoDisplay : public CComObjectRootEx<CComSingleThreadModel>,
                                public CComCoClass<CoDisplay, &CLSID_Display>,
                                public IDisplay,
                                public IDisplayRecorder,
                                public IDisplayRasterLog,
                                public IDisplayImage {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DISPLAY)
  BEGIN_COM_MAP(CoDisplay)
  COM_INTERFACE_ENTRY(IDisplay)
  COM_INTERFACE_ENTRY(IDisplayRecorder)
  COM_INTERFACE_ENTRY(IDisplayRasterLog)
  COM_INTERFACE_ENTRY(IDisplayImage)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // IDisplay
  STDMETHOD(get_hDC)(OLE_HANDLE* hDC) override;
  STDMETHOD(get_DisplayTransformation)(IDisplayTransformation** Transformation) override;
  STDMETHOD(putref_DisplayTransformation)(IDisplayTransformation* Transformation) override;
  STDMETHOD(StartDrawing)(OLE_HANDLE hDC, SHORT cacheID) override;
  STDMETHOD(FinishDrawing)() override;
  STDMETHOD(SetSymbol)(ISymbol* Symbol) override;
  STDMETHOD(DrawPoint)(IGeometry* Point) override;
  STDMETHOD(DrawMultipoint)(IGeometry* Multipoint) override;
  STDMETHOD(DrawPolyline)(IGeometry* Polyline) override;
  STDMETHOD(DrawPolygon)(IGeometry* Polygon) override;
  STDMETHOD(DrawRectangle)(IEnvelope* Rectangle) override;
  STDMETHOD(DrawText)(IGeometry* Shape, BSTR Text) override;
  // IDisplayRecorder
  STDMETHOD(get_RecordCount)(LONG* Count) override;
  STDMETHOD(get_Record)(LONG index, BSTR* JsonLine) override;
  STDMETHOD(Clear)() override;
  STDMETHOD(get_DrawingGroup)(BSTR* Group) override;
  STDMETHOD(put_DrawingGroup)(BSTR Group) override;
  STDMETHOD(SaveRecords)(BSTR Path) override;
  STDMETHOD(get_Recording)(VARIANT_BOOL* Recording) override;
  STDMETHOD(put_Recording)(VARIANT_BOOL Recording) override;
  // IDisplayRasterLog
  STDMETHOD(get_PaintedCount)(LONG* Count) override;
  STDMETHOD(get_UnreadCount)(LONG* Count) override;
  STDMETHOD(get_Unread)(LONG Index, BSTR* Raster, BSTR* Reason) override;
  STDMETHOD(ClearRasterLog)() override;
  STDMETHOD(get_LimitReached)(LONG* Limit) override;
  // IDisplayImage
  STDMETHOD(SaveAsPNG)(BSTR Path) override;
  STDMETHOD(GetPixel)(LONG X, LONG Y, LONG* RGB) override;
  STDMETHOD(Erase)(LONG RGB) override;

  // Draws g with symbol (not the current one) for ISymbol::Draw.
  HRESULT DrawWith(ISymbol* symbol, IGeometry* g);
  HRESULT DrawTextWith(ISymbol* symbol, IGeometry* shape, BSTR text);
  // Records a raster ("op":"raster" with the given fields) and paints its
  // pixels (Cairo ARGB32, premultiplied, w x h) with their top left at (x, y).
  HRESULT DrawImage(const std::string& fields, int x, int y, int w, int h, std::vector<uint32_t>& argb);
  // Notes a raster whose pixels could not be read, for IDisplayRasterLog.
  void RasterUnread(const std::wstring& raster, const std::wstring& reason);
  // Notes that a limit of rasters drawn at once left rasters of a draw out.
  void RastersLimited(LONG limit);

 private:
  HRESULT DrawShape(const char* op, IGeometry* g, veskGeometryType want);
  HRESULT DrawShapeWith(ISymbol* symbol, const char* op, IGeometry* g, veskGeometryType want);
  HRESULT ToDeviceGeometry(IGeometry* g, veskGeometryType want, vcarto::DeviceGeometry* dev, std::string* mapJson,
                           std::string* devJson);
  cairo_t* Canvas();
  void Record(const std::string& op, const std::string& rest);

  OLE_HANDLE m_handle = 0;
  CComPtr<IDisplayTransformation> m_transform;
  CComPtr<ISymbol> m_symbol;
  std::vector<std::string> m_records;
  bool m_recording = true;
  LONG m_rastersPainted = 0;
  std::vector<std::pair<std::wstring, std::wstring>> m_rastersUnread;  // raster, reason
  LONG m_rasterLimitReached = -1;
  std::wstring m_group;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cr = nullptr;
  // How shapes fit the map system last drawn in (null: as they are).
  CComPtr<ISpatialReference> m_frameSystem;
  std::shared_ptr<const vcarto::SystemFrame> m_frame;
};
