// PropertySet: named values. Names compare without regard to case and keep
// their first spelling and their order of insertion.
#include "classes.h"

using vesksys::FromBSTR;

namespace {

// Load accepts this number alone, so a change to the record's layout needs a new number and a
// branch in Load that still reads the old one.
constexpr uint32_t kPropertySetVersion = 1;

// The names of a VARIANT: one text, or a one-dimensional array of texts or of
// variants holding texts.
HRESULT NamesOf(const VARIANT& v, std::vector<std::wstring>* names) {
  names->clear();
  const VARIANT* pv = &v;
  // One level of reference is followed, as when a script passes a variable. A VT_BYREF | VT_BSTR
  // is not unwrapped and ends in E_INVALIDARG below.
  if (pv->vt == (VT_BYREF | VT_VARIANT)) pv = pv->pvarVal;
  if (pv->vt == VT_BSTR) {
    names->push_back(FromBSTR(pv->bstrVal));
    return S_OK;
  }
  // The type is tested before parray is read, since a VARIANT keeps its value in a union.
  if (!(pv->vt & VT_ARRAY) || pv->parray == nullptr || SafeArrayGetDim(pv->parray) != 1) return E_INVALIDARG;
  const VARTYPE elem = VARTYPE(pv->vt & ~VT_ARRAY);
  if (elem != VT_BSTR && elem != VT_VARIANT) return E_INVALIDARG;
  // These starting bounds make the loop run zero times if a bound cannot be read; an empty array
  // likewise gives no names and S_OK. The lower bound need not be 0: bounds 1 and 3 give three
  // names.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(pv->parray, 1, &lo);
  SafeArrayGetUBound(pv->parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    if (elem == VT_BSTR) {
      BSTR b = nullptr;
      HRESULT hr = SafeArrayGetElement(pv->parray, &i, &b);
      if (FAILED(hr)) return hr;
      names->push_back(FromBSTR(b));
      // SafeArrayGetElement handed out a copy of the string, so it is freed here; in the other
      // branch CComVariant frees its own.
      SysFreeString(b);
    } else {
      CComVariant item;
      HRESULT hr = SafeArrayGetElement(pv->parray, &i, &item);
      if (FAILED(hr)) return hr;
      // Nothing is converted to text: one number among the items fails the whole call. The names
      // read before it stay in the vector, and both callers drop them.
      if (item.vt != VT_BSTR) return E_INVALIDARG;
      names->push_back(FromBSTR(item.bstrVal));
    }
  }
  return S_OK;
}

// A one-dimensional array of variants is taken apart; anything else counts as one value. Three
// variants thus give three values, while an array of three doubles stays a single value.
HRESULT ValuesOf(const VARIANT& v, std::vector<CComVariant>* values) {
  values->clear();
  const VARIANT* pv = &v;
  if (pv->vt == (VT_BYREF | VT_VARIANT)) pv = pv->pvarVal;
  if (pv->vt != (VT_ARRAY | VT_VARIANT) || pv->parray == nullptr || SafeArrayGetDim(pv->parray) != 1) {
    values->emplace_back(*pv);  // a single value
    return S_OK;
  }
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(pv->parray, 1, &lo);
  SafeArrayGetUBound(pv->parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    CComVariant item;
    HRESULT hr = SafeArrayGetElement(pv->parray, &i, &item);
    if (FAILED(hr)) return hr;
    values->push_back(item);
  }
  return S_OK;
}

// On success out owns the new array, and its holder frees it with VariantClear. What out held
// before is overwritten without being released. No names give an array of zero elements, not an
// error.
HRESULT MakeBstrArray(const std::vector<std::wstring>& names, VARIANT* out) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, ULONG(names.size()));
  if (sa == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < LONG(names.size()); ++i) {
    CComBSTR b(names[size_t(i)].c_str());
    SafeArrayPutElement(sa, &i, b.m_str);  // copies
  }
  VariantInit(out);
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = sa;
  return S_OK;
}

