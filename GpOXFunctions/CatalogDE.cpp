/*
 * Ties a geoprocessing value to the dataset behind it: finds its workspace, feature dataset, name
 * and path, opens it, or describes and creates a new output. An input enters through SetInputDE;
 * an output is described by CreateOutputDETable, gets its fields, may be corrected by
 * RunFieldChecker and is then made by CreateOutputTable. LookupActualDE finds whether a dataset of
 * the specified name already exists. Workspaces and paths are worked out on first use and kept,
 * even by const methods, so a change of location must empty them, or later calls would work on the
 * old place.
 */
#include "CatalogDE.h"

#include <cstring>
#include <cwchar>

#include "Logger.h"

namespace {

// The output exists and may not be overwritten, or could not be deleted.
constexpr HRESULT c_outputExists = HRESULT(0x80040306L);
// The workspace refuses the precision of the spatial reference (low, high).
constexpr HRESULT c_needsHighPrecision = HRESULT(0x8004030CL);
constexpr HRESULT c_needsLowPrecision = HRESULT(0x8004030DL);

bool IsBlank(BSTR text) { return text == nullptr || SysStringLen(text) == 0; }

using OxGpUtils::SameText;
using OxGpUtils::ValueTextOf;

CComBSTR CatalogPathOf(IUnknown* pElement) {
  CComBSTR path;
  if (IDataElementPtr ipElement = Query<IDataElementPtr>(pElement)) ipElement->get_CatalogPath(&path);
  return path;
}

veskWorkspaceType WorkspaceTypeOf(IDEWorkspace* pDEWorkspace) {
  veskWorkspaceType type = veskFileSystemWorkspace;
  if (pDEWorkspace) pDEWorkspace->get_WorkspaceType(&type);
  return type;
}

CString Formatted(UINT id, const wchar_t* first, const wchar_t* second) {
  CString text;
  text.FormatMessage(id, first ? first : L"", second ? second : L"");
  return text;
}

}  // namespace

CatalogDE::CatalogDE() : m_extension(L""), m_folderWorkspaceFactoryCLSID(CLSID_ShapefileWorkspaceFactory) {}

CatalogDE::CatalogDE(const CLSID& folderWorkspaceFactoryCLSID)
    : m_extension(L""), m_folderWorkspaceFactoryCLSID(folderWorkspaceFactoryCLSID) {}

CatalogDE::CatalogDE(IGPValue* pActualDE) : m_folderWorkspaceFactoryCLSID(CLSID_ShapefileWorkspaceFactory) {
  // The result is dropped here: if the value yields no data element, the object stays without one.
  SetInputDE(pActualDE);
}

// Two objects are equal when name and full location agree, whatever their elements or specifiers
// are. The comparison may look up the workspace of either side.
bool CatalogDE::operator==(const CatalogDE& rValue) const {
  if (!SameText(GetNameSpecifierValue(), rValue.GetNameSpecifierValue())) return false;
  return SameText(GetFullLocationPath(), rValue.GetFullLocationPath());
}

IGPValuePtr CatalogDE::GetActualGP() const { return Query<IGPValuePtr>(m_ipActualDE.GetInterfacePtr()); }

HRESULT CatalogDE::SetInputDE(IGPValue* pActualDE) {
  IDataElementPtr ipElement;
  OxGpUtils::GetDataElement(pActualDE, &ipElement);
  if (!ipElement) return E_INVALIDARG;

  // The old path is read before the element is replaced, since it decides whether the kept state
  // still applies. An element with the same path keeps the open workspace; another path, or none
  // known before, clears everything. A blank new path next to a known old one clears nothing.
  const CComBSTR oldPath = GetActualCatalogPath();
  CComBSTR newPath;
  HRESULT hr = ipElement->get_CatalogPath(&newPath);
  if (IsBlank(oldPath) || (!IsBlank(newPath) && !SameText(oldPath, newPath))) Clear();

  m_ipActualDE = ipElement;
  m_extension.Empty();
  hr = ipElement->get_Extension(&m_extension);
  if (m_extension) m_extension.ToLower();

  if (m_extension == L"dbf" || m_extension == L"shp") {
    Logger::Debug(L"extension '%s':  ShapefileWorkspaceFactory", m_extension.m_str);
    m_folderWorkspaceFactoryCLSID = CLSID_ShapefileWorkspaceFactory;
  } else if (m_extension == L"csv" || m_extension == L"txt") {
    Logger::Debug(L"extention '%s':  not supported on Unix", m_extension.m_str);
  }
  return hr;
}

