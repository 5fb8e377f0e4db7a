// The forwarders' tables of methods: one X(Target, Name, Params, Args) per
// slot, in slot order. Target is the interface of the inner object the call
// is handed to; the forwarders and their tests are generated from these.
#pragma once

// The ILayer operations the raster-catalog layers hand to their inner layer
// (put_Visible, putref_SpatialReference and Draw are their own).
#define OX_CATALOG_LAYER_FORWARDS(X)                                                                  \
  X(ILayer, get_Name, (BSTR * Name), (Name))                                                          \
  X(ILayer, put_Name, (BSTR Name), (Name))                                                            \
  X(ILayer, get_Valid, (VARIANT_BOOL * Valid), (Valid))                                               \
  X(ILayer, get_AreaOfInterest, (IEnvelope * *AreaOfInterest), (AreaOfInterest))                      \
  X(ILayer, get_MinimumScale, (double* MinimumScale), (MinimumScale))                                 \
  X(ILayer, put_MinimumScale, (double MinimumScale), (MinimumScale))                                  \
  X(ILayer, get_MaximumScale, (double* MaximumScale), (MaximumScale))                                 \
  X(ILayer, put_MaximumScale, (double MaximumScale), (MaximumScale))                                  \
  X(ILayer, get_Visible, (VARIANT_BOOL * Visible), (Visible))                                         \
  X(ILayer, get_ShowTips, (VARIANT_BOOL * ShowTips), (ShowTips))                                      \
  X(ILayer, put_ShowTips, (VARIANT_BOOL ShowTips), (ShowTips))                                        \
  X(ILayer, get_TipText, (double x, double y, double Tolerance, BSTR* Text), (x, y, Tolerance, Text)) \
  X(ILayer, get_Cached, (VARIANT_BOOL * Cached), (Cached))                                            \
  X(ILayer, put_Cached, (VARIANT_BOOL Cached), (Cached))                                              \
  X(ILayer, get_SupportedDrawPhases, (LONG * drawPhases), (drawPhases))

// IFeatureLayer's methods after its feature class.
#define OX_FEATURE_LAYER_TAIL(X)                                                                           \
  X(IFeatureLayer, get_DataSourceType, (BSTR * Text), (Text))                                              \
  X(IFeatureLayer, put_DataSourceType, (BSTR Text), (Text))                                                \
  X(IFeatureLayer, get_DisplayField, (BSTR * fieldName), (fieldName))                                      \
  X(IFeatureLayer, put_DisplayField, (BSTR fieldName), (fieldName))                                        \
  X(IFeatureLayer, get_Selectable, (VARIANT_BOOL * Selectable), (Selectable))                              \
  X(IFeatureLayer, put_Selectable, (VARIANT_BOOL Selectable), (Selectable))                                \
  X(IFeatureLayer, Search, (IQueryFilter * queryFilter, VARIANT_BOOL recycling, IFeatureCursor * *Cursor), \
    (queryFilter, recycling, Cursor))                                                                      \
  X(IFeatureLayer, get_ScaleSymbols, (VARIANT_BOOL * ScaleSymbols), (ScaleSymbols))                        \
  X(IFeatureLayer, put_ScaleSymbols, (VARIANT_BOOL ScaleSymbols), (ScaleSymbols))

// ILayerDrawingProperties, ahead of the destructor.
#define OX_LAYER_HELPER_HEAD(X)                                                      \
  X(ILayerDrawingProperties, get_DrawingPropsDirty, (VARIANT_BOOL * Dirty), (Dirty)) \
  X(ILayerDrawingProperties, put_DrawingPropsDirty, (VARIANT_BOOL Dirty), (Dirty))

