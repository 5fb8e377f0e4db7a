// Halvorn: the type library shared by the five Oxvara servers. Interfaces,
// enumerations and class identifiers that cross library boundaries live here,
// so a library can create another's objects by class identifier and drive
// them without linking its code.
//
// Interfaces whose methods are listed below are complete, in vtable order.
// Interfaces that are only identified (OX_DEFINE_IID without a body) get
// their methods when the library that implements them lands.
#pragma once

#include <windows.h>

// Platform objects the interfaces pass around; their definitions are in the
// platform headers (zembra/geometry.h), which callers include as needed.
struct IPoint;
struct IGeometry;
struct IPolyline;
struct IPolygon;
struct ISpatialReference;
struct IWorkspace;
struct ITable;
struct ITrackCancel;
struct IPropertySet;
struct IRasterCatalog;
struct IEnvelope;
struct IGeoDataset;
enum rstResamplingTypes : int32_t;  // zembra/carto.h
enum veskGPMessageType : int32_t;   // zembra/geoprocessing.h

OX_DEFINE_GUID(LIBID_veskHalvorn, "390B7FB4-6D5D-4343-82B2-34F698709DE2");

// ---------------------------------------------------------------------------
// Enumerations (32-bit).

// Kind of line joining consecutive vertices.
enum tovelSGType : int32_t {
  tovelSGTUnknown = -1,
  tovelSGTGeodesic = 0,
  tovelSGTGreatCircle = 1,
  tovelSGTRhumbLine = 2,
};

// Kinds of military data catalog.
enum veskOXCatalogTypeEnum : int32_t {
  veskOXCatalogVPF = 0,
  veskOXCatalogDTED = 1,
  veskOXCatalogRPF = 2,
  veskOXCatalogGDBVPF = 3,
  veskOXCatalogReferencedRPF = 4,
};

// How GeoSym depth areas are shaded: four zones or two.
enum enumDisplaySelectionMode : int32_t {
  enum4zone = 0,
  enum2zone = 1,
};

// Which dataset outlines a layer draws.
enum veskOXWireframeDisplayEnum : int32_t {
  veskWireframeDisplayNone = 0,
  veskWireframeDisplaySelected = 1,
  veskWireframeDisplayAll = 2,
};

// ---------------------------------------------------------------------------
// Class identifiers.

// OXGeometry
OX_DEFINE_CLSID(MeasurementTool, "888EA756-76BF-4ABF-9551-DFDB2E0D3966");
OX_DEFINE_CLSID(GeoEllipse, "C2E163C6-1588-417C-876F-8587BD7BDE79");
OX_DEFINE_CLSID(GeoEllipseElement, "DF7C10E0-A6A0-4880-A025-20730AFC8B12");
OX_DEFINE_CLSID(GeoPolygon, "2F6C90F7-EF66-4664-844B-EF18CCC8E3E2");
OX_DEFINE_CLSID(GeoPolygonElement, "E4771341-28FA-4891-A34B-52F3C0F86F98");
OX_DEFINE_CLSID(GeoPolyline, "F45A5F4B-99A9-40A6-9918-6760C584363C");
OX_DEFINE_CLSID(GeoPolylineElement, "69B714E3-5776-44BC-84EE-9EC8364D1ED4");

// GpOXFunctions
OX_DEFINE_CLSID(GpOxFunctionFactory, "5F745B45-4710-4786-B81F-64CA9BDF1477");
OX_DEFINE_CLSID(TableToPoint, "A929306F-15B5-4628-B218-EDCB6B1EA372");
OX_DEFINE_CLSID(TableToLine, "95740B06-7031-41BD-B860-6629DF9F3AF4");
OX_DEFINE_CLSID(TableToPolyline, "850B73B3-1C5E-4E29-88D9-50007D7834B8");
OX_DEFINE_CLSID(TableToPolygon, "C91AC8B4-6287-4014-80E6-D6FEC0FAF693");
OX_DEFINE_CLSID(TableToEllipse, "D4D0F1B4-5BE5-4569-A76F-D1D06A69B666");
OX_DEFINE_CLSID(TableToGeodesyLine, "9A06D2FC-8DFB-4E8C-BFC1-4D6E4BFE8398");
OX_DEFINE_CLSID(ConvertCoordinatesInFile, "B04AC403-B3A4-424F-BE25-0A4878E7FDD3");
OX_DEFINE_CLSID(CreateLinks, "02BA96FB-75F8-4984-AA23-80928598B67D");
OX_DEFINE_CLSID(RecalculateLinks, "97A4EE0D-636A-41FA-9219-1B946ED57061");
OX_DEFINE_CLSID(LoadOxCatalog, "C674E35D-00AD-4A13-A9E2-9AFDA8928505");

