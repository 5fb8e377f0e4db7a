// Resource identifiers of the layer library.
#pragma once

// Default name of a VPF layer, and of its footprint layer.
#define IDS_VPF_LAYER_NAME 1
#define IDS_VPF_FOOTPRINT_NAME 2
// Default label of the raster layers' footprint renderers.
#define IDS_RASTER_WIREFRAME_DEFAULT_LABEL 3
// Default label of a footprint renderer.
#define IDS_WIREFRAME_DEFAULT_LABEL 4
// What follows the dataset column in a query that selects no dataset; SQL,
// so every resource module holds the same text.
#define IDS_NO_DATASETS_QUERY_TAIL 5

// Registry scripts of the five layer classes.
#define IDR_OXRASTERLAYER 1000
#define IDR_OXVECTORLAYER 1001
#define IDR_OXDTEDLAYER 1002
#define IDR_OXMANAGEDVPFLAYER 1004
#define IDR_OXREFERENCEDRPFLAYER 1103
