// Function names.
#include "names.h"

// Stores the texts, help context and factory of a function name, and turns the name into a live
// function on request. Open needs both a factory and a nonempty name to have been set first; it
// passes the name to the factory and returns the function found.
HRESULT CoGPFunctionName::put_Name(BSTR Name) { return veskgp::SetText(m_name, Name); }
HRESULT CoGPFunctionName::put_DisplayName(BSTR Name) { return veskgp::SetText(m_displayName, Name); }
HRESULT CoGPFunctionName::put_Description(BSTR Text) { return veskgp::SetText(m_description, Text); }
HRESULT CoGPFunctionName::put_Category(BSTR Text) { return veskgp::SetText(m_category, Text); }
HRESULT CoGPFunctionName::putref_Factory(IGPFunctionFactory* p) {
  m_factory = p;
  return S_OK;
}
HRESULT CoGPFunctionName::put_HelpFile(BSTR Text) { return veskgp::SetText(m_helpFile, Text); }
HRESULT CoGPFunctionName::get_HelpContext(LONG* HelpContext) { return veskgp::ValueOut(m_helpContext, HelpContext); }
HRESULT CoGPFunctionName::put_HelpContext(LONG HelpContext) {
  m_helpContext = HelpContext;
  return S_OK;
}

HRESULT CoGPFunctionName::Open(IUnknown** unknown) {
  if (unknown == nullptr) return E_POINTER;
  *unknown = nullptr;
  // Clearing the factory with a null putref_Factory therefore makes later calls fail here.
  if (!m_factory || m_name.empty()) return E_FAIL;
  CComPtr<IGPFunction> function;
  HRESULT hr = m_factory->GetFunction(CComBSTR(m_name.c_str()), &function);
  if (FAILED(hr)) return hr;
  // A factory may report success and still give no function.
  if (!function) return E_FAIL;
  return function->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown));
}
