// Catalog checks: the right interface and the named fields, nothing more.
#include "DataManager.h"

#include <initializer_list>

namespace {

// Whether the class has every field named; any failure answers false.
bool HasFields(IUnknown* pClass, std::initializer_list<const wchar_t*> names) {
  // A null pointer or an object without IClass gives a null cls, so callers need no check of their
  // own.
  CComQIPtr<IClass> cls(pClass);
  if (!cls) return false;
  for (const wchar_t* name : names) {
    LONG index = -1;
    // A missing field can be reported by a successful call that leaves the index at -1, so both
    // are tested.
    if (FAILED(cls->FindField(CComBSTR(name), &index)) || index == -1) return false;
  }
  return true;
}

template <class I>
bool Offers(IUnknown* p) {
  if (p == nullptr) return false;
  CComPtr<I> itf;
  return SUCCEEDED(p->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&itf))) && itf;
}

}  // namespace

// Throws _com_error for a null class or one that is not a dataset. Returns null when the
// workspace, the name or the table cannot be had.
ITablePtr DataManager::GetAssociatedVpfTable(IFeatureClass* pFC) {
  if (pFC == nullptr) _com_issue_error(E_POINTER);
  IDatasetPtr dataset;
  const HRESULT hr = pFC->QueryInterface(__uuidof(IDataset), reinterpret_cast<void**>(&dataset));
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  if (dataset == nullptr) _com_issue_error(E_POINTER);
  IWorkspacePtr workspace;
  CComBSTR name;
  if (FAILED(dataset->get_Workspace(&workspace)) || workspace == nullptr || FAILED(dataset->get_Name(&name)))
    return nullptr;
  // Rebuilds the name CreateVpfCoverageTable gave: catalog "roads" leads to "roads_features".
  name.Append(L"_features");
  IFeatureWorkspacePtr fws(workspace);
  if (fws == nullptr) return nullptr;
  ITablePtr table;
  if (FAILED(fws->OpenTable(name, &table))) return nullptr;
  return table;
}

// Needs both halves of the catalog, and checks the feature table first. The catch turns the
// exceptions of GetAssociatedVpfTable into a plain false.
bool DataManager::IsValidVpfCatalog(IFeatureClass* pFC) {
  try {
    if (pFC == nullptr) return false;
    ITablePtr features = GetAssociatedVpfTable(pFC);
    if (features == nullptr) return false;
    if (!HasFields(features, {L"PRODUCT", L"PATH", L"LIBRARY", L"COVERAGE", L"FEAT_CLS", L"COV_DESC", L"FC_DESC",
                              L"FC_TYPE", L"GEOSYM_PID", L"FAC_CODES"}))
      return false;
    return HasFields(pFC, {L"PRODUCT", L"LIBRARY", L"SCALE", L"TILE_ID"});
  } catch (...) {
    return false;
  }
}

bool DataManager::IsValidDtedCatalog(ITable* pTable) {
  try {
    if (!Offers<IRasterCatalog>(pTable)) return false;
    return HasFields(pTable, {L"DTED_TYPE", L"NAME", L"FULL_NAME"});
  } catch (...) {
    return false;
  }
}

// Accepts both forms of RPF catalog, the raster catalog and the feature class that references
// frames on disk.
bool DataManager::IsValidRpfCatalog(ITable* pTable) {
  try {
    if (!Offers<IRasterCatalog>(pTable) && !Offers<IFeatureClass>(pTable)) return false;
    return HasFields(pTable, {L"PRODUCT", L"NAME", L"FULL_NAME", L"SERIES"});
  } catch (...) {
    return false;
  }
}

bool DataManager::IsValidReferencedRpfCatalog(ITable* pTable) {
  try {
    if (!Offers<IFeatureClass>(pTable)) return false;
    if (!HasFields(pTable, {L"PRODUCT"})) return false;
    // A RASTER column means the table has the form CreateRasterCatalog builds, so here finding the
    // field is what fails the check.
    LONG raster = -1;
    CComQIPtr<IClass> cls(pTable);
    if (!cls || FAILED(cls->FindField(CComBSTR(L"RASTER"), &raster)) || raster != -1) return false;
    return HasFields(pTable, {L"NAME", L"FULL_NAME", L"SERIES"});
  } catch (...) {
    return false;
  }
}

// Unlike IsValidVpfCatalog, this looks at one table only, with no companion feature table, and
// asks for TASK_ID where that one asks for TILE_ID.
bool DataManager::IsValidGdbVpfCatalog(ITable* ipTable) {
  try {
    if (ipTable == nullptr) return false;
    return HasFields(ipTable, {L"PRODUCT", L"LIBRARY", L"SCALE", L"TASK_ID"});
  } catch (...) {
    return false;
  }
}
