// Marker, line, fill and multi-layer symbols: settings, descriptions and painting.
#include "symbols.h"

#include <olectl.h>
#include <oxrt/resources.h>

#include <cstring>

#include "display.h"

using vcarto::JsonNumber;
using vcarto::kPixelsPerPoint;

namespace vcarto {

// Appends to the current path, so the caller clears it first. All parts end up in one path, which
// lets an even-odd fill treat inner rings as holes.
void PathParts(cairo_t* cr, const DeviceGeometry& g, bool close) {
  for (const auto& part : g.parts) {
    // An empty part has no first point to move to.
    if (part.points.empty()) continue;
    cairo_move_to(cr, part.points[0].first, part.points[0].second);
    for (size_t i = 1; i < part.points.size(); ++i) cairo_line_to(cr, part.points[i].first, part.points[i].second);
    if (close) cairo_close_path(cr);
  }
}

// Each symbol paints between a save and a restore, so the dashes, clips and line widths it sets do
// not reach the next one. Paint methods here rely on that and leave such state set. A null or
// foreign symbol paints nothing.
void PaintWithSymbol(IUnknown* symbol, cairo_t* cr, const DeviceGeometry& g) {
  CComQIPtr<ICartoSymbolImpl> impl(symbol);
  if (!impl || !cr) return;
  cairo_save(cr);
  impl->Paint(cr, g);
  cairo_restore(cr);
}

// A missing symbol and one from another library are described differently. SaveSymbolText refuses
// a foreign symbol instead, because this placeholder could not be loaded again.
std::string DescribeSymbol(IUnknown* symbol) {
  if (!symbol) return "null";
  CComQIPtr<ICartoSymbolImpl> impl(symbol);
  if (!impl) return "{\"class\":\"foreign\"}";
  return impl->Describe();
}

// A null or foreign symbol reaches nowhere, in line with PaintWithSymbol, which draws nothing for
// it.
double SymbolReach(IUnknown* symbol) {
  CComQIPtr<ICartoSymbolImpl> impl(symbol);
  return impl ? impl->Reach() : 0.0;
}

HRESULT DrawOnDisplay(CoDisplay* d, ISymbol* symbol, IGeometry* g) { return d->DrawWith(symbol, g); }

}  // namespace vcarto

