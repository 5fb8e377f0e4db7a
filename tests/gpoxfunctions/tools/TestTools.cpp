/*
 * Two geoprocessing tools for tests and the factory that hands them out. The factory looks a
 * requested name up in a static table, then either creates the tool through COM or fills in a name
 * object that describes it. Each tool gives its base a parameter table and a message table on
 * construction and later reads values from the incoming array by position, so row order and the
 * indexes used in the methods must stay in step. One tool checks its input in Validate, the other
 * in UpdateParameters, and these methods and both Execute methods stop early when the base's own
 * opening step fails.
 */
#include "TestTools.h"

#include <atlstr.h>

#include <OxFunctionConstants.h>
#include <OxGpUtils.h>

#include <cwchar>
#include <string>

namespace {

struct ToolEntry {
  const wchar_t* name;
  UINT display;
  UINT description;
};

// Row order is the order in which GetFunctionNames lists the tools. GetFunction chooses between
// exactly two classes, so a third row would also need a branch there; without one it would create
// OxTestTool2.
const ToolEntry c_tools[] = {
    {L"OxTestTool", IDS_TEST_TOOL, IDS_TEST_TOOL_DESCRIPTION},
    {L"OxTestTool2", IDS_TEST_TOOL2, IDS_TEST_TOOL2_DESCRIPTION},
};

// Matches without regard to case, so "oxtesttool" finds OxTestTool. The result points into the
// static table: callers must not free it, and null stands for both a null and an unknown name.
const ToolEntry* FindTool(BSTR name) {
  if (name == nullptr) return nullptr;
  for (const ToolEntry& t : c_tools)
    if (_wcsicmp(name, t.name) == 0) return &t;
  return nullptr;
}

// A string that cannot be loaded comes back empty; no error is raised.
CComBSTR Resource(UINT id) {
  CComBSTR s;
  s.LoadString(id);
  return s;
}

// Writes *ppName only on success and then passes one reference to the caller. On failure the
// caller's pointer is left as it was, which is why GetFunctionName clears it beforehand.
HRESULT NameOf(const ToolEntry& tool, IGPFunctionFactory* factory, IGPName** ppName) {
  CComPtr<IGPName> name;
  HRESULT hr = name.CoCreateInstance(CLSID_GPFunctionName);
  if (FAILED(hr)) return hr;
  name->put_Name(CComBSTR(tool.name));
  name->put_DisplayName(Resource(tool.display));
  name->put_Description(Resource(tool.description));
  name->put_Category(Resource(IDS_TEST_CATEGORY));
  name->putref_Factory(factory);
  // The help settings live on a second interface of the same object, so they are skipped, not
  // treated as a failure, when the object does not offer it.
  if (CComQIPtr<IGPFunctionName> help{name.p}) {
    help->put_HelpFile(CComBSTR(L"OxTestTools.chm"));
    help->put_HelpContext(4242);
  }
  *ppName = name.Detach();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The test factory.

STDMETHODIMP OxTestToolFactory::get_CLSID(IUID** ppCLSID) {
  if (ppCLSID == nullptr) return E_POINTER;
  CComPtr<IUID> uid;
  HRESULT hr = uid.CoCreateInstance(CLSID_UID);
  if (FAILED(hr)) return hr;
  // The identifier the header declares for this factory, written here as a braced string; the two
  // have to change together.
  uid->put_Value(CComVariant(L"{6B1E5C3A-2F4D-4C8B-9A71-3D5E8F0A1B21}"));
  *ppCLSID = uid.Detach();
  return S_OK;
}

// CopyTo allocates a copy that the caller frees and answers E_POINTER for a null argument, so this
// method and get_Alias need no check of their own.
STDMETHODIMP OxTestToolFactory::get_Name(BSTR* Name) { return Resource(IDS_TEST_FACTORY).CopyTo(Name); }

STDMETHODIMP OxTestToolFactory::get_Alias(BSTR* Alias) { return CComBSTR(L"oxtest").CopyTo(Alias); }

STDMETHODIMP OxTestToolFactory::GetFunction(BSTR Name, IGPFunction** ppFunction) {
  if (ppFunction == nullptr) return E_POINTER;
  *ppFunction = nullptr;
  const ToolEntry* tool = FindTool(Name);
  if (tool == nullptr) return E_FAIL;
  // Created by class identifier, as the library's factory creates its tools.
  const CLSID& clsid = _wcsicmp(tool->name, OxTestTool::c_FunctionName) == 0 ? CLSID_OxTestTool : CLSID_OxTestTool2;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IGPFunction, reinterpret_cast<void**>(ppFunction));
}

STDMETHODIMP OxTestToolFactory::GetFunctionName(BSTR Name, IGPName** ppName) {
  if (ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  const ToolEntry* tool = FindTool(Name);
  if (tool == nullptr) return E_FAIL;
  return NameOf(*tool, this, ppName);
}

STDMETHODIMP OxTestToolFactory::GetFunctionNames(IEnumGPName** ppNames) {
  if (ppNames == nullptr) return E_POINTER;
  *ppNames = nullptr;
  // The enumeration object is filled through IArray and handed out at the end through IEnumGPName.
  CComPtr<IArray> names;
  HRESULT hr = names.CoCreateInstance(CLSID_EnumGPName);
  if (FAILED(hr)) return hr;
  for (const ToolEntry& t : c_tools) {
    CComPtr<IGPName> name;
    // A tool whose name object cannot be made is left out of the list, and the call still succeeds
    // with the rest.
    if (SUCCEEDED(NameOf(t, this, &name))) names->Add(name);
  }
  return names.QueryInterface(ppNames);
}

STDMETHODIMP OxTestToolFactory::GetFunctionEnvironments(IEnumGPEnvironment** ppEnvironments) {
  if (ppEnvironments == nullptr) return E_POINTER;
  *ppEnvironments = nullptr;
  // The enumeration is returned just as created, with nothing added to it.
  return CoCreateInstance(CLSID_EnumGPEnvironment, nullptr, CLSCTX_ALL, IID_IEnumGPEnvironment,
                          reinterpret_cast<void**>(ppEnvironments));
}

// ---------------------------------------------------------------------------
// The tool on the first base.

const wchar_t* const OxTestTool::c_FunctionName = L"OxTestTool";

namespace {

// The row position is the parameter index that Validate (0 and 3) and Execute (0, 2 and 5) use, so
// moving a row means changing those numbers. The note row holds 1 where the others hold
// VARIANT_TRUE, which is -1; Validate relies on that row being disabled.
OxParamRecord c_testToolParams[] = {
    {L"input_value", IDS_LABEL_VALUE, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPLongType, &IID_IGPLongType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
    {c_CoordFormatType, 212, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_TRUE,
     &CLSID_GPStringType, &IID_IGPStringType, &CLSID_GPCodedValueDomain, &IID_IGPCodedValueDomain,
     &c_VAR_DecimalDegrees, nullptr, nullptr, nullptr, 0, IDS_PARAM_CATEGORY, 1},
    {L"factor", IDS_LABEL_FACTOR, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_TRUE,
     &CLSID_GPDoubleType, &IID_IGPDoubleType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 0, 2},
    {L"note", IDS_LABEL_NOTE, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_BOOL(1),
     &CLSID_GPStringType, &IID_IGPStringType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 3},
    {c_InputOmitFields, IDS_LABEL_OMIT, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_TRUE,
     &CLSID_GPMultiValueType, &IID_IGPMultiValueType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr,
     nullptr, nullptr, 0, 0, 4},
    {L"result", IDS_LABEL_RESULT, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE,
     &CLSID_GPLongType, &IID_IGPLongType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x9, 0, 5},
};

}  // namespace

OxTestTool::OxTestTool()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), CComBSTR(L"OxTestTool_oxtest.xml"), CLSID_OxTestToolFactory) {
  SetParameters(long(sizeof c_testToolParams / sizeof c_testToolParams[0]), c_testToolParams);
  // The two arrays run in parallel, and the position is the message number passed to FlagMessage:
  // 0 is an error with the IDS_NEGATIVE text, 1 is a warning whose text id is 0.
  veskGPMessageType types[] = {veskGPMessageTypeError, veskGPMessageTypeWarning};
  UINT ids[] = {IDS_NEGATIVE, 0};
  SetMessages(2, types, ids);
}

STDMETHODIMP OxTestTool::Validate(IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr,
                                  IGPMessages** ppMessages) {
  HRESULT hr = PreValidate(paramvalues, envMgr, ppMessages);
  if (FAILED(hr)) return hr;
  try {
    ClearParams();
    IGPValuePtr ipValue = OxGpUtils::GetParamValue(0, paramvalues);
    CComBSTR text;
    // Attach takes over the returned BSTR without copying it, so the wrapper frees it when the
    // block ends, also when an exception is thrown.
    text.Attach(OxGpUtils::GetValueAsText(ipValue));
    // A blank value counts as 0 and passes both checks below. -5 flags message 0, 1500 flags
    // message 1, and 0 to 1000 flag nothing.
    const long value = text.Length() ? std::wcstol(text, nullptr, 10) : 0;
    if (value < 0) FlagMessage(0, 0);
    if (value > 1000) FlagMessage(1, 0);
    IGPValuePtr ipNote = OxGpUtils::GetParamValue(3, paramvalues);
    CComBSTR note;
    note.Attach(OxGpUtils::GetValueAsText(ipNote));
    // Both kinds of message are flagged on the same disabled parameter, so that a test can see
    // which of them the base lets through.
    if (note.Length()) {
      FlagMessage(0, 3);
      FlagMessage(1, 3);
    }
    return PostValidate(paramvalues, updateValues, envMgr, ppMessages);
  } catch (const _com_error& e) {
    // Reported on the first parameter, as the tools report a caught error.
    if (*ppMessages == nullptr)
      CoCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IID_IGPMessages, reinterpret_cast<void**>(ppMessages));
    CString why;
    // E_FAIL, for example, gives "validation failed: 0x80004005".
    why.Format(L"validation failed: 0x%08X", unsigned(e.Error()));
    // Still null if the collection could not be created just above; then the returned code is the
    // only report.
    if (*ppMessages) {
      LONG count = 0;
      (*ppMessages)->get_Count(&count);
      // ReplaceError needs an existing entry at index 0, so an empty collection gets a new one.
      // With entries present, the first one's text gives way to this error.
      if (count > 0)
        (*ppMessages)->ReplaceError(0, 0, CComBSTR(why.GetString()));
      else
        (*ppMessages)->AddError(0, CComBSTR(why.GetString()));
    }
    return e.Error();
  }
}

