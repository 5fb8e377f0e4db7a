// Out-of-line members of CComBSTR and CComVariant.
#include <atlbase.h>
#include <oxrt/streamio.h>

#include <cstring>
#include <vector>

#include "text.h"

namespace {
// A stream's Read may succeed yet hand over fewer bytes than asked, so the count decides: anything
// short of cb becomes STG_E_READFAULT, and a caller that sees S_OK can use the whole buffer.
HRESULT ReadAll(IStream* s, void* pv, ULONG cb) {
  ULONG got = 0;
  HRESULT hr = s->Read(pv, cb, &got);
  if (FAILED(hr)) return hr;
  return got == cb ? S_OK : STG_E_READFAULT;
}
HRESULT WriteAll(IStream* s, const void* pv, ULONG cb) {
  ULONG put = 0;
  HRESULT hr = s->Write(pv, cb, &put);
  if (FAILED(hr)) return hr;
  // A short write counts as failure even when the stream itself reports success.
  return put == cb ? S_OK : STG_E_MEDIUMFULL;
}
BSTR AllocFromUtf8(LPCSTR p) {
  // Null stays null instead of becoming an empty string; the callers pass that difference on.
  if (p == nullptr) return nullptr;
  std::wstring w = oxrt::Utf8ToWide(p);
  return SysAllocStringLen(w.data(), UINT(w.size()));
}

// Bytes of each fixed-size value in the stream form.
ULONG StreamSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    // Zero means the type has no fixed-size form. The variant's reader and writer both branch on
    // it, so a type added above changes the stream format on both sides at once.
    default: return 0;
  }
}
}  // namespace

CComBSTR::CComBSTR(LPCSTR pSrc) : m_str(AllocFromUtf8(pSrc)) {}

CComBSTR& CComBSTR::operator=(LPCSTR pSrc) {
  // The new text is made before the old one is freed, so pSrc may point into memory that the old
  // string keeps alive.
  BSTR n = AllocFromUtf8(pSrc);
  SysFreeString(m_str);
  m_str = n;
  return *this;
}

