// Data types.
#include "types.h"

#include <cwctype>

#include "values.h"

using veskgp::FromBSTR;

namespace veskgp {

// Creates data types and lets them make values from text, judge whether other types or values are
// acceptable, and copy or compare themselves. TypeCore holds the common path and calls on the
// concrete type for an empty value, the accepted type names and any content of its own. Element
// types also choose a value class from the path's extension. Multi-value and composite types hold
// member types and pass work on to them.
HRESULT NewTypedValue(IGPDataType* type, IGPValue** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  // A missing type and a missing result pointer give the same error.
  if (type == nullptr) return E_POINTER;
  HRESULT hr = type->CreateValue(nullptr, pp);
  // Turns success without a value into a failure, so callers may use the result after testing only
  // the return code.
  if (SUCCEEDED(hr) && *pp == nullptr) hr = E_FAIL;
  return hr;
}

namespace {
// The new object has no references yet; QueryInterface takes the first one for the caller.
template <class C>
HRESULT Make(IGPDataType** pp) {
  CComObject<C>* p = nullptr;
  HRESULT hr = CComObject<C>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  return p->QueryInterface(IID_IGPDataType, reinterpret_cast<void**>(pp));
}
}  // namespace

// Tells which element class a type would choose for a path without creating a value. False means
// that the type could not be made or does not choose by path, and elementClass is then left
// untouched.
bool ElementClassForPath(REFCLSID typeClass, const std::wstring& path, CLSID* elementClass) {
  CComPtr<IGPDataType> type;
  if (FAILED(NewDataType(typeClass, &type)) || !type) return false;
  // The choice is offered through a C++ base class and not a COM interface, hence the
  // dynamic_cast.
  auto* source = dynamic_cast<ElementClassSource*>(type.p);
  if (source == nullptr) return false;
  *elementClass = source->ElementClassFor(path);
  return true;
}

// Known types are built directly by class. TypeCore::Clone depends on this function too, so a type
// must be creatable from its Class() here or through Create.
HRESULT NewDataType(REFCLSID c, IGPDataType** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  if (c == CLSID_GPStringType) return Make<CoGPStringType>(pp);
  if (c == CLSID_GPLongType) return Make<CoGPLongType>(pp);
  if (c == CLSID_GPDoubleType) return Make<CoGPDoubleType>(pp);
  if (c == CLSID_GPBooleanType) return Make<CoGPBooleanType>(pp);
  if (c == CLSID_GPDateType) return Make<CoGPDateType>(pp);
  if (c == CLSID_FieldType) return Make<CoFieldType>(pp);
  if (c == CLSID_GPCoordinateSystemType) return Make<CoGPCoordinateSystemType>(pp);
  if (c == CLSID_GPSpatialReferenceType) return Make<CoGPSpatialReferenceType>(pp);
  if (c == CLSID_GPMultiValueType) return Make<CoGPMultiValueType>(pp);
  if (c == CLSID_GPCompositeDataType) return Make<CoGPCompositeDataType>(pp);
  if (c == CLSID_DETableType) return Make<CoDETableType>(pp);
  if (c == CLSID_DEFeatureClassType) return Make<CoDEFeatureClassType>(pp);
  if (c == CLSID_DEShapeFileType) return Make<CoDEShapeFileType>(pp);
  if (c == CLSID_DEDbaseTableType) return Make<CoDEDbaseTableType>(pp);
  if (c == CLSID_DEWorkspaceType) return Make<CoDEWorkspaceType>(pp);
  if (c == CLSID_DEFeatureDatasetType) return Make<CoDEFeatureDatasetType>(pp);
  if (c == CLSID_DEFolderType) return Make<CoDEFolderType>(pp);
  if (c == CLSID_GPTableViewType) return Make<CoGPTableViewType>(pp);
  if (c == CLSID_GPFeatureLayerType) return Make<CoGPFeatureLayerType>(pp);
  if (c == CLSID_GPSAGeoDataType) return Make<CoGPSAGeoDataType>(pp);
  return Create(c, pp);
}

}  // namespace veskgp

// ---------------------------------------------------------------------------
// TypeCore