CComBSTR CatalogDE::GetActualCatalogPath() const {
  if (IsBlank(m_actualCatalogPath) && m_ipActualDE) {
    // A zero-length string is blank yet still allocated; it is freed first because the getter
    // overwrites the pointer.
    m_actualCatalogPath.Empty();
    m_ipActualDE->get_CatalogPath(&m_actualCatalogPath);
  }
  return m_actualCatalogPath;
}

CComBSTR CatalogDE::GetNameSpecifierValue() const {
  if (IsBlank(m_nameSpecifierValue)) m_nameSpecifierValue = ValueTextOf(m_ipNameSpecifier);
  if (IsBlank(m_nameSpecifierValue))
    m_nameSpecifierValue.Attach(OxGpUtils::GetBaseName(m_ipActualDE, GetDEWorkspace()));
  return m_nameSpecifierValue;
}

CComBSTR CatalogDE::GetLocationSpecifierValue() const {
  // Text given by the caller comes first, then the catalog path of the feature dataset, then that
  // of the workspace. Data inside a dataset thus reports the dataset as its location rather than
  // the geodatabase around it.
  if (IsBlank(m_locationSpecifierValue)) m_locationSpecifierValue = ValueTextOf(m_ipLocationSpecifier);
  if (IsBlank(m_locationSpecifierValue)) {
    IDEWorkspacePtr ipWorkspace = GetDEWorkspace();
    IDEFeatureDatasetPtr ipDataset = GetDEFeatureDataset();
    if (ipDataset)
      m_locationSpecifierValue = CatalogPathOf(ipDataset);
    else if (ipWorkspace)
      m_locationSpecifierValue = CatalogPathOf(ipWorkspace);
  }
  return m_locationSpecifierValue;
}

CComBSTR CatalogDE::GetFullLocationPath() const {
  // Unlike GetLocationSpecifierValue, this ignores typed text and takes the path from the catalog
  // elements.
  if (!IsBlank(m_locationPath)) return m_locationPath;
  IDEWorkspacePtr ipWorkspace = GetDEWorkspace();
  IDEFeatureDatasetPtr ipDataset = GetDEFeatureDataset();
  if (ipDataset)
    m_locationPath = CatalogPathOf(ipDataset);
  else if (ipWorkspace)
    m_locationPath = CatalogPathOf(ipWorkspace);
  // A remote database keeps its catalog path as it is; other paths are made full.
  if (ipWorkspace && WorkspaceTypeOf(ipWorkspace) != veskRemoteDatabaseWorkspace)
    m_locationPath.Attach(OxGpUtils::GetFullPath(m_locationPath));
  return m_locationPath;
}

void CatalogDE::UpdateDEWorkspace() const {
  if (m_ipDEWorkspace) return;
  ClearWorkspace();
  // The location specifier takes precedence because for an output it names the place, while the
  // element may not exist yet.
  IGPValuePtr ipSource = m_ipLocationSpecifier;
  if (!ipSource) ipSource = GetActualGP();
  if (!ipSource) return;
  OxGpUtils::GetDEWorkspace(ipSource, &m_ipDEWorkspace, &m_ipDEFeatureDataset);
  // A workspace typed in as text is not described yet: its kind and factory
  // come from the catalog, else a geodatabase would be taken for a folder.
  CComBSTR factory;
  if (m_ipDEWorkspace) m_ipDEWorkspace->get_WorkspaceFactoryProgID(&factory);
  if (m_ipDEWorkspace && IsBlank(factory)) {
    if (IGPUtilities2Ptr ipUtility = OxGpUtils::GetUtility())
      ipUtility->RetrieveProperties(Query<IDataElementPtr>(m_ipDEWorkspace.GetInterfacePtr()), nullptr);
  }
}

IDEWorkspacePtr CatalogDE::GetDEWorkspace() const {
  if (!m_ipDEWorkspace) UpdateDEWorkspace();
  return m_ipDEWorkspace;
}

IDEFeatureDatasetPtr CatalogDE::GetDEFeatureDataset() const {
  // A known workspace with no dataset is a final answer: the data lies directly in the workspace,
  // and no second lookup is made.
  if (!m_ipDEFeatureDataset && !m_ipDEWorkspace) UpdateDEWorkspace();
  return m_ipDEFeatureDataset;
}

IWorkspacePtr CatalogDE::GetWorkspace() const {
  // A failed opening is not remembered: the pointer stays null and the next call tries again.
  if (!m_ipWorkspace) {
    m_ipFeatureDataset = nullptr;
    m_ipWorkspace = nullptr;
    IDEWorkspacePtr ipDEWorkspace = GetDEWorkspace();
    IDEFeatureDatasetPtr ipDEDataset = GetDEFeatureDataset();
    OxGpUtils::OpenWorkspace(ipDEWorkspace, ipDEDataset, m_folderWorkspaceFactoryCLSID, &m_ipWorkspace,
                             &m_ipFeatureDataset);
  }
  return m_ipWorkspace;
}

