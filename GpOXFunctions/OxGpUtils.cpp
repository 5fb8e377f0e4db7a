#include "OxGpUtils.h"

namespace OxGpUtils {

namespace {

IGPUtilities2Ptr s_utility;

}  // namespace

HRESULT GetGPUtility() {
  ClearGPUtility();
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(CLSID_GPUtilities, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  hr = OleRun(ipUnknown);
  if (FAILED(hr)) return hr;
  IGPUtilities2Ptr ipUtility;
  hr = ipUnknown.QueryInterface(IID_IGPUtilities2, &ipUtility.GetInterfacePtr());
  if (FAILED(hr)) return hr;
  s_utility = ipUtility;
  return hr;
}

void ClearGPUtility() {
  if (s_utility) {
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
  return IGPParameterPtr(ipElement);
}

IGPValuePtr GetParamValue(long index, IArray* pParameters) {
  if (!InRange(index, pParameters)) return nullptr;
  IUnknownPtr ipElement;
  pParameters->get_Element(LONG(index), &ipElement);
  IGPValuePtr ipValue;
  s_utility->UnpackGPValue(ipElement, &ipValue);
  return ipValue;
}

BSTR GetValueAsText(IGPValue* pValue) {
  if (pValue == nullptr) return nullptr;
  BSTR text = nullptr;
  if (FAILED(pValue->GetAsText(&text))) {
    SysFreeString(text);
    return nullptr;
  }
  return text;
}

}  // namespace OxGpUtils
