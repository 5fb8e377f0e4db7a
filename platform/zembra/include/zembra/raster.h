// veskGeoDatabase, raster side: raster workspaces (folders of raster files read
// through GDAL), raster datasets and their bands, band statistics, the value a
// raster field of a raster catalog takes, and raster catalogs (tables whose
// rows each hold one raster and its footprint polygon).
//
// A raster catalog is an ordinary table of its workspace (ITable, IFeatureClass
// with the footprint as shape) that also answers IRasterCatalog; its rows answer
// IRasterCatalogItem. A raster field keeps the raster in the workspace (managed)
// or the path of the raster file (referenced), after the managed flag of the
// field's IRasterDef.
#pragma once

#include <zembra/geodatabase.h>

struct IRasterDataset;
struct IRasterBand;
struct IRasterStatistics;
struct IRasterStorageDef;
struct IRasterCatalog;
struct IRaster;

OX_DEFINE_IID(IRasterWorkspace, "1D7D5EAE-3DF2-4AFF-BC23-F05BC020B933");
struct IRasterWorkspace : public IUnknown {
  // Name of a raster file of the folder (with its extension); read only.
  STDMETHOD(OpenRasterDataset)(BSTR Name, IRasterDataset** dataset) PURE;
};

// Raster catalogs of a geodatabase workspace.
OX_DEFINE_IID(IRasterWorkspaceEx, "2E4B20A2-15A7-4A1C-B8F2-DE74B5BB4A4D");
struct IRasterWorkspaceEx : public IUnknown {
  // Fields must hold an OID field, a geometry field named ShapeFieldName and a
  // raster field named RasterFieldName.
  STDMETHOD(CreateRasterCatalog)
  (BSTR Name, IFields* Fields, BSTR ShapeFieldName, BSTR RasterFieldName, BSTR ConfigKeyword,
   IRasterCatalog** catalog) PURE;
  STDMETHOD(OpenRasterCatalog)(BSTR Name, IRasterCatalog** catalog) PURE;
  STDMETHOD(OpenRasterDataset)(BSTR Name, IRasterDataset** dataset) PURE;
};

// A raster dataset also answers IDataset, IGeoDataset and IRasterBandCollection.
OX_DEFINE_IID(IRasterDataset, "F4D5ED48-C806-4D92-A425-DB9DCA115340");
struct IRasterDataset : public IUnknown {
  // The full path of the raster file.
  STDMETHOD(get_CompleteName)(BSTR* CompleteName) PURE;
  // Short name of the file format ("DTED", "NITF", ...).
  STDMETHOD(get_Format)(BSTR* Format) PURE;
  // A new raster over the whole dataset (all bands, nearest neighbour).
  STDMETHOD(CreateDefaultRaster)(IRaster** Raster) PURE;
};

OX_DEFINE_IID(IRasterBandCollection, "9E5B4384-39BF-4941-9263-0E94EB2B7CB4");
struct IRasterBandCollection : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(Item)(LONG Index, IRasterBand** band) PURE;
};

// A band also answers IDataset (type veskDTRasterBand).
OX_DEFINE_IID(IRasterBand, "7B8B8CF4-00EA-482E-9FA1-4E9A0FD12BFF");
struct IRasterBand : public IUnknown {
  STDMETHOD(HasStatistics)(VARIANT_BOOL* hasStatistics) PURE;
  // Fails with VESK_E_GDB_NO_STATISTICS when the band has none yet.
  STDMETHOD(get_Statistics)(IRasterStatistics** Statistics) PURE;
  STDMETHOD(get_Width)(LONG* Width) PURE;
  STDMETHOD(get_Height)(LONG* Height) PURE;
  STDMETHOD(get_NoDataValue)(VARIANT* NoDataValue) PURE;  // VT_EMPTY when the band has none
  // Whether the band carries a colour table (an index of colours).
  STDMETHOD(HasColormap)(VARIANT_BOOL* HasColormap) PURE;
};

// Statistics of one band. A RasterStatistics object made by a client is given
// its band first; Recalculate computes over every SkipFactorX-th column of every
// SkipFactorY-th row, leaving out the band's no-data value and the ignored
// value, and keeps the result with the band.
OX_DEFINE_IID(IRasterStatistics, "1C4037C6-BCE2-45B9-8EAB-A01FE6AB5770");
struct IRasterStatistics : public IUnknown {
  STDMETHOD(get_Band)(IRasterBand** Band) PURE;
  STDMETHOD(putref_Band)(IRasterBand* Band) PURE;
  STDMETHOD(get_SkipFactorX)(LONG* SkipFactorX) PURE;
  STDMETHOD(put_SkipFactorX)(LONG SkipFactorX) PURE;
  STDMETHOD(get_SkipFactorY)(LONG* SkipFactorY) PURE;
  STDMETHOD(put_SkipFactorY)(LONG SkipFactorY) PURE;
  // VT_EMPTY: no value is ignored; otherwise a number.
  STDMETHOD(get_IgnoredValue)(VARIANT* IgnoredValue) PURE;
  STDMETHOD(put_IgnoredValue)(VARIANT IgnoredValue) PURE;
  STDMETHOD(Recalculate)() PURE;
  STDMETHOD(get_IsValid)(VARIANT_BOOL* IsValid) PURE;
  STDMETHOD(get_Minimum)(double* Minimum) PURE;
  STDMETHOD(get_Maximum)(double* Maximum) PURE;
  STDMETHOD(get_Mean)(double* Mean) PURE;
  STDMETHOD(get_StandardDeviation)(double* StandardDeviation) PURE;
};

