/*
 * Rounds by scaling, adding half a unit away from zero and cutting off the fraction, turns floats
 * into trimmed texts and wraps numbers into a range. SigFig scales its number below 1 and leaves
 * the rounding to Round, and Angle is CalcBase with base 360. The other functions stand alone, and
 * none keeps state between calls.
 */
#include "FloatUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// One digit more than asked for is kept while 5 is added: 1.25 at one decimal gives 125 + 5 = 130,
// then 13 and 1.3.
float Round(const float& number, const int num_digits) {
  const float p = std::pow(10.0f, float(num_digits + 1));
  float t = p * number;
  t = number >= 0.0f ? t + 5.0f : t - 5.0f;
  float whole = 0.0f;
  std::modf(t / 10.0f, &whole);
  return whole / std::pow(10.0f, float(num_digits));
}

double RoundDouble(double doValue, int nPrecision) {
  const double p = std::pow(10.0, double(nPrecision + 1));
  double t = p * doValue;
  t = doValue >= 0.0 ? t + 5.0 : t - 5.0;
  double whole = 0.0;
  std::modf(t / 10.0, &whole);
  return whole / std::pow(10.0, double(nPrecision));
}

float SigFig(float X, int SigFigs) {
  if (SigFigs < 1 || X == 0.0f) return X;
  const float s = X < 0.0f ? -1.0f : 1.0f;
  const float magnitude = std::fabs(X);
  // b is the power of ten above the magnitude, so the quotient starts right after the decimal
  // point and decimals count as significant figures: 1234 at two figures gives b = 10000, 0.1234,
  // 0.12 and 1200.
  const float b = float(std::pow(10.0, std::floor(std::log10(double(magnitude))) + 1.0));
  return Round(magnitude / b, SigFigs) * s * b;
}

CString FloatToText(float n, int nNumberOfDecimalPlaces) {
  CString text;
  if (nNumberOfDecimalPlaces < 0) {
    text.Format(L"%-g", double(n));
  } else {
    int decimalPoint = 0, sign = 0;
    // fcvt returns bare digits and the point's position: 12.5 at two places is "1250" with the
    // point at 2.
    const std::string digits = fcvt(double(n), nNumberOfDecimalPlaces, &decimalPoint, &sign);
    std::string out = sign ? "-" : "";
    if (decimalPoint <= 0) {
      out += "0.";
      out.append(size_t(-decimalPoint), '0');
      out += digits;
    } else {
      const size_t point = size_t(decimalPoint) < digits.size() ? size_t(decimalPoint) : digits.size();
      out += digits.substr(0, point);
      out += ".";
      out += digits.substr(point);
    }
    text = out.c_str();
  }
  // Zeros are cut only behind a point and without an exponent, so "100" and "1.5e+10" stay whole.
  if (text.Find(L'.') >= 0 && text.Find(L'e') < 0)
    while (text.GetLength() > 1 && text[text.GetLength() - 1] == L'0') text = text.Left(text.GetLength() - 1);
  if (text.GetLength() > 0 && text[text.GetLength() - 1] == L'.') text = text.Left(text.GetLength() - 1);
  return text;
}

bool FloatsEqual(const float& a, const float& b) { return std::fabs(a - b) <= 1e-20f; }

int CalcBase(const int base, int num) {
  if (num >= 0 && num < base) return num;
  // The remainder keeps the sign of num: -450 in base 360 gives -90, then 270. base must not be 0.
  if (num < 0) return base + num % base;
  return num % base;
}

float CalcBaseFloat(const float base, float num) {
  if (num >= 0.0f && num < base) return num;
  if (num < 0.0f) return float(double(base) + std::fmod(double(num), double(base)));
  return float(std::fmod(double(num), double(base)));
}

int Angle(const int& angle) { return CalcBase(360, angle); }

float LineLength(const CPoint& point1, const CPoint& point2) {
  // Kept exact beyond the 32-bit range of the squared distance.
  const int dx = point1.x - point2.x;
  const int dy = point1.y - point2.y;
  const long long sum = static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
  return float(std::sqrt(double(sum)));
}
