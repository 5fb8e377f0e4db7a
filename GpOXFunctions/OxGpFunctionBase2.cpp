/*
 * Carries the shared half of a geoprocessing tool, turning static parameter and message tables
 * into platform objects and pending state into parameter changes and messages. Tool logic only
 * records its wishes as enable flags, override values and one parameter bit mask per message;
 * PostUpdateParameters later writes the first two into the parameter objects, and UpdateMessages
 * turns the masks into messages. DefaultValidate joins these steps around the platform's own
 * validation, and PreExecute runs it once more before the tool's work. All the state is indexed by
 * position in the two tables, so a parameter or message number means the same thing in every
 * method.
 */
#include "OxGpFunctionBase2.h"

#include <cwchar>
#include <string>

#include "Logger.h"
#include "OxGpBoundary.h"
#include "OxGpUtils.h"
#include "ResourceText.h"

namespace {

constexpr int c_textBufferChars = 512;

std::wstring Number(unsigned long n) { return std::to_wstring(n); }

// The text has a fixed width of ten characters, so E_POINTER gives 0x80004003, and 16 characters
// leave room for the terminator.
std::wstring HResultText(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", unsigned(hr));
  return text;
}

CString ValueText(IGPValue* pValue) {
  CComBSTR text;
  // Attach takes over the returned BSTR, so it is freed when text goes out of scope.
  text.Attach(OxGpUtils::GetValueAsText(pValue));
  return CString(text);
}

// A null error object, or one without a description, gives an empty string, which ReportKeptError
// takes as the sign to use a fallback text.
CString Description(IErrorInfo* pInfo) {
  CComBSTR text;
  if (pInfo) pInfo->GetDescription(&text);
  return CString(text);
}

// The system's text for an HRESULT without its final line feed, or the
// fallbacks of a dispatch error number and of a plain code.
CString DefaultDescription(HRESULT hr) {
  wchar_t buffer[512];
  // Inserts are ignored because no arguments are passed; without that flag a system text holding
  // %1 would make the call look for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                                 buffer, 512, nullptr);
  if (n > 0) {
    CString text(buffer, int(n));
    if (text.GetLength() > 0 && text[text.GetLength() - 1] == L'\n') text = text.Left(text.GetLength() - 1);
    return text;
  }
  CString text;
  const uint32_t code = uint32_t(hr);
  // Codes in this range are shown by their distance from 0x80040200, so 0x80040205 becomes error
  // #5. The value 0x80040200 itself is outside the range and gets the plain hexadecimal text.
  if (code >= 0x80040201u && code <= 0x8004FFFFu)
    text.Format(L"IDispatch error #%d", int(code - 0x80040200u));
  else
    text.Format(L"Unknown error 0x%0lX", unsigned(code));
  return text;
}

}  // namespace

