// Feature layers: a feature class drawn by a renderer.
#pragma once

#include <map>
#include <set>

#include "cartoimpl.h"
#include "tableview.h"

// Implements a map layer as a COM object that ties a feature class to a renderer, a definition
// expression and a selection set, and offers them through many interfaces on one shared state. The
// inline property methods read and write that state directly, while drawing, searching, field
// access and persistence are only declared here. A feature class has to be held before the layer
// reports itself valid. WithDefinition joins a caller's filter to the current definition
// expression, and TraceSearch keeps lines that ILayerTrace hands out. The single-threaded ATL
// model means reference counts are not interlocked, so calls belong in the object's own apartment.
class ATL_NO_VTABLE CoFeatureLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoFeatureLayer, &CLSID_FeatureLayer>,
                                     public IGeoFeatureLayer,
                                     public IFeatureLayer2,
                                     public ILayer2,
                                     public IFeatureLayerDefinition,
                                     public ITableDefinition,
                                     public IDisplayTable,
                                     public ILayerFields,
                                     public ITableFields,
                                     public IFeatureSelection,
                                     public ILegendInfo,
                                     public IGeoDataset,
                                     public IPersistStream,
                                     public IDataLayer,
                                     public ILayerEffects,
                                     public ILayerSymbologyExtents,
                                     public ILayerDrawingProperties,
                                     public ILayerTrace {
 public:
  // In the map below, IFeatureLayer and ILayer are reached through the IGeoFeatureLayer base and
  // IPersist through IPersistStream, which fixes the vtable a request for a parent interface gets.
  // ATL takes IUnknown from the first entry, so that one has to stay a plain COM_INTERFACE_ENTRY.
  // A newly added interface needs both a base class and an entry here; without the entry
  // QueryInterface answers E_NOINTERFACE.
  DECLARE_REGISTRY_RESOURCEID(IDR_FEATURELAYER)
  BEGIN_COM_MAP(CoFeatureLayer)
  COM_INTERFACE_ENTRY(IGeoFeatureLayer)
  COM_INTERFACE_ENTRY2(IFeatureLayer, IGeoFeatureLayer)
  COM_INTERFACE_ENTRY2(ILayer, IGeoFeatureLayer)
  COM_INTERFACE_ENTRY(IFeatureLayer2)
  COM_INTERFACE_ENTRY(ILayer2)
  COM_INTERFACE_ENTRY(IFeatureLayerDefinition)
  COM_INTERFACE_ENTRY(ITableDefinition)
  COM_INTERFACE_ENTRY(IDisplayTable)
  COM_INTERFACE_ENTRY(ILayerFields)
  COM_INTERFACE_ENTRY(ITableFields)
  COM_INTERFACE_ENTRY(IFeatureSelection)
  COM_INTERFACE_ENTRY(ILegendInfo)
  COM_INTERFACE_ENTRY(IGeoDataset)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IDataLayer)
  COM_INTERFACE_ENTRY(ILayerEffects)
  COM_INTERFACE_ENTRY(ILayerSymbologyExtents)
  COM_INTERFACE_ENTRY(ILayerDrawingProperties)
  COM_INTERFACE_ENTRY(ILayerTrace)
  END_COM_MAP()

  // ILayer
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  // Validity means only that a feature class pointer is held; the data source is not touched to
  // answer this.
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override {
    return vcarto::ValueOut(VARIANT_BOOL(m_fc ? VARIANT_TRUE : VARIANT_FALSE), Valid);
  }
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) override;
  STDMETHOD(get_MinimumScale)(double* MinimumScale) override { return vcarto::ValueOut(m_minScale, MinimumScale); }
  STDMETHOD(put_MinimumScale)(double MinimumScale) override;
  STDMETHOD(get_MaximumScale)(double* MaximumScale) override { return vcarto::ValueOut(m_maxScale, MaximumScale); }
  STDMETHOD(put_MaximumScale)(double MaximumScale) override;
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return vcarto::ValueOut(m_visible, Visible); }
  // Any nonzero input is stored as VARIANT_TRUE, which is -1. A caller that passes 1 reads back
  // -1, so comparisons with VARIANT_TRUE work. The other VARIANT_BOOL setters in this class
  // normalise in the same way.
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override {
    m_visible = Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) override { return vcarto::ValueOut(m_showTips, ShowTips); }
  STDMETHOD(put_ShowTips)(VARIANT_BOOL ShowTips) override {
    m_showTips = ShowTips ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_TipText)(double x, double y, double Tolerance, BSTR* Text) override;
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) override { return vcarto::ValueOut(m_cached, Cached); }
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) override {
    m_cached = Cached ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The two phases are bit flags joined in one mask, so a caller tests each with a bitwise AND.
  // The annotation phase is left out, in line with get_DisplayAnnotation, which answers
  // VARIANT_FALSE.
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) override {
    return vcarto::ValueOut(LONG(veskDPGeography | veskDPSelection), drawPhases);
  }
  // Null is accepted and drops the reference held so far. The smart pointer takes its own
  // reference to the new object and releases the old one.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override {
    m_sr = SpatialReference;
    return S_OK;
  }
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) override;
  // ILayer2
  STDMETHOD(get_ScaleRangeReadOnly)(VARIANT_BOOL* ReadOnly) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), ReadOnly);
  }
  // Keeps the caller's envelope itself, not a clone, so a later change to that object is also seen
  // through m_aoi. Null removes the stored area.
  STDMETHOD(put_AreaOfInterest)(IEnvelope* AreaOfInterest) override {
    m_aoi = AreaOfInterest;
    return S_OK;
  }
  // IFeatureLayer
  STDMETHOD(get_FeatureClass)(IFeatureClass** FeatureClass) override { return vcarto::CopyOut(m_fc.p, FeatureClass); }
  STDMETHOD(putref_FeatureClass)(IFeatureClass* FeatureClass) override;
  STDMETHOD(get_DataSourceType)(BSTR* Text) override { return vcarto::CopyOut(m_dataSourceType, Text); }
  STDMETHOD(put_DataSourceType)(BSTR Text) override {
    m_dataSourceType = vcarto::FromBSTR(Text);
    return S_OK;
  }
  STDMETHOD(get_DisplayField)(BSTR* fieldName) override { return vcarto::CopyOut(m_displayField, fieldName); }
  // The name is stored without looking it up in the feature class, so success here does not prove
  // that the field exists. It can also be set before any class is attached.
  STDMETHOD(put_DisplayField)(BSTR fieldName) override {
    m_displayField = vcarto::FromBSTR(fieldName);
    return S_OK;
  }
  STDMETHOD(get_Selectable)(VARIANT_BOOL* Selectable) override { return vcarto::ValueOut(m_selectable, Selectable); }
  // Changes the flag only; features already in m_selection stay selected when it is turned off.
  STDMETHOD(put_Selectable)(VARIANT_BOOL Selectable) override {
    m_selectable = Selectable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(Search)(IQueryFilter* queryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) override;
  STDMETHOD(get_ScaleSymbols)(VARIANT_BOOL* ScaleSymbols) override {
    return vcarto::ValueOut(m_scaleSymbols, ScaleSymbols);
  }
  STDMETHOD(put_ScaleSymbols)(VARIANT_BOOL ScaleSymbols) override {
    m_scaleSymbols = ScaleSymbols ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // IFeatureLayer2
  STDMETHOD(get_ShapeType)(veskGeometryType* ShapeType) override;
  STDMETHOD(ExpandRegionForSymbols)(IDisplay* pDisplay, IGeometry* pRegion) override;
  // IGeoFeatureLayer
  STDMETHOD(get_Renderer)(IFeatureRenderer** Renderer) override { return vcarto::CopyOut(m_renderer.p, Renderer); }
  // A null renderer is refused before the assignment, so the earlier renderer survives the failed
  // call. This setter can replace a renderer but not remove one.
  STDMETHOD(putref_Renderer)(IFeatureRenderer* Renderer) override {
    if (Renderer == nullptr) return E_POINTER;
    m_renderer = Renderer;
    return S_OK;
  }
  STDMETHOD(get_RendererPropertyPageClassID)(IUID** clsid) override {
    // The out pointer is nulled before the failure is returned, as COM expects, so a caller that
    // releases it regardless does not act on an uninitialised value.
    if (clsid == nullptr) return E_POINTER;
    *clsid = nullptr;
    return E_NOTIMPL;  // property pages belong to a desktop application
  }
  STDMETHOD(put_RendererPropertyPageClassID)(IUID*) override { return E_NOTIMPL; }
  STDMETHOD(get_DisplayAnnotation)(VARIANT_BOOL* Display) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Display);
  }
  // Even VARIANT_FALSE, the value the getter reports, is refused. Code that copies all settings
  // from one layer to another has to tolerate E_NOTIMPL here.
  STDMETHOD(put_DisplayAnnotation)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(get_AnnotationPropertiesID)(IUID** clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(putref_AnnotationPropertiesID)(IUID*) override { return E_NOTIMPL; }
  STDMETHOD(get_AnnotationProperties)(IUnknown** Properties) override {
    if (Properties == nullptr) return E_POINTER;
    *Properties = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(put_AnnotationProperties)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(put_CurrentMapLevel)(LONG Level) override {
    m_mapLevel = Level;
    return S_OK;
  }
  STDMETHOD(get_ExclusionSet)(IFeatureIDSet** IDs) override { return vcarto::CopyOut(m_exclusion.p, IDs); }
  // Null is allowed and takes the exclusion set away. The set is shared with the caller, not
  // copied.
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) override {
    m_exclusion = IDs;
    return S_OK;
  }
  // Gives the same class as get_FeatureClass. A relationship class set on the layer does not
  // substitute a joined class here.
  STDMETHOD(get_DisplayFeatureClass)(IFeatureClass** FeatureClass) override {
    return vcarto::CopyOut(m_fc.p, FeatureClass);
  }
  STDMETHOD(SearchDisplayFeatures)
  (IQueryFilter* QueryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) override {
    // Goes through Search, so results, errors and the handling of recycling are the same for both
    // entry points. A change to Search therefore reaches callers of this method too.
    return Search(QueryFilter, recycling, Cursor);
  }
  // IFeatureLayerDefinition and ITableDefinition
  STDMETHOD(get_DefinitionExpression)(BSTR* Expression) override { return vcarto::CopyOut(m_definition, Expression); }
  STDMETHOD(put_DefinitionExpression)(BSTR Expression) override;
  STDMETHOD(get_DefinitionSelectionSet)(ISelectionSet** SelectionSet) override;
  STDMETHOD(CreateSelectionLayer)
  (BSTR LayerName, VARIANT_BOOL useCurrentSelection, BSTR joinTableNames, BSTR Expression,
   IFeatureLayer** Layer) override;
  STDMETHOD(get_RelationshipClass)(IRelationshipClass** RelationshipClass) override {
    return vcarto::CopyOut(m_relationship.p, RelationshipClass);
  }
  STDMETHOD(putref_RelationshipClass)(IRelationshipClass* RelationshipClass) override {
    m_relationship = RelationshipClass;
    return S_OK;
  }
  // IDisplayTable: the feature class within the definition expression.
  STDMETHOD(get_DisplayTable)(ITable** Table) override;
  STDMETHOD(SearchDisplayTable)(IQueryFilter* pQueryFilter, VARIANT_BOOL recycling, ICursor** Cursor) override;
  STDMETHOD(SelectDisplayTable)
  (IQueryFilter* pQueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* pSelWorkspace,
   ISelectionSet** SelectionSet) override;
  STDMETHOD(get_DisplaySelectionSet)(ISelectionSet** SelectionSet) override {
    // The definition expression is passed along with the selection at each call, so the answer
    // follows the expression in force now and not the one in force when the features were
    // selected.
    return vcarto::DisplaySelection(m_fc, m_selection, m_definition, SelectionSet);
  }
  // ILayerFields and ITableFields
  STDMETHOD(get_FieldCount)(LONG* Count) override;
  STDMETHOD(get_Field)(LONG Index, IField** Field) override;
  STDMETHOD(get_FieldInfo)(LONG Index, IFieldInfo** FieldInfo) override;
  STDMETHOD(FindField)(BSTR FieldName, LONG* Index) override;
  // IFeatureSelection
  STDMETHOD(get_SelectionSet)(ISelectionSet** SelectionSet) override {
    return vcarto::CopyOut(m_selection.p, SelectionSet);
  }
  // Replaces the whole set without applying the combination method. Null leaves the layer without
  // a set, the same state as after Clear.
  STDMETHOD(putref_SelectionSet)(ISelectionSet* SelectionSet) override {
    m_selection = SelectionSet;
    return S_OK;
  }
  STDMETHOD(get_CombinationMethod)(veskSelectionResultEnum* Method) override {
    return vcarto::ValueOut(m_method, Method);
  }
  STDMETHOD(put_CombinationMethod)(veskSelectionResultEnum Method) override {
    // The range test relies on the enumeration running without gaps from New to XOR. A value added
    // outside those ends would be refused until this line is changed.
    if (Method < veskSelectionResultNew || Method > veskSelectionResultXOR) return E_INVALIDARG;
    m_method = Method;
    return S_OK;
  }
  STDMETHOD(get_BufferDistance)(double* Distance) override { return vcarto::ValueOut(m_buffer, Distance); }
  STDMETHOD(put_BufferDistance)(double Distance) override {
    // Written as a negated comparison so that NaN is refused along with negative distances: NaN >=
    // 0 is false, whereas a test for Distance < 0 would let NaN through. Zero is accepted.
    if (!(Distance >= 0)) return E_INVALIDARG;
    m_buffer = Distance;
    return S_OK;
  }
  STDMETHOD(get_SetSelectionSymbol)(VARIANT_BOOL* flag) override {
    return vcarto::ValueOut(m_useSelectionSymbol, flag);
  }
  STDMETHOD(put_SetSelectionSymbol)(VARIANT_BOOL flag) override {
    m_useSelectionSymbol = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_SelectionColor)(IColor** Color) override { return vcarto::CopyOut(m_selectionColor.p, Color); }
  STDMETHOD(putref_SelectionColor)(IColor* Color) override {
    // The colour cannot be set to null, unlike the selection symbol below, where null is accepted
    // and removes the symbol.
    if (Color == nullptr) return E_POINTER;
    m_selectionColor = Color;
    return S_OK;
  }
  STDMETHOD(get_SelectionSymbol)(ISymbol** Symbol) override { return vcarto::CopyOut(m_selectionSymbol.p, Symbol); }
  STDMETHOD(putref_SelectionSymbol)(ISymbol* Symbol) override {
    m_selectionSymbol = Symbol;
    return S_OK;
  }
  STDMETHOD(Add)(IFeature* Feature) override;
  STDMETHOD(SelectFeatures)(IQueryFilter* Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne) override;
  STDMETHOD(Clear)() override {
    // Drops the layer's reference instead of emptying the set, so anyone else holding that set
    // still sees its features. m_selection is null afterwards, and code that uses it has to allow
    // for that.
    m_selection.Release();
    return S_OK;
  }
  // Accepts the notification and does nothing; no event is raised from here.
  STDMETHOD(SelectionChanged)() override { return S_OK; }
  // ILegendInfo: the renderer's
  STDMETHOD(get_LegendGroupCount)(LONG* Count) override;
  STDMETHOD(get_LegendGroup)(LONG index, ILegendGroup** Group) override;
  STDMETHOD(get_LegendItem)(ILegendItem** Item) override {
    // Success comes with a null item, so callers must test the pointer as well as the HRESULT.
    if (Item == nullptr) return E_POINTER;
    *Item = nullptr;
    return S_OK;
  }
  STDMETHOD(get_SymbolsAreGraduated)(VARIANT_BOOL* Graduated) override;
  STDMETHOD(put_SymbolsAreGraduated)(VARIANT_BOOL Graduated) override;
  // IGeoDataset
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override;
  STDMETHOD(get_Extent)(IEnvelope** Extent) override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_FeatureLayer;
    return S_OK;
  }
  // For IPersistStream, S_OK means changed and S_FALSE means unchanged. The layer thus always
  // reports that it needs saving, and the setters need not keep a dirty flag.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  // IDataLayer: the name of the feature class, and reconnecting through it.
  STDMETHOD(get_DataSourceName)(IName** Name) override;
  // Stores the name only; m_fc keeps pointing at the class it had. Null is refused, so a stored
  // name cannot be cleared this way.
  STDMETHOD(put_DataSourceName)(IName* Name) override {
    if (Name == nullptr) return E_POINTER;
    m_dataSourceName = Name;
    return S_OK;
  }
  STDMETHOD(get_DataSourceSupported)(IName* Name, VARIANT_BOOL* Supported) override;
  STDMETHOD(Connect)(IName* pOptRepairName, VARIANT_BOOL* pbConnected) override;
  STDMETHOD(get_RelativeBase)(BSTR* Path) override { return vcarto::CopyOut(m_relativeBase, Path); }
  STDMETHOD(put_RelativeBase)(BSTR Path) override {
    m_relativeBase = vcarto::FromBSTR(Path);
    return S_OK;
  }
  // ILayerEffects: kept, not applied; the display draws every layer opaque and unchanged.
  STDMETHOD(get_SupportsTransparency)(VARIANT_BOOL* Supports) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Supports);
  }
  STDMETHOD(get_SupportsContrastChange)(VARIANT_BOOL* Supports) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Supports);
  }
  STDMETHOD(get_SupportsBrightnessChange)(VARIANT_BOOL* Supports) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Supports);
  }
  STDMETHOD(put_SupportsInteractive)(VARIANT_BOOL Supports) override {
    m_interactive = Supports ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_SupportsInteractive)(VARIANT_BOOL* Supports) override {
    return vcarto::ValueOut(m_interactive, Supports);
  }
  STDMETHOD(get_Transparency)(SHORT* Alpha) override { return vcarto::ValueOut(m_transparency, Alpha); }
  // The lower bound differs between the three settings: -1 is refused for transparency but
  // accepted for contrast and brightness, while 100 is the top for each.
  STDMETHOD(put_Transparency)(SHORT Alpha) override { return PutPercent(Alpha, 0, &m_transparency); }
  STDMETHOD(get_Contrast)(SHORT* Contrast) override { return vcarto::ValueOut(m_contrast, Contrast); }
  STDMETHOD(put_Contrast)(SHORT Contrast) override { return PutPercent(Contrast, -100, &m_contrast); }
  STDMETHOD(get_Brightness)(SHORT* Brightness) override { return vcarto::ValueOut(m_brightness, Brightness); }
  STDMETHOD(put_Brightness)(SHORT Brightness) override { return PutPercent(Brightness, -100, &m_brightness); }
  // ILayerDrawingProperties
  STDMETHOD(get_DrawingPropsDirty)(VARIANT_BOOL* Dirty) override { return vcarto::ValueOut(m_drawingDirty, Dirty); }
  STDMETHOD(put_DrawingPropsDirty)(VARIANT_BOOL Dirty) override {
    m_drawingDirty = Dirty ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // ILayerTrace
  STDMETHOD(get_TraceCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_trace.size()), Count); }
  STDMETHOD(get_Trace)(LONG index, BSTR* JsonLine) override;
  STDMETHOD(ClearTrace)() override {
    // Also releases the filters held by lines whose rows were not yet counted.
    m_trace.clear();
    return S_OK;
  }

 private:
  // The caller's filter with the definition expression added (a new filter).
  HRESULT WithDefinition(IQueryFilter* in, CComPtr<IQueryFilter>& out) {
    return vcarto::FilterWithDefinition(in, m_definition, m_fc, out);
  }
  // A search's trace line; a draw's (`rows` -1) counts its rows only when the line is read.
  void TraceSearch(IQueryFilter* f, LONG rows);
  HRESULT DrawSelection(IDisplay* d);
  HRESULT SaveFieldInfos(IStream* s);
  HRESULT LoadFieldInfos(IStream* s);
  HRESULT DefaultRenderer();
  bool Reopen();
  // Both ends are inclusive. With a lowest of -100, the value 100 is stored and 101 gives
  // E_INVALIDARG. The member is written only after the check, so a refused value leaves the old
  // setting in place.
  static HRESULT PutPercent(SHORT value, SHORT lowest, SHORT* out) {
    if (value < lowest || value > 100) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  std::wstring m_name, m_dataSourceType, m_displayField, m_definition;
  VARIANT_BOOL m_visible = VARIANT_TRUE, m_showTips = VARIANT_FALSE, m_cached = VARIANT_FALSE;
  VARIANT_BOOL m_selectable = VARIANT_TRUE, m_scaleSymbols = VARIANT_TRUE, m_useSelectionSymbol = VARIANT_FALSE;
  double m_minScale = 0, m_maxScale = 0, m_buffer = 0;
  LONG m_mapLevel = 0;
  veskSelectionResultEnum m_method = veskSelectionResultNew;
  // Null until a class is attached, and get_Valid reads nothing else. Methods that use it have to
  // cope with a layer that has no class.
  CComPtr<IFeatureClass> m_fc;
  CComPtr<IFeatureRenderer> m_renderer;
  CComPtr<ISpatialReference> m_sr;
  CComPtr<IEnvelope> m_aoi;
  CComPtr<IFeatureIDSet> m_exclusion;
  CComPtr<IRelationshipClass> m_relationship;
  CComPtr<ISelectionSet> m_selection;
  CComPtr<IColor> m_selectionColor;
  CComPtr<ISymbol> m_selectionSymbol;
  // The settings of the fields asked for, by field name.
  std::map<std::wstring, CComPtr<IFieldInfo>> m_fieldInfos;
  // The filter is held by reference and so stays alive as long as the line needs it, even after
  // the search that made it has ended.
  struct TraceLine {
    std::string text;
    CComPtr<IQueryFilter> uncounted;  // a search whose rows the line has yet to count
  };
  std::vector<TraceLine> m_trace;
  CComPtr<IName> m_dataSourceName;
  // Kept apart from m_dataSourceName, so setting a new name through put_DataSourceName leaves
  // these values as they were.
  struct SavedSource {
    std::wstring factory, dataset;
    CComPtr<IPropertySet> properties;
  } m_saved;
  std::wstring m_relativeBase;
  VARIANT_BOOL m_interactive = VARIANT_FALSE, m_drawingDirty = VARIANT_FALSE;
  // Zero lies within the range PutPercent accepts for each of the three, so the starting values
  // are also ones a caller can set again.
  SHORT m_transparency = 0, m_contrast = 0, m_brightness = 0;
};
