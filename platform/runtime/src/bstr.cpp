// BSTR allocation: a 32-bit byte length sits just before the characters,
// and a terminating zero follows them.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kHeader = sizeof(uint64_t);  // keeps the text 8-byte aligned

BSTR AllocBytes(const void* src, size_t bytes) {
  // Keeps the length within its 32-bit field and the sum in the malloc call from overflowing.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto* text = block + kHeader;
  uint32_t len = uint32_t(bytes);
  // The length fills the last four bytes of the eight-byte header; the first four are padding.
  std::memcpy(text - sizeof(uint32_t), &len, sizeof len);
  if (src)
    std::memcpy(text, src, bytes);
  else
    std::memset(text, 0, bytes);
  std::memset(text + bytes, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(text);
}
}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBytes(psz, wcslen(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) { return AllocBytes(pch, size_t(cch) * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - kHeader);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t), sizeof len);
  return len;
}

// Rounds down, so a trailing part of a character from SysAllocStringByteLen is not counted.
UINT SysStringLen(BSTR bstr) { return UINT(SysStringByteLen(bstr) / sizeof(OLECHAR)); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR n = SysAllocStringLen(psz, len);
  if (!n) return FALSE;
  // Freed only after the copy, so psz may point into the old string; if allocation fails, the old
  // string stays untouched.
  SysFreeString(*pbstr);
  *pbstr = n;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  if (!psz) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(pbstr, psz, UINT(wcslen(psz)));
}

// Asking for zero bytes still yields a block of its own, so null means only that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
// A size of 0 shrinks the block to one byte instead of freeing it; CoTaskMemFree is still due.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }
