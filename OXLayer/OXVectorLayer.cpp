// OXVectorLayer: coverage list from the catalog's "_features" table, the
// layer tree over VPF name objects, and drawing.
#include "OXVectorLayer.h"

#include <cstdio>
#include <set>

#include "VpfProducts.h"

using namespace vpflayer;

namespace {

// These limits count characters and are applied with Cut in AddLayers, to the where clause, the
// full key, the dataset key and the layer name in turn. Keys that differ only beyond the limit
// count as the same key.
constexpr size_t szCovFCClauseLen = 5000;
constexpr size_t szFullDBLen = 1000;
constexpr size_t szFeatDatasetKeyLen = 1000;
constexpr size_t szNameLen = 100;

// A field that was not found (index -1), a value that cannot be read and a null all come back as
// empty text, so callers can build keys without testing each part.
std::wstring RowText(IRow* pRow, LONG lIndex) {
  if (lIndex < 0) return std::wstring();
  CComVariant value;
  if (FAILED(pRow->get_Value(lIndex, &value))) return std::wstring();
  return ValueText(value);
}

// Zero stands for a missing field, a failed read or a value that is no number, and cannot be told
// from a stored zero.
LONG RowLong(IRow* pRow, LONG lIndex) {
  if (lIndex < 0) return 0;
  CComVariant value, number;
  if (FAILED(pRow->get_Value(lIndex, &value)) || FAILED(number.ChangeType(VT_I4, &value))) return 0;
  return number.lVal;
}

// The index stays -1 when there are no fields or no such name, and RowText turns that into empty
// text.
LONG FieldIndex(IFields* pFields, const wchar_t* szName) {
  LONG lIndex = -1;
  if (pFields) pFields->FindField(CComBSTR(szName), &lIndex);
  return lIndex;
}

}  // namespace

HRESULT CoOXVectorLayer::FinalConstruct() {
  const HRESULT hrShared = ConstructShared();
  if (m_pInnerUnk == nullptr) return hrShared;
  // The catalog rows in the drawn extent, with only the fields the tree needs.
  if (FAILED(m_ipAgencyFilter.CreateInstance(CLSID_SpatialFilter)) || m_ipAgencyFilter == nullptr) return E_POINTER;
  // The filter is one object seen through two interfaces: the spatial relation is set through this
  // pointer, the field list through m_ipAgencyFilter. It is built once here, and UpdateForView
  // gives it a new extent for each geography draw.
  ISpatialFilterPtr ipSpatial;
  if (FAILED(m_ipAgencyFilter.QueryInterface(IID_ISpatialFilter, &ipSpatial)) || ipSpatial == nullptr) return E_POINTER;
  ipSpatial->put_SpatialRel(veskSpatialRelIntersects);
  // UpdateForView looks these two fields up by name in its cursor; a further field it is to read
  // has to be listed here too.
  return m_ipAgencyFilter->put_SubFields(CComBSTR(L"PRODUCT,LIBRARY"));
}

// ---------------------------------------------------------------------------
// The coverage list

ITablePtr CoOXVectorLayer::GetAssociatedCoverageTable() {
  // Without a catalog the answer is null, which both callers take as nothing to do.
  IFeatureClassPtr ipCatalog;
  get_FeatureClass(&ipCatalog);
  if (ipCatalog == nullptr) return nullptr;
  IDatasetPtr ipDataset = OXRequire<IDataset>(ipCatalog);
  CComBSTR bsName;
  Check(ipDataset->get_Name(&bsName));
  IWorkspacePtr ipWorkspace;
  Check(ipDataset->get_Workspace(&ipWorkspace));
  IFeatureWorkspacePtr ipFeatureWorkspace = OXRequire<IFeatureWorkspace>(ipWorkspace);
  ITablePtr ipTable;
  // A catalog named "X" keeps its coverages in "X_features" of the same workspace. The result is
  // not tested: when no table comes back, the caller gets null, just as for a missing catalog.
  ipFeatureWorkspace->OpenTable(Bstr(Text(bsName) + L"_features"), &ipTable);
  return ipTable;
}