// OXCore
OX_DEFINE_CLSID(DataManager, "850DEFE4-EB1F-442D-8358-477A41CA75CB");
OX_DEFINE_CLSID(OXClassExtension, "E42A5997-2DDF-4346-9894-833DA0C667BD");

// OXLayer
OX_DEFINE_CLSID(OXDtedLayer, "1A2B7533-1BF6-496B-98F5-2A091F30D265");
OX_DEFINE_CLSID(OXRasterLayer, "BB5E15B2-84D6-45D4-B69D-3DBF0600C0DA");
OX_DEFINE_CLSID(OXReferencedRpfLayer, "2D8F808E-1F8E-4876-BAE3-A0B9D390E327");
OX_DEFINE_CLSID(OXVectorLayer, "C4844E0D-0B5D-454D-91B4-3D284EBCE010");
OX_DEFINE_CLSID(OXManagedVpfLayer, "439EE01E-5AC1-4F44-8E1E-0274F9066701");

// OXGeoSymRenderer
OX_DEFINE_CLSID(GeoSymRenderer, "45D68984-B6F8-4C2E-BF7E-661F6473CBAE");
OX_DEFINE_CLSID(GSRenderingProfile, "CF9ACA26-128A-416C-8352-9516D8D0CEDB");
OX_DEFINE_CLSID(GSGeoSymEnvironment, "DA9FBE55-6AF6-496D-A04D-D8FC34B00348");

// ---------------------------------------------------------------------------
// Interfaces of the geometry library. Lengths are in the linear unit of the
// base geographic system's spheroid (metres for the default one), angles in
// degrees clockwise from north.

// Distances and azimuths between two points along a chosen kind of line.
OX_DEFINE_IID(IMeasurementTool, "3F2C1EA6-BCB9-4293-BB8D-A28C06E3E5D9");
struct IMeasurementTool : public IUnknown {
  STDMETHOD(get_FromPoint)(IPoint** ppiPoint) PURE;
  STDMETHOD(put_FromPoint)(IPoint* piPoint) PURE;
  STDMETHOD(get_ToPoint)(IPoint** ppiPoint) PURE;
  STDMETHOD(put_ToPoint)(IPoint* piPoint) PURE;
  STDMETHOD(get_Distance)(double* pdDistance) PURE;
  STDMETHOD(put_Distance)(double dDistance) PURE;
  STDMETHOD(get_Angle)(double* pdDegreesCWFromNorth) PURE;
  STDMETHOD(put_Angle)(double dDegreesCWFromNorth) PURE;
  STDMETHOD(get_Polyline)(LONG nNumberPoints, IPolyline** ppiPolyline) PURE;
  STDMETHOD(get_Accuracy)(double* pVal) PURE;
  STDMETHOD(put_Accuracy)(double newVal) PURE;
  STDMETHOD(get_ReverseAngle)(double* pdDegreesCWFromNorth) PURE;
  STDMETHOD(get_SpecialSpatialReference)(ISpatialReference** ppiSpatialReference) PURE;
  STDMETHOD(putref_SpecialSpatialReference)(ISpatialReference* piSpatialReference) PURE;
  STDMETHOD(get_SpecialGeolineType)(tovelSGType* peSGType) PURE;
  STDMETHOD(put_SpecialGeolineType)(tovelSGType eSGType) PURE;
  STDMETHOD(GetCoordinate)(double dPercent, IPoint** ppiPoint) PURE;
  STDMETHOD(ConstructByPoints)(IPoint* piFromPoint, IPoint* piToPoint) PURE;
  STDMETHOD(ConstructByPointDistAngle)(IPoint* piFromPoint, double dDistance, double dDegreesCWFromNorth) PURE;
  STDMETHOD(PathDistance)(IGeometry* piGeometry, double* pdMeters) PURE;
};