// A null parameter table forces the parameter count to zero, whatever count was passed, so no
// later loop reads through the null pointer. The tables themselves must outlive the tool where
// they are kept: the parameter records are read again on each request, while the message records
// are copied here.
OxGpFunctionBase2::OxGpFunctionBase2(const wchar_t* functionName, CLSID factoryCLSID, unsigned long paramCount,
                                     ParamRecord* paramRecords, unsigned long messageCount,
                                     const MessageRecord* messageRecords)
    : m_functionName(functionName),
      m_messageCount(messageCount),
      m_paramCount(paramRecords ? paramCount : 0),
      m_paramRecords(paramRecords),
      m_validationError(S_OK) {
  // This constructor raises _com_error when the factory cannot be created, which ends the
  // construction. The same happens below if the factory yields no name object, because access
  // through a null smart pointer raises too.
  IGPFunctionFactoryPtr ipFactory(factoryCLSID);
  m_ipUtility.CreateInstance(CLSID_GPUtilities);
  CComBSTR alias;
  ipFactory->get_Alias(&alias);
  ipFactory->GetFunctionName(m_functionName, &m_ipFullName);
  m_ipFullName->get_DisplayName(&m_displayName);

  // The metadata file is named from the function and the factory's alias: function Clip with alias
  // ox would give Clip_ox.xml.
  m_metadataFileName = m_functionName;
  m_metadataFileName.Append(L"_");
  m_metadataFileName.Append(alias);
  m_metadataFileName.Append(L".xml");

  IGPFunctionNamePtr ipFunctionName;
  HRESULT hr = m_ipFullName.QueryInterface(IID_IGPFunctionName, &ipFunctionName.GetInterfacePtr());
  // The help interface is optional. A name object without it leaves the help context at 0 and the
  // help file empty, while any other failure of the query is raised.
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  if (ipFunctionName) {
    ipFunctionName->get_HelpContext(&m_helpContext);
    ipFunctionName->get_HelpFile(&m_helpFileName);
  }

  // Flags and overrides get one slot per parameter here, so later code can replace entries by
  // index and never has to grow the lists. A null override means that the parameter keeps its
  // current value.
  m_paramEnableFlags.assign(m_paramCount, false);
  for (unsigned long i = 0; i < m_paramCount; ++i) {
    m_paramEnableFlags[i] = m_paramRecords[i].initialEnable == VARIANT_TRUE;
    m_paramValueOverrides.Add(nullptr);
  }

  m_internalMessages.assign(m_messageCount, InternalMessageRecord());
  // Without a message table the records still exist and keep their defaults, so messages can be
  // flagged by number with a text given at run time.
  if (messageRecords == nullptr) {
    for (InternalMessageRecord& m : m_internalMessages) {
      m.isPriority = false;
      m.parameterFlags = 0;
    }
    return;
  }
  for (unsigned long i = 0; i < m_messageCount; ++i) {
    const MessageRecord& source = messageRecords[i];
    // The record's index, not its place in the table, decides the message number. An index beyond
    // the count is skipped, and a repeated index overwrites the ID and type of the earlier entry.
    if (source.index >= m_messageCount) continue;
    InternalMessageRecord& m = m_internalMessages[source.index];
    m.isPriority = false;
    m.parameterFlags = 0;
    m.ID = source.messageID;
    m.type = source.messageType;
    // Resource 0 means no fixed text; if none is supplied by the time the message is shown,
    // UpdateMessages builds one from the message number.
    if (source.resourceID != 0) m.message = oxgp::LoadWholeString(source.resourceID);
  }
}

OxGpFunctionBase2::~OxGpFunctionBase2() = default;

// ---------------------------------------------------------------------------
// Names and parameter definitions.

