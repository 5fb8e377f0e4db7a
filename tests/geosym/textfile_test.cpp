// Reading GeoSym text tables and walking them with cursors.
#include <gtest/gtest.h>

#include <memory>

#include "TextFileDB.h"
#include "geosym_support.h"

using namespace geosym_test;

namespace {

class TextTable : public ::testing::Test {
 protected:
  // Loads the bytes as a table file; false when Load refuses it.
  bool Load(const std::string& bytes) {
    const auto file = dir.path() / "t.txt";
    WriteFile(file, bytes);
    return db.Load(file.wstring().c_str());
  }
  std::unique_ptr<CGSRulesCursor> Cursor(const wchar_t* column, const wchar_t* value) {
    CGSRulesCursor* c = nullptr;
    EXPECT_TRUE(db.Query(c, column, value));
    return std::unique_ptr<CGSRulesCursor>(c);
  }
  // Rows a filtered cursor visits, reading values until they run out.
  std::vector<long> Visit(const wchar_t* column, const wchar_t* value) {
    std::vector<long> rows;
    auto c = Cursor(column, value);
    for (int guard = 0; c->GetValue(0L) != nullptr && guard < 100; ++guard) {
      rows.push_back(c->GetRowNum());
      c->Next();
    }
    return rows;
  }

  TempDir dir;
  CTextFileDB db;
};

TEST_F(TextTable, HeaderColumnsAndRows) {
  ASSERT_TRUE(Load(Table("linesym.txt", "Lines, roads and rails", {"id=I,1,Rule id,", "fcode=T,1,Feature code,"},
                         {"1|AL015|", "2|AQ040"})));
  EXPECT_STREQ(L"linesym.txt", db.GetName());
  EXPECT_STREQ(L"Lines, roads and rails", db.GetDescription());  // the first ',' splits
  ASSERT_EQ(2, db.GetColumnCount());
  EXPECT_STREQ(L"fcode", db.GetColumn(1)->GetName());
  EXPECT_STREQ(L"T", db.GetColumn(1)->GetType());
  EXPECT_STREQ(L"Feature code", db.GetColumn(1)->GetDescription());
  EXPECT_TRUE(db.GetColumn(0)->IsIndexed());
  EXPECT_FALSE(db.GetColumn(1)->IsIndexed());
  ASSERT_EQ(2, db.GetRows());
  EXPECT_STREQ(L"", db.GetValue(0, 2));   // "1|AL015|" holds a trailing empty value
  EXPECT_EQ(nullptr, db.GetValue(1, 2));  // "2|AQ040" holds two
  EXPECT_EQ(nullptr, db.GetValue(2, 0));
  EXPECT_EQ(nullptr, db.GetValue(0, -1));
}

TEST_F(TextTable, RefusedHeaders) {
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"no colon", "name,description\n;\n"},
      {"comma after the colon", "name:description,x\n;\n"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CTextFileDB fresh;
    const auto file = dir.path() / "bad.txt";
    WriteFile(file, c.bytes);
    EXPECT_FALSE(fresh.Load(file.wstring().c_str()));
    EXPECT_FALSE(fresh.IsLoaded());
    EXPECT_EQ(nullptr, fresh.GetName());
  }
  EXPECT_FALSE(db.Load(nullptr));
  EXPECT_FALSE(db.Load((dir.path() / "missing.txt").wstring().c_str()));
}

TEST_F(TextTable, ColumnLines) {
  ASSERT_TRUE(
      Load("t,d:\n"
           "a=T,1,first,extra,more\n"  // later fields dropped
           "b=T,1\n"                   // one ',' after '=': an empty column
           "c=I,1,last\n"              // no third ',': the description runs to the end
           "Name=T,1,upper,\n"
           "name=T,1,lower,\n"
           "x=T,1,looks like a column; but ends the list,\n"
           "1|2|3|4|5|6\n"));
  ASSERT_EQ(5, db.GetColumnCount());
  EXPECT_STREQ(L"first", db.GetColumn(0)->GetDescription());
  EXPECT_STREQ(L"", db.GetColumn(1)->GetName());
  EXPECT_STREQ(L"last", db.GetColumn(2)->GetDescription());
  EXPECT_EQ(4, db.GetColumnIndex(L"NAME"));  // the later of two names equal without case
  EXPECT_EQ(4, db.GetColumnIndex(L"Name"));
  EXPECT_EQ(-1, db.GetColumnIndex(L"x"));
  EXPECT_EQ(1, db.GetRows());
}

TEST_F(TextTable, LongLinesStayWhole) {
  // A line of any length is one line: the header's description and a value of
  // 5000 characters are read whole, and no extra column or row appears.
  const std::string longText(5000, 'x');
  ASSERT_TRUE(Load(Table("t", longText, {"id=I,1,Id,"}, {"1|" + longText + "|"})));
  EXPECT_EQ(511u, std::wstring(db.GetDescription()).size());  // cut to its limit
  EXPECT_EQ(1, db.GetColumnCount());
  ASSERT_EQ(1, db.GetRows());
  EXPECT_EQ(5000u, std::wstring(db.GetValue(0, 1)).size());
}

