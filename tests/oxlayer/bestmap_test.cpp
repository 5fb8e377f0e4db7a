// Best map: the search order, the scale lists of new- and old-style RPF
// catalogs made by the core library, and the choice on a display.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

#include "BestMap.h"
#include "Helper3D.h"

using namespace oxlayer_test;

namespace {

BestMap WithScales(std::vector<int32_t> scales) {
  BestMap b;
  b.m_Scales = std::move(scales);
  return b;
}

// The scales a search from the map scale asks about, in order, when no scale has a frame.
std::vector<int32_t> Tried(const BestMap& b, double mapScale) {
  std::vector<int32_t> tried;
  b.Walk(b.InsertPoint(mapScale), [&](int32_t s) {
    tried.push_back(s);
    return false;
  });
  return tried;
}

const std::vector<int32_t> kFive = {50000, 100000, 250000, 500000, 1000000};

void SetScale(IDisplay* d, double scale) {
  IDisplayTransformationPtr t;
  d->get_DisplayTransformation(&t);
  ASSERT_EQ(S_OK, t->put_ScaleRatio(scale));
}

// A method-less globe display, for the globe start clause.
class FakeGlobe : public IGlobeDisplay {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IGlobeDisplay)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
};

}  // namespace

// The walk prefers the start scale, then more detail, then less detail above the start.
TEST(BestMapOrder, QueriesInTheOrderOfTheTable) {
  const BestMap b = WithScales(kFive);
  struct Case {
    double mapScale;
    size_t start;
    std::vector<int32_t> tried;
  };
  const Case cases[] = {
      {300000, 3, {500000, 250000, 100000, 50000, 500000, 1000000}},
      {250000, 2, {250000, 100000, 50000, 250000, 500000, 1000000}},
      {40000, 0, {50000, 50000, 100000, 250000, 500000, 1000000}},
      {2000000, 5, {1000000, 500000, 250000, 100000, 50000, 1000000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.start, b.InsertPoint(c.mapScale)) << c.mapScale;
    EXPECT_EQ(c.tried, Tried(b, c.mapScale)) << c.mapScale;
  }
  // The walk stops at the first scale with a frame.
  std::vector<int32_t> asked;
  const size_t found = b.Walk(3, [&](int32_t s) {
    asked.push_back(s);
    return s == 1000000;
  });
  EXPECT_EQ(4u, found);
  EXPECT_EQ(Tried(b, 300000), asked);
}

// One unit of tolerance below a catalog scale; exactly 1 keeps the key 1.
TEST(BestMapOrder, StartKeepsOneUnitOfTolerance) {
  const BestMap b = WithScales({1, 2, 250000, 500000});
  struct Case {
    double mapScale, key;
    size_t start;
  };
  const Case cases[] = {
      {250000, 249999, 2}, {250000.5, 249999.5, 2}, {250001, 250000, 3}, {250000.99, 249999.99, 2},
      {1.0, 1.0, 1},       {0.5, -0.5, 0},          {600000, 599999, 4},
  };
  for (const Case& c : cases) {
    double key = 0;
    EXPECT_EQ(c.start, b.InsertPoint(c.mapScale, &key)) << c.mapScale;
    EXPECT_DOUBLE_EQ(c.key, key) << c.mapScale;
  }
}

TEST(BestMapOrder, EmptyListAsksNothing) {
  const BestMap b;
  EXPECT_TRUE(Tried(b, 250000).empty());
  EXPECT_EQ(0u, b.InsertPoint(250000));
}

TEST(BestMapClauses, ScaleClauseAndEndPosition) {
  const BestMap b = WithScales({50000, 250000});
  EXPECT_EQ(L"SCALE = 250000", Text(BestMap::ScaleClause(250000)));
  EXPECT_EQ(L"SCALE = -7", Text(BestMap::ScaleClause(-7)));
  EXPECT_EQ(L"SCALE = 50000", Text(b.CheatDefEx(2, 0)));
  EXPECT_EQ(L"SCALE = 250000", Text(b.CheatDefEx(2, 1)));
  EXPECT_EQ(L"SCALE = 250000", Text(b.CheatDefEx(2, 2))) << "the end gives the largest";
  EXPECT_EQ(L"", Text(WithScales({}).CheatDefEx(0, 0)));
}

TEST(BestMapClauses, EnvelopesCompareExactly) {
  RegisterAll();
  auto env = [](double x0, double y0, double x1, double y1) {
    IEnvelopePtr e = OXCreate<IEnvelope>(CLSID_Envelope);
    e->PutCoords(x0, y0, x1, y1);
    return e;
  };
  EXPECT_TRUE(BestMap::CompareEnvelope(env(1, 2, 3, 4), env(1, 2, 3, 4)));
  EXPECT_FALSE(BestMap::CompareEnvelope(env(1, 2, 3, 4), nullptr));
  EXPECT_FALSE(BestMap::CompareEnvelope(nullptr, nullptr));
  for (int k = 0; k < 4; ++k) {
    double c[4] = {1, 2, 3, 4};
    c[k] += 1e-9;
    EXPECT_FALSE(BestMap::CompareEnvelope(env(1, 2, 3, 4), env(c[0], c[1], c[2], c[3]))) << k;
  }
}

// Only with a globe display does the start clause exist: the first scale
// above 97724160, else the largest.
TEST(BestMapClauses, GlobeStartClause) {
  RegisterAll();
  BestMap b = WithScales({50000, 100000000, 200000000});
  EXPECT_EQ(L"", Text(b.GlobeStartClause(true))) << "no globe display in this system";
  FakeGlobe globe;
  Helper3D::Instance().SetGlobeDisplay(&globe);
  EXPECT_EQ(L"SCALE = 100000000", Text(b.GlobeStartClause(true)));
  EXPECT_EQ(L"", Text(b.GlobeStartClause(false)));
  b.m_Scales = {50000, 250000};
  EXPECT_EQ(L"SCALE = 250000", Text(b.GlobeStartClause(true)));
  b.m_Scales.clear();
  EXPECT_EQ(L"", Text(b.GlobeStartClause(true)));
  Helper3D::Instance().SetGlobeDisplay(nullptr);
}

namespace {

class BestMapCatalogs : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    datasets.UseDatasetAttributes({L"PRODUCT"});
  }
  // Frames of three series: JNC (1:2,000,000) and ONC (1:1,000,000) around
  // (10.5, 50.5), TPC (1:500,000) far east of them.
  ITablePtr ThreeScales() {
    return ManagedRpfCatalog(
        L"frames",
        {{"MAPA0001.JN1", 10, 50, 12, 52}, {"MAPB0001.ON1", 10, 50, 11, 51}, {"MAPC0001.TP1", 20, 50, 20.5, 50.5}});
  }
  IFeatureClassPtr ClassOf(ITable* table) { return IFeatureClassPtr(table); }

  TestDatasets datasets;
  BestMap best;
};

}  // namespace

