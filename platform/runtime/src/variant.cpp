// VARIANT handling: init, clear, copy, type changes with COM's rules, comparison.
#include <windows.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <algorithm>

#include "datetime.h"
#include "locale.h"
#include "text.h"

namespace oxrt {
// Chooses separators, date order and clock style by primary language. A language without a case of
// its own gets the default row, with a decimal point and month-first dates. The parsers and
// formatters below read locale conventions from the returned NumberFormat.
NumberFormat FormatOf(LCID lcid) {
  LANGID lang = LANGIDFROMLCID(lcid);
  // The default-locale ids and a zero language name no language of their own. They must be
  // replaced by the user's language first, because PRIMARYLANGID gives 0 for them and the switch
  // would then always take its default row.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lang == 0 || lang == LOCALE_USER_DEFAULT ||
      lang == LOCALE_SYSTEM_DEFAULT)
    lang = GetUserDefaultLangID();
  switch (PRIMARYLANGID(lang)) {
    case LANG_GERMAN: return {L',', L'.', NumberFormat::DMY, L'.', false};
    case LANG_FRENCH: return {L',', L' ', NumberFormat::DMY, L'/', false};
    case 0x0a:  // Spanish
    case 0x10:  // Italian
    case 0x16:  // Portuguese
      return {L',', L'.', NumberFormat::DMY, L'/', false};
    case 0x13:  // Dutch
      return {L',', L'.', NumberFormat::DMY, L'-', false};
    case 0x19:  // Russian
    case 0x15:  // Polish
      return {L',', L' ', NumberFormat::DMY, L'.', false};
    case LANG_HEBREW: return {L'.', L',', NumberFormat::DMY, L'/', false};
    case LANG_ARABIC: return {L'.', L',', NumberFormat::DMY, L'/', true};
    case LANG_ENGLISH:
      if (SUBLANGID(lang) == 0x02) return {L'.', L',', NumberFormat::DMY, L'/', false};  // United Kingdom
      return {L'.', L',', NumberFormat::MDY, L'/', true};
    case 0x7f:  // invariant
    default: return {L'.', L',', NumberFormat::MDY, L'/', true};
  }
}
}  // namespace oxrt

namespace {
using oxrt::NumberFormat;
using i128 = __int128;

// ---------------------------------------------------------------------------
// Type classification.
bool IsValidBaseType(VARTYPE t) {
  switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD: return true;
    default: return false;
  }
}

