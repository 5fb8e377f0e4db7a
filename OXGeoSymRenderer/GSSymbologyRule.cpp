/*
 * Decides whether a symbology rule applies to a feature. A rule is read from one table row,
 * fetches its symbols from the palette at once, and later receives expression components; each
 * component names an attribute or profile variable and owns a chain of comparisons. Matches tests
 * product, coverage and geometry before it walks the components, which walk their comparisons in
 * turn. Evaluation leaves the rule unchanged and takes the profile as a parameter. Both kinds of
 * chain are owned link by link through m_next.
 */
#include "GSSymbologyRule.h"

#include <cwchar>
#include <cwctype>

#include "GSSymbolPalette.h"
#include "Logger.h"
#include "TextFileDB.h"

namespace {

// Longer operands are cut to this length before quotes or numbers are looked at.
constexpr size_t kOperandChars = 63;

// Case does not matter. varNone tells the callers to treat the name as an ordinary attribute or as
// plain text.
ExpressionVariable VariableNamed(const wchar_t* name) {
  static const struct {
    const wchar_t* name;
    ExpressionVariable variable;
  } kVariables[] = {{L"isdm", isdm}, {L"idsm", idsm}, {L"ssdc", ssdc}, {L"msdc", msdc}, {L"mssc", mssc}};
  if (name == nullptr) return varNone;
  for (const auto& v : kVariables)
    if (::wcscasecmp(name, v.name) == 0) return v.variable;
  return varNone;
}

// Leading white space, sign and digits, as the runtime's wide-text conversion reads them.
long ReadInteger(const wchar_t* text) { return text ? std::wcstol(text, nullptr, 10) : 0; }

std::wstring ReadText(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// These two types suffice for the comparisons here: whole operands and profile variables are
// VT_I4, converted attributes and signed or fractional operands VT_R8.
bool IsNumber(const CComVariant& v) { return v.vt == VT_I4 || v.vt == VT_R8; }
// Call it after IsNumber: any type but VT_I4 is read as a double.
double NumberOf(const CComVariant& v) { return v.vt == VT_I4 ? double(v.lVal) : v.dblVal; }

// Numbers compare by value whatever their width; everything else by type and content.
bool Same(const CComVariant& a, const CComVariant& b) {
  // An operand 5 held as VT_I4 thus equals an attribute 5.0 held as VT_R8.
  if (IsNumber(a) && IsNumber(b)) return NumberOf(a) == NumberOf(b);
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
      // Equal byte lengths come first, so that the character comparison stays inside both strings.
      // A null BSTR has length 0 and equals an empty one.
      return SysStringByteLen(a.bstrVal) == SysStringByteLen(b.bstrVal) &&
             std::wmemcmp(a.bstrVal, b.bstrVal, SysStringLen(a.bstrVal)) == 0;
    default: return a == b;
  }
}

// -1 less, 0 equal, 1 greater, 2 not comparable (a null on either side).
int Order(const CComVariant& a, const CComVariant& b) {
  if (a.vt == VT_NULL || b.vt == VT_NULL) return 2;
  if (IsNumber(a) && IsNumber(b)) return NumberOf(a) < NumberOf(b) ? -1 : NumberOf(a) > NumberOf(b) ? 1 : 0;
  // Text is ordered by the rules of the user's locale; any result other than less, equal or
  // greater, a failure included, becomes 2.
  const HRESULT r = VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0);
  return r == VARCMP_LT ? -1 : r == VARCMP_GT ? 1 : r == VARCMP_EQ ? 0 : 2;
}

// A whole decimal number with an optional sign and fraction.
bool ParseDecimal(const std::wstring& text, double* value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  // wcstod skips leading white space and stops at the first character it cannot use, so both ends
  // are checked here.
  if (end != text.c_str() + text.size() || std::iswspace(wint_t(text[0]))) return false;
  // wcstod also accepts forms such as "1e5", "0x1F" or "inf"; the letters in them make the text a
  // non-number here.
  for (wchar_t c : text)
    if (!(std::iswdigit(wint_t(c)) || c == L'-' || c == L'+' || c == L'.')) return false;
  *value = v;
  return true;
}

}  // namespace

