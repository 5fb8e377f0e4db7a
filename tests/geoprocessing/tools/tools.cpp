// A function factory with a few small tools, registered in the function
// factories' category, for running the geoprocessor end to end.
#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include <unistd.h>

#include <string>
#include <vector>

// Serves four small geoprocessing tools from an in-process COM server. A host asks the factory for
// names or for a function, and both requests go through one static table that pairs a tool's name
// with the code creating it. The shared base turns a tool's list of specs into platform parameter
// objects, and validation rebuilds that same list, so a tool supplies little more than its specs
// and Execute. Execute reads its values by position, so the indexes used there must follow the
// order of the specs. The tools keep no state between calls.
OX_DEFINE_CLSID(TestToolFactory, "BA5C5D47-1C9A-4DFF-BA7F-C02C6226778C");

namespace {

// A BSTR carries its own length, so SysStringLen keeps embedded nulls that a plain wide-string
// constructor would stop at. A null BSTR counts as empty text.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

std::wstring ValueText(IGPValue* v) {
  CComBSTR t;
  if (v) v->GetAsText(&t);
  return Text(t);
}

// One row of a tool's parameter table. It holds pointers only, so text built at run time must
// outlive the get_ParameterInfo call that reads it.
struct ParamSpec {
  const wchar_t* name;
  const wchar_t* display;
  veskGPParameterDirection direction;
  veskGPParameterType type;
  const CLSID* dataType;
  const wchar_t* defaultText;  // null: no default
  const wchar_t* keywords;     // null: no coded-value domain
};

// The parts every test tool shares: names, parameter definitions, validation
// through the platform's utility object.
class ATL_NO_VTABLE ToolBase : public CComObjectRootEx<CComSingleThreadModel>, public IGPFunction2 {
 public:
  // IGPFunction2 goes through a function because whether it is offered depends on the tool.
  // IGPFunction stands first because ATL answers IUnknown from the first entry, which must be a
  // simple one.
  BEGIN_COM_MAP(ToolBase)
  COM_INTERFACE_ENTRY(IGPFunction)
  COM_INTERFACE_ENTRY_FUNC(IID_IGPFunction2, 0, SecondInterface)
  END_COM_MAP()

  static HRESULT WINAPI SecondInterface(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    // The map passes the object as the class named in BEGIN_COM_MAP, so the cast is exact.
    // ChooseUnits succeeds here; the other three tools are seen as plain IGPFunction.
    ToolBase* self = static_cast<ToolBase*>(pv);
    if (!self->Updates()) return E_NOINTERFACE;
    *ppv = static_cast<IGPFunction2*>(self);
    // ATL adds no reference for a function entry, so the one the caller will release is taken
    // here.
    self->AddRef();
    return S_OK;
  }

  STDMETHOD(get_Name)(BSTR* Name) override { return CComBSTR(ToolName()).CopyTo(Name); }
  STDMETHOD(get_DisplayName)(BSTR* Name) override { return CComBSTR(ToolDisplayName()).CopyTo(Name); }
  // Builds a new array on each call from the derived class's Params(), in the same order. The out
  // pointer stays null until the list is complete, so a failure midway returns no partial list and
  // the smart pointers release what was made.
  STDMETHOD(get_ParameterInfo)(IArray** ppParameters) override {
    if (ppParameters == nullptr) return E_POINTER;
    *ppParameters = nullptr;
    CComPtr<IArray> list;
    HRESULT hr = list.CoCreateInstance(CLSID_Array);
    if (FAILED(hr)) return hr;
    for (const ParamSpec& s : Params()) {
      CComPtr<IGPParameterEdit> p;
      hr = p.CoCreateInstance(CLSID_GPParameter);
      if (FAILED(hr)) return hr;
      CComPtr<IGPDataType> type;
      hr = type.CoCreateInstance(*s.dataType);
      if (FAILED(hr)) return hr;
      p->put_Name(CComBSTR(s.name));
      p->put_DisplayName(CComBSTR(s.display));
      p->put_Direction(s.direction);
      p->put_ParameterType(s.type);
      p->putref_DataType(type);
      CComPtr<IGPValue> value;
      // The temporary CComBSTR lives until the end of the full expression, so its m_str stays
      // valid during the call.
      hr = type->CreateValue(s.defaultText ? CComBSTR(s.defaultText).m_str : nullptr, &value);
      if (FAILED(hr)) return hr;
      p->putref_Value(value);
      if (s.keywords) {
        CComPtr<IGPCodedValueDomain> domain;
        hr = domain.CoCreateInstance(CLSID_GPCodedValueDomain);
        if (FAILED(hr)) return hr;
        domain->Populate(CComBSTR(s.keywords), nullptr, type);
        p->putref_Domain(CComQIPtr<IGPDomain>(domain));
      }
      list->Add(p);
    }
    *ppParameters = list.Detach();
    return S_OK;
  }
  STDMETHOD(get_DialogCLSID)(IUID** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    return S_OK;
  }
  STDMETHOD(get_FullName)(IName** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    return S_OK;
  }
  STDMETHOD(get_HelpFile)(BSTR* f) override { return CComBSTR(L"").CopyTo(f); }
  STDMETHOD(get_HelpContext)(LONG* c) override {
    if (c == nullptr) return E_POINTER;
    *c = 0;
    return S_OK;
  }
  STDMETHOD(get_MetadataFile)(BSTR* f) override {
    return CComBSTR((std::wstring(ToolName()) + L"_test.xml").c_str()).CopyTo(f);
  }
  STDMETHOD(GetRenderer)(IGPParameter*, VARIANT*) override { return E_NOTIMPL; }

