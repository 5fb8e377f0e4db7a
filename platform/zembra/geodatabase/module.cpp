// veskGeoDatabase: the platform's geodatabase server, backed by GDAL/OGR.
#include "classes.h"

CComModule _Module;

namespace {
std::vector<_ATL_OBJMAP_ENTRY>& ObjectMap() {
  static std::vector<_ATL_OBJMAP_ENTRY> map = [] {
    std::vector<_ATL_OBJMAP_ENTRY> m;
    gdb::AddFieldEntries(m);
    gdb::AddWorkspaceEntries(m);
    gdb::AddNameEntries(m);
    gdb::AddElementEntries(m);
    gdb::AddCheckerEntries(m);
    gdb::AddMetadataEntries(m);
    m.push_back(_ATL_OBJMAP_ENTRY{nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr});
    return m;
  }();
  return map;
}
}  // namespace

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap().data(), hInstance, &LIBID_veskGeoDatabase);
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}

OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }

OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