// A polygon whose edges follow the chosen kind of line (densified on demand).
OX_DEFINE_IID(IGeoPolygon, "809C4DDC-EB0E-4647-ADA9-9AF21EEF2617");
struct IGeoPolygon : public IUnknown {
  STDMETHOD(get_MaxStepSize)(double* pdMaxStepSize) PURE;
  STDMETHOD(put_MaxStepSize)(double dMaxStepSize) PURE;
  STDMETHOD(get_SpecialGeolineType)(tovelSGType* peSGType) PURE;
  STDMETHOD(put_SpecialGeolineType)(tovelSGType eSGType) PURE;
  STDMETHOD(get_Polygon)(IPolygon** ppiPolygon) PURE;
  STDMETHOD(put_Polygon)(IPolygon* piPolygon) PURE;
  STDMETHOD(get_EnhancedPolygon)(IPolygon** ppiPolygon) PURE;
  STDMETHOD(get_BaseSpatialReference)(ISpatialReference** ppiSpatialReference) PURE;
  STDMETHOD(putref_BaseSpatialReference)(ISpatialReference* piSpatialReference) PURE;
  STDMETHOD(get_MaxPercent)(double* pdMaxPercent) PURE;
  STDMETHOD(put_MaxPercent)(double dMaxPercent) PURE;
  STDMETHOD(get_UsePercent)(VARIANT_BOOL* pbUsePercent) PURE;
  STDMETHOD(put_UsePercent)(VARIANT_BOOL bUsePercent) PURE;
};

// The polyline twin of IGeoPolygon.
OX_DEFINE_IID(IGeoPolyline, "0AE48BF0-7FF7-4C47-AD47-6DB22A6E7D26");
struct IGeoPolyline : public IUnknown {
  STDMETHOD(get_MaxStepSize)(double* pdMaxStepSize) PURE;
  STDMETHOD(put_MaxStepSize)(double dMaxStepSize) PURE;
  STDMETHOD(get_SpecialGeolineType)(tovelSGType* peSGType) PURE;
  STDMETHOD(put_SpecialGeolineType)(tovelSGType eSGType) PURE;
  STDMETHOD(get_Polyline)(IPolyline** ppiPolyline) PURE;
  STDMETHOD(put_Polyline)(IPolyline* piPolyline) PURE;
  STDMETHOD(get_EnhancedPolyline)(IPolyline** ppiPolyline) PURE;
  STDMETHOD(get_BaseSpatialReference)(ISpatialReference** ppiSpatialReference) PURE;
  STDMETHOD(putref_BaseSpatialReference)(ISpatialReference* piSpatialReference) PURE;
  STDMETHOD(get_MaxPercent)(double* pdMaxPercent) PURE;
  STDMETHOD(put_MaxPercent)(double dMaxPercent) PURE;
  STDMETHOD(get_UsePercent)(VARIANT_BOOL* pbUsePercent) PURE;
  STDMETHOD(put_UsePercent)(VARIANT_BOOL bUsePercent) PURE;
};

// An ellipse generated on the ellipsoid from origin, semi-axes and rotation.
OX_DEFINE_IID(IGeoEllipse, "E30D48F2-CFE5-4A42-A550-E4B9846A43FB");
struct IGeoEllipse : public IUnknown {
  STDMETHOD(get_GeoEllipsePointCount)(LONG* pdCount) PURE;
  STDMETHOD(put_GeoEllipsePointCount)(LONG dCount) PURE;
  STDMETHOD(get_AxisX)(double* pdAxisX) PURE;
  STDMETHOD(put_AxisX)(double dAxisX) PURE;
  STDMETHOD(get_AxisY)(double* pdAxisY) PURE;
  STDMETHOD(put_AxisY)(double dAxisY) PURE;
  STDMETHOD(get_Origin)(IPoint** ppiOriginPoint) PURE;
  STDMETHOD(put_Origin)(IPoint* piOriginPoint) PURE;
  STDMETHOD(get_Rotation)(double* pdDegreesClockwise) PURE;
  STDMETHOD(put_Rotation)(double dDegreesClockwise) PURE;
  STDMETHOD(get_BaseSpatialReference)(ISpatialReference** ppiBaseSpatRef) PURE;
  STDMETHOD(putref_BaseSpatialReference)(ISpatialReference* piBaseSpatRef) PURE;
  STDMETHOD(get_Polygon)(IPolygon** ppiPolygon) PURE;
  STDMETHOD(get_KeyPoints)(IPolygon** ppiPolygon) PURE;
};