HRESULT TypeCore::CreateValue(BSTR Text, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  // Kept in a local until the text has been read, so a text that is refused leaves the caller with
  // null and the half-made value is released.
  CComPtr<IGPValue> v;
  // The concrete type decides which value is made; the text is applied the same way for all types
  // that use this method.
  HRESULT hr = NewEmptyValue(&v);
  if (FAILED(hr)) return hr;
  hr = v->SetAsText(Text, nullptr);
  if (FAILED(hr)) return hr;
  *ppValue = v.Detach();
  return S_OK;
}

HRESULT TypeCore::ValidateDataType(IGPDataType* pType, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pType == nullptr) return E_POINTER;
  const std::wstring other = veskgp::TypeName(pType);
  // Acceptance goes by type name, not by class identity or interface.
  if (Accepts(other)) return S_OK;
  // The message is optional. Callers that only want a yes or no pass null and save the work of
  // building it.
  if (ppMessage) {
    CComBSTR display;
    pType->get_DisplayName(&display);
    // In the pattern, %1 is the display name of the type offered and %2 that of this type.
    veskgp::NewMessage(veskGPMessageTypeError, 0,
                       veskgp::Format(IDS_WRONG_TYPE, {FromBSTR(display), DisplayNameText()}), ppMessage);
  }
  return E_INVALIDARG;
}

HRESULT TypeCore::ValidateValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  CComPtr<IGPDataType> type;
  HRESULT hr = pValue->get_DataType(&type);
  if (FAILED(hr)) return hr;
  // A value that reports success but has no type cannot be judged, which is kept apart from a type
  // that is refused.
  if (!type) return E_UNEXPECTED;
  // A virtual call, so a type that overrides ValidateDataType also applies its own rule to values.
  return ValidateDataType(type, ppMessage);
}

HRESULT TypeCore::Clone(IClone** Clone_) {
  if (Clone_ == nullptr) return E_POINTER;
  *Clone_ = nullptr;
  CComPtr<IGPDataType> copy;
  // Makes a blank type of the same class; Assign then fills in the content through CopyFrom.
  HRESULT hr = veskgp::NewDataType(Class(), &copy);
  if (FAILED(hr)) return hr;
  CComQIPtr<IClone> c(copy);
  if (!c) return E_NOINTERFACE;
  hr = c->Assign(static_cast<IClone*>(this));
  if (FAILED(hr)) return hr;
  *Clone_ = c.Detach();
  return S_OK;
}

HRESULT TypeCore::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPDataType> other(src);
  // Only a type of the same name can be a source. Others give S_FALSE, which passes SUCCEEDED
  // although nothing was copied.
  if (!other || veskgp::TypeName(other) != TypeNameText()) return S_FALSE;
  return CopyFrom(other);
}

HRESULT TypeCore::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  CComQIPtr<IGPDataType> type(other);
  *equal = (type && veskgp::TypeName(type) == TypeNameText() && SameContent(type)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TypeCore::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPDataType*>(this), other, identical);
}

// A simple type differs from its siblings only in the value class given as a template argument.
template <class T, const CLSID* pclsid, class Own, UINT rid, const CLSID* pvalue>
HRESULT SimpleType<T, pclsid, Own, rid, pvalue>::NewEmptyValue(IGPValue** pp) {
  return veskgp::NewValue(*pvalue, pp);
}

// ---------------------------------------------------------------------------
// Data-element types.

namespace {

// Gives the extension in lower case and without the dot, so comparisons ignore case. For
// "/data/Roads.SHP" the last slash is at 5 and the dot at 11, which gives "shp".
std::wstring LowerExtension(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  const size_t dot = path.find_last_of(L'.');
  // A dot before the last slash belongs to a folder: "/data.v2/roads" has its dot at 5 and its
  // slash at 8, so it has no extension.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
  std::wstring ext = path.substr(dot + 1);
  for (wchar_t& c : ext) c = wchar_t(std::towlower(wint_t(c)));
  return ext;
}

}  // namespace

