// GeoSym text symbols, the text symbol factory and label chains, composite
// symbols, and the symbols built for features, drawn through the recording
// display.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "GSCompositeSymbol.h"
#include "GSRules.h"
#include "GSSymbolPalette.h"
#include "GSSymbologyRuleSet.h"
#include "GSTextSymbolFactory.h"
#include "Logger.h"
#include "geosym_support.h"

using namespace geosym_test;

namespace {

// A key that is absent comes in as "", where std::stod would throw. NAN compares unequal to every
// number, so the expectation fails at its own line instead.
double Num(const std::string& raw) { return raw.empty() ? NAN : std::stod(raw); }
// Returns the layers in index order. A symbol that is no Multi, such as a single unwrapped one,
// gives an empty vector, so callers assert the size before they index.
template <class Multi, class Layer>
std::vector<CComPtr<Layer>> LayersOf(ISymbol* s) {
  std::vector<CComPtr<Layer>> out;
  CComQIPtr<Multi> multi(s);
  if (!multi) return out;
  LONG n = 0;
  multi->get_LayerCount(&n);
  for (LONG i = 0; i < n; ++i) {
    // Declared inside the loop because &layer needs an empty CComPtr: writing over a held pointer
    // would lose its reference.
    CComPtr<Layer> layer;
    multi->get_Layer(i, &layer);
    out.push_back(layer);
  }
  return out;
}

// A rules folder with a point rule table and the label tables, a style with
// the symbols the rules name, and the process-wide objects built over them.
class Labels : public ::testing::Test {
 protected:
  // Registration is needed once for the whole suite, before the first SetUp creates any symbol.
  static void SetUpTestSuite() { RegisterPlatform(); }
  // The order matters: the sample rules and the registry settings that name them must exist before
  // the stores load. The rules come up before the text factory, whose abbreviation table counts
  // toward the rules folder's bound and reports into the rules' problem list.
  void SetUp() override {
    WriteSampleRules(dir.path());
    CGSRules::Instance()->Initialize();
    CGSTextSymbolFactory::getFactory()->Initialize();
    factory = CGSTextSymbolFactory::getFactory();
  }
  // A failed ASSERT_TRUE here returns from this helper only, so the test itself goes on, marked as
  // failed.
  void StartLog() {
    ASSERT_TRUE(Logger::Initialize((dir.path() / "geosym.log").wstring().c_str()));
    Logger::EnableDebug = true;
  }
  // The log written since StartLog; the log is closed.
  std::string EndLog() {
    // Closed before reading, so that everything logged has reached the file. TearDown calls
    // UnInitialize again, also for tests that never opened a log.
    Logger::UnInitialize();
    std::ifstream in(dir.path() / "geosym.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  CComPtr<IFeatureClass> Points(const wchar_t* name = L"points", veskGeometryType type = veskGeometryPoint);
  // The position is looked up for each class, since a composite's labels name their attribute by
  // column index and the index depends on the class.
  LONG Column(IFeatureClass* fc, const wchar_t* name) {
    CComPtr<IFields> fields;
    fc->get_Fields(&fields);
    LONG i = -1;
    fields->FindField(CComBSTR(name), &i);
    return i;
  }
  // The stores are process-wide while each test has its own folder, so whatever stayed loaded
  // would reach the next test with the contents of a folder that is gone. The settings naming that
  // folder go too, and the debug flag is reset because it is static.
  void TearDown() override {
    CGSTextSymbolFactory::Release();
    CGSRules::Release();
    CGSSymbolPalette::Release();
    RemoveSetting(L"Velmaro", L"InstallDir");
    RemoveSetting(L"Brondel\\Settings", L"GeoSymRulesPath");
    Logger::UnInitialize();
    Logger::EnableDebug = false;
  }
  // Fetches a symbol straight from the palette, so that tests can tell with IsEqualObject whether
  // a composite holds the palette's own object or a copy.
  CComPtr<ISymbol> Palette(const wchar_t* id) {
    CComPtr<ISymbol> s;
    CGSSymbolPalette::getPalette()->getSymbol(id, &s);
    return s;
  }
  // Destroyed with the fixture object, which is after TearDown, so the log is closed and the
  // stores are released before the folder is removed.
  TempDir dir;
  // Good until the factory is released. Tests that reload the stores ask getFactory() again and
  // leave this pointer alone.
  CGSTextSymbolFactory* factory = nullptr;
};

// The columns serve the sample rules and labels: F_CODE selects the rules, COL chooses among the
// AT080 symbols, ORIENT gives the rotation, DEPTH feeds soundings, and NAM and TXT are label
// texts. Line and area classes get the same columns, so one set of values fits all three.
CComPtr<IFeatureClass> Labels::Points(const wchar_t* name, veskGeometryType type) {
  return MakeClass(dir.path(), name, type,
                   {{L"F_CODE", veskFieldTypeString},
                    {L"COL", veskFieldTypeString},
                    {L"NAM", veskFieldTypeString},
                    {L"TXT", veskFieldTypeString},
                    {L"ORIENT", veskFieldTypeDouble},
                    {L"DEPTH", veskFieldTypeDouble}});
}

TEST_F(Labels, TextSymbolsFromTheTables) {
  CGSTextSymbol* first = factory->GetSymbol(1);
  ASSERT_NE(nullptr, first);
  CComQIPtr<ISimpleTextSymbol> t(first->GetSymbol());
  CComPtr<IFontDisp> fontDisp;
  t->get_Font(&fontDisp);
  CComQIPtr<IFont> font(fontDisp);
  CComBSTR name;
  font->get_Name(&name);
  EXPECT_STREQ(L"DejaVu Sans", name);
  // Each flag starts at the opposite of the value expected, so a getter that writes nothing makes
  // the check fail.
  BOOL bold = FALSE, italic = FALSE, underline = TRUE;
  font->get_Bold(&bold);
  font->get_Italic(&italic);
  font->get_Underline(&underline);
  EXPECT_TRUE(bold && italic && !underline);
  double size = 0, x = 0, y = 0;
  t->get_Size(&size);
  t->get_XOffset(&x);
  t->get_YOffset(&y);
  EXPECT_EQ(12.0, size);
  // The direction runs from the y axis towards x, so 90 degrees puts the whole length of 21 on x.
  // The cosine of 90 degrees is not exactly 0 in floating point, hence the tolerance for y.
  EXPECT_DOUBLE_EQ(21.0, x);  // distance 10 towards 90 degrees
  EXPECT_NEAR(0.0, y, 1e-12);
  EXPECT_TRUE(first->KnowsLocation());
  veskTextHorizontalAlignment h{};
  veskTextVerticalAlignment v{};
  t->get_HorizontalAlignment(&h);
  t->get_VerticalAlignment(&v);
  EXPECT_EQ(veskTHALeft, h);
  EXPECT_EQ(veskTVATop, v);
  // Red is in the low byte of the value, so 0x0000FF is red and 0xFF0000 is blue. The start value
  // of -1 is no colour and would show a call that wrote nothing.
  auto rgbOf = [](CGSTextSymbol* s) {
    CComQIPtr<ITextSymbol> ts(s->GetSymbol());
    CComPtr<IColor> c;
    ts->get_Color(&c);
    LONG rgb = -1;
    c->get_RGB(&rgb);
    return rgb;
  };
  EXPECT_EQ(0x0000FF, rgbOf(first));

  CGSTextSymbol* second = factory->GetSymbol(2);  // the first row of id 1 holds it, not this one
  ASSERT_NE(nullptr, second);
  EXPECT_FALSE(second->KnowsLocation());
  CComQIPtr<ITextSymbol>(second->GetSymbol())->get_Size(&size);
  EXPECT_EQ(10.0, size);  // 8 is raised to 10
  EXPECT_EQ(0xFF0000, rgbOf(second));
  EXPECT_TRUE(factory->GetSymbol(3)->IsSoundingText());
  // No character row: default font, no colour of its own (black), and no placement.
  EXPECT_EQ(0, rgbOf(factory->GetSymbol(5)));
  EXPECT_FALSE(factory->GetSymbol(5)->KnowsLocation());
  // A location row that matches nothing still gives a placement, at offset 0.
  EXPECT_TRUE(factory->GetSymbol(6)->KnowsLocation());
  EXPECT_EQ(0.0, factory->GetSymbol(6)->OffsetX());
  EXPECT_EQ(0.0, factory->GetSymbol(6)->OffsetY());

  // The leading digits make the id, so "1abc" yields the very object that GetSymbol(1) returns.
  // Zero, negative and non-numeric ids yield null.
  EXPECT_EQ(first, factory->GetTextSymbol(L"1abc"));
  for (const wchar_t* id : {L"0", L"-1", L"abc", L"12abc"}) EXPECT_EQ(nullptr, factory->GetTextSymbol(id));
  EXPECT_EQ(nullptr, factory->GetTextSymbol(nullptr));

  EXPECT_STREQ(L"PoS", factory->getTextAbbreviation(L"7", L"Port of Somewhere"));  // the repeated section adds nothing
  // The value is matched with its trailing blanks: "Bay" followed by two spaces is in the table,
  // and plain "Bay" is another key that is not.
  EXPECT_STREQ(L"B2", factory->getTextAbbreviation(L"7", L"Bay  "));
  EXPECT_EQ(nullptr, factory->getTextAbbreviation(L"7", L"Bay"));
  // The first argument selects the section, so a value known under "7" is not found under "8".
  EXPECT_EQ(nullptr, factory->getTextAbbreviation(L"8", L"Port of Somewhere"));
}

// The abbreviation table counts toward the folder's 16 MiB bound, and each of
// its sections counts its buckets too: a table past what the bound leaves is
// not loaded, and a table of more sections than fit keeps those before the
// bound. Either is said once.
TEST_F(Labels, AbbreviationsPastTheFolderBoundAreNotLoaded) {
  const auto path = dir.path() / "rules" / "textabbr.txt";
  const std::wstring bound = L"the tables of a rules folder hold at most 16 MiB together";
  // Both stores go, since the bound and the problem list belong to the rules and the abbreviations
  // to the factory. The pointer returned is the new factory; one taken before the reload must not
  // be used.
  auto reload = [] {
    CGSTextSymbolFactory::Release();
    CGSRules::Release();
    CGSRules::Instance()->Initialize();
    CGSTextSymbolFactory::getFactory()->Initialize();
    return CGSTextSymbolFactory::getFactory();
  };
  // Counts the matches rather than looking for one, because each problem has to be said exactly
  // once.
  auto problemsWith = [&](const std::wstring& part) {
    const std::vector<std::wstring>& problems = CGSRules::Instance()->GetProblems();
    return std::count_if(problems.begin(), problems.end(),
                         [&](const std::wstring& p) { return p.find(part) != std::wstring::npos; });
  };

  // The sample's table, then padding that takes it past the bound (a sparse file).
  std::filesystem::resize_file(path, 17u << 20);
  // The file is now 17 MiB, or 17,825,792 bytes, which is more than the bound of 16,777,216 even
  // before the other tables are counted.
  CGSTextSymbolFactory* f = reload();
  EXPECT_EQ(1, problemsWith(L"'" + path.wstring() + L"' not loaded: " + bound + L"; labels are not abbreviated"));
  // The table is refused as a whole: the sample's own pairs at its start are not loaded either.
  EXPECT_EQ(nullptr, f->getTextAbbreviation(L"7", L"Port of Somewhere"));

  // Thousands of one-pair sections after the sample's: the first ones stay.
  std::string text = "GeoSym abbreviations\n;\n7:Harbour names\nPort of Somewhere|PoS\n";
  // This adds 2,000 sections, numbered 100 to 2099, yet only about 28 KB of text. The text alone
  // is far from the bound; the hash buckets counted for each section are what reach it.
  for (int section = 100; section < 2100; ++section)
    text += std::to_string(section) + ":s\nv|a" + std::to_string(section) + "\n";
  WriteFile(path, text);
  f = reload();
  // The message names the section where loading stopped. The test leaves its number open, as it
  // depends on what the other tables have already taken.
  EXPECT_EQ(1, problemsWith(L"'" + path.wstring() + L"' not loaded from its section '"));
  // One message covers all the sections left out, rather than one for each.
  EXPECT_EQ(1, problemsWith(bound));
  EXPECT_STREQ(L"PoS", f->getTextAbbreviation(L"7", L"Port of Somewhere"));
  EXPECT_STREQ(L"a100", f->getTextAbbreviation(L"100", L"v"));
  // 2099 is the last section written, so it is among those dropped when the bound is reached.
  EXPECT_EQ(nullptr, f->getTextAbbreviation(L"2099", L"v"));
  // What the sections took is given back with the store: a new load reads the first ones again.
  f = reload();
  EXPECT_STREQ(L"a100", f->getTextAbbreviation(L"100", L"v"));
}

// The abbreviation table and the style file are read only when they are
// regular files: a pipe (which would hold the reader for ever) or a folder in
// their place is reported with the rules folder's other problems, and the
// renderer goes on without abbreviations or styled symbols.
TEST_F(Labels, AnAbbreviationTableOrStyleThatIsNoFileIsReported) {
  const auto abbreviations = dir.path() / "rules" / "textabbr.txt", style = dir.path() / "styles" / "VPF.ServerStyle";
  const std::wstring notAFile = L"it is not a regular file (a pipe, a device or a socket)";
  // The pipe round comes first and the folder round replaces the pipes. remove_all clears
  // whichever kind of entry the path holds.
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a folder");
    for (const auto& path : {abbreviations, style}) {
      std::filesystem::remove_all(path);
      if (pipe)
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      else
        std::filesystem::create_directory(path);
    }
    // SetUp has already loaded all three stores. They are dropped so that the load below meets the
    // paths in their new form.
    CGSTextSymbolFactory::Release();
    CGSSymbolPalette::Release();
    CGSRules::Release();
    // Read on a thread of their own: a reader that waited on the pipe would hold the test.
    auto load = std::async(std::launch::async, [] {
      // COM is initialized per thread, so the loading thread needs its own CoInitialize and a
      // matching CoUninitialize.
      CoInitialize(nullptr);
      CGSSymbolPalette::getPalette();
      CGSRules::Instance()->Initialize();
      CGSTextSymbolFactory::getFactory()->Initialize();
      CoUninitialize();
    });
    // The future of std::async waits for its thread when destroyed, so leaving this scope with a
    // stuck reader would hang the test. The reader is therefore let go before the failure is
    // reported.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      for (const auto& path : {abbreviations, style}) {
        // With O_NONBLOCK, opening a pipe for writing fails at once when nobody is reading, so
        // this cannot hang in turn. If a reader is waiting, the open succeeds and the close gives
        // that reader an end of file.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open go on
        if (writer >= 0) ::close(writer);
      }
      load.wait();
      ADD_FAILURE() << "a reader waited on the pipe";
      continue;
    }
    // Rethrows here whatever the loading thread threw, instead of losing it.
    load.get();
    const std::vector<std::wstring>& problems = CGSRules::Instance()->GetProblems();
    const std::wstring why = pipe ? notAFile : L"it is a folder";
    EXPECT_NE(problems.end(), std::find(problems.begin(), problems.end(),
                                        L"cannot read the style file '" + style.wstring() + L"': " + why +
                                            L"; features are drawn with the error symbol"));
    EXPECT_NE(problems.end(), std::find(problems.begin(), problems.end(),
                                        L"cannot read the abbreviation table '" + abbreviations.wstring() + L"': " +
                                            why + L"; labels are not abbreviated"));
    EXPECT_EQ(nullptr, CGSTextSymbolFactory::getFactory()->getTextAbbreviation(L"7", L"Port of Somewhere"));
    // The style's symbols are missing: the palette hands out its error symbol.
    CComPtr<ISymbol> symbol;
    EXPECT_TRUE(CGSSymbolPalette::getPalette()->getPointSymbol(L"1256", &symbol));
  }
}

