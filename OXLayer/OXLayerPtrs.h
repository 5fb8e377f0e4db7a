// Generated smart pointers of the platform interfaces the layer library uses,
// and the query rule its plain classes follow.
#pragma once

#include <comdef.h>

#include <Halvorn.h>
#include <zembra/carto.h>
#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#define OX_LAYER_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_LAYER_PTR(IColor);
OX_LAYER_PTR(IRgbColor);
OX_LAYER_PTR(IColorRamp);
OX_LAYER_PTR(IRandomColorRamp);
OX_LAYER_PTR(ISymbol);
OX_LAYER_PTR(ILineSymbol);
OX_LAYER_PTR(ISimpleLineSymbol);
OX_LAYER_PTR(IFillSymbol);
OX_LAYER_PTR(ISimpleFillSymbol);
OX_LAYER_PTR(IFeatureRenderer);
OX_LAYER_PTR(IUniqueValueRenderer);
OX_LAYER_PTR(IGlobeDisplay);
OX_LAYER_PTR(IGeoFeatureLayer);
OX_LAYER_PTR(IFeatureLayer2);
OX_LAYER_PTR(IFeatureLayerDefinition);
OX_LAYER_PTR(IGdbRasterCatalogLayer);
OX_LAYER_PTR(IRasterCatalogDisplayProps);
OX_LAYER_PTR(IOXDatasets);
OX_LAYER_PTR(IWireframeDisplayProps);
OX_LAYER_PTR(IDisplay);
OX_LAYER_PTR(IDisplayTransformation);
OX_LAYER_PTR(ILayer2);
OX_LAYER_PTR(ILayerFields);
#undef OX_LAYER_PTR

// Asks punk for I. A missing interface leaves the result empty; any other
// failure raises the query's HRESULT, as the generated pointers do.
template <class I>
_com_ptr_t<_com_IIID<I, &__uuidof(I)>> OXQuery(IUnknown* punk) {
  _com_ptr_t<_com_IIID<I, &__uuidof(I)>> ip;
  if (punk == nullptr) return ip;
  const HRESULT hr = punk->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&ip));
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  return ip;
}

// OXQuery, raising E_POINTER when the interface is missing.
template <class I>
_com_ptr_t<_com_IIID<I, &__uuidof(I)>> OXRequire(IUnknown* punk) {
  auto ip = OXQuery<I>(punk);
  if (ip == nullptr) _com_issue_error(E_POINTER);
  return ip;
}

// Creates a platform object by class identifier and asks it for I; a failed
// creation raises its HRESULT.
template <class I>
_com_ptr_t<_com_IIID<I, &__uuidof(I)>> OXCreate(const CLSID& clsid) {
  IUnknownPtr ipUnk;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&ipUnk));
  if (FAILED(hr)) _com_issue_error(hr);
  return OXRequire<I>(ipUnk);
}
