/*
 * Turns a copied table of parameter rows into the objects the geoprocessing framework asks for,
 * and carries a tool's validation results back to it. SetParameters builds the data types, values
 * and domains once, and get_ParameterInfo hands out clones of them. During validation ClearParams
 * resets the enable flags, value overrides and message flags, the tool's checks set them again,
 * and PostValidate writes them into the caller's parameters and message list. PreExecute runs the
 * tool's own Validate first and turns serious messages into a failure code. The table, the
 * overrides and the two BSTRs are raw pointers owned by the object, so each stored interface
 * pointer stands for one reference.
 */
#include "OxGpFunctionBase.h"

#include <cwchar>
#include <string>

#include "Logger.h"
#include "OxFunctionConstants.h"
#include "OxGpBoundary.h"
#include "OxGpUtils.h"
#include "ResourceText.h"

namespace {

// Creates a class, runs it and asks for the smart pointer's interface.
template <class Ptr>
HRESULT CreateRunning(const CLSID& clsid, Ptr& out) {
  // The object is created as plain IUnknown and run before the wanted interface is asked for,
  // because OleRun has to come before the object is used.
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  hr = OleRun(ipUnknown);
  if (FAILED(hr)) return hr;
  // This assignment does a QueryInterface. An unsupported interface leaves out null, which the
  // next line reports as E_NOINTERFACE.
  out = ipUnknown;
  return out ? S_OK : E_NOINTERFACE;
}

// CString::FormatMessage takes its inserts as string pointers through varargs, so numbers are
// turned into wide text first.
std::wstring Number(long n) { return std::to_wstring(n); }

// Attach takes over the BSTR that GetValueAsText returns, so it is freed when text goes out of
// scope. A null BSTR gives an empty string.
CString ValueText(IGPValue* pValue) {
  CComBSTR text;
  text.Attach(OxGpUtils::GetValueAsText(pValue));
  return CString(text);
}

// The display name of parameter p, or "Parameter <p+1>".
CString DisplayNameOf(IArray* pParameters, long p) {
  // A missing parameter and an empty display name take the same fallback, so index 0 without a
  // name reads "Parameter 1".
  IGPParameterPtr ipParam = OxGpUtils::GetParam(p, pParameters);
  CComBSTR name;
  if (ipParam) ipParam->get_DisplayName(&name);
  if (name.Length() == 0) {
    CString numbered;
    numbered.Format(L"Parameter %d", int(p + 1));
    return numbered;
  }
  return CString(name);
}

}  // namespace

// Both strings are copied, so the caller keeps its own. A constructor has no result to return, so
// when the factory or the name lookup fails m_ipGPName stays null, and the getters that depend on
// it answer E_FAIL.
OxGpFunctionBase::OxGpFunctionBase(BSTR name, BSTR metadataFile, CLSID factoryCLSID)
    : m_bsMetadataFile(SysAllocString(metadataFile)), m_bsName(SysAllocString(name)), m_factoryCLSID(factoryCLSID) {
  IGPFunctionFactoryPtr ipFactory;
  if (SUCCEEDED(CreateRunning(m_factoryCLSID, ipFactory)) && ipFactory)
    ipFactory->GetFunctionName(m_bsName, &m_ipGPName);
  CreateRunning(CLSID_GPUtilities, m_pGPUtilities);
}

// Gives back the one reference each row and each override slot holds. The rows have to be released
// before the array is deleted, because OxParamRecord holds raw pointers and has no destructor of
// its own.
OxGpFunctionBase::~OxGpFunctionBase() {
  for (long i = 0; i < m_paramCount; ++i) {
    OxParamRecord& row = m_paramRecords[i];
    if (row.pGPDataType) row.pGPDataType->Release();
    if (row.pGPValue) row.pGPValue->Release();
    if (row.pGPDomain) row.pGPDomain->Release();
  }
  delete[] m_paramRecords;
  for (IGPValue* pOverride : m_paramValueOverrides)
    if (pOverride) pOverride->Release();
  m_paramValueOverrides.clear();
  m_paramEnableFlags.clear();
  m_internalMessages.clear();
  SysFreeString(m_bsName);
  SysFreeString(m_bsMetadataFile);
  m_pGPUtilities = nullptr;
  m_ipGPName = nullptr;
}

// ---------------------------------------------------------------------------
// Function properties.

STDMETHODIMP OxGpFunctionBase::get_Name(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  if (!m_ipGPName) return E_FAIL;
  return m_ipGPName->get_Name(Name);
}

STDMETHODIMP OxGpFunctionBase::get_DisplayName(BSTR* DisplayName) {
  if (DisplayName == nullptr) return E_POINTER;
  if (!m_ipGPName) return E_FAIL;
  return m_ipGPName->get_DisplayName(DisplayName);
}

