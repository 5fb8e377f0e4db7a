// GeoSym symbology: the palette over a style file, rules and their attribute
// expressions matched against real features, and rule sets.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>

#include <memory>

#include "GSCompositeSymbol.h"
#include "GSRules.h"
#include "GSSymbolPalette.h"
#include "GSSymbologyRuleSet.h"
#include "OXGeoSymUtils.h"
#include "geosym_support.h"

using namespace geosym_test;

namespace {

// Keeps one char per wide character, so only ASCII text comes through unchanged. It serves the
// failure messages, and the pointer must not be null because wcslen reads through it.
std::string Narrow(const wchar_t* w) { return std::string(w, w + std::wcslen(w)); }

// Points the InstallDir setting at a temporary folder for each test. The palette outlives a single
// test, so it is released on both sides of the test; otherwise symbols read from one test's style
// would show up in the next.
class Symbology : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlatform(); }
  void SetUp() override {
    SetSetting(L"Velmaro", L"InstallDir", dir.path().wstring());
    CGSSymbolPalette::Release();
  }
  void TearDown() override {
    // Runs while dir still exists, as members are destroyed only after TearDown.
    CGSSymbolPalette::Release();
    RemoveSetting(L"Velmaro", L"InstallDir");
  }

  // Call this before the first getPalette of a test, or after a Release, because a palette already
  // built does not take up a new style. The call inside needs its namespace, since this member
  // hides the free function of the same name.
  void WriteStyle(const std::vector<std::pair<std::wstring, CComPtr<ISymbol>>>& items) {
    geosym_test::WriteStyle(dir.path(), items);
  }

  TempDir dir;
};

TEST_F(Symbology, PaletteWithoutStyleHandsOutTheBuiltErrorSymbols) {
  CGSSymbolPalette* palette = CGSSymbolPalette::getPalette();
  CComPtr<ISymbol> symbol;
  // The return value tells whether an error symbol was handed out, not whether the call succeeded.
  // With no style written, 0634 cannot be found, so the answer is true and the symbol is the built
  // X marker.
  EXPECT_TRUE(palette->getPointSymbol(L"0634", &symbol));
  CComQIPtr<ISimpleMarkerSymbol> x(symbol);
  ASSERT_TRUE(x);
  veskSimpleMarkerStyle style{};
  x->get_Style(&style);
  EXPECT_EQ(veskSMSX, style);
  double size = 0;
  x->get_Size(&size);
  EXPECT_EQ(8.0, size);
  CComPtr<IColor> color;
  x->get_Color(&color);
  LONG rgb = 0;
  color->get_RGB(&rgb);
  EXPECT_EQ(0x0000FF, rgb);  // red in the low byte

  // The area error symbol is built too when there is no style: a cross fill with an outline of
  // width 1. The next test shows both parts changing once the style has 5000 and 5001.
  CComPtr<ISymbol> area;
  EXPECT_TRUE(palette->getAreaSymbol(L"9999", &area));
  CComQIPtr<ISimpleFillSymbol> fill(area);
  veskSimpleFillStyle fillStyle{};
  fill->get_Style(&fillStyle);
  EXPECT_EQ(veskSFSCross, fillStyle);
  CComPtr<ILineSymbol> outline;
  fill->get_Outline(&outline);
  double width = 0;
  outline->get_Width(&width);
  EXPECT_EQ(1.0, width);

  CComPtr<ISymbol> none;
  EXPECT_FALSE(palette->getPointSymbol(L"", &none));  // an empty number is no error
  EXPECT_EQ(nullptr, none.p);
}

