/*
 * Converts between text and a latitude/longitude pair in five notations: decimal degrees,
 * degrees-minutes-seconds, UTM, MGRS and USNG. Parse and Format pick the notation; angle texts go
 * through Lex, SplitParts, ReadPart and PartAngle on the way in and through Split on the way out,
 * while grid texts use GeographicLib by way of GridReverse and GridForward. Locations read from
 * grid texts are recorded in one process-wide, locked list, so that writing them later gives back
 * the same metre. Bad input is thrown as NotationError, into which GeographicLib's exceptions are
 * turned. CheckTemplate and ApplyTemplate handle user patterns.
 */
#include "CoordinateText.h"

#include <oxrt/utf8.h>

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <mutex>

namespace oxp {
namespace {

using GeographicLib::Constants;
using GeographicLib::GeographicErr;
using GeographicLib::MGRS;
using GeographicLib::PolarStereographic;
using GeographicLib::TransverseMercator;
using GeographicLib::UTMUPS;

std::string Narrow(std::wstring_view w) { return ToUtf8(w); }

// 0xA0 is the no-break space; it separates values like an ordinary blank.
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Locale-independent reading of an unsigned number text ("12", "12.5", ".5", "1E-05").
double ReadNumber(std::wstring_view digits) {
  std::string s = Narrow(digits);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so the end pointer must be checked as
  // well: 12x would otherwise read as 12. A value too large for a double is refused here too.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throw NotationError("'" + s + "' is not a number");
  return v;
}

std::wstring PadLeft(std::wstring s, size_t width, wchar_t fill) {
  if (s.size() < width) s.insert(0, width - s.size(), fill);
  return s;
}

std::wstring Digits(int64_t v, size_t width = 0) { return PadLeft(std::to_wstring(v), width, L'0'); }

int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// ---------------------------------------------------------------------------
// Degrees and degrees-minutes-seconds.

enum class Tok { Num, Hem, Mark, Delim };
// kDeg to kSec index the value array in PartAngle and must rise in this order, since the order
// check there compares them as numbers.
enum Mark { kDeg = 0, kMin = 1, kSec = 2, kColon = 3 };

struct Token {
  Tok kind;
  std::wstring text;  // Num: unsigned digits; Hem: the letter (upper case)
  int sign = 0;       // Num: -1/+1 when written with a sign
  int mark = -1;      // Mark
  int word = 0;       // index of the blank-separated word holding the token
};

// `exponents`: numbers may carry one ("1E-05"), as decimal degrees written by
// number-to-text conversions do; an E followed by a digit or a signed digit
// is then an exponent, not East.
std::vector<Token> Lex(std::wstring_view s, bool exponents) {
  std::vector<Token> out;
  int word = 0;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    wchar_t c = s[i];
    if (IsSpace(c)) {
      gap = true;
      ++i;
      continue;
    }
    if (gap && !out.empty()) ++word;
    gap = false;
    Token t{};
    t.word = word;
    if (c == L',' || c == L'/' || c == L';') {
      t.kind = Tok::Delim;
      ++i;
      gap = true;  // a delimiter also ends the word
    } else if (IsDigit(c) || c == L'.' ||
               ((c == L'-' || c == L'+') && i + 1 < s.size() && (IsDigit(s[i + 1]) || s[i + 1] == L'.'))) {
      t.kind = Tok::Num;
      if (c == L'-' || c == L'+') {
        t.sign = c == L'-' ? -1 : 1;
        ++i;
      }
      size_t b = i;
      bool point = false;
      while (i < s.size() && (IsDigit(s[i]) || (s[i] == L'.' && !point))) {
        if (s[i] == L'.') point = true;
        ++i;
      }
      t.text = std::wstring(s.substr(b, i - b));
      if (t.text == L".") throw NotationError("a decimal point without digits");
      // The loop stops at a second point, so 1.2.3 is refused here instead of being read as 1.2
      // and .3.
      if (i < s.size() && s[i] == L'.') throw NotationError("a number with two decimal points");
      if (exponents && i + 1 < s.size() && (s[i] == L'E' || s[i] == L'e')) {
        // d is where the exponent's first digit must be. In 1E-05 the sign puts it two places past
        // the E and the text becomes one number; in 45E 30 a blank stands there, so the E is left
        // to be read as a hemisphere letter.
        size_t d = (s[i + 1] == L'-' || s[i + 1] == L'+') ? i + 2 : i + 1;
        if (d < s.size() && IsDigit(s[d])) {
          size_t e = d;
          while (e < s.size() && IsDigit(s[e])) ++e;
          t.text += std::wstring(s.substr(i, e - i));
          i = e;
        }
      }
    } else if (wchar_t u = Upper(c); u == L'N' || u == L'S' || u == L'E' || u == L'W') {
      t.kind = Tok::Hem;
      t.text = std::wstring(1, u);
      ++i;
    } else if (c == L'd' || c == L'D' || c == 0xB0 || c == 0xBA) {
      t.kind = Tok::Mark;
      t.mark = kDeg;
      ++i;
    } else if (c == L'\'' && i + 1 < s.size() && s[i + 1] == L'\'') {
      // Two apostrophes mean seconds, so this pair is tested before the single apostrophe that
      // means minutes.
      t.kind = Tok::Mark;
      t.mark = kSec;
      i += 2;
    } else if (c == L'\'' || c == 0x2032 || c == 0x2019) {
      t.kind = Tok::Mark;
      t.mark = kMin;
      ++i;
    } else if (c == L'"' || c == 0x2033 || c == 0x201D) {
      t.kind = Tok::Mark;
      t.mark = kSec;
      ++i;
    } else if (c == L':') {
      t.kind = Tok::Mark;
      t.mark = kColon;
      ++i;
    } else {
      throw NotationError("unexpected character '" + Narrow(std::wstring_view(&s[i], 1)) + "'");
    }
    out.push_back(std::move(t));
  }
  return out;
}

using Span = std::vector<Token>;

Span Slice(const Span& v, size_t b, size_t e) { return Span(v.begin() + long(b), v.begin() + long(e)); }

// Splits a list without delimiters or leading letters into latitude and longitude.
std::vector<Span> SplitWords(const Span& t) {
  // A sign starts the second value.
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i].kind == Tok::Num && t[i].sign != 0) return {Slice(t, 0, i), Slice(t, i, t.size())};
  // Words are numbered from 0, so the last token's number plus one is their count. 453015 0752030
  // has two and is cut at the blank; a single word comes back whole, and ParseAngles then refuses
  // it for lack of a second value.
  int words = t.empty() ? 0 : t.back().word + 1;
  if (words == 2 || words == 1) {
    for (size_t i = 1; i < t.size(); ++i)
      if (t[i].word != t[i - 1].word) return {Slice(t, 0, i), Slice(t, i, t.size())};
    return {t};
  }
  // A second degree mark starts the second value.
  int degs = 0;
  // The mark stands after its number, so the cut goes back to that number: in 45° 30' 75° 20' the
  // second degree mark is token 5 and the cut falls before token 4, the 75.
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == Tok::Mark && t[i].mark == kDeg && ++degs == 2) {
      size_t j = i;
      while (j > 0 && t[j].kind != Tok::Num) --j;
      return {Slice(t, 0, j), Slice(t, j, t.size())};
    }
  bool marks = false;
  for (const Token& k : t) marks |= k.kind == Tok::Mark;
  // Without marks, four words are two pairs and six are two triples, so 45 30 75 20 is cut before
  // 75. Three or five words have no even split and are refused.
  if (!marks && (words == 4 || words == 6)) {
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].word == words / 2) return {Slice(t, 0, i), Slice(t, i, t.size())};
  }
  throw NotationError("cannot tell the latitude from the longitude; separate them with a comma");
}

