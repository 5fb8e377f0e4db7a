// What the raster-catalog layers share.
#include "CatalogLayerSupport.h"

#include <string>

#include "Forwarding.h"
#include "LayerHelper.h"

// Carries out the work a catalog layer shares between its inner layer and its footprint layer, and
// keeps no state of its own. The catalog is reached from the inner layer through its feature
// class, and clipping passes that layer on to ClipRegion. The stream functions write plain fields
// without tags, so reads must follow the order of the writes exactly. Error handling differs:
// InnerCatalog turns a _com_error into its code, while the resampling functions raise when the
// inner layer is missing.
_COM_SMARTPTR_TYPEDEF(IDataManager, __uuidof(IDataManager));

CComBSTR NewLayerUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  wchar_t szText[64] = {};
  StringFromGUID2(guid, szText, 64);
  std::wstring sText(szText);
  // StringFromGUID2 writes 38 characters with the braces, so 36 remain after the cut.
  if (sText.size() >= 2 && sText.front() == L'{' && sText.back() == L'}') sText = sText.substr(1, sText.size() - 2);
  return CComBSTR(static_cast<int>(sText.size()), sText.data());
}

bool IsCatalogOfKind(veskOXCatalogTypeEnum eKind, ITable* pTable) {
  IDataManagerPtr ipManager = OXCreate<IDataManager>(CLSID_DataManager);
  // Starting from false means that a call that sets nothing reads as "not of that kind".
  VARIANT_BOOL vbValid = VARIANT_FALSE;
  ipManager->IsCatalogValid(eKind, pTable, &vbValid);
  return vbValid != VARIANT_FALSE;
}

