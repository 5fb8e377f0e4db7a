// Wide CString (CStringW) and a narrow CStringA.
#pragma once

#include <atlbase.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <type_traits>

namespace oxrt {
// printf-style formatting with the platform's wide conventions: %s and %c take
// wide text, %S, %hs and %C narrow (UTF-8) text; %d, %ld, %x are 32-bit and
// %I64d, %lld 64-bit.
std::wstring FormatWideV(const wchar_t* format, va_list args);
// CStringA::Formatted packs its variable arguments for this function and ends the va_list itself
// afterwards.
std::string FormatNarrowV(const char* format, va_list args);
// n is the number of bytes without the terminator.
std::wstring WidenUtf8(const char* s, size_t n);
// n counts wchar_t units, so a CStringW can pass its full length and does not depend on the
// terminator.
std::string NarrowToUtf8(const wchar_t* s, size_t n);
}  // namespace oxrt

// Declared ahead because the argument helper of CStringW names this type before its definition.
class CStringA;

// Keeps its text in one std::wstring and gives lengths and positions as int, with -1 for "not
// found". Null text pointers are mostly read as empty text, and narrow text is converted from
// UTF-8 on the way in.
class CStringW {
 public:
  typedef wchar_t XCHAR;
  typedef const wchar_t* PCXSTR;

  CStringW() = default;
  CStringW(const CStringW&) = default;
  CStringW(CStringW&&) noexcept = default;
  // A MAKEINTRESOURCE value loads that string resource.
  CStringW(const wchar_t* psz) {
    // Null is excluded first because zero would also pass as a resource number. If the resource
    // cannot be loaded, the string stays empty.
    if (psz != nullptr && IS_INTRESOURCE(psz))
      LoadString(UINT(reinterpret_cast<ULONG_PTR>(psz)));
    else if (psz)
      m_s = psz;
  }
  // The text needs no terminator, but nLength characters must be readable; a negative length gives
  // an empty string.
  CStringW(const wchar_t* pch, int nLength) : m_s(pch ? std::wstring(pch, size_t(nLength > 0 ? nLength : 0)) : L"") {}
  CStringW(const char* psz) : m_s(psz ? oxrt::WidenUtf8(psz, std::char_traits<char>::length(psz)) : L"") {}
  // Explicit, so a single character does not turn into a string unnoticed.
  explicit CStringW(wchar_t ch, int nRepeat = 1) : m_s(size_t(nRepeat > 0 ? nRepeat : 0), ch) {}
  CStringW(const std::wstring& s) : m_s(s) {}
  CStringW(const CComBSTR& s) : m_s(s.str()) {}

  CStringW& operator=(const CStringW&) = default;
  CStringW& operator=(CStringW&&) noexcept = default;
  // Takes real text only: unlike the constructor, it does not look for a resource number. Null
  // empties the string.
  CStringW& operator=(const wchar_t* psz) {
    m_s = psz ? psz : L"";
    return *this;
  }
  CStringW& operator=(const char* psz) {
    m_s = psz ? oxrt::WidenUtf8(psz, std::char_traits<char>::length(psz)) : L"";
    return *this;
  }
  CStringW& operator=(wchar_t ch) {
    m_s.assign(1, ch);
    return *this;
  }

