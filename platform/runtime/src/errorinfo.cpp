// Per-thread error information and ATL's error reporting.
#include <atlcom.h>

#include "oxrt/error_record.h"

#include <atomic>
#include <new>
#include <string>

#include "text.h"

namespace {
// Stores error details in a reference-counted object and tracks, for each thread, which such
// object is current. AtlSetErrorInfo creates an object, fills it through ICreateErrorInfo and
// passes its IErrorInfo side to SetErrorInfo, which keeps it in t_error. GetErrorInfo takes the
// current object out again, while a second reference to the last one set stays behind for
// LastErrorSet. AtlReportError is the narrow-string entry to the same path.
class ErrorInfo final : public ICreateErrorInfo, public IErrorInfo {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // Both bases derive from IUnknown, so one of them has to answer for it each time: COM compares
    // IUnknown pointers to decide whether two interfaces belong to the same object.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG r = --m_ref;
    if (r == 0) delete this;
    return r;
  }

  STDMETHODIMP SetGUID(REFGUID rguid) override {
    m_guid = rguid;
    return S_OK;
  }
  STDMETHODIMP SetSource(LPOLESTR sz) override { return Set(m_source, sz); }
  STDMETHODIMP SetDescription(LPOLESTR sz) override { return Set(m_description, sz); }
  STDMETHODIMP SetHelpFile(LPOLESTR sz) override { return Set(m_helpFile, sz); }
  STDMETHODIMP SetHelpContext(DWORD ctx) override {
    m_helpContext = ctx;
    return S_OK;
  }

  STDMETHODIMP GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = m_guid;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* p) override { return Get(m_source, p); }
  STDMETHODIMP GetDescription(BSTR* p) override { return Get(m_description, p); }
  STDMETHODIMP GetHelpFile(BSTR* p) override { return Get(m_helpFile, p); }
  STDMETHODIMP GetHelpContext(DWORD* p) override {
    if (p == nullptr) return E_INVALIDARG;
    *p = m_helpContext;
    return S_OK;
  }

 private:
  // Copies the text, so the caller may free its string at once; null becomes an empty string. The
  // catch turns a failed allocation into an HRESULT, so that bad_alloc doesn't cross the COM
  // interface.
  static HRESULT Set(std::wstring& field, LPCOLESTR sz) {
    try {
      field = sz ? sz : L"";
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // The caller owns the BSTR. An unset field comes back as an empty string, not as null.
  static HRESULT Get(const std::wstring& field, BSTR* p) {
    if (p == nullptr) return E_INVALIDARG;
    *p = SysAllocStringLen(field.data(), UINT(field.size()));
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  // Private, so that outside code has to go through Release.
  ~ErrorInfo() = default;
  // Starts at zero, so CreateErrorInfo must add the first reference itself.
  std::atomic<ULONG> m_ref{0};
  GUID m_guid = GUID_NULL;
  std::wstring m_source, m_description, m_helpFile;
  DWORD m_helpContext = 0;
};

// The thread's current error object and the last one set, which taking the
// current one leaves; both released when the thread ends.
struct ThreadError {
  IErrorInfo* info = nullptr;
  IErrorInfo* last = nullptr;
  // Counts the non-null objects set on this thread; taking or clearing the current one leaves it
  // unchanged.
  unsigned long long set = 0;
  ~ThreadError() {
    if (info) info->Release();
    if (last) last->Release();
  }
};
thread_local ThreadError t_error;
}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  ErrorInfo* e = new (std::nothrow) ErrorInfo();
  *pperrinfo = e;
  if (e == nullptr) return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

HRESULT SetErrorInfo(ULONG /*dwReserved*/, IErrorInfo* perrinfo) {
  if (perrinfo) {
    // One reference is for info and one for last. Both are taken before the old ones are released,
    // as perrinfo may be the very object being replaced.
    perrinfo->AddRef();
    perrinfo->AddRef();
    IErrorInfo* before = t_error.last;
    t_error.last = perrinfo;
    ++t_error.set;
    // Released after last has its new value, because Release can run a destructor that calls back
    // into these functions.
    if (before) before->Release();
  }
  // Passing null clears only the current object; last and the counter stay.
  IErrorInfo* old = t_error.info;
  t_error.info = perrinfo;
  if (old) old->Release();
  return S_OK;
}

namespace oxrt {

// Comparing the value before and after a call shows whether an error was set meanwhile, even if
// GetErrorInfo has already taken it.
unsigned long long ErrorsSet() { return t_error.set; }

IErrorInfo* LastErrorSet() {
  // The caller gets its own reference and must release it.
  if (t_error.last) t_error.last->AddRef();
  return t_error.last;
}

}  // namespace oxrt

HRESULT GetErrorInfo(ULONG /*dwReserved*/, IErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = t_error.info;  // the caller takes the reference
  // Ownership has moved to the caller, so a second call in a row yields null and S_FALSE.
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}

// Setting the error object is best effort: the returned code is the same if it can't be created.
HRESULT AtlSetErrorInfo(const CLSID& clsid, LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile, const IID& iid,
                        HRESULT hRes, HINSTANCE hInst) {
  std::wstring desc;
  // A pointer value below 65536 is a number rather than an address, so it must not be read as
  // text.
  if (lpszDesc != nullptr && IS_INTRESOURCE(lpszDesc)) {
    // A string resource number: the text comes from hInst's string table.
    UINT id = UINT(reinterpret_cast<ULONG_PTR>(lpszDesc));
    CComBSTR text;
    if (text.LoadString(hInst, id)) desc = text.str();
  } else if (lpszDesc != nullptr) {
    desc = lpszDesc;
  }
  ICreateErrorInfo* cei = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&cei))) {
    cei->SetDescription(const_cast<LPOLESTR>(desc.c_str()));
    cei->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (clsid != CLSID_NULL && SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
      cei->SetSource(progId);
      // The text can be freed here because SetSource has made a copy.
      CoTaskMemFree(progId);
    }
    if (dwHelpID != 0 && lpszHelpFile != nullptr) {
      cei->SetHelpContext(dwHelpID);
      cei->SetHelpFile(const_cast<LPOLESTR>(lpszHelpFile));
    }
    IErrorInfo* ei = nullptr;
    if (SUCCEEDED(cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
      SetErrorInfo(0, ei);
      // SetErrorInfo holds its own references, so both local ones are dropped.
      ei->Release();
    }
    cei->Release();
  }
  // A zero hRes becomes E_FAIL, so reporting an error doesn't return S_OK.
  return hRes == 0 ? E_FAIL : hRes;
}

HRESULT AtlReportError(const CLSID& clsid, LPCSTR lpszDesc, const IID& iid, HRESULT hRes) {
  // Kept in a local so that the pointer stays valid throughout the call below.
  std::wstring w = lpszDesc ? oxrt::Utf8ToWide(lpszDesc) : std::wstring();
  return AtlSetErrorInfo(clsid, lpszDesc ? w.c_str() : nullptr, 0, nullptr, iid, hRes, nullptr);
}
