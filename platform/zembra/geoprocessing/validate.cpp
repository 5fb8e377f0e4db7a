// GPUtilities::InternalValidate: the checks every function's parameters get.
#include <zembra/raster.h>

#include "types.h"
#include "utilities.h"
#include "values.h"

using veskgp::FromBSTR;

namespace {

// One row per parameter, filled in full by the first pass of InternalValidate before the second
// pass checks anything. That lets a parameter find the ones it depends on by name wherever they
// stand in the list. A row whose def is null keeps its defaults and is passed over.
struct Param {
  CComPtr<IGPParameter> def;  // the function's definition
  CComPtr<IUnknown> element;  // what the caller holds (a parameter or a value)
  CComPtr<IGPValue> value;    // its current value, unwrapped
  std::wstring name;
  std::vector<std::wstring> dependencies;
  bool enabled = true;
  veskGPParameterDirection direction = veskGPParameterDirectionInput;
  veskGPParameterType type = veskGPParameterTypeRequired;
};

// Reads the names until Next gives something other than S_OK. The enumerator is rewound before and
// after, so the reading does not depend on where it stood and leaves it at the start. A null list
// gives no names.
std::vector<std::wstring> NamesOf(IEnumBSTR* list) {
  std::vector<std::wstring> out;
  if (!list) return out;
  list->Reset();
  for (;;) {
    // Declared inside the loop so that each Next writes into a null BSTR; reusing one would leak
    // the string before it.
    CComBSTR name;
    if (list->Next(&name) != S_OK) break;
    out.push_back(FromBSTR(name));
  }
  list->Reset();
  return out;
}

// Puts a new message in the slot at index, which must already exist in the list.
HRESULT Post(IGPMessages* messages, LONG index, veskGPMessageType type, const std::wstring& text) {
  CComPtr<IGPMessage> m;
  HRESULT hr = veskgp::NewMessage(type, 0, text, &m);
  if (FAILED(hr)) return hr;
  return messages->Replace(index, m);
}

std::wstring Describe(IGPMessage* m) {
  CComBSTR text;
  if (m) m->get_Description(&text);
  return FromBSTR(text);
}

bool IsFieldValue(IGPValue* v) { return CComQIPtr<IGPFieldValue>(v) != nullptr; }

}  // namespace