  STDMETHOD(Validate)
  (IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) override {
    // Validation works from freshly built definitions, not from stored state, so it follows any
    // change to a tool's Params().
    CComPtr<IArray> info;
    HRESULT hr = get_ParameterInfo(&info);
    if (FAILED(hr)) return hr;
    CComPtr<IGPUtilities> utility;
    hr = utility.CoCreateInstance(CLSID_GPUtilities);
    if (FAILED(hr)) return hr;
    return utility->InternalValidate(info, paramvalues, updateValues, VARIANT_TRUE, envMgr, ppMessages);
  }

  // Defaults for tools with nothing to update. A tool that overrides either method must also
  // return true from Updates(), or a host asking for IGPFunction2 is refused and cannot reach
  // them.
  STDMETHOD(UpdateParameters)(IArray*, IGPEnvironmentManager*) override { return S_OK; }
  STDMETHOD(UpdateMessages)(IArray*, IGPEnvironmentManager*, IGPMessages*) override { return S_OK; }

  virtual const wchar_t* ToolName() const = 0;
  virtual const wchar_t* ToolDisplayName() const = 0;
  virtual std::vector<ParamSpec> Params() const = 0;
  virtual bool Updates() const { return false; }

 protected:
  // The value of parameter i, or null.
  static CComPtr<IGPValue> ValueOf(IArray* params, LONG i) {
    // A null array, a failed lookup or a failed CoCreateInstance all end with value still null.
    CComPtr<IUnknown> element;
    CComPtr<IGPValue> value;
    CComPtr<IGPUtilities> utility;
    if (params && SUCCEEDED(params->get_Element(i, &element)) && element &&
        SUCCEEDED(utility.CoCreateInstance(CLSID_GPUtilities)))
      utility->UnpackGPValue(element, &value);
    return value;
  }
  static CComPtr<IGPParameterEdit> EditOf(IArray* params, LONG i) {
    // Here the element itself is queried for the parameter interface, so the result is null when
    // the element does not support it.
    CComPtr<IUnknown> element;
    if (params) params->get_Element(i, &element);
    return CComQIPtr<IGPParameterEdit>(element);
  }
};

template <class T>
HRESULT NewTool(IGPFunction** pp) {
  // CreateInstance hands back an object with a reference count of zero. The QueryInterface below
  // adds the first reference, which belongs to the caller, so no extra AddRef or Release is
  // needed.
  CComObject<T>* tool = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&tool);
  if (FAILED(hr)) return hr;
  return tool->QueryInterface(IID_IGPFunction, reinterpret_cast<void**>(pp));
}

