// Stream helpers shared by the persistent classes of veskCarto.
#include <cstring>

#include "cartoimpl.h"

namespace vcarto {

// The low half goes out before the high half, and ReadDouble depends on that order. For 1.0, whose
// bits are 0x3FF0000000000000, the stream gets 0 and then 0x3FF00000.
HRESULT WriteDouble(IStream* s, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  HRESULT hr = WriteU32(s, uint32_t(bits));
  return SUCCEEDED(hr) ? WriteU32(s, uint32_t(bits >> 32)) : hr;
}

HRESULT ReadDouble(IStream* s, double* v) {
  uint32_t lo = 0, hi = 0;
  HRESULT hr = ReadU32(s, &lo);
  if (SUCCEEDED(hr)) hr = ReadU32(s, &hi);
  // The caller's value changes only after both halves have been read.
  if (FAILED(hr)) return hr;
  uint64_t bits = uint64_t(lo) | uint64_t(hi) << 32;
  std::memcpy(v, &bits, 8);
  return S_OK;
}

HRESULT WriteUtf8(IStream* s, const std::string& text) {
  HRESULT hr = WriteU32(s, uint32_t(text.size()));
  if (FAILED(hr) || text.empty()) return hr;
  return WriteBytes(s, text.data(), ULONG(text.size()));
}

HRESULT ReadUtf8(IStream* s, std::string* text) {
  uint32_t n = 0;
  HRESULT hr = ReadU32(s, &n);
  if (FAILED(hr)) return hr;
  uint64_t left = 0;
  // The count is checked against the bytes left before the string grows, so a damaged count cannot
  // ask for a huge buffer.
  if (!oxrt::CountFits(s, n, 1, &left)) return oxrt::DamagedCount(L"text", L"its byte count", n, left);
  if (n > (1u << 26)) return E_FAIL;  // a damaged count, not a text
  text->assign(n, '\0');
  return n ? ReadBytes(s, text->data(), n) : S_OK;
}

bool Remaining(IStream* s, uint64_t* left) {
  STATSTG st{};
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  // Seeking by zero from the current place reports the position without moving it.
  if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &at)) || FAILED(s->Stat(&st, STATFLAG_NONAME))) return false;
  *left = st.cbSize.QuadPart > at.QuadPart ? st.cbSize.QuadPart - at.QuadPart : 0;
  return true;
}

HRESULT WriteSymbol(IStream* s, IUnknown* symbol) {
  // Empty text stands for no symbol, so a symbol that yields no text must fail below or it would
  // read back as null.
  if (!symbol) return WriteUtf8(s, std::string());
  std::string error;
  std::string text = SaveSymbolText(symbol, &error);
  if (text.empty()) return E_INVALIDARG;
  return WriteUtf8(s, text);
}

HRESULT ReadSymbol(IStream* s, IUnknown** symbol) {
  *symbol = nullptr;
  std::string text, error;
  HRESULT hr = ReadUtf8(s, &text);
  // Empty text succeeds with the null pointer set above.
  if (FAILED(hr) || text.empty()) return hr;
  return LoadSymbolText(text, symbol, &error);
}

}  // namespace vcarto