TEST_F(Labels, PutOperations) {
  CGSTextSymbol s;
  // This is the interface of the symbol inside s, not a copy, so the getters below see what each
  // put call did.
  CComQIPtr<ISimpleTextSymbol> t(s.GetSymbol());
  // Sizes below 10 are raised to 10, and so is text that is no number. "x" comes after "12" on
  // purpose: reading 10 shows that the size was set again and did not keep its 12.
  for (auto [text, expected] : {std::pair{L"8", 10.0}, {L"9", 10.0}, {L"10", 10.0}, {L"12", 12.0}, {L"x", 10.0}}) {
    s.putSize(text);
    double size = 0;
    t->get_Size(&size);
    EXPECT_EQ(expected, size);
  }
  s.putColor(L"300", L"0", L"0");
  CComPtr<IColor> c;
  t->get_Color(&c);
  LONG rgb = 0;
  c->get_RGB(&rgb);
  EXPECT_EQ(300, rgb);  // red 44, green 1: components are not clamped
  struct Just {
    const wchar_t* text;
    veskTextHorizontalAlignment h;
    veskTextVerticalAlignment v;
    bool sounding;
  } justs[] = {{L"TOP LEFT", veskTHALeft, veskTVATop, false},
               {L"CENTER RIGHT", veskTHARight, veskTVACenter, false},
               {L"BOTTOM TOP", veskTHARight, veskTVATop, false},  // the horizontal alignment stays
               {L"stop", veskTHARight, veskTVATop, false},
               {L"a sounding", veskTHACenter, veskTVACenter, true}};
  // The rows run on one symbol and build on each other. "BOTTOM TOP" names no horizontal
  // alignment, so RIGHT stays from the row before, and TOP prevails over BOTTOM. "stop" changes
  // nothing, as the lower-case "top" in it does not count. "sounding" is found inside a longer
  // text and centres both ways.
  for (const Just& j : justs) {
    s.putJustification(j.text);
    veskTextHorizontalAlignment h{};
    veskTextVerticalAlignment v{};
    t->get_HorizontalAlignment(&h);
    t->get_VerticalAlignment(&v);
    EXPECT_EQ(j.h, h);
    EXPECT_EQ(j.v, v);
    EXPECT_EQ(j.sounding, s.IsSoundingText());
  }
  struct Off {
    const wchar_t *distance, *direction;
    double x, y;
  } offs[] = {
      {L"10", L"0", 0, 21}, {L"10", L"180", 0, -21}, {L"10", L"45", 14.849242, 14.849242}, {nullptr, L"90", 0, 0}};
  // Distance 10 gives a length of 21, so 45 degrees gives 21 * 0.7071 = 14.849 on both axes. The
  // null distance follows a row with an offset, which shows that it sets 0 and does not keep the
  // old values; it still counts as a known location.
  for (const Off& o : offs) {
    s.putOffset(o.distance, o.direction);
    double x = 0, y = 0;
    t->get_XOffset(&x);
    t->get_YOffset(&y);
    EXPECT_NEAR(o.x, x, 1e-6);
    EXPECT_NEAR(o.y, y, 1e-6);
    EXPECT_TRUE(s.KnowsLocation());
  }

  std::wstring text;
  // The pieces are hexadecimal character codes joined by "+": 41 is A and 42 is B. Each call
  // replaces the text, so the "A" below does not follow the earlier "AB".
  CGSTextSymbol::ExtractText(text, L"41+42");
  EXPECT_EQ(L"AB", text);
  CGSTextSymbol::ExtractText(text, L"41+zz+42");
  EXPECT_EQ(L"A", text);  // a piece that is no hexadecimal number ends the text
  std::wstring many;
  for (int i = 0; i < 70; ++i) many += L"41+";
  CGSTextSymbol::ExtractText(text, many.c_str());
  // Seventy pieces go in and the text stops at 63 characters.
  EXPECT_EQ(63u, text.size());

  CComBSTR value(L"v");
  EXPECT_EQ(S_OK, s.FormatText(value));  // nothing to format
  // Index "0" stands for no abbreviation, so the value is not looked up and comes back unchanged
  // with S_OK.
  s.putAbbreviationIndex(L"0");
  EXPECT_EQ(S_OK, s.FormatText(value));
  EXPECT_STREQ(L"v", value);
}

