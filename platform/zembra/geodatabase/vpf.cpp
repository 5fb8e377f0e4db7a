// Reader of VPF tables. A table is a 4-byte header length, the header text
// (byte order, description, narrative file, column definitions) and the rows.
// Every read is checked against the end of the input, so that a table cut
// short or holding garbage ends with the byte where reading failed.
#include "vpf.h"

#include <oxrt/input_file.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace gdb::vpf {

namespace {

std::string LowerText(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Carries a byte offset and a reason out of the parsing code. Read and CheckIndex catch it and
// turn it into error text, so it does not leave this reader.
struct Failure {
  size_t at;
  std::string why;
};

// A cursor over bytes it does not own, which must outlive it. m_pos never passes m_n, because each
// read calls Need before it moves; left() therefore cannot wrap below zero.
class Input {
 public:
  Input(const uint8_t* d, size_t n, bool big) : m_d(d), m_n(n), m_big(big) {}
  size_t pos() const { return m_pos; }
  size_t left() const { return m_n - m_pos; }
  void Need(size_t k, const char* what) const {
    // Compares with what is left instead of adding k to the position, a sum that could overflow
    // for a huge k.
    if (k > left()) throw Failure{m_pos, std::string(what) + " cut short"};
  }
  // Builds the value from the highest byte down, whatever the machine's own order: bytes 01 02
  // give 258 as big-endian and 513 as little-endian. For k above 8 the upper bytes are shifted
  // out, so such a call serves only to move ahead.
  uint64_t Unsigned(size_t k, const char* what) {
    Need(k, what);
    uint64_t v = 0;
    for (size_t i = 0; i < k; ++i) {
      size_t at = m_big ? i : k - 1 - i;
      v = (v << 8) | m_d[m_pos + at];
    }
    m_pos += k;
    return v;
  }
  int32_t Int32(const char* what) {
    uint32_t u = static_cast<uint32_t>(Unsigned(4, what));
    int32_t v;
    // Copying the bits keeps the sign: 0xFFFFFFFF becomes -1. The float readers below use the same
    // way to reinterpret their bits.
    std::memcpy(&v, &u, 4);
    return v;
  }
  int16_t Int16(const char* what) {
    uint16_t u = static_cast<uint16_t>(Unsigned(2, what));
    int16_t v;
    std::memcpy(&v, &u, 2);
    return v;
  }
  double Float(const char* what) {
    uint32_t u = static_cast<uint32_t>(Unsigned(4, what));
    float f;
    std::memcpy(&f, &u, 4);
    return double(f);
  }
  double Double(const char* what) {
    uint64_t u = Unsigned(8, what);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  std::string Chars(size_t k, const char* what) {
    Need(k, what);
    std::string s(reinterpret_cast<const char*>(m_d + m_pos), k);
    m_pos += k;
    return s;
  }

 private:
  const uint8_t* m_d;
  size_t m_n;
  bool m_big;
  size_t m_pos = 0;
};

// Header text: items separated by ';', column parts by ',' and columns by ':'.
// A backslash takes the next character as it stands.
class HeaderText {
 public:
  // Keeps a reference, so the string must outlive this object. The base is the text's place in the
  // file, which makes Offset a file offset fit for Failure.
  HeaderText(const std::string& t, size_t base) : m_t(t), m_base(base) {}
  bool AtEnd() const { return m_i >= m_t.size(); }
  char Peek() const { return AtEnd() ? '\0' : m_t[m_i]; }
  size_t Offset() const { return m_base + m_i; }
  // Does not check for the end; callers look with Peek first.
  void Skip() { ++m_i; }
  void SkipSpace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(m_t[m_i]))) ++m_i;
  }
  // Text up to one of the stop characters; the stop is consumed and returned.
  std::string Until(const char* stops, char* stop, const char* what) {
    std::string out;
    while (!AtEnd()) {
      char c = m_t[m_i++];
      // An escaped character is added without the stop test: with ':' as the stop, "a\:b:" gives
      // "a:b". A backslash at the very end has nothing to escape and is kept as text.
      if (c == '\\' && !AtEnd()) {
        out += m_t[m_i++];
        continue;
      }
      if (std::strchr(stops, c)) {
        *stop = c;
        return out;
      }
      out += c;
    }
    // Running out of text is an error even when some was collected, since each item must be closed
    // by its stop character.
    throw Failure{Offset(), std::string("header ends inside ") + what};
  }

