// The display: its transformation, its records and the pixels it paints.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>

#include "carto_test.h"

using namespace carto_test;

namespace {

// Adds nothing to CartoTest but a suite name; the servers are registered by the inherited suite
// setup.
class DisplayTest : public CartoTest {};

TEST_F(DisplayTest, EveryClassIsCreatedByItsIdentifier) {
  // Each row pairs a class with an interface it must answer. The name serves both as the failure
  // message and as the tail of the ProgID.
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
  } cases[] = {
      {"Display", &CLSID_Display, &IID_IDisplay},
      {"DisplayTransformation", &CLSID_DisplayTransformation, &IID_IDisplayTransformation},
      {"RgbColor", &CLSID_RgbColor, &IID_IRgbColor},
      {"RandomColorRamp", &CLSID_RandomColorRamp, &IID_IRandomColorRamp},
      {"AlgorithmicColorRamp", &CLSID_AlgorithmicColorRamp, &IID_IAlgorithmicColorRamp},
      {"MultiPartColorRamp", &CLSID_MultiPartColorRamp, &IID_IMultiPartColorRamp},
      {"SimpleMarkerSymbol", &CLSID_SimpleMarkerSymbol, &IID_ISimpleMarkerSymbol},
      {"SimpleLineSymbol", &CLSID_SimpleLineSymbol, &IID_ISimpleLineSymbol},
      {"SimpleFillSymbol", &CLSID_SimpleFillSymbol, &IID_ISimpleFillSymbol},
      {"PictureFillSymbol", &CLSID_PictureFillSymbol, &IID_IPictureFillSymbol},
      {"MultiLayerMarkerSymbol", &CLSID_MultiLayerMarkerSymbol, &IID_IMultiLayerMarkerSymbol},
      {"MultiLayerLineSymbol", &CLSID_MultiLayerLineSymbol, &IID_IMultiLayerLineSymbol},
      {"MultiLayerFillSymbol", &CLSID_MultiLayerFillSymbol, &IID_IMultiLayerFillSymbol},
      {"TextSymbol", &CLSID_TextSymbol, &IID_ISimpleTextSymbol},
      {"StdFont", &CLSID_StdFont, &IID_IFont},
      {"FeatureIDSet", &CLSID_FeatureIDSet, &IID_IFeatureIDSet},
      {"SimpleRenderer", &CLSID_SimpleRenderer, &IID_ISimpleRenderer},
      {"UniqueValueRenderer", &CLSID_UniqueValueRenderer, &IID_IUniqueValueRenderer},
      {"LegendGroup", &CLSID_LegendGroup, &IID_ILegendGroup},
      {"LegendClass", &CLSID_LegendClass, &IID_ILegendClass},
      {"ServerStyleGallery", &CLSID_ServerStyleGallery, &IID_IStyleGalleryStorage},
      {"ServerStyleGalleryItem", &CLSID_ServerStyleGalleryItem, &IID_IStyleGalleryItem},
      {"PolygonElement", &CLSID_PolygonElement, &IID_IPolygonElement},
      {"LineElement", &CLSID_LineElement, &IID_ILineElement},
      {"FeatureLayer", &CLSID_FeatureLayer, &IID_IGeoFeatureLayer},
      {"GroupLayer", &CLSID_GroupLayer, &IID_ICompositeLayer},
      {"Map", &CLSID_Map, &IID_IMap},
  };
  for (const auto& c : cases) {
    CComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(*c.clsid)) << c.name;
    CComPtr<IUnknown> q;
    // If creation failed, E_FAIL stands in for the query, so the loop reports the class and goes
    // on to the next instead of calling through null. q is used just to release what the query
    // returned.
    EXPECT_EQ(S_OK, p ? p->QueryInterface(*c.iid, reinterpret_cast<void**>(&q)) : E_FAIL) << c.name;
    // The ProgID the registry script wrote finds the same class.
    CLSID byName{};
    // The names are plain ASCII, so copying them char by char into wide characters is enough:
    // "Map" becomes veskCarto.Map.
    std::wstring progid = L"veskCarto." + std::wstring(c.name, c.name + strlen(c.name));
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid.c_str(), &byName)) << c.name;
    EXPECT_TRUE(byName == *c.clsid) << c.name;
  }
}

