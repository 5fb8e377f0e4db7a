// OXDtedLayer: set-up on a DTED catalog, the definition queries of the two
// platform layers, drawing, the elevation stretch and the footprint colours.
#include "OXDtedLayer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Helper3D.h"

namespace {

const wchar_t c_szDtedType[] = L"DTED_TYPE";
// This clause and c_szNoWireframe switch a layer off without removing it: as long as no row holds
// that text in DTED_TYPE, the layer draws as usual but finds no rows.
const wchar_t c_szNoRasters[] = L"DTED_TYPE = 'No Rasters please'";
const wchar_t c_szNoWireframe[] = L"DTED_TYPE = 'No Wireframe please'";
const wchar_t c_szColorScheme[] = L"OX DTED #1";
const wchar_t c_szDtedTypeFormat[] = L"DTED Level %d";
// Counted in characters, as swprintf expects, with room for the closing zero: "DTED Level 5" needs
// 13.
constexpr size_t szDtedTypeLen = 100;
constexpr LONG c_lStretchType = 5;
constexpr LONG c_nRampPartSize = 10;

// The elevation ramp's parts, lowest elevation first (0x00BBGGRR).
struct RampPart {
  LONG from, to;
  veskColorRampAlgorithm algorithm;
};
// Each part starts at the colour where the one before it ends (0xB3FFFF, then 0x408000, and so
// on), which keeps the ramp free of jumps. Change an inner colour in both places. Seven parts of
// c_nRampPartSize colours make a ramp of 70.
const RampPart c_DtedRamp[] = {
    {0xD3DB76, 0xB3FFFF, static_cast<veskColorRampAlgorithm>(0)},
    {0xB3FFFF, 0x408000, static_cast<veskColorRampAlgorithm>(0)},
    {0x408000, 0x03BAFC, static_cast<veskColorRampAlgorithm>(1)},
    {0x03BAFC, 0x000080, static_cast<veskColorRampAlgorithm>(0)},
    {0x000080, 0x0D3069, static_cast<veskColorRampAlgorithm>(1)},
    {0x0D3069, 0xABABAB, static_cast<veskColorRampAlgorithm>(1)},
    {0xABABAB, 0xFFFFFF, static_cast<veskColorRampAlgorithm>(1)},
};

// Footprint outline colours, index = DTED level.
enum WireframeColor : LONG {
  Level_0_Cantulope = 0x7FA7FF,
  Level_1_Poinsetta_Red = 0x0000E6,
  Level_2_Raw_Umber = 0x0070A8,
  Level_3_Lime_Dust = 0x9ED7D7,
  Level_4_Maccaw_Green = 0x00E698,
  Level_5_Larkspur_Blue = 0x896544,
};
// The position is the DTED level: SetupWireframeRenderer pairs entry n with the value "DTED Level
// n", so entry 1, 0x0000E6, gives level 1 a red outline. Reordering recolours the levels, and an
// added entry adds a level.
const LONG WireframeColors[] = {Level_0_Cantulope, Level_1_Poinsetta_Red, Level_2_Raw_Umber,
                                Level_3_Lime_Dust, Level_4_Maccaw_Green,  Level_5_Larkspur_Blue};
constexpr LONG c_lDefaultFootprintColor = 0x4E4E4E;

// The start values are the wrong way round on purpose: the minimum starts high and the maximum
// low, so the first ordinary cell replaces both. A value still at its sentinel after the search
// means that no cell supplied one, and the fallback range of -1000 to 8500 is used.
constexpr double c_dMinSentinel = 32767.0;
constexpr double c_dMaxSentinel = -32767.0;
constexpr double c_dMinFallback = -1000.0;
constexpr double c_dMaxFallback = 8500.0;

IColorPtr NewColor(LONG rgb) {
  IRgbColorPtr ipColor = OXCreate<IRgbColor>(CLSID_RgbColor);
  ipColor->put_RGB(rgb);
  return OXRequire<IColor>(ipColor);
}

// A hollow fill whose outline is 2 wide in the colour given.
ISymbolPtr HollowFill(LONG rgb) {
  // The fill is hollow because DrawLayers paints the footprints after the rasters; a filled cell
  // would cover the elevation beneath it.
  ISimpleFillSymbolPtr ipFill = OXCreate<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  ipFill->put_Style(veskSFSHollow);
  ISimpleLineSymbolPtr ipLine = OXCreate<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  ipLine->put_Width(2.0);
  ipLine->put_Color(NewColor(rgb));
  ipFill->put_Outline(OXRequire<ILineSymbol>(ipLine));
  return OXRequire<ISymbol>(ipFill);
}

}  // namespace