// Covers how style names become keys and which symbols get corrected on the way. Marker(n) has
// size n and SolidLine(n) width n, so a value read back that differs from n shows a tweak at work.
TEST_F(Symbology, PaletteFromTheStyleWithTweaks) {
  WriteStyle({{L"0001 church", Marker(3)},
              {L"0001 duplicate", Marker(4)},
              {L"7", Marker(5)},
              {L"0634", Marker(6)},
              {L"0058", SolidLine(2)},  // a tweak for a line symbol changes nothing
              {L"5000", Marker(9)},
              {L"5001", SolidLine(3)}});
  CGSSymbolPalette* palette = CGSSymbolPalette::getPalette();
  CComPtr<ISymbol> church;
  // False means the style had the symbol. The item is named "0001 church" yet is found as "0001",
  // so the text after the number is not part of the key.
  EXPECT_FALSE(palette->getPointSymbol(L"0001", &church));
  CComQIPtr<IMarkerSymbol> marker(church);
  ASSERT_TRUE(marker);
  double x = 0, y = 0, size = 0;
  marker->get_XOffset(&x);
  marker->get_YOffset(&y);
  marker->get_Size(&size);
  // The comparison is exact, so the expected value must take the same route through float: 0.2f
  // widened to double is not equal to the literal 0.2.
  EXPECT_EQ(double(0.2f), x);  // single-precision values, widened
  EXPECT_EQ(double(0.5f), y);
  EXPECT_EQ(double(8.3f), size);

  CComPtr<ISymbol> seven;
  palette->getSymbol(L"7", &seven);
  EXPECT_NE(nullptr, seven.p);  // shorter names are stored whole
  CComPtr<ISymbol> byNumber;
  // The number is padded to four digits before the lookup, so 634 finds the item named "0634".
  palette->getSymbol(634L, &byNumber);
  EXPECT_NE(nullptr, byNumber.p);
  // Neither 0 nor 10000 yields a symbol, and getSymbol leaves the pointer null where
  // getPointSymbol would put an error symbol in its place.
  CComPtr<ISymbol> zero, big;
  palette->getSymbol(0L, &zero);
  palette->getSymbol(10000L, &big);
  EXPECT_EQ(nullptr, zero.p);
  EXPECT_EQ(nullptr, big.p);

  CComPtr<ISymbol> line;
  palette->getLineSymbol(L"0058", &line);
  double width = 0;
  CComQIPtr<ILineSymbol>(line)->get_Width(&width);
  EXPECT_EQ(2.0, width);

  // With the style's 5000 and 5001, the area error symbol is hollow, outlined by 5001.
  CComQIPtr<ISimpleFillSymbol> fill(palette->getAreaErrorSymbol());
  veskSimpleFillStyle fillStyle{};
  fill->get_Style(&fillStyle);
  EXPECT_EQ(veskSFSHollow, fillStyle);
  CComPtr<ILineSymbol> outline;
  fill->get_Outline(&outline);
  outline->get_Width(&width);
  EXPECT_EQ(3.0, width);
  CComQIPtr<IMarkerSymbol> pointError(palette->getPointErrorSymbol());
  pointError->get_Size(&size);
  // The style's marker has size 9 and comes back as 11.3, so error symbols taken from the style go
  // through the same correction step as ordinary ones.
  EXPECT_EQ(double(11.3f), size);  // the style's 5000 carries its correction
}

// With the setting gone, the style is looked for from the library's own location: the library sits
// in install/bin and the style is written to install, one level up.
TEST_F(Symbology, WithoutASettingTheStyleLiesAboveTheLibrarysFolder) {
  RemoveSetting(L"Velmaro", L"InstallDir");
  const auto install = dir.path() / "install";
  std::filesystem::create_directories(install / "bin");
  // The library is copied because the search starts from the path it was loaded from. Loading it
  // from the build folder would lead to that folder's parent instead of the test's.
  std::filesystem::copy_file(ox::test::BinDir() + "/OXGeoSymRenderer.so", install / "bin" / "OXGeoSymRenderer.so");
  HMODULE library = LoadLibraryW((install / "bin" / "OXGeoSymRenderer.so").wstring().c_str());
  ASSERT_NE(nullptr, library);
  // Must come before getPalette, which builds the palette and needs the module to find the style.
  SetGeoSymModuleInstance(library);
  geosym_test::WriteStyle(install, {{L"9634", Marker(6)}});
  CComPtr<ISymbol> symbol;
  EXPECT_FALSE(CGSSymbolPalette::getPalette()->getPointSymbol(L"9634", &symbol));  // found, no error symbol
  double size = 0;
  CComQIPtr<IMarkerSymbol>(symbol)->get_Size(&size);
  EXPECT_EQ(6.0, size);
  // The palette goes first, then the module handle is cleared, then the library is freed, so that
  // neither the palette nor the stored handle outlasts the library it was built from.
  CGSSymbolPalette::Release();
  SetGeoSymModuleInstance(nullptr);
  FreeLibrary(library);
}

