// OXReferencedRpfLayer: the map layer of an RPF catalog whose rows name frame
// files on disk. It aggregates a platform feature layer that carries the
// catalog and draws the frames of the view itself; a second, private feature
// layer draws the frame outlines coloured by series.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <atlstr.h>

#include <ClassIdImpl.h>

#include <map>

#include "BestMap.h"
#include "LayerHelper.h"
#include "resource.h"

// Presents itself to the host as one layer while an aggregated platform feature layer does most of
// the work. Interfaces in the COM map are answered here, IFeatureSelection is refused outright,
// and a query for an unlisted interface goes blindly to the aggregate. The forwarding methods pass
// through Forward, which finds the aggregate's interface and turns raised errors into HRESULTs.
// FinalConstruct must have created the aggregate before Setup or Load can run, and one of these
// two must run before the footprint layer exists. The display settings kept here are shared by
// setup, drawing and persistence.
class ATL_NO_VTABLE OXReferencedRpfLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<OXReferencedRpfLayer, &CLSID_OXReferencedRpfLayer>,
                                           public IConnectionPointContainerImpl<OXReferencedRpfLayer>,
                                           public IClassIDImpl<&CLSID_OXReferencedRpfLayer>,
                                           public IOXReferencedRpfLayer,
                                           public OXDatasets,
                                           public WireframeDisplayProps,
                                           public IOXRasterLayer,
                                           public IPersistStream,
                                           public ILayer2,
                                           public IGlobeRasterizedLayerSupport,
                                           public IFeatureLayer,
                                           public BestMap {
 public:
  OXReferencedRpfLayer();
  virtual ~OXReferencedRpfLayer();

  // FinalConstruct passes this object as the outer unknown while its reference count is still
  // zero. The protection below keeps an AddRef and Release pair made by the inner layer from
  // destroying the object halfway through construction.
  DECLARE_REGISTRY_RESOURCEID(IDR_OXREFERENCEDRPFLAYER)
  DECLARE_PROTECT_FINAL_CONSTRUCT()

  BEGIN_COM_MAP(OXReferencedRpfLayer)
  COM_INTERFACE_ENTRY(IOXReferencedRpfLayer)
  COM_INTERFACE_ENTRY(IOXRasterLayer)
  COM_INTERFACE_ENTRY2(IOXLayer, IOXRasterLayer)
  COM_INTERFACE_ENTRY(IOXDatasets)
  COM_INTERFACE_ENTRY(IWireframeDisplayProps)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IClassID)
  COM_INTERFACE_ENTRY2(ILayer, IFeatureLayer)
  COM_INTERFACE_ENTRY(ILayer2)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IGlobeRasterizedLayerSupport)
  COM_INTERFACE_ENTRY_NOINTERFACE(IFeatureSelection)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pRawAggregatedLayer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(OXReferencedRpfLayer)
  END_CONNECTION_POINT_MAP()

  // The outer object's unknown when aggregated, else this object's: calls
  // through any of the object's interfaces reach the controlling unknown.
  IUnknown* GetControllingUnknown() { return static_cast<IOXReferencedRpfLayer*>(this); }

  // A failure here makes the creation of the whole object fail, since nothing works without the
  // aggregated layer.
  HRESULT FinalConstruct();
  // Gives back the single reference that FinalConstruct obtained.
  void FinalRelease();

  // IOXRasterLayer
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* pvbSuccessful) override;
  // Answers S_OK with a null catalog when there is none yet, so callers test the pointer as well
  // as the result.
  STDMETHOD(get_InternalObject)(IRasterCatalog** ppCatalog) override;
  STDMETHOD(get_UseBestMap)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_UseBestMap)(VARIANT_BOOL vb) override;
  STDMETHOD(get_DisplayRasters)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_DisplayRasters)(VARIANT_BOOL vb) override;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* pvb) override;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes rst) override;

  // IFeatureLayer, ILayer and ILayer2: the aggregated layer's, except the
  // visibility (the layer's own), the spatial reference (both layers get it)
  // and Draw.
