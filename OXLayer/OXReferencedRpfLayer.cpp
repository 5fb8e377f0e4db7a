// OXReferencedRpfLayer: setup, forwarding, footprints and persistence.
#include "OXReferencedRpfLayer.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include "RpfSeriesRenderer.h"

namespace {

// Wraps an aggregated platform feature layer and a separate footprint layer around one RPF
// catalog, and writes and reads the settings of the whole. FinalConstruct creates the aggregate,
// which nearly everything else needs; Setup then checks the catalog, gives it to both layers and
// hands them the same renderer. Load lets the aggregate read its own part first, takes the catalog
// from it, runs the same Setup and only then reads the dataset block. Setup, Save and Load are
// thin shells that turn a raised _com_error into its HRESULT, so the helpers behind them are free
// to raise.
template <class I>
using Ptr = _com_ptr_t<_com_IIID<I, &__uuidof(I)>>;

// A new identity text: the GUID in registry form without its braces.
CComBSTR NewIdentity() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return CComBSTR();
  wchar_t text[64];
  // The text is 8-4-4-4-12 hex digits with four hyphens, 36 characters, so the buffer of 64 has
  // room for it and its terminator.
  std::swprintf(text, 64, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return CComBSTR(text);
}

bool SameText(BSTR a, BSTR b) {
  // SysStringLen answers 0 for a null BSTR, so null and empty count as equal, and the n == 0 test
  // keeps null pointers away from wmemcmp. Otherwise the comparison is exact, including case.
  const UINT n = SysStringLen(a);
  return n == SysStringLen(b) && (n == 0 || std::wmemcmp(a, b, n) == 0);
}

}  // namespace

OXReferencedRpfLayer::OXReferencedRpfLayer()
    : m_ResamplingType(RSP_NearestNeighbor),
      m_pRawAggregatedLayer(nullptr),
      m_bIsDirty(false),
      m_bBestMap(VARIANT_TRUE),
      m_bDisplayRasters(VARIANT_TRUE),
      m_vbVisible(VARIANT_FALSE) {
  // The mode is a member of a base class, so it cannot stand in the initializer list above.
  m_eDisplayWireframe = veskWireframeDisplayNone;
}

// ATL runs FinalRelease before this body, so the aggregated layer has already been released here.
// The workspaces are let go before the factories.
OXReferencedRpfLayer::~OXReferencedRpfLayer() {
  m_pFeatureLayer = nullptr;
  m_ipCurrentExtent = nullptr;
  m_UID.Empty();
  m_Scales.clear();
  m_map_folderWS.clear();
  m_map_folderFactory.clear();
}

HRESULT OXReferencedRpfLayer::FinalConstruct() {
  m_vbVisible = VARIANT_TRUE;
  // COM lets an aggregated object be created only with IID_IUnknown. The pointer that comes back
  // is the inner object's own unknown, and its one reference belongs to this object until
  // FinalRelease.
  const HRESULT hr = CoCreateInstance(CLSID_FeatureLayer, GetControllingUnknown(), CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(&m_pRawAggregatedLayer));
  if (FAILED(hr)) return hr;
  m_ResamplingType = RSP_NearestNeighbor;
  UseDatasetAttributes({L"PRODUCT"});
  // A new layer gets a fresh identity. Load replaces it for records above version 9200, while a
  // layer loaded from an older record keeps this one.
  m_UID = NewIdentity();
  return S_OK;
}

void OXReferencedRpfLayer::FinalRelease() {
  // The pointer is still null when FinalConstruct could not create the inner layer.
  if (m_pRawAggregatedLayer != nullptr) m_pRawAggregatedLayer->Release();
  m_pRawAggregatedLayer = nullptr;
}

// ---------------------------------------------------------------------------
// IOXRasterLayer