// The rest, after the destructor.
#define OX_LAYER_HELPER_BODY(X)                                                                                       \
  OX_CATALOG_LAYER_FORWARDS(X)                                                                                        \
  X(ILayer, put_Visible, (VARIANT_BOOL Visible), (Visible))                                                           \
  X(ILayer, putref_SpatialReference, (ISpatialReference * SpatialReference), (SpatialReference))                      \
  X(ILayer, Draw, (veskDrawPhase drawPhase, IDisplay * Display, ITrackCancel * TrackCancel),                          \
    (drawPhase, Display, TrackCancel))                                                                                \
  X(IDataLayer, get_DataSourceName, (IName * *Name), (Name))                                                          \
  X(IDataLayer, put_DataSourceName, (IName * Name), (Name))                                                           \
  X(IDataLayer, get_DataSourceSupported, (IName * Name, VARIANT_BOOL * Supported), (Name, Supported))                 \
  X(IDataLayer, Connect, (IName * pOptRepairName, VARIANT_BOOL * pbConnected), (pOptRepairName, pbConnected))         \
  X(IDataLayer, get_RelativeBase, (BSTR * Path), (Path))                                                              \
  X(IDataLayer, put_RelativeBase, (BSTR Path), (Path))                                                                \
  X(ILayerEffects, get_SupportsTransparency, (VARIANT_BOOL * Supports), (Supports))                                   \
  X(ILayerEffects, get_SupportsContrastChange, (VARIANT_BOOL * Supports), (Supports))                                 \
  X(ILayerEffects, get_SupportsBrightnessChange, (VARIANT_BOOL * Supports), (Supports))                               \
  X(ILayerEffects, get_SupportsInteractive, (VARIANT_BOOL * Supports), (Supports))                                    \
  X(ILayerEffects, put_SupportsInteractive, (VARIANT_BOOL Supports), (Supports))                                      \
  X(ILayerEffects, get_Transparency, (SHORT * Alpha), (Alpha))                                                        \
  X(ILayerEffects, put_Transparency, (SHORT Alpha), (Alpha))                                                          \
  X(ILayerEffects, get_Contrast, (SHORT * Contrast), (Contrast))                                                      \
  X(ILayerEffects, put_Contrast, (SHORT Contrast), (Contrast))                                                        \
  X(ILayerEffects, get_Brightness, (SHORT * Brightness), (Brightness))                                                \
  X(ILayerEffects, put_Brightness, (SHORT Brightness), (Brightness))                                                  \
  X(IGeoDataset, get_SpatialReference, (ISpatialReference * *SpatialReference), (SpatialReference))                   \
  X(IGeoDataset, get_Extent, (IEnvelope * *Extent), (Extent))                                                         \
  X(ILayerInfo, get_SmallImage, (OLE_HANDLE * hBitmap), (hBitmap))                                                    \
  X(ILayerInfo, get_SmallSelectedImage, (OLE_HANDLE * hBitmap), (hBitmap))                                            \
  X(ILayerInfo, get_LargeImage, (OLE_HANDLE * hBitmap), (hBitmap))                                                    \
  X(ILayerInfo, get_LargeSelectedImage, (OLE_HANDLE * hBitmap), (hBitmap))                                            \
  X(IIdentify, Identify, (IGeometry * pGeom, IArray * *ppResults), (pGeom, ppResults))                                \
  X(IIdentify2, Identify, (IGeometry * pGeom, ITrackCancel * pTrackCancel, IArray * *ppResults),                      \
    (pGeom, pTrackCancel, ppResults))                                                                                 \
  X(IIdentify2, put_Scale, (double Scale), (Scale))                                                                   \
  X(IFeatureLayer, get_FeatureClass, (IFeatureClass * *FeatureClass), (FeatureClass))                                 \
  X(IFeatureLayer, putref_FeatureClass, (IFeatureClass * FeatureClass), (FeatureClass))                               \
  OX_FEATURE_LAYER_TAIL(X)                                                                                            \
  X(IGeoFeatureLayer, get_Renderer, (IFeatureRenderer * *Renderer), (Renderer))                                       \
  X(IGeoFeatureLayer, putref_Renderer, (IFeatureRenderer * Renderer), (Renderer))                                     \
  X(IGeoFeatureLayer, get_RendererPropertyPageClassID, (IUID * *clsid), (clsid))                                      \
  X(IGeoFeatureLayer, put_RendererPropertyPageClassID, (IUID * clsid), (clsid))                                       \
  X(IGeoFeatureLayer, get_DisplayAnnotation, (VARIANT_BOOL * Display), (Display))                                     \
  X(IGeoFeatureLayer, put_DisplayAnnotation, (VARIANT_BOOL Display), (Display))                                       \
  X(IGeoFeatureLayer, get_AnnotationPropertiesID, (IUID * *clsid), (clsid))                                           \
  X(IGeoFeatureLayer, putref_AnnotationPropertiesID, (IUID * clsid), (clsid))                                         \
  X(IGeoFeatureLayer, get_AnnotationProperties, (IUnknown * *Properties), (Properties))                               \
  X(IGeoFeatureLayer, put_AnnotationProperties, (IUnknown * Properties), (Properties))                                \
  X(IGeoFeatureLayer, put_CurrentMapLevel, (LONG Level), (Level))                                                     \
  X(IGeoFeatureLayer, get_ExclusionSet, (IFeatureIDSet * *IDs), (IDs))                                                \
  X(IGeoFeatureLayer, putref_ExclusionSet, (IFeatureIDSet * IDs), (IDs))                                              \
  X(IGeoFeatureLayer, get_DisplayFeatureClass, (IFeatureClass * *FeatureClass), (FeatureClass))                       \
  X(IGeoFeatureLayer, SearchDisplayFeatures,                                                                          \
    (IQueryFilter * QueryFilter, VARIANT_BOOL recycling, IFeatureCursor * *Cursor), (QueryFilter, recycling, Cursor)) \
  X(ILayerSymbologyExtents, ExpandRegionForSymbols, (IDisplay * pDisplay, IGeometry * pRegion), (pDisplay, pRegion))  \
  X(IFeatureLayer2, get_ShapeType, (veskGeometryType * ShapeType), (ShapeType))                                       \
  X(IPropertySupport, Applies, (IUnknown * pUnk, VARIANT_BOOL * Applies), (pUnk, Applies))                            \
  X(IPropertySupport, CanApply, (IUnknown * pUnk, VARIANT_BOOL * CanApply), (pUnk, CanApply))                         \
  X(IPropertySupport, Apply, (IUnknown * newObject, IUnknown * *oldObject), (newObject, oldObject))                   \
  X(IPropertySupport, get_Current, (IUnknown * pUnk, IUnknown * *currentObject), (pUnk, currentObject))               \
  X(IPersistStream, IsDirty, (), ())                                                                                  \
  X(IPersistStream, Load, (IStream * pStm), (pStm))                                                                   \
  X(IPersistStream, Save, (IStream * pStm, BOOL fClearDirty), (pStm, fClearDirty))                                    \
  X(IPersistStream, GetSizeMax, (ULARGE_INTEGER * pcbSize), (pcbSize))                                                \
  X(IPersistStream, GetClassID, (CLSID * pClassID), (pClassID))

