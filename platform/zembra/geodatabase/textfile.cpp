// Text file tables: a comma-separated file read where it lies, row by row.
// One pass when a table is first opened checks the file (its quotes, its
// encoding, its size), types its columns, measures its text columns and
// notes where each row starts;
// the rows themselves are read when asked for, never held.
#include "gdb.h"

#include <ogrsf_frmts.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

namespace gdb {

namespace {

// What a text file table may hold: columns, and bytes in one row.
constexpr size_t kMaxTextColumns = 100000;
constexpr size_t kMaxTextLine = 256 * 1024 * 1024;

// Whether text is UTF-8: bytes the runtime's codec would replace do not
// come back from a round trip through it.
bool ValidUtf8(const std::string& s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return ascii || Utf8(Wide(s)) == s;
}

// Text of code page 1252 as UTF-8: Latin-1 but for 0x80 to 0x9F, where it
// has the euro sign, quotes and dashes instead of control codes.
std::string Cp1252ToUtf8(const std::string& s) {
  if (s.empty() || s.size() > size_t(INT_MAX)) return s;
  std::wstring w(s.size(), L'\0');
  const int n = MultiByteToWideChar(1252, 0, s.data(), int(s.size()), w.data(), int(w.size()));
  w.resize(size_t(n > 0 ? n : 0));
  return Utf8(w);
}

// The bytes of UTF-8 each byte of code page 1252 becomes.
const std::array<unsigned char, 256>& Cp1252Utf8Sizes() {
  static const std::array<unsigned char, 256> sizes = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b)
      t[size_t(b)] = static_cast<unsigned char>(b ? Cp1252ToUtf8(std::string(1, char(b))).size() : 1);
    return t;
  }();
  return sizes;
}

// Reads records of the file: fields split at the separator, quoted fields
// with doubled quotes inside and line breaks kept.
class RecordReader {
 public:
  explicit RecordReader(FILE* f) : m_fd(fileno(f)), m_buffer(1 << 20) {}

  uint64_t Offset() const { return m_base + m_pos; }
  long Line() const { return m_line; }
  // A row read by its place takes its own bytes (`length`, when known) or a
  // page, not the whole buffer: rows read one by one all over a large file
  // would read it again for each row. Reads name their place, so a row costs
  // one call to the system.
  void Seek(uint64_t offset, size_t length = 0) {
    if (offset >= m_base && offset <= m_base + m_len) {
      m_pos = size_t(offset - m_base);
      return;
    }
    m_base = offset;
    m_pos = m_len = 0;
    m_chunk = length > 0 ? std::min(m_buffer.size(), length) : kFirstChunk;
  }
  void SetLine(long line) { m_line = line; }

  // The next record into fields[0 .. *count); false at the end of the file
  // or on an error (then *error says why).
  bool Next(char sep, std::vector<std::string>& fields, size_t* count, std::string* error) {
    *count = 0;
    int c = Get();
    if (c == EOF) return false;
    const uint64_t start = Offset() - 1;
    std::string* cur = Field(fields, count);
    for (;;) {
      if (c == '"' && cur->empty()) {
        const long opened = m_line;
        for (;;) {
          c = Get();
          if (c == EOF) {
            *error = "the quote opened on line " + std::to_string(opened) + " is never closed";
            return false;
          }
          if (c == '"') {
            if (Peek() != '"') break;
            Get();
          } else if (c == '\n') {
            ++m_line;
          }
          *cur += char(c);
          if (Offset() - start > kMaxTextLine) return TooLong(error);
        }
        c = Get();
        if (c == '\r' && Peek() == '\n') c = Get();
        if (c != sep && c != '\n' && c != EOF) {
          *error = "on line " + std::to_string(m_line) + " the quoted value opened on line " + std::to_string(opened) +
                   " is followed by text before the next separator";
          return false;
        }
      } else {
        while (c != sep && c != '\n' && c != EOF) {
          if (c == '\r' && Peek() == '\n') {
            c = Get();
            break;
          }
          *cur += char(c);
          if (Offset() - start > kMaxTextLine) return TooLong(error);
          c = Get();
        }
      }
      if (c == sep) {
        if (*count >= kMaxTextColumns) {
          *error = "has more than " + std::to_string(kMaxTextColumns) + " columns, which cannot be read";
          return false;
        }
        cur = Field(fields, count);
        c = Get();
        continue;
      }
      if (c == '\n') ++m_line;
      return true;
    }
  }

