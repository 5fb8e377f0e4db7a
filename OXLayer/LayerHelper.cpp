// OXDatasets: the dataset list shared by every layer class.
#include "LayerHelper.h"

#include <atlcom.h>

#include <memory>

#include "resource.h"

namespace {

// The text of a field value; a value that does not convert gives nothing.
std::wstring ValueText(const VARIANT& value) {
  CComVariant text;
  // A value without text, such as a database null, still keeps its place when pieces are joined:
  // "A" followed by a null gives "A$".
  if (FAILED(text.ChangeType(VT_BSTR, &value)) || text.bstrVal == nullptr) return std::wstring();
  return std::wstring(text.bstrVal, SysStringLen(text.bstrVal));
}

std::wstring Joined(const std::vector<std::wstring>& pieces, const wchar_t* separator) {
  std::wstring joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

std::wstring BstrText(BSTR bs) { return bs ? std::wstring(bs, SysStringLen(bs)) : std::wstring(); }

}  // namespace

// ---------------------------------------------------------------------------
// Stream records of the layers

HRESULT WriteAll(IStream* pStream, const void* pv, ULONG cb) {
  ULONG done = 0;
  const HRESULT hr = pStream->Write(pv, cb, &done);
  // A stream may report success after a short transfer, so both the exact S_OK and the full byte
  // count are needed; S_FALSE counts as failure too.
  return hr == S_OK && done == cb ? S_OK : E_FAIL;
}

HRESULT ReadAll(IStream* pStream, void* pv, ULONG cb) {
  ULONG done = 0;
  const HRESULT hr = pStream->Read(pv, cb, &done);
  return hr == S_OK && done == cb ? S_OK : E_FAIL;
}

bool RemainingBytes(IStream* pStream, ULONGLONG* remaining) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  STATSTG stat{};
  // A seek of zero bytes from the current position reports where the stream stands without moving
  // it.
  if (FAILED(pStream->Seek(zero, STREAM_SEEK_CUR, &position))) return false;
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  if (FAILED(pStream->Stat(&stat, STATFLAG_NONAME))) return false;
  *remaining = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return true;
}

HRESULT WritePersistedString(IStream* pStream, BSTR bs) {
  const UINT nChars = bs ? SysStringLen(bs) : 0;
  // The byte count includes the closing zero unit, so "AB" gives 2 * (2 + 1) = 6. An empty but
  // non-null string gives 2, which keeps it apart in the stream from a null one, written as 0 with
  // nothing after it.
  const uint32_t nBytes = bs ? 2u * (nChars + 1u) : 0u;
  if (FAILED(WriteAll(pStream, &nBytes, sizeof(nBytes)))) return E_FAIL;
  if (bs == nullptr) return S_OK;
  std::vector<uint16_t> units(nChars + 1u, 0);
  // Each character is cut to 16 bits, so the record does not depend on the width of wchar_t. The
  // last unit stays at the zero it was filled with and ends the text.
  for (UINT k = 0; k < nChars; ++k) units[k] = static_cast<uint16_t>(static_cast<uint32_t>(bs[k]) & 0xFFFFu);
  return WriteAll(pStream, units.data(), nBytes);
}

HRESULT ReadPersistedString(IStream* pStream, CComBSTR& text) {
  text.Empty();
  uint32_t nBytes = 0;
  if (FAILED(ReadAll(pStream, &nBytes, sizeof(nBytes)))) return E_FAIL;
  if (nBytes == 0) return S_OK;
  // A byte count the stream cannot hold is a damaged record, not a text.
  ULONGLONG remaining = 0;
  // Both limits are tested before the buffer is allocated, so a damaged count cannot ask for a
  // huge one. When the stream cannot tell its size or position, only c_nMaxNameBytes applies.
  if (nBytes > OXDatasets::c_nMaxNameBytes || (RemainingBytes(pStream, &remaining) && nBytes > remaining))
    return E_FAIL;
  // Rounding up leaves room for the last byte of an odd count.
  std::vector<uint16_t> units((nBytes + 1) / 2, 0);
  if (FAILED(ReadAll(pStream, units.data(), nBytes))) return E_FAIL;
  std::wstring sText;
  // The closing zero unit is dropped: 6 bytes are 3 units and give 2 characters. The test keeps a
  // count of 1 from wrapping below zero.
  const size_t nChars = nBytes / 2 >= 1 ? nBytes / 2 - 1 : 0;
  for (size_t k = 0; k < nChars; ++k) sText += static_cast<wchar_t>(units[k]);
  text = CComBSTR(static_cast<int>(sText.size()), sText.data());
  return S_OK;
}