// An empty path has no extension, so the value gets the type's general element class, such as
// CLSID_DETable for CoDETableType.
template <class T, const CLSID* pclsid, class Own, UINT rid>
HRESULT ElementType<T, pclsid, Own, rid>::NewEmptyValue(IGPValue** pp) {
  return veskgp::NewDataElementValue(ElementClassFor(std::wstring()), *pclsid, pp);
}

// Replaces the common version because the element class must be chosen from the path before the
// value exists.
template <class T, const CLSID* pclsid, class Own, UINT rid>
HRESULT ElementType<T, pclsid, Own, rid>::CreateValue(BSTR Text, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  // Trimmed only for choosing the class, so that blanks after "roads.dbf" do not hide the
  // extension; the value itself receives the text as given.
  const std::wstring path = veskgp::Trim(FromBSTR(Text));
  CComPtr<IGPValue> v;
  HRESULT hr = veskgp::NewDataElementValue(ElementClassFor(path), *pclsid, &v);
  if (FAILED(hr)) return hr;
  hr = v->SetAsText(Text, nullptr);
  if (FAILED(hr)) return hr;
  *ppValue = v.Detach();
  return S_OK;
}

// Acceptance runs one way. CoDETableType lists DEDbaseTable, but CoDEDbaseTableType lists nothing,
// so a general table does not pass where a dBASE table is required.
template <class T, const CLSID* pclsid, class Own, UINT rid>
bool ElementType<T, pclsid, Own, rid>::Accepts(const std::wstring& other) const {
  if (other == this->TypeNameText()) return true;
  for (const wchar_t* name : AlsoAccepts())
    if (other == name) return true;
  return false;
}

const CLSID& CoDETableType::ElementClassFor(const std::wstring& path) const {
  // Only "dbf" is special here; a path ending in "shp" still gives the general table class, unlike
  // in CoGPTableViewType.
  return LowerExtension(path) == L"dbf" ? CLSID_DEDbaseTable : CLSID_DETable;
}
std::vector<const wchar_t*> CoDETableType::AlsoAccepts() const {
  // Feature classes, shapefiles and layers also pass where a table is wanted.
  return {L"DEDbaseTable", L"DEFeatureClass", L"DEShapeFile", L"GPTableView", L"GPFeatureLayer"};
}

const CLSID& CoDEFeatureClassType::ElementClassFor(const std::wstring& path) const {
  return LowerExtension(path) == L"shp" ? CLSID_DEShapeFile : CLSID_DEFeatureClass;
}
std::vector<const wchar_t*> CoDEFeatureClassType::AlsoAccepts() const { return {L"DEShapeFile", L"GPFeatureLayer"}; }

const CLSID& CoDEShapeFileType::ElementClassFor(const std::wstring&) const { return CLSID_DEShapeFile; }
// An empty list leaves the type's own name as the only one accepted.
std::vector<const wchar_t*> CoDEShapeFileType::AlsoAccepts() const { return {}; }

const CLSID& CoDEDbaseTableType::ElementClassFor(const std::wstring&) const { return CLSID_DEDbaseTable; }
std::vector<const wchar_t*> CoDEDbaseTableType::AlsoAccepts() const { return {}; }

const CLSID& CoDEWorkspaceType::ElementClassFor(const std::wstring&) const { return CLSID_DEWorkspace; }
// A folder passes as a workspace, but CoDEFolderType does not accept a workspace in return.
std::vector<const wchar_t*> CoDEWorkspaceType::AlsoAccepts() const { return {L"DEFolder"}; }

const CLSID& CoDEFeatureDatasetType::ElementClassFor(const std::wstring&) const { return CLSID_DEFeatureDataset; }
std::vector<const wchar_t*> CoDEFeatureDatasetType::AlsoAccepts() const { return {}; }

const CLSID& CoDEFolderType::ElementClassFor(const std::wstring&) const { return CLSID_DEFolder; }
std::vector<const wchar_t*> CoDEFolderType::AlsoAccepts() const { return {}; }