long CGSRenderingProfile::Variable(ExpressionVariable v) const {
  switch (v) {
    // VARIANT_TRUE is -1, so a set flag compares equal to -1 and not to 1.
    case isdm: return long(m_bvarShallowDisplayMode);
    case idsm: return long(m_enumDisplaySelectionMode);
    case ssdc: return m_nShipsSafetyDepthContour;
    case msdc: return m_nMarinerDepthContour;
    case mssc: return m_nMarinerSpecifiedShallowContour;
    default: return 0;
  }
}

// Two profiles are equal when all six values agree; a value added to the class has to be added
// here and in SetFromProfile.
bool CGSRenderingProfile::operator==(const CGSRenderingProfile& o) const {
  return m_nProductID == o.m_nProductID && m_enumDisplaySelectionMode == o.m_enumDisplaySelectionMode &&
         m_nMarinerSpecifiedShallowContour == o.m_nMarinerSpecifiedShallowContour &&
         m_nMarinerDepthContour == o.m_nMarinerDepthContour && m_bvarShallowDisplayMode == o.m_bvarShallowDisplayMode &&
         m_nShipsSafetyDepthContour == o.m_nShipsSafetyDepthContour;
}

bool CGSRenderingProfile::SetFromProfile(IGSRenderingProfile* piProfile) {
  if (piProfile == nullptr) return false;
  piProfile->get_DisplaySelectionMode(&m_enumDisplaySelectionMode);
  // The getters write a LONG while the members are long, so each number goes by way of v.
  LONG v = 0;
  piProfile->get_MarinerDepthContour(&v);
  m_nMarinerDepthContour = v;
  piProfile->get_MarinerSpecifiedShallowContour(&v);
  m_nMarinerSpecifiedShallowContour = v;
  piProfile->get_ProductID(&v);
  m_nProductID = v;
  piProfile->get_ShallowDisplayMode(&m_bvarShallowDisplayMode);
  piProfile->get_ShipsSafetyDepthContour(&v);
  m_nShipsSafetyDepthContour = v;
  return true;
}

