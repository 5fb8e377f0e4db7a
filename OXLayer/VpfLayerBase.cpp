// The shared part of the VPF layers.
#include "VpfLayerBase.h"

#include <cwctype>

#include "VpfProducts.h"
#include "resource.h"

using namespace vpflayer;

namespace vpflayer {

// The stored length is used rather than a search for the end, so text with a zero character inside
// is kept whole. A null BSTR gives empty text.
std::wstring Text(BSTR bs) { return bs ? std::wstring(bs, SysStringLen(bs)) : std::wstring(); }

// The length is passed along for the same reason as in Text.
CComBSTR Bstr(const std::wstring& s) { return CComBSTR(static_cast<int>(s.size()), s.data()); }

// A null, or a value with no text form, gives empty text instead of an error.
std::wstring ValueText(const VARIANT& value) {
  CComVariant text;
  if (FAILED(text.ChangeType(VT_BSTR, &value)) || text.vt != VT_BSTR) return std::wstring();
  return Text(text.bstrVal);
}

// "A$B" gives "A"; text without a dollar is returned whole.
std::wstring ProductCode(const std::wstring& sProduct) {
  const size_t dollar = sProduct.find(L'$');
  return dollar == std::wstring::npos ? sProduct : sProduct.substr(0, dollar);
}

// The counterpart of ProductCode: "A$B" gives "B". Both split at the first dollar, so "A$B$C"
// gives "A" and "B$C".
std::wstring ProductType(const std::wstring& sProduct) {
  const size_t dollar = sProduct.find(L'$');
  return dollar == std::wstring::npos ? sProduct : sProduct.substr(dollar + 1);
}

// A quote inside the text is doubled, so that it does not end the literal: a'b becomes 'a''b'.
std::wstring SqlLiteral(const std::wstring& s) {
  std::wstring sLiteral = L"'";
  for (wchar_t c : s) {
    sLiteral += c;
    if (c == L'\'') sLiteral += c;
  }
  return sLiteral + L"'";
}

// Scales are denominators, so the minimum scale is the larger number; zero lifts that limit, and
// both ends are included. With minimum 1000000 and maximum 50000, a scale of 250000 passes and
// 2000000 does not.
bool Admits(double dMinimum, double dMaximum, double dScale) {
  return (dMaximum == 0 || dMaximum <= dScale) && (dMinimum == 0 || dMinimum >= dScale);
}

// Without a tracker the work goes on. The flag starts as true, so a call that does not set it
// counts as permission too.
bool KeepGoing(ITrackCancel* pTrackCancel) {
  if (pTrackCancel == nullptr) return true;
  VARIANT_BOOL vbGo = VARIANT_TRUE;
  pTrackCancel->Continue(&vbGo);
  return vbGo != VARIANT_FALSE;
}

std::wstring Cut(const std::wstring& s, size_t nMax) { return s.size() > nMax ? s.substr(0, nMax) : s; }

// Only failure codes raise; other success codes such as S_FALSE pass through.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

}  // namespace vpflayer

