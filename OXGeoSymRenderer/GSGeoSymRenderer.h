// The GeoSym feature renderer: draws VPF features with the symbols their
// GeoSym rules give, caches them per feature class and object id, keeps a
// legend class per first rule and persists its rendering profile.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/carto.h>
#include <zembra/geodatabase.h>

#include <map>
#include <memory>
#include <string>

#include "GSCompositeSymbol.h"
#include "GSSymbologyRule.h"
#include "HashTable.h"
#include "resource.h"

class CGSSymbologyRuleSet;

// The getter and the by-reference setter share dispatch id 1, as both are the one property Profile
// to a script.
BEGIN_OX_DISPATCH_TABLE(IGSGeoSymRenderer2)
OX_DISP_PROPGET(1, L"Profile", &IGSGeoSymRenderer2::get_Profile)
OX_DISP_PROPPUTREF(1, L"Profile", &IGSGeoSymRenderer2::putref_Profile)
END_OX_DISPATCH_TABLE()

class ATL_NO_VTABLE CoGSGeoSymRenderer
    : public IFeatureRenderer,
      public ISupportErrorInfo,
      public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoGSGeoSymRenderer, &CLSID_GeoSymRenderer>,
      public IGSGeoSymRenderer,
      public ILegendInfo,
      public IPersistStream,
      public ILevelRenderer,
      public IDispatchImpl<IGSGeoSymRenderer2, &IID_IGSGeoSymRenderer2, &LIBID_veskHalvorn, 1, 0> {
 public:
  using SymbolCache = CHashTable<CCompositeSymbol>;

  DECLARE_REGISTRY_RESOURCEID(IDR_GEOSYMRENDERER)

  BEGIN_COM_MAP(CoGSGeoSymRenderer)
  COM_INTERFACE_ENTRY(IFeatureRenderer)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IGSGeoSymRenderer)
  COM_INTERFACE_ENTRY(ILegendInfo)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(ILevelRenderer)
  COM_INTERFACE_ENTRY(IGSGeoSymRenderer2)
  END_COM_MAP()

  HRESULT FinalConstruct();
  // Runs also when FinalConstruct has failed, so it must cope with a renderer that is only partly
  // set up.
  void FinalRelease();

  // IFeatureRenderer
  STDMETHOD(CanRender)(IFeatureClass* featClass, IDisplay* Display, VARIANT_BOOL* CanRender) override;
  STDMETHOD(PrepareFilter)(IFeatureClass* fc, IQueryFilter* QueryFilter) override;
  // Selects the rule set and refreshes the cached profile values that get_SymbolByFeature relies
  // on as well.
  STDMETHOD(Draw)
  (IFeatureCursor* Cursor, veskDrawPhase DrawPhase, IDisplay* Display, ITrackCancel* trackCancel) override;
  STDMETHOD(get_SymbolByFeature)(IFeature* Feature, ISymbol** Symbol) override;
  STDMETHOD(get_RenderPhase)(veskDrawPhase DrawPhase, VARIANT_BOOL* RenderPhase) override;
  // Features whose object ids are in the set are skipped by Draw. The set is not copied, only
  // referenced.
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // IGSGeoSymRenderer
  STDMETHOD(get_RulesFilePath)(BSTR* Path) override;
  // This property and the other settings down to the shallow contour are kept in the profile, not
  // here; a new value shows at the next draw.
  STDMETHOD(get_ProductID)(LONG* ProductID) override;
  STDMETHOD(put_ProductID)(LONG ProductID) override;
  STDMETHOD(get_SymbologyRules)(IPropertySet** Rules) override;
  STDMETHOD(get_SymbologyProducts)(BSTR SymbologyName, IPropertySet** Products) override;
  STDMETHOD(get_CurrentSymbologyRule)(BSTR* Name) override;
  STDMETHOD(put_CurrentSymbologyRule)(BSTR Name) override;
  STDMETHOD(get_ShallowDisplayMode)(VARIANT_BOOL* Mode) override;
  STDMETHOD(put_ShallowDisplayMode)(VARIANT_BOOL Mode) override;
  STDMETHOD(get_DisplaySelectionMode)(enumDisplaySelectionMode* Mode) override;
  STDMETHOD(put_DisplaySelectionMode)(enumDisplaySelectionMode Mode) override;
  STDMETHOD(get_ShipsSafetyDepthContour)(LONG* Depth) override;
  STDMETHOD(put_ShipsSafetyDepthContour)(LONG Depth) override;
  STDMETHOD(get_MarinerDepthContour)(LONG* Depth) override;
  STDMETHOD(put_MarinerDepthContour)(LONG Depth) override;
  STDMETHOD(get_MarinerSpecifiedShallowContour)(LONG* Depth) override;
  STDMETHOD(put_MarinerSpecifiedShallowContour)(LONG Depth) override;
  // Drops the cached symbols so that they are built again on demand; the profile and the rule set
  // stay.
  STDMETHOD(Reset)() override;

  // Shaped like a legend group; no interface reaches them.
  HRESULT get_Visible(VARIANT_BOOL* Visible);
  HRESULT put_Visible(VARIANT_BOOL Visible);
  HRESULT get_Editable(VARIANT_BOOL* Editable);
  HRESULT put_Editable(VARIANT_BOOL) { return E_NOTIMPL; }
  HRESULT get_Heading(BSTR* Heading) { return Heading ? E_NOTIMPL : E_POINTER; }
  HRESULT put_Heading(BSTR) { return E_NOTIMPL; }
  HRESULT get_ClassCount(LONG* Count);
  HRESULT get_Class(LONG index, ILegendClass** Class);
  HRESULT AddClass(ILegendClass*) { return E_NOTIMPL; }
  HRESULT InsertClass(LONG, ILegendClass*) { return E_NOTIMPL; }
  HRESULT RemoveClass(LONG) { return E_NOTIMPL; }
  HRESULT ClearClasses() { return E_NOTIMPL; }

  // ILegendInfo
  STDMETHOD(get_LegendGroupCount)(LONG* Count) override;
  STDMETHOD(get_LegendGroup)(LONG index, ILegendGroup** Group) override;
  STDMETHOD(get_LegendItem)(ILegendItem** Item) override;
  STDMETHOD(get_SymbolsAreGraduated)(VARIANT_BOOL* Graduated) override;
  STDMETHOD(put_SymbolsAreGraduated)(VARIANT_BOOL) override { return E_NOTIMPL; }

  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  // S_OK means changed in this interface, so the host is told to save the renderer each time it
  // asks.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // ILevelRenderer
  STDMETHOD(put_CurrentDrawLevel)(LONG Level) override;
  STDMETHOD(get_LevelArray)(VARIANT* Levels) override;

  // IGSGeoSymRenderer2
  STDMETHOD(get_Profile)(IGSRenderingProfile** Profile) override;
  STDMETHOD(putref_Profile)(IGSRenderingProfile* Profile) override;

  // The caller borrows the returned table, and likewise the symbol from the method below; both die
  // with the next Reset.
  SymbolCache* CacheForFeatureClass(IFeatureClass* featureClass);
  CCompositeSymbol* CompositeSymbolByFeature(SymbolCache* cache, IFeature* feature, const std::wstring& coverage,
                                             LONG product, LONG oid);
  void GetProductName(CComBSTR& text);

  // Counts the renderers that hold the shared rules, palette and text symbol factory; guarded by
  // CGSRules::Guard().
  static int s_rendererCount;

 private:
  HRESULT DrawFeatures(IFeatureCursor* cursor, IDisplay* display, ITrackCancel* cancel);
  // Replaces the profile only if the object supports the profile interface; a null object counts
  // as success and changes nothing.
  HRESULT TakeProfile(IUnknown* object);
  // Moves the stream past a plain value without keeping it, and fails on an unknown type or a
  // short read.
  static HRESULT SkipVariantValue(IStream* pStm, VARTYPE type);

  // Null until a set is given, in which case no feature is excluded.
  CComPtr<IFeatureIDSet> m_ipExclusionIDs;
  CComPtr<IPicture> m_ipLegendIcon;
  // Maps a feature class description to its table of symbols, which in turn is keyed by object id.
  // Reset has to empty both levels.
  CHashTable<SymbolCache> m_cacheHash{10009, hash_fun1};
  // Holds the live settings, and may be shared with whoever passed it in or fetched it through
  // get_Profile.
  CComPtr<IGSRenderingProfile> m_ipProfile;
  VARIANT_BOOL m_bvarLegendVisible = VARIANT_TRUE;
  LONG m_nCurrentDrawLevel = 0;
  // Borrowed from CGSRules and looked up again at each draw, never deleted here. Null before the
  // first draw, or when the named rule set is not loaded.
  CGSSymbologyRuleSet* m_pcRuleSet = nullptr;
  // The values the cached symbols were built with. They differ from m_ipProfile after a setter
  // call, until the next draw compares the two.
  CGSRenderingProfile m_cProfile;
  // The rule set the cached symbols were built with.
  std::wstring m_szCacheRuleSet;
  // Created once in FinalConstruct and filled as symbols are built, so it lists only rules that
  // some feature has used.
  CComPtr<ILegendGroup> m_ipLegendGroup;
  // Maps a rule id to the index of its class in m_ipLegendGroup, with -1 as the key for unmatched
  // features. A key found here gets no second class.
  std::map<int, int> m_mapRuleIdLegendIndex;
  // Set once this renderer is included in s_rendererCount, so that FinalRelease takes off only
  // what was added.
  bool m_bCounted = false;

  // Outlives the single renderer, and so is never owned by the m_ipLegendIcon made from it.
  static HBITMAP m_hBitmap;
};
