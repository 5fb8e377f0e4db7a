// GPParameter.
#include "parameter.h"

using veskgp::FromBSTR;

// Implements the reading, editing, copying and comparing of one function parameter. Setters keep a
// reference to the object they are given, whereas Assign makes copies of the source's objects
// where they can be copied. Dependencies are the exception: they are kept as plain strings, read
// from an enumerator and turned back into one on request. Assign reads everything from the source
// first, then replaces the members that can fail, then the simple fields.
HRESULT CoGPParameter::get_Direction(veskGPParameterDirection* Direction) {
  return veskgp::ValueOut(m_direction, Direction);
}

HRESULT CoGPParameter::get_ParameterType(veskGPParameterType* Type) { return veskgp::ValueOut(m_type, Type); }

HRESULT CoGPParameter::get_Enabled(VARIANT_BOOL* Enabled) { return veskgp::ValueOut(m_enabled, Enabled); }

// A new list each time, so callers may walk it independently.
HRESULT CoGPParameter::get_Dependencies(IEnumBSTR** ppDependencies) {
  if (ppDependencies == nullptr) return E_POINTER;
  *ppDependencies = nullptr;
  // No dependencies means S_OK with a null list, so callers must test the pointer.
  // putref_Dependencies accepts that null as an empty list, which lets Assign pass it straight on.
  if (m_dependencies.empty()) return S_OK;
  CComPtr<IBStringArray> list;
  HRESULT hr = veskgp::Create(CLSID_EnumBSTR, &list);
  if (FAILED(hr)) return hr;
  for (const std::wstring& d : m_dependencies) {
    hr = list->Add(CComBSTR(d.c_str()));
    if (FAILED(hr)) return hr;
  }
  // The caller gets its own reference to the enumerator; the local one is released on return.
  return list->QueryInterface(IID_IEnumBSTR, reinterpret_cast<void**>(ppDependencies));
}

HRESULT CoGPParameter::get_DisplayOrder(LONG* DisplayOrder) { return veskgp::ValueOut(m_displayOrder, DisplayOrder); }

HRESULT CoGPParameter::put_Name(BSTR Name) { return veskgp::SetText(m_name, Name); }
HRESULT CoGPParameter::put_DisplayName(BSTR DisplayName) { return veskgp::SetText(m_displayName, DisplayName); }
HRESULT CoGPParameter::put_Category(BSTR Category) { return veskgp::SetText(m_category, Category); }
HRESULT CoGPParameter::put_Direction(veskGPParameterDirection Direction) {
  if (Direction != veskGPParameterDirectionInput && Direction != veskGPParameterDirectionOutput) return E_INVALIDARG;
  m_direction = Direction;
  return S_OK;
}
HRESULT CoGPParameter::put_ParameterType(veskGPParameterType Type) {
  // A range test, which relies on the valid enumerators lying between Required and Derived without
  // gaps.
  if (Type < veskGPParameterTypeRequired || Type > veskGPParameterTypeDerived) return E_INVALIDARG;
  m_type = Type;
  return S_OK;
}
HRESULT CoGPParameter::put_Enabled(VARIANT_BOOL Enabled) {
  m_enabled = Enabled;
  return S_OK;
}
HRESULT CoGPParameter::putref_DataType(IGPDataType* pDataType) {
  // The object is shared with the caller, not copied, so later changes to it show through this
  // parameter; null clears it. The other putref setters that store a pointer work the same way.
  m_dataType = pDataType;
  return S_OK;
}
HRESULT CoGPParameter::putref_Value(IGPValue* pValue) {
  m_value = pValue;
  return S_OK;
}
HRESULT CoGPParameter::putref_Domain(IGPDomain* pDomain) {
  m_domain = pDomain;
  return S_OK;
}

// The names are read now; the list given stays the caller's.
HRESULT CoGPParameter::putref_Dependencies(IEnumBSTR* pDependencies) {
  // Collected aside so that a failure while reading leaves the present dependencies as they were.
  // A null enumerator skips the loop and empties the list.
  std::vector<std::wstring> deps;
  if (pDependencies) {
    // The caller may have read part of the list already; without this the earlier names would be
    // missed.
    HRESULT hr = pDependencies->Reset();
    if (FAILED(hr)) return hr;
    for (;;) {
      // Declared inside the loop so each call to Next receives an empty string holder and the
      // previous string is freed.
      CComBSTR name;
      hr = pDependencies->Next(&name);
      if (FAILED(hr)) return hr;
      // A success code other than S_OK marks the end of the enumeration.
      if (hr != S_OK) break;
      deps.push_back(FromBSTR(name));
    }
    // Leaves the caller's enumerator at its start again.
    pDependencies->Reset();
  }
  m_dependencies = std::move(deps);
  return S_OK;
}

