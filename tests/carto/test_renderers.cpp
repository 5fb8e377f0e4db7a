// Renderers drawing the features of a real (in-memory) feature class, and legends.
#include <cctype>
#include <tuple>

#include "carto_test.h"

using namespace carto_test;

namespace {

// Checks how renderers turn the rows of an in-memory feature class into recorded drawing
// operations, pixels and legend groups. A drawing test builds its rows with Parcels, hands the
// renderer a fresh cursor from All and a canvas from Display, then reads the polygon records back
// through Draws to compare number, order, colour and place. Suite setup registers the geodatabase
// server before the first test runs. Beyond that registration, the fixture's shared state is the
// workspace counter in Parcels, so tests do not depend on their order. The later tests look at
// legends, filters and the id and class containers.
class RendererTest : public CartoTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one in the base class and the test framework calls just the
    // most derived one, so the base setup has to be called by hand.
    CartoTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }

  // Squares of side 10 along the x axis: (OID 1..n), KIND and LEVEL.
  CComPtr<IFeatureClass> Parcels(const std::vector<std::tuple<const wchar_t*, int>>& rows) {
    auto factory = Make<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    CComPtr<IWorkspaceName> wn;
    // Two calls in one process must not meet in the same workspace, since each creates a class
    // named "parcels". The counter gives render1, render2 and so on.
    static int serial = 0;
    std::wstring wsName = L"render" + std::to_wstring(++serial);  // scratch workspaces live as long as the process
    // EXPECT is used in this helper because the ASSERT macros return without a value, which does
    // not compile in a function that returns a pointer. After a failure here the code runs on.
    EXPECT_EQ(S_OK, factory->Create(CComBSTR(L""), CComBSTR(wsName.c_str()), nullptr, nullptr, &wn));
    CComPtr<IUnknown> u;
    EXPECT_EQ(S_OK, CComQIPtr<IName>(wn)->Open(&u));
    CComQIPtr<IFeatureWorkspace> fws(u);
    auto fields = Make<IFieldsEdit>(CLSID_Fields);
    auto field = [](const wchar_t* name, veskFieldType t) {
      auto f = Make<IFieldEdit>(CLSID_Field);
      f->put_Name(CComBSTR(name));
      f->put_Type(t);
      // Only the text field is given a length; the other field types here have a size of their
      // own. Values passed as KIND have to fit in 20 characters.
      if (t == veskFieldTypeString) f->put_Length(20);
      return f;
    };
    fields->AddField(CComQIPtr<IField>(field(L"OBJECTID", veskFieldTypeOID)));
    auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
    def->put_GeometryType(veskGeometryPolygon);
    // The class, its polygons and the display all use system 32632, so a coordinate written below
    // is also the coordinate that the display maps to pixels.
    def->putref_SpatialReference(SystemByCode(32632));
    auto shape = field(L"SHAPE", veskFieldTypeGeometry);
    // The geometry definition is attached before the field joins the collection, so the class is
    // created with its shape type and spatial reference known.
    shape->putref_GeometryDef(def);
    fields->AddField(CComQIPtr<IField>(shape));
    fields->AddField(CComQIPtr<IField>(field(L"KIND", veskFieldTypeString)));
    fields->AddField(CComQIPtr<IField>(field(L"LEVEL", veskFieldTypeInteger)));
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(L"parcels"), CComQIPtr<IFields>(fields), nullptr, nullptr,
                                            veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
    // Positions are looked up by name, so the writes below do not rely on the order in which the
    // fields were added.
    LONG iKind = -1, iLevel = -1;
    fc->FindField(CComBSTR(L"KIND"), &iKind);
    fc->FindField(CComBSTR(L"LEVEL"), &iLevel);
    double x = 0;
    for (auto [kind, level] : rows) {
      CComPtr<IFeature> f;
      EXPECT_EQ(S_OK, fc->CreateFeature(&f));
      // The ring runs clockwise and repeats its first point to close. With x = 20 it covers 20 to
      // 30 across and 0 to 10 up.
      auto poly = MakePolygon({{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}, {x, 0}});
      poly->putref_SpatialReference(SystemByCode(32632));
      f->putref_Shape(poly);
      f->put_Value(iKind, CComVariant(kind));
      f->put_Value(iLevel, CComVariant(level));
      // Shape and values are set on the feature first and Store then writes them to the class, so
      // a setter moved below this line would miss the stored row.
      EXPECT_EQ(S_OK, f->Store());
      // A step of 20 for squares 10 wide leaves a gap of 10. Four rows cover 0-10, 20-30, 40-50
      // and 60-70, which still fits the 100 units of Display.
      x += 20;
    }
    return fc;
  }

  // Object ids in the order the class hands the features out.
  static std::vector<LONG> Oids(IFeatureClass* fc) {
    // Tests take ids from here instead of assuming that they start at a certain number. Position i
    // in the result belongs to row i of the list given to Parcels, as long as the cursor keeps
    // creation order.
    std::vector<LONG> out;
    CComPtr<IFeatureCursor> c = All(fc);
    CComPtr<IFeature> f;
    while (c->NextFeature(&f) == S_OK && f) {
      LONG oid = 0;
      f->get_OID(&oid);
      out.push_back(oid);
      // The smart pointer has to be empty before its address is passed to NextFeature again;
      // otherwise the reference it holds would be overwritten and leak.
      f.Release();
    }
    return out;
  }

  static CComPtr<IFeatureCursor> All(IFeatureClass* fc) {
    CComPtr<IFeatureCursor> c;
    // The null filter selects every row. A cursor moves forward and is used up by one pass, so
    // each Draw call in these tests gets a new one.
    EXPECT_EQ(S_OK, fc->Search(nullptr, VARIANT_FALSE, &c));
    return c;
  }

  // The extent is 100 by 100 units on 100 by 100 pixels, one unit a pixel. Map y = 0 falls on
  // pixel row 50 and rows count downwards, so map y = 5 is row 45.
  static CComPtr<IDisplay> Display() { return MakeDisplay(0, -50, 100, 50, 100, 100, SystemByCode(32632)); }

  static std::vector<std::string> Draws(IDisplay* d) {
    std::vector<std::string> out;
    for (auto& r : Records(d)) {
      // JsonField returns the raw JSON text of a field, so a string value is compared together
      // with its quotes. Other records, such as those for setting a symbol, are skipped.
      if (JsonField(r, "op") == "\"polygon\"") out.push_back(r);
    }
    return out;
  }

  static CComPtr<ISymbol> Fill(int r, int g, int b) {
    auto f = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
    f->put_Color(Rgb(r, g, b));
    // The colour setter is on the fill interface, while renderers take the general symbol
    // interface of the same object, hence the query here.
    return CComPtr<ISymbol>(CComQIPtr<ISymbol>(f));
  }
};

