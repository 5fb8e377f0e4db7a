/*
 * Turns untrusted text into four range-checked doubles, throwing BadProblem with a printable
 * reason at the first rule broken. A line passes from ReadLine, which bounds its size, to
 * ParseProblemLine, which cuts it into fields in place, and on to ParseProblem, which also takes
 * fields that are already split.
 */
#include "problem_lines.h"

#include "host_support.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace oxmeasure {

namespace {

constexpr double kMaxDistance = 1e9;  // metres

double ParseNumber(const char* text, const char* name) {
  double value = 0;
  if (!oxhost::ParseNumber(text, &value) || !std::isfinite(value))
    throw BadProblem{std::string(name) + " is not a finite decimal number: \"" + text + "\""};
  return value;
}

}  // namespace

bool ReadLine(std::FILE* f, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  bool any = false;
  // An empty line still answers true, and so does a last line without its '\n'; false means that
  // no byte was left.
  for (int c; (c = getc_unlocked(f)) != EOF;) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kMaxLineBytes)
      line->push_back(char(c));
    else
      *tooLong = true;
  }
  return any;
}

void ParseProblem(const std::vector<const char*>& fields, bool bDirect, double* values) {
  if (fields.size() != 4)
    throw BadProblem{bDirect ? "--direct needs LAT LON DISTANCE AZIMUTH (see --help)"
                             : "needs LAT1 LON1 LAT2 LON2 (see --help)"};
  const char* names[2][4] = {{"LAT1", "LON1", "LAT2", "LON2"}, {"LAT", "LON", "DISTANCE", "AZIMUTH"}};
  for (int k = 0; k < 4; ++k) values[k] = ParseNumber(fields[size_t(k)], names[bDirect][k]);
  auto checkLatitude = [](double lat, const char* name) {
    if (lat < -90.0 || lat > 90.0) throw BadProblem{std::string(name) + " is beyond +-90 degrees"};
  };
  // ParseNumber has already refused NaN, which would slip through both comparisons here.
  checkLatitude(values[0], names[bDirect][0]);
  if (bDirect) {
    if (values[2] < 0) throw BadProblem{"DISTANCE must not be negative"};
    if (values[2] > kMaxDistance) throw BadProblem{"DISTANCE is beyond 1e9 metres (25 times around the Earth)"};
  } else {
    checkLatitude(values[2], "LAT2");
  }
  // Longitudes fold into [-180, 180]: the line is the same, and a longitude of
  // 1e308 would otherwise reach the output as it stands.
  values[1] = std::remainder(values[1], 360.0);
  if (!bDirect) values[3] = std::remainder(values[3], 360.0);
}

void ParseProblemLine(std::string& line, bool bTooLong, bool bDirect, double* values) {
  if (bTooLong) throw BadProblem{"the line is longer than " + std::to_string(kMaxLineBytes) + " bytes"};
  // The split below stops at the first NUL, so fields after one would be dropped unnoticed.
  if (line.find('\0') != std::string::npos) throw BadProblem{"the line holds a NUL character"};
  std::vector<const char*> fields;
  for (char* p = line.data(); *p;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) *p++ = '\0';
    if (!*p) break;
    // The pointers lead into line itself, which must stay unchanged until ParseProblem returns.
    fields.push_back(p);
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  }
  ParseProblem(fields, bDirect, values);
}

}  // namespace oxmeasure