IFeatureDatasetPtr CatalogDE::GetFeatureDataset() const {
  if (!m_ipFeatureDataset && !m_ipWorkspace) GetWorkspace();
  return m_ipFeatureDataset;
}

// S_OK means that a folder workspace was held and has been dropped; CreateOutputDETable takes it
// as the sign to clear the rest. S_FALSE covers an equal factory, no workspace yet, and a database
// workspace. The new factory is stored in the last two cases as well and serves the next opening.
HRESULT CatalogDE::SetFolderWorkspaceFactoryCLSID(const CLSID& folderWorkspaceFactoryCLSID) {
  if (std::memcmp(&folderWorkspaceFactoryCLSID, &m_folderWorkspaceFactoryCLSID, sizeof(CLSID)) == 0) return S_FALSE;
  m_folderWorkspaceFactoryCLSID = folderWorkspaceFactoryCLSID;
  if (!m_ipDEWorkspace) return S_FALSE;
  if (WorkspaceTypeOf(m_ipDEWorkspace) != veskFileSystemWorkspace) return S_FALSE;
  // A folder workspace must be opened again with the new factory.
  ClearWorkspace();
  return S_OK;
}

// Drops what was derived from the location, and leaves the element and both specifiers, from which
// it can be worked out again.
void CatalogDE::ClearWorkspace() const {
  m_locationSpecifierValue.Empty();
  m_locationPath.Empty();
  m_ipDEWorkspace = nullptr;
  m_ipDEFeatureDataset = nullptr;
  m_ipWorkspace = nullptr;
  m_ipFeatureDataset = nullptr;
}

void CatalogDE::Clear() {
  m_actualCatalogPath.Empty();
  m_nameSpecifierValue.Empty();
  m_ipActualDE = nullptr;
  m_ipLocationSpecifier = nullptr;
  m_ipNameSpecifier = nullptr;
  ClearWorkspace();
}

// Searches the workspace for a dataset with the specified name. On a hit the found element takes
// the place of the specifiers, and the object then behaves like an input. On a miss the element is
// null and the specifiers stay. The result is that of the last call made, so a miss need not be a
// failure code: the element tells, and CreateOutputTable tests it.
HRESULT CatalogDE::LookupActualDE() {
  if (!m_ipNameSpecifier) return E_PENDING;
  SetFolderWorkspaceFactoryCLSID(CLSID_ShapefileWorkspaceFactory);
  IWorkspacePtr ipWorkspace = GetWorkspace();
  if (!ipWorkspace) return E_PENDING;

  CComBSTR wanted;
  // Both the wanted name and each catalog name are cut to their base name, so that the two are
  // compared in the same form.
  wanted.Attach(OxGpUtils::GetBaseName(m_ipNameSpecifier, m_extension));
  veskWorkspaceType workspaceType = veskFileSystemWorkspace;
  ipWorkspace->get_Type(&workspaceType);

  IEnumDatasetNamePtr ipNames;
  HRESULT hr = ipWorkspace->get_DatasetNames(veskDTAny, &ipNames);
  if (ipNames) ipNames->Reset();

  auto matches = [&](IDatasetName* pName) {
    CComBSTR name, base;
    pName->get_Name(&name);
    base.Attach(OxGpUtils::GetBaseName(name, workspaceType));
    return SameText(base, wanted);
  };

  INamePtr ipTarget, ipParent;
  while (ipNames && !ipTarget) {
    IDatasetNamePtr ipName;
    hr = ipNames->Next(&ipName);
    if (hr != S_OK || !ipName) break;
    if (matches(ipName)) {
      ipTarget = Query<INamePtr>(ipName.GetInterfacePtr());
      break;
    }
    veskDatasetType type = veskDTAny;
    ipName->get_Type(&type);
    // Feature datasets are the one kind searched inside, and not in a folder workspace; the search
    // goes one level deep.
    if (type != veskDTFeatureDataset || workspaceType == veskFileSystemWorkspace) continue;
    // Names inside a feature dataset of a geodatabase.
    ipParent = Query<INamePtr>(ipName.GetInterfacePtr());
    IEnumDatasetNamePtr ipSubsets;
    ipName->get_SubsetNames(&ipSubsets);
    if (ipSubsets) ipSubsets->Reset();
    while (ipSubsets) {
      IDatasetNamePtr ipSubset;
      if (ipSubsets->Next(&ipSubset) != S_OK || !ipSubset) break;
      if (matches(ipSubset)) {
        ipTarget = Query<INamePtr>(ipSubset.GetInterfacePtr());
        break;
      }
    }
    // After the loops a parent stands for a hit inside that dataset, so it must be dropped when
    // its names held no match.
    if (!ipTarget) ipParent = nullptr;
  }

  IDataElementPtr ipFound;
  if (ipTarget) hr = OxGpUtils::GetUtility()->MakeDataElementFromNameObject(ipTarget, &ipFound);
  if (ipFound) {
    if (ipParent) {
      IDataElementPtr ipParentElement;
      OxGpUtils::GetUtility()->MakeDataElementFromNameObject(ipParent, &ipParentElement);
      IUnknownPtr ipOpened;
      // The parent dataset is opened too, so that the described and the open feature dataset stay
      // a pair for GetDEFeatureDataset and GetFeatureDataset.
      hr = ipParent->Open(&ipOpened);
      m_ipDEFeatureDataset = Query<IDEFeatureDatasetPtr>(ipParentElement.GetInterfacePtr());
      m_ipFeatureDataset = Query<IFeatureDatasetPtr>(ipOpened.GetInterfacePtr());
    } else {
      m_ipDEFeatureDataset = nullptr;
      m_ipFeatureDataset = nullptr;
    }
    // With the specifiers gone, name and location come from the found element; the kept texts are
    // emptied so that they are derived again.
    m_ipLocationSpecifier = nullptr;
    m_ipNameSpecifier = nullptr;
    m_ipActualDE = ipFound;
    m_actualCatalogPath.Empty();
    m_locationPath.Empty();
    m_locationSpecifierValue.Empty();
    m_nameSpecifierValue.Empty();
  } else {
    m_ipActualDE = nullptr;
    m_actualCatalogPath.Empty();
  }
  return hr;
}

