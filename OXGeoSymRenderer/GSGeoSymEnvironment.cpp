/*
 * Resets the GeoSym renderers of the host's map on request and answers symbology queries from the
 * shared rules store. Startup keeps the application object and the COM context of its thread,
 * UpdateRenderers needs both to reach the map, and Shutdown drops them. One mutex protects these
 * two pointers, while the rules store has its own guard. The only persisted state is a version
 * number.
 */
#include "GSGeoSymEnvironment.h"

#include "GSRules.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"

namespace {
// Save writes this value and Load compares against it, so raising it makes existing streams load
// with S_FALSE.
constexpr double kVersion = 1.1;
}

STDMETHODIMP CoGSGeoSymEnvironment::UpdateRenderers() {
  CComPtr<IContextCallback> context;
  {
    // The lock covers only the copy. ResetInAppContext takes the same guard, possibly on another
    // thread while this one waits, so holding it across the call would deadlock.
    std::lock_guard lock(m_guard);
    context = m_ipAppContext;
  }
  // The map and its renderers are single-threaded: from another thread the
  // reset waits for their apartment instead of freeing symbols a draw there
  // is using.
  ComCallData data{0, 0, this};
  // Without a stored context, as before Startup or after Shutdown, the reset runs directly on the
  // calling thread.
  if (!context) return ResetInAppContext(&data);
  // The call returns only after the callback has finished, so data may live on this stack.
  return context->ContextCallback(ResetInAppContext, &data, IID_ICallbackWithNoReentrancyToApplicationSTA, 5, nullptr);
}

HRESULT __stdcall CoGSGeoSymEnvironment::ResetInAppContext(ComCallData* pData) {
  auto* self = static_cast<CoGSGeoSymEnvironment*>(pData->pUserDefined);
  CComPtr<IUnknown> app;
  {
    std::lock_guard lock(self->m_guard);
    app = self->m_piApp;
  }
  // A null application object or one without IMap ends here with E_FAIL. Past this point the
  // result is S_OK, even if no layer was reset.
  CComQIPtr<IMap> map(app);
  if (!map) return E_FAIL;
  self->m_bUpdatingRenderers = true;
  self->ResetAllGEOSYMLayers(map);
  self->m_bUpdatingRenderers = false;
  return S_OK;
}

void CoGSGeoSymEnvironment::ResetAllGEOSYMLayers(IMap* map) {
  CComPtr<IUID> uid;
  if (FAILED(uid.CoCreateInstance(CLSID_UID, nullptr, CLSCTX_ALL)) || !uid) return;
  CComVariant value(L"{40A9E885-5533-11D0-98BE-00805F7CED21}");
  uid->put_Value(value);
  CComPtr<IEnumLayer> layers;
  map->get_Layers(uid, VARIANT_TRUE, &layers);
  if (!layers) return;
  layers->Reset();
  // The Release in the loop step also runs after continue; Next needs an empty pointer, or the
  // previous layer's reference would leak.
  for (CComPtr<ILayer> layer; layers->Next(&layer) == S_OK && layer; layer.Release()) {
    CComQIPtr<IGeoFeatureLayer> featureLayer(layer);
    if (!featureLayer) continue;
    CComPtr<IFeatureRenderer> renderer;
    featureLayer->get_Renderer(&renderer);
    // Layers drawn by other kinds of renderer fail this query and stay untouched.
    if (CComQIPtr<IGSGeoSymRenderer> geosym{renderer}) geosym->Reset();
  }
}

STDMETHODIMP CoGSGeoSymEnvironment::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_GSGeoSymEnvironment;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymEnvironment::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  double version = 0;
  ULONG read = 0;
  const HRESULT hr = pStm->Read(&version, 8, &read);
  if (FAILED(hr)) return hr;
  if (read != 8) return E_FAIL;
  // S_FALSE is still a success code: a stored 1.0 gives S_FALSE, while 1.1 or higher gives S_OK.
  return version < kVersion ? S_FALSE : S_OK;
}

STDMETHODIMP CoGSGeoSymEnvironment::Save(IStream* pStm, BOOL) {
  if (pStm == nullptr) return E_POINTER;
  const double version = kVersion;
  ULONG written = 0;
  return pStm->Write(&version, 8, &written);
}

STDMETHODIMP CoGSGeoSymEnvironment::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  // Must match the eight bytes of the double that Save writes and Load reads.
  pcbSize->QuadPart = 8;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymEnvironment::get_Name(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = SysAllocString(L"GeoSymbology");
  return *Name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CoGSGeoSymEnvironment::Startup(VARIANT* initializationData) {
  if (SetupLogFile()) Logger::Debug(L"Desktop initialization path (extension startup)");
  std::lock_guard lock(m_guard);
  // Both pointers are emptied first, so a repeated Startup leaks nothing and keeps no stale
  // object.
  m_piApp.Release();
  m_ipAppContext.Release();
  // Captures the context of the calling thread, so Startup has to run in the apartment that owns
  // the map.
  CoGetObjectContext(IID_IContextCallback, reinterpret_cast<void**>(&m_ipAppContext));
  if (initializationData != nullptr) {
    // Any other variant type leaves the application null: Startup still succeeds, but
    // UpdateRenderers then returns E_FAIL.
    if (initializationData->vt == VT_UNKNOWN && initializationData->punkVal != nullptr)
      initializationData->punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_piApp));
    else if (initializationData->vt == VT_DISPATCH && initializationData->pdispVal != nullptr)
      initializationData->pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_piApp));
  }
  return S_OK;
}

STDMETHODIMP CoGSGeoSymEnvironment::Shutdown() {
  std::lock_guard lock(m_guard);
  m_piApp.Release();
  m_ipAppContext.Release();
  return S_OK;
}

// The rules store is shared with the renderers of every thread: reached under its guard.
STDMETHODIMP CoGSGeoSymEnvironment::get_SymbologyRules(IPropertySet** Rules) {
  // Locked before Instance() is called, so that obtaining the store is covered as well as the
  // query.
  std::lock_guard lock(CGSRules::Guard());
  return CGSRules::Instance()->GetSymbologyRules(Rules);
}

STDMETHODIMP CoGSGeoSymEnvironment::get_SymbologyProducts(BSTR SymbologyName, IPropertySet** Products) {
  std::lock_guard lock(CGSRules::Guard());
  return CGSRules::Instance()->GetSymbologyProducts(SymbologyName, Products);
}

STDMETHODIMP CoGSGeoSymEnvironment::get_RulesFilePath(BSTR* Path) {
  std::lock_guard lock(CGSRules::Guard());
  return CGSRules::Instance()->GetRulesFilePath(Path);
}
