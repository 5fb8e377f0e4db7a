// Shared declarations of the veskSystem classes.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <oxrt/streamio.h>

#include <zembra/common.h>
#include <zembra/system.h>

#include <string>
#include <type_traits>
#include <vector>

#include "resource.h"

namespace vesksys {

// Checked out-pointer helpers.
template <class T>
inline HRESULT CopyOut(T* p, T** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = p;
  if (p) p->AddRef();
  return S_OK;
}

inline HRESULT CopyOut(const std::wstring& s, BSTR* pb) {
  if (pb == nullptr) return E_POINTER;
  *pb = SysAllocStringLen(s.data(), UINT(s.size()));
  return *pb ? S_OK : E_OUTOFMEMORY;
}

// A plain property read into an out-parameter.
template <class T>
inline HRESULT ValueOut(const std::type_identity_t<T>& v, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = v;
  return S_OK;
}

inline std::wstring FromBSTR(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Streams: little-endian 32-bit counts and 16-bit text units.
using oxrt::ReadBytes;
using oxrt::ReadU32;
using oxrt::WriteBytes;
using oxrt::WriteU32;
HRESULT WriteText(IStream* s, const std::wstring& text);
// A count of units that runs past the stream's end is refused before
// anything is made for it, naming the record and the count.
HRESULT ReadText(IStream* s, std::wstring* text, const std::wstring& record, const std::wstring& count);

// A failure of a part of a record: the error the part left is kept with the
// record's name before it.
HRESULT InRecord(HRESULT hr, const std::wstring& record);

}  // namespace vesksys