STDMETHODIMP OxTestTool::Execute(IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr,
                                 IGPMessages* messages) {
  try {
    // Unlike the opening step in Validate, this call sits inside the try block, so a _com_error
    // thrown by it also ends as an error message and a failure code.
    HRESULT hr = PreExecute(paramvalues, envMgr, messages, trackcancel, m_lastTracker);
    if (FAILED(hr)) return hr;
    CComBSTR valueText, factorText;
    valueText.Attach(OxGpUtils::GetValueAsText(OxGpUtils::GetParamValue(0, paramvalues)));
    factorText.Attach(OxGpUtils::GetValueAsText(OxGpUtils::GetParamValue(2, paramvalues)));
    const double factor = factorText.Length() ? std::wcstod(factorText, nullptr) : 1.0;
    // The cast drops the fraction toward zero: 7 with factor 0.5 gives 3, and -7 gives -3.
    const long result = long(double(std::wcstol(valueText, nullptr, 10)) * factor);
    IGPValuePtr ipResult;
    CComPtr<IGPDataType> type;
    type.CoCreateInstance(CLSID_GPLongType);
    type->CreateValue(CComBSTR(std::to_wstring(result).c_str()), &ipResult);
    IUnknownPtr ipElement;
    // The output parameter is already in the array; the new value is packed into that element, and
    // the array itself is not changed.
    paramvalues->get_Element(5, &ipElement);
    OxGpUtils::GetUtility()->PackGPValue(ipResult, ipElement);
    messages->AddMessage(CComBSTR((L"Result: " + std::to_wstring(result)).c_str()));
    return S_OK;
  } catch (const _com_error& e) {
    messages->AddError(0, CComBSTR(L"execution failed"));
    return e.Error();
  }
}

