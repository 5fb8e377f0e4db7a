// Best map: the scale list, the start of a search, the search and its kept state.
#include "BestMap.h"

#include <algorithm>
#include <string>

#include "Helper3D.h"
#include "LayerHelper.h"

namespace {

// A search on a globe starts above this scale.
constexpr double c_dGlobeStartScale = 97724160.0;

}  // namespace

// The scale and insert point set here only hold until the first Choose overwrites them.
// m_ipCurrentExtent starts null, and CompareEnvelope answers false for a null, so the first Choose
// searches even with bSkipSameExtent set.
BestMap::BestMap() : m_dCurrentScale(1.0), m_iterTheInsertPoint(0) {}

void BestMap::BuildScales(OXDatasets& datasets, ITable* pTable) {
  // Without this, a second build on the old-style path would pile up values, because SizeUpScales
  // appends.
  m_Scales.clear();
  if (datasets.m_OldStyle) {
    SizeUpScales(datasets, pTable, m_Scales);
    return;
  }
  m_Scales.assign(datasets.m_IndScales.begin(), datasets.m_IndScales.end());
  // std::unique drops only neighbouring repeats, so the sort must come first: 500000, 250000,
  // 500000 becomes 250000, 500000. UpperBound's binary search relies on the same ascending order.
  std::sort(m_Scales.begin(), m_Scales.end());
  m_Scales.erase(std::unique(m_Scales.begin(), m_Scales.end()), m_Scales.end());
}

void BestMap::SizeUpScales(OXDatasets& datasets, ITable* pTable, std::vector<int32_t>& vScales) {
  ITablePtr ipTable = OXRequire<ITable>(pTable);
  LONG lScale = -1;
  ipTable->FindField(CComBSTR(L"SCALE"), &lScale);
  // lScale stays -1 when the field isn't found, and the vector is then left exactly as it came in.
  if (lScale < 0) return;

  // Elsewhere the database makes the values distinct; a file geodatabase cannot.
  const bool bFileGdb = datasets.IsFileGDB(ipTable);
  IQueryFilterPtr ipFilter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
  ipFilter->put_SubFields(CComBSTR(bFileGdb ? L"SCALE" : L"DISTINCT (SCALE)"));
  ICursorPtr ipCursor;
  ipTable->Search(ipFilter, VARIANT_TRUE, &ipCursor);
  if (ipCursor == nullptr) _com_issue_error(E_POINTER);

  IRowPtr ipRow;
  while (ipCursor->NextRow(&ipRow) == S_OK) {
    if (ipRow == nullptr) _com_issue_error(E_POINTER);
    CComVariant value, scale;
    HRESULT hr = ipRow->get_Value(lScale, &value);
    // A value that cannot become a 32-bit integer raises and ends the build; it is not skipped.
    if (SUCCEEDED(hr)) hr = scale.ChangeType(VT_I4, &value);
    if (FAILED(hr)) _com_issue_error(hr);
    vScales.push_back(scale.lVal);
    ipRow = nullptr;
  }
  // This sorts the whole vector, including values the caller already had in it.
  std::sort(vScales.begin(), vScales.end());
  if (bFileGdb) vScales.erase(std::unique(vScales.begin(), vScales.end()), vScales.end());
}

HRESULT BestMap::GetCurrentScaleAndDisplay(IDisplay* pDisplay, double* d, IEnvelope** ppEnv) {
  if (pDisplay == nullptr) _com_issue_error(E_POINTER);
  IDisplayTransformationPtr ipTransformation;
  pDisplay->get_DisplayTransformation(&ipTransformation);
  if (ipTransformation == nullptr) _com_issue_error(E_POINTER);
  HRESULT hr = ipTransformation->get_ScaleRatio(d);
  if (FAILED(hr)) return hr;
  return ipTransformation->get_VisibleBounds(ppEnv);
}

