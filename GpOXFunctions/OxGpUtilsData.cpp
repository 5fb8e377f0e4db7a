// Data elements of parameter values, their containers and workspaces, and
// the plain names of outputs.
#include <cwchar>
#include <vector>

#include <zembra/carto.h>

#include "OxGpUtils.h"

namespace OxGpUtils {

const wchar_t OS_SEP_CHAR = L'/';
const wchar_t* const OS_SEP_STRING = L"/";

namespace {

// Counted in wide characters including the terminator; the buffer and the limit given to
// _wfullpath have to agree on it.
constexpr size_t c_fullPathChars = 4611;

// For "a/b" the slash is at 1 and Mid(2) gives "b". A text without a slash comes back whole, and
// one that ends in a slash gives an empty name.
CString AfterLastSeparator(const CString& text) {
  const int slash = text.ReverseFind(OS_SEP_CHAR);
  return slash < 0 ? text : text.Mid(slash + 1);
}

// Publishes a refusal's text as the thread's error, so callers can report it.
HRESULT Refuse(HRESULT hr, const CString& text) {
  // Publishing is best effort: hr is returned unchanged even when no error object can be made.
  ICreateErrorInfo* pCreate = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&pCreate)) && pCreate) {
    pCreate->SetDescription(const_cast<LPOLESTR>(text.GetString()));
    IErrorInfo* pInfo = nullptr;
    if (SUCCEEDED(pCreate->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&pInfo))) && pInfo) {
      // SetErrorInfo takes its own reference and replaces any error pending on this thread, so
      // both local references are released afterwards.
      SetErrorInfo(0, pInfo);
      pInfo->Release();
    }
    pCreate->Release();
  }
  return hr;
}

// The dataset an opened object stands for: a feature layer's feature class,
// else the object itself.
IDatasetPtr DatasetOfOpened(IUnknown* pObject, HRESULT* pResult) {
  IFeatureLayerPtr ipLayer = Query<IFeatureLayerPtr>(pObject);
  // For anything but a feature layer *pResult stays untouched, so the caller's own open result
  // stands. For a layer it is overwritten with the result of fetching the feature class.
  if (!ipLayer) return IDatasetPtr(pObject);
  IFeatureClassPtr ipFeatureClass;
  *pResult = ipLayer->get_FeatureClass(&ipFeatureClass);
  return IDatasetPtr(ipFeatureClass);
}

}  // namespace

BSTR GetBaseName(const wchar_t* name, veskWorkspaceType workspaceType) {
  CString base = AfterLastSeparator(CString(name));
  // Only remote databases qualify names with dots: "db.owner.roads" becomes "roads" there, while
  // with another workspace type "roads.shp" keeps its dot and ending.
  if (workspaceType == veskRemoteDatabaseWorkspace) {
    const int dot = base.ReverseFind(L'.');
    if (dot >= 0) base = base.Mid(dot + 1);
  }
  return base.AllocSysString();
}

// With "data/Roads.SHP" and the extension ".shp", the folder is cut first, then the last 4
// characters match without regard to case and "Roads" is left. With "shp" the 3 matching
// characters go first and the dot left behind goes next. A name with another ending stays whole,
// and the caller frees the returned BSTR.
BSTR GetBaseName(IGPValue* pNameValue, const wchar_t* defaultFileExtension) {
  if (pNameValue == nullptr) return nullptr;
  CComBSTR text;
  text.Attach(GetValueAsText(pNameValue));
  CString name = AfterLastSeparator(CString(text));
  if (defaultFileExtension != nullptr) {
    const CString extension(defaultFileExtension);
    const int n = extension.GetLength();
    // The strict comparison keeps a name that consists of the extension alone: ".shp" has 4
    // characters, 4 < 4 fails, and the name is not cut to nothing.
    if (n < name.GetLength()) {
      CString tail = name.Right(n), wanted = extension;
      tail.MakeLower();
      wanted.MakeLower();
      if (tail == wanted) {
        name = name.Left(name.GetLength() - n);
        // An extension given without its dot leaves the dot behind.
        if (name.GetLength() > 0 && name[name.GetLength() - 1] == L'.') name = name.Left(name.GetLength() - 1);
      }
    }
  } else {
    // Only the last dot counts, so "a.b.c" gives "a.b"; a name whose single dot comes first, such
    // as ".x", becomes empty.
    const int dot = name.ReverseFind(L'.');
    if (dot >= 0) name = name.Left(dot);
  }
  return name.AllocSysString();
}

