// RecalculateLinks: moves the ends of link lines back onto the point features
// their from and to values name, in place; empty parameters default to the
// theme keywords CreateLinks wrote into the line class's metadata.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include "OxGpFunctionBase.h"

class ATL_NO_VTABLE RecalculateLinks : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<RecalculateLinks, &CLSID_RecalculateLinks>,
                                       public IRecalculateLinks,
                                       public OxGpFunctionBase {
 public:
  static const wchar_t* const c_FunctionName;

  RecalculateLinks();
  ~RecalculateLinks() override = default;

  DECLARE_REGISTRY_RESOURCEID(312)

  BEGIN_COM_MAP(RecalculateLinks)
  COM_INTERFACE_ENTRY(IRecalculateLinks)
  COM_INTERFACE_ENTRY(IGPFunction)
  END_COM_MAP()

  STDMETHOD(Validate)
  (IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) override;
  STDMETHOD(Execute)
  (IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) override;

 private:
  void MetadataDefaults(IArray* pParameters, IGPValue* pLineValue);
  HRESULT MainLoop(IFeatureClassPtr ipLineFC, IFieldPtr ipFromField, IFieldPtr ipToField, IFeatureClassPtr ipPointFC,
                   IFieldPtr ipJoinField, ITrackCancel* pTrackCancel, IGPMessages* pMessages);

  bool m_enableJoinField = true;
};
