/*
 * Loads a catalog table from a data folder in two phases that share m_eCatalogType. Validate, when
 * asked to update values, has the data manager classify the table and stores the kind; Run loads
 * nothing unless a known kind is stored, so such a validation must come first on the same object.
 * Run then prepares logging and raster settings, subscribes to the data manager's events and
 * starts the load. Meanwhile OnEvent passes the events on to the run's messages.
 */
#include "LoadOxCatalog.h"

#include <sys/stat.h>

#include <OxvaraProduct.h>
#include <zembra/system.h>

#include "CatalogDE.h"
#include "GpOxFunctionFactory.h"
#include "Logger.h"
#include "OxGpUtils.h"

_COM_SMARTPTR_TYPEDEF(IOXSettings, __uuidof(IOXSettings));

const wchar_t* const LoadOxCatalog::c_FunctionName = L"LoadOxCatalog";

namespace {

const wchar_t* const g_BaseFolder = L"DataManagement";
// Indexed by m_eCatalogType, so the order must follow the enumerators' values.
const wchar_t* const g_LogFiles[] = {L"VpfError.log", L"DtedError.log", L"RpfError.log"};

// A record's position is its parameter index: the code reads the table at 0 and the folder at 1,
// and writes the derived table at 2.
OxParamRecord s_LoadOXCatalogRecords[] = {
    {L"input_table", 152, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPTableViewType, &IID_IGPTableViewType, &CLSID_GPTablesDomain, &IID_IGPTablesDomain, nullptr, nullptr,
     nullptr, nullptr, 0, 0, 0},
    {L"input_data_folder", 147, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_DEFolderType, &IID_IDEFolder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 1},
    {L"derived_table", 148, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE,
     &CLSID_DETableType, &IID_IDETableType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 2},
};

CComBSTR PathOf(IGPUtilities* pUtilities, IGPValue* pValue) {
  CComBSTR path;
  if (pUtilities == nullptr) _com_issue_error(E_POINTER);
  pUtilities->GetPathName(pValue, &path);
  return path;
}

}  // namespace

LoadOxCatalog::LoadOxCatalog()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), CComBSTR(L"LoadOxCatalog_ox.xml"), CLSID_GpOxFunctionFactory) {
  // Without a data manager the tool cannot validate (E_POINTER), so it never runs.
  m_ipDataManager.CreateInstance(CLSID_DataManager);
  // The count must match the number of records above.
  SetParameters(3, s_LoadOXCatalogRecords);
  veskGPMessageType types[] = {veskGPMessageTypeError};
  UINT ids[] = {0};
  SetMessages(1, types, ids);
}

LoadOxCatalog::~LoadOxCatalog() {
  m_pGPMessages = nullptr;
  m_ipDataManager = nullptr;
}

STDMETHODIMP LoadOxCatalog::Validate(IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr,
                                     IGPMessages** ppMessages) {
  HRESULT hr = PreValidate(pParameters, pEnvMgr, ppMessages);
  if (FAILED(hr)) return hr;
  // Read only after PreValidate, which gets the pointer's address and can set it.
  IGPMessages* pMessages = ppMessages ? *ppMessages : nullptr;
  try {
    if (bUpdateValues != VARIANT_TRUE) {
      PostValidate(pParameters, bUpdateValues, pEnvMgr, ppMessages);
      return S_OK;
    }
    ClearParams();
    IGPValuePtr ipValue = OxGpUtils::GetParamValue(0, pParameters);
    // Reset first, so an empty parameter, a dataset that is no table or an unrecognised catalog
    // does not keep the kind of an earlier table.
    m_eCatalogType = veskOXCatalogTypeEnum(-1);
    if (!OxGpUtils::IsEmpty(ipValue)) {
      IDatasetPtr ipDataset;
      OxGpUtils::OpenDataset(ipValue, &ipDataset);
      ITablePtr ipTable;
      if (ipDataset) {
        HRESULT hrQuery = ipDataset->QueryInterface(IID_ITable, reinterpret_cast<void**>(&ipTable.GetInterfacePtr()));
        // E_NOINTERFACE only means that the dataset is no table, and it goes unclassified; other
        // failures are raised.
        if (FAILED(hrQuery) && hrQuery != E_NOINTERFACE) _com_issue_error(hrQuery);
      }
      if (ipTable) {
        CComBSTR catalogPath = PathOf(m_pGPUtilities, ipValue);
        VARIANT_BOOL validVpf = VARIANT_FALSE, validRpf = VARIANT_FALSE, validDted = VARIANT_FALSE;
        m_ipDataManager->IsCatalogValid(veskOXCatalogVPF, ipTable, &validVpf);
        m_ipDataManager->IsCatalogValid(veskOXCatalogRPF, ipTable, &validRpf);
        m_ipDataManager->IsCatalogValid(veskOXCatalogDTED, ipTable, &validDted);
        // The first yes wins, in the order VPF, RPF, DTED: a table accepted as both RPF and DTED
        // is stored as RPF.
        if (validVpf == VARIANT_TRUE) {
          m_eCatalogType = veskOXCatalogVPF;
        } else if (validRpf == VARIANT_TRUE) {
          m_eCatalogType = veskOXCatalogRPF;
        } else if (validDted == VARIANT_TRUE) {
          m_eCatalogType = veskOXCatalogDTED;
        } else {
          CString text;
          text.FormatMessage(226, catalogPath.m_str ? catalogPath.m_str : L"");
          FlagMessage(0, 0, text);
        }
        // The derived table is the input table under the same path, set even when no kind was
        // recognised.
        OxGpUtils::CreateOutputValue(pParameters, 2, catalogPath);
      }
    }
    PostValidate(pParameters, bUpdateValues, pEnvMgr, ppMessages);
    return S_OK;
  } catch (_com_error& error) {
    if (pMessages) OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    if (pMessages) OxGpUtils::ReportValidationError(pMessages);
    return E_FAIL;
  }
}

