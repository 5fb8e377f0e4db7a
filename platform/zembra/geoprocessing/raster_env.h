// Raster analysis settings: the process-wide raster defaults, and the
// analysis environment of the raster operators.
#pragma once

#include "gp.h"

// Exposes raster settings that are partly shared by the process and partly kept per object. This
// class has no data of its own: each instance reads and writes the same process-wide flag.
// CoRasterLocalOp keeps its own workspace and spatial reference, starts from the shared defaults,
// and changes them only when asked to.
class ATL_NO_VTABLE CoRasterDefaultsEnv : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoRasterDefaultsEnv, &CLSID_RasterDefaultsEnv>,
                                          public IRasterDefaultsEnv {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERDEFAULTSENV)
  BEGIN_COM_MAP(CoRasterDefaultsEnv)
  COM_INTERFACE_ENTRY(IRasterDefaultsEnv)
  END_COM_MAP()

  STDMETHOD(get_UseExtChecking)(VARIANT_BOOL* Use) override;
  STDMETHOD(put_UseExtChecking)(VARIANT_BOOL Use) override;
};

// Setting a property affects this object alone. SetAsNewDefaultEnvironment publishes both settings
// for objects created or reset afterwards; existing ones keep what they have.
class ATL_NO_VTABLE CoRasterLocalOp : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoRasterLocalOp, &CLSID_RasterLocalOp>,
                                      public IGeoAnalysisEnvironment {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERLOCALOP)
  BEGIN_COM_MAP(CoRasterLocalOp)
  COM_INTERFACE_ENTRY(IGeoAnalysisEnvironment)
  END_COM_MAP()

  HRESULT FinalConstruct();

  STDMETHOD(get_OutWorkspace)(IWorkspace** Workspace) override;
  STDMETHOD(putref_OutWorkspace)(IWorkspace* Workspace) override;
  STDMETHOD(get_OutSpatialReference)(ISpatialReference** SpatialReference) override;
  STDMETHOD(putref_OutSpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(SetAsNewDefaultEnvironment)() override;

 private:
  // Null when neither the defaults nor a caller supplied one.
  CComPtr<IWorkspace> m_workspace;
  CComPtr<ISpatialReference> m_sr;
};
