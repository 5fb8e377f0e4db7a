// Colours, ramps, symbols, fonts and text measuring.
#include <cmath>
#include <set>

#include "carto_test.h"

using namespace carto_test;

namespace {

// Checks colours, colour ramps, symbols and text measuring through what they report and what they
// paint. Describe sets a symbol on a new display and returns the JSON recorded for it, Colors
// lists a ramp, and Hsv turns a packed colour into ranges that can be compared. Settings are
// mostly tested on those texts and numbers, while order, offsets and outlines are also tested on
// pixels. A recurring question is who owns what: colours are copied in, outlines and layers are
// shared with the caller, and clones stand apart.
class SymbolTest : public CartoTest {};

std::vector<LONG> Colors(IColorRamp* r) {
  std::vector<LONG> out;
  LONG n = 0;
  // The size is asked first and reading stops at the first failure, so a ramp that promises more
  // colours than it gives returns a short list. Callers therefore check the length before they
  // index.
  r->get_Size(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IColor> c;
    if (r->get_Color(i, &c) != S_OK) break;
    LONG v = 0;
    c->get_RGB(&v);
    out.push_back(v);
  }
  return out;
}

void Hsv(LONG v, double* h, double* s, double* val) {
  // Red is in the lowest byte, then green, then blue. Hue comes out in degrees from 0 up to 360,
  // saturation and value from 0 to 1.
  double r = (v & 0xFF) / 255.0, g = ((v >> 8) & 0xFF) / 255.0, b = ((v >> 16) & 0xFF) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  *val = mx;
  *s = mx > 0 ? d / mx : 0;
  // Greys have no hue and would divide by zero, so they get 0. When red is largest and blue
  // exceeds green the angle is negative, so 360 is added: (255, 0, 128) gives about -30, hence
  // 330.
  if (d == 0)
    *h = 0;
  else if (mx == r)
    *h = std::fmod(60 * ((g - b) / d) + 360, 360);
  else if (mx == g)
    *h = 60 * ((b - r) / d + 2);
  else
    *h = 60 * ((r - g) / d + 4);
}

std::string Describe(IUnknown* symbol) {
  // What a display records for the symbol.
  auto d = Make<IDisplay>(CLSID_Display);
  CComQIPtr<ISymbol> s(symbol);
  // The display is new, so the record of this call is the first one and index 0 finds it. Nothing
  // needs to be drawn.
  d->SetSymbol(s);
  return JsonField(Records(d)[0], "symbol");
}

TEST_F(SymbolTest, RgbColorKeepsItsComponents) {
  auto c = Make<IRgbColor>(CLSID_RgbColor);
  // Read from the low byte up, 0x00336699 is red 0x99, green 0x66 and blue 0x33. Setting green to
  // 255 replaces the middle byte alone and gives 0x0033FF99.
  ASSERT_EQ(S_OK, c->put_RGB(0x00336699));
  LONG r = 0, g = 0, b = 0;
  c->get_Red(&r);
  c->get_Green(&g);
  c->get_Blue(&b);
  EXPECT_EQ(0x99, r);
  EXPECT_EQ(0x66, g);
  EXPECT_EQ(0x33, b);
  ASSERT_EQ(S_OK, c->put_Green(255));
  LONG v = 0;
  c->get_RGB(&v);
  EXPECT_EQ(0x0033FF99, v);
  // The values just outside 0 to 255 on either side are refused.
  for (LONG bad : {LONG(-1), LONG(256)}) EXPECT_EQ(E_INVALIDARG, c->put_Red(bad));
  CComQIPtr<IClone> cl(c);
  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, cl->Clone(&copy));
  VARIANT_BOOL eq = VARIANT_FALSE;
  cl->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_TRUE, eq);
  // Changing the copy must not reach the original; if both shared their data, they would still
  // compare equal.
  CComQIPtr<IRgbColor>(copy)->put_Blue(0);
  cl->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_FALSE, eq);
}