// The result tells what happened to the text: S_FALSE when it was changed, S_OK when there was
// nothing to add, and E_INVALIDARG when the abbreviation is missing. In that last case the value
// is left as it was.
TEST_F(Labels, FormattingWithPrefixSuffixAndAbbreviations) {
  struct Case {
    long symbol;
    const wchar_t* value;
    HRESULT hr;
    const wchar_t* text;
  } cases[] = {
      {1, L"x", S_FALSE, L"ABx"},    {2, L"12", S_FALSE, L"12 m"},      {4, L"Port of Somewhere", S_FALSE, L"PoS"},
      {4, L"Bay  ", S_FALSE, L"B2"}, {4, L"Bay", E_INVALIDARG, L"Bay"},  // no abbreviation: the value as it stands
      {3, L"y", S_OK, L"y"}};
  for (const Case& c : cases) {
    // FormatText edits the string in place, so each case starts from a fresh copy of its value.
    CComBSTR text(c.value);
    EXPECT_EQ(c.hr, factory->GetSymbol(c.symbol)->FormatText(text));
    EXPECT_STREQ(c.text, text);
  }
}

// A sounding is drawn as its whole number with the tenth as a second, smaller text beside it, and
// for some values a palette marker below. The palette's size and offset are read first, to compare
// with after the drawing.
TEST_F(Labels, SoundingsThroughTheRecorder) {
  CGSTextSymbol* sounding = factory->GetSymbol(3);
  double paletteSize = 0, paletteY = 0;
  CComQIPtr<IMarkerSymbol>(Palette(L"1256"))->get_Size(&paletteSize);
  CComQIPtr<IMarkerSymbol>(Palette(L"1256"))->get_YOffset(&paletteY);
  struct Case {
    double value;
    const char* whole;
    const char* sub;
    bool underbar;
  } cases[] = {{12.3, "12", "3", false}, {35.7, "35", nullptr, false}, {0.4, "0", "4", true},
               {1, "1", nullptr, true},  {1.5, "1", "5", false},       {2.97, "3", nullptr, false},
               {-2.5, "-2", "5", false}, {30.5, "30", nullptr, false}};
  // 2.97 is rounded to tenths first and becomes 3.0, and a zero tenth is not drawn. 30.5 and 35.7
  // lose their tenth without rounding up, so 35.7 shows 35 and not 36. The marker appears for 0.4
  // and 1 but not for 1.5 or -2.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto display = MakeDisplay();
    ASSERT_EQ(S_OK, sounding->Draw(display, PointAt(50, 50), CComVariant(c.value)));
    const auto records = Records(display);
    const auto texts = Ops(records, "text");
    ASSERT_EQ(c.sub ? 2u : 1u, texts.size());
    EXPECT_EQ(c.whole, Str(JsonValue(texts[0], "text")));
    EXPECT_EQ("1", JsonValue(texts[0], "symbol.hAlign"));
    EXPECT_EQ("1", JsonValue(texts[0], "symbol.vAlign"));
    if (c.sub) {
      EXPECT_EQ(c.sub, Str(JsonValue(texts[1], "text")));
      EXPECT_EQ(7.0, Num(JsonValue(texts[1], "symbol.size")));
      EXPECT_EQ("0", JsonValue(texts[1], "symbol.hAlign"));
      double width = 0, height = 0;
      // The whole number is centred on the point, so it ends half its width to the right, and that
      // is where the tenth has to begin. The width is measured with the sounding's own symbol.
      CComQIPtr<ITextSymbol>(sounding->GetSymbol())
          ->GetTextSize(0, nullptr, CComBSTR(Wide(c.whole).c_str()), &width, &height);
      EXPECT_NEAR(0.5 * width, Num(JsonValue(texts[1], "symbol.xOffset")), 1e-9);
    }
    const auto points = Ops(records, "point");
    ASSERT_EQ(c.underbar ? 1u : 0u, points.size());
    if (c.underbar) {
      EXPECT_NEAR(paletteSize, Num(JsonValue(points[0], "symbol.size")), 1e-6);
      EXPECT_EQ(7.0, Num(JsonValue(points[0], "symbol.yOffset")));
    }
  }
  // The offset went on a copy: the palette's marker is unchanged.
  double y = -1;
  CComQIPtr<IMarkerSymbol>(Palette(L"1256"))->get_YOffset(&y);
  EXPECT_EQ(paletteY, y);
  // Keeps the check above meaningful: had the palette's marker an offset of 7 already, a change
  // made to the shared marker would go unnoticed.
  EXPECT_NE(7.0, y);
  auto display = MakeDisplay();
  // Text values draw nothing, not even "12", which reads as a number. That is no failure, so both
  // calls return S_OK.
  EXPECT_EQ(S_OK, sounding->Draw(display, PointAt(50, 50), CComBSTR(L"12")));
  CComVariant notANumber(L"deep");
  EXPECT_EQ(S_OK, sounding->Draw(display, PointAt(50, 50), notANumber));
  EXPECT_TRUE(Records(display).empty());
}

