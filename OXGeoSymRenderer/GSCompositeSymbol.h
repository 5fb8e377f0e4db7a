// The symbol of one feature as every matching GeoSym rule defines it: point,
// line and fill symbols (merged into multi-layer symbols), a label chain, the
// level it draws at, the first matching rule and the feature description.
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>

#include <memory>

#include "GSTextSymbolFactory.h"

class CCompositeSymbol {
 public:
  CCompositeSymbol() : m_bstrFeatDesc(L"Error/Unknown/No Match") {}
  virtual ~CCompositeSymbol() = default;
  CCompositeSymbol(const CCompositeSymbol&) = delete;
  CCompositeSymbol& operator=(const CCompositeSymbol&) = delete;

  void addPointSymbol(ISymbol* symbol);
  void addLineSymbol(ISymbol* symbol);
  void addPolySymbol(ISymbol* symbol);
  void addSymbol(CGSTextSymbol* symbol, LONG descColIdx, LONG colIdx);
  void SetSymbolLevel(int level) { m_nSymbolLevel = level; }

  CComPtr<ISymbol> GetPointSymbol() const;
  CComPtr<ISymbol> GetLineSymbol() const;
  CComPtr<ISymbol> GetPolySymbol() const;
  void Draw(IDisplay* display, int drawLevel, IFeature* feature);

  double GetRotation() const { return m_dRotation; }
  CComBSTR GetFeatureDescription() const { return m_bstrFeatDesc; }
  const CGSText* GetAnnotation() const { return m_annot.get(); }
  int GetLevel() const { return m_nSymbolLevel; }
  int GetRuleID() const { return m_nFirstRuleID; }

  CComPtr<ISymbol> m_ipPointSym;
  CComPtr<ISymbol> m_ipLineSym;
  CComPtr<ISymbol> m_ipPolySym;
  int m_nSymbolLevel = 0;
  int m_nFirstRuleID = 0;
  // Set once a rule matched: a symbol without one has no rule of its own.
  bool m_bMatched = false;
  double m_dRotation = 0.0;
  CComBSTR m_bstrFeatDesc;
  std::unique_ptr<CGSText> m_annot;

 private:
  CComPtr<ISymbol> Fallback(const CComPtr<ISymbol>& own, ISymbol* (*error)()) const;
};
