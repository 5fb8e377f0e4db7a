// Geoprocessing messages from failures, progress and schema locks.
#include <cwchar>
#include <string>

#include "Logger.h"
#include "OxGpUtils.h"
#include "ResourceText.h"

namespace OxGpUtils {

namespace {

// Limit passed to LoadLimitedString for the message texts loaded here.
constexpr int c_textBufferChars = 512;

CString Description(IErrorInfo* pInfo) {
  CComBSTR text;
  if (pInfo) pInfo->GetDescription(&text);
  return CString(text);
}

// The thread's error object, owned by the caller (taking it clears it), or null.
IErrorInfo* TakeThreadError() {
  IErrorInfo* pInfo = nullptr;
  // GetErrorInfo answers S_FALSE when the thread has no error object. That is a success code, so
  // the test must be against S_OK.
  if (GetErrorInfo(0, &pInfo) != S_OK) return nullptr;
  return pInfo;
}

// The error object's collection; a query failure other than a missing interface is raised.
IErrorCollectionPtr CollectionOf(IErrorInfo* pInfo) {
  if (pInfo == nullptr) return nullptr;
  IErrorCollectionPtr ipCollection;
  HRESULT hr = pInfo->QueryInterface(IID_IErrorCollection, reinterpret_cast<void**>(&ipCollection.GetInterfacePtr()));
  // This throws a _com_error, so the reporting functions that call here can throw instead of
  // returning a code.
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  return ipCollection;
}

// The result always has eight hex digits, for example 0x80004005 for E_FAIL, and so fits the 16
// characters.
std::wstring HResultText(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", unsigned(hr));
  return text;
}

// The message pointer is used unchecked; the public functions test it before they call.
HRESULT AddError(IGPMessages* pMessages, const CString& text) {
  HRESULT hr = pMessages->AddError(0, CComBSTR(text.GetString()));
  Logger::Debug(L"output error:  \"%s\"", text.GetString());
  return hr;
}

}  // namespace

CString ErrorText(HRESULT hr) {
  wchar_t buffer[512];
  // Inserts are ignored because no arguments are supplied for the placeholders a system text may
  // contain.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                                 buffer, 512, nullptr);
  if (n > 0) {
    CString text(buffer, int(n));
    if (text.GetLength() > 0 && text[text.GetLength() - 1] == L'\n') text = text.Left(text.GetLength() - 1);
    return text;
  }
  CString text;
  const uint32_t code = uint32_t(hr);
  // Codes in this range are shown by their offset from 0x80040200, so 0x80040205 reads "IDispatch
  // error #5". 0x80040200 itself falls outside and is printed as an unknown error.
  if (code >= 0x80040201u && code <= 0x8004FFFFu)
    text.Format(L"IDispatch error #%d", int(code - 0x80040200u));
  else
    text.Format(L"Unknown error 0x%0lX", unsigned(code));
  return text;
}

// Joins the thread's error description and the further entries of its collection into a single
// text, separated by two spaces, and replaces message 0 with it instead of adding new ones.
// Without a description a fixed text takes its place.
HRESULT ReportValidationError(IGPMessages* pMessages) {
  if (pMessages == nullptr) return E_POINTER;
  IErrorInfoPtr ipInfo;
  ipInfo.Attach(TakeThreadError());
  const CString description = Description(ipInfo);
  CString text;
  if (!description.IsEmpty())
    text.FormatMessage(235, description.GetString());
  else
    text = oxgp::LoadWholeString(127);
  if (IErrorCollectionPtr ipCollection = CollectionOf(ipInfo)) {
    LONG count = 0;
    ipCollection->get_ErrorCount(&count);
    // Counting starts at 1, so entry 0 is passed over and a collection with one entry adds
    // nothing.
    for (LONG i = 1; i < count; ++i) {
      CComBSTR entry;
      ipCollection->get_ErrorDescription(i, &entry);
      if (entry.Length() == 0) continue;
      text += L"  ";
      text += CString(entry);
    }
  }
  if (!text.IsEmpty()) {
    pMessages->ReplaceError(0, 0, CComBSTR(text.GetString()));
    Logger::Debug(L"output error:  \"%s\"", text.GetString());
  }
  return S_OK;
}

// With a null error object it takes the thread's own and reports its description first. With an
// object passed in, the description is left to the caller, as ReportComError does, and only the
// collection entries from index 1 are added. S_FALSE means there was nothing to report.
HRESULT ReportErrorDescription(IGPMessages* pMessages, IErrorInfo* pErrorInfo) {
  if (pMessages == nullptr) return E_POINTER;
  IErrorInfoPtr ipInfo(pErrorInfo);
  if (!ipInfo) {
    // Taking the error object clears it from the thread, so a later call does not report the same
    // failure twice.
    ipInfo.Attach(TakeThreadError());
    if (!ipInfo) return S_FALSE;
    const CString description = Description(ipInfo);
    if (!description.IsEmpty()) {
      CString text;
      text.FormatMessage(179, description.GetString());
      AddError(pMessages, text);
    }
  }
  if (IErrorCollectionPtr ipCollection = CollectionOf(ipInfo)) {
    LONG count = 0;
    ipCollection->get_ErrorCount(&count);
    for (LONG i = 1; i < count; ++i) {
      CComBSTR entry;
      ipCollection->get_ErrorDescription(i, &entry);
      if (entry.Length() == 0) continue;
      CString text;
      text.FormatMessage(179, entry.m_str);
      AddError(pMessages, text);
    }
  }
  return S_OK;
}

// Puts a general failure message first, followed by whatever the thread's error object can add.
HRESULT ReportExecutionError(IGPMessages* pMessages) {
  if (pMessages == nullptr) return E_POINTER;
  CComBSTR text;
  text.Attach(oxgp::LoadLimitedString(180, c_textBufferChars));
  AddError(pMessages, CString(text));
  return ReportErrorDescription(pMessages, nullptr);
}

HRESULT ReportComError(IGPMessages* pMessages, _com_error& error) {
  if (pMessages == nullptr) return E_POINTER;
  IErrorInfoPtr ipInfo;
  // ErrorInfo returns a pointer that already carries a reference for the caller, so it is
  // attached; a plain assignment would add a second one and leak it.
  ipInfo.Attach(error.ErrorInfo());
  if (!ipInfo) ipInfo.Attach(TakeThreadError());
  const CString description = Description(ipInfo);
  CString text;
  text.FormatMessage(151, HResultText(error.Error()).c_str(),
                     (description.IsEmpty() ? ErrorText(error.Error()) : description).GetString());
  AddError(pMessages, text);
  // Passing the object on keeps the description, already part of the message above, from being
  // added again.
  return ReportErrorDescription(pMessages, ipInfo);
}

// Names the parameter and its value in the given message format, then adds the details of any
// pending thread error. A parameter without a display name appears as "Parameter 3" for index 3,
// and an empty value as "(null)".
HRESULT ParameterError(IGPMessages* pMessages, IArray* pParameters, long index, UINT formatID) {
  if (pMessages == nullptr || pParameters == nullptr) return E_POINTER;
  IGPParameterPtr ipParam = GetParam(index, pParameters);
  IGPValuePtr ipValue = GetParamValue(index, pParameters);
  CComBSTR valueText;
  valueText.Attach(GetValueAsText(ipValue));
  CComBSTR displayName;
  if (ipParam) ipParam->get_DisplayName(&displayName);
  CString name(displayName);
  if (name.IsEmpty()) name.Format(L"Parameter %d", int(index));
  CString value(valueText);
  if (value.IsEmpty()) value = L"(null)";
  CString text;
  text.FormatMessage(formatID, name.GetString(), value.GetString());
  pMessages->AddError(0, CComBSTR(text.GetString()));
  Logger::Debug(L"output error on parameter %d:  \"%s\"", int(index), text.GetString());
  return ReportErrorDescription(pMessages, nullptr);
}

// Sets the progressor to run from 0 to totalCount in steps of stepValue. TickProgress must be
// given the same stepValue, or the bar and the count drift apart.
HRESULT InitProgress(ITrackCancel* pTrackCancel, long totalCount, long stepValue, UINT messageID) {
  if (pTrackCancel == nullptr) return E_POINTER;
  IProgressorPtr ipProgressor;
  pTrackCancel->get_Progressor(&ipProgressor);
  if (!ipProgressor) return E_POINTER;
  IStepProgressorPtr ipStep;
  HRESULT hr = ipProgressor.QueryInterface(IID_IStepProgressor, &ipStep.GetInterfacePtr());
  if (FAILED(hr)) return hr;
  ipStep->put_MinRange(0);
  ipStep->put_MaxRange(LONG(totalCount));
  ipStep->put_StepValue(LONG(stepValue));
  ipStep->put_Position(0);
  CComBSTR message;
  message.Attach(oxgp::LoadLimitedString(messageID, c_textBufferChars));
  // A text that cannot be loaded leaves the current message in place.
  if (message.m_str != nullptr) ipStep->put_Message(message);
  return ipStep->Show();
}

// Returns true when the user has cancelled and the caller's loop should stop. The caller keeps the
// count, normally starting at 0: with a stepValue of 10 the bar moves at items 10, 20 and so on. A
// null tracker never cancels.
bool TickProgress(ITrackCancel* pTrackCancel, long& currentCount, long stepValue) {
  if (pTrackCancel == nullptr) return false;
  VARIANT_BOOL keepGoing = VARIANT_TRUE;
  pTrackCancel->Continue(&keepGoing);
  if (keepGoing == VARIANT_FALSE) return true;
  ++currentCount;
  // The zero test comes first because the remainder by 0 is undefined.
  if (stepValue != 0 && currentCount % stepValue == 0) {
    IProgressorPtr ipProgressor;
    pTrackCancel->get_Progressor(&ipProgressor);
    if (ipProgressor) ipProgressor->Step();
  }
  return false;
}

// Tries to take an exclusive schema lock. On success the lock stays in place for the caller to
// release; on failure it looks for the user who holds the table and reports that.
HRESULT GetSchemaLock(IClass* pClass, IGPMessages* pMessages) {
  ISchemaLockPtr ipLock;
  if (pClass != nullptr) {
    HRESULT hr = pClass->QueryInterface(IID_ISchemaLock, reinterpret_cast<void**>(&ipLock.GetInterfacePtr()));
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  // This code stands when the class is null or does not support schema locks; otherwise the result
  // of the lock attempt replaces it.
  HRESULT failure = E_FAIL;
  CComBSTR datasetName, userName;
  if (ipLock) {
    failure = ipLock->ChangeSchemaLock(veskExclusiveSchemaLock);
    if (SUCCEEDED(failure)) return failure;
    if (IDatasetPtr ipDataset = IDatasetPtr(pClass)) ipDataset->get_Name(&datasetName);
    IEnumSchemaLockInfoPtr ipLocks;
    ipLock->GetCurrentSchemaLocks(&ipLocks);
    if (ipLocks) {
      ipLocks->Reset();
      ISchemaLockInfoPtr ipInfo;
      while (ipLocks->Next(&ipInfo) == S_OK && ipInfo) {
        CComBSTR tableName;
        veskSchemaLock type = veskSharedSchemaLock;
        ipInfo->get_TableName(&tableName);
        ipInfo->get_SchemaLockType(&type);
        const bool sameName =
            (tableName.m_str == nullptr && datasetName.m_str == nullptr) ||
            (tableName.m_str != nullptr && datasetName.m_str != nullptr && std::wcscmp(tableName, datasetName) == 0);
        // Only an exclusive lock on this very table names a user, and the first one found is
        // enough. When only shared locks are in the way, the message names the dataset alone.
        if (sameName && type == veskExclusiveSchemaLock) {
          ipInfo->get_UserName(&userName);
          break;
        }
      }
    }
  }
  if (pMessages != nullptr) {
    CString text;
    if (userName.Length() > 0 && datasetName.Length() > 0)
      text.FormatMessage(218, userName.m_str, datasetName.m_str);
    else if (datasetName.Length() > 0)
      text.FormatMessage(221, datasetName.m_str);
    else
      text = oxgp::LoadWholeString(216);
    pMessages->AddError(0, CComBSTR(text.GetString()));
  }
  return failure;
}

}  // namespace OxGpUtils