HRESULT CatalogDE::OpenDataset(IDataset** ppDataset) const {
  // Opens by the kind of element with the matching call of the workspace, and falls back on
  // OxGpUtils for other kinds. E_PENDING means that the name or a usable workspace is still
  // missing.
  if (ppDataset == nullptr) return E_POINTER;
  *ppDataset = nullptr;
  IWorkspacePtr ipWorkspace = GetWorkspace();
  IFeatureWorkspacePtr ipFeatureWorkspace = Query<IFeatureWorkspacePtr>(ipWorkspace.GetInterfacePtr());
  IRasterWorkspaceExPtr ipRasterWorkspace = Query<IRasterWorkspaceExPtr>(ipWorkspace.GetInterfacePtr());
  CComBSTR name = GetNameSpecifierValue();
  // An enterprise database names a table with its schema, which the base
  // name leaves out: an input opens by the name it was given, as the
  // platform opens it, not as a table of the same name in another schema.
  if (!m_ipNameSpecifier && m_ipActualDE && WorkspaceTypeOf(GetDEWorkspace()) == veskRemoteDatabaseWorkspace) {
    CComBSTR given;
    m_ipActualDE->get_Name(&given);
    if (!IsBlank(given)) name = given;
  }
  if (IsBlank(name) || (!ipFeatureWorkspace && !ipRasterWorkspace)) return E_PENDING;
  // The base name lacks the extension, but a text table is opened with it: sites with csv becomes
  // sites.csv.
  if (m_extension == L"txt" || m_extension == L"csv") {
    name.Append(L".");
    name.Append(m_extension);
  }

  HRESULT hr = S_OK;
  IUnknownPtr ipOpened;
  // Set once a call for the element's kind was made, so that its failure is returned and not
  // covered by the general opening at the end.
  bool attempted = false;
  IDataElement* pElement = m_ipActualDE.GetInterfacePtr();
  if (ipRasterWorkspace) {
    if (Query<IDERasterDatasetPtr>(pElement)) {
      IRasterDatasetPtr ipRaster;
      hr = ipRasterWorkspace->OpenRasterDataset(name, &ipRaster);
      ipOpened = ipRaster;
      attempted = true;
    } else if (Query<IDERasterCatalogPtr>(pElement)) {
      IRasterCatalogPtr ipCatalog;
      hr = ipRasterWorkspace->OpenRasterCatalog(name, &ipCatalog);
      ipOpened = ipCatalog;
      attempted = true;
    }
  }
  if (!attempted && ipFeatureWorkspace) {
    attempted = true;
    // A feature class element also answers to IDETable, as CreateOutputTable requires, so it must
    // be tested before the table; otherwise a feature class would be opened as a plain table.
    if (Query<IDEFeatureClassPtr>(pElement)) {
      IFeatureClassPtr ipFeatureClass;
      hr = ipFeatureWorkspace->OpenFeatureClass(name, &ipFeatureClass);
      ipOpened = ipFeatureClass;
    } else if (Query<IDEFeatureDatasetPtr>(pElement)) {
      IFeatureDatasetPtr ipDataset;
      hr = ipFeatureWorkspace->OpenFeatureDataset(name, &ipDataset);
      ipOpened = ipDataset;
    } else if (Query<IDERelationshipClassExPtr>(pElement)) {
      IRelationshipClassPtr ipRelationship;
      hr = ipFeatureWorkspace->OpenRelationshipClass(name, &ipRelationship);
      ipOpened = ipRelationship;
    } else if (Query<IDETablePtr>(pElement)) {
      ITablePtr ipTable;
      hr = ipFeatureWorkspace->OpenTable(name, &ipTable);
      ipOpened = ipTable;
    } else {
      attempted = false;
    }
  }
  if (!attempted) {
    IDatasetPtr ipDataset;
    hr = OxGpUtils::OpenDataset(GetActualGP(), &ipDataset);
    ipOpened = ipDataset;
  }
  if (ipOpened) hr = ipOpened->QueryInterface(IID_IDataset, reinterpret_cast<void**>(ppDataset));
  if (SUCCEEDED(hr) && *ppDataset == nullptr) return E_FAIL;
  return hr;
}

