// VPF workspaces: generated databases (both byte orders, lower- and upper-case
// names) read through VpfWorkspaceFactory as read-only tables; damaged tables
// refused with the file and the byte; the reader alone on cut and mutated input.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>
#include <sys/stat.h>

#include <zembra/carto.h>
#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "displays.h"
#include "fixtures.h"
#include "test_helpers.h"
#include "oxtest.h"
#include "vpf.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace {

// Gives the whole file unchanged, with no text conversion. A file that cannot be opened gives an
// empty vector, the same as an empty file.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Replaces the whole file. Truncating matters when a table is written back shorter than it was, as
// no old tail may remain behind the cut.
void PutBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Holds what the workspace tests share: registration of the COM servers, a two-library sample, and
// helpers that open a folder and read a table as text. The feature class fixture below derives
// from it and uses the same Open and ReadRows.
class VpfWorkspaceTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite, and again for the derived fixture's suite, which
  // inherits it. The classes must be registered before a test calls CoCreateInstance on them.
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }

  // The two flags choose the byte order of the numbers and the case of the file names. The
  // libraries differ on purpose: only libA gets a scale, so libB's reads back as null, and only
  // libB gets an explicit tile list, with tile 1 spanning the world and tiles 2 and 3 side by
  // side.
  static VpfDatabase Sample(bool big, bool upper) {
    VpfDatabase db;
    db.bigEndian = big;
    db.upperCase = upper;
    VpfLibrary a = SampleLibrary("libA", -10.5, 20.25, -9.5, 21.75);
    a.scale = 250000;
    VpfLibrary b = SampleLibrary("libB", 30, -5, 32, -3);
    b.productType = "DNC";
    b.tiles = {{1, -180, -90, 180, 90}, {2, 30, -5, 31, -4}, {3, 31, -5, 32, -4}};
    db.libraries = {a, b};
    return db;
  }

  // Opens a folder through the workspace factory; the tests pass a database, a library, a coverage
  // or a plain folder of tables. A failed open is recorded as a test failure and gives a null
  // pointer, which callers check with ASSERT_TRUE where they go on to use it.
  CComPtr<IFeatureWorkspace> Open(const std::string& folder) {
    CComPtr<IWorkspaceFactory> f;
    EXPECT_EQ(S_OK, f.CoCreateInstance(CLSID_VpfWorkspaceFactory));
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(Bstr(folder), nullptr, &ws)) << LastError();
    CComQIPtr<IFeatureWorkspace> fws(ws);
    return fws;
  }

  // Every row of a table: the named columns as text ("<null>" for nulls).
  static std::vector<std::vector<std::string>> ReadRows(ITable* t, const std::vector<std::string>& cols,
                                                        const std::string& where = "") {
    std::vector<LONG> idx;
    // Field positions are looked up once, before the rows are read. A name that is not found
    // leaves -1, which is reported here with the name.
    for (const auto& c : cols) {
      LONG i = -1;
      t->FindField(Bstr(c), &i);
      EXPECT_GE(i, 0) << c;
      idx.push_back(i);
    }
    CComPtr<IQueryFilter> qf;
    EXPECT_EQ(S_OK, qf.CoCreateInstance(CLSID_QueryFilter));
    // Without a condition the clause stays unset and the search covers the whole table.
    if (!where.empty()) qf->put_WhereClause(Bstr(where));
    CComPtr<ICursor> cur;
    EXPECT_EQ(S_OK, t->Search(qf, VARIANT_FALSE, &cur)) << LastError();
    std::vector<std::vector<std::string>> out;
    CComPtr<IRow> row;
    // The test of `cur` ends the loop at once when the search above failed, so the result is then
    // an empty list beside the recorded failure.
    while (cur && cur->NextRow(&row) == S_OK) {
      std::vector<std::string> r;
      for (LONG i : idx) {
        CComVariant v;
        row->get_Value(i, &v);
        // Null gets a text of its own so that it cannot be mistaken for an empty string, which
        // comes out as "".
        if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
          r.push_back("<null>");
        } else if (v.vt == VT_R8 || v.vt == VT_R4) {
          v.ChangeType(VT_R8);
          char buf[64];
          // %g drops trailing zeros and keeps six significant digits: -10.5 stays "-10.5" and 30.0
          // becomes "30". The expected rows are written in that form.
          std::snprintf(buf, sizeof buf, "%g", v.dblVal);
          r.push_back(buf);
        } else {
          v.ChangeType(VT_BSTR);
          r.push_back(Narrow(v.bstrVal));
        }
      }
      out.push_back(r);
      // The pointer must be empty before its address is passed to NextRow again; otherwise the row
      // it holds would be leaked, and ATL asserts on it in debug builds.
      row.Release();
    }
    return out;
  }
};

using RowList = std::vector<std::vector<std::string>>;

// Writes the sample four times, once for each pair of byte order and name case, and expects the
// same rows each time. Table and column names are asked for in one fixed spelling, so lookups must
// ignore the case of the files on disk.
TEST_F(VpfWorkspaceTest, ReadsEveryTableInBothByteOrdersAndNameCases) {
  for (bool big : {false, true})
    for (bool upper : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + (upper ? ", upper-case names" : ""));
      TempDir dir{"vpftest"};
      std::string db = WriteVpfDatabase(dir.path, Sample(big, upper));
      // Folder paths are spelled as they were written, because the file system may tell the cases
      // apart; only names inside a workspace are matched without regard to case.
      std::string libA = db + (upper ? "/LIBA" : "/libA"), libB = db + (upper ? "/LIBB" : "/libB");

      auto dbws = Open(db);
      ASSERT_TRUE(dbws);
      CComPtr<ITable> lat;
      ASSERT_EQ(S_OK, dbws->OpenTable(Bstr("lat"), &lat)) << LastError();
      // Rows come in the order of db.libraries, one for each library, with the extents given to
      // SampleLibrary.
      EXPECT_EQ(ReadRows(lat, {"LIBRARY_NAME", "xmin", "ymin", "xmax", "ymax"}),
                (RowList{{"libA", "-10.5", "20.25", "-9.5", "21.75"}, {"libB", "30", "-5", "32", "-3"}}));
      CComPtr<ITable> dht;
      ASSERT_EQ(S_OK, dbws->OpenTable(Bstr("DHT"), &dht)) << LastError();
      // The count of 2 follows from the two libraries in the sample, and the downgrade date was
      // left unset.
      EXPECT_EQ(ReadRows(dht, {"database_name", "num_data_sets", "downgrade_date"}),
                (RowList{{"vmaplv1", "2", "<null>"}}));

      auto a = Open(libA);
      ASSERT_TRUE(a);
      CComPtr<ITable> grt, lht, cat, fbr, fca;
      ASSERT_EQ(S_OK, a->OpenTable(Bstr("grt"), &grt)) << LastError();
      EXPECT_EQ(ReadRows(grt, {"geo_datum_code"}), (RowList{{"WGE"}}));
      ASSERT_EQ(S_OK, a->OpenTable(Bstr("lht"), &lht)) << LastError();
      EXPECT_EQ(ReadRows(lht, {"product_type", "scale", "description"}),
                (RowList{{"VMAP1", "250000", "Library libA"}}));
      ASSERT_EQ(S_OK, a->OpenTable(Bstr("cat"), &cat)) << LastError();
      EXPECT_EQ(ReadRows(cat, {"coverage_name", "description"}),
                (RowList{{"trans", "Transportation"}, {"hydro", "Hydrography"}}));
      // A coverage's table through the library, and through the coverage folder.
      ASSERT_EQ(S_OK, a->OpenTable(Bstr("hydro/fca"), &fca)) << LastError();
      EXPECT_EQ(ReadRows(fca, {"fclass", "type", "descr"}),
                (RowList{{"watrcrsl", "L", "Water Course Line"}, {"lakea", "A", "Lake Area"}}));
      // With the coverage folder itself as the workspace, its table needs no folder in front of
      // the name.
      auto cov = Open(libA + (upper ? "/TRANS" : "/trans"));
      CComPtr<ITable> fcs;
      ASSERT_EQ(S_OK, cov->OpenTable(Bstr("fcs"), &fcs)) << LastError();
      EXPECT_EQ(ReadRows(fcs, {"feature_class", "table1", "table2"}),
                (RowList{{"roadl", "roadl.lft", "edg"}, {"railrdl", "railrdl.lft", "edg"}}));

      auto b = Open(libB);
      CComPtr<ITable> lhtB;
      ASSERT_EQ(S_OK, b->OpenTable(Bstr("lht"), &lhtB)) << LastError();
      EXPECT_EQ(ReadRows(lhtB, {"product_type", "scale"}), (RowList{{"DNC", "<null>"}}));
      // The tile table lies in the library's tileref folder. The condition "id > 1" drops the
      // world-wide tile 1, which leaves tiles 2 and 3 and shows that the where clause is applied
      // to these tables.
      ASSERT_EQ(S_OK, b->OpenTable(Bstr("tileref/fbr"), &fbr)) << LastError();
      EXPECT_EQ(ReadRows(fbr, {"id", "xmin", "ymin", "xmax", "ymax"}, "id > 1"),
                (RowList{{"2", "30", "-5", "31", "-4"}, {"3", "31", "-5", "32", "-4"}}));
    }
}

