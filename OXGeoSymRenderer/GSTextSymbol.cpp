/*
 * Turns text cells of the GeoSym tables into one label style and draws labels with it. Each setter
 * parses its cells and hands the result to the platform text symbol, which it skips if that symbol
 * could not be created. Prefix, suffix and abbreviation index are kept here and applied by
 * FormatText before drawing. The flag set by putJustification splits the drawing in two: plain
 * labels go through the Draw that takes text, soundings through the Draw that takes a value.
 */
#include "GSTextSymbol.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "GSSymbolPalette.h"
#include "GSTextSymbolFactory.h"

namespace {

// Style and justification cells are searched for keywords only within this length; a word beyond
// it has no effect.
constexpr size_t kWorkingChars = 511;
constexpr size_t kCodeChars = 63;
// The degree factor as the tables were always read: 3.14159265358979 / 180.
constexpr double kDegrees = 0.017453292519943278;

// Reads the leading number and ignores what follows, so "12pt" gives 12; null and text without a
// number give 0.
long NumberIn(const wchar_t* text) { return text ? std::wcstol(text, nullptr, 10) : 0; }

std::wstring UpperPrefix(const wchar_t* text) {
  std::wstring s = text ? std::wstring(text).substr(0, kWorkingChars) : std::wstring();
  for (wchar_t& c : s) c = wchar_t(std::towupper(wint_t(c)));
  return s;
}

bool Has(const std::wstring& s, const wchar_t* word) { return s.find(word) != std::wstring::npos; }

}  // namespace

CGSTextSymbol::CGSTextSymbol() {
  // Without the platform symbol the underbar is not fetched either, and Font() returns null from
  // then on.
  if (FAILED(m_piSymbol.CoCreateInstance(CLSID_TextSymbol, nullptr, CLSCTX_ALL))) return;
  CComPtr<ISymbol> underbar;
  CGSSymbolPalette::getPalette()->getPointSymbol(L"1256", &underbar);
  // The palette's marker is shared by every user: the offset goes on a copy.
  if (CComQIPtr<IMarkerSymbol> marker{underbar}) {
    CComQIPtr<IClone> original(marker);
    CComPtr<IClone> copy;
    if (original && SUCCEEDED(original->Clone(&copy)) && copy) {
      CComQIPtr<IMarkerSymbol> own(copy);
      if (own) {
        own->put_YOffset(7.0);
        m_piSoundingUnderbarSymbol = CComQIPtr<ISymbol>(own);
      }
    }
  } else {
    // Reached when the palette gave no marker: its symbol, if there is one, is used as it stands.
    // A marker that cannot be cloned leaves the underbar null instead, and soundings are then
    // drawn without it.
    m_piSoundingUnderbarSymbol = underbar;
  }
  if (CComPtr<IFontDisp> font = Font()) {
    CComQIPtr<IFont> f(font);
    f->put_Name(CComBSTR(L"ms serif"));
    CY size{};
    // CY counts ten-thousandths, so this is 10 points.
    size.int64 = 10 * 10000;
    f->put_Size(size);
    f->put_Bold(FALSE);
    f->put_Italic(FALSE);
    f->put_Underline(FALSE);
    CComPtr<IRgbColor> black;
    if (SUCCEEDED(black.CoCreateInstance(CLSID_RgbColor, nullptr, CLSCTX_ALL))) {
      black->put_RGB(0);
      m_piSymbol->put_Color(CComQIPtr<IColor>(black));
    }
    m_piSymbol->put_Font(font);
  }
}

CComPtr<IFontDisp> CGSTextSymbol::Font() const {
  CComPtr<IFontDisp> font;
  if (m_piSymbol) m_piSymbol->get_Font(&font);
  return font;
}

void CGSTextSymbol::putFont(const wchar_t* name) {
  CComPtr<IFontDisp> font = Font();
  CComQIPtr<IFont> f(font);
  if (!f) return;
  f->put_Name(CComBSTR(name));
  m_piSymbol->put_Font(font);
}

void CGSTextSymbol::putStyle(const wchar_t* text) {
  CComPtr<IFontDisp> font = Font();
  CComQIPtr<IFont> f(font);
  if (!f) return;
  const std::wstring s = UpperPrefix(text);
  f->put_Bold(Has(s, L"BOLD"));
  f->put_Italic(Has(s, L"ITALIC"));
  f->put_Underline(Has(s, L"UNDERLINE"));
}

void CGSTextSymbol::putSize(const wchar_t* text) {
  CComPtr<IFontDisp> font = Font();
  CComQIPtr<IFont> f(font);
  if (!f) return;
  long n = NumberIn(text);
  // A missing, unreadable or small size becomes 10: "8" gives 10, while "12" stays 12.
  if (n <= 9) n = 10;
  CY size{};
  size.int64 = LONGLONG(n) * 10000;
  f->put_Size(size);
  m_piSymbol->put_Font(font);
  m_piSymbol->put_Size(double(n));
}