bool BestMap::CompareEnvelope(IEnvelope* p1, IEnvelope* p2) {
  if (p1 == nullptr || p2 == nullptr) return false;
  double a[4] = {}, b[4] = {};
  p1->get_XMin(&a[0]);
  p1->get_YMin(&a[1]);
  p1->get_XMax(&a[2]);
  p1->get_YMax(&a[3]);
  p2->get_XMin(&b[0]);
  p2->get_YMin(&b[1]);
  p2->get_XMax(&b[2]);
  p2->get_YMax(&b[3]);
  // The comparison is exact, with no tolerance, so the slightest pan or zoom counts as a new
  // extent.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

CComBSTR BestMap::ScaleClause(int32_t nScale) { return CComBSTR((L"SCALE = " + std::to_wstring(nScale)).c_str()); }

CComBSTR BestMap::CheatDefEx(size_t se, size_t theNewInsertPoint) const {
  size_t at = theNewInsertPoint;
  // With scales 50000 and 100000 and se = 2, position 0 gives "SCALE = 50000", while position 2
  // (the end) steps back to 1 and gives "SCALE = 100000". An end of 0 means an empty list and
  // gives an empty text.
  if (at == se) {
    if (at == 0) return CComBSTR();
    --at;
  }
  if (at >= m_Scales.size()) return CComBSTR();
  return ScaleClause(m_Scales[at]);
}

size_t BestMap::UpperBound(double dKey) const {
  // The test is strict, so a scale equal to the key is passed over. Comparing as doubles keeps
  // fractional keys exact.
  const auto it = std::upper_bound(m_Scales.begin(), m_Scales.end(), dKey,
                                   [](double key, int32_t v) { return key < static_cast<double>(v); });
  return static_cast<size_t>(it - m_Scales.begin());
}

size_t BestMap::InsertPoint(double dMapScale, double* pdKey) const {
  // Taking one off lets a scale equal to the map scale be found by the strict UpperBound. With
  // scales 50000 and 100000, map scale 50000 has key 49999 and starts at position 0; map scale
  // 60000 has key 59999 and starts at position 1.
  const double dKey = dMapScale == 1.0 ? 1.0 : dMapScale - 1.0;
  if (pdKey) *pdKey = dKey;
  return UpperBound(dKey);
}

size_t BestMap::Walk(size_t start, const std::function<bool(int32_t nScale)>& hasFrame) const {
  const size_t nEnd = m_Scales.size();
  if (nEnd == 0) return nEnd;
  // A start at the end falls back to the largest scale. The first loop decrements inside its test
  // so that the unsigned position can reach 0 and stop. With three scales and start 1, the
  // positions asked are 1, 0, 1, 2 until one has a frame.
  const size_t nFirst = start >= nEnd ? nEnd - 1 : start;
  // Toward more detail first, the start included.
  for (size_t p = nFirst + 1; p-- > 0;)
    if (hasFrame(m_Scales[p])) return p;
  // Then from the start toward less detail.
  for (size_t p = nFirst; p < nEnd; ++p)
    if (hasFrame(m_Scales[p])) return p;
  return nEnd;
}

CComBSTR BestMap::Search(size_t start, IFeatureClass* pClass, ISpatialFilter* pFilter) {
  if (pClass == nullptr || pFilter == nullptr) _com_issue_error(E_POINTER);
  const size_t found = Walk(start, [&](int32_t nScale) {
    // Each try overwrites the where clause of the caller's filter, which afterwards still holds
    // the last scale tried.
    pFilter->put_WhereClause(ScaleClause(nScale));
    IFeatureCursorPtr ipCursor;
    pClass->Search(pFilter, VARIANT_FALSE, &ipCursor);
    // A search without a cursor counts as no frame, so the walk goes on to the next scale.
    if (ipCursor == nullptr) return false;
    IFeaturePtr ipFeature;
    return ipCursor->NextFeature(&ipFeature) == S_OK && ipFeature != nullptr;
  });
  if (found >= m_Scales.size()) return CComBSTR();
  return ScaleClause(m_Scales[found]);
}

CComBSTR BestMap::Choose(IDisplay* pDisplay, IFeatureClass* pClass, ISpatialFilter* pFilter, bool bSkipSameExtent,
                         bool* pbSearched) {
  if (pbSearched) *pbSearched = false;
  double dMapScale = 0;
  IEnvelopePtr ipExtent;
  GetCurrentScaleAndDisplay(pDisplay, &dMapScale, &ipExtent);
  double dKey = 1.0;
  const size_t start = InsertPoint(dMapScale, &dKey);

  CComBSTR bsClause;
  // A skipped search also returns an empty text. Only *pbSearched tells that case (false) from a
  // search that found no frame (true).
  if (!bSkipSameExtent || !CompareEnvelope(ipExtent, m_ipCurrentExtent)) {
    // A filter passed in is used directly, so its geometry, spatial relation and where clause are
    // changed for the caller.
    ISpatialFilterPtr ipFilter(pFilter);
    if (ipFilter == nullptr) ipFilter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
    ipFilter->putref_Geometry(OXRequire<IGeometry>(ipExtent));
    ipFilter->put_SpatialRel(veskSpatialRelIntersects);
    if (pbSearched) *pbSearched = true;
    bsClause = Search(start, pClass, ipFilter);
  }
  // The state is stored only after the search. If the search raises, the old extent stays and the
  // same view is searched again. m_dCurrentScale receives the key, not the map scale itself.
  m_dCurrentScale = dKey;
  m_iterTheInsertPoint = start;
  m_ipCurrentExtent = ipExtent;
  return bsClause;
}

CComBSTR BestMap::GlobeStartClause(bool bHasLayer) {
  IGlobeDisplayPtr ipGlobe = Helper3D::Instance().GetGlobeDisplay();
  if (ipGlobe == nullptr || !bHasLayer || m_Scales.empty()) return CComBSTR();
  // When no scale lies above the start value, UpperBound answers the end and CheatDefEx steps back
  // to the largest scale.
  return CheatDefEx(m_Scales.size(), UpperBound(c_dGlobeStartScale));
}
