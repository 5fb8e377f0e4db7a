// UTF-8 text of wide strings and back, through the runtime's code page
// conversions: the one codec every library and program shares (bad input
// becomes U+FFFD the same way everywhere).
#pragma once

#include "oxrt/win32.h"

#include <climits>
#include <string>
#include <string_view>

namespace oxrt {

inline std::string ToUtf8(std::wstring_view w) {
  if (w.empty() || w.size() > size_t(INT_MAX)) return {};
  const int units = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), units, s.data(), n, nullptr, nullptr);
  return s;
}

inline std::wstring FromUtf8(std::string_view s) {
  if (s.empty() || s.size() > size_t(INT_MAX)) return {};
  const int bytes = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), bytes, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), bytes, w.data(), n);
  return w;
}

// How many bytes of UTF-8 text, at most `bytes`, end between two characters:
// where a text cut to that many bytes keeps whole characters only.
inline size_t Utf8WholeCharacters(std::string_view s, size_t bytes) {
  if (bytes >= s.size()) return s.size();
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return bytes;
}

// A null pointer is an empty text.
inline std::string ToUtf8(const wchar_t* w) { return w ? ToUtf8(std::wstring_view(w)) : std::string(); }
inline std::wstring FromUtf8(const char* s) { return s ? FromUtf8(std::string_view(s)) : std::wstring(); }

}  // namespace oxrt