// No platform object is created here, since a constructor has no HRESULT to return; FinalConstruct
// does that. The iterator starts at end() so that it holds a defined value before the first
// lookup.
OXDtedLayer::OXDtedLayer()
    : m_pRawAggregatedLayer(nullptr),
      m_bUseUniformRenderer(VARIANT_TRUE),
      m_bDisplayElevation(VARIANT_FALSE),
      m_OID2MinMaxIter(m_OIDToMinMax.end()) {}

HRESULT OXDtedLayer::FinalConstruct() {
  // Passing the controlling unknown makes the raster catalog layer an aggregated part of this
  // object. COM demands that IUnknown be requested in that case; the pointer received is the inner
  // object's own unknown, and the reference that comes with it is given back in FinalRelease.
  const HRESULT hr = CoCreateInstance(CLSID_GdbRasterCatalogLayer, GetControllingUnknown(), CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(&m_pRawAggregatedLayer));
  if (FAILED(hr)) return hr;
  m_bUseUniformRenderer = VARIANT_TRUE;
  m_ipDefaultColorRamp = nullptr;
  UseDatasetAttributes({c_szDtedType});
  IFeatureLayerPtr ipFootprints;
  // The footprint layer stands alone, with no outer object. Failing to create it does not fail
  // construction: m_ipFootprintLayer stays null, and set-up and drawing raise E_POINTER when they
  // reach it.
  if (SUCCEEDED(CoCreateInstance(CLSID_FeatureLayer, nullptr, CLSCTX_ALL, IID_IUnknown,
                                 reinterpret_cast<void**>(&ipFootprints))))
    m_ipFootprintLayer = OXQuery<IFeatureLayer>(ipFootprints);
  m_UID = NewLayerUid();
  return S_OK;
}

void OXDtedLayer::FinalRelease() {
  // ATL also calls this after a failed FinalConstruct, when the pointer may still be null.
  if (m_pRawAggregatedLayer != nullptr) {
    m_pRawAggregatedLayer->Release();
    m_pRawAggregatedLayer = nullptr;
  }
}

// ---------------------------------------------------------------------------
// IOXDtedLayer

STDMETHODIMP OXDtedLayer::Setup(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  const HRESULT hr = OXGuarded([&] { return SetupCatalog(pTable, pvbSuccessful); });
  // A set-up that failed part way is no success, whatever the inner layer said.
  if (FAILED(hr) && pvbSuccessful != nullptr) *pvbSuccessful = VARIANT_FALSE;
  return hr;
}