// Graphic elements: marker interfaces, no methods of their own; a caller
// recognises an element of that kind by asking for one.
OX_DEFINE_IID(IGeoPolygonElement, "67DE88B3-F206-487B-9690-9A755241A0EB");
struct IGeoPolygonElement : public IUnknown {};
OX_DEFINE_IID(IGeoPolylineElement, "21E89BE6-F96F-4DA1-90A3-CDF78CC5B9D7");
struct IGeoPolylineElement : public IUnknown {};
OX_DEFINE_IID(IGeoEllipseElement, "AA21E4BB-F01F-436F-BB99-5A3DDEA7B1A4");
struct IGeoEllipseElement : public IUnknown {};

// ---------------------------------------------------------------------------
// Interfaces of the other libraries, identified now; methods come with them.

// GpOXFunctions: the function factory's own interface, without operations.
OX_DEFINE_IID(IGpOxFunctionFactory, "4D63A8F8-C8B4-4A1E-B177-9B34D31C8CC5");
struct IGpOxFunctionFactory : public IUnknown {};

// GpOXFunctions: each tool's own interface names the tool; no methods of its own.
OX_DEFINE_IID(ITableToPoint, "BC494449-48C4-4C83-A2A8-390F600EAE4D");
struct ITableToPoint : public IUnknown {};
OX_DEFINE_IID(ITableToLine, "EF53CDC3-9B69-430C-982E-F5B1F8E506D1");
struct ITableToLine : public IUnknown {};
OX_DEFINE_IID(ITableToPolyline, "DE1C08DB-6ADD-404B-B841-F30135777B56");
struct ITableToPolyline : public IUnknown {};
OX_DEFINE_IID(ITableToPolygon, "3C40D014-9FA3-4B92-B98C-C625F73F40A7");
struct ITableToPolygon : public IUnknown {};
OX_DEFINE_IID(ITableToEllipse, "B91A014D-E349-4610-8311-5A33D8C007F3");
struct ITableToEllipse : public IUnknown {};
OX_DEFINE_IID(ITableToGeodesyLine, "46DCD02D-AE6C-4B5D-9805-D94BB72D992D");
struct ITableToGeodesyLine : public IUnknown {};
OX_DEFINE_IID(ICreateLinks, "90947358-F08A-4D7B-9CA6-BCD91F4CEC54");
struct ICreateLinks : public IUnknown {};
OX_DEFINE_IID(IRecalculateLinks, "60A6B49F-5C5D-4922-AF9F-AD31AC59C68E");
struct IRecalculateLinks : public IUnknown {};
OX_DEFINE_IID(ILoadOxCatalog, "70621546-F9E8-4DA3-AB0C-EDB0ADF355A4");
struct ILoadOxCatalog : public IUnknown {};
OX_DEFINE_IID(IConvertCoordinatesInFile, "AD3A9EFD-8DDC-4F7A-8285-9F6E49521E6F");
struct IConvertCoordinatesInFile : public IUnknown {};

// OXCore: the catalog service. IDataManager is dual; its dispatch side and
// that of IDataManagerEventsDisp come with the data manager.
OX_DEFINE_IID(IDataManager, "163AE7F4-62E9-4D7E-9F6E-F5B1CE124592");
struct IDataManager : public IDispatch {
  STDMETHOD(CreateCatalog)
  (IWorkspace* pWorkspace, veskOXCatalogTypeEnum eType, BSTR bstrFolder, BSTR bstrNameString,
   VARIANT_BOOL bRPFSepCatalogs, VARIANT_BOOL bManagedCatalogs, ITrackCancel* pCancelTracker) PURE;
  STDMETHOD(IsCatalogValid)(veskOXCatalogTypeEnum eCatalogType, ITable* pTable, VARIANT_BOOL* pvbValid) PURE;
  STDMETHOD(LoadCatalog)
  (ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType, ITrackCancel* pCancelTracker) PURE;
};