  // The pointer belongs to this object and holds only until the text is next changed.
  operator const wchar_t*() const noexcept { return m_s.c_str(); }
  const wchar_t* GetString() const noexcept { return m_s.c_str(); }
  const std::wstring& str() const noexcept { return m_s; }
  int GetLength() const noexcept { return int(m_s.size()); }
  bool IsEmpty() const noexcept { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  // at() throws for an index outside the text; a negative index becomes a huge unsigned value and
  // throws as well.
  wchar_t GetAt(int i) const { return m_s.at(size_t(i)); }
  void SetAt(int i, wchar_t ch) { m_s.at(size_t(i)) = ch; }
  wchar_t operator[](int i) const { return GetAt(i); }

  // Buffer access: write up to nMinBufferLength characters, then ReleaseBuffer.
  wchar_t* GetBuffer(int nMinBufferLength = 0) {
    // Only grows the text. The added characters are zeros, so a shorter text written at the front
    // is still terminated for ReleaseBuffer.
    if (nMinBufferLength > GetLength()) m_s.resize(size_t(nMinBufferLength));
    return m_s.data();
  }
  // Sets the length exactly, so unlike GetBuffer it can also cut the text.
  wchar_t* GetBufferSetLength(int nLength) {
    m_s.resize(size_t(nLength > 0 ? nLength : 0));
    return m_s.data();
  }
  // Without a length, the text ends at the first null: a buffer of 260 holding "abc" shrinks to 3.
  // Pass the length when the content may itself contain nulls.
  void ReleaseBuffer(int nNewLength = -1) {
    if (nNewLength < 0)
      m_s.resize(std::char_traits<wchar_t>::length(m_s.c_str()));
    else
      m_s.resize(size_t(nNewLength));
  }
  void ReleaseBufferSetLength(int nNewLength) { ReleaseBuffer(nNewLength); }
  void Preallocate(int nLength) { m_s.reserve(size_t(nLength > 0 ? nLength : 0)); }

  // The caller owns the new BSTR and frees it with SysFreeString.
  BSTR AllocSysString() const { return SysAllocStringLen(m_s.data(), UINT(m_s.size())); }
  // Replaces the BSTR in *pbstr, so that must hold a valid BSTR on entry. The return value is that
  // same BSTR, not a second one to free.
  BSTR SetSysString(BSTR* pbstr) const {
    SysReAllocStringLen(pbstr, m_s.data(), UINT(m_s.size()));
    return *pbstr;
  }

  // Reads from the module's resources, so _pAtlModule must already be set.
  bool LoadString(UINT nID) { return LoadString(_pAtlModule->GetResourceInstance(), nID); }
  bool LoadString(HINSTANCE hInstance, UINT nID) {
    CComBSTR s;
    // A missing resource leaves the current text in place.
    if (!s.LoadString(hInstance, nID)) return false;
    m_s = s.str();
    return true;
  }

  // Strings (CString, CStringA, CComBSTR) may be passed as they are: they
  // travel as their text pointers.
  template <class... A>
  void Format(const wchar_t* pszFormat, const A&... args) {
    // The new text is complete before it is assigned, so the string may be among its own
    // arguments, as in s.Format(L"%s!", s).
    m_s = Formatted(pszFormat, Arg(args)...);
  }
  template <class... A>
  void Format(UINT nFormatID, const A&... args) {
    CStringW fmt;
    // The result is not checked; a missing resource leaves the format empty.
    fmt.LoadString(nFormatID);
    m_s = Formatted(fmt.GetString(), Arg(args)...);
  }
  template <class... A>
  void AppendFormat(const wchar_t* pszFormat, const A&... args) {
    m_s += Formatted(pszFormat, Arg(args)...);
  }
  // Starting and ending the va_list stays with the caller.
  void FormatV(const wchar_t* pszFormat, va_list args) { m_s = oxrt::FormatWideV(pszFormat, args); }
  // %1, %2!d! ... inserts, as the message formatter reads them.
  template <class... A>
  void FormatMessage(const wchar_t* pszFormat, const A&... args) {
    MessageFormatted(pszFormat, Arg(args)...);
  }
  template <class... A>
  void FormatMessage(UINT nFormatID, const A&... args) {
    CStringW fmt;
    fmt.LoadString(nFormatID);
    MessageFormatted(fmt.GetString(), Arg(args)...);
  }
  void FormatMessageV(const wchar_t* pszFormat, va_list* pArgList) {
    LPWSTR buf = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address,
    // so the buffer argument is really the address of buf, cast to fit.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pszFormat, 0, 0,
                               reinterpret_cast<LPWSTR>(&buf), 0, pArgList);
    // A failure gives a count of 0, and the string becomes empty.
    m_s.assign(buf ? buf : L"", n);
    // The system allocated the buffer with LocalAlloc, so LocalFree must release it.
    if (buf) LocalFree(buf);
  }

