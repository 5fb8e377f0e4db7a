// The geoprocessing environment: named settings and their manager.
#pragma once

#include "gp.h"

// Declares a named setting and the manager that holds a list of them. A setting ties a name to a
// data type, a value and an optional domain, and stores what it is given without checking one
// against the other. The manager finds settings by name and also answers two yes or no questions
// about outputs. One of these is read from the list of settings and the other from a field of its
// own.
class ATL_NO_VTABLE CoGPEnvironment : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoGPEnvironment, &CLSID_GPEnvironment>,
                                      public IGPEnvironment,
                                      public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPENVIRONMENT)
  BEGIN_COM_MAP(CoGPEnvironment)
  COM_INTERFACE_ENTRY(IGPEnvironment)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(m_name, Name); }
  // The manager looks settings up by reading this name at the time of the search, so renaming a
  // held setting changes how it is found.
  STDMETHOD(put_Name)(BSTR Name) override { return veskgp::SetText(m_name, Name); }
  STDMETHOD(get_DisplayName)(BSTR* Name) override { return veskgp::CopyOut(m_displayName, Name); }
  STDMETHOD(put_DisplayName)(BSTR Name) override { return veskgp::SetText(m_displayName, Name); }
  STDMETHOD(get_Category)(BSTR* Category) override { return veskgp::CopyOut(m_category, Category); }
  STDMETHOD(put_Category)(BSTR Category) override { return veskgp::SetText(m_category, Category); }
  STDMETHOD(get_DataType)(IGPDataType** pp) override { return veskgp::CopyOut(m_dataType.p, pp); }
  // The three putref methods share the object with the caller and do not clone it. Null is
  // accepted and empties the slot.
  STDMETHOD(putref_DataType)(IGPDataType* p) override {
    m_dataType = p;
    return S_OK;
  }
  STDMETHOD(get_Value)(IGPValue** pp) override { return veskgp::CopyOut(m_value.p, pp); }
  STDMETHOD(putref_Value)(IGPValue* p) override {
    m_value = p;
    return S_OK;
  }
  STDMETHOD(get_Domain)(IGPDomain** pp) override { return veskgp::CopyOut(m_domain.p, pp); }
  STDMETHOD(putref_Domain)(IGPDomain* p) override {
    m_domain = p;
    return S_OK;
  }
  STDMETHOD(Clone)(IClone** Clone) override;
  // Takes over clones of the type, value and domain of the source, unlike the putref methods.
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  std::wstring m_name, m_displayName, m_category;
  CComPtr<IGPDataType> m_dataType;
  CComPtr<IGPValue> m_value;
  CComPtr<IGPDomain> m_domain;
};

// Holds the settings every tool run sees. A new manager holds the settings
// the platform knows, with their defaults.
class ATL_NO_VTABLE CoGPEnvironmentManager : public CComObjectRootEx<CComSingleThreadModel>,
                                             public CComCoClass<CoGPEnvironmentManager, &CLSID_GPEnvironmentManager>,
                                             public IGPEnvironmentManager,
                                             public IGeoProcessorSettings {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPENVIRONMENTMANAGER)
  BEGIN_COM_MAP(CoGPEnvironmentManager)
  COM_INTERFACE_ENTRY(IGPEnvironmentManager)
  COM_INTERFACE_ENTRY(IGeoProcessorSettings)
  END_COM_MAP()

  HRESULT FinalConstruct();

  STDMETHOD(GetEnvironments)(IArray** ppEnvironments) override;
  STDMETHOD(FindEnvironment)(BSTR Name, IGPEnvironment** ppEnvironment) override;
  STDMETHOD(AddEnvironment)(IGPEnvironment* pEnvironment) override;
  STDMETHOD(RemoveEnvironment)(BSTR Name) override;
  // The manager offers no IClone, so this is the way to duplicate it.
  STDMETHOD(Copy)(IGPEnvironmentManager** ppCopy) override;
  // Reads and writes the overwriteOutput entry of the list, so a change made through
  // FindEnvironment is seen here too.
  STDMETHOD(get_OverwriteOutput)(VARIANT_BOOL* Overwrite) override;
  STDMETHOD(put_OverwriteOutput)(VARIANT_BOOL Overwrite) override;
  // Backed by a member and not by a setting, so it does not appear in GetEnvironments. Copy has to
  // carry it over separately.
  STDMETHOD(get_AddOutputsToMap)(VARIANT_BOOL* Add) override;
  STDMETHOD(put_AddOutputsToMap)(VARIANT_BOOL Add) override;

 private:
  long Find(const std::wstring& name) const;
  HRESULT AddSetting(const wchar_t* name, const wchar_t* display, const wchar_t* category, REFCLSID typeClass,
                     const wchar_t* defaultText, IGPDomain* domain = nullptr, IGPValue* value = nullptr);
  // Order is that of the table in FinalConstruct, followed by later additions.
  std::vector<CComPtr<IGPEnvironment>> m_envs;
  bool m_addOutputsToMap = true;
};

namespace veskgp {
// Names of the settings a new manager holds.
extern const wchar_t* const kEnvWorkspace;
// The strings are defined in env.cpp. Use these constants instead of literals, so that lookups and
// the table of settings agree on the spelling.
extern const wchar_t* const kEnvScratchWorkspace;
extern const wchar_t* const kEnvOverwriteOutput;
}  // namespace veskgp