// a + b or a * b into a derived output.
class ATL_NO_VTABLE AddNumbers : public ToolBase {
 public:
  const wchar_t* ToolName() const override { return L"AddNumbers"; }
  const wchar_t* ToolDisplayName() const override { return L"Add Numbers"; }
  std::vector<ParamSpec> Params() const override {
    return {
        {L"a", L"First number", veskGPParameterDirectionInput, veskGPParameterTypeRequired, &CLSID_GPLongType, nullptr,
         nullptr},
        {L"b", L"Second number", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPDoubleType,
         L"0.5", nullptr},
        {L"mode", L"Operation", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPStringType, L"Sum",
         L"Sum,Product"},
        {L"result", L"Result", veskGPParameterDirectionOutput, veskGPParameterTypeDerived, &CLSID_GPDoubleType, nullptr,
         nullptr},
    };
  }
  STDMETHOD(Execute)(IArray* params, ITrackCancel*, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (params == nullptr || messages == nullptr) return E_POINTER;
    LONG a = 0;
    double b = 0;
    CComQIPtr<IGPLong>(ValueOf(params, 0))->get_Value(&a);
    CComQIPtr<IGPDouble>(ValueOf(params, 1))->get_Value(&b);
    // Only the exact word Product multiplies; empty or other text adds. With a = 3 and the default
    // b = 0.5 the result is 3.5, or 1.5 for Product.
    const bool product = ValueText(ValueOf(params, 2)) == L"Product";
    const double result = product ? a * b : a + b;
    CComPtr<IGPValue> out = ValueOf(params, 3);
    CComQIPtr<IGPDouble>(out)->put_Value(result);
    // The text is read back from the output value, not formatted from result, so the message shows
    // what the value object itself reports.
    messages->AddMessage(CComBSTR((L"Computed " + ValueText(out)).c_str()));
    return S_OK;
  }
};

// Counts to n, one step of the progressor per count, checking for cancellation.
class ATL_NO_VTABLE CountSlowly : public ToolBase {
 public:
  const wchar_t* ToolName() const override { return L"CountSlowly"; }
  const wchar_t* ToolDisplayName() const override { return L"Count Slowly"; }
  std::vector<ParamSpec> Params() const override {
    return {
        {L"count", L"How far", veskGPParameterDirectionInput, veskGPParameterTypeRequired, &CLSID_GPLongType, nullptr,
         nullptr},
        {L"delay_ms", L"Pause per step", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPLongType,
         L"20", nullptr},
    };
  }
  STDMETHOD(Execute)(IArray* params, ITrackCancel* tracker, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (params == nullptr || messages == nullptr) return E_POINTER;
    LONG count = 0, delay = 0;
    CComQIPtr<IGPLong>(ValueOf(params, 0))->get_Value(&count);
    CComQIPtr<IGPLong>(ValueOf(params, 1))->get_Value(&delay);
    CComPtr<IProgressor> progressor;
    if (tracker) tracker->get_Progressor(&progressor);
    CComQIPtr<IStepProgressor> steps(progressor);
    if (steps) {
      steps->put_MinRange(0);
      // The range matches the loop: with count 3, three steps of 1 lead from 0 to 3.
      steps->put_MaxRange(count);
      steps->put_StepValue(1);
      steps->put_Position(0);
      steps->put_Message(CComBSTR(L"Counting"));
      steps->Show();
    }
    messages->AddMessage(CComBSTR(L"Counting started"));
    for (LONG i = 0; i < count; ++i) {
      // Reset on every pass, so without a tracker the loop simply goes on. The check comes before
      // the pause and the step, so i is the number of steps finished: a cancel seen at i = 2
      // reports two.
      VARIANT_BOOL go = VARIANT_TRUE;
      if (tracker) tracker->Continue(&go);
      if (go == VARIANT_FALSE) {
        messages->AddAbort(CComBSTR((L"Cancelled after " + std::to_wstring(i) + L" steps").c_str()));
        return S_OK;
      }
      // usleep takes microseconds, so the default of 20 becomes 20000. Zero or a negative delay
      // skips the pause.
      if (delay > 0) usleep(useconds_t(delay) * 1000);
      if (steps) steps->Step();
    }
    if (steps) steps->Hide();
    messages->AddMessage(CComBSTR((L"Counted to " + std::to_wstring(count)).c_str()));
    return S_OK;
  }
};

