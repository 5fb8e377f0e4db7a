// Running a registered tool by name.
#include "geoprocessor.h"

#include <zembra/errors.h>

#include "values.h"

using veskgp::FromBSTR;

namespace {

// Runs a tool given only its name and a set of named parameter values. FindTool asks the
// registered function factories in turn until one knows the name. Run then fills the tool's
// parameters, validates them and executes the tool only if no error came up, collecting messages
// on the way. RunTool wraps Run and turns a failure into COM error information built from those
// messages.
CComPtr<IGPFunction> FindTool(BSTR name) {
  CComPtr<ICatInformation> cats;
  if (FAILED(veskgp::Create(CLSID_StdComponentCategoriesMgr, &cats))) return nullptr;
  CComPtr<IEnumGUID> classes;
  const CATID wanted[] = {CATID_GPFunctionFactories};
  if (FAILED(cats->EnumClassesOfCategories(1, wanted, 0, nullptr, &classes)) || !classes) return nullptr;
  for (;;) {
    CLSID clsid;
    ULONG got = 0;
    // Next gives S_OK only when it delivered the full number asked for, here one, so another
    // result ends the list.
    if (classes->Next(1, &clsid, &got) != S_OK || got != 1) break;
    CComPtr<IGPFunctionFactory> factory;
    // A factory that is registered but cannot be created is skipped, so one broken registration
    // does not hide the tools of the others.
    if (FAILED(veskgp::Create(clsid, &factory)) || !factory) continue;
    CComPtr<IGPFunction> f;
    // The first factory that returns a function wins, so for a name known to two of them the order
    // of enumeration decides.
    if (SUCCEEDED(factory->GetFunction(name, &f)) && f) return f;
  }
  return nullptr;
}

bool HasError(IGPMessages* messages) {
  veskGPMessageType worst = veskGPMessageTypeEmpty;
  if (messages) messages->get_MaxSeverity(&worst);
  // Empty is ruled out by name, so the test holds wherever that member lies in the enumeration.
  // Null messages also end up here as Empty and count as no error.
  return worst > veskGPMessageTypeWarning && worst != veskGPMessageTypeEmpty;
}

}  // namespace

namespace {

// Declared ahead because RunTool comes before the definition. Both unnamed namespaces are the same
// one within a source file.
HRESULT Run(BSTR toolName, IPropertySet* parameters, ITrackCancel* trackCancel, IGPEnvironmentManager* env,
            IGPMessages** ppMessages);

}  // namespace

namespace veskgp {

// A failed run leaves error information whose first entry names the tool and
// whose further entries are the run's error messages.
HRESULT RunTool(BSTR toolName, IPropertySet* parameters, ITrackCancel* trackCancel, IGPEnvironmentManager* env,
                IGPMessages** ppMessages) {
  HRESULT hr = Run(toolName, parameters, trackCancel, env, ppMessages);
  if (SUCCEEDED(hr)) return hr;
  std::vector<std::wstring> chain{Format(IDS_TOOL_FAILED, {FromBSTR(toolName)})};
  LONG n = 0;
  // Run can fail before it has a message list, so both levels of pointer are tested. The chain
  // then holds just the entry that names the tool.
  if (ppMessages && *ppMessages) (*ppMessages)->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m;
    veskGPMessageType t = veskGPMessageTypeEmpty;
    CComBSTR d;
    if (FAILED((*ppMessages)->GetMessage(i, &m)) || !m) continue;
    m->get_Type(&t);
    m->get_Description(&d);
    // Warnings are left out although the caller still finds them in the message list. Entries
    // without text are dropped as well.
    if (t > veskGPMessageTypeWarning && t != veskGPMessageTypeEmpty && d.Length()) chain.push_back(FromBSTR(d));
  }
  return zembra::ReportErrorChain(hr, L"veskGeoprocessing.GeoProcessor", IID_IGeoProcessor, chain);
}

}  // namespace veskgp

namespace {

HRESULT Run(BSTR toolName, IPropertySet* parameters, ITrackCancel* trackCancel, IGPEnvironmentManager* env,
            IGPMessages** ppMessages) {
  using namespace veskgp;
  if (ppMessages == nullptr) return E_POINTER;
  *ppMessages = nullptr;
  // Made before anything else that can fail, and handed to the caller at once through a second
  // reference. Messages added to out later therefore reach the caller even when the run fails.
  CComPtr<IGPMessages> out;
  HRESULT hr = Create(CLSID_GPMessages, &out);
  if (FAILED(hr)) return hr;
  *ppMessages = CComPtr<IGPMessages>(out).Detach();
  const std::wstring name = FromBSTR(toolName);
  CComPtr<IGPFunction> tool = FindTool(toolName);
  if (!tool) {
    out->AddError(0, CComBSTR(Format(IDS_UNKNOWN_TOOL, {name}).c_str()));
    return E_FAIL;
  }
  CComPtr<IArray> params;
  hr = tool->get_ParameterInfo(&params);
  if (FAILED(hr)) return hr;
  if (!params) return E_FAIL;
  LONG n = 0;
  params->get_Count(&n);
  std::vector<CComPtr<IGPParameter>> list;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IUnknown> u;
    params->get_Element(i, &u);
    // An element that is not a parameter leaves a null entry, which is why the search below tests
    // p first.
    list.push_back(CComQIPtr<IGPParameter>(u));
  }