// The order runs from the plainest sign to the weakest: a separator, then hemisphere letters, then
// the signs, words and marks that SplitWords looks at.
std::vector<Span> SplitParts(const Span& t) {
  size_t delims = 0, at = 0;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == Tok::Delim) ++delims, at = i;
  if (delims > 1) throw NotationError("more than one separator between latitude and longitude");
  if (delims == 1) return {Slice(t, 0, at), Slice(t, at + 1, t.size())};

  std::vector<size_t> hems;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == Tok::Hem) hems.push_back(i);
  if (hems.size() > 2) throw NotationError("more than two hemisphere letters");
  if (hems.empty()) return SplitWords(t);
  if (hems[0] == 0) {  // letters lead: "N45 30 W75 20"
    if (hems.size() == 1) return SplitWords(t);
    return {Slice(t, 0, hems[1]), Slice(t, hems[1], t.size())};
  }
  // Letters follow: "45 30N 75 20W", "453015N0752030W".
  if (hems[0] + 1 == t.size()) {  // one letter, at the very end: it belongs to the second value
    // With the letter left on, 45 30 75 20 W would count five words and find no even cut; without
    // it there are four. The letter then goes back to the second value.
    std::vector<Span> parts = SplitWords(Slice(t, 0, t.size() - 1));
    if (parts.size() == 2) parts[1].push_back(t.back());
    return parts;
  }
  return {Slice(t, 0, hems[0] + 1), Slice(t, hems[0] + 1, t.size())};
}

struct Component {
  std::wstring digits;
  int unit = -1;  // kDeg, kMin, kSec, or -1 when unmarked
};

// One value as written: a sign or a hemisphere letter, if it has one, and its numbers in order.
// sign and hem are 0 when absent.
struct Part {
  int sign = 0;
  wchar_t hem = 0;
  bool colons = false;
  std::vector<Component> comps;
};

Part ReadPart(const Span& t) {
  if (t.empty()) throw NotationError("a latitude or longitude is missing");
  Part p;
  size_t b = 0, e = t.size();
  // b and e close in on the numbers as a leading and a trailing letter are taken off; a letter met
  // between them later is misplaced.
  if (t[0].kind == Tok::Hem) p.hem = t[b++].text[0];
  if (e > b && t[e - 1].kind == Tok::Hem) {
    if (p.hem) throw NotationError("a value with two hemisphere letters");
    p.hem = t[--e].text[0];
  }
  for (size_t i = b; i < e; ++i) {
    const Token& k = t[i];
    if (k.kind == Tok::Hem) throw NotationError("a hemisphere letter inside a value");
    if (k.kind == Tok::Num) {
      if (k.sign != 0) {
        if (!p.comps.empty()) throw NotationError("a sign inside a value");
        p.sign = k.sign;
      }
      p.comps.push_back({k.text, -1});
    } else if (k.kind == Tok::Mark) {
      if (k.mark == kColon) {
        if (p.comps.empty() || i + 1 >= e || t[i + 1].kind != Tok::Num)
          throw NotationError("a colon must stand between two numbers");
        p.colons = true;
      } else {
        // A non-empty comps means a number came before, so t[i - 1] exists. The mark must follow
        // that number at once; two marks in a row are refused.
        if (p.comps.empty() || t[i - 1].kind != Tok::Num)
          throw NotationError("a degree, minute or second mark without a number");
        p.comps.back().unit = k.mark;
      }
    }
  }
  if (p.comps.empty()) throw NotationError("a latitude or longitude without a number");
  if (p.sign != 0 && p.hem) throw NotationError("a value with both a sign and a hemisphere letter");
  return p;
}