// Takes pointers so that a value is copied once, by SafeArrayPutElement into the array. What they
// point to must stay in place until this returns.
HRESULT MakeVariantArray(const std::vector<const VARIANT*>& values, VARIANT* out) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(values.size()));
  if (sa == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < LONG(values.size()); ++i) SafeArrayPutElement(sa, &i, const_cast<VARIANT*>(values[size_t(i)]));
  VariantInit(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = sa;
  return S_OK;
}

}  // namespace

// Scans from the front and returns the index of the first match, or -1. "Width" finds "WIDTH"; the
// case folding follows the C runtime's current locale. An index is good only until the next
// removal.
long CoPropertySet::Find(const std::wstring& name) const {
  for (size_t i = 0; i < m_props.size(); ++i)
    if (_wcsicmp(m_props[i].name.c_str(), name.c_str()) == 0) return long(i);
  return -1;
}

// Replaces the value of a known name or appends a new entry. Setting "Width" and then "WIDTH"
// leaves one entry, still spelled "Width" and at its old index, with the second value.
HRESULT CoPropertySet::Set(const std::wstring& name, const VARIANT& value) {
  if (name.empty()) return E_INVALIDARG;
  const VARIANT* pv = &value;
  if (pv->vt == (VT_BYREF | VT_VARIANT)) pv = pv->pvarVal;
  long i = Find(name);
  if (i < 0) {
    m_props.push_back(Property{name, CComVariant()});
    i = long(m_props.size() - 1);
  }
  HRESULT hr = m_props[size_t(i)].value.Copy(pv);
  // Marked whatever Copy returned, because a new name has already been appended by now.
  m_dirty = true;
  return hr;
}

HRESULT CoPropertySet::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_props.size());
  return S_OK;
}

// An unknown name gives an empty value and S_FALSE.
HRESULT CoPropertySet::GetProperty(BSTR Name, VARIANT* Value) {
  if (Value == nullptr) return E_POINTER;
  // An out argument may arrive uninitialised, so it is initialised rather than cleared;
  // VariantClear could try to free garbage.
  VariantInit(Value);
  long i = Find(FromBSTR(Name));
  if (i < 0) return S_FALSE;
  return VariantCopy(Value, &m_props[size_t(i)].value);
}

// The result matches the request in order and length, starting at index 0. Unknown names get an
// empty slot and the call still returns S_OK, unlike GetProperty: asking for a, missing, b gives
// a's value, empty, b's value.
HRESULT CoPropertySet::GetProperties(VARIANT Names, VARIANT* Values) {
  if (Values == nullptr) return E_POINTER;
  VariantInit(Values);
  std::vector<std::wstring> names;
  HRESULT hr = NamesOf(Names, &names);
  if (FAILED(hr)) return hr;
  // Shared by all unknown names; values points at it, so it must live until the array is built.
  CComVariant empty;
  std::vector<const VARIANT*> values;
  for (const std::wstring& n : names) {
    long i = Find(n);
    values.push_back(i < 0 ? &empty : &m_props[size_t(i)].value);
  }
  return MakeVariantArray(values, Values);
}

// Fills two arrays in which the same index belongs to the same property, in order of insertion. An
// empty set gives two empty arrays.
HRESULT CoPropertySet::GetAllProperties(VARIANT* Names, VARIANT* Values) {
  if (Names == nullptr || Values == nullptr) return E_POINTER;
  std::vector<std::wstring> names;
  std::vector<const VARIANT*> values;
  for (const Property& p : m_props) {
    names.push_back(p.name);
    values.push_back(&p.value);
  }
  HRESULT hr = MakeBstrArray(names, Names);
  if (FAILED(hr)) return hr;
  hr = MakeVariantArray(values, Values);
  // MakeVariantArray leaves Values untouched when it fails, so freeing Names gives the caller both
  // arrays or neither.
  if (FAILED(hr)) VariantClear(Names);
  return hr;
}

HRESULT CoPropertySet::SetProperty(BSTR Name, VARIANT Value) { return Set(FromBSTR(Name), Value); }