namespace {

// Runs a call on the inner group layer's I, asked afresh: S_OK without an
// inner layer, the failure of the request, or the call's own result.
template <class I, class F>
HRESULT ForwardInner(IUnknown* pInner, F call) {
  // The catch is needed because interface methods call this without a try of their own, and an
  // exception must not cross a COM boundary.
  try {
    return OXForward<I>(IUnknownPtr(pInner), call);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// A string that cannot be loaded leaves bs null, which Text turns into empty text.
std::wstring ResourceText(UINT nID) {
  CComBSTR bs;
  bs.LoadString(nID);
  return Text(bs);
}

// A flag takes two bytes in the stream; ReadShort reads the same width.
HRESULT WriteShort(IStream* pStream, VARIANT_BOOL vb) {
  const int16_t n = vb;
  return WriteAll(pStream, &n, sizeof(n));
}

HRESULT ReadShort(IStream* pStream, VARIANT_BOOL* pvb) {
  int16_t n = 0;
  const HRESULT hr = ReadAll(pStream, &n, sizeof(n));
  // The target is written only on success, so the caller's default survives a failed read.
  if (SUCCEEDED(hr)) *pvb = static_cast<VARIANT_BOOL>(n);
  return hr;
}

// Keeps the first failure of a run of writes.
void Keep(HRESULT* phrFirst, HRESULT hr) {
  if (FAILED(hr) && SUCCEEDED(*phrFirst)) *phrFirst = hr;
}

}  // namespace

// The deriving class supplies its class id and version. The version is what Save writes and also
// the highest one LoadRecord accepts.
CVpfLayerBase::CVpfLayerBase(const CLSID& clsid, int32_t nVersion, VARIANT_BOOL vbUseGeoSym)
    : m_bUseGeoSym(vbUseGeoSym), m_clsid(clsid), m_nVersion(nVersion) {}

CVpfLayerBase::~CVpfLayerBase() {}

std::wstring CVpfLayerBase::DefaultName() const { return ResourceText(IDS_VPF_LAYER_NAME); }

std::wstring CVpfLayerBase::FootprintName() const { return ResourceText(IDS_VPF_FOOTPRINT_NAME); }

HRESULT CVpfLayerBase::ConstructShared() {
  // The group layer is aggregated: with an outer object given, COM allows only IID_IUnknown to be
  // asked for here. The pointer received is the inner object's own unknown, the one through which
  // it can be queried for its interfaces and released.
  if (FAILED(CoCreateInstance(CLSID_GroupLayer, OuterUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&m_pInnerUnk))))
    return E_FAIL;
  const std::wstring sName = DefaultName();
  // Comes after the inner layer is made, so the name reaches it too. As long as this default name
  // stands, putref_FeatureClass replaces it with the catalog's name.
  put_Name(Bstr(sName));
  const HRESULT hrFootprint = m_ipFootprintLayer.CreateInstance(CLSID_FeatureLayer);
  UseDatasetAttributes({L"PRODUCT"});
  GUID guid{};
  CoCreateGuid(&guid);
  wchar_t szGuid[64] = {};
  StringFromGUID2(guid, szGuid, 64);
  const std::wstring sGuid(szGuid);
  // StringFromGUID2 writes 38 characters including the braces; characters 1 to 36 are the bare
  // identifier.
  m_UID = CComBSTR(sGuid.substr(1, 36).c_str());
  return hrFootprint;
}

// The pointer is raw and holds one reference, given back here. Setting it to null makes a second
// call do nothing.
void CVpfLayerBase::ReleaseShared() {
  if (m_pInnerUnk) m_pInnerUnk->Release();
  m_pInnerUnk = nullptr;
}

// COM promises one fixed pointer per object for IUnknown alone; other interface pointers to the
// same object may differ. Two nulls count as the same.
bool CVpfLayerBase::SameObject(IUnknown* a, IUnknown* b) {
  IUnknownPtr ua, ub;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua == ub;
}

// A null group or layer is passed over, which lets AddLayers hand on lookups that found nothing.
// The children are compared by identity, so adding a layer twice leaves one entry.
void CVpfLayerBase::AddLayerToGroup(IGroupLayerPtr ipGroup, ILayerPtr ipLayer) {
  if (ipGroup == nullptr || ipLayer == nullptr) return;
  ICompositeLayerPtr ipComposite = OXRequire<ICompositeLayer>(ipGroup);
  LONG nCount = 0;
  ipComposite->get_Count(&nCount);
  for (LONG i = 0; i < nCount; ++i) {
    ILayerPtr ipChild;
    ipComposite->get_Layer(i, &ipChild);
    if (ipChild != nullptr && SameObject(ipChild, ipLayer)) return;
  }
  ipGroup->Add(ipLayer);
}

// Works from the bottom up; a layer that is no group ends the descent. Clearing the top alone
// would not do: the coverage groups live on in m_Level2Layers and would bring their old children
// back when linked again.
void CVpfLayerBase::ClearLayers(ILayerPtr ipLayer) {
  IGroupLayerPtr ipGroup = OXQuery<IGroupLayer>(ipLayer);
  if (ipGroup == nullptr) return;
  ICompositeLayerPtr ipComposite = OXRequire<ICompositeLayer>(ipGroup);
  LONG nCount = 0;
  ipComposite->get_Count(&nCount);
  for (LONG i = 0; i < nCount; ++i) {
    ILayerPtr ipChild;
    ipComposite->get_Layer(i, &ipChild);
    ClearLayers(ipChild);
  }
  ipGroup->Clear();
}

// Looks at direct children of the inner layer only. Draw asks this to learn whether drawing the
// group already covers the footprints.
bool CVpfLayerBase::FootprintInGroup() {
  if (m_pInnerUnk == nullptr || m_ipFootprintLayer == nullptr) return false;
  ICompositeLayerPtr ipComposite = OXQuery<ICompositeLayer>(m_pInnerUnk);
  if (ipComposite == nullptr) return false;
  LONG nCount = 0;
  ipComposite->get_Count(&nCount);
  for (LONG i = 0; i < nCount; ++i) {
    ILayerPtr ipChild;
    ipComposite->get_Layer(i, &ipChild);
    if (ipChild != nullptr && SameObject(ipChild, m_ipFootprintLayer)) return true;
  }
  return false;
}

HRESULT CVpfLayerBase::SetFootprintExpression() {
  CComBSTR bsQuery = GetDefinitionQuery();
  // A null query and an empty one are kept apart: the queries are the same when both are null, or
  // when both have text and it is equal.
  const bool bSame = (bsQuery.m_str == nullptr && m_bsCurrentDefinitionQuery.m_str == nullptr) ||
                     (bsQuery.m_str != nullptr && m_bsCurrentDefinitionQuery.m_str != nullptr &&
                      Text(bsQuery) == Text(m_bsCurrentDefinitionQuery));
  if (!bSame) m_bsCurrentDefinitionQuery = bsQuery;
  CComBSTR bsExpression;
  switch (m_eDisplayWireframe) {
    // An empty expression would show all footprints, so hiding them takes a clause written to
    // match no product.
    case veskWireframeDisplayNone: bsExpression = L"PRODUCT = 'No Wireframe please'"; break;
    case veskWireframeDisplaySelected: bsExpression = m_bsCurrentDefinitionQuery; break;
    case veskWireframeDisplayAll: bsExpression = L""; break;
    // An unknown mode leaves the expression on the footprint layer as it was.
    default: return S_FALSE;
  }
  IFeatureLayerDefinitionPtr ipDefinition = OXRequire<IFeatureLayerDefinition>(m_ipFootprintLayer);
  return ipDefinition->put_DefinitionExpression(bsExpression);
}

// A group that exists is kept with its children. The key is the full product text, while the name
// shown is the part after the dollar.
void CVpfLayerBase::MakeProductGroup(const std::wstring& sProduct) {
  if (m_Level1Layers.count(sProduct)) return;
  ILayerPtr ipLayer = OXCreate<ILayer>(CLSID_GroupLayer);
  const std::wstring sName = ProductType(sProduct);
  ipLayer->put_Name(Bstr(sName));
  OXRequire<IGroupLayer>(ipLayer)->put_Expanded(VARIANT_FALSE);
  const PRODUCT* pRow = FindVpfProduct(sProduct.c_str(), false);
  // Zero, used when the product table has no matching row, means no limit.
  ipLayer->put_MinimumScale(pRow ? pRow->dProdMinScale : 0);
  ipLayer->put_MaximumScale(pRow ? pRow->dProdMaxScale : 0);
  m_Level1Layers[sProduct] = ipLayer;
}

// The key has the form "product:coverage", which AddLayers builds again to find the group. The
// first description met for a key names it; later ones are ignored.
void CVpfLayerBase::MakeCoverageGroup(const std::wstring& sKey, const std::wstring& sName) {
  if (m_Level2Layers.count(sKey)) return;
  ILayerPtr ipLayer = OXCreate<ILayer>(CLSID_GroupLayer);
  ipLayer->put_Name(Bstr(sName));
  OXRequire<IGroupLayer>(ipLayer)->put_Expanded(VARIANT_FALSE);
  m_Level2Layers[sKey] = ipLayer;
}

// Pairs each dataset switched on with the selected coverages of the same product code. Dataset
// "P$T" with key "P$C.F" and description "P$Roads$Main" gives coverage "C", class "F", rest "C.F"
// and tail "Main".
std::vector<CVpfLayerBase::SelectedCoverage> CVpfLayerBase::SelectedCoverages() const {
  std::vector<SelectedCoverage> selected;
  const size_t nCoverages = m_Coverages.size();
  for (const auto& dataset : m_Datasets) {
    if (dataset.second == 0) continue;
    const std::wstring& sProduct = dataset.first;
    const size_t dollar = sProduct.find(L'$');
    const std::wstring sCode = dollar == std::wstring::npos ? std::wstring() : sProduct.substr(0, dollar);
    for (size_t c = 0; c < nCoverages; ++c) {
      const VpfCoverageInfo& info = m_Coverages[c];
      if (info.vbSelected == 0) continue;
      const std::wstring sKey = Text(info.bsKey);
      const size_t keyDollar = sKey.find(L'$');
      if (keyDollar == std::wstring::npos || sKey.substr(0, keyDollar) != sCode) continue;
      SelectedCoverage entry;
      entry.sProduct = sProduct;
      entry.sRest = sKey.substr(keyDollar + 1);
      // The split is at the first dot, so further dots belong to the class name. A key without a
      // dot names no feature class and is skipped.
      const size_t dot = entry.sRest.find(L'.');
      if (dot == std::wstring::npos) continue;
      entry.sCoverage = entry.sRest.substr(0, dot);
      entry.sFeatCls = entry.sRest.substr(dot + 1);
      const std::wstring sDesc = Text(info.bsDesc);
      const size_t lastDollar = sDesc.rfind(L'$');
      entry.sTail = lastDollar == std::wstring::npos ? sDesc : sDesc.substr(lastDollar + 1);
      selected.push_back(entry);
    }
  }
  return selected;
}

// The list follows the map's key order, and the indexes used by get_Coverage and put_ShowCoverage
// follow the list. An index is therefore good only until the coverages are read again.
void CVpfLayerBase::TakeCoverages(const std::map<std::wstring, VpfCoverageInfo>& read) {
  m_Coverages.clear();
  for (const auto& entry : read) m_Coverages.push_back(entry.second);
}

// ---------------------------------------------------------------------------
// IOXVectorLayer

STDMETHODIMP CVpfLayerBase::get_FeatureClass(IFeatureClass** ppCatalog) {
  // The footprint layer is the holder of the catalog; this class keeps no pointer of its own.
  if (m_ipFootprintLayer == nullptr) return E_POINTER;
  return m_ipFootprintLayer->get_FeatureClass(ppCatalog);
}

STDMETHODIMP CVpfLayerBase::putref_FeatureClass(IFeatureClass* pCatalog) {
  if (m_ipFootprintLayer == nullptr) return E_POINTER;
  try {
    // Bound first, because ReadCoverageInfo at the end gets the catalog back through
    // get_FeatureClass. A null catalog is bound as well, but the method then stops with S_FALSE
    // before the lists are read.
    m_ipFootprintLayer->putref_FeatureClass(pCatalog);
    ILayerPtr ipFootprint = OXRequire<ILayer>(m_ipFootprintLayer);
    ipFootprint->put_Cached(VARIANT_TRUE);
    const std::wstring sFootprint = FootprintName();
    ipFootprint->put_Name(Bstr(sFootprint));
    if (m_pInnerUnk == nullptr) return S_FALSE;
    IGroupLayerPtr ipInner = Inner<IGroupLayer>();
    // Once: a layer bound again must not draw its footprints twice.
    AddLayerToGroup(ipInner, ipFootprint);
    ipInner->put_Expanded(VARIANT_FALSE);
    if (pCatalog == nullptr) return S_FALSE;
    // Only the default name gives way to the dataset's name; one set by the user or read from a
    // stream stays.
    if (Text(m_bstrLayerName) == DefaultName()) {
      CComBSTR bsName;
      Check(OXRequire<IDataset>(pCatalog)->get_Name(&bsName));
      put_Name(bsName);
    }
    Initialize(OXRequire<ITable>(pCatalog));
    // The result is kept until the end, so a renderer that is refused does not keep the coverage
    // list from being read.
    const HRESULT hr = OXRequire<IGeoFeatureLayer>(m_ipFootprintLayer)->putref_Renderer(m_ipRenderer);
    ReadCoverageInfo();
    return hr;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP CVpfLayerBase::get_DisplayCoverages(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bDisplayData;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::put_DisplayCoverages(VARIANT_BOOL vb) {
  // Layers that exist are switched at once; those made later take the flag from m_bDisplayData in
  // AddLayers.
  m_bDisplayData = vb;
  for (auto& entry : m_Level3Layers)
    if (entry.second != nullptr) entry.second->put_Visible(vb);
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::get_UseGeoSym(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bUseGeoSym;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::put_UseGeoSym(VARIANT_BOOL vb) {
  // The renderer is chosen when a layer is made, so a change only marks the layers to be made anew
  // at the next rebuild. The mark stays even if the value is set back before then.
  if (vb != m_bUseGeoSym) m_bMustRefreshLevel3s = true;
  m_bUseGeoSym = vb;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::get_UseScaleDep(VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  *pvb = m_bUseScaleDep;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::put_UseScaleDep(VARIANT_BOOL vb) {
  m_bUseScaleDep = vb;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IOXVpfCoverages

STDMETHODIMP CVpfLayerBase::get_CoverageCount(LONG* plCount) {
  if (plCount == nullptr) return E_POINTER;
  *plCount = static_cast<LONG>(m_Coverages.size());
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::get_Coverage(LONG lIndex, BSTR* pbstrCoverage) {
  if (pbstrCoverage == nullptr) return E_POINTER;
  // The negative test comes first, since a negative index cast to size_t would become a huge one.
  // What is returned is the description, not the key.
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_Coverages.size()) return E_INVALIDARG;
  return m_Coverages[static_cast<size_t>(lIndex)].bsDesc.CopyTo(pbstrCoverage);
}

STDMETHODIMP CVpfLayerBase::get_ShowCoverage(LONG lIndex, VARIANT_BOOL* pvbShow) {
  if (pvbShow == nullptr) return E_POINTER;
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_Coverages.size()) return E_INVALIDARG;
  *pvbShow = m_Coverages[static_cast<size_t>(lIndex)].vbSelected;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::put_ShowCoverage(LONG lIndex, VARIANT_BOOL vbShow) {
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_Coverages.size()) return E_INVALIDARG;
  // Only the flag changes here; the tree follows at the next RefreshCoverages.
  m_Coverages[static_cast<size_t>(lIndex)].vbSelected = vbShow;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::RefreshCoverages() {
  try {
    AddLayers();
  } catch (const _com_error& e) {
    return e.Error();
  }
  // Cleared only after AddLayers has succeeded, so a failed rebuild is followed by another full
  // one.
  m_bMustRefreshLevel3s = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// ILayer and IGroupLayer

STDMETHODIMP CVpfLayerBase::get_Name(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  // A name never set is returned as an allocated empty string, which the caller frees like any
  // other.
  if (m_bstrLayerName.m_str == nullptr) {
    *Name = SysAllocString(L"");
    return *Name ? S_OK : E_OUTOFMEMORY;
  }
  return m_bstrLayerName.CopyTo(Name);
}

STDMETHODIMP CVpfLayerBase::put_Name(BSTR Name) {
  // The layer keeps its own copy, so the name is held here even when there is no inner layer to
  // pass it to.
  m_bstrLayerName = Name;
  return ForwardInner<ILayer>(m_pInnerUnk, [&](ILayer* p) { return p->put_Name(Name); });
}

STDMETHODIMP CVpfLayerBase::get_Valid(VARIANT_BOOL* Valid) {
  // The footprint layer is asked, not the inner group, because it is the one bound to the catalog.
  return ForwardInner<ILayer>(m_ipFootprintLayer, [&](ILayer* p) { return p->get_Valid(Valid); });
}

// Defines one method that forwards to the inner layer. Params and Args are passed in parentheses
// so that commas inside them do not split the macro's arguments.
#define OX_VPF_INNER(Itf, Name, Params, Args)                                    \
  STDMETHODIMP CVpfLayerBase::Name Params {                                      \
    return ForwardInner<Itf>(m_pInnerUnk, [&](Itf* p) { return p->Name Args; }); \
  }
OX_VPF_INNER(ILayer, get_AreaOfInterest, (IEnvelope * *AreaOfInterest), (AreaOfInterest))
OX_VPF_INNER(ILayer, get_MinimumScale, (double* MinimumScale), (MinimumScale))
OX_VPF_INNER(ILayer, put_MinimumScale, (double MinimumScale), (MinimumScale))
OX_VPF_INNER(ILayer, get_MaximumScale, (double* MaximumScale), (MaximumScale))
OX_VPF_INNER(ILayer, put_MaximumScale, (double MaximumScale), (MaximumScale))
OX_VPF_INNER(ILayer, get_ShowTips, (VARIANT_BOOL * ShowTips), (ShowTips))
OX_VPF_INNER(ILayer, put_ShowTips, (VARIANT_BOOL ShowTips), (ShowTips))
OX_VPF_INNER(ILayer, get_TipText, (double x, double y, double Tolerance, BSTR* Text), (x, y, Tolerance, Text))
OX_VPF_INNER(ILayer, get_Cached, (VARIANT_BOOL * Cached), (Cached))
OX_VPF_INNER(ILayer, put_Cached, (VARIANT_BOOL Cached), (Cached))
OX_VPF_INNER(ILayer, get_SupportedDrawPhases, (LONG * drawPhases), (drawPhases))
OX_VPF_INNER(ILayer, putref_SpatialReference, (ISpatialReference * SpatialReference), (SpatialReference))
OX_VPF_INNER(IGroupLayer, get_Expanded, (VARIANT_BOOL * Expanded), (Expanded))
OX_VPF_INNER(IGroupLayer, put_Expanded, (VARIANT_BOOL Expanded), (Expanded))
#undef OX_VPF_INNER

STDMETHODIMP CVpfLayerBase::get_Visible(VARIANT_BOOL* Visible) {
  if (Visible == nullptr) return E_POINTER;
  *Visible = m_vbVisible;
  return S_OK;
}

STDMETHODIMP CVpfLayerBase::put_Visible(VARIANT_BOOL Visible) {
  // Not handed to the inner layer: Draw tests this flag before it turns to the inner layer at all.
  m_vbVisible = Visible;
  return S_OK;
}

// The tree is the layer's own: nothing is added or cleared from outside.
STDMETHODIMP CVpfLayerBase::Add(ILayer*) { return E_FAIL; }

STDMETHODIMP CVpfLayerBase::Clear() { return E_FAIL; }

// Only the footprint layer can be deleted, and deleting it makes it anew.
STDMETHODIMP CVpfLayerBase::Delete(ILayer* Layer) {
  if (Layer == nullptr && m_ipFootprintLayer == nullptr) return E_POINTER;
  // A layer other than the footprint layer is left alone and still answered with S_OK.
  if (m_ipFootprintLayer == nullptr || !SameObject(Layer, m_ipFootprintLayer)) return S_OK;
  try {
    IFeatureClassPtr ipCatalog;
    // Fetched before the old layer goes, because the new one has to be bound to the same catalog.
    m_ipFootprintLayer->get_FeatureClass(&ipCatalog);
    IGroupLayerPtr ipInner = m_pInnerUnk ? Inner<IGroupLayer>() : nullptr;
    // The group must give up the old layer first, or it would hold it beside the new one.
    if (ipInner != nullptr) ipInner->Delete(OXRequire<ILayer>(m_ipFootprintLayer));
    m_ipFootprintLayer = nullptr;
    if (FAILED(m_ipFootprintLayer.CreateInstance(CLSID_FeatureLayer)) || m_ipFootprintLayer == nullptr)
      return E_POINTER;
    m_ipFootprintLayer->putref_FeatureClass(ipCatalog);
    const std::wstring sFootprint = FootprintName();
    ILayerPtr ipFootprint = OXRequire<ILayer>(m_ipFootprintLayer);
    ipFootprint->put_Name(Bstr(sFootprint));
    OXRequire<IGeoFeatureLayer>(m_ipFootprintLayer)->putref_Renderer(m_ipRenderer);
    if (ipInner != nullptr) ipInner->Add(ipFootprint);
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// ---------------------------------------------------------------------------
// IPersistStream

STDMETHODIMP CVpfLayerBase::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = m_clsid;
  return S_OK;
}

// Only what the inner group layer counts as a change.
STDMETHODIMP CVpfLayerBase::IsDirty() {
  try {
    return Inner<IPersistStream>()->IsDirty();
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP CVpfLayerBase::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

// The order is version, footprint layer, three flags, wireframe mode, scale flag, name, datasets,
// coverages, identifier. LoadRecord reads by position, so any change here has to be made there
// too, under a new version.
STDMETHODIMP CVpfLayerBase::Save(IStream* pStream, BOOL fClearDirty) {
  if (pStream == nullptr) return E_POINTER;
  try {
    if (FAILED(WriteAll(pStream, &m_nVersion, sizeof(m_nVersion)))) return E_FAIL;
    IObjectStreamPtr ipObjectStream = OXQuery<IObjectStream>(pStream);
    if (ipObjectStream == nullptr) return E_FAIL;
    if (m_ipFootprintLayer == nullptr) return E_POINTER;
    // A write that fails is reported: the host must not take the record for whole.
    HRESULT hrFirst = OXRequire<IPersistStream>(m_ipFootprintLayer)->Save(pStream, fClearDirty);
    const int32_t nMode = m_eDisplayWireframe;
    if (FAILED(WriteShort(pStream, m_bDisplayData)) || FAILED(WriteShort(pStream, m_bUseGeoSym)) ||
        FAILED(WriteShort(pStream, m_vbVisible)) || FAILED(WriteAll(pStream, &nMode, sizeof(nMode))) ||
        FAILED(WriteShort(pStream, m_bUseScaleDep)))
      return E_FAIL;
    // From here a failure does not stop the run: the remaining parts are still written and the
    // first failure is returned.
    Keep(&hrFirst, WritePersistedString(pStream, m_bstrLayerName));
    Keep(&hrFirst, SaveDatasaets(pStream));
    Keep(&hrFirst, SaveCoverages(pStream));
    Keep(&hrFirst, WritePersistedString(pStream, m_UID));
    return FAILED(hrFirst) ? hrFirst : S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP CVpfLayerBase::Load(IStream* pStream) {
  if (pStream == nullptr) return E_POINTER;
  try {
    return LoadRecord(pStream);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT CVpfLayerBase::LoadRecord(IStream* pStream) {
  int32_t nVersion = 0;
  // A record newer than this class is refused, as its layout is not known here.
  if (FAILED(ReadAll(pStream, &nVersion, sizeof(nVersion))) || nVersion > m_nVersion) return E_FAIL;
  if (m_ipFootprintLayer == nullptr) return E_POINTER;
  // A record written without the object stream holds the version alone.
  if (OXQuery<IObjectStream>(pStream) == nullptr) return E_FAIL;
  // A footprint layer that cannot read its part leaves the stream where no
  // later field can be found.
  const HRESULT hrFootprint = OXRequire<IPersistStream>(m_ipFootprintLayer)->Load(pStream);
  if (FAILED(hrFootprint)) return hrFootprint;

  VARIANT_BOOL vbDisplay = VARIANT_FALSE, vbGeoSym = VARIANT_FALSE, vbVisible = VARIANT_TRUE, vbScaleDep = VARIANT_TRUE;
  int32_t nMode = 0;
  if (FAILED(ReadShort(pStream, &vbDisplay)) || FAILED(ReadShort(pStream, &vbGeoSym)) ||
      FAILED(ReadShort(pStream, &vbVisible)) || FAILED(ReadAll(pStream, &nMode, sizeof(nMode))) ||
      FAILED(ReadShort(pStream, &vbScaleDep)))
    return E_FAIL;
  // The name is the last value read before anything is applied, so a failure up to this point
  // leaves the layer's own settings as they were.
  CComBSTR bsName;
  if (FAILED(ReadPersistedString(pStream, bsName))) return E_FAIL;
  m_bstrLayerName = bsName.m_str ? bsName : CComBSTR(L"");
  // The setters are used rather than the members for what they do besides: layers in the tree are
  // switched, and a changed GeoSym setting marks them to be made anew.
  put_DisplayCoverages(vbDisplay);
  put_UseGeoSym(vbGeoSym);
  put_Visible(vbVisible);
  put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(nMode));
  put_UseScaleDep(vbScaleDep);

  IFeatureClassPtr ipCatalog;
  m_ipFootprintLayer->get_FeatureClass(&ipCatalog);
  // The catalog that came with the footprint layer is bound again to fill the coverage list. This
  // must come before RemapCoverages, which only sets flags on entries already listed.
  putref_FeatureClass(ipCatalog);

  // The whole record is read whether or not the catalog is still there, so
  // the host's stream stays in step; a block that cannot be read fails the
  // load rather than leave every coverage switched off without a word.
  if (FAILED(RemapDatasets(pStream)) || FAILED(RemapCoverages(pStream))) return E_FAIL;
  if (ipCatalog != nullptr) {
    try {
      // Comes after the remapping, because the tree is built from the flags just restored.
      AddLayers();
    } catch (const _com_error&) {
      // The tree is rebuilt by the next refresh.
    }
  }
  // An older record has no identifier at its end; the layer then keeps the one made in
  // ConstructShared.
  if (ReadsIdentifier(nVersion)) {
    CComBSTR bsUID;
    if (FAILED(ReadPersistedString(pStream, bsUID))) return E_FAIL;
    m_UID = bsUID;
  }
  // S_FALSE tells that the record was read in full but the layer has no catalog.
  return ipCatalog != nullptr ? S_OK : S_FALSE;
}

HRESULT CVpfLayerBase::SaveCoverages(IStream* pStream) {
  IObjectStreamPtr ipStream = OXQuery<IObjectStream>(pStream);
  if (ipStream == nullptr) return E_FAIL;
  // The block is a count followed by pairs of key and flag. Keys are stored instead of positions,
  // so the choices still fit when the catalog's coverages change.
  const int32_t nCount = static_cast<int32_t>(m_Coverages.size());
  if (FAILED(WriteAll(ipStream, &nCount, sizeof(nCount)))) return E_FAIL;
  HRESULT hrFirst = S_OK;
  for (const VpfCoverageInfo& info : m_Coverages) {
    Keep(&hrFirst, WritePersistedString(ipStream, info.bsKey));
    if (FAILED(WriteShort(ipStream, info.vbSelected))) return E_FAIL;
  }
  return hrFirst;
}

HRESULT CVpfLayerBase::RemapCoverages(IStream* pStream) {
  IObjectStreamPtr ipStream = OXQuery<IObjectStream>(pStream);
  if (ipStream == nullptr) return E_FAIL;
  int32_t nCount = 0;
  // A count of zero is valid and leaves the flags as they are; a negative one fails the load.
  if (FAILED(ReadAll(ipStream, &nCount, sizeof(nCount))) || nCount < 0) return E_FAIL;
  // All pairs are read before any is applied, so a block that breaks off changes nothing. If a key
  // occurs twice, its last flag counts.
  std::map<std::wstring, VARIANT_BOOL> flags;
  for (int32_t i = 0; i < nCount; ++i) {
    CComBSTR bsKey;
    if (FAILED(ReadPersistedString(ipStream, bsKey))) return E_FAIL;
    VARIANT_BOOL vbShow = VARIANT_FALSE;
    if (FAILED(ReadShort(ipStream, &vbShow))) return E_FAIL;
    flags[Text(bsKey)] = vbShow;
  }
  // Stored keys no longer in the catalog are dropped, and coverages not in the record keep their
  // flag. With A on and B off stored and B and C listed, B is switched off and C is untouched.
  for (VpfCoverageInfo& info : m_Coverages) {
    auto it = flags.find(Text(info.bsKey));
    if (it != flags.end()) info.vbSelected = it->second;
  }
  return S_OK;
}
