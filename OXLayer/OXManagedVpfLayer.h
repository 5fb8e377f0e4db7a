// OXManagedVpfLayer: VPF data imported into geodatabase feature datasets, one
// per product, shown like the vector layer.
#pragma once

#include "VpfLayerBase.h"
#include "resource.h"

_COM_SMARTPTR_TYPEDEF(IOXManagedVpfLayer, __uuidof(IOXManagedVpfLayer));

// Wraps an inner platform object behind m_pInnerUnk. Interfaces in the COM map are answered by
// this class and its bases, and a query for another goes blindly to the inner object, so an
// interface must be listed here before an override of it can take effect.
class ATL_NO_VTABLE CoOXManagedVpfLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoOXManagedVpfLayer, &CLSID_OXManagedVpfLayer>,
                                          public IConnectionPointContainerImpl<CoOXManagedVpfLayer>,
                                          public IClassIDImpl<&CLSID_OXManagedVpfLayer>,
                                          public CVpfLayerBase,
                                          public IOXManagedVpfLayer {
 public:
  CoOXManagedVpfLayer() : CVpfLayerBase(CLSID_OXManagedVpfLayer, c_nVersion, VARIANT_TRUE) {}

  DECLARE_REGISTRY_RESOURCEID(IDR_OXMANAGEDVPFLAYER)
  DECLARE_PROTECT_FINAL_CONSTRUCT()

  BEGIN_COM_MAP(CoOXManagedVpfLayer)
  COM_INTERFACE_ENTRY(IOXVectorLayer)
  COM_INTERFACE_ENTRY(IOXManagedVpfLayer)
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

  BEGIN_CONNECTION_POINT_MAP(CoOXManagedVpfLayer)
  END_CONNECTION_POINT_MAP()

  HRESULT FinalConstruct() { return ConstructShared(); }
  // ATL calls this before the destructor, while the object is still whole.
  void FinalRelease() { ReleaseShared(); }

  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) override;
  // IOXManagedVpfLayer
  STDMETHOD(putref_FeatureDataset)(IFeatureDataset* pDataset) override;

  // Handed to the base class by the constructor as this layer's version number.
  static constexpr int32_t c_nVersion = 9000;

 protected:
  // Fills the two product maps below, so it has to run before AddLayers.
  void ReadCoverageInfo() override;
  void AddLayers() override;
  // The answer doesn't depend on the version passed in.
  bool ReadsIdentifier(int32_t) const override { return true; }
  // Returned without an added reference, so the caller must not release it.
  virtual IUnknown* GetControllingUnknown() { return _GetRawUnknown(); }
  IUnknown* OuterUnknown() override { return GetControllingUnknown(); }

 private:
  // Draws a layer and, for a visible group in range, its children; answers
  // the first failure of a draw.
  HRESULT DrawLayers(ILayerPtr ipLayer, veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel);
  // The dataset list names products as the catalog does.
  void MapDatasetsToProducts(const std::wstring& sProduct);

  // Product to the first part of its class names, such as "VMAP$VMAP Level 0" to "vmaplv0";
  // AddLayers builds class names from it.
  std::map<std::wstring, std::wstring> m_ProductCatalogs;
  // Filled together with the prefixes and under the same keys.
  std::map<std::wstring, IFeatureDatasetPtr> m_ProductFeatureDatasets;
  // Set by putref_FeatureDataset, then reused by ReadCoverageInfo, which leaves the last one it
  // opened here.
  IFeatureDatasetPtr m_FeatureDataset;
};