STDMETHODIMP OXReferencedRpfLayer::Setup(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  if (pvbSuccessful == nullptr) return E_POINTER;
  *pvbSuccessful = VARIANT_FALSE;
  try {
    // The flag turns true only once both layers have the catalog and the renderer, so a catalog
    // refused earlier leaves it false.
    return SetupCatalog(pTable, pvbSuccessful);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT OXReferencedRpfLayer::SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  // The RPF kind: the manager's test admits catalogs of referenced frames too.
  auto ipManager = OXCreate<IDataManager>(CLSID_DataManager);
  // Starting from false means that a manager call that fails without setting the flag ends as
  // E_INVALIDARG, before either layer has been touched.
  VARIANT_BOOL vbValid = VARIANT_FALSE;
  ipManager->IsCatalogValid(veskOXCatalogRPF, pTable, &vbValid);
  if (!vbValid) return E_INVALIDARG;

  auto ipFeatureClass = OXQuery<IFeatureClass>(pTable);
  auto ipAggregated = OXRequire<IFeatureLayer>(m_pRawAggregatedLayer);
  ipAggregated->putref_FeatureClass(ipFeatureClass);

  // A repeated Setup drops the old footprint layer and starts with a new one, so no expression or
  // renderer of the previous catalog stays on it.
  m_pFeatureLayer = nullptr;
  m_pFeatureLayer = OXCreate<IFeatureLayer>(CLSID_FeatureLayer);
  const HRESULT hrFootprint = m_pFeatureLayer->putref_FeatureClass(ipFeatureClass);
  HRESULT hr = hrFootprint;
  if (SUCCEEDED(hrFootprint)) {
    CComBSTR bsName;
    ipAggregated->get_Name(&bsName);
    // Only a nameless layer takes the dataset's name; a name set by the host or loaded from a
    // stream survives Setup.
    if (bsName.Length() == 0) {
      CComBSTR bsDataset;
      OXRequire<IDataset>(pTable)->get_Name(&bsDataset);
      ipAggregated->put_Name(bsDataset);
    }

    Initialize(pTable);
    BuildScales(*this, pTable);
    // Only a globe display starts at a fixed scale; none is ever set here.
    const CComBSTR bsGlobe = GlobeStartClause(m_pRawAggregatedLayer != nullptr);
    if (bsGlobe.Length() != 0)
      OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer)->put_DefinitionExpression(bsGlobe);

    m_pFeatureLayer->putref_FeatureClass(ipFeatureClass);
    OXRequire<IGeoFeatureLayer>(m_pFeatureLayer)->putref_Renderer(m_ipRenderer);
    hr = OXRequire<IGeoFeatureLayer>(m_pRawAggregatedLayer)->putref_Renderer(m_ipRenderer);
    m_bIsDirty = true;
    *pvbSuccessful = VARIANT_TRUE;
  }

  // The legend groups are hidden even when the footprint layer refused the catalog. With no
  // groups, hr still holds the answer from the renderer step; otherwise it ends as the answer for
  // the last group.
  auto ipLegend = OXRequire<ILegendInfo>(m_pRawAggregatedLayer);
  LONG lGroups = 0;
  ipLegend->get_LegendGroupCount(&lGroups);
  for (LONG i = 0; i < lGroups; ++i) {
    Ptr<ILegendGroup> ipGroup;
    ipLegend->get_LegendGroup(i, &ipGroup);
    hr = OXRequire<ILegendGroup>(ipGroup)->put_Visible(VARIANT_FALSE);
  }
  // A footprint layer that refused the catalog is Setup's failure, whatever
  // hiding the legend answered.
  return FAILED(hrFootprint) ? hrFootprint : hr;
}