  int Find(wchar_t ch, int iStart = 0) const {
    // A start equal to the length is allowed and simply finds no character.
    if (iStart < 0 || size_t(iStart) > m_s.size()) return -1;
    size_t p = m_s.find(ch, size_t(iStart));
    return p == std::wstring::npos ? -1 : int(p);
  }
  int Find(const wchar_t* pszSub, int iStart = 0) const {
    if (pszSub == nullptr || iStart < 0 || size_t(iStart) > m_s.size()) return -1;
    // An empty search text is found at iStart itself.
    size_t p = m_s.find(pszSub, size_t(iStart));
    return p == std::wstring::npos ? -1 : int(p);
  }
  int ReverseFind(wchar_t ch) const {
    size_t p = m_s.rfind(ch);
    return p == std::wstring::npos ? -1 : int(p);
  }
  int FindOneOf(const wchar_t* pszCharSet) const {
    if (pszCharSet == nullptr) return -1;
    // Finds the earliest character that belongs to the set, whatever the order within the set: in
    // "ab;c," the set ",;" gives 2.
    size_t p = m_s.find_first_of(pszCharSet);
    return p == std::wstring::npos ? -1 : int(p);
  }
  int Replace(wchar_t chOld, wchar_t chNew) {
    int n = 0;
    for (wchar_t& c : m_s)
      if (c == chOld) {
        c = chNew;
        ++n;
      }
    return n;
  }
  int Replace(const wchar_t* pszOld, const wchar_t* pszNew) {
    // An empty search text would match at every position without moving forward, so it is turned
    // away here.
    if (pszOld == nullptr || *pszOld == 0) return 0;
    std::wstring from(pszOld), to(pszNew ? pszNew : L"");
    int n = 0;
    std::wstring out;
    size_t pos = 0;
    // Searches the old text and builds the result apart, so inserted text is never searched again:
    // replacing "a" with "aa" in "aa" gives "aaaa" and a count of 2.
    for (size_t hit; (hit = m_s.find(from, pos)) != std::wstring::npos; pos = hit + from.size(), ++n)
      out.append(m_s, pos, hit - pos).append(to);
    if (n) {
      // Adds what follows the last match; with no match the string is not touched.
      out.append(m_s, pos, std::wstring::npos);
      m_s.swap(out);
    }
    return n;
  }
  int Remove(wchar_t ch) {
    size_t before = m_s.size();
    std::erase(m_s, ch);
    // The number removed: taking "-" out of "a-b-c" returns 2.
    return int(before - m_s.size());
  }
  int Insert(int iIndex, wchar_t ch) { return Insert(iIndex, std::wstring(1, ch).c_str()); }
  // Positions are clamped: a negative one inserts at the front, one past the end appends. Returns
  // the new length.
  int Insert(int iIndex, const wchar_t* psz) {
    if (iIndex < 0) iIndex = 0;
    if (size_t(iIndex) > m_s.size()) iIndex = GetLength();
    if (psz) m_s.insert(size_t(iIndex), psz);
    return GetLength();
  }
  int Delete(int iIndex, int nCount = 1) {
    if (iIndex < 0) iIndex = 0;
    // A count that runs past the end is cut off: Delete(4, 10) on "abcdef" leaves "abcd" and
    // returns 4.
    if (nCount > 0 && size_t(iIndex) < m_s.size()) m_s.erase(size_t(iIndex), size_t(nCount));
    return GetLength();
  }

  CStringW& TrimLeft() { return TrimLeft(L" \t\r\n\v\f"); }
  CStringW& TrimLeft(wchar_t ch) { return TrimLeft(std::wstring(1, ch).c_str()); }
  CStringW& TrimLeft(const wchar_t* set) {
    // When every character is in the set the search gives npos, the largest size_t; min turns that
    // into the full length and everything is erased.
    m_s.erase(0, std::min(m_s.size(), m_s.find_first_not_of(set)));
    return *this;
  }
  CStringW& TrimRight() { return TrimRight(L" \t\r\n\v\f"); }
  CStringW& TrimRight(wchar_t ch) { return TrimRight(std::wstring(1, ch).c_str()); }
  CStringW& TrimRight(const wchar_t* set) {
    size_t p = m_s.find_last_not_of(set);
    // npos means that no character is to be kept, so erasing starts at 0; otherwise it starts just
    // after the last kept one.
    m_s.erase(p == std::wstring::npos ? 0 : p + 1);
    return *this;
  }
  CStringW& Trim() { return TrimRight().TrimLeft(); }
  CStringW& Trim(wchar_t ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringW& Trim(const wchar_t* set) { return TrimRight(set).TrimLeft(set); }

  CStringW& MakeLower() {
    // Changes the characters in place up to the first null, so the length stays the same.
    CharLowerW(m_s.data());
    return *this;
  }
  CStringW& MakeUpper() {
    CharUpperW(m_s.data());
    return *this;
  }
  CStringW& MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
  }

