// Data types, domains and parameter schemas built and edited for tools.
#include <cstdarg>
#include <cwchar>

#include "OxGpUtils.h"

namespace OxGpUtils {

namespace {

// Creates a class with all server contexts, runs it and asks for the pointer's interface.
template <class Ptr>
void CreateRunning(const CLSID& clsid, Ptr& out) {
  // On failure out is left alone. Callers pass a pointer that is still null, so a null afterwards
  // is how they learn that a step failed.
  IUnknownPtr ipUnknown;
  if (FAILED(ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_ALL))) return;
  if (FAILED(OleRun(ipUnknown))) return;
  out = ipUnknown;
}

// The query gives the caller a reference of its own, and the container's reference ends with the
// caller's smart pointer. A container that was never created becomes E_POINTER.
template <class Ptr, class Out>
HRESULT HandOut(const Ptr& container, const IID& iid, Out** ppOut) {
  if (!container) return E_POINTER;
  return container.QueryInterface(iid, ppOut);
}

}  // namespace

// clsid is the first list member and also the anchor for va_start, so a null there gives a
// composite without members. The terminator has to be passed as a null pointer; a plain 0 is an
// int and may be narrower than what va_arg reads.
HRESULT MakeCompositeDataType(IGPDataType** ppDataType, const CLSID* clsid, ...) {
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  IGPCompositeDataTypePtr ipComposite;
  CreateRunning(CLSID_GPCompositeDataType, ipComposite);
  va_list args;
  va_start(args, clsid);
  for (const CLSID* member = clsid; member != nullptr; member = va_arg(args, const CLSID*)) {
    IGPDataTypePtr ipMember;
    ipMember.CreateInstance(*member);
    // Tested here, not left to the arrow below, so that va_end runs before the error is raised.
    if (!ipComposite) {
      va_end(args);
      _com_issue_error(E_POINTER);
    }
    ipComposite->AddDataType(ipMember);
  }
  va_end(args);
  return HandOut(ipComposite, IID_IGPDataType, ppDataType);
}

HRESULT MakeMultiValueFieldDataType(IGPDataType** ppDataType) {
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  IGPMultiValueTypePtr ipMultiValue;
  CreateRunning(CLSID_GPMultiValueType, ipMultiValue);
  IGPDataTypePtr ipFieldType;
  ipFieldType.CreateInstance(CLSID_FieldType);
  ipMultiValue->putref_MemberDataType(ipFieldType);
  return HandOut(ipMultiValue, IID_IGPDataType, ppDataType);
}