// The workspace is needed only for its type, which decides whether dots are qualifiers. When the
// caller gives none, the parent is tried and then the grandparent, which covers an element that
// sits inside a feature dataset.
BSTR GetBaseName(IDataElement* pDataElement, IDEWorkspace* pDEWorkspace) {
  if (pDataElement == nullptr) return nullptr;
  CComBSTR baseName;
  pDataElement->get_BaseName(&baseName);
  IDEWorkspacePtr ipWorkspace(pDEWorkspace);
  if (!ipWorkspace) {
    IDataElementPtr ipParent;
    GetDEParent(pDataElement, &ipParent);
    ipWorkspace = Query<IDEWorkspacePtr>(ipParent.GetInterfacePtr());
    if (!ipWorkspace && ipParent) {
      IDataElementPtr ipGrandParent;
      GetDEParent(ipParent, &ipGrandParent);
      ipWorkspace = Query<IDEWorkspacePtr>(ipGrandParent.GetInterfacePtr());
    }
  }
  // With no workspace found the name is returned as the element gives it. Copy is needed because
  // baseName frees its own string on return.
  if (!ipWorkspace) return baseName.Copy();
  // This start value makes an unreadable type count as a file system, so the dots in the name are
  // kept.
  veskWorkspaceType type = veskFileSystemWorkspace;
  ipWorkspace->get_WorkspaceType(&type);
  return GetBaseName(baseName.m_str, type);
}

BSTR GetDECatalogPath(IDataElement* pDataElement) {
  if (pDataElement == nullptr) return nullptr;
  BSTR path = nullptr;
  pDataElement->get_CatalogPath(&path);
  return path;
}

BSTR GetFullPath(const wchar_t* relativePath) {
  if (relativePath == nullptr) return nullptr;
  std::vector<wchar_t> buffer(c_fullPathChars, L'\0');
  // _wfullpath resolves against the current working directory, so the result depends on the moment
  // of the call. It gives null when the path does not fit the buffer.
  if (_wfullpath(buffer.data(), relativePath, c_fullPathChars) == nullptr) return nullptr;
  return SysAllocString(buffer.data());
}

// Tries three sources in turn: the table the utility decodes from the value, the data element of a
// layer value, and last the value itself. A layer that yields no element does not end the search.
// A missing utility object raises at the first step.
HRESULT GetDataElement(IGPValue* pGPValue, IDataElement** ppDataElement) {
  if (ppDataElement == nullptr) return E_POINTER;
  *ppDataElement = nullptr;
  if (pGPValue == nullptr) return E_POINTER;
  IDETablePtr ipTable;
  GetUtility()->DecodeDETable(pGPValue, &ipTable);
  if (ipTable) return ipTable.QueryInterface(IID_IDataElement, ppDataElement);
  if (IGPLayerPtr ipLayer = IGPLayerPtr(pGPValue)) {
    if (SUCCEEDED(ipLayer->get_DataElement(ppDataElement)) && *ppDataElement) return S_OK;
  }
  return pGPValue->QueryInterface(IID_IDataElement, reinterpret_cast<void**>(ppDataElement));
}

