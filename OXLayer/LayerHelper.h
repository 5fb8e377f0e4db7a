// The framework every layer class of the library is built on: the dataset
// list (OXDatasets), the wireframe display mode (WireframeDisplayProps), the
// clip regions, and the layer forwarder (LayerHelper).
#pragma once

#include <atlbase.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Forwarding.h"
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
// For the layer classes' COM methods.

// Runs f, turning a raised COM error into its HRESULT: nothing raised leaves a COM method.
template <class F>
HRESULT OXGuarded(F f) {
  try {
    return f();
  } catch (const _com_error& e) {
    return e.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Two texts are equal when both are empty or they hold the same characters.
inline bool OXSameText(BSTR a, BSTR b) {
  const UINT na = a ? SysStringLen(a) : 0, nb = b ? SysStringLen(b) : 0;
  return na == nb && (na == 0 || std::equal(a, a + na, b));
}

// ---------------------------------------------------------------------------
// Stream records of the layers. Only a write or read that moved every byte
// counts; anything less is E_FAIL.
HRESULT WriteAll(IStream* pStream, const void* pv, ULONG cb);
HRESULT ReadAll(IStream* pStream, void* pv, ULONG cb);
// Bytes between the stream's position and its end; false when the stream
// cannot tell.
bool RemainingBytes(IStream* pStream, ULONGLONG* remaining);
// A persisted string: 32-bit byte count 2 x (characters + 1), the characters
// as 16-bit units and a zero unit; a null text is the count 0 alone.
HRESULT WritePersistedString(IStream* pStream, BSTR bs);
// Count 0 reads as an empty text. A count larger than the rest of the stream
// (or than OXDatasets::c_nMaxNameBytes) fails without reading further.
HRESULT ReadPersistedString(IStream* pStream, CComBSTR& text);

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

// ---------------------------------------------------------------------------
// Hands every call of twelve layer interfaces to an inner layer held in
// m_ipLayer, which the deriving class assigns; the deriving class supplies
// IUnknown. Until it assigns the inner layer, every method answers S_OK.
class LayerHelper : public ILayerDrawingProperties,
                    public IGeoDataset,
                    public IDataLayer,
                    public ILayerInfo,
                    public ILayerEffects,
                    public IFeatureLayer2,
                    public IIdentify,
                    public IIdentify2,
                    public IGeoFeatureLayer,
                    public ILayerSymbologyExtents,
                    public IPropertySupport,
                    public IPersistStream {
 public:
#define OX_LAYER_HELPER_FORWARD(Target, Name, Params, Args) OX_FORWARD_TO(m_ipLayer, Target, Name, Params, Args)
  OX_LAYER_HELPER_HEAD(OX_LAYER_HELPER_FORWARD)
  virtual ~LayerHelper() { m_ipLayer = nullptr; }
  OX_LAYER_HELPER_BODY(OX_LAYER_HELPER_FORWARD)

 protected:
  LayerHelper() {}
  IUnknownPtr m_ipLayer;
};

// ---------------------------------------------------------------------------
// Clip regions. The platform failures these raise as _com_error reach the caller.

// The rasters ipInputLayer shows inside pClipExtent, resampled with rst, saved
// as the "GRID" dataset bsName in bsFolder: in the azimuthal equidistant system
// around the extent's centre when vbReproject is VARIANT_TRUE, else in the
// catalog's. pClipExtent comes back projected into the output's system.
HRESULT ClipRegion(IEnvelope* pClipExtent, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                   IRasterCatalogPtr ipInputCatalog, ILayer* ipInputLayer, IGeoDataset** ppGeodataset,
                   rstResamplingTypes rst);
// The world azimuthal equidistant system centred on pPoint.
ISpatialReferencePtr CreateAZEDProj(IPoint* pPoint);
// As ClipRegion, into an open workspace, from the catalog's rows that the
// layer's definition expression admits.
HRESULT ClipRegion2(IEnvelope* pEnvelope, IWorkspace* pWS, BSTR bsName, VARIANT_BOOL vbReproject,
                    IRasterCatalogPtr ipInputCatalog, ILayer* ipInputLayer, IGeoDataset** ppGeodataset);