// Labels added one after another are joined into one text until a symbol with a known location
// comes, which starts a text of its own. A sounding is drawn by itself and ends the chain.
TEST_F(Labels, ChainsJoinRunsAndEndAfterSoundings) {
  auto fc = Points();
  auto f = MakeFeature(fc, PointAt(50, 50),
                       {{L"NAM", CComVariant(L"Bay")}, {L"TXT", CComVariant(L"5")}, {L"DEPTH", CComVariant(12.3)}});
  auto col = [&](const wchar_t* n) { return Column(fc, n); };
  struct Case {
    const char* name;
    std::vector<std::pair<long, const wchar_t*>> chain;
    std::vector<std::string> texts;
  } cases[] = {
      {"one run", {{1, L"NAM"}, {2, L"TXT"}, {2, L"TXT"}}, {"ABBay5 m5 m"}},
      {"two runs", {{1, L"NAM"}, {6, L"TXT"}, {2, L"TXT"}}, {"ABBay", "AB55 m"}},
      {"sounding ends", {{3, L"DEPTH"}, {1, L"NAM"}}, {"12", "3"}},
  };
  // In "two runs", symbol 6 knows its location and so starts afresh: it gives "AB5", symbol 2 adds
  // "5 m", and the text is "AB55 m". In "sounding ends", the name after the sounding is not drawn
  // at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCompositeSymbol composite;
    for (auto [symbol, field] : c.chain) composite.addSymbol(factory->GetSymbol(symbol), -1, col(field));
    auto display = MakeDisplay();
    composite.Draw(display, -1, f);
    const auto texts = Ops(Records(display), "text");
    ASSERT_EQ(c.texts.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(c.texts[i], Str(JsonValue(texts[i], "text")));
    // The joined text takes the style of the run's first symbol: size 12 of symbol 1, not the 10
    // of symbol 2.
    if (std::string(c.name) == "one run") {
      EXPECT_EQ(12.0, Num(JsonValue(texts[0], "symbol.size")));
    }
  }
  // "N/A" contributes nothing, not even the prefix; a missing abbreviation is logged once per feature.
  auto na = MakeFeature(fc, PointAt(20, 20), {{L"NAM", CComVariant(L"N/A")}});
  StartLog();
  CCompositeSymbol composite;
  composite.addSymbol(factory->GetSymbol(1), -1, col(L"NAM"));
  composite.addSymbol(factory->GetSymbol(4), -1, col(L"NAM"));
  auto display = MakeDisplay();
  composite.Draw(display, -1, na);
  composite.Draw(display, -1, na);
  const auto texts = Ops(Records(display), "text");
  // Each of the two draws leaves one record, although both labels contribute nothing: the run is
  // drawn with an empty text.
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("", Str(JsonValue(texts[0], "text")));
  EXPECT_EQ(std::string::npos, EndLog().find("abbreviation not found"));  // "N/A" is never formatted
}

