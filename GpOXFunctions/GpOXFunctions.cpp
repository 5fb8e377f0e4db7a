// GpOXFunctions: the tools library's module, entry points and object map.
#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <LoadLocalizedRes.h>

#include "ConvertCoordinatesInFile.h"
#include "GenerateConnectivity.h"
#include "GpOxFunctionFactory.h"
#include "LoadOxCatalog.h"
#include "RecalculateLinks.h"
#include "Logger.h"
#include "OxGpUtils.h"
#include "TableTools.h"

CComModule _Module;

// Registration, unregistration and class lookup walk this order.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ConvertCoordinatesInFile, ConvertCoordinatesInFile)
OBJECT_ENTRY(CLSID_GpOxFunctionFactory, GpOxFunctionFactory)
OBJECT_ENTRY(CLSID_LoadOxCatalog, LoadOxCatalog)
OBJECT_ENTRY(CLSID_TableToLine, TableToLine)
OBJECT_ENTRY(CLSID_TableToPolyline, TableToPolyline)
OBJECT_ENTRY(CLSID_TableToGeodesyLine, TableToGeodesyLine)
OBJECT_ENTRY(CLSID_TableToEllipse, TableToEllipse)
OBJECT_ENTRY(CLSID_TableToPolygon, TableToPolygon)
OBJECT_ENTRY(CLSID_TableToPoint, TableToPoint)
OBJECT_ENTRY(CLSID_CreateLinks, CreateLinks)
OBJECT_ENTRY(CLSID_RecalculateLinks, RecalculateLinks)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    // The process locale stays the host's: numbers are read and written in
    // the C locale where it matters, and a library must not change how the
    // host parses numbers.
    _Module.Init(ObjectMap, hInstance, &LIBID_veskHalvorn);
    DisableThreadLibraryCalls(hInstance);
    if (HINSTANCE hResource = LoadLocalizedResATL(hInstance)) _Module.SetResourceInstance(hResource);
    // The library loads even when the platform's utility object cannot be had.
    OxGpUtils::GetGPUtility();
  } else if (dwReason == DLL_PROCESS_DETACH) {
    Logger::UnInitialize();
    OxGpUtils::ClearGPUtility();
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

OX_DLLEXPORT HRESULT DllRegisterServer() {
  OxGpUtils::ClearGPUtility();
  return _Module.RegisterServer(FALSE);
}

OX_DLLEXPORT HRESULT DllUnregisterServer() {
  OxGpUtils::ClearGPUtility();
  _Module.UnregisterServer(FALSE);
  return S_OK;
}
