// Table views: stand-alone tables in a map, and feature layers seen as
// tables: definition expressions, selections and the display selection set.
#include "carto_test.h"

using namespace carto_test;

namespace {

// Fixture for the table view tests. Levels builds a fresh four-row table, View puts a stand-alone
// table over it, and Where makes the filters that the tests pass to searches and selections. Ids,
// CursorIds and IdsOf turn what comes back into plain vectors of object identifiers, so that an
// expectation can be written as a list.
class TableViewTest : public CartoTest {
 protected:
  // This static hides the one in CartoTest, and googletest calls only the one it finds on the
  // fixture, so the base setup has to be called here by hand.
  static void SetUpTestSuite() {
    CartoTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }

  // The counter runs on across all tests of the process, so each call gets a workspace of its own:
  // tables1, tables2 and so on.
  static CComPtr<IFeatureWorkspace> Scratch() {
    static int serial = 0;
    return NewWorkspace(CLSID_InMemoryWorkspaceFactory, L"", L"tables" + std::to_wstring(++serial));
  }

  // Four rows, LEVEL 1..4, OBJECTID 0..3 (in memory, identifiers count from 0).
  static CComPtr<ITable> Levels(const wchar_t* name) {
    // An identifier is LEVEL - 1 here: the lakes are rows 0 and 2, the woods rows 1 and 3. The
    // expected lists below rest on this order.
    return MakeTable(Scratch(), name, {{L"lake", 1}, {L"wood", 2}, {L"lake", 3}, {L"wood", 4}});
  }

  static CComPtr<IStandaloneTable> View(ITable* table) {
    auto view = Make<IStandaloneTable>(CLSID_StandaloneTable);
    EXPECT_EQ(S_OK, view->putref_Table(table));
    return view;
  }

  static CComPtr<IQueryFilter> Where(const wchar_t* clause) {
    auto q = Make<IQueryFilter>(CLSID_QueryFilter);
    q->put_WhereClause(CComBSTR(clause));
    return q;
  }

  // The object identifiers of a set in its order; {-1} for no set at all.
  static std::vector<LONG> Ids(ISelectionSet* set) {
    // An empty set gives {} instead, so a test can tell "no selection" from "a selection that
    // holds nothing".
    if (!set) return {-1};
    std::vector<LONG> out;
    CComPtr<IEnumIDs> ids;
    EXPECT_EQ(S_OK, set->get_IDs(&ids));
    // A null enumerator ends the loop at once, and any result but S_OK from Next ends it after the
    // last identifier.
    for (LONG id = -1; ids && ids->Next(&id) == S_OK;) out.push_back(id);
    return out;
  }

  static std::vector<LONG> CursorIds(ICursor* c) {
    std::vector<LONG> out;
    CComPtr<IRow> r;
    while (c && c->NextRow(&r) == S_OK && r) {
      LONG oid = -1;
      r->get_OID(&oid);
      out.push_back(oid);
      // The pointer must be null again before its address goes to NextRow, or the reference it
      // holds would leak.
      r.Release();
    }
    return out;
  }

