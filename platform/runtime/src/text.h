// Text helpers shared by the runtime's sources: UTF-8, UTF-16 and wide text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace oxrt {
// Decodes UTF-8; malformed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// Persisted texts are 16-bit units; characters above U+FFFF become surrogate pairs.
std::u16string WideToUtf16(std::wstring_view s);
std::wstring Utf16ToWide(std::u16string_view s);
inline std::wstring_view View(BSTR b) { return b ? std::wstring_view(b, SysStringLen(b)) : std::wstring_view(); }
// Simple case mapping of one character (the locale-independent one).
wchar_t ToLower(wchar_t c);
wchar_t ToUpper(wchar_t c);
}  // namespace oxrt
