/*
 * Loads a text table into memory and answers lookups by row, column and value. Load splits the
 * file into a header line, column lines up to one holding a semicolon, and data rows, which AddRow
 * stores as offsets into one shared text block. Indexes hold row numbers sorted by value and read
 * the text back through the table. A cursor walks all rows or those matching a filter, by index
 * where the column has one and by scanning otherwise. Indexes and cursors refer to the table, so
 * it must outlive them, and Unload or a new Load ends the use of value pointers and cursors.
 */
#include "TextFileDB.h"

#include <windows.h>

#include <oxrt/input_file.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <sys/stat.h>

namespace {

// Longer header and column texts are cut to these lengths, not refused, so a column is later found
// by its cut name.
constexpr size_t kNameChars = 127;
constexpr size_t kDescriptionChars = 511;
constexpr size_t kColumnNameChars = 63;
constexpr size_t kColumnTypeChars = 15;
constexpr size_t kColumnDescriptionChars = 127;

std::wstring Cut(std::wstring s, size_t chars) {
  if (s.size() > chars) s.resize(chars);
  return s;
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
  // True only if both texts ended together: "ab" against "abc" compares a zero with 'c' and fails.
  return *a == *b;
}

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  // With length -1 the count includes the ending zero, which the string must not keep.
  s.resize(size_t(n - 1));
  return s;
}

std::wstring Decode(const std::string& bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), w.data(), n);
  return w;
}

// One whole line of `bytes` from `*at` on, without its line feed; false at
// the end of the text.
bool ReadLine(const std::string& bytes, size_t* at, std::string* line) {
  if (*at >= bytes.size()) return false;
  size_t end = bytes.find('\n', *at);
  // A last line without a line feed runs to the end; the position then lands one past the size,
  // which the check at the top takes as finished.
  if (end == std::string::npos) end = bytes.size();
  line->assign(bytes, *at, end - *at);
  *at = end + 1;
  return true;
}

void TrimLineEnd(std::wstring* s) {
  while (!s->empty() && (s->back() == L'\n' || s->back() == L'\r')) s->pop_back();
}

}  // namespace

// The choice is made per line, so one file may mix both encodings. A lone byte 0xE9 is not valid
// UTF-8 and comes back as U+00E9.
std::wstring DecodeTableText(const std::string& bytes) {
  std::wstring w = Decode(bytes, CP_UTF8);
  // The UTF-8 decoder marks bytes it cannot read with U+FFFD; unless the text
  // itself holds that character, such a line is Latin-1.
  if (w.find(L'\xFFFD') != std::wstring::npos && bytes.find("\xEF\xBF\xBD") == std::string::npos)
    return Decode(bytes, 28591);
  return w;
}

const wchar_t* CGSTextFileIndex::ValueAt(Map::const_iterator entry) const {
  return m_cDB.GetValue(long(*entry), m_nPosition);
}

void CGSTextFileIndex::Sort() {
  // Rows were added in ascending order; a stable sort keeps them so for equal values.
  std::stable_sort(m_rows.begin(), m_rows.end(), [this](uint32_t a, uint32_t b) {
    // Neither side is null, because CreateIndex adds only rows that have a value in this column.
    return std::wcscmp(m_cDB.GetValue(long(a), m_nPosition), m_cDB.GetValue(long(b), m_nPosition)) < 0;
  });
  m_rows.shrink_to_fit();
}

// Needs sorted rows. Finds the first of equal values, hence the lowest row: values b, a, b in rows
// 0 to 2 are ordered 1, 0, 2, and "b" yields row 0.
CGSTextFileIndex::Map::const_iterator CGSTextFileIndex::lookup(const std::wstring& value) const {
  auto it = std::lower_bound(m_rows.begin(), m_rows.end(), value, [this](uint32_t row, const std::wstring& v) {
    return std::wcscmp(m_cDB.GetValue(long(row), m_nPosition), v.c_str()) < 0;
  });
  return (it != m_rows.end() && value == ValueAt(it)) ? it : m_rows.end();
}

