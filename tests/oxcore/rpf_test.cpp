// The RPF data-series table and its two lookups.
#include "helpers.h"

#include "RpfDefinitions.h"

#include <set>

using namespace oxcore_test;

namespace {

// Checks the table of RPF data series as a whole, then by sample rows, and then through the
// lookups built on it. One lookup turns a series code into its texts and scale, the other finds
// the code in a frame file's name. Both return S_OK even for an unknown input and give their
// answer in a separate flag, so the tests look at the flag and at what happened to the other
// outputs. The last test covers the map from code to row number, which depends on the order of the
// table.
struct SeriesCase {
  const wchar_t* code;
  const wchar_t* abbr;
  const wchar_t* description;
  const wchar_t* type;
  long scale;
  int red, green, blue;
};

// Rows as the series list gives them, first and last, each colour and both product types.
const SeriesCase c_series[] = {
    {L"GN", L"GNC", L"Global Navigation Chart", L"CADRG", 5000000, 255, 0, 0},
    {L"ON", L"ONC", L"Operational Navigation Chart", L"CADRG", 1000000, 255, 255, 0},
    {L"LF", L"LFC-FR (Day)", L"Low Flying Chart (Day)- Host Nation", L"CADRG", 500000, 0, 197, 255},
    {L"TC", L"TLM 100", L"Topographic Line Map 1:100,0000 scale", L"CADRG", 100000, 168, 0, 0},
    {L"TN", L"TFC (Night)", L"Transit Flying Chart(Night)- Host nation", L"CADRG", 250000, 197, 0, 255},
    {L"CD", L"CG", L"City Graphics", L"CADRG", 16666, 78, 78, 78},
    {L"A4", L"CM", L"Combat Charts, 1:100,000 scale", L"CADRG", 100000, 0, 38, 115},
    {L"I1", L"CIB 10m", L"Imagery, 10 meter resolution", L"CIB", 41000, 102, 153, 205},
    {L"I2", L"CIB 5m", L"Imagery, 5 meter resolution", L"CIB", 20500, 171, 205, 102},
    {L"I4", L"CIB 1m", L"Imagery, 1 meter resolution", L"CIB", 5000, 205, 170, 102},
    {L"I5", L"CIB 0.5m", L"Imagery, .5 (half) meter resolution", L"CIB", 1900, 78, 78, 78},
    {L"MM", L"---", L"(Miscellaneous Maps & Charts)", L"CADRG", 100000, 137, 90, 68},
    {L"OA", L"OPAREA", L"Naval Range Operating Area Chart", L"CADRG", 25000, 130, 130, 130},
    {L"CG", L"CG", L"City Graphics", L"CADRG", 15000, 38, 115, 0},
    {L"TF", L"TFC", L"Transit Flying Chart", L"CADRG", 250000, 197, 0, 255},
};

}  // namespace

TEST(RpfSeries, TheTableHoldsSeventyNineDistinctSeries) {
  // A set drops duplicates, so reaching 79 codes proves that the codes are distinct.
  std::set<std::wstring> codes;
  int cib = 0;
  for (const stRpfInfo& row : arrRpfInfo) {
    ASSERT_EQ(2u, row.m_sSeriesCode.Length());
    codes.insert(Text(row.m_sSeriesCode));
    if (Text(row.m_sRPF) == L"CIB")
      ++cib;
    else
      EXPECT_EQ(L"CADRG", Text(row.m_sRPF));
  }
  EXPECT_EQ(79u, codes.size());
  EXPECT_EQ(6, cib);
  // The order of the rows matters as well, since mapRpfInfos stores row numbers.
  EXPECT_EQ(L"GN", Text(arrRpfInfo[0].m_sSeriesCode));
  EXPECT_EQ(L"TF", Text(arrRpfInfo[78].m_sSeriesCode));
  EXPECT_EQ(L"CG", Text(arrRpfInfo[74].m_sSeriesCode));
}

TEST(RpfSeries, LookupsGiveEachRowsValuesAndColour) {
  for (const SeriesCase& c : c_series) {
    const std::string code = Narrow(c.code);
    // Each code is asked for as written and in lower case, GN and then gn. A digit, as in A4, is
    // the same in both.
    for (const std::wstring& asked : {std::wstring(c.code), std::wstring{wchar_t(towlower(wint_t(c.code[0]))),
                                                                         wchar_t(towlower(wint_t(c.code[1])))}}) {
      // New outputs for each lookup keep a value of the previous one from passing as an answer.
      CComBSTR abbr, description, type;
      long scale = 0;
      VARIANT_BOOL valid = VARIANT_FALSE;
      ASSERT_EQ(S_OK,
                InternalRpfInfo::s_DataSeriesInfo(CComBSTR(asked.c_str()), &abbr, &description, &type, &scale, &valid));
      ASSERT_EQ(VARIANT_TRUE, valid) << code;
      EXPECT_EQ(c.abbr, Text(abbr)) << code;
      EXPECT_EQ(c.description, Text(description)) << code;
      EXPECT_EQ(c.type, Text(type)) << code;
      EXPECT_EQ(c.scale, scale) << code;
    }
    const auto row = std::find_if(std::begin(arrRpfInfo), std::end(arrRpfInfo),
                                  [&](const stRpfInfo& r) { return Text(r.m_sSeriesCode) == c.code; });
    ASSERT_NE(row, std::end(arrRpfInfo));
    // An OLE_COLOR has red in its lowest byte, then green, then blue. The yellow of ON, 255, 255,
    // 0, is 255 + 65280 = 65535.
    EXPECT_EQ(OLE_COLOR(c.red + 256 * c.green + 65536 * c.blue), row->m_Color) << code;
  }
}

