// CComBSTR: owns one BSTR. A null BSTR behaves as an empty text.
#pragma once

#include <windows.h>

#include "oxrt/atl_module.h"

#include <cwchar>
#include <memory>
#include <string>

// Keeps its text in m_str alone: constructors and assignments allocate a new BSTR, and the
// destructor, Empty, Attach and assignments free the old one. Copying duplicates the text through
// Copy, while moving and Detach hand over the pointer and leave null behind. The wide-character
// Append overloads all end in Append(LPCOLESTR, int), and content comparisons end in Compare.
// Since m_str is public and operator& exposes it, outside code can also replace the pointer.
class CComBSTR {
 public:
  BSTR m_str;

  CComBSTR() noexcept : m_str(nullptr) {}
  CComBSTR(std::nullptr_t) noexcept : m_str(nullptr) {}
  // A size of 0 gives null; otherwise the buffer has nSize units for the caller to fill.
  explicit CComBSTR(int nSize) : m_str(nSize == 0 ? nullptr : SysAllocStringLen(nullptr, UINT(nSize))) {}
  CComBSTR(int nSize, LPCOLESTR sz) : m_str(nSize == 0 ? nullptr : SysAllocStringLen(sz, UINT(nSize))) {}
  CComBSTR(LPCOLESTR pSrc) : m_str(pSrc ? SysAllocString(pSrc) : nullptr) {}
  CComBSTR(LPCSTR pSrc);  // UTF-8
  // Takes the length from s, so embedded zeros survive, and an empty s gives an allocated empty
  // BSTR, for which == nullptr is false.
  CComBSTR(const std::wstring& s) : m_str(SysAllocStringLen(s.data(), UINT(s.size()))) {}
  CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {}
  CComBSTR(CComBSTR&& src) noexcept : m_str(src.m_str) { src.m_str = nullptr; }
  explicit CComBSTR(REFGUID guid) : m_str(nullptr) {
    // The braced GUID text takes 38 characters and a terminator, so 64 units are enough.
    OLECHAR sz[64];
    StringFromGUID2(guid, sz, 64);
    m_str = SysAllocString(sz);
  }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src) {
    // Equal pointers mean self-assignment or two nulls; freeing first would destroy the text about
    // to be copied.
    if (m_str != src.m_str) {
      SysFreeString(m_str);
      m_str = src.Copy();
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& src) noexcept {
    // Uses std::addressof because the overloaded operator& yields the address of m_str.
    if (this != std::addressof(src)) {
      SysFreeString(m_str);
      m_str = src.m_str;
      src.m_str = nullptr;
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR pSrc) {
    if (pSrc != m_str) {
      SysFreeString(m_str);
      m_str = pSrc ? SysAllocString(pSrc) : nullptr;
    }
    return *this;
  }
  CComBSTR& operator=(LPCSTR pSrc);

  operator BSTR() const noexcept { return m_str; }
  // For [out] BSTR parameters. Nothing is freed here, so call Empty first if a text is held.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
  HRESULT CopyTo(BSTR* pbstr) const {
    if (pbstr == nullptr) return E_POINTER;
    *pbstr = Copy();
    // A null result counts as out of memory only when there was a text to copy.
    return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT CopyTo(VARIANT* pvarDest) const;
  void Attach(BSTR src) {
    if (m_str != src) {
      SysFreeString(m_str);
      m_str = src;
    }
  }
  // The caller now owns the BSTR and must free it with SysFreeString.
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  HRESULT Append(LPCOLESTR lpsz, int nLen);
  HRESULT Append(LPCOLESTR lpsz) { return lpsz ? Append(lpsz, int(wcslen(lpsz))) : S_OK; }
  HRESULT Append(const CComBSTR& s) { return Append(s.m_str, int(s.Length())); }
  HRESULT Append(wchar_t ch) { return Append(&ch, 1); }
  HRESULT Append(LPCSTR lpsz);
  HRESULT AppendBSTR(BSTR p) { return Append(p, int(SysStringLen(p))); }
  // The result of Append is dropped; call Append directly where a failure matters.
  CComBSTR& operator+=(const CComBSTR& s) {
    Append(s);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR s) {
    Append(s);
    return *this;
  }
  HRESULT ToLower();
  HRESULT ToUpper();
  bool LoadString(HINSTANCE hInst, UINT nID);
  bool LoadString(UINT nID) { return LoadString(_pAtlModule->GetResourceInstance(), nID); }

  // Comparisons by content; null equals empty.
  bool operator==(const CComBSTR& s) const { return Compare(m_str, s.m_str) == 0; }
  bool operator!=(const CComBSTR& s) const { return !(*this == s); }
  bool operator==(LPCOLESTR s) const { return Compare(m_str, s) == 0; }
  bool operator!=(LPCOLESTR s) const { return !(*this == s); }
  // Tests the pointer, not the content: an allocated empty text equals L"" but not nullptr.
  bool operator==(std::nullptr_t) const { return m_str == nullptr; }
  bool operator!=(std::nullptr_t) const { return m_str != nullptr; }
  bool operator<(const CComBSTR& s) const { return Compare(m_str, s.m_str) < 0; }

  // Stream form: ULONG byte count 2 x (units + 1), then the text as 16-bit
  // units and a zero unit; a null text is a count of 0 alone.
  HRESULT WriteToStream(IStream* pStream);
  HRESULT ReadFromStream(IStream* pStream);

  std::wstring str() const { return m_str ? std::wstring(m_str, Length()) : std::wstring(); }

 private:
  // wcscmp stops at the first zero unit, so text after an embedded zero is not compared.
  static int Compare(const OLECHAR* a, const OLECHAR* b) {
    if (a == nullptr) a = L"";
    if (b == nullptr) b = L"";
    return wcscmp(a, b);
  }
};