// Checks that both ways of writing fail, that the listing covers just the tables lying directly in
// the library folder, and that a table name cannot lead out of the workspace.
TEST_F(VpfWorkspaceTest, TablesAreReadOnlyAndListedByName) {
  TempDir dir{"vpftest"};
  std::string db = WriteVpfDatabase(dir.path, Sample(false, false));
  auto ws = Open(db + "/libA");
  CComPtr<ITable> cat;
  ASSERT_EQ(S_OK, ws->OpenTable(Bstr("cat"), &cat));
  CComPtr<IRowBuffer> buf;
  CComPtr<ICursor> ins;
  // Either step may do the refusing: Insert itself, or the first InsertRow on the cursor it
  // returned. The short circuit keeps `ins` from being used when Insert gave none.
  EXPECT_TRUE(FAILED(cat->Insert(VARIANT_TRUE, &ins)) || FAILED(ins->InsertRow(buf, nullptr)));
  CComPtr<IFields> fields;
  ASSERT_EQ(S_OK, fields.CoCreateInstance(CLSID_Fields));
  CComPtr<ITable> made;
  EXPECT_TRUE(FAILED(ws->CreateTable(Bstr("new"), fields, nullptr, nullptr, nullptr, &made)));

  CComQIPtr<IWorkspace> w(ws);
  veskWorkspaceType type;
  ASSERT_EQ(S_OK, w->get_Type(&type));
  EXPECT_EQ(type, veskFileSystemWorkspace);
  CComPtr<IEnumDatasetName> names;
  ASSERT_EQ(S_OK, w->get_DatasetNames(veskDTTable, &names));
  std::vector<std::string> listed;
  CComPtr<IDatasetName> n;
  while (names->Next(&n) == S_OK) {
    CComBSTR s;
    n->get_Name(&s);
    listed.push_back(Narrow(s));
    // Emptied before the next call to Next, which takes the address of the pointer.
    n.Release();
  }
  // The tables of the coverages and of the database folder above are not listed, and the names
  // come in alphabetical order.
  EXPECT_EQ(listed, (std::vector<std::string>{"cat", "grt", "lht"}));

  CComPtr<ITable> missing;
  // A plain missing name has its own error code, distinct from the one for a damaged table.
  EXPECT_EQ(VESK_E_GDB_DATASET_NOT_FOUND, ws->OpenTable(Bstr("nothing"), &missing));
  // The database folder does hold a `lat`, so a reader that followed the path would succeed here.
  EXPECT_TRUE(FAILED(ws->OpenTable(Bstr("../lat"), &missing)));
}

// Damaged tables: the error names the file and the byte where reading failed.
TEST_F(VpfWorkspaceTest, DamagedTablesAreRefusedWithFileAndByte) {
  TempDir dir{"vpftest"};
  // The single row takes 15 bytes: 4 for `id`, 4 for `name`, then a 4-byte count and the 3 letters
  // of `note`, whose count of 0 in the column definition means text of varying length. The offsets
  // below rest on this layout.
  WriteVpfTable(dir.path + "/good", "Test", {{"id", 'I', 1, ""}, {"name", 'T', 4, ""}, {"note", 'T', 0, ""}},
                {{int32_t(1), std::string("ab"), std::string("xyz")}});
  std::vector<uint8_t> good = FileBytes(dir.path + "/good");
  // The table starts with a 32-bit header length, low byte first here. Two bytes are enough for a
  // header shorter than 65536 bytes.
  uint32_t headLen = uint32_t(good[0]) | (uint32_t(good[1]) << 8);
  // Rows begin right after the four length bytes and the header.
  size_t dataStart = 4 + headLen;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string where;  // expected start of the error after the file name
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "byte 0: no header length"});
  {
    auto b = good;
    // Makes the length at least 65535, more than the file has.
    b[0] = 0xFF;
    b[1] = 0xFF;
    cases.push_back({"huge", b, "byte 0: header length"});
  }
  // Only one of the three letters of `note` is left. The error is expected at the start of that
  // field, 8 bytes into the row, and also names the byte where the row began.
  cases.push_back({"cutrow", std::vector<uint8_t>(good.begin(), good.end() - 2),
                   "byte " + std::to_string(dataStart + 8) + ": row 1 (from byte " + std::to_string(dataStart) + ")"});
  {
    auto b = good;
    // Sets the low byte of the count to 127, although three letters follow.
    b[dataStart + 8] = 0x7F;  // the counted text claims more than is there
    cases.push_back({"count", b, "byte " + std::to_string(dataStart + 8) + ": row 1"});
  }
  {
    auto b = good;
    std::string text(b.begin() + 4, b.begin() + long(dataStart));
    // Finds the type letter of the first integer column. `eq` counts from the start of the header,
    // so 4 + eq + 1 is the letter's place in the file, and only the letter changes, not any
    // length.
    size_t eq = text.find("=I");
    b[4 + eq + 1] = 'Q';
    cases.push_back({"type", b, "byte "});
  }
  // Keeps the whole header and drops the row. The loop treats this case apart, so its `where` is
  // not used.
  cases.push_back({"unclosed", std::vector<uint8_t>(good.begin(), good.begin() + long(dataStart)), ""});
  {
    // Keeps the length field and ten bytes of the header, and sets the low byte of the length to
    // 10 to go with it, so that the header breaks off early.
    auto b = std::vector<uint8_t>(good.begin(), good.begin() + 4 + 10);
    b[0] = 10;
    cases.push_back({"headcut", b, "byte "});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "unclosed") {
      // A header closed before its rows: no rows, but no failure either.
      PutBytes(dir.path + "/" + c.name, c.bytes);
      auto ws = Open(dir.path);
      CComPtr<ITable> t;
      EXPECT_EQ(S_OK, ws->OpenTable(Bstr(c.name), &t)) << LastError();
      continue;
    }
    PutBytes(dir.path + "/" + c.name, c.bytes);
    // The workspace is opened anew after the file is written, so that nothing known of the folder
    // from an earlier case can play a part.
    auto ws = Open(dir.path);
    CComPtr<ITable> t;
    EXPECT_EQ(VESK_E_GDB_DAMAGED_TABLE, ws->OpenTable(Bstr(c.name), &t));
    std::string err = LastError();
    // The search text joins path, fixed wording and offset, as in ".../empty' is damaged at byte
    // 0: no header length". The closing quote after the name keeps a longer file name from
    // matching.
    EXPECT_NE(err.find(dir.path + "/" + c.name + "' is damaged at " + c.where), std::string::npos) << err;
  }
}

