// The engine's vocabulary and its point reader.
#include <clocale>
#include <cmath>
#include <sstream>

#include "enginetest.h"

namespace {

using enginetest::EngineTest;

// Each row gives the result of all five lookups for one text, so a keyword of one lookup is also
// checked to mean nothing to the other four. "UTM" gives format 3, while "utm" gives 0, the same
// value as "Decimal Degrees". A result of 0 therefore can't tell the first keyword from an unknown
// text.
TEST_F(EngineTest, KeywordsMatchWholeTextWithCaseElseTheFirstValue) {
  struct Case {
    const wchar_t* text;
    int format, distance, azimuth, line, axes;
  };
  const Case cases[] = {
      {L"Decimal Degrees", 0, 0, 0, 0, 0},
      {L"DMS 1 Field", 1, 0, 0, 0, 0},
      {L"DMS 2 Field", 2, 0, 0, 0, 0},
      {L"UTM", 3, 0, 0, 0, 0},
      {L"MGRS", 4, 0, 0, 0, 0},
      {L"utm", 0, 0, 0, 0, 0},
      {L"Decimal degrees", 0, 0, 0, 0, 0},
      {L" MGRS", 0, 0, 0, 0, 0},
      {L"Kilometers", 0, 1, 0, 0, 0},
      {L"Miles", 0, 2, 0, 0, 0},
      {L"Nautical Miles", 0, 3, 0, 0, 0},
      {L"Feet", 0, 4, 0, 0, 0},
      {L"US Survey Feet", 0, 5, 0, 0, 0},
      {L"Mils", 0, 0, 1, 0, 0},
      {L"Rads", 0, 0, 2, 0, 0},
      {L"Grads", 0, 0, 3, 0, 0},
      {L"Great Circle", 0, 0, 0, 1, 0},
      {L"Rhumb Line", 0, 0, 0, 2, 0},
      {L"rhumb line", 0, 0, 0, 0, 0},
      {L"Semi", 0, 0, 0, 0, 1},
      {L"semi", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CString text(c.text);
    EXPECT_EQ(c.format, m_engine.GetCoordinateFormatType(text)) << gpoxtest::Narrow(c.text);
    EXPECT_EQ(c.distance, m_engine.GetDistanceUnitType(text)) << gpoxtest::Narrow(c.text);
    EXPECT_EQ(c.azimuth, m_engine.GetAzimuthUnitType(text)) << gpoxtest::Narrow(c.text);
    EXPECT_EQ(c.line, m_engine.GetLineType(text)) << gpoxtest::Narrow(c.text);
    EXPECT_EQ(c.axes, m_engine.GetAxesFullSemiType(text)) << gpoxtest::Narrow(c.text);
  }
}

TEST_F(EngineTest, UnitFactors) {
  // The index is the enum value, so the order here pins the numbering of the units as well as
  // their factors.
  const double metres[] = {1, 1000, 1609.344, 1852, 0.3048, 0.3048006096012192};
  for (int u = 0; u < 6; ++u) EXPECT_EQ(metres[u], m_engine.GetToMetersConversionFactor(DistanceUnitType(u)));
  // A unit outside the enum's known values, here 9 and below -1, gets the factor 1, which leaves a
  // length or an angle unchanged.
  EXPECT_EQ(1.0, m_engine.GetToMetersConversionFactor(DistanceUnitType(9)));
  const double degrees[] = {1, 0.05625, 57.2957795, 0.9};
  for (int u = 0; u < 4; ++u) EXPECT_EQ(degrees[u], m_engine.GetToDegreesConversionFactor(AzimuthUnitType(u)));
  EXPECT_EQ(1.0, m_engine.GetToDegreesConversionFactor(AzimuthUnitType(-1)));
  // A full circle is 6400 mils: 6400 * 0.05625 = 360. Using the named constant ties it to the
  // factor at index 1 above.
  EXPECT_EQ(360.0, 6400 * m_engine.GetToDegreesConversionFactor(MilsAzimuthType));
}

// ExpandDMS rewrites the string in place. Missing minutes and seconds become zeros, so "45N" turns
// into "450000.00N", and the halves end up parted by one space whether the input had a slash, a
// space or nothing between them. Seconds that already have decimals keep them as written.
TEST_F(EngineTest, ExpandDMSPadsBothHalves) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"453015N0752030W", L"453015.00N 0752030.00W"},
      {L"45N 075W", L"450000.00N 0750000.00W"},
      {L"4530N/07520W", L"453000.00N 0752000.00W"},
      {L"4530S07520E", L"453000.00S 0752000.00E"},
      {L"453015.5N 0752030.25W", L"453015.5N 0752030.25W"},
      {L"1234567890123456789012", L"1234567890123456789012"},  // 22 characters: left alone
  };
  for (const auto& [in, expected] : cases) {
    CString text(in);
    m_engine.ExpandDMS(&text);
    EXPECT_EQ(std::wstring(expected), std::wstring(text.GetString())) << gpoxtest::Narrow(in);
  }
}