// Angle of a part in decimal degrees (unsigned); `lat` selects the degree width
// of compact forms (DDMMSS for latitude, DDDMMSS for longitude).
double PartAngle(const Part& p, bool lat, bool dms) {
  const char* what = lat ? "latitude" : "longitude";
  std::vector<Component> c = p.comps;
  if (!dms) {
    if (c.size() != 1 || (c[0].unit != -1 && c[0].unit != kDeg))
      throw NotationError(std::string("the ") + what + " must be one number of degrees");
    return ReadNumber(c[0].digits);
  }
  if (c.size() > 3) throw NotationError(std::string("the ") + what + " has more than three numbers");
  if (c.size() == 1 && c[0].unit == -1) {
    // Compact form: the count of whole digits tells the layout.
    std::wstring s = c[0].digits;
    // Digits are counted from the right, minutes and seconds taking two each and degrees what is
    // left. Latitude 453015.5 has six whole digits and becomes 45, 30 and 15.5; longitude 7520 has
    // four, more than its three for degrees, and becomes 75 and 20.
    size_t point = s.find(L'.');
    std::wstring whole = s.substr(0, point), frac = point == std::wstring::npos ? L"" : s.substr(point);
    size_t n = whole.size(), dw = lat ? 2 : 3;
    c.clear();
    if (n <= dw) {
      c.push_back({s, kDeg});
    } else if (n <= dw + 2) {
      c.push_back({whole.substr(0, n - 2), kDeg});
      c.push_back({whole.substr(n - 2) + frac, kMin});
    } else if (n <= dw + 4) {
      c.push_back({whole.substr(0, n - 4), kDeg});
      c.push_back({whole.substr(n - 4, 2), kMin});
      c.push_back({whole.substr(n - 2) + frac, kSec});
    } else {
      throw NotationError(std::string("the ") + what + " has too many digits");
    }
  }
  // Units: marked ones as written, unmarked ones follow the previous.
  int next = kDeg;
  double v[3] = {0, 0, 0};
  for (size_t i = 0; i < c.size(); ++i) {
    // next is the lowest unit still allowed, so units can be skipped but not repeated or reversed:
    // 45° 15" leaves the minutes at 0, while a minute mark after a second mark is refused.
    int u = c[i].unit == -1 ? next : c[i].unit;
    if (u < next || u > kSec) throw NotationError(std::string("the ") + what + " has its parts out of order");
    if (i + 1 < c.size() && c[i].digits.find(L'.') != std::wstring::npos)
      throw NotationError(std::string("only the last part of the ") + what + " may have decimals");
    v[u] = ReadNumber(c[i].digits);
    next = u + 1;
  }
  if (v[kMin] >= 60) throw NotationError(std::string("the minutes of the ") + what + " must be below 60");
  if (v[kSec] >= 60) throw NotationError(std::string("the seconds of the ") + what + " must be below 60");
  return v[kDeg] + v[kMin] / 60 + v[kSec] / 3600;
}

LatLon ParseAngles(std::wstring_view text, bool dms) {
  // Exponents are read for decimal degrees only; with degrees, minutes and seconds an E after a
  // number stays a hemisphere letter, as in 0752030E453015N.
  std::vector<Span> parts = SplitParts(Lex(text, !dms));
  if (parts.size() != 2) throw NotationError("a latitude and a longitude are needed");
  Part a = ReadPart(parts[0]), b = ReadPart(parts[1]);
  auto isLat = [](wchar_t h) { return h == L'N' || h == L'S'; };
  // One letter is enough to tell the order. 75W 45 swaps because W marks the first value as a
  // longitude, and 75 45N swaps because N marks the second as a latitude. Without letters the
  // latitude comes first.
  bool swap = false;
  if (a.hem && b.hem) {
    if (isLat(a.hem) == isLat(b.hem)) throw NotationError("both values carry the same kind of hemisphere letter");
    swap = !isLat(a.hem);
  } else if (a.hem) {
    swap = !isLat(a.hem);
  } else if (b.hem) {
    swap = isLat(b.hem);
  }
  const Part& pl = swap ? b : a;
  const Part& pn = swap ? a : b;
  LatLon r;
  r.lat = PartAngle(pl, true, dms) * ((pl.sign < 0 || pl.hem == L'S') ? -1 : 1);
  r.lon = PartAngle(pn, false, dms) * ((pn.sign < 0 || pn.hem == L'W') ? -1 : 1);
  if (!(std::fabs(r.lat) <= 90)) throw NotationError("the latitude lies outside -90..90 degrees");
  if (!(std::fabs(r.lon) <= 180)) throw NotationError("the longitude lies outside -180..180 degrees");
  return r;
}

