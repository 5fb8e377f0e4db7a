// Domains and schemas.
#include "domains.h"

#include "types.h"
#include "values.h"

#include <oxrt/utf8.h>
#include <sys/stat.h>

using veskgp::FromBSTR;

// ---------------------------------------------------------------------------
// DomainCore

HRESULT DomainCore::Clone(IClone** Clone_) {
  // NewSame supplies an empty object of the concrete class, so this one Clone serves every domain
  // derived from DomainCore.
  return veskgp::CloneWith(this, Clone_, [this](IClone** pp) { return NewSame(pp); });
}

// CopyFrom answers S_FALSE when the source is another kind of domain, and that passes through here
// unchanged. SUCCEEDED therefore does not prove that anything was copied; compare with S_OK, as
// IsEqual does.
HRESULT DomainCore::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  return CopyFrom(src);
}

// Equality is decided on Signature strings. The other object is read only through its interfaces,
// by way of Assign, so it need not be a DomainCore itself. A null or a different kind of domain is
// an answer, not an error: S_OK with VARIANT_FALSE.
HRESULT DomainCore::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  if (other == nullptr) return S_OK;
  CComPtr<IClone> mine;
  HRESULT hr = NewSame(&mine);
  if (FAILED(hr)) return hr;
  // Same class: the other's content copies into a fresh object of this class.
  if (mine->Assign(other) != S_OK) return S_OK;
  // Signature is a C++ method, not part of IClone, hence the cast. The result is a borrowed
  // pointer that lives as long as mine does.
  DomainCore* copy = dynamic_cast<DomainCore*>(mine.p);
  *equal = (copy && copy->Signature() == Signature()) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT DomainCore::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPDomain*>(this), other, identical);
}

// A refusal is S_FALSE, which is a success code, so callers of FindValue must test for S_OK rather
// than use SUCCEEDED. The message is built only when the caller asked for one, and a failure to
// build it does not alter the refusal.
HRESULT DomainCore::Refuse(UINT id, const std::vector<std::wstring>& args, IGPMessage** ppMessage) {
  if (ppMessage) veskgp::NewMessage(veskGPMessageTypeError, 0, veskgp::Format(id, args), ppMessage);
  return S_FALSE;
}

// ---------------------------------------------------------------------------
// Coded values: a value is accepted when its text is the text of a code.

namespace {
// Cuts at every comma, with no trimming and no quoting: "a, b" gives "a" and " b", and "a,,b"
// gives an empty middle item. An empty list still gives one empty item, so the result always has
// one item more than there are commas. Populate relies on this when it compares counts.
std::vector<std::wstring> SplitList(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(L',', start);
    out.push_back(list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return out;
}
}  // namespace

// The comparison is exact, case included, and uses only the text; the class of the value plays no
// part. With no codes at all every value is refused, unlike the type lists of the other domains,
// where an empty list means no restriction.
HRESULT CoGPCodedValueDomain::FindValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  const std::wstring text = veskgp::TextOf(pValue);
  for (const Code& c : m_codes)
    if (c.text == text) return S_OK;
  // The list of codes is put together only after the search has failed, as it serves just the
  // message. Codes 1 and 2 read "1, 2".
  std::wstring list;
  for (const Code& c : m_codes) list += (list.empty() ? L"" : L", ") + c.text;
  return Refuse(IDS_NOT_IN_CODES, {text, list}, ppMessage);
}

HRESULT CoGPCodedValueDomain::get_CodeCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_codes.size());
  return S_OK;
}

// Indexes run from 0 to CodeCount - 1. The out pointer is cleared before the index is tested, so a
// caller who gets E_INVALIDARG holds null and not a stale pointer.
HRESULT CoGPCodedValueDomain::get_Value(LONG index, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  if (index < 0 || size_t(index) >= m_codes.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_codes[size_t(index)].value.p, ppValue);
}

HRESULT CoGPCodedValueDomain::get_Name(LONG index, BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  if (index < 0 || size_t(index) >= m_codes.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_codes[size_t(index)].name, Name);
}