// How a managed raster is kept. Compression types: 0 none, 1 lossless;
// resampling of pyramids: 0 nearest neighbour, 1 bilinear, 2 cubic;
// pyramid level: -1 every level down to one tile, 0 none, n levels.
OX_DEFINE_IID(IRasterStorageDef, "2528FFC8-5D7F-4778-81A3-F2F032D7AD67");
struct IRasterStorageDef : public IUnknown {
  STDMETHOD(put_TileWidth)(LONG TileWidth) PURE;
  STDMETHOD(get_TileWidth)(LONG* TileWidth) PURE;
  STDMETHOD(put_TileHeight)(LONG TileHeight) PURE;
  STDMETHOD(get_TileHeight)(LONG* TileHeight) PURE;
  STDMETHOD(put_PyramidResampleType)(LONG ResampleType) PURE;
  STDMETHOD(get_PyramidResampleType)(LONG* ResampleType) PURE;
  STDMETHOD(put_PyramidLevel)(LONG PyramidLevel) PURE;
  STDMETHOD(get_PyramidLevel)(LONG* PyramidLevel) PURE;
  STDMETHOD(put_CompressionType)(LONG CompressionType) PURE;
  STDMETHOD(get_CompressionType)(LONG* CompressionType) PURE;
  STDMETHOD(put_CompressionQuality)(LONG CompressionQuality) PURE;
  STDMETHOD(get_CompressionQuality)(LONG* CompressionQuality) PURE;
};

// What a raster field of a catalog row is set to (as a VT_UNKNOWN or
// VT_DISPATCH variant): the raster dataset and how to store it.
OX_DEFINE_IID(IRasterValue, "F4A5DC02-0B22-4286-BBAB-989C2B8B4CD0");
struct IRasterValue : public IUnknown {
  STDMETHOD(get_RasterDataset)(IRasterDataset** RasterDataset) PURE;
  STDMETHOD(putref_RasterDataset)(IRasterDataset* RasterDataset) PURE;
  STDMETHOD(get_RasterStorageDef)(IRasterStorageDef** RasterStorageDef) PURE;
  STDMETHOD(putref_RasterStorageDef)(IRasterStorageDef* RasterStorageDef) PURE;
};

OX_DEFINE_IID(IRasterCatalog, "5DFAF25A-DA1B-45E2-8ABA-F1B153080884");
struct IRasterCatalog : public IUnknown {
  STDMETHOD(get_RasterFieldIndex)(LONG* Index) PURE;
  STDMETHOD(get_RasterFieldName)(BSTR* Name) PURE;
  STDMETHOD(get_ShapeFieldName)(BSTR* Name) PURE;
};

OX_DEFINE_IID(IRasterCatalogItem, "6BA76D10-8E19-4B8C-9605-7214314A3CF3");
struct IRasterCatalogItem : public IUnknown {
  // The row's raster; fails with VESK_E_GDB_NO_RASTER when the row holds none.
  STDMETHOD(get_RasterDataset)(IRasterDataset** RasterDataset) PURE;
  STDMETHOD(get_Footprint)(IGeometry** Footprint) PURE;
};

// Answered by the name object of a raster catalog (with IName, IDatasetName).
OX_DEFINE_IID(IRasterCatalogName, "E0849422-B9C8-4C70-8504-844787F434A0");
struct IRasterCatalogName : public IUnknown {
  STDMETHOD(get_RasterFieldName)(BSTR* Name) PURE;
};

#define VESK_E_GDB_NO_STATISTICS _HRESULT_TYPEDEF_(0x80040440L)
#define VESK_E_GDB_NO_RASTER _HRESULT_TYPEDEF_(0x80040441L)
#define VESK_E_GDB_NOT_A_RASTER _HRESULT_TYPEDEF_(0x80040442L)
#define VESK_E_GDB_DAMAGED_TABLE _HRESULT_TYPEDEF_(0x80040443L)

// Classes (the factories' CLSIDs are declared in geodatabase.h).
OX_DEFINE_CLSID(RasterStatistics, "1926382F-2E2B-4CBA-83C3-7385106BE7D7");  // IRasterStatistics
OX_DEFINE_CLSID(RasterValue, "6DBA148B-EFC9-4257-9EBC-9F286F329273");       // IRasterValue
OX_DEFINE_CLSID(RasterStorageDef, "04F35DA1-0D6F-40EB-9624-A4EAB4912CD1");  // IRasterStorageDef
// IWorkspaceFactory of enterprise workspaces on PostgreSQL/PostGIS (workspace
// type veskRemoteDatabaseWorkspace); ProgID veskDataSourcesGDB.PostgresWorkspaceFactory.
OX_DEFINE_CLSID(PostgresWorkspaceFactory, "513D3E2E-A188-40F4-AE87-5111B89D3D6F");

