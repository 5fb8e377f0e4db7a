// IClassIDImpl: gives a COM class its class identifier and its registered
// ProgID through the platform's IClassID. Plumbing: sets no error information.
#pragma once

#include <windows.h>
#include <zembra/common.h>

template <const CLSID* pclsid>
class IClassIDImpl : public IClassID {
 public:
  STDMETHOD(GetCLSID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = *pclsid;
    return S_OK;
  }

  STDMETHOD(GetProgID)(BSTR* pProgID) override {
    if (pProgID == nullptr) return E_POINTER;
    // Through the interface, so a class that overrides GetCLSID is honoured.
    CLSID clsid = GUID_NULL;
    HRESULT hr = static_cast<IClassID*>(this)->GetCLSID(&clsid);
    if (FAILED(hr)) return hr;
    LPOLESTR pszProgID = nullptr;
    hr = ProgIDFromCLSID(clsid, &pszProgID);
    if (FAILED(hr)) return hr;
    BSTR bsProgID = SysAllocString(pszProgID);
    CoTaskMemFree(pszProgID);
    if (bsProgID == nullptr) return E_OUTOFMEMORY;
    *pProgID = bsProgID;
    return S_OK;
  }
};