TEST_F(SymbolTest, RandomRampIsReproducibleFromItsSeedAndStaysInRange) {
  auto make = [](LONG seed) {
    auto r = Make<IRandomColorRamp>(CLSID_RandomColorRamp);
    // The order a caller sets the bounds in: lower bounds first, then upper ones.
    r->put_StartHue(0);
    r->put_MinValue(50);
    r->put_MinSaturation(50);
    r->put_EndHue(360);
    r->put_MaxValue(70);
    r->put_MaxSaturation(80);
    r->put_Seed(seed);
    // Setting the seed is not enough: this switch tells the ramp to use it, which makes the result
    // repeatable.
    r->put_UseSeed(VARIANT_TRUE);
    r->put_Size(12);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, r->CreateRamp(&ok));
    EXPECT_EQ(VARIANT_TRUE, ok);
    return r;
  };
  auto a = make(7), b = make(7), c = make(8);
  auto ca = Colors(a), cb = Colors(b), cc = Colors(c);
  ASSERT_EQ(12u, ca.size());
  EXPECT_EQ(ca, cb);
  EXPECT_NE(ca, cc);
  // Twelve colours drawn at random may repeat, so the test asks for at least nine different ones
  // rather than twelve.
  EXPECT_GT(std::set<LONG>(ca.begin(), ca.end()).size(), 8u);
  for (LONG v : ca) {
    double h, s, val;
    Hsv(v, &h, &s, &val);
    EXPECT_GE(val, 0.50 - 0.01) << std::hex << v;
    // The bounds are percentages, and the margin allows for rounding to whole bytes. Saturation
    // gets a wider one because it is a quotient: at a value near 127, one byte step already
    // changes it by about 0.008.
    EXPECT_LE(val, 0.70 + 0.01) << std::hex << v;
    EXPECT_GE(s, 0.50 - 0.02) << std::hex << v;
    EXPECT_LE(s, 0.80 + 0.02) << std::hex << v;
  }
  LONG lo = 0, hi = 0;
  a->get_MinValue(&lo);
  a->get_MaxSaturation(&hi);
  EXPECT_EQ(50, lo);
  EXPECT_EQ(80, hi);
  EXPECT_EQ(E_INVALIDARG, a->put_MaxValue(101));
  // A clone makes the same colours.
  CComPtr<IClone> copy;
  CComQIPtr<IClone>(a)->Clone(&copy);
  // The seed and bounds must travel with the clone, or its colours would differ from these.
  EXPECT_EQ(ca, Colors(CComQIPtr<IColorRamp>(copy)));
  // Nothing to make: no colours, ok false.
  auto empty = Make<IColorRamp>(CLSID_RandomColorRamp);
  VARIANT_BOOL ok = VARIANT_TRUE;
  empty->CreateRamp(&ok);
  EXPECT_EQ(VARIANT_FALSE, ok);
}

TEST_F(SymbolTest, AlgorithmicRampRunsFromOneColourToTheOther) {
  // A middle of 0 means that no exact colour is expected and the range checks apply instead. Black
  // can therefore not be used as an expected middle colour here.
  struct Case {
    veskColorRampAlgorithm algorithm;
    LONG middle;  // the middle colour of red to blue in 3 steps
  } cases[] = {
      {veskHSVAlgorithm, RgbValue(0, 255, 0)},  // hue 0 -> 240 passes green at 120
      {veskCIELabAlgorithm, 0},                 // through L*a*b*: a purple, not green
  };
  for (const auto& c : cases) {
    auto r = Make<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    r->put_FromColor(Rgb(255, 0, 0));
    r->put_ToColor(Rgb(0, 0, 255));
    r->put_Algorithm(c.algorithm);
    r->put_Size(3);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, r->CreateRamp(&ok));
    ASSERT_EQ(VARIANT_TRUE, ok);
    auto cols = Colors(r);
    ASSERT_EQ(3u, cols.size());
    // Both ends are part of the ramp, so three steps leave one colour between them.
    EXPECT_EQ(RgbValue(255, 0, 0), cols[0]);
    EXPECT_EQ(RgbValue(0, 0, 255), cols[2]);
    if (c.middle) {
      EXPECT_EQ(c.middle, cols[1]);
    } else {
      // Each channel is cut out of the packed value: red from bits 0 to 7, green from 8 to 15 and
      // blue from 16 to 23.
      EXPECT_GT(cols[1] & 0xFF, 100);          // red stays
      EXPECT_GT((cols[1] >> 16) & 0xFF, 100);  // blue comes
      EXPECT_LT((cols[1] >> 8) & 0xFF, 60);    // no green
    }
  }
  auto none = Make<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
  // A size alone is not enough. CreateRamp reports this through its out value, so callers have to
  // test that as well as the result code.
  none->put_Size(5);
  VARIANT_BOOL ok = VARIANT_TRUE;
  none->CreateRamp(&ok);
  EXPECT_EQ(VARIANT_FALSE, ok);  // no colours given
}

