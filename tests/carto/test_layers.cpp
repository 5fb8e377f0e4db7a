// Feature layers: drawing through the renderer contract, scale ranges,
// definition expressions, selections, legends and persistence by name.
#include <unistd.h>

#include <filesystem>

#include "carto_test.h"

using namespace carto_test;

// A method the outer object of the blind-aggregation test answers itself.
OX_DEFINE_IID(IBlindProbe, "5B0E4C52-3D6B-4B8E-9F21-7A4C2D9E1F30");
// Stands for an interface that the layer does not know. A query for it that starts at a layer
// interface can succeed only if the layer passes it on to its outer object.
struct IBlindProbe : public IUnknown {
  STDMETHOD(Probe)() PURE;
};

namespace {

// Supplies workspaces, displays and layers, and reads results back as JSON text from two sources:
// the records of a display and the trace of a layer. Tests take a new display for each drawing, so
// records of an earlier one do not count.
class LayerTest : public CartoTest {
 protected:
  // This static function hides the one of the base class, so it has to call it itself. The
  // geodatabase server is registered on top, because the layers here draw from real feature
  // classes.
  static void SetUpTestSuite() {
    CartoTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }

  // The serial number gives each call a workspace name of its own, layers1, layers2 and so on, so
  // classes made by different tests do not meet.
  static CComPtr<IFeatureWorkspace> Scratch() {
    static int serial = 0;
    return NewWorkspace(CLSID_InMemoryWorkspaceFactory, L"", L"layers" + std::to_wstring(++serial));
  }

  // 960 pixels showing 2540 m: 1:10000 at 96 dpi; x from -100 to 2440.
  static CComPtr<IDisplay> Display() { return MakeDisplay(-100, -500, 2440, 500, 960, 378, SystemByCode(32632)); }

  // Keeps only the polygon records, in drawing order. JsonField returns the raw JSON text of a
  // value, so strings are compared with their quotes, here and in the tests.
  static std::vector<std::string> Polygons(IDisplay* d) {
    std::vector<std::string> out;
    for (auto& r : Records(d)) {
      if (JsonField(r, "op") == "\"polygon\"") out.push_back(r);
    }
    return out;
  }

  // The layer is left with the defaults it takes from the class, such as its name.
  static CComPtr<IFeatureLayer> Layer(IFeatureClass* fc) {
    auto l = Make<IFeatureLayer>(CLSID_FeatureLayer);
    EXPECT_EQ(S_OK, l->putref_FeatureClass(fc));
    return l;
  }

  // The layer saved in s, loaded from the stream's start.
  static CComPtr<IFeatureLayer> LoadLayer(IStream* s) {
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    CComPtr<IFeatureLayer> l;
    // OleLoadFromStream reads the class identifier, creates the object and lets it load the rest.
    // A failure is reported here and leaves the result null, so callers test it before use.
    EXPECT_EQ(S_OK, OleLoadFromStream(s, IID_IFeatureLayer, reinterpret_cast<void**>(&l)));
    return l;
  }

  // A null layer counts as not valid, so the result of a failed load can be passed in directly.
  static VARIANT_BOOL Valid(ILayer* l) {
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (l) l->get_Valid(&valid);
    return valid;
  }

  static std::vector<std::string> Trace(IUnknown* layer) {
    CComQIPtr<ILayerTrace> t(layer);
    std::vector<std::string> out;
    LONG n = 0;
    t->get_TraceCount(&n);
    for (LONG i = 0; i < n; ++i) {
      // Declared inside the loop, so each call gets an empty string to fill and the previous one
      // is freed.
      CComBSTR line;
      t->get_Trace(i, &line);
      out.push_back(Text(line));
    }
    return out;
  }
};

// Draws three squares through a renderer that picks a symbol by the KIND field, then checks that
// the annotation phase and an invisible layer add no polygons.
TEST_F(LayerTest, DrawsOneRecordPerVisibleFeatureWithItsSymbol) {
  auto fc = MakeSquares(Scratch(), L"parcels", {{L"lake", 1}, {L"wood", 2}, {L"lake", 3}});
  // A fourth square far outside the view.
  auto far = MakeSquares(Scratch(), L"far", {{L"lake", 1}}, 100000);
  (void)far;
  auto layer = Layer(fc);
  CComBSTR name;
  layer->get_Name(&name);
  // No name was put on the layer, so it answers with the name of its feature class.
  EXPECT_EQ("parcels", Text(name));
  VARIANT_BOOL valid = VARIANT_FALSE;
  layer->get_Valid(&valid);
  EXPECT_EQ(VARIANT_TRUE, valid);
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  r->put_FieldCount(1);
  r->put_Field(0, CComBSTR(L"KIND"));
  auto blue = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  blue->put_Color(Rgb(0, 0, 255));
  auto green = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  green->put_Color(Rgb(0, 128, 0));
  // The empty second argument is the heading; both values share it, which fits the single legend
  // group expected below.
  r->AddValue(CComBSTR(L"lake"), CComBSTR(L""), CComQIPtr<ISymbol>(blue));
  r->AddValue(CComBSTR(L"wood"), CComBSTR(L""), CComQIPtr<ISymbol>(green));
  CComQIPtr<IGeoFeatureLayer> geo(layer);
  ASSERT_EQ(S_OK, geo->putref_Renderer(CComQIPtr<IFeatureRenderer>(r)));
  auto d = Display();
  ASSERT_EQ(S_OK, layer->Draw(veskDPGeography, d, nullptr));
  auto polys = Polygons(d);
  ASSERT_EQ(3u, polys.size());
  // The records follow the order of the rows, lake, wood, lake, so blue comes first and last.
  const char* colors[] = {"\"#0000ff\"", "\"#008000\"", "\"#0000ff\""};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(colors[i], JsonField(JsonField(polys[i], "symbol"), "color"));
    EXPECT_EQ("\"parcels\"", JsonField(polys[i], "group"));
  }
  // Pixels: the first square covers device x 38..41 (10 m at 0.378 px/m... 3.78 px).
  EXPECT_EQ(RgbValue(0, 0, 255), Pixel(d, 39, 187));
  // The annotation phase draws nothing; the legend is the renderer's.
  auto d2 = Display();
  ASSERT_EQ(S_OK, layer->Draw(veskDPAnnotation, d2, nullptr));
  EXPECT_TRUE(Polygons(d2).empty());
  LONG groups = 0;
  CComQIPtr<ILegendInfo>(layer)->get_LegendGroupCount(&groups);
  EXPECT_EQ(1, groups);
  // Invisible: nothing.
  layer->put_Visible(VARIANT_FALSE);
  auto d3 = Display();
  layer->Draw(veskDPGeography, d3, nullptr);
  // Looks at the records of any kind and not just polygons: an invisible layer must leave the
  // display untouched.
  EXPECT_TRUE(Records(d3).empty());
}