void CoOXVectorLayer::ReadCoverageInfo() {
  // Turns the table's rows into the coverage list and, on the way, makes the product and coverage
  // groups of the tree. An early return leaves the previous list standing.
  ITablePtr ipTable = GetAssociatedCoverageTable();
  if (ipTable == nullptr) return;
  IQueryFilterPtr ipFilter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
  ipFilter->put_SubFields(CComBSTR(L"PRODUCT, COVERAGE, FEAT_CLS, COV_DESC, FC_DESC, FC_TYPE"));
  ICursorPtr ipCursor;
  ipTable->Search(ipFilter, VARIANT_TRUE, &ipCursor);
  if (ipCursor == nullptr) return;
  IFieldsPtr ipFields;
  ipCursor->get_Fields(&ipFields);
  const LONG iProduct = FieldIndex(ipFields, L"PRODUCT"), iCoverage = FieldIndex(ipFields, L"COVERAGE"),
             iFeatCls = FieldIndex(ipFields, L"FEAT_CLS"), iCovDesc = FieldIndex(ipFields, L"COV_DESC"),
             iFcDesc = FieldIndex(ipFields, L"FC_DESC");

  // Rows are gathered by key first, so rows with the same code, coverage and feature class end as
  // one entry, described by the last of them, and the list comes out in key order.
  std::map<std::wstring, VpfCoverageInfo> read;
  IRowPtr ipRow;
  while (ipCursor->NextRow(&ipRow) == S_OK && ipRow != nullptr) {
    const std::wstring sProduct = RowText(ipRow, iProduct);
    const std::wstring sCode = ProductCode(sProduct);
    // Groups go by the full product text, list entries by its code alone: "A$X" and "A$Y" get a
    // group each but share the entry "A$C.F".
    MakeProductGroup(sProduct);
    const std::wstring sCoverage = RowText(ipRow, iCoverage);
    const std::wstring sKey = sCode + L"$" + sCoverage + L"." + RowText(ipRow, iFeatCls);
    const std::wstring sCovDesc = RowText(ipRow, iCovDesc);
    MakeCoverageGroup(sProduct + L":" + sCoverage, sCovDesc);
    VpfCoverageInfo info;
    info.bsKey = Bstr(sKey);
    // Three parts joined by dollars: code, coverage description, feature class description.
    // SelectedCoverages takes the text after the last dollar to name the layer.
    info.bsDesc = Bstr(sCode + L"$" + sCovDesc + L"$" + RowText(ipRow, iFcDesc));
    read[sKey] = info;
    ipRow = nullptr;
  }
  TakeCoverages(read);
}

// ---------------------------------------------------------------------------
// The layer tree