// Red takes the lowest byte: 255, 128, 0 gives 255 + 128 * 256 = 33023. The sum is unsigned so
// that large components wrap instead of overflowing a signed LONG. On false, the output is left
// untouched.
bool CGSTextSymbol::ColorOf(const wchar_t* red, const wchar_t* green, const wchar_t* blue, LONG* rgb) {
  if (red == nullptr || green == nullptr || blue == nullptr) return false;
  // Components are not masked: one above 255 spills into the next, as the tables were always read.
  *rgb = LONG(uint32_t(NumberIn(red)) + uint32_t(NumberIn(green)) * 256u + uint32_t(NumberIn(blue)) * 65536u);
  return true;
}

void CGSTextSymbol::putColor(const wchar_t* red, const wchar_t* green, const wchar_t* blue) {
  LONG rgb = 0;
  if (ColorOf(red, green, blue, &rgb)) putColor(rgb);
}

void CGSTextSymbol::putColor(LONG rgb) {
  if (!m_piSymbol) return;
  CComPtr<IRgbColor> color;
  if (FAILED(color.CoCreateInstance(CLSID_RgbColor, nullptr, CLSCTX_ALL))) return;
  color->put_RGB(rgb);
  m_piSymbol->put_Color(CComQIPtr<IColor>(color));
}

void CGSTextSymbol::putJustification(const wchar_t* text) {
  // Cleared before the symbol is checked, so a later cell without SOUNDING ends the sounding mode.
  m_bIsSoundingText = false;
  if (!m_piSymbol) return;
  const std::wstring s = UpperPrefix(text);
  if (Has(s, L"SOUNDING")) {
    m_piSymbol->put_HorizontalAlignment(veskTHACenter);
    m_piSymbol->put_VerticalAlignment(veskTVACenter);
    m_bIsSoundingText = true;
    return;
  }
  // CENTER sets both axes first and the side words then override one of them: "BOTTOM CENTER" ends
  // at the bottom, centred horizontally. Testing CENTER last would undo them.
  if (Has(s, L"CENTER")) {
    m_piSymbol->put_VerticalAlignment(veskTVACenter);
    m_piSymbol->put_HorizontalAlignment(veskTHACenter);
  }
  if (Has(s, L"BOTTOM")) m_piSymbol->put_VerticalAlignment(veskTVABottom);
  if (Has(s, L"TOP")) m_piSymbol->put_VerticalAlignment(veskTVATop);
  if (Has(s, L"LEFT")) m_piSymbol->put_HorizontalAlignment(veskTHALeft);
  if (Has(s, L"RIGHT")) m_piSymbol->put_HorizontalAlignment(veskTHARight);
}

void CGSTextSymbol::putOffset(const wchar_t* distance, const wchar_t* direction) {
  // Direction 0 points along positive Y and 90 along positive X: distance 10 at direction 90 gives
  // an X offset of 21 and a Y offset of practically 0.
  const double d = 2.1 * double(NumberIn(distance));
  const double a = double(NumberIn(direction)) * kDegrees;
  m_dOffsetX = std::sin(a) * d;
  m_dOffsetY = std::cos(a) * d;
  if (m_piSymbol) {
    m_piSymbol->put_XOffset(m_dOffsetX);
    m_piSymbol->put_YOffset(m_dOffsetY);
  }
  m_bKnowsLocation = true;
}

// Reads hexadecimal character codes joined by plus signs: "41+42" gives "AB". A zero, an
// out-of-range code or text that is no number ends the reading, and the characters found so far
// are kept. Anything between a code and the next plus sign is skipped.
void CGSTextSymbol::ExtractText(std::wstring& out, const wchar_t* codes) {
  out.clear();
  if (codes == nullptr) return;
  const wchar_t* p = codes;
  while (*p != L'\0' && out.size() < kCodeChars) {
    wchar_t* end = nullptr;
    const unsigned long code = std::wcstoul(p, &end, 16);
    if (end == p || code == 0 || code > 0x10FFFF) break;
    out.push_back(wchar_t(code));
    const wchar_t* plus = std::wcschr(end, L'+');
    if (plus == nullptr) break;
    p = plus + 1;
  }
}

void CGSTextSymbol::putPrependText(const wchar_t* codes) {
  ExtractText(m_cbstrPrependText, codes);
  UpdateFormatted();
}

void CGSTextSymbol::putAppendText(const wchar_t* codes) {
  ExtractText(m_cbstrAppendText, codes);
  UpdateFormatted();
}

void CGSTextSymbol::putAbbreviationIndex(const wchar_t* text) {
  m_bHasIndex = false;
  m_szTextAbbreviationIndex.clear();
  // The number only decides whether there is an index; the cell's own text is stored, because
  // abbreviation sections are looked up by text.
  if (text != nullptr && NumberIn(text) > 0) {
    m_szTextAbbreviationIndex = text;
    m_bHasIndex = true;
  }
  UpdateFormatted();
}