namespace {

// Shared by the two variadic functions below, which own the va_list and end it. The list holds two
// runs, each closed by its own 0: F1, F2, 0, G1, 0 adds two feature types and one geometry type.
// An empty run still needs its 0, or the reading goes on into the next run or past the arguments.
HRESULT FeatureClassDomain(IGPDomain** ppDomain, VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs,
                           VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs, VARIANT_BOOL filterIndex,
                           VARIANT_BOOL typeIndex, va_list args) {
  if (ppDomain == nullptr) return E_POINTER;
  *ppDomain = nullptr;
  IGPFeatureClassDomainPtr ipDomain;
  CreateRunning(CLSID_GPFeatureClassDomain, ipDomain);
  ipDomain->SetMFilter(filterHasMs, includeHasMs);
  ipDomain->SetZFilter(filterHasZs, includeHasZs);
  ipDomain->SetIndexFilter(filterIndex, typeIndex);
  // Enumeration values are fetched as int and cast back, so callers have to pass arguments of int
  // size.
  for (int featureType = va_arg(args, int); featureType != 0; featureType = va_arg(args, int))
    ipDomain->AddFeatureType(veskFeatureType(featureType));
  for (int geometryType = va_arg(args, int); geometryType != 0; geometryType = va_arg(args, int))
    ipDomain->AddType(veskGeometryType(geometryType));
  return HandOut(ipDomain, IID_IGPDomain, ppDomain);
}

// Gives the overload with two fixed types a way to form a va_list, so both overloads build the
// domain with the same code.
HRESULT FeatureClassDomainV(IGPDomain** ppDomain, VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs,
                            VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs, VARIANT_BOOL filterIndex,
                            VARIANT_BOOL typeIndex, ...) {
  va_list args;
  va_start(args, typeIndex);
  HRESULT hr;
  // Calls through a null smart pointer raise, so the list is ended on that path too before the
  // exception goes on.
  try {
    hr = FeatureClassDomain(ppDomain, filterHasMs, includeHasMs, filterHasZs, includeHasZs, filterIndex, typeIndex,
                            args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return hr;
}

}  // namespace

HRESULT MakeFeatureClassDomain(IGPDomain** ppDomain, VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs,
                               VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs, VARIANT_BOOL filterIndex,
                               VARIANT_BOOL typeIndex, ...) {
  va_list args;
  va_start(args, typeIndex);
  HRESULT hr;
  try {
    hr = FeatureClassDomain(ppDomain, filterHasMs, includeHasMs, filterHasZs, includeHasZs, filterIndex, typeIndex,
                            args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return hr;
}

HRESULT MakeFeatureClassDomain(IGPDomain** ppDomain, veskFeatureType featureType, veskGeometryType geometryType) {
  // The M, Z and index filters are passed as off, and each type gets its own 0. Neither type may
  // be 0 itself: a featureType of 0 would end the first run, the 0 after it would end the second,
  // and geometryType would never be read.
  return FeatureClassDomainV(ppDomain, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE,
                             VARIANT_TRUE, int(featureType), 0, int(geometryType), 0);
}

HRESULT MakeDataElementDomain(IGPDomain** ppDomain, ...) {
  if (ppDomain == nullptr) return E_POINTER;
  *ppDomain = nullptr;
  IDataElementDomainPtr ipDomain;
  CreateRunning(CLSID_DataElementDomain, ipDomain);
  va_list args;
  va_start(args, ppDomain);
  // As with the class identifiers, the end has to be a null pointer argument. With no names at all
  // the loop is skipped, and a domain that was not created shows up as E_POINTER from HandOut.
  for (const wchar_t* name = va_arg(args, const wchar_t*); name != nullptr; name = va_arg(args, const wchar_t*)) {
    if (!ipDomain) {
      va_end(args);
      _com_issue_error(E_POINTER);
    }
    ipDomain->AddType(CComBSTR(name));
  }
  va_end(args);
  return HandOut(ipDomain, IID_IGPDomain, ppDomain);
}

namespace {

// One loop serves adding and removing. The result is that of the last type in the list, and S_OK
// for an empty list.
HRESULT ChangeFieldTypes(IGPDomain* pDomain, bool add, va_list args) {
  if (pDomain == nullptr) return E_POINTER;
  IGPFieldDomainPtr ipFieldDomain;
  HRESULT hr = pDomain->QueryInterface(IID_IGPFieldDomain, reinterpret_cast<void**>(&ipFieldDomain.GetInterfacePtr()));
  if (FAILED(hr)) return hr;
  hr = S_OK;
  // The end mark is -1, so a 0 is handled as a field type here, unlike in the feature class lists.
  for (int type = va_arg(args, int); type != -1; type = va_arg(args, int))
    hr = add ? ipFieldDomain->AddType(veskFieldType(type)) : ipFieldDomain->RemoveType(veskFieldType(type));
  return hr;
}

}  // namespace

HRESULT AddFieldTypesToDomain(IGPDomain* pDomain, ...) {
  va_list args;
  va_start(args, pDomain);
  const HRESULT hr = ChangeFieldTypes(pDomain, true, args);
  va_end(args);
  return hr;
}

HRESULT RemoveFieldTypesFromDomain(IGPDomain* pDomain, ...) {
  va_list args;
  va_start(args, pDomain);
  const HRESULT hr = ChangeFieldTypes(pDomain, false, args);
  va_end(args);
  return hr;
}

// A parameter with no domain, or with one that is not a field domain, has nothing to clear and
// counts as success.
HRESULT ClearExcludedFields(IGPParameter* pGPParameter) {
  if (pGPParameter == nullptr) return S_OK;
  IGPDomainPtr ipDomain;
  if (FAILED(pGPParameter->get_Domain(&ipDomain)) || !ipDomain) return S_OK;
  IGPFieldDomainPtr ipFieldDomain(ipDomain);
  if (!ipFieldDomain) return S_OK;
  // Always removes entry 0 and counts again, because the later entries move down: 3 entries take
  // three passes and the fourth finds 0. Leaving on a failed removal keeps the loop from running
  // forever.
  for (;;) {
    LONG count = 0;
    if (FAILED(ipFieldDomain->get_ExcludedFieldCount(&count)) || count < 1) break;
    if (FAILED(ipFieldDomain->RemoveExcludedField(0))) break;
  }
  return S_OK;
}

// Has two effects: the name joins the domain's excluded fields, and a multi-value that already
// holds the field loses it. Either part is skipped when the parameter has no such domain or value.
HRESULT ExcludeField(IGPParameter* pGPParameter, const wchar_t* fieldNameToExclude) {
  if (pGPParameter == nullptr) return E_POINTER;
  IGPDomainPtr ipDomain;
  IGPValuePtr ipValue;
  pGPParameter->get_Domain(&ipDomain);
  pGPParameter->get_Value(&ipValue);
  IGPFieldDomainPtr ipFieldDomain;
  IGPMultiValuePtr ipMultiValue;
  IGPParameterEditPtr ipEdit;
  HRESULT hr = ipDomain.QueryInterface(IID_IGPFieldDomain, &ipFieldDomain.GetInterfacePtr());
  hr = ipValue.QueryInterface(IID_IGPMultiValue, &ipMultiValue.GetInterfacePtr());
  // This code replaces the two before it, since the field domain and the multi-value are optional
  // while the edit interface is needed to write either one back. It is also the result when no
  // name is given.
  hr = pGPParameter->QueryInterface(IID_IGPParameterEdit, reinterpret_cast<void**>(&ipEdit.GetInterfacePtr()));
  if (fieldNameToExclude == nullptr || *fieldNameToExclude == L'\0') return hr;

  if (ipFieldDomain) {
    ipFieldDomain->AddExcludedField(CComBSTR(fieldNameToExclude));
    hr = ipEdit->putref_Domain(ipDomain);
  }
  if (ipMultiValue) {
    LONG count = 0;
    ipMultiValue->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      IGPValuePtr ipMember;
      ipMultiValue->get_Value(i, &ipMember);
      CComBSTR text;
      text.Attach(GetValueAsText(ipMember));
      // The comparison is exact, letter case included; members without a text are passed over.
      if (text.m_str != nullptr && std::wcscmp(text, fieldNameToExclude) == 0) {
        ipMultiValue->Remove(i);
        // Stops at once because Remove changes the positions and makes count outdated. Only the
        // first member with this name is removed.
        break;
      }
    }
    // The value is put back even if no member matched, so hr here reports the write and not
    // whether something was removed.
    hr = ipEdit->putref_Value(IGPValuePtr(ipMultiValue));
  }
  return hr;
}

HRESULT ExcludeField(IGPParameter* pGPParameter, IGPValue* pGPValueToExclude) {
  if (pGPValueToExclude == nullptr) return E_POINTER;
  CComBSTR name;
  name.Attach(GetValueAsText(pGPValueToExclude));
  // A value without a text passes a null name on, which excludes nothing, whereas a null value was
  // already refused above.
  return ExcludeField(pGPParameter, name.m_str);
}

HRESULT AddFieldToSchema(IGPParameter* pParameter, IField* pField) {
  if (pParameter == nullptr || pField == nullptr) return E_POINTER;
  IGPParameter3Ptr ipParam3;
  HRESULT hr = pParameter->QueryInterface(IID_IGPParameter3, reinterpret_cast<void**>(&ipParam3.GetInterfacePtr()));
  if (FAILED(hr)) return hr;
  IGPSchemaPtr ipSchema;
  ipParam3->get_Schema(&ipSchema);
  IGPTableSchemaPtr ipTableSchema(ipSchema);
  IGPFeatureSchemaPtr ipFeatureSchema(ipSchema);
  IFieldsPtr ipFields;
  // A schema that offers both interfaces is handled as a table schema, here and again when a new
  // collection is attached.
  if (ipTableSchema)
    ipTableSchema->get_AdditionalFields(&ipFields);
  else if (ipFeatureSchema)
    ipFeatureSchema->get_AdditionalFields(&ipFields);
  else
    return E_INVALIDARG;
  // A schema without additional fields gets a new collection. It is attached before the field is
  // added, so that the field goes into the object the schema was given.
  if (!ipFields) {
    ipFields.CreateInstance(CLSID_Fields);
    if (ipTableSchema)
      ipTableSchema->putref_AdditionalFields(ipFields);
    else
      ipFeatureSchema->putref_AdditionalFields(ipFields);
  }
  IFieldsEditPtr ipFieldsEdit(ipFields);
  return ipFieldsEdit->AddField(pField);
}

// The result is that of the last field, or of reading the count when there are no fields. A null
// parameter is therefore noticed only if there is at least one field to add.
HRESULT AddFieldsToSchema(IGPParameter* pParameter, IFields* pFields) {
  if (pFields == nullptr) return E_POINTER;
  LONG count = 0;
  HRESULT hr = pFields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    IFieldPtr ipField;
    pFields->get_Field(i, &ipField);
    // A field that could not be read is still null here and comes back as E_POINTER from this
    // call.
    hr = AddFieldToSchema(pParameter, ipField);
  }
  return hr;
}

}  // namespace OxGpUtils