HRESULT CatalogDE::OpenTable(IArray* pParameters, long index, IGPMessages* pMessages, ITable** ppTable) const {
  if (ppTable == nullptr) return E_POINTER;
  *ppTable = nullptr;
  IDatasetPtr ipDataset;
  HRESULT hr = OpenDataset(&ipDataset);
  if (ipDataset) hr = ipDataset->QueryInterface(IID_ITable, reinterpret_cast<void**>(ppTable));
  // Whatever the cause, a missing table is reported once against the parameter; without a message
  // object the caller has just the result.
  if (pMessages && *ppTable == nullptr) OxGpUtils::ParameterError(pMessages, pParameters, index, 172);
  if (SUCCEEDED(hr) && *ppTable == nullptr) return E_FAIL;
  return hr;
}

HRESULT CatalogDE::OpenFeatureClass(IArray* pParameters, long index, IGPMessages* pMessages,
                                    IFeatureClass** ppFeatureClass) const {
  if (ppFeatureClass == nullptr) return E_POINTER;
  *ppFeatureClass = nullptr;
  ITablePtr ipTable;
  // OpenTable has already reported a dataset that cannot be opened as a table. A plain table
  // passes it and then fails the query below with no parameter message.
  HRESULT hr = OpenTable(pParameters, index, pMessages, &ipTable);
  if (!ipTable) return hr;
  return ipTable->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(ppFeatureClass));
}

IFieldsPtr CatalogDE::GetFields() const {
  IFieldsPtr ipFields;
  if (IDETablePtr ipTable = Query<IDETablePtr>(m_ipActualDE.GetInterfacePtr())) ipTable->get_Fields(&ipFields);
  return ipFields;
}

IFieldPtr CatalogDE::GetField(long index) const {
  if (index < 0) return nullptr;
  IFieldsPtr ipFields = GetFields();
  // Stays 0 without fields, so the range test below also keeps the null pointer from being used.
  LONG count = 0;
  if (ipFields) ipFields->get_FieldCount(&count);
  if (index >= count) return nullptr;
  IFieldPtr ipField;
  ipFields->get_Field(LONG(index), &ipField);
  return ipField;
}

CComBSTR CatalogDE::GetFieldName(long index) const {
  CComBSTR name;
  if (index < 0) return name;
  if (IFieldPtr ipField = GetField(index)) ipField->get_Name(&name);
  return name;
}

long CatalogDE::FindField(CComBSTR& name) const {
  if (IsBlank(name)) return -1;
  IFieldsPtr ipFields = GetFields();
  if (!ipFields) return -1;
  LONG index = -1;
  ipFields->FindField(name, &index);
  return index;
}

void CatalogDE::DumpToDebugLog() const {
  // The getters below may look up the workspace and keep the result, so logging does real work and
  // leaves state behind; with debugging off none of it happens.
  if (!Logger::EnableDebug) return;
  Logger::Debug(L"catalog data element:");
  Logger::Indent();
  Logger::Debug(L"actual catalog path      = '%s'", GetActualCatalogPath().m_str);
  Logger::Debug(L"full location path       = '%s'", GetFullLocationPath().m_str);
  Logger::Debug(L"location specifier value = '%s'", GetLocationSpecifierValue().m_str);
  Logger::Debug(L"name specifier value     = '%s'", GetNameSpecifierValue().m_str);
  Logger::Unindent();
}

// ---------------------------------------------------------------------------
// Outputs.