// The text is taken once, here, and FindValue compares against that stored copy; changing the
// value object afterwards does not change what is accepted. Duplicates are not rejected, and the
// searches by text or name then stop at the first match.
HRESULT CoGPCodedValueDomain::AddCode(IGPValue* pValue, BSTR Name) {
  if (pValue == nullptr) return E_POINTER;
  const std::wstring text = veskgp::TextOf(pValue);
  std::wstring name = FromBSTR(Name);
  // A code without a name is shown under its own text, so FindName can find it by that text.
  if (name.empty()) name = text;
  m_codes.push_back(Code{pValue, text, name});
  return S_OK;
}

// The string is first turned into a GPString value, so that codes added this way carry a value
// object like the rest and get their text from it in AddCode.
HRESULT CoGPCodedValueDomain::AddStringCode(BSTR Value, BSTR Name) {
  CComPtr<IGPValue> v;
  HRESULT hr = veskgp::NewValue(CLSID_GPString, &v);
  if (SUCCEEDED(hr)) hr = v->SetAsText(Value, nullptr);
  if (FAILED(hr)) return hr;
  return AddCode(v, Name);
}

// Nothing is added unless every code reads as a value of the type.
HRESULT CoGPCodedValueDomain::Populate(BSTR Codes, BSTR Names, IGPDataType* pDataType) {
  const std::wstring codes = FromBSTR(Codes);
  if (codes.empty()) return E_INVALIDARG;
  const std::vector<std::wstring> codeList = SplitList(codes);
  // Without Names each code is its own name. When Names is given it must have as many items as
  // Codes: "1,2,3" with "One,Two" is 3 against 2 and fails before any value is created.
  const std::vector<std::wstring> nameList = Names ? SplitList(FromBSTR(Names)) : codeList;
  if (nameList.size() != codeList.size()) return E_INVALIDARG;
  CComPtr<IGPDataType> type = pDataType;
  // With no data type from the caller the codes are read as strings.
  if (!type) {
    HRESULT hr = veskgp::NewDataType(CLSID_GPStringType, &type);
    if (FAILED(hr)) return hr;
  }
  std::vector<Code> added;
  for (size_t i = 0; i < codeList.size(); ++i) {
    CComPtr<IGPValue> v;
    HRESULT hr = type->CreateValue(CComBSTR(codeList[i].c_str()), &v);
    if (FAILED(hr)) return hr;
    // Success without an object is treated as a failure, so that no code with a null value gets
    // into the list.
    if (!v) return E_FAIL;
    // The text is read back from the created value, not taken from the list, so it has the same
    // form that TextOf gives for a value under test in FindValue.
    added.push_back(Code{v, veskgp::TextOf(v), nameList[i]});
  }
  // The new codes go after those already present; a second call extends the list, and Empty must
  // come first if it is to be replaced.
  m_codes.insert(m_codes.end(), added.begin(), added.end());
  return S_OK;
}

// Goes from the name to the value, while FindCode goes from the code's text to the name. Both
// compare exactly, and both report a miss as S_FALSE with a null result, so the result must be
// checked even on success.
HRESULT CoGPCodedValueDomain::FindName(BSTR Name, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  const std::wstring name = FromBSTR(Name);
  for (const Code& c : m_codes)
    if (c.name == name) return veskgp::CopyOut(c.value.p, ppValue);
  return S_FALSE;
}

HRESULT CoGPCodedValueDomain::FindCode(BSTR Text, BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  const std::wstring text = FromBSTR(Text);
  for (const Code& c : m_codes)
    if (c.text == text) return veskgp::CopyOut(c.name, Name);
  return S_FALSE;
}

// Removes the first code with this text only; if the text was added twice, the value stays
// accepted until a second call. The loop must end at the erase, which invalidates the iterator.
HRESULT CoGPCodedValueDomain::DeleteCode(BSTR Text) {
  const std::wstring text = FromBSTR(Text);
  for (auto it = m_codes.begin(); it != m_codes.end(); ++it)
    if (it->text == text) {
      m_codes.erase(it);
      return S_OK;
    }
  return S_FALSE;
}

HRESULT CoGPCodedValueDomain::Empty() {
  m_codes.clear();
  return S_OK;
}