OXDatasets::OXDatasets() : m_OldStyle(false) {}

OXDatasets::~OXDatasets() {}

// ---------------------------------------------------------------------------
// IOXDatasets

STDMETHODIMP OXDatasets::get_DatasetCount(LONG* plCount) {
  // The count comes from the list, not the map, so it matches the indices that the other accessors
  // take.
  if (plCount == nullptr) return E_POINTER;
  *plCount = static_cast<LONG>(m_OXDatasets.size());
  return S_OK;
}

STDMETHODIMP OXDatasets::get_Dataset(LONG lIndex, BSTR* pbstrDataset) {
  if (pbstrDataset == nullptr) return E_POINTER;
  // The negative test comes first because the cast to size_t would turn -1 into a huge index.
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_OXDatasets.size()) return E_INVALIDARG;
  const std::wstring& sName = m_OXDatasets[static_cast<size_t>(lIndex)];
  *pbstrDataset = SysAllocStringLen(sName.data(), static_cast<UINT>(sName.size()));
  // The caller owns the returned string and frees it. SysAllocStringLen returns null only when
  // allocation fails, since an empty name still gets a string.
  return *pbstrDataset ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OXDatasets::get_UseDataset(LONG lIndex, VARIANT_BOOL* pvb) {
  if (pvb == nullptr) return E_POINTER;
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_OXDatasets.size()) return E_INVALIDARG;
  // An index is resolved in two steps: the list gives the name, and the map gives that name's
  // flag. The two must therefore hold the same names.
  auto it = m_Datasets.find(m_OXDatasets[static_cast<size_t>(lIndex)]);
  if (it == m_Datasets.end()) return E_INVALIDARG;
  *pvb = it->second;
  return S_OK;
}

STDMETHODIMP OXDatasets::put_UseDataset(LONG lIndex, VARIANT_BOOL vb) {
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_OXDatasets.size()) return E_INVALIDARG;
  auto it = m_Datasets.find(m_OXDatasets[static_cast<size_t>(lIndex)]);
  if (it == m_Datasets.end()) return E_INVALIDARG;
  // Only the flag changes. The list and the renderer stay as they are, and GetDefinitionQuery
  // picks up the new value on its next call.
  it->second = vb;
  return S_OK;
}

// ---------------------------------------------------------------------------
// For the layers

void OXDatasets::UseDatasetAttributes(std::vector<std::wstring> Columns) { m_Columns = std::move(Columns); }

// Rebuilds the index order from the map, so names come out sorted and without duplicates. It has
// to run after names are added to m_Datasets, or the new ones have no index.
void OXDatasets::RefillDatasetList() {
  m_OXDatasets.clear();
  for (const auto& entry : m_Datasets) m_OXDatasets.push_back(entry.first);
}