// The constructor settles the operand's type from its text. Digits alone give an integer, so "007"
// is 7, and empty text gives 0. A sign or a decimal point gives a double. Quotes are taken off
// before the number test, so a quoted 12 is still the integer 12.
TEST(Operands, ParsedAsTheyAreWritten) {
  struct Case {
    const wchar_t* text;
    VARTYPE vt;
    double number;
    const wchar_t* str;
    bool variable;
  } cases[] = {
      {L"007", VT_I4, 7, nullptr, false},     {L"", VT_I4, 0, nullptr, false},
      {L"\"12\"", VT_I4, 12, nullptr, false}, {L"-5", VT_R8, -5, nullptr, false},
      {L"2.5", VT_R8, 2.5, nullptr, false},   {L"\"abc\"", VT_BSTR, 0, L"abc", false},
      {L"null", VT_EMPTY, 0, nullptr, false}, {L"ISDM", VT_BSTR, 0, L"ISDM", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "operand " << Narrow(c.text));
    CSubExpressionComponent s(equal, c.text, connNone);
    ASSERT_EQ(c.vt, s.Operand().vt);
    // A variant keeps its values in one union, so a member may be read only after its type is
    // known; hence a branch for each type.
    if (c.vt == VT_I4) {
      EXPECT_EQ(c.number, s.Operand().lVal);
    }
    if (c.vt == VT_R8) {
      EXPECT_EQ(c.number, s.Operand().dblVal);
    }
    if (c.str) {
      EXPECT_STREQ(c.str, s.Operand().bstrVal);
    }
    // ISDM is kept as text and flagged as a variable, while null becomes an empty variant and is
    // not one.
    EXPECT_EQ(c.variable, s.UsesVariable());
  }
}

TEST(Comparisons, ValuesAgainstOperands) {
  CGSRenderingProfile profile;
  struct Case {
    SubExpressionOperator op;
    const wchar_t* operand;
    CComVariant value;
    bool expected;
  } cases[] = {
      {equal, L"12", CComVariant(12.0), true},     // a value read as number equals the operand
      {equal, L"12", CComVariant(L"12a"), false},  // a text that is no number never equals a number
      {equal, L"12a", CComVariant(L"12a"), true},       {equal, L"abc", CComVariant(L"ABC"), false},
      {lessThan, L"-5", CComVariant(-7.5), true},  // depths against signed operands
      {greaterOrEqual, L"2.5", CComVariant(2.5), true}, {greaterThan, L"2.5", CComVariant(2.0), false},
      {lessOrEqual, L"3", CComVariant(2.97), true},
  };
  for (Case& c : cases) {
    CSubExpressionComponent s(c.op, c.operand, connNone);
    EXPECT_EQ(c.expected, s.Eval(c.value, profile)) << Narrow(c.operand);
  }
  CComVariant null;
  // A default CComVariant is VT_EMPTY, which is not the same as a database null, so the type is
  // set by hand.
  null.vt = VT_NULL;
  CComVariant zero(0.0);
  // Against a NULL operand, equal and notEqual act as "is null" and "is not null" tests. The word
  // is recognised in capitals here and in lower case in the operand test.
  CSubExpressionComponent isNull(equal, L"NULL", connNone), notNull(notEqual, L"NULL", connNone),
      less(lessThan, L"5", connNone);
  EXPECT_TRUE(isNull.Eval(null, profile));
  EXPECT_FALSE(isNull.Eval(zero, profile));  // a missing attribute reads as 0
  EXPECT_FALSE(notNull.Eval(null, profile));
  EXPECT_TRUE(notNull.Eval(zero, profile));
  EXPECT_FALSE(less.Eval(null, profile));  // a null fails every ordering

  // "isdm" on: -1, so it never equals 1.
  profile.m_bvarShallowDisplayMode = VARIANT_TRUE;
  CSubExpressionComponent isdmIsOne(equal, L"1", connNone);
  CComVariant isdmValue(LONG(profile.Variable(isdm)));
  EXPECT_FALSE(isdmIsOne.Eval(isdmValue, profile));
  // Here the variable is on the operand side. Eval replaces it with the profile's current setting,
  // -1, which equals the value passed in.
  CSubExpressionComponent isdmOperand(equal, L"isdm", connNone);
  CComVariant minusOne(LONG(-1));
  EXPECT_TRUE(isdmOperand.Eval(minusOne, profile));
}

