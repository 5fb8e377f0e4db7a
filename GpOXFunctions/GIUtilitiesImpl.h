// Helpers the coordinate engine's sources share.
#pragma once

#include <atlstr.h>

#include "OxGpPtrs.h"

namespace giutil {

// A new object of the class, run, as the smart pointer's interface; a
// failure raises the COM error.
template <class Ptr>
Ptr Create(const CLSID& clsid) {
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) _com_issue_error(hr);
  if (FAILED(hr = OleRun(ipUnknown))) _com_issue_error(hr);
  Ptr out;
  hr = ipUnknown->QueryInterface(Ptr::GetIID(), reinterpret_cast<void**>(&out.GetInterfacePtr()));
  if (FAILED(hr)) _com_issue_error(hr);
  return out;
}

inline CString Text(BSTR text) { return text ? CString(text, int(SysStringLen(text))) : CString(); }

// A parameter value's own text.
inline CString TextOf(IGPValue* pValue) {
  CComBSTR text;
  if (pValue != nullptr) pValue->GetAsText(&text);
  return Text(text);
}

}  // namespace giutil