// The reader alone: every cut of every table of a database, and mutations of
// them, either read or fail with a byte offset; a cut at a row boundary reads
// the rows before it.
TEST(VpfReader, SurvivesCutAndMutatedTables) {
  // Two databases, one in each byte order, go into the same folder, so the walk below meets each
  // kind of table in both forms.
  TempDir dir{"vpftest"};
  VpfDatabase db;
  db.libraries = {SampleLibrary("l1", 0, 0, 1, 1)};
  db.libraries[0].tiles = {{1, 0, 0, 1, 1}, {2, 0, 0, 0.5, 0.5}};
  for (bool big : {false, true}) {
    db.bigEndian = big;
    db.name = big ? "bigdb" : "littledb";
    WriteVpfDatabase(dir.path, db);
  }
  // A fixed seed keeps the sequence of random numbers the same from run to run.
  std::mt19937 rng(20);
  size_t tables = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // A variable-length index (its table's name ending in 'x' instead) is no table.
    bool index = false;
    // For `edx` the sibling `edg` has the same length and the same first two letters, so `edx`
    // counts as an index and is passed over. A name ending in 'x' with no such sibling is still
    // read as a table.
    if (name.size() > 1 && name.back() == 'x')
      for (const auto& sibling : fs::directory_iterator(e.path().parent_path())) {
        const std::string other = sibling.path().filename().string();
        index = index || (other != name && other.size() == name.size() &&
                          other.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0);
      }
    if (index) continue;
    std::vector<uint8_t> full = FileBytes(e.path().string());
    gdb::vpf::Table whole;
    std::string why;
    // The undamaged table must read first, as its row count is the upper limit for the cuts below.
    ASSERT_TRUE(gdb::vpf::Read(full.data(), full.size(), &whole, &why)) << e.path() << ": " << why;
    ++tables;
    // Tries each prefix from 0 bytes to one byte short of the whole. Read gets the full buffer
    // with a smaller size, so it has to go by the size it was given.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      gdb::vpf::Table t;
      std::string err;
      // The reader's promise under test: on failure the message starts with a byte offset, and on
      // success a shortened table has no more rows than the whole one.
      if (!gdb::vpf::Read(full.data(), cut, &t, &err))
        EXPECT_EQ(err.compare(0, 5, "byte "), 0) << err;
      else
        EXPECT_LE(t.rows.size(), whole.rows.size());
    }
    for (int m = 0; m < 300; ++m) {
      std::vector<uint8_t> b = full;
      // Overwrites one to four places with random values. A place may be hit twice or get the
      // value it already had, so some rounds leave the table intact.
      int flips = 1 + int(rng() % 4);
      for (int k = 0; k < flips; ++k) b[rng() % b.size()] = uint8_t(rng());
      gdb::vpf::Table t;
      std::string err;
      if (!gdb::vpf::Read(b.data(), b.size(), &t, &err))
        EXPECT_EQ(err.compare(0, 5, "byte "), 0) << err;
      else
        for (const auto& row : t.rows) EXPECT_EQ(row.size(), t.columns.size());
    }
  }
  // Guards against passing on an empty folder, or on a rule for indexes that skips too much.
  EXPECT_GE(tables, 20u);
}