HRESULT CatalogDE::CreateOutputDETable(IGPValue* pOutputLocation, IGPValue* pOutputName, bool createFeatureClass) {
  if (pOutputLocation == nullptr || pOutputName == nullptr) return E_POINTER;
  // A change of factory that drops a folder workspace invalidates everything. Otherwise the texts
  // are compared, so that a repeated call with the same location and name keeps the workspace
  // already found.
  if (SetFolderWorkspaceFactoryCLSID(CLSID_ShapefileWorkspaceFactory) == S_OK) {
    Clear();
  } else {
    if (!SameText(ValueTextOf(pOutputLocation), GetLocationSpecifierValue())) {
      m_ipLocationSpecifier = nullptr;
      ClearWorkspace();
    }
    if (!SameText(ValueTextOf(pOutputName), GetNameSpecifierValue())) {
      m_ipNameSpecifier = nullptr;
      m_nameSpecifierValue.Empty();
    }
    // An element belongs to its location and name, so a change of either discards it.
    if (!m_ipLocationSpecifier || !m_ipNameSpecifier) {
      m_ipActualDE = nullptr;
      m_actualCatalogPath.Empty();
    }
    // The element at hand already describes this output and is of the wanted kind: E_PENDING tells
    // that no new one was made.
    if (m_ipActualDE && bool(Query<IDEFeatureClassPtr>(m_ipActualDE.GetInterfacePtr())) == createFeatureClass)
      return E_PENDING;
  }

  // Stored before the lookup, because UpdateDEWorkspace resolves the place from the location
  // specifier.
  m_ipLocationSpecifier = pOutputLocation;
  m_ipNameSpecifier = pOutputName;
  IDEWorkspacePtr ipDEWorkspace = GetDEWorkspace();
  IDEFeatureDatasetPtr ipDEDataset = GetDEFeatureDataset();
  if (!ipDEWorkspace) return E_INVALIDARG;

  IDataElementPtr ipLocation;
  if (ipDEDataset) {
    // A table cannot lie in a feature dataset.
    createFeatureClass = true;
    ipLocation = Query<IDataElementPtr>(ipDEDataset.GetInterfacePtr());
  } else {
    ipLocation = Query<IDataElementPtr>(ipDEWorkspace.GetInterfacePtr());
  }
  CComBSTR path;
  path.Attach(OxGpUtils::GetDECatalogPath(ipLocation));
  CComBSTR name = ValueTextOf(pOutputName);

  const veskWorkspaceType type = WorkspaceTypeOf(ipDEWorkspace);
  if (type != veskRemoteDatabaseWorkspace) path.Attach(OxGpUtils::GetFullPath(path));

  // The element is made as a value of its data type, so that it is also the
  // value the tool hands back as its derived output.
  auto newElement = [](REFCLSID typeClass) {
    IGPDataTypePtr ipType;
    ipType.CreateInstance(typeClass);
    IGPValuePtr ipValue;
    if (ipType) ipType->CreateValue(nullptr, &ipValue);
    return Query<IDataElementPtr>(ipValue.GetInterfacePtr());
  };
  IDataElementPtr ipElement;
  if (type == veskFileSystemWorkspace) {
    // Files carry their extension in the name: roads becomes roads.shp as a feature class and
    // roads.dbf as a table, while a feature class given as roads.shp stays. Database names get
    // none.
    m_extension = createFeatureClass ? L"shp" : L"dbf";
    ipElement = newElement(createFeatureClass ? CLSID_DEShapeFileType : CLSID_DEDbaseTableType);
    const CString nameText(name);
    if (nameText.Right(3) != CString(m_extension)) {
      name.Append(L".");
      name.Append(m_extension);
    }
  } else {
    m_extension = L"";
    ipElement = newElement(createFeatureClass ? CLSID_DEFeatureClassType : CLSID_DETableType);
  }
  path.Append(OxGpUtils::OS_SEP_STRING);
  path.Append(name);

  if (!ipElement) _com_issue_error(E_POINTER);
  ipElement->put_CatalogPath(path);
  ipElement->put_Name(name);
  m_ipActualDE = ipElement;
  m_actualCatalogPath.Empty();
  return S_OK;
}

