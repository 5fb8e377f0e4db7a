// OXRasterLayer: an RPF catalog as the frames of one map scale at a time (an
// aggregated raster catalog layer) and frame outlines coloured by data series
// (a feature layer over the same catalog).
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <ClassIdImpl.h>

#include "BestMap.h"
#include "CatalogLayerSupport.h"
#include "LayerHelper.h"
#include "resource.h"

// The operations handed to the inner layer: one X(Target, Name, Params, Args) each.
#define OX_RPF_LAYER_FORWARDS(X)                                            \
  OX_CATALOG_LAYER_FORWARDS(X)                                              \
  X(ILayer2, get_ScaleRangeReadOnly, (VARIANT_BOOL * ReadOnly), (ReadOnly)) \
  X(ILayer2, put_AreaOfInterest, (IEnvelope * AreaOfInterest), (AreaOfInterest))

class ATL_NO_VTABLE OXRasterLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<OXRasterLayer, &CLSID_OXRasterLayer>,
                                    public IConnectionPointContainerImpl<OXRasterLayer>,
                                    public IClassIDImpl<&CLSID_OXRasterLayer>,
                                    public OXDatasets,
                                    public WireframeDisplayProps,
                                    public IOXRasterLayer,
                                    public IInternalOXHelper,
                                    public ILayer2,
                                    public IPersistStream,
                                    public IGlobeRasterizedLayerSupport,
                                    public BestMap {
 public:
  OXRasterLayer();

  DECLARE_REGISTRY_RESOURCEID(IDR_OXRASTERLAYER)
  DECLARE_PROTECT_FINAL_CONSTRUCT()
  // The outer object's unknown when aggregated (CComContainedObject overrides this).
  virtual IUnknown* GetControllingUnknown() { return _GetRawUnknown(); }

  BEGIN_COM_MAP(OXRasterLayer)
  COM_INTERFACE_ENTRY(IOXRasterLayer)
  COM_INTERFACE_ENTRY2(IOXLayer, IOXRasterLayer)
  COM_INTERFACE_ENTRY(IOXDatasets)
  COM_INTERFACE_ENTRY(IWireframeDisplayProps)
  COM_INTERFACE_ENTRY(IInternalOXHelper)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IClassID)
  COM_INTERFACE_ENTRY2(ILayer, ILayer2)
  COM_INTERFACE_ENTRY(ILayer2)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IGlobeRasterizedLayerSupport)
  COM_INTERFACE_ENTRY_NOINTERFACE(IRasterCatalogDisplayProps)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pRawAggregatedLayer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(OXRasterLayer)
  END_CONNECTION_POINT_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // IInternalOXHelper: always nearest-neighbour resampling.
  STDMETHOD(ClipRegion)
  (IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject, IGeoDataset** ppGeodataset) override;

  // IOXRasterLayer
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* pvbSuccessful) override;
  STDMETHOD(get_InternalObject)(IRasterCatalog** ppCatalog) override;
  STDMETHOD(get_UseBestMap)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_UseBestMap)(VARIANT_BOOL vb) override;
  STDMETHOD(get_DisplayRasters)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_DisplayRasters)(VARIANT_BOOL vb) override;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* pvb) override;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes rst) override;

  // ILayer, ILayer2
#define OX_RPF_LAYER_FORWARD(Target, Name, Params, Args)                                                               \
  STDMETHOD(Name) Params override {                                                                                    \
    return OXGuarded([&] { return OXForward<Target>(Inner(), [&](Target* pTarget) { return pTarget->Name Args; }); }); \
  }
  OX_RPF_LAYER_FORWARDS(OX_RPF_LAYER_FORWARD)
#undef OX_RPF_LAYER_FORWARD
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) override;

  // IPersist, IPersistStream
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStream) override;
  STDMETHOD(Save)(IStream* pStream, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  STDMETHOD(GetClassID)(CLSID* pClassID) override;

  // OXDatasets: the footprints coloured by data series.
  void SetupWireframeRenderer() override;

  // For the drawing, the loading and the tests. These raise _com_error.
  // Applies the footprint mode to the footprint layer; *bChanged tells
  // whether the product query differs from the one last computed.
  CComBSTR SetDefinitionQuery(bool* bChanged);
  void GetCatalog(ILayerPtr ipLayer, IRasterCatalog** ppCatalog);

  IUnknown* m_pRawAggregatedLayer;
  IFeatureLayerPtr m_ipFootprintLayer;
  bool m_bIsDirty;
  VARIANT_BOOL m_bBestMap;
  VARIANT_BOOL m_bDisplayRasters;
  CComBSTR m_UID;

  // The stream's version; 9201 added the identity text.
  static constexpr int32_t g_lRpfVersionOut = 9201;

 private:
  IUnknownPtr Inner() const { return IUnknownPtr(m_pRawAggregatedLayer); }
  HRESULT SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful);
  HRESULT DrawLayers(IDisplay* pDisplay, ITrackCancel* pTrackCancel);
  HRESULT SaveLayer(IStream* pStream, BOOL fClearDirty);
  HRESULT LoadLayer(IStream* pStream);
};
