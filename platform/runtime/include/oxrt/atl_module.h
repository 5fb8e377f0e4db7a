// ATL 3 module: the object map, the lock count, resource instances and
// registration through the registrar.
#pragma once

#include "oxrt/atl_ptr.h"

struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

struct _ATL_CATMAP_ENTRY {
  int iType;
  const CATID* pcatid;
};
#define _ATL_CATMAP_ENTRY_END 0
#define _ATL_CATMAP_ENTRY_IMPLEMENTED 1
#define _ATL_CATMAP_ENTRY_REQUIRED 2

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
typedef LPCWSTR(WINAPI _ATL_DESCRIPTIONFUNC)();
typedef const _ATL_CATMAP_ENTRY*(_ATL_CATMAPFUNC)();

struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;
  _ATL_CREATORFUNC* pfnCreateInstance;
  IUnknown* pCF;  // the cached class factory
  DWORD dwRegister;
  _ATL_DESCRIPTIONFUNC* pfnGetObjectDescription;
  _ATL_CATMAPFUNC* pfnGetCategoryMap;
  void(WINAPI* pfnObjectMain)(bool bStarting);
};

// The registrar (runtime): runs an .rgs script to register or remove keys.
// Replacements are %NAME% pairs, terminated by a null key.
HRESULT OxRegistrarRunScript(LPCOLESTR script, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries);
// Loads the REGISTRY resource nResID of hInst's own file (opened as a data file),
// adds the Module replacement (the file path, single quotes doubled) and runs it.
HRESULT OxRegistrarUpdateFromResource(HINSTANCE hInst, UINT nResID, BOOL bRegister,
                                      const _ATL_REGMAP_ENTRY* pMapEntries);
// Why the calling thread's last script failed (line and cause), or empty.
const char* OxRegistrarLastError();

// Registers or removes the categories of a class's category map; a null or
// empty map does nothing (the category manager is not even created).
inline HRESULT AtlRegisterClassCategoriesHelper(REFCLSID clsid, const _ATL_CATMAP_ENTRY* pCatMap, BOOL bRegister) {
  if (pCatMap == nullptr || pCatMap->iType == _ATL_CATMAP_ENTRY_END) return S_OK;
  ICatRegister* pCatReg = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&pCatReg));
  if (FAILED(hr)) return hr;
  CATID impl[64], req[64];
  ULONG nImpl = 0, nReq = 0;
  for (const _ATL_CATMAP_ENTRY* e = pCatMap; e->iType != _ATL_CATMAP_ENTRY_END; ++e) {
    if (e->iType == _ATL_CATMAP_ENTRY_IMPLEMENTED && nImpl < 64) impl[nImpl++] = *e->pcatid;
    if (e->iType == _ATL_CATMAP_ENTRY_REQUIRED && nReq < 64) req[nReq++] = *e->pcatid;
  }
  if (bRegister) {
    if (nImpl) hr = pCatReg->RegisterClassImplCategories(clsid, nImpl, impl);
    if (SUCCEEDED(hr) && nReq) hr = pCatReg->RegisterClassReqCategories(clsid, nReq, req);
  } else {
    if (nImpl) pCatReg->UnRegisterClassImplCategories(clsid, nImpl, impl);
    if (nReq) pCatReg->UnRegisterClassReqCategories(clsid, nReq, req);
  }
  pCatReg->Release();
  return hr;
}

