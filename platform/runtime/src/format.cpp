// printf-style formatting with the platform's conventions for wide strings.
#include <atlstr.h>

#include <cstdio>
#include <cstring>

#include "text.h"

namespace oxrt {
// Formats printf-style text for wide and narrow output with one template. FormatV copies plain
// text, parses each specification into a Conversion and hands it to FormatOne, which fetches the
// argument and appends the result. Numbers go to the C library through a rebuilt specification;
// text, characters and pointers are converted and padded here. Arguments are fetched strictly in
// format order, so each fetch has to match the type the caller passed, or the later ones go
// astray. Narrow strings are taken and produced as UTF-8.
std::wstring WidenUtf8(const char* s, size_t n) { return Utf8ToWide(std::string_view(s, n)); }
std::string NarrowToUtf8(const wchar_t* s, size_t n) { return WideToUtf8(std::wstring_view(s, n)); }

namespace {
// For integers this picks the size of the argument, for text and characters whether it is wide or
// narrow. Long integers are read like plain ones.
enum class Len { None, Short, Char, Long, LongLong, Size, LongDouble, Wide };

// -1 means not given, which differs from 0: "%.0f" prints no decimals, "%f" the default number.
struct Conversion {
  std::string flags;
  int width = -1;
  int precision = -1;
  Len len = Len::None;
  char conv = 0;
};

// The width counts units of Char, so bytes in narrow output. It is a minimum, and a longer body is
// never cut.
template <class Char>
std::basic_string<Char> Pad(std::basic_string<Char> body, const Conversion& s) {
  if (s.width > 0 && body.size() < size_t(s.width)) {
    size_t n = size_t(s.width) - body.size();
    if (s.flags.find('-') != std::string::npos)
      body.append(n, Char(' '));
    else
      body.insert(0, n, Char(' '));
  }
  return body;
}

// The last named parameter is a pointer: va_start after a promoted type (char) is undefined.
std::string NarrowNumber(const Conversion& s, char conv, const char* length, ...) {
  // Writes the specification anew: flag '-', width 8, precision 2 and 'f' give "%-8.2f". length
  // has to fit the type of the one argument that follows it.
  std::string fmt = "%" + s.flags;
  if (s.width >= 0) fmt += std::to_string(s.width);
  if (s.precision >= 0) fmt += "." + std::to_string(s.precision);
  fmt += length;
  fmt += conv;
  va_list ap;
  va_start(ap, length);
  char buf[512];
  // vsnprintf uses up its list, so the second pass for long results needs a copy taken beforehand.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
  std::string out;
  if (n >= 0 && size_t(n) < sizeof buf) {
    out.assign(buf, size_t(n));
  } else if (n >= 0) {
    // A result such as a large %f value may not fit buf; n then tells the exact length. One extra
    // place takes the terminator and is removed afterwards.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt.c_str(), ap2);
    out.resize(size_t(n));
  }
  va_end(ap2);
  va_end(ap);
  return out;
}

// Formats one conversion; wide says whether %s means wide text.
template <class Char>
bool FormatOne(const Conversion& s, bool wideDefault, va_list& ap, std::basic_string<Char>& out) {
  // The cast keeps a byte above 127 from turning negative before it is widened.
  auto widen = [](const std::string& t) {
    std::basic_string<Char> r;
    for (char c : t) r += Char(static_cast<unsigned char>(c));
    return r;
  };
  switch (s.conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      bool sign = s.conv == 'd' || s.conv == 'i';
      std::string t;
      if (s.len == Len::LongLong) {
        long long v = va_arg(ap, long long);
        t = NarrowNumber(s, s.conv, "ll", v);
      } else if (s.len == Len::Size) {
        size_t v = va_arg(ap, size_t);
        t = NarrowNumber(s, s.conv, "z", v);
      } else {
        int v = va_arg(ap, int);  // long is 32-bit on the platform
        // Small types arrive promoted to int and are cut back here: 40000 prints as -25536 with
        // %hd and as 40000 with %hu.
        if (s.len == Len::Short) v = sign ? int(short(v)) : int(static_cast<unsigned short>(v));
        if (s.len == Len::Char) v = sign ? int(static_cast<signed char>(v)) : int(static_cast<unsigned char>(v));
        t = NarrowNumber(s, s.conv, "", v);
      }
      out += widen(t);
      return true;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      std::string t;
      if (s.len == Len::LongDouble) {
        long double v = va_arg(ap, long double);
        t = NarrowNumber(s, s.conv, "L", v);
      } else {
        double v = va_arg(ap, double);
        t = NarrowNumber(s, s.conv, "", v);
      }
      out += widen(t);
      return true;
    }
    case 'p': {
      void* v = va_arg(ap, void*);
      char buf[32];
      // Prints 16 upper-case digits without a prefix: 0x1A2B becomes 0000000000001A2B.
      std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
      out += Pad(widen(buf), s);
      return true;
    }
    case 'c':
    case 'C': {
      // An l or w prefix forces a wide argument and h a narrow one. Otherwise the lower-case
      // letter follows wideDefault and the capital means the opposite, so %C in a narrow format
      // takes a wide character. Strings follow the same rule below.
      bool wideArg =
          s.len == Len::Long || s.len == Len::Wide || (s.len != Len::Short && ((s.conv == 'c') == wideDefault));
      int v = va_arg(ap, int);
      std::basic_string<Char> body;
      if (wideArg || sizeof(Char) == 1) {
        if constexpr (sizeof(Char) == 1) {
          if (wideArg)
            body = WideToUtf8(std::wstring(1, wchar_t(v)));
          else
            body = std::string(1, char(v));
        } else {
          body = std::basic_string<Char>(1, Char(v));
        }
      } else {
        body = std::basic_string<Char>(1, Char(static_cast<unsigned char>(v)));
      }
      out += Pad(body, s);
      return true;
    }
    case 's':
    case 'S': {
      bool wideArg =
          s.len == Len::Long || s.len == Len::Wide || (s.len != Len::Short && ((s.conv == 's') == wideDefault));
      std::basic_string<Char> body;
      if (wideArg) {
        const wchar_t* w = va_arg(ap, const wchar_t*);
        std::wstring text = w ? std::wstring(w) : std::wstring(L"(null)");
        // The precision also cuts the replacement text: a null pointer with "%.3s" prints "(nu".
        if (s.precision >= 0 && text.size() > size_t(s.precision)) text.resize(size_t(s.precision));
        if constexpr (sizeof(Char) == 1)
          body = WideToUtf8(text);
        else
          body = text;
      } else {
        const char* n = va_arg(ap, const char*);
        std::string text = n ? std::string(n) : std::string("(null)");
        if constexpr (sizeof(Char) == 1) {
          if (s.precision >= 0 && text.size() > size_t(s.precision)) text.resize(size_t(s.precision));
          body = text;
        } else {
          // Converted before it is cut, so that the precision counts wide characters and not UTF-8
          // bytes.
          std::wstring w = Utf8ToWide(text);
          if (s.precision >= 0 && w.size() > size_t(s.precision)) w.resize(size_t(s.precision));
          body = w;
        }
      }
      out += Pad(body, s);
      return true;
    }
    // The argument still has to be fetched so that the ones after it stay in step.
    case 'n':
      (void)va_arg(ap, void*);  // never written through
      return true;
    // No argument has been fetched at this point; false makes FormatV print the specification as
    // text.
    default: return false;
  }
}

template <class Char>
std::basic_string<Char> FormatV(const Char* format, va_list args, bool wideDefault) {
  std::basic_string<Char> out;
  if (format == nullptr) return out;
  va_list ap;
  // Works on a copy, so the caller's list does not move.
  va_copy(ap, args);
  for (const Char* p = format; *p; ++p) {
    if (*p != Char('%')) {
      out += *p;
      continue;
    }
    const Char* start = p++;
    if (*p == Char('%')) {
      out += Char('%');
      continue;
    }
    Conversion s;
    while (*p == Char('-') || *p == Char('+') || *p == Char(' ') || *p == Char('#') || *p == Char('0'))
      s.flags += char(*p++);
    if (*p == Char('*')) {
      s.width = va_arg(ap, int);
      // A negative width from '*' means left-aligned: -8 becomes the flag '-' and width 8.
      if (s.width < 0) {
        s.flags += '-';
        s.width = -s.width;
      }
      ++p;
    } else {
      while (*p >= Char('0') && *p <= Char('9')) s.width = (s.width < 0 ? 0 : s.width * 10) + int(*p++ - Char('0'));
    }
    if (*p == Char('.')) {
      ++p;
      // A dot without digits means precision 0. A negative value from '*' stays negative and so
      // counts as not given.
      s.precision = 0;
      if (*p == Char('*')) {
        s.precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= Char('0') && *p <= Char('9')) s.precision = s.precision * 10 + int(*p++ - Char('0'));
      }
    }
    if (*p == Char('h')) {
      ++p;
      s.len = Len::Short;
      if (*p == Char('h')) {
        ++p;
        s.len = Len::Char;
      }
    } else if (*p == Char('l')) {
      ++p;
      s.len = Len::Long;
      if (*p == Char('l')) {
        ++p;
        s.len = Len::LongLong;
      }
    } else if (*p == Char('w')) {
      ++p;
      s.len = Len::Wide;
    } else if (*p == Char('L')) {
      ++p;
      s.len = Len::LongDouble;
    } else if (*p == Char('z') || *p == Char('j') || *p == Char('t')) {
      ++p;
      s.len = Len::Size;
    } else if (*p == Char('I')) {
      ++p;
      if (p[0] == Char('6') && p[1] == Char('4')) {
        p += 2;
        s.len = Len::LongLong;
      } else if (p[0] == Char('3') && p[1] == Char('2')) {
        p += 2;
        s.len = Len::None;
      } else {
        s.len = Len::Size;
      }
    }
    s.conv = char(*p);
    if (*p == 0 || !FormatOne<Char>(s, wideDefault, ap, out)) {
      // Not a conversion: keep the text as written.
      for (const Char* q = start; q <= p && *q; ++q) out += *q;
      // The format ended inside a specification; going on would step past its terminator.
      if (*p == 0) break;
    }
  }
  va_end(ap);
  return out;
}
}  // namespace

std::wstring FormatWideV(const wchar_t* format, va_list args) { return FormatV<wchar_t>(format, args, true); }
std::string FormatNarrowV(const char* format, va_list args) { return FormatV<char>(format, args, false); }
}  // namespace oxrt