TEST_F(DisplayTest, TransformationFitsTheVisibleBoundsIntoTheFrame) {
  // 200 x 100 map units into 400 x 400 pixels: 2 pixels a unit, centred vertically.
  auto t = Make<IDisplayTransformation>(CLSID_DisplayTransformation);
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(0, 0, 200, 100);
  ASSERT_EQ(S_OK, t->PutDeviceFrame(400, 400));
  ASSERT_EQ(S_OK, t->put_VisibleBounds(env));
  // The scale is the smaller of 400/200 and 400/100. The box is then 200 pixels high, leaving 100
  // rows above and below. Device y grows downward, so dx = 2x and dy = 300 - 2y: (100, 50) lands
  // on (200, 200).
  struct Case {
    double x, y, dx, dy;
  } cases[] = {
      {0, 0, 0, 300}, {200, 100, 400, 100}, {100, 50, 200, 200}, {50, 100, 100, 100}, {0, -50, 0, 400},
  };
  for (const auto& c : cases) {
    CComPtr<IPoint> p;
    MakePoint(c.x, c.y)->QueryInterface(IID_IPoint, reinterpret_cast<void**>(&p));
    double dx = 0, dy = 0;
    ASSERT_EQ(S_OK, t->FromMapPoint(p, &dx, &dy));
    EXPECT_NEAR(c.dx, dx, 1e-9) << c.x << "," << c.y;
    EXPECT_NEAR(c.dy, dy, 1e-9) << c.x << "," << c.y;
    // The way back must undo the way there, also for (0, -50), which lies outside the bounds asked
    // for but inside the frame.
    CComPtr<IPoint> back;
    ASSERT_EQ(S_OK, t->ToMapPoint(dx, dy, &back));
    double bx = 0, by = 0;
    back->QueryCoords(&bx, &by);
    EXPECT_NEAR(c.x, bx, 1e-9);
    EXPECT_NEAR(c.y, by, 1e-9);
  }
  // The fitted bounds are what the frame shows: taller than asked.
  CComPtr<IEnvelope> fitted;
  ASSERT_EQ(S_OK, t->get_FittedBounds(&fitted));
  double x0, y0, x1, y1;
  fitted->QueryCoords(&x0, &y0, &x1, &y1);
  // 400 rows at 2 pixels a unit show 200 units, centred on y = 50: from -50 to 150. The width
  // already fits and stays as asked.
  EXPECT_DOUBLE_EQ(0, x0);
  EXPECT_DOUBLE_EQ(-50, y0);
  EXPECT_DOUBLE_EQ(200, x1);
  EXPECT_DOUBLE_EQ(150, y1);
  // 10 points are 10 * 96/72 pixels, half as many map units.
  double d = 0;
  ASSERT_EQ(S_OK, t->FromPoints(10, &d));
  EXPECT_NEAR(10 * 96.0 / 72.0 / 2, d, 1e-12);
}

TEST_F(DisplayTest, ScaleRatioIsTheMapScaleAt96Dpi) {
  // 2540 metres across 960 pixels (10 inches): 1 inch on screen is 254 m, 1:10000.
  auto utm = SystemByCode(32632);
  // 378 rows at 2540/960 metres each show 1000.125 m, just over the 1000 asked, so the width and
  // not the height decides the scale.
  auto d = MakeDisplay(500000, 0, 502540, 1000, 960, 378, utm);
  CComPtr<IDisplayTransformation> t;
  ASSERT_EQ(S_OK, d->get_DisplayTransformation(&t));
  double s = 0;
  ASSERT_EQ(S_OK, t->get_ScaleRatio(&s));
  EXPECT_NEAR(10000, s, 1e-6);
  double dpi = 0;
  t->get_Resolution(&dpi);
  EXPECT_EQ(96, dpi);
  // Setting a scale keeps the centre.
  ASSERT_EQ(S_OK, t->put_ScaleRatio(20000));
  CComPtr<IEnvelope> vb;
  t->get_VisibleBounds(&vb);
  double x0, y0, x1, y1;
  vb->QueryCoords(&x0, &y0, &x1, &y1);
  // The centre is (500000 + 502540) / 2 = 501270. At 1:20000 the 10 inches of frame show 200000
  // inches, which is 5080 m.
  EXPECT_NEAR(501270, (x0 + x1) / 2, 1e-6);
  EXPECT_NEAR(5080, x1 - x0, 1e-6);
  ASSERT_EQ(S_OK, t->get_ScaleRatio(&s));
  EXPECT_NEAR(20000, s, 1e-6);
  // Degrees: one degree of longitude is the equator's length over 360.
  auto wgs = SystemByCode(4326);
  // The 96 pixels are one inch and show one degree, so the scale is the length of a degree in
  // metres over 0.0254, about 4382657. The box is centred on latitude 0, where a degree of
  // longitude is longest.
  auto g = MakeDisplay(0, -0.5, 1, 0.5, 96, 96, wgs);
  CComPtr<IDisplayTransformation> tg;
  g->get_DisplayTransformation(&tg);
  ASSERT_EQ(S_OK, tg->get_ScaleRatio(&s));
  EXPECT_NEAR(2 * M_PI * 6378137.0 / 360 / 0.0254, s, 1e-3);
  // On a pole a parallel has no length: no scale can be shown there, and the view stays.
  auto pole = MakeDisplay(0, 80, 10, 100, 96, 96, wgs);
  CComPtr<IDisplayTransformation> tp;
  pole->get_DisplayTransformation(&tp);
  EXPECT_EQ(E_INVALIDARG, tp->put_ScaleRatio(1e6));
  CComPtr<IEnvelope> unchanged;
  tp->get_VisibleBounds(&unchanged);
  // The corners are read back after the refusal to show that the failed call did not move the
  // view.
  unchanged->QueryCoords(&x0, &y0, &x1, &y1);
  EXPECT_EQ(0, x0);
  EXPECT_EQ(100, y1);
  // Bad settings are refused.
  EXPECT_EQ(E_INVALIDARG, tg->put_ScaleRatio(0));
  EXPECT_EQ(E_INVALIDARG, tg->PutDeviceFrame(0, 10));
  // This envelope is 10 wide but has no height, and it is refused like the frame without width
  // above.
  auto flat = Make<IEnvelope>(CLSID_Envelope);
  flat->PutCoords(0, 0, 10, 0);
  EXPECT_EQ(E_INVALIDARG, tg->put_VisibleBounds(flat));
}

