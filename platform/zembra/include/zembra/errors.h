// Error information carrying a chain of descriptions: entry 0 is the error
// itself, the entries after it its causes. The object answers IErrorInfo and
// IErrorCollection (zembra/system.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zembra/system.h"

namespace zembra {

// ReportErrorChain builds one of these on the heap and leaves it with the thread through
// SetErrorInfo; a reader then gets the first description through IErrorInfo, or walks them by
// index after asking for IErrorCollection. Both interfaces share one reference count, which starts
// at 0, so the creator must AddRef before passing the object on.
class ErrorChain final : public IErrorInfo, public IErrorCollection {
 public:
  ErrorChain(std::wstring source, const GUID& iid, std::vector<std::wstring> descriptions)
      : m_source(std::move(source)), m_iid(iid), m_descriptions(std::move(descriptions)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is answered through the IErrorInfo base, so that identity comparisons see one
    // pointer; a direct cast to IUnknown would be ambiguous with two COM bases.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_IErrorCollection) {
      *ppv = static_cast<IErrorCollection*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_ref is gone once delete has run.
    ULONG r = --m_ref;
    if (r == 0) delete this;
    return r;
  }

  STDMETHODIMP GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = m_iid;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* p) override { return Out(m_source, p); }
  STDMETHODIMP GetDescription(BSTR* p) override {
    return Out(m_descriptions.empty() ? std::wstring() : m_descriptions.front(), p);
  }
  STDMETHODIMP GetHelpFile(BSTR* p) override { return Out(std::wstring(), p); }
  STDMETHODIMP GetHelpContext(DWORD* p) override {
    if (p == nullptr) return E_INVALIDARG;
    *p = 0;
    return S_OK;
  }

  STDMETHODIMP get_ErrorCount(LONG* Count) override {
    if (Count == nullptr) return E_POINTER;
    *Count = static_cast<LONG>(m_descriptions.size());
    return S_OK;
  }
  STDMETHODIMP get_ErrorDescription(LONG index, BSTR* Description) override {
    if (Description == nullptr) return E_POINTER;
    *Description = nullptr;
    // The sign is tested before the cast, since -1 as size_t would be huge. With two descriptions,
    // 0 and 1 pass while -1 and 2 give E_INVALIDARG.
    if (index < 0 || static_cast<size_t>(index) >= m_descriptions.size()) return E_INVALIDARG;
    return Out(m_descriptions[static_cast<size_t>(index)], Description);
  }

 private:
  ~ErrorChain() = default;
  static HRESULT Out(const std::wstring& s, BSTR* p) {
    if (p == nullptr) return E_INVALIDARG;
    *p = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    // An empty text still yields a non-null BSTR, so null can only mean that the allocation
    // failed. The caller frees the result with SysFreeString.
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  std::atomic<ULONG> m_ref{0};
  std::wstring m_source;
  GUID m_iid;
  std::vector<std::wstring> m_descriptions;
};

// Makes the chain the calling thread's error information and returns hr.
inline HRESULT ReportErrorChain(HRESULT hr, const std::wstring& source, const GUID& iid,
                                std::vector<std::wstring> descriptions) {
  ErrorChain* e = new (std::nothrow) ErrorChain(source, iid, std::move(descriptions));
  if (e) {
    // The count goes 0 to 1 here, SetErrorInfo adds its own reference, and Release drops ours.
    // Without this AddRef, a balanced AddRef and Release inside the call would delete the object
    // early.
    e->AddRef();
    SetErrorInfo(0, static_cast<IErrorInfo*>(e));
    e->Release();
  }
  return hr;
}

}  // namespace zembra