namespace {

HRESULT CheckNumber(double v, bool allowNegative) {
  // The finite test also catches NaN, which would pass the comparison with zero.
  if (!std::isfinite(v) || (!allowNegative && v < 0)) return E_INVALIDARG;
  return S_OK;
}

// The caller receives a copy, so editing it leaves the symbol unchanged until the colour is put
// back.
HRESULT ColorOut(IColor* mine, IColor** out) {
  if (out == nullptr) return E_POINTER;
  *out = vcarto::CopyColor(mine).Detach();
  return S_OK;
}

// The symbol keeps its own copy, so later edits to the caller's object have no effect on it. Null
// is refused; a colour that should not be drawn is an object with its null flag set.
HRESULT ColorIn(IColor* in, CComPtr<IColor>& mine) {
  if (in == nullptr) return E_POINTER;
  mine = vcarto::CopyColor(in);
  return mine ? S_OK : E_FAIL;
}

// The result is null if the colour cannot be created, and FinalConstruct turns that into a failed
// construction.
CComPtr<IColor> Black() {
  CComPtr<IColor> c;
  vcarto::NewRgbColor(0, &c);
  return c;
}

// Also receives VARIANT_BOOL values: VARIANT_TRUE is -1, and the conversion to bool makes it true.
std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------------------
// SimpleMarkerSymbol

HRESULT CoSimpleMarkerSymbol::FinalConstruct() {
  m_color = Black();
  m_outlineColor = Black();
  return m_color && m_outlineColor ? S_OK : E_FAIL;
}

// A refused value leaves the old size in place, and the other numeric setters behave the same way.
// Zero is allowed.
STDMETHODIMP CoSimpleMarkerSymbol::put_Size(double Size) {
  HRESULT hr = CheckNumber(Size, false);
  if (SUCCEEDED(hr)) m_size = Size;
  return hr;
}
STDMETHODIMP CoSimpleMarkerSymbol::get_Color(IColor** Color) { return ColorOut(m_color, Color); }
STDMETHODIMP CoSimpleMarkerSymbol::put_Color(IColor* Color) { return ColorIn(Color, m_color); }
STDMETHODIMP CoSimpleMarkerSymbol::put_Angle(double Angle) {
  HRESULT hr = CheckNumber(Angle, true);
  if (SUCCEEDED(hr)) m_angle = Angle;
  return hr;
}
STDMETHODIMP CoSimpleMarkerSymbol::put_XOffset(double XOffset) {
  HRESULT hr = CheckNumber(XOffset, true);
  if (SUCCEEDED(hr)) m_xoff = XOffset;
  return hr;
}
STDMETHODIMP CoSimpleMarkerSymbol::put_YOffset(double YOffset) {
  HRESULT hr = CheckNumber(YOffset, true);
  if (SUCCEEDED(hr)) m_yoff = YOffset;
  return hr;
}
STDMETHODIMP CoSimpleMarkerSymbol::put_Style(veskSimpleMarkerStyle Style) {
  // The range test assumes that the styles are consecutive values. Symbol loading uses the same
  // two bounds.
  if (Style < veskSMSCircle || Style > veskSMSDiamond) return E_INVALIDARG;
  m_style = Style;
  return S_OK;
}
STDMETHODIMP CoSimpleMarkerSymbol::put_Outline(VARIANT_BOOL Outline) {
  // Any non-zero input is stored as VARIANT_TRUE, so 1 becomes -1 and comparisons with
  // VARIANT_TRUE hold.
  m_outline = Outline ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP CoSimpleMarkerSymbol::put_OutlineSize(double OutlineSize) {
  HRESULT hr = CheckNumber(OutlineSize, false);
  if (SUCCEEDED(hr)) m_outlineSize = OutlineSize;
  return hr;
}
STDMETHODIMP CoSimpleMarkerSymbol::get_OutlineColor(IColor** OutlineColor) {
  return ColorOut(m_outlineColor, OutlineColor);
}
STDMETHODIMP CoSimpleMarkerSymbol::put_OutlineColor(IColor* OutlineColor) {
  return ColorIn(OutlineColor, m_outlineColor);
}

// Settings are read through the public interface, so any object offering it can be the source.
// Another kind of source gives S_FALSE, a success code, and changes nothing.
STDMETHODIMP CoSimpleMarkerSymbol::Assign(IClone* src) {
  CComQIPtr<ISimpleMarkerSymbol> o(src);
  if (!o) return S_FALSE;
  o->get_Size(&m_size);
  o->get_Angle(&m_angle);
  o->get_XOffset(&m_xoff);
  o->get_YOffset(&m_yoff);
  o->get_Style(&m_style);
  o->get_Outline(&m_outline);
  o->get_OutlineSize(&m_outlineSize);
  CComPtr<IColor> c, oc;
  o->get_Color(&c);
  o->get_OutlineColor(&oc);
  m_color = vcarto::CopyColor(c);
  m_outlineColor = vcarto::CopyColor(oc);
  return S_OK;
}

// The keys are the ones Reader::Symbol looks up in symbolio.cpp. Renaming one on a single side
// would make that setting fall back to its default on load without an error.
std::string CoSimpleMarkerSymbol::Describe() {
  return "{\"class\":\"SimpleMarkerSymbol\",\"style\":" + std::to_string(m_style) + ",\"size\":" + JsonNumber(m_size) +
         ",\"color\":" + vcarto::ColorJson(m_color) + ",\"angle\":" + JsonNumber(m_angle) +
         ",\"xOffset\":" + JsonNumber(m_xoff) + ",\"yOffset\":" + JsonNumber(m_yoff) +
         ",\"outline\":" + Bool(m_outline) + ",\"outlineSize\":" + JsonNumber(m_outlineSize) +
         ",\"outlineColor\":" + vcarto::ColorJson(m_outlineColor) + "}";
}

void CoSimpleMarkerSymbol::Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  // Sizes and offsets are kept in points and turned into pixels only while painting.
  const double s = m_size * kPixelsPerPoint;
  const double r = s / 2;
  for (const auto& part : g.parts) {
    for (const auto& [x, y] : part.points) {
      // Each point gets its own saved state, otherwise the shifts and turns of earlier points
      // would add up.
      cairo_save(cr);
      // Device y grows downwards, so subtracting moves a positive offset up. The shift comes
      // before the rotation, which keeps the offset's direction independent of the angle.
      cairo_translate(cr, x + m_xoff * kPixelsPerPoint, y - m_yoff * kPixelsPerPoint);
      // A positive angle in Cairo turns clockwise on a y-down surface; the minus makes angles run
      // counter-clockwise. 90 degrees becomes -pi/2.
      cairo_rotate(cr, -m_angle * M_PI / 180.0);
      cairo_new_path(cr);
      bool stroked = false;
      switch (m_style) {
        case veskSMSCircle: cairo_arc(cr, 0, 0, r, 0, 2 * M_PI); break;
        case veskSMSSquare: cairo_rectangle(cr, -r, -r, s, s); break;
        case veskSMSDiamond:
          cairo_move_to(cr, 0, -r);
          cairo_line_to(cr, r, 0);
          cairo_line_to(cr, 0, r);
          cairo_line_to(cr, -r, 0);
          cairo_close_path(cr);
          break;
        case veskSMSCross:
          cairo_move_to(cr, -r, 0);
          cairo_line_to(cr, r, 0);
          cairo_move_to(cr, 0, -r);
          cairo_line_to(cr, 0, r);
          stroked = true;
          break;
        case veskSMSX: {
          // Scaling by the square root of one half gives the slanted arms the same length as those
          // of the upright cross: with r = 10, d is about 7.07 and the arm is 10 long.
          double d = r * M_SQRT1_2;
          cairo_move_to(cr, -d, -d);
          cairo_line_to(cr, d, d);
          cairo_move_to(cr, -d, d);
          cairo_line_to(cr, d, -d);
          stroked = true;
          break;
        }
      }
      if (stroked) {
        // Crosses are drawn with strokes an eighth of their size, at least one pixel.
        if (m_outline && !vcarto::ColorIsNull(m_outlineColor)) {
          vcarto::SetSourceColor(cr, m_outlineColor);
          // The outline is a wider stroke laid under the coloured one. With a size of 16 pixels
          // and an outline of 1 pixel, the strokes are 4 and 2 wide, so one pixel shows on each
          // side.
          cairo_set_line_width(cr, std::max(1.0, s / 8) + 2 * m_outlineSize * kPixelsPerPoint);
          // The path must survive this stroke, since the coloured stroke below reuses it.
          cairo_stroke_preserve(cr);
        }
        if (!vcarto::ColorIsNull(m_color)) {
          vcarto::SetSourceColor(cr, m_color);
          cairo_set_line_width(cr, std::max(1.0, s / 8));
          cairo_stroke(cr);
        }
      } else {
        if (!vcarto::ColorIsNull(m_color)) {
          vcarto::SetSourceColor(cr, m_color);
          // The fill comes first and keeps the path, so the outline can follow the same shape and
          // lie on top.
          cairo_fill_preserve(cr);
        }
        if (m_outline && !vcarto::ColorIsNull(m_outlineColor)) {
          vcarto::SetSourceColor(cr, m_outlineColor);
          cairo_set_line_width(cr, std::max(1.0, m_outlineSize * kPixelsPerPoint));
          cairo_stroke(cr);
        }
      }
      // Cairo does not save the path with the graphics state, so a shape left over here, as when
      // both colours are null, would outlive the restore.
      cairo_new_path(cr);
      cairo_restore(cr);
    }
  }
}

// ---------------------------------------------------------------------------
// SimpleLineSymbol

HRESULT CoSimpleLineSymbol::FinalConstruct() {
  m_color = Black();
  return m_color ? S_OK : E_FAIL;
}

STDMETHODIMP CoSimpleLineSymbol::get_Color(IColor** Color) { return ColorOut(m_color, Color); }
STDMETHODIMP CoSimpleLineSymbol::put_Color(IColor* Color) { return ColorIn(Color, m_color); }
STDMETHODIMP CoSimpleLineSymbol::put_Width(double Width) {
  HRESULT hr = CheckNumber(Width, false);
  if (SUCCEEDED(hr)) m_width = Width;
  return hr;
}
STDMETHODIMP CoSimpleLineSymbol::put_Style(veskSimpleLineStyle Style) {
  if (Style < veskSLSSolid || Style > veskSLSInsideFrame) return E_INVALIDARG;
  m_style = Style;
  return S_OK;
}

// Follows the marker's Assign: S_FALSE without changes for a source that is not a simple line, and
// a private copy of the colour.
STDMETHODIMP CoSimpleLineSymbol::Assign(IClone* src) {
  CComQIPtr<ISimpleLineSymbol> o(src);
  if (!o) return S_FALSE;
  o->get_Width(&m_width);
  o->get_Style(&m_style);
  CComPtr<IColor> c;
  o->get_Color(&c);
  m_color = vcarto::CopyColor(c);
  return S_OK;
}

std::string CoSimpleLineSymbol::Describe() {
  return "{\"class\":\"SimpleLineSymbol\",\"style\":" + std::to_string(m_style) + ",\"width\":" + JsonNumber(m_width) +
         ",\"color\":" + vcarto::ColorJson(m_color) + "}";
}

void CoSimpleLineSymbol::Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  // A null style or null colour draws nothing, even though the width below is never less than one
  // pixel.
  if (m_style == veskSLSNull || vcarto::ColorIsNull(m_color)) return;
  // A width of 0 is the thinnest line the device draws.
  double w = std::max(1.0, m_width * kPixelsPerPoint);
  vcarto::SetSourceColor(cr, m_color);
  cairo_set_line_width(cr, w);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Dash lengths grow with the line. A 2-pixel line gets dashes of 8, dots of 2 and gaps of 4
  // pixels.
  const double dash = 4 * w, dot = w, gap = 2 * w;
  switch (m_style) {
    case veskSLSDash: {
      double d[] = {dash, gap};
      cairo_set_dash(cr, d, 2, 0);
      break;
    }
    case veskSLSDot: {
      double d[] = {dot, gap};
      cairo_set_dash(cr, d, 2, 0);
      break;
    }
    case veskSLSDashDot: {
      double d[] = {dash, gap, dot, gap};
      // The count passed to Cairo must equal the array's length, as Cairo has no other way to know
      // it.
      cairo_set_dash(cr, d, 4, 0);
      break;
    }
    case veskSLSDashDotDot: {
      double d[] = {dash, gap, dot, gap, dot, gap};
      cairo_set_dash(cr, d, 6, 0);
      break;
    }
    // Solid and inside-frame lines set no dash pattern.
    default: break;
  }
  bool polygon = g.type == veskGeometryPolygon;
  if (m_style == veskSLSInsideFrame && polygon) {
    // The line lies inside the polygon: twice the width, clipped to the inside.
    cairo_new_path(cr);
    vcarto::PathParts(cr, g, true);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    // The clip keeps the path, because the same outline is stroked next. It stays in force on
    // return and is lifted by the restore in PaintWithSymbol.
    cairo_clip_preserve(cr);
    // A stroke is centred on its path, so half of it falls outside and is clipped away. For a
    // width of 3 pixels, 6 are drawn and the inner 3 remain.
    cairo_set_line_width(cr, 2 * w);
    cairo_stroke(cr);
    return;
  }
  // Points have no line to follow. An inside-frame line on a geometry that is not a polygon passes
  // on from here and is drawn as a plain line.
  if (g.type == veskGeometryPoint || g.type == veskGeometryMultipoint) return;
  cairo_new_path(cr);
  // Only polygons are closed; closing a polyline would add a segment from its end to its start.
  vcarto::PathParts(cr, g, polygon);
  cairo_stroke(cr);
}

