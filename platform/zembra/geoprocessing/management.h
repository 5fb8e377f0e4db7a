// The platform's own tools: a function factory serving the data management
// tools the product's tools call by name.
#pragma once

#include "gp.h"

class ATL_NO_VTABLE CoGPManagementFunctionFactory
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoGPManagementFunctionFactory, &CLSID_GPManagementFunctionFactory>,
      public IGPFunctionFactory {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPMANAGEMENTFACTORY)
  BEGIN_COM_MAP(CoGPManagementFunctionFactory)
  COM_INTERFACE_ENTRY(IGPFunctionFactory)
  END_COM_MAP()

  STDMETHOD(get_CLSID)(IUID** ppCLSID) override;
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(get_Alias)(BSTR* Alias) override;
  STDMETHOD(GetFunction)(BSTR Name, IGPFunction** ppFunction) override;
  STDMETHOD(GetFunctionName)(BSTR Name, IGPName** ppName) override;
  STDMETHOD(GetFunctionNames)(IEnumGPName** ppNames) override;
  STDMETHOD(GetFunctionEnvironments)(IEnumGPEnvironment** ppEnvironments) override;
};