// The layer's name is its dataset name.
#define OX_RASTER_HELPER_NAME(X) X(IDataset, get_Name, (BSTR * Name), (Name))

// RasterHelper
#define OX_RASTER_HELPER_BODY(X)                                                                                    \
  X(IGdbRasterCatalogLayer, Setup, (ITable * pTable, VARIANT_BOOL * Successful), (pTable, Successful))              \
  X(IGdbRasterCatalogLayer, put_Renderers, (IArray * Renderers), (Renderers))                                       \
  X(IGdbRasterCatalogLayer, get_Renderers, (IArray * *Renderers), (Renderers))                                      \
  X(IGdbRasterCatalogLayer, get_RendererUsage, (LONG * Usage), (Usage))                                             \
  X(IGdbRasterCatalogLayer, get_DrawSelectedRasters, (VARIANT_BOOL * Draw), (Draw))                                 \
  X(IGdbRasterCatalogLayer, put_DrawSelectedRasters, (VARIANT_BOOL Draw), (Draw))                                   \
  X(IGdbRasterCatalogLayer, ChooseRenderer, (IRasterDataset * Dataset, IRasterRenderer * *Renderer),                \
    (Dataset, Renderer))                                                                                            \
  X(IRasterCatalogDisplayProps, get_DisplayRasters, (LONG * Count), (Count))                                        \
  X(IRasterCatalogDisplayProps, put_DisplayRasters, (LONG Count), (Count))                                          \
  X(IRasterCatalogDisplayProps, get_Symbol, (IFillSymbol * *Symbol), (Symbol))                                      \
  X(IRasterCatalogDisplayProps, putref_Symbol, (IFillSymbol * Symbol), (Symbol))                                    \
  X(IRasterCatalogDisplayProps, put_UseScale, (VARIANT_BOOL Use), (Use))                                            \
  X(IRasterCatalogDisplayProps, get_UseScale, (VARIANT_BOOL * Use), (Use))                                          \
  X(IRasterCatalogDisplayProps, put_TransitionScale, (double Scale), (Scale))                                       \
  X(IRasterCatalogDisplayProps, get_TransitionScale, (double* Scale), (Scale))                                      \
  X(IRasterCatalogDisplayProps, get_RedrawDisplay, (VARIANT_BOOL * Redraw), (Redraw))                               \
  X(IRasterCatalogDisplayProps, put_RedrawDisplay, (VARIANT_BOOL Redraw), (Redraw))                                 \
  X(IRasterCatalogDisplayProps, get_DelayDraw, (LONG * Milliseconds), (Milliseconds))                               \
  X(IRasterCatalogDisplayProps, put_DelayDraw, (LONG Milliseconds), (Milliseconds))                                 \
  X(IRasterCatalogDisplayProps, get_ResamplingType, (rstResamplingTypes * Type), (Type))                            \
  X(IRasterCatalogDisplayProps, put_ResamplingType, (rstResamplingTypes Type), (Type))                              \
  X(IRasterCatalogDisplayProps, put_DrawRastersOnly, (VARIANT_BOOL RastersOnly), (RastersOnly))                     \
  X(IRasterCatalogDisplayProps, get_DrawRastersOnly, (VARIANT_BOOL * RastersOnly), (RastersOnly))                   \
  X(IDataset, get_Workspace, (IWorkspace * *Workspace), (Workspace))                                                \
  X(IDataset, get_BrowseName, (BSTR * BrowseName), (BrowseName))                                                    \
  X(IDataset, put_BrowseName, (BSTR BrowseName), (BrowseName))                                                      \
  X(IDataset, get_Type, (veskDatasetType * Type), (Type))                                                           \
  X(IDataset, get_Subsets, (IEnumDataset * *Subsets), (Subsets))                                                    \
  X(IDataset, get_PropertySet, (IPropertySet * *PropertySet), (PropertySet))                                        \
  X(IDataset, Rename, (BSTR Name), (Name))                                                                          \
  X(IDataset, Delete, (), ())                                                                                       \
  X(IDataset, get_FullName, (IName * *FullName), (FullName))                                                        \
  X(IDataset, get_Category, (BSTR * Category), (Category))                                                          \
  X(IDataset, CanCopy, (VARIANT_BOOL * canCopy), (canCopy))                                                         \
  X(IDataset, Copy, (BSTR copyName, IWorkspace * copyWorkspace, IDataset * *copy), (copyName, copyWorkspace, copy)) \
  X(IDataset, CanDelete, (VARIANT_BOOL * canDelete), (canDelete))                                                   \
  X(IDataset, CanRename, (VARIANT_BOOL * canRename), (canRename))

