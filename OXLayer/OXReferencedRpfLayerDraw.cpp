// OXReferencedRpfLayer: drawing the frames of the view from their files.
#include "OXReferencedRpfLayer.h"

namespace {

template <class I>
using Ptr = _com_ptr_t<_com_IIID<I, &__uuidof(I)>>;

// A field value as text; false for a null or a value without text.
bool ValueText(IFeature* pFeature, LONG lField, CString* psText) {
  CComVariant value, text;
  if (lField < 0 || FAILED(pFeature->get_Value(lField, &value))) return false;
  if (value.vt == VT_NULL || value.vt == VT_EMPTY || FAILED(text.ChangeType(VT_BSTR, &value))) return false;
  *psText = text.bstrVal ? CString(text.bstrVal) : CString();
  return true;
}

// A catalog row names a file of its folder, never a path: a name with a
// separator or ".." would open something outside the frame's folder.
bool PlainFileName(const CString& sName) {
  return sName.Find(L'/') < 0 && sName.Find(L'\\') < 0 && sName.Find(L"..") < 0;
}

Ptr<ISpatialFilter> ExtentFilter(IEnvelope* pExtent, BSTR bsWhere) {
  auto ipFilter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
  ipFilter->putref_Geometry(OXRequire<IGeometry>(pExtent));
  ipFilter->put_SpatialRel(veskSpatialRelIntersects);
  if (bsWhere) OXRequire<IQueryFilter>(ipFilter)->put_WhereClause(bsWhere);
  return ipFilter;
}

}  // namespace

