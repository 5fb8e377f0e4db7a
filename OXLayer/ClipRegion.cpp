// Clip regions: the catalog rasters a layer shows inside an envelope, joined
// into one mosaic and saved as a "GRID" dataset, optionally in an azimuthal
// equidistant system centred on the envelope.
#include "LayerHelper.h"

namespace {

// World azimuthal equidistant, the platform's predefined projected system.
constexpr LONG c_nWorldAzimuthalEquidistant = 54032;

HRESULT SaveMosaic(IMosaicRasterPtr ipMosaic, BSTR bsName, IWorkspace* pWorkspace, IGeoDataset** ppGeodataset) {
  ISaveAsPtr ipSaveAs = OXRequire<ISaveAs>(ipMosaic);
  IDatasetPtr ipSaved;
  const HRESULT hr = ipSaveAs->SaveAs(bsName, pWorkspace, CComBSTR(L"GRID"), &ipSaved);
  // On failure the output keeps the null that both clip functions stored in it beforehand.
  if (FAILED(hr)) return hr;
  IGeoDatasetPtr ipGeoDataset = OXRequire<IGeoDataset>(ipSaved);
  // QueryInterface adds a reference for the caller, who must release it; the local pointers give
  // up their own on return.
  return ipGeoDataset->QueryInterface(__uuidof(IGeoDataset), reinterpret_cast<void**>(ppGeodataset));
}

// The envelope's centre, in its own system.
IPointPtr CentreOf(IAreaPtr ipArea) {
  // QueryCentroid fills a point that already exists, so one has to be created first.
  IPointPtr ipCentre = OXCreate<IPoint>(CLSID_Point);
  ipArea->QueryCentroid(ipCentre);
  return ipCentre;
}

}  // namespace

ISpatialReferencePtr CreateAZEDProj(IPoint* pPoint) {
  ISpatialReferenceFactory2Ptr ipFactory = OXCreate<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  IProjectedCoordinateSystemPtr ipSystem;
  // The predefined system serves as a template; only its central meridian and latitude of origin
  // are replaced below.
  ipFactory->CreateProjectedCoordinateSystem(c_nWorldAzimuthalEquidistant, &ipSystem);
  IProjectedCoordinateSystem2Ptr ipSystem2 = OXRequire<IProjectedCoordinateSystem2>(ipSystem);

  // The centre must be in degrees: a point of a projected system is taken
  // into that system's geographic one first.
  IPointPtr ipCentre(pPoint);
  ISpatialReferencePtr ipPointSystem;
  ipCentre->get_SpatialReference(&ipPointSystem);
  IProjectedCoordinateSystemPtr ipProjected = OXQuery<IProjectedCoordinateSystem>(ipPointSystem);
  // A point in a geographic system, or one without any system, skips this block, and its
  // coordinates are taken as degrees as they stand.
  if (ipProjected != nullptr) {
    IGeographicCoordinateSystemPtr ipGeographic;
    ipProjected->get_GeographicCoordinateSystem(&ipGeographic);
    IClonePtr ipCopy;
    // Project changes a point in place. Working on a clone keeps the caller's point in its own
    // system.
    OXRequire<IClone>(ipCentre)->Clone(&ipCopy);
    ipCentre = OXRequire<IPoint>(ipCopy);
    const HRESULT hr = ipCentre->Project(OXRequire<ISpatialReference>(ipGeographic));
    if (FAILED(hr)) _com_issue_error(hr);
  }
  double dX = 0, dY = 0;
  ipCentre->get_X(&dX);
  ipCentre->get_Y(&dY);
  // X is the longitude and Y the latitude: a centre at 10 east, 50 north gives central meridian 10
  // and latitude of origin 50. Distances measured from that centre are then true, which is the
  // property of this projection.
  ipSystem2->put_CentralMeridian(VARIANT_TRUE, dX);
  ipSystem2->put_LatitudeOfOrigin(dY);
  return OXQuery<ISpatialReference>(ipSystem2);
}