  // Takes a callable that fills an ISelectionSet** and returns an HRESULT. S_OK is expected even
  // when no set comes out, so "no set" counts as a success with a null pointer.
  template <class Getter>
  static std::vector<LONG> IdsOf(Getter get) {
    CComPtr<ISelectionSet> set;
    EXPECT_EQ(S_OK, get(&set));
    return Ids(set);
  }
};

using Oids = std::vector<LONG>;

TEST_F(TableViewTest, StandaloneTableShowsItsTableUnderItsName) {
  auto view = Make<IStandaloneTable>(CLSID_StandaloneTable);
  // Starts as the opposite of what is expected, so a call that leaves it unwritten fails the
  // check.
  VARIANT_BOOL valid = VARIANT_TRUE;
  view->get_Valid(&valid);
  EXPECT_EQ(VARIANT_FALSE, valid);
  // Without a table nothing can be searched or selected.
  CComQIPtr<IDisplayTable> display(view);
  CComQIPtr<ITableSelection> selection(view);
  CComPtr<ICursor> c;
  EXPECT_EQ(E_FAIL, display->SearchDisplayTable(nullptr, VARIANT_FALSE, &c));
  EXPECT_EQ(E_FAIL, selection->SelectRows(nullptr, veskSelectionResultNew, VARIANT_FALSE));
  // A null argument is told apart from a missing table: it gives E_POINTER, where the calls above
  // give E_FAIL.
  EXPECT_EQ(E_POINTER, selection->AddRow(nullptr));
  EXPECT_EQ(E_POINTER, display->get_DisplaySelectionSet(nullptr));

  auto table = Levels(L"owners");
  ASSERT_EQ(S_OK, view->putref_Table(table));
  view->get_Valid(&valid);
  EXPECT_EQ(VARIANT_TRUE, valid);
  CComBSTR name;
  view->get_Name(&name);
  EXPECT_EQ("owners", Text(name)) << "named after its dataset";
  view->put_Name(CComBSTR(L"Owners"));
  // The old string is freed first, because get_Name writes over the pointer without releasing it.
  name.Empty();
  view->get_Name(&name);
  EXPECT_EQ("Owners", Text(name));
  CComPtr<ITable> shown;
  ASSERT_EQ(S_OK, display->get_DisplayTable(&shown));
  // IsEqualObject compares COM identity, so the answer doesn't depend on which interface pointer
  // each side holds.
  EXPECT_TRUE(shown.IsEqualObject(table));
}

TEST_F(TableViewTest, DefinitionExpressionLimitsSearchesAndSelections) {
  auto view = View(Levels(L"limits"));
  CComQIPtr<ITableDefinition> def(view);
  CComQIPtr<IDisplayTable> display(view);
  CComQIPtr<ITableSelection> selection(view);
  // A query for an interface the view doesn't have leaves the smart pointer null, which would
  // crash the calls below.
  ASSERT_TRUE(def && display && selection);
  // No expression: no definition set; searches see every row.
  EXPECT_EQ(Oids{-1}, IdsOf([&](ISelectionSet** s) { return def->get_DefinitionSelectionSet(s); }));
  CComPtr<ICursor> c;
  ASSERT_EQ(S_OK, display->SearchDisplayTable(nullptr, VARIANT_FALSE, &c));
  EXPECT_EQ((Oids{0, 1, 2, 3}), CursorIds(c));

  ASSERT_EQ(S_OK, def->put_DefinitionExpression(CComBSTR(L"KIND = 'lake'")));
  CComBSTR expression;
  def->get_DefinitionExpression(&expression);
  EXPECT_EQ("KIND = 'lake'", Text(expression));
  EXPECT_EQ((Oids{0, 2}), IdsOf([&](ISelectionSet** s) { return def->get_DefinitionSelectionSet(s); }));
  c.Release();
  auto levelAbove1 = Where(L"LEVEL > 1");
  ASSERT_EQ(S_OK, display->SearchDisplayTable(levelAbove1, VARIANT_FALSE, &c));
  // LEVEL > 1 alone matches rows 1, 2 and 3; the expression leaves rows 0 and 2, so only row 2
  // meets both.
  EXPECT_EQ(Oids{2}, CursorIds(c));
  CComBSTR callers;
  levelAbove1->get_WhereClause(&callers);
  EXPECT_EQ("LEVEL > 1", Text(callers)) << "the caller's filter is left as it was";
  // With no filter, the set holds just what the expression lets through.
  EXPECT_EQ((Oids{0, 2}), IdsOf([&](ISelectionSet** s) {
              return display->SelectDisplayTable(nullptr, veskSelectionTypeIDSet, veskSelectionOptionNormal, nullptr,
                                                 s);
            }));

  // Selections keep to the expression and combine by the caller's method.
  struct Step {
    // The steps run in order and each starts from the selection the one before left, so moving or
    // dropping one changes the results that follow.
    const wchar_t* where;
    veskSelectionResultEnum method;
    Oids selected;
  } steps[] = {
      {L"LEVEL >= 1", veskSelectionResultNew, {0, 2}}, {L"LEVEL = 3", veskSelectionResultSubtract, {0}},
      {L"LEVEL > 2", veskSelectionResultAdd, {0, 2}},  {L"LEVEL < 3", veskSelectionResultAnd, {0}},
      {L"LEVEL >= 1", veskSelectionResultXOR, {2}},    {L"LEVEL = 2", veskSelectionResultNew, {}},
  };
  // Subtracting row 2 from {0, 2} leaves {0}. LEVEL > 2 matches rows 2 and 3, but only lake 2 is
  // added. LEVEL < 3 keeps row 0. XOR of {0} with both lakes gives {2}. LEVEL = 2 is a wood, so
  // the last selection is empty.
  for (const Step& s : steps) {
    ASSERT_EQ(S_OK, selection->SelectRows(Where(s.where), s.method, VARIANT_FALSE));
    EXPECT_EQ(s.selected, IdsOf([&](ISelectionSet** out) { return selection->get_SelectionSet(out); }))
        << Text(CComBSTR(s.where));
  }
  EXPECT_EQ(E_INVALIDARG, selection->SelectRows(nullptr, veskSelectionResultEnum(9), VARIANT_FALSE));
  ASSERT_EQ(S_OK, selection->Clear());
  // Clear leaves no set at all, unlike the last step above, which left an empty one.
  EXPECT_EQ(Oids{-1}, IdsOf([&](ISelectionSet** s) { return selection->get_SelectionSet(s); }));
}

TEST_F(TableViewTest, DisplaySelectionSetIsTheSelectionWithinTheExpression) {
  auto table = Levels(L"shown");
  auto view = View(table);
  CComQIPtr<ITableDefinition> def(view);
  CComQIPtr<IDisplayTable> display(view);
  CComQIPtr<ITableSelection> selection(view);
  // Reads the display set afresh at each call, so it follows every change of expression or
  // selection.
  auto displayed = [&] { return IdsOf([&](ISelectionSet** s) { return display->get_DisplaySelectionSet(s); }); };
  EXPECT_EQ(Oids{-1}, displayed()) << "nothing selected";
  // Rows added one by one, made before any expression.
  for (LONG oid : {1, 2, 3}) {
    CComPtr<IRow> row;
    ASSERT_EQ(S_OK, table->GetRow(oid, &row));
    ASSERT_EQ(S_OK, selection->AddRow(row));
  }
  EXPECT_EQ((Oids{1, 2, 3}), displayed()) << "without an expression, the selection itself";
  def->put_DefinitionExpression(CComBSTR(L"LEVEL <= 3"));
  // The expression lets rows 0, 1 and 2 through and the selection holds 1, 2 and 3, so they share
  // 1 and 2.
  EXPECT_EQ((Oids{1, 2}), displayed());
  // The expression narrows only what is displayed; row 3 stays in the selection itself.
  EXPECT_EQ((Oids{1, 2, 3}), IdsOf([&](ISelectionSet** s) { return selection->get_SelectionSet(s); }));
  def->put_DefinitionExpression(CComBSTR(L"LEVEL > 10"));
  // A selection exists but no row of it passes, so the result is an empty set and not a missing
  // one.
  EXPECT_EQ(Oids{}, displayed());
  // A new table drops the selection made on the old one.
  ASSERT_EQ(S_OK, view->putref_Table(Levels(L"other")));
  // The new table has the same identifiers 0 to 3, so a selection carried over would look valid
  // while pointing at other rows.
  EXPECT_EQ(Oids{-1}, IdsOf([&](ISelectionSet** s) { return selection->get_SelectionSet(s); }));
}

TEST_F(TableViewTest, MapHoldsStandaloneTablesInTheOrderAdded) {
  auto map = Make<IMap>(CLSID_Map);
  CComQIPtr<IStandaloneTableCollection> tables(map);
  ASSERT_TRUE(tables);
  auto a = View(Levels(L"a"));
  auto b = View(Levels(L"b"));
  auto c = View(Levels(L"c"));
  // Walks the collection by index up to its count, so the count, the order and the names are
  // checked together.
  auto names = [&] {
    std::vector<std::string> out;
    LONG n = -1;
    EXPECT_EQ(S_OK, tables->get_StandaloneTableCount(&n));
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IStandaloneTable> t;
      EXPECT_EQ(S_OK, tables->get_StandaloneTable(i, &t));
      CComBSTR name;
      t->get_Name(&name);
      out.push_back(Text(name));
    }
    return out;
  };
  EXPECT_TRUE(names().empty());
  for (auto& t : {a, b, c}) ASSERT_EQ(S_OK, tables->AddStandaloneTable(t));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names());
  // Adding a table again succeeds and changes nothing: b keeps its place in the middle.
  EXPECT_EQ(S_OK, tables->AddStandaloneTable(b));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names()) << "a table is in a map once";
  EXPECT_EQ(S_OK, tables->RemoveStandaloneTable(b));
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), names());
  // b has already gone, and removing a table that isn't in the map is an error, unlike adding one
  // twice.
  EXPECT_EQ(E_INVALIDARG, tables->RemoveStandaloneTable(b));
  EXPECT_EQ(E_POINTER, tables->AddStandaloneTable(nullptr));
  CComPtr<IStandaloneTable> none;
  // Two tables are left, so index 2 is the first one past the end.
  EXPECT_EQ(E_INVALIDARG, tables->get_StandaloneTable(2, &none));
  EXPECT_EQ(E_INVALIDARG, tables->get_StandaloneTable(-1, &none));
  EXPECT_EQ(nullptr, none.p);
  // Tables are no layers.
  LONG layers = -1;
  map->get_LayerCount(&layers);
  EXPECT_EQ(0, layers);
  EXPECT_EQ(S_OK, tables->RemoveAllStandaloneTables());
  EXPECT_TRUE(names().empty());
}

