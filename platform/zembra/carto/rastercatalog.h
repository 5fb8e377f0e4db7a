// Raster catalog layers: the rasters of a raster catalog, and its footprints
// through an inner feature layer over the same catalog.
#pragma once

#include "rasterlayer.h"

// The process's defaults of new raster catalog layers.
class ATL_NO_VTABLE CoRasterCatalogLayerDefaults
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoRasterCatalogLayerDefaults, &CLSID_RasterCatalogLayerDefaults>,
      public IRasterCatalogLayerDefaults {
 public:
  // A class of its own lets a program set the defaults before the first layer exists.
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERCATALOGLAYERDEFAULTS)
  BEGIN_COM_MAP(CoRasterCatalogLayerDefaults)
  COM_INTERFACE_ENTRY(IRasterCatalogLayerDefaults)
  END_COM_MAP()

  STDMETHOD(get_DisplayRasters)(LONG* Count) override;
  // Takes zero or more and fails on a negative count. The new value reaches layers created
  // afterwards.
  STDMETHOD(put_DisplayRasters)(LONG Count) override;
  STDMETHOD(get_AppliesToSaved)(VARIANT_BOOL* Applies) override;
  // Decides whose limit wins when a saved layer is loaded: the stream's when false, the process
  // default when true. Layers already loaded are not touched.
  STDMETHOD(put_AppliesToSaved)(VARIANT_BOOL Applies) override;
};

