/*
 * Holds the rules of one table in an array indexed by rule id and turns a feature into a composite
 * symbol by running through them. LoadRules fills the array and notes for each feature code the id
 * of its first row, then attaches the attribute expressions, which need the rules in place.
 * buildSymbolForFeature starts at that noted id and goes upward until another code begins, adding
 * symbols or texts for each matching rule. For certain feature codes it adds one more point symbol
 * chosen by the COL attribute.
 */
#include "GSSymbologyRuleSet.h"

#include <comdef.h>

#include <cwctype>
#include <set>

#include "GSCompositeSymbol.h"
#include "GSSymbolPalette.h"
#include "GSTextSymbolFactory.h"
#include "OXGeoSymUtils.h"
#include "Logger.h"
#include "TextFileDB.h"

namespace {

long ReadInteger(const wchar_t* text) { return text ? std::wcstol(text, nullptr, 10) : 0; }

// Every failure, a null argument included, comes back as -1, so callers test just one value.
LONG FieldIndex(IFields* fields, const wchar_t* name) {
  LONG index = -1;
  if (fields == nullptr || name == nullptr || FAILED(fields->FindField(CComBSTR(name), &index))) return -1;
  return index;
}

// Throws a _com_error instead of returning null, so callers use the result unchecked. The feature
// itself must not be null.
CComPtr<IFields> FieldsOf(IFeature* feature) {
  CComPtr<IFields> fields;
  feature->get_Fields(&fields);
  if (!fields) _com_issue_error(E_POINTER);
  return fields;
}

// The next entry of a comma-separated list; false when the list is used up.
bool NextEntry(std::wstring& list, std::wstring& entry, bool& more) {
  if (!more) return false;
  const size_t comma = list.find(L',');
  entry = list.substr(0, comma);
  // The flag, and not an empty list, marks the end: "a," gives "a", then an empty entry, then
  // false. A caller with an empty list has to start with the flag false to get no entries.
  if (comma == std::wstring::npos) {
    more = false;
    list.clear();
  } else {
    list.erase(0, comma + 1);
  }
  return true;
}

}  // namespace

// All codes store the address of the same member as their value. It is not heap memory, so this
// table must not delete its values.
CGSSymbologyRuleSet::CGSSymbologyRuleSet() {
  for (const wchar_t* code : {L"AL015", L"AT080", L"AL240", L"AM070", L"BC020", L"BC040", L"BC070", L"GB010"})
    m_colCOLFcodeLookup.AddKey(code, &m_bCOLFlag);
}

CGSSymbologyRuleSet::~CGSSymbologyRuleSet() { Unload(); }

// Replaces the current content. A null cursor or a table without all rule columns still ends as
// loaded, with no rules.
void CGSSymbologyRuleSet::LoadRules(const wchar_t* szName, CGSRulesCursor* pcRulesCursor,
                                    CGSRulesCursor* pcAttributeExpressionCursor) {
  m_nNumRules = 0;
  m_nNumErrors = 0;
  m_colRulesOutOfRange.clear();
  Logger::Debug(L"loading rules from '%s'", szName ? szName : L"");
  Logger::Indent();
  const wchar_t* description = pcRulesCursor ? pcRulesCursor->GetDescription() : nullptr;
  m_szDescription = std::wstring(description ? description : L"").substr(0, kDescriptionChars);
  m_szName = std::wstring(szName ? szName : L"").substr(0, kNameChars);
  Unload();
  // The column positions belong to this table: another table may order its columns otherwise.
  CGSRuleColumns columns;
  columns.SetColIndexes(pcRulesCursor);
  m_szMissingColumn = columns.missing;
  if (!m_szMissingColumn.empty())
    Logger::Debug(L"'%s' has no column '%s': its rules are skipped", m_szName.c_str(), m_szMissingColumn.c_str());
  if (columns.valid && pcRulesCursor->GetValue(0L) != nullptr) {
    do {
      auto rule = std::make_unique<CGSSymbologyRule>(pcRulesCursor, columns);
      if (rule->HasError()) ++m_nNumErrors;
      if (rule->IsOutOfRange()) m_colRulesOutOfRange.push_back(rule->id());
      // The counters cover each row read, including those skipped below for their id.
      ++m_nNumRules;
      const long id = rule->id();
      if (id < 0 || id >= kMaxRules) {
        Logger::Debug(L"rule id %d is outside the range [0-4999]: rule skipped", int(id));
        // In a do loop this jumps to the condition, so the cursor still moves on to the next row.
        continue;
      }
      // The first row with a code sets its start, even if a later row has a lower id. Since the
      // search runs upward from there, the rules of one code must have adjoining ids, with the
      // lowest listed first; unused ids in between do no harm.
      if (*rule->FeatureCode() != L'\0' && m_startingIndex.GetMember(rule->FeatureCode()) == nullptr) {
        auto* first = new long(id);
        // The number passes to the table if it is accepted; otherwise it is deleted here.
        if (!m_startingIndex.AddKey(rule->FeatureCode(), first)) delete first;
      }
      m_comps[size_t(id)] = std::move(rule);  // a later row with the same id replaces the rule
    } while (pcRulesCursor->Next());
  }
  Logger::Unindent();
  Logger::Debug(L"finished loading %d rules from '%s' with %d errors", int(m_nNumRules), m_szName.c_str(),
                int(m_nNumErrors));
  m_bLoaded = true;
  // Comes last because GetRule finds just the rules stored above.
  LoadAttributeExpressions(pcAttributeExpressionCursor);
}