// ---------------------------------------------------------------------------
// SimpleFillSymbol

HRESULT CoSimpleFillSymbol::FinalConstruct() {
  // The default fill is a light grey with 210 in each channel, and the outline starts as a newly
  // created simple line symbol. Failing to create either one fails the construction.
  HRESULT hr = vcarto::NewRgbColor(0xD2D2D2, &m_color);
  if (FAILED(hr)) return hr;
  return m_outlineSym.CoCreateInstance(CLSID_SimpleLineSymbol);
}

STDMETHODIMP CoSimpleFillSymbol::put_Style(veskSimpleFillStyle Style) {
  if (Style < veskSFSSolid || Style > veskSFSDiagonalCross) return E_INVALIDARG;
  m_style = Style;
  return S_OK;
}

STDMETHODIMP CoSimpleFillSymbol::Assign(IClone* src) {
  CComQIPtr<ISimpleFillSymbol> o(src);
  if (!o) return S_FALSE;
  o->get_Style(&m_style);
  // Colour and outline go through the shared fill helper; only the style belongs to this class.
  AssignFill(o);
  return S_OK;
}

std::string CoSimpleFillSymbol::Describe() {
  return "{\"class\":\"SimpleFillSymbol\",\"style\":" + std::to_string(m_style) +
         ",\"color\":" + vcarto::ColorJson(m_color) + ",\"outline\":" + OutlineJson() + "}";
}