// Scale ranges compare the scale exactly: a scale put reads back as given,
// whatever the system, until the view changes.
TEST_F(DisplayTest, AScalePutReadsBackExactlyUntilTheViewChanges) {
  struct Case {
    LONG code;
    double x0, y0, x1, y1;
  };
  // One system counts in metres and the other in degrees, so the read-back is tested on both kinds
  // of map unit.
  for (const Case& c : {Case{3857, 1.1e6, 6.0e6, 1.2e6, 6.1e6}, Case{4326, 10.3, 20.55, 10.7, 20.95}}) {
    SCOPED_TRACE(c.code);
    auto d = MakeDisplay(c.x0, c.y0, c.x1, c.y1, 800, 800, SystemByCode(c.code));
    CComPtr<IDisplayTransformation> t;
    ASSERT_EQ(S_OK, d->get_DisplayTransformation(&t));
    // Neither 1/3 nor most scales worked out again from the bounds would survive rounding bit for
    // bit, and the comparison below allows no tolerance.
    for (double scale : {400000.0, 75001.0, 250000.0, 1.0 / 3.0}) {
      ASSERT_EQ(S_OK, t->put_ScaleRatio(scale));
      double s = 0;
      ASSERT_EQ(S_OK, t->get_ScaleRatio(&s));
      EXPECT_EQ(scale, s);
    }
    ASSERT_EQ(S_OK, t->put_ScaleRatio(400000));
    double s = 0;
    // A new frame shows the same bounds at another scale.
    ASSERT_EQ(S_OK, t->PutDeviceFrame(400, 800));
    ASSERT_EQ(S_OK, t->get_ScaleRatio(&s));
    // Half as many pixels across the same width means twice the map units a pixel, so 400000
    // becomes 800000. The scale now comes from the bounds, hence a tolerance in place of equality.
    EXPECT_NEAR(800000, s, 1e-3);
    ASSERT_EQ(S_OK, t->put_ScaleRatio(400000));
    CComPtr<IEnvelope> vb;
    t->get_VisibleBounds(&vb);
    // VARIANT_TRUE makes the 2s ratios: width and height double, and so does the scale in the
    // unchanged frame.
    vb->Expand(2, 2, VARIANT_TRUE);
    ASSERT_EQ(S_OK, t->put_VisibleBounds(vb));
    ASSERT_EQ(S_OK, t->get_ScaleRatio(&s));
    EXPECT_NEAR(800000, s, 1e-3);
  }
}