// Reads the source through its interface into a local list and replaces m_codes only at the end,
// so a failure halfway leaves this domain as it was.
HRESULT CoGPCodedValueDomain::CopyFrom(IUnknown* other) {
  CComQIPtr<IGPCodedValueDomain> d(other);
  if (!d) return S_FALSE;
  LONG n = 0;
  HRESULT hr = d->get_CodeCount(&n);
  if (FAILED(hr)) return hr;
  std::vector<Code> codes;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPValue> v, copy;
    CComBSTR name;
    hr = d->get_Value(i, &v);
    if (SUCCEEDED(hr)) hr = d->get_Name(i, &name);
    // Each value is cloned so that the two domains do not share value objects. The text is then
    // taken from the clone.
    if (SUCCEEDED(hr)) hr = veskgp::CloneAs(v, &copy);
    if (FAILED(hr)) return hr;
    codes.push_back(Code{copy, veskgp::TextOf(copy), FromBSTR(name)});
  }
  m_codes = std::move(codes);
  return S_OK;
}

// The control characters mark where text and name end, so that text "a" with name "bc" differs
// from "ab" with "c". The order of the codes counts as well.
std::wstring CoGPCodedValueDomain::Signature() const {
  std::wstring s;
  for (const Code& c : m_codes) s += c.text + L'\x1f' + c.name + L'\x1e';
  return s;
}

// ---------------------------------------------------------------------------
// Fields: excluded names compare without regard to case, as field names do.

HRESULT CoGPFieldDomain::FindValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  const std::wstring name = veskgp::TextOf(pValue);
  // Exclusion is tested first and needs just the name, so it also applies to values whose field
  // type is unknown.
  for (const std::wstring& ex : m_excluded)
    if (veskgp::IEquals(ex, name)) return Refuse(IDS_FIELD_EXCLUDED, {name}, ppMessage);
  CComQIPtr<IGPFieldValue> field(pValue);
  // The value -1 stands for an unknown type. It remains when the value is not an IGPFieldValue or
  // does not report a type, and the type test below is then skipped and the value accepted.
  veskFieldType type = veskFieldType(-1);
  if (field) field->get_Type(&type);
  if (type != veskFieldType(-1) && !m_types.empty()) {
    bool ok = false;
    for (veskFieldType t : m_types) ok = ok || t == type;
    if (!ok) return Refuse(IDS_FIELD_TYPE, {name}, ppMessage);
  }
  return S_OK;
}

HRESULT CoGPFieldDomain::get_TypeCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_types.size());
  return S_OK;
}

HRESULT CoGPFieldDomain::get_Type(LONG index, veskFieldType* FieldType) {
  if (FieldType == nullptr) return E_POINTER;
  if (index < 0 || size_t(index) >= m_types.size()) return E_INVALIDARG;
  *FieldType = m_types[size_t(index)];
  return S_OK;
}

// Types are kept without duplicates; a repeated one gives S_FALSE. That is why RemoveType can stop
// at its first match.
HRESULT CoGPFieldDomain::AddType(veskFieldType FieldType) {
  for (veskFieldType t : m_types)
    if (t == FieldType) return S_FALSE;
  m_types.push_back(FieldType);
  return S_OK;
}

HRESULT CoGPFieldDomain::RemoveType(veskFieldType FieldType) {
  for (auto it = m_types.begin(); it != m_types.end(); ++it)
    if (*it == FieldType) {
      m_types.erase(it);
      return S_OK;
    }
  return S_FALSE;
}

HRESULT CoGPFieldDomain::get_ExcludedFieldCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_excluded.size());
  return S_OK;
}

HRESULT CoGPFieldDomain::get_ExcludedField(LONG index, BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  if (index < 0 || size_t(index) >= m_excluded.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_excluded[size_t(index)], Name);
}

HRESULT CoGPFieldDomain::AddExcludedField(BSTR Name) {
  const std::wstring name = FromBSTR(Name);
  if (name.empty()) return E_INVALIDARG;
  m_excluded.push_back(name);
  return S_OK;
}

// Later names move down by one. To remove several, go from the highest index to the lowest: after
// removing 0, the name that was at 1 is at 0.
HRESULT CoGPFieldDomain::RemoveExcludedField(LONG index) {
  if (index < 0 || size_t(index) >= m_excluded.size()) return E_INVALIDARG;
  m_excluded.erase(m_excluded.begin() + index);
  return S_OK;
}

