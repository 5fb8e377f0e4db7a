// Shared declarations of the veskGeoprocessing classes.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include <string>
#include <type_traits>
#include <vector>

#include "resource.h"

namespace veskgp {

inline std::wstring FromBSTR(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

inline HRESULT CopyOut(const std::wstring& s, BSTR* pb) {
  if (pb == nullptr) return E_POINTER;
  *pb = SysAllocStringLen(s.data(), UINT(s.size()));
  return *pb ? S_OK : E_OUTOFMEMORY;
}

// Hands out p (one more reference); null p gives a null output and S_OK.
// A plain property read into an out-parameter.
template <class T>
inline HRESULT ValueOut(const std::type_identity_t<T>& v, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = v;
  return S_OK;
}

// A text property set from a BSTR (a null one reads as empty).
inline HRESULT SetText(std::wstring& field, BSTR b) {
  field = FromBSTR(b);
  return S_OK;
}

template <class T>
inline HRESULT CopyOut(T* p, T** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = p;
  if (p) p->AddRef();
  return S_OK;
}

inline bool IEquals(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::wstring Trim(const std::wstring& s);

// Creates an object of one of this module's classes (or any registered class).
template <class Q>
inline HRESULT Create(REFCLSID clsid, Q** pp) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(Q), reinterpret_cast<void**>(pp));
}

// A new message object.
HRESULT NewMessage(veskGPMessageType type, LONG code, const std::wstring& text, IGPMessage** pp);

// An independent copy of an object through IClone, asked for Q.
template <class Q>
inline HRESULT CloneAs(IUnknown* src, Q** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  if (src == nullptr) return S_OK;
  CComQIPtr<IClone> clone(src);
  if (!clone) return E_NOINTERFACE;
  CComPtr<IClone> copy;
  HRESULT hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  if (!copy) return E_FAIL;
  return copy->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
}

inline bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return a == b;
  CComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  return ia == ib;
}

// Text of a value; empty for null.
std::wstring TextOf(IGPValue* value);
// Whether a value is empty (a null value is).
bool IsEmptyValue(IGPValue* value);
// Name of a data type ("GPString", ...); empty for null.
std::wstring TypeName(IGPDataType* type);

// Opens the dataset (table, feature class, feature dataset) or workspace a
// value names; S_FALSE and null when it does not exist.
HRESULT OpenValueDataset(IGPValue* value, IUnknown** dataset);
// The same for a catalog path.
HRESULT OpenCatalogPath(const std::wstring& path, IUnknown** dataset);

// The process's current environment: the one every geoprocessor and
// dispatch object sees. Made on first use; replaced by SetCurrentEnvironment.
HRESULT CurrentEnvironment(IGPEnvironmentManager** pp);
void SetCurrentEnvironment(IGPEnvironmentManager* p);
// A bare dataset name ("towns") as a path: in the "workspace" setting's
// workspace when it holds the dataset, else in the current folder when that
// does; a name found in neither goes to the workspace when one is set. Any
// other text is returned as it is.
std::wstring ResolveBareName(const std::wstring& text);

// String resource of this module.
std::wstring LoadText(UINT id);
// A string resource with %1, %2 ... replaced by the arguments.
std::wstring Format(UINT id, const std::vector<std::wstring>& args);

// Implements Clone of IClone for class T, whose Assign copies all it holds:
// a new T takes the content of self.
template <class T>
inline HRESULT CloneByAssign(IClone* self, IClone** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComObject<T>* copy = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  CComPtr<IClone> hold;
  copy->QueryInterface(IID_IClone, reinterpret_cast<void**>(&hold));
  hr = copy->Assign(self);
  if (FAILED(hr)) return hr;
  *pp = hold.Detach();
  return S_OK;
}

// Implements Clone of IClone given a maker of new, empty objects of self's
// class: the new one takes the content of self.
template <class NewSame>
inline HRESULT CloneWith(IClone* self, IClone** pp, NewSame newSame) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComPtr<IClone> copy;
  HRESULT hr = newSame(&copy);
  if (FAILED(hr)) return hr;
  hr = copy->Assign(self);
  if (FAILED(hr)) return hr;
  *pp = copy.Detach();
  return S_OK;
}

// Implements IsIdentical of IClone for a class.
inline HRESULT IdenticalTo(IUnknown* self, IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  *identical = (other && SameObject(self, other)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace veskgp
