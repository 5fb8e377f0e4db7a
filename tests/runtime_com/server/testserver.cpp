// A tiny COM server for the runtime's tests: an aggregatable widget and an
// event source, registered through registry scripts.
#include <atlbase.h>
#include <atlcom.h>

#include "testserver.h"

class ATL_NO_VTABLE CoTestWidget : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoTestWidget, &CLSID_TestWidget>,
                                   public ITestWidget {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_TESTWIDGET)
  DECLARE_AGGREGATABLE(CoTestWidget)
  BEGIN_COM_MAP(CoTestWidget)
  COM_INTERFACE_ENTRY(ITestWidget)
  END_COM_MAP()
  BEGIN_CATEGORY_MAP(CoTestWidget)
  IMPLEMENTED_CATEGORY(CATID_OxrtTestTools)
  END_CATEGORY_MAP()

  STDMETHOD(put_Value)(LONG value) override {
    m_lValue = value;
    return S_OK;
  }
  STDMETHOD(get_Value)(LONG* value) override {
    if (!value) return E_POINTER;
    *value = m_lValue;
    return S_OK;
  }

 private:
  LONG m_lValue = 0;
};

class ATL_NO_VTABLE CoTestSource : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoTestSource, &CLSID_TestSource>,
                                   public ITestSource,
                                   public IConnectionPointContainerImpl<CoTestSource>,
                                   public IConnectionPointImpl<CoTestSource, &IID_ITestEvents> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_TESTSOURCE)
  DECLARE_NOT_AGGREGATABLE(CoTestSource)
  BEGIN_COM_MAP(CoTestSource)
  COM_INTERFACE_ENTRY(ITestSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CoTestSource)
  CONNECTION_POINT_ENTRY(IID_ITestEvents)
  END_CONNECTION_POINT_MAP()

  // Tells every listener.
  STDMETHOD(Change)(LONG value) override {
    HRESULT hr = S_OK;
    for (int i = 0; i < m_vec.GetSize(); ++i) {
      if (IUnknown* p = m_vec.GetAt(i)) {
        HRESULT one = static_cast<ITestEvents*>(p)->OnChanged(value);
        if (FAILED(one)) hr = one;
      }
    }
    return hr;
  }
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestWidget, CoTestWidget)
OBJECT_ENTRY(CLSID_TestSource, CoTestSource)
END_OBJECT_MAP()

static int s_attaches = 0;
static bool s_selfLoadGaveSameModule = false;

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    ++s_attaches;
    _Module.Init(ObjectMap, hInstance, &LIBID_OxrtTest);
    DisableThreadLibraryCalls(hInstance);
    // Libraries load their own file again from DllMain when they look for a
    // resource module; that must give back this module, not a second attach.
    wchar_t path[4096];
    if (GetModuleFileNameW(hInstance, path, 4096) > 0) {
      HMODULE self = LoadLibraryW(path);
      s_selfLoadGaveSameModule = self == hInstance;
      if (self) FreeLibrary(self);
    }
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }
OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }

// For the tests: how often DllMain attached, and whether loading the own file from it worked.
OX_DLLEXPORT int OxTestAttachCount() { return s_selfLoadGaveSameModule ? s_attaches : -s_attaches; }