TEST_F(LayerTest, ScaleRangeAdmitsTheDisplayScaleInclusively) {
  auto fc = MakeSquares(Scratch(), L"sq", {{L"a", 1}});
  auto layer = Layer(fc);
  // The scales are denominators, and 0 means no limit. The display shows 1:10000, so a minimum of
  // 20000 with a maximum of 5000 admits it, while a minimum of 9000 or a maximum of 11000 shuts it
  // out. The rows with 10000 test equality on either side, which still draws.
  struct Case {
    double minimum, maximum;
    bool drawn;
  } cases[] = {
      {0, 0, true},     {20000, 5000, true}, {9000, 0, false},       {0, 11000, false},
      {10000, 0, true}, {0, 10000, true},    {400000, 75001, false},
  };
  for (const auto& c : cases) {
    layer->put_MinimumScale(c.minimum);
    layer->put_MaximumScale(c.maximum);
    auto d = Display();
    ASSERT_EQ(S_OK, layer->Draw(veskDPGeography, d, nullptr));
    EXPECT_EQ(c.drawn ? 1u : 0u, Polygons(d).size()) << c.minimum << "/" << c.maximum;
  }
  // A scale denominator below zero has no meaning and is refused.
  EXPECT_EQ(E_INVALIDARG, layer->put_MinimumScale(-1));
}

// Follows one expression through drawing, searching and the definition's selection set, using the
// layer's trace to see the clause that was really run.
TEST_F(LayerTest, DefinitionExpressionFiltersDrawingAndSearches) {
  auto fc = MakeSquares(Scratch(), L"defs", {{L"lake", 1}, {L"wood", 2}, {L"lake", 3}});
  auto layer = Layer(fc);
  CComQIPtr<IFeatureLayerDefinition> def(layer);
  ASSERT_EQ(S_OK, def->put_DefinitionExpression(CComBSTR(L"KIND = 'lake'")));
  EXPECT_EQ("\"definition\"", JsonField(Trace(layer).back(), "op"));
  EXPECT_EQ("\"KIND = 'lake'\"", JsonField(Trace(layer).back(), "expression"));
  // Setting the expression left an entry of its own. Clearing it lets the test claim below that
  // one drawing makes exactly one search.
  CComQIPtr<ILayerTrace>(layer)->ClearTrace();
  auto d = Display();
  ASSERT_EQ(S_OK, layer->Draw(veskDPGeography, d, nullptr));
  EXPECT_EQ(2u, Polygons(d).size());
  auto trace = Trace(layer);
  ASSERT_EQ(1u, trace.size());
  EXPECT_EQ("\"search\"", JsonField(trace[0], "op"));
  EXPECT_EQ("\"KIND = 'lake'\"", JsonField(trace[0], "where"));
  // Only the two lakes come back from the search, so the filtering is done by the query and not by
  // skipping rows while drawing.
  EXPECT_EQ("2", JsonField(trace[0], "rows"));
  auto extent = Numbers(JsonField(trace[0], "extent"));
  ASSERT_EQ(4u, extent.size());
  // The search is limited to the visible extent, whose left edge is the -100 of the test display.
  EXPECT_NEAR(-100, extent[0], 1e-6);
  // A search through the layer adds the caller's clause to the expression.
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"LEVEL > 1"));
  CComPtr<IFeatureCursor> c;
  ASSERT_EQ(S_OK, layer->Search(q, VARIANT_FALSE, &c));
  int n = 0;
  CComPtr<IFeature> f;
  // The loop ends on a result other than S_OK or on a null feature. The feature is released in
  // each round because the pointer must be empty before it receives the next one.
  while (c->NextFeature(&f) == S_OK && f) {
    ++n;
    f.Release();
  }
  // The lakes have the levels 1 and 3, and only 3 is above 1.
  EXPECT_EQ(1, n);
  // Both clauses are put in parentheses, so an OR inside one of them could not reach across the
  // AND.
  EXPECT_EQ("\"(KIND = 'lake') AND (LEVEL > 1)\"", JsonField(Trace(layer).back(), "where"));
  // The caller's filter is left as it was.
  CComBSTR w;
  q->get_WhereClause(&w);
  EXPECT_EQ("LEVEL > 1", Text(w));
  CComPtr<ISelectionSet> set;
  ASSERT_EQ(S_OK, def->get_DefinitionSelectionSet(&set));
  LONG count = 0;
  set->get_Count(&count);
  // The set holds both lakes: the caller's LEVEL clause belonged to that one search and left no
  // mark on the layer.
  EXPECT_EQ(2, count);
}

// Builds a selection in two steps, first levels 2 and 3, then without 3, so the square with level
// 2 is the one left to draw.
TEST_F(LayerTest, SelectionIsDrawnInTheSelectionPhase) {
  auto fc = MakeSquares(Scratch(), L"sel", {{L"a", 1}, {L"b", 2}, {L"c", 3}});
  auto layer = Layer(fc);
  CComQIPtr<IFeatureSelection> sel(layer);
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"LEVEL >= 2"));
  ASSERT_EQ(S_OK, sel->SelectFeatures(q, veskSelectionResultNew, VARIANT_FALSE));
  CComPtr<ISelectionSet> set;
  sel->get_SelectionSet(&set);
  LONG n = 0;
  set->get_Count(&n);
  EXPECT_EQ(2, n);
  q->put_WhereClause(CComBSTR(L"LEVEL = 3"));
  ASSERT_EQ(S_OK, sel->SelectFeatures(q, veskSelectionResultSubtract, VARIANT_FALSE));
  // The set is fetched again after the change, and the old pointer is released first because it
  // must be empty to receive the new one.
  set.Release();
  sel->get_SelectionSet(&set);
  set->get_Count(&n);
  EXPECT_EQ(1, n);
  sel->putref_SelectionColor(Rgb(255, 0, 255));
  auto d = Display();
  // The layer has no renderer set by the test; the colour checked below is the selection colour
  // and not that of a renderer.
  ASSERT_EQ(S_OK, layer->Draw(veskDPSelection, d, nullptr));
  auto polys = Polygons(d);
  ASSERT_EQ(1u, polys.size());
  EXPECT_EQ("\"#ff00ff\"", JsonField(JsonField(polys[0], "symbol"), "color"));
  // MakeSquares places squares of side 10 at steps of 20, so the second one reaches from x = 20 to
  // 30.
  EXPECT_EQ(std::vector<double>({20, 0, 30, 10}), Numbers(JsonField(JsonField(polys[0], "geometry"), "envelope")));
  sel->Clear();
  auto d2 = Display();
  layer->Draw(veskDPSelection, d2, nullptr);
  EXPECT_TRUE(Polygons(d2).empty());
}

