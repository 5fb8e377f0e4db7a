#include "GSSymbologyRuleSet.h"

#include <set>

#include "GSSymbolPalette.h"
#include "Logger.h"
#include "TextFileDB.h"

namespace {

long ReadInteger(const wchar_t* text) { return text ? std::wcstol(text, nullptr, 10) : 0; }

}  // namespace

CGSSymbologyRuleSet::CGSSymbologyRuleSet() {
  for (const wchar_t* code : {L"AL015", L"AT080", L"AL240", L"AM070", L"BC020", L"BC040", L"BC070", L"GB010"})
    m_colCOLFcodeLookup.AddKey(code, &m_bCOLFlag);
}

CGSSymbologyRuleSet::~CGSSymbologyRuleSet() { Unload(); }

void CGSSymbologyRuleSet::LoadRules(const wchar_t* szName, CGSRulesCursor* pcRulesCursor,
                                    CGSRulesCursor* pcAttributeExpressionCursor) {
  m_nNumRules = 0;
  m_nNumErrors = 0;
  Logger::Debug(L"loading rules from '%s'", szName ? szName : L"");
  Logger::Indent();
  const wchar_t* description = pcRulesCursor ? pcRulesCursor->GetDescription() : nullptr;
  m_szDescription = std::wstring(description ? description : L"").substr(0, kDescriptionChars);
  m_szName = std::wstring(szName ? szName : L"").substr(0, kNameChars);
  Unload();
  // The column positions belong to this table: another table may order its columns otherwise.
  CGSRuleColumns columns;
  columns.SetColIndexes(pcRulesCursor);
  if (pcRulesCursor != nullptr && pcRulesCursor->GetValue(0L) != nullptr) {
    do {
      auto rule = std::make_unique<CGSSymbologyRule>(pcRulesCursor, columns);
      if (rule->HasError()) ++m_nNumErrors;
      ++m_nNumRules;
      const long id = rule->id();
      if (id < 0 || id >= kMaxRules) {
        Logger::Debug(L"rule id %d is outside the range [0-4999]: rule skipped", int(id));
        continue;
      }
      if (*rule->FeatureCode() != L'\0' && m_startingIndex.GetMember(rule->FeatureCode()) == nullptr) {
        auto* first = new long(id);
        if (!m_startingIndex.AddKey(rule->FeatureCode(), first)) delete first;
      }
      m_comps[size_t(id)] = std::move(rule);  // a later row with the same id replaces the rule
    } while (pcRulesCursor->Next());
  }
  Logger::Unindent();
  Logger::Debug(L"finished loading %d rules from '%s' with %d errors", int(m_nNumRules), m_szName.c_str(),
                int(m_nNumErrors));
  m_bLoaded = true;
  LoadAttributeExpressions(pcAttributeExpressionCursor);
}

void CGSSymbologyRuleSet::LoadAttributeExpressions(CGSRulesCursor* pcCursor) {
  if (pcCursor == nullptr || pcCursor->GetValue(0L) == nullptr) return;
  CGSExpressionComponent* open = nullptr;
  ExpressionConnector pending = connNone;
  do {
    const long index = ReadInteger(pcCursor->GetValue(L"cond_index"));
    const wchar_t* attribute = pcCursor->GetValue(L"att");
    const long op = ReadInteger(pcCursor->GetValue(L"oper"));
    const wchar_t* value = pcCursor->GetValue(L"value");
    const long connector = ReadInteger(pcCursor->GetValue(L"connector"));
    CGSSymbologyRule* rule = GetRule(index);
    if (rule == nullptr) {
      if (index < 0 || index >= kMaxRules)
        Logger::Debug(L"expression row for rule %d is outside the range [0-4999]: row skipped", int(index));
      continue;
    }
    auto* comparison = new CSubExpressionComponent(SubExpressionOperator(op), value, ExpressionConnector(connector));
    if (open == nullptr) {
      open = new CGSExpressionComponent(attribute, pending);
      rule->insertExpression(open);
    }
    open->addExpression(comparison);
    if (connector == outerOr || connector == outerAnd || connector == connNone) {
      pending = ExpressionConnector(connector);
      open = nullptr;
    }
  } while (pcCursor->Next());
}

bool CGSSymbologyRuleSet::LoadCOLSymbols() {
  if (m_bCOLSymbolsLoaded) return true;
  m_piCOLWhite.Release();
  m_piCOLGreen.Release();
  m_piCOLRed.Release();
  m_piCOLDefault.Release();
  CGSSymbolPalette* palette = CGSSymbolPalette::getPalette();
  palette->getPointSymbol(L"0503", &m_piCOLWhite);
  palette->getPointSymbol(L"0502", &m_piCOLGreen);
  palette->getPointSymbol(L"0501", &m_piCOLRed);
  palette->getPointSymbol(L"0500", &m_piCOLDefault);
  m_bCOLSymbolsLoaded = m_piCOLWhite && m_piCOLGreen && m_piCOLRed && m_piCOLDefault;
  return m_bCOLSymbolsLoaded;
}

void CGSSymbologyRuleSet::Unload() {
  for (auto& rule : m_comps) rule.reset();
  m_startingIndex.RemoveAllKey(true);
  m_bLoaded = false;
}

void CGSSymbologyRuleSet::CreateSymbolLevelArray(CComVariant& cvarArray, int nProductID) {
  cvarArray.Clear();
  std::set<int, std::greater<int>> levels;
  for (const auto& rule : m_comps)
    if (rule && rule->GetProductID() == nProductID) levels.insert(rule->GetLevel());
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, ULONG(levels.size()));
  if (array == nullptr) return;
  LONG i = 0;
  for (int level : levels) {
    LONG v = level;
    SafeArrayPutElement(array, &i, &v);
    ++i;
  }
  cvarArray.vt = VT_ARRAY | VT_I4;
  cvarArray.parray = array;
}

CGSSymbologyRule* CGSSymbologyRuleSet::GetRule(long id) const {
  if (id < 0 || id >= kMaxRules) return nullptr;
  return m_comps[size_t(id)].get();
}

long CGSSymbologyRuleSet::StartingIndex(const wchar_t* fCode) const {
  const long* first = fCode ? m_startingIndex.GetMember(fCode) : nullptr;
  return first ? *first : -1;
}