TEST_F(SymbolTest, MultiPartRampPartsKeepTheirOwnColours) {
  // One algorithmic ramp prepared again for every part, as a layer builds an elevation ramp.
  auto multi = Make<IMultiPartColorRamp>(CLSID_MultiPartColorRamp);
  auto part = Make<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
  // Every pair ends on the colour that the next one starts with, so the joined ramp has no jump.
  const LONG stops[][2] = {{RgbValue(118, 219, 211), RgbValue(0, 128, 0)},
                           {RgbValue(0, 128, 0), RgbValue(255, 255, 0)},
                           {RgbValue(255, 255, 0), RgbValue(255, 255, 255)}};
  for (auto [from, to] : stops) {
    auto f = Make<IColor>(CLSID_RgbColor), t = Make<IColor>(CLSID_RgbColor);
    f->put_RGB(from);
    t->put_RGB(to);
    part->put_FromColor(f);
    part->put_ToColor(t);
    part->put_Algorithm(veskCIELabAlgorithm);
    part->put_Size(10);
    VARIANT_BOOL ok = VARIANT_FALSE;
    part->CreateRamp(&ok);
    // The same part object is changed in the next round, so AddRamp has to keep a copy. With a
    // plain reference all three parts would end up as the last one, yellow to white.
    ASSERT_EQ(S_OK, multi->AddRamp(CComQIPtr<IColorRamp>(part)));
  }
  LONG n = 0, size = 0;
  multi->get_NumberOfRamps(&n);
  EXPECT_EQ(3, n);
  multi->get_Size(&size);
  EXPECT_EQ(30, size);
  auto all = Colors(multi);
  ASSERT_EQ(30u, all.size());
  EXPECT_EQ(RgbValue(118, 219, 211), all[0]);
  // Part p fills places 10p to 10p + 9 and includes both its ends. The green shared by the first
  // two parts therefore appears twice, at 9 and at 10.
  EXPECT_EQ(RgbValue(0, 128, 0), all[9]);
  EXPECT_EQ(RgbValue(0, 128, 0), all[10]);
  EXPECT_EQ(RgbValue(255, 255, 0), all[19]);
  EXPECT_EQ(RgbValue(255, 255, 255), all[29]);
  EXPECT_EQ(E_POINTER, multi->AddRamp(nullptr));
  // Three parts have the indexes 0 to 2, so 3 is refused.
  EXPECT_EQ(E_INVALIDARG, multi->DeleteRamp(3));
}