TEST_F(LayerTest, LayerWithoutDataIsNotValidAndDrawsNothing) {
  auto layer = Make<IFeatureLayer>(CLSID_FeatureLayer);
  VARIANT_BOOL valid = VARIANT_TRUE;
  layer->get_Valid(&valid);
  EXPECT_EQ(VARIANT_FALSE, valid);
  auto d = Display();
  // Missing data is no error when drawing: the call succeeds and records nothing. A search has no
  // cursor to return in that case and fails.
  EXPECT_EQ(S_OK, layer->Draw(veskDPGeography, d, nullptr));
  EXPECT_TRUE(Records(d).empty());
  CComPtr<IFeatureCursor> c;
  EXPECT_EQ(E_FAIL, layer->Search(nullptr, VARIANT_FALSE, &c));
  EXPECT_EQ(E_POINTER, layer->Draw(veskDPGeography, nullptr, nullptr));
  // A display without a transformation cannot be drawn on.
  auto fc = MakeSquares(Scratch(), L"nodisplay", {{L"a", 1}});
  // With a class in place, the missing transformation is the one reason left for the next call to
  // fail.
  layer->putref_FeatureClass(fc);
  EXPECT_EQ(E_POINTER, layer->Draw(veskDPGeography, Make<IDisplay>(CLSID_Display), nullptr));
}

// Takes a layer through the life of its data: saved and reopened, then loaded while the folder is
// moved away, saved again in that state, repaired by name, and at last reopened from the second
// stream with the folder back. The steps share one directory and depend on their order.
TEST_F(LayerTest, SavedLayerReopensItsDataByNameOrLoadsNotValid) {
  // The process number keeps runs at the same time apart, and removing the directory first clears
  // what an earlier run may have left.
  std::string dir = ::testing::TempDir() + "carto_layers_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::wstring wdir(dir.begin(), dir.end());
  // The workspace becomes the folder shapes below the test directory; the renames further down
  // rely on that name.
  auto ws = NewWorkspace(CLSID_ShapefileWorkspaceFactory, wdir, L"shapes");
  ASSERT_TRUE(ws);
  auto fc = MakeSquares(ws, L"parcels", {{L"lake", 1}, {L"wood", 2}});
  ASSERT_TRUE(fc);
  auto layer = Layer(fc);
  layer->put_Name(CComBSTR(L"My parcels"));
  // 1:50000 still admits the 1:10000 of the test display, so the reloaded layer can be drawn.
  layer->put_MinimumScale(50000);
  CComQIPtr<IFeatureLayerDefinition>(layer)->put_DefinitionExpression(CComBSTR(L"KIND = 'wood'"));
  auto sr = Make<ISimpleRenderer>(CLSID_SimpleRenderer);
  auto red = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  red->put_Color(Rgb(255, 0, 0));
  sr->putref_Symbol(CComQIPtr<ISymbol>(red));
  sr->put_Label(CComBSTR(L"Woods"));
  CComQIPtr<IGeoFeatureLayer>(layer)->putref_Renderer(CComQIPtr<IFeatureRenderer>(sr));

  CComPtr<IStream> s;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(layer), s));
  CComPtr<IFeatureLayer> back = LoadLayer(s);
  ASSERT_TRUE(back);
  // The stream holds the name of the data and not the data, so a valid layer means the class was
  // opened again through that name.
  EXPECT_EQ(VARIANT_TRUE, Valid(back));
  CComBSTR name, expr;
  back->get_Name(&name);
  EXPECT_EQ("My parcels", Text(name));
  CComQIPtr<IFeatureLayerDefinition>(back)->get_DefinitionExpression(&expr);
  EXPECT_EQ("KIND = 'wood'", Text(expr));
  double minScale = 0;
  back->get_MinimumScale(&minScale);
  EXPECT_EQ(50000, minScale);
  auto d = Display();
  ASSERT_EQ(S_OK, back->Draw(veskDPGeography, d, nullptr));
  auto polys = Polygons(d);
  // One polygon of two, and it is red: both the expression and the renderer came back from the
  // stream.
  ASSERT_EQ(1u, polys.size());
  EXPECT_EQ("\"#ff0000\"", JsonField(JsonField(polys[0], "symbol"), "color"));
  CComPtr<IFeatureRenderer> rr;
  CComQIPtr<IGeoFeatureLayer>(back)->get_Renderer(&rr);
  CComBSTR label;
  CComQIPtr<ISimpleRenderer>(rr)->get_Label(&label);
  EXPECT_EQ("Woods", Text(label));

  // The data moves away: the layer loads without a class.
  fc.Release();
  ws.Release();
  back.Release();
  // The stream still names the folder shapes, which no longer exists after this line, so the next
  // load cannot open the class.
  std::filesystem::rename(dir + "/shapes", dir + "/moved");
  CComPtr<IFeatureLayer> lost = LoadLayer(s);
  // A layer whose data is missing must still load, so that it can be repaired later; it only
  // reports that it is not valid.
  ASSERT_TRUE(lost);
  EXPECT_EQ(VARIANT_FALSE, Valid(lost));
  // CComBSTR expects to be empty when its address is taken, so the old text is freed before the
  // variable is used again.
  name.Empty();
  lost->get_Name(&name);
  EXPECT_EQ("My parcels", Text(name));

  // Saved again while its data is missing, it keeps the name of that data.
  CComPtr<IStream> again;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &again));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(lost), again));
  CComQIPtr<IDataLayer> data(lost);
  ASSERT_TRUE(data);
  VARIANT_BOOL connected = VARIANT_TRUE;
  // Without a name the layer tries its own stored one. The folder is still away, so the call
  // succeeds but reports no connection.
  ASSERT_EQ(S_OK, data->Connect(nullptr, &connected));
  EXPECT_EQ(VARIANT_FALSE, connected);
  // Repaired through the name of the moved class.
  auto movedWs = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
  CComPtr<IWorkspace> moved;
  ASSERT_EQ(S_OK, movedWs->OpenFromFile(CComBSTR((wdir + L"/moved").c_str()), nullptr, &moved));
  CComPtr<IFeatureClass> movedFc;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(moved)->OpenFeatureClass(CComBSTR(L"parcels"), &movedFc));
  CComPtr<IName> repair;
  // The full name is taken from the class opened in the moved folder, so it carries the new
  // location for Connect.
  ASSERT_EQ(S_OK, CComQIPtr<IDataset>(movedFc)->get_FullName(&repair));
  VARIANT_BOOL supported = VARIANT_FALSE;
  data->get_DataSourceSupported(repair, &supported);
  EXPECT_EQ(VARIANT_TRUE, supported);
  // A name given by the caller replaces the stored one, as the source name read below, with moved
  // in its text, confirms.
  ASSERT_EQ(S_OK, data->Connect(repair, &connected));
  EXPECT_EQ(VARIANT_TRUE, connected);
  EXPECT_EQ(VARIANT_TRUE, Valid(lost));
  CComPtr<IName> source;
  ASSERT_EQ(S_OK, data->get_DataSourceName(&source));
  CComBSTR sourceText;
  source->get_NameString(&sourceText);
  EXPECT_NE(std::string::npos, Text(sourceText).find("moved")) << Text(sourceText);
  // The data back in its place: the copy saved while it was missing finds it again.
  movedFc.Release();
  moved.Release();
  repair.Release();
  source.Release();
  lost.Release();
  // The stream again was written before the repair, so it names the folder shapes and not moved.
  // It can only load as valid once the folder is back in its place.
  std::filesystem::rename(dir + "/moved", dir + "/shapes");
  EXPECT_EQ(VARIANT_TRUE, Valid(LoadLayer(again)));
  std::filesystem::remove_all(dir);
}