HRESULT GetDEFeatureClass(IGPValue* pGPValue, IDEFeatureClass** ppDEFeatureClass) {
  if (ppDEFeatureClass == nullptr) return E_POINTER;
  *ppDEFeatureClass = nullptr;
  if (pGPValue == nullptr) return E_POINTER;
  IDETablePtr ipTable;
  GetUtility()->DecodeDETable(pGPValue, &ipTable);
  // E_FAIL means the value is no table at all; a table that is not a feature class fails in the
  // query below with that query's own code.
  if (!ipTable) return E_FAIL;
  return ipTable.QueryInterface(IID_IDEFeatureClass, ppDEFeatureClass);
}

// The rows of a selection set, 0 for none.
static long SelectionCount(ISelectionSet* pSet) {
  LONG count = 0;
  if (pSet != nullptr) pSet->get_Count(&count);
  return count;
}

// Works in two stages: find the layer or table that the value names, then ask that object for a
// selection in four ways until one holds a row. Success therefore means the set had at least one
// row when it was counted.
HRESULT GetTableViewMapSelection(IGPValue* pGPValue, ISelectionSet2** ppSelectionSet) {
  if (ppSelectionSet == nullptr) return E_POINTER;
  *ppSelectionSet = nullptr;
  if (pGPValue == nullptr) return E_POINTER;
  IGPUtilities2Ptr ipUtility = GetUtility();
  if (!ipUtility) _com_issue_error(E_POINTER);
  // The value as a layer, else the map's first stand-alone table of its name.
  IUnknownPtr ipView;
  ILayerPtr ipLayer;
  ipUtility->DecodeLayer(pGPValue, &ipLayer);
  if (ipLayer) {
    ipView = ipLayer;
  } else {
    IMapPtr ipMap;
    ipUtility->GetMap(&ipMap);
    CComBSTR text = ValueTextOf(pGPValue);
    if (IStandaloneTableCollectionPtr ipTables = Query<IStandaloneTableCollectionPtr>(ipMap.GetInterfacePtr())) {
      LONG count = 0;
      ipTables->get_StandaloneTableCount(&count);
      // The loop stops at the first match, so of two tables with the same name the one with the
      // lower index is used. A table whose name cannot be read is passed over.
      for (LONG i = 0; i < count && !ipView; ++i) {
        IStandaloneTablePtr ipTable;
        CComBSTR name;
        if (SUCCEEDED(ipTables->get_StandaloneTable(i, &ipTable)) && ipTable && SUCCEEDED(ipTable->get_Name(&name)) &&
            name == text)
          ipView = ipTable;
      }
    }
  }
  if (!ipView) return E_FAIL;
  // The first source that holds a row.
  ISelectionSetPtr ipSet;
  if (IFeatureSelectionPtr ipFeatureSelection = Query<IFeatureSelectionPtr>(ipView.GetInterfacePtr()))
    ipFeatureSelection->get_SelectionSet(&ipSet);
  // An empty set is treated like a missing one: a feature selection of 0 rows still lets the
  // display table answer. Once a set holds a row, this test and the ones after it fail and that
  // set is kept.
  if (SelectionCount(ipSet) == 0) {
    ipSet = nullptr;
    if (IDisplayTablePtr ipDisplay = Query<IDisplayTablePtr>(ipView.GetInterfacePtr()))
      ipDisplay->get_DisplaySelectionSet(&ipSet);
  }
  if (SelectionCount(ipSet) == 0) {
    ipSet = nullptr;
    if (ITableDefinitionPtr ipDefinition = Query<ITableDefinitionPtr>(ipView.GetInterfacePtr()))
      ipDefinition->get_DefinitionSelectionSet(&ipSet);
  }
  if (SelectionCount(ipSet) == 0) {
    ipSet = nullptr;
    if (ITableSelectionPtr ipTableSelection = Query<ITableSelectionPtr>(ipView.GetInterfacePtr()))
      ipTableSelection->get_SelectionSet(&ipSet);
  }
  if (SelectionCount(ipSet) == 0) return E_FAIL;
  return ipSet.QueryInterface(IID_ISelectionSet2, ppSelectionSet);
}

