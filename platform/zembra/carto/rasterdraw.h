// Drawing rasters on the display: the renderers' settings and the painter
// that reads the window in view with GDAL and colours it.
#pragma once

#include "cartoimpl.h"

namespace vcarto {

enum class RasterKind { Stretch, RGB, Colormap };

// What a renderer hands the painter.
struct RasterStyle {
  RasterKind kind = RasterKind::Stretch;
  std::string renderer;  // the name the record gives
  rstResamplingTypes resampling = RSP_NearestNeighbor;
  LONG band = 0;
  // Stretch
  LONG stretchType = 5;
  LONG statsType = 1;
  bool useCustom = false;
  double customMin = 0, customMax = 0;
  std::vector<LONG> colors;  // the ramp, first colour for the lowest value
  std::wstring scheme;
};

// Draws a raster dataset or raster (anything answering IRasterReadPath) on the
// display: S_FALSE when no part of it is in view.
HRESULT DrawRaster(IDisplay* display, IUnknown* raster, const RasterStyle& style);

// The colours of a ramp, built when the ramp has not built them yet; empty
// for no ramp.
std::vector<LONG> BuiltRampColors(IColorRamp* ramp);

const char* ResamplingName(rstResamplingTypes t);

}  // namespace vcarto

// Raster renderers of this library answer this interface to the layers.
OX_DEFINE_IID(ICartoRasterRendererImpl, "D8EBD725-341F-4C1D-B105-173E21050B86");
struct ICartoRasterRendererImpl : public IUnknown {
  virtual HRESULT Style(vcarto::RasterStyle* style) = 0;
  // Whether the renderer suits a dataset of this many bands, with or without a colour table.
  virtual bool Suits(LONG bands, bool colormap) = 0;
  // The settings as stream data (the layers keep their renderers so).
  virtual HRESULT SaveSettings(IStream* s) = 0;
  virtual HRESULT LoadSettings(IStream* s) = 0;
};