TEST_F(DisplayTest, DisplayWithoutTransformationAnswersNone) {
  auto d = Make<IDisplay>(CLSID_Display);
  CComPtr<IDisplayTransformation> t;
  // S_FALSE is still a success code, so a caller testing with SUCCEEDED must also look at the
  // pointer, which stays null.
  EXPECT_EQ(S_FALSE, d->get_DisplayTransformation(&t));
  EXPECT_EQ(nullptr, t.p);
  OLE_HANDLE h1 = 0, h2 = 0;
  EXPECT_EQ(S_OK, d->get_hDC(&h1));
  auto other = Make<IDisplay>(CLSID_Display);
  other->get_hDC(&h2);
  // The handle is what a symbol is given to find its display, so it must be nonzero and differ
  // from one display to the next.
  EXPECT_NE(0u, h1);
  EXPECT_NE(h1, h2);
  // Still records what it is asked, with no device coordinates.
  auto m = Make<ISymbol>(CLSID_SimpleMarkerSymbol);
  d->SetSymbol(m);
  EXPECT_EQ(S_OK, d->DrawPoint(MakePoint(3, 4)));
  auto rec = Records(d);
  // Setting the symbol makes the first record and the point the second, hence rec[1] below.
  ASSERT_EQ(2u, rec.size());
  EXPECT_EQ("null", JsonField(rec[1], "device"));
  EXPECT_EQ("[3,4]", JsonField(JsonField(rec[1], "geometry"), "xy"));
}

TEST_F(DisplayTest, RecordsAScriptedDrawingInOrder) {
  // 200 pixels for 100 units give dx = 2x and dy = 200 - 2y, the rule behind the device numbers
  // checked below.
  auto d = MakeDisplay(0, 0, 100, 100, 200, 200);
  CComQIPtr<IDisplayRecorder> rec(d);
  // The group name applies to the records that follow until it is changed. Setting it makes no
  // record of its own, as the list of operations below shows.
  rec->put_DrawingGroup(CComBSTR(L"towns"));

  auto marker = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  marker->put_Style(veskSMSX);
  marker->put_Size(12);
  marker->put_Color(Rgb(255, 0, 0));
  auto line = Make<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  line->put_Width(2);
  line->put_Color(Rgb(0, 0, 255));
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Style(veskSFSHollow);
  // The blue line symbol drawn by itself below also serves as the outline of the hollow fill, and
  // the polygon's record must name its class.
  fill->put_Outline(line);
  auto text = Make<ITextSymbol>(CLSID_TextSymbol);
  CComQIPtr<ISymbol> textSym(text);

  d->StartDrawing(0, 0);
  d->SetSymbol(CComQIPtr<ISymbol>(marker));
  ASSERT_EQ(S_OK, d->DrawPoint(MakePoint(25, 75)));
  d->SetSymbol(CComQIPtr<ISymbol>(line));
  ASSERT_EQ(S_OK, d->DrawPolyline(MakePolyline({{0, 0}, {50, 50}, {100, 0}})));
  rec->put_DrawingGroup(CComBSTR(L"lakes"));
  d->SetSymbol(CComQIPtr<ISymbol>(fill));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{10, 10}, {10, 40}, {40, 40}, {40, 10}, {10, 10}})));
  d->SetSymbol(textSym);
  ASSERT_EQ(S_OK, d->DrawText(MakePoint(50, 50), CComBSTR(L"Oslo")));
  d->FinishDrawing();

  auto r = Records(d);
  std::vector<std::string> ops;
  for (auto& line_ : r) ops.push_back(JsonField(line_, "op"));
  std::vector<std::string> want = {"\"startDrawing\"", "\"setSymbol\"",    "\"point\"",   "\"setSymbol\"",
                                   "\"polyline\"",     "\"setSymbol\"",    "\"polygon\"", "\"setSymbol\"",
                                   "\"text\"",         "\"finishDrawing\""};
  // This has to be an ASSERT: the checks below index the draws as r[2], r[4], r[6] and r[8], and a
  // shorter list would be read past its end.
  ASSERT_EQ(want, ops);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(std::to_string(i), JsonField(r[i], "seq"));
  EXPECT_EQ("\"towns\"", JsonField(r[2], "group"));
  EXPECT_EQ("\"towns\"", JsonField(r[4], "group"));
  EXPECT_EQ("\"lakes\"", JsonField(r[6], "group"));

  // The marker: its settings, map and device places.
  std::string sym = JsonField(r[2], "symbol");
  EXPECT_EQ("\"SimpleMarkerSymbol\"", JsonField(sym, "class"));
  EXPECT_EQ("3", JsonField(sym, "style"));
  EXPECT_EQ("12", JsonField(sym, "size"));
  EXPECT_EQ("\"#ff0000\"", JsonField(sym, "color"));
  EXPECT_EQ("[25,75]", JsonField(JsonField(r[2], "geometry"), "xy"));
  // Map (25, 75) goes to x = 2 * 25 = 50 and y = 200 - 2 * 75 = 50.
  EXPECT_EQ("[50,50]", JsonField(JsonField(r[2], "device"), "xy"));
  // The polyline: three vertices, device envelope.
  std::string pl = JsonField(r[4], "device");
  EXPECT_EQ("3", JsonField(pl, "points"));
  // The vertices land on (0, 200), (100, 100) and (200, 200). The envelope lists the least x and y
  // first, then the greatest.
  EXPECT_EQ(std::vector<double>({0, 100, 200, 200}), Numbers(JsonField(pl, "envelope")));
  EXPECT_EQ("\"#0000ff\"", JsonField(JsonField(r[4], "symbol"), "color"));
  // The polygon: hollow, with the line as outline.
  std::string fs = JsonField(r[6], "symbol");
  EXPECT_EQ("1", JsonField(fs, "style"));
  EXPECT_EQ("\"SimpleLineSymbol\"", JsonField(JsonField(fs, "outline"), "class"));
  // The text: measured, with the box it covers centred on the anchor.
  EXPECT_EQ("\"Oslo\"", JsonField(r[8], "text"));
  auto size = Numbers(JsonField(r[8], "size"));
  ASSERT_EQ(2u, size.size());
  // The limits are loose because the exact extent depends on the font.
  EXPECT_GT(size[0], 10);
  EXPECT_GT(size[1], 5);
  auto box = Numbers(JsonField(r[8], "box"));
  ASSERT_EQ(4u, box.size());
  EXPECT_NEAR(100, (box[0] + box[2]) / 2, 1e-6);
  // The size is in points and the box in pixels, so the width is scaled by 96/72 before the two
  // are compared.
  EXPECT_NEAR(size[0] * 96 / 72, box[2] - box[0], 1e-6);

  // Clear forgets them; the file holds one line a record.
  std::string path = ::testing::TempDir() + "carto_records.jsonl";
  ASSERT_EQ(S_OK, rec->SaveRecords(CComBSTR(path.c_str())));
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  // The saved line must equal the record as read through the interface, character for character.
  EXPECT_EQ(r[0], first);
  std::remove(path.c_str());
  EXPECT_EQ(S_OK, rec->Clear());
  EXPECT_TRUE(Records(d).empty());
}

