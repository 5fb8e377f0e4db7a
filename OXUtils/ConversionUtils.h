// Numbers to text and back in the user's locale, numeric fields of dialogs,
// and minute and second texts of fractions of degrees and minutes.
#pragma once

#include <atlstr.h>
#include <atlwin.h>

CString ConvertIntToCString(int i);
CString ConvertFloatToCString(double f);
// d = the number in s (user's locale, then English United States); 0 when unreadable.
void from_CString(CString s, double& d);

double GetDialogValue(HWND hw);
// Writes f at prec decimals (clamped to 0..15), or sNAN for not-a-number, into item nControlID.
void PopulateFloatField(CWindow* w, int nControlID, double f, int prec, LPCTSTR sNAN);
// Flashes the window twice half a second apart, plays the exclamation and optionally focuses it.
void ShowBadWidget(HWND hWnd, bool bSetFocusAlso);
// Reads item ID into *d; an empty item is signalled unless warned already. Returns the new warned state.
bool ValidateAndGet(CWindow* w, int ID, double* d, bool warned);

// Four characters of minutes and seconds ("0507"); the hundredths in sSecondsFraction.
CString ToDecimalMinutesAndSeconds(double nDegrees, CString& sSecondsFraction);
// The seconds of a fraction of minutes ("30"); the hundredths in sSecondsFraction.
CString ToDecimalSeconds(double nMinutes, CString& sSecondsFraction);