// Parameter i's message is the first problem found with it: a missing
// required value, a value of the wrong type, a value outside the domain, a
// field its table lacks, an input that does not exist, an output that exists.
// Disabled parameters are not checked. With honorDerived, an empty derived
// output takes the value of the parameter it depends on (written back when
// updateValues is set).
HRESULT CoGPUtilities::InternalValidate(IArray* pParameterInfo, IArray* pValues, VARIANT_BOOL updateValues,
                                        VARIANT_BOOL honorDerived, IGPEnvironmentManager* pEnvMgr,
                                        IGPMessages** ppMessages) {
  // pEnvMgr is not checked here, since a null one just leaves overwriting off further down.
  if (pParameterInfo == nullptr || pValues == nullptr || ppMessages == nullptr) return E_POINTER;
  LONG nDefs = 0, nValues = 0;
  HRESULT hr = pParameterInfo->get_Count(&nDefs);
  if (SUCCEEDED(hr)) hr = pValues->get_Count(&nValues);
  if (FAILED(hr)) return hr;

  // ppMessages is both read and written: a list passed in is used, and a new one is made when it
  // is null. The caller must therefore set the pointer before the call.
  CComPtr<IGPMessages> messages = *ppMessages;
  if (!messages) {
    hr = veskgp::Create(CLSID_GPMessages, &messages);
    if (FAILED(hr)) return hr;
  }
  LONG nMessages = 0;
  messages->get_Count(&nMessages);
  // A list that already has one slot per value is used as it stands; the checks below write to the
  // slots of parameters with a problem.
  if (nMessages != nValues) messages->Init(nValues);
  // The temporary copy takes its own reference and Detach gives that one to the caller, so
  // messages stays valid for the rest of the call.
  if (*ppMessages == nullptr) *ppMessages = CComPtr<IGPMessages>(messages).Detach();

  // Problems with parameters are reported as messages while the call itself returns S_OK. With 3
  // definitions and 2 values the count message goes to slot 0; with no values there is no slot to
  // hold it.
  if (nDefs != nValues) {
    if (nValues > 0)
      Post(messages, 0, veskGPMessageTypeError,
           veskgp::Format(IDS_PARAM_COUNT, {std::to_wstring(nDefs), std::to_wstring(nValues)}));
    return S_OK;
  }

  VARIANT_BOOL overwrite = VARIANT_FALSE;
  if (CComQIPtr<IGeoProcessorSettings> settings{pEnvMgr}) settings->get_OverwriteOutput(&overwrite);

  std::vector<Param> params(static_cast<size_t>(nDefs));
  for (LONG i = 0; i < nDefs; ++i) {
    Param& p = params[size_t(i)];
    CComPtr<IUnknown> unk;
    pParameterInfo->get_Element(i, &unk);
    p.def = CComQIPtr<IGPParameter>(unk);
    pValues->get_Element(i, &p.element);
    if (p.element) UnpackGPValue(p.element, &p.value);
    if (!p.def) continue;
    CComBSTR name;
    p.def->get_Name(&name);
    p.name = FromBSTR(name);
    p.def->get_Direction(&p.direction);
    p.def->get_ParameterType(&p.type);
    CComPtr<IEnumBSTR> deps;
    p.def->get_Dependencies(&deps);
    p.dependencies = NamesOf(deps);
    VARIANT_BOOL enabled = VARIANT_TRUE;
    // A caller that passes a parameter decides with it whether it is enabled. A bare value has no
    // such state, so the definition's is used.
    CComQIPtr<IGPParameter> held(p.element);
    (held ? held : p.def)->get_Enabled(&enabled);
    p.enabled = enabled != VARIANT_FALSE;
  }
  // The pointer returned points into params, which must not grow or shrink while it is in use.
  auto findParam = [&](const std::wstring& name) -> Param* {
    for (Param& q : params)
      if (veskgp::IEquals(q.name, name)) return &q;
    return nullptr;
  };

  for (LONG i = 0; i < nDefs; ++i) {
    Param& p = params[size_t(i)];
    if (!p.def || !p.enabled) continue;
    CComPtr<IGPDataType> type;
    CComPtr<IGPDomain> domain;
    p.def->get_DataType(&type);
    p.def->get_Domain(&domain);

    // A derived parameter gets no further checks, whether or not a value was found for it.
    if (p.type == veskGPParameterTypeDerived) {
      if (honorDerived == VARIANT_FALSE || !veskgp::IsEmptyValue(p.value)) continue;
      for (const std::wstring& d : p.dependencies) {
        Param* source = findParam(d);
        // The first dependency that has a value is the one used: the loop ends after it even if
        // nothing could be derived from it.
        if (!source || veskgp::IsEmptyValue(source->value)) continue;
        CComPtr<IGPValue> derived;
        // If the parameter's type accepts the source value, a clone is taken, so the two do not
        // share an object. Otherwise a value of the right type is built from the source's text.
        if (type && SUCCEEDED(type->ValidateValue(source->value, nullptr)))
          veskgp::CloneAs(source->value, &derived);
        else if (type)
          type->CreateValue(CComBSTR(veskgp::TextOf(source->value).c_str()), &derived);
        if (derived) {
          // Kept in the row even when updateValues is off, so parameters checked later in this
          // call can depend on it while the caller's object stays as it was.
          p.value = derived;
          if (updateValues != VARIANT_FALSE && p.element) PackGPValue(derived, p.element);
        }
        break;
      }
      continue;
    }

    // An empty value is a problem just for a required parameter; for others there is nothing more
    // to check.
    if (veskgp::IsEmptyValue(p.value)) {
      if (p.type == veskGPParameterTypeRequired)
        Post(messages, i, veskGPMessageTypeError, veskgp::LoadText(IDS_REQUIRED));
      continue;
    }

    CComPtr<IGPMessage> problem;
    if (type && FAILED(type->ValidateValue(p.value, &problem))) {
      Post(messages, i, veskGPMessageTypeError, Describe(problem));
      continue;
    }

    // Fields: looked up in the table of the parameter this one depends on.
    std::vector<CComPtr<IGPValue>> fields;
    // A single field and a list of fields are brought to one form, so the loop below serves both.
    // Members of a list that are not fields are left out.
    if (IsFieldValue(p.value)) {
      fields.push_back(p.value);
    } else if (CComQIPtr<IGPMultiValue> mv{p.value}) {
      LONG n = 0;
      mv->get_Count(&n);
      for (LONG k = 0; k < n; ++k) {
        CComPtr<IGPValue> member;
        mv->get_Value(k, &member);
        if (IsFieldValue(member)) fields.push_back(member);
      }
    }
    bool failed = false;
    for (const auto& field : fields) {
      for (const std::wstring& d : p.dependencies) {
        Param* source = findParam(d);
        if (!source || veskgp::IsEmptyValue(source->value)) continue;
        CComPtr<IUnknown> dataset;
        // A dependency that cannot be opened, or is not a table, is skipped. The first one that is
        // a table settles the matter; if there is none, the field is not reported.
        if (veskgp::OpenValueDataset(source->value, &dataset) != S_OK || !CComQIPtr<IClass>(dataset)) continue;
        CComPtr<IField> found;
        const std::wstring fieldName = veskgp::TextOf(field);
        if (FindField(source->value, CComBSTR(fieldName.c_str()), &found) != S_OK || !found) {
          Post(messages, i, veskGPMessageTypeError,
               veskgp::Format(IDS_FIELD_MISSING, {fieldName, veskgp::TextOf(source->value)}));
          failed = true;
        } else {
          // The field's real type is stored in the value, which until then may hold just a name.
          veskFieldType ft = veskFieldTypeString;
          found->get_Type(&ft);
          CComQIPtr<IGPFieldValue>(field)->put_Type(ft);
        }
        break;
      }
      if (failed) break;
    }
    if (failed) continue;

    // A list of fields is checked against its table's fields above, not against the list's own domain.
    const bool fieldList = !fields.empty() && !IsFieldValue(p.value);
    if (domain && !fieldList) {
      // ValidateValue may have filled this even on success, and taking the address of a CComPtr
      // requires it to be empty.
      problem.Release();
      hr = domain->FindValue(p.value, &problem);
      // Compared with S_OK, not tested with FAILED, so that a success code such as S_FALSE also
      // counts as outside the domain.
      if (hr != S_OK) {
        Post(messages, i, veskGPMessageTypeError, problem ? Describe(problem) : veskgp::LoadText(IDS_NOT_IN_DOMAIN));
        continue;
      }
    }

    // Data named by path: inputs must exist; outputs must not, unless they may be overwritten.
    if (CComQIPtr<IDataElement>(p.value)) {
      CComPtr<IUnknown> dataset;
      const HRESULT opened = veskgp::OpenValueDataset(p.value, &dataset);
      const bool exists = opened == S_OK && dataset;
      const std::wstring text = veskgp::TextOf(p.value);
      if (p.direction == veskGPParameterDirectionInput && !exists) {
        // Where the store knows why the input cannot be had, its reason is the message alone.
        CComPtr<IErrorInfo> info;
        CComBSTR description;
        // GetErrorInfo hands over the thread's error object and clears it, so it can be read once.
        // It is asked for these three results; any other gives the general message that the
        // dataset is missing.
        if ((opened == VESK_E_GDB_DAMAGED_TABLE || opened == VESK_E_GDB_NOT_A_WORKSPACE ||
             opened == VESK_E_GDB_SCHEMA_LOCK_CONFLICT) &&
            GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
            description.Length() > 0)
          Post(messages, i, veskGPMessageTypeError, std::wstring(description.m_str, description.Length()));
        else
          Post(messages, i, veskGPMessageTypeError, veskgp::Format(IDS_DATASET_MISSING, {text}));
      } else if (p.direction == veskGPParameterDirectionOutput && exists) {
        if (overwrite == VARIANT_FALSE)
          Post(messages, i, veskGPMessageTypeError, veskgp::Format(IDS_OUTPUT_EXISTS, {text}));
      } else if (exists && updateValues != VARIANT_FALSE) {
        // This must come before FillElement, as it may replace the element inside the value; the
        // IDataElement is then queried from the value afresh.
        veskgp::MatchElementToDataset(p.value, dataset);
        veskgp::FillElement(CComQIPtr<IDataElement>(p.value), dataset);
      }
    }
  }
  return S_OK;
}