// An empty result means that nothing is missing, and is also the answer for a null cursor.
std::wstring CGSSymbologyRuleSet::MissingExpressionColumn(CGSRulesCursor* pcCursor) {
  if (pcCursor == nullptr) return {};
  for (const wchar_t* column : {L"cond_index", L"att", L"oper", L"value", L"connector"})
    if (pcCursor->GetColumnIndex(column) < 0) return column;
  return {};
}

// Rebuilds the two-level expressions from flat rows. Connectors 1 and 3 keep the component open
// for the next row; 0, 2 and 4 close it. With connectors 1, 2, 0 on three rows of one rule, the
// first two share a component joined by "or", and the third gets its own, giving row 3 and (row 1
// or row 2).
void CGSSymbologyRuleSet::LoadAttributeExpressions(CGSRulesCursor* pcCursor) {
  if (pcCursor == nullptr || pcCursor->GetValue(0L) == nullptr) return;
  // Rows without every column would attach their comparisons to the wrong rules.
  if (!MissingExpressionColumn(pcCursor).empty()) return;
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
      // The attribute of the first row serves the whole component; the rows that continue it add
      // just operator and operand. The connector passed is the one that closed the component
      // before.
      open = new CGSExpressionComponent(attribute, pending);
      rule->insertExpression(open);
    }
    // The rule owns the component already, and the pointer stays usable because later insertions
    // move ownership without moving the object.
    open->addExpression(comparison);
    if (connector == outerOr || connector == outerAnd || connector == connNone) {
      pending = ExpressionConnector(connector);
      open = nullptr;
    }
  } while (pcCursor->Next());
}

bool CGSSymbologyRuleSet::LoadCOLSymbols() {
  // Runs in full until it has succeeded once; an incomplete attempt is repeated at the next call.
  if (m_bCOLSymbolsLoaded) return true;
  // The pointers must be null before their addresses are passed below, and a failed earlier
  // attempt may have filled some of them.
  m_piCOLWhite.Release();
  m_piCOLGreen.Release();
  m_piCOLRed.Release();
  m_piCOLDefault.Release();
  CGSSymbolPalette* palette = CGSSymbolPalette::getPalette();
  // A number the style lacks yields the point error symbol, so that alone does not make the
  // loading fail.
  palette->getPointSymbol(L"0503", &m_piCOLWhite);
  palette->getPointSymbol(L"0502", &m_piCOLGreen);
  palette->getPointSymbol(L"0501", &m_piCOLRed);
  palette->getPointSymbol(L"0500", &m_piCOLDefault);
  m_bCOLSymbolsLoaded = m_piCOLWhite && m_piCOLGreen && m_piCOLRed && m_piCOLDefault;
  return m_bCOLSymbolsLoaded;
}

// Drops the rules with their expressions and the starting ids. The COL symbols stay, as they do
// not depend on the rule table.
void CGSSymbologyRuleSet::Unload() {
  for (auto& rule : m_comps) rule.reset();
  m_startingIndex.RemoveAllKey(true);
  m_bLoaded = false;
}

// Returns the distinct levels of a product's rules, highest first, as an array of VT_I4. Rules
// with levels 21, 22 and 22 give 22, 21. A product without rules gives an array of length 0; if
// the array cannot be created, the variant stays empty.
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
  // Setting the type hands the array to the variant, which destroys it when cleared.
  cvarArray.vt = VT_ARRAY | VT_I4;
  cvarArray.parray = array;
}