TEST(VpfReader, ReadsEveryTypeAndItsNull) {
  TempDir dir{"vpftest"};
  // One column for each type letter. The two text columns differ in their count: 6 is a fixed
  // width, 0 means that each value carries its own length.
  std::vector<VpfColumn> cols = {{"i", 'I', 1, ""}, {"s", 'S', 1, ""}, {"f", 'F', 1, ""},
                                 {"r", 'R', 1, ""}, {"t", 'T', 6, ""}, {"v", 'T', 0, ""},
                                 {"d", 'D', 1, ""}, {"k", 'K', 1, ""}, {"x", 'X', 1, ""}};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // 300 does not fit in one byte, so a short read in the wrong order would show. The first row's
    // texts end in spaces, and the second row has nulls wherever the type can be given one, with
    // an empty counted text and a key of 0.
    WriteVpfTable(dir.path + "/t", "Types", cols,
                  {{int32_t(-7), int32_t(300), 1.5, -2.25, std::string("ab  "), std::string("counted "),
                    std::string("19990102030405.000"), int32_t(42), std::monostate{}},
                   {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
                    std::string(""), std::monostate{}, int32_t(0), std::monostate{}}},
                  big);
    gdb::vpf::Table t;
    std::string why;
    ASSERT_TRUE(gdb::vpf::ReadFile(dir.path + "/t", &t, &why)) << why;
    EXPECT_EQ(t.bigEndian, big);
    ASSERT_EQ(t.rows.size(), 2u);
    const auto& r = t.rows[0];
    EXPECT_EQ(r[0].integer, -7);
    EXPECT_EQ(r[1].integer, 300);
    EXPECT_EQ(r[2].real, 1.5);
    EXPECT_EQ(r[3].real, -2.25);
    // Trailing spaces are dropped from fixed and counted text alike.
    EXPECT_EQ(r[4].text, "ab");
    EXPECT_EQ(r[5].text, "counted");
    EXPECT_EQ(r[6].kind, gdb::vpf::Cell::Date);
    EXPECT_EQ(r[6].text, "19990102030405.000");
    // The key was written as the bare number 42; as text it comes back with two commas after it.
    EXPECT_EQ(r[7].text, "42,,");
    EXPECT_EQ(r[8].kind, gdb::vpf::Cell::Null);
    // Covers columns `i` to `d`, including the counted text `v`, whose empty value reads as null.
    // The key column is left out because a 0 was written there, not a null.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(t.rows[1][i].kind, gdb::vpf::Cell::Null) << cols[i].name;
    // Column lookup ignores case: the column was declared as "k", at position 7.
    EXPECT_EQ(t.FindColumn("K"), 7);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Feature classes of a coverage, read through GDAL's OGDI driver.
class VpfFeatureClassTest : public VpfWorkspaceTest {
 protected:
  // An untiled library with point, line, area (one with a hole) and text
  // features, and a tiled one with features in two tiles.
  static VpfDatabase Roads(bool big, bool upper) {
    // The coordinates are multiples of 1/16 of a degree, which binary floating point holds
    // exactly. That is what lets the tests compare shapes as text, without a tolerance.
    VpfDatabase db;
    db.bigEndian = big;
    db.upperCase = upper;
    VpfLibrary a = SampleLibrary("liba", -10.5, 20.25, -9.5, 21.75);
    // Class 0 of coverage 0 is `roadl`, and class 1 of coverage 1 below is `lakea`. The second
    // road has an empty name, to show that an empty text is kept.
    a.coverages[0].classes[0].features = {
        {"AP030", "Main Road", {{-10.25, 20.5}, {-10.0, 20.75}, {-9.75, 21.0}}},
        {"AP030", "", {{-10.0, 21.0}, {-9.75, 21.5}}},
        {"AP050", "Track", {{-9.875, 20.375}, {-9.625, 20.5}}},
    };
    a.coverages[0].classes.push_back({"bridgep", "P", "Bridge Point", {{"AQ040", "Old Bridge", {{-10.125, 20.625}}}}});
    // "watrcrsl" has no feature table: OGDI then leaves "lakea" out of its list.
    a.coverages[1].classes[1].features = {
        {"BH080", "Round Lake", {{-10.25, 20.5}, {-10.0, 20.5}, {-10.0, 20.75}, {-10.25, 20.75}}},
        {"BH080",
         "Isle Lake",
         {{-9.875, 21.0}, {-9.625, 21.0}, {-9.625, 21.5}, {-9.875, 21.5}},
         {{{-9.8125, 21.125}, {-9.6875, 21.125}, {-9.6875, 21.25}}}},
    };
    a.coverages[1].classes.push_back(
        {"hydrot", "T", "Hydrography Text", {{"ZD040", "ROUND LAKE", {{-10.1875, 20.625}, {-10.0625, 20.625}}}}});
    VpfLibrary b = SampleLibrary("libb", 30, -5, 32, -4);
    // Tile 1 covers the world, but the features lie in tiles 2 and 3: those west of longitude 31
    // in tile 2, those east of it in tile 3.
    b.tiles = {{1, -180, -90, 180, 90}, {2, 30, -5, 31, -4}, {3, 31, -5, 32, -4}};
    b.coverages[0].classes[0].features = {{"AP030", "West Road", {{30.25, -4.75}, {30.5, -4.5}}},
                                          {"AP030", "East Road", {{31.25, -4.75}, {31.5, -4.5}}}};
    // The eastern lake is listed first although its tile has the higher number, so results in row
    // order can be told from results in tile order.
    b.coverages[1].classes[1].features = {
        {"BH080", "East Lake", {{31.25, -4.75}, {31.5, -4.75}, {31.5, -4.5}}},
        {"BH080", "West Lake", {{30.25, -4.75}, {30.5, -4.75}, {30.5, -4.5}}},
    };
    db.libraries = {a, b};
    return db;
  }

  // "x y,x y" of a shape, parts and rings separated by "|".
  static std::string ShapeText(IGeometry* g) {
    // Points are appended straight to `text`, and its last character decides the separator: none
    // at the very start or after a "|", otherwise a comma. Two parts of two points give "x y,x y|x
    // y,x y".
    std::string text;
    auto add = [&](IPoint* p) {
      double x = 0, y = 0;
      p->QueryCoords(&x, &y);
      char buf[80];
      std::snprintf(buf, sizeof buf, "%s%.17g %.17g", text.empty() || text.back() == '|' ? "" : ",", x, y);
      text += buf;
    };
    auto addPoints = [&](IUnknown* part) {
      CComQIPtr<IPointCollection> pc(part);
      LONG n = 0;
      // A part that is no point collection leaves `n` at 0 and adds nothing.
      if (pc) pc->get_PointCount(&n);
      for (LONG i = 0; i < n; ++i) {
        CComPtr<IPoint> q;
        pc->get_Point(i, &q);
        add(q);
      }
    };
    // A point is tried first. Anything else is taken apart as a collection of paths or rings, and
    // a geometry that is neither gives an empty text.
    if (CComQIPtr<IPoint> p{g}) {
      add(p);
    } else if (CComQIPtr<IGeometryCollection> parts{g}) {
      LONG n = 0;
      parts->get_GeometryCount(&n);
      for (LONG i = 0; i < n; ++i) {
        CComPtr<IGeometry> part;
        parts->get_Geometry(i, &part);
        if (i) text += "|";
        addPoints(part);
      }
    }
    return text;
  }

  // The shapes of the features a filter selects, in cursor order.
  static std::vector<std::string> Shapes(IFeatureClass* fc, IQueryFilter* filter) {
    // A null `cur` after a failed search gives an empty list, with the failure already recorded.
    CComPtr<IFeatureCursor> cur;
    EXPECT_EQ(S_OK, fc->Search(filter, VARIANT_FALSE, &cur)) << LastError();
    std::vector<std::string> out;
    CComPtr<IFeature> f;
    while (cur && cur->NextFeature(&f) == S_OK) {
      CComPtr<IGeometry> g;
      EXPECT_EQ(S_OK, f->get_Shape(&g));
      out.push_back(ShapeText(g));
      // Released before NextFeature receives the address again.
      f.Release();
    }
    return out;
  }
  // Wraps the condition in a query filter and hands over to the overload above. An empty condition
  // selects all features.
  static std::vector<std::string> Shapes(IFeatureClass* fc, const std::string& where = "") {
    CComPtr<IQueryFilter> qf;
    EXPECT_EQ(S_OK, qf.CoCreateInstance(CLSID_QueryFilter));
    if (!where.empty()) qf->put_WhereClause(Bstr(where));
    return Shapes(fc, qf);
  }

  // The same as OGDI reads them: vertices of every geometry ogrinfo prints, by
  // layer, rings separated by "|"; more arguments ("-spat", ...) go before the URL.
  static std::map<std::string, std::vector<std::string>> OgdiShapes(const std::string& url,
                                                                    const std::vector<std::string>& layers,
                                                                    const std::vector<std::string>& options = {}) {
    // The options must come before the data source, and the layer names after it. -ro opens
    // read-only, and -q leaves out the summary, so the output is mainly layer names, attributes
    // and geometries.
    std::vector<std::string> argv = {"ogrinfo", "-ro", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    argv.insert(argv.end(), layers.begin(), layers.end());
    ox::test::ProgramResult r = ox::test::RunProgram(argv);
    EXPECT_EQ(0, r.status) << r.err;
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream lines(r.out);
    std::string line, layer;
    while (std::getline(lines, line)) {
      if (line.rfind("Layer name: ", 0) == 0) {
        // "Layer name: " is 12 characters long.
        layer = line.substr(12);
        // Creates the entry even if no geometry follows, so that a layer without matches compares
        // equal to an empty list of shapes.
        out[layer];
      }
      // Geometry lines are indented by two spaces. Attribute lines are skipped by the same test.
      if (line.rfind("  POINT", 0) != 0 && line.rfind("  LINESTRING", 0) != 0 && line.rfind("  POLYGON", 0) != 0)
        continue;
      // Strips the outer brackets only: "POLYGON ((0 0,0 1),(2 2,2 3))" leaves "0 0,0 1),(2 2,2
      // 3". The inner ones are still needed to find where a ring starts.
      size_t open = line.find_first_not_of("(", line.find('(')), close = line.find_last_not_of(")");
      std::string text, pair;
      std::istringstream coords(line.substr(open, close + 1 - open));
      while (std::getline(coords, pair, ',')) {
        // Split at the commas, the example gives "0 0", "0 1)", "(2 2" and "2 3". The bracket
        // before "2 2" marks a new ring, so the text becomes "0 0,0 1|2 2,2 3".
        bool ringStart = pair.find('(') != std::string::npos;
        if (ringStart) text += "|";
        pair.erase(std::remove_if(pair.begin(), pair.end(), [](char c) { return c == '(' || c == ')'; }), pair.end());
        double x = 0, y = 0;
        // Going through double and back makes the number format the same as in ShapeText, whatever
        // digits ogrinfo chose to print.
        std::istringstream(pair) >> x >> y;
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s%.17g %.17g", text.empty() || text.back() == '|' ? "" : ",", x, y);
        text += buf;
      }
      out[layer].push_back(text);
    }
    return out;
  }

  // Like Open, this records a failure and returns null, so callers have to check the result before
  // using it.
  static CComPtr<IFeatureClass> OpenClass(IFeatureWorkspace* ws, const std::string& name) {
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(S_OK, ws->OpenFeatureClass(Bstr(name), &fc)) << name << ": " << LastError();
    return fc;
  }
};

// Opens six classes through name objects in each of the four forms of the database, and compares
// the rows with the values written and the shapes with what ogrinfo reads from the same files.
TEST_F(VpfFeatureClassTest, ClassesOpenThroughNamesAndMatchOgdi) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  for (bool big : {false, true})
    for (bool upper : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + (upper ? ", upper-case names" : ""));
      TempDir dir{"vpffc"};
      std::string db = WriteVpfDatabase(dir.path, Roads(big, upper));
      // The first key is the library, the second the full layer name. ogrinfo runs once for each
      // library, before the cases, and its answer serves all classes in it.
      std::map<std::string, std::map<std::string, std::vector<std::string>>> ogdi;
      ogdi["liba"] =
          OgdiShapes("gltp:/vrf" + db + (upper ? "/LIBA" : "/liba"),
                     {"roadl@trans(*)_line", "bridgep@trans(*)_point", "lakea@hydro(*)_area", "hydrot@hydro(*)_text"});
      ogdi["libb"] =
          OgdiShapes("gltp:/vrf" + db + (upper ? "/LIBB" : "/libb"), {"roadl@trans(*)_line", "lakea@hydro(*)_area"});

      // A workspace name needs only the factory's ProgID and the path. The workspace itself is
      // opened later, through Open on the class name.
      CComPtr<IWorkspaceName> wn;
      ASSERT_EQ(S_OK, wn.CoCreateInstance(CLSID_WorkspaceName));
      wn->put_WorkspaceFactoryProgID(Bstr("veskDataSourcesFile.VpfWorkspaceFactory"));
      wn->put_PathName(Bstr(db));

      // `featCls` is the name given to the class name object, spelled in three ways: the plain
      // class, the class in capitals, and the full layer name with coverage and kind. `ogdiLayer`
      // is the key into the ogrinfo results and has one spelling.
      struct Case {
        const char *library, *coverage, *featCls, *ogdiLayer;
        veskGeometryType shape;
        RowList rows;  // F_CODE, NAM
      } cases[] = {
          {"liba",
           "trans",
           "roadl",
           "roadl@trans(*)_line",
           veskGeometryPolyline,
           {{"AP030", "Main Road"}, {"AP030", ""}, {"AP050", "Track"}}},
          {"liba",
           "trans",
           "bridgep@trans(*)_point",
           "bridgep@trans(*)_point",
           veskGeometryPoint,
           {{"AQ040", "Old Bridge"}}},
          {"liba",
           "hydro",
           "LAKEA",
           "lakea@hydro(*)_area",
           veskGeometryPolygon,
           {{"BH080", "Round Lake"}, {"BH080", "Isle Lake"}}},
          {"liba", "hydro", "hydrot", "hydrot@hydro(*)_text", veskGeometryPoint, {{"ZD040", "ROUND LAKE"}}},
          // Tiled: primitives in the tiles' folders.
          {"libb",
           "trans",
           "roadl",
           "roadl@trans(*)_line",
           veskGeometryPolyline,
           {{"AP030", "West Road"}, {"AP030", "East Road"}}},
          {"libb",
           "hydro",
           "lakea@hydro(*)_area",
           "lakea@hydro(*)_area",
           veskGeometryPolygon,
           {{"BH080", "East Lake"}, {"BH080", "West Lake"}}},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + ":" + c.coverage + ":" + c.featCls);
        CComPtr<IDatasetName> fdsName;
        ASSERT_EQ(S_OK, fdsName.CoCreateInstance(CLSID_FeatureDatasetName));
        // The names are chained from the outside in: workspace, then dataset "library:coverage",
        // then class. Open on the last one has to resolve the whole chain.
        fdsName->putref_WorkspaceName(wn);
        fdsName->put_Name(Bstr(std::string(c.library) + ":" + c.coverage));
        CComPtr<IDatasetName> fcName;
        ASSERT_EQ(S_OK, fcName.CoCreateInstance(CLSID_FeatureClassName));
        fcName->put_Name(Bstr(c.featCls));
        CComQIPtr<IFeatureClassName>(fcName)->putref_FeatureDatasetName(fdsName);
        CComPtr<IUnknown> opened;
        ASSERT_EQ(S_OK, CComQIPtr<IName>(fcName)->Open(&opened)) << LastError();
        CComQIPtr<IFeatureClass> fc(opened);
        ASSERT_TRUE(fc);

        veskGeometryType shape = veskGeometryNull;
        fc->get_ShapeType(&shape);
        EXPECT_EQ(c.shape, shape);
        LONG fcode = -1;
        fc->FindField(Bstr("F_CODE"), &fcode);
        EXPECT_GE(fcode, 0) << "F_CODE is found whatever the case of the data";
        CComPtr<IFeatureDataset> fds;
        ASSERT_EQ(S_OK, fc->get_FeatureDataset(&fds)) << LastError();
        ASSERT_TRUE(fds);
        CComBSTR fdsText;
        CComQIPtr<IDataset>(fds)->get_Name(&fdsText);
        // The dataset name comes back in lower case, even for a database whose files have
        // upper-case names.
        EXPECT_EQ(std::string(c.library) + ":" + c.coverage, Narrow(fdsText));

        CComQIPtr<ITable> t(fc);
        EXPECT_EQ(ReadRows(t, {"F_CODE", "NAM"}), c.rows);
        LONG count = -1;
        EXPECT_EQ(S_OK, fc->FeatureCount(nullptr, &count));
        EXPECT_EQ(LONG(c.rows.size()), count);
        // operator[] makes an empty list for a layer that ogrinfo did not print. The size check at
        // the end of the loop keeps two empty results from passing as equal.
        const auto& expected = ogdi[c.library][c.ogdiLayer];
        EXPECT_EQ(Shapes(fc), expected);
        EXPECT_EQ(c.rows.size(), expected.size());
      }
    }
}