STDMETHODIMP OxGpFunctionBase2::get_Name(BSTR* Name) {
  // A string that was never set is held as null, so the getters fall back to an empty literal and
  // the caller receives an allocated empty string, which it has to free.
  if (Name == nullptr) return E_POINTER;
  *Name = SysAllocString(m_functionName.m_str ? m_functionName.m_str : L"");
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::get_DisplayName(BSTR* DisplayName) {
  if (DisplayName == nullptr) return E_POINTER;
  *DisplayName = SysAllocString(m_displayName.m_str ? m_displayName.m_str : L"");
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::get_HelpFile(BSTR* HelpFile) {
  if (HelpFile == nullptr) return E_POINTER;
  *HelpFile = SysAllocString(m_helpFileName.m_str ? m_helpFileName.m_str : L"");
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::get_MetadataFile(BSTR* MetadataFile) {
  if (MetadataFile == nullptr) return E_POINTER;
  *MetadataFile = SysAllocString(m_metadataFileName.m_str ? m_metadataFileName.m_str : L"");
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::get_HelpContext(LONG* HelpContext) {
  if (HelpContext == nullptr) return E_POINTER;
  *HelpContext = m_helpContext;
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::get_FullName(IName** ppName) {
  if (ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  // Having no name object counts as success with a null result. Otherwise the query adds a
  // reference that belongs to the caller.
  if (!m_ipFullName) return S_OK;
  return m_ipFullName.QueryInterface(IID_IName, ppName);
}

STDMETHODIMP OxGpFunctionBase2::get_DialogCLSID(IUID** ppCLSID) {
  // Success with a null result says that the base has no dialog class to offer.
  if (ppCLSID == nullptr) return E_POINTER;
  *ppCLSID = nullptr;
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase2::GetRenderer(IGPParameter* /*pParam*/, VARIANT* /*pRenderer*/) { return E_NOTIMPL; }

// Builds a new array of new parameter objects on each call, in table order, so callers may change
// what they get without touching the records. The array is handed over only after the loop has
// finished, so an early failure leaves the caller with null. A tool without parameters gets an
// empty array and S_FALSE.
STDMETHODIMP OxGpFunctionBase2::get_ParameterInfo(IArray** ppParameters) {
  if (ppParameters == nullptr) return E_POINTER;
  *ppParameters = nullptr;
  return OX_GP_METHOD {
    IArrayPtr ipArray;
    HRESULT hr = ipArray.CreateInstance(CLSID_Array);
    if (FAILED(hr)) return hr;
    if (!ipArray) return E_POINTER;
    HRESULT last = S_FALSE;
    for (unsigned long i = 0; i < m_paramCount; ++i) {
      const ParamRecord& record = m_paramRecords[i];
      CComBSTR category, displayName;
      category.Attach(oxgp::LoadLimitedString(record.categoryNameID, c_textBufferChars));
      displayName.Attach(oxgp::LoadLimitedString(record.displayNameID, c_textBufferChars));

      IGPParameterEdit3Ptr ipParam;
      hr = ipParam.CreateInstance(CLSID_GPParameter);
      if (FAILED(hr)) return hr;
      if (!ipParam) return E_POINTER;
      last = ipParam->put_Name(CComBSTR(record.programmaticName));
      last = ipParam->put_Category(category);
      last = ipParam->put_DisplayName(displayName);
      last = ipParam->put_Direction(record.direction);
      last = ipParam->put_ParameterType(record.paramType);
      last = ipParam->put_Enabled(record.initialEnable);
      last = ipParam->put_DisplayOrder(LONG(i));

      // The records' own objects are never handed out: the parameter gets clones.
      auto cloneOf = [&](IUnknown* pSource, IClonePtr& ipClone) -> HRESULT {
        // A source without IClone is not an error: the clone stays null with S_OK, and the callers
        // then leave that property unset. The reset keeps the previous property's clone from being
        // taken for this one, since all three share one variable.
        ipClone = nullptr;
        IClonePtr ipSource(pSource);
        if (!ipSource) return S_OK;
        return ipSource->Clone(&ipClone);
      };
      IClonePtr ipClone;
      if (record.ipDataType) {
        if (FAILED(hr = cloneOf(record.ipDataType, ipClone))) return hr;
        if (ipClone) last = ipParam->putref_DataType(IGPDataTypePtr(ipClone));
      }
      if (record.ipDomain) {
        if (FAILED(hr = cloneOf(record.ipDomain, ipClone))) return hr;
        if (ipClone) last = ipParam->putref_Domain(IGPDomainPtr(ipClone));
      }
      if (record.ipSchema) {
        if (FAILED(hr = cloneOf(record.ipSchema, ipClone))) return hr;
        if (ipClone) last = ipParam->putref_Schema(IGPSchemaPtr(ipClone));
      }
      if (record.controlCLSID != nullptr) {
        IUIDPtr ipControl;
        if (FAILED(hr = ipControl.CreateInstance(CLSID_UID))) return hr;
        if (!ipControl) return E_POINTER;
        // StringFromCLSID allocates the text with the COM task allocator, hence CoTaskMemFree; the
        // variant has made its own copy by then.
        LPOLESTR text = nullptr;
        if (SUCCEEDED(StringFromCLSID(*record.controlCLSID, &text))) {
          ipControl->put_Value(CComVariant(text));
          CoTaskMemFree(text);
        }
        last = ipParam->putref_ControlCLSID(ipControl);
      }
      // Only the data type can turn the default text into a value object, so a default without a
      // data type is ignored.
      if (record.initialDefaultValue != nullptr && record.ipDataType) {
        IGPValuePtr ipValue;
        record.ipDataType->CreateValue(CComBSTR(record.initialDefaultValue), &ipValue);
        last = ipParam->putref_Value(ipValue);
      }
      if (record.dependencyMask != 0) {
        // Bit j of the mask makes this parameter depend on parameter j: a mask of 5 has bits 0 and
        // 2 set and adds the names of parameters 0 and 2. The limit of 64 keeps the shift within
        // the width of the mask.
        for (unsigned long j = 0; j < m_paramCount && j < 64; ++j)
          if ((record.dependencyMask >> j) & 1u)
            last = ipParam->AddDependency(CComBSTR(m_paramRecords[j].programmaticName));
      }
      ipArray->Add(ipParam);
    }
    *ppParameters = ipArray.Detach();
    return m_paramCount == 0 ? S_FALSE : last;
  };
}

// ---------------------------------------------------------------------------
// Update state.

HRESULT OxGpFunctionBase2::PreUpdateParameters(IArray* pParameters, IGPEnvironmentManager* pEnvMgr) {
  // Tool logic addresses parameters by table index, so an array of another length is refused
  // before any of it runs.
  if (pParameters == nullptr || pEnvMgr == nullptr) return E_POINTER;
  LONG count = 0;
  pParameters->get_Count(&count);
  // The sign is tested before the cast, since a negative count would turn into a huge unsigned
  // one.
  return count >= 0 && static_cast<unsigned long>(count) == m_paramCount ? S_OK : E_INVALIDARG;
}

// Returns flags, overrides and enable states to their starting point, so that nothing decided for
// earlier values survives into the next update. Message texts, types and priorities changed at run
// time are not reset and last until they are set again.
HRESULT OxGpFunctionBase2::ClearParams() {
  for (InternalMessageRecord& m : m_internalMessages) m.parameterFlags = 0;
  for (unsigned long i = 0; i < m_paramCount; ++i) {
    m_paramValueOverrides.Replace(long(i), nullptr);
    m_paramEnableFlags[i] = m_paramRecords[i].initialEnable == VARIANT_TRUE;
  }
  return S_OK;
}

HRESULT OxGpFunctionBase2::PostUpdateParameters(IArray* pParameters, IGPEnvironmentManager* /*pEnvMgr*/) {
  if (pParameters == nullptr) return E_POINTER;
  try {
    LONG count = 0;
    pParameters->get_Count(&count);
    // The loop stops at the shorter of the array and the table, so neither is read past its end.
    for (LONG n = 0; n < count && static_cast<unsigned long>(n) < m_paramCount; ++n) {
      IUnknownPtr ipElement;
      pParameters->get_Element(n, &ipElement);
      IGPParameterEditPtr ipEdit(ipElement);
      // An element that cannot be edited is passed over entirely, its override included.
      if (!ipEdit) continue;
      ipEdit->put_Enabled(m_paramEnableFlags[size_t(n)] ? VARIANT_TRUE : VARIANT_FALSE);
      IGPValuePtr ipOverride = m_paramValueOverrides.Element(n);
      // Packing happens only where an override is set; elsewhere the value already in the
      // parameter stays.
      if (ipOverride) {
        Logger::Debug(L"packing override '%s' for parameter %d", ValueText(ipOverride).GetString(), int(n));
        m_ipUtility->PackGPValue(ipOverride, ipElement);
      }
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Keeps the error until the next UpdateMessages, because no message list is at hand while
// parameters are being updated. A null pointer still raises the flag, with S_OK as the code, and
// ReportKeptError then relies on the thread's current error object.
void OxGpFunctionBase2::FlagValidationError(_com_error* error) {
  m_validationError = error ? *error : _com_error(S_OK);
  m_validationErrorFlag = true;
}

bool OxGpFunctionBase2::IsParamEnabled(unsigned long paramNum) {
  return paramNum < m_paramCount && m_paramEnableFlags[paramNum];
}

// Only the flag changes here. The parameter object follows in PostUpdateParameters, so the call
// has to come after ClearParams, which resets the flag, and before that step.
HRESULT OxGpFunctionBase2::EnableParam(unsigned long paramNum, bool enable) {
  if (paramNum >= m_paramCount) return E_INVALIDARG;
  m_paramEnableFlags[paramNum] = enable;
  Logger::Debug(L"%s parameter %d", enable ? L"enabling" : L"disabling", int(paramNum));
  return S_OK;
}

// Stores the value for PostUpdateParameters to pack; a null value removes an earlier override.
HRESULT OxGpFunctionBase2::OverrideParamValue(unsigned long paramNum, IGPValuePtr value) {
  if (paramNum >= m_paramCount) return E_INVALIDARG;
  m_paramValueOverrides.Replace(long(paramNum), value);
  if (value)
    Logger::Debug(L"override parameter %d to value '%s'", int(paramNum), ValueText(value).GetString());
  else
    Logger::Debug(L"removed override on parameter %d", int(paramNum));
  return S_OK;
}

// Writes the text into the caller's value object itself and then stores that object as the
// override. A null text empties the value, and a null value removes the override. A message from
// the conversion only reaches the debug log and does not stop the override.
HRESULT OxGpFunctionBase2::OverrideParamValue(unsigned long paramNum, IGPValuePtr value, BSTR newValue) {
  if (value) {
    if (newValue != nullptr) {
      IGPMessagePtr ipMessage;
      value->SetAsText(newValue, &ipMessage);
      CComBSTR description;
      if (ipMessage) ipMessage->get_Description(&description);
      if (description.Length() > 0 && Logger::EnableDebug) {
        veskGPMessageType type = veskGPMessageTypeEmpty;
        ipMessage->get_Type(&type);
        Logger::Debug(L"override param %d with value %s, resulting message (type %d):  %s", int(paramNum), newValue,
                      int(type), description.m_str);
      }
    } else {
      value->Empty();
    }
  }
  return OverrideParamValue(paramNum, value);
}

// A priority message may replace one of a higher type on the same parameter when UpdateMessages
// settles which is shown.
HRESULT OxGpFunctionBase2::SetPriority(unsigned long messageNum, bool isPriority) {
  if (messageNum >= m_messageCount) return E_INVALIDARG;
  m_internalMessages[messageNum].isPriority = isPriority;
  return S_OK;
}

HRESULT OxGpFunctionBase2::SetMessageType(unsigned long messageNum, veskGPMessageType type) {
  if (messageNum >= m_messageCount) return E_INVALIDARG;
  m_internalMessages[messageNum].type = type;
  return S_OK;
}

bool OxGpFunctionBase2::IsMessageFlagged(unsigned long messageNum, unsigned long paramNum) {
  // The mask has 64 bits, so parameters from number 64 on can never be flagged, and shifting by
  // that much would be undefined.
  if (messageNum >= m_messageCount || paramNum >= m_paramCount || paramNum >= 64) return false;
  return (m_internalMessages[messageNum].parameterFlags >> paramNum) & 1u;
}

bool OxGpFunctionBase2::IsMessageFlagged(unsigned long messageNum) {
  if (messageNum >= m_messageCount) return false;
  return m_internalMessages[messageNum].parameterFlags != 0;
}

HRESULT OxGpFunctionBase2::FlagMessage(unsigned long messageNum, unsigned long paramNum) {
  if (messageNum >= m_messageCount || paramNum >= m_paramCount || paramNum >= 64) return E_INVALIDARG;
  // The one is widened before the shift, as a plain int could not reach bits 32 to 63. Flagging
  // parameters 1 and 3 gives the mask 0xA, and flagging the same parameter twice changes nothing.
  m_internalMessages[messageNum].parameterFlags |= uint64_t(1) << paramNum;
  return S_OK;
}

// The length comes from the BSTR's own prefix, so the argument must be a real BSTR; a non-const
// wchar_t pointer also selects this overload. In all the overloads with a text, the text belongs
// to the message and not to the parameter, so a later call changes it for each parameter already
// flagged.
HRESULT OxGpFunctionBase2::FlagMessage(unsigned long messageNum, unsigned long paramNum, BSTR message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr))
    m_internalMessages[messageNum].message = message ? CString(message, int(SysStringLen(message))) : CString();
  return hr;
}

HRESULT OxGpFunctionBase2::FlagMessage(unsigned long messageNum, unsigned long paramNum, LPCTSTR message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) m_internalMessages[messageNum].message = message ? CString(message) : CString();
  return hr;
}

HRESULT OxGpFunctionBase2::FlagMessage(unsigned long messageNum, unsigned long paramNum, const CString& message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) m_internalMessages[messageNum].message = message;
  return hr;
}

HRESULT OxGpFunctionBase2::FlagMessage(unsigned long messageNum, unsigned long paramNum, UINT messageID) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) m_internalMessages[messageNum].message = oxgp::LoadWholeString(messageID);
  return hr;
}

// ---------------------------------------------------------------------------
// Validation and messages.

STDMETHODIMP OxGpFunctionBase2::Validate(IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr,
                                         IGPMessages** ppMessages) {
  return DefaultValidate(paramvalues, updateValues, envMgr, ppMessages);
}

HRESULT OxGpFunctionBase2::DefaultValidate(IArray* paramvalues, VARIANT_BOOL updateValues,
                                           IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) {
  try {
    // The tool's logic must run first: it may change values and enable states, and it sets the
    // flags that UpdateMessages reads further down.
    HRESULT hr = UpdateParameters(paramvalues, envMgr);
    if (FAILED(hr)) return hr;
    IArrayPtr ipInfo;
    hr = get_ParameterInfo(&ipInfo);
    if (FAILED(hr)) return hr;
    // Without a messages pointer the platform still validates, into a list nobody reads.
    IGPMessagesPtr ipDiscarded;
    IGPMessages** ppTarget = ppMessages ? ppMessages : &ipDiscarded.GetInterfacePtr();
    // The freshly built definitions serve as the reference against which the platform checks the
    // current values.
    hr = m_ipUtility->InternalValidate(ipInfo, paramvalues, updateValues, m_honorDerived, envMgr, ppTarget);
    if (FAILED(hr)) return hr;
    // Without a caller's list UpdateMessages is not run, so a kept validation error stays pending
    // for a later call.
    if (ppMessages == nullptr) return S_FALSE;
    if (*ppMessages == nullptr) {
      IGPMessagesPtr ipMessages;
      hr = ipMessages.CreateInstance(CLSID_GPMessages);
      if (FAILED(hr)) return hr;
      // UpdateMessages addresses messages by parameter number, so a list made here is initialised
      // with the parameter count.
      ipMessages->Init(LONG(m_paramCount));
      *ppMessages = ipMessages.Detach();
    }
    hr = UpdateMessages(paramvalues, envMgr, *ppMessages);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    (*ppMessages)->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      IGPMessagePtr ipMessage;
      (*ppMessages)->GetMessage(i, &ipMessage);
      veskGPMessageType type = veskGPMessageTypeEmpty;
      if (ipMessage) ipMessage->get_Type(&type);
      // One message above a warning makes the whole validation fail. The empty type is excluded by
      // name, so the result does not hang on its numeric value, and a null message counts as
      // empty.
      if (type > veskGPMessageTypeWarning && type != veskGPMessageTypeEmpty) return E_INVALIDARG;
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Works in three passes: it clears the messages of disabled parameters, lays the flagged messages
// over what validation left, and finally reports a kept error. The order matters, as a flagged
// warning on a disabled parameter would otherwise be cleared again.
STDMETHODIMP OxGpFunctionBase2::UpdateMessages(IArray* paramvalues, IGPEnvironmentManager* /*pEnvMgr*/,
                                               IGPMessages* messages) {
  if (paramvalues == nullptr || messages == nullptr) return E_POINTER;
  try {
    for (unsigned long n = 0; n < m_paramCount; ++n) {
      if (m_paramEnableFlags[n]) continue;
      Logger::Debug(L"removing message for parameter %d", int(n));
      messages->ClearMessage(LONG(n));
    }

    for (unsigned long m = 0; m < m_messageCount; ++m) {
      InternalMessageRecord& record = m_internalMessages[m];
      for (unsigned long p = 0; p < m_paramCount && p < 64; ++p) {
        if (((record.parameterFlags >> p) & 1u) == 0) continue;
        // Errors are dropped for a disabled parameter, but warnings and lesser messages still
        // appear on it.
        if (!m_paramEnableFlags[p] && record.type > veskGPMessageTypeWarning) continue;

        IGPParameterPtr ipParam = OxGpUtils::GetParam(long(p), paramvalues);
        CComBSTR displayName;
        if (ipParam) ipParam->get_DisplayName(&displayName);
        CString name(displayName);
        // People count from one, so parameter 0 without a display name is called Parameter 1.
        if (name.IsEmpty()) name.Format(L"Parameter %d", int(p + 1));

        // The substitute text is stored in the record, so later passes reuse it.
        if (record.message.IsEmpty()) record.message.FormatMessage(228, Number(m).c_str());
        CString text = record.message;
        // The name is put in front only if the text does not already start with it, compared with
        // case. For a parameter named Input, the text "Input is missing" stays as it is, while "is
        // missing" goes through the wrapping resource.
        if (text.GetLength() < name.GetLength() || std::wcsncmp(text, name, size_t(name.GetLength())) != 0) {
          CString wrapped;
          wrapped.FormatMessage(229, name.GetString(), record.message.GetString());
          text = wrapped;
        }

        IGPMessagePtr ipCurrent;
        messages->GetMessage(LONG(p), &ipCurrent);
        veskGPMessageType currentType = veskGPMessageTypeEmpty;
        if (ipCurrent) ipCurrent->get_Type(&currentType);
        // A flagged message takes the slot when it is empty, when the present message is of the
        // same or a lower type, or when it has priority. On equal types the later one wins: if
        // messages 2 and 5 are both errors on one parameter, 5 is left.
        if (currentType == veskGPMessageTypeEmpty || currentType <= record.type || record.isPriority) {
          IGPMessagePtr ipNew(CLSID_GPMessage);
          ipNew->put_Description(CComBSTR(text.GetString()));
          ipNew->put_ErrorCode(record.ID);
          ipNew->put_Type(record.type);
          messages->Replace(LONG(p), ipNew);
          Logger::Debug(L"output message %d:  \"%s\"", int(m), text.GetString());
        }
      }
    }

    if (m_validationErrorFlag) {
      HRESULT hr = ReportKeptError(messages);
      if (FAILED(hr)) return hr;
    }
    // The error is forgotten only after it has been reported, so it appears once, and an exception
    // before this point leaves it for the next pass.
    m_validationError = _com_error(S_OK);
    m_validationErrorFlag = false;
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Picks a first text for the error and adds the further entries of an error collection, if there
// is one. During PreExecute each text becomes an error of its own; otherwise they are joined into
// a single message on parameter 0.
HRESULT OxGpFunctionBase2::ReportKeptError(IGPMessages* pMessages) {
  const HRESULT kept = m_validationError.Error();
  IErrorInfoPtr ipInfo;
  CString initial;
  if (FAILED(kept)) {
    // ErrorInfo returns a pointer that already carries a reference, so it is attached without
    // adding another.
    ipInfo.Attach(m_validationError.ErrorInfo());
    // The thread's error object is only the second choice, and fetching it also clears it from the
    // thread.
    if (!ipInfo) GetErrorInfo(0, &ipInfo);
    const CString description = Description(ipInfo);
    if (!description.IsEmpty()) {
      Logger::Debug(L"chaining initial description:  \"%s\"", description.GetString());
      initial.FormatMessage(151, HResultText(kept).c_str(), description.GetString());
    } else {
      const CString fallback = DefaultDescription(kept);
      Logger::Debug(L"chaining default description:  \"%s\"", fallback.GetString());
      initial.FormatMessage(151, HResultText(kept).c_str(), fallback.GetString());
    }
  } else {
    GetErrorInfo(0, &ipInfo);
    const CString description = Description(ipInfo);
    if (!description.IsEmpty())
      initial.FormatMessage(235, description.GetString());
    else
      initial = oxgp::LoadWholeString(127);
    Logger::Debug(L"chaining initial description:  \"%s\"", initial.GetString());
  }

  CString gathered;
  // This value is set only while PreExecute validates. The gathered text then stays empty, which
  // also skips the replacement at the end.
  if (m_honorDerived == VARIANT_FALSE)
    pMessages->AddError(0, CComBSTR(initial.GetString()));
  else
    gathered = initial;

  // The conversion gives null when the error object is absent or is no collection, and the whole
  // block is then skipped.
  if (IErrorCollectionPtr ipCollection = IErrorCollectionPtr(ipInfo)) {
    LONG count = 0;
    ipCollection->get_ErrorCount(&count);
    // Entry 0 is left out, as the initial text stands in its place; a count of 3 adds entries 1
    // and 2.
    for (LONG i = 1; i < count; ++i) {
      CComBSTR entry;
      ipCollection->get_ErrorDescription(i, &entry);
      if (entry.Length() == 0) continue;
      if (m_honorDerived == VARIANT_FALSE) {
        CString further;
        further.FormatMessage(179, entry.m_str);
        pMessages->AddError(0, CComBSTR(further.GetString()));
        Logger::Debug(L"chaining error message:  \"%s\"", further.GetString());
      } else {
        gathered += L"  ";
        gathered += CString(entry);
        Logger::Debug(L"chaining error message:  \"%s\"", entry.m_str);
      }
    }
  }

  if (!gathered.IsEmpty()) {
    pMessages->ReplaceError(0, 0, CComBSTR(gathered.GetString()));
    Logger::Debug(L"flagging exception on param 0:  \"%s\"", gathered.GetString());
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Execution.

HRESULT OxGpFunctionBase2::PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) {
  if (pParameters == nullptr || pEnvMgr == nullptr || pMessages == nullptr) return E_POINTER;
  try {
    LONG count = 0;
    pParameters->get_Count(&count);
    // A wrong count is also reported as a message with the expected and the actual number, so the
    // user sees why the run stopped.
    if (count < 0 || static_cast<unsigned long>(count) != m_paramCount) {
      CString text;
      text.FormatMessage(146, Number(m_paramCount).c_str(), std::to_wstring(count).c_str());
      pMessages->AddError(0, CComBSTR(text.GetString()));
      return E_INVALIDARG;
    }
    // The test spares the fetching and conversion of every value when debug logging is off.
    if (Logger::EnableDebug) {
      Logger::Debug(L"parameter values at invocation");
      Logger::Indent();
      for (unsigned long n = 0; n < m_paramCount; ++n) {
        IGPParameterPtr ipParam = OxGpUtils::GetParam(long(n), pParameters);
        IGPValuePtr ipValue = ipParam ? OxGpUtils::GetParamValue(long(n), pParameters) : nullptr;
        if (!ipParam || !ipValue) continue;
        CComBSTR displayName;
        ipParam->get_DisplayName(&displayName);
        Logger::Debug(L"%2d.  %s:  %s", int(n), displayName.m_str ? displayName.m_str : L"",
                      ValueText(ipValue).GetString());
      }
      Logger::Unindent();
    }

    // Changes two things for this validation only: the platform receives the value in
    // InternalValidate, and ReportKeptError lists errors one by one. It must go back to true on
    // every way out, or later validations in the dialog would behave like a run.
    m_honorDerived = VARIANT_FALSE;
    IGPMessagesPtr ipValidation;
    HRESULT hr;
    // DefaultValidate is virtual and may throw in a derived tool; catching here lets the flag be
    // restored on the line after the block.
    try {
      hr = DefaultValidate(pParameters, VARIANT_TRUE, pEnvMgr, &ipValidation.GetInterfacePtr());
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    m_honorDerived = VARIANT_TRUE;
    // A validation that found errors fails with E_INVALIDARG; its messages
    // still go to the caller, or the run would fail without saying why.
    if (FAILED(hr) && !(hr == E_INVALIDARG && ipValidation)) return hr;

    // The outcome starts from the validation's own result, so an E_INVALIDARG stands even if no
    // single message repeats it.
    HRESULT result = hr;
    LONG messageCount = 0;
    if (ipValidation) ipValidation->get_Count(&messageCount);
    for (LONG i = 0; i < messageCount; ++i) {
      IGPMessagePtr ipMessage;
      ipValidation->GetMessage(i, &ipMessage);
      if (!ipMessage) continue;
      veskGPMessageType type = veskGPMessageTypeEmpty;
      CComBSTR text;
      ipMessage->get_Type(&type);
      ipMessage->get_Description(&text);
      // Messages without text are dropped unless they are warnings or worse, which are passed on
      // even when blank.
      if (text.Length() == 0 && !(type >= veskGPMessageTypeWarning && type != veskGPMessageTypeEmpty)) continue;
      pMessages->Add(ipMessage);
      if (type > veskGPMessageTypeWarning) result = E_INVALIDARG;
    }
    return result;
  } catch (...) {
    m_honorDerived = VARIANT_TRUE;
    return E_UNEXPECTED;
  }
}

// Adds a cancel tracker to the checks of the shorter overload. When those fail, the output pointer
// is left untouched.
HRESULT OxGpFunctionBase2::PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                                      ITrackCancel* pTrackCancelIn, ITrackCancelPtr& ipTrackCancelOut) {
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages);
  if (FAILED(hr)) return hr;
  // A caller without a tracker gets a new one, so on success the tool can poll for cancellation
  // without a null test. A tracker that was passed in is shared, not copied, so a cancel by the
  // caller reaches the tool.
  if (pTrackCancelIn == nullptr) return ipTrackCancelOut.CreateInstance(CLSID_CancelTracker);
  ipTrackCancelOut = pTrackCancelIn;
  return hr;
}