HRESULT CatalogDE::RunFieldChecker(const CatalogDE& inputDE, CString* nameChanges,
                                   OxGpUtils::OneToOneFieldMap* pFieldMap) const {
  // Checks the output's table name and fields against the rules of its workspace and writes
  // corrections back into the element. The fields must be in place and both workspaces open, else
  // E_PENDING. CreateOutputTable reads name and fields from the element, so this has to run first
  // to have an effect.
  if (nameChanges) nameChanges->Empty();
  IWorkspacePtr ipInputWorkspace = inputDE.GetWorkspace();
  IWorkspacePtr ipOutputWorkspace = GetWorkspace();

  IFieldCheckerPtr ipChecker;
  HRESULT hr = ipChecker.CreateInstance(CLSID_FieldChecker);
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);

  if (!m_ipActualDE) _com_issue_error(E_POINTER);
  IDETablePtr ipTable = Query<IDETablePtr>(m_ipActualDE.GetInterfacePtr());
  const CComBSTR location = GetFullLocationPath();
  IFieldsPtr ipFields;
  if (ipTable) ipTable->get_Fields(&ipFields);
  CComBSTR baseName;
  m_ipActualDE->get_BaseName(&baseName);

  if (!ipInputWorkspace || !ipOutputWorkspace || !ipFields || IsBlank(baseName) || IsBlank(location)) return E_PENDING;
  if (!ipChecker) _com_issue_error(E_POINTER);

  ipChecker->putref_InputWorkspace(ipInputWorkspace);
  ipChecker->putref_ValidateWorkspace(ipOutputWorkspace);
  CComBSTR fixedName;
  LONG errorType = 0;
  ipChecker->ValidateTableName(baseName, &fixedName, &errorType);
  if (!fixedName) fixedName = baseName;

  if (!SameText(fixedName, baseName)) {
    // The base name was checked without extension, so it is added back: if a b is corrected to
    // a_b, a shapefile becomes a_b.shp.
    if (!IsBlank(m_extension)) {
      fixedName.Append(L".");
      fixedName.Append(m_extension);
    }
    m_ipActualDE->put_Name(fixedName);
    CComBSTR path(location);
    path.Append(OxGpUtils::OS_SEP_STRING);
    path.Append(fixedName);
    m_ipActualDE->put_CatalogPath(path);
    m_actualCatalogPath.Empty();
    if (nameChanges) *nameChanges = Formatted(195, baseName, fixedName);
  }

  IEnumFieldErrorPtr ipErrors;
  IFieldsPtr ipFixed;
  ipChecker->Validate(ipFields, &ipErrors, &ipFixed);
  if (!ipFixed) return S_OK;

  if (nameChanges) {
    LONG count = 0;
    ipFields->get_FieldCount(&count);
    for (LONG i = 0; i < count; ++i) {
      IFieldPtr ipOld, ipNew;
      ipFields->get_Field(i, &ipOld);
      // Pairing by index relies on the checker keeping the number and order of the fields.
      ipFixed->get_Field(i, &ipNew);
      CComBSTR oldName, newName;
      if (ipOld) ipOld->get_Name(&oldName);
      if (ipNew) ipNew->get_Name(&newName);
      if (SameText(oldName, newName)) continue;
      const CString change = Formatted(195, oldName, newName);
      // Changes are chained: with a table name and two fields, message 196 first joins the table's
      // text to the first field's, then that whole text to the second's.
      if (nameChanges->IsEmpty())
        *nameChanges = change;
      else
        *nameChanges = Formatted(196, nameChanges->GetString(), change.GetString());
    }
  }
  ipTable->put_Fields(ipFixed);
  if (pFieldMap) pFieldMap->UpdateOutputNames(ipFixed);
  return S_OK;
}

