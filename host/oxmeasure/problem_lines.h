// oxmeasure's problems: one line of standard input, or the arguments, read as
// the four numbers of a problem. Apart from the program so that the fuzz
// driver reads lines the way the program does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace oxmeasure {

// A problem line is four numbers; one this long is no problem of ours, and it
// is never held whole.
constexpr size_t kMaxLineBytes = 64 * 1024;

// Thrown for a problem the input states wrongly; the caller says where.
struct BadProblem {
  std::string reason;
};

// The next line of f without its '\n' into line; false at the end of f. A
// line longer than kMaxLineBytes is read to its end but only its start is
// kept, and *tooLong says so.
bool ReadLine(std::FILE* f, std::string* line, bool* tooLong);

// The four numbers of one problem, checked and with longitudes folded.
void ParseProblem(const std::vector<const char*>& fields, bool bDirect, double* values);

// The same for a line read by ReadLine: its fields split at white space.
// Throws BadProblem for a line too long or holding a NUL byte.
void ParseProblemLine(std::string& line, bool bTooLong, bool bDirect, double* values);

}  // namespace oxmeasure
