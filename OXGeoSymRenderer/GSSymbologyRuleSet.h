// One GeoSym symbology rule set: the rules of one "*sym.*" table with the
// attribute expressions that refine them.
#pragma once

#include <string>

class CGSRulesCursor;

class CGSSymbologyRuleSet {
 public:
  static constexpr size_t kNameChars = 63;
  static constexpr size_t kDescriptionChars = 511;

  CGSSymbologyRuleSet() = default;
  virtual ~CGSSymbologyRuleSet() { Unload(); }
  CGSSymbologyRuleSet(const CGSSymbologyRuleSet&) = delete;
  CGSSymbologyRuleSet& operator=(const CGSSymbologyRuleSet&) = delete;

  void LoadRules(const wchar_t* szName, CGSRulesCursor* pcRulesCursor, CGSRulesCursor* pcAttributeExpressionCursor);
  void Unload();
  bool IsLoaded() const { return m_bLoaded; }
  const wchar_t* GetName() const { return m_szName.c_str(); }
  const wchar_t* GetDescription() const { return m_szDescription.c_str(); }
  long GetRuleCount() const { return m_nNumRules; }

 private:
  std::wstring m_szName;
  std::wstring m_szDescription;
  bool m_bLoaded = false;
  long m_nNumRules = 0;
};
