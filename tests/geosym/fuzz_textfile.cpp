// Fuzz driver: a GeoSym text table read from arbitrary bytes, then every
// value and a filtered walk over each column.
#include <oxfuzz.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "TextFileDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = std::filesystem::path(ox::fuzz::ScratchDir()) / "table.txt";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CTextFileDB db;
  if (!db.Load(file.wstring().c_str())) return 0;
  for (long row = 0; row < db.GetRows(); ++row)
    for (long col = -1; col <= db.GetColumnCount(); ++col) db.GetValue(row, col);
  for (int col = 0; col < db.GetColumnCount(); ++col) {
    const wchar_t* value = db.GetValue(0, col);
    CGSRulesCursor* raw = nullptr;
    db.Query(raw, db.GetColumn(col)->GetName(), value ? value : L"x");
    std::unique_ptr<CGSRulesCursor> cursor(raw);
    for (int step = 0; step < 1000 && cursor->GetValue(0L) != nullptr; ++step) cursor->Next();
  }
  return 0;
}
