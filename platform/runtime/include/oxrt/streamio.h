// Whole reads and writes of stream bytes and little-endian 32-bit numbers,
// shared by the servers that persist objects: a short read or write is a
// failure, never a partial value.
#pragma once

#include "oxrt/ole.h"

#include <cstdint>

namespace oxrt {

inline HRESULT WriteBytes(IStream* s, const void* p, ULONG n) {
  if (s == nullptr) return E_POINTER;
  ULONG done = 0;
  HRESULT hr = s->Write(p, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : STG_E_MEDIUMFULL;
}

inline HRESULT ReadBytes(IStream* s, void* p, ULONG n) {
  if (s == nullptr) return E_POINTER;
  ULONG done = 0;
  HRESULT hr = s->Read(p, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : E_FAIL;
}

inline HRESULT WriteU32(IStream* s, uint32_t v) {
  unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return WriteBytes(s, b, 4);
}

inline HRESULT ReadU32(IStream* s, uint32_t* v) {
  unsigned char b[4];
  HRESULT hr = ReadBytes(s, b, 4);
  if (FAILED(hr)) return hr;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return S_OK;
}

}  // namespace oxrt
