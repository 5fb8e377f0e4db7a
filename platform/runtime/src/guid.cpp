// GUID text forms and fresh GUIDs.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <mutex>

namespace {
// Converts GUIDs between binary and text and makes fresh random ones. Parsing accepts a single
// shape, 38 characters in braces; CLSIDFromString then also tries the text as a ProgID, while
// IIDFromString does not. The two functions that return a new string share one helper, which
// allocates with CoTaskMemAlloc, so the caller frees the result with CoTaskMemFree.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads the leading digit first: "1F" gives 1, then 1 * 16 + 15 = 31. Up to 16 digits fit in v,
// which holds a partial value after a failure.
bool ReadHex(const wchar_t* s, int n, uint64_t& v) {
  v = 0;
  for (int i = 0; i < n; ++i) {
    int h = HexValue(s[i]);
    if (h < 0) return false;
    v = (v << 4) | uint64_t(h);
  }
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", exactly.
bool ParseBraced(LPCOLESTR s, GUID& g) {
  // The length is tested first, so the fixed positions after it are known to exist.
  if (std::wcslen(s) != 38 || s[0] != L'{' || s[37] != L'}' || s[9] != L'-' || s[14] != L'-' || s[19] != L'-' ||
      s[24] != L'-')
    return false;
  uint64_t v;
  // The groups start at 1, 10, 15, 20 and 25. A bad digit further on leaves g partly filled, which
  // is why callers parse into a local and copy it only on success.
  if (!ReadHex(s + 1, 8, v)) return false;
  g.Data1 = uint32_t(v);
  if (!ReadHex(s + 10, 4, v)) return false;
  g.Data2 = uint16_t(v);
  if (!ReadHex(s + 15, 4, v)) return false;
  g.Data3 = uint16_t(v);
  if (!ReadHex(s + 20, 2, v)) return false;
  g.Data4[0] = uint8_t(v);
  if (!ReadHex(s + 22, 2, v)) return false;
  g.Data4[1] = uint8_t(v);
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(s + 25 + 2 * i, 2, v)) return false;
    g.Data4[2 + i] = uint8_t(v);
  }
  return true;
}

HRESULT StringFromGuidAlloc(REFGUID g, LPOLESTR* pp) {
  if (pp == nullptr) return E_INVALIDARG;
  *pp = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (*pp == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(g, *pp, 39);
  return S_OK;
}
}  // namespace

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  // 39 is the 38 characters plus the terminator, and the returned count includes it.
  if (lpsz == nullptr || cchMax < 39) return 0;
  std::swprintf(lpsz, size_t(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  GUID g;
  if (ParseBraced(lpsz, g)) {
    *pclsid = g;
    return S_OK;
  }
  // Not an identifier in braces: it may be a registered ProgID.
  if (lpsz[0] != L'{' && *lpsz != 0 && SUCCEEDED(CLSIDFromProgID(lpsz, &g))) {
    *pclsid = g;
    return S_OK;
  }
  *pclsid = CLSID_NULL;
  // Failure clears the output, whereas IIDFromString leaves it untouched when the text is
  // malformed.
  return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  GUID g;
  if (!ParseBraced(lpsz, g)) return E_INVALIDARG;
  *lpiid = g;
  return S_OK;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (pguid == nullptr) return E_INVALIDARG;
  static std::mutex m;
  static std::random_device rd;
  uint8_t b[16];
  {
    // The random source is shared by all threads and random_device promises no thread safety, so
    // the draws are locked.
    std::lock_guard<std::mutex> lock(m);
    for (int i = 0; i < 16; i += 4) {
      uint32_t r = rd();
      std::memcpy(b + i, &r, 4);
    }
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // variant 1
  // The bytes are joined with the highest first, whatever the machine's byte order, so the version
  // digit 4 opens the third group of the text form.
  pguid->Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  pguid->Data2 = uint16_t(b[4] << 8 | b[5]);
  pguid->Data3 = uint16_t(b[6] << 8 | b[7]);
  std::memcpy(pguid->Data4, b + 8, 8);
  return S_OK;
}