TEST_F(TableViewTest, FeatureLayerIsATableViewOfItsFeatureClass) {
  auto fc = MakeSquares(Scratch(), L"squares", {{L"lake", 1}, {L"wood", 2}, {L"lake", 3}, {L"wood", 4}});
  auto layer = Make<IFeatureLayer>(CLSID_FeatureLayer);
  ASSERT_EQ(S_OK, layer->putref_FeatureClass(fc));
  CComQIPtr<ITableDefinition> def(layer);
  CComQIPtr<IFeatureLayerDefinition> layerDef(layer);
  CComQIPtr<IDisplayTable> display(layer);
  CComQIPtr<IFeatureSelection> selection(layer);
  ASSERT_TRUE(def && layerDef && display && selection);
  CComPtr<ITable> shown;
  ASSERT_EQ(S_OK, display->get_DisplayTable(&shown));
  EXPECT_TRUE(shown.IsEqualObject(fc));
  // One expression, whichever interface sets it.
  ASSERT_EQ(S_OK, def->put_DefinitionExpression(CComBSTR(L"LEVEL <> 2")));
  CComBSTR expression;
  layerDef->get_DefinitionExpression(&expression);
  EXPECT_EQ("LEVEL <> 2", Text(expression));
  // Only row 1 has LEVEL 2, so the other three remain.
  EXPECT_EQ((Oids{0, 2, 3}), IdsOf([&](ISelectionSet** s) { return def->get_DefinitionSelectionSet(s); }));
  CComPtr<ICursor> c;
  ASSERT_EQ(S_OK, display->SearchDisplayTable(Where(L"KIND = 'wood'"), VARIANT_FALSE, &c));
  // The woods are rows 1 and 3, and the expression already shuts out row 1.
  EXPECT_EQ(Oids{3}, CursorIds(c));
  // A selection made before the expression changed: the display shows the part within it.
  def->put_DefinitionExpression(CComBSTR(L""));
  // The expression was emptied first, so the selection can take rows 0 and 1; row 0 is a lake and
  // drops out of the display once the expression asks for woods.
  ASSERT_EQ(S_OK, selection->SelectFeatures(Where(L"LEVEL <= 2"), veskSelectionResultNew, VARIANT_FALSE));
  def->put_DefinitionExpression(CComBSTR(L"KIND = 'wood'"));
  EXPECT_EQ((Oids{0, 1}), IdsOf([&](ISelectionSet** s) { return selection->get_SelectionSet(s); }));
  EXPECT_EQ(Oids{1}, IdsOf([&](ISelectionSet** s) { return display->get_DisplaySelectionSet(s); }));
  // Without a feature class there is nothing to search.
  auto empty = Make<IDisplayTable>(CLSID_FeatureLayer);
  CComPtr<ICursor> none;
  EXPECT_EQ(E_FAIL, empty->SearchDisplayTable(nullptr, VARIANT_FALSE, &none));
  // Asking for the display set still succeeds without a feature class and gives no set, while the
  // search above fails.
  EXPECT_EQ(Oids{-1}, IdsOf([&](ISelectionSet** s) { return empty->get_DisplaySelectionSet(s); }));
}

}  // namespace
