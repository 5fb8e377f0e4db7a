// Fonts (fontconfig picks the face, FreeType measures it, Cairo paints it) and text symbols.
#include "text.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <tuple>

#include "display.h"

namespace {

// Turns a font description into an opened face, measures text with it and lets Cairo paint with
// the same face. MeasureText, SelectFont and FamilyOf all go through FindFace, which fills one
// cache for the process. This lock guards that cache and the FreeType faces in it, whose glyph
// slot is overwritten by each load. FindFace and Measure expect the lock to be held; it is not
// recursive, so a holder must not call those three. The text symbol owns one font object and
// passes its settings down for layout and painting.
std::mutex g_fontLock;

struct Face {
  // Null marks a lookup that failed; FindFace returns null for such an entry.
  FT_Face face = nullptr;
  // The cache's own reference. Letting the last reference go also frees the FreeType face through
  // DoneFace.
  cairo_font_face_t* cairo = nullptr;
  std::string file;
  // The family fontconfig matched, which can differ from the name asked for.
  std::string family;
};

// Opened on first use and not closed again, so a face released late, during static destruction,
// still has a live library behind it.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// The generic family a name suggests, so an unknown name still finds a like face.
const char* Generic(const std::string& lower) {
  // Expects a lower-case name. Monospace is tested first, so "noto sans mono" becomes monospace
  // and not sans-serif.
  if (lower.find("mono") != std::string::npos || lower.find("courier") != std::string::npos) return "monospace";
  // The test for "sans" keeps "ms sans serif" out of the serif family; it falls through to the
  // last line.
  if (lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos) return "serif";
  if (lower.find("times") != std::string::npos || lower.find("roman") != std::string::npos) return "serif";
  return "sans-serif";
}

// Faces by (name, bold, italic), opened once and kept while the library is
// loaded. Cairo frees a face's FreeType face when it lets the face go.
struct FaceCache {
  // Map nodes do not move when others are added, so the Face pointers that FindFace hands out stay
  // valid as the cache grows.
  std::map<std::tuple<std::string, bool, bool>, Face> faces;
  ~FaceCache() {
    for (auto& [key, f] : faces) {
      if (f.cairo) cairo_font_face_destroy(f.cairo);
    }
  }
};

// Cairo identifies user data by the address of its key; the contents do not matter.
const cairo_user_data_key_t kFaceKey{};

// Cairo calls this when the font face it is attached to is destroyed, so the FreeType face
// outlives any context still using it.
void DoneFace(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

// Looks in the cache first, then asks fontconfig for the nearest font file and opens it. The
// result belongs to the cache and callers must not free it.
const Face* FindFace(const vcarto::FontDesc& desc) {
  static FaceCache cache;
  auto& faces = cache.faces;
  std::string name = vcarto::Utf8(desc.name);
  std::string lower = name;
  // The cast matters because bytes of non-ASCII UTF-8 characters may be negative as char, which
  // tolower does not accept.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto key = std::make_tuple(lower, desc.bold, desc.italic);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second.face ? &it->second : nullptr;
  // The entry is made before the lookup, so each failure below leaves it empty and the same font
  // is not searched for again.
  Face& f = faces[key];
  if (!FcInit()) return nullptr;
  FcPattern* pat = FcPatternCreate();
  // Families are tried in the order added: the requested name first, then the generic one as a
  // fallback.
  if (!name.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(Generic(lower)));
  FcPatternAddInteger(pat, FC_WEIGHT, desc.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, desc.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Fontconfig needs both substitutions done before FcFontMatch, so that the user's aliases and
  // the default values take part in the match.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return nullptr;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    // One file can hold several faces, as font collections do; the index picks the matched one and
    // stays 0 when the pattern has none.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family) {
      f.family = reinterpret_cast<const char*>(family);
    }
    // The strings belong to the match pattern, so they are copied before it is destroyed.
    f.file = reinterpret_cast<const char*>(file);
    if (FT_New_Face(Library(), f.file.c_str(), index, &f.face) != 0) f.face = nullptr;
  }
  FcPatternDestroy(match);
  if (!f.face) return nullptr;
  f.cairo = cairo_ft_font_face_create_for_ft_face(f.face, 0);
  // Cairo does not take over the FreeType face by itself. This ties its lifetime to the Cairo
  // face; if that fails, DoneFace will not run, so both are released by hand, Cairo's first.
  if (cairo_font_face_set_user_data(f.cairo, &kFaceKey, f.face, DoneFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(f.cairo);
    FT_Done_Face(f.face);
    f.cairo = nullptr;
    f.face = nullptr;
    return nullptr;
  }
  return &f;
}

// Lays text out in points from the font's own units: advance widths with
// kerning, ascent and descent (no hinting, so sizes scale exactly).
bool Measure(const Face* face, double sizePt, const std::wstring& text, vcarto::TextMetrics* m) {
  FT_Face ft = face->face;
  // Bitmap-only fonts can report 0 units, which would divide by zero below.
  const double units = ft->units_per_EM ? double(ft->units_per_EM) : 2048.0;
  double width = 0;  // font units
  FT_UInt prev = 0;
  for (wchar_t c : text) {
    FT_UInt glyph = FT_Get_Char_Index(ft, FT_ULong(c));
    // Glyph 0 stands for a character the font lacks, so no kerning is applied on either side of
    // it.
    if (prev && glyph && FT_HAS_KERNING(ft)) {
      FT_Vector k{};
      if (FT_Get_Kerning(ft, prev, glyph, FT_KERNING_UNSCALED, &k) == 0) width += double(k.x);
    }
    // Without scaling the advance comes back in font units, the same unit as the kerning added
    // above.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      width += double(ft->glyph->advance.x);
    }
    prev = glyph;
  }
  // Font units become points here: an advance of 1024 in a 2048-unit font at 8 pt is 1024 * 8 /
  // 2048 = 4 pt.
  m->width = width * sizePt / units;
  m->ascent = double(ft->ascender) * sizePt / units;
  // FreeType gives the descender as a negative number below the baseline; the sign is turned so
  // that ascent plus descent is the line height.
  m->descent = -double(ft->descender) * sizePt / units;
  m->file = face->file;
  return true;
}

}  // namespace

