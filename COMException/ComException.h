// CComException: how a failure travels inside the geometry library, and how
// each COM method turns it into the thread's error information.
//
// Boundary of a COM method (the text is "<prefix><name>", the site names the class and source file):
//   return OX_COM_METHOD(s_errorSite, m_sError, L"CoFoo::get_Bar") { CComException::Check(hr, L""); return S_OK; };
#pragma once

#include <windows.h>

#include <exception>
#include <optional>
#include <string>

class CComException : public std::exception {
 public:
  CComException(HRESULT hr, const wchar_t* szUser, const wchar_t* szFileName, int line);
  CComException(const CComException&) = default;
  CComException& operator=(const CComException&) = default;
  ~CComException() override;

  void FreeStrings();

  HRESULT HResult() const { return m_hResult; }
  const wchar_t* UserString() const { return m_szUser ? m_szUser->c_str() : nullptr; }
  const wchar_t* FileName() const { return m_szFileName ? m_szFileName->c_str() : nullptr; }
  int LineNumber() const { return m_intLineNumber; }

  // The HRESULT argument is not stored: the exception keeps its own code.
  void UpdateIfNeeded(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser);
  void UpdateIfNeeded(HRESULT hr, const wchar_t* szUser);
  // Adopts the description of the thread's current error object; never raises.
  void UpdateIfNeeded(const IID& riid, IUnknown* pObject);

  // Publishes the error text as the thread's error object; returns HResult().
  HRESULT ReturnError(CLSID clsid, IID iid) const;
  // The error text that ReturnError publishes.
  std::wstring ErrorText() const;

  static HRESULT Check(HRESULT hr, const wchar_t* szUser);
  static HRESULT Check(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser);
  static HRESULT Verify(HRESULT hr, const wchar_t* szUser);
  static HRESULT Verify(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser);
  [[noreturn]] static void Create(HRESULT hr, const wchar_t* szUser);
  [[noreturn]] static void Create(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser);
  static HRESULT ReturnUnexpected(CLSID clsid, const wchar_t* szFileName, int line, const wchar_t* szUser, IID iid);

 private:
  HRESULT m_hResult;
  std::optional<std::wstring> m_szUser;
  std::optional<std::wstring> m_szFileName;
  int m_intLineNumber;
};

// Where a class reports from: its class identifier and its source file ("./CoFoo.cpp").
struct CComErrorSite {
  CLSID clsid;
  const wchar_t* szFileName;
};

namespace oxgeom {

// Runs a method body under the boundary convention; see OX_COM_METHOD.
class CComMethodBoundary {
 public:
  CComMethodBoundary(const CComErrorSite& site, const wchar_t* szPrefix, const wchar_t* szName, int line)
      : m_site(site), m_szPrefix(szPrefix), m_szName(szName), m_line(line) {}

  template <class Body>
  HRESULT operator->*(Body&& body) const {
    try {
      return body();
    } catch (CComException& e) {
      return Fail(e);
    } catch (...) {
      return CComException::ReturnUnexpected(m_site.clsid, m_site.szFileName, m_line, m_szName, GUID_NULL);
    }
  }

 private:
  HRESULT Fail(CComException& e) const noexcept;

  const CComErrorSite& m_site;
  const wchar_t* m_szPrefix;
  const wchar_t* m_szName;
  int m_line;
};

}  // namespace oxgeom

#define OX_COM_METHOD(site, prefix, name) \
  ::oxgeom::CComMethodBoundary((site), (prefix), (name), __LINE__)->*[&]() -> HRESULT