HRESULT OXDtedLayer::SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful) {
  // The flag is cleared before the checks that follow, so an early return leaves it at
  // VARIANT_FALSE.
  if (pvbSuccessful == nullptr) return E_POINTER;
  *pvbSuccessful = VARIANT_FALSE;

  // A table of another kind is turned away before anything in the layer has changed, so the
  // catalog shown so far stays in place.
  if (!IsCatalogOfKind(veskOXCatalogDTED, pTable)) return E_INVALIDARG;

  CComBSTR bsRasterField, bsOidField;
  OXRequire<IRasterCatalog>(pTable)->get_RasterFieldName(&bsRasterField);
  OXRequire<IFeatureClass>(pTable)->get_OIDFieldName(&bsOidField);
  // These are the two columns SetRenderer reads from a row: the object id as the cache key and the
  // raster for its statistics. With fields OBJECTID and RASTER the text becomes "OBJECTID,RASTER".
  m_SubFields = bsOidField;
  m_SubFields += L",";
  m_SubFields += bsRasterField;

  IGdbRasterCatalogLayerPtr ipInner = OXRequire<IGdbRasterCatalogLayer>(m_pRawAggregatedLayer);
  HRESULT hr = ipInner->Setup(pTable, pvbSuccessful);
  // The flag decides, not the HRESULT: the inner layer can refuse a table and still return a
  // success code, which is passed on as it is.
  if (*pvbSuccessful != VARIANT_TRUE) return hr;

  // The statistics cached so far belong to the catalog shown before.
  IUnknownPtr ipCatalog = OXQuery<IUnknown>(pTable);
  // COM guarantees one IUnknown pointer per object, so comparing these tells whether it is the
  // same catalog object. Object ids are unique within one catalog only; entries kept across a
  // change would give the new rasters another catalog's heights. Clearing the map invalidates the
  // stored iterator, hence its reset.
  if (ipCatalog != m_ipCachedCatalog) {
    m_OIDToMinMax.clear();
    m_OID2MinMaxIter = m_OIDToMinMax.end();
    m_ipCachedCatalog = ipCatalog;
  }

  // The ramp is cloned here, before a draw lets SetRenderer put the DTED ramp on the same
  // renderer. ResetRenderer later restores this copy.
  IRasterRendererPtr ipStretched = StretchedRenderer();
  m_ipDefaultColorRamp = nullptr;
  if (ipStretched != nullptr) {
    IColorRampPtr ipRamp;
    OXRequire<IRasterRendererColorRamp>(ipStretched)->get_ColorRamp(&ipRamp);
    m_ipDefaultColorRamp = OXQuery<IColorRamp>(GetClonedPtrFnc(ipRamp));
  }

  // This has to come before the lines that use m_ipRenderer and m_Datasets, which belong to the
  // catalog being set up.
  Initialize(pTable);

  if (m_ipFootprintLayer == nullptr) _com_issue_error(E_POINTER);
  // Both layers read the same catalog and share one renderer object, so a change to m_ipRenderer's
  // symbols concerns both.
  m_ipFootprintLayer->putref_FeatureClass(OXRequire<IFeatureClass>(pTable));
  OXRequire<IGeoFeatureLayer>(m_ipFootprintLayer)->putref_Renderer(m_ipRenderer);
  OXRequire<IGeoFeatureLayer>(m_pRawAggregatedLayer)->putref_Renderer(m_ipRenderer);

  // With a single dataset there is nothing to choose between, and its use flag stays as it is.
  if (m_Datasets.size() > 1) EnsureLowestDtedLevelVisible();

  IRasterCatalogDisplayPropsPtr ipDisplayProps = OXRequire<IRasterCatalogDisplayProps>(m_pRawAggregatedLayer);
  // Outlines are the footprint layer's task, so the inner layer is limited to rasters.
  ipDisplayProps->put_DrawRastersOnly(VARIANT_TRUE);
  hr = ipDisplayProps->put_ResamplingType(RSP_BilinearInterpolation);

  if (m_bDisplayElevation == VARIANT_FALSE) {
    hr = OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer)->put_DefinitionExpression(CComBSTR(c_szNoRasters));
    // The inner layer no longer shows the query applied before: the next
    // draw must apply it again, or switching elevation on shows nothing.
    m_bsCurrentDefinitionQuery.Empty();
  }
  return hr;
}

STDMETHODIMP OXDtedLayer::get_InternalObject(IRasterCatalog** ppCatalog) {
  return InnerCatalog(m_pRawAggregatedLayer, ppCatalog);
}

void OXDtedLayer::GetCatalog(ILayerPtr ipLayer, IRasterCatalog** ppCatalog) { CatalogOfLayer(ipLayer, ppCatalog); }

STDMETHODIMP OXDtedLayer::get_UseUniformRenderer(VARIANT_BOOL* pvbUseUniform) {
  if (pvbUseUniform == nullptr) return E_POINTER;
  *pvbUseUniform = m_bUseUniformRenderer;
  return S_OK;
}

STDMETHODIMP OXDtedLayer::get_DisplayElevation(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bDisplayElevation;
  return S_OK;
}

STDMETHODIMP OXDtedLayer::put_DisplayElevation(VARIANT_BOOL vb) {
  // Takes effect at the next Draw, since nothing is redrawn here. The value is stored as given,
  // and DrawLayers compares it with VARIANT_TRUE, which is -1; a 1 would not switch the elevation
  // on.
  m_bDisplayElevation = vb;
  return S_OK;
}

STDMETHODIMP OXDtedLayer::get_ResamplingType(rstResamplingTypes* pvb) {
  return OXGuarded([&] { return InnerResamplingType(m_pRawAggregatedLayer, pvb); });
}

