// Character set conversion, case mapping and case-insensitive comparison.
// The ANSI code page is UTF-8 here.
#include <windows.h>

#include <cstring>
#include <cwctype>

#include "text.h"

namespace oxrt {

namespace {
constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i.
wchar_t DecodeOne(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra;
  uint32_t cp;
  // The lead byte gives the number of bytes to follow and the top bits. E2 82 AC starts with extra
  // 2 and cp 0x2, which grows to 0x82 and then to 0x20AC, the euro sign.
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so the next call starts on it: E2 41 decodes to U+FFFD
    // and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Smallest code point that needs each number of following bytes. Anything below it is an
  // overlong form, such as C0 80 for zero, and is replaced like surrogates and values above
  // 0x10FFFF.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  // One wchar_t has to hold any code point, so this relies on a 32-bit wchar_t.
  return wchar_t(cp);
}

// Appends the shortest UTF-8 form. Surrogates and values above 0x10FFFF have none and go out as
// U+FFFD, the bytes EF BF BD.
void EncodeOne(uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  // Each decoded character uses up at least one byte, so the byte count is enough room and the
  // string does not grow again.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += DecodeOne(s, i);
  return out;
}

std::string WideToUtf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t c : s) EncodeOne(uint32_t(c), out);
  return out;
}

std::u16string WideToUtf16(std::wstring_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    uint32_t c = uint32_t(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // For 0x1F600 this leaves 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits,
      // 0x200, give 0xDE00.
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else if (c > 0x10FFFF) {
      out += char16_t(kReplacement);
    } else {
      // A lone surrogate is stored as it is here, although Utf16ToWide turns it into U+FFFD on the
      // way back.
      out += char16_t(c);
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Reverses WideToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The
      // extra ++i skips the second half of the pair.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out += wchar_t(c);
  }
  return out;
}

// towlower/towupper follow the C library's locale; the runtime never calls
// setlocale, so map the ranges that matter by hand when the C locale is active.
wchar_t ToLower(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return wchar_t(c + 32);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return wchar_t(c + 32);  // Greek
  if (c >= 0x410 && c <= 0x42F) return wchar_t(c + 32);                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return wchar_t(c + 80);
  // Here capital and small letter are neighbours, but which of them is even changes along the way.
  // Capitals are even below 0x139 and from 0x14A to 0x178, and odd in between and from 0x179:
  // 0x160 becomes 0x161, and 0x141 becomes 0x142. The excluded characters have no such neighbour.
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    bool evenUpper = (c < 0x139) || (c >= 0x14A && c < 0x179);
    if (evenUpper ? (c % 2 == 0) : (c % 2 == 1)) return wchar_t(c + 1);
    return c;
  }
  if (c == 0x178) return 0xFF;
  // Whatever the ranges leave over depends on the calling thread's locale, which _wsetlocale can
  // change.
  wint_t r = std::towlower(wint_t(c));
  return wchar_t(r);
}

wchar_t ToUpper(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  // 0xF7 is the division sign. 0xFF stays out of the range because its capital is 0x178, not 0xDF.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return wchar_t(c - 32);
  if (c == 0xFF) return 0x178;
  // 0x3C2 is the final sigma; subtracting 32 would give 0x3A2, which is not a letter.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return wchar_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return wchar_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return wchar_t(c - 80);
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool evenUpper = (c < 0x139) || (c >= 0x14A && c < 0x179);
    // The parity test of ToLower turned round: 0x161 becomes 0x160, and 0x142 becomes 0x141.
    if (evenUpper ? (c % 2 == 1) : (c % 2 == 0)) return wchar_t(c - 1);
    return c;
  }
  wint_t r = std::towupper(wint_t(c));
  return wchar_t(r);
}

}  // namespace oxrt

using oxrt::ToLower;

