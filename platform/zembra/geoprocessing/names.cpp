// Function names.
#include "names.h"

using veskgp::FromBSTR;

HRESULT CoGPFunctionName::put_Name(BSTR Name) {
  m_name = FromBSTR(Name);
  return S_OK;
}
HRESULT CoGPFunctionName::put_DisplayName(BSTR Name) {
  m_displayName = FromBSTR(Name);
  return S_OK;
}
HRESULT CoGPFunctionName::put_Description(BSTR Text) {
  m_description = FromBSTR(Text);
  return S_OK;
}
HRESULT CoGPFunctionName::put_Category(BSTR Text) {
  m_category = FromBSTR(Text);
  return S_OK;
}
HRESULT CoGPFunctionName::putref_Factory(IGPFunctionFactory* p) {
  m_factory = p;
  return S_OK;
}
HRESULT CoGPFunctionName::put_HelpFile(BSTR Text) {
  m_helpFile = FromBSTR(Text);
  return S_OK;
}
HRESULT CoGPFunctionName::get_HelpContext(LONG* HelpContext) {
  if (HelpContext == nullptr) return E_POINTER;
  *HelpContext = m_helpContext;
  return S_OK;
}
HRESULT CoGPFunctionName::put_HelpContext(LONG HelpContext) {
  m_helpContext = HelpContext;
  return S_OK;
}

HRESULT CoGPFunctionName::Open(IUnknown** unknown) {
  if (unknown == nullptr) return E_POINTER;
  *unknown = nullptr;
  if (!m_factory || m_name.empty()) return E_FAIL;
  CComPtr<IGPFunction> function;
  HRESULT hr = m_factory->GetFunction(CComBSTR(m_name.c_str()), &function);
  if (FAILED(hr)) return hr;
  if (!function) return E_FAIL;
  return function->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown));
}
