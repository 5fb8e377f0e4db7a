// The geometry library's small helpers around platform objects and streams,
// shared by every class: failures leave through CComException, so a method
// body reads straight through.
#pragma once

#include <atlbase.h>

#include <ComException.h>
#include <zembra/common.h>

#include <cstring>
#include <string>

// Body of a COM method of a class template: the error text names the class
// and the method ("CoGeoPolygon::get_Envelope"). Needs Traits::szClass,
// Site() and m_sError.
#define OX_GEO_METHOD(name)                                                                 \
  static const std::wstring s_szQualifiedName = std::wstring(Traits::szClass) + L"::" name; \
  return OX_COM_METHOD(Site(), m_sError.c_str(), s_szQualifiedName.c_str())

namespace oxgeomhelpers {

[[noreturn]] inline void Raise(HRESULT hr) { CComException::Create(hr, L""); }
inline HRESULT Check(HRESULT hr) { return CComException::Check(hr, L""); }
inline void CheckPointer(const void* p, HRESULT hr = E_POINTER) {
  if (p == nullptr) Raise(hr);
}

// A new platform object asked for Q.
template <class Q>
CComPtr<Q> NewPlatform(REFCLSID clsid) {
  CComPtr<Q> ccpi;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Q), reinterpret_cast<void**>(&ccpi)));
  if (!ccpi) Raise(E_NOINTERFACE);
  return ccpi;
}

// Q of an object; a null object is E_POINTER.
template <class Q>
CComPtr<Q> Query(IUnknown* piSource) {
  CheckPointer(piSource);
  CComPtr<Q> ccpi;
  Check(piSource->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&ccpi)));
  if (!ccpi) Raise(E_NOINTERFACE);
  return ccpi;
}

// Exact reads and writes: a short read is a damaged stream.
inline void ReadExact(IStream* pstm, void* pv, ULONG cb) {
  ULONG cbRead = 0;
  Check(pstm->Read(pv, cb, &cbRead));
  if (cbRead != cb) Raise(E_FAIL);
}
inline void WriteExact(IStream* pstm, const void* pv, ULONG cb) {
  ULONG cbWritten = 0;
  Check(pstm->Write(pv, cb, &cbWritten));
  if (cbWritten != cb) Raise(STG_E_MEDIUMFULL);
}
template <class T>
T ReadValue(IStream* pstm) {
  unsigned char bytes[sizeof(T)];
  ReadExact(pstm, bytes, sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));  // streams are little-endian, as is this machine
  return value;
}
template <class T>
void WriteValue(IStream* pstm, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  WriteExact(pstm, bytes, sizeof(T));
}

// String resource 101, the prefix of the library's error texts; empty when missing.
inline std::wstring ErrorPrefix() {
  const wchar_t* pszText = nullptr;
  const int n = LoadStringW(_pAtlModule->GetResourceInstance(), 101, reinterpret_cast<LPWSTR>(&pszText), 0);
  return n > 0 && pszText != nullptr ? std::wstring(pszText, size_t(n)) : std::wstring();
}

// A new copy of an object through its IClone, asked for Q.
template <class Q>
CComPtr<Q> CloneAs(IUnknown* piSource) {
  CComPtr<IClone> ccpiCopy;
  Check(Query<IClone>(piSource)->Clone(&ccpiCopy));
  return Query<Q>(ccpiCopy);
}

}  // namespace oxgeomhelpers