// Success with a null CLSID tells the caller that the tool brings no dialog of its own.
STDMETHODIMP OxGpFunctionBase::get_DialogCLSID(IUID** ppCLSID) {
  if (ppCLSID == nullptr) return E_POINTER;
  *ppCLSID = nullptr;
  return S_OK;
}

STDMETHODIMP OxGpFunctionBase::get_FullName(IName** ppName) {
  if (ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  if (!m_ipGPName) return E_FAIL;
  // QueryInterface adds a reference, which the caller then owns.
  return m_ipGPName.QueryInterface(IID_IName, ppName);
}

STDMETHODIMP OxGpFunctionBase::get_HelpFile(BSTR* HelpFile) {
  if (HelpFile == nullptr) return E_POINTER;
  if (!m_ipGPName) return E_FAIL;
  // The help properties belong to IGPFunctionName, not to the IGPName that is stored, so the
  // object is asked for the other interface and a refusal becomes E_FAIL.
  IGPFunctionNamePtr ipFunctionName(m_ipGPName);
  if (!ipFunctionName) return E_FAIL;
  return ipFunctionName->get_HelpFile(HelpFile);
}

STDMETHODIMP OxGpFunctionBase::get_HelpContext(LONG* HelpContext) {
  if (HelpContext == nullptr) return E_POINTER;
  if (!m_ipGPName) return E_FAIL;
  IGPFunctionNamePtr ipFunctionName(m_ipGPName);
  if (!ipFunctionName) return E_FAIL;
  return ipFunctionName->get_HelpContext(HelpContext);
}

STDMETHODIMP OxGpFunctionBase::get_MetadataFile(BSTR* MetadataFile) {
  if (MetadataFile == nullptr) return E_POINTER;
  *MetadataFile = SysAllocString(m_bsMetadataFile ? m_bsMetadataFile : L"");
  return *MetadataFile ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OxGpFunctionBase::GetRenderer(IGPParameter* /*pParam*/, VARIANT* /*pRenderer*/) { return E_NOTIMPL; }

// The base only supplies the steps. A tool overrides Validate and Execute, and PreExecute reaches
// the override through the virtual call.
STDMETHODIMP OxGpFunctionBase::Validate(IArray* /*paramvalues*/, VARIANT_BOOL /*updateValues*/,
                                        IGPEnvironmentManager* /*envMgr*/, IGPMessages** /*ppMessages*/) {
  return E_NOTIMPL;
}

STDMETHODIMP OxGpFunctionBase::Execute(IArray* /*paramvalues*/, ITrackCancel* /*trackcancel*/,
                                       IGPEnvironmentManager* /*envMgr*/, IGPMessages* /*messages*/) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// The parameter table.

BSTR OxGpFunctionBase::GetKeywords(UINT labelID) {
  // Labels that share a list share a case, such as 125 and 134. The caller owns the returned BSTR,
  // and a label without a list gives null.
  switch (labelID) {
    case 123: return SysAllocString(c_KEY_AxisFullOrSemiType);
    case 125:
    case 134: return SysAllocString(c_KEY_AzimuthUnitsType);
    case 126:
    case 132: return SysAllocString(c_KEY_DistanceUnitsType);
    case 135: return SysAllocString(c_KEY_LineType);
    case 212: return SysAllocString(c_KEY_CoordFormatType);
    default: return nullptr;
  }
}

// Takes the tool's table by value, row by row, so later changes touch only this copy. A negative
// count, or a positive count with no table, is treated as an empty table. The string and CLSID
// pointers in the rows are copied as pointers, so what they point to must outlive this object.
HRESULT OxGpFunctionBase::SetParameters(long paramCount, OxParamRecord* paramRecords) {
  if (paramCount < 0 || (paramCount > 0 && paramRecords == nullptr)) paramCount = 0;
  m_paramRecords = new OxParamRecord[size_t(paramCount)];
  for (long i = 0; i < paramCount; ++i) m_paramRecords[i] = paramRecords[i];
  m_paramCount = paramCount;
  m_reqParamCount = 0;

  for (long i = 0; i < m_paramCount; ++i) {
    OxParamRecord& row = m_paramRecords[i];
    // The tool's table holds no objects; the copy owns whatever is made here.
    row.pGPDataType = nullptr;
    row.pGPDomain = nullptr;
    row.pGPValue = nullptr;
    if (row.paramType == veskGPParameterTypeRequired) ++m_reqParamCount;

    if (row.datatypeCLSID != nullptr) {
      IGPDataTypePtr ipDataType;
      // A data type that can't be created leaves the field null without failing this call. It
      // shows up later, when FillOneParameter returns E_POINTER for the row.
      if (SUCCEEDED(CreateRunning(*row.datatypeCLSID, ipDataType))) row.pGPDataType = ipDataType.Detach();
      // The data type must exist by now, because the default value is usually created from it.
      // Rows of the geo data type get no value here, and FillOneParameter returns E_POINTER for a
      // row whose value is still null.
      if (!InlineIsEqualGUID(*row.datatypeCLSID, CLSID_GPSAGeoDataType)) CreateDefaultGPValue(&row);
    }

    if (row.domainCLSID != nullptr) {
      IGPDomainPtr ipDomain;
      if (SUCCEEDED(CreateRunning(*row.domainCLSID, ipDomain))) {
        IGPCodedValueDomainPtr ipCoded(ipDomain);
        // Only a coded-value domain on a string parameter is filled from the keyword list. The
        // same list is passed for both text arguments. A failure is only logged, and the domain is
        // still kept in the row.
        if (ipCoded && row.datatypeIID != nullptr && InlineIsEqualGUID(*row.datatypeIID, IID_IGPStringType)) {
          CComBSTR keywords;
          keywords.Attach(GetKeywords(row.labelID));
          if (FAILED(ipCoded->Populate(keywords, keywords, row.pGPDataType))) Logger::Debug(L"PopulateDomain failed");
        }
        row.pGPDomain = ipDomain.Detach();
      }
    }
  }
  return S_OK;
}

// Fills the row's value once and leaves an existing one alone. An explicit default wins over the
// data type's own value. A row with neither a default nor a data type returns S_OK with the value
// still null, so success does not prove that a value exists.
HRESULT OxGpFunctionBase::CreateDefaultGPValue(OxParamRecord* pRecord) {
  if (pRecord == nullptr) return E_POINTER;
  if (pRecord->pGPValue != nullptr) return S_OK;
  if (pRecord->defaultValue != nullptr) {
    CComVariant value(*pRecord->defaultValue);
    // Defaults have to be text: a row whose variant holds VT_I4, for example, gets E_POINTER and
    // no value. The object made is a GPString whatever the row's data type is.
    if (value.vt != VT_BSTR) return E_POINTER;
    IGPStringPtr ipString;
    HRESULT hr = ipString.CreateInstance(CLSID_GPString);
    if (FAILED(hr)) return hr;
    if (!ipString) return E_POINTER;
    hr = ipString->put_Value(value.bstrVal);
    if (FAILED(hr)) return hr;
    IGPValuePtr ipValue(ipString);
    if (!ipValue) return E_POINTER;
    pRecord->pGPValue = ipValue.Detach();
    return S_OK;
  }
  if (pRecord->pGPDataType != nullptr) {
    HRESULT hr = pRecord->pGPDataType->CreateValue(nullptr, &pRecord->pGPValue);
    // The returned object decides, not the HRESULT. If none came back, a success code is turned
    // into E_FAIL.
    if (pRecord->pGPValue == nullptr) return FAILED(hr) ? hr : E_FAIL;
    // A numeric parameter starts blank instead of 0.
    if (pRecord->datatypeCLSID != nullptr && (InlineIsEqualGUID(*pRecord->datatypeCLSID, CLSID_GPDoubleType) ||
                                              InlineIsEqualGUID(*pRecord->datatypeCLSID, CLSID_GPLongType)))
      pRecord->pGPValue->Empty();
    return S_OK;
  }
  return S_OK;
}

// Builds a new array on every call, one parameter per row in table order. The out pointer is set
// only after the last row succeeds. On an early return the smart pointers release what was built
// and the caller sees null. PostValidate also calls this to get the definitions it validates
// against.
STDMETHODIMP OxGpFunctionBase::get_ParameterInfo(IArray** ppParameters) {
  if (ppParameters == nullptr) return E_POINTER;
  *ppParameters = nullptr;
  return OX_GP_METHOD {
    IArrayPtr ipArray;
    HRESULT hr = ipArray.CreateInstance(CLSID_Array);
    if (FAILED(hr)) return hr;
    if (!ipArray) return E_POINTER;
    for (long i = 0; i < m_paramCount; ++i) {
      IGPParameterEditPtr ipParam;
      hr = ipParam.CreateInstance(CLSID_GPParameter);
      if (FAILED(hr)) return hr;
      if (!ipParam) return E_POINTER;
      hr = FillOneParameter(ipParam, &m_paramRecords[i]);
      if (FAILED(hr)) return hr;
      hr = ipArray->Add(ipParam);
      if (FAILED(hr)) return hr;
    }
    *ppParameters = ipArray.Detach();
    return S_OK;
  };
}

// Copies one table row into a new parameter. The data type, value and domain are cloned, so edits
// to the parameter don't reach the shared table. Data type and value are required and a null one
// gives E_POINTER, while the domain may be missing. The method is virtual, so a tool can adjust
// its own parameters.
HRESULT OxGpFunctionBase::FillOneParameter(IGPParameterEdit* pParam, OxParamRecord* pRecord) {
  if (pParam == nullptr || pRecord == nullptr) return E_POINTER;
  HRESULT hr = pParam->put_Name(CComBSTR(pRecord->name));
  if (FAILED(hr)) return hr;
  // Zero means that no string resource is given, and the property is left untouched. The category
  // below follows the same rule.
  if (pRecord->labelID != 0) {
    hr = pParam->put_DisplayName(CComBSTR(oxgp::LoadWholeString(pRecord->labelID).GetString()));
    if (FAILED(hr)) return hr;
  }
  if (pRecord->categoryID != 0) {
    hr = pParam->put_Category(CComBSTR(oxgp::LoadWholeString(pRecord->categoryID).GetString()));
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = pParam->put_Direction(pRecord->direction))) return hr;
  if (FAILED(hr = pParam->put_ParameterType(pRecord->paramType))) return hr;
  if (FAILED(hr = pParam->put_Enabled(pRecord->bEnable))) return hr;

  IClonePtr ipSource(pRecord->pGPDataType);
  if (!ipSource) return E_POINTER;
  IClonePtr ipClone;
  if (FAILED(hr = ipSource->Clone(&ipClone))) return hr;
  IGPDataTypePtr ipDataType(ipClone);
  if (!ipDataType) return E_POINTER;
  if (FAILED(hr = pParam->putref_DataType(ipDataType))) return hr;

  ipSource = pRecord->pGPValue;
  if (!ipSource) return E_POINTER;
  // Taking the address of the smart pointer releases the clone it held, so ipClone can be reused.
  // The previous clone survives through ipDataType.
  if (FAILED(hr = ipSource->Clone(&ipClone))) return hr;
  IGPValuePtr ipValue(ipClone);
  if (!ipValue) return E_POINTER;
  if (FAILED(hr = pParam->putref_Value(ipValue))) return hr;

  if (pRecord->pGPDomain != nullptr) {
    ipSource = pRecord->pGPDomain;
    if (!ipSource) return E_POINTER;
    if (FAILED(hr = ipSource->Clone(&ipClone))) return hr;
    IGPDomainPtr ipDomain(ipClone);
    if (!ipDomain) return E_POINTER;
    if (FAILED(hr = pParam->putref_Domain(ipDomain))) return hr;
  }

  if (pRecord->dependency != 0) {
    IBStringArrayPtr ipNames;
    if (FAILED(hr = ipNames.CreateInstance(CLSID_EnumBSTR))) return hr;
    if (!ipNames) return E_POINTER;
    // Bit j of the mask names row j, so a dependency of 5 (binary 101) adds the names of rows 0
    // and 2. The mask has 32 bits, and the limit on j keeps the shift within that width.
    for (long j = 0; j < m_paramCount && j < 32; ++j)
      if (pRecord->dependency & (1u << j)) ipNames->Add(CComBSTR(m_paramRecords[j].name));
    IEnumBSTRPtr ipEnum(ipNames);
    if (!ipEnum) return E_POINTER;
    if (FAILED(hr = pParam->putref_Dependencies(ipEnum))) return hr;
  }

  if (FAILED(hr = pParam->put_DisplayOrder(pRecord->lDisplayOrder))) return hr;

  // The omit-fields parameter is recognised by its name. Its data type must be a multi-value type,
  // whose members become fields, and an empty coded-value domain replaces any domain set above.
  // The member type is set on the clone, so the table's data type stays as it was.
  if (pRecord->name != nullptr && std::wcscmp(pRecord->name, c_InputOmitFields) == 0) {
    IGPDataTypePtr ipFieldType;
    if (FAILED(hr = ipFieldType.CreateInstance(CLSID_FieldType))) return hr;
    IGPMultiValueTypePtr ipMultiType(ipDataType);
    if (!ipMultiType) return E_POINTER;
    if (FAILED(hr = ipMultiType->putref_MemberDataType(ipFieldType))) return hr;
    IGPDomainPtr ipEmptyDomain;
    if (FAILED(hr = ipEmptyDomain.CreateInstance(CLSID_GPCodedValueDomain))) return hr;
    if (FAILED(hr = pParam->putref_Domain(ipEmptyDomain))) return hr;
    // The custom list control is optional: if any step here fails, the parameter is still returned
    // without it.
    LPOLESTR controlText = nullptr;
    if (SUCCEEDED(StringFromCLSID(CLSID_MdFieldListCtrl, &controlText)) && controlText != nullptr &&
        std::wcslen(controlText) < 100) {
      IUIDPtr ipControl;
      IGPParameterEdit3Ptr ipParam3(pParam);
      if (SUCCEEDED(ipControl.CreateInstance(CLSID_UID)) && ipControl && ipParam3 &&
          SUCCEEDED(ipControl->put_Value(CComVariant(controlText))))
        ipParam3->putref_ControlCLSID(ipControl);
    }
    // StringFromCLSID allocates the text with the COM task allocator, so it has to be freed here.
    // A null pointer is allowed.
    CoTaskMemFree(controlText);
  }
  return S_OK;
}

HRESULT OxGpFunctionBase::ZoomToExtent(IArray* /*paramvalues*/, long /*lZoomToExtentPos*/, long /*lZoomUnionPos*/,
                                       IFeatureClass* /*pFC*/) {
  return S_OK;
}

// ---------------------------------------------------------------------------
// Messages, flags and overrides.

bool OxGpFunctionBase::IsMessageNum(long messageNum) const {
  return messageNum >= 0 && size_t(messageNum) < m_internalMessages.size();
}

bool OxGpFunctionBase::IsParamNum(long paramNum) const { return paramNum >= 0 && paramNum < m_paramCount; }

// Does no range check, so callers must have passed FlagMessage for the same message number first.
void OxGpFunctionBase::SetMessageText(long messageNum, const CString& text) {
  m_internalMessages[size_t(messageNum)].message = text;
}

// Replaces the whole list, which also drops flags and priorities set before. Either array may be
// null, but one that is given needs messageCount entries. An ID of 0 leaves the text empty, and
// PostValidate then makes up a text from the message number.
HRESULT OxGpFunctionBase::SetMessages(long messageCount, veskGPMessageType* types, UINT* messageIDs) {
  m_internalMessages.clear();
  if (messageCount <= 0) return S_OK;
  m_internalMessages.resize(size_t(messageCount));
  if (types == nullptr && messageIDs == nullptr) return S_OK;
  for (long i = 0; i < messageCount; ++i) {
    if (messageIDs != nullptr && messageIDs[i] != 0)
      m_internalMessages[size_t(i)].message = oxgp::LoadWholeString(messageIDs[i]);
    if (types != nullptr) m_internalMessages[size_t(i)].type = types[i];
  }
  return S_OK;
}

HRESULT OxGpFunctionBase::SetMessageType(long messageNum, veskGPMessageType type) {
  if (!IsMessageNum(messageNum)) return E_INVALIDARG;
  m_internalMessages[size_t(messageNum)].type = type;
  return S_OK;
}

HRESULT OxGpFunctionBase::SetPriority(long messageNum, bool isPriority) {
  if (!IsMessageNum(messageNum)) return E_INVALIDARG;
  m_internalMessages[size_t(messageNum)].isPriority = isPriority;
  return S_OK;
}

HRESULT OxGpFunctionBase::FlagMessage(long messageNum, long paramNum) {
  // Parameter numbers are bit numbers of a 64-bit mask.
  if (!IsMessageNum(messageNum) || !IsParamNum(paramNum) || paramNum >= 64) return E_INVALIDARG;
  // Flags add up, so one message can apply to several parameters: flagging parameters 0 and 3
  // gives the mask 9. Only ClearParams and SetMessages reset them.
  m_internalMessages[size_t(messageNum)].parameterFlags |= uint64_t(1) << paramNum;
  return S_OK;
}

// The text belongs to the message, not to the parameter. If a message is flagged for two
// parameters with different texts, both show the last one. The text also outlives ClearParams, so
// the plain overload reuses it. A null message empties it. The other text overloads work the same
// way.
HRESULT OxGpFunctionBase::FlagMessage(long messageNum, long paramNum, BSTR message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) SetMessageText(messageNum, message ? CString(message, int(SysStringLen(message))) : CString());
  return hr;
}

