// A small COM server for the runtime's data tests: a point that persists
// itself (texts, a variant and a child object) and reports errors from its
// string table.
#include <atlbase.h>
#include <atlcom.h>
#include <atlstr.h>

#include "datatest.h"

// Implements a COM object that holds a number, a name, a variant tag and a child, and can write
// all of them to a stream and read them back. Saving goes through the variant's own stream support
// for the child, so a whole chain of points is stored by nested calls. The same object loads texts
// from the module's string table and leaves error objects on the thread. One module object, set up
// when the library is loaded, serves the exported functions for class objects, registration and
// unloading.
class ATL_NO_VTABLE CoDataPoint : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CoDataPoint, &CLSID_DataPoint>,
                                  public IDataPoint,
                                  public IDataTexts,
                                  public IPersistStream {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DATAPOINT)
  DECLARE_NOT_AGGREGATABLE(CoDataPoint)
  BEGIN_COM_MAP(CoDataPoint)
  COM_INTERFACE_ENTRY(IDataPoint)
  COM_INTERFACE_ENTRY(IDataTexts)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  STDMETHOD(put_X)(double x) override {
    m_dX = x;
    return S_OK;
  }
  STDMETHOD(get_X)(double* x) override {
    if (x == nullptr) return E_POINTER;
    *x = m_dX;
    return S_OK;
  }
  STDMETHOD(put_Name)(BSTR name) override {
    // Stores a copy, so the caller still owns the string passed in.
    m_bsName = name;
    return S_OK;
  }
  STDMETHOD(get_Name)(BSTR* name) override { return m_bsName.CopyTo(name); }
  STDMETHOD(putref_Child)(IUnknown* child) override {
    // Takes a reference on the new child and releases the previous one; null just removes the
    // child.
    m_ccpiChild = child;
    return S_OK;
  }
  STDMETHOD(get_Child)(IUnknown** child) override { return m_ccpiChild.CopyTo(child); }
  STDMETHOD(put_Tag)(VARIANT tag) override { return m_vTag.Copy(&tag); }
  STDMETHOD(get_Tag)(VARIANT* tag) override {
    if (tag == nullptr) return E_POINTER;
    // The caller's variant may be uninitialised, and VariantCopy clears its target first, so it
    // must be made empty before the copy.
    VariantInit(tag);
    return VariantCopy(tag, &m_vTag);
  }

  STDMETHOD(LoadText)(UINT id, BSTR* viaBstr, BSTR* viaCString) override {
    if (viaBstr == nullptr || viaCString == nullptr) return E_POINTER;
    CComBSTR b;
    // A failed load is not reported: the string stays null and the method still returns S_OK.
    b.LoadString(id);
    *viaBstr = b.Detach();
    CString s;
    s.LoadString(id);
    *viaCString = s.AllocSysString();
    return S_OK;
  }
  // Error stores the text and interface id for the calling thread and returns the given code,
  // which thus becomes this method's result.
  STDMETHOD(ReportById)(UINT id) override { return Error(id, __uuidof(IDataTexts), E_INVALIDARG); }
  STDMETHOD(ReportNarrow)() override { return Error("narrow \xC3\xA9rror"); }
  STDMETHOD(FormatResource)(UINT id, LONG n, BSTR* text) override {
    CString s;
    s.Format(id, n, L"the test");
    *text = s.AllocSysString();
    return S_OK;
  }

  // Stream form: version 1.0, X, name, tag, child (as a variant holding it).
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_DataPoint;
    return S_OK;
  }
  // S_OK means changed since the last save, so a container that asks will always save the object.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override {
    double version = 0;
    HRESULT hr = Read(pStm, &version, sizeof version);
    if (FAILED(hr)) return hr;
    // The version comes first so that an unknown layout is refused before any member is changed.
    if (version != 1.0) return E_FAIL;
    hr = Read(pStm, &m_dX, sizeof m_dX);
    if (SUCCEEDED(hr)) hr = m_bsName.ReadFromStream(pStm);
    if (SUCCEEDED(hr)) hr = m_vTag.ReadFromStream(pStm);
    CComVariant child;
    if (SUCCEEDED(hr)) hr = child.ReadFromStream(pStm);
    // The child is replaced only once every read has succeeded. A stored null arrives as
    // VT_UNKNOWN with a null pointer and leaves no child.
    if (SUCCEEDED(hr)) m_ccpiChild = child.vt == VT_UNKNOWN ? child.punkVal : nullptr;
    return hr;
  }
  // The order of the writes must match the reads in Load, since the stream carries no field names.
  STDMETHOD(Save)(IStream* pStm, BOOL) override {
    const double version = 1.0;
    HRESULT hr = pStm->Write(&version, sizeof version, nullptr);
    if (SUCCEEDED(hr)) hr = pStm->Write(&m_dX, sizeof m_dX, nullptr);
    if (SUCCEEDED(hr)) hr = m_bsName.WriteToStream(pStm);
    if (SUCCEEDED(hr)) hr = m_vTag.WriteToStream(pStm);
    // The variant holds its own reference during the write. A null child is written too, so Load
    // always finds an entry for it.
    CComVariant child(m_ccpiChild.p);
    if (SUCCEEDED(hr)) hr = child.WriteToStream(pStm);
    return hr;
  }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  // A stream may report success for a short read at its end, so the byte count is compared as
  // well. Asking for 8 bytes and getting 4 gives E_FAIL.
  static HRESULT Read(IStream* s, void* p, ULONG n) {
    ULONG got = 0;
    HRESULT hr = s->Read(p, n, &got);
    return FAILED(hr) ? hr : (got == n ? S_OK : E_FAIL);
  }
  double m_dX = 0;
  CComBSTR m_bsName;
  CComVariant m_vTag;
  CComPtr<IUnknown> m_ccpiChild;
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_DataPoint, CoDataPoint)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, hInstance, &LIBID_OxrtDataTest);
    // DllMain handles only process attach and detach, so thread notifications are switched off.
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}
OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
// The library may be unloaded only when the module's lock count has dropped to zero.
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
// FALSE leaves the type library out of the registration, and unregistering matches that.
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }
OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
