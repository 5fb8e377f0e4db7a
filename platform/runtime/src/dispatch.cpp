// Table-driven IDispatch: name lookup and invocation.
#include <atlcom.h>

#include <cstring>
#include <vector>

namespace oxrt::disp {

// Looks up a member by name or by DISPID in a table the caller passes in and, for a call, hands
// the arguments to the matching row's invoke function. NamesFromTable yields the DISPID that
// InvokeFromTable later searches for. Neither keeps state between calls; the table and the object
// pointer arrive with each one.
HRESULT NamesFromTable(const OxDispMember* members, UINT count, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
  if (rgszNames == nullptr || rgDispId == nullptr) return E_POINTER;
  if (cNames == 0) return E_INVALIDARG;
  // Preset first, so that names left unresolved read DISPID_UNKNOWN.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (rgszNames[0] == nullptr) return DISP_E_UNKNOWNNAME;
  for (UINT i = 0; i < count; ++i) {
    if (_wcsicmp(members[i].name, rgszNames[0]) == 0) {
      rgDispId[0] = members[i].dispid;
      // Parameter names are not in the table.
      return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT InvokeFromTable(void* pItf, const OxDispMember* members, UINT count, DISPID dispid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (pDispParams == nullptr) return E_INVALIDARG;
  if (pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr) return E_INVALIDARG;
  const OxDispMember* found = nullptr;
  bool dispidKnown = false;
  for (UINT i = 0; i < count; ++i) {
    if (members[i].dispid != dispid) continue;
    dispidKnown = true;
    // Rows may share a DISPID, such as a get and a put, so the search goes on until a row's kind
    // has a bit in common with wFlags.
    if (members[i].kind & wFlags) {
      found = &members[i];
      break;
    }
  }
  if (found == nullptr) return dispidKnown ? DISP_E_MEMBERNOTFOUND : DISP_E_MEMBERNOTFOUND;
  const bool put = (found->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Only a property put names its (single) argument, as DISPID_PROPERTYPUT.
  if (put) {
    if (pDispParams->cNamedArgs > 1 ||
        (pDispParams->cNamedArgs == 1 &&
         (pDispParams->rgdispidNamedArgs == nullptr || pDispParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
      return DISP_E_PARAMNOTFOUND;
  } else if (pDispParams->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  // A put has no result, so the row gets null for it.
  HRESULT hr = found->invoke(pItf, pDispParams, put ? nullptr : pVarResult, puArgErr);
  // These three codes describe the arguments, so they go back unchanged and without exception
  // details.
  if (FAILED(hr) && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW &&
      pExcepInfo != nullptr) {
    // A failure of the member itself: report it as an exception with its error object.
    std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
    pExcepInfo->scode = hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo passes its reference on, hence the Release below.
    if (GetErrorInfo(0, &info) == S_OK && info) {
      info->GetSource(&pExcepInfo->bstrSource);
      info->GetDescription(&pExcepInfo->bstrDescription);
      info->GetHelpFile(&pExcepInfo->bstrHelpFile);
      info->GetHelpContext(&pExcepInfo->dwHelpContext);
      info->Release();
    }
    return DISP_E_EXCEPTION;
  }
  return hr;
}
}  // namespace oxrt::disp