struct Scaled {
  int64_t deg, min, sec, frac;  // frac: decimals of the last unit
  wchar_t hem;
};

// Rounds |v| once, at the last digit shown, then splits: no "60" seconds.
Scaled Split(double v, bool dms, int decimals, wchar_t pos, wchar_t neg) {
  int64_t p = Pow10(decimals);
  int64_t unit = dms ? 3600 * p : p;
  // The value is scaled to whole units of the last digit before it is split. 75.999999 in seconds
  // without decimals is 273599.9964, rounds to 273600 and splits into 76, 0 and 0. The largest
  // count, 180 degrees with 8 decimals of a second, is 6.48e13 and fits easily.
  int64_t total = std::llround(std::fabs(v) * double(unit));
  Scaled s{};
  // A small negative value that rounds to zero takes the positive letter, so an all-zero value is
  // never written as south or west.
  s.hem = (v < 0 && total != 0) ? neg : pos;
  s.deg = total / unit;
  int64_t rem = total % unit;
  if (dms) {
    s.min = rem / (60 * p);
    rem %= 60 * p;
    s.sec = rem / p;
    s.frac = rem % p;
  } else {
    s.frac = rem;
  }
  return s;
}

// Yields 0 when there are no decimals, so a template's fraction argument is never an empty text.
// Otherwise leading zeros are kept: 5 at three decimals is 005.
std::wstring FracText(int64_t frac, int decimals) { return decimals > 0 ? Digits(frac, size_t(decimals)) : L"0"; }

// Latitude gets two degree digits and longitude three, the widths the compact form in PartAngle
// relies on. 45.5 and -75.25 at two decimals give 45.50N 075.25W, or in degrees, minutes and
// seconds 453000.00N 0751500.00W.
std::wstring FormatAngles(LatLon p, bool dms, int dec) {
  std::wstring out;
  for (int i = 0; i < 2; ++i) {
    bool lat = i == 0;
    Scaled s = Split(lat ? p.lat : p.lon, dms, dec, lat ? L'N' : L'E', lat ? L'S' : L'W');
    if (!lat) out += L' ';
    out += Digits(s.deg, lat ? 2 : 3);
    if (dms) out += Digits(s.min, 2) + Digits(s.sec, 2);
    if (dec > 0) out += L'.' + Digits(s.frac, size_t(dec));
    out += s.hem;
  }
  return out;
}

// ---------------------------------------------------------------------------
// UTM/UPS, MGRS, USNG.

std::string GeoError(const GeographicErr& e) {
  std::string m = e.what();
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

std::string FixedText(double v, int decimals) {
  char buf[64];
  // to_chars writes a point in every locale. The buffer is ample: FormatUTM asks for at most 6
  // decimals of metre values.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Latitude band letter of a grid position (GeographicLib's rule, as MGRS uses it).
std::wstring BandOf(int zone, bool north, double x, double y, double lat) {
  std::string gzd;
  // Precision -1 asks for the grid zone alone, such as 18T or a single polar letter, so the last
  // character is the band.
  MGRS::Forward(zone, north, x, y, lat, -1, gzd);
  return std::wstring(1, wchar_t(gzd.back()));
}

// Grid position of a location in its standard UTM zone or UPS, on `e`.
void GridForward(const Ellipsoid& e, double lat, double lon, int& zone, bool& north, double& x, double& y) {
  if (e.IsWgs84()) {
    UTMUPS::Forward(lat, lon, zone, north, x, y);
    return;
  }
  // UTMUPS works on WGS 1984, so for other ellipsoids the projection is run here and the standard
  // offsets are added by hand. Zone 18, for example, has its central meridian at 6 * 18 - 183 =
  // -75; 500,000 m is added to eastings, and 10,000,000 m to southern northings so that they stay
  // positive.
  zone = UTMUPS::StandardZone(lat, lon);
  north = lat >= 0;
  double gamma, k;
  if (zone == UTMUPS::UPS) {
    PolarStereographic(e.a, e.f, Constants::UPS_k0()).Forward(north, lat, lon, x, y, gamma, k);
    x += 2000000;
    y += 2000000;
  } else {
    TransverseMercator(e.a, e.f, Constants::UTM_k0()).Forward(6.0 * zone - 183, lat, lon, x, y, gamma, k);
    x += 500000;
    if (!north) y += 10000000;
  }
}

// A grid position that came through latitude and longitude lands a few
// nanometres beside the whole metre (or the half of the square's centre) it
// was given as, so that the text, which truncates or rounds at `quantum`,
// would name the neighbouring square. Such a hair is put back.
double SnapToQuantum(double v, double quantum) {
  const double whole = std::round(v / quantum) * quantum;
  // The allowance shrinks with the quantum: at 1 m it is 1e-7 m, so 499999.99999999 becomes
  // 500000; at 1e-6 m it is 1e-9 m.
  return std::fabs(v - whole) < std::min(quantum * 1e-3, 1e-7) ? whole : v;
}

// The locations read last from grid texts. Only those are snapped back to
// their metre: a location given in degrees a hair beside a metre line is
// where it was given, and its text is the square it lies in.
class GridOrigins {
 public:
  // After 64 further reads an entry is overwritten, and its location is then written without
  // snapping.
  void Add(LatLon p, const Ellipsoid& e) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ring[m_next] = {p, e};
    m_next = (m_next + 1) % m_ring.size();
  }
  // A location read from degrees: the same location read earlier from a
  // grid text is now where the degrees put it.
  void Forget(LatLon p) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (Entry& o : m_ring)
      if (o.p.lat == p.lat && o.p.lon == p.lon) o.used = false;
  }
  // The doubles are compared exactly: a location counts when it is passed back unchanged from what
  // the parser returned, with the same ellipsoid.
  bool Has(LatLon p, const Ellipsoid& e) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Entry& o : m_ring)
      if (o.used && o.p.lat == p.lat && o.p.lon == p.lon && o.e.a == e.a && o.e.f == e.f) return true;
    return false;
  }

 private:
  struct Entry {
    LatLon p;
    Ellipsoid e;
    bool used = false;
    Entry() = default;
    Entry(LatLon location, const Ellipsoid& ellipsoid) : p(location), e(ellipsoid), used(true) {}
  };
  // One list serves every coordinate object in the process, whatever thread it lives on, hence the
  // lock.
  std::mutex m_lock;
  std::array<Entry, 64> m_ring;
  size_t m_next = 0;
};