// TableHelper: ITable, ahead of the destructor
#define OX_TABLE_HELPER_HEAD(X)                                                                            \
  X(ITable, FindField, (BSTR Name, LONG * Index), (Name, Index))                                           \
  X(ITable, get_Fields, (IFields * *Fields), (Fields))                                                     \
  X(ITable, get_Indexes, (IIndexes * *Indexes), (Indexes))                                                 \
  X(ITable, AddField, (IField * Field), (Field))                                                           \
  X(ITable, DeleteField, (IField * Field), (Field))                                                        \
  X(ITable, AddIndex, (IIndex * Index), (Index))                                                           \
  X(ITable, DeleteIndex, (IIndex * Index), (Index))                                                        \
  X(ITable, get_HasOID, (VARIANT_BOOL * HasOID), (HasOID))                                                 \
  X(ITable, get_OIDFieldName, (BSTR * OIDFieldName), (OIDFieldName))                                       \
  X(ITable, get_CLSID, (IUID * *ppCLSID), (ppCLSID))                                                       \
  X(ITable, get_EXTCLSID, (IUID * *EXTCLSID), (EXTCLSID))                                                  \
  X(ITable, get_Extension, (IUnknown * *Extension), (Extension))                                           \
  X(ITable, get_ExtensionProperties, (IPropertySet * *ExtensionProperties), (ExtensionProperties))         \
  X(ITable, CreateRow, (IRow * *Row), (Row))                                                               \
  X(ITable, GetRow, (LONG OID, IRow * *Row), (OID, Row))                                                   \
  X(ITable, GetRows, (VARIANT oids, VARIANT_BOOL Recycling, ICursor * *Cursor), (oids, Recycling, Cursor)) \
  X(ITable, CreateRowBuffer, (IRowBuffer * *Buffer), (Buffer))                                             \
  X(ITable, UpdateSearchedRows, (IQueryFilter * QueryFilter, IRowBuffer * Buffer), (QueryFilter, Buffer))  \
  X(ITable, DeleteSearchedRows, (IQueryFilter * QueryFilter), (QueryFilter))                               \
  X(ITable, RowCount, (IQueryFilter * QueryFilter, LONG * numRows), (QueryFilter, numRows))                \
  X(ITable, Search, (IQueryFilter * QueryFilter, VARIANT_BOOL Recycling, ICursor * *Cursor),               \
    (QueryFilter, Recycling, Cursor))                                                                      \
  X(ITable, Update, (IQueryFilter * QueryFilter, VARIANT_BOOL Recycling, ICursor * *Cursor),               \
    (QueryFilter, Recycling, Cursor))                                                                      \
  X(ITable, Insert, (VARIANT_BOOL useBuffering, ICursor * *Cursor), (useBuffering, Cursor))                \
  X(ITable, Select,                                                                                        \
    (IQueryFilter * QueryFilter, veskSelectionType selType, veskSelectionOption selOption,                 \
     IWorkspace * selectionContainer, ISelectionSet * *SelectionSet),                                      \
    (QueryFilter, selType, selOption, selectionContainer, SelectionSet))