 private:
  const std::string& m_t;
  size_t m_base;
  size_t m_i = 0;
};

// Bytes of one element, used to hold a counted column's element count against the bytes left. The
// sizes must match what ReadCell takes: 'Z' is three floats, 12 bytes, and 'Y' three doubles, 24.
size_t ElementSize(char type) {
  switch (type) {
    case 'T':
    case 'L':
    case 'M':
    case 'N':
    case 'P': return 1;
    case 'S': return 2;
    case 'I':
    case 'F': return 4;
    case 'R': return 8;
    case 'D': return 20;
    case 'C': return 8;
    case 'Z': return 12;
    case 'B': return 16;
    case 'Y': return 24;
    case 'K': return 1;
    case 'X': return 0;
  }
  return 0;
}

bool KnownType(char type) { return std::strchr("TLMNPSIFRDCZBYKX", type) != nullptr; }

// Reads one definition up to and including its ':'. "ID=I,1,P,Row id,-,-,-,:" gives type I, count
// 1, key type P, description "Row id", and eight parts, the last one empty.
Column ParseColumn(HeaderText& h) {
  Column c;
  // Taken before reading, so that errors point at the start of the definition and not at where
  // parsing stopped.
  size_t at = h.Offset();
  char stop = 0;
  c.name = TrimText(h.Until("=", &stop, "a column name"));
  if (c.name.empty()) throw Failure{at, "column without a name"};
  std::vector<std::string> parts;
  std::string part;
  for (;;) {
    part = h.Until(",:", &stop, "a column definition");
    parts.push_back(TrimText(part));
    if (stop == ':') break;
  }
  if (parts.size() < 2) throw Failure{at, "column '" + c.name + "' has no type and count"};
  if (parts[0].size() != 1 || !KnownType(char(std::toupper(static_cast<unsigned char>(parts[0][0])))))
    throw Failure{at, "column '" + c.name + "' has the unknown type '" + parts[0] + "'"};
  c.type = char(std::toupper(static_cast<unsigned char>(parts[0][0])));
  const std::string& n = parts[1];
  // With '*' each row states its own number of elements, ahead of the data.
  if (n == "*") {
    c.count = -1;
  } else {
    // Nine digits give at most 999999999, so the sum below cannot overflow an int.
    if (n.empty() || n.size() > 9) throw Failure{at, "column '" + c.name + "' has the bad count '" + n + "'"};
    int v = 0;
    for (char ch : n) {
      if (!std::isdigit(static_cast<unsigned char>(ch)))
        throw Failure{at, "column '" + c.name + "' has the bad count '" + n + "'"};
      v = v * 10 + (ch - '0');
    }
    if (v < 1) throw Failure{at, "column '" + c.name + "' has the count 0"};
    c.count = v;
  }
  // ReadCell takes one value for 'D' and 'K' whatever the count, so another count, '*' included,
  // is refused. 'X' holds no data, and its count is left alone.
  if (c.type == 'D' || c.type == 'K' || c.type == 'X') {
    if (c.count != 1 && c.type != 'X')
      throw Failure{at, "column '" + c.name + "' of type " + c.type + " must hold one value"};
  }
  // A missing or empty key part leaves the default 'N'. Only the first letter is used here;
  // keyText keeps the whole part for stricter checks.
  if (parts.size() > 2 && !parts[2].empty()) c.keyType = char(std::toupper(static_cast<unsigned char>(parts[2][0])));
  if (parts.size() > 3 && parts[3] != "-") c.description = parts[3];
  // When the ':' follows a comma directly, the last part is empty.
  c.closedByComma = parts.size() > 2 && parts.back().empty();
  c.parts = parts.size();
  if (parts.size() > 2) c.keyText = parts[2];
  return c;
}