// Draws one feature twice with an abbreviation that does not exist. The value is drawn as it
// stands both times, but the log may mention it only once.
TEST_F(Labels, MissingAbbreviationLoggedOncePerFeature) {
  auto fc = Points();
  auto f = MakeFeature(fc, PointAt(50, 50), {{L"NAM", CComVariant(L"Cove")}});
  const LONG nam = Column(fc, L"NAM");
  StartLog();
  CCompositeSymbol composite;
  composite.addSymbol(factory->GetSymbol(4), -1, nam);
  auto display = MakeDisplay();
  composite.Draw(display, -1, f);
  composite.Draw(display, -1, f);
  const auto texts = Ops(Records(display), "text");
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("Cove", Str(JsonValue(texts[1], "text")));
  const std::string logged = EndLog();
  EXPECT_NE(std::string::npos, logged.find("abbreviation not found for index '7', attribute value 'Cove'"));
  // The first and the last occurrence are at the same place, so there is exactly one. The check
  // before this one rules out that both are npos.
  EXPECT_EQ(logged.find("abbreviation not found"), logged.rfind("abbreviation not found"));
}

// The order of layers depends on the kind of symbol: a new line or marker goes in front of the
// earlier ones, while fills keep the order in which they were added.
TEST_F(Labels, CompositeAddOrdersAndFallbacks) {
  CCompositeSymbol c;
  auto l1 = SolidLine(1), l2 = SolidLine(2), f1 = Fill(1), f2 = Fill(2), f3 = Fill(3), p1 = Marker(1), p2 = Marker(2);
  CComQIPtr<IMarkerSymbol>(p1)->put_Angle(10);
  CComQIPtr<IMarkerSymbol>(p2)->put_Angle(20);
  c.addLineSymbol(l1);
  // A single symbol is kept as it is; the multi-layer symbol is made only when a second one is
  // added.
  EXPECT_EQ(l1.p, c.m_ipLineSym.p);
  c.addLineSymbol(l2);
  auto lines = LayersOf<IMultiLayerLineSymbol, ILineSymbol>(c.m_ipLineSym);
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(lines[0].IsEqualObject(l2) && lines[1].IsEqualObject(l1));  // new first, old second
  for (auto f : {f1, f2, f3}) c.addPolySymbol(f);
  auto fills = LayersOf<IMultiLayerFillSymbol, IFillSymbol>(c.m_ipPolySym);
  ASSERT_EQ(3u, fills.size());
  EXPECT_TRUE(fills[0].IsEqualObject(f1) && fills[1].IsEqualObject(f2) && fills[2].IsEqualObject(f3));
  c.addPointSymbol(p1);
  c.addPointSymbol(p2);
  // The rotation stays that of the marker added first, even though the second one now lies in
  // front of it.
  EXPECT_EQ(10.0, c.GetRotation());
  auto points = LayersOf<IMultiLayerMarkerSymbol, IMarkerSymbol>(c.m_ipPointSym);
  ASSERT_EQ(2u, points.size());
  EXPECT_TRUE(points[0].IsEqualObject(p2) && points[1].IsEqualObject(p1));

  CCompositeSymbol empty;
  EXPECT_STREQ(L"Error/Unknown/No Match", empty.GetFeatureDescription());
  EXPECT_EQ(0, empty.GetRuleID());
  // A composite without symbols falls back on the palette's shared error symbols, which the
  // identity check confirms.
  EXPECT_TRUE(empty.GetPolySymbol().IsEqualObject(CGSSymbolPalette::getPalette()->getAreaErrorSymbol()));
  EXPECT_TRUE(empty.GetPointSymbol().IsEqualObject(CGSSymbolPalette::getPalette()->getPointErrorSymbol()));
  CCompositeSymbol labelled;
  labelled.addSymbol(factory->GetSymbol(1), -1, 2);
  // With labels but no fill, the text symbol of the label stands in for the area symbol, ahead of
  // the error fill.
  EXPECT_TRUE(labelled.GetPolySymbol().IsEqualObject(factory->GetSymbol(1)->GetSymbol()));
}

