// oxmeasure's problem lines as standard input may bring them: the input is
// the stream, read line by line and parsed as the program does, for both kinds
// of problem. A line is kept to its bound whatever its length, and a problem
// taken holds finite numbers within their ranges.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oxfuzz.h"
#include "problem_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool bDirect : {false, true}) {
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (in == nullptr) return 0;
    std::string line;
    bool bTooLong = false;
    while (oxmeasure::ReadLine(in, &line, &bTooLong)) {
      if (line.size() > oxmeasure::kMaxLineBytes) std::abort();
      double values[4];
      try {
        oxmeasure::ParseProblemLine(line, bTooLong, bDirect, values);
      } catch (const oxmeasure::BadProblem& bad) {
        if (bad.reason.empty()) std::abort();
        continue;
      }
      for (double v : values)
        if (!std::isfinite(v)) std::abort();
      if (std::fabs(values[0]) > 90 || std::fabs(values[1]) > 180) std::abort();
      if (!bDirect && (std::fabs(values[2]) > 90 || std::fabs(values[3]) > 180)) std::abort();
      if (bDirect && !(values[2] >= 0 && values[2] <= 1e9)) std::abort();
    }
    std::fclose(in);
  }
  return 0;
}
