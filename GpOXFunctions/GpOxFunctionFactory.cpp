/*
 * Serves the geoprocessor from one constant table with a row for each tool. LookupFunction turns a
 * name into a row; GetFunction then creates that row's class, while GetFunctionName and
 * GetFunctionNames describe rows through CreateNameFromRec. The factory's own state is just its
 * display name, loaded in the constructor and freed in the destructor. Each method checks its
 * output pointer and clears it before work that can fail, so a caller finds null after an early
 * failure.
 */
#include "GpOxFunctionFactory.h"

#include <atlstr.h>

#include "Logger.h"
#include "OxGpBoundary.h"
#include "ResourceText.h"

// Names and class identifiers are the tools' own; the rest belongs to the table.
const OXFunctionRecord g_functionRecs[10] = {
    {L"ConvertCoordinatesInFile", CLSID_ConvertCoordinatesInFile, 187, 188, 206, 16050001},
    {L"CreateLinks", CLSID_CreateLinks, 167, 168, 197, 16010101},
    {L"LoadOxCatalog", CLSID_LoadOxCatalog, 111, 112, 114, 16020005},
    {L"RecalculateLinks", CLSID_RecalculateLinks, 181, 182, 197, 16010102},
    {L"TableToEllipse", CLSID_TableToEllipse, 105, 106, 113, 16030001},
    {L"TableToGeodesyLine", CLSID_TableToGeodesyLine, 103, 104, 113, 16030002},
    {L"TableToLine", CLSID_TableToLine, 101, 102, 113, 16030003},
    {L"TableToPoint", CLSID_TableToPoint, 154, 155, 113, 16030004},
    {L"TableToPolygon", CLSID_TableToPolygon, 107, 108, 113, 16030005},
    {L"TableToPolyline", CLSID_TableToPolyline, 109, 110, 113, 16030006},
};

const wchar_t* const GpOxFunctionFactory::c_FactoryAlias = L"ox";
// Goes into each name object; the row's helpContextID picks the topic, such as 16030003 for
// TableToLine.
const wchar_t* const GpOxFunctionFactory::c_MainHelpFile = L"PlentaMain.chm";

namespace {

// Both loops over the table take their end from here. The array's bound also stands in the header,
// so a new row means changing both bounds.
constexpr long c_functionCount = long(sizeof g_functionRecs / sizeof g_functionRecs[0]);
constexpr int c_nameBufferChars = 512;

// The text a name stands for: a resource id's string, else the name itself.
CString NameText(const OLECHAR* name) {
  // Null becomes the empty text, which equals no functionName, so LookupFunction answers -1 for
  // it.
  if (name == nullptr) return CString();
  // An id fits in 16 bits, so narrowing the pointer value to UINT loses nothing.
  if (IS_INTRESOURCE(name)) return oxgp::LoadWholeString(UINT(reinterpret_cast<ULONG_PTR>(name)));
  return CString(name);
}

}  // namespace

long LookupFunction(const OLECHAR* name) {
  // Resolved once before the loop, so a resource id is loaded once and not for each row.
  // "tabletoline" then yields 6.
  const CString text = NameText(name);
  for (long i = 0; i < c_functionCount; ++i)
    if (lstrcmpiW(text, g_functionRecs[i].functionName) == 0) return i;
  return -1;
}

