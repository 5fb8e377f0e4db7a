// The framework every layer class of the library is built on: the dataset
// list (OXDatasets), the wireframe display mode (WireframeDisplayProps), the
// clip regions, and the layer forwarder (LayerHelper).
#pragma once

#include <atlbase.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "OXLayerPtrs.h"

// ---------------------------------------------------------------------------
// The datasets of a layer's catalog: the distinct values of its dataset
// column, each with a use flag, the definition query they make, the default
// footprint renderer and the dataset block of the layers' streams.
class OXDatasets : public IOXDatasets {
 public:
  OXDatasets();

  // IOXDatasets
  STDMETHOD(get_DatasetCount)(LONG* plCount) override;
  STDMETHOD(get_Dataset)(LONG lIndex, BSTR* pbstrDataset) override;
  STDMETHOD(get_UseDataset)(LONG lIndex, VARIANT_BOOL* pvb) override;
  STDMETHOD(put_UseDataset)(LONG lIndex, VARIANT_BOOL vb) override;

  virtual ~OXDatasets();
  virtual void SetupWireframeRenderer();
  virtual HRESULT SaveDatasaets(IStream* pStream);
  virtual HRESULT RemapDatasets(IStream* pStream);

  // For the layer classes. These raise _com_error on platform failures.
  void UseDatasetAttributes(std::vector<std::wstring> Columns);
  void Initialize(ITable* pTable1);
  void Initialize(IFeatureDataset* pFeatureDataset);
  ITablePtr GetAssociatedRasterTable(ITable* pTable);
  bool IsFileGDB(ITablePtr pTable);
  CComBSTR GetDefinitionQuery();

  std::vector<std::wstring> m_Columns;
  std::map<std::wstring, VARIANT_BOOL> m_Datasets;
  std::vector<std::wstring> m_OXDatasets;
  IFeatureRendererPtr m_ipRenderer;
  std::set<std::wstring> m_sRendererValues;
  CComBSTR m_bsCurrentDefinitionQuery;
  std::vector<int32_t> m_IndScales;
  bool m_OldStyle;

  // Longest dataset name a stream may hold, in bytes.
  static constexpr ULONG c_nMaxNameBytes = 65536;

 private:
  void RefillDatasetList();
};

// ---------------------------------------------------------------------------
// Which footprints a layer draws.
class WireframeDisplayProps : public IWireframeDisplayProps {
 public:
  WireframeDisplayProps() : m_eDisplayWireframe(veskWireframeDisplayAll) {}

  STDMETHOD(get_DisplayWireframe)(veskOXWireframeDisplayEnum* pe) override {
    if (pe == nullptr) return E_POINTER;
    *pe = m_eDisplayWireframe;
    return S_OK;
  }
  // Stored as given: the layers decide what a value they do not know draws.
  STDMETHOD(put_DisplayWireframe)(veskOXWireframeDisplayEnum vb) override {
    m_eDisplayWireframe = vb;
    return S_OK;
  }
  virtual ~WireframeDisplayProps() {}

  veskOXWireframeDisplayEnum m_eDisplayWireframe;
};