// Reads the dataset names from the table's companion index table if there is one, otherwise from
// the table itself, which is what m_OldStyle records. Each dataset found starts switched on, so
// saved flags must be applied with RemapDatasets afterwards. UseDatasetAttributes has to come
// first: without columns the lists end up empty.
void OXDatasets::Initialize(ITable* pTable1) {
  m_OldStyle = false;
  ITablePtr ipTable = GetAssociatedRasterTable(pTable1);
  if (ipTable == nullptr) {
    ipTable = pTable1;
    m_OldStyle = true;
  }
  m_Datasets.clear();
  m_OXDatasets.clear();
  m_IndScales.clear();
  if (m_Columns.empty()) return;

  std::vector<LONG> fieldIndices;
  std::vector<std::wstring> foundColumns;
  for (const std::wstring& sColumn : m_Columns) {
    LONG lIndex = -1;
    ipTable->FindField(CComBSTR(sColumn.c_str()), &lIndex);
    // A column the table lacks is skipped, so fieldIndices and foundColumns stay in step and the
    // names are built from the remaining ones.
    if (lIndex < 0) continue;
    fieldIndices.push_back(lIndex);
    foundColumns.push_back(sColumn);
  }
  if (fieldIndices.empty()) return;
  const std::wstring sFieldList = Joined(foundColumns, L", ");

  IQueryFilterPtr ipFilter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
  // An index table is asked for fixed fields. Otherwise a single column is read with DISTINCT to
  // cut repeated rows, except from a file geodatabase, which gets the plain field list. Repeats
  // that still arrive collapse in the map below.
  std::wstring sSubFields;
  if (!m_OldStyle)
    sSubFields = L"PRODUCT, SCALE";
  else if (fieldIndices.size() == 1 && !IsFileGDB(ipTable))
    sSubFields = L"DISTINCT ( " + sFieldList + L") ";
  else
    sSubFields = sFieldList;
  ipFilter->put_SubFields(CComBSTR(sSubFields.c_str()));

  ICursorPtr ipCursor;
  ipTable->Search(ipFilter, VARIANT_TRUE, &ipCursor);
  if (ipCursor == nullptr) return;

  LONG lScaleIndex = -1;
  if (!m_OldStyle) ipTable->FindField(CComBSTR(L"SCALE"), &lScaleIndex);

  IRowPtr ipRow;
  while (ipCursor->NextRow(&ipRow) == S_OK && ipRow != nullptr) {
    std::vector<std::wstring> pieces;
    for (LONG lIndex : fieldIndices) {
      CComVariant value;
      ipRow->get_Value(lIndex, &value);
      pieces.push_back(ValueText(value));
    }
    // The same pieces are joined twice: a row with "A" and "B" becomes dataset "A$B" here and
    // renderer value "A,B" below, whose comma must match the delimiter set in
    // SetupWireframeRenderer.
    m_Datasets[Joined(pieces, L"$")] = VARIANT_TRUE;
    m_sRendererValues.insert(Joined(pieces, L","));
    if (!m_OldStyle) {
      // A scale that is missing or not a number is kept as 0, so the list
      // still has one entry per index row.
      int32_t nScale = 0;
      CComVariant value, scale;
      if (lScaleIndex >= 0 && SUCCEEDED(ipRow->get_Value(lScaleIndex, &value)) &&
          SUCCEEDED(scale.ChangeType(VT_I4, &value)))
        nScale = scale.lVal;
      // Scales are added per row while datasets are added per distinct name, so three rows with
      // two equal names give three scales but two datasets. The positions in the two lists need
      // not correspond.
      m_IndScales.push_back(nScale);
    }
  }
  RefillDatasetList();
  SetupWireframeRenderer();
}

// Makes a single dataset entry for the whole feature dataset, named after the first member found
// in it.
void OXDatasets::Initialize(IFeatureDataset* pFeatureDataset) {
  m_Datasets.clear();
  m_OXDatasets.clear();
  if (m_Columns.empty()) return;

  IFeatureDatasetPtr ipFeatureDataset(pFeatureDataset);
  IEnumDatasetPtr ipSubsets;
  ipFeatureDataset->get_Subsets(&ipSubsets);
  IDatasetPtr ipFirst;
  ipSubsets->Next(&ipFirst);
  CComBSTR bsMember;
  ipFirst->get_Name(&bsMember);

  const std::wstring sMember = BstrText(bsMember);
  // The prefix is the text before the first underscore; without one, find returns npos and substr
  // takes the whole name.
  const std::wstring sPrefix = sMember.substr(0, sMember.find(L'_'));
  const bool bDnc = sMember.find(L"dnc") != std::wstring::npos || sMember.find(L"DNC") != std::wstring::npos;
  // A member "dnc17_coa" gives "DNC$dnc17", and "eur_bnd" gives "VMAP$eur". Only all-lower or
  // all-upper spelling is matched, so "Dnc17_coa" would be filed under VMAP.
  const std::wstring sName = (bDnc ? L"DNC$" : L"VMAP$") + sPrefix;

  m_Datasets[sName] = VARIANT_TRUE;
  m_sRendererValues.insert(sName);
  RefillDatasetList();
  SetupWireframeRenderer();
}

// Finds the index table by name: for "maps" it looks for "maps_uids" in the same workspace. A null
// result means there is none, and Initialize then falls back to the table it was given.
ITablePtr OXDatasets::GetAssociatedRasterTable(ITable* pTable) {
  IDatasetPtr ipDataset = OXRequire<IDataset>(pTable);
  IWorkspacePtr ipWorkspace;
  ipDataset->get_Workspace(&ipWorkspace);
  CComBSTR bsName;
  ipDataset->get_Name(&bsName);

  const std::wstring sName = BstrText(bsName);
  // A table whose name already contains the suffix is its own index; this also prevents a search
  // for a doubled suffix.
  if (sName.find(L"_uids") != std::wstring::npos) return ITablePtr(pTable);

  IWorkspace2Ptr ipWorkspace2 = OXRequire<IWorkspace2>(ipWorkspace);
  const CComBSTR bsIndexName((sName + L"_uids").c_str());
  VARIANT_BOOL vbExists = VARIANT_FALSE;
  ipWorkspace2->get_NameExists(veskDTTable, bsIndexName, &vbExists);
  if (vbExists != VARIANT_TRUE) return ITablePtr();

  IFeatureWorkspacePtr ipFeatureWorkspace = OXRequire<IFeatureWorkspace>(ipWorkspace);
  ITablePtr ipIndex;
  ipFeatureWorkspace->OpenTable(bsIndexName, &ipIndex);
  return ipIndex;
}