// Takes "name=type,x,description,rest"; the field between the first two commas is not kept. A line
// lacking the equals sign or the two commas leaves all texts empty, yet Load still adds the
// column, so later columns keep their positions.
CGSTextFileColumn::CGSTextFileColumn(const std::wstring& line) {
  const size_t eq = line.find(L'=');
  if (eq == std::wstring::npos) return;
  const size_t c1 = line.find(L',', eq + 1);
  if (c1 == std::wstring::npos) return;
  const size_t c2 = line.find(L',', c1 + 1);
  if (c2 == std::wstring::npos) return;
  const size_t c3 = line.find(L',', c2 + 1);
  m_szName = Cut(line.substr(0, eq), kColumnNameChars);
  m_szType = Cut(line.substr(eq + 1, c1 - eq - 1), kColumnTypeChars);
  m_szDescription =
      Cut(c3 == std::wstring::npos ? line.substr(c2 + 1) : line.substr(c2 + 1, c3 - c2 - 1), kColumnDescriptionChars);
}

bool CGSTextFileColumn::CreateIndex(const CTextFileDB& db) {
  if (m_pcIndex) return true;
  const int position = db.GetColumnIndex(m_szName.c_str());
  if (position < 0) return false;
  auto index = std::make_unique<CGSTextFileIndex>(db, position);
  // Rows too short to reach this column are left out of the index.
  for (long row = 0; row < db.GetRows(); ++row)
    if (db.GetValue(row, position)) index->Add(row);
  index->Sort();
  m_pcIndex = std::move(index);
  return true;
}

// The column must be indexed. Both iterators point into the index and are equal when nothing
// matches.
CGSTextFileIndexCursor CGSTextFileColumn::Query(const std::wstring& value) const {
  CGSTextFileIndexCursor c;
  c.m_cEnd = m_pcIndex->end();
  c.m_cQuery = m_pcIndex->lookup(value);
  c.m_szKey = value;
  return c;
}

// Splits a line at its bars: "a||b" adds the values "a", "" and "b" at offsets 0, 2 and 3 of an
// empty text block. An empty line still makes a row with one empty value, and a closing bar adds
// an empty value at the end. Offsets are stored because the block may move as it grows.
void CTextFileDB::AddRow(const std::wstring& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == L'\n' || line[end - 1] == L'\r')) --end;
  const uint32_t first = uint32_t(m_colValues.size());
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find(L'|', start);
    const size_t stop = bar == std::wstring::npos || bar > end ? end : bar;
    m_colValues.emplace_back(uint32_t(m_szText.size()));
    m_szText.insert(m_szText.end(), line.begin() + long(start), line.begin() + long(stop));
    m_szText.push_back(L'\0');
    if (stop == end) break;
    start = bar + 1;
  }
  m_colRows.emplace_back(first, uint32_t(m_colValues.size() - first));
}

bool CTextFileDB::Load(const wchar_t* path) { return Load(path, nullptr); }