void CoSimpleFillSymbol::Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  // Hollow style or a null colour skips just the interior. The outline is still painted at the
  // end.
  if (g.type == veskGeometryPolygon && m_style != veskSFSHollow && !vcarto::ColorIsNull(m_color)) {
    cairo_save(cr);
    cairo_new_path(cr);
    vcarto::PathParts(cr, g, true);
    // With the even-odd rule a ring inside another becomes a hole whichever way its points run.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    vcarto::SetSourceColor(cr, m_color);
    if (m_style == veskSFSSolid) {
      cairo_fill(cr);
    } else {
      // Hatching: one-pixel lines 8 pixels apart, clipped to the polygon.
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      // The extent has to be taken before the clip, because cairo_clip consumes the path.
      cairo_path_extents(cr, &x0, &y0, &x1, &y1);
      cairo_clip(cr);
      cairo_set_line_width(cr, 1.0);
      const double step = 8.0;
      // The two cross styles switch on a pair of directions each, and all chosen lines are
      // collected in one path for a single stroke.
      bool horizontal = m_style == veskSFSHorizontal || m_style == veskSFSCross;
      bool vertical = m_style == veskSFSVertical || m_style == veskSFSCross;
      bool forward = m_style == veskSFSForwardDiagonal || m_style == veskSFSDiagonalCross;
      bool backward = m_style == veskSFSBackwardDiagonal || m_style == veskSFSDiagonalCross;
      double span = (x1 - x0) + (y1 - y0);
      if (horizontal) {
        // Lines sit on multiples of 8 in device space, so the hatching of neighbouring polygons
        // lines up, and the half pixel centres a one-pixel line on its row. With y0 = 13 the first
        // line is at 8.5, above the extent, and the clip hides it.
        for (double y = std::floor(y0 / step) * step + 0.5; y <= y1; y += step) {
          cairo_move_to(cr, x0, y);
          cairo_line_to(cr, x1, y);
        }
      }
      if (vertical) {
        for (double x = std::floor(x0 / step) * step + 0.5; x <= x1; x += step) {
          cairo_move_to(cr, x, y0);
          cairo_line_to(cr, x, y1);
        }
      }
      if (forward) {
        // Each line starts on the top edge and runs down to the left at 45 degrees. In an extent
        // 30 wide and 20 high the span is 50, and the line at t = 50 would pass through the lower
        // right corner. The step of 8 is measured along x, so the lines themselves are about 5.7
        // pixels apart.
        for (double t = 0; t <= span + step; t += step) {
          cairo_move_to(cr, x0 + t, y0);
          cairo_line_to(cr, x0 + t - span, y0 + span);
        }
      }
      if (backward) {
        for (double t = 0; t <= span + step; t += step) {
          cairo_move_to(cr, x0 - span + t, y0);
          cairo_line_to(cr, x0 + t, y0 + span);
        }
      }
      cairo_stroke(cr);
    }
    // The clip must be gone before the outline is drawn, or the half of its width outside the
    // polygon would be cut off.
    cairo_restore(cr);
  }
  PaintOutline(cr, g);
}

