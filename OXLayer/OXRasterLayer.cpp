// OXRasterLayer: set-up on an RPF catalog, the best-map choice, the product
// and footprint queries, drawing and the footprint renderer.
#include "OXRasterLayer.h"

#include "RpfSeriesRenderer.h"

namespace {

const wchar_t c_szProduct[] = L"PRODUCT";
// Footprints are switched off through this filter and not through the layer's visibility, which
// put_Visible governs.
const wchar_t c_szNoWireframe[] = L"PRODUCT = 'No Wireframe please'";

}  // namespace

// The inner pointer starts null so that FinalRelease can tell whether there is an inner layer to
// release.
OXRasterLayer::OXRasterLayer()
    : m_pRawAggregatedLayer(nullptr), m_bIsDirty(false), m_bBestMap(VARIANT_TRUE), m_bDisplayRasters(VARIANT_TRUE) {
  m_eDisplayWireframe = veskWireframeDisplayNone;
}

HRESULT OXRasterLayer::FinalConstruct() {
  // The catalog layer is aggregated: it gets this object as its outer unknown, and COM then allows
  // no interface but IUnknown to be asked for at creation.
  HRESULT hr = CoCreateInstance(CLSID_GdbRasterCatalogLayer, GetControllingUnknown(), CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(&m_pRawAggregatedLayer));
  if (FAILED(hr)) return hr;
  UseDatasetAttributes({c_szProduct});
  IUnknownPtr ipFootprints;
  // The footprint layer is a separate object with an identity of its own, so it gets no outer
  // unknown.
  hr = CoCreateInstance(CLSID_FeatureLayer, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&ipFootprints));
  if (FAILED(hr)) return hr;
  // OXRequire raises when the interface is missing; the guard turns that into an HRESULT that
  // FinalConstruct can return.
  hr = OXGuarded([&] {
    m_ipFootprintLayer = OXRequire<IFeatureLayer>(ipFootprints);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  m_UID = NewLayerUid();
  return S_OK;
}

// The inner layer is held by a raw pointer, so its one reference is given back by hand. The null
// test covers an object whose inner layer could not be created.
void OXRasterLayer::FinalRelease() {
  if (m_pRawAggregatedLayer != nullptr) {
    m_pRawAggregatedLayer->Release();
    m_pRawAggregatedLayer = nullptr;
  }
}

// ---------------------------------------------------------------------------
// IOXRasterLayer

STDMETHODIMP OXRasterLayer::Setup(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  if (pvbSuccessful == nullptr) return E_POINTER;
  const HRESULT hr = OXGuarded([&] { return SetupCatalog(pTable, pvbSuccessful); });
  // A set-up that failed part way is no success, whatever the inner layer said.
  if (FAILED(hr)) *pvbSuccessful = VARIANT_FALSE;
  return hr;
}

HRESULT OXRasterLayer::SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  *pvbSuccessful = VARIANT_FALSE;
  // A table of another kind is refused before the inner layer is touched, so the catalog shown
  // until then stays.
  if (!IsCatalogOfKind(veskOXCatalogRPF, pTable)) return E_INVALIDARG;

  HRESULT hr = OXRequire<IGdbRasterCatalogLayer>(m_pRawAggregatedLayer)->Setup(pTable, pvbSuccessful);
  // The flag decides, not the HRESULT: the inner layer may answer a success code and still not be
  // set up, and nothing of this layer's own state has changed yet.
  if (*pvbSuccessful != VARIANT_TRUE) return hr;

  Initialize(pTable);
  BuildScales(*this, pTable);
  // The kept extent belongs to the catalog shown before: the next draw searches this one.
  ForgetExtent();
  // An empty clause leaves the inner layer's expression alone.
  const CComBSTR bsGlobe = GlobeStartClause(m_pRawAggregatedLayer != nullptr);
  if (bsGlobe.Length() > 0)
    OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer)->put_DefinitionExpression(bsGlobe);

  if (m_ipFootprintLayer == nullptr) _com_issue_error(E_POINTER);
  m_ipFootprintLayer->putref_FeatureClass(OXRequire<IFeatureClass>(pTable));
  // Both layers share one renderer object, so footprints look the same whichever of them draws.
  OXRequire<IGeoFeatureLayer>(m_ipFootprintLayer)->putref_Renderer(m_ipRenderer);
  OXRequire<IGeoFeatureLayer>(m_pRawAggregatedLayer)->putref_Renderer(m_ipRenderer);

  IRasterCatalogDisplayPropsPtr ipDisplayProps = OXRequire<IRasterCatalogDisplayProps>(m_pRawAggregatedLayer);
  ipDisplayProps->put_DrawRastersOnly(VARIANT_TRUE);
  // The answer of this last call becomes the answer of the whole set-up.
  hr = ipDisplayProps->put_ResamplingType(RSP_NearestNeighbor);
  m_bIsDirty = true;
  return hr;
}

STDMETHODIMP OXRasterLayer::get_InternalObject(IRasterCatalog** ppCatalog) {
  return InnerCatalog(m_pRawAggregatedLayer, ppCatalog);
}

void OXRasterLayer::GetCatalog(ILayerPtr ipLayer, IRasterCatalog** ppCatalog) { CatalogOfLayer(ipLayer, ppCatalog); }

STDMETHODIMP OXRasterLayer::get_UseBestMap(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bBestMap;
  return S_OK;
}

