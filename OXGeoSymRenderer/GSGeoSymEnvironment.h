// The GeoSym application extension: one object per process that resets the
// GeoSym renderers of the host's map and answers the rule lists.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <objidl.h>

#include <Halvorn.h>
#include <zembra/carto.h>
#include <zembra/system.h>

#include <atomic>
#include <mutex>

#include "resource.h"

class ATL_NO_VTABLE CoGSGeoSymEnvironment : public CComObjectRootEx<CComMultiThreadModel>,
                                            public CComCoClass<CoGSGeoSymEnvironment, &CLSID_GSGeoSymEnvironment>,
                                            public IGSGeoSymEnvironment,
                                            public IPersistStream,
                                            public IExtension,
                                            public IGSEnvironment {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GSGEOSYMENVIRONMENT)
  DECLARE_CLASSFACTORY_SINGLETON(CoGSGeoSymEnvironment)
  DECLARE_NOT_AGGREGATABLE(CoGSGeoSymEnvironment)

  BEGIN_COM_MAP(CoGSGeoSymEnvironment)
  COM_INTERFACE_ENTRY(IGSGeoSymEnvironment)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IExtension)
  COM_INTERFACE_ENTRY(IGSEnvironment)
  END_COM_MAP()

  void FinalRelease() {
    m_piApp.Release();
    m_ipAppContext.Release();
  }

  // IGSGeoSymEnvironment
  STDMETHOD(UpdateRenderers)() override;

  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // IExtension
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(Startup)(VARIANT* initializationData) override;
  STDMETHOD(Shutdown)() override;

  // IGSEnvironment
  STDMETHOD(get_SymbologyRules)(IPropertySet** Rules) override;
  STDMETHOD(get_SymbologyProducts)(BSTR SymbologyName, IPropertySet** Products) override;
  STDMETHOD(get_RulesFilePath)(BSTR* Path) override;

  void ResetAllGEOSYMLayers(IMap* map);

 private:
  static HRESULT __stdcall ResetInAppContext(ComCallData* pData);

  CComPtr<IUnknown> m_piApp;
  // The apartment the application handed itself over in: its map and the
  // GeoSym renderers are reached only from there.
  CComPtr<IContextCallback> m_ipAppContext;
  std::atomic<bool> m_bUpdatingRenderers{false};
  std::mutex m_guard;  // the object held from start-up, shared by every thread
};