#define OX_RRPF_FORWARD(Target, Name, Params, Args)                  \
  STDMETHOD(Name) Params override {                                  \
    return Forward<Target>([&](Target* p) { return p->Name Args; }); \
  }
  // The first line, for example, becomes a get_FeatureClass that calls Forward<IFeatureLayer> with
  // a lambda running p->get_FeatureClass(FeatureClass). IFeatureLayer and ILayer2 both bring in
  // ILayer, and one override fills the slots of both, so the shared methods are listed once under
  // IFeatureLayer; only what ILayer2 adds needs its own lines.
  OX_RRPF_FORWARD(IFeatureLayer, get_FeatureClass, (IFeatureClass * *FeatureClass), (FeatureClass))
  OX_RRPF_FORWARD(IFeatureLayer, putref_FeatureClass, (IFeatureClass * FeatureClass), (FeatureClass))
  OX_RRPF_FORWARD(IFeatureLayer, get_DataSourceType, (BSTR * Text), (Text))
  OX_RRPF_FORWARD(IFeatureLayer, put_DataSourceType, (BSTR Text), (Text))
  OX_RRPF_FORWARD(IFeatureLayer, get_DisplayField, (BSTR * fieldName), (fieldName))
  OX_RRPF_FORWARD(IFeatureLayer, put_DisplayField, (BSTR fieldName), (fieldName))
  OX_RRPF_FORWARD(IFeatureLayer, get_Selectable, (VARIANT_BOOL * Selectable), (Selectable))
  OX_RRPF_FORWARD(IFeatureLayer, put_Selectable, (VARIANT_BOOL Selectable), (Selectable))
  OX_RRPF_FORWARD(IFeatureLayer, Search, (IQueryFilter * queryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor),
                  (queryFilter, recycling, Cursor))
  OX_RRPF_FORWARD(IFeatureLayer, get_ScaleSymbols, (VARIANT_BOOL * ScaleSymbols), (ScaleSymbols))
  OX_RRPF_FORWARD(IFeatureLayer, put_ScaleSymbols, (VARIANT_BOOL ScaleSymbols), (ScaleSymbols))
  OX_RRPF_FORWARD(IFeatureLayer, get_Name, (BSTR * Name), (Name))
  OX_RRPF_FORWARD(IFeatureLayer, put_Name, (BSTR Name), (Name))
  OX_RRPF_FORWARD(IFeatureLayer, get_Valid, (VARIANT_BOOL * Valid), (Valid))
  OX_RRPF_FORWARD(IFeatureLayer, get_AreaOfInterest, (IEnvelope * *AreaOfInterest), (AreaOfInterest))
  OX_RRPF_FORWARD(IFeatureLayer, get_MinimumScale, (double* MinimumScale), (MinimumScale))
  OX_RRPF_FORWARD(IFeatureLayer, put_MinimumScale, (double MinimumScale), (MinimumScale))
  OX_RRPF_FORWARD(IFeatureLayer, get_MaximumScale, (double* MaximumScale), (MaximumScale))
  OX_RRPF_FORWARD(IFeatureLayer, put_MaximumScale, (double MaximumScale), (MaximumScale))
  OX_RRPF_FORWARD(IFeatureLayer, get_ShowTips, (VARIANT_BOOL * ShowTips), (ShowTips))
  OX_RRPF_FORWARD(IFeatureLayer, put_ShowTips, (VARIANT_BOOL ShowTips), (ShowTips))
  OX_RRPF_FORWARD(IFeatureLayer, get_TipText, (double x, double y, double Tolerance, BSTR* Text),
                  (x, y, Tolerance, Text))
  OX_RRPF_FORWARD(IFeatureLayer, get_Cached, (VARIANT_BOOL * Cached), (Cached))
  OX_RRPF_FORWARD(IFeatureLayer, put_Cached, (VARIANT_BOOL Cached), (Cached))
  OX_RRPF_FORWARD(IFeatureLayer, get_SupportedDrawPhases, (LONG * drawPhases), (drawPhases))
  OX_RRPF_FORWARD(ILayer2, get_ScaleRangeReadOnly, (VARIANT_BOOL * ReadOnly), (ReadOnly))
  OX_RRPF_FORWARD(ILayer2, put_AreaOfInterest, (IEnvelope * AreaOfInterest), (AreaOfInterest))