HRESULT CComBSTR::CopyTo(VARIANT* pvarDest) const {
  if (pvarDest == nullptr) return E_POINTER;
  // VariantInit overwrites without releasing, so the caller must pass a variant that owns nothing.
  VariantInit(pvarDest);
  pvarDest->vt = VT_BSTR;
  pvarDest->bstrVal = Copy();
  // A null copy means lack of memory only if there was text to copy; a null string is a valid
  // result and travels as VT_BSTR with a null pointer.
  if (pvarDest->bstrVal == nullptr && m_str != nullptr) {
    pvarDest->vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CComBSTR::Append(LPCOLESTR lpsz, int nLen) {
  // A negative length is an error only together with this early exit's other cases: null text with
  // a length of 0 or more, or a length of 0, leaves the string as it is and succeeds.
  if (lpsz == nullptr || nLen <= 0) return (nLen < 0) ? E_INVALIDARG : S_OK;
  UINT cur = Length();
  // A null source gives a zeroed, already terminated buffer; the two copies below fill it. With 3
  // characters held and 2 added, it has room for 5 and the new part starts at index 3.
  BSTR n = SysAllocStringLen(nullptr, cur + UINT(nLen));
  if (n == nullptr) return E_OUTOFMEMORY;
  if (cur) std::wmemcpy(n, m_str, cur);
  std::wmemcpy(n + cur, lpsz, size_t(nLen));  // lpsz may point into m_str: copy before freeing
  SysFreeString(m_str);
  m_str = n;
  return S_OK;
}

HRESULT CComBSTR::Append(LPCSTR lpsz) {
  if (lpsz == nullptr) return S_OK;
  std::wstring w = oxrt::Utf8ToWide(lpsz);
  return Append(w.data(), int(w.size()));
}

HRESULT CComBSTR::ToLower() {
  // Characters are replaced one for one in place, so the length stored before the text stays
  // right.
  for (UINT i = 0, n = Length(); i < n; ++i) m_str[i] = oxrt::ToLower(m_str[i]);
  return S_OK;
}

HRESULT CComBSTR::ToUpper() {
  for (UINT i = 0, n = Length(); i < n; ++i) m_str[i] = oxrt::ToUpper(m_str[i]);
  return S_OK;
}

bool CComBSTR::LoadString(HINSTANCE hInst, UINT nID) {
  // Grows the buffer until the whole text fits.
  std::vector<wchar_t> buf(256);
  for (;;) {
    int n = ::LoadStringW(hInst, nID, buf.data(), int(buf.size()));
    if (n <= 0) {
      Empty();
      return false;
    }
    // A text that fills the buffer up to its terminator may have been cut off, so it is loaded
    // again into a buffer four times as large: 256, 1024, 4096 and so on. At 1048576 characters
    // the loop stops growing and takes what it got.
    if (size_t(n) < buf.size() - 1 || buf.size() >= (size_t(1) << 20)) {
      BSTR s = SysAllocStringLen(buf.data(), UINT(n));
      // The old text is still in place here, as it is replaced only once the new string exists.
      if (s == nullptr) return false;
      Attach(s);
      return true;
    }
    buf.resize(buf.size() * 4);
  }
}

HRESULT CComBSTR::WriteToStream(IStream* pStream) {
  if (pStream == nullptr) return E_INVALIDARG;
  if (m_str == nullptr) {
    // A null string is a bare byte count of 0. An empty one has a count of 2, for its terminator,
    // so the reader can tell the two apart.
    ULONG zero = 0;
    return WriteAll(pStream, &zero, sizeof zero);
  }
  // The stream holds UTF-16 whatever the width of wchar_t, with the terminator included in the
  // count. The text "ab" becomes 3 units, so the head is 06 00 00 00 and the body 61 00 62 00 00
  // 00.
  std::u16string units = oxrt::WideToUtf16(oxrt::View(m_str));
  units.push_back(u'\0');
  ULONG bytes = ULONG(units.size() * 2);
  unsigned char head[4] = {uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(bytes >> 16), uint8_t(bytes >> 24)};
  HRESULT hr = WriteAll(pStream, head, 4);
  if (FAILED(hr)) return hr;
  std::vector<unsigned char> body(bytes);
  for (size_t i = 0; i < units.size(); ++i) {
    body[2 * i] = uint8_t(units[i]);
    body[2 * i + 1] = uint8_t(units[i] >> 8);
  }
  return WriteAll(pStream, body.data(), bytes);
}

HRESULT CComBSTR::ReadFromStream(IStream* pStream) {
  if (pStream == nullptr) return E_INVALIDARG;
  unsigned char head[4];
  HRESULT hr = ReadAll(pStream, head, 4);
  if (FAILED(hr)) return hr;
  ULONG bytes = ULONG(head[0]) | ULONG(head[1]) << 8 | ULONG(head[2]) << 16 | ULONG(head[3]) << 24;
  if (bytes == 0) {
    Empty();
    return S_OK;
  }
  // The body consists of two-byte units, so an odd count cannot come from WriteToStream.
  if (bytes % 2 != 0) return STG_E_INVALIDHEADER;
  uint64_t left = 0;
  if (!oxrt::CountFits(pStream, bytes, 1, &left)) return oxrt::DamagedCount(L"text", L"its byte count", bytes, left);
  // Read in chunks also from a stream that cannot tell its size.
  std::vector<unsigned char> body;
  for (ULONG done = 0; done < bytes;) {
    // Storage grows by at most 1048576 bytes ahead of what has arrived, so a wrong count fails at
    // the end of the stream before the full size is allocated. A count of 2500000 is read as
    // 1048576, 1048576 and 402848 bytes.
    ULONG chunk = std::min<ULONG>(bytes - done, 1u << 20);
    body.resize(done + chunk);
    hr = ReadAll(pStream, body.data() + done, chunk);
    if (FAILED(hr)) return hr;
    done += chunk;
  }
  std::u16string units(bytes / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(body[2 * i] | body[2 * i + 1] << 8);
  // Only one final zero is dropped, the terminator the writer added; zeros inside the text are
  // kept.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  std::wstring w = oxrt::Utf16ToWide(units);
  BSTR s = SysAllocStringLen(w.data(), UINT(w.size()));
  if (s == nullptr) return E_OUTOFMEMORY;
  Attach(s);
  return S_OK;
}

CComVariant& CComVariant::operator=(LPCSTR lpszSrc) {
  BSTR s = AllocFromUtf8(lpszSrc);
  Clear();
  // A null source still makes this a VT_BSTR, with a null string, and not VT_EMPTY.
  vt = VT_BSTR;
  bstrVal = s;
  return *this;
}

HRESULT CComVariant::CopyTo(BSTR* pstrDest) const {
  if (pstrDest == nullptr) return E_POINTER;
  *pstrDest = nullptr;
  if (vt == VT_BSTR) {
    *pstrDest = bstrVal ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrVal), SysStringByteLen(bstrVal)) : nullptr;
    return (bstrVal && !*pstrDest) ? E_OUTOFMEMORY : S_OK;
  }
  VARIANT tmp;
  VariantInit(&tmp);
  // The conversion works on a temporary, so this variant keeps its type. On success the
  // temporary's string passes to the caller, which is why tmp is not cleared.
  HRESULT hr = VariantChangeType(&tmp, this, 0, VT_BSTR);
  if (SUCCEEDED(hr)) *pstrDest = tmp.bstrVal;
  return hr;
}

bool CComVariant::operator==(const VARIANT& varSrc) const {
  if (this == &varSrc) return true;
  if (vt != varSrc.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_UNKNOWN:
    // Objects are equal only if the interface pointers are the same; they are not asked for their
    // identity.
    case VT_DISPATCH: return punkVal == varSrc.punkVal;
    case VT_BSTR: return oxrt::View(bstrVal) == oxrt::View(varSrc.bstrVal);
    case VT_ERROR: return scode == varSrc.scode;
    default:
      // Arrays and references are compared by address, not by content: two arrays with the same
      // elements in different memory are unequal.
      if (vt & (VT_ARRAY | VT_BYREF)) return parray == varSrc.parray;
      return VarCmp(this, &varSrc, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  }
}

HRESULT CComVariant::WriteToStream(IStream* pStream) {
  if (pStream == nullptr) return E_INVALIDARG;
  if (vt & VT_BYREF) {  // the value referred to is what is written
    CComVariant value;
    HRESULT hr = VariantCopyInd(&value, this);
    return FAILED(hr) ? hr : value.WriteToStream(pStream);
  }
  if (vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  // Everything that can fail is settled before the first byte is written.
  IPersistStream* ps = nullptr;
  CComBSTR text;
  ULONG fixed = StreamSize(vt);
  HRESULT hr = S_OK;
  if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && punkVal) {
    hr = punkVal->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps));
    if (FAILED(hr)) return hr;
  } else if (vt == VT_BSTR) {
    text.Attach(bstrVal);
  } else if (vt != VT_EMPTY && vt != VT_NULL && vt != VT_UNKNOWN && vt != VT_DISPATCH && fixed == 0) {
    // Anything else travels as its text.
    CComVariant asText;
    // The invariant locale keeps the text independent of the user's settings; ReadFromStream
    // converts back with the same locale.
    hr = VariantChangeTypeEx(&asText, this, LOCALE_INVARIANT, VARIANT_NOVALUEPROP, VT_BSTR);
    if (FAILED(hr)) return hr;
    text.Attach(asText.bstrVal);
    // The string now belongs to text, so asText must forget it or its destructor would free it
    // too.
    asText.vt = VT_EMPTY;
  }
  // The type goes first, low byte first: VT_BSTR, which is 8, is written as 08 00.
  unsigned char tag[2] = {uint8_t(vt), uint8_t(vt >> 8)};
  hr = WriteAll(pStream, tag, 2);
  if (SUCCEEDED(hr)) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      hr = OleSaveToStream(ps, pStream);
    } else if (fixed != 0) {
      unsigned char b[8];
      uint64_t raw = 0;
      // The union's members start at the same address, so copying the first bytes of llVal picks
      // up whichever value vt selects. On a little-endian machine they land in the low end of raw,
      // and a VT_I2 of 0x1234 goes out as 34 12.
      std::memcpy(&raw, &llVal, fixed);
      for (ULONG i = 0; i < fixed; ++i) b[i] = uint8_t(raw >> (8 * i));
      hr = WriteAll(pStream, b, fixed);
    } else if (vt != VT_EMPTY && vt != VT_NULL) {
      hr = text.WriteToStream(pStream);
    }
  }
  if (ps) ps->Release();
  if (vt == VT_BSTR) text.Detach();  // the variant's own text
  return hr;
}