HRESULT OxGpFunctionBase::FlagMessage(long messageNum, long paramNum, LPCTSTR message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) SetMessageText(messageNum, message ? CString(message) : CString());
  return hr;
}

HRESULT OxGpFunctionBase::FlagMessage(long messageNum, long paramNum, CString& message) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) SetMessageText(messageNum, message);
  return hr;
}

HRESULT OxGpFunctionBase::FlagMessage(long messageNum, long paramNum, UINT messageID) {
  HRESULT hr = FlagMessage(messageNum, paramNum);
  if (SUCCEEDED(hr)) SetMessageText(messageNum, oxgp::LoadWholeString(messageID));
  return hr;
}

bool OxGpFunctionBase::IsMessageFlagged(long messageNum, long paramNum) {
  if (!IsMessageNum(messageNum) || paramNum < 0 || paramNum >= 64) return false;
  return (m_internalMessages[size_t(messageNum)].parameterFlags >> paramNum) & 1u;
}

bool OxGpFunctionBase::IsMessageFlagged(long messageNum) {
  if (!IsMessageNum(messageNum)) return false;
  return m_internalMessages[size_t(messageNum)].parameterFlags != 0;
}

// The flags get their size from ClearParams, so before its first run every number is rejected here
// and IsParamEnabled answers false.
HRESULT OxGpFunctionBase::EnableParam(long paramNum, bool enable) {
  if (paramNum < 0 || size_t(paramNum) >= m_paramEnableFlags.size()) return E_INVALIDARG;
  m_paramEnableFlags[size_t(paramNum)] = enable;
  Logger::Debug(L"%s parameter %d", enable ? L"enabling" : L"disabling", int(paramNum));
  return S_OK;
}