// ---------------------------------------------------------------------------
// PictureFillSymbol

HRESULT CoPictureFillSymbol::FinalConstruct() {
  HRESULT hr = vcarto::NewRgbColor(0, &m_color);
  if (FAILED(hr)) return hr;
  return m_outlineSym.CoCreateInstance(CLSID_SimpleLineSymbol);
}

STDMETHODIMP CoPictureFillSymbol::put_Angle(double Angle) {
  HRESULT hr = CheckNumber(Angle, true);
  if (SUCCEEDED(hr)) m_angle = Angle;
  return hr;
}
STDMETHODIMP CoPictureFillSymbol::put_XScale(double XScale) {
  // Written as a negated test so that NaN is refused along with zero and negative values. Paint
  // inverts a matrix holding both scales, and a zero scale would have no inverse.
  if (!(XScale > 0) || !std::isfinite(XScale)) return E_INVALIDARG;
  m_xscale = XScale;
  return S_OK;
}
STDMETHODIMP CoPictureFillSymbol::put_YScale(double YScale) {
  if (!(YScale > 0) || !std::isfinite(YScale)) return E_INVALIDARG;
  m_yscale = YScale;
  return S_OK;
}

STDMETHODIMP CoPictureFillSymbol::Assign(IClone* src) {
  CComQIPtr<IPictureFillSymbol> o(src);
  if (!o) return S_FALSE;
  AssignFill(o);
  // The old picture is released first, because taking the address of a CComPtr is meant for an
  // empty pointer and would otherwise lose a reference.
  m_picture.Release();
  o->get_Picture(&m_picture);
  o->get_Angle(&m_angle);
  o->get_XScale(&m_xscale);
  o->get_YScale(&m_yscale);
  return S_OK;
}

