// CatalogDE: one data-element parameter of a tool, either an existing dataset
// (the input form, from a parameter value) or an output named by a location
// and a name (the output form). It finds and caches the workspace and feature
// dataset that hold the element, opens it, and builds and creates outputs.
//
// Calls through empty smart pointers raise _com_error(E_POINTER); the tools
// catch it. E_PENDING means "not complete yet" or "nothing to do".
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <zembra/raster.h>

#include "OxGpPtrs.h"
#include "OxGpUtils.h"

class CatalogDE {
 public:
  CatalogDE();
  explicit CatalogDE(const CLSID& folderWorkspaceFactoryCLSID);
  explicit CatalogDE(IGPValue* pActualDE);
  CatalogDE(const CatalogDE& other) = default;
  CatalogDE& operator=(const CatalogDE& other) = default;
  ~CatalogDE() = default;

  bool operator==(const CatalogDE& rValue) const;
  bool operator!=(const CatalogDE& rValue) const { return !(*this == rValue); }

  HRESULT SetInputDE(IGPValue* pActualDE);
  HRESULT LookupActualDE();

  IDataElementPtr GetActualDE() const { return m_ipActualDE; }
  IGPValuePtr GetActualGP() const;
  const CComBSTR& GetExtension() const { return m_extension; }

  CComBSTR GetActualCatalogPath() const;
  CComBSTR GetNameSpecifierValue() const;
  CComBSTR GetLocationSpecifierValue() const;
  CComBSTR GetFullLocationPath() const;
  IDEWorkspacePtr GetDEWorkspace() const;
  IDEFeatureDatasetPtr GetDEFeatureDataset() const;
  IWorkspacePtr GetWorkspace() const;
  IFeatureDatasetPtr GetFeatureDataset() const;
  HRESULT SetFolderWorkspaceFactoryCLSID(const CLSID& folderWorkspaceFactoryCLSID);

  HRESULT OpenDataset(IDataset** ppDataset) const;
  HRESULT OpenTable(IArray* pParameters, long index, IGPMessages* pMessages, ITable** ppTable) const;
  HRESULT OpenFeatureClass(IArray* pParameters, long index, IGPMessages* pMessages,
                           IFeatureClass** ppFeatureClass) const;

  IFieldsPtr GetFields() const;
  IFieldPtr GetField(long index) const;
  CComBSTR GetFieldName(long index) const;
  long FindField(CComBSTR& name) const;

  void Clear();
  void DumpToDebugLog() const;

  // Outputs.
  HRESULT CreateOutputDETable(IGPValue* pOutputLocation, IGPValue* pOutputName, bool createFeatureClass);
  HRESULT RunFieldChecker(const CatalogDE& inputDE, CString* nameChanges, OxGpUtils::OneToOneFieldMap* pFieldMap) const;
  HRESULT CreateOutputTable(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                            CatalogDE* pExisting, long paramErrorIndex, ITable** ppTable);
  HRESULT CreateOutputFeatureClass(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                                   CatalogDE* pExisting, long paramErrorIndex, IFeatureClass** ppFeatureClass);

 private:
  void ClearWorkspace() const;
  void UpdateDEWorkspace() const;

  CComBSTR m_extension;
  CLSID m_folderWorkspaceFactoryCLSID;
  IGPValuePtr m_ipLocationSpecifier;
  IGPValuePtr m_ipNameSpecifier;
  IDataElementPtr m_ipActualDE;
  mutable CComBSTR m_actualCatalogPath;
  mutable CComBSTR m_locationPath;
  mutable CComBSTR m_locationSpecifierValue;
  mutable CComBSTR m_nameSpecifierValue;
  mutable IDEWorkspacePtr m_ipDEWorkspace;
  mutable IDEFeatureDatasetPtr m_ipDEFeatureDataset;
  mutable IWorkspacePtr m_ipWorkspace;
  mutable IFeatureDatasetPtr m_ipFeatureDataset;
};