// The rule remains the property of the set, and the pointer dies with Unload or with a row that
// replaces the rule. An unused id gives null.
CGSSymbologyRule* CGSSymbologyRuleSet::GetRule(long id) const {
  if (id < 0 || id >= kMaxRules) return nullptr;
  return m_comps[size_t(id)].get();
}

long CGSSymbologyRuleSet::StartingIndex(const wchar_t* fCode) const {
  const long* first = fCode ? m_startingIndex.GetMember(fCode) : nullptr;
  return first ? *first : -1;
}

// Null means that the feature has no F_CODE or that its code has no rules. If rules exist but none
// match, a composite symbol is still returned, and the COL part may yet add to it.
std::unique_ptr<CCompositeSymbol> CGSSymbologyRuleSet::buildSymbolForFeature(int prodId, IFeature* feature,
                                                                             const std::wstring& coverage,
                                                                             CGSRenderingProfile& cProfile) {
  if (feature == nullptr) return nullptr;
  CComPtr<IFields> fields = FieldsOf(feature);
  const LONG fCodeIndex = FieldIndex(fields, L"F_CODE");
  const LONG colIndex = FieldIndex(fields, L"COL");
  if (fCodeIndex == -1) {
    Logger::Debug(L"%s has no F_CODE attribute", DescribeFeature(feature).c_str());
    return nullptr;
  }
  CComVariant value;
  feature->get_Value(fCodeIndex, &value);
  // A code stored as a number is read as its text; a value that gives no text has no rules.
  std::wstring fCode;
  if (SUCCEEDED(value.ChangeType(VT_BSTR)) && value.vt == VT_BSTR && value.bstrVal != nullptr)
    fCode.assign(value.bstrVal, SysStringLen(value.bstrVal));
  // The codes of the rules are not changed in this way, so the table has to hold them in capitals
  // for the comparison below to succeed.
  for (wchar_t& c : fCode) c = wchar_t(std::towupper(wint_t(c)));
  const long start = fCode.empty() ? -1 : StartingIndex(fCode.c_str());
  if (start < 0) {
    Logger::Debug(L"%s:  there are no rules for F_CODE %s in %s", DescribeFeature(feature).c_str(), fCode.c_str(),
                  m_szName.c_str());
    return nullptr;
  }
  auto symbol = std::make_unique<CCompositeSymbol>();
  bool levelSet = false;
  bool matched = false;
  int tried = 0;
  for (long id = start; id < kMaxRules; ++id) {
    CGSSymbologyRule* rule = m_comps[size_t(id)].get();
    if (rule == nullptr) continue;
    // Gaps in the ids are passed over, but the first rule with another code ends the search.
    if (fCode != rule->FeatureCode()) break;
    ++tried;
    if (!rule->Matches(prodId, feature, coverage.c_str(), cProfile)) continue;
    // The composite keeps the id and level of the first matching rule but the description of the
    // last, as each match overwrites it.
    if (!matched) symbol->m_nFirstRuleID = int(id);
    symbol->m_bMatched = true;
    matched = true;
    symbol->m_bstrFeatDesc = rule->FeatureDescription();
    if (!levelSet) {
      symbol->SetSymbolLevel(rule->GetLevel());
      levelSet = true;
    }
    // A rule with a label adds its texts in place of its symbols.
    if (rule->HasLabel()) {
      GetTextSymbols(*symbol, *rule, feature);
      continue;
    }
    switch (rule->Delineation()) {
      case 1: {
        double angle = 0.0;
        const LONG orient = *rule->OrientationAttr() ? FieldIndex(fields, rule->OrientationAttr()) : -1;
        if (orient != -1) {
          CComVariant v;
          feature->get_Value(orient, &v);
          // The sign is turned: an attribute of 90 becomes an angle of -90. A value that is no
          // number leaves 0, which replaces any angle the style gave the marker.
          if (SUCCEEDED(v.ChangeType(VT_R8))) angle = -v.dblVal;
        }
        CComPtr<ISymbol> point;
        rule->PointSymbol(&point);
        if (!point) break;
        // The rule's marker is shared: the angle goes on a copy of it.
        if (CComQIPtr<IClone> original{point}; original && CComQIPtr<IMarkerSymbol>(point)) {
          CComPtr<IClone> copy;
          if (SUCCEEDED(original->Clone(&copy)) && copy) {
            if (CComQIPtr<IMarkerSymbol> marker{copy}) marker->put_Angle(angle);
            if (CComQIPtr<ISymbol> cloned{copy}) point = cloned;
          }
        }
        symbol->addPointSymbol(point);
        break;
      }
      case 2: {
        CComPtr<ISymbol> line;
        rule->LineSymbol(&line);
        if (line) symbol->addLineSymbol(line);
        break;
      }
      // An area is composed of up to three parts: the fill, the line as its border, and a point
      // symbol.
      case 3: {
        CComPtr<ISymbol> area, line, point;
        rule->AreaSymbol(&area);
        rule->LineSymbol(&line);
        rule->PointSymbol(&point);
        if (area) symbol->addPolySymbol(area);
        // A line symbol cannot fill a polygon, so it is wrapped as the outline of a hollow fill,
        // which leaves the fill added before it visible.
        if (CComQIPtr<ILineSymbol> outline{line}) {
          CComPtr<ISimpleFillSymbol> hollow;
          if (SUCCEEDED(hollow.CoCreateInstance(CLSID_SimpleFillSymbol, nullptr, CLSCTX_ALL))) {
            hollow->put_Outline(outline);
            hollow->put_Style(veskSFSHollow);
            symbol->addPolySymbol(CComQIPtr<ISymbol>(hollow));
          }
        }
        if (point) symbol->addPointSymbol(point);
        break;
      }
      default: break;
    }
  }
  if (!matched)
    Logger::Debug(L"%s:  %d rule(s) in %s fail to match", DescribeFeature(feature).c_str(), tried, m_szName.c_str());
  // The COL symbols are fetched at the first feature that needs them. This part runs whether or
  // not a rule matched.
  if (colIndex != -1 && IsCOLFeatureCode(fCode.c_str()) && LoadCOLSymbols()) {
    CComVariant col;
    feature->get_Value(colIndex, &col);
    // Values other than text are ignored, numbers included.
    if (col.vt == VT_BSTR && col.bstrVal != nullptr) {
      const std::wstring text(col.bstrVal, SysStringLen(col.bstrVal));
      ISymbol* chosen = nullptr;
      // The order decides: the two special texts come first, then the letters R, G and W wherever
      // they stand, in capitals. "WRG" therefore gets the red symbol, and a text without any of
      // the three the default one.
      if (text == m_cbstrCOLNA.m_str)
        chosen = nullptr;
      else if (text == m_cbstrCOLUNK.m_str)
        chosen = m_piCOLDefault;
      else if (text.find(L'R') != std::wstring::npos)
        chosen = m_piCOLRed;
      else if (text.find(L'G') != std::wstring::npos)
        chosen = m_piCOLGreen;
      else if (text.find(L'W') != std::wstring::npos)
        chosen = m_piCOLWhite;
      else
        chosen = m_piCOLDefault;
      if (chosen != nullptr) {
        // With no matching rule there is no level yet; a level taken from a rule is left alone.
        if (!levelSet) symbol->SetSymbolLevel(8);
        symbol->addPointSymbol(chosen);
      }
    }
  }
  return symbol;
}