namespace {

// The picture's bitmap as a Cairo surface (null when there is none).
cairo_surface_t* PictureSurface(IPictureDisp* disp, int* width, int* height) {
  CComQIPtr<IPicture> pic(disp);
  if (!pic) return nullptr;
  OLE_HANDLE h = 0;
  SHORT type = 0;
  if (FAILED(pic->get_Type(&type)) || type != PICTYPE_BITMAP || FAILED(pic->get_Handle(&h))) return nullptr;
  OxBitmapInfo info{};
  if (!OxGetBitmapInfo(vcarto::BitmapFromHandle(h), &info) || info.width <= 0 || info.height == 0) return nullptr;
  std::vector<uint32_t> px;
  if (!vcarto::DecodeBitmap(info, &px)) return nullptr;
  // A negative height marks a bitmap whose rows run from the top down, so the row count is its
  // absolute value.
  int w = info.width, hgt = info.height < 0 ? -info.height : info.height;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, hgt);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Rows are copied one at a time because Cairo chooses the stride, which need not equal four
  // bytes times the width.
  for (int y = 0; y < hgt; ++y)
    std::memcpy(data + size_t(y) * size_t(stride), &px[size_t(y) * size_t(w)], size_t(w) * 4);
  // The pixels were written behind Cairo's back, so it must be told to drop whatever it had cached
  // for the surface.
  cairo_surface_mark_dirty(s);
  *width = w;
  *height = hgt;
  return s;
}

}  // namespace

// Only the picture's size is described, not its pixels: a bitmap of 32 by 16 gives [32,16]. The
// whole bitmap is decoded to learn that size.
std::string CoPictureFillSymbol::Describe() {
  std::string pic = "null";
  int w = 0, h = 0;
  if (cairo_surface_t* s = PictureSurface(m_picture, &w, &h)) {
    pic = "[" + std::to_string(w) + "," + std::to_string(h) + "]";
    cairo_surface_destroy(s);
  }
  return "{\"class\":\"PictureFillSymbol\",\"picture\":" + pic + ",\"angle\":" + JsonNumber(m_angle) +
         ",\"xScale\":" + JsonNumber(m_xscale) + ",\"yScale\":" + JsonNumber(m_yscale) +
         ",\"color\":" + vcarto::ColorJson(m_color) + ",\"outline\":" + OutlineJson() + "}";
}

