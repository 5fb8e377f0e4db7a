// DataManager: creates, fills and checks the catalogs of military map data
// (VPF libraries, DTED cells, RPF frames) in a geodatabase, and reports its
// progress to the listeners of its two outgoing points.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <atlstr.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DataManagerEvents.h"
#include "resource.h"

// The dispatch side of IDataManager.
BEGIN_OX_DISPATCH_TABLE(IDataManager)
OX_DISP_METHOD(1, L"CreateCatalog", &IDataManager::CreateCatalog)
OX_DISP_METHOD_BOOL(2, L"IsCatalogValid", &IDataManager::IsCatalogValid)
OX_DISP_METHOD(3, L"LoadCatalog", &IDataManager::LoadCatalog)
END_OX_DISPATCH_TABLE()

class ATL_NO_VTABLE DataManager : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<DataManager, &CLSID_DataManager>,
                                  public ISupportErrorInfo,
                                  public IDataManager2,
                                  public CProxyIDataManagerEvents<DataManager>,
                                  public IConnectionPointContainerImpl<DataManager>,
                                  public CProxyIDataManagerEventsDisp<DataManager>,
                                  public IDispatchImpl<IDataManager, &IID_IDataManager, &LIBID_veskHalvorn, 1, 0> {
 public:
  DataManager();
  virtual ~DataManager();

  DECLARE_REGISTRY_RESOURCEID(IDR_DATAMANAGER)

  BEGIN_COM_MAP(DataManager)
  COM_INTERFACE_ENTRY(IDataManager)
  COM_INTERFACE_ENTRY(IDataManager2)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(DataManager)
  CONNECTION_POINT_ENTRY(IID_IDataManagerEvents)
  CONNECTION_POINT_ENTRY(DIID_IDataManagerEventsDisp)
  END_CONNECTION_POINT_MAP()

  void FinalRelease();

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // IDataManager2
  STDMETHOD(LoadCatalogEx)
  (ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType, VARIANT_BOOL vbRecursive,
   ITrackCancel* pCancelTracker) override;

  // IDataManager
  STDMETHOD(CreateCatalog)
  (IWorkspace* pWorkspace, veskOXCatalogTypeEnum eType, BSTR bstrFolder, BSTR bstrNameString,
   VARIANT_BOOL bRPFSepCatalogs, VARIANT_BOOL bManagedCatalogs, ITrackCancel* pCancelTracker) override;
  STDMETHOD(IsCatalogValid)(veskOXCatalogTypeEnum eCatalogType, ITable* pTable, VARIANT_BOOL* pvbValid) override;
  STDMETHOD(LoadCatalog)
  (ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType, ITrackCancel* pCancelTracker) override;

  // Events: a string resource or a text, with the hint appended to every
  // message but process-stop, error and abort messages.
  void FireMessage(UINT nMessageID, veskGPMessageType eType);
  void FireMessage(CComBSTR bsMessage, veskGPMessageType eType);

  // The first subset of the feature dataset with this name; empty when none.
  IDatasetPtr GetClass(IFeatureDatasetPtr ipFD, CComBSTR sName);

  // Catalog tables, created in the workspace of the running CreateCatalog;
  // each answers an empty pointer when the workspace refuses the table.
  IRasterCatalogPtr CreateRasterCatalog(veskOXCatalogTypeEnum eType, BSTR bstrNameString);
  IFeatureClassPtr CreateReferencedRasterCatalog(BSTR bstrNameString);
  IFeatureClassPtr CreateVectorCatalog(BSTR bstrNameString);
  IFeatureClassPtr CreateVpfCoverageFC(IFeatureWorkspace* pFWS, BSTR bstrNameString);
  ITablePtr CreateVpfCoverageTable(IFeatureWorkspace* pFWS, BSTR baseName);
  ITablePtr CreateRpfIndexTable(IFeatureWorkspace* pFWS, BSTR baseName);

  // Catalog checks: structural, never failing; anything amiss answers false.
  bool IsValidVpfCatalog(IFeatureClass* pFC);
  bool IsValidDtedCatalog(ITable* pTable);
  bool IsValidRpfCatalog(ITable* pTable);
  bool IsValidReferencedRpfCatalog(ITable* pTable);
  bool IsValidGdbVpfCatalog(ITable* ipTable);
  // The "_features" companion of a VPF catalog; empty when the workspace has none.
  ITablePtr GetAssociatedVpfTable(IFeatureClass* pFC);

 private:
  // Generators: create the catalog of a kind and, unless bEmptyOnly, load it.
  HRESULT GenerateVectorCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly, ITrackCancel* pCancelTracker);
  HRESULT GenerateDTEDCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly, ITrackCancel* pCancelTracker);
  HRESULT GenerateRasterCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly, bool bRPFSepCatalogs,
                                bool bManagedCatalogs, ITrackCancel* pCancelTracker);
  HRESULT GenerateReferencedRasterCatalog(BSTR bstrFolder, BSTR bstrNameString, bool bEmptyOnly,
                                          ITrackCancel* pCancelTracker);

  // One accepted DTED cell.
  struct stDtedInfo {
    long m_south = 0;
    long m_west = 0;
    long m_level = 0;
    std::string m_path;  // with its trailing separator
    std::string m_file;
  };
  // DTED loading.
  bool IsValidDtedFile(const char* szFullName, stDtedInfo& info);
  void ProcessDtedFolder(char* szFolder, IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker);
  void FillRasterCatalog(IRasterCatalog* pRasterCatalog, std::vector<stDtedInfo>& vDtedInfos,
                         ITrackCancel* pCancelTracker);

  // RPF loading: the product index tables and the frame walk both flavours share.
  struct RpfTarget;
  enum class RpfFilter { None, MapsOnly, ImageryOnly };
  ITablePtr GetAssociatedRasterTable(ITable* pTable);
  void QueryRasterTable(ITable* pTable, std::set<CString>& prods);
  void AddProductToRasterTable(ITable* ipRTable, std::set<CString>& prods, CString prod, CComVariant scale);
  HRESULT LoadRpfFrames(BSTR bstrFolder, RpfTarget& first, RpfTarget* second, bool bManaged, RpfFilter filter,
                        bool bRecursive, ITrackCancel* pCancelTracker);
  // The first part of the text that names a dataset that failed.
  std::wstring LoadDatasetErrorText();
  // The error event of a folder whose frames could not be processed.
  void DatasetFailed(const std::string& sFolder);

  // VPF loading: the records of the tables read, the readers and the walk.
  // A value the table leaves null stays empty here and is stored as a null.
  struct stLibAttRow {
    std::string strLibrary;
    double XMin = 0.0;
    double YMin = 0.0;
    double XMax = 0.0;
    double YMax = 0.0;
    bool bExtent = true;  // all four coordinates were read
  };
  struct stCovAttRow {
    std::string strCoverage;  // lower case
    std::optional<std::string> strDesc;
  };
  struct stFCAttRow {
    std::optional<std::string> strFC;
    std::optional<std::string> strFCType;  // lower case
    std::optional<std::string> strFCDesc;
  };
  void ProcessLatFile(std::string strLatFileFolder, std::vector<stLibAttRow>& v);
  bool ProcessCovAttTable(std::string sLibFolder, int& nTileref, std::vector<stCovAttRow>& vec);
  bool GetFCInfo(std::string sFCFolder, std::vector<stFCAttRow>& vec);
  void AddFromLibAttTable(IFeatureCursorPtr ipOutFeatureCursor, IFeatureBufferPtr ipOutFeatBuf, stLibAttRow st);
  void AddFromTileBoundingRects(IFeatureCursorPtr ipOutFeatureCursor, IFeatureBufferPtr ipOutFeatBuf,
                                const std::string& szTileRefPath);
  CComBSTR GetFACCodes(CComBSTR sWSName, CComBSTR bsTargetCov, CComBSTR bsTargetFC);
  bool VerifyGeoReference(std::string strLibFolder);
  bool ProcessLibraryHeaderTable(std::string sLibFolder, std::string& sProduct, std::string& sProdType, int& nGeoSymPID,
                                 std::string& sScale, std::string& sLibDesc);
  std::string GetProdType(std::string strProduct, std::string strLibrary, std::string strProdTypeDeterminedSoFar);
  bool ShouldProcessLibrary(const std::string& strProduct, const std::string& strLibrary);
  void InitVpfScaleMap();
  std::string GetMapsetScale(std::string strProdType, std::string strScaleDeterminedSoFar);
  void AddCoverageData(BSTR bstrFolder, IFeatureClass* pFeatureClass, ITable* pCovTable, bool bRecursive,
                       ITrackCancel* pCancelTracker);
  // A warning that a value of a VPF table is null or does not convert.
  void WarnVpfValue(const std::string& table, const char* column, const char* what);

  // Loaders.
  HRESULT LoadVectorCatalog(BSTR bstrFolder, IFeatureClass* pFC, bool bValidatedCatalog, bool bRecursive,
                            ITrackCancel* pCancelTracker);
  HRESULT LoadDtedCatalog(BSTR bstrFolder, IRasterCatalog* pRasterCatalog, bool bValidatedCatalog, bool bRecursive,
                          ITrackCancel* pCancelTracker);
  void CalculateStats(IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker, VARIANT* Val);
  void StatsAfterLoad(IRasterCatalog* pRasterCatalog, ITrackCancel* pCancelTracker, VARIANT* Val);
  HRESULT LoadRasterCatalog(BSTR bstrFolder, IRasterCatalog* pRasterCatalog1, IRasterCatalog* pRasterCatalog2,
                            bool bValidatedCatalog, bool bRecursive, ITrackCancel* pCancelTracker);
  HRESULT LoadReferencedRasterCatalog(BSTR bstrFolder, IFeatureClass* pFC1, IFeatureClass* pFC2, bool bValidatedCatalog,
                                      bool bRecursive, ITrackCancel* pCancelTracker);

  // Delivers a finished message to both points, the vtable sinks first.
  void Deliver(BSTR bsMessage, veskGPMessageType eType);

  // What a load could not do, told to the listeners: folders the search could
  // not list whole (each once per load), rows the catalog refused, a catalog
  // that could not be written. BeginLoad clears what the previous load found.
  // szRowsName (null for none) names the rows in the count a write failure
  // gives of the rows committed before it.
  void BeginLoad(const wchar_t* szRowsName = nullptr);
  void WarnUnsearched(const std::vector<std::string>& vFolders);
  void RowRefused(const std::string& sWhat);
  void RowStored() { ++m_nRowsStored; }
  void RowsCommitted() { m_nRowsCommitted = m_nRowsStored; }
  HRESULT EndLoad(const wchar_t* szRowsName);
  // The error event of a write that failed; the cursors given are flushed
  // first, to keep the rows they took before it.
  HRESULT WriteFailed(HRESULT hr, std::initializer_list<IFeatureCursor*> pending = {});
  void FlushOrFail(IFeatureCursor* pCursor);
  // A load refused before it reads anything: the error event, E_INVALIDARG.
  HRESULT LoadRefused(const std::wstring& sWhy);
  HRESULT FolderRefused(const std::string& sFolder);
  // A public operation's failure, with an error event unless one was sent.
  HRESULT Reported(HRESULT hr, const std::wstring& why);

  IWorkspacePtr m_ipWorkspace;
  std::set<std::string> m_setUnsearched;
  long m_nRowsStored = 0;
  long m_nRowsCommitted = 0;
  long m_nRowsRefused = 0;
  const wchar_t* m_szRowsName = nullptr;
  bool m_bErrorSent = false;
  // VPF product type to "scale|second number", filled on first use.
  std::map<std::wstring, std::wstring> m_ScaleMap;
};