// 17 significant digits are enough to get the same double back from the text; 0.1 is written as
// 0.10000000000000001.
std::string Number(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// Reads one value and leaves the input just after it, null or not, so that the next column starts
// in the right place. A Cell starts as Null, and each return before a kind is set means null.
Cell ReadCell(Input& in, const Column& c) {
  Cell cell;
  size_t count = 1;
  if (c.count < 0) {
    int32_t n = in.Int32("element count");
    size_t each = ElementSize(c.type);
    if (n < 0) throw Failure{in.pos() - 4, "negative element count in column '" + c.name + "'"};
    // Dividing avoids an overflowing product and refuses a huge count before memory is spent on
    // it: with 100 bytes left, an 'I' column may hold 25 elements. Position minus 4 points back at
    // the count itself.
    if (each > 0 && size_t(n) > in.left() / each)
      throw Failure{in.pos() - 4, "element count of column '" + c.name + "' runs past the end"};
    count = size_t(n);
  } else if (c.type != 'D' && c.type != 'K' && c.type != 'X') {
    count = size_t(c.count);
  }
  switch (c.type) {
    case 'T':
    case 'L':
    case 'M':
    case 'N':
    case 'P': {
      std::string s = in.Chars(count, "text");
      // Blanks and zero bytes at the end are padding and are cut; leading blanks stay. Text of
      // padding alone becomes null.
      size_t e = s.size();
      while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
      s.resize(e);
      if (!s.empty()) {
        cell.kind = Cell::Text;
        cell.text = s;
      }
      return cell;
    }
    case 'D': {
      std::string s = TrimText(in.Chars(20, "date"));
      // A date that is blank or all zeros is null. Other text is kept as written, without a check
      // that it is a date.
      if (!s.empty() && s.find_first_not_of('0') != std::string::npos) {
        cell.kind = Cell::Date;
        cell.text = s;
      }
      return cell;
    }
    case 'X': return cell;
    case 'K': {
      // The first byte holds a 2-bit size code for each of three numbers, from the top down: 0 for
      // absent, then 1, 2 or 4 bytes. With 0x58 the sizes are 1, 1 and 2, and the text is like
      // "5,3,300". An absent number leaves its place empty: 0x80 followed by 42 gives "42,,".
      unsigned type = unsigned(in.Unsigned(1, "triplet"));
      std::string text;
      for (int part = 0; part < 3; ++part) {
        unsigned code = (type >> (6 - 2 * part)) & 3u;
        size_t k = code == 3 ? 4 : code;
        int64_t v = 0;
        if (k == 1) v = int64_t(in.Unsigned(1, "triplet"));
        if (k == 2) v = in.Int16("triplet");
        if (k == 4) v = in.Int32("triplet");
        if (part) text += ',';
        if (k) text += std::to_string(v);
      }
      cell.kind = Cell::Text;
      cell.text = text;
      return cell;
    }
    default: break;
  }
  // Numbers and coordinates.
  size_t dims = c.type == 'C' || c.type == 'B' ? 2 : (c.type == 'Z' || c.type == 'Y' ? 3 : 1);
  // Only one of the two lists is filled, and integral tells which. A coordinate adds two or three
  // numbers per element, so two 'C' elements give four reals.
  std::vector<double> reals;
  std::vector<int64_t> ints;
  bool integral = c.type == 'I' || c.type == 'S';
  for (size_t i = 0; i < count * dims; ++i) {
    switch (c.type) {
      case 'I': ints.push_back(in.Int32("integer")); break;
      case 'S': ints.push_back(in.Int16("short integer")); break;
      case 'F':
      case 'C':
      case 'Z': reals.push_back(in.Float("float")); break;
      default: reals.push_back(in.Double("double")); break;
    }
  }
  // Tests the number of elements in this row, not the column's definition: a counted column gives
  // a number where a row holds one element and text where it holds several.
  if (count == 1 && dims == 1) {
    if (integral) {
      int64_t v = ints[0];
      // The lowest value of each integer type stands for null, -2147483648 for 'I' and -32768 for
      // 'S'; for reals it is NaN. This holds for single values only, as lists below write such
      // elements out like the rest.
      bool null = c.type == 'I' ? v == std::numeric_limits<int32_t>::min() : v == std::numeric_limits<int16_t>::min();
      if (!null) {
        cell.kind = Cell::Integer;
        cell.integer = v;
      }
    } else if (!std::isnan(reals[0])) {
      cell.kind = Cell::Real;
      cell.real = reals[0];
    }
    return cell;
  }
  // A counted column may hold no elements in a row, which is null too.
  if (count == 0) return cell;
  std::string text;
  for (size_t i = 0; i < count * dims; ++i) {
    // Plain lists are joined by commas, as in "1,2,3". Coordinates have blanks inside and a comma
    // between them: two 'C' elements give "1 2, 3 4".
    if (i) text += (dims > 1 && i % dims == 0) ? ", " : (dims > 1 ? " " : ",");
    text += integral ? std::to_string(ints[i]) : Number(reals[i]);
  }
  cell.kind = Cell::Text;
  cell.text = text;
  return cell;
}

// Fills the table as it goes and throws Failure on bad input, so *t may be half filled then; Read
// clears it.
void ReadAll(const uint8_t* data, size_t size, Table* t) {
  if (size < 4) throw Failure{0, "no header length"};
  bool big = false;
  // The byte order is needed to read the length, but its letter comes after the length, so it is
  // looked up ahead. Anything but 'M' means little-endian.
  if (size > 4 && (data[4] == 'M' || data[4] == 'm')) big = true;
  Input head(data, size, big);
  int32_t len = head.Int32("header length");
  // The size is at least 4 here, so the subtraction cannot wrap.
  if (len < 1 || size_t(len) > size - 4)
    throw Failure{0, "header length " + std::to_string(len) + " does not fit the file"};
  t->bigEndian = big;
  std::string text(reinterpret_cast<const char*>(data + 4), size_t(len));
  HeaderText h(text, 4);
  char first = h.Peek();
  // The order letter has been used above and is only stepped over here, with its ';'. It may be
  // absent.
  if (first == 'L' || first == 'l' || first == 'M' || first == 'm') {
    h.Skip();
    h.SkipSpace();
    if (h.Peek() == ';') h.Skip();
  }
  char stop = 0;
  t->description = TrimText(h.Until(";", &stop, "the table description"));
  t->narrative = TrimText(h.Until(";", &stop, "the narrative table name"));
  for (;;) {
    // In "L;Roads;-;ID=I,1,P,Row id,-,-,-,:;" the description is "Roads" and the narrative "-". A
    // ';' where a column name would begin closes the list.
    h.SkipSpace();
    if (h.AtEnd()) throw Failure{h.Offset(), "header ends before its column list is closed"};
    if (h.Peek() == ';') break;
    Column c = ParseColumn(h);
    // FindColumn ignores case and returns the first match, so a second column of the same name
    // could not be reached by name.
    for (const auto& other : t->columns)
      if (LowerText(other.name) == LowerText(c.name))
        throw Failure{h.Offset(), "column '" + c.name + "' is defined twice"};
    t->columns.push_back(c);
  }
  if (t->columns.empty()) throw Failure{h.Offset(), "table defines no column"};
  Input in(data, size, big);
  // Only moves past the length and the header text; the value is dropped.
  in.Unsigned(4 + size_t(len), "header");
  while (in.left() > 0) {
    size_t start = in.pos();
    std::vector<Cell> row;
    row.reserve(t->columns.size());
    try {
      for (const auto& c : t->columns) row.push_back(ReadCell(in, c));
    } catch (Failure& f) {
      // Adds the row, counted from 1, while the offset stays that of the failing byte. The catch
      // is by reference, so the bare throw passes on the changed text.
      f.why = "row " + std::to_string(t->rows.size() + 1) + " (from byte " + std::to_string(start) + "): " + f.why;
      throw;
    }
    // A table with nothing but 'X' columns would otherwise add rows here without end.
    if (in.pos() == start) throw Failure{start, "rows of this table take no bytes"};
    t->rows.push_back(std::move(row));
    t->rowStarts.push_back(start);
  }
  // One entry more than there are rows, so that the next start minus its own gives any row's
  // length. Two rows of 12 bytes after a 100-byte header give 100, 112, 124.
  t->rowStarts.push_back(in.pos());
}

}  // namespace

