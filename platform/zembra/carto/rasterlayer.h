// Raster layers: one raster dataset (or raster) drawn by a raster renderer.
#pragma once

#include "rasterrenderers.h"

class ATL_NO_VTABLE CoRasterLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoRasterLayer, &CLSID_RasterLayer>,
                                    public IRasterLayer,
                                    public ILayer2,
                                    public IGeoDataset,
                                    public IPersistStream {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERLAYER)
  BEGIN_COM_MAP(CoRasterLayer)
  COM_INTERFACE_ENTRY(IRasterLayer)
  COM_INTERFACE_ENTRY(ILayer2)
  COM_INTERFACE_ENTRY2(ILayer, ILayer2)
  COM_INTERFACE_ENTRY(IGeoDataset)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  // IRasterLayer: a new dataset takes a renderer that suits it (stretched
  // colour ramp for one band, colour map for a colour table, RGB for three bands).
  STDMETHOD(CreateFromDataset)(IRasterDataset* Dataset) override;
  // A raster file, opened through a raster folder.
  STDMETHOD(CreateFromFilePath)(BSTR Path) override;
  STDMETHOD(get_FilePath)(BSTR* Path) override;
  STDMETHOD(get_Renderer)(IRasterRenderer** Renderer) override { return vcarto::CopyOut(m_renderer.p, Renderer); }
  STDMETHOD(putref_Renderer)(IRasterRenderer* Renderer) override;
  // ILayer
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override {
    return vcarto::ValueOut(VARIANT_BOOL(m_data ? VARIANT_TRUE : VARIANT_FALSE), Valid);
  }
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) override { return get_Extent(AreaOfInterest); }
  STDMETHOD(get_MinimumScale)(double* MinimumScale) override { return vcarto::ValueOut(m_minScale, MinimumScale); }
  STDMETHOD(put_MinimumScale)(double MinimumScale) override;
  STDMETHOD(get_MaximumScale)(double* MaximumScale) override { return vcarto::ValueOut(m_maxScale, MaximumScale); }
  STDMETHOD(put_MaximumScale)(double MaximumScale) override;
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return vcarto::ValueOut(m_visible, Visible); }
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override {
    m_visible = Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), ShowTips);
  }
  STDMETHOD(put_ShowTips)(VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(get_TipText)(double, double, double, BSTR* Text) override {
    if (Text == nullptr) return E_POINTER;
    *Text = nullptr;
    return S_OK;
  }
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) override { return vcarto::ValueOut(m_cached, Cached); }
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) override {
    m_cached = Cached ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) override {
    return vcarto::ValueOut(LONG(veskDPGeography), drawPhases);
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override {
    m_sr = SpatialReference;
    return S_OK;
  }
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) override;
  // ILayer2
  STDMETHOD(get_ScaleRangeReadOnly)(VARIANT_BOOL* ReadOnly) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), ReadOnly);
  }
  STDMETHOD(put_AreaOfInterest)(IEnvelope*) override { return S_OK; }
  // IGeoDataset: the raster's own.
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override;
  STDMETHOD(get_Extent)(IEnvelope** Extent) override;
  // IPersistStream: name, visibility, scale range, the raster file's path and
  // the renderer. A raster that has gone leaves the layer not valid, its path kept.
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_RasterLayer;
    return S_OK;
  }
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

 private:
  std::wstring m_missingPath;  // the file a loaded layer could not open
  CComPtr<IUnknown> m_data;    // the dataset or raster
  CComPtr<IRasterRenderer> m_renderer;
  CComPtr<ISpatialReference> m_sr;
  std::wstring m_name;
  double m_minScale = 0, m_maxScale = 0;
  VARIANT_BOOL m_visible = VARIANT_TRUE, m_cached = VARIANT_FALSE;
};

// Draws one raster dataset with a renderer, under the display's drawing group.
HRESULT DrawRasterWith(IDisplay* display, IUnknown* raster, IRasterRenderer* renderer,
                       const rstResamplingTypes* resampling);
// Whether the display's scale lies in the range (0 ends are open).
bool ScaleInRange(IDisplay* display, double minScale, double maxScale);