 private:
  static std::string* Field(std::vector<std::string>& fields, size_t* count) {
    if (*count == fields.size()) fields.emplace_back();
    std::string* f = &fields[(*count)++];
    f->clear();
    return f;
  }
  bool TooLong(std::string* error) {
    *error = "the row on line " + std::to_string(m_line) + " is longer than " +
             std::to_string(kMaxTextLine / (1024 * 1024)) + " MB";
    return false;
  }
  // Reading on from a place reads twice as much each time, up to the buffer.
  bool Fill() {
    m_base += m_len;
    m_pos = m_len = 0;
    ssize_t n;
    do {
      n = ::pread(m_fd, m_buffer.data(), m_chunk, off_t(m_base));
    } while (n < 0 && errno == EINTR);
    if (n > 0) m_len = size_t(n);
    m_chunk = std::min(m_buffer.size(), m_chunk * 2);
    return m_len > 0;
  }
  int Get() {
    if (m_pos == m_len && !Fill()) return EOF;
    return static_cast<unsigned char>(m_buffer[m_pos++]);
  }
  int Peek() {
    if (m_pos == m_len && !Fill()) return EOF;
    return static_cast<unsigned char>(m_buffer[m_pos]);
  }

  static constexpr size_t kFirstChunk = 4096;
  int m_fd;
  std::vector<char> m_buffer;
  size_t m_chunk = m_buffer.size();  // what the next fill reads
  uint64_t m_base = 0;               // file offset of m_buffer[0]
  size_t m_pos = 0, m_len = 0;
  long m_line = 1;
};

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

FilePtr OpenFile(const std::string& path) {
  FILE* f = nullptr;
  // Not blocking in open: a named pipe put in place of the file is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f = fdopen(fd, "rb");
  }
  if (!f && fd >= 0) ::close(fd);
  return FilePtr(f, &fclose);
}

// The type a column's values allow. Numbers are taken only as they are
// written back: codes with leading zeros ("01" and "1" are two ids), signs,
// exponents and blanks keep a column text, and so does a decimal that a
// double does not hold digit for digit.
enum class ColumnType { Unknown, Integer, Integer64, Real, Text };

// Whether a decimal ("-12.50", ".5") comes back from a double as written,
// trailing zeros of its fraction aside.
bool DoubleHolds(const std::string& v) {
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
  std::string want = v;
  const size_t point = want.find('.');
  if (point != std::string::npos) {
    want.erase(want.find_last_not_of('0') + 1);
    if (want.back() == '.') want.pop_back();
    const size_t digits = want[0] == '-' ? 1 : 0;
    if (point == digits) want.insert(digits, "0");
  }
  char text[400];
  auto w = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  return w.ec == std::errc() && std::string(text, w.ptr) == want;
}

ColumnType TypeOfValue(const std::string& v) {
  if (v.empty()) return ColumnType::Unknown;
  size_t i = v[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits > 1 && v[intStart] == '0') return ColumnType::Text;
  if (i == v.size()) {
    if (intDigits == 0) return ColumnType::Text;
    long long n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc()) return ColumnType::Text;  // beyond 64 bits: an id, not a number
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? ColumnType::Integer
                                                                                        : ColumnType::Integer64;
  }
  if (v[i] != '.') return ColumnType::Text;
  const size_t fracStart = ++i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  return i == v.size() && i > fracStart && DoubleHolds(v) ? ColumnType::Real : ColumnType::Text;
}

ColumnType Widen(ColumnType a, ColumnType b) {
  if (a == ColumnType::Unknown) return b;
  if (b == ColumnType::Unknown || a == b) return a;
  if (a == ColumnType::Text || b == ColumnType::Text) return ColumnType::Text;
  if (a == ColumnType::Real || b == ColumnType::Real) return ColumnType::Real;
  return ColumnType::Integer64;
}

OGRFieldType OgrType(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return OFTInteger;
    case ColumnType::Integer64: return OFTInteger64;
    case ColumnType::Real: return OFTReal;
    default: return OFTString;
  }
}

// Types named in a ".csvt" file beside the table ("Integer","Real",...);
// empty when there is none.
std::vector<OGRFieldType> DeclaredTypes(const std::string& csv) {
  std::vector<OGRFieldType> out;
  FilePtr f = OpenFile(csv + "t");
  if (!f) return out;
  RecordReader reader(f.get());
  std::vector<std::string> fields;
  size_t n = 0;
  std::string error;
  if (!reader.Next(',', fields, &n, &error)) return out;
  for (size_t i = 0; i < n; ++i) {
    std::string t = Lower(Trim(fields[i]));
    t = t.substr(0, t.find('('));
    out.push_back(t == "integer" ? OFTInteger : t == "integer64" ? OFTInteger64 : t == "real" ? OFTReal : OFTString);
  }
  return out;
}

