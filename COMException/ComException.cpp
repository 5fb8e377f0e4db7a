/*
 * Carries a failed HRESULT through C++ code as an exception and turns it into COM error
 * information where a method returns. Check throws through Create on a failure code; the method
 * boundary catches the exception, and Fail stamps it with the class's file, the line and the
 * method name. ReturnError composes the text, publishes it with ATL and hands back the stored
 * code. The steps after the catch swallow their own failures, because no C++ exception may cross a
 * COM method.
 */
#include "ComException.h"

#include <atlbase.h>
#include <atlcom.h>

#include <cstdio>

namespace {

// ErrorText also uses this line as a marker: a description that begins with it counts as already
// composed.
const wchar_t c_szHeader[] = L"TOVEL encountered an error.\n";

std::optional<std::wstring> CopyText(const wchar_t* sz) {
  if (!sz) return std::nullopt;
  return std::wstring(sz);
}

}  // namespace

CComException::CComException(HRESULT hr, const wchar_t* szUser, const wchar_t* szFileName, int line)
    : m_hResult(hr), m_szUser(CopyText(szUser)), m_szFileName(CopyText(szFileName)), m_intLineNumber(line) {}

CComException::~CComException() {
  m_hResult = 0;
  m_intLineNumber = 0;
  FreeStrings();
}

void CComException::FreeStrings() {
  m_szUser.reset();
  m_szFileName.reset();
}

// Null strings leave the stored text alone, but the line is overwritten on each call, so the
// overload below passes the old one back in.
void CComException::UpdateIfNeeded(HRESULT /*hr*/, const wchar_t* szFileName, int line, const wchar_t* szUser) {
  if (szUser) m_szUser = std::wstring(szUser);
  m_intLineNumber = line;
  if (szFileName) m_szFileName = std::wstring(szFileName);
}

void CComException::UpdateIfNeeded(HRESULT hr, const wchar_t* szUser) {
  UpdateIfNeeded(hr, nullptr, m_intLineNumber, szUser);
}

void CComException::UpdateIfNeeded(const IID& riid, IUnknown* pObject) {
  if (!pObject) return;
  try {
    CComPtr<ISupportErrorInfo> ccpiSupport;
    if (FAILED(pObject->QueryInterface(__uuidof(ISupportErrorInfo), reinterpret_cast<void**>(&ccpiSupport))) ||
        !ccpiSupport)
      return;
    if (FAILED(ccpiSupport->InterfaceSupportsErrorInfo(riid))) return;
    CComPtr<IErrorInfo> ccpiError;
    // GetErrorInfo also takes the error object off the thread, so its description can be fetched
    // once.
    if (GetErrorInfo(0, &ccpiError) != S_OK || !ccpiError) return;
    CComBSTR bsDescription;
    if (FAILED(ccpiError->GetDescription(&bsDescription))) return;
    m_szUser = std::wstring(bsDescription.m_str ? bsDescription.m_str : L"");
  } catch (...) {
    // Adopting another object's text is a courtesy; the exception stands as it was.
  }
}

std::wstring CComException::ErrorText() const {
  const std::wstring szUser = m_szUser.value_or(std::wstring());
  // A text of this library handed on is not wrapped a second time.
  if (szUser.starts_with(c_szHeader)) return szUser;

  wchar_t szNumber[16];
  // E_FAIL, for example, gives 0x80004005: ten characters and the terminator, within the sixteen
  // reserved.
  std::swprintf(szNumber, std::size(szNumber), L"0x%X", static_cast<unsigned>(m_hResult));
  std::wstring text = c_szHeader;
  text += L"\tNumber:\t\t";
  text += szNumber;
  text += L"\n";
  if (!szUser.empty()) {
    text += L"\tDescription:\t";
    text += szUser;
    text += L"\n";
  }
  text += L"\n";
  // Create without a site stores -1, which leaves this block out until UpdateIfNeeded supplies a
  // positive line.
  if (m_intLineNumber > 0) {
    wchar_t szLine[24];
    std::swprintf(szLine, std::size(szLine), L"%0.8d", m_intLineNumber);
    text += L"The error was caught at:\n";
    text += L"\tFile:        ";
    text += m_szFileName.value_or(std::wstring());
    text += L"\n";
    text += L"\tLine:        ";
    text += szLine;
    text += L"\n";
  }
  return text;
}

HRESULT CComException::ReturnError(CLSID clsid, IID iid) const {
  try {
    // Published wide as composed: no detour through 8-bit text, which would
    // garble what the locale's code page cannot hold.
    const std::wstring text = ErrorText();
    AtlReportError(clsid, text.c_str(), iid, m_hResult);
  } catch (...) {
    // Publishing is best effort; the caller still gets the code.
  }
  return m_hResult;
}

HRESULT CComException::Check(HRESULT hr, const wchar_t* szUser) {
  // Success codes such as S_FALSE pass through unchanged; Create does not return, so no value is
  // needed after it.
  if (SUCCEEDED(hr)) return hr;
  Create(hr, szUser);
}

HRESULT CComException::Check(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser) {
  if (SUCCEEDED(hr)) return hr;
  Create(hr, szFileName, line, szUser);
}

HRESULT CComException::Verify(HRESULT hr, const wchar_t*) { return hr; }

HRESULT CComException::Verify(HRESULT hr, const wchar_t*, int, const wchar_t*) { return hr; }

void CComException::Create(HRESULT hr, const wchar_t* szUser) { throw CComException(hr, szUser, L"Undefined", -1); }

void CComException::Create(HRESULT hr, const wchar_t* szFileName, int line, const wchar_t* szUser) {
  throw CComException(hr, szUser, szFileName, line);
}

HRESULT CComException::ReturnUnexpected(CLSID clsid, const wchar_t* szFileName, int line, const wchar_t* szUser,
                                        IID iid) {
  try {
    try {
      // Caught just below, so the unexpected case gets its text and publication by the same path
      // as a checked failure.
      Create(E_UNEXPECTED, L"");
    } catch (CComException& e) {
      // Sized to the text: a long method name is kept whole.
      std::wstring text = L"An unexpected error occurred while ";
      text += szUser ? szUser : L"Null User";
      e.UpdateIfNeeded(e.HResult(), szFileName, line, text.c_str());
      return e.ReturnError(clsid, iid);
    }
  } catch (...) {
  }
  return E_UNEXPECTED;
}

namespace oxgeom {

// The method name replaces the description the exception was thrown with. Should building the text
// fail, the old description stays, and ReturnError still returns the code.
HRESULT CComMethodBoundary::Fail(CComException& e) const noexcept {
  try {
    std::wstring text = m_szPrefix ? m_szPrefix : L"";
    text += m_szName ? m_szName : L"";
    e.UpdateIfNeeded(e.HResult(), m_site.szFileName, m_line, text.c_str());
  } catch (...) {
  }
  return e.ReturnError(m_site.clsid, GUID_NULL);
}

}  // namespace oxgeom