TEST_F(LayerTest, EffectsAreKeptWithinTheirRanges) {
  auto layer = Make<ILayerEffects>(CLSID_FeatureLayer);
  VARIANT_BOOL supports = VARIANT_TRUE;
  layer->get_SupportsTransparency(&supports);
  EXPECT_EQ(VARIANT_FALSE, supports);  // the display draws layers opaque
  // Each row pairs the setter and getter of one effect as member pointers, so one loop covers the
  // three. The upper limit is 100 for each; only the lower one differs, 0 for transparency and
  // -100 for the others.
  struct Case {
    HRESULT (STDMETHODCALLTYPE ILayerEffects::*put)(SHORT);
    HRESULT (STDMETHODCALLTYPE ILayerEffects::*get)(SHORT*);
    SHORT lowest;
  } cases[] = {{&ILayerEffects::put_Transparency, &ILayerEffects::get_Transparency, 0},
               {&ILayerEffects::put_Contrast, &ILayerEffects::get_Contrast, -100},
               {&ILayerEffects::put_Brightness, &ILayerEffects::get_Brightness, -100}};
  for (const auto& c : cases) {
    // Starts at 1 so that the default of 0 must be written by the getter.
    SHORT v = 1;
    ASSERT_EQ(S_OK, (layer->*c.get)(&v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(S_OK, (layer->*c.put)(c.lowest));
    EXPECT_EQ(S_OK, (layer->*c.put)(100));
    EXPECT_EQ(E_INVALIDARG, (layer->*c.put)(101));
    // The subtraction is done in int, so it is cast back to SHORT; it gives -1 for transparency
    // and -101 for the other two.
    EXPECT_EQ(E_INVALIDARG, (layer->*c.put)(SHORT(c.lowest - 1)));
    (layer->*c.get)(&v);
    // Both refused values must leave the last accepted one, 100, in place.
    EXPECT_EQ(100, v);
  }
}

// An object of another library that shows a feature layer as its own, handing
// every interface it does not know to the layer unseen.
class ATL_NO_VTABLE CoBlindOuter : public CComObjectRootEx<CComSingleThreadModel>, public IBlindProbe {
 public:
  // The entries are tried in order. The probe is answered here, and the blind entry after it
  // passes any identifier not matched so far to the inner layer.
  BEGIN_COM_MAP(CoBlindOuter)
  COM_INTERFACE_ENTRY(IBlindProbe)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner.p)
  END_COM_MAP()
  HRESULT FinalConstruct() {
    // The layer receives this object's IUnknown as its controlling one, so its interfaces send
    // their queries here. COM demands IUnknown as the interface asked for when aggregating.
    return CoCreateInstance(CLSID_FeatureLayer, _GetRawUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner));
  }
  // The pointer held here is the inner object's own IUnknown, and releasing it ends the layer
  // together with its outer object.
  void FinalRelease() { m_inner.Release(); }
  STDMETHOD(Probe)() override { return S_OK; }
  CComPtr<IUnknown> m_inner;
};

TEST_F(LayerTest, BlindlyAggregatedLayerAnswersForItsOuterObject) {
  CComObject<CoBlindOuter>* raw = nullptr;
  // CreateInstance returns an object with a reference count of zero. The CComPtr below takes the
  // first reference and from then on owns it, so raw is not released by hand.
  ASSERT_EQ(S_OK, CComObject<CoBlindOuter>::CreateInstance(&raw));
  CComPtr<IUnknown> outer(raw->_GetRawUnknown());
  // Every layer interface comes through the outer object, and leads back to it.
  for (const IID* iid : {&IID_ILayer, &IID_IFeatureLayer, &IID_IGeoFeatureLayer, &IID_IFeatureLayerDefinition,
                         &IID_ILegendInfo, &IID_IDataLayer, &IID_ILayerEffects, &IID_IPersistStream}) {
    CComPtr<IUnknown> itf;
    ASSERT_EQ(S_OK, outer->QueryInterface(*iid, reinterpret_cast<void**>(&itf)));
    CComPtr<IUnknown> identity, probe;
    ASSERT_EQ(S_OK, itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // COM requires a query for IUnknown to return the same pointer for the same object, so
    // comparing the raw pointers is a valid test of identity.
    EXPECT_EQ(outer.p, identity.p);
    // The layer itself lacks this interface, so success proves the query went from the layer to
    // the outer object.
    EXPECT_EQ(S_OK, itf->QueryInterface(IID_IBlindProbe, reinterpret_cast<void**>(&probe)));
  }
  // The layer works as itself behind the outer object.
  auto ws = Scratch();
  auto fc = MakeSquares(ws, L"blind", {{L"a", 1}, {L"b", 2}});
  // This pointer comes through the blind entry and leads to the inner layer, so the class set here
  // is the one drawn below.
  CComQIPtr<IFeatureLayer> layer(outer);
  ASSERT_EQ(S_OK, layer->putref_FeatureClass(fc));
  auto d = Display();
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(outer)->Draw(veskDPGeography, d, nullptr));
  EXPECT_EQ(2u, Polygons(d).size());
  // An interface neither has is refused.
  CComPtr<IUnknown> none;
  // Being blind, the map asks the layer even for identifiers it does not list; the refusal is the
  // layer's and must come through unchanged.
  EXPECT_EQ(E_NOINTERFACE, outer->QueryInterface(IID_IGroupLayer, reinterpret_cast<void**>(&none)));
}