// Whether text reads whole as a number of the given type.
bool Fits(const std::string& v, OGRFieldType type) {
  const char* b = v.data() + (!v.empty() && v[0] == '+' ? 1 : 0);
  const char* e = v.data() + v.size();
  if (type == OFTReal) {
    double d;
    auto r = std::from_chars(b, e, d);
    return r.ec == std::errc() && r.ptr == e;
  }
  long long n;
  auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr != e) return false;
  return type == OFTInteger64 || (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max());
}

char SeparatorOf(const std::string& header) {
  bool inQuotes = false;
  bool comma = false, semicolon = false, tab = false, bar = false;
  for (char c : header) {
    if (c == '"') inQuotes = !inQuotes;
    if (inQuotes) continue;
    comma |= c == ',';
    semicolon |= c == ';';
    tab |= c == '\t';
    bar |= c == '|';
  }
  return comma ? ',' : semicolon ? ';' : tab ? '\t' : bar ? '|' : ',';
}

// What the pass over a file found.
struct TextTableInfo {
  std::string path;
  off_t size = 0;
  timespec mtime{};
  char sep = ',';
  bool cp1252 = false;             // read as code page 1252, not UTF-8
  std::vector<std::string> names;  // UTF-8
  std::vector<OGRFieldType> types;
  std::vector<int> widths;     // of text columns: the longest value's UTF-8 bytes
  std::vector<uint64_t> rows;  // offset of each row
  std::string error;           // why the file cannot be read as a table
};