// Gate for every tag before the union is read. VariantClear and VariantCopy follow or free
// pointers chosen by the tag, so a garbage tag has to be refused here before either of them acts
// on it.
bool IsValidVt(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (!IsValidBaseType(base)) return false;
  if (base == VT_VARIANT && !(vt & (VT_BYREF | VT_ARRAY))) return false;  // a plain VT_VARIANT does not exist
  if ((vt & VT_ARRAY) && (base == VT_EMPTY || base == VT_NULL)) return false;
  if (vt == (VT_BYREF | VT_EMPTY) || vt == (VT_BYREF | VT_NULL)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Exact decimal numbers: mant / 10^scale. Integers, currency, decimals and
// parsed texts travel this way so that rounding is done on the exact value.
struct Exact {
  // The value is mant / 10^scale, so mant 12345 with scale 2 is 123.45. A negative scale
  // multiplies instead: mant 2 with scale -4 is 20000, which ToCurrency relies on.
  i128 mant = 0;
  int scale = 0;
};

// Holds for n up to 38, the largest power of ten that fits a signed 128-bit integer. A zero or
// negative n gives 1.
i128 Pow10(int n) {
  i128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Round half to even of mant / 10^scale into an integer.
i128 RoundHalfEven(const Exact& e) {
  if (e.scale <= 0) return e.mant * Pow10(-e.scale);
  i128 d = Pow10(e.scale);
  i128 q = e.mant / d;
  i128 r = e.mant % d;
  i128 ar = r < 0 ? -r : r;
  i128 twice = ar * 2;
  // The doubled remainder is compared with the divisor, so no fraction is ever formed. 25 at scale
  // 1 gives q = 2 and a tie, and stays 2 because 2 is even; 35 gives q = 3 and moves to 4. The
  // step takes its sign from mant, since q may be 0: -7 at scale 1 must become -1.
  if (twice > d || (twice == d && (q % 2 != 0))) q += (e.mant < 0 ? -1 : 1);
  return q;
}

double ExactToDouble(const Exact& e) {
  // Through text, so the result is the correctly rounded double.
  char buf[80];
  i128 m = e.mant < 0 ? -e.mant : e.mant;
  char digits[64];
  int n = 0;
  // Digits come out lowest first and are copied in reverse below. The do loop makes sure that zero
  // still yields one digit.
  do {
    digits[n++] = char('0' + int(m % 10));
    m /= 10;
  } while (m != 0);
  int k = 0;
  if (e.mant < 0) buf[k++] = '-';
  while (n > 0) buf[k++] = digits[--n];
  // Mant -12345 with scale 2 becomes "-12345e-2". Parsing that rounds once, whereas converting
  // mant to double and then dividing could round twice.
  k += std::snprintf(buf + k, sizeof buf - size_t(k), "e%d", -e.scale);
  double d = 0;
  std::from_chars(buf, buf + k, d);
  return d;
}

// A double's shortest faithful decimal (15 significant digits, as COM keeps).
bool DoubleToExact(double d, Exact& e) {
  // Infinity and NaN print as words, which the digit loop below would misread as a mantissa.
  if (!std::isfinite(d)) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  // d.dddddddddddddde[+-]xx
  const char* p = buf;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  i128 mant = 0;
  int frac = 0;
  bool afterPoint = false;
  for (; *p && *p != 'e'; ++p) {
    if (*p == '.') {
      afterPoint = true;
      continue;
    }
    mant = mant * 10 + (*p - '0');
    if (afterPoint) ++frac;
  }
  int exp = std::atoi(p + 1);
  // Joins the places after the point with the printed exponent. 0.1 prints as
  // 1.00000000000000e-01, so mant is 10^14, frac 14 and scale 15; the loop below strips it to mant
  // 1, scale 1. The result is exactly 0.1 and not its binary neighbour.
  int scale = frac - exp;
  while (scale > 0 && mant % 10 == 0) {
    mant /= 10;
    --scale;
  }
  if (scale < 0) {
    if (-scale > 30) return false;
    mant *= Pow10(-scale);
    scale = 0;
  }
  if (scale > 60) {  // far below any integer or currency unit
    mant = 0;
    scale = 0;
  } else if (scale > 36) {
    // keep the digits that can still matter (rounding to 28 places at most)
    while (scale > 36) {
      mant /= 10;
      --scale;
    }
  }
  e.mant = neg ? -mant : mant;
  e.scale = scale;
  return true;
}

// ---------------------------------------------------------------------------
// Text to number, in a locale: blanks around, a sign, digits with group
// separators, a decimal separator, an exponent; "&H" and "&O" prefixes.
struct Parsed {
  // When this is false, only d carries the result. Callers that need every digit test it before
  // they read e.
  bool exact = false;
  Exact e;
  double d = 0;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; }

// Works inward from both ends: blanks, one sign, then either a prefixed whole number or a decimal
// one. The whole text has to be used up, so "12abc" fails. out is written only once the text has
// been accepted.
bool ParseNumber(std::wstring_view s, const NumberFormat& nf, Parsed& out) {
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  while (n > i && IsBlank(s[n - 1])) --n;
  if (i >= n) return false;
  bool neg = false;
  // Only one sign is taken, in front or behind. "5-" is -5, but "-5-" leaves its second sign to
  // the digit loop and is refused.
  if (s[i] == L'+' || s[i] == L'-') {
    neg = s[i] == L'-';
    ++i;
  } else if (s[n - 1] == L'-' || s[n - 1] == L'+') {  // trailing sign
    neg = s[n - 1] == L'-';
    --n;
  }
  if (i >= n) return false;
  if (s[i] == L'&' && i + 1 < n && (s[i + 1] == L'H' || s[i + 1] == L'h' || s[i + 1] == L'O' || s[i + 1] == L'o')) {
    int base = (s[i + 1] == L'H' || s[i + 1] == L'h') ? 16 : 8;
    i += 2;
    if (i >= n) return false;
    uint64_t v = 0;
    // Every remaining character must be a digit of the base, so group separators, points and
    // exponents are refused after a prefix.
    for (; i < n; ++i) {
      wchar_t c = s[i];
      int dv = (c >= L'0' && c <= L'9')   ? c - L'0'
               : (c >= L'a' && c <= L'f') ? c - L'a' + 10
               : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                          : 99;
      if (dv >= base) return false;
      // Tests for lost bits before multiplying: if v already uses the top 4 bits (3 for octal),
      // the next digit would push some of them out of 64 bits.
      if (v > (UINT64_MAX >> (base == 16 ? 4 : 3))) return false;
      v = v * uint64_t(base) + uint64_t(dv);
    }
    // Hex texts are 16- or 32-bit two's complement, as in the host language.
    i128 m = v;
    // The choice goes by value and not by digit count. &H7FFF is 32767, &HFFFF is -1, &H10000 is
    // 65536 and &HFFFFFFFF is -1; anything above 32 bits stays positive.
    if (v <= 0xFFFF && v >= 0x8000)
      m = int16_t(v);
    else if (v > 0xFFFF && v <= 0xFFFFFFFF && v >= 0x80000000)
      m = int32_t(uint32_t(v));
    out.exact = true;
    out.e = {neg ? -m : m, 0};
    out.d = double(out.e.mant);
    return true;
  }
  std::string digits;
  int fracDigits = 0;
  bool sawDigit = false, sawPoint = false;
  // Group separators are skipped once a digit has been seen and until the decimal separator. Their
  // spacing is not checked, so with a comma as separator "1,2,3" reads as 123. Where the group is
  // a space, a no-break space counts too.
  for (; i < n; ++i) {
    wchar_t c = s[i];
    if (c >= L'0' && c <= L'9') {
      sawDigit = true;
      // Leading zeros are left out of digits, so they do not use up the 36-digit limit below, but
      // they still count as places. "0.05" gives digits "5" with fracDigits 2.
      if (!(digits.empty() && c == L'0')) digits += char(c);
      if (sawPoint) ++fracDigits;
      if (sawPoint && digits.empty()) {
        // leading zeros after the point still count as places
      }
    } else if (c == nf.decimal && !sawPoint) {
      sawPoint = true;
    } else if (!sawPoint && sawDigit && (c == nf.group || (nf.group == L' ' && c == 0xA0))) {
      // thousands separator inside the integer part
    } else {
      break;
    }
  }
  if (!sawDigit) return false;
  int exp = 0;
  if (i < n) {
    // D is accepted as an exponent mark beside E. Any other leftover character means the text is
    // not a number.
    if (s[i] != L'e' && s[i] != L'E' && s[i] != L'd' && s[i] != L'D') return false;
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == L'+' || s[i] == L'-')) {
      eneg = s[i] == L'-';
      ++i;
    }
    if (i >= n) return false;
    for (; i < n; ++i) {
      if (s[i] < L'0' || s[i] > L'9') return false;
      // Later digits are ignored once exp is this large, which keeps the int from overflowing on a
      // long run of digits. Such an exponent is far outside the range of a double anyway.
      if (exp < 100000) exp = exp * 10 + (s[i] - L'0');
    }
    if (eneg) exp = -exp;
  }
  if (digits.empty()) digits = "0";
  // "12.5e3" has digits "125", one place and exponent 3, so scale is -2 and the value is 125 *
  // 10^2 = 12500.
  int scale = fracDigits - exp;
  // The double value.
  std::string text = (neg ? "-" : "") + digits + "e" + std::to_string(-scale);
  double d = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  if (res.ec == std::errc::result_out_of_range) d = std::abs(d) < 1 ? 0.0 : (neg ? -HUGE_VAL : HUGE_VAL);
  out.d = d;
  // The exact value, when it fits.
  if (digits.size() <= 36 && scale >= -36 && int(digits.size()) - scale <= 36) {
    i128 m = 0;
    for (char c : digits) m = m * 10 + (c - '0');
    if (scale < 0) {
      m *= Pow10(-scale);
      scale = 0;
    }
    // Trailing zeros after the point are dropped, so "2.50" ends as mant 25, scale 1. This can
    // also bring a long scale back within 36.
    while (scale > 0 && m % 10 == 0 && m != 0) {
      m /= 10;
      --scale;
    }
    if (m == 0) scale = 0;
    if (scale <= 36) {
      out.exact = true;
      out.e = {neg ? -m : m, scale};
    }
  } else if (digits == "0") {
    // A zero whose exponent lies outside the window above, such as "0e99", is still exactly zero.
    out.exact = true;
    out.e = {0, 0};
  }
  return true;
}

// ---------------------------------------------------------------------------
// Number to text.
std::wstring Localize(std::string s, const NumberFormat& nf) {
  std::wstring w;
  for (char c : s) w += (c == '.') ? nf.decimal : wchar_t(c);
  return w;
}

std::wstring FormatDouble(double d, int digits, const NumberFormat& nf) {
  char buf[64];
  // The G format drops trailing zeros and turns to an exponent for large or tiny values. With 15
  // digits, 2.5 prints as "2.5" and 1e20 as "1E+20".
  std::snprintf(buf, sizeof buf, "%.*G", digits, d);
  std::string s = buf;
  if (s == "-0") s = "0";
  return Localize(s, nf);
}

std::wstring FormatExact(const Exact& e, const NumberFormat& nf) {
  i128 m = e.mant < 0 ? -e.mant : e.mant;
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(m % 10)));
    m /= 10;
  } while (m != 0);
  // Pads with zeros until at least one digit stands before the point: mant 5 with scale 2 becomes
  // "005" and prints as 0.05. Zeros at the end of the fraction go, so a currency value held as
  // 15000 at scale 4 prints as 1.5.
  int scale = e.scale;
  std::string s;
  if (scale > 0) {
    while (int(digits.size()) <= scale) digits.insert(digits.begin(), '0');
    std::string intPart = digits.substr(0, digits.size() - size_t(scale));
    std::string frac = digits.substr(digits.size() - size_t(scale));
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s = frac.empty() ? intPart : intPart + "." + frac;
  } else {
    s = digits + std::string(size_t(-scale), '0');
  }
  if (e.mant < 0 && s != "0") s = "-" + s;
  return Localize(s, nf);
}