HRESULT GetDEParent(IDataElement* pDataElement, IDataElement** ppDEParent) {
  if (ppDEParent == nullptr) return E_POINTER;
  *ppDEParent = nullptr;
  if (pDataElement == nullptr) return E_POINTER;
  CComBSTR path;
  pDataElement->get_CatalogPath(&path);
  INamePtr ipName;
  // An element without a catalog path has no parent to look for; ipName stays null and the call
  // ends in E_FAIL without using the utility object.
  if (path.Length() > 0) GetUtility()->CreateParentFromCatalogPath(path, &ipName);
  if (!ipName) return E_FAIL;
  HRESULT hr = GetUtility()->MakeDataElementFromNameObject(ipName, ppDEParent);
  if (SUCCEEDED(hr) && *ppDEParent == nullptr) return E_FAIL;
  return hr;
}

// Climbs at most two levels from the value. A workspace value is its own answer, and a feature
// dataset is looked up through its parent. For a feature class inside a dataset the parent is the
// dataset and the parent of that is the workspace, so both are returned.
HRESULT GetDEWorkspace(IGPValue* pDEValue, IDEWorkspace** ppDEWorkspace, IDEFeatureDataset** ppDEFeatureDataset) {
  if (ppDEFeatureDataset) *ppDEFeatureDataset = nullptr;
  if (ppDEWorkspace == nullptr) return E_POINTER;
  *ppDEWorkspace = nullptr;
  if (pDEValue == nullptr) return E_POINTER;
  IDEWorkspacePtr ipWorkspace;
  IDEFeatureDatasetPtr ipDataset;
  HRESULT hr = pDEValue->QueryInterface(IID_IDEWorkspace, reinterpret_cast<void**>(&ipWorkspace.GetInterfacePtr()));
  // Both queries are probes, and a value normally fails at least one of them. Their codes are
  // settled at the end, where having a workspace decides.
  hr = pDEValue->QueryInterface(IID_IDEFeatureDataset, reinterpret_cast<void**>(&ipDataset.GetInterfacePtr()));
  if (!ipWorkspace) {
    IDataElementPtr ipChild;
    // A dataset value already is a data element, so the table and layer decoding in GetDataElement
    // is skipped.
    if (ipDataset)
      ipChild = ipDataset;
    else
      GetDataElement(pDEValue, &ipChild);
    IDataElementPtr ipParent;
    hr = ipChild ? GetDEParent(ipChild, &ipParent) : E_FAIL;
    if (ipParent) {
      hr = ipParent.QueryInterface(IID_IDEWorkspace, &ipWorkspace.GetInterfacePtr());
      // Asked only when the value was not a dataset itself, so a dataset found on the value is
      // never replaced by its parent.
      if (!ipDataset) hr = ipParent.QueryInterface(IID_IDEFeatureDataset, &ipDataset.GetInterfacePtr());
      if (!ipWorkspace && ipDataset) {
        IDataElementPtr ipDatasetElement(ipDataset), ipDatasetParent;
        GetDEParent(ipDatasetElement, &ipDatasetParent);
        hr =
            ipDatasetParent ? ipDatasetParent.QueryInterface(IID_IDEWorkspace, &ipWorkspace.GetInterfacePtr()) : E_FAIL;
      }
    }
  }
  if (ipWorkspace) *ppDEWorkspace = ipWorkspace.Detach();
  // Does not depend on the workspace: a dataset may be handed out although the call returns a
  // failure, and the caller still has to release it.
  if (ipDataset && ppDEFeatureDataset) *ppDEFeatureDataset = ipDataset.Detach();
  // The workspace outranks the last code. A plain workspace value leaves hr at the failed dataset
  // query, yet the call returns S_OK because the workspace was found.
  if (FAILED(hr)) return *ppDEWorkspace ? S_OK : hr;
  return *ppDEWorkspace ? hr : E_FAIL;
}