// TableHelper body
#define OX_TABLE_HELPER_BODY(X)                                                                                       \
  X(ITableFields, get_FieldCount, (LONG * Count), (Count))                                                            \
  X(ITableFields, get_Field, (LONG Index, IField * *Field), (Index, Field))                                           \
  X(ITableFields, get_FieldInfo, (LONG Index, IFieldInfo * *FieldInfo), (Index, FieldInfo))                           \
  X(ITableDefinition, get_DefinitionExpression, (BSTR * Expression), (Expression))                                    \
  X(ITableDefinition, put_DefinitionExpression, (BSTR Expression), (Expression))                                      \
  X(ITableDefinition, get_DefinitionSelectionSet, (ISelectionSet * *SelectionSet), (SelectionSet))                    \
  X(IFeatureLayerDefinition, CreateSelectionLayer,                                                                    \
    (BSTR LayerName, VARIANT_BOOL useCurrentSelection, BSTR joinTableNames, BSTR Expression, IFeatureLayer * *Layer), \
    (LayerName, useCurrentSelection, joinTableNames, Expression, Layer))                                              \
  X(IFeatureLayerDefinition, get_RelationshipClass, (IRelationshipClass * *RelationshipClass), (RelationshipClass))   \
  X(IFeatureLayerDefinition, putref_RelationshipClass, (IRelationshipClass * RelationshipClass), (RelationshipClass)) \
  X(ITableSelection, AddRow, (IRow * Row), (Row))                                                                     \
  X(ITableSelection, SelectRows, (IQueryFilter * Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne),       \
    (Filter, Method, justOne))                                                                                        \
  X(IFeatureSelection, putref_SelectionSet, (ISelectionSet * SelectionSet), (SelectionSet))                           \
  X(IFeatureSelection, get_SelectionSet, (ISelectionSet * *SelectionSet), (SelectionSet))                             \
  X(IFeatureSelection, get_CombinationMethod, (veskSelectionResultEnum * Method), (Method))                           \
  X(IFeatureSelection, put_CombinationMethod, (veskSelectionResultEnum Method), (Method))                             \
  X(IFeatureSelection, get_BufferDistance, (double* Distance), (Distance))                                            \
  X(IFeatureSelection, put_BufferDistance, (double Distance), (Distance))                                             \
  X(IFeatureSelection, get_SetSelectionSymbol, (VARIANT_BOOL * flag), (flag))                                         \
  X(IFeatureSelection, put_SetSelectionSymbol, (VARIANT_BOOL flag), (flag))                                           \
  X(IFeatureSelection, putref_SelectionColor, (IColor * Color), (Color))                                              \
  X(IFeatureSelection, get_SelectionSymbol, (ISymbol * *Symbol), (Symbol))                                            \
  X(IFeatureSelection, putref_SelectionSymbol, (ISymbol * Symbol), (Symbol))                                          \
  X(IFeatureSelection, get_SelectionColor, (IColor * *Color), (Color))                                                \
  X(IFeatureSelection, Add, (IFeature * Feature), (Feature))                                                          \
  X(IFeatureSelection, SelectFeatures, (IQueryFilter * Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne), \
    (Filter, Method, justOne))                                                                                        \
  X(IFeatureSelection, Clear, (), ())                                                                                 \
  X(IFeatureSelection, SelectionChanged, (), ())                                                                      \
  X(IAttributeTable, get_AttributeTable, (ITable * *Table), (Table))                                                  \
  X(IDisplayTable, get_DisplayTable, (ITable * *Table), (Table))                                                      \
  X(IDisplayTable, SelectDisplayTable,                                                                                \
    (IQueryFilter * pQueryFilter, veskSelectionType selType, veskSelectionOption selOption,                           \
     IWorkspace * pSelWorkspace, ISelectionSet * *SelectionSet),                                                      \
    (pQueryFilter, selType, selOption, pSelWorkspace, SelectionSet))                                                  \
  X(IDisplayTable, SearchDisplayTable, (IQueryFilter * pQueryFilter, VARIANT_BOOL recycling, ICursor * *Cursor),      \
    (pQueryFilter, recycling, Cursor))                                                                                \
  X(IDisplayTable, get_DisplaySelectionSet, (ISelectionSet * *SelectionSet), (SelectionSet))