HRESULT CComVariant::ReadFromStream(IStream* pStream) {
  if (pStream == nullptr) return E_INVALIDARG;
  // The old value goes first, so a failed read does not leave it behind. In the branches below vt
  // is set only after its payload has been read.
  HRESULT hr = Clear();
  if (FAILED(hr)) return hr;
  unsigned char tag[2];
  hr = ReadAll(pStream, tag, 2);
  if (FAILED(hr)) return hr;
  VARTYPE vtRead = VARTYPE(tag[0] | tag[1] << 8);
  switch (vtRead) {
    case VT_EMPTY:
    case VT_NULL: vt = vtRead; return S_OK;
    case VT_BSTR: {
      CComBSTR s;
      hr = s.ReadFromStream(pStream);
      if (FAILED(hr)) return hr;
      vt = VT_BSTR;
      bstrVal = s.Detach();
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      void* p = nullptr;
      hr = OleLoadFromStream(pStream, vtRead == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) return hr;
      vt = vtRead;
      punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    default: break;
  }
  if (ULONG n = StreamSize(vtRead)) {
    unsigned char b[8];
    hr = ReadAll(pStream, b, n);
    if (FAILED(hr)) return hr;
    uint64_t raw = 0;
    for (ULONG i = 0; i < n; ++i) raw |= uint64_t(b[i]) << (8 * i);
    // Clears all eight bytes first, since a narrow value overwrites only the first n of them.
    llVal = 0;
    std::memcpy(&llVal, &raw, n);
    vt = vtRead;
    return S_OK;
  }
  // A decimal has no fixed-size form here and is parsed from the text that WriteToStream stores
  // for it.
  if (vtRead != VT_DECIMAL) return DISP_E_BADVARTYPE;
  CComBSTR s;
  hr = s.ReadFromStream(pStream);
  if (FAILED(hr)) return hr;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // Borrowed from s, which frees it on return; clearing text as well would free it twice.
  text.bstrVal = s.m_str;
  hr = VariantChangeTypeEx(this, &text, LOCALE_INVARIANT, 0, vtRead);
  return hr;
}