HRESULT CreateDEBrowseOptions(veskDEExpandType expandType, VARIANT_BOOL retrieveFullProperties,
                              VARIANT_BOOL retrieveMetadata, IDEBrowseOptions** ppDEBrowseOptions) {
  if (ppDEBrowseOptions == nullptr) return E_POINTER;
  *ppDEBrowseOptions = nullptr;
  IUnknownPtr ipUnknown;
  IDEBrowseOptionsPtr ipOptions;
  // ipOptions is set only when the object was both created and run; otherwise it stays null and
  // the first setter below raises _com_error.
  if (SUCCEEDED(ipUnknown.CreateInstance(CLSID_DEBrowseOptions, nullptr, CLSCTX_ALL)) && SUCCEEDED(OleRun(ipUnknown)))
    ipOptions = ipUnknown;
  ipOptions->put_ExpandType(expandType);
  ipOptions->put_RetrieveFullProperties(retrieveFullProperties);
  const HRESULT hr = ipOptions->put_RetrieveMetadata(retrieveMetadata);
  *ppDEBrowseOptions = ipOptions.Detach();
  return hr;
}

HRESULT GetDESpatialReference(IUnknown* pDEGeoDataset, ISpatialReference** ppSpatialReference) {
  if (ppSpatialReference == nullptr) return E_POINTER;
  *ppSpatialReference = nullptr;
  if (pDEGeoDataset == nullptr) return E_POINTER;
  IDEGeoDatasetPtr ipGeo = Query<IDEGeoDatasetPtr>(pDEGeoDataset);
  if (!ipGeo) return E_NOINTERFACE;
  // The reference the element already holds is tried first, since loading the properties is the
  // extra work.
  ipGeo->get_SpatialReference(ppSpatialReference);
  if (*ppSpatialReference) return S_OK;
  IDEBrowseOptionsPtr ipOptions;
  // Full properties are requested without expanding children or reading metadata. The second read
  // below relies on RetrieveProperties having filled in this same element.
  CreateDEBrowseOptions(veskDEExpandNone, VARIANT_TRUE, VARIANT_FALSE, &ipOptions);
  IDataElementPtr ipElement = Query<IDataElementPtr>(pDEGeoDataset);
  GetUtility()->RetrieveProperties(ipElement, ipOptions);
  ipGeo->get_SpatialReference(ppSpatialReference);
  return *ppSpatialReference ? S_OK : E_FAIL;
}

HRESULT OpenDataset(IGPValue* pValue, IDataset** ppDataset) {
  if (ppDataset == nullptr) return E_POINTER;
  *ppDataset = nullptr;
  if (pValue == nullptr) return E_POINTER;
  IUnknownPtr ipObject;
  HRESULT hr = GetUtility()->OpenDataset(pValue, &ipObject);
  IDatasetPtr ipDataset = DatasetOfOpened(ipObject, &hr);
  // An open call that reports success but delivers no object is turned into a failure.
  if (!ipObject && SUCCEEDED(hr)) return E_FAIL;
  *ppDataset = ipDataset.Detach();
  return hr;
}