// An entry that cannot be read is left out and the copy goes on, whereas the coded value domain
// gives up at the first failure.
HRESULT CoGPFieldDomain::CopyFrom(IUnknown* other) {
  CComQIPtr<IGPFieldDomain> d(other);
  if (!d) return S_FALSE;
  LONG n = 0;
  std::vector<veskFieldType> types;
  std::vector<std::wstring> excluded;
  d->get_TypeCount(&n);
  for (LONG i = 0; i < n; ++i) {
    veskFieldType t;
    if (SUCCEEDED(d->get_Type(i, &t))) types.push_back(t);
  }
  d->get_ExcludedFieldCount(&n);
  for (LONG i = 0; i < n; ++i) {
    CComBSTR name;
    if (SUCCEEDED(d->get_ExcludedField(i, &name))) excluded.push_back(FromBSTR(name));
  }
  m_types = std::move(types);
  m_excluded = std::move(excluded);
  return S_OK;
}

// The bar separates types from names: types 1 and 4 with the excluded name Shape give "1,4,|Shape"
// and a closing separator.
std::wstring CoGPFieldDomain::Signature() const {
  std::wstring s;
  for (veskFieldType t : m_types) s += std::to_wstring(t) + L',';
  s += L'|';
  for (const std::wstring& e : m_excluded) s += e + L'\x1e';
  return s;
}

// ---------------------------------------------------------------------------
// Feature classes: judged on the opened class; a value that does not open is
// left to the existence check of the validation.

HRESULT CoGPFeatureClassDomain::FindValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  CComPtr<IUnknown> dataset;
  if (FAILED(veskgp::OpenValueDataset(pValue, &dataset)) || !dataset) return S_OK;
  const std::wstring text = veskgp::TextOf(pValue);
  CComQIPtr<IFeatureClass> fc(dataset);
  if (!fc) {
    // The dataset of that name is named too: a table where a feature class
    // would go is the user's, and stays.
    std::wstring found;
    CComQIPtr<IDataset> ds(dataset);
    CComPtr<IWorkspace> ws;
    CComBSTR name, path;
    if (ds && SUCCEEDED(ds->get_Name(&name)) && SUCCEEDED(ds->get_Workspace(&ws)) && ws &&
        SUCCEEDED(ws->get_PathName(&path))) {
      // Starts as a remote database so that, if the workspace does not report its type, the file
      // test below is not made.
      veskWorkspaceType type = veskRemoteDatabaseWorkspace;
      ws->get_Type(&type);
      found = FromBSTR(path) + L"/" + FromBSTR(name);
      struct stat st;
      // In a file workspace the table is named as its file, but only if that file exists: name
      // roads in /data becomes /data/roads.dbf, or else stays /data/roads.
      if (type == veskFileSystemWorkspace && ::stat(oxrt::ToUtf8(found + L".dbf").c_str(), &st) == 0) found += L".dbf";
    }
    // The plain message is enough when no table could be named, and nothing needs composing when
    // the caller wants no message.
    if (found.empty() || !ppMessage) return Refuse(IDS_NOT_FEATURECLASS, {text}, ppMessage);
    veskgp::NewMessage(veskGPMessageTypeError, 0,
                       veskgp::Format(IDS_NOT_FEATURECLASS, {text}) + L" It is the table " + found + L".", ppMessage);
    // Refuse is bypassed because of the added sentence, so its S_FALSE has to be returned here by
    // hand.
    return S_FALSE;
  }
  veskFeatureType ft = veskFTSimple;
  veskGeometryType gt = veskGeometryNull;
  fc->get_FeatureType(&ft);
  fc->get_ShapeType(&gt);
  // An empty list allows any kind, so the flag starts out true and the loop cannot clear it.
  // Feature type and geometry type must both pass.
  bool ok = m_featureTypes.empty();
  for (veskFeatureType t : m_featureTypes) ok = ok || t == ft;
  bool okShape = m_geometryTypes.empty();
  for (veskGeometryType t : m_geometryTypes) okShape = okShape || t == gt;
  if (!ok || !okShape) return Refuse(IDS_FEATURECLASS_KIND, {text}, ppMessage);
  if (m_filterM || m_filterZ) {
    CComBSTR shapeName;
    fc->get_ShapeFieldName(&shapeName);
    CComPtr<IFields> fields;
    fc->get_Fields(&fields);
    LONG index = -1;
    CComPtr<IField> shape;
    CComPtr<IGeometryDef> def;
    // The M and Z flags sit on the geometry definition of the shape field, reached by name, index
    // and field. If any step fails def stays null, and the class counts as having neither M nor Z.
    if (fields && SUCCEEDED(fields->FindField(shapeName, &index)) && index >= 0 &&
        SUCCEEDED(fields->get_Field(index, &shape)) && shape)
      shape->get_GeometryDef(&def);
    VARIANT_BOOL hasM = VARIANT_FALSE, hasZ = VARIANT_FALSE;
    if (def) {
      def->get_HasM(&hasM);
      def->get_HasZ(&hasZ);
    }
    // The filter flag turns the test on and the include flag says which state is wanted: with
    // filter set and include false, a class with M is refused and one without passes. Both sides
    // are compared with VARIANT_FALSE first, since VARIANT_TRUE is -1 and a caller may have passed
    // 1.
    if (m_filterM && (hasM != VARIANT_FALSE) != (m_includeM != VARIANT_FALSE))
      return Refuse(IDS_FEATURECLASS_KIND, {text}, ppMessage);
    if (m_filterZ && (hasZ != VARIANT_FALSE) != (m_includeZ != VARIANT_FALSE))
      return Refuse(IDS_FEATURECLASS_KIND, {text}, ppMessage);
  }
  return S_OK;
}

