// UID: a class identifier held as an object. Its text is the braced,
// upper-case registry form; a ProgID given as text is resolved through the
// registry when it is set.
#include "classes.h"

namespace {
// Load refuses any other number, so a new layout needs a new number.
constexpr uint32_t kUIDVersion = 1;
}

HRESULT CoUID::get_Value(VARIANT* guidAsString) {
  if (guidAsString == nullptr) return E_POINTER;
  VariantInit(guidAsString);
  // The braced form takes 38 characters and a terminator, 39 in all; StringFromGUID2 returns 0 if
  // the buffer is too small.
  OLECHAR text[40];
  if (StringFromGUID2(m_guid, text, 40) == 0) return E_FAIL;
  guidAsString->vt = VT_BSTR;
  guidAsString->bstrVal = SysAllocString(text);
  return guidAsString->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// A leading brace selects parsing as an identifier; other text is looked up as a ProgID. Just the
// resulting identifier is kept, so get_Value returns the braced form and not the ProgID. The
// subtype is left alone.
HRESULT CoUID::put_Value(VARIANT guidAsString) {
  const VARIANT* pv = &guidAsString;
  if (pv->vt == (VT_BYREF | VT_VARIANT)) pv = pv->pvarVal;
  if (pv->vt != VT_BSTR || pv->bstrVal == nullptr || SysStringLen(pv->bstrVal) == 0) return E_INVALIDARG;
  GUID g = GUID_NULL;
  HRESULT hr = pv->bstrVal[0] == L'{' ? CLSIDFromString(pv->bstrVal, &g) : CLSIDFromProgID(pv->bstrVal, &g);
  if (FAILED(hr)) return hr;  // the value stays as it was
  m_guid = g;
  m_dirty = true;
  return S_OK;
}

HRESULT CoUID::get_SubType(LONG* SubType) { return vesksys::ValueOut(m_subType, SubType); }

HRESULT CoUID::put_SubType(LONG SubType) {
  m_subType = SubType;
  m_dirty = true;
  return S_OK;
}

// Reads another object through IUID alone, so it need not be a CoUID. The outputs may be partly
// filled on failure, which is why callers pass locals instead of their own fields.
HRESULT CoUID::Read(IUID* other, GUID* g, LONG* subType) {
  CComVariant v;
  HRESULT hr = other->get_Value(&v);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_BSTR) return E_UNEXPECTED;
  hr = CLSIDFromString(v.bstrVal, g);
  if (FAILED(hr)) return hr;
  return other->get_SubType(subType);
}

// Equal means the same identifier and the same subtype. A null object is unequal and returns S_OK.
HRESULT CoUID::Compare(IUID* otherID, VARIANT_BOOL* bEqual) {
  if (bEqual == nullptr) return E_POINTER;
  *bEqual = VARIANT_FALSE;
  if (otherID == nullptr) return S_OK;
  GUID g;
  LONG sub = 0;
  HRESULT hr = Read(otherID, &g, &sub);
  if (FAILED(hr)) return hr;
  *bEqual = (g == m_guid && sub == m_subType) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Replaces the identifier but keeps the subtype.
HRESULT CoUID::Generate() {
  HRESULT hr = CoCreateGuid(&m_guid);
  if (SUCCEEDED(hr)) m_dirty = true;
  return hr;
}

HRESULT CoUID::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_UID;
  return S_OK;
}

HRESULT CoUID::IsDirty() { return m_dirty ? S_OK : S_FALSE; }

// Record: version, the identifier, the subtype.
HRESULT CoUID::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  HRESULT hr = vesksys::WriteU32(pStm, kUIDVersion);
  if (SUCCEEDED(hr)) hr = WriteClassStm(pStm, m_guid);
  // The cast keeps the bits and Load casts back: -1 is written as 4294967295 and read as -1.
  if (SUCCEEDED(hr)) hr = vesksys::WriteU32(pStm, uint32_t(m_subType));
  if (SUCCEEDED(hr) && fClearDirty) m_dirty = false;
  return hr;
}

HRESULT CoUID::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, sub = 0;
  GUID g;
  HRESULT hr = vesksys::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != kUIDVersion) return E_FAIL;
  hr = ReadClassStm(pStm, &g);
  if (SUCCEEDED(hr)) hr = vesksys::ReadU32(pStm, &sub);
  if (FAILED(hr)) return hr;
  // Assigned after all reads have succeeded, so a short or failing stream leaves the object as it
  // was.
  m_guid = g;
  m_subType = LONG(sub);
  m_dirty = false;
  return S_OK;
}

HRESULT CoUID::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  // The exact size of the record: 4 bytes of version, 16 of identifier and 4 of subtype, 24 in
  // all. It must change together with Save.
  pcbSize->QuadPart = 4 + 16 + 4;
  return S_OK;
}

HRESULT CoUID::Clone(IClone** Clone) {
  if (Clone == nullptr) return E_POINTER;
  *Clone = nullptr;
  CComObject<CoUID>* copy = nullptr;
  HRESULT hr = CComObject<CoUID>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  // The dirty flag stays at its initial false in the copy.
  copy->m_guid = m_guid;
  copy->m_subType = m_subType;
  return copy->QueryInterface(IID_IClone, reinterpret_cast<void**>(Clone));
}

// A source without IUID gives S_FALSE and changes nothing. Both fields are read before either is
// replaced.
HRESULT CoUID::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IUID> other(src);
  if (!other) return S_FALSE;
  GUID g;
  LONG sub = 0;
  HRESULT hr = Read(other, &g, &sub);
  if (FAILED(hr)) return hr;
  m_guid = g;
  m_subType = sub;
  m_dirty = true;
  return S_OK;
}

// An object without IUID is unequal, not an error.
HRESULT CoUID::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IUID> uid(other);
  return uid ? Compare(uid, equal) : S_OK;
}

// Asks for the same object, not the same value, by comparing the IUnknown pointers of both sides.
HRESULT CoUID::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  CComPtr<IUnknown> a, b;
  QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  *identical = (other && a == b) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
