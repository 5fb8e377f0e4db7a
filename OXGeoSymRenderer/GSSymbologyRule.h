// One GeoSym symbology rule (a row of a rule table), the attribute
// expressions that refine it, and the rendering-profile values they read.
#pragma once

#include <atlbase.h>

#include <Halvorn.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>

#include <memory>
#include <string>

class CGSRulesCursor;

// The numbers of the "connector" and "oper" columns, whatever they hold: a
// fixed underlying type makes every number a value of the enumeration.
enum ExpressionConnector : int { connNone = 0, innerOr = 1, outerAnd = 2, innerAnd = 3, outerOr = 4 };
enum SubExpressionOperator : int {
  equal = 1,
  notEqual = 2,
  lessThan = 3,
  greaterThan = 4,
  lessOrEqual = 5,
  greaterOrEqual = 6
};
enum ExpressionVariable { varNone = 0, isdm = 1, idsm = 2, ssdc = 3, msdc = 4, mssc = 5 };

class CGSRenderingProfile {
 public:
  long GetProductID() const { return m_nProductID; }
  long GetMarinerSpecifiedShallowContour() const { return m_nMarinerSpecifiedShallowContour; }
  long GetMarinerDepthContour() const { return m_nMarinerDepthContour; }
  long GetShipsSafetyDepthContour() const { return m_nShipsSafetyDepthContour; }
  VARIANT_BOOL GetSetShallowDisplayMode() const { return m_bvarShallowDisplayMode; }
  enumDisplaySelectionMode GetDisplaySelectionMode() const { return m_enumDisplaySelectionMode; }
  // The value a profile variable stands for; "isdm" widens the flag with its sign.
  long Variable(ExpressionVariable v) const;
  bool operator==(const CGSRenderingProfile& o) const;
  // Copies the six values of a profile object; false (nothing changed) without one.
  bool SetFromProfile(IGSRenderingProfile* piProfile);
  bool operator!=(const CGSRenderingProfile& o) const { return !(*this == o); }

  long m_nProductID = 5;
  long m_nMarinerSpecifiedShallowContour = 2;
  long m_nMarinerDepthContour = 30;
  long m_nShipsSafetyDepthContour = 50;
  VARIANT_BOOL m_bvarShallowDisplayMode = VARIANT_FALSE;
  enumDisplaySelectionMode m_enumDisplaySelectionMode = enum4zone;
};

class CSubExpressionComponent {
 public:
  CSubExpressionComponent(SubExpressionOperator op, const wchar_t* szOp, ExpressionConnector conn);
  virtual ~CSubExpressionComponent();
  void addExpression(CSubExpressionComponent* next);
  bool Eval(CComVariant& val, CGSRenderingProfile& cProfile);
  const CComVariant& Operand() const { return m_val; }
  bool UsesVariable() const { return m_useVariable; }
  ExpressionVariable Variable() const { return m_whichVariable; }
  ExpressionConnector Connector() const { return m_connector; }

 private:
  bool EvalThis(const CComVariant& val, const CComVariant& operand) const;

  std::unique_ptr<CSubExpressionComponent> m_next;
  SubExpressionOperator m_op;
  CComVariant m_val;
  bool m_useVariable = false;
  ExpressionVariable m_whichVariable = varNone;
  ExpressionConnector m_connector = connNone;
};

class CGSExpressionComponent {
 public:
  CGSExpressionComponent(const wchar_t* attr, ExpressionConnector conn);
  virtual ~CGSExpressionComponent();
  void Attribute(const wchar_t* attr);
  const wchar_t* Attribute() const { return m_attribute.c_str(); }
  void addExpression(CSubExpressionComponent* sub);
  bool Eval(IFeature* feature, CGSRenderingProfile& cProfile);

  std::unique_ptr<CGSExpressionComponent> m_next;

 private:
  // This link's own comparisons, without the links after it.
  bool EvalChain(IFeature* feature, CGSRenderingProfile& cProfile);

  bool m_useVariable = false;
  ExpressionVariable m_whichVariable = varNone;
  std::wstring m_attribute;
  CComBSTR m_cbstrAttribute;
  ExpressionConnector m_connector;
  std::unique_ptr<CSubExpressionComponent> m_sub;
  CSubExpressionComponent* m_pcSubTail = nullptr;
};

// Where a rule table keeps each of the thirteen rule columns.
struct CGSRuleColumns {
  int id = -1, productId = -1, fCode = -1, coverage = -1, delineation = -1, pointSym = -1, lineSym = -1, areaSym = -1,
      displayPriority = -1, orientAttr = -1, labelAttr = -1, labelStyle = -1, fDesc = -1;
  bool valid = false;
  std::wstring missing;  // the first column the table lacks
  void SetColIndexes(CGSRulesCursor* cursor);
};

class CGSSymbologyRule {
 public:
  CGSSymbologyRule(CGSRulesCursor* cursor, const CGSRuleColumns& columns);
  virtual ~CGSSymbologyRule() = default;

  bool Matches(int prodId, IFeature* feature, const wchar_t* coverage, CGSRenderingProfile& cProfile);
  int GetLevel() const { return (m_displayPriority << 2) | m_delineation; }
  void insertExpression(CGSExpressionComponent* component);

  long id() const { return m_id; }
  long GetProductID() const { return m_productId; }
  const wchar_t* FeatureCode() const { return m_fCode.c_str(); }
  const wchar_t* FeatureDescription() const { return m_fDesc.c_str(); }
  long Delineation() const { return m_delineation; }
  const wchar_t* Coverage() const { return m_coverage.c_str(); }
  bool NotInCoverage() const { return m_bNotInCoverage; }
  const wchar_t* OrientationAttr() const { return m_orientAttr.c_str(); }
  const wchar_t* LabelAttr() const { return m_labelAttr.c_str(); }
  const wchar_t* LabelStyle() const { return m_szlabelStyle.c_str(); }
  bool HasLabel() const { return m_bHasLabel; }
  bool HasError() const { return m_bHasError; }
  // The delineation lies outside 1 to 3 or the display priority outside 0 to 9.
  bool IsOutOfRange() const { return m_bOutOfRange; }
  long DisplayPriority() const { return m_displayPriority; }
  void PointSymbol(ISymbol** out) const { Hand(m_ptSym, out); }
  void LineSymbol(ISymbol** out) const { Hand(m_lnSym, out); }
  void AreaSymbol(ISymbol** out) const { Hand(m_arSym, out); }

 private:
  static void Hand(const CComPtr<ISymbol>& symbol, ISymbol** out);

  bool m_bHasError = false;
  bool m_bOutOfRange = false;
  bool m_bNotInCoverage = false;
  bool m_bHasLabel = false;
  int m_delineation = 0;
  long m_id = -1;
  long m_productId = -1;
  int m_displayPriority = 0;
  std::wstring m_szlabelStyle, m_fCode, m_coverage, m_orientAttr, m_labelAttr, m_fDesc;
  CComPtr<ISymbol> m_ptSym, m_lnSym, m_arSym;
  std::unique_ptr<CGSExpressionComponent> m_expression;
};