TEST_F(SymbolTest, SymbolsDescribeTheirSettings) {
  auto m = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  m->put_Style(veskSMSDiamond);
  m->put_Size(9);
  m->put_Angle(45);
  m->put_Outline(VARIANT_TRUE);
  m->put_OutlineColor(Rgb(1, 2, 3));
  std::string d = Describe(m);
  // Styles are recorded as the number of their enumerator, which is 4 for the diamond.
  EXPECT_EQ("4", JsonField(d, "style"));
  EXPECT_EQ("45", JsonField(d, "angle"));
  EXPECT_EQ("true", JsonField(d, "outline"));
  EXPECT_EQ("\"#010203\"", JsonField(d, "outlineColor"));
  // Colours are copied in: changing the caller's colour later changes nothing.
  auto c = Rgb(9, 9, 9);
  m->put_Color(c);
  c->put_RGB(0);
  EXPECT_EQ("\"#090909\"", JsonField(Describe(m), "color"));
  // Bad values are refused.
  EXPECT_EQ(E_INVALIDARG, m->put_Size(-1));
  // The cast builds a number past the last marker style. The setter must check the range, because
  // the enumeration type does not.
  EXPECT_EQ(E_INVALIDARG, m->put_Style(veskSimpleMarkerStyle(9)));
  auto f = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  EXPECT_EQ(E_INVALIDARG, f->put_Style(veskSimpleFillStyle(8)));
  EXPECT_EQ(E_POINTER, f->put_Color(nullptr));
}

TEST_F(SymbolTest, FillOutlineIsHeldByReferenceAndClonesAreIndependent) {
  auto line = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  auto fill = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Outline(line);
  // The width is changed after the outline was handed over and still shows in the fill, which
  // proves that the fill holds the line itself and not a copy.
  line->put_Width(5);
  EXPECT_EQ("5", JsonField(JsonField(Describe(fill), "outline"), "width"));
  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(fill)->Clone(&copy));
  VARIANT_BOOL eq = VARIANT_FALSE;
  CComQIPtr<IClone>(fill)->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_TRUE, eq);
  // The same line now changes the original fill to 1, while the clone stays at 5. That is why the
  // two no longer compare equal.
  line->put_Width(1);  // the copy has its own outline
  EXPECT_EQ("5", JsonField(JsonField(Describe(copy), "outline"), "width"));
  CComQIPtr<IClone>(fill)->IsEqual(copy, &eq);
  EXPECT_EQ(VARIANT_FALSE, eq);
  VARIANT_BOOL same = VARIANT_TRUE;
  // IsEqual compares settings and IsIdentical asks whether both are the same object. A clone fails
  // the second test even when it has just been made.
  CComQIPtr<IClone>(fill)->IsIdentical(copy, &same);
  EXPECT_EQ(VARIANT_FALSE, same);
}