TEST_F(DisplayTest, GeometriesInAnotherSystemAreProjectedFirst) {
  auto merc = SystemByCode(3857);
  auto wgs = SystemByCode(4326);
  // 2000000 metres across 200 pixels are 10000 metres a pixel, so the projected x of 1113194.908
  // lands on device x 111.319.
  auto d = MakeDisplay(0, -1000000, 2000000, 1000000, 200, 200, merc);
  auto m = Make<ISymbol>(CLSID_SimpleMarkerSymbol);
  d->SetSymbol(m);
  auto p = MakePoint(10, 0, wgs);
  ASSERT_EQ(S_OK, d->DrawPoint(p));
  auto r = Records(d);
  auto xy = Numbers(JsonField(JsonField(r.back(), "geometry"), "xy"));
  ASSERT_EQ(2u, xy.size());
  EXPECT_NEAR(1113194.908, xy[0], 1e-3);  // cs2cs EPSG:4326 EPSG:3857: 10°E on the equator
  EXPECT_NEAR(0, xy[1], 1e-6);
  auto dev = Numbers(JsonField(JsonField(r.back(), "device"), "xy"));
  EXPECT_NEAR(111.3194908, dev[0], 1e-6);
  // The caller's point is left as it was.
  double x = 0, y = 0;
  // The projection has to work on a copy; changing the point in place would leave metres here
  // instead of 10 degrees.
  CComQIPtr<IPoint>(p)->QueryCoords(&x, &y);
  EXPECT_EQ(10, x);
}

TEST_F(DisplayTest, BadDrawsAreRefusedAndRecorded) {
  auto d = MakeDisplay(0, 0, 10, 10, 20, 20);
  auto m = Make<ISymbol>(CLSID_SimpleLineSymbol);
  d->SetSymbol(m);
  EXPECT_EQ(E_POINTER, d->DrawPolyline(nullptr));
  EXPECT_EQ(E_INVALIDARG, d->DrawPoint(MakePolyline({{0, 0}, {1, 1}})));
  auto r = Records(d);
  // The two records are the symbol and the refused point. The null polyline is turned down without
  // a record, while a geometry of the wrong kind leaves one carrying its error code in decimal.
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(std::to_string(E_INVALIDARG), JsonField(r[1], "error"));
  CComQIPtr<IDisplayImage> img(d);
  LONG v = 0;
  // The frame is 20 pixels wide, so the columns run from 0 to 19 and 20 is the first one outside.
  EXPECT_EQ(E_INVALIDARG, img->GetPixel(20, 0, &v));
  EXPECT_EQ(E_INVALIDARG, img->GetPixel(-1, 0, &v));
}

