// GeoSym text tables: one table file read into memory (header, column
// descriptors, rows of "|"-separated values), its first column indexed, and
// the row cursor every GeoSym reader walks a table with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTextFileDB;

// The first column's index: the rows that have a value there, ordered by that
// value (plain comparison of the character codes); equal values keep
// ascending rows. An entry is a row number, read through the table.
class CGSTextFileIndex {
 public:
  using Map = std::vector<uint32_t>;
  CGSTextFileIndex(const CTextFileDB& db, long position) : m_cDB(db), m_nPosition(position) {}
  void Add(long row) { m_rows.push_back(uint32_t(row)); }
  // Orders the rows added; called once they are all in.
  void Sort();
  Map::const_iterator lookup(const std::wstring& value) const;
  Map::const_iterator end() const { return m_rows.end(); }
  const wchar_t* ValueAt(Map::const_iterator entry) const;

 private:
  const CTextFileDB& m_cDB;
  long m_nPosition;
  Map m_rows;
};

struct CGSTextFileIndexCursor {
  CGSTextFileIndex::Map::const_iterator m_cEnd;
  CGSTextFileIndex::Map::const_iterator m_cQuery;
  bool m_bValid = false;
  std::wstring m_szKey;
};

class CGSTextFileColumn {
 public:
  explicit CGSTextFileColumn(const std::wstring& line);
  virtual ~CGSTextFileColumn() = default;

  const wchar_t* GetName() const { return m_szName.c_str(); }
  const wchar_t* GetDescription() const { return m_szDescription.c_str(); }
  const wchar_t* GetType() const { return m_szType.c_str(); }
  bool IsIndexed() const { return m_pcIndex != nullptr; }
  bool CreateIndex(const CTextFileDB& db);
  bool DeleteIndex() {
    m_pcIndex.reset();
    return true;
  }
  CGSTextFileIndexCursor Query(const std::wstring& value) const;
  const CGSTextFileIndex* Index() const { return m_pcIndex.get(); }

 private:
  std::wstring m_szName;
  std::wstring m_szDescription;
  std::wstring m_szType;
  std::unique_ptr<CGSTextFileIndex> m_pcIndex;
};

// One value: where its text, ended by a zero, starts in the table's text.
class CGSTextFileValue {
 public:
  explicit CGSTextFileValue(uint32_t at) : m_nAt(at) {}
  uint32_t At() const { return m_nAt; }

 private:
  uint32_t m_nAt;
};

// One data row: its values are the table's values from `first` on. A table
// holds its rows' texts and values in one block each, so a row costs a few
// bytes beyond its text, not an allocation per value.
class CGSTextFileRow {
 public:
  CGSTextFileRow(uint32_t first, uint32_t count) : m_nFirst(first), m_nCount(count) {}
  long GetValueCount() const { return long(m_nCount); }
  uint32_t First() const { return m_nFirst; }
  void EmptyValues() { m_nCount = 0; }

 private:
  uint32_t m_nFirst;
  uint32_t m_nCount;
};

class CGSRulesCursor;

class CTextFileDB {
 public:
  // The largest table file read. A byte of a table costs at most 20 bytes of
  // memory (a file of empty lines: a row, a value, its ending zero and an
  // index entry for each byte), so the largest table loads within 80 MiB; a
  // rules table holds a few thousand rows, far less.
  static constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;

  CTextFileDB() = default;
  virtual ~CTextFileDB() { Unload(); }
  CTextFileDB(const CTextFileDB&) = delete;
  CTextFileDB& operator=(const CTextFileDB&) = delete;

  bool Load(const wchar_t* path);
  // Reads the table handing each row to `eachRow` as the table's only row,
  // keeping none: a reader that needs a few values of every row holds the
  // file's bytes, not the whole table.
  bool Load(const wchar_t* path, const std::function<void(const CTextFileDB&)>& eachRow);
  // While a table is read row by row: how many rows its file holds at most.
  size_t RowsInFile() const { return m_nRowsInFile; }
  void Unload();
  bool IsLoaded() const { return m_bLoaded; }
  // The file ended before the ';' line that closes the column list: loaded with no rows.
  bool EndsInColumnList() const { return m_bLoaded && m_bEndsInColumnList; }
  const wchar_t* GetName() const { return m_bLoaded ? m_szName.c_str() : nullptr; }
  const wchar_t* GetDescription() const { return m_bLoaded ? m_szDescription.c_str() : nullptr; }
  const wchar_t* GetFileName() const { return m_szFileName.c_str(); }
  int GetColumnIndex(const wchar_t* name) const;
  int GetColumnCount() const { return static_cast<int>(m_colColumns.size()); }
  const CGSTextFileColumn* GetColumn(int index) const;
  int GetRows() const { return static_cast<int>(m_colRows.size()); }
  const wchar_t* GetValue(long row, long column) const;
  bool Query(CGSRulesCursor*& cursor, const wchar_t* column, const wchar_t* value) const;
  bool CreateIndex(const wchar_t* column);
  void DeleteIndex(const wchar_t* column);
  // Bytes of the file the table was loaded from.
  uint64_t FileBytes() const { return m_nFileBytes; }

 private:
  void AddRow(const std::wstring& line);

  bool m_bLoaded = false;
  bool m_bEndsInColumnList = false;
  std::wstring m_szFileName;
  std::wstring m_szName;
  std::wstring m_szDescription;
  std::vector<std::unique_ptr<CGSTextFileColumn>> m_colColumns;
  std::vector<CGSTextFileRow> m_colRows;
  std::vector<CGSTextFileValue> m_colValues;  // every row's, in file order
  std::vector<wchar_t> m_szText;              // every value's text, each ended by a zero
  uint64_t m_nFileBytes = 0;
  size_t m_nRowsInFile = 0;
};

class CGSRulesCursor {
 public:
  CGSRulesCursor(const CTextFileDB& db, const wchar_t* column, const wchar_t* value);
  virtual ~CGSRulesCursor() = default;

  const wchar_t* GetValue(long column) const;
  const wchar_t* GetValue(const wchar_t* column) const;
  int GetColumnIndex(const wchar_t* column) const;
  const wchar_t* GetDescription() const { return m_cDB.GetDescription(); }
  bool Next();
  bool IsValid() const { return m_bIsValid; }
  long GetRowNum() const { return m_nRowNum; }

 private:
  bool m_bIsValid = false;
  long m_nRowNum = 0;
  long m_nFilterColIdx = -1;
  std::wstring m_szFilterValue;
  const CTextFileDB& m_cDB;
  CGSTextFileIndexCursor m_cCursor;
  bool m_bIndexed = false;
};

// Decodes one line of a table: UTF-8, or Latin-1 when the line is not UTF-8.
std::wstring DecodeTableText(const std::string& bytes);
