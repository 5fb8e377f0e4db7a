/*
 * Keeps one process-wide utility object and builds on it the reading, creating and replacing of
 * tool parameter values. A caller names a parameter by its index in an array; the element there is
 * range-checked, then taken as a parameter or unpacked into its value. New values are made from a
 * text plus the parameter's own data type, and reach the parameter by being packed into it.
 * GetGPUtility has to succeed before anything is unpacked, created or packed, because the smart
 * pointer's arrow raises on null. Plain text reading, comparison and the Boolean and string
 * factories work without it.
 */
#include "OxGpUtils.h"

#include <cwchar>

namespace OxGpUtils {

namespace {

// Assigned only by GetGPUtility and emptied only by ClearGPUtility; the other functions just read
// it.
IGPUtilities2Ptr s_utility;

}  // namespace

HRESULT GetGPUtility() {
  // The old object goes first, so a failure in a later step leaves no utility object rather than
  // an outdated one.
  ClearGPUtility();
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(CLSID_GPUtilities, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  hr = OleRun(ipUnknown);
  if (FAILED(hr)) return hr;
  IGPUtilities2Ptr ipUtility;
  // Asking through QueryInterface keeps the result code for the caller; a smart pointer assignment
  // would swallow E_NOINTERFACE and raise on other failures.
  hr = ipUnknown.QueryInterface(IID_IGPUtilities2, &ipUtility.GetInterfacePtr());
  if (FAILED(hr)) return hr;
  s_utility = ipUtility;
  return hr;
}

void ClearGPUtility() {
  if (s_utility) {
    // Detach empties the holder before Release, so code that runs during the release already sees
    // null.
    IGPUtilities2* held = s_utility.Detach();
    held->Release();
  }
}

IGPUtilities2Ptr GetUtility() { return s_utility; }

namespace {

// Element index of the array when it lies inside 0..count-1, else null.
IUnknownPtr ElementInRange(long index, IArray* pParameters) {
  if (pParameters == nullptr || index < 0) return nullptr;
  LONG count = 0;
  if (FAILED(pParameters->get_Count(&count)) || index >= count) return nullptr;
  IUnknownPtr ipElement;
  // A failed read leaves ipElement null, so callers see the same result as for an index out of
  // range.
  pParameters->get_Element(LONG(index), &ipElement);
  return ipElement;
}

bool InRange(long index, IArray* pParameters) {
  if (pParameters == nullptr || index < 0) return false;
  LONG count = 0;
  return SUCCEEDED(pParameters->get_Count(&count)) && index < count;
}

}  // namespace

IGPParameterPtr GetParam(long index, IArray* pParameters) {
  IUnknownPtr ipElement = ElementInRange(index, pParameters);
  // The conversion queries for the parameter interface; an element that lacks it gives null, not
  // an exception.
  return IGPParameterPtr(ipElement);
}

IGPValuePtr GetParamValue(long index, IArray* pParameters) {
  // Tested before s_utility is touched, so a bad index returns null even when there is no utility
  // object.
  if (!InRange(index, pParameters)) return nullptr;
  IUnknownPtr ipElement;
  pParameters->get_Element(LONG(index), &ipElement);
  IGPValuePtr ipValue;
  s_utility->UnpackGPValue(ipElement, &ipValue);
  return ipValue;
}

// The caller owns the returned BSTR and has to free it or attach it to an owner.
BSTR GetValueAsText(IGPValue* pValue) {
  if (pValue == nullptr) return nullptr;
  BSTR text = nullptr;
  if (FAILED(pValue->GetAsText(&text))) {
    SysFreeString(text);
    return nullptr;
  }
  return text;
}

CComBSTR ValueTextOf(IGPValue* pValue) {
  CComBSTR text;
  // Attach takes over the BSTR as it is; an assignment would copy it and leak the original.
  text.Attach(GetValueAsText(pValue));
  return text;
}

bool SameText(BSTR a, BSTR b) {
  // With a null on either side the pointers are compared, so null and a zero-length text differ
  // although SysStringLen gives 0 for both.
  if (a == nullptr || b == nullptr) return a == b;
  const UINT n = SysStringLen(a);
  // Equal lengths are required first, so wmemcmp stays inside both texts and embedded null
  // characters count too: "ab" and "abc" already differ by 2 against 3.
  return n == SysStringLen(b) && std::wmemcmp(a, b, n) == 0;
}

IGeoProcessorPtr GetGP() {
  // Created on first use and kept for the process; a failure is tried again next time.
  static IGeoProcessorPtr s_geoProcessor;
  if (!s_geoProcessor) {
    IUnknownPtr ipUnknown;
    if (SUCCEEDED(ipUnknown.CreateInstance(CLSID_GeoProcessor, nullptr, CLSCTX_ALL))) s_geoProcessor = ipUnknown;
  }
  return s_geoProcessor;
}

bool IsEmpty(IGPValue* pGPValue) {
  if (pGPValue == nullptr) return true;
  VARIANT_BOOL empty = VARIANT_TRUE;
  pGPValue->get_IsEmpty(&empty);
  return empty == VARIANT_TRUE;
}

HRESULT SetValueAsText(BSTR text, long index, IArray* pParameters, IGPValue** ppValue) {
  if (pParameters == nullptr) return E_POINTER;
  IGPParameterPtr ipParam = GetParam(index, pParameters);
  if (!ipParam) return E_INVALIDARG;
  IGPDataTypePtr ipDataType;
  ipParam->get_DataType(&ipDataType);
  if (!ipDataType) return E_INVALIDARG;
  veskGPParameterDirection direction = veskGPParameterDirectionInput;
  ipParam->get_Direction(&direction);
  IGPValuePtr ipValue;
  // The temporary CComBSTR lives until the end of this whole call, so its raw pointer stays valid
  // while the value is created.
  HRESULT hr = s_utility->CreateParameterValue(text ? text : CComBSTR(L"").m_str, ipDataType, direction, &ipValue);
  if (!ipValue) return hr;
  hr = s_utility->PackGPValue(ipValue, ipParam);
  // Detach hands the only local reference to the caller, so it has to follow the packing. The
  // value is handed out even when packing failed, and the caller then still has to release it.
  if (ppValue) *ppValue = ipValue.Detach();
  return hr;
}

HRESULT CreateOutputValue(IArray* pParameters, long index, BSTR text) {
  if (pParameters == nullptr || text == nullptr) return E_POINTER;
  LONG count = 0;
  pParameters->get_Count(&count);
  if (index >= count) return E_INVALIDARG;
  IGPParameterPtr ipParam = GetParam(index, pParameters);
  IGPDataTypePtr ipDataType;
  ipParam->get_DataType(&ipDataType);
  IGPValuePtr ipValue;
  // The direction is fixed here, whereas SetValueAsText takes it from the parameter.
  s_utility->CreateParameterValue(text, ipDataType, veskGPParameterDirectionOutput, &ipValue);
  return s_utility->PackGPValue(ipValue, ipParam);
}

HRESULT CopyParamValue(IArray* pParameters, long idxInput, IGPValue** ppCopyValue) {
  if (ppCopyValue == nullptr) return E_POINTER;
  *ppCopyValue = nullptr;
  if (pParameters == nullptr) return E_POINTER;
  LONG count = 0;
  pParameters->get_Count(&count);
  if (idxInput < 0 || idxInput >= count) return E_INVALIDARG;
  IUnknownPtr ipElement;
  pParameters->get_Element(LONG(idxInput), &ipElement);
  if (!ipElement) return E_INVALIDARG;
  IGPParameterPtr ipParam(ipElement);
  if (!ipParam) return E_NOINTERFACE;
  IGPDataTypePtr ipDataType;
  ipParam->get_DataType(&ipDataType);
  if (!ipDataType) return E_INVALIDARG;
  veskGPParameterDirection direction = veskGPParameterDirectionInput;
  ipParam->get_Direction(&direction);
  IGPValuePtr ipValue;
  s_utility->UnpackGPValue(ipElement, &ipValue);
  if (!ipValue) return E_INVALIDARG;
  // The copy is made by writing the value out as text and building a new value of the same data
  // type and direction from it, so it carries just what the text expresses.
  CComBSTR text;
  text.Attach(GetValueAsText(ipValue));
  HRESULT hr =
      s_utility->CreateParameterValue(text ? text.m_str : CComBSTR(L"").m_str, ipDataType, direction, ppCopyValue);
  // Turns a success without an object into a failure, so a success code guarantees a non-null
  // copy.
  if (SUCCEEDED(hr) && *ppCopyValue == nullptr) return E_FAIL;
  return hr;
}

bool GetBooleanValue(IGPValue* pGPValue) {
  IGPBooleanPtr ipBoolean(pGPValue);
  // A value that is not a Boolean reads as false, as does one whose value cannot be fetched.
  if (!ipBoolean) return false;
  VARIANT_BOOL value = VARIANT_FALSE;
  ipBoolean->get_Value(&value);
  return value == VARIANT_TRUE;
}

HRESULT MakeGPBoolean(IGPValue** ppGPValue, VARIANT_BOOL value) {
  if (ppGPValue == nullptr) return E_POINTER;
  *ppGPValue = nullptr;
  // This constructor creates the object and raises _com_error if that fails, so the next line has
  // an object to work on.
  IGPBooleanPtr ipBoolean(CLSID_GPBoolean);
  HRESULT hr = ipBoolean->put_Value(value);
  if (FAILED(hr)) return hr;
  return ipBoolean.QueryInterface(IID_IGPValue, ppGPValue);
}

HRESULT MakeGPString(IGPValue** ppGPValue, BSTR value) {
  if (ppGPValue == nullptr) return E_POINTER;
  *ppGPValue = nullptr;
  IGPStringPtr ipString(CLSID_GPString);
  HRESULT hr = ipString->put_Value(value);
  if (FAILED(hr)) return hr;
  return ipString.QueryInterface(IID_IGPValue, ppGPValue);
}

HRESULT GetGPTool(const wchar_t* /*toolName*/, IGPTool** ppGPTool) {
  if (ppGPTool == nullptr) return E_POINTER;
  *ppGPTool = nullptr;
  return E_FAIL;
}

HRESULT PopupGPTool(IGPTool* pGPTool, IArray* /*pParameters*/) { return pGPTool == nullptr ? E_POINTER : E_FAIL; }

}  // namespace OxGpUtils