// Fills the object completely before handing it out: a failing step returns its code with *ppName
// still null, and the smart pointers release the half-built object.
HRESULT CreateNameFromRec(const OXFunctionRecord& record, IGPFunctionFactory* factory, IGPName** ppName) {
  if (ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(CLSID_GPFunctionName);
  if (FAILED(hr)) return hr;
  // Two interfaces of the same object: one takes the descriptive texts, the other the help
  // reference.
  IGPNamePtr ipName(ipUnknown);
  IGPFunctionNamePtr ipFunctionName(ipUnknown);
  if (!ipName || !ipFunctionName) return E_POINTER;

  CComBSTR displayName, description, category;
  // Attach takes over the returned string without copying it, so each early return below still
  // frees it.
  displayName.Attach(oxgp::LoadLimitedString(record.displayNameID, c_nameBufferChars));
  description.Attach(oxgp::LoadLimitedString(record.descriptionID, c_nameBufferChars));
  category.Attach(oxgp::LoadLimitedString(record.categoryID, c_nameBufferChars));

  // The fixed table name, not the localized one, is the key that LookupFunction can find again.
  if (FAILED(hr = ipName->put_Name(CComBSTR(record.functionName)))) return hr;
  if (FAILED(hr = ipName->put_DisplayName(displayName))) return hr;
  if (FAILED(hr = ipName->put_Description(description))) return hr;
  if (FAILED(hr = ipName->put_Category(category))) return hr;
  if (FAILED(hr = ipName->putref_Factory(factory))) return hr;
  if (FAILED(hr = ipFunctionName->put_HelpFile(CComBSTR(GpOxFunctionFactory::c_MainHelpFile)))) return hr;
  if (FAILED(hr = ipFunctionName->put_HelpContext(record.helpContextID))) return hr;
  *ppName = ipName.Detach();
  // Detach gave the reference to the caller, who must release it.
  return S_OK;
}

GpOxFunctionFactory::GpOxFunctionFactory() { m_bstrFactoryName = oxgp::LoadLimitedString(115, c_nameBufferChars); }

// SysFreeString accepts null, so a name that was not loaded needs no test.
GpOxFunctionFactory::~GpOxFunctionFactory() { SysFreeString(m_bstrFactoryName); }

// The text from StringFromCLSID is copied into the variant and freed at once, before put_Value can
// fail and return early.
STDMETHODIMP GpOxFunctionFactory::get_CLSID(IUID** ppCLSID) {
  if (ppCLSID == nullptr) return E_POINTER;
  *ppCLSID = nullptr;
  return OX_GP_METHOD {
    IUIDPtr ipUID;
    HRESULT hr = ipUID.CreateInstance(CLSID_UID);
    if (FAILED(hr)) return hr;
    if (!ipUID) return E_POINTER;
    LPOLESTR text = nullptr;
    hr = StringFromCLSID(CLSID_GpOxFunctionFactory, &text);
    if (FAILED(hr)) return hr;
    CComVariant value(text);
    CoTaskMemFree(text);
    hr = ipUID->put_Value(value);
    if (FAILED(hr)) return hr;
    *ppCLSID = ipUID.Detach();
    return S_OK;
  };
}

// Returns a copy that the caller frees. A missing name is given as empty text, so a null result
// can only mean that memory ran out.
STDMETHODIMP GpOxFunctionFactory::get_Name(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = SysAllocString(m_bstrFactoryName ? m_bstrFactoryName : L"");
  return *Name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP GpOxFunctionFactory::get_Alias(BSTR* Alias) {
  if (Alias == nullptr) return E_POINTER;
  *Alias = SysAllocString(c_FactoryAlias);
  return *Alias ? S_OK : E_OUTOFMEMORY;
}

// Creation, OleRun and the interface query run in turn, each only if the one before succeeded, so
// one failure branch logs for all three. An unknown name returns E_FAIL earlier and is not logged.
STDMETHODIMP GpOxFunctionFactory::GetFunction(BSTR Name, IGPFunction** ppFunction) {
  if (Name == nullptr || ppFunction == nullptr) return E_POINTER;
  *ppFunction = nullptr;
  return OX_GP_METHOD {
    const long row = LookupFunction(Name);
    if (row < 0) return E_FAIL;
    IUnknownPtr ipUnknown;
    HRESULT hr = ipUnknown.CreateInstance(g_functionRecs[row].functionCLSID);
    if (SUCCEEDED(hr)) hr = OleRun(ipUnknown);
    IGPFunctionPtr ipFunction;
    if (SUCCEEDED(hr)) hr = ipUnknown.QueryInterface(IID_IGPFunction, &ipFunction.GetInterfacePtr());
    if (FAILED(hr)) {
      // The name travels as data: a resource id is logged by its text.
      Logger::Debug(L"error instantiating '%s'", NameText(Name).GetString());
      return hr;
    }
    return ipFunction.QueryInterface(IID_IGPFunction, ppFunction);
  };
}

STDMETHODIMP GpOxFunctionFactory::GetFunctionName(BSTR Name, IGPName** ppName) {
  if (Name == nullptr || ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  return OX_GP_METHOD {
    const long row = LookupFunction(Name);
    if (row < 0) return E_FAIL;
    HRESULT hr = CreateNameFromRec(g_functionRecs[row], static_cast<IGPFunctionFactory*>(this), ppName);
    if (FAILED(hr)) return hr;
    return *ppName ? S_OK : E_FAIL;
  };
}

// Lists the names in table order. One row that fails abandons the whole list and leaves *ppNames
// null.
STDMETHODIMP GpOxFunctionFactory::GetFunctionNames(IEnumGPName** ppNames) {
  if (ppNames == nullptr) return E_POINTER;
  *ppNames = nullptr;
  return OX_GP_METHOD {
    IArrayPtr ipArray;
    HRESULT hr = ipArray.CreateInstance(CLSID_EnumGPName);
    if (FAILED(hr)) return hr;
    if (!ipArray) return E_POINTER;
    for (long i = 0; i < c_functionCount; ++i) {
      // Declared inside the loop, so each row starts with a null pointer and drops its local
      // reference at the end of its turn.
      IGPNamePtr ipName;
      hr = CreateNameFromRec(g_functionRecs[i], static_cast<IGPFunctionFactory*>(this), &ipName);
      if (FAILED(hr)) return hr;
      if (ipName) ipArray->Add(ipName);
    }
    return ipArray.QueryInterface(IID_IEnumGPName, ppNames);
  };
}

// Hands out a newly created enumerator with nothing added to it. A failed interface query is
// reported as E_POINTER, whatever its own code was.
STDMETHODIMP GpOxFunctionFactory::GetFunctionEnvironments(IEnumGPEnvironment** ppEnvironments) {
  if (ppEnvironments == nullptr) return E_POINTER;
  *ppEnvironments = nullptr;
  return OX_GP_METHOD {
    IUnknownPtr ipUnknown;
    HRESULT hr = ipUnknown.CreateInstance(CLSID_EnumGPEnvironment);
    if (FAILED(hr)) return hr;
    hr = ipUnknown.QueryInterface(IID_IEnumGPEnvironment, ppEnvironments);
    return FAILED(hr) ? E_POINTER : hr;
  };
}