// Pairs names and values by position. Two names with a single value give sizes 2 and 1 and are
// refused. One name with an array of three variants is refused too; SetProperty stores such an
// array whole.
HRESULT CoPropertySet::SetProperties(VARIANT Names, VARIANT Values) {
  std::vector<std::wstring> names;
  std::vector<CComVariant> values;
  HRESULT hr = NamesOf(Names, &names);
  if (FAILED(hr)) return hr;
  hr = ValuesOf(Values, &values);
  if (FAILED(hr)) return hr;
  if (names.size() != values.size()) return E_INVALIDARG;
  for (const std::wstring& n : names)
    if (n.empty()) return E_INVALIDARG;  // checked first: nothing is set from a bad list
  // A name listed twice ends with its later value. A copy that fails stops the loop, and the pairs
  // before it stay set.
  for (size_t i = 0; i < names.size(); ++i) {
    hr = Set(names[i], values[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// An absent name gives S_FALSE and leaves the dirty flag alone. Later entries move down one index,
// so a loop that removes by index should run from the end.
HRESULT CoPropertySet::RemoveProperty(BSTR Name) {
  long i = Find(FromBSTR(Name));
  if (i < 0) return S_FALSE;
  m_props.erase(m_props.begin() + i);
  m_dirty = true;
  return S_OK;
}

// Compares through the interface, so the other set may be another implementation. Order does not
// matter: with equal counts, each name here is looked up there. CComVariant's comparison wants the
// same type as well, so a VT_I4 1 differs from a VT_R8 1.0.
HRESULT CoPropertySet::IsEqual(IPropertySet* PropertySet, VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = VARIANT_FALSE;
  if (PropertySet == nullptr) return S_OK;
  LONG n = 0;
  HRESULT hr = PropertySet->get_Count(&n);
  if (FAILED(hr)) return hr;
  if (size_t(n) != m_props.size()) return S_OK;
  for (const Property& p : m_props) {
    CComVariant other;
    CComBSTR name(p.name.c_str());
    hr = PropertySet->GetProperty(name, &other);
    if (FAILED(hr)) return hr;
    // S_FALSE has to be tested by itself, because a missing name and a stored empty value both
    // come back as VT_EMPTY.
    if (hr == S_FALSE || !(p.value == other)) return S_OK;
  }
  *result = VARIANT_TRUE;
  return S_OK;
}

// Valid indexes run from 0 to the count less one, in order of insertion. Assign pairs this with
// GetPropertyValue to read a whole set.
HRESULT CoPropertySet::GetPropertyName(LONG index, BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  if (index < 0 || size_t(index) >= m_props.size()) return E_INVALIDARG;
  return vesksys::CopyOut(m_props[size_t(index)].name, Name);
}

HRESULT CoPropertySet::GetPropertyValue(LONG index, VARIANT* Value) {
  if (Value == nullptr) return E_POINTER;
  VariantInit(Value);
  if (index < 0 || size_t(index) >= m_props.size()) return E_INVALIDARG;
  return VariantCopy(Value, &m_props[size_t(index)].value);
}

// Marks the set as changed even if it was already empty.
HRESULT CoPropertySet::RemoveAllProperties() {
  m_props.clear();
  m_dirty = true;
  return S_OK;
}

HRESULT CoPropertySet::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_PropertySet;
  return S_OK;
}

// Both answers are success codes, so callers must compare with S_OK; SUCCEEDED would be true for a
// set without changes too.
HRESULT CoPropertySet::IsDirty() { return m_dirty ? S_OK : S_FALSE; }

// Record: version, count, then each name and value.
HRESULT CoPropertySet::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  HRESULT hr = vesksys::WriteU32(pStm, kPropertySetVersion);
  if (SUCCEEDED(hr)) hr = vesksys::WriteU32(pStm, uint32_t(m_props.size()));
  for (size_t i = 0; SUCCEEDED(hr) && i < m_props.size(); ++i) {
    hr = vesksys::WriteText(pStm, m_props[i].name);
    // CComVariant writes the type before the value. An object is written through its own stream
    // persistence, so one that has none fails the Save.
    if (SUCCEEDED(hr)) hr = m_props[i].value.WriteToStream(pStm);
  }
  // Cleared only once the whole record is written; after a failure the set still counts as
  // changed.
  if (SUCCEEDED(hr) && fClearDirty) m_dirty = false;
  return hr;
}

// Reads in the order Save writes. The properties gather in a local vector that replaces m_props
// after the last one has been read.
HRESULT CoPropertySet::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, count = 0;
  HRESULT hr = vesksys::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != kPropertySetVersion) return E_FAIL;
  hr = vesksys::ReadU32(pStm, &count);
  if (FAILED(hr)) return hr;
  // Each property takes at least its name's count and its value's type.
  uint64_t left = 0;
  if (!oxrt::CountFits(pStm, count, 6, &left))
    return oxrt::DamagedCount(L"property set", L"the count of properties", count, left);
  std::vector<Property> props;
  for (uint32_t i = 0; i < count; ++i) {
    Property p;
    // Counted from 1 for the error text: i = 1 in a record of five gives "property 2 of 5".
    const std::wstring which = L"property " + std::to_wstring(i + 1) + L" of " + std::to_wstring(count);
    hr = vesksys::ReadText(pStm, &p.name, L"property set", L"the name length of " + which);
    if (SUCCEEDED(hr)) hr = vesksys::InRecord(p.value.ReadFromStream(pStm), L"property set, the value of " + which);
    if (FAILED(hr)) return hr;  // the set keeps what it held before
    props.push_back(std::move(p));
  }
  m_props = std::move(props);
  m_dirty = false;
  return S_OK;
}

