// Compiler COM support: _com_error, _com_ptr_t, _bstr_t and _variant_t.
// Failures raise _com_error through _com_issue_error.
#pragma once

#include <atlbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

// Gives COM code exception-based errors and owning wrappers for strings, variants and interface
// pointers. A failed variant conversion or creating constructor goes to _com_issue_error, which
// picks up the thread's error object and throws a _com_error that owns it. Copies of a _bstr_t
// share one counted block, while a _variant_t holds its own BSTR. A _com_ptr_t keeps one counted
// reference and can be filled from a raw pointer, another smart pointer, a variant or a class
// identifier. The fCopy and fAddRef flags decide whether a wrapper copies or adds a reference, or
// takes over what the caller owned.
class _bstr_t;
class _variant_t;

// ---------------------------------------------------------------------------
// _com_error: an HRESULT and, when there is one, the error object that came with it.
class __attribute__((visibility("default"))) _com_error {
 public:
  // With fAddRef false the caller's reference passes to this object, and the destructor releases
  // it.
  explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept
      : m_hresult(hr), m_perrinfo(perrinfo) {
    if (m_perrinfo && fAddRef) m_perrinfo->AddRef();
  }
  // The cached message is not copied; the copy builds its own when asked.
  _com_error(const _com_error& that) noexcept : m_hresult(that.m_hresult), m_perrinfo(that.m_perrinfo) {
    if (m_perrinfo) m_perrinfo->AddRef();
  }
  _com_error& operator=(const _com_error& that) noexcept {
    if (this != &that) {
      // The new object gains its reference before the old one is released, so two errors sharing
      // one info object never drop its count to zero in between.
      if (that.m_perrinfo) that.m_perrinfo->AddRef();
      if (m_perrinfo) m_perrinfo->Release();
      m_hresult = that.m_hresult;
      m_perrinfo = that.m_perrinfo;
      // The cached text belongs to the old HRESULT and must go, or ErrorMessage would keep
      // returning it.
      m_message.clear();
    }
    return *this;
  }
  virtual ~_com_error() {
    if (m_perrinfo) m_perrinfo->Release();
  }

  HRESULT Error() const noexcept { return m_hresult; }
  // The IDispatch exception code of a FACILITY_ITF error from 0x200 up, else 0.
  WORD WCode() const noexcept { return HRESULTToWCode(m_hresult); }
  // Adds a reference for the caller, who must release a non-null result.
  IErrorInfo* ErrorInfo() const noexcept {
    if (m_perrinfo) m_perrinfo->AddRef();
    return m_perrinfo;
  }
  // The system's text for the HRESULT, without a trailing line break.
  const wchar_t* ErrorMessage() const {
    // The text is built on the first call and kept in m_message, so the returned pointer lasts
    // until this object is assigned to or destroyed.
    if (m_message.empty()) {
      wchar_t buf[512];
      // Ignoring inserts leaves placeholders such as %1 in the text, since no arguments are passed
      // to fill them.
      DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(m_hresult), 0,
                               buf, 512, nullptr);
      if (n > 0) {
        m_message.assign(buf, n);
        while (!m_message.empty() && (m_message.back() == L'\n' || m_message.back() == L'\r')) m_message.pop_back();
      } else if (WORD w = WCode()) {
        // Reached when the system has no text: 0x80040205 gives code 5 and so "IDispatch error
        // #5".
        std::swprintf(buf, 512, L"IDispatch error #%d", int(w));
        m_message = buf;
      } else {
        std::swprintf(buf, 512, L"Unknown error 0x%08X", unsigned(m_hresult));
        m_message = buf;
      }
    }
    return m_message.c_str();
  }
  inline _bstr_t Description() const;
  inline _bstr_t Source() const;
  inline _bstr_t HelpFile() const;
  // Stays 0 when there is no error object.
  DWORD HelpContext() const {
    DWORD ctx = 0;
    if (m_perrinfo) m_perrinfo->GetHelpContext(&ctx);
    return ctx;
  }
  ::GUID GUID() const {
    ::GUID g = GUID_NULL;
    if (m_perrinfo) m_perrinfo->GetGUID(&g);
    return g;
  }

  // Codes up to 0xFDFF stay inside the range that HRESULTToWCode accepts: 0x80040200 + 0xFDFF is
  // 0x8004FFFF.
  static HRESULT WCodeToHRESULT(WORD wCode) noexcept { return HRESULT(0x80040200u + wCode); }
  // The unsigned copy lets the range test work on HRESULTs, which are negative on failure.
  // 0x80040203 gives 3, while 0x80040200 gives 0, the same as a value outside the range.
  static WORD HRESULTToWCode(HRESULT hr) noexcept {
    uint32_t u = uint32_t(hr);
    return (u >= 0x80040200u && u <= 0x8004FFFFu) ? WORD(u - 0x80040200u) : WORD(0);
  }

 private:
  HRESULT m_hresult;
  // Null, or one reference owned by this object.
  IErrorInfo* m_perrinfo;
  // Mutable because the const ErrorMessage fills it on demand.
  mutable std::wstring m_message;
};