HRESULT InnerCatalog(IUnknown* pInner, IRasterCatalog** ppCatalog) {
  if (ppCatalog == nullptr) return E_POINTER;
  *ppCatalog = nullptr;
  try {
    IFeatureLayerPtr ipLayer = OXQuery<IFeatureLayer>(pInner);
    // S_OK therefore doesn't promise a catalog; callers must test the pointer. A feature class
    // that isn't a raster catalog gives the QueryInterface failure instead. A catalog that does
    // come back carries a reference the caller must release.
    if (ipLayer == nullptr) return S_OK;
    IFeatureClassPtr ipClass;
    HRESULT hr = ipLayer->get_FeatureClass(&ipClass);
    if (SUCCEEDED(hr) && ipClass != nullptr)
      hr = ipClass->QueryInterface(__uuidof(IRasterCatalog), reinterpret_cast<void**>(ppCatalog));
    return hr;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

void CatalogOfLayer(ILayer* pLayer, IRasterCatalog** ppCatalog) {
  if (ppCatalog == nullptr) return;
  *ppCatalog = nullptr;
  if (pLayer == nullptr) return;
  // The code is dropped, so a null output is the only sign that no catalog was found.
  InnerCatalog(pLayer, ppCatalog);
}

HRESULT PutVisibleOnBoth(IUnknown* pInner, IFeatureLayer* pFootprints, VARIANT_BOOL vbVisible) {
  if (pFootprints != nullptr) pFootprints->put_Visible(vbVisible);
  return OXForward<ILayer>(IUnknownPtr(pInner), [&](ILayer* pLayer) { return pLayer->put_Visible(vbVisible); });
}

HRESULT PutSpatialReferenceOnBoth(IUnknown* pInner, IFeatureLayer* pFootprints, ISpatialReference* pReference) {
  // Both are checked before either is touched, so a missing footprint layer cannot leave the inner
  // layer alone with the new reference.
  if (pInner == nullptr || pFootprints == nullptr) _com_issue_error(E_POINTER);
  OXRequire<ILayer>(pInner)->putref_SpatialReference(pReference);
  return pFootprints->putref_SpatialReference(pReference);
}

HRESULT InnerResamplingType(IUnknown* pInner, rstResamplingTypes* pType) {
  if (pInner == nullptr) _com_issue_error(E_POINTER);
  return OXRequire<IRasterCatalogDisplayProps>(pInner)->get_ResamplingType(pType);
}

HRESULT PutInnerResamplingType(IUnknown* pInner, rstResamplingTypes eType) {
  if (pInner == nullptr) _com_issue_error(E_POINTER);
  return OXRequire<IRasterCatalogDisplayProps>(pInner)->put_ResamplingType(eType);
}

HRESULT ClipInnerCatalog(IUnknown* pInner, IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                         IGeoDataset** ppGeodataset, rstResamplingTypes eType) {
  IRasterCatalogPtr ipCatalog;
  InnerCatalog(pInner, &ipCatalog);
  ILayerPtr ipInner = OXQuery<ILayer>(pInner);
  return ClipRegion(pEnvelope, bsFolder, bsName, vbReproject, ipCatalog, ipInner, ppGeodataset, eType);
}

HRESULT SaveRecordHead(IStream* pStream, int32_t lVersion, IUnknown* pInner, IUnknown* pFootprints, BOOL fClearDirty) {
  if (FAILED(WriteAll(pStream, &lVersion, sizeof(lVersion)))) return E_FAIL;
  // This test comes after the version is written, so a stream that fails it already holds those
  // four bytes.
  if (OXQuery<IObjectStream>(pStream) == nullptr) return E_FAIL;
  const HRESULT hr = OXRequire<IPersistStream>(pInner)->Save(pStream, fClearDirty);
  // Stopping here keeps a footprint record from following an incomplete inner one.
  if (FAILED(hr)) return hr;
  return OXRequire<IPersistStream>(pFootprints)->Save(pStream, fClearDirty);
}

HRESULT LoadRecordHead(IStream* pStream, int32_t lMaxVersion, int32_t* plVersion, IUnknown* pInner,
                       IUnknown* pFootprints) {
  // The version is stored before it is compared, so the caller can see a number that was refused.
  // With lMaxVersion 2, a record of version 3 fails, while version 1 reads on and leaves the
  // caller to handle the older layout.
  if (FAILED(ReadAll(pStream, plVersion, sizeof(*plVersion))) || *plVersion > lMaxVersion) return E_FAIL;
  // A platform layer that cannot read its part leaves the stream where no
  // later field can be found.
  const HRESULT hr = OXRequire<IPersistStream>(pInner)->Load(pStream);
  if (FAILED(hr)) return hr;
  return OXRequire<IPersistStream>(pFootprints)->Load(pStream);
}

HRESULT WriteFlagsAndMode(IStream* pStream, VARIANT_BOOL vbFirst, VARIANT_BOOL vbSecond, LONG lMode) {
  // Fixed-width copies pin the record at 2 + 2 + 4 = 8 bytes, which ReadFlagsAndMode expects back
  // in the same order.
  const int16_t nFirst = vbFirst, nSecond = vbSecond;
  const int32_t lValue = lMode;
  if (FAILED(WriteAll(pStream, &nFirst, sizeof(nFirst))) || FAILED(WriteAll(pStream, &nSecond, sizeof(nSecond))) ||
      FAILED(WriteAll(pStream, &lValue, sizeof(lValue))))
    return E_FAIL;
  return S_OK;
}

HRESULT ReadFlagsAndMode(IStream* pStream, VARIANT_BOOL* pvbFirst, VARIANT_BOOL* pvbSecond, LONG* plMode) {
  // Reading into locals leaves the caller's three values untouched when any of the reads fails.
  int16_t nFirst = 0, nSecond = 0;
  int32_t lValue = 0;
  if (FAILED(ReadAll(pStream, &nFirst, sizeof(nFirst))) || FAILED(ReadAll(pStream, &nSecond, sizeof(nSecond))) ||
      FAILED(ReadAll(pStream, &lValue, sizeof(lValue))))
    return E_FAIL;
  *pvbFirst = nFirst;
  *pvbSecond = nSecond;
  *plMode = lValue;
  return S_OK;
}