// A display that keeps no records still paints; switched back on, it records
// what follows.
TEST_F(DisplayTest, DisplayWithoutRecordingStillPaints) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  CComQIPtr<IDisplayRecorder> rec(d);
  VARIANT_BOOL on = VARIANT_FALSE;
  // Recording is on for a new display, which the other tests rely on when they read records
  // without switching it on.
  ASSERT_EQ(S_OK, rec->get_Recording(&on));
  EXPECT_EQ(VARIANT_TRUE, on);
  ASSERT_EQ(S_OK, rec->put_Recording(VARIANT_FALSE));
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Color(Rgb(255, 0, 0));
  d->StartDrawing(0, 0);
  d->SetSymbol(CComQIPtr<ISymbol>(fill));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}})));
  // With recording off a refused draw is still refused, but it leaves no error record either.
  EXPECT_EQ(E_INVALIDARG, d->DrawPoint(MakePolyline({{0, 0}, {1, 1}})));
  // Starting at -1 means the 0 checked below must have come from the call.
  LONG n = -1;
  rec->get_RecordCount(&n);
  EXPECT_EQ(0, n);
  EXPECT_EQ(RgbValue(255, 0, 0), Pixel(d, 50, 50));
  ASSERT_EQ(S_OK, rec->put_Recording(VARIANT_TRUE));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{20, 20}, {20, 30}, {30, 30}, {20, 20}})));
  auto r = Records(d);
  // The fill set while recording was off is still the current symbol, so this polygon needs no new
  // one and is the sole record. Its number is 0: what went unrecorded used up no numbers.
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("\"polygon\"", JsonField(r[0], "op"));
  EXPECT_EQ("0", JsonField(r[0], "seq"));
}

TEST_F(DisplayTest, HollowFillLeavesItsInsideUntouched) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  auto line = Make<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  line->put_Width(3);
  line->put_Color(Rgb(0, 0, 255));
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  // The fill is given a red that must not show: if the hollow style were ignored, (50, 50) would
  // be red instead of white.
  fill->put_Color(Rgb(255, 0, 0));
  fill->put_Style(veskSFSHollow);
  fill->put_Outline(line);
  d->SetSymbol(CComQIPtr<ISymbol>(fill));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}})));
  const LONG white = RgbValue(255, 255, 255), blue = RgbValue(0, 0, 255);
  EXPECT_EQ(white, Pixel(d, 50, 50));
  EXPECT_EQ(white, Pixel(d, 30, 30));
  EXPECT_EQ(white, Pixel(d, 10, 50));
  // The line straddles the edge, so a pixel right on it is fully covered and can be compared
  // exactly, without allowance for blended borders.
  EXPECT_EQ(blue, Pixel(d, 20, 50));  // the left edge
  EXPECT_EQ(blue, Pixel(d, 50, 80));  // the bottom edge (map y 20)
  EXPECT_EQ(blue, Pixel(d, 50, 20));

  // The same square solid: inside red, edges blue.
  auto solid = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  // No style is set here, so this also checks that a new fill symbol is solid. It is painted over
  // the hollow square, whose outline lies in the same place.
  solid->put_Color(Rgb(255, 0, 0));
  solid->put_Outline(line);
  d->SetSymbol(CComQIPtr<ISymbol>(solid));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}})));
  EXPECT_EQ(RgbValue(255, 0, 0), Pixel(d, 50, 50));
  EXPECT_EQ(blue, Pixel(d, 20, 50));
  EXPECT_EQ(white, Pixel(d, 10, 50));
}