STDMETHODIMP OXDtedLayer::put_ResamplingType(rstResamplingTypes rst) {
  return OXGuarded([&] { return PutInnerResamplingType(m_pRawAggregatedLayer, rst); });
}

STDMETHODIMP OXDtedLayer::ClipRegion(IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                                     IGeoDataset** ppGeodataset) {
  return OXGuarded([&] {
    return ClipInnerCatalog(m_pRawAggregatedLayer, pEnvelope, bsFolder, bsName, vbReproject, ppGeodataset,
                            RSP_BilinearInterpolation);
  });
}

// ---------------------------------------------------------------------------
// ILayer and IFeatureLayer of the layer's own

STDMETHODIMP OXDtedLayer::put_Visible(VARIANT_BOOL Visible) {
  // The footprint layer is a separate object that does not follow the inner one. Setting just one
  // of them would leave outlines on screen after the rasters were hidden.
  return OXGuarded([&] { return PutVisibleOnBoth(Inner(), m_ipFootprintLayer, Visible); });
}

STDMETHODIMP OXDtedLayer::putref_SpatialReference(ISpatialReference* SpatialReference) {
  return OXGuarded([&] { return PutSpatialReferenceOnBoth(Inner(), m_ipFootprintLayer, SpatialReference); });
}

STDMETHODIMP OXDtedLayer::putref_FeatureClass(IFeatureClass* FeatureClass) {
  return OXGuarded([&] {
    // A new feature class means a complete set-up, so that the statistics cache, datasets,
    // renderers and queries all move to the new catalog together.
    ITablePtr ipTable = OXQuery<ITable>(FeatureClass);
    VARIANT_BOOL vbSuccessful = VARIANT_FALSE;
    return Setup(ipTable, &vbSuccessful);
  });
}

STDMETHODIMP OXDtedLayer::Draw(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  return OXGuarded([&] { return DrawLayers(drawPhase, pDisplay, pTrackCancel); });
}

HRESULT OXDtedLayer::DrawLayers(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  // Comes first because both layers must carry the current query before they draw, and the
  // statistics search below filters with the same text.
  const CComBSTR bsQuery = SetDefinitionQuery();
  // The stretch is recomputed in the geography phase alone, and not at all while the elevation is
  // hidden or the uniform renderer is off.
  if (drawPhase == veskDPGeography && m_bUseUniformRenderer == VARIANT_TRUE && m_bDisplayElevation == VARIANT_TRUE) {
    IDisplayTransformationPtr ipTransformation;
    OXRequire<IDisplay>(pDisplay)->get_DisplayTransformation(&ipTransformation);
    IEnvelopePtr ipVisible;
    // What the device frame shows, the visible bounds grown to its aspect.
    OXRequire<IDisplayTransformation>(ipTransformation)->get_FittedBounds(&ipVisible);
    // The search covers the cells that are in view and admitted by the query. Their common minimum
    // and maximum give one stretch for all of them, so a given height has the same colour on both
    // sides of a cell border. Panning can change the range and with it the colours.
    ISpatialFilterPtr ipFilter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
    ipFilter->putref_Geometry(OXRequire<IGeometry>(ipVisible));
    ipFilter->put_SpatialRel(veskSpatialRelIntersects);
    ipFilter->put_WhereClause(bsQuery);
    ipFilter->put_SubFields(m_SubFields);
    IRasterCatalogPtr ipCatalog;
    get_InternalObject(&ipCatalog);
    // Built at the first draw that needs it and then reused, as its colours do not depend on the
    // catalog.
    if (m_ipDtedColorRamp == nullptr) m_ipDtedColorRamp = OXRequire<IColorRamp>(CreateDTEDColorRamp());
    SetRenderer(OXQuery<ITable>(ipCatalog), m_ipDtedColorRamp, ipFilter);
  }
  // The rasters go first so that the outlines end up on top. The footprints are drawn even when
  // the elevation is off.
  if (m_bDisplayElevation == VARIANT_TRUE && m_pRawAggregatedLayer != nullptr)
    OXRequire<ILayer>(m_pRawAggregatedLayer)->Draw(drawPhase, pDisplay, pTrackCancel);
  if (m_ipFootprintLayer == nullptr) _com_issue_error(E_POINTER);
  return m_ipFootprintLayer->Draw(drawPhase, pDisplay, pTrackCancel);
}