  CComPtr<IGPUtilities> utility;
  hr = Create(CLSID_GPUtilities, &utility);
  if (FAILED(hr)) return hr;
  if (parameters) {
    CComVariant names, values;
    hr = parameters->GetAllProperties(&names, &values);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    parameters->get_Count(&count);
    bool refused = false;
    for (LONG k = 0; k < count; ++k) {
      BSTR key = nullptr;
      CComVariant value;
      SafeArrayGetElement(names.parray, &k, &key);
      SafeArrayGetElement(values.parray, &k, &value);
      CComBSTR keyHolder;
      // SafeArrayGetElement gives a copy of the string that the caller must free. Attach hands it
      // to the holder, which frees it on each way out of the loop body, including continue.
      keyHolder.Attach(key);
      CComPtr<IGPParameter> target;
      for (const auto& p : list) {
        CComBSTR pn;
        if (p) p->get_Name(&pn);
        // The search does not stop at a hit, so with two matching names the last one is used.
        if (p && IEquals(FromBSTR(pn), FromBSTR(key))) target = p;
      }
      if (!target) {
        out->AddError(0, CComBSTR(Format(IDS_UNKNOWN_PARAMETER, {name, FromBSTR(key)}).c_str()));
        // Only noted, so that the loop goes on and one run reports all unknown names together.
        refused = true;
        continue;
      }
      CComPtr<IGPValue> v;
      // An object is used as it is if it offers IGPValue. Plain data goes through text instead:
      // the number 5 becomes "5" and is read by the parameter's data type.
      if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) {
        if (value.punkVal) value.punkVal->QueryInterface(IID_IGPValue, reinterpret_cast<void**>(&v));
      } else {
        CComVariant text;
        if (SUCCEEDED(text.ChangeType(VT_BSTR, &value))) {
          CComPtr<IGPDataType> type;
          veskGPParameterDirection dir = veskGPParameterDirectionInput;
          target->get_DataType(&type);
          target->get_Direction(&dir);
          // CreateParameterValue fails without a reason that could be shown. A second, empty value
          // of the same type is given the same text just to obtain its message.
          CComPtr<IGPValue> probe;
          CComPtr<IGPMessage> why;
          if (FAILED(utility->CreateParameterValue(text.bstrVal, type, dir, &v)) && type &&
              SUCCEEDED(type->CreateValue(nullptr, &probe)) && probe)
            probe->SetAsText(text.bstrVal, &why);
          if (why) out->Add(why);
        }
      }
      CComQIPtr<IGPParameterEdit> edit(target);
      if (!v || !edit || FAILED(edit->putref_Value(v))) {
        refused = true;
        continue;
      }
    }
    // Nothing has been validated or executed yet. The parameters accepted before the refusal have
    // already been set on the tool's own list.
    if (refused) return E_INVALIDARG;
  }

  CComPtr<IGPMessages> validation;
  CComQIPtr<IGPFunction2> updating(tool);
  if (updating) {
    // The update comes first because it may change the parameters. The description is then fetched
    // again, the values are checked against it, and the tool gets the last word on the messages.
    hr = updating->UpdateParameters(params, env);
    CComPtr<IArray> info;
    if (SUCCEEDED(hr)) hr = tool->get_ParameterInfo(&info);
    if (SUCCEEDED(hr)) hr = utility->InternalValidate(info, params, VARIANT_TRUE, VARIANT_TRUE, env, &validation);
    if (SUCCEEDED(hr) && validation) hr = updating->UpdateMessages(params, env, validation);
  } else {
    // Tools without IGPFunction2 do their own validation in one call.
    hr = tool->Validate(params, VARIANT_TRUE, env, &validation);
  }
  // Messages are passed on before hr is looked at, so a failed validation still explains itself.
  // Only warnings and errors are copied, and a message that could not be read keeps the type Empty
  // and is skipped.
  if (validation) {
    LONG count = 0;
    validation->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IGPMessage> m;
      veskGPMessageType t = veskGPMessageTypeEmpty;
      if (SUCCEEDED(validation->GetMessage(i, &m)) && m) m->get_Type(&t);
      if (t == veskGPMessageTypeWarning || (t > veskGPMessageTypeWarning && t != veskGPMessageTypeEmpty)) out->Add(m);
    }
  }
  if (FAILED(hr)) return hr;
  // Validation can succeed as a call and still report errors, so both are checked before the tool
  // runs.
  if (HasError(validation)) return E_INVALIDARG;

  CComPtr<ITrackCancel> tracker = trackCancel;
  // Execute is given a tracker in either case, so a caller who does not need to cancel can pass
  // null.
  if (!tracker) {
    hr = Create(CLSID_CancelTracker, &tracker);
    if (FAILED(hr)) return hr;
  }
  return tool->Execute(params, tracker, env, out);
}

}  // namespace