TEST_F(LayerTest, RenderersPersistTheirSettings) {
  auto r = Make<IUniqueValueRenderer>(CLSID_UniqueValueRenderer);
  // With two fields, a value is the text of both joined by the delimiter: GNC|5000000 stands for
  // SERIES GNC and SCALE 5000000. Each lookup after loading uses this joined text as its key.
  r->put_FieldCount(2);
  r->put_Field(0, CComBSTR(L"SERIES"));
  r->put_Field(1, CComBSTR(L"SCALE"));
  r->put_FieldDelimiter(CComBSTR(L"|"));
  auto hollow = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  hollow->put_Style(veskSFSHollow);
  // The second argument is the heading; the label is put separately below, and both are read back
  // on their own.
  r->AddValue(CComBSTR(L"GNC|5000000"), CComBSTR(L"Charts"), CComQIPtr<ISymbol>(hollow));
  r->put_Label(CComBSTR(L"GNC|5000000"), CComBSTR(L"Global"));
  r->put_UseDefaultSymbol(VARIANT_TRUE);
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(r), s));
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IUniqueValueRenderer> back;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_IUniqueValueRenderer, reinterpret_cast<void**>(&back)));
  CComBSTR f1, delim, label, heading;
  back->get_Field(1, &f1);
  back->get_FieldDelimiter(&delim);
  back->get_Label(CComBSTR(L"GNC|5000000"), &label);
  back->get_Heading(CComBSTR(L"GNC|5000000"), &heading);
  EXPECT_EQ("SCALE", Text(f1));
  EXPECT_EQ("|", Text(delim));
  EXPECT_EQ("Global", Text(label));
  EXPECT_EQ("Charts", Text(heading));
  VARIANT_BOOL use = VARIANT_FALSE;
  back->get_UseDefaultSymbol(&use);
  EXPECT_EQ(VARIANT_TRUE, use);
  CComPtr<ISymbol> sym;
  back->get_Symbol(CComBSTR(L"GNC|5000000"), &sym);
  // Starts as solid, so hollow can only come from the loaded symbol.
  veskSimpleFillStyle style = veskSFSSolid;
  CComQIPtr<ISimpleFillSymbol>(sym)->get_Style(&style);
  EXPECT_EQ(veskSFSHollow, style);
}

// ---------------------------------------------------------------------------
// Fields' settings and layers of selected features.

std::string FormatText(INumberFormat* f, double v) {
  CComBSTR text;
  EXPECT_EQ(S_OK, f->ValueToString(v, &text));
  return Text(text);
}

TEST_F(LayerTest, NumericFormatRoundsAndGroupsDigits) {
  // Rounding by decimals turns 1234.5678 with 2 digits into 1234.57. By significant digits,
  // leading zeros do not count, so 0.000123456 with 3 gives 0.000123, and 987654 with 2 becomes
  // 990,000. A value that rounds to zero loses its sign, even with the plus sign on: -0.001 gives
  // 0.00. Padding fills up to the number of digits, so 1.5 with 4 significant ones gives 1.500.
  struct Case {
    double value;
    veskRoundingOptionEnum option;
    LONG digits;
    bool plus, separator, zeroPad;
    const char* text;
  } cases[] = {
      {1234.5678, veskRoundNumberOfDecimals, 2, false, false, false, "1234.57"},
      {1234.5, veskRoundNumberOfDecimals, 3, false, false, true, "1234.500"},
      {1234.5, veskRoundNumberOfDecimals, 3, false, false, false, "1234.5"},
      {1234567.891, veskRoundNumberOfDecimals, 1, false, true, false, "1,234,567.9"},
      {-1234567.0, veskRoundNumberOfDecimals, 0, false, true, false, "-1,234,567"},
      {999.0, veskRoundNumberOfDecimals, 0, false, true, false, "999"},
      {12.25, veskRoundNumberOfDecimals, 0, true, false, false, "+12"},
      {-0.001, veskRoundNumberOfDecimals, 2, true, false, true, "0.00"},
      {0.000123456, veskRoundNumberOfSignificantDigits, 3, false, false, false, "0.000123"},
      {987654.0, veskRoundNumberOfSignificantDigits, 2, false, true, false, "990,000"},
      {1.5, veskRoundNumberOfSignificantDigits, 4, false, false, true, "1.500"},
      {0.0, veskRoundNumberOfSignificantDigits, 3, false, false, true, "0.00"},
  };
  for (const Case& c : cases) {
    // A new format for each row, so no setting carries over from the row before.
    auto f = Make<INumericFormat>(CLSID_NumericFormat);
    ASSERT_EQ(S_OK, f->put_RoundingOption(c.option));
    ASSERT_EQ(S_OK, f->put_RoundingValue(c.digits));
    f->put_ShowPlusSign(c.plus ? VARIANT_TRUE : VARIANT_FALSE);
    f->put_UseSeparator(c.separator ? VARIANT_TRUE : VARIANT_FALSE);
    f->put_ZeroPad(c.zeroPad ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(c.text, FormatText(CComQIPtr<INumberFormat>(f), c.value)) << c.value << " " << c.digits;
  }
  // Six decimals without padding by default; texts read back.
  auto plain = Make<INumberFormat>(CLSID_NumericFormat);
  EXPECT_EQ("3.141593", FormatText(plain, 3.14159265));
  CComQIPtr<INumericFormat> numeric(plain);
  EXPECT_EQ(E_INVALIDARG, numeric->put_RoundingValue(-1));
  // The cast makes a value outside the ones used above, which the setter has to reject instead of
  // storing it.
  EXPECT_EQ(E_INVALIDARG, numeric->put_RoundingOption(veskRoundingOptionEnum(5)));
  // Needed for the read with a thousands separator, and it stays on for the copy and the stream
  // further down.
  numeric->put_UseSeparator(VARIANT_TRUE);
  struct Read {
    const wchar_t* text;
    HRESULT hr;
    double value;
  } reads[] = {
      {L" 1,234.5 ", S_OK, 1234.5}, {L"+7", S_OK, 7},       {L"-0.25", S_OK, -0.25},
      {L"12abc", E_INVALIDARG, 0},  {L"", E_INVALIDARG, 0},
  };
  for (const Read& r : reads) {
    // Starts at -1, so the rows that fail also check that the value is set to 0 and not left
    // alone. Trailing letters and an empty text count as failures.
    double v = -1;
    EXPECT_EQ(r.hr, plain->StringToValue(CComBSTR(r.text), &v)) << Text(CComBSTR(r.text));
    EXPECT_EQ(r.value, v) << Text(CComBSTR(r.text));
  }
  // Copies and streams keep every setting.
  numeric->put_RoundingValue(1);
  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(plain)->Clone(&copy));
  VARIANT_BOOL equal = VARIANT_FALSE;
  copy->IsEqual(CComQIPtr<IClone>(plain), &equal);
  EXPECT_EQ(VARIANT_TRUE, equal);
  CComPtr<IStream> st;
  CreateStreamOnHGlobal(nullptr, TRUE, &st);
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(plain), st));
  LARGE_INTEGER zero{};
  st->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<INumberFormat> back;
  ASSERT_EQ(S_OK, OleLoadFromStream(st, IID_INumberFormat, reinterpret_cast<void**>(&back)));
  // 12345.67 at one decimal is 12345.7. The digit count and the separator both differ from the
  // defaults, so the text shows that both were loaded.
  EXPECT_EQ("12,345.7", FormatText(back, 12345.67));
}