TEST_F(SymbolTest, MultiLayerSymbolsDrawTheirLayersInOrder) {
  auto multi = Make<IMultiLayerLineSymbol>(CLSID_MultiLayerLineSymbol);
  auto wide = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  wide->put_Width(9);
  wide->put_Color(Rgb(0, 0, 0));
  auto thin = Make<ILineSymbol>(CLSID_SimpleLineSymbol);
  thin->put_Width(3);
  thin->put_Color(Rgb(255, 255, 0));
  // The first layer added is painted first and lies at the bottom. Swapped, the wide black line
  // would cover the yellow one.
  multi->AddLayer(wide);
  multi->AddLayer(thin);
  LONG n = 0;
  multi->get_LayerCount(&n);
  EXPECT_EQ(2, n);
  double w = 0;
  multi->get_Width(&w);
  EXPECT_EQ(9, w);
  std::string d = Describe(multi);
  EXPECT_EQ("\"MultiLayerLineSymbol\"", JsonField(d, "class"));
  // The layers in drawing order: the wide one first.
  size_t w9 = d.find("\"width\":9"), w3 = d.find("\"width\":3");
  ASSERT_NE(std::string::npos, w9);
  ASSERT_NE(std::string::npos, w3);
  // The record is plain text, so the position of each width shows the order of the layers.
  EXPECT_LT(w9, w3);
  // Painted: the thin yellow line on top of the wide black one.
  auto disp = MakeDisplay(0, 0, 100, 100, 100, 100);
  disp->SetSymbol(CComQIPtr<ISymbol>(multi));
  ASSERT_EQ(S_OK, disp->DrawPolyline(MakePolyline({{0, 50}, {100, 50}})));
  EXPECT_EQ(RgbValue(255, 255, 0), Pixel(disp, 50, 50));
  EXPECT_EQ(RgbValue(0, 0, 0), Pixel(disp, 50, 45));
  // The marker form sets every layer.
  auto mm = Make<IMultiLayerMarkerSymbol>(CLSID_MultiLayerMarkerSymbol);
  auto m1 = Make<IMarkerSymbol>(CLSID_SimpleMarkerSymbol), m2 = Make<IMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  m1->put_Angle(30);
  mm->AddLayer(m1);
  mm->AddLayer(m2);
  double a = 0;
  mm->get_Angle(&a);
  // The angle comes from m1, the first layer and the one that was given an angle.
  EXPECT_EQ(30, a);
  mm->put_Size(20);
  double s2 = 0;
  m2->get_Size(&s2);
  // The size set on the whole reaches m2 itself, so the layers are shared with the caller and not
  // copied when added.
  EXPECT_EQ(20, s2);
  EXPECT_EQ(S_OK, mm->DeleteLayer(m1));
  // Layers are removed by object and not by index, so a second removal no longer finds m1.
  EXPECT_EQ(E_INVALIDARG, mm->DeleteLayer(m1));
  // A clone copies the layers.
  auto mf = Make<IMultiLayerFillSymbol>(CLSID_MultiLayerFillSymbol);
  auto f1 = Make<IFillSymbol>(CLSID_SimpleFillSymbol);
  mf->AddLayer(f1);
  CComPtr<IClone> copy;
  CComQIPtr<IClone>(mf)->Clone(&copy);
  CComPtr<IFillSymbol> copied;
  CComQIPtr<IMultiLayerFillSymbol>(copy)->get_Layer(0, &copied);
  // A different object in the clone means that editing a layer of one symbol leaves the other
  // alone.
  EXPECT_FALSE(copied.IsEqualObject(f1));
}