// Exceptions end here and become HRESULTs. Both handlers clear m_pGPMessages first, because Run
// may have thrown while it was set, and a later event would then write to the messages of a
// finished run.
STDMETHODIMP LoadOxCatalog::Execute(IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr,
                                    IGPMessages* pMessages) {
  ITrackCancelPtr ipTrackCancel;
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages, pTrackCancel, ipTrackCancel);
  if (FAILED(hr)) return hr;
  try {
    return Run(pParameters, ipTrackCancel, pMessages);
  } catch (_com_error& error) {
    m_pGPMessages = nullptr;
    OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    m_pGPMessages = nullptr;
    OxGpUtils::ReportExecutionError(pMessages);
    return E_FAIL;
  }
}

HRESULT LoadOxCatalog::Run(IArray* pParameters, ITrackCancel* pTrackCancel, IGPMessages* pMessages) {
  ITablePtr ipTable;
  HRESULT hr = CatalogDE(OxGpUtils::GetParamValue(0, pParameters)).OpenTable(pParameters, 0, pMessages, &ipTable);
  // A catalog that does not open ends the run; its parameter error is posted.
  if (!ipTable) return S_OK;
  // The -1 of an unrecognised table falls below the range. The check also guards the index into
  // g_LogFiles.
  if (m_eCatalogType < veskOXCatalogVPF || m_eCatalogType > veskOXCatalogRPF) {
    pMessages->AddError(0, CComBSTR(L"The table is no catalog of a known kind: nothing was loaded."));
    return S_OK;
  }

  CComBSTR folderPath = PathOf(m_pGPUtilities, OxGpUtils::GetParamValue(1, pParameters));

  if (m_eCatalogType == veskOXCatalogVPF) {
    CComBSTR fullPath;
    fullPath.Attach(OxGpUtils::GetFullPath(folderPath));
    const wchar_t* text = fullPath.m_str ? fullPath.m_str : L"";
    Logger::Trace(L"full path = %s", text);
    // One capital is enough, and the break keeps it to a single warning. In C:\data the drive
    // letter alone sets it off.
    for (const wchar_t* c = text; *c; ++c) {
      if (*c < L'A' || *c > L'Z') continue;
      CString warning;
      warning.Format(L"VPF workspaces with captial letters in the full path (%s) are unsupported on Unix.", text);
      pMessages->AddWarning(CComBSTR(warning.GetString()));
      break;
    }
  }

  IRasterDefaultsEnvPtr ipRasterDefaults;
  bool bClearedExtentChecking = false;
  if (m_eCatalogType == veskOXCatalogRPF) {
    hr = ipRasterDefaults.CreateInstance(CLSID_RasterDefaultsEnv);
    if (FAILED(hr)) _com_issue_error(hr);
    VARIANT_BOOL useExtChecking = VARIANT_FALSE;
    ipRasterDefaults->get_UseExtChecking(&useExtChecking);
    // Switched off only if it was on, and remembered, so that the end of the run does not turn on
    // a setting the user had off. A read that fails counts as off.
    if (useExtChecking == VARIANT_TRUE) {
      ipRasterDefaults->put_UseExtChecking(VARIANT_FALSE);
      bClearedExtentChecking = true;
    }
  }

  bool bLogging = false;
  IOXSettingsPtr ipSettings;
  if (SUCCEEDED(OxGpUtils::GetOXSettings(&ipSettings))) {
    bLogging = OxGpUtils::DoLogging(ipSettings);
    if (bLogging) {
      CComBSTR logFilePath;
      logFilePath.Attach(OxGpUtils::GetOXOutputFolder(ipSettings));
      // Appended without a separator, so the output folder's text must bring its own. _wmkdir
      // fails when the folder already exists, and that result is deliberately left unused.
      logFilePath.Append(g_BaseFolder);
      _wmkdir(logFilePath);
      logFilePath.Append(OxGpUtils::OS_SEP_STRING);
      logFilePath.Append(g_LogFiles[m_eCatalogType]);
      // Written before the switch, so it goes to the log in use until now.
      Logger::Debug(L"switching to log file %s", logFilePath.m_str);
      Logger::UnInitialize();
      Logger::Initialize(logFilePath);
      Logger::EnableTimeStamp = true;
      Logger::EnableTrace = true;
      Logger::Trace(L"Starting the operation ...");
      Logger::Trace(L"log file = %s", logFilePath.m_str);
    } else {
      Logger::EnableTrace = false;
    }
  }

  // Both are set before Advise: the first event needs its target, and an error relayed in an
  // earlier run must not silence this one's.
  m_pGPMessages = pMessages;
  m_bErrorRelayed = false;
  DWORD dwCookie = 0;
  IConnectionPointContainerPtr ipContainer;
  IConnectionPointPtr ipPoint;
  if (SUCCEEDED(m_ipDataManager.QueryInterface(IID_IConnectionPointContainer, &ipContainer)) && ipContainer &&
      SUCCEEDED(ipContainer->FindConnectionPoint(IID_IDataManagerEvents, &ipPoint)) && ipPoint) {
    // The cast picks one of several bases that carry IUnknown; the connection point then asks it
    // for IDataManagerEvents, which the COM map lists. Without a subscription the load still runs,
    // only without relayed messages.
    if (FAILED(ipPoint->Advise(static_cast<ILoadOxCatalog*>(this), &dwCookie))) dwCookie = 0;
  }

  // Ctrl-C stops the load; a click elsewhere does not.
  if (pTrackCancel) {
    pTrackCancel->put_CancelOnClick(VARIANT_FALSE);
    pTrackCancel->put_CancelOnKeyPress(VARIANT_TRUE);
  }

  // The result is held back, so that unsubscribing, closing the log and restoring the raster
  // setting come first.
  const HRESULT hrLoad = m_ipDataManager->LoadCatalog(ipTable, folderPath, m_eCatalogType, pTrackCancel);

  if (ipPoint) ipPoint->Unadvise(dwCookie);
  m_pGPMessages = nullptr;

  if (bLogging) {
    Logger::Trace(L"Operation complete ...\n");
    Logger::EnableTimeStamp = false;
    Logger::UnInitialize();
  }
  if (bClearedExtentChecking) ipRasterDefaults->put_UseExtChecking(VARIANT_TRUE);

  // The run itself succeeds; a load that failed has said so in an error
  // message, which fails the run for the host.
  if (FAILED(hrLoad) && !m_bErrorRelayed) {
    _com_error error(hrLoad);
    OxGpUtils::ReportComError(pMessages, error);
  }
  return S_OK;
}