// ---------------------------------------------------------------------------
// Queries

CComBSTR OXDtedLayer::SetDefinitionQuery() {
  const CComBSTR bsQuery = GetDefinitionQuery();
  // The comparison must precede the assignment, because bChanged still decides at the end whether
  // the raster layer gets the query.
  const bool bChanged = !OXSameText(bsQuery, m_bsCurrentDefinitionQuery);
  if (bChanged) m_bsCurrentDefinitionQuery = bsQuery;

  if (m_ipFootprintLayer == nullptr) _com_issue_error(E_POINTER);
  IFeatureLayerDefinitionPtr ipFootprintDefinition = OXRequire<IFeatureLayerDefinition>(m_ipFootprintLayer);
  // The footprint expression is set on each call, since the display mode can change while the
  // query stays the same. None matches no rows, Selected shows the cells the rasters use, and All
  // lifts the filter with an empty expression. An unknown mode leaves the previous expression
  // standing.
  switch (m_eDisplayWireframe) {
    case veskWireframeDisplayNone: ipFootprintDefinition->put_DefinitionExpression(CComBSTR(c_szNoWireframe)); break;
    case veskWireframeDisplaySelected: ipFootprintDefinition->put_DefinitionExpression(bsQuery); break;
    case veskWireframeDisplayAll: ipFootprintDefinition->put_DefinitionExpression(CComBSTR(L"")); break;
    default: break;
  }
  // The raster layer is touched only when the text differs from the one last applied. Code that
  // sets another expression on that layer must therefore empty m_bsCurrentDefinitionQuery, as
  // SetupCatalog does.
  if (bChanged) OXRequire<IFeatureLayerDefinition>(m_pRawAggregatedLayer)->put_DefinitionExpression(bsQuery);
  return bsQuery;
}