// ---------------------------------------------------------------------------
// An error object with a collection behind it.

namespace {

// One list serves both interfaces: entry 0 is the text GetDescription returns, and the entries
// after it are the further causes. Code that receives only the IErrorInfo can query it for
// IErrorCollection to reach them.
class ATL_NO_VTABLE ChainedError : public CComObjectRootEx<CComSingleThreadModel>,
                                   public IErrorInfo,
                                   public IErrorCollection {
 public:
  BEGIN_COM_MAP(ChainedError)
  COM_INTERFACE_ENTRY(IErrorInfo)
  COM_INTERFACE_ENTRY(IErrorCollection)
  END_COM_MAP()

  std::vector<std::wstring> m_texts;

  STDMETHOD(GetGUID)(GUID* pGUID) override {
    if (pGUID == nullptr) return E_POINTER;
    *pGUID = GUID_NULL;
    return S_OK;
  }
  STDMETHOD(GetSource)(BSTR* pBstrSource) override { return CComBSTR(L"OxTestTool2").CopyTo(pBstrSource); }
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) override {
    return CComBSTR(m_texts.empty() ? L"" : m_texts[0].c_str()).CopyTo(pBstrDescription);
  }
  // Hands back a null BSTR, which by COM convention means an empty string.
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) override { return CComBSTR().CopyTo(pBstrHelpFile); }
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) override {
    if (pdwHelpContext == nullptr) return E_POINTER;
    *pdwHelpContext = 0;
    return S_OK;
  }
  STDMETHOD(get_ErrorCount)(LONG* Count) override {
    if (Count == nullptr) return E_POINTER;
    *Count = LONG(m_texts.size());
    return S_OK;
  }
  STDMETHOD(get_ErrorDescription)(LONG index, BSTR* Description) override {
    // With three texts, indexes 0 to 2 are accepted, while -1 and 3 give E_INVALIDARG.
    if (index < 0 || size_t(index) >= m_texts.size()) return E_INVALIDARG;
    return CComBSTR(m_texts[size_t(index)].c_str()).CopyTo(Description);
  }
};

}  // namespace