namespace vcarto {

// Returns false, with m untouched, when no face can be opened.
bool MeasureText(const FontDesc& f, const std::wstring& text, TextMetrics* m) {
  std::lock_guard lock(g_fontLock);
  const Face* face = FindFace(f);
  return face && Measure(face, f.sizePt, text, m);
}

// Sets the face and size on cr and leaves them there, so callers wrap it in cairo_save and
// cairo_restore if they need the old font back.
bool SelectFont(cairo_t* cr, const FontDesc& f) {
  std::lock_guard lock(g_fontLock);
  const Face* face = FindFace(f);
  if (!face) return false;
  cairo_set_font_face(cr, face->cairo);
  cairo_set_font_size(cr, f.sizePt * kPixelsPerPoint);
  cairo_font_options_t* o = cairo_font_options_create();
  // Hinting is off to agree with Measure, which works from unhinted advances; otherwise painted
  // text would drift from its measured width.
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
  return true;
}

}  // namespace vcarto

namespace {

std::string FamilyOf(const vcarto::FontDesc& f) {
  std::lock_guard lock(g_fontLock);
  const Face* face = FindFace(f);
  return face ? face->family : std::string();
}

// A CY holds ten-thousandths, so 8.25 pt travels as 82500.
constexpr LONGLONG kCurrencyUnit = 10000;

}  // namespace

// ---------------------------------------------------------------------------
// StdFont

vcarto::FontDesc ReadFont(IUnknown* font) {
  // An object without IFont yields the default description, not an error, so callers check the
  // name and size they get.
  vcarto::FontDesc desc;
  CComQIPtr<IFont> f(font);
  if (!f) return desc;
  CComBSTR name;
  f->get_Name(&name);
  desc.name = vcarto::FromBSTR(name);
  CY size{};
  if (SUCCEEDED(f->get_Size(&size))) desc.sizePt = double(size.int64) / double(kCurrencyUnit);
  BOOL b = FALSE;
  f->get_Bold(&b);
  desc.bold = b != FALSE;
  // Cleared before each getter, so one that fails reads as false and does not repeat the previous
  // answer.
  b = FALSE;
  f->get_Italic(&b);
  desc.italic = b != FALSE;
  b = FALSE;
  f->get_Underline(&b);
  desc.underline = b != FALSE;
  return desc;
}

