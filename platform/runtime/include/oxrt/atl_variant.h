// CComVariant: a VARIANT that clears itself.
#pragma once

#include <windows.h>

#include "oxrt/atl_bstr.h"

// Wraps a VARIANT so that strings and interface references it holds are freed on destruction or
// reassignment. Constructors write the type tag and value directly, while the value assignments
// defined here call Clear first because an old value may own something. Copies from another
// VARIANT go through InternalCopy, which turns a failed copy into a VT_ERROR value instead of
// reporting it. Attach and Detach move ownership without copying. The tag must be valid before
// Clear or Copy runs, since both read it to decide what to free.
class CComVariant : public tagVARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  ~CComVariant() { Clear(); }
  CComVariant(const VARIANT& varSrc) {
    // VariantCopy clears its destination first, so a garbage tag here could make it free a random
    // pointer.
    vt = VT_EMPTY;
    InternalCopy(&varSrc);
  }
  CComVariant(const CComVariant& varSrc) : tagVARIANT() {
    vt = VT_EMPTY;
    InternalCopy(&varSrc);
  }
  CComVariant(LPCOLESTR lpszSrc) {
    vt = VT_BSTR;
    // A null source still yields VT_BSTR, with a null bstrVal, which by COM convention reads as an
    // empty string.
    bstrVal = lpszSrc ? ::SysAllocString(lpszSrc) : nullptr;
  }
  CComVariant(LPCSTR lpszSrc) {
    // Gives the assignment operator a valid empty value to replace.
    vt = VT_EMPTY;
    *this = lpszSrc;
  }
  CComVariant(const CComBSTR& s) {
    vt = VT_BSTR;
    bstrVal = s.Copy();
  }
  CComVariant(bool bSrc) {
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the C++ bool cannot be stored directly.
    boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(int nSrc, VARTYPE vtSrc = VT_I4) {
    // The tag is stored unchecked and the value is written through intVal, so vtSrc must name a
    // type that can be read from there.
    vt = vtSrc;
    intVal = nSrc;
  }
  CComVariant(BYTE nSrc) {
    vt = VT_UI1;
    bVal = nSrc;
  }
  CComVariant(short nSrc) {
    vt = VT_I2;
    iVal = nSrc;
  }
  CComVariant(float fltSrc) {
    vt = VT_R4;
    fltVal = fltSrc;
  }
  CComVariant(double dblSrc, VARTYPE vtSrc = VT_R8) {
    vt = vtSrc;
    dblVal = dblSrc;
  }
  CComVariant(LONGLONG nSrc) {
    vt = VT_I8;
    llVal = nSrc;
  }
  CComVariant(unsigned int nSrc, VARTYPE vtSrc = VT_UI4) {
    vt = vtSrc;
    uintVal = nSrc;
  }
  CComVariant(IDispatch* pSrc) {
    vt = VT_DISPATCH;
    pdispVal = pSrc;
    // The variant owns a reference, which Clear later releases.
    if (pdispVal) pdispVal->AddRef();
  }
  CComVariant(IUnknown* pSrc) {
    vt = VT_UNKNOWN;
    punkVal = pSrc;
    if (punkVal) punkVal->AddRef();
  }

  CComVariant& operator=(const CComVariant& varSrc) {
    // Self-assignment is skipped because the copy begins by clearing the destination.
    if (this != &varSrc) InternalCopy(&varSrc);
    return *this;
  }
  CComVariant& operator=(const VARIANT& varSrc) {
    if (static_cast<const VARIANT*>(this) != &varSrc) InternalCopy(&varSrc);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR lpszSrc) {
    Clear();
    vt = VT_BSTR;
    bstrVal = lpszSrc ? ::SysAllocString(lpszSrc) : nullptr;
    return *this;
  }
  CComVariant& operator=(LPCSTR lpszSrc);
  CComVariant& operator=(const CComBSTR& s) {
    Clear();
    vt = VT_BSTR;
    bstrVal = s.Copy();
    return *this;
  }
  CComVariant& operator=(bool bSrc) {
    Clear();
    vt = VT_BOOL;
    boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
  }
  CComVariant& operator=(int nSrc) {
    Clear();
    vt = VT_I4;
    intVal = nSrc;
    return *this;
  }
  CComVariant& operator=(short nSrc) {
    Clear();
    vt = VT_I2;
    iVal = nSrc;
    return *this;
  }
  CComVariant& operator=(double dblSrc) {
    Clear();
    vt = VT_R8;
    dblVal = dblSrc;
    return *this;
  }
  CComVariant& operator=(float fltSrc) {
    Clear();
    vt = VT_R4;
    fltVal = fltSrc;
    return *this;
  }
  CComVariant& operator=(IDispatch* pSrc) {
    // AddRef precedes Clear, since the variant may hold the last reference to this very object.
    if (pSrc) pSrc->AddRef();
    Clear();
    vt = VT_DISPATCH;
    pdispVal = pSrc;
    return *this;
  }
  CComVariant& operator=(IUnknown* pSrc) {
    // Same order as for IDispatch: take the new reference before the old one goes.
    if (pSrc) pSrc->AddRef();
    Clear();
    vt = VT_UNKNOWN;
    punkVal = pSrc;
    return *this;
  }

  bool operator==(const VARIANT& varSrc) const;
  bool operator!=(const VARIANT& varSrc) const { return !operator==(varSrc); }

  HRESULT Clear() { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* pSrc) { return ::VariantCopy(this, pSrc); }
  HRESULT CopyTo(BSTR* pstrDest) const;
  HRESULT Attach(VARIANT* pSrc) {
    HRESULT hr = Clear();
    if (SUCCEEDED(hr)) {
      *static_cast<VARIANT*>(this) = *pSrc;
      // The bits were moved without AddRef or string copy, so the source must be marked empty or
      // both would free the same value.
      pSrc->vt = VT_EMPTY;
    }
    return hr;
  }
  HRESULT Detach(VARIANT* pDest) {
    // pDest must hold a valid VARIANT, because its old content is freed before being overwritten.
    HRESULT hr = ::VariantClear(pDest);
    if (SUCCEEDED(hr)) {
      *pDest = *static_cast<VARIANT*>(this);
      vt = VT_EMPTY;
    }
    return hr;
  }
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) {
    VARIANT* pVar = const_cast<VARIANT*>(pSrc);
    // Without a source the conversion happens in place, replacing this variant's own value.
    if (pVar == nullptr) pVar = this;
    return ::VariantChangeType(this, pVar, 0, vtNew);
  }
  // Stream form: VARTYPE (2 bytes) then the value; objects through OleSaveToStream.
  HRESULT WriteToStream(IStream* pStream);
  HRESULT ReadFromStream(IStream* pStream);

 private:
  void InternalCopy(const VARIANT* pSrc) {
    HRESULT hr = Copy(pSrc);
    if (FAILED(hr)) {
      // Callers of constructors and assignments get no HRESULT; they can look for VT_ERROR and
      // read the failure from scode.
      vt = VT_ERROR;
      scode = hr;
    }
  }
};