// Rule tables and features in a file geodatabase.
class RuleSets : public Symbology {
 protected:
  // The base SetUp must run first, as it registers the platform that the workspace factory is
  // created from. The geodatabase lives in the test's temporary folder.
  void SetUp() override {
    Symbology::SetUp();
    auto factory = Make<IWorkspaceFactory>(CLSID_FileGDBWorkspaceFactory);
    CComPtr<IWorkspaceName> name;
    ASSERT_EQ(S_OK, factory->Create(CComBSTR(dir.path().wstring().c_str()), CComBSTR(L"f.gdb"), nullptr, 0, &name));
    CComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, CComQIPtr<IName>(name)->Open(&opened));
    // The assignment queries for IFeatureWorkspace, so ws stays null if the opened object does not
    // support it.
    ws = opened;
  }
  // Makes a feature class whose attributes are DEPTH and NAM. The shape type goes into the
  // geometry definition of the SHAPE field, and Feature later reads it back from the class to
  // choose a fitting shape.
  CComPtr<IFeatureClass> Class(const wchar_t* name, veskGeometryType type) {
    auto fields = Make<IFieldsEdit>(CLSID_Fields);
    auto add = [&](const wchar_t* n, veskFieldType t) {
      auto f = Make<IFieldEdit>(CLSID_Field);
      f->put_Name(CComBSTR(n));
      f->put_Type(t);
      if (t == veskFieldTypeString) f->put_Length(20);
      if (t == veskFieldTypeGeometry) {
        auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
        def->put_GeometryType(type);
        auto srf = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
        CComPtr<IGeographicCoordinateSystem> gcs;
        srf->CreateGeographicCoordinateSystem(4326, &gcs);
        def->putref_SpatialReference(CComQIPtr<ISpatialReference>(gcs));
        f->putref_GeometryDef(def);
      }
      fields->AddField(CComQIPtr<IField>(f));
    };
    add(L"OBJECTID", veskFieldTypeOID);
    add(L"SHAPE", veskFieldTypeGeometry);
    add(L"DEPTH", veskFieldTypeDouble);
    add(L"NAM", veskFieldTypeString);
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(S_OK, ws->CreateFeatureClass(CComBSTR(name), fields, nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"),
                                           CComBSTR(L""), &fc));
    return fc;
  }
  // Stores one feature with a shape that fits its class: a point, or otherwise a one by one degree
  // rectangle. The shape matters because a rule's delin value must agree with it; in these tests 1
  // goes with points and 3 with polygons.
  CComPtr<IFeature> Feature(IFeatureClass* fc, double depth, const wchar_t* nam, bool nullDepth = false) {
    CComPtr<IFeature> f;
    EXPECT_EQ(S_OK, fc->CreateFeature(&f));
    CComPtr<IFields> fields;
    f->get_Fields(&fields);
    LONG iDepth = -1, iNam = -1;
    fields->FindField(CComBSTR(L"DEPTH"), &iDepth);
    fields->FindField(CComBSTR(L"NAM"), &iNam);
    CComVariant d(depth);
    if (nullDepth) d.vt = VT_NULL;
    f->put_Value(iDepth, d);
    f->put_Value(iNam, CComVariant(nam));
    veskGeometryType type{};
    fc->get_ShapeType(&type);
    if (type == veskGeometryPoint) {
      auto p = Make<IPoint>(CLSID_Point);
      p->PutCoords(10, 50);
      f->putref_Shape(CComQIPtr<IGeometry>(p));
    } else {
      auto env = Make<IEnvelope>(CLSID_Envelope);
      env->PutCoords(10, 50, 11, 51);
      auto poly = Make<ISegmentCollection>(CLSID_Polygon);
      poly->SetRectangle(env);
      f->putref_Shape(CComQIPtr<IGeometry>(poly));
    }
    EXPECT_EQ(S_OK, f->Store());
    return f;
  }
  // A rule set loaded from rule rows and expression rows.
  void Load(const std::vector<std::string>& rules, const std::vector<std::string>& expressions,
            const std::vector<std::string>& ruleColumns = kRuleColumns) {
    // Both tables are written and loaded anew on each call, so a test may call Load again after
    // Unload. The rows must follow the order of ruleColumns.
    WriteFile(dir.path() / "rules.txt", Table("linesym.txt", "Rules", ruleColumns, rules));
    WriteFile(dir.path() / "attexp.txt", Table("attexp.txt", "Expressions",
                                               {"id=I,1,Id,", "cond_index=I,1,Rule,", "att=T,1,Attribute,",
                                                "oper=I,1,Operator,", "value=T,1,Value,", "connector=I,1,Connector,"},
                                               expressions));
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with a set
    // that was not loaded.
    ASSERT_TRUE(ruleTable.Load((dir.path() / "rules.txt").wstring().c_str()));
    ASSERT_TRUE(expTable.Load((dir.path() / "attexp.txt").wstring().c_str()));
    CGSRulesCursor *r = nullptr, *e = nullptr;
    ruleTable.Query(r, nullptr, nullptr);
    expTable.Query(e, nullptr, nullptr);
    // Query creates the cursors and leaves them to the caller, so they are owned here and freed
    // once LoadRules has read them.
    std::unique_ptr<CGSRulesCursor> ro(r), eo(e);
    set.LoadRules(L"linesym.txt", r, e);
  }
  std::vector<int> Levels(int product) {
    CComVariant levels;
    set.CreateSymbolLevelArray(levels, product);
    std::vector<int> out;
    // Starts at -1 so that the loop does not run when there are no levels: an unset or empty array
    // gives an empty vector.
    LONG upper = -1;
    SafeArrayGetUBound(levels.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      LONG v = 0;
      SafeArrayGetElement(levels.parray, &i, &v);
      out.push_back(int(v));
    }
    return out;
  }

  // Rows are read by position in this order. In "17|1|BA040||3||||2" the id is 17, pid 1, fcode
  // BA040, cov empty, delin 3, the three symbol columns empty and dispri 2.
  static inline const std::vector<std::string> kRuleColumns = {
      "id=I,1,,",       "pid=I,1,,",     "fcode=T,1,,",   "cov=T,1,,",    "delin=I,1,,",
      "pointsym=T,1,,", "linesym=T,1,,", "areasym=T,1,,", "dispri=I,1,,", "orient=T,1,,",
      "labatt=T,1,,",   "txrowid=T,1,,", "feadesc=T,1,,"};
  CComQIPtr<IFeatureWorkspace> ws;
  CTextFileDB ruleTable, expTable;
  CGSSymbologyRuleSet set;
  CGSRenderingProfile profile;
};