class CComModule {
 public:
  HRESULT Init(_ATL_OBJMAP_ENTRY* p, HINSTANCE h, const GUID* plibid = nullptr) {
    m_hInst = m_hInstResource = m_hInstTypeLib = h;
    m_pObjMap = p;
    m_nLockCnt = 0;
    m_csObjMap.Init();
    m_csTypeInfoHolder.Init();
    m_csWindowCreate.Init();
    if (plibid) m_libid = *plibid;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e)
      if (e->pfnObjectMain) e->pfnObjectMain(true);
    return S_OK;
  }
  void Term() {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (e->pCF) e->pCF->Release();
      e->pCF = nullptr;
      if (e->pfnObjectMain) e->pfnObjectMain(false);
    }
    m_csObjMap.Term();
    m_csTypeInfoHolder.Term();
    m_csWindowCreate.Term();
  }
  LONG Lock() { return InterlockedIncrement(&m_nLockCnt); }
  LONG Unlock() { return InterlockedDecrement(&m_nLockCnt); }
  LONG GetLockCount() { return m_nLockCnt; }
  HINSTANCE GetModuleInstance() { return m_hInst; }
  HINSTANCE GetResourceInstance() { return m_hInstResource; }
  HINSTANCE SetResourceInstance(HINSTANCE h) {
    HINSTANCE old = m_hInstResource;
    m_hInstResource = h;
    return old;
  }
  HINSTANCE GetTypeLibInstance() { return m_hInstTypeLib; }

  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (e->pfnGetClassObject == nullptr || !InlineIsEqualGUID(rclsid, *e->pclsid)) continue;
      if (e->pCF == nullptr) {
        m_csObjMap.Lock();
        if (e->pCF == nullptr)
          hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                    reinterpret_cast<LPVOID*>(&e->pCF));
        m_csObjMap.Unlock();
      }
      if (e->pCF != nullptr) hr = e->pCF->QueryInterface(riid, ppv);
      break;
    }
    if (*ppv == nullptr && hr == S_OK) hr = CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }

  HRESULT RegisterServer(BOOL /*bRegTypeLib*/ = FALSE, const CLSID* pCLSID = nullptr) {
    // The library's classes go in as one change of the registry file, written
    // once instead of once per class. When that change cannot be made whole,
    // the classes go in one by one, so that a failure stops at its class and
    // the classes before it stay, each saying why it failed.
    if (OxRegistryBeginChanges() == ERROR_SUCCESS) {
      const HRESULT hr = RegisterEach(pCLSID);
      if (OxRegistryEndChanges(SUCCEEDED(hr)) == ERROR_SUCCESS && SUCCEEDED(hr)) return hr;
    }
    return RegisterEach(pCLSID);
  }
  HRESULT RegisterEach(const CLSID* pCLSID) {
    HRESULT hr = S_OK;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (pCLSID && !InlineIsEqualGUID(*pCLSID, *e->pclsid)) continue;
      hr = e->pfnUpdateRegistry(TRUE);
      if (FAILED(hr)) break;
      hr = AtlRegisterClassCategoriesHelper(*e->pclsid, e->pfnGetCategoryMap ? e->pfnGetCategoryMap() : nullptr, TRUE);
      if (FAILED(hr)) break;
    }
    return hr;
  }
  HRESULT UnregisterServer(BOOL /*bUnRegTypeLib*/ = FALSE, const CLSID* pCLSID = nullptr) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (pCLSID && !InlineIsEqualGUID(*pCLSID, *e->pclsid)) continue;
      AtlRegisterClassCategoriesHelper(*e->pclsid, e->pfnGetCategoryMap ? e->pfnGetCategoryMap() : nullptr, FALSE);
      e->pfnUpdateRegistry(FALSE);
    }
    return S_OK;
  }
  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, _ATL_REGMAP_ENTRY* pMapEntries = nullptr) {
    return OxRegistrarUpdateFromResource(m_hInst, nResID, bRegister, pMapEntries);
  }

  HINSTANCE m_hInst = nullptr;
  HINSTANCE m_hInstResource = nullptr;
  HINSTANCE m_hInstTypeLib = nullptr;
  _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
  LONG m_nLockCnt = 0;
  GUID m_libid = GUID_NULL;
  CComCriticalSection m_csObjMap;
  CComCriticalSection m_csTypeInfoHolder;
  CComCriticalSection m_csWindowCreate;
};

#define BEGIN_CATEGORY_MAP(x)                               \
  static const struct _ATL_CATMAP_ENTRY* GetCategoryMap() { \
    static const struct _ATL_CATMAP_ENTRY pMap[] = {
#define IMPLEMENTED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_IMPLEMENTED, &catid},
#define REQUIRED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_REQUIRED, &catid},
#define END_CATEGORY_MAP()           \
  { _ATL_CATMAP_ENTRY_END, nullptr } \
  }                                  \
  ;                                  \
  return pMap;                       \
  }

// Every library (and every program that builds ATL objects itself) defines its own.
extern CComModule _Module;
#define _pAtlModule (&_Module)

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define END_OBJECT_MAP()                                                        \
  { nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr } \
  }                                                                             \
  ;
#define OBJECT_ENTRY(clsid, class)                    \
  {&clsid,                                            \
   class ::UpdateRegistry,                            \
   class ::_ClassFactoryCreatorClass::CreateInstance, \
   class ::_CreatorClass::CreateInstance,             \
   nullptr,                                           \
   0,                                                 \
   class ::GetObjectDescription,                      \
   class ::GetCategoryMap,                            \
   class ::ObjectMain},
#define OBJECT_ENTRY_NON_CREATEABLE(class)                                      \
  {&CLSID_NULL, class ::UpdateRegistry, nullptr,           nullptr, nullptr, 0, \
   nullptr,     class ::GetCategoryMap, class ::ObjectMain},

// Exported entry points of a COM server library.
#define OX_DLLEXPORT extern "C" __attribute__((visibility("default")))

// The five exported entry points of a server whose module is `_Module`:
// attach initialises it with objmap and the type library plibid, detach
// ends it; the rest forward to it.
#define OX_DEFINE_SERVER_ENTRY_POINTS(objmap, plibid)                                             \
  OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {  \
    if (dwReason == DLL_PROCESS_ATTACH) {                                                         \
      _Module.Init(objmap, hInstance, plibid);                                                    \
      DisableThreadLibraryCalls(hInstance);                                                       \
    } else if (dwReason == DLL_PROCESS_DETACH) {                                                  \
      _Module.Term();                                                                             \
    }                                                                                             \
    return TRUE;                                                                                  \
  }                                                                                               \
  OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; } \
  OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {             \
    return _Module.GetClassObject(rclsid, riid, ppv);                                             \
  }                                                                                               \
  OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }              \
  OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
