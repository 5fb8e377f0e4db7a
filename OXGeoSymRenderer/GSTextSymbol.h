// One GeoSym label style: character, placement, prefix and suffix codes, an
// abbreviation table and the sounding mode, around one platform text symbol.
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>

#include <string>

// Not copyable: a copied pointer would share the platform symbol, and a size or offset set through
// one object would show in the other. A new object starts as 10-point black text without an
// offset.
class CGSTextSymbol {
 public:
  CGSTextSymbol();
  ~CGSTextSymbol() = default;
  CGSTextSymbol(const CGSTextSymbol&) = delete;
  CGSTextSymbol& operator=(const CGSTextSymbol&) = delete;

  void putFont(const wchar_t* name);
  void putStyle(const wchar_t* text);
  void putSize(const wchar_t* text);
  void putColor(const wchar_t* red, const wchar_t* green, const wchar_t* blue);
  void putColor(LONG rgb);
  // The colour putColor makes of three components; false when one is missing.
  static bool ColorOf(const wchar_t* red, const wchar_t* green, const wchar_t* blue, LONG* rgb);
  void putJustification(const wchar_t* text);
  void putOffset(const wchar_t* distance, const wchar_t* direction);
  void putPrependText(const wchar_t* codes);
  void putAppendText(const wchar_t* codes);
  void putAbbreviationIndex(const wchar_t* text);
  static void ExtractText(std::wstring& out, const wchar_t* codes);

  // Prefix, then abbreviation or value, then suffix, written back into the argument.
  HRESULT FormatText(CComBSTR& text);
  HRESULT Draw(IDisplay* display, IGeometry* shape, BSTR text);
  // For soundings only; in any other mode it draws nothing.
  HRESULT Draw(IDisplay* display, IGeometry* shape, const VARIANT& value);

  CComPtr<ISymbol> GetSymbol() const { return CComQIPtr<ISymbol>(m_piSymbol); }
  // The pointer lasts until the index is next set.
  const wchar_t* GetAbbreviationIndex() const { return m_bHasIndex ? m_szTextAbbreviationIndex.c_str() : nullptr; }
  bool IsSoundingText() const { return m_bIsSoundingText; }
  // True once putOffset has run, even for a zero offset. CGSText::Draw reads it to tell a label of
  // its own from a continuation of the one before.
  bool KnowsLocation() const { return m_bKnowsLocation; }
  bool UsesAbbreviatedText() const { return m_bHasIndex; }
  double OffsetX() const { return m_dOffsetX; }
  double OffsetY() const { return m_dOffsetY; }
  // Borrowed: this object keeps the reference. May be null.
  ISymbol* UnderbarSymbol() const { return m_piSoundingUnderbarSymbol; }

 private:
  CComPtr<IFontDisp> Font() const;
  // Must follow each change of prefix, suffix or index, as FormatText trusts this flag alone.
  void UpdateFormatted() {
    m_bIsFormattedText = !m_cbstrPrependText.empty() || !m_cbstrAppendText.empty() || m_bHasIndex;
  }

  std::wstring m_cbstrPrependText;
  std::wstring m_cbstrAppendText;
  CComPtr<ISimpleTextSymbol> m_piSymbol;
  CComPtr<ISymbol> m_piSoundingUnderbarSymbol;
  bool m_bIsSoundingText = false;
  bool m_bIsFormattedText = false;
  bool m_bHasIndex = false;
  std::wstring m_szTextAbbreviationIndex;
  double m_dOffsetX = 0;
  double m_dOffsetY = 0;
  bool m_bKnowsLocation = false;
};