// Every notation read from one table, against GeoConvert's reading of the same place.
TEST_F(EngineTest, GetPointReadsEveryNotationAsGeoConvertDoes) {
  OX_REQUIRE_PROGRAM("GeoConvert");
  // f2 stays empty for notations held in one field. oracleInput is the same place in GeoConvert's
  // syntax, where a UTM band letter is replaced by its hemisphere: 18T becomes 18n and 56H becomes
  // 56s.
  struct Case {
    const wchar_t* notation;
    std::string f1, f2, oracleInput;
  };
  const Case cases[] = {
      {L"Decimal Degrees", "45.5", "-75.25", "45.5 -75.25"},
      {L"Decimal Degrees", "-33.8688", "151.2093", "-33.8688 151.2093"},
      {L"DMS 1 Field", "453015N 0752030W", "", "45d30'15\"N 075d20'30\"W"},
      {L"DMS 2 Field", "453015N", "0752030W", "45d30'15\"N 075d20'30\"W"},
      {L"DMS 2 Field", "335207S", "1511233E", "33d52'07\"S 151d12'33\"E"},
      {L"UTM", "18T 480468 5038527", "", "18n 480468 5038527"},
      {L"UTM", "56H 334368 6250948", "", "56s 334368 6250948"},
      {L"MGRS", "18T WL 80468 38526", "", "18TWL8046838526"},
      {L"MGRS", "33UXP0500010000", "", "33UXP0500010000"},
  };
  std::vector<std::string> lines{"id,f1,f2"};
  for (size_t i = 0; i < std::size(cases); ++i)
    lines.push_back(std::to_string(i) + ",\"" + cases[i].f1 + "\",\"" + cases[i].f2 + "\"");
  CComPtr<ITable> table = OpenTable(WriteCsv("points", lines));
  ASSERT_TRUE(table);
  std::vector<CComPtr<IRow>> rows = Rows(table);
  // Rows are matched to cases by position, not by the id column, so the counts must agree before
  // rows[i] is compared with cases[i].
  ASSERT_EQ(std::size(cases), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];
    // The notation sits at index 2 and the field names at 3 and 4. Only the last two indices are
    // passed to GetPoint, which has to find the notation by itself.
    CComPtr<IArray> params = Values({Str(L"t"), Str(L"o"), Str(c.notation), Str(L"f1"), Str(L"f2")});
    CComPtr<IPoint> point;
    ASSERT_EQ(S_OK, m_engine.GetPoint(rows[i], params, 3, 4, &point)) << c.f1;
    ASSERT_TRUE(point);
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    std::istringstream expected(Oracle({"GeoConvert", "-p", "9"}, c.oracleInput));
    double lat = 0, lon = 0;
    // GeoConvert prints latitude first, while a point holds longitude in x and latitude in y, so
    // lat is compared with y and lon with x.
    expected >> lat >> lon;
    // MGRS and UTM name a square of a metre; GeoConvert answers its centre.
    const double tolerance = std::wstring(c.notation) == L"MGRS" || std::wstring(c.notation) == L"UTM" ? 1e-5 : 1e-9;
    // A degree of latitude is about 111 km, so 1e-5 allows roughly a metre and 1e-9 about a tenth
    // of a millimetre.
    EXPECT_NEAR(lat, y, tolerance) << c.f1;
    EXPECT_NEAR(lon, x, tolerance) << c.f1;
  }
}

