// The GeoSym text styles: one text symbol per text style id of the label
// tables, the abbreviation tables, and the label chain of a composite symbol.
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GSTextSymbol.h"
#include "HashTable.h"

class CAbrevArray {
 public:
  explicit CAbrevArray(const wchar_t* path);
  virtual ~CAbrevArray();
  CAbrevArray(const CAbrevArray&) = delete;
  CAbrevArray& operator=(const CAbrevArray&) = delete;
  const wchar_t* getAbbreviation(const wchar_t* index, const wchar_t* value) const;

 private:
  CHashTable<CHashTable<std::wstring>> m_abbreviations{10009, hash_fun1};
};

class CGSTextSymbolFactory {
 public:
  static CGSTextSymbolFactory* getFactory();
  static void Release();

  void Initialize();
  HRESULT CreateTextSymbols();
  void LoadAbbreviations();
  CGSTextSymbol* GetTextSymbol(const wchar_t* id) const;
  CGSTextSymbol* GetSymbol(long id) const;
  const wchar_t* getTextAbbreviation(const wchar_t* index, const wchar_t* value) const;
  void Empty();
  size_t size() const { return m_joins.size(); }

  static CGSTextSymbolFactory* m_CGSTextSymbolFactory;

 private:
  CGSTextSymbolFactory() = default;
  virtual ~CGSTextSymbolFactory() { Empty(); }
  CGSTextSymbolFactory(const CGSTextSymbolFactory&) = delete;
  CGSTextSymbolFactory& operator=(const CGSTextSymbolFactory&) = delete;

  // What a join row makes its text symbol from: the rows of the store's
  // character and location tables and the colour read for it. A symbol is
  // built from these the first time its id is asked for, so that a large
  // join table costs a few bytes a row, not a platform symbol a row.
  struct Join {
    long id;
    int32_t character;  // row of the character table, or kNoRow
    int32_t location;   // row of the location table, kNoRow, or kNoPlacement
    uint32_t rgb;
    bool hasColor;
  };
  static constexpr int32_t kNoRow = -1;
  static constexpr int32_t kNoPlacement = -2;

  const wchar_t* CodeLookup(const wchar_t* attribute, const wchar_t* value) const;
  std::unique_ptr<CGSTextSymbol> Build(const Join& join) const;

  std::vector<Join> m_joins;  // by id, the first row of each
  uint64_t m_nRulesLoad = 0;  // the store's load the rows belong to
  mutable std::map<long, std::unique_ptr<CGSTextSymbol>> m_symbols;
  std::unique_ptr<CAbrevArray> m_pcTextAbbrev;
};

// One entry of a feature's label chain; the chain owns its entries, the
// factory its text symbols.
class CGSText {
 public:
  CGSText(CGSTextSymbol* symbol, LONG descColIdx, LONG colIdx)
      : m_nColIdx(colIdx), m_nDescColIdx(descColIdx), m_pcTextSymbol(symbol) {}
  virtual ~CGSText() = default;
  CGSText(const CGSText&) = delete;
  CGSText& operator=(const CGSText&) = delete;

  void addSymbol(CGSTextSymbol* symbol, LONG descColIdx, LONG colIdx);
  CComPtr<ISymbol> GetSymbol() const;
  void Draw(IDisplay* display, IGeometry* shape, IFeature* feature, CComBSTR& text, CGSTextSymbol* symbol);
  const CGSText* Next() const { return m_next.get(); }
  CGSTextSymbol* TextSymbol() const { return m_pcTextSymbol; }

  static const wchar_t* const S_NAValue;
  static std::set<std::wstring> s_abbrErrFeatures;

 private:
  std::unique_ptr<CGSText> m_next;
  LONG m_nColIdx;
  LONG m_nDescColIdx;
  CGSTextSymbol* m_pcTextSymbol;
};