// Takes one of two routes. An element with a factory text is opened by that factory; one without
// it is opened by the given folder factory, but only if it is a file system workspace. Another
// type without a factory text opens nothing and ends in E_FAIL.
HRESULT OpenWorkspace(IDEWorkspace* pDEWorkspace, IDEFeatureDataset* pDEFeatureDataset,
                      const CLSID& folderWorkspaceFactoryCLSID, IWorkspace** ppWorkspace,
                      IFeatureDataset** ppFeatureDataset) {
  if (ppFeatureDataset) *ppFeatureDataset = nullptr;
  if (ppWorkspace == nullptr) return E_POINTER;
  *ppWorkspace = nullptr;
  if (pDEWorkspace == nullptr) return E_POINTER;
  CComBSTR factoryText, catalogPath;
  veskWorkspaceType type = veskFileSystemWorkspace;
  pDEWorkspace->get_WorkspaceFactoryProgID(&factoryText);
  pDEWorkspace->get_WorkspaceType(&type);
  if (IDataElementPtr ipElement = IDataElementPtr(pDEWorkspace)) ipElement->get_CatalogPath(&catalogPath);

  HRESULT hr = S_OK;
  IWorkspacePtr ipWorkspace;
  if (factoryText.Length() > 0) {
    CLSID clsid = GUID_NULL;
    // A text that starts with a brace is read as a class identifier, anything else as a ProgID.
    // The length test above makes index 0 valid.
    hr = factoryText.m_str[0] == L'{' ? CLSIDFromString(factoryText, &clsid) : CLSIDFromProgID(factoryText, &clsid);
    IWorkspaceFactoryPtr ipFactory;
    if (SUCCEEDED(hr)) {
      // Only workspace factories are created from an element's text.
      IUnknownPtr ipUnknown;
      if (SUCCEEDED(ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER))) {
        ipFactory = ipUnknown;
        // The assignment above asks for the factory interface, so null here means the class was
        // created but is something else. The call ends before anything is opened, with the reason
        // published for the caller.
        if (!ipFactory)
          return Refuse(E_INVALIDARG,
                        L"The workspace's factory '" + CString(factoryText) + L"' is not a workspace factory.");
      }
    }
    IPropertySetPtr ipProperties;
    pDEWorkspace->get_ConnectionProperties(&ipProperties);
    LONG count = 0;
    if (ipProperties) ipProperties->get_Count(&count);
    // Connection properties win over the path: an element that has both is opened by its
    // properties, and the catalog path serves only when there are none.
    if (count > 0)
      hr = ipFactory->Open(ipProperties, nullptr, &ipWorkspace);
    else if (catalogPath.Length() > 0)
      hr = ipFactory->OpenFromFile(catalogPath, nullptr, &ipWorkspace);
  } else if (type == veskFileSystemWorkspace) {
    IWorkspaceFactoryPtr ipFactory;
    ipFactory.CreateInstance(folderWorkspaceFactoryCLSID);
    hr = ipFactory->OpenFromFile(catalogPath, nullptr, &ipWorkspace);
  }

  // The dataset is opened only if the element was given and the caller asked for it.
  if (ipWorkspace && pDEFeatureDataset != nullptr && ppFeatureDataset != nullptr) {
    if (IFeatureWorkspacePtr ipFeatureWorkspace = IFeatureWorkspacePtr(ipWorkspace)) {
      CComBSTR datasetName;
      if (IDataElementPtr ipDatasetElement = IDataElementPtr(pDEFeatureDataset))
        ipDatasetElement->get_Name(&datasetName);
      hr = ipFeatureWorkspace->OpenFeatureDataset(datasetName, ppFeatureDataset);
    }
  }
  if (ipWorkspace) {
    *ppWorkspace = ipWorkspace.Detach();
    // An opened workspace counts as success even if its feature dataset could not be opened, so a
    // caller that needs the dataset has to test *ppFeatureDataset as well.
    return FAILED(hr) ? S_OK : hr;
  }
  // hr can still be a success code here when no route applied, hence the fallback to E_FAIL.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT OpenWorkspace(IGPValue* pDEValue, const CLSID& folderWorkspaceFactoryCLSID, IWorkspace** ppWorkspace,
                      IFeatureDataset** ppFeatureDataset) {
  if (ppWorkspace) *ppWorkspace = nullptr;
  if (pDEValue == nullptr) return E_POINTER;
  IDEWorkspacePtr ipWorkspace;
  IDEFeatureDatasetPtr ipDataset;
  GetDEWorkspace(pDEValue, &ipWorkspace, &ipDataset);
  // The code returned by GetDEWorkspace is not passed on; every value without a workspace gives
  // E_INVALIDARG.
  if (!ipWorkspace) return E_INVALIDARG;
  return OpenWorkspace(ipWorkspace, ipDataset, folderWorkspaceFactoryCLSID, ppWorkspace, ppFeatureDataset);
}

}  // namespace OxGpUtils