namespace {
// The slot owns one reference. Detach moves the new one in and leaves made null, so the caller's
// smart pointer won't release it again. A null made keeps the old object.
template <class I, class Ptr>
void ReplaceSlot(I*& slot, Ptr& made) {
  if (!made) return;
  if (slot) slot->Release();
  slot = made.Detach();
}
}  // namespace

// PostValidate rebuilds the parameter info from the table, so a domain or data type replaced
// during a tool's checks already counts in that same validation.
void OxGpFunctionBase::ReplaceParamDomain(long row, IGPDomainPtr& made) {
  if (row >= 0 && row < m_paramCount) ReplaceSlot(m_paramRecords[row].pGPDomain, made);
}

void OxGpFunctionBase::ReplaceParamDataType(long row, IGPDataTypePtr& made) {
  if (row >= 0 && row < m_paramCount) ReplaceSlot(m_paramRecords[row].pGPDataType, made);
}

bool OxGpFunctionBase::IsParamEnabled(long paramNum) {
  if (paramNum < 0 || size_t(paramNum) >= m_paramEnableFlags.size()) return false;
  return m_paramEnableFlags[size_t(paramNum)];
}

HRESULT OxGpFunctionBase::OverrideParamValue(long paramNum, IGPValue* pValue) {
  if (paramNum < 0 || size_t(paramNum) >= m_paramValueOverrides.size()) return E_INVALIDARG;
  IGPValue*& slot = m_paramValueOverrides[size_t(paramNum)];
  // AddRef comes before Release so that setting the object already in the slot can't destroy it. A
  // null pValue removes the override.
  if (pValue) pValue->AddRef();
  if (slot) slot->Release();
  slot = pValue;
  if (pValue)
    Logger::Debug(L"override parameter %d to value '%s'", int(paramNum), ValueText(pValue).GetString());
  else
    Logger::Debug(L"removed override on parameter %d", int(paramNum));
  return S_OK;
}