std::shared_ptr<TextTableInfo> Scan(const std::string& path, const struct stat& st) {
  auto info = std::make_shared<TextTableInfo>();
  info->path = path;
  info->size = st.st_size;
  info->mtime = st.st_mtim;
  FilePtr f = OpenFile(path);
  if (!f) {
    info->error = "Text file '" + path + "' cannot be opened: " + std::strerror(errno);
    return info;
  }
  // The separator is the header's: the first of comma, semicolon, tab and bar it holds.
  {
    std::string header;
    for (int c; (c = fgetc(f.get())) != EOF && c != '\n' && header.size() < kMaxTextLine;) header += char(c);
    info->sep = SeparatorOf(header);
    rewind(f.get());
  }
  RecordReader reader(f.get());
  unsigned char bom[3] = {0, 0, 0};
  if (fread(bom, 1, 3, f.get()) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) reader.Seek(3);
  std::vector<std::string> fields;
  size_t n = 0;
  std::string error;
  auto fail = [&](const std::string& why) {
    info->error =
        "Text file '" + path + "' " + (why.compare(0, 4, "has ") == 0 ? why : std::string("cannot be read: ") + why);
    return info;
  };
  if (!reader.Next(info->sep, fields, &n, &error)) {
    if (!error.empty()) return fail(error);
    return info;  // an empty file: a table of nothing
  }
  // Values outside ASCII that are UTF-8 and values that are not. A file
  // mostly of the first kind is refused at a stray byte: read whole as
  // code page 1252, its other values would be double-encoded.
  size_t utf8Values = 0, otherValues = 0;
  std::string firstOther;
  // What a name (column < 0) or value is called in a refusal.
  auto what = [&](long line, long column) {
    return "on line " + std::to_string(line) +
           (column < 0 ? " the name of column " + std::to_string(-column)
                       : " the value of column '" + info->names[size_t(column)] + "'");
  };
  auto encoding = [&](const std::string& v, long line, long column) {
    bool ascii = true;
    for (char c : v) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return;
    if (ValidUtf8(v))
      ++utf8Values;
    else if (otherValues++ == 0)
      firstOther = what(line, column) + " is not UTF-8, though the rest of the file is";
  };
  auto nul = [](const std::string& v) { return std::memchr(v.data(), 0, v.size()) != nullptr; };
  for (size_t i = 0; i < n; ++i) {
    if (nul(fields[i])) return fail(what(1, -long(i + 1)) + " holds a NUL byte");
    encoding(fields[i], 1, -long(i + 1));
    info->names.push_back(fields[i]);
  }
  const std::vector<OGRFieldType> declared = DeclaredTypes(path);
  std::vector<ColumnType> detected(info->names.size(), ColumnType::Unknown);
  // Columns holding a whole number that a double does not hold exactly.
  std::vector<bool> beyondDouble(info->names.size(), false);
  // Longest value of each column in bytes, and as UTF-8 should the file be
  // code page 1252 (a byte above 127 takes two or three there).
  std::vector<size_t> longest(info->names.size(), 0), longestCp1252(info->names.size(), 0);
  const std::array<unsigned char, 256>& cp1252Sizes = Cp1252Utf8Sizes();
  for (;;) {
    const uint64_t at = reader.Offset();
    const long line = reader.Line();
    if (!reader.Next(info->sep, fields, &n, &error)) {
      if (!error.empty()) return fail(error);
      break;
    }
    if (n == 1 && fields[0].empty()) continue;  // a blank line
    info->rows.push_back(at);
    for (size_t i = 0; i < n && i < detected.size(); ++i) {
      const std::string& v = fields[i];
      if (nul(v)) return fail(what(line, long(i)) + " holds a NUL byte");
      encoding(v, line, long(i));
      size_t asUtf8 = 0;
      for (char c : v) asUtf8 += cp1252Sizes[static_cast<unsigned char>(c)];
      longest[i] = std::max(longest[i], v.size());
      longestCp1252[i] = std::max(longestCp1252[i], asUtf8);
      if (i < declared.size() && declared[i] != OFTString) {
        if (!v.empty() && !Fits(v, declared[i]))
          return fail("on line " + std::to_string(line) + " the value '" + v + "' of column '" + info->names[i] +
                      "' is not the number its .csvt file says");
      } else if (detected[i] != ColumnType::Text) {
        const ColumnType t = TypeOfValue(v);
        if (t == ColumnType::Integer64 && !beyondDouble[i] && !DoubleHolds(v)) beyondDouble[i] = true;
        detected[i] = Widen(detected[i], t);
      }
    }
  }
  // Mostly UTF-8 (as many values as not, or more): UTF-8 with a stray byte.
  if (otherValues > 0 && utf8Values >= otherValues) return fail(firstOther);
  info->cp1252 = otherValues > 0;
  if (info->cp1252)
    Warn("Text file '" + path + "' is not UTF-8; its text is read as code page 1252 (Western European).");
  // Whole numbers a double would round keep a column of decimals text.
  for (size_t i = 0; i < detected.size(); ++i)
    if (detected[i] == ColumnType::Real && beyondDouble[i]) detected[i] = ColumnType::Text;
  for (size_t i = 0; i < info->names.size(); ++i) {
    if (info->cp1252) info->names[i] = Cp1252ToUtf8(info->names[i]);
    if (info->names[i].empty()) info->names[i] = "field_" + std::to_string(i + 1);
    info->types.push_back(i < declared.size() && declared[i] != OFTString ? declared[i] : OgrType(detected[i]));
    // Wide enough for every value (at least one), so an output sized from it
    // holds each whole.
    const size_t width = std::max<size_t>(1, info->cp1252 ? longestCp1252[i] : longest[i]);
    info->widths.push_back(int(std::min<size_t>(width, size_t(std::numeric_limits<int>::max()))));
  }
  return info;
}

// One pass per file and process, repeated when the file changed.
std::shared_ptr<const TextTableInfo> InfoOfFile(const std::string& path) {
  static std::mutex s_mutex;
  static std::map<std::string, std::shared_ptr<TextTableInfo>> s_infos;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    auto info = std::make_shared<TextTableInfo>();
    info->error = "Text file '" + path + "' is not a regular file";
    return info;
  }
  std::lock_guard<std::mutex> lock(s_mutex);
  auto& held = s_infos[path];
  if (held && held->size == st.st_size && held->mtime.tv_sec == st.st_mtim.tv_sec &&
      held->mtime.tv_nsec == st.st_mtim.tv_nsec)
    return held;
  held = Scan(path, st);
  return held;
}

class TextTableLayer final : public OGRLayer {
 public:
  TextTableLayer(std::shared_ptr<const TextTableInfo> info, const std::string& name)
      : m_info(std::move(info)), m_file(OpenFile(m_info->path)), m_defn(new OGRFeatureDefn(name.c_str())) {
    SetDescription(name.c_str());
    m_defn->Reference();
    m_defn->SetGeomType(wkbNone);
    for (size_t i = 0; i < m_info->names.size(); ++i) {
      OGRFieldDefn fd(m_info->names[i].c_str(), m_info->types[i]);
      // A wide whole number's width (its digits and sign) tells an output what holds it.
      if (m_info->types[i] == OFTString || m_info->types[i] == OFTInteger64) fd.SetWidth(m_info->widths[i]);
      m_defn->AddFieldDefn(&fd);
    }
    if (m_file) m_reader = std::make_unique<RecordReader>(m_file.get());
  }
  ~TextTableLayer() override { m_defn->Release(); }