// ---------------------------------------------------------------------------
// Rasters: views of raster data with their own settings (resampling, and for
// a mosaic its reference and extent), mosaics of several rasters and saving.

enum rstResamplingTypes : int32_t;

OX_DEFINE_IID(IRaster, "12D26F5F-93D3-4268-BC46-840848F42203");
struct IRaster : public IUnknown {
  // How the raster is resampled when read at another cell size or warped.
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* Type) PURE;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes Type) PURE;
};

// Reference, extent and size of a raster. On a mosaic the reference and the
// extent can be set: the saved result is warped into them.
OX_DEFINE_IID(IRasterProps, "00F7DFD0-BA5A-42C2-8ADF-AE215413852D");
struct IRasterProps : public IUnknown {
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(put_SpatialReference)(ISpatialReference* SpatialReference) PURE;
  STDMETHOD(get_Extent)(IEnvelope** Extent) PURE;
  STDMETHOD(put_Extent)(IEnvelope* Extent) PURE;
  STDMETHOD(get_Width)(LONG* Width) PURE;
  STDMETHOD(get_Height)(LONG* Height) PURE;
};

OX_DEFINE_IID(IRasterCollection, "BEB2B09E-DCD9-45E7-9081-BF182D43D9B1");
struct IRasterCollection : public IUnknown {
  STDMETHOD(get_RasterCount)(LONG* Count) PURE;
  STDMETHOD(get_Raster)(LONG Index, IRaster** Raster) PURE;
  STDMETHOD(Append)(IRaster* Raster) PURE;
};

// A mosaic takes its rasters from those appended, or from the rows of a raster
// catalog that meet the where clause.
OX_DEFINE_IID(IMosaicRaster, "9437243A-717C-4E49-AD38-55E3B5DD7D8C");
struct IMosaicRaster : public IUnknown {
  STDMETHOD(get_RasterCatalog)(IRasterCatalog** Catalog) PURE;
  STDMETHOD(putref_RasterCatalog)(IRasterCatalog* Catalog) PURE;
  STDMETHOD(get_WhereClause)(BSTR* WhereClause) PURE;
  STDMETHOD(put_WhereClause)(BSTR WhereClause) PURE;
};

// Writes a raster as a new dataset of a raster folder. Formats: "TIFF", and
// "GRID", which this system writes as a GeoTIFF file of the name given.
OX_DEFINE_IID(ISaveAs, "B75A0580-6C5B-495B-B74E-9A3C74B12E54");
struct ISaveAs : public IUnknown {
  STDMETHOD(SaveAs)(BSTR Name, IWorkspace* Workspace, BSTR Format, IDataset** Dataset) PURE;
  STDMETHOD(CanSaveAs)(BSTR Format, VARIANT_BOOL* CanSave) PURE;
};

// The colours of a colour-mapped raster as three bands (red, green, blue).
OX_DEFINE_IID(IRasterColormapToRGBConversion, "91750462-FE5F-4ADF-8125-A0C7838F744F");
struct IRasterColormapToRGBConversion : public IUnknown {
  STDMETHOD(Convert)(IRasterDataset* Dataset, IRaster** RGBRaster) PURE;
};

// Where the data of a raster dataset or raster can be read with GDAL while
// the object lives (a file, or a virtual file the object keeps).
OX_DEFINE_IID(IRasterReadPath, "8E86E6B8-E659-435E-BC51-CD6F06B6D13C");
struct IRasterReadPath : public IUnknown {
  STDMETHOD(get_ReadPath)(BSTR* Path) PURE;
};

OX_DEFINE_CLSID(MosaicRaster,
                "6B08F079-516D-497E-BF6A-AE2461CA3DA7");  // IMosaicRaster, IRasterCollection, IRasterProps, ISaveAs
OX_DEFINE_CLSID(RasterColormapToRGBConverter,
                "9311B829-5E14-413C-8DDE-ABB87F1B1190");  // IRasterColormapToRGBConversion

#if __has_include(<comdef.h>)
#include <comdef.h>
#define OX_RASTER_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_RASTER_PTR(IRasterWorkspace);
OX_RASTER_PTR(IRasterWorkspaceEx);
OX_RASTER_PTR(IRasterDataset);
OX_RASTER_PTR(IRasterBandCollection);
OX_RASTER_PTR(IRasterBand);
OX_RASTER_PTR(IRasterStatistics);
OX_RASTER_PTR(IRasterStorageDef);
OX_RASTER_PTR(IRasterValue);
OX_RASTER_PTR(IRasterCatalog);
OX_RASTER_PTR(IRasterCatalogItem);
OX_RASTER_PTR(IRasterCatalogName);
OX_RASTER_PTR(IRaster);
OX_RASTER_PTR(IRasterProps);
OX_RASTER_PTR(IRasterCollection);
OX_RASTER_PTR(IMosaicRaster);
OX_RASTER_PTR(ISaveAs);
OX_RASTER_PTR(IRasterColormapToRGBConversion);
#undef OX_RASTER_PTR
#endif
