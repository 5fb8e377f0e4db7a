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

  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** pp) override { return veskgp::CurrentEnvironment(pp); }
  // The manager becomes the process's current environment.
  STDMETHOD(putref_EnvironmentManager)(IGPEnvironmentManager* p) override {
    if (p == nullptr) return E_POINTER;
    veskgp::SetCurrentEnvironment(p);
    return S_OK;
  }
  STDMETHOD(Execute)
  (BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel, IGPMessages** ppMessages) override {
    CComPtr<IGPEnvironmentManager> env;
    HRESULT hr = veskgp::CurrentEnvironment(&env);
    if (FAILED(hr)) return hr;
    return veskgp::RunTool(ToolName, pParameters, pTrackCancel, env, ppMessages);
  }
};

class ATL_NO_VTABLE CoGpDispatch : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGpDispatch, &CLSID_GpDispatch>,
                                   public IGPComHelper {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPDISPATCH)
  BEGIN_COM_MAP(CoGpDispatch)
  COM_INTERFACE_ENTRY(IGPComHelper)
  END_COM_MAP()

  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** pp) override { return veskgp::CurrentEnvironment(pp); }
  STDMETHOD(Execute)
  (BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel, IGPMessages** ppMessages) override {
    CComPtr<IGPEnvironmentManager> env;
    HRESULT hr = veskgp::CurrentEnvironment(&env);
    if (FAILED(hr)) return hr;
    return veskgp::RunTool(ToolName, pParameters, pTrackCancel, env, ppMessages);
  }
};