// Pairs the n-th label attribute with the n-th style. Attributes "a,b" with a single style "7"
// give one text for "a", as the loop ends with the shorter list.
void CGSSymbologyRuleSet::GetTextSymbols(CCompositeSymbol& cSymbol, CGSSymbologyRule& cRule, IFeature* piFeature) {
  if (piFeature == nullptr) return;
  std::wstring attributes = cRule.LabelAttr(), styles = cRule.LabelStyle();
  CComPtr<IFields> fields = FieldsOf(piFeature);
  bool moreAttributes = !attributes.empty(), moreStyles = !styles.empty();
  std::wstring attribute, style;
  while (NextEntry(attributes, attribute, moreAttributes) && NextEntry(styles, style, moreStyles)) {
    const LONG column = FieldIndex(fields, attribute.c_str());
    // Looks for a companion field, for "abc" the field "abc description"; -1 is passed on if there
    // is none.
    const LONG descColumn = FieldIndex(fields, (attribute + L" description").c_str());
    // Both lists have already advanced, so a field the feature lacks does not shift the pairs
    // after it.
    if (column == -1) continue;
    if (CGSTextSymbol* text = CGSTextSymbolFactory::getFactory()->GetTextSymbol(style.c_str()))
      cSymbol.addSymbol(text, descColumn, column);
  }
}