HRESULT CoGPParameter::put_DisplayOrder(LONG DisplayOrder) {
  m_displayOrder = DisplayOrder;
  return S_OK;
}
HRESULT CoGPParameter::putref_ControlCLSID(IUID* pCLSID) {
  m_control = pCLSID;
  return S_OK;
}
HRESULT CoGPParameter::putref_Schema(IGPSchema* pSchema) {
  m_schema = pSchema;
  return S_OK;
}
HRESULT CoGPParameter::AddDependency(BSTR Name) {
  const std::wstring name = FromBSTR(Name);
  if (name.empty()) return E_INVALIDARG;
  // Names are appended in call order, and a repeated name is kept twice.
  m_dependencies.push_back(name);
  return S_OK;
}

HRESULT CoGPParameter::Clone(IClone** Clone_) { return veskgp::CloneByAssign<CoGPParameter>(this, Clone_); }

namespace {
// Replaces dst with a copy of src; a null src simply leaves dst empty.
template <class Q>
HRESULT CopyOf(IUnknown* src, CComPtr<Q>& dst) {
  // Drops the old object first, as taking the address of a CComPtr expects it to be empty.
  dst.Release();
  if (src == nullptr) return S_OK;
  HRESULT hr = veskgp::CloneAs(src, &dst);
  if (hr == E_NOINTERFACE) {  // objects that cannot be copied are shared
    dst.Release();
    return src->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&dst));
  }
  return hr;
}
}  // namespace

HRESULT CoGPParameter::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPParameter> p(src);
  // S_FALSE says that the source is no parameter and nothing was changed. It passes SUCCEEDED, so
  // a caller that needs the copy must compare with S_OK.
  if (!p) return S_FALSE;
  CComBSTR name, display, category;
  // These starting values stand if a getter below fails, because the getters' results are not
  // checked.
  veskGPParameterDirection dir = veskGPParameterDirectionInput;
  veskGPParameterType type = veskGPParameterTypeRequired;
  VARIANT_BOOL enabled = VARIANT_TRUE;
  LONG order = 0;
  CComPtr<IGPDataType> dt;
  CComPtr<IGPValue> value;
  CComPtr<IGPDomain> domain;
  CComPtr<IEnumBSTR> deps;
  p->get_Name(&name);
  p->get_DisplayName(&display);
  p->get_Category(&category);
  p->get_Direction(&dir);
  p->get_ParameterType(&type);
  p->get_Enabled(&enabled);
  p->get_DisplayOrder(&order);
  p->get_DataType(&dt);
  p->get_Value(&value);
  p->get_Domain(&domain);
  p->get_Dependencies(&deps);
  CComPtr<IGPSchema> schema;
  CComPtr<IUID> control;
  // Schema and control are available only from the newer interface; for a source without it both
  // stay null, and the copies below clear the corresponding members.
  if (CComQIPtr<IGPParameter3> p3{p.p}) {
    p3->get_Schema(&schema);
    p3->get_ControlCLSID(&control);
  }
  // The locals hold references of their own, so the source objects survive even when src is this
  // very parameter and its members are released. The first failure stops the remaining copies.
  HRESULT hr = CopyOf(dt, m_dataType);
  if (SUCCEEDED(hr)) hr = CopyOf(value, m_value);
  if (SUCCEEDED(hr)) hr = CopyOf(domain, m_domain);
  if (SUCCEEDED(hr)) hr = CopyOf(schema, m_schema);
  if (SUCCEEDED(hr)) hr = CopyOf(control, m_control);
  if (SUCCEEDED(hr)) hr = putref_Dependencies(deps);
  if (FAILED(hr)) return hr;
  // The simple fields come last, after the steps that can fail.
  m_name = FromBSTR(name);
  m_displayName = FromBSTR(display);
  m_category = FromBSTR(category);
  m_direction = dir;
  m_type = type;
  m_enabled = enabled;
  m_displayOrder = order;
  return S_OK;
}

HRESULT CoGPParameter::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IGPParameter> p(other);
  // A null or an object of another kind is an ordinary "not equal", not an error.
  if (!p) return S_OK;
  CComBSTR name, display;
  veskGPParameterDirection dir;
  veskGPParameterType type;
  VARIANT_BOOL enabled;
  CComPtr<IGPValue> value;
  CComPtr<IGPDataType> dt;
  p->get_Name(&name);
  p->get_DisplayName(&display);
  p->get_Direction(&dir);
  p->get_ParameterType(&type);
  p->get_Enabled(&enabled);
  p->get_Value(&value);
  p->get_DataType(&dt);
  // Data types are compared by name only. Category, domain, schema, control, dependencies and
  // display order take no part in equality.
  if (FromBSTR(name) != m_name || FromBSTR(display) != m_displayName || dir != m_direction || type != m_type ||
      enabled != m_enabled || veskgp::TypeName(dt) != veskgp::TypeName(m_dataType))
    return S_OK;
  // Values are compared by their text. Emptiness is tested separately, so an empty value does not
  // equal a nonempty one whose text happens to be blank.
  if (veskgp::IsEmptyValue(value) != veskgp::IsEmptyValue(m_value) || veskgp::TextOf(value) != veskgp::TextOf(m_value))
    return S_OK;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT CoGPParameter::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPParameter*>(static_cast<IGPParameter3*>(this)), other, identical);
}
