// The RPF layers' footprint renderer: every data series in code order, each
// outlined in its colour, the grey default for the rest.
#include "oxlayer_test.h"

#include "RpfSeriesRenderer.h"

using namespace oxlayer_test;

namespace {

// The defaults are values the tests never expect: solid instead of hollow, width 0 and colour -1.
// A getter that leaves its output untouched therefore shows up as a failed comparison.
struct Outline {
  veskSimpleFillStyle style = veskSFSSolid;
  double width = 0;
  LONG rgb = -1;
};

Outline OutlineOf(ISymbol* symbol) {
  Outline o;
  ISimpleFillSymbolPtr fill = OXRequire<ISimpleFillSymbol>(symbol);
  fill->get_Style(&o.style);
  ILineSymbolPtr line;
  fill->get_Outline(&line);
  // A fill without an outline returns early with width 0 and colour -1, so the caller's checks
  // fail instead of a null line being used.
  if (!line) return o;
  line->get_Width(&o.width);
  IColorPtr color;
  line->get_Color(&color);
  if (color) color->get_RGB(&o.rgb);
  return o;
}

}  // namespace

TEST(RpfSeriesRenderer, EverySeriesInCodeOrderWithItsColour) {
  RegisterAll();
  IUniqueValueRendererPtr renderer = OXRequire<IUniqueValueRenderer>(MakeRpfSeriesRenderer());
  LONG fields = 0;
  renderer->get_FieldCount(&fields);
  ASSERT_EQ(1, fields);
  CComBSTR field;
  renderer->get_Field(0, &field);
  EXPECT_EQ(L"SERIES", Text(field));

  LONG count = 0;
  renderer->get_ValueCount(&count);
  ASSERT_EQ(79, count);
  std::vector<std::wstring> values;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR value;
    renderer->get_Value(i, &value);
    values.push_back(Text(value));
  }
  // Equal neighbours also count as sorted, so this checks the order but not that the codes are
  // distinct.
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

  // Red in the low byte: ONC yellow, JNC orange.
  struct Case {
    const wchar_t* code;
    const wchar_t* heading;
    LONG rgb;
  };
  // The colours are written blue, green, red from the high byte down: 0x00AAFF is red FF, green
  // AA, blue 00, and 0xA84D00 is red 00, green 4D, blue A8.
  const Case cases[] = {{L"ON", L"Operational Navigation Chart", 0x00FFFF},
                        {L"JN", L"Jet Navigation Chart", 0x00AAFF},
                        {L"HA", L"Harbor and Approach Charts", 0xA84D00}};
  for (const Case& c : cases) {
    CComBSTR heading;
    renderer->get_Heading(CComBSTR(c.code), &heading);
    EXPECT_EQ(c.heading, Text(heading));
    ISymbolPtr symbol;
    ASSERT_EQ(S_OK, renderer->get_Symbol(CComBSTR(c.code), &symbol));
    const Outline o = OutlineOf(symbol);
    EXPECT_EQ(veskSFSHollow, o.style);
    EXPECT_EQ(1.0, o.width);
    EXPECT_EQ(c.rgb, o.rgb) << Narrow(c.code);
  }

  ISymbolPtr fallback;
  renderer->get_DefaultSymbol(&fallback);
  ASSERT_TRUE(fallback);
  const Outline o = OutlineOf(fallback);
  EXPECT_EQ(veskSFSHollow, o.style);
  EXPECT_EQ(2.0, o.width);
  EXPECT_EQ(0x4E4E4E, o.rgb);
  VARIANT_BOOL use = VARIANT_FALSE;
  renderer->get_UseDefaultSymbol(&use);
  EXPECT_EQ(VARIANT_TRUE, use);
  CComBSTR label;
  renderer->get_DefaultLabel(&label);
  EXPECT_EQ(LayerString(LayerLibrary(), 3), Text(label));
  // The comparison above would also hold if both sides were this placeholder, so it is ruled out
  // separately.
  EXPECT_NE(L"(missing)", Text(label));
}
