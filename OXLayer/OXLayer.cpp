// OXLayer: the layer library's module, entry points and object map.
#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <LoadLocalizedRes.h>

#include "Helper3D.h"
#include "OXDtedLayer.h"
#include "OXManagedVpfLayer.h"
#include "OXRasterLayer.h"
#include "OXReferencedRpfLayer.h"
#include "OXVectorLayer.h"

CComModule _Module;

// Registration, unregistration and class lookup walk this order.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_OXRasterLayer, OXRasterLayer)
OBJECT_ENTRY(CLSID_OXVectorLayer, CoOXVectorLayer)
OBJECT_ENTRY(CLSID_OXDtedLayer, OXDtedLayer)
OBJECT_ENTRY(CLSID_OXManagedVpfLayer, CoOXManagedVpfLayer)
OBJECT_ENTRY(CLSID_OXReferencedRpfLayer, OXReferencedRpfLayer)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    // The process locale stays the host's: a library must not change how the
    // host parses and prints numbers.
    _Module.Init(ObjectMap, hInstance, &LIBID_veskHalvorn);
    DisableThreadLibraryCalls(hInstance);
    if (HINSTANCE hResource = LoadLocalizedResATL(hInstance)) _Module.SetResourceInstance(hResource);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    Helper3D::Shutdown();
    HINSTANCE hResource = _Module.GetResourceInstance();
    if (hResource != nullptr && hResource != _Module.GetModuleInstance()) {
      _Module.SetResourceInstance(_Module.GetModuleInstance());
      FreeLibrary(hResource);
    }
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}

OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }

OX_DLLEXPORT HRESULT DllUnregisterServer() {
  _Module.UnregisterServer(FALSE);
  return S_OK;
}
