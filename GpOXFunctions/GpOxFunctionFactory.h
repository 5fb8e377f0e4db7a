// GpOxFunctionFactory: the geoprocessor's way into the library's tools. It
// names the ten tools of its table and creates one by name.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include "OxGpPtrs.h"

// One row of the factory's table.
struct OXFunctionRecord {
  const wchar_t* functionName;
  CLSID functionCLSID;
  UINT displayNameID;
  UINT descriptionID;
  UINT categoryID;
  LONG helpContextID;
};

extern const OXFunctionRecord g_functionRecs[10];

// Row index of the tool named name (without regard to case), or -1. A name
// whose pointer value is below 0x10000 is a string resource id.
long LookupFunction(const OLECHAR* name);
// A new function-name object describing one row, owned by factory.
HRESULT CreateNameFromRec(const OXFunctionRecord& record, IGPFunctionFactory* factory, IGPName** ppName);

class ATL_NO_VTABLE GpOxFunctionFactory : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<GpOxFunctionFactory, &CLSID_GpOxFunctionFactory>,
                                          public IGpOxFunctionFactory,
                                          public IGPFunctionFactory {
 public:
  static const wchar_t* const c_FactoryAlias;
  static const wchar_t* const c_MainHelpFile;

  GpOxFunctionFactory();
  ~GpOxFunctionFactory();

  DECLARE_REGISTRY_RESOURCEID(101)

  BEGIN_COM_MAP(GpOxFunctionFactory)
  COM_INTERFACE_ENTRY(IGpOxFunctionFactory)
  COM_INTERFACE_ENTRY(IGPFunctionFactory)
  END_COM_MAP()

  // IGPFunctionFactory
  STDMETHOD(get_CLSID)(IUID** ppCLSID) override;
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(get_Alias)(BSTR* Alias) override;
  STDMETHOD(GetFunction)(BSTR Name, IGPFunction** ppFunction) override;
  STDMETHOD(GetFunctionName)(BSTR Name, IGPName** ppName) override;
  STDMETHOD(GetFunctionNames)(IEnumGPName** ppNames) override;
  STDMETHOD(GetFunctionEnvironments)(IEnumGPEnvironment** ppEnvironments) override;

 private:
  BSTR m_bstrFactoryName = nullptr;
};