TEST_F(DisplayTest, CrossHatchingCrossesAndLeavesGaps) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Color(Rgb(255, 0, 0));
  fill->put_Style(veskSFSCross);
  auto none = Make<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  // Without an outline, the red pixels counted below can come from the hatching alone.
  none->put_Style(veskSLSNull);
  fill->put_Outline(none);
  d->SetSymbol(CComQIPtr<ISymbol>(fill));
  ASSERT_EQ(S_OK, d->DrawPolygon(MakePolygon({{4, 4}, {4, 96}, {96, 96}, {96, 4}, {4, 4}})));
  int red = 0, white = 0;
  // Columns 10 to 89 are 80 samples well inside the polygon, which spans 4 to 96. The count also
  // needs row 50 to lie between two horizontal hatch lines, or there would be almost no white.
  for (LONG x = 10; x < 90; ++x) {
    LONG v = Pixel(d, x, 50);
    if (v == RgbValue(255, 255, 255)) ++white;
    // The low byte is red and the next one green. Pixels at the blurred rim of a line may miss
    // both tests and are counted as neither.
    if ((v & 0xFF) > 200 && ((v >> 8) & 0xFF) < 60) ++red;
  }
  EXPECT_GT(red, 5);                                    // vertical hatch lines cross the row
  EXPECT_GT(white, 40);                                 // with gaps between them
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(d, 2, 50));  // nothing outside
}

TEST_F(DisplayTest, XMarkerCrossesItsCentre) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  auto m = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  m->put_Style(veskSMSX);
  m->put_Size(30);  // 40 pixels
  m->put_Color(Rgb(0, 128, 0));
  d->SetSymbol(CComQIPtr<ISymbol>(m));
  ASSERT_EQ(S_OK, d->DrawPoint(MakePoint(50, 50)));
  // The limits are wide because the strokes are blended at their rims. White fails on its red and
  // blue bytes, which are 255.
  auto green = [](LONG v) { return ((v >> 8) & 0xFF) > 60 && (v & 0xFF) < 150 && ((v >> 16) & 0xFF) < 150; };
  EXPECT_TRUE(green(Pixel(d, 50, 50)));
  // The 40 pixel marker reaches from 30 to 70 both ways, so points 10 off the centre in x and y
  // lie on its arms.
  EXPECT_TRUE(green(Pixel(d, 40, 40)));
  EXPECT_TRUE(green(Pixel(d, 60, 40)));
  EXPECT_TRUE(green(Pixel(d, 40, 60)));
  // Not a plus: straight above and beside the centre stays white.
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(d, 50, 36));
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(d, 64, 50));
  // Offsets move the marker (points to the right and up).
  d->SetSymbol(nullptr);
  auto off = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  off->put_Style(veskSMSSquare);
  off->put_Size(6);      // 8 pixels
  off->put_XOffset(15);  // 20 pixels
  // Up is positive, so -15 points moves the square 20 rows down the device.
  off->put_YOffset(-15);
  off->put_Color(Rgb(0, 0, 255));
  d->SetSymbol(CComQIPtr<ISymbol>(off));
  d->DrawPoint(MakePoint(20, 80));  // device (20, 20) -> (40, 40)
  EXPECT_EQ(RgbValue(0, 0, 255), Pixel(d, 40, 40));
  // The 8 pixel square covers about 36 to 44 after the shift, and the X drawn earlier begins at
  // 30, so the unshifted anchor must still be blank.
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(d, 20, 20));
}

TEST_F(DisplayTest, TextFallsInsideItsMeasuredBox) {
  auto d = MakeDisplay(0, 0, 200, 100, 200, 100);
  auto t = Make<ISimpleTextSymbol>(CLSID_TextSymbol);
  t->put_Size(20);
  t->put_HorizontalAlignment(veskTHALeft);
  t->put_VerticalAlignment(veskTVABottom);
  d->SetSymbol(CComQIPtr<ISymbol>(t));
  ASSERT_EQ(S_OK, d->DrawText(MakePoint(20, 30), CComBSTR(L"Hamburg")));
  auto r = Records(d);
  auto box = Numbers(JsonField(r.back(), "box"));
  ASSERT_EQ(4u, box.size());
  // Left aligned at x 20; bottom aligned at row 70.
  EXPECT_NEAR(20, box[0], 1e-9);
  // One unit is one pixel here, so map y 30 is row 100 - 30 = 70. The box lists left, top, right
  // and bottom in device pixels.
  EXPECT_NEAR(70, box[3], 1e-9);
  int inside = 0, outside = 0;
  // The whole frame is scanned, so a stray pixel anywhere outside the box is caught.
  for (LONG y = 0; y < 100; ++y) {
    for (LONG x = 0; x < 200; ++x) {
      if (Pixel(d, x, y) == RgbValue(255, 255, 255)) continue;
      // One pixel of margin lets blended glyph edges spill over the box without counting as
      // outside.
      bool in = x >= box[0] - 1 && x <= box[2] + 1 && y >= box[1] - 1 && y <= box[3] + 1;
      (in ? inside : outside)++;
    }
  }
  // Without this lower limit a display that painted no text at all would pass the check for
  // strays.
  EXPECT_GT(inside, 100);
  EXPECT_EQ(0, outside);
}

