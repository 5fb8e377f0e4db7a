// Rounding, significant figures, float texts without trailing zeros, float
// comparison, wrapping into a range and pixel line lengths.
#pragma once

#include <atlstr.h>
#include <atltypes.h>

// Half away from zero at num_digits decimals, in single precision.
float Round(const float& number, const int num_digits);
// Half away from zero at nPrecision decimals, in double precision.
double RoundDouble(double doValue, int nPrecision);
// X rounded to SigFigs significant figures; X itself when SigFigs < 1 or X is 0.
float SigFig(float X, int SigFigs);
// n at that many decimals without trailing zeros ("%-g" for a negative count).
CString FloatToText(float n, int nNumberOfDecimalPlaces);
bool FloatsEqual(const float& a, const float& b);
// num wrapped into [0, base) (a negative num keeps its remainder's sign: -360 gives 360).
int CalcBase(const int base, int num);
float CalcBaseFloat(const float base, float num);
int Angle(const int& angle);
float LineLength(const CPoint& point1, const CPoint& point2);