OX_DEFINE_IID(IDataManager2, "4A1BAAA5-8F28-405E-8BCC-C0ED851AA9BC");
struct IDataManager2 : public IUnknown {
  STDMETHOD(LoadCatalogEx)
  (ITable* pTable, BSTR bstrFolder, veskOXCatalogTypeEnum eCatalogType, VARIANT_BOOL vbRecursive,
   ITrackCancel* pCancelTracker) PURE;
};

// Outgoing: progress and error messages of the data manager.
OX_DEFINE_IID(IDataManagerEvents, "163AE7F4-62E9-4D7E-9F6E-F5B1CE124786");
struct IDataManagerEvents : public IUnknown {
  STDMETHOD(OnEvent)(BSTR Message, veskGPMessageType eType) PURE;
};

// Outgoing dispinterface twin: dispatch identifier 1 is OnEvent(BSTR, 32-bit type).
OX_DEFINE_IID(IDataManagerEventsDisp, "163AE7F4-62E9-4D7E-9F6E-F5B1CE786786");
struct IDataManagerEventsDisp : public IDispatch {};
inline constexpr IID DIID_IDataManagerEventsDisp = IID_IDataManagerEventsDisp;

// Marker of the class extension that OXCore registers on its DTED catalogs.
OX_DEFINE_IID(IOXClassExtension, "4D7B523B-0B76-404E-834B-005980122AF9");
struct IOXClassExtension : public IUnknown {};

// OXLayer: IOXLayer is the method-less base of the layers' own interfaces.
OX_DEFINE_IID(IOXLayer, "C52ADA46-8E34-436F-9CDD-D0073BDABA4A");
struct IOXLayer : public IUnknown {};

// The RPF layers' interface (managed and referenced catalogs).
OX_DEFINE_IID(IOXRasterLayer, "7C7D1A8B-6446-4C38-90E9-E96171CE2F71");
struct IOXRasterLayer : public IOXLayer {
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* pvbSuccessful) PURE;
  STDMETHOD(get_InternalObject)(IRasterCatalog** ppCatalog) PURE;
  STDMETHOD(get_UseBestMap)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_UseBestMap)(VARIANT_BOOL vb) PURE;
  STDMETHOD(get_DisplayRasters)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_DisplayRasters)(VARIANT_BOOL vb) PURE;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* pvb) PURE;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes rst) PURE;
};

// The DTED elevation layer's interface.
OX_DEFINE_IID(IOXDtedLayer, "D23ECF63-78D9-420B-A3B5-F5FFF93C1BE0");
struct IOXDtedLayer : public IOXLayer {
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* pvbSuccessful) PURE;
  STDMETHOD(get_InternalObject)(IRasterCatalog** ppCatalog) PURE;
  STDMETHOD(put_UseUniformRenderer)(VARIANT_BOOL vbUseUniform) PURE;
  STDMETHOD(get_UseUniformRenderer)(VARIANT_BOOL* pvbUseUniform) PURE;
  STDMETHOD(get_DisplayElevation)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_DisplayElevation)(VARIANT_BOOL vb) PURE;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* pvb) PURE;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes rst) PURE;
};

// Clips a raster layer's catalog to an extent and saves the mosaic.
OX_DEFINE_IID(IInternalOXHelper, "16091125-25A5-4C12-A75D-3F3293CA477F");
struct IInternalOXHelper : public IUnknown {
  STDMETHOD(ClipRegion)
  (IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject, IGeoDataset** ppGeodataset) PURE;
};
// Marker of the referenced-RPF layer, without operations.
OX_DEFINE_IID(IOXReferencedRpfLayer, "466AC1AA-F5A3-45D5-B1E2-3BE19E5AB6C6");
struct IOXReferencedRpfLayer : public IUnknown {};

