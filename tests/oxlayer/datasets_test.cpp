// The dataset list on catalogs made by the core library's DataManager.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

using namespace oxlayer_test;

namespace {

std::vector<std::wstring> Values(IUniqueValueRenderer* renderer) {
  std::vector<std::wstring> values;
  LONG count = 0;
  renderer->get_ValueCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR value;
    renderer->get_Value(i, &value);
    values.push_back(Text(value));
  }
  return values;
}

LONG ColorValue(IColor* color) {
  LONG rgb = -1;
  if (color) color->get_RGB(&rgb);
  return rgb;
}

class CatalogDatasets : public CatalogTest {
 protected:
  // A DTED catalog of cells of levels 0, 1 (two cells) and 2.
  ITablePtr DtedCatalog() {
    const std::string data = dir.path + "/dted";
    ox::fixtures::WriteDtedCell(data + "/e010", "n50.dt1");
    ox::fixtures::WriteDtedCell(data + "/e011", "n50.dt1");
    ox::fixtures::WriteDtedCell(data + "/e010", "n51.dt0");
    ox::fixtures::WriteDtedCell(data + "/e012", "n52.dt2");
    EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(data).c_str()), CComBSTR(L"dted"),
                                           VARIANT_FALSE, VARIANT_FALSE, nullptr));
    return OpenTable(ws, L"dted");
  }
  // RPF frames of two map series at one scale and one imagery series, in a
  // referenced catalog (one table, or maps and imagery apart).
  void RpfCatalog(const wchar_t* name, bool separate) {
    const std::string data = dir.path + "/rpf";
    ox::fixtures::WriteRpfFrame(data, "FRAMEA01.ON1", 10, 50, 11, 51);
    ox::fixtures::WriteRpfFrame(data, "FRAMEB01.OH1", 11, 50, 12, 51);
    ox::fixtures::WriteRpfFrame(data, "FRAMEC01.I11", 12, 50, 12.5, 50.5);
    ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(name),
                                           separate ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_FALSE, nullptr));
  }
  std::vector<int32_t> ScalesOf(const wchar_t* indexTable) {
    std::vector<int32_t> scales;
    ITablePtr index = OpenTable(ws, indexTable);
    LONG field = -1;
    index->FindField(CComBSTR(L"SCALE"), &field);
    ICursorPtr cursor;
    index->Search(nullptr, VARIANT_FALSE, &cursor);
    IRowPtr row;
    while (cursor && cursor->NextRow(&row) == S_OK && row) {
      CComVariant v;
      row->get_Value(field, &v);
      v.ChangeType(VT_I4);
      scales.push_back(v.lVal);
    }
    return scales;
  }
  LONG Rows(ITable* table, const CComBSTR& where) {
    IQueryFilterPtr filter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(where);
    LONG n = -1;
    EXPECT_EQ(S_OK, table->RowCount(filter, &n)) << Narrow(Text(where));
    return n;
  }

  TestDatasets datasets;
};

}  // namespace

// Without an index table each distinct DTED_TYPE is a dataset.
TEST_P(CatalogDatasets, DtedCatalogGivesOneDatasetPerLevel) {
  ITablePtr catalog = DtedCatalog();
  datasets.UseDatasetAttributes({L"DTED_TYPE"});
  SearchSpy spy(catalog);
  datasets.Initialize(&spy);
  // Distinct values come from the database, except from a file geodatabase
  // (the filter keeps its sub-fields without the trailing blank).
  const std::wstring search = GetParam() == WsKind::FileGdb ? L"DTED_TYPE" : L"DISTINCT ( DTED_TYPE)";
  EXPECT_EQ((std::vector<std::wstring>{search + L" (recycling)"}), spy.m_searches);
  EXPECT_EQ((std::vector<std::wstring>{L"DTED Level 0", L"DTED Level 1", L"DTED Level 2"}), Names(&datasets));
  EXPECT_TRUE(datasets.m_OldStyle);
  EXPECT_TRUE(datasets.m_IndScales.empty());
  EXPECT_EQ(1, datasets.m_nRendererBuilds);
  for (LONG i = 0; i < 3; ++i) {
    VARIANT_BOOL use = 0;
    EXPECT_EQ(S_OK, datasets.get_UseDataset(i, &use));
    EXPECT_EQ(VARIANT_TRUE, use);
  }
  EXPECT_EQ(GetParam() == WsKind::FileGdb, datasets.IsFileGDB(catalog));

  // The query selects the rows of the datasets in use, and runs as SQL.
  EXPECT_EQ(4, Rows(catalog, datasets.GetDefinitionQuery()));
  ASSERT_EQ(S_OK, datasets.put_UseDataset(1, VARIANT_FALSE));
  EXPECT_EQ(L"(DTED_TYPE = 'DTED Level 0' ) OR (DTED_TYPE = 'DTED Level 2' )", Text(datasets.GetDefinitionQuery()));
  EXPECT_EQ(2, Rows(catalog, datasets.GetDefinitionQuery()));
  for (LONG i : {0, 2}) ASSERT_EQ(S_OK, datasets.put_UseDataset(i, VARIANT_FALSE));
  EXPECT_EQ(L"DTED_TYPE = 'No Datasets please'", Text(datasets.GetDefinitionQuery()));
  EXPECT_EQ(0, Rows(catalog, datasets.GetDefinitionQuery()));
}