void CoOXVectorLayer::AddLayers() {
  // Rebuilds the tree from the datasets and coverages switched on. It makes layers and name
  // objects but opens no feature class; the overload below does that once a library is in view.
  // Without a table the present tree stays as it is.
  ITablePtr ipTable = GetAssociatedCoverageTable();
  if (ipTable == nullptr) return;
  // The groups are emptied, not dropped: the maps keep them and they are filled again below.
  // Without this, a coverage switched off since the last rebuild would stay in the tree.
  for (auto& entry : m_Level1Layers) ClearLayers(entry.second);
  if (m_bMustRefreshLevel3s) {
    // The old feature-class layers go with their names, so drawing reopens none of them.
    m_Level3Layers.clear();
    // Both maps must be emptied together. Entries are matched by full key, so one left over here
    // would count as listed, and the new layer would never get its feature class.
    m_ProdLibToNameLayer.clear();
  }
  LONG iPath = -1, iLibrary = -1, iType = -1, iPid = -1;
  ipTable->FindField(CComBSTR(L"PATH"), &iPath);
  ipTable->FindField(CComBSTR(L"LIBRARY"), &iLibrary);
  ipTable->FindField(CComBSTR(L"FC_TYPE"), &iType);
  ipTable->FindField(CComBSTR(L"GEOSYM_PID"), &iPid);
  IQueryFilterPtr ipFilter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
  IGroupLayerPtr ipInner = Inner<IGroupLayer>();

  // Name objects are shared within one rebuild: rows with the same path use one workspace name,
  // rows with the same library and coverage one dataset name.
  std::map<std::wstring, IWorkspaceNamePtr> workspaceNames;
  std::map<std::wstring, IDatasetNamePtr> datasetNames;
  for (const SelectedCoverage& selected : SelectedCoverages()) {
    {
      const std::wstring &sProduct = selected.sProduct, &sCoverage = selected.sCoverage, &sFeatCls = selected.sFeatCls,
                         &sRest = selected.sRest, &sTail = selected.sTail;
      const std::wstring sWhere = L"PRODUCT = " + SqlLiteral(sProduct) + L" AND COVERAGE = " + SqlLiteral(sCoverage) +
                                  L" AND FEAT_CLS = " + SqlLiteral(sFeatCls);
      ipFilter->put_WhereClause(Bstr(Cut(sWhere, szCovFCClauseLen)));
      ICursorPtr ipCursor;
      ipTable->Search(ipFilter, VARIANT_TRUE, &ipCursor);
      if (ipCursor == nullptr) continue;
      IRowPtr ipRow;
      while (ipCursor->NextRow(&ipRow) == S_OK && ipRow != nullptr) {
        const std::wstring sPath = RowText(ipRow, iPath), sLibrary = RowText(ipRow, iLibrary),
                           sType = RowText(ipRow, iType);
        const LONG lPid = RowLong(ipRow, iPid);
        ipRow = nullptr;
        // With path "dir", library "L", rest "C.F" and type "T" this gives "dir L:C.F T". The
        // product is not part of it, so two products naming the same data share one layer.
        const std::wstring sFullKey = Cut(sPath + L" " + sLibrary + L":" + sRest + L" " + sType, szFullDBLen);
        const std::wstring sGroupKey = sProduct + L":" + sCoverage;
        const std::wstring sPairKey = sProduct + L"|" + sLibrary;
        IFeatureClassNamePtr ipName;
        // A layer kept from an earlier rebuild is reused with its open feature class. ipName then
        // stays null and is looked up further down if needed.
        if (!m_Level3Layers.count(sFullKey)) {
          // This is a reference to the map's slot, so the object created below is stored for the
          // following rows as well.
          IWorkspaceNamePtr& ipWorkspaceName = workspaceNames[sPath];
          if (ipWorkspaceName == nullptr) {
            ipWorkspaceName = OXCreate<IWorkspaceName>(CLSID_WorkspaceName);
            ipWorkspaceName->put_WorkspaceFactoryProgID(CComBSTR(L"veskDataSourcesFile.VpfWorkspaceFactory"));
            ipWorkspaceName->put_PathName(Bstr(sPath));
          }
          const std::wstring sDatasetKey = Cut(sPath + L" " + sLibrary + L":" + sCoverage, szFeatDatasetKeyLen);
          IDatasetNamePtr& ipDatasetName = datasetNames[sDatasetKey];
          if (ipDatasetName == nullptr) {
            ipDatasetName = OXCreate<IDatasetName>(CLSID_FeatureDatasetName);
            ipDatasetName->putref_WorkspaceName(ipWorkspaceName);
            ipDatasetName->put_Name(Bstr(sLibrary + L":" + sCoverage));
          }
          ipName = OXCreate<IFeatureClassName>(CLSID_FeatureClassName);
          OXRequire<IDatasetName>(ipName)->put_Name(Bstr(sFeatCls));
          ipName->putref_FeatureDatasetName(ipDatasetName);

          ILayerPtr ipLayer = OXCreate<ILayer>(CLSID_FeatureLayer);
          ipLayer->put_Name(Bstr(Cut(sTail + L" [" + sLibrary + L"]", szNameLen)));
          ipLayer->put_Visible(m_bDisplayData);
          if (m_bUseGeoSym == VARIANT_TRUE) {
            IFeatureRendererPtr ipRenderer = OXCreate<IFeatureRenderer>(CLSID_GeoSymRenderer);
            auto ipGeoSym = OXRequire<IGSGeoSymRenderer>(ipRenderer);
            ipGeoSym->put_ProductID(lPid);
            LONG lDepth = 0;
            ipGeoSym->get_MarinerDepthContour(&lDepth);
            // The safety contour is set one above the mariner's contour: 10 gives 11, and 0, also
            // the value if the read sets nothing, gives 1.
            ipGeoSym->put_ShipsSafetyDepthContour(lDepth + 1);
            OXRequire<IGeoFeatureLayer>(ipLayer)->putref_Renderer(ipRenderer);
          }
          m_Level3Layers[sFullKey] = ipLayer;
        }
        ILayerPtr ipLayer = m_Level3Layers[sFullKey];
        // One entry per library key and feature-class layer: a layer shared by
        // two products opens with either, and a rebuild adds no second entry.
        bool bListed = false;
        auto range = m_ProdLibToNameLayer.equal_range(sPairKey);
        for (auto it = range.first; it != range.second; ++it) bListed = bListed || it->second.sFullKey == sFullKey;
        if (!bListed) {
          if (ipName == nullptr) {
            // A reused layer made no name in this pass; an entry under another library key with
            // the same full key supplies it.
            for (const auto& entry : m_ProdLibToNameLayer)
              if (entry.second.sFullKey == sFullKey) ipName = entry.second.ipName;
          }
          if (ipName != nullptr) m_ProdLibToNameLayer.insert({sPairKey, VpfNameLayer{sFullKey, ipName, ipLayer}});
        }

        // Looked up with find, since indexing would add an empty group for an unknown key. A
        // missing group becomes null, which AddLayerToGroup passes over.
        auto product = m_Level1Layers.find(sProduct);
        auto group = m_Level2Layers.find(sGroupKey);
        ILayerPtr ipProduct = product == m_Level1Layers.end() ? nullptr : product->second;
        ILayerPtr ipGroup = group == m_Level2Layers.end() ? nullptr : group->second;
        // The chain is linked from the top down for each row. AddLayerToGroup skips a child
        // already there, so rows sharing a product or coverage add its group once.
        AddLayerToGroup(ipInner, ipProduct);
        AddLayerToGroup(OXQuery<IGroupLayer>(ipProduct), ipGroup);
        AddLayerToGroup(OXQuery<IGroupLayer>(ipGroup), ipLayer);
      }
    }
  }
}