// A layer built by containment: an inner feature layer over the same catalog holds the name,
// visibility, scale range, definition expression and footprint renderer, and most methods here
// just pass the call to it. This class adds the raster renderers, the raster limit, the transition
// scale and the other display properties, and draws the rasters itself. Because both halves read
// the inner layer's state, a change of expression or scale range affects rasters and footprints
// alike. The catalog arrives through Setup, putref_FeatureClass or Load.
class ATL_NO_VTABLE CoGdbRasterCatalogLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                              public CComCoClass<CoGdbRasterCatalogLayer, &CLSID_GdbRasterCatalogLayer>,
                                              public IGdbRasterCatalogLayer,
                                              public IRasterCatalogDisplayProps,
                                              public IGeoFeatureLayer,
                                              public ILayer2,
                                              public IFeatureLayerDefinition,
                                              public ILayerFields,
                                              public IDataset,
                                              public IGeoDataset,
                                              public IDataLayer,
                                              public IPersistStream {
 public:
  // IFeatureLayer, ILayer and IPersist are not direct bases, so their entries name the branch that
  // leads to them. ATL answers IUnknown from the first entry, which must therefore stay a plain
  // COM_INTERFACE_ENTRY.
  DECLARE_REGISTRY_RESOURCEID(IDR_GDBRASTERCATALOGLAYER)
  BEGIN_COM_MAP(CoGdbRasterCatalogLayer)
  COM_INTERFACE_ENTRY(IGdbRasterCatalogLayer)
  COM_INTERFACE_ENTRY(IRasterCatalogDisplayProps)
  COM_INTERFACE_ENTRY(IGeoFeatureLayer)
  COM_INTERFACE_ENTRY2(IFeatureLayer, IGeoFeatureLayer)
  COM_INTERFACE_ENTRY2(ILayer, IGeoFeatureLayer)
  COM_INTERFACE_ENTRY(ILayer2)
  COM_INTERFACE_ENTRY(IFeatureLayerDefinition)
  COM_INTERFACE_ENTRY(ILayerFields)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(IGeoDataset)
  COM_INTERFACE_ENTRY(IDataLayer)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  HRESULT FinalConstruct();

  // IGdbRasterCatalogLayer
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* Successful) override;
  // Earlier entries win when several suit a raster. Call this after Setup, which puts its own
  // single renderer in the list.
  STDMETHOD(put_Renderers)(IArray* Renderers) override;
  // Hands out a new array in list order; changes to it take effect only when it is passed to
  // put_Renderers.
  STDMETHOD(get_Renderers)(IArray** Renderers) override;
  // A constant answer: nothing in the layer's state changes it.
  STDMETHOD(get_RendererUsage)(LONG* Usage) override { return vcarto::ValueOut(LONG(0), Usage); }
  STDMETHOD(get_DrawSelectedRasters)(VARIANT_BOOL* Draw) override { return vcarto::ValueOut(m_drawSelected, Draw); }
  STDMETHOD(put_DrawSelectedRasters)(VARIANT_BOOL Draw) override {
    // Any nonzero input is stored as VARIANT_TRUE, so a caller that passes 1 reads back -1. The
    // other flag setters of this class do the same.
    m_drawSelected = Draw ? VARIANT_TRUE : VARIANT_FALSE;
    m_dirty = true;
    return S_OK;
  }
  // Check for S_OK and not just for success: a layer without renderers returns S_FALSE and a null
  // renderer.
  STDMETHOD(ChooseRenderer)(IRasterDataset* Dataset, IRasterRenderer** Renderer) override;

  // IRasterCatalogDisplayProps
  STDMETHOD(get_DisplayRasters)(LONG* Count) override { return vcarto::ValueOut(m_displayRasters, Count); }
  // The limit is compared with the rows in view, not with the size of the catalog. Going over it
  // leaves out all the rasters, not just the surplus.
  STDMETHOD(put_DisplayRasters)(LONG Count) override;
  STDMETHOD(get_Symbol)(IFillSymbol** Symbol) override { return vcarto::CopyOut(m_symbol.p, Symbol); }
  STDMETHOD(putref_Symbol)(IFillSymbol* Symbol) override {
    // The smart pointer takes its own reference and releases the former symbol; null clears the
    // property.
    m_symbol = Symbol;
    m_dirty = true;
    return S_OK;
  }
  // Switches the transition scale on. While it is off, a stored scale is kept but rasters draw at
  // any scale within the layer's range.
  STDMETHOD(put_UseScale)(VARIANT_BOOL Use) override {
    m_useScale = Use ? VARIANT_TRUE : VARIANT_FALSE;
    m_dirty = true;
    return S_OK;
  }
  STDMETHOD(get_UseScale)(VARIANT_BOOL* Use) override { return vcarto::ValueOut(m_useScale, Use); }
  // Accepts finite values from 0 up, where 0 means no transition even with UseScale on.
  STDMETHOD(put_TransitionScale)(double Scale) override;
  STDMETHOD(get_TransitionScale)(double* Scale) override { return vcarto::ValueOut(m_transition, Scale); }
  STDMETHOD(get_RedrawDisplay)(VARIANT_BOOL* Redraw) override { return vcarto::ValueOut(m_redraw, Redraw); }
  STDMETHOD(put_RedrawDisplay)(VARIANT_BOOL Redraw) override {
    m_redraw = Redraw ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_DelayDraw)(LONG* Milliseconds) override { return vcarto::ValueOut(m_delay, Milliseconds); }
  STDMETHOD(put_DelayDraw)(LONG Milliseconds) override;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* Type) override { return vcarto::ValueOut(m_resampling, Type); }
  // Accepts values from RSP_NearestNeighbor to RSP_Majority. The setting belongs to the layer and
  // is handed over with each raster drawn, whichever renderer was chosen.
  STDMETHOD(put_ResamplingType)(rstResamplingTypes Type) override;
  // With this on the inner layer is not asked to draw. A view beyond the transition scale or over
  // the raster limit then stays empty, as there are no footprints to fall back on.
  STDMETHOD(put_DrawRastersOnly)(VARIANT_BOOL RastersOnly) override {
    m_rastersOnly = RastersOnly ? VARIANT_TRUE : VARIANT_FALSE;
    m_dirty = true;
    return S_OK;
  }
  STDMETHOD(get_DrawRastersOnly)(VARIANT_BOOL* RastersOnly) override {
    return vcarto::ValueOut(m_rastersOnly, RastersOnly);
  }

  // ILayer
  STDMETHOD(get_Name)(BSTR* Name) override { return m_layer->get_Name(Name); }
  // The name also labels the drawing group of the rasters in Draw. Setup replaces it with the
  // catalog's name where that can be read.
  STDMETHOD(put_Name)(BSTR Name) override { return m_layer->put_Name(Name); }
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override { return m_layer->get_Valid(Valid); }
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) override {
    return m_layer->get_AreaOfInterest(AreaOfInterest);
  }
  // Kept by the inner layer alone. Draw reads both limits from there before it draws rasters, so
  // there is no second copy to keep in step.
  STDMETHOD(get_MinimumScale)(double* MinimumScale) override { return m_layer->get_MinimumScale(MinimumScale); }
  STDMETHOD(put_MinimumScale)(double MinimumScale) override { return m_layer->put_MinimumScale(MinimumScale); }
  STDMETHOD(get_MaximumScale)(double* MaximumScale) override { return m_layer->get_MaximumScale(MaximumScale); }
  STDMETHOD(put_MaximumScale)(double MaximumScale) override { return m_layer->put_MaximumScale(MaximumScale); }
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return m_layer->get_Visible(Visible); }
  // Hides rasters and footprints together, because Draw asks the inner layer before doing either.
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override { return m_layer->put_Visible(Visible); }
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) override { return m_layer->get_ShowTips(ShowTips); }
  STDMETHOD(put_ShowTips)(VARIANT_BOOL ShowTips) override { return m_layer->put_ShowTips(ShowTips); }
  STDMETHOD(get_TipText)(double x, double y, double Tolerance, BSTR* Text) override {
    return m_layer->get_TipText(x, y, Tolerance, Text);
  }
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) override { return m_layer->get_Cached(Cached); }
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) override { return m_layer->put_Cached(Cached); }
  // Must agree with Draw, which does nothing in a phase other than geography.
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) override {
    return vcarto::ValueOut(LONG(veskDPGeography), drawPhases);
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override {
    return m_layer->putref_SpatialReference(SpatialReference);
  }
  // Rasters in view that the definition expression admits, then the
  // footprints unless rasters only.
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) override;
  // ILayer2
  STDMETHOD(get_ScaleRangeReadOnly)(VARIANT_BOOL* ReadOnly) override {
    // Goes through m_layer2, since the inner pointer m_layer is held as IGeoFeatureLayer and this
    // method belongs to ILayer2.
    return m_layer2->get_ScaleRangeReadOnly(ReadOnly);
  }
  STDMETHOD(put_AreaOfInterest)(IEnvelope* AreaOfInterest) override {
    return m_layer2->put_AreaOfInterest(AreaOfInterest);
  }
  // IFeatureLayer: the feature class is the catalog.
  STDMETHOD(get_FeatureClass)(IFeatureClass** FeatureClass) override { return m_layer->get_FeatureClass(FeatureClass); }
  // More than a plain setter: a class that is not null runs the whole of Setup, replacing name and
  // renderers, and fails if the class is not a raster catalog.
  STDMETHOD(putref_FeatureClass)(IFeatureClass* FeatureClass) override;
  STDMETHOD(get_DataSourceType)(BSTR* Text) override { return m_layer->get_DataSourceType(Text); }
  STDMETHOD(put_DataSourceType)(BSTR Text) override { return m_layer->put_DataSourceType(Text); }
  STDMETHOD(get_DisplayField)(BSTR* fieldName) override { return m_layer->get_DisplayField(fieldName); }
  STDMETHOD(put_DisplayField)(BSTR fieldName) override { return m_layer->put_DisplayField(fieldName); }
  STDMETHOD(get_Selectable)(VARIANT_BOOL* Selectable) override { return m_layer->get_Selectable(Selectable); }
  STDMETHOD(put_Selectable)(VARIANT_BOOL Selectable) override { return m_layer->put_Selectable(Selectable); }
  STDMETHOD(Search)(IQueryFilter* queryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) override {
    return m_layer->Search(queryFilter, recycling, Cursor);
  }
  STDMETHOD(get_ScaleSymbols)(VARIANT_BOOL* ScaleSymbols) override { return m_layer->get_ScaleSymbols(ScaleSymbols); }
  STDMETHOD(put_ScaleSymbols)(VARIANT_BOOL ScaleSymbols) override { return m_layer->put_ScaleSymbols(ScaleSymbols); }
  // IGeoFeatureLayer: the renderer draws the footprints.
  STDMETHOD(get_Renderer)(IFeatureRenderer** Renderer) override { return m_layer->get_Renderer(Renderer); }
  // Sets the renderer of the footprints only; rasters take theirs from put_Renderers. The dirty
  // flag is set before the call, so it stays set even if the inner layer refuses.
  STDMETHOD(putref_Renderer)(IFeatureRenderer* Renderer) override {
    m_dirty = true;
    return m_layer->putref_Renderer(Renderer);
  }
  STDMETHOD(get_RendererPropertyPageClassID)(IUID** clsid) override {
    return m_layer->get_RendererPropertyPageClassID(clsid);
  }
  STDMETHOD(put_RendererPropertyPageClassID)(IUID* clsid) override {
    return m_layer->put_RendererPropertyPageClassID(clsid);
  }
  STDMETHOD(get_DisplayAnnotation)(VARIANT_BOOL* Display) override { return m_layer->get_DisplayAnnotation(Display); }
  STDMETHOD(put_DisplayAnnotation)(VARIANT_BOOL Display) override { return m_layer->put_DisplayAnnotation(Display); }
  STDMETHOD(get_AnnotationPropertiesID)(IUID** clsid) override { return m_layer->get_AnnotationPropertiesID(clsid); }
  STDMETHOD(putref_AnnotationPropertiesID)(IUID* clsid) override {
    return m_layer->putref_AnnotationPropertiesID(clsid);
  }
  STDMETHOD(get_AnnotationProperties)(IUnknown** Properties) override {
    return m_layer->get_AnnotationProperties(Properties);
  }
  STDMETHOD(put_AnnotationProperties)(IUnknown* Properties) override {
    return m_layer->put_AnnotationProperties(Properties);
  }
  STDMETHOD(put_CurrentMapLevel)(LONG Level) override { return m_layer->put_CurrentMapLevel(Level); }
  STDMETHOD(get_ExclusionSet)(IFeatureIDSet** IDs) override { return m_layer->get_ExclusionSet(IDs); }
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) override { return m_layer->putref_ExclusionSet(IDs); }
  STDMETHOD(get_DisplayFeatureClass)(IFeatureClass** FeatureClass) override {
    return m_layer->get_DisplayFeatureClass(FeatureClass);
  }
  // DrawRasters uses the same search on the inner layer to find its rows, so what this returns for
  // a view is also what the rasters are drawn from.
  STDMETHOD(SearchDisplayFeatures)
  (IQueryFilter* QueryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) override {
    return m_layer->SearchDisplayFeatures(QueryFilter, recycling, Cursor);
  }
  // IFeatureLayerDefinition
  STDMETHOD(get_DefinitionExpression)(BSTR* Expression) override { return m_def->get_DefinitionExpression(Expression); }
  // Limits rasters as well as footprints, and so also the number of rows counted against the
  // raster limit.
  STDMETHOD(put_DefinitionExpression)(BSTR Expression) override {
    m_dirty = true;
    return m_def->put_DefinitionExpression(Expression);
  }
  STDMETHOD(get_DefinitionSelectionSet)(ISelectionSet** SelectionSet) override {
    return m_def->get_DefinitionSelectionSet(SelectionSet);
  }
  // The new layer is whatever the inner layer makes; the raster renderers and display properties
  // held here are not passed on to it.
  STDMETHOD(CreateSelectionLayer)
  (BSTR LayerName, VARIANT_BOOL useCurrentSelection, BSTR joinTableNames, BSTR Expression,
   IFeatureLayer** Layer) override {
    return m_def->CreateSelectionLayer(LayerName, useCurrentSelection, joinTableNames, Expression, Layer);
  }
  STDMETHOD(get_RelationshipClass)(IRelationshipClass** RelationshipClass) override {
    return m_def->get_RelationshipClass(RelationshipClass);
  }
  STDMETHOD(putref_RelationshipClass)(IRelationshipClass* RelationshipClass) override {
    return m_def->putref_RelationshipClass(RelationshipClass);
  }
  // ILayerFields
  STDMETHOD(get_FieldCount)(LONG* Count) override { return m_fields->get_FieldCount(Count); }
  STDMETHOD(get_Field)(LONG Index, IField** Field) override { return m_fields->get_Field(Index, Field); }
  STDMETHOD(get_FieldInfo)(LONG Index, IFieldInfo** FieldInfo) override {
    return m_fields->get_FieldInfo(Index, FieldInfo);
  }
  STDMETHOD(FindField)(BSTR FieldName, LONG* Index) override { return m_fields->FindField(FieldName, Index); }
  // IDataset: the catalog's.
  STDMETHOD(get_FullName)(IName** FullName) override;
  // Like the other dataset methods defined in the source file, this one fails with E_FAIL while
  // the layer shows no catalog.
  STDMETHOD(get_BrowseName)(BSTR* BrowseName) override;
  STDMETHOD(put_BrowseName)(BSTR BrowseName) override;
  // Answered without asking the dataset, so it works before a catalog is set.
  STDMETHOD(get_Type)(veskDatasetType* Type) override { return vcarto::ValueOut(veskDTRasterCatalog, Type); }
  STDMETHOD(get_Category)(BSTR* Category) override;
  STDMETHOD(get_Subsets)(IEnumDataset** Subsets) override;
  STDMETHOD(get_Workspace)(IWorkspace** Workspace) override;
  STDMETHOD(get_PropertySet)(IPropertySet** PropertySet) override;
  // The three Can methods answer no, in step with Copy, Delete and Rename, which return E_NOTIMPL.
  // The catalog belongs to its workspace, and the layer only shows it.
  STDMETHOD(CanCopy)(VARIANT_BOOL* canCopy) override { return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), canCopy); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** copy) override;
  STDMETHOD(CanDelete)(VARIANT_BOOL* canDelete) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), canDelete);
  }
  STDMETHOD(Delete)() override;
  STDMETHOD(CanRename)(VARIANT_BOOL* canRename) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), canRename);
  }
  STDMETHOD(Rename)(BSTR) override;
  // IGeoDataset: the catalog's system and the footprints' extent.
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override {
    // The interface is queried anew at each call and relies on the inner layer supporting it. The
    // temporary pointer lives until the end of the full expression, so the call finishes before
    // the reference is released.
    return CComQIPtr<IGeoDataset>(m_layer)->get_SpatialReference(SpatialReference);
  }
  STDMETHOD(get_Extent)(IEnvelope** Extent) override { return CComQIPtr<IGeoDataset>(m_layer)->get_Extent(Extent); }
  // IDataLayer: the catalog's name, as the footprint layer keeps it.
  STDMETHOD(get_DataSourceName)(IName** Name) override {
    return CComQIPtr<IDataLayer>(m_layer)->get_DataSourceName(Name);
  }
  STDMETHOD(put_DataSourceName)(IName* Name) override {
    return CComQIPtr<IDataLayer>(m_layer)->put_DataSourceName(Name);
  }
  STDMETHOD(get_DataSourceSupported)(IName* Name, VARIANT_BOOL* Supported) override {
    return CComQIPtr<IDataLayer>(m_layer)->get_DataSourceSupported(Name, Supported);
  }
  // Reconnects the inner layer without going through Setup, so the renderers and display
  // properties, such as those just loaded, stay as they are.
  STDMETHOD(Connect)(IName* pOptRepairName, VARIANT_BOOL* pbConnected) override {
    return CComQIPtr<IDataLayer>(m_layer)->Connect(pOptRepairName, pbConnected);
  }
  STDMETHOD(get_RelativeBase)(BSTR* Path) override { return CComQIPtr<IDataLayer>(m_layer)->get_RelativeBase(Path); }
  STDMETHOD(put_RelativeBase)(BSTR Path) override { return CComQIPtr<IDataLayer>(m_layer)->put_RelativeBase(Path); }
  // IPersistStream: the inner layer (catalog by name, expression, footprint
  // renderer), the raster renderers and the display properties.
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    // Whoever saves the layer stores this ID to create the right class before calling Load, so it
    // must match the entry in the module's object map.
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_GdbRasterCatalogLayer;
    return S_OK;
  }
  // Both answers are success codes, so callers must compare with S_OK; SUCCEEDED would be true for
  // an unchanged layer too.
  STDMETHOD(IsDirty)() override { return m_dirty ? S_OK : S_FALSE; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

 private:
  // Needs the feature class already set on m_layer. On success the list holds exactly one
  // renderer; on failure it is unchanged.
  HRESULT DefaultRenderers();
  // Returns the first failure among the rasters after trying the rest.
  HRESULT DrawRasters(IDisplay* display, ITrackCancel* cancel);
  CComQIPtr<IDataset> CatalogDataset();

  // Created in FinalConstruct and never exchanged afterwards, so the three pointers below stay
  // valid for the life of the layer.
  CComPtr<IGeoFeatureLayer> m_layer;  // the footprints, the definition expression
  // This and the next two are further interfaces of the object in m_layer, not separate objects.
  // They are kept so that forwarded calls need no query each time.
  CComQIPtr<ILayer2> m_layer2;
  CComQIPtr<IFeatureLayerDefinition> m_def;
  CComQIPtr<ILayerFields> m_fields;
  // Searched from the front. May be empty, and then no raster is drawn.
  std::vector<CComPtr<IRasterRenderer>> m_renderers;
  // Null until a symbol is set or loaded.
  CComPtr<IFillSymbol> m_symbol;
  // FinalConstruct overwrites this with the process default. Never negative, because the setters
  // and Load refuse such values.
  LONG m_displayRasters = 100;
  VARIANT_BOOL m_useScale = VARIANT_FALSE;
  // Takes effect only when above 0 and with m_useScale on.
  double m_transition = 0;
  VARIANT_BOOL m_redraw = VARIANT_TRUE;
  LONG m_delay = 0;
  rstResamplingTypes m_resampling = RSP_NearestNeighbor;
  VARIANT_BOOL m_rastersOnly = VARIANT_FALSE;
  VARIANT_BOOL m_drawSelected = VARIANT_FALSE;
  // Cleared by Load and by a Save that is told to clear it. The flag covers this object; the inner
  // layer is saved along with it in any case.
  bool m_dirty = false;
};