// "a.shp" becomes a shapefile element and "a.dbf" a dBASE table; any other or missing extension
// falls back to the general table.
const CLSID& CoGPTableViewType::ElementClassFor(const std::wstring& path) const {
  const std::wstring ext = LowerExtension(path);
  if (ext == L"shp") return CLSID_DEShapeFile;
  if (ext == L"dbf") return CLSID_DEDbaseTable;
  return CLSID_DETable;
}
std::vector<const wchar_t*> CoGPTableViewType::AlsoAccepts() const {
  return {L"DETable", L"DEDbaseTable", L"DEFeatureClass", L"DEShapeFile", L"GPFeatureLayer"};
}

const CLSID& CoGPFeatureLayerType::ElementClassFor(const std::wstring& path) const {
  return LowerExtension(path) == L"shp" ? CLSID_DEShapeFile : CLSID_DEFeatureClass;
}
std::vector<const wchar_t*> CoGPFeatureLayerType::AlsoAccepts() const { return {L"DEFeatureClass", L"DEShapeFile"}; }

const CLSID& CoGPSAGeoDataType::ElementClassFor(const std::wstring& path) const {
  return LowerExtension(path) == L"shp" ? CLSID_DEShapeFile : CLSID_DEFeatureClass;
}
std::vector<const wchar_t*> CoGPSAGeoDataType::AlsoAccepts() const {
  // The only list here that admits a whole feature dataset beside the feature classes and layers.
  return {L"DEFeatureClass", L"DEShapeFile", L"DEFeatureDataset", L"GPFeatureLayer"};
}

// ---------------------------------------------------------------------------
// Multi-value type.

HRESULT CoGPMultiValueType::NewEmptyValue(IGPValue** pp) {
  CComPtr<IGPValue> v;
  HRESULT hr = veskgp::NewValue(CLSID_GPMultiValue, &v);
  if (FAILED(hr)) return hr;
  CComQIPtr<IGPMultiValue> mv(v);
  if (!mv) return E_NOINTERFACE;
  // The value gets its own copy of the member type, so changing that copy does not alter this
  // type. Without a member type the value is made without one as well.
  if (m_member) {
    CComPtr<IGPDataType> member;
    hr = veskgp::CloneAs(m_member, &member);
    if (FAILED(hr)) return hr;
    mv->putref_MemberDataType(member);
  }
  *pp = v.Detach();
  return S_OK;
}

HRESULT CoGPMultiValueType::ValidateValue(IGPValue* pValue, IGPMessage** ppMessage) {
  // The value as a whole must pass first; its members are looked at only afterwards.
  HRESULT hr = TypeCore::ValidateValue(pValue, ppMessage);
  if (FAILED(hr)) return hr;
  CComQIPtr<IGPMultiValue> mv(pValue);
  // With no member type set there is nothing to hold the members to, so any content passes.
  if (!mv || !m_member) return S_OK;
  LONG n = 0;
  mv->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPValue> member;
    mv->get_Value(i, &member);
    // Null members are skipped. The first member refused ends the loop, and its error and message
    // become the result for the whole value.
    if (member && FAILED(hr = m_member->ValidateValue(member, ppMessage))) return hr;
  }
  return S_OK;
}

HRESULT CoGPMultiValueType::CopyFrom(IGPDataType* other) {
  CComQIPtr<IGPMultiValueType> mv(other);
  if (!mv) return S_FALSE;
  // The copy is made before m_member is touched, so a failed copy leaves the old member type in
  // place.
  CComPtr<IGPDataType> member, copy;
  mv->get_MemberDataType(&member);
  HRESULT hr = veskgp::CloneAs(member, &copy);
  if (FAILED(hr)) return hr;
  m_member = copy;
  return S_OK;
}

bool CoGPMultiValueType::SameContent(IGPDataType* other) {
  CComQIPtr<IGPMultiValueType> mv(other);
  CComPtr<IGPDataType> member;
  if (mv) mv->get_MemberDataType(&member);
  // Only the names of the member types are compared, not what those types contain.
  return veskgp::TypeName(member) == veskgp::TypeName(m_member);
}

// ---------------------------------------------------------------------------
// Composite type.

HRESULT CoGPCompositeDataType::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_members.size());
  return S_OK;
}

HRESULT CoGPCompositeDataType::get_DataType(LONG index, IGPDataType** ppDataType) {
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  // The sign is tested before the cast, which would turn a negative index into a large positive
  // one.
  if (index < 0 || size_t(index) >= m_members.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_members[size_t(index)].p, ppDataType);
}