// A layer that already has its feature class is not opened again, so the cost falls on the first
// draw that shows the library. When cancelled, the remaining layers stay unopened until a later
// draw. The walk uses a member iterator, so the map must not change during it.
void CoOXVectorLayer::AddLayers(std::wstring sKey, ITrackCancel* pTrackCancel) {
  const auto range = m_ProdLibToNameLayer.equal_range(sKey);
  for (m_NamelayerIter = range.first; m_NamelayerIter != range.second; ++m_NamelayerIter) {
    if (!KeepGoing(pTrackCancel)) return;
    const VpfNameLayer& entry = m_NamelayerIter->second;
    IFeatureLayerPtr ipFeatureLayer = OXRequire<IFeatureLayer>(entry.ipLayer);
    IFeatureClassPtr ipClass;
    ipFeatureLayer->get_FeatureClass(&ipClass);
    if (ipClass == nullptr) {
      INamePtr ipName = OXRequire<IName>(entry.ipName);
      IUnknownPtr ipOpened;
      ipName->Open(&ipOpened);
      IFeatureClassPtr ipOpenedClass = OXQuery<IFeatureClass>(ipOpened);
      ipFeatureLayer->putref_FeatureClass(ipOpenedClass);
    }
    entry.ipLayer->put_Visible(m_bDisplayData);
  }
}

// ---------------------------------------------------------------------------
// Drawing

HRESULT CoOXVectorLayer::DrawFootprint(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  OXRequire<ILayer>(m_ipFootprintLayer)->Draw(drawPhase, pDisplay, pTrackCancel);
  return S_OK;
}

