// Text helpers for the runtime's internal use.
#include "rt_internal.h"

#include "text.h"

#include <cwctype>

namespace oxrt::rt {

// One UTF-8 codec serves the whole runtime (text.h).
std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

std::wstring Widen(std::string_view s) { return Utf8ToWide(s); }

wchar_t Fold(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  return wchar_t(std::towupper(wint_t(c)));
}

std::wstring Fold(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = Fold(c);
  return out;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace oxrt::rt
