// OXDtedLayer: a DTED catalog as shaded elevation (an aggregated raster
// catalog layer) and cell outlines coloured by DTED level (a feature layer
// over the same catalog).
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <ClassIdImpl.h>

#include <algorithm>
#include <map>
#include <utility>

#include "CatalogLayerSupport.h"
#include "LayerHelper.h"
#include "resource.h"

// _COM_SMARTPTR_TYPEDEF appends Ptr to the interface name, so the IDisplay line declares
// IDisplayPtr, a counting pointer that knows its interface id.
#define OX_DTED_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_DTED_PTR(IDataManager);
OX_DTED_PTR(IRasterRenderer);
OX_DTED_PTR(IRasterRendererColorRamp);
OX_DTED_PTR(IRasterStretch2);
OX_DTED_PTR(IRasterStretchMinMax);
OX_DTED_PTR(IRasterStretchColorRampRenderer);
OX_DTED_PTR(IMultiPartColorRamp);
OX_DTED_PTR(IAlgorithmicColorRamp);
OX_DTED_PTR(IDisplayTransformation);
OX_DTED_PTR(IDisplay);
#undef OX_DTED_PTR

// The layer's forwarders: one X(Target, Name, Params, Args) per method.
#define OX_DTED_LAYER_FORWARDS(X)                                                     \
  OX_CATALOG_LAYER_FORWARDS(X)                                                        \
  X(IFeatureLayer, get_FeatureClass, (IFeatureClass * *FeatureClass), (FeatureClass)) \
  OX_FEATURE_LAYER_TAIL(X)

// The raster-catalog group answers S_OK also when the inner layer lacks the interface.
#define OX_DTED_CATALOG_FORWARDS(X)                                                                  \
  X(IGdbRasterCatalogLayer, put_Renderers, (IArray * Renderers), (Renderers))                        \
  X(IGdbRasterCatalogLayer, get_Renderers, (IArray * *Renderers), (Renderers))                       \
  X(IGdbRasterCatalogLayer, get_RendererUsage, (LONG * Usage), (Usage))                              \
  X(IGdbRasterCatalogLayer, get_DrawSelectedRasters, (VARIANT_BOOL * Draw), (Draw))                  \
  X(IGdbRasterCatalogLayer, put_DrawSelectedRasters, (VARIANT_BOOL Draw), (Draw))                    \
  X(IGdbRasterCatalogLayer, ChooseRenderer, (IRasterDataset * Dataset, IRasterRenderer * *Renderer), \
    (Dataset, Renderer))

// One COM object in front of two platform layers: the aggregated raster catalog layer draws
// elevation, and a separate feature layer draws outlines. Setup ties both to one catalog and must
// succeed before drawing is useful. Draw takes the definition query from the OXDatasets base and
// the outline mode from the WireframeDisplayProps base, passes them to the two layers and
// restretches the colours for the cells in view. Most other layer calls go straight to the inner
// layer.
class ATL_NO_VTABLE OXDtedLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<OXDtedLayer, &CLSID_OXDtedLayer>,
                                  public IConnectionPointContainerImpl<OXDtedLayer>,
                                  public IClassIDImpl<&CLSID_OXDtedLayer>,
                                  public IOXDtedLayer,
                                  public IInternalOXHelper,
                                  public OXDatasets,
                                  public WireframeDisplayProps,
                                  public IPersistStream,
                                  public IGdbRasterCatalogLayer,
                                  public IFeatureLayer,
                                  public IGlobeRasterizedLayerSupport {
 public:
  OXDtedLayer();

  // The DECLARE_PROTECT_FINAL_CONSTRUCT that follows keeps an extra reference while FinalConstruct
  // runs. Creating the aggregate may add and release references on this object, and a count
  // falling back to zero would delete it half built.
  DECLARE_REGISTRY_RESOURCEID(IDR_OXDTEDLAYER)
  DECLARE_PROTECT_FINAL_CONSTRUCT()
  // The outer object's unknown when aggregated (CComContainedObject overrides this).
  virtual IUnknown* GetControllingUnknown() { return _GetRawUnknown(); }

  // ATL searches the map from the top, so the order matters. The blind aggregate entry passes any
  // interface not named above it to the inner layer and must stay last. The NOINTERFACE entry has
  // to precede it, to keep callers from reaching the inner layer's IRasterCatalogDisplayProps
  // through this object.
  BEGIN_COM_MAP(OXDtedLayer)
  COM_INTERFACE_ENTRY(IOXDtedLayer)
  COM_INTERFACE_ENTRY(IOXDatasets)
  COM_INTERFACE_ENTRY(IWireframeDisplayProps)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IClassID)
  COM_INTERFACE_ENTRY(IGdbRasterCatalogLayer)
  COM_INTERFACE_ENTRY2(ILayer, IFeatureLayer)
  COM_INTERFACE_ENTRY(IInternalOXHelper)
  COM_INTERFACE_ENTRY(IFeatureLayer)
  COM_INTERFACE_ENTRY_NOINTERFACE(IRasterCatalogDisplayProps)
  COM_INTERFACE_ENTRY(IGlobeRasterizedLayerSupport)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pRawAggregatedLayer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(OXDtedLayer)
  END_CONNECTION_POINT_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // IOXDtedLayer (Setup also answers IGdbRasterCatalogLayer::Setup)
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* pvbSuccessful) override;
  STDMETHOD(get_InternalObject)(IRasterCatalog** ppCatalog) override;
  STDMETHOD(put_UseUniformRenderer)(VARIANT_BOOL vbUseUniform) override;
  STDMETHOD(get_UseUniformRenderer)(VARIANT_BOOL* pvbUseUniform) override;
  STDMETHOD(get_DisplayElevation)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_DisplayElevation)(VARIANT_BOOL vb) override;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* pvb) override;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes rst) override;

  // IInternalOXHelper
  STDMETHOD(ClipRegion)
  (IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject, IGeoDataset** ppGeodataset) override;

  // ILayer, IFeatureLayer, IGdbRasterCatalogLayer