// Stops after a set number of Continue calls.
class CountingTracker : public CComObjectRootEx<CComSingleThreadModel>, public ITrackCancel {
 public:
  // The map lists one interface, so a query for anything but ITrackCancel or IUnknown fails with
  // E_NOINTERFACE.
  BEGIN_COM_MAP(CountingTracker)
  COM_INTERFACE_ENTRY(ITrackCancel)
  END_COM_MAP()
  STDMETHOD(Cancel)() override { return S_OK; }
  STDMETHOD(Reset)() override { return S_OK; }
  // The counter is raised before the comparison, so call number stopAt is the first to answer no.
  // With stopAt = 2 the first call gives 1 < 2, go on, and the second 2 < 2, stop.
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override {
    *keepGoing = ++calls < stopAt ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The time check and progressor members refuse and leave their out parameters untouched, so a
  // caller must look at the result code before using them.
  STDMETHOD(get_CheckTime)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(put_CheckTime)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_Progressor)(IProgressor**) override { return E_NOTIMPL; }
  STDMETHOD(putref_Progressor)(IProgressor*) override { return E_NOTIMPL; }
  int calls = 0;
  // Far above the number of features in these tests, so a tracker whose limit is left alone does
  // not stop a drawing.
  int stopAt = 1000;
};

TEST_F(RendererTest, ClassesAreCreatedByIdentifier) {
  const std::pair<const CLSID*, const IID*> cases[] = {
      {&CLSID_FeatureIDSet, &IID_IFeatureIDSet},
      {&CLSID_SimpleRenderer, &IID_IFeatureRenderer},
      {&CLSID_UniqueValueRenderer, &IID_IUniqueValueRenderer},
      {&CLSID_LegendGroup, &IID_ILegendGroup},
      {&CLSID_LegendClass, &IID_ILegendClass},
  };
  for (auto [clsid, iid] : cases) {
    // Both pointers are declared inside the loop, so they are empty again whenever their address
    // is taken. Any COM interface can be held as IUnknown, which lets one variable receive every
    // interface in the table.
    CComPtr<IUnknown> p, q;
    ASSERT_EQ(S_OK, p.CoCreateInstance(*clsid));
    EXPECT_EQ(S_OK, p->QueryInterface(*iid, reinterpret_cast<void**>(&q)));
  }
}

