// One GeoSym symbology rule set: the rules of one "*sym.*" table stored by
// id, the first rule of each feature code, the attribute expressions of
// "attexp.txt" attached to their rules, and the colour symbols of "COL".
#pragma once

#include <atlbase.h>

#include <zembra/carto.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "GSSymbologyRule.h"
#include "HashTable.h"

class CGSRulesCursor;
class CCompositeSymbol;

class CGSSymbologyRuleSet {
 public:
  static constexpr long kMaxRules = 5000;
  static constexpr size_t kNameChars = 63;
  static constexpr size_t kDescriptionChars = 511;

  CGSSymbologyRuleSet();
  virtual ~CGSSymbologyRuleSet();
  CGSSymbologyRuleSet(const CGSSymbologyRuleSet&) = delete;
  CGSSymbologyRuleSet& operator=(const CGSSymbologyRuleSet&) = delete;

  void LoadRules(const wchar_t* szName, CGSRulesCursor* pcRulesCursor, CGSRulesCursor* pcAttributeExpressionCursor);
  void LoadAttributeExpressions(CGSRulesCursor* pcCursor);
  bool LoadCOLSymbols();
  void Unload();
  // The composite symbol of a feature from every matching rule of its F_CODE;
  // null without a feature, an F_CODE field or rules for its code.
  std::unique_ptr<CCompositeSymbol> buildSymbolForFeature(int prodId, IFeature* feature, const std::wstring& coverage,
                                                          CGSRenderingProfile& cProfile);
  void GetTextSymbols(CCompositeSymbol& cSymbol, CGSSymbologyRule& cRule, IFeature* piFeature);
  void CreateSymbolLevelArray(CComVariant& cvarArray, int nProductID);
  bool IsLoaded() const { return m_bLoaded; }
  const wchar_t* GetName() const { return m_szName.c_str(); }
  const wchar_t* GetDescription() const { return m_szDescription.c_str(); }
  long GetRuleCount() const { return m_nNumRules; }
  long GetErrorCount() const { return m_nNumErrors; }
  // The rule column the last loaded table lacked (its rules were skipped), or empty.
  const std::wstring& GetMissingColumn() const { return m_szMissingColumn; }
  // Ids of the rules whose delineation or display priority lie outside their range.
  const std::vector<long>& GetRulesOutOfRange() const { return m_colRulesOutOfRange; }
  // The first attribute-expression column a table lacks, or empty.
  static std::wstring MissingExpressionColumn(CGSRulesCursor* pcCursor);
  CGSSymbologyRule* GetRule(long id) const;
  // The id of the first rule row of a feature code, or -1.
  long StartingIndex(const wchar_t* fCode) const;
  bool IsCOLFeatureCode(const wchar_t* fCode) const { return m_colCOLFcodeLookup.GetMember(fCode) != nullptr; }

 private:
  CHashTable<long> m_startingIndex{10009, hash_fun1};
  std::array<std::unique_ptr<CGSSymbologyRule>, kMaxRules> m_comps;
  std::wstring m_szName;
  std::wstring m_szDescription;
  std::wstring m_szMissingColumn;
  std::vector<long> m_colRulesOutOfRange;
  bool m_bLoaded = false;
  long m_nNumRules = 0;
  long m_nNumErrors = 0;
  bool m_bCOLSymbolsLoaded = false;
  CHashTable<bool> m_colCOLFcodeLookup{10009, hash_fun1};
  bool m_bCOLFlag = true;
  CComBSTR m_cbstrCOLUNK{L"UNK"};
  CComBSTR m_cbstrCOLNA{L"N/A"};
  CComPtr<ISymbol> m_piCOLWhite, m_piCOLGreen, m_piCOLRed, m_piCOLDefault;
};