// New style: the companion table's scales, sorted and without repeats.
TEST_P(BestMapCatalogs, CompanionTableScalesSortedOnce) {
  ITablePtr catalog = ManagedRpfCatalog(
      L"frames",
      {{"MAPA0001.TP1", 10, 50, 11, 51}, {"MAPB0001.ON1", 11, 50, 12, 51}, {"MAPC0001.LF1", 12, 50, 13, 51}});
  datasets.Initialize(catalog);
  ASSERT_FALSE(datasets.m_OldStyle);
  ASSERT_EQ(3u, datasets.m_IndScales.size()) << "TPC and LFC share 1:500,000";
  best.m_Scales = {7};
  best.BuildScales(datasets, catalog);
  EXPECT_EQ((std::vector<int32_t>{500000, 1000000}), best.m_Scales);
}

// Old style (no companion table): the catalog's distinct scales, from the
// database except in a file geodatabase; rows 100000, 50000, 100000.
TEST_P(BestMapCatalogs, OldStyleCatalogReadsItsOwnScales) {
  ITablePtr catalog = ManagedRpfCatalog(
      L"frames",
      {{"MAPA0001.CO1", 10, 50, 11, 51}, {"MAPB0001.TL1", 11, 50, 12, 51}, {"MAPC0001.CO2", 12, 50, 13, 51}});
  IDatasetPtr index = OpenTable(ws, L"frames_uids");
  ASSERT_EQ(S_OK, index->Delete());
  datasets.Initialize(catalog);
  ASSERT_TRUE(datasets.m_OldStyle);
  SearchSpy spy(catalog);
  best.BuildScales(datasets, &spy);
  EXPECT_EQ((std::vector<int32_t>{50000, 100000}), best.m_Scales);
  const std::wstring search = GetParam() == WsKind::FileGdb ? L"SCALE" : L"DISTINCT (SCALE)";
  EXPECT_EQ((std::vector<std::wstring>{search + L" (recycling)"}), spy.m_searches);

  // SizeUpScales appends and sorts; only on a file geodatabase does it drop
  // repeats, those it had before included. A table without "SCALE" adds nothing.
  std::vector<int32_t> scales = {100000};
  best.SizeUpScales(datasets, catalog, scales);
  const std::vector<int32_t> expected =
      GetParam() == WsKind::FileGdb ? std::vector<int32_t>{50000, 100000} : std::vector<int32_t>{50000, 100000, 100000};
  EXPECT_EQ(expected, scales);
  ITablePtr noScale = MakePolygonClass(ws, nullptr, L"plain");
  best.SizeUpScales(datasets, noScale, scales);
  EXPECT_EQ(expected, scales);
}