TEST_F(RendererTest, SimpleRendererDrawsEveryFeatureOnceInTheGeographyPhase) {
  auto fc = Parcels({{L"lake", 1}, {L"wood", 2}, {L"lake", 3}});
  auto r = Make<ISimpleRenderer>(CLSID_SimpleRenderer);
  r->putref_Symbol(Fill(0, 0, 255));
  CComQIPtr<IFeatureRenderer> fr(r);
  // The table ties the two answers together: for a phase that get_RenderPhase denies, Draw still
  // succeeds but must leave no polygon behind.
  struct Case {
    veskDrawPhase phase;
    VARIANT_BOOL renders;
    size_t draws;
  } cases[] = {
      {veskDPGeography, VARIANT_TRUE, 3}, {veskDPAnnotation, VARIANT_FALSE, 0}, {veskDPSelection, VARIANT_FALSE, 0}};
  for (const auto& c : cases) {
    VARIANT_BOOL rp = VARIANT_FALSE;
    ASSERT_EQ(S_OK, fr->get_RenderPhase(c.phase, &rp));
    EXPECT_EQ(c.renders, rp);
    // A new display for each phase keeps the records of the earlier phase out of the count.
    auto d = Display();
    ASSERT_EQ(S_OK, fr->Draw(All(fc), c.phase, d, nullptr));
    auto draws = Draws(d);
    ASSERT_EQ(c.draws, draws.size()) << c.phase;
    for (auto& rec : draws) EXPECT_EQ("\"#0000ff\"", JsonField(JsonField(rec, "symbol"), "color"));
  }
  // Pixels: the first square is blue, the gap after it white.
  auto d = Display();
  fr->Draw(All(fc), veskDPGeography, d, nullptr);
  // Pixel (5, 45) is map point (5, 5), the middle of the square from 0 to 10. Pixel (15, 45) is
  // map x = 15, halfway through the gap before the next square at 20.
  EXPECT_EQ(RgbValue(0, 0, 255), Pixel(d, 5, 45));
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(d, 15, 45));
  EXPECT_EQ(E_POINTER, fr->Draw(nullptr, veskDPGeography, d, nullptr));
  EXPECT_EQ(E_POINTER, fr->Draw(All(fc), veskDPGeography, nullptr, nullptr));
}