GridOrigins& FromGridText() {
  static GridOrigins origins;
  return origins;
}

// A coordinate of the grid as its text gives it: snapped only for a location
// read from a grid text.
double GridValue(double v, double quantum, bool fromGrid) { return fromGrid ? SnapToQuantum(v, quantum) : v; }

// Location of a grid position on `e`.
void GridReverse(const Ellipsoid& e, int zone, bool north, double x, double y, double& lat, double& lon) {
  // The WGS 1984 reverse also checks that the grid position is in range,
  // which does not depend on the ellipsoid.
  UTMUPS::Reverse(zone, north, x, y, lat, lon);
  if (e.IsWgs84()) return;
  double gamma, k;
  if (zone == UTMUPS::UPS)
    PolarStereographic(e.a, e.f, Constants::UPS_k0()).Reverse(north, x - 2000000, y - 2000000, lat, lon, gamma, k);
  else
    TransverseMercator(e.a, e.f, Constants::UTM_k0())
        .Reverse(6.0 * zone - 183, x - 500000, y - (north ? 0 : 10000000), lat, lon, gamma, k);
}

// Row letters of 100 km squares, in their cycle of 2000 km.
const char kRowLetters[] = "ABCDEFGHJKLMNPQRSTUV";

// Moves the row letter of a UTM MGRS reference (no blanks) by `shift` places
// in the row cycle: the old lettering runs ten rows ahead of the new.
void ShiftRowLetter(std::string& mgrs, int shift) {
  // g counts the zone digits; after them come the band, the column letter and the row letter, so
  // the row is at g + 2: in 18TWL it is the L.
  size_t g = 0;
  while (g < mgrs.size() && mgrs[g] >= '0' && mgrs[g] <= '9') ++g;
  if (g == 0 || g + 2 >= mgrs.size()) return;  // polar, or a grid zone alone
  const char row = char(Upper(wchar_t(mgrs[g + 2])));
  const char* at = row != '\0' ? std::strchr(kRowLetters, row) : nullptr;
  if (!at) return;  // a bad letter: the reader says so
  // The added 20 keeps the sum from going below zero. A is 0, and shifted by -10 it gives 10,
  // which is L.
  mgrs[g + 2] = kRowLetters[(at - kRowLetters + shift + 20) % 20];
}

const char kBands[] = "CDEFGHJKLMNPQRSTUVWX";

