// GeoProcessor and GpDispatch: run a registered tool by name, its parameters
// given by name in a property set.
#pragma once

#include "gp.h"

namespace veskgp {
// Finds the tool among the factories of the function-factory category,
// sets its parameters from the property set (texts are read through each
// parameter's data type; a value object is taken as it is), validates it and,
// when validation finds no error, executes it. Every message of the
// validation (warnings and errors) and of the run lands in *ppMessages.
// E_FAIL: no such tool; E_INVALIDARG: a parameter name or value refused, or
// validation found errors; otherwise the tool's own result.
HRESULT RunTool(BSTR toolName, IPropertySet* parameters, ITrackCancel* trackCancel, IGPEnvironmentManager* env,
                IGPMessages** ppMessages);
}  // namespace veskgp

class ATL_NO_VTABLE CoGeoProcessor : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoGeoProcessor, &CLSID_GeoProcessor>,
                                     public IGeoProcessor {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GEOPROCESSOR)
  BEGIN_COM_MAP(CoGeoProcessor)
    COM_INTERFACE_ENTRY(IGeoProcessor)
  END_COM_MAP()

  HRESULT FinalConstruct() { return veskgp::Create(CLSID_GPEnvironmentManager, &m_env); }

  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** pp) override { return veskgp::CopyOut(m_env.p, pp); }
  STDMETHOD(putref_EnvironmentManager)(IGPEnvironmentManager* p) override {
    if (p == nullptr) return E_POINTER;
    m_env = p;
    return S_OK;
  }
  STDMETHOD(Execute)(BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel,
                     IGPMessages** ppMessages) override {
    return veskgp::RunTool(ToolName, pParameters, pTrackCancel, m_env, ppMessages);
  }

 private:
  CComPtr<IGPEnvironmentManager> m_env;
};

class ATL_NO_VTABLE CoGpDispatch : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGpDispatch, &CLSID_GpDispatch>,
                                   public IGPComHelper {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPDISPATCH)
  BEGIN_COM_MAP(CoGpDispatch)
    COM_INTERFACE_ENTRY(IGPComHelper)
  END_COM_MAP()

  HRESULT FinalConstruct() { return veskgp::Create(CLSID_GPEnvironmentManager, &m_env); }

  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** pp) override { return veskgp::CopyOut(m_env.p, pp); }
  STDMETHOD(Execute)(BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel,
                     IGPMessages** ppMessages) override {
    return veskgp::RunTool(ToolName, pParameters, pTrackCancel, m_env, ppMessages);
  }

 private:
  CComPtr<IGPEnvironmentManager> m_env;
};