TEST_F(RendererTest, ExclusionSetAndCancelTrackerLimitTheDrawing) {
  auto fc = Parcels({{L"a", 1}, {L"b", 2}, {L"c", 3}, {L"d", 4}});
  auto r = Make<ISimpleRenderer>(CLSID_SimpleRenderer);
  r->putref_Symbol(Fill(0, 0, 0));
  CComQIPtr<IFeatureRenderer> fr(r);
  auto ids = Make<IFeatureIDSet>(CLSID_FeatureIDSet);
  auto oids = Oids(fc);
  ASSERT_EQ(4u, oids.size());
  // Excluding the second and fourth rows leaves the squares that start at x = 0 and x = 40, which
  // the two envelopes below confirm in left, bottom, right, top order.
  ids->Add(oids[1]);
  ids->Add(oids[3]);
  ASSERT_EQ(S_OK, fr->putref_ExclusionSet(ids));
  auto d = Display();
  ASSERT_EQ(S_OK, fr->Draw(All(fc), veskDPGeography, d, nullptr));
  auto draws = Draws(d);
  ASSERT_EQ(2u, draws.size());
  EXPECT_EQ(std::vector<double>({0, 0, 10, 10}), Numbers(JsonField(JsonField(draws[0], "geometry"), "envelope")));
  EXPECT_EQ(std::vector<double>({40, 0, 50, 10}), Numbers(JsonField(JsonField(draws[1], "geometry"), "envelope")));
  // A tracker that says stop after the second feature.
  fr->putref_ExclusionSet(nullptr);
  CComObject<CountingTracker>* t = nullptr;
  CComObject<CountingTracker>::CreateInstance(&t);
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference; without it, the first AddRef and Release pair made during Draw would delete the
  // tracker.
  CComPtr<ITrackCancel> hold(t);
  t->stopAt = 2;
  auto d2 = Display();
  ASSERT_EQ(S_OK, fr->Draw(All(fc), veskDPGeography, d2, t));
  EXPECT_EQ(2u, Draws(d2).size());
  // Two calls and two polygons show that the question is asked after a feature is drawn. If it
  // came before, the second call would have stopped the drawing with one polygon done.
  EXPECT_EQ(2, t->calls);
}

TEST_F(RendererTest, UniqueValueRendererPicksTheSymbolOfEachValue) {
  auto fc = Parcels({{L"lake", 1}, {L"wood", 2}, {L"lake", 2}, {L"rock", 9}});
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  ASSERT_EQ(S_OK, r->put_FieldCount(2));
  r->put_Field(0, CComBSTR(L"KIND"));
  r->put_Field(1, CComBSTR(L"LEVEL"));
  // A feature's key is its field values joined by the delimiter in field order: KIND "lake" and
  // LEVEL 1 give "lake,1". The values added below must be spelled in just that form to match.
  r->put_FieldDelimiter(CComBSTR(L","));
  ASSERT_EQ(S_OK, r->AddValue(CComBSTR(L"lake,1"), CComBSTR(L"Water"), Fill(0, 0, 255)));
  ASSERT_EQ(S_OK, r->AddValue(CComBSTR(L"lake,2"), CComBSTR(L"Water"), Fill(0, 128, 255)));
  ASSERT_EQ(S_OK, r->AddValue(CComBSTR(L"wood,2"), CComBSTR(L"Land"), Fill(0, 128, 0)));
  r->put_Label(CComBSTR(L"wood,2"), CComBSTR(L"Forest"));
  r->put_Description(CComBSTR(L"wood,2"), CComBSTR(L"mixed"));
  // A value already present is refused instead of replaced. The first square is still expected in
  // blue further down, so the black fill must not get in.
  EXPECT_EQ(E_INVALIDARG, r->AddValue(CComBSTR(L"lake,1"), CComBSTR(L""), Fill(0, 0, 0)));
  CComQIPtr<IFeatureRenderer> fr(r);

  // Without the default symbol the rock is not drawn.
  auto d = Display();
  ASSERT_EQ(S_OK, fr->Draw(All(fc), veskDPGeography, d, nullptr));
  auto draws = Draws(d);
  ASSERT_EQ(3u, draws.size());
  // Colours follow the features, not the order of AddValue: the rows are lake 1, wood 2, lake 2.
  // In hex 128 is 80, so wood's (0, 128, 0) reads #008000.
  const char* colors[] = {"\"#0000ff\"", "\"#008000\"", "\"#0080ff\""};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(colors[i], JsonField(JsonField(draws[i], "symbol"), "color")) << i;
  // With it, the rock is grey.
  r->put_UseDefaultSymbol(VARIANT_TRUE);
  auto d2 = Display();
  fr->Draw(All(fc), veskDPGeography, d2, nullptr);
  draws = Draws(d2);
  ASSERT_EQ(4u, draws.size());
  EXPECT_EQ("\"#808080\"", JsonField(JsonField(draws[3], "symbol"), "color"));
  // A value the renderer lacks: E_INVALIDARG on its getters.
  CComPtr<ISymbol> s;
  // Turning on the default symbol changes what is drawn for "rock,9" but does not make it a known
  // value.
  EXPECT_EQ(E_INVALIDARG, r->get_Symbol(CComBSTR(L"rock,9"), &s));
  // The field count has an upper limit, and 4 lies above it.
  EXPECT_EQ(E_INVALIDARG, r->put_FieldCount(4));
  // CanRender needs the fields.
  VARIANT_BOOL can = VARIANT_FALSE;
  fr->CanRender(fc, nullptr, &can);
  EXPECT_EQ(VARIANT_TRUE, can);
  // The second field now names a column that the class lacks; one missing field is enough to turn
  // the answer to no.
  r->put_Field(1, CComBSTR(L"NOPE"));
  fr->CanRender(fc, nullptr, &can);
  EXPECT_EQ(VARIANT_FALSE, can);
  fr->CanRender(nullptr, nullptr, &can);
  EXPECT_EQ(VARIANT_FALSE, can);
}