// Checks that the settings of a field belong to the layer, start from the field itself, and
// survive a save. Alias and visibility are changed on KIND, the number format on LEVEL, so each is
// read back from its own field.
TEST_F(LayerTest, FieldSettingsAreTheLayersOwnAndPersist) {
  auto layer = Layer(MakeSquares(Scratch(), L"fields", {{L"lake", 1}}));
  CComQIPtr<ILayerFields> fields(layer);
  CComQIPtr<ITableFields> tableFields(layer);
  ASSERT_TRUE(fields && tableFields);
  LONG count = 0, kind = -1, level = -1;
  fields->get_FieldCount(&count);
  ASSERT_EQ(4, count);
  fields->FindField(CComBSTR(L"KIND"), &kind);
  fields->FindField(CComBSTR(L"LEVEL"), &level);
  CComPtr<IFieldInfo> info;
  ASSERT_EQ(S_OK, fields->get_FieldInfo(kind, &info));
  CComBSTR alias;
  info->get_Alias(&alias);
  EXPECT_EQ("KIND", Text(alias)) << "the field's own alias at first";
  VARIANT_BOOL visible = VARIANT_FALSE;
  info->get_Visible(&visible);
  EXPECT_EQ(VARIANT_TRUE, visible);
  CComPtr<INumberFormat> format;
  info->get_NumberFormat(&format);
  // No format is set until someone puts one.
  EXPECT_EQ(nullptr, format.p);
  // Changes through the object are the layer's, whichever interface hands it out.
  info->put_Alias(CComBSTR(L"Kind of land"));
  info->put_Visible(VARIANT_FALSE);
  CComPtr<IFieldInfo> again;
  ASSERT_EQ(S_OK, tableFields->get_FieldInfo(kind, &again));
  // Both interfaces hand out the same object and not copies, so a change made through one is seen
  // through the other.
  EXPECT_TRUE(again.IsEqualObject(info));
  CComPtr<IFieldInfo> levelInfo;
  ASSERT_EQ(S_OK, fields->get_FieldInfo(level, &levelInfo));
  auto twoDecimals = Make<INumericFormat>(CLSID_NumericFormat);
  twoDecimals->put_RoundingValue(2);
  twoDecimals->put_ZeroPad(VARIANT_TRUE);
  levelInfo->putref_NumberFormat(CComQIPtr<INumberFormat>(twoDecimals));
  // Valid indexes run from 0 to count - 1, so these are the nearest ones outside on either side.
  // LONG(-1) gives both list entries the same type.
  for (LONG bad : {LONG(-1), count}) {
    CComPtr<IFieldInfo> none;
    EXPECT_EQ(E_INVALIDARG, fields->get_FieldInfo(bad, &none)) << bad;
    EXPECT_EQ(nullptr, none.p);
  }
  EXPECT_EQ(E_POINTER, fields->get_FieldInfo(kind, nullptr));

  CComPtr<IStream> s;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(layer), s));
  CComQIPtr<ILayerFields> back(LoadLayer(s));
  ASSERT_TRUE(back);
  CComPtr<IFieldInfo> kindBack, levelBack;
  // The loaded layer opens the same class, so the indexes found on the first layer still fit.
  ASSERT_EQ(S_OK, back->get_FieldInfo(kind, &kindBack));
  ASSERT_EQ(S_OK, back->get_FieldInfo(level, &levelBack));
  alias.Empty();
  kindBack->get_Alias(&alias);
  EXPECT_EQ("Kind of land", Text(alias));
  kindBack->get_Visible(&visible);
  EXPECT_EQ(VARIANT_FALSE, visible);
  format.Release();
  levelBack->get_NumberFormat(&format);
  ASSERT_TRUE(format);
  // Two decimals with padding turn 3 into 3.00; a format with the default settings would give 3.
  EXPECT_EQ("3.00", FormatText(format, 3));
}

