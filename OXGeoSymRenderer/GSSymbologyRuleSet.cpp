#include "GSSymbologyRuleSet.h"

#include "Logger.h"
#include "TextFileDB.h"

void CGSSymbologyRuleSet::LoadRules(const wchar_t* szName, CGSRulesCursor* pcRulesCursor,
                                    CGSRulesCursor* /*pcAttributeExpressionCursor*/) {
  m_nNumRules = 0;
  Logger::Debug(L"loading rules from '%s'", szName ? szName : L"");
  Logger::Indent();
  const wchar_t* description = pcRulesCursor ? pcRulesCursor->GetDescription() : nullptr;
  m_szDescription = std::wstring(description ? description : L"").substr(0, kDescriptionChars);
  m_szName = std::wstring(szName ? szName : L"").substr(0, kNameChars);
  if (pcRulesCursor != nullptr && pcRulesCursor->GetValue(0L) != nullptr) {
    do ++m_nNumRules;
    while (pcRulesCursor->Next());
  }
  m_bLoaded = true;
  Logger::Unindent();
}

void CGSSymbologyRuleSet::Unload() { m_bLoaded = false; }