TEST_F(RuleSets, IndexDuplicatesLevelsAndOutOfRangeIds) {
  Load({"17|1|BA040||3||||2|||||sea", "12|1|BA040||2||||3|||||coast", "30|1|BA040||1||||0||||||",
        "12|2|BA040||2||||1|||||again", "6000|1|BA040||1||||0||||||", "5|2|||3||||1||||"},
       {});
  EXPECT_EQ(17, set.StartingIndex(L"BA040"));  // the first row, not the lowest id
  // Counts the rows read, including the replaced first row with id 12 and the row with id 6000,
  // which GetRule cannot reach.
  EXPECT_EQ(6, set.GetRuleCount());
  ASSERT_NE(nullptr, set.GetRule(12));
  EXPECT_EQ(2, set.GetRule(12)->GetProductID());  // the second row with id 12 holds the slot
  EXPECT_EQ(nullptr, set.GetRule(6000));
  // A level is dispri * 4 + delin, listed from high to low for one product. The first row with id
  // 12 would give 3*4+2 = 14 for product 1, but it lost its slot to the second, so 14 is absent.
  EXPECT_EQ((std::vector<int>{11, 1}), Levels(1));  // 2*4+3, 0*4+1
  EXPECT_EQ((std::vector<int>{7, 6}), Levels(2));
  EXPECT_TRUE(Levels(9).empty());
  // Unload drops the rules and levels but keeps the name.
  set.Unload();
  EXPECT_FALSE(set.IsLoaded());
  EXPECT_STREQ(L"linesym.txt", set.GetName());
  EXPECT_TRUE(Levels(1).empty());
}

