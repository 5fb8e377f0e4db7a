// The symbol palette: the GeoSym CGM symbols of the VPF style file, keyed by
// their four-digit numbers, with the library's marker corrections applied and
// three error symbols for numbers the style lacks. One per process.
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>

#include <string>

#include "HashTable.h"

extern const wchar_t* const g_szTweaks[];

class CGSSymbolPalette {
 public:
  static CGSSymbolPalette* getPalette();
  static void Release();

  bool getPointSymbol(const wchar_t* id, ISymbol** out) { return getSymbol(id, getPointErrorSymbol(), out); }
  bool getLineSymbol(const wchar_t* id, ISymbol** out) { return getSymbol(id, getLineErrorSymbol(), out); }
  bool getAreaSymbol(const wchar_t* id, ISymbol** out) { return getSymbol(id, getAreaErrorSymbol(), out); }
  // True when the default was handed out in place of a number the palette lacks.
  bool getSymbol(const wchar_t* id, ISymbol* defaultSymbol, ISymbol** out);
  void getSymbol(const wchar_t* id, ISymbol** out);
  void getSymbol(long number, ISymbol** out);
  ISymbol* getPointErrorSymbol() const { return CComQIPtr<ISymbol>(m_ptErrSym); }
  ISymbol* getLineErrorSymbol() const { return CComQIPtr<ISymbol>(m_lnErrSym); }
  ISymbol* getAreaErrorSymbol() const { return CComQIPtr<ISymbol>(m_arErrSym); }

 private:
  CGSSymbolPalette();
  virtual ~CGSSymbolPalette();
  CGSSymbolPalette(const CGSSymbolPalette&) = delete;
  CGSSymbolPalette& operator=(const CGSSymbolPalette&) = delete;

  CComPtr<IStyleGallery> loadStyle(const std::wstring& styleName, const std::wstring& folder);
  void preloadSymbols(IStyleGallery* gallery);
  void applyTweaks();
  void buildErrorSymbols();

  CHashTable<ISymbol> m_symbolHash;
  CComPtr<IMarkerSymbol> m_ptErrSym;
  CComPtr<ILineSymbol> m_lnErrSym;
  CComPtr<IFillSymbol> m_arErrSym;
  CComPtr<IRgbColor> m_red;

  static CGSSymbolPalette* s_palette;
};
