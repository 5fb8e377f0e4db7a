/*
 * Turns numbers into text and back through variant conversions, reads and fills dialog controls,
 * and splits an angle into digits for minutes, seconds and hundredths. Control text is parsed by
 * from_CString, so unreadable input arrives as 0, while a number that cannot be converted gives
 * empty text.
 */
#include "ConversionUtils.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "FloatUtils.h"

namespace {

CString VariantText(CComVariant value) {
  CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR) return CString();
  return CString(text.bstrVal);
}

// The text padded in front with "0" (twice for minutes and seconds) to two characters.
CString TwoDigits(const CString& text, const wchar_t* pad) {
  // "7" becomes "007" and then "07"; an empty text becomes "00".
  if (text.GetLength() >= 2) return text;
  const CString padded = CString(pad) + text;
  return padded.Right(2);
}

}  // namespace

CString ConvertIntToCString(int i) { return VariantText(CComVariant(i)); }

CString ConvertFloatToCString(double f) { return VariantText(CComVariant(f)); }

void from_CString(CString s, double& d) {
  if (s.IsEmpty()) {
    d = 0;
    return;
  }
  CComVariant text(s.GetString()), number;
  // The user's locale is tried first, then US English (1033) for text it rejects. A result of 0
  // may therefore mean a typed zero, empty text or a failure.
  if (SUCCEEDED(VariantChangeTypeEx(&number, &text, GetUserDefaultLCID(), 0, VT_R8)) ||
      SUCCEEDED(VariantChangeTypeEx(&number, &text, 1033, 0, VT_R8))) {
    d = number.dblVal;
    return;
  }
  d = 0;
}

double GetDialogValue(HWND hw) {
  CString text;
  const int length = GetWindowTextLengthW(hw);
  if (length > 0) {
    // The reported length leaves out the terminator, hence the extra element.
    std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
    GetWindowTextW(hw, buffer.data(), length + 1);
    text = buffer.data();
  }
  double d = 0;
  from_CString(text, d);
  return d;
}

void PopulateFloatField(CWindow* w, int nControlID, double f, int prec, LPCTSTR sNAN) {
  if (w == nullptr) return;
  if (prec < 0) prec = 0;
  if (prec > 15) prec = 15;
  CString text;
  if (std::isnan(f))
    text = sNAN;
  else
    text.Format(L"%.*f", prec, f);
  // Very large values need this cap: 1e300 alone has over 300 digits before the decimal separator.
  if (text.GetLength() > 255) text = text.Left(255);
  SetDlgItemTextW(w->m_hWnd, nControlID, text);
}

void ShowBadWidget(HWND hWnd, bool bSetFocusAlso) {
  if (!IsWindow(hWnd)) return;
  FlashWindow(hWnd, TRUE);
  // Blocks the calling thread for half a second, so the first flash is seen before the second one
  // reverses it.
  Sleep(500);
  FlashWindow(hWnd, TRUE);
  MessageBeep(MB_ICONEXCLAMATION);
  if (bSetFocusAlso) SetFocus(hWnd);
}

// Returns the warning state, to be passed to the next call so that only the first empty field is
// flashed. An empty field leaves *d unchanged.
bool ValidateAndGet(CWindow* w, int ID, double* d, bool warned) {
  HWND item = w ? GetDlgItem(w->m_hWnd, ID) : nullptr;
  CString text;
  const int length = item ? GetWindowTextLengthW(item) : 0;
  if (length > 0) {
    std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
    GetWindowTextW(item, buffer.data(), length + 1);
    text = buffer.data();
  }
  if (text.IsEmpty()) {
    if (!warned) ShowBadWidget(item, true);
    return true;
  }
  if (d) from_CString(text, *d);
  return warned;
}

CString ToDecimalMinutesAndSeconds(double nDegrees, CString& sSecondsFraction) {
  const int minutes = int(nDegrees * 60);
  const double secondsValue = (nDegrees * 60 - minutes) * 60;
  const int seconds = int(secondsValue);
  const double fraction = RoundDouble(secondsValue - seconds, 2);

  const CString minutesText = TwoDigits(ConvertIntToCString(minutes), L"00");
  const CString secondsText = TwoDigits(ConvertIntToCString(seconds), L"00");
  const CString result = (minutesText + secondsText + L"0000").Left(4);

  const CString fractionText = ConvertFloatToCString(fraction) + L"0";
  // Skips the leading digit and the decimal separator; the appended zero turns "0.5" into "50".
  sSecondsFraction = fractionText.Mid(2).Left(2);
  return result;
}

CString ToDecimalSeconds(double nMinutes, CString& sSecondsFraction) {
  if (nMinutes == 0) {
    sSecondsFraction = L"00";
    return L"00";
  }
  // Whole minutes are dropped: 12.255 leaves 15.3 seconds, giving "15" and "30".
  const double secondsValue = (nMinutes - std::trunc(nMinutes)) * 60;
  const int seconds = int(secondsValue);
  const int hundredths = int(Round(float(secondsValue - seconds) * 100.0f, 0));
  CString secondsText = ConvertIntToCString(seconds);
  if (secondsText.GetLength() < 2) secondsText = L"0" + secondsText;
  sSecondsFraction = ConvertIntToCString(hundredths);
  if (sSecondsFraction.GetLength() < 2) sSecondsFraction = L"0" + sSecondsFraction;
  return secondsText;
}