LatLon ParseUTM(std::wstring_view text, const Ellipsoid& e) {
  std::wstring s(Trim(text));
  if (s.empty()) throw NotationError("the text is empty");
  // Zone and band, then easting and northing separated by blanks or commas.
  size_t i = 0;
  // -1 means that no zone number was written, which is right for the polar bands; it becomes 0,
  // GeographicLib's number for UPS, once the band has been checked.
  int zone = -1;
  if (IsDigit(s[0])) {
    zone = 0;
    while (i < s.size() && IsDigit(s[i])) {
      zone = zone * 10 + (s[i] - L'0');
      // Checked at each digit, so a long run of digits is refused before the number can overflow.
      if (zone > 60) throw NotationError("the zone must be 1..60");
      ++i;
    }
    if (zone < 1) throw NotationError("the zone must be 1..60");
    while (i < s.size() && IsSpace(s[i])) ++i;
  }
  size_t b = i;
  while (i < s.size() && std::iswalpha(wint_t(s[i])) && s[i] < 0x80) ++i;
  std::wstring letters = s.substr(b, i - b);
  for (wchar_t& c : letters) c = Upper(c);
  bool north;
  wchar_t band = 0;
  if (letters == L"NORTH" || letters == L"SOUTH") {
    north = letters == L"NORTH";
  } else if (letters.size() == 1) {
    band = letters[0];
    bool ups = band == L'A' || band == L'B' || band == L'Y' || band == L'Z';
    if (ups != (zone < 0)) {
      throw NotationError(ups ? "bands A, B, Y and Z are polar (UPS) and take no zone number"
                              : "a UTM band letter needs a zone number");
    }
    if (!ups && !std::strchr(kBands, char(band)))
      throw NotationError("the band letter must be one of C..X without I and O");
    // In UTM the bands from N on are north of the equator; among the polar letters Y and Z are.
    north = ups ? band >= L'Y' : band >= L'N';
  } else {
    throw NotationError(letters.empty() ? "the band letter is missing" : "the band letter is not valid");
  }
  if (zone < 0 && band == 0) throw NotationError("a hemisphere word needs a zone number");
  if (zone < 0) zone = 0;
  // Easting and northing, each optionally followed by "m", "mE" or "mN".
  double en[2];
  for (double& v : en) {
    while (i < s.size() && (IsSpace(s[i]) || s[i] == L',')) ++i;
    size_t nb = i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == L'.')) ++i;
    if (nb == i) throw NotationError("easting and northing are needed after the zone");
    v = ReadNumber(std::wstring_view(s).substr(nb, i - nb));
    // The unit must touch its number. After it nothing but a blank, a comma or the end may follow,
    // so 500000m4500000 is refused.
    if (i < s.size() && (s[i] == L'm' || s[i] == L'M')) {
      ++i;
      if (i < s.size() && (Upper(s[i]) == L'E' || Upper(s[i]) == L'N')) ++i;
    }
    if (i < s.size() && !IsSpace(s[i]) && s[i] != L',') throw NotationError("unexpected text after a number");
  }
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i != s.size()) throw NotationError("unexpected text after the northing");
  LatLon r;
  try {
    GridReverse(e, zone, north, en[0], en[1], r.lat, r.lon);
  } catch (const GeographicErr& err) {
    throw NotationError(GeoError(err));
  }
  FromGridText().Add(r, e);
  const double slack = 0.5;  // a band letter may be off by rounding near a band edge
  if (zone == 0) {
    // An easting of 2,000,000 m lies on the meridian that parts the two bands.
    const bool west = en[0] < 2000000;
    const bool east = en[0] > 2000000;
    if (band != 0 && ((band == L'A' || band == L'Y') ? east : west))
      throw NotationError("the easting lies on the other side of the prime meridian than band " + Narrow({&band, 1}));
    // Half a degree of slack makes this 83.5 and further north, or -79.5 and further south.
    if (north ? r.lat < 84 - slack : r.lat > -80 + slack)
      throw NotationError("the point lies outside the polar (UPS) area");
  } else if (band) {
    // Bands are 8 degrees high from -80 on, except X, which reaches 84. T is number 15 in the
    // table, counted from 0, so it covers 40 to 48, and with the slack 39.5 to 48.5 is accepted.
    double lo = -80 + 8 * double(std::strchr(kBands, char(band)) - kBands), hi = band == L'X' ? 84 : lo + 8;
    if (r.lat < lo - slack || r.lat > hi + slack)
      throw NotationError("the northing does not lie in band " + Narrow({&band, 1}));
  }
  return r;
}

LatLon ParseMGRS(std::wstring_view text, const Ellipsoid& e) {
  std::wstring_view t = Trim(text);
  if (t.empty()) throw NotationError("the text is empty");
  std::string s;
  size_t lastLetter = std::wstring_view::npos;
  for (size_t i = 0; i < t.size(); ++i) {
    wchar_t c = t[i];
    if (c >= 0x80) throw NotationError("unexpected character in an MGRS reference");
    if (IsSpace(c)) continue;
    if (!IsDigit(c)) lastLetter = i;
    s += char(c);
  }
  // "18T WL 1234 5678" writes easting and northing apart: they must match.
  if (lastLetter != std::wstring_view::npos) {
    // groups holds the length of each run of digits after the last letter. One run is left for
    // MGRS::Reverse to halve; two must be equally long, since removing the blank from 123 45678
    // would move a digit from one coordinate to the other.
    std::vector<size_t> groups;
    bool in = false;
    for (size_t i = lastLetter + 1; i < t.size(); ++i) {
      if (IsSpace(t[i])) {
        in = false;
      } else {
        if (!in) groups.push_back(0);
        in = true;
        ++groups.back();
      }
    }
    if (groups.size() > 2) throw NotationError("too many groups of digits");
    if (groups.size() == 2 && groups[0] != groups[1])
      throw NotationError("easting and northing have different numbers of digits");
  }
  int zone, prec;
  bool north;
  double x, y;
  // The text is put into the lettering GeographicLib knows before it is read; FormatMGRS makes the
  // opposite shift after writing.
  if (e.OldLettering()) ShiftRowLetter(s, -10);
  try {
    // The last argument asks for the centre of the square instead of its south-west corner.
    MGRS::Reverse(s, zone, north, x, y, prec, true);
  } catch (const GeographicErr& err) {
    throw NotationError(GeoError(err));
  }
  if (prec < 0) throw NotationError("a grid zone alone names no location; the 100 km square is missing");
  LatLon r;
  try {
    GridReverse(e, zone, north, x, y, r.lat, r.lon);
  } catch (const GeographicErr& err) {
    throw NotationError(GeoError(err));
  }
  FromGridText().Add(r, e);
  return r;
}

