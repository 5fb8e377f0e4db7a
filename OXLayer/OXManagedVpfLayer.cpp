// OXManagedVpfLayer: coverage list from the names of the products' feature
// classes, the layer tree over them, and drawing.
#include "OXManagedVpfLayer.h"

#include <algorithm>
#include <cwctype>
#include <set>

#include "VpfProducts.h"

using namespace vpflayer;

namespace {

// Length passed to Cut for the keys of m_Level3Layers, while szNameLen is the one for the layer
// names a user sees.
constexpr size_t szFullDBLen = 1000;
constexpr size_t szNameLen = 100;

// The product feature datasets the importing tool writes, by PRODUCT value.
struct ProductDataset {
  const wchar_t* szProduct;
  const wchar_t* szDataset;
};
// The table is read both ways: ReadCoverageInfo goes from a catalog's PRODUCT value to the feature
// dataset to open, and putref_FeatureDataset goes from a dataset's name back to the product. A
// product without a row here gets no coverages.
constexpr ProductDataset c_productDatasets[] = {
    {L"VMAP$VMAP Level 0", L"vmaplv0"}, {L"VMAP$VMAP Level 1", L"vmaplv1"}, {L"VMAP$VMAP Level 2", L"vmaplv2"},
    {L"VMAP$UVMAP", L"UVMap"},          {L"DNC$DNC Approach", L"DNCA"},     {L"DNC$DNC Coastal", L"DNCC"},
    {L"DNC$DNC General", L"DNCG"},      {L"DNC$DNC Harbor", L"DNCH"},
};

// The comparison is exact, case included, because the text comes from the catalog's PRODUCT
// column. An unknown product gives nullptr, which ReadCoverageInfo takes as a reason to skip it.
const wchar_t* DatasetOfProduct(const std::wstring& sProduct) {
  for (const auto& row : c_productDatasets)
    if (sProduct == row.szProduct) return row.szDataset;
  return nullptr;
}

// Works on its own copy, so the caller's string keeps its case. The name tests below all compare
// text folded this way.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// The product a dataset name stands for, without regard to case; empty when none.
std::wstring ProductOfDataset(const std::wstring& sDataset) {
  // Both sides are folded, so "uvmap" and "UVMap" both give "VMAP$UVMAP".
  for (const auto& row : c_productDatasets)
    if (Lower(sDataset) == Lower(row.szDataset)) return row.szProduct;
  return std::wstring();
}

bool Contains(const std::wstring& s, const wchar_t* part) { return s.find(part) != std::wstring::npos; }

// The product a class name's first part names, or empty.
std::wstring DetectProduct(const std::wstring& sFirstPart) {
  const std::wstring s = Lower(sFirstPart);
  // "uvmap" contains "vmap", so it has to be tested first; otherwise such a class would be taken
  // for VMAP Level 2.
  if (Contains(s, L"uvmap")) return L"VMAP$UVMAP";
  if (Contains(s, L"vmap")) {
    // The digit may stand anywhere in the part, and 1 is looked for before 0: "vmaplv1" gives
    // Level 1, "vmaplv0" Level 0, and a name with neither digit falls to Level 2.
    if (Contains(s, L"1")) return L"VMAP$VMAP Level 1";
    if (Contains(s, L"0")) return L"VMAP$VMAP Level 0";
    return L"VMAP$VMAP Level 2";
  }
  // A DNC name needs its fourth letter to be placed. Plain "dnc" matches none of the four and ends
  // as empty, so the caller falls back on the catalog's product.
  if (Contains(s, L"dnc")) {
    if (Contains(s, L"dnca")) return L"DNC$DNC Approach";
    if (Contains(s, L"dncc")) return L"DNC$DNC Coastal";
    if (Contains(s, L"dncg")) return L"DNC$DNC General";
    if (Contains(s, L"dnch")) return L"DNC$DNC Harbor";
  }
  return std::wstring();
}

// The "_"-separated parts of a class name: first, coverage, class.
void SplitName(const std::wstring& sName, std::wstring* pFirst, std::wstring* pCoverage, std::wstring* pClass) {
  // "vmaplv0_bnd_polbnda" splits into "vmaplv0", "bnd" and "polbnda". Text after a third
  // underscore is dropped, and a name without an underscore goes whole into the first part.
  const size_t first = sName.find(L'_');
  *pFirst = sName.substr(0, first);
  // Cleared before the early returns, so a short name leaves empty parts and not what the strings
  // held before.
  pCoverage->clear();
  pClass->clear();
  if (first == std::wstring::npos) return;
  const size_t second = sName.find(L'_', first + 1);
  *pCoverage = sName.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
  if (second == std::wstring::npos) return;
  const size_t third = sName.find(L'_', second + 1);
  *pClass = sName.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
}

// The product name a product group key draws with: the key itself when the
// scale table knows it, else the VMAP level its text names.
std::wstring DrawingProductName(const std::wstring& sKey) {
  if (FindVpfProduct(sKey.c_str(), true)) return sKey;
  const std::wstring s = Lower(sKey);
  if (Contains(s, L"uvmap")) return L"VMAP$UVMAP";
  if (!Contains(s, L"vmap")) return std::wstring();
  // Uses the same order of digits as DetectProduct, so a key such as "vmaplv1" draws with the
  // scales of "VMAP$VMAP Level 1". A key without "vmap" has already left with an empty name, which
  // makes Draw keep the group's own scales.
  return std::wstring(L"VMAP$VMAP Level ") + (Contains(s, L"1") ? L"1" : Contains(s, L"0") ? L"0" : L"2");
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding and the coverage list

STDMETHODIMP CoOXManagedVpfLayer::putref_FeatureDataset(IFeatureDataset* pDataset) {
  // Stored ahead of the checks, so the member changes even when the call then answers E_POINTER.
  m_FeatureDataset = pDataset;
  if (m_ipFootprintLayer == nullptr || m_pInnerUnk == nullptr) return E_POINTER;
  try {
    ILayerPtr ipFootprint = OXRequire<ILayer>(m_ipFootprintLayer);
    ipFootprint->put_Name(Bstr(FootprintName()));
    IGroupLayerPtr ipInner = Inner<IGroupLayer>();
    AddLayerToGroup(ipInner, ipFootprint);
    ipInner->put_Expanded(VARIANT_FALSE);
    // A null dataset is turned away at this point, after the footprint layer has its name and its
    // place in the inner group.
    if (pDataset == nullptr) return E_POINTER;
    // A name that differs from the default was chosen by someone and is kept; the dataset's name
    // replaces just the default.
    if (Text(m_bstrLayerName) == DefaultName()) {
      CComBSTR bsName;
      Check(OXRequire<IDataset>(pDataset)->get_Name(&bsName));
      put_Name(bsName);
    }
    Initialize(pDataset);
    CComBSTR bsDataset;
    OXRequire<IDataset>(pDataset)->get_Name(&bsDataset);
    // Rewrites the dataset list that Initialize works on, and sets up the wireframe renderer
    // again, so it stands after Initialize and before the renderer is handed to the footprint
    // layer.
    MapDatasetsToProducts(ProductOfDataset(Text(bsDataset)));
    // The result is held back so that the coverages are read even when the renderer is refused. A
    // failure raised while reading them goes to the handler below and replaces this one.
    const HRESULT hr = OXRequire<IGeoFeatureLayer>(m_ipFootprintLayer)->putref_Renderer(m_ipRenderer);
    ReadCoverageInfo();
    return hr;
  } catch (const _com_error& e) {
    // Exceptions must not cross the COM boundary, so the raised error becomes the method's
    // HRESULT.
    return e.Error();
  }
}

// The dataset list of a feature dataset names its first class's prefix
// ("VMAP$vmaplv0"); the catalog, the product groups and the footprints know
// the product ("VMAP$VMAP Level 0"), which the feature dataset's name gives.
void CoOXManagedVpfLayer::MapDatasetsToProducts(const std::wstring& sProduct) {
  // A dataset name outside the product table gives an empty product, and the list then keeps the
  // names it has.
  if (sProduct.empty() || m_Datasets.empty()) return;
  VARIANT_BOOL vbUse = VARIANT_TRUE;
  for (const auto& entry : m_Datasets) {
    // The new single entry inherits the in-use flag of the old list; with several old entries, the
    // last in key order decides. The old names also leave the renderer values, or they would stay
    // there beside the product that replaces them.
    vbUse = entry.second;
    m_sRendererValues.erase(entry.first);
  }
  m_Datasets.clear();
  m_Datasets[sProduct] = vbUse;
  m_sRendererValues.insert(sProduct);
  m_OXDatasets.assign(1, sProduct);
  // Runs last because the renderer values have just changed.
  SetupWireframeRenderer();
}

// Works in two passes: it first gathers the distinct products of the catalog's rows, then opens
// each known product's feature dataset and derives coverages from its class names. Along the way
// it fills the two product maps that AddLayers needs to find the classes again.
void CoOXManagedVpfLayer::ReadCoverageInfo() {
  IFeatureClassPtr ipCatalog;
  get_FeatureClass(&ipCatalog);
  if (ipCatalog == nullptr) _com_issue_error(E_POINTER);
  IWorkspacePtr ipWorkspace;
  Check(OXRequire<IDataset>(ipCatalog)->get_Workspace(&ipWorkspace));

  LONG iProduct = -1;
  ipCatalog->FindField(CComBSTR(L"PRODUCT"), &iProduct);
  IFeatureCursorPtr ipCursor;
  ipCatalog->Search(nullptr, VARIANT_TRUE, &ipCursor);
  if (ipCursor == nullptr) _com_issue_error(E_POINTER);
  // A set, since many catalog rows share one product and its feature dataset should be opened
  // once.
  std::set<std::wstring> products;
  IFeaturePtr ipFeature;
  while (ipCursor->NextFeature(&ipFeature) == S_OK && ipFeature != nullptr) {
    CComVariant value;
    // Without a PRODUCT column the index stays below zero and the value stays empty, so the rows
    // add the text of an empty value.
    if (iProduct >= 0) ipFeature->get_Value(iProduct, &value);
    products.insert(ValueText(value));
    ipFeature = nullptr;
  }

  std::map<std::wstring, VpfCoverageInfo> read;
  std::set<std::wstring> namedPrefix;
  for (const std::wstring& sCatalogProduct : products) {
    const wchar_t* szDataset = DatasetOfProduct(sCatalogProduct);
    if (szDataset == nullptr) continue;
    m_FeatureDataset = nullptr;
    IFeatureWorkspacePtr ipFeatureWorkspace = OXRequire<IFeatureWorkspace>(ipWorkspace);
    ipFeatureWorkspace->OpenFeatureDataset(CComBSTR(szDataset), &m_FeatureDataset);
    // A known product whose feature dataset can't be opened ends the whole read, before
    // TakeCoverages is reached. A dataset that merely gives no list of subsets is passed over.
    if (m_FeatureDataset == nullptr) _com_issue_error(E_POINTER);
    IEnumDatasetPtr ipSubsets;
    OXRequire<IDataset>(m_FeatureDataset)->get_Subsets(&ipSubsets);
    if (ipSubsets == nullptr) continue;
    IDatasetPtr ipSubset;
    while (ipSubsets->Next(&ipSubset) == S_OK && ipSubset != nullptr) {
      CComBSTR bsName;
      ipSubset->get_Name(&bsName);
      ipSubset = nullptr;
      std::wstring sFirst, sCoverage, sClass;
      SplitName(Text(bsName), &sFirst, &sCoverage, &sClass);
      // A class whose name names no product belongs to the product whose
      // feature dataset holds it.
      const std::wstring sNamed = DetectProduct(sFirst);
      const std::wstring sProduct = sNamed.empty() ? sCatalogProduct : sNamed;
      // The prefix is taken from a class whose name names the product, so a
      // stray class does not hide the product's others.
      if (!m_ProductCatalogs.count(sCatalogProduct) ||
          (sNamed == sCatalogProduct && !namedPrefix.count(sCatalogProduct))) {
        // If the first class is "misc_a_b", the prefix starts as "misc"; a later
        // "vmaplv0_bnd_polbnda" under VMAP Level 0 replaces it with "vmaplv0". After that
        // namedPrefix holds the product, and later classes leave the prefix alone.
        m_ProductCatalogs[sCatalogProduct] = sFirst;
        m_ProductFeatureDatasets[sCatalogProduct] = m_FeatureDataset;
        if (sNamed == sCatalogProduct) namedPrefix.insert(sCatalogProduct);
      }
      const std::wstring sCode = ProductCode(sProduct);
      MakeProductGroup(sProduct);
      // With code C, coverage "bnd" and class "polbnda" the key is "C$bnd.polbnda" and the
      // description "C$bnd$polbnda". Classes that come to the same key share one entry.
      const std::wstring sKey = sCode + L"$" + sCoverage + L"." + sClass;
      // AddLayers looks the coverage group up by this same "product:coverage" text, so the two
      // must be changed together.
      MakeCoverageGroup(sProduct + L":" + sCoverage, sCoverage);
      VpfCoverageInfo info;
      info.bsKey = Bstr(sKey);
      info.bsDesc = Bstr(sCode + L"$" + sCoverage + L"$" + sClass);
      read[sKey] = info;
    }
  }
  // Handed over in one go, after all products have been read.
  TakeCoverages(read);
}

// ---------------------------------------------------------------------------
// The layer tree

void CoOXManagedVpfLayer::AddLayers() {
  // Empties the product groups before they are filled again from the present selection. The class
  // layers themselves are kept in m_Level3Layers and used again unless the refresh flag asks for
  // new ones.
  for (auto& entry : m_Level1Layers) ClearLayers(entry.second);
  if (m_bMustRefreshLevel3s) m_Level3Layers.clear();
  IGroupLayerPtr ipInner = Inner<IGroupLayer>();
  for (const SelectedCoverage& selected : SelectedCoverages()) {
    auto dataset = m_ProductFeatureDatasets.find(selected.sProduct);
    // A selected product without an opened feature dataset stops the build with an error, unlike a
    // missing class further down, which is skipped.
    if (dataset == m_ProductFeatureDatasets.end() || dataset->second == nullptr) _com_issue_error(E_POINTER);
    IDatasetPtr ipDataset = OXRequire<IDataset>(dataset->second);
    IEnumDatasetPtr ipSubsets;
    ipDataset->get_Subsets(&ipSubsets);
    if (ipSubsets == nullptr) _com_issue_error(E_POINTER);
    auto prefix = m_ProductCatalogs.find(selected.sProduct);
    const std::wstring sPrefix = prefix == m_ProductCatalogs.end() ? std::wstring() : prefix->second;
    // Puts together again what SplitName took apart: prefix "vmaplv0", coverage "bnd" and class
    // "polbnda" give "vmaplv0_bnd_polbnda". The name is then compared exactly, case included.
    const std::wstring sClassName = sPrefix + L"_" + selected.sCoverage + L"_" + selected.sFeatCls;
    IDatasetPtr ipFound, ipSubset;
    while (ipFound == nullptr && ipSubsets->Next(&ipSubset) == S_OK && ipSubset != nullptr) {
      CComBSTR bsName;
      ipSubset->get_Name(&bsName);
      if (Text(bsName) == sClassName) ipFound = ipSubset;
      ipSubset = nullptr;
    }
    if (ipFound == nullptr) continue;
    // Called for its check alone: a dataset that is no table raises E_POINTER here, before a layer
    // is made for it.
    OXRequire<ITable>(ipFound);
    CComBSTR bsDataset;
    ipDataset->get_Name(&bsDataset);
    // One layer per feature dataset, prefix, coverage, class and product.
    const std::wstring sFullKey =
        Cut(Text(bsDataset) + L" " + sPrefix + L":" + selected.sRest + L" " + selected.sProduct, szFullDBLen);
    // A layer made by an earlier call is reused, so what has been set on it since is not lost when
    // the tree is rebuilt.
    if (!m_Level3Layers.count(sFullKey)) {
      IFeatureLayerPtr ipFeatureLayer = OXCreate<IFeatureLayer>(CLSID_FeatureLayer);
      ipFeatureLayer->putref_FeatureClass(OXQuery<IFeatureClass>(ipFound));
      ILayerPtr ipLayer = OXRequire<ILayer>(ipFeatureLayer);
      ipLayer->put_Name(Bstr(Cut(selected.sTail + L" [" + sPrefix + L"]", szNameLen)));
      // Set when the layer is made; a layer taken from the map keeps the visibility it has.
      ipLayer->put_Visible(m_bDisplayData);
      m_Level3Layers[sFullKey] = ipLayer;
    }
    auto product = m_Level1Layers.find(selected.sProduct);
    auto group = m_Level2Layers.find(selected.sProduct + L":" + selected.sCoverage);
    ILayerPtr ipProduct = product == m_Level1Layers.end() ? nullptr : product->second;
    ILayerPtr ipGroup = group == m_Level2Layers.end() ? nullptr : group->second;
    // Joins the tree from the top down: product group into the inner group, coverage group into
    // the product group, class layer into the coverage group.
    AddLayerToGroup(ipInner, ipProduct);
    AddLayerToGroup(OXQuery<IGroupLayer>(ipProduct), ipGroup);
    AddLayerToGroup(OXQuery<IGroupLayer>(ipGroup), m_Level3Layers[sFullKey]);
  }
}

// ---------------------------------------------------------------------------
// Drawing

STDMETHODIMP CoOXManagedVpfLayer::Draw(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  // A hidden layer draws nothing and counts as success.
  if (m_vbVisible == 0) return S_OK;
  try {
    if (m_ipFootprintLayer == nullptr) return E_POINTER;
    // Failures are reported; what was drawn does not make a failure.
    HRESULT hrDraw = SetFootprintExpression();
    // Other success codes are flattened to S_OK, so that hrDraw holds either S_OK or the first
    // failure.
    if (SUCCEEDED(hrDraw)) hrDraw = S_OK;
    for (auto& entry : m_Level1Layers) {
      if (entry.second == nullptr) continue;
      if (m_bUseScaleDep == VARIANT_TRUE) {
        double dMax = 0, dMin = 0;
        // The group's present scales are the starting values, so a product without a row in the
        // scale table gets its own limits back.
        entry.second->get_MaximumScale(&dMax);
        entry.second->get_MinimumScale(&dMin);
        const std::wstring sName = DrawingProductName(entry.first);
        if (const PRODUCT* pRow = sName.empty() ? nullptr : FindVpfProduct(sName.c_str(), true)) {
          dMax = pRow->dProdMaxScale;
          dMin = pRow->dProdMinScale;
        }
        entry.second->put_MinimumScale(dMin);
        const HRESULT hr = entry.second->put_MaximumScale(dMax);
        if (FAILED(hr) && SUCCEEDED(hrDraw)) hrDraw = hr;
      } else {
        // Zeroes both limits, so those set by an earlier draw with scale dependency don't linger.
        entry.second->put_MaximumScale(0);
        entry.second->put_MinimumScale(0);
      }
    }
    if (m_pInnerUnk == nullptr) return E_POINTER;
    // Drawing goes on even after a failure above. That earlier failure is still the one reported,
    // ahead of any from the draw.
    const HRESULT hrLayers = DrawLayers(Inner<ILayer>(), drawPhase, pDisplay, pTrackCancel);
    return FAILED(hrDraw) ? hrDraw : hrLayers;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// Recurses through the groups itself instead of calling the inner group's Draw, which lets it
// check scale and cancellation at each group and gather failures.
HRESULT CoOXManagedVpfLayer::DrawLayers(ILayerPtr ipLayer, veskDrawPhase drawPhase, IDisplay* pDisplay,
                                        ITrackCancel* pTrackCancel) {
  if (ipLayer == nullptr) return S_OK;
  ICompositeLayerPtr ipComposite = OXQuery<ICompositeLayer>(ipLayer);
  VARIANT_BOOL vbVisible = VARIANT_FALSE;
  ipLayer->get_Visible(&vbVisible);
  // Tested before the children are reached, so a hidden group hides everything below it.
  if (vbVisible == 0) return S_OK;
  if (ipComposite == nullptr) {
    // A single layer is drawn without a scale test here; the test below covers groups.
    const HRESULT hr = ipLayer->Draw(drawPhase, pDisplay, pTrackCancel);
    return FAILED(hr) ? hr : S_OK;
  }
  if (pDisplay == nullptr) return E_POINTER;
  IDisplayTransformationPtr ipTransformation;
  pDisplay->get_DisplayTransformation(&ipTransformation);
  if (ipTransformation == nullptr) return E_POINTER;
  double dScale = 0, dMin = 0, dMax = 0;
  ipTransformation->get_ScaleRatio(&dScale);
  ipLayer->get_MinimumScale(&dMin);
  ipLayer->get_MaximumScale(&dMax);
  // A group out of range is left out with all its children, and that is no failure.
  if (!Admits(dMin, dMax, dScale)) return S_OK;
  HRESULT hrFirst = S_OK;
  LONG nCount = 0;
  ipComposite->get_Count(&nCount);
  for (LONG i = 0; i < nCount; ++i) {
    // A cancelled draw stops between children and answers with what was found so far, so
    // cancelling is not itself an error.
    if (!KeepGoing(pTrackCancel)) break;
    ILayerPtr ipChild;
    ipComposite->get_Layer(i, &ipChild);
    const HRESULT hr = DrawLayers(ipChild, drawPhase, pDisplay, pTrackCancel);
    // The remaining children are still drawn after one fails; the first failure is kept for the
    // caller.
    if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = hr;
  }
  return hrFirst;
}