bool CTextFileDB::Load(const wchar_t* path, const std::function<void(const CTextFileDB&)>& eachRow) {
  if (path == nullptr) return false;
  const std::string file = Narrow(path);
  // Only a regular file, opened without waiting on a pipe, of a bounded size.
  const int fd = oxrt::OpenInputFile(file, kMaxBytes);
  if (fd < 0) return false;
  std::string bytes;
  {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
    const bool failed = n < 0;
    ::close(fd);
    // A partly read file is dropped before the present table is touched.
    if (failed) return false;
  }
  // Failures above leave the earlier table loaded; failures below leave this object unloaded.
  Unload();
  m_szFileName = path;

  size_t at = 0;
  std::string line;
  if (!ReadLine(bytes, &at, &line)) return false;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  // The comma must stand before the colon: "roads,Road rules:x" gives the name "roads" and the
  // description "Road rules", and the rest is ignored.
  const size_t comma = line.substr(0, colon).find(',');
  if (comma == std::string::npos) return false;
  std::wstring name = Cut(DecodeTableText(line.substr(0, comma)), kNameChars);
  std::wstring description = Cut(DecodeTableText(line.substr(comma + 1, colon - comma - 1)), kDescriptionChars);

  std::vector<std::unique_ptr<CGSTextFileColumn>> columns;
  bool columnsEnded = false;
  while (ReadLine(bytes, &at, &line)) {
    // A semicolon anywhere in the line closes the list, and that line adds no column.
    if (line.find(';') != std::string::npos) {
      columnsEnded = true;
      break;
    }
    std::wstring w = DecodeTableText(line);
    TrimLineEnd(&w);
    columns.push_back(std::make_unique<CGSTextFileColumn>(w));
  }
  m_nFileBytes = bytes.size();
  m_szName = std::move(name);
  m_szDescription = std::move(description);
  m_colColumns = std::move(columns);
  m_bEndsInColumnList = !columnsEnded;
  m_bLoaded = true;
  // A file that ends inside the column list keeps its columns and has no rows.
  if (columnsEnded && at < bytes.size()) {
    // An upper bound: "a\nb\n" counts 3 for two rows, since the last line may lack its line feed.
    const size_t lines = size_t(std::count(bytes.begin() + long(at), bytes.end(), '\n')) + 1;
    if (eachRow) {
      m_nRowsInFile = lines;
      while (ReadLine(bytes, &at, &line)) {
        AddRow(DecodeTableText(line));
        // The row is number 0 during the call. Its value pointers end with the call, as the blocks
        // are emptied and reused for the next row.
        eachRow(*this);
        m_colRows.clear();
        m_colValues.clear();
        m_szText.clear();
      }
      return true;
    }
    // A character of text is at most a byte of the file, and every bar and
    // line end becomes a value's ending zero: room is taken once, exactly.
    m_colRows.reserve(lines);
    m_colValues.reserve(lines + size_t(std::count(bytes.begin() + long(at), bytes.end(), '|')));
    m_szText.reserve(bytes.size() - at + 1);
    while (ReadLine(bytes, &at, &line)) AddRow(DecodeTableText(line));
  }
  // Must follow both the rows and the loaded flag: the index covers only rows already present, and
  // GetColumnIndex finds nothing in an unloaded table.
  if (!m_colColumns.empty()) m_colColumns.front()->CreateIndex(*this);
  return true;
}

void CTextFileDB::Unload() {
  m_colColumns.clear();
  // Swapping with an empty vector gives the memory back, which clear() would not promise.
  std::vector<CGSTextFileRow>().swap(m_colRows);
  std::vector<CGSTextFileValue>().swap(m_colValues);
  std::vector<wchar_t>().swap(m_szText);
  m_nFileBytes = 0;
  m_nRowsInFile = 0;
  m_bLoaded = false;
}

int CTextFileDB::GetColumnIndex(const wchar_t* name) const {
  if (!m_bLoaded || name == nullptr) return -1;
  // Searches from the end, so the last of several columns with the same name is the one found.
  for (int i = GetColumnCount() - 1; i >= 0; --i)
    if (EqualNoCase(m_colColumns[size_t(i)]->GetName(), name)) return i;
  return -1;
}

const CGSTextFileColumn* CTextFileDB::GetColumn(int index) const {
  if (index < 0 || index >= GetColumnCount()) return nullptr;
  return m_colColumns[size_t(index)].get();
}

// Null means there is no such row or the row is too short; an empty field gives empty text
// instead.
const wchar_t* CTextFileDB::GetValue(long row, long column) const {
  if (row < 0 || row >= GetRows()) return nullptr;
  const CGSTextFileRow& r = m_colRows[size_t(row)];
  if (column < 0 || column >= r.GetValueCount()) return nullptr;
  return m_szText.data() + m_colValues[r.First() + size_t(column)].At();
}

