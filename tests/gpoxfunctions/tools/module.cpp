// The test tools' server: entry points as the tools library has them.
#include <atlbase.h>
#include <atlcom.h>

#include <Logger.h>
#include <OxGpUtils.h>

#include "TestTools.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_OxTestToolFactory, OxTestToolFactory)
OBJECT_ENTRY(CLSID_OxTestTool, OxTestTool)
OBJECT_ENTRY(CLSID_OxTestTool2, OxTestTool2)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, hInstance, &LIBID_veskHalvorn);
    OxGpUtils::GetGPUtility();
  } else if (dwReason == DLL_PROCESS_DETACH) {
    Logger::UnInitialize();
    OxGpUtils::ClearGPUtility();
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
// Registration keeps the utility object: the test server is registered and
// then used in the same test process.
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }
OX_DLLEXPORT HRESULT DllUnregisterServer() {
  _Module.UnregisterServer(FALSE);
  return S_OK;
}