void CoPictureFillSymbol::Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  int w = 0, h = 0;
  // The bitmap is decoded on each paint of a polygon. For other geometries, or without a usable
  // picture, only the outline call remains.
  cairo_surface_t* s = g.type == veskGeometryPolygon ? PictureSurface(m_picture, &w, &h) : nullptr;
  if (s) {
    cairo_save(cr);
    cairo_new_path(cr);
    vcarto::PathParts(cr, g, true);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // Tiles start at the lower left corner of the polygon's extent.
    cairo_matrix_init_translate(&m, x0, y1 - h * m_yscale);
    // Each Cairo matrix call puts its step before the earlier ones, so a tile is scaled, then
    // rotated, then moved. The picture's top row is its origin, hence the shift by its scaled
    // height: with 16 rows, a scale of 2 and y1 = 100, the tile starts at 68 and ends at 100.
    cairo_matrix_rotate(&m, -m_angle * M_PI / 180.0);
    cairo_matrix_scale(&m, m_xscale, m_yscale);
    // Cairo expects a pattern matrix that leads from user space to the picture, the reverse of
    // what was built above.
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_fill(cr);
    // The context holds its own references to the pattern, and the pattern to the surface, so both
    // local ones can be dropped before the restore.
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(s);
    cairo_restore(cr);
  }
  PaintOutline(cr, g);
}

// ---------------------------------------------------------------------------
// Multi-layer symbols: the whole's properties read layer 0 and set every layer.