TEST_F(DisplayTest, PngHoldsWhatWasPainted) {
  auto d = MakeDisplay(0, 0, 10, 10, 40, 30);
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Color(Rgb(10, 200, 30));
  d->SetSymbol(CComQIPtr<ISymbol>(fill));
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(0, 0, 5, 10);
  ASSERT_EQ(S_OK, d->DrawRectangle(env));
  std::string path = ::testing::TempDir() + "carto_display.png";
  CComQIPtr<IDisplayImage> img(d);
  ASSERT_EQ(S_OK, img->SaveAsPNG(CComBSTR(path.c_str())));
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // An ASSERT, because the pixel reads below need a surface that was loaded.
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(s));
  EXPECT_EQ(40, cairo_image_surface_get_width(s));
  EXPECT_EQ(30, cairo_image_surface_get_height(s));
  auto px = [&](int x, int y) {
    // Rows are stepped by the stride, since cairo may pad them beyond 4 bytes a pixel.
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v = 0;
    memcpy(&v, row + x * 4, 4);
    // Cairo keeps red in the high colour byte, the reverse of RgbValue, so (10, 200, 30) is
    // 0x0AC81E. The top byte is not colour and is masked off.
    return v & 0xFFFFFF;
  };
  // 10 units into 30 rows: 3 pixels a unit, frame centred; the rectangle covers x 5..20.
  EXPECT_EQ(0x0AC81Eu, px(12, 15));
  EXPECT_EQ(0xFFFFFFu, px(30, 15));
  cairo_surface_destroy(s);
  std::remove(path.c_str());
  EXPECT_EQ(E_FAIL, img->SaveAsPNG(CComBSTR(L"/nonexistent-folder/x.png")));
}

TEST_F(DisplayTest, SymbolsDrawThemselvesOnTheDisplayTheirHandleNames) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  OLE_HANDLE h = 0;
  d->get_hDC(&h);
  CComPtr<IDisplayTransformation> t;
  d->get_DisplayTransformation(&t);
  auto m = Make<ISymbol>(CLSID_SimpleMarkerSymbol);
  // A symbol has no display until SetupDC gives it a handle, so this first draw fails and leaves
  // no record on d, as the count of 1 below confirms.
  EXPECT_EQ(E_FAIL, m->Draw(MakePoint(1, 1)));
  ASSERT_EQ(S_OK, m->SetupDC(h, t));
  ASSERT_EQ(S_OK, m->Draw(MakePoint(50, 50)));
  m->ResetDC();
  auto r = Records(d);
  // Drawing through the symbol records the point alone; no setSymbol record comes before it,
  // unlike drawing through the display.
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("\"point\"", JsonField(r[0], "op"));
  EXPECT_EQ("[50,50]", JsonField(JsonField(r[0], "device"), "xy"));
  // A text symbol draws its own text.
  auto ts = Make<ITextSymbol>(CLSID_TextSymbol);
  ts->put_Text(CComBSTR(L"Bergen"));
  CComQIPtr<ISymbol> s(ts);
  s->SetupDC(h, t);
  ASSERT_EQ(S_OK, s->Draw(MakePoint(10, 10)));
  // Draw takes no text argument, so the recorded string must come from put_Text.
  EXPECT_EQ("\"Bergen\"", JsonField(Records(d).back(), "text"));
  // QueryBoundary grows the envelope by the symbol's reach.
  auto boundary = Make<IPolygon>(CLSID_Polygon);
  auto big = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  big->put_Size(30);  // 15 points each way: 20 pixels, 20 units
  CComQIPtr<ISymbol> bs(big);
  // The caller creates the polygon and the call fills it in. Nothing is drawn, and the symbol has
  // not been through SetupDC: the handle and transformation are passed directly.
  ASSERT_EQ(S_OK, bs->QueryBoundary(h, t, MakePoint(50, 50), boundary));
  CComPtr<IEnvelope> env;
  boundary->get_Envelope(&env);
  double x0, y0, x1, y1;
  env->QueryCoords(&x0, &y0, &x1, &y1);
  // The frame shows one unit a pixel, so the box around (50, 50) runs from 30 to 70. The left and
  // top sides are the ones checked.
  EXPECT_NEAR(30, x0, 1e-9);
  EXPECT_NEAR(70, y1, 1e-9);
}

}  // namespace
