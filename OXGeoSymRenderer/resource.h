// Resource identifiers of the GeoSym renderer library.
#pragma once

#define IDR_GEOSYMRENDERER 102
#define IDR_GSGEOSYMENVIRONMENT 107
#define IDR_GSRENDERINGPROFILE 109
#define IDS_LEGEND_CLASS 105
#define IDB_LEGEND 205
