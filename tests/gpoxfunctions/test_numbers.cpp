// Number and angle text utilities against their worked values, the dialog
// helpers against the runtime's in-memory windows.
#include <ConversionUtils.h>
#include <FloatUtils.h>

#include <cmath>
#include <limits>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;
using gpoxtest::Narrow;

class NumbersTest : public GpoxTest {
 protected:
  // Takes and drops the window calls recorded so far, so that each test counts only its own.
  void SetUp() override { OxTakeWindowCalls(); }
  static std::wstring TextOf(HWND window) {
    // Zeroed so that a failed GetWindowTextW reads as an empty text.
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
  }
};

TEST_F(NumbersTest, NumbersToTextAndBack) {
  EXPECT_EQ(L"0.25", ConvertFloatToCString(0.25).str());
  EXPECT_EQ(L"-17", ConvertIntToCString(-17).str());
  struct Case {
    const wchar_t* text;
    double value;
  } cases[] = {{L"", 0}, {L"abc", 0}, {L"12.5", 12.5}, {L"-3", -3}};
  for (const Case& c : cases) {
    // Starting from 99 shows that empty or non-numeric text sets the value to 0 and does not leave
    // it alone.
    double d = 99;
    from_CString(c.text, d);
    EXPECT_EQ(c.value, d) << Narrow(c.text);
  }
}

TEST_F(NumbersTest, MinutesAndSecondsTexts) {
  struct Case {
    double degrees;
    const wchar_t* text;
    const wchar_t* fraction;
  } cases[] = {
      {0.5, L"3000", L""},
      {0.125, L"0730", L""},
      {0.0078125, L"0028", L"13"},
  };
  for (const Case& c : cases) {
    CString fraction;
    EXPECT_EQ(c.text, ToDecimalMinutesAndSeconds(c.degrees, fraction).str()) << c.degrees;
    EXPECT_EQ(c.fraction, fraction.str()) << c.degrees;
  }
  CString fraction;
  // ToDecimalSeconds takes minutes and returns the seconds of the part after the point: 2.5 gives
  // "30", and 1 + 7.25 / 60 gives "07" with "25" hundredths. Unlike above, a zero fraction is
  // "00".
  EXPECT_EQ(L"00", ToDecimalSeconds(0, fraction).str());
  EXPECT_EQ(L"00", fraction.str());
  EXPECT_EQ(L"30", ToDecimalSeconds(2.5, fraction).str());
  EXPECT_EQ(L"00", fraction.str());
  EXPECT_EQ(L"07", ToDecimalSeconds(1 + 7.25 / 60, fraction).str());
  EXPECT_EQ(L"25", fraction.str());
}

TEST_F(NumbersTest, RoundingAndSignificantFigures) {
  // Halves are rounded away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
  EXPECT_EQ(3.0f, Round(2.5f, 0));
  EXPECT_EQ(-3.0f, Round(-2.5f, 0));
  EXPECT_DOUBLE_EQ(-1.3, RoundDouble(-1.25, 1));
  EXPECT_EQ(0.0, RoundDouble(0, 2));
  EXPECT_DOUBLE_EQ(2.35, RoundDouble(2.345, 2));
  EXPECT_EQ(1200.0f, SigFig(1234.5f, 2));
  EXPECT_FLOAT_EQ(-0.0046f, SigFig(-0.004567f, 2));
  // Zero figures return the number unchanged, and zero itself, which has no leading digit to count
  // from, stays zero.
  EXPECT_EQ(7.77f, SigFig(7.77f, 0));
  EXPECT_EQ(0.0f, SigFig(0.0f, 3));
}