// A table is read up to its size bound, which keeps the memory its rows take
// bounded; a byte more and it is refused.
TEST_F(TextTable, TablesUpToTheSizeBoundAreRead) {
  const std::string head = Table("t", "d", {"id=I,1,Id,"}, {});
  const std::string row = "1|" + std::string(1021, 'x') + "\n";
  std::string bytes = head;
  while (bytes.size() + row.size() <= CTextFileDB::kMaxBytes) bytes += row;
  bytes += std::string(CTextFileDB::kMaxBytes - bytes.size() - 1, 'y') + "\n";
  ASSERT_EQ(CTextFileDB::kMaxBytes, bytes.size());
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(long((bytes.size() - head.size()) / row.size()) + 1, db.GetRows());
  CTextFileDB over;
  const auto file = dir.path() / "over.txt";
  WriteFile(file, bytes + "2|\n");
  EXPECT_FALSE(over.Load(file.wstring().c_str()));
  EXPECT_FALSE(over.IsLoaded());
}

TEST_F(TextTable, LineEndsAndEncodings) {
  ASSERT_TRUE(Load("t,d:\r\nid=I,1,Id,\r\n;\r\n1|Caf\xC3\xA9|\r\n2|Caf\xE9|\r\n\r\n"));
  ASSERT_EQ(3, db.GetRows());
  EXPECT_STREQ(L"Caf\u00e9", db.GetValue(0, 1));  // UTF-8
  EXPECT_STREQ(L"Caf\u00e9", db.GetValue(1, 1));  // not UTF-8: Latin-1
  EXPECT_STREQ(L"", db.GetValue(0, 2));           // CR LF ends a line as LF does
  EXPECT_STREQ(L"", db.GetValue(2, 0));           // a blank line is one empty value
  EXPECT_EQ(nullptr, db.GetValue(2, 1));
}

TEST_F(TextTable, EndsInsideTheColumnList) {
  ASSERT_TRUE(Load("t,d:\nid=I,1,Id,\nname=T,1,Name,\n"));
  EXPECT_EQ(2, db.GetColumnCount());
  EXPECT_EQ(0, db.GetRows());
}

TEST_F(TextTable, CursorsOnTheIndexedAndOtherColumns) {
  std::vector<std::string> rows;
  for (int i = 0; i < 12; ++i) {
    const bool match = i == 2 || i == 4 || i == 9;
    rows.push_back(std::string(match ? "AL015" : "BA040") + "|" + (match ? "Road" : "road") + "|" + std::to_string(i));
  }
  ASSERT_TRUE(Load(Table("t", "d", {"fcode=T,1,Code,", "kind=T,1,Kind,", "n=I,1,N,"}, rows)));
  EXPECT_EQ((std::vector<long>{2, 4, 9}), Visit(L"fcode", L"AL015"));
  EXPECT_TRUE(Visit(L"fcode", L"al015").empty());  // the indexed column compares exactly
  EXPECT_EQ(12u, Visit(L"kind", L"ROAD").size());  // other columns without regard to case

  auto c = Cursor(L"fcode", L"AL015");
  EXPECT_EQ(2, c->GetRowNum());
  EXPECT_TRUE(c->Next());
  EXPECT_TRUE(c->Next());
  EXPECT_EQ(9, c->GetRowNum());
  EXPECT_TRUE(c->Next());  // the step that runs out still answers true
  EXPECT_FALSE(c->IsValid());
  EXPECT_EQ(nullptr, c->GetValue(0L));
  EXPECT_FALSE(c->Next());
  EXPECT_FALSE(c->Next());
}

TEST_F(TextTable, UnfilteredAndUnknownColumns) {
  ASSERT_TRUE(Load(Table("t", "d", {"id=I,1,Id,", "name=T,1,Name,"}, {"1|a", "2|b"})));
  auto all = Cursor(nullptr, nullptr);
  EXPECT_EQ(0, all->GetRowNum());
  EXPECT_STREQ(L"a", all->GetValue(L"NAME"));
  EXPECT_TRUE(all->Next());
  EXPECT_STREQ(L"b", all->GetValue(1L));
  EXPECT_FALSE(all->Next());
  EXPECT_EQ(nullptr, all->GetValue(1L));

  auto unknown = Cursor(L"nothing", L"a");
  EXPECT_FALSE(unknown->IsValid());
  EXPECT_EQ(nullptr, unknown->GetValue(0L));
  EXPECT_EQ(-1, unknown->GetColumnIndex(L"id"));

  CTextFileDB empty;
  CGSRulesCursor* c = nullptr;
  empty.Query(c, nullptr, nullptr);
  std::unique_ptr<CGSRulesCursor> owned(c);
  EXPECT_FALSE(owned->IsValid());
  EXPECT_FALSE(owned->Next());
}

TEST_F(TextTable, LinearScanStopsAtAShortRow) {
  ASSERT_TRUE(Load(Table("t", "d", {"id=I,1,Id,", "name=T,1,Name,"}, {"1|x", "", "3|x"})));
  EXPECT_EQ((std::vector<long>{0}), Visit(L"name", L"x"));
}

}  // namespace