// On a display: the start scale with a frame, else more detail, else less;
// the kept extent skips the search; forgetting it searches again.
TEST_P(BestMapCatalogs, ChoosesTheScaleThatSuitsTheView) {
  ITablePtr catalog = ThreeScales();
  datasets.Initialize(catalog);
  best.BuildScales(datasets, catalog);
  ASSERT_EQ((std::vector<int32_t>{500000, 1000000, 2000000}), best.m_Scales);
  struct Case {
    double x, y, scale;
    const wchar_t* clause;
  };
  const Case cases[] = {
      {10.5, 50.5, 600000, L"SCALE = 1000000"},     // the start has a frame
      {10.5, 50.5, 1000000.5, L"SCALE = 1000000"},  // within one unit of ONC
      {10.5, 50.5, 1500000, L"SCALE = 2000000"},    // the start, JNC
      {10.5, 50.5, 300000, L"SCALE = 1000000"},     // no TPC here, nothing finer: coarser
      {20.25, 50.25, 3000000, L"SCALE = 500000"},   // from the largest down to TPC
      {40, 10, 600000, L""},                        // no frame at any scale
  };
  for (const Case& c : cases) {
    BestMap b = best;
    CComPtr<IDisplay> d = MakeDisplay(c.x - 0.1, c.y - 0.1, c.x + 0.1, c.y + 0.1);
    SetScale(d, c.scale);
    bool searched = false;
    EXPECT_EQ(c.clause, Text(b.Choose(d, ClassOf(catalog), nullptr, true, &searched))) << c.scale;
    EXPECT_TRUE(searched);
    // The kept state: the key, the start and the extent shown.
    IDisplayTransformationPtr t;
    d->get_DisplayTransformation(&t);
    double ratio = 0;
    t->get_ScaleRatio(&ratio);
    EXPECT_DOUBLE_EQ(ratio - 1.0, b.m_dCurrentScale);
    EXPECT_EQ(b.InsertPoint(ratio), b.m_iterTheInsertPoint);
    IEnvelopePtr shown;
    t->get_VisibleBounds(&shown);
    EXPECT_TRUE(BestMap::CompareEnvelope(shown, b.m_ipCurrentExtent));
  }

  // The same extent again, even at another scale: no search, no clause.
  CComPtr<IDisplay> d = MakeDisplay(10.4, 50.4, 10.6, 50.6);
  SetScale(d, 600000);
  bool searched = false;
  EXPECT_EQ(L"SCALE = 1000000", Text(best.Choose(d, ClassOf(catalog), nullptr, true, &searched)));
  EXPECT_EQ(L"", Text(best.Choose(d, ClassOf(catalog), nullptr, true, &searched)));
  EXPECT_FALSE(searched);
  // A caller that searches on every draw, with its own filter.
  ISpatialFilterPtr filter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
  EXPECT_EQ(L"SCALE = 1000000", Text(best.Choose(d, ClassOf(catalog), filter, false, &searched)));
  EXPECT_TRUE(searched);
  CComBSTR where;
  filter->get_WhereClause(&where);
  EXPECT_EQ(L"SCALE = 1000000", Text(where));
  best.ForgetExtent();
  EXPECT_EQ(L"SCALE = 1000000", Text(best.Choose(d, ClassOf(catalog), nullptr, true, &searched)));
  EXPECT_TRUE(searched);
}

// No scales: no query at all, the filter untouched, the kept state written.
TEST_P(BestMapCatalogs, NoScalesNoQuery) {
  ITablePtr catalog = ThreeScales();
  CComPtr<IDisplay> d = MakeDisplay(10.4, 50.4, 10.6, 50.6);
  ISpatialFilterPtr filter = OXCreate<ISpatialFilter>(CLSID_SpatialFilter);
  filter->put_WhereClause(CComBSTR(L"OBJECTID = 1"));
  bool searched = false;
  EXPECT_EQ(L"", Text(best.Choose(d, ClassOf(catalog), filter, true, &searched)));
  CComBSTR where;
  filter->get_WhereClause(&where);
  EXPECT_EQ(L"OBJECTID = 1", Text(where));
  EXPECT_TRUE(best.m_ipCurrentExtent != nullptr);
  EXPECT_EQ(0u, best.m_iterTheInsertPoint);
}

// A display without a transformation and a missing class raise E_POINTER.
TEST_P(BestMapCatalogs, MissingInputsRaise) {
  ITablePtr catalog = ThreeScales();
  datasets.Initialize(catalog);
  best.BuildScales(datasets, catalog);
  CComPtr<IDisplay> bare;
  ASSERT_EQ(S_OK, bare.CoCreateInstance(CLSID_Display));
  EXPECT_EQ(E_POINTER, Raised([&] { best.Choose(bare, ClassOf(catalog), nullptr, true); }));
  CComPtr<IDisplay> d = MakeDisplay(10.4, 50.4, 10.6, 50.6);
  EXPECT_EQ(E_POINTER, Raised([&] { best.Choose(d, nullptr, nullptr, false); }));
}

INSTANTIATE_TEST_SUITE_P(Workspaces, BestMapCatalogs, ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb),
                         [](const auto& p) { return std::string(KindName(p.param)); });