HRESULT ClipRegion(IEnvelope* pClipExtent, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                   IRasterCatalogPtr /*ipInputCatalog*/, ILayer* ipInputLayer, IGeoDataset** ppGeodataset,
                   rstResamplingTypes rst) {
  if (ppGeodataset == nullptr) return E_POINTER;
  *ppGeodataset = nullptr;

  IWorkspaceFactoryPtr ipFactory = OXCreate<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
  IWorkspacePtr ipWorkspace;
  // Any failure to open the folder is reported as E_INVALIDARG; the workspace factory's own code
  // is not passed on.
  if (FAILED(ipFactory->OpenFromFile(bsFolder, 0, &ipWorkspace)) || ipWorkspace == nullptr) return E_INVALIDARG;
  IAreaPtr ipArea = OXQuery<IArea>(pClipExtent);
  if (ipArea == nullptr) return E_INVALIDARG;
  // The centre is taken now because the envelope itself is projected further down, and
  // CreateAZEDProj needs the point with its original system.
  IPointPtr ipCentre = CentreOf(ipArea);

  IMosaicRasterPtr ipMosaic = OXCreate<IMosaicRaster>(CLSID_MosaicRaster);
  // This is a second interface of the same mosaic object, so rasters appended to the collection
  // become part of ipMosaic.
  IRasterCollectionPtr ipCollection = OXRequire<IRasterCollection>(ipMosaic);

  IFeatureLayerPtr ipFeatureLayer = OXRequire<IFeatureLayer>(ipInputLayer);
  IFeatureClassPtr ipFeatureClass;
  ipFeatureLayer->get_FeatureClass(&ipFeatureClass);
  IGeoDatasetPtr ipCatalogDataset = OXRequire<IGeoDataset>(ipFeatureClass);
  ISpatialReferencePtr ipCatalogSystem;
  ipCatalogDataset->get_SpatialReference(&ipCatalogSystem);

  ISpatialFilterPtr ipFilter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
  ipFilter->putref_Geometry(OXRequire<IGeometry>(pClipExtent));
  ipFilter->put_SpatialRel(veskSpatialRelIntersects);
  CComBSTR bsShapeFieldName;
  ipFeatureClass->get_ShapeFieldName(&bsShapeFieldName);
  ISpatialReferencePtr ipExtentSystem;
  pClipExtent->get_SpatialReference(&ipExtentSystem);
  // The found shapes are asked for in the envelope's system, which may differ from the catalog's.
  ipFilter->putref_OutputSpatialReference(bsShapeFieldName, ipExtentSystem);

  IGeoFeatureLayerPtr ipDisplayLayer = OXRequire<IGeoFeatureLayer>(ipInputLayer);
  IFeatureCursorPtr ipCursor;
  // The search goes through the layer, not its feature class, so that the mosaic holds what the
  // layer shows.
  ipDisplayLayer->SearchDisplayFeatures(OXRequire<IQueryFilter>(ipFilter), VARIANT_FALSE, &ipCursor);

  IRasterColormapToRGBConversionPtr ipConverter =
      OXCreate<IRasterColormapToRGBConversion>(CLSID_RasterColormapToRGBConverter);
  IFeaturePtr ipFeature;
  // A missing cursor is treated like an empty result: the loop is skipped and the mosaic goes on
  // to be saved without rasters.
  while (ipCursor != nullptr && ipCursor->NextFeature(&ipFeature) == S_OK) {
    IRasterCatalogItemPtr ipItem = OXRequire<IRasterCatalogItem>(ipFeature);
    IRasterDatasetPtr ipDataset;
    ipItem->get_RasterDataset(&ipDataset);
    // An item without a raster dataset is left out, and the rest are still joined.
    if (ipDataset == nullptr) continue;

    IRasterBandCollectionPtr ipBands = OXRequire<IRasterBandCollection>(ipDataset);
    IRasterBandPtr ipBand;
    // The first band alone decides whether the whole dataset is treated as colormapped.
    ipBands->Item(0, &ipBand);
    VARIANT_BOOL vbHasColormap = VARIANT_FALSE;
    OXRequire<IRasterBand>(ipBand)->HasColormap(&vbHasColormap);

    IRasterPtr ipRaster;
    // Colormapped pixels are indexes into a raster's own table, so the same index can mean
    // different colours in two rasters. They also can't be blended: the average of indexes 10 and
    // 20 is 15, which may be an unrelated colour. Conversion to RGB comes before resampling and
    // joining for that reason.
    if (vbHasColormap == VARIANT_TRUE)
      ipConverter->Convert(ipDataset, &ipRaster);
    else
      ipDataset->CreateDefaultRaster(&ipRaster);
    // Resampling is set on each raster before it joins the collection.
    OXRequire<IRaster>(ipRaster)->put_ResamplingType(rst);
    ipCollection->Append(ipRaster);
  }

  ISpatialReferencePtr ipOutputSystem = vbReproject == VARIANT_TRUE ? CreateAZEDProj(ipCentre) : ipCatalogSystem;
  // This projects the caller's envelope in place, so it comes back in the output system. A caller
  // who still needs the original coordinates must pass a copy.
  OXRequire<IGeometry>(pClipExtent)->Project(ipOutputSystem);

  IRasterPropsPtr ipProps = OXRequire<IRasterProps>(ipMosaic);
  // System and extent go together: the envelope was projected first so that its numbers fit the
  // system set here.
  ipProps->put_SpatialReference(ipOutputSystem);
  ipProps->put_Extent(pClipExtent);
  return SaveMosaic(ipMosaic, bsName, ipWorkspace, ppGeodataset);
}

