// OXVectorLayer: a VPF catalog drawn from the VPF files themselves, library
// by library as they come into view.
#pragma once

#include "VpfLayerBase.h"
#include "resource.h"

// The feature classes of one library of one product, by pair key (product
// "|" library): the full database key, the name to open and the layer.
struct VpfNameLayer {
  std::wstring sFullKey;
  IFeatureClassNamePtr ipName;
  ILayerPtr ipLayer;
};
using ProdLibToFeatClassNameMap = std::multimap<std::wstring, VpfNameLayer>;

class ATL_NO_VTABLE CoOXVectorLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoOXVectorLayer, &CLSID_OXVectorLayer>,
                                      public IConnectionPointContainerImpl<CoOXVectorLayer>,
                                      public IClassIDImpl<&CLSID_OXVectorLayer>,
                                      public CVpfLayerBase {
 public:
  CoOXVectorLayer() : CVpfLayerBase(CLSID_OXVectorLayer, c_nVersion, VARIANT_FALSE) {}

  DECLARE_REGISTRY_RESOURCEID(IDR_OXVECTORLAYER)
  DECLARE_PROTECT_FINAL_CONSTRUCT()

  BEGIN_COM_MAP(CoOXVectorLayer)
  COM_INTERFACE_ENTRY(IOXVectorLayer)
  COM_INTERFACE_ENTRY(IOXDatasets)
  COM_INTERFACE_ENTRY(IClassID)
  COM_INTERFACE_ENTRY(IWireframeDisplayProps)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IOXVpfCoverages)
  COM_INTERFACE_ENTRY2(ILayer, IGroupLayer)
  COM_INTERFACE_ENTRY(IGroupLayer)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pInnerUnk)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CoOXVectorLayer)
  END_CONNECTION_POINT_MAP()

  HRESULT FinalConstruct();
  void FinalRelease() { ReleaseShared(); }

  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) override;

  static constexpr int32_t c_nVersion = 9201;

 protected:
  void ReadCoverageInfo() override;
  void AddLayers() override;
  bool ReadsIdentifier(int32_t nVersion) const override { return nVersion > 9200; }
  // The controlling unknown: the outer object's when this layer is aggregated.
  virtual IUnknown* GetControllingUnknown() { return _GetRawUnknown(); }
  IUnknown* OuterUnknown() override { return GetControllingUnknown(); }

 private:
  ITablePtr GetAssociatedCoverageTable();
  // Opens the feature classes of one library of one product.
  void AddLayers(std::wstring sKey, ITrackCancel* pTrackCancel);
  // Brings the tree up to date for the view; S_OK or S_FALSE ends the draw there.
  HRESULT UpdateForView(IDisplay* pDisplay, ITrackCancel* pTrackCancel, bool* pbGoOn);
  HRESULT DrawFootprint(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel);

  ProdLibToFeatClassNameMap m_ProdLibToNameLayer;
  ProdLibToFeatClassNameMap::const_iterator m_NamelayerIter;
  IQueryFilterPtr m_ipAgencyFilter;
};