// Raises hr with the calling thread's current error object, if there is one.
[[noreturn]] inline void __stdcall _com_issue_error(HRESULT hr) {
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so the exception becomes its
  // owner and a second call would not find it again.
  if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
  throw _com_error(hr, info);  // takes the reference
}
// Adds no reference: the caller's own reference to perrinfo moves into the exception.
[[noreturn]] inline void __stdcall _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr) {
  throw _com_error(hr, perrinfo);
}
// As _com_issue_error, taking the error object only when punk says it supports errors on riid.
[[noreturn]] inline void __stdcall _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
  IErrorInfo* info = nullptr;
  ISupportErrorInfo* sei = nullptr;
  if (punk && SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)))) {
    // The support test comes first, so an object that disclaims riid leaves the thread's error
    // object in place instead of consuming it.
    if (sei->InterfaceSupportsErrorInfo(riid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
    // Must happen before the throw, which would otherwise leak this reference.
    sei->Release();
  }
  throw _com_error(hr, info);
}

// ---------------------------------------------------------------------------
// _bstr_t: a shared, reference-counted BSTR with a UTF-8 view made on demand.
class _bstr_t {
 public:
  _bstr_t() noexcept : m_Data(nullptr) {}
  // Copies share the same block; no text is duplicated.
  _bstr_t(const _bstr_t& s) noexcept : m_Data(s.m_Data) { _AddRef(); }
  _bstr_t(_bstr_t&& s) noexcept : m_Data(s.m_Data) { s.m_Data = nullptr; }
  // Takes UTF-8 text. A null pointer gives no block at all, while an empty string gives a block
  // with a zero-length text.
  _bstr_t(const char* s) : m_Data(s ? new Data_t(s) : nullptr) {}
  // Copies up to the first null character. A BSTR passed without the fCopy flag also lands here,
  // so it is copied and the caller still owns it.
  _bstr_t(const wchar_t* s) : m_Data(s ? new Data_t(s) : nullptr) {}
  // fCopy false: takes over bstr.
  _bstr_t(BSTR bstr, bool fCopy) : m_Data(new Data_t(bstr, fCopy)) {}
  inline _bstr_t(const _variant_t& var);
  ~_bstr_t() { _Free(); }

  _bstr_t& operator=(const _bstr_t& s) noexcept {
    if (m_Data != s.m_Data) {
      // Taking the new reference before dropping the old one keeps the block alive even if freeing
      // ours destroys its last other holder.
      s._AddRef();
      _Free();
      m_Data = s.m_Data;
    }
    return *this;
  }
  _bstr_t& operator=(_bstr_t&& s) noexcept {
    if (this != &s) {
      _Free();
      m_Data = s.m_Data;
      s.m_Data = nullptr;
    }
    return *this;
  }
  // The temporary copies s before the old block is freed, so s may point into this string's own
  // text.
  _bstr_t& operator=(const char* s) { return *this = _bstr_t(s); }
  _bstr_t& operator=(const wchar_t* s) { return *this = _bstr_t(s); }
  inline _bstr_t& operator=(const _variant_t& var);

  _bstr_t& operator+=(const _bstr_t& s) {
    *this = *this + s;
    return *this;
  }
  friend _bstr_t operator+(const _bstr_t& a, const _bstr_t& b) {
    // Joining through counted strings keeps embedded null characters, and a null operand adds
    // nothing. The new BSTR is then handed over without a second copy.
    std::wstring w = a.wstr() + b.wstr();
    return _bstr_t(SysAllocStringLen(w.data(), UINT(w.size())), false);
  }
  friend _bstr_t operator+(const wchar_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }
  friend _bstr_t operator+(const char* a, const _bstr_t& b) { return _bstr_t(a) + b; }

  operator const wchar_t*() const noexcept { return m_Data ? m_Data->m_wstr : nullptr; }
  // The pointer is borrowed and lasts only as long as the block. Writing through it changes the
  // text for every _bstr_t that shares the block.
  operator wchar_t*() const noexcept { return m_Data ? m_Data->m_wstr : nullptr; }
  // UTF-8 text owned by the block; the caller must not free it.
  operator const char*() const { return m_Data ? m_Data->Narrow() : nullptr; }
  operator char*() const { return m_Data ? const_cast<char*>(m_Data->Narrow()) : nullptr; }
  // True only for a null text. An empty but allocated string gives false, although compare treats
  // the two as equal.
  bool operator!() const noexcept { return m_Data == nullptr || m_Data->m_wstr == nullptr; }

  // Content comparison; a null text equals an empty one.
  int compare(const _bstr_t& s) const noexcept {
    // The views carry lengths, so text after an embedded null character counts too.
    std::wstring_view a = view(), b = s.view();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  bool operator==(const _bstr_t& s) const noexcept { return compare(s) == 0; }
  bool operator!=(const _bstr_t& s) const noexcept { return compare(s) != 0; }
  bool operator<(const _bstr_t& s) const noexcept { return compare(s) < 0; }
  bool operator>(const _bstr_t& s) const noexcept { return compare(s) > 0; }
  bool operator<=(const _bstr_t& s) const noexcept { return compare(s) <= 0; }
  bool operator>=(const _bstr_t& s) const noexcept { return compare(s) >= 0; }
  bool operator==(const wchar_t* s) const { return compare(_bstr_t(s)) == 0; }
  bool operator!=(const wchar_t* s) const { return compare(_bstr_t(s)) != 0; }

  // With fCopy true the caller owns the result and must free it. With false it is the block's own
  // BSTR, which the caller must not free. A null text gives null either way.
  BSTR copy(bool fCopy = true) const {
    if (m_Data == nullptr || m_Data->m_wstr == nullptr) return nullptr;
    return fCopy ? SysAllocStringLen(m_Data->m_wstr, SysStringLen(m_Data->m_wstr)) : m_Data->m_wstr;
  }
  unsigned int length() const noexcept { return m_Data ? SysStringLen(m_Data->m_wstr) : 0; }
  // Makes an empty block when there is none, then returns its BSTR, still owned by the block.
  BSTR GetBSTR() {
    if (m_Data == nullptr) m_Data = new Data_t(static_cast<BSTR>(nullptr), false);
    return m_Data->m_wstr;
  }
  // Releases the text and gives the address a callee fills.
  BSTR* GetAddress() {
    // A fresh, unshared block is needed here: the callee writes into its slot, and other strings
    // that shared the old block keep their text.
    Attach(nullptr);
    return &m_Data->m_wstr;
  }
  // Copies s by its stored length, so the caller keeps ownership.
  void Assign(BSTR s) { *this = _bstr_t(s, true); }
  // Takes over s. The old block is left, not overwritten, because others may share it.
  void Attach(BSTR s) {
    _Free();
    m_Data = new Data_t(s, false);
  }
  // Gives the caller a BSTR to free and leaves this string without a block.
  BSTR Detach() {
    if (m_Data == nullptr) return nullptr;
    BSTR s;
    if (m_Data->m_ref == 1) {
      s = m_Data->m_wstr;
      // As sole owner the text can move out without a copy. Clearing the slot stops the block's
      // destructor from freeing what the caller now owns.
      m_Data->m_wstr = nullptr;
    } else {
      // Other strings still use this block, so the caller gets a copy instead.
      s = copy(true);
    }
    _Free();
    return s;
  }

  // Valid only while the block lives; a null text gives an empty view.
  std::wstring_view view() const noexcept {
    return m_Data && m_Data->m_wstr ? std::wstring_view(m_Data->m_wstr, SysStringLen(m_Data->m_wstr))
                                    : std::wstring_view();
  }
  std::wstring wstr() const { return std::wstring(view()); }

 private:
  struct Data_t {
    explicit Data_t(const char* s) : m_ref(1) {
      // The first call only measures. The length passed leaves out the terminator, so n does too,
      // and SysAllocStringLen adds one: the two UTF-8 bytes of "é" give n = 1.
      int n = MultiByteToWideChar(CP_UTF8, 0, s, int(std::strlen(s)), nullptr, 0);
      m_wstr = SysAllocStringLen(nullptr, UINT(n));
      if (n) MultiByteToWideChar(CP_UTF8, 0, s, int(std::strlen(s)), m_wstr, n);
    }
    explicit Data_t(const wchar_t* s) : m_wstr(SysAllocString(s)), m_ref(1) {}
    // Copying goes by the BSTR's stored length, so embedded null characters survive. Without
    // fCopy, s itself is stored and later freed here.
    Data_t(BSTR s, bool fCopy) : m_wstr(fCopy && s ? SysAllocStringLen(s, SysStringLen(s)) : s), m_ref(1) {}
    ~Data_t() {
      SysFreeString(m_wstr);
      delete[] m_str;
    }
    // Converts on first use and keeps the result in m_str for the life of the block, so text
    // changed in place afterwards does not alter an existing UTF-8 view.
    const char* Narrow() {
      if (m_str == nullptr && m_wstr != nullptr) {
        int len = int(SysStringLen(m_wstr));
        // A zero length skips the conversion, and n = 0 then leaves a one-byte buffer holding just
        // the terminator.
        int n = len ? WideCharToMultiByte(CP_UTF8, 0, m_wstr, len, nullptr, 0, nullptr, nullptr) : 0;
        char* p = new char[size_t(n) + 1];
        if (n) WideCharToMultiByte(CP_UTF8, 0, m_wstr, len, p, n, nullptr, nullptr);
        p[n] = 0;
        char* expected = nullptr;
        // Strings in several threads may share the block, so the pointer is published only if
        // m_str is still null. The loser drops its buffer and returns the winner's.
        if (!__atomic_compare_exchange_n(&m_str, &expected, p, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
          delete[] p;  // another thread made it first
      }
      return m_str;
    }
    BSTR m_wstr;
    char* m_str = nullptr;
    // Number of _bstr_t objects sharing the block; it starts at 1 for the one that creates it.
    std::atomic<long> m_ref;
  };
  // Const because the count lives in the shared block, not in this object.
  void _AddRef() const noexcept {
    if (m_Data) ++m_Data->m_ref;
  }
  void _Free() noexcept {
    // The decrement and the test use one atomic result, so just one of several releasing owners
    // sees zero and deletes.
    if (m_Data && --m_Data->m_ref == 0) delete m_Data;
    m_Data = nullptr;
  }
  // Null for a default-constructed or moved-from string; a block whose m_wstr is null is a second
  // form of the null text.
  Data_t* m_Data;
};

inline _bstr_t _com_error::Description() const {
  BSTR b = nullptr;
  if (m_perrinfo) m_perrinfo->GetDescription(&b);
  // The BSTR that the error object returned is handed over, not copied. Without an error object
  // the result is a null text.
  return _bstr_t(b, false);
}
inline _bstr_t _com_error::Source() const {
  BSTR b = nullptr;
  if (m_perrinfo) m_perrinfo->GetSource(&b);
  return _bstr_t(b, false);
}
inline _bstr_t _com_error::HelpFile() const {
  BSTR b = nullptr;
  if (m_perrinfo) m_perrinfo->GetHelpFile(&b);
  return _bstr_t(b, false);
}

// ---------------------------------------------------------------------------
// _variant_t: a VARIANT with constructors and extractors for the usual types.
class _variant_t : public tagVARIANT {
 public:
  _variant_t() noexcept { ::VariantInit(this); }
  _variant_t(const VARIANT& v) { Init(&v); }
  // Copies the variant; a null pointer raises E_POINTER.
  _variant_t(const VARIANT* p) {
    if (p == nullptr) _com_issue_error(E_POINTER);
    Init(p);
  }
  _variant_t(const _variant_t& v) : tagVARIANT() { Init(&v); }
  // Takes the bits as they are and marks the source empty, so only one of the two clears the
  // contents.
  _variant_t(_variant_t&& v) noexcept : tagVARIANT(v) { v.vt = VT_EMPTY; }
  // fCopy false: takes over v, leaving it empty.
  _variant_t(VARIANT& v, bool fCopy) {
    if (fCopy) {
      Init(&v);
    } else {
      *static_cast<VARIANT*>(this) = v;
      // Both variants now name the same contents; emptying the source prevents a double release.
      v.vt = VT_EMPTY;
    }
  }
  // The second argument picks how the number is tagged. As VT_BOOL any nonzero value is
  // normalised: 5 is stored as VARIANT_TRUE, which is -1.
  _variant_t(SHORT s, VARTYPE vtSrc = VT_I2) {
    if (vtSrc != VT_I2 && vtSrc != VT_BOOL) _com_issue_error(E_INVALIDARG);
    vt = vtSrc;
    if (vtSrc == VT_BOOL)
      boolVal = s ? VARIANT_TRUE : VARIANT_FALSE;
    else
      iVal = s;
  }
  _variant_t(LONG l, VARTYPE vtSrc = VT_I4) {
    // The check precedes any write to the variant; other tags raise E_INVALIDARG.
    if (vtSrc != VT_I4 && vtSrc != VT_ERROR && vtSrc != VT_BOOL && vtSrc != VT_INT) _com_issue_error(E_INVALIDARG);
    vt = vtSrc;
    if (vtSrc == VT_BOOL)
      boolVal = l ? VARIANT_TRUE : VARIANT_FALSE;
    else if (vtSrc == VT_ERROR)
      scode = l;
    else
      lVal = l;
  }
  _variant_t(FLOAT f) noexcept {
    vt = VT_R4;
    fltVal = f;
  }
  _variant_t(DOUBLE d, VARTYPE vtSrc = VT_R8) {
    if (vtSrc != VT_R8 && vtSrc != VT_DATE) _com_issue_error(E_INVALIDARG);
    vt = vtSrc;
    dblVal = d;
  }
  _variant_t(const CY& cy) noexcept {
    vt = VT_CY;
    cyVal = cy;
  }
  _variant_t(const _bstr_t& s) {
    vt = VT_BSTR;
    // Allocates a separate BSTR, since the variant frees its own and must not share the block's.
    bstrVal = s.copy();
  }
  _variant_t(const wchar_t* s) {
    vt = VT_BSTR;
    bstrVal = s ? SysAllocString(s) : nullptr;
  }
  _variant_t(const char* s) {
    vt = VT_BSTR;
    // Goes through _bstr_t to turn UTF-8 into a BSTR.
    bstrVal = _bstr_t(s).copy();
  }
  // With fAddRef false the caller's reference passes to the variant, whose destructor gives it up.
  _variant_t(IDispatch* p, bool fAddRef = true) noexcept {
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p && fAddRef) reinterpret_cast<IUnknown*>(p)->AddRef();
  }
  _variant_t(IUnknown* p, bool fAddRef = true) noexcept {
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p && fAddRef) p->AddRef();
  }
  _variant_t(bool b) noexcept {
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  _variant_t(const DECIMAL& d) noexcept {
    // A DECIMAL covers the whole variant and its reserved field lies over vt, so the tag must be
    // set after the value or it would be overwritten.
    decVal = d;
    vt = VT_DECIMAL;
  }
  _variant_t(BYTE b) noexcept {
    vt = VT_UI1;
    bVal = b;
  }
  _variant_t(CHAR c) noexcept {
    vt = VT_I1;
    cVal = c;
  }
  _variant_t(USHORT u) noexcept {
    vt = VT_UI2;
    uiVal = u;
  }
  _variant_t(ULONG u, VARTYPE vtSrc = VT_UI4) {
    if (vtSrc != VT_UI4 && vtSrc != VT_UINT) _com_issue_error(E_INVALIDARG);
    vt = vtSrc;
    ulVal = u;
  }
  _variant_t(LONGLONG ll) noexcept {
    vt = VT_I8;
    llVal = ll;
  }
  _variant_t(ULONGLONG ull) noexcept {
    vt = VT_UI8;
    ullVal = ull;
  }
  ~_variant_t() { ::VariantClear(this); }

  _variant_t& operator=(const _variant_t& v) {
    // VariantCopy releases the old contents itself, so no separate clear is needed.
    if (this != &v) Assign(&v);
    return *this;
  }
  _variant_t& operator=(_variant_t&& v) noexcept {
    if (this != &v) {
      ::VariantClear(this);
      *static_cast<VARIANT*>(this) = v;
      // The bits were moved, not copied; an empty source has nothing left to release.
      v.vt = VT_EMPTY;
    }
    return *this;
  }
  _variant_t& operator=(const VARIANT& v) {
    if (static_cast<const VARIANT*>(this) != &v) Assign(&v);
    return *this;
  }
  // Takes part only for types that a _variant_t can be built from. The new value is complete
  // before the old one is cleared, so a constructor that raises leaves this variant as it was.
  template <class T, class = decltype(_variant_t(std::declval<T>()))>
  _variant_t& operator=(T&& value) {
    return *this = _variant_t(std::forward<T>(value));
  }

  // Extractors: the value converted to the type asked for; a failed conversion raises.
  operator SHORT() const { return Get(VT_I2).iVal; }
  operator LONG() const { return Get(VT_I4).lVal; }
  operator FLOAT() const { return Get(VT_R4).fltVal; }
  operator DOUBLE() const { return Get(VT_R8).dblVal; }
  operator CY() const { return Get(VT_CY).cyVal; }
  operator bool() const { return Get(VT_BOOL).boolVal != VARIANT_FALSE; }
  operator DECIMAL() const { return Get(VT_DECIMAL).decVal; }
  operator BYTE() const { return Get(VT_UI1).bVal; }
  operator CHAR() const { return Get(VT_I1).cVal; }
  operator USHORT() const { return Get(VT_UI2).uiVal; }
  operator ULONG() const { return Get(VT_UI4).ulVal; }
  operator LONGLONG() const { return Get(VT_I8).llVal; }
  operator ULONGLONG() const { return Get(VT_UI8).ullVal; }
  operator _bstr_t() const {
    // A string needs no conversion. Copying by length leaves the variant's own BSTR with the
    // variant.
    if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
    _variant_t t = Get(VT_BSTR);
    return _bstr_t(t.bstrVal, true);
  }
  operator IDispatch*() const {
    _variant_t t = Get(VT_DISPATCH);
    // The temporary releases its reference on return, so the caller gets one of its own and must
    // release it.
    if (t.pdispVal) reinterpret_cast<IUnknown*>(t.pdispVal)->AddRef();
    return t.pdispVal;
  }
  operator IUnknown*() const {
    _variant_t t = Get(VT_UNKNOWN);
    if (t.punkVal) t.punkVal->AddRef();
    return t.punkVal;
  }

  // Types must match first: a VT_I2 of 1 and a VT_I4 of 1 are unequal.
  bool operator==(const VARIANT& v) const {
    if (this == &v) return true;
    if (vt != v.vt) return false;
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL: return true;
      case VT_BSTR:
        // Lengths are compared first, so a null BSTR equals an empty one and wmemcmp is not given
        // a null pointer.
        return SysStringLen(bstrVal) == SysStringLen(v.bstrVal) &&
               (SysStringLen(bstrVal) == 0 || std::wmemcmp(bstrVal, v.bstrVal, SysStringLen(bstrVal)) == 0);
      case VT_UNKNOWN:
      // Compares the stored pointers only, without querying both for IUnknown as _com_ptr_t does.
      case VT_DISPATCH: return punkVal == v.punkVal;
      default: return VarCmp(this, &v, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
    }
  }
  bool operator!=(const VARIANT& v) const { return !(*this == v); }

  // Unlike the destructor, raises when the contents cannot be cleared.
  void Clear() {
    HRESULT hr = ::VariantClear(this);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  void Attach(VARIANT& v) {
    Clear();
    *static_cast<VARIANT*>(this) = v;
    // The contents now belong to this variant; v must not release them as well.
    v.vt = VT_EMPTY;
  }
  // Moves the contents out uncleared, so the caller has to clear the returned VARIANT.
  VARIANT Detach() {
    VARIANT v = *this;
    vt = VT_EMPTY;
    return v;
  }
  VARIANT& GetVARIANT() noexcept { return *this; }
  VARIANT* GetAddress() {
    // A callee writes over the variant without releasing it, so the old contents must go first.
    Clear();
    return this;
  }
  // Converts pSrc into this variant, or converts this variant in place when pSrc is null.
  void ChangeType(VARTYPE vartype, const _variant_t* pSrc = nullptr) {
    const VARIANT* src = pSrc ? static_cast<const VARIANT*>(pSrc) : this;
    // Only the in-place case can be skipped; a separate source of the right type still has to be
    // copied.
    if (src->vt == vartype && src == this) return;
    HRESULT hr = ::VariantChangeType(this, src, 0, vartype);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  void SetString(const char* s) { *this = _variant_t(s); }

 private:
  void Init(const VARIANT* p) {
    ::VariantInit(this);
    // VariantCopy clears its target first, so the tag must already be valid, which the VariantInit
    // above ensures.
    HRESULT hr = ::VariantCopy(this, p);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  void Assign(const VARIANT* p) {
    HRESULT hr = ::VariantCopy(this, p);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  // Converts into a temporary, so the extractors leave this variant unchanged. Anything the result
  // owns is freed with it, which is why string and object extractors copy or add a reference.
  _variant_t Get(VARTYPE want) const {
    _variant_t t;
    HRESULT hr = ::VariantChangeType(&t, this, 0, want);
    if (FAILED(hr)) _com_issue_error(hr);
    return t;
  }
};

// m_Data must be null first because the assignment frees whatever it holds. Calling the conversion
// by name avoids a choice among the variant's many conversions.
inline _bstr_t::_bstr_t(const _variant_t& var) : m_Data(nullptr) { *this = var.operator _bstr_t(); }
inline _bstr_t& _bstr_t::operator=(const _variant_t& var) { return *this = var.operator _bstr_t(); }

extern _variant_t vtMissing;

// ---------------------------------------------------------------------------
// _com_ptr_t: a smart interface pointer that queries on assignment and raises
// on use of a null pointer.
template <class _Interface, const IID* _IID>
struct _com_IIID {
  // Ties an interface type to its identifier at compile time, so _com_ptr_t knows what to ask for
  // when it queries.
  typedef _Interface Interface;
  static const IID& GetIID() noexcept { return *_IID; }
};

template <class _IIID>
class _com_ptr_t {
 public:
  typedef _IIID ThisIIID;
  typedef typename _IIID::Interface Interface;
  typedef Interface _PtrClass;  // lets __uuidof see through the pointer

  static const IID& GetIID() noexcept { return _IIID::GetIID(); }

  _com_ptr_t() noexcept : m_pInterface(nullptr) {}
  _com_ptr_t(std::nullptr_t) noexcept : m_pInterface(nullptr) {}
  // Lets a literal 0 stand for null; any other integer raises E_POINTER.
  _com_ptr_t(int null) : m_pInterface(nullptr) {
    if (null != 0) _com_issue_error(E_POINTER);
  }
  _com_ptr_t(Interface* p) noexcept : m_pInterface(p) { _AddRef(); }
  // With fAddRef false takes over a reference the caller already owns.
  _com_ptr_t(Interface* p, bool fAddRef) noexcept : m_pInterface(p) {
    if (fAddRef) _AddRef();
  }
  _com_ptr_t(const _com_ptr_t& cp) noexcept : m_pInterface(cp.m_pInterface) { _AddRef(); }
  _com_ptr_t(_com_ptr_t&& cp) noexcept : m_pInterface(cp.m_pInterface) { cp.m_pInterface = nullptr; }
  // From another interface: queries for this one (null when it is not there).
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, Interface> && std::is_base_of_v<IUnknown, Q>>>
  _com_ptr_t(Q* p) : m_pInterface(nullptr) {
    // The query itself adds the reference, so none is added here.
    _QueryFrom(p);
  }
  template <class OtherIIID>
  _com_ptr_t(const _com_ptr_t<OtherIIID>& p) : m_pInterface(nullptr) {
    _QueryFrom(p.GetInterfacePtr());
  }
  _com_ptr_t(const _variant_t& v) : m_pInterface(nullptr) {
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) {
      // Both object types keep their pointer in the same storage, so punkVal serves for either. A
      // null object leaves this pointer null.
      _QueryFrom(v.punkVal);
    } else {
      IUnknown* unk = static_cast<IUnknown*>(v);  // raises when the variant holds no object
      _QueryFrom(unk);
      // The conversion gave us a reference of our own, separate from the one the query took.
      if (unk) unk->Release();
    }
  }
  // Creates the class; a failure other than a missing interface raises.
  explicit _com_ptr_t(const CLSID& clsid, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
      : m_pInterface(nullptr) {
    HRESULT hr = CreateInstance(clsid, pOuter, dwClsContext);
    // A class that lacks the interface leaves the pointer null without raising, so callers must
    // test for it.
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  explicit _com_ptr_t(LPCWSTR str, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
      : m_pInterface(nullptr) {
    HRESULT hr = CreateInstance(str, pOuter, dwClsContext);
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  explicit _com_ptr_t(LPCSTR str, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) : m_pInterface(nullptr) {
    HRESULT hr = CreateInstance(str, pOuter, dwClsContext);
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  ~_com_ptr_t() { _Release(); }

  // Takes its own reference to p; the caller keeps theirs.
  _com_ptr_t& operator=(Interface* p) noexcept {
    if (m_pInterface != p) {
      Interface* old = m_pInterface;
      m_pInterface = p;
      // The new object is referenced before the old one is released, in case the old one was what
      // kept it alive.
      _AddRef();
      if (old) old->Release();
    }
    return *this;
  }
  _com_ptr_t& operator=(const _com_ptr_t& cp) noexcept { return *this = cp.m_pInterface; }
  _com_ptr_t& operator=(_com_ptr_t&& cp) noexcept {
    if (this != std::addressof(cp)) {  // operator& hands out the interface slot
      _Release();
      m_pInterface = cp.m_pInterface;
      cp.m_pInterface = nullptr;
    }
    return *this;
  }
  _com_ptr_t& operator=(std::nullptr_t) noexcept {
    _Release();
    return *this;
  }
  _com_ptr_t& operator=(int null) {
    if (null != 0) _com_issue_error(E_POINTER);
    _Release();
    return *this;
  }
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, Interface> && std::is_base_of_v<IUnknown, Q>>>
  _com_ptr_t& operator=(Q* p) {
    Interface* old = m_pInterface;
    // Cleared before the query so that a failed one leaves null, not the old pointer.
    m_pInterface = nullptr;
    _QueryFrom(p);
    // Released last, because p may be kept alive only by the old object.
    if (old) old->Release();
    return *this;
  }
  template <class OtherIIID>
  _com_ptr_t& operator=(const _com_ptr_t<OtherIIID>& p) {
    return *this = p.GetInterfacePtr();
  }
  _com_ptr_t& operator=(const _variant_t& v) { return *this = _com_ptr_t(v); }

  HRESULT CreateInstance(const CLSID& rclsid, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    // The held interface is dropped before creation starts, so a failure does not bring it back.
    _Release();
    if (pOuter != nullptr) {
      // Aggregation hands back the inner unknown; ask it for the interface.
      IUnknown* inner = nullptr;
      HRESULT hr = CoCreateInstance(rclsid, pOuter, dwClsContext, IID_IUnknown, reinterpret_cast<void**>(&inner));
      if (FAILED(hr)) return hr;
      hr = inner->QueryInterface(GetIID(), reinterpret_cast<void**>(&m_pInterface));
      inner->Release();
      return hr;
    }
    return CoCreateInstance(rclsid, nullptr, dwClsContext, GetIID(), reinterpret_cast<void**>(&m_pInterface));
  }
  // A class identifier in braces, or a ProgID.
  HRESULT CreateInstance(LPCWSTR clsidString, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    // A null string, or one that fails the lookup below, returns before anything is released, so
    // the held interface stays.
    if (clsidString == nullptr) return E_INVALIDARG;
    CLSID clsid;
    HRESULT hr = clsidString[0] == L'{' ? CLSIDFromString(clsidString, &clsid) : CLSIDFromProgID(clsidString, &clsid);
    if (FAILED(hr)) return hr;
    return CreateInstance(clsid, pOuter, dwClsContext);
  }
  HRESULT CreateInstance(LPCSTR clsidStringA, IUnknown* pOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    if (clsidStringA == nullptr) return E_INVALIDARG;
    return CreateInstance(static_cast<const wchar_t*>(_bstr_t(clsidStringA)), pOuter, dwClsContext);
  }

  // Takes over the caller's reference without adding one.
  void Attach(Interface* p) noexcept {
    _Release();
    m_pInterface = p;
  }
  void Attach(Interface* p, bool fAddRef) noexcept {
    _Release();
    m_pInterface = p;
    if (fAddRef) _AddRef();
  }
  // The caller receives the reference and must release it; this pointer becomes null.
  Interface* Detach() noexcept {
    Interface* p = m_pInterface;
    m_pInterface = nullptr;
    return p;
  }
  void AddRef() {
    if (m_pInterface == nullptr) _com_issue_error(E_POINTER);
    m_pInterface->AddRef();
  }
  // Raises on a null pointer, unlike the private _Release that the destructor uses.
  void Release() {
    if (m_pInterface == nullptr) _com_issue_error(E_POINTER);
    m_pInterface->Release();
    m_pInterface = nullptr;
  }

  Interface* GetInterfacePtr() const noexcept { return m_pInterface; }
  // Gives direct access to the slot: storing through it neither releases the old interface nor
  // adds a reference.
  Interface*& GetInterfacePtr() noexcept { return m_pInterface; }
  operator Interface*() const noexcept { return m_pInterface; }
  operator bool() const noexcept { return m_pInterface != nullptr; }
  bool operator!() const noexcept { return m_pInterface == nullptr; }
  Interface& operator*() const {
    if (m_pInterface == nullptr) _com_issue_error(E_POINTER);
    return *m_pInterface;
  }
  Interface* operator->() const {
    if (m_pInterface == nullptr) _com_issue_error(E_POINTER);
    return m_pInterface;
  }
  // For an out parameter: releases what is held.
  Interface** operator&() noexcept {
    // The callee overwrites the slot, so a reference still held there would be lost.
    _Release();
    return &m_pInterface;
  }

  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q*& p) const {
    // A null pointer is reported through the return value here, not raised as operator-> does.
    if (m_pInterface == nullptr) return E_POINTER;
    return m_pInterface->QueryInterface(iid, reinterpret_cast<void**>(&p));
  }
  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q** p) const {
    if (m_pInterface == nullptr) return E_POINTER;
    return m_pInterface->QueryInterface(iid, reinterpret_cast<void**>(p));
  }

  // Identity comparison through IUnknown.
  template <class P>
  bool operator==(P* p) const {
    return _CompareUnknown(p) == 0;
  }
  template <class P>
  bool operator!=(P* p) const {
    return _CompareUnknown(p) != 0;
  }
  template <class OtherIIID>
  bool operator==(const _com_ptr_t<OtherIIID>& p) const {
    return _CompareUnknown(p.GetInterfacePtr()) == 0;
  }
  template <class OtherIIID>
  bool operator!=(const _com_ptr_t<OtherIIID>& p) const {
    return _CompareUnknown(p.GetInterfacePtr()) != 0;
  }
  bool operator==(std::nullptr_t) const noexcept { return m_pInterface == nullptr; }
  bool operator!=(std::nullptr_t) const noexcept { return m_pInterface != nullptr; }

 private:
  void _AddRef() noexcept {
    if (m_pInterface) m_pInterface->AddRef();
  }
  void _Release() noexcept {
    if (m_pInterface) m_pInterface->Release();
    m_pInterface = nullptr;
  }
  template <class Q>
  void _QueryFrom(Q* p) {
    // A null p leaves m_pInterface as it is, so callers set it to null beforehand. A failed query
    // is not reported.
    if (p) reinterpret_cast<IUnknown*>(p)->QueryInterface(GetIID(), reinterpret_cast<void**>(&m_pInterface));
  }
  template <class P>
  int _CompareUnknown(P* p) const {
    // Equal addresses, two nulls included, need no query.
    if (static_cast<void*>(m_pInterface) == static_cast<void*>(p)) return 0;
    // One null and one object always differ.
    if (m_pInterface == nullptr || p == nullptr) return 1;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // COM requires an object to return the same IUnknown pointer every time, so two different
    // interface pointers on one object compare equal here.
    m_pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    reinterpret_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    int r = (a == b) ? 0 : 1;
    if (a) a->Release();
    if (b) b->Release();
    return r;
  }

  // Null, or an interface on which this object owns one reference.
  Interface* m_pInterface;
};

// The name is built from the first argument, so IStream yields IStreamPtr. The identifier's
// address becomes a template argument, so it must name an object with static storage, not a
// temporary.
#define _COM_SMARTPTR_TYPEDEF(Interface, IID) typedef _com_ptr_t<_com_IIID<Interface, &(IID)>> Interface##Ptr

_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));
_COM_SMARTPTR_TYPEDEF(IDispatch, __uuidof(IDispatch));
_COM_SMARTPTR_TYPEDEF(IErrorInfo, __uuidof(IErrorInfo));
_COM_SMARTPTR_TYPEDEF(ICreateErrorInfo, __uuidof(ICreateErrorInfo));
_COM_SMARTPTR_TYPEDEF(ISupportErrorInfo, __uuidof(ISupportErrorInfo));
_COM_SMARTPTR_TYPEDEF(IStream, __uuidof(IStream));
_COM_SMARTPTR_TYPEDEF(IPersist, __uuidof(IPersist));
_COM_SMARTPTR_TYPEDEF(IPersistStream, __uuidof(IPersistStream));
_COM_SMARTPTR_TYPEDEF(IClassFactory, __uuidof(IClassFactory));
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, __uuidof(IConnectionPoint));
_COM_SMARTPTR_TYPEDEF(IConnectionPointContainer, __uuidof(IConnectionPointContainer));
_COM_SMARTPTR_TYPEDEF(IEnumVARIANT, __uuidof(IEnumVARIANT));