// Sorts the operand text into a number, a null, a profile variable or plain text, in that order.
// Just the inner connectors are kept: an outer one ends this chain and is handed to the next
// component by the loader.
CSubExpressionComponent::CSubExpressionComponent(SubExpressionOperator op, const wchar_t* szOp,
                                                 ExpressionConnector conn)
    : m_op(op), m_connector(conn == innerOr || conn == innerAnd ? conn : connNone) {
  std::wstring text = ReadText(szOp).substr(0, kOperandChars);
  if (!text.empty() && text[0] == L'"') {
    const size_t close = text.find(L'"', 1);
    // Takes what stands between the quotes, or the rest if the closing one is absent. Quotes do
    // not force text: "12" in quotes still becomes the number 12.
    text = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  // True for an empty text as well, which is why an empty operand means 0.
  const bool allDigits = text.find_first_not_of(L"0123456789") == std::wstring::npos;
  double number = 0;
  if (allDigits) {
    m_val = LONG(text.empty() ? 0 : std::wcstol(text.c_str(), nullptr, 10));
  } else if (ParseDecimal(text, &number)) {
    // Signed and fractional operands are numbers too, so depths like -5 or
    // 2.5 compare by value.
    m_val = number;
  } else if (::wcscasecmp(text.c_str(), L"NULL") == 0) {
    // VT_EMPTY marks the null operand for EvalThis; the word NULL itself is not kept.
    m_val.Clear();
  } else {
    m_val = text.c_str();
    m_whichVariable = VariableNamed(text.c_str());
    m_useVariable = m_whichVariable != varNone;
  }
}

// A rule may carry a chain of many thousand rows: the chains are walked and
// freed link by link, never by recursion.
CSubExpressionComponent::~CSubExpressionComponent() {
  while (m_next) m_next = std::move(m_next->m_next);
}

// Takes ownership of the new link and hangs it behind the last one.
void CSubExpressionComponent::addExpression(CSubExpressionComponent* next) {
  CSubExpressionComponent* last = this;
  while (last->m_next) last = last->m_next.get();
  last->m_next.reset(next);
}

// A null operand asks whether the value is missing: equal is true for an empty or null value,
// notEqual for any other. With an ordinary operand a null value satisfies notEqual but none of the
// order tests. An operator number outside 1 to 6 gives false.
bool CSubExpressionComponent::EvalThis(const CComVariant& val, const CComVariant& operand) const {
  const bool nullOperand = operand.vt == VT_EMPTY;
  const bool nullValue = val.vt == VT_EMPTY || val.vt == VT_NULL;
  switch (m_op) {
    case equal: return nullOperand ? nullValue : Same(val, operand);
    case notEqual: return nullOperand ? !nullValue : !Same(val, operand);
    case lessThan: return Order(val, operand) == -1;
    case greaterThan: return Order(val, operand) == 1;
    // Equality is tested by Same and not by the locale's order, so texts that merely rank alike
    // are not taken as equal.
    case lessOrEqual: return val.vt != VT_NULL && (Order(val, operand) == -1 || Same(val, operand));
    case greaterOrEqual: return val.vt != VT_NULL && (Order(val, operand) == 1 || Same(val, operand));
    default: return false;
  }
}

// Each link joins its own result to the rest of the chain: "and" goes on only
// while true, "or" only while false.
bool CSubExpressionComponent::Eval(CComVariant& val, CGSRenderingProfile& cProfile) {
  for (CSubExpressionComponent* link = this;; link = link->m_next.get()) {
    // A profile variable is read at each use; the rule itself stays as loaded,
    // so renderers of other threads share it.
    const bool result = link->m_useVariable
                            ? link->EvalThis(val, CComVariant(LONG(cProfile.Variable(link->m_whichVariable))))
                            : link->EvalThis(val, link->m_val);
    // The last link's result is the answer of the chain, because the links before it went on only
    // while they left the outcome open. Grouping therefore runs from the right: "A and B or C"
    // means A and (B or C), and a false A ends it whatever C is.
    if (!link->m_next) return result;
    switch (link->m_connector) {
      case innerAnd:
        if (!result) return false;
        break;
      case innerOr:
        if (result) return true;
        break;
      // Without an inner connector this link decides alone and the links behind it are not read.
      default: return result;
    }
  }
}

CGSExpressionComponent::CGSExpressionComponent(const wchar_t* attr, ExpressionConnector conn) : m_connector(conn) {
  Attribute(attr);
}

// Sets the name, its BSTR copy for the field lookup and the variable together; they have to stay
// in step, since EvalChain picks its source from them.
void CGSExpressionComponent::Attribute(const wchar_t* attr) {
  m_attribute = ReadText(attr);
  m_cbstrAttribute = m_attribute.c_str();
  m_whichVariable = VariableNamed(m_attribute.c_str());
  m_useVariable = m_whichVariable != varNone;
}

CGSExpressionComponent::~CGSExpressionComponent() {
  while (m_next) m_next = std::move(m_next->m_next);
}

// Takes ownership of sub. The tail pointer owns nothing; it spares a walk from the head for each
// row of a long chain.
void CGSExpressionComponent::addExpression(CSubExpressionComponent* sub) {
  if (!m_sub)
    m_sub.reset(sub);
  else
    m_pcSubTail->addExpression(sub);
  m_pcSubTail = sub;
}

// The components stand in reverse table order, because insertExpression puts each new one in
// front. The connector of a link joins it to the link behind it, that is, to the component loaded
// before it.
bool CGSExpressionComponent::Eval(IFeature* feature, CGSRenderingProfile& cProfile) {
  for (CGSExpressionComponent* link = this;; link = link->m_next.get()) {
    const bool chain = link->EvalChain(feature, cProfile);
    if (!link->m_next) return chain;
    switch (link->m_connector) {
      case outerAnd:
        if (!chain) return false;
        break;
      case outerOr:
        if (chain) return true;
        break;
      // Components that follow without an outer connector make the whole expression false.
      default: return false;
    }
  }
}

bool CGSExpressionComponent::EvalChain(IFeature* feature, CGSRenderingProfile& cProfile) {
  CComVariant value;
  // A profile variable takes precedence over a feature attribute of the same name, and needs no
  // feature.
  if (m_useVariable) {
    value = LONG(cProfile.Variable(m_whichVariable));
  } else if (feature != nullptr) {
    CComPtr<IFields> fields;
    feature->get_Fields(&fields);
    LONG index = -1;
    // The index stays -1 if there are no fields to search.
    if (fields) fields->FindField(m_cbstrAttribute, &index);
    feature->get_Value(index, &value);
    // A missing attribute reads as 0; numbers keep their fractions; a text
    // that is no number stays text, and a null stays null.
    VariantChangeType(&value, &value, 0, VT_R8);
  }
  // A component without comparisons does not match.
  return m_sub ? m_sub->Eval(value, cProfile) : false;
}

// Looks up the columns by name, so their order in the table is free. Without a cursor the result
// is invalid, but missing stays empty, as there is no table to blame.
void CGSRuleColumns::SetColIndexes(CGSRulesCursor* cursor) {
  const struct {
    int* slot;
    const wchar_t* name;
  } columns[] = {{&id, L"id"},
                 {&productId, L"pid"},
                 {&fCode, L"fcode"},
                 {&coverage, L"cov"},
                 {&delineation, L"delin"},
                 {&pointSym, L"pointsym"},
                 {&lineSym, L"linesym"},
                 {&areaSym, L"areasym"},
                 {&displayPriority, L"dispri"},
                 {&orientAttr, L"orient"},
                 {&labelAttr, L"labatt"},
                 {&labelStyle, L"txrowid"},
                 {&fDesc, L"feadesc"}};
  valid = cursor != nullptr;
  missing.clear();
  for (const auto& c : columns) {
    *c.slot = cursor ? cursor->GetColumnIndex(c.name) : -1;
    if (cursor && *c.slot < 0 && missing.empty()) missing = c.name;
    valid = valid && *c.slot >= 0;
  }
}

CGSSymbologyRule::CGSSymbologyRule(CGSRulesCursor* cursor, const CGSRuleColumns& columns) {
  // The rule then keeps its defaults, with -1 as id and product.
  if (!columns.valid || cursor == nullptr) return;
  auto text = [&](int column) { return ReadText(cursor->GetValue(long(column))); };
  m_id = ReadInteger(cursor->GetValue(long(columns.id)));
  m_productId = ReadInteger(cursor->GetValue(long(columns.productId)));
  m_fCode = text(columns.fCode);
  m_fDesc = text(columns.fDesc);
  m_delineation = int(ReadInteger(cursor->GetValue(long(columns.delineation))));
  m_coverage = text(columns.coverage);
  m_displayPriority = int(ReadInteger(cursor->GetValue(long(columns.displayPriority))));
  m_orientAttr = text(columns.orientAttr);
  m_labelAttr = text(columns.labelAttr);

  const std::wstring pointName = text(columns.pointSym), lineName = text(columns.lineSym),
                     areaName = text(columns.areaSym);
  CGSSymbolPalette* palette = CGSSymbolPalette::getPalette();
  // The three calls return true when the error symbol had to stand in. An empty name leaves its
  // symbol null and is no error, so a point rule needs no line or area symbol.
  const bool noPoint = palette->getPointSymbol(pointName.c_str(), &m_ptSym);
  const bool noLine = palette->getLineSymbol(lineName.c_str(), &m_lnSym);
  const bool noArea = palette->getAreaSymbol(areaName.c_str(), &m_arSym);
  const bool badPriority = m_displayPriority < 0 || m_displayPriority > 9;
  const bool badDelineation = m_delineation < 1 || m_delineation > 3;
  // GetLevel packs the delineation into the two lowest bits: priority 5 with delineation 2 gives 5
  // * 4 + 2 = 22. A delineation above 3 would spill into the bits of the priority.
  m_bOutOfRange = badPriority || badDelineation;
  m_bHasError = noPoint || noLine || noArea || m_bOutOfRange;
  if (m_bHasError && Logger::EnableDebug) {
    Logger::Debug(L"Error in rule:  ID = %d, delineation = %d, fCode = '%s', productID = %d, description = '%s'",
                  int(m_id), m_delineation, m_fCode.c_str(), int(m_productId), m_fDesc.c_str());
    Logger::Indent();
    if (noPoint) Logger::Debug(L"missing point symbol for %s.cgm", pointName.c_str());
    if (noLine) Logger::Debug(L"missing line symbol for %s.cgm", lineName.c_str());
    if (noArea) Logger::Debug(L"missing area symbol for %s.cgm", areaName.c_str());
    if (badPriority) Logger::Debug(L"display priority %d is outside the range [0-9]", m_displayPriority);
    if (badDelineation) Logger::Debug(L"delineation %d is outside the range [1-3]", m_delineation);
    if (m_labelAttr.empty()) {
      if (noPoint && m_delineation == 1)
        Logger::Debug(L"rule has point delineation and no point symbol or label attribute");
      if (noLine && m_delineation == 2)
        Logger::Debug(L"rule has line delineation and no line symbol or label attribute");
    }
    Logger::Unindent();
  }
  m_bHasLabel = !m_labelAttr.empty();
  m_szlabelStyle = text(columns.labelStyle);
  // A leading "<>" negates the coverage: "<>abc" is stored as "abc" with the flag set, and the
  // rule then applies outside "abc".
  if (m_coverage.size() >= 2 && m_coverage.compare(0, 2, L"<>") == 0) {
    m_coverage.erase(0, 2);
    m_bNotInCoverage = true;
  }
}

// The tests run from cheap to costly, so attributes are read just for rules that pass the rest.
bool CGSSymbologyRule::Matches(int prodId, IFeature* feature, const wchar_t* coverage, CGSRenderingProfile& cProfile) {
  if (m_productId != prodId) return false;
  if (!m_coverage.empty() && coverage != nullptr) {
    const bool same = m_coverage == coverage;
    // With the flag clear an unequal name rejects the rule, with the flag set an equal one does.
    // The comparison heeds case.
    if (same == m_bNotInCoverage) return false;
  }
  CComPtr<IGeometry> shape;
  // A feature without a shape matches no rule, since its delineation is unknown.
  if (feature == nullptr || FAILED(feature->get_Shape(&shape)) || !shape) return false;
  veskGeometryType type = veskGeometryNull;
  shape->get_GeometryType(&type);
  int needed = 0;
  switch (type) {
    case veskGeometryPoint:
    case veskGeometryMultipoint: needed = 1; break;
    case veskGeometryPolyline:
    case veskGeometryLine: needed = 2; break;
    case veskGeometryPolygon:
    case veskGeometryEnvelope: needed = 3; break;
    default: return false;
  }
  if (m_delineation != needed) return false;
  // A rule without expressions is decided by the tests above.
  return !m_expression || m_expression->Eval(feature, cProfile);
}

void CGSSymbologyRule::insertExpression(CGSExpressionComponent* component) {
  // The old chain must move behind the new component before the component becomes the head;
  // resetting first would free that chain. The rule owns the component from here on.
  component->m_next = std::move(m_expression);
  m_expression.reset(component);
}

void CGSSymbologyRule::Hand(const CComPtr<ISymbol>& symbol, ISymbol** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // QueryInterface adds a reference that belongs to the caller; a rule without this symbol hands
  // out null.
  if (symbol) symbol->QueryInterface(__uuidof(ISymbol), reinterpret_cast<void**>(out));
}