TEST(RpfSeries, AnUnknownCodeWritesOnlyTheAnswer) {
  // These starting values must survive every failed lookup below; only the flag may change.
  CComBSTR abbr(L"keep"), description(L"keep"), type(L"keep");
  long scale = 42;
  VARIANT_BOOL valid = VARIANT_TRUE;
  // ONC is an abbreviation in the table, not a code, and O is only half a code, so neither may
  // match.
  for (const wchar_t* code : {L"ZZ", L"", L"ONC", L"O"}) {
    EXPECT_EQ(S_OK, InternalRpfInfo::s_DataSeriesInfo(CComBSTR(code), &abbr.m_str, &description.m_str, &type.m_str,
                                                      &scale, &valid));
    EXPECT_EQ(VARIANT_FALSE, valid) << Narrow(code);
  }
  EXPECT_EQ(S_OK, InternalRpfInfo::s_DataSeriesInfo(nullptr, &abbr.m_str, nullptr, nullptr, &scale, &valid));
  EXPECT_EQ(VARIANT_FALSE, valid);
  EXPECT_EQ(L"keep", Text(abbr));
  EXPECT_EQ(L"keep", Text(type));
  EXPECT_EQ(42, scale);
}

TEST(RpfSeries, FrameNamesCarryTheirSeriesByLength) {
  struct Case {
    const wchar_t* name;
    const wchar_t* series;  // null: not a frame
  };
  // The whole name must have a fitting length: 12, 17 and 18 characters are accepted here, 13 is
  // not. The series is the two characters after the dot, given back in upper case, so .ja2 yields
  // JA. A fitting length is not enough, as ZZ and "--" are no series.
  const Case cases[] = {
      {L"0123456A.ON1", L"ON"},
      {L"0123456a.on1", L"ON"},
      {L"0123456A.I52", L"I5"},
      {L"0123456A.121", nullptr},
      {L"0123456AB.ON1", nullptr},
      {L"0123456789012.TC1", L"TC"},
      {L"01234567890123.ja2", L"JA"},
      {L"01234567890123.ZZ2", nullptr},
      {L"", nullptr},
      {L"ON", nullptr},
      {L"0123456A.CG1", L"CG"},
      {L"0123456A.--1", nullptr},
  };
  for (const Case& c : cases) {
    CComBSTR series;
    // The flag starts out true, so a refusal has to be written and not just left alone.
    VARIANT_BOOL valid = VARIANT_TRUE;
    ASSERT_EQ(S_OK, InternalRpfInfo::s_IsRpfFrameFile(CComBSTR(c.name), &series, &valid));
    EXPECT_EQ(c.series ? VARIANT_TRUE : VARIANT_FALSE, valid) << Narrow(c.name);
    if (c.series) {
      EXPECT_EQ(c.series, Text(series)) << Narrow(c.name);
    } else {
      EXPECT_EQ(nullptr, series.m_str) << Narrow(c.name);
    }
  }
  VARIANT_BOOL valid = VARIANT_TRUE;
  EXPECT_EQ(S_OK, InternalRpfInfo::s_IsRpfFrameFile(nullptr, nullptr, &valid));
  EXPECT_EQ(VARIANT_FALSE, valid);
  EXPECT_EQ(S_OK, InternalRpfInfo::s_IsRpfFrameFile(CComBSTR(L"0123456A.ON1"), nullptr, &valid));
  EXPECT_EQ(VARIANT_TRUE, valid) << "the code is optional";
}

TEST(RpfSeries, TheCodeMapIsFilledOnceInRowOrder) {
  EXPECT_TRUE(InternalRpfInfo::Initialize());
  // A second call also reports success and must leave the 79 entries as they are.
  EXPECT_TRUE(InternalRpfInfo::Initialize());
  ASSERT_EQ(79u, mapRpfInfos.size());
  // The lookup uses at, which throws for a missing code, where the index operator would quietly
  // add a row number of 0.
  for (long i = 0; i < c_rpfSeriesCount; ++i) EXPECT_EQ(i, mapRpfInfos.at(arrRpfInfo[i].m_sSeriesCode));
}
