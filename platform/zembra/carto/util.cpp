// Helpers shared by the veskCarto classes: text, JSON, colours, errors.
#include <cmath>
#include <cstdio>

#include "cartoimpl.h"

namespace vcarto {

// Converts text between UTF-16 or wide strings and UTF-8, writes JSON values, copies and paints
// colours, passes on COM errors and unpacks bitmap files. The colour helpers build on ColorValue
// and ColorIsNull, which accept a null pointer, so a missing colour acts as opaque black when
// painted. The functions share no state, apart from the thread's COM error object that the two
// error helpers set.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call only counts. The length is passed explicitly, so embedded nulls survive and no
  // terminator is counted in the result.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  // Failed conversions come back as an empty string, the same as empty input.
  if (n <= 0) return {};
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and be escaped as a control
    // character; unsigned, it passes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // Ten significant digits hide binary noise: 0.1 + 0.2 is written as 0.3.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

LONG ColorValue(IColor* c) {
  LONG v = 0;
  if (c) c->get_RGB(&v);
  return v;
}

// True only for a colour object that says it is null; a missing object gives false.
bool ColorIsNull(IColor* c) {
  VARIANT_BOOL n = VARIANT_FALSE;
  if (c) c->get_NullColor(&n);
  return n != VARIANT_FALSE;
}

HRESULT NewRgbColor(LONG rgb, IColor** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CComPtr<IColor> c;
  HRESULT hr = c.CoCreateInstance(CLSID_RgbColor);
  if (FAILED(hr)) return hr;
  hr = c->put_RGB(rgb);
  if (FAILED(hr)) return hr;
  *out = c.Detach();
  return S_OK;
}

// Cloning comes first because it keeps the colour's own class. If that fails, a plain RGB colour
// is built with the same value, transparency and null flag. The result is null for null input or
// when no colour can be created.
CComPtr<IColor> CopyColor(IColor* c) {
  CComPtr<IColor> copy;
  if (!c) return copy;
  CComQIPtr<IClone> cl(c);
  CComPtr<IClone> dup;
  if (cl && SUCCEEDED(cl->Clone(&dup)) && dup) {
    dup->QueryInterface(IID_IColor, reinterpret_cast<void**>(&copy));
    if (copy) return copy;
  }
  if (FAILED(NewRgbColor(ColorValue(c), &copy))) return copy;
  BYTE t = 0;
  c->get_Transparency(&t);
  copy->put_Transparency(t);
  copy->put_NullColor(ColorIsNull(c) ? VARIANT_TRUE : VARIANT_FALSE);
  return copy;
}

std::string ColorJson(IColor* c) {
  if (!c) return "null";
  if (ColorIsNull(c)) return "\"none\"";
  // Written the way people read colours: "#rrggbb".
  LONG v = ColorValue(c);
  char buf[16];
  // Red is the lowest byte, so the value 0x0000FF is written "#ff0000".
  std::snprintf(buf, sizeof buf, "\"#%02x%02x%02x\"", unsigned(v & 0xFF), unsigned((v >> 8) & 0xFF),
                unsigned((v >> 16) & 0xFF));
  return buf;
}

void SetSourceColor(cairo_t* cr, IColor* c) {
  LONG v = ColorValue(c);
  BYTE t = 0;
  if (c) c->get_Transparency(&t);
  // Transparency runs opposite to alpha: 0 is opaque, 255 invisible, and 51 gives an alpha of 0.8.
  cairo_set_source_rgba(cr, (v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, 1.0 - t / 255.0);
}

HRESULT ReportError(REFCLSID clsid, const std::wstring& text, HRESULT hr) {
  return AtlReportError(clsid, text.c_str(), GUID_NULL, hr);
}

HRESULT ReportReadError(REFCLSID clsid, const std::wstring& text, HRESULT hr) {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    // GetErrorInfo also clears the thread's error, so it is put back for the caller. The more
    // exact message from below then wins over text.
    SetErrorInfo(0, info);
    return hr;
  }
  return ReportError(clsid, text, hr);
}

}  // namespace vcarto

namespace vcarto {

namespace {
// Assembles a little-endian value byte by byte, so p needs no alignment; the casts keep the top
// byte's shift out of signed arithmetic.
uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

// Uncompressed .bmp files of 1, 4, 8, 24 or 32 bits a pixel.
bool DecodeBitmap(const OxBitmapInfo& info, std::vector<uint32_t>* pixels) {
  const unsigned char* p = info.bmp;
  // The shortest valid file is a 14-byte file header and a 12-byte bitmap header.
  if (!p || info.size < 26) return false;
  uint32_t offset = U32(p + 10), header = U32(p + 14);
  if (header >= 40 && info.size >= 34 && U32(p + 30) != 0) return false;  // compressed
  // A negative height marks rows stored from the top down.
  const int w = info.width, h = info.height < 0 ? -info.height : info.height;
  const bool bottomUp = info.height > 0;
  const int bpp = info.bitCount;
  if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) return false;
  // Rows are padded to 4 bytes: 10 pixels of 24 bits make 240 bits, which rounds up to 32 bytes.
  const size_t stride = ((size_t(w) * size_t(bpp) + 31) / 32) * 4;
  if (size_t(offset) + stride * size_t(h) > info.size) return false;
  const unsigned char* palette = p + 14 + header;
  // The old 12-byte header goes with 3-byte palette entries; later ones have a fourth, unused
  // byte.
  const size_t entry = header == 12 ? 3 : 4;
  const size_t colours = (size_t(offset) - 14 - header) / entry;
  pixels->assign(size_t(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    // Output runs from the top, so a bottom-up file is read from its last row: with h 5, y 0 takes
    // row 4.
    const unsigned char* row = p + offset + stride * size_t(bottomUp ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      uint32_t b = 0, g = 0, r = 0;
      if (bpp >= 24) {
        const unsigned char* q = row + size_t(x) * size_t(bpp / 8);
        // Stored blue first. The fourth byte of a 32-bit pixel is ignored and the output is
        // opaque.
        b = q[0];
        g = q[1];
        r = q[2];
      } else {
        size_t bit = size_t(x) * size_t(bpp);
        // The leftmost pixel sits in the highest bits. At 4 bits, x 3 starts at bit 12: byte 1,
        // shift 8 - 4 - 4 = 0, mask 15, the low half.
        unsigned v = unsigned(row[bit / 8] >> (8 - bpp - int(bit % 8))) & ((1u << bpp) - 1);
        // An index past the palette rejects the image, with pixels possibly part filled.
        if (v >= colours) return false;
        const unsigned char* q = palette + v * entry;
        b = q[0];
        g = q[1];
        r = q[2];
      }
      (*pixels)[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return true;
}

// COM guarantees a stable pointer per object only for IUnknown, so other interface pointers cannot
// be compared directly. Two nulls do not count as the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ua, ub;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua && ua == ub;
}

}  // namespace vcarto