namespace {

// A symbol without layers reports the zero value of the type and succeeds, so callers cannot tell
// it from a real zero.
template <class L, class V, class Get>
HRESULT FirstLayer(const std::vector<CComPtr<L>>& layers, V* out, Get get) {
  if (out == nullptr) return E_POINTER;
  if (layers.empty()) {
    *out = V{};
    return S_OK;
  }
  return get(layers[0].p, out);
}

// The first layer that refuses ends the loop, and the layers before it keep the new value. Without
// layers the call succeeds but the value is stored nowhere.
template <class L, class Set>
HRESULT EveryLayer(const std::vector<CComPtr<L>>& layers, Set set) {
  for (auto& layer : layers) {
    HRESULT hr = set(layer.p);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

STDMETHODIMP CoMultiLayerMarkerSymbol::get_Size(double* Size) {
  return FirstLayer(m_layers, Size, [](IMarkerSymbol* l, double* v) { return l->get_Size(v); });
}
STDMETHODIMP CoMultiLayerMarkerSymbol::put_Size(double Size) {
  return EveryLayer(m_layers, [&](IMarkerSymbol* l) { return l->put_Size(Size); });
}
STDMETHODIMP CoMultiLayerMarkerSymbol::get_Color(IColor** Color) {
  if (Color == nullptr) return E_POINTER;
  *Color = nullptr;
  // The colour comes from the first layer; a symbol without layers succeeds with a null colour,
  // which callers must expect.
  return m_layers.empty() ? S_OK : m_layers[0]->get_Color(Color);
}
STDMETHODIMP CoMultiLayerMarkerSymbol::put_Color(IColor* Color) {
  return EveryLayer(m_layers, [&](IMarkerSymbol* l) { return l->put_Color(Color); });
}
STDMETHODIMP CoMultiLayerMarkerSymbol::get_Angle(double* Angle) {
  return FirstLayer(m_layers, Angle, [](IMarkerSymbol* l, double* v) { return l->get_Angle(v); });
}
STDMETHODIMP CoMultiLayerMarkerSymbol::put_Angle(double Angle) {
  return EveryLayer(m_layers, [&](IMarkerSymbol* l) { return l->put_Angle(Angle); });
}
// Offsets belong to the whole symbol and are not passed to the layers, whose own offsets apply in
// addition when painting.
STDMETHODIMP CoMultiLayerMarkerSymbol::get_XOffset(double* XOffset) { return vcarto::ValueOut(m_xoff, XOffset); }
STDMETHODIMP CoMultiLayerMarkerSymbol::put_XOffset(double XOffset) {
  m_xoff = XOffset;
  return S_OK;
}
STDMETHODIMP CoMultiLayerMarkerSymbol::get_YOffset(double* YOffset) { return vcarto::ValueOut(m_yoff, YOffset); }
STDMETHODIMP CoMultiLayerMarkerSymbol::put_YOffset(double YOffset) {
  m_yoff = YOffset;
  return S_OK;
}

STDMETHODIMP CoMultiLayerMarkerSymbol::Assign(IClone* src) {
  HRESULT hr = MultiLayerBase::Assign(src);
  // S_FALSE from the base means the source did not fit, so the test is against S_OK and not for
  // failure; the offsets then stay as they were.
  if (hr != S_OK) return hr;
  CComQIPtr<IMarkerSymbol> o(src);
  // Clearing first gives zero offsets when the source has no marker interface.
  m_xoff = m_yoff = 0;
  if (o) {
    o->get_XOffset(&m_xoff);
    o->get_YOffset(&m_yoff);
  }
  return S_OK;
}

std::string CoMultiLayerMarkerSymbol::Describe() {
  std::string s = MultiLayerBase::Describe();
  // Zero offsets are left out, and loading starts from zero, so nothing is lost.
  if (m_xoff == 0 && m_yoff == 0) return s;
  // Removes the closing brace of the base text so that the two keys land inside the object; the
  // brace is added again at the end.
  s.pop_back();
  return s + ",\"xOffset\":" + vcarto::JsonNumber(m_xoff) + ",\"yOffset\":" + vcarto::JsonNumber(m_yoff) + "}";
}

void CoMultiLayerMarkerSymbol::Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  if (m_xoff == 0 && m_yoff == 0) return MultiLayerBase::Paint(cr, g);
  // The geometry is shared with the caller, so the shift is made on a copy. With no offset the
  // copy is avoided.
  vcarto::DeviceGeometry moved = g;
  for (auto& part : moved.parts)
    for (auto& [x, y] : part.points) {
      x += m_xoff * kPixelsPerPoint;
      // Subtracted for the same reason as in the simple marker: device y grows downwards.
      y -= m_yoff * kPixelsPerPoint;
    }
  MultiLayerBase::Paint(cr, moved);
}

double CoMultiLayerMarkerSymbol::Reach() {
  // Adds the larger of the two offsets by size, so offsets of 3 and -5 extend the reach by 5. The
  // values are in points, not pixels.
  return MultiLayerBase::Reach() + std::max(std::abs(m_xoff), std::abs(m_yoff));
}

STDMETHODIMP CoMultiLayerLineSymbol::get_Color(IColor** Color) {
  if (Color == nullptr) return E_POINTER;
  *Color = nullptr;
  return m_layers.empty() ? S_OK : m_layers[0]->get_Color(Color);
}
STDMETHODIMP CoMultiLayerLineSymbol::put_Color(IColor* Color) {
  return EveryLayer(m_layers, [&](ILineSymbol* l) { return l->put_Color(Color); });
}
STDMETHODIMP CoMultiLayerLineSymbol::get_Width(double* Width) {
  // The widest layer: how wide the line looks.
  if (Width == nullptr) return E_POINTER;
  // Layers of width 1 and 4 report 4, and a symbol without layers reports 0. Putting that value
  // back would give each layer the width 4, so reading and writing do not mirror each other.
  double w = 0;
  for (auto& l : m_layers) {
    // Reset for each layer, so a getter that fails without writing counts as zero rather than
    // repeating the previous width.
    double lw = 0;
    l->get_Width(&lw);
    w = std::max(w, lw);
  }
  *Width = w;
  return S_OK;
}
STDMETHODIMP CoMultiLayerLineSymbol::put_Width(double Width) {
  return EveryLayer(m_layers, [&](ILineSymbol* l) { return l->put_Width(Width); });
}

STDMETHODIMP CoMultiLayerFillSymbol::get_Color(IColor** Color) {
  if (Color == nullptr) return E_POINTER;
  *Color = nullptr;
  return m_layers.empty() ? S_OK : m_layers[0]->get_Color(Color);
}
STDMETHODIMP CoMultiLayerFillSymbol::put_Color(IColor* Color) {
  return EveryLayer(m_layers, [&](IFillSymbol* l) { return l->put_Color(Color); });
}
STDMETHODIMP CoMultiLayerFillSymbol::get_Outline(ILineSymbol** Outline) {
  if (Outline == nullptr) return E_POINTER;
  *Outline = nullptr;
  // The outline is read from the last layer, unlike the colour, which comes from the first.
  return m_layers.empty() ? S_OK : m_layers.back()->get_Outline(Outline);
}
STDMETHODIMP CoMultiLayerFillSymbol::put_Outline(ILineSymbol* Outline) {
  // All layers receive the outline, including a null one that removes it.
  return EveryLayer(m_layers, [&](IFillSymbol* l) { return l->put_Outline(Outline); });
}
