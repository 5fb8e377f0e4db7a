// LoadOxCatalog: fills a VPF, DTED or RPF catalog from the data in and below
// a folder through the core library's data manager, relaying its events as
// geoprocessing messages and, when the product asks for it, logging the run.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include "OxGpFunctionBase.h"

_COM_SMARTPTR_TYPEDEF(IDataManager, __uuidof(IDataManager));

class ATL_NO_VTABLE LoadOxCatalog : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<LoadOxCatalog, &CLSID_LoadOxCatalog>,
                                    public ILoadOxCatalog,
                                    public OxGpFunctionBase,
                                    public IDataManagerEvents {
 public:
  static const wchar_t* const c_FunctionName;

  LoadOxCatalog();
  ~LoadOxCatalog() override;

  DECLARE_REGISTRY_RESOURCEID(311)

  BEGIN_COM_MAP(LoadOxCatalog)
  COM_INTERFACE_ENTRY(ILoadOxCatalog)
  COM_INTERFACE_ENTRY(IGPFunction)
  COM_INTERFACE_ENTRY(IDataManagerEvents)
  END_COM_MAP()

  STDMETHOD(Validate)
  (IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) override;
  STDMETHOD(Execute)
  (IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) override;
  STDMETHOD(OnEvent)(BSTR Message, veskGPMessageType eType) override;

  // The kind the last validation with value update recognised (-1: none).
  veskOXCatalogTypeEnum CatalogType() const { return m_eCatalogType; }

 protected:
  // Set only while a run listens to the data manager.
  IGPMessagesPtr m_pGPMessages;

 private:
  HRESULT Run(IArray* pParameters, ITrackCancel* pTrackCancel, IGPMessages* pMessages);

  veskOXCatalogTypeEnum m_eCatalogType = veskOXCatalogTypeEnum(-1);
  // Whether the running load relayed an error event.
  bool m_bErrorRelayed = false;
  IDataManagerPtr m_ipDataManager;
};