// A coverage of "<>roads" accepts any coverage but roads, and also an empty or null one. No style
// is written here, so symbol 0634 is missing and counts as an error.
TEST_F(RuleSets, ErrorsAndCoverage) {
  Load({"1|5|AL015|<>roads|1|0634|||10|||||x", "2|5|AL015|roads|0||||3|||||y"}, {});
  CGSSymbologyRule* outside = set.GetRule(1);
  CGSSymbologyRule* zeroDelin = set.GetRule(2);
  EXPECT_TRUE(outside->HasError());  // missing symbol and priority 10
  EXPECT_EQ(2, set.GetErrorCount());
  auto points = Class(L"pts", veskGeometryPoint);
  auto f = Feature(points, 1, L"a");
  EXPECT_TRUE(outside->Matches(5, f, L"rails", profile));
  EXPECT_TRUE(outside->Matches(5, f, L"", profile));
  EXPECT_TRUE(outside->Matches(5, f, nullptr, profile));
  EXPECT_FALSE(outside->Matches(5, f, L"roads", profile));
  // The same feature is refused when asked for product 4, as the rule belongs to product 5.
  EXPECT_FALSE(outside->Matches(4, f, nullptr, profile));
  // Product and coverage both fit; the rule fails because a delin of 0 does not fit a point.
  EXPECT_FALSE(zeroDelin->Matches(5, f, L"roads", profile));
  CComPtr<ISymbol> sym;
  outside->PointSymbol(&sym);
  EXPECT_NE(nullptr, sym.p);  // the point error symbol stands in
}

