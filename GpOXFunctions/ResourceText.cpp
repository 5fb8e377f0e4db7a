/*
 * Reads string resources with LoadStringW, either whole through a growing buffer or cut to a
 * caller's size.
 */
#include "ResourceText.h"

#include <vector>

namespace oxgp {

CString LoadWholeString(UINT id) {
  const HINSTANCE hInstance = _pAtlModule->GetResourceInstance();
  // Start at 256 characters and grow by 256 until the text fits.
  for (int size = 256;; size += 256) {
    std::vector<wchar_t> buffer(size_t(size), L'\0');
    const int n = LoadStringW(hInstance, id, buffer.data(), size);
    if (n <= 0) return CString();
    // LoadStringW returns size - 1 for a cut text, so a 255-character text takes a second pass
    // with 512.
    if (n < size - 1) return CString(buffer.data(), n);
  }
}

BSTR LoadLimitedString(UINT id, int bufferChars) {
  std::vector<wchar_t> buffer(size_t(bufferChars), L'\0');
  const int n = LoadStringW(_pAtlModule->GetResourceInstance(), id, buffer.data(), bufferChars);
  if (n <= 0) return nullptr;
  return SysAllocStringLen(buffer.data(), UINT(n));
}

}  // namespace oxgp