// Changes the passed value object itself and then stores that same object, so anyone else holding
// it sees the new content. A null newValue empties the value instead of leaving it alone.
HRESULT OxGpFunctionBase::OverrideParamValue(long paramNum, IGPValue* pValue, BSTR newValue) {
  if (pValue != nullptr) {
    if (newValue != nullptr) {
      IGPMessagePtr ipMessage;
      pValue->SetAsText(newValue, &ipMessage);
    } else {
      pValue->Empty();
    }
  }
  return OverrideParamValue(paramNum, pValue);
}

// Brings the per-validation state back to the table's defaults. It has to run before the tool's
// checks, because it sizes the flag and override vectors that they index. Message texts, types and
// priorities are kept; only the parameter flags are cleared.
HRESULT OxGpFunctionBase::ClearParams() {
  for (InternalMessageRecord& m : m_internalMessages) m.parameterFlags = 0;
  if (m_paramValueOverrides.size() < size_t(m_paramCount)) m_paramValueOverrides.resize(size_t(m_paramCount), nullptr);
  for (IGPValue*& pOverride : m_paramValueOverrides) {
    if (pOverride) pOverride->Release();
    pOverride = nullptr;
  }
  m_paramEnableFlags.assign(size_t(m_paramCount), false);
  // VARIANT_TRUE is -1, so a row holding a plain 1 would count as disabled.
  for (long i = 0; i < m_paramCount; ++i) m_paramEnableFlags[size_t(i)] = m_paramRecords[i].bEnable == VARIANT_TRUE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Validation and execution steps.

HRESULT OxGpFunctionBase::PreValidate(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) {
  if (pParameters == nullptr || pEnvMgr == nullptr || ppMessages == nullptr) return E_POINTER;
  LONG count = 0;
  pParameters->get_Count(&count);
  if (count == m_paramCount) return S_OK;
  CString text;
  // The temporary strings behind c_str live until the end of this statement, so the pointers are
  // good for the whole call.
  text.FormatMessage(146, Number(m_paramCount).c_str(), Number(count).c_str());
  if (*ppMessages == nullptr) {
    IGPMessagesPtr ipMessages;
    HRESULT hr = ipMessages.CreateInstance(CLSID_GPMessages);
    if (FAILED(hr)) return hr;
    *ppMessages = ipMessages.Detach();
  }
  (*ppMessages)->AddError(0, CComBSTR(text.GetString()));
  return E_UNEXPECTED;
}

// Applies what the checks recorded, in a fixed order. Enable flags and overrides go into the
// caller's parameters first, so that the internal validation sees them. Its messages are then
// cleared for disabled parameters, and last the tool's flagged messages are merged in. If the
// internal validation fails, the method returns before that merge.
HRESULT OxGpFunctionBase::PostValidate(IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr,
                                       IGPMessages** ppMessages) {
  if (ppMessages == nullptr || pEnvMgr == nullptr || pParameters == nullptr) return E_POINTER;

  LONG count = 0;
  pParameters->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    IUnknownPtr ipElement;
    pParameters->get_Element(i, &ipElement);
    if (!ipElement) continue;
    IGPParameterEditPtr ipEdit(ipElement);
    if (ipEdit && size_t(i) < m_paramEnableFlags.size())
      ipEdit->put_Enabled(m_paramEnableFlags[size_t(i)] ? VARIANT_TRUE : VARIANT_FALSE);
    if (size_t(i) < m_paramValueOverrides.size() && m_paramValueOverrides[size_t(i)] != nullptr) {
      IGPValue* pOverride = m_paramValueOverrides[size_t(i)];
      Logger::Debug(L"packing override '%s' for parameter %d", ValueText(pOverride).GetString(), int(i));
      OxGpUtils::GetUtility()->PackGPValue(pOverride, ipElement);
    }
  }

  IArrayPtr ipInfo;
  HRESULT hr = get_ParameterInfo(&ipInfo);
  if (FAILED(hr)) return hr;
  hr = OxGpUtils::GetUtility()->InternalValidate(ipInfo, pParameters, bUpdateValues, m_honorDerived, pEnvMgr,
                                                 ppMessages);
  if (FAILED(hr)) return hr;

  if (*ppMessages == nullptr) {
    IGPMessagesPtr ipMessages;
    HRESULT hrCreate = ipMessages.CreateInstance(CLSID_GPMessages);
    if (FAILED(hrCreate)) return hrCreate;
    // The list is prepared for the table's parameter count because the merge below reads and
    // replaces messages by parameter index.
    ipMessages->Init(LONG(m_paramCount));
    *ppMessages = ipMessages.Detach();
  } else {
    for (LONG i = 0; i < count; ++i) {
      if (size_t(i) < m_paramEnableFlags.size() && !m_paramEnableFlags[size_t(i)]) {
        Logger::Debug(L"removing message for parameter %d", int(i));
        (*ppMessages)->ClearMessage(i);
      }
    }
  }
  IGPMessages* pMessages = *ppMessages;

  // From here on the result is that of the last Replace or Add. A flagged error therefore doesn't
  // make this method fail; it is found in the message list, where PreExecute looks for it.
  HRESULT result = hr;
  for (size_t m = 0; m < m_internalMessages.size(); ++m) {
    InternalMessageRecord& record = m_internalMessages[m];
    if (record.parameterFlags == 0) continue;
    for (long p = 0; p < m_paramCount && p < 64; ++p) {
      if (((record.parameterFlags >> p) & 1u) == 0) continue;
      // A disabled parameter drops messages ranked above warning, but its warnings and informative
      // messages still go out.
      if (!IsParamEnabled(p) && record.type > veskGPMessageTypeWarning) continue;

      const CString displayName = DisplayNameOf(pParameters, p);
      // The made-up text is stored in the record, so it is reused until another text is set.
      if (record.message.IsEmpty()) record.message.FormatMessage(228, Number(long(m)).c_str());
      CString text = record.message;
      // A text that already starts with the display name stays as it is; any other is wrapped
      // together with the name. For "Output Table", the text "Output Table is locked" is kept,
      // while "Table is locked" gets wrapped. The comparison is case-sensitive.
      if (text.GetLength() < displayName.GetLength() ||
          std::wcsncmp(text, displayName, size_t(displayName.GetLength())) != 0) {
        CString wrapped;
        wrapped.FormatMessage(229, displayName.GetString(), text.GetString());
        text = wrapped;
      }

      IGPMessagePtr ipCurrent;
      pMessages->GetMessage(LONG(p), &ipCurrent);
      veskGPMessageType currentType = veskGPMessageTypeEmpty;
      CComBSTR currentText;
      if (ipCurrent) {
        ipCurrent->get_Type(&currentType);
        ipCurrent->get_Description(&currentText);
      }

      IGPMessagePtr ipNew;
      HRESULT hrNew = ipNew.CreateInstance(CLSID_GPMessage);
      if (FAILED(hrNew)) return hrNew;
      ipNew->put_Description(CComBSTR(text.GetString()));
      // Code 1 marks a message from ordinary validation and 2 one made while PreExecute is
      // validating, the only time m_honorDerived is false.
      ipNew->put_ErrorCode(m_honorDerived == VARIANT_TRUE ? 1 : 2);
      ipNew->put_Type(record.type);

      // The new message takes the parameter's slot if the current one is empty, ranks no higher,
      // or the new one has priority. A displaced message with text is appended, not lost. With two
      // plain warnings on one parameter, the later one ends up in the slot. Against a
      // higher-ranked message, a plain warning is only appended. Empty is tested by itself, not by
      // its rank.
      if (ipCurrent && (currentType == veskGPMessageTypeEmpty || currentType <= record.type || record.isPriority)) {
        result = pMessages->Replace(LONG(p), ipNew);
        if (currentText.Length() > 0) result = pMessages->Add(ipCurrent);
      } else {
        result = pMessages->Add(ipNew);
      }
      Logger::Debug(L"output message %d:  \"%s\"", int(m), text.GetString());
    }
  }
  return result;
}