// Stripping must stop at the decimal point: 2.00 becomes "2", but 100 with no places keeps its
// zeros. A negative number of places selects the general notation, as in "1e-07".
TEST_F(NumbersTest, FloatTextsWithoutTrailingZeros) {
  struct Case {
    float n;
    int places;
    const wchar_t* text;
  } cases[] = {
      {1.5f, 3, L"1.5"},   {2.0f, 2, L"2"},     {0.05f, 3, L"0.05"},
      {-0.5f, 1, L"-0.5"}, {100.0f, 0, L"100"}, {1e-7f, -1, L"1e-07"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, FloatToText(c.n, c.places).str()) << c.n << " " << c.places;
}

TEST_F(NumbersTest, ComparisonRangesAndLengths) {
  EXPECT_TRUE(FloatsEqual(1.0f, 1.0f));
  // The neighbouring float already counts as different, so the comparison has no tolerance.
  EXPECT_FALSE(FloatsEqual(1.0f, 1.0000001f));
  struct Case {
    int base, num, wrapped;
  } cases[] = {{360, 725, 5}, {360, -30, 330}, {360, -360, 360}, {360, 0, 0}, {360, 359, 359}};
  for (const Case& c : cases) EXPECT_EQ(c.wrapped, CalcBase(c.base, c.num)) << c.num;
  EXPECT_EQ(0, Angle(360));
  EXPECT_FLOAT_EQ(30.5f, CalcBaseFloat(360.0f, -329.5f));
  EXPECT_FLOAT_EQ(5.25f, CalcBaseFloat(360.0f, 365.25f));
  EXPECT_EQ(5.0f, LineLength(CPoint(0, 0), CPoint(3, 4)));
  // Beyond the 32-bit range of the squared distance the length stays exact.
  EXPECT_FLOAT_EQ(float(std::sqrt(2.0) * 60000.0), LineLength(CPoint(0, 0), CPoint(60000, 60000)));
}

TEST_F(NumbersTest, DialogFieldsAreWrittenAndRead) {
  HWND dialog = OxCreateWindow(nullptr, 0, L"");
  HWND field = OxCreateWindow(dialog, 101, L"");
  ASSERT_TRUE(dialog && field);
  CWindow window(dialog);
  // The number of decimals is held between 0 and 15: 20 becomes 15, and -3 below becomes 0, which
  // rounds 2.75 to "3". NaN shows the replacement text.
  PopulateFloatField(&window, 101, 1.0 / 3.0, 20, L"n/a");
  EXPECT_EQ(L"0.333333333333333", TextOf(field)) << "15 decimals at most";
  PopulateFloatField(&window, 101, 2.75, -3, L"n/a");
  EXPECT_EQ(L"3", TextOf(field)) << "no decimals below 0";
  PopulateFloatField(&window, 101, std::numeric_limits<double>::quiet_NaN(), 2, L"n/a");
  EXPECT_EQ(L"n/a", TextOf(field));
  SetWindowTextW(field, L"42.5");
  EXPECT_EQ(42.5, GetDialogValue(field));
  SetWindowTextW(field, L"");
  EXPECT_EQ(0.0, GetDialogValue(field));
}

TEST_F(NumbersTest, OnePassSignalsOnlyTheFirstEmptyField) {
  HWND dialog = OxCreateWindow(nullptr, 0, L"");
  HWND a = OxCreateWindow(dialog, 1, L"1.5");
  HWND b = OxCreateWindow(dialog, 2, L"");
  HWND c = OxCreateWindow(dialog, 3, L"");
  ASSERT_TRUE(a && b && c);
  CWindow window(dialog);
  // 7 is a value no field contains, so it shows whether the empty second field was written.
  double values[3] = {0, 7, 8};
  bool warned = false;
  warned = ValidateAndGet(&window, 1, &values[0], warned);
  EXPECT_FALSE(warned);
  warned = ValidateAndGet(&window, 2, &values[1], warned);
  // The returned flag is passed into the next call; once it is true, a further empty field stays
  // silent.
  EXPECT_TRUE(warned);
  warned = ValidateAndGet(&window, 3, &values[2], warned);
  EXPECT_TRUE(warned);
  EXPECT_EQ(1.5, values[0]);
  EXPECT_EQ(7, values[1]) << "an empty field leaves its value";
  const std::vector<OxWindowCall> calls = OxTakeWindowCalls();
  // All five calls belong to the second field; a signal for the third one would add its own.
  ASSERT_EQ(5u, calls.size());
  EXPECT_STREQ("FlashWindow", calls[0].function);
  EXPECT_EQ(b, calls[0].window);
  EXPECT_STREQ("Sleep", calls[1].function);
  EXPECT_EQ(500, calls[1].argument);
  EXPECT_STREQ("FlashWindow", calls[2].function);
  EXPECT_STREQ("MessageBeep", calls[3].function);
  EXPECT_EQ(0x30, calls[3].argument);
  EXPECT_STREQ("SetFocus", calls[4].function);
  EXPECT_EQ(b, calls[4].window);
}

TEST_F(NumbersTest, ABadWidgetThatIsNoWindowIsLeftAlone) {
  // The value is not a handle of an existing window, so no flash, beep or focus call may be
  // recorded.
  ShowBadWidget(reinterpret_cast<HWND>(0x1234), true);
  EXPECT_TRUE(OxTakeWindowCalls().empty());
  HWND dialog = OxCreateWindow(nullptr, 0, L"");
  // With false as second argument the sequence is the same but ends at the beep, without SetFocus.
  ShowBadWidget(dialog, false);
  const std::vector<OxWindowCall> calls = OxTakeWindowCalls();
  ASSERT_EQ(4u, calls.size()) << "no focus asked";
  EXPECT_STREQ("MessageBeep", calls[3].function);
}

}  // namespace