TEST_F(Labels, CompositeDrawsByLevelAndGeometry) {
  auto fc = Points();
  LONG nam = Column(fc, L"NAM");
  auto point = MakeFeature(fc, PointAt(50, 50), {{L"NAM", CComVariant(L"Bay")}});
  {
    CCompositeSymbol c;
    c.SetSymbolLevel(5);
    c.addPointSymbol(Marker(9));
    c.addSymbol(factory->GetSymbol(1), -1, nam);
    auto display = MakeDisplay();
    // The composite is at level 5. Drawing level 3 leaves no record, level 5 draws it, and -1
    // draws it whatever its level. Records add up on the display, which is why two points and two
    // texts are expected below.
    c.Draw(display, 3, point);
    EXPECT_TRUE(Records(display).empty());  // another level: not even the labels
    c.Draw(display, 5, point);
    c.Draw(display, -1, point);
    EXPECT_EQ(2u, Ops(Records(display), "point").size());
    EXPECT_EQ(2u, Ops(Records(display), "text").size());
  }
  auto areas = MakeClass(dir.path(), L"areas", veskGeometryPolygon, {{L"NAM", veskFieldTypeString}});
  auto area = MakeFeature(areas, Square(10, 10, 20), {});
  struct Case {
    bool point, fill;
    std::vector<std::string> ops;  // op and symbol size or class, in order
  } cases[] = {
      {true, true, {"polygon:SimpleFillSymbol", "point:9"}},
      {false, true, {"polygon:SimpleFillSymbol"}},
      {true, false, {"point:9"}},                               // the point symbol alone stands for the area
      {false, false, {"polygon:SimpleFillSymbol", "point:8"}},  // error fill and error marker
  };
  for (const Case& k : cases) {
    CCompositeSymbol c;
    if (k.point) c.addPointSymbol(Marker(9));
    if (k.fill) c.addPolySymbol(Fill(0x00FF00));
    auto display = MakeDisplay();
    c.Draw(display, -1, area);
    std::vector<std::string> got;
    for (const auto& r : Records(display)) {
      const std::string op = Str(JsonValue(r, "op"));
      // Only the drawing calls are compared; setSymbol records are left out. A point is noted with
      // its size, which tells the marker added here (9) from the error marker (8).
      if (op == "setSymbol") continue;
      got.push_back(op + ":" + (op == "point" ? JsonValue(r, "symbol.size") : Str(JsonValue(r, "symbol.class"))));
    }
    EXPECT_EQ(k.ops, got) << k.point << k.fill;
    if (k.point && k.fill) {
      // The marker sits at the square's centre: pixel (80, 320) of the 400 x 400 frame.
      const auto pts = Ops(Records(display), "point");
      // The square runs from 10 to 30, so its centre is (20, 20). At 4 pixels per unit, with y
      // counted from the top, that is 20 * 4 = 80 and (100 - 20) * 4 = 320.
      EXPECT_EQ("[80,320]", JsonValue(pts[0], "device.xy"));
    }
  }
  auto lines = MakeClass(dir.path(), L"lines", veskGeometryPolyline, {{L"NAM", veskFieldTypeString}});
  auto line = MakeFeature(lines, Segment(10, 10, 90, 90), {{L"NAM", CComVariant(L"Bay")}});
  // Looked up again, because the index found in the points class does not hold for this one.
  nam = Column(lines, L"NAM");
  CCompositeSymbol onlyLabels;
  onlyLabels.addSymbol(factory->GetSymbol(1), -1, nam);
  auto display = MakeDisplay();
  // Labels do not stand in for a line symbol when a line is drawn: the error line appears beneath
  // them.
  onlyLabels.Draw(display, -1, line);
  auto records = Records(display);
  ASSERT_EQ(1u, Ops(records, "polyline").size());
  EXPECT_EQ("1", JsonValue(Ops(records, "polyline")[0], "symbol.width"));  // the error line
  EXPECT_EQ("\"ABBay\"", JsonValue(Ops(records, "text")[0], "text"));
}

