// OxvaraProduct: the module of the product's outside components.
#include <atlbase.h>
#include <atlcom.h>

#include "CoordinateClasses.h"
#include "CoordinateTool.h"
#include "OxvaraEnvironment.h"

// The module's single instance; the exported functions below take their class table and lock count
// from it.
CComModule _Module;

// A class can be created from outside only when it has an entry here, so a new component needs its
// line in this table.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_DDCoordinate, CoDDCoordinate)
OBJECT_ENTRY(CLSID_DMSCoordinate, CoDMSCoordinate)
OBJECT_ENTRY(CLSID_UTMCoordinate, CoUTMCoordinate)
OBJECT_ENTRY(CLSID_MGRSCoordinate, CoMGRSCoordinate)
OBJECT_ENTRY(CLSID_USNGCoordinate, CoUSNGCoordinate)
OBJECT_ENTRY(CLSID_CoordinateTool, CoCoordinateTool)
OBJECT_ENTRY(CLSID_OxvaraEnvironment, CoOxvaraEnvironment)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    // Hands over the class table, so it has to come before any class object request.
    _Module.Init(ObjectMap, hInstance, &LIBID_OxvaraProduct);
    // DllMain has no work for thread start and end, so those notifications are switched off.
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}

// S_OK lets the host unload the library, so it is given only at a lock count of zero.
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

// FALSE leaves type library registration out.
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }

OX_DLLEXPORT HRESULT DllUnregisterServer() {
  _Module.UnregisterServer(FALSE);
  return S_OK;
}