HRESULT CoGPCompositeDataType::AddDataType(IGPDataType* pDataType) {
  if (pDataType == nullptr) return E_POINTER;
  // The type is shared with the caller, not copied. Order matters: CreateValue tries members from
  // the front, and NewEmptyValue uses the first.
  m_members.emplace_back(pDataType);
  return S_OK;
}

HRESULT CoGPCompositeDataType::RemoveAll() {
  m_members.clear();
  return S_OK;
}

// The first member type that reads the text makes the value; an empty text
// gives an empty value of the first member type.
HRESULT CoGPCompositeDataType::CreateValue(BSTR Text, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  if (m_members.empty()) return E_FAIL;
  // Remembers why the first member refused. If all members refuse, that error is returned rather
  // than the last one, so the first member type should be the one whose errors suit the user best.
  HRESULT first = E_INVALIDARG;
  for (size_t i = 0; i < m_members.size(); ++i) {
    HRESULT hr = m_members[i]->CreateValue(Text, ppValue);
    // Success without a value does not count as reading the text, and the next member is tried.
    if (SUCCEEDED(hr) && *ppValue) return hr;
    if (i == 0) first = FAILED(hr) ? hr : E_FAIL;
  }
  return first;
}

HRESULT CoGPCompositeDataType::NewEmptyValue(IGPValue** pp) {
  if (m_members.empty()) return E_FAIL;
  // Asks the first member to create a value from a null text, so the result has that member's type
  // and not the composite one.
  return veskgp::NewTypedValue(m_members.front(), pp);
}

HRESULT CoGPCompositeDataType::ValidateDataType(IGPDataType* pType, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pType == nullptr) return E_POINTER;
  // Another composite passes on its name alone; its members are not compared with these.
  if (veskgp::TypeName(pType) == TypeNameText()) return S_OK;
  // Members are tried without a message, so a refusal by one leaves no trace when a later one
  // accepts.
  for (const auto& m : m_members)
    if (SUCCEEDED(m->ValidateDataType(pType, nullptr))) return S_OK;
  // Reached when no member accepts. The base version then refuses, unless the type's own rule
  // accepts the name, and its message names this composite instead of a single member.
  return TypeCore::ValidateDataType(pType, ppMessage);
}

HRESULT CoGPCompositeDataType::ValidateValue(IGPValue* pValue, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (pValue == nullptr) return E_POINTER;
  // Asks each member about the value and not just its type, so a multi-value member can also check
  // the entries inside.
  for (const auto& m : m_members)
    if (SUCCEEDED(m->ValidateValue(pValue, nullptr))) return S_OK;
  // The base version fetches the value's type and comes back to the ValidateDataType override
  // above, so a value also passes when its type alone is acceptable to a member.
  return TypeCore::ValidateValue(pValue, ppMessage);
}

HRESULT CoGPCompositeDataType::CopyFrom(IGPDataType* other) {
  CComQIPtr<IGPCompositeDataType> c(other);
  if (!c) return S_FALSE;
  LONG n = 0;
  c->get_Count(&n);
  // Built aside and moved in at the end, so a member that cannot be copied leaves the present list
  // unchanged.
  std::vector<CComPtr<IGPDataType>> members;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPDataType> m, copy;
    c->get_DataType(i, &m);
    HRESULT hr = veskgp::CloneAs(m, &copy);
    if (FAILED(hr)) return hr;
    members.push_back(copy);
  }
  m_members = std::move(members);
  return S_OK;
}

// Compares member names position by position, so the same two members in the opposite order are
// different content.
bool CoGPCompositeDataType::SameContent(IGPDataType* other) {
  CComQIPtr<IGPCompositeDataType> c(other);
  LONG n = 0;
  // Equal sizes are required before the loop, which uses the other type's count to index
  // m_members.
  if (!c || FAILED(c->get_Count(&n)) || size_t(n) != m_members.size()) return false;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPDataType> m;
    c->get_DataType(i, &m);
    if (veskgp::TypeName(m) != veskgp::TypeName(m_members[size_t(i)])) return false;
  }
  return true;
}
