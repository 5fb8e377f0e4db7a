// GeoSym text tables: one table file read into memory (header, column
// descriptors, rows of "|"-separated values), its first column indexed, and
// the row cursor every GeoSym reader walks a table with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CTextFileDB;

// Ordered multimap value -> row number; equal values keep ascending rows.
class CGSTextFileIndex {
 public:
  using Map = std::multimap<std::wstring, long>;
  void Add(const std::wstring& value, long row) { m_map.emplace(value, row); }
  Map::const_iterator lookup(const std::wstring& value) const;
  Map::const_iterator end() const { return m_map.end(); }

 private:
  Map m_map;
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

 private:
  std::wstring m_szName;
  std::wstring m_szDescription;
  std::wstring m_szType;
  std::unique_ptr<CGSTextFileIndex> m_pcIndex;
};

class CGSTextFileValue {
 public:
  explicit CGSTextFileValue(std::wstring value) : m_szValue(std::move(value)) {}
  const wchar_t* Get() const { return m_szValue.c_str(); }

 private:
  std::wstring m_szValue;
};

class CGSTextFileRow {
 public:
  CGSTextFileRow(const std::wstring& line, int columnCount);
  virtual ~CGSTextFileRow() = default;
  const wchar_t* GetValue(long index) const;
  long GetValueCount() const { return static_cast<long>(m_colValues.size()); }
  void EmptyValues() { m_colValues.clear(); }

 private:
  std::vector<std::unique_ptr<CGSTextFileValue>> m_colValues;
};

class CGSRulesCursor;

class CTextFileDB {
 public:
  // The largest table file read. A byte of a table costs up to 216 bytes of
  // memory (a file of empty lines: a row, its value and an index entry for
  // each byte), so the largest table loads within 1 GiB; a rules table holds
  // a few thousand rows, far less.
  static constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;

  CTextFileDB() = default;
  virtual ~CTextFileDB() { Unload(); }
  CTextFileDB(const CTextFileDB&) = delete;
  CTextFileDB& operator=(const CTextFileDB&) = delete;

  bool Load(const wchar_t* path);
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

 private:
  bool m_bLoaded = false;
  bool m_bEndsInColumnList = false;
  std::wstring m_szFileName;
  std::wstring m_szName;
  std::wstring m_szDescription;
  std::vector<std::unique_ptr<CGSTextFileColumn>> m_colColumns;
  std::vector<std::unique_ptr<CGSTextFileRow>> m_colRows;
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