TEST_F(LayerTest, LayersSavedBeforeFieldSettingsStillLoad) {
  // The stream of the first version: the same, without the fields' block at the end.
  auto layer = Layer(MakeSquares(Scratch(), L"older", {{L"lake", 1}}));
  layer->put_Name(CComBSTR(L"Older"));
  CComPtr<IStream> s;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(layer), s));
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  ULARGE_INTEGER shorter;
  shorter.QuadPart = st.cbSize.QuadPart - 4;  // no field settings: a count of 0
  ASSERT_EQ(S_OK, s->SetSize(shorter));
  LARGE_INTEGER versionAt{};
  // The class identifier comes first in the stream, so the layer's version number starts at byte
  // 16. The write below replaces those four bytes in place and leaves the rest of the shortened
  // stream as it is.
  versionAt.QuadPart = sizeof(CLSID);
  s->Seek(versionAt, STREAM_SEEK_SET, nullptr);
  const uint32_t first = 1;
  ASSERT_EQ(S_OK, s->Write(&first, 4, nullptr));
  CComPtr<IFeatureLayer> back = LoadLayer(s);
  ASSERT_TRUE(back);
  CComBSTR name;
  back->get_Name(&name);
  EXPECT_EQ("Older", Text(name));
}

// Derives a new layer from a definition expression, a selection and an extra clause, and checks
// both the combined text and the square it draws. It then makes one without the selection and
// confirms that the source layer is unchanged.
TEST_F(LayerTest, SelectionLayerShowsTheSelectedFeaturesWithinItsExpression) {
  auto fc = MakeSquares(Scratch(), L"chosen", {{L"lake", 1}, {L"wood", 2}, {L"lake", 3}, {L"lake", 4}});
  auto layer = Layer(fc);
  CComQIPtr<IFeatureLayerDefinition> def(layer);
  CComQIPtr<IFeatureSelection> selection(layer);
  auto red = Make<ISimpleRenderer>(CLSID_SimpleRenderer);
  auto fill = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Color(Rgb(255, 0, 0));
  red->putref_Symbol(CComQIPtr<ISymbol>(fill));
  CComQIPtr<IGeoFeatureLayer>(layer)->putref_Renderer(CComQIPtr<IFeatureRenderer>(red));
  CComPtr<IFeatureLayer> made;
  // The layer was asked to use its selection while that is still empty, so the call fails and
  // leaves the result null.
  EXPECT_EQ(E_FAIL, def->CreateSelectionLayer(CComBSTR(L"none"), VARIANT_TRUE, nullptr, nullptr, &made))
      << "nothing selected";
  EXPECT_EQ(nullptr, made.p);
  // Lakes only; of them, the first three squares are selected.
  def->put_DefinitionExpression(CComBSTR(L"KIND = 'lake'"));
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  q->put_WhereClause(CComBSTR(L"LEVEL <= 3"));
  // The clause matches the levels 1, 2 and 3, but the wood with level 2 falls outside the layer's
  // expression, which leaves the rows 0 and 2.
  ASSERT_EQ(S_OK, selection->SelectFeatures(q, veskSelectionResultNew, VARIANT_FALSE));
  ASSERT_EQ(S_OK, def->CreateSelectionLayer(CComBSTR(L"Chosen lakes"), VARIANT_TRUE, CComBSTR(L""),
                                            CComBSTR(L"LEVEL > 1"), &made));
  ASSERT_TRUE(made);
  CComBSTR name, expression;
  made->get_Name(&name);
  EXPECT_EQ("Chosen lakes", Text(name));
  CComPtr<IFeatureClass> same;
  made->get_FeatureClass(&same);
  // The new layer shares the feature class; only its settings are its own.
  EXPECT_TRUE(same.IsEqualObject(fc));
  CComQIPtr<IFeatureLayerDefinition>(made)->get_DefinitionExpression(&expression);
  // The parts stand in the order expression, selected rows, extra clause, each in parentheses and
  // joined by AND. An empty part would add nothing.
  EXPECT_EQ("(KIND = 'lake') AND (OBJECTID IN (0,2)) AND (LEVEL > 1)", Text(expression));
  auto d = Display();
  ASSERT_EQ(S_OK, made->Draw(veskDPGeography, d, nullptr));
  auto polys = Polygons(d);
  // Of the rows 0 and 2, the first has level 1 and fails LEVEL > 1. Row 2 starts at x = 2 * 20 =
  // 40, the envelope checked next.
  ASSERT_EQ(1u, polys.size());
  EXPECT_EQ(std::vector<double>({40, 0, 50, 10}), Numbers(JsonField(JsonField(polys[0], "geometry"), "envelope")));
  EXPECT_EQ("\"#ff0000\"", JsonField(JsonField(polys[0], "symbol"), "color")) << "drawn as the layer was";
  CComPtr<IFeatureRenderer> own, theirs;
  CComQIPtr<IGeoFeatureLayer>(made)->get_Renderer(&own);
  CComQIPtr<IGeoFeatureLayer>(layer)->get_Renderer(&theirs);
  EXPECT_FALSE(own.IsEqualObject(theirs)) << "a copy of the renderer";
  // Without the selection: the layer's own expression, under the class's name when none is given.
  CComPtr<IFeatureLayer> all;
  // VARIANT_FALSE leaves the selection out although the layer still has one, so the expression
  // below contains no list of rows.
  ASSERT_EQ(S_OK, def->CreateSelectionLayer(nullptr, VARIANT_FALSE, nullptr, nullptr, &all));
  name.Empty();
  all->get_Name(&name);
  EXPECT_EQ("chosen", Text(name));
  expression.Empty();
  CComQIPtr<IFeatureLayerDefinition>(all)->get_DefinitionExpression(&expression);
  EXPECT_EQ("KIND = 'lake'", Text(expression));
  // The source layer is left as it was.
  expression.Empty();
  def->get_DefinitionExpression(&expression);
  EXPECT_EQ("KIND = 'lake'", Text(expression));
  EXPECT_EQ(E_POINTER, def->CreateSelectionLayer(nullptr, VARIANT_FALSE, nullptr, nullptr, nullptr));
  CComPtr<IFeatureLayer> none;
  // A layer without a class has nothing to derive from.
  EXPECT_EQ(E_FAIL, Make<IFeatureLayerDefinition>(CLSID_FeatureLayer)
                        ->CreateSelectionLayer(nullptr, VARIANT_FALSE, nullptr, nullptr, &none));
}

}  // namespace

