// Owners of GDAL's C handles: whatever this server gets from GDAL is freed by
// its owner on every path, early returns included.
#pragma once

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <memory>
#include <string>
#include <type_traits>

namespace gdb {

template <auto Free>
struct GdalDeleter {
  template <class P>
  void operator()(P p) const {
    if (p) Free(p);
  }
};

template <class Handle, auto Free>
using GdalOwner = std::unique_ptr<std::remove_pointer_t<Handle>, GdalDeleter<Free>>;

using DatasetPtr = GdalOwner<GDALDatasetH, &GDALClose>;
using FeaturePtr = GdalOwner<OGRFeatureH, &OGR_F_Destroy>;
using GeometryPtr = GdalOwner<OGRGeometryH, &OGR_G_DestroyGeometry>;
using SrsPtr = GdalOwner<OGRSpatialReferenceH, &OSRRelease>;
using TransformPtr = GdalOwner<OGRCoordinateTransformationH, &OCTDestroyCoordinateTransformation>;
using GroupPtr = GdalOwner<GDALGroupH, &GDALGroupRelease>;
using XmlPtr = GdalOwner<CPLXMLNode*, &CPLDestroyXMLNode>;
using StringListPtr = GdalOwner<char**, &CSLDestroy>;
using CplTextPtr = GdalOwner<char*, &VSIFree>;

// Text GDAL allocated, copied out and freed ("" for null).
inline std::string TakeText(char* text) {
  CplTextPtr owner(text);
  return text ? std::string(text) : std::string();
}

// A result set of ExecuteSQL, handed back to its dataset.
struct ResultSetDeleter {
  GDALDatasetH ds;
  void operator()(std::remove_pointer_t<OGRLayerH>* layer) const {
    if (layer) GDALDatasetReleaseResultSet(ds, layer);
  }
};
using ResultSetPtr = std::unique_ptr<std::remove_pointer_t<OGRLayerH>, ResultSetDeleter>;

}  // namespace gdb