// With a "_uids" companion the datasets are its products, the scales its rows.
TEST_P(CatalogDatasets, RpfCatalogReadsItsProductIndex) {
  RpfCatalog(L"frames", false);
  datasets.UseDatasetAttributes({L"PRODUCT"});
  datasets.Initialize(OpenTable(ws, L"frames"));
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$ONC", L"CADRG$VHRC", L"CIB$CIB 10m"}), Names(&datasets));
  EXPECT_FALSE(datasets.m_OldStyle);
  EXPECT_EQ(ScalesOf(L"frames_uids"), datasets.m_IndScales);
  EXPECT_EQ(3u, datasets.m_IndScales.size());
  EXPECT_EQ(2, std::count(datasets.m_IndScales.begin(), datasets.m_IndScales.end(), 1000000)) << "equal scales repeat";

  // The index table itself is read as one.
  TestDatasets index;
  index.UseDatasetAttributes({L"PRODUCT"});
  index.Initialize(OpenTable(ws, L"frames_uids"));
  EXPECT_FALSE(index.m_OldStyle);
  EXPECT_EQ(Names(&datasets), Names(&index));
}

// A column the catalog lacks gives nothing and keeps the renderer there was.
TEST_P(CatalogDatasets, MissingColumnLeavesTheRendererInPlace) {
  RpfCatalog(L"frames", false);
  datasets.UseDatasetAttributes({L"PRODUCT"});
  datasets.Initialize(OpenTable(ws, L"frames"));
  IFeatureRendererPtr before = datasets.m_ipRenderer;
  datasets.UseDatasetAttributes({L"NO_SUCH_FIELD"});
  datasets.Initialize(OpenTable(ws, L"frames"));
  EXPECT_TRUE(Names(&datasets).empty());
  EXPECT_EQ(before.GetInterfacePtr(), datasets.m_ipRenderer.GetInterfacePtr());
  EXPECT_EQ(1, datasets.m_nRendererBuilds);
  EXPECT_TRUE(datasets.m_IndScales.empty());
}

// A second initialisation starts the datasets afresh but the renderer keeps
// every value it ever showed.
TEST_P(CatalogDatasets, SecondInitialisationKeepsOldRendererValues) {
  RpfCatalog(L"pair", true);
  datasets.UseDatasetAttributes({L"PRODUCT"});
  datasets.Initialize(OpenTable(ws, L"pair_maps"));
  ASSERT_EQ(S_OK, datasets.put_UseDataset(0, VARIANT_FALSE));
  datasets.Initialize(OpenTable(ws, L"pair_imagery"));
  EXPECT_EQ((std::vector<std::wstring>{L"CIB$CIB 10m"}), Names(&datasets));
  VARIANT_BOOL use = 0;
  datasets.get_UseDataset(0, &use);
  EXPECT_EQ(VARIANT_TRUE, use);
  IUniqueValueRendererPtr renderer = datasets.m_ipRenderer;
  ASSERT_TRUE(renderer);
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$ONC", L"CADRG$VHRC", L"CIB$CIB 10m"}), Values(renderer));
}

// Hollow fills, outlines of width 2 in the seeded random ramp's colours, and
// labels after the "$".
TEST_P(CatalogDatasets, FootprintRendererShowsEachValue) {
  RpfCatalog(L"frames", false);
  datasets.UseDatasetAttributes({L"PRODUCT"});
  datasets.Initialize(OpenTable(ws, L"frames"));
  IUniqueValueRendererPtr renderer = datasets.m_ipRenderer;
  ASSERT_TRUE(renderer);
  LONG fields = 0;
  renderer->get_FieldCount(&fields);
  EXPECT_EQ(1, fields);
  CComBSTR field, delimiter, defaultLabel;
  renderer->get_Field(0, &field);
  renderer->get_FieldDelimiter(&delimiter);
  renderer->get_DefaultLabel(&defaultLabel);
  EXPECT_EQ(L"PRODUCT", Text(field));
  EXPECT_EQ(L",", Text(delimiter));
  EXPECT_EQ(LayerString(LayerLibrary(), 4), Text(defaultLabel));
  VARIANT_BOOL useDefault = VARIANT_FALSE;
  renderer->get_UseDefaultSymbol(&useDefault);
  EXPECT_EQ(VARIANT_TRUE, useDefault);

  // The same ramp, built apart, gives the colours in value order.
  IRandomColorRampPtr ramp = OXCreate<IRandomColorRamp>(CLSID_RandomColorRamp);
  ramp->put_StartHue(0);
  ramp->put_EndHue(360);
  ramp->put_MinValue(50);
  ramp->put_MaxValue(70);
  ramp->put_MinSaturation(50);
  ramp->put_MaxSaturation(80);
  ramp->put_Size(4);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ramp->CreateRamp(&ok);

  const std::vector<std::wstring> values = Values(renderer);
  const std::wstring labels[] = {L"ONC", L"VHRC", L"CIB 10m"};
  ASSERT_EQ(3u, values.size());
  for (LONG n = 0; n < 3; ++n) {
    const CComBSTR value(values[size_t(n)].c_str());
    CComBSTR label;
    renderer->get_Label(value, &label);
    EXPECT_EQ(labels[n], Text(label));
    ISymbolPtr symbol;
    ASSERT_EQ(S_OK, renderer->get_Symbol(value, &symbol));
    ISimpleFillSymbolPtr fill = symbol;
    ASSERT_TRUE(fill);
    veskSimpleFillStyle style = veskSFSSolid;
    fill->get_Style(&style);
    EXPECT_EQ(veskSFSHollow, style);
    ILineSymbolPtr outline;
    fill->get_Outline(&outline);
    ASSERT_TRUE(outline);
    double width = 0;
    outline->get_Width(&width);
    EXPECT_EQ(2.0, width);
    IColorPtr got, expected;
    outline->get_Color(&got);
    ramp->get_Color(n, &expected);
    EXPECT_EQ(ColorValue(expected), ColorValue(got)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Workspaces, CatalogDatasets, ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb),
                         [](const auto& p) { return std::string(KindName(p.param)); });