TEST_F(RendererTest, UniqueValueRendererReadsEverythingBack) {
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  r->put_FieldCount(1);
  r->put_Field(0, CComBSTR(L"SERIES"));
  auto sym = Fill(1, 2, 3);
  r->AddValue(CComBSTR(L"GNC"), CComBSTR(L"1:5M"), sym);
  r->AddValue(CComBSTR(L"JNC"), CComBSTR(L"1:2M"), Fill(4, 5, 6));
  r->put_DefaultLabel(CComBSTR(L"other series"));
  LONG n = 0;
  r->get_ValueCount(&n);
  EXPECT_EQ(2, n);
  // Each string variable receives one result. Taking the address of a filled CComBSTR would lose
  // the string that it already owns.
  CComBSTR v, h, l, f, delim, dl;
  // Indexes start at zero and follow the order of adding, so 1 is the second value.
  r->get_Value(1, &v);
  EXPECT_EQ("JNC", Text(v));
  r->get_Heading(CComBSTR(L"GNC"), &h);
  EXPECT_EQ("1:5M", Text(h));
  r->get_Label(CComBSTR(L"GNC"), &l);
  EXPECT_EQ("GNC", Text(l));  // a new value is its own label
  r->get_Field(0, &f);
  EXPECT_EQ("SERIES", Text(f));
  r->get_DefaultLabel(&dl);
  EXPECT_EQ("other series", Text(dl));
  CComPtr<ISymbol> got;
  r->get_Symbol(CComBSTR(L"GNC"), &got);
  // This compares object identity, not settings: the renderer hands back the very symbol it was
  // given.
  EXPECT_TRUE(got.IsEqualObject(sym));
  CComPtr<ISymbol> def;
  r->get_DefaultSymbol(&def);
  EXPECT_TRUE(CComQIPtr<IFillSymbol>(def) != nullptr);  // the renderer's own default symbol
  ASSERT_EQ(S_OK, r->RemoveValue(CComBSTR(L"GNC")));
  r->get_ValueCount(&n);
  EXPECT_EQ(1, n);
  // The first removal took the value away for good, so asking again reports an unknown value.
  EXPECT_EQ(E_INVALIDARG, r->RemoveValue(CComBSTR(L"GNC")));
}

