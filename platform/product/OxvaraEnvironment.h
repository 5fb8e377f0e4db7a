// OxvaraEnvironment: the product's settings, read from the registry.
#pragma once

#include "ProductSupport.h"
#include "resource.h"

#include <OxvaraProduct.h>
#include <zembra/system.h>

#include <optional>

// One object serves both settings interfaces and the host's extension interface, so references to
// any of them keep the same instance alive. It has no data members: the getters go through the
// static read functions, which other code can also call without creating the object.
class ATL_NO_VTABLE CoOxvaraEnvironment : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoOxvaraEnvironment, &CLSID_OxvaraEnvironment>,
                                          public IOXSettings,
                                          public IGeneralSettings,
                                          public IExtension,
                                          public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_OXVARAENVIRONMENT)

  BEGIN_COM_MAP(CoOxvaraEnvironment)
  COM_INTERFACE_ENTRY(IOXSettings)
  COM_INTERFACE_ENTRY(IGeneralSettings)
  COM_INTERFACE_ENTRY(IExtension)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  // IOXSettings
  STDMETHOD(get_GeneralSettings)(IGeneralSettings** ppGeneral) override;

  // IGeneralSettings
  STDMETHOD(get_OutputWorkspace)(IWorkspace** ppWorkspace) override;
  // VARIANT_FALSE when neither root holds a usable value; a registry problem is not reported as an
  // error.
  STDMETHOD(get_Logging)(VARIANT_BOOL* pLogging) override;
  // The caller owns the returned BSTR and frees it.
  STDMETHOD(get_OutputFolder)(BSTR* pFolder) override;

  // IExtension
  STDMETHOD(get_Name)(BSTR* Name) override;
  // Accepts the call whatever the data, and ignores it.
  STDMETHOD(Startup)(VARIANT* initializationData) override;
  STDMETHOD(Shutdown)() override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // The settings as the registry gives them now (HKCU, then HKLM, then the default).
  static bool ReadLogging();
  // Falls back to a default folder without checking that a folder named in the registry exists;
  // get_OutputWorkspace makes that check.
  static std::wstring ReadOutputFolder();
};
