// RasterHelper: the layer forwarder with the raster-catalog interfaces of the
// same inner layer; the layer's name is the inner object's dataset name.
#pragma once

#include "LayerHelper.h"

class RasterHelper : public LayerHelper,
                     public IDataset,
                     public IGdbRasterCatalogLayer,
                     public IRasterCatalogDisplayProps {
 public:
  virtual ~RasterHelper() {}
  // One get_Name serves the layer interfaces and IDataset.
  OX_RASTER_HELPER_NAME(OX_LAYER_HELPER_FORWARD)
  OX_RASTER_HELPER_BODY(OX_LAYER_HELPER_FORWARD)

 protected:
  RasterHelper() {}
};
