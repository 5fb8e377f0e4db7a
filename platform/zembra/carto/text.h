// Fonts and text symbols.
#pragma once

#include "symbols.h"

// The OLE font object: name, size (points, as currency), bold, italic, underline.
class ATL_NO_VTABLE CoStdFont : public CComObjectRootEx<CComSingleThreadModel>,
                                public CComCoClass<CoStdFont, &CLSID_StdFont>,
                                public IFont,
                                public IFontDisp {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_STDFONT)
  BEGIN_COM_MAP(CoStdFont)
  COM_INTERFACE_ENTRY(IFont)
  COM_INTERFACE_ENTRY(IFontDisp)
  COM_INTERFACE_ENTRY2(IDispatch, IFontDisp)
  END_COM_MAP()

  // IFont
  STDMETHOD(get_Name)(BSTR* pName) override { return vcarto::CopyOut(m_desc.name, pName); }
  // An empty name is refused and the old one kept.
  STDMETHOD(put_Name)(BSTR name) override;
  STDMETHOD(get_Size)(CY* pSize) override;
  // Takes points times 10000; zero and negative sizes are refused.
  STDMETHOD(put_Size)(CY size) override;
  STDMETHOD(get_Bold)(BOOL* pBold) override { return vcarto::ValueOut(BOOL(m_desc.bold), pBold); }
  STDMETHOD(put_Bold)(BOOL bold) override {
    m_desc.bold = bold != FALSE;
    return S_OK;
  }
  STDMETHOD(get_Italic)(BOOL* pItalic) override { return vcarto::ValueOut(BOOL(m_desc.italic), pItalic); }
  STDMETHOD(put_Italic)(BOOL italic) override {
    m_desc.italic = italic != FALSE;
    return S_OK;
  }
  STDMETHOD(get_Underline)(BOOL* pUnderline) override { return vcarto::ValueOut(BOOL(m_desc.underline), pUnderline); }
  STDMETHOD(put_Underline)(BOOL underline) override {
    m_desc.underline = underline != FALSE;
    return S_OK;
  }
  STDMETHOD(get_Strikethrough)(BOOL* pStrikethrough) override { return vcarto::ValueOut(m_strike, pStrikethrough); }
  STDMETHOD(put_Strikethrough)(BOOL strikethrough) override {
    m_strike = strikethrough;
    return S_OK;
  }
  STDMETHOD(get_Weight)(SHORT* pWeight) override { return vcarto::ValueOut(SHORT(m_desc.bold ? 700 : 400), pWeight); }
  // Weight is stored as the bold flag alone, so it does not round-trip: 500 reads back as 400, and
  // 600 as 700.
  STDMETHOD(put_Weight)(SHORT weight) override {
    m_desc.bold = weight >= 600;
    return S_OK;
  }
  STDMETHOD(get_Charset)(SHORT* pCharset) override { return vcarto::ValueOut(m_charset, pCharset); }
  STDMETHOD(put_Charset)(SHORT charset) override {
    m_charset = charset;
    return S_OK;
  }
  STDMETHOD(get_hFont)(HFONT* phFont) override;
  STDMETHOD(Clone)(IFont** ppFont) override;
  // Answers S_OK for equal and S_FALSE for different; both are success codes, so SUCCEEDED does
  // not tell them apart.
  STDMETHOD(IsEqual)(IFont* pFontOther) override;
  // Accepted without effect, since sizes here are plain points and do not depend on a device
  // ratio.
  STDMETHOD(SetRatio)(LONG, LONG) override { return S_OK; }
  STDMETHOD(QueryTextMetrics)(TEXTMETRICOLE*) override { return E_NOTIMPL; }
  STDMETHOD(AddRefHfont)(HFONT) override { return E_NOTIMPL; }
  STDMETHOD(ReleaseHfont)(HFONT) override { return E_NOTIMPL; }
  STDMETHOD(SetHdc)(HDC) override { return S_OK; }
  // IDispatch: no type information.
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override { return vcarto::ValueOut(UINT(0), pctinfo); }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names cannot be resolved to dispatch ids, so scripts that bind late get nowhere; callers need
  // IFont.
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // Public because CoTextSymbol reads and writes it directly. That bypasses the checks in put_Name
  // and put_Size, so such code must itself keep the name filled and the size positive.
  vcarto::FontDesc m_desc;

 private:
  // Strikethrough and charset lie outside FontDesc: they are stored, returned and cloned, but
  // ReadFont does not carry them and measuring and painting do not use them.
  BOOL m_strike = FALSE;
  SHORT m_charset = 0;
};

