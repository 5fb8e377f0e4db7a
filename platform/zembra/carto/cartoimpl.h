// Shared declarations of the veskCarto classes.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <cairo.h>
#include <olectl.h>
#include <oxrt/resources.h>
#include <oxrt/streamio.h>

#include <zembra/carto.h>
#include <zembra/common.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "resource.h"

class CoDisplay;

namespace vcarto {

// The display works at a fixed resolution.
constexpr double kDotsPerInch = 96.0;
constexpr double kPixelsPerPoint = kDotsPerInch / 72.0;

template <class T>
inline HRESULT CopyOut(T* p, T** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = p;
  if (p) p->AddRef();
  return S_OK;
}

inline HRESULT CopyOut(const std::wstring& s, BSTR* pb) {
  if (pb == nullptr) return E_POINTER;
  *pb = SysAllocStringLen(s.data(), UINT(s.size()));
  return *pb ? S_OK : E_OUTOFMEMORY;
}

template <class T>
inline HRESULT ValueOut(const std::type_identity_t<T>& v, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = v;
  return S_OK;
}

inline std::wstring FromBSTR(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// The size a persisted object needs: what a save into memory writes.
template <class SaveInto>
HRESULT SizeBySaving(ULARGE_INTEGER* pcbSize, SaveInto save) {
  if (pcbSize == nullptr) return E_POINTER;
  CComPtr<IStream> s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (SUCCEEDED(hr)) hr = save(s.p);
  if (FAILED(hr)) return hr;
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  pcbSize->QuadPart = st.cbSize.QuadPart;
  return S_OK;
}

std::string Utf8(const std::wstring& w);
std::wstring Wide(const std::string& s);

// JSON text pieces.
std::string JsonString(const std::string& utf8);
std::string JsonNumber(double v);

// Colours: 0x00BBGGRR values, read from any IColor (black when null).
LONG ColorValue(IColor* c);
bool ColorIsNull(IColor* c);
HRESULT NewRgbColor(LONG rgb, IColor** out);
// A copy of a colour object (keeps null-ness and transparency), or null.
CComPtr<IColor> CopyColor(IColor* c);
std::string ColorJson(IColor* c);
void SetSourceColor(cairo_t* cr, IColor* c);

// A geometry in device pixels (y down): its kind and its parts' vertices.
struct DevicePart {
  std::vector<std::pair<double, double>> points;
};
struct DeviceGeometry {
  veskGeometryType type = veskGeometryNull;
  std::vector<DevicePart> parts;
};

// Paints the outline of a polygon or a polyline with a line symbol, or a
// polygon's inside with a fill symbol (helpers of the symbol classes).
void PathParts(cairo_t* cr, const DeviceGeometry& g, bool close);
void PaintWithSymbol(IUnknown* symbol, cairo_t* cr, const DeviceGeometry& g);
std::string DescribeSymbol(IUnknown* symbol);
double SymbolReach(IUnknown* symbol);

// Displays are named by small handles (hDC) so symbols can reach them.
CoDisplay* DisplayFromHandle(OLE_HANDLE h);
HRESULT DrawOnDisplay(CoDisplay* d, ISymbol* symbol, IGeometry* g);

// Measures text with FreeType on the face fontconfig picks for the font.
struct FontDesc {
  std::wstring name = L"Arial";
  double sizePt = 8.0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};
struct TextMetrics {
  double width = 0;    // advance width, points
  double ascent = 0;   // above the baseline, points
  double descent = 0;  // below the baseline, points (positive)
  std::string file;    // the font file used
};
bool MeasureText(const FontDesc& f, const std::wstring& text, TextMetrics* m);
// Sets cr's font to the same face MeasureText uses.
bool SelectFont(cairo_t* cr, const FontDesc& f);

// Pictures: the bitmap behind a picture handle, decoded to Cairo's 32-bit pixels (top row first).
inline void* BitmapFromHandle(OLE_HANDLE h) { return OxBitmapFromPictureHandle(h); }
bool DecodeBitmap(const OxBitmapInfo& info, std::vector<uint32_t>* pixels);

// Error information with this library's source.
HRESULT ReportError(REFCLSID clsid, const std::wstring& text, HRESULT hr);

// A record that failed to load: the reason the failed read gave (a damaged
// count names its record and count) is kept, `text` said only when it gave
// none. The caller clears the thread's error information before reading.
HRESULT ReportReadError(REFCLSID clsid, const std::wstring& text, HRESULT hr);

// Whether two interface pointers reach the same object (its IUnknown).
bool SameObject(IUnknown* a, IUnknown* b);

// Symbols as the JSON text a display records for them, and back (style files
// keep them so). Pictures of picture fills are not kept.
std::string SaveSymbolText(IUnknown* symbol, std::string* error);
HRESULT LoadSymbolText(const std::string& text, IUnknown** symbol, std::string* error);
struct Json;
HRESULT LoadSymbolJson(const Json& json, IUnknown** symbol, std::string* error);

}  // namespace vcarto

// Symbols of this library answer this interface to the display.
OX_DEFINE_IID(ICartoSymbolImpl, "6A0E3B0C-4F8A-4D8B-9B43-2C1D7E5F9A10");
struct ICartoSymbolImpl : public IUnknown {
  // {"class":...,...} describing the symbol's settings.
  virtual std::string Describe() = 0;
  // Paints g (device pixels). Text symbols paint nothing here.
  virtual void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) = 0;
  // Text symbols: paints text anchored at (x, y) (cr may be null) and gives
  // the device box it covers and its measured size in points. Others: false.
  virtual bool PaintText(cairo_t* cr, double x, double y, const std::wstring& text, double box[4], double* widthPt,
                         double* heightPt) = 0;
  // How far the symbol reaches past the geometry it draws, in points.
  virtual double Reach() = 0;
};

namespace vcarto {

// The most colours a ramp builds (a multi-part ramp's parts together): more
// is a damaged size, not a ramp anyone draws with.
constexpr LONG kMaxRampSize = 1 << 20;

// Streams: little-endian numbers, UTF-8 texts after their byte count, symbols
// as their JSON text (an empty text for none), values as variants.
using oxrt::ReadBytes;
using oxrt::ReadU32;
using oxrt::WriteBytes;
using oxrt::WriteU32;
HRESULT WriteDouble(IStream* s, double v);
HRESULT ReadDouble(IStream* s, double* v);
HRESULT WriteUtf8(IStream* s, const std::string& text);
// A byte count beyond the rest of the stream fails before anything is kept.
HRESULT ReadUtf8(IStream* s, std::string* text);
// Bytes between the stream's position and its end; false when the stream
// cannot tell.
bool Remaining(IStream* s, uint64_t* left);
HRESULT WriteSymbol(IStream* s, IUnknown* symbol);
HRESULT ReadSymbol(IStream* s, IUnknown** symbol);

}  // namespace vcarto