TEST_F(RendererTest, LegendGroupsFollowTheHeadings) {
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  r->put_FieldCount(1);
  r->put_Field(0, CComBSTR(L"KIND"));
  r->AddValue(CComBSTR(L"lake"), CComBSTR(L"Water"), Fill(0, 0, 255));
  r->AddValue(CComBSTR(L"wood"), CComBSTR(L"Land"), Fill(0, 128, 0));
  r->AddValue(CComBSTR(L"sea"), CComBSTR(L"Water"), Fill(0, 0, 128));
  r->put_UseDefaultSymbol(VARIANT_TRUE);
  CComQIPtr<ILegendInfo> li(r);
  LONG groups = 0;
  ASSERT_EQ(S_OK, li->get_LegendGroupCount(&groups));
  // A fatal check, because the loop uses the group number as an index into a table of three cases.
  ASSERT_EQ(3, groups);
  struct Case {
    const char* heading;
    std::vector<std::string> labels;
  } cases[] = {{"Water", {"lake", "sea"}}, {"Land", {"wood"}}, {"", {"<all other values>"}}};
  // A group appears where its heading first occurs. "sea" was added after "wood" yet joins lake
  // under Water, and the default symbol comes last under an empty heading.
  for (LONG i = 0; i < groups; ++i) {
    CComPtr<ILegendGroup> g;
    ASSERT_EQ(S_OK, li->get_LegendGroup(i, &g));
    CComBSTR h;
    g->get_Heading(&h);
    EXPECT_EQ(cases[i].heading, Text(h));
    LONG n = 0;
    g->get_ClassCount(&n);
    ASSERT_EQ(LONG(cases[i].labels.size()), n);
    for (LONG k = 0; k < n; ++k) {
      CComPtr<ILegendClass> c;
      g->get_Class(k, &c);
      CComBSTR label;
      c->get_Label(&label);
      EXPECT_EQ(cases[i].labels[size_t(k)], Text(label));
    }
  }
  CComPtr<ILegendGroup> none;
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(E_INVALIDARG, li->get_LegendGroup(3, &none));
  // A hidden group stays hidden for the renderer's later groups of that
  // heading, which still show the classes of the moment.
  CComPtr<ILegendGroup> land, water;
  ASSERT_EQ(S_OK, li->get_LegendGroup(1, &land));
  ASSERT_EQ(S_OK, land->put_Visible(VARIANT_FALSE));
  // Adding a class after hiding the group shows that visibility is kept by heading while the class
  // list is built anew: Land should now hold wood and field.
  r->AddValue(CComBSTR(L"field"), CComBSTR(L"Land"), Fill(0, 255, 0));
  land.Release();
  ASSERT_EQ(S_OK, li->get_LegendGroup(1, &land));
  ASSERT_EQ(S_OK, li->get_LegendGroup(0, &water));
  VARIANT_BOOL visible = VARIANT_TRUE;
  land->get_Visible(&visible);
  EXPECT_EQ(VARIANT_FALSE, visible);
  water->get_Visible(&visible);
  EXPECT_EQ(VARIANT_TRUE, visible);
  LONG landClasses = 0;
  land->get_ClassCount(&landClasses);
  EXPECT_EQ(2, landClasses);
  // Starts at true, so the expected false can only come from the call.
  VARIANT_BOOL grad = VARIANT_TRUE;
  li->get_SymbolsAreGraduated(&grad);
  EXPECT_EQ(VARIANT_FALSE, grad);
  // The simple renderer: one group, one class with its label.
  auto s = Make<ISimpleRenderer>(CLSID_SimpleRenderer);
  s->put_Label(CComBSTR(L"Roads"));
  CComQIPtr<ILegendInfo> sli(s);
  CComPtr<ILegendGroup> g;
  ASSERT_EQ(S_OK, sli->get_LegendGroup(0, &g));
  CComPtr<ILegendClass> c;
  ASSERT_EQ(S_OK, g->get_Class(0, &c));
  CComBSTR label;
  c->get_Label(&label);
  EXPECT_EQ("Roads", Text(label));
}