// Validates once more right before execution, with value updates switched on, and copies the
// resulting messages into the execution's list. A failure code means the tool must not go on with
// its work.
HRESULT OxGpFunctionBase::PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) {
  if (pParameters == nullptr || pEnvMgr == nullptr || pMessages == nullptr) return E_POINTER;
  // The test skips the work of reading every value as text when debug logging is off.
  if (Logger::EnableDebug) {
    Logger::Debug(L"parameter values at invocation");
    Logger::Indent();
    for (long i = 0; i < m_paramCount; ++i) {
      IGPParameterPtr ipParam = OxGpUtils::GetParam(i, pParameters);
      IGPValuePtr ipValue = ipParam ? OxGpUtils::GetParamValue(i, pParameters) : nullptr;
      if (!ipParam || !ipValue) continue;
      CComBSTR displayName;
      ipParam->get_DisplayName(&displayName);
      Logger::Debug(L"%2d.  %s:  %s", int(i), displayName.m_str ? displayName.m_str : L"",
                    ValueText(ipValue).GetString());
    }
    Logger::Unindent();
  }

  m_honorDerived = VARIANT_FALSE;
  IGPMessagesPtr ipValidation;
  HRESULT hr;
  // Any exception from the tool's Validate is caught here so that m_honorDerived is set back to
  // true on every path. Otherwise later validations would run in execution mode.
  try {
    hr = Validate(pParameters, VARIANT_TRUE, pEnvMgr, &ipValidation);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  m_honorDerived = VARIANT_TRUE;
  if (FAILED(hr)) return hr;

  HRESULT result = hr;
  LONG count = 0;
  if (ipValidation) ipValidation->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    IGPMessagePtr ipMessage;
    ipValidation->GetMessage(i, &ipMessage);
    if (!ipMessage) continue;
    veskGPMessageType type = veskGPMessageTypeEmpty;
    CComBSTR text;
    ipMessage->get_Type(&type);
    ipMessage->get_Description(&text);
    // Messages without text are skipped unless their type is above 49 and not Empty, so a serious
    // message is passed on even when it has no description.
    if (text.Length() == 0 && !(type > 49 && type != veskGPMessageTypeEmpty)) continue;
    pMessages->Add(ipMessage);
    // The first type above warning turns the result into E_INVALIDARG, but the loop goes on so
    // that the user gets all remaining messages too.
    if (type > veskGPMessageTypeWarning && SUCCEEDED(result)) result = E_INVALIDARG;
  }
  return result;
}

// Adds a cancel tracker to the plain version: the caller's if there is one, otherwise a new one,
// so the tool needs no null check after success. If validation fails, ipTrackCancelOut is left
// untouched.
HRESULT OxGpFunctionBase::PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                                     ITrackCancel* pTrackCancelIn, ITrackCancelPtr& ipTrackCancelOut) {
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages);
  if (FAILED(hr)) return hr;
  if (pTrackCancelIn == nullptr) return ipTrackCancelOut.CreateInstance(CLSID_CancelTracker);
  ipTrackCancelOut = pTrackCancelIn;
  return hr;
}