// *pbGoOn turns true only at the very end. Before that, S_OK means there is no catalog or cursor
// and Draw shows the footprints alone; S_FALSE means cancelled, and a failure code ends the draw.
HRESULT CoOXVectorLayer::UpdateForView(IDisplay* pDisplay, ITrackCancel* pTrackCancel, bool* pbGoOn) {
  *pbGoOn = false;
  if (pDisplay == nullptr) return E_POINTER;
  IDisplayTransformationPtr ipTransformation;
  pDisplay->get_DisplayTransformation(&ipTransformation);
  if (ipTransformation == nullptr) return E_POINTER;
  double dScale = 0;
  ipTransformation->get_ScaleRatio(&dScale);
  IEnvelopePtr ipExtent;
  ipTransformation->get_FittedBounds(&ipExtent);
  if (ipExtent == nullptr) return E_POINTER;
  ISpatialReferencePtr ipDisplayReference;
  ipTransformation->get_SpatialReference(&ipDisplayReference);
  // The extent carries the display's spatial reference, so that the search can relate it to the
  // catalog's coordinates.
  if (ipDisplayReference != nullptr) ipExtent->putref_SpatialReference(ipDisplayReference);
  OXRequire<ISpatialFilter>(m_ipAgencyFilter)->putref_Geometry(OXRequire<IGeometry>(ipExtent));

  IFeatureClassPtr ipCatalog;
  get_FeatureClass(&ipCatalog);
  if (ipCatalog == nullptr) return S_OK;
  if (!KeepGoing(pTrackCancel)) return S_FALSE;
  IFeatureCursorPtr ipCursor;
  ipCatalog->Search(m_ipAgencyFilter, VARIANT_FALSE, &ipCursor);
  if (ipCursor == nullptr) return S_OK;
  if (!KeepGoing(pTrackCancel)) return S_FALSE;
  LONG iProduct = -1, iLibrary = -1;
  ipCursor->FindField(CComBSTR(L"PRODUCT"), &iProduct);
  ipCursor->FindField(CComBSTR(L"LIBRARY"), &iLibrary);

  const bool bScaleDep = m_bUseScaleDep == VARIANT_TRUE;
  // The keys are collected before anything is opened, so a library with many rows in view is
  // opened once. The set finds repeats, the vector keeps the order of the catalog.
  std::vector<std::wstring> keys;
  std::set<std::wstring> seen;
  IFeaturePtr ipFeature;
  while (ipCursor->NextFeature(&ipFeature) == S_OK) {
    if (ipFeature == nullptr) return E_POINTER;
    if (!KeepGoing(pTrackCancel)) return S_FALSE;
    const std::wstring sProduct = RowText(OXRequire<IRow>(ipFeature), iProduct);
    auto product = m_Level1Layers.find(sProduct);
    ILayerPtr ipProduct = product == m_Level1Layers.end() ? nullptr : product->second;
    if (ipProduct != nullptr && bScaleDep) {
      double dMax = 0, dMin = 0;
      ipProduct->get_MaximumScale(&dMax);
      ipProduct->get_MinimumScale(&dMin);
      // A row of the product table overrides the limits the group has at present. They are written
      // to the group as well, so the inner layer draws by the same range that is tested here.
      if (const PRODUCT* pRow = FindVpfProduct(sProduct.c_str(), true)) {
        dMax = pRow->dProdMaxScale;
        dMin = pRow->dProdMinScale;
      }
      ipProduct->put_MinimumScale(dMin);
      ipProduct->put_MaximumScale(dMax);
      // A product outside its range adds no key, so its libraries are not opened at this scale.
      if (!Admits(dMin, dMax, dScale)) {
        ipFeature = nullptr;
        continue;
      }
    } else if (ipProduct != nullptr) {
      // Zero means no limit; this lifts limits left from when scale dependence was on.
      ipProduct->put_MaximumScale(0);
      ipProduct->put_MinimumScale(0);
    }
    // The form must match sPairKey in AddLayers, "product|library", or the lookup finds no
    // entries.
    const std::wstring sKey = sProduct + L"|" + RowText(OXRequire<IRow>(ipFeature), iLibrary);
    if (seen.insert(sKey).second) keys.push_back(sKey);
    ipFeature = nullptr;
  }
  for (const std::wstring& sKey : keys) {
    if (!KeepGoing(pTrackCancel)) return S_FALSE;
    try {
      AddLayers(sKey, pTrackCancel);
    } catch (const _com_error&) {
      // A library that cannot be opened now is tried again at the next draw.
    }
  }
  *pbGoOn = true;
  return S_OK;
}

STDMETHODIMP CoOXVectorLayer::Draw(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  if (m_vbVisible == 0) return S_OK;
  try {
    if (m_ipFootprintLayer == nullptr) return E_POINTER;
    // Set before anything draws, so the footprints follow the current wireframe mode whether drawn
    // directly or inside the group.
    SetFootprintExpression();
    // The footprints draw once a draw: inside the inner group layer when it
    // holds them and draws, directly otherwise.
    if (m_bDisplayData == 0) return DrawFootprint(drawPhase, pDisplay, pTrackCancel);
    // Libraries are opened in the geography phase only; other phases draw the tree as it stands.
    if (drawPhase == veskDPGeography) {
      bool bGoOn = false;
      const HRESULT hr = UpdateForView(pDisplay, pTrackCancel, &bGoOn);
      if (!bGoOn) {
        if (hr == S_OK) DrawFootprint(drawPhase, pDisplay, pTrackCancel);
        return hr;
      }
    }
    if (m_pInnerUnk == nullptr) return E_POINTER;
    if (!FootprintInGroup()) DrawFootprint(drawPhase, pDisplay, pTrackCancel);
    return Inner<ILayer>()->Draw(drawPhase, pDisplay, pTrackCancel);
  } catch (const _com_error& e) {
    return e.Error();
  }
}