// Fails as asked: "fail" returns a failure, "error" posts an error, "warn" a warning.
class ATL_NO_VTABLE FailingTool : public ToolBase {
 public:
  const wchar_t* ToolName() const override { return L"FailingTool"; }
  const wchar_t* ToolDisplayName() const override { return L"Failing Tool"; }
  std::vector<ParamSpec> Params() const override {
    return {{L"how", L"How to fail", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPStringType,
             L"fail", L"fail,error,warn"}};
  }
  STDMETHOD(Execute)(IArray* params, ITrackCancel*, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (params == nullptr || messages == nullptr) return E_POINTER;
    const std::wstring how = ValueText(ValueOf(params, 0));
    if (how == L"warn") {
      messages->AddWarning(CComBSTR(L"Something looks odd"));
      return S_OK;
    }
    // Reached by any text other than warn, so both failing modes post error 42. They differ only
    // in the return code: error gives S_OK, while fail and unknown text give E_FAIL.
    messages->AddError(42, CComBSTR(L"Something went wrong"));
    return how == L"error" ? S_OK : E_FAIL;
  }
};

// Updates its parameters and messages itself: units only with kilometres on,
// a negative distance an error, a large one a warning.
class ATL_NO_VTABLE ChooseUnits : public ToolBase {
 public:
  const wchar_t* ToolName() const override { return L"ChooseUnits"; }
  const wchar_t* ToolDisplayName() const override { return L"Choose Units"; }
  bool Updates() const override { return true; }
  std::vector<ParamSpec> Params() const override {
    return {
        {L"distance", L"Distance", veskGPParameterDirectionInput, veskGPParameterTypeRequired, &CLSID_GPDoubleType,
         nullptr, nullptr},
        {L"use_km", L"Use kilometres", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPBooleanType,
         L"false", nullptr},
        {L"units", L"Units", veskGPParameterDirectionInput, veskGPParameterTypeRequired, &CLSID_GPStringType, nullptr,
         L"km,mi"},
    };
  }
  STDMETHOD(UpdateParameters)(IArray* params, IGPEnvironmentManager*) override {
    if (params == nullptr) return E_POINTER;
    VARIANT_BOOL km = VARIANT_FALSE;
    // A missing or non-Boolean value leaves km false, which disables units.
    if (CComQIPtr<IGPBoolean> b{ValueOf(params, 1)}) b->get_Value(&km);
    if (CComPtr<IGPParameterEdit> units = EditOf(params, 2)) units->put_Enabled(km);
    return S_OK;
  }
  STDMETHOD(UpdateMessages)(IArray* params, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (params == nullptr || messages == nullptr) return E_POINTER;
    double d = 0;
    CComPtr<IGPValue> v = ValueOf(params, 0);
    // Starts as true so that a missing value is treated like an empty one and the code below never
    // uses a null pointer.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (v) v->get_IsEmpty(&empty);
    if (empty) return S_OK;
    CComQIPtr<IGPDouble>(v)->get_Value(&d);
    // Both limits are exclusive: -1 gives error 7, 0 and 1000 give nothing, and 1000.5 gives the
    // warning.
    if (d < 0)
      messages->ReplaceError(0, 7, CComBSTR(L"Distance must not be negative"));
    else if (d > 1000)
      messages->ReplaceWarning(0, CComBSTR(L"Distance is large"));
    return S_OK;
  }
  STDMETHOD(Execute)(IArray* params, ITrackCancel*, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (params == nullptr || messages == nullptr) return E_POINTER;
    messages->AddMessage(
        CComBSTR((L"Distance " + ValueText(ValueOf(params, 0)) + L" " + ValueText(ValueOf(params, 2))).c_str()));
    return S_OK;
  }
};

struct ToolEntry {
  const wchar_t* name;
  const wchar_t* display;
  const wchar_t* category;
  HRESULT (*make)(IGPFunction**);
};
// The factory finds a tool only through its row here. The name and display text repeat what the
// class itself returns, and the two must be kept equal, or a function found under one name would
// report another.
const ToolEntry kTools[] = {
    {L"AddNumbers", L"Add Numbers", L"Arithmetic", NewTool<AddNumbers>},
    {L"CountSlowly", L"Count Slowly", L"Timing", NewTool<CountSlowly>},
    {L"FailingTool", L"Failing Tool", L"Errors", NewTool<FailingTool>},
    {L"ChooseUnits", L"Choose Units", L"Arithmetic", NewTool<ChooseUnits>},
};