#undef OX_RRPF_FORWARD
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override;
  // Changes only this object's flag; the aggregated layer's own visibility is not touched.
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override;
  // Needs the footprint layer, so it answers E_POINTER until Setup or Load has made one.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* pDisplay, ITrackCancel* pTrackCancel) override;

  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  // The answer comes from the aggregated layer's own persistence, not from a flag of this class.
  STDMETHOD(IsDirty)() override;
  // Accepts records up to c_lVersion and runs Setup itself, so the host need not call it again
  // after loading.
  STDMETHOD(Load)(IStream* pStream) override;
  // The stream must also offer IObjectStream; otherwise the answer is E_FAIL.
  STDMETHOD(Save)(IStream* pStream, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // OXDatasets: the outlines coloured by RPF series.
  void SetupWireframeRenderer() override;

  // The datasets query; puts the wireframe mode's expression on the footprint layer.
  CComBSTR SetDefinitionQuery(bool* changed);

  // The version Save writes.
  static constexpr LONG c_lVersion = 9301;
  // Most frames drawn as rasters in one draw; more are drawn as outlines.
  static constexpr LONG c_lMaxRasterFrames = 100;

  // CString keys compare with case, so C:\Maps and c:\maps would be two entries. Both maps hold
  // references to what they store until the destructor clears them.
  std::map<CString, IWorkspaceFactoryPtr> m_map_folderFactory;
  std::map<CString, IWorkspacePtr> m_map_folderWS;
  rstResamplingTypes m_ResamplingType;
  // The inner object's own unknown, holding one counted reference. Interfaces queried from it
  // count their references on the outer object, so keeping one as a member would make this object
  // hold itself alive; query when needed and let go, as Forward does.
  IUnknown* m_pRawAggregatedLayer;
  bool m_bIsDirty;
  // This flag and the next start as VARIANT_TRUE and are stored in the stream as 16-bit values.
  VARIANT_BOOL m_bBestMap;
  VARIANT_BOOL m_bDisplayRasters;
  // Made fresh in FinalConstruct and overwritten by Load when the record is newer than 9200; it is
  // empty if no GUID could be created or such a record ends before the text.
  CComBSTR m_UID;
  // False from the constructor until FinalConstruct sets it true, so a finished layer starts
  // visible.
  VARIANT_BOOL m_vbVisible;
  // Null until Setup or Load, and replaced by each Setup that accepts its catalog, so do not keep
  // a copy of the pointer across those calls.
  IFeatureLayerPtr m_pFeatureLayer;

 private:
  // The aggregated layer's Target runs the call; none: S_OK. Platform
  // failures come back as the call's HRESULT.
  template <class Target, class Call>
  HRESULT Forward(Call call) {
    try {
      // The call is not made in this case, so output parameters keep whatever the caller put in
      // them despite the S_OK.
      if (m_pRawAggregatedLayer == nullptr) return S_OK;
      auto ipTarget = OXRequire<Target>(m_pRawAggregatedLayer);
      // ipTarget keeps the interface referenced until the call has returned.
      return call(ipTarget.GetInterfacePtr());
    } catch (const _com_error& e) {
      return e.Error();
    }
  }
  // May raise _com_error; Setup is the place that catches it.
  HRESULT SetupCatalog(ITable* pTable, VARIANT_BOOL* pvbSuccessful);
  HRESULT DrawFrames(IDisplay* pDisplay, ITrackCancel* pTrackCancel);
  void DrawFrame(const CString& sFullName, const CString& sName, IDisplay* pDisplay, ITrackCancel* pTrackCancel);
  // LoadRecord and SaveRecord must agree on field order and widths. A new field belongs at the
  // end, with a higher c_lVersion and a version test in LoadRecord, as was done for the identity
  // text.
  HRESULT LoadRecord(IStream* pStream);
  HRESULT SaveRecord(IStream* pStream, BOOL fClearDirty);
};