namespace {

// Inherits the helpers and the server registration of LayerTest and adds only a suite name of its
// own.
class GroupTest : public LayerTest {};

// One child is drawn, one is out of range and one is invisible, so each drawing can show whether
// both conditions of a child were kept.
TEST_F(GroupTest, GroupDrawsItsVisibleChildrenWithinTheirScaleRange) {
  auto a = Layer(MakeSquares(Scratch(), L"ga", {{L"a", 1}}));
  auto b = Layer(MakeSquares(Scratch(), L"gb", {{L"b", 1}}, 20));
  auto c = Layer(MakeSquares(Scratch(), L"gc", {{L"c", 1}}, 40));
  c->put_Visible(VARIANT_FALSE);
  b->put_MinimumScale(5000);  // the display shows 1:10000: b is out of range
  auto g = Make<IGroupLayer>(CLSID_GroupLayer);
  ASSERT_EQ(S_OK, g->Add(a));
  ASSERT_EQ(S_OK, g->Add(b));
  ASSERT_EQ(S_OK, g->Add(c));
  // A group inside itself would never end when walked through, so adding it is refused and the
  // count below stays at 3.
  EXPECT_EQ(E_INVALIDARG, g->Add(CComQIPtr<ILayer>(g)));
  LONG n = 0;
  CComQIPtr<ICompositeLayer>(g)->get_Count(&n);
  EXPECT_EQ(3, n);
  auto d = Display();
  ASSERT_EQ(S_OK, g->Draw(veskDPGeography, d, nullptr));
  auto polys = Polygons(d);
  // The layer gc is switched off, and gb would need a scale of 1:5000 or larger, so only ga
  // remains.
  ASSERT_EQ(1u, polys.size());
  EXPECT_EQ("\"ga\"", JsonField(polys[0], "group"));
  // The group's own range and visibility come first.
  g->put_MaximumScale(20000);
  auto d2 = Display();
  g->Draw(veskDPGeography, d2, nullptr);
  EXPECT_TRUE(Polygons(d2).empty());
  // Removes the limit again before saving; otherwise the loaded group would be out of range and
  // draw nothing.
  g->put_MaximumScale(0);
  // Children persist with the group.
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  g->put_Name(CComBSTR(L"Basemap"));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(g), s));
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IGroupLayer> back;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_IGroupLayer, reinterpret_cast<void**>(&back)));
  CComQIPtr<ICompositeLayer>(back)->get_Count(&n);
  EXPECT_EQ(3, n);
  CComBSTR name;
  back->get_Name(&name);
  EXPECT_EQ("Basemap", Text(name));
  auto d3 = Display();
  back->Draw(veskDPGeography, d3, nullptr);
  // One polygon again: the children found their data by name, and the range and visibility that
  // hide the other two were saved as well.
  EXPECT_EQ(1u, Polygons(d3).size());
  ASSERT_EQ(S_OK, g->Delete(a));
  // The layer is no longer a child after the first call, and deleting what is not there is an
  // error.
  EXPECT_EQ(E_INVALIDARG, g->Delete(a));
}

// The map gets one feature layer and one group with another feature layer inside, which lets the
// test tell the top level from the whole tree.
TEST_F(GroupTest, MapFindsLayersByInterfaceThroughGroups) {
  auto map = Make<IMap>(CLSID_Map);
  auto fl = Layer(MakeSquares(Scratch(), L"m1", {{L"a", 1}}));
  auto inner = Layer(MakeSquares(Scratch(), L"m2", {{L"a", 1}}));
  auto g = Make<IGroupLayer>(CLSID_GroupLayer);
  g->Add(inner);
  ASSERT_EQ(S_OK, map->AddLayer(fl));
  ASSERT_EQ(S_OK, map->AddLayer(CComQIPtr<ILayer>(g)));
  LONG n = 0;
  map->get_LayerCount(&n);
  // The group counts as one layer here; the layer inside it is not included.
  EXPECT_EQ(2, n);
  CComPtr<ILayer> top;
  map->get_Layer(0, &top);
  EXPECT_TRUE(top.IsEqualObject(g));  // the last added is on top
  auto uid = Make<IUID>(CLSID_UID);
  uid->put_Value(CComVariant(L"{40A9E885-5533-11D0-98BE-00805F7CED21}"));  // IFeatureLayer
  // Without recursion only the feature layer at the top is found; with it, the one in the group is
  // found too. The group itself is not counted, since it does not offer the interface asked for.
  struct Case {
    VARIANT_BOOL recursive;
    size_t count;
  } cases[] = {{VARIANT_FALSE, 1}, {VARIANT_TRUE, 2}};
  for (const auto& c : cases) {
    CComPtr<IEnumLayer> e;
    ASSERT_EQ(S_OK, map->get_Layers(uid, c.recursive, &e));
    size_t found = 0;
    CComPtr<ILayer> l;
    while (e->Next(&l) == S_OK && l) {
      ++found;
      l.Release();
    }
    EXPECT_EQ(c.count, found);
  }
  CComPtr<IEnumLayer> all;
  // A null identifier means no filter by interface, so the group is listed too: two layers at the
  // top and one inside make 3.
  ASSERT_EQ(S_OK, map->get_Layers(nullptr, VARIANT_TRUE, &all));
  size_t count = 0;
  CComPtr<ILayer> l;
  while (all->Next(&l) == S_OK && l) {
    ++count;
    l.Release();
  }
  EXPECT_EQ(3u, count);
  // Selections over all layers.
  auto q = Make<IQueryFilter>(CLSID_QueryFilter);
  // The filter has no clause and selects the layer's single square. The map's count then shows
  // that it looks into groups, since this layer sits in one.
  CComQIPtr<IFeatureSelection>(inner)->SelectFeatures(q, veskSelectionResultNew, VARIANT_FALSE);
  map->get_SelectionCount(&n);
  EXPECT_EQ(1, n);
  map->ClearSelection();
  map->get_SelectionCount(&n);
  EXPECT_EQ(0, n);
  // Index 0 is the top, so this lifts the layer above the group, which was on top as the last one
  // added.
  ASSERT_EQ(S_OK, map->MoveLayer(fl, 0));
  top.Release();
  map->get_Layer(0, &top);
  EXPECT_TRUE(top.IsEqualObject(fl));
  EXPECT_EQ(S_OK, map->DeleteLayer(fl));
  map->get_LayerCount(&n);
  // Only the group is left at the top level.
  EXPECT_EQ(1, n);
}

}  // namespace
