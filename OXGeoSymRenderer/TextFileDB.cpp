#include "TextFileDB.h"

#include <windows.h>

#include <oxrt/input_file.h>

#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <sys/stat.h>

namespace {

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
  return *a == *b;
}

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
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

// One whole line without its line feed; false at the end of the file.
bool ReadLine(FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line->push_back(char(c));
  }
  return any;
}

void TrimLineEnd(std::wstring* s) {
  while (!s->empty() && (s->back() == L'\n' || s->back() == L'\r')) s->pop_back();
}

}  // namespace

std::wstring DecodeTableText(const std::string& bytes) {
  std::wstring w = Decode(bytes, CP_UTF8);
  // The UTF-8 decoder marks bytes it cannot read with U+FFFD; unless the text
  // itself holds that character, such a line is Latin-1.
  if (w.find(L'\xFFFD') != std::wstring::npos && bytes.find("\xEF\xBF\xBD") == std::string::npos)
    return Decode(bytes, 28591);
  return w;
}

CGSTextFileIndex::Map::const_iterator CGSTextFileIndex::lookup(const std::wstring& value) const {
  auto it = m_map.lower_bound(value);
  return (it != m_map.end() && it->first == value) ? it : m_map.end();
}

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
  auto index = std::make_unique<CGSTextFileIndex>();
  for (long row = 0; row < db.GetRows(); ++row)
    if (const wchar_t* v = db.GetValue(row, position)) index->Add(v, row);
  m_pcIndex = std::move(index);
  return true;
}

CGSTextFileIndexCursor CGSTextFileColumn::Query(const std::wstring& value) const {
  CGSTextFileIndexCursor c;
  c.m_cEnd = m_pcIndex->end();
  c.m_cQuery = m_pcIndex->lookup(value);
  c.m_szKey = value;
  return c;
}

CGSTextFileRow::CGSTextFileRow(const std::wstring& line, int /*columnCount*/) {
  std::wstring s = line;
  TrimLineEnd(&s);
  size_t start = 0;
  for (;;) {
    const size_t bar = s.find(L'|', start);
    if (bar == std::wstring::npos) {
      m_colValues.push_back(std::make_unique<CGSTextFileValue>(s.substr(start)));
      break;
    }
    m_colValues.push_back(std::make_unique<CGSTextFileValue>(s.substr(start, bar - start)));
    start = bar + 1;
  }
}

const wchar_t* CGSTextFileRow::GetValue(long index) const {
  if (index < 0 || index >= GetValueCount()) return nullptr;
  return m_colValues[size_t(index)]->Get();
}

bool CTextFileDB::Load(const wchar_t* path) {
  if (path == nullptr) return false;
  const std::string file = Narrow(path);
  // Only a regular file, opened without waiting on a pipe, of a bounded size.
  const int fd = oxrt::OpenInputFile(file, kMaxBytes);
  if (fd < 0) return false;
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  Unload();
  m_szFileName = path;

  std::string line;
  if (!ReadLine(f, &line)) return false;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const size_t comma = line.substr(0, colon).find(',');
  if (comma == std::string::npos) return false;
  std::wstring name = Cut(DecodeTableText(line.substr(0, comma)), kNameChars);
  std::wstring description = Cut(DecodeTableText(line.substr(comma + 1, colon - comma - 1)), kDescriptionChars);

  std::vector<std::unique_ptr<CGSTextFileColumn>> columns;
  bool columnsEnded = false;
  while (ReadLine(f, &line)) {
    if (line.find(';') != std::string::npos) {
      columnsEnded = true;
      break;
    }
    std::wstring w = DecodeTableText(line);
    TrimLineEnd(&w);
    columns.push_back(std::make_unique<CGSTextFileColumn>(w));
  }
  std::vector<std::unique_ptr<CGSTextFileRow>> rows;
  // A file that ends inside the column list keeps its columns and has no rows.
  if (columnsEnded)
    while (ReadLine(f, &line))
      rows.push_back(std::make_unique<CGSTextFileRow>(DecodeTableText(line), int(columns.size())));

  m_szName = std::move(name);
  m_szDescription = std::move(description);
  m_colColumns = std::move(columns);
  m_colRows = std::move(rows);
  m_bEndsInColumnList = !columnsEnded;
  m_bLoaded = true;
  if (!m_colColumns.empty()) m_colColumns.front()->CreateIndex(*this);
  return true;
}

void CTextFileDB::Unload() {
  m_colRows.clear();
  m_colColumns.clear();
  m_bLoaded = false;
}

int CTextFileDB::GetColumnIndex(const wchar_t* name) const {
  if (!m_bLoaded || name == nullptr) return -1;
  for (int i = GetColumnCount() - 1; i >= 0; --i)
    if (EqualNoCase(m_colColumns[size_t(i)]->GetName(), name)) return i;
  return -1;
}

const CGSTextFileColumn* CTextFileDB::GetColumn(int index) const {
  if (index < 0 || index >= GetColumnCount()) return nullptr;
  return m_colColumns[size_t(index)].get();
}

const wchar_t* CTextFileDB::GetValue(long row, long column) const {
  if (row < 0 || row >= GetRows()) return nullptr;
  return m_colRows[size_t(row)]->GetValue(column);
}

bool CTextFileDB::Query(CGSRulesCursor*& cursor, const wchar_t* column, const wchar_t* value) const {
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
  if (i >= 0) m_colColumns[size_t(i)]->DeleteIndex();
}

CGSRulesCursor::CGSRulesCursor(const CTextFileDB& db, const wchar_t* column, const wchar_t* value) : m_cDB(db) {
  if (!db.IsLoaded()) return;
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
    m_nRowNum = m_cCursor.m_cQuery != m_cCursor.m_cEnd ? m_cCursor.m_cQuery->second : -1;
  } else {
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
    if (m_cCursor.m_cQuery != m_cCursor.m_cEnd && m_cCursor.m_cQuery->first == m_szFilterValue) {
      m_nRowNum = m_cCursor.m_cQuery->second;
      return true;
    }
  } else {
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
  m_nRowNum = -1;
  return true;
}