bool CTextFileDB::Query(CGSRulesCursor*& cursor, const wchar_t* column, const wchar_t* value) const {
  // The caller owns the cursor. The result is true even for an unknown column, so IsValid must be
  // asked.
  cursor = new CGSRulesCursor(*this, column, value);
  return true;
}

bool CTextFileDB::CreateIndex(const wchar_t* column) {
  const int i = GetColumnIndex(column);
  if (i < 0) return false;
  return m_colColumns[size_t(i)]->CreateIndex(*this);
}

void CTextFileDB::DeleteIndex(const wchar_t* column) {
  const int i = GetColumnIndex(column);
  // Cursors opened over this index read it in Next, so they must be done before it is deleted.
  if (i >= 0) m_colColumns[size_t(i)]->DeleteIndex();
}

CGSRulesCursor::CGSRulesCursor(const CTextFileDB& db, const wchar_t* column, const wchar_t* value) : m_cDB(db) {
  if (!db.IsLoaded()) return;
  // Without a filter the cursor starts at row 0 and walks every row.
  if (column == nullptr || value == nullptr) {
    m_bIsValid = true;
    return;
  }
  m_szFilterValue = value;
  m_nFilterColIdx = db.GetColumnIndex(column);
  if (m_nFilterColIdx < 0) return;
  m_bIsValid = true;
  const CGSTextFileColumn* c = db.GetColumn(int(m_nFilterColIdx));
  if (c->IsIndexed()) {
    m_cCursor = c->Query(m_szFilterValue);
    m_bIndexed = true;
    // Row -1 makes GetValue answer null when the index has no match.
    m_nRowNum = m_cCursor.m_cQuery != m_cCursor.m_cEnd ? long(*m_cCursor.m_cQuery) : -1;
  } else {
    // Next adds one first, so the scan begins at row 0; without a match it leaves the cursor
    // invalid.
    m_nRowNum = -1;
    Next();
  }
}

const wchar_t* CGSRulesCursor::GetValue(long column) const {
  if (!m_bIsValid || column < 0 || m_nRowNum < 0) return nullptr;
  return m_cDB.GetValue(m_nRowNum, column);
}

const wchar_t* CGSRulesCursor::GetValue(const wchar_t* column) const {
  if (!m_bIsValid || column == nullptr) return nullptr;
  const int i = m_cDB.GetColumnIndex(column);
  return i < 0 ? nullptr : GetValue(long(i));
}

int CGSRulesCursor::GetColumnIndex(const wchar_t* column) const {
  if (!m_bIsValid || column == nullptr) return -1;
  return m_cDB.GetColumnIndex(column);
}

bool CGSRulesCursor::Next() {
  if (!m_bIsValid) return false;
  ++m_nRowNum;
  if (m_nRowNum >= m_cDB.GetRows()) return false;
  if (m_nFilterColIdx < 0) return true;
  if (m_bIndexed) {
    if (m_cCursor.m_cQuery != m_cCursor.m_cEnd) ++m_cCursor.m_cQuery;
    const CGSTextFileIndex* index = m_cDB.GetColumn(int(m_nFilterColIdx))->Index();
    // Equal values lie side by side in the index, so the first different one ends the matches.
    // This comparison is exact, while the scan below ignores case.
    if (m_cCursor.m_cQuery != m_cCursor.m_cEnd && m_szFilterValue == index->ValueAt(m_cCursor.m_cQuery)) {
      m_nRowNum = long(*m_cCursor.m_cQuery);
      return true;
    }
  } else {
    // Starts after the current row, which was already stepped past, so the same match is not
    // returned twice.
    for (long row = m_nRowNum;; ++row) {
      const wchar_t* v = m_cDB.GetValue(row, m_nFilterColIdx);
      if (v == nullptr) break;
      if (EqualNoCase(v, m_szFilterValue.c_str())) {
        m_nRowNum = row;
        return true;
      }
    }
  }
  // Out of matches: the cursor gives up its row, and this step still answers true.
  m_bIsValid = false;
  // Loops over a filtered cursor must therefore test IsValid, not only this result.
  m_nRowNum = -1;
  return true;
}