TEST_F(RendererTest, SymbolByFeatureAndFilterPreparation) {
  auto fc = Parcels({{L"lake", 1}});
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  r->put_FieldCount(1);
  r->put_Field(0, CComBSTR(L"KIND"));
  auto lake = Fill(0, 0, 255);
  r->AddValue(CComBSTR(L"lake"), CComBSTR(L""), lake);
  CComQIPtr<IFeatureRenderer> fr(r);
  CComPtr<IFeature> f;
  // The id is read from the class, and at() throws if no row came back.
  ASSERT_EQ(S_OK, fc->GetFeature(Oids(fc).at(0), &f));
  CComPtr<ISymbol> s;
  ASSERT_EQ(S_OK, fr->get_SymbolByFeature(f, &s));
  EXPECT_TRUE(s.IsEqualObject(lake));
  // A filter limited to some fields gets the object id, the shape and the renderer's fields.
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_SubFields(CComBSTR(L"LEVEL"));
  ASSERT_EQ(S_OK, fr->PrepareFilter(fc, q));
  CComBSTR sub;
  q->get_SubFields(&sub);
  std::string fields = Text(sub);
  for (char& ch : fields) ch = char(std::toupper(static_cast<unsigned char>(ch)));  // the class names its shape field
  for (const char* name : {"LEVEL", "OBJECTID", "SHAPE", "KIND"}) {
    // The check is for presence alone, so the order and separators of the field list are free to
    // change.
    EXPECT_NE(std::string::npos, fields.find(name)) << fields;
  }
  EXPECT_EQ(E_POINTER, fr->PrepareFilter(fc, nullptr));
}

TEST_F(RendererTest, FeatureIdSetAndLegendGroupEditing) {
  auto ids = Make<IFeatureIDSet>(CLSID_FeatureIDSet);
  // The id 3 is added twice and counted once. Next then hands the ids out in ascending order, not
  // in the order of adding.
  for (LONG id : {LONG(7), LONG(3), LONG(9), LONG(3)}) ids->Add(id);
  LONG n = 0;
  ids->get_Count(&n);
  EXPECT_EQ(3, n);
  std::vector<LONG> seen;
  LONG id = 0;
  while (ids->Next(&id) == S_OK) seen.push_back(id);
  EXPECT_EQ(std::vector<LONG>({3, 7, 9}), seen);
  // When the ids run out, Next does not leave the last one in the variable but sets it to -1.
  // Reset is needed before another pass.
  EXPECT_EQ(-1, id);
  ids->Reset();
  ids->Next(&id);
  EXPECT_EQ(3, id);
  VARIANT_BOOL found = VARIANT_FALSE;
  ids->Find(9, &found);
  EXPECT_EQ(VARIANT_TRUE, found);
  EXPECT_EQ(S_OK, ids->Remove(9));
  // Removing an absent id is not an error: S_FALSE still passes a SUCCEEDED test, so a caller who
  // cares must compare with S_OK.
  EXPECT_EQ(S_FALSE, ids->Remove(9));

  auto g = Make<ILegendGroup>(CLSID_LegendGroup);
  auto c1 = Make<ILegendClass>(CLSID_LegendClass), c2 = Make<ILegendClass>(CLSID_LegendClass);
  g->AddClass(c1);
  // Inserting at 0 pushes c1 to index 1, giving c2, c1. Index 5 is then refused, and after index 1
  // is removed the same index is out of range as well.
  ASSERT_EQ(S_OK, g->InsertClass(0, c2));
  CComPtr<ILegendClass> first;
  g->get_Class(0, &first);
  EXPECT_TRUE(first.IsEqualObject(c2));
  EXPECT_EQ(E_INVALIDARG, g->InsertClass(5, c1));
  EXPECT_EQ(S_OK, g->RemoveClass(1));
  EXPECT_EQ(E_INVALIDARG, g->RemoveClass(1));
  g->ClearClasses();
  g->get_ClassCount(&n);
  EXPECT_EQ(0, n);
}

}  // namespace
