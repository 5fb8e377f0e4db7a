// Values.
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "types.h"

#include <zembra/raster.h>

using veskgp::FromBSTR;

namespace veskgp {

// The second loop stops at a, so a text of blanks gives an empty string. For "  a b " a becomes 2
// and b becomes 5, which leaves "a b".
std::wstring Trim(const std::wstring& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::iswspace(wint_t(s[a]))) ++a;
  while (b > a && std::iswspace(wint_t(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A null value and one that fails to give its text both read as empty, so callers cannot tell
// these cases from an empty value.
std::wstring TextOf(IGPValue* value) {
  if (value == nullptr) return std::wstring();
  CComBSTR text;
  if (FAILED(value->GetAsText(&text))) return std::wstring();
  return FromBSTR(text);
}

// Starts from empty and treats a failure as empty, so a value that cannot answer is handled like a
// missing one.
bool IsEmptyValue(IGPValue* value) {
  if (value == nullptr) return true;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(value->get_IsEmpty(&empty))) return true;
  return empty != VARIANT_FALSE;
}

// Assign and IsEqual compare types by this name, because two values may hold different type
// objects of the same kind.
std::wstring TypeName(IGPDataType* type) {
  if (type == nullptr) return std::wstring();
  CComBSTR name;
  type->get_Name(&name);
  return FromBSTR(name);
}

HRESULT NewDataElementValue(REFCLSID elementClass, REFCLSID typeClass, IGPValue** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComObject<CoGPDataElementValue>* v = nullptr;
  HRESULT hr = CComObject<CoGPDataElementValue>::CreateInstance(&v);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero. This reference must be taken
  // before Init, where the element is created with this object as its outer; it also frees the
  // object if Init fails.
  CComPtr<IGPValue> hold;
  v->QueryInterface(IID_IGPValue, reinterpret_cast<void**>(&hold));
  hr = v->Init(elementClass, typeClass);
  if (FAILED(hr)) return hr;
  *pp = hold.Detach();
  return S_OK;
}

}  // namespace veskgp

// ---------------------------------------------------------------------------
// ValueCore

HRESULT ValueCore::get_DataType(IGPDataType** ppDataType) {
  // m_type, when set, is the type carried over from another value by Assign or NewSame. Without it
  // a type object is made from the class's own TypeClass.
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  if (m_type) return veskgp::CopyOut(m_type.p, ppDataType);
  return veskgp::NewDataType(TypeClass(), ppDataType);
}

HRESULT ValueCore::get_IsEmpty(VARIANT_BOOL* IsEmpty) {
  if (IsEmpty == nullptr) return E_POINTER;
  *IsEmpty = IsEmptyValue() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ValueCore::Empty() {
  MakeEmpty();
  return S_OK;
}

HRESULT ValueCore::GetAsText(BSTR* Text_) { return veskgp::CopyOut(Text(), Text_); }

// Blank text empties the value and does not reach Parse, so a Parse reached from here can treat a
// text without content as an error. The error text that Parse leaves becomes a message if the
// caller asked for one.
HRESULT ValueCore::SetAsText(BSTR Text_, IGPMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  std::wstring text = FromBSTR(Text_);
  if (veskgp::Trim(text).empty()) {
    MakeEmpty();
    return S_OK;
  }
  std::wstring error;
  HRESULT hr = Parse(text, &error);
  if (FAILED(hr) && ppMessage) veskgp::NewMessage(veskGPMessageTypeError, 0, error, ppMessage);
  return hr;
}

HRESULT ValueCore::Clone(IClone** Clone_) {
  return veskgp::CloneWith(this, Clone_, [this](IClone** pp) { return NewSame(pp); });
}

// By default a value carries everything in its text.
HRESULT ValueCore::CopyFrom(IGPValue* other) {
  // Handled before Parse, because an empty source has no text that, say, a number could be read
  // from.
  if (veskgp::IsEmptyValue(other)) {
    MakeEmpty();
    return S_OK;
  }
  std::wstring error;
  return Parse(veskgp::TextOf(other), &error);
}

// Gives S_FALSE and changes nothing when the source is not a value or its type has another name.
// Otherwise the source's type object is shared and CopyFrom, which classes override, brings the
// content.
HRESULT ValueCore::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPValue> other(src);
  if (!other) return S_FALSE;
  CComPtr<IGPDataType> theirs;
  other->get_DataType(&theirs);
  CComPtr<IGPDataType> mine;
  get_DataType(&mine);
  if (veskgp::TypeName(theirs) != veskgp::TypeName(mine)) return S_FALSE;
  m_type = theirs;
  return CopyFrom(other);
}

// Two values are equal when their type names match and both are empty or their texts are the same.
// The type comes first because a long 5 and a double 5 both read "5". Something that is not a
// value is unequal, not an error.
HRESULT ValueCore::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IGPValue> value(other);
  if (!value) return S_OK;
  CComPtr<IGPDataType> theirs, mine;
  value->get_DataType(&theirs);
  get_DataType(&mine);
  if (veskgp::TypeName(theirs) != veskgp::TypeName(mine)) return S_OK;
  const bool e1 = IsEmptyValue(), e2 = veskgp::IsEmptyValue(value);
  *equal = (e1 == e2 && (e1 || Text() == veskgp::TextOf(value))) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ValueCore::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPValue*>(this), other, identical);
}