HRESULT MakeErrorWithCollection(const wchar_t* description, const std::vector<std::wstring>& further,
                                IErrorInfo** ppInfo) {
  // CreateInstance returns the object with a reference count of zero. The QueryInterface at the
  // end takes the first reference, and that one belongs to the caller.
  CComObject<ChainedError>* error = nullptr;
  HRESULT hr = CComObject<ChainedError>::CreateInstance(&error);
  if (FAILED(hr)) return hr;
  // Goes in first because entry 0 is the error's own description. It must not be null, since a
  // std::wstring is built from it.
  error->m_texts.push_back(description);
  error->m_texts.insert(error->m_texts.end(), further.begin(), further.end());
  return error->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(ppInfo));
}

// ---------------------------------------------------------------------------
// The tool on the second base.

const wchar_t* const OxTestTool2::c_FunctionName = L"OxTestTool2";

namespace {

// Not const, because the constructor fills in the data types, the mode domain and the output
// schema that are null here. The 0x5 in the mode row sets bits 0 and 2, the indexes of text_in and
// separator.
ParamRecord c_testTool2Params[] = {
    {L"text_in", IDS_LABEL_TEXT, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0},
    {L"repeat", IDS_LABEL_REPEAT, IDS_PARAM_CATEGORY, veskGPParameterDirectionInput, veskGPParameterTypeOptional,
     VARIANT_TRUE, L"2", nullptr, nullptr, nullptr, nullptr, 0},
    {L"separator", IDS_LABEL_LONG, 0, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_BOOL(1),
     nullptr, nullptr, nullptr, nullptr, &CLSID_MdFieldListCtrl, 0},
    {L"mode", IDS_LABEL_MODE, 0, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_TRUE, L"Join",
     nullptr, nullptr, nullptr, nullptr, 0x5},
    {L"output", 0, 0, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0},
};

// The first column is the number FlagMessage takes, and it equals the row position.
const MessageRecord c_testTool2Messages[] = {
    {0, 1001, veskGPMessageTypeError, IDS_NO_DIGITS},
    {1, 1002, veskGPMessageTypeWarning, 0},
    {2, 1003, veskGPMessageTypeWarning, IDS_REPEAT_LARGE},
};

CComBSTR ParamText(long index, IArray* parameters) {
  CComBSTR text;
  text.Attach(OxGpUtils::GetValueAsText(OxGpUtils::GetParamValue(index, parameters)));
  return text;
}

}  // namespace

