// OXRasterLayer's stream: version, the two platform layers, its three
// settings, the dataset block and its identity text.
#include "OXRasterLayer.h"

namespace {

// Records up to this version hold no identity text.
constexpr int32_t c_lVersionWithoutUid = 9200;

}  // namespace

STDMETHODIMP OXRasterLayer::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_OXRasterLayer;
  return S_OK;
}

STDMETHODIMP OXRasterLayer::IsDirty() {
  return OXGuarded([&] { return OXRequire<IPersistStream>(m_pRawAggregatedLayer)->IsDirty(); });
}

STDMETHODIMP OXRasterLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

STDMETHODIMP OXRasterLayer::Save(IStream* pStream, BOOL fClearDirty) {
  if (pStream == nullptr) return E_POINTER;
  return OXGuarded([&] { return SaveLayer(pStream, fClearDirty); });
}

// A reader gets nothing useful from a record missing a part, so every
// failure is passed on.
HRESULT OXRasterLayer::SaveLayer(IStream* pStream, BOOL fClearDirty) {
  HRESULT hr = SaveRecordHead(pStream, g_lRpfVersionOut, m_pRawAggregatedLayer, m_ipFootprintLayer, fClearDirty);
  if (FAILED(hr)) return hr;
  hr = WriteFlagsAndMode(pStream, m_bBestMap, m_bDisplayRasters, m_eDisplayWireframe);
  if (FAILED(hr)) return hr;
  hr = SaveDatasaets(pStream);
  if (FAILED(hr)) return hr;
  return WritePersistedString(pStream, m_UID);
}

STDMETHODIMP OXRasterLayer::Load(IStream* pStream) {
  if (pStream == nullptr) return E_POINTER;
  return OXGuarded([&] { return LoadLayer(pStream); });
}

// The whole record is read whatever the answer, so the host's next object
// starts where it should.
HRESULT OXRasterLayer::LoadLayer(IStream* pStream) {
  int32_t lVersion = 0;
  HRESULT hr = LoadRecordHead(pStream, g_lRpfVersionOut, &lVersion, m_pRawAggregatedLayer, m_ipFootprintLayer);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL vbBestMap = VARIANT_FALSE, vbDisplayRasters = VARIANT_FALSE;
  LONG lWireframe = 0;
  hr = ReadFlagsAndMode(pStream, &vbBestMap, &vbDisplayRasters, &lWireframe);
  if (FAILED(hr)) return hr;
  put_UseBestMap(vbBestMap);
  put_DisplayRasters(vbDisplayRasters);
  put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(lWireframe));

  // The catalog the loaded inner layer shows, reached as the host would.
  IRasterCatalogPtr ipCatalog;
  if (OXQuery<ILayerFields>(m_pRawAggregatedLayer) != nullptr &&
      OXQuery<IGdbRasterCatalogLayer>(m_pRawAggregatedLayer) != nullptr)
    GetCatalog(OXQuery<ILayer>(m_pRawAggregatedLayer), &ipCatalog);
  const bool bSetUp = ipCatalog != nullptr;
  if (bSetUp) {
    VARIANT_BOOL vbSuccessful = VARIANT_FALSE;
    Setup(OXQuery<ITable>(ipCatalog), &vbSuccessful);
  }

  // Without a catalog the layer has no datasets of these names, so the block
  // is only passed over.
  hr = RemapDatasets(pStream);
  if (FAILED(hr)) return hr;
  if (lVersion > c_lVersionWithoutUid) {
    CComBSTR bsUID;
    if (FAILED(ReadPersistedString(pStream, bsUID))) return E_FAIL;
    m_UID = bsUID;
  }
  return bSetUp ? S_OK : S_FALSE;
}