  void ResetReading() override { m_next = 0; }
  OGRFeature* GetNextFeature() override {
    while (m_next < m_info->rows.size()) {
      OGRFeature* f = ReadRow(m_next++);
      if (!f) return nullptr;
      if (!m_poAttrQuery || m_poAttrQuery->Evaluate(f)) return f;
      delete f;
    }
    return nullptr;
  }
  OGRFeature* GetFeature(GIntBig fid) override {
    if (fid < 1 || uint64_t(fid) > m_info->rows.size()) return nullptr;
    return ReadRow(size_t(fid - 1));
  }
  GIntBig GetFeatureCount(int force) override {
    if (!m_poAttrQuery) return GIntBig(m_info->rows.size());
    return OGRLayer::GetFeatureCount(force);
  }
  OGRFeatureDefn* GetLayerDefn() override { return m_defn; }
  int TestCapability(const char* cap) override {
    if (EQUAL(cap, OLCRandomRead)) return TRUE;
    if (EQUAL(cap, OLCFastFeatureCount)) return m_poAttrQuery == nullptr;
    return FALSE;
  }

 private:
  OGRFeature* ReadRow(size_t row) {
    std::string error;
    size_t n = 0;
    const uint64_t at = m_info->rows[row];
    const uint64_t end = row + 1 < m_info->rows.size() ? m_info->rows[row + 1] : uint64_t(m_info->size);
    if (m_reader) m_reader->Seek(at, end > at ? size_t(end - at) : 0);
    if (!m_reader || !m_reader->Next(m_info->sep, m_fields, &n, &error)) {
      CPLError(CE_Failure, CPLE_FileIO, "row %zu of '%s' cannot be read%s%s", row + 1, m_info->path.c_str(),
               error.empty() ? "" : ": ", error.c_str());
      return nullptr;
    }
    auto* f = new OGRFeature(m_defn);
    f->SetFID(GIntBig(row + 1));
    const int columns = m_defn->GetFieldCount();
    for (int i = 0; i < columns && size_t(i) < n; ++i) {
      OGRFieldDefn* fd = m_defn->GetFieldDefn(i);
      if (fd->IsIgnored()) continue;
      const std::string& v = m_fields[size_t(i)];
      switch (fd->GetType()) {
        case OFTString: f->SetField(i, m_info->cp1252 ? Cp1252ToUtf8(v).c_str() : v.c_str()); break;
        case OFTInteger:
        case OFTInteger64: {
          long long x = 0;
          const char* b = v.data() + (!v.empty() && v[0] == '+' ? 1 : 0);
          if (!v.empty() && std::from_chars(b, v.data() + v.size(), x).ec == std::errc()) f->SetField(i, GIntBig(x));
          break;
        }
        default: {
          double x = 0;
          const char* b = v.data() + (!v.empty() && v[0] == '+' ? 1 : 0);
          if (!v.empty() && std::from_chars(b, v.data() + v.size(), x).ec == std::errc()) f->SetField(i, x);
          break;
        }
      }
    }
    return f;
  }

  std::shared_ptr<const TextTableInfo> m_info;
  FilePtr m_file;
  std::unique_ptr<RecordReader> m_reader;
  OGRFeatureDefn* m_defn;
  std::vector<std::string> m_fields;
  size_t m_next = 0;
};

}  // namespace

OGRLayerH Store::TextLayer(const std::string& name) {
  auto it = m_text.find(Lower(name));
  if (it != m_text.end()) return OGRLayer::ToHandle(it->second.get());
  std::string file, base;
  for (const auto& n : LayerNames())
    if (IEquals(n, name)) {
      base = n;
      file = m_path + "/" + n + ".csv";
    }
  if (file.empty()) return nullptr;
  m_loadError.clear();
  std::shared_ptr<const TextTableInfo> info = InfoOfFile(file);
  if (!info->error.empty()) {
    m_loadError = info->error;
    return nullptr;
  }
  auto layer = std::make_shared<TextTableLayer>(info, base);
  m_text[Lower(name)] = layer;
  return OGRLayer::ToHandle(layer.get());
}

}  // namespace gdb