// The font settings of any IFont.
vcarto::FontDesc ReadFont(IUnknown* font);
// Goes through the interface setters, so it works on any IFont; font must not be null.
void WriteFont(IFont* font, const vcarto::FontDesc& desc);

// A text symbol that keeps its typeface and size in a CoStdFont of its own and the colour,
// alignment, angle and offsets beside it. Setters check their values before storing them, which
// lets PaintText lay text out without checking again. FinalConstruct must succeed before any other
// call, because the methods use m_font without testing it.
class ATL_NO_VTABLE CoTextSymbol : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoTextSymbol, &CLSID_TextSymbol>,
                                   public ISimpleTextSymbol,
                                   public SymbolBase<CoTextSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_TEXTSYMBOL)
  BEGIN_COM_MAP(CoTextSymbol)
  COM_INTERFACE_ENTRY(ISimpleTextSymbol)
  COM_INTERFACE_ENTRY(ITextSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()
  HRESULT FinalConstruct();

  // ISymbol: draws the symbol's own text at the geometry.
  STDMETHOD(Draw)(IGeometry* Geometry) override;

  STDMETHOD(get_Font)(IFontDisp** Font) override;
  // Copies the settings; the symbol does not hold on to the caller's font.
  STDMETHOD(put_Font)(IFontDisp* Font) override;
  STDMETHOD(get_Size)(double* Size) override;
  // In points; writes to the held font, so a font obtained earlier from get_Font shows the new
  // size.
  STDMETHOD(put_Size)(double Size) override;
  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  STDMETHOD(get_HorizontalAlignment)(veskTextHorizontalAlignment* Alignment) override {
    return vcarto::ValueOut(m_hAlign, Alignment);
  }
  STDMETHOD(put_HorizontalAlignment)(veskTextHorizontalAlignment Alignment) override;
  STDMETHOD(get_VerticalAlignment)(veskTextVerticalAlignment* Alignment) override {
    return vcarto::ValueOut(m_vAlign, Alignment);
  }
  STDMETHOD(put_VerticalAlignment)(veskTextVerticalAlignment Alignment) override;
  STDMETHOD(get_Angle)(double* Angle) override { return vcarto::ValueOut(m_angle, Angle); }
  STDMETHOD(put_Angle)(double Angle) override;
  STDMETHOD(get_Text)(BSTR* Text) override { return vcarto::CopyOut(m_text, Text); }
  // This text is what Draw sends to the display; PaintText uses the string it is given instead.
  STDMETHOD(put_Text)(BSTR Text) override {
    m_text = vcarto::FromBSTR(Text);
    return S_OK;
  }
  STDMETHOD(GetTextSize)
  (OLE_HANDLE hDC, ITransformation* Transformation, BSTR Text, double* xSize, double* ySize) override;
  STDMETHOD(get_XOffset)(double* XOffset) override { return vcarto::ValueOut(m_xoff, XOffset); }
  STDMETHOD(put_XOffset)(double XOffset) override;
  STDMETHOD(get_YOffset)(double* YOffset) override { return vcarto::ValueOut(m_yoff, YOffset); }
  STDMETHOD(put_YOffset)(double YOffset) override;
  // Copies through the public interfaces, so the source may be another implementation of
  // ITextSymbol.
  STDMETHOD(Assign)(IClone* src) override;

  std::string Describe() override;
  // Empty because a geometry alone gives no string to paint; text goes through PaintText.
  void Paint(cairo_t*, const vcarto::DeviceGeometry&) override {}
  bool PaintText(cairo_t* cr, double x, double y, const std::wstring& text, double box[4], double* widthPt,
                 double* heightPt) override;
  // The font size in points, whatever the text, its length or its offsets.
  double Reach() override;

 private:
  CComObject<CoStdFont>* m_font = nullptr;  // held (one reference)
  // A private copy, made on the way in and again on the way out.
  CComPtr<IColor> m_color;
  // By default the text is centred on its anchor both ways.
  veskTextHorizontalAlignment m_hAlign = veskTHACenter;
  veskTextVerticalAlignment m_vAlign = veskTVACenter;
  // The angle is in degrees, anticlockwise; the offsets are in points, with y upwards.
  double m_angle = 0, m_xoff = 0, m_yoff = 0;
  std::wstring m_text;

 public:
  // Drops the reference taken in FinalConstruct, and copes with a construction that failed before
  // there was a font.
  void FinalRelease();
};