namespace {

// The data manager appends its hint, in parentheses holding "Esc", at the
// very end of a text; where it opens.
int TrailingHint(const CString& text) {
  const int length = text.GetLength();
  if (length == 0 || text[length - 1] != L')') return -1;
  const int open = text.ReverseFind(L'(');
  // The last "(" counts, so earlier parentheses in a path are not taken for the hint. "Reading
  // a.vpf (Press Esc)" gives 14, and the text is cut before that position.
  return open >= 0 && text.Find(L"Esc", open) >= 0 ? open : -1;
}

}  // namespace

// Errors and warnings pass whole; other texts lose the hint if they contain "Esc". Events outside
// a run find no target and are ignored.
STDMETHODIMP LoadOxCatalog::OnEvent(BSTR Message, veskGPMessageType eType) {
  const CString text(Message);
  const bool hasHint = text.Find(L"Esc") >= 0;
  if (!m_pGPMessages) return S_OK;
  if (eType == veskGPMessageTypeError) {
    m_bErrorRelayed = true;
    m_pGPMessages->AddError(0, CComBSTR(text.GetString()));
    if (Logger::EnableTrace) Logger::Trace(L"%s", text.GetString());
  } else if (eType == veskGPMessageTypeWarning) {
    // The data manager's warnings carry no hint: whole, as warnings.
    m_pGPMessages->AddWarning(CComBSTR(text.GetString()));
  } else if (!hasHint) {
    m_pGPMessages->AddMessage(CComBSTR(text.GetString()));
  } else {
    // The data manager's escape hint: cut it off.
    const int dot = text.Find(L'.');
    // A text with "Esc" but no full stop is not shown at all.
    if (dot < 0) return S_OK;
    CString cut;
    if (const int hint = TrailingHint(text); hint >= 0) {
      // Where it stands, so a path's own "." leaves the text whole.
      cut = text.Left(hint) + L"\r";
    } else {
      // For a hint inside the text, the cut is counted from the first full stop. With it at 10 in
      // 60 characters, start is 14 and end is 39: characters 0 to 13 stay, 14 to 38 go, and the
      // rest follows the "\r".
      const int start = dot + 4 < text.GetLength() ? dot + 4 : text.GetLength();
      cut = text.Left(start) + L"\r";
      const int end = start + dot + 15;
      if (end < text.GetLength()) cut += text.Mid(end);
    }
    m_pGPMessages->AddMessage(CComBSTR(cut.GetString()));
  }
  return S_OK;
}