STDMETHODIMP OXRasterLayer::put_UseBestMap(VARIANT_BOOL vb) {
  // Off: the inner layer still shows the last scale, so the next draw must
  // apply the product query whether it changed or not. On again: search
  // afresh, the product query may have replaced the scale meanwhile.
  if ((vb != 0) != (m_bBestMap != 0)) {
    // SetDefinitionQuery compares against this text, so emptying it makes a non-empty product
    // query count as changed at the next draw.
    if (vb == 0) m_bsCurrentDefinitionQuery.Empty();
    ForgetExtent();
  }
  m_bBestMap = vb;
  return S_OK;
}

STDMETHODIMP OXRasterLayer::get_DisplayRasters(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bDisplayRasters;
  return S_OK;
}

STDMETHODIMP OXRasterLayer::put_DisplayRasters(VARIANT_BOOL vb) {
  m_bDisplayRasters = vb;
  return S_OK;
}

STDMETHODIMP OXRasterLayer::get_ResamplingType(rstResamplingTypes* pvb) {
  return OXGuarded([&] { return InnerResamplingType(m_pRawAggregatedLayer, pvb); });
}

STDMETHODIMP OXRasterLayer::put_ResamplingType(rstResamplingTypes rst) {
  return OXGuarded([&] { return PutInnerResamplingType(m_pRawAggregatedLayer, rst); });
}

STDMETHODIMP OXRasterLayer::ClipRegion(IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                                       IGeoDataset** ppGeodataset) {
  return OXGuarded([&] {
    return ClipInnerCatalog(m_pRawAggregatedLayer, pEnvelope, bsFolder, bsName, vbReproject, ppGeodataset,
                            RSP_NearestNeighbor);
  });
}

// ---------------------------------------------------------------------------
// ILayer of the layer's own

STDMETHODIMP OXRasterLayer::put_Visible(VARIANT_BOOL Visible) {
  // Goes to the inner layer and the footprints together, so the two don't drift apart.
  return OXGuarded([&] { return PutVisibleOnBoth(Inner(), m_ipFootprintLayer, Visible); });
}

STDMETHODIMP OXRasterLayer::putref_SpatialReference(ISpatialReference* SpatialReference) {
  return OXGuarded([&] { return PutSpatialReferenceOnBoth(Inner(), m_ipFootprintLayer, SpatialReference); });
}

// Works out the product query, remembers it and sets the footprint filter, but leaves the inner
// layer's expression to the caller, which must apply the result when bChanged is set.
CComBSTR OXRasterLayer::SetDefinitionQuery(bool* bChanged) {
  *bChanged = false;
  CComBSTR bsQuery = GetDefinitionQuery();
  if (!OXSameText(bsQuery, m_bsCurrentDefinitionQuery)) {
    m_bsCurrentDefinitionQuery = bsQuery;
    *bChanged = true;
  }
  auto footprintExpression = [&](BSTR bs) {
    OXRequire<IFeatureLayerDefinition>(m_ipFootprintLayer)->put_DefinitionExpression(bs);
  };
  // Runs at each draw, even with an unchanged query, so a new wireframe mode shows at the next
  // one. Selected gives the footprints the product query, and All lifts their filter with an empty
  // expression.
  switch (m_eDisplayWireframe) {
    case veskWireframeDisplayNone: footprintExpression(CComBSTR(c_szNoWireframe)); break;
    case veskWireframeDisplaySelected: footprintExpression(bsQuery); break;
    case veskWireframeDisplayAll: footprintExpression(CComBSTR(L"")); break;
    // An unknown mode leaves the footprints' filter as it was.
    default: break;
  }
  return bsQuery;
}

STDMETHODIMP OXRasterLayer::Draw(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  // Rasters and footprints both belong to the geography phase; other phases succeed without
  // drawing, so nothing is drawn twice.
  if (drawPhase != veskDPGeography) return S_OK;
  return OXGuarded([&] { return DrawLayers(pDisplay, pTrackCancel); });
}

HRESULT OXRasterLayer::DrawLayers(IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  ILayerPtr ipInner = OXRequire<ILayer>(m_pRawAggregatedLayer);
  VARIANT_BOOL vbValid = VARIANT_FALSE;
  ipInner->get_Valid(&vbValid);
  // A layer without a valid source, such as one not yet set up, draws nothing and reports no
  // error.
  if (vbValid == VARIANT_FALSE) return S_OK;

  bool bChanged = false;
  // Needed in best-map mode too, because it also sets the footprint filter.
  const CComBSTR bsQuery = SetDefinitionQuery(&bChanged);
  IFeatureLayerDefinitionPtr ipDefinition = OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer);
  if (m_bBestMap != 0) {
    // One scale of every product, whichever products are in use.
    IRasterCatalogPtr ipCatalog;
    get_InternalObject(&ipCatalog);
    // The chosen scale clause takes the place of the product query on the inner layer. An empty
    // clause means there is nothing new to apply, and the expression in force stays.
    const CComBSTR bsClause = Choose(pDisplay, OXQuery<IFeatureClass>(ipCatalog), nullptr, true);
    if (bsClause.Length() > 0) ipDefinition->put_DefinitionExpression(bsClause);
  } else if (bChanged) {
    ipDefinition->put_DefinitionExpression(bsQuery);
  }

  // Rasters come first so the footprints lie on top of them. The result of this draw is not passed
  // on; the method answers with that of the footprints.
  if (m_bDisplayRasters == VARIANT_TRUE) ipInner->Draw(veskDPGeography, pDisplay, pTrackCancel);
  if (m_ipFootprintLayer == nullptr) _com_issue_error(E_POINTER);
  return m_ipFootprintLayer->Draw(veskDPGeography, pDisplay, pTrackCancel);
}

// ---------------------------------------------------------------------------
// OXDatasets

void OXRasterLayer::SetupWireframeRenderer() { m_ipRenderer = MakeRpfSeriesRenderer(); }
