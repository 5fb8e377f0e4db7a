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
  const int32_t lVersion = c_lDtedVersionOut;
  if (FAILED(WriteAll(pStream, &lVersion, sizeof(lVersion)))) return E_FAIL;
  if (OXQuery<IObjectStream>(pStream) == nullptr) return E_FAIL;

  HRESULT hr = OXRequire<IPersistStream>(m_pRawAggregatedLayer)->Save(pStream, fClearDirty);
  if (FAILED(hr)) return hr;
  hr = OXRequire<IPersistStream>(m_ipFootprintLayer)->Save(pStream, fClearDirty);
  if (FAILED(hr)) return hr;

  const int16_t nUniform = m_bUseUniformRenderer, nElevation = m_bDisplayElevation;
  const int32_t lWireframe = m_eDisplayWireframe;
  if (FAILED(WriteAll(pStream, &nUniform, sizeof(nUniform))) ||
      FAILED(WriteAll(pStream, &nElevation, sizeof(nElevation))) ||
      FAILED(WriteAll(pStream, &lWireframe, sizeof(lWireframe))))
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
  if (FAILED(ReadAll(pStream, &lVersion, sizeof(lVersion))) || lVersion > c_lDtedVersionOut) return E_FAIL;

  HRESULT hr = OXRequire<IPersistStream>(m_pRawAggregatedLayer)->Load(pStream);
  if (FAILED(hr)) return hr;
  hr = OXRequire<IPersistStream>(m_ipFootprintLayer)->Load(pStream);
  if (FAILED(hr)) return hr;

  int16_t nUniform = 0, nElevation = 0;
  int32_t lWireframe = 0;
  if (FAILED(ReadAll(pStream, &nUniform, sizeof(nUniform))) ||
      FAILED(ReadAll(pStream, &nElevation, sizeof(nElevation))) ||
      FAILED(ReadAll(pStream, &lWireframe, sizeof(lWireframe))))
    return E_FAIL;
  put_UseUniformRenderer(static_cast<VARIANT_BOOL>(nUniform));
  put_DisplayElevation(static_cast<VARIANT_BOOL>(nElevation));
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
