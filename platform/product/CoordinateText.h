// Reading and writing coordinate texts: decimal degrees, degrees-minutes-
// seconds, UTM/UPS, MGRS and USNG on any ellipsoid (WGS 1984 unless told
// otherwise). Plain C++, no COM: the notation classes and the coordinate
// tool wrap it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oxp {

// A geographic location in decimal degrees.
struct LatLon {
  double lat = 0;
  double lon = 0;
};

// A text that is not a coordinate, or a location a notation cannot express.
// what() says why, in words a user can act on (UTF-8).
class NotationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Notation { DD, DMS, UTM, MGRS, USNG };

// The ellipsoid the grid notations (UTM, MGRS, USNG) are reckoned on.
struct Ellipsoid {
  double a = 6378137;            // semi-major axis, metres
  double f = 1 / 298.257223563;  // flattening
  bool IsWgs84() const;
  // MGRS rows of Clarke 1866, Clarke 1880 and Bessel 1841 are lettered from
  // L (odd zones) and R (even zones) instead of A and F.
  bool OldLettering() const;
};

// Short name: "DD", "DMS", "UTM", "MGRS", "USNG".
const wchar_t* NotationName(Notation n);

// Default digits and the allowed range of the precision of each notation.
int DefaultPrecision(Notation n);
int MaxPrecision(Notation n);

// Location of a text in a notation. Throws NotationError.
LatLon Parse(Notation n, std::wstring_view text, const Ellipsoid& e = {});

// Text of a location in a notation with `precision` digits (see the
// ICoordinate precision). Throws NotationError for a location out of range.
std::wstring Format(Notation n, LatLon p, int precision, const Ellipsoid& e = {});

// A location on the UTM/UPS grid (standard zone, Norway and Svalbard included).
struct GridPosition {
  int zone = 0;  // 1..60, 0 for UPS
  bool north = true;
  std::wstring band;  // latitude band letter, A/B/Y/Z for UPS
  double easting = 0;
  double northing = 0;
};
GridPosition ToGrid(LatLon p, const Ellipsoid& e = {});

// Values filled into a two-part template (see ICoordinate::put_Template):
// the arguments of the DD or DMS notation for `p` at `precision`.
std::vector<std::wstring> TemplateArguments(Notation n, LatLon p, int precision);

// Checks a template: two parts joined by "!!!", fields %|n$[0][width][conv]|
// with 1 <= n <= `argCount`. Throws NotationError naming the fault.
void CheckTemplate(std::wstring_view pattern, int argCount);

// Fills a checked template with the arguments (1-based in the pattern).
std::wstring ApplyTemplate(std::wstring_view pattern, const std::vector<std::wstring>& args);

// Whether p is a finite location with |lat| <= 90 and |lon| <= 180.
bool InRange(LatLon p);

// UTF-8 and wide text.
std::string ToUtf8(std::wstring_view w);
std::wstring FromUtf8(std::string_view s);

}  // namespace oxp
