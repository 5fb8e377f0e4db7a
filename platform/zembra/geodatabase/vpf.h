// Reader of VPF tables: the header (length, byte order, column definitions)
// and every row, as plain values. Knows nothing of COM or GDAL, so that the
// fuzz driver can run it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gdb::vpf {

struct Column {
  std::string name;
  char type = 'T';     // T I S F R D K X (L M N P: text of other character sets)
  int count = 1;       // number of elements; -1 for a counted (variable) column
  char keyType = 'N';  // P primary, U unique, N none
  std::string description;
  bool closedByComma = false;  // the definition ends ",:", as OGDI needs
  std::string keyText;         // the key type as written
  size_t parts = 0;            // of the definition after '=', between commas (7 and the empty one after ",")
};

struct Cell {
  enum Kind { Null, Text, Integer, Real, Date };
  Kind kind = Null;
  std::string text;  // Text; also a Date as written ("YYYYMMDDhhmmss...")
  int64_t integer = 0;
  double real = 0;
};

struct Table {
  bool bigEndian = false;
  std::string description;
  std::string narrative;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::vector<size_t> rowStarts;                  // byte offset of each row; then the end of the last
  int FindColumn(const std::string& name) const;  // without regard to case; -1 when none
};

// The largest table or index file read: each is read whole.
constexpr uint64_t kMaxFileBytes = 1024ull * 1024 * 1024;

// Reads a whole table. On failure answers false with the byte offset and the
// reason in *error ("byte 123: ..."); *out then holds nothing useful.
bool Read(const uint8_t* data, size_t size, Table* out, std::string* error);
// The same for a file; the error text names the file.
bool ReadFile(const std::string& path, Table* out, std::string* error);

// Checks the variable-length index of a table read from `path` (the index
// file given, "" when there is none): a row count and, for every row, the
// offset and length the table holds it at. Readers seek rows through it, so a
// table with a counted column needs one that agrees with the rows.
bool CheckIndex(const std::string& path, const Table& t, const std::string& indexPath, std::string* error);

}  // namespace gdb::vpf