  // The full length is more than can remain after iFirst, and the call below cuts it to what is
  // there.
  CStringW Mid(int iFirst) const { return Mid(iFirst, GetLength()); }
  CStringW Mid(int iFirst, int nCount) const {
    // A negative start moves to 0 without shortening the count: Mid(-2, 3) on "abcdef" gives
    // "abc".
    if (iFirst < 0) iFirst = 0;
    if (nCount < 0) nCount = 0;
    // substr throws for a start beyond the end, so such a start is answered with an empty string
    // first.
    if (size_t(iFirst) >= m_s.size()) return CStringW();
    return CStringW(m_s.substr(size_t(iFirst), size_t(nCount)));
  }
  CStringW Left(int nCount) const { return Mid(0, nCount); }
  CStringW Right(int nCount) const {
    if (nCount < 0) nCount = 0;
    if (size_t(nCount) >= m_s.size()) return *this;
    // Right(2) on "abcdef" starts at 6 - 2 = 4 and gives "ef".
    return CStringW(m_s.substr(m_s.size() - size_t(nCount)));
  }
  CStringW SpanIncluding(const wchar_t* set) const {
    // If every character is in the set, npos is cut down to the length and the whole text comes
    // back. A null set gives an empty result.
    return Left(int(std::min(m_s.size(), m_s.find_first_not_of(set ? set : L""))));
  }
  CStringW SpanExcluding(const wchar_t* set) const {
    // Here a null set excludes nothing, so the whole text comes back.
    return Left(int(std::min(m_s.size(), m_s.find_first_of(set ? set : L""))));
  }
  // The next token after iStart; iStart becomes -1 after the last one.
  CStringW Tokenize(const wchar_t* pszTokens, int& iStart) const {
    if (iStart < 0 || size_t(iStart) > m_s.size()) {
      iStart = -1;
      return CStringW();
    }
    const wchar_t* set = pszTokens ? pszTokens : L"";
    // Skips leading separators, so runs of them give no empty tokens. With "a,,b" and ",", the
    // first call returns "a" and sets iStart to 2; the second skips the comma there and returns
    // "b".
    size_t b = m_s.find_first_not_of(set, size_t(iStart));
    if (b == std::wstring::npos) {
      iStart = -1;
      return CStringW();
    }
    size_t e = m_s.find_first_of(set, b);
    if (e == std::wstring::npos) e = m_s.size();
    // Steps over the separator but not past the end. After "b" in "a,,b" iStart is 4, the length,
    // so the last token is still returned normally and only the next call sets -1.
    iStart = int(std::min(e + 1, m_s.size()));
    return CStringW(m_s.substr(b, e - b));
  }

  // Null compares as empty text, and the result is cut to -1, 0 or 1.
  int Compare(const wchar_t* psz) const { return Sign(m_s.compare(psz ? psz : L"")); }
  int CompareNoCase(const wchar_t* psz) const { return Sign(_wcsicmp(m_s.c_str(), psz ? psz : L"")); }

  CStringW& operator+=(const CStringW& s) {
    m_s += s.m_s;
    return *this;
  }
  CStringW& operator+=(const wchar_t* psz) {
    // Appending null changes nothing.
    if (psz) m_s += psz;
    return *this;
  }
  CStringW& operator+=(const char* psz) { return *this += CStringW(psz); }
  CStringW& operator+=(wchar_t ch) {
    m_s += ch;
    return *this;
  }
  void Append(const wchar_t* psz) { *this += psz; }
  // n is not checked against a terminator, so n characters must be readable at psz.
  void Append(const wchar_t* psz, int n) {
    if (psz && n > 0) m_s.append(psz, size_t(n));
  }
  void AppendChar(wchar_t ch) { m_s += ch; }

  // The variants with a raw pointer read null as empty text.
  friend CStringW operator+(const CStringW& a, const CStringW& b) { return CStringW(a.m_s + b.m_s); }
  friend CStringW operator+(const CStringW& a, const wchar_t* b) { return CStringW(a.m_s + (b ? b : L"")); }
  friend CStringW operator+(const wchar_t* a, const CStringW& b) { return CStringW((a ? a : L"") + b.m_s); }
  friend CStringW operator+(const CStringW& a, wchar_t b) { return CStringW(a.m_s + b); }
  friend CStringW operator+(wchar_t a, const CStringW& b) { return CStringW(a + b.m_s); }