// Results of the setters are not passed on. A CoStdFont refuses an empty name or a size that
// rounds to 0 and keeps its old value for it.
void WriteFont(IFont* font, const vcarto::FontDesc& desc) {
  CComBSTR name(desc.name.c_str());
  font->put_Name(name);
  CY size{};
  size.int64 = std::llround(desc.sizePt * double(kCurrencyUnit));
  font->put_Size(size);
  font->put_Bold(desc.bold);
  font->put_Italic(desc.italic);
  font->put_Underline(desc.underline);
}

STDMETHODIMP CoStdFont::put_Name(BSTR name) {
  std::wstring n = vcarto::FromBSTR(name);
  if (n.empty()) return E_INVALIDARG;
  m_desc.name = n;
  return S_OK;
}

STDMETHODIMP CoStdFont::get_Size(CY* pSize) {
  if (pSize == nullptr) return E_POINTER;
  pSize->int64 = std::llround(m_desc.sizePt * double(kCurrencyUnit));
  return S_OK;
}

STDMETHODIMP CoStdFont::put_Size(CY size) {
  if (size.int64 <= 0) return E_INVALIDARG;
  m_desc.sizePt = double(size.int64) / double(kCurrencyUnit);
  return S_OK;
}

// There is no GDI font behind this object; the handle is cleared so the caller does not read a
// stale one.
STDMETHODIMP CoStdFont::get_hFont(HFONT* phFont) {
  if (phFont == nullptr) return E_POINTER;
  *phFont = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CoStdFont::Clone(IFont** ppFont) {
  if (ppFont == nullptr) return E_POINTER;
  *ppFont = nullptr;
  CComObject<CoStdFont>* p = nullptr;
  // A new instance starts with no references; the QueryInterface at the end supplies the caller's.
  HRESULT hr = CComObject<CoStdFont>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->m_desc = m_desc;
  p->m_strike = m_strike;
  p->m_charset = m_charset;
  return p->QueryInterface(IID_IFont, reinterpret_cast<void**>(ppFont));
}

STDMETHODIMP CoStdFont::IsEqual(IFont* pFontOther) {
  if (pFontOther == nullptr) return E_POINTER;
  vcarto::FontDesc o = ReadFont(pFontOther);
  // The other size arrives rounded to 1/10000 pt, so exact equality would fail: 8.33333 reads back
  // as 8.3333, a difference of 0.00003, and still counts as equal. Names compare without case, as
  // in the face cache.
  bool same = _wcsicmp(o.name.c_str(), m_desc.name.c_str()) == 0 && std::fabs(o.sizePt - m_desc.sizePt) < 1e-4 &&
              o.bold == m_desc.bold && o.italic == m_desc.italic && o.underline == m_desc.underline;
  return same ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------
// TextSymbol

HRESULT CoTextSymbol::FinalConstruct() {
  HRESULT hr = CComObject<CoStdFont>::CreateInstance(&m_font);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references; this is the one FinalRelease gives back.
  m_font->AddRef();
  m_font->m_desc.name = L"Arial";
  m_font->m_desc.sizePt = 8;
  return vcarto::NewRgbColor(0, &m_color);
}

void CoTextSymbol::FinalRelease() {
  if (m_font) m_font->Release();
  m_font = nullptr;
}

STDMETHODIMP CoTextSymbol::get_Font(IFontDisp** Font) {
  if (Font == nullptr) return E_POINTER;
  // Hands out the live font, not a copy: changing its size or name changes this symbol at once.
  return m_font->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(Font));
}

STDMETHODIMP CoTextSymbol::put_Font(IFontDisp* Font) {
  if (Font == nullptr) return E_POINTER;
  CComQIPtr<IFont> f(Font);
  if (!f) return E_INVALIDARG;
  // Only the settings are copied into the font already held, so fonts handed out by get_Font stay
  // tied to the symbol and the caller's font does not.
  vcarto::FontDesc desc = ReadFont(f);
  // An empty name or a size that is not positive keeps the present value, so the symbol stays
  // drawable.
  if (desc.name.empty()) desc.name = m_font->m_desc.name;
  if (!(desc.sizePt > 0)) desc.sizePt = m_font->m_desc.sizePt;
  m_font->m_desc = desc;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::get_Size(double* Size) { return vcarto::ValueOut(m_font->m_desc.sizePt, Size); }

STDMETHODIMP CoTextSymbol::put_Size(double Size) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(Size > 0) || !std::isfinite(Size)) return E_INVALIDARG;
  m_font->m_desc.sizePt = Size;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::get_Color(IColor** Color) {
  if (Color == nullptr) return E_POINTER;
  *Color = vcarto::CopyColor(m_color).Detach();
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_Color(IColor* Color) {
  if (Color == nullptr) return E_POINTER;
  m_color = vcarto::CopyColor(Color);
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_HorizontalAlignment(veskTextHorizontalAlignment Alignment) {
  // The range test relies on left and full being the first and last values of the enumeration.
  if (Alignment < veskTHALeft || Alignment > veskTHAFull) return E_INVALIDARG;
  m_hAlign = Alignment;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_VerticalAlignment(veskTextVerticalAlignment Alignment) {
  if (Alignment < veskTVATop || Alignment > veskTVABottom) return E_INVALIDARG;
  m_vAlign = Alignment;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_Angle(double Angle) {
  if (!std::isfinite(Angle)) return E_INVALIDARG;
  m_angle = Angle;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_XOffset(double XOffset) {
  if (!std::isfinite(XOffset)) return E_INVALIDARG;
  m_xoff = XOffset;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::put_YOffset(double YOffset) {
  if (!std::isfinite(YOffset)) return E_INVALIDARG;
  m_yoff = YOffset;
  return S_OK;
}

// Sizes are in points for the unrotated text; the device, transformation, angle and offsets play
// no part.
STDMETHODIMP CoTextSymbol::GetTextSize(OLE_HANDLE /*hDC*/, ITransformation* /*Transformation*/, BSTR Text,
                                       double* xSize, double* ySize) {
  if (xSize == nullptr || ySize == nullptr) return E_POINTER;
  vcarto::TextMetrics m;
  if (!vcarto::MeasureText(m_font->m_desc, vcarto::FromBSTR(Text), &m)) {
    return vcarto::ReportError(CLSID_TextSymbol, L"No font face found for " + m_font->m_desc.name, E_FAIL);
  }
  *xSize = m.width;
  *ySize = m.ascent + m.descent;
  return S_OK;
}

STDMETHODIMP CoTextSymbol::Draw(IGeometry* Geometry) {
  if (Geometry == nullptr) return E_POINTER;
  // The display is found from the handle kept in m_hdc; without one there is nothing to draw on,
  // and the call fails with a message.
  CoDisplay* d = vcarto::DisplayFromHandle(m_hdc);
  if (!d) return vcarto::ReportError(CLSID_TextSymbol, L"The symbol was not set up on a display (SetupDC).", E_FAIL);
  CComBSTR text(m_text.c_str());
  return d->DrawTextWith(this, Geometry, text);
}

STDMETHODIMP CoTextSymbol::Assign(IClone* src) {
  CComQIPtr<ITextSymbol> o(src);
  // A source that is no text symbol leaves this one unchanged.
  if (!o) return S_FALSE;
  CComPtr<IFontDisp> f;
  o->get_Font(&f);
  if (f) {
    vcarto::FontDesc desc = ReadFont(f);
    if (!desc.name.empty()) m_font->m_desc = desc;
  }
  double size = 0;
  // Read again as a double because the font interface rounds its size to 1/10000 pt.
  if (SUCCEEDED(o->get_Size(&size)) && size > 0) m_font->m_desc.sizePt = size;
  CComPtr<IColor> c;
  o->get_Color(&c);
  if (c) m_color = vcarto::CopyColor(c);
  o->get_HorizontalAlignment(&m_hAlign);
  o->get_VerticalAlignment(&m_vAlign);
  o->get_Angle(&m_angle);
  CComBSTR text;
  o->get_Text(&text);
  m_text = vcarto::FromBSTR(text);
  CComQIPtr<ISimpleTextSymbol> s(src);
  // Offsets exist only on ISimpleTextSymbol; a source without it leaves the present ones in place.
  if (s) {
    s->get_XOffset(&m_xoff);
    s->get_YOffset(&m_yoff);
  }
  return S_OK;
}

// "font" is the name asked for and "face" the family found for it, empty if none was, so a
// substituted font shows up in the output.
std::string CoTextSymbol::Describe() {
  const vcarto::FontDesc& f = m_font->m_desc;
  return "{\"class\":\"TextSymbol\",\"font\":" + vcarto::JsonString(vcarto::Utf8(f.name)) +
         ",\"face\":" + vcarto::JsonString(FamilyOf(f)) + ",\"size\":" + vcarto::JsonNumber(f.sizePt) +
         ",\"bold\":" + (f.bold ? "true" : "false") + ",\"italic\":" + (f.italic ? "true" : "false") +
         ",\"underline\":" + (f.underline ? "true" : "false") + ",\"color\":" + vcarto::ColorJson(m_color) +
         ",\"hAlign\":" + std::to_string(m_hAlign) + ",\"vAlign\":" + std::to_string(m_vAlign) +
         ",\"angle\":" + vcarto::JsonNumber(m_angle) + ",\"xOffset\":" + vcarto::JsonNumber(m_xoff) +
         ",\"yOffset\":" + vcarto::JsonNumber(m_yoff) + "}";
}

double CoTextSymbol::Reach() { return m_font->m_desc.sizePt; }

// Measures and lays out first, then paints if there is a context. With a null cr it still fills
// the box, in device pixels, and the size, in points; false means no face was found and nothing
// was written.
bool CoTextSymbol::PaintText(cairo_t* cr, double x, double y, const std::wstring& text, double box[4], double* widthPt,
                             double* heightPt) {
  const vcarto::FontDesc& f = m_font->m_desc;
  vcarto::TextMetrics m;
  if (!vcarto::MeasureText(f, text, &m)) return false;
  *widthPt = m.width;
  *heightPt = m.ascent + m.descent;
  const double k = vcarto::kPixelsPerPoint;
  const double w = m.width * k, asc = m.ascent * k, desc = m.descent * k;
  // Layout in the text's own frame: origin at the anchor, y down.
  double left = 0;
  switch (m_hAlign) {
    case veskTHALeft: left = 0; break;
    case veskTHACenter: left = -w / 2; break;
    // Right and full alignment both end the text at the anchor.
    default: left = -w; break;
  }
  double baseline = 0;
  switch (m_vAlign) {
    case veskTVATop: baseline = asc; break;
    // Centres the whole line height: with asc 9 and desc 3 the baseline is 3, so the text spans -6
    // to 6.
    case veskTVACenter: baseline = (asc - desc) / 2; break;
    case veskTVABaseline: baseline = 0; break;
    case veskTVABottom: baseline = -desc; break;
  }
  // Offsets are in points and are applied before the rotation, so they do not turn with the text.
  // Device y grows downwards, hence the minus for an upward offset.
  const double ax = x + m_xoff * k, ay = y - m_yoff * k;
  // Cairo turns clockwise on a y-down surface, so the sign makes positive angles anticlockwise. At
  // 90 degrees a corner 10 to the right of the anchor lands 10 above it.
  const double rad = -m_angle * M_PI / 180.0;
  // The device box: the rotated layout rectangle's extent.
  const double cs = std::cos(rad), sn = std::sin(rad);
  const double corners[4][2] = {
      {left, baseline - asc}, {left + w, baseline - asc}, {left, baseline + desc}, {left + w, baseline + desc}};
  // Starts inverted, as left, top, right, bottom, so the first corner replaces all four values.
  box[0] = box[1] = HUGE_VAL;
  box[2] = box[3] = -HUGE_VAL;
  for (const auto& c : corners) {
    double dx = ax + c[0] * cs - c[1] * sn, dy = ay + c[0] * sn + c[1] * cs;
    box[0] = std::min(box[0], dx);
    box[1] = std::min(box[1], dy);
    box[2] = std::max(box[2], dx);
    box[3] = std::max(box[3], dy);
  }
  // The box and size are already filled here, so empty text or a null colour still reports its
  // extent.
  if (!cr || text.empty() || vcarto::ColorIsNull(m_color)) return true;
  cairo_save(cr);
  cairo_translate(cr, ax, ay);
  cairo_rotate(cr, rad);
  if (vcarto::SelectFont(cr, f)) {
    vcarto::SetSourceColor(cr, m_color);
    cairo_move_to(cr, left, baseline);
    // Taken only now because SelectFont locks the same mutex; Cairo loads glyphs through the
    // shared FreeType face while painting.
    std::lock_guard lock(g_fontLock);
    cairo_show_text(cr, vcarto::Utf8(text).c_str());
    if (f.underline) {
      // One fourteenth of the font size in pixels, at least one: a 28-pixel font gets a 2-pixel
      // line, centred halfway down the descent.
      double t = std::max(1.0, f.sizePt * k / 14);
      cairo_rectangle(cr, left, baseline + desc / 2 - t / 2, w, t);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
  return true;
}