HRESULT CatalogDE::CreateOutputTable(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                                     CatalogDE* pExisting, long paramErrorIndex, ITable** ppTable) {
  // Cleared before the argument test, so that a missing environment manager also leaves null
  // behind.
  if (ppTable) *ppTable = nullptr;
  if (ppTable == nullptr || pEnvMgr == nullptr) return E_POINTER;

  IGeoProcessorSettingsPtr ipSettings = Query<IGeoProcessorSettingsPtr>(pEnvMgr);
  IDEFeatureClassPtr ipDEFeatureClass = Query<IDEFeatureClassPtr>(m_ipActualDE.GetInterfacePtr());
  IDETablePtr ipDETable = Query<IDETablePtr>(m_ipActualDE.GetInterfacePtr());
  IWorkspacePtr ipWorkspace = GetWorkspace();
  IFeatureWorkspacePtr ipFeatureWorkspace = Query<IFeatureWorkspacePtr>(ipWorkspace.GetInterfacePtr());
  IFeatureDatasetPtr ipFeatureDataset = GetFeatureDataset();
  CComBSTR configKeyword;
  configKeyword.Attach(OxGpUtils::GetGPEnvString(pEnvMgr, L"configKeyword"));
  if (!configKeyword) configKeyword = L"";

  // A feature dataset takes feature classes, not plain tables, so that pairing is refused along
  // with missing parts.
  if (!ipSettings || !ipDETable || !ipFeatureWorkspace || (ipFeatureDataset && !ipDEFeatureClass)) return E_PENDING;

  // An element in pExisting stands for a dataset already at the output's place. With overwriting
  // allowed it is opened and deleted; if overwriting is off or a step fails, message 173 is
  // reported and creation is not attempted.
  if (pExisting && pExisting->GetActualDE()) {
    VARIANT_BOOL overwrite = VARIANT_FALSE;
    HRESULT hr = ipSettings->get_OverwriteOutput(&overwrite);
    if (SUCCEEDED(hr) && overwrite == VARIANT_TRUE) {
      IDatasetPtr ipOld;
      hr = pExisting->OpenDataset(&ipOld);
      // Only a dataset of the output's own kind is replaced: a table of the
      // output's name is no feature class to overwrite, nor the other way.
      const bool oldFeatureClass = bool(Query<IFeatureClassPtr>(ipOld.GetInterfacePtr()));
      if (ipOld && oldFeatureClass != bool(ipDEFeatureClass)) {
        // The store tells why as the refusal's further error: its table opens as no feature class.
        IWorkspacePtr ipOldWorkspace;
        ipOld->get_Workspace(&ipOldWorkspace);
        IFeatureWorkspacePtr ipOldFeatureWorkspace = Query<IFeatureWorkspacePtr>(ipOldWorkspace.GetInterfacePtr());
        CComBSTR oldName;
        ipOld->get_Name(&oldName);
        IFeatureClassPtr ipNone;
        if (!oldFeatureClass && ipOldFeatureWorkspace) ipOldFeatureWorkspace->OpenFeatureClass(oldName, &ipNone);
        hr = c_outputExists;
      } else if (ipOld) {
        hr = ipOld->Delete();
      }
    }
    if (FAILED(hr) || overwrite != VARIANT_TRUE) {
      OxGpUtils::ParameterError(pMessages, pParameters, paramErrorIndex, 173);
      return c_outputExists;
    }
  }

  veskFeatureType featureType = veskFTSimple;
  CComBSTR shapeFieldName;
  if (ipDEFeatureClass) {
    ipDEFeatureClass->get_FeatureType(&featureType);
    ipDEFeatureClass->get_ShapeFieldName(&shapeFieldName);
  }
  IFieldsPtr ipFields;
  ipDETable->get_Fields(&ipFields);
  CComBSTR name;
  m_ipActualDE->get_Name(&name);

  IFeatureClassPtr ipFeatureClass;
  HRESULT hr = S_OK;
  // Called again for the retry, with the variables taken by reference. A feature dataset, when
  // present, must create the class itself, or the class would land outside it.
  auto createFeatureClass = [&]() {
    if (ipFeatureDataset)
      return ipFeatureDataset->CreateFeatureClass(name, ipFields, nullptr, nullptr, featureType, shapeFieldName,
                                                  configKeyword, &ipFeatureClass);
    return ipFeatureWorkspace->CreateFeatureClass(name, ipFields, nullptr, nullptr, featureType, shapeFieldName,
                                                  configKeyword, &ipFeatureClass);
  };
  if (ipFeatureDataset || ipDEFeatureClass)
    hr = createFeatureClass();
  else
    hr = ipFeatureWorkspace->CreateTable(name, ipFields, nullptr, nullptr, configKeyword, ppTable);

  // The workspace refused the precision of the spatial reference, so the fields are converted and
  // creation is tried once more. A second refusal is returned.
  if (hr == c_needsHighPrecision || hr == c_needsLowPrecision) {
    OxGpUtils::ConvertResolution(ipFields, hr == c_needsLowPrecision);
    hr = createFeatureClass();
  }
  if (ipFeatureClass) hr = ipFeatureClass->QueryInterface(IID_ITable, reinterpret_cast<void**>(ppTable));
  // Catches success codes without a table as well: the caller gets E_UNEXPECTED, so success
  // implies a table.
  if (*ppTable == nullptr) {
    OxGpUtils::ParameterError(pMessages, pParameters, paramErrorIndex, 174);
    if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
  }
  return hr;
}

HRESULT CatalogDE::CreateOutputFeatureClass(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                                            CatalogDE* pExisting, long paramErrorIndex,
                                            IFeatureClass** ppFeatureClass) {
  if (ppFeatureClass == nullptr) return E_POINTER;
  *ppFeatureClass = nullptr;
  ITablePtr ipTable;
  // Creation problems are reported by CreateOutputTable. The feature class is then queried from
  // the table; a plain table ends in failure here without a message.
  HRESULT hr = CreateOutputTable(pParameters, pEnvMgr, pMessages, pExisting, paramErrorIndex, &ipTable);
  if (!ipTable) return hr;
  return ipTable->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(ppFeatureClass));
}
