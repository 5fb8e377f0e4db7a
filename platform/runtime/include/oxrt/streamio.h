// Whole reads and writes of stream bytes and little-endian 32-bit numbers,
// shared by the servers that persist objects: a short read or write is a
// failure, never a partial value.
#pragma once

#include "oxrt/ole.h"

#include <cstdint>
#include <string>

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

// The bytes a stream holds after its current position; false when the stream
// cannot tell (then a read past its end fails as usual).
inline bool BytesLeft(IStream* s, uint64_t* left) {
  if (s == nullptr) return false;
  STATSTG st{};
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &at)) || FAILED(s->Stat(&st, STATFLAG_NONAME))) return false;
  *left = st.cbSize.QuadPart > at.QuadPart ? st.cbSize.QuadPart - at.QuadPart : 0;
  return true;
}

// Whether count items of at least itemBytes bytes each can still follow in
// the stream. A count read from a stream is held to this before anything is
// made for it, so a damaged count cannot ask for memory the data never had.
inline bool CountFits(IStream* s, uint64_t count, uint64_t itemBytes, uint64_t* left) {
  *left = 0;
  if (!BytesLeft(s, left)) return true;
  return itemBytes == 0 || count <= *left / itemBytes;
}

// Refuses a damaged count: the thread's error says which record and count
// ("RECORD: COUNT (N) runs past the end of the stream, which holds M more
// bytes"), and the answer is E_FAIL.
inline HRESULT DamagedCount(const std::wstring& record, const std::wstring& count, uint64_t value, uint64_t left) {
  const std::wstring text = record + L": " + count + L" (" + std::to_wstring(value) +
                            L") runs past the end of the stream, which holds " + std::to_wstring(left) + L" more bytes";
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    create->SetSource(const_cast<LPOLESTR>(record.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return E_FAIL;
}

}  // namespace oxrt