STDMETHODIMP OXReferencedRpfLayer::Draw(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  if (!m_vbVisible || drawPhase != veskDPGeography) return S_OK;
  try {
    VARIANT_BOOL vbValid = VARIANT_FALSE;
    OXRequire<IFeatureLayer>(m_pRawAggregatedLayer)->get_Valid(&vbValid);
    if (!vbValid) return S_OK;
    return DrawFrames(pDisplay, pTrackCancel);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT OXReferencedRpfLayer::DrawFrames(IDisplay* pDisplay, ITrackCancel* pTrackCancel) {
  bool bChanged = false;
  const CComBSTR bsDatasets = SetDefinitionQuery(&bChanged);
  auto ipFrameFilter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
  double dScale = 0;
  Ptr<IEnvelope> ipExtent;
  GetCurrentScaleAndDisplay(pDisplay, &dScale, &ipExtent);
  ipFrameFilter->putref_Geometry(OXRequire<IGeometry>(ipExtent));
  ipFrameFilter->put_SpatialRel(veskSpatialRelIntersects);
  auto ipFootprintDefinition = OXRequire<IFeatureLayerDefinition>(m_pFeatureLayer);

  // One where clause picks both the frames counted and the frames drawn: the
  // winning scale's frames of every dataset, or (best map off, or no scale
  // with a frame in view) the frames of the datasets in use.
  CComBSTR bsWhere = bsDatasets;
  if (m_bBestMap != VARIANT_FALSE) {
    // Searched on every draw: a frame may have come into view at any scale.
    Ptr<IFeatureClass> ipFeatureClass;
    m_pFeatureLayer->get_FeatureClass(&ipFeatureClass);
    OXRequire<IQueryFilter>(ipFrameFilter)->put_SubFields(CComBSTR(L"ObjectID,SHAPE"));
    const CComBSTR bsScale = Choose(pDisplay, ipFeatureClass, ipFrameFilter, false);
    if (bsScale.Length() != 0) {
      ipFootprintDefinition->put_DefinitionExpression(bsScale);
      bsWhere = bsScale;
    }
  }

  if (m_bDisplayRasters == VARIANT_TRUE) {
    Ptr<IFeatureClass> ipFeatureClass;
    m_pFeatureLayer->get_FeatureClass(&ipFeatureClass);
    if (ipFeatureClass == nullptr) _com_issue_error(E_POINTER);
    auto ipCountFilter = ExtentFilter(ipExtent, bsWhere);
    Ptr<ISelectionSet> ipSelection;
    ipFeatureClass->Select(OXRequire<IQueryFilter>(ipCountFilter), veskSelectionTypeIDSet, veskSelectionOptionNormal,
                           nullptr, &ipSelection);
    LONG lFrames = 0;
    OXRequire<ISelectionSet>(ipSelection)->get_Count(&lFrames);

    if (lFrames > c_lMaxRasterFrames) {
      // Too many files to open: their outlines stand in for them.
      ipFootprintDefinition->put_DefinitionExpression(bsWhere);
      m_pFeatureLayer->Draw(veskDPGeography, pDisplay, pTrackCancel);
    } else {
      auto ipQuery = OXRequire<IQueryFilter>(ipFrameFilter);
      ipQuery->put_WhereClause(bsWhere);
      ipQuery->put_SubFields(CComBSTR(L"NAME,FULL_NAME"));
      Ptr<IFeatureCursor> ipCursor;
      ipFeatureClass->Search(ipQuery, VARIANT_TRUE, &ipCursor);
      Ptr<IFeature> ipFeature;
      while (ipCursor != nullptr && ipCursor->NextFeature(&ipFeature) == S_OK && ipFeature != nullptr) {
        if (pTrackCancel != nullptr) {
          VARIANT_BOOL vbContinue = VARIANT_TRUE;
          pTrackCancel->Continue(&vbContinue);
          if (!vbContinue) break;
        }
        LONG lFullName = -1, lName = -1;
        ipCursor->FindField(CComBSTR(L"FULL_NAME"), &lFullName);
        ipCursor->FindField(CComBSTR(L"NAME"), &lName);
        CString sFullName, sName;
        if (ValueText(ipFeature, lFullName, &sFullName) && ValueText(ipFeature, lName, &sName) && PlainFileName(sName))
          DrawFrame(sFullName, sName, pDisplay, pTrackCancel);
        ipFeature = nullptr;
      }
    }
  }

  SetDefinitionQuery(&bChanged);
  return m_pFeatureLayer->Draw(veskDPGeography, pDisplay, pTrackCancel);
}

void OXReferencedRpfLayer::DrawFrame(const CString& sFullName, const CString& sName, IDisplay* pDisplay,
                                     ITrackCancel* pTrackCancel) {
  // The folder is FULL_NAME less as many characters as NAME has, separator kept.
  const int nFolder = sFullName.GetLength() - sName.GetLength();
  const CString sFolder = nFolder > 0 ? sFullName.Left(nFolder) : CString();

  IWorkspaceFactoryPtr& ipFactory = m_map_folderFactory[sFolder];
  if (ipFactory == nullptr) ipFactory = OXCreate<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
  IWorkspacePtr& ipWorkspace = m_map_folderWS[sFolder];
  if (ipWorkspace == nullptr) {
    // A folder that does not open stays empty here and is tried again next time.
    Ptr<IWorkspace> ipOpened;
    ipFactory->OpenFromFile(CComBSTR(sFolder), 0, &ipOpened);
    ipWorkspace = ipOpened;
  }
  if (ipWorkspace == nullptr) return;

  Ptr<IRasterDataset> ipDataset;
  OXRequire<IRasterWorkspace>(ipWorkspace)->OpenRasterDataset(CComBSTR(sName), &ipDataset);
  if (ipDataset == nullptr) return;
  auto ipRasterLayer = OXCreate<IRasterLayer>(CLSID_RasterLayer);
  ipRasterLayer->CreateFromDataset(ipDataset);
  Ptr<IRasterRenderer> ipRenderer;
  ipRasterLayer->get_Renderer(&ipRenderer);
  OXRequire<IRasterRenderer>(ipRenderer)->put_ResamplingType(m_ResamplingType);
  OXRequire<ILayer>(ipRasterLayer)->Draw(veskDPGeography, pDisplay, pTrackCancel);
}
