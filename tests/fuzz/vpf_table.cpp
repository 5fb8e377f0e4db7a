// Fuzz driver of the VPF table reader: any input either reads or is refused
// with the byte where reading failed; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vpf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gdb::vpf::Table t;
  std::string why;
  if (gdb::vpf::Read(data, size, &t, &why)) {
    for (const auto& row : t.rows)
      if (row.size() != t.columns.size()) std::abort();
  } else if (why.compare(0, 5, "byte ") != 0) {
    std::abort();
  }
  return 0;
}
