// Numeric formats and field settings of layers.
#include "fieldinfo.h"

#include <charconv>

namespace {

// Turns doubles into display text and back under a format's rounding, sign, separator and padding
// settings, and makes the per-field settings objects of layers. ValueToString works in a fixed
// order: round, print, trim zeros, settle the sign, then group digits; the later steps edit the
// text left by the earlier ones. Clone relies on Assign, which reads the source through its
// interface. Save and Load share one stream layout, guarded by the version number below.
constexpr uint32_t kFormatVersion = 1;

// Groups the digits before the decimal point in threes.
std::string WithSeparators(const std::string& number) {
  // The sign stays outside the grouping, so -1234567.5 becomes -1,234,567.5 and no comma can
  // follow the minus.
  size_t start = (number[0] == '-') ? 1 : 0;
  size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  std::string out = number.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    // Counts the digits still to come. For 1234567 the commas fall before index 1 (6 left) and
    // index 4 (3 left); the test on start keeps 123456 from beginning with a comma.
    if (i > start && (end - i) % 3 == 0) out += ',';
    out += number[i];
  }
  return out + number.substr(end);
}

}  // namespace

STDMETHODIMP CoNumericFormat::ValueToString(double Value, BSTR* str) {
  if (str == nullptr) return E_POINTER;
  *str = nullptr;
  // Values that are not finite leave here, as the logarithm and rounding below need a finite
  // number.
  if (std::isnan(Value)) return vcarto::CopyOut(L"NaN", str);
  if (std::isinf(Value)) return vcarto::CopyOut(Value < 0 ? L"-Infinity" : L"Infinity", str);
  // The decimals to keep; significant digits left of the point round the integer part.
  int decimals = int(m_digits);
  if (m_option == veskRoundNumberOfSignificantDigits) {
    // A setting of 0 is allowed for decimals but makes no sense for significant digits, so it
    // counts as 1.
    const int significant = std::max(1, int(m_digits));
    const int exponent = Value == 0 ? 0 : int(std::floor(std::log10(std::fabs(Value))));
    // With 2 digits, 0.01234 has exponent -2 and gets 3 decimals: 0.012. With 3 digits, 123456 has
    // exponent 5 and gets -3, so it is rounded to thousands below: 123000.
    decimals = significant - 1 - exponent;
    if (decimals < 0) {
      const double unit = std::pow(10.0, -decimals);
      Value = std::round(Value / unit) * unit;
      decimals = 0;
    }
  }
  // The largest double has 309 digits before the point; 330 leaves room for them, the sign and the
  // point.
  std::vector<char> buffer(size_t(decimals) + 330);
  auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), Value, std::chars_format::fixed, decimals);
  if (done.ec != std::errc()) return E_FAIL;
  std::string text(buffer.data(), done.ptr);
  // Only text with a point is trimmed, otherwise 100 would shrink to 1. 2.500 becomes 2.5, and
  // 3.000 loses its point too.
  if (!m_zeroPad && text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // A value rounded to zero has no sign.
  if (text.find_first_not_of("-0.") == std::string::npos) {
    // -0.00 becomes 0.00. Zero takes this branch even with the plus setting on, so it is written
    // without a plus.
    if (text[0] == '-') text.erase(0, 1);
  } else if (m_plus && text[0] != '-') {
    text.insert(0, "+");
  }
  // WithSeparators knows only a leading minus, so the plus is taken off first and put back.
  if (m_separator) text = (text[0] == '+') ? "+" + WithSeparators(text.substr(1)) : WithSeparators(text);
  return vcarto::CopyOut(vcarto::Wide(text), str);
}

STDMETHODIMP CoNumericFormat::StringToValue(BSTR str, double* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = 0;
  std::string text = vcarto::Utf8(vcarto::FromBSTR(str));
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // With the setting off, a comma stays in the text and makes the parse below fail.
  if (m_separator) text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  // from_chars takes a minus but no leading plus, which ValueToString may have written.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  double v = 0;
  auto done = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: for 12abc the parse stops at the a, and the text is refused
  // rather than read as 12.
  if (text.empty() || done.ec != std::errc() || done.ptr != text.data() + text.size()) {
    return vcarto::ReportError(CLSID_NumericFormat, L"The text is no number.", E_INVALIDARG);
  }
  *Value = v;
  return S_OK;
}