TEST_F(VpfFeatureClassTest, AreasKeepTheirHolesAndTextsTheirString) {
  TempDir dir{"vpffc"};
  auto ws = Open(WriteVpfDatabase(dir.path, Roads(true, false)));
  // The outer ring turns clockwise, the hole counter-clockwise, as the edges' faces say.
  auto lakes = OpenClass(ws, "liba:hydro:lakea");
  ASSERT_TRUE(lakes);
  // The lake was written counter-clockwise and open. It reads back as (-9.875, 21), (-9.875, 21.5)
  // and so on, up first and then east, with the first vertex repeated to close the ring. The
  // three-cornered hole likewise has four vertices.
  EXPECT_EQ(Shapes(lakes, "NAM = 'Isle Lake'"),
            (std::vector<std::string>{"-9.875 21,-9.875 21.5,-9.625 21.5,-9.625 21,-9.875 21|"
                                      "-9.8125 21.125,-9.6875 21.125,-9.6875 21.25,-9.8125 21.125"}));
  CComPtr<IFeature> lake;
  // Object ids start at 0 here, so 1 is the second lake written, the one with the hole.
  ASSERT_EQ(S_OK, lakes->GetFeature(1, &lake)) << LastError();
  CComPtr<IGeometry> g;
  lake->get_Shape(&g);
  double area = 0;
  ASSERT_EQ(S_OK, CComQIPtr<IArea>(g)->get_Area(&area));
  // The outer rectangle gives 0.25 * 0.5 = 0.125, and the triangular hole takes away 0.0078125,
  // leaving 0.1171875. If both rings turned the same way, a signed sum would add the hole.
  EXPECT_DOUBLE_EQ(0.25 * 0.5 - 0.125 * 0.125 / 2, area);

  // A text feature is a point at the start of its shape line, with its string.
  auto texts = OpenClass(ws, "liba:hydro:hydrot");
  ASSERT_TRUE(texts);
  // The string was written along a line of two points, and only the first of them is the shape.
  EXPECT_EQ(Shapes(texts), (std::vector<std::string>{"-10.1875 20.625"}));
  EXPECT_EQ(ReadRows(CComQIPtr<ITable>(texts), {"TEXT", "F_CODE"}), (RowList{{"ROUND LAKE", "ZD040"}}));
}

TEST_F(VpfFeatureClassTest, WorkspaceOpensCoveragesAndTheirClassesOnly) {
  TempDir dir{"vpffc"};
  std::string db = WriteVpfDatabase(dir.path, Roads(false, false));
  auto ws = Open(db);

  // A coverage is a feature dataset holding the classes that have a feature table.
  CComPtr<IFeatureDataset> fds;
  // Asked for in capitals; the dataset reports its name as it stands in the data.
  ASSERT_EQ(S_OK, ws->OpenFeatureDataset(Bstr("LIBA:TRANS"), &fds)) << LastError();
  CComBSTR fdsText;
  CComQIPtr<IDataset>(fds)->get_Name(&fdsText);
  EXPECT_EQ("liba:trans", Narrow(fdsText));
  CComPtr<IEnumDataset> subsets;
  ASSERT_EQ(S_OK, CComQIPtr<IDataset>(fds)->get_Subsets(&subsets));
  std::vector<std::string> members;
  CComPtr<IDataset> d;
  while (subsets->Next(&d) == S_OK) {
    CComBSTR n;
    d->get_Name(&n);
    members.push_back(Narrow(n));
    d.Release();
  }
  // `railrdl` is listed in the coverage's tables but was given no features, so it is not a member.
  // Members carry the full layer name behind library and coverage.
  EXPECT_EQ(members, (std::vector<std::string>{"liba:trans:roadl@trans(*)_line", "liba:trans:bridgep@trans(*)_point"}));

  // Directly by library, coverage and class; searched like any feature class.
  CComPtr<IFeatureClass> roads;
  ASSERT_EQ(S_OK, ws->OpenFeatureClass(Bstr("liba:trans:roadl"), &roads)) << LastError();
  CComPtr<IQueryFilter> qf;
  ASSERT_EQ(S_OK, qf.CoCreateInstance(CLSID_QueryFilter));
  qf->put_WhereClause(Bstr("F_CODE = 'AP050'"));
  LONG count = -1;
  // The count under a filter must not be the number of rows in the class: one of the three roads
  // has this code.
  EXPECT_EQ(S_OK, roads->FeatureCount(qf, &count)) << LastError();
  EXPECT_EQ(1, count);
  EXPECT_EQ(Shapes(roads, "F_CODE = 'AP050'"), (std::vector<std::string>{"-9.875 20.375,-9.625 20.5"}));

  // Read-only.
  CComPtr<IFeature> added;
  EXPECT_TRUE(FAILED(roads->CreateFeature(&added)));
  EXPECT_FALSE(added);

  // Classes without a feature table, and names outside the database's lists.
  for (const char* bad : {"liba:trans:railrdl", "liba:trans:nosuch", "liba:hydro:roadl", "libx:trans:roadl",
                          "..:trans:roadl", "liba:..:roadl", "liba/trans:roadl", "liba:trans:roadl@hydro(*)_line"}) {
    // Each name is wrong in one respect: no feature table, an unknown class, a class of another
    // coverage, an unknown library, a folder step in place of a name, a slash for a colon, or a
    // layer name whose coverage contradicts the one before it.
    CComPtr<IFeatureClass> fc;
    EXPECT_TRUE(FAILED(ws->OpenFeatureClass(Bstr(bad), &fc))) << bad;
    EXPECT_FALSE(fc) << bad;
  }
  // An unknown coverage, an unknown library, and a library with no coverage after it.
  for (const char* bad : {"liba:nocov", "libx:trans", "liba"}) {
    CComPtr<IFeatureDataset> f;
    EXPECT_TRUE(FAILED(ws->OpenFeatureDataset(Bstr(bad), &f))) << bad;
  }
}