// Each row's connector joins it to the row after it, and the last row of a rule carries 0. Inner
// connectors bind tighter than outer ones. Row 7 names rule 9999, which does not exist, and must
// not disturb the other rules.
TEST_F(RuleSets, ExpressionsJoinInRowOrder) {
  // Rule 12: a (innerOr) a (outerOr) b -> (DEPTH < -5 or DEPTH > 100) or NAM = "x".
  // Rule 13: c1 outerAnd, c2 outerOr, c3 -> (c1 and c2) or c3.
  Load({"12|5|DEPARE||3||||1||||||", "13|5|DEPARE||3||||1||||||"},
       {"1|12|DEPTH|3|-5|1", "2|12|DEPTH|4|100|4", "3|12|NAM|1|x|0", "4|13|DEPTH|6|0|2", "5|13|DEPTH|5|2.5|4",
        "6|13|NAM|1|deep|0", "7|9999|NAM|1|x|0"});
  auto areas = Class(L"areas", veskGeometryPolygon);
  CGSSymbologyRule* r12 = set.GetRule(12);
  CGSSymbologyRule* r13 = set.GetRule(13);
  struct Case {
    double depth;
    const wchar_t* nam;
    // For rule 13, a depth of 2.5 passes both depth rows, 2.6 fails the second, and -1 fails the
    // first but is rescued by NAM "deep". For rule 12, depth 20 fails both depth rows, so only NAM
    // "x" makes it match.
    bool m12, m13;
  } cases[] = {{-7.5, L"a", true, false}, {150, L"a", true, false}, {20, L"x", true, false},
               {20, L"a", false, false},  {2.5, L"a", false, true}, {2.6, L"a", false, false},
               {-1, L"deep", false, true}};
  for (const Case& c : cases) {
    auto f = Feature(areas, c.depth, c.nam);
    EXPECT_EQ(c.m12, r12->Matches(5, f, nullptr, profile)) << c.depth << " " << Narrow(c.nam);
    EXPECT_EQ(c.m13, r13->Matches(5, f, nullptr, profile)) << c.depth << " " << Narrow(c.nam);
  }
}

// A rule with 100,000 alternative rows: inner ones joined into one chain
// (rule 20), outer ones each a link of their own (rule 21), each rule in an
// expression table of its own. Evaluating and freeing them walks the chains,
// so neither overflows the stack.
TEST_F(RuleSets, HundredThousandAlternativesForOneRule) {
  constexpr int kRows = 100000;
  auto areas = Class(L"areas", veskGeometryPolygon);
  for (int rule : {20, 21}) {
    SCOPED_TRACE(rule);
    std::vector<std::string> expressions;
    expressions.reserve(kRows);
    // Row i demands DEPTH = i, so together the rows accept the whole numbers 0 to 99999. The last
    // row gets connector 0 to end the chain.
    for (int i = 0; i < kRows; ++i)
      expressions.push_back(std::to_string(i) + "|" + std::to_string(rule) + "|DEPTH|1|" + std::to_string(i) + "|" +
                            (i + 1 == kRows ? "0"
                             : rule == 20   ? "1"
                                            : "4"));
    Load({std::to_string(rule) + "|5|DEPARE||3||||1||||||"}, expressions);
    // The depths hit the first row, the last row, and just outside either end. The two that match
    // nothing can be refused only after every alternative has failed.
    for (auto [depth, matches] : {std::pair{0.0, true}, {99999.0, true}, {-1.0, false}, {100000.0, false}}) {
      auto f = Feature(areas, depth, L"a");
      EXPECT_EQ(matches, set.GetRule(rule)->Matches(5, f, nullptr, profile)) << depth;
    }
    // Frees the long chain within the loop, so a failure in freeing shows under the trace of its
    // rule.
    set.Unload();
    EXPECT_EQ(nullptr, set.GetRule(rule));
  }
}