// The zero goes with E_NOTIMPL and is no estimate; a caller must not size a buffer by it.
HRESULT CoPropertySet::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  pcbSize->QuadPart = 0;
  return E_NOTIMPL;
}

HRESULT CoPropertySet::Clone(IClone** Clone) {
  if (Clone == nullptr) return E_POINTER;
  *Clone = nullptr;
  CComObject<CoPropertySet>* copy = nullptr;
  HRESULT hr = CComObject<CoPropertySet>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  // The dirty flag is not copied, so the clone starts as unchanged. CreateInstance returns the
  // object with no references; the QueryInterface below takes the first, which belongs to the
  // caller.
  copy->m_props = m_props;
  return copy->QueryInterface(IID_IClone, reinterpret_cast<void**>(Clone));
}

HRESULT CoPropertySet::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  // Reading by index needs IPropertySet2. A source without it gives S_FALSE, and this set stays as
  // it was.
  CComQIPtr<IPropertySet2> other(src);
  if (!other) return S_FALSE;
  LONG n = 0;
  HRESULT hr = other->get_Count(&n);
  if (FAILED(hr)) return hr;
  std::vector<Property> props;
  for (LONG i = 0; i < n; ++i) {
    CComBSTR name;
    Property p;
    hr = other->GetPropertyName(i, &name);
    if (SUCCEEDED(hr)) hr = other->GetPropertyValue(i, &p.value);
    if (FAILED(hr)) return hr;
    p.name = FromBSTR(name);
    props.push_back(std::move(p));
  }
  // Replaced only after every read has succeeded, which also lets a set be assigned to itself.
  m_props = std::move(props);
  m_dirty = true;
  return S_OK;
}

// An object that is no property set is unequal, not an error. The IPropertySet pointer selects the
// other overload, which does the comparing.
HRESULT CoPropertySet::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IPropertySet> ps(other);
  if (!ps) return S_OK;
  return IsEqual(ps.p, equal);
}

// COM promises a stable pointer per object for IUnknown alone, so both sides are asked for it;
// other interface pointers of one object may differ.
HRESULT CoPropertySet::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  CComPtr<IUnknown> a, b;
  QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  *identical = (other && a == b) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