HRESULT ClipRegion2(IEnvelope* pEnvelope, IWorkspace* pWS, BSTR bsName, VARIANT_BOOL vbReproject,
                    IRasterCatalogPtr ipInputCatalog, ILayer* ipInputLayer, IGeoDataset** ppGeodataset) {
  if (ppGeodataset == nullptr) return E_POINTER;
  *ppGeodataset = nullptr;
  if (pWS == nullptr) return E_INVALIDARG;
  IAreaPtr ipArea = OXQuery<IArea>(pEnvelope);
  if (ipArea == nullptr) return E_INVALIDARG;
  IPointPtr ipCentre = CentreOf(ipArea);

  IMosaicRasterPtr ipMosaic = OXCreate<IMosaicRaster>(CLSID_MosaicRaster);
  // Unlike ClipRegion, the mosaic takes the whole catalog and picks the rasters itself through the
  // where clause. There is no loop over items here, hence no colormap conversion and no choice of
  // resampling.
  ipMosaic->putref_RasterCatalog(ipInputCatalog);
  IFeatureLayerDefinitionPtr ipDefinition = OXRequire<IFeatureLayerDefinition>(ipInputLayer);
  CComBSTR bsExpression;
  ipDefinition->get_DefinitionExpression(&bsExpression);
  // The layer's definition expression limits the mosaic to the rasters that pass the layer's own
  // filter.
  ipMosaic->put_WhereClause(bsExpression);

  ISpatialReferencePtr ipOutputSystem;
  if (vbReproject == VARIANT_TRUE) {
    // The centre was computed before any projection of the envelope, so it still carries the
    // system CreateAZEDProj reads.
    ipOutputSystem = CreateAZEDProj(ipCentre);
  } else {
    OXRequire<IGeoDataset>(ipInputCatalog)->get_SpatialReference(&ipOutputSystem);
  }
  IRasterPropsPtr ipProps = OXRequire<IRasterProps>(ipMosaic);
  ipProps->put_SpatialReference(ipOutputSystem);

  ISpatialReferencePtr ipEnvelopeSystem;
  pEnvelope->get_SpatialReference(&ipEnvelopeSystem);
  // An envelope without a system cannot be projected, so its coordinates are used as if they were
  // already in the output system.
  if (ipEnvelopeSystem != nullptr) {
    VARIANT_BOOL vbEqual = VARIANT_FALSE;
    IClonePtr ipOutputClone = OXQuery<IClone>(ipOutputSystem);
    OXRequire<IClone>(ipEnvelopeSystem)->IsEqual(ipOutputClone, &vbEqual);
    // Equal systems skip the projection. Otherwise the caller's envelope is changed in place, as
    // in ClipRegion.
    if (vbEqual != VARIANT_TRUE) OXRequire<IGeometry>(pEnvelope)->Project(ipOutputSystem);
  }
  // The extent is set last, once the envelope's coordinates are in the mosaic's system.
  ipProps->put_Extent(pEnvelope);
  return SaveMosaic(ipMosaic, bsName, pWS, ppGeodataset);
}
