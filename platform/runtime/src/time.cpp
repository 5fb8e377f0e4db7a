// System time, local time, tick count and variant-time conversion.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "datetime.h"

namespace {
void Fill(SYSTEMTIME* st, const std::tm& tm, int ms) {
  // std::tm counts years from 1900 and months from 0.
  st->wYear = WORD(tm.tm_year + 1900);
  st->wMonth = WORD(tm.tm_mon + 1);
  st->wDayOfWeek = WORD(tm.tm_wday);
  st->wDay = WORD(tm.tm_mday);
  st->wHour = WORD(tm.tm_hour);
  st->wMinute = WORD(tm.tm_min);
  st->wSecond = WORD(tm.tm_sec);
  st->wMilliseconds = WORD(ms);
}

void Now(SYSTEMTIME* st, bool local) {
  if (st == nullptr) return;
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds come from one clock reading, so they cannot fall on different sides
  // of a second.
  std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  if (local)
    localtime_r(&t, &tm);
  else
    gmtime_r(&t, &tm);
  Fill(st, tm, int(ms % 1000));
}
}  // namespace

void GetSystemTime(SYSTEMTIME* lpSystemTime) { Now(lpSystemTime, false); }
void GetLocalTime(SYSTEMTIME* lpSystemTime) { Now(lpSystemTime, true); }

DWORD GetTickCount() {
  auto t = std::chrono::steady_clock::now().time_since_epoch();
  // The cut to 32 bits wraps after about 49.7 days; the unsigned difference of two counts stays
  // right across one wrap.
  return DWORD(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()));
}

// As in COM, milliseconds are ignored.
INT SystemTimeToVariantTime(SYSTEMTIME* st, DOUBLE* pvtime) {
  if (st == nullptr || pvtime == nullptr) return FALSE;
  if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59)
    return FALSE;
  int y;
  unsigned m, d;
  int64_t days = oxrt::DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // Converting back exposes a day past the month's end: 31 April returns as 1 May, so the months
  // differ.
  oxrt::CivilFromDays(days, y, m, d);
  if (m != st->wMonth) return FALSE;  // a day the month does not have
  double day = double(days + oxrt::kVariantEpochOffset);
  // The time of day points away from zero on negative days: day -2 at 06:00 is -2.25, not -1.75.
  // VariantTimeToSystemTime therefore takes the fraction's absolute value.
  double frac = (st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond) / 86400.0;
  *pvtime = day >= 0 ? day + frac : day - frac;
  return TRUE;
}

// Rounded to the nearest second, as in COM.
INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* st) {
  // The condition is written as a negated range so that NaN, for which each comparison is false,
  // is refused too.
  if (st == nullptr || !(vtime >= -657434.0 && vtime < 2958466.0)) return FALSE;
  double day = std::trunc(vtime);
  int64_t secs = int64_t(std::llround(std::fabs(vtime - day) * 86400.0));
  if (secs >= 86400) {
    secs -= 86400;
    day += vtime >= 0 ? 1 : -1;
  }
  int64_t days = int64_t(day) - oxrt::kVariantEpochOffset;
  int y;
  unsigned m, d;
  oxrt::CivilFromDays(days, y, m, d);
  // Rounding can carry the last second of 9999 into the next year.
  if (y > 9999) return FALSE;
  st->wYear = WORD(y);
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  // Adding 7 keeps the remainder from being negative before 1970: day -1 gives (-1 + 7 + 4) % 7 =
  // 3, a Wednesday, counting from Sunday as 0.
  st->wDayOfWeek = WORD(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = WORD(secs / 3600);
  st->wMinute = WORD(secs / 60 % 60);
  st->wSecond = WORD(secs % 60);
  st->wMilliseconds = 0;
  return TRUE;
}