namespace {
bool IsUtf8Page(UINT cp) { return cp == CP_ACP || cp == CP_UTF8 || cp == 1 /*CP_OEMCP*/ || cp == 3 /*CP_THREAD_ACP*/; }

// Code page 1252's characters for the bytes 0x80 to 0x9F; the five it leaves
// undefined keep their byte's code, as Windows maps them.
constexpr wchar_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte of a character in code page 1252, -1 where it has none.
int Cp1252Byte(wchar_t c) {
  // In these ranges page 1252 and Unicode agree. The unsigned casts keep a negative wchar_t from
  // passing as a small value; it ends up as -1.
  if (unsigned(c) < 0x80 || (unsigned(c) >= 0xA0 && unsigned(c) < 0x100)) return int(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}
}  // namespace

// Converts the whole text before looking at the output size, so a buffer that is too small is not
// written at all. A cchWideChar of 0 asks for the needed size. Failures return 0 and set the last
// error.
int MultiByteToWideChar(UINT CodePage, DWORD /*dwFlags*/, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsUtf8Page(CodePage) && CodePage != 20127 /*US-ASCII*/ && CodePage != 1252 && CodePage != 28591) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means null-terminated text, and the + 1 carries the terminator into the
  // output and the count: "abc" gives 4. With an explicit length no terminator is added.
  size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  std::string_view in(lpMultiByteStr, n);
  std::wstring w;
  if (IsUtf8Page(CodePage) || CodePage == 20127) {
    w = oxrt::Utf8ToWide(in);
  } else {  // Latin-1: each byte is its own code point; 1252 differs from 0x80 to 0x9F
    w.reserve(n);
    for (char c : in) {
      const auto byte = static_cast<unsigned char>(c);
      w += CodePage == 1252 && byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : wchar_t(byte);
    }
  }
  if (cchWideChar == 0) return int(w.size());
  if (w.size() > size_t(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(lpWideCharStr, w.data(), w.size());
  return int(w.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD /*dwFlags*/, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
      (lpMultiByteStr == nullptr && cbMultiByte != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : size_t(cchWideChar);
  std::wstring_view in(lpWideCharStr, n);
  std::string s;
  // Characters replaced by U+FFFD on this path do not set lpUsedDefaultChar.
  if (IsUtf8Page(CodePage)) {
    s = oxrt::WideToUtf8(in);
  } else if (CodePage == 20127 || CodePage == 1252 || CodePage == 28591) {
    unsigned limit = CodePage == 20127 ? 0x80 : 0x100;
    char def = lpDefaultChar ? *lpDefaultChar : '?';
    for (wchar_t c : in) {
      // -1 marks a character the page lacks. 0x20AC is byte 0x80 in page 1252, but becomes the
      // default character in 28591 and in US-ASCII.
      const int byte = CodePage == 1252 ? Cp1252Byte(c) : unsigned(c) < limit ? int(c) : -1;
      if (byte >= 0) {
        s += char(byte);
      } else {
        s += def;
        if (lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
      }
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0) return int(s.size());
  if (s.size() > size_t(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, s.data(), s.size());
  return int(s.size());
}

LPWSTR CharLowerW(LPWSTR lpsz) {
  if (lpsz == nullptr) return lpsz;
  // A pointer value that fits in 16 bits is itself one character, not an address. It has to be
  // caught before the loop dereferences it, and the result comes back the same way.
  if (IS_INTRESOURCE(lpsz)) return reinterpret_cast<LPWSTR>(ULONG_PTR(oxrt::ToLower(wchar_t(ULONG_PTR(lpsz)))));
  // Works in place, since the mapping gives exactly one character for each.
  for (wchar_t* p = lpsz; *p; ++p) *p = oxrt::ToLower(*p);
  return lpsz;
}

LPWSTR CharUpperW(LPWSTR lpsz) {
  if (lpsz == nullptr) return lpsz;
  if (IS_INTRESOURCE(lpsz)) return reinterpret_cast<LPWSTR>(ULONG_PTR(oxrt::ToUpper(wchar_t(ULONG_PTR(lpsz)))));
  for (wchar_t* p = lpsz; *p; ++p) *p = oxrt::ToUpper(*p);
  return lpsz;
}

// Null sorts before any string and equals another null. The order is that of the lowercase
// characters, so '_' (0x5F) comes before 'Z', which is compared as 0x7A.
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (size_t i = 0; i < n; ++i) {
    wchar_t ca = ToLower(a[i]);
    wchar_t cb = ToLower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) { return _wcsnicmp(a, b, SIZE_MAX); }

// Folds only ASCII letters: UTF-8 bytes from 0x80 up are compared as they are, so accented letters
// differing in case are unequal. Unsigned bytes make them sort after ASCII.
int _strnicmp(const char* a, const char* b, size_t n) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int _stricmp(const char* a, const char* b) { return _strnicmp(a, b, SIZE_MAX); }

int lstrlenW(LPCWSTR s) { return s ? int(std::wcslen(s)) : 0; }

// Null counts as an empty string here, whereas _wcsicmp puts null before the empty string.
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  int r = _wcsicmp(a ? a : L"", b ? b : L"");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