TEST_F(Labels, SymbolsBuiltForFeatures) {
  CGSSymbologyRuleSet* set = CGSRules::Instance()->GetRuleSet(L"pntsym.txt");
  ASSERT_NE(nullptr, set);
  auto fc = Points();
  auto lines = Points(L"lines", veskGeometryPolyline), areas = Points(L"areas", veskGeometryPolygon);
  CGSRenderingProfile profile;
  // Stores a new feature for each call and builds its symbol for product 5, the one the sample
  // rules are written for. Columns not named in values are left unset.
  auto build = [&](std::map<std::wstring, CComVariant> values) {
    return set->buildSymbolForFeature(5, MakeFeature(fc, PointAt(50, 50), values), L"", profile);
  };
  // Line and area rules match line and area features only.
  auto buildOn = [&](IFeatureClass* cls, IGeometry* shape, std::map<std::wstring, CComVariant> values) {
    return set->buildSymbolForFeature(5, MakeFeature(cls, shape, values), L"", profile);
  };
  // A default CComVariant is VT_EMPTY. VT_NULL has to be set by hand to stand for a database null.
  CComVariant null;
  null.vt = VT_NULL;
  // The feature code is matched without regard to case, so both spellings must give the same
  // symbol.
  for (const wchar_t* code : {L"BA040", L"ba040"}) {
    auto s = build({{L"F_CODE", CComVariant(code)}, {L"ORIENT", CComVariant(30.0)}});
    ASSERT_TRUE(s);
    EXPECT_EQ(17, s->GetRuleID());
    EXPECT_EQ(9, s->GetLevel());                          // 2 * 4 + 1, from the first match
    EXPECT_STREQ(L"second", s->GetFeatureDescription());  // 16 is never tried, 20 ends the walk
    auto layers = LayersOf<IMultiLayerMarkerSymbol, IMarkerSymbol>(s->m_ipPointSym);
    ASSERT_EQ(2u, layers.size());
    double angle = 0, size = 0;
    // Layer 1 is the marker added first, since later ones go in front. Its ORIENT of 30 becomes an
    // angle of -30, so the sign is reversed.
    layers[1]->get_Angle(&angle);
    layers[1]->get_Size(&size);
    EXPECT_EQ(-30.0, angle);
    EXPECT_EQ(7.0, size);
    EXPECT_EQ(-30.0, s->GetRotation());
    // The rotation differs from feature to feature while the palette's marker is shared, so it has
    // to go on a copy. Without one, every later user of 0700 would be drawn turned, which the
    // palette check below would show.
    EXPECT_FALSE(layers[1].IsEqualObject(Palette(L"0700")));  // a copy of the rule's marker
  }
  double paletteAngle = -1;
  CComQIPtr<IMarkerSymbol>(Palette(L"0700"))->get_Angle(&paletteAngle);
  EXPECT_EQ(0.0, paletteAngle);
  auto unrotated = build({{L"F_CODE", CComVariant(L"BA040")}, {L"ORIENT", null}});
  // A null orientation counts as no rotation and does not keep the rule from matching.
  EXPECT_EQ(0.0, unrotated->GetRotation());

  auto line = buildOn(lines, Segment(1, 1, 2, 2), {{L"F_CODE", CComVariant(L"BB001")}});
  EXPECT_TRUE(line->m_ipLineSym.IsEqualObject(Palette(L"0100")));

  auto area = buildOn(areas, Square(1, 1, 2), {{L"F_CODE", CComVariant(L"AL015")}});
  auto fills = LayersOf<IMultiLayerFillSymbol, IFillSymbol>(area->m_ipPolySym);
  // The rule's fill comes first. Its line becomes the outline of a hollow fill laid after it, so
  // the border is drawn without covering the fill.
  ASSERT_EQ(2u, fills.size());
  EXPECT_TRUE(fills[0].IsEqualObject(Palette(L"0200")));
  CComQIPtr<ISimpleFillSymbol> hollow(fills[1]);
  veskSimpleFillStyle style{};
  hollow->get_Style(&style);
  EXPECT_EQ(veskSFSHollow, style);
  CComPtr<ILineSymbol> outline;
  hollow->get_Outline(&outline);
  EXPECT_TRUE(outline.IsEqualObject(Palette(L"0101")));
  EXPECT_TRUE(area->m_ipPointSym.IsEqualObject(Palette(L"0700")));  // not copied, not rotated

  auto labelled = build({{L"F_CODE", CComVariant(L"LABEL")}, {L"NAM", CComVariant(L"Bay")}});
  EXPECT_FALSE(labelled->m_ipPointSym);  // a label rule adds labels only
  ASSERT_NE(nullptr, labelled->GetAnnotation());
  EXPECT_EQ(factory->GetSymbol(1), labelled->GetAnnotation()->TextSymbol());
  EXPECT_EQ(nullptr, labelled->GetAnnotation()->Next());  // TXT has no style of its own

  struct Colour {
    const wchar_t* value;
    const wchar_t* symbol;
  } colours[] = {{L"RG", L"0501"},  {L"GW", L"0502"}, {L"W", L"0503"},  {L"Y", L"0500"},
                 {L"UNK", L"0500"}, {L"r", L"0500"},  {L"N/A", nullptr}};
  // RG, GW and W have symbols of their own. Any other value here falls back on 0500, including the
  // lower-case "r", except "N/A", which selects no symbol. Even then a composite is returned, with
  // level 0 and no marker.
  for (const Colour& c : colours) {
    auto s = build({{L"F_CODE", CComVariant(L"AT080")}, {L"COL", CComVariant(c.value)}});
    ASSERT_TRUE(s);
    if (c.symbol) {
      EXPECT_TRUE(s->m_ipPointSym.IsEqualObject(Palette(c.symbol))) << std::wstring(c.value).size();
      EXPECT_EQ(8, s->GetLevel());
    } else {
      EXPECT_FALSE(s->m_ipPointSym);
      EXPECT_EQ(0, s->GetLevel());
    }
    EXPECT_EQ(0, s->GetRuleID());  // rule 41 is of another product
  }
  // A code without rules gives no composite at all, unlike the "N/A" colour above. The same holds
  // for a class without the F_CODE column and for a null feature.
  EXPECT_FALSE(build({{L"F_CODE", CComVariant(L"ZZ999")}}));
  EXPECT_FALSE(build({}));  // an empty code has no rules
  auto bare = MakeClass(dir.path(), L"bare", veskGeometryPoint, {{L"NAM", veskFieldTypeString}});
  EXPECT_FALSE(set->buildSymbolForFeature(5, MakeFeature(bare, PointAt(1, 1), {}), L"", profile));
  EXPECT_FALSE(set->buildSymbolForFeature(5, nullptr, L"", profile));

  // The area symbol drawn: the fill layers, then its point at the centre.
  auto square = MakeFeature(areas, Square(10, 10, 20), {{L"F_CODE", CComVariant(L"AL015")}});
  auto built = set->buildSymbolForFeature(5, square, L"", profile);
  auto display = MakeDisplay();
  built->Draw(display, -1, square);
  const auto records = Records(display);
  // The fill and its outline are layers of one symbol, so the area is drawn with a single polygon
  // record.
  ASSERT_EQ(1u, Ops(records, "polygon").size());
  EXPECT_EQ("\"MultiLayerFillSymbol\"", JsonValue(Ops(records, "polygon")[0], "symbol.class"));
  ASSERT_EQ(1u, Ops(records, "point").size());
  EXPECT_EQ("7", JsonValue(Ops(records, "point")[0], "symbol.size"));
  // Sampled pixel inside the square away from the centre marker: the red fill.
  LONG rgb = 0;
  // Pixel (50, 340) is the map point (12.5, 15), inside the square from 10 to 30. The marker is
  // centred on pixel (80, 320), 30 pixels to the right and 20 up.
  CComQIPtr<IDisplayImage>(display)->GetPixel(50, 340, &rgb);
  EXPECT_EQ(0x0000FF, rgb);
}

}  // namespace