STDMETHODIMP CoNumericFormat::Clone(IClone** Clone) {
  if (Clone == nullptr) return E_POINTER;
  *Clone = nullptr;
  CComObject<CoNumericFormat>* copy = nullptr;
  HRESULT hr = CComObject<CoNumericFormat>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references; this pointer takes the first, so the
  // early return below also frees the copy.
  CComPtr<IClone> hold(copy);
  hr = copy->Assign(this);
  if (FAILED(hr)) return hr;
  *Clone = hold.Detach();
  return S_OK;
}

STDMETHODIMP CoNumericFormat::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<INumericFormat> other(src);
  // A source of another kind changes nothing and gives S_FALSE, which FAILED does not count as an
  // error.
  if (!other) return S_FALSE;
  other->get_RoundingOption(&m_option);
  other->get_RoundingValue(&m_digits);
  other->get_ShowPlusSign(&m_plus);
  other->get_UseSeparator(&m_separator);
  other->get_ZeroPad(&m_zeroPad);
  return S_OK;
}

STDMETHODIMP CoNumericFormat::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  // A null or foreign object ends up as a null pointer here and is reported as not equal, without
  // an error.
  CComQIPtr<INumericFormat> f(other);
  if (!f) return S_OK;
  veskRoundingOptionEnum option = veskRoundNumberOfDecimals;
  LONG digits = 0;
  VARIANT_BOOL plus = VARIANT_FALSE, separator = VARIANT_FALSE, zeroPad = VARIANT_FALSE;
  f->get_RoundingOption(&option);
  f->get_RoundingValue(&digits);
  f->get_ShowPlusSign(&plus);
  f->get_UseSeparator(&separator);
  f->get_ZeroPad(&zeroPad);
  const bool same =
      option == m_option && digits == m_digits && plus == m_plus && separator == m_separator && zeroPad == m_zeroPad;
  *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoNumericFormat::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  *identical = vcarto::SameObject(other, static_cast<IClone*>(this)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Stream: version, rounding option, rounding value, flags (plus sign 1, separator 2, zero pad 4).
STDMETHODIMP CoNumericFormat::Save(IStream* pStm, BOOL /*fClearDirty*/) {
  if (pStm == nullptr) return E_POINTER;
  const uint32_t flags = (m_plus ? 1u : 0u) | (m_separator ? 2u : 0u) | (m_zeroPad ? 4u : 0u);
  // Each write runs only if the one before succeeded, so the first error is the one returned.
  HRESULT hr = vcarto::WriteU32(pStm, kFormatVersion);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_option));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_digits));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, flags);
  return hr;
}

STDMETHODIMP CoNumericFormat::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, option = 0, digits = 0, flags = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (SUCCEEDED(hr) && version != kFormatVersion) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &option);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &digits);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &flags);
  if (FAILED(hr)) return hr;
  // The values are checked as unsigned, so a stored negative number wraps to a large one and is
  // refused. The members are set only after this, and a failed load leaves the format as it was.
  if (option > uint32_t(veskRoundNumberOfSignificantDigits) || digits > uint32_t(kMostDigits)) return E_FAIL;
  m_option = veskRoundingOptionEnum(option);
  m_digits = LONG(digits);
  m_plus = (flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  m_separator = (flags & 2) ? VARIANT_TRUE : VARIANT_FALSE;
  m_zeroPad = (flags & 4) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The info pointer must not be null. The caller owns the reference that QueryInterface adds, which
// is the object's first.
HRESULT CoFieldInfo::Create(const std::wstring& alias, IFieldInfo** info) {
  *info = nullptr;
  CComObject<CoFieldInfo>* made = nullptr;
  HRESULT hr = CComObject<CoFieldInfo>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->m_alias = alias;
  return made->QueryInterface(IID_IFieldInfo, reinterpret_cast<void**>(info));
}