#define OX_DTED_FORWARD(Target, Name, Params, Args)                                                                    \
  STDMETHOD(Name) Params override {                                                                                    \
    return OXGuarded([&] { return OXForward<Target>(Inner(), [&](Target* pTarget) { return pTarget->Name Args; }); }); \
  }
  // The lists expand to one guarded override per method. In the raster catalog group, a missing
  // interface gives S_OK with the out parameter untouched, so a caller should initialise it and
  // test it, not just the HRESULT.
  OX_DTED_LAYER_FORWARDS(OX_DTED_FORWARD)
#undef OX_DTED_FORWARD
#define OX_DTED_CATALOG_FORWARD(Target, Name, Params, Args)    \
  STDMETHOD(Name) Params override {                            \
    return OXGuarded([&] {                                     \
      auto ipTarget = OXQuery<Target>(m_pRawAggregatedLayer);  \
      return ipTarget == nullptr ? S_OK : ipTarget->Name Args; \
    });                                                        \
  }
  OX_DTED_CATALOG_FORWARDS(OX_DTED_CATALOG_FORWARD)
#undef OX_DTED_CATALOG_FORWARD
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override;
  // Like its neighbours put_Visible and Draw, this is written by hand because it must reach the
  // footprint layer too; a forwarder would serve the inner layer alone.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) override;
  STDMETHOD(putref_FeatureClass)(IFeatureClass* FeatureClass) override;

  // IPersist, IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStream) override;
  STDMETHOD(Save)(IStream* pStream, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // OXDatasets: the footprints coloured by DTED level.
  void SetupWireframeRenderer() override;

  // For the drawing and the tests. These raise _com_error on platform failures.
  CComBSTR SetDefinitionQuery();
  void EnsureLowestDtedLevelVisible();
  void GetCatalog(ILayerPtr ipLayer, IRasterCatalog** ppCatalog);
  IMultiPartColorRampPtr CreateDTEDColorRamp();
  // ipFilter must deliver the object id and raster columns and should limit the rows to the cells
  // in view. A null ramp means a newly built DTED ramp; a null table or the lack of a stretching
  // renderer means that nothing changes.
  void SetRenderer(ITable* pTable, IColorRampPtr ipInputColorRamp, ISpatialFilterPtr ipFilter);
  void ResetRenderer(IColorRampPtr ipInputColorRamp);

  // The inner layer's own unknown, with one reference owned here. Interfaces queried from it count
  // against this outer object, so storing one in a member would keep the object alive for good.
  // That is why the code queries afresh at each use.
  IUnknown* m_pRawAggregatedLayer;
  VARIANT_BOOL m_bUseUniformRenderer;
  // A clone of the ramp in place before the uniform stretch, or null if no stretching renderer was
  // found at set-up.
  IColorRampPtr m_ipDefaultColorRamp;
  IColorRampPtr m_ipDtedColorRamp;
  VARIANT_BOOL m_bDisplayElevation;
  IFeatureLayerPtr m_ipFootprintLayer;
  // Object id to (minimum, maximum) of the cell's first band, for instance 17 to (-5, 900).
  // Entries last until Setup receives another catalog object, so statistics recalculated in the
  // meantime are not picked up.
  std::map<LONG, std::pair<double, double>> m_OIDToMinMax;
  // Holds the result of SetRenderer's latest lookup. Clearing the map makes it invalid, so the two
  // are reset together.
  std::map<LONG, std::pair<double, double>>::iterator m_OID2MinMaxIter;
  CComBSTR m_SubFields;
  CComBSTR m_UID;

  // The stream's version: 9201 adds the identity text and the applied query.
  static constexpr int32_t c_lDtedVersionOut = 9201;

 private:
  // The temporary smart pointer adds a reference of its own and releases it when it goes, leaving
  // the one owned by m_pRawAggregatedLayer alone.
  IUnknownPtr Inner() const { return IUnknownPtr(m_pRawAggregatedLayer); }
  // The first renderer of the inner layer that stretches a colour ramp, or null.
  IRasterRendererPtr StretchedRenderer();
  // SetupCatalog and DrawLayers may raise _com_error; the public Setup and Draw wrap them in
  // OXGuarded. Call them from inside such a guard only.
  HRESULT SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful);
  HRESULT DrawLayers(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel);
  HRESULT SaveLayer(IStream* pStream, BOOL fClearDirty);
  HRESULT LoadLayer(IStream* pStream);
  // The catalog whose statistics m_OIDToMinMax holds.
  IUnknownPtr m_ipCachedCatalog;
};
