// OXDtedLayer's stream: version, the two platform layers, its settings, the
// dataset block, its identity text and the query it last applied.
#include "OXDtedLayer.h"

STDMETHODIMP OXDtedLayer::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_OXDtedLayer;
  return S_OK;
}

STDMETHODIMP OXDtedLayer::IsDirty() {
  return OXGuarded([&] { return OXRequire<IPersistStream>(m_pRawAggregatedLayer)->IsDirty(); });
}

STDMETHODIMP OXDtedLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

STDMETHODIMP OXDtedLayer::Save(IStream* pStream, BOOL fClearDirty) {
  if (pStream == nullptr) return E_POINTER;
  return OXGuarded([&] { return SaveLayer(pStream, fClearDirty); });
}

// A reader of the stream gets nothing useful from a record missing a part, so
// every failure is passed on.
HRESULT OXDtedLayer::SaveLayer(IStream* pStream, BOOL fClearDirty) {
  HRESULT hr = SaveRecordHead(pStream, c_lDtedVersionOut, m_pRawAggregatedLayer, m_ipFootprintLayer, fClearDirty);
  if (FAILED(hr)) return hr;
  if (FAILED(WriteFlagsAndMode(pStream, m_bUseUniformRenderer, m_bDisplayElevation, m_eDisplayWireframe)))
    return E_FAIL;

  hr = SaveDatasaets(pStream);
  if (FAILED(hr)) return hr;
  if (FAILED(WritePersistedString(pStream, m_UID))) return E_FAIL;
  m_bsCurrentDefinitionQuery = SetDefinitionQuery();
  if (FAILED(WritePersistedString(pStream, m_bsCurrentDefinitionQuery))) return E_FAIL;
  return S_OK;
}

STDMETHODIMP OXDtedLayer::Load(IStream* pStream) {
  if (pStream == nullptr) return E_POINTER;
  return OXGuarded([&] { return LoadLayer(pStream); });
}

// The whole record is read whatever the answer, so the host's next object
// starts where it should.
HRESULT OXDtedLayer::LoadLayer(IStream* pStream) {
  int32_t lVersion = 0;
  HRESULT hr = LoadRecordHead(pStream, c_lDtedVersionOut, &lVersion, m_pRawAggregatedLayer, m_ipFootprintLayer);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL vbUniform = VARIANT_FALSE, vbElevation = VARIANT_FALSE;
  LONG lWireframe = 0;
  if (FAILED(ReadFlagsAndMode(pStream, &vbUniform, &vbElevation, &lWireframe))) return E_FAIL;
  put_UseUniformRenderer(vbUniform);
  put_DisplayElevation(vbElevation);
  put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(lWireframe));

  IRasterCatalogPtr ipCatalog;
  GetCatalog(OXQuery<ILayer>(m_pRawAggregatedLayer), &ipCatalog);
  const bool bSetUp = ipCatalog != nullptr;
  if (bSetUp) {
    VARIANT_BOOL vbSuccessful = VARIANT_FALSE;
    Setup(OXQuery<ITable>(ipCatalog), &vbSuccessful);
  }

  // Without a catalog there are no datasets, so the block is only passed over.
  if (FAILED(RemapDatasets(pStream))) return E_FAIL;
  if (lVersion > 9200) {
    CComBSTR bsUID, bsQuery;
    if (FAILED(ReadPersistedString(pStream, bsUID)) || FAILED(ReadPersistedString(pStream, bsQuery))) return E_FAIL;
    if (bSetUp) {
      m_UID = bsUID;
      m_bsCurrentDefinitionQuery = bsQuery;
      // The stored query stands for what the inner layer shows only when its
      // expression is that query; otherwise the next draw applies it again.
      CComBSTR bsInner;
      OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer)->get_DefinitionExpression(&bsInner);
      if (!OXSameText(bsInner, m_bsCurrentDefinitionQuery)) m_bsCurrentDefinitionQuery.Empty();
    }
  }
  return bSetUp ? S_OK : S_FALSE;
}