// Decides by comparing the class ID of the factory behind the table's workspace with that of a
// newly created file geodatabase factory, so no path or file extension is involved.
bool OXDatasets::IsFileGDB(ITablePtr pTable) {
  IDatasetPtr ipDataset = OXRequire<IDataset>(pTable);
  IWorkspacePtr ipWorkspace;
  ipDataset->get_Workspace(&ipWorkspace);
  IWorkspaceFactoryPtr ipFactory;
  ipWorkspace->get_WorkspaceFactory(&ipFactory);
  IUIDPtr ipFactoryId;
  ipFactory->GetClassID(&ipFactoryId);

  IWorkspaceFactoryPtr ipFileGdbFactory = OXCreate<IWorkspaceFactory>(CLSID_FileGDBWorkspaceFactory);
  IUIDPtr ipFileGdbId;
  ipFileGdbFactory->GetClassID(&ipFileGdbId);

  VARIANT_BOOL vbEqual = VARIANT_FALSE;
  ipFactoryId->Compare(ipFileGdbId, &vbEqual);
  return vbEqual == VARIANT_TRUE;
}

// Builds a filter from the switched-on datasets. With column PRODUCT and "A" and "B" on, the
// result is (PRODUCT = 'A' ) OR (PRODUCT = 'B' ). Only the first configured column is used.
CComBSTR OXDatasets::GetDefinitionQuery() {
  const std::wstring sColumn = m_Columns.empty() ? std::wstring() : m_Columns.front();
  std::wstring sQuery;
  for (const auto& entry : m_Datasets) {
    // Only the exact VARIANT_TRUE, which is -1, counts as on; a flag of 1 would be left out.
    if (entry.second != VARIANT_TRUE) continue;
    std::wstring sLiteral;
    for (wchar_t c : entry.first) {
      sLiteral += c;
      // A quote inside a name is doubled so that it does not end the SQL literal: O'B becomes
      // 'O''B'.
      if (c == L'\'') sLiteral += c;
    }
    if (!sQuery.empty()) sQuery += L" OR ";
    sQuery += L"(" + sColumn + L" = '" + sLiteral + L"' )";
  }
  // With nothing switched on, an empty query would not restrict anything, so the column name is
  // followed by a condition from the string resources instead.
  if (sQuery.empty()) {
    CComBSTR bsTail;
    bsTail.LoadString(IDS_NO_DATASETS_QUERY_TAIL);
    sQuery = sColumn + BstrText(bsTail);
  }
  return CComBSTR(static_cast<int>(sQuery.size()), sQuery.data());
}