  friend bool operator==(const CStringW& a, const CStringW& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CStringW& a, const wchar_t* b) { return a.Compare(b) == 0; }
  friend bool operator==(const wchar_t* a, const CStringW& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const CStringW& a, const CStringW& b) { return !(a == b); }
  friend bool operator!=(const CStringW& a, const wchar_t* b) { return !(a == b); }
  friend bool operator!=(const wchar_t* a, const CStringW& b) { return !(a == b); }
  // Orders by character code, not by the rules of a language: "Z" comes before "a".
  friend bool operator<(const CStringW& a, const CStringW& b) { return a.m_s < b.m_s; }
  friend bool operator>(const CStringW& a, const CStringW& b) { return a.m_s > b.m_s; }
  friend bool operator<=(const CStringW& a, const CStringW& b) { return a.m_s <= b.m_s; }
  friend bool operator>=(const CStringW& a, const CStringW& b) { return a.m_s >= b.m_s; }

 private:
  template <class T>
  static auto Arg(const T& v) {
    // Class objects cannot be relied on to pass through "...", so strings go as pointers. The
    // callers hold the arguments by reference, which keeps those pointers valid until formatting
    // is done.
    if constexpr (std::is_same_v<T, CStringW> || std::is_same_v<T, CStringA>) {
      return v.GetString();
    } else if constexpr (std::is_same_v<T, CComBSTR>) {
      return static_cast<const wchar_t*>(v.m_str);
    } else {
      // Stops a std::wstring, for example, at compile time, where it would otherwise reach the
      // formatter as an object it cannot read.
      static_assert(std::is_trivially_copyable_v<T>, "pass the text pointer of this argument (c_str() or the like)");
      return v;
    }
  }
  // The format is a plain pointer because va_start may not be used on a reference parameter.
  static std::wstring Formatted(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::wstring s = oxrt::FormatWideV(pszFormat, args);
    va_end(args);
    return s;
  }
  void MessageFormatted(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // FormatMessageV wants the address of the va_list, unlike FormatV.
    FormatMessageV(pszFormat, &args);
    va_end(args);
  }
  static int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
  std::wstring m_s;
};

// A narrow (UTF-8) string with the common members.
class CStringA {
 public:
  CStringA() = default;
  CStringA(const char* psz) : m_s(psz ? psz : "") {}
  // Converts up to the terminator; the CStringW constructor below it passes the length and so
  // keeps embedded nulls.
  CStringA(const wchar_t* psz) : m_s(psz ? oxrt::NarrowToUtf8(psz, std::char_traits<wchar_t>::length(psz)) : "") {}
  CStringA(const CStringW& s) : m_s(oxrt::NarrowToUtf8(s.GetString(), size_t(s.GetLength()))) {}
  CStringA(const std::string& s) : m_s(s) {}
  operator const char*() const noexcept { return m_s.c_str(); }
  const char* GetString() const noexcept { return m_s.c_str(); }
  // Counts bytes, not characters: "é" has length 2 in UTF-8.
  int GetLength() const noexcept { return int(m_s.size()); }
  bool IsEmpty() const noexcept { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  template <class... A>
  void Format(const char* pszFormat, const A&... args) {
    // As in CStringW, the result is built before it is assigned, so the string may be its own
    // argument.
    m_s = Formatted(pszFormat, Arg(args)...);
  }
  CStringA& operator+=(const char* psz) {
    if (psz) m_s += psz;
    return *this;
  }
  CStringA& operator+=(const CStringA& s) {
    m_s += s.m_s;
    return *this;
  }
  int Compare(const char* psz) const {
    int c = m_s.compare(psz ? psz : "");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  int CompareNoCase(const char* psz) const {
    // Compares up to the first null, while Compare takes in the full stored length of this string.
    int c = _stricmp(m_s.c_str(), psz ? psz : "");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  friend bool operator==(const CStringA& a, const CStringA& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CStringA& a, const char* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CStringA& a, const CStringA& b) { return !(a == b); }
  friend CStringA operator+(const CStringA& a, const CStringA& b) { return CStringA(a.m_s + b.m_s); }

 private:
  template <class T>
  static auto Arg(const T& v) {
    if constexpr (std::is_same_v<T, CStringW> || std::is_same_v<T, CStringA>) {
      // A CStringW goes in as wide text and is not converted here, so its format field must be one
      // for wide text.
      return v.GetString();
    } else {
      static_assert(std::is_trivially_copyable_v<T>, "pass the text pointer of this argument (c_str() or the like)");
      return v;
    }
  }
  static std::string Formatted(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string s = oxrt::FormatNarrowV(pszFormat, args);
    va_end(args);
    return s;
  }
  std::string m_s;
};

// CString is the wide class unconditionally, with no switch on a character set macro.
typedef CStringW CString;
typedef CStringW CAtlString;
typedef CStringW CAtlStringW;
typedef CStringA CAtlStringA;