// A multi-layer marker's offset moves the whole marker: each layer keeps its
// own offset from it, so a layer can be drawn off the marker's origin (an
// underbar under a sounding) whatever offset a user gives the marker.
TEST_F(SymbolTest, MultiLayerMarkerOffsetMovesEveryLayerFromItsOwnPlace) {
  auto above = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  above->put_Style(veskSMSSquare);
  above->put_Size(6);
  above->put_Color(Rgb(255, 0, 0));
  auto below = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  below->put_Style(veskSMSSquare);
  below->put_Size(6);
  below->put_Color(Rgb(0, 0, 255));
  // A negative y offset lies below the origin. This belongs to the layer and is kept apart from
  // the offset of the whole marker set later.
  below->put_YOffset(-12);
  auto mm = Make<IMultiLayerMarkerSymbol>(CLSID_MultiLayerMarkerSymbol);
  mm->AddLayer(CComQIPtr<IMarkerSymbol>(above));
  mm->AddLayer(CComQIPtr<IMarkerSymbol>(below));
  CComQIPtr<IMarkerSymbol> marker(mm);
  double x = -1, y = -1;
  marker->get_XOffset(&x);
  marker->get_YOffset(&y);
  // The marker reports its own offset, zero at first, and not the -12 of one of its layers.
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);
  ASSERT_EQ(S_OK, marker->put_XOffset(9));
  ASSERT_EQ(S_OK, marker->put_YOffset(9));
  marker->get_XOffset(&x);
  marker->get_YOffset(&y);
  EXPECT_EQ(9, x);
  EXPECT_EQ(9, y);
  below->get_YOffset(&y);
  EXPECT_EQ(-12, y) << "the layer keeps its own offset";

  // 1 map unit a pixel, 4/3 pixels a point: the marker's origin at (50, 50)
  // moves 12 pixels right and up; the blue layer lies 16 pixels below that.
  struct Probe {
    LONG x, y;
    LONG rgb;
  };
  auto paints = [&](IMarkerSymbol* symbol, std::initializer_list<Probe> probes) {
    // Each call paints on a blank display, so a mark left from an earlier position cannot satisfy
    // or spoil a probe.
    auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
    d->SetSymbol(CComQIPtr<ISymbol>(symbol));
    ASSERT_EQ(S_OK, d->DrawPoint(MakePoint(50, 50)));
    for (const Probe& p : probes) EXPECT_EQ(p.rgb, Pixel(d, p.x, p.y)) << p.x << "," << p.y;
  };
  const LONG red = RgbValue(255, 0, 0), blue = RgbValue(0, 0, 255), white = RgbValue(255, 255, 255);
  // At 4/3 pixels a point, each 6 point square is 8 pixels wide. Red is centred at (62, 38) and
  // blue at (62, 38 + 16 = 54). The white probes are the places both would hold without the
  // marker's offset.
  paints(marker, {{62, 38, red}, {62, 54, blue}, {50, 50, white}, {50, 66, white}});

  // A clone, and the marker written and read as a style file holds it, keep both offsets.
  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(mm)->Clone(&copy));
  CComQIPtr<IMarkerSymbol> cloned(copy);
  cloned->get_YOffset(&y);
  EXPECT_EQ(9, y);
  paints(cloned, {{62, 38, red}, {62, 54, blue}});
  EXPECT_EQ("9", JsonField(Describe(mm), "yOffset"));
  // Back at the origin, as the marker was made.
  marker->put_XOffset(0);
  marker->put_YOffset(0);
  // The probes are reversed: both squares are back in their first places, 16 pixels apart, and the
  // moved position is blank.
  paints(marker, {{50, 50, red}, {50, 66, blue}, {62, 38, white}});
  // A zero offset is left out of the record: the lookup gives an empty text, not "0".
  EXPECT_EQ("", JsonField(Describe(mm), "xOffset")) << "described as before";
}

TEST_F(SymbolTest, TextSymbolHandsOutItsOwnFont) {
  auto t = Make<ITextSymbol>(CLSID_TextSymbol);
  CComPtr<IFontDisp> f1, f2;
  ASSERT_EQ(S_OK, t->get_Font(&f1));
  ASSERT_EQ(S_OK, t->get_Font(&f2));
  // Two calls give the same object, so a change made through one pointer is seen through the
  // other.
  EXPECT_TRUE(f1.IsEqualObject(f2));
  CComQIPtr<IFont> font(f1);
  ASSERT_TRUE(font);
  font->put_Name(CComBSTR(L"ms serif"));
  CY size{};
  // CY is a fixed-point number counted in ten-thousandths, so a size in points is multiplied by
  // 10000. In the same way 120000 below stands for 12 points.
  size.int64 = 100000;  // 10 points
  font->put_Size(size);
  double s = 0;
  t->get_Size(&s);
  EXPECT_EQ(10, s);
  double w1 = 0, h1 = 0;
  ASSERT_EQ(S_OK, t->GetTextSize(0, nullptr, CComBSTR(L"Mountain"), &w1, &h1));
  // Bold through the font object makes the symbol bold and its text wider.
  font->put_Bold(TRUE);
  std::string d = Describe(t);
  EXPECT_EQ("true", JsonField(d, "bold"));
  double w2 = 0, h2 = 0;
  ASSERT_EQ(S_OK, t->GetTextSize(0, nullptr, CComBSTR(L"Mountain"), &w2, &h2));
  // The factor asks for at least five percent more width, so that a rounding difference does not
  // pass for bold.
  EXPECT_GT(w2, w1 * 1.05);
  font->put_Italic(TRUE);
  EXPECT_EQ("true", JsonField(Describe(t), "italic"));
  // put_Font takes another font's settings into the symbol's own font.
  auto other = Make<IFont>(CLSID_StdFont);
  other->put_Name(CComBSTR(L"DejaVu Sans Mono"));
  size.int64 = 120000;
  other->put_Size(size);
  ASSERT_EQ(S_OK, t->put_Font(CComQIPtr<IFontDisp>(other)));
  CComPtr<IFontDisp> f3;
  t->get_Font(&f3);
  // The font object stays the same when its settings are replaced, so pointers handed out earlier
  // remain connected to the symbol.
  EXPECT_TRUE(f3.IsEqualObject(f1));
  t->get_Size(&s);
  EXPECT_EQ(12, s);
  EXPECT_EQ("\"DejaVu Sans Mono\"", JsonField(Describe(t), "face"));
}

