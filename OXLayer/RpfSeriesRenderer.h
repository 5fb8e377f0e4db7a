// The footprint renderer of the RPF layers: frame outlines coloured by data series.
#pragma once

#include "OXLayerPtrs.h"

// A unique-value renderer on "SERIES" with a hollow fill outlined (width 1)
// in each series' colour, for every series of the RPF table whether the
// catalog holds it or not; other values get the grey default of width 2.
// Raises _com_error.
IFeatureRendererPtr MakeRpfSeriesRenderer();