STDMETHODIMP OXReferencedRpfLayer::get_InternalObject(IRasterCatalog** ppCatalog) {
  if (ppCatalog == nullptr) return E_POINTER;
  *ppCatalog = nullptr;
  // No aggregated layer, or one without a feature class, is not an error: the caller gets S_OK and
  // a null catalog and must test the pointer. A catalog that is returned carries a reference the
  // caller releases.
  if (m_pRawAggregatedLayer == nullptr) return S_OK;
  try {
    Ptr<IFeatureClass> ipFeatureClass;
    const HRESULT hr = OXRequire<IFeatureLayer>(m_pRawAggregatedLayer)->get_FeatureClass(&ipFeatureClass);
    if (FAILED(hr)) return hr;
    if (ipFeatureClass == nullptr) return S_OK;
    return ipFeatureClass->QueryInterface(IID_IRasterCatalog, reinterpret_cast<void**>(ppCatalog));
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP OXReferencedRpfLayer::get_UseBestMap(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bBestMap;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::put_UseBestMap(VARIANT_BOOL vb) {
  m_bBestMap = vb;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::get_DisplayRasters(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bDisplayRasters;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::put_DisplayRasters(VARIANT_BOOL vb) {
  m_bDisplayRasters = vb;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::get_ResamplingType(rstResamplingTypes* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_ResamplingType;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::put_ResamplingType(rstResamplingTypes rst) {
  // SaveRecord writes no field for this setting, so a newly loaded layer starts with the nearest
  // neighbour set in FinalConstruct.
  m_ResamplingType = rst;
  return S_OK;
}

// ---------------------------------------------------------------------------
// ILayer

STDMETHODIMP OXReferencedRpfLayer::get_Visible(VARIANT_BOOL* Visible) {
  if (Visible == nullptr) return E_POINTER;
  *Visible = m_vbVisible;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::put_Visible(VARIANT_BOOL Visible) {
  m_vbVisible = Visible;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::putref_SpatialReference(ISpatialReference* SpatialReference) {
  try {
    OXRequire<IFeatureLayer>(m_pRawAggregatedLayer)->putref_SpatialReference(SpatialReference);
    // Before Setup or Load there is no footprint layer. The error is caught just below and
    // returned as E_POINTER, by which time the aggregated layer has already been given the
    // reference.
    if (m_pFeatureLayer == nullptr) _com_issue_error(E_POINTER);
    return m_pFeatureLayer->putref_SpatialReference(SpatialReference);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// ---------------------------------------------------------------------------
// Footprints

void OXReferencedRpfLayer::SetupWireframeRenderer() {
  m_ipRenderer = nullptr;
  // This only replaces the member; the layers see the new renderer when SetupCatalog next passes
  // it to them.
  m_ipRenderer = MakeRpfSeriesRenderer();
}

CComBSTR OXReferencedRpfLayer::SetDefinitionQuery(bool* changed) {
  *changed = false;
  // The comparison concerns the datasets query, not the expression put on the footprint layer.
  // Switching the mode from none to all with the same datasets therefore leaves *changed false,
  // although the outlines shown differ.
  CComBSTR bsQuery = GetDefinitionQuery();
  if (!SameText(bsQuery, m_bsCurrentDefinitionQuery)) {
    *changed = true;
    m_bsCurrentDefinitionQuery = bsQuery;
  }
  auto ipDefinition = OXRequire<IFeatureLayerDefinition>(m_pFeatureLayer);
  switch (m_eDisplayWireframe) {
    case veskWireframeDisplayNone:
      // Only rows whose PRODUCT is exactly this text would pass, which is how the outlines are
      // switched off while the layer stays in place.
      ipDefinition->put_DefinitionExpression(CComBSTR(L"PRODUCT = 'No Wireframe please'"));
      break;
    case veskWireframeDisplaySelected: ipDefinition->put_DefinitionExpression(bsQuery); break;
    case veskWireframeDisplayAll: ipDefinition->put_DefinitionExpression(CComBSTR(L"")); break;
    default: break;
  }
  return bsQuery;
}

// ---------------------------------------------------------------------------
// IPersistStream: version 9301, the aggregated layer, best map, display
// rasters, wireframe mode, the dataset block and the identity text.

STDMETHODIMP OXReferencedRpfLayer::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_OXReferencedRpfLayer;
  return S_OK;
}

STDMETHODIMP OXReferencedRpfLayer::IsDirty() {
  try {
    return OXRequire<IPersistStream>(m_pRawAggregatedLayer)->IsDirty();
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP OXReferencedRpfLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

STDMETHODIMP OXReferencedRpfLayer::Save(IStream* pStream, BOOL fClearDirty) {
  if (pStream == nullptr) return E_POINTER;
  try {
    return SaveRecord(pStream, fClearDirty);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT OXReferencedRpfLayer::SaveRecord(IStream* pStream, BOOL fClearDirty) {
  // The copy fixes the field at four bytes and gives WriteAll an address to read from.
  const int32_t lVersion = c_lVersion;
  if (FAILED(WriteAll(pStream, &lVersion, sizeof(lVersion)))) return E_FAIL;
  if (OXQuery<IObjectStream>(pStream) == nullptr) return E_FAIL;

  // A part that could not be written leaves a record nobody can read back.
  HRESULT hr = OXRequire<IPersistStream>(m_pRawAggregatedLayer)->Save(pStream, fClearDirty);
  if (FAILED(hr)) return hr;
  // The three settings take 2 + 2 + 4 = 8 bytes. VARIANT_TRUE is -1, so a set flag is stored as FF
  // FF; LoadRecord must read the same widths in the same order.
  const int16_t nBestMap = m_bBestMap, nDisplayRasters = m_bDisplayRasters;
  const int32_t lWireframe = m_eDisplayWireframe;
  if (FAILED(WriteAll(pStream, &nBestMap, sizeof(nBestMap))) ||
      FAILED(WriteAll(pStream, &nDisplayRasters, sizeof(nDisplayRasters))) ||
      FAILED(WriteAll(pStream, &lWireframe, sizeof(lWireframe))))
    return E_FAIL;
  hr = SaveDatasaets(pStream);
  if (FAILED(hr)) return hr;
  return WritePersistedString(pStream, m_UID);
}

STDMETHODIMP OXReferencedRpfLayer::Load(IStream* pStream) {
  if (pStream == nullptr) return E_POINTER;
  try {
    return LoadRecord(pStream);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT OXReferencedRpfLayer::LoadRecord(IStream* pStream) {
  int32_t lVersion = 0;
  // Older records are accepted and newer ones refused: 9200 passes, 9302 fails against 9301.
  if (FAILED(ReadAll(pStream, &lVersion, sizeof(lVersion))) || lVersion > c_lVersion) return E_FAIL;

  // Past a part that did not load, the rest of the record cannot be found.
  HRESULT hr = OXRequire<IPersistStream>(m_pRawAggregatedLayer)->Load(pStream);
  if (FAILED(hr)) return hr;

  // This layer is not aggregated. Setup replaces it if the catalog is valid; if the catalog is
  // rejected, this one remains, so the footprint methods still have a layer to work on.
  m_pFeatureLayer = nullptr;
  IUnknownPtr ipFootprint;
  CoCreateInstance(CLSID_FeatureLayer, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&ipFootprint));
  m_pFeatureLayer = OXQuery<IFeatureLayer>(ipFootprint);

  int16_t nBestMap = 0, nDisplayRasters = 0;
  int32_t lWireframe = 0;
  if (FAILED(ReadAll(pStream, &nBestMap, sizeof(nBestMap))) ||
      FAILED(ReadAll(pStream, &nDisplayRasters, sizeof(nDisplayRasters))) ||
      FAILED(ReadAll(pStream, &lWireframe, sizeof(lWireframe))))
    return E_FAIL;
  // The settings are applied only after all three reads succeeded, so a record that ends among
  // them leaves the current values alone.
  put_UseBestMap(nBestMap);
  put_DisplayRasters(nDisplayRasters);
  put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(lWireframe));

  Ptr<IFeatureClass> ipFeatureClass;
  OXRequire<IFeatureLayer>(m_pRawAggregatedLayer)->get_FeatureClass(&ipFeatureClass);
  auto ipTable = OXQuery<ITable>(ipFeatureClass);
  VARIANT_BOOL vbSetUp = VARIANT_FALSE;
  // Setup has to come before RemapDatasets, because it runs Initialize for the catalog. Its result
  // is not passed on, and reading continues after a refusal so that the stream is still consumed
  // to the end of the record.
  Setup(ipTable, &vbSetUp);

  hr = RemapDatasets(pStream);
  if (FAILED(hr)) return hr;

  // A 9200 record ends with the dataset block and is finished here, while a 9301 record goes on to
  // the identity text.
  if (lVersion > 9200) {
    // A record that ends before its identity text leaves the text empty.
    m_UID.Empty();
    ULONGLONG remaining = 0;
    // When the remaining length cannot be determined, the text is read anyway; only a known
    // remainder of zero skips it.
    if (!RemainingBytes(pStream, &remaining) || remaining > 0) {
      hr = ReadPersistedString(pStream, m_UID);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}