TEST_F(SymbolTest, TextIsMeasuredOnTheFaceFontconfigPicks) {
  // The expected faces depend on the fonts and rules of the machine: the DejaVu family has to be
  // installed and chosen by fontconfig for the other names.
  struct Case {
    const wchar_t* font;
    const char* face;
  } cases[] = {
      {L"ms serif", "\"DejaVu Serif\""},
      {L"Arial", "\"DejaVu Sans\""},
      {L"Courier New", "\"DejaVu Sans Mono\""},
      {L"DejaVu Serif", "\"DejaVu Serif\""},
  };
  for (const auto& c : cases) {
    auto t = Make<ITextSymbol>(CLSID_TextSymbol);
    CComPtr<IFontDisp> fd;
    t->get_Font(&fd);
    CComQIPtr<IFont>(fd)->put_Name(CComBSTR(c.font));
    EXPECT_EQ(c.face, JsonField(Describe(t), "face")) << Text(CComBSTR(c.font));
  }
  // Width grows with the text and with the size, in points.
  auto t = Make<ITextSymbol>(CLSID_TextSymbol);
  t->put_Size(10);
  double wi = 0, ww = 0, h = 0, w20 = 0, h20 = 0;
  t->GetTextSize(0, nullptr, CComBSTR(L"iii"), &wi, &h);
  t->GetTextSize(0, nullptr, CComBSTR(L"WWW"), &ww, &h);
  // In a proportional face three W take more than twice the room of three i; with a fixed-width
  // face this check would fail.
  EXPECT_GT(ww, 2 * wi);
  t->put_Size(20);
  t->GetTextSize(0, nullptr, CComBSTR(L"WWW"), &w20, &h20);
  // The tolerance is tiny, so measuring has to scale exactly with the size and must not round to
  // whole pixels.
  EXPECT_NEAR(2 * ww, w20, 1e-6);
  EXPECT_NEAR(2 * h, h20, 1e-6);
  // DejaVu Sans: "W" advances 2025 of 2048 units; ascender 1901 and descender 483.
  t->put_Size(20.48);
  double w1 = 0, h1 = 0;
  t->GetTextSize(0, nullptr, CComBSTR(L"W"), &w1, &h1);
  EXPECT_NEAR(20.25, w1, 1e-6);
  EXPECT_NEAR(23.84, h1, 1e-6);
  double w0 = -1;
  t->GetTextSize(0, nullptr, CComBSTR(L""), &w0, &h1);
  // An empty text is measured without error and has no width; the start value of -1 shows that
  // zero was really written.
  EXPECT_EQ(0, w0);
  EXPECT_EQ(E_POINTER, t->GetTextSize(0, nullptr, CComBSTR(L"x"), nullptr, &h1));
}