// The counts 5 and 3 are written by hand and must follow the two tables. The base constructor runs
// before this body, so for the first tool made in the process it receives the table while its data
// types are still empty.
OxTestTool2::OxTestTool2()
    : OxGpFunctionBase2(c_FunctionName, CLSID_OxTestToolFactory, 5, c_testTool2Params, 3, c_testTool2Messages) {
  // The table is shared by all instances. Each construction puts new objects in it, and the smart
  // pointers release those of the tool made before.
  c_testTool2Params[0].ipDataType.CreateInstance(CLSID_GPStringType);
  c_testTool2Params[1].ipDataType.CreateInstance(CLSID_GPLongType);
  c_testTool2Params[2].ipDataType.CreateInstance(CLSID_GPStringType);
  c_testTool2Params[3].ipDataType.CreateInstance(CLSID_GPStringType);
  c_testTool2Params[4].ipDataType.CreateInstance(CLSID_GPStringType);
  IGPCodedValueDomainPtr ipModes(CLSID_GPCodedValueDomain);
  // The codes must be spelled as UpdateParameters compares them, or "Raise" would never match.
  ipModes->AddStringCode(CComBSTR(L"Join"), CComBSTR(L"Join"));
  ipModes->AddStringCode(CComBSTR(L"Raise"), CComBSTR(L"Raise"));
  c_testTool2Params[3].ipDomain = ipModes;
  c_testTool2Params[4].ipSchema.CreateInstance(CLSID_GPTableSchema);
  SetPriority(2, true);
}

// The table's objects belong to the process, not to one tool.
OxTestTool2::~OxTestTool2() = default;

// Once the base's opening step has succeeded this returns S_OK whatever happens; failures in the
// body are passed on through FlagValidationError instead.
STDMETHODIMP OxTestTool2::UpdateParameters(IArray* paramvalues, IGPEnvironmentManager* pEnvMgr) {
  HRESULT hr = PreUpdateParameters(paramvalues, pEnvMgr);
  if (FAILED(hr)) return hr;
  try {
    ClearParams();
    const CComBSTR text = ParamText(0, paramvalues);
    const CComBSTR repeatText = ParamText(1, paramvalues);
    const CComBSTR separator = ParamText(2, paramvalues);
    const CComBSTR mode = ParamText(3, paramvalues);
    // Comes before the other checks, so in this mode no message is flagged and no output is
    // computed.
    if (mode == L"Raise") {
      CComPtr<IErrorInfo> info;
      MakeErrorWithCollection(L"raised on purpose", {L"first cause", L"second cause"}, &info);
      // Detach gives the only reference to the thrown _com_error, which releases it.
      _com_raise_error(E_FAIL, info.Detach());
    }
    // Stops at the first digit, so "a1b2" flags the message once. The pointer test covers a blank
    // text, whose m_str may be null.
    for (const wchar_t* c = text.m_str; c && *c; ++c)
      if (*c >= L'0' && *c <= L'9') {
        FlagMessage(0, 0);
        break;
      }
    // A blank repeat counts as 1 here, although the table's default is 2.
    const long repeat = repeatText.Length() ? std::wcstol(repeatText, nullptr, 10) : 1;
    if (repeat > 10) FlagMessage(2, 1);
    EnableParam(2, repeat > 1);
    std::wstring joined;
    // Text "a", repeat 3 and separator "-" give "a-a-a". The separator goes in from the second
    // round on, so with repeat 1, when it is disabled, it has no effect. Zero or a negative repeat
    // gives an empty output.
    for (long i = 0; i < repeat; ++i)
      joined += (i && separator.m_str ? std::wstring(separator.m_str) : L"") + (text.m_str ? text.m_str : L"");
    IGPValuePtr ipOutput(CLSID_GPString);
    OverrideParamValue(4, ipOutput, CComBSTR(joined.c_str()));
    // Runs last, after the flags, the enabled state and the overridden output have been set.
    PostUpdateParameters(paramvalues, pEnvMgr);
  } catch (_com_error& e) {
    FlagValidationError(&e);
  } catch (...) {
    // Any exception other than _com_error, such as a failed allocation, arrives here with no error
    // object to describe it, hence the null.
    FlagValidationError(nullptr);
  }
  return S_OK;
}

STDMETHODIMP OxTestTool2::Execute(IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr,
                                  IGPMessages* messages) {
  ITrackCancelPtr ipTracker;
  HRESULT hr = PreExecute(paramvalues, envMgr, messages, trackcancel, ipTracker);
  if (FAILED(hr)) return hr;
  // Nothing is joined again here: the message shows whatever value the output parameter holds when
  // the tool runs.
  const CComBSTR output = ParamText(4, paramvalues);
  messages->AddMessage(CComBSTR((L"Output: " + std::wstring(output.m_str ? output.m_str : L"")).c_str()));
  return S_OK;
}