// ---------------------------------------------------------------------------
// Dates: days since 1899-12-30; the fraction's magnitude is the time of day.
constexpr double kMinDate = -657434.0;         // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;  // 9999-12-31 23:59:59

using oxrt::CivilFromDays;
using oxrt::DaysFromCivil;
constexpr int64_t kEpochOffset = oxrt::kVariantEpochOffset;

// Range checks come first because the casts to unsigned need positive values. The converted date
// is then turned back into parts to catch days the month does not have. out is set only on
// success.
bool DateFromParts(int y, int mo, int d, int h, int mi, int s, double& out) {
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return false;
  int yy;
  unsigned mm, dd;
  int64_t days = DaysFromCivil(y, unsigned(mo), unsigned(d));
  CivilFromDays(days, yy, mm, dd);
  if (int(mm) != mo) return false;  // 31 April and the like
  double day = double(days + kEpochOffset);
  double frac = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // Before day 0 the time is subtracted, because the fraction counts by magnitude. Day -1 at 06:00
  // is -1.25; adding would give -0.75, which reads as 18:00 on day 0.
  out = day >= 0 ? day + frac : day - frac;
  return true;
}

struct DateParts {
  int y, mo, d, h, mi, s, ms;
};
bool PartsFromDate(double date, DateParts& p) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(date >= kMinDate && date <= kMaxDate + 1)) return false;
  double day = std::trunc(date);
  // The sign belongs to the day alone. For -1.25 the day is -1 and the fraction 0.25, which is
  // 21600000 ms or 06:00.
  double frac = std::fabs(date - day);
  // whole milliseconds, rounded
  int64_t ms = int64_t(std::llround(frac * 86400000.0));
  if (ms >= 86400000) {
    ms -= 86400000;
    day += date >= 0 ? 1 : -1;
  }
  unsigned m, d;
  CivilFromDays(int64_t(day) - kEpochOffset, p.y, m, d);
  p.mo = int(m);
  p.d = int(d);
  p.h = int(ms / 3600000);
  p.mi = int(ms / 60000 % 60);
  p.s = int(ms / 1000 % 60);
  p.ms = int(ms % 1000);
  return true;
}

std::wstring FormatDate(double date, const NumberFormat& nf) {
  DateParts p{};
  if (!PartsFromDate(date, p)) return L"";
  // round to whole seconds, as the text shows none
  double secs = std::round((std::fabs(date - std::trunc(date))) * 86400.0);
  p.h = int(secs / 3600) % 24;
  p.mi = int(secs / 60) % 60;
  p.s = int(secs) % 60;
  wchar_t buf[64];
  std::wstring out;
  // Day 0 stands for a bare time, so 0.25 prints only its time. A value of exactly 0 has neither
  // part and falls to the date branch, which keeps the text from being empty.
  bool hasDate = std::trunc(date) != 0;
  bool hasTime = p.h || p.mi || p.s;
  if (hasDate || !hasTime) {
    if (nf.dateOrder == NumberFormat::MDY)
      std::swprintf(buf, 64, L"%d%lc%d%lc%04d", p.mo, nf.dateSep, p.d, nf.dateSep, p.y);
    else if (nf.dateOrder == NumberFormat::DMY)
      std::swprintf(buf, 64, L"%02d%lc%02d%lc%04d", p.d, nf.dateSep, p.mo, nf.dateSep, p.y);
    else
      std::swprintf(buf, 64, L"%04d%lc%02d%lc%02d", p.y, nf.dateSep, p.mo, nf.dateSep, p.d);
    out = buf;
  }
  if (hasTime) {
    if (!out.empty()) out += L' ';
    if (nf.twelveHour) {
      // On a twelve-hour clock both hour 0 and hour 12 are written as 12; 13 becomes 1 PM.
      int h12 = p.h % 12 == 0 ? 12 : p.h % 12;
      std::swprintf(buf, 64, L"%d:%02d:%02d %ls", h12, p.mi, p.s, p.h < 12 ? L"AM" : L"PM");
    } else {
      std::swprintf(buf, 64, L"%02d:%02d:%02d", p.h, p.mi, p.s);
    }
    out += buf;
  }
  return out;
}