// ---------------------------------------------------------------------------
// Spatial filters: the features that meet the filter, as for any feature class.
namespace {

// Without `sr` the envelope carries no spatial reference, and the tests give its corners in the
// degrees of the data. With one, the filter has to be projected before it is compared.
CComPtr<IGeometry> Box(double x0, double y0, double x1, double y1, ISpatialReference* sr = nullptr) {
  CComPtr<IEnvelope> e;
  EXPECT_EQ(S_OK, e.CoCreateInstance(CLSID_Envelope));
  e->PutCoords(x0, y0, x1, y1);
  if (sr) e->putref_SpatialReference(sr);
  return CComQIPtr<IGeometry>(e);
}

CComPtr<IGeometry> PolygonOf(const std::vector<std::pair<double, double>>& ring) {
  CComPtr<IPointCollection> pc;
  EXPECT_EQ(S_OK, pc.CoCreateInstance(CLSID_Polygon));
  for (auto [x, y] : ring) {
    CComPtr<IPoint> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(CLSID_Point));
    p->PutCoords(x, y);
    pc->AddPoint(p, nullptr, nullptr);
  }
  // Closing the ring adds the last side, so callers list each corner once.
  CComQIPtr<IPolygon>(pc)->Close();
  return CComQIPtr<IGeometry>(pc);
}

// 3857 is the EPSG code of web mercator, the same system that cs2cs is asked for below, so the two
// can be compared.
CComPtr<ISpatialReference> Mercator() {
  CComPtr<ISpatialReferenceFactory> f;
  EXPECT_EQ(S_OK, f.CoCreateInstance(CLSID_SpatialReferenceEnvironment));
  CComPtr<IProjectedCoordinateSystem> pcs;
  EXPECT_EQ(S_OK, f->CreateProjectedCoordinateSystem(3857, &pcs));
  return CComQIPtr<ISpatialReference>(pcs);
}

// "lon lat" in web mercator metres as PROJ's cs2cs gives them.
std::pair<double, double> MercatorOf(double lon, double lat) {
  char in[80];
  std::snprintf(in, sizeof in, "%.17g %.17g\n", lon, lat);
  // "+proj=longlat" fixes the input order as longitude first, matching the text built above. Using
  // an outside program gives expected values that do not come from the projection code under test.
  auto r = ox::test::RunProgram({"cs2cs", "-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+to", "EPSG:3857"}, in);
  EXPECT_EQ(0, r.status) << r.err;
  double x = 0, y = 0;
  std::istringstream(r.out) >> x >> y;
  return {x, y};
}

}  // namespace

TEST_F(VpfFeatureClassTest, SpatialFiltersSelectExactlyWhatMeetsThem) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("cs2cs");
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TempDir dir{"vpfsf"};
    std::string db = WriteVpfDatabase(dir.path, Roads(big, false));
    auto ws = Open(db);
    auto merc = Mercator();
    // In degrees this box runs from 30.75 to 31.75 and from -5 to -4.5. It holds the eastern lake,
    // which starts at 31.25, and misses the western one, which ends at 30.5.
    auto [mx0, my0] = MercatorOf(30.75, -5);
    auto [mx1, my1] = MercatorOf(31.75, -4.5);
    // `rel` and `where` go into the filter, and `names` is the full answer in order. `spat`
    // repeats the box for ogrinfo and stays empty for cases it is not asked about: envelope
    // relations, conditions, polygons and projected boxes.
    struct Case {
      const char* cls;
      CComPtr<IGeometry> filter;
      veskSpatialRelEnum rel;
      const char* where;
      // For the triangle the long side is x + y = 10.75. The main road starts at a sum of 10.25
      // and the track at 10.5, both inside; the unnamed road starts at 11 and leads away from it.
      std::vector<std::string> names;  // NAM, in cursor order
      std::vector<double> spat;        // the same asked of ogrinfo -spat (intersects), when it can be
    } cases[] = {
        {"liba:trans:roadl",
         Box(-10.5, 20.25, -9.9375, 20.625),
         veskSpatialRelIntersects,
         "",
         {"Main Road"},
         {-10.5, 20.25, -9.9375, 20.625}},
        // The box meets the track's envelope, not the track.
        {"liba:trans:roadl",
         Box(-9.8125, 20.3125, -9.6875, 20.375),
         veskSpatialRelEnvelopeIntersects,
         "",
         {"Track"},
         {}},
        {"liba:trans:roadl",
         Box(-9.8125, 20.3125, -9.6875, 20.375),
         veskSpatialRelIntersects,
         "",
         {},
         {-9.8125, 20.3125, -9.6875, 20.375}},
        {"liba:trans:roadl",
         Box(-10.5, 20.25, -9.5, 21.75),
         veskSpatialRelIntersects,
         "F_CODE = 'AP030'",
         {"Main Road", ""},
         {}},
        {"liba:trans:roadl",
         PolygonOf({{-10.5, 20.25}, {-9.5, 20.25}, {-10.5, 21.25}}),
         veskSpatialRelIntersects,
         "",
         {"Main Road", "Track"},
         {}},
        {"liba:trans:bridgep",
         Box(-10.25, 20.5, -10, 20.75),
         veskSpatialRelIntersects,
         "",
         {"Old Bridge"},
         {-10.25, 20.5, -10, 20.75}},
        // Inside the island's hole: the lake's envelope, not the lake.
        {"liba:hydro:lakea",
         Box(-9.75, 21.140625, -9.71875, 21.15625),
         veskSpatialRelIntersects,
         "",
         {},
         {-9.75, 21.140625, -9.71875, 21.15625}},
        {"liba:hydro:lakea",
         Box(-9.75, 21.140625, -9.71875, 21.15625),
         veskSpatialRelEnvelopeIntersects,
         "",
         {"Isle Lake"},
         {}},
        {"liba:hydro:lakea",
         Box(-10.5, 20.25, -9.5, 21.75),
         veskSpatialRelIntersects,
         "NAM LIKE 'Round%'",
         {"Round Lake"},
         {}},
        {"liba:hydro:hydrot",
         Box(-10.25, 20.5, -10.125, 20.75),
         veskSpatialRelIntersects,
         "",
         {"ROUND LAKE"},
         {-10.25, 20.5, -10.125, 20.75}},
        // Tiled: only the tiles the box meets; the box given in web mercator.
        {"libb:trans:roadl", Box(31, -5, 32, -4), veskSpatialRelIntersects, "", {"East Road"}, {31, -5, 32, -4}},
        {"libb:hydro:lakea", Box(mx0, my0, mx1, my1, merc), veskSpatialRelIntersects, "", {"East Lake"}, {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.cls) + " " + ShapeText(c.filter) + " rel " + std::to_string(int(c.rel)) + " " +
                   c.where);
      auto fc = OpenClass(ws, c.cls);
      ASSERT_TRUE(fc);
      CComPtr<ISpatialFilter> sf;
      ASSERT_EQ(S_OK, sf.CoCreateInstance(CLSID_SpatialFilter));
      ASSERT_EQ(S_OK, sf->putref_Geometry(c.filter));
      ASSERT_EQ(S_OK, sf->put_SpatialRel(c.rel));
      // The clause is set only when there is one, so the other cases test the spatial part alone.
      if (*c.where) sf->put_WhereClause(Bstr(c.where));
      RowList expected;
      for (const auto& n : c.names) expected.push_back({n});
      CComPtr<IFeatureCursor> cur;
      ASSERT_EQ(S_OK, fc->Search(sf, VARIANT_FALSE, &cur)) << LastError();
      LONG nam = -1;
      fc->FindField(Bstr("NAM"), &nam);
      RowList got;
      std::vector<std::string> shapes;
      CComPtr<IFeature> f;
      while (cur->NextFeature(&f) == S_OK) {
        CComVariant v;
        f->get_Value(nam, &v);
        v.ChangeType(VT_BSTR);
        got.push_back({Narrow(v.bstrVal)});
        CComPtr<IGeometry> g;
        f->get_Shape(&g);
        shapes.push_back(ShapeText(g));
        f.Release();
      }
      // An example is the box with its top at 20.375. The track rises by half a degree for each
      // degree east, so at the box's west side, x = -9.8125, it is already at 20.40625. The
      // envelopes touch and the line does not, so the two relations give different answers.
      EXPECT_EQ(expected, got);
      LONG count = -1;
      // Counting must apply the exact test as well, since a count taken from envelopes alone would
      // be too high for the track and the island.
      EXPECT_EQ(S_OK, fc->FeatureCount(sf, &count)) << LastError();
      EXPECT_EQ(LONG(c.names.size()), count);
      if (!c.spat.empty()) {
        // Rebuilds the layer name from the class path: "liba:trans:roadl" gives "roadl", then the
        // kind "line", and together "roadl@trans(*)_line".
        std::string cls = std::string(c.cls).substr(std::string(c.cls).rfind(':') + 1);
        std::string kind = cls == "roadl" ? "line" : cls == "bridgep" ? "point" : cls == "lakea" ? "area" : "text";
        std::string layer = cls + "@" + (cls == "roadl" || cls == "bridgep" ? "trans" : "hydro") + "(*)_" + kind;
        std::vector<std::string> spat;
        // std::to_string writes six decimals, which is enough for these boxes: the longest value,
        // 21.140625, has exactly six.
        for (double v : c.spat) spat.push_back(std::to_string(v));
        // The first four characters of the class path are the library, which is also its folder
        // name, as this database has lower-case names.
        auto ogdi = OgdiShapes("gltp:/vrf" + db + "/" + std::string(c.cls).substr(0, 4), {layer},
                               {"-spat", spat[0], spat[1], spat[2], spat[3]});
        EXPECT_EQ(ogdi[layer], shapes) << "as OGDI answers ogrinfo -spat";
      }
    }

    // Sub-fields, and shapes in the output spatial reference.
    auto bridges = OpenClass(ws, "liba:trans:bridgep");
    // The field's name is asked for because both the sub-field list and the output reference refer
    // to it.
    CComBSTR shapeField;
    bridges->get_ShapeFieldName(&shapeField);
    CComPtr<ISpatialFilter> sf;
    ASSERT_EQ(S_OK, sf.CoCreateInstance(CLSID_SpatialFilter));
    sf->putref_Geometry(Box(-10.25, 20.5, -10, 20.75));
    sf->put_SpatialRel(veskSpatialRelIntersects);
    sf->put_SubFields(Bstr("NAM, " + Narrow(shapeField)));
    // This concerns only the shapes returned. The filter box is still in degrees, so the two
    // systems must not be mixed up during the search.
    ASSERT_EQ(S_OK, sf->putref_OutputSpatialReference(shapeField, merc));
    CComPtr<IFeatureCursor> cur;
    ASSERT_EQ(S_OK, bridges->Search(sf, VARIANT_FALSE, &cur)) << LastError();
    CComPtr<IFeature> f;
    ASSERT_EQ(S_OK, cur->NextFeature(&f));
    CComPtr<IGeometry> g;
    f->get_Shape(&g);
    double x = 0, y = 0;
    CComQIPtr<IPoint>(g)->QueryCoords(&x, &y);
    // The coordinates at which the old bridge was written, projected by cs2cs. The tolerance is a
    // millimetre, as cs2cs answers in text with six decimals.
    auto [ex, ey] = MercatorOf(-10.125, 20.625);
    EXPECT_NEAR(ex, x, 1e-3);
    EXPECT_NEAR(ey, y, 1e-3);
    f.Release();
    // The sub-fields and the projection must not change the selection, so the one bridge is
    // followed by the end of the cursor.
    EXPECT_EQ(S_FALSE, cur->NextFeature(&f));
  }
}