TEST_F(RuleSets, ColumnPositionsBelongToEachTable) {
  // A second table with another column order is read by its own header.
  Load({"1|5|AL015||1||||2||||||"}, {});
  // dispri 2 and delin 1 give 2*4+1 = 9.
  EXPECT_EQ(9, set.GetRule(1)->GetLevel());
  CGSSymbologyRuleSet second;
  WriteFile(dir.path() / "other.txt", Table("othersym.txt", "Other",
                                            {"fcode=T,1,,", "id=I,1,,", "pid=I,1,,", "cov=T,1,,", "delin=I,1,,",
                                             "pointsym=T,1,,", "linesym=T,1,,", "areasym=T,1,,", "dispri=I,1,,",
                                             "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
                                            {"BA040|3|5||2||||3||||"}));
  CTextFileDB other;
  ASSERT_TRUE(other.Load((dir.path() / "other.txt").wstring().c_str()));
  CGSRulesCursor* c = nullptr;
  other.Query(c, nullptr, nullptr);
  std::unique_ptr<CGSRulesCursor> owned(c);
  // A rule set may be loaded without an expression cursor. If the first table's positions were
  // reused here, the id would be read from the fcode column and rule 3 would not be found.
  second.LoadRules(L"othersym.txt", c, nullptr);
  ASSERT_NE(nullptr, second.GetRule(3));
  EXPECT_STREQ(L"BA040", second.GetRule(3)->FeatureCode());
  // dispri 3 and delin 2, read from their own columns, give 3*4+2 = 14.
  EXPECT_EQ(14, second.GetRule(3)->GetLevel());
}

// The light colours of a COL feature are the palette's 0500 to 0503, asked
// for once: a palette built again later is not asked.
TEST_F(RuleSets, ColourSymbolsFetchedOnce) {
  WriteStyle({{L"0500", Marker(1)}, {L"0501", Marker(2)}, {L"0502", Marker(3)}, {L"0503", Marker(4)}});
  Load({"1|9|AL015||1||||2||||||"}, {});  // a rule of another product: only the colour symbol is drawn
  auto lights = MakeClass(dir.path(), L"lights", veskGeometryPoint,
                          {{L"F_CODE", veskFieldTypeString}, {L"COL", veskFieldTypeString}});
  ASSERT_TRUE(lights);
  // Draws a fresh feature with the given COL value and returns its point symbol, or null when no
  // symbol was built.
  const auto colourOf = [&](const wchar_t* col) {
    auto s = set.buildSymbolForFeature(
        5, MakeFeature(lights, PointAt(1, 1), {{L"F_CODE", CComVariant(L"AL015")}, {L"COL", CComVariant(col)}}), L"",
        profile);
    return s ? CComPtr<ISymbol>(s->m_ipPointSym) : CComPtr<ISymbol>();
  };
  const wchar_t* const kColours[] = {L"R", L"G", L"W", L"UNK"};
  // Paired by index with kColours: R takes 0501, G 0502, W 0503 and UNK 0500.
  const wchar_t* const kNumbers[] = {L"0501", L"0502", L"0503", L"0500"};
  // Holding these references keeps the first symbols alive after the palette is released. A new
  // symbol therefore cannot reuse an old address and pass for the same object in the identity
  // checks below.
  std::vector<CComPtr<ISymbol>> first;
  for (const wchar_t* number : kNumbers) {
    CComPtr<ISymbol> symbol;
    EXPECT_FALSE(CGSSymbolPalette::getPalette()->getPointSymbol(number, &symbol)) << Narrow(number);
    first.push_back(symbol);
  }
  EXPECT_TRUE(set.LoadCOLSymbols());
  for (size_t i = 0; i < std::size(kColours); ++i)
    EXPECT_TRUE(colourOf(kColours[i]).IsEqualObject(first[i])) << Narrow(kColours[i]);

  // A palette built again from another style: the set keeps what it fetched.
  CGSSymbolPalette::Release();
  WriteStyle({{L"0500", Marker(5)}, {L"0501", Marker(6)}, {L"0502", Marker(7)}, {L"0503", Marker(8)}});
  EXPECT_TRUE(set.LoadCOLSymbols());
  for (size_t i = 0; i < std::size(kColours); ++i) {
    CComPtr<ISymbol> now;
    CGSSymbolPalette::getPalette()->getPointSymbol(kNumbers[i], &now);
    // Without this check the next one would prove nothing: it shows that the palette now hands out
    // other objects, so a match with first can only come from the set's own copies of the
    // pointers.
    EXPECT_FALSE(now.IsEqualObject(first[i])) << "the palette was built again";
    EXPECT_TRUE(colourOf(kColours[i]).IsEqualObject(first[i])) << Narrow(kColours[i]);
  }
  EXPECT_TRUE(set.IsCOLFeatureCode(L"AL015"));
  EXPECT_FALSE(set.IsCOLFeatureCode(L"BA040"));
}

}  // namespace