// ---------------------------------------------------------------------------
// Numbers: C-locale texts, whole text only.

namespace {

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    // Narrowing such a character could turn it into a digit: 0x131 cut to one byte is 0x31, the
    // character "1". The whole text is given up instead.
    if (c > 0x7F) return std::string("\x01");  // never a number
    s.push_back(char(c));
  }
  return s;
}

// Tells a whole number that does not fit from text that is not one, so that CoGPLong::Parse can
// choose its message. It parses into 64 bits for this: "3000000000" is read in full, found above
// INT32_MAX and flagged. On failure out is left alone.
bool ParseLong(const std::wstring& text, LONG* out, bool* outOfRange) {
  std::string s = Narrow(veskgp::Trim(text));
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  *outOfRange = ec == std::errc::result_out_of_range || (ec == std::errc() && (v < INT32_MIN || v > INT32_MAX));
  // from_chars stops quietly at the first character it cannot use, so "12abc" would pass as 12 if
  // end were not compared with the end of the text.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || *outOfRange) return false;
  *out = LONG(v);
  return true;
}

bool ParseDouble(const std::wstring& text, double* out) {
  std::string s = Narrow(veskgp::Trim(text));
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", which isfinite turns away. The test on end rejects
  // "1,5", where reading stops at the comma.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

HRESULT CoGPLong::get_Value(LONG* Value) { return Load(Value); }
HRESULT CoGPLong::put_Value(LONG Value) { return Store(Value); }
std::wstring CoGPLong::Text() const { return m_empty ? std::wstring() : std::to_wstring(m_value); }
HRESULT CoGPLong::Parse(const std::wstring& text, std::wstring* error) {
  bool outOfRange = false;
  LONG v = 0;
  // Store comes after this test, so a text that fails leaves the old value in place.
  if (!ParseLong(text, &v, &outOfRange)) {
    *error = veskgp::Format(outOfRange ? IDS_LONG_RANGE : IDS_BAD_LONG, {text});
    return E_INVALIDARG;
  }
  return Store(v);
}

HRESULT CoGPDouble::get_Value(double* Value) { return Load(Value); }
HRESULT CoGPDouble::put_Value(double Value) {
  // Keeps to the same rule as Parse, which refuses infinities and NaN as well.
  if (!std::isfinite(Value)) return E_INVALIDARG;
  return Store(Value);
}
// The shortest text that reads back as the same number.
std::wstring CoGPDouble::Text() const {
  if (m_empty) return std::wstring();
  char buf[64];
  // Called without a precision, to_chars gives the shortest form that reads back exactly, such as
  // "0.1" for 0.1, and does not use the locale. Such a text fits easily in 64 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m_value);
  if (ec != std::errc()) return std::wstring();
  return std::wstring(buf, end);
}
HRESULT CoGPDouble::Parse(const std::wstring& text, std::wstring* error) {
  double v = 0;
  if (!ParseDouble(text, &v)) {
    *error = veskgp::Format(IDS_BAD_DOUBLE, {text});
    return E_INVALIDARG;
  }
  return Store(v);
}

// Converted by hand because VARIANT_TRUE is -1, not the 1 that a bool would turn into.
HRESULT CoGPBoolean::get_Value(VARIANT_BOOL* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = m_value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPBoolean::put_Value(VARIANT_BOOL Value) {
  // Anything other than VARIANT_FALSE counts as true, so a caller passing 1 gets what it expects.
  m_value = Value != VARIANT_FALSE;
  return S_OK;
}
// Accepts three words for each answer and changes m_value just when one matches. An unknown word
// is an error and does not count as false.
HRESULT CoGPBoolean::Parse(const std::wstring& text, std::wstring* error) {
  const std::wstring t = veskgp::Trim(text);
  for (const wchar_t* yes : {L"true", L"yes", L"1"})
    if (veskgp::IEquals(t, yes)) {
      m_value = true;
      return S_OK;
    }
  for (const wchar_t* no : {L"false", L"no", L"0"})
    if (veskgp::IEquals(t, no)) {
      m_value = false;
      return S_OK;
    }
  *error = veskgp::Format(IDS_BAD_BOOLEAN, {text});
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// Dates: days since 1899-12-30, the fraction the time of day.

HRESULT CoGPDate::get_Value(DATE* Value) { return Load(Value); }
HRESULT CoGPDate::put_Value(DATE Value) {
  // Dates are stored as a double, so an infinity or NaN could otherwise get in here.
  if (!std::isfinite(Value)) return E_INVALIDARG;
  return Store(Value);
}

std::wstring CoGPDate::Text() const {
  if (m_empty) return std::wstring();
  SYSTEMTIME st{};
  wchar_t buf[64];
  if (!VariantTimeToSystemTime(m_value, &st)) {
    swprintf(buf, 64, L"%.17g", m_value);  // beyond the calendar's years: the number itself
    return buf;
  }
  // Midnight is written as a date alone. So 1 gives "1899-12-31" and 1.5 gives "1899-12-31
  // 12:00:00", both of which Parse reads.
  if (st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0)
    swprintf(buf, 64, L"%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  else
    swprintf(buf, 64, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return buf;
}

// "YYYY-MM-DD", optionally followed by " HH:MM[:SS]" (or "T" instead of the space).
HRESULT CoGPDate::Parse(const std::wstring& text, std::wstring* error) {
  const std::wstring t = veskgp::Trim(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  wchar_t sep = 0;
  bool ok = false;
  // %n stores how many characters were read and is not counted in the result. Comparing it with
  // the length rejects trailing text: "2024-05-01x" yields three numbers, but n is 10 and the size
  // 11. The count is tested first, since n is not written when a scan stops early.
  if (swscanf(t.c_str(), L"%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && size_t(n) == t.size()) {
    ok = true;
  } else if (swscanf(t.c_str(), L"%4d-%2d-%2d%lc%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &n) == 7 &&
             size_t(n) == t.size() && (sep == L' ' || sep == L'T')) {
    ok = true;
  } else if (swscanf(t.c_str(), L"%4d-%2d-%2d%lc%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &n) == 6 &&
             size_t(n) == t.size() && (sep == L' ' || sep == L'T')) {
    ok = true;
  }
  SYSTEMTIME st{};
  DATE date = 0;
  if (ok) {
    // %2d also accepts a minus sign, and a negative number cast to WORD would wrap: -1 would
    // become 65535.
    ok = y >= 0 && mo >= 0 && d >= 0 && h >= 0 && mi >= 0 && s >= 0;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    // Skipped when ok is already false. Parts not given in the text are still 0, so a date alone
    // means midnight.
    ok = ok && SystemTimeToVariantTime(&st, &date);
  }
  if (!ok) {
    *error = veskgp::Format(IDS_BAD_DATE, {text});
    return E_INVALIDARG;
  }
  return Store(date);
}

// ---------------------------------------------------------------------------

HRESULT CoGPFieldValue::CopyFrom(IGPValue* other) {
  // The base copies the text, which is the field's name. The field type is not part of the text
  // and has to be fetched separately, and is taken only if the text was copied.
  HRESULT hr = ValueCore::CopyFrom(other);
  CComQIPtr<IGPFieldValue> field(other);
  if (SUCCEEDED(hr) && field) field->get_Type(&m_fieldType);
  return hr;
}

// ---------------------------------------------------------------------------
// Spatial references: the factory code when there is one, else the name.

template <class T, const CLSID* pclsid, const CLSID* ptype, class Own>
std::wstring SpatialReferenceValue<T, pclsid, ptype, Own>::Text() const {
  if (!m_sr) return std::wstring();
  LONG code = 0;
  m_sr->get_FactoryCode(&code);
  // A code of 0 or less is treated as no code. A reference with code 4326 reads "4326", which
  // Parse accepts again as a code.
  if (code > 0) return std::to_wstring(code);
  CComBSTR name;
  m_sr->get_Name(&name);
  return FromBSTR(name);
}

// A text that is a whole number, such as "4326", is taken as a factory code and anything else as
// WKT. m_sr is replaced at the very end, so a text that fails leaves the old reference in place.
template <class T, const CLSID* pclsid, const CLSID* ptype, class Own>
HRESULT SpatialReferenceValue<T, pclsid, ptype, Own>::Parse(const std::wstring& text, std::wstring* error) {
  CComPtr<ISpatialReferenceFactory> factory;
  HRESULT hr = veskgp::Create(CLSID_SpatialReferenceEnvironment, &factory);
  CComPtr<ISpatialReference> sr;
  if (SUCCEEDED(hr)) {
    LONG code = 0;
    bool outOfRange = false;
    if (ParseLong(text, &code, &outOfRange))
      hr = factory->CreateSpatialReference(code, &sr);
    else
      hr = factory->CreateSpatialReferenceFromWKT(CComBSTR(veskgp::Trim(text).c_str()), &sr);
  }
  if (FAILED(hr) || !sr) {
    *error = veskgp::Format(IDS_BAD_SPATIALREF, {text});
    // The factory may succeed and still give no reference, and returning its hr would then report
    // success.
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  m_sr = sr;
  return S_OK;
}

// The reference itself is copied, so the two values do not share it.
template <class T, const CLSID* pclsid, const CLSID* ptype, class Own>
HRESULT SpatialReferenceValue<T, pclsid, ptype, Own>::CopyFrom(IGPValue* other) {
  CComQIPtr<Own> theirs(other);
  // A value of another kind has no reference object to offer, so its text is parsed instead.
  if (!theirs) return ValueCore::CopyFrom(other);
  CComPtr<ISpatialReference> sr;
  HRESULT hr = theirs->get_SpatialReference(&sr);
  if (FAILED(hr)) return hr;
  // sr already holds the source's reference, so releasing this one is harmless even when a value
  // is copied from itself. A source without a reference leaves this value empty.
  m_sr.Release();
  if (!sr) return S_OK;
  CComPtr<ISpatialReference> copy;
  hr = veskgp::CloneAs(sr, &copy);
  if (FAILED(hr)) copy = sr;  // a reference that cannot be cloned is shared
  m_sr = copy;
  return S_OK;
}

// The members are defined in this .cpp, so other translation units can link to them just for the
// kinds instantiated here. A further kind needs its own line.
template class SpatialReferenceValue<CoGPCoordinateSystem, &CLSID_GPCoordinateSystem, &CLSID_GPCoordinateSystemType,
                                     IGPCoordinateSystem>;
template class SpatialReferenceValue<CoGPSpatialReference, &CLSID_GPSpatialReference, &CLSID_GPSpatialReferenceType,
                                     IGPSpatialReference>;

// ---------------------------------------------------------------------------
// Multi-values.

std::vector<std::wstring> CoGPMultiValue::Split(const std::wstring& text) {
  // Cuts a text at the semicolons that stand outside quotes. The text a b;'c;d';'' gives three
  // members: "a b", "c;d" and an empty one.
  std::vector<std::wstring> out;
  std::wstring cur;
  // quoted says whether the scan is inside quotes; any says whether the current member had quotes
  // at all. A member that had them is not trimmed, so blanks inside quotes survive, and blanks
  // after its closing quote are dropped.
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (quoted) {
      if (c == L'\'') {
        // Two quotes in a row inside a quoted part stand for one, and the second is stepped over.
        // So 'it''s' gives it's.
        if (i + 1 < text.size() && text[i + 1] == L'\'') {
          cur.push_back(L'\'');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur.push_back(c);
      }
    } else if (c == L'\'') {
      quoted = true;
      any = true;
    } else if (c == L';') {
      out.push_back(any ? cur : veskgp::Trim(cur));
      cur.clear();
      any = false;
    } else if (!(any && std::iswspace(wint_t(c)))) {
      cur.push_back(c);
    }
  }
  // The last member has no semicolon after it and is added here. An empty text therefore gives one
  // empty member, not none, which Parse allows for.
  out.push_back(any ? cur : veskgp::Trim(cur));
  return out;
}

// Puts quotes round a member whose characters Split would take for syntax, and doubles the quotes
// within: it's becomes 'it''s'. An empty member is written as '' so that it can be seen in the
// list.
std::wstring CoGPMultiValue::Quote(const std::wstring& member) {
  if (member.find_first_of(L"; '") == std::wstring::npos && !member.empty()) return member;
  std::wstring q = L"'";
  for (wchar_t c : member) {
    q.push_back(c);
    if (c == L'\'') q.push_back(c);
  }
  q.push_back(L'\'');
  return q;
}

HRESULT CoGPMultiValue::get_DataType(IGPDataType** ppDataType) {
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  // A new type object is built on each call, with a clone of the member type inside, so a caller
  // that changes it does not change this value. Without a member type, that part of the result is
  // left unset.
  CComPtr<IGPDataType> type;
  HRESULT hr = veskgp::NewDataType(CLSID_GPMultiValueType, &type);
  if (FAILED(hr)) return hr;
  if (m_memberType) {
    CComPtr<IGPDataType> member;
    hr = veskgp::CloneAs(m_memberType, &member);
    if (FAILED(hr)) return hr;
    CComQIPtr<IGPMultiValueType>(type)->putref_MemberDataType(member);
  }
  *ppDataType = type.Detach();
  return S_OK;
}

HRESULT CoGPMultiValue::get_MemberDataType(IGPDataType** ppDataType) {
  return veskgp::CopyOut(m_memberType.p, ppDataType);
}
HRESULT CoGPMultiValue::putref_MemberDataType(IGPDataType* pDataType) {
  // The type object is held, not cloned, so it stays shared with the caller.
  m_memberType = pDataType;
  return S_OK;
}
HRESULT CoGPMultiValue::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_members.size());
  return S_OK;
}
HRESULT CoGPMultiValue::get_Value(LONG index, IGPValue** ppValue) {
  if (ppValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  // The pointer was set to null first, so a caller that ignores the error does not use a stale
  // one.
  if (index < 0 || size_t(index) >= m_members.size()) return E_INVALIDARG;
  return veskgp::CopyOut(m_members[size_t(index)].p, ppValue);
}
HRESULT CoGPMultiValue::AddValue(IGPValue* pValue) {
  if (pValue == nullptr) return E_POINTER;
  // Holds a reference to the caller's object, not a copy. The value is not compared with the
  // member type.
  m_members.emplace_back(pValue);
  return S_OK;
}
HRESULT CoGPMultiValue::Insert(LONG index, IGPValue* pValue) {
  if (pValue == nullptr) return E_POINTER;
  // An index equal to the count is allowed and appends. With 3 members, 3 is valid here but not in
  // Remove.
  if (index < 0 || size_t(index) > m_members.size()) return E_INVALIDARG;
  m_members.emplace(m_members.begin() + index, pValue);
  return S_OK;
}
HRESULT CoGPMultiValue::Remove(LONG index) {
  if (index < 0 || size_t(index) >= m_members.size()) return E_INVALIDARG;
  m_members.erase(m_members.begin() + index);
  return S_OK;
}
HRESULT CoGPMultiValue::RemoveAll() {
  // The member type stays, so a later Parse still knows what to create.
  m_members.clear();
  return S_OK;
}

std::wstring CoGPMultiValue::Text() const {
  std::wstring out;
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (i) out.push_back(L';');
    // Each member is quoted on its own before joining, so a semicolon inside a member is not taken
    // for a separator: "a" and "c;d" give a;'c;d'.
    out += Quote(veskgp::TextOf(m_members[i]));
  }
  return out;
}

// Every member must parse; otherwise nothing changes.
HRESULT CoGPMultiValue::Parse(const std::wstring& text, std::wstring* error) {
  // A local copy, so that falling back to strings for this one call does not fix the member type
  // of the value.
  CComPtr<IGPDataType> memberType = m_memberType;
  if (!memberType) {
    HRESULT hr = veskgp::NewDataType(CLSID_GPStringType, &memberType);
    if (FAILED(hr)) return hr;
  }
  // Members are gathered here and moved into m_members after the last one has parsed, so the early
  // returns below leave the old list whole.
  std::vector<CComPtr<IGPValue>> members;
  const std::vector<std::wstring> parts = Split(text);
  for (size_t i = 0; i < parts.size(); ++i) {
    // A blank text comes back from Split as one empty part and means no members. An empty part
    // among others, as in a;;b, is kept as a member of its own.
    if (parts[i].empty() && parts.size() == 1) break;
    CComPtr<IGPValue> v;
    HRESULT hr = veskgp::NewTypedValue(memberType, &v);
    if (FAILED(hr)) return hr;
    CComPtr<IGPMessage> msg;
    hr = v->SetAsText(CComBSTR(parts[i].c_str()), &msg);
    // The message names the member by its position counted from 1, followed by the reason the
    // member itself gave.
    if (FAILED(hr)) {
      CComBSTR why;
      if (msg) msg->get_Description(&why);
      *error = veskgp::Format(IDS_BAD_MEMBER, {std::to_wstring(i + 1), FromBSTR(why)});
      return hr;
    }
    members.push_back(v);
  }
  m_members = std::move(members);
  return S_OK;
}

HRESULT CoGPMultiValue::CopyFrom(IGPValue* other) {
  CComQIPtr<IGPMultiValue> theirs(other);
  // A single value of another kind has no members to clone, so its text is parsed as a list.
  if (!theirs) return ValueCore::CopyFrom(other);
  CComPtr<IGPDataType> member;
  theirs->get_MemberDataType(&member);
  if (member) m_memberType = member;
  LONG n = 0;
  HRESULT hr = theirs->get_Count(&n);
  if (FAILED(hr)) return hr;
  // Clones are collected first and swapped in at the end, so a member that cannot be read or
  // cloned leaves the old members in place. Later changes to the source's members do not reach
  // this value.
  std::vector<CComPtr<IGPValue>> members;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPValue> v, copy;
    hr = theirs->get_Value(i, &v);
    if (SUCCEEDED(hr)) hr = veskgp::CloneAs(v, &copy);
    if (FAILED(hr)) return hr;
    members.push_back(copy);
  }
  m_members = std::move(members);
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CoGPVariable::get_DataType(IGPDataType** ppDataType) {
  // A type set on the variable wins over that of the value it holds. With neither, the variable
  // counts as a string.
  if (ppDataType == nullptr) return E_POINTER;
  *ppDataType = nullptr;
  if (m_type) return veskgp::CopyOut(m_type.p, ppDataType);
  if (m_value) return m_value->get_DataType(ppDataType);
  return veskgp::NewDataType(CLSID_GPStringType, ppDataType);
}

HRESULT CoGPVariable::putref_Value(IGPValue* pValue) {
  // A variable holding itself would pass calls such as get_DataType on to itself without end.
  if (veskgp::SameObject(pValue, static_cast<IGPValue*>(this))) return E_INVALIDARG;
  m_value = pValue;
  return S_OK;
}

HRESULT CoGPVariable::Parse(const std::wstring& text, std::wstring* error) {
  // The value is created when first needed, from the type that get_DataType reports, so text can
  // be given to a variable that holds nothing yet. An existing value is kept and given the new
  // text.
  if (!m_value) {
    CComPtr<IGPDataType> type;
    HRESULT hr = get_DataType(&type);
    if (SUCCEEDED(hr)) hr = veskgp::NewTypedValue(type, &m_value);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IGPMessage> msg;
  HRESULT hr = m_value->SetAsText(CComBSTR(text.c_str()), &msg);
  // The held value reports its problem as a message; its description is copied to error, from
  // which SetAsText builds the variable's own message.
  if (FAILED(hr) && msg) {
    CComBSTR why;
    msg->get_Description(&why);
    *error = FromBSTR(why);
  }
  return hr;
}

// Another variable is copied with its derived flag and a clone of its value, so the two can change
// separately. Any other value goes by its text.
HRESULT CoGPVariable::CopyFrom(IGPValue* other) {
  CComQIPtr<IGPVariable> theirs(other);
  if (!theirs) return ValueCore::CopyFrom(other);
  CComPtr<IGPValue> v;
  theirs->get_Value(&v);
  VARIANT_BOOL derived = VARIANT_FALSE;
  theirs->get_Derived(&derived);
  m_derived = derived != VARIANT_FALSE;
  // CloneAs writes through the address of m_value, and a CComPtr must be empty for that. If the
  // source holds nothing, this variable ends up holding nothing too.
  m_value.Release();
  return v ? veskgp::CloneAs(v, &m_value) : S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CoGPRasterGDBEnvStatistics::get_BuildStatistics(VARIANT_BOOL* Build) {
  if (Build == nullptr) return E_POINTER;
  *Build = m_build ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPRasterGDBEnvStatistics::put_BuildStatistics(VARIANT_BOOL Build) {
  m_build = Build != VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPRasterGDBEnvStatistics::get_SkipFactorX(LONG* Factor) { return veskgp::ValueOut(m_skipX, Factor); }
HRESULT CoGPRasterGDBEnvStatistics::put_SkipFactorX(LONG Factor) {
  // Factors below 1 are refused here and in Parse alike, so text and properties follow the same
  // rule.
  if (Factor < 1) return E_INVALIDARG;
  m_skipX = Factor;
  return S_OK;
}
HRESULT CoGPRasterGDBEnvStatistics::get_SkipFactorY(LONG* Factor) { return veskgp::ValueOut(m_skipY, Factor); }
HRESULT CoGPRasterGDBEnvStatistics::put_SkipFactorY(LONG Factor) {
  if (Factor < 1) return E_INVALIDARG;
  m_skipY = Factor;
  return S_OK;
}
HRESULT CoGPRasterGDBEnvStatistics::get_IgnoreValue(BSTR* IgnoreValue) {
  return veskgp::CopyOut(m_ignore, IgnoreValue);
}
HRESULT CoGPRasterGDBEnvStatistics::put_IgnoreValue(BSTR IgnoreValue) { return veskgp::SetText(m_ignore, IgnoreValue); }

// Writes the form that Parse reads: NONE, or STATISTICS with both factors and the ignore value,
// for example "STATISTICS 2 3 #". The # holds the last place when there is no ignore value.
std::wstring CoGPRasterGDBEnvStatistics::Text() const {
  if (!m_build) return L"NONE";
  return L"STATISTICS " + std::to_wstring(m_skipX) + L" " + std::to_wstring(m_skipY) + L" " +
         (m_ignore.empty() ? std::wstring(L"#") : m_ignore);
}

HRESULT CoGPRasterGDBEnvStatistics::Parse(const std::wstring& text, std::wstring* error) {
  std::vector<std::wstring> words;
  std::wstring cur;
  // The added blank ends the last word, so it is stored by the same branch as the others.
  for (wchar_t c : veskgp::Trim(text) + L" ") {
    if (std::iswspace(wint_t(c))) {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (words.size() == 1 && veskgp::IEquals(words[0], L"NONE")) {
    MakeEmpty();
    return S_OK;
  }
  // Factors left out of the text are 1: "STATISTICS 4" gives 4 for x, 1 for y and no ignore value.
  // The results wait in these locals until the whole text is accepted, so a bad factor changes no
  // field.
  LONG x = 1, y = 1;
  bool range = false;
  if (!words.empty() && veskgp::IEquals(words[0], L"STATISTICS") && words.size() <= 4 &&
      (words.size() < 2 || (ParseLong(words[1], &x, &range) && x >= 1)) &&
      (words.size() < 3 || (ParseLong(words[2], &y, &range) && y >= 1))) {
    m_build = true;
    m_skipX = x;
    m_skipY = y;
    // A # is turned back into an empty ignore value, matching what Text writes.
    m_ignore = words.size() == 4 && words[3] != L"#" ? words[3] : std::wstring();
    return S_OK;
  }
  *error = veskgp::Format(IDS_BAD_STATISTICS, {text});
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// Data-element values.

HRESULT CoGPDataElementValue::Init(REFCLSID elementClass, REFCLSID typeClass) {
  m_elementClass = elementClass;
  m_typeClass = typeClass;
  // Interfaces of the old element handed out are counted on this object, not
  // on the element: it must live as long as this object does.
  if (m_inner) m_retired.push_back(std::move(m_inner));
  // Any interface of this object is its controlling unknown.
  return CoCreateInstance(elementClass, static_cast<IGPValue*>(this), CLSCTX_ALL, IID_IUnknown,
                          reinterpret_cast<void**>(&m_inner));
}

namespace {
// Asks the element's own inner unknown, which is the way to reach its interfaces directly. The
// result is null when there is no element, for instance after Init has failed, so callers test it.
CComPtr<IDataElement> ElementOf(IUnknown* inner) {
  CComPtr<IDataElement> de;
  if (inner) inner->QueryInterface(IID_IDataElement, reinterpret_cast<void**>(&de));
  return de;
}

bool IsRasterElementClass(REFCLSID c) { return InlineIsEqualGUID(c, CLSID_DERasterCatalog) != FALSE; }
}  // namespace

// Swaps the element for one of another class and keeps the catalog path and name. S_FALSE means it
// already was of that class.
HRESULT CoGPDataElementValue::Retype(REFCLSID elementClass) {
  if (InlineIsEqualGUID(elementClass, m_elementClass)) return S_FALSE;
  // Path and name must be read before Init, since they live in the element that Init replaces.
  const std::wstring path = Text();
  CComBSTR name;
  if (CComPtr<IDataElement> de = ElementOf(m_inner)) de->get_Name(&name);
  HRESULT hr = Init(elementClass, m_typeClass);
  if (FAILED(hr)) return hr;
  CComPtr<IDataElement> de = ElementOf(m_inner);
  if (!de) return E_UNEXPECTED;
  if (path.empty()) return S_OK;
  hr = de->put_CatalogPath(CComBSTR(path.c_str()));
  if (SUCCEEDED(hr)) hr = de->put_Name(name);
  return hr;
}

// Uses the class that the path itself calls for, and gives S_FALSE when the path does not decide
// one.
HRESULT CoGPDataElementValue::RetypeByPath() {
  CLSID byPath;
  if (!veskgp::ElementClassForPath(m_typeClass, Text(), &byPath)) return S_FALSE;
  return Retype(byPath);
}

namespace veskgp {
HRESULT MatchElementToDataset(IGPValue* value, IUnknown* dataset) {
  // Retype belongs to the C++ class, not to a COM interface, so the concrete object is needed.
  // Values of other classes are left alone with S_FALSE.
  auto* element = dynamic_cast<CoGPDataElementValue*>(value);
  if (element == nullptr || dataset == nullptr) return S_FALSE;
  // Tested before the feature class check, so a dataset that offers both interfaces gets a catalog
  // element.
  CComQIPtr<IRasterCatalog> catalog(dataset);
  if (catalog) return element->Retype(CLSID_DERasterCatalog);
  // A table view naming a geodatabase's feature class is that feature class.
  if (CComQIPtr<IFeatureClass>(dataset) && InlineIsEqualGUID(element->ElementClass(), CLSID_DETable))
    return element->Retype(CLSID_DEFeatureClass);
  // From here the dataset is known not to be a raster catalog, so an element of the catalog class
  // has to change, while any other class is kept.
  if (!IsRasterElementClass(element->ElementClass())) return S_FALSE;
  return element->RetypeByPath();  // no longer a catalog
}
}  // namespace veskgp

bool CoGPDataElementValue::IsEmptyValue() const { return Text().empty(); }

void CoGPDataElementValue::MakeEmpty() {
  // The element and its class are kept; clearing the path is what makes IsEmptyValue true.
  if (CComPtr<IDataElement> de = ElementOf(m_inner)) {
    de->put_CatalogPath(nullptr);
    de->put_Name(nullptr);
  }
}

// The path is read from the element each time and not stored here, so a change made through the
// element's own interface shows at once.
std::wstring CoGPDataElementValue::Text() const {
  CComBSTR path;
  if (CComPtr<IDataElement> de = ElementOf(m_inner)) de->get_CatalogPath(&path);
  return FromBSTR(path);
}

// The catalog path as given; the name is its last part.
HRESULT CoGPDataElementValue::Parse(const std::wstring& text, std::wstring*) {
  // Trailing slashes are cut so that the name does not come out empty: "/data/roads.shp/" becomes
  // "/data/roads.shp" with the name "roads.shp". A lone "/" is kept.
  std::wstring path = veskgp::Trim(text);
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  // The element is of the class the path calls for (a shapefile, not a
  // feature class, once a .shp path is given to an empty value).
  // A raster catalog's element stays one while its path stays (the path
  // alone cannot tell a catalog from a feature class).
  CLSID elementClass;
  // The order of the tests matters: elementClass has no value until ElementClassForPath returns
  // true, so it must not be compared before that.
  if (!(IsRasterElementClass(m_elementClass) && path == Text()) &&
      veskgp::ElementClassForPath(m_typeClass, path, &elementClass) &&
      !InlineIsEqualGUID(elementClass, m_elementClass)) {
    HRESULT hr = Init(elementClass, m_typeClass);
    if (FAILED(hr)) return hr;
  }
  // Fetched after the possible Init, because an element obtained earlier could be the one just
  // replaced.
  CComPtr<IDataElement> de = ElementOf(m_inner);
  if (!de) return E_UNEXPECTED;
  const size_t slash = path.find_last_of(L'/');
  // A path without a slash is its own name.
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  HRESULT hr = de->put_CatalogPath(CComBSTR(path.c_str()));
  if (SUCCEEDED(hr)) hr = de->put_Name(CComBSTR(name.c_str()));
  return hr;
}

HRESULT CoGPDataElementValue::NewSame(IClone** pp) {
  CComObject<CoGPDataElementValue>* v = nullptr;
  HRESULT hr = CComObject<CoGPDataElementValue>::CreateInstance(&v);
  if (FAILED(hr)) return hr;
  // Takes the first reference before Init for the same reason as in NewDataElementValue. It is
  // dropped on return, leaving the caller with the one from QueryInterface.
  CComPtr<IGPValue> hold(v);
  hr = v->Init(m_elementClass, m_typeClass);
  if (FAILED(hr)) return hr;
  // Without this the copy would build a type from its class and lose one taken over by Assign.
  v->m_type = m_type;
  return v->QueryInterface(IID_IClone, reinterpret_cast<void**>(pp));
}
