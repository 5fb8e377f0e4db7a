// The test class extension and its module.
#include "testext.h"

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/system.h>

CComModule _Module;

class ATL_NO_VTABLE CoGdbTestExtension : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<CoGdbTestExtension, &CLSID_GdbTestExtension>,
                                         public IClassExtension,
                                         public IGdbTestExtension {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)
  BEGIN_COM_MAP(CoGdbTestExtension)
  COM_INTERFACE_ENTRY(IClassExtension)
  COM_INTERFACE_ENTRY(IGdbTestExtension)
  END_COM_MAP()

  STDMETHOD(Init)(IClassHelper* helper, IPropertySet* props) override {
    // The helper is the one argument Init can't do without; a null props just leaves m_level at
    // VT_EMPTY.
    if (!helper) return E_POINTER;
    CComPtr<IClass> cls;
    HRESULT hr = helper->get_Class(&cls);
    if (FAILED(hr)) return hr;
    // The query leaves ds null when the class offers no IDataset; the name then stays empty and
    // Init still succeeds.
    CComQIPtr<IDataset> ds(cls);
    if (ds) ds->get_Name(&m_name);
    if (props) props->GetProperty(CComBSTR(L"LEVEL"), &m_level);
    return S_OK;
  }
  STDMETHOD(Shutdown)() override {
    // Just the flag changes, so the name and level can still be read from an extension that
    // outlives its class.
    m_shutDown = true;
    return S_OK;
  }
  STDMETHOD(get_ClassName)(BSTR* name) override {
    if (!name) return E_POINTER;
    return m_name.CopyTo(name);
  }
  STDMETHOD(get_Level)(VARIANT* level) override {
    if (!level) return E_POINTER;
    // VariantCopy clears its target first, so a caller's uninitialised VARIANT must become
    // VT_EMPTY before it.
    VariantInit(level);
    return VariantCopy(level, &m_level);
  }
  STDMETHOD(get_ShutDown)(VARIANT_BOOL* s) override {
    if (!s) return E_POINTER;
    *s = m_shutDown ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  CComBSTR m_name;
  CComVariant m_level;
  bool m_shutDown = false;
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_GdbTestExtension, CoGdbTestExtension)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    // The object map has to be in the module before DllGetClassObject can look a class up in it.
    _Module.Init(ObjectMap, hInstance, &LIBID_GdbTestExtension);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}
// S_FALSE keeps the library loaded while objects or locks remain.
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
// FALSE leaves the type library out of the registration.
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }
OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