TEST_F(EngineTest, GetPointBoundsNullsAndMissingFields) {
  // The "abc" keeps lat a text column, so the blank in the third row arrives as text and not as a
  // null, which gives a different error code from the numeric table below.
  CComPtr<ITable> table =
      OpenTable(WriteCsv("edges", {"lat,lon,other", "90,-180,x", "90.0001,0,x", ",5,x", "12.5,200,x", "abc,1,x"}));
  ASSERT_TRUE(table);
  std::vector<CComPtr<IRow>> rows = Rows(table);
  ASSERT_EQ(5u, rows.size());
  CComPtr<IArray> dd = Values({Str(L"t"), Str(L"o"), Str(L"Decimal Degrees"), Str(L"lat"), Str(L"lon")});
  CComPtr<IPoint> point;
  ASSERT_EQ(S_OK, m_engine.GetPoint(rows[0], dd, 3, 4, &point));
  double x = 0, y = 0;
  point->QueryCoords(&x, &y);
  EXPECT_EQ(-180.0, x);
  EXPECT_EQ(90.0, y);
  // Emptying the pointer lets the later EXPECT_FALSE checks show that a failed call handed out no
  // point. Passing the address of a filled CComPtr could also lose the reference it holds.
  point.Release();
  EXPECT_EQ(E_FAIL, m_engine.GetPoint(rows[1], dd, 3, 4, &point));
  EXPECT_FALSE(point);
  // A blank cell is no coordinate: never a point at latitude 0.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, m_engine.GetPoint(rows[2], dd, 3, 4, &point));
  EXPECT_FALSE(point);
  // Latitude 12.5 is in range, so the failure comes from longitude 200, which is rejected and not
  // wrapped to -160.
  EXPECT_EQ(E_FAIL, m_engine.GetPoint(rows[3], dd, 3, 4, &point));
  EXPECT_TRUE(FAILED(m_engine.GetPoint(rows[4], dd, 3, 4, &point)));
  EXPECT_FALSE(point);
  // A missing first field fails; a missing second field reads as longitude 0.
  CComPtr<IArray> noFirst = Values({Str(L"t"), Str(L"o"), Str(L"Decimal Degrees"), Str(L"nope"), Str(L"lon")});
  EXPECT_EQ(E_FAIL, m_engine.GetPoint(rows[0], noFirst, 3, 4, &point));
  CComPtr<IArray> noSecond = Values({Str(L"t"), Str(L"o"), Str(L"Decimal Degrees"), Str(L"lat"), Str(L"nope")});
  ASSERT_EQ(S_OK, m_engine.GetPoint(rows[0], noSecond, 3, 4, &point));
  point->QueryCoords(&x, &y);
  // x still held -180 from the first read, so 0 shows that the call produced a new longitude.
  EXPECT_EQ(0.0, x);
  EXPECT_EQ(90.0, y);
  point.Release();
  // A text the coordinate tool cannot read, and a bad parameter index.
  CComPtr<IArray> mgrs = Values({Str(L"t"), Str(L"o"), Str(L"MGRS"), Str(L"other"), Str(L"lon")});
  EXPECT_EQ(E_FAIL, m_engine.GetPoint(rows[0], mgrs, 3, 4, &point));
  // The array has five entries, so index 9 lies past its end.
  EXPECT_TRUE(FAILED(m_engine.GetPoint(rows[0], dd, 3, 9, &point)));
  // The failures above are reported through the HRESULT alone; GetPoint leaves this counter
  // untouched.
  EXPECT_EQ(0, m_engine.m_NumInvalidCoords);

  // In a column of numbers a blank cell is a database null, in either field.
  CComPtr<ITable> numbers = OpenTable(WriteCsv("numbers", {"lat,lon", "10,20", ",20", "10,"}));
  ASSERT_TRUE(numbers);
  std::vector<CComPtr<IRow>> numberRows = Rows(numbers);
  ASSERT_EQ(3u, numberRows.size());
  // A complete row is read first to show that dd suits this table too, so the next two failures
  // come from the nulls.
  ASSERT_EQ(S_OK, m_engine.GetPoint(numberRows[0], dd, 3, 4, &point));
  point.Release();
  // Row 1 lacks the latitude and row 2 the longitude. A null longitude fails, unlike a missing
  // longitude field, which reads as 0.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(E_FAIL, m_engine.GetPoint(numberRows[i], dd, 3, 4, &point)) << i;
    EXPECT_FALSE(point) << i;
  }
}

// Decimal degrees in text are read the same under a locale with a decimal comma.
TEST_F(EngineTest, DecimalDegreesIgnoreTheUsersLocale) {
  CComPtr<ITable> table = OpenTable(WriteCsv("locale", {"lat,lon", "45.5,-75.25"}));
  ASSERT_TRUE(table);
  std::vector<CComPtr<IRow>> rows = Rows(table);
  ASSERT_EQ(1u, rows.size());
  // The name is copied because a later setlocale call may overwrite the string it returned.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null and changes nothing when the locale isn't installed; the test then
  // still runs in the current one.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  CComPtr<IPoint> point;
  const HRESULT hr = m_engine.GetPoint(
      rows[0], Values({Str(L"t"), Str(L"o"), Str(L"Decimal Degrees"), Str(L"lat"), Str(L"lon")}), 3, 4, &point);
  // The locale is process-wide, so it is restored before any assertion can leave the test early
  // and affect the tests that follow.
  std::setlocale(LC_ALL, before.c_str());
  if (!comma) GTEST_LOG_(INFO) << "no decimal-comma locale here; read in the current one";
  ASSERT_EQ(S_OK, hr);
  double x = 0, y = 0;
  point->QueryCoords(&x, &y);
  // Both values are exact in binary, so plain equality works. A parser expecting a comma would
  // stop at the point and give -75 and 45.
  EXPECT_EQ(-75.25, x);
  EXPECT_EQ(45.5, y);
}

}  // namespace