TEST_F(SymbolTest, TextAlignmentAndOffsetsPlaceTheBox) {
  auto d = MakeDisplay(0, 0, 100, 100, 100, 100);
  auto t = Make<ISimpleTextSymbol>(CLSID_TextSymbol);
  t->put_Size(12);
  // The symbol is set once and changed in the loop below. The display keeps the object itself, so
  // every DrawText sees the settings of the moment.
  d->SetSymbol(CComQIPtr<ISymbol>(t));
  double w = 0, h = 0;
  t->GetTextSize(0, nullptr, CComBSTR(L"Lake"), &w, &h);
  // GetTextSize answers in points of 1/72 inch while the box is in pixels at 96 to the inch, so
  // one point is 4/3 pixels.
  const double k = 96.0 / 72.0;
  struct Case {
    veskTextHorizontalAlignment ha;
    veskTextVerticalAlignment va;
    double xoff, yoff;
    double left, bottom;  // expected device box corner
  } cases[] = {
      {veskTHALeft, veskTVABottom, 0, 0, 50, 50},
      {veskTHARight, veskTVABottom, 0, 0, 50 - w * k, 50},
      {veskTHACenter, veskTVATop, 0, 0, 50 - w * k / 2, 50 + h * k},
      {veskTHALeft, veskTVABottom, 6, 3, 50 + 6 * k, 50 - 3 * k},
  };
  // Device rows count downwards. Top alignment hangs the text under its anchor, which puts the
  // bottom at 50 + h * k, and a positive y offset moves it up: offsets of 6 and 3 points give left
  // 58 and bottom 46.
  for (const auto& c : cases) {
    t->put_HorizontalAlignment(c.ha);
    t->put_VerticalAlignment(c.va);
    t->put_XOffset(c.xoff);
    t->put_YOffset(c.yoff);
    ASSERT_EQ(S_OK, d->DrawText(MakePoint(50, 50), CComBSTR(L"Lake")));
    // The last record is the text just drawn. Its box holds left, top, right and bottom, so index
    // 3 is the lower edge.
    auto box = Numbers(JsonField(Records(d).back(), "box"));
    ASSERT_EQ(4u, box.size());
    EXPECT_NEAR(c.left, box[0], 1e-6) << c.ha << "/" << c.va;
    EXPECT_NEAR(c.bottom, box[3], 1e-6) << c.ha << "/" << c.va;
  }
}

TEST_F(SymbolTest, PicturesNeedARealBitmap) {
  PICTDESC pd{};
  pd.cbSizeofstruct = sizeof pd;
  pd.picType = PICTYPE_BITMAP;
  pd.bmp.hbitmap = nullptr;
  CComPtr<IPictureDisp> pic;
  // The type is supported but the handle is null, which makes it a bad argument. An icon below is
  // a type that is not supported, hence the different code.
  EXPECT_EQ(E_INVALIDARG, OleCreatePictureIndirect(&pd, IID_IPictureDisp, FALSE, reinterpret_cast<void**>(&pic)));
  pd.picType = PICTYPE_ICON;
  EXPECT_EQ(E_NOTIMPL, OleCreatePictureIndirect(&pd, IID_IPictureDisp, FALSE, reinterpret_cast<void**>(&pic)));
  // A picture fill without a picture draws its outline alone.
  auto pf = Make<IPictureFillSymbol>(CLSID_PictureFillSymbol);
  auto disp = MakeDisplay(0, 0, 100, 100, 100, 100);
  disp->SetSymbol(CComQIPtr<ISymbol>(pf));
  ASSERT_EQ(S_OK, disp->DrawPolygon(MakePolygon({{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}})));
  EXPECT_EQ(RgbValue(255, 255, 255), Pixel(disp, 50, 50));
  // A thin line may be blended with the white ground, so the test asks for a dark pixel and not
  // for pure black.
  EXPECT_LT(Pixel(disp, 20, 50) & 0xFF, 128);  // the thin black outline on the left edge
  // The absent picture is recorded as a JSON null and not left out of the description.
  EXPECT_EQ("null", JsonField(JsonField(Records(disp).back(), "symbol"), "picture"));
}

TEST_F(SymbolTest, MessageBoxWritesOneLineToStderr) {
  ::testing::internal::CaptureStderr();
  // The text is passed before the caption, yet the line shows the caption first. The call returns
  // IDOK at once without waiting for anyone.
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, L"Stil ikke funnet", L"GeoSym", MB_OK));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("GeoSym: Stil ikke funnet\n", err);
}

}  // namespace