int Table::FindColumn(const std::string& name) const {
  std::string low = LowerText(name);
  for (size_t i = 0; i < columns.size(); ++i)
    if (LowerText(columns[i].name) == low) return int(i);
  return -1;
}

// Clears *out before reading and again on failure, so no half-read table is left in it. The error
// pointer may be null.
bool Read(const uint8_t* data, size_t size, Table* out, std::string* error) {
  *out = Table();
  try {
    ReadAll(data, size, out);
    return true;
  } catch (const Failure& f) {
    if (error) *error = "byte " + std::to_string(f.at) + ": " + f.why;
    *out = Table();
    return false;
  }
}

bool ReadFile(const std::string& path, Table* out, std::string* error) {
  std::string bytes, why;
  if (!oxrt::ReadInputFile(path, kMaxFileBytes, &bytes, &why)) {
    if (error) *error = "VPF table '" + path + "' cannot be read: " + why;
    return false;
  }
  if (Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, &why)) return true;
  // The reason from Read begins with "byte N:", which completes this sentence.
  if (error) *error = "VPF table '" + path + "' is damaged at " + why;
  return false;
}

bool CheckIndex(const std::string& path, const Table& t, const std::string& indexPath, std::string* error) {
  bool counted = false;
  for (const auto& c : t.columns) counted = counted || c.count < 0;
  // Without a counted column the index is not opened, whatever its state.
  if (!counted) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = "VPF table '" + path + "' " + why;
    return false;
  };
  if (indexPath.empty()) return fail("has counted columns but no index file");
  std::string bytes, why;
  if (!oxrt::ReadInputFile(indexPath, kMaxFileBytes, &bytes, &why))
    return fail("has an index '" + indexPath + "' that cannot be read: " + why);
  try {
    // The index is read in the byte order of its table, as it is given none of its own here.
    Input in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), t.bigEndian);
    int32_t n = in.Int32("row count");
    // Read only to step over it; the value is not compared with the table.
    in.Int32("header length");
    if (n < 0 || size_t(n) != t.rows.size())
      throw Failure{0, "row count " + std::to_string(n) + " where the table has " + std::to_string(t.rows.size())};
    for (size_t i = 0; i < t.rows.size(); ++i) {
      size_t at = in.pos();
      int64_t offset = in.Int32("row offset"), length = in.Int32("row length");
      // The entries must follow the order of the rows and match exactly. With row starts 100, 112,
      // 124, the second entry must say offset 112 and length 12. Bytes after the last entry are
      // not looked at.
      if (offset != int64_t(t.rowStarts[i]) || length != int64_t(t.rowStarts[i + 1] - t.rowStarts[i]))
        throw Failure{at, "row " + std::to_string(i + 1) + " placed at byte " + std::to_string(offset) + " (" +
                              std::to_string(length) + " bytes) where the table has it at byte " +
                              std::to_string(t.rowStarts[i]) + " (" +
                              std::to_string(t.rowStarts[i + 1] - t.rowStarts[i]) + " bytes)"};
    }
  } catch (const Failure& x) {
    return fail("has an index '" + indexPath + "' damaged at byte " + std::to_string(x.at) + ": " + x.why);
  }
  return true;
}

}  // namespace gdb::vpf