// Dates as text: the locale's short date (or ISO year-month-day) and an optional
// time "h:mm[:ss] [AM|PM]"; a time alone is a time on day 0.
bool SplitNumbers(std::wstring_view w, wchar_t sep, std::vector<int>& out) {
  out.clear();
  int v = 0, nd = 0;
  // Runs one step past the end, so the last piece is stored by the same branch that handles a
  // separator.
  for (size_t i = 0; i <= w.size(); ++i) {
    if (i == w.size() || w[i] == sep) {
      // Each piece needs one to four digits. An empty piece, as in "10::30" or "1/2/", makes the
      // whole text fail.
      if (nd == 0 || nd > 4) return false;
      out.push_back(v);
      v = nd = 0;
    } else if (w[i] >= L'0' && w[i] <= L'9') {
      v = v * 10 + (w[i] - L'0');
      ++nd;
    } else {
      return false;
    }
  }
  return true;
}

// Cuts the text into words and sorts each one: a colon makes it a time, otherwise it must be a
// date of three numbers. Date and time may come in either order but only once each, and a word
// that fits neither fails the text. A plain number such as "45000" therefore fails here, and
// ToDate tries it as a number.
bool ParseDate(std::wstring_view s, const NumberFormat& nf, double& out) {
  std::vector<std::wstring> words;
  std::wstring cur;
  for (wchar_t c : s) {
    // A capital T separates words too, so "2024-01-05T10:30" falls into a date and a time.
    if (IsBlank(c) || c == L'T') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  bool haveDate = false, haveTime = false, am = false, pm = false;
  // These defaults are day 0, so a time on its own gives just its fraction: "18:00" becomes 0.75.
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0;
  std::vector<int> nums;
  for (std::wstring w : words) {
    std::wstring low;
    for (wchar_t c : w) low += oxrt::ToLower(c);
    // The marker may be glued to the time, as in "5:30PM", or stand as a word of its own, which is
    // empty after the cut and is skipped.
    if (low.size() >= 2 && (low.ends_with(L"am") || low.ends_with(L"pm"))) {
      (low.ends_with(L"am") ? am : pm) = true;
      w.resize(w.size() - 2);
      if (w.empty()) continue;
    }
    if (w.find(L':') != std::wstring::npos) {
      if (haveTime || !SplitNumbers(w, L':', nums) || nums.size() < 2 || nums.size() > 3) return false;
      h = nums[0];
      mi = nums[1];
      sec = nums.size() == 3 ? nums[2] : 0;
      haveTime = true;
      continue;
    }
    wchar_t sep = 0;
    // The locale's own separator is tried first, then the common ones, so an ISO date is
    // recognised in every locale. The word is split on the one found, and a mix such as "1/2-2024"
    // fails in SplitNumbers.
    for (wchar_t c : {nf.dateSep, L'/', L'-', L'.'})
      if (w.find(c) != std::wstring::npos) {
        sep = c;
        break;
      }
    if (sep == 0 || haveDate || !SplitNumbers(w, sep, nums) || nums.size() != 3) return false;
    int a = nums[0], b = nums[1], c = nums[2];
    // A first number of 100 or more cannot be a day or month, so it has to be the year. Only when
    // this test fails does the locale's order decide: "3/4/2024" is 4 March month-first and 3
    // April day-first.
    if (a >= 100 || (sep == L'-' && w.find(L'-') == 4)) {
      y = a, mo = b, d = c;  // year first (ISO)
    } else if (nf.dateOrder == NumberFormat::MDY) {
      mo = a, d = b, y = c;
    } else {
      d = a, mo = b, y = c;
    }
    // Short years turn at 30: 29 becomes 2029 and 30 becomes 1930.
    if (y < 30)
      y += 2000;
    else if (y < 100)
      y += 1900;
    haveDate = true;
  }
  if (!haveDate && !haveTime) return false;
  if (am || pm) {
    // With a marker the hour must be 1 to 12, so "13:00 PM" is refused. 12 AM becomes hour 0 and
    // 12 PM stays 12.
    if (!haveTime || h < 1 || h > 12) return false;
    if (pm && h != 12) h += 12;
    if (am && h == 12) h = 0;
  }
  return DateFromParts(y, mo, d, h, mi, sec, out);
}

// ---------------------------------------------------------------------------
// Boolean texts.
bool ParseBool(std::wstring_view s, bool& out) {
  // The accepted words are the English ones whatever the locale; case and blanks are ignored.
  std::wstring t;
  for (wchar_t c : s)
    if (!IsBlank(c)) t += oxrt::ToLower(c);
  if (t == L"true" || t == L"#true#") {
    out = true;
    return true;
  }
  if (t == L"false" || t == L"#false#") {
    out = false;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The value of a variant in a neutral form.
struct Value {
  // The kind tells which member is meaningful: e for Exact_, d and isDate for Double_, and text, b
  // or obj for the kinds they match. The defaults count as well. An Empty value keeps b false and
  // text empty, and ToCurrency, ToDecimal and VarCmp rely on that.
  enum Kind { Exact_, Double_, Text, Bool, Empty, Null, Object, Error, Other } kind = Other;
  Exact e;
  double d = 0;
  bool isDate = false;
  // A view into the source BSTR and not a copy, so a Value must not outlive the VARIANT it was
  // made from.
  std::wstring_view text;
  bool textNull = false;
  bool b = false;
  IUnknown* obj = nullptr;
};

// Reads the variant without taking ownership: text is borrowed and objects get no AddRef.
// By-reference and array tags end as Other, so callers have to dereference first, as
// VariantCopyInd does.
Value ValueOf(const VARIANT& v) {
  Value r;
  switch (v.vt) {
    case VT_EMPTY: r.kind = Value::Empty; break;
    case VT_NULL: r.kind = Value::Null; break;
    case VT_I1:
      r.kind = Value::Exact_;
      r.e = {v.cVal, 0};
      break;
    case VT_UI1:
      r.kind = Value::Exact_;
      r.e = {v.bVal, 0};
      break;
    case VT_I2:
      r.kind = Value::Exact_;
      r.e = {v.iVal, 0};
      break;
    case VT_UI2:
      r.kind = Value::Exact_;
      r.e = {v.uiVal, 0};
      break;
    case VT_I4:
      r.kind = Value::Exact_;
      r.e = {v.lVal, 0};
      break;
    case VT_INT:
      r.kind = Value::Exact_;
      r.e = {v.intVal, 0};
      break;
    case VT_UI4:
      r.kind = Value::Exact_;
      r.e = {v.ulVal, 0};
      break;
    case VT_UINT:
      r.kind = Value::Exact_;
      r.e = {v.uintVal, 0};
      break;
    case VT_I8:
      r.kind = Value::Exact_;
      r.e = {v.llVal, 0};
      break;
    case VT_UI8:
      r.kind = Value::Exact_;
      // 128 bits hold the signed and the unsigned 64-bit range alike, so both reach FitInteger and
      // CompareExact with their true value.
      r.e = {v.ullVal, 0};
      break;
    case VT_CY:
      r.kind = Value::Exact_;
      // Currency is stored as an integer count of ten-thousandths, so a raw 12345 is 1.2345.
      r.e = {v.cyVal.int64, 4};
      break;
    case VT_DECIMAL: {
      r.kind = Value::Exact_;
      // The 96-bit magnitude is put together from its high 32 and low 64 bits; the sign is kept
      // apart in the top bit of the sign byte.
      i128 m = (i128(v.decVal.Hi32) << 64) | i128(v.decVal.Lo64);
      r.e = {v.decVal.sign & 0x80 ? -m : m, v.decVal.scale};
      break;
    }
    case VT_R4:
      r.kind = Value::Double_;
      r.d = v.fltVal;
      break;
    case VT_R8:
      r.kind = Value::Double_;
      r.d = v.dblVal;
      break;
    case VT_DATE:
      r.kind = Value::Double_;
      r.d = v.date;
      r.isDate = true;
      break;
    case VT_BOOL:
      r.kind = Value::Bool;
      r.b = v.boolVal != VARIANT_FALSE;
      break;
    case VT_BSTR:
      r.kind = Value::Text;
      r.text = oxrt::View(v.bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      r.kind = Value::Object;
      // punkVal and pdispVal share storage and IDispatch derives from IUnknown, so one read serves
      // both tags.
      r.obj = v.punkVal;
      break;
    case VT_ERROR: r.kind = Value::Error; break;
    default: r.kind = Value::Other; break;
  }
  return r;
}

template <class T>
HRESULT FitInteger(i128 v, T& out) {
  // The range is checked at 128 bits, before the cast could cut anything off. out is left alone on
  // overflow.
  if (v < i128(std::numeric_limits<T>::min()) || v > i128(std::numeric_limits<T>::max())) return DISP_E_OVERFLOW;
  out = T(v);
  return S_OK;
}

// To an integer of type T.
template <class T>
HRESULT ToInteger(const Value& v, const NumberFormat& nf, T& out) {
  switch (v.kind) {
    case Value::Empty: out = 0; return S_OK;
    case Value::Bool:
      // True is -1; unsigned types take its bit pattern, as COM does.
      out = v.b ? T(-1) : T(0);
      return S_OK;
    case Value::Exact_: return FitInteger(RoundHalfEven(v.e), out);
    case Value::Double_: {
      if (!std::isfinite(v.d)) return DISP_E_OVERFLOW;
      // Half to even, whatever the floating-point rounding mode.
      double t = std::trunc(v.d);
      double frac = std::fabs(v.d - t);
      double r = t;
      // Both 2.5 and 1.5 become 2, and -2.5 becomes -2. The remainder test on the truncated value
      // finds the odd case without any conversion to an integer.
      if (frac > 0.5 || (frac == 0.5 && std::fmod(t, 2.0) != 0)) r = t + (v.d > 0 ? 1 : -1);
      if (r < -1.8e38 || r > 1.8e38) return DISP_E_OVERFLOW;
      return FitInteger(i128(r), out);
    }
    case Value::Text: {
      Parsed p;
      if (!ParseNumber(v.text, nf, p)) {
        // Only a text that is no number is tried as a Boolean word, so "True" becomes -1, or 255
        // as VT_UI1.
        bool b;
        if (ParseBool(v.text, b)) {
          out = b ? T(-1) : T(0);
          return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
      }
      // Rounding works on the decimal digits as written. "9007199254740993" keeps its last digit
      // here, while a double would turn it into ...992.
      if (p.exact) return FitInteger(RoundHalfEven(p.e), out);
      // A number too long or too small for the exact form goes round once more as a double. The
      // new Value is not Text, so the call cannot repeat itself.
      Value dv;
      dv.kind = Value::Double_;
      dv.d = p.d;
      return ToInteger(dv, nf, out);
    }
    case Value::Null: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToDouble(const Value& v, const NumberFormat& nf, double& out) {
  switch (v.kind) {
    case Value::Empty: out = 0; return S_OK;
    case Value::Bool: out = v.b ? -1.0 : 0.0; return S_OK;
    case Value::Exact_: out = ExactToDouble(v.e); return S_OK;
    case Value::Double_: out = v.d; return S_OK;
    case Value::Text: {
      Parsed p;
      if (ParseNumber(v.text, nf, p)) {
        if (std::isinf(p.d)) return DISP_E_OVERFLOW;
        out = p.d;
        return S_OK;
      }
      bool b;
      if (ParseBool(v.text, b)) {
        out = b ? -1.0 : 0.0;
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToExact(const Value& v, const NumberFormat& nf, Exact& out) {
  switch (v.kind) {
    case Value::Exact_: out = v.e; return S_OK;
    case Value::Text: {
      Parsed p;
      if (ParseNumber(v.text, nf, p)) {
        if (p.exact) {
          out = p.e;
          return S_OK;
        }
        return DoubleToExact(p.d, out) ? S_OK : DISP_E_OVERFLOW;
      }
      break;
    }
    default: break;
  }
  double d;
  HRESULT hr = ToDouble(v, nf, d);
  if (FAILED(hr)) return hr;
  return DoubleToExact(d, out) ? S_OK : DISP_E_OVERFLOW;
}

// Needs src beside v because ValueOf widens a float to a double, and only the original tag tells
// how many digits are real.
HRESULT ToText(const Value& v, const VARIANT& src, const NumberFormat& nf, USHORT flags, std::wstring& out) {
  switch (v.kind) {
    case Value::Empty: out.clear(); return S_OK;
    case Value::Bool:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        out = v.b ? L"True" : L"False";
      else
        out = v.b ? L"-1" : L"0";
      return S_OK;
    case Value::Exact_: out = FormatExact(v.e, nf); return S_OK;
    case Value::Double_:
      if (v.isDate) {
        if (!(v.d >= kMinDate && v.d <= kMaxDate + 1)) return DISP_E_OVERFLOW;
        out = FormatDate(v.d, nf);
      } else {
        // The float nearest 0.1 shows as 0.100000001490116 at 15 digits; with 7 it prints as 0.1.
        out = FormatDouble(v.d, src.vt == VT_R4 ? 7 : 15, nf);
      }
      return S_OK;
    case Value::Text: out.assign(v.text); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToDate(const Value& v, const NumberFormat& nf, double& out) {
  if (v.kind == Value::Text) {
    // Dates have to be tried before numbers. With German settings the point is the group
    // separator, so ParseNumber would accept "1.2.2024" as 122024.
    if (ParseDate(v.text, nf, out)) return S_OK;
    Parsed p;
    if (!ParseNumber(v.text, nf, p)) return DISP_E_TYPEMISMATCH;
    out = p.d;
  } else {
    HRESULT hr = ToDouble(v, nf, out);
    if (FAILED(hr)) return hr;
  }
  if (!(out >= kMinDate && out < kMaxDate + 1)) return DISP_E_OVERFLOW;
  return S_OK;
}

HRESULT ToBool(const Value& v, const NumberFormat& nf, bool& out) {
  switch (v.kind) {
    case Value::Empty: out = false; return S_OK;
    case Value::Bool: out = v.b; return S_OK;
    case Value::Exact_: out = v.e.mant != 0; return S_OK;
    case Value::Double_: out = v.d != 0; return S_OK;
    case Value::Text: {
      if (ParseBool(v.text, out)) return S_OK;
      Parsed p;
      if (!ParseNumber(v.text, nf, p)) return DISP_E_TYPEMISMATCH;
      // The exact mantissa decides where there is one, so "0.00" is false and "0.01" true.
      out = p.exact ? p.e.mant != 0 : p.d != 0;
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToCurrency(const Value& v, const NumberFormat& nf, CY& out) {
  Exact e;
  HRESULT hr = ToExact(v, nf, e);
  if (FAILED(hr)) return hr;
  if (v.kind == Value::Bool || v.kind == Value::Empty) e = {v.b ? -1 : 0, 0};
  Exact scaled = e;
  // Lowering the scale by 4 multiplies by 10^4 without touching the mantissa. 1.23455 is mant
  // 123455, scale 5; at scale 1 it stands for 12345.5, which rounds to the even 12346 and is
  // stored as 1.2346.
  scaled.scale = e.scale - 4;  // value * 10^4
  i128 m = RoundHalfEven(scaled);
  int64_t r;
  if (FAILED(FitInteger(m, r))) return DISP_E_OVERFLOW;
  out.int64 = r;
  return S_OK;
}

HRESULT ToDecimal(const Value& v, const NumberFormat& nf, DECIMAL& out) {
  Exact e;
  if (v.kind == Value::Bool || v.kind == Value::Empty) {
    e = {v.b ? -1 : 0, 0};
  } else {
    HRESULT hr = ToExact(v, nf, e);
    if (FAILED(hr)) return hr;
  }
  // At most 28 places and 96 bits of mantissa; drop places (rounding) to fit.
  const i128 limit = (i128(1) << 96) - 1;
  while (e.scale > 28 || (e.scale > 0 && (e.mant > limit || e.mant < -limit))) {
    Exact one = {e.mant, 1};
    e.mant = RoundHalfEven(one);
    --e.scale;
  }
  // Reached with no more places to drop, so the whole part itself needs more than 96 bits.
  if (e.mant > limit || e.mant < -limit) return DISP_E_OVERFLOW;
  i128 m = e.mant < 0 ? -e.mant : e.mant;
  out.wReserved = 0;
  out.scale = BYTE(e.scale);
  out.sign = BYTE(e.mant < 0 ? 0x80 : 0);
  out.Hi32 = ULONG(uint64_t(m >> 64));
  out.Lo64 = ULONGLONG(m);
  return S_OK;
}

// Asks a dispatch object for its value property.
HRESULT DispatchValue(IDispatch* disp, VARIANT& out) {
  // Fails before out is initialised. Callers may clear out only after success, and then they own
  // the value in it.
  if (disp == nullptr) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VariantInit(&out);
  HRESULT hr =
      disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(&out);
    // Whatever the object reported, the caller sees a type mismatch, since an object without a
    // readable value cannot be converted.
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT Coerce(VARIANT& dst, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, int depth);

// Converts a source that is neither by-reference nor an array into dst, which must come in
// initialised and empty. Objects are settled first; plain values then go through the To... helper
// that fits the target type.
HRESULT CoerceValue(VARIANT& dst, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
  const NumberFormat nf = oxrt::FormatOf(lcid);
  Value v = ValueOf(src);
  if (v.kind == Value::Null) return (vt == VT_NULL) ? S_OK : DISP_E_TYPEMISMATCH;
  if (v.kind == Value::Object) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (src.punkVal == nullptr) {
        dst.vt = vt;
        dst.punkVal = nullptr;
        return S_OK;
      }
      void* p = nullptr;
      // QueryInterface hands back its own reference, which dst now owns and VariantClear releases
      // later. The source keeps its own.
      HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
      dst.vt = vt;
      dst.punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    // Only a dispatch object can be asked for its value. The depth limit ends a chain of objects
    // whose values are again objects: depth 0 to 4 allows five such requests.
    if (src.vt != VT_DISPATCH || (flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
    VARIANT val;
    HRESULT hr = DispatchValue(src.pdispVal, val);
    if (FAILED(hr)) return hr;
    // dst gets its own copy or conversion, so val has to be cleared afterwards whether or not this
    // succeeds.
    hr = Coerce(dst, val, lcid, flags, vt, depth + 1);
    VariantClear(&val);
    return hr;
  }
  if (v.kind == Value::Error) return vt == VT_ERROR ? (dst = src, S_OK) : DISP_E_TYPEMISMATCH;
  if (v.kind == Value::Other) return DISP_E_TYPEMISMATCH;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_EMPTY: dst.vt = VT_EMPTY; return S_OK;
    case VT_NULL: return v.kind == Value::Empty ? (dst.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    case VT_I1: hr = ToInteger(v, nf, dst.cVal); break;
    case VT_UI1: hr = ToInteger(v, nf, dst.bVal); break;
    case VT_I2: hr = ToInteger(v, nf, dst.iVal); break;
    case VT_UI2: hr = ToInteger(v, nf, dst.uiVal); break;
    case VT_I4: hr = ToInteger(v, nf, dst.lVal); break;
    case VT_INT: hr = ToInteger(v, nf, dst.intVal); break;
    case VT_UI4: hr = ToInteger(v, nf, dst.ulVal); break;
    case VT_UINT: hr = ToInteger(v, nf, dst.uintVal); break;
    case VT_I8: hr = ToInteger(v, nf, dst.llVal); break;
    case VT_UI8: hr = ToInteger(v, nf, dst.ullVal); break;
    case VT_R4: {
      double d;
      hr = ToDouble(v, nf, d);
      // A finite double beyond the float range is an overflow, but an infinity or NaN that was
      // already in the source passes through unchanged.
      if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
        hr = DISP_E_OVERFLOW;
      if (SUCCEEDED(hr)) dst.fltVal = float(d);
      break;
    }
    case VT_R8: hr = ToDouble(v, nf, dst.dblVal); break;
    case VT_DATE: hr = ToDate(v, nf, dst.date); break;
    case VT_CY: hr = ToCurrency(v, nf, dst.cyVal); break;
    case VT_DECIMAL: {
      DECIMAL d;
      hr = ToDecimal(v, nf, d);
      if (SUCCEEDED(hr)) dst.decVal = d;
      break;
    }
    case VT_BOOL: {
      bool b;
      hr = ToBool(v, nf, b);
      if (SUCCEEDED(hr)) dst.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_BSTR: {
      std::wstring t;
      hr = ToText(v, src, nf, flags, t);
      if (SUCCEEDED(hr)) {
        // The length is passed along, so embedded nulls survive and an empty text becomes a real
        // zero-length string instead of a null pointer.
        dst.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
        if (dst.bstrVal == nullptr) hr = E_OUTOFMEMORY;
      }
      break;
    }
    case VT_ERROR: return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
    case VT_DISPATCH: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
  }
  // On failure the tag stays VT_EMPTY, so the caller can clear dst without freeing a half-written
  // value.
  if (SUCCEEDED(hr)) dst.vt = vt;  // after the value: DECIMAL overlays the tag
  return hr;
}

HRESULT Coerce(VARIANT& dst, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
  // A value that already has the wanted type is copied deeply. This is also the only way an array
  // gets through, because the next line refuses every change of type that involves one.
  if (src.vt == vt) return VariantCopy(&dst, &src);
  if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  return CoerceValue(dst, src, lcid, flags, vt, depth);
}

// Byte counts for values that can be copied raw from a reference. Zero marks the types that have
// no plain fixed-size copy here; VariantCopyInd handles strings, objects, decimals, arrays and
// nested variants before it asks.
size_t ByrefSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    default: return 0;
  }
}
}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  // Only the tag and reserved words are set, and nothing is freed. Use this on fresh storage; on a
  // live variant it would lose the string or object held there.
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  // An uninitialised variant usually ends here with an error, but it may hold a valid tag by
  // chance, so VariantInit has to come first.
  if (!IsValidVt(vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant does not own what it points to, so only its tag is reset.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (pvarg->parray) {
        HRESULT hr = SafeArrayDestroy(pvarg->parray);
        // When the array cannot be destroyed the tag stays, and the variant still owns it.
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The source is checked before the destination is cleared, so a bad source tag leaves the
  // destination as it was.
  if (!IsValidVt(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  VARIANT tmp = *pvargSrc;  // value fields and by-reference pointers are shallow
  VARTYPE vt = pvargSrc->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      tmp.parray = nullptr;
      if (pvargSrc->parray) {
        hr = SafeArrayCopy(pvargSrc->parray, &tmp.parray);
        // By now the destination has been cleared, so a failed copy leaves it VT_EMPTY and without
        // its former value.
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      if (pvargSrc->bstrVal) {
        // Copies by byte length, so embedded nulls and an odd byte count survive. A null string
        // stays null and is not turned into an empty one.
        tmp.bstrVal =
            SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
        if (tmp.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (tmp.punkVal) tmp.punkVal->AddRef();
    }
  }
  *pvargDest = tmp;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  // Without a reference there is nothing to follow, and this is an ordinary deep copy.
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!IsValidVt(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (pvargSrc->byref == nullptr) return E_INVALIDARG;
  VARTYPE base = VARTYPE(pvargSrc->vt & ~VT_BYREF);
  VARIANT tmp;
  VariantInit(&tmp);
  tmp.vt = base;
  if (base & VT_ARRAY) {
    tmp.parray = *pvargSrc->pparray;
  } else if (base == VT_VARIANT) {
    const VARIANT* inner = pvargSrc->pvarVal;
    if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;  // no chains of references
    VARIANT copy;
    VariantInit(&copy);
    // The inner variant may itself refer to a plain value, such as VT_BYREF | VT_I4, and this call
    // follows that. As a reference to another variant was refused above, the recursion ends after
    // one level.
    HRESULT hr = VariantCopyInd(&copy, inner);
    if (FAILED(hr)) return hr;
    // The copy is complete before the old destination is released, so a failure up to here leaves
    // the destination untouched. When both pointers are equal, the source is a reference that owns
    // nothing and can simply be overwritten.
    if (pvarDest != pvargSrc) {
      hr = VariantClear(pvarDest);
      if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
      }
    }
    *pvarDest = copy;
    return S_OK;
  } else if (base == VT_BSTR) {
    tmp.bstrVal = *pvargSrc->pbstrVal;
  } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
    tmp.punkVal = *pvargSrc->ppunkVal;
  } else if (base == VT_DECIMAL) {
    tmp.decVal = *pvargSrc->pdecVal;
    // A DECIMAL covers the whole variant including its tag, so the assignment above has
    // overwritten vt and it must be set again.
    tmp.vt = VT_DECIMAL;
  } else {
    size_t n = ByrefSize(base);
    if (n == 0) return DISP_E_BADVARTYPE;
    // The union members share one address, so copying n bytes there fills whichever field the tag
    // selects.
    std::memcpy(&tmp.llVal, pvargSrc->byref, n);
  }
  // tmp borrows the referenced value; copy it deeply.
  VARIANT copy;
  VariantInit(&copy);
  // tmp must never be cleared, because its string, array or object still belongs to the referenced
  // storage. Only copy owns anything.
  HRESULT hr = VariantCopy(&copy, &tmp);
  if (FAILED(hr)) return hr;
  if (pvarDest != pvargSrc) {
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
      VariantClear(&copy);
      return hr;
    }
  }
  *pvarDest = copy;
  return S_OK;
}

// Works in three steps: resolve the source into src, convert it into result, then replace the
// destination. The two may therefore be the same variant, and a failed conversion leaves the old
// destination value in place.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  if (!IsValidVt(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || !(IsValidVt(vt) || vt == VT_EMPTY || vt == VT_NULL)) return DISP_E_BADVARTYPE;
  VARIANT src;
  VariantInit(&src);
  HRESULT hr = VariantCopyInd(&src, pvarSrc);  // also dereferences VT_BYREF
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Coerce(result, src, lcid, wFlags, vt, 0);
  // result holds its own strings and references by now, so the private source copy can go before
  // the outcome is checked.
  VariantClear(&src);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The old value is given up only after the conversion has worked. Should clearing fail, result
  // is released and not leaked.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

namespace {
constexpr ULONG kIgnoreCase = 0x00000001;  // NORM_IGNORECASE

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
HRESULT FromOrder(int c) { return c < 0 ? VARCMP_LT : (c > 0 ? VARCMP_GT : VARCMP_EQ); }

int CompareExact(const Exact& a, const Exact& b) {
  int s = std::max(a.scale, b.scale);
  if (s > 36) return Sign(ExactToDouble(a) < ExactToDouble(b) ? -1 : ExactToDouble(a) > ExactToDouble(b));
  i128 ma = a.mant * Pow10(s - a.scale);
  i128 mb = b.mant * Pow10(s - b.scale);
  return ma < mb ? -1 : (ma > mb ? 1 : 0);
}
}  // namespace

HRESULT VarCmp(const VARIANT* pvarLeft, const VARIANT* pvarRight, LCID lcid, ULONG dwFlags) {
  if (pvarLeft == nullptr || pvarRight == nullptr) return E_INVALIDARG;
  VARIANT l, r;
  VariantInit(&l);
  VariantInit(&r);
  HRESULT hr = VariantCopyInd(&l, pvarLeft);
  if (FAILED(hr)) return hr;
  hr = VariantCopyInd(&r, pvarRight);
  if (FAILED(hr)) {
    // The cleanup object does not exist yet at this point, so the left copy has to be released by
    // hand.
    VariantClear(&l);
    return hr;
  }
  // Releases both copies on every return below. The text views in a and b point into l and r,
  // which therefore have to live until the comparison is done.
  struct Cleanup {
    VARIANT* a;
    VARIANT* b;
    ~Cleanup() {
      VariantClear(a);
      VariantClear(b);
    }
  } cleanup{&l, &r};
  if ((l.vt & VT_ARRAY) || (r.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  // Null is tested before the kinds, so comparing Null with an object gives VARCMP_NULL and not a
  // type mismatch.
  if (l.vt == VT_NULL || r.vt == VT_NULL) return VARCMP_NULL;
  Value a = ValueOf(l), b = ValueOf(r);
  if (a.kind == Value::Object || b.kind == Value::Object || a.kind == Value::Error || b.kind == Value::Error ||
      a.kind == Value::Other || b.kind == Value::Other)
    return DISP_E_TYPEMISMATCH;
  const NumberFormat nf = oxrt::FormatOf(lcid);
  // Two texts (or a text and nothing) compare as texts.
  if ((a.kind == Value::Text || a.kind == Value::Empty) && (b.kind == Value::Text || b.kind == Value::Empty) &&
      !(a.kind == Value::Empty && b.kind == Value::Empty)) {
    // An Empty operand has an empty view here, so it equals "" and sorts before any longer text.
    // Two Empty operands skip this branch and compare as 0 with 0.
    std::wstring sa(a.text), sb(b.text);
    if (dwFlags & kIgnoreCase) return FromOrder(_wcsicmp(sa.c_str(), sb.c_str()));
    return FromOrder(sa.compare(sb));
  }
  // A text against a number: a number is smaller than any text.
  if (a.kind == Value::Text) return VARCMP_GT;
  // Neither text is ever parsed: the text "5" is greater than the number 10.
  if (b.kind == Value::Text) return VARCMP_LT;
  // Reports whether an operand has an exact form. Only floating-point values and dates do not;
  // True counts as -1 and so sorts below False.
  auto exactOf = [](const Value& v, Exact& e) {
    if (v.kind == Value::Exact_)
      e = v.e;
    else if (v.kind == Value::Bool)
      e = {v.b ? -1 : 0, 0};
    else if (v.kind == Value::Empty)
      e = {0, 0};
    else
      return false;
    return true;
  };
  Exact ea, eb;
  // Comparing integers exactly keeps 9007199254740993 and 9007199254740992 apart, which are the
  // same number as doubles.
  if (exactOf(a, ea) && exactOf(b, eb)) return FromOrder(CompareExact(ea, eb));
  double da = 0, db = 0;
  ToDouble(a, nf, da);
  ToDouble(b, nf, db);
  // NaN has no order. Without this test both comparisons below would be false and it would count
  // as equal to everything.
  if (std::isnan(da) || std::isnan(db)) return VARCMP_NULL;
  return FromOrder(da < db ? -1 : (da > db ? 1 : 0));
}