void OXDtedLayer::EnsureLowestDtedLevelVisible() {
  // Switches all datasets off, then the first name in text order on. With "DTED Level 0", "DTED
  // Level 1" and "DTED Level 2", level 0 alone stays in use. Text order equals level order for
  // single digits only: "DTED Level 10" would sort before "DTED Level 2".
  std::vector<std::wstring> names;
  for (auto& entry : m_Datasets) {
    entry.second = VARIANT_FALSE;
    names.push_back(entry.first);
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  m_Datasets[names.front()] = VARIANT_TRUE;
}

// ---------------------------------------------------------------------------
// Rendering

IRasterRendererPtr OXDtedLayer::StretchedRenderer() {
  IArrayPtr ipRenderers;
  OXRequire<IGdbRasterCatalogLayer>(m_pRawAggregatedLayer)->get_Renderers(&ipRenderers);
  if (ipRenderers == nullptr) return nullptr;
  LONG lCount = 0;
  ipRenderers->get_Count(&lCount);
  for (LONG i = 0; i < lCount; ++i) {
    IUnknownPtr ipElement;
    ipRenderers->get_Element(i, &ipElement);
    IRasterRendererPtr ipRenderer = OXQuery<IRasterRenderer>(ipElement);
    if (ipRenderer == nullptr) continue;
    // The test is for the interface, not for a class, and the first match wins. SetRenderer,
    // ResetRenderer and the code that saves the default ramp all come through here, so they work
    // on the same renderer.
    if (OXQuery<IRasterStretchColorRampRenderer>(ipRenderer) != nullptr) return ipRenderer;
  }
  return nullptr;
}

IMultiPartColorRampPtr OXDtedLayer::CreateDTEDColorRamp() {
  IMultiPartColorRampPtr ipMultiPart = OXCreate<IMultiPartColorRamp>(CLSID_MultiPartColorRamp);
  IAlgorithmicColorRampPtr ipPart = OXCreate<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
  IRgbColorPtr ipFrom = OXCreate<IRgbColor>(CLSID_RgbColor);
  IRgbColorPtr ipTo = OXCreate<IRgbColor>(CLSID_RgbColor);
  for (const RampPart& part : c_DtedRamp) {
    ipFrom->put_RGB(part.from);
    ipTo->put_RGB(part.to);
    ipPart->put_FromColor(OXRequire<IColor>(ipFrom));
    ipPart->put_ToColor(OXRequire<IColor>(ipTo));
    ipPart->put_Algorithm(part.algorithm);
    ipPart->put_Size(c_nRampPartSize);
    VARIANT_BOOL vbBuilt = VARIANT_FALSE;
    // CreateRamp computes the colours from the ends, algorithm and size set above, so it must
    // follow them and precede AddRamp.
    ipPart->CreateRamp(&vbBuilt);
    // The multi-part ramp keeps a copy, so the next part may reuse ipPart.
    ipMultiPart->AddRamp(OXRequire<IColorRamp>(ipPart));
  }
  return ipMultiPart;
}

void OXDtedLayer::SetRenderer(ITable* pTable, IColorRampPtr ipInputColorRamp, ISpatialFilterPtr ipFilter) {
  if (pTable == nullptr) return;
  IRasterRendererPtr ipRenderer = StretchedRenderer();
  if (ipRenderer == nullptr) return;

  // The loop widens this range cell by cell: cells of 120 to 900 and -5 to 450 end as -5 to 900.
  double dMin = c_dMinSentinel, dMax = c_dMaxSentinel;
  ICursorPtr ipCursor;
  pTable->Search(OXQuery<IQueryFilter>(ipFilter), VARIANT_FALSE, &ipCursor);
  IRowPtr ipRow;
  // NextRow reports the end with S_FALSE, which SUCCEEDED would accept, hence the comparison with
  // S_OK.
  while (ipCursor != nullptr && ipCursor->NextRow(&ipRow) == S_OK && ipRow != nullptr) {
    LONG lOid = 0;
    ipRow->get_OID(&lOid);
    double dCellMin = 0, dCellMax = 0;
    // A cached cell spares opening its raster dataset again on each redraw. Rows skipped below,
    // for want of a band or statistics, are not cached and are tried again at the next draw.
    m_OID2MinMaxIter = m_OIDToMinMax.find(lOid);
    if (m_OID2MinMaxIter != m_OIDToMinMax.end()) {
      dCellMin = m_OID2MinMaxIter->second.first;
      dCellMax = m_OID2MinMaxIter->second.second;
    } else {
      IRasterCatalogItemPtr ipItem = OXQuery<IRasterCatalogItem>(ipRow);
      if (ipItem == nullptr) continue;
      IRasterDatasetPtr ipDataset;
      ipItem->get_RasterDataset(&ipDataset);
      IRasterBandCollectionPtr ipBands = OXQuery<IRasterBandCollection>(ipDataset);
      if (ipBands == nullptr) continue;
      IRasterBandPtr ipBand;
      ipBands->Item(0, &ipBand);
      if (ipBand == nullptr) continue;
      VARIANT_BOOL vbHas = VARIANT_FALSE;
      ipBand->HasStatistics(&vbHas);
      IRasterStatisticsPtr ipStatistics;
      if (vbHas != VARIANT_FALSE) ipBand->get_Statistics(&ipStatistics);
      if (ipStatistics == nullptr) continue;
      ipStatistics->get_Maximum(&dCellMax);
      ipStatistics->get_Minimum(&dCellMin);
      m_OIDToMinMax[lOid] = std::make_pair(dCellMin, dCellMax);
    }
    if (dCellMax > dMax) dMax = dCellMax;
    if (dCellMin < dMin) dMin = dCellMin;
  }
  // Exact comparison of doubles works here because an untouched sentinel was assigned, never
  // calculated. The two ends fall back separately.
  if (dMin == c_dMinSentinel) dMin = c_dMinFallback;
  if (dMax == c_dMaxSentinel) dMax = c_dMaxFallback;

  IColorRampPtr ipRamp = ipInputColorRamp;
  if (ipRamp == nullptr) ipRamp = OXRequire<IColorRamp>(CreateDTEDColorRamp());
  IRasterRendererColorRampPtr ipRampView = OXRequire<IRasterRendererColorRamp>(ipRenderer);
  IRasterStretch2Ptr ipStretch = OXRequire<IRasterStretch2>(ipRenderer);
  IRasterStretchMinMaxPtr ipMinMax = OXRequire<IRasterStretchMinMax>(ipRenderer);
  ipRampView->put_ColorRamp(ipRamp);
  ipRampView->put_ColorScheme(CComBSTR(c_szColorScheme));
  ipStretch->put_StretchType(c_lStretchType);
  ipStretch->put_StretchStatsType(2);
  // The custom range replaces the renderer's own one, so this switch and both bounds belong
  // together. ResetRenderer turns the switch off again.
  ipMinMax->put_UseCustomStretchMinMax(VARIANT_TRUE);
  ipMinMax->put_CustomStretchMax(dMax);
  ipMinMax->put_CustomStretchMin(dMin);
  // Update comes last so that the renderer takes up all the settings made above at once.
  ipRenderer->Update();
}

void OXDtedLayer::ResetRenderer(IColorRampPtr ipInputColorRamp) {
  IRasterRendererPtr ipRenderer = StretchedRenderer();
  if (ipRenderer == nullptr) return;
  IRasterRendererColorRampPtr ipRampView = OXRequire<IRasterRendererColorRamp>(ipRenderer);
  IRasterStretch2Ptr ipStretch = OXRequire<IRasterStretch2>(ipRenderer);
  ipRampView->put_ColorRamp(ipInputColorRamp);
  ipRampView->put_ColorScheme(CComBSTR(c_szColorScheme));
  ipStretch->put_StretchType(c_lStretchType);
  ipStretch->put_StretchStatsType(1);
  // Only the switch is cleared. The old bounds may stay in the renderer, as SetRenderer writes
  // both anew whenever it turns the switch on.
  OXRequire<IRasterStretchMinMax>(ipRenderer)->put_UseCustomStretchMinMax(VARIANT_FALSE);
  ipRenderer->Update();
}

STDMETHODIMP OXDtedLayer::put_UseUniformRenderer(VARIANT_BOOL vbUseUniform) {
  // This return also protects the saved ramp: after a draw the renderer carries the DTED ramp, and
  // a repeated VARIANT_TRUE would save that one as the default.
  if (vbUseUniform == m_bUseUniformRenderer) return S_OK;
  m_bUseUniformRenderer = vbUseUniform;
  return OXGuarded([&] {
    // Switching on merely saves a clone of the present ramp; the uniform stretch follows at the
    // next geography draw, when the visible extent is known. Switching off puts the saved ramp
    // back at once.
    if (vbUseUniform != VARIANT_FALSE) {
      IRasterRendererPtr ipRenderer = StretchedRenderer();
      if (ipRenderer == nullptr) return S_OK;
      IColorRampPtr ipRamp;
      const HRESULT hr = OXRequire<IRasterRendererColorRamp>(ipRenderer)->get_ColorRamp(&ipRamp);
      m_ipDefaultColorRamp = OXQuery<IColorRamp>(GetClonedPtrFnc(ipRamp));
      return hr;
    }
    ResetRenderer(m_ipDefaultColorRamp);
    return S_OK;
  });
}

void OXDtedLayer::SetupWireframeRenderer() {
  m_ipRenderer = nullptr;
  m_ipRenderer = OXCreate<IFeatureRenderer>(CLSID_UniqueValueRenderer);
  IUniqueValueRendererPtr ipUniqueValues = OXRequire<IUniqueValueRenderer>(m_ipRenderer);
  ipUniqueValues->put_FieldCount(1);
  ipUniqueValues->put_Field(0, CComBSTR(c_szDtedType));
  for (int n = 0; n < static_cast<int>(std::size(WireframeColors)); ++n) {
    wchar_t szLabel[szDtedTypeLen] = {};
    // For n = 3 this gives "DTED Level 3". The text is the value matched against DTED_TYPE, so the
    // format must agree with what the catalog stores, or the cell falls to the default symbol.
    std::swprintf(szLabel, szDtedTypeLen, c_szDtedTypeFormat, n);
    const CComBSTR bsLabel(szLabel);
    ipUniqueValues->AddValue(bsLabel, bsLabel, HollowFill(WireframeColors[n]));
  }
  ipUniqueValues->putref_DefaultSymbol(HollowFill(c_lDefaultFootprintColor));
  CComBSTR bsDefaultLabel;
  bsDefaultLabel.LoadString(IDS_RASTER_WIREFRAME_DEFAULT_LABEL);
  ipUniqueValues->put_DefaultLabel(bsDefaultLabel);
  // Without this, cells whose DTED_TYPE is none of the listed levels would get no outline.
  ipUniqueValues->put_UseDefaultSymbol(VARIANT_TRUE);
}