// A feature layer over a VPF class draws only the features in view.
TEST_F(VpfFeatureClassTest, FeatureLayerDrawsOnlyWhatIsInView) {
  // The base fixture does not register the drawing library, so this test does so before it creates
  // a layer.
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));
  TempDir dir{"vpfdraw"};
  auto ws = Open(WriteVpfDatabase(dir.path, Roads(false, false)));
  // The four numbers are the visible extent in degrees, `op` is the kind of drawing record to
  // count, and `drawn` is how many are expected.
  struct Case {
    const char* cls;
    double x0, y0, x1, y1;
    const char* op;
    // In the fourth row the view lies inside the island. At its west side, x = -9.75, the island's
    // slanting edge is at 21.1875, above the view's top of 21.15625, so no part of the lake is
    // visible.
    size_t drawn;
  } cases[] = {
      {"liba:trans:roadl", -10.5, 20.25, -9.5, 21.75, "polyline", 3},
      {"liba:trans:roadl", -10.5, 20.25, -9.9375, 20.625, "polyline", 1},
      {"liba:hydro:lakea", -10.5, 20.25, -9.5, 21.75, "polygon", 2},
      {"liba:hydro:lakea", -9.75, 21.140625, -9.71875, 21.15625, "polygon", 0},
      {"libb:hydro:lakea", 31, -5, 32, -4, "polygon", 1},
      {"libb:trans:roadl", 20, 20, 21, 21, "polyline", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.x0) + " " + std::to_string(c.y0));
    auto fc = OpenClass(ws, c.cls);
    ASSERT_TRUE(fc);
    CComPtr<IFeatureLayer> layer;
    ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_FeatureLayer));
    ASSERT_EQ(S_OK, layer->putref_FeatureClass(fc));
    CComPtr<ISpatialReference> sr;
    CComQIPtr<IGeoDataset>(fc)->get_SpatialReference(&sr);
    // The display gets the class's own spatial reference, so the extent means the same degrees as
    // the data.
    auto d = MakeDisplay(c.x0, c.y0, c.x1, c.y1, 400, 400, sr);
    ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
    EXPECT_EQ(c.drawn, RecordsOf(d, c.op));
  }
}

// ---------------------------------------------------------------------------
// Damaged libraries: OGDI reads rows by offset and id unchecked, so a library
// is checked before it is handed over and refused with the damaged file.
namespace {

// Writes a 32-bit value at `at` bytes past the start of row `row` (1-based) of
// a table, or before its end when `at` is negative.
void PatchRow(const std::string& path, size_t row, long at, int32_t value) {
  // The reader supplies the row offsets and the byte order, so the table must still be intact when
  // it is patched.
  gdb::vpf::Table t;
  std::string why;
  ASSERT_TRUE(gdb::vpf::ReadFile(path, &t, &why)) << why;
  auto b = FileBytes(path);
  // The start of the following row serves as the end of this one: row 2 with `at` = -4 means four
  // bytes before rowStarts[2]. Counting from the end reaches the last columns whatever lies before
  // them.
  size_t pos = at >= 0 ? t.rowStarts[row - 1] + size_t(at) : t.rowStarts[row] - size_t(-at);
  for (size_t i = 0; i < 4; ++i) {
    // Keeps the table's own byte order. 999 is 0x3E7, so a big-endian table gets 00 00 03 E7 and a
    // little-endian one E7 03 00 00.
    size_t shift = t.bigEndian ? (3 - i) * 8 : i * 8;
    b[pos + i] = uint8_t((uint32_t(value) >> shift) & 0xFF);
  }
  PutBytes(path, b);
}

// Replaces text in the header of a table without counted columns (no index to follow).
void EditHeader(const std::string& path, const std::string& from, const std::string& to) {
  auto b = FileBytes(path);
  // The header's first letter, right behind the length, tells the byte order: 'M' for big-endian,
  // and anything else is taken as little-endian.
  bool big = b.size() > 4 && b[4] == 'M';
  size_t len = big ? size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3]
                   : size_t(b[3]) << 24 | size_t(b[2]) << 16 | size_t(b[1]) << 8 | b[0];
  std::string head(b.begin() + 4, b.begin() + long(4 + len));
  size_t at = head.find(from);
  ASSERT_NE(std::string::npos, at) << from;
  head.replace(at, from.size(), to);
  std::vector<uint8_t> out(4);
  // The replacement may be longer or shorter than the text it replaces, so the length is computed
  // anew and stored in the same byte order. The rows then still start where the header says.
  for (size_t i = 0; i < 4; ++i) out[big ? 3 - i : i] = uint8_t((head.size() >> (8 * i)) & 0xFF);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), b.begin() + long(4 + len), b.end());
  PutBytes(path, out);
}

}  // namespace