// Every layer's datasets (the distinct values of its dataset column) and
// whether each is shown; indices are positions in name order.
OX_DEFINE_IID(IOXDatasets, "95014620-460A-43EA-A4A5-F3E35B1BBE2C");
struct IOXDatasets : public IUnknown {
  STDMETHOD(get_DatasetCount)(LONG* plCount) PURE;
  STDMETHOD(get_Dataset)(LONG lIndex, BSTR* pbstrDataset) PURE;
  STDMETHOD(get_UseDataset)(LONG lIndex, VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_UseDataset)(LONG lIndex, VARIANT_BOOL vb) PURE;
};

// Which footprints (wireframes) of its catalog a layer draws.
OX_DEFINE_IID(IWireframeDisplayProps, "2506ECFD-DB5F-4E3B-ADED-AC7533DAF0BC");
struct IWireframeDisplayProps : public IUnknown {
  STDMETHOD(get_DisplayWireframe)(veskOXWireframeDisplayEnum* pe) PURE;
  STDMETHOD(put_DisplayWireframe)(veskOXWireframeDisplayEnum vb) PURE;
};

// The VPF layers: the catalog they show and how they show it.
struct IFeatureClass;
struct IFeatureDataset;
OX_DEFINE_IID(IOXVectorLayer, "566D3B4C-3F84-49F5-940F-C7B967E778E9");
struct IOXVectorLayer : public IUnknown {
  STDMETHOD(get_FeatureClass)(IFeatureClass** ppCatalog) PURE;
  STDMETHOD(putref_FeatureClass)(IFeatureClass* pCatalog) PURE;
  STDMETHOD(get_DisplayCoverages)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_DisplayCoverages)(VARIANT_BOOL vb) PURE;
  STDMETHOD(get_UseGeoSym)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_UseGeoSym)(VARIANT_BOOL vb) PURE;
  STDMETHOD(get_UseScaleDep)(VARIANT_BOOL* pvb) PURE;
  STDMETHOD(put_UseScaleDep)(VARIANT_BOOL vb) PURE;
};

// The managed VPF layer's geodatabase feature dataset.
OX_DEFINE_IID(IOXManagedVpfLayer, "018C28D9-D935-4C7E-B58C-06ABCF8A8C25");
struct IOXManagedVpfLayer : public IUnknown {
  STDMETHOD(putref_FeatureDataset)(IFeatureDataset* pDataset) PURE;
};

// The coverages of a VPF layer's catalog: descriptions, which are shown, and
// rebuilding the layer tree from them.
OX_DEFINE_IID(IOXVpfCoverages, "4E7B4278-277E-4895-8F9B-B31E27EBE422");
struct IOXVpfCoverages : public IUnknown {
  STDMETHOD(get_CoverageCount)(LONG* plCount) PURE;
  STDMETHOD(get_Coverage)(LONG lIndex, BSTR* pbstrCoverage) PURE;
  STDMETHOD(get_ShowCoverage)(LONG lIndex, VARIANT_BOOL* pvbShow) PURE;
  STDMETHOD(put_ShowCoverage)(LONG lIndex, VARIANT_BOOL vbShow) PURE;
  STDMETHOD(RefreshCoverages)() PURE;
};