std::wstring FormatMGRS(LatLon p, int digits, bool usng, const Ellipsoid& e) {
  int zone;
  bool north;
  double x, y;
  std::string m;
  try {
    GridForward(e, p.lat, p.lon, zone, north, x, y);
    // digits counts the figures of each coordinate: 5 give 1 m squares, 0 the bare 100 km square.
    const double quantum = std::pow(10.0, 5 - digits);
    const bool fromGrid = FromGridText().Has(p, e);
    MGRS::Forward(zone, north, GridValue(x, quantum, fromGrid), GridValue(y, quantum, fromGrid), p.lat, digits, m);
  } catch (const GeographicErr& err) {
    throw NotationError(GeoError(err));
  }
  if (e.OldLettering()) ShiftRowLetter(m, 10);
  std::wstring w = FromUtf8(m);
  if (!usng) return w;
  // Grid zone, square, easting, northing, apart.
  size_t g = 0;
  while (g < w.size() && IsDigit(w[g])) ++g;
  ++g;  // band or polar letter
  // 18TWL1234567890 becomes 18T WL 12345 67890. A polar reference has no zone digits, so g is 1
  // there and the first group is one letter.
  std::wstring out = w.substr(0, g) + L' ' + w.substr(g, 2);
  std::wstring rest = w.substr(g + 2);
  if (!rest.empty()) out += L' ' + rest.substr(0, rest.size() / 2) + L' ' + rest.substr(rest.size() / 2);
  return out;
}

std::wstring FormatUTM(LatLon p, int decimals, const Ellipsoid& e) {
  GridPosition g = ToGrid(p, e);
  // Polar positions have zone 0, which is not written; the text starts with the band letter, as
  // ParseUTM expects.
  std::wstring z = g.zone > 0 ? std::to_wstring(g.zone) : L"";
  // Rounded, so a half of the last digit is where a hair would tip it.
  const double half = std::pow(10.0, -decimals) / 2;
  const bool fromGrid = FromGridText().Has(p, e);
  return z + g.band + L' ' + FromUtf8(FixedText(GridValue(g.easting, half, fromGrid), decimals)) + L' ' +
         FromUtf8(FixedText(GridValue(g.northing, half, fromGrid), decimals));
}

void CheckPrecision(Notation n, int precision) {
  if (precision < 0 || precision > MaxPrecision(n))
    throw NotationError("the precision must be 0.." + std::to_string(MaxPrecision(n)));
}

}  // namespace

// GRS 1980 has the same a but 1/f = 298.257222101, which is 1.46e-6 away, so it is not taken for
// WGS 1984 and goes through the general projections.
bool Ellipsoid::IsWgs84() const { return std::fabs(a - 6378137) < 1e-3 && std::fabs(1 / f - 298.257223563) < 1e-6; }

bool Ellipsoid::OldLettering() const {
  // Clarke 1866; Clarke 1880 (RGS, IGN, Arc); Bessel 1841 and its Namibian form.
  struct Known {
    double a, aSlack, invf, invfSlack;
  };
  static const Known kOld[] = {{6378206.4, 0.1, 294.9786982, 1e-3},
                               {6378249.17, 0.06, 293.4657, 2e-3},
                               {6377397.155, 0.1, 299.1528128, 1e-3},
                               {6377483.865, 0.1, 299.1528128, 1e-3}};
  if (!(f > 0)) return false;
  for (const Known& k : kOld)
    if (std::fabs(a - k.a) <= k.aSlack && std::fabs(1 / f - k.invf) <= k.invfSlack) return true;
  return false;
}

const wchar_t* NotationName(Notation n) {
  switch (n) {
    case Notation::DD: return L"DD";
    case Notation::DMS: return L"DMS";
    case Notation::UTM: return L"UTM";
    case Notation::MGRS: return L"MGRS";
    case Notation::USNG: return L"USNG";
  }
  return L"";
}

// The number means decimals of a degree for DD, of a second for DMS and of a metre for UTM, but
// figures per coordinate for MGRS and USNG, where 5 names 1 m squares.
int DefaultPrecision(Notation n) {
  switch (n) {
    case Notation::DD: return 6;
    case Notation::DMS: return 2;
    case Notation::UTM: return 0;
    default: return 5;
  }
}

// UTM with 6 decimals and MGRS with 11 figures both reach 1e-6 m. The limits also keep the integer
// counts in Split and the buffer in FixedText within bounds.
int MaxPrecision(Notation n) {
  switch (n) {
    case Notation::DD: return 10;
    case Notation::DMS: return 8;
    case Notation::UTM: return 6;
    default: return 11;
  }
}

// The limits themselves are inside, and NaN fails both comparisons, so it is refused.
bool InRange(LatLon p) { return std::fabs(p.lat) <= 90 && std::fabs(p.lon) <= 180; }

LatLon Parse(Notation n, std::wstring_view text, const Ellipsoid& e) {
  if (Trim(text).empty()) throw NotationError("the text is empty");
  switch (n) {
    case Notation::DD:
    case Notation::DMS: {
      const LatLon r = ParseAngles(text, n == Notation::DMS);
      FromGridText().Forget(r);
      return r;
    }
    case Notation::UTM: return ParseUTM(text, e);
    case Notation::MGRS: return ParseMGRS(text, e);
    case Notation::USNG: return ParseMGRS(text, e);
  }
  throw NotationError("unknown notation");
}

std::wstring Format(Notation n, LatLon p, int precision, const Ellipsoid& e) {
  CheckPrecision(n, precision);
  if (!InRange(p)) throw NotationError("the location lies outside -90..90 latitude or -180..180 longitude");
  switch (n) {
    case Notation::DD: return FormatAngles(p, false, precision);
    case Notation::DMS: return FormatAngles(p, true, precision);
    case Notation::UTM: return FormatUTM(p, precision, e);
    case Notation::MGRS: return FormatMGRS(p, precision, false, e);
    case Notation::USNG: return FormatMGRS(p, precision, true, e);
  }
  throw NotationError("unknown notation");
}