HRESULT CoGPFeatureClassDomain::get_FeatureTypeCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_featureTypes.size());
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::get_FeatureType(LONG index, veskFeatureType* FeatureType) {
  if (FeatureType == nullptr) return E_POINTER;
  if (index < 0 || size_t(index) >= m_featureTypes.size()) return E_INVALIDARG;
  *FeatureType = m_featureTypes[size_t(index)];
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::AddFeatureType(veskFeatureType FeatureType) {
  for (veskFeatureType t : m_featureTypes)
    if (t == FeatureType) return S_FALSE;
  m_featureTypes.push_back(FeatureType);
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::get_GeometryTypeCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_geometryTypes.size());
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::get_GeometryType(LONG index, veskGeometryType* GeometryType) {
  if (GeometryType == nullptr) return E_POINTER;
  if (index < 0 || size_t(index) >= m_geometryTypes.size()) return E_INVALIDARG;
  *GeometryType = m_geometryTypes[size_t(index)];
  return S_OK;
}
// Adds a geometry type; feature types go through AddFeatureType. Both lists ignore repeats and
// report them as S_FALSE.
HRESULT CoGPFeatureClassDomain::AddType(veskGeometryType GeometryType) {
  for (veskGeometryType t : m_geometryTypes)
    if (t == GeometryType) return S_FALSE;
  m_geometryTypes.push_back(GeometryType);
  return S_OK;
}
// Stored as given, without checking. The second flag has no effect in FindValue while the first is
// VARIANT_FALSE.
HRESULT CoGPFeatureClassDomain::SetMFilter(VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs) {
  m_filterM = filterHasMs;
  m_includeM = includeHasMs;
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::GetMFilter(VARIANT_BOOL* filterHasMs, VARIANT_BOOL* includeHasMs) {
  if (filterHasMs == nullptr || includeHasMs == nullptr) return E_POINTER;
  *filterHasMs = m_filterM;
  *includeHasMs = m_includeM;
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::SetZFilter(VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs) {
  m_filterZ = filterHasZs;
  m_includeZ = includeHasZs;
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::GetZFilter(VARIANT_BOOL* filterHasZs, VARIANT_BOOL* includeHasZs) {
  if (filterHasZs == nullptr || includeHasZs == nullptr) return E_POINTER;
  *filterHasZs = m_filterZ;
  *includeHasZs = m_includeZ;
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::SetIndexFilter(VARIANT_BOOL filterIndex, VARIANT_BOOL typeIndex) {
  m_filterIndex = filterIndex;
  m_typeIndex = typeIndex;
  return S_OK;
}
HRESULT CoGPFeatureClassDomain::GetIndexFilter(VARIANT_BOOL* filterIndex, VARIANT_BOOL* typeIndex) {
  if (filterIndex == nullptr || typeIndex == nullptr) return E_POINTER;
  *filterIndex = m_filterIndex;
  *typeIndex = m_typeIndex;
  return S_OK;
}

// The two lists are gathered locally and then moved in, while the filter getters write straight
// into the members.
HRESULT CoGPFeatureClassDomain::CopyFrom(IUnknown* other) {
  CComQIPtr<IGPFeatureClassDomain> d(other);
  if (!d) return S_FALSE;
  LONG n = 0;
  std::vector<veskFeatureType> fts;
  std::vector<veskGeometryType> gts;
  d->get_FeatureTypeCount(&n);
  for (LONG i = 0; i < n; ++i) {
    veskFeatureType t;
    if (SUCCEEDED(d->get_FeatureType(i, &t))) fts.push_back(t);
  }
  d->get_GeometryTypeCount(&n);
  for (LONG i = 0; i < n; ++i) {
    veskGeometryType t;
    if (SUCCEEDED(d->get_GeometryType(i, &t))) gts.push_back(t);
  }
  m_featureTypes = std::move(fts);
  m_geometryTypes = std::move(gts);
  d->GetMFilter(&m_filterM, &m_includeM);
  d->GetZFilter(&m_filterZ, &m_includeZ);
  d->GetIndexFilter(&m_filterIndex, &m_typeIndex);
  return S_OK;
}

// Each flag becomes one digit in a fixed order, and any nonzero value counts as 1, so -1 and 1
// compare equal. With only the M filter on and including M, the digits are 110000. No bar is
// needed before them, as each geometry type ends in a comma.
std::wstring CoGPFeatureClassDomain::Signature() const {
  std::wstring s;
  for (veskFeatureType t : m_featureTypes) s += std::to_wstring(t) + L',';
  s += L'|';
  for (veskGeometryType t : m_geometryTypes) s += std::to_wstring(t) + L',';
  for (VARIANT_BOOL b : {m_filterM, m_includeM, m_filterZ, m_includeZ, m_filterIndex, m_typeIndex})
    s += b ? L'1' : L'0';
  return s;
}

// ---------------------------------------------------------------------------
// Tables.

HRESULT CoGPTablesDomain::FindValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  CComPtr<IUnknown> dataset;
  // As with feature classes, a value that does not open is accepted here; this domain judges only
  // what it can open.
  if (FAILED(veskgp::OpenValueDataset(pValue, &dataset)) || !dataset) return S_OK;
  CComQIPtr<ITable> table(dataset);
  CComQIPtr<IFeatureClass> fc(dataset);
  // An object may answer to both ITable and IFeatureClass, so the table interface alone does not
  // rule out a feature class. The second query does that when feature classes are not wanted.
  if (!table || (fc && !m_acceptFC)) return Refuse(IDS_NOT_TABLE, {veskgp::TextOf(pValue)}, ppMessage);
  return S_OK;
}

HRESULT CoGPTablesDomain::get_AcceptFeatureClasses(VARIANT_BOOL* Accept) {
  if (Accept == nullptr) return E_POINTER;
  *Accept = m_acceptFC ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoGPTablesDomain::put_AcceptFeatureClasses(VARIANT_BOOL Accept) {
  m_acceptFC = Accept != VARIANT_FALSE;
  return S_OK;
}

HRESULT CoGPTablesDomain::CopyFrom(IUnknown* other) {
  CComQIPtr<IGPTablesDomain> d(other);
  if (!d) return S_FALSE;
  // If the source does not report its setting, feature classes are accepted.
  VARIANT_BOOL b = VARIANT_TRUE;
  d->get_AcceptFeatureClasses(&b);
  m_acceptFC = b != VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Data elements: the element's kind ("Table", or "DETable") among the names.

HRESULT CoDataElementDomain::FindValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  // With no kinds listed everything passes, even a value that is not a data element.
  if (m_types.empty()) return S_OK;
  CComQIPtr<IDataElement> de(pValue);
  CComBSTR kind;
  if (de) de->get_Type(&kind);
  // Stays empty for a value that is not a data element or reports no kind. Such a value matches no
  // name and ends in the refusal.
  const std::wstring k = FromBSTR(kind);
  std::wstring list;
  for (const std::wstring& t : m_types) {
    // The prefix is added to the element's kind, not to the listed name: kind Table matches a
    // listed "Table" or "DETable". Case is ignored.
    if (!k.empty() && (veskgp::IEquals(t, k) || veskgp::IEquals(t, L"DE" + k))) return S_OK;
    list += (list.empty() ? L"" : L", ") + t;
  }
  return Refuse(IDS_NOT_ELEMENT_KIND, {veskgp::TextOf(pValue), list}, ppMessage);
}

HRESULT CoDataElementDomain::get_TypeCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_types.size());
  return S_OK;
}

HRESULT CoDataElementDomain::get_Type(LONG index, BSTR* TypeName) {
  if (TypeName == nullptr) return E_POINTER;
  *TypeName = nullptr;
  if (index < 0 || size_t(index) >= m_types.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_types[size_t(index)], TypeName);
}

HRESULT CoDataElementDomain::AddType(BSTR TypeName) {
  const std::wstring t = FromBSTR(TypeName);
  if (t.empty()) return E_INVALIDARG;
  m_types.push_back(t);
  return S_OK;
}

// Replaces the whole list, leaving out names that cannot be read. A source of another kind gives
// S_FALSE and changes nothing.
HRESULT CoDataElementDomain::CopyFrom(IUnknown* other) {
  CComQIPtr<IDataElementDomain> d(other);
  if (!d) return S_FALSE;
  LONG n = 0;
  d->get_TypeCount(&n);
  std::vector<std::wstring> types;
  for (LONG i = 0; i < n; ++i) {
    CComBSTR t;
    if (SUCCEEDED(d->get_Type(i, &t))) types.push_back(FromBSTR(t));
  }
  m_types = std::move(types);
  return S_OK;
}

std::wstring CoDataElementDomain::Signature() const {
  std::wstring s;
  for (const std::wstring& t : m_types) s += t + L'\x1e';
  return s;
}

// ---------------------------------------------------------------------------
// Schemas: the additional fields are copied, not shared.

template <class T, const CLSID* pclsid, class Own, UINT rid>
HRESULT SchemaBase<T, pclsid, Own, rid>::Clone(IClone** Clone_) {
  return veskgp::CloneByAssign<T>(this, Clone_);
}

// The source must offer both interfaces, as the fields and their rule come from Own and the clone
// dependency from IGPSchema. Otherwise the answer is S_FALSE and this schema is unchanged.
// CopyExtra comes last, copies what the concrete class adds, and its result becomes the result of
// Assign.
template <class T, const CLSID* pclsid, class Own, UINT rid>
HRESULT SchemaBase<T, pclsid, Own, rid>::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<Own> other(src);
  CComQIPtr<IGPSchema> schema(src);
  if (!other || !schema) return S_FALSE;
  CComPtr<IFields> fields, copy;
  other->get_AdditionalFields(&fields);
  if (fields) {
    HRESULT hr = veskgp::CloneAs(fields, &copy);
    if (FAILED(hr)) copy = fields;  // a collection that cannot be copied is shared
  }
  // If the source has no additional fields, copy is null and any fields held before are dropped.
  m_fields = copy;
  schema->get_CloneDependency(&m_cloneDependency);
  other->get_FieldsRule(&m_rule);
  return CopyExtra(other);
}

// A null other needs no test of its own: both queries then come out null and the answer is
// VARIANT_FALSE. The concrete class has its say through SameExtra.
template <class T, const CLSID* pclsid, class Own, UINT rid>
HRESULT SchemaBase<T, pclsid, Own, rid>::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<Own> theirs(other);
  CComQIPtr<IGPSchema> schema(other);
  if (!theirs || !schema) return S_OK;
  VARIANT_BOOL cd = VARIANT_FALSE;
  veskGPSchemaFieldsType rule = veskGPSchemaFieldsNone;
  schema->get_CloneDependency(&cd);
  theirs->get_FieldsRule(&rule);
  CComPtr<IFields> fields;
  theirs->get_AdditionalFields(&fields);
  // A missing collection counts as zero fields, so it compares the same as an empty one.
  LONG n1 = 0, n2 = 0;
  if (fields) fields->get_FieldCount(&n1);
  if (m_fields) m_fields->get_FieldCount(&n2);
  *equal = (cd == m_cloneDependency && rule == m_rule && n1 == n2 && SameExtra(theirs)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The member bodies above are in a source file, not in the header, so other source files can link
// only to the instantiations made here. A further schema class built on SchemaBase needs its own
// line.
template class SchemaBase<CoGPTableSchema, &CLSID_GPTableSchema, IGPTableSchema, IDR_GPTABLESCHEMA>;
template class SchemaBase<CoGPFeatureSchema, &CLSID_GPFeatureSchema, IGPFeatureSchema, IDR_GPFEATURESCHEMA>;