// Damages a fresh database in one way, opens a class, and expects the damaged-table error with the
// name of the culprit. The other library of the same database must still open.
TEST_F(VpfFeatureClassTest, DamagedLibrariesAreRefusedNamingTheFile) {
  // `damage` gets the database folder and changes files in it. `error` starts with the path inside
  // that folder, so a match proves that the right file is named and not just the kind of damage.
  struct Case {
    const char* name;
    std::function<void(const std::string& db)> damage;
    const char* cls;
    std::string error;  // expected in the error text, after the database folder
  };
  // Some rows open a class in one coverage and expect an error from the other, as the check covers
  // the whole library. The patched values lie just outside what exists: face and ring 999, edge
  // -5, tile 7 where the library has tiles 1 to 3. 7 << 16 | 7 puts 7 in both 16-bit halves, so a
  // 16-bit tile_id reads 7.
  const std::vector<Case> cases = {
      {"cut feature table",
       [](const std::string& db) {
         fs::resize_file(db + "/liba/hydro/lakea.aft", fs::file_size(db + "/liba/hydro/lakea.aft") - 5);
       },
       "liba:trans:roadl", "/liba/hydro/lakea.aft' is damaged at byte"},
      {"index off its rows",
       [](const std::string& db) {
         auto b = FileBytes(db + "/liba/hydro/edx");
         // Alters one byte of the index and leaves the table alone. The error is nevertheless
         // expected under the name of the table, `edg`, that the index belongs to.
         b[8] = uint8_t(b[8] + 1);
         PutBytes(db + "/liba/hydro/edx", b);
       },
       "liba:hydro:lakea", "/liba/hydro/edg' has an index '"},
      {"ring beyond the rings", [](const std::string& db) { PatchRow(db + "/liba/hydro/fac", 3, 4, 999); },
       "liba:hydro:lakea", "/liba/hydro/fac' is damaged: ring_ptr of row 3 is 999, but 'rng' has 6 rows"},
      {"negative edge", [](const std::string& db) { PatchRow(db + "/liba/hydro/rng", 4, 8, -5); }, "liba:hydro:lakea",
       "/liba/hydro/rng' is damaged: start_edge of row 4 is -5"},
      {"face beyond the faces", [](const std::string& db) { PatchRow(db + "/liba/hydro/lakea.aft", 2, -4, 999); },
       "liba:hydro:lakea", "/liba/hydro/lakea.aft' is damaged: fac_id of row 2 is 999"},
      {"unknown tile", [](const std::string& db) { PatchRow(db + "/libb/trans/roadl.lft", 1, -8, 7 << 16 | 7); },
       "libb:trans:roadl", "/libb/trans/roadl.lft' is damaged: tile_id of row 1 is 7"},
      // Headers OGDI misreads: a definition without its last comma, a key type of two letters.
      {"column not closed by a comma",
       [](const std::string& db) { EditHeader(db + "/liba/hydro/fac", "Ring Pointer,-,-,-,:", "Ring Pointer,-,-,-:"); },
       "liba:trans:roadl", "/liba/hydro/fac' is damaged: the definition of column 'ring_ptr'"},
      {"key type of two letters",
       [](const std::string& db) { EditHeader(db + "/liba/hydro/rng", "face_id=I,1,N,", "face_id=I,1,NU,"); },
       "liba:hydro:lakea", "/liba/hydro/rng' is damaged: column 'face_id' has the key type 'NU'"},
      {"faces without edges", [](const std::string& db) { fs::remove(db + "/liba/hydro/edg"); }, "liba:hydro:lakea",
       "/liba/hydro' has faces without their rings or edges"},
      // OGDI reads the value descriptions too, and loops for ever on a garbage header.
      {"garbage value descriptions",
       [](const std::string& db) { std::ofstream(db + "/liba/trans/char.vdt") << "garbage"; }, "liba:trans:roadl",
       "/liba/trans/char.vdt' is damaged"},
      {"garbage integer value descriptions",
       [](const std::string& db) { std::ofstream(db + "/liba/hydro/int.vdt") << "garbage"; }, "liba:trans:roadl",
       "/liba/hydro/int.vdt' is damaged"},
      // OGDI would wait for ever on a pipe in place of a table.
      {"a pipe for a table",
       [](const std::string& db) {
         // The table has to go first, since mkfifo fails if the name exists.
         fs::remove(db + "/liba/trans/fca");
         ASSERT_EQ(0, mkfifo((db + "/liba/trans/fca").c_str(), 0600));
       },
       "liba:trans:roadl", "/liba/trans/fca' is not a regular file"},
      // A folder in place of a feature table would abort OGDI.
      {"a folder for a feature table",
       [](const std::string& db) {
         // The folder takes over the name of the feature table, so the name is still found where
         // the coverage's lists point to it.
         fs::remove(db + "/liba/trans/roadl.lft");
         fs::create_directory(db + "/liba/trans/roadl.lft");
       },
       "liba:hydro:lakea", "/liba/trans/roadl.lft' is a folder, not a file"},
      // OGDI opens the index beside a table as well: a folder there aborts it, a pipe holds it.
      {"a folder for an index",
       [](const std::string& db) {
         fs::remove(db + "/liba/hydro/edx");
         fs::create_directory(db + "/liba/hydro/edx");
       },
       "liba:hydro:lakea", "/liba/hydro/edx' that cannot be read: it is a folder"},
      {"a pipe for an index",
       [](const std::string& db) {
         fs::remove(db + "/liba/trans/edx");
         // No process writes to this pipe, so a plain blocking open for reading would not return.
         ASSERT_EQ(0, mkfifo((db + "/liba/trans/edx").c_str(), 0600));
       },
       "liba:trans:roadl", "/liba/trans/edx' that cannot be read: it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"vpfbad"};
    std::string db = WriteVpfDatabase(dir.path, Roads(false, false));
    // The damage is done before the workspace is opened, and in a new folder for each case, so
    // that the kinds of damage do not add up.
    c.damage(db);
    auto ws = Open(db);
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(VESK_E_GDB_DAMAGED_TABLE, ws->OpenFeatureClass(Bstr(c.cls), &fc));
    EXPECT_FALSE(fc);
    std::string err = LastError();
    // Searching for the full path, database folder included, ties the message to this case's
    // files.
    EXPECT_NE(err.find(db + c.error), std::string::npos) << err;
    // The other library is read as before.
    std::string other = std::string(c.cls).rfind("liba", 0) == 0 ? "libb:trans:roadl" : "liba:trans:roadl";
    // Picks a class from the library that was not touched, and shows that refusing one library
    // does not close the workspace to the rest.
    EXPECT_TRUE(OpenClass(ws, other));
  }
}

// Cuts and mutations of every table of a library: each class opens and reads,
// or is refused; never a crash.
TEST_F(VpfFeatureClassTest, CutAndMutatedLibrariesNeverCrash) {
  TempDir dir{"vpfcut"};
  // The undamaged copy stays aside, and each trial works on a copy of it.
  const std::string pristine = WriteVpfDatabase(dir.path + "/pristine", Roads(true, false));
  std::vector<std::string> tables;
  // Only files of `liba` are damaged. Paths are kept relative to the database, so that they fit
  // behind the folder of any copy.
  for (const auto& e : fs::recursive_directory_iterator(pristine + "/liba"))
    if (e.is_regular_file()) tables.push_back(fs::relative(e.path(), pristine).string());
  // A directory walk has no fixed order. Sorting makes each table meet the same random numbers in
  // each run, which the fixed seed alone would not ensure.
  std::sort(tables.begin(), tables.end());
  std::mt19937 rng(7);
  int trial = 0, refused = 0;
  for (const auto& table : tables)
    for (int variant = 0; variant < 6; ++variant) {
      SCOPED_TRACE(table + " variant " + std::to_string(variant));
      std::string db = dir.path + "/t" + std::to_string(++trial);
      fs::copy(pristine, db, fs::copy_options::recursive);
      auto b = FileBytes(db + "/" + table);
      // The ranges below end at b.size() - 1, which would wrap around for an empty file.
      if (b.empty()) continue;
      // Variants 0 and 1 cut the file at a random length, possibly to nothing. Variants 2 to 5
      // overwrite that many bytes, so variant 3 changes up to three places.
      if (variant < 2) {
        b.resize(std::uniform_int_distribution<size_t>(0, b.size() - 1)(rng));
      } else {
        for (int k = 0; k < variant; ++k)
          b[std::uniform_int_distribution<size_t>(0, b.size() - 1)(rng)] = uint8_t(rng() & 0xFF);
      }
      PutBytes(db + "/" + table, b);
      auto ws = Open(db);
      for (const char* cls : {"liba:trans:roadl", "liba:trans:bridgep", "liba:hydro:lakea", "liba:hydro:hydrot"}) {
        CComPtr<IFeatureClass> fc;
        if (FAILED(ws->OpenFeatureClass(Bstr(cls), &fc))) {
          ++refused;
          // A refusal is a correct outcome, provided that it leaves an error text.
          EXPECT_FALSE(LastError().empty());
          continue;
        }
        // Rows OGDI cannot read fail the search with its reason.
        CComPtr<IFeatureCursor> cur;
        // The class may open and still hold rows that cannot be read. That is accepted too, on the
        // same condition.
        if (FAILED(fc->Search(nullptr, VARIANT_FALSE, &cur))) {
          EXPECT_FALSE(LastError().empty());
          continue;
        }
        CComPtr<IFeature> f;
        while (cur->NextFeature(&f) == S_OK) {
          CComPtr<IGeometry> g;
          // The result is ignored, as mutated data may give any shape or none. Asking for it makes
          // the geometry code run on the damaged tables.
          f->get_Shape(&g);
          f.Release();
        }
      }
      fs::remove_all(db);
    }
  // Shows that the damage reached the checks: if no trial were refused, the loop would prove
  // little.
  EXPECT_GT(refused, 0);
}