// Ignores case, so addnumbers finds AddNumbers, and a null name finds nothing. The result points
// into the static table and must not be freed.
const ToolEntry* Lookup(BSTR name) {
  for (const ToolEntry& t : kTools)
    if (name && _wcsicmp(t.name, name) == 0) return &t;
  return nullptr;
}

}  // namespace

class ATL_NO_VTABLE CoTestToolFactory : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<CoTestToolFactory, &CLSID_TestToolFactory>,
                                        public IGPFunctionFactory {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)
  BEGIN_COM_MAP(CoTestToolFactory)
  COM_INTERFACE_ENTRY(IGPFunctionFactory)
  END_COM_MAP()

  STDMETHOD(get_CLSID)(IUID** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    CComPtr<IUID> uid;
    HRESULT hr = uid.CoCreateInstance(CLSID_UID);
    if (FAILED(hr)) return hr;
    // A GUID in text form takes 38 characters with braces and hyphens, plus the terminator, so 40
    // is enough.
    OLECHAR text[40];
    StringFromGUID2(CLSID_TestToolFactory, text, 40);
    hr = uid->put_Value(CComVariant(text));
    if (FAILED(hr)) return hr;
    *pp = uid.Detach();
    return S_OK;
  }
  STDMETHOD(get_Name)(BSTR* Name) override { return CComBSTR(L"Test tools").CopyTo(Name); }
  STDMETHOD(get_Alias)(BSTR* Alias) override { return CComBSTR(L"test").CopyTo(Alias); }
  STDMETHOD(GetFunction)(BSTR Name, IGPFunction** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    const ToolEntry* t = Lookup(Name);
    return t ? t->make(pp) : E_FAIL;
  }
  STDMETHOD(GetFunctionName)(BSTR Name, IGPName** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    const ToolEntry* t = Lookup(Name);
    return t ? MakeName(*t, pp) : E_FAIL;
  }
  STDMETHOD(GetFunctionNames)(IEnumGPName** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    CComPtr<IArray> names;
    // The enumeration is filled through its IArray interface and handed out through IEnumGPName.
    // The QueryInterface takes the caller's reference before names releases its own.
    HRESULT hr = names.CoCreateInstance(CLSID_EnumGPName);
    if (FAILED(hr)) return hr;
    for (const ToolEntry& t : kTools) {
      CComPtr<IGPName> name;
      hr = MakeName(t, &name);
      if (FAILED(hr)) return hr;
      names->Add(name);
    }
    return names->QueryInterface(IID_IEnumGPName, reinterpret_cast<void**>(pp));
  }
  STDMETHOD(GetFunctionEnvironments)(IEnumGPEnvironment** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    CComPtr<IEnumGPEnvironment> e;
    HRESULT hr = e.CoCreateInstance(CLSID_EnumGPEnvironment);
    if (SUCCEEDED(hr)) *pp = e.Detach();
    return hr;
  }

 private:
  HRESULT MakeName(const ToolEntry& t, IGPName** pp) {
    CComPtr<IGPName> name;
    HRESULT hr = name.CoCreateInstance(CLSID_GPFunctionName);
    if (FAILED(hr)) return hr;
    name->put_Name(CComBSTR(t.name));
    name->put_DisplayName(CComBSTR(t.display));
    name->put_Category(CComBSTR(t.category));
    // Ties the name to this factory, whose GetFunction accepts the table spelling set above.
    name->putref_Factory(this);
    *pp = name.Detach();
    return S_OK;
  }
};

CComModule _Module;

// GetClassObject searches this map, so a class has to be entered here before a host can create it.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestToolFactory, CoTestToolFactory)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  // Init gives the module its object map, so it has to run before a class object is requested.
  if (dwReason == DLL_PROCESS_ATTACH)
    _Module.Init(ObjectMap, hInstance);
  else if (dwReason == DLL_PROCESS_DETACH)
    _Module.Term();
  return TRUE;
}
// Live objects add to the lock count, so the library stays loaded while a host still holds a tool
// or a factory.
OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }
OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
