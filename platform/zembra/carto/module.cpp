// veskCarto module: object map and entry points.
#include "colors.h"
#include "display.h"
#include "elements.h"
#include "fieldinfo.h"
#include "featurelayer.h"
#include "groups.h"
#include "rastercatalog.h"
#include "rasterlayer.h"
#include "renderers.h"
#include "standalonetable.h"
#include "style.h"
#include "symbols.h"
#include "text.h"

// Makes this module's classes creatable from outside by tying class IDs to the C++ classes that
// implement them. ATL reaches the one global instance below by its name _Module. The object map
// lists the classes, and the entry point macro at the end takes that map together with the type
// library ID. A creation request by class ID is answered from the map, so code in this module that
// calls CoCreateInstance on its own classes depends on it too.
CComModule _Module;

// A class needs its line here before CoCreateInstance can find it in this module. The raster
// catalog layer, for one, creates CLSID_FeatureLayer for its footprints and
// CLSID_AlgorithmicColorRamp for its default renderer, so those entries must stay with it.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Display, CoDisplay)
OBJECT_ENTRY(CLSID_DisplayTransformation, CoDisplayTransformation)
OBJECT_ENTRY(CLSID_RgbColor, CoRgbColor)
OBJECT_ENTRY(CLSID_RandomColorRamp, CoRandomColorRamp)
OBJECT_ENTRY(CLSID_AlgorithmicColorRamp, CoAlgorithmicColorRamp)
OBJECT_ENTRY(CLSID_MultiPartColorRamp, CoMultiPartColorRamp)
OBJECT_ENTRY(CLSID_SimpleMarkerSymbol, CoSimpleMarkerSymbol)
OBJECT_ENTRY(CLSID_SimpleLineSymbol, CoSimpleLineSymbol)
OBJECT_ENTRY(CLSID_SimpleFillSymbol, CoSimpleFillSymbol)
OBJECT_ENTRY(CLSID_PictureFillSymbol, CoPictureFillSymbol)
OBJECT_ENTRY(CLSID_MultiLayerMarkerSymbol, CoMultiLayerMarkerSymbol)
OBJECT_ENTRY(CLSID_MultiLayerLineSymbol, CoMultiLayerLineSymbol)
OBJECT_ENTRY(CLSID_MultiLayerFillSymbol, CoMultiLayerFillSymbol)
OBJECT_ENTRY(CLSID_TextSymbol, CoTextSymbol)
OBJECT_ENTRY(CLSID_StdFont, CoStdFont)
OBJECT_ENTRY(CLSID_FeatureIDSet, CoFeatureIDSet)
OBJECT_ENTRY(CLSID_SimpleRenderer, CoSimpleRenderer)
OBJECT_ENTRY(CLSID_UniqueValueRenderer, CoUniqueValueRenderer)
OBJECT_ENTRY(CLSID_LegendGroup, CoLegendGroup)
OBJECT_ENTRY(CLSID_LegendClass, CoLegendClass)
OBJECT_ENTRY(CLSID_ServerStyleGallery, CoServerStyleGallery)
OBJECT_ENTRY(CLSID_ServerStyleGalleryItem, CoStyleGalleryItem)
OBJECT_ENTRY(CLSID_PolygonElement, CoPolygonElement)
OBJECT_ENTRY(CLSID_LineElement, CoLineElement)
OBJECT_ENTRY(CLSID_FeatureLayer, CoFeatureLayer)
OBJECT_ENTRY(CLSID_GroupLayer, CoGroupLayer)
OBJECT_ENTRY(CLSID_Map, CoMap)
OBJECT_ENTRY(CLSID_RasterLayer, CoRasterLayer)
OBJECT_ENTRY(CLSID_GdbRasterCatalogLayer, CoGdbRasterCatalogLayer)
OBJECT_ENTRY(CLSID_RasterStretchColorRampRenderer, CoRasterStretchColorRampRenderer)
OBJECT_ENTRY(CLSID_RasterRGBRenderer, CoRasterRGBRenderer)
OBJECT_ENTRY(CLSID_RasterColormapRenderer, CoRasterColormapRenderer)
OBJECT_ENTRY(CLSID_StandaloneTable, CoStandaloneTable)
OBJECT_ENTRY(CLSID_NumericFormat, CoNumericFormat)
OBJECT_ENTRY(CLSID_RasterCatalogLayerDefaults, CoRasterCatalogLayerDefaults)
END_OBJECT_MAP()

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap, &LIBID_veskCarto)
