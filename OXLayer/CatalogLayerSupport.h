// What the raster-catalog layers (an aggregated inner layer beside a
// footprint layer over the same catalog) share. These raise _com_error.
#pragma once

#include <atlbase.h>

#include <cstdint>

#include "OXLayerPtrs.h"

// A new identity text: a GUID without its braces.
CComBSTR NewLayerUid();
// Whether the core library's data manager takes pTable for a catalog of that kind.
bool IsCatalogOfKind(veskOXCatalogTypeEnum eKind, ITable* pTable);
// The raster catalog the inner layer shows: E_POINTER for an empty output,
// S_OK and nothing when the inner layer shows no feature class.
HRESULT InnerCatalog(IUnknown* pInner, IRasterCatalog** ppCatalog);
// The same for a layer, without an answer; nothing for an empty output or layer.
void CatalogOfLayer(ILayer* pLayer, IRasterCatalog** ppCatalog);
// Visibility to the footprint layer (its answer ignored), then to the inner
// layer, whose answer comes back; S_OK without an inner layer.
HRESULT PutVisibleOnBoth(IUnknown* pInner, IFeatureLayer* pFootprints, VARIANT_BOOL vbVisible);
// The spatial reference to the inner layer (its answer ignored), then to the
// footprint layer, whose answer comes back; either missing raises E_POINTER.
HRESULT PutSpatialReferenceOnBoth(IUnknown* pInner, IFeatureLayer* pFootprints, ISpatialReference* pReference);
// The inner layer's resampling; E_POINTER without an inner layer.
HRESULT InnerResamplingType(IUnknown* pInner, rstResamplingTypes* pType);
HRESULT PutInnerResamplingType(IUnknown* pInner, rstResamplingTypes eType);
// The rasters the inner layer shows in the envelope, mosaicked with eType
// (the layer framework's ClipRegion on the inner layer's catalog).
HRESULT ClipInnerCatalog(IUnknown* pInner, IEnvelope* pEnvelope, BSTR bsFolder, BSTR bsName, VARIANT_BOOL vbReproject,
                         IGeoDataset** ppGeodataset, rstResamplingTypes eType);

// The head of a layer's stream record: the version, then (into an object
// stream only) the inner and the footprint layer's own records. Every
// failure is passed on.
HRESULT SaveRecordHead(IStream* pStream, int32_t lVersion, IUnknown* pInner, IUnknown* pFootprints, BOOL fClearDirty);
// Reads it back: a version above lMaxVersion fails before anything else is read.
HRESULT LoadRecordHead(IStream* pStream, int32_t lMaxVersion, int32_t* plVersion, IUnknown* pInner,
                       IUnknown* pFootprints);
// Two 16-bit flags and a 32-bit mode, in that order.
HRESULT WriteFlagsAndMode(IStream* pStream, VARIANT_BOOL vbFirst, VARIANT_BOOL vbSecond, LONG lMode);
HRESULT ReadFlagsAndMode(IStream* pStream, VARIANT_BOOL* pvbFirst, VARIANT_BOOL* pvbSecond, LONG* plMode);