void OXDatasets::SetupWireframeRenderer() {
  m_ipRenderer = OXCreate<IFeatureRenderer>(CLSID_UniqueValueRenderer);
  // This is a second interface on the object in m_ipRenderer, so everything set through it below
  // configures the stored renderer.
  IUniqueValueRendererPtr ipUniqueValues = OXRequire<IUniqueValueRenderer>(m_ipRenderer);
  ipUniqueValues->put_FieldCount(static_cast<LONG>(m_Columns.size()));
  for (size_t k = 0; k < m_Columns.size(); ++k)
    ipUniqueValues->put_Field(static_cast<LONG>(k), CComBSTR(m_Columns[k].c_str()));
  ipUniqueValues->put_FieldDelimiter(CComBSTR(L","));

  // Hue over the whole circle, value and saturation kept middling.
  IRandomColorRampPtr ipRamp = OXCreate<IRandomColorRamp>(CLSID_RandomColorRamp);
  ipRamp->put_StartHue(0);
  ipRamp->put_MinValue(50);
  ipRamp->put_MinSaturation(50);
  ipRamp->put_EndHue(360);
  ipRamp->put_MaxValue(70);
  ipRamp->put_MaxSaturation(80);
  // The ramp is sized one larger than the number of values, so it is never asked for zero colors
  // and each index used below lies inside it.
  ipRamp->put_Size(static_cast<LONG>(m_sRendererValues.size() + 1));
  VARIANT_BOOL vbCreated = VARIANT_FALSE;
  ipRamp->CreateRamp(&vbCreated);

  LONG n = 0;
  for (const std::wstring& sValue : m_sRendererValues) {
    IColorPtr ipColor;
    ipRamp->get_Color(n++, &ipColor);
    ISimpleFillSymbolPtr ipFill = OXCreate<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
    // The fill is hollow, so just the colored outline is drawn.
    ipFill->put_Style(veskSFSHollow);
    ISimpleLineSymbolPtr ipLine = OXCreate<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
    ipLine->put_Width(2.0);
    ipLine->put_Color(ipColor);
    ipFill->put_Outline(ipLine);

    // The label drops everything up to the first dollar sign, so "DNC$dnc17" is shown as "dnc17",
    // while the value itself keeps the full text. A value without one is its own label.
    const size_t dollar = sValue.find(L'$');
    const std::wstring sLabel = dollar == std::wstring::npos ? sValue : sValue.substr(dollar + 1);
    const CComBSTR bsValue(static_cast<int>(sValue.size()), sValue.data());
    ISymbolPtr ipSymbol = OXRequire<ISymbol>(ipFill);
    ipUniqueValues->AddValue(bsValue, CComBSTR(L""), ipSymbol);
    ipUniqueValues->put_Label(bsValue, CComBSTR(static_cast<int>(sLabel.size()), sLabel.data()));
  }

  CComBSTR bsDefaultLabel;
  bsDefaultLabel.LoadString(IDS_WIREFRAME_DEFAULT_LABEL);
  ipUniqueValues->put_DefaultLabel(bsDefaultLabel);
  ipUniqueValues->put_UseDefaultSymbol(VARIANT_TRUE);
}

// ---------------------------------------------------------------------------
// The dataset block: count, then per dataset its name (byte count, 16-bit
// units, a zero unit) and its use flag.

HRESULT OXDatasets::SaveDatasaets(IStream* pStream) {
  IObjectStreamPtr ipStream = OXQuery<IObjectStream>(pStream);
  if (ipStream == nullptr) return E_FAIL;

  LONG lCount = 0;
  get_DatasetCount(&lCount);
  if (FAILED(WriteAll(ipStream, &lCount, sizeof(lCount)))) return E_FAIL;

  for (LONG i = 0; i < lCount; ++i) {
    CComBSTR bsName;
    get_Dataset(i, &bsName);
    VARIANT_BOOL vbUse = VARIANT_FALSE;
    get_UseDataset(i, &vbUse);

    WritePersistedString(ipStream, bsName);
    // The flag is stored as 16 bits, the width of VARIANT_BOOL. A block with the one dataset "AB"
    // thus takes 4 + 4 + 6 + 2 = 16 bytes.
    const int16_t nFlag = vbUse;
    if (FAILED(WriteAll(ipStream, &nFlag, sizeof(nFlag)))) return E_FAIL;
  }
  return S_OK;
}

// Applies saved use flags to the datasets that exist now, so Initialize has to run first. Datasets
// absent from the block keep their current flag, and a failure partway leaves the flags already
// applied in place.
HRESULT OXDatasets::RemapDatasets(IStream* pStream) {
  IObjectStreamPtr ipStream = OXQuery<IObjectStream>(pStream);
  if (ipStream == nullptr) return E_FAIL;

  LONG lCount = 0;
  if (FAILED(ReadAll(ipStream, &lCount, sizeof(lCount)))) return E_FAIL;
  // A negative count is no block a layer wrote: taking it as an empty one
  // would leave the stream inside the record.
  if (lCount < 0) return E_FAIL;

  for (LONG i = 0; i < lCount; ++i) {
    CComBSTR bsName;
    if (FAILED(ReadPersistedString(ipStream, bsName))) return E_FAIL;
    const std::wstring sName = BstrText(bsName);
    int16_t nFlag = 0;
    // The flag is read before the name is looked up, so an unknown dataset is still consumed whole
    // and the stream stands at the next record.
    if (FAILED(ReadAll(ipStream, &nFlag, sizeof(nFlag)))) return E_FAIL;
    // Using find instead of the index operator keeps saved names that no longer exist out of the
    // map, where they would have no place in m_OXDatasets.
    auto it = m_Datasets.find(sName);
    if (it != m_Datasets.end()) it->second = static_cast<VARIANT_BOOL>(nFlag);
  }
  return S_OK;
}