GridPosition ToGrid(LatLon p, const Ellipsoid& e) {
  if (!InRange(p)) throw NotationError("the location lies outside -90..90 latitude or -180..180 longitude");
  GridPosition g;
  try {
    GridForward(e, p.lat, p.lon, g.zone, g.north, g.easting, g.northing);
    g.band = BandOf(g.zone, g.north, g.easting, g.northing, p.lat);
  } catch (const GeographicErr& err) {
    throw NotationError(GeoError(err));
  }
  return g;
}

// Values are given without padding, save for the fraction: 45.5 and -75.25 in DD at 6 decimals
// yield 45, 500000, N, 75, 250000, W. The latitude always comes first, so argument numbers are
// fixed for a notation.
std::vector<std::wstring> TemplateArguments(Notation n, LatLon p, int precision) {
  CheckPrecision(n, precision);
  if (n != Notation::DD && n != Notation::DMS) throw NotationError("only DD and DMS texts take a template");
  bool dms = n == Notation::DMS;
  std::vector<std::wstring> args;
  for (int i = 0; i < 2; ++i) {
    bool lat = i == 0;
    Scaled s = Split(lat ? p.lat : p.lon, dms, precision, lat ? L'N' : L'E', lat ? L'S' : L'W');
    args.push_back(std::to_wstring(s.deg));
    if (dms) {
      args.push_back(std::to_wstring(s.min));
      args.push_back(std::to_wstring(s.sec));
    }
    args.push_back(FracText(s.frac, precision));
    args.push_back(std::wstring(1, s.hem));
  }
  return args;
}

namespace {
// One template field: arg counts from 1, zero and left are the padding flags, and width 0 means no
// padding.
struct Field {
  int arg;
  bool zero;
  bool left;
  size_t width;
};

// Reads a %|n$flags width conv| field at s[i] == '%'; advances i past it.
Field ReadField(std::wstring_view s, size_t& i) {
  size_t start = i;
  auto bad = [&](const char* why) {
    return NotationError(std::string(why) + " in template field at position " + std::to_string(start + 1));
  };
  if (i + 1 >= s.size() || s[i + 1] != L'|') throw bad("'%' not followed by '|'");
  i += 2;
  // In %|2$02| the first 2 is the argument, the 0 after $ a flag and the last 2 the width.
  // Arguments start at 1, so 0 can also mean that no number was written.
  Field f{0, false, false, 0};
  // Long digit runs stop growing past any limit, so they cannot wrap round.
  constexpr int kMaxArg = 9999;
  constexpr size_t kMaxWidth = 64;
  while (i < s.size() && IsDigit(s[i])) f.arg = std::min(f.arg * 10 + (s[i++] - L'0'), kMaxArg + 1);
  if (f.arg == 0 || i >= s.size() || s[i] != L'$') throw bad("missing argument number");
  if (f.arg > kMaxArg) throw bad("argument number too large");
  ++i;
  while (i < s.size() && (s[i] == L'0' || s[i] == L'-')) (s[i++] == L'0' ? f.zero : f.left) = true;
  while (i < s.size() && IsDigit(s[i])) f.width = std::min(f.width * 10 + size_t(s[i++] - L'0'), kMaxWidth + 1);
  if (i < s.size() && std::iswalpha(wint_t(s[i]))) ++i;  // conversion letter: the values are texts already
  if (i >= s.size() || s[i] != L'|') throw bad("unterminated field");
  ++i;
  if (f.width > kMaxWidth) throw bad("field too wide");
  return f;
}
}  // namespace

void CheckTemplate(std::wstring_view pattern, int argCount) {
  size_t sep = pattern.find(L"!!!");
  if (sep == std::wstring_view::npos || pattern.find(L"!!!", sep + 3) != std::wstring_view::npos)
    throw NotationError("a template has exactly one \"!!!\" between its latitude and longitude parts");
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != L'%') {
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
      i += 2;
      continue;
    }
    size_t at = i;
    Field f = ReadField(pattern, i);
    if (f.arg > argCount)
      throw NotationError("template field at position " + std::to_string(at + 1) + " names argument " +
                          std::to_string(f.arg) + "; there are " + std::to_string(argCount));
  }
}

// Pads but never cuts: the value 5 in a field of width 2 with the zero flag gives 05, and 123
// stays 123. When both flags are set, left wins and pads with blanks. The "!!!" gets no special
// treatment and is copied like other text.
std::wstring ApplyTemplate(std::wstring_view pattern, const std::vector<std::wstring>& args) {
  std::wstring out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != L'%') {
      out += pattern[i++];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
      out += L'%';
      i += 2;
      continue;
    }
    Field f = ReadField(pattern, i);
    if (size_t(f.arg) > args.size()) throw NotationError("template names a missing argument");
    std::wstring v = args[size_t(f.arg) - 1];
    if (v.size() < f.width) {
      size_t pad = f.width - v.size();
      if (f.left)
        v.append(pad, L' ');
      else
        v.insert(0, pad, f.zero ? L'0' : L' ');
    }
    out += v;
  }
  return out;
}

std::string ToUtf8(std::wstring_view w) { return oxrt::ToUtf8(w); }

std::wstring FromUtf8(std::string_view s) { return oxrt::FromUtf8(s); }

}  // namespace oxp