// Returns S_OK with the text untouched when there is nothing to apply, S_FALSE when the text was
// rebuilt, and E_INVALIDARG when the abbreviation was missing. The text is rebuilt in that last
// case too, so a failure code does not mean that the label is unusable.
HRESULT CGSTextSymbol::FormatText(CComBSTR& text) {
  if (!m_bIsFormattedText) return S_OK;
  std::wstring working = m_cbstrPrependText;
  const std::wstring value = text.m_str ? std::wstring(text.m_str, text.Length()) : std::wstring();
  HRESULT hr = S_FALSE;
  if (m_bHasIndex) {
    const wchar_t* abbreviation =
        CGSTextSymbolFactory::getFactory()->getTextAbbreviation(m_szTextAbbreviationIndex.c_str(), value.c_str());
    if (abbreviation != nullptr) {
      working += abbreviation;
    } else {
      // A value without abbreviation still shows, as it stands.
      working += value;
      hr = E_INVALIDARG;
    }
  } else {
    working += value;
  }
  working += m_cbstrAppendText;
  text = working.c_str();
  return hr;
}

HRESULT CGSTextSymbol::Draw(IDisplay* display, IGeometry* shape, BSTR text) {
  // Soundings need the numeric value, so the other overload draws them.
  if (m_bIsSoundingText) return S_OK;
  if (display == nullptr) return E_POINTER;
  display->SetSymbol(GetSymbol());
  return display->DrawText(shape, text);
}

HRESULT CGSTextSymbol::Draw(IDisplay* display, IGeometry* shape, const VARIANT& value) {
  if (display == nullptr) return E_POINTER;
  OLE_HANDLE hDC = 0;
  display->get_hDC(&hDC);
  CComPtr<IDisplayTransformation> transformation;
  display->get_DisplayTransformation(&transformation);
  if (!m_bIsSoundingText || !m_piSymbol) return S_OK;
  CComVariant single;
  // A value that cannot become a number draws nothing and is not reported as an error.
  if (FAILED(VariantChangeType(&single, &value, 0, VT_R4))) return S_OK;
  const double number = double(single.fltVal);
  if (!std::isfinite(number)) return S_OK;
  // Tenths are rounded before the split, and the split is made on the
  // magnitude, so 2.97 shows 3 and -2.5 shows -2 with 5.
  const double magnitude = std::fabs(number);
  long long whole = 0;
  int tenth = 0;
  // Tenths are shown only up to 30: 29.97 rounds to 300 tenths and shows 30, while 30.6 is cut to
  // 30.
  if (magnitude <= 30) {
    const long long tenths = std::llround(magnitude * 10);
    whole = tenths / 10;
    tenth = int(tenths % 10);
  } else {
    whole = (long long)(magnitude);
  }
  // Magnitudes that show as 0 to 1.0 get the underbar; 1.1 does not.
  const bool underbar = m_piSoundingUnderbarSymbol && (whole == 0 || (whole == 1 && tenth == 0));
  std::wstring wholeText = std::to_wstring(whole);
  // The sign is added only if a digit other than zero is left, so -0.04 shows 0 and not -0.
  if (number < 0 && (whole != 0 || tenth != 0)) wholeText.insert(0, L"-");

  // Set anew for each sounding, since drawing a tenth leaves the symbol left-aligned and shifted.
  m_piSymbol->put_HorizontalAlignment(veskTHACenter);
  m_piSymbol->put_VerticalAlignment(veskTVACenter);
  m_piSymbol->put_YOffset(0);
  m_piSymbol->put_XOffset(0);
  display->SetSymbol(GetSymbol());
  CComBSTR wholeBstr(wholeText.c_str());
  display->DrawText(shape, wholeBstr);
  if (tenth != 0) {
    double width = 0, height = 0;
    m_piSymbol->GetTextSize(hDC, transformation, wholeBstr, &width, &height);
    m_piSymbol->put_HorizontalAlignment(veskTHALeft);
    m_piSymbol->put_VerticalAlignment(veskTVATop);
    // The whole number is centred on the point, so half its width puts the tenth at its right
    // edge.
    m_piSymbol->put_XOffset(0.5 * width);
    double size = 0;
    m_piSymbol->get_Size(&size);
    m_piSymbol->put_Size(size - 3);
    display->DrawText(shape, CComBSTR(std::to_wstring(tenth).c_str()));
    // The smaller size is for the tenth alone; without this, every further sounding with a tenth
    // would shrink by 3.
    m_piSymbol->put_Size(size);
  }
  if (underbar) {
    display->SetSymbol(m_piSoundingUnderbarSymbol);
    return display->DrawPoint(shape);
  }
  return S_OK;
}