// OXGeoSymRenderer: the rendering profile, the renderer's settings, and the
// application extension.
OX_DEFINE_IID(IGSRenderingProfile, "BEBE53AF-8DE3-4C5F-BC4D-6026611CB9FC");
struct IGSRenderingProfile : public IUnknown {
  STDMETHOD(get_ProductID)(LONG* ProductID) PURE;
  STDMETHOD(put_ProductID)(LONG ProductID) PURE;
  STDMETHOD(get_ProductName)(BSTR* Name) PURE;
  STDMETHOD(put_CurrentSymbologyRule)(BSTR Name) PURE;
  STDMETHOD(get_ShallowDisplayMode)(VARIANT_BOOL* Mode) PURE;
  STDMETHOD(put_ShallowDisplayMode)(VARIANT_BOOL Mode) PURE;
  STDMETHOD(get_DisplaySelectionMode)(enumDisplaySelectionMode* Mode) PURE;
  STDMETHOD(put_DisplaySelectionMode)(enumDisplaySelectionMode Mode) PURE;
  STDMETHOD(get_ShipsSafetyDepthContour)(LONG* Depth) PURE;
  STDMETHOD(put_ShipsSafetyDepthContour)(LONG Depth) PURE;
  STDMETHOD(get_MarinerDepthContour)(LONG* Depth) PURE;
  STDMETHOD(put_MarinerDepthContour)(LONG Depth) PURE;
  STDMETHOD(get_MarinerSpecifiedShallowContour)(LONG* Depth) PURE;
  STDMETHOD(put_MarinerSpecifiedShallowContour)(LONG Depth) PURE;
  STDMETHOD(Reset)() PURE;
  // A VT_ARRAY | VT_I4 of the symbol levels the product's rules use; the caller owns it.
  STDMETHOD(get_LevelArray)(VARIANT* Levels) PURE;
  STDMETHOD(get_CurrentSymbologyRule)(BSTR* Name) PURE;
};

OX_DEFINE_IID(IGSGeoSymRenderer, "1927860F-8312-4B23-AA15-6FAD5E6CADFA");
struct IGSGeoSymRenderer : public IUnknown {
  STDMETHOD(get_RulesFilePath)(BSTR* Path) PURE;
  STDMETHOD(get_ProductID)(LONG* ProductID) PURE;
  STDMETHOD(put_ProductID)(LONG ProductID) PURE;
  STDMETHOD(get_SymbologyRules)(IPropertySet** Rules) PURE;
  STDMETHOD(get_SymbologyProducts)(BSTR SymbologyName, IPropertySet** Products) PURE;
  STDMETHOD(get_CurrentSymbologyRule)(BSTR* Name) PURE;
  STDMETHOD(put_CurrentSymbologyRule)(BSTR Name) PURE;
  STDMETHOD(get_ShallowDisplayMode)(VARIANT_BOOL* Mode) PURE;
  STDMETHOD(put_ShallowDisplayMode)(VARIANT_BOOL Mode) PURE;
  STDMETHOD(get_DisplaySelectionMode)(enumDisplaySelectionMode* Mode) PURE;
  STDMETHOD(put_DisplaySelectionMode)(enumDisplaySelectionMode Mode) PURE;
  STDMETHOD(get_ShipsSafetyDepthContour)(LONG* Depth) PURE;
  STDMETHOD(put_ShipsSafetyDepthContour)(LONG Depth) PURE;
  STDMETHOD(get_MarinerDepthContour)(LONG* Depth) PURE;
  STDMETHOD(put_MarinerDepthContour)(LONG Depth) PURE;
  STDMETHOD(get_MarinerSpecifiedShallowContour)(LONG* Depth) PURE;
  STDMETHOD(put_MarinerSpecifiedShallowContour)(LONG Depth) PURE;
  // Drops every cached symbol.
  STDMETHOD(Reset)() PURE;
};

// Dual: its dispatch side comes with the renderer.
OX_DEFINE_IID(IGSGeoSymRenderer2, "A383DA38-D6E0-4498-BA57-86D26C5663F3");
struct IGSGeoSymRenderer2 : public IDispatch {
  STDMETHOD(get_Profile)(IGSRenderingProfile** Profile) PURE;
  STDMETHOD(putref_Profile)(IGSRenderingProfile* Profile) PURE;
};

OX_DEFINE_IID(IGSGeoSymEnvironment, "53F3D1D4-CB84-49C7-8C26-796A0B972818");
struct IGSGeoSymEnvironment : public IUnknown {
  // Resets the GeoSym renderers of the map given at start-up.
  STDMETHOD(UpdateRenderers)() PURE;
};

OX_DEFINE_IID(IGSEnvironment, "147975B6-1490-4DB4-83C5-D6721096E1C5");
struct IGSEnvironment : public IUnknown {
  STDMETHOD(get_SymbologyRules)(IPropertySet** Rules) PURE;
  STDMETHOD(get_SymbologyProducts)(BSTR SymbologyName, IPropertySet** Products) PURE;
  STDMETHOD(get_RulesFilePath)(BSTR* Path) PURE;
};
