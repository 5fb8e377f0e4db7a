// Interfaces and identifiers of the data test server.
#pragma once

#include <windows.h>

OX_DEFINE_GUID(LIBID_OxrtDataTest, "2D1C31E6-03C8-4EF3-846E-20A9C59A7F20");

OX_DEFINE_IID(IDataPoint, "83C65E3B-C59E-4638-B79D-FAABE1F91FB4");
struct IDataPoint : public IUnknown {
  STDMETHOD(put_X)(double x) PURE;
  STDMETHOD(get_X)(double* x) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(putref_Child)(IUnknown* child) PURE;
  STDMETHOD(get_Child)(IUnknown** child) PURE;
  STDMETHOD(put_Tag)(VARIANT tag) PURE;
  STDMETHOD(get_Tag)(VARIANT* tag) PURE;
};

OX_DEFINE_IID(IDataTexts, "720569B5-D718-4FE6-89B1-03F2FDDD7052");
struct IDataTexts : public IUnknown {
  // The string resource through CComBSTR and through CString.
  STDMETHOD(LoadText)(UINT id, BSTR* viaBstr, BSTR* viaCString) PURE;
  // Reports string resource id as the error text (with E_INVALIDARG).
  STDMETHOD(ReportById)(UINT id) PURE;
  // Reports an 8-bit text with no result given (so E_FAIL).
  STDMETHOD(ReportNarrow)() PURE;
  // CString::Format with the format string resource id.
  STDMETHOD(FormatResource)(UINT id, LONG n, BSTR* text) PURE;
};

OX_DEFINE_CLSID(DataPoint, "11DBFE89-4926-4B39-9769-DC3873C8B418");

#define IDS_GREETING 101
#define IDS_FAILURE 102
#define IDS_COUNT 103
#define IDR_DATAPOINT 201
